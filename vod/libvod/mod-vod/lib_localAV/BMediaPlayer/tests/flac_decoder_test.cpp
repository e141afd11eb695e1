// The FLAC frame decoder against two independent decoders: every file of the reference encoder
// (levels 0-8, 8/16/24 bits, mono to 5.1, block sizes of every header code, odd rates) and of
// ffmpeg (each decorrelation) decodes to ffmpeg's samples bit for bit, up to 16 bits as int16
// and above as int32 shifted up, and to the reference decoder's samples in their own width;
// hand-made frames for the refusals.
#include "flac_test_env.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using namespace flactest;

// The reference decoder's samples in the width of our output: 8-bit values shifted up to 16
// bits, 24-bit ones up to 32 bits.
std::string widen(const std::string &raw, int bits) {
  if (bits == 16) return raw;
  std::string out;
  const int in = bits / 8, width = bits <= 16 ? 2 : 4;
  for (size_t i = 0; i + static_cast<size_t>(in) <= raw.size(); i += static_cast<size_t>(in)) {
    out.append(static_cast<size_t>(width - in), '\0');
    out.append(raw, i, static_cast<size_t>(in));
  }
  return out;
}

struct Case {
  const char *name;
  int channels;
  int rate;
  const char *pcm;      // the source's sample format
  const char *encoder;  // "flac ..." for the reference encoder, else ffmpeg's codec options
};

class FlacDecoderTest : public FlacTest {};

TEST_F(FlacDecoderTest, EveryEncoderFileDecodesToBothReferencesBitForBit) {
  const Case cases[] = {
      {"l0", 2, 44100, "s16", "flac -0"},
      {"l1", 2, 44100, "s16", "flac -1"},
      {"l2", 2, 44100, "s16", "flac -2"},
      {"l3", 2, 44100, "s16", "flac -3"},
      {"l4", 2, 44100, "s16", "flac -4"},
      {"l5", 2, 44100, "s16", "flac -5"},
      {"l6", 2, 44100, "s16", "flac -6"},
      {"l7", 2, 44100, "s16", "flac -7"},
      {"l8", 2, 48000, "s16", "flac -8"},
      {"mono", 1, 44100, "s16", "flac -5"},
      {"mono8", 1, 22050, "u8", "flac -5"},
      {"s24l0", 2, 48000, "s24", "flac -0"},
      {"s24l5", 2, 96000, "s24", "flac -5"},
      {"s24l8", 1, 44100, "s24", "flac -8"},
      {"surround", 6, 48000, "s16", "flac -5"},
      {"surround24", 6, 48000, "s24", "flac -8"},
      {"b192", 2, 44100, "s16", "flac -5 -b 192"},
      {"b4608", 2, 44100, "s16", "flac -5 -b 4608"},
      {"b100", 2, 32000, "s16", "flac -5 -b 100"},     // 8-bit block size field
      {"b1000", 1, 12345, "s16", "flac -5 -b 1000"},   // 16-bit block size and rate fields
      {"b16384", 2, 16000, "s16", "flac -8 --lax -b 16384"}, // partitions of 256 samples
      {"exhaustive", 2, 44100, "s16", "flac -8 -e -p"},
      {"ff5", 2, 44100, "s16", "-c:a flac -compression_level 5"},
      {"ffcholesky", 2, 44100, "s24", "-c:a flac -compression_level 12 -lpc_type cholesky"},
      {"ffleft", 2, 44100, "s16", "-c:a flac -ch_mode left_side"},
      {"ffright", 2, 44100, "s16", "-c:a flac -ch_mode right_side"},
      {"ffmid", 2, 44100, "s16", "-c:a flac -ch_mode mid_side -exact_rice_parameters 1"},
      {"ffsmall", 1, 8000, "s16", "-c:a flac -frame_size 300"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = std::string(c.name) + ".wav", out = std::string(c.name) + ".flac";
    const std::string sample = std::string(c.pcm) == "u8" ? "pcm_u8" : std::string("pcm_") + c.pcm + "le";
    ffmpeg(wav, signal(c.channels, 2.5, c.rate) + " -c:a " + sample);
    const std::string encoder = c.encoder;
    const std::string file = encoder.rfind("flac", 0) == 0 ? flacEncode(out, wav, encoder.substr(5))
                                                           : ffmpeg(out, "-i " + shellQuote(media(wav).string()) + " " +
                                                                             encoder);
    int bits = 0;
    std::vector<Frame> frames;
    const std::string ours = decodeAll(file, &frames, &bits);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().offset + frames.back().length, file.size());
    const std::string ffmpegPcm = ffmpegDecode(out, bits > 16 ? "s32le" : "s16le");
    EXPECT_EQ(ours.size(), ffmpegPcm.size());
    EXPECT_TRUE(ours == ffmpegPcm) << "differs from ffmpeg";
    EXPECT_TRUE(ours == widen(flacDecode(out), bits)) << "differs from the reference decoder";
  }
}

// A frame of one channel, 16-bit, 44.1 kHz built bit by bit with good CRCs.
struct FrameWriter {
  std::vector<uint8_t> bytes;
  int bit = 0;
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> bit);
      bit = (bit + 1) & 7;
    }
  }
  void align() { bit = 0; }
  static uint8_t crc8(const std::vector<uint8_t> &b) {
    uint8_t c = 0;
    for (uint8_t v : b) {
      c ^= v;
      for (int k = 0; k < 8; ++k) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
  }
  static uint16_t crc16(const std::vector<uint8_t> &b) {
    uint16_t c = 0;
    for (uint8_t v : b) {
      c ^= static_cast<uint16_t>(v << 8);
      for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
    }
    return c;
  }
  // The header: block size code 6 (8-bit field), rate code 9, the channel code and size code.
  void header(int channel_code, int size_code, int block_size) {
    put(0xFFF8, 16), put(6, 4), put(9, 4), put(static_cast<uint32_t>(channel_code), 4);
    put(static_cast<uint32_t>(size_code), 3), put(0, 1), put(0, 8), put(static_cast<uint32_t>(block_size - 1), 8);
    put(crc8(bytes), 8);
  }
  std::vector<uint8_t> finish() {
    align();
    const uint16_t c = crc16(bytes);
    put(c >> 8, 8), put(c & 0xFF, 8);
    return bytes;
  }
};

// STREAMINFO of the channels and width, a maximum block size of 4,096.
std::vector<uint8_t> streaminfo(int channels, int bits) {
  std::vector<uint8_t> s(34, 0);
  s[2] = 0x10, s[3] = 0x00;
  const uint32_t rate = 44100;
  s[10] = static_cast<uint8_t>(rate >> 12), s[11] = static_cast<uint8_t>(rate >> 4);
  s[12] = static_cast<uint8_t>(((rate & 0xF) << 4) | ((channels - 1) << 1) | ((bits - 1) >> 4));
  s[13] = static_cast<uint8_t>(((bits - 1) & 0xF) << 4);
  return s;
}

struct Decoded {
  int used;
  int32_t produced;
  std::vector<uint8_t> out;
};
Decoded decode(int channels, int bits, const std::vector<uint8_t> &frame) {
  FlacDecoderContext c{};
  const auto si = streaminfo(channels, bits);
  EXPECT_EQ(local_flac_decoder_setup(&c, si.data(), 0), 0);
  Decoded d{0, 1 << 20, std::vector<uint8_t>(1 << 20)};
  d.used = local_flac_decoder_decode(&c, d.out.data(), &d.produced, frame.data(), static_cast<int32_t>(frame.size()));
  local_flac_decoder_release(&c);
  return d;
}

TEST_F(FlacDecoderTest, HandMadeFramesAreDecodedOrRefusedWithTheirMessages) {
  struct Refusal {
    const char *what;
    int stream_channels, stream_bits;
    std::function<void(FrameWriter &)> body;
    const char *message;
  };
  const Refusal refusals[] = {
      {"more channels than the stream", 1, 16,
       [](FrameWriter &w) { w.header(1, 4, 16); }, "switching channel layout mid-stream is not supported"},
      {"sample size code 7", 1, 32, [](FrameWriter &w) { w.header(0, 7, 16); }, "invalid sample size code (7)"},
      {"32-bit side channel", 2, 32,
       [](FrameWriter &w) {
         w.header(8, 0, 16);
         w.put(0, 1), w.put(0, 6), w.put(0, 1), w.put(0, 32);  // channel 0 constant
         w.put(0, 1), w.put(0, 6), w.put(0, 1);                // channel 1 of 33 bits
       },
       "decorrelated bit depth > 32"},
      {"negative LPC shift", 1, 16,
       [](FrameWriter &w) {
         w.header(0, 4, 16);
         w.put(0, 1), w.put(32, 6), w.put(0, 1), w.put(0, 16);  // LPC order 1, warm-up
         w.put(3, 4), w.put(0x1F, 5);                           // precision 4, shift -1
       },
       "qlevel -1 not supported"},
      {"reserved coding type", 1, 16,
       [](FrameWriter &w) {
         w.header(0, 4, 16);
         w.put(0, 1), w.put(2, 6), w.put(0, 1);
       },
       "invalid coding type"},
  };
  for (const auto &r : refusals) {
    SCOPED_TRACE(r.what);
    FrameWriter w;
    r.body(w);
    for (int i = 0; i < 64; ++i) w.put(0, 8);
    const Decoded d = decode(r.stream_channels, r.stream_bits, w.finish());
    EXPECT_EQ(d.used, -1);
    EXPECT_EQ(d.produced, 0);
    EXPECT_TRUE(logged(r.message)) << r.message;
  }

  // An escape partition of width 0 gives zeros over a FIXED order-1 warm-up: every sample is
  // the warm-up value; 8-bit samples come out shifted up to 16 bits.
  {
    FrameWriter w;
    w.header(0, 1, 16);
    w.put(0, 1), w.put(9, 6), w.put(0, 1), w.put(0x85, 8);  // FIXED order 1, warm-up -123
    w.put(0, 2), w.put(0, 4), w.put(15, 4), w.put(0, 5);     // method 0, order 0, escape width 0
    const auto frame = w.finish();
    const Decoded d = decode(1, 8, frame);
    ASSERT_EQ(d.used, static_cast<int>(frame.size()));
    ASSERT_EQ(d.produced, 32);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<int16_t>(d.out[2 * i] | (d.out[2 * i + 1] << 8)), -123 * 256);
  }
  // A 24-bit constant comes out as int32 shifted up by 8; wasted bits shift it back up.
  {
    FrameWriter w;
    w.header(0, 6, 16);
    w.put(0, 1), w.put(0, 6), w.put(1, 1), w.put(1, 2);  // CONSTANT, 2 wasted bits ("01")
    w.put(static_cast<uint32_t>(-1000) & 0x3FFFFF, 22);
    const Decoded d = decode(1, 24, w.finish());
    ASSERT_EQ(d.produced, 64);
    int32_t v = 0;
    std::memcpy(&v, d.out.data() + 60, 4);
    EXPECT_EQ(v, -1000 * 4 * 256);
  }
  // Rice codes whose zeros run past a 64-bit window (70, then 2,500) among short ones decode
  // the same as the short ones around them; the frame cut inside its residual fails.
  {
    std::vector<int32_t> values(64);
    for (int k = 0; k < 64; ++k) values[static_cast<size_t>(k)] = (k * 37 % 41) - 20;
    values[30] = -141, values[31] = 5000;
    FrameWriter w;
    w.header(0, 4, 64);
    w.put(0, 1), w.put(8, 6), w.put(0, 1);                // FIXED order 0
    w.put(0, 2), w.put(0, 4), w.put(2, 4);                // method 0, one partition, parameter 2
    for (const int32_t v : values) {
      const uint32_t u = v >= 0 ? 2u * static_cast<uint32_t>(v) : 2u * static_cast<uint32_t>(-v) - 1;
      for (uint32_t q = u >> 2; q > 0; q -= std::min(q, 32u)) w.put(0, static_cast<int>(std::min(q, 32u)));
      w.put(1, 1), w.put(u & 3, 2);
    }
    const auto frame = w.finish();
    const Decoded d = decode(1, 16, frame);
    ASSERT_EQ(d.used, static_cast<int>(frame.size()));
    ASSERT_EQ(d.produced, 128);
    for (size_t k = 0; k < 64; ++k)
      EXPECT_EQ(static_cast<int16_t>(d.out[2 * k] | (d.out[2 * k + 1] << 8)), values[k]) << k;
    const Decoded cut = decode(1, 16, std::vector<uint8_t>(frame.begin(), frame.end() - 12));
    EXPECT_EQ(cut.used, -1);
    EXPECT_EQ(cut.produced, 0);
    EXPECT_TRUE(logged("fixed local_flac_player_decode_residuals error"));
  }
  // A frame longer than the input fails; one byte off its header CRC-8 or its CRC-16 too.
  {
    FrameWriter w;
    w.header(0, 4, 16);
    w.put(0, 1), w.put(1, 6), w.put(0, 1);
    for (int i = 0; i < 16; ++i) w.put(static_cast<uint32_t>(i * 1000), 16);
    const auto frame = w.finish();
    ASSERT_EQ(decode(1, 16, frame).used, static_cast<int>(frame.size()));
    EXPECT_EQ(decode(1, 16, std::vector<uint8_t>(frame.begin(), frame.end() - 3)).used, -1);
    auto badHeader = frame;
    badHeader[6] ^= 1;
    EXPECT_EQ(decode(1, 16, badHeader).used, -1);
    EXPECT_TRUE(logged("header crc mismatch"));
    auto badBody = frame;
    badBody[10] ^= 0x40;
    EXPECT_EQ(decode(1, 16, badBody).used, -1);
    EXPECT_TRUE(logged("frame crc mismatch"));
    // No sync at the start: the bytes to the next one are skipped and nothing is produced.
    std::vector<uint8_t> shifted(5, 0x11);
    shifted.insert(shifted.end(), frame.begin(), frame.end());
    const Decoded d = decode(1, 16, shifted);
    EXPECT_EQ(d.used, 5);
    EXPECT_EQ(d.produced, 0);
    EXPECT_TRUE(logged("FRAME HEADER not here"));
  }
}

}  // namespace
