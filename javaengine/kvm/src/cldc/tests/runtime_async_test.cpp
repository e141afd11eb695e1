// The asynchronous native threads and the kit lock, without the machine: the hand-off of a
// request, the names of the threads, the refusal of a second pending request, and the kit
// lock's release and retake across threads. Also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "kit/kit_internal.h"
#include "mc_thread.h"
#include "kvm_start.h"
#include "runtime_md.h"

namespace {

// A gate the test opens; workers wait on it.
class Gate {
 public:
  void open() {
    std::lock_guard hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct Work {
  Gate *gate = nullptr;
  std::atomic<int> *running = nullptr;
  std::atomic<int> *peak = nullptr;
  std::atomic<int> *finished = nullptr;
  std::string threadName;
};

void blockingWorker(void *argument) {
  auto *work = static_cast<Work *>(argument);
  const char *sdkName = McThread_getName(nullptr);
  const std::string name = sdkName ? sdkName : "";
  work->threadName = name;
  const int now = ++*work->running;
  int peak = work->peak->load();
  while (now > peak && !work->peak->compare_exchange_weak(peak, now)) {
  }
  work->gate->wait();
  --*work->running;
  ++*work->finished;
}

class RuntimeAsync : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    runtime_md_startAsync();
  }
  void TearDown() override {
    runtime_md_stopAsync();
    SdkTest::TearDown();
  }
};

TEST_F(RuntimeAsync, FiveNamedThreadsTakeRequestsAndASecondPendingOneIsFatal) {
  EXPECT_EQ(runtime_md_asyncState(), 1);
  Gate gate;
  std::atomic<int> running{0}, peak{0}, finished{0};
  std::vector<Work> works(7);  // the seventh is refused
  for (Work &w : works) w = Work{&gate, &running, &peak, &finished, {}};
  // Five requests occupy the five threads.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(CallAsyncNativeFunction_md(&works[i], &blockingWorker), 0);
  // The sixth stays pending (every thread is busy); its caller yields until it is taken.
  std::atomic<int> sixth{-2};
  std::thread caller([&] { sixth = CallAsyncNativeFunction_md(&works[5], &blockingWorker); });
  while (running.load() < 5) std::this_thread::yield();
  // A request while one is pending, and requests without argument or function, are refused.
  while (!runtime_md_asyncPending()) std::this_thread::yield();
  sdktest::Capture::clear();
  EXPECT_EQ(CallAsyncNativeFunction_md(&works[6], &blockingWorker), -1);
  EXPECT_NE(sdktest::Capture::all().find("CallAsyncNativeFunction_md problem"), std::string::npos);
  EXPECT_EQ(CallAsyncNativeFunction_md(nullptr, &blockingWorker), -1);
  EXPECT_EQ(CallAsyncNativeFunction_md(&works[6], nullptr), -1);
  gate.open();
  caller.join();
  EXPECT_EQ(sixth.load(), 0);
  while (finished.load() < 6) std::this_thread::yield();
  EXPECT_EQ(peak.load(), 5);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(works[i].threadName.rfind("cldc_async_thread_", 0), 0u) << works[i].threadName;
}

TEST_F(RuntimeAsync, FinalizeJoinsTheThreadsAndLogs) {
  sdktest::Capture::clear();
  runtime_md_stopAsync();
  EXPECT_EQ(runtime_md_asyncState(), 0);
  const std::string log = sdktest::Capture::all();
  EXPECT_NE(log.find("[kvm][Key ] finalize in time="), std::string::npos);
  EXPECT_NE(log.find("[kvm][Key ] finalize out time="), std::string::npos);
  // A request with the threads gone is refused, not lost.
  int dummy = 0;
  EXPECT_EQ(CallAsyncNativeFunction_md(&dummy, [](void *) {}), -1);
  runtime_md_startAsync();
}

TEST(KitLock, IsRecursiveAndReleasedWholeForAWait) {
  std::atomic<int> inside{0};
  kit::lock();
  kit::lock();
  EXPECT_TRUE(kit::heldByMe());
  std::thread other([&] {
    kit::lock();
    inside = 1;
    kit::unlock();
  });
  // The other thread gets in only while this one has released every level.
  std::this_thread::yield();
  EXPECT_EQ(inside.load(), 0);
  const int depth = kit::releaseAll();
  EXPECT_EQ(depth, 2);
  EXPECT_FALSE(kit::heldByMe());
  other.join();
  EXPECT_EQ(inside.load(), 1);
  kit::retake(depth);
  EXPECT_TRUE(kit::heldByMe());
  kit::unlock();
  kit::unlock();
  EXPECT_FALSE(kit::heldByMe());
}

}  // namespace

namespace {

// The event wait as the MIDP layer's would be: called with the kit lock released, it stores
// a command event.
std::atomic<int> gWaitCalls{0};
std::atomic<bool> gWaitSawLock{false};
int storingEventWait(int, uint32_t, uint32_t) {
  ++gWaitCalls;
  gWaitSawLock = kit::heldByMe();
  kvm_storeCommandEvent(42);
  return 0;
}

class KitEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    kvm_clearEvents();
    kit::run().stopping.store(0);
    kit::run().eventWait.store(nullptr);
  }
  void TearDown() override {
    kit::run().stopping.store(0);
    kit::run().eventWait.store(nullptr);
    kvm_clearEvents();
  }
  static std::vector<int32_t> read(int count) {
    std::vector<int32_t> words;
    kit::lock();  // as an event native runs
    for (int i = 0; i < count; ++i) {
      int32_t word = 0;
      if (kvm_readEventWord(nullptr, &word) != 0) break;
      words.push_back(word);
    }
    kit::unlock();
    return words;
  }
};

TEST_F(KitEvents, ReaderWaitsForEventsStoredByAnotherThread) {
  std::vector<int32_t> words;
  std::thread reader([&] { words = read(5); });
  std::thread writer([] {
    kvm_storeKeyEvent(1, 38);
    kvm_storeCommandEvent(7);
  });
  writer.join();
  reader.join();
  EXPECT_EQ(words, (std::vector<int32_t>{1, 1, 38, 3, 7}));
}

TEST_F(KitEvents, EmptyStoreCallsTheEventWaitWithTheKitLockReleased) {
  kit::run().eventWait.store(&storingEventWait);
  gWaitCalls = 0;
  EXPECT_EQ(read(2), (std::vector<int32_t>{3, 42}));
  EXPECT_EQ(gWaitCalls.load(), 1);
  EXPECT_FALSE(gWaitSawLock.load());
}

TEST_F(KitEvents, FullStoreDropsWholeEventsAndAStopEndsTheWait) {
  int stored = 0;
  while (kvm_storeKeyEvent(1, stored) == 0) ++stored;
  EXPECT_EQ(stored, 256 / 3);
  EXPECT_EQ(kvm_storeCommandEvent(1), -1);  // one word left: nothing of it is stored
  kvm_clearEvents();
  std::atomic<int> result{1};
  std::thread reader([&] {
    int32_t word = 0;
    kit::lock();
    result = kvm_readEventWord(nullptr, &word);
    kit::unlock();
  });
  kit::run().stopping.store(1);
  kit::wakeEventReaders();
  reader.join();
  EXPECT_EQ(result.load(), -1);
}

}  // namespace
