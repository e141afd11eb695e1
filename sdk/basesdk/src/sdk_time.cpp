// The SDK's monotonic millisecond clock.
#include "sdk_print.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point processEpoch() {
  // Counting starts at the first call in the process, not at boot.
  static const Clock::time_point epoch = Clock::now();
  return epoch;
}
}  // namespace

extern "C" int64_t sdk_time_getMs(void) {
  const auto epoch = processEpoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count();
}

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
