// The browser bridge: named windows over the "WebBrowser" table.
#include "browserapp_internal.h"
#include "mc_mem.h"
#include "mc_thread.h"
#include "sdk_module.h"
#include "sdk_time.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// Keeps a growable pool of window records and forwards operations on them to the function table
// registered as "WebBrowser". Creating the bridge starts the engine services and looks the table
// up into a process-wide pointer; after that, each per-window call goes through tableFor, which
// yields nothing for a null or free record, and then checks that the table has the entry it needs.
// A record is in use exactly while its view is set, and freed records are handed out again. The
// main and event frames are also reported to the frame manager, and the process-level work comes
// from a replaceable services record.
struct BrowserBridge {
  uintptr_t owner;
  int used;
  int capacity;
  // The slots point at records allocated in blocks that never move, so a window handle stays
  // valid while the slot array grows.
  BrowserWindow **slots;
  std::vector<BrowserWindow *> *blocks;
};

// The built-in services (engine/browserapp_services.cpp, the library browserapp_engine): a weak
// reference, so that a program linking the bridge, the frame manager or the focus settings
// alone does not link the engine; without them every service is absent.
#pragma weak Browserapp_builtinServices

namespace {

constexpr int kInitialSlots = 32;
constexpr int kSlotGrowth = 8;

// Shared by all windows of the process and looked up again by each BrowserBridge_create; null
// until then, or when no module registered it.
const WebBrowserInterface *g_table = nullptr;

// Every entry is null, so callers test the single entry they need and never the record itself.
const BrowserappServices kNoServices{};
const BrowserappServices *g_services = nullptr;

// Fills slots[from] to slots[from + count - 1], so the slot array must already have that room.
// Zeroed records have a null view and therefore count as free at once.
bool addBlock(BrowserBridge *bridge, int from, int count) {
  auto *records = static_cast<BrowserWindow *>(MC_CALLOC(static_cast<size_t>(count), sizeof(BrowserWindow)));
  if (!records) return false;
  bridge->blocks->push_back(records);
  for (int i = 0; i < count; ++i) bridge->slots[from + i] = &records[i];
  return true;
}

// Adds eight slots, for instance 32 to 40. Capacity rises only as the last step, so after a
// failure the old slots stay usable and the unfilled tail is never read.
bool grow(BrowserBridge *bridge) {
  const int wanted = bridge->capacity + kSlotGrowth;
  auto *slots = static_cast<BrowserWindow **>(MC_REALLOC(bridge->slots, sizeof(BrowserWindow *) * static_cast<size_t>(wanted)));
  if (!slots) return false;
  // Stored at once, because a successful realloc has already released the old array.
  bridge->slots = slots;
  if (!addBlock(bridge, bridge->capacity, kSlotGrowth)) return false;  // the larger array is kept
  bridge->capacity = wanted;
  return true;
}

// 1/0 of the pass-through operations: 1 when the slot answered 0.
int ok(int result) { return result == 0 ? 1 : 0; }

// The view test makes calls on a destroyed window's record do nothing, until that record is given
// to a new window.
const WebBrowserInterface *tableFor(BrowserWindow *window) { return window && window->view ? g_table : nullptr; }

}  // namespace

const WebBrowserInterface *browserapp_webTable(void) { return g_table; }

extern "C" {

// Keeps the pointer, not a copy, so the record must outlive its use. Null returns to the built-in
// services.
void Browserapp_setServices(const BrowserappServices *services) { g_services = services; }

// Answers a usable record in every case: the one that was set, else the built-in one if it is
// linked, else the empty one.
const BrowserappServices *Browserapp_services(void) {
  if (g_services) return g_services;
  return Browserapp_builtinServices ? Browserapp_builtinServices() : &kNoServices;
}

// Memory comes first, so a failed allocation returns null before any engine service has been
// touched. A missing engine or table is only logged: the bridge still exists, but its windows get
// no views.
BrowserBridge *BrowserBridge_create(void) {
  auto *bridge = static_cast<BrowserBridge *>(MC_CALLOC(1, sizeof(BrowserBridge)));
  if (!bridge) return nullptr;
  bridge->owner = McThread_self();
  bridge->slots = static_cast<BrowserWindow **>(MC_CALLOC(kInitialSlots, sizeof(BrowserWindow *)));
  bridge->blocks = new (std::nothrow) std::vector<BrowserWindow *>();
  if (!bridge->slots || !bridge->blocks || !addBlock(bridge, 0, kInitialSlots)) {
    delete bridge->blocks;
    MC_FREE(bridge->slots);
    MC_FREE(bridge);
    return nullptr;
  }
  bridge->capacity = kInitialSlots;
  // Starting comes before the table lookup and any embedding-layer set-up below; a nonzero answer
  // counts as failure.
  if (auto start = Browserapp_services()->webStart; start && start() != 0)
    BAPP_LOG(1, "[BrowserBridge] the engine did not start\n");
  // The embedding layer registers its table when it is set up; set up once only.
  void *table = nullptr;
  // A table that is already registered skips the set-up. Otherwise the set-up runs and the second
  // query picks up what it registered; if that finds nothing, table stays as the query left it.
  if (!sdk_queryModule("WebBrowser", &table)) {
    if (auto init = Browserapp_services()->webInitialize) init();
    sdk_queryModule("WebBrowser", &table);
  }
  g_table = static_cast<const WebBrowserInterface *>(table);
  if (!g_table) BAPP_LOG(1, "[BrowserBridge] no \"WebBrowser\" table: browser windows get no views\n");
  return bridge;
}

// Stops the outer layers first: window manager, then the table's finalize, then the engine. The
// records are released only afterwards, and a null bridge also answers 1.
int BrowserBridge_destroy(BrowserBridge *bridge) {
  if (!bridge) return 1;
  if (auto stop = Browserapp_services()->windowManagerStop) stop();
  if (g_table && g_table->finalize) g_table->finalize();
  if (auto stop = Browserapp_services()->webStop) stop();
  // Names are allocated one by one but records in blocks, so the names must go first, while the
  // records that point at them still exist. The slots themselves are never freed singly.
  for (int i = 0; i < bridge->capacity; ++i) MC_FREE(bridge->slots[i]->name);
  for (BrowserWindow *block : *bridge->blocks) MC_FREE(block);
  delete bridge->blocks;
  MC_FREE(bridge->slots);
  MC_FREE(bridge);
  return 1;
}

// Reserves a record, announces it if it is a frame, builds the view and only then fills the
// record. A null result leaves the record free and the count unchanged.
BrowserWindow *BrowserBridge_createWindow(BrowserBridge *bridge, const char *name, int width, int height, int flag) {
  if (!bridge) return nullptr;
  BrowserWindow *window = nullptr;
  // A full pool has no hole to search for, so the window takes the first new slot: with 32 of 32
  // in use, the pool grows to 40 and slots[32] is used.
  if (bridge->used == bridge->capacity) {
    if (!grow(bridge)) {
      BAPP_LOG(1, "[BrowserBridge] no memory for more windows (%d in use)\n", bridge->used);
      return nullptr;
    }
    window = bridge->slots[bridge->used];
  } else {
    // Destroyed windows leave holes anywhere, so the lowest free slot is taken rather than
    // slots[used].
    for (int i = 0; i < bridge->capacity && !window; ++i) {
      if (!bridge->slots[i]->view) window = bridge->slots[i];
    }
    if (!window) return nullptr;
  }
  // The frame manager knows its frames before their views exist (a view may ask while it is
  // being built); a view that cannot be made gives the previous frames back.
  const bool isMain = name && !strcasecmp(name, "MainFrame");
  const bool isEvent = name && !strcasecmp(name, "EventFrame");
  // Read before either frame is replaced, as these are the values to put back if no view can be
  // made.
  BrowserWindow *oldMain = FrameManager_getMainFrame();
  BrowserWindow *oldEvent = FrameManager_getEventFrame();
  if (isMain) {
    FrameManager_recordMainFrame(window);
    // A new main frame starts from the default options, set before its view is built so that the
    // view does not see the previous ones.
    BrowserFrameworks_reset();
  } else if (isEvent) {
    FrameManager_recordEventFrame(window);
  }
  WebBrowserView *view = g_table && g_table->createView ? g_table->createView(nullptr, name, 0, 0, width, height, flag) : nullptr;
  if (!view) {
    if (isMain) FrameManager_recordMainFrame(oldMain);
    if (isEvent) FrameManager_recordEventFrame(oldEvent);
    BAPP_LOG(1, "[BrowserBridge] no view for window '%s'\n", name ? name : "");
    return nullptr;
  }
  // Runs for every window made, so the service has to accept repeated calls.
  if (auto install = Browserapp_services()->chromeInstall) install();
  window->bridge = bridge;
  // Setting the view is what marks the slot as taken; it and the count below must change together.
  window->view = view;
  // The window owns this copy, which destroyWindow or the bridge's destruction frees.
  window->name = name ? MC_STRDUP(name) : nullptr;
  ++bridge->used;
  return window;
}

// Answers 1 even when there is nothing to destroy. The handle must not be used afterwards, since
// the same record can come back as another window.
int BrowserBridge_destroyWindow(BrowserBridge *bridge, BrowserWindow *window, int flag) {
  if (!bridge || !window || !window->view) return 1;
  // Saved first, because clearing the record below wipes the only other reference to it here.
  WebBrowserView *view = window->view;
  MC_FREE(window->name);
  *window = BrowserWindow{};
  --bridge->used;
  // The record is free before the view goes: a view that calls back while it is destroyed
  // finds its window gone.
  if (g_table && g_table->destroyView) g_table->destroyView(view, flag);
  return 1;
}

// The match is case-sensitive, unlike the frame names in createWindow. With duplicate names the
// lowest slot wins. Counting live windows ends the search once all of them have been seen.
BrowserWindow *BrowserBridge_findWindow(BrowserBridge *bridge, const char *name) {
  if (!bridge || !name) return nullptr;
  for (int i = 0, live = 0; i < bridge->capacity && live < bridge->used; ++i) {
    BrowserWindow *w = bridge->slots[i];
    if (!w->view) continue;
    ++live;
    if (w->name && !std::strcmp(w->name, name)) return w;
  }
  return nullptr;
}

WebBrowserView *BrowserBridge_getView(BrowserWindow *window) { return window ? window->view : nullptr; }

int BrowserBridge_getUsed(const BrowserBridge *bridge) { return bridge ? bridge->used : 0; }
int BrowserBridge_getCapacity(const BrowserBridge *bridge) { return bridge ? bridge->capacity : 0; }

// Null for a free slot as well as for a bad index. To visit all windows, loop up to the capacity:
// with holes, a live window can sit beyond the used count.
BrowserWindow *BrowserBridge_getSlot(BrowserBridge *bridge, int index) {
  if (!bridge || index < 0 || index >= bridge->capacity) return nullptr;
  BrowserWindow *w = bridge->slots[index];
  return w->view ? w : nullptr;
}

// Status 2 and status 4 each have their own bit, and any other status is busy. Status 1 with
// second 2 gives BUSY and SECOND2.
int BrowserBridge_loadStateFlags(int loadStatus, int second, int third) {
  int flags = 0;
  if (loadStatus != 2 && loadStatus != 4) flags |= BROWSER_LOAD_BUSY;
  if (loadStatus == 4) flags |= BROWSER_LOAD_STATUS4;
  if (loadStatus == 2) flags |= BROWSER_LOAD_STATUS2;
  if (second == 1) flags |= BROWSER_LOAD_SECOND1;
  if (second == 2) flags |= BROWSER_LOAD_SECOND2;
  // A nonzero third overrides busy: status 1, second 0, third 1 gives STATUS2 and THIRD without
  // BUSY. Status 4 is exempt and keeps its own bit alone.
  if (third != 0 && loadStatus != 4) flags = (flags & ~BROWSER_LOAD_BUSY) | BROWSER_LOAD_STATUS2 | BROWSER_LOAD_THIRD;
  return flags;
}

void *BrowserBridge_getWindow(BrowserWindow *window) {
  auto t = tableFor(window);
  return t && t->getWindow ? t->getWindow(window->view) : nullptr;
}

// 0 means the state could not be read; a window that is still loading answers at least BUSY.
int BrowserBridge_getLoadState(BrowserWindow *window) {
  auto t = tableFor(window);
  if (!t || !t->getLoadState) return 0;
  WebBrowserLoadState state{};
  if (t->getLoadState(window->view, &state) != 0) return 0;
  return BrowserBridge_loadStateFlags(state.loadStatus, state.loadFinished, state.onloadDone);
}

// 1 says that the table was asked, not that it found anything: both results start as null and may
// stay so. Either output pointer may be null.
int BrowserBridge_getFrameInfo(BrowserWindow *window, uintptr_t *frameId, void **scriptWindow) {
  auto t = tableFor(window);
  if (!t || !t->getScriptContext) return 0;
  void *context = nullptr;
  void *script = nullptr;
  t->getScriptContext(window->view, &context, &script);
  if (frameId) *frameId = reinterpret_cast<uintptr_t>(context);
  if (scriptWindow) *scriptWindow = script;
  return 1;
}

// The table answers 0 for success and ok() turns that into 1, so a missing table, view or address
// gives the same 0 as a failed load.
int BrowserBridge_loadURL(BrowserWindow *window, const char *url) {
  auto t = tableFor(window);
  return t && t->openUrl && url ? ok(t->openUrl(window->view, url)) : 0;
}

int BrowserBridge_completeURL(BrowserWindow *window, const char *url, char *buffer, int size) {
  auto t = tableFor(window);
  if (!t || !t->completeUrl || !url || !buffer || size <= 0) return 0;
  return ok(t->completeUrl(window->view, url, buffer, size));
}

int BrowserBridge_loadHTML(BrowserWindow *window, const char *html, int length, const char *encoding) {
  auto t = tableFor(window);
  return t && t->loadData ? ok(t->loadData(window->view, html, length, encoding)) : 0;
}

int BrowserBridge_goBack(BrowserWindow *window) {
  auto t = tableFor(window);
  return t && t->goBack ? ok(t->goBack(window->view)) : 0;
}

int BrowserBridge_goForward(BrowserWindow *window) {
  auto t = tableFor(window);
  return t && t->goForward ? ok(t->goForward(window->view)) : 0;
}

int BrowserBridge_setViewParams(BrowserWindow *window, uintptr_t userData, WebBrowserEventCallback callback) {
  auto t = tableFor(window);
  return t && t->setEventCallback ? ok(t->setEventCallback(window->view, userData, callback)) : 0;
}

void BrowserBridge_reserved11(BrowserWindow *window, int *value) {
  if (auto t = tableFor(window); t && t->prepareWidgetLoad) t->prepareWidgetLoad(window->view, value);
}

// Passes the table's own answer through without ok(), so 0 may also mean that nothing was called;
// setOption does the same.
int BrowserBridge_setFocusProperty(BrowserWindow *window, const WebBrowserFocusStyle *focusSettings, int code) {
  auto t = tableFor(window);
  return t && t->setFocusStyle ? t->setFocusStyle(window->view, focusSettings, code) : 0;
}

void BrowserBridge_setFlag(BrowserWindow *window, int value) {
  if (auto t = tableFor(window); t && t->setPassNavigationKeys) t->setPassNavigationKeys(window->view, value);
}

void BrowserBridge_setBackgroundColor(BrowserWindow *window, const char *colour) {
  if (auto t = tableFor(window); t && t->setDefaultBackground) t->setDefaultBackground(window->view, colour);
}

int BrowserBridge_setOption(BrowserWindow *window, const char *name, const char *value) {
  auto t = tableFor(window);
  return t && t->setOption ? t->setOption(window->view, name, value) : 0;
}

int BrowserBridge_getURL(BrowserWindow *window, char *buffer, int size) {
  auto t = tableFor(window);
  return t && t->getUrl && buffer && size > 0 ? ok(t->getUrl(window->view, buffer, size)) : 0;
}

void BrowserBridge_runTimers(BrowserWindow *window) {
  if (auto t = tableFor(window); t && t->fireTimers) t->fireTimers(window->view);
}

// No size is passed, so the buffer must be large enough for the table's answer. Without a table or
// view it is left untouched, so callers should fill it beforehand.
void BrowserBridge_getOption(BrowserWindow *window, const char *name, char *buffer) {
  if (auto t = tableFor(window); t && t->getOption) t->getOption(window->view, name, buffer);
}

void BrowserBridge_setMediaWindow(BrowserWindow *window, int kind, const char *text, int width, int height) {
  if (auto t = tableFor(window); t && t->setMediaWindow) t->setMediaWindow(window->view, kind, text, width, height);
}

void BrowserBridge_reserved20(BrowserWindow *window, int a, int b, int c) {
  if (auto t = tableFor(window); t && t->reserved20) t->reserved20(window->view, a, b, c);
}

void BrowserBridge_reserved21(BrowserWindow *window, int a) {
  if (auto t = tableFor(window); t && t->reserved21) t->reserved21(window->view, a);
}

void BrowserBridge_injectUserContent(BrowserWindow *window, const char *name, const char *text, const char **allow,
                                     int allowCount, const char **deny, int denyCount, const char *frames,
                                     const char *level, const char *time, int flag, int kind) {
  if (auto t = tableFor(window); t && t->injectUserContent)
    t->injectUserContent(window->view, name, text, allow, allowCount, deny, denyCount, frames, level, time, flag, kind);
}

void BrowserBridge_removeUserContent(BrowserWindow *window, const char *name, int kind) {
  if (auto t = tableFor(window); t && t->removeUserContent) t->removeUserContent(window->view, name, kind);
}

int BrowserBridge_getOpeningURL(BrowserWindow *window, char *buffer, int size) {
  auto t = tableFor(window);
  return t && t->getOpeningUrl && buffer && size > 0 ? ok(t->getOpeningUrl(window->view, buffer, size)) : 0;
}

// Works on the whole process and needs neither a window nor a bridge, as it goes through the
// services and not the table.
void BrowserBridge_clearMemoryCache(void) {
  if (auto clear = Browserapp_services()->webClearMemoryCache) clear();
}

void BrowserBridge_clearSurfaceCache(void) {
  if (auto clear = Browserapp_services()->webClearSurfaceCache) clear();
}

}  // extern "C"
