// The box's default style sheet on a page of 300 form controls and long scrolling content, in
// the real engine: the time to the first presented frame of the page, and 50 scroll steps of
// one frame each, with the sheet (scrollbars on) and without it. One run; each figure is the
// median of its repetitions.
#include "../../webengine/webcore/events/tests/engine_page.h"

#include "render_theme.h"
#include "sdk_print.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include "bench_smoke.h"

namespace {

std::string formPage() {
  static const char *kControls[] = {
      "<input type=checkbox checked>", "<input type=radio name=r>", "<input type=text value='text'>",
      "<input type=button value='Button'>", "<select><option>one</option><option>two</option></select>",
      "<textarea>area</textarea>"};
  std::string html = "<html><body><div style='height:300px;overflow:auto'>";
  for (int i = 0; i < 300; ++i) html += kControls[i % 6];
  html += "</div>";
  for (int i = 0; i < 400; ++i) html += "<p>Line " + std::to_string(i) + " of the long content <a href='#'>link</a></p>";
  return html + "</body></html>";
}

// Puts the sheet in or takes it out of the view's content.
void useSheet(enginetest::EnginePage &page, bool on) {
  static WebKitUserStyleSheet *sheet = nullptr;
  WebKitUserContentManager *manager = webkit_web_view_get_user_content_manager(page.view_);
  webkit_user_content_manager_remove_all_style_sheets(manager);
  if (!on) return;
  if (!sheet)
    sheet = webkit_user_style_sheet_new(zqk::themeStyleSheet(true).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(manager, sheet);
}

// Runs script that sets window.out later: its value as text ("" on the time-out).
std::string run(enginetest::EnginePage &page, const std::string &script) {
  page.js("window.out = undefined;" + script + "; 0");
  std::string out;
  enginetest::EnginePage::spinUntil([&] { return (out = page.js("String(window.out)")) != "undefined"; }, 120000);
  return out == "undefined" ? std::string() : out;
}

enginetest::EnginePage *startPage(benchmark::State &state) {
  sdk_print_setSwitch(0);
  static enginetest::EnginePage page;
  static const bool started = page.start(TAVRIX_BENCH_EXTENSION_DIR);
  if (!started) state.SkipWithError("no display or no engine");
  return started ? &page : nullptr;
}

// From the load to the second animation frame after it (a frame presented with the page).
void BM_FirstFrame(benchmark::State &state) {
  enginetest::EnginePage *page = startPage(state);
  if (!page) return;
  useSheet(*page, state.range(0) != 0);
  const std::string html = formPage();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!page->openHtml(html)) {
      state.SkipWithError("the page did not load");
      return;
    }
    if (run(*page, "requestAnimationFrame(function() { requestAnimationFrame(function() { window.out = 1; }); })")
            .empty()) {
      state.SkipWithError("no frame");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

// 50 steps of 40 px, one animation frame each, timed in the page.
void BM_Scroll50(benchmark::State &state) {
  enginetest::EnginePage *page = startPage(state);
  if (!page) return;
  useSheet(*page, state.range(0) != 0);
  if (!page->openHtml(formPage())) {
    state.SkipWithError("the page did not load");
    return;
  }
  // 50 steps of a frame each; 10 in a smoke run.
  const std::string steps = std::to_string(benchSize(50, 10));
  for (auto _ : state) {
    const std::string ms = run(*page, "scrollTo(0, 0); var n = 0, t0 = performance.now();"
                                      "function step() { scrollBy(0, 40);"
                                      "  if (++n < " + steps + ") requestAnimationFrame(step);"
                                      "  else requestAnimationFrame(function() { window.out = performance.now() - t0; }); }"
                                      "requestAnimationFrame(step)");
    if (ms.empty()) {
      state.SkipWithError("the steps did not end");
      return;
    }
    state.SetIterationTime(std::atof(ms.c_str()) / 1000.0);
  }
}

BENCHMARK(BM_FirstFrame)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(benchCount(9))->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scroll50)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(benchCount(9))->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
