// The frame manager: MainFrame, EventFrame, the active frame and the "browserapp" table.
#include "browserapp_internal.h"
#include "mc_mem.h"
#include "sdk_ini.h"
#include "sdk_module.h"

#include <cstdlib>

namespace {

// Keeps the current FrameManager in one global and publishes a table of frame and widget functions
// under the name "browserapp". FrameManager_new allocates a zeroed record, stores it in the global
// and lets init register the table, create the bridge and make the two windows on it.
// FrameManager_delete tears down widgets, then EventFrame, MainFrame and the bridge, and clears
// the global afterwards. The getters and setters work on that global, so without a manager they
// return null or 0, or do nothing.
FrameManager *g_fm = nullptr;

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
constexpr int kMsgFrameReady = 0x8029;

// Accepts 1 to 16384. strtol stops at the first character it cannot use, so "1280px" gives 1280,
// while "abc", "0", "-5" and "20000" give the fallback.
int screenSize(const char *key, int fallback) {
  const char *text = sdk_ini_getString(key);
  if (!text || !*text) return fallback;
  const long value = std::strtol(text, nullptr, 10);
  return value > 0 && value <= 16384 ? static_cast<int>(value) : fallback;
}

void reserved4() {}
int reserved7() { return 0; }
void reserved8() {}
BrowserWindow *eventFrame10() { return FrameManager_getEventFrame(); }
void noOp44() {}
int zero45() { return 0; }
void setPriority46(int, int) {}

// Entries are matched to the members of BrowserappInterface by position. Two neighbours with the
// same signature can be swapped without a compile error, so check the order in the struct when
// changing a slot.
BrowserappInterface g_interface = {
    FrameManager_getWindowHandler,
    FrameManager_get,
    FrameManager_getMainFrame,
    FrameManager_getEventFrame,
    reserved4,
    FrameManager_setActiveFrame,
    FrameManager_setCurrentFrame,
    reserved7,
    reserved8,
    nullptr,
    eventFrame10,
    BrowserBridge_getView,
    BrowserFrameworks_setOption,
    BrowserFrameworks_getOption,
    0,
    0,
    0,
    PageWidget_create,
    PageWidget_destroy,
    PageWidget_getStatus,
    PageWidget_findByName,
    PageWidget_show,
    PageWidget_minimize,
    PageWidget_moveTo,
    PageWidget_resizeTo,
    PageWidget_setZIndex,
    PageWidget_getRect,
    PageWidget_getAlertText,
    PageWidget_setAlertText,
    PageWidget_getMessage,
    PageWidget_setMessage,
    PageWidget_getSelectedButton,
    PageWidget_setSelectedButton,
    PageWidget_runModal,
    PageWidget_getCount,
    PageWidget_findByOrder,
    PageWidget_getFrameInfo,
    PageWidget_getView,
    PageWidget_setCreateControl,
    PageWidget_getMaxCount,
    PageWidget_getWithoutFocus,
    PageWidget_setWithoutFocus,
    PageWidget_setDiscardEvent,
    PageWidget_getDiscardEvent,
    noOp44,
    zero45,
    setPriority46,
    PageWidget_getPriority,
    PageWidget_getZIndex,
    PageWidget_getName,
    PageWidget_loadURL,
    PageWidget_getCreateControl,
    PageWidget_focus,
    PageWidget_setName,
};
// Catches an added or removed slot, but not two slots that changed places.
static_assert(sizeof(BrowserappInterface) == 54 * sizeof(void *), "54 slots");

// Needs g_fm to point to fm already, because FrameManager_setActiveFrame writes through the global
// and not through this argument.
void init(FrameManager *fm) {
  SdkModule record{};
  record.table = &g_interface;
  sdk_registerModule("browserapp", &record);
  fm->bridge = BrowserBridge_create();
  BAPP_LOG(7, "\n\nTavrix 3.0 brellian ($Revision: 1.1.2.4.2.22 $), build time: %s %s \n\n", __DATE__, __TIME__);
  const int width = screenSize("screen-width", kDefaultWidth);
  const int height = screenSize("screen-height", kDefaultHeight);
  const BrowserappServices *s = Browserapp_services();

  BrowserWindow *mainFrame = BrowserBridge_createWindow(fm->bridge, "MainFrame", width, height, 1);
  // A window that could not be made is null, and the bridge answers null for it, so both service
  // calls are skipped. Each service is optional as well.
  if (void *window = BrowserBridge_getWindow(mainFrame)) {
    if (s->windowShow) s->windowShow(window, BROWSER_SHOW_ACTIVATE);
    if (s->windowActivate) s->windowActivate(window, 1);
  }
  FrameManager_setActiveFrame(mainFrame);
  // A null result is stored too; release then skips the window.
  fm->mainFrame = mainFrame;

  BrowserWindow *eventFrame = BrowserBridge_createWindow(fm->bridge, "EventFrame", 1, 1, 0);
  if (void *window = BrowserBridge_getWindow(eventFrame)) {
    if (s->windowShow) s->windowShow(window, BROWSER_SHOW_HIDE);
  }
  fm->eventFrame = eventFrame;
  BAPP_LOG(7, "[FrameManager] MainFrame %dx%d %s, EventFrame %s\n", width, height, mainFrame ? "made" : "missing",
           eventFrame ? "made" : "missing");
  // Posted last, so a receiver that asks for the frames finds both fields already stored. It is
  // sent even when a window is missing.
  if (s->windowPostMessage) s->windowPostMessage(nullptr, kMsgFrameReady, 8, 1);
}

// Widgets go first: their windows are destroyed through the bridge, and their entries are looked
// up through g_fm, which must therefore still point to fm.
void release(FrameManager *fm) {
  PageWidget_releaseAll(fm);
  if (fm->eventFrame) {
    BrowserBridge_destroyWindow(fm->bridge, fm->eventFrame, 1);
    fm->eventFrame = nullptr;
  }
  if (fm->mainFrame) {
    BrowserBridge_destroyWindow(fm->bridge, fm->mainFrame, 1);
    fm->mainFrame = nullptr;
  }
  // May have pointed to MainFrame or to a widget's window, both destroyed by now.
  fm->activeFrame = nullptr;
  if (fm->bridge) {
    BrowserBridge_destroy(fm->bridge);
    fm->bridge = nullptr;
  }
  sdk_unregisterModule("browserapp");
}

}  // namespace

FrameManager *browserapp_frameManager(void) { return g_fm; }

extern "C" {

BrowserappInterface *BrowserappInterface_get(void) { return &g_interface; }

FrameManager *FrameManager_new(int windowLoop, int windowHandler) {
  auto *fm = static_cast<FrameManager *>(MC_CALLOC(1, sizeof(FrameManager)));
  if (!fm) return nullptr;
  g_fm = fm;
  fm->windowLoop = windowLoop;
  fm->windowHandler = windowHandler;
  init(fm);
  return fm;
}

// Clears g_fm after release, since widget teardown still needs it.
int FrameManager_delete(FrameManager *frameManager) {
  if (!frameManager) return 0;
  release(frameManager);
  if (g_fm == frameManager) g_fm = nullptr;
  MC_FREE(frameManager);
  return 1;
}

// Either pointer may be null. Without a manager both outputs stay untouched.
int FrameManager_getWindowHandler(int *loop, int *handler) {
  if (!g_fm) return 0;
  if (loop) *loop = g_fm->windowLoop;
  if (handler) *handler = g_fm->windowHandler;
  return 1;
}

FrameManager *FrameManager_get(void) { return g_fm; }
BrowserWindow *FrameManager_getMainFrame(void) { return g_fm ? g_fm->mainFrame : nullptr; }
BrowserWindow *FrameManager_getEventFrame(void) { return g_fm ? g_fm->eventFrame : nullptr; }
BrowserWindow *FrameManager_getActiveFrame(void) { return g_fm ? g_fm->activeFrame : nullptr; }
BrowserBridge *FrameManager_getBridge(void) { return g_fm ? g_fm->bridge : nullptr; }

void FrameManager_setActiveFrame(BrowserWindow *window) {
  if (g_fm) g_fm->activeFrame = window;
}

void FrameManager_setCurrentFrame(BrowserWindow *window) {
  if (g_fm) g_fm->activeFrame = window;
}

// Replaces the stored handle only: the earlier window is not destroyed and activeFrame stays as it
// was.
void FrameManager_recordMainFrame(BrowserWindow *window) {
  if (g_fm) g_fm->mainFrame = window;
}

void FrameManager_recordEventFrame(BrowserWindow *window) {
  if (g_fm) g_fm->eventFrame = window;
}

}  // extern "C"
