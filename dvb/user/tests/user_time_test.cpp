// The box's local time and the weekly start times against python3's datetime and zoneinfo:
// the box keeps local seconds, so a repetition stays at its local time of day across a change
// to daylight-saving time, and without a clock there is nothing to expand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "user_time.h"
#include "user_time_env.h"

namespace {

using nlohmann::json;

class UserTimeFunctions : public usertest::UserTimeTest {};

UserTime record(int hour, int minute, int second) {
  UserTime r{};
  r.year = 100;
  r.day = 1;
  r.hour = static_cast<uint8_t>(hour);
  r.minute = static_cast<uint8_t>(minute);
  r.second = static_cast<uint8_t>(second);
  return r;
}

uint8_t mask(const std::vector<int> &days) {
  uint8_t m = 0;
  for (int d : days) m = static_cast<uint8_t>(m | (1u << d));
  return m;
}

TEST_F(UserTimeFunctions, WeeklyStartsAgreeWithPython) {
  struct Case {
    const char *name;
    const char *utc;  // the instant the box's clock shows, in the zone below
    const char *zone;
    std::vector<int> days;
    int64_t duration;
    int zoneSeconds;
  };
  // 2026-12-30 is a Wednesday; 2027-03-28 is the day Central Europe moves to summer time.
  const Case cases[] = {
      {"Wednesday 21:00, Monday Wednesday Friday", "2026-12-30T21:00:00", "UTC", {1, 3, 5}, 1800, 0},
      {"Wednesday 20:10: today's start still counts", "2026-12-30T20:10:00", "UTC", {1, 3, 5}, 1800, 0},
      {"20:40: today's start plus the duration has passed", "2026-12-30T20:40:00", "UTC", {1, 3, 5}, 1800, 0},
      {"all seven days", "2026-12-30T21:00:00", "UTC", {0, 1, 2, 3, 4, 5, 6}, 1800, 0},
      {"the zone counts in the passed check", "2026-12-30T20:10:00", "UTC", {3}, 0, -900},
      {"UTC+8", "2026-12-30T13:00:00", "Asia/Shanghai", {1, 3, 5}, 1800, 28800},
      {"UTC+8 at 20:10", "2026-12-30T12:10:00", "Asia/Shanghai", {1, 3, 5}, 1800, 0},
      {"summer time inside the week", "2027-03-24T20:00:00", "Europe/Berlin", {1, 3, 5}, 1800, 0},
      {"summer time, all seven days", "2027-03-24T20:00:00", "Europe/Berlin", {0, 1, 2, 3, 4, 5, 6}, 1800, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const json expected = local({{"utc", c.utc}, {"zone", c.zone}, {"time", "20:00:00"}, {"days", c.days},
                                 {"duration", c.duration}, {"zone_seconds", c.zoneSeconds}});
    setNow(expected["now"].get<int64_t>());
    const UserTime r = record(20, 0, 0);
    int64_t out[7] = {};
    const int n = SwitchStartTimeByWeekly(&r, c.duration, 0, mask(c.days), out, c.zoneSeconds);
    ASSERT_EQ(n, static_cast<int>(expected["starts"].size())) << expected.dump();
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(out[i], expected["starts"][i].get<int64_t>()) << i << " " << expected.dump();
      EXPECT_EQ(out[i] % 86400, 20 * 3600) << "at 20:00 local";
      EXPECT_GE(out[i] + c.zoneSeconds + c.duration, expected["now"].get<int64_t>());
      EXPECT_LT(out[i], expected["now"].get<int64_t>() + 7 * 86400);
    }
  }
}

TEST_F(UserTimeFunctions, TheWednesdayCaseInOrder) {
  setNow(at(2026, 12, 30, 21, 0, 0));
  const UserTime r = record(20, 0, 0);
  int64_t out[7] = {};
  ASSERT_EQ(SwitchStartTimeByWeekly(&r, 1800, 0, mask({1, 3, 5}), out, 0), 3);
  EXPECT_EQ(out[0], at(2027, 1, 1, 20, 0, 0)) << "Friday";
  EXPECT_EQ(out[1], at(2027, 1, 4, 20, 0, 0)) << "next Monday";
  EXPECT_EQ(out[2], at(2027, 1, 6, 20, 0, 0)) << "next Wednesday";
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER][SwitchStartTimeByWeekly("));
  EXPECT_TRUE(logged("UserChannel.Time : = 20261230&21:00:00"));
}

TEST_F(UserTimeFunctions, EdgesOfTheExpansionAndTheClock) {
  UserTime r{};
  r.year = 126;
  r.month = 11;
  r.day = 31;
  r.hour = 23;
  r.minute = 59;
  r.second = 58;
  int64_t out[7] = {};
  // Mask 0 needs no clock: the record's own date-time.
  EXPECT_EQ(SwitchStartTimeByWeekly(&r, 0, 0, 0, out, 0), 1);
  EXPECT_EQ(out[0], at(2026, 12, 31, 23, 59, 58));
  EXPECT_EQ(UserTime_toSeconds(&r, 1), 23 * 3600 + 59 * 60 + 58);
  EXPECT_EQ(UserTime_toSeconds(nullptr, 0), 0);
  // No clock: no time, no weekly expansion.
  EXPECT_EQ(alarm_get_system_time(), 0);
  EXPECT_EQ(SwitchStartTimeByWeekly(&r, 0, 0, 0x02, out, 0), -1);
  UserTime_log("edge", 1, out[0]);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER][edge(1)] [TDT not ready] time:"));
  EXPECT_EQ(SwitchStartTimeByWeekly(nullptr, 0, 0, 0, out, 0), -1);
  EXPECT_EQ(SwitchStartTimeByWeekly(&r, 0, 0, 0, nullptr, 0), -1);
  // The clock runs on with the test clock.
  setNow(at(2026, 12, 30, 12, 0, 0));
  advance(61000);
  EXPECT_EQ(alarm_get_system_time(), at(2026, 12, 30, 12, 1, 1));
  EXPECT_TRUE(logged("UserChannel.alarm_get_system_time Time : = 20261230&12:01:01"));
  UserTime back{};
  ASSERT_EQ(UserTime_fromSeconds(at(2024, 2, 29, 7, 8, 9), &back), 1);
  EXPECT_EQ(back.year, 124);
  EXPECT_EQ(back.month, 1);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(UserTime_toSeconds(&back, 0), at(2024, 2, 29, 7, 8, 9));
}

}  // namespace
