// The elementary-stream player skeleton: what its probe, create and data operation answer,
// that no probe order reaches it, and its seek and trick searches over an MPEG-2 transport
// stream ffmpeg writes, with the analysis a completed create would make preset (video PID,
// first PTS, size, duration, byte rate): every position they settle on is one of ffprobe's
// key frames, at the time asked for.
#include "mpeg2ts_test_env.h"

#include "../src/local_es_internal.h"
#include "local_es_player.h"

namespace {

using namespace mpeg2tstest;

constexpr uint32_t kEsWork = 65424 + 1048576 + 32768;

class EsSkeleton : public FormatPlayerTest {
 protected:
  // The skeleton over a fixture, its analysis taken from the transport probe and ffprobe.
  es::EsPlayer *prepared(const std::string &name, bool by_bitrate) {
    packets_ = Fixtures::get().videoPackets(name);
    if (packets_.empty()) return nullptr;
    const int h = open(name);
    if (h < 0 || probe(h) != 0) return nullptr;
    LocalAvInfo info{};
    std::memcpy(&info, work_.data(), sizeof info);
    const uint64_t size = fs::file_size(Fixtures::get().path(name));
    info.file_size = BMediaU64{static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
    first90_ = packets_.front().pts;
    info.duration = static_cast<uint32_t>((packets_.back().pts - first90_) / 90);
    const uint32_t rate = static_cast<uint32_t>(size * 1000 / info.duration);
    es_work_.assign(kEsWork, 0);
    return es::prepare(slot(h), es_work_.data(), kEsWork, info, static_cast<uint32_t>(first90_ / 2), rate, by_bitrate);
  }
  // The time of the key frame whose PES starts at a position; -1 when none does.
  int64_t keyTime(uint64_t pos) const {
    for (const auto &p : packets_)
      if (p.key && p.pos == pos) return (p.pts - first90_) / 90;
    return -1;
  }
  std::vector<Fixtures::Packet> packets_;
  int64_t first90_ = 0;
  std::vector<uint8_t> es_work_;
};

TEST_F(EsSkeleton, AcceptsEveryFileButAnswersNoInstanceAndNoBlock) {
  const int h = open("random.bin");
  ASSERT_GE(h, 0);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_es_player_probe(slot(h), work_.data(), kWorkSize), 0);
  EXPECT_TRUE(logged("[local_es_player_probe] probe ok "));
  EXPECT_EQ(local_es_player_create(slot(h), work_.data(), kWorkSize, 0), nullptr);
  EXPECT_EQ(local_es_player_create(slot(h), work_.data(), 100, 0), nullptr);
  // A probe that takes everything would take this file too: the full chain must not reach it.
  LocalAvPlayer player{};
  player.url = "/m/a.bin";
  player.url_kind = 256;
  player.file = slot(h);
  player.work = work_.data();
  player.work_size = kWorkSize;
  local_avplayer_probe(&player);
  EXPECT_EQ(player.media_type, 0);
}

TEST_F(EsSkeleton, ControlsAndTheDataOperation) {
  es::EsPlayer *me = prepared("long.ts", false);
  ASSERT_NE(me, nullptr);
  me->info.subt_num = 2;
  me->info.subt_chnl_sel = 1;
  struct Case {
    int32_t channel;
    int32_t after;
  } cases[] = {{2, 1}, {5, 1}, {0, 0}, {1, 1}, {-1, -1}};  // -1: no subtitle
  for (const auto &c : cases) {
    int32_t v = c.channel;
    EXPECT_EQ(local_es_player_ioctl(me, LOCAL_IOCTL_SET_SUBTITLE_TRACK, &v), 0);
    EXPECT_EQ(me->info.subt_chnl_sel, c.after) << c.channel;
  }
  int32_t v = 3;
  local_es_player_ioctl(me, LOCAL_IOCTL_SET_AUDIO_TRACK, &v);
  v = 0;
  local_es_player_ioctl(me, LOCAL_IOCTL_GET_AUDIO_TRACK, &v);
  EXPECT_EQ(v, 3);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_es_player_block_getdata(me), nullptr);
  EXPECT_EQ(local_es_player_block_getdata_next(me), nullptr);
  EXPECT_EQ(count("[local_es_player_block_getdata] return ERR"), 2u);
  EXPECT_EQ(local_es_player_getinfo(me, nullptr), -1);
  // Going from play into a trick speed starts the trick search where playing stopped.
  me->cur_pos = 188 * 1000;
  local_es_player_setspeed(me, 1);
  EXPECT_EQ(local_es_player_setspeed(me, 4), -1);
  EXPECT_EQ(me->restart, 1u);
  EXPECT_EQ(me->iframe_start, 188u * 1000);
  EXPECT_EQ(me->iframe_end, 188u * 1000);
}

TEST_F(EsSkeleton, SeekLandsOnTheKeyFrameOfTheTime) {
  for (bool by_bitrate : {false, true}) {
    es::EsPlayer *me = prepared("long.ts", by_bitrate);
    ASSERT_NE(me, nullptr);
    for (uint32_t t : {0u, 5000u, 20000u, 33000u}) {
      ASSERT_EQ(local_es_player_seekto(me, t), 0) << t << " " << by_bitrate;
      const int64_t at = keyTime(me->cur_pos);
      ASSERT_GE(at, 0) << "not a key frame: " << me->cur_pos;
      EXPECT_GE(at, static_cast<int64_t>(t)) << t;
      EXPECT_LT(at, static_cast<int64_t>(t) + 1500) << t;
    }
    libsdktest::LogCapture::clear();
    EXPECT_EQ(local_es_player_seekto(me, me->info.duration + 60000), -1);
    EXPECT_TRUE(logged(by_bitrate ? "Position Overflow" : "Time Overflow"));
    slottest::closeAllSlots();
  }
}

TEST_F(EsSkeleton, TrickSearchesFindKeyFramesAroundTheTime) {
  es::EsPlayer *me = prepared("long.ts", false);
  ASSERT_NE(me, nullptr);
  local_es_player_setspeed(me, 1);
  local_es_player_setspeed(me, 2);
  struct Step {
    bool forward;
    uint32_t t;
  } steps[] = {{true, 10000}, {true, 20000}, {true, 30000}, {false, 25000}, {false, 15000}, {false, 5000}};
  for (const auto &s : steps) {
    libsdktest::LogCapture::clear();
    LocalMediaBlock *b = s.forward ? local_es_player_iframe_getnext(me, s.t) : local_es_player_iframe_getprev(me, s.t);
    EXPECT_EQ(b, nullptr);  // the data operation delivers nothing, even after a search found its picture
    EXPECT_TRUE(logged(s.forward ? "Search IFrame" : "find iframe all ok")) << s.t;
    const int64_t at = keyTime(me->iframe_start);
    ASSERT_GE(at, 0) << s.t;
    if (s.forward) {
      EXPECT_GT(at, static_cast<int64_t>(s.t));
      EXPECT_LE(at, static_cast<int64_t>(s.t) + 2000);
    } else {
      EXPECT_LE(at, static_cast<int64_t>(s.t));
      EXPECT_GT(at, static_cast<int64_t>(s.t) - 3000);
    }
    EXPECT_GT(me->iframe_end, me->iframe_start);
    EXPECT_EQ(me->cur_pos, me->iframe_start);
  }
  EXPECT_EQ(local_es_player_iframe_getnext(me, me->info.duration + 1), nullptr);
  EXPECT_TRUE(logged("Time Exceed totaltime "));
}

}  // namespace
