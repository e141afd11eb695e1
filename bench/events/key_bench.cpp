// A remote key to the changed picture: the key goes through the view's key rules and the
// bridge into a real page, whose keydown handler changes the page; the time ends when the
// engine has drawn the change into the view's offscreen window (its damage). Median and
// worst of 20 keys. The window manager's road (the porting input, loop 1 and the blit into
// the stack buffer) is not part of this measurement.
#include "../../webengine/webcore/events/tests/engine_page.h"

#include "sdk_print.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

void BM_KeyToChangedFrame(benchmark::State &state) {
  sdk_print_setSwitch(0);  // the per-key log lines would be measured too
  enginetest::EnginePage page;
  if (!page.start(TAVRIX_BENCH_EXTENSION_DIR) ||
      !page.openHtml("<body style='margin:0'><div id=d style='width:640px;height:480px;background:#000'></div>"
                     "<script>var n = 0; document.addEventListener('keydown', function(e) {"
                     "  n++; document.getElementById('d').style.background = n % 2 ? '#f00' : '#00f'; });"
                     "</script></body>")) {
    state.SkipWithError("no display or no engine");
    return;
  }
  bool damaged = false;
  g_signal_connect(page.window_, "damage-event",
                   G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer user) -> gboolean {
                     *static_cast<bool *>(user) = true;
                     return FALSE;
                   }),
                   &damaged);
  WebKeyHost host{};
  host.user = &page;
  host.server = [](void *u) { return static_cast<enginetest::EnginePage *>(u)->server(); };
  host.pageId = [](void *u) { return static_cast<enginetest::EnginePage *>(u)->pageId(); };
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
      break;
    }
    ms.push_back(spent);
    state.SetIterationTime(spent / 1000);
  }
  WebKeyView_destroy(keys);
  page.stop();
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
}
BENCHMARK(BM_KeyToChangedFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
