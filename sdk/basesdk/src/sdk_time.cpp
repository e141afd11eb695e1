// The SDK's monotonic millisecond clock, the test clock's offset on it and the wake functions
// of the services that wait for a moment of it.
#include "sdk_print.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point processEpoch() {
  // Counting starts at the first call in the process, not at boot.
  static const Clock::time_point epoch = Clock::now();
  return epoch;
}

std::atomic<int64_t> g_offsetMs{0};
// The real part of the clock while a test holds it (milliseconds since the epoch), else -1.
std::atomic<int64_t> g_heldMs{-1};

int64_t realMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - processEpoch()).count();
}

struct WakeListener {
  int id;
  void (*wake)(void *);
  void *user;
};

struct Listeners {
  std::mutex lock;  // held while the wake functions run, so a removed one is never called after
  std::vector<WakeListener> list;
  int nextId = 1;
};

Listeners &listeners() {
  static Listeners *l = new Listeners;  // services may remove theirs during process exit
  return *l;
}

}  // namespace

extern "C" {

int64_t sdk_time_getMs(void) {
  const int64_t held = g_heldMs.load(std::memory_order_relaxed);
  return (held >= 0 ? held : realMs()) + g_offsetMs.load(std::memory_order_relaxed);
}

int sdk_time_addWakeListener(void (*wake)(void *user), void *user) {
  if (wake == nullptr) return 0;
  Listeners &l = listeners();
  std::lock_guard<std::mutex> hold(l.lock);
  const int id = l.nextId++;
  l.list.push_back({id, wake, user});
  return id;
}

void sdk_time_removeWakeListener(int id) {
  Listeners &l = listeners();
  std::lock_guard<std::mutex> hold(l.lock);
  l.list.erase(std::remove_if(l.list.begin(), l.list.end(), [id](const WakeListener &w) { return w.id == id; }),
               l.list.end());
}

int64_t sdk_time_testOffsetMs(void) { return g_offsetMs.load(std::memory_order_relaxed); }

int64_t sdk_testClock_advance(int64_t ms) {
  if (ms <= 0) return g_offsetMs.load();
  const int64_t total = g_offsetMs.fetch_add(ms) + ms;
  Listeners &l = listeners();
  std::lock_guard<std::mutex> hold(l.lock);
  for (const WakeListener &w : l.list) w.wake(w.user);
  return total;
}

int64_t sdk_testClock_offset(void) { return g_offsetMs.load(); }

void sdk_testClock_reset(void) {
  g_offsetMs.store(0);
  g_heldMs.store(-1);
}

void sdk_testClock_hold(int on) {
  if (!on) {
    g_heldMs.store(-1);
    return;
  }
  int64_t expected = -1;
  g_heldMs.compare_exchange_strong(expected, realMs());
}

}  // extern "C"

namespace {

// The process's start in milliseconds of the boot clock, or -1 when it cannot be read.
int64_t processStartMs() {
  std::FILE *f = std::fopen("/proc/self/stat", "re");
  if (!f) return -1;
  char text[1024];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // The fields after the command name (which may hold blanks) start after its last ')';
  // the start time is field 22, the 20th after it.
  const char *p = std::strrchr(text, ')');
  if (!p) return -1;
  unsigned long long ticks = 0;
  for (int field = 3; field <= 22 && p; ++field) {
    p = std::strchr(p + 1, ' ');
    if (p && field == 22 && std::sscanf(p + 1, "%llu", &ticks) != 1) return -1;
  }
  const long perSecond = sysconf(_SC_CLK_TCK);
  if (!p || perSecond <= 0) return -1;
  return static_cast<int64_t>(ticks * 1000ULL / static_cast<unsigned long long>(perSecond));
}

}  // namespace

extern "C" uint32_t sdk_time_sinceExecMs(void) {
  static const int64_t startMs = processStartMs();
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const int64_t nowMs = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  if (startMs < 0 || nowMs < startMs) return static_cast<uint32_t>(sdk_time_getMs());
  return static_cast<uint32_t>(nowMs - startMs);
}

extern "C" void sdk_logBootStage(const char *stage) {
  // No cached level: the stages run before and after the configuration is read.
  if (sdk_debug_enabled("debug-boot-level", 7, nullptr))
    sdk_printf("[BOOT] %5u ms since exec: %s\n", sdk_time_sinceExecMs(), stage ? stage : "");
}
