// The graphics layer drawn on mutable images and on a screen image over a window-system
// surface of the memory display, read back pixel by pixel.
#include "pcsl_gfx_env.h"

#include <array>
#include <functional>
#include <set>
#include <utility>

namespace {

using namespace pcsltest;

// Where a Java Sprite transform puts source pixel (x, y) of a w x h region, and the size of
// the transformed picture.
std::pair<int, int> spriteTarget(int transform, int x, int y, int w, int h) {
  // Codes from 4 on swap the axes, so the picture becomes h wide and w high. Code 5 on a 3 x 2
  // region sends (2, 0) to (1, 2), inside a 2 x 3 picture.
  switch (transform) {
    case 0: return {x, y};                   // none
    case 1: return {x, h - 1 - y};           // mirror + rot180
    case 2: return {w - 1 - x, y};           // mirror
    case 3: return {w - 1 - x, h - 1 - y};   // rot180
    case 4: return {y, x};                   // mirror + rot270
    case 5: return {h - 1 - y, x};           // rot90
    case 6: return {y, w - 1 - x};           // rot270
    default: return {h - 1 - y, w - 1 - x};  // mirror + rot90
  }
}

// The integer blend of a source word over a destination word, written out channel by channel.
uint32_t expectedBlend(uint32_t s, uint32_t d) {
  const int a = static_cast<int>(s >> 24);
  // Opaque and fully transparent sources skip the arithmetic: the first replaces the word whole
  // and the second leaves it untouched, alpha included.
  if (a == 255) return s;
  if (a == 0) return d;
  int out[3];
  for (int k = 0; k < 3; ++k) {
    const int shift = 16 - 8 * k;
    // The source channel is multiplied by alpha even though the fixture is premultiplied. For
    // 0x80402010 over 0xFF336699 the red is (64 * 128 + 51 * 127) / 255 = 57.
    out[k] = (static_cast<int>((s >> shift) & 0xFF) * a + static_cast<int>((d >> shift) & 0xFF) * (255 - a)) / 255;
  }
  const int da = static_cast<int>(d >> 24);
  // Alpha follows 16-bit and then 8-bit wraparound, written out with remainders because C++ keeps
  // the sign. With da = 255 and a = 128, t is -32130, wrapped to 33406; 128 - 130 = -2 wraps to
  // 254, so the result is not quite opaque. With da = 0 the source alpha stays.
  int t = (da * (a - 255) + 255) % 65536;
  if (t < 0) t += 65536;
  const int alpha = ((a - t / 256) % 256 + 256) % 256;
  return static_cast<uint32_t>(alpha) << 24 | out[0] << 16 | out[1] << 8 | out[2];
}

// A 3 x 2 fixture of opaque and semi-transparent premultiplied words.
const std::vector<uint32_t> kFixture = {0xFF102030, 0x80402010, 0xFF405060,
                                        0x00000000, 0xFF708090, 0x40101010};

// Holds the image handles and the one window surface of a test and releases them in a fixed order:
// images, then the surface that a screen image draws on, then the environment of the base class.
class PcslGraphicsTest : public PcslGfxTest {
 protected:
  void TearDown() override {
    for (int image : images_) pcsl_graphics_destroyImage(image);
    images_.clear();
    if (screen_) McSurface_destroy(screen_);
    screen_ = nullptr;
    PcslGfxTest::TearDown();
  }
  // Handle 0 means that creation failed. The handle is recorded so that TearDown destroys it, and
  // a test must not destroy it as well.
  int keep(int image) {
    EXPECT_NE(image, 0);
    images_.push_back(image);
    return image;
  }
  int mutableImage(int w, int h) { return keep(pcsl_graphics_createMutableImage(w, h)); }
  // There is one slot for the surface, so call this, or targets(), at most once in a test.
  int screenImage(int w, int h) {
    screen_ = McSurface_create(nullptr, 0, w, h);
    const PcslScreenDesc desc{1, screen_, 0, 0, nullptr};
    return keep(pcsl_graphics_createScreenImage(&desc));
  }
  int rgbImage(const std::vector<uint32_t> &words, int w, int h, int alpha = 1) {
    return keep(pcsl_image_createImmutableByRGBData(words.data(), w, h, alpha));
  }
  // Both kinds of target, for cases that must hold on either.
  std::vector<std::pair<const char *, int>> targets(int w, int h) {
    return {{"mutable", mutableImage(w, h)}, {"screen", screenImage(w, h)}};
  }
  static int g(int image) { return pcsl_graphics_getImageGraphics(image); }
  // Paints through the image's own graphics, so it obeys the current clip and leaves its colour
  // behind; a test sets its drawing colour after this. The fill replaces pixels, so a value of 0
  // clears the image.
  static void fill(int image, uint32_t argb) {
    PcslImageInfo info{};
    pcsl_graphics_getImageInfo(image, &info);
    const PcslRect all{0, 0, info.width, info.height};
    pcsl_graphics_setColor(g(image), argb);
    pcsl_graphics_fillRect(g(image), &all);
  }
  // Collects the points that differ from the background. The default 0 is the word of a blank
  // mutable image.
  static std::set<std::pair<int, int>> ink(const Picture &p, uint32_t background = 0) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        if (p.at(x, y) != background) out.insert({x, y});
    return out;
  }

  std::vector<int> images_;
  McSurface *screen_ = nullptr;
};

TEST_F(PcslGraphicsTest, ALineOfOnePointStrokesTheDiagonalToTheNextPixel) {
  std::set<std::pair<int, int>> want;
  std::istringstream in(reference("line 5 5 6 6 12 12"));
  std::string point;
  while (in >> point) want.insert({std::stoi(point), std::stoi(point.substr(point.find(',') + 1))});
  // Without this check an empty reference would match a drawing that left no mark.
  ASSERT_FALSE(want.empty());
  for (auto [kind, image] : targets(12, 12)) {
    pcsl_graphics_setColor(g(image), 0xFFFF0000);
    // The end point gains one in both directions, so 5, 5 to 5, 5 is stroked from (5, 5) to (6,
    // 6), which is the line asked of the reference.
    pcsl_graphics_drawLine(g(image), 5, 5, 5, 5);
    EXPECT_EQ(ink(read(image)), want) << kind;
  }
}

TEST_F(PcslGraphicsTest, FillRectReplacesAlphaAndClipsAreCorners) {
  for (auto [kind, image] : targets(50, 70)) {
    fill(image, 0xFF00FF00);
    pcsl_graphics_setColor(g(image), 0x80FF0000);
    const PcslRect box{2, 3, 4, 5};
    pcsl_graphics_fillRect(g(image), &box);
    const Picture p = read(image);
    // The red is stored premultiplied, 255 * 128 / 255 = 0x80, and no green is left. A blend would
    // have kept some green under the half-transparent colour.
    EXPECT_EQ(p.at(2, 3), 0x80800000u) << kind;
    // The box starts at (2, 3) and is 4 x 5, so (5, 7) is its last pixel and (6, 7) lies just
    // outside.
    EXPECT_EQ(p.at(5, 7), 0x80800000u) << kind;
    EXPECT_EQ(p.at(6, 7), 0xFF00FF00u) << kind;

    pcsl_graphics_save(g(image));
    const PcslRect clip{10, 20, 30, 40};
    pcsl_graphics_setClip(g(image), &clip);
    PcslRect corners{};
    pcsl_graphics_getClip(g(image), &corners);
    EXPECT_EQ(corners.x, 10);
    EXPECT_EQ(corners.y, 20);
    // The width and height fields come back as the right and bottom corners: 10 + 30 = 40 and 20 +
    // 40 = 60. Code that takes them for sizes would get a larger box.
    EXPECT_EQ(corners.width, 40);
    EXPECT_EQ(corners.height, 60);
    pcsl_graphics_restore(g(image));
    pcsl_graphics_getClip(g(image), &corners);
    // Restoring brings back the clip of the whole image, whose right edge is 50.
    EXPECT_EQ(corners.width, 50) << kind;
  }
  int a = -1, r = -1, gr = -1, b = -1;
  const int image = mutableImage(2, 2);
  pcsl_graphics_setColor(g(image), 0xFFFF0000);
  pcsl_graphics_getColor(g(image), &a, &r, &gr, &b);
  // Channels are reported on a scale where full is 1, so opaque red reads 1, 1, 0, 0 and not 255.
  EXPECT_EQ((std::vector<int>{a, r, gr, b}), (std::vector<int>{1, 1, 0, 0}));
}

TEST_F(PcslGraphicsTest, RoundRectanglesWithBadSizesLeaveEveryPixel) {
  struct Case {
    PcslRect rect;
    int arcWidth, arcHeight;
  };
  // Each case breaks a rule: one arc size is zero while the other is not, an arc is larger than
  // its side, or the rectangle has a side of zero or less.
  const Case cases[] = {{{2, 2, 20, 20}, 0, 4},  {{2, 2, 20, 20}, 4, 0},   {{2, 2, 10, 20}, 11, 4},
                        {{2, 2, 20, 10}, 4, 11}, {{2, 2, 0, 20}, 0, 0},    {{2, 2, 20, -5}, 4, 4},
                        {{2, 2, -1, -1}, -2, -2}};
  // All cases share one blank image, so a mark left by any of them shows at once.
  const int image = mutableImage(30, 30);
  pcsl_graphics_setColor(g(image), 0xFF0000FF);
  for (const Case &c : cases) {
    pcsl_graphics_drawRoundRect(g(image), &c.rect, c.arcWidth, c.arcHeight);
    pcsl_graphics_fillRoundRect(g(image), &c.rect, c.arcWidth, c.arcHeight);
    EXPECT_TRUE(ink(read(image)).empty()) << c.rect.width << "x" << c.rect.height << " arc " << c.arcWidth;
  }
  const PcslRect fine{2, 2, 20, 20};
  // A valid call in the same colour does draw, which proves that the blank results above come from
  // the refusals.
  pcsl_graphics_fillRoundRect(g(image), &fine, 12, 12);
  const Picture p = read(image);
  EXPECT_EQ(p.at(12, 12), 0xFF0000FFu);
  EXPECT_EQ(p.at(2, 2), 0u);  // a rounded corner
}

TEST_F(PcslGraphicsTest, ArcOfNinetyDegreesFromThreeOClockIsTheUpperRightQuarter) {
  const int image = mutableImage(40, 40);
  pcsl_graphics_setColor(g(image), 0xFF000000);
  // Angles start at three o'clock and run counterclockwise, so 90 degrees cover the part right of
  // and above the centre (20, 20). The limits of 19 and 20 below leave room for the width of the
  // stroke.
  pcsl_graphics_drawArc(g(image), 0, 0, 40, 40, 0, 90);
  const auto points = ink(read(image));
  ASSERT_FALSE(points.empty());
  // The two flags require that the arc reaches the top and the right side; a short fragment in the
  // right quarter would pass the limits alone.
  bool nearTop = false, nearRight = false;
  for (auto [x, y] : points) {
    EXPECT_GE(x, 19) << x << "," << y;
    EXPECT_LE(y, 20) << x << "," << y;
    nearTop |= y <= 1;
    nearRight |= x >= 38;
  }
  EXPECT_TRUE(nearTop && nearRight);
  // The arc's box clip ends with the call.
  PcslRect corners{};
  pcsl_graphics_getClip(g(image), &corners);
  EXPECT_EQ(corners.width, 40);
}

TEST_F(PcslGraphicsTest, UntransformedImagesRespectTheClip) {
  const int source = mutableImage(8, 8);
  fill(source, 0xFF0000FF);
  for (auto [kind, image] : targets(16, 16)) {
    pcsl_graphics_save(g(image));
    const PcslRect clip{4, 5, 3, 2};
    pcsl_graphics_setClip(g(image), &clip);
    const PcslRect region{0, 0, 8, 8};
    // The whole 8 x 8 source is drawn, so it is the clip that cuts it down to x 4 to 6 and y 5 to
    // 6, six pixels.
    pcsl_graphics_drawImage(g(image), 0, 0, source, &region, 0);
    pcsl_graphics_restore(g(image));
    std::set<std::pair<int, int>> want;
    for (int y = 5; y < 7; ++y)
      for (int x = 4; x < 7; ++x) want.insert({x, y});
    EXPECT_EQ(ink(read(image)), want) << kind;
  }
}

TEST_F(PcslGraphicsTest, TransformsPermuteAndBlendLikeSprites) {
  const int source = rgbImage(kFixture, 3, 2);
  // The fixture must read back unchanged first, since the expected words below are worked out from
  // the constant and not from the image.
  ASSERT_EQ(read(source).words, kFixture);
  const uint32_t background = 0xFF336699;
  const auto both = targets(6, 6);
  // Code 0 is left out because an untransformed image does not take the pixel path whose blend is
  // modelled here.
  for (int transform = 1; transform < 8; ++transform) {
    for (auto [kind, image] : both) {
      fill(image, background);
      const PcslRect region{0, 0, 3, 2};
      pcsl_graphics_drawImage(g(image), 1, 2, source, &region, transform);
      // All 36 words are compared, so a pixel written outside the picture fails as well.
      std::vector<uint32_t> want(36, background);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          auto [tx, ty] = spriteTarget(transform, x, y, 3, 2);
          // The picture is placed at (1, 2) in rows of 6. Under code 5 the source pixel (0, 0)
          // goes to (1, 0), so its word lands at (2 + 0) * 6 + 1 + 1 = 14.
          want[(2 + ty) * 6 + 1 + tx] = expectedBlend(kFixture[y * 3 + x], background);
        }
      EXPECT_EQ(read(image).words, want) << kind << " transform " << transform;
    }
  }
}

TEST_F(PcslGraphicsTest, PixelPathClipsEveryEdgeOfTheTarget) {
  const int source = rgbImage(kFixture, 3, 2);
  const int image = mutableImage(4, 3);
  const uint32_t background = 0xFF000000;
  fill(image, background);
  sdktest::Capture::clear();
  const PcslRect region{0, 0, 3, 2};
  // A negative position is logged as illegal, yet the part that falls on the target is still
  // drawn.
  pcsl_graphics_drawImage(g(image), -1, -1, source, &region, 2);
  EXPECT_TRUE(logged("[Error]:drawimage illegal argument -1 -1"));
  std::vector<uint32_t> want(12, background);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      auto [tx, ty] = spriteTarget(2, x, y, 3, 2);
      // Mirroring and the shift by -1 leave source pixels 0 and 1 of the second row. The opaque
      // 0xFF708090 lands on (0, 0), and the transparent word leaves (1, 0) as background.
      if (tx - 1 >= 0 && ty - 1 >= 0) want[(ty - 1) * 4 + tx - 1] = expectedBlend(kFixture[y * 3 + x], background);
    }
  EXPECT_EQ(read(image).words, want);
  // A source region beyond the source is clamped to it.
  const PcslRect beyond{1, 1, 50, 50};
  fill(image, background);
  // Clamping leaves the 2 x 1 strip of fixture words 4 and 5. Code 3 turns it by 180 degrees, so
  // word 5 comes first and the third column stays background.
  pcsl_graphics_drawImage(g(image), 0, 0, source, &beyond, 3);
  const Picture p = read(image);
  EXPECT_EQ(p.at(0, 0), expectedBlend(kFixture[5], background));
  EXPECT_EQ(p.at(1, 0), expectedBlend(kFixture[4], background));
  EXPECT_EQ(p.at(2, 0), background);
}

TEST_F(PcslGraphicsTest, RegionsOfEveryTransformKeepTheWholePicture) {
  const int source = rgbImage(kFixture, 3, 2);
  for (int transform = 0; transform < 8; ++transform) {
    const int region = keep(pcsl_graphics_createImageRegion(source, 0, 0, 3, 2, transform));
    PcslImageInfo info{};
    pcsl_graphics_getImageInfo(region, &info);
    // Codes 4 to 7 turn the 3 x 2 source on its side, so the new image has to be 2 x 3 or part of
    // the picture would be cut off.
    const bool swap = transform >= 4;
    EXPECT_EQ(info.width, swap ? 2 : 3) << transform;
    EXPECT_EQ(info.height, swap ? 3 : 2) << transform;
    std::vector<uint32_t> want(6);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        auto [tx, ty] = spriteTarget(transform, x, y, 3, 2);
        // Transformed regions go through the pixel path's blend onto the blank image.
        const uint32_t word = kFixture[y * 3 + x];
        // Over a blank word the blend keeps alpha but scales the colour again: 0x80402010 becomes
        // 0x80201008. Code 0 copies the word as it is.
        want[ty * info.width + tx] = transform == 0 ? word : expectedBlend(word, 0);
      }
    EXPECT_EQ(read(region).words, want) << transform;
  }
}

TEST_F(PcslGraphicsTest, GetRgbWithNegativeScanFillsUpwards) {
  const int source = rgbImage(kFixture, 3, 2);
  std::vector<uint32_t> out(6, 1);
  const PcslRect all{0, 0, 3, 2};
  // Row y starts at offset 3 - 3 * y, so row 0 goes to index 3 and row 1 to index 0. The scan
  // length counts words here.
  EXPECT_EQ(pcsl_image_getRGB(source, out.data(), 3, -3, &all), 0);
  EXPECT_EQ(out, (std::vector<uint32_t>{kFixture[3], kFixture[4], kFixture[5], kFixture[0], kFixture[1],
                                        kFixture[2]}));
  // A negative corner shrinks the rectangle; a stale handle reads nothing.
  std::vector<uint32_t> corner(4, 1);
  const PcslRect shifted{-1, -1, 3, 2};
  // Taking one column and one row off the 3 x 2 rectangle leaves 2 x 1 pixels, stored from the
  // start of the buffer. The third word keeps its 1, which shows that nothing more was written.
  EXPECT_EQ(pcsl_image_getRGB(source, corner.data(), 0, 2, &shifted), 0);
  EXPECT_EQ(corner[0], kFixture[0]);
  EXPECT_EQ(corner[1], kFixture[1]);
  EXPECT_EQ(corner[2], 1u);
  EXPECT_EQ(pcsl_image_getRGB(4096 + 100, corner.data(), 0, 2, &all), -1);
}

TEST_F(PcslGraphicsTest, OverlappingCopiesReadTheOriginalPixels) {
  for (auto [kind, image] : targets(3, 4)) {
    std::vector<uint32_t> rows(12);
    // Twelve different opaque greys make each pixel identifiable, and full alpha keeps
    // premultiplication from changing them.
    for (int i = 0; i < 12; ++i) rows[i] = 0xFF000000u | (i * 0x111111u);
    const PcslRect all{0, 0, 3, 4};
    // The stride counts bytes in this call: 3 pixels of 4 bytes make 12.
    pcsl_graphics_drawRGB(g(image), rows.data(), 0, 12, &all, 0);
    ASSERT_EQ(read(image).words, rows) << kind;
    const PcslRect down{0, 0, 3, 3};
    // Source and target overlap by two rows. Copying straight from the top down would read rows
    // already overwritten and spread row 0 over the image.
    pcsl_graphics_copyArea(g(image), 0, 1, image, &down);
    std::vector<uint32_t> want = rows;
    std::copy(rows.begin(), rows.begin() + 9, want.begin() + 3);
    EXPECT_EQ(read(image).words, want) << kind;
    const PcslRect up{1, 1, 2, 3};
    // This copy moves up and left, the opposite direction, so no single fixed copying order could
    // pass both checks. Its expectation starts from the result of the first copy.
    pcsl_graphics_copyArea(g(image), 0, 0, image, &up);
    std::vector<uint32_t> after = want;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x) after[y * 3 + x] = want[(y + 1) * 3 + x + 1];
    EXPECT_EQ(read(image).words, after) << kind;
  }
}

TEST_F(PcslGraphicsTest, DrawRgbRefusesAStrideNarrowerThanItsRows) {
  const int image = mutableImage(4, 4);
  const std::vector<uint32_t> words(16, 0xFFFFFFFF);
  const PcslRect all{0, 0, 4, 4};
  sdktest::Capture::clear();
  // Four pixels need 16 bytes to a row, so a stride of 8 is refused, with a log line and no
  // drawing.
  pcsl_graphics_drawRGB(g(image), words.data(), 0, 8, &all, 0);
  EXPECT_TRUE(logged("[pcsl] drawRGB fail, reason : create surface fail"));
  EXPECT_TRUE(ink(read(image)).empty());
}

class PcslTextTest : public PcslGraphicsTest {
 protected:
  // Ink columns and rows of a string drawn at (x, y) on a fresh image.
  Picture draw(PcslFontImpl *font, const std::u16string &text, int x, int y, int width = 0) {
    // A fresh image for each call keeps earlier text out of the picture; keep() frees it at the
    // end of the test.
    const int image = mutableImage(260, 60);
    pcsl_graphics_setColor(g(image), 0xFF000000);
    pcsl_graphics_save(g(image));
    pcsl_graphics_drawString(g(image), font, reinterpret_cast<const uint16_t *>(text.data()),
                             static_cast<int>(text.size()), x, y, width);
    pcsl_graphics_restore(g(image));
    return read(image);
  }
};

TEST_F(PcslTextTest, InkStaysInsideTheTextBox) {
  PcslFontImpl *font = pcsl_font_create(0, 0, 20);
  ASSERT_NE(font, nullptr);
  GraphicsFontMetrics m{};
  pcsl_font_getMetrics(font, &m);
  for (const std::u16string &text : {std::u16string(u"Java Ég"), std::u16string(u"中文字体")}) {
    const int measure = pcsl_font_measureChars(font, reinterpret_cast<const uint16_t *>(text.data()),
                                               static_cast<int>(text.size()));
    // The position is the top left corner of the text box and not the baseline, so ink must lie
    // between y = 12 and 12 plus the font height.
    const auto points = ink(draw(font, text, 10, 12));
    ASSERT_FALSE(points.empty());
    for (auto [x, y] : points) {
      EXPECT_GE(x, 10);
      EXPECT_LE(x, 10 + measure);
      EXPECT_GE(y, 12);
      EXPECT_LE(y, 12 + m.height);
    }
  }
  pcsl_font_destroy(font);
}

TEST_F(PcslTextTest, UnderlineAndObliqueDifferFromPlain) {
  PcslFontImpl *plain = pcsl_font_create(0, 0, 20);
  PcslFontImpl *underline = pcsl_font_create(0, 4, 20);
  PcslFontImpl *italic = pcsl_font_create(0, 1, 20);
  ASSERT_TRUE(plain && underline && italic);
  // Gathers the columns that hold ink in any row, which gives the horizontal spread of a drawing.
  auto columns = [](const Picture &p) {
    std::set<int> out;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        if (p.at(x, y)) out.insert(x);
    return out;
  };
  // Thin letters leave gaps between their strokes, so a line drawn across the given width of 100
  // adds many new columns.
  const std::u16string text = u"lllll";
  const Picture base = draw(plain, text, 10, 10, 100);
  const Picture under = draw(underline, text, 10, 10, 100);
  const Picture slanted = draw(italic, text, 10, 10, 100);
  EXPECT_GT(columns(under).size(), columns(base).size() + 50);  // the line spans the given width
  EXPECT_NE(columns(slanted), columns(base));
  EXPECT_GT(*columns(slanted).rbegin(), *columns(base).rbegin());  // tops lean right
  for (PcslFontImpl *f : {plain, underline, italic}) pcsl_font_destroy(f);
}

TEST_F(PcslTextTest, AtMost512CharactersAreDrawn) {
  PcslFontImpl *font = pcsl_font_create(0, 0, 12);
  ASSERT_NE(font, nullptr);
  const std::u16string longest(512, u'中');
  // The text runs far past the 260 pixel image; what matters is that 512 characters still draw.
  EXPECT_FALSE(ink(draw(font, longest, 0, 0)).empty());
  sdktest::Capture::clear();
  // One character more refuses the whole string; it is not cut down to the first 512.
  EXPECT_TRUE(ink(draw(font, longest + u'中', 0, 0)).empty());
  EXPECT_TRUE(logged("[pcsl] drawString fail, reason : len exceed limit"));
  pcsl_font_destroy(font);
}

}  // namespace

namespace {

class PcslShapeTest : public PcslGraphicsTest {};

TEST_F(PcslShapeTest, FillsCoverTheirShapesAndNothingElse) {
  struct Case {
    const char *name;
    std::function<void(int)> draw;
    std::pair<int, int> inside, outside;
  };
  // Three x, y pairs: (2, 2), (30, 2) and (2, 30). The slanted side is x + y = 32, so (6, 6) lies
  // inside and (28, 28) beyond it.
  const int32_t triangle[] = {2, 2, 30, 2, 2, 30};
  // Each shape has a point that must be painted and one that must stay blank. The outline of the
  // 10 x 10 rectangle at (4, 4) has its right side on x = 4 + 10 = 14, while its middle (9, 9)
  // stays empty.
  const Case cases[] = {
      {"fillArc quarter", [](int g) { pcsl_graphics_fillArc(g, 0, 0, 40, 40, 0, 90); }, {28, 12}, {12, 28}},
      {"fillArc half below", [](int g) { pcsl_graphics_fillArc(g, 0, 0, 40, 40, 180, 180); }, {20, 32}, {20, 8}},
      {"fillPolygon", [&](int g) { pcsl_graphics_fillPolygon(g, 3, triangle); }, {6, 6}, {28, 28}},
      {"fillOval", [](int g) { const PcslRect r{0, 10, 40, 20}; pcsl_graphics_fillOval(g, &r); }, {20, 20}, {20, 4}},
      {"drawRect", [](int g) { const PcslRect r{4, 4, 10, 10}; pcsl_graphics_drawRect(g, &r); }, {14, 9}, {9, 9}},
  };
  for (const Case &c : cases) {
    const int image = pcsl_graphics_createMutableImage(40, 40);
    const int g = pcsl_graphics_getImageGraphics(image);
    pcsl_graphics_save(g);
    pcsl_graphics_setColor(g, 0xFF000000);
    c.draw(g);
    pcsl_graphics_restore(g);
    const Picture p = read(image);
    EXPECT_NE(p.at(c.inside.first, c.inside.second), 0u) << c.name;
    EXPECT_EQ(p.at(c.outside.first, c.outside.second), 0u) << c.name;
    // These images bypass keep(), so they are destroyed by hand.
    pcsl_graphics_destroyImage(image);
  }
}

TEST_F(PcslShapeTest, StrokeStylesDashAndHide) {
  const int image = pcsl_graphics_createMutableImage(40, 4);
  const int g = pcsl_graphics_getImageGraphics(image);
  auto rowInk = [&](int style) {
    // Clearing comes first because fill changes the current colour. Save and restore keep one
    // style from reaching the next measurement.
    fill(image, 0);
    pcsl_graphics_setColor(g, 0xFF000000);
    pcsl_graphics_save(g);
    pcsl_graphics_setStrokeStyle(g, style);
    pcsl_graphics_drawLine(g, 0, 1, 38, 0);  // (0, 1) to (39, 1)
    pcsl_graphics_restore(g);
    return static_cast<int>(ink(read(image)).size());
  };
  const int solid = rowInk(PCSL_STROKE_SOLID);
  const int dashed = rowInk(PCSL_STROKE_DASHED);
  EXPECT_GT(solid, 35);
  // The dashed line must leave out at least some ten pixels of the solid one, and the next check
  // keeps it from passing by drawing next to nothing.
  EXPECT_LT(dashed, solid - 10);
  EXPECT_GT(dashed, 10);
  // Width 0 hides the strokes that use the context's width (a line sets its own).
  fill(image, 0);
  pcsl_graphics_setColor(g, 0xFF000000);
  pcsl_graphics_setStrokeStyle(g, PCSL_STROKE_NONE);
  // The colour is opaque black and the sweep a full turn, so any stroke at all would show on the
  // cleared image.
  pcsl_graphics_drawArc(g, 0, 0, 40, 4, 0, 360);
  EXPECT_TRUE(ink(read(image)).empty());
  pcsl_graphics_destroyImage(image);
}

}  // namespace
