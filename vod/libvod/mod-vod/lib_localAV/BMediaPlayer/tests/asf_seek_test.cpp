// The ASF player's index, seeks and trick play on ffmpeg's files (with their Simple Index and
// with it removed, so that the index is built from the packets), the audio-only seek by packet
// duration, and the network seek over the loopback test server.
#include "asf_test_env.h"
#include "http_access_env.h"
#include "sdk_test_clock.h"

#include <atomic>
#include <thread>

namespace asftest {
namespace {

using namespace localasf;
using Clock = std::chrono::steady_clock;

class AsfSeekTest : public AsfTestBase {
 protected:
  void TearDown() override {
    sdk_testClock_reset();
    AsfTestBase::TearDown();
  }
  // 8 s of WMV2 with a key frame every 2 s, WMA v2 beside it.
  std::string gopFile(const std::string &name) {
    return asf(name, "-c:v wmv2 -g 50 -b:v 200k -c:a wmav2 -b:a 64k", 8);
  }
  // The copy of a file of the media folder without its Simple Index.
  std::string withoutIndex(const std::string &from, const std::string &to) {
    File f = File::parse(slurp(media(from)));
    f.removeIndex();
    return put(to, f.write());
  }
  static std::vector<uint32_t> keyTimes(const Packets &ref) {
    std::vector<uint32_t> out;
    for (const Packet &p : ref.video)
      if (p.key) out.push_back(ms(p));
    return out;
  }
  // The first video key frame after a seek. The packet sought to starts a fresh read: delta
  // frames that begin in it before the key frame come first (the decoder waits for the key
  // frame), never a frame later than it.
  static Got firstKey(void *me) {
    std::vector<uint32_t> before;
    for (int i = 0; i < 5000; ++i) {
      LocalAvBlock *b = local_asf_player_block_getdata(me);
      if (!b) break;
      if (b->kind != 1) continue;
      if (b->key_frame) {
        for (uint32_t t : before) EXPECT_LT(t, b->time);
        EXPECT_LE(before.size(), 3u);
        return {b->kind, b->time, b->key_frame, std::string(reinterpret_cast<const char *>(b->data), b->length)};
      }
      before.push_back(b->time);
    }
    return {-1, 0, 0, ""};
  }
};

// The index built for files without a Simple Index: 1,000 ms for 10 minutes, 7,400 ms (972
// entries) for 2 hours; every entry names a packet where a key frame starts at the entry's time.
TEST_F(AsfSeekTest, TheBuiltIndexIntervalFollowsTheDuration) {
  struct Case {
    const char *name;
    int seconds;
    uint32_t interval, entries;
  } cases[] = {{"ten_minutes.wmv", 600, 1000, 600}, {"two_hours.wmv", 7200, 7400, 972}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string full = std::string("full_") + c.name;
    ffmpeg(full, "-f lavfi -i testsrc=size=64x48:rate=1:duration=" + std::to_string(c.seconds) +
                     " -c:v wmv2 -g 10 -b:v 64k -f asf");
    withoutIndex(full, c.name);
    void *me = createFile(c.name);
    ASSERT_NE(me, nullptr);
    ASSERT_EQ(player(me).stored_entries, 0u);
    start(me);
    ASSERT_EQ(local_asf_player_seekto(me, 61000), 0);
    EXPECT_EQ(player(me).index_interval / 10000, c.interval);
    EXPECT_EQ(player(me).stored_entries, c.entries);
    const Got key = firstKey(me);
    EXPECT_EQ(key.key, 1);
    EXPECT_EQ(key.time, 70000u);  // a key frame every 10 s: the first at or after 61 s
    // Entry k: the last key frame (one every 10 s) at or before k intervals, read from its packet.
    for (uint32_t k : {1u, 7u, c.entries / 2, c.entries - 1}) {
      const AsfIndexEntry e = player(me).index[k];
      uint32_t t = kNoTime;
      player(me).payload_offset = 0;
      ASSERT_EQ(asf_get_packet_key_time(me, e.packet, &t, 1), 0) << k;
      EXPECT_EQ(t, e.time) << k;
      EXPECT_EQ(e.time, k * c.interval / 10000 * 10000) << k;
    }
    closeAllSlots();
  }
  // A play duration as large as the file's field can hold gets its interval at once (1,000 ms
  // plus the least multiple of 400 ms that keeps the entries within the table), not by
  // stepping 400 ms at a time through trillions of values.
  void *me = createFile("ten_minutes.wmv");
  ASSERT_NE(me, nullptr);
  player(me).play_duration = UINT64_MAX;
  start(me);
  local_asf_player_seekto(me, 61000);
  const uint64_t duration = UINT64_MAX / 10000 - player(me).preroll;
  const uint64_t interval = player(me).index_interval / 10000;
  EXPECT_EQ((interval - 1000) % 400, 0u);
  EXPECT_LE(duration / interval, kBuiltIndexMax);
  EXPECT_GT(duration / (interval - 400), kBuiltIndexMax) << "the least such interval";
  closeAllSlots();
}

// Seeks land on the first key frame at or after the target, through the file's Simple Index and
// through the built one; past the last key frame the seek fails and the position stays.
TEST_F(AsfSeekTest, SeeksLandOnKeyFramesWithAndWithoutSimpleIndex) {
  gopFile("gop.wmv");
  withoutIndex("gop.wmv", "gop_built.wmv");
  const Packets ref = avPackets(media("gop.wmv"));
  const std::vector<uint32_t> keys = keyTimes(ref);
  ASSERT_GE(keys.size(), 4u);
  for (const char *name : {"gop.wmv", "gop_built.wmv"}) {
    SCOPED_TRACE(name);
    void *me = createFile(name);
    ASSERT_NE(me, nullptr);
    start(me);
    for (uint32_t target : {0u, 500u, keys[1], keys[1] + 1, keys[2] - 1, 5000u}) {
      SCOPED_TRACE(target);
      ASSERT_EQ(local_asf_player_seekto(me, target), 0);
      local_asf_player_setspeed(me, 1);
      const Got got = firstKey(me);
      const uint32_t want = *std::lower_bound(keys.begin(), keys.end(), target);
      EXPECT_EQ(got.key, 1);
      EXPECT_EQ(got.time, want);
      for (const Packet &p : ref.video)
        if (ms(p) == want) { EXPECT_TRUE(p.data == got.bytes); }
    }
    local_asf_player_reset(me);
    playAll(me, 20);
    const uint64_t kept = player(me).position;
    EXPECT_EQ(local_asf_player_seekto(me, keys.back() + 500), -1);
    EXPECT_EQ(player(me).position, kept);
    closeAllSlots();
  }
}

TEST_F(AsfSeekTest, TrickPlayGivesTheKeyFramesAroundATime) {
  gopFile("trick.wmv");
  const Packets ref = avPackets(media("trick.wmv"));
  const std::vector<uint32_t> keys = keyTimes(ref);
  void *me = createFile("trick.wmv");
  ASSERT_NE(me, nullptr);
  start(me);
  ASSERT_EQ(local_asf_player_setspeed(me, 4), 0);
  EXPECT_EQ(player(me).sequence_header, 1);
  for (uint32_t t : {keys[1] - 1, keys[1] + 1, keys[2] + 300}) {
    SCOPED_TRACE(t);
    LocalAvBlock *next = local_asf_player_iframe_getnext(me, t);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->key_frame, 1);
    EXPECT_EQ(next->kind, 1);
    EXPECT_EQ(next->time, *std::lower_bound(keys.begin(), keys.end(), t));
    LocalAvBlock *prev = local_asf_player_iframe_getprev(me, t);
    ASSERT_NE(prev, nullptr);
    EXPECT_EQ(prev->key_frame, 1);
    EXPECT_EQ(prev->time, *(std::lower_bound(keys.begin(), keys.end(), t) - 1));
  }
  // Before the first key frame backward, past the last forward: no frame.
  EXPECT_EQ(local_asf_player_iframe_getprev(me, keys.front()), nullptr);
  EXPECT_EQ(local_asf_player_iframe_getnext(me, keys.back() + 1), nullptr);
}

TEST_F(AsfSeekTest, AShortVideoWithoutIndexCannotBeSought) {
  asf("short_full.wmv", "-c:v wmv2 -c:a wmav2", 1);
  withoutIndex("short_full.wmv", "short.wmv");
  void *me = createFile("short.wmv");
  ASSERT_NE(me, nullptr);
  start(me);
  EXPECT_EQ(local_asf_player_seekto(me, 500), -1);
  EXPECT_EQ(local_asf_player_iframe_getnext(me, 500), nullptr);
  // The failed seeks kept the position: the whole file still plays.
  const Packets ref = avPackets(media("short.wmv"));
  EXPECT_EQ(playAll(me).size(), ref.video.size() + ref.audio.size());
}

// 4,000-byte packets at 128 kbit/s last 250 ms: a seek to 1,000 ms starts at packet 4 and moves
// on while the packets' times lie before the target.
TEST_F(AsfSeekTest, WmaSeeksByPacketDuration) {
  ffmpeg("p4000_full.wma", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=6 -c:a wmav2 -b:a 128k "
                           "-packet_size 4000 -f asf");
  File f = File::parse(slurp(media("p4000_full.wma")));
  ASSERT_EQ(f.packetSize(), 4000u);
  f.find(guid::kFileProperties)->body.replace(76, 4, le(128000, 4));
  put("p4000.wma", f.write());
  void *me = createFile("p4000.wma");
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> all = playAll(me);
  ASSERT_GT(all.size(), 50u);
  for (uint32_t target : {1000u, 2600u}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(local_asf_player_seekto(me, target), 0);
    const uint64_t packet = (player(me).position - player(me).data_start) / 4000;
    EXPECT_GE(packet, (target + 249) / 250);
    // The packet sought to is the first whose time reaches the target.
    player(me).payload_offset = 0;
    ASSERT_EQ(asf_read_packet(me), 0);
    uint32_t t = 0;
    ASSERT_EQ(asf_get_packet_time(me, &t), 0);
    EXPECT_GE(t, target);
    local_asf_player_seekto(me, target);
    LocalAvBlock *b = local_asf_player_block_getdata(me);
    ASSERT_NE(b, nullptr);
    EXPECT_GE(b->time, target);
    EXPECT_LT(b->time, target + 1000);
  }
  EXPECT_TRUE(logged("Wma seek to the 4 packet on the basis of seektime 1000"));
}

// Without a packet's worth of buffered data the key-frame search reads nothing and fails.
TEST_F(AsfSeekTest, SeekIframePosWithoutABufferedPacketFails) {
  gopFile("nobuf.wmv");
  void *me = createFile("nobuf.wmv");
  ASSERT_NE(me, nullptr);
  start(me);
  ASSERT_EQ(local_asf_player_net_seekto(me, 2500, 1), 0);
  const uint64_t at = player(me).position;
  EXPECT_EQ(local_asf_player_seek_iframe_pos(me), -1);
  EXPECT_EQ(player(me).position, at);
  EXPECT_TRUE(logged("Cache data length is less than a packet length!"));
}

// A download whose index data does not arrive: the wait ends after 10 s on the clock and the
// file goes on without index (the slot of a local file reports nothing buffered).
TEST_F(AsfSeekTest, TheWaitForTheIndexOfADownloadIsBounded) {
  gopFile("wait.wmv");
  void *me = createFile("wait.wmv");
  ASSERT_NE(me, nullptr);
  ASSERT_GT(player(me).stored_entries, 0u);
  player(me).source_kind = kNetworkKind;
  // The wait is on the SDK clock, held here and moved by the test: 1 ms short of the bound it
  // still waits, at the bound it gives up.
  sdk_testClock_hold(1);
  std::atomic<bool> done{false};
  int answer = 0;
  std::thread parsing([&] {
    answer = parseSimpleIndex(player(me));
    done = true;
  });
  struct Join {
    std::thread &thread;
    ~Join() {
      sdk_testClock_advance(kIndexWaitMs);
      thread.join();
    }
  } join{parsing};
  ASSERT_TRUE(httptest::waitUntil([] { return logged("for the index data"); }));
  sdk_testClock_advance(kIndexWaitMs - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "the wait ended before its bound";
  sdk_testClock_advance(1);
  ASSERT_TRUE(httptest::waitUntil([&] { return done.load(); })) << "the wait goes on past its bound";
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(player(me).stored_entries, 0u);
  EXPECT_TRUE(logged("Index data did not arrive in 10000 ms"));
}

class AsfHttp : public AsfSeekTest {
 protected:
  void SetUp() override {
    AsfSeekTest::SetUp();
    fs::create_directories(dir_ / "srv");
    ASSERT_TRUE(server_.start(dir_ / "srv"));
  }
  void TearDown() override {
    slottest::closeAllSlots();
    AsfSeekTest::TearDown();
    server_.stop();
  }
  httptest::Server server_;
};

// A download seeks by the index: net_seekto moves to the entry's packet, seek_iframe_pos finds
// the key frame in the data that arrived; past the last entry the top-limit message.
TEST_F(AsfHttp, NetworkSeekFindsTheKeyFrameInTheBufferedData) {
  gopFile("net.wmv");
  fs::copy_file(media("net.wmv"), dir_ / "srv" / "net.wmv");
  const std::vector<uint32_t> keys = keyTimes(avPackets(media("net.wmv")));
  const int h = local_player_file_open(server_.url("/file/net.wmv").c_str(), "rb");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  ASSERT_TRUE(lengthArrives(h));
  ASSERT_EQ(local_asf_player_probe(slot(h), nullptr, 0), 0);
  void *me = create(h);
  ASSERT_NE(me, nullptr);
  ASSERT_GT(player(me).stored_entries, 0u);
  start(me);
  const uint64_t before = player(me).position;
  EXPECT_EQ(local_asf_player_net_seekto(me, 3600000, 1), -1);
  EXPECT_EQ(player(me).position, before);
  EXPECT_TRUE(logged("index toplimit is"));
  ASSERT_EQ(local_asf_player_net_seekto(me, keys[2], 1), 0);
  int found = -1;
  for (const auto end = Clock::now() + std::chrono::seconds(60); found != 0 && Clock::now() < end;) {
    found = local_asf_player_seek_iframe_pos(me);
    if (found != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(found, 0);
  local_asf_player_setspeed(me, 1);
  const Got got = firstKey(me);
  EXPECT_EQ(got.key, 1);
  EXPECT_EQ(got.time, keys[2]);
}

}  // namespace
}  // namespace asftest
