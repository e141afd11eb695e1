// The clock and calendar utilities, the thread wrappers and the sound thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "mc_event.h"
#include "mc_mem.h"
#include "pcsl_thread.h"
#include "pcsl_util.h"

namespace {

// The seconds are widened to 64 bits before the multiplication, so the product cannot overflow a
// 32-bit type. The division drops the part below a millisecond, so two readings can differ by one
// without a full millisecond between them.
int64_t hostMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs the command through the shell and collects its standard output in pieces of at most 255
// characters. A pipe that cannot be opened gives an empty string, and the command's exit status is
// not looked at, so a failing command shows up only as unexpected text in the caller's comparison.
std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

TEST(PcslUtil, CurrentTimeFollowsHostClockAndBase) {
  int64_t now = 0;
  ASSERT_EQ(pcsl_util_currentTimeMillis(&now), 0);
  // The host clock is read after the call, so the difference includes the time between the two
  // readings; 50 ms leaves room for that.
  EXPECT_LE(std::llabs(now - hostMs()), 50);
  EXPECT_EQ(pcsl_util_currentTimeMillis(nullptr), -1);

  // The base is subtracted: adding to it moves the reading back by that amount.
  for (int32_t amount : {3600000, -7200000, 1}) {
    SCOPED_TRACE(amount);
    int64_t before = 0, after = 0;
    const int64_t hostBefore = hostMs();
    pcsl_util_currentTimeMillis(&before);
    pcsl_util_addBaseTime(amount);
    pcsl_util_currentTimeMillis(&after);
    const int64_t hostAfter = hostMs();
    // What the host clock advanced meanwhile is taken out, leaving the shift alone. With amount
    // 3600000 the second reading falls by about 3600000, so moved + amount comes to about 0; the 2
    // ms allow for rounding.
    const int64_t moved = (after - before) - (hostAfter - hostBefore);
    EXPECT_LE(std::llabs(moved + amount), 2);
    // The base outlives this test, so each round undoes its own shift before the next one
    // measures.
    pcsl_util_addBaseTime(-amount);
  }
}

// One reading compared with python3's time.localtime() of the same second.
void expectLikeHostLocalTime() {
  PcslLocalTime record;
  for (int attempt = 0; attempt < 5; attempt++) {
    std::memset(&record, 0x7f, sizeof record);  // values no field may keep
    const int64_t before = hostMs() / 1000;
    ASSERT_EQ(pcsl_util_getLocalTime(&record), 0);
    const int64_t after = hostMs() / 1000;
    if (before != after) continue;  // read across a second's edge: read again
    // python3's own reading of the same second, in the record's conventions.
    const std::string expected = run(
        "python3 -c 'import time; t = time.localtime(" + std::to_string(before) +
        "); print(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, (t.tm_wday + 1) % 7, t.tm_yday, "
        "t.tm_isdst, t.tm_gmtoff)'");
    char got[256];
    // The order matches the script's print call, and the newline is the one print adds. The
    // weekday counts from Sunday as 0: Python gives Sunday as 6, and (6 + 1) % 7 is 0. The day of
    // the year starts at 1.
    std::snprintf(got, sizeof got, "%d %d %d %d %d %d %d %d %d %d\n", record.year, record.month, record.day,
                  record.hour, record.minute, record.second, record.weekday, record.yearDay, record.isDst,
                  record.gmtOffset);
    EXPECT_EQ(std::string(got), expected);
    EXPECT_GE(record.millisecond, 0);
    EXPECT_LT(record.millisecond, 1000);
    return;
  }
  FAIL() << "no reading within one second";
}

TEST(PcslUtil, LocalTimeFillsEveryFieldLikeHostLocalTime) {
  const char *saved = std::getenv("TZ");
  // A copy is kept because setenv may change or move the text getenv pointed to.
  const std::string before = saved != nullptr ? saved : "";
  // The host's zone, the box's default zone east of UTC, and one west of it with summer time.
  for (const char *zone : {"", "CST-8", "EST5EDT,M3.2.0,M11.1.0"}) {
    SCOPED_TRACE(zone);
    if (*zone != '\0') setenv("TZ", zone, 1);
    // The C library reads TZ again here. The python3 child inherits the same environment, so both
    // sides of the comparison work in one zone.
    tzset();
    expectLikeHostLocalTime();
  }
  // A variable that was unset is removed again, not set to an empty value, which the C library
  // treats differently.
  if (saved != nullptr) {
    setenv("TZ", before.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(PcslUtil, LocalTimeFollowsTheTimeBase) {
  PcslLocalTime now{}, dayBefore{};
  // A day is 86400000 ms, which still fits in 32 bits. Adding it moves the reading back, so the
  // earlier day is read first and the base is restored before today is read.
  pcsl_util_addBaseTime(24 * 3600 * 1000);
  pcsl_util_getLocalTime(&dayBefore);
  pcsl_util_addBaseTime(-24 * 3600 * 1000);
  pcsl_util_getLocalTime(&now);
  // On 1 January the day before has number 365 or 366, so the years are compared there.
  EXPECT_TRUE(dayBefore.yearDay == now.yearDay - 1 || (now.yearDay == 1 && dayBefore.year == now.year - 1));
  EXPECT_EQ(pcsl_util_getLocalTime(nullptr), -1);
}

TEST(PcslUtil, StrdupCopiesIntoSdkMemory) {
  EXPECT_EQ(pcsl_util_strdup(nullptr), nullptr);
  for (const char *text : {"", "midp-wav", "a longer text with spaces"}) {
    char *copy = pcsl_util_strdup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    // The copy comes from the SDK's allocator and has to go back to it, not to free().
    McMem_free(copy, __FILE__, __LINE__);
  }
}

TEST(PcslThread, MutexIsRecursiveAndCondvTimesOut) {
  PcslMutex mutex = pcsl_mutex_create();
  PcslCondv condv = pcsl_condv_create();
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(condv, nullptr);
  EXPECT_EQ(pcsl_mutex_lock(mutex), 0);
  // A second lock by the owning thread would block forever on a mutex that is not recursive.
  EXPECT_EQ(pcsl_mutex_lock(mutex), 0);
  // No thread signals the condition, so only the time-out can end this wait, and that still counts
  // as 0.
  EXPECT_EQ(pcsl_condv_wait(condv, mutex, 10), 0);
  EXPECT_EQ(pcsl_mutex_unlock(mutex), 0);
  EXPECT_EQ(pcsl_mutex_unlock(mutex), 0);
  pcsl_condv_destroy(condv);
  pcsl_mutex_destroy(mutex);
}

TEST(PcslThread, CreateRunsAndDestroyJoins) {
  const uintptr_t mainSelf = pcsl_thread_self();
  std::atomic<int> ran{0};
  std::atomic<uintptr_t> self{0};
  // Arg and both atomics live on this test's stack; the thread may use them only because the
  // destroy call below joins it before the test returns.
  struct Arg {
    std::atomic<int> *ran;
    std::atomic<uintptr_t> *self;
  } arg{&ran, &self};
  PcslThread thread = pcsl_thread_create(
      "pcsl-test", 0, 0,
      [](void *p) {
        auto *a = static_cast<Arg *>(p);
        // The delay makes it likely that destroy is called while the thread still runs, so that
        // ran being 1 afterwards shows a real wait.
        pcsl_thread_sleep(20);
        a->self->store(pcsl_thread_self());
        a->ran->store(1);
      },
      &arg);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(pcsl_thread_destroy(thread, 0), 1);  // waits for the end despite the time-out
  EXPECT_EQ(ran.load(), 1);
  EXPECT_NE(self.load(), mainSelf);
  EXPECT_EQ(pcsl_thread_destroy(nullptr, 0), 0);
}

// Linux lists each thread of the process as a directory whose "comm" file holds its name. A thread
// that ends between the listing and the read gives no line and is not counted. The kernel keeps at
// most 15 characters of a name, so longer ones would not match.
int threadsNamed(const char *name) {
  int count = 0;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) count++;
  }
  return count;
}

int print(const char *format, ...) { return static_cast<int>(std::strlen(format)); }

TEST(PcslWavThread, FailsWithoutEventManager) {
  // This needs the event manager to be down, so a test that initializes it has to finalize it
  // again.
  EXPECT_EQ(pcsl_wav_startThread(), -1);
  EXPECT_EQ(pcsl_wav_threadState(), PCSL_WAV_STOPPED);
  EXPECT_EQ(threadsNamed("midp-wav"), 0);
  EXPECT_EQ(pcsl_wav_stopThread(), 0);
}

TEST(PcslWavThread, StartsOnceStopsAndStartsAgain) {
  ASSERT_EQ(event_manager_initialize(print, nullptr, nullptr), 0);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(pcsl_wav_startThread(), 0);
    EXPECT_EQ(pcsl_wav_threadState(), PCSL_WAV_RUNNING);
    // A second start while running also answers 0, and the count below shows that it added no
    // thread.
    EXPECT_EQ(pcsl_wav_startThread(), 0);
    EXPECT_EQ(threadsNamed("midp-wav"), 1);
    EXPECT_EQ(pcsl_wav_stopThread(), 0);
    EXPECT_EQ(pcsl_wav_threadState(), PCSL_WAV_STOPPED);
    EXPECT_EQ(threadsNamed("midp-wav"), 0);  // joined, not left running
  }
  EXPECT_EQ(pcsl_wav_stopThread(), 0);
  // The manager goes last, after the sound thread that needs it has been stopped.
  event_manager_finalize();
}

}  // namespace
