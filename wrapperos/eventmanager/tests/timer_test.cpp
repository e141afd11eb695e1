// Server timers on "MassEventTimer".
#include "em_test_util.h"
#include "sdk_test_clock.h"

using namespace emtest;

namespace {

class TimerTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    main_ = std::make_unique<LoopThread>(std::function<void()>{}, true);
    ASSERT_EQ(1, main_->id);
  }
  void TearDown() override {
    main_.reset();
    ManagerTest::TearDown();
  }
  std::unique_ptr<LoopThread> main_;
};

TEST_F(TimerTest, OneShotAndRepeatingTimersCarryIdAndUserValue) {
  Recorder rec;
  int h = main_->addHandler(rec);
  int user = 0;
  McEventTimer once{main_->id, h, 0, 10, reinterpret_cast<uintptr_t>(&user)};
  McEventTimer every{main_->id, h, 1, 5, uintptr_t(0xFEEDFACECAFEull)};
  int onceId = McEvent_addTimer(&once);
  int everyId = McEvent_addTimer(&every);
  ASSERT_GT(onceId, 0);
  ASSERT_GT(everyId, 0);
  EXPECT_NE(onceId, everyId);

  ASSERT_TRUE(rec.waitCount(5));
  EXPECT_EQ(1, McEvent_removeTimer(everyId));
  EXPECT_EQ(0, McEvent_removeTimer(everyId));
  sleepMs(60);  // the one-shot (10 ms) has long fired, the repeating one is gone
  size_t total = rec.count();
  sleepMs(60);
  EXPECT_EQ(total, rec.count());

  size_t onceCount = 0, everyCount = 0;
  for (const auto &m : rec.messages()) {
    EXPECT_EQ(MC_EVENT_TIMER, m.code);
    if (m.p1 == uintptr_t(onceId)) {
      ++onceCount;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(&user), m.p2);
    } else {
      ++everyCount;
      EXPECT_EQ(uintptr_t(everyId), m.p1);
      EXPECT_EQ(uintptr_t(0xFEEDFACECAFEull), m.p2);
    }
  }
  EXPECT_EQ(1u, onceCount);
  EXPECT_GE(everyCount, 4u);
}

// Timers an hour away fire as soon as the test clock passes them, without waiting the hour:
// the server's timers and a loop's own timer alike.
TEST_F(TimerTest, TheTestClockFiresTimersWithoutWaiting) {
  Recorder server, own;
  int h = main_->addHandler(server);
  McEventTimer hour{main_->id, h, 0, 3'600'000, 7};
  ASSERT_GT(McEvent_addTimer(&hour), 0);
  LoopThread ticking([&own] {
    McEventHandler handler = own.handler();
    McEventLoop_setTimer(3'600'000, McEventLoop_addHandler(&handler, __FILE__, __LINE__));
  });
  sleepMs(50);
  EXPECT_EQ(0u, server.count());
  EXPECT_EQ(0u, own.count());
  sdk_testClock_advance(3'600'000);
  EXPECT_TRUE(server.waitCount(1));
  EXPECT_TRUE(own.waitCount(1));
  ticking.quit();
  sdk_testClock_reset();
  ASSERT_EQ(1u, server.count());
  EXPECT_EQ(uintptr_t(7), server.messages()[0].p2);
  EXPECT_EQ(MC_EVENT_TIMER, own.messages()[0].code);
}

TEST_F(TimerTest, BadTimersAreRefused) {
  Recorder rec;
  int h = main_->addHandler(rec);
  McEventTimer negative{main_->id, h, 0, -5, 0};
  McEventTimer noLoop{999, h, 0, 5, 0};
  McEventTimer noHandler{main_->id, h + 50, 0, 5, 0};
  EXPECT_EQ(-1, McEvent_addTimer(nullptr));
  EXPECT_EQ(-1, McEvent_addTimer(&negative));
  EXPECT_EQ(-1, McEvent_addTimer(&noLoop));
  EXPECT_EQ(-1, McEvent_addTimer(&noHandler));
  EXPECT_EQ(0, McEvent_removeTimer(-1));
  EXPECT_EQ(0, McEvent_removeTimer(12345));
}

// A timer removed while its 0x1001 waits in the queue is not delivered: a handler that
// removed its timer and freed the user value must not see either again.
TEST_F(TimerTest, RemovedTimersQueuedMessageIsNotDelivered) {
  Blocker blocker;
  Recorder rec;
  int hb = main_->addHandler(blocker);
  int h = main_->addHandler(rec);
  ASSERT_NE(0, McEvent_post(main_->id, hb, 1, 0, 0));  // the loop is busy from now on
  McEventTimer once{main_->id, h, 0, 1, 0};
  McEventTimer every{main_->id, h, 1, 1, 0};
  int onceId = McEvent_addTimer(&once);
  int everyId = McEvent_addTimer(&every);
  sleepMs(100);  // both have fired into the busy loop's queue
  EXPECT_EQ(1, McEvent_removeTimer(onceId));
  EXPECT_EQ(1, McEvent_removeTimer(everyId));
  blocker.hold.open();
  Recorder marker;
  int hm = main_->addHandler(marker);
  int result = 0;
  ASSERT_NE(0, McEvent_send(main_->id, hm, 2, 0, 0, &result));  // everything before it was served
  sleepMs(20);
  EXPECT_EQ(0u, rec.count());
}

}  // namespace
