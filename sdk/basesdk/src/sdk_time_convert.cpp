// Conversions between seconds since 1970 and broken-down calendar time (proleptic
// Gregorian calendar, no leap seconds), independent of the host's time zone.
#include "sdk_time.h"

#include <cstdint>
#include <limits>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Days from 1970-01-01 to year-month(1..12)-day(1..31).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  int64_t year;
  int64_t month;  // 1..12
  int64_t day;    // 1..31
};

Civil civilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = floorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;
  Civil c;
  c.day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  c.month = shifted < 10 ? shifted + 3 : shifted - 9;
  c.year = yearOfEra + era * 400 + (c.month <= 2);
  return c;
}

thread_local SdkTm brokenDown;

}  // namespace

extern "C" SdkTm *sdk_gmtime(const int64_t *seconds) {
  if (seconds == nullptr) return nullptr;
  const int64_t days = floorDiv(*seconds, kSecondsPerDay);
  const int64_t within = floorMod(*seconds, kSecondsPerDay);
  const Civil c = civilFromDays(days);
  const int64_t years = c.year - 1900;
  if (years < std::numeric_limits<int32_t>::min() || years > std::numeric_limits<int32_t>::max())
    return nullptr;
  SdkTm &t = brokenDown;
  t.tm_sec = static_cast<int32_t>(within % 60);
  t.tm_min = static_cast<int32_t>(within / 60 % 60);
  t.tm_hour = static_cast<int32_t>(within / 3600);
  t.tm_mday = static_cast<int32_t>(c.day);
  t.tm_mon = static_cast<int32_t>(c.month - 1);
  t.tm_year = static_cast<int32_t>(years);
  t.tm_wday = static_cast<int32_t>(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  t.tm_yday = static_cast<int32_t>(days - daysFromCivil(c.year, 1, 1));
  t.tm_isdst = 0;
  return &t;
}

extern "C" SdkTm *sdk_localtime(const int64_t *seconds) {
  if (seconds == nullptr) return nullptr;
  int64_t local = 0;
  if (__builtin_add_overflow(*seconds, int64_t{sdk_getTimeZone()}, &local)) return nullptr;
  return sdk_gmtime(&local);
}

extern "C" int64_t sdk_mktime(const SdkTm *time) {
  if (time == nullptr) return -1;
  // Every field fits 32 bits, so the sums below stay far inside 64 bits.
  const int64_t month = time->tm_mon;
  const int64_t year = int64_t{1900} + time->tm_year + floorDiv(month, 12);
  const int64_t days = daysFromCivil(year, floorMod(month, 12) + 1, 1) + (int64_t{time->tm_mday} - 1);
  return days * kSecondsPerDay + int64_t{time->tm_hour} * 3600 + int64_t{time->tm_min} * 60 +
         time->tm_sec;
}
