// The MP3 decoding glue over ffmpeg-made MP3 files: the samples equal madplay's undithered
// output bit for bit and ffmpeg's decode within one step; frame sizes by channel count; an
// empty input; a buffer that ends before the frame count; the sample conversion's bounds.
#include "local_mp3_player.h"
#include "mp3_decode_glue.h"
#include "mpeg2ts_test_env.h"

#include <cstdlib>

namespace {

using namespace mpeg2tstest;

// decodeAll appends these zero bytes behind the file's data and counts them in the length it
// passes, so the last frame does not end flush with the input.
constexpr uint32_t kGuard = 8;

class Mp3Glue : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name go into the path, so tests running side by side do not
    // overwrite each other's files.
    dir_ = fs::temp_directory_path() / ("mp3glue-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // The decoder lives inside memory_, so a test that wants a fresh one must finish the old one
    // before it opens the next over the same bytes.
    decoder_ = local_mp3_player_decoder_open(memory_.data());
    ASSERT_NE(decoder_, nullptr);
  }
  void TearDown() override {
    local_mp3_player_decoder_finish(decoder_);
    fs::remove_all(dir_);
  }
  // An MP3 of a tone made by ffmpeg (no tags, no info frame): its bytes.
  std::string mp3(const std::string &name, int rate, int channels) {
    const fs::path out = dir_ / name;
    int status = 0;
    runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y -f lavfi -i sine=frequency=1000:sample_rate=" +
                   std::to_string(rate) + ":duration=1 -ac " + std::to_string(channels) +
                   " -c:a libmp3lame -b:a 64k -id3v2_version 0 -write_xing 0 -f mp3 " + shellQuote(out.string()),
               &status);
    EXPECT_EQ(status, 0);
    return slurp(out);
  }
  std::string run(const std::string &command) {
    int status = 0;
    const std::string out = runCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
  // ffprobe's packet count serves as the independent frame count. atoi yields 0 when no number was
  // printed, which a caller has to rule out before relying on the count.
  int frameCount(const std::string &name) {
    return std::atoi(run("ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=nb_read_packets -of csv=p=0 " +
                         shellQuote((dir_ / name).string()))
                         .c_str());
  }
  // The whole file decoded in one call; the call's result.
  int decodeAll(const std::string &bytes, int frames, std::string &pcm) {
    std::string input = bytes + std::string(kGuard, '\0');
    // Room for one frame more than asked for, at the largest frame size: 1,152 samples x 2
    // channels x 2 bytes = 4,608.
    pcm.assign(static_cast<size_t>(frames + 1) * 4608, '\0');
    uint32_t size = 0;
    const int r = local_mp3_player_decoder_decode(decoder_, reinterpret_cast<const uint8_t *>(input.data()),
                                                  static_cast<int>(input.size()), reinterpret_cast<uint8_t *>(pcm.data()),
                                                  &size, static_cast<uint16_t>(frames));
    // Cut to the size the call reported, on failure as well, so a test can see what was written
    // before a -1.
    pcm.resize(size);
    return r;
  }
  fs::path dir_;
  std::vector<uint8_t> memory_ = std::vector<uint8_t>(LOCAL_MP3_DECODER_MEMORY);
  void *decoder_ = nullptr;
};

TEST_F(Mp3Glue, SamplesEqualMadplaysAndFfmpegsWithinOneStep) {
  struct Case {
    const char *name;
    int rate, channels;
    // Samples x channels x 2 bytes: 1,152 x 2 x 2 = 4,608, 576 x 1 x 2 = 1,152 and 1,152 x 1 x 2 =
    // 2,304.
    uint32_t frame_bytes;
  } cases[] = {
      {"stereo.mp3", 44100, 2, 4608},
      {"mono.mp3", 22050, 1, 1152},  // MPEG-2 frames hold 576 samples
      {"mono44.mp3", 44100, 1, 2304},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = mp3(c.name, c.rate, c.channels);
    const int frames = frameCount(c.name);
    ASSERT_GT(frames, 10);
    // A Layer III frame overlaps with the one before it, so each file gets a fresh decoder;
    // leftovers of the previous file would change its first samples.
    local_mp3_player_decoder_finish(decoder_);
    decoder_ = local_mp3_player_decoder_open(memory_.data());
    std::string pcm;
    EXPECT_GT(decodeAll(bytes, frames, pcm), 0);
    EXPECT_EQ(pcm.size(), static_cast<size_t>(frames) * c.frame_bytes);
    const std::string path = shellQuote((dir_ / c.name).string());
    const std::string madplay = run("madplay -q -d -o raw:- " + path);
    EXPECT_EQ(pcm.size(), madplay.size());
    EXPECT_TRUE(pcm == madplay) << "differs from madplay -d";
    const std::string ffmpeg = run(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " + path + " -f s16le -");
    // Fatal on a mismatch, because the loop below indexes ffmpeg's output by the size of pcm.
    ASSERT_EQ(pcm.size(), ffmpeg.size());
    int worst = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
      // Samples are little-endian. Going through uint8_t keeps a negative char from spreading its
      // sign over the high byte: FF FF gives 65,535 and then -1.
      const auto ours = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | static_cast<uint8_t>(pcm[i + 1]) << 8);
      const auto theirs = static_cast<int16_t>(static_cast<uint8_t>(ffmpeg[i]) | static_cast<uint8_t>(ffmpeg[i + 1]) << 8);
      worst = std::max(worst, std::abs(ours - theirs));
    }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(Mp3Glue, AnEmptyInputWritesNothingAndAShortOneFailsWithItsFramesCounted) {
  const std::string bytes = mp3("a.mp3", 44100, 2);
  const int frames = frameCount("a.mp3");
  std::vector<uint8_t> out(4608 * 4, 0xEE);
  // A starting value other than 0 shows that the call leaves the size alone, and out[7] is where
  // output appended at that size would land.
  uint32_t size = 7;
  EXPECT_EQ(local_mp3_player_decoder_decode(decoder_, reinterpret_cast<const uint8_t *>(bytes.data()), 0, out.data(), &size, 4), 0);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(out[7], 0xEE);
  // One frame asked for: one stereo frame of 1,152 samples written.
  std::string pcm;
  ASSERT_GT(decodeAll(bytes, 1, pcm), 0);
  EXPECT_EQ(pcm.size(), 4608u);
  // The file's frames and five more asked for: the file's are written, the call fails.
  local_mp3_player_decoder_finish(decoder_);
  decoder_ = local_mp3_player_decoder_open(memory_.data());
  EXPECT_EQ(decodeAll(bytes, frames + 5, pcm), -1);
  EXPECT_EQ(pcm.size(), static_cast<size_t>(frames) * 4608);
  // Bytes that hold no frame at all.
  local_mp3_player_decoder_finish(decoder_);
  decoder_ = local_mp3_player_decoder_open(memory_.data());
  // The filler holds no 0xFF byte, so no frame sync can occur in it.
  EXPECT_EQ(decodeAll(std::string(3000, '\x55'), 2, pcm), -1);
  EXPECT_TRUE(pcm.empty());
  EXPECT_EQ(local_mp3_player_decoder_decode(nullptr, nullptr, 0, out.data(), &size, 1), -1);
  EXPECT_EQ(local_mp3_player_decoder_open(nullptr), nullptr);
}

// The values fit adding 4,096 and shifting right by 13: 4,095 becomes 8,191 and gives 0, 4,096
// becomes 8,192 and gives 1, -4,097 becomes -1 and stays -1. 0x10000000 would give 32,768, one too
// many for 16 bits, so it clips. At 0x7FFFFFFF the rounding must not overflow before the clip.
TEST(Mp3GlueScale, RoundsAtBit13AndClips) {
  struct Case {
    int32_t in;
    int16_t out;
  } cases[] = {
      {0, 0},          {0x10000000, 32767}, {-0x10000000, -32768}, {0x7FFFFFFF, 32767}, {INT32_MIN, -32768},
      {4095, 0},       {4096, 1},           {-4096, 0},            {-4097, -1},         {8191, 1},
      {0x0FFFE000, 32767},
  };
  for (const Case &c : cases) EXPECT_EQ(local_mp3_player_decoder_scale(c.in), c.out) << c.in;
}

}  // namespace
