// The FLV player's tag reader: blocks of ffmpeg-made files held against what ffmpeg itself
// makes of them (ADTS AAC decoded to the same PCM, AVC NAL units equal to its Annex B stream,
// times equal to ffprobe's), and files the test writes tag by tag for the window's edges, broken
// previous-tag-sizes, oversized tags and the platforms' framing.
#include "flv_test_env.h"

#include <sstream>

namespace {

using namespace flvtest;

class FlvDeliveryTest : public FlvTestBase {
 protected:
  std::vector<uint32_t> packetPts(const std::string &name, const char *stream) {
    const std::string out = run(shellQuote(ffprobePath()) + " -v error -select_streams " + stream +
                                " -show_entries packet=pts -of csv=p=0 " + shellQuote(media(name).string()));
    std::vector<uint32_t> pts;
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) pts.push_back(static_cast<uint32_t>(std::stoul(line)));
    return pts;
  }
  std::string pcm(const std::string &input_args) {
    return run(std::string(BMEDIA_FFMPEG) + " -loglevel error " + input_args + " -map 0:a -f s16le -");
  }
  // A file of small H.263 frames around one tag of `big` bytes, with onMetaData.
  static std::string withBigTag(size_t big, std::vector<std::string> *frames) {
    FlvWriter w;
    w.tag(18, 0, metaData({{"duration", amfNumber(30)}}));
    for (uint32_t i = 0; i < 6; ++i) {
      const std::string f = frameBytes(i, i == 3 ? big : 200 + i);
      frames->push_back(f);
      w.video(i * 40, i % 3 == 0, 2, f);
    }
    return w.finish();
  }
};

// AAC: no block for the sequence header, every raw frame an ADTS frame of data size + 5
// bytes, and the frames decode to the file's own audio.
TEST_F(FlvDeliveryTest, AacBlocksDecodeToTheFilesAudio) {
  flv("aac.flv", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a aac");
  void *me = createFile("aac.flv");
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> blocks = playAll(me);
  const std::vector<uint32_t> pts = packetPts("aac.flv", "a");
  ASSERT_EQ(blocks.size(), pts.size());
  std::string adts;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Got &g = blocks[i];
    EXPECT_EQ(g.kind, 0);
    EXPECT_EQ(g.time, pts[i]) << i;
    ASSERT_GE(g.bytes.size(), 7u);
    EXPECT_EQ(static_cast<uint8_t>(g.bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(g.bytes[1]) & 0xF0, 0xF0);
    const uint32_t frame = (static_cast<uint8_t>(g.bytes[3]) & 3) << 11 | static_cast<uint8_t>(g.bytes[4]) << 3 |
                           static_cast<uint8_t>(g.bytes[5]) >> 5;
    EXPECT_EQ(frame, g.bytes.size()) << i;
    adts += g.bytes;
  }
  const LocalAvInfo info = infoOf(me);
  EXPECT_EQ(info.audio[0].sample_rate, 4);  // 44.1 kHz from the sequence header
  EXPECT_EQ(info.audio[0].profile, 1);      // LC
  EXPECT_EQ(info.audio[0].channels, 2);
  put("/media/blocks.aac", adts);
  const std::string ours = pcm("-f aac -i " + shellQuote(media("blocks.aac").string()));
  const std::string theirs = pcm("-i " + shellQuote(media("aac.flv").string()));
  EXPECT_GT(theirs.size(), 100000u);
  EXPECT_TRUE(ours == theirs) << ours.size() << " vs " << theirs.size();
  // At the end: null with the end flag.
  EXPECT_EQ(local_flv_player_block_getdata(me), nullptr);
  int32_t end = 0;
  local_flv_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
  EXPECT_EQ(end, 1);
}

// AVC: the sequence header first, holding the codec header twice; then the NAL units of
// ffmpeg's Annex B stream with no codec header before later key frames; times are the pts
// (composition offsets applied on the B-frame file).
TEST_F(FlvDeliveryTest, AvcBlocksEqualTheAnnexBStream) {
  for (int bframes : {0, 2}) {
    SCOPED_TRACE(bframes);
    const std::string name = "avc" + std::to_string(bframes) + ".flv";
    flv(name, source(4) + avc(25, bframes));
    void *me = createFile(name);
    ASSERT_NE(me, nullptr);
    start(me);
    const LocalAvInfo info = infoOf(me);
    const std::string header(reinterpret_cast<const char *>(info.video.priv), info.video.priv_len);
    const std::vector<Got> video = ofKind(playAll(me), 1);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video[0].bytes, header + header);
    EXPECT_EQ(video[0].time, 0u);
    std::string ours;
    std::vector<uint32_t> times;
    bool reordered = false;
    int keys = 0;
    for (size_t i = 1; i < video.size(); ++i) {
      ours += video[i].bytes;
      times.push_back(video[i].time);
      if (times.size() > 1 && times.back() < times[times.size() - 2]) reordered = true;
      if (video[i].key) {
        ++keys;
        // The sequence header took the pending codec header; key frames after it carry none.
        EXPECT_NE(video[i].bytes.compare(0, header.size(), header), 0) << i;
      }
    }
    EXPECT_GE(keys, 4);
    EXPECT_EQ(reordered, bframes > 0);
    EXPECT_EQ(times, packetPts(name, "v"));
    run(std::string(BMEDIA_FFMPEG) + " -loglevel error -y -i " + shellQuote(media(name).string()) +
        " -map 0:v -c:v copy -bsf:v h264_mp4toannexb -f h264 " + shellQuote(media(name + ".h264").string()));
    const auto withoutSets = [](const std::string &s) {
      std::vector<std::string> out;
      for (const std::string &n : nalUnits(s))
        if (!n.empty() && (n[0] & 0x1F) != 7 && (n[0] & 0x1F) != 8) out.push_back(n);
      return out;
    };
    const std::vector<std::string> a = withoutSets(ours), b = withoutSets(slurp(media(name + ".h264")));
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    // The header comes again with the first key frame after a reset.
    local_flv_player_reset(me);
    const std::vector<Got> again = ofKind(playAll(me, 4), 1);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0].bytes, header + header);
  }
}

// A tag larger than the window: at normal speed a null with the missing bytes reported, then
// the whole block; at a trick speed the block in one call.
TEST_F(FlvDeliveryTest, TagLargerThanTheWindow) {
  std::vector<std::string> frames;
  const std::string bytes = withBigTag(100000, &frames);
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    slottest::closeAllSlots();
    void *me = createBytes("big" + std::to_string(speed) + ".flv", bytes);
    ASSERT_NE(me, nullptr);
    local_flv_player_reset(me);
    local_flv_player_setspeed(me, speed);
    std::vector<Got> got;
    int nulls = 0;
    for (int call = 0; call < 20 && got.size() < frames.size(); ++call) {
      LocalAvBlock *b = local_flv_player_block_getdata(me);
      if (!b) {
        ++nulls;
        int32_t need = 0;
        local_flv_player_ioctl(me, LOCAL_IOCTL_BUFFER_THRESHOLD, &need);
        EXPECT_EQ(player(me).state, localflv::kPartial);
        EXPECT_GT(need, 0);
        EXPECT_LT(need, 100000);
        continue;
      }
      got.push_back({b->kind, b->time, b->key_frame, std::string(reinterpret_cast<const char *>(b->data), b->length)});
    }
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(got[i].bytes == frames[i]) << i;
      EXPECT_EQ(got[i].time, i * 40);
    }
    EXPECT_EQ(nulls, speed == 1 ? 1 : 0);
    int32_t need = 0;
    local_flv_player_ioctl(me, LOCAL_IOCTL_BUFFER_THRESHOLD, &need);
    EXPECT_EQ(need, 4096);
  }
}

// A tag larger than the block is passed over; the next one is delivered.
TEST_F(FlvDeliveryTest, TagLargerThanTheBlockIsSkipped) {
  std::vector<std::string> frames;
  void *me = createBytes("huge.flv", withBigTag(3 * 1024 * 1024, &frames));
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> got = playAll(me);
  ASSERT_EQ(got.size(), frames.size() - 1);
  EXPECT_TRUE(got[3].bytes == frames[4]);
  EXPECT_TRUE(logged("skipped"));
}

// A corrupted previous-tag-size: the reader resynchronises on the next real tag and loses
// nothing after it; with "local_test_flv" the window is read again from the position.
TEST_F(FlvDeliveryTest, BrokenPreviousTagSize) {
  std::vector<std::string> frames;
  FlvWriter w;
  std::vector<size_t> at;
  for (uint32_t i = 0; i < 8; ++i) {
    frames.push_back(frameBytes(i, 300));
    at.push_back(w.video(i * 40, i == 0, 2, frames.back()));
  }
  std::string bytes = w.finish();
  // The field before tag 3 is wrong; the tag behind it is whole.
  wr32(bytes, at[3] - 4, 0x12345678);
  void *me = createBytes("broken.flv", bytes);
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> got = playAll(me);
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(got[i].bytes == frames[i]) << i;
  EXPECT_TRUE(logged("not euqal"));
  EXPECT_TRUE(logged("Resynchronised on the tag at " + std::to_string(at[3])));

  // Tag 3 itself broken (its header overwritten): the reader goes on at tag 4.
  std::string torn = w.finish();
  torn.replace(at[3] - 4, 20, std::string(20, '\x55'));
  slottest::closeAllSlots();
  me = createBytes("torn.flv", torn);
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> rest = playAll(me);
  ASSERT_EQ(rest.size(), frames.size() - 1);
  EXPECT_TRUE(rest[3].bytes == frames[4]);

  // The last tag's size runs past the file: the end flag.
  std::string cut = w.finish();
  cut.resize(cut.size() - 100);
  slottest::closeAllSlots();
  me = createBytes("cut.flv", cut);
  ASSERT_NE(me, nullptr);
  start(me);
  EXPECT_EQ(playAll(me).size(), frames.size() - 1);
  int32_t end = 0;
  local_flv_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
  EXPECT_EQ(end, 1);
}

class FlvDeliveryTestMode : public FlvDeliveryTest {
 protected:
  std::string config() const override { return "local_test_flv = YES\n"; }
};

TEST_F(FlvDeliveryTestMode, MismatchReadsTheWindowAgain) {
  FlvWriter w;
  std::vector<size_t> at;
  for (uint32_t i = 0; i < 4; ++i) at.push_back(w.video(i * 40, i == 0, 2, frameBytes(i, 300)));
  std::string bytes = w.finish();
  wr32(bytes, at[2] - 4, 7);
  void *me = createBytes("t.flv", bytes);
  ASSERT_NE(me, nullptr);
  start(me);
  ASSERT_NE(local_flv_player_block_getdata(me), nullptr);
  ASSERT_NE(local_flv_player_block_getdata(me), nullptr);
  EXPECT_EQ(local_flv_player_block_getdata(me), nullptr);
  EXPECT_TRUE(logged("flv test,met wrong data,seek set at"));
  EXPECT_EQ(player(me).end_flag, 0);
  EXPECT_EQ(player(me).temp_readsize, 0);
  EXPECT_EQ(localaudio::fromWords(player(me).position), at[2] - 4);
}

// The platforms' framing of VP6 and Sorenson H.263 blocks.
struct PlatformRow {
  const char *soc;
  int codec;
  std::string prefix;  // the bytes before the frame's payload (H.263 on Trident: its length)
  size_t payload_from;
};

class FlvPlatformTest : public FlvDeliveryTest, public ::testing::WithParamInterface<PlatformRow> {
 protected:
  std::string config() const override { return std::string("system-info-soc-type = ") + GetParam().soc + "\n"; }
};

TEST_P(FlvPlatformTest, VideoFraming) {
  const PlatformRow &row = GetParam();
  FlvWriter w;
  w.tag(18, 0, metaData({{"duration", amfNumber(2)}, {"width", amfNumber(176)}, {"height", amfNumber(144)},
                          {"framerate", amfNumber(25)}}));
  std::vector<std::string> frames;
  for (uint32_t i = 0; i < 3; ++i) {
    frames.push_back(frameBytes(i, 500));
    w.video(i * 40, i == 0, row.codec, frames.back());
  }
  void *me = createBytes("p.flv", w.finish());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(infoOf(me).video.codec, row.codec == 2 ? 11 : 16);
  start(me);
  const std::vector<Got> got = playAll(me);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string payload = frames[i].substr(row.payload_from - 1);
    if (row.codec == 2 && std::string(row.soc) == "TRIDENT") {
      // The sequence part comes with the first frame only.
      const size_t head = i == 0 ? 38 : 17;
      ASSERT_EQ(got[i].bytes.size(), head + payload.size());
      EXPECT_EQ(got[i].bytes.substr(0, 4), std::string(i == 0 ? "\0\0\1\x31" : "\0\0\1\x32", 4));
      EXPECT_EQ(got[i].bytes.substr(head), payload);
      continue;
    }
    EXPECT_EQ(got[i].bytes, row.prefix + payload);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, FlvPlatformTest,
    ::testing::Values(PlatformRow{"ST7105", 4, std::string("\0\0\1\xB0STMIC", 9), 2},
                      PlatformRow{"ST7105", 5, std::string("\0\0\1\xB0STMIC", 9), 2},
                      PlatformRow{"BCM7405", 4, "", 2}, PlatformRow{"BCM7405", 2, "", 1},
                      PlatformRow{"TRIDENT", 2, "", 1}, PlatformRow{"TRIDENT", 4, "", 2}),
    [](const ::testing::TestParamInfo<PlatformRow> &info) {
      return std::string(info.param.soc) + "_" + std::to_string(info.param.codec);
    });

}  // namespace
