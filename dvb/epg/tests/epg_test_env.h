// The EPG tests' surroundings: the box clock's "Dazuvuriv" table (one table for the whole test
// program, as the DVB core looks module tables up once; each test sets the UTC time and the
// zone), and a fixture with the real event pool and that clock.
#ifndef EPG_TEST_ENV_H
#define EPG_TEST_ENV_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbcore_test_env.h"
#include "sdk_memj.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"

namespace epgtest {

// Seconds since 1970 of a UTC date and time.
inline int64_t utc(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
  return timegm(&tm);
}

inline int g_zone = 0;
inline int64_t g_utc = 0;
inline int clockZone() { return g_zone; }
inline int64_t clockUtc(void *) { return g_utc; }
// Slots 0 (zone) and 2 (UTC now); the core also reads 1, 3 and 4 (set zone, local time, set
// UTC time), left empty so that the core's absent answers apply.
inline void *g_clockTable[5] = {reinterpret_cast<void *>(&clockZone), nullptr, reinterpret_cast<void *>(&clockUtc),
                                nullptr, nullptr};

// Registers the table (with a fresh module registry) and lets the DVB core find it.
inline void registerClock() {
  sdk_modBridge_initialize();
  SdkModule record{};
  record.table = g_clockTable;
  ASSERT_EQ(sdk_registerModule("Dazuvuriv", &record), 1);
  dvbcore_lookupInterfaces();
}

extern "C" void dvbcore_forgetInterfaces(void);

// Takes the table back, and the core's copy of it, so that a later test (a real stack with a
// TDT) does not reach this program's clock double.
inline void unregisterClock() {
  dvbcore_forgetInterfaces();
  sdk_unregisterModule("Dazuvuriv");
  sdk_modBridge_finalize();
}

// The real event pool and the box clock (at UTC, until a test sets the zone).
class EpgClockTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    configure("dvb-event-cache-size = 4096\n");
    DVBSetting_init();
    dvbcore_event_initialize();
    registerClock();
    g_zone = 0;
  }
  // Every record and text the test made is back in the pool.
  void TearDown() override {
    EXPECT_EQ(sdk_memj_getUsed(DVBCORE_EVENT_POOL), 0);
    unregisterClock();
    sdk_testClock_reset();
    dvbcore_event_finalize();
    DvbTest::TearDown();
  }
};

}  // namespace epgtest

#endif
