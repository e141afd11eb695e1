// OS wrappers for application modules: threads, semaphores, mutexes and system requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libsdk_test_env.h"
#include "sdk_os.h"

namespace {

using libsdktest::LogCapture;

TEST(SdkOsThread, DestroyReturnsOnlyAfterTheEntryHasReturned) {
  struct Work {
    std::atomic<bool> finished{false};
    uintptr_t self = 0;
  } work;
  void *thread = sdk_os_thread_create(
      "wrk1",
      [](void *arg) {
        auto *w = static_cast<Work *>(arg);
        w->self = sdk_os_thread_self();
        sdk_os_sleep(150);
        w->finished = true;
      },
      &work, 5, 16384);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(sdk_os_thread_destroy(thread), 0);
  EXPECT_TRUE(work.finished);
  EXPECT_EQ(work.self, reinterpret_cast<uintptr_t>(thread));
}

TEST(SdkOsSem, NamesAreUniqueAmongLiveSemaphoresAndAtMostFifteenCharacters) {
  LogCapture::install();
  void *first = sdk_os_sem_create("SCKC", 1, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(sdk_os_sem_create("SCKC", 1, 0), nullptr);
  EXPECT_EQ(sdk_os_sem_create("0123456789abcdef", 1, 0), nullptr);  // 16 characters
  void *fifteen = sdk_os_sem_create("0123456789abcde", 0, 0);
  EXPECT_NE(fifteen, nullptr);
  EXPECT_EQ(sdk_os_sem_destroy(first), 0);
  void *again = sdk_os_sem_create("SCKC", 1, 0);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(sdk_os_sem_destroy(again), 0);
  EXPECT_EQ(sdk_os_sem_destroy(fifteen), 0);

  const std::string log = LogCapture::all();
  // A refused creation is logged too, with handle 0.
  EXPECT_NE(log.find("[sdk_os_sem][create] name:SCKC, count:1, handle:0x0\n"), std::string::npos);
  EXPECT_NE(log.find("[sdk_os_sem][destroy] handle:0x"), std::string::npos);
  tavrix_porting_resetOps();
}

TEST(SdkOsSem, WaitTimeOutsAndNullHandles) {
  void *sem = sdk_os_sem_create("CAET", 0, 0);
  ASSERT_NE(sem, nullptr);
  EXPECT_EQ(sdk_os_sem_wait(sem, 0), -1);  // count 0: only tries
  EXPECT_EQ(sdk_os_sem_wait(sem, 30), -1);

  std::atomic<bool> posted{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    posted = true;
    sdk_os_sem_post(sem);
  });
  EXPECT_EQ(sdk_os_sem_wait(sem, -1), 0);
  EXPECT_TRUE(posted);
  poster.join();

  EXPECT_EQ(sdk_os_sem_post(sem), 0);
  EXPECT_EQ(sdk_os_sem_wait(sem, 0), 0);
  EXPECT_EQ(sdk_os_sem_destroy(sem), 0);

  EXPECT_EQ(sdk_os_sem_wait(nullptr, 0), -1);
  EXPECT_EQ(sdk_os_sem_post(nullptr), -1);
  EXPECT_EQ(sdk_os_sem_destroy(nullptr), -1);
}

TEST(SdkOsMutex, RecursiveLockNeedsAsManyUnlocks) {
  void *mutex = sdk_os_mutex_create("ignored");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(sdk_os_mutex_lock(mutex), 0);
  EXPECT_EQ(sdk_os_mutex_lock(mutex), 0);
  EXPECT_EQ(sdk_os_mutex_unlock(mutex), 0);

  std::atomic<bool> taken{false};
  std::thread other([&] {
    sdk_os_mutex_lock(mutex);
    taken = true;
    sdk_os_mutex_unlock(mutex);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taken);  // still held once
  EXPECT_EQ(sdk_os_mutex_unlock(mutex), 0);
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(sdk_os_mutex_destroy(mutex), 0);

  EXPECT_EQ(sdk_os_mutex_lock(nullptr), -1);
  EXPECT_EQ(sdk_os_mutex_unlock(nullptr), -1);
  EXPECT_EQ(sdk_os_mutex_destroy(nullptr), -1);
}

std::atomic<int> rebootArgument{-1};
std::atomic<int> standbyArgument{-1};

TEST(SdkOsSystem, RebootAndStandbyReachThePortingLayerOnAThreadOfTheirOwn) {
  TAVRIX_PORTING_SET(system_reboot, [](int argument) {
    rebootArgument = argument;
    return 0;
  });
  TAVRIX_PORTING_SET(system_standby, [](int argument) {
    standbyArgument = argument;
    return 0;
  });
  EXPECT_EQ(sdk_os_system_reboot(7), 0);
  EXPECT_EQ(sdk_os_system_standby(9), 0);
  for (int i = 0; i < 500 && (rebootArgument < 0 || standbyArgument < 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rebootArgument, 7);
  EXPECT_EQ(standbyArgument, 9);
  tavrix_porting_resetOps();
}

}  // namespace
