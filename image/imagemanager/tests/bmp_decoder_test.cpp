// The BMP plug-in through the image manager: files made by ImageMagick and by a struct
// script against Pillow's pixels, byte-at-a-time feeding, and the format's edge cases built
// here byte by byte.
#include "bmp_decoder.h"
#include "image_test_env.h"

#include "mc_mem.h"

#include <cstring>
#include <sstream>

namespace {

using imgtest::Picture;

void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x)), v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t> &v, uint32_t x) { put16(v, x & 0xFFFF), put16(v, x >> 16); }

// A BMP file: Windows-style info header of `infoSize` bytes (fields as far as the size
// reaches), then `extra` (masks or colour table) and the pixel bytes.
struct Bmp {
  uint32_t infoSize = 40;
  int32_t width = 3, height = 2;
  uint16_t bits = 24;
  uint32_t compression = 0, coloursUsed = 0;
  std::vector<uint8_t> extra, pixels;
  bool pixelOffset = true;  // 0 in the file header when false
  std::vector<uint32_t> v4Masks;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> info;
    put32(info, infoSize);
    put32(info, static_cast<uint32_t>(width));
    put32(info, static_cast<uint32_t>(height));
    put16(info, 1);
    put16(info, bits);
    put32(info, compression);
    put32(info, 0);
    put32(info, 2835), put32(info, 2835);
    put32(info, coloursUsed);
    put32(info, 0);
    for (uint32_t m : v4Masks) put32(info, m);
    info.resize(infoSize, 0);
    std::vector<uint8_t> out = {'B', 'M'};
    const uint32_t at = 14 + infoSize + static_cast<uint32_t>(extra.size());
    put32(out, at + static_cast<uint32_t>(pixels.size()));
    put32(out, 0);
    put32(out, pixelOffset ? at : 0);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }
};

// 24-bit rows (bottom-up in the file unless told), each pixel (b, g, r) = (i, 2i, 3i) with
// i counting pixels in file order from 1; rows padded to 4 bytes.
std::vector<uint8_t> rows24(int w, int h) {
  std::vector<uint8_t> v;
  int i = 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, ++i) v.push_back(static_cast<uint8_t>(i)), v.push_back(static_cast<uint8_t>(2 * i)), v.push_back(static_cast<uint8_t>(3 * i));
    while (v.size() % 4) v.push_back(0);
  }
  return v;
}

// The pixel written for file-order pixel i of rows24.
uint32_t pixel24(int i) { return 0xFF000000u | uint32_t(3 * i & 0xFF) << 16 | uint32_t(2 * i & 0xFF) << 8 | uint32_t(i & 0xFF); }

struct Outcome {
  bool info = false;
  ImageSourceInfo size{};
  Picture picture;
};

Outcome decodeOnce(const std::vector<uint8_t> &bytes, int useMemory = 1) {
  Outcome o;
  ImageSource s = bmp_decoder_create(useMemory, 0, nullptr, graphics_bitmap_ops());
  _image_source_set_data(s, bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  o.info = _image_source_get_info(s, &o.size, 0) == 1;
  if (ImageSourceFrame *f = _image_source_get_frame(s, 0)) o.picture = imgtest::pictureOf(f);
  _image_source_destroy(s);
  return o;
}

class BmpTest : public imgtest::ImageTest {};

TEST_F(BmpTest, EveryVariantMatchesPillow) {
  boot();
  ASSERT_TRUE(imgtest::run(std::string(IMAGEMANAGER_PYTHON) + " " + IMAGEMANAGER_FIXTURES + " " + fixtures().string() +
                           " " + IMAGEMANAGER_CONVERT));
  std::ifstream manifest(fixtures() / "manifest.txt");
  std::string line;
  int count = 0;
  while (std::getline(manifest, line)) {
    std::istringstream in(line);
    std::string bmp, rgba;
    int w, h, bits[4];
    in >> bmp >> rgba >> w >> h >> bits[0] >> bits[1] >> bits[2] >> bits[3];
    SCOPED_TRACE(bmp);
    ++count;
    const std::vector<uint8_t> bytes = imgtest::readFile(fixtures() / bmp);
    const std::vector<uint32_t> want = imgtest::fromRgba(imgtest::readFile(fixtures() / rgba));
    for (int useMemory : {1, 0}) {
      const std::vector<Picture> got = imgtest::decode(bytes, 1, false, useMemory);
      ASSERT_EQ(got.size(), 1u);
      ASSERT_TRUE(got[0].complete);
      ASSERT_EQ(got[0].width, w);
      ASSERT_EQ(got[0].height, h);
      ASSERT_EQ(got[0].pixels.size(), want.size());
      int wrong = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        const uint32_t a = got[0].pixels[i], b = want[i];
        if ((a >> 24) == 0 && (b >> 24) == 0) continue;  // transparent either way
        // Channels narrower than 8 bits keep their bits at the top: compare those.
        static const int kShift[4] = {16, 8, 0, 24};  // R, G, B, A
        for (int c = 0; c < 4; ++c) {
          const int s = kShift[c], keep = 8 - bits[c];
          if ((((a >> s) & 0xFF) >> keep) != (((b >> s) & 0xFF) >> keep)) {
            if (wrong++ < 3) ADD_FAILURE() << "pixel " << i << " got " << std::hex << a << " want " << b;
            break;
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
    // One byte at a time: the same picture.
    EXPECT_EQ(imgtest::decode(bytes, 1, true), imgtest::decode(bytes, 1, false));
  }
  EXPECT_GE(count, 14);
}

TEST_F(BmpTest, HeaderEdgeCases) {
  boot();
  auto with = [](auto change) {
    Bmp b;
    b.pixels = rows24(b.width, b.height);
    change(b);
    return b.bytes();
  };
  std::vector<uint8_t> wide = with([](Bmp &b) { b.width = 65536; });
  std::vector<uint8_t> notBm = with([](Bmp &) {});
  notBm[1] = 'X';
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    bool info, complete;
  } cases[] = {
      {"header size 42 is OS/2 2.x", with([](Bmp &b) { b.infoSize = 42; }), true, true},
      {"header size 44, a multiple of 4", with([](Bmp &b) { b.infoSize = 44; }), true, true},
      {"header size 41", with([](Bmp &b) { b.infoSize = 41; }), false, false},
      {"header size 68", with([](Bmp &b) { b.infoSize = 68; }), false, false},
      {"width 65536", wide, false, false},
      {"width 0", with([](Bmp &b) { b.width = 0; }), false, false},
      {"2 bits per pixel", with([](Bmp &b) { b.bits = 2; }), false, false},
      {"compression 6", with([](Bmp &b) { b.compression = 6; }), false, false},
      {"top-down RLE8", with([](Bmp &b) { b.height = -2, b.bits = 8, b.compression = 1; }), false, false},
      {"24 bits with 300 colours", with([](Bmp &b) { b.coloursUsed = 300; }), true, true},
      {"truncated pixels", with([](Bmp &b) { b.pixels.resize(5); }), true, false},
      {"a 13-byte file", std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"not BM", notBm, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = decodeOnce(c.bytes);
    EXPECT_EQ(o.info, c.info);
    EXPECT_EQ(o.picture.complete, c.complete);
  }
  // A negative height is a top-down picture: the first stored row is the top one.
  Bmp top;
  top.height = -2;
  top.pixels = rows24(3, 2);
  const Outcome o = decodeOnce(top.bytes());
  ASSERT_TRUE(o.picture.complete);
  EXPECT_EQ(o.size.height, 2);
  EXPECT_EQ(o.picture.pixels[0], pixel24(1));
  EXPECT_EQ(o.picture.pixels[3], pixel24(4));
}

TEST_F(BmpTest, ATruncatedFileWaitsUntilAllDataHasArrived) {
  boot();
  Bmp b;
  b.pixels = rows24(3, 2);
  const std::vector<uint8_t> whole = b.bytes();
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "all data" : "more to come");
    ImageSource s = bmp_decoder_create(1, 0, nullptr, graphics_bitmap_ops());
    _image_source_set_data(s, whole.data(), 13, all);
    ImageSourceInfo info{};
    EXPECT_EQ(_image_source_get_info(s, &info, 0), 0);
    // Once failed, later data is ignored.
    _image_source_set_data(s, whole.data(), static_cast<int32_t>(whole.size()), 1);
    EXPECT_EQ(_image_source_get_info(s, &info, 0), all ? 0 : 1);
    _image_source_destroy(s);
  }
}

TEST_F(BmpTest, TablesMasksAndRows) {
  boot();
  // 4 bits with 20 colours used reads 16 table entries; pixel data follows the table
  // directly (no pixel offset in the file).
  Bmp four;
  four.bits = 4, four.width = 4, four.height = 1, four.coloursUsed = 20, four.pixelOffset = false;
  for (int i = 0; i < 16; ++i) four.extra.insert(four.extra.end(), {uint8_t(i), uint8_t(16 * i), uint8_t(255 - i), 0});
  four.pixels = {0x01, 0xF3, 0, 0};
  Outcome o = decodeOnce(four.bytes());
  ASSERT_TRUE(o.picture.complete);
  EXPECT_EQ(o.picture.pixels, (std::vector<uint32_t>{0xFFFF0000u, 0xFFFE1001u, 0xFFF0F00Fu, 0xFFFC3003u}));

  // Bit fields inside a 56-byte header, pixels right after the header: 5-6-5.
  Bmp fields;
  fields.infoSize = 56, fields.bits = 16, fields.compression = 3, fields.width = 2, fields.height = 1;
  fields.v4Masks = {0xF800, 0x07E0, 0x001F};
  fields.pixels = {0x1F, 0x00, 0xE0, 0x07};
  o = decodeOnce(fields.bytes());
  ASSERT_TRUE(o.picture.complete);
  EXPECT_EQ(o.picture.pixels, (std::vector<uint32_t>{0xFF0000F8u, 0xFF00FC00u}));

  // Masks that overlap, or are not contiguous, fail.
  for (std::vector<uint8_t> masks : {std::vector<uint8_t>{0, 0xF8, 0, 0, 0xE0, 0x0F, 0, 0, 0x1F, 0, 0, 0},
                                     std::vector<uint8_t>{0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x15, 0, 0, 0}}) {
    Bmp bad;
    bad.bits = 16, bad.compression = 3, bad.width = 2, bad.height = 1, bad.extra = masks;
    bad.pixels = {0, 0, 0, 0};
    EXPECT_FALSE(decodeOnce(bad.bytes()).picture.complete);
  }

  // The last stored row of a bottom-up file may lack its padding (and more).
  Bmp shortRow;
  shortRow.pixels = rows24(3, 2);
  shortRow.pixels.resize(shortRow.pixels.size() - 3);
  o = decodeOnce(shortRow.bytes());
  ASSERT_TRUE(o.picture.complete);
  EXPECT_EQ(o.picture.pixels[0], pixel24(4));  // the top row is the last stored

  // Cut inside the last row's pixels: the pixels present are decoded, the rest stay clear.
  shortRow.pixels.resize(shortRow.pixels.size() - 4);
  o = decodeOnce(shortRow.bytes());
  ASSERT_TRUE(o.picture.complete);
  EXPECT_EQ(o.picture.pixels[0], pixel24(4));
  EXPECT_EQ(o.picture.pixels[2], 0u);
}

TEST_F(BmpTest, ATopDownFirstRowFedInPiecesWaitsForItsBytes) {
  boot();
  Bmp b;
  b.height = -3;
  b.pixels = rows24(3, 3);
  const std::vector<uint8_t> whole = b.bytes();
  const size_t header = whole.size() - b.pixels.size();
  ImageSource s = _image_source_create(whole.data(), static_cast<int32_t>(whole.size()), 1, 0);
  ASSERT_NE(s, nullptr);
  ImageSourceFrame *frame = nullptr;
  for (size_t n = header; n < whole.size(); n += 2) {
    _image_source_set_data(s, whole.data(), static_cast<int32_t>(n), 0);
    ImageSourceInfo info{};
    ASSERT_EQ(_image_source_get_info(s, &info, 0), 1);
    frame = _image_source_get_frame(s, 0);
    ImageFrameInfo fi{};
    EXPECT_EQ(_image_frame_get_info(frame, &fi), 0) << n;
  }
  _image_source_set_data(s, whole.data(), static_cast<int32_t>(whole.size()), 1);
  const Picture p = imgtest::pictureOf(frame);
  ASSERT_TRUE(p.complete);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p.pixels[i], pixel24(i + 1)) << i;
  _image_source_destroy(s);
}

TEST_F(BmpTest, RunLengthEdgeCases) {
  boot();
  auto rle8 = [](std::vector<uint8_t> runs, int colours = 2) {
    Bmp b;
    b.bits = 8, b.compression = 1, b.width = 4, b.height = 2, b.coloursUsed = static_cast<uint32_t>(colours);
    for (int i = 0; i < colours; ++i) b.extra.insert(b.extra.end(), {uint8_t(10 * i), uint8_t(20 * i), uint8_t(30 * i), 0});
    b.pixels = std::move(runs);
    return b.bytes();
  };
  const uint32_t c0 = 0xFF000000u, c1 = 0xFF1E140Au;
  struct Case {
    const char *name;
    std::vector<uint8_t> runs;
    bool complete;
    bool alpha;
  } cases[] = {
      {"runs and ends", {4, 1, 0, 0, 0, 4, 0, 0, 1, 1, 0, 1}, true, false},
      {"an index equal to the colours used", {4, 2, 0, 0, 4, 0, 0, 1}, false, false},
      {"an early end of bitmap", {4, 1, 0, 1}, true, true},
      {"a delta", {0, 2, 1, 1, 3, 1, 0, 1}, true, true},
      {"a delta past the end", {0, 2, 1, 2, 0, 1}, false, false},
      {"an absolute run past the row", {0, 5, 1, 1, 1, 1, 1, 0}, false, false},
      {"no end of bitmap", {4, 1, 0, 0, 4, 1, 0, 0}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = decodeOnce(rle8(c.runs));
    EXPECT_EQ(o.picture.complete, c.complete);
    if (c.complete) {
      EXPECT_EQ((o.picture.flags & IMAGE_FRAME_HAS_ALPHA) != 0, c.alpha);
    }
  }
  // The first case's pixels: bottom row all colour 1; top row 0, 0, 1, 1 (absolute run).
  const Outcome o = decodeOnce(rle8(cases[0].runs));
  EXPECT_EQ(o.picture.pixels, (std::vector<uint32_t>{c0, c0, c1, c1, c1, c1, c1, c1}));
}

TEST_F(BmpTest, AHugeDeclaredPictureFailsWithinTheBudget) {
  boot();
  long used = 0;
  McMem_statInfo(nullptr, nullptr, &used);
  McMem_setSize(used + (4 << 20));  // as "middleware-memory-max-size" sets it at start-up
  Bmp huge;
  huge.width = 60000, huge.height = 60000;
  huge.pixels = rows24(3, 1);
  const long before = McMem_getPeakSize();
  const Outcome o = decodeOnce(huge.bytes());
  EXPECT_FALSE(o.info);
  EXPECT_FALSE(o.picture.complete);
  EXPECT_LT(McMem_getPeakSize() - before, 1 << 20);
  // A picture that fits decodes.
  Bmp small;
  small.pixels = rows24(3, 2);
  EXPECT_TRUE(decodeOnce(small.bytes()).picture.complete);
  McMem_setSize(0);
}

}  // namespace
