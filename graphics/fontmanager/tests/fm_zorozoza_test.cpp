// The zorozoza engine through the font manager: STCF faces from the font image selected by
// font.xml, the configuration keys, metrics, measuring, glyph bitmaps and the cairo user
// font, against fonts written by tools/stcf/stcf_gen.py and the reference renderer beside it.
#include "fm_zorozoza.h"
#include "font_test_env.h"

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

using fonttest::bytesMember;
using fonttest::FontTest;
using fonttest::fontXml;
using fonttest::LogCapture;
namespace fs = std::filesystem;

constexpr uint16_t kIdeograph = 0x4E00;
constexpr uint16_t kSymbol = 0x2460;

class ZorozozaAdapterTest : public FontTest {
 protected:
  // Writes a generated font into the test folder and returns its bytes.
  std::string makeFont(const std::string &name, const std::string &options = {}) {
    const fs::path path = dir_ / name;
    int status = -1;
    run(std::string(FONTMANAGER_PYTHON) + " " + FONTMANAGER_STCF_GEN + " " + quote(path.string()) + " " + options,
        &status);
    EXPECT_EQ(status, 0);
    return readFile(path);
  }

  // An image with the generated font as cjk.stc serving "Song", and the box's default
  // FreeType font; the zorozoza default face is cjk.stc.
  void startWithFont(const std::string &options = {}, const std::string &config = {}) {
    const std::string font = makeFont("cjk-src.stc", options);
    startWith({fonttest::fileMember("yhFont.ttf", FONTMANAGER_DEJAVU_SANS), bytesMember("cjk.stc", font)},
              fontXml({{"Song", "cjk.stc"}}), "file-sino-font-name = cjk.stc\n" + config);
  }

  // A font record with its cairo face made (and released again: the engine face stays).
  GraphicsFont faceFor(const std::string &family, int size) {
    GraphicsFont font = fontOf(family, size);
    cairo_font_face_t *face = FontManager_createFontFace(&font);
    EXPECT_NE(face, nullptr);
    FontManager_releaseFontFace(&font, face);
    return font;
  }

  int measure(GraphicsFont *font, const std::u16string &text) {
    const std::vector<uint16_t> u = units(text);
    return FontManager_measureText(font, u.data(), static_cast<int>(u.size()));
  }

  // Coverage and advance of one glyph by the reference renderer.
  std::pair<int, std::vector<uint8_t>> reference(int size, uint16_t ch, int half = 1) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", ch);
    const std::string line = run(std::string(FONTMANAGER_PYTHON) + " " + FONTMANAGER_STCF_RASTER + " " +
                                 quote((dir_ / "cjk-src.stc").string()) + " " + std::to_string(size) + " " +
                                 std::to_string(size) + " 256 " + std::to_string(half) + " 0 0 " + hex);
    std::istringstream words(line);
    std::string code, cov;
    int result = -1, advance = 0;
    words >> code >> result >> advance >> cov;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < cov.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(std::stoi(cov.substr(i, 2), nullptr, 16)));
    return {advance, bytes};
  }
};

TEST_F(ZorozozaAdapterTest, ConfigurationKeys) {
  struct Case {
    const char *config;
    int antiLevel, halfFont, roomDot, translateY;
  } cases[] = {
      {"", 256, 1, 0, 0},
      {"sino-anti-level = 16\nsino-default-haffhid = 3\nsino-room-dot = 1\nsino-translate-y = 9\n", 16, 3, 2, 9},
      {"sino-anti-level = 64\nsino-default-haffhid = 7\nsino-room-dot = 0\nsino-translate-y = 10\n", 256, 1, 0, 0},
      {"sino-anti-level = 8\nsino-default-haffhid = 0\nsino-room-dot = -3\nsino-translate-y = -1\n", 256, 1, 2, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    loadConfig(c.config);
    const FontEngineOps *ops = fm_zorozoza_operations();
    ASSERT_NE(ops->init(), nullptr);
    ZorozozaManager *m = fm_zorozoza_manager();
    EXPECT_EQ(m->antiLevel, c.antiLevel);
    EXPECT_EQ(m->defaultHalfFont, c.halfFont);
    EXPECT_EQ(m->roomDot, c.roomDot);
    EXPECT_EQ(m->translateY, c.translateY);
    EXPECT_EQ(ops->init(), m) << "one manager per process";
    ops->finalize();
    EXPECT_EQ(fm_zorozoza_manager(), nullptr);
  }
}

TEST_F(ZorozozaAdapterTest, FacesFromFontXmlAndTheDefaultFace) {
  startWithFont();
  FontManager *me = FontManager_get();
  // The STCF face is the default face of slot 0, which is the default engine.
  void *current = nullptr;
  int index = -1;
  FontEngineList_current(me->engines, &index, &current);
  EXPECT_EQ(index, FONT_ENGINE_ZOROZOZA);
  GraphicsFont song = faceFor("Song", 24);
  EXPECT_EQ(song.fontType, GRAPHICS_FONT_TYPE_ZOROZOZA);
  EXPECT_EQ(FontManager_getNameCount(&song), 0);
  EXPECT_EQ(FontManager_getFontHash(&song), 24 + song.familyId * 1369 + 861101);
  // A path that is not in the font area gives no face; a broken STCF file gives a face that
  // draws nothing and measures the full box per character.
  const FontEngineOps *ops = fm_zorozoza_operations();
  EXPECT_EQ(ops->createFaceFromFile("missing.stc"), nullptr);
  FontSourceParam param{FONT_SOURCE_MEMORY, "STCF", 4, nullptr, nullptr};
  void *memoryFace = ops->createFaceFromParam(&param);
  ASSERT_NE(memoryFace, nullptr);
  GraphicsFont empty = fontOf("Song", 20);
  empty.face = memoryFace;
  EXPECT_EQ(ops->measureText(&empty, units(u"ab\u4e00").data(), 3), 60);
  ops->destroyFace(memoryFace);
  param.src_type = FONT_SOURCE_PATH;
  EXPECT_EQ(ops->createFaceFromParam(&param), nullptr);
}

// The built-in default "sthtgbk_uni.stc" is taken when the font image has it; an image without
// it gives the zorozoza engine no face, and the start-up reports no failure for it.
TEST_F(ZorozozaAdapterTest, TheBuiltInDefaultFaceIsOptional) {
  startWith({fonttest::fileMember("yhFont.ttf", FONTMANAGER_DEJAVU_SANS)}, fontXml({{"Sans", "yhFont.ttf"}}));
  void *current = nullptr;
  int index = -1;
  FontEngineList_current(FontManager_get()->engines, &index, &current);
  EXPECT_NE(index, FONT_ENGINE_ZOROZOZA);
  EXPECT_NE(current, nullptr);
  EXPECT_FALSE(logged("assert failed!")) << LogCapture::all();
}

TEST_F(ZorozozaAdapterTest, TheBuiltInDefaultFaceComesFromTheFontImage) {
  startWith({fonttest::fileMember("yhFont.ttf", FONTMANAGER_DEJAVU_SANS), bytesMember("sthtgbk_uni.stc", makeFont("default.stc"))},
            fontXml({{"Sans", "yhFont.ttf"}}));
  void *current = nullptr;
  int index = -1;
  FontEngineList_current(FontManager_get()->engines, &index, &current);
  EXPECT_EQ(index, FONT_ENGINE_ZOROZOZA);
  EXPECT_NE(current, nullptr);
}

TEST_F(ZorozozaAdapterTest, BrokenStcfFileIsInstalledAndDrawsNothing) {
  startWith({fonttest::fileMember("yhFont.ttf", FONTMANAGER_DEJAVU_SANS),
             bytesMember("cjk.stc", std::string("STCF") + std::string(60, '\0'))},
            fontXml({{"Broken", "cjk.stc"}}));
  EXPECT_TRUE(logged("[FONT][ZOROZOZA] header error!"));
  GraphicsFont font = faceFor("Broken", 16);
  EXPECT_EQ(font.fontType, GRAPHICS_FONT_TYPE_ZOROZOZA);
  EXPECT_EQ(measure(&font, u"xyz"), 48);
}

TEST_F(ZorozozaAdapterTest, Metrics) {
  startWithFont();
  GraphicsFont font = faceFor("Song", 24);
  GraphicsFontMetrics m{};
  FontManager_getFontMetrics(&font, &m);
  EXPECT_EQ(m.ascent, 24);
  EXPECT_EQ(m.descent, 0);
  EXPECT_EQ(m.height, 24);
  EXPECT_EQ(m.maxAdvance, 24);
  EXPECT_EQ(m.avgCharWidth, 24);
  EXPECT_EQ(m.lineGap, 1);
  EXPECT_EQ(m.lineSpacing, 26);
  EXPECT_EQ(m.xHeight, 8);
  // A size above 255 reaching the engine is set to 255 in the record.
  font.pixelSize = 300;
  FontManager_getFontMetrics(&font, &m);
  EXPECT_EQ(font.pixelSize, 255);
  EXPECT_EQ(m.height, 255);
  EXPECT_TRUE(logged("[Font] pixelSize 300 to big, modified to 255"));
  // sizeIsIndex: the size table.
  const int table[8][4] = {{10, 2, 11, 11}, {10, 2, 11, 11}, {14, 3, 15, 15}, {20, 4, 21, 21},
                           {23, 4, 24, 24}, {28, 5, 29, 29}, {33, 6, 34, 34}, {33, 6, 34, 34}};
  for (int i = 1; i <= 8; ++i) {
    font.pixelSize = i;
    font.sizeIsIndex = 1;
    FontManager_getFontMetrics(&font, &m);
    EXPECT_EQ(m.ascent, table[i - 1][0]) << i;
    EXPECT_EQ(m.descent, table[i - 1][1]) << i;
    EXPECT_EQ(m.maxAdvance, table[i - 1][2]) << i;
    EXPECT_EQ(m.avgCharWidth, table[i - 1][2]) << i;
    EXPECT_EQ(m.height, table[i - 1][3]) << i;
    EXPECT_EQ(m.lineSpacing, table[i - 1][0] + table[i - 1][1] + 1) << i;
    EXPECT_EQ(m.xHeight, table[i - 1][3] / 3) << i;
  }
  // The size table as a reader hands it over; a descent below 1 becomes 1.
  fm_zorozoza_operations()->loadSizeTable(nullptr, [](void *, const char *key, int index, int *maxAdvance,
                                                      int *height, int *ascent, int *descent, int *, int *) {
    EXPECT_STREQ(key, "truetype-font-size");
    *maxAdvance = 40 + index;
    *height = 41 + index;
    *ascent = 30;
    *descent = 0;
    return 0;
  });
  font.pixelSize = 3;
  FontManager_getFontMetrics(&font, &m);
  EXPECT_EQ(m.maxAdvance, 42);
  EXPECT_EQ(m.height, 43);
  EXPECT_EQ(m.descent, 1);
}

TEST_F(ZorozozaAdapterTest, MeasuringHalfWidthsSpacingAndMissingGlyphs) {
  startWithFont("--half 4");
  // Widths of the generated sub-fonts: the space 64, code i: 40 + (3i + 16(s - 1)) mod 88.
  auto advance = [](int sub, char ch, int box) {
    const int i = ch - 0x20;
    return std::min((i == 0 ? 64 : 40 + (i * 3 + 16 * (sub - 1)) % 88) * box >> 7, box);
  };
  GraphicsFont song = faceFor("Song", 24);
  EXPECT_EQ(measure(&song, u"AB"), advance(1, 'A', 24) + advance(1, 'B', 24));
  EXPECT_EQ(measure(&song, u"A\u4e00"), advance(1, 'A', 24) + 24);
  song.letterSpacing = 2;
  song.weight = 6;
  EXPECT_EQ(measure(&song, u"AB"), advance(1, 'A', 24) + advance(1, 'B', 24) + 6);
  // A character without a glyph measures as a space (its letter spacing and bold pixel
  // included), plus its own.
  EXPECT_EQ(measure(&song, u"A\u4fff"), advance(1, 'A', 24) + 3 + (12 + 3) + 3);
  // Families pick the sub-font: Courier 2, monospace 4 (read as 2, a width of 64 one less).
  GraphicsFont courier = faceFor("Courier", 24), mono = faceFor("monospace", 24);
  EXPECT_EQ(courier.familyId, 4);
  EXPECT_EQ(mono.familyId, 19);
  EXPECT_EQ(measure(&courier, u"A"), advance(2, 'A', 24));
  EXPECT_EQ(measure(&mono, u"A"), advance(2, 'A', 24));
  EXPECT_EQ(measure(&courier, u" "), 12);
  EXPECT_EQ(measure(&mono, u" "), 11);
}

TEST_F(ZorozozaAdapterTest, MissingSpaceMeasuresFour) {
  // Without a Unicode table nothing but the fixed quotes has a glyph, the space neither.
  startWithFont("--no-unicode");
  GraphicsFont font = faceFor("Song", 20);
  EXPECT_EQ(measure(&font, u"ab"), 8);
  font.letterSpacing = 1;
  font.weight = 6;
  EXPECT_EQ(measure(&font, u"ab"), 2 * ((4 + 2) + 2));
  EXPECT_EQ(measure(&font, u"\u201c"), 20 + 2);
}

TEST_F(ZorozozaAdapterTest, GlyphBitmaps) {
  startWithFont();
  GraphicsFont font = faceFor("Song", 20);
  std::vector<uint8_t> bits(50, 0xEE);
  int w = 0, h = 0;
  // Characters up to 127 are taken as they are.
  ASSERT_EQ(FontManager_getGlyphBitmap(&font, 'A', bits.data(), 50, &w, &h), 0);
  EXPECT_EQ(w, reference(20, 'A').first);
  // One continuous bit string over the rows, set from coverage 128 up; a character above
  // 127 is a two-byte gbk code.
  const int gbkOfIdeograph0 = 0xD2BB;  // U+4E00 in gbk
  const auto [advance0, coverage0] = reference(20, kIdeograph);
  ASSERT_EQ(FontManager_getGlyphBitmap(&font, gbkOfIdeograph0, bits.data(), 50, &w, &h), 0);
  EXPECT_EQ(w, advance0);
  EXPECT_EQ(h, 20);
  for (int i = 0; i < 400; ++i)
    ASSERT_EQ((bits[i >> 3] >> (7 - (i & 7))) & 1, coverage0[i] >= 128 ? 1 : 0) << i;
  // A buffer shorter than ceil(20 x 20 / 8) = 50 bytes is refused and left alone.
  std::vector<uint8_t> shortBuffer(49, 0xEE);
  EXPECT_EQ(FontManager_getGlyphBitmap(&font, gbkOfIdeograph0, shortBuffer.data(), 49, &w, &h), -1);
  EXPECT_EQ(shortBuffer, std::vector<uint8_t>(49, 0xEE));
}

// Text drawn through the cairo user font equals the reference renderer's picture of it, for
// each vertical placement choice.
TEST_F(ZorozozaAdapterTest, CairoUserFontMatchesGoldenPictures) {
  for (int translate = 0; translate <= 9; ++translate) {
    SCOPED_TRACE(translate);
    startWithFont({}, "sino-translate-y = " + std::to_string(translate) + "\n");
    GraphicsFont font = fontOf("Song", 24);
    cairo_font_face_t *face = FontManager_createFontFace(&font);
    ASSERT_NE(face, nullptr);
    const int width = 200, height = 40, x = 4, y = 30;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cr = cairo_create(surface);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, 24);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, "\xe4\xb8\x80\xe4\xb8\x81 \xe2\x91\xa1\xe4\xb8\x83");  // U+4E00 U+4E01 ' ' U+2461 U+4E03
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const fs::path golden = dir_ / ("golden" + std::to_string(translate) + ".png");
    int status = -1;
    run(std::string(FONTMANAGER_PYTHON) + " " + FONTMANAGER_STCF_RASTER + " --text " +
            quote((dir_ / "cjk-src.stc").string()) + " " + quote(golden.string()) + " 200 40 4 30 24 " +
            std::to_string(translate) + " 256 1 0 4e00 4e01 20 2461 4e03",
        &status);
    ASSERT_EQ(status, 0);
    cairo_surface_t *expected = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS);
    int differing = 0, inked = 0;
    for (int row = 0; row < height; ++row) {
      const auto *got = reinterpret_cast<const uint32_t *>(cairo_image_surface_get_data(surface) +
                                                           row * cairo_image_surface_get_stride(surface));
      const auto *want = reinterpret_cast<const uint32_t *>(cairo_image_surface_get_data(expected) +
                                                            row * cairo_image_surface_get_stride(expected));
      for (int col = 0; col < width; ++col) {
        if (got[col] != want[col]) ++differing;
        if (want[col]) ++inked;
      }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(inked, 300);
    cairo_surface_destroy(expected);
    cairo_surface_destroy(surface);
    FontManager_releaseFontFace(&font, face);
    graphics_font_finalize();
    sdk_rdfs_exit();
  }
}

// drawText blends coverage straight into the context's image target: the glyph box from the
// pen position down, values below 13 raised by 2 and scaled by 255 / antiLevel, the first
// clip rectangle kept, and the missing-glyph advance for a glyph that fails.
TEST_F(ZorozozaAdapterTest, DrawTextBlendsIntoTheImageTarget) {
  startWithFont();
  GraphicsFont font = faceFor("Song", 20);
  const auto [advance0, coverage0] = reference(20, kIdeograph);
  const auto [advance2, coverage2] = reference(20, kIdeograph + 2);
  ASSERT_EQ(advance0, 20);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 80, 30);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_rectangle(cr, 0, 0, 40, 30);
  cairo_clip(cr);
  const std::vector<uint16_t> text = units(u"俿一丂");
  FontManager_drawText(cr, &font, text.data(), 3, 5, 4, 7);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  auto alphaAt = [&](int x, int y) {
    return cairo_image_surface_get_data(surface)[y * cairo_image_surface_get_stride(surface) + 4 * x + 3];
  };
  auto expected = [](int c) {
    if (c == 0) return 0;
    if (c < 13) c += 2;
    return static_cast<int>(std::lround(255.0 * std::min(1.0, c / 256.0)));
  };
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) {
      int want = 0;
      const int gx0 = x - 12, gx2 = x - 32, gy = y - 4;  // pen 5 + 7 (missing), then + 20
      if (gy >= 0 && gy < 20 && gx0 >= 0 && gx0 < 20) want = expected(coverage0[gy * 20 + gx0]);
      if (gy >= 0 && gy < 20 && gx2 >= 0 && gx2 < 20 && x < 40) want = expected(coverage2[gy * 20 + gx2]);
      ASSERT_EQ(alphaAt(x, y), want) << x << "," << y;
    }
  cairo_surface_destroy(surface);
}

// The cairo face keeps its own copy of the record: the caller's may go first (checked
// under AddressSanitizer in the sanitized build).
TEST_F(ZorozozaAdapterTest, FaceOutlivesItsRecord) {
  startWithFont();
  auto *font = new GraphicsFont(fontOf("Song", 20));
  cairo_font_face_t *face = FontManager_createFontFace(font);
  ASSERT_NE(face, nullptr);
  cairo_font_face_reference(face);
  FontManager_releaseFontFace(font, face);
  std::memset(font, 0x5A, sizeof *font);
  delete font;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 30);
  cairo_t *cr = cairo_create(surface);
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, 20);
  cairo_move_to(cr, 2, 22);
  cairo_show_text(cr, "\xe4\xb8\x80");
  cairo_text_extents_t extents;
  cairo_text_extents(cr, "\xe4\xb8\x80", &extents);
  EXPECT_DOUBLE_EQ(extents.x_advance, 20);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  bool inked = false;
  for (int i = 0; i < 100 * 30; ++i)
    inked |= reinterpret_cast<const uint32_t *>(cairo_image_surface_get_data(surface))[i] != 0;
  EXPECT_TRUE(inked);
  cairo_surface_destroy(surface);
  cairo_font_face_destroy(face);
}

TEST_F(ZorozozaAdapterTest, MeasuringFromSeveralThreads) {
  startWithFont();
  GraphicsFont base = faceFor("Song", 24);
  const int expected = measure(&base, u"A\u4e00\u4fffB");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      GraphicsFont font = base;
      font.pixelSize = 24 + (t & 1) * 8;  // two sizes: the shared buffer grows under the others
      const int want = t & 1 ? -1 : expected;
      for (int i = 0; i < 200; ++i) {
        const std::vector<uint16_t> u = units(u"A\u4e00\u4fffB");
        const int got = FontManager_measureText(&font, u.data(), 4);
        if (want >= 0 && got != want) ++wrong;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
