// A 50 MB file from a loopback server streamed to the checker plug-in of a trusted page
// through the browser's URL streams (the engine's download of the page's view, read from its
// growing file and written in NPP_WriteReady-sized chunks), beside the page's own fetch() of
// the same file read to an ArrayBuffer. One iteration each; the counter MB_per_s is the figure.
#include "../../webengine/webkitclient/tests/view_harness.h"

#include "checker_plugin.h"
#include "zqk_plugins.h"

#include "mc_file.h"
#include "sdk_containers.h"
#include "sdk_print.h"
#include "web_engine.h"
#include "xvfb_test_env.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

namespace cp = checkerplugin;
using namespace viewtest;

// 50 * 2^20 = 52,428,800 bytes. Both benchmarks compare what arrived with this exact number.
constexpr size_t kBytes = 50u << 20;
constexpr const char *kPhoto = "application/x-tavrix-photo-plugin";

// The environment both benchmarks share. The constructor returns at the first step that fails, and
// ready stays false unless it reaches its end.
struct Box {
  std::unique_ptr<XvfbTestFolder> folder;
  HttpServer http;
  WebBrowserView *view = nullptr;
  NpInstance *npp = nullptr;
  bool ready = false;

  Box() {
    folder = std::make_unique<XvfbTestFolder>();
    if (!folder->start("plugin-stream-bench").empty()) return;
    const std::filesystem::path dir = folder->dir();
    if (McFileSys_setRoot(dir.c_str()) != 1) return;
    // The server is a member, so it exists before this body runs and its address can go into the
    // file. The file has to be written before sdk_ini_initialize below.
    writeTestFile(dir / "config.ini", "sleep-time = 0\njs-trusted-origins = " + http.url("") + "\n");
    sdk_ini_setPortingDirectory(dir.c_str());
    if (sdk_ini_initialize() != 1) return;
    sdk_print_setSwitch(0);
    sdk_modBridge_initialize();
    registerFakeModules();
    webview::setWindowPort(&port());
    if (event_manager_initialize(nullptr, nullptr, nullptr) != 0 || event_manager_start() != 0) return;
    if (WebEngine_start() != 0 || WebBrowser_initialize() != 1) return;
    sdk_npplugin_init();
    // The type must equal the one in the page's object tag below, and it is set before the plug-in
    // is registered and the database refreshed.
    cp::state().mimeDescription = std::string(kPhoto) + ":jpg:Photo";
    sdk_npplugin_register(&cp::entry());
    zqkplugin::PluginDatabase::shared().refresh(true);
    http.set("/big.bin", {200, "application/octet-stream", patternBytes(kBytes)});
    http.set("/page.htm", {200, "text/html",
                           "<html><body><object type='application/x-tavrix-photo-plugin' width='40' height='30'>"
                           "</object></body></html>"});
    view = WebBrowser_interface()->createView(nullptr, "MainFrame", 0, 0, 1280, 720, 1);
    if (!view || WebBrowser_interface()->openUrl(view, http.url("/page.htm").c_str()) != 0) return;
    // The page's object tag leads to the plug-in's "new" call; the instance of the first such call
    // is the one the streams are requested for.
    if (!pumpUntil([] { return !cp::callsOf("new").empty(); }, 60000)) return;
    npp = static_cast<NpInstance *>(cp::callsOf("new")[0].instance);
    // The stream benchmark needs only the totals in writtenBytes, so keeping the data and
    // recording the writes are turned off before anything is timed.
    cp::state().keepBytes = false;
    cp::state().recordWrites = false;
    ready = true;
  }
};

// Built on the first call, outside the timed part. A failed setup is not tried again: each
// benchmark then skips with the same message.
Box *box(benchmark::State &state) {
  static Box b;
  if (!b.ready) state.SkipWithError("no display, no engine or no page");
  return b.ready ? &b : nullptr;
}

// The rate is already divided by the time, so the counter is a plain value: 2 s gives 50 / 2 = 25
// MB_per_s.
void report(benchmark::State &state, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kBytes) / (1 << 20) / seconds);
}

void BM_PluginStream(benchmark::State &state) {
  Box *b = box(state);
  if (!b) return;
  const std::string url = b->http.url("/big.bin");
  for (auto _ : state) {
    // Waiting for more notifications than there were before keeps an earlier one from ending this
    // wait.
    const size_t before = cp::callsOf("urlnotify").size();
    cp::state().writtenBytes[url] = 0;
    const auto t0 = std::chrono::steady_clock::now();
    cp::browser()->getUrlNotify(b->npp, url.c_str(), nullptr, nullptr);
    // A notification alone does not prove success, as NPAPI also sends it for a stream that
    // failed; the byte total decides.
    if (!pumpUntil([&] { return cp::callsOf("urlnotify").size() > before; }, 300000) ||
        cp::state().writtenBytes[url] != kBytes) {
      state.SkipWithError("the stream did not arrive whole");
      return;
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_PageFetchToArrayBuffer(benchmark::State &state) {
  Box *b = box(state);
  if (!b) return;
  for (auto _ : state) {
    evaluateInView(b->view->web, "window.out = undefined; 0");
    const auto t0 = std::chrono::steady_clock::now();
    // The path is relative to the page, so the same server answers. The closing 0 makes the
    // script's value a number instead of the promise.
    evaluateInView(b->view->web,
                   "fetch('/big.bin').then(function(r) { return r.arrayBuffer(); })"
                   ".then(function(a) { window.out = a.byteLength; }); 0");
    std::string out;
    // Each look is an evaluation in the view, so the measured time runs to the first look that
    // finds the length. A rejected fetch leaves window.out undefined and waits out the whole
    // limit.
    pumpUntil([&] { return (out = evaluateInView(b->view->web, "String(window.out)", 60000)) != "undefined"; },
              300000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The length is compared as text, "52428800", so a time-out's "undefined" fails here as well.
    if (out != std::to_string(kBytes)) {
      state.SkipWithError("the fetch did not arrive whole");
      return;
    }
    report(state, seconds);
  }
}

// Manual time takes the seconds given to report(), which leaves the setup in box() out of the
// figure.
BENCHMARK(BM_PluginStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageFetchToArrayBuffer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
