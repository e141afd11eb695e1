// Loops, posts and sends across real threads.
#include <atomic>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "em_test_util.h"

using namespace emtest;

namespace {

// Runs event loops on real threads and checks what their handlers receive through posts, sends,
// timers, watched descriptors and wait hooks. In most tests a LoopThread owns the loop, a Recorder
// is the handler, and the test thread addresses both by id, then waits for a message count before
// it looks at the results. Tests that need messages queued before the loop runs, or a loop that
// never runs, attach a thread by hand and hand its id out through a promise. On such a thread the
// order is attach, add handlers, run if wanted, detach.
class LoopTest : public ManagerTest {};

TEST_F(LoopTest, PostsKeepEachSendersOrderAndCarryFullWords) {
  Recorder rec;
  LoopThread loop;
  int h = loop.addHandler(rec);
  ASSERT_GT(h, 0);

  constexpr int kSenders = 3, kEach = 500;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      // A post that returns 0 is tried again with the same number, so no sender leaves a gap in
      // its sequence. The upper half of p2 holds a fixed pattern and the lower half the sender:
      // sender 2 posts 0xA5A5A5A500000002, which a cut to 32 bits would damage.
      for (int i = 0; i < kEach; ++i)
        while (!McEvent_post(loop.id, h, 0x2000 + s, uintptr_t(i), (uintptr_t(0xA5A5A5A5u) << 32) | uintptr_t(s)))
          std::this_thread::yield();
    });
  }
  for (auto &t : senders) t.join();
  ASSERT_TRUE(rec.waitCount(kSenders * kEach));

  // Holds the number expected next from each sender. Messages of different senders may mix freely;
  // only the order within one sender is checked.
  std::vector<int> next(kSenders, 0);
  for (const auto &m : rec.messages()) {
    int s = m.code - 0x2000;
    // These two checks leave the test on a bad code, before s is used as an index into next.
    ASSERT_GE(s, 0);
    ASSERT_LT(s, kSenders);
    EXPECT_EQ(uintptr_t(next[s]++), m.p1) << "sender " << s;
    EXPECT_EQ((uintptr_t(0xA5A5A5A5u) << 32) | uintptr_t(s), m.p2);
  }
}

TEST_F(LoopTest, PointersInP1AndP2ArriveIntactThroughPostAndSend) {
  struct Box {
    int value;
  };
  Box a{1}, b{2};
  Recorder rec;
  // Which box comes in p1 shows in the tens digit. The post gives 1 * 10 + 2 = 12, which nobody
  // reads; the send swaps the boxes and gives 2 * 10 + 1 = 21.
  rec.onMessage = [](int, uintptr_t p1, uintptr_t p2) {
    return reinterpret_cast<Box *>(p1)->value * 10 + reinterpret_cast<Box *>(p2)->value;
  };
  // Declared after the boxes and the recorder, so it is destroyed before the things its messages
  // point to.
  LoopThread loop;
  int h = loop.addHandler(rec);

  ASSERT_NE(0, McEvent_post(loop.id, h, 0x100, reinterpret_cast<uintptr_t>(&a), reinterpret_cast<uintptr_t>(&b)));
  int result = 0;
  ASSERT_NE(0, McEvent_send(loop.id, h, 0x101, reinterpret_cast<uintptr_t>(&b), reinterpret_cast<uintptr_t>(&a),
                            &result));
  EXPECT_EQ(21, result);
  ASSERT_TRUE(rec.waitCount(2));
  auto msgs = rec.messages();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&a), msgs[0].p1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&b), msgs[0].p2);
}

TEST_F(LoopTest, CodesAreKeptTo25Bits) {
  Recorder rec;
  LoopThread loop;
  int h = loop.addHandler(rec);
  // 0xFE000000 sets bits 25 to 31, all above the part that is kept, so the handler must see just
  // 0x1234. As an int this code is negative; the one sent below, with bit 31 clear, is positive.
  ASSERT_NE(0, McEvent_post(loop.id, h, int(0xFE000000u | 0x1234), 0, 0));
  int result = 0;
  ASSERT_NE(0, McEvent_send(loop.id, h, int(0x7E000000u | 0x4321), 0, 0, &result));
  ASSERT_TRUE(rec.waitCount(2));
  EXPECT_EQ(0x1234, rec.messages()[0].code);
  EXPECT_EQ(0x4321, rec.messages()[1].code);
}

TEST_F(LoopTest, PayloadIsCopiedIntoTheQueueAndHandedOverAsP2) {
  std::string seen;
  uintptr_t seenP2 = 0;
  Blocker blocker;
  Recorder rec;
  // Reads the payload during the call: a 4-byte length, then that many bytes. The text is copied
  // out here, so the test never has to follow p2 after the handler has returned.
  rec.onMessage = [&](int, uintptr_t, uintptr_t p2) {
    uint32_t length;
    memcpy(&length, reinterpret_cast<void *>(p2), 4);
    seen.assign(reinterpret_cast<const char *>(p2) + 4, length);
    seenP2 = p2;
    return 0;
  };
  LoopThread loop;
  int hb = loop.addHandler(blocker);
  int h = loop.addHandler(rec);

  // The loop is held busy, so the payload must survive in the queue after the source is
  // overwritten and gone.
  ASSERT_NE(0, McEvent_post(loop.id, hb, 1, 0, 0));
  // The length field counts only the text, not itself: 11 in the field, 15 bytes in the buffer.
  std::vector<uint8_t> source(4 + 11);
  uint32_t length = 11;
  memcpy(source.data(), &length, 4);
  memcpy(source.data() + 4, "hello queue", 11);
  ASSERT_NE(0, McEvent_post(loop.id, h, MC_EVENT_PAYLOAD | 0x55, 7, reinterpret_cast<uintptr_t>(source.data())));
  // Taken while the buffer still exists, since the shrink below may free it. It is compared as a
  // number and never followed.
  uintptr_t sourceAddress = reinterpret_cast<uintptr_t>(source.data());
  memset(source.data(), 0, source.size());
  source.clear();
  source.shrink_to_fit();
  // Only now can the loop get past the blocker to the payload message, by which time the source
  // has been zeroed and released.
  blocker.hold.open();
  ASSERT_TRUE(rec.waitCount(1));
  EXPECT_EQ("hello queue", seen);
  EXPECT_NE(sourceAddress, seenP2);
  // The payload flag is still part of the code that the handler gets.
  EXPECT_EQ(MC_EVENT_PAYLOAD | 0x55, rec.messages()[0].code);
}

TEST_F(LoopTest, BadPostsAreRefused) {
  Recorder rec;
  LoopThread loop;
  int h = loop.addHandler(rec);
  uint8_t huge[4];
  // Only the four length bytes exist behind this pointer, so the refusal has to come from the
  // length alone, before any data is read.
  uint32_t hugeLength = 0x7FFFFFFF;
  memcpy(huge, &hugeLength, 4);
  struct Case {
    const char *what;
    int loop, handler, code;
    uintptr_t p2;
  } cases[] = {
      {"unknown loop", 999, h, 1, 0},
      {"loop 0", 0, h, 1, 0},
      {"unknown handler", loop.id, h + 100, 1, 0},
      {"handler 0", loop.id, 0, 1, 0},
      {"payload without data", loop.id, h, MC_EVENT_PAYLOAD | 1, 0},
      {"payload too long", loop.id, h, MC_EVENT_PAYLOAD | 1, reinterpret_cast<uintptr_t>(huge)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(0, McEvent_post(c.loop, c.handler, c.code, 0, c.p2)) << c.what;
    // Starts at a value no refusal leaves behind, so the 0 below proves that a failed send also
    // writes the result.
    int result = -5;
    EXPECT_EQ(0, McEvent_send(c.loop, c.handler, c.code, 0, c.p2, &result)) << c.what;
    EXPECT_EQ(0, result) << c.what;
  }
  EXPECT_EQ(0u, rec.count());
}

TEST_F(LoopTest, SendsReturnTheHandlersResultFromManyThreads) {
  Recorder rec;
  // The result depends on both words and the code, so an answer handed to the wrong sender would
  // show. For i = 199 and s = 3 it is 597 + 3 + 5 = 605.
  rec.onMessage = [](int code, uintptr_t p1, uintptr_t p2) { return int(p1 * 3 + p2) + code; };
  LoopThread loop;
  int h = loop.addHandler(rec);
  std::vector<std::thread> senders;
  std::atomic<int> wrong{0};
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < 200; ++i) {
        int result = 0;
        if (!McEvent_send(loop.id, h, 5, uintptr_t(i), uintptr_t(s), &result) || result != i * 3 + s + 5) ++wrong;
      }
    });
  }
  for (auto &t : senders) t.join();
  EXPECT_EQ(0, wrong.load());
  // 4 threads with 200 sends each. No wait is needed, because a send comes back only with its
  // handler's result.
  EXPECT_EQ(800u, rec.count());
}

TEST_F(LoopTest, SendToOwnLoopRunsAtOnce) {
  Recorder inner;
  inner.onMessage = [](int, uintptr_t p1, uintptr_t) { return int(p1) + 1; };
  int innerId = 0;
  std::vector<int> results;
  Recorder outer;
  outer.onMessage = [&](int, uintptr_t, uintptr_t) {
    int result = 0;
    // This thread is already inside a handler, so a send that waited for the loop's next round
    // would wait for itself. The inner handler has to run within this call.
    int sent = McEvent_send(McEventLoop_getCurrentId(), innerId, 9, 41, 0, &result);
    results = {sent, result, int(inner.count())};
    return 0;
  };
  // Runs on the loop's own thread, which is what makes the current id valid here. It also sets
  // innerId before the outer handler can use it.
  LoopThread loop([&] {
    McEventHandler h = inner.handler();
    innerId = McEventLoop_addHandler(&h, __FILE__, __LINE__);
    // Before the loop runs, too.
    int result = 0;
    EXPECT_NE(0, McEvent_send(McEventLoop_getCurrentId(), innerId, 9, 1, 0, &result));
    EXPECT_EQ(2, result);
  });
  int ho = loop.addHandler(outer);
  ASSERT_NE(0, McEvent_post(loop.id, ho, 1, 0, 0));
  ASSERT_TRUE(outer.waitCount(1));
  // The send succeeded, 41 + 1 came back, and the inner handler had by then run twice: once during
  // setup and once from here.
  EXPECT_EQ((std::vector<int>{1, 42, 2}), results);
}

TEST_F(LoopTest, SendNeverHangsOnAMissingOrQuittingLoop) {
  Recorder rec;
  // A loop that quit (still attached) refuses at once.
  {
    std::promise<int> idPromise;
    Gate detach;
    std::thread owner([&] {
      int id = McEventLoop_attachThread();
      McEventHandler h = rec.handler();
      McEventLoop_addHandler(&h, __FILE__, __LINE__);
      // The quit comes before any run, and this loop is never run. The thread stays attached until
      // the gate opens, so the first send meets a loop that exists but has stopped.
      McEventLoop_postQuit(id, 1);
      idPromise.set_value(id);
      detach.wait();
      McEventLoop_detachThread();
    });
    int id = idPromise.get_future().get();
    int result = 7;
    // Cleared so that the error read below must come from this send.
    McOs_setLastError(0);
    EXPECT_EQ(0, McEvent_send(id, 1, 1, 0, 0, &result));
    EXPECT_EQ(0, result);
    EXPECT_EQ(MC_ERR_BAD_STATE, McOs_getLastError()) << "the loop has stopped";
    EXPECT_EQ(0, McEvent_post(id, 1, 1, 0, 0));
    detach.open();
    owner.join();
    // The owner has detached and ended, so the id no longer names a loop and the error changes
    // from bad state to no object.
    EXPECT_EQ(0, McEvent_send(id, 1, 1, 0, 0, &result));  // and once it is gone
    EXPECT_EQ(MC_ERR_NO_OBJECT, McOs_getLastError());
  }
  // A send already waiting on a loop that is told to quit before it ever runs.
  {
    std::promise<int> idPromise;
    Gate sendQueued, quitDone;
    std::thread owner([&] {
      int id = McEventLoop_attachThread();
      McEventHandler h = rec.handler();
      McEventLoop_addHandler(&h, __FILE__, __LINE__);
      idPromise.set_value(id);
      sendQueued.wait();
      McEventLoop_postQuit(id, 1);
      quitDone.wait();
      McEventLoop_detachThread();
    });
    int id = idPromise.get_future().get();
    auto sent = std::async(std::launch::async, [&] {
      int result = 7;
      int ok = McEvent_send(id, 1, 1, 0, 0, &result);
      // Packs both outcomes into one number. 0 means refused with the result cleared; a refusal
      // that left the result alone would give 7, and a successful send adds 100.
      return ok * 100 + result;
    });
    sleepMs(50);  // lets the send queue; either order must end the send
    sendQueued.open();
    // The wait has a limit, so a send that is never released fails this check. The owner is still
    // attached here, so it must be the quit, not the detach, that ends the send.
    ASSERT_EQ(std::future_status::ready, sent.wait_for(std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(0, sent.get());
    quitDone.open();
    owner.join();
  }
  // A running loop serves what was queued before its quit, then refuses.
  {
    Blocker blocker(5);
    LoopThread loop;
    int h = loop.addHandler(blocker);
    ASSERT_NE(0, McEvent_post(loop.id, h, 1, 0, 0));
    ASSERT_NE(0, McEvent_post(loop.id, h, 2, 0, 0));
    // Both posts are ahead of the quit, and the blocker's gate is still shut, so the loop cannot
    // have finished them yet.
    McEventLoop_postQuit(loop.id, 3);
    int result = 9;
    // Must be refused at once. If it waited for the loop it would never return, since the gate is
    // opened only further down.
    EXPECT_EQ(0, McEvent_send(loop.id, h, 3, 0, 0, &result));
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, McEvent_post(loop.id, h, 4, 0, 0));
    blocker.hold.open();
    loop.join();
    // The value given to postQuit comes out as the result of the run.
    EXPECT_EQ(3, loop.runResult());
    ASSERT_EQ(2u, blocker.count());
    EXPECT_EQ(2, blocker.messages()[1].code);
  }
}

TEST_F(LoopTest, RemovedHandlersMessagesAreSkipped) {
  Recorder removed, kept;
  int hr = 0, hk = 0;
  std::promise<int> idPromise;
  Gate sendQueued, runNow;
  std::thread owner([&] {
    int id = McEventLoop_attachThread();
    McEventHandler a = removed.handler(), b = kept.handler();
    hr = McEventLoop_addHandler(&a, __FILE__, __LINE__);
    hk = McEventLoop_addHandler(&b, __FILE__, __LINE__);
    // Queued while the handler exists, so these posts are accepted; what is tested is that they
    // are dropped later, when the loop runs.
    for (int i = 0; i < 5; ++i) McEvent_post(id, hr, 0x10 + i, 0, 0);
    idPromise.set_value(id);
    sendQueued.wait();
    EXPECT_EQ(1, McEventLoop_removeHandler(hr));
    EXPECT_EQ(0, McEventLoop_removeHandler(hr));
    // Queued behind the removed handler's messages. Once it arrives, the loop has passed all five
    // of them.
    McEvent_post(id, hk, 0x20, 0, 0);
    runNow.wait();
    McEventLoop_run();
    McEventLoop_detachThread();
  });
  // The promise is set after hr and hk are written, so both may be read from here on.
  int id = idPromise.get_future().get();
  auto pendingSend = std::async(std::launch::async, [&] {
    int result = 3;
    int ok = McEvent_send(id, hr, 0x30, 0, 0, &result);
    return ok * 100 + result;
  });
  // Gives the send time to queue before the handler is removed. If it comes later, it is refused
  // for an unknown handler and gives the same 0.
  sleepMs(50);
  sendQueued.open();
  runNow.open();
  ASSERT_TRUE(kept.waitCount(1));
  EXPECT_EQ(0, pendingSend.get());  // its handler went away: not delivered
  McEventLoop_postQuit(id, 1);
  owner.join();
  EXPECT_EQ(0u, removed.count());
  EXPECT_EQ(0x20, kept.messages()[0].code);
}

TEST_F(LoopTest, DetachOfARunningLoopFailsWithBadState) {
  std::vector<int> inside;
  Recorder rec;
  rec.onMessage = [&](int, uintptr_t, uintptr_t) {
    McOs_setLastError(0);
    // Called from a handler, so McEventLoop_run is still active further up this thread's stack.
    // The detach must fail and leave the thread attached, which the current id on the next line
    // shows.
    int detached = McEventLoop_detachThread();
    inside = {detached, McOs_getLastError(), McEventLoop_getCurrentId()};
    return 0;
  };
  std::promise<int> idPromise;
  std::vector<int> after;
  std::thread owner([&] {
    int id = McEventLoop_attachThread();
    McEventHandler h = rec.handler();
    McEventLoop_addHandler(&h, __FILE__, __LINE__);
    idPromise.set_value(id);
    McEventLoop_run();
    // The same call succeeds once the run has returned, and the thread then has no loop: {1, 0}.
    int detached = McEventLoop_detachThread();
    after = {detached, McEventLoop_getCurrentId()};
  });
  int id = idPromise.get_future().get();
  // Handler id 1 is the first handler added to the loop.
  ASSERT_NE(0, McEvent_post(id, 1, 1, 0, 0));
  ASSERT_TRUE(rec.waitCount(1));
  McEventLoop_postQuit(id, 1);
  // The join makes both vectors, which the owner filled, readable here.
  owner.join();
  EXPECT_EQ((std::vector<int>{0, MC_ERR_BAD_STATE, id}), inside);
  EXPECT_EQ((std::vector<int>{1, 0}), after);
}

TEST_F(LoopTest, LoopIdentityAndThreads) {
  EXPECT_EQ(0, McEventLoop_getCurrentId());
  int id = McEventLoop_attachThread();
  ASSERT_GE(id, 2);  // loop 1 belongs to event_manager_start
  // Attaching again gives back the same loop. Attachments are not counted: the single detach below
  // ends it, and a second detach returns 0.
  EXPECT_EQ(id, McEventLoop_attachThread());
  EXPECT_EQ(id, McEventLoop_getCurrentId());
  EXPECT_EQ(McThread_getCurrent(), McEventLoop_getThread(id));
  LoopThread other;
  EXPECT_NE(id, other.id);
  EXPECT_EQ(nullptr, McEventLoop_getThread(999));
  Recorder rec;
  // A handler without a function is refused, both for the current loop and for another thread's
  // loop.
  McEventHandler none{0, nullptr};
  EXPECT_EQ(0, McEventLoop_addHandler(&none, __FILE__, __LINE__));
  EXPECT_EQ(0, McEventLoop_addHandler(nullptr, __FILE__, __LINE__));
  EXPECT_EQ(0, McEventLoop_addHandlerToLoop(&none, other.id, __FILE__, __LINE__));
  McEventHandler h = rec.handler();
  EXPECT_EQ(0, McEventLoop_addHandlerToLoop(&h, 999, __FILE__, __LINE__));
  EXPECT_EQ(1, McEventLoop_detachThread());
  EXPECT_EQ(0, McEventLoop_getCurrentId());
  EXPECT_EQ(0, McEventLoop_addHandler(&h, __FILE__, __LINE__));
  EXPECT_EQ(0, McEventLoop_detachThread());
}

// Counts rounds through the wait hook and records, per message, the round it came in.
struct RoundCounter {
  std::vector<std::pair<int, bool>> seen;  // (round, is input)
  int rounds = 0;
  static void before(uintptr_t, McEventWait *, int *) {}
  // Runs on the loop's thread, as proc does, so the plain int needs no lock.
  static void after(uintptr_t user, McEventWait *) { reinterpret_cast<RoundCounter *>(user)->rounds++; }
  static int proc(uintptr_t user, int code, uintptr_t, uintptr_t) {
    auto *self = reinterpret_cast<RoundCounter *>(user);
    // The closing message ends the loop and is not recorded, so it does not disturb the counts per
    // round.
    if (code == 0x7777) {
      McEventLoop_postQuit(McEventLoop_getCurrentId(), 0);
      return 0;
    }
    self->seen.push_back({self->rounds, code == MC_EVENT_KEY_DOWN});
    return 0;
  }
};

TEST_F(LoopTest, RoundTakesNineInputMessagesFirstWithin4096Bytes) {
  RoundCounter counter;
  std::thread owner([&] {
    int id = McEventLoop_attachThread();
    McEventHandler h{reinterpret_cast<uintptr_t>(&counter), RoundCounter::proc};
    int hid = McEventLoop_addHandler(&h, __FILE__, __LINE__);
    McEventWaitHook hook{reinterpret_cast<uintptr_t>(&counter), RoundCounter::before, RoundCounter::after};
    // Set before the run, so that the first round is counted too.
    McEventLoop_setWaitHook(&hook);
    // A flooded queue: 200 ordinary messages, then 20 key messages behind them.
    for (int i = 0; i < 200; ++i) McEvent_post(id, hid, 0x2000, 0, 0);
    for (int i = 0; i < 20; ++i) McEvent_post(id, hid, MC_EVENT_KEY_DOWN, 0, 0);
    McEvent_post(id, hid, 0x7777, 0, 0);
    McEventLoop_run();
    McEventLoop_detachThread();
  });
  owner.join();
  // Each message counts 32 bytes: 9 keys (288 bytes) leave room for 119 others.
  std::map<int, std::pair<int, int>> perRound;  // round -> (keys, others)
  // Keeps the kinds in the order of arrival across all rounds, which the counts per round cannot
  // show.
  std::vector<bool> order;
  for (const auto &s : counter.seen) {
    (s.second ? perRound[s.first].first : perRound[s.first].second)++;
    order.push_back(s.second);
  }
  ASSERT_EQ(3u, perRound.size());
  // The map is sorted by round number, so the test needs only the order of the rounds, not the
  // number the first one has.
  auto it = perRound.begin();
  // 4096 / 32 = 128 messages fit in a round: 9 keys and 119 others. The next round takes 9 keys
  // and the 200 - 119 = 81 others left, and the last one the remaining 2 keys.
  EXPECT_EQ(std::make_pair(9, 119), it->second);
  EXPECT_EQ(std::make_pair(9, 81), (++it)->second);
  EXPECT_EQ(std::make_pair(2, 0), (++it)->second);
  // Within the first round the keys came first.
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(order[size_t(i)]);
  EXPECT_FALSE(order[9]);
}

TEST_F(LoopTest, LoopTimerFiresOnlyOnAnEmptyQueue) {
  // Counts ordinary messages still to come. The handler posts a new one as long as the count
  // before its own subtraction was above 1, so the setup's post and 149 more make 150.
  std::atomic<int> floodLeft{150};
  std::atomic<int> timerDuringFlood{0};
  int selfId = 0;
  Recorder rec;
  rec.onMessage = [&](int code, uintptr_t, uintptr_t) {
    if (code == MC_EVENT_TIMER) {
      if (floodLeft.load() > 0) ++timerDuringFlood;
    } else if (floodLeft.fetch_sub(1) > 1) {
      // Stretches the flood to about 150 ms or more, so the 5 ms timer falls due many times while
      // messages are still waiting.
      sleepMs(1);
      McEvent_post(McEventLoop_getCurrentId(), selfId, 0x42, 0, 0);  // the queue never runs dry
    }
    return 0;
  };
  LoopThread loop([&] {
    McEventHandler h = rec.handler();
    selfId = McEventLoop_addHandler(&h, __FILE__, __LINE__);
    McEventLoop_setTimer(5, selfId);
    McEvent_post(McEventLoop_getCurrentId(), selfId, 0x42, 0, 0);
  });
  ASSERT_TRUE(rec.waitCount(150 + 3));  // the flood, then timer messages once it is idle
  EXPECT_EQ(0, timerDuringFlood.load());
  EXPECT_GE(rec.countCode(MC_EVENT_TIMER), 3u);

  // -1 removes the timer.
  Recorder stopper;
  // setTimer takes no loop id, so it is called from a handler on the loop's thread. Its return
  // value travels back as the result of the send.
  stopper.onMessage = [](int, uintptr_t, uintptr_t) { return McEventLoop_setTimer(-1, 0); };
  int hs = loop.addHandler(stopper);
  int result = -1;
  ASSERT_NE(0, McEvent_send(loop.id, hs, 1, 0, 0, &result));
  EXPECT_EQ(0, result);
  size_t after = rec.countCode(MC_EVENT_TIMER);
  // Twenty timer periods, long enough for a timer that was still set to show.
  sleepMs(100);
  EXPECT_EQ(after, rec.countCode(MC_EVENT_TIMER));
}

TEST_F(LoopTest, SlowHandlerIsLogged) {
  Recorder rec;
  rec.onMessage = [](int code, uintptr_t, uintptr_t) {
    // Only this code is slow, so the log must name 0x321 and stay silent about 0x123.
    if (code == 0x321) sleepMs(150);
    return 0;
  };
  LoopThread loop;
  int h = loop.addHandler(rec);
  McEvent_post(loop.id, h, 0x123, 0, 0);
  McEvent_post(loop.id, h, 0x321, 0, 0);
  ASSERT_TRUE(rec.waitCount(2));
  loop.sync();  // the log line follows the handler's return
  std::string printed = Captured::printed();
  // The text is matched only up to "use", because the time that follows differs from run to run.
  EXPECT_NE(std::string::npos, printed.find("[MC] handler " + std::to_string(h) + " slow: msg 0x321 use"));
  EXPECT_EQ(std::string::npos, printed.find("msg 0x123"));
  EXPECT_NE(std::string::npos, printed.find("[MC] McEventLoop_addHandler handlerId = " + std::to_string(h)));
}

// Nested loop on a loop thread, through the server read function.
TEST_F(LoopTest, NestedLoopReadsInputAndKeepsServingOtherMessages) {
  std::vector<Msg> nestedInput;
  Recorder other;
  int otherId = 0;
  std::atomic<bool> nestedRunning{false};
  Recorder starter;
  starter.onMessage = [&](int, uintptr_t, uintptr_t) {
    McEventServerRead read = McEvent_getServerCallback();
    // The code steers the read function: 2 begins the nested loop, 0 asks for input, and 1 ends
    // it.
    int code = 2;
    uintptr_t p1 = 0, p2 = 0;
    read(&code, &p1, &p2);
    nestedRunning = true;
    // The bound lets the handler return even if the two inputs never come, so the test fails on
    // its counts instead of hanging.
    for (int round = 0; round < 2000 && nestedInput.size() < 2; ++round) {
      // The code goes in and comes out through the same variable, so it is set back to 0 each
      // time; if it is still 0 afterwards there was no input.
      code = 0;
      read(&code, &p1, &p2);
      if (code) nestedInput.push_back({code, p1, p2});
    }
    code = 1;
    read(&code, &p1, &p2);
    return 0;
  };
  // A watched descriptor is served by the nested loop's wait too.
  int efd = eventfd(0, EFD_NONBLOCK);
  std::atomic<int> fdCalls{0};
  auto onFd = [](int fd, int, uintptr_t user) {
    uint64_t v;
    // Reading the eventfd resets its counter. Without this it would stay readable and the callback
    // would run again in the next wait.
    if (read(fd, &v, sizeof v) == sizeof v) ++*reinterpret_cast<std::atomic<int> *>(user);
  };
  LoopThread loop([&] { McEventLoop_watchFd(efd, POLLIN, onFd, reinterpret_cast<uintptr_t>(&fdCalls)); });
  int hs = loop.addHandler(starter);
  otherId = loop.addHandler(other);
  ASSERT_NE(0, McEvent_post(loop.id, hs, 1, 0, 0));
  while (!nestedRunning) sleepMs(1);

  uint64_t one = 1;
  ASSERT_EQ(ssize_t(sizeof one), write(efd, &one, sizeof one));
  for (int i = 0; i < kWaitMs && fdCalls == 0; ++i) sleepMs(1);
  EXPECT_EQ(1, fdCalls.load());
  ASSERT_NE(0, McEvent_post(loop.id, otherId, 0x99, 0, 0));
  ASSERT_TRUE(other.waitCount(1));  // served while the nested loop runs
  int result = 0;
  // Addressed to the other handler but taken by the nested reader, and so the send reports it as
  // consumed.
  ASSERT_NE(0, McEvent_send(loop.id, otherId, MC_EVENT_KEY_DOWN, 0x41, 0x10000000, &result));
  EXPECT_EQ(MC_EVENT_CONSUMED, result);
  // The second input completes the pair the nested loop waits for, so the starter can return.
  ASSERT_NE(0, McEvent_post(loop.id, otherId, MC_EVENT_KEY_UP, 0x41, 0));
  ASSERT_TRUE(starter.waitCount(1));
  ASSERT_EQ(2u, nestedInput.size());
  EXPECT_EQ(MC_EVENT_KEY_DOWN, nestedInput[0].code);
  EXPECT_EQ(0x41u, nestedInput[0].p1);
  EXPECT_EQ(0x10000000u, nestedInput[0].p2);
  EXPECT_EQ(MC_EVENT_KEY_UP, nestedInput[1].code);
  EXPECT_EQ(1u, other.count());  // the input went to the nested reader, not the handler

  // After the nested loop, input reaches its handler again.
  ASSERT_NE(0, McEvent_send(loop.id, otherId, MC_EVENT_KEY_DOWN, 0x42, 0, &result));
  EXPECT_EQ(MC_EVENT_PASS, result);
  // The loop is told to quit before the descriptor it polls is closed.
  loop.quit();
  close(efd);
}

TEST_F(LoopTest, WatchedDescriptorWakesTheLoop) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  struct Seen {
    std::atomic<int> calls{0};
    std::atomic<char> byte{0};
    std::thread::id thread;
    int watchId = 0;
  } seen;
  auto callback = [](int fd, int revents, uintptr_t user) {
    auto *s = reinterpret_cast<Seen *>(user);
    char c;
    if ((revents & POLLIN) && read(fd, &c, 1) == 1) s->byte = c;
    // Written before calls is raised. The test reads this plain field only after it has seen the
    // count change, so the increment has to stay last.
    s->thread = std::this_thread::get_id();
    McEventLoop_unwatchFd(s->watchId);  // safe inside its own callback
    s->calls++;
  };
  LoopThread loop([&] {
    // The id is stored on the loop's thread before the loop runs, so the callback always finds it
    // when it removes its own watch.
    seen.watchId = McEventLoop_watchFd(fds[0], POLLIN, callback, reinterpret_cast<uintptr_t>(&seen));
    EXPECT_GT(seen.watchId, 0);
    EXPECT_EQ(0, McEventLoop_watchFd(-1, POLLIN, callback, 0));
    EXPECT_EQ(0, McEventLoop_watchFd(fds[0], POLLIN, nullptr, 0));
  });
  sleepMs(20);  // the loop is asleep in its wait
  ASSERT_EQ(1, write(fds[1], "x", 1));
  for (int i = 0; i < kWaitMs && seen.calls == 0; ++i) sleepMs(1);
  EXPECT_EQ(1, seen.calls.load());
  EXPECT_EQ('x', seen.byte.load());
  EXPECT_EQ(loop.threadId(), seen.thread);
  // Nobody reads this byte, so the pipe stays readable and a watch that was still in place would
  // fire.
  ASSERT_EQ(1, write(fds[1], "y", 1));  // unwatched: no second call
  sleepMs(50);
  EXPECT_EQ(1, seen.calls.load());
  loop.quit();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(LoopTest, WatchOfAClosedDescriptorIsDropped) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::atomic<int> calls{0}, revents{0};
  auto callback = [](int, int events, uintptr_t user) {
    auto *seen = reinterpret_cast<std::pair<std::atomic<int> *, std::atomic<int> *> *>(user);
    ++*seen->first;
    *seen->second = events;
  };
  // The callback gets a single user word, so the two counters travel as a pair of pointers. The
  // pair is declared before the loop and outlives it.
  std::pair<std::atomic<int> *, std::atomic<int> *> seen{&calls, &revents};
  LoopThread loop([&] { McEventLoop_watchFd(fds[0], POLLIN, callback, reinterpret_cast<uintptr_t>(&seen)); });
  // Closed while still watched. A later poll reports POLLNVAL for the descriptor, which is how the
  // loop finds out.
  close(fds[0]);
  close(fds[1]);
  Recorder rec;
  int h = loop.addHandler(rec);
  for (int i = 0; i < 3; ++i) {
    int result = 0;
    ASSERT_NE(0, McEvent_send(loop.id, h, 1, 0, 0, &result));  // each send is a round
  }
  // Three rounds but one call: the callback is told once, then the watch is gone. Otherwise every
  // poll would report the bad descriptor at once.
  EXPECT_EQ(1, calls.load());
  EXPECT_TRUE(revents.load() & POLLNVAL);
  EXPECT_NE(std::string::npos, Captured::printed().find("[MC] watched fd " + std::to_string(fds[0]) + " is not open"));
}

TEST_F(LoopTest, WaitHookSharesTheWaitAndBoundsIt) {
  struct Hook {
    int efd;
    std::atomic<int> before{0}, woke{0}, timeouts{0};
    int slot = -1;
    static void beforeWait(uintptr_t user, McEventWait *wait, int *timeoutMs) {
      auto *h = reinterpret_cast<Hook *>(user);
      h->before++;
      // The descriptor is added afresh for each wait, and the slot is the key to its revents after
      // that wait.
      h->slot = McEventWait_addFd(wait, h->efd, POLLIN);
      // A negative time-out means an endless wait. The hook only ever shortens: -1 and 500 become
      // 10, while 4 stays 4.
      if (*timeoutMs < 0 || *timeoutMs > 10) *timeoutMs = 10;  // timed work every 10 ms
    }
    static void afterWake(uintptr_t user, McEventWait *wait) {
      auto *h = reinterpret_cast<Hook *>(user);
      if (McEventWait_getRevents(wait, h->slot) & POLLIN) {
        uint64_t v;
        // Reading the counter clears it, so one write is counted as one wake.
        if (read(h->efd, &v, sizeof v) == sizeof v) h->woke++;
      } else {
        // Counts every wake in which the eventfd was not readable.
        h->timeouts++;
      }
    }
  } hook;
  hook.efd = eventfd(0, EFD_NONBLOCK);
  LoopThread loop([&] {
    McEventWaitHook h{reinterpret_cast<uintptr_t>(&hook), Hook::beforeWait, Hook::afterWake};
    EXPECT_EQ(0, McEventLoop_setWaitHook(&h));
  });
  for (int i = 0; i < kWaitMs && hook.timeouts < 3; ++i) sleepMs(1);
  EXPECT_GE(hook.timeouts.load(), 3);  // the hook's time-out ends an otherwise endless wait
  uint64_t one = 1;
  ASSERT_EQ(ssize_t(sizeof one), write(hook.efd, &one, sizeof one));
  for (int i = 0; i < kWaitMs && hook.woke == 0; ++i) sleepMs(1);
  EXPECT_EQ(1, hook.woke.load());
  loop.quit();
  close(hook.efd);
  EXPECT_EQ(-1, McEventLoop_setWaitHook(nullptr));  // this thread has no loop
}

}  // namespace
