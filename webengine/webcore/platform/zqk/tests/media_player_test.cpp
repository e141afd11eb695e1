// The media element backend over the recording "vod" table: what it asks of the player front
// end, and the element states and notifications that the front end's events (delivered from
// the double's own thread, through loop 1) become.
#include "media_player_private.h"
#include "vod_table_double.h"

#include "engine_test_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

using WebCore::IntRect;
using WebCore::IntSize;
using WebCore::MediaPlayerPrivate;

namespace {

// An element as the backend sees it: records what it is told, and reads the times back when
// told that the time changed, as the engine's element does.
struct Element : WebCore::MediaPlayerOwner {
  // Each entry carries the value read back from the backend inside the callback, so a test checks
  // both the order of the notifications and the state visible at that moment.
  std::vector<std::string> told;
  bool isMuted = false, isLooping = false;
  double level = 1.0;
  // Not owned. The callbacks use it without a null check, so it must be set before the first load.
  MediaPlayerPrivate *backend = nullptr;

  void networkStateChanged() override { told.push_back("network " + std::to_string(backend->networkState())); }
  void readyStateChanged() override { told.push_back("ready " + std::to_string(backend->readyState())); }
  // Runs inside the backend's own notification, and a looping element seeks from here, so the
  // backend has to cope with being called again before its notification returns. Times are cut to
  // whole seconds to keep the strings exact.
  void timeChanged() override {
    const float time = backend->currentTime(), length = backend->duration();
    told.push_back("time " + std::to_string(static_cast<int>(time)) + "/" + std::to_string(static_cast<int>(length)));
    // An unknown duration of 0 would satisfy time >= length at once, so without the length check
    // the element would seek for no reason.
    if (isLooping && length > 0 && time >= length) backend->seek(0);
  }
  void loadNextSourceChild() override { told.push_back("next"); }
  bool muted() const override { return isMuted; }
  double volume() const override { return level; }
  bool loops() const override { return isLooping; }
};

class MediaBackendTest : public ::testing::Test {
 protected:
  // The backend keeps a pointer to the element, so tests declare the element first; locals are
  // destroyed in reverse order and the backend goes before it.
  std::unique_ptr<MediaPlayerPrivate> make(Element &element) {
    auto backend = MediaPlayerPrivate::create(&element);
    element.backend = backend.get();
    return backend;
  }
  // Sends the event from the front end's thread and waits until loop 1 has handled it.
  void deliver(MPlayerInstance *instance, int p1, int p2 = 0, bool evenIfClosed = false) {
    // A failed ASSERT leaves only this helper, not the test that called it. Passing evenIfClosed
    // lets a test send an event for a player that is already closed.
    ASSERT_NE(instance, nullptr);
    vod_.front().notify(instance, p1, p2, evenIfClosed);
    ASSERT_TRUE(vod_.front().drained());
    // The event is on loop 1 now; one more posted message behind it marks it handled.
    bool seen = false;
    // The lambda captures nothing, so that it can serve as a plain function pointer; the address
    // of the flag travels in the message's first parameter instead.
    static const McEventHandler marker{0, [](uintptr_t, int, uintptr_t p1, uintptr_t) {
                                         *reinterpret_cast<bool *>(p1) = true;
                                         return 0;
                                       }};
    const int id = McEventLoop_addHandler(&marker, __FILE__, __LINE__);
    // Posted only after the front end has drained, since a marker queued earlier could overtake
    // the event and end the wait too soon. It goes to the loop of the calling thread.
    ASSERT_NE(McEvent_post(McEventLoop_getCurrentId(), id, 1, reinterpret_cast<uintptr_t>(&seen), 0), 0);
    // EXPECT rather than ASSERT, so the handler is removed even when the marker does not arrive;
    // it must not stay registered with a pointer to a dead local.
    EXPECT_TRUE(runLoopUntil([&] { return seen; }));
    McEventLoop_removeHandler(id);
  }
  // A backend with an open player that reported play success (ready state 4).
  std::unique_ptr<MediaPlayerPrivate> playing(Element &element, const std::string &url = "http://h/a.ts") {
    auto backend = make(element);
    backend->load(url);
    deliver(vod_.front().latest(), 5205);
    EXPECT_EQ(backend->readyState(), MediaPlayerPrivate::HaveEnoughData);
    // Both records are emptied after the setup, so tests can compare complete lists that hold
    // nothing from the load or the first event.
    element.told.clear();
    vod_.front().clearCalls();
    return backend;
  }

  // A new double for each test. As a fixture member it outlives the locals of the test body, so
  // backends that close their players on destruction still reach it.
  vodtest::VodTableDouble vod_;
};

TEST_F(MediaBackendTest, ABroadcastSourceOpensNoPlayerAndIsAReadyTransparentHole) {
  Element element;
  auto backend = make(element);
  backend->load("dvb://1.2.3");
  EXPECT_TRUE(vod_.calls().empty());
  EXPECT_EQ(backend->networkState(), MediaPlayerPrivate::Loading);
  EXPECT_EQ(backend->readyState(), MediaPlayerPrivate::HaveEnoughData);
  EXPECT_FALSE(backend->paused());
  // Loading, then ready at once: the network state is told twice.
  EXPECT_EQ(element.told, (std::vector<std::string>{"network 2", "network 2"}));
  EXPECT_TRUE(backend->paint(false, {10, 20, 320, 180}));
  EXPECT_FALSE(backend->paint(true, {10, 20, 320, 180}));
  // The paint call that returned true placed no video window: without a player there is none to
  // move.
  EXPECT_TRUE(vod_.windows().empty());
  EXPECT_EQ(MediaPlayerPrivate::current(), nullptr);
}

TEST_F(MediaBackendTest, PlaylistsOpenWithTheLiveTypeAndTheElementsVolumeAndMuteFollow) {
  // The suffix of the URL picks the type, 15 for .m3u8 and .m3u, otherwise 10. The match is
  // case-sensitive, which is why a.M3U8 gets 10.
  struct Case {
    const char *url;
    int type;
  } cases[] = {{"http://h/live/index.m3u8", 15}, {"http://h/list.m3u", 15}, {"http://h/a.M3U8", 10},
               {"file:///media/a.ts", 10},        {"udp://239.1.1.1:1234", 10}};
  for (const Case &c : cases) {
    // The backend of the previous round was destroyed at the end of its scope and left its closing
    // calls in the record.
    vod_.front().clearCalls();
    Element element;
    element.isMuted = true;
    // 0.376 becomes 37.6 percent and is sent as 37; rounding would give 38, so this value tells
    // the two apart.
    element.level = 0.376;
    auto backend = make(element);
    backend->load(c.url);
    EXPECT_EQ(vod_.calls(), (std::vector<std::string>{"open " + std::string(c.url) + " 0 " + std::to_string(c.type),
                                                       "set 25 1", "set 24 37"}))
        << c.url;
    EXPECT_EQ(MediaPlayerPrivate::current(), backend.get());
  }
}

TEST_F(MediaBackendTest, PauseTogglesThroughTheStatusAndRateAndVolumeAreTruncated) {
  Element element;
  auto backend = playing(element);
  MPlayerInstance *player = vod_.front().latest();
  // Text 15 is the player's status, which the backend asks for instead of remembering whether it
  // paused. With "play" a pause sends "pause"; with "pause" it sends "play 1".
  player->texts[15] = "play";
  EXPECT_FALSE(backend->paused());
  backend->pause();
  player->texts[15] = "pause";
  EXPECT_TRUE(backend->paused());
  backend->pause();  // the second pause resumes
  backend->setRate(0.5f);
  backend->setRate(-2.9f);
  backend->setRate(1000.0f);
  // NAN produces no call at all, unlike in seek, where it becomes 0. The other rates are cut
  // toward zero and limited: 0.5 gives 0, -2.9 gives -2 and 1000 gives 32.
  backend->setRate(NAN);
  backend->setVolume(0.5f);
  backend->setVolume(2.0f);
  backend->setVolume(-1.0f);
  backend->setMuted(true);
  EXPECT_EQ(vod_.calls(), (std::vector<std::string>{"pause", "play 1", "play 0", "play -2", "play 32", "set 24 50",
                                                     "set 24 100", "set 24 0", "set 25 1"}));
  vod_.front().clearCalls();
  player->texts.erase(15);  // no status: nothing to toggle
  backend->pause();
  EXPECT_TRUE(vod_.calls().empty());
}

TEST_F(MediaBackendTest, SeeksAreWholeSecondsFromTheStart) {
  Element element;
  auto backend = playing(element);
  // 12.7 is cut to 12, while negative, NAN and infinite negative times become 0. Repeated seeks to
  // the same second are each sent, hence four equal calls.
  for (float t : {12.7f, -5.0f, NAN, -INFINITY, 0.0f}) backend->seek(t);
  EXPECT_EQ(vod_.calls(), (std::vector<std::string>{"seek '12' 1", "seek '0' 1", "seek '0' 1", "seek '0' 1",
                                                     "seek '0' 1"}));
  MPlayerInstance *player = vod_.front().latest();
  // Number 4 is the duration, which also bounds the seekable range, and number 10 is the elapsed
  // time, both in seconds.
  player->numbers[4] = 95;
  player->numbers[10] = 42;
  EXPECT_EQ(backend->duration(), 95.0f);
  EXPECT_EQ(backend->currentTime(), 42.0f);
  EXPECT_EQ(backend->maxTimeSeekable(), 95.0f);
}

TEST_F(MediaBackendTest, PlayerEventsBecomeTheElementsStates) {
  // Not every state change is announced: 5202 with a nonzero second value moves ready to 1 and
  // 5203 moves network to 5, yet the element hears only "next". 5206 tells no "ready 0" here
  // because ready was already 0.
  struct Case {
    int p1, p2;
    int network, ready;
    std::vector<std::string> told;
    std::vector<std::string> calls;
  } cases[] = {
      {5202, 0, 2, 1, {"ready 1"}, {"play 1"}},
      {5202, 7, 2, 1, {"next"}, {}},
      {5203, 0, 5, 0, {"next"}, {}},
      {5205, 0, 2, 4, {"ready 4"}, {}},
      {5222, 40, 2, 4, {"ready 4"}, {}},
      {5206, 0, 4, 0, {"network 4"}, {}},
      {5209, 0, 2, 0, {}, {}},  // an event the element does not use
      {0, 0, 2, 0, {}, {}},     // all zero
  };
  // Each row gets its own backend, as states left by one event would change what the next one
  // announces.
  for (const Case &c : cases) {
    Element element;
    auto backend = make(element);
    backend->load("http://h/a.mp4");
    element.told.clear();
    vod_.front().clearCalls();
    deliver(vod_.front().latest(), c.p1, c.p2);
    EXPECT_EQ(backend->networkState(), c.network) << c.p1;
    EXPECT_EQ(backend->readyState(), c.ready) << c.p1;
    EXPECT_EQ(element.told, c.told) << c.p1;
    EXPECT_EQ(vod_.calls(), c.calls) << c.p1;
  }
}

TEST_F(MediaBackendTest, AllZeroEventsAreIgnoredEvenWithAZeroEventWord) {
  Element element;
  auto backend = make(element);
  backend->load("http://h/a.mp4");
  element.told.clear();
  // Called directly, without the loop, so the result can be checked at once. The single "ready 4"
  // comes from the second call and shows that the first added nothing.
  backend->notifyChange(0, 0, 0);
  backend->notifyChange(0x55, 5205, 0);
  EXPECT_EQ(element.told, (std::vector<std::string>{"ready 4"}));
}

TEST_F(MediaBackendTest, ALoopingElementStartsOverAtTheEndAndAnotherEndsThere) {
  for (bool looping : {true, false}) {
    Element element;
    element.isLooping = looping;
    auto backend = playing(element);
    MPlayerInstance *player = vod_.front().latest();
    player->numbers[4] = 30;  // duration
    // One second short of the duration, so the 30 in "time 30/30" can only come from the backend
    // and not from the player. For the looping element 30 >= 30 then triggers the seek to 0.
    player->numbers[10] = 29;
    deliver(player, 5210);
    // Either way the element hears of the end with the time at the duration.
    EXPECT_EQ(element.told, (std::vector<std::string>{"time 30/30"}));
    if (looping) {
      EXPECT_EQ(vod_.calls(), (std::vector<std::string>{"seek '0' 1"}));
      EXPECT_FALSE(backend->ended());
      EXPECT_EQ(backend->currentTime(), 29.0f);  // the end is reported only during the notification
    } else {
      EXPECT_TRUE(vod_.calls().empty());
      // Ended: the time stays at the duration (the player's own elapsed may run on or fall
      // back to 0 once it stopped) until a seek or a new load.
      EXPECT_TRUE(backend->ended());
      player->numbers[10] = 0;
      EXPECT_EQ(backend->currentTime(), 30.0f);
      backend->seek(0);
      EXPECT_FALSE(backend->ended());
      EXPECT_EQ(backend->currentTime(), 0.0f);
      // Ends the playback a second time, so that the load below has an ended state to clear.
      deliver(player, 5210);
      EXPECT_TRUE(backend->ended());
      backend->load("http://h/b.ts");
      EXPECT_FALSE(backend->ended());
    }
  }
}

TEST_F(MediaBackendTest, OnlyTheElementThatCommittedLastGetsEventsAndAnotherGoingKeepsThemFlowing) {
  Element first, second;
  auto a = make(first);
  a->load("http://h/a.mp4");
  MPlayerInstance *playerA = vod_.front().latest();
  auto b = make(second);
  b->load("http://h/b.mp4");
  MPlayerInstance *playerB = vod_.front().latest();
  first.told.clear();
  second.told.clear();
  deliver(playerB, 5205);
  // 5206 is chosen because, if it were wrongly routed to the second element, it would show up
  // there as "ready 0" and "network 4".
  deliver(playerA, 5206);  // the first element's player no longer reaches anyone
  EXPECT_TRUE(first.told.empty());
  EXPECT_EQ(second.told, (std::vector<std::string>{"ready 4"}));
  a.reset();
  // Destroying a backend may clear the current one only if it is itself current; otherwise the
  // second element would stop getting events.
  EXPECT_EQ(MediaPlayerPrivate::current(), b.get());
  deliver(playerB, 5206);
  // The list was not cleared, so "ready 4" is from before. Here ready does fall from 4 to 0, and
  // that is told ahead of the network state.
  EXPECT_EQ(second.told, (std::vector<std::string>{"ready 4", "ready 0", "network 4"}));
  // The current element going: its late events are dropped on loop 1.
  b.reset();
  EXPECT_EQ(MediaPlayerPrivate::current(), nullptr);
  // The player was closed with its backend, so the event has to be forced out. second.backend now
  // points to a destroyed object, so no callback may run.
  deliver(playerB, 5205, 0, true);
  EXPECT_EQ(second.told.size(), 3u);
}

TEST_F(MediaBackendTest, ADestroyedOrRecommittedBackendStopsAndClosesItsPlayer) {
  Element element;
  auto backend = make(element);
  backend->load("http://h/a.mp4");
  backend->load("http://h/b.mp4");
  // The second load closes the first player before the check, so one is open, not two. Players are
  // numbered in the order of opening, hence "close 1" here and "close 2" after the reset.
  EXPECT_EQ(vod_.front().openCount(), 1u);
  EXPECT_TRUE(vod_.called("stop 0"));
  EXPECT_TRUE(vod_.called("close 1"));
  backend.reset();
  EXPECT_EQ(vod_.front().openCount(), 0u);
  EXPECT_TRUE(vod_.called("close 2"));
}

TEST_F(MediaBackendTest, TheSeventeenthOpenPlayerIsANetworkError) {
  // Elements are held by pointer because the backends keep their addresses, which must not change
  // when the vector grows.
  std::vector<std::unique_ptr<Element>> elements;
  std::vector<std::unique_ptr<MediaPlayerPrivate>> backends;
  // The <= makes one load more than the limit: 17 loads against 16 players.
  for (int i = 0; i <= MediaPlayerPrivate::kMaxOpenPlayers; ++i) {
    elements.push_back(std::make_unique<Element>());
    backends.push_back(make(*elements.back()));
    backends.back()->load("http://h/" + std::to_string(i) + ".mp4");
  }
  EXPECT_EQ(vod_.front().openCount(), 16u);
  EXPECT_FALSE(backends.back()->hasPlayer());
  EXPECT_EQ(backends.back()->networkState(), MediaPlayerPrivate::NetworkError);
  backends.front().reset();  // one closes: the next load gets a player
  // The same backend that failed is loaded again, so a network error must not stick to it.
  backends.back()->load("http://h/again.mp4");
  EXPECT_TRUE(backends.back()->hasPlayer());
}

TEST_F(MediaBackendTest, WithoutPreloadTheLoadWaitsForPlayOrAPreload) {
  for (int how = 0; how < 2; ++how) {
    vod_.front().clearCalls();
    Element element;
    auto backend = make(element);
    // Has to come before load, which would otherwise open the player right away. The URL is kept
    // until one of the two triggers below opens it.
    backend->setPreload(MediaPlayerPrivate::PreloadNone);
    backend->load("http://h/a.mp4");
    EXPECT_TRUE(vod_.calls().empty());
    if (how == 0)
      backend->prepareToPlay();
    else
      backend->setPreload(MediaPlayerPrivate::PreloadMetadata);
    EXPECT_TRUE(vod_.called("open http://h/a.mp4 0 10")) << how;
    EXPECT_TRUE(backend->hasPlayer());
  }
}

TEST_F(MediaBackendTest, NaturalSizeAndTheVideoWindow) {
  Element element;
  auto backend = make(element);
  EXPECT_EQ(backend->naturalSize(), (IntSize{0, 0}));
  backend->load("http://h/a.mp4");
  backend->setVisible(true);
  EXPECT_FALSE(backend->paint(false, {0, 0, 640, 360}));  // nothing to show yet
  deliver(vod_.front().latest(), 5205);
  // The size goes through three stages: 0x0 before loading, the 300x150 fallback once ready
  // without a known video rectangle, then the rectangle's own size.
  EXPECT_EQ(backend->naturalSize(), (IntSize{300, 150}));
  vod_.setVideoRect(0, 0, 1920, 1080);
  EXPECT_EQ(backend->naturalSize(), (IntSize{1920, 1080}));
  backend->setSize({400, 300});
  // The repeated size sends no second window call. Of the two windows recorded below, the first
  // comes from setSize at the origin and the second from paint; the early and the hidden paint add
  // none.
  backend->setSize({400, 300});
  EXPECT_TRUE(backend->paint(false, {16, 24, 400, 300}));
  backend->setVisible(false);
  EXPECT_FALSE(backend->paintCurrentFrameInContext(false, {0, 0, 10, 10}));
  EXPECT_EQ(vod_.windows(), (std::vector<std::string>{"0 0 400 300", "16 24 400 300"}));
  EXPECT_EQ(backend->bytesLoaded(), 100u);
  // Right after 5205 the network state is still 2, as the event table shows, so Idle is reached
  // later in this sequence; keep this check at the end.
  EXPECT_EQ(backend->networkState(), MediaPlayerPrivate::Idle);
}

TEST(MediaBackendAlone, AFailedOpenLeavesThePlayerlessElementDeaf) {
  // Here the open call is recorded but yields no player. Volume, mute and play must then send
  // nothing, so the open stays the only call.
  vodtest::VodTableDouble failing(true, true);
  Element element;
  auto backend = MediaPlayerPrivate::create(&element);
  element.backend = backend.get();
  backend->load("http://h/a.mp4");
  EXPECT_FALSE(backend->hasPlayer());
  EXPECT_EQ(failing.calls(), (std::vector<std::string>{"open http://h/a.mp4 0 10"}));
  backend->play();
  backend->notifyChange(1, 5205, 0);
  EXPECT_EQ(backend->readyState(), 0);
  EXPECT_EQ(failing.calls().size(), 1u);
}

// The answer is graded from 0 to 2, with 0 for unsupported. The playlist type gets 0 although
// playlist URLs do open, since load goes by the URL.
TEST(MediaBackendTypes, SupportedTypes) {
  struct Case {
    const char *type;
    int answer;
  } cases[] = {{"video/mp4", 1}, {"audio/mp3", 1}, {"audio/webm", 1},   {"video/webm", 2},
               {"audio/x-aac", 2}, {"text/html", 0}, {"application/x-mpegURL", 0}, {"", 0}};
  for (const Case &c : cases) EXPECT_EQ(MediaPlayerPrivate::supportsType(c.type), c.answer) << c.type;
  std::set<std::string> types;
  MediaPlayerPrivate::getSupportedTypes(types);
  EXPECT_EQ(types.size(), 7u);
  EXPECT_TRUE(types.count("*/*"));
}

TEST(MediaBackendAlone, TheFrontEndIsThereOnlyWithItsOpenSlot) {
  sdk_modBridge_initialize();
  // Removes any table registered earlier in the process, so the first check really runs without
  // one.
  sdk_unregisterModule("vod");
  EXPECT_FALSE(MediaPlayerPrivate::frontEndPresent());
  {
    // Scoped so that this table is gone before the full one is set up.
    vodtest::VodTableDouble empty(false);
    EXPECT_FALSE(MediaPlayerPrivate::frontEndPresent());
  }
  vodtest::VodTableDouble full;
  EXPECT_TRUE(MediaPlayerPrivate::frontEndPresent());
}

}  // namespace
