// The HLS player over the real list download and parser, with the slice player below it
// playing into the same recording device: schemes, static, live and master lists, seeks,
// the refresh rule and bounds on the list. The test ticks the player's timer as the VOD loop.
//
// The slice player over the real segment download and slice transport-stream player: a stream
// cut by ffmpeg's HLS muxer and served by the loopback HLS server, played into a recording
// decoder device whose stamps and buffer rates the test sets. The test plays the HLS player's
// part: it answers the next-URL request from its segment list and ticks the player's timer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "avmgr.h"
#include "avmgr_types.h"
#include "local_dec_dev.h"
#include "m3u_download_env.h"
#include "m3u_player.h"
#include "m3u_slice_player.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"
#include "sdk_module.h"
#include "vod_porting.h"

namespace {

namespace fs = std::filesystem;
using m3utest::waitUntil;
using sdktest::Capture;
using namespace std::chrono_literals;

int linkConnected(int op, void *out) {
  if (op == 5 && out) *static_cast<int32_t *>(out) = 1;
  return 0;
}

// The recording decoder device: takes every block (or refuses all while `refuse` is set),
// answers the stamp and buffer-rate reads with what the test set, and keeps the controls.
struct RecordingDevice {
  std::atomic<uint64_t> bytes{0};
  std::atomic<int> blocks{0};
  std::atomic<bool> refuse{false};
  std::atomic<uint32_t> video_stamp{0};
  std::atomic<int> video_rate{0}, audio_rate{0};
  std::atomic<int> opens{0};
  std::mutex lock;
  std::vector<int> controls;
  std::vector<std::pair<int, intptr_t>> calls;  // each control with its argument; kClosed at a close
  static constexpr int kClosed = -1;

  void reset() {
    bytes = 0;
    blocks = 0;
    refuse = false;
    video_stamp = 0;
    video_rate = audio_rate = 0;
    opens = 0;
    std::lock_guard hold(lock);
    controls.clear();
    calls.clear();
  }
  int count(int code) {
    std::lock_guard hold(lock);
    return static_cast<int>(std::count(controls.begin(), controls.end(), code));
  }
};
RecordingDevice g_device;
int g_handle;

void *recordingOpen(void *) {
  ++g_device.opens;
  return &g_handle;
}
int recordingClose(void *) {
  std::lock_guard hold(g_device.lock);
  g_device.calls.push_back({RecordingDevice::kClosed, 0});
  return 0;
}
int recordingPush(void *, int mode, int, void *block, int) {
  if (mode != DEC_DEV_PUSH_TS || g_device.refuse) return -1;
  g_device.bytes += static_cast<DecDevBlock *>(block)->length;
  ++g_device.blocks;
  return 0;
}
int recordingIoctl(void *, int code, intptr_t argument) {
  {
    std::lock_guard hold(g_device.lock);
    g_device.controls.push_back(code);
    g_device.calls.push_back({code, argument});
  }
  auto *out = reinterpret_cast<uint32_t *>(argument);
  if (code == AVM_IOCTL_VIDEO_GET_CURRENT_DTS && out) *out = g_device.video_stamp;
  if (code == AVM_IOCTL_AUDIO_GET_PTS && out) *out = g_device.video_stamp;
  if (code == AVM_IOCTL_VIDEO_GET_BUFFER_RATE && out) *out = static_cast<uint32_t>(g_device.video_rate.load());
  if (code == AVM_IOCTL_AUDIO_GET_BUFFER_RATE && out) *out = static_cast<uint32_t>(g_device.audio_rate.load());
  if (code == AVM_IOCTL_AUDIO_GET_MUTE && out) *out = 0;
  return 0;
}
int recordingFetch(int32_t *kind, HardwareDecDev *ops) {
  ops->open = recordingOpen;
  ops->close = recordingClose;
  ops->push = recordingPush;
  ops->ioctl = recordingIoctl;
  *kind = 1;
  return 0;
}

class SlicePlayerTest : public m3utest::BridgeDownloadTest {
 protected:
  SlicePlayerTest() : BridgeDownloadTest(linkConnected) {}
  void SetUp() override {
    BridgeDownloadTest::SetUp();
    g_device.reset();
    m3u_slice_player_set_device_fetch(recordingFetch);
    self_ = this;
  }
  void TearDown() override {
    closeAll();
    m3u_slice_player_set_device_fetch(nullptr);
    self_ = nullptr;
    BridgeDownloadTest::TearDown();
  }
  void closeAll() override {
    if (player_) m3u_slice_player_close(player_);
    player_ = nullptr;
  }

  // ffmpeg's HLS cut of `seconds` of 25 fps H.264 and an AAC tone into 2 s segments
  // prefix0.ts, prefix1.ts, ...; `extra` goes before the output options.
  void cut(const std::string &prefix, int seconds, const std::string &extra = "") {
    const std::string arguments = "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t " +
                                  std::to_string(seconds) + " " + extra +
                                  " -c:v libx264 -threads 1 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -f hls -hls_time 2 "
                                  "-hls_list_size 0 -hls_segment_filename " +
                                  (dir_ / (prefix + "%d.ts")).string();
    ASSERT_TRUE(m3utest::ffmpeg(dir_, arguments, prefix + ".m3u8"));
  }
  uint64_t size(const std::string &name) const { return fs::file_size(dir_ / name); }

  static int callback(void *player, int message, intptr_t p1, intptr_t p2) {
    SlicePlayerTest &t = *self_;
    if (message == M3U_SLICE_MSG_GET_NEXT_URL) {
      std::lock_guard hold(t.lock_);
      ++t.next_requests_;
      if (t.next_ >= t.list_.size()) {
        *reinterpret_cast<int32_t *>(p2) = 1;
        return -1;
      }
      t.answer_ = t.url(t.list_[t.next_++]);
      *reinterpret_cast<const char **>(p1) = t.answer_.c_str();
      return 0;
    }
    if (message < 5000) return 0;
    std::lock_guard hold(t.lock_);
    t.events_.push_back({message, static_cast<int>(p2)});
    EXPECT_EQ(player, t.player_) << message;
    return 0;
  }
  int events(int message, int p2 = -1) {
    std::lock_guard hold(lock_);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const std::pair<int, int> &e) {
      return e.first == message && (p2 < 0 || e.second == p2);
    }));
  }
  // Ticks the timer as the VOD loop does until ready() holds.
  template <typename F>
  bool tickUntil(F ready, std::chrono::milliseconds limit = 20s) {
    return waitUntil(
        [&] {
          m3u_slice_player_on_timer(player_, 0);
          return ready();
        },
        limit);
  }
  // Opens the player on the first path of `list` (the rest answer the next-URL requests) and
  // waits for the probe.
  void openList(std::vector<std::string> list, bool waitProbe = true) {
    list_ = std::move(list);
    next_ = 1;
    {
      std::lock_guard hold(lock_);
      events_.clear();
    }
    player_ = m3u_slice_player_open(url(list_[0]).c_str(), callback);
    ASSERT_NE(player_, nullptr);
    if (waitProbe) {
      ASSERT_TRUE(tickUntil([&] { return events(M3U_SLICE_EVENT_PREPARED) > 0; }));
    }
  }
  uint32_t prop(int op) {
    uint32_t value = 0xDEAD;
    EXPECT_EQ(m3u_slice_player_getprop(player_, op, &value, 0), 0);
    return value;
  }
  static bool logged(const std::string &text) { return Capture::all().find(text) != std::string::npos; }

  static inline SlicePlayerTest *self_ = nullptr;
  SliceAvPlayer *player_ = nullptr;
  std::mutex lock_;
  std::vector<std::string> list_;
  size_t next_ = 1;
  int next_requests_ = 0;
  std::string answer_;
  std::vector<std::pair<int, int>> events_;
};

TEST_F(SlicePlayerTest, PlayBeforeTheProbeFailsAndASecondPlaySucceedsAgain) {
  cut("s", 2);
  openList({"/s0.ts"}, false);
  EXPECT_EQ(m3u_slice_player_play(player_), -1);
  EXPECT_EQ(events(M3U_SLICE_EVENT_PLAY_FAILED), 1);
  EXPECT_TRUE(logged("Decoder Not Ready ,Exit"));
  EXPECT_EQ(prop(M3U_SLICE_GET_TIME), 0u) << "before play";
  ASSERT_TRUE(tickUntil([&] { return events(M3U_SLICE_EVENT_PREPARED) > 0; }));
  EXPECT_EQ(prop(M3U_SLICE_GET_WIDTH), 320u);
  EXPECT_EQ(prop(M3U_SLICE_GET_HEIGHT), 240u);
  ASSERT_EQ(m3u_slice_player_play(player_), 0);
  EXPECT_EQ(events(M3U_SLICE_EVENT_PLAY_SUCCESS, 0), 1);
  EXPECT_EQ(m3u_slice_player_play(player_), 0);
  EXPECT_EQ(events(M3U_SLICE_EVENT_PLAY_SUCCESS, 0), 2);
  EXPECT_TRUE(logged("Decoder Already Opened ,Same Statut To Play,Skip It"));
  EXPECT_EQ(g_device.opens, 1);
  EXPECT_EQ(m3u_slice_player_stop(player_, 1), 0);
  EXPECT_EQ(prop(M3U_SLICE_GET_STATUS), 3u);
  EXPECT_EQ(m3u_slice_player_setprop(player_, M3U_SLICE_SET_FIRST_DURATION, 2000, 0), 0);
  m3u_slice_player_close(player_);
  player_ = nullptr;
  EXPECT_EQ(events(M3U_SLICE_EVENT_RELEASED), 1);
  EXPECT_EQ(m3u_slice_player_play(nullptr), -1);
  EXPECT_EQ(m3u_slice_player_getprop(nullptr, M3U_SLICE_GET_TIME, nullptr, 0), -1);
}

// A stop of a paused stream resumes the decoders so that the work thread can end; the sound
// stays muted from there until the decoders are cleared and closed (the paused sound would
// otherwise play for as long as the thread takes to end), and the close sets the mute back
// as the player found it.
TEST_F(SlicePlayerTest, AStopWhilePausedKeepsTheResumedSoundMutedUntilTheClose) {
  cut("s", 4);
  openList({"/s0.ts", "/s1.ts"});
  ASSERT_EQ(m3u_slice_player_play(player_), 0);
  ASSERT_TRUE(tickUntil([&] { return events(M3U_SLICE_EVENT_START_BUFF, 100) > 0 && g_device.blocks > 0; }));
  ASSERT_EQ(m3u_slice_player_pause(player_), 0);
  size_t from = 0;
  {
    std::lock_guard hold(g_device.lock);
    from = g_device.calls.size();
  }
  ASSERT_EQ(m3u_slice_player_stop(player_, 0), 0);
  EXPECT_TRUE(logged("before close the Device resume the Device first"));
  std::lock_guard hold(g_device.lock);
  const std::vector<std::pair<int, intptr_t>> stop(g_device.calls.begin() + static_cast<std::ptrdiff_t>(from),
                                                   g_device.calls.end());
  const auto at = [&](int code) {
    return std::find_if(stop.begin(), stop.end(), [&](const auto &c) { return c.first == code; });
  };
  const auto resumed = at(AVM_IOCTL_AUDIO_DEC_RESUME), cleared = at(AVM_IOCTL_AUDIO_DEC_CLEAR),
             closed = at(RecordingDevice::kClosed);
  ASSERT_NE(resumed, stop.end()) << "the stop resumes the paused decoders";
  ASSERT_NE(cleared, stop.end());
  ASSERT_NE(closed, stop.end());
  EXPECT_LT(resumed, cleared);
  EXPECT_LT(cleared, closed);
  std::vector<intptr_t> mutes_until_cleared, mutes_after;
  for (auto c = stop.begin(); c != closed; ++c)
    if (c->first == AVM_IOCTL_AUDIO_SET_MUTE) (c < cleared ? mutes_until_cleared : mutes_after).push_back(c->second);
  EXPECT_FALSE(mutes_until_cleared.empty());
  EXPECT_TRUE(std::all_of(mutes_until_cleared.begin(), mutes_until_cleared.end(), [](intptr_t m) { return m == 1; }))
      << "the sound is unmuted while the resumed decoders play on";
  EXPECT_EQ(mutes_after, std::vector<intptr_t>({0})) << "the close sets the mute back as it was found";
}

// An AV manager that decodes nothing: the codec questions the set-up asks (video code 28,
// audio code 64) are answered "no" and recorded.
struct RefusingAvm {
  static inline std::mutex lock;
  static inline std::vector<int> asked;
  static AVManager *handle() { return reinterpret_cast<AVManager *>(0x1000); }
  static int sample(AVManager *, int) { return 7; }
  static int ioctl(int, int code, uintptr_t argument) {
    std::lock_guard hold(lock);
    asked.push_back(code);
    *reinterpret_cast<int32_t *>(argument) = 0;
    return 0;
  }
};

// At set-up the AV manager is asked about the stream's codecs, but its "no" refuses nothing:
// the probe's 5202 carries decode mode 0 and the stream plays.
TEST_F(SlicePlayerTest, CodecQuestionsAtSetUpNeverRefusePlay) {
  cut("s", 2);
  AvmgrInterface avm{};
  avm.getHandle = RefusingAvm::handle;
  avm.getSample = RefusingAvm::sample;
  avm.ioctl = RefusingAvm::ioctl;
  local_dec_dev_set_avmgr(&avm);
  struct Forget {
    ~Forget() { local_dec_dev_set_avmgr(nullptr); }
  } forget;
  openList({"/s0.ts"});
  {
    std::lock_guard hold(RefusingAvm::lock);
    EXPECT_EQ(std::count(RefusingAvm::asked.begin(), RefusingAvm::asked.end(), AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT), 1);
    EXPECT_EQ(std::count(RefusingAvm::asked.begin(), RefusingAvm::asked.end(), AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT), 1);
  }
  EXPECT_TRUE(logged("[M3U][SLICE][PLAYER] vid check codec support id= "));
  EXPECT_TRUE(logged("[M3U][SLICE][PLAYER] aud check codec support id= "));
  EXPECT_TRUE(logged("Check Support From Porting ADEC 0 VDEC 0"));
  EXPECT_EQ(events(M3U_SLICE_EVENT_PREPARED, 0), 1);
  ASSERT_EQ(m3u_slice_player_play(player_), 0);
  EXPECT_TRUE(waitUntil([&] { return g_device.blocks > 0; }));
}

// The segments go to the device whole and in order through one download, then the end of
// play is reported once; a resume after it starts the format player afresh.
TEST_F(SlicePlayerTest, SegmentsPlayInOrderAndTheEndComesOnce) {
  cut("s", 6);
  ASSERT_TRUE(fs::exists(dir_ / "s2.ts"));
  openList({"/s0.ts", "/s1.ts", "/s2.ts"});
  ASSERT_EQ(m3u_slice_player_play(player_), 0);
  const uint64_t total = size("s0.ts") + size("s1.ts") + size("s2.ts");
  ASSERT_TRUE(tickUntil([&] { return events(M3U_SLICE_EVENT_PROGRAM_END) > 0; }, 30s));
  EXPECT_EQ(g_device.bytes.load(), total);
  EXPECT_EQ(requests("GET /s0.ts"), 1);
  EXPECT_EQ(requests("GET /s1.ts"), 1);
  EXPECT_EQ(requests("GET /s2.ts"), 1);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(events(M3U_SLICE_EVENT_PROGRAM_END), 1);
  EXPECT_EQ(next_requests_, 3) << "two next segments, then the end of the list";
  EXPECT_GE(events(M3U_SLICE_EVENT_START_BUFF, 100), 1);
  ASSERT_EQ(m3u_slice_player_resume(player_), 0);
  EXPECT_TRUE(logged("This Resume will got to restart"));
}

// A seek to another segment switches the download at the next buffering check; until the
// first block after it is taken the position is the seek time. A seek to the segment that is
// already queued as next does not switch while its download runs; once that download has
// ended (its data cleared from the decoders by the seek) the segment is fetched again. The
// URL is the player's own copy: the caller's text is overwritten at once.
TEST_F(SlicePlayerTest, SeekSwitchesToItsOwnCopyOfTheUrl) {
  cut("s", 8);
  const std::string slow = "/s1.ts?pace=100&piece=8192";
  openList({"/s0.ts", slow});
  g_device.refuse = true;  // nothing is taken: the player stays on the first block
  ASSERT_EQ(m3u_slice_player_play(player_), 0);
  ASSERT_TRUE(waitUntil([&] { return logged("Inject Error"); }));
  std::string target = url("/s3.ts");
  ASSERT_EQ(m3u_slice_player_seek(player_, target.c_str(), 6000), 0);
  std::fill(target.begin(), target.end(), 'x');
  EXPECT_EQ(prop(M3U_SLICE_GET_TIME), 6000u);
  ASSERT_TRUE(waitUntil([&] { return requests("GET /s3.ts") == 1; }));
  EXPECT_EQ(prop(M3U_SLICE_GET_TIME), 6000u) << "no block taken after the seek";
  EXPECT_EQ(requests("GET /s1.ts"), 0) << "the segment after the first was never asked for";
  g_device.refuse = false;
  ASSERT_TRUE(waitUntil([&] { return g_device.bytes >= size("s3.ts"); }));
  EXPECT_EQ(requests("GET /xxx"), 0);
  // The next one (s1, asked for at the end of s3, served slowly) is queued: a seek to it
  // keeps its running download.
  ASSERT_TRUE(waitUntil([&] { return requests("GET /s1.ts") == 1; }));
  const std::string queued = url(slow);
  ASSERT_EQ(m3u_slice_player_seek(player_, queued.c_str(), 2000), 0);
  EXPECT_TRUE(logged("seek to the file will play next!"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(requests("GET /s1.ts"), 1);
  // Its download over and the list at its end, the same seek fetches it again and its bytes
  // go to the device again.
  ASSERT_TRUE(waitUntil([&] { return logged("GET_BUFFER_RATE="); }, 60s));
  const uint64_t before = g_device.bytes;
  ASSERT_EQ(m3u_slice_player_seek(player_, queued.c_str(), 2000), 0);
  EXPECT_EQ(prop(M3U_SLICE_GET_TIME), 2000u);
  ASSERT_TRUE(waitUntil([&] { return requests("GET /s1.ts") == 2; }));
  ASSERT_TRUE(waitUntil([&] { return g_device.bytes > before; }, 30s));
}

// The switch to the next segment waits for its server's answer (here 2.5 s late), but the work
// thread makes it without the player's lock: the front end's calls are answered meanwhile.
TEST_F(SlicePlayerTest, CallsAreAnsweredWhileTheDownloadSwitches) {
  cut("s", 4);
  openList({"/s0.ts", "/s1.ts?wait=2500"});
  ASSERT_EQ(m3u_slice_player_play(player_), 0);
  ASSERT_TRUE(waitUntil([&] { return requests("GET /s1.ts") == 1; }));
  std::this_thread::sleep_for(300ms);  // the switch is waiting for the answer
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(m3u_slice_player_pause(player_), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms) << "the pause waited for the switch";
  EXPECT_EQ(m3u_slice_player_resume(player_), 0);
}

// A segment whose server answers 2.5 s late is waited for on its one request: its bytes and
// the next segment's reach the device whole, nothing skipped, before the end of play.
TEST_F(SlicePlayerTest, ASegmentAnsweredLateIsWaitedForAndPlaysWhole) {
  cut("s", 6);
  openList({"/s0.ts", "/s1.ts?wait=2500", "/s2.ts"});
  ASSERT_EQ(m3u_slice_player_play(player_), 0);
  ASSERT_TRUE(tickUntil([&] { return events(M3U_SLICE_EVENT_PROGRAM_END) > 0; }, 60s));
  EXPECT_EQ(g_device.bytes.load(), size("s0.ts") + size("s1.ts") + size("s2.ts"));
  EXPECT_EQ(requests("GET /s1.ts"), 1) << "the late answer was not asked for again";
  EXPECT_EQ(requests("GET /s2.ts"), 1);
  EXPECT_EQ(events(M3U_SLICE_EVENT_CONNECT_FAILED), 0);
}

// A segment whose connection closes part-way goes on from where its bytes stopped (a Range
// from there), also when the break comes while play is paused: every byte reaches the device
// once, in order, and no failure is reported.
TEST_F(SlicePlayerTest, ASegmentCutPartWayGoesOnFromWhereItStopped) {
  cut("s", 6);
  const std::string at = std::to_string(size("s1.ts") / 2);
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    g_device.reset();
    const std::string range = "Range: bytes=" + at + "-";
    const int asked = requests("GET /s1.ts"), resumed = requests(range);
    openList({"/s0.ts", "/s1.ts?wait=300&cut=" + at, "/s2.ts"});
    ASSERT_EQ(m3u_slice_player_play(player_), 0);
    if (paused) {
      ASSERT_TRUE(waitUntil([&] { return requests("GET /s1.ts") > asked; }));
      ASSERT_EQ(m3u_slice_player_pause(player_), 0);
      EXPECT_TRUE(waitUntil([&] { return requests(range) > resumed; }, 10s)) << "not resumed while paused";
      ASSERT_EQ(m3u_slice_player_resume(player_), 0);
    }
    ASSERT_TRUE(tickUntil([&] { return events(M3U_SLICE_EVENT_PROGRAM_END) > 0; }, 60s));
    EXPECT_EQ(g_device.bytes.load(), size("s0.ts") + size("s1.ts") + size("s2.ts"));
    EXPECT_EQ(events(M3U_SLICE_EVENT_CONNECT_FAILED), 0);
    EXPECT_EQ(requests(range), resumed + 1);
    closeAll();
  }
}

// The position is the decoder's stamp past the stream's start stamp (doubled from the format
// player's 45 kHz value), also when the 32-bit stamp wraps during play.
TEST_F(SlicePlayerTest, PositionFollowsTheDecoderStampAcrossTheWrap) {
  struct Row {
    const char *prefix;
    const char *extra;
  };
  // 95,443.7 s is 2^33 ticks of 90 kHz: the second stream starts 0.3 s before the wrap.
  const Row rows[] = {{"a", ""}, {"w", "-output_ts_offset 95442"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.prefix);
    closeAll();
    g_device.reset();
    cut(row.prefix, 2, row.extra);
    openList({std::string("/") + row.prefix + "0.ts"});
    ASSERT_EQ(m3u_slice_player_play(player_), 0);
    ASSERT_TRUE(waitUntil([&] { return g_device.blocks > 0; }));
    ASSERT_TRUE(waitUntil([&] { return logged("buffering end ,cached length"); }));
    uint32_t start = 0;
    {
      // The format player's start PTS, 45 kHz; the decoders count 90 kHz, low 32 bits.
      const std::string probe = std::string(M3U8_FFPROBE) +
                                " -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " +
                                (dir_ / (std::string(row.prefix) + "0.ts")).string();
      FILE *pipe = popen(probe.c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      long long pts = 0;
      ASSERT_EQ(std::fscanf(pipe, "%lld", &pts), 1);
      pclose(pipe);
      start = static_cast<uint32_t>(pts / 2) * 2u;
    }
    bool wrapped = false;
    uint32_t last = start;
    for (uint32_t ms : {0u, 400u, 1000u, 3000u, 10000u, 65000u}) {
      const uint32_t stamp = start + ms * 90u;
      wrapped = wrapped || stamp < last;
      last = stamp;
      g_device.video_stamp = stamp;
      std::this_thread::sleep_for(40ms);  // past the 32 ms the last answer is kept
      EXPECT_EQ(prop(M3U_SLICE_GET_TIME), ms) << "stamp " << stamp;
    }
    EXPECT_EQ(wrapped, std::string(row.prefix) == "w");
  }
}

// Pausing while buffering ends the buffering; its 100 percent is reported after the resume.
TEST_F(SlicePlayerTest, PauseWhileBufferingReportsTheEndAfterResume) {
  cut("s", 4);
  // The second segment comes slowly: play waits for it with the decoders held.
  openList({"/s0.ts", "/s1.ts?pace=200&piece=2048"});
  ASSERT_EQ(m3u_slice_player_play(player_), 0);
  ASSERT_TRUE(waitUntil([&] { return requests("GET /s1.ts") == 1 && logged("buffering needed and speed not enough"); }));
  ASSERT_EQ(m3u_slice_player_pause(player_), 0);
  EXPECT_TRUE(logged("usr pause called in autopause"));
  EXPECT_EQ(events(M3U_SLICE_EVENT_PLAY_SUCCESS, 3), 1);
  const int reported = events(M3U_SLICE_EVENT_START_BUFF, 100);
  m3u_slice_player_on_timer(player_, 0);
  EXPECT_EQ(events(M3U_SLICE_EVENT_START_BUFF, 100), reported) << "not while paused";
  m3u_slice_player_on_timer(player_, 1);
  ASSERT_EQ(m3u_slice_player_resume(player_), 0);
  m3u_slice_player_on_timer(player_, 0);
  EXPECT_EQ(events(M3U_SLICE_EVENT_START_BUFF, 100), reported + 1);
}

// A failed download while playing is reported once the decoders have drained; before play it
// is reported at once.
TEST_F(SlicePlayerTest, DownloadFailureWaitsForTheDecodersWhilePlaying) {
  cut("s", 2);
  g_device.video_rate = 40;
  openList({"/s0.ts", "/missing.ts?status=404"});
  ASSERT_EQ(m3u_slice_player_play(player_), 0);
  ASSERT_TRUE(waitUntil([&] { return requests("GET /missing.ts") >= 1; }));
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(events(M3U_SLICE_EVENT_CONNECT_FAILED), 0) << "the decoders still hold data";
  g_device.video_rate = 0;
  ASSERT_TRUE(waitUntil([&] { return events(M3U_SLICE_EVENT_CONNECT_FAILED, 0) == 1; }));
  closeAll();
  openList({"/gone.ts?status=404"}, false);
  ASSERT_TRUE(waitUntil([&] { return events(M3U_SLICE_EVENT_CONNECT_FAILED, 0) == 1; }, 5s));
}

// Paused, the decoders do not drain, so a download failure is reported at once: here the next
// segment fails while the pause is asked for, and 5203 comes with the decoders still holding
// data (it was kept for their draining and never told).
TEST_F(SlicePlayerTest, DownloadFailureWhilePausedIsReportedAtOnce) {
  cut("s", 2);
  g_device.video_rate = 40;
  openList({"/s0.ts", "/missing.ts?status=404&wait=600"});
  ASSERT_EQ(m3u_slice_player_play(player_), 0);
  ASSERT_TRUE(waitUntil([&] { return requests("GET /missing.ts") >= 1; }));
  ASSERT_EQ(m3u_slice_player_pause(player_), 0);
  EXPECT_TRUE(tickUntil([&] { return events(M3U_SLICE_EVENT_CONNECT_FAILED, 0) == 1; }, 15s));
  EXPECT_EQ(events(M3U_SLICE_EVENT_CONNECT_FAILED), 1);
}

// The real name's extension decides the probe: a name without '.' and one with a query after
// ".ts" are probed as transport streams; an AAC segment is not, and the set-up fails.
TEST_F(SlicePlayerTest, TheRealNameDecidesTheProbe) {
  cut("s", 2);
  fs::copy_file(dir_ / "s0.ts", dir_ / "plain");
  ASSERT_TRUE(m3utest::ffmpeg(dir_, "-f lavfi -i sine=frequency=500 -t 2 -c:a aac -f adts", "tone.aac"));
  struct Row {
    const char *path;
    int event, p2;
  };
  const Row rows[] = {{"/plain", M3U_SLICE_EVENT_PREPARED, 0},
                      {"/s0.ts?x=y", M3U_SLICE_EVENT_PREPARED, 0},
                      {"/tone.aac", M3U_SLICE_EVENT_CONNECT_FAILED, M3U_SLICE_ERROR_OPEN}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path);
    closeAll();
    openList({row.path}, false);
    EXPECT_TRUE(tickUntil([&] { return events(row.event, row.p2) == 1; }));
    EXPECT_EQ(events(M3U_SLICE_EVENT_PREPARED) + events(M3U_SLICE_EVENT_CONNECT_FAILED), 1);
  }
}

// ---- The HLS player ------------------------------------------------------------------

class HlsPlayerTest : public m3utest::BridgeDownloadTest {
 protected:
  HlsPlayerTest() : BridgeDownloadTest(linkConnected) {}
  void SetUp() override {
    BridgeDownloadTest::SetUp();
    g_device.reset();
    m3u_slice_player_set_device_fetch(recordingFetch);
  }
  void TearDown() override {
    closeAll();
    m3u_slice_player_set_device_fetch(nullptr);
    BridgeDownloadTest::TearDown();
    sdk_testClock_reset();
  }
  void closeAll() override {
    if (m3u_player_current()) m3u_player_close(m3u_player_current());
  }
  static int callback(void *user, int code, int, int detail) {
    auto &t = *static_cast<HlsPlayerTest *>(user);
    std::lock_guard hold(t.lock_);
    t.events_.push_back({code, detail});
    return 0;
  }
  int events(int code) {
    std::lock_guard hold(lock_);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](auto &e) { return e.first == code; }));
  }
  M3uPlayer *open(const std::string &path) { return m3u_player_open(url(path).c_str(), this, callback); }
  template <typename F>
  bool tickUntil(F ready, std::chrono::milliseconds limit = 20s) {
    return waitUntil(
        [&] {
          m3u_player_on_timer(0, 0, 0);
          return ready();
        },
        limit);
  }
  void write(const std::string &name, const std::string &text) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << text;
  }
  // A list of `count` segments of `seconds` each, all the same file under distinct names.
  static std::string list(int count, int seconds, bool end, const std::string &head = "") {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:" + std::to_string(seconds) + "\n" + head;
    for (int i = 0; i < count; ++i) text += "#EXTINF:" + std::to_string(seconds) + ".0,\nseg.ts?i=" + std::to_string(i) + "\n";
    if (end) text += "#EXT-X-ENDLIST\n";
    return text;
  }
  void cutOne() {
    ASSERT_TRUE(m3utest::ffmpeg(dir_,
                                "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000 -t 2 -c:v libx264 -threads 1 "
                                "-preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -f mpegts",
                                "seg.ts"));
  }
  uint32_t prop(int code, int expected) {
    uint32_t value = 0xDEAD;
    EXPECT_EQ(m3u_player_getprop(code, &value, nullptr), expected) << code;
    return value;
  }

  std::mutex lock_;
  std::vector<std::pair<int, int>> events_;
};

TEST_F(HlsPlayerTest, OnlyHttpIndexUrlsOpen) {
  write("a.m3u8", list(1, 2, true));
  struct Row {
    std::string url;
    bool opens;
  };
  const std::string rest = url("/a.m3u8").substr(7);
  const Row rows[] = {{"HTTP://" + rest, true},
                      {"https://" + rest, false},
                      {"rtsp://" + rest, false},
                      {"http://" + rest + "?" + std::string(2048, 'q'), false}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.url.substr(0, 40));
    events_.clear();
    M3uPlayer *me = m3u_player_open(row.url.c_str(), this, callback);
    EXPECT_EQ(me != nullptr, row.opens);
    EXPECT_EQ(events(5203), row.opens ? 0 : 1);
    EXPECT_EQ(events(5211), 0);
    closeAll();
  }
  EXPECT_EQ(m3u_player_getprop(M3U_PLAYER_PROP_GET_STATUS, nullptr, nullptr), -1) << "after close";
}

// A static list plays its segments in order, ends once, and reports its total; the elapsed
// time never passes the total; a second open closes the first player.
TEST_F(HlsPlayerTest, StaticListPlaysInOrderAndEndsOnce) {
  cutOne();
  write("s.m3u8", list(3, 2, true));
  M3uPlayer *me = open("/s.m3u8");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(tickUntil([&] { return events(5202) == 1; }));
  EXPECT_EQ(prop(M3U_PLAYER_PROP_GET_DURATION, 0), 6u);
  m3u_player_callback(nullptr, 5210, 0, 0);
  EXPECT_EQ(events(5210), 0) << "dropped before the whole list was handed out";
  ASSERT_EQ(m3u_player_play(me), 0);
  ASSERT_TRUE(tickUntil([&] { return events(5210) == 1; }, 30s));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(requests("GET /seg.ts?i=" + std::to_string(i)), 1) << i;
  EXPECT_EQ(g_device.bytes.load(), 3 * fs::file_size(dir_ / "seg.ts"));
  const char *next = nullptr;
  int32_t end = 0;
  EXPECT_EQ(m3u_player_callback(nullptr, M3U_SLICE_MSG_GET_NEXT_URL, reinterpret_cast<intptr_t>(&next),
                                reinterpret_cast<intptr_t>(&end)),
            -1);
  EXPECT_EQ(end, 1);
  g_device.video_stamp = 900000000u;  // far past the end
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(prop(M3U_PLAYER_PROP_GET_ELAPSED, 0), 6u);
  write("b.m3u8", list(1, 2, true));
  ASSERT_NE(open("/b.m3u8"), nullptr);
  EXPECT_EQ(events(5211), 1) << "the first player was closed";
  EXPECT_EQ(m3u_player_play(me), -1) << "a closed player";
  EXPECT_EQ(m3u_player_close(me), -1);
  closeAll();
  EXPECT_EQ(events(5211), 2);
  EXPECT_EQ(events(5210), 1);
}

// A second open while a master list's variant plays (the slice player's work thread running)
// closes the first player and plays its own list: from then on only its segments are fetched,
// its events alone arrive (prepared and the end once each), and nothing of the first list is
// left (no bandwidth table, its own duration). Also run under ThreadSanitizer.
TEST_F(HlsPlayerTest, ASecondOpenWhileOnePlaysClosesItAndLeavesNothingOfIt) {
  cutOne();
  std::string variant = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  for (int i = 0; i < 40; ++i) variant += "#EXTINF:2.0,\nseg.ts?a=" + std::to_string(i) + "\n";
  write("va.m3u8", variant + "#EXT-X-ENDLIST\n");
  write("a.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=100000\nva.m3u8\n"
                  "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=200000\nva.m3u8?hi\n");
  write("b.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg.ts?b=0\n#EXTINF:2.0,\nseg.ts?b=1\n"
                  "#EXT-X-ENDLIST\n");
  M3uPlayer *first = open("/a.m3u8");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(tickUntil([&] { return requests("GET /va.m3u8") == 1; }));
  int32_t table[7] = {};
  ASSERT_EQ(m3u_player_getprop(M3U_PLAYER_PROP_GET_BANDWIDTH_LIST, table, nullptr), 0);
  EXPECT_EQ(table[1], 2);
  ASSERT_TRUE(tickUntil([&] { return events(5202) == 1; }));
  ASSERT_EQ(m3u_player_play(first), 0);
  ASSERT_TRUE(tickUntil([&] { return requests("GET /seg.ts?a=1") == 1; }));

  M3uPlayer *second = open("/b.m3u8");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(events(5211), 1) << "the first player was closed";
  EXPECT_EQ(m3u_player_current(), second);
  const int fetchedOfFirst = requests("GET /seg.ts?a=");
  {
    std::lock_guard hold(lock_);
    events_.clear();
  }
  EXPECT_EQ(m3u_player_getprop(M3U_PLAYER_PROP_GET_BANDWIDTH_LIST, table, nullptr), -1);
  EXPECT_EQ(prop(M3U_PLAYER_PROP_GET_DURATION, -1), 0xFFFFFFFFu) << "no list of its own yet";
  ASSERT_TRUE(tickUntil([&] { return events(5202) == 1; }));
  EXPECT_EQ(prop(M3U_PLAYER_PROP_GET_DURATION, 0), 4u);
  EXPECT_EQ(m3u_player_getprop(M3U_PLAYER_PROP_GET_BANDWIDTH_LIST, table, nullptr), -1);
  ASSERT_EQ(m3u_player_play(second), 0);
  ASSERT_TRUE(tickUntil([&] { return events(5210) == 1; }, 30s));
  EXPECT_EQ(requests("GET /seg.ts?b=0"), 1);
  EXPECT_EQ(requests("GET /seg.ts?b=1"), 1);
  EXPECT_EQ(requests("GET /seg.ts?a="), fetchedOfFirst);
  EXPECT_EQ(events(5202), 1);
  EXPECT_EQ(events(5203), 0);
  EXPECT_EQ(events(5211), 0);
}

// A segment that trickles (188 bytes a second) fails the open at the progress time-out (set
// to 0.6 s): the HLS player reports 5203 once, and never 5202.
TEST_F(HlsPlayerTest, ASegmentThatTricklesFailsTheOpenAtTheProgressTimeOut) {
  loadConfig("debug-libvod-level = 7\nvod-http-progress-timeout = 600\n");
  cutOne();
  write("t.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg.ts?pace=1000&piece=188\n#EXT-X-ENDLIST\n");
  ASSERT_NE(open("/t.m3u8"), nullptr);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(tickUntil([&] { return events(5203) == 1; }, 15s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  for (int i = 0; i < 20; ++i) {
    m3u_player_on_timer(0, 0, 0);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(events(5203), 1);
  EXPECT_EQ(events(5202), 0);
}

// Seeks in a 120 s list of 10 s segments land on the segment whose start is nearest.
TEST_F(HlsPlayerTest, SeekTextsChooseTheSegment) {
  cutOne();
  write("l.m3u8", list(12, 10, true));
  M3uPlayer *me = open("/l.m3u8");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(tickUntil([&] { return events(5202) == 1; }));
  ASSERT_EQ(m3u_player_play(me), 0);
  EXPECT_EQ(prop(M3U_PLAYER_PROP_GET_DURATION, 0), 120u);
  struct Row {
    const char *text;
    int segment;  // 0-based; -1 refused
  };
  // Each seek goes to another segment than the one before (a seek to the segment already
  // queued keeps the download).
  const Row rows[] = {{"50%", 6}, {"66", 7}, {"64", 6}, {"130", -1}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    const std::string path = "GET /seg.ts?i=" + std::to_string(row.segment);
    const int before = row.segment < 0 ? 0 : requests(path);
    const int result = m3u_player_seek(me, row.text);
    if (row.segment < 0) {
      EXPECT_EQ(result, -1);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(tickUntil([&] { return requests(path) > before; }));
  }
}

// A live list: no duration, no seek, no next URL without a media sequence, and a refresh
// every half target duration, also after a tick that came late.
TEST_F(HlsPlayerTest, LiveListRefreshesAfterALateTick) {
  cutOne();
  write("live.m3u8", list(2, 1, false));
  M3uPlayer *me = open("/live.m3u8");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(tickUntil([&] { return events(5202) == 1; }));
  EXPECT_EQ(prop(M3U_PLAYER_PROP_GET_DURATION, -1), 0xFFFFFFFFu);
  const char *next = nullptr;
  int32_t end = 0;
  EXPECT_EQ(m3u_player_callback(nullptr, M3U_SLICE_MSG_GET_NEXT_URL, reinterpret_cast<intptr_t>(&next),
                                reinterpret_cast<intptr_t>(&end)),
            -1);
  EXPECT_EQ(end, 0);
  ASSERT_EQ(m3u_player_play(me), 0);
  EXPECT_EQ(m3u_player_seek(me, "1"), -1);
  const int fetched = requests("GET /live.m3u8");
  sdk_testClock_advance(1700);  // past 1.5 target durations (of the SDK clock) without a tick
  ASSERT_TRUE(tickUntil([&] { return requests("GET /live.m3u8") == fetched + 1; }, 5s));
  ASSERT_TRUE(tickUntil([&] { return requests("GET /live.m3u8") == fetched + 2; }, 5s));
}

// A live stream as a live encoder publishes it (2 s segments, five in the list, each listed
// once it is whole) plays for 60 s of the SDK clock: the list is fetched again at least once
// every target duration, the segments are asked for one after the other with none skipped or
// fetched twice, and once play has started (joined when the list holds three segments) it never
// waits for data, also across a timer tick that comes 3.5 s late (past 1.5 target durations).
// The segments are ffmpeg's HLS cut of one stream, made beforehand; the test publishes the
// list as the clock moves and moves the held clock 20 ms a tick, so the minute passes in a
// few seconds. The decoders stand for real ones: they hold data while the segments fetched are
// ahead of the clock since the first block.
TEST_F(HlsPlayerTest, LiveStreamPlaysAMinuteWithoutRunningDry) {
  constexpr int kSegmentMs = 2000, kSegments = 40, kListed = 5;
  ASSERT_TRUE(m3utest::ffmpeg(dir_,
                              "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
                              "-t " + std::to_string(kSegments * kSegmentMs / 1000) +
                                  " -c:v libx264 -threads 1 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -f hls "
                                  "-hls_time 2 -hls_list_size 0 -hls_segment_filename " +
                                  (dir_ / "live%d.ts").string(),
                              "cut.m3u8"));
  ASSERT_TRUE(fs::exists(dir_ / ("live" + std::to_string(kSegments - 1) + ".ts")));
  // The clock moves only by the test's steps, so the gaps between refreshes are the player's.
  sdk_testClock_hold(1);
  // The encoder "started" three segments ago: the list holds three, the fourth is being made.
  const int64_t began = sdk_time_getMs() - 3 * kSegmentMs - kSegmentMs / 2;
  int published = -1;
  const auto publish = [&] {
    const int whole = std::min<int>(kSegments, static_cast<int>((sdk_time_getMs() - began) / kSegmentMs));
    if (whole == published) return;
    published = whole;
    const int first = std::max(0, whole - kListed);
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                       std::to_string(first) + "\n";
    for (int i = first; i < whole; ++i) text += "#EXTINF:2.000000,\nlive" + std::to_string(i) + ".ts\n";
    write("live.m3u8.new", text);
    fs::rename(dir_ / "live.m3u8.new", dir_ / "live.m3u8");
  };
  // One tick of the VOD loop: the list as the encoder has it now, the player's timer, then
  // 20 ms of the clock (and a moment of real time for the downloads).
  const auto step = [&] {
    publish();
    m3u_player_on_timer(0, 0, 0);
    std::this_thread::sleep_for(2ms);
    sdk_testClock_advance(20);
  };
  const auto stepUntil = [&](auto ready, std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
          step();
          return ready();
        },
        limit);
  };
  publish();
  M3uPlayer *me = open("/live.m3u8");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(stepUntil([&] { return events(5202) == 1; }, 30s));
  ASSERT_EQ(m3u_player_play(me), 0);
  auto segmentsAsked = [&] {
    std::vector<int> numbers;
    for (const auto &r : server_.requests()) {
      const size_t at = r.find("GET /live");
      if (at != std::string::npos && r.find(".ts", at) != std::string::npos)
        numbers.push_back(std::atoi(r.c_str() + at + 9));
    }
    return numbers;
  };
  ASSERT_TRUE(stepUntil([&] { return g_device.blocks > 0; }, 30s));
  // From the first block on, the decoders play in real time of the SDK clock.
  const int64_t start = sdk_time_getMs();
  const auto decoders = [&] {
    const int64_t ahead = static_cast<int64_t>(kSegmentMs) * static_cast<int64_t>(segmentsAsked().size()) -
                          (sdk_time_getMs() - start);
    g_device.video_rate = ahead > 0 ? 30 : 0;
  };
  decoders();
  ASSERT_TRUE(stepUntil(
      [&] {
        decoders();
        return Capture::all().find("buffering end ,cached length") != std::string::npos;
      },
      30s));
  const size_t startLog = Capture::all().size();
  std::vector<int64_t> fetches;
  int fetched = requests("GET /live.m3u8");
  bool delayed = false;
  while (sdk_time_getMs() - start < 60000) {
    if (!delayed && sdk_time_getMs() - start > 30000) {
      delayed = true;
      sdk_testClock_advance(3500);  // one tick past 1.5 target durations
    }
    decoders();
    step();
    const int now = requests("GET /live.m3u8");
    if (now != fetched) fetches.push_back(sdk_time_getMs());
    fetched = now;
  }
  // A refresh at least every target duration (the late tick's gap aside).
  ASSERT_GE(fetches.size(), 30u);
  for (size_t i = 1; i < fetches.size(); ++i) {
    const int64_t gap = fetches[i] - fetches[i - 1];
    EXPECT_LE(gap, delayed && gap > 3000 ? 4500 : 2000) << "refresh " << i;
  }
  const std::vector<int> asked = segmentsAsked();
  ASSERT_GE(asked.size(), 30u);
  for (size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i], asked[i - 1] + 1) << "segment request " << i;
  const std::string during = Capture::all().substr(startLog);
  const size_t dry = during.find("buffering needed and speed not enough");
  EXPECT_EQ(dry, std::string::npos) << during.substr(dry > 6000 ? dry - 6000 : 0, 7000);
  EXPECT_EQ(during.find("buffering begin cause data lack"), std::string::npos);
  EXPECT_EQ(events(5203), 0);
}

// A master list plays its first variant and lists five bandwidths of six.
TEST_F(HlsPlayerTest, MasterListPlaysTheFirstVariant) {
  cutOne();
  write("v.m3u8", list(1, 2, true));
  std::string master = "#EXTM3U\n";
  for (int i = 0; i < 6; ++i)
    master += "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=" + std::to_string((i + 1) * 100000) + "\nv.m3u8?b=" +
              std::to_string(i) + "\n";
  write("m.m3u8", master);
  ASSERT_NE(open("/m.m3u8"), nullptr);
  ASSERT_TRUE(tickUntil([&] { return requests("GET /v.m3u8?b=0") == 1; }));
  // Until the first segment is probed (only on later ticks) the variants are listed.
  int32_t table[7] = {};
  ASSERT_EQ(m3u_player_getprop(M3U_PLAYER_PROP_GET_BANDWIDTH_LIST, table, nullptr), 0);
  EXPECT_EQ(table[1], 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(table[2 + i], (i + 1) * 100000) << i;
  uint32_t bandwidth = 0;
  EXPECT_EQ(m3u_player_getprop(M3U_PLAYER_PROP_GET_BANDWIDTH, &bandwidth, nullptr), -1);
  EXPECT_EQ(bandwidth, 100000u);
  ASSERT_TRUE(tickUntil([&] { return events(5202) == 1; }));
  EXPECT_EQ(requests("GET /seg.ts?i=0"), 1);
  EXPECT_EQ(requests("GET /v.m3u8?b=1"), 0);
  EXPECT_EQ(m3u_player_getprop(M3U_PLAYER_PROP_GET_BANDWIDTH_LIST, table, nullptr), -1)
      << "the probe ended the variant checks";
}

// Lists that give nothing to play end in one 5203 and no play: one longer than the list
// buffer (not parsed), a media list without segments, a text that is no list, a master
// list whose only variant is missing, one whose variant is itself, two naming each other,
// and a chain of five master lists.
TEST_F(HlsPlayerTest, ListsWithNothingToPlayFailOnce) {
  cutOne();
  std::string big = list(3, 2, true);
  big.insert(8, std::string(300 * 1024, '#') + "\n");
  write("big.m3u8", big);
  write("empty.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-ENDLIST\n");
  write("text.m3u8", "hello\n");
  const auto master = [](const std::string &variant) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=100000\n" + variant + "\n";
  };
  write("gone.m3u8", master("missing.m3u8?status=404"));
  write("self.m3u8", master("self.m3u8"));
  write("ping.m3u8", master("pong.m3u8"));
  write("pong.m3u8", master("ping.m3u8"));
  // Five master lists in a chain; the last names a list that would play.
  for (int i = 0; i < 5; ++i) write("deep" + std::to_string(i) + ".m3u8", master("deep" + std::to_string(i + 1) + ".m3u8"));
  write("deep5.m3u8", list(1, 2, true));
  for (const char *path : {"/big.m3u8", "/empty.m3u8", "/text.m3u8", "/gone.m3u8", "/self.m3u8", "/ping.m3u8", "/deep0.m3u8"}) {
    SCOPED_TRACE(path);
    closeAll();
    events_.clear();
    ASSERT_NE(open(path), nullptr);
    ASSERT_TRUE(tickUntil([&] { return events(5203) == 1; }));
    for (int i = 0; i < 20; ++i) {
      m3u_player_on_timer(0, 0, 0);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(events(5203), 1);
    EXPECT_EQ(events(5202), 0);
  }
  EXPECT_EQ(requests("GET /seg.ts"), 0);
  EXPECT_EQ(requests("GET /self.m3u8"), 1);
  EXPECT_EQ(requests("GET /ping.m3u8"), 1);
  EXPECT_EQ(requests("GET /pong.m3u8"), 1);
  EXPECT_EQ(requests("GET /deep4.m3u8"), 1);
  EXPECT_EQ(requests("GET /deep5.m3u8"), 0);
}

// A list joining two files with unrelated stamps by a discontinuity tag: both play whole,
// the position restarts from the second file's own start stamp, and the elapsed time goes on
// rising across the join.
TEST_F(HlsPlayerTest, ElapsedTimeRisesAcrossADiscontinuity) {
  const std::string source =
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000 -t 2 -c:v libx264 -threads 1 -preset ultrafast "
      "-pix_fmt yuv420p -g 25 -c:a aac ";
  ASSERT_TRUE(m3utest::ffmpeg(dir_, source + "-f mpegts", "a.ts"));
  ASSERT_TRUE(m3utest::ffmpeg(dir_, source + "-output_ts_offset 5000 -f mpegts", "b.ts"));
  write("d.m3u8",
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2.0,\nb.ts\n"
        "#EXT-X-ENDLIST\n");
  const auto start = [&](const char *name) {
    const std::string probe = std::string(M3U8_FFPROBE) +
                              " -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " +
                              (dir_ / name).string();
    FILE *pipe = popen(probe.c_str(), "r");
    long long pts = 0;
    if (pipe) {
      if (std::fscanf(pipe, "%lld", &pts) != 1) pts = 0;
      pclose(pipe);
    }
    return static_cast<uint32_t>(pts / 2) * 2u;  // the 45 kHz start doubled
  };
  const uint32_t startA = start("a.ts"), startB = start("b.ts");
  ASSERT_GT(startB - startA, 90000u * 4000u);
  M3uPlayer *me = open("/d.m3u8");
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(tickUntil([&] { return events(5202) == 1; }));
  g_device.refuse = true;  // held on the first file's first block
  ASSERT_EQ(m3u_player_play(me), 0);
  ASSERT_TRUE(tickUntil([&] { return g_device.count(AVM_IOCTL_VIDEO_GET_BUFFER_RATE) > 0; }));
  const auto elapsedAt = [&](uint32_t stamp) {
    g_device.video_stamp = stamp;
    std::this_thread::sleep_for(50ms);
    return prop(M3U_PLAYER_PROP_GET_ELAPSED, 0);
  };
  EXPECT_EQ(elapsedAt(startA + 1500u * 90u), 1u);
  g_device.refuse = false;
  ASSERT_TRUE(tickUntil([&] { return g_device.bytes == fs::file_size(dir_ / "a.ts") + fs::file_size(dir_ / "b.ts"); }));
  // 1.5 s of the first file, then 1 s and 2 s of the second.
  EXPECT_EQ(elapsedAt(startB + 1000u * 90u), 2u);
  EXPECT_EQ(elapsedAt(startB + 2000u * 90u), 3u);
}

}  // namespace
