// The APE frame decoder against ffmpeg's: files written by tools/localav/ape_writer.py (version
// 3990, every compression level, stereo and mono, silent and pseudo-stereo frames) are first
// decoded by ffmpeg, which must give the source back bit for bit; our decoder then gives the
// same samples frame by frame. Cut frames and a small output area fail with their messages.
#include "audio_player_test_env.h"
#include "local_ape_decoder.h"

#include <cstring>
#include <tuple>

namespace {

using namespace mpeg2tstest;

uint32_t le32(const std::string &f, size_t at) {
  return static_cast<uint8_t>(f[at]) | (static_cast<uint8_t>(f[at + 1]) << 8) |
         (static_cast<uint8_t>(f[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(f[at + 3])) << 24);
}
uint16_t le16(const std::string &f, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) | (static_cast<uint8_t>(f[at + 1]) << 8));
}

// A file's header facts and frames (offset, bytes, blocks) by its seek table: the descriptor
// layout from version 3980, the short header (with its peak level, seek-element count and stored
// WAV header) before.
struct ApeFile {
  LocalApeHeaderFacts facts{};
  struct Frame {
    uint32_t offset, bytes, blocks;
  };
  std::vector<Frame> frames;
};
ApeFile parse(const std::string &f) {
  ApeFile a;
  a.facts.version = le16(f, 4);
  uint32_t perFrame, last, total, table, first;
  if (a.facts.version >= 3980) {
    const uint32_t descriptor = le32(f, 8), header = le32(f, 12), tableBytes = le32(f, 16), wav = le32(f, 20);
    const size_t h = descriptor;
    a.facts.compression = le16(f, h);
    perFrame = le32(f, h + 4), last = le32(f, h + 8), total = le32(f, h + 12);
    a.facts.bits_per_sample = le16(f, h + 16);
    a.facts.channels = le16(f, h + 18);
    table = descriptor + header;
    first = descriptor + header + tableBytes + wav;
  } else {
    a.facts.compression = le16(f, 6);
    const uint16_t flags = le16(f, 8);
    a.facts.channels = le16(f, 10);
    const uint32_t wav = le32(f, 16);
    total = le32(f, 24), last = le32(f, 28);
    uint32_t header = 32;
    if (flags & 0x4) header += 4;
    uint32_t tableBytes = total * 4;
    if (flags & 0x10) tableBytes = le32(f, header) * 4, header += 4;
    a.facts.bits_per_sample = flags & 0x1 ? 8 : flags & 0x8 ? 24 : 16;
    perFrame = 73728 * 4;
    table = header + ((flags & 0x20) ? 0 : wav);
    first = header + tableBytes + wav;
  }
  for (uint32_t i = 0; i < total; ++i) {
    const uint32_t at = i ? le32(f, table + 4 * i) : first;
    const uint32_t end = i + 1 < total ? le32(f, table + 4 * (i + 1)) : static_cast<uint32_t>(f.size());
    a.frames.push_back({at, end - at, i + 1 < total ? perFrame : last});
  }
  return a;
}

class ApeDecoderTest : public audiotest::AudioPlayerTest {
 protected:
  // The writer's file of the raw source with its options; empty when it failed.
  std::string write(const std::string &name, const std::string &raw, const std::string &options) {
    put("/media/" + name + ".raw", raw);
    int status = 0;
    const std::string log = runCommand(std::string(HTTP_ACCESS_PYTHON) + " " + shellQuote(BMEDIA_APE_WRITER) + " " +
                                           shellQuote(media(name + ".raw").string()) + " " +
                                           shellQuote(media(name).string()) + " " + options + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << log;
    return status == 0 ? slurp(media(name)) : std::string();
  }
  // ffmpeg's decode of the file as raw PCM of the format given (u8, s16le, s24le).
  std::string ffmpegDecode(const std::string &name, const std::string &format = "s16le") {
    int status = 0;
    const std::string out = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " +
                                           shellQuote(media(name).string()) + " -f " + format + " -",
                                       &status);
    EXPECT_EQ(status, 0) << name;
    return out;
  }
  // A tone with noise (a sweep on the second channel) as raw PCM of the format given, at the
  // amplitude given (a share of full scale).
  std::string source(int channels, int rate, double seconds, const std::string &format = "s16le",
                     double level = 1.0) {
    auto scaled = [&](double a) { return std::to_string(a * level); };
    std::string exprs = scaled(0.4) + "*sin(2*PI*440*t)+" + scaled(0.05) + "*(random(0)-0.5)";
    if (channels == 2) exprs += "|" + scaled(0.3) + "*sin(2*PI*(50+900*t)*t)+" + scaled(0.02) + "*(random(1)-0.5)";
    int status = 0;
    const std::string raw = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -f lavfi -i \"aevalsrc=exprs=" +
                                           exprs + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                                           "\" -f " + format + " -",
                                       &status);
    EXPECT_EQ(status, 0);
    return raw;
  }
  // Our decoder over every frame of the file; the PCM, or what it reached before a failure.
  std::string decodeAll(const std::string &file, int *failures = nullptr) {
    const ApeFile a = parse(file);
    auto d = std::make_unique<LocalApeDecoder>();
    EXPECT_EQ(local_ape_decoder_init(d.get(), &a.facts), 0);
    std::string pcm;
    std::vector<uint8_t> out(2u * 2u * 300000u);
    for (const auto &f : a.frames) {
      std::vector<uint8_t> bytes(file.begin() + f.offset, file.begin() + f.offset + f.bytes);
      int32_t size = static_cast<int32_t>(out.size());
      const int r = local_ape_decoder_decode_frame(d.get(), out.data(), &size, bytes.data(),
                                                   static_cast<int32_t>(bytes.size()), 0, static_cast<int32_t>(f.blocks));
      if (r != 0 && failures) ++*failures;
      if (r != 0) continue;
      pcm.append(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(size));
    }
    return pcm;
  }
};

TEST_F(ApeDecoderTest, WriterFilesDecodeToFfmpegsSamplesAtEveryLevel) {
  struct Case {
    const char *name;
    int channels, rate;
    double seconds;
    const char *options;
  } cases[] = {
      {"l1000.ape", 2, 44100, 1.2, "--level 1000 --frame-blocks 20000"},
      {"l2000.ape", 2, 44100, 1.2, "--level 2000 --frame-blocks 20000"},
      {"l3000.ape", 2, 22050, 0.8, "--level 3000 --frame-blocks 6000"},
      {"l4000.ape", 2, 22050, 0.8, "--level 4000 --frame-blocks 6000"},
      {"l5000.ape", 2, 22050, 0.6, "--level 5000 --frame-blocks 6000"},
      {"mono.ape", 1, 22050, 1.0, "--level 3000 --frame-blocks 9000"},
      {"mono5000.ape", 1, 22050, 0.5, "--level 5000 --frame-blocks 11025"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = source(c.channels, c.rate, c.seconds);
    const std::string file = write(c.name, raw,
                                   "--channels " + std::to_string(c.channels) + " --rate " + std::to_string(c.rate) +
                                       " " + c.options);
    ASSERT_FALSE(file.empty());
    // The writer is trusted only through ffmpeg's decode.
    ASSERT_TRUE(ffmpegDecode(c.name) == raw) << "ffmpeg does not give the source back";
    EXPECT_TRUE(decodeAll(file) == raw);
  }
  EXPECT_FALSE(logged("CRC mismatch"));
}

// Versions 3950-3980 (the shift coding of the residuals, and before 3980 the fixed filter
// steps) and 8- and 24-bit sources. ffmpeg first gives each source back in its own width; our
// 16-bit samples then equal ffmpeg's 16-bit conversion: 8-bit values shifted up by 8, 24-bit ones
// truncated by a shift down by 8.
TEST_F(ApeDecoderTest, OlderVersionsAndOtherWidthsDecodeToFfmpegsSamples) {
  struct Case {
    const char *name;
    int version, bits, channels, level;
    double seconds, amplitude;
    const char *options;
  } cases[] = {
      {"v3950.ape", 3950, 16, 2, 2000, 1.0, 1.0, ""},
      {"v3960.ape", 3960, 16, 1, 3000, 1.0, 1.0, ""},
      {"v3970.ape", 3970, 16, 2, 4000, 0.6, 1.0, "--peak-level --seek-elements 8 --wav-header"},
      {"v3970l1000.ape", 3970, 16, 2, 1000, 1.0, 1.0, ""},
      {"v3970l5000.ape", 3970, 16, 1, 5000, 0.5, 1.0, ""},
      {"v3980.ape", 3980, 16, 2, 3000, 1.0, 1.0, ""},
      {"v3980l5000.ape", 3980, 16, 2, 5000, 0.4, 1.0, ""},
      {"u8v3990.ape", 3990, 8, 2, 2000, 1.0, 1.0, ""},
      {"u8v3970.ape", 3970, 8, 1, 3000, 1.0, 1.0, ""},
      {"u8v3950.ape", 3950, 8, 2, 5000, 0.4, 1.0, ""},
      // Full-scale 24-bit values start far above the initial Rice state: in the shift coding the
      // first residuals take the escape (their width sent in 5 bits) and widths above 16 bits
      // come in two reads.
      {"s24v3990.ape", 3990, 24, 2, 3000, 0.8, 1.0, ""},
      {"s24v3980.ape", 3980, 24, 2, 2000, 0.8, 1.0, ""},
      {"s24v3970.ape", 3970, 24, 1, 1000, 1.0, 1.0, ""},
      {"s24v3950.ape", 3950, 24, 2, 3000, 0.6, 1.0, ""},
      // At level 5000 a full-scale 24-bit sweep carries the predictor's sums past 32 bits, where
      // ffmpeg's decoder leaves the 32-bit arithmetic; half scale stays inside it.
      {"s24v3970l5000.ape", 3970, 24, 2, 5000, 0.5, 0.5, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string format = c.bits == 8 ? "u8" : c.bits == 24 ? "s24le" : "s16le";
    const int rate = 8000;
    const std::string raw = source(c.channels, rate, c.seconds, format, c.amplitude);
    const std::string file =
        write(c.name, raw,
              "--version " + std::to_string(c.version) + " --bits " + std::to_string(c.bits) + " --channels " +
                  std::to_string(c.channels) + " --rate " + std::to_string(rate) + " --level " +
                  std::to_string(c.level) + " --frame-blocks 3000 " + c.options);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(ffmpegDecode(c.name, format) == raw) << "ffmpeg does not give the source back";
    const ApeFile a = parse(file);
    EXPECT_EQ(a.facts.bits_per_sample, c.bits);
    EXPECT_EQ(a.frames.size(), c.version < 3980 ? 1u : static_cast<size_t>(c.seconds * rate + 2999) / 3000);
    EXPECT_TRUE(decodeAll(file) == ffmpegDecode(c.name));
  }
  EXPECT_FALSE(logged("CRC mismatch"));
}

// In the older versions too a frame may be silent or carry one channel for both (their one
// frame of 294,912 blocks is the whole file here).
TEST_F(ApeDecoderTest, OlderVersionsKeepTheSilentAndPseudoStereoFrames) {
  const std::string mono = source(1, 8000, 1.0);
  std::string pseudo;
  for (size_t i = 0; i + 1 < mono.size(); i += 2) pseudo += mono.substr(i, 2) + mono.substr(i, 2);
  const std::string silence(8000 * 4, '\0');
  struct Case {
    const char *name;
    const std::string &raw;
    const char *options;
    const char *told;
  } cases[] = {
      {"p3950.ape", pseudo, "--version 3950 --level 2000 --pseudo-stereo-frames 0", nullptr},
      {"p3970.ape", pseudo, "--version 3970 --level 4000 --pseudo-stereo-frames 0", nullptr},
      {"s3960.ape", silence, "--version 3960 --level 3000 --silent-frames 0", "unpack stereo pure silence stereo"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write(c.name, c.raw, std::string("--channels 2 --rate 8000 ") + c.options);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(ffmpegDecode(c.name) == c.raw) << "ffmpeg does not give the source back";
    EXPECT_TRUE(decodeAll(file) == c.raw);
    if (c.told) { EXPECT_TRUE(logged(c.told)); }
  }
  EXPECT_FALSE(logged("CRC mismatch"));
}

TEST_F(ApeDecoderTest, AFrameWhoseCrcDiffersIsToldOnceAndStillDelivered) {
  const std::string raw = source(2, 22050, 0.6);
  const std::string file =
      write("crc.ape", raw, "--channels 2 --rate 22050 --level 2000 --frame-blocks 4000 --bad-crc-frames 1");
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(ffmpegDecode("crc.ape") == raw);
  EXPECT_TRUE(decodeAll(file) == raw);
  auto told = [] {
    const std::string all = libsdktest::LogCapture::all();
    size_t n = 0;
    for (size_t at = all.find("decode frame CRC mismatch"); at != std::string::npos;
         at = all.find("decode frame CRC mismatch", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(told(), 1u);
  // The CRC covers the file's own width: a 24-bit and an 8-bit file with one bad frame each.
  for (const auto &[name, format, bits] : std::vector<std::tuple<std::string, std::string, int>>{
           {"crc24.ape", "s24le", 24}, {"crc8.ape", "u8", 8}}) {
    SCOPED_TRACE(name);
    const std::string wide = source(2, 8000, 0.5, format);
    const std::string f = write(name, wide,
                                "--channels 2 --rate 8000 --level 2000 --frame-blocks 1000 --bad-crc-frames 2 --bits " +
                                    std::to_string(bits));
    ASSERT_FALSE(f.empty());
    ASSERT_TRUE(ffmpegDecode(name, format) == wide);
    const size_t before = told();
    EXPECT_TRUE(decodeAll(f) == ffmpegDecode(name));
    EXPECT_EQ(told(), before + 1);
  }
}

TEST_F(ApeDecoderTest, SilentAndPseudoStereoFramesAndTheirRefusals) {
  // Frame 0 silent, frame 1 the same on both channels, frame 2 stereo.
  std::string raw = source(2, 22050, 0.9);
  const size_t frameBytes = 6000 * 4;
  std::memset(raw.data(), 0, frameBytes);
  for (size_t i = frameBytes; i < 2 * frameBytes; i += 4) raw[i + 2] = raw[i], raw[i + 3] = raw[i + 1];
  const std::string file = write("flags.ape", raw,
                                 "--channels 2 --rate 22050 --level 2000 --frame-blocks 6000 --silent-frames 0 "
                                 "--pseudo-stereo-frames 1");
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(ffmpegDecode("flags.ape") == raw);
  EXPECT_TRUE(decodeAll(file) == raw);
  EXPECT_TRUE(logged("unpack stereo pure silence stereo"));

  const ApeFile a = parse(file);
  auto d = std::make_unique<LocalApeDecoder>();
  ASSERT_EQ(local_ape_decoder_init(d.get(), &a.facts), 0);
  const auto &f = a.frames[2];
  std::vector<uint8_t> out(2u * 2u * 20000u);
  // A frame cut to half its bytes runs out and fails.
  {
    std::vector<uint8_t> bytes(file.begin() + f.offset, file.begin() + f.offset + f.bytes / 2 / 4 * 4);
    int32_t size = static_cast<int32_t>(out.size());
    EXPECT_EQ(local_ape_decoder_decode_frame(d.get(), out.data(), &size, bytes.data(),
                                             static_cast<int32_t>(bytes.size()), 0, static_cast<int32_t>(f.blocks)),
              -1);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(logged("decode frame Error decoding frame"));
  }
  // An output area below two channels of 4,608 16-bit samples is refused.
  {
    std::vector<uint8_t> bytes(file.begin() + f.offset, file.begin() + f.offset + f.bytes);
    int32_t size = 2 * 9216 - 1;
    EXPECT_EQ(local_ape_decoder_decode_frame(d.get(), out.data(), &size, bytes.data(),
                                             static_cast<int32_t>(bytes.size()), 0, static_cast<int32_t>(f.blocks)),
              -1);
    EXPECT_TRUE(logged("Packet size is too big to be handled"));
  }
  // Levels that are not a multiple of 1000 up to 5000, and versions outside 3950-3990.
  for (const auto &[version, level] : std::vector<std::pair<int, int>>{{3990, 1500}, {3990, 6000}, {3949, 2000},
                                                                         {3991, 2000}}) {
    LocalApeHeaderFacts facts{version, level, 2, 16};
    EXPECT_EQ(local_ape_decoder_init(d.get(), &facts), -1) << version << " " << level;
  }
  EXPECT_TRUE(logged("init Incorrect compression level 1500"));
}

}  // namespace
