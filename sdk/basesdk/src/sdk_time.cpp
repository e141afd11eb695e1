// The SDK's monotonic millisecond clock.
#include "sdk_print.h"

#include <chrono>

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
