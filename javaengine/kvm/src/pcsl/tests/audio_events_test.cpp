// The player event queue fed through the player event callback, and the AV operations
// without the "vod" table. The operations over the real front end are tested with the VOD
// stack in control's tests.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "pcsl_av.h"

namespace {

// The front end's event codes.
constexpr int UVO_VOD_PREPAREPLAY_SUCCESS = 5202, UVO_VOD_CONNECT_FAILED = 5203, UVO_VOD_PLAY_SUCCESS = 5205,
              UVO_VOD_PLAY_FAILED = 5206, UVO_VOD_PROGRAM_END = 5210;

using Event = std::pair<int32_t, int32_t>;  // (peer, code)

std::vector<Event> drain() {
  std::vector<Event> out;
  int32_t peer = -7, code = -7;
  while (pcsl_audio_getEventWithin(&peer, &code, 0)) out.emplace_back(peer, code);
  return out;
}

void *peer(intptr_t token) { return reinterpret_cast<void *>(token); }

TEST(PcslAudioEvents, FrontEndEventsMapToAudioCodesWithThePeer) {
  ASSERT_EQ(pcsl_audio_initalize(), 0);
  const std::pair<int, int32_t> rows[] = {{UVO_VOD_PREPAREPLAY_SUCCESS, 1}, {UVO_VOD_CONNECT_FAILED, 2},
                                          {UVO_VOD_PLAY_SUCCESS, 3},        {UVO_VOD_PLAY_FAILED, 4},
                                          {UVO_VOD_PROGRAM_END, 5}};
  for (const auto &[frontEnd, code] : rows) {
    SCOPED_TRACE(frontEnd);
    EXPECT_EQ(avplayer_onPlayerEvent(peer(41), 0, frontEnd, 0), 0);
    EXPECT_EQ(avplayer_onPlayerEvent(peer(41), 0, 5222, 0), 0) << "start buffering is not passed on";
    EXPECT_EQ(drain(), (std::vector<Event>{{41, code}}));
  }
  EXPECT_EQ(pcsl_audio_finalize(), 0);
}

TEST(PcslAudioEvents, AFourthWaitingEventIsDroppedAndNothingPassesWithoutTheQueue) {
  pcsl_audio_sendEvent(AV_EVENT_MSG, 1, 1);  // before the queue: dropped
  int32_t p = -7, c = -7;
  EXPECT_EQ(pcsl_audio_getEventWithin(&p, &c, 0), 0);
  EXPECT_EQ(pcsl_audio_getEvent(&p, &c), 0) << "no queue: no wait";
  EXPECT_EQ(std::make_pair(p, c), std::make_pair(-7, -7));

  ASSERT_EQ(pcsl_audio_initalize(), 0);
  ASSERT_EQ(pcsl_audio_initalize(), 0) << "a second start keeps the queue";
  for (int32_t code = 1; code <= 4; ++code) pcsl_audio_sendEvent(AV_EVENT_MSG, 10 + code, code);
  EXPECT_EQ(drain(), (std::vector<Event>{{11, 1}, {12, 2}, {13, 3}}));
  EXPECT_EQ(pcsl_audio_getEventWithin(&p, &c, 0), 0);
  EXPECT_EQ(std::make_pair(p, c), std::make_pair(-7, -7)) << "a time-out leaves the outs";

  pcsl_audio_sendEvent(AV_EVENT_MSG, 5, 5);
  EXPECT_EQ(pcsl_audio_finalize(), 0);
  pcsl_audio_sendEvent(AV_EVENT_MSG, 6, 6);
  ASSERT_EQ(pcsl_audio_initalize(), 0);
  EXPECT_TRUE(drain().empty()) << "finalize dropped what waited; nothing came in after it";
  EXPECT_EQ(pcsl_audio_finalize(), 0);
}

// A reader waiting without limit while the front end's thread sends and the queue is
// finalised: the reader gets the events, then the shutdown event, and returns before the
// queue goes (the sanitizer build sees any use of the freed queue).
TEST(PcslAudioEventsStress, FinalizeReleasesAWaitingReaderWhileASenderPosts) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(pcsl_audio_initalize(), 0);
    std::atomic<bool> done{false};
    std::vector<Event> got;
    std::thread reader([&] {
      int32_t p = 0, c = 0;
      while (pcsl_audio_getEvent(&p, &c)) {
        got.emplace_back(p, c);
        if (p == 0 && c == PCSL_AUDIO_SHUTDOWN) break;
      }
    });
    std::thread sender([&] {
      while (!done.load()) avplayer_onPlayerEvent(peer(3), 0, UVO_VOD_PLAY_SUCCESS, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pcsl_audio_finalize();
    done = true;
    sender.join();
    reader.join();
    // A reader between two waits when the queue goes finds none and stops without the
    // shutdown event; one inside its wait gets it last.
    for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], (Event{3, 3}));
    if (!got.empty() && got.back() != Event{3, 3}) {
      EXPECT_EQ(got.back(), (Event{0, PCSL_AUDIO_SHUTDOWN}));
    }
  }
}

TEST(PcslAv, WithoutTheVodTableEveryOperationFails) {
  int dummy = 0;
  EXPECT_EQ(pcsl_av_open("file:///media/a.ts", avplayer_onPlayerEvent, peer(1)), nullptr);
  EXPECT_EQ(pcsl_av_play(&dummy), -1);
  EXPECT_EQ(pcsl_av_seek(&dummy, "2", 1), -1);
  EXPECT_EQ(pcsl_av_pause(&dummy), -1);
  EXPECT_EQ(pcsl_av_stop(&dummy, 0), -1);
  EXPECT_EQ(pcsl_av_close(&dummy), -1);
  EXPECT_EQ(pcsl_av_setProperty(&dummy, PCSL_AV_SET_VOLUME, 80), -1);
  int32_t r = 5;
  EXPECT_EQ(pcsl_av_getProperty(&dummy, PCSL_AV_DURATION, &r), -1);
  EXPECT_EQ(r, 5);
}

}  // namespace
