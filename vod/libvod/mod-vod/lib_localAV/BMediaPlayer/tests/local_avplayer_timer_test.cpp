// Buffering, the timer and events of the local player: network sources served by the python
// server on 127.0.0.1 through the HTTP access, ticked by a real 20 ms SDK timer calling the
// player manager's tick; the access's final-URL callback; the position taken from the
// decoder's stamps; the duration given from outside.
#include "local_avplayer_format.h"
#include "local_avplayer_test_env.h"
#include "local_mpeg2ts_player.h"
#include "local_player_accesses.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"
#include "sdk_timer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace localavtest;
using namespace std::chrono_literals;

// The VOD tick as the box makes it: every 20 ms the manager ticks each player in use.
class Tick {
 public:
  Tick() {
    sdk_timer_init();
    timer_ = sdk_timer_create(20, 0, [](void *) { local_player_mgr_on_timer(LOCAL_PLAYER_MGR_TOKEN, 0, 0, 0); }, nullptr);
  }
  ~Tick() {
    sdk_timer_destroy(timer_);
    sdk_timer_stop();
    sdk_timer_uninit();
  }

 private:
  SdkTimer *timer_ = nullptr;
};

class LocalAvTimerTest : public CoreTest {
 protected:
  // The recording AV manager never moves its stamps, so a play to the end waits out the whole
  // end-of-play idle: half a second here in place of 2.5 s.
  LocalAvTimerTest() { settings_ = "localav-end-idle-ms = 500\n"; }
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_TRUE(place("sd.ts", dir_ / "www"));
    ASSERT_TRUE(server_.start(dir_ / "www"));
  }
  void TearDown() override {
    CoreTest::TearDown();
    sdk_testClock_reset();
  }
  LocalAvInstance *openUrl(const std::string &url) {
    LocalAvInstance *me = local_avplayer_open(url.c_str(), &events_, EventLog::record);
    if (me) opened_.push_back(me);
    return me;
  }
  static int32_t ready(LocalAvInstance *me) {
    int32_t value = 0;
    local_player_file_ioctl(static_cast<int>(reinterpret_cast<intptr_t>(me->base.file)), LOCAL_FILE_READY_BYTES, &value);
    return value;
  }

  // Ticks that look at the wait again, with the clock where it is now.
  static bool ticksLookAgain() {
    const size_t looks = count("check_continue_wait set cache_empty_time");
    return httptest::waitUntil([&] { return count("check_continue_wait set cache_empty_time") >= looks + 3; }, 60s);
  }

  httptest::Server server_;
};

TEST_F(LocalAvTimerTest, TheFinalUrlsExtensionIsTakenAgainAndAFailureForGoodStopsThePlayer) {
  LocalAvInstance *me = openFixture("small.ts");
  ASSERT_NE(me, nullptr);
  struct Case {
    const char *url;
    const char *extension;
    int length;
  };
  for (const Case &c : {Case{"http://a.example/v/a.MKV?x=1.ts", "mkv", 3}, Case{"http://a.example/v/b.abcdef", "abcd", 4},
                        Case{"http://a.example/v/c.", "abcd", 4}, Case{"http://a/v/d.Mp4", "mp4", 3}}) {
    EXPECT_EQ(local_avplayer_realname_cbk(me, nullptr, 4, c.url, 0), 0);
    EXPECT_STREQ(me->extension, c.extension) << c.url;
    EXPECT_EQ(me->extension_len, c.length) << c.url;
  }
  local_avplayer_realname_cbk(me, nullptr, 4, "http://a.example/v/a.MKV?x=1", 0);
  EXPECT_EQ(me->ext_media_type, LOCAL_MEDIA_MKV);
  EXPECT_EQ(local_avplayer_realname_cbk(nullptr, nullptr, 3, nullptr, 0), 0);

  events_.clear();
  EXPECT_EQ(local_avplayer_realname_cbk(me, nullptr, 3, nullptr, 0), 0);
  ASSERT_EQ(events_.all().size(), 1u);
  EXPECT_EQ(events_.all()[0].event, LOCAL_AV_EVENT_CONNECT_FAILED);
  EXPECT_EQ(events_.all()[0].p2, LOCAL_AV_ERROR_OPEN);
  EXPECT_EQ(local_avplayer_play(me, 0, 0), -1);
  EXPECT_EQ(events_.all().back().event, LOCAL_AV_EVENT_PLAY_FAILED);
}

TEST_F(LocalAvTimerTest, ThePositionIsTheShownPictureNotTheLastPushedBlock) {
  LocalAvInstance *me = playing("sd.ts");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(httptest::waitUntil([&] { return me->inject_time > 1000; }));
  const uint32_t duration = me->base.avinfo.duration;
  struct Case {
    uint32_t first_pts;  // 45 kHz
    int64_t stamp;       // 90 kHz, low 32 bits; -1 unanswered
    int64_t expected;    // -1: the last pushed block's time
  };
  const Case cases[] = {
      {0x10000, 2 * 0x10000 + 90 * 500, 500},
      // First PTS 10 s below 2^33: the stamp has wrapped past 2^32.
      {0xFFFFFFFFu - 450000 + 1, (90 * 1000 - 900000) & 0xFFFFFFFF, 1000},
      {0x10000, -1, -1},
      {0, static_cast<int64_t>(duration + 5000) * 90, -1},
  };
  for (const Case &c : cases) {
    me->first_video_pts = c.first_pts;
    RecordingAvManager::videoStamp = c.stamp;
    std::this_thread::sleep_for(40ms);  // past the 33 ms the answer is kept
    sdk_os_sem_wait(me->mutex, -1);
    const uint32_t shown = local_avplayer_get_current_time(me);
    const uint32_t injected = me->inject_time;
    sdk_os_sem_post(me->mutex);
    if (c.expected < 0)
      EXPECT_EQ(shown, injected) << c.stamp;
    else
      EXPECT_EQ(shown, static_cast<uint32_t>(c.expected)) << c.stamp;
  }
}

// The decoder shows 500 ms while the pushed blocks are seconds ahead: a stop keeps 500, the
// time the page last saw, rather than jumping to the pushed time once the decoder is closed.
TEST_F(LocalAvTimerTest, AStoppedPlayerKeepsTheTimeLastShown) {
  LocalAvInstance *me = playing("sd.ts");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(httptest::waitUntil([&] { return me->inject_time > 1000; }));
  me->first_video_pts = 0x10000;
  RecordingAvManager::videoStamp = 2 * 0x10000 + 90 * 500;
  std::this_thread::sleep_for(40ms);  // past the 33 ms an answer is kept
  ASSERT_EQ(local_avplayer_stop(me, 0), 0);
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(local_avplayer_get_current_time(me), 500u);
}

TEST_F(LocalAvTimerTest, DurationFromOutsideSurvivesAndZeroRecomputesItFromTheStamps) {
  LocalAvInstance *me = openFixture("sd.ts");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(local_avplayer_set_totaltime_outsize(nullptr, 5), -1);
  ASSERT_EQ(local_avplayer_set_totaltime_outsize(me, 123000), 0);
  EXPECT_EQ(me->base.avinfo.duration, 123000u);
  EXPECT_EQ(me->base.duration_from_outside, 1);
  EXPECT_EQ(me->base.avinfo.avg_bitrate,
            static_cast<uint32_t>(((static_cast<uint64_t>(me->base.avinfo.file_size.high) << 32) | me->base.avinfo.file_size.low) / 123));
  ASSERT_EQ(local_avplayer_set_totaltime_outsize(me, 0), 0);
  // The file is 8 s of pictures.
  EXPECT_NEAR(static_cast<double>(me->base.avinfo.duration), 8000.0, 200.0);
}

TEST_F(LocalAvTimerTest, NetworkSourcesProbeOnceTheirSizeClassHasArrived) {
  Tick tick;
  // The transport-stream probe reads 200 KiB and gives up when they are slow to come: the
  // playlist's media, probed early, arrives fast.
  struct Case {
    std::string prefix;
    int32_t need;
    const char *pace;
  };
  for (const Case &c : {Case{"m38u://", 65536, "pace=2&piece=8192"}, Case{"", 307200, "pace=2&piece=1024"}}) {
    events_.clear();
    std::atomic<int32_t> atPrepared{-1};
    const size_t logAt = libsdktest::LogCapture::all().size();
    LocalAvInstance *me = openUrl(c.prefix + server_.url(std::string("/file/sd.ts?") + c.pace));
    ASSERT_NE(me, nullptr) << c.prefix;
    EXPECT_EQ(me->status, LOCAL_AV_STATUS_OPEN);
    ASSERT_TRUE(httptest::waitUntil([&] {
      if (events_.count(LOCAL_AV_EVENT_PREPARED) && atPrepared < 0) atPrepared = ready(me);
      return atPrepared >= 0 || events_.count(LOCAL_AV_EVENT_CONNECT_FAILED) > 0;
    })) << c.prefix;
    // The plain file's create fetches its tail for the duration, which empties the buffer:
    // what had arrived at the probe is where the download stood at that seek.
    const std::string since = libsdktest::LogCapture::all().substr(logAt);
    const std::string seekLine = "mgr_seek filepos: ";
    if (const size_t seek = since.find(seekLine); seek != std::string::npos)
      atPrepared = std::atoi(since.c_str() + seek + seekLine.size());
    ASSERT_EQ(events_.count(LOCAL_AV_EVENT_PREPARED), 1) << c.prefix;
    EXPECT_EQ(me->probed, 1);
    EXPECT_GT(atPrepared, c.need) << c.prefix;
    // No buffering is reported while probing.
    EXPECT_EQ(events_.count(LOCAL_AV_EVENT_START_BUFF), 0) << c.prefix;
    EXPECT_STREQ(me->extension, "ts");
    closePlayer(me);
  }
  // The plain source went on waiting past the 64 KiB that were enough for the playlist's.
  bool waitedPast = false;
  const std::string all = libsdktest::LogCapture::all();
  const std::string line = "buffering for probe,cached length = ";
  for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1))
    waitedPast = waitedPast || std::atoi(all.c_str() + at + line.size()) > 65536;
  EXPECT_TRUE(waitedPast);
  {
  }
}

// An "http://" transport stream of known length opens with the duration of its stamps, its
// tail fetched by a range request, not the provisional 100 s, whichever video it carries; a
// playlist's segment is not read at its tail and keeps the provisional time.
TEST_F(LocalAvTimerTest, AnHttpTransportStreamOpensWithTheDurationOfItsStamps) {
  Tick tick;
  struct Case {
    const char *file, *prefix;
    int mediaType;
    double want;
  };
  for (const Case &c : {Case{"sd.ts", "", LOCAL_MEDIA_MPEG2TS, 8000}, Case{"sd.ts", "m38u://", LOCAL_MEDIA_MPEG2TS, 100000},
                        Case{"avc_720.ts", "", LOCAL_MEDIA_H264TS, 8000}, Case{"vc1.ts", "", LOCAL_MEDIA_VC1TS, 8000}}) {
    SCOPED_TRACE(std::string(c.prefix) + c.file);
    ASSERT_TRUE(place(c.file, dir_ / "www"));
    events_.clear();
    LocalAvInstance *me = openUrl(c.prefix + server_.url(std::string("/file/") + c.file));
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(httptest::waitUntil([&] { return events_.count(LOCAL_AV_EVENT_PREPARED) > 0; }));
    EXPECT_EQ(me->base.media_type, c.mediaType);
    EXPECT_NEAR(static_cast<double>(me->base.avinfo.duration), c.want, 200.0);
    closePlayer(me);
  }
}

// Bodies cut short of their announced length before the player has opened them: every
// answer (the first and each range resume) closes after 20,000 bytes. The open ends with one
// event, never a wait for ever: a transport stream whose probe wants more is resumed three
// times, then the access ends the data where it stands and the open fails as for a short
// file; an MP4 whose moov is at its end reads it by a range request of its own and opens.
TEST_F(LocalAvTimerTest, AnOpenOfACutBodyEndsOnceAfterThreeResumes) {
  Tick tick;
  int status = 0;
  mpeg2tstest::runCommand("cd " + mpeg2tstest::shellQuote((dir_ / "www").string()) + " && " + BMEDIA_FFMPEG +
                 " -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine -t 4 -c:v libx264"
                 " -threads 1 -c:a aac back.mp4 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  struct Case {
    const char *file;
    int event;
    int gets;
  };
  for (const Case &c : {Case{"sd.ts", LOCAL_AV_EVENT_CONNECT_FAILED, 4}, Case{"back.mp4", LOCAL_AV_EVENT_PREPARED, 3}}) {
    SCOPED_TRACE(c.file);
    events_.clear();
    const std::string path = std::string("/file/") + c.file;
    LocalAvInstance *me = openUrl(server_.url(path + "?cut=20000"));
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(httptest::waitUntil([&] {
      return events_.count(LOCAL_AV_EVENT_CONNECT_FAILED) + events_.count(LOCAL_AV_EVENT_PREPARED) > 0;
    }, 20s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events_.count(LOCAL_AV_EVENT_CONNECT_FAILED) + events_.count(LOCAL_AV_EVENT_PREPARED), 1);
    EXPECT_EQ(events_.count(c.event), 1);
    EXPECT_EQ(httptest::countRequests(server_, "GET " + path), c.gets);
    closePlayer(me);
  }
}

TEST_F(LocalAvTimerTest, PlayOfANetworkSourceBuffersWithRisingPercentagesThenPlaysToTheEndAndIdles) {
  Tick tick;
  LocalAvInstance *me = openUrl(server_.url("/file/sd.ts?pace=2&piece=8192"));
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(httptest::waitUntil([&] { return events_.count(LOCAL_AV_EVENT_PREPARED) > 0; }));
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_EQ(me->auto_paused, 1);
  ASSERT_TRUE(httptest::waitUntil([&] { return events_.count(LOCAL_AV_EVENT_END) > 0; }, 120s));
  // In order: prepared, play, the buffering percentages (never falling within a wait, each
  // wait ending at 100), then the end.
  const auto all = events_.all();
  std::vector<int> order;
  int last = -1;
  bool reached100 = false;
  for (const auto &e : all) {
    if (e.event == LOCAL_AV_EVENT_RELEASED) continue;
    if (order.empty() || order.back() != e.event) order.push_back(e.event);
    if (e.event != LOCAL_AV_EVENT_START_BUFF) continue;
    if (last == 100) last = -1;  // a new wait counts from 0 again
    EXPECT_GE(e.p2, last);
    last = e.p2;
    reached100 = reached100 || e.p2 == 100;
  }
  EXPECT_TRUE(reached100);
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], LOCAL_AV_EVENT_PREPARED);
  EXPECT_EQ(order[1], LOCAL_AV_EVENT_PLAY_SUCCESS);
  EXPECT_EQ(order[2], LOCAL_AV_EVENT_START_BUFF);
  EXPECT_EQ(order.back(), LOCAL_AV_EVENT_END);
  EXPECT_EQ(me->auto_paused, 0);
  EXPECT_GT(RecordingAvManager::pushes, 10u);
  // Ended, the player idles: no more decoder questions and lines on every pass (was 5 ms).
  const size_t lines = count("check_data_lack cache_ended");
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(count("check_data_lack cache_ended"), lines + 1);
}

TEST_F(LocalAvTimerTest, AProbeThatFailsAfterBufferingSaysSoAndThePlayerStaysOpen) {
  Tick tick;
  // A web page served under a transport-stream name.
  std::string page = "<html><body>";
  while (page.size() < 400000) page += "<p>not a stream</p>\n";
  writeFile(dir_ / "www" / "page.ts", page);
  LocalAvInstance *me = openUrl(server_.url("/file/page.ts"));
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(httptest::waitUntil([&] { return events_.count(LOCAL_AV_EVENT_CONNECT_FAILED) > 0; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_.count(LOCAL_AV_EVENT_CONNECT_FAILED), 1);
  EXPECT_EQ(events_.all().back().p2, LOCAL_AV_ERROR_OPEN);
  EXPECT_EQ(me->open_process_time, 0);
  EXPECT_EQ(me->probed, 0);
  EXPECT_EQ(local_avplayer_play(me, 0, 0), -1);
}

// Plays a paced network source over the simulated LAN cable until the decoders run.
LocalAvInstance *playNetwork(LocalAvInstance *me) {
  if (!me) return nullptr;
  if (!httptest::waitUntil([&] { return me->probed == 1; })) return nullptr;
  if (local_avplayer_play(me, 0, 0) != 0) return nullptr;
  if (!httptest::waitUntil([&] { return me->auto_paused == 0 && RecordingAvManager::pushes > 20; }, 120s)) return nullptr;
  return me;
}

// Fast forward and rewind of a network source, a plain HTTP one or a playlist's, are refused
// before anything changes: the decoders' rate is never set, the status and speed stay, and
// the page hears nothing of it.
TEST_F(LocalAvTimerTest, TrickPlayOfANetworkSourceIsRefusedAndPlayGoesOn) {
  Tick tick;
  for (const std::string prefix : {"", "m38u://"}) {
    SCOPED_TRACE(prefix);
    LocalAvInstance *opened = openUrl(prefix + server_.url("/file/sd.ts?pace=4&piece=4096"));
    ASSERT_NE(opened, nullptr);
    LocalAvInstance *me = playNetwork(opened);
    ASSERT_NE(me, nullptr) << "probed " << opened->probed << " paused " << opened->auto_paused << " error "
                           << opened->error << " ready " << ready(opened);
    const size_t mark = RecordingAvManager::mark();
    events_.clear();
    EXPECT_EQ(local_avplayer_forward(me, 4), -1);
    EXPECT_EQ(local_avplayer_rewind(me, -4), -1);
    EXPECT_EQ(me->speed, 1);
    EXPECT_EQ(me->status, LOCAL_AV_STATUS_PLAY);
    for (const auto &[code, argument] : RecordingAvManager::since(mark))
      EXPECT_NE(code, AVM_IOCTL_VIDEO_SET_RATE) << argument;
    for (const auto &e : events_.all()) EXPECT_EQ(e.event, LOCAL_AV_EVENT_START_BUFF) << e.event;
    // The next one takes the AV manager's device.
    closePlayer(me);
  }
}

TEST_F(LocalAvTimerTest, ASourceThatKeepsStallingIsReconnectedWithoutLimitAndReportedOnceAfterFive) {
  // A "cache://" source nobody feeds: each check finds nothing new.
  LocalAvInstance *me = openUrl("cache://feed");
  ASSERT_NE(me, nullptr);
  me->flag_playing_wait = 1;
  me->auto_paused = 1;
  for (int round = 1; round <= 8; ++round) {
    me->cache_empty_start = sdk_time_getMs() - 31000;
    uint32_t wait = 0;
    EXPECT_EQ(local_avplayer_check_continue_wait(me, &wait), 1) << round;
    EXPECT_EQ(wait, 50u);
    EXPECT_EQ(me->reconnects, round);
    EXPECT_EQ(events_.count(LOCAL_AV_EVENT_CONNECT_FAILED), round >= 5 ? 1 : 0) << round;
  }
  EXPECT_EQ(me->flag_playing_wait, 1) << "the player keeps waiting until closed";
  EXPECT_EQ(count("reconnect 8 after"), 1u);
}

TEST_F(LocalAvTimerTest, ASoundEffectHearsPreparedPlayAndItsEndByItsOwnCodesAndNothingElse) {
  // A player standing for a "soundeffect://" one: its events go to the caller's event_cb.
  LocalAvInstance *me = openFixture("small.ts");
  ASSERT_NE(me, nullptr);
  static std::vector<int> heard;
  heard.clear();
  me->base.url_kind = LOCAL_URL_SOUNDEFFECT;
  me->user_handle = nullptr;
  me->sound_effect.event_cb = [](void *, int code, int) { heard.push_back(code); };
  events_.clear();
  for (int event : {LOCAL_AV_EVENT_PREPARED, LOCAL_AV_EVENT_PLAY_SUCCESS, LOCAL_AV_EVENT_START_BUFF})
    local_avplayer_send_cbk_msg(me, event, 0, event == LOCAL_AV_EVENT_START_BUFF ? 40 : 0);
  // The end the work thread found is sent by the tick, once.
  me->reset_needed = 1;
  me->end_reached = 1;
  local_avplayer_on_timer(me, 0, 0, 0);
  local_avplayer_on_timer(me, 0, 0, 0);
  EXPECT_EQ(heard, (std::vector<int>{1, 3, 5}));
  EXPECT_TRUE(events_.all().empty());
  // A non-zero first argument makes the tick do nothing.
  me->end_reached = 1;
  local_avplayer_on_timer(me, 1, 0, 0);
  EXPECT_EQ(heard.size(), 3u);
  me->base.url_kind = LOCAL_URL_FILE;
  me->user_handle = &events_;
}

TEST_F(LocalAvTimerTest, APlayWaitNeedsTwoSecondsOfTheBitrateFirstThenFourAndHalfTheBufferWithoutOne) {
  // A "cache://" source fed through the player's properties; its buffer is 2 MiB.
  LocalAvInstance *me = openUrl("cache://need");
  ASSERT_NE(me, nullptr);
  // A format player whose own threshold is 0.
  me->base.fmt.ioctl = [](void *, int, void *argument) {
    *static_cast<uint32_t *>(argument) = 0;
    return 0;
  };
  std::vector<uint8_t> bytes(1200000, 0x47);
  uint32_t fed = 0;
  auto feedTo = [&](uint32_t total) {
    CacheWriteReq req{fed, 0, total - fed, bytes.data() + fed};
    ASSERT_EQ(local_avplayer_ioctl(me, 0x9000, reinterpret_cast<uintptr_t>(&req), 0), static_cast<int>(req.length));
    fed = total;
  };
  struct Case {
    uint32_t bitrate;
    int first;
    uint32_t below, above;
  };
  for (const Case &c : {Case{100000, 1, 199000, 201000}, Case{100000, 0, 399000, 401000},
                        Case{0, 0, 1040000, 1050000}}) {
    me->base.avinfo.avg_bitrate = c.bitrate;
    me->first_buffering = c.first;
    me->flag_playing_wait = 1;
    uint32_t wait = 0;
    feedTo(c.below);
    EXPECT_EQ(local_avplayer_check_continue_wait(me, &wait), 1) << c.below;
    EXPECT_EQ(me->flag_playing_wait, 1);
    feedTo(c.above);
    EXPECT_EQ(local_avplayer_check_continue_wait(me, &wait), 0) << c.above;
    EXPECT_EQ(me->flag_playing_wait, 0);
    EXPECT_EQ(me->buffer_percent, 100);
  }
  me->base.fmt.ioctl = nullptr;
}

// An access standing in the "cache://" row whose buffer the test describes: its size, the
// bytes ready and how full it says it is. It never completes.
class DescribedBufferAccess {
 public:
  DescribedBufferAccess() {
    _uninstall_access(kCacheAccessId);
    LocalPlayerAccess row{};
    std::snprintf(row.prefix, sizeof row.prefix, "%s", "cache://");
    row.open = [](const char *, const char *) -> intptr_t { return 1; };
    row.close = [](intptr_t) { return 0; };
    row.read = [](intptr_t, void *, int) { return 0; };
    row.write = [](intptr_t, const void *, int) { return -1; };
    row.ioctl = [](intptr_t, int code, void *argument) {
      auto *word = static_cast<int32_t *>(argument);
      switch (code) {
        case LOCAL_FILE_BUFFER_SIZE: *word = size; return 0;
        case LOCAL_FILE_READY_BYTES: *word = ready; return 0;
        case LOCAL_FILE_BUFFER_FILL: *word = fill; return 0;
        case LOCAL_FILE_COMPLETE: *word = 0; return 0;
        default: return 0;
      }
    };
    id_ = _install_access(&row);
  }
  ~DescribedBufferAccess() {
    _uninstall_access(id_);
    _install_accesses();  // the built-in row again
  }
  bool installed() const { return id_ == kCacheAccessId; }
  static inline int32_t size = 0, ready = 0, fill = 0;

 private:
  static constexpr int kCacheAccessId = LOCAL_ACCESS_FIRST_ID + 2;  // the third built-in row
  int id_ = 0;
};

// How a play wait ends by what the access says of its buffer: more than 90 % full ends it
// short of its need, 90 % does not; an access that gives no buffer size keeps it waiting
// whatever it holds; a buffer of one byte makes the need 0, met at once with 100.
TEST_F(LocalAvTimerTest, APlayWaitEndsAboveNinetyPercentFullAndWaitsOnWithoutABufferSize) {
  DescribedBufferAccess access;
  ASSERT_TRUE(access.installed());
  // Closed before the access row goes, which its file slot uses.
  std::unique_ptr<LocalAvInstance, int (*)(LocalAvInstance *)> player(
      local_avplayer_open("cache://described", &events_, EventLog::record), local_avplayer_close);
  LocalAvInstance *me = player.get();
  ASSERT_NE(me, nullptr);
  me->base.fmt.ioctl = [](void *, int, void *argument) {
    *static_cast<uint32_t *>(argument) = 0;
    return 0;
  };
  // A first wait at 1,000,000 B/s needs 2,000,000 bytes, cut to three quarters of the buffer.
  me->base.avinfo.avg_bitrate = 1000000;
  me->first_buffering = 1;
  struct Case {
    const char *what;
    int32_t size, ready, fill;
    int waits;
    int percent;  // -1: not looked at
  };
  for (const Case &c : {Case{"short of the need", 2000000, 1000000, 50, 1, 66},
                        Case{"more than 90 % full", 2000000, 1000000, 91, 0, 100},
                        Case{"90 % full", 2000000, 1000000, 90, 1, 66},
                        Case{"past the need", 2000000, 1600000, 80, 0, 100},
                        Case{"no buffer size", -1, 1900000, 99, 1, -1},
                        Case{"a buffer of one byte", 1, 0, 0, 0, 100}}) {
    SCOPED_TRACE(c.what);
    DescribedBufferAccess::size = c.size;
    DescribedBufferAccess::ready = c.ready;
    DescribedBufferAccess::fill = c.fill;
    me->flag_playing_wait = 1;
    me->buffer_percent = 0;
    me->last_sent_percent = 0;
    uint32_t wait = 0;
    EXPECT_EQ(local_avplayer_check_continue_wait(me, &wait), c.waits);
    EXPECT_EQ(me->flag_playing_wait, c.waits);
    if (c.percent >= 0) { EXPECT_EQ(me->buffer_percent, c.percent); }
  }
  me->flag_playing_wait = 0;
  me->base.fmt.ioctl = nullptr;
}

// A resume with too little data held: the data-lack check takes the position from the video
// decoder's stamp against the first PTS (once, not twice the first PTS off), and begins a play
// wait only when the decoders hold less than a second before what was pushed. The source is a
// "cache://" fed by the test with the start of a file and never told complete, so once play
// has taken it, what is held stays below the format player's threshold.
TEST_F(LocalAvTimerTest, AResumeShortOfDataWaitsOnlyWhenTheShownStampIsWithinASecondOfThePushedTime) {
  Tick tick;
  LocalAvInstance *me = openUrl("cache://lack");
  ASSERT_NE(me, nullptr);
  // 12 s at 2 Mbit/s: 1.5 MB (6 s) fills the play wait's buffer and fits the cache's 2 MiB.
  ASSERT_TRUE(place("mpeg1.ts", dir_ / "www"));
  std::ifstream in(dir_ / "www" / "mpeg1.ts", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1500000u) << bytes.size();
  bytes.resize(1500000);
  CacheWriteReq req{0, 0, static_cast<uint32_t>(bytes.size()), bytes.data()};
  ASSERT_EQ(local_avplayer_ioctl(me, 0x9000, reinterpret_cast<uintptr_t>(&req), 0), static_cast<int>(req.length));
  ASSERT_NE(playNetwork(me), nullptr) << bytes.size() << " probed " << me->probed << " paused " << me->auto_paused
                                       << " pushes " << RecordingAvManager::pushes << " ready " << ready(me);
  ASSERT_EQ(me->base.media_type, LOCAL_MEDIA_MPEG2TS);
  // Play takes what was fed; then nothing more comes.
  ASSERT_TRUE(httptest::waitUntil([&] { return ready(me) < 65536; }, 60s)) << ready(me);
  ASSERT_EQ(local_avplayer_pause(me), 0);
  // A first PTS (45 kHz) far from 0, so that taking it twice would show.
  const uint32_t first = 0x10000;
  sdk_os_sem_wait(me->mutex, -1);
  me->first_video_pts = first;
  sdk_os_sem_post(me->mutex);
  // A decoder that answers no stamp (-1) leaves the position to the player's current time,
  // which without a stamp is the pushed time: the decoders hold nothing, so the resume waits.
  struct Case {
    int behind;  // ms the shown picture is behind the pushed time; -1: no stamp
    bool waits;
  };
  for (const Case &c : {Case{500, true}, Case{3000, false}, Case{-1, true}}) {
    SCOPED_TRACE(c.behind);
    sdk_os_sem_wait(me->mutex, -1);
    const uint32_t injected = me->inject_time;
    sdk_os_sem_post(me->mutex);
    ASSERT_GT(injected, static_cast<uint32_t>(std::max(c.behind, 0)));
    const uint32_t shown = c.behind < 0 ? injected : injected - static_cast<uint32_t>(c.behind);
    RecordingAvManager::videoStamp = c.behind < 0 ? 0xFFFFFFFFull : (2ull * first + 90ull * shown) & 0xFFFFFFFFull;
    // Past the current time's 33 ms cache.
    std::this_thread::sleep_for(50ms);
    libsdktest::LogCapture::clear();
    ASSERT_EQ(local_avplayer_resume(me), 0);
    EXPECT_TRUE(logged("play time = " + std::to_string(shown) + ",")) << libsdktest::LogCapture::all().substr(0, 4000);
    EXPECT_EQ(logged("buffering continue,when resume to play!"), c.waits);
    EXPECT_EQ(logged("buffering not needed ,resume to play"), !c.waits);
    EXPECT_EQ(me->flag_playing_wait, c.waits ? 1 : 0);
    ASSERT_EQ(local_avplayer_pause(me), 0);
    me->flag_playing_wait = 0;
  }
}

TEST_F(LocalAvTimerTest, APauseDuringBufferingBecomesTheUsersOwn) {
  Tick tick;
  LocalAvInstance *me = openUrl(server_.url("/file/sd.ts?pace=2&piece=1024"));
  ASSERT_NE(me, nullptr);
  // While the source is probed the status answers -1.
  int32_t status = 0;
  ASSERT_EQ(local_avplayer_ioctl(me, AVM_IOCTL_PLAYER_GET_STATUS, reinterpret_cast<uintptr_t>(&status), 0), 0);
  EXPECT_EQ(status, -1);
  ASSERT_TRUE(httptest::waitUntil([&] { return me->probed == 1; }));
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  ASSERT_EQ(me->auto_paused, 1);
  const size_t mark = RecordingAvManager::mark();
  events_.clear();
  ASSERT_EQ(local_avplayer_pause(me), 0);
  EXPECT_EQ(me->auto_paused, 0);
  EXPECT_EQ(me->flag_playing_wait, 0);
  EXPECT_EQ(me->status, LOCAL_AV_STATUS_PAUSE);
  // The wait is over: 100 is reported once play goes on.
  EXPECT_EQ(me->buffer_percent, 100);
  EXPECT_EQ(me->send_start_buff, 1);
  std::this_thread::sleep_for(300ms);
  // The decoders stay paused until the user resumes, and paused players report nothing.
  EXPECT_FALSE(RecordingAvManager::made(mark, AVM_IOCTL_VIDEO_DEC_RESUME, 0));
  EXPECT_FALSE(RecordingAvManager::made(mark, AVM_IOCTL_AUDIO_DEC_RESUME, 0));
  EXPECT_EQ(events_.count(LOCAL_AV_EVENT_START_BUFF), 0);
  ASSERT_EQ(local_avplayer_resume(me), 0);
  EXPECT_TRUE(RecordingAvManager::made(mark, AVM_IOCTL_VIDEO_DEC_RESUME, 0));
  EXPECT_TRUE(httptest::waitUntil([&] {
    for (const auto &e : events_.all())
      if (e.event == LOCAL_AV_EVENT_START_BUFF && e.p2 == 100) return true;
    return false;
  }));
}

// A format player without a key-frame search (a test build of the transport stream's row):
// every network seek ends its wait at 100 and sends no seek message, neither served nor
// refused, and play goes on.
TEST_F(LocalAvTimerTest, WithoutAKeyFrameSearchEveryNetworkSeekEndsItsWaitAt100WithNoMessage) {
  static LocalFormatPlayer ops;
  ops = *local_mpeg2ts_player_ops();
  ops.seek_iframe_pos = nullptr;
  ASSERT_EQ(local_avplayer_register_format("mpeg2ts", local_mpeg2ts_player_probe, &ops), 0);
  struct Restore {
    ~Restore() { local_avplayer_register_builtin_formats(); }
  } restore;
  Tick tick;
  LocalAvInstance *me = openUrl(server_.url("/file/sd.ts?pace=2&piece=8192"));
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(httptest::waitUntil([&] { return events_.count(LOCAL_AV_EVENT_PREPARED) > 0; }, 60s));
  ASSERT_EQ(me->base.media_type, LOCAL_MEDIA_MPEG2TS);
  // Targets a few per cent into the file, within what has been fetched.
  ASSERT_EQ(local_avplayer_set_totaltime_outsize(me, 100000), 0);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  ASSERT_TRUE(httptest::waitUntil([&] { return me->auto_paused == 0 && me->flag_playing_wait == 0; }, 60s));
  for (const char *target : {"4", "1"}) {
    SCOPED_TRACE(target);
    events_.clear();
    libsdktest::LogCapture::clear();
    ASSERT_EQ(local_avplayer_seek(me, target, 0), 0);
    EXPECT_TRUE(httptest::waitUntil([] { return logged("seek_iframe_pos not implement,seek failed!"); }, 60s));
    EXPECT_TRUE(httptest::waitUntil([&] {
      for (const auto &e : events_.all())
        if (e.event == LOCAL_AV_EVENT_START_BUFF && e.p2 == 100) return true;
      return false;
    }, 30s));
    std::this_thread::sleep_for(300ms);
    for (const auto &e : events_.all()) {
      EXPECT_EQ(e.event, LOCAL_AV_EVENT_START_BUFF) << "a message for the seek: " << e.event << " " << e.p2;
    }
  }
}

// The four tries of a seek on the SDK's clock, moved by the test while the real 20 ms tick
// runs: each retry comes 30 s after the try before received nothing, and the fourth silent
// wait ends the play. The server closes the new requests unanswered, so a try costs no real
// time waiting for a header.
TEST_F(LocalAvTimerTest, ASeekOnAServerThatStopsForGoodEndsAfterThreeRetries) {
  Tick tick;
  LocalAvInstance *me = playNetwork(openUrl(server_.url("/file/sd.ts?pace=4&piece=4096&cable=1")));
  ASSERT_NE(me, nullptr);
  // The body stops for good and new requests are closed unanswered.
  std::ofstream(dir_ / "www" / "cable-refuse").flush();
  std::ofstream(dir_ / "www" / "cable-down").flush();
  events_.clear();
  ASSERT_EQ(local_avplayer_seek(me, "7", 0), 0);
  // While the seek waits its position is the target.
  uint32_t position = 0;
  ASSERT_EQ(local_avplayer_ioctl(me, AVM_IOCTL_PLAYER_GET_POSITION, reinterpret_cast<uintptr_t>(&position), 0), 0);
  EXPECT_EQ(position, 7000u);
  ASSERT_TRUE(ticksLookAgain());
  for (size_t retry = 1; retry <= 3; ++retry) {
    SCOPED_TRACE(retry);
    const int64_t from = sdk_time_getMs();
    sdk_testClock_advance(29000);
    ASSERT_TRUE(ticksLookAgain());
    EXPECT_EQ(count("for seek try again !"), retry - 1) << "a retry within 29 s";
    sdk_testClock_advance(std::max<int64_t>(0, from + 31000 - sdk_time_getMs()));
    ASSERT_TRUE(httptest::waitUntil([&] { return count("for seek try again !") == retry; }, 60s)) << "none 31 s on";
    ASSERT_TRUE(ticksLookAgain());
  }
  EXPECT_EQ(events_.count(LOCAL_AV_EVENT_END), 0u);
  sdk_testClock_advance(31000);
  ASSERT_TRUE(httptest::waitUntil([&] { return events_.count(LOCAL_AV_EVENT_END) > 0; }, 60s));
  EXPECT_EQ(count("for seek try again !"), 3u);
  EXPECT_EQ(count("for seek try enough times!"), 1u);
  EXPECT_EQ(me->seek_retry, 4);  // the seek and its three retries
  std::filesystem::remove(dir_ / "www" / "cable-down");
  std::filesystem::remove(dir_ / "www" / "cable-refuse");
}

// The 35 s of the pause pass on the SDK's clock, moved by the test while the real 20 ms tick
// runs: the reconnects are seen at the times the player schedules them. (A reconnect holds
// the tick while the access tries the silent server, a few seconds of real time.)
TEST_F(LocalAvTimerTest, AServerPausingThirtyFiveSecondsIsReconnectedEveryThirtySecondsAndPlayGoesOn) {
  Tick tick;
  LocalAvInstance *me = playNetwork(openUrl(server_.url("/file/sd.ts?pace=4&piece=16384&cable=1")));
  ASSERT_NE(me, nullptr);
  const size_t before = server_.requests().size();
  // The body stops and the reconnects are closed unanswered until the server is back.
  std::ofstream(dir_ / "www" / "cable-refuse").flush();
  std::ofstream(dir_ / "www" / "cable-down").flush();
  ASSERT_TRUE(httptest::waitUntil([&] { return me->flag_playing_wait == 1; }));
  // The lack of data ages the empty timer, so the first reconnect is at once and the next
  // 30 s later; the data is back before a third.
  ASSERT_TRUE(httptest::waitUntil([] { return count("reconnect 1 after") == 1; }, 10s));
  // The reconnect restarted the empty timer: the clock's times from here on.
  const int64_t restarted = sdk_time_getMs();
  const auto moveTo = [&](int64_t ms) { sdk_testClock_advance(std::max<int64_t>(0, restarted + ms - sdk_time_getMs())); };
  ASSERT_TRUE(ticksLookAgain());
  moveTo(29000);
  ASSERT_TRUE(ticksLookAgain());
  EXPECT_EQ(count("reconnect 2 after"), 0u) << "a second reconnect within 29 s";
  moveTo(31000);
  EXPECT_TRUE(httptest::waitUntil([] { return count("reconnect 2 after") == 1; }, 60s)) << "none 31 s on";
  moveTo(35000);
  std::filesystem::remove(dir_ / "www" / "cable-refuse");
  std::filesystem::remove(dir_ / "www" / "cable-down");
  // The reconnects of the pause are counted when the data comes back: on a loaded machine the
  // rest of the play may wait for data again, which starts a new count of its own.
  const size_t first = count("reconnect 1 after"), second = count("reconnect 2 after"),
               third = count("reconnect 3 after");
  ASSERT_TRUE(httptest::waitUntil([&] { return events_.count(LOCAL_AV_EVENT_END) > 0; }, 120s));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(third, 0u);
  const auto requests = server_.requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_NE(requests.back().find("Range: bytes="), std::string::npos) << requests.back();
}

}  // namespace
