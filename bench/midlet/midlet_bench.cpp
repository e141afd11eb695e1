// A MIDlet in a page: how fast a key shows, and what the host's copy costs.
//
// Key to presented frame: the game MIDlet of the test suite, on the real machine in a 240 x 320
// windowless host over the window system of a private Xvfb, repaints on every key. Each key
// goes in as the plug-in hands it (J2meApp_HandleEvent); the time ends when the machine's
// refresh has copied its screen into the presented surface, the refresh callback has run, and
// the owner's paint has copied the presented surface into the page's surface. Median of 200.
// Beside it, in the same run, the same measure for a trusted page in the real engine whose
// keydown repaints a 240 x 320 block (key through the view's key rules to the engine's damage
// of the view's window).
//
// Host blit: the owner's paint of one 240 x 320 frame (the host's blit record, the blit lock
// and the copy of the rows) beside McSurface_blt of the same size alone.
//
// Prints "midlet ratios: key <MIDlet/page> (goal <= 1.5), blit <host/bare> (goal <= 1.2)".
// Run: build/bench/midlet/midlet_bench
#include "../events/page_keys.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../../tools/window_demo/window_stage.h"
#include "bench_smoke.h"
#include "graphics_font.h"
#include "j2me_app.h"
#include "mc_graphics.h"
#include "sdk_rdfs.h"
#include "sdk_print.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 240, kHeight = 320;
const int kKeys = benchCount(200);

double gMidletKeyMs = 0, gPageKeyMs = 0, gHostBlitUs = 0, gBareBlitUs = 0;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The window system on the process's private display, and one game MIDlet running in a
// windowless host that paints into `target`.
class MidletScene {
 public:
  static MidletScene &shared() {
    static MidletScene scene;
    return scene;
  }
  bool ok() const { return app_ != nullptr; }
  J2meApp *app() const { return app_; }
  McSurface *target() const { return target_; }

  // Waits until the machine has refreshed more than `seen` times; false after 2 s.
  bool waitRefreshAfter(int seen) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(2), [&] { return refreshes_ > seen; });
  }
  int refreshes() {
    std::lock_guard hold(mutex_);
    return refreshes_;
  }

  void stop() {
    if (app_) J2meApp_Delete(app_);
    app_ = nullptr;
    if (target_) McSurface_destroy(target_);
    target_ = nullptr;
    stage_.stop();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

 private:
  MidletScene() {
    if (!startProcessDisplay()) return;
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("midlet_bench_" + std::to_string(rd()));
    fs::create_directories(root_);
    fs::copy_file(MIDLET_BENCH_FONT_IMAGE, root_ / "xfont.dat");
    std::ifstream in(MIDLET_BENCH_SUITE, std::ios::binary);
    std::ofstream(root_ / "suite.jar", std::ios::binary) << in.rdbuf();
    std::ofstream(root_ / "suite.jad") << "MIDlet-Name: Game\nMIDlet-1: Game, , GameMidlet\nMIDlet-Version: 1.0\n";
    if (!stage_.start(std::getenv("DISPLAY"), root_, "debug-level = -100\ntavrix-font-file = xfont.dat\n")) return;
    if (sdk_rdfs_init() != 0 || !graphics_font_init()) return;
    target_ = McSurface_create(nullptr, 0, kWidth, kHeight);
    if (!target_) return;
    const std::string jar = "file://" + (root_ / "suite.jar").string(), jad = "file://" + (root_ / "suite.jad").string();
    const std::string w = std::to_string(kWidth), h = std::to_string(kHeight);
    const char *names[] = {"width", "height", "jar", "jad"};
    const char *values[] = {w.c_str(), h.c_str(), jar.c_str(), jad.c_str()};
    J2meApp *app = J2meApp_Create(J2ME_TYPE_MIDLET, 4, names, values);
    if (!app) return;
    const J2meAppDrawable drawable{2, reinterpret_cast<intptr_t>(target_), 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight};
    J2meApp_SetDrawable(app, &drawable);
    J2meApp_SetRefreshHandle(app, &MidletScene::refreshed, this);
    if (J2meApp_Start(app) != 1 || !waitRefreshAfter(0)) {
      J2meApp_Delete(app);
      return;
    }
    app_ = app;
  }
  // The machine's refresh, on its thread: the presented surface holds the new frame.
  static int refreshed(void *user, int, int, int, int) {
    auto *self = static_cast<MidletScene *>(user);
    {
      std::lock_guard hold(self->mutex_);
      ++self->refreshes_;
    }
    self->changed_.notify_all();
    return 0;
  }

  WindowStage stage_;
  fs::path root_;
  McSurface *target_ = nullptr;
  J2meApp *app_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  int refreshes_ = 0;
};

void BM_MidletKeyToPresentedFrame(benchmark::State &state) {
  MidletScene &scene = MidletScene::shared();
  if (!scene.ok()) {
    state.SkipWithError("no display or no machine");
    return;
  }
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    // Right and left in turn: the square steps and comes back.
    const int key = n++ % 2 ? 0x25 : 0x27;
    const int seen = scene.refreshes();
    const auto t0 = Clock::now();
    J2meApp_HandleEvent(scene.app(), J2ME_EVENT_KEY_PRESSED, key, 0);
    const bool drawn = scene.waitRefreshAfter(seen);
    J2meApp_HandleEvent(scene.app(), J2ME_EVENT_PAINT, 0, 0);
    const double spent = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    J2meApp_HandleEvent(scene.app(), J2ME_EVENT_KEY_RELEASED, key, 0);
    if (!drawn) {
      state.SkipWithError("the MIDlet did not repaint");
      break;
    }
    ms.push_back(spent);
    state.SetIterationTime(spent / 1000);
  }
  gMidletKeyMs = median(ms);
  state.counters["median_ms"] = gMidletKeyMs;
}
BENCHMARK(BM_MidletKeyToPresentedFrame)->Iterations(kKeys)->UseManualTime()->Unit(benchmark::kMillisecond);

// One presented frame to the page's surface: the host's paint, then the same blit alone.
void BM_HostPaintOfAFrame(benchmark::State &state) {
  MidletScene &scene = MidletScene::shared();
  if (!scene.ok()) {
    state.SkipWithError("no display or no machine");
    return;
  }
  for (auto _ : state) J2meApp_HandleEvent(scene.app(), J2ME_EVENT_PAINT, 0, 0);
  McSurface_sync(scene.target());
}

void BM_BareBlitOfAFrame(benchmark::State &state) {
  MidletScene &scene = MidletScene::shared();
  if (!scene.ok()) {
    state.SkipWithError("no display or no machine");
    return;
  }
  McSurface *source = McSurface_create(nullptr, 0, kWidth, kHeight);
  if (!source) {
    state.SkipWithError("no surface");
    return;
  }
  const McBltParam record{0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, 0, 0, 0, nullptr};
  for (auto _ : state) McSurface_blt(scene.target(), source, &record);
  McSurface_sync(scene.target());
  McSurface_destroy(source);
}

// A trusted page's keydown repaints a block of the MIDlet's size.
void BM_PageKeyToChangedFrame(benchmark::State &state) {
  sdk_print_setSwitch(0);
  const std::vector<double> ms = pagekeys::keysToChangedFrame(state, TAVRIX_BENCH_EXTENSION_DIR, kWidth, kHeight);
  gPageKeyMs = median(ms);
  state.counters["median_ms"] = gPageKeyMs;
}
BENCHMARK(BM_PageKeyToChangedFrame)->Iterations(kKeys)->UseManualTime()->Unit(benchmark::kMillisecond);

// Collects each case's mean time per iteration for the ratios.
class Figures : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      const double us = run.iterations ? run.real_accumulated_time * 1e6 / static_cast<double>(run.iterations) : 0;
      if (run.run_name.function_name == "BM_HostPaintOfAFrame") gHostBlitUs = us;
      if (run.run_name.function_name == "BM_BareBlitOfAFrame") gBareBlitUs = us;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_HostPaintOfAFrame)->MinTime(benchMinTime(0.5))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareBlitOfAFrame)->MinTime(benchMinTime(0.5))->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Figures figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  MidletScene::shared().stop();
  std::printf("midlet key to frame: MIDlet %.2f ms, page %.2f ms (medians)\n", gMidletKeyMs, gPageKeyMs);
  std::printf("midlet frame copy 240x320: host %.2f us, bare blit %.2f us\n", gHostBlitUs, gBareBlitUs);
  if (gMidletKeyMs <= 0 || gPageKeyMs <= 0 || gHostBlitUs <= 0 || gBareBlitUs <= 0) return 1;
  std::printf("midlet ratios: key %.2f (goal <= 1.5), blit %.2f (goal <= 1.2)\n", gMidletKeyMs / gPageKeyMs,
              gHostBlitUs / gBareBlitUs);
  benchmark::Shutdown();
  return 0;
}
