// The FreeType engine against values read independently with fontTools: metrics, text
// widths with spacing, bold and missing glyphs, and the full names of faces.
#include "font_test_env.h"

#include <cairo.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using fonttest::fileMember;
using fonttest::FontTest;
using fonttest::LogCapture;
namespace fs = std::filesystem;
using fonttest::fontXml;

// path is the file the reference script opens on its own, apart from the engine; label tells the
// two fonts apart where a test loops over both.
struct FontFile {
  const char *label;
  const char *path;
  const char *member;
};
const FontFile kSans{"DejaVu Sans", FONTMANAGER_DEJAVU_SANS, "DejaVuSans.ttf"};
const FontFile kZenHei{"WenQuanYi Zen Hei", FONTMANAGER_WQY, "yhFont.ttf"};

class FreeTypeTest : public FontTest {
 protected:
  // The image of the box's own fonts; "Sans" is DejaVu Sans, "ZenHei" WenQuanYi Zen Hei.
  void startBoxFonts(std::vector<fonttest::Member> extra = {}) {
    // extra is taken by value, so these pushes do not change the caller's list. The names given
    // here must match the file names in the font.xml below, which is how a family finds its file.
    extra.push_back(fileMember("yhFont.ttf", FONTMANAGER_WQY));
    extra.push_back(fileMember("DejaVuSans.ttf", FONTMANAGER_DEJAVU_SANS));
    startWith(extra, fontXml({{"Sans", "DejaVuSans.ttf"}, {"ZenHei", "yhFont.ttf"}}));
  }
  // Making the face also ties the record to its engine, and without that a record measures 0. The
  // record is returned by value, while the face stays in faces_ until TearDown.
  GraphicsFont resolved(const std::string &family, int size) {
    GraphicsFont font = fontOf(family, size);
    cairo_font_face_t *face = FontManager_createFontFace(&font);
    EXPECT_NE(face, nullptr) << family << LogCapture::all();
    faces_.push_back(face);
    return font;
  }
  void TearDown() override {
    // The records were handed to the tests and are gone by now, so the faces are released with a
    // null record, before the base class tears its part down.
    for (auto *face : faces_) FontManager_releaseFontFace(nullptr, face);
    FontTest::TearDown();
  }
  // In order of creation: back() is the face of the latest resolved() call.
  std::vector<cairo_font_face_t *> faces_;
};

// One row of the reference script: size avg ascent descent height maxAdvance sxHeight xHeight xAdvance.
void expectMetrics(const GraphicsFontMetrics &m, const std::vector<std::string> &ref) {
  // Column 0, the size, is not checked here; the caller reads it to choose the font size. A
  // negative avg or sx selects the glyph-based comparison further down.
  auto at = [&](int i) { return std::atoi(ref[static_cast<size_t>(i)].c_str()); };
  const int avg = at(1), sx = at(6), xGlyph = at(7), xAdvance = at(8);
  EXPECT_NEAR(m.ascent, at(2), 1);
  EXPECT_NEAR(m.descent, at(3), 1);
  EXPECT_NEAR(m.height, at(4), 1);
  EXPECT_NEAR(m.maxAdvance, at(5), 1);
  // Exact, because all four values come from the same record and are already whole pixels: ascent
  // 23, descent 6 and lineGap 0 must give 30.
  EXPECT_EQ(m.lineSpacing, m.lineGap + m.ascent + m.descent + 1);
  EXPECT_NEAR(m.lineGap, m.height - m.ascent - m.descent, 1);  // each value rounded on its own
  // The OS/2 values scaled exactly; without them, the 'x' glyph (hinted, so within a pixel).
  if (avg >= 0)
    EXPECT_EQ(m.avgCharWidth, avg);
  else
    EXPECT_NEAR(m.avgCharWidth, xAdvance, 1);
  if (sx >= 0)
    EXPECT_EQ(m.xHeight, sx);
  else
    EXPECT_NEAR(m.xHeight, xGlyph, 1);
}

TEST_F(FreeTypeTest, MetricsFollowTheFontTablesAtEachSize) {
  // A copy of DejaVu Sans with an OS/2 x-height and no average width, for the other road.
  const std::string patched = (dir_ / "patched.ttf").string();
  reference(std::string(FONTMANAGER_DEJAVU_SANS) + " 0 patch " + quote(patched) + " 1120 0");
  ASSERT_TRUE(fs::exists(patched));
  startBoxFonts();
  struct Case {
    const char *family;
    std::string path;
    int number;
  };
  const Case cases[] = {{"Sans", FONTMANAGER_DEJAVU_SANS, 0}, {"ZenHei", FONTMANAGER_WQY, 0}, {"Patched", patched, 0}};
  // The patched face is installed from a memory buffer.
  std::ifstream in(patched, std::ios::binary);
  const std::string patchedBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // param only points at the bytes of patchedBytes, so that string must stay alive and unchanged
  // for as long as faces are made from param.
  FontSourceParam param{FONT_SOURCE_MEMORY, patchedBytes.data(), static_cast<int32_t>(patchedBytes.size()), nullptr,
                        nullptr};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.family);
    const auto rows = reference(quote(c.path) + " " + std::to_string(c.number) + " metrics 12 24 36");
    ASSERT_EQ(rows.size(), 3u);
    for (const auto &row : rows) {
      // The size comes from the row itself, so the check does not rely on the order in which the
      // script prints the sizes.
      const int size = std::atoi(row[0].c_str());
      SCOPED_TRACE(size);
      GraphicsFont font = fontOf(c.family, size);
      // font.xml names only Sans and ZenHei; "Patched" is unknown there and gets its face from the
      // memory buffer.
      cairo_font_face_t *face = std::string(c.family) == "Patched" ? FontManager_createFontFaceWithParam(&font, &param)
                                                                   : FontManager_createFontFace(&font);
      ASSERT_NE(face, nullptr);
      GraphicsFontMetrics m{};
      FontManager_getFontMetrics(&font, &m);
      expectMetrics(m, row);
      FontManager_releaseFontFace(&font, face);
    }
  }
}

TEST_F(FreeTypeTest, MetricsDoNotDependOnTheSizeCairoLastDrewAt) {
  startBoxFonts();
  GraphicsFont small = resolved("Sans", 12);
  GraphicsFontMetrics before{};
  FontManager_getFontMetrics(&small, &before);
  // Draw at 60 px with the same face, then ask at 12 px again.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 80);
  cairo_t *cr = cairo_create(surface);
  // back() is the face made for small, so cairo and the metrics calls work on the same face.
  cairo_set_font_face(cr, faces_.back());
  cairo_set_font_size(cr, 60);
  cairo_move_to(cr, 0, 60);
  cairo_show_text(cr, "Ag");
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  GraphicsFontMetrics after{};
  FontManager_getFontMetrics(&small, &after);
  EXPECT_EQ(after.height, before.height);
  EXPECT_EQ(after.ascent, before.ascent);
  // The copy keeps the link to the resolved face, so changing pixelSize is enough and no second
  // face is made.
  GraphicsFont large = small;
  large.pixelSize = 48;
  GraphicsFontMetrics big{};
  FontManager_getFontMetrics(&large, &big);
  // 48 px is four times 12 px; asking for more than three times leaves room for rounding. A height
  // of 14 at 12 px should become about 56, well over 42.
  EXPECT_GT(big.height, 3 * before.height);
  const uint16_t text[] = {'A', 'g'};
  EXPECT_GT(FontManager_measureText(&large, text, 2), 3 * FontManager_measureText(&small, text, 2));
}

TEST_F(FreeTypeTest, WidthsAreTheSumOfTheFontsAdvances) {
  startBoxFonts();
  const std::u16string text = u"Hello, 世界 (iii) WW";
  std::string codes;
  for (char16_t c : text) codes += " " + std::to_string(static_cast<int>(c));
  for (const FontFile &file : {kSans, kZenHei}) {
    const std::string family = std::string(file.label) == kSans.label ? "Sans" : "ZenHei";
    for (int size : {12, 24, 36}) {
      SCOPED_TRACE(family + " " + std::to_string(size));
      // Code 32 is asked for first, so rows[0] is the space and character i is in rows[i + 1]. The
      // 18 characters of the text give 19 rows.
      const auto rows = reference(quote(file.path) + " 0 advances " + std::to_string(size) + " 32" + codes);
      ASSERT_EQ(rows.size(), text.size() + 1);
      const int space = std::atoi(rows[0][0].c_str());
      int expected = 0;
      // A character the font lacks counts with the advance of the space.
      for (size_t i = 0; i < text.size(); ++i)
        expected += rows[i + 1][0] == "missing" ? space : std::atoi(rows[i + 1][0].c_str());
      GraphicsFont font = resolved(family, size);
      auto u = units(text);
      EXPECT_EQ(FontManager_measureText(&font, u.data(), static_cast<int>(u.size())), expected);
    }
  }
}

TEST_F(FreeTypeTest, SpacingBoldAndMissingGlyphs) {
  startBoxFonts();
  GraphicsFont font = resolved("Sans", 24);
  const auto rows = reference(std::string(quote(FONTMANAGER_DEJAVU_SANS)) + " 0 advances 24 97 32 98 19990");
  ASSERT_EQ(rows.size(), 4u);
  const int a = std::atoi(rows[0][0].c_str()), sp = std::atoi(rows[1][0].c_str()), b = std::atoi(rows[2][0].c_str());
  ASSERT_EQ(rows[3][0], "missing") << "DejaVu Sans has no U+4E16";
  struct Case {
    std::u16string text;
    int letter, word, weight, width;
  };
  // Letter spacing is added for every character, the last included; word spacing only for spaces;
  // a weight of 4 or 6 adds one pixel per character, 3 none. So "a b" with letter 1 and word 5
  // grows by 3 + 5, and with letter 2 and weight 4 by 3 * (2 + 1) = 9.
  const Case cases[] = {
      {u"a b", 0, 0, 3, a + sp + b},
      {u"a b", 1, 5, 3, a + sp + b + 3 + 5},
      {u"a b", 0, 0, 6, a + sp + b + 3},
      {u"a b", 2, 0, 4, a + sp + b + 3 * 3},
      {u"  ", 0, 5, 3, 2 * sp + 10},
      {u"a世b", 1, 0, 3, a + sp + b + 3},
      {u"a", -1, 0, 3, a - 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.letter << "/" << c.word << "/" << c.weight);
    font.letterSpacing = c.letter;
    font.wordSpacing = c.word;
    font.weight = c.weight;
    auto u = units(c.text);
    EXPECT_EQ(FontManager_measureText(&font, u.data(), static_cast<int>(u.size())), c.width);
  }
  const uint16_t one[] = {'a'};
  // The record still has the letter spacing -1 of the last case, which must not leak into the
  // result for a zero or negative count or a null text.
  EXPECT_EQ(FontManager_measureText(&font, one, 0), 0);
  EXPECT_EQ(FontManager_measureText(&font, one, -3), 0);
  EXPECT_EQ(FontManager_measureText(&font, nullptr, 3), 0);
  GraphicsFont unresolved = fontOf("Sans", 24);
  EXPECT_EQ(FontManager_measureText(&unresolved, one, 1), 0) << "no owning engine before a face is made";
  // The hash of the record.
  font.italic = 1;
  // The italic flag set above gives the 37. With familyId 2 the sum is 24 + 2738 + 37 + 861101 =
  // 863900.
  EXPECT_EQ(FontManager_getFontHash(&font), 24 + font.familyId * 1369 + 37 + 861101);
  EXPECT_EQ(FontManager_getGlyphSize(&font, 'a', nullptr, nullptr), 0) << "not an operation of this engine";
}

TEST_F(FreeTypeTest, SizesOutsideOneTo255AreClampedWhenMeasuring) {
  startBoxFonts();
  GraphicsFont font = resolved("Sans", 24);
  const uint16_t text[] = {'W'};
  struct Case {
    int size, as;
  };
  // The last case is the upper bound itself, which must pass through unchanged.
  for (const Case c : {Case{0, 1}, Case{-4, 1}, Case{300, 255}, Case{255, 255}}) {
    font.pixelSize = c.size;
    // Measured before the metrics call, since an engine may rewrite pixelSize there, as the
    // zorozoza engine does when it turns 300 into 255.
    const int width = FontManager_measureText(&font, text, 1);
    GraphicsFontMetrics m{};
    FontManager_getFontMetrics(&font, &m);
    font.pixelSize = c.as;
    EXPECT_EQ(width, FontManager_measureText(&font, text, 1)) << c.size;
    GraphicsFontMetrics expected{};
    FontManager_getFontMetrics(&font, &expected);
    EXPECT_EQ(m.height, expected.height) << c.size;
  }
}

TEST_F(FreeTypeTest, FullNamesComeFromMicrosoftUnicodeRecordsOfTheListedLanguages) {
  startBoxFonts();
  GraphicsFont sans = resolved("Sans", 20);
  GraphicsFont zen = resolved("ZenHei", 20);
  auto collect = [](GraphicsFont *font) {
    std::vector<std::u16string> names;
    const int count = FontManager_getNameCount(font);
    // Runs one index past both ends on purpose: with a count of 2 it asks for -1, 0, 1 and 2, and
    // the outer two must give no name.
    for (int i = -1; i <= count; ++i) {
      uint16_t buffer[64];
      int encoding = -1;
      // The buffer size goes in as bytes (128), but the result counts 16-bit units.
      const int n = FontManager_getName(font, i, buffer, sizeof buffer, &encoding);
      if (n > 0) {
        EXPECT_EQ(encoding, 2);
        names.emplace_back(buffer, buffer + n);
      } else {
        // encoding starts at -1 and the buffer is uninitialised, so this passes only if a call
        // without a name really writes both the 0 and the terminator.
        EXPECT_EQ(encoding, 0);
        EXPECT_EQ(reinterpret_cast<char *>(buffer)[0], 0);
      }
    }
    return names;
  };
  // DejaVu Sans: a Macintosh and a Windows (1033) full name; only the second counts.
  EXPECT_EQ(collect(&sans), std::vector<std::u16string>{u"DejaVu Sans"});
  // WenQuanYi Zen Hei: full names in 1028, 1033, 2052, 3076, 4100, 5124; 1033 and 2052 count.
  EXPECT_EQ(collect(&zen), (std::vector<std::u16string>{u"WenQuanYi Zen Hei", u"文泉驿正黑"}));
  // A buffer too small keeps what fits; odd sizes round down.
  for (int i = 0; i < FontManager_getNameCount(&sans); ++i) {
    uint16_t small[4] = {};
    int encoding = 0;
    // 7 bytes hold three whole units and a half, so three are kept: "Dej".
    if (FontManager_getName(&sans, i, small, 7, &encoding) > 0) {
      EXPECT_EQ(std::u16string(small, small + 3), u"Dej");
    }
  }
}

}  // namespace
