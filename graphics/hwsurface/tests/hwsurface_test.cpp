// Images over graphics-layer surfaces, the device helpers and the "cairo" table, over the
// graphics layer's memory-backed display with the window system booted on it (its stack
// buffer is the related surface of every large image).
#include "hwsurface.h"

#include "mc_mem.h"
#include "sdk_print.h"
#include "window_test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every fill and blit the display receives.
std::vector<TavrixFillParam> *g_fills = nullptr;
// These point at the running fixture's vectors between SetUp and TearDown and are null otherwise,
// so a blit that arrives with no test recording is still carried out but not stored.
std::vector<TavrixBlitParam> *g_blits = nullptr;
// While true, maybeCreate gives null for every display surface asked for. It is read on each call,
// so a test can boot normally first and start refusing afterwards.
bool g_refuseCreate = false;

// The parameters are stored by value before the fake display runs. Pointers inside them, such as
// alpha, are copied as pointers only, so tests compare them with null and do not read through
// them.
int recordFill(void *p, const TavrixFillParam *f) {
  if (g_fills) g_fills->push_back(*f);
  return fake::fill(p, f);
}
int recordBlit(void *d, void *s, const TavrixBlitParam *b) {
  if (g_blits) g_blits->push_back(*b);
  return fake::blit(d, s, b);
}
void *maybeCreate(int format, int w, int h) { return g_refuseCreate ? nullptr : fake::create(format, w, h); }

// Fixture for tests that need the booted display. It puts recording hooks in front of the fake
// display's fill, blit and create, so a test can check both which device calls were made and which
// pixels came out.
class HwSurfaceTest : public wintest::WindowTest {
 protected:
  // The hooks go in after the base class has set itself up and before any test calls boot(), so
  // surfaces made during boot already pass through them.
  void SetUp() override {
    wintest::WindowTest::SetUp();
    TAVRIX_PORTING_SET(graphics_surface_fill, recordFill);
    TAVRIX_PORTING_SET(graphics_surface_blit, recordBlit);
    TAVRIX_PORTING_SET(graphics_surface_create, maybeCreate);
    g_fills = &fills_, g_blits = &blits_;
    g_refuseCreate = false;
  }
  // The recorders are detached before the base teardown runs, so late drawing there cannot append
  // to them, and the globals do not outlive the vectors they point to.
  void TearDown() override {
    g_fills = nullptr, g_blits = nullptr;
    g_refuseCreate = false;
    // The budget test leaves a memory size set. Setting 0 here after each test keeps that limit
    // from reaching the next one.
    McMem_setSize(0);
    sdk_print_close();
    wintest::WindowTest::TearDown();
  }
  // Boots with the layer's logs going to /hw.log under the file root.
  void bootLogging(const std::string &extra = "") {
    boot("debug-cairo-level = 100\ndebug-pixman-level = 100\ndebug-log-position = /hw.log\n" + extra);
    sdk_print_resetCache();
  }
  // Reads the whole log from the start on each call, so a search also sees lines written by
  // earlier steps of the same test. A file that does not exist gives an empty string.
  std::string log() {
    std::ifstream in(dir_ / "hw.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Makes an ARGB image that must be backed by a graphics-layer surface, which takes more than 900
  // pixels: 31 x 31 (961) qualifies, 10 x 10 does not. The caller destroys the image, and the
  // surface goes with it.
  cairo_surface_t *device(int w, int h) {
    cairo_surface_t *s = hwsurface_image_create(CAIRO_FORMAT_ARGB32, w, h);
    EXPECT_NE(s, nullptr);
    EXPECT_NE(cairo_image_surface_get_hsurface(s), nullptr);
    return s;
  }
  // Reads one four-byte pixel, so it does not suit A8 images. The lock comes before the read so
  // that queued device work has landed; its address outputs are not needed because cairo's data
  // pointer is used.
  static uint32_t pixel(cairo_surface_t *s, int x, int y) {
    cairo_surface_flush(s);
    McSurface *h = cairo_image_surface_get_hsurface(s);
    if (h) McSurface_lock(h, nullptr, nullptr);
    const auto *row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    const uint32_t v = reinterpret_cast<const uint32_t *>(row)[x];
    if (h) McSurface_unlock(h);
    return v;
  }
  // The braces zero everything not set here: no source, mask, transform or clip. maskAlpha has to
  // be set to -1 explicitly, because 0 would count as a solid mask of alpha 0 and make an OVER
  // draw nothing.
  static HwComposite solid(uint32_t colour, cairo_operator_t op, int x, int y, int w, int h) {
    HwComposite c{};
    c.op = op, c.colour = colour, c.maskAlpha = -1, c.filter = CAIRO_FILTER_NEAREST;
    c.dx = x, c.dy = y, c.width = w, c.height = h;
    return c;
  }
  // Takes the solid rectangle at the destination's origin and gives it a source, also read from
  // (0, 0). The reference is borrowed: the test still destroys the image itself.
  static HwComposite copy(cairo_surface_t *src, cairo_operator_t op, int w, int h) {
    HwComposite c = solid(0, op, 0, 0, w, h);
    c.source = src;
    return c;
  }

  std::vector<TavrixFillParam> fills_;
  std::vector<TavrixBlitParam> blits_;
};

// Checks that each refused argument gives its own cairo status on an error surface rather than a
// null pointer, and that a wrapped surface shares its buffer with the image without being owned by
// it.
TEST_F(HwSurfaceTest, AccelerationArgumentsGiveTheirStatusesAndLogLines) {
  bootLogging();
  // The stack buffer exists only once the window system is up, so the boot has to come first. At
  // 320 pixels of four bytes each, the smallest valid stride is 1280.
  McSurface *backing = McSurface_create(gfx_window_get_stack_surface(), 0, 320, 40);
  ASSERT_NE(backing, nullptr);
  // Each row breaks one rule and keeps the others. 1281 is not a multiple of 4, and 1276 is
  // aligned but under 1280. For 32768 x 40 the stride 131072 is exactly 4 x 32768, so only the
  // size is at fault. The 321 wide row also has its proper stride, 1284. A null line means no
  // message is looked for.
  struct Case {
    McSurface *surface;
    int format, width, height, stride;
    cairo_status_t status;
    const char *line;
  } cases[] = {
      {backing, 0, 320, 40, 1281, CAIRO_STATUS_INVALID_STRIDE,
       "[Cairo] cairo_image_surface_create_for_acceleration 1. stride=1281, align=3"},
      {backing, 0, 320, 40, 4 * 320 - 4, CAIRO_STATUS_INVALID_STRIDE,
       "[Cairo] cairo_image_surface_create_for_acceleration 3. stride=1276, minstride=1280"},
      {backing, 0, 320, 40, -1276, CAIRO_STATUS_INVALID_STRIDE,
       "[Cairo] cairo_image_surface_create_for_acceleration 2. stride=-1276, minstride=1280"},
      {backing, 34, 320, 40, 1280, CAIRO_STATUS_INVALID_FORMAT, nullptr},
      {backing, 0, 32768, 40, 131072, CAIRO_STATUS_INVALID_SIZE, nullptr},
      {backing, 0, 321, 40, 1284, CAIRO_STATUS_INVALID_SIZE, nullptr},  // wider than its surface
      {nullptr, 0, 320, 40, 1280, CAIRO_STATUS_NO_MEMORY, nullptr},
      {backing, 5, 320, 40, 1280, CAIRO_STATUS_SUCCESS, nullptr},  // the format is not read
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stride);
    cairo_surface_t *s = cairo_image_surface_create_for_acceleration(c.surface, c.format, c.width, c.height, c.stride);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cairo_surface_status(s), c.status);
    if (c.line) {
      // The log builds up over the loop, but the expected messages name different strides (1281,
      // 1276 and -1276), so a match cannot come from an earlier row.
      EXPECT_NE(log().find(c.line), std::string::npos) << log();
    }
    if (c.status == CAIRO_STATUS_SUCCESS) {
      EXPECT_EQ(cairo_image_surface_get_hsurface(s), backing);
      EXPECT_EQ(cairo_image_surface_get_format(s), CAIRO_FORMAT_ARGB32);
      // The image has no pixels of its own: drawing through cairo writes straight into the
      // surface's buffer.
      EXPECT_EQ(cairo_image_surface_get_data(s), McSurface_getBuffer(backing));
    } else {
      EXPECT_EQ(cairo_image_surface_get_hsurface(s), nullptr);
    }
    cairo_surface_destroy(s);
  }
  // A wrapped surface is left to its owner.
  const int destroyed = display_->destroyed;
  // The counter was read after the loop had destroyed the wrapping image, so a rise of one here
  // shows that the surface was still alive and that only its owner's call ended it.
  McSurface_destroy(backing);
  EXPECT_EQ(display_->destroyed, destroyed + 1);
}

// 31 x 30 is 930 pixels and needs a surface, which cannot be made without the stack buffer, so the
// result is null and not a memory image. 30 x 30 is exactly 900, stays in plain memory and works
// without the window system.
TEST_F(HwSurfaceTest, ImagesNeedTheWindowSystemForSurfaces) {
  start("");  // the graphics layer without the window system: no stack buffer
  EXPECT_EQ(hwsurface_image_create(CAIRO_FORMAT_ARGB32, 31, 30), nullptr);
  cairo_surface_t *small = hwsurface_image_create(CAIRO_FORMAT_ARGB32, 30, 30);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(cairo_image_surface_get_hsurface(small), nullptr);
  cairo_surface_destroy(small);
}

// A surface is used only for ARGB32 images of more than 900 pixels in total. 30 x 30 stays in
// memory, 31 x 30 and 1 x 901 do not. At 200 x 200 the A8 and RGB24 images stay in memory because
// of their format, and 0 x 5000 because its area is 0.
TEST_F(HwSurfaceTest, NineHundredPixelRuleAndOwnership) {
  bootLogging();
  struct Case {
    cairo_format_t format;
    int width, height;
    bool surface;
  } cases[] = {
      {CAIRO_FORMAT_ARGB32, 30, 30, false}, {CAIRO_FORMAT_ARGB32, 31, 30, true},
      {CAIRO_FORMAT_ARGB32, 1, 901, true},  {CAIRO_FORMAT_A8, 200, 200, false},
      {CAIRO_FORMAT_RGB24, 200, 200, false}, {CAIRO_FORMAT_ARGB32, 0, 5000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The baselines are taken anew for each row, since earlier rows have already moved both
    // counters.
    const int created = display_->created, destroyed = display_->destroyed;
    cairo_surface_t *s = hwsurface_image_create(c.format, c.width, c.height);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_hsurface(s) != nullptr, c.surface);
    EXPECT_EQ(display_->created, created + (c.surface ? 1 : 0));
    // An image with no area has no first byte to look at, so stride and contents are checked only
    // when there are pixels.
    if (c.width * c.height > 0) {
      // The stride may be larger than cairo's minimum for the width, so code that walks rows has
      // to use the reported stride and not width x 4.
      EXPECT_GE(cairo_image_surface_get_stride(s), cairo_format_stride_for_width(c.format, c.width));
      if (!c.surface) {
        EXPECT_EQ(cairo_image_surface_get_data(s)[0], 0);  // zeroed memory
      }
    }
    cairo_surface_destroy(s);
    // Here destroying the image also destroys its surface, unlike an image wrapped around a
    // surface that someone else made.
    EXPECT_EQ(display_->destroyed, destroyed + (c.surface ? 1 : 0));  // the image owned it
  }
  EXPECT_NE(log().find("[pixman] create_bits calloc(0x"), std::string::npos);
  // Both sides are tried just outside the range 0 to 32767. These sizes give null, where
  // cairo_image_surface_create_for_acceleration gives an error surface instead.
  for (auto [w, h] : {std::pair{-1, 4}, {4, -1}, {32768, 1}, {1, 32768}})
    EXPECT_EQ(hwsurface_image_create(CAIRO_FORMAT_ARGB32, w, h), nullptr) << w << "x" << h;
}

// Two different failures: when the display refuses a surface the image falls back to plain memory,
// but when the pixels do not fit the memory budget no image is made at all.
TEST_F(HwSurfaceTest, FailedSurfaceFallsBackToMemoryWithinTheBudget) {
  bootLogging();
  // Set only after the boot, which needs surfaces of its own from the same hook.
  g_refuseCreate = true;
  cairo_surface_t *s = hwsurface_image_create(CAIRO_FORMAT_ARGB32, 64, 64);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cairo_image_surface_get_hsurface(s), nullptr);
  cairo_surface_destroy(s);
  EXPECT_NE(log().find("[pixman] create_surface failed width:64 height:64"), std::string::npos);
  // Over the budget: nothing is made.
  long used = 0;
  McMem_statInfo(nullptr, nullptr, &used);
  // The pixels take 64 x 64 x 4 = 16384 bytes, so this limit is one byte short of what is in use
  // plus the image. The usage was read after the first image was destroyed, so that image is not
  // counted.
  McMem_setSize(used + 64 * 64 * 4 - 1);
  EXPECT_EQ(hwsurface_image_create(CAIRO_FORMAT_ARGB32, 64, 64), nullptr);
  EXPECT_NE(log().find("[pixman] create_surface max size:"), std::string::npos);
  // Room for the pixels and 1 MiB more. The display is still refusing surfaces at this point, so
  // this image also comes from plain memory.
  McMem_setSize(used + 64 * 64 * 4 + (1 << 20));
  s = hwsurface_image_create(CAIRO_FORMAT_ARGB32, 64, 64);
  EXPECT_NE(s, nullptr);
  cairo_surface_destroy(s);
}

// An OVER fill reaches the display with op 1 and a SOURCE fill with op 0. A solid mask shows up as
// a non-null alpha pointer next to the unchanged colour, not as a colour scaled beforehand.
TEST_F(HwSurfaceTest, SolidFillsGoToTheDevice) {
  boot();
  cairo_surface_t *dst = device(40, 40);
  struct Case {
    cairo_operator_t op;
    int mask, blend;
  } cases[] = {{CAIRO_OPERATOR_OVER, -1, 1}, {CAIRO_OPERATOR_SOURCE, -1, 0}, {CAIRO_OPERATOR_OVER, 0x80, 1}};
  for (const Case &c : cases) {
    fills_.clear();
    HwComposite f = solid(0xFF112233, c.op, 5, 6, 10, 12);
    f.maskAlpha = c.mask;
    ASSERT_EQ(hwsurface_composite(dst, &f), 1);
    // This stops the test when the count is wrong, since the checks below read element 0.
    ASSERT_EQ(fills_.size(), 1u);
    EXPECT_EQ(fills_[0].op, c.blend);
    EXPECT_EQ(fills_[0].colour, 0xFF112233u);
    EXPECT_EQ(fills_[0].x, 5);
    EXPECT_EQ(fills_[0].y, 6);
    EXPECT_EQ(fills_[0].width, 10);
    EXPECT_EQ(fills_[0].height, 12);
    if (c.mask >= 0) {
      ASSERT_NE(fills_[0].alpha, nullptr);
    } else {
      EXPECT_EQ(fills_[0].alpha, nullptr);
    }
  }
  // The rectangle starts at (5, 6), so this is its first pixel, and (4, 6) just left of it must
  // still hold the 0 it was created with.
  EXPECT_EQ(pixel(dst, 5, 6), 0xFF112233u);
  EXPECT_EQ(pixel(dst, 4, 6), 0u);
  // Other operators are cairo's, drawn on the locked pixels.
  fills_.clear();
  // The 2 x 2 corner lies outside the rectangle filled above and still holds 0, so adding the
  // colour gives exactly the colour. The return value 0 says that cairo drew it.
  HwComposite add = solid(0xFF010101, CAIRO_OPERATOR_ADD, 0, 0, 2, 2);
  EXPECT_EQ(hwsurface_composite(dst, &add), 0);
  EXPECT_TRUE(fills_.empty());
  EXPECT_EQ(pixel(dst, 0, 0), 0xFF010101u);
  cairo_surface_destroy(dst);
}

// hwsurface_composite may fall back to software or cairo, so the cases about what the device
// accepts call hwsurface_composite_device directly, where 0 means that it declined.
TEST_F(HwSurfaceTest, ScaledAndPlainCopiesAreOneBlit) {
  boot();
  cairo_surface_t *src = device(100, 100), *dst = device(300, 300);
  HwComposite c = copy(src, CAIRO_OPERATOR_OVER, 200, 200);
  // The matrix goes from destination to source, so a factor of 0.5 enlarges: 200 destination
  // pixels read 200 x 0.5 = 100 source pixels, which is the whole image in one scaled blit.
  cairo_matrix_init_scale(&c.transform, 0.5, 0.5);
  c.hasTransform = 1;
  ASSERT_EQ(hwsurface_composite(dst, &c), 1);
  ASSERT_EQ(blits_.size(), 1u);
  // This refers to an element of blits_, so it may be used only until the vector is cleared below.
  const TavrixBlitParam &b = blits_[0];
  EXPECT_EQ(b.scale, 1);
  EXPECT_EQ(b.op, 1);
  EXPECT_EQ(std::vector<int>({b.sx, b.sy, b.swidth, b.sheight}), std::vector<int>({0, 0, 100, 100}));
  EXPECT_EQ(std::vector<int>({b.dx, b.dy, b.dwidth, b.dheight}), std::vector<int>({0, 0, 200, 200}));

  // Untransformed: cut to the source without repeat; a start outside the source is not a device case.
  blits_.clear();
  // Starting at column 20 of 100 leaves 80 columns, so the 150 wide request shrinks to 80 in both
  // source and destination, still starting at destination column 7.
  HwComposite p = copy(src, CAIRO_OPERATOR_SOURCE, 150, 40);
  p.sx = 20, p.dx = 7;
  ASSERT_EQ(hwsurface_composite_device(dst, &p), 1);
  ASSERT_EQ(blits_.size(), 1u);
  EXPECT_EQ(std::vector<int>({blits_[0].sx, blits_[0].swidth, blits_[0].dx, blits_[0].dwidth, blits_[0].scale,
                              blits_[0].op}),
            std::vector<int>({20, 80, 7, 80, 0, 0}));
  // Columns run from 0 to 99, so 100 is the first start with nothing to read. The device declines
  // it and does not report an empty copy as drawn.
  p.sx = 100;
  EXPECT_EQ(hwsurface_composite_device(dst, &p), 0);
  cairo_surface_destroy(src);
  cairo_surface_destroy(dst);
}

// Checks how a repeating source is cut into blits: a new blit starts at each tile edge, and an
// axis that does not repeat is cut to what the source has left.
TEST_F(HwSurfaceTest, RepeatsAreTiledAlongTheirAxes) {
  boot();
  cairo_surface_t *src = device(10, 100), *dst = device(60, 60);
  cairo_surface_t *tile = device(31, 31);
  struct Case {
    int extend, sx, sy;
    cairo_surface_t *source;
    int width, height;
    // Traced by hand: 25 across a 10 wide source is 10 + 10 + 5. From row 95 of 100, 25 rows are 5
    // and then 20. A start at column -3 wraps to column 7, leaving 3 columns and then the other 9
    // of 12, while 50 rows from row 70 are cut to 30.
    std::vector<int> widths, heights;  // of the blits, in order
  } cases[] = {
      {HWSURFACE_EXTEND_REPEAT, 0, 0, tile, 25, 25, {25}, {25}},                      // inside one tile
      {HWSURFACE_EXTEND_REPEAT_X, 0, 0, src, 25, 50, {10, 10, 5}, {50, 50, 50}},      // along x only
      {HWSURFACE_EXTEND_REPEAT_Y, 0, 95, src, 8, 25, {8, 8}, {5, 20}},                // wraps from row 95
      {HWSURFACE_EXTEND_REPEAT_X, -3, 70, src, 12, 50, {3, 9}, {30, 30}},             // height cut to the source
  };
  for (const Case &c : cases) {
    blits_.clear();
    HwComposite h = copy(c.source, CAIRO_OPERATOR_OVER, c.width, c.height);
    h.extend = c.extend, h.sx = c.sx, h.sy = c.sy;
    ASSERT_EQ(hwsurface_composite_device(dst, &h), 1);
    std::vector<int> widths, heights;
    for (const auto &b : blits_) {
      widths.push_back(b.swidth), heights.push_back(b.sheight);
      // Tiling never stretches: each piece is copied at its own size.
      EXPECT_EQ(b.swidth, b.dwidth);
      EXPECT_EQ(b.scale, 0);
    }
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(heights, c.heights);
  }
  // Along one axis only, the other axis must start inside the source.
  HwComposite outside = copy(src, CAIRO_OPERATOR_OVER, 5, 5);
  // Row 100 is just past the source and y does not repeat here, so there is no row to copy. The
  // same start along a repeating axis would wrap.
  outside.extend = HWSURFACE_EXTEND_REPEAT_X, outside.sy = 100;
  EXPECT_EQ(hwsurface_composite_device(dst, &outside), 0);
  cairo_surface_destroy(tile);
  cairo_surface_destroy(src);
  cairo_surface_destroy(dst);
}

// Covers a tile repeated both ways: 25 is 10 + 10 + 5 on each axis, which makes 3 x 3 pieces, and
// the pixels must show the tile starting anew at each edge.
TEST_F(HwSurfaceTest, RepeatingTenByTenOverTwentyFiveIsNineBlits) {
  boot();
  cairo_surface_t *dst = device(60, 60);
  // A 10x10 image is plain memory by the 900-pixel rule; a surface-backed one is made by
  // wrapping a 10x10 McSurface.
  McSurface *backing = McSurface_create(gfx_window_get_stack_surface(), 0, 10, 10);
  // The stride is 10 pixels of 4 bytes. The image only borrows the surface, so both are released
  // separately at the end, the image first.
  cairo_surface_t *tile = cairo_image_surface_create_for_acceleration(backing, 0, 10, 10, 40);
  ASSERT_EQ(cairo_surface_status(tile), CAIRO_STATUS_SUCCESS);
  // Colour the tile: left half red, right half blue, through cairo on the locked pixels.
  HwComposite red = solid(0xFFFF0000, CAIRO_OPERATOR_SOURCE, 0, 0, 5, 10);
  HwComposite blue = solid(0xFF0000FF, CAIRO_OPERATOR_SOURCE, 5, 0, 5, 10);
  hwsurface_composite(tile, &red);
  hwsurface_composite(tile, &blue);
  // Forgets anything recorded while the tile was coloured, so the count below is that of the
  // repeated copy alone.
  blits_.clear();
  HwComposite h = copy(tile, CAIRO_OPERATOR_SOURCE, 25, 25);
  h.extend = HWSURFACE_EXTEND_REPEAT;
  ASSERT_EQ(hwsurface_composite(dst, &h), 1);
  ASSERT_EQ(blits_.size(), 9u);
  std::vector<std::pair<int, int>> sizes;
  for (const auto &b : blits_) sizes.emplace_back(b.dwidth, b.dheight);
  // The order matters too: pieces run left to right and then down, so the narrow 5 wide piece ends
  // each row and the 5 high pieces come last.
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{
                       {10, 10}, {10, 10}, {5, 10}, {10, 10}, {10, 10}, {5, 10}, {10, 5}, {10, 5}, {5, 5}}));
  // Column 12 is column 2 of the second tile, in its red half. Below, 17 is column 7 and blue, and
  // 24 is column 4 and red again. Column 25 lies past the rectangle and stays 0.
  EXPECT_EQ(pixel(dst, 12, 3), 0xFFFF0000u);
  EXPECT_EQ(pixel(dst, 17, 13), 0xFF0000FFu);
  EXPECT_EQ(pixel(dst, 24, 24), 0xFFFF0000u);
  EXPECT_EQ(pixel(dst, 25, 0), 0u);
  cairo_surface_destroy(tile);
  McSurface_destroy(backing);
  cairo_surface_destroy(dst);
}

// These matrices have to fall through both earlier stages. The software path accepts only a
// positive xx, a non-zero yy and no xy or yx, so classify() calls each of them Other, and cairo is
// left to draw or to refuse.
TEST_F(HwSurfaceTest, TransformsTheDeviceCannotDoAreCairos) {
  boot();
  cairo_surface_t *src = device(40, 40), *dst = device(40, 40);
  HwComposite fill = solid(0xFF00FF00, CAIRO_OPERATOR_SOURCE, 0, 0, 40, 40);
  hwsurface_composite(src, &fill);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The matrix fields are in cairo's order xx, yx, xy, yy, x0, y0. The rotation row therefore
  // reads source x = 39 - y and source y = x.
  struct Case {
    const char *name;
    cairo_matrix_t m;
  } cases[] = {
      {"zero scale", {0, 0, 0, 1, 0, 0}},
      {"singular", {1, 1, 1, 1, 0, 0}},
      {"not finite", {nan, 0, 0, 1, 0, 0}},
      {"negative scale", {-1, 0, 0, 1, 39, 0}},
      {"rotation", {0, 1, -1, 0, 39, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    blits_.clear();
    HwComposite h = copy(src, CAIRO_OPERATOR_SOURCE, 40, 40);
    h.hasTransform = 1, h.transform = c.m;
    // The device is asked alone first, then the full helper, where 0 means that neither the device
    // nor the software path took the rectangle.
    EXPECT_EQ(hwsurface_composite_device(dst, &h), 0);
    EXPECT_EQ(hwsurface_composite(dst, &h), 0);
    EXPECT_TRUE(blits_.empty());
  }
  // The mirrored and rotated copies were drawn by cairo.
  EXPECT_EQ(pixel(dst, 10, 10), 0xFF00FF00u);
  cairo_surface_destroy(src);
  cairo_surface_destroy(dst);
}

// A pushed group's target carries the group mark. When it is popped, the surface in the resulting
// pattern is marked premultiplied instead, because cairo drew premultiplied colour into it.
TEST_F(HwSurfaceTest, GroupsMarkTheirSurfaces) {
  boot();
  cairo_surface_t *dst = device(40, 40);
  cairo_t *cr = cairo_create(dst);
  hwsurface_push_group(cr, CAIRO_CONTENT_COLOR_ALPHA);
  EXPECT_EQ(hwsurface_get_group(cairo_get_group_target(cr)), 1);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_pattern_t *group = hwsurface_pop_group(cr);
  cairo_surface_t *surface = nullptr;
  // The pattern keeps ownership of this surface, so it is not destroyed here and must be looked at
  // before the pattern goes.
  ASSERT_EQ(cairo_pattern_get_surface(group, &surface), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(hwsurface_get_premultiplied(surface), 1);
  cairo_pattern_destroy(group);
  cairo_destroy(cr);
  // The marks belong to the group's own surface: pushing and popping leaves the destination
  // beneath unmarked.
  EXPECT_EQ(hwsurface_get_premultiplied(dst), 0);
  cairo_image_surface_set_premultiplied(dst, 1);
  EXPECT_EQ(hwsurface_get_premultiplied(dst), 1);
  cairo_surface_destroy(dst);
}

// Runs without the window fixture, since glyph positions need only a plain cairo image. Two
// layouts of the same text are compared, so the result does not depend on the font's own advances.
TEST(HwSurfaceFontTest, SpacingMovesEachGlyph) {
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  cairo_t *cr = cairo_create(s);
  cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 16);
  // The context owns this font, so it is not destroyed here and is used only while the context is
  // alive.
  cairo_scaled_font_t *font = cairo_get_scaled_font(cr);
  EXPECT_EQ(cairo_scaled_font_get_letterSpacing(font), 0);
  EXPECT_EQ(cairo_scaled_font_get_wordSpacing(font), 0);
  cairo_glyph_t *plain = nullptr;
  int plainCount = 0;
  ASSERT_EQ(hwsurface_text_to_glyphs(font, 3, 20, "ab c", -1, &plain, &plainCount), CAIRO_STATUS_SUCCESS);
  // The comparison below goes glyph by glyph and relies on one glyph for each of the four
  // characters, the space included.
  ASSERT_EQ(plainCount, 4);
  cairo_scaled_font_set_letterSpacing(font, 2);
  cairo_scaled_font_set_wordSpacing(font, 5);
  EXPECT_EQ(cairo_scaled_font_get_letterSpacing(font), 2);
  EXPECT_EQ(cairo_scaled_font_get_wordSpacing(font), 5);
  cairo_glyph_t *spaced = nullptr;
  int count = 0;
  ASSERT_EQ(hwsurface_text_to_glyphs(font, 3, 20, "ab c", -1, &spaced, &count), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(count, 4);
  // Each glyph is moved by the spacing of those before it: letter spacing 2 after every glyph,
  // plus word spacing 5 after a space. So c moves by 2 + 2 + 2 + 5 = 11, and the first glyph stays
  // where it was.
  const double shifts[] = {0, 2, 4, 4 + 2 + 5};  // a, b, space (after b), c (after the space)
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(spaced[i].x, plain[i].x + shifts[i]) << i;
    EXPECT_DOUBLE_EQ(spaced[i].y, plain[i].y);
  }
  cairo_glyph_free(plain);
  cairo_glyph_free(spaced);
  // A null font is ignored.
  cairo_scaled_font_set_letterSpacing(nullptr, 3);
  EXPECT_EQ(cairo_scaled_font_get_letterSpacing(nullptr), 0);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// A "cairo" record whose slots count their calls and forward to the library.
int g_slotCalls[2];
// Called through an untyped table slot, so its signature must match
// cairo_image_surface_create_for_data exactly. The compiler cannot check that past the cast to
// void pointer.
cairo_surface_t *countingCreate(unsigned char *data, cairo_format_t f, int w, int h, int stride) {
  ++g_slotCalls[0];
  return cairo_image_surface_create_for_data(data, f, w, h, stride);
}
cairo_status_t countingWrite(cairo_surface_t *s, const char *name) {
  ++g_slotCalls[1];
  return cairo_surface_write_to_png(s, name);
}

// Reads a PNG with Pillow, independently of cairo's own reader, and gives one line of ten numbers:
// width, height, then red, green, blue and alpha of the first and of the last pixel. An empty
// string means that Python could not be run or printed nothing.
std::string pillow(const std::filesystem::path &file) {
  const std::string cmd = std::string(HWSURFACE_PYTHON) +
                          " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
                          "print(im.size[0], im.size[1], *im.getpixel((0, 0)), *im.getpixel((im.size[0] - 1, "
                          "im.size[1] - 1)))\" '" + file.string() + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buffer[256] = {};
  std::string out = std::fgets(buffer, sizeof buffer, p) ? buffer : "";
  // The exit status is not looked at. A script that fails prints nothing to this pipe, so the
  // comparison with the expected text fails anyway.
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Has two halves. The module hooks must add and remove the "cairo" table with the library
// functions in slots 0 and 1. Then a table of counting functions stands in for it, to show that
// the frame dump calls through the table.
TEST_F(HwSurfaceTest, ModuleHooksRegisterTheTableAndTheDumpUsesIt) {
  ASSERT_EQ(cairo_initialize(), 1);
  void **table = nullptr;
  ASSERT_EQ(sdk_queryModule("cairo", reinterpret_cast<void **>(&table)), 1);
  EXPECT_EQ(table[0], reinterpret_cast<void *>(&cairo_image_surface_create_for_data));
  EXPECT_EQ(table[1], reinterpret_cast<void *>(&cairo_surface_write_to_png));
  EXPECT_EQ(cairo_start(), 1);
  cairo_stop();
  cairo_finalize();
  // After finalize the name is free again, which the registration of the counting record below
  // depends on.
  EXPECT_EQ(sdk_queryModule("cairo", reinterpret_cast<void **>(&table)), 0);

  // The PNG dump goes through slots 0 and 1.
  void *slots[2] = {reinterpret_cast<void *>(&countingCreate), reinterpret_cast<void *>(&countingWrite)};
  SdkModule record{};
  record.table = slots;
  ASSERT_EQ(sdk_registerModule("cairo", &record), 1);
  g_slotCalls[0] = g_slotCalls[1] = 0;
  std::filesystem::create_directories(dir_ / "shots");
  boot("gfx.frame = 1\ngfx.frame[0].width = 64\ngfx.frame[0].height = 32\n"
       "gfx.frame[0].margin.width = 64\ngfx.frame[0].margin.height = 32\nframe-to-png = shots\n");
  fake::Surface *stackPixels = stack();
  ASSERT_NE(stackPixels, nullptr);
  // The whole stack buffer becomes opaque blue and its last pixel green. With different colours in
  // opposite corners, a flipped image or swapped channels would change the expected text.
  std::fill(stackPixels->pixels.begin(), stackPixels->pixels.end(), 0xFF0000FFu);
  stackPixels->at(stackPixels->width - 1, stackPixels->height - 1) = 0xFF00FF00u;
  McRect r{0, 0, 8, 8};
  // Updating a small region is enough to write a picture, and the file still has the size of the
  // whole stack buffer.
  McGraphics_updateRegion(&r);
  EXPECT_GE(g_slotCalls[0], 1);
  EXPECT_GE(g_slotCalls[1], 1);
  const auto file = dir_ / "shots" / "screen_00000.png";
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string size = std::to_string(stackPixels->width) + " " + std::to_string(stackPixels->height);
  // Blue 0xFF0000FF reads as 0 0 255 255 in RGBA order, and green 0xFF00FF00 as 0 255 0 255.
  EXPECT_EQ(pillow(file), size + " 0 0 255 255 0 255 0 255");
  sdk_unregisterModule("cairo");
}

}  // namespace

namespace {

// Premultiplied test pixels (no channel above alpha) and mask bytes covering 0, 255 and between.
void fillPattern(cairo_surface_t *s, uint32_t seed) {
  // Writes straight into the image's memory, hence the flush before and the dirty mark after. It
  // takes no lock itself, so callers lock a surface-backed image around the call.
  cairo_surface_flush(s);
  uint8_t *data = cairo_image_surface_get_data(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const bool a8 = cairo_image_surface_get_format(s) == CAIRO_FORMAT_A8;
  // The sequence depends only on the seed, so two images of the same size and format filled with
  // the same seed start out identical. Comparisons with a reference rely on this.
  uint32_t x = seed;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      x = x * 1103515245u + 12345u;
      const uint32_t r = x >> 8;
      if (a8) {
        static const uint8_t special[] = {0, 255, 1, 254, 128, 127};
        data[j * stride + i] = (i + j) % 3 == 0 ? special[(i + j) % 6] : static_cast<uint8_t>(r);
      } else {
        // The remainder by a + 1 keeps each channel at or below alpha, as premultiplied colour
        // requires. With alpha 0 it is a remainder by 1, which gives 0.
        const uint32_t a = r & 0xFF, red = (r >> 8) % (a + 1), g = (r >> 16) % (a + 1), b = (r ^ (r >> 12)) % (a + 1);
        reinterpret_cast<uint32_t *>(data + j * stride)[i] = (a << 24) | (red << 16) | (g << 8) | b;
      }
    }
  cairo_surface_mark_dirty(s);
}

// Draws the same masked copy with cairo on plain memory and with the helper on surfaces. Where the
// mask is between 0 and 255, the old destination must show through in proportion.
TEST_F(HwSurfaceTest, SourceThroughAClipMaskMatchesCairo) {
  boot();
  const int W = 40, H = 30;
  cairo_surface_t *src = device(W, H);
  cairo_surface_t *mask = cairo_image_surface_create(CAIRO_FORMAT_A8, W, H);
  cairo_surface_t *dst = device(W, H);
  cairo_surface_t *reference = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  McSurface_lock(cairo_image_surface_get_hsurface(src), nullptr, nullptr);
  fillPattern(src, 1);
  McSurface_unlock(cairo_image_surface_get_hsurface(src));
  fillPattern(mask, 2);
  McSurface_lock(cairo_image_surface_get_hsurface(dst), nullptr, nullptr);
  fillPattern(dst, 3);
  McSurface_unlock(cairo_image_surface_get_hsurface(dst));
  // The same seed as the destination, so both start from equal pixels. This matters because the
  // blend keeps part of them.
  fillPattern(reference, 3);
  // cairo's SOURCE through a mask, on plain memory: offsets (sx, sy) = (2, 1), (mx, my) =
  // (0, 3), destination (4, 2), 30 x 20 (cut at the images' edges).
  cairo_t *cr = cairo_create(reference);
  cairo_rectangle(cr, 4, 2, 30, 20);
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // An image is placed at destination minus offset: at (2, 1), destination pixel (4, 2) reads
  // source pixel (2, 1). The mask goes to (4, -1) in the same way, so that pixel reads mask pixel
  // (0, 3).
  cairo_set_source_surface(cr, src, 4 - 2, 2 - 1);
  cairo_mask_surface(cr, mask, 4 - 0, 2 - 3);
  cairo_destroy(cr);
  cairo_surface_flush(reference);
  ASSERT_EQ(hwsurface_source_through_mask(dst, src, mask, 2, 1, 0, 3, 4, 2, 30, 20), 1);
  int worst = 0;
  const uint8_t *want = cairo_image_surface_get_data(reference);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint32_t got = pixel(dst, x, y), ref = reinterpret_cast<const uint32_t *>(want + y * W * 4)[x];
      for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((ref >> shift) & 0xFF)));
    }
  // A difference of one step per channel is allowed, since products may be rounded at different
  // points of the calculation.
  EXPECT_LE(worst, 1);
  // Wrong formats are refused.
  EXPECT_EQ(hwsurface_source_through_mask(dst, src, src, 0, 0, 0, 0, 0, 0, 4, 4), 0);
  // Without a source the call is refused with 0, while a rectangle starting at column 40 of a 40
  // wide destination is valid and returns 1 with nothing drawn.
  EXPECT_EQ(hwsurface_source_through_mask(dst, nullptr, mask, 0, 0, 0, 0, 0, 0, 4, 4), 0);
  // A rectangle wholly outside does nothing.
  EXPECT_EQ(hwsurface_source_through_mask(dst, src, mask, 0, 0, 0, 0, W, 0, 4, 4), 1);
  for (cairo_surface_t *s : {src, mask, dst, reference}) cairo_surface_destroy(s);
}


// ---- Software paths against cairo on plain memory ----------------------------------------

// A plain-memory copy of an image's pixels (read under the surface lock).
cairo_surface_t *plainCopy(cairo_surface_t *s) {
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const cairo_format_t format = cairo_image_surface_get_format(s);
  cairo_surface_t *copy = cairo_image_surface_create(format, w, h);
  cairo_surface_flush(s);
  McSurface *hs = cairo_image_surface_get_hsurface(s);
  if (hs) McSurface_lock(hs, nullptr, nullptr);
  // A8 takes one byte per pixel, the other formats used here four. Only these bytes of each row
  // are copied, row by row, because the two images may have different strides.
  const int bytes = format == CAIRO_FORMAT_A8 ? w : w * 4;
  for (int y = 0; y < h; ++y)
    std::memcpy(cairo_image_surface_get_data(copy) + y * cairo_image_surface_get_stride(copy),
                cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s), bytes);
  if (hs) McSurface_unlock(hs);
  cairo_surface_mark_dirty(copy);
  return copy;
}

// Straight pixels as cairo's premultiplied colour (x × a / 255 rounded).
cairo_surface_t *premultipliedCopy(cairo_surface_t *straight) {
  cairo_surface_t *copy = plainCopy(straight);
  uint8_t *data = cairo_image_surface_get_data(copy);
  const int w = cairo_image_surface_get_width(copy), h = cairo_image_surface_get_height(copy);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t &p = reinterpret_cast<uint32_t *>(data + y * cairo_image_surface_get_stride(copy))[x];
      const uint32_t a = p >> 24;
      // Alpha is put in first and the loop stops at bit 24, so alpha itself is not scaled. For a
      // channel of 200 and alpha 128, (200 x 128 + 127) / 255 gives 100.
      uint32_t out = a << 24;
      for (int shift = 0; shift < 24; shift += 8) out |= ((((p >> shift) & 0xFF) * a + 127) / 255) << shift;
      p = out;
    }
  cairo_surface_mark_dirty(copy);
  return copy;
}

// Pixels in a premultiplied source whose colour is above its alpha, so that straight and
// premultiplied readings differ.
void makeStraight(cairo_surface_t *s) {
  McSurface *hs = cairo_image_surface_get_hsurface(s);
  if (hs) McSurface_lock(hs, nullptr, nullptr);
  uint8_t *data = cairo_image_surface_get_data(s);
  for (int y = 0; y < cairo_image_surface_get_height(s); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
      uint32_t &p = reinterpret_cast<uint32_t *>(data + y * cairo_image_surface_get_stride(s))[x];
      // Keeps alpha and inverts the colour bits, so 0x40102030 becomes 0x40EFDFCF, whose channels
      // are far above its alpha. Calling this twice would restore the first pixels.
      p = (p & 0xFF000000u) | (~p & 0x00FFFFFFu);
    }
  if (hs) McSurface_unlock(hs);
  cairo_surface_mark_dirty(s);
}

// The composite drawn by cairo on plain copies: `c` with its images replaced.
void cairoReference(cairo_surface_t *dst, const HwComposite &c, cairo_surface_t *src, cairo_surface_t *mask) {
  cairo_t *cr = cairo_create(dst);
  // The clip limits drawing to the composite's rectangle, since the paint and mask calls below
  // would otherwise cover the whole image.
  cairo_rectangle(cr, c.dx, c.dy, c.width, c.height);
  cairo_clip(cr);
  cairo_set_operator(cr, c.op);
  if (src) {
    cairo_pattern_t *pattern = cairo_pattern_create_for_surface(src);
    cairo_matrix_t m;
    // Maps the destination corner (dx, dy) to the source offset (sx, sy). The composite's own
    // transform is applied after this step, the same order in which the Sampler adds the offset
    // and then uses the matrix.
    cairo_matrix_init_translate(&m, c.sx - c.dx, c.sy - c.dy);
    if (c.hasTransform) cairo_matrix_multiply(&m, &m, &c.transform);
    cairo_pattern_set_matrix(pattern, &m);
    // Only the two-way repeat is carried over. Repeats along a single axis would be drawn as no
    // repeat, so this reference suits cases with no repeat or the full one.
    cairo_pattern_set_extend(pattern, c.extend == HWSURFACE_EXTEND_REPEAT ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
    cairo_pattern_set_filter(pattern, c.filter);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
  } else {
    const uint32_t v = c.colour;
    // The colour goes in as straight channels with separate alpha, and cairo premultiplies it,
    // just as softwareComposite does with its solid colour.
    cairo_set_source_rgba(cr, ((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0,
                          (v >> 24) / 255.0);
  }
  // A mask image takes precedence over a solid mask alpha, and a negative alpha means neither. The
  // mask is placed so that (dx, dy) reads its pixel (mx, my).
  if (mask)
    cairo_mask_surface(cr, mask, c.dx - c.mx, c.dy - c.my);
  else if (c.maskAlpha >= 0)
    cairo_paint_with_alpha(cr, c.maskAlpha / 255.0);
  else
    cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(dst);
}

// Gives the largest difference in any channel of any pixel. It compares copies taken under the
// surface lock, so queued device work is included. Both images must have four-byte pixels, and the
// second must be at least as large as the first.
int worstChannel(cairo_surface_t *a, cairo_surface_t *b) {
  cairo_surface_t *pa = plainCopy(a), *pb = plainCopy(b);
  int worst = 0;
  for (int y = 0; y < cairo_image_surface_get_height(pa); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(pa); ++x) {
      const uint32_t u = reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(pa) + y * cairo_image_surface_get_stride(pa))[x];
      const uint32_t v = reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(pb) + y * cairo_image_surface_get_stride(pb))[x];
      for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((u >> shift) & 0xFF) - static_cast<int>((v >> shift) & 0xFF)));
    }
  cairo_surface_destroy(pa);
  cairo_surface_destroy(pb);
  return worst;
}

// Sends one composite per row down each software path and compares the pixels with cairo's. The
// return value is checked as well, because the device or cairo could give similar pixels by
// another route.
TEST_F(HwSurfaceTest, SoftwarePathsMatchCairo) {
  boot();
  const int W = 40, H = 30;
  // Scales by powers of two keep the bilinear fractions exact in cairo's 7 bits and our 8.
  const cairo_matrix_t flipHalf = {0.5, 0, 0, -0.5, 25, 25};  // reaches past the source's right edge
  // Source y is 30 - y, so the destination row with centre 1.5 reads centre 28.5, and the negative
  // yy makes classify() call it Flip.
  const cairo_matrix_t flip = {1, 0, 0, -1, 0, H};
  const cairo_matrix_t half = {0.5, 0, 0, 0.5, 3, 2};
  const cairo_matrix_t rotate = {0, 1, -1, 0, W, 0};
  enum Mask { kNone, kA8, kArgb };
  enum Source { kPremultiplied, kStraight, kSolid };
  // The last field is the route expected. A row with clip set blends the source with the
  // destination through the A8 mask, while the same mask without clip replaces pixels by source x
  // mask.
  struct Case {
    const char *name;
    cairo_operator_t op;
    Source source;
    bool sourceOnSurface;
    const cairo_matrix_t *transform;
    int extend;
    cairo_filter_t filter;
    Mask mask;
    int clip, maskAlpha, drawn;
  } cases[] = {
      {"flipped bilinear copy", CAIRO_OPERATOR_SOURCE, kPremultiplied, true, &flipHalf, HWSURFACE_EXTEND_NONE,
       CAIRO_FILTER_BILINEAR, kNone, 0, -1, HWSURFACE_DRAWN_IN_SOFTWARE},
      {"flipped bilinear repeat over", CAIRO_OPERATOR_OVER, kPremultiplied, true, &flipHalf,
       HWSURFACE_EXTEND_REPEAT, CAIRO_FILTER_BILINEAR, kNone, 0, -1, HWSURFACE_DRAWN_IN_SOFTWARE},
      {"flipped straight over", CAIRO_OPERATOR_OVER, kStraight, true, &flip, HWSURFACE_EXTEND_NONE,
       CAIRO_FILTER_BILINEAR, kNone, 0, -1, HWSURFACE_DRAWN_IN_SOFTWARE},
      {"scaled source through an a8 mask", CAIRO_OPERATOR_SOURCE, kPremultiplied, true, &half,
       HWSURFACE_EXTEND_NONE, CAIRO_FILTER_NEAREST, kA8, 0, -1, HWSURFACE_DRAWN_IN_SOFTWARE},
      {"flipped source through the clip mask", CAIRO_OPERATOR_SOURCE, kPremultiplied, true, &flipHalf,
       HWSURFACE_EXTEND_NONE, CAIRO_FILTER_BILINEAR, kA8, 1, -1, HWSURFACE_DRAWN_IN_SOFTWARE},
      {"scaled source through the clip mask", CAIRO_OPERATOR_SOURCE, kPremultiplied, false, &half,
       HWSURFACE_EXTEND_REPEAT, CAIRO_FILTER_BILINEAR, kA8, 1, -1, HWSURFACE_DRAWN_IN_SOFTWARE},
      {"solid through an ARGB mask", CAIRO_OPERATOR_OVER, kSolid, true, nullptr, HWSURFACE_EXTEND_NONE,
       CAIRO_FILTER_NEAREST, kArgb, 0, -1, HWSURFACE_DRAWN_IN_SOFTWARE},
      {"straight over from plain memory", CAIRO_OPERATOR_OVER, kStraight, false, nullptr, HWSURFACE_EXTEND_NONE,
       CAIRO_FILTER_NEAREST, kNone, 0, 0x90, HWSURFACE_DRAWN_IN_SOFTWARE},
      {"premultiplied over between surfaces", CAIRO_OPERATOR_OVER, kPremultiplied, true, nullptr,
       HWSURFACE_EXTEND_REPEAT, CAIRO_FILTER_NEAREST, kNone, 0, -1, HWSURFACE_DRAWN_IN_SOFTWARE},
      {"straight over between surfaces", CAIRO_OPERATOR_OVER, kStraight, true, nullptr, HWSURFACE_EXTEND_NONE,
       CAIRO_FILTER_NEAREST, kNone, 0, -1, HWSURFACE_DRAWN_BY_DEVICE},
      {"rotated straight over", CAIRO_OPERATOR_OVER, kStraight, true, &rotate, HWSURFACE_EXTEND_NONE,
       CAIRO_FILTER_NEAREST, kNone, 0, -1, HWSURFACE_DRAWN_BY_CAIRO},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    cairo_surface_t *src = nullptr, *mask = nullptr;
    if (k.source != kSolid) {
      // The plain-memory source is only 20 x 15, smaller than the 33 x 27 rectangle, so these rows
      // also cover reads past its edges, either as 0 or repeated.
      src = k.sourceOnSurface ? device(W, H) : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 15);
      McSurface *hs = cairo_image_surface_get_hsurface(src);
      if (hs) McSurface_lock(hs, nullptr, nullptr);
      fillPattern(src, 11);
      if (hs) McSurface_unlock(hs);
      // A straight source gets colours above its alpha and no mark; otherwise the image is marked
      // premultiplied. The mark decides whether an OVER multiplies the colour by alpha first.
      // makeStraight takes the lock itself, so the lock around the fill is released before it.
      if (k.source == kStraight) makeStraight(src);
      else cairo_image_surface_set_premultiplied(src, 1);
    }
    if (k.mask == kA8) {
      mask = cairo_image_surface_create(CAIRO_FORMAT_A8, W, H);
      fillPattern(mask, 12);
    } else if (k.mask == kArgb) {
      mask = device(W, H);
      McSurface_lock(cairo_image_surface_get_hsurface(mask), nullptr, nullptr);
      fillPattern(mask, 12);
      McSurface_unlock(cairo_image_surface_get_hsurface(mask));
    }
    cairo_surface_t *dst = device(W, H);
    McSurface_lock(cairo_image_surface_get_hsurface(dst), nullptr, nullptr);
    fillPattern(dst, 13);
    McSurface_unlock(cairo_image_surface_get_hsurface(dst));

    HwComposite c{};
    c.op = k.op, c.source = src, c.colour = 0xB0FF4020, c.extend = k.extend, c.filter = k.filter;
    c.maskAlpha = k.maskAlpha, c.mask = mask, c.clip = k.clip;
    // Within each pair the x and y offsets differ, so mixing up the two axes would show. The
    // rectangle fits the destination from (4, 2), and from row 3 the 30 row mask has exactly the
    // 27 rows needed.
    c.sx = 2, c.sy = 1, c.mx = 1, c.my = 3, c.dx = 4, c.dy = 2, c.width = 33, c.height = 27;
    if (k.transform) c.hasTransform = 1, c.transform = *k.transform;

    // Taken before the composite runs, so cairo starts from the same destination pixels.
    cairo_surface_t *reference = plainCopy(dst);
    // Cairo reads ARGB as premultiplied, so a straight source has to be converted for it, while
    // the helper is given the straight pixels.
    cairo_surface_t *refSrc = src ? (k.source == kStraight ? premultipliedCopy(src) : plainCopy(src)) : nullptr;
    cairo_surface_t *refMask = mask ? plainCopy(mask) : nullptr;
    if (k.mask == kA8 && !k.clip) {
      // SOURCE through a plain a8 mask writes source × m, and nothing where m is 0.
      cairo_surface_t *written = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
      // Drawn onto a cleared image, where cairo's SOURCE through a mask leaves just source x mask,
      // since the old destination adds 0.
      cairoReference(written, c, refSrc, refMask);
      uint8_t *out = cairo_image_surface_get_data(reference);
      const uint8_t *in = cairo_image_surface_get_data(written), *m = cairo_image_surface_get_data(refMask);
      for (int y = c.dy; y < c.dy + c.height && y < H; ++y)
        for (int x = c.dx; x < c.dx + c.width && x < W; ++x) {
          // From destination to mask coordinates: the first column, x = 4, reads mask column 4 - 4
          // + 1 = 1. Where the mask is 0 or has ended, the reference keeps the destination's
          // pixel.
          const int mx = x - c.dx + c.mx, my = y - c.dy + c.my;
          if (mx < W && my < H && m[my * cairo_image_surface_get_stride(refMask) + mx] != 0)
            std::memcpy(out + y * W * 4 + x * 4, in + y * W * 4 + x * 4, 4);
        }
      cairo_surface_mark_dirty(reference);
      cairo_surface_destroy(written);
    } else {
      cairoReference(reference, c, refSrc, refMask);
    }
    blits_.clear();
    // The software results below are held to one step per channel, for rounding only.
    EXPECT_EQ(hwsurface_composite(dst, &c), k.drawn);
    // The test display's blits copy without blending: device results are the pixel
    // engine's, checked in its own tests.
    if (k.drawn != HWSURFACE_DRAWN_BY_DEVICE) {
      EXPECT_TRUE(blits_.empty());
      EXPECT_LE(worstChannel(dst, reference), 1);
    } else {
      EXPECT_FALSE(blits_.empty());
    }
    for (cairo_surface_t *s : {src, mask, dst, reference, refSrc, refMask})
      if (s) cairo_surface_destroy(s);
  }
}

// A group mark on the destination makes the next OVER treat its source as premultiplied, although
// the source image has no mark. One composite uses the mark up.
TEST_F(HwSurfaceTest, AGroupTakesOneSourceOverAsPremultiplied) {
  boot();
  const int W = 40, H = 30;
  cairo_surface_t *src = device(W, H), *dst = device(W, H);
  McSurface_lock(cairo_image_surface_get_hsurface(src), nullptr, nullptr);
  fillPattern(src, 21);
  McSurface_unlock(cairo_image_surface_get_hsurface(src));
  McSurface_lock(cairo_image_surface_get_hsurface(dst), nullptr, nullptr);
  fillPattern(dst, 22);
  McSurface_unlock(cairo_image_surface_get_hsurface(dst));
  cairo_surface_t *reference = plainCopy(dst), *refSrc = plainCopy(src);
  HwComposite c = copy(src, CAIRO_OPERATOR_OVER, W, H);
  cairoReference(reference, c, refSrc, nullptr);

  cairo_image_surface_set_group(dst, 1);
  // The device declines without using up the mark: the full helper, called next, still finds it
  // and blends in software.
  EXPECT_EQ(hwsurface_composite_device(dst, &c), 0);  // the device blends straight colour only
  EXPECT_EQ(hwsurface_composite(dst, &c), HWSURFACE_DRAWN_IN_SOFTWARE);
  EXPECT_TRUE(blits_.empty());
  EXPECT_LE(worstChannel(dst, reference), 1);
  EXPECT_EQ(hwsurface_get_group(dst), 0);
  // The next one is a straight source again, a device blit.
  EXPECT_EQ(hwsurface_composite(dst, &c), HWSURFACE_DRAWN_BY_DEVICE);
  EXPECT_EQ(blits_.size(), 1u);
  for (cairo_surface_t *s : {src, dst, reference, refSrc}) cairo_surface_destroy(s);
}

// An image drawn over itself must read the pixels as they were before drawing began. Both ways of
// ensuring this are covered: a memory copy in the software path and a temporary surface on the
// device.
TEST_F(HwSurfaceTest, SourceOverWithinOneSurfaceReadsACopy) {
  boot();
  const int W = 60, H = 50;
  cairo_surface_t *surface = device(W, H);
  McSurface_lock(cairo_image_surface_get_hsurface(surface), nullptr, nullptr);
  fillPattern(surface, 31);
  McSurface_unlock(cairo_image_surface_get_hsurface(surface));
  cairo_image_surface_set_premultiplied(surface, 1);
  // Small overlapping areas blend in software from a copy of the source.
  cairo_surface_t *reference = plainCopy(surface), *original = plainCopy(surface);
  HwComposite c = copy(surface, CAIRO_OPERATOR_OVER, 20, 20);
  // The destination is the source area moved by (3, 2), so they overlap. Read in place, pixel (3,
  // 2) would be overwritten before it served as the source of pixel (6, 4).
  c.sx = 0, c.sy = 0, c.dx = 3, c.dy = 2;
  cairoReference(reference, c, original, nullptr);
  EXPECT_EQ(hwsurface_composite(surface, &c), HWSURFACE_DRAWN_IN_SOFTWARE);
  EXPECT_LE(worstChannel(surface, reference), 1);
  // A straight source over itself goes through a temporary surface: one blit there and one
  // back, none of them within the surface.
  cairo_image_surface_set_premultiplied(surface, 0);
  c.width = 40, c.height = 40;
  blits_.clear();
  // Both counters have to rise by one during the call, so the temporary surface is gone again when
  // the helper returns.
  const int created = display_->created, destroyed = display_->destroyed;
  EXPECT_EQ(hwsurface_composite(surface, &c), HWSURFACE_DRAWN_BY_DEVICE);
  ASSERT_EQ(blits_.size(), 2u);
  EXPECT_EQ(display_->created, created + 1);
  EXPECT_EQ(display_->destroyed, destroyed + 1);
  // The second blit brings the pixels back: it reads the temporary surface from column 0 and
  // writes at the real destination column.
  EXPECT_EQ(blits_[1].dx, 3);
  EXPECT_EQ(blits_[1].sx, 0);
  for (cairo_surface_t *s : {surface, reference, original}) cairo_surface_destroy(s);
}

// Arguments that contradict each other give -1 and are not handed on to cairo, which a return of 0
// would mean. The device helper has no separate error value and answers 0.
TEST_F(HwSurfaceTest, MaskArgumentsAreChecked) {
  boot();
  cairo_surface_t *dst = device(40, 40), *src = device(40, 40);
  cairo_surface_t *a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 40, 40);
  cairo_surface_t *rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 40);
  struct Case {
    const char *name;
    cairo_operator_t op;
    cairo_surface_t *mask;
    int maskAlpha, clip;
  } cases[] = {
      {"a mask and a solid mask", CAIRO_OPERATOR_SOURCE, a8, 0x80, 0},
      {"a mask of no alpha", CAIRO_OPERATOR_SOURCE, rgb, -1, 0},
      {"a clip without a mask", CAIRO_OPERATOR_SOURCE, nullptr, -1, 1},
      {"a clip mask over", CAIRO_OPERATOR_OVER, a8, -1, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    HwComposite c = copy(src, k.op, 10, 10);
    c.mask = k.mask, c.maskAlpha = k.maskAlpha, c.clip = k.clip;
    EXPECT_EQ(hwsurface_composite(dst, &c), -1);
    EXPECT_EQ(hwsurface_composite_device(dst, &c), 0);
  }
  // A mask wholly outside draws nothing.
  HwComposite c = copy(src, CAIRO_OPERATOR_SOURCE, 10, 10);
  // Column 40 is just past the 40 wide mask, so the usable width is min(10, 40 - 40) = 0. The
  // software path then returns 1 before it locks or writes, which counts as drawn.
  c.mask = a8, c.mx = 40;
  const uint32_t before = pixel(dst, 0, 0);
  EXPECT_EQ(hwsurface_composite(dst, &c), HWSURFACE_DRAWN_IN_SOFTWARE);
  EXPECT_EQ(pixel(dst, 0, 0), before);
  for (cairo_surface_t *s : {dst, src, a8, rgb}) cairo_surface_destroy(s);
}

}  // namespace
