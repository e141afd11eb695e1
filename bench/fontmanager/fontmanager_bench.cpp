// Text measuring through the font manager with the box's font image (DejaVu Sans for "Arial",
// WenQuanYi Zen Hei for "黑体"), beside FreeType alone loading the same glyphs from a face
// already at that size: the floor under the manager's lock, size setting and lookups.
// Also the metrics of a font, and a face made and released by family.
// Run: build/bench/fontmanager/fontmanager_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics_font.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_rdfs.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kLatin = u"The quick brown fox jumps over";  // 30 characters
const std::u16string kChinese = u"机顶盒中间件的字体管理器测量文字宽度";  // 18 characters

struct Fixture {
  fs::path dir;
  Fixture() {
    char pattern[] = "/tmp/fontmanager-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    fs::copy_file(FONTMANAGER_IMAGE, dir / "xfont.dat");
    std::ofstream(dir / "config.ini") << "debug-level = -100\ntavrix-font-file = xfont.dat\n";
    if (chdir(dir.c_str()) != 0) std::abort();
    McFileSys_setRoot(dir.c_str());
    sdk_ini_initialize();
    sdk_rdfs_init();
    if (!graphics_font_init()) std::abort();
  }
  ~Fixture() {
    graphics_font_finalize();
    sdk_rdfs_exit();
    sdk_ini_exit();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

GraphicsFont fontOf(const char *utf8Family, int size) {
  GraphicsFont font{};
  GraphicsFont_init(&font);
  GraphicsFont_setFamilyUtf8(&font, utf8Family, static_cast<int>(std::string(utf8Family).size()));
  GraphicsFont_setPixelSize(&font, size);
  GraphicsFont_setWeight(&font, 3);
  return font;
}

void measure(benchmark::State &state, const char *family, const std::u16string &text) {
  fixture();
  GraphicsFont font = fontOf(family, 24);
  cairo_font_face_t *face = FontManager_createFontFace(&font);
  if (!face) std::abort();
  std::vector<uint16_t> units(text.begin(), text.end());
  for (auto _ : state)
    benchmark::DoNotOptimize(FontManager_measureText(&font, units.data(), static_cast<int>(units.size())));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(units.size()));
  FontManager_releaseFontFace(&font, face);
}

void BM_MeasureLatin(benchmark::State &state) { measure(state, "Arial", kLatin); }
void BM_MeasureChinese(benchmark::State &state) { measure(state, "黑体", kChinese); }

// The floor: FreeType alone, one face at 24 px, the same glyph loads and no lock.
void BM_FreeTypeFloorLatin(benchmark::State &state) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) || FT_New_Face(library, FONTMANAGER_DEJAVU_SANS, 0, &face)) std::abort();
  FT_Set_Pixel_Sizes(face, 0, 24);
  for (auto _ : state) {
    long width = 0;
    for (char16_t c : kLatin) {
      FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT);
      width += face->glyph->advance.x >> 6;
    }
    benchmark::DoNotOptimize(width);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kLatin.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

void BM_Metrics(benchmark::State &state) {
  fixture();
  GraphicsFont font = fontOf("Arial", 24);
  cairo_font_face_t *face = FontManager_createFontFace(&font);
  GraphicsFontMetrics metrics{};
  for (auto _ : state) {
    FontManager_getFontMetrics(&font, &metrics);
    benchmark::DoNotOptimize(metrics);
  }
  FontManager_releaseFontFace(&font, face);
}

void BM_CreateAndReleaseFace(benchmark::State &state) {
  fixture();
  GraphicsFont font = fontOf("Arial", 24);
  cairo_font_face_t *held = FontManager_createFontFace(&font);  // keeps cairo's face alive
  for (auto _ : state) {
    GraphicsFont copy = fontOf("Arial", 24);
    cairo_font_face_t *face = FontManager_createFontFace(&copy);
    benchmark::DoNotOptimize(face);
    FontManager_releaseFontFace(&copy, face);
  }
  FontManager_releaseFontFace(&font, held);
}

BENCHMARK(BM_MeasureLatin);
BENCHMARK(BM_FreeTypeFloorLatin);
BENCHMARK(BM_MeasureChinese);
BENCHMARK(BM_Metrics);
BENCHMARK(BM_CreateAndReleaseFace);

}  // namespace

BENCHMARK_MAIN();
