// The instances' page-event queues and their delivery on the VOD tick: to the opener's
// callback, or to the page through control's post; and the same under threads (sub-players
// queueing on their own threads while "vod-loop" delivers and the page closes and reopens).
#include <condition_variable>
#include <set>

#include "mplayer_test_env.h"

using namespace mptest;

// A tick takes one entry from the front of the queue, so a full queue refuses with -1 and one
// logged line until the first tick has made room. The refused 7000 must not turn up later, which
// the final count and the last post prove.
TEST_F(MPlayerTest, AFullQueueRefusesUntilOneDeliveryMakesRoom) {
  MPlayerInstance *p = m_player_open("rtsp://h/v", 0, 1, nullptr, nullptr);
  for (int i = 0; i < M_PLAYER_EVENTS; ++i) ASSERT_EQ(m_player_send_to_page(p, 257, 6000 + i, i), 0);
  sdktest::Capture::clear();
  EXPECT_EQ(m_player_send_to_page(p, 257, 7000, 0), -1);
  EXPECT_EQ(vodtest::countLines(": failed return!"), 1);
  tick();
  EXPECT_EQ(m_player_send_to_page(p, 257, 7001, 0), 0) << "the undelivered entries moved to the front";
  // Drops the post of 6000, so the next record starts at 6001. The two ticks beyond the queue's
  // length would show a repeated post.
  g_rec.clear();
  tick(M_PLAYER_EVENTS + 2);
  const std::vector<std::string> posts = g_rec.calls("post");
  ASSERT_EQ(posts.size(), static_cast<size_t>(M_PLAYER_EVENTS));
  EXPECT_EQ(posts.front(), "post 32774 6001 1");
  // The expected values imply 128 entries: index 126 holds 6127, the last of the first fill, and
  // 7001 follows at index 127.
  EXPECT_EQ(posts[M_PLAYER_EVENTS - 2], "post 32774 6127 127");
  EXPECT_EQ(posts.back(), "post 32774 7001 0");
  m_player_close(p);
}

// The send answers 0 for these events as if they were queued, so the failing pop is what shows
// that nothing was stored.
TEST_F(MPlayerTest, EventsOfZeroOrBelowQueueNothing) {
  MPlayerInstance *p = m_player_open("rtsp://h/v", 0, 1, callback, kHandle);
  EXPECT_EQ(m_player_send_to_page(p, 0, 5202, 0), 0);
  EXPECT_EQ(m_player_send_to_page(p, -1, 5202, 0), 0);
  int e = 0, p1 = 0, p2 = 0;
  EXPECT_EQ(m_player_event_pop(p, &e, &p1, &p2), -1);
  EXPECT_EQ(m_player_event_pop(p, nullptr, &p1, &p2), -1);
  m_player_close(p);
}

// The callback is used when the opener gave both a callback and a handle; with either one null the
// event is posted to the page. One tick serves all three instances, since the limit of one event
// per tick counts for each instance.
TEST_F(MPlayerTest, AnOpenersCallbackHearsItsEventsAndThePageTheOthers) {
  MPlayerInstance *with = m_player_open("rtsp://h/a", 0, 1, callback, kHandle);
  MPlayerInstance *without = m_player_open("rtsp://h/b", 0, 1, nullptr, nullptr);
  MPlayerInstance *noHandle = m_player_open("rtsp://h/c", 0, 1, callback, nullptr);
  for (MPlayerInstance *p : {with, without, noHandle}) m_player_send_to_page(p, 257, 5205, 3);
  tick();
  EXPECT_EQ(g_rec.calls("callback"), std::vector<std::string>{"callback 7 257 5205 3"});
  EXPECT_EQ(g_rec.calls("post"), (std::vector<std::string>{"post 32774 5205 3", "post 32774 5205 3"}));
  for (MPlayerInstance *p : {with, without, noHandle}) m_player_close(p);
}

TEST_F(MPlayerTest, FiveEventsReachThePageOnFiveTicksInOrder) {
  MPlayerInstance *p = m_player_open("rtsp://h/v", 0, 1, nullptr, nullptr);
  int p2 = 0;
  for (int code : {5202, 5222, 5223, 5205, 5210}) m_player_send_to_page(p, 257, code, ++p2);
  std::vector<std::string> perTick;
  for (int i = 0; i < 6; ++i) {
    g_rec.clear();
    tick();
    const auto posts = g_rec.calls("post");
    // A tick without a post is kept as "-" and one with several as "many", so a wrong pace fails
    // as clearly as a wrong order.
    perTick.push_back(posts.empty() ? "-" : posts.size() == 1 ? posts.front() : "many");
  }
  EXPECT_EQ(perTick, (std::vector<std::string>{"post 32774 5202 1", "post 32774 5222 2", "post 32774 5223 3",
                                               "post 32774 5205 4", "post 32774 5210 5", "-"}));
  m_player_close(p);
}

TEST_F(MPlayerTest, ACloseFromInsideItsOwnCallbackReturnsAndEndsTheCallbacks) {
  // Both are static because a lambda that becomes a plain function pointer cannot capture; the
  // counter is therefore set back to 0 before use.
  static MPlayerInstance *self = nullptr;
  static int calls = 0;
  calls = 0;
  self = m_player_open("rtsp://h/v", 0, 1,
                       [](void *, int, int, int) {
                         ++calls;
                         return m_player_close(self);
                       },
                       kHandle);
  m_player_send_to_page(self, 257, 5205, 0);
  // Still queued when the first event's callback closes the instance. It must go to the page, as
  // the opener's callback has ended by then.
  m_player_send_to_page(self, 257, 5210, 0);
  tick(3);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(g_rec.calls("post"), std::vector<std::string>{"post 32774 5210 0"}) << "the page hears the rest";
  EXPECT_EQ(takenCount(), 0);
}

// Four sub-player threads queue numbered events on two instances while "vod-loop" (here a
// thread ticking the front end) delivers them and the page's thread closes and reopens the
// instances. Every event is delivered once, to the callback or, once its instance was closed,
// to the page; and no callback of an opener follows the return of its close.
TEST_F(MPlayerTest, ThreadsQueueDeliverCloseAndReopenWithoutLossOrLateCallbacks) {
  struct Opener {
    std::atomic<bool> closed{false};
    std::atomic<int> late{0};
  };
  // Static for the capture-free callbacks below. A multiset keeps duplicates, so an event
  // delivered twice is as visible as a lost one.
  static std::mutex seenLock;
  static std::multiset<int> seen;
  {
    std::lock_guard<std::mutex> hold(seenLock);
    seen.clear();
  }
  const auto heard = [](void *handle, int, int p1, int) {
    auto *opener = static_cast<Opener *>(handle);
    if (opener->closed.load()) ++opener->late;
    std::lock_guard<std::mutex> hold(seenLock);
    seen.insert(p1);
    return 0;
  };
  const auto posted = [](int, uintptr_t p1, uintptr_t) {
    std::lock_guard<std::mutex> hold(seenLock);
    seen.insert(static_cast<int>(p1));
    return 0;
  };
  // Replaces control's post before any instance opens, so events delivered after a close are
  // counted in the same set as the callbacks.
  control_[1] = reinterpret_cast<void *>(+posted);

  constexpr int kInstances = 2, kSenders = 4, kPerSender = 400, kRounds = 60;
  std::vector<std::unique_ptr<Opener>> openers;
  std::atomic<MPlayerInstance *> live[kInstances];
  for (int i = 0; i < kInstances; ++i) {
    openers.push_back(std::make_unique<Opener>());
    live[i] = m_player_open("rtsp://h/v", 0, 1, +heard, openers.back().get());
  }
  // The senders keep these pointers through all rounds, which holds because a reopen returns the
  // same instance; the loop below asserts it.
  MPlayerInstance *const fixed[kInstances] = {live[0].load(), live[1].load()};
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop.load()) m_player_mgr_proc(mgr_, 0);
  });
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) {
        // Codes run from 10000 to 11599, each used once: sender 3 at i = 399 gives 10000 + 1200 +
        // 399. The parity of the code picks the instance.
        const int code = 10000 + s * kPerSender + i;
        // A refused event is sent again until it is taken, so a full queue delays an event but
        // does not lose it.
        while (m_player_send_to_page(fixed[code % kInstances], 257, code, 0) != 0) {
          ++refused;
          std::this_thread::yield();
        }
      }
    });
  // The page's thread: close and reopen, each time with a new opener.
  std::vector<std::unique_ptr<Opener>> retired;
  for (int round = 0; round < kRounds; ++round) {
    const int i = round % kInstances;
    ASSERT_EQ(m_player_close(live[i]), 0);
    // Set after the close has returned: a callback running during the close is allowed, one that
    // starts later counts as late.
    openers[i]->closed = true;
    // The old opener stays alive, so a late callback would still find valid memory and its count
    // can be read at the end.
    retired.push_back(std::move(openers[i]));
    openers[i] = std::make_unique<Opener>();
    ASSERT_EQ(m_player_open_impl(live[i], "rtsp://h/v", 0, 1, +heard, openers[i].get()), fixed[i]);
  }
  for (std::thread &t : senders) t.join();
  // Everything queued gets delivered.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(seenLock);
      // Leaves the wait on too many events as well; the exact size and the count per code are
      // checked after the loop has ended.
      if (seen.size() >= static_cast<size_t>(kSenders * kPerSender)) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "events were lost";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  loop.join();
  for (int i = 0; i < kInstances; ++i) m_player_close(live[i]);
  std::lock_guard<std::mutex> hold(seenLock);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kSenders * kPerSender));
  for (int code = 10000; code < 10000 + kSenders * kPerSender; ++code) EXPECT_EQ(seen.count(code), 1u) << code;
  for (const auto &o : retired) EXPECT_EQ(o->late.load(), 0);
}
