// The box's wall clock, time of day and time zone, read from the "Dazuvuriv" module's
// table. The module may register late or go away, so it is looked up on every call. The
// test clock's offset (sdk_test_clock.h) moves the calendar time with the millisecond clock.
#include "sdk_time.h"

#include "sdk_module.h"

#include <cstring>

namespace {

using GetTimeZone = int (*)(void);
using GetUtcTime = int64_t (*)(void *out);
using GetUtcTimeAsync = int (*)(SdkTimeOfDay *record, void *handler);

enum Slot { kGetTimeZone = 0, kGetUtcTime = 2, kGetUtcTimeAsync = 3 };

// The entry of `slot` in the time module's table, or null.
template <typename Function>
Function timeOperation(Slot slot) {
  void *table = nullptr;
  if (sdk_queryModule("Dazuvuriv", &table) != 1 || table == nullptr) return nullptr;
  return reinterpret_cast<Function>(static_cast<void **>(table)[slot]);
}

}  // namespace

extern "C" int64_t sdk_time_getWallClock(void *out) {
  const auto get = timeOperation<GetUtcTime>(kGetUtcTime);
  if (get == nullptr) return 0;
  const int64_t seconds = get(nullptr) + sdk_time_testOffsetMs() / 1000;
  if (out != nullptr) {
    // {low word, high word}, written bytewise so that any alignment will do.
    const uint32_t words[2] = {static_cast<uint32_t>(static_cast<uint64_t>(seconds)),
                               static_cast<uint32_t>(static_cast<uint64_t>(seconds) >> 32)};
    std::memcpy(out, words, sizeof words);
  }
  return seconds;
}

extern "C" int sdk_getTimeOfDay(SdkTimeOfDay *record) {
  const auto get = timeOperation<GetUtcTimeAsync>(kGetUtcTimeAsync);
  if (get == nullptr || record == nullptr) return 0;
  get(record, nullptr);
  if (const int64_t offset = sdk_time_testOffsetMs(); offset != 0) {
    const int64_t micro = int64_t{record->microseconds} + offset % 1000 * 1000;
    record->seconds += offset / 1000 + micro / 1000000;
    record->microseconds = static_cast<int32_t>(micro % 1000000);
  }
  return 1;
}

extern "C" int sdk_getTimeZone(void) {
  const auto get = timeOperation<GetTimeZone>(kGetTimeZone);
  return get != nullptr ? get() : SDK_TIME_ZONE_DEFAULT;
}

extern "C" int sdk_set_system_time(const int64_t * /*seconds*/) { return 1; }
