// An arrow key to the new focus drawn: on a 10 x 10 grid of links, 50 arrows (a snake: nine
// to the right, one down, nine to the left, ...), each timed until the engine has drawn the
// page again with the moved focus into the view's offscreen window (its damage). Two roads:
// the box's (the view's key rules, the bridge and the page scripts' focus module) and the
// engine's own directional navigation (switched on for the comparison) with the key handed to
// the engine as real input. Median and worst of the 50. The window manager's road (the porting
// input, loop 1 and the blit into the stack buffer) is the same for both and is not part of
// this measurement.
#include "page_keys.h"

#include "sdk_print.h"
#include "web_input.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>
#include "bench_smoke.h"

namespace {

std::string gridPage() {
  std::string html = "<html><head><style>body{margin:0}a{position:absolute;width:50px;height:30px;"
                     "background:#222;color:#fff}a:focus{outline:3px solid #fc0;background:#06c}</style></head><body>";
  for (int row = 0; row < 10; ++row)
    for (int col = 0; col < 10; ++col)
      html += "<a href='#' id='l" + std::to_string(row * 10 + col) + "' style='left:" + std::to_string(10 + col * 62) +
              "px;top:" + std::to_string(10 + row * 46) + "px'>" + std::to_string(row * 10 + col) + "</a>";
  // Each focus change also repaints a band under the grid, so that the drawing of the new focus
  // is seen as the view's damage.
  return html + "<div id='band' style='position:absolute;left:0;top:470px;width:640px;height:10px'></div>"
                "<script>var n = 0; document.addEventListener('focusin', function() {"
                "  document.getElementById('band').style.background = ++n % 2 ? '#f00' : '#00f'; });</script>"
                "</body></html>";
}

// The key of press i of the snake.
int snakeKey(int i) {
  const int inRow = i % 10, row = i / 10;
  if (inRow == 9) return 40;
  return row % 2 ? 37 : 39;
}

void arrowsToFocus(benchmark::State &state, bool engineOwn) {
  sdk_print_setSwitch(0);  // the per-key log lines would be measured too
  enginetest::EnginePage page;
  if (!page.start(TAVRIX_BENCH_EXTENSION_DIR) || !page.openHtml(gridPage())) {
    state.SkipWithError("no display or no engine");
    return;
  }
  webkit_settings_set_enable_spatial_navigation(webkit_web_view_get_settings(page.view_), engineOwn ? TRUE : FALSE);
  bool damaged = false;
  pagekeys::watchDamage(page, &damaged);
  WebKeyHost host = pagekeys::hostOf(&page);
  host.windowHasFocus = [](void *) { return 1; };
  WebKeyView *keys = WebKeyView_create(&host);
  gtk_widget_grab_focus(GTK_WIDGET(page.view_));
  page.js("document.getElementById('l0').focus(); 0");
  enginetest::EnginePage::spinUntil([] { return false; }, 500);  // the first picture settles
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    const int key = snakeKey(i++ % 50);
    damaged = false;
    const auto t0 = std::chrono::steady_clock::now();
    if (engineOwn)
      WebInput_key(GTK_WIDGET(page.view_), key, 0, 0);
    else
      WebKeyView_keyDown(keys, key, 0);
    const bool drawn = enginetest::EnginePage::spinUntil([&] { return damaged; }, 2000);
    const double spent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!engineOwn) WebKeyView_keyUp(keys, key, 0);
    if (!drawn) {
      const std::string why = "the focus was not redrawn (focus on " + page.js("document.activeElement.id") + ")";
      state.SkipWithError(why.c_str());
      break;
    }
    ms.push_back(spent);
    state.SetIterationTime(spent / 1000);
    // Whatever else the key drew lands before the next one.
    enginetest::EnginePage::spinUntil([] { return false; }, 30);
  }
  const std::string last = page.js("document.activeElement.id");
  WebKeyView_destroy(keys);
  page.stop();
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
  // After the 50 presses of the snake the focus is on l59.
  state.SetLabel("focus ends on " + last);
}

void BM_ArrowToFocusDrawnBox(benchmark::State &state) { arrowsToFocus(state, false); }
void BM_ArrowToFocusDrawnEngineOwn(benchmark::State &state) { arrowsToFocus(state, true); }
BENCHMARK(BM_ArrowToFocusDrawnBox)->Iterations(benchCount(50))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrowToFocusDrawnEngineOwn)->Iterations(benchCount(50))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
