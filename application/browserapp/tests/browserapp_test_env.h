// Shared by the browser application tests: the control tests' private config.ini and log
// capture, a recording "WebBrowser" table whose views are plain records, and recording window services.
#pragma once

#include "browserapp.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "web_browser.h"
#include "../../control/tests/control_test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace browserapp_test {

// A view of the recording table. Its window is the address of `window`.
struct FakeView {
  std::string name;
  int width = 0, height = 0, flag = 0;
  std::vector<std::string> loads;
  // getLoadState copies these four numbers out in order. Slot 0 is the status, which fireTimers
  // overwrites once the loads are to count as finished.
  int loadRecord[4] = {1, 0, 0, 0};
  int frameId = 0;
  int window = 0;
  int prepared = -1;  // the create-control word handed over before the last load
};

// The state behind every fake function below. The fixture owns one per test, so calls, views and
// settings do not leak from one test into the next.
struct Recorder {
  std::vector<std::string> calls;                // window services and table slots, in order
  // Held by pointer so that a FakeView keeps its address when the vector grows: handles and window
  // pointers are addresses into these records.
  std::vector<std::unique_ptr<FakeView>> views;  // every view ever made (never freed in a test)
  std::set<std::string> failingViews;            // names whose view cannot be made
  std::set<std::string> refusedUrls;             // loads that the view refuses
  std::string documentUrl = "ui://init.htm";     // what relative URLs resolve against
  std::map<const void *, uintptr_t> userValues;
  int finalized = 0;
  int timerRuns = 0;
  int loadAfterTimerRuns = -1;  // from this many timer runs on, every view has finished loading
};

// The fake functions have no user pointer, so they find the recorder here. It is set in SetUp and
// null again after TearDown, and they use it unchecked, so they may run only in between. Returning
// a reference lets the fixture assign it.
inline Recorder *&rec() {
  static Recorder *r = nullptr;
  return r;
}

// A handle is just the FakeView's address under another type. Code here must convert it back with
// viewOf and never read it as a WebBrowserView.
inline FakeView *viewOf(const void *view) { return static_cast<FakeView *>(const_cast<void *>(view)); }
inline WebBrowserView *handleOf(FakeView *view) { return reinterpret_cast<WebBrowserView *>(view); }
// Searches by address, so a null or foreign pointer is compared but never dereferenced; it gives
// null here and "?" in nameOfWindow.
inline FakeView *viewOfWindow(void *window) {
  for (auto &v : rec()->views)
    if (&v->window == window) return v.get();
  return nullptr;
}
inline std::string nameOfWindow(void *window) {
  FakeView *v = viewOfWindow(window);
  return v ? v->name : "?";
}

// ---- The recording "WebBrowser" table --------------------------------------------------

inline WebBrowserView *createView(void *, const char *name, int, int, int width, int height, int flag) {
  // A null name counts as the empty one. A failing view returns before anything is stored, so it
  // leaves neither a record nor a "create" call.
  if (rec()->failingViews.count(name ? name : "")) return nullptr;
  auto v = std::make_unique<FakeView>();
  v->name = name ? name : "";
  v->width = width;
  v->height = height;
  v->flag = flag;
  // Taken before the push, so the first view gets 100 and the second 101. The id is never 0, which
  // keeps the context pointer made from it non-null.
  v->frameId = static_cast<int>(rec()->views.size()) + 100;
  rec()->views.push_back(std::move(v));
  // v has been moved from by now, so the name is read from the stored record.
  rec()->calls.push_back("create " + rec()->views.back()->name);
  return handleOf(rec()->views.back().get());
}
// Only notes the call. The record stays in views, so a window of a destroyed view can still be
// named in later calls.
inline int destroyView(WebBrowserView *view, int flag) {
  rec()->calls.push_back("destroy " + viewOf(view)->name + " " + std::to_string(flag));
  return 0;
}
inline void *getWindow(WebBrowserView *view) { return &viewOf(view)->window; }
inline int getLoadState(WebBrowserView *view, WebBrowserLoadState *state) {
  const int *r = viewOf(view)->loadRecord;
  *state = WebBrowserLoadState{r[0], r[1], r[2], r[3]};
  return 0;
}
// The context is the frame id dressed as a pointer: it can be compared but not dereferenced.
inline void getScriptContext(WebBrowserView *view, void **context, void **script) {
  *context = reinterpret_cast<void *>(static_cast<uintptr_t>(viewOf(view)->frameId));
  *script = view;
}
inline int openUrl(WebBrowserView *view, const char *url) {
  if (rec()->refusedUrls.count(url)) return -1;
  viewOf(view)->loads.emplace_back(url);
  return 0;
}
inline int completeUrl(WebBrowserView *, const char *url, char *buffer, int size) {
  std::string base = rec()->documentUrl;
  std::string out = std::strstr(url, "://") ? url : base.substr(0, base.rfind('/') + 1) + url;
  if (static_cast<int>(out.size()) >= size) return -1;
  std::strcpy(buffer, out.c_str());
  return 0;
}
inline int getUrl(WebBrowserView *, char *buffer, int size) {
  if (static_cast<int>(rec()->documentUrl.size()) >= size) return -1;
  std::strcpy(buffer, rec()->documentUrl.c_str());
  return 0;
}
inline void fireTimers(WebBrowserView *view) {
  rec()->calls.push_back("timers " + viewOf(view)->name);
  // An equality test, so the switch happens in one run and reaches the views that exist then. With
  // the default of -1 it never happens, as the count starts at 0 and goes up.
  if (++rec()->timerRuns == rec()->loadAfterTimerRuns)
    for (auto &v : rec()->views) v->loadRecord[0] = WEB_LOAD_STATUS_FINISHED;
}
inline void prepareWidgetLoad(WebBrowserView *view, int *value) { viewOf(view)->prepared = *value; }
inline void finalizeTable() { ++rec()->finalized; }

// Value initialization leaves any slot not assigned here null.
inline WebBrowserInterface makeTable() {
  WebBrowserInterface t{};
  t.createView = createView;
  t.destroyView = destroyView;
  t.getWindow = getWindow;
  t.getLoadState = getLoadState;
  t.getScriptContext = getScriptContext;
  t.openUrl = openUrl;
  t.completeUrl = completeUrl;
  t.getUrl = getUrl;
  t.prepareWidgetLoad = prepareWidgetLoad;
  t.fireTimers = fireTimers;
  t.finalize = finalizeTable;
  return t;
}

// ---- Recording window services ---------------------------------------------------------

inline void note(const std::string &text) { rec()->calls.push_back(text); }

inline BrowserappServices makeServices() {
  BrowserappServices s{};
  // The comma expression notes the call first and then yields the service's result, here 0.
  s.windowShow = [](void *w, int command) { return note("show " + nameOfWindow(w) + " " + std::to_string(command)), 0; };
  s.windowActivate = [](void *w, int v) { return note("activate " + nameOfWindow(w) + " " + std::to_string(v)), 0; };
  s.windowPostMessage = [](void *w, int m, uintptr_t p1, uintptr_t p2) {
    char text[96];
    // A null window prints "none" and an unknown one "?". Both parameters are narrowed to int, and
    // text beyond the buffer is cut off.
    std::snprintf(text, sizeof text, "post %s 0x%x %d %d", w ? nameOfWindow(w).c_str() : "none", m,
                  static_cast<int>(p1), static_cast<int>(p2));
    return note(text), 0;
  };
  s.windowSetRect = [](void *w, int x, int y, int width, int height) {
    char text[128];
    std::snprintf(text, sizeof text, "rect %s %d %d %d %d", nameOfWindow(w).c_str(), x, y, width, height);
    return note(text), 0;
  };
  s.windowSetZorder = [](void *w, int level) { return note("zorder " + nameOfWindow(w) + " " + std::to_string(level)), 0; };
  s.windowSetUserValue = [](void *w, uintptr_t v) { rec()->userValues[w] = v; };
  // Looks before reading, because operator[] alone would insert an entry for a window that never
  // had a value.
  s.windowGetUserValue = [](void *w) { return rec()->userValues.count(w) ? rec()->userValues[w] : uintptr_t{0}; };
  s.windowDoModal = [](void *w, int argument) {
    return note("modal " + nameOfWindow(w) + " " + std::to_string(argument)), 7;
  };
  s.windowManagerStop = [] { note("window_manager_stop"); };
  // The recorder's address serves as a non-null paint handle; the start and stop services ignore
  // it.
  s.osdPaintLoad = [](const char *name, const int *) -> void * { return note(std::string("osd load ") + name), rec(); };
  s.osdPaintStart = [](void *) { note("osd start"); };
  s.osdPaintStop = [](void *) { note("osd stop"); };
  return s;
}

// ---- Fixture ---------------------------------------------------------------------------

class BrowserappEnv : public control_test::ControlEnv {
 protected:
  void SetUp() override {
    ControlEnv::SetUp();
    loadConfig("");
    rec() = &recorder_;
    sdk_modBridge_initialize();
    table_ = makeTable();
    SdkModule record{};
    // The record carries the table's address, which is why the table is a member and not a local
    // of SetUp.
    record.table = &table_;
    ASSERT_EQ(sdk_registerModule("WebBrowser", &record), 1);
    services_ = makeServices();
    Browserapp_setServices(&services_);
  }
  void TearDown() override {
    // The frame manager goes first, while services, table and recorder are still in place: a fake
    // function called after rec() is null would dereference it.
    if (FrameManager *fm = FrameManager_get()) FrameManager_delete(fm);
    Browserapp_setServices(nullptr);
    sdk_modBridge_finalize();
    rec() = nullptr;
    sdk_ini_exit();
    ControlEnv::TearDown();
  }
  // Moves on by one character after each hit, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  static size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Empties the list as it returns it, so a later check sees only the calls made since.
  std::vector<std::string> takeCalls() { return std::exchange(recorder_.calls, {}); }

  Recorder recorder_;
  WebBrowserInterface table_{};
  BrowserappServices services_{};
};

}  // namespace browserapp_test
