// Time and string utilities.

#include "pcsl_util.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "mc_mem.h"
#include "sdk_print.h"
#include "sdk_time.h"

namespace {

std::atomic<int64_t> gBaseTime{0};

// Wall-clock milliseconds since 1970: the box's time of day, else the host's clock.
int64_t wallClockMs() {
  SdkTimeOfDay now{};
  if (sdk_getTimeOfDay(&now)) return now.seconds * 1000 + now.microseconds / 1000;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

extern "C" char *pcsl_util_strdup(const char *text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(McMem_malloc(length, __FILE__, __LINE__));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

extern "C" int pcsl_util_currentTimeMillis(int64_t *out) {
  if (out == nullptr) return -1;
  *out = wallClockMs() - gBaseTime.load();
  return 0;
}

extern "C" void pcsl_util_addBaseTime(int32_t ms) {
  const int64_t base = gBaseTime.fetch_add(ms) + ms;
  SDK_LOG("debug-kvm-level", 7, "[j2me][SpectialTime] baseTime =[%d]\n", static_cast<int>(base));
}

extern "C" int pcsl_util_getLocalTime(PcslLocalTime *record) {
  if (record == nullptr) return -1;
  int64_t ms = 0;
  pcsl_util_currentTimeMillis(&ms);
  int64_t seconds = ms / 1000;
  int64_t millis = ms % 1000;
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const time_t when = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&when, &local) == nullptr) return -1;
  record->year = local.tm_year + 1900;
  record->month = local.tm_mon + 1;
  record->day = local.tm_mday;
  record->hour = local.tm_hour;
  record->minute = local.tm_min;
  record->second = local.tm_sec;
  record->millisecond = static_cast<int32_t>(millis);
  record->weekday = local.tm_wday;
  record->yearDay = local.tm_yday + 1;
  record->isDst = local.tm_isdst > 0 ? 1 : (local.tm_isdst == 0 ? 0 : -1);
  record->gmtOffset = static_cast<int32_t>(local.tm_gmtoff);
  return 0;
}
