// The GIF plug-in through the image manager: animations assembled by gifsicle against
// ImageMagick's coalesced frames, byte-at-a-time feeding, and the format's edge cases on
// files written by the fixture script or here.
#include "gif_decoder.h"
#include "image_test_env.h"

#include "mc_mem.h"

#include <sstream>

namespace {

using imgtest::Picture;
using imgtest::Source;

// Every pixel of a frame's bitmap, complete or not (read under its lock).
std::vector<uint32_t> rawPixels(ImageSourceFrame *f) {
  // Stays empty when the frame has no surface yet; callers test for that before indexing.
  std::vector<uint32_t> out;
  GraphicsBitmap b = f->bitmap;
  if (!b.cairoSurface) return out;
  if (b.hsurface) McSurface_lock(b.hsurface, nullptr, nullptr);
  // Cairo may still hold pending drawing, so the surface is flushed before its memory is read
  // directly.
  cairo_surface_flush(b.cairoSurface);
  const uint8_t *data = cairo_image_surface_get_data(b.cairoSurface);
  // The stride counts bytes and may exceed four times the width, so rows are addressed by it. The
  // result has no padding: pixel (x, y) lands at y * width + x.
  const int stride = cairo_image_surface_get_stride(b.cairoSurface);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) out.push_back(reinterpret_cast<const uint32_t *>(data + y * stride)[x]);
  if (b.hsurface) McSurface_unlock(b.hsurface);
  return out;
}

// Registers the GIF decoder after the base set-up and takes it out before the base tear-down, so
// the base environment surrounds the registration.
class GifTest : public imgtest::ImageTest {
 protected:
  void SetUp() override {
    imgtest::ImageTest::SetUp();
    image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
  }
  void TearDown() override {
    image_manager_register_decoder(IMAGE_TYPE_GIF, nullptr);
    // The huge-screen case changes this setting. Resetting it here also covers a test that a
    // failed ASSERT ended early.
    McMem_setSize(0);
    imgtest::ImageTest::TearDown();
  }
  // Returns void because ASSERT_TRUE can only be used in a void function.
  void makeFixtures() {
    ASSERT_TRUE(imgtest::run(std::string(DECODERS_PYTHON) + " " + DECODERS_FIXTURES + " " + fixtures().string() + " " +
                             DECODERS_CONVERT + " " + DECODERS_GIFSICLE + " 2>/dev/null"));
  }
  std::vector<uint8_t> fixture(const std::string &name) { return imgtest::readFile(fixtures() / name); }
};


TEST_F(GifTest, FramesMatchImageMagicksCoalescedFrames) {
  boot();
  makeFixtures();
  // A line holds a name, a frame count, a width and a height; the wanted pixels of frame i are in
  // name.i.rgba.
  std::ifstream list(fixtures() / "coalesce.txt");
  std::string line;
  int animations = 0;
  while (std::getline(list, line)) {
    std::istringstream in(line);
    std::string name;
    int frames, w, h;
    in >> name >> frames >> w >> h;
    SCOPED_TRACE(name);
    ++animations;
    const std::vector<uint8_t> bytes = fixture(name);
    for (int useMemory : {1, 0}) {
      const std::vector<Picture> got = imgtest::decode(bytes, frames, false, useMemory);
      ASSERT_EQ(got.size(), static_cast<size_t>(frames));
      for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(got[i].complete);
        ASSERT_EQ(got[i].width, w);
        ASSERT_EQ(got[i].height, h);
        const std::vector<uint32_t> want =
            imgtest::fromRgba(imgtest::readFile(fixtures() / (name + "." + std::to_string(i) + ".rgba")));
        // Both arrays are indexed by the same p below, so unequal sizes must stop the test here.
        ASSERT_EQ(want.size(), got[i].pixels.size());
        int wrong = 0;
        for (size_t p = 0; p < want.size(); ++p) {
          const uint32_t a = got[i].pixels[p], b = want[p];
          // Two pixels with zero alpha count as equal whatever their colour bits: 0x00FFFFFF
          // matches 0, but 0xFF000000 does not. The increment comes before the comparison with 3,
          // so only three mismatches are printed while wrong still counts them all.
          if (a != b && !((a >> 24) == 0 && (b >> 24) == 0) && wrong++ < 3)
            ADD_FAILURE() << "pixel " << p % w << "," << p / w << " got " << std::hex << a << " want " << b;
        }
        EXPECT_EQ(wrong, 0);
      }
    }
    EXPECT_EQ(imgtest::decode(bytes, frames, true), imgtest::decode(bytes, frames, false));
  }
  // An absent or empty list would skip the loop and pass without this count.
  EXPECT_EQ(animations, 4);
}

TEST_F(GifTest, EveryFixtureFedByteByByteGivesTheSameFrames) {
  boot();
  makeFixtures();
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(fixtures())) {
    if (entry.path().extension() != ".gif") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const std::vector<uint8_t> bytes = imgtest::readFile(entry.path());
    // The two ways of feeding are compared with each other, not with reference pixels, so files
    // whose frames cannot complete take part too.
    EXPECT_EQ(imgtest::decode(bytes, 64, true), imgtest::decode(bytes, 64, false));
  }
  EXPECT_GE(files, 20);
}

TEST_F(GifTest, EdgeCasesOfTheFormat) {
  boot();
  makeFixtures();
  {
    SCOPED_TRACE("GIF87a placement");
    Source g(fixture("g87.gif"));
    ASSERT_TRUE(g.infoKnown);
    EXPECT_EQ(g.info.width, 10);
    EXPECT_EQ(g.info.height, 8);
    const Picture p = imgtest::pictureOf(g.frame(0));
    ASSERT_TRUE(p.complete);
    EXPECT_EQ(p.pixels[0] >> 24, 0xFFu);  // the image starts at (0, 0)
    EXPECT_EQ(p.flags & IMAGE_FRAME_HAS_ALPHA, 0);
  }
  {
    SCOPED_TRACE("delays and loop counts");
    Source anim(fixture("anim.gif"));
    ASSERT_EQ(anim.info.frameCount, 4);
    std::vector<int> durations;
    for (int i = 0; i < 4; ++i) durations.push_back(imgtest::pictureOf(anim.frame(i)).duration);
    EXPECT_EQ(durations, (std::vector<int>{100, 100, 20, 50}));
    struct Loop {
      const char *file;
      int count;
    } loops[] = {{"anim.gif", 4}, {"loop0.gif", -1}, {"loop3.gif", 4}, {"still.gif", 0}};
    for (const Loop &l : loops) {
      Source s(fixture(l.file));
      for (int i = 0; i < s.info.frameCount; ++i) imgtest::pictureOf(s.frame(i));  // through the trailer
      ImageSourceInfo info{};
      // Asked afresh once the frames have been fetched, since s.info was already filled when the
      // source was made.
      ASSERT_EQ(_image_source_get_info(s.s, &info, 0), 1);
      EXPECT_EQ(info.repetitionCount, l.count) << l.file;
      EXPECT_EQ(info.type, IMAGE_TYPE_GIF);
    }
  }
  {
    SCOPED_TRACE("disposal 4 is 3");
    const std::vector<Picture> four = imgtest::decode(fixture("disposal4.gif"), 3, false);
    ASSERT_EQ(four.size(), 3u);
    EXPECT_TRUE(four[2].complete);
    EXPECT_EQ(four, imgtest::decode(fixture("disposal3.gif"), 3, false));
    // The canvas is 12 wide, so index 26 is column 2 of row 2. Frame 2 must show there what frame
    // 0 showed.
    EXPECT_EQ(four[2].pixels[2 * 12 + 2], four[0].pixels[2 * 12 + 2]);  // the second frame's box is gone
  }
  struct Completes {
    const char *file;
    bool complete;
  } cases[] = {{"code11.gif", true}, {"code12.gif", false}, {"early89.gif", true}, {"early87.gif", false}};
  for (const Completes &c : cases) {
    Source s(fixture(c.file));
    EXPECT_EQ(imgtest::pictureOf(s.frame(0)).complete, c.complete) << c.file;
  }
  {
    SCOPED_TRACE("a frame wider than the canvas");
    const std::vector<Picture> wide = imgtest::decode(fixture("wide.gif"), 2, false);
    ASSERT_EQ(wide.size(), 2u);
    ASSERT_TRUE(wide[1].complete);
    EXPECT_EQ(wide[1].width, 10);
    // Row 1 starts at index 10: column 9 (index 19) must equal column 4 (index 14), while column 3
    // must differ. That places the frame's left edge at column 4 and catches a run clipped too
    // early or wrapped.
    EXPECT_EQ(wide[1].pixels[1 * 10 + 9], wide[1].pixels[1 * 10 + 4]);  // colour 2 up to the edge
    EXPECT_NE(wide[1].pixels[1 * 10 + 3], wide[1].pixels[1 * 10 + 4]);
  }
  {
    SCOPED_TRACE("frame 3 first");
    Source six(fixture("six.gif"));
    ASSERT_EQ(six.info.frameCount, 6);
    // Reserving frame 3 must bring frames 0 to 2 to completion as well, because GIF frames build
    // on earlier ones, and must leave 4 and 5 untouched.
    GraphicsBitmap *third = _image_frame_reserve(six.frame(3));
    ASSERT_NE(third, nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(six.frame(i)->frameState, i <= 3 ? IMAGE_FRAME_COMPLETE : IMAGE_FRAME_EMPTY) << i;
    // Frame 3 needs a surface of its own, or drawing it would change the picture of frame 2.
    EXPECT_NE(six.frame(2)->bitmap.cairoSurface, third->cairoSurface);
    _image_frame_release(six.frame(3));
  }
}

TEST_F(GifTest, TheFirstInterlacePassShowsABlockyPicture) {
  boot();
  makeFixtures();
  const int W = 200;
  const std::vector<uint8_t> bytes = fixture("noisy.gif");
  const std::vector<Picture> final = imgtest::decode(bytes, 1, false);
  ASSERT_EQ(final.size(), 1u);
  ImageSource s = _image_source_create(bytes.data(), static_cast<int32_t>(bytes.size()), 1, 0);
  ASSERT_NE(s, nullptr);
  bool seen = false;
  // Starts at 13 bytes, the signature (6) plus the screen descriptor (7), and adds one byte a
  // round until row 0 is visible. A larger step could jump past the moment when only the first
  // pass is drawn.
  for (size_t n = 13; n < bytes.size() && !seen; ++n) {
    // Passes the whole prefix from the first byte, not just the byte added.
    _image_source_set_data(s, bytes.data(), static_cast<int32_t>(n), 0);
    ImageSourceInfo info{};
    if (!_image_source_get_info(s, &info, 0)) continue;
    ImageSourceFrame *f = _image_source_get_frame(s, 0);
    if (!f) continue;
    ImageFrameInfo fi{};
    _image_frame_get_info(f, &fi);
    // The frame is still incomplete, so its bitmap is read directly. A non-zero last pixel of row
    // 0 (index 199) shows that the row has been drawn to its end.
    const std::vector<uint32_t> px = rawPixels(f);
    // Once the first pass has drawn row 0, rows 1 to 4 repeat it.
    if (px.empty() || px[W - 1] == 0) continue;
    seen = true;
    for (int y : {1, 2, 3, 4})
      EXPECT_TRUE(std::equal(px.begin(), px.begin() + W, px.begin() + y * W)) << y;
    EXPECT_NE(std::vector<uint32_t>(px.begin() + 4 * W, px.begin() + 5 * W),
              std::vector<uint32_t>(final[0].pixels.begin() + 4 * W, final[0].pixels.begin() + 5 * W));
  }
  // Without this, a loop that never caught the first pass would check nothing and still pass.
  EXPECT_TRUE(seen);
  _image_source_destroy(s);
}

TEST_F(GifTest, BadDataFailsAndKeepsTheFramesBefore) {
  boot();
  makeFixtures();
  const std::vector<uint8_t> anim = fixture("anim.gif");
  {
    SCOPED_TRACE("cut in the third frame");
    Source whole(anim);
    // Taken from the uncut file as the reference for frame 0, which is compared only after the
    // last frame has failed.
    const Picture first = imgtest::pictureOf(whole.frame(0));
    Source cut(anim, anim.size() * 3 / 4, true);
    ASSERT_TRUE(cut.infoKnown);
    ASSERT_GE(cut.info.frameCount, 2);
    // The last frame begun cannot complete; the first keeps its picture.
    EXPECT_FALSE(imgtest::pictureOf(cut.frame(cut.info.frameCount - 1)).complete);
    EXPECT_EQ(imgtest::pictureOf(cut.frame(0)), first);
  }
  {
    SCOPED_TRACE("a code that refers to itself");
    // Codes of 3 bits, then 4: clear, 0, 7 (past the table), 1 (makes entry 7 its own
    // prefix), then 7.
    const int codes[][2] = {{4, 3}, {0, 3}, {7, 3}, {1, 3}, {7, 4}, {5, 4}};
    // Codes are packed from the lowest bit up. The first three give 4 + (0 << 3) + (7 << 6) =
    // 0x1C4, so 0xC4 goes out and one bit stays; the next two fill 0x73, and the last leaves 0x05.
    std::vector<uint8_t> lzw;
    uint32_t acc = 0;
    int bits = 0;
    for (const auto &c : codes) {
      acc |= static_cast<uint32_t>(c[0]) << bits, bits += c[1];
      while (bits >= 8) lzw.push_back(static_cast<uint8_t>(acc)), acc >>= 8, bits -= 8;
    }
    if (bits) lzw.push_back(static_cast<uint8_t>(acc));
    // An 8 x 8 screen; 0x81 announces a global table of four colours, the 12 bytes pushed next.
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0x81, 0, 0};
    for (int i = 0; i < 12; ++i) gif.push_back(static_cast<uint8_t>(i * 20));
    // A minimum code size of 2 makes 4 the clear code, 5 the end code and 6 the first free entry,
    // so a 7 straight after the first colour is out of range.
    gif.insert(gif.end(), {',', 0, 0, 0, 0, 8, 0, 8, 0, 0, 2, static_cast<uint8_t>(lzw.size())});
    gif.insert(gif.end(), lzw.begin(), lzw.end());
    // The block terminator and trailer are in place, leaving the code stream as the reason for the
    // failure.
    gif.insert(gif.end(), {0, ';'});
    Source s(gif);
    ASSERT_TRUE(s.infoKnown);
    EXPECT_FALSE(imgtest::pictureOf(s.frame(0)).complete);
  }
  {
    SCOPED_TRACE("a screen of 60000 x 60000");
    long used = 0;
    McMem_statInfo(nullptr, nullptr, &used);
    // The limit is 4 MiB above current use, whereas 60000 x 60000 pixels of 4 bytes need 14.4 GB.
    // The peak may grow by less than 1 MiB, so the refusal must come before any large allocation.
    McMem_setSize(used + (4 << 20));
    const long before = McMem_getPeakSize();
    Source huge(fixture("huge.gif"));
    EXPECT_FALSE(huge.infoKnown);
    // Either no frame at all or one that never completes is accepted.
    EXPECT_EQ(huge.frame(0) ? imgtest::pictureOf(huge.frame(0)).complete : false, false);
    EXPECT_LT(McMem_getPeakSize() - before, 1 << 20);
  }
}

TEST_F(GifTest, ClearingFramesReleasesRestoredOnes) {
  boot();
  makeFixtures();
  Source anim(fixture("anim.gif"));
  // All four frames must hold pictures first, or a null bitmap after clearing would prove nothing.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(imgtest::pictureOf(anim.frame(i)).complete);
  _image_source_clear_frames(anim.s, 4);
  // Frame 2 is restored over (disposal previous): its bitmap goes; the others stay.
  EXPECT_EQ(anim.frame(2)->bitmap.cairoSurface, nullptr);
  EXPECT_EQ(anim.frame(2)->frameState, IMAGE_FRAME_EMPTY);
  for (int i : {0, 1, 3}) EXPECT_NE(anim.frame(i)->bitmap.cairoSurface, nullptr) << i;
  // It is not decoded again.
  ImageFrameInfo fi{};
  EXPECT_EQ(_image_frame_get_info(anim.frame(2), &fi), 0);
}

}  // namespace
