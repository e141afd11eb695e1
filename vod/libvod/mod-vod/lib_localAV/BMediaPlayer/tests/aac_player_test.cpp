// The AAC ADTS player over real file slots: ffmpeg's ADTS files, whose channels, rate index and
// frame count must equal ffprobe's and whose blocks must be exactly the frames an independent
// walker finds; hand-built streams for two raw data blocks per frame and the refusals; seeks;
// and a downloaded file whose duration comes from its first five seconds.
#include "audio_player_test_env.h"
#include "bmedia_es.h"
#include "local_aac_player.h"

#include <random>

namespace {

using namespace mpeg2tstest;

struct AdtsFrame {
  uint64_t offset;
  uint32_t length;
};
// The frames of an ADTS stream from `from`, by the 13-bit length of each header; the walk
// stops at the first place without a header.
std::vector<AdtsFrame> walkAdts(const std::string &file, uint64_t from = 0) {
  std::vector<AdtsFrame> frames;
  const auto *p = reinterpret_cast<const uint8_t *>(file.data());
  for (uint64_t at = from; at + 7 <= file.size();) {
    if (p[at] != 0xFF || (p[at + 1] & 0xF6) != 0xF0) break;
    const uint32_t length = ((p[at + 3] & 3u) << 11) | (p[at + 4] << 3) | (p[at + 5] >> 5);
    if (length < 7) break;
    frames.push_back({at, length});
    at += length;
  }
  return frames;
}
// An ADTS frame of `length` bytes: AAC LC, the rate index, the channel configuration and
// `blocks` raw data blocks; the body is a counter.
std::string adtsFrame(uint32_t length, int rate_index, int config, int blocks, uint8_t seed) {
  std::string f(length, '\0');
  f[0] = static_cast<char>(0xFF);
  f[1] = static_cast<char>(0xF1);
  f[2] = static_cast<char>((1 << 6) | (rate_index << 2) | (config >> 2));
  f[3] = static_cast<char>(((config & 3) << 6) | ((length >> 11) & 3));
  f[4] = static_cast<char>((length >> 3) & 0xFF);
  f[5] = static_cast<char>(((length & 7) << 5) | 0x1F);
  f[6] = static_cast<char>(0xFC | (blocks - 1));
  for (uint32_t i = 7; i < length; ++i) f[i] = static_cast<char>(seed + i);
  return f;
}

class AacPlayerTest : public audiotest::AudioPlayerTest {
 protected:
  std::string adts(const std::string &name, double seconds, int rate, int channels) {
    return tone(name, seconds, rate, channels, "-c:a aac -b:a 96k -f adts");
  }
  void *probeAndCreate(int h, int info_flag = 0x300) {
    if (local_aac_player_probe(slot(h), work_.data(), kWorkSize) != 0) return nullptr;
    return local_aac_player_create(slot(h), work_.data(), kWorkSize, info_flag);
  }
  static LocalAvInfo infoOf(void *player) {
    LocalAvInfo info{};
    EXPECT_EQ(local_aac_player_get_info(player, &info), 0);
    return info;
  }
  static std::vector<std::pair<std::string, uint32_t>> drain(void *player) {
    std::vector<std::pair<std::string, uint32_t>> blocks;
    while (LocalMediaBlock *b = local_aac_player_block_getdata(player))
      blocks.emplace_back(std::string(reinterpret_cast<const char *>(b->data), b->length), b->time);
    return blocks;
  }
};

TEST_F(AacPlayerTest, FfmpegAdtsFilesGiveFfprobesFactsAndTheirFramesAsBlocks) {
  struct Case {
    int rate, channels, index;
  } cases[] = {{44100, 2, 4}, {48000, 2, 3}, {8000, 1, 11}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string name = "tone" + std::to_string(c.rate) + ".aac";
    const std::string file = adts(name, 3, c.rate, c.channels);
    const std::vector<AdtsFrame> frames = walkAdts(file);
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames.back().offset + frames.back().length, file.size());
    auto probe = ffprobe(name);
    const int h = open(name);
    void *p = probeAndCreate(h);
    ASSERT_NE(p, nullptr) << libsdktest::LogCapture::all().substr(0, 2000);
    const LocalAvInfo info = infoOf(p);
    const LocalAvAudio &a = info.audio[0];
    EXPECT_EQ(info.audio_type, 4);
    EXPECT_EQ(info.push_mode, 4);
    EXPECT_STREQ(a.codec_name, "AAC");
    EXPECT_EQ(a.codec, 4);
    EXPECT_EQ(a.channels, std::stoi(probe["channels"]));
    EXPECT_EQ(BMedia_aac_index_to_rate(a.sample_rate), std::stoi(probe["sample_rate"]));
    EXPECT_EQ(a.sample_rate, c.index);
    EXPECT_EQ(a.bits_per_sample, 1024);
    EXPECT_EQ(local_aac_player_total_frames(p), std::stoul(probe["nb_read_packets"]));
    EXPECT_EQ(local_aac_player_total_frames(p), frames.size());
    EXPECT_EQ(info.duration, static_cast<uint32_t>(1024000 / c.rate) * frames.size());
    const auto blocks = drain(p);
    ASSERT_EQ(blocks.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
      ASSERT_EQ(blocks[k].first, file.substr(frames[k].offset, frames[k].length)) << k;
      // ffmpeg marks its frames variable-rate: times go by the frame count.
      EXPECT_EQ(blocks[k].second, k * 1000 * 1024 / c.rate) << k;
    }
    // reset does not rewind: playing on after the end gives nothing until a seek.
    EXPECT_EQ(local_aac_player_reset(p), 0);
    EXPECT_EQ(local_aac_player_block_getdata(p), nullptr);
    EXPECT_EQ(local_aac_player_setspeed(p, 1), -1);
    local_player_file_close(h);
  }
}

TEST_F(AacPlayerTest, HandBuiltStreams) {
  // 1,000 frames of two raw data blocks (2,048 samples) at 44,100 Hz: 46 ms each.
  std::string two;
  for (int i = 0; i < 1000; ++i) two += adtsFrame(300 + (i % 7), 4, 2, 2, static_cast<uint8_t>(i));
  // Frames, a broken header, frames: the count ends at the break and keeps what it counted.
  std::string broken;
  for (int i = 0; i < 50; ++i) broken += adtsFrame(200, 3, 2, 1, static_cast<uint8_t>(i));
  broken += std::string(64, '\x55');
  for (int i = 0; i < 50; ++i) broken += adtsFrame(200, 3, 2, 1, static_cast<uint8_t>(i));
  struct Case {
    const char *name;
    std::string bytes;
    bool probe, create;
    uint32_t frames, duration;
    const char *log;
  } cases[] = {
      {"two.aac", two, true, true, 1000, 46000, nullptr},
      {"broken.aac", broken, true, true, 50, 50 * 21, "framelen==0 Error happened"},
      {"adif.aac", "ADIF" + std::string(5000, '\x11'), true, false, 0, 0, "FIND AD"},
      {"short_len.aac", adtsFrame(7, 4, 2, 1, 0).replace(3, 3, std::string("\x80\x00\x1F", 3)) + std::string(100, '\x11'), true,
       false, 0, 0, "create failed"},
      {"rate13.aac", adtsFrame(100, 13, 2, 1, 0) + adtsFrame(100, 13, 2, 1, 1), true, false, 0, 0, "aud_sample_rate = 0"},
      {"zeros.aac", std::string(10, '\0') + adtsFrame(100, 4, 2, 1, 0), false, false, 0, 0, "It isn't a AAC file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    libsdktest::LogCapture::clear();
    const int h = openBytes(c.name, c.bytes);
    EXPECT_EQ(local_aac_player_probe(slot(h), work_.data(), kWorkSize) == 0, c.probe);
    if (c.probe) {
      void *p = local_aac_player_create(slot(h), work_.data(), kWorkSize, 0x300);
      ASSERT_EQ(p != nullptr, c.create);
      if (p) {
        EXPECT_EQ(local_aac_player_total_frames(p), c.frames);
        EXPECT_EQ(infoOf(p).duration, c.duration);
        if (std::string_view(c.name) == "two.aac") { EXPECT_EQ(infoOf(p).audio[0].bits_per_sample, 2048); }
      }
    }
    if (c.log) { EXPECT_TRUE(logged(c.log)) << c.log; }
    local_player_file_close(h);
  }
  // Play reads on through the broken header to the frames behind it.
  const int h = openBytes("broken.aac", broken);
  void *p = probeAndCreate(h);
  ASSERT_NE(p, nullptr);
  std::vector<std::string> blocks;
  for (int calls = 0; calls < 1000 && blocks.size() < 100; ++calls)
    if (LocalMediaBlock *b = local_aac_player_block_getdata(p)) blocks.emplace_back(reinterpret_cast<char *>(b->data), b->length);
  ASSERT_EQ(blocks.size(), 100u);
  EXPECT_EQ(blocks[50], broken.substr(50 * 200 + 64, 200));
}

TEST_F(AacPlayerTest, SeeksStartAtTheLastFrameAtOrBeforeTheTarget) {
  const std::string file = adts("seek.aac", 20, 44100, 2);
  const std::vector<AdtsFrame> frames = walkAdts(file);
  const int h = open("seek.aac");
  void *p = probeAndCreate(h);
  ASSERT_NE(p, nullptr);
  const uint32_t total = infoOf(p).duration;
  std::mt19937 random(11);
  for (int i = 0; i < 20; ++i) {
    const uint32_t t = std::uniform_int_distribution<uint32_t>(0, total)(random);
    SCOPED_TRACE(t);
    ASSERT_EQ(local_aac_player_seekto(p, t), 0);
    const size_t k = static_cast<size_t>(uint64_t{t} * 44100 / 1024000);
    EXPECT_EQ(local_aac_player_position(p), frames[k].offset);
    LocalMediaBlock *b = local_aac_player_block_getdata(p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->length), file.substr(frames[k].offset, frames[k].length));
    EXPECT_LE(b->time, t);
    // reset leaves the position where play is.
    const uint64_t at = local_aac_player_position(p);
    EXPECT_EQ(local_aac_player_reset(p), 0);
    EXPECT_EQ(local_aac_player_position(p), at);
  }
  const uint64_t before = local_aac_player_position(p);
  EXPECT_EQ(local_aac_player_seekto(p, total + 1), 0);
  EXPECT_EQ(local_aac_player_position(p), before);
  // A local file caches nothing for the frame search: -1 and nothing moves.
  EXPECT_EQ(local_aac_player_seek_iframe_pos(p), -1);
  EXPECT_EQ(local_aac_player_position(p), before);
}

class AacPlayerHttp : public AacPlayerTest {
 protected:
  void SetUp() override {
    AacPlayerTest::SetUp();
    serve();
  }
};

TEST_F(AacPlayerHttp, ADownloadsDurationComesFromItsFirstFiveSeconds) {
  const std::string file = adts("long.aac", 30, 44100, 2);
  spill(dir_ / "srv" / "long.aac", file);
  const std::vector<AdtsFrame> frames = walkAdts(file);
  const int h = openUrl("/file/long.aac?pace=1&piece=8192");
  void *p = probeAndCreate(h);
  ASSERT_NE(p, nullptr) << libsdktest::LogCapture::all().substr(0, 2000);
  // 5 x (44,100 / 1,024) = 215 frames, and the one that passes them.
  const size_t counted = 216;
  ASSERT_EQ(local_aac_player_total_frames(p), counted);
  uint64_t bytes = 0;
  for (size_t k = 0; k < counted; ++k) bytes += frames[k].length;
  const uint32_t average = static_cast<uint32_t>(bytes / counted) * 44100u * 8u / 1000u / 1024u;
  const LocalAvInfo info = infoOf(p);
  EXPECT_EQ(static_cast<uint32_t>(info.audio[0].bit_rate), average);
  EXPECT_EQ(info.duration, file.size() * 8 / average);
  // Blocks come whole while the paced download goes on.
  std::vector<std::string> blocks;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       blocks.size() < 400 && std::chrono::steady_clock::now() < end;) {
    if (LocalMediaBlock *b = local_aac_player_block_getdata(p))
      blocks.emplace_back(reinterpret_cast<char *>(b->data), b->length);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(blocks.size(), 400u);
  for (size_t k = 0; k < blocks.size(); ++k) ASSERT_EQ(blocks[k], file.substr(frames[k].offset, frames[k].length)) << k;
  // A buffered seek and the frame search behind it land on a frame start.
  ASSERT_EQ(local_aac_player_seekto_buffered(p, 10000, 1), 0);
  int found = -1;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       found != 0 && std::chrono::steady_clock::now() < end;) {
    found = local_aac_player_seek_iframe_pos(p);
    if (found != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(found, 0);
  const uint64_t at = local_aac_player_position(p);
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [at](const AdtsFrame &f) { return f.offset == at; }));
}

TEST(AacTables, RateIndexAndChannelConfiguration) {
  const std::pair<uint32_t, int> rates[] = {{96000, 0}, {48000, 3}, {44100, 4}, {8000, 11}, {7350, -1},
                                            {44000, 4}, {47900, 3}, {46000, -1}, {0, -1},    {200000, -1}};
  for (const auto &[rate, index] : rates) EXPECT_EQ(BMedia_info_aac_set_sampling_frequency_index(rate), index) << rate;
  const std::pair<uint32_t, int> channels[] = {{0, 0}, {2, 2}, {6, 6}, {7, -1}, {8, 7}, {9, -1}};
  for (const auto &[count, config] : channels) EXPECT_EQ(BMedia_info_aac_set_channel_configuration(count), config) << count;
}

}  // namespace
