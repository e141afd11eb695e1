// The drawing context on a real graphics surface: the pen swap, transparent fills, outlined
// rectangles and lines read as pixels, the clip, GB2312 text measured and drawn (its ink inside
// its measured box, its top at y), the text limits, and pictures decoded and scaled.
#include "stock_test_env.h"

#include "datastream.h"

namespace {

using stocktest::DrawTest;
using stocktest::kSong;

TEST_F(DrawTest, PenSwapFillsRectanglesAndLines) {
  // The pen starts as cairo's opaque black; make it opaque white first.
  uint32_t white = 0xFFFFFFFF;
  ASSERT_EQ(xdc_swapColor(dc_, &white), 0);
  EXPECT_EQ(white, 0xFF000000u);
  uint32_t colour = 0xFF102030;
  ASSERT_EQ(xdc_swapColor(dc_, &colour), 0);
  EXPECT_EQ(colour, 0xFFFFFFFFu);
  uint32_t again = 0xFFFFFFFF;
  ASSERT_EQ(xdc_swapColor(dc_, &again), 0);
  EXPECT_EQ(again, 0xFF102030u);
  uint32_t half = 0x80FF0000;  // components come back rounded from cairo's doubles
  xdc_swapColor(dc_, &half);
  uint32_t back = 0;
  xdc_swapColor(dc_, &back);
  EXPECT_EQ(back, 0x80FF0000u);

  uint32_t pen = 0xFF123456;
  xdc_swapColor(dc_, &pen);
  // A fill replaces the pixels, alpha included: a transparent fill clears.
  xdc_fillRect(dc_, 0, 0, 200, 100, 0xFF00FF00);
  xdc_fillRect(dc_, 10, 10, 20, 20, 0x00000000);
  EXPECT_EQ(pixel(10, 10), 0u);
  EXPECT_EQ(pixel(29, 29), 0u);
  EXPECT_EQ(pixel(30, 30), 0xFF00FF00u);
  EXPECT_EQ(pixel(9, 9), 0xFF00FF00u);

  // The outline of (10, 10, 100, 20) has its corners at (11, 11) and (111, 31).
  clear();
  ASSERT_EQ(xdc_drawRect(dc_, 10, 10, 100, 20, 0xFFFF0000), 0);
  for (auto [x, y] : {std::pair{11, 11}, std::pair{111, 31}, std::pair{111, 11}, std::pair{11, 31}, std::pair{60, 11}})
    EXPECT_NE(pixel(x, y) & 0x00FF0000, 0u) << x << "," << y;
  EXPECT_EQ(pixel(60, 20), 0u) << "the inside stays empty";
  EXPECT_EQ(ink(), (std::array<int, 4>{10, 10, 112, 32}));

  // A line without antialiasing: whole pixels of the full colour only.
  clear();
  ASSERT_EQ(xdc_drawLine(dc_, 5, 40, 95, 40, 0xFF0000FF, 1), 0);
  for (int x = 5; x < 95; ++x) ASSERT_EQ(pixel(x, 39) | pixel(x, 40), 0xFF0000FFu) << x;
  const auto box = ink();
  EXPECT_EQ(box[3] - box[1], 1) << "one row";
  // Drawing left the pen as it was.
  pen = 0xFFFFFFFF;
  xdc_swapColor(dc_, &pen);
  EXPECT_EQ(pen, 0xFF123456u);
}

TEST_F(DrawTest, ClipAndMissingContext) {
  ASSERT_EQ(xdc_setClip(dc_, 100, 50, 40, 30), 0);
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  ASSERT_EQ(xdc_getClip(dc_, &x1, &y1, &x2, &y2), 0);
  EXPECT_EQ((std::array<int, 4>{x1, y1, x2, y2}), (std::array<int, 4>{100, 50, 140, 80}));
  xdc_fillRect(dc_, 0, 0, 640, 526, 0xFFFFFFFF);
  EXPECT_EQ(ink(), (std::array<int, 4>{100, 50, 140, 80}));
  // A new clip replaces the old one rather than narrowing it.
  xdc_setClip(dc_, 0, 0, 640, 526);
  xdc_getClip(dc_, &x1, &y1, &x2, &y2);
  EXPECT_EQ((std::array<int, 4>{x1, y1, x2, y2}), (std::array<int, 4>{0, 0, 640, 526}));

  StockXdc empty{};
  uint32_t colour = 0;
  int w = 0, h = 0;
  EXPECT_EQ(xdc_fillRect(&empty, 0, 0, 1, 1, 0), -1);
  EXPECT_EQ(xdc_drawRect(nullptr, 0, 0, 1, 1, 0), -1);
  EXPECT_EQ(xdc_drawLine(&empty, 0, 0, 1, 1, 0, 1), -1);
  EXPECT_EQ(xdc_swapColor(&empty, &colour), -1);
  EXPECT_EQ(xdc_setClip(&empty, 0, 0, 1, 1), -1);
  EXPECT_EQ(xdc_getStringSize(&empty, &w, &h, "a", 1), -1);
  EXPECT_EQ(drawString(nullptr, 0, 0, "a", 1), -1);
  EXPECT_EQ(xdc_selectFont(&empty, nullptr), nullptr);
  EXPECT_NE(sdktest::Capture::all().find("failed return!"), std::string::npos);
}

TEST_F(DrawTest, TextMeasuredAndDrawnWithItsTopAtY) {
  StockFontImpl *font = xdc_createFont(kSong, 24);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(xdc_selectFont(dc_, font), nullptr);
  GraphicsFontMetrics metrics{};
  FontManager_getFontMetrics(font->desc, &metrics);
  ASSERT_GT(metrics.height, 0);

  int w = -1, h = -1;
  ASSERT_EQ(xdc_getStringSize(dc_, &w, &h, "", 0), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, metrics.height + 5);

  // "上证指数 1A0001" in GB2312.
  const std::string text = "\xC9\xCF\xD6\xA4\xD6\xB8\xCA\xFD 1A0001";
  ASSERT_EQ(xdc_getStringSize(dc_, &w, &h, text.c_str(), static_cast<int>(text.size())), 0);
  EXPECT_GT(w, 4 * 20);
  uint32_t pen = 0xFFFFFF00;
  xdc_swapColor(dc_, &pen);
  ASSERT_EQ(drawString(dc_, 50, 100, text.c_str(), static_cast<int>(text.size())), 0);
  const auto box = ink();
  ASSERT_GE(box[0], 0) << "something was drawn";
  EXPECT_GE(box[0], 50);
  EXPECT_LE(box[2], 50 + w + 1);
  EXPECT_GE(box[1], 100) << "nothing above the top edge";
  EXPECT_LE(box[1], 100 + metrics.ascent / 2) << "the tallest glyph starts near the top";
  EXPECT_LE(box[3], 100 + metrics.height + 1);

  // A length beyond the text stops at its terminator: the same ink as the exact length.
  clear();
  char field[32] = {};
  std::memcpy(field, text.data(), text.size());
  ASSERT_EQ(drawString(dc_, 50, 100, field, sizeof field), 0);
  EXPECT_EQ(ink(), box);

  // Above 8,192 bytes nothing is drawn and the call still answers 0.
  clear();
  const std::string longText(8193, 'a');
  ASSERT_EQ(drawString(dc_, 0, 0, longText.c_str(), 8193), 0);
  EXPECT_EQ(ink()[0], -1);
  EXPECT_NE(sdktest::Capture::all().find("[stock] drawString fail, reason : len exceed limit\n"), std::string::npos);
  // 8,192 GB2312 bytes of two-byte characters fit the conversion whole.
  std::string cjk;
  while (cjk.size() < 8192) cjk += "\xD6\xD0";
  ASSERT_EQ(drawString(dc_, 0, 200, cjk.c_str(), 8192), 0);
  EXPECT_GE(ink()[0], 0);

  // Deselected, the text calls fail.
  EXPECT_EQ(xdc_selectFont(dc_, nullptr), font);
  EXPECT_EQ(drawString(dc_, 0, 0, "a", 1), -1);
  EXPECT_EQ(xdc_getStringSize(dc_, &w, &h, "a", 1), -1);
  xdc_releaseFont(font);
}

// The viewer asks for "Courier" and "Courier10 BT", which the box's font image does not
// hold: the font manager's default face (the image's Song and Hei face) draws their texts.
TEST_F(DrawTest, FacesTheBoxLacksDrawWithItsDefaultFace) {
  const std::string text = "\xC9\xCF\xD6\xA4 1A0001";  // "上证 1A0001"
  auto inkOf = [&](const char *face) {
    clear();
    StockFontImpl *font = xdc_createFont(face, 24);
    EXPECT_NE(font, nullptr) << face;
    if (!font) return std::array<int, 4>{-1, -1, -1, -1};
    xdc_selectFont(dc_, font);
    uint32_t pen = 0xFFFFFFFF;
    xdc_swapColor(dc_, &pen);
    EXPECT_EQ(drawString(dc_, 50, 100, text.c_str(), static_cast<int>(text.size())), 0) << face;
    xdc_selectFont(dc_, nullptr);
    xdc_releaseFont(font);
    return ink();
  };
  const auto song = inkOf(kSong);
  ASSERT_GE(song[0], 50) << "the default face draws";
  for (const char *missing : {"Courier", "Courier10 BT", "No Such Face"}) EXPECT_EQ(inkOf(missing), song) << missing;
}

TEST_F(DrawTest, ItalicLeansRightAndUnderlineSitsUnderTheBaseline) {
  StockFontImpl *font = xdc_createFont("DejaVu Sans", 40);
  ASSERT_NE(font, nullptr);
  xdc_selectFont(dc_, font);
  GraphicsFontMetrics metrics{};
  FontManager_getFontMetrics(font->desc, &metrics);
  uint32_t pen = 0xFFFFFFFF;
  xdc_swapColor(dc_, &pen);

  // An upright "l" and an italic one: the italic stem's top lies right of its foot.
  auto stem = [&](int row) {
    for (int x = 0; x < 640; ++x)
      if (pixel(x, row) >> 24 > 0x80) return x;
    return -1;
  };
  const int top = 100 + metrics.ascent - metrics.ascent * 2 / 3, foot = 100 + metrics.ascent - 2;
  drawString(dc_, 100, 100, "l", 1);
  const int uprightLean = stem(top) - stem(foot);
  clear();
  font->style = STOCK_FONT_ITALIC;
  drawString(dc_, 100, 100, "l", 1);
  const int italicLean = stem(top) - stem(foot);
  EXPECT_LE(std::abs(uprightLean), 1);
  EXPECT_GE(italicLean, metrics.ascent / 8) << "a shear of a quarter pixel per row";

  clear();
  font->style = STOCK_FONT_UNDERLINE;
  int w = 0, h = 0;
  xdc_getStringSize(dc_, &w, &h, "ace", 3);
  drawString(dc_, 100, 100, "ace", 3);
  const int underline = 100 + metrics.ascent + 1;
  for (int x = 100; x < 100 + w; ++x) ASSERT_EQ(pixel(x, underline), 0xFFFFFFFFu) << x;
  EXPECT_EQ(pixel(100 + w, underline), 0u);
  xdc_selectFont(dc_, nullptr);
  xdc_releaseFont(font);
  xdc_releaseFont(nullptr);
  StockFontImpl *unsized = xdc_createFont("DejaVu Sans", 0);
  EXPECT_NE(unsized, nullptr) << "a size of 0 keeps the default";
  xdc_releaseFont(unsized);
}

TEST_F(DrawTest, PicturesScaledToFillTheirRectangle) {
  // 100 × 50: a red 2 × 2 block at the top-left, a green one at the bottom-right, blue else.
  const std::string gif = picture("p.gif",
                                  "im = Image.new('RGB', (100, 50), (0, 0, 255))\n"
                                  "d = ImageDraw.Draw(im)\n"
                                  "d.rectangle([0, 0, 1, 1], fill=(255, 0, 0))\n"
                                  "d.rectangle([98, 48, 99, 49], fill=(0, 255, 0))");
  XdcImage *image = xdc_loadImage(reinterpret_cast<const uint8_t *>(gif.data()), static_cast<int>(gif.size()));
  ASSERT_NE(image, nullptr) << sdktest::Capture::all();
  EXPECT_EQ(image->info.width, 100);
  EXPECT_EQ(image->info.height, 50);
  ASSERT_EQ(xdc_drawImage(image, 15, 20, 30, 200, 100, dc_), 0);
  EXPECT_EQ(ink(), (std::array<int, 4>{20, 30, 220, 130})) << "exactly the rectangle";
  EXPECT_EQ(pixel(20, 30), 0xFFFF0000u);
  EXPECT_EQ(pixel(22, 32), 0xFFFF0000u) << "scaled by two";
  EXPECT_EQ(pixel(219, 129), 0xFF00FF00u);
  EXPECT_EQ(pixel(120, 80), 0xFF0000FFu);
  EXPECT_EQ(xdc_setImageRect(image, 1, 2, 3, 4), 0);
  EXPECT_EQ(image->rect[3], 4);

  // The same picture through a data stream.
  DataStream *stream = DataStream_newBuffer(const_cast<char *>(gif.data()), static_cast<long>(gif.size()),
                                            static_cast<long>(gif.size()));
  ASSERT_NE(stream, nullptr);
  XdcImage *streamed = xdc_loadImageFromStream(stream, static_cast<int>(gif.size()));
  DataStream_delete(stream);
  ASSERT_NE(streamed, nullptr);
  EXPECT_EQ(streamed->info.width, 100);
  EXPECT_EQ(xdc_destroyImage(streamed), 0);

  EXPECT_EQ(xdc_drawImage(image, 0, 0, 0, 10, 10, nullptr), -1);
  EXPECT_EQ(xdc_drawImage(nullptr, 0, 0, 0, 10, 10, dc_), -1);
  EXPECT_EQ(xdc_destroyImage(image), 0);
  EXPECT_EQ(xdc_destroyImage(nullptr), -1);
}

TEST_F(DrawTest, BytesThatAreNoPictureLoadNothing) {
  const std::string gif = picture("q.gif", "im = Image.new('RGB', (40, 30), (9, 9, 9))");
  const std::string png = picture("q.png", "im = Image.new('RGBA', (40, 30), (9, 9, 9, 255))");
  std::string random(600, '\0');
  uint32_t state = 12345;
  for (char &c : random) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"header only", gif.substr(0, 13)},
      {"truncated after the header", gif.substr(0, 6)},
      {"random bytes", random},
      {"GIF signature and noise", "GIF89a" + random},
      {"empty", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xdc_loadImage(reinterpret_cast<const uint8_t *>(c.bytes.data()), static_cast<int>(c.bytes.size())),
              nullptr);
  }
  XdcImage *good = xdc_loadImage(reinterpret_cast<const uint8_t *>(png.data()), static_cast<int>(png.size()));
  ASSERT_NE(good, nullptr);
  xdc_destroyImage(good);
  EXPECT_EQ(xdc_loadImageFromStream(nullptr, 10), nullptr);
  EXPECT_EQ(xdc_loadImageFromFile("/no/such.gif"), nullptr);
}

TEST(StockPage, SizeAndRectangle) {
  int w = 0, h = 0, x = -1, y = -1;
  EXPECT_EQ(stock_getPageSize(&w, &h), 1);
  EXPECT_EQ((std::array<int, 2>{w, h}), (std::array<int, 2>{640, 526}));
  stock_getPageRect(&x, &y, &w, &h);
  EXPECT_EQ((std::array<int, 4>{x, y, w, h}), (std::array<int, 4>{0, 0, 640, 526}));
}

}  // namespace
