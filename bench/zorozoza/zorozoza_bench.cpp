// Glyph rendering of the zorozoza engine: 2,000 ideographs of a generated STCF font at
// 24 x 24 in mode 256 (the engines' mode), with the font's glyph cache off and on, beside
// FreeType rendering the same code points of WenQuanYi Zen Hei at 24 px into A8 cairo
// surfaces, and cairo drawing them through its FreeType backend (cairo's own glyph cache
// warm after the first pass).
// Run: build/bench/zorozoza/zorozoza_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cairo-ft.h>
#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datastream.h"
#include "sdk_ini.h"
#include "zorozoza.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGlyphs = 2000;
constexpr int kSize = 24;
constexpr uint16_t kFirst = 0x4E00;  // the generator maps U+4E00 + i to ideograph i

struct Fixture {
  fs::path dir;
  std::string font;
  Fixture() {
    char pattern[] = "/tmp/zorozoza-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    const std::string path = (dir / "bench.stc").string();
    const std::string command = std::string(ZOROZOZA_PYTHON) + " " + ZOROZOZA_GEN + " " + path + " --ideographs " +
                                std::to_string(kGlyphs);
    if (std::system(command.c_str()) != 0) std::abort();
    std::ifstream in(path, std::ios::binary);
    font.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (chdir(dir.c_str()) != 0) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // An engine over the font, with the glyph cache as configured.
  GlyZorozozaEngine *engine(bool cache) {
    std::ofstream(dir / "config.ini") << "debug-level = -100\n" << (cache ? "use-sino-cache = yes\n" : "");
    sdk_ini_exit();
    sdk_ini_initialize();
    GlyZorozozaEngine *e = GlyZorozozaEngine_create();
    DataStream *s = DataStream_newBuffer(font.data(), static_cast<long>(font.size()), static_cast<long>(font.size()));
    if (!e || GlyZorozozaEngine_openStream(e, s) != 0) std::abort();
    return e;
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_Zorozoza(benchmark::State &state) {
  GlyZorozozaEngine *e = fixture().engine(state.range(0) != 0);
  std::vector<uint8_t> out(kSize * kSize);
  int failed = 0;  // the generator's comb ideograph (more crossings per line than the table holds)
  for (auto _ : state) {
    failed = 0;
    for (int i = 0; i < kGlyphs; ++i) {
      std::memset(out.data(), 0, out.size());
      ZorozozaRenderRequest q;
      ZorozozaRenderRequest_init(&q, kSize, kSize, static_cast<uint16_t>(kFirst + i), out.data());
      if (GlyZorozozaEngine_render(e, &q) != 0) ++failed;
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kGlyphs,
                                                  benchmark::Counter::kIsRate);
  state.counters["failed"] = failed;
  GlyZorozozaEngine_destroy(e);
}
BENCHMARK(BM_Zorozoza)->Arg(0)->Arg(1)->ArgNames({"cache"})->Unit(benchmark::kMillisecond);

// The 2,000 glyphs cycle through the 200-entry glyph cache without a hit; here the first 150
// ideographs are drawn over and over, so with the cache on every request after the first
// pass is a hit.
void BM_ZorozozaRepeated(benchmark::State &state) {
  GlyZorozozaEngine *e = fixture().engine(state.range(0) != 0);
  std::vector<uint8_t> out(kSize * kSize);
  for (auto _ : state) {
    for (int i = 0; i < kGlyphs; ++i) {
      std::memset(out.data(), 0, out.size());
      ZorozozaRenderRequest q;
      ZorozozaRenderRequest_init(&q, kSize, kSize, static_cast<uint16_t>(kFirst + 10 + i % 150), out.data());
      GlyZorozozaEngine_render(e, &q);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kGlyphs,
                                                  benchmark::Counter::kIsRate);
  GlyZorozozaEngine_destroy(e);
}
BENCHMARK(BM_ZorozozaRepeated)->Arg(0)->Arg(1)->ArgNames({"cache"})->Unit(benchmark::kMillisecond);

// FreeType renders each glyph (FT_LOAD_RENDER) and the bitmap is copied into an A8 surface.
void BM_FreeType(benchmark::State &state) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, ZOROZOZA_WQY, 0, &face) != 0) {
    state.SkipWithError("no WenQuanYi Zen Hei");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, kSize);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
  for (auto _ : state) {
    for (int i = 0; i < kGlyphs; ++i) {
      if (FT_Load_Char(face, kFirst + i, FT_LOAD_RENDER) != 0) continue;
      const FT_Bitmap &b = face->glyph->bitmap;
      cairo_surface_flush(surface);
      unsigned char *data = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      std::memset(data, 0, static_cast<size_t>(stride) * kSize);
      for (unsigned y = 0; y < b.rows && y < static_cast<unsigned>(kSize); ++y)
        std::memcpy(data + y * stride, b.buffer + y * b.pitch, std::min<unsigned>(b.width, kSize));
      cairo_surface_mark_dirty(surface);
      benchmark::DoNotOptimize(data);
    }
  }
  state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kGlyphs,
                                                  benchmark::Counter::kIsRate);
  cairo_surface_destroy(surface);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeType)->Unit(benchmark::kMillisecond);

// cairo draws each glyph through cairo-ft into an A8 surface.
void BM_CairoFreeType(benchmark::State &state) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, ZOROZOZA_WQY, 0, &face) != 0) {
    state.SkipWithError("no WenQuanYi Zen Hei");
    return;
  }
  cairo_font_face_t *cairoFace = cairo_ft_font_face_create_for_ft_face(face, 0);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
  cairo_t *cr = cairo_create(surface);
  cairo_set_font_face(cr, cairoFace);
  cairo_set_font_size(cr, kSize);
  std::vector<unsigned long> indexes;
  for (int i = 0; i < kGlyphs; ++i) indexes.push_back(FT_Get_Char_Index(face, kFirst + i));
  for (auto _ : state) {
    for (unsigned long index : indexes) {
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_glyph_t glyph{index, 0, 20};
      cairo_show_glyphs(cr, &glyph, 1);
    }
    cairo_surface_flush(surface);
  }
  state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kGlyphs,
                                                  benchmark::Counter::kIsRate);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_font_face_destroy(cairoFace);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_CairoFreeType)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
