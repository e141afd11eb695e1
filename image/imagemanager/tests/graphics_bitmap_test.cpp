// The decoded bitmap over own memory, the drawing library's memory and graphics-layer
// surfaces (the memory-backed display with the window system booted on it).
#include "graphics_bitmap.h"

#include "hwsurface.h"
#include "window_test_env.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

// Bitmaps made through make() belong to the fixture, so a test that stops at a failed ASSERT still
// gets them released.
class BitmapTest : public wintest::WindowTest {
 protected:
  // Releases before the base class takes the window system down, because surface-backed bitmaps
  // live on it. Tests may release a bitmap themselves: a second release just returns 1.
  void TearDown() override {
    for (GraphicsBitmap &b : bitmaps_) _bitmap_release(&b);
    wintest::WindowTest::TearDown();
  }
  // Returns a reference into bitmaps_ that stays good through later make() calls. The check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  GraphicsBitmap &make(int w, int h, int useMemory) {
    bitmaps_.emplace_back();
    GraphicsBitmap &b = bitmaps_.back();
    EXPECT_EQ(_create_for_image(&b, w, h, useMemory), 1);
    return b;
  }
  // A deque, since adding at its end leaves references to existing elements valid; a vector could
  // move them while a test still holds one.
  std::deque<GraphicsBitmap> bitmaps_;
};

// With useMemory 0 the size decides: 15 pixels stay in library memory, 1600 get a surface. The
// pitch is 4 bytes per pixel (3 * 4 = 12, 40 * 4 = 160), and 0 in the table means it is not
// compared.
TEST_F(BitmapTest, CreationPicksTheType) {
  boot();
  struct Case {
    int width, height, useMemory, type;
    bool surface;
    int pitch;
  } cases[] = {
      {3, 5, 1, GRAPHICS_BITMAP_OWN, false, 12},
      {3, 5, 0, GRAPHICS_BITMAP_LIBRARY, false, 12},
      {40, 40, 0, GRAPHICS_BITMAP_SURFACE, true, 0},
      {40, 40, 1, GRAPHICS_BITMAP_OWN, false, 160},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " memory " + std::to_string(c.useMemory));
    GraphicsBitmap &b = make(c.width, c.height, c.useMemory);
    EXPECT_EQ(b.type, c.type);
    EXPECT_EQ(b.hsurface != nullptr, c.surface);
    EXPECT_EQ(b.width, c.width);
    EXPECT_EQ(b.height, c.height);
    if (c.pitch) {
      EXPECT_EQ(b.pitch, c.pitch);
    }
    EXPECT_NE(b.cairoSurface, nullptr);
    EXPECT_NE(b.data, nullptr);
  }
  // A refused creation must leave no cairo surface behind, so the caller has nothing to release.
  GraphicsBitmap bad{};
  EXPECT_EQ(_create_for_image(nullptr, 4, 4, 1), 0);
  EXPECT_EQ(_create_for_image(&bad, -1, 4, 1), 0);
  EXPECT_EQ(_create_for_image(&bad, 40000, 4, 0), 0);
  EXPECT_EQ(bad.cairoSurface, nullptr);
}

TEST_F(BitmapTest, SurfacesNeedTheWindowSystem) {
  // The same 40x40 request that yields a surface after boot() fails here; it does not fall back to
  // another kind of memory.
  start("");
  GraphicsBitmap b{};
  EXPECT_EQ(_create_for_image(&b, 40, 40, 0), 0);
  EXPECT_EQ(b.cairoSurface, nullptr);
}

TEST_F(BitmapTest, ReleaseIsFinalAndHarmlessTwice) {
  boot();
  // The display's counter is read first, so the check below sees only the surfaces this test
  // destroys.
  const int destroyed = display_->destroyed;
  GraphicsBitmap &surface = make(40, 40, 0);
  GraphicsBitmap &own = make(8, 8, 1);
  for (GraphicsBitmap *b : {&surface, &own}) {
    EXPECT_EQ(_bitmap_release(b), 1);
    EXPECT_EQ(b->type, GRAPHICS_BITMAP_RELEASED);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->cairoSurface, nullptr);
    EXPECT_EQ(b->width, 0);
    EXPECT_EQ(_bitmap_release(b), 1);
  }
  // Four release calls, one destroyed surface: the own-memory bitmap has none, and the repeated
  // release does not destroy again.
  EXPECT_EQ(display_->destroyed, destroyed + 1);  // the McSurface went with its image
  EXPECT_EQ(_bitmap_release(nullptr), 0);
}

TEST_F(BitmapTest, LineAddresses) {
  boot();
  GraphicsBitmap &b = make(3, 4, 1);
  uint32_t *rows[8] = {};
  // The result is the count cut to the rows that remain: of 4 rows, 8 from row 1 gives 3. A start
  // at or past the height gives -1, while a count of 0 from a valid row gives 0.
  struct Case {
    int count, first, result;
  } cases[] = {{4, 0, 4}, {8, 1, 3}, {2, 2, 2}, {1, 4, -1}, {1, 5, -1}, {0, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " from " + std::to_string(c.first));
    ASSERT_EQ(_bitmap_get_line_addrs(&b, rows, c.count, c.first), c.result);
    for (int i = 0; i < c.result; ++i)
      EXPECT_EQ(reinterpret_cast<uint8_t *>(rows[i]), b.data + (c.first + i) * 12);
  }
  // A surface-backed bitmap reads its pitch from the surface; unlocked it has no rows.
  GraphicsBitmap &s = make(40, 40, 0);
  ASSERT_EQ(_bitmap_lock(&s), 1);
  ASSERT_EQ(_bitmap_get_line_addrs(&s, rows, 2, 38), 2);
  McSurfaceInfo info{};
  McSurface_getInfo(s.hsurface, &info);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(rows[1]) - reinterpret_cast<uint8_t *>(rows[0]), info.pitch);
  ASSERT_EQ(_bitmap_unlock(&s), 1);
  EXPECT_EQ(_bitmap_get_line_addrs(&s, rows, 2, 0), -1);
}

// Own memory answers 0 to both calls although its data is readable at any time, so 0 from a lock
// does not mean the pixels are out of reach. For a surface, data is valid only between lock and
// unlock.
TEST_F(BitmapTest, LockAndUnlockByType) {
  boot();
  GraphicsBitmap &own = make(8, 8, 1);
  GraphicsBitmap &library = make(8, 8, 0);
  GraphicsBitmap &surface = make(40, 40, 0);
  EXPECT_EQ(_bitmap_lock(&own), 0);
  EXPECT_EQ(_bitmap_unlock(&own), 0);
  EXPECT_EQ(_bitmap_lock(&library), 1);
  EXPECT_EQ(_bitmap_unlock(&library), 1);
  EXPECT_EQ(_bitmap_lock(&surface), 1);
  EXPECT_NE(surface.data, nullptr);
  EXPECT_EQ(_bitmap_unlock(&surface), 1);
  EXPECT_EQ(surface.data, nullptr);
  EXPECT_EQ(_bitmap_unlock(&surface), 0);  // not locked
  EXPECT_EQ(_bitmap_lock(nullptr), 0);
  EXPECT_EQ(_bitmap_noop(), -1);
  const GraphicsBitmapOps *ops = graphics_bitmap_ops();
  EXPECT_EQ(ops->create_for_image, _create_for_image);
  EXPECT_EQ(ops->noop, _bitmap_noop);
}

TEST_F(BitmapTest, CopyCreatesOrRefuses) {
  boot();
  GraphicsBitmap &src = make(3, 2, 1);
  for (int i = 0; i < 6; ++i) reinterpret_cast<uint32_t *>(src.data)[i] = 0xFF000000u + i;
  GraphicsBitmap empty{};
  ASSERT_EQ(_bitmap_copy(&empty, &src), 1);
  // Stores a plain struct copy that names the same pixels, so TearDown releases them once; the
  // local variable must not be released as well.
  bitmaps_.push_back(empty);
  EXPECT_EQ(empty.type, GRAPHICS_BITMAP_OWN);
  EXPECT_EQ(empty.width, 3);
  EXPECT_EQ(reinterpret_cast<uint32_t *>(empty.data)[5], 0xFF000005u);
  // Another size: nothing copied.
  GraphicsBitmap &other = make(4, 2, 1);
  EXPECT_EQ(_bitmap_copy(&other, &src), 0);
  EXPECT_EQ(reinterpret_cast<uint32_t *>(other.data)[0], 0u);
  // Different pitches: row by row (a library image of the same size has the same pitch; a
  // surface-backed source into memory copies through the locked rows).
  GraphicsBitmap &big = make(40, 40, 0);
  GraphicsBitmap &bigOwn = make(40, 40, 1);
  ASSERT_EQ(_bitmap_lock(&big), 1);
  // Marks the very last pixel, which arrives at the right place only if each side is stepped by
  // its own pitch through all 40 rows.
  reinterpret_cast<uint32_t *>(big.data + 39 * big.pitch)[39] = 0xFF123456u;
  EXPECT_EQ(_bitmap_copy(&bigOwn, &big), 1);
  EXPECT_EQ(reinterpret_cast<uint32_t *>(bigOwn.data + 39 * bigOwn.pitch)[39], 0xFF123456u);
  ASSERT_EQ(_bitmap_unlock(&big), 1);
  EXPECT_EQ(_bitmap_copy(&bigOwn, &big), 0);  // unlocked: no pixels to read
  // Two new surface-backed bitmaps: one blit of the whole area.
  GraphicsBitmap &a = make(40, 40, 0);
  GraphicsBitmap &b = make(40, 40, 0);
  // Neither bitmap is locked, so the copy cannot go through their data pointers; the blit counter
  // shows that the display did it.
  const int blits = display_->blits;
  EXPECT_EQ(_bitmap_copy(&b, &a), 1);
  EXPECT_EQ(display_->blits, blits + 1);
  EXPECT_EQ(_bitmap_copy(&b, &src), 0);
}

TEST(BitmapPremultiplyTest, RoundsEachChannel) {
  // The values sit around the rounding limit. With alpha 0x7F, channel 1 gives (127 + 127) / 255 =
  // 0 and channel 2 gives (254 + 127) / 255 = 1; with alpha 1, channel 0x80 gives (128 + 127) /
  // 255 = 1.
  const uint32_t in[] = {0x80FF0000u, 0xFF123456u, 0x00000000u, 0x80FFFFFFu, 0x01FF80FFu, 0x7F010203u};
  uint32_t out[6] = {};
  _bitmap_premultiply(out, in, 3, 2);
  for (int i = 0; i < 6; ++i) {
    const uint32_t a = in[i] >> 24;
    uint32_t expect = a << 24;
    for (int shift : {16, 8, 0}) {
      const uint32_t c = (in[i] >> shift) & 0xFF;
      expect |= static_cast<uint32_t>((c * a + 127) / 255) << shift;  // nearest
    }
    EXPECT_EQ(out[i], expect) << std::hex << in[i];
  }
  // Fixed results beside the formula, so a mistake shared by the loop and the function would still
  // show: (255 * 128 + 127) / 255 = 128, which is 0x80.
  EXPECT_EQ(out[0], 0x80800000u);
  EXPECT_EQ(out[1], 0xFF123456u);
  EXPECT_EQ(out[2], 0u);
  // In place.
  uint32_t same[] = {0x80FF0000u};
  _bitmap_premultiply(same, same, 1, 1);
  EXPECT_EQ(same[0], 0x80800000u);
}

}  // namespace
