// The SDK timer thread and the SetTimer manager. Timing checks keep wide margins: only
// lower bounds that cannot flake, and upper bounds of seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "libsdk_test_env.h"
#include "sdk_print.h"
#include "sdk_timer.h"

namespace {

using libsdktest::LogCapture;

bool waitFor(const std::function<bool()> &done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

void countUp(void *user) { ++*static_cast<std::atomic<int> *>(user); }

class SdkTimerTest : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-level = 7\n");
    sdk_timer_init();
    ASSERT_EQ(SetTimerManager_initialize(), 1);
  }
  void TearDown() override {
    SetTimerManager_stop();
    sdk_timer_stop();
    SetTimerManager_finalize();
    sdk_timer_uninit();
    TempDirTest::TearDown();
  }
};

TEST_F(SdkTimerTest, EveryTimerRunsOnEveryPassWhateverItsInterval) {
  std::atomic<int> fast{0}, slow{0};
  SdkTimer *a = sdk_timer_create(10, -1, countUp, &fast);
  SdkTimer *b = sdk_timer_create(60000, -1, countUp, &slow);
  ASSERT_NE(a, SDK_TIMER_INVALID);
  ASSERT_NE(b, SDK_TIMER_INVALID);
  EXPECT_EQ(sdk_timer_get_interval(a), 20);
  EXPECT_EQ(sdk_timer_get_interval(b), 60000);
  // A one-minute timer is called on each 20 ms pass, as often as the other one.
  EXPECT_TRUE(waitFor([&] { return slow >= 5; }));
  EXPECT_GE(fast.load(), 4);
  EXPECT_EQ(sdk_timer_destroy(a), 0);
  EXPECT_EQ(sdk_timer_destroy(b), 0);
  EXPECT_EQ(sdk_timer_destroy(nullptr), -1);
  EXPECT_EQ(sdk_timer_destroy(SDK_TIMER_INVALID), -1);
}

TEST_F(SdkTimerTest, TimersAfterOneWithoutCallbackStillRun) {
  std::atomic<int> count{0};
  SdkTimer *empty = sdk_timer_create(20, -1, nullptr, nullptr);
  SdkTimer *cancelled = sdk_timer_create(20, -1, countUp, &count);
  ASSERT_EQ(sdk_timer_destroy(cancelled), 0);
  std::atomic<int> after{0};
  sdk_timer_create(20, -1, countUp, &after);
  EXPECT_TRUE(waitFor([&] { return after >= 3; }));
  EXPECT_EQ(count.load(), 0);
  sdk_timer_destroy(empty);
}

struct SelfDestroying {
  std::atomic<SdkTimer *> self{nullptr};
  std::atomic<int> calls{0};
};

TEST_F(SdkTimerTest, ATimerDestroyedInItsOwnCallbackIsNotCalledAgain) {
  SelfDestroying state;
  std::atomic<int> witness{0};
  state.self = sdk_timer_create(
      20, -1,
      [](void *user) {
        auto *s = static_cast<SelfDestroying *>(user);
        ++s->calls;
        // The first call can come before the creator has stored the handle.
        SdkTimer *timer;
        while ((timer = s->self.load()) == nullptr) std::this_thread::yield();
        sdk_timer_destroy(timer);
      },
      &state);
  sdk_timer_create(20, -1, countUp, &witness);
  EXPECT_TRUE(waitFor([&] { return witness >= 10; }));
  EXPECT_EQ(state.calls.load(), 1);
}

TEST_F(SdkTimerTest, MemoryReportEveryInterval) {
  loadConfig("debug-level = 7\ndebug-mem-time = 1\n");
  sdk_timer_init();
  std::atomic<int> count{0};
  sdk_timer_create(20, -1, countUp, &count);
  EXPECT_TRUE(waitFor([] { return LogCapture::all().find("MEM MaxsystemSize:") != std::string::npos; }));
}

class DisabledTimerTest : public libsdktest::TempDirTest {};

TEST_F(DisabledTimerTest, SdkTimerTestNoDisablesEveryCallback) {
  loadConfig("sdktimertest = NO\n");
  sdk_timer_init();
  std::atomic<int> count{0};
  sdk_timer_create(20, -1, countUp, &count);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count.load(), 0);
  sdk_timer_uninit();
}

// SetTimer callbacks record (event id, user) pairs.
struct Fired {
  std::atomic<int> count{0};
  std::atomic<int> lastId{0};
  std::atomic<int64_t> lastAt{0};
};
Fired firedA, firedB;

int onA(uintptr_t user, int code, uintptr_t id, uintptr_t) {
  EXPECT_EQ(code, 0);
  EXPECT_EQ(user, 0xA11u);
  firedA.lastId = static_cast<int>(id);
  firedA.lastAt = sdk_time_getMs();
  ++firedA.count;
  return 0;
}
int onB(uintptr_t, int, uintptr_t id, uintptr_t) {
  firedB.lastId = static_cast<int>(id);
  ++firedB.count;
  return 0;
}
int noop(uintptr_t, int, uintptr_t, uintptr_t) { return 0; }

SetTimerRequest request(SetTimerCallback callback, int repeat, bool alwaysNew = false, uintptr_t user = 0xA11) {
  SetTimerRequest r{};
  r.repeat = repeat;
  r.user = user;
  r.callback = callback;
  r.alwaysNew = alwaysNew ? 1 : 0;
  return r;
}

TEST_F(SdkTimerTest, OneShotOfOneAndAHalfSecondsFiresOnceThenFreesItsSlot) {
  firedA.count = 0;
  const SetTimerRequest r = request(onA, 0);
  const int64_t start = sdk_time_getMs();
  const int id = uvo_set_timer(1.5f, &r);
  EXPECT_EQ(id, 1);
  ASSERT_TRUE(waitFor([] { return firedA.count >= 1; }, 10000));
  EXPECT_GE(firedA.lastAt - start, 1500);
  EXPECT_LT(firedA.lastAt - start, 6000);
  EXPECT_EQ(firedA.lastId, id);
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  EXPECT_EQ(firedA.count.load(), 1);
  EXPECT_EQ(uvo_kill_timer(id), -1);  // the slot was freed on the tick after the firing
}

TEST_F(SdkTimerTest, RepeatCountsAndEndlessTimers) {
  firedA.count = 0;
  firedB.count = 0;
  const SetTimerRequest three = request(onA, 3);
  const SetTimerRequest endless = request(onB, -1);
  const int idA = uvo_set_timer(0.05f, &three);
  const int idB = uvo_set_timer(0.05f, &endless);
  EXPECT_TRUE(waitFor([] { return firedA.count >= 3 && firedB.count >= 6; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(firedA.count.load(), 3);
  EXPECT_EQ(uvo_kill_timer(idA), -1);  // freed after its third firing
  EXPECT_EQ(uvo_kill_timer(idB), 0);
  EXPECT_TRUE(waitFor([&] { return uvo_kill_timer(idB) == -1; }));
  const int after = firedB.count;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(firedB.count.load(), after);
}

TEST_F(SdkTimerTest, IdsStartAtSlotPlusOneAndGrowByThirtyTwoOnReuse) {
  const SetTimerRequest a = request(onA, -1);
  const SetTimerRequest b = request(onB, -1);
  EXPECT_EQ(uvo_set_timer(100.0f, &a), 1);
  EXPECT_EQ(uvo_set_timer(100.0f, &b), 2);
  // The same callback re-arms its timer and keeps the id; always-new takes another slot.
  EXPECT_EQ(uvo_set_timer(50.0f, &a), 1);
  const SetTimerRequest aNew = request(onA, -1, true);
  EXPECT_EQ(uvo_set_timer(100.0f, &aNew), 3);

  EXPECT_EQ(uvo_kill_timer(1), 0);
  EXPECT_TRUE(waitFor([] { return uvo_kill_timer(1) == -1; }));  // freed by a tick
  const SetTimerRequest other = request(noop, -1, true);
  EXPECT_EQ(uvo_set_timer(100.0f, &other), 33);  // slot 0 again
  EXPECT_EQ(uvo_kill_timer(1), -1);              // the old id never matches the reused slot
  EXPECT_EQ(uvo_kill_timer(65), -1);
  EXPECT_EQ(uvo_kill_timer(0), -1);
  EXPECT_EQ(uvo_kill_timer(-5), -1);
  EXPECT_EQ(uvo_kill_timer(33), 0);
}

TEST_F(SdkTimerTest, TheThirtyThirdTimerFails) {
  const SetTimerRequest r = request(noop, -1, true);
  for (int i = 1; i <= 32; ++i) ASSERT_EQ(uvo_set_timer(100.0f, &r), i);
  LogCapture::clear();
  EXPECT_EQ(uvo_set_timer(100.0f, &r), -1);
  EXPECT_NE(LogCapture::all().find("[SetTimer] Warning, Not useable Timer!\n"), std::string::npos);
}

TEST_F(SdkTimerTest, ARearmedMarkedSlotStaysInUse) {
  firedA.count = 0;
  const SetTimerRequest r = request(onA, -1);
  const int id = uvo_set_timer(100.0f, &r);
  EXPECT_EQ(uvo_kill_timer(id), 0);
  EXPECT_EQ(uvo_set_timer(0.05f, &r), id);  // re-armed before a tick freed it
  EXPECT_TRUE(waitFor([] { return firedA.count >= 2; }));
  EXPECT_EQ(uvo_kill_timer(id), 0);
}

TEST(SetTimerWithoutManager, GivesMinusOne) {
  const SetTimerRequest r = request(noop, 1);
  EXPECT_EQ(uvo_set_timer(1.0f, &r), -1);
  EXPECT_EQ(uvo_kill_timer(1), -1);
  EXPECT_EQ(uvo_set_timer(1.0f, nullptr), -1);
}

}  // namespace
