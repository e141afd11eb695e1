// One full-screen 1280 x 720 present on Mesa's software renderer under a private Xvfb: the
// graphics surface is uploaded, composed over the (hidden) video screen on the key colour and
// swapped into the window. Each iteration changes the surface so that the upload is real.
// Measured on the build machine (Release, Xvfb, Mesa software renderer): about 28-29 ms median.
#include <benchmark/benchmark.h>

#include "../../platform/porting/tests/xvfb_window.h"
#include "tavrix_porting.h"
#include "wbx_graphics.h"
#include "wbx_surface_calls.h"

#include <chrono>
#include <thread>

namespace {

void BM_Present1280x720(benchmark::State& state) {
    XvfbServer server;
    if (server.name().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    XWindow window(server.name(), 1280, 720);
    WbxSurfaceCalls_install();
    WbxGraphics_install();
    if (!window.ok() || tavrix_porting_graphics_initialize() != 0) {
        state.SkipWithError("no display");
        return;
    }
    TavrixGraphicsPrepare prepare{1280, 720, WBX_FORMAT_ARGB8888, nullptr};
    tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_PREPARE_SURFACE, &prepare);
    TavrixGraphicsShow show{0, prepare.surface};
    tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_SHOW_SURFACE, &show);
    WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), false);
    TavrixFillParam fill{};
    fill.width = 1280;
    fill.height = 720;
    uint32_t colour = 0xFF000001;
    for (auto _ : state) {
        state.PauseTiming();
        fill.colour = colour++;
        tavrix_porting_graphics_surface_fill(prepare.surface, &fill);
        state.ResumeTiming();
        tavrix_porting_graphics_osd_update(0, 0, 1280, 720);
        while (WbxGraphics_pendingPresents() != 0) std::this_thread::yield();
    }
    tavrix_porting_graphics_finalize();
}
BENCHMARK(BM_Present1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
