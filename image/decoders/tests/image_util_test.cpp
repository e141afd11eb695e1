// Saving picture buffers through the storage file calls: bad arguments open nothing; the
// files are read back by pngcheck and Pillow, djpeg and gifsicle.
#include "image_util.h"
#include "image_test_env.h"

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The tests save small buffers with graphics_image_util_save under "/storage/" names and look at
// the results in dir_/storage, with outside tools or byte by byte. Several buffers have rows wider
// than the picture, so a writer that mixes up width and row stride stores wrong pixels. SetUp runs
// the base set-up before it uses dir_, and the folder has to exist before the first save.
class SaveTest : public imgtest::ImageTest {
 protected:
  void SetUp() override {
    imgtest::ImageTest::SetUp();
    fs::create_directories(dir_ / "storage");
  }
  fs::path stored(const std::string &name) { return dir_ / "storage" / name; }
  // Runs a command and returns its standard output.
  std::string output(const std::string &command) {
    // Only standard output is collected and the exit status from pclose is dropped, so a command
    // that fails shows up just as text that does not match.
    std::string text;
    if (FILE *p = popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
      pclose(p);
    }
    return text;
  }
};

// A w × h picture in a buffer of bufw pixels a row; columns past w hold a marker colour.
std::vector<uint32_t> picture(int w, int h, int bufw) {
  // With w 5, h 3 and bufw 7 this is 21 words, and columns 5 and 6 of each row keep the marker.
  std::vector<uint32_t> buffer(static_cast<size_t>(bufw) * h, 0xFF00FF00u);
  // Pixel (2, 1) becomes 0x50503C14: alpha 80, red 80, green 60, blue 20. The channels stay within
  // their bytes up to w = 7 and h = 5; at x = 7 red would be 280 and spill into alpha.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      buffer[static_cast<size_t>(y) * bufw + x] =
          uint32_t(40 + x * 20) << 24 | uint32_t(x * 40) << 16 | uint32_t(y * 60) << 8 | uint32_t(x * y * 10);
  return buffer;
}

TEST_F(SaveTest, BadArgumentsAndUnknownTypesWriteNoFile) {
  const std::vector<uint32_t> buffer = picture(4, 3, 4);
  // Each case breaks one rule: null name, null pixels, zero width, negative height, a width of 101
  // in rows of 100, and type 4. The 101-pixel case must be refused before any pixel is read,
  // because the buffer holds only 12 words.
  struct Case {
    const char *name;
    const uint32_t *buffer;
    int32_t w, h, bufw;
    uint32_t type;
  } cases[] = {
      {nullptr, buffer.data(), 4, 3, 4, 0},          {"/storage/a.png", nullptr, 4, 3, 4, 0},
      {"/storage/b.png", buffer.data(), 0, 3, 4, 0}, {"/storage/c.png", buffer.data(), 4, -1, 4, 1},
      {"/storage/d.gif", buffer.data(), 101, 1, 100, 3}, {"/storage/e.png", buffer.data(), 4, 3, 4, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    EXPECT_EQ(graphics_image_util_save(c.name, c.buffer, c.w, c.h, c.bufw, c.type), 0);
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "storage"));
  // A name the storage cannot map fails without a file.
  EXPECT_EQ(graphics_image_util_save("Q:/x.png", buffer.data(), 4, 3, 4, 0), 0);
}

TEST_F(SaveTest, PngHoldsStraightRgbaThatPillowReadsBack) {
  const std::vector<uint32_t> buffer = picture(5, 3, 7);
  ASSERT_EQ(graphics_image_util_save("/storage/p.png", buffer.data(), 5, 3, 7, IMAGE_SAVE_PNG), 1);
  ASSERT_TRUE(imgtest::run("pngcheck -q " + stored("p.png").string() + " >/dev/null"));
  ASSERT_TRUE(imgtest::run(std::string(DECODERS_PYTHON) + " -c \"from PIL import Image; open('" +
                           stored("p.rgba").string() + "', 'wb').write(Image.open('" + stored("p.png").string() +
                           "').convert('RGBA').tobytes())\""));
  // The 15 visible pixels, without the two spare columns. Pixel (4, 2) has red 160 over alpha 120,
  // which premultiplied colour could not hold, so equality also proves the colour is straight.
  std::vector<uint32_t> expected;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) expected.push_back(buffer[y * 7 + x]);
  EXPECT_EQ(imgtest::fromRgba(imgtest::readFile(stored("p.rgba"))), expected);
  // The bytes 0x10 0x20 0x30 0x80 (B, G, R, A) are stored as R 0x30, G 0x20, B 0x10, A 0x80.
  const uint32_t one = 0x80302010u;
  // This check does not go through fromRgba, so a channel swap in that helper cannot hide the same
  // swap in the writer.
  ASSERT_EQ(graphics_image_util_save("/storage/one.png", &one, 1, 1, 1, IMAGE_SAVE_PNG), 1);
  EXPECT_EQ(output(std::string(DECODERS_PYTHON) + " -c \"from PIL import Image; print(Image.open('" +
                   stored("one.png").string() + "').getpixel((0, 0)))\""),
            "(48, 32, 16, 128)\n");
}

TEST_F(SaveTest, BmpIsBottomUpWithA54ByteHeader) {
  const std::vector<uint32_t> buffer = picture(3, 2, 5);
  ASSERT_EQ(graphics_image_util_save("/storage/b.bmp", buffer.data(), 3, 2, 5, IMAGE_SAVE_BMP), 1);
  const std::vector<uint8_t> bytes = imgtest::readFile(stored("b.bmp"));
  // 54 header bytes plus 2 rows of 3 pixels at 4 bytes; rows of 32-bit pixels need no padding.
  ASSERT_EQ(bytes.size(), 78u);
  EXPECT_EQ(bytes[0], 'B');
  // The low byte of the little-endian file size; 78 fits in it.
  EXPECT_EQ(bytes[2], 78);
  EXPECT_EQ(bytes[10], 54);
  EXPECT_EQ(bytes[28], 32);
  // Row 1 starts at word 5 because bufw is 5, and 12 bytes cover its 3 visible pixels.
  EXPECT_EQ(std::memcmp(bytes.data() + 54, &buffer[5], 12), 0);  // the second buffer row first
  EXPECT_EQ(std::memcmp(bytes.data() + 66, &buffer[0], 12), 0);
  ASSERT_TRUE(imgtest::run(std::string(DECODERS_CONVERT) + " " + stored("b.bmp").string() + " " +
                           stored("b.ppm").string()));
}

TEST_F(SaveTest, JpegIsReadByDjpegAndKeepsTheColours) {
  std::vector<uint32_t> buffer(64 * 48);
  // Red reaches 252 and green 235, so neither overflows. Alpha is a low 0x11 on purpose for the
  // check below: multiplied into the colour, it would turn red 120 into about 8.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) buffer[y * 64 + x] = 0x11000000u | uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8 | 0x80u;
  ASSERT_EQ(graphics_image_util_save("/storage/j.jpg", buffer.data(), 60, 48, 64, IMAGE_SAVE_JPEG), 1);
  ASSERT_TRUE(imgtest::run(std::string(DECODERS_DJPEG) + " -outfile " + stored("j.ppm").string() + " " +
                           stored("j.jpg").string()));
  const std::vector<uint8_t> ppm = imgtest::readFile(stored("j.ppm"));
  // The header takes 13 bytes and the pixels 60 * 48 * 3 = 8640, so at least 8653 bytes are needed
  // before the pixel below may be read.
  ASSERT_GT(ppm.size(), 13u + 60 * 48 * 3 - 1);
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 13), "P6\n60 48\n255\n");
  // Pixel (30, 20) within JPEG's loss at quality 100; alpha dropped.
  const uint8_t *p = ppm.data() + 13 + (20 * 60 + 30) * 3;
  EXPECT_NEAR(p[0], 120, 3);
  EXPECT_NEAR(p[1], 100, 3);
  EXPECT_NEAR(p[2], 0x80, 3);
}

TEST_F(SaveTest, GifHasA256EntryTableAndTheColourResolutionOfItsColours) {
  for (int colours : {2, 3}) {
    SCOPED_TRACE(colours);
    std::vector<uint32_t> buffer(8 * 4);
    static const uint32_t kColours[] = {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u};
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = kColours[i % colours];
    const std::string name = "g" + std::to_string(colours) + ".gif";
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // for the call.
    ASSERT_EQ(graphics_image_util_save(("/storage/" + name).c_str(), buffer.data(), 8, 4, 8, IMAGE_SAVE_GIF), 1);
    const std::vector<uint8_t> bytes = imgtest::readFile(stored(name));
    ASSERT_GT(bytes.size(), 13u);
    // Bits 4 to 6 of the packed byte store the resolution minus one: two colours need 1 bit, three
    // need 2, while the table keeps 256 entries in both cases.
    EXPECT_EQ(((bytes[10] >> 4) & 7) + 1, colours == 2 ? 1 : 2);  // colour resolution
    EXPECT_NE(output(std::string(DECODERS_GIFSICLE) + " --info " + stored(name).string()).find("global color table [256]"),
              std::string::npos);
    // Read back: every pixel keeps its colour to the 5 bits a channel the quantiser keeps.
    ASSERT_TRUE(imgtest::run(std::string(DECODERS_CONVERT) + " " + stored(name).string() + " -depth 8 RGBA:" +
                             stored(name + ".rgba").string()));
    std::vector<uint32_t> got = imgtest::fromRgba(imgtest::readFile(stored(name + ".rgba"))), want = buffer;
    // The mask drops the low 3 bits of red, green and blue but compares alpha in full, so 0xFF
    // read back as 0xF8 still counts as equal.
    for (uint32_t &p : got) p &= 0xFFF8F8F8u;
    for (uint32_t &p : want) p &= 0xFFF8F8F8u;
    EXPECT_EQ(got, want);
  }
}

}  // namespace
