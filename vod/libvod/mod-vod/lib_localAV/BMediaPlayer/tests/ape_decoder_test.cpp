// The APE frame decoder against ffmpeg's: files written by tools/localav/ape_writer.py (version
// 3990, every compression level, stereo and mono, silent and pseudo-stereo frames) are first
// decoded by ffmpeg, which must give the source back bit for bit; our decoder then gives the
// same samples frame by frame. Cut frames and a small output area fail with their messages.
#include "audio_player_test_env.h"
#include "local_ape_decoder.h"

#include <cstring>

namespace {

using namespace mpeg2tstest;

uint32_t le32(const std::string &f, size_t at) {
  return static_cast<uint8_t>(f[at]) | (static_cast<uint8_t>(f[at + 1]) << 8) |
         (static_cast<uint8_t>(f[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(f[at + 3])) << 24);
}
uint16_t le16(const std::string &f, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) | (static_cast<uint8_t>(f[at + 1]) << 8));
}

// A version-3990 file's header facts and frames (offset, bytes, blocks) by its seek table.
struct ApeFile {
  LocalApeHeaderFacts facts{};
  struct Frame {
    uint32_t offset, bytes, blocks;
  };
  std::vector<Frame> frames;
};
ApeFile parse(const std::string &f) {
  ApeFile a;
  const uint32_t descriptor = le32(f, 8), header = le32(f, 12), table = le32(f, 16), wav = le32(f, 20);
  const size_t h = descriptor;
  a.facts.version = le16(f, 4);
  a.facts.compression = le16(f, h);
  const uint32_t perFrame = le32(f, h + 4), last = le32(f, h + 8), total = le32(f, h + 12);
  a.facts.bits_per_sample = le16(f, h + 16);
  a.facts.channels = le16(f, h + 18);
  const uint32_t first = descriptor + header + table + wav;
  for (uint32_t i = 0; i < total; ++i) {
    const uint32_t at = i ? le32(f, descriptor + header + 4 * i) : first;
    const uint32_t end = i + 1 < total ? le32(f, descriptor + header + 4 * (i + 1)) : static_cast<uint32_t>(f.size());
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
  std::string ffmpegDecode(const std::string &name) {
    int status = 0;
    const std::string out = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " +
                                           shellQuote(media(name).string()) + " -f s16le -",
                                       &status);
    EXPECT_EQ(status, 0) << name;
    return out;
  }
  std::string source(int channels, int rate, double seconds) {
    std::string exprs = "0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)";
    if (channels == 2) exprs += "|0.3*sin(2*PI*(50+900*t)*t)+0.02*(random(1)-0.5)";
    int status = 0;
    const std::string raw = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -f lavfi -i \"aevalsrc=exprs=" +
                                           exprs + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                                           "\" -f s16le -",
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

TEST_F(ApeDecoderTest, AFrameWhoseCrcDiffersIsToldOnceAndStillDelivered) {
  const std::string raw = source(2, 22050, 0.6);
  const std::string file =
      write("crc.ape", raw, "--channels 2 --rate 22050 --level 2000 --frame-blocks 4000 --bad-crc-frames 1");
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(ffmpegDecode("crc.ape") == raw);
  EXPECT_TRUE(decodeAll(file) == raw);
  const std::string all = libsdktest::LogCapture::all();
  size_t told = 0;
  for (size_t at = all.find("decode frame CRC mismatch"); at != std::string::npos;
       at = all.find("decode frame CRC mismatch", at + 1))
    ++told;
  EXPECT_EQ(told, 1u);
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
