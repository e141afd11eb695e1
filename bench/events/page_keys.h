// Keys into a real page of the engine, for the key benchmarks: the engine's damage of the
// page's offscreen window, the key host over the page, and the time of a key to the frame a
// page's keydown changes.
#pragma once

#include "../../webengine/webcore/events/tests/engine_page.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace pagekeys {

// Sets *damaged whenever the engine draws into the page's window.
inline void watchDamage(enginetest::EnginePage &page, bool *damaged) {
  g_signal_connect(page.window_, "damage-event",
                   G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer user) -> gboolean {
                     *static_cast<bool *>(user) = true;
                     return FALSE;
                   }),
                   damaged);
}

// A key host whose keys go to the page's bridge.
inline WebKeyHost hostOf(enginetest::EnginePage *page) {
  WebKeyHost host{};
  host.user = page;
  host.server = [](void *u) { return static_cast<enginetest::EnginePage *>(u)->server(); };
  host.pageId = [](void *u) { return static_cast<enginetest::EnginePage *>(u)->pageId(); };
  return host;
}

// The state's keys (0x901) into a page whose keydown changes the colour of a width x height
// block, each timed until the engine has drawn the change: the times in milliseconds, sorted;
// empty (the state skipped with the reason) when the page did not start or did not redraw.
inline std::vector<double> keysToChangedFrame(benchmark::State &state, const char *extensionDir, int width,
                                              int height) {
  enginetest::EnginePage page;
  if (!page.start(extensionDir) ||
      !page.openHtml("<body style='margin:0'><div id=d style='width:" + std::to_string(width) +
                     "px;height:" + std::to_string(height) +
                     "px;background:#000'></div>"
                     "<script>var n = 0; document.addEventListener('keydown', function(e) {"
                     "  n++; document.getElementById('d').style.background = n % 2 ? '#f00' : '#00f'; });"
                     "</script></body>")) {
    state.SkipWithError("no display or no engine");
    return {};
  }
  bool damaged = false;
  watchDamage(page, &damaged);
  WebKeyHost host = hostOf(&page);
  WebKeyView *keys = WebKeyView_create(&host);
  // Let the first picture settle.
  enginetest::EnginePage::spinUntil([] { return false; }, 500);
  std::vector<double> ms;
  for (auto _ : state) {
    damaged = false;
    const auto t0 = std::chrono::steady_clock::now();
    WebKeyView_keyDown(keys, 0x901, 0);
    const bool drawn = enginetest::EnginePage::spinUntil([&] { return damaged; }, 2000);
    const double spent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    WebKeyView_keyUp(keys, 0x901, 0);
    if (!drawn) {
      state.SkipWithError("the page did not redraw");
      ms.clear();
      break;
    }
    ms.push_back(spent);
    state.SetIterationTime(spent / 1000);
  }
  WebKeyView_destroy(keys);
  page.stop();
  std::sort(ms.begin(), ms.end());
  return ms;
}

}  // namespace pagekeys
