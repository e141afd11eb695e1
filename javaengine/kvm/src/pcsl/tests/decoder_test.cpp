// The decoder family against independent decoders: PIL's decode of still PNGs and of GIFs,
// ffmpeg's composed frames of animated PNGs, djpeg's decode of JPEGs; the pictures are made at
// test time by PIL and ImageMagick, fed whole and in pieces, and broken.
#include "mc_graphics.h"
#include "pcsl_gfx_env.h"
#include "pcsl_image_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using pcsltest::runText;

// A file that cannot be opened reads as an empty vector, not as an error, so it is the caller's
// assertions on size or status that report a missing picture.
Bytes readFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One frame as the reference script prints it: its duration, in the unit of the decoder's own
// duration field, and width x height words 0xAARRGGBB, top row first, with colour not
// premultiplied.
struct RefFrame {
  int duration = 0;
  std::vector<uint32_t> words;
};
struct Reference {
  int width = 0, height = 0;
  std::vector<RefFrame> frames;
};

// Runs the reference script and parses its text: width, height and frame count, then for each
// frame a duration and its pixels as hexadecimal words. If the script prints nothing, the count
// stays 0 and the result has no frames, which callers assert against.
Reference pilFrames(const fs::path &file) {
  std::istringstream in(runText(std::string(PCSL_PYTHON) + " " + PCSL_DECODER_FIXTURES + " frames '" + file.string() + "'"));
  Reference r;
  size_t n = 0;
  in >> r.width >> r.height >> n;
  for (size_t i = 0; i < n; ++i) {
    RefFrame f;
    in >> f.duration;
    std::string word;
    // Output that stops early ends this loop too, leaving fewer words than width x height; the
    // comparison of sizes in the caller then fails before any pixel is indexed.
    for (int k = 0; k < r.width * r.height && in >> word; ++k) f.words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
    r.frames.push_back(std::move(f));
  }
  return r;
}

// Bitmaps over plain memory.
struct Bitmap {
  int32_t width, height;
  std::vector<uint32_t> pixels;
};
// The context behind the bitmap callbacks. It counts bitmaps that were created and not yet freed,
// so a test can tell whether the decoder gave back what it took.
struct Memory {
  int live = 0;
};
void *createBitmap(void *c, int32_t w, int32_t h) {
  ++static_cast<Memory *>(c)->live;
  // The fill is a value no expected picture relies on, not zero, so a pixel the decoder neither
  // writes nor clears shows up as a difference and does not pass for a transparent one.
  return new Bitmap{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, 0xdeadbeef)};
}
void freeBitmap(void *c, void *b) {
  --static_cast<Memory *>(c)->live;
  delete static_cast<Bitmap *>(b);
}
// Rows outside the bitmap give null, not a pointer past the storage. Here the width counts whole
// words, so no pitch is involved.
uint32_t *rowOf(void *, void *b, int32_t y) {
  auto *bm = static_cast<Bitmap *>(b);
  return y >= 0 && y < bm->height ? bm->pixels.data() + static_cast<size_t>(y) * bm->width : nullptr;
}
// Assigns the pixels only, not width and height, so both bitmaps must have the same size, as those
// of one decoder's full-screen frames do.
void copyBitmap(void *, void *t, const void *s) { static_cast<Bitmap *>(t)->pixels = static_cast<const Bitmap *>(s)->pixels; }

// Owns a decoder together with the callbacks and the counter it uses. The order of the members
// matters: ops takes the address of memory, and d is created from ops, so both must be built
// first. Do not copy an object of this type: the copy's ops would point at the first one's
// counter, and d would be destroyed twice.
struct Decoder {
  Memory memory;
  PcslBitmapOps ops{createBitmap, freeBitmap, rowOf, copyBitmap, &memory};
  PcslImageDecoder *d;
  explicit Decoder(int32_t kind = PCSL_IMAGE_PNG) : d(pcsl_image_decoder_create(kind, &ops)) {}
  ~Decoder() {
    d->destroy(d);
    // Runs at the end of every test scope that uses this type, including those where decoding
    // failed, so bitmaps of half-decoded frames are checked for release as well. It must come
    // after destroy, which frees the frames.
    EXPECT_EQ(memory.live, 0);
  }
  // The length counts from the start of b. A later call passes the earlier bytes again with the
  // new ones behind them, never just the new piece.
  int32_t feed(const Bytes &b, size_t length, bool all) { return d->setData(d, b.data(), length, all); }
  // Call this only for a frame that has a bitmap, since neither pointer is checked. The reference
  // is to the bitmap's own storage and ends when the decoder frees that frame.
  const std::vector<uint32_t> &pixels(int32_t i) { return static_cast<Bitmap *>(d->frameAt(d, i)->bitmap)->pixels; }
};

// Builds one PNG chunk: big-endian payload length, four type letters, payload, CRC. An empty
// payload is valid and gives 12 bytes, as for IEND.
Bytes chunk(const char *type, const Bytes &payload) {
  Bytes c(4, 0);
  const uint32_t n = static_cast<uint32_t>(payload.size());
  c = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), payload.begin(), payload.end());
  // The CRC covers the type and the payload but not the length field, hence the start at byte 4
  // and the 4 added to the payload size.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(payload.size() + 4)));
  // The shift has to be signed: it runs 24, 16, 8, 0 and ends at -8, which an unsigned counter
  // would never reach.
  for (int s = 24; s >= 0; s -= 8) c.push_back(static_cast<uint8_t>(crc >> s));
  return c;
}
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes header(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour) {
  Bytes p = be32(w);
  const Bytes hb = be32(h);
  p.insert(p.end(), hb.begin(), hb.end());
  // The three zeros are compression method, filter method and no interlacing. The payload is 13
  // bytes, so the whole chunk takes 25 and ends 33 bytes into a file.
  p.insert(p.end(), {depth, colour, 0, 0, 0});
  return chunk("IHDR", p);
}
const Bytes kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A 1 x 1 image's data (filter 0, one pixel of the given bytes).
Bytes imageData(const Bytes &pixel) {
  Bytes raw = {0};
  raw.insert(raw.end(), pixel.begin(), pixel.end());
  // compress reads n as the room available and leaves the real length in it. 64 bytes are plenty
  // for the few bytes the tests pass; a caller with a long row would need a larger buffer.
  Bytes z(64);
  uLongf n = z.size();
  compress(z.data(), &n, raw.data(), raw.size());
  z.resize(n);
  return chunk("IDAT", z);
}

class PcslDecoderTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The script has to come first, because both
  // conversions read the rgba.png it writes. The process id in the directory name keeps test
  // processes running at the same time out of each other's files.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("pcsl_decoders_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    runText(std::string(PCSL_PYTHON) + " " + PCSL_DECODER_FIXTURES + " make '" + dir_.string() + "'");
    const std::string c = PCSL_CONVERT;
    runText(c + " '" + (dir_ / "rgba.png").string() + "' -interlace PNG '" + (dir_ / "adam7.png").string() + "'");
    // The PNG64 prefix makes ImageMagick write 16 bits per channel with alpha; without it the
    // writer may pick a smaller format that holds the same colours.
    runText(c + " '" + (dir_ / "rgba.png").string() + "' -depth 16 'PNG64:" + (dir_ / "deep.png").string() + "'");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
};
fs::path PcslDecoderTest::dir_;

// Decodes every frame and compares with the reference frames.
void expectLikePil(const fs::path &file, int repetition, size_t split = 0) {
  // The extension alone picks the decoder, so this helper serves GIF and PNG files; anything not
  // named .gif is treated as PNG.
  const int32_t kind = file.extension() == ".gif" ? PCSL_IMAGE_GIF : PCSL_IMAGE_PNG;
  SCOPED_TRACE(file.filename().string() + " split " + std::to_string(split));
  const Reference ref = pilFrames(file);
  ASSERT_FALSE(ref.frames.empty());
  const Bytes bytes = readFile(file);
  Decoder dec(kind);
  // With a split, the decoder first gets only that many bytes and is asked for every frame it
  // knows of so far. Those calls may return empty or partial but must not fail, and the state they
  // leave behind must not spoil the final pixels. A split of 0 feeds the file whole.
  if (split) {
    ASSERT_EQ(dec.feed(bytes, split, false), 0);
    for (int32_t i = 0; dec.d->frameAt(dec.d, i); ++i) ASSERT_GE(dec.d->decodeFrame(dec.d, i), 0);
  }
  ASSERT_EQ(dec.feed(bytes, bytes.size(), true), 0);
  PcslDecoderInfo info{};
  ASSERT_EQ(dec.d->getInfo(dec.d, &info), 0);
  EXPECT_EQ(info.type, kind);
  EXPECT_EQ(info.width, ref.width);
  EXPECT_EQ(info.height, ref.height);
  EXPECT_EQ(info.frameCount, static_cast<int32_t>(ref.frames.size()));
  EXPECT_EQ(info.repetitionCount, repetition);
  for (size_t i = 0; i < ref.frames.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    // Frames are asked for in ascending order, which is how an animation builds up, each later one
    // drawn over what the earlier ones left.
    ASSERT_EQ(dec.d->decodeFrame(dec.d, index), PCSL_FRAME_COMPLETE) << "frame " << i;
    if (ref.frames.size() > 1) {
      EXPECT_EQ(dec.d->frameAt(dec.d, index)->duration, ref.frames[i].duration);
    }
    const std::vector<uint32_t> &got = dec.pixels(index);
    // This has to be an assertion that stops the test: the loop below indexes both vectors by the
    // same k.
    ASSERT_EQ(got.size(), ref.frames[i].words.size());
    // Alpha and colour (premultiplied by its alpha: the colour of a nearly transparent pixel
    // is not defined closer than that) within two levels: both sides blend in integers and
    // the rounding of two blends over each other adds up.
    int worst = 0;
    // Index of the first pixel with the largest difference, kept so that the failure message can
    // show both values.
    size_t at = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      const uint32_t g = got[k], w = ref.frames[i].words[k];
      int diff = std::abs(static_cast<int>(g >> 24) - static_cast<int>(w >> 24));
      for (int s = 0; s < 24; s += 8) {
        // Scaling by alpha makes a difference count only as far as it can be seen. At alpha 255
        // the levels are compared as they are; at alpha 2 even 255 against 0 becomes 2 against 0,
        // which still passes.
        const int gc = static_cast<int>((g >> s & 0xff) * (g >> 24) / 255), wc = static_cast<int>((w >> s & 0xff) * (w >> 24) / 255);
        diff = std::max(diff, std::abs(gc - wc));
      }
      if (diff > worst) worst = diff, at = k;
    }
    EXPECT_LE(worst, 2) << "frame " << i << " pixel " << at << std::hex << " got " << got[at] << " want " << ref.frames[i].words[at];
  }
}

TEST_F(PcslDecoderTest, StillPicturesEqualPil) {
  for (const char *name : {"rgba.png", "rgb.png", "palette.png", "grey2.png", "adam7.png", "deep.png"})
    expectLikePil(dir_ / name, PCSL_REPEAT_FOREVER);
}

// gAMA: the file's gamma when it is in (0, 21474.83], else 0.45455, corrected for a 2.2 screen:
// each colour level v becomes 255 (v / 255)^(1 / (2.2 gamma)); PIL's pixels (which ignore
// gAMA) with that rule applied, within one level.
TEST_F(PcslDecoderTest, GammaOfTheFileCorrectsLevels) {
  const Bytes plain = readFile(dir_ / "rgb.png");
  const Reference ref = pilFrames(dir_ / "rgb.png");
  ASSERT_EQ(ref.frames.size(), 1u);
  // gAMA stores the gamma times 100000, so 100000 is 1.0 and 50000 is 0.5, while 0 and 0xffffffff
  // (42949.67) lie outside the range and take the default. A level of 64 becomes 136 at gamma 1.0
  // and 73 at 0.5; at 0.45455 the exponent is almost exactly 1 and it stays 64.
  for (auto [value, gamma] : {std::pair{100000u, 1.0}, {50000u, 0.5}, {0u, 0.45455}, {0xffffffffu, 0.45455}}) {
    SCOPED_TRACE(value);
    // gAMA has to stand before PLTE and IDAT, so it goes directly behind IHDR: 8 bytes of
    // signature and 25 of the IHDR chunk make 33.
    Bytes file(plain.begin(), plain.begin() + 33);  // the signature and IHDR
    const Bytes g = chunk("gAMA", be32(value));
    file.insert(file.end(), g.begin(), g.end());
    file.insert(file.end(), plain.begin() + 33, plain.end());
    Decoder dec;
    ASSERT_EQ(dec.feed(file, file.size(), true), 0);
    ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_COMPLETE);
    const std::vector<uint32_t> &got = dec.pixels(0);
    ASSERT_EQ(got.size(), ref.frames[0].words.size());
    int worst = 0;
    for (size_t k = 0; k < got.size(); ++k)
      for (int shift = 0; shift < 24; shift += 8) {
        const double v = (ref.frames[0].words[k] >> shift & 0xff) / 255.0;
        const int want = static_cast<int>(std::lround(255 * std::pow(v, 1 / (2.2 * gamma))));
        worst = std::max(worst, std::abs(static_cast<int>(got[k] >> shift & 0xff) - want));
      }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(PcslDecoderTest, AnimationsEqualComposedReferenceFrames) {
  // Keep/over, background/source then previous/over, and previous after a kept frame.
  expectLikePil(dir_ / "anim_loop.png", PCSL_REPEAT_FOREVER);
  expectLikePil(dir_ / "anim_three.png", 3);
  expectLikePil(dir_ / "anim_prev.png", 1);
}

TEST_F(PcslDecoderTest, DataInTwoPiecesGivesTheSamePixels) {
  const size_t size = readFile(dir_ / "anim_three.png").size();
  // Starting at 1 puts the first cut inside the signature, and the odd step lets later cuts fall
  // within lengths, types, payloads and CRCs. Each round runs the reference script again, so a
  // smaller step makes the test slower in proportion.
  for (size_t split = 1; split < size; split += 53) expectLikePil(dir_ / "anim_three.png", 3, split);
  const size_t still = readFile(dir_ / "adam7.png").size();
  for (size_t split = 1; split < still; split += 101) expectLikePil(dir_ / "adam7.png", PCSL_REPEAT_FOREVER, split);
}

// The fcTL delay fields of a PIL animation patched to num/den.
Bytes withDelays(Bytes b, uint16_t num, uint16_t den) {
  // Steps from chunk to chunk, starting behind the signature. Each takes 12 bytes plus its
  // payload, and the loop ends when no further chunk can fit. b is a copy, so the caller's file
  // stays unchanged for the next case.
  for (size_t off = 8; off + 12 <= b.size();) {
    const uint32_t n = static_cast<uint32_t>(b[off] << 24 | b[off + 1] << 16 | b[off + 2] << 8 | b[off + 3]);
    if (std::memcmp(&b[off + 4], "fcTL", 4) == 0) {
      uint8_t *p = &b[off + 8];
      // In the fcTL payload the numerator is at bytes 20 and 21 and the denominator at 22 and 23,
      // behind the sequence number, the size and the offset of the frame, four bytes each. Both
      // are big-endian.
      p[20] = uint8_t(num >> 8), p[21] = uint8_t(num), p[22] = uint8_t(den >> 8), p[23] = uint8_t(den);
      // The changed payload needs a new CRC, or the chunk would be rejected as damaged and the
      // delay never looked at. It is stored behind the payload, at offset 8 + n of the chunk.
      const uint32_t crc = static_cast<uint32_t>(crc32(0, &b[off + 4], n + 4));
      for (int s = 0; s < 4; ++s) b[off + 8 + n + s] = uint8_t(crc >> (24 - 8 * s));
    }
    off += 12 + n;
  }
  return b;
}

TEST_F(PcslDecoderTest, DelaysWithoutDenominatorCountHundredths) {
  const Bytes file = readFile(dir_ / "anim_loop.png");
  // A denominator of 0 counts as 100, so 3/0 is 3 hundredths or 30 ms, just as 7/100 is 70 ms. A
  // numerator of 0 stays 0 and gets no minimum delay.
  for (auto [num, den, ms] : {std::tuple{0, 0, 0}, {3, 0, 30}, {7, 100, 70}}) {
    const Bytes b = withDelays(file, static_cast<uint16_t>(num), static_cast<uint16_t>(den));
    Decoder dec;
    ASSERT_EQ(dec.feed(b, b.size(), true), 0);
    // The duration is read without decoding the frame: the fields of a frame are known as soon as
    // its control data was parsed.
    ASSERT_NE(dec.d->frameAt(dec.d, 1), nullptr);
    EXPECT_EQ(dec.d->frameAt(dec.d, 1)->duration, ms) << num << "/" << den;
  }
}

TEST_F(PcslDecoderTest, AnimationHoldingFewerFramesThanDeclared) {
  // acTL says four frames; three are present: those complete, the fourth never exists.
  Bytes b = readFile(dir_ / "anim_loop.png");
  for (size_t off = 8; off + 12 <= b.size();) {
    const uint32_t n = static_cast<uint32_t>(b[off] << 24 | b[off + 1] << 16 | b[off + 2] << 8 | b[off + 3]);
    if (std::memcmp(&b[off + 4], "acTL", 4) == 0) {
      Bytes payload(b.begin() + off + 8, b.begin() + off + 8 + n);
      // The frame count is the first big-endian word of the payload, so byte 3 is its lowest. The
      // rebuilt chunk has the same length as the old one and can be copied over it, new CRC
      // included.
      payload[3] = 4;
      const Bytes c = chunk("acTL", payload);
      std::copy(c.begin(), c.end(), b.begin() + static_cast<long>(off));
    }
    off += 12 + n;
  }
  Decoder dec;
  ASSERT_EQ(dec.feed(b, b.size(), true), 0);
  PcslDecoderInfo info{};
  ASSERT_EQ(dec.d->getInfo(dec.d, &info), 0);
  // The count reported is the declared one, not the number of frames found, so code that loops up
  // to frameCount must be ready for a null frame.
  EXPECT_EQ(info.frameCount, 4);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(dec.d->decodeFrame(dec.d, i), PCSL_FRAME_COMPLETE);
  // Asking for the frame that never came is answered with empty, not with the failure code, even
  // though all data has been received.
  EXPECT_EQ(dec.d->decodeFrame(dec.d, 3), PCSL_FRAME_EMPTY);
  EXPECT_EQ(dec.d->frameAt(dec.d, 3), nullptr);
}

TEST_F(PcslDecoderTest, BadInputFails) {
  const Bytes end = chunk("IEND", {});
  const Bytes ok = concat({kSignature, header(1, 1, 8, 2), imageData({1, 2, 3}), end});
  Bytes badCrc = ok;
  // The IHDR chunk starts at 8 and its length, type and 13 payload bytes take 21, so offset 29 is
  // the first byte of its CRC. Flipping one bit there leaves the header fields themselves valid.
  badCrc[8 + 12 + 9] ^= 1;
  const Bytes plte = chunk("PLTE", {1, 2, 3});
  const Bytes trns = chunk("tRNS", {0});
  // The size cases keep valid chunks and pass only through the limits: 1000001 is one above
  // libpng's default width limit, and 10000 x 10000 has allowed sides but 100 million pixels. A 4
  // x 4 RGB image needs 4 rows of 13 bytes and gets 4 bytes in all. The interlaced one gets 8,
  // which are exactly the single pixels of Adam7 passes 1 and 4 (2 and 3 are empty at this size),
  // so the data ends cleanly between passes.
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"too wide", concat({kSignature, header(1000001, 10, 8, 2), imageData({1, 2, 3}), end})},
      {"too many pixels", concat({kSignature, header(10000, 10000, 8, 2), imageData({1, 2, 3}), end})},
      {"bad CRC", badCrc},
      {"IDAT before IHDR", concat({kSignature, imageData({1, 2, 3}), header(1, 1, 8, 2), end})},
      {"tRNS before PLTE", concat({kSignature, header(1, 1, 8, 3), trns, plte, imageData({0}), end})},
      {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}},
      {"truncated image data", concat({kSignature, header(4, 4, 8, 2), imageData({1, 2, 3}), end})},
      {"truncated interlaced image data",
       concat({kSignature, chunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 4, 8, 2, 0, 0, 1}), imageData({1, 2, 3, 0, 4, 5, 6}), end})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Decoder dec;
    const int32_t set = dec.feed(c.bytes, c.bytes.size(), true);
    // A fault may be noticed while the data is taken in or only when the frame is decoded, and
    // either is accepted. If setData fails, decodeFrame is not called.
    const int32_t decoded = set == 0 ? dec.d->decodeFrame(dec.d, 0) : -1;
    EXPECT_TRUE(set == -1 || decoded == -1) << set << " " << decoded;
  }
  // The good file the broken ones were made from decodes (the reader accepts this libpng).
  Decoder dec;
  ASSERT_EQ(dec.feed(ok, ok.size(), true), 0);
  ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_COMPLETE);
  // The bytes 1, 2, 3 are red, green and blue, and an image without alpha gets 0xff in the top
  // byte.
  EXPECT_EQ(dec.pixels(0)[0], 0xff010203u);
  // A palette image whose tRNS follows its PLTE is fine.
  const Bytes palette = concat({kSignature, header(1, 1, 8, 3), plte, trns, imageData({0}), end});
  Decoder pal;
  ASSERT_EQ(pal.feed(palette, palette.size(), true), 0);
  ASSERT_EQ(pal.d->decodeFrame(pal.d, 0), PCSL_FRAME_COMPLETE);
  // The tRNS byte gives palette entry 0 an alpha of 0. The expected word is 0 as a whole: the
  // colour 1, 2, 3 of a fully transparent pixel is not kept.
  EXPECT_EQ(pal.pixels(0)[0], 0u);
}

TEST_F(PcslDecoderTest, GifsEqualPilsComposedFrames) {
  // Without a loop block the count is none once the trailer was read; loop 0 is for ever.
  for (const char *name : {"still.gif", "interlaced.gif", "transparent.gif", "anim_once.gif"})
    expectLikePil(dir_ / name, PCSL_REPEAT_NONE);
  expectLikePil(dir_ / "anim_forever.gif", PCSL_REPEAT_FOREVER);
  expectLikePil(dir_ / "anim_twice.gif", 2);
  const size_t size = readFile(dir_ / "anim_forever.gif").size();
  for (size_t split = 1; split < size; split += 37) expectLikePil(dir_ / "anim_forever.gif", PCSL_REPEAT_FOREVER, split);
}

// A small GIF writer: a 4-colour global map (black, red, green, blue), and frames whose LZW
// data sends a clear code before every index (codes stay 3 bits, no table is built), cut
// into sub-blocks of `block` bytes.
struct GifImage {
  // Position and size of the image on the logical screen, in pixels.
  uint16_t x, y, w, h;
  std::vector<uint8_t> rows;  // w x h indices, top row first
  bool interlaced = false;
  // The disposal is the raw value from the file, the delay counts hundredths of a second, and -1
  // means no transparent index. These three reach the file only when it is written as GIF89a.
  int disposal = 0, delay = 0, transparent = -1;
};
// The block size must be from 1 to 255: the length of a sub-block is a single byte, and with 0 the
// loop that cuts the data would not advance.
Bytes gifFile(const char *version, uint16_t w, uint16_t h, const std::vector<GifImage> &images, size_t block = 255) {
  Bytes out(version, version + 6);
  // In 0x81 the top bit announces a global colour map and the low bits, 1, give its size as
  // 2^(1+1) = 4 entries. The zeros are the background index and the aspect ratio.
  out.insert(out.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0x81, 0, 0});
  out.insert(out.end(), {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
  for (const GifImage &im : images) {
    if (std::string(version) == "GIF89a")
      out.insert(out.end(), {0x21, 0xF9, 4, uint8_t(im.disposal << 2 | (im.transparent >= 0)), uint8_t(im.delay),
                             uint8_t(im.delay >> 8), uint8_t(im.transparent >= 0 ? im.transparent : 0), 0});
    // The last byte is the minimum code size 2, so indices are 0 to 3, clear is 4, end is 5, and
    // codes start at 3 bits.
    out.insert(out.end(), {0x2C, uint8_t(im.x), uint8_t(im.x >> 8), uint8_t(im.y), uint8_t(im.y >> 8), uint8_t(im.w),
                           uint8_t(im.w >> 8), uint8_t(im.h), uint8_t(im.h >> 8), uint8_t(im.interlaced ? 0x40 : 0), 2});
    std::vector<int> order;  // rows in the order they are sent
    if (im.interlaced) {
      // The four interlace passes. For 16 rows the order is 0, 8, 4, 12, 2, 6, 10, 14 and then the
      // odd rows; a start beyond the height adds nothing.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int r = start; r < im.h; r += step) order.push_back(r);
    } else {
      for (int r = 0; r < im.h; ++r) order.push_back(r);
    }
    Bytes data;
    uint32_t bits = 0;
    int count = 0;
    // Packs 3-bit codes with the lowest bit first, as GIF demands, and moves out whole bytes. A
    // pixel of index 1 is sent as 4 and then 1, which gives the bits 4 | 1 << 3 = 12.
    auto put = [&](int code) {
      bits |= uint32_t(code) << count, count += 3;
      for (; count >= 8; count -= 8, bits >>= 8) data.push_back(uint8_t(bits));
    };
    for (int r : order)
      for (int c = 0; c < im.w; ++c) put(4), put(im.rows[size_t(r) * im.w + c]);
    put(5);
    // After the end code up to 7 bits may be left over; they go out as a last byte whose upper
    // bits are zero.
    if (count > 0) data.push_back(uint8_t(bits));
    for (size_t at = 0; at < data.size(); at += block) {
      const size_t n = std::min(block, data.size() - at);
      out.push_back(uint8_t(n));
      out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    // A sub-block of length 0 ends the image data; without it a reader would take the next image's
    // first byte for a length.
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}

TEST_F(PcslDecoderTest, GifReaderRules) {
  constexpr uint32_t kRed = 0xffff0000u, kGreen = 0xff00ff00u, kBlue = 0xff0000ffu;
  {
    // An old-kind file's first image sets the screen and lies at (0, 0).
    const Bytes b = gifFile("GIF87a", 10, 10, {{3, 3, 2, 2, {1, 2, 3, 1}}});
    Decoder dec(PCSL_IMAGE_GIF);
    ASSERT_EQ(dec.feed(b, b.size(), true), 0);
    PcslDecoderInfo info{};
    ASSERT_EQ(dec.d->getInfo(dec.d, &info), 0);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.repetitionCount, PCSL_REPEAT_NONE);
    ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_COMPLETE);
    EXPECT_EQ(dec.d->frameAt(dec.d, 0)->x, 0);
    EXPECT_EQ(dec.pixels(0), (std::vector<uint32_t>{kRed, kGreen, kBlue, kRed}));
  }
  {
    // Disposal 4 is read as restore-previous; a delay of 5 hundredths is 50 ms. Asking for
    // frame 0 decodes nothing of frame 1; a later frame covering the screen with opaque
    // pixels has no alpha.
    const Bytes b = gifFile("GIF89a", 2, 1, {{0, 0, 1, 1, {1}, false, 4, 5, -1}, {0, 0, 2, 1, {2, 3}, false, 1, 7, -1}});
    Decoder dec(PCSL_IMAGE_GIF);
    ASSERT_EQ(dec.feed(b, b.size(), true), 0);
    ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_COMPLETE);
    EXPECT_EQ(dec.d->frameAt(dec.d, 0)->disposal, PCSL_DISPOSE_PREVIOUS);
    EXPECT_EQ(dec.d->frameAt(dec.d, 0)->duration, 50);
    // Frame 0 has an opaque pixel only in the left half of the 2 x 1 screen, so the right pixel
    // stays transparent and the frame has alpha although it names no transparent index.
    EXPECT_EQ(dec.d->frameAt(dec.d, 0)->flags, PCSL_FRAME_HAS_ALPHA);
    EXPECT_EQ(dec.d->frameAt(dec.d, 1)->status, PCSL_FRAME_EMPTY);
    EXPECT_EQ(dec.d->frameAt(dec.d, 1)->bitmap, nullptr);
    ASSERT_EQ(dec.d->decodeFrame(dec.d, 1), PCSL_FRAME_COMPLETE);
    EXPECT_EQ(dec.d->frameAt(dec.d, 1)->flags, 0);
    EXPECT_EQ(dec.d->frameAt(dec.d, 1)->duration, 70);
    EXPECT_EQ(dec.pixels(1), (std::vector<uint32_t>{kGreen, kBlue}));
  }
  {
    // An interlaced first frame: once its first row has arrived, rows 0-7 show it; the rest
    // of the data brings every row in its place.
    GifImage im{0, 0, 4, 16, {}, true};
    // Indices run 1, 2, 3 by row and never 0, so neighbouring rows differ and a row put in the
    // wrong place, or never drawn, is noticed.
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 4; ++c) im.rows.push_back(uint8_t(r % 3 + 1));
    const Bytes b = gifFile("GIF89a", 4, 16, {im}, 3);  // a row of 4 is one 3-byte sub-block
    // The bytes in order: 13 of header and screen, 12 of colour map, 8 of graphic control, 11 of
    // image descriptor with the code size, then one sub-block of a length byte and 3 data bytes.
    // Four pixels are 8 codes of 3 bits, which fill those 3 bytes exactly.
    const size_t firstRow = 13 + 12 + 8 + 11 + 4;
    Decoder dec(PCSL_IMAGE_GIF);
    ASSERT_EQ(dec.feed(b, firstRow, false), 0);
    ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_PARTIAL);
    // Looks at the last column, so the whole row must have been decoded. Rows 8 to 15 must read 0,
    // which also shows that the decoder clears a new bitmap, since createBitmap does not fill it
    // with 0.
    for (int r = 0; r < 16; ++r)
      EXPECT_EQ(dec.pixels(0)[size_t(r) * 4 + 3], r < 8 ? kRed : 0u) << "row " << r;
    ASSERT_EQ(dec.feed(b, b.size(), true), 0);
    ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_COMPLETE);
    for (int r = 0; r < 16; ++r)
      EXPECT_EQ(dec.pixels(0)[size_t(r) * 4], (std::array<uint32_t, 3>{kRed, kGreen, kBlue}[r % 3])) << "row " << r;
  }
}

// The window system's surfaces as the bitmap supplier: each bitmap a memory-display surface
// kept locked while the decoder has it, rows found through the surface's pitch.
struct SurfaceBitmap {
  McSurface *surface;
  // Valid only between lock and unlock, so the surface stays locked for the whole life of this
  // object.
  uint8_t *bits;
  int pitch, height;
};
void *createSurface(void *, int32_t w, int32_t h) {
  McSurface *s = McSurface_create(nullptr, 0, w, h);
  if (!s) return nullptr;
  int pitch = 0;
  auto *bits = static_cast<uint8_t *>(McSurface_lock(s, nullptr, &pitch));
  if (!bits) {
    // If the lock fails, the surface is released here, because a null result leaves the decoder
    // with nothing it could hand to freeSurface.
    McSurface_destroy(s);
    return nullptr;
  }
  return new SurfaceBitmap{s, bits, pitch, h};
}
void freeSurface(void *, void *b) {
  auto *sb = static_cast<SurfaceBitmap *>(b);
  // The reverse of creation: unlock while the surface still exists, destroy it, then drop the
  // wrapper that held the pointers.
  McSurface_unlock(sb->surface);
  McSurface_destroy(sb->surface);
  delete sb;
}
uint32_t *surfaceRow(void *, void *b, int32_t y) {
  auto *sb = static_cast<SurfaceBitmap *>(b);
  // The pitch counts bytes, so the offset is applied to the byte pointer before the cast; applied
  // to a uint32_t pointer it would reach four times too far.
  return y >= 0 && y < sb->height ? reinterpret_cast<uint32_t *>(sb->bits + static_cast<size_t>(y) * sb->pitch) : nullptr;
}

class PcslDecoderSurfaces : public pcsltest::PcslGfxTest {};

// Decodes the same bytes into plain memory and into surfaces and requires identical words, so a
// decoder that assumes rows follow each other without a gap would be caught wherever the pitch is
// larger than the row.
TEST_F(PcslDecoderSurfaces, FramesOnSurfacesEqualFramesInMemory) {
  // An animation with every disposal, a transparent index and a frame off the origin.
  const Bytes gif = gifFile("GIF89a", 5, 3,
                            {{0, 0, 5, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, false, 1, 4, -1},
                             {1, 1, 3, 2, {0, 2, 0, 2, 0, 2}, false, 2, 4, 0},
                             {2, 0, 2, 2, {3, 3, 3, 3}, false, 3, 4, -1},
                             {0, 0, 2, 3, {2, 1, 2, 1, 2, 1}, false, 1, 4, -1}});
  const Bytes png = concat({kSignature, header(1, 1, 8, 6), imageData({10, 20, 30, 128}), chunk("IEND", {})});
  for (int32_t kind : {PCSL_IMAGE_GIF, PCSL_IMAGE_JPEG, PCSL_IMAGE_PNG}) {
    SCOPED_TRACE(kind);
    Bytes bytes = kind == PCSL_IMAGE_PNG ? png : gif;
    if (kind == PCSL_IMAGE_JPEG) {
      const fs::path file = fs::temp_directory_path() / ("pcsl_surface_" + std::to_string(getpid()) + ".jpg");
      // Neither 37 nor 21 is a multiple of 8, so the last JPEG blocks reach beyond the right and
      // bottom edges and must be cut off there.
      runText(std::string(PCSL_CONVERT) + " -size 37x21 gradient:red-blue -quality 90 '" + file.string() + "'");
      bytes = readFile(file);
      fs::remove(file);
    }
    Decoder memory(kind);
    // No copy callback is given here, so the GIF frames that build on earlier ones must be
    // composed through the row callback alone, while the decoder on plain memory has copyBitmap.
    // The context is null because these callbacks ignore it.
    const PcslBitmapOps ops{createSurface, freeSurface, surfaceRow, nullptr, nullptr};
    PcslImageDecoder *d = pcsl_image_decoder_create(kind, &ops);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(memory.feed(bytes, bytes.size(), true), 0);
    ASSERT_EQ(d->setData(d, bytes.data(), bytes.size(), 1), 0);
    PcslDecoderInfo info{};
    ASSERT_EQ(d->getInfo(d, &info), 0);
    for (int32_t i = 0; i < info.frameCount; ++i) {
      ASSERT_EQ(memory.d->decodeFrame(memory.d, i), PCSL_FRAME_COMPLETE);
      ASSERT_EQ(d->decodeFrame(d, i), PCSL_FRAME_COMPLETE);
      const std::vector<uint32_t> &want = memory.pixels(i);
      void *bitmap = d->frameAt(d, i)->bitmap;
      for (int32_t y = 0; y < info.height; ++y)
        for (int32_t x = 0; x < info.width; ++x)
          ASSERT_EQ(surfaceRow(nullptr, bitmap, y)[x], want[static_cast<size_t>(y) * info.width + x]) << i << " " << x << "," << y;
    }
    d->destroy(d);
  }
}

TEST_F(PcslDecoderTest, BadGifsFail) {
  // A 2 x 2 screen with a two-entry map, black and white; the image header below fills that screen
  // and has no map of its own.
  const Bytes screen = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  const Bytes image = {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0};
  // Apart from the wrong signature, each case breaks one thing. The byte 0x07 starts with the
  // 3-bit code 7, above both clear (4) and end (5). In the huge screen's data 0x44 holds clear and
  // then index 0, which is valid, so the size is what has to be refused: 65535 x 65535 is more
  // than 4 billion pixels.
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"not a GIF", Bytes{'G', 'I', 'F', '9', '0', 'a', 2, 0, 2, 0, 0, 0, 0, 0x3B}},
      {"code size 12", concat({screen, image, {12, 2, 0xff, 0xff, 0, 0x3B}})},
      {"first code is not a colour", concat({screen, image, {2, 1, 0x07, 0, 0x3B}})},
      {"65535 x 65535 screen", concat({Bytes{'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0, 0, 0}, image, {2, 1, 0x44, 0, 0x3B}})},
      {"empty frame on an empty screen", concat({Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0}, {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0x04, 0, 0x3B}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Decoder dec(PCSL_IMAGE_GIF);
    const int32_t set = dec.feed(c.bytes, c.bytes.size(), true);
    const int32_t decoded = set == 0 ? dec.d->decodeFrame(dec.d, 0) : -1;
    EXPECT_TRUE(set == -1 || decoded == -1) << set << " " << decoded;
  }
  // An index beyond the two-entry map is transparent: codes clear, 1, 3 (out of the map), end.
  const Bytes ok = concat({screen, {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0xcc, 0x0a, 0, 0x3B}});
  Decoder dec(PCSL_IMAGE_GIF);
  ASSERT_EQ(dec.feed(ok, ok.size(), true), 0);
  ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_COMPLETE);
  // The bytes 0xcc 0x0a, read from the lowest bit in groups of three, are 4, 1, 3, 5. Index 1 is
  // the white entry; index 3 has no entry and must leave its pixel at 0.
  EXPECT_EQ(dec.pixels(0)[0], 0xffffffffu);
  EXPECT_EQ(dec.pixels(0)[1], 0u);
}

// A PNM picture (P6 or P5, 8 bits) as 0xffRRGGBB words.
std::vector<uint32_t> pnmWords(const std::string &out, int *width, int *height) {
  std::istringstream in(out);
  std::string magic;
  int maxval = 0;
  in >> magic >> *width >> *height >> maxval;
  // Exactly one whitespace byte separates the header from the samples. Skipping all whitespace
  // would swallow leading samples that happen to have the value of a space or a newline.
  in.get();
  const size_t channels = magic == "P6" ? 3 : 1;
  std::vector<uint32_t> words;
  const auto *p = reinterpret_cast<const uint8_t *>(out.data()) + in.tellg();
  for (int k = 0; k < *width * *height; ++k, p += channels) {
    // With three channels the offsets are 0, 1 and 2. With one, the green offset is 1 - 2 + 1 = 0
    // and the blue one is 0 too, so the grey level fills all three.
    const uint32_t r = p[0], g = p[channels - 2 + (channels == 1)], b = p[channels - 1];
    words.push_back(0xff000000u | r << 16 | g << 8 | b);
  }
  return words;
}

// djpeg's decode (same DCT, upsampling and smoothing).
std::vector<uint32_t> djpeg(const fs::path &file, int *width, int *height, const std::string &options = "") {
  // The integer DCT has to match the decoder's, because the callers compare for equality and not
  // within a tolerance.
  return pnmWords(runText("djpeg -dct int " + options + " -pnm '" + file.string() + "'"), width, height);
}

TEST_F(PcslDecoderTest, JpegsEqualDjpeg) {
  const std::string c = PCSL_CONVERT;
  const fs::path rgb = dir_ / "rgb.png";
  struct Case {
    const char *name, *options;
  } cases[] = {{"baseline.jpg", "-quality 85"}, {"progressive.jpg", "-interlace JPEG -quality 70"},
               {"grey.jpg", "-colorspace Gray"}, {"subsampled.jpg", "-sampling-factor 2x2 -quality 60"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path file = dir_ / k.name;
    runText(c + " '" + rgb.string() + "' -resize 300% " + k.options + " '" + file.string() + "'");
    // Both start at 0 and stay so when djpeg prints nothing, for instance because it is not
    // installed; the check on w then stops the test.
    int w = 0, h = 0;
    const std::vector<uint32_t> want = djpeg(file, &w, &h);
    ASSERT_GT(w, 0);
    const Bytes bytes = readFile(file);
    {
      Decoder dec(PCSL_IMAGE_JPEG);
      ASSERT_EQ(dec.feed(bytes, bytes.size(), true), 0);
      PcslDecoderInfo info{};
      ASSERT_EQ(dec.d->getInfo(dec.d, &info), 0);
      EXPECT_EQ(info.width, w);
      EXPECT_EQ(info.height, h);
      EXPECT_EQ(info.frameCount, 1);
      EXPECT_EQ(info.repetitionCount, PCSL_REPEAT_NONE);
      ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_COMPLETE);
      EXPECT_EQ(dec.pixels(0), want);
    }
    // Incrementally: the data in pieces (some ending inside a marker's segment, so libjpeg
    // suspends and skips across calls), decoded after each; rows appear before the end.
    for (size_t pieces : {2u, 7u, 31u}) {
      SCOPED_TRACE(pieces);
      Decoder dec(PCSL_IMAGE_JPEG);
      bool partial = false;
      int32_t status = PCSL_FRAME_EMPTY;
      for (size_t k = 1; k <= pieces; ++k) {
        // The end of each piece is computed from the whole size, so rounding does not add up and
        // the last piece ends exactly at the file's end. For 1000 bytes in 7 pieces the ends are
        // 142, 285, 428 and so on to 1000.
        ASSERT_EQ(dec.feed(bytes, bytes.size() * k / pieces, k == pieces), 0);
        status = dec.d->decodeFrame(dec.d, 0);
        ASSERT_GE(status, PCSL_FRAME_EMPTY);
        // Before the last piece the picture must never be called complete, whatever rows have
        // already been drawn.
        if (k < pieces) {
          EXPECT_NE(status, PCSL_FRAME_COMPLETE);
        }
        partial = partial || status == PCSL_FRAME_PARTIAL;
      }
      ASSERT_EQ(status, PCSL_FRAME_COMPLETE);
      // With two pieces there is just one decode before the end, and it is not required to show
      // rows yet; with 7 or 31 at least one partial result must appear.
      EXPECT_TRUE(partial || pieces == 2);
      EXPECT_EQ(dec.pixels(0), want);
    }
  }
}

// A picture of more than 1,048,576 pixels is decoded at the scale its display size allows;
// one of exactly that many pixels is never scaled; a display size that grows decodes again.
TEST_F(PcslDecoderTest, JpegsScaleForTheirDisplaySize) {
  const std::string c = PCSL_CONVERT;
  const fs::path wide = dir_ / "wide.jpg", square = dir_ / "square.jpg";
  // The exclamation mark makes ImageMagick take the size literally; without it the aspect ratio
  // would be kept and the pixel counts on either side of the limit would not be met.
  runText(c + " '" + (dir_ / "rgb.png").string() + "' -resize '2000x1000!' -quality 80 '" + wide.string() + "'");
  runText(c + " '" + (dir_ / "rgb.png").string() + "' -resize '1024x1024!' -quality 80 '" + square.string() + "'");
  int w = 0, h = 0;
  // The expected scale for a display size of 250 x 250: 1/8 would give 250 x 125, which is too
  // low, so 1/4 with 500 x 250 is the smallest that covers it.
  const std::vector<uint32_t> quarter = djpeg(wide, &w, &h, "-scale 1/4");
  ASSERT_EQ(w, 500);
  ASSERT_EQ(h, 250);
  const std::vector<uint32_t> full = djpeg(wide, &w, &h);
  const Bytes bytes = readFile(wide);
  Decoder dec(PCSL_IMAGE_JPEG);
  // The size is set before any data arrives, so the first decode already works at the reduced
  // scale.
  ASSERT_EQ(pcsl_jpeg_decoder_setDesiredSize(dec.d, 250, 250), 0);
  ASSERT_EQ(dec.feed(bytes, bytes.size() / 2, false), 0);
  EXPECT_NE(dec.d->decodeFrame(dec.d, 0), -1);
  ASSERT_EQ(dec.feed(bytes, bytes.size(), true), 0);
  ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_COMPLETE);
  EXPECT_EQ(dec.d->frameAt(dec.d, 0)->width, 500);
  EXPECT_EQ(dec.pixels(0), quarter);
  // Shown larger: the frame is freed and the picture decoded again at full size.
  ASSERT_EQ(pcsl_jpeg_decoder_setDesiredSize(dec.d, 1000, 1000), 0);
  // The change of size itself drops the frame; the counter below shows that its bitmap is freed at
  // once and not at the next decode.
  EXPECT_EQ(dec.d->frameAt(dec.d, 0)->status, PCSL_FRAME_EMPTY);
  EXPECT_EQ(dec.memory.live, 0);
  // No data is fed again: the decoder must be able to start over from what it already received.
  // Half scale would give 1000 x 500, too low for 1000 x 1000, hence the full 2000.
  ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_COMPLETE);
  EXPECT_EQ(dec.d->frameAt(dec.d, 0)->width, 2000);
  EXPECT_EQ(dec.pixels(0), full);
  // Smaller again changes nothing.
  ASSERT_EQ(pcsl_jpeg_decoder_setDesiredSize(dec.d, 100, 100), 0);
  EXPECT_EQ(dec.d->frameAt(dec.d, 0)->status, PCSL_FRAME_COMPLETE);

  const Bytes squareBytes = readFile(square);
  Decoder sq(PCSL_IMAGE_JPEG);
  ASSERT_EQ(pcsl_jpeg_decoder_setDesiredSize(sq.d, 100, 100), 0);
  ASSERT_EQ(sq.feed(squareBytes, squareBytes.size(), true), 0);
  ASSERT_EQ(sq.d->decodeFrame(sq.d, 0), PCSL_FRAME_COMPLETE);
  EXPECT_EQ(sq.d->frameAt(sq.d, 0)->width, 1024);
  Decoder png(PCSL_IMAGE_PNG);
  // The call is meant for JPEG decoders; one of another kind must refuse it with -1.
  EXPECT_EQ(pcsl_jpeg_decoder_setDesiredSize(png.d, 100, 100), -1);
}

// CMYK (Adobe's inverted samples) against ImageMagick's own conversion to RGB.
TEST_F(PcslDecoderTest, CmykJpegNearImageMagick) {
  const std::string c = PCSL_CONVERT;
  const fs::path file = dir_ / "cmyk.jpg";
  runText(c + " '" + (dir_ / "rgb.png").string() + "' -resize 300% -colorspace CMYK -quality 95 '" + file.string() + "'");
  int w = 0, h = 0;
  // ImageMagick writes its RGB version to standard output as a PPM, which pnmWords reads like the
  // output of djpeg.
  const std::vector<uint32_t> want = pnmWords(runText(c + " '" + file.string() + "' -colorspace sRGB -depth 8 ppm:-"), &w, &h);
  ASSERT_GT(w, 0);
  const Bytes bytes = readFile(file);
  Decoder dec(PCSL_IMAGE_JPEG);
  ASSERT_EQ(dec.feed(bytes, bytes.size(), true), 0);
  ASSERT_EQ(dec.d->decodeFrame(dec.d, 0), PCSL_FRAME_COMPLETE);
  const std::vector<uint32_t> &got = dec.pixels(0);
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i)
    for (int s = 0; s <= 16; s += 8)
      worst = std::max(worst, std::abs(int(got[i] >> s & 0xff) - int(want[i] >> s & 0xff)));
  // Only the three colour channels are compared. Two levels are allowed because the two sides
  // convert from CMYK with their own rounding.
  EXPECT_LE(worst, 2);
}

TEST_F(PcslDecoderTest, BrokenJpegsFail) {
  const fs::path file = dir_ / "broken.jpg";
  runText(std::string(PCSL_CONVERT) + " '" + (dir_ / "rgb.png").string() + "' '" + file.string() + "'");
  const Bytes whole = readFile(file);
  Bytes truncated(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  Bytes corrupt = whole;
  // Starts behind the two-byte start marker and damages only the first Huffman segment it finds.
  for (size_t i = 2; i + 1 < corrupt.size(); ++i)
    if (corrupt[i] == 0xFF && corrupt[i + 1] == 0xC4) {  // the Huffman tables
      // Two marker bytes, two length bytes and one table id precede the 16 counts of codes per
      // length, so the counts are at i + 5 to i + 20. All set to 255, they claim 4080 codes, more
      // than a table can hold.
      for (size_t k = i + 5; k < i + 21 && k < corrupt.size(); ++k) corrupt[k] = 0xFF;
      break;
    }
  for (const Bytes *b : {&truncated, &corrupt}) {
    Decoder dec(PCSL_IMAGE_JPEG);
    // The damaged tables may be refused in either call or got over with a complete frame, but the
    // decoder must not end with an empty or partial one.
    const int32_t set = dec.feed(*b, b->size(), true);
    const int32_t decoded = set == 0 ? dec.d->decodeFrame(dec.d, 0) : -1;
    // All data received and it ends early: failed, not a frame left partial.
    if (b == &truncated) EXPECT_EQ(decoded, -1);
    else EXPECT_TRUE(set == -1 || decoded == -1 || decoded == PCSL_FRAME_COMPLETE) << set << " " << decoded;
  }
}

TEST(PcslDecoderFactory, KnownKindsOnly) {
  Memory memory;
  const PcslBitmapOps ops{createBitmap, freeBitmap, rowOf, copyBitmap, &memory};
  for (int32_t kind : {0, 4, -1}) EXPECT_EQ(pcsl_image_decoder_create(kind, &ops), nullptr) << kind;
  // Each decoder is destroyed without having been given data, so destroy must cope with one that
  // has no frames.
  for (int32_t kind : {PCSL_IMAGE_PNG, PCSL_IMAGE_GIF, PCSL_IMAGE_JPEG}) {
    PcslImageDecoder *d = pcsl_image_decoder_create(kind, &ops);
    ASSERT_NE(d, nullptr) << kind;
    d->destroy(d);
  }
}

}  // namespace
