// The PNG plug-in through the image manager: ImageMagick's still variants and animations
// from Pillow's writer and a chunk writer, against Pillow's (composited) RGBA frames; feeding
// a byte at a time; the format's edge cases and broken files.
#include "png_decoder.h"
#include "image_test_env.h"

#include "mc_mem.h"

#include <cstring>
#include <sstream>

namespace {

using imgtest::Picture;
using imgtest::Source;

class PngTest : public imgtest::ImageTest {
 protected:
  void SetUp() override {
    imgtest::ImageTest::SetUp();
    image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
  }
  void TearDown() override {
    image_manager_register_decoder(IMAGE_TYPE_PNG, nullptr);
    McMem_setSize(0);
    imgtest::ImageTest::TearDown();
  }
  void makeFixtures() {
    ASSERT_TRUE(imgtest::run(std::string(DECODERS_PYTHON) + " " + DECODERS_PNG_FIXTURES + " " +
                             fixtures().string() + " " + DECODERS_CONVERT + " 2>/dev/null"));
  }
  std::vector<uint8_t> fixture(const std::string &name) { return imgtest::readFile(fixtures() / name); }
  std::vector<uint32_t> want(const std::string &name, int frame) {
    return imgtest::fromRgba(imgtest::readFile(fixtures() / (name + "." + std::to_string(frame) + ".rgba")));
  }

  // Frames of the listed pictures against the reference; `tolerance` per channel (blending).
  void compareListed(const std::string &list, int tolerance) {
    std::ifstream in(fixtures() / list);
    std::string line;
    int pictures = 0;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string name;
      int frames = 0, w = 0, h = 0;
      words >> name >> frames >> w >> h;
      SCOPED_TRACE(name);
      ++pictures;
      const std::vector<uint8_t> bytes = fixture(name);
      const int skip = 0;
      for (int useMemory : {1, 0}) {
        const std::vector<Picture> got = imgtest::decode(bytes, frames - skip, false, useMemory);
        ASSERT_EQ(got.size(), static_cast<size_t>(frames - skip));
        for (int i = 0; i < frames - skip; ++i) {
          SCOPED_TRACE(i);
          ASSERT_TRUE(got[i].complete);
          ASSERT_EQ(got[i].width, w);
          ASSERT_EQ(got[i].height, h);
          const std::vector<uint32_t> reference = want(name, i + skip);
          ASSERT_EQ(reference.size(), got[i].pixels.size());
          int wrong = 0;
          for (size_t p = 0; p < reference.size(); ++p) {
            const uint32_t a = got[i].pixels[p], b = reference[p];
            if ((a >> 24) == 0 && (b >> 24) == 0) continue;  // colour of a transparent pixel
            bool near = true;
            for (int shift = 0; shift < 32; shift += 8)
              near = near && std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) <=
                                 tolerance;
            if (!near && wrong++ < 3)
              ADD_FAILURE() << "pixel " << p % w << "," << p / w << " got " << std::hex << a << " want " << b;
          }
          EXPECT_EQ(wrong, 0);
        }
      }
      EXPECT_EQ(imgtest::decode(bytes, frames, true), imgtest::decode(bytes, frames, false));
    }
    EXPECT_GT(pictures, 0);
  }
};


TEST_F(PngTest, StillVariantsMatchPillowAndFeedingByteByByteGivesTheSame) {
  boot();
  makeFixtures();
  compareListed("stills.txt", 0);
  // gAMA 0.3 against the gamma curve libpng applies with the screen gamma 2.2.
  const std::vector<Picture> dark = imgtest::decode(fixture("gama30000.png"), 1, false);
  ASSERT_EQ(dark.size(), 1u);
  const std::vector<uint32_t> reference = want("gama30000.png", 0);
  ASSERT_EQ(dark[0].pixels.size(), reference.size());
  for (size_t p = 0; p < reference.size(); ++p)
    for (int shift = 0; shift < 32; shift += 8)
      ASSERT_LE(std::abs(static_cast<int>((dark[0].pixels[p] >> shift) & 0xFF) -
                         static_cast<int>((reference[p] >> shift) & 0xFF)),
                1)
          << p;
}

// References composited by the fixture script over Pillow's decoding of each sub-frame
// (Pillow's own APNG composition blends the alpha channel linearly under OVER).
TEST_F(PngTest, AnimationFramesMatchStandardComposition) {
  boot();
  makeFixtures();
  compareListed("apng.txt", 2);
}

TEST_F(PngTest, DescriptionDelaysAndCompositionEdgeCases) {
  boot();
  makeFixtures();
  {  // A still picture: one frame, repetition -1, alpha only with an alpha channel.
    Source rgb(fixture("rgb.png")), alpha(fixture("interlaced-alpha.png"));
    EXPECT_EQ(rgb.info.frameCount, 1);
    EXPECT_EQ(rgb.info.repetitionCount, -1);
    EXPECT_EQ(rgb.info.type, IMAGE_TYPE_PNG);
    ASSERT_TRUE(rgb.complete(0));
    ASSERT_TRUE(alpha.complete(0));
    EXPECT_EQ(rgb.frame(0)->flags & IMAGE_FRAME_HAS_ALPHA, 0);
    EXPECT_NE(alpha.frame(0)->flags & IMAGE_FRAME_HAS_ALPHA, 0);
    EXPECT_EQ(rgb.frame(1), nullptr);
    // Clearing frames of a still picture keeps its frame.
    _image_source_clear_frames(rgb.s, 5);
    EXPECT_TRUE(rgb.complete(0));
  }
  {  // Play count 3, delays 1/10 s and 3/0 (hundredths).
    Source a(fixture("over55.png"));
    EXPECT_EQ(a.info.frameCount, 2);
    EXPECT_EQ(a.info.repetitionCount, 3);
    ASSERT_TRUE(a.complete(1));
    EXPECT_EQ(a.frame(0)->duration, 100);
    EXPECT_EQ(a.frame(1)->duration, 30);
    // Outside the 10x10 square at (5, 5) the second frame is the first.
    const Picture first = imgtest::pictureOf(a.frame(0)), second = imgtest::pictureOf(a.frame(1));
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        if (x < 5 || x >= 15 || y < 5 || y >= 15) { ASSERT_EQ(second.pixels[y * 20 + x], first.pixels[y * 20 + x]); }
      }
    // Columns of alpha 0 keep the first frame, alpha 255 take the sub-frame.
    EXPECT_EQ(second.pixels[5 * 20 + 5], first.pixels[5 * 20 + 5]);
    EXPECT_NE(second.pixels[5 * 20 + 7], first.pixels[5 * 20 + 7]);
    EXPECT_EQ(second.pixels[5 * 20 + 7] >> 24, 0xFFu);
  }
  {  // Play count 0: repetition -1; Pillow's delays in milliseconds.
    Source a(fixture("pil-d0-b1.png"));
    EXPECT_EQ(a.info.repetitionCount, -1);
    ASSERT_TRUE(a.complete(3));
    EXPECT_EQ(a.frame(0)->duration, 70);
    EXPECT_EQ(a.frame(3)->duration, 20);
  }
  {  // Frames cleared before the one shown lose their bitmap; later ones still decode.
    Source a(fixture("pil-d1-b1.png"));
    ASSERT_TRUE(a.complete(1));
    _image_source_clear_frames(a.s, 1);
    EXPECT_EQ(a.frame(0)->frameState, IMAGE_FRAME_EMPTY);
    EXPECT_TRUE(a.complete(1));
    ASSERT_TRUE(a.complete(3));
    EXPECT_EQ(imgtest::pictureOf(a.frame(3)).pixels, want("pil-d1-b1.png", 3));
  }
}

TEST_F(PngTest, TheSizeIsKnownOnceTheHeaderChunksAreIn) {
  boot();
  makeFixtures();
  const std::vector<uint8_t> bytes = fixture("rgb.png");
  size_t idat = 0;
  for (size_t i = 8; i + 4 < bytes.size(); ++i)
    if (std::memcmp(&bytes[i], "IDAT", 4) == 0) {
      idat = i;
      break;
    }
  ASSERT_GT(idat, 8u);
  ASSERT_LT(idat + 4, 1024u);
  {
    Source before(bytes, idat - 5, false);
    EXPECT_FALSE(before.infoKnown);
    Source header(bytes, idat + 4, false);
    EXPECT_TRUE(header.infoKnown);
    EXPECT_EQ(header.info.width, 61);
    EXPECT_EQ(header.info.height, 47);
    // The rest arrives: nothing after the header was lost.
    _image_source_set_data(header.s, header.bytes.data(), static_cast<int32_t>(header.bytes.size()), 1);
    ASSERT_TRUE(header.complete(0));
    EXPECT_EQ(imgtest::pictureOf(header.frame(0)).pixels, want("rgb.png", 0));
  }
  {  // Sides up to 1,000,000 pass the size check; 1,000,001 fails the decoder.
    Source ok(fixture("size-1000000.png"));
    EXPECT_TRUE(ok.infoKnown);
    EXPECT_EQ(ok.info.width, 1000000);
    Source big(fixture("size-1000001.png"));
    EXPECT_FALSE(big.infoKnown);
    EXPECT_EQ(big.frame(0), nullptr);
  }
}

TEST_F(PngTest, BrokenFilesFailTheDecoderAndAMissingFdatLeavesOneFrameIncomplete) {
  boot();
  makeFixtures();
  for (const char *name : {"bad-crc.png", "bad-length.png", "bad-depth.png", "bad-trns.png"}) {
    SCOPED_TRACE(name);
    Source s(fixture(name));
    EXPECT_FALSE(s.complete(0));
  }
  for (const char *name : {"bad-region.png", "bad-sequence.png"}) {
    SCOPED_TRACE(name);
    Source s(fixture(name));
    EXPECT_TRUE(s.complete(0));
    EXPECT_FALSE(s.complete(1));
  }
  Source missing(fixture("missing-fdat.png"));
  ASSERT_TRUE(missing.infoKnown);
  EXPECT_EQ(missing.info.frameCount, 3);
  EXPECT_TRUE(missing.complete(0));
  EXPECT_FALSE(missing.complete(1));
  EXPECT_TRUE(missing.complete(2));
  // A memory budget too small for the canvas fails the decoder before any pixel is kept.
  McMem_setSize(McMem_getUsedSize() + 64 * 1024);
  Source tight(fixture("rgb.png"));
  EXPECT_TRUE(tight.complete(0));
  McMem_setSize(McMem_getUsedSize() + 1024);
  Source refused(fixture("rgb.png"));
  EXPECT_FALSE(refused.infoKnown);
}

}  // namespace
