// The FLV player's seeks and trick modes over ffmpeg-made files with and without the
// onMetaData key-frame index, and over files the test writes for the index's edges.
#include "flv_test_env.h"

namespace {

using namespace flvtest;

class FlvSeekTest : public FlvTestBase {
 protected:
  // 40 s of 160x120 H.264 (a key frame every 2 s) and AAC.
  void *make(const std::string &name, bool indexed) {
    flv(name, source(40) + avc(50) + (indexed ? "-flvflags add_keyframe_index" : ""));
    void *me = createFile(name);
    EXPECT_NE(me, nullptr);
    if (me) start(me);
    return me;
  }
  // The first video block from the reader's position.
  static Got nextVideo(void *me) {
    for (int call = 0; call < 2000; ++call) {
      LocalAvBlock *b = local_flv_player_block_getdata(me);
      if (b && b->kind == 1) return {b->kind, b->time, b->key_frame, std::string(reinterpret_cast<const char *>(b->data), b->length)};
      if (!b && player(me).end_flag) break;
    }
    return {-1, 0, 0, ""};
  }
  static std::vector<uint32_t> keyTimes(void *me) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < player(me).index_stored; ++i) out.push_back(player(me).index[i].time);
    return out;
  }
};

// Indexed seeks: between two key frames the reader starts at the next one, after the last
// at the last; the block starts with the codec header.
TEST_F(FlvSeekTest, IndexedSeekTo) {
  void *me = make("indexed.flv", true);
  ASSERT_NE(me, nullptr);
  const std::vector<uint32_t> keys = keyTimes(me);
  ASSERT_GE(keys.size(), 15u);
  // The time of each entry's tag in the file (ffmpeg's index times leave out its start delay).
  const std::string bytes = slurp(media("indexed.flv"));
  std::map<uint32_t, uint32_t> tagTimeOf;
  for (uint32_t i = 0; i < player(me).index_stored; ++i)
    tagTimeOf[keys[i]] = localflv::tagTime(reinterpret_cast<const uint8_t *>(bytes.data()) +
                                           localaudio::fromWords(player(me).index[i].position));
  const LocalAvInfo info = infoOf(me);
  const std::string header(reinterpret_cast<const char *>(info.video.priv), info.video.priv_len);
  for (uint32_t t : {0u, 1u, 3000u, 4000u, 7100u, 21999u, keys.back() - 1, keys.back() + 1500, 60000u}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(local_flv_player_seekto(me, t), 0);
    const auto next = std::lower_bound(keys.begin(), keys.end(), t);
    const uint32_t expected = next == keys.end() ? keys.back() : *next;
    const Got g = nextVideo(me);
    EXPECT_EQ(g.time, tagTimeOf[expected]);
    EXPECT_EQ(g.key, 1);
    EXPECT_EQ(g.bytes.compare(0, header.size(), header), 0);
  }
  // Fast forward and rewind by the index: the key frame at or after (before) the time, timed
  // at its index entry.
  local_flv_player_setspeed(me, 4);
  LocalAvBlock *b = local_flv_player_iframe_getnext(me, 5000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, *std::lower_bound(keys.begin(), keys.end(), 5000u));
  EXPECT_EQ(b->key_frame, 1);
  local_flv_player_setspeed(me, -4);
  b = local_flv_player_iframe_getprev(me, 9000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, *(std::upper_bound(keys.begin(), keys.end(), 9000u) - 1));
  EXPECT_EQ(local_flv_player_iframe_getnext(me, keys.back() + 1), nullptr);
}

// A written index whose first key frame is at 1 s: rewind before it answers null, and a
// failed seek leaves the reader where it was.
TEST_F(FlvSeekTest, IndexEdges) {
  FlvWriter w;
  std::vector<double> positions(5, 0), times(5, 0);
  std::vector<size_t> at;
  // onMetaData is written last in a second pass with the real positions.
  for (int pass = 0; pass < 2; ++pass) {
    w = FlvWriter();
    w.tag(18, 0, metaData({{"duration", amfNumber(10)}, {"keyframes", keyframesObject(positions, times, 5, 5)}}));
    at.clear();
    for (uint32_t i = 0; i < 50; ++i) at.push_back(w.video(1000 + i * 100, i % 10 == 0, 2, frameBytes(i, 100)));
    positions.clear(), times.clear();
    for (uint32_t i = 0; i < 50; i += 10) positions.push_back(at[i]), times.push_back((1000 + i * 100) / 1000.0);
  }
  void *me = createBytes("edges.flv", w.finish());
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(player(me).index_stored, 5u);
  start(me);
  EXPECT_EQ(player(me).first_timestamp, 0);  // the script tag's
  local_flv_player_setspeed(me, -2);
  EXPECT_EQ(local_flv_player_iframe_getprev(me, 999), nullptr);
  EXPECT_TRUE(logged("getprev search error"));
  EXPECT_EQ(local_flv_player_get_index(me, 0, LOCAL_FLV_INDEX_BACKWARD), -1);
  EXPECT_EQ(local_flv_player_get_index(me, 1000, LOCAL_FLV_INDEX_BACKWARD), 0);
  EXPECT_EQ(local_flv_player_get_index(me, 1001, LOCAL_FLV_INDEX_FORWARD), 1);
  EXPECT_EQ(local_flv_player_get_index(me, 5001, LOCAL_FLV_INDEX_FORWARD), -1);
  EXPECT_EQ(local_flv_player_get_index(me, 5001, LOCAL_FLV_INDEX_BACKWARD), 4);
}

// Without an index: files of 20 s or less cannot be sought; a failed seek keeps the reader.
TEST_F(FlvSeekTest, ShortUnindexedFileRefusesSeeks) {
  flv("short.flv", source(15) + avc(50));
  void *me = createFile("short.flv");
  ASSERT_NE(me, nullptr);
  start(me);
  std::vector<Got> first;
  for (int i = 0; i < 5; ++i) first.push_back(playAll(me, 1).at(0));
  EXPECT_EQ(local_flv_player_seekto(me, 8000), -1);
  EXPECT_TRUE(logged("seek not allowed"));
  // The reader goes on as if nothing happened.
  const std::vector<Got> after = playAll(me, 3);
  slottest::closeAllSlots();
  void *fresh = createFile("short.flv");
  start(fresh);
  const std::vector<Got> expected = playAll(fresh, 8);
  ASSERT_EQ(after.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(after[i].bytes == expected[5 + i].bytes) << i;
}

// Without an index seeks land on key frames within 30 s of the time, fast forward returns key
// frames at most 10 s after the time asked and never goes back, rewind returns key frames.
TEST_F(FlvSeekTest, UnindexedSeeksAndTrickPlay) {
  void *me = make("plain.flv", false);
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(player(me).index_present, 0);
  ASSERT_GT(player(me).bytes_per_second, 0u);
  for (uint32_t t : {0u, 5000u, 12000u, 25000u, 37000u}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(local_flv_player_seekto(me, t), 0);
    const Got g = nextVideo(me);
    EXPECT_EQ(g.key, 1);
    EXPECT_LE(g.time, t + 30000);
    EXPECT_GE(g.time + 30000, t);
  }
  ASSERT_EQ(local_flv_player_seekto(me, 0), 0);
  local_flv_player_setspeed(me, 1);
  local_flv_player_setspeed(me, 4);
  EXPECT_EQ(player(me).trick_entry, 1);
  // The times the player asks for at four times the speed, two seconds apart.
  uint32_t last = 0;
  int calls = 0;
  for (uint32_t t = 2000; t <= 34000; t = last + 8000) {
    SCOPED_TRACE(t);
    LocalAvBlock *b = local_flv_player_iframe_getnext(me, t);
    if (!b) break;
    ++calls;
    EXPECT_EQ(b->kind, 1);
    EXPECT_EQ(b->key_frame, 1);
    EXPECT_LE(b->time, t + 10000);
    EXPECT_GT(b->time, last);
    last = b->time;
  }
  // Asked for a time before the last key frame, fast forward still moves on.
  LocalAvBlock *b = local_flv_player_iframe_getnext(me, last / 2);
  if (b) { EXPECT_GT(b->time, last); }
  if (b) last = b->time;
  EXPECT_GE(calls, 3);
  local_flv_player_setspeed(me, -4);
  uint32_t previous = last;
  for (int i = 0; i < 3 && previous > 8000; ++i) {
    const uint32_t t = previous - 2000;
    LocalAvBlock *b = local_flv_player_iframe_getprev(me, t);
    ASSERT_NE(b, nullptr) << t;
    EXPECT_EQ(b->key_frame, 1);
    EXPECT_LT(b->time, previous);
    previous = b->time;
  }
}

}  // namespace
