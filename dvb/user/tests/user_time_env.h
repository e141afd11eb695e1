// The fixture of the reservation and alarm tests: the user database's file fixture with the
// box clock of a "Dazuvuriv" double (local seconds the test sets, running on with the test
// clock, which is held) and the DVB core's recording "control" table, through which page
// events reach the pages. local() asks python3's datetime/zoneinfo for the expected times.
#ifndef USER_TIME_ENV_H
#define USER_TIME_ENV_H

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dvbc_shell_env.h"
#include "dvbcore_interface.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "user_db_env.h"

extern "C" int dvbcore_lookupInterfaces(void);
extern "C" void dvbcore_forgetInterfaces(void);

namespace usertest {

struct BoxClock {
  static inline std::atomic<int64_t> base{0};  // local seconds at `mark`; 0: no time yet
  static inline std::atomic<int64_t> mark{0};  // the test clock's offset when base was set
  static inline std::atomic<int> zone{0};
  static int64_t now() {
    const int64_t b = base.load();
    return b ? b + (sdk_testClock_offset() - mark.load()) / 1000 : 0;
  }
  static uintptr_t timeZone() { return static_cast<uintptr_t>(static_cast<intptr_t>(zone.load())); }
  static uintptr_t localTime(void *record, void *) {
    if (!record) return 0;
    auto *r = static_cast<SdkTimeOfDay *>(record);
    // The box clock keeps UTC: the local seconds less the zone.
    const int64_t local = now();
    r->seconds = local ? local - zone.load() : 0;
    r->microseconds = 0;
    return r->seconds ? 0 : 1;
  }
  static inline void *table[10] = {};
  // Registers the clock as the "Dazuvuriv" table: 1, or 0 when a table of that name is there.
  static int install() {
    table[0] = reinterpret_cast<void *>(&timeZone);
    table[3] = reinterpret_cast<void *>(&localTime);
    SdkModule clock{};
    clock.table = table;
    return sdk_registerModule("Dazuvuriv", &clock);
  }
};

class UserTimeTest : public UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    for (int id = 1; id <= 4; ++id) std::filesystem::remove(dvbtest::dvbHostPath("dvb_alarm_" + std::to_string(id)));
    sdk_modBridge_initialize();
    sdk_testClock_hold(1);
    BoxClock::base = 0;
    BoxClock::zone = 0;
    ASSERT_EQ(BoxClock::install(), 1);
    dvbtest::ControlDouble::install();
    dvbcore_forgetInterfaces();
    dvbcore_lookupInterfaces();
    dvbtest::Recorder::clear();
  }
  void TearDown() override {
    dvbcore_forgetInterfaces();
    sdk_unregisterModule("Dazuvuriv");
    sdk_unregisterModule("control");
    sdk_modBridge_finalize();
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    UserDbTest::TearDown();
  }
  // The box's local time becomes `seconds` (0: no time yet).
  static void setNow(int64_t seconds) {
    BoxClock::mark = sdk_testClock_offset();
    BoxClock::base = seconds;
  }
  static void advance(int64_t ms) { sdk_testClock_advance(ms); }
  // The expected values of weekly_starts.py for the query.
  static nlohmann::json local(const nlohmann::json &query) {
    const std::string input = (std::filesystem::current_path() / "weekly_query.json").string();
    std::ofstream(input) << query.dump();
    const std::string out =
        dvbtest::run(std::string(USER_PYTHON) + " '" + USER_TEST_DIR + "/weekly_starts.py' < '" + input + "'");
    std::filesystem::remove(input);
    return nlohmann::json::parse(out);
  }
  // Local seconds of a naive local date-time.
  static int64_t at(int year, int month, int day, int hour, int minute, int second) {
    SdkTm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return sdk_mktime(&tm);
  }
  // The page events (code, argument) the user database sent since the last clear.
  static std::vector<std::pair<uintptr_t, uintptr_t>> pageEvents() {
    std::vector<std::pair<uintptr_t, uintptr_t>> out;
    for (const auto &c : dvbtest::Recorder::named("control.post")) out.emplace_back(c.args[1], c.args[2]);
    return out;
  }
};

}  // namespace usertest

#endif
