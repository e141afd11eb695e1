// The graphics layer against cairo in the same process, on plain-memory images:
//   transformed drawImage of a 256 x 256 image (transforms 2 and 5) through the pixel path,
//   beside cairo painting the same image through a pattern with the equivalent matrix;
//   fillRect and a 40-character drawString through the layer, beside the same cairo calls
//   made directly on the target's context.
// Prints the median time of each case and the ratios (goals: pixel path <= 2x cairo's
// transformed paint; layer fillRect <= 1.3x direct cairo).
#include "bench_smoke.h"
#include "graphics_font.h"
#include "mc_file.h"
#include "pcsl_graphics.h"
#include "sdk_ini.h"
#include "sdk_rdfs.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Median over repetitions of the mean time of `inner` calls, in microseconds.
double measure(const std::function<void()> &call, int inner) {
  const int reps = benchCount(15);
  inner = benchCount(inner);
  std::vector<double> times;
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < inner; ++i) call();
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                    inner);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The cairo matrix mapping the target's space to the source's for a Sprite transform of a
// square n x n image drawn at the origin.
cairo_matrix_t patternMatrix(int transform, int n) {
  cairo_matrix_t m;
  if (transform == 2) cairo_matrix_init(&m, -1, 0, 0, 1, n, 0);  // x' = n - x
  else cairo_matrix_init(&m, 0, -1, 1, 0, 0, n);                 // rot90: sx = y, sy = n - x
  return m;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pcsl-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  fs::copy_file(PCSL_BENCH_FONT_IMAGE, dir / "xfont.dat");
  std::ofstream(dir / "config.ini") << "debug-level = -100\ntavrix-font-file = xfont.dat\n";
  if (chdir(dir.c_str()) != 0) return 1;
  McFileSys_setRoot(dir.c_str());
  sdk_ini_initialize();
  sdk_rdfs_init();
  if (!graphics_font_init() || !pcsl_graphics_initialize()) return 1;

  const int n = 256;
  std::vector<uint32_t> words(static_cast<size_t>(n) * n);
  for (int i = 0; i < n * n; ++i) words[i] = (i % 3 == 0) ? 0x80402010u : 0xFF000000u | (i * 2654435761u >> 8);
  const int source = pcsl_image_createImmutableByRGBData(words.data(), n, n, 1);
  const int target = pcsl_graphics_createMutableImage(512, 512);
  const int g = pcsl_graphics_getImageGraphics(target);
  cairo_surface_t *sourceSurface = nullptr;
  cairo_t *cr = nullptr;
  cairo_surface_t *targetSurface = nullptr;
  if (!source || !target || !pcsl_image_reserveImage(source, &sourceSurface) ||
      !pcsl_image_reserveGraphics(g, &cr, &targetSurface))
    return 1;
  pcsl_image_releaseGraphics(g);
  pcsl_image_releaseImage(source);

  const PcslRect region{0, 0, n, n};
  double pixel[2], cairoPaint[2];
  const int transforms[2] = {2, 5};
  for (int k = 0; k < 2; ++k) {
    const int t = transforms[k];
    pixel[k] = measure([&] { pcsl_graphics_drawImage(g, 0, 0, source, &region, t); }, 20);
    cairoPaint[k] = measure(
        [&] {
          cairo_pattern_t *p = cairo_pattern_create_for_surface(sourceSurface);
          cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
          const cairo_matrix_t m = patternMatrix(t, n);
          cairo_pattern_set_matrix(p, &m);
          cairo_save(cr);
          cairo_set_source(cr, p);
          cairo_rectangle(cr, 0, 0, n, n);
          cairo_fill(cr);
          cairo_restore(cr);
          cairo_pattern_destroy(p);
        },
        20);
  }

  const PcslRect bar{10, 10, 200, 24};
  pcsl_graphics_setColor(g, 0xFF336699);
  const double layerFill = measure([&] { pcsl_graphics_fillRect(g, &bar); }, 2000);
  const double cairoFill = measure(
      [&] {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_rectangle(cr, bar.x, bar.y, bar.width, bar.height);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      },
      2000);

  PcslFontImpl *font = pcsl_font_create(0, 0, 16);
  if (!font) return 1;
  const std::u16string line = u"The quick brown fox jumps over a lazy do";  // 40 characters
  const std::string utf8 = "The quick brown fox jumps over a lazy do";
  GraphicsFontMetrics metrics{};
  pcsl_font_getMetrics(font, &metrics);
  const double layerText = measure(
      [&] {
        pcsl_graphics_save(g);
        pcsl_graphics_drawString(g, font, reinterpret_cast<const uint16_t *>(line.data()),
                                 static_cast<int>(line.size()), 10, 100, 0);
        pcsl_graphics_restore(g);
      },
      200);
  const double cairoText = measure(
      [&] {
        cairo_save(cr);
        cairo_set_font_face(cr, font->face);
        cairo_set_font_size(cr, 16);
        cairo_move_to(cr, 10, 100 + metrics.ascent);
        cairo_show_text(cr, utf8.c_str());
        cairo_restore(cr);
      },
      200);
  pcsl_font_destroy(font);

  std::printf("pcsl figures (us): drawImage t2 %.1f vs cairo %.1f, t5 %.1f vs cairo %.1f; fillRect %.3f vs %.3f; "
              "drawString %.1f vs %.1f\n",
              pixel[0], cairoPaint[0], pixel[1], cairoPaint[1], layerFill, cairoFill, layerText, cairoText);
  std::printf("pcsl ratios: pixel path t2 %.2fx t5 %.2fx cairo (goal 2x), fillRect %.2fx direct cairo (goal 1.3x), "
              "drawString %.2fx direct cairo\n",
              pixel[0] / cairoPaint[0], pixel[1] / cairoPaint[1], layerFill / cairoFill, layerText / cairoText);

  pcsl_graphics_destroyImage(source);
  pcsl_graphics_destroyImage(target);
  pcsl_graphics_finalize();
  graphics_font_finalize();
  sdk_rdfs_exit();
  sdk_ini_exit();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
