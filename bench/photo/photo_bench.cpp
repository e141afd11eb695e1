// One transition step of the photo viewer on a 1280x720 plug-in area, as each 20 ms tick of
// the animation timer runs it: the new picture drawn into a fresh off-screen image of the
// window surface's size, then composed over the window through the effect's clip (wipe right,
// 6, and random horizontal lines, 21). Beside it, in the same run, a plain cairo blit of the
// same picture into the window surface: what a draw without a transition costs. The goal of a
// step is well under the timer's 20 ms.
#include "photo.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>

namespace {

constexpr int kW = 1280, kH = 720;

struct Scene {
  cairo_surface_t *window = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_surface_t *picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  PhotoPluginInstance instance{};
  Scene() {
    // A picture with detail everywhere, so no copy can take shortcuts.
    cairo_t *cr = cairo_create(picture);
    cairo_pattern_t *g = cairo_pattern_create_linear(0, 0, kW, kH);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.9, 0.2, 0.1);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.1, 0.3, 0.9);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    cairo_destroy(cr);
    cr = cairo_create(window);
    cairo_set_source_rgb(cr, 0.2, 0.6, 0.2);
    cairo_paint(cr);
    cairo_destroy(cr);
    photo_app_init(&instance);
    instance.x = instance.y = 0;
    instance.width = kW;
    instance.height = kH;
  }
  ~Scene() {
    photo_app_free(&instance);
    cairo_surface_destroy(window);
    cairo_surface_destroy(picture);
  }
};

void blit(cairo_t *cr, cairo_surface_t *picture) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
}

void BM_PlainBlit(benchmark::State &state) {
  Scene s;
  cairo_t *cr = cairo_create(s.window);
  for (auto _ : state) {
    blit(cr, s.picture);
    cairo_surface_flush(s.window);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s.window));
  }
  cairo_destroy(cr);
}
BENCHMARK(BM_PlainBlit)->Unit(benchmark::kMillisecond);

void BM_TransitionStep(benchmark::State &state) {
  Scene s;
  s.instance.viewer->transition = static_cast<int>(state.range(0));
  cairo_t *cr = cairo_create(s.window);
  float p = 0.01f;
  for (auto _ : state) {
    cairo_surface_t *offscreen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t *off = cairo_create(offscreen);
    blit(off, s.picture);
    cairo_destroy(off);
    s.instance.viewer->m_progres = p;
    photo_draw_transition(&s.instance, offscreen, cr);
    cairo_surface_destroy(offscreen);
    cairo_surface_flush(s.window);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s.window));
    p = p >= 0.99f ? 0.01f : p + 0.01f;
  }
  cairo_destroy(cr);
}
BENCHMARK(BM_TransitionStep)->Arg(6)->Arg(21)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
