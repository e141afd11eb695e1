// Shared by the browser application's sources.
#pragma once

#include "browserapp.h"
#include "sdk_print.h"
#include "web_browser.h"

#define BROWSERAPP_KEY "debug-browserapp-level"
#define BAPP_LOG(level, ...) SDK_LOG(BROWSERAPP_KEY, (level), __VA_ARGS__)

// The "WebBrowser" table the bridge found when it was created (null without one).
const WebBrowserInterface *browserapp_webTable(void);

// One page-widget entry; free while its name is null.
struct PageWidgetEntry {
  BrowserWindow *window;
  char *name;
  char *url;
  char *alertText;
  uint16_t *messages[PAGEWIDGET_MESSAGES];
  int32_t selectedButton;
  int32_t x, y, width, height;
  int32_t zIndex;
  int32_t status;
  uint32_t flags;  // bit 0 shown, 1 withoutFocus, 2 discardEvent, 3..18 creation order
};

struct FrameManager {
  int windowLoop;
  int windowHandler;
  BrowserBridge *bridge;
  BrowserWindow *mainFrame;
  BrowserWindow *eventFrame;
  int widgetCount;
  int widgetCapacity;
  PageWidgetEntry *widgets;
  uintptr_t createControl;
  BrowserWindow *activeFrame;
};

// The process-wide frame manager, null when there is none.
FrameManager *browserapp_frameManager(void);
// Destroys every live widget from the highest id down and frees the table.
void PageWidget_releaseAll(FrameManager *fm);
// The live widget whose last loaded address is url, or 0.
extern "C" int PageWidget_findByUrl(const char *url);
