// The font objects over the font manager with the box's fonts: style flags, the size table,
// measuring and freeing.
#include "pcsl_gfx_env.h"

#include "mc_mem.h"

namespace {

using namespace pcsltest;

using PcslFontTest = PcslGfxTest;

TEST_F(PcslFontTest, ExactlyOneStyleFlagTakesEffect) {
  struct Case {
    int flags, italic, weight;
  };
  // Flags 1, 2 and 4 work when given alone; a sum such as 3 = 1 + 2 falls back to plain. Flag 4,
  // the underline, is carried in the italic field as the value 4.
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 6}, {3, 0, 0}, {4, 4, 0}, {5, 0, 0}, {6, 0, 0}, {8, 0, 0}};
  for (const Case &c : cases) {
    PcslFontImpl *font = pcsl_font_create(0, c.flags, 16);
    ASSERT_NE(font, nullptr) << c.flags;
    EXPECT_NE(font->face, nullptr);
    EXPECT_EQ(GraphicsFont_getItalic(font->font), c.italic) << c.flags;
    EXPECT_EQ(GraphicsFont_getWeight(font->font), c.weight) << c.flags;
    pcsl_font_destroy(font);
  }
}

TEST_F(PcslFontTest, JavaSizeCodesAndPixelSizes) {
  PcslFontImpl *byDefault = pcsl_font_initialize(12, 12, 16, 22, 18);
  ASSERT_NE(byDefault, nullptr);
  EXPECT_EQ(pcsl_font_getDefault(), byDefault);
  EXPECT_EQ(GraphicsFont_getPixelSize(byDefault->font), 18);
  // Codes 8, 0 and 16 select 12, 16 and 22 from the table set above; unknown codes such as 32 and
  // -1 get the 16 of code 0. The last argument, 18, is the default font's size.
  for (auto [code, pixels] : {std::pair{8, 12}, {0, 16}, {16, 22}, {32, 16}, {-1, 16}}) {
    PcslFontImpl *font = pcsl_font_createForSize(0, 0, code);
    ASSERT_NE(font, nullptr) << code;
    EXPECT_EQ(GraphicsFont_getPixelSize(font->font), pixels) << code;
    pcsl_font_destroy(font);
  }
  // Sizes are held within 0 to 255. A zero size may yield no font, which is accepted, and destroy
  // takes null.
  for (auto [asked, kept] : {std::pair{0, 0}, {-3, 0}, {300, 255}}) {
    PcslFontImpl *font = pcsl_font_create(0, 0, asked);
    if (font) {
      EXPECT_EQ(GraphicsFont_getPixelSize(font->font), kept) << asked;
    }
    pcsl_font_destroy(font);
  }
  pcsl_font_finalize();
  EXPECT_EQ(pcsl_font_getDefault(), nullptr);
}

TEST_F(PcslFontTest, MetricsAndMeasuring) {
  PcslFontImpl *font = pcsl_font_create(0, 0, 20);
  ASSERT_NE(font, nullptr) << sdktest::Capture::all();
  GraphicsFontMetrics m{};
  EXPECT_EQ(pcsl_font_getMetrics(font, &m), 0);
  EXPECT_GT(m.ascent, 0);
  EXPECT_GT(m.height, m.ascent);
  const uint16_t text[] = {'W', 'i', 'd', 'e'};
  EXPECT_EQ(pcsl_font_measureChars(font, text, 0), 0);
  // Widths depend on the font, so the test compares them with each other and not with fixed
  // numbers.
  const int one = pcsl_font_measureChars(font, text, 1);
  EXPECT_GT(one, 0);
  EXPECT_GT(pcsl_font_measureChars(font, text, 4), one);
  pcsl_font_destroy(font);
}

TEST_F(PcslFontTest, DestroyingAnObjectWithoutFaceFreesBothRecords) {
  // The zeroed record has a null face, so destroy must pass over the face and still release the
  // inner and the outer record.
  auto *object = static_cast<PcslFontImpl *>(McMem_calloc(1, sizeof(PcslFontImpl), __FILE__, __LINE__));
  object->font = static_cast<GraphicsFont *>(McMem_calloc(1, sizeof(GraphicsFont), __FILE__, __LINE__));
  pcsl_font_destroy(object);  // leak checking under AddressSanitizer tells
  pcsl_font_destroy(nullptr);
}

}  // namespace
