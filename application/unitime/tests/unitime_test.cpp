// Unified time: the "Dazuvuriv" table slot by slot and as the SDK reads it, the time zone,
// the clock set by modules and first taken from the host, and the NTP slots.
#include "unitime.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "control_registry.h"
#include "epg_event.h"
#include "sdk_module.h"
#include "sdk_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

std::atomic<int64_t> g_ms{0};
int64_t fakeMs() { return g_ms.load(); }

struct Stored {
  std::string name;
  int type;
  intptr_t value;
};
std::vector<Stored> g_stored;
int recordSetting(const char *name, int type, intptr_t value) {
  g_stored.push_back({name, type, value});
  return 0;
}

constexpr int64_t k20131029 = 1383058383;  // 2013-10-29 14:53:03 UTC

class UnitimeTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    Dazuvuriv_resetClock();
    g_ms = 10000;
    Dazuvuriv_setMsSource(&fakeMs);
    g_stored.clear();
    ASSERT_EQ(ControlRegistry_set("StorageManager_setValue2", reinterpret_cast<void *>(&recordSetting)), 1);
  }
  void TearDown() override {
    Dazuvuriv_finalize();
    Dazuvuriv_setMsSource(nullptr);
    Dazuvuriv_resetClock();
    ControlRegistry_reset();
    sdk_modBridge_finalize();
    SdkTest::TearDown();
  }
  DazuvurivInterface *table() { return static_cast<DazuvurivInterface *>(sdk_getModuleOps("Dazuvuriv")); }
};

TEST_F(UnitimeTest, TableSlotBySlotAndTheSdkClockReadsIt) {
  EXPECT_EQ(Dazuvuriv_start(), 0) << "never initialised";
  ASSERT_EQ(Dazuvuriv_initialize(), 1);
  EXPECT_EQ(Dazuvuriv_initialize(), 1);
  ASSERT_EQ(Dazuvuriv_start(), 1);
  DazuvurivInterface *t = table();
  ASSERT_NE(t, nullptr);
  void **slots = reinterpret_cast<void **>(t);
  const void *named[] = {reinterpret_cast<void *>(&Dazuvuriv_getTimezone), reinterpret_cast<void *>(&Dazuvuriv_setTimezone),
                         reinterpret_cast<void *>(&Dazuvuriv_getUtcTime), reinterpret_cast<void *>(&Dazuvuriv_getUtcTimeAsync),
                         reinterpret_cast<void *>(&Dazuvuriv_setUtcTime)};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(slots[i], named[i]) << "slot " << i;
  EXPECT_EQ(slots[7], reinterpret_cast<void *>(&ntp_set_utc_server_ip));
  EXPECT_EQ(slots[8], reinterpret_cast<void *>(&ntp_init_time_for_system));
  EXPECT_EQ(t->ntpRequest(nullptr), -1);
  ASSERT_NE(t->ntpText(), nullptr);
  EXPECT_STREQ(t->ntpText(), "");
  EXPECT_EQ(t->ntpState(), 0);

  // The SDK's wall clock, time of day and zone are slots 2, 3 and 0.
  EXPECT_EQ(t->setUtcTime(2013, 10, 29, 14, 53, 3), 0);
  g_ms = 12500;
  uint32_t words[2] = {};
  EXPECT_EQ(sdk_time_getWallClock(words), k20131029 + 2);
  EXPECT_EQ((static_cast<int64_t>(words[1]) << 32) | words[0], k20131029 + 2);
  SdkTimeOfDay now{};
  EXPECT_EQ(sdk_getTimeOfDay(&now), 1);
  EXPECT_EQ(now.seconds, k20131029 + 2);
  EXPECT_EQ(now.microseconds, 500000);
  EXPECT_EQ(sdk_getTimeZone(), 28800);
  t->setTimezone(-5);
  EXPECT_EQ(sdk_getTimeZone(), -18000);

  ASSERT_EQ(Dazuvuriv_finalize(), 0);
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(sdk_time_getWallClock(nullptr), 0) << "the SDK finds no clock once the table is gone";
}

TEST_F(UnitimeTest, TimeZonesAreHoursFromMinus12To12AndSecondsOtherwise) {
  const struct {
    int zone, seconds;
  } cases[] = {{8, 28800}, {3600, 3600}, {-12, -43200}, {12, 43200}, {13, 13},
               {-13, -13}, {0, 0},       {-5, -18000},  {19800, 19800}};
  for (const auto &c : cases) {
    g_stored.clear();
    EXPECT_EQ(Dazuvuriv_setTimezone(c.zone), c.seconds) << c.zone;
    EXPECT_EQ(Dazuvuriv_getTimezone(), c.seconds) << c.zone;
    ASSERT_EQ(g_stored.size(), 1u);
    EXPECT_EQ(g_stored[0].name, "JsTimeZone");
    EXPECT_EQ(g_stored[0].type, 0);
    EXPECT_EQ(g_stored[0].value, c.seconds);
  }
  ControlRegistry_reset();  // without a settings store the clock still takes the zone
  EXPECT_EQ(Dazuvuriv_setTimezone(2), 7200);
  EXPECT_EQ(Dazuvuriv_getTimezone(), 7200);
}

// The clock keeps the UTC it is given whatever the zone; local time adds the zone once.
TEST_F(UnitimeTest, ASetClockKeepsUtcAndLocalTimeAddsTheZoneOnce) {
  ASSERT_EQ(Dazuvuriv_initialize(), 1);
  const struct {
    int zone;
    int year, month, day, hour, minute, second;
    int64_t calendar;
  } cases[] = {
      {28800, 2013, 10, 29, 14, 53, 3, k20131029},
      {28800, 2013 + 0x10000, 10 + 0x10000, 29 + 0x10000, 14 + 0x100, 53 + 0x100, 3 + 0x100, k20131029},
      {0, 2000, 2, 29, 23, 59, 59, 951868799},
      {-18000, 1970, 1, 1, 0, 0, 0, 0},
      {3600, 2038, 1, 19, 3, 14, 8, 2147483648LL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.calendar);
    Dazuvuriv_setTimezone(c.zone);
    g_ms = 10000;
    EXPECT_EQ(Dazuvuriv_setUtcTime(c.year, c.month, c.day, c.hour, c.minute, c.second), 0);
    EXPECT_EQ(Dazuvuriv_getUtcTime(nullptr), c.calendar);
    g_ms = 12500;
    int64_t out = 0;
    EXPECT_EQ(Dazuvuriv_getUtcTime(&out), c.calendar + 2);
    EXPECT_EQ(out, c.calendar + 2);
    EXPECT_EQ(Dazuvuriv_lastMicroseconds(), 500000);
    g_ms = 10999;
    Dazuvuriv_getUtcTime(nullptr);
    EXPECT_EQ(Dazuvuriv_lastMicroseconds(), 999000);
    // The SDK's local time of the wall clock is the calendar time plus the zone.
    const int64_t wall = sdk_time_getWallClock(nullptr), shifted = c.calendar + c.zone;
    ASSERT_NE(sdk_gmtime(&shifted), nullptr);
    const SdkTm want = *sdk_gmtime(&shifted);
    ASSERT_NE(sdk_localtime(&wall), nullptr);
    const SdkTm got = *sdk_localtime(&wall);
    EXPECT_EQ(std::vector<int>({got.tm_year, got.tm_mon, got.tm_mday, got.tm_hour, got.tm_min, got.tm_sec}),
              std::vector<int>({want.tm_year, want.tm_mon, want.tm_mday, want.tm_hour, want.tm_min, want.tm_sec}));
  }
  // At the default zone a TDT's 13:36 UTC is 21:36 local, on the same day.
  Dazuvuriv_setTimezone(28800);
  ASSERT_EQ(Dazuvuriv_setUtcTime(2026, 12, 30, 13, 36, 0), 0);
  const int64_t wall = sdk_time_getWallClock(nullptr);
  const SdkTm utc = *sdk_gmtime(&wall);
  EXPECT_EQ(std::vector<int>({utc.tm_mday, utc.tm_hour, utc.tm_min}), std::vector<int>({30, 13, 36}));
  const SdkTm local = *sdk_localtime(&wall);
  EXPECT_EQ(std::vector<int>({local.tm_mday, local.tm_hour, local.tm_min}), std::vector<int>({30, 21, 36}));
}

// The EPG's "now" over the real clock: a TDT's 13:36 UTC at the default zone is 21:36 local, so
// an event broadcast as 13:00-14:00 UTC (21:00-22:00 local) is on now and one at 14:00 is still
// to come, on the same local day.
TEST_F(UnitimeTest, TheEpgsNowIsTheClocksUtcPlusTheZoneOnce) {
  ASSERT_EQ(Dazuvuriv_initialize(), 1);
  ASSERT_EQ(Dazuvuriv_setTimezone(28800), 28800);
  ASSERT_EQ(Dazuvuriv_setUtcTime(2026, 12, 30, 13, 36, 0), 0);
  const auto at = [](int hour) {
    EPGEvent e{};
    e.start_year = 126, e.start_month = 12, e.start_day = 30;
    e.start_hour = static_cast<uint8_t>((hour / 10) << 4 | hour % 10);
    e.duration = 0x010000;  // one hour
    e.table_id = 0x50;
    return e;
  };
  EPGEvent onNow = at(13), next = at(14), ended = at(12);
  EXPECT_EQ(DvbEpg_playStatus(&onNow, 28800), 0);
  EXPECT_EQ(DvbEpg_playStatus(&next, 28800), 1);
  EXPECT_EQ(DvbEpg_playStatus(&ended, 28800), -1);
}

struct Seen {
  std::vector<int64_t> seconds;
  static int callback(uintptr_t user, SdkTimeOfDay *record) {
    reinterpret_cast<Seen *>(user)->seconds.push_back(record->seconds);
    return 0;
  }
};

// The first reading takes the host's clock when nothing set the clock yet, however long the
// box has been up (here more than an hour).
TEST_F(UnitimeTest, TheFirstReadingTakesTheHostClock) {
  ASSERT_EQ(Dazuvuriv_initialize(), 1);
  g_ms = 4'000'000;
  Seen seen;
  DazuvurivHandler handler{&Seen::callback, reinterpret_cast<uintptr_t>(&seen)};
  SdkTimeOfDay record{};
  // The bounds are read from the clock the module reads: std::time may run on the coarse clock,
  // a tick behind, and read the second before the module's reading.
  auto hostSeconds = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec);
  };
  const int64_t before = hostSeconds();
  EXPECT_EQ(Dazuvuriv_getUtcTimeAsync(&record, &handler), 1) << "the clock was not set";
  const int64_t after = hostSeconds();
  EXPECT_EQ(seen.seconds, std::vector<int64_t>{4000}) << "the handler saw the clock before it was set";
  EXPECT_GE(record.seconds, before);
  EXPECT_LE(record.seconds, after);
  EXPECT_EQ(record.microseconds % 1000, 0);
  EXPECT_GE(Dazuvuriv_getUtcTime(nullptr), before);
  EXPECT_LE(Dazuvuriv_getUtcTime(nullptr), after);

  // Later readings run from that; a module's setting replaces it, the host is not read again.
  ASSERT_EQ(Dazuvuriv_setUtcTime(2013, 10, 29, 14, 53, 3), 0);
  g_ms += 1000;
  EXPECT_EQ(Dazuvuriv_getUtcTimeAsync(&record, nullptr), 0);
  EXPECT_EQ(record.seconds, k20131029 + 1);
  EXPECT_EQ(Dazuvuriv_getUtcTimeAsync(nullptr, &handler), 0) << "a null record does nothing";
  EXPECT_EQ(seen.seconds.size(), 1u);
}

TEST_F(UnitimeTest, AClockSetBeforeTheFirstReadingIsKept) {
  ASSERT_EQ(Dazuvuriv_initialize(), 1);
  ASSERT_EQ(Dazuvuriv_setUtcTime(2013, 10, 29, 14, 53, 3), 0);
  SdkTimeOfDay record{};
  EXPECT_EQ(Dazuvuriv_getUtcTimeAsync(&record, nullptr), 0);
  EXPECT_EQ(record.seconds, k20131029);
  EXPECT_EQ(Dazuvuriv_getUtcTime(nullptr), k20131029);

  EXPECT_EQ(ntp_set_utc_server_ip("192.0.2.1"), 0);
  EXPECT_EQ(ntp_set_utc_server_ip(nullptr), 0);
  EXPECT_EQ(Dazuvuriv_getUtcTime(nullptr), k20131029) << "NTP never changes the clock";
}

TEST_F(UnitimeTest, WithoutTheModuleTheRecordIsFilledAndTheResultIsMinusOne) {
  ASSERT_EQ(Dazuvuriv_setUtcTime(2013, 10, 29, 14, 53, 3), 0);
  Seen seen;
  DazuvurivHandler handler{&Seen::callback, reinterpret_cast<uintptr_t>(&seen)};
  SdkTimeOfDay record{};
  EXPECT_EQ(Dazuvuriv_getUtcTimeAsync(&record, &handler), -1);
  EXPECT_EQ(record.seconds, k20131029);
  EXPECT_TRUE(seen.seconds.empty());
}

// A handler that asks again from inside its callback: the inner request is answered only when
// the clock already holds a date.
struct Reentrant {
  int depth = 0;
  int calls = 0;
  static int callback(uintptr_t user, SdkTimeOfDay *record) {
    auto *self = reinterpret_cast<Reentrant *>(user);
    ++self->calls;
    if (self->depth++ == 0) {
      DazuvurivHandler again{&Reentrant::callback, user};
      SdkTimeOfDay inner = *record;
      Dazuvuriv_getUtcTimeAsync(&inner, &again);
    }
    return 0;
  }
};

TEST_F(UnitimeTest, ARepeatedRequestInsideAHandler) {
  ASSERT_EQ(Dazuvuriv_initialize(), 1);
  SdkTimeOfDay record{};
  ASSERT_EQ(Dazuvuriv_getUtcTimeAsync(&record, nullptr), 1);  // sets the clock from the host

  Reentrant set;
  DazuvurivHandler handler{&Reentrant::callback, reinterpret_cast<uintptr_t>(&set)};
  EXPECT_EQ(Dazuvuriv_getUtcTimeAsync(&record, &handler), 0);
  EXPECT_EQ(set.calls, 2) << "a dated clock answers the repeated request";
  EXPECT_NE(sdktest::Capture::all().find("Do not repeat Calling get_utc_time"), std::string::npos);

  Dazuvuriv_setTimezone(0);  // a clock set, but far from any date: below 10000 seconds
  Dazuvuriv_setUtcTime(1970, 1, 1, 0, 0, 5);
  Reentrant early;
  handler.user = reinterpret_cast<uintptr_t>(&early);
  Dazuvuriv_getUtcTimeAsync(&record, &handler);
  EXPECT_EQ(early.calls, 1);
}

}  // namespace
