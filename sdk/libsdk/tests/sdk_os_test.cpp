// OS wrappers for application modules: threads, semaphores, mutexes and system requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libsdk_test_env.h"
#include "mc_queue.h"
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

namespace {

TEST(SdkOsQueue, FourWordsTravelAsThirtyTwoHexCharactersAndComeBack) {
  const int queue = sdk_os_queue_create("ignored", 1024);
  ASSERT_GT(queue, 0);
  const uint32_t sent[4] = {1, 2, 255, 0};
  ASSERT_EQ(sdk_os_queue_send(queue, sent), 0);
  // The raw bytes on the queue, read with the event manager's own call.
  char raw[64] = {};
  ASSERT_EQ(McQueue_read(queue, raw, sizeof raw, 0), 32);
  EXPECT_EQ(std::string(raw, 32), "0000000100000002000000ff00000000");

  const uint32_t wide[4] = {0xdeadbeef, 0xffffffff, 0x80000000, 0x0a0b0c0d};
  ASSERT_EQ(sdk_os_queue_send_timeout(queue, wide, 0), 0);
  uint32_t got[4] = {};
  ASSERT_EQ(sdk_os_queue_receive(queue, got, 0), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], wide[i]) << i;

  // Time-outs, and messages that are not 32 hex characters, leave the output unchanged.
  EXPECT_EQ(sdk_os_queue_receive(queue, got, 20), -1);
  ASSERT_NE(McQueue_write(queue, "0000000100000002", 16, 0), 0);
  ASSERT_NE(McQueue_write(queue, "0000000100000002000000ff0000000g", 32, 0), 0);
  EXPECT_EQ(sdk_os_queue_receive(queue, got, 0), -1);
  EXPECT_EQ(sdk_os_queue_receive(queue, got, 0), -1);
  EXPECT_EQ(got[0], 0xdeadbeefu);
  EXPECT_EQ(sdk_os_queue_destroy(queue), 0);
  EXPECT_EQ(sdk_os_queue_send_timeout(queue, sent, 0), -1);  // gone
}

TEST(SdkOsQueue, ReceiveWaitsForAnotherThreadsSend) {
  const int queue = sdk_os_queue_create(nullptr, 256);
  ASSERT_GT(queue, 0);
  std::thread sender([queue] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint32_t words[4] = {7, 8, 9, 10};
    sdk_os_queue_send(queue, words);
  });
  uint32_t got[4] = {};
  EXPECT_EQ(sdk_os_queue_receive(queue, got, -1), 0);
  EXPECT_EQ(got[3], 10u);
  sender.join();
  sdk_os_queue_destroy(queue);
}

}  // namespace
