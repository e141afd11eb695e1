// The AVI player's seeks and single key frames held against libavformat's key flags: "idx1"
// searches with relative and absolute offsets, the OpenDML search through the super index and
// its standard index chunks, the counters brought back by setspeed(1), and the searches' edges.
#include "avi_test_env.h"

#include <random>

namespace avitest {
namespace {

class AviSeekTest : public AviTestBase {
 protected:
  // The first block of a kind after normal play resumed.
  static Got next(void *me, int kind) {
    for (int i = 0; i < 1000; ++i) {
      LocalAvBlock *b = local_opendml_player_block_getdata(me);
      if (!b) break;
      if (b->kind == kind) return {b->kind, b->time, 0, std::string(reinterpret_cast<const char *>(b->data), b->length)};
    }
    return {-1, 0, 0, {}};
  }
  static Got got(LocalAvBlock *b) {
    return b ? Got{b->kind, b->time, 0, std::string(reinterpret_cast<const char *>(b->data), b->length)} : Got{-1, 0, 0, {}};
  }
  // The key packets of the video stream by chunk number.
  static std::vector<const Packet *> keys(const Packets &p) {
    std::vector<const Packet *> out;
    for (const Packet &v : p.video)
      if (v.key && !v.data.empty()) out.push_back(&v);
    return out;
  }
  // The first key packet at or after a time (ms, 25 fps), or null.
  static const Packet *keyAtOrAfter(const Packets &p, uint32_t ms) {
    for (const Packet *k : keys(p))
      if (k->dts * 40 >= ms) return k;
    return nullptr;
  }
  static const Packet *keyAtOrBefore(const Packets &p, uint32_t ms) {
    const Packet *last = nullptr;
    for (const Packet *k : keys(p))
      if (k->dts * 40 <= ms) last = k;
    return last;
  }
  std::string steps(const std::string &name, int seconds, int gop = 25) {
    return avi(name, "-c:v mpeg4 -threads 1 -g " + std::to_string(gop) + " -bf 0 -c:a libmp3lame -b:a 64k", seconds);
  }
};

TEST_F(AviSeekTest, SeektoEdgeCases) {
  steps("long.avi", 60);
  rewrite("long.avi", "long_abs.avi", "plain --absolute");
  const Packets ref = avPackets(media("long.avi"));
  for (const char *name : {"long.avi", "long_abs.avi"}) {
    SCOPED_TRACE(name);
    void *me = createFile(name);
    ASSERT_NE(me, nullptr);
    start(me);
    const uint32_t total = infoOf(me).duration;
    ASSERT_NEAR(total, 60000.0, 40.0);
    {
      SCOPED_TRACE("9,000 ms before the end searches 15 s before the end");
      libsdktest::LogCapture::clear();
      ASSERT_EQ(local_opendml_player_seekto(me, total - 9000), 0);
      const Packet *want = keyAtOrAfter(ref, total - 15000);
      EXPECT_TRUE(logged("[Seekto] input= " + std::to_string(total - 9000) + " get " + std::to_string(want->dts * 40)));
      local_opendml_player_setspeed(me, 1);
      const Got v = next(me, 1);
      EXPECT_EQ(v.time, want->dts * 40);
      EXPECT_TRUE(v.bytes == want->data);
    }
    {
      SCOPED_TRACE("beyond the end: -1, nothing moved");
      const uint64_t at = player(me).read_position;
      EXPECT_EQ(local_opendml_player_seekto(me, total + 1), -1);
      EXPECT_EQ(player(me).read_position, at);
    }
    {
      SCOPED_TRACE("20 s: the key frame at or after it, offsets relative or absolute");
      ASSERT_EQ(local_opendml_player_seekto(me, 20000), 0);
      local_opendml_player_setspeed(me, 1);
      const Got v = next(me, 1);
      EXPECT_EQ(v.time, keyAtOrAfter(ref, 20000)->dts * 40);
      EXPECT_TRUE(v.bytes == keyAtOrAfter(ref, 20000)->data);
      // Audio resumes at a frame header equal to the file's first one, timed near the picture.
      const Got a = next(me, 0);
      ASSERT_GE(a.bytes.size(), 2u);
      EXPECT_EQ((static_cast<uint8_t>(a.bytes[0]) << 8 | static_cast<uint8_t>(a.bytes[1])) | 1,
                player(me).first_audio_header | 1);
      EXPECT_NEAR(a.time, 20000.0, 200.0);
    }
    {
      SCOPED_TRACE("seekto(0) restarts from the first movi list with the counters at 0");
      ASSERT_EQ(local_opendml_player_seekto(me, 0), 0);
      local_opendml_player_setspeed(me, 1);
      EXPECT_EQ(player(me).read_position, player(me).movi[0].start);
      EXPECT_EQ(player(me).video_frames, 0u);
      EXPECT_EQ(player(me).audio_chunks, 0u);
      const Got v = next(me, 1);
      EXPECT_EQ(v.time, 0u);
      EXPECT_TRUE(v.bytes == ref.video[0].data);
    }
    closeAllSlots();
  }
}

TEST_F(AviSeekTest, TwentyRandomSeeksLandOnTheFirstKeyFrameAtOrAfterTheTarget) {
  steps("r.avi", 40, 30);
  const Packets ref = avPackets(media("r.avi"));
  void *me = createFile("r.avi");
  ASSERT_NE(me, nullptr);
  start(me);
  std::mt19937 random(195);
  std::uniform_int_distribution<uint32_t> pick(0, 29000);
  for (int i = 0; i < 20; ++i) {
    const uint32_t target = pick(random);
    SCOPED_TRACE(target);
    ASSERT_EQ(local_opendml_player_seekto(me, target), 0);
    local_opendml_player_setspeed(me, 1);
    const Got v = next(me, 1);
    const Packet *k = keyAtOrAfter(ref, target);
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(v.bytes == k->data);
    EXPECT_EQ(v.time, k->dts * 40);
    EXPECT_GE(v.time, target);
  }
}

TEST_F(AviSeekTest, Idx1TrickSearchEdges) {
  std::string s = steps("t.avi", 6);
  const Packets ref = avPackets(media("t.avi"));
  const size_t idx1 = s.rfind("idx1");
  const uint32_t entries = get32(s, idx1 + 4) / 16;
  // A zero-size video entry flagged as a key frame (ffmpeg writes empty chunks for frames it
  // drops).
  size_t empty = 0;
  for (uint32_t e = 0; e < entries && !empty; ++e) {
    const size_t at = idx1 + 8 + 16 * e;
    if (s.compare(at + 2, 2, "dc") == 0 && get32(s, at + 12) == 0) empty = at;
  }
  ASSERT_NE(empty, 0u);
  put32(s, empty + 4, 0x10);
  void *me = createBytes("t_key0.avi", s);
  ASSERT_NE(me, nullptr);
  start(me);
  {
    SCOPED_TRACE("forward never returns a key frame of size 0");
    const Got v = got(local_opendml_player_iframe_getnext(me, 1));
    EXPECT_TRUE(v.bytes == keyAtOrAfter(ref, 1)->data);
    EXPECT_FALSE(v.bytes.empty());
  }
  {
    SCOPED_TRACE("backward");
    ASSERT_NE(local_opendml_player_iframe_getnext(me, 5000), nullptr);
    const Got back = got(local_opendml_player_iframe_getprev(me, 3000));
    const Packet *want = keyAtOrBefore(ref, 3000);
    EXPECT_EQ(back.time, want->dts * 40);
    EXPECT_TRUE(back.bytes == want->data);
  }
  {
    SCOPED_TRACE("after getprev and setspeed(1) audio starts at the first frame header");
    ASSERT_NE(local_opendml_player_iframe_getnext(me, 4000), nullptr);
    ASSERT_NE(local_opendml_player_iframe_getprev(me, 3500), nullptr);
    local_opendml_player_setspeed(me, 1);
    const Got a = next(me, 0);
    ASSERT_GE(a.bytes.size(), 2u);
    EXPECT_EQ((static_cast<uint8_t>(a.bytes[0]) << 8 | static_cast<uint8_t>(a.bytes[1])) | 1,
              player(me).first_audio_header | 1);
    EXPECT_NE(player(me).first_audio_header, 0);
  }
  EXPECT_EQ(local_opendml_player_net_seekto(me, 1000, 0), -1);
  EXPECT_EQ(local_opendml_player_seek_iframe_pos(me), 0);
}

// In a file without audio the first key frame is "idx1" entry 0, which the backward search
// never examines: nothing lies before the second key frame.
TEST_F(AviSeekTest, TheBackwardSearchNeverExaminesEntryZero) {
  avi("t_video.avi", "-c:v mpeg4 -threads 1 -g 25 -bf 0 -an", 3);
  void *video = createFile("t_video.avi");
  ASSERT_NE(video, nullptr);
  start(video);
  ASSERT_EQ(got(local_opendml_player_iframe_getnext(video, 1500)).time, 2000u);
  EXPECT_EQ(got(local_opendml_player_iframe_getprev(video, 1500)).time, 1000u);
  EXPECT_EQ(local_opendml_player_iframe_getprev(video, 500), nullptr);
}

TEST_F(AviSeekTest, SearchesOfAFileWithoutIndexEntriesFailAndPlayFromTheStart) {
  steps("n.avi", 2);
  rewrite("n.avi", "n_noflag.avi", "plain --no-index-flag");
  const Packets ref = avPackets(media("n.avi"));
  void *me = createFile("n_noflag.avi");
  ASSERT_NE(me, nullptr);
  start(me);
  EXPECT_EQ(local_opendml_player_seekto(me, 1000), -1);
  EXPECT_EQ(local_opendml_player_iframe_getnext(me, 1000), nullptr);
  EXPECT_EQ(local_opendml_player_iframe_getprev(me, 1000), nullptr);
  local_opendml_player_setspeed(me, 1);
  EXPECT_EQ(next(me, 1).bytes, ref.video[0].data);
}

// A window of a large "idx1" that reads nothing is the end of the index: the search fails
// instead of taking the entries of the window before.
TEST_F(AviSeekTest, AWindowReloadThatReadsNothingEndsTheSearch) {
  std::string s = steps("w.avi", 2);
  const size_t idx1 = s.rfind("idx1");
  std::string pad;
  while (get32(s, idx1 + 4) + pad.size() < 0x100000) pad += std::string("02wb\0\0\0\0\0\0\0\0\0\0\0\0", 16);
  s += pad;
  put32(s, idx1 + 4, 0x200000);  // twice what the file holds
  void *me = createBytes("w_big.avi", s);
  ASSERT_NE(me, nullptr);
  start(me);
  EXPECT_EQ(local_opendml_player_iframe_getnext(me, 1900), nullptr);
  EXPECT_TRUE(logged("search failed dir=2"));
  // The first window is still there for a search within it.
  const Packets ref = avPackets(media("w.avi"));
  EXPECT_EQ(got(local_opendml_player_iframe_getnext(me, 900)).time, keyAtOrAfter(ref, 900)->dts * 40);
}

class AviOdmlSeekTest : public AviSeekTest {};

// OpenDML files of one and two segments (standard index chunks of 20 chunks, key frames every 50
// frames): seeks and single key frames go through the super index.
TEST_F(AviOdmlSeekTest, TheSuperIndexFindsKeyFramesAcrossStandardIndexChunks) {
  steps("o.avi", 30, 50);
  const Packets ref = avPackets(media("o.avi"));
  std::vector<const Packet *> k = keys(ref);
  ASSERT_GE(k.size(), 3u);
  const int64_t second = k[1]->dts;  // in the third standard index chunk (frames 40-59)
  ASSERT_GE(second, 40);
  ASSERT_LT(second, 60);
  for (const char *segments : {"1", "2"}) {
    SCOPED_TRACE(segments);
    const std::string name = std::string("o_") + segments + ".avi";
    rewrite("o.avi", name, std::string("odml --per 20 --segments ") + segments);
    void *me = createFile(name);
    ASSERT_NE(me, nullptr);
    ASSERT_EQ(player(me).odml, 1);
    ASSERT_GE(player(me).video_super.entries_in_use, 5u);
    start(me);
    {
      SCOPED_TRACE("forward");
      const Got v = got(local_opendml_player_iframe_getnext(me, 1000));
      EXPECT_TRUE(v.bytes == k[1]->data);
      EXPECT_EQ(v.time, second * 40);
    }
    {
      SCOPED_TRACE("backward from the fourth chunk steps back into the third");
      const Got v = got(local_opendml_player_iframe_getprev(me, static_cast<uint32_t>((second + 20) * 40)));
      EXPECT_TRUE(v.bytes == k[1]->data);
      EXPECT_EQ(v.time, second * 40);
    }
    {
      SCOPED_TRACE("in the second chunk the backward search does not step back to the first");
      EXPECT_EQ(local_opendml_player_iframe_getprev(me, 30 * 40), nullptr);
    }
    {
      SCOPED_TRACE("seek: play resumes at the key frame, audio timed from it");
      ASSERT_EQ(local_opendml_player_seekto(me, 10100), 0);
      local_opendml_player_setspeed(me, 1);
      const Packet *want = keyAtOrAfter(ref, 10100);
      ASSERT_NE(want, nullptr);
      const Got v = next(me, 1);
      EXPECT_TRUE(v.bytes == want->data);
      EXPECT_EQ(v.time, want->dts * 40);
      EXPECT_EQ(player(me).audio_time_base, want->dts * 40);
      const Got a = next(me, 0);
      EXPECT_GE(a.time, want->dts * 40);
    }
    closeAllSlots();
  }
}

}  // namespace
}  // namespace avitest
