// The drawing helpers' device path against plain cairo on the same pixels, 1280 x 720 ARGB,
// on the simulator's pixel engine under a private Xvfb (the window system booted, its stack
// buffer the destination):
//   fill         solid OVER fill of the whole area;
//   blit         OVER copy of a 1280 x 720 surface-backed image;
//   scale2x      640 x 360 image scaled to 1280 x 720;
//   tile64       64 x 64 image repeated over the whole area.
// Each "Device" case runs the helper (McSurface_fill / McSurface_blt) and waits for the
// device (McSurface_sync); each "Cairo" case draws the same with cairo over the locked pixels.
#include <benchmark/benchmark.h>

#include "hwsurface.h"

#include "../../tools/window_demo/window_stage.h"

#include <filesystem>
#include <random>

namespace {

class Scene {
 public:
  Scene() {
    if (server_.name().empty()) return;
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("hwsurface_bench_" + std::to_string(rd()));
    if (!stage_.start(server_.name(), root_, "debug-level = -100\n")) return;
    stack_ = gfx_window_get_stack_surface();
    if (!stack_) return;
    dst_ = cairo_image_surface_create_for_acceleration(stack_, 0, 1280, 720, 1280 * 4);
    full_ = hwsurface_image_create(CAIRO_FORMAT_ARGB32, 1280, 720);
    half_ = hwsurface_image_create(CAIRO_FORMAT_ARGB32, 640, 360);
    tile_ = hwsurface_image_create(CAIRO_FORMAT_ARGB32, 64, 64);
    ok_ = dst_ && cairo_surface_status(dst_) == CAIRO_STATUS_SUCCESS && full_ && half_ && tile_ &&
          cairo_image_surface_get_hsurface(tile_);
  }
  ~Scene() {
    for (cairo_surface_t *s : {dst_, full_, half_, tile_})
      if (s) cairo_surface_destroy(s);
    stage_.stop();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  bool ok() const { return ok_; }
  HwComposite op(int kind) const {
    HwComposite c{};
    c.op = CAIRO_OPERATOR_OVER, c.maskAlpha = -1, c.filter = CAIRO_FILTER_NEAREST;
    c.width = 1280, c.height = 720;
    if (kind == 0) c.colour = 0x80336699;
    if (kind == 1) c.source = full_;
    if (kind == 2) {
      c.source = half_;
      c.hasTransform = 1;
      cairo_matrix_init_scale(&c.transform, 0.5, 0.5);
    }
    if (kind == 3) c.source = tile_, c.extend = HWSURFACE_EXTEND_REPEAT;
    return c;
  }
  cairo_surface_t *dst() const { return dst_; }
  McSurface *stack() const { return stack_; }

 private:
  XvfbServer server_;
  WindowStage stage_;
  std::filesystem::path root_;
  McSurface *stack_ = nullptr;
  cairo_surface_t *dst_ = nullptr, *full_ = nullptr, *half_ = nullptr, *tile_ = nullptr;
  bool ok_ = false;
};

void BM_Device(benchmark::State &state) {
  Scene scene;
  if (!scene.ok()) return state.SkipWithError("no display");
  const HwComposite c = scene.op(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!hwsurface_composite_device(scene.dst(), &c)) return state.SkipWithError("not a device case");
    McSurface_sync(scene.stack());
  }
}

void BM_Cairo(benchmark::State &state) {
  Scene scene;
  if (!scene.ok()) return state.SkipWithError("no display");
  const HwComposite c = scene.op(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    McSurface *src = c.source ? cairo_image_surface_get_hsurface(c.source) : nullptr;
    McSurface_lock(scene.stack(), nullptr, nullptr);
    if (src) McSurface_lock(src, nullptr, nullptr);
    cairo_t *cr = cairo_create(scene.dst());
    cairo_pattern_t *p;
    if (c.source) {
      p = cairo_pattern_create_for_surface(c.source);
      if (c.hasTransform) {
        cairo_matrix_t m = c.transform;
        cairo_pattern_set_matrix(p, &m);
      }
      cairo_pattern_set_extend(p, c.extend == HWSURFACE_EXTEND_REPEAT ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
      cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    } else {
      p = cairo_pattern_create_rgba(0.2, 0.4, 0.6, 0.5);
    }
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    cairo_destroy(cr);
    cairo_surface_flush(scene.dst());
    if (src) McSurface_unlock(src);
    McSurface_unlock(scene.stack());
  }
}

// 0 fill, 1 blit, 2 scale2x, 3 tile64
BENCHMARK(BM_Device)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cairo)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
