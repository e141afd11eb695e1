#include "sdk_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <thread>

namespace {

std::tm cTm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month;  // 0..11, or outside to test carrying
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

SdkTm sdkTm(const std::tm &t) {
  SdkTm s{};
  s.tm_sec = t.tm_sec;
  s.tm_min = t.tm_min;
  s.tm_hour = t.tm_hour;
  s.tm_mday = t.tm_mday;
  s.tm_mon = t.tm_mon;
  s.tm_year = t.tm_year;
  return s;
}

void expectSameFields(const SdkTm &s, const std::tm &c, int64_t t) {
  EXPECT_EQ(s.tm_sec, c.tm_sec) << t;
  EXPECT_EQ(s.tm_min, c.tm_min) << t;
  EXPECT_EQ(s.tm_hour, c.tm_hour) << t;
  EXPECT_EQ(s.tm_mday, c.tm_mday) << t;
  EXPECT_EQ(s.tm_mon, c.tm_mon) << t;
  EXPECT_EQ(s.tm_year, c.tm_year) << t;
  EXPECT_EQ(s.tm_wday, c.tm_wday) << t;
  EXPECT_EQ(s.tm_yday, c.tm_yday) << t;
  EXPECT_EQ(s.tm_isdst, 0) << t;
}

// sdk_gmtime(t) agrees with gmtime_r field by field, and sdk_mktime takes it back to t.
void expectMatchesGmtime(int64_t t) {
  const SdkTm *s = sdk_gmtime(&t);
  ASSERT_NE(s, nullptr) << t;
  std::tm c{};
  const time_t asTime = static_cast<time_t>(t);
  ASSERT_NE(gmtime_r(&asTime, &c), nullptr);
  expectSameFields(*s, c, t);
  EXPECT_EQ(sdk_mktime(s), t);
}

// sdk_mktime and sdk_gmtime agree with the C library's timegm and gmtime_r.
void checkAgainstCLibrary(std::tm input) {
  const SdkTm record = sdkTm(input);
  const int64_t expected = static_cast<int64_t>(timegm(&input));  // also normalises input
  EXPECT_EQ(sdk_mktime(&record), expected)
      << "year " << record.tm_year + 1900 << " month " << record.tm_mon << " day " << record.tm_mday;
  expectMatchesGmtime(expected);
}

TEST(SdkTimeConvert, CalendarTableAgainstCLibrary) {
  const std::tm table[] = {
      cTm(1970, 0, 1, 0, 0, 0),     cTm(1969, 11, 31, 23, 59, 59), cTm(2000, 1, 29, 12, 34, 56),
      cTm(2000, 2, 1, 0, 0, 0),     cTm(1900, 1, 28, 23, 59, 59),  cTm(1900, 2, 1, 0, 0, 0),
      cTm(2038, 0, 19, 3, 14, 7),   cTm(2038, 0, 19, 3, 14, 8),    cTm(2100, 1, 28, 23, 59, 59),
      cTm(2100, 2, 1, 0, 0, 0),     cTm(2100, 11, 31, 23, 59, 59), cTm(2400, 1, 29, 0, 0, 0),
      cTm(1600, 1, 29, 6, 0, 0),    cTm(1, 0, 1, 0, 0, 0),         cTm(9999, 11, 31, 23, 59, 59),
      cTm(2013, 9, 29, 14, 53, 3),  cTm(2024, 1, 29, 0, 0, 0),     cTm(1800, 0, 1, 0, 0, 0),
  };
  for (const std::tm &t : table) checkAgainstCLibrary(t);
}

TEST(SdkTimeConvert, OutOfRangeFieldsCarry) {
  const std::tm table[] = {
      cTm(2023, 12, 1, 0, 0, 0),   // month 12: January of the next year
      cTm(2023, -1, 15, 0, 0, 0),  // month -1: December of the year before
      cTm(2023, 25, 1, 0, 0, 0),   // two years on
      cTm(2023, -13, 1, 0, 0, 0),
      cTm(2024, 2, 0, 0, 0, 0),    // day 0: the last day of February, a leap year
      cTm(2023, 0, 400, 0, 0, 0),  // days past the year's end
      cTm(2023, 0, 1, 24, 0, 0),   // hour 24
      cTm(2023, 0, 1, 0, 0, -1),   // a second before midnight
      cTm(2023, 0, 1, -25, 61, 3661),
  };
  for (const std::tm &t : table) checkAgainstCLibrary(t);
}

TEST(SdkTimeConvert, RandomSecondsRoundTrip) {
  std::mt19937_64 random(20261217);
  // About year 1 to 9999.
  std::uniform_int_distribution<int64_t> seconds(-62135596800LL, 253402300799LL);
  for (int i = 0; i < 20000; ++i) {
    expectMatchesGmtime(seconds(random));
    if (HasFailure()) break;
  }
}

TEST(SdkTimeConvert, NullAndOverflow) {
  EXPECT_EQ(sdk_gmtime(nullptr), nullptr);
  EXPECT_EQ(sdk_localtime(nullptr), nullptr);
  EXPECT_EQ(sdk_mktime(nullptr), -1);
  const int64_t far = INT64_MAX / 2;
  EXPECT_EQ(sdk_gmtime(&far), nullptr) << "a year beyond 32 bits";
  // Adding the zone to seconds near the 64-bit limit fails instead of wrapping around.
  for (int64_t edge : {INT64_MAX, INT64_MAX - 28799, INT64_MIN}) {
    EXPECT_EQ(sdk_localtime(&edge), nullptr) << edge;
    EXPECT_EQ(sdk_gmtime(&edge), nullptr) << edge;
  }
  SdkTm extreme{};
  extreme.tm_year = INT32_MAX;
  extreme.tm_mon = INT32_MAX;
  extreme.tm_mday = INT32_MAX;
  extreme.tm_hour = INT32_MAX;
  EXPECT_GT(sdk_mktime(&extreme), 0) << "no overflow with every field at its largest";
}

TEST(SdkTimeConvert, RecordBelongsToTheCallingThread) {
  const int64_t mine = 0;
  const SdkTm *record = sdk_gmtime(&mine);
  std::thread([] {
    const int64_t other = 951782400;  // 2000-02-29
    sdk_gmtime(&other);
  }).join();
  EXPECT_EQ(record->tm_year, 70);
}

TEST(SdkTimeZone, WithoutTheTimeModule) {
  uint32_t words[2] = {7, 7};
  EXPECT_EQ(sdk_time_getWallClock(words), 0);
  EXPECT_EQ(words[0], 7u) << "nothing written without the module";
  SdkTimeOfDay record{123, 456};
  EXPECT_EQ(sdk_getTimeOfDay(&record), 0);
  EXPECT_EQ(record.seconds, 123);
  EXPECT_EQ(record.microseconds, 456);
  EXPECT_EQ(sdk_getTimeZone(), 28800);

  // Local time adds 8 hours; sdk_mktime takes it back as it stands.
  const int64_t times[] = {0, 951782400, 2147483647, 4107542399};
  for (int64_t t : times) {
    const SdkTm local = *sdk_localtime(&t);
    EXPECT_EQ(sdk_mktime(&local), t + 28800) << t;
    EXPECT_EQ(sdk_mktime(sdk_gmtime(&t)), t) << t;
  }
  const int64_t epoch = 0;
  EXPECT_EQ(sdk_localtime(&epoch)->tm_hour, 8);
  EXPECT_EQ(sdk_set_system_time(&epoch), 1);
}

}  // namespace
