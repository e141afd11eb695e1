/* The browser bridge: the middleware's named browser windows (MainFrame, EventFrame and the
 * page widgets) over the embedding layer's "WebBrowser" table, one small operation per table
 * slot, and the process-wide BrowserFrameworks options. Every operation runs on the middleware
 * thread and accepts a null window (it then does nothing and answers 0 or null). */
#ifndef BROWSER_BRIDGE_H
#define BROWSER_BRIDGE_H

#include <stdint.h>

#include "web_browser.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BrowserBridge BrowserBridge;

/* One named window. The record is allocated once and never moves while the bridge lives, so a
 * handle stays valid when more windows are made; a destroyed window's record is zeroed (its
 * view is null and every operation on it does nothing) until a new window takes it. */
typedef struct BrowserWindow {
  BrowserBridge *bridge;
  WebBrowserView *view; /* the embedding layer's view; null: the record is free */
  char *name; /* the bridge's own copy */
} BrowserWindow;

/* Load-state flags of BrowserBridge_getLoadState. */
#define BROWSER_LOAD_BUSY 0x01     /* the page is still loading */
#define BROWSER_LOAD_STATUS4 0x02  /* load status 4 */
#define BROWSER_LOAD_STATUS2 0x04  /* load status 2 */
#define BROWSER_LOAD_THIRD 0x08    /* third status value set (load status not 4) */
#define BROWSER_LOAD_SECOND1 0x40  /* second status value 1 */
#define BROWSER_LOAD_SECOND2 0x80  /* second status value 2 */

/* Window-system show commands. */
#define BROWSER_SHOW_HIDE 8193
#define BROWSER_SHOW_MINIMIZE 8194
#define BROWSER_SHOW_RESTORE 8195
#define BROWSER_SHOW_ACTIVATE 8196
#define BROWSER_SHOW_NOACTIVATE_SET 8204
#define BROWSER_SHOW_NOACTIVATE_CLEAR 8205

/* What the bridge, the frame manager and the page widgets call outside their module: the
 * window system and the embedding layer's entry points outside its table. A null entry is a
 * service that is not built: the call is skipped (results 0). */
typedef struct BrowserappServices {
  int (*windowShow)(void *window, int command);
  int (*windowActivate)(void *window, int value);
  int (*windowPostMessage)(void *window, int message, uintptr_t p1, uintptr_t p2);
  int (*windowSetRect)(void *window, int x, int y, int width, int height);
  int (*windowSetZorder)(void *window, int level);
  void (*windowSetUserValue)(void *window, uintptr_t value);
  uintptr_t (*windowGetUserValue)(void *window);
  int (*windowDoModal)(void *window, int argument);
  void (*windowManagerStop)(void);
  void *(*osdPaintLoad)(const char *name, const int rect[4]);
  void (*osdPaintStart)(void *overlay);
  void (*osdPaintStop)(void *overlay);
  /* Starts the engine on the middleware thread (its GLib dispatch from loop 1 and from the
   * window system's nested loops) before any view, and stops it after the last view went. */
  int (*webStart)(void);
  void (*webStop)(void);
  /* Sets up the embedding layer, which registers "WebBrowser" (run only while that table is
   * not registered yet). */
  int (*webInitialize)(void);
  int (*webClearMemoryCache)(void);
  int (*webClearSurfaceCache)(void);
  /* Makes the chrome client the handler of the engine views' dialogs, window opening and
   * closing; run once the first view exists. */
  void (*chromeInstall)(void);
  /* Starts the dialog widgets' views, which otherwise wait for MainFrame's first paint. */
  void (*webStartDialogViews)(void);
  /* The show-scrollbar switch changed: the pages' default style sheet is rebuilt. */
  void (*webThemeChanged)(void);
} BrowserappServices;

/* The services in use; null puts back the built-in ones (the modules linked into the box; in
 * the library browserapp_engine, without which every service is absent). */
void Browserapp_setServices(const BrowserappServices *services);
const BrowserappServices *Browserapp_services(void);
const BrowserappServices *Browserapp_builtinServices(void);

/* Life of the bridge and its windows. */
BrowserBridge *BrowserBridge_create(void);
int BrowserBridge_destroy(BrowserBridge *bridge); /* 1 */
/* A new window with a view of width x height, or null when the slots cannot grow or the view
 * could not be made (nothing is then left in use). */
BrowserWindow *BrowserBridge_createWindow(BrowserBridge *bridge, const char *name, int width, int height,
                                          int flag);
int BrowserBridge_destroyWindow(BrowserBridge *bridge, BrowserWindow *window, int flag); /* 1 */
/* The first live window of exactly that name (case-sensitive), or null. */
BrowserWindow *BrowserBridge_findWindow(BrowserBridge *bridge, const char *name);
WebBrowserView *BrowserBridge_getView(BrowserWindow *window);
/* Windows in use and slots allocated. */
int BrowserBridge_getUsed(const BrowserBridge *bridge);
int BrowserBridge_getCapacity(const BrowserBridge *bridge);
/* The window in slot `index`, or null for a free slot or an index out of range. */
BrowserWindow *BrowserBridge_getSlot(BrowserBridge *bridge, int index);

/* Pass-through operations, one "WebBrowser" slot each. "1/0": 1 when the slot answered 0. */
void *BrowserBridge_getWindow(BrowserWindow *window);
int BrowserBridge_getLoadState(BrowserWindow *window);
/* The main frame's script context (the frame id, a pointer-sized word) and window object: 1,
 * or 0 without a view (the out values are then left alone). */
int BrowserBridge_getFrameInfo(BrowserWindow *window, uintptr_t *frameId, void **scriptWindow);
int BrowserBridge_loadURL(BrowserWindow *window, const char *url);                        /* 1/0 */
/* The URL made absolute against the window's document, written into buffer (at most size
 * bytes with its terminator; buffer may be url itself): 1, or 0 when it could not be made or
 * does not fit (the buffer is then left alone). */
int BrowserBridge_completeURL(BrowserWindow *window, const char *url, char *buffer, int size);
int BrowserBridge_loadHTML(BrowserWindow *window, const char *html, int length, const char *encoding); /* 1/0 */
int BrowserBridge_goBack(BrowserWindow *window);                                          /* 1/0 */
int BrowserBridge_goForward(BrowserWindow *window);                                       /* 1/0 */
/* The view's message callback; 0 for a null callback. */
int BrowserBridge_setViewParams(BrowserWindow *window, uintptr_t userData, WebBrowserEventCallback callback); /* 1/0 */
void BrowserBridge_reserved11(BrowserWindow *window, int *value);
int BrowserBridge_setFocusProperty(BrowserWindow *window, const WebBrowserFocusStyle *focusSettings, int code);
void BrowserBridge_setFlag(BrowserWindow *window, int value);
void BrowserBridge_setBackgroundColor(BrowserWindow *window, const char *colour);
int BrowserBridge_setOption(BrowserWindow *window, const char *name, const char *value);
int BrowserBridge_getURL(BrowserWindow *window, char *buffer, int size); /* 1/0 */
void BrowserBridge_runTimers(BrowserWindow *window);
void BrowserBridge_getOption(BrowserWindow *window, const char *name, char *buffer);
void BrowserBridge_setMediaWindow(BrowserWindow *window, int kind, const char *text, int width, int height);
void BrowserBridge_reserved20(BrowserWindow *window, int a, int b, int c);
void BrowserBridge_reserved21(BrowserWindow *window, int a);
void BrowserBridge_injectUserContent(BrowserWindow *window, const char *name, const char *text,
                                     const char **allow, int allowCount, const char **deny, int denyCount,
                                     const char *frames, const char *level, const char *time, int flag,
                                     int kind);
void BrowserBridge_removeUserContent(BrowserWindow *window, const char *name, int kind);
int BrowserBridge_getOpeningURL(BrowserWindow *window, char *buffer, int size); /* 1/0 */
void BrowserBridge_clearMemoryCache(void);
void BrowserBridge_clearSurfaceCache(void);

/* The load-state flags of a status record {load status, second value, third value}. */
int BrowserBridge_loadStateFlags(int loadStatus, int second, int third);

/* BrowserFrameworks: process-wide switches of the browser application. */
#define BROWSER_FW_QUICKSHOW 0x01
#define BROWSER_FW_KIND2 0x02
#define BROWSER_FW_KIND3 0x04
#define BROWSER_FW_CURSOR 0x20

/* Kind 5's value: the overlay's rectangle and name. */
typedef struct BrowserFrameworksOverlay {
  const int *rect; /* x, y, width, height */
  const char *name;
} BrowserFrameworksOverlay;

void BrowserFrameworks_setOption(int kind, uintptr_t value);
void BrowserFrameworks_getOption(int kind, int *value);
const char *BrowserFrameworks_optionName(int kind);
void BrowserFrameworks_reset(void);
uint32_t BrowserFrameworks_getOptionsWord(void);

#ifdef __cplusplus
}
#endif

#endif
