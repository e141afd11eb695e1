// The JPEG plug-in through the image manager against djpeg (slow-integer DCT, fancy
// upsampling) on cjpeg's files; the screen fit on the 1280x720 page view; truncated data;
// surface decoding and thumbnails.
#include "jpeg_decoder.h"
#include "image_test_env.h"

#include "mc_mem.h"
#include "tavrix_porting.h"

#include <sstream>

namespace {

using imgtest::Picture;
using imgtest::Source;

// The tests drive the JPEG plug-in through the image manager, and in places directly, and compare
// its pixels with reference files. Each test calls boot() and then makeFixtures(), which has a
// script write the JPEGs and their .rgba references; fixture() and want() read them back. The
// plug-in is registered after the base set-up and removed before the base tear-down, so its create
// function and helpers do not stay registered for later tests.
class JpegTest : public imgtest::ImageTest {
 protected:
  void SetUp() override {
    imgtest::ImageTest::SetUp();
    jpeg_decoder_register();
  }
  void TearDown() override {
    image_manager_register_decoder(IMAGE_TYPE_JPG, nullptr);
    image_manager_register_jpeg_helpers(nullptr, nullptr);
    imgtest::ImageTest::TearDown();
  }
  void makeFixtures() {
    // ASSERT macros return from the function they stand in, so this helper has to be void, and a
    // failure here is recorded but does not by itself end the calling test.
    ASSERT_TRUE(imgtest::run(std::string(DECODERS_PYTHON) + " " + DECODERS_JPEG_FIXTURES + " " +
                             fixtures().string() + " " + DECODERS_CONVERT + " " + DECODERS_CJPEG + " " +
                             DECODERS_DJPEG + " 2>/dev/null"));
  }
  std::vector<uint8_t> fixture(const std::string &name) { return imgtest::readFile(fixtures() / name); }
  std::vector<uint32_t> want(const std::string &name) {
    return imgtest::fromRgba(imgtest::readFile(fixtures() / (name + ".rgba")));
  }
};

// Largest difference of any channel.
int maxDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  // 1000 lies above any real channel difference (at most 255), so a size mismatch fails every
  // tolerance used here.
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  // The channels are cast to int before subtracting, since an unsigned difference would wrap.
  // 0xFF102030 against 0xFF112030 gives 1.
  for (size_t p = 0; p < a.size(); ++p)
    for (int shift = 0; shift < 32; shift += 8)
      worst = std::max(worst, std::abs(static_cast<int>((a[p] >> shift) & 0xFF) - static_cast<int>((b[p] >> shift) & 0xFF)));
  return worst;
}


TEST_F(JpegTest, PicturesMatchDjpegWithinOneAndFeedingByteByByteGivesTheSame) {
  boot();
  makeFixtures();
  std::ifstream list(fixtures() / "decode.txt");
  std::string line;
  int pictures = 0;
  // Each line of the list holds a name, a width and a height.
  while (std::getline(list, line)) {
    std::istringstream words(line);
    std::string name;
    int w = 0, h = 0;
    words >> name >> w >> h;
    SCOPED_TRACE(name);
    ++pictures;
    const std::vector<uint8_t> bytes = fixture(name);
    // Both kinds of bitmap storage have to give the same size and pixels.
    for (int useMemory : {1, 0}) {
      const std::vector<Picture> got = imgtest::decode(bytes, 1, false, useMemory);
      ASSERT_EQ(got.size(), 1u);
      ASSERT_TRUE(got[0].complete);
      EXPECT_EQ(got[0].width, w);
      EXPECT_EQ(got[0].height, h);
      EXPECT_EQ(got[0].flags & IMAGE_FRAME_HAS_ALPHA, 0);
      EXPECT_LE(maxDifference(got[0].pixels, want(name)), 1);
    }
    EXPECT_EQ(imgtest::decode(bytes, 1, true), imgtest::decode(bytes, 1, false));
    // The surface service gives the same pixels.
    void *surface = nullptr;
    int32_t sw = 0, sh = 0;
    ASSERT_EQ(_image_jpeg_decode_to_surface(&surface, bytes.data(), static_cast<int32_t>(bytes.size()), &sw, &sh), 1);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(sw, w);
    EXPECT_EQ(sh, h);
    void *buffer = nullptr;
    int stride = 0;
    // The porting call reports success as 0, while the decode call above reports it as 1.
    ASSERT_EQ(tavrix_porting_graphics_surface_lock(surface, &buffer, &stride), 0);
    std::vector<uint32_t> pixels;
    // The stride counts bytes, so the row address is formed on a byte pointer before the cast to
    // pixels. The pixels are copied out because the buffer is only used while the surface is
    // locked.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels.push_back(reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(buffer) + y * stride)[x]);
    tavrix_porting_graphics_surface_unlock(surface);
    tavrix_porting_graphics_surface_destroy(surface);
    EXPECT_LE(maxDifference(pixels, want(name)), 1);
  }
  // Without this count an empty or missing list would pass with nothing compared.
  EXPECT_EQ(pictures, 6);
}

TEST_F(JpegTest, LargePicturesAreDecodedAtAScaleThatFitsThePageView) {
  boot();
  makeFixtures();
  int screenW = 0, screenH = 0;
  gfx_window_get_page_view_rect(0, &screenW, &screenH, nullptr, nullptr);
  // The expected sizes below hold only for this page view: 1408x792 is 1.1 times 1280x720.
  ASSERT_EQ(screenW, 1280);
  ASSERT_EQ(screenH, 720);
  // Scaling needs both sides to be too large, so 3000x700 stays as it is. libjpeg scales in
  // eighths and rounds up: 100/110 is about 7.3 eighths and becomes 8/8, while 2560x1440 needs
  // exactly 4/8.
  struct Case {
    const char *name;
    int w, h, outW, outH;
  } cases[] = {
      {"g1408x792.jpg", 1408, 792, 1408, 792},    // exactly 1.1 times: not scaled
      {"g3000x700.jpg", 3000, 700, 3000, 700},    // its height fits
      {"g1409x793.jpg", 1409, 793, 1409, 793},    // 100/110: libjpeg keeps 8/8
      {"g2560x1440.jpg", 2560, 1440, 1280, 720},  // 4/8
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Source s(fixture(c.name));
    ASSERT_TRUE(s.infoKnown);
    EXPECT_EQ(s.info.width, c.outW);
    EXPECT_EQ(s.info.height, c.outH);
    EXPECT_EQ(s.info.type, IMAGE_TYPE_JPG);
    EXPECT_EQ(s.info.repetitionCount, -2);
    EXPECT_EQ(s.info.frameCount, 1);
    ImageSourceInfo natural{};
    // With a last argument of 1 the size is that of the file, even when decoding is scaled:
    // 2560x1440 here against 1280x720 in s.info.
    ASSERT_EQ(_image_source_get_info(s.s, &natural, 1), 1);
    EXPECT_EQ(natural.width, c.w);
    EXPECT_EQ(natural.height, c.h);
    ASSERT_TRUE(s.complete());
    EXPECT_EQ(s.frame()->bitmap.width, c.outW);
    EXPECT_EQ(s.frame()->bitmap.height, c.outH);
  }
}

TEST_F(JpegTest, TruncatedDataKeepsThePictureOnlyWhenHalfOfItsRowsAreOut) {
  boot();
  makeFixtures();
  const std::vector<uint8_t> bytes = fixture("g400x300.jpg");
  size_t scan = 0;  // the start of the entropy-coded data
  // The last match wins, so a chance 0xFF 0xDA inside an earlier header segment does not count.
  // Entropy-coded data cannot contain the pair, because a 0xFF byte there is followed by a stuffed
  // 0 or a restart marker.
  for (size_t i = 2; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) scan = i;
  ASSERT_GT(scan, 0u);
  const size_t data = bytes.size() - scan;
  {
    // The cut is measured in bytes, not rows, so 62 and 38 percent keep some distance from the
    // half-way mark of 150 rows. The final true says that no more data will come.
    Source cut(bytes, scan + data * 62 / 100, true);
    ASSERT_TRUE(cut.complete());
    ImageSourceInfo info{};
    ASSERT_EQ(_image_source_get_info(cut.s, &info, 0), 1);
    // With argument 0 the height covers only the rows that came out, hence at least half of 300
    // but not all.
    EXPECT_GE(info.height, 150);
    EXPECT_LT(info.height, 300);
    EXPECT_EQ(info.width, 400);
    EXPECT_EQ(cut.frame()->bitmap.height, 300);  // the frame keeps its full size
  }
  {
    Source cut(bytes, scan + data * 38 / 100, true);
    EXPECT_FALSE(cut.complete());
  }
  {  // Without all data, the partial picture waits.
    Source cut(bytes, scan + data * 62 / 100, false);
    EXPECT_FALSE(cut.complete());
    EXPECT_EQ(cut.frame()->frameState, IMAGE_FRAME_PARTIAL);
  }
  // The surface service refuses incomplete data and corrupt markers.
  void *surface = reinterpret_cast<void *>(1);
  int32_t w = 0, h = 0;
  EXPECT_EQ(jpeg_decode_to_surface(&surface, bytes.data(), static_cast<int32_t>(scan + data / 2), &w, &h), 0);
  // The pointer started as the non-null value 1, so null here shows that the failing call reset
  // it.
  EXPECT_EQ(surface, nullptr);
  std::vector<uint8_t> corrupt = bytes;
  // The bytes after the 0xFF 0xC0 frame marker are a two-byte length and then the sample
  // precision, at offset 4. Only the first marker is changed.
  for (size_t i = 2; i + 4 < corrupt.size(); ++i)
    if (corrupt[i] == 0xFF && corrupt[i + 1] == 0xC0) {
      corrupt[i + 4] = 7;  // a sample precision libjpeg refuses
      break;
    }
  EXPECT_EQ(jpeg_decode_to_surface(&surface, corrupt.data(), static_cast<int32_t>(corrupt.size()), &w, &h), 0);
  Source broken(corrupt);
  EXPECT_FALSE(broken.complete());
}

TEST_F(JpegTest, AProgressivePictureShowsACoarsePassBeforeItIsComplete) {
  boot();
  makeFixtures();
  const std::vector<uint8_t> bytes = fixture("progressive.jpg");
  // After the second scan header: the first scan is in and shown.
  int scans = 0;
  size_t cut = 0;
  // The counter goes up only after both marker bytes match. The cut lands on the third scan
  // header, so the data of two scans lies before it.
  for (size_t i = 2; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA && ++scans == 3) cut = i;
  ASSERT_GT(cut, 0u);
  Source s(bytes, cut, false);
  ASSERT_TRUE(s.infoKnown);
  ImageSourceFrame *f = s.frame();
  ImageFrameInfo fi{};
  // This call does the decoding as far as the data goes, so it must come before the state and the
  // bitmap are looked at; 0 means not complete.
  EXPECT_EQ(_image_frame_get_info(f, &fi), 0);
  ASSERT_EQ(f->frameState, IMAGE_FRAME_PARTIAL);
  GraphicsBitmap b = f->bitmap;
  std::vector<uint32_t> coarse(reinterpret_cast<uint32_t *>(b.data), reinterpret_cast<uint32_t *>(b.data) + 97);
  // At least one of the first 97 pixels must be non-zero, which shows that the coarse pass reached
  // the bitmap.
  EXPECT_NE(std::count(coarse.begin(), coarse.end(), 0u), 97);
  // set_data takes all bytes from the start, not just the new ones.
  _image_source_set_data(s.s, s.bytes.data(), static_cast<int32_t>(s.bytes.size()), 1);
  ASSERT_TRUE(s.complete());
  EXPECT_LE(maxDifference(imgtest::pictureOf(f).pixels, want("progressive.jpg")), 1);
}

TEST_F(JpegTest, ThumbnailsAndTheMemoryGrant) {
  boot();
  makeFixtures();
  struct Case {
    const char *name;
    int w, h;
  } cases[] = {{"g400x300.jpg", 100, 75}, {"g50x50.jpg", 50, 50}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Source s(fixture(c.name));
    uint8_t *thumb = nullptr;
    // An undecoded frame gives no thumbnail; complete() below does the decoding that the second
    // call relies on.
    EXPECT_EQ(_image_jpeg_encode_thumbnail(s.frame(), &thumb), 0);  // not decoded yet
    ASSERT_TRUE(s.complete());
    const int32_t n = _image_jpeg_encode_thumbnail(s.frame(), &thumb);
    ASSERT_GT(n, 0);
    const std::vector<uint8_t> jpeg(thumb, thumb + n);
    // The caller owns the thumbnail, so it is copied into a vector first and then returned to the
    // McMem allocator.
    McMem_free(thumb, __FILE__, __LINE__);
    Source t(jpeg);
    ASSERT_TRUE(t.infoKnown);
    EXPECT_EQ(t.info.width, c.w);
    EXPECT_EQ(t.info.height, c.h);
    ASSERT_TRUE(t.complete());
    // Every 4th (or every) pixel of the picture, within JPEG's loss at quality 100.
    const Picture original = imgtest::pictureOf(s.frame()), small = imgtest::pictureOf(t.frame());
    const int f = c.w == 100 ? 4 : 1;
    std::vector<uint32_t> sampled;
    // Thumbnail pixel (10, 5) of the 100x75 case stands for picture pixel (40, 20), word 20 * 400
    // + 40 = 8040.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) sampled.push_back(original.pixels[(y * f) * original.width + x * f]);
    EXPECT_LE(maxDifference(small.pixels, sampled), 4);
  }
  // Without "middleware-memory-max-size" libjpeg never gets more than 2560x1440x3 bytes.
  EXPECT_EQ(jpeg_decoder_mem_available(20000000), 11059200);
  // A request below the cap is granted unchanged.
  EXPECT_EQ(jpeg_decoder_mem_available(5000), 5000);
}

}  // namespace
