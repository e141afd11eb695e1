// The boot picture: the BMP writer (read back by an independent decoder) and the NVRAM burn.
#include "control_interface.h"
#include "control_registry.h"
#include "control_test_env.h"
#include "image_manager.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using control_test::ControlEnv;

namespace {

// Pixels that tell rows and columns apart: 0xAARRGGBB.
std::vector<uint32_t> picture(int width, int height) {
  // Rows are appended top first, so pixel (x, y) sits at index y * width + x, which is how the
  // read-back test looks it up.
  std::vector<uint32_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixel (2, 1) gets red 87, green 63 and blue 79. Red stays within its byte up to x = 6
      // (247) and green up to y = 4 (243); beyond that the value spills into the next channel, so
      // keep test pictures within 7 x 5.
      pixels.push_back(0xFF000000u | static_cast<uint32_t>(40 * x + 7) << 16 | static_cast<uint32_t>(60 * y + 3) << 8 |
                       static_cast<uint32_t>((x * 31 + y * 17) & 0xFF));
    }
  }
  return pixels;
}

// Adds an independent reader to the temporary directory of ControlEnv, so the writer is not
// checked against its own idea of the format.
class ControlBmp : public ControlEnv {
 protected:
  // Decodes the file with Pillow and returns "r g b" per pixel, first row first.
  std::vector<std::string> readBack(const std::string &path) {
    const std::string out = (dir_ / "pixels.txt").string();
    const std::string command = std::string(CONTROL_PYTHON) +
                                " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                                "w, h = im.size; f = open(sys.argv[2], 'w'); f.write('%d %d\\n' % (w, h)); "
                                "[f.write('%d %d %d\\n' % im.getpixel((x, y))) for y in range(h) for x in range(w)]\" " +
                                path + " " + out;
    // A failed interpreter or decode gives an empty list, which the caller's line count assertion
    // turns into a test failure.
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(ControlBmp, OddWidthsReadBackAsWritten) {
  for (int bits : {32, 16}) {
    for (int width : {1, 3, 5, 7}) {
      SCOPED_TRACE(std::to_string(bits) + "-bit, width " + std::to_string(width));
      const int height = 3;
      const auto pixels = picture(width, height);
      const long size = ControlNvram_bmpSize(width, height, bits);
      // BMP rows are padded to a multiple of four bytes. 32-bit rows already are; at 16 bits an
      // odd width leaves two bytes over, so width 3 takes 6 bytes and is stored as 8.
      const long row = bits == 32 ? 4L * width : (2L * width + 3) / 4 * 4;
      // The two BMP headers take 14 + 40 = 54 bytes. Width 3 at 16 bits gives 54 + 8 * 3 = 78.
      ASSERT_EQ(size, 54 + row * height);
      std::vector<unsigned char> bmp(static_cast<size_t>(size));
      ASSERT_EQ(ControlNvram_writeBmp(pixels.data(), width, height, 4 * width, bits, bmp.data(), size), size);
      // Reads a little-endian header field. The top byte is cast before its shift because a byte
      // promotes to signed int, where shifting a value of 128 or more by 24 would reach the sign
      // bit.
      auto u32 = [&](int at) { return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | static_cast<uint32_t>(bmp[at + 3]) << 24; };
      EXPECT_EQ(u32(2), static_cast<uint32_t>(size)) << "file size includes the row padding";
      EXPECT_EQ(u32(34), static_cast<uint32_t>(row * height)) << "pixel bytes include the row padding";

      const std::string path = (dir_ / "picture.bmp").string();
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the decoder opens the file.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bmp.data()), size);
      const auto lines = readBack(path);
      // One line for the size, then one per pixel. This has to be an assertion, because the loops
      // below index into the list without checking.
      ASSERT_EQ(lines.size(), static_cast<size_t>(1 + width * height));
      EXPECT_EQ(lines[0], std::to_string(width) + " " + std::to_string(height));
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint32_t v = pixels[static_cast<size_t>(y * width + x)];
          int r = v >> 16 & 0xFF, g = v >> 8 & 0xFF, b = v & 0xFF;
          int rr, gg, bb;
          std::istringstream(lines[static_cast<size_t>(1 + y * width + x)]) >> rr >> gg >> bb;
          // The decoder widens five bits back to eight in its own way, so both sides are reduced
          // to their top five bits: a red of 47 compares as 5.
          if (bits == 16) {  // five bits a channel survive
            r >>= 3, g >>= 3, b >>= 3, rr >>= 3, gg >>= 3, bb >>= 3;
          }
          EXPECT_EQ(rr, r) << x << "," << y;
          EXPECT_EQ(gg, g) << x << "," << y;
          EXPECT_EQ(bb, b) << x << "," << y;
        }
      }
    }
  }
}

TEST(ControlBmpWriter, SixteenBitWhiteAndRefusals) {
  const uint32_t white = 0xFFFFFFFFu;
  unsigned char bmp[64];
  // One 16-bit pixel takes two bytes and two of padding: 54 + 4 = 58. The refusal below offers one
  // byte less than that.
  ASSERT_EQ(ControlNvram_writeBmp(&white, 1, 1, 4, 16, bmp, sizeof bmp), 58);
  // White sets all fifteen colour bits and leaves the top bit clear, low byte first.
  EXPECT_EQ(bmp[54] | bmp[55] << 8, 0x7FFF);
  EXPECT_EQ(ControlNvram_writeBmp(&white, 1, 1, 4, 16, bmp, 57), 0) << "buffer too small";
  EXPECT_EQ(ControlNvram_writeBmp(&white, 0, 1, 4, 32, bmp, sizeof bmp), 0);
  EXPECT_EQ(ControlNvram_writeBmp(&white, 1, 1, 4, 24, bmp, sizeof bmp), 0);
  EXPECT_EQ(ControlNvram_bmpSize(100000, 1, 32), 0);
}

// ---- NVRAM burn through the porting calls -----------------------------------------------

struct FakeNvram {
  int infoResult = 0;
  int sections = 4;
  int sectionSize = 16;
  std::vector<unsigned char> region;
  // Stays at -1 until an erase is recorded, so a test can tell "not erased" from an erase of
  // length 0.
  int erased = -1;
  std::vector<unsigned char> burned;
} g_nvram;

// Answers only for kind 16. Each successful call rebuilds the region, so a base pointer from an
// earlier call must not be kept.
int fakeInfo(void **base, int *sections, int *size, int kind) {
  if (kind != 16 || g_nvram.infoResult < 0) return -1;
  // The clamp keeps a negative product from turning into a huge size_t.
  g_nvram.region.assign(static_cast<size_t>(std::max(0, g_nvram.sections * g_nvram.sectionSize)), 0);
  *base = g_nvram.region.data();
  *sections = g_nvram.sections;
  *size = g_nvram.sectionSize;
  return 0;
}
// Records the length only; the region's bytes are left as they are.
int fakeErase(void *, int length) {
  g_nvram.erased = length;
  return 1;
}
int fakeBurn(void *, const void *data, int length, int) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  // Keeps a copy of the last burn only. The region itself is not written, so tests must look at
  // burned.
  g_nvram.burned.assign(bytes, bytes + length);
  return 0;
}

// Owns the pixels that the picture returned by fakeDecode points to; the next decode overwrites
// them.
std::vector<uint32_t> g_decoded;
int fakeDecode(const void *, int, int width, int height, ControlPicture *out) {
  // A size of zero or less means the source's own size, here 3 x 2; otherwise the requested size
  // is produced directly, all white.
  const int w = width > 0 ? width : 3, h = height > 0 ? height : 2;
  g_decoded.assign(static_cast<size_t>(w * h), 0xFFFFFFFFu);
  *out = ControlPicture{g_decoded.data(), w, h, 4 * w, nullptr};
  return 1;
}

class ControlBurn : public ControlEnv {
 protected:
  void SetUp() override {
    ControlEnv::SetUp();
    g_nvram = FakeNvram{};
    TAVRIX_PORTING_SET(nvram_info, fakeInfo);
    TAVRIX_PORTING_SET(nvram_erase, fakeErase);
    TAVRIX_PORTING_SET(nvram_burn, fakeBurn);
  }
  // The registry is reset because a test may have put fakeDecode into it. The configuration is
  // closed before the base class removes the directory that holds config.ini.
  void TearDown() override {
    TAVRIX_PORTING_SET(nvram_info, nullptr);
    TAVRIX_PORTING_SET(nvram_erase, nullptr);
    TAVRIX_PORTING_SET(nvram_burn, nullptr);
    ControlRegistry_reset();
    sdk_ini_exit();
    ControlEnv::TearDown();
  }
};

TEST_F(ControlBurn, RawPictureIsCutToTheRegionAndFailuresAreReported) {
  loadConfig("nvram-ad-type = jpg\n");
  const std::vector<unsigned char> large(100, 0xAB);
  EXPECT_EQ(ControlNvram_burnPicture(large.data(), static_cast<int>(large.size())), 1);
  // The region is 4 sections of 16 bytes, so 64 of the 100 bytes are erased and burned.
  EXPECT_EQ(g_nvram.erased, 64);
  EXPECT_EQ(g_nvram.burned.size(), 64u) << "exactly the region size";

  // Clears the 64 bytes of the first burn; otherwise the check for an empty burn below would see
  // them.
  g_nvram = FakeNvram{};
  g_nvram.sections = 0;  // an empty region
  EXPECT_EQ(ControlNvram_burnPicture(large.data(), 10), 0);
  EXPECT_TRUE(g_nvram.burned.empty());

  g_nvram = FakeNvram{};
  g_nvram.infoResult = -1;  // no region at all
  EXPECT_EQ(ControlNvram_burnPicture(large.data(), 10), 0);
  EXPECT_EQ(ControlNvram_burnPicture(nullptr, 10), 0);
}

TEST_F(ControlBurn, BmpModeWritesTheConvertedPicture) {
  loadConfig("nvram-ad-type = BMP\nnvram-ad-bits = 16\n");
  const unsigned char jpeg[4] = {1, 2, 3, 4};
  EXPECT_EQ(ControlNvram_burnPicture(jpeg, 4), 0) << "not a picture the image manager knows";
  ControlRegistry_get()->ControlPicture_decode = fakeDecode;
  // The converted picture needs 54 + 2 * 8 = 70 bytes, more than the default region of 64; eight
  // sections give 128.
  g_nvram.sections = 8;
  EXPECT_EQ(ControlNvram_burnPicture(jpeg, 4), 1);
  ASSERT_EQ(g_nvram.burned.size(), static_cast<size_t>(ControlNvram_bmpSize(3, 2, 16)));
  EXPECT_EQ(g_nvram.burned[0], 'B');
  EXPECT_EQ(g_nvram.burned[54] | g_nvram.burned[55] << 8, 0x7FFF);
  // Nothing has reset the record since SetUp, so this covers both burns above.
  EXPECT_EQ(g_nvram.erased, -1) << "no erase in BMP mode";

  loadConfig("nvram-ad-type = bmp\nnvram-ad-bits = 32\nnvram-ad-width = 2\nnvram-ad-height = 2\n");
  g_nvram.sections = 8;
  EXPECT_EQ(ControlNvram_burnPicture(jpeg, 4), 1);
  // 70 bytes, where the unscaled 3 x 2 picture would take 54 + 24 = 78.
  EXPECT_EQ(g_nvram.burned.size(), static_cast<size_t>(54 + 2 * 2 * 4)) << "scaled to the configured size";
}

// The built-in decoding: the image manager reads a real BMP, and the burned BMP carries its
// pixels (32 bits: as decoded; scaled: every pixel from the source).
TEST_F(ControlBurn, BmpModeDecodesThroughTheImageManager) {
  loadConfig("nvram-ad-type = bmp\nnvram-ad-bits = 32\n");
  // 3 x 2, 24 bits, bottom-up: bottom row blue, green, red; top row white, black, grey.
  std::vector<unsigned char> bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0,
                                    0, 0, 1, 0, 24, 0};
  // Zero fills the rest of the 40-byte info header, which includes the compression field: 0 means
  // plain pixels.
  bmp.resize(54, 0);
  // Each row is three pixels in blue, green, red order, 9 bytes, plus 3 bytes of padding.
  const unsigned char rows[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0};
  bmp.insert(bmp.end(), rows, rows + sizeof rows);
  g_nvram.sections = 8;
  ASSERT_EQ(ControlNvram_burnPicture(bmp.data(), static_cast<int>(bmp.size())), 1);
  ASSERT_EQ(g_nvram.burned.size(), static_cast<size_t>(54 + 3 * 2 * 4));
  // Looks at the latest burn on every call, so it serves all the pictures below. It holds for
  // 32-bit output only, where rows have no padding; index 0 is the bottom left pixel.
  auto pixel = [](int i) {
    const unsigned char *p = &g_nvram.burned[54 + 4 * i];
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  };
  // Written bottom row first, as stored.
  EXPECT_EQ(pixel(0), 0xFF0000FFu);
  EXPECT_EQ(pixel(1), 0xFF00FF00u);
  EXPECT_EQ(pixel(2), 0xFFFF0000u);
  // Index 3 starts the second stored row, which is the top one.
  EXPECT_EQ(pixel(3), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(5), 0xFF808080u);

  loadConfig("nvram-ad-type = bmp\nnvram-ad-bits = 32\nnvram-ad-width = 6\nnvram-ad-height = 4\n");
  // 54 + 6 * 4 * 4 = 150 bytes no longer fit in 128, so the region grows to 256.
  g_nvram.sections = 16;
  ASSERT_EQ(ControlNvram_burnPicture(bmp.data(), static_cast<int>(bmp.size())), 1);
  ASSERT_EQ(g_nvram.burned.size(), static_cast<size_t>(54 + 6 * 4 * 4));
  EXPECT_EQ(pixel(0), 0xFF0000FFu);
  // Doubling both sides makes each source pixel a 2 x 2 block, so blue fills indexes 0 and 1, red
  // ends the bottom row at 5, and grey ends the top row at 3 * 6 + 5 = 23.
  EXPECT_EQ(pixel(1), 0xFF0000FFu);
  EXPECT_EQ(pixel(5), 0xFFFF0000u);
  EXPECT_EQ(pixel(23), 0xFF808080u);

  // A cut picture is refused.
  EXPECT_EQ(ControlNvram_burnPicture(bmp.data(), 60), 0);

  // GIF pictures once control's image hook has registered the GIF plug-in: 1 x 1, colour 1
  // of a two-colour palette (codes clear, 1, end at 3 bits).
  const std::vector<unsigned char> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0,
                                          0x12, 0x34, 0x56, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C,
                                          0x01, 0, ';'};
  loadConfig("nvram-ad-type = bmp\nnvram-ad-bits = 32\n");
  // Removes any GIF decoder that is already registered, so that the refusal below does not depend
  // on what ran before.
  image_manager_register_decoder(IMAGE_TYPE_GIF, nullptr);
  EXPECT_EQ(ControlNvram_burnPicture(gif.data(), static_cast<int>(gif.size())), 0);
  ASSERT_EQ(ControlRegistry_get()->graphics_image_init(), 1);
  ASSERT_EQ(ControlNvram_burnPicture(gif.data(), static_cast<int>(gif.size())), 1);
  // Palette entry 1 is the bytes 0x12, 0x34, 0x56, here with full alpha.
  EXPECT_EQ(pixel(0), 0xFF123456u);
  ControlRegistry_get()->graphics_image_finalize();
}

}  // namespace
