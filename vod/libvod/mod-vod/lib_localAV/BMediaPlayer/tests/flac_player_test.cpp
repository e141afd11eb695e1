// The FLAC player over real file slots: the blocks of whole files equal ffmpeg's 16-bit decode
// (24-bit streams cut to their top 16 bits), the metadata walk's edges, file-information mode,
// seeks with and without a seek table landing on the frame that holds the target, the
// Broadcom format header, a planted false sync, and frames too large for the output area.
#include "flac_test_env.h"

#include <bit>
#include <cstring>

namespace {

using namespace flactest;

class FlacPlayerTest : public FlacTest {
 protected:
  // A 16-bit (or other) source of the seconds and its file made by the reference encoder.
  std::string make(const std::string &name, int channels, int rate, double seconds, const std::string &options,
                   const char *pcm = "pcm_s16le") {
    ffmpeg(name + ".wav", signal(channels, seconds, rate) + " -c:a " + pcm);
    return flacEncode(name, name + ".wav", options);
  }
  void *create(int h, int info_flag = 0, uint32_t size = kWorkSize) {
    return local_flac_player_create(slot(h), work_.data(), size, info_flag);
  }
  struct Played {
    std::string pcm;
    std::vector<uint32_t> sizes, times;
  };
  static Played drain(void *player, size_t limit = 100000) {
    Played p;
    for (size_t n = 0; n < limit; ++n) {
      LocalMediaBlock *b = local_flac_player_block_getdata(player);
      if (!b || b->length == 0) break;
      p.pcm.append(reinterpret_cast<const char *>(b->data), b->length);
      p.sizes.push_back(b->length);
      p.times.push_back(b->time);
    }
    return p;
  }
  static LocalAvInfo infoOf(void *player) {
    LocalAvInfo info{};
    EXPECT_EQ(local_flac_player_get_info(player, &info), 0);
    return info;
  }
};

TEST_F(FlacPlayerTest, WholeFilesPlayAsFfmpegDecodesThemInSixteenBits) {
  struct Case {
    const char *name;
    int channels, rate;
    const char *pcm, *options;
  } cases[] = {
      {"stereo.flac", 2, 44100, "pcm_s16le", "-5"},
      {"s24.flac", 2, 48000, "pcm_s24le", "-8"},
      {"mono8.flac", 1, 22050, "pcm_u8", "-5"},
      {"surround.flac", 6, 48000, "pcm_s16le", "-5"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = make(c.name, c.channels, c.rate, 3, c.options, c.pcm);
    const int h = open(c.name);
    ASSERT_EQ(local_flac_player_probe(slot(h), work_.data(), kWorkSize), 0);
    void *player = create(h);
    ASSERT_NE(player, nullptr);
    const LocalAvInfo info = infoOf(player);
    EXPECT_EQ(info.audio_type, LOCAL_AUDIO_STREAM_PCM);
    EXPECT_EQ(info.push_mode, 4);
    EXPECT_EQ(info.audio_num, 1);
    EXPECT_EQ(info.audio[0].channels, c.channels);
    EXPECT_EQ(info.audio[0].sample_rate, c.rate);
    EXPECT_EQ(info.audio[0].bits_per_sample, 16);
    EXPECT_STREQ(info.audio[0].codec_name, "PCM");
    EXPECT_EQ(info.duration, static_cast<uint32_t>(uint64_t{3} * c.rate * 1000 / c.rate));
    EXPECT_EQ((uint64_t{info.file_size.high} << 32) | info.file_size.low, file.size());
    EXPECT_EQ(local_flac_player_first_frame(player), firstFrame(file));
    const int bits = local_flac_player_stream_bits(player);
    EXPECT_EQ(bits, std::string(c.pcm) == "pcm_u8" ? 8 : std::string(c.pcm) == "pcm_s24le" ? 24 : 16);
    const Played p = drain(player);
    // ffmpeg's conversion of 24-bit samples to 16 bits truncates as the player does.
    const std::string expected = ffmpegDecode(c.name, "s16le", bits > 16 ? "-af aformat=s16" : "");
    EXPECT_EQ(p.pcm.size(), expected.size());
    EXPECT_TRUE(p.pcm == expected);
    // Each block is timed at the end of its frame.
    std::vector<Frame> frames;
    decodeAll(file, &frames);
    ASSERT_EQ(p.times.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
      ASSERT_EQ(p.times[i], (frames[i].first_sample + static_cast<uint64_t>(frames[i].block_size)) * 1000 / c.rate);
    // At the end the window holds no frame: empty blocks, the read position stays.
    const uint64_t at = local_flac_player_read_position(player);
    for (int i = 0; i < 2; ++i) {
      LocalMediaBlock *b = local_flac_player_block_getdata(player);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->length, 0u);
    }
    EXPECT_EQ(local_flac_player_read_position(player), at);
    local_flac_player_destroy(player);
  }
}

TEST_F(FlacPlayerTest, TheMetadataWalkRefusesAndSkipsByLength) {
  const std::string base = make("base.flac", 2, 44100, 1, "-5 --padding=16");
  const std::string pcm = ffmpegDecode("base.flac", "s16le");
  auto withRate0 = base;
  withRate0[18] = 0, withRate0[19] = 0, withRate0[20] = static_cast<char>(withRate0[20] & 0x0F);
  // Blocks of reserved types 7 and 126 behind STREAMINFO.
  std::string reserved = base.substr(0, 42);
  reserved += std::string("\x07\x00\x00\x64", 4) + std::string(100, 'r');
  reserved += std::string("\x7E\x00\x00\x32", 4) + std::string(50, 's');
  reserved += base.substr(42);
  // A padding block past the 512 KiB the head read holds, skipped through the file.
  const std::string padded = make("padded.flac", 2, 44100, 1, "-5 --padding=600000");
  struct Case {
    const char *name;
    std::string bytes;
    int probe;
    bool created;
  } cases[] = {
      {"id3.flac", "ID3\x04\x00\x00\x00\x00\x00\x0A" + std::string(10, '\0') + base, -1, false},
      {"garbage.flac", "fLaC" + std::string(5000, '\x5A'), 0, false},
      {"short.flac", "fLaC", 0, false},
      {"rate0.flac", withRate0, 0, false},
      {"reserved.flac", reserved, 0, true},
      {"padded.flac", padded, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int h = openBytes(c.name, c.bytes);
    EXPECT_EQ(local_flac_player_probe(slot(h), work_.data(), kWorkSize), c.probe);
    void *player = create(h);
    EXPECT_EQ(player != nullptr, c.created);
    if (!player) continue;
    EXPECT_EQ(local_flac_player_first_frame(player), firstFrame(c.bytes));
    EXPECT_TRUE(drain(player).pcm == pcm);
    local_flac_player_destroy(player);
  }
  EXPECT_TRUE(logged("Probe Failed, It isn't a flac file"));
  EXPECT_TRUE(logged("sample rate 0 refused"));
}

TEST_F(FlacPlayerTest, FileInformationModeKeepsNoSeekTableAndNoDecoderBuffers) {
  const std::string file = make("info.flac", 2, 44100, 2, "-5 -S 100x");
  const int h = open("info.flac");
  void *player = create(h, LOCAL_FLAC_INFO_MODE, 200000);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(local_flac_player_seek_points(player), 0u);
  EXPECT_EQ(local_flac_player_has_buffers(player), 0);
  EXPECT_EQ(infoOf(player).duration, 2000u);
  EXPECT_EQ(infoOf(player).audio[0].channels, 2);
  local_flac_player_destroy(player);
  void *playing = create(h);
  ASSERT_NE(playing, nullptr);
  EXPECT_EQ(local_flac_player_seek_points(playing), seekPointsIn(file));
  EXPECT_GT(seekPointsIn(file), 10u);
  EXPECT_EQ(local_flac_player_has_buffers(playing), 1);
  local_flac_player_destroy(playing);
}

TEST_F(FlacPlayerTest, SeeksLandOnTheFrameHoldingTheTargetWithAndWithoutASeekTable) {
  struct Case {
    const char *name;
    const char *options;
    double seconds;
  } cases[] = {
      {"table.flac", "-5 -S 1s", 6},
      {"none.flac", "-5 --no-seektable", 6},
      // A point for each of 4,594 frames of 192 samples: every second one is kept.
      {"dense.flac", "-5 -b 192 -S 9000x", 20},
  };
  constexpr int kRate = 44100;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = make(c.name, 2, kRate, c.seconds, c.options);
    const std::string pcm = ffmpegDecode(c.name, "s16le");
    std::vector<Frame> frames;
    decodeAll(file, &frames);
    ASSERT_FALSE(frames.empty());
    // The frames and their sample counts are the reference decoder's.
    const auto analysed = analyze(c.name);
    ASSERT_EQ(analysed.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
      ASSERT_EQ(analysed[i], std::make_pair(frames[i].offset, frames[i].block_size)) << "frame " << i;
    const int h = open(c.name);
    void *player = create(h);
    ASSERT_NE(player, nullptr);
    const uint32_t points = seekPointsIn(file);
    const uint32_t step = (points + 4095) / 4096;
    EXPECT_EQ(local_flac_player_seek_points(player), step ? (points + step - 1) / step : 0);
    EXPECT_EQ(points > 4096, std::string(c.name) == "dense.flac");
    const Frame &last = frames.back();
    const uint32_t insideLast = static_cast<uint32_t>((last.first_sample + 10) * 1000 / kRate) + 1;
    for (uint32_t ms : {0u, 1u, 1000u, 2501u, 4999u, insideLast, 60000u}) {
      SCOPED_TRACE(ms);
      ASSERT_EQ(local_flac_player_seekto(player, ms), 0);
      const uint64_t target = uint64_t{ms} * kRate / 1000;
      size_t k = 0;
      while (k + 1 < frames.size() && frames[k + 1].first_sample <= target) ++k;
      EXPECT_EQ(local_flac_player_read_position(player), frames[k].offset);
      LocalMediaBlock *b = local_flac_player_block_getdata(player);
      ASSERT_NE(b, nullptr);
      ASSERT_GT(b->length, 0u);
      EXPECT_EQ(b->time, static_cast<uint32_t>(frames[k].first_sample * 1000 / kRate + 1));
      const size_t from = frames[k].first_sample * 4;
      EXPECT_TRUE(std::memcmp(b->data, pcm.data() + from, b->length) == 0);
    }
    local_flac_player_destroy(player);
  }
}

TEST_F(FlacPlayerTest, TheReadWindowsAndOutputAreaBoundWhatIsDelivered) {
  // A false sync planted in a verbatim subframe: a mono 16-bit sample pair reads FF F8 and a
  // plausible header with a wrong CRC-8. It is not taken for a frame.
  std::vector<int16_t> samples(44100);
  uint32_t seed = 7;
  for (auto &s : samples) s = static_cast<int16_t>((seed = seed * 1664525u + 1013904223u) >> 16);
  const uint8_t header[] = {0xFF, 0xF8, 0xC9, 0x08, 0x00};
  uint8_t crc = 0;
  for (uint8_t v : header) {
    crc ^= v;
    for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  // Big-endian in the stream: FF F8 C9 08 00, the CRC-8 off by one, then a CONSTANT subframe.
  for (size_t at = 1000; at + 5 < samples.size(); at += 3000) {
    samples[at] = static_cast<int16_t>(0xFFF8), samples[at + 1] = static_cast<int16_t>(0xC908);
    samples[at + 2] = static_cast<int16_t>(crc ^ 0x01), samples[at + 3] = 0x0012, samples[at + 4] = 0x3400;
  }
  std::string raw(reinterpret_cast<const char *>(samples.data()), samples.size() * 2);
  put("/media/noise.raw", raw);
  ffmpeg("noise.wav", "-f s16le -ar 44100 -ac 1 -i " + shellQuote(media("noise.raw").string()) + " -c:a pcm_s16le");
  flacEncode("noise.flac", "noise.wav",
             "-0 --disable-constant-subframes --disable-fixed-subframes -b 4096");
  void *player = create(open("noise.flac"));
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(drain(player).pcm == raw);
  EXPECT_TRUE(logged("header crc mismatch"));
  local_flac_player_destroy(player);

  // 5.1 frames of 4,608 samples (55,296 bytes) do not fit the smallest output area: size-0
  // blocks whose samples still count to the time.
  make("big.flac", 6, 48000, 1, "-5 -b 4608");
  const uint32_t smallest = local_flac_player_min_work();
  void *tight = create(open("big.flac"), 0, smallest);
  ASSERT_NE(tight, nullptr);
  LocalMediaBlock *b = local_flac_player_block_getdata(tight);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 0u);
  EXPECT_EQ(b->time, 4608u * 1000u / 48000u);
  EXPECT_TRUE(logged("output data size is larger than allocated data size"));
  local_flac_player_destroy(tight);
  EXPECT_EQ(create(open("big.flac"), 0, 1000), nullptr);
}

// FLAC's frame-header CRC-8 and frame CRC-16 over bytes.
uint8_t crc8(const std::string &b) {
  uint8_t c = 0;
  for (unsigned char v : b) {
    c ^= v;
    for (int k = 0; k < 8; ++k) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
  }
  return c;
}
uint16_t crc16(const std::string &b) {
  uint16_t c = 0;
  for (unsigned char v : b) {
    c ^= static_cast<uint16_t>(v << 8);
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
  }
  return c;
}
// The extended UTF-8 coding of a frame or sample number.
std::string utf8(uint64_t v) {
  if (v < 0x80) return std::string(1, static_cast<char>(v));
  int n = 2;
  while (n < 7 && v >= (1ull << (5 * n + 1))) ++n;
  std::string out(static_cast<size_t>(n), '\0');
  for (int i = n - 1; i > 0; --i, v >>= 6) out[static_cast<size_t>(i)] = static_cast<char>(0x80 | (v & 0x3F));
  out[0] = static_cast<char>(((0xFF00 >> n) & 0xFF) | v);
  return out;
}
// A frame of a fixed-blocking file rewritten for variable blocking: the sync's blocking bit
// set, the frame number replaced by the number of its first sample, both CRCs made again.
std::string variableFrame(const std::string &frame, uint64_t first_sample) {
  const auto *p = reinterpret_cast<const uint8_t *>(frame.data());
  size_t at = 4;
  const int ones = std::countl_one(p[at]);
  at += ones == 0 ? 1 : static_cast<size_t>(ones);
  const int bs = p[2] >> 4, sr = p[2] & 0xF;
  const size_t extra = (bs == 6 ? 1 : bs == 7 ? 2 : 0) + (sr == 12 ? 1 : sr == 13 || sr == 14 ? 2 : 0);
  std::string header = frame.substr(0, 4);
  header[1] = static_cast<char>(0xF9);
  header += utf8(first_sample) + frame.substr(at, extra);
  header += static_cast<char>(crc8(header));
  std::string out = header + frame.substr(at + extra + 1, frame.size() - (at + extra + 1) - 2);
  const uint16_t c = crc16(out);
  out += static_cast<char>(c >> 8);
  out += static_cast<char>(c & 0xFF);
  return out;
}

TEST_F(FlacPlayerTest, AVariableBlockingStreamOfMixedBlockSizesPlaysAsFfmpegDecodesIt) {
  // Two parts of one source, at 4,096 and 1,152 samples a frame, joined as one stream that
  // numbers its frames by their first sample.
  ffmpeg("all.wav", signal(2, 3, 44100) + " -c:a pcm_s16le");
  ffmpeg("a.wav", "-i " + shellQuote(media("all.wav").string()) + " -t 1.3 -c:a pcm_s16le");
  ffmpeg("b.wav", "-i " + shellQuote(media("all.wav").string()) + " -ss 1.3 -c:a pcm_s16le");
  const std::string a = flacEncode("a.flac", "a.wav", "-5 -b 4096 --no-seektable --no-padding");
  const std::string b = flacEncode("b.flac", "b.wav", "-8 -b 1152 --no-seektable --no-padding");
  std::vector<Frame> fa, fb;
  decodeAll(a, &fa);
  decodeAll(b, &fb);
  ASSERT_FALSE(fa.empty());
  ASSERT_FALSE(fb.empty());
  std::string joined = a.substr(0, firstFrame(a));
  // STREAMINFO: minimum block size 1,152, no frame sizes, the total of both parts' samples.
  const uint64_t total = fa.back().first_sample + fa.back().block_size + fb.back().first_sample + fb.back().block_size;
  joined[8] = static_cast<char>(1152 >> 8), joined[9] = static_cast<char>(1152 & 0xFF);
  for (int i = 12; i < 18; ++i) joined[static_cast<size_t>(i)] = 0;
  joined[21] = static_cast<char>((joined[21] & 0xF0) | ((total >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) joined[static_cast<size_t>(22 + i)] = static_cast<char>(total >> (24 - 8 * i));
  for (int i = 26; i < 42; ++i) joined[static_cast<size_t>(i)] = 0;  // no MD5
  for (const Frame &f : fa) joined += variableFrame(a.substr(f.offset, f.length), f.first_sample);
  const uint64_t second = fa.back().first_sample + fa.back().block_size;
  for (const Frame &f : fb) joined += variableFrame(b.substr(f.offset, f.length), second + f.first_sample);
  put("/media/variable.flac", joined);
  const std::string expected = ffmpegDecode("variable.flac", "s16le");
  EXPECT_EQ(expected.size(), total * 4);
  EXPECT_TRUE(expected == ffmpegDecode("all.wav", "s16le"));
  std::vector<Frame> frames;
  EXPECT_TRUE(decodeAll(joined, &frames) == expected);
  EXPECT_EQ(frames.size(), fa.size() + fb.size());
  void *player = create(open("variable.flac"));
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(infoOf(player).duration, static_cast<uint32_t>(total * 1000 / 44100));
  EXPECT_TRUE(drain(player).pcm == expected);
  // A seek into the second part lands on its frame that holds the target.
  ASSERT_EQ(local_flac_player_seekto(player, 2000), 0);
  size_t k = 0;
  while (k + 1 < frames.size() && frames[k + 1].first_sample <= 88200) ++k;
  EXPECT_GE(k, fa.size());
  EXPECT_EQ(local_flac_player_read_position(player), frames[k].offset);
  local_flac_player_destroy(player);
}

class FlacBroadcomTest : public FlacPlayerTest {
 protected:
  std::string config() const override { return "system-info-soc-type = BCM7405\n"; }
};

TEST_F(FlacBroadcomTest, TheFormatHeaderComesFirstAfterResetAndSeek) {
  make("b.flac", 2, 44100, 2, "-5");
  void *player = create(open("b.flac"));
  ASSERT_NE(player, nullptr);
  for (int round = 0; round < 2; ++round) {
    if (round == 0) local_flac_player_reset(player);
    else local_flac_player_seekto(player, 1000);
    LocalMediaBlock *b = local_flac_player_block_getdata(player);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->time, 0xFFFFFFFFu);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), 4), "RIFF");
    b = local_flac_player_block_getdata(player);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(b->length, 0u);
    EXPECT_NE(b->time, 0xFFFFFFFFu);
  }
  local_flac_player_destroy(player);
}

}  // namespace
