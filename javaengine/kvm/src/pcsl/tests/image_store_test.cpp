// The image store: its budget from the configuration, the handle table, recycling of idle
// immutable images and their re-decoding, and decoded pixels against PIL's.
#include "pcsl_gfx_env.h"

namespace {

using namespace pcsltest;

using PcslImageStoreTest = PcslGfxTest;

// A size of 0 gives the same budget as no setting at all: 15728640 bytes, which is 15 MiB. Any
// warning mark here is three quarters of the total and any safe mark is half.
TEST_F(PcslImageStoreTest, BudgetComesFromTheConfiguration) {
  struct Case {
    const char *config;
    uint32_t total, warn;
    int32_t safe;
  };
  // The configured size counts in MiB: 8 gives 8 * 1048576 = 8388608 in total, 6291456 as the
  // warning mark and 4194304 as the safe mark.
  const Case cases[] = {{"", 15728640, 11796480, 7864320},
                        {"image-totalmem-size = 0\n", 15728640, 11796480, 7864320},
                        {"image-totalmem-size = 8\n", 8388608, 6291456, 4194304}};
  for (const Case &c : cases) {
    // SetUp has already booted with the defaults, so each case boots again. boot() finalizes the
    // running layer first, and the new budget is read when it starts.
    boot(c.config);
    const PcslImageMemory m = memory();
    EXPECT_EQ(m.totalMemSize, c.total) << c.config;
    EXPECT_EQ(m.warnMemSize, c.warn) << c.config;
    EXPECT_EQ(m.safeMemSize, c.safe) << c.config;
    EXPECT_EQ(m.useMemSize, 0u) << c.config;
    EXPECT_EQ(m.capacity, 126) << c.config;
  }
}

// A handle is a base plus a slot number: 4096 for images, 20480 for their graphics. The screen
// image takes slot 0, so its two handles are the bare bases.
TEST_F(PcslImageStoreTest, HandlesGrowTheTableAndReuseSlots) {
  McSurface *screen = McSurface_create(nullptr, 0, 64, 48);
  ASSERT_NE(screen, nullptr);
  const PcslScreenDesc desc{1, screen, 0, 0, nullptr};
  const int screenImage = pcsl_graphics_createScreenImage(&desc);
  EXPECT_EQ(screenImage, 4096);
  EXPECT_EQ(pcsl_graphics_getImageGraphics(screenImage), 20480);
  std::vector<int> images;
  // These 126 images take slots 1 to 126. With the screen in slot 0, the first 125 fill the
  // starting capacity of 126, and the last one makes the table grow by 64 to 190.
  for (int i = 1; i < 127; ++i) images.push_back(pcsl_image_createMutable(2, 2, 0, 0));
  EXPECT_EQ(images.back(), 4096 + 126);
  EXPECT_EQ(memory().capacity, 190);
  EXPECT_EQ(memory().liveCount, 127);
  // This frees slot 3. The next image must get that slot back, although slots 127 to 189 have
  // never been used.
  pcsl_graphics_destroyImage(4099);
  EXPECT_EQ(pcsl_image_createMutable(3, 3, 0, 0), 4099);
  // A deleted or never given handle answers failure.
  pcsl_graphics_destroyImage(4100);
  cairo_surface_t *surface = nullptr;
  // The values are a deleted handle, the first number past the 190 slots, the number just below
  // the base, a negative one, and a graphics handle passed as an image.
  for (int stale : {4100, 4096 + 190, 4095, -1, 20480 + 4})
    EXPECT_EQ(pcsl_image_reserveImage(stale, &surface), 0) << stale;
  cairo_t *context = nullptr;
  EXPECT_EQ(pcsl_image_reserveGraphics(20480 + 4, &context, &surface), 0);
  // The fields start at 1 so that a width of 0 proves getInfo cleared the answer and did not just
  // leave it alone.
  PcslImageInfo info{1, 1, 1, 1};
  pcsl_image_getInfo(4100, &info);
  EXPECT_EQ(info.width, 0);
  // The list still holds 4100, which is already deleted, while 4099 now names the 3x3 image. The
  // live count reaches exactly 0 only if the second delete of 4100 changes nothing.
  for (int image : images) pcsl_graphics_destroyImage(image);
  pcsl_graphics_destroyImage(screenImage);
  EXPECT_EQ(memory().liveCount, 0);
  EXPECT_EQ(memory().useMemSize, 0u);
  McSurface_destroy(screen);
}

TEST_F(PcslImageStoreTest, MutableImagesStartTransparentOnEitherDevice) {
  const int plain = pcsl_graphics_createMutableImage(5, 4);
  ASSERT_NE(plain, 0);
  // read() fills its buffer with 0xDEADBEEF first, so zero words were really written by getRGB.
  for (uint32_t word : read(plain).words) EXPECT_EQ(word, 0u);
  PcslImageInfo info{};
  pcsl_graphics_getImageInfo(plain, &info);
  EXPECT_EQ(info.stride, 20);
  EXPECT_EQ(info.hasAlpha, 0);
  // An empty image still gets a handle. The fill below has no result to check; it only has to
  // return, with a rectangle larger than the image.
  const int empty = pcsl_graphics_createMutableImage(0, 0);
  EXPECT_NE(empty, 0);
  const PcslRect all{0, 0, 4, 4};
  pcsl_graphics_fillRect(pcsl_graphics_getImageGraphics(empty), &all);

  McSurface *screen = McSurface_create(nullptr, 0, 40, 30);
  const PcslScreenDesc desc{1, screen, 0, 0, nullptr};
  const int screenImage = pcsl_graphics_createScreenImage(&desc);
  ASSERT_NE(screenImage, 0);
  const int onDevice = pcsl_image_createMutable(7, 3, 0, 1);
  ASSERT_NE(onDevice, 0);
  pcsl_graphics_getImageInfo(onDevice, &info);
  EXPECT_EQ(info.width, 7);
  EXPECT_EQ(info.height, 3);
  EXPECT_EQ(info.hasAlpha, 1);
  for (uint32_t word : read(onDevice).words) EXPECT_EQ(word, 0u);
  for (int image : {plain, empty, onDevice, screenImage}) pcsl_graphics_destroyImage(image);
  McSurface_destroy(screen);
}

TEST_F(PcslImageStoreTest, DecodedPixelsEqualPilsDecode) {
  ASSERT_EQ(std::system((std::string(PCSL_PYTHON) + " " + PCSL_REFERENCE + " make-png '" + file("alpha.png").string() +
                         "'").c_str()), 0);
  ASSERT_EQ(std::system((std::string(PCSL_PYTHON) + " " + PCSL_REFERENCE + " make-gif '" + file("two.gif").string() +
                         "'").c_str()), 0);
  ASSERT_TRUE(convert("-size 9x7 gradient:red-blue", "opaque.png"));
  ASSERT_TRUE(convert("-size 10x6 gradient:yellow-navy", "photo.bmp"));
  ASSERT_TRUE(convert("-size 16x16 xc:orange -quality 100", "photo.jpg"));
  struct Case {
    const char *name;
    int hasAlpha;
    int tolerance;
  };
  // The tolerance is the largest difference allowed in one channel, alpha included. JPEG decoders
  // may round differently in the inverse transform and colour conversion, so that case gets the
  // widest one.
  const Case cases[] = {{"alpha.png", 1, 1}, {"opaque.png", 0, 0}, {"two.gif", 1, 0}, {"photo.bmp", 0, 0},
                        {"photo.jpg", 0, 3}};
  for (const Case &c : cases) {
    const int image = immutableFrom(c.name);
    ASSERT_NE(image, 0) << c.name;
    // An immutable image answers 0 for its graphics handle, so callers have nothing to draw
    // through.
    EXPECT_EQ(pcsl_graphics_getImageGraphics(image), 0) << c.name;
    PcslImageInfo info{};
    pcsl_graphics_getImageInfo(image, &info);
    EXPECT_EQ(info.hasAlpha, c.hasAlpha) << c.name;
    const Picture want = pilPixels(file(c.name));
    const Picture got = read(image);
    // The sizes must match before the loop, which indexes both pictures by the count of one. If
    // the reference script prints nothing, its picture is 0x0 and the test stops here.
    ASSERT_EQ(got.width, want.width) << c.name;
    ASSERT_EQ(got.height, want.height) << c.name;
    int bad = 0;
    // The counter is reached only for a pixel beyond the tolerance, so just the first bad pixel of
    // a picture is reported.
    for (size_t i = 0; i < got.words.size(); ++i)
      if (channelDistance(got.words[i], want.words[i]) > c.tolerance && bad++ == 0)
        ADD_FAILURE() << c.name << " pixel " << i << std::hex << " got " << got.words[i] << " want " << want.words[i];
    pcsl_graphics_destroyImage(image);
  }
}

// With a total of 1048576 bytes the marks are 786432 and 524288. At 65536 bytes an image, the
// twelfth image reaches the upper mark and four are freed, which leaves eight.
TEST_F(PcslImageStoreTest, RecyclingFreesTheOldestIdleImagesDownToHalf) {
  boot("image-totalmem-size = 1\n");
  ASSERT_TRUE(convert("-size 128x128 gradient:white-green", "big.png"));
  std::vector<int> images;
  images.push_back(immutableFrom("big.png"));
  PcslImageInfo info{};
  pcsl_graphics_getImageInfo(images[0], &info);
  const uint32_t each = static_cast<uint32_t>(info.height * info.stride);
  // This also guards the code below: a failed decode would make the size 0, and then the filling
  // loop would not end and the division would be by zero.
  ASSERT_GE(each, 65536u) << sdktest::Capture::all();
  cairo_surface_t *surface = nullptr;
  ASSERT_EQ(pcsl_image_reserveImage(images[0], &surface), 1);  // the oldest, but reserved
  const PcslImageMemory start = memory();
  while (memory().useMemSize + each < start.warnMemSize) images.push_back(immutableFrom("big.png"));
  for (int image : images) EXPECT_EQ(pcsl_image_isDecoded(image), 1);
  images.push_back(immutableFrom("big.png"));  // reaches three quarters
  EXPECT_TRUE(logged("[j2me][image] recycle [recyclesize, useMemSize]="));
  const uint32_t used = memory().useMemSize;
  // These two bounds together say that recycling stops as soon as use is at or under half: one
  // image more would be above it.
  EXPECT_LE(used, static_cast<uint32_t>(start.safeMemSize));
  EXPECT_GT(used + each, static_cast<uint32_t>(start.safeMemSize));
  EXPECT_EQ(pcsl_image_isDecoded(images[0]), 1);
  // Division rounding up: (786432 - 524288 + 65535) / 65536 = 4. The reserved image 0 is passed
  // over, so images 1 to 4 lose their pixels and image 5 is the first to keep them.
  const size_t freed = (start.warnMemSize - start.safeMemSize + each - 1) / each;
  for (size_t i = 1; i < images.size(); ++i)
    EXPECT_EQ(pcsl_image_isDecoded(images[i]), i <= freed ? 0 : 1) << i;
  pcsl_image_releaseImage(images[0]);

  // Reserving a recycled image decodes it again and counts its size once more.
  const Picture want = pilPixels(file("big.png"));
  // Use goes from eight images to nine, 589824 bytes in the example, which is still under the
  // upper mark, so this decode sets off no new recycling.
  const Picture again = read(images[1]);
  EXPECT_EQ(again.words, want.words);
  EXPECT_EQ(pcsl_image_isDecoded(images[1]), 1);
  EXPECT_EQ(memory().useMemSize, used + each);
  // Deleting a recycled image takes nothing off a second time.
  pcsl_graphics_destroyImage(images[2]);
  EXPECT_EQ(memory().useMemSize, used + each);
  images.erase(images.begin() + 2);
  for (int image : images) pcsl_graphics_destroyImage(image);
  EXPECT_EQ(memory().useMemSize, 0u);
}

// Deleting a reserved image hides its handle at once, but the slot and the pixels stay until the
// reservation ends. The release still has to accept the old graphics handle.
TEST_F(PcslImageStoreTest, DeletingABorrowedImageWaitsForItsRelease) {
  const int image = pcsl_graphics_createMutableImage(4, 4);
  const int graphics = pcsl_graphics_getImageGraphics(image);
  cairo_t *context = nullptr;
  cairo_surface_t *surface = nullptr;
  ASSERT_EQ(pcsl_image_reserveGraphics(graphics, &context, &surface), 1);
  pcsl_graphics_destroyImage(image);
  EXPECT_EQ(pcsl_image_getGraphicsHandle(image), 0);
  EXPECT_EQ(memory().liveCount, 1);
  cairo_set_source_rgb(context, 1, 0, 0);
  cairo_paint(context);  // still valid
  pcsl_image_releaseGraphics(graphics);
  EXPECT_EQ(memory().liveCount, 0);
  EXPECT_EQ(memory().useMemSize, 0u);
}

using PcslBadInputTest = PcslGfxTest;

TEST_F(PcslBadInputTest, UndecodableBytesAndRefusedSizesGiveNoImage) {
  ASSERT_TRUE(convert("-size 20x20 xc:blue", "whole.png"));
  const std::string png = readBytes(file("whole.png"));
  const std::string random = "\x13\x57\x9b\xdf\x02\x46\x8a\xce junk bytes that are not a picture";
  const std::string truncated = png.substr(0, png.size() / 2);
  for (const std::string &bytes : {random, truncated, std::string()}) {
    // The log is emptied for each input, so that the message found belongs to this one and not to
    // an earlier failure.
    sdktest::Capture::clear();
    EXPECT_EQ(pcsl_graphics_createImmutableImage(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                 static_cast<int>(bytes.size())),
              0);
    EXPECT_TRUE(logged("[pcsl] createImmutable image fail, reason : ")) << bytes.size();
  }
  // At 4 bytes a pixel, 100000x100000 needs 40000000000 bytes, too many for 32 bits, and 4096x1024
  // needs 16777216, just over the default total of 15728640.
  for (auto [w, h] : {std::pair{-1, 10}, {10, -1}, {100000, 100000}, {4096, 1024}}) {
    sdktest::Capture::clear();
    EXPECT_EQ(pcsl_image_createMutable(w, h, 0, 0), 0) << w << "x" << h;
    EXPECT_TRUE(logged("createMutable fail")) << w << "x" << h;
  }
  EXPECT_EQ(memory().liveCount, 0);
  EXPECT_EQ(memory().useMemSize, 0u);
}

}  // namespace

namespace {

using namespace pcsltest;

TEST_F(PcslGfxTest, AScreenOverACallersBufferDrawsIntoIt) {
  std::vector<uint32_t> buffer(6 * 4, 0);
  const PcslScreenDesc desc{0, nullptr, 6, 4, buffer.data()};
  const int screen = pcsl_graphics_createScreenImage(&desc);
  ASSERT_EQ(screen, 4096);
  const int g = pcsl_graphics_getImageGraphics(screen);
  pcsl_graphics_setColor(g, 0xFF112233);
  // The box covers x and y from 1 to 2. In a buffer 6 words wide, pixel (x, y) is word y * 6 + x,
  // so words 7, 8, 13 and 14 take the colour.
  const PcslRect box{1, 1, 2, 2};
  pcsl_graphics_fillRect(g, &box);
  EXPECT_EQ(buffer[1 * 6 + 1], 0xFF112233u);
  EXPECT_EQ(buffer[2 * 6 + 2], 0xFF112233u);
  EXPECT_EQ(buffer[0], 0u);
  PcslImageInfo info{};
  pcsl_graphics_getImageInfo(screen, &info);
  EXPECT_EQ(info.stride, 24);
  EXPECT_EQ(info.hasAlpha, 1);
  const PcslScreenDesc missing{1, nullptr, 0, 0, nullptr};
  EXPECT_EQ(pcsl_graphics_createScreenImage(&missing), 0);
  pcsl_graphics_destroyImage(screen);
}

}  // namespace
