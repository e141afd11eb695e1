// The WAV player over real file slots: ffmpeg-made PCM and IMA ADPCM files, whose samples the
// player must give exactly as ffmpeg decodes them, and hand-built files for the chunk walk's
// edge cases.
#include "local_wav_player.h"
#include "mpeg2ts_test_env.h"

namespace {

using namespace mpeg2tstest;

// 2,080,768 bytes, 16 KiB short of 2 MiB.
constexpr uint32_t kWork = 2u * 1024u * 1024u - 16384u;

// A RIFF WAVE file from its "fmt " fields and chunks.
struct WavSpec {
  // The defaults agree with each other: 2 channels of 16 bits make an align of 4, and 44100 x 4 is
  // the avg of 176400. A test that changes one field has to adjust the others itself.
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint32_t avg = 176400;
  uint16_t align = 4;
  uint16_t bits = 16;
};
// The size field counts the body without its pad byte. A body of 70,001 bytes stores 70001 but
// takes up 70,002, and a reader has to skip the extra byte to find the next chunk. id must have at
// least four characters.
std::string chunk(const char *id, const std::string &body, bool pad = true) {
  std::string out(id, 4);
  const uint32_t n = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += body;
  if (pad && (n & 1)) out += '\0';
  return out;
}
std::string fmtChunk(const WavSpec &s) {
  std::string b;
  auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // These fields make a body of 16 bytes with no extension, so the ADPCM files built from it do
  // not state their samples per block.
  le(s.tag, 2), le(s.channels, 2), le(s.rate, 4), le(s.avg, 4), le(s.align, 2), le(s.bits, 2);
  return chunk("fmt ", b);
}
std::string riff(const std::string &chunks) {
  std::string body = "WAVE" + chunks;
  // The outer size covers "WAVE" and the chunks, which have already been padded one by one.
  return chunk("RIFF", body, false);
}

class WavPlayerTest : public slottest::SlotTest {
 protected:
  void TearDown() override {
    // Closes the slots of tests that an ASSERT left before their own close call.
    slottest::closeAllSlots();
    SlotTest::TearDown();
  }
  // Writes the bytes as /media/name and opens a slot on it.
  int openBytes(const std::string &name, const std::string &bytes) {
    put("/media/" + name, bytes);
    return local_player_file_open(("file:///media/" + name).c_str(), "rb");
  }
  // The player takes its file as a pointer, so the integer handle is carried in the pointer's
  // value. It is not an address and must not be dereferenced.
  static void *slot(int h) { return reinterpret_cast<void *>(static_cast<intptr_t>(h)); }
  // Probe and create are given the same work_ buffer, so a test works with one player at a time.
  void *create(int h) { return local_wav_player_create(slot(h), work_.data(), kWork, 0); }
  // ffmpeg writes a file from a lavfi source; its bytes.
  std::string ffmpegFile(const std::string &name, const std::string &args) {
    const fs::path out = dir_ / "media" / name;
    fs::create_directories(out.parent_path());
    int status = 0;
    // args goes into the command unquoted because it holds several options. Only the output path
    // is quoted.
    runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -y " + args + " " + shellQuote(out.string()) + " 2>&1",
               &status);
    EXPECT_EQ(status, 0) << args;
    return slurp(out);
  }
  // ffmpeg's decoding of a file of the file root, as raw samples of `format`.
  std::string ffmpegDecode(const std::string &name, const char *format) {
    int status = 0;
    // Error output is not merged in here as it is in ffmpegFile, since the command's output is the
    // sample data itself.
    const std::string out = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " +
                                           shellQuote((dir_ / "media" / name).string()) + " -f " + format + " -",
                                       &status);
    EXPECT_EQ(status, 0) << name;
    return out;
  }
  struct Played {
    std::string pcm;
    // Parallel lists with one element for each data block. Format headers are left out of them and
    // of pcm.
    std::vector<uint32_t> sizes, times;
  };
  static Played drain(void *player) {
    Played p;
    for (LocalMediaBlock *b; (b = local_wav_player_block_getdata(player));) {
      // The header's bytes are not samples and would break the comparison with ffmpeg's output.
      if (b->time == 0xFFFFFFFFu) continue;  // a format header
      p.pcm.append(reinterpret_cast<const char *>(b->data), b->length);
      p.sizes.push_back(b->length);
      p.times.push_back(b->time);
      // Ends the loop, so that the test can fail, if the player keeps giving data blocks and never
      // reaches its null.
      if (p.sizes.size() > 100000) break;
    }
    return p;
  }
  std::vector<uint8_t> work_ = std::vector<uint8_t>(kWork);
};

TEST_F(WavPlayerTest, PcmBlocksAreTheStoredSamplesTimedByTheirBytes) {
  struct Case {
    const char *name;
    const char *args;
    const char *raw;
    uint32_t block;
    uint32_t avg;
  } cases[] = {
      {"stereo.wav", "-f lavfi -i sine=frequency=1000:sample_rate=44100 -ac 2 -t 3 -c:a pcm_s16le", "s16le", 16384,
       176400},
      {"mono8.wav", "-f lavfi -i sine=frequency=500:sample_rate=8000 -ac 1 -t 3 -c:a pcm_u8", "u8", 4000, 8000},
  };
  for (const auto &c : cases) {
    std::string bytes = ffmpegFile(c.name, c.args);
    // A 1 MB chunk behind "data": the blocks stop at the data's end, the duration counts it.
    bytes += chunk("LIST", std::string(1000000, 'x'));
    const int h = openBytes(c.name, bytes);
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    ASSERT_EQ(local_wav_player_probe(slot(h), work_.data(), kWork), 0) << c.name;
    void *player = create(h);
    ASSERT_NE(player, nullptr) << c.name;
    LocalAvInfo info{};
    ASSERT_EQ(local_wav_player_getinfo(player, &info), 0);
    EXPECT_EQ(info.audio_type, LOCAL_AUDIO_STREAM_PCM);
    EXPECT_EQ(info.push_mode, 4);
    // The division comes first, so the duration is in whole seconds. The stereo file has 529,200
    // bytes of samples, but with the extra chunk about 1.53 million bytes / 176400 gives 8, hence
    // 8000 ms for 3 seconds of sound.
    EXPECT_EQ(info.duration, static_cast<uint32_t>(bytes.size() / c.avg * 1000)) << c.name;
    const Played p = drain(player);
    const std::string expected = ffmpegDecode(c.name, c.raw);
    EXPECT_EQ(p.pcm.size(), expected.size()) << c.name;
    // Compared inside EXPECT_TRUE so that a mismatch does not print both sample strings.
    EXPECT_TRUE(p.pcm == expected) << c.name;
    ASSERT_GT(p.sizes.size(), 2u);
    // The last block is left out because it may be short: 529,200 bytes are 32 blocks of 16384 and
    // a rest of 4,912.
    for (size_t i = 0; i + 1 < p.sizes.size(); ++i) {
      EXPECT_EQ(p.sizes[i], c.block) << c.name << " " << i;
      // Computed from the start for each block, so rounding does not add up. Stereo block 1 begins
      // at 16384 x 1000 / 176400 = 92 ms.
      EXPECT_EQ(p.times[i], static_cast<uint32_t>(uint64_t(i) * c.block * 1000 / c.avg)) << c.name << " " << i;
    }
    local_player_file_close(h);
  }
}

TEST_F(WavPlayerTest, ImaAdpcmIsDecodedAsFfmpegDecodesIt) {
  struct Case {
    const char *name;
    const char *args;
    int channels;
    // For the stereo case, 2048 bytes less two 4-byte channel headers leave 2040, or 2040 samples
    // per channel at 4 bits, and each header holds one more: 2041.
    uint32_t samplesPerBlock;  // per channel, 0: not checked
  } cases[] = {
      {"adpcm_mono.wav", "-f lavfi -i sine=frequency=1000:sample_rate=22050 -ac 1 -t 3 -c:a adpcm_ima_wav", 1, 0},
      {"adpcm_stereo.wav",
       "-f lavfi -i sine=frequency=1000:sample_rate=44100 -ac 2 -t 3 -c:a adpcm_ima_wav -block_size 2048", 2, 2041},
  };
  for (const auto &c : cases) {
    ffmpegFile(c.name, c.args);
    const int h = local_player_file_open((std::string("file:///media/") + c.name).c_str(), "rb");
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    void *player = create(h);
    ASSERT_NE(player, nullptr) << c.name;
    const Played p = drain(player);
    const std::string expected = ffmpegDecode(c.name, "s16le");
    EXPECT_EQ(p.pcm.size(), expected.size()) << c.name;
    EXPECT_TRUE(p.pcm == expected) << c.name;
    // Reports only the first differing byte within the common length. A difference in length is
    // caught by the size check above.
    for (size_t i = 0; i < std::min(p.pcm.size(), expected.size()); ++i)
      if (p.pcm[i] != expected[i]) {
        ADD_FAILURE() << c.name << " first difference at byte " << i << " of " << expected.size();
        break;
      }
    if (c.samplesPerBlock) {
      // 2,041 samples per channel, 8,164 bytes per block of 2,048.
      ASSERT_FALSE(p.sizes.empty());
      EXPECT_EQ(c.samplesPerBlock * 2 * c.channels, 8164u);
      // The player may put several decoded blocks into one, so a multiple is accepted, but a block
      // must not be split.
      EXPECT_EQ(p.sizes[0] % 8164u, 0u);
    }
    local_player_file_close(h);
  }
}

TEST_F(WavPlayerTest, SeeksToWholeSecondsAndIgnoresTimesPastTheEnd) {
  const int h = openBytes("seek.wav", riff(fmtChunk({}) + chunk("data", std::string(176400 * 5, '\x01'))));
  void *player = create(h);
  ASSERT_NE(player, nullptr);
  const uint64_t start = local_wav_player_data_start(player);
  EXPECT_EQ(local_wav_player_seekto(player, 2500), 0);
  LocalMediaBlock *b = local_wav_player_block_getdata(player);
  ASSERT_NE(b, nullptr);
  // 2500 ms is rounded down to second 2, which is byte 352800 of the data.
  EXPECT_EQ(b->time, 2000u);
  BMediaU64 pos{};
  local_player_file_ioctl(h, TAVRIX_FILE_GET_POS, &pos);
  // The file stands right behind the block just given, so the player has not read ahead.
  EXPECT_EQ(pos.low, start + 352800 + b->length);
  EXPECT_EQ(local_wav_player_seekto(player, 60000), 0);  // ignored
  b = local_wav_player_block_getdata(player);
  ASSERT_NE(b, nullptr);
  // The ignored seek must not move the player, so this is the block after the one at 2000 ms:
  // 369,184 x 1000 / 176400 = 2092 ms.
  EXPECT_EQ(b->time, static_cast<uint32_t>((352800ull + 16384) * 1000 / 176400));
  EXPECT_EQ(local_wav_player_setspeed(player, 2), -1);
  local_player_file_close(h);
}

TEST_F(WavPlayerTest, BrokenAndUnusualFiles) {
  const std::string pcm(8000, '\x02');
  WavSpec adpcm5{0x11, 1, 8000, 4055, 256, 5};
  WavSpec adpcm3ch{0x11, 3, 8000, 12165, 768, 4};
  // What is zero here is avg, the divisor when bytes are turned into time. The sample rate stays
  // 44100.
  WavSpec zeroRate{1, 2, 44100, 0, 4, 16};
  WavSpec zeroAlign{1, 2, 44100, 176400, 0, 16};
  struct Case {
    const char *name;
    std::string bytes;
    int probe;
    // probe and created differ on purpose. Probe accepts files that create then turns down, such
    // as one without "data" or with an ADPCM layout of 5 bits or 3 channels, so a probe result of
    // 0 does not promise a player.
    bool created;
  } cases[] = {
      {"list_first", riff(chunk("LIST", "abcd") + fmtChunk({}) + chunk("data", pcm)), -1, false},
      {"no_data", riff(fmtChunk({}) + chunk("LIST", "abcd")), 0, false},
      {"tag55", riff(fmtChunk({0x55, 2, 44100, 16000, 1, 0}) + chunk("data", pcm)), -1, false},
      {"adpcm5", riff(fmtChunk(adpcm5) + chunk("data", pcm)), 0, false},
      {"adpcm3ch", riff(fmtChunk(adpcm3ch) + chunk("data", pcm)), 0, false},
      {"zero_rate", riff(fmtChunk(zeroRate) + chunk("data", pcm)), 0, false},
      {"zero_align", riff(fmtChunk(zeroAlign) + chunk("data", pcm)), 0, false},
      {"zero_chunk", riff(fmtChunk({}) + chunk("junk", "") + chunk("data", pcm)), 0, false},
      {"not_riff", "RIFX" + std::string(60, '\0'), -1, false},
      {"short", "RIFF", -1, false},
  };
  for (const auto &c : cases) {
    const int h = openBytes(std::string(c.name) + ".wav", c.bytes);
    ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE) << c.name;
    EXPECT_EQ(local_wav_player_probe(slot(h), work_.data(), kWork), c.probe) << c.name;
    EXPECT_EQ(create(h) != nullptr, c.created) << c.name;
    local_player_file_close(h);
  }

  // A "data" chunk that claims more than the file holds ends at the file's end.
  std::string claimed = riff(fmtChunk({}) + chunk("data", pcm));
  // The size field lies in the four bytes before the samples. Changing its lowest and highest byte
  // turns 8000 (0x1F40) into 0x7F001F7F.
  claimed[claimed.size() - pcm.size() - 4] = '\x7F';
  claimed[claimed.size() - pcm.size() - 1] = '\x7F';
  int h = openBytes("claimed.wav", claimed);
  void *player = create(h);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(drain(player).pcm.size(), pcm.size());
  local_player_file_close(h);

  // A "data" chunk beyond byte 65,535 (odd-sized chunk before it) keeps its whole position.
  const std::string far = riff(fmtChunk({}) + chunk("junk", std::string(70001, 'j')) + chunk("data", pcm));
  h = openBytes("far.wav", far);
  player = create(h);
  ASSERT_NE(player, nullptr);
  // The samples start at byte 70,054: 12 + 24 for the RIFF start and "fmt ", 8 + 70,002 for the
  // padded junk, and 8 for the "data" header. Kept in 16 bits this would become 4,518.
  EXPECT_EQ(local_wav_player_data_start(player), far.size() - pcm.size());
  const Played p = drain(player);
  EXPECT_TRUE(p.pcm == pcm);
  local_player_file_close(h);

  // IMA ADPCM cut in the middle of a block: the short block is dropped.
  WavSpec ima{0x11, 1, 8000, 4055, 256, 4};
  std::string blocks(256 * 3 + 100, '\x11');
  // Each block opens with a 4-byte header: a 16-bit first sample, the step index, here 10, and a
  // zero byte. The short fourth block gets a valid header too, so only its length can be the
  // reason to drop it.
  for (int b = 0; b < 4; ++b) blocks[b * 256 + 2] = 10, blocks[b * 256 + 3] = 0;
  h = openBytes("cut.wav", riff(fmtChunk(ima) + chunk("data", blocks)));
  player = create(h);
  ASSERT_NE(player, nullptr);
  const Played q = drain(player);
  // A block gives the header's sample and 63 words of 8 samples, 505 in all or 1,010 bytes, so
  // three blocks give 3,030.
  EXPECT_EQ(q.pcm.size(), 3u * (1 + (256 / 4 - 1) * 8) * 2);
  local_player_file_close(h);
}

}  // namespace
