#include "sdk_module.h"
#include "sdk_print.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

namespace {

// The wall clock, time of day and zone come from the registered "Dazuvuriv" table.
struct FakeClock {
  static inline int zone = 3600;
  static inline int64_t now = 1700000000;
  static int getTimeZone() { return zone; }
  static int64_t getUtcTime(void *out) {
    if (out != nullptr) std::memcpy(out, &now, sizeof now);
    return now;
  }
  static int getUtcTimeAsync(SdkTimeOfDay *record, void *) {
    record->seconds = now;
    record->microseconds = 250000;
    return 0;
  }
};

class TimeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sdk_modBridge_initialize(), 1); }
  void TearDown() override {
    sdk_unregisterModule("Dazuvuriv");
    sdk_modBridge_finalize();
  }
  void registerClock() {
    table[0] = reinterpret_cast<void *>(&FakeClock::getTimeZone);
    table[2] = reinterpret_cast<void *>(&FakeClock::getUtcTime);
    table[3] = reinterpret_cast<void *>(&FakeClock::getUtcTimeAsync);
    SdkModule record{};
    record.table = table;
    ASSERT_EQ(sdk_registerModule("Dazuvuriv", &record), 1);
  }
  void *table[10] = {};
};

TEST_F(TimeModuleTest, ReadsTheRegisteredClock) {
  registerClock();
  uint32_t words[2] = {};
  FakeClock::now = 0x123456789LL;
  EXPECT_EQ(sdk_time_getWallClock(words), 0x123456789LL);
  EXPECT_EQ(words[0], 0x23456789u);
  EXPECT_EQ(words[1], 0x1u);
  EXPECT_EQ(sdk_time_getWallClock(nullptr), 0x123456789LL);

  SdkTimeOfDay record{};
  EXPECT_EQ(sdk_getTimeOfDay(&record), 1);
  EXPECT_EQ(record.seconds, 0x123456789LL);
  EXPECT_EQ(record.microseconds, 250000);
  EXPECT_EQ(sdk_getTimeOfDay(nullptr), 0);

  FakeClock::zone = -18000;
  EXPECT_EQ(sdk_getTimeZone(), -18000);
  const int64_t t = 951782400;  // 2000-02-29 00:00 UTC
  const SdkTm local = *sdk_localtime(&t);
  EXPECT_EQ(local.tm_mday, 28) << "five hours west is still the 28th";
  EXPECT_EQ(local.tm_hour, 19);
  EXPECT_EQ(sdk_mktime(&local), t - 18000);
}

// The test clock moves the millisecond clock and the calendar time together, and wakes the
// services that wait for a moment of the clock.
TEST_F(TimeModuleTest, TheTestClockMovesEveryClockAndWakesTheWaiters) {
  registerClock();
  FakeClock::now = 1700000000;
  int woken = 0;
  const int id = sdk_time_addWakeListener([](void *user) { ++*static_cast<int *>(user); }, &woken);
  ASSERT_GT(id, 0);
  EXPECT_EQ(sdk_time_addWakeListener(nullptr, nullptr), 0);

  const int64_t before = sdk_time_getMs();
  EXPECT_EQ(sdk_testClock_advance(90'900), 90'900);
  EXPECT_EQ(woken, 1);
  const int64_t after = sdk_time_getMs();
  EXPECT_GE(after - before, 90'900);
  EXPECT_LT(after - before, 90'900 + 60'000) << "only the offset, not a real wait";
  EXPECT_EQ(sdk_time_getWallClock(nullptr), 1700000000 + 90);
  SdkTimeOfDay record{};
  ASSERT_EQ(sdk_getTimeOfDay(&record), 1);
  EXPECT_EQ(record.seconds, 1700000000 + 91) << "250 ms + 900 ms carry into the next second";
  EXPECT_EQ(record.microseconds, 150000);

  EXPECT_EQ(sdk_testClock_advance(-5), 90'900) << "the clock never goes back";
  sdk_time_removeWakeListener(id);
  sdk_testClock_advance(100);
  EXPECT_EQ(woken, 1) << "nothing moved, then a removed listener is not called";
  EXPECT_EQ(sdk_testClock_offset(), 91'000);
  sdk_testClock_reset();
  EXPECT_EQ(sdk_testClock_offset(), 0);
  EXPECT_EQ(sdk_time_getWallClock(nullptr), 1700000000);
}

// A held clock moves only by the test's steps; released (or reset), it runs with the real one.
TEST_F(TimeModuleTest, AHeldTestClockMovesOnlyByItsSteps) {
  sdk_testClock_hold(1);
  const int64_t held = sdk_time_getMs();
  usleep(20'000);
  EXPECT_EQ(sdk_time_getMs(), held);
  sdk_testClock_hold(1);
  EXPECT_EQ(sdk_time_getMs(), held) << "holding again keeps the first moment";
  sdk_testClock_advance(499);
  EXPECT_EQ(sdk_time_getMs(), held + 499);
  sdk_testClock_hold(0);
  EXPECT_GE(sdk_time_getMs(), held + 499 + 20);
  sdk_testClock_hold(1);
  sdk_testClock_reset();
  const int64_t running = sdk_time_getMs();
  usleep(20'000);
  EXPECT_GE(sdk_time_getMs(), running + 20) << "reset lets go of the hold";
}

}  // namespace
