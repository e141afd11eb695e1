// Playback control of the local player on ffmpeg-made files: the real core, format players,
// work thread and AV-manager decoder device, over a recording "avmgr" table that takes every
// push and keeps every decoder control in order. Play, pause, resume, stop, trick play and
// seek, their refusals, the events they send and the decoder controls they make.
#include "local_avplayer_test_env.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace mpeg2tstest;
using namespace localavtest;
using namespace std::chrono_literals;

class LocalAvControlTest : public CoreTest {};

TEST_F(LocalAvControlTest, PlayPauseResumeAndStopSendTheirEventsAndDriveTheDecoders) {
  LocalAvInstance *me = openFixture("small.ts");
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(events_.count(LOCAL_AV_EVENT_PREPARED), 1);
  events_.clear();

  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_EQ(me->status, LOCAL_AV_STATUS_PLAY);
  EXPECT_EQ(me->thread_started, 1);
  EXPECT_EQ(me->decoder_open, 1);
  ASSERT_TRUE(httptest::waitUntil([] { return RecordingAvManager::pushes > 5; }));
  // A second play of a playing player changes nothing but is answered again.
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_TRUE(logged("Same Statut To Play,Skip It"));
  ASSERT_EQ(events_.count(LOCAL_AV_EVENT_PLAY_SUCCESS), 2);

  size_t mark = RecordingAvManager::mark();
  ASSERT_EQ(local_avplayer_pause(me), 0);
  EXPECT_EQ(me->status, LOCAL_AV_STATUS_PAUSE);
  EXPECT_EQ(me->speed, 0);
  EXPECT_EQ(RecordingAvManager::codes(mark), (std::vector<int>{AVM_IOCTL_VIDEO_DEC_PAUSE, AVM_IOCTL_AUDIO_DEC_PAUSE}));
  EXPECT_EQ(events_.all().back().p2, 3);

  mark = RecordingAvManager::mark();
  ASSERT_EQ(local_avplayer_resume(me), 0);
  EXPECT_EQ(me->status, LOCAL_AV_STATUS_PLAY);
  EXPECT_EQ(me->speed, 1);
  EXPECT_TRUE(RecordingAvManager::made(mark, AVM_IOCTL_AUDIO_DEC_RESUME, 0));
  EXPECT_TRUE(RecordingAvManager::made(mark, AVM_IOCTL_VIDEO_DEC_RESUME, 0));
  // A plain pause is not trick play: the buffers are kept.
  EXPECT_FALSE(RecordingAvManager::made(mark, AVM_IOCTL_VIDEO_DEC_CLEAR, 0));
  EXPECT_EQ(events_.all().back().event, LOCAL_AV_EVENT_PLAY_SUCCESS);
  EXPECT_EQ(events_.all().back().p2, 0);

  mark = RecordingAvManager::mark();
  const size_t sent = events_.all().size();
  ASSERT_EQ(local_avplayer_stop(me, 1), 0);
  EXPECT_EQ(me->status, LOCAL_AV_STATUS_STOPPED);
  EXPECT_EQ(me->decoder_open, 0);
  EXPECT_EQ(me->thread, nullptr);
  EXPECT_EQ(me->thread_started, 1);
  EXPECT_TRUE(RecordingAvManager::made(mark, AVM_IOCTL_VIDEO_SET_LAST_FRAME, 1));
  EXPECT_EQ(events_.all().size(), sent);  // stop sends nothing

  // Play after stop opens the decoder again and restarts the source.
  const uint32_t before = RecordingAvManager::pushes;
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  EXPECT_TRUE(logged("Last Status is Stop ,will reset decorder"));
  EXPECT_TRUE(httptest::waitUntil([&] { return RecordingAvManager::pushes > before + 5; }));
  EXPECT_EQ(events_.all().back().event, LOCAL_AV_EVENT_PLAY_SUCCESS);
}

TEST_F(LocalAvControlTest, ControlsOnAPlayerThatCannotPlayAreRefusedWithoutAMessage) {
  // A null player.
  EXPECT_EQ(local_avplayer_play(nullptr, 0, 0), -1);
  EXPECT_EQ(local_avplayer_pause(nullptr), -1);
  EXPECT_EQ(local_avplayer_resume(nullptr), -1);
  EXPECT_EQ(local_avplayer_slow(nullptr), -1);
  EXPECT_EQ(local_avplayer_forward(nullptr, 2), -1);
  EXPECT_EQ(local_avplayer_rewind(nullptr, 2), -1);
  EXPECT_EQ(local_avplayer_seek(nullptr, "5", 0), -1);
  EXPECT_EQ(local_avplayer_stop(nullptr, 0), -1);

  // Opened but never played: no work thread yet.
  LocalAvInstance *me = openFixture("small.ts");
  ASSERT_NE(me, nullptr);
  events_.clear();
  EXPECT_EQ(local_avplayer_pause(me), -1);
  EXPECT_EQ(local_avplayer_resume(me), -1);
  EXPECT_EQ(local_avplayer_slow(me), -1);
  EXPECT_EQ(local_avplayer_forward(me, 2), -1);
  EXPECT_EQ(local_avplayer_rewind(me, 2), -1);
  EXPECT_EQ(local_avplayer_seek(me, "2", 0), -1);
  EXPECT_TRUE(logged("local_player_main("));
  EXPECT_TRUE(events_.all().empty());
  EXPECT_EQ(me->status, LOCAL_AV_STATUS_STOPPED);

  // A codec the AV manager does not decode, and an open error: 5206.
  me->base.decode_mode = 1;
  EXPECT_EQ(local_avplayer_play(me, 0, 0), -1);
  me->base.decode_mode = 0;
  me->error = 1;
  EXPECT_EQ(local_avplayer_play(me, 0, 0), -1);
  me->error = 0;
  ASSERT_EQ(events_.all().size(), 2u);
  EXPECT_EQ(events_.count(LOCAL_AV_EVENT_PLAY_FAILED), 2);
  EXPECT_EQ(me->thread_started, 0);
  EXPECT_EQ(me->decoder_open, 0);
}

TEST_F(LocalAvControlTest, TrickRatesAreRaisedToTheMinimumAndStopReturnsToSpeedOneKeepingTheLastFrame) {
  LocalAvInstance *me = playing("sd.ts");
  ASSERT_NE(me, nullptr);
  struct Case {
    bool rewind;
    int rate;
    int speed;
    int status;
  };
  for (const Case &c : {Case{false, 1, 2, LOCAL_AV_STATUS_FORWARD}, Case{false, 3, 3, LOCAL_AV_STATUS_FORWARD},
                        Case{false, -4, 4, LOCAL_AV_STATUS_FORWARD}, Case{true, -3, -3, LOCAL_AV_STATUS_REWIND},
                        Case{true, 3, -3, LOCAL_AV_STATUS_REWIND}, Case{true, 1, -2, LOCAL_AV_STATUS_REWIND}}) {
    const size_t mark = RecordingAvManager::mark();
    ASSERT_EQ(c.rewind ? local_avplayer_rewind(me, c.rate) : local_avplayer_forward(me, c.rate), 0) << c.rate;
    EXPECT_EQ(me->speed, c.speed) << c.rate;
    EXPECT_EQ(me->status, c.status) << c.rate;
    EXPECT_TRUE(RecordingAvManager::made(mark, AVM_IOCTL_VIDEO_SET_RATE, static_cast<uintptr_t>(static_cast<intptr_t>(c.speed))))
        << c.rate;
    EXPECT_TRUE(RecordingAvManager::made(mark, AVM_IOCTL_AUDIO_SET_MUTE, 1)) << c.rate;
  }
  ASSERT_EQ(local_avplayer_forward(me, 2), 0);
  const size_t mark = RecordingAvManager::mark();
  const size_t sent = events_.all().size();
  ASSERT_EQ(local_avplayer_stop(me, 1), 0);
  const auto codes = RecordingAvManager::since(mark);
  // Back to speed 1 first, then the keep-last-frame flag and the close.
  auto at = [&](int code, uintptr_t arg) {
    for (size_t i = 0; i < codes.size(); ++i)
      if (codes[i].first == code && codes[i].second == arg) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(at(AVM_IOCTL_VIDEO_SET_RATE, 1), 0);
  ASSERT_GE(at(AVM_IOCTL_VIDEO_SET_LAST_FRAME, 1), 0);
  EXPECT_LT(at(AVM_IOCTL_VIDEO_SET_RATE, 1), at(AVM_IOCTL_VIDEO_SET_LAST_FRAME, 1));
  // The resume inside stop is the only message.
  EXPECT_EQ(events_.all().size(), sent + 1);
}

TEST_F(LocalAvControlTest, FastForwardOfAudioOnlyMediaIsRefusedAndPlaybackGoesOn) {
  ASSERT_TRUE(makeWav("tone.wav"));
  LocalAvInstance *me = local_avplayer_open("file:///media/tone.wav", &events_, EventLog::record);
  ASSERT_NE(me, nullptr);
  opened_.push_back(me);
  ASSERT_EQ(me->base.media_type, LOCAL_MEDIA_WAV);
  ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
  events_.clear();
  EXPECT_EQ(local_avplayer_forward(me, 4), -1);
  EXPECT_EQ(local_avplayer_rewind(me, 4), -1);
  EXPECT_EQ(me->speed, 1);
  EXPECT_EQ(me->status, LOCAL_AV_STATUS_PLAY);
  EXPECT_TRUE(events_.all().empty());
  EXPECT_TRUE(logged("failed call out"));
}

// A served seek is confirmed by 5205 with 4 once, for media with a picture (after its first
// picture) and for audio-only media alike (after the format player delivers from the target).
TEST_F(LocalAvControlTest, AServedSeekIsConfirmedOnceWithOrWithoutVideo) {
  ASSERT_TRUE(makeWav("tone.wav"));
  for (const std::string name : {"tone.wav", "sd.ts"}) {
    SCOPED_TRACE(name);
    const bool wav = name == "tone.wav";
    LocalAvInstance *me =
        wav ? local_avplayer_open("file:///media/tone.wav", &events_, EventLog::record) : openFixture(name);
    ASSERT_NE(me, nullptr);
    if (wav) opened_.push_back(me);
    ASSERT_EQ(local_avplayer_play(me, 0, 0), 0);
    ASSERT_TRUE(httptest::waitUntil([] { return RecordingAvManager::pushes > 5; }));
    auto served = [&] {
      int n = 0;
      for (const auto &e : events_.all())
        n += e.event == LOCAL_AV_EVENT_PLAY_SUCCESS && e.p2 == LOCAL_AV_PLAY_SEEK_SERVED;
      return n;
    };
    EXPECT_EQ(served(), 0) << "a play is no seek";
    events_.clear();
    ASSERT_EQ(local_avplayer_seek(me, "1", 0), 0);
    ASSERT_TRUE(httptest::waitUntil([&] { return served() > 0; }));
    EXPECT_EQ(me->flag_seek, 0);
    // One confirmation per seek.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(served(), 1);
    closePlayer(me);
    events_.clear();
    RecordingAvManager::reset();
  }
}

TEST_F(LocalAvControlTest, SeekTextsAndTheirFailures) {
  LocalAvInstance *me = playing("sd.ts");
  ASSERT_NE(me, nullptr);
  ASSERT_GE(me->base.avinfo.duration, 7000u);
  const uint32_t duration = me->base.avinfo.duration;
  struct Case {
    const char *text;
    int result;
    int64_t target;  // -1: the position is kept
  };
  const Case cases[] = {
      {"50%", 0, static_cast<int64_t>(duration / 1000 * 50 / 100) * 1000},
      {"0:00:05", 0, 5000},
      {"2", 0, 2000},
      {"", -1, -1},
      {"abc", -1, -1},
      {"-1", -1, -1},
      {"601", -1, -1},
  };
  for (const Case &c : cases) {
    events_.clear();
    EXPECT_EQ(local_avplayer_seek(me, c.text, 0), c.result) << c.text;
    if (c.result == 0) {
      // The target as the seek took it (the work thread moves seek_time on to the key frame's time).
      EXPECT_TRUE(logged("Seek Time Input " + std::to_string(c.target) + "(ms)")) << c.text;
      EXPECT_EQ(me->status, LOCAL_AV_STATUS_PLAY);
      EXPECT_EQ(me->speed, 1);
      EXPECT_EQ(events_.count(LOCAL_AV_EVENT_OUT_OF_RANGE), 0) << c.text;
    } else {
      EXPECT_EQ(events_.count(LOCAL_AV_EVENT_OUT_OF_RANGE), 1) << c.text;
      EXPECT_NE(me->seek_time, 0u) << c.text;
    }
  }
  // A seek the format player cannot serve leaves the player where it played (it used to be put
  // back to the start) and says so.
  ASSERT_EQ(local_avplayer_seek(me, "5", 0), 0);
  ASSERT_TRUE(httptest::waitUntil([&] { return me->flag_seek == 0; }));
  sdk_os_sem_wait(me->mutex, -1);
  auto realSeek = me->base.fmt.seekto;
  me->base.fmt.seekto = [](void *, uint32_t) { return -1; };
  auto realReset = me->base.fmt.reset;
  static std::atomic<int> resets{0};
  resets = 0;
  me->base.fmt.reset = [](void *) {
    ++resets;
    return 0;
  };
  sdk_os_sem_post(me->mutex);
  events_.clear();
  EXPECT_EQ(local_avplayer_seek(me, "1", 0), -1);
  EXPECT_EQ(resets, 0);
  EXPECT_GE(me->seek_time, 5000u);
  EXPECT_EQ(events_.count(LOCAL_AV_EVENT_OUT_OF_RANGE), 1);
  EXPECT_EQ(me->status, LOCAL_AV_STATUS_PLAY);
  sdk_os_sem_wait(me->mutex, -1);
  me->base.fmt.seekto = realSeek;
  me->base.fmt.reset = realReset;
  // No duration: nothing to seek in, and no message.
  const uint32_t kept = me->base.avinfo.duration;
  me->base.avinfo.duration = 0;
  sdk_os_sem_post(me->mutex);
  events_.clear();
  EXPECT_EQ(local_avplayer_seek(me, "1", 0), -1);
  EXPECT_TRUE(logged("Total time is 0,can not seek"));
  EXPECT_TRUE(events_.all().empty());
  me->base.avinfo.duration = kept;
}

class LocalAvTrickClearTest : public LocalAvControlTest {
 protected:
  void SetUp() override {
    settings_ = "clear-buffer-from-trick = YES\n";
    LocalAvControlTest::SetUp();
  }
};

TEST_F(LocalAvTrickClearTest, ResumeFromTrickClearsTheDecoderBuffersWhenTheSettingSaysSo) {
  LocalAvInstance *me = playing("sd.ts");
  ASSERT_NE(me, nullptr);
  // From a plain pause nothing is cleared, from fast forward both buffers are.
  ASSERT_EQ(local_avplayer_pause(me), 0);
  size_t mark = RecordingAvManager::mark();
  ASSERT_EQ(local_avplayer_resume(me), 0);
  EXPECT_FALSE(RecordingAvManager::made(mark, AVM_IOCTL_VIDEO_DEC_CLEAR, 0));
  ASSERT_EQ(local_avplayer_forward(me, 2), 0);
  mark = RecordingAvManager::mark();
  ASSERT_EQ(local_avplayer_resume(me), 0);
  EXPECT_TRUE(RecordingAvManager::made(mark, AVM_IOCTL_VIDEO_DEC_CLEAR, 0));
  EXPECT_TRUE(RecordingAvManager::made(mark, AVM_IOCTL_AUDIO_DEC_CLEAR, 0));
  EXPECT_EQ(me->speed, 1);
}

}  // namespace
