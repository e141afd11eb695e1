// The box's local time and weekly start times (user_time.h).
#include "user_time.h"

#include <cstdio>
#include <cstring>

#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "sdk_time.h"

namespace {

constexpr int64_t kDay = 86400;

// The broken-down local calendar of local seconds; false when they do not fit.
bool breakDown(int64_t seconds, SdkTm *out) {
  const SdkTm *tm = sdk_gmtime(&seconds);
  // On failure out keeps its old content; callers that go on regardless rely on having zeroed it.
  if (!tm) return false;
  *out = *tm;
  return true;
}

// The format must take six ints in the order year, month, day, hour, minute, second. A time that
// cannot be broken down is not logged.
void logTime(const char *format, int64_t seconds) {
  SdkTm tm{};
  if (!breakDown(seconds, &tm)) return;
  DVBC_LOG(format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

// Reads exactly count decimal digits from position from: in "20240315", from 4 and count 2 give 3.
// A terminator inside the range counts as a non-digit and ends the read. *out is written only on
// success, and up to nine digits fit an int.
extern "C" int UserTime_digits(const char *s, int from, int count, int *out) {
  int v = 0;
  for (int i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return 1;
}

// Here month runs from 1 to 12, unlike the month in UserTime, which counts from 0. Other months
// give 0. February has 29 days in 2000 but 28 in 1900.
extern "C" int UserTime_daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

extern "C" int64_t alarm_get_system_time(void) {
  SdkTimeOfDay record{};
  // Zero stands for a clock that is not set yet, and callers test for it before calculating with
  // the result.
  if (dvbcore_getLocalTime(&record, nullptr) != 0 || record.seconds == 0) return 0;
  // The box clock keeps UTC; orders, alarms and statistics count in local seconds.
  const int64_t local = record.seconds + static_cast<int64_t>(static_cast<intptr_t>(dvbcore_getTimeZone()));
  logTime("[RAZEVA][DVBUSER]UserChannel.alarm_get_system_time Time : = %04d%02d%02d&%02d:%02d:%02d\n", local);
  return local;
}

// With timeOfDayOnly the date is ignored: 20:30:00 gives 73800. Otherwise the fields go over
// unchanged, so year counts from 1900 and month from 0, as UserTime_fromSeconds fills them.
extern "C" int64_t UserTime_toSeconds(const UserTime *r, int timeOfDayOnly) {
  if (!r) return 0;
  if (timeOfDayOnly) return r->hour * 3600 + r->minute * 60 + r->second;
  SdkTm tm{};
  tm.tm_year = r->year;
  tm.tm_mon = r->month;
  tm.tm_mday = r->day;
  tm.tm_hour = r->hour;
  tm.tm_min = r->minute;
  tm.tm_sec = r->second;
  return sdk_mktime(&tm);
}

extern "C" int UserTime_fromSeconds(int64_t seconds, UserTime *r) {
  if (!r) return 0;
  // Cleared before the conversion, so a failed call leaves an all-zero record and not stale
  // fields.
  std::memset(r, 0, sizeof *r);
  SdkTm tm{};
  if (!breakDown(seconds, &tm) || tm.tm_year < 0 || tm.tm_year > 0xFFFF) return 0;
  r->year = static_cast<uint16_t>(tm.tm_year);
  r->month = static_cast<uint8_t>(tm.tm_mon);
  r->day = static_cast<uint8_t>(tm.tm_mday);
  r->hour = static_cast<uint8_t>(tm.tm_hour);
  r->minute = static_cast<uint8_t>(tm.tm_min);
  r->second = static_cast<uint8_t>(tm.tm_sec);
  return 1;
}

// A full text such as 20240315&20:30:00 has 17 characters and needs 18 bytes; a smaller buffer
// gets a shortened, still terminated text. A time that cannot be broken down gives an empty
// string.
extern "C" void UserTime_format(int64_t seconds, char *buffer, int size) {
  if (!buffer || size <= 0) return;
  buffer[0] = 0;
  SdkTm tm{};
  if (!breakDown(seconds, &tm)) return;
  std::snprintf(buffer, static_cast<size_t>(size), "%04d%02d%02d&%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Fills out with the next start for each weekday in mask, earliest first, and returns how many
// there are. Bit j stands for tm_wday j, so bit 0 is Sunday, and out needs room for seven. Without
// any weekday the record's own date is the single start. Returns -1 for null arguments or, with
// weekdays, when the clock is not set.
extern "C" int SwitchStartTimeByWeekly(const UserTime *record, int64_t duration, int, uint8_t mask, int64_t *out,
                                       int64_t zone) {
  if (!record || !out) return -1;
  if ((mask & 0x7F) == 0) {
    out[0] = UserTime_toSeconds(record, 0);
    logTime("[RAZEVA][DVBUSER]UserChannel.Time : = %04d%02d%02d&%02d:%02d:%02d\n", out[0]);
    return 1;
  }
  const int64_t timeOfDay = UserTime_toSeconds(record, 1);
  const int64_t now = alarm_get_system_time();
  SdkTm tm{};
  if (now == 0 || !breakDown(now, &tm)) return -1;
  logTime("[RAZEVA][DVBUSER]UserChannel.Time : = %04d%02d%02d&%02d:%02d:%02d\n", now);
  const int weekday = tm.tm_wday;
  // Today's midnight plus the wanted time of day; whole days are added to it below.
  const int64_t base = now - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) + timeOfDay;
  int count = 0;
  for (int j = 0; j < 7; ++j) {
    if (!(mask & (1u << j))) continue;
    // With today Wednesday (3), Monday (1) lies 7 - 3 + 1 = 5 days ahead, and Friday (5) takes the
    // other branch with 5 - 3 = 2.
    const int64_t nextWeek = base + (7 - weekday + j) * kDay;
    int64_t start = j < weekday ? nextWeek : base + (j - weekday) * kDay;
    // Today's start is kept while it is still running. At 20:00, with zone 0, a 19:00 start
    // lasting 1800 seconds ended at 19:30 and moves on a week; one lasting 7200 seconds stays.
    if (j >= weekday && start + zone + duration < now) start = nextWeek;
    UserTime_log("SwitchStartTimeByWeekly", __LINE__, start);
    int at = count;
    // Insertion keeps out ascending, since weekday order is not time order: in the example above
    // Friday must move ahead of Monday.
    while (at > 0 && out[at - 1] > start) {
      out[at] = out[at - 1];
      --at;
    }
    out[at] = start;
    ++count;
  }
  return count;
}

extern "C" void UserTime_log(const char *label, int line, int64_t time) {
  SdkTm t{};
  // The result is not checked: if the time does not fit, t stays zero and is printed as
  // 19000100&00:00:00.
  breakDown(time, &t);
  const int64_t now = alarm_get_system_time();
  SdkTm n{};
  if (now != 0 && breakDown(now, &n)) {
    DVBC_LOG("[RAZEVA][DVBUSER][%s(%d)] systime: %d[%04d%02d%02d&%02d:%02d:%02d] time: %d[%04d%02d%02d&%02d:%02d:%02d]\n",
             label ? label : "", line, static_cast<int>(now), n.tm_year + 1900, n.tm_mon + 1, n.tm_mday, n.tm_hour,
             n.tm_min, n.tm_sec, static_cast<int>(time), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
             t.tm_sec);
  } else {
    DVBC_LOG("[RAZEVA][DVBUSER][%s(%d)] [TDT not ready] time: %d[%04d%02d%02d&%02d:%02d:%02d]\n", label ? label : "",
             line, static_cast<int>(time), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  }
}
