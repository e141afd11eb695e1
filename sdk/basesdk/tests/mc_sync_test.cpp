#include "mc_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `fn` on another thread and returns its result.
template <typename Fn>
int onOtherThread(Fn fn) {
  int result = -100;
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

void waitFor(const std::atomic<bool> &flag) {
  for (int i = 0; i < 10000 && !flag; ++i) McThread_sleep(1);
}

// What McSem_wait(s, -1) returns on another thread once `release` has run while it waits.
template <typename Release>
int resultOfBlockedWait(McSem s, Release release) {
  std::atomic<bool> started{false};
  int result = -1;
  std::thread waiter([&] {
    started = true;
    result = McSem_wait(s, -1);
  });
  waitFor(started);
  McThread_sleep(20);
  release();
  waiter.join();
  return result;
}

}  // namespace

TEST(McMutex, RecursiveWithTryLockAndOwnerChecks) {
  McMutex m = 0;
  EXPECT_EQ(McMutex_lock(&m), -1) << "a zero word is not an initialised mutex";
  EXPECT_EQ(McMutex_tryLock(&m), 0);
  EXPECT_EQ(McMutex_lock(nullptr), -1);
  ASSERT_EQ(McMutex_init(&m), 1);
  static_assert(sizeof(McMutex) == sizeof(void *), "one pointer-sized word");

  ASSERT_EQ(McMutex_lock(&m), 0);
  ASSERT_EQ(McMutex_lock(&m), 0) << "the owner locks again";
  EXPECT_NE(McMutex_tryLock(&m), 0) << "tryLock succeeds for the holder";
  EXPECT_EQ(onOtherThread([&] { return McMutex_tryLock(&m); }), 0);
  EXPECT_EQ(onOtherThread([&] { return McMutex_unlock(&m); }), -1) << "only the owner unlocks";
  EXPECT_EQ(McMutex_unlock(&m), 0);
  EXPECT_EQ(McMutex_unlock(&m), 0);
  EXPECT_EQ(onOtherThread([&] { return McMutex_tryLock(&m); }), 0) << "one level still held";
  EXPECT_EQ(McMutex_unlock(&m), 0);
  EXPECT_EQ(McMutex_unlock(&m), -1) << "more unlocks than locks";
  EXPECT_EQ(onOtherThread([&] {
              const int took = McMutex_tryLock(&m);
              if (took) McMutex_unlock(&m);
              return took;
            }),
            1);
  McMutex_destroy(&m);
  EXPECT_EQ(m, 0u);
  McMutex_destroy(&m);
}

TEST(McMutex, KeepsEightThreadsApart) {
  McMutex m = 0;
  ASSERT_EQ(McMutex_init(&m), 1);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 2000; ++j) {
        McMutex_lock(&m);
        McMutex_lock(&m);
        ++counter;
        McMutex_unlock(&m);
        McMutex_unlock(&m);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 16000);
  McMutex_destroy(&m);
}

TEST(McCondv, TimesOutAndHoldsTheMutexAgainAtEveryLevel) {
  McMutex m = 0;
  McCondv cv = 0;
  ASSERT_EQ(McMutex_init(&m), 1);
  ASSERT_EQ(McCondv_init(&cv), 1);
  McMutex_lock(&m);
  McMutex_lock(&m);
  EXPECT_EQ(McCondv_wait(&cv, &m, 30), 0);
  EXPECT_EQ(onOtherThread([&] { return McMutex_tryLock(&m); }), 0) << "held again after the time-out";
  McMutex_unlock(&m);
  EXPECT_EQ(onOtherThread([&] { return McMutex_tryLock(&m); }), 0) << "both levels were restored";
  McMutex_unlock(&m);
  EXPECT_EQ(McCondv_wait(&cv, &m, 10), 0) << "a wait without holding the mutex fails";
  McCondv_signal(&cv);  // nobody waits: the signal is not kept for later
  McMutex_lock(&m);
  EXPECT_EQ(McCondv_wait(&cv, &m, 20), 0);
  McMutex_unlock(&m);
  McCondv_destroy(&cv);
  McMutex_destroy(&m);
}

TEST(McCondv, SignalWakesOneAndBroadcastWakesAll) {
  McMutex m = 0;
  McCondv cv = 0;
  ASSERT_EQ(McMutex_init(&m), 1);
  ASSERT_EQ(McCondv_init(&cv), 1);
  int waiting = 0;
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      McMutex_lock(&m);
      ++waiting;
      if (McCondv_wait(&cv, &m, -1) == 1) ++woken;
      McMutex_unlock(&m);
    });
  }
  for (int i = 0; i < 10000; ++i) {
    McMutex_lock(&m);
    const bool all = waiting == 3;
    McMutex_unlock(&m);
    if (all) break;
    McThread_sleep(1);
  }
  McMutex_lock(&m);
  McCondv_signal(&cv);
  McMutex_unlock(&m);
  for (int i = 0; i < 10000 && woken < 1; ++i) McThread_sleep(1);
  McThread_sleep(50);
  EXPECT_EQ(woken.load(), 1) << "signal wakes exactly one waiter";
  McMutex_lock(&m);
  McCondv_broadcast(&cv);
  McMutex_unlock(&m);
  for (auto &t : threads) t.join();
  EXPECT_EQ(woken.load(), 3);
  McCondv_destroy(&cv);
  McMutex_destroy(&m);
}

TEST(McSem, NameRules) {
  struct Case {
    const char *name;
    bool created;
  };
  McSem kept = McSem_create("SCKC", 0);
  ASSERT_NE(kept, nullptr);
  const Case cases[] = {
      {"SCKC", false},              // a live semaphore carries it
      {"sckc", true},               // names are compared exactly
      {"123456789012345", true},    // 15 characters
      {"1234567890123456", false},  // 16
      {"", true},                   // unnamed ones never conflict
      {"", true},
      {nullptr, true},
      {"BUS3", true},
  };
  std::vector<McSem> made;
  for (const Case &c : cases) {
    McSem s = McSem_create(c.name, 1);
    EXPECT_EQ(s != nullptr, c.created) << (c.name ? c.name : "(null)");
    if (s) made.push_back(s);
  }
  EXPECT_EQ(McSem_create("X", -1), nullptr);
  EXPECT_EQ(McSem_destroy(kept), 1);
  EXPECT_EQ(McSem_destroy(kept), 0) << "destroyed already";
  McSem again = McSem_create("SCKC", 0);
  EXPECT_NE(again, nullptr) << "a destroyed semaphore frees its name";
  made.push_back(again);
  for (McSem s : made) EXPECT_EQ(McSem_destroy(s), 1);
  EXPECT_EQ(McSem_destroy(nullptr), 0);
}

TEST(McSem, WaitTriesTimesOutAndIsNotRecursive) {
  McSem s = McSem_create("JSST", 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(McSem_wait(s, 0), 1);
  EXPECT_EQ(McSem_wait(s, 0), 0) << "0 only tries";
  EXPECT_EQ(McSem_wait(s, 20), 0) << "the holder waiting again blocks until the time-out";
  EXPECT_EQ(resultOfBlockedWait(s, [s] { EXPECT_EQ(McSem_post(s), 1); }), 1);
  EXPECT_EQ(McSem_post(s), 1);
  EXPECT_EQ(McSem_post(s), 1);
  EXPECT_EQ(McSem_wait(s, 0), 1);
  EXPECT_EQ(McSem_wait(s, 0), 1) << "posts add up";
  EXPECT_EQ(McSem_wait(nullptr, 0), 0);
  EXPECT_EQ(McSem_post(nullptr), 0);
  EXPECT_EQ(McSem_destroy(s), 1);
}

TEST(McSem, DestroyReleasesAWaiterWithFailure) {
  McSem s = McSem_create("DATS", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(resultOfBlockedWait(s, [s] { EXPECT_EQ(McSem_destroy(s), 1); }), 0);
}

TEST(McAtomic, CompareAndSwapReturnsTheValueFound) {
  struct Case {
    int start, newValue, expected, found, after;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 1},    // lock taken
      {1, 1, 0, 1, 1},    // held: nothing changes
      {1, 0, 1, 1, 0},    // released
      {5, 9, 4, 5, 5},    // mismatch
      {-3, 7, -3, -3, 7},
  };
  for (const Case &c : cases) {
    volatile int word = c.start;
    EXPECT_EQ(McAtomic_compareAndSwap(&word, c.newValue, c.expected), c.found);
    EXPECT_EQ(word, c.after);
  }
  EXPECT_EQ(McAtomic_compareAndSwap(nullptr, 1, 0), 0);
  volatile int v = 10;
  EXPECT_EQ(McAtomic_add(&v, 5), 15);
  EXPECT_EQ(McAtomic_add(&v, -20), -5);
  EXPECT_EQ(McAtomic_exchange(&v, 3), -5);
  EXPECT_EQ(v, 3);
}

TEST(McAtomic, SpinLockOnCompareAndSwapKeepsThreadsApart) {
  volatile int lock = 0;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 500; ++j) {
        while (McAtomic_compareAndSwap(&lock, 1, 0) != 0) McThread_yield();
        ++counter;
        McAtomic_compareAndSwap(&lock, 0, 1);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 4000);
  EXPECT_EQ(lock, 0);
}
