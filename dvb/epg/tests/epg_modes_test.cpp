// The EPG store's modes and loop over the real store and SI manager: the search statuses that
// entering and leaving a mode leave, unknown modes, leaving twice, standby, the update period,
// the date check, a failed tune, the tick's parse requests and search step, and a transport
// stream switch binding the EIT handle (or not, for a frequency served by application files).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configure.h"
#include "dvb_delivery.h"
#include "dvb_si.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "epg_requests.h"
#include "epg_store_fixture.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"

namespace epgtest {
namespace {

constexpr uint16_t kOnid = 0x1F40, kTsid = 0x0103;
constexpr uint32_t kFrequency = 0x02590000;

// The application manager's EIT file table, answering a data source per frequency.
struct EitSourceDouble {
  EitSourceDouble() {
    instance = this;
    table.getEitDataSource = [](uint32_t f) { return f == instance->appFrequency ? EIT_SOURCE_APP_CACHE : EIT_SOURCE_DEMUX; };
    DvbEpg_setEitFileNeighbour(&table);
  }
  ~EitSourceDouble() {
    DvbEpg_setEitFileNeighbour(nullptr);
    instance = nullptr;
  }
  static inline EitSourceDouble *instance = nullptr;
  DvbEpgEitFileNeighbour table{};
  uint32_t appFrequency = 0;
};

class EpgModesTest : public EpgStoreFixture {
 protected:
  void SetUp() override {
    EpgStoreFixture::SetUp();
    sdk_testClock_hold(1);
    addRecord(kTsid);
    ts_ = store_->eit_ts_list[0];
    ts_->original_network_id = kOnid;
    ts_->flags &= ~EIT_TS_FLAG_SEARCHED;
    DvbEitTS_setCachedFrequency(ts_, kFrequency);
  }
  void TearDown() override {
    DvbEitReqMgr_clear();
    dvbcore_setModuleMode(0);
    sdk_testClock_hold(0);
    EpgStoreFixture::TearDown();
  }
  bool sent(int code, uint32_t param) const {
    for (const auto &[c, p] : g_siMessages)
      if (c == code && p == param) return true;
    return false;
  }
  void tuneState(int state) { DvbSiManager_setProperty(si_, 540, static_cast<uintptr_t>(state)); }
  void tunedDelivery(uint32_t frequency) {
    DeliverySystem delivery{};
    delivery.type = 0x44;
    delivery.frequency = frequency;
    DvbSiManager_setProperty(si_, 503, reinterpret_cast<uintptr_t>(&delivery));
  }
  DvbEitTS *ts_ = nullptr;
};

// Each mode entered from a status and then left: the answer, the status, the table flags and
// the status after leaving.
TEST_F(EpgModesTest, ModesEnteredAndLeftSetTheSearchStatus) {
  struct Case {
    const char *what;
    int mode, before;
    bool otherMissing;
    int flags, result, status, searchFlags, afterLeave;
  } cases[] = {
      {"EPG, nothing missing", EIT_MODE_EPG, 5, false, 0, 1, 6, 0, 5},
      {"EPG, other schedules missing", EIT_MODE_EPG, 5, true, 0, 0, 7, 8, 5},
      {"watchTV", EIT_MODE_WATCH_TV, 6, false, 3, 1, 6, 3, 5},
      {"searchProgram with both P/F bits", EIT_MODE_SEARCH_PROGRAM, 5, false, 7, 1, 6, 2, 5},
      {"searchProgram without tables", EIT_MODE_SEARCH_PROGRAM, 5, false, 0, 1, 6, 2, 5},
      {"NVOD without NVOD data", EIT_MODE_NVOD, 5, false, 0, 1, 1, 0, 5},
      {"the frequency search kept", EIT_MODE_EPG, 9, true, 0xF, 0, 9, 0, 5},
      {"standBy", 20, 5, false, 0, 1, 6, 0, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    store_->search_status = c.before;
    store_->flags &= ~(3u << 7);
    ts_->flags = c.otherMissing ? (ts_->flags | EIT_TS_FLAG_OTHER_SCHEDULE) : (ts_->flags & ~EIT_TS_FLAG_OTHER_SCHEDULE);
    EXPECT_EQ(DvbEitData_enterMode(store_, c.flags, c.mode), c.result);
    EXPECT_EQ(store_->search_status, c.status);
    EXPECT_EQ(store_->search_flags, c.searchFlags);
    EXPECT_EQ(dvbcore_getModuleMode(), c.mode);
    EXPECT_EQ(ts_->table_mask & 0x20, 0x20);  // every record's tables were selected
    if (c.status == 7 || c.status == 9 || c.mode == EIT_MODE_NVOD) {
      EXPECT_EQ(store_->search_action, 0);
    }
    EXPECT_EQ(DvbEitData_exitMode(store_), 0);
    EXPECT_EQ(store_->search_status, c.afterLeave);
    EXPECT_EQ(store_->search_action, -1);
    EXPECT_EQ(dvbcore_getModuleMode(), 18);
  }
}

TEST_F(EpgModesTest, LeavingTwiceOnlyLogsAndSetsTheModule) {
  ASSERT_EQ(DvbEitData_enterMode(store_, 0, EIT_MODE_EPG), 1);
  DvbEitData_exitMode(store_);
  ASSERT_EQ(store_->search_status, EIT_SEARCH_STATUS_STOPPED);
  store_->current_eit_ts = ts_;
  store_->search_status = EIT_SEARCH_STATUS_STOPPED;
  dvbcore_setModuleMode(EIT_MODE_EPG);
  sdktest::Capture::clear();
  DvbEitData_exitMode(store_);
  EXPECT_TRUE(logged("[DVBCORE][EPG]stopped !!! stop again!!!\n"));
  EXPECT_EQ(dvbcore_getModuleMode(), 18);
  EXPECT_EQ(store_->search_status, EIT_SEARCH_STATUS_STOPPED);
  EXPECT_EQ(store_->current_eit_ts, ts_);
  store_->current_eit_ts = nullptr;
}

// Unknown modes leave the current one and answer -1; through the base, mode 18 also disables it.
TEST_F(EpgModesTest, UnknownModesLeaveTheCurrentModeAndAnswerMinusOne) {
  void *base = nullptr;
  DvbSiManager_getProperty(si_, 590, &base);
  ASSERT_NE(base, nullptr);
  auto *b = static_cast<DvbEitBase *>(base);
  for (int mode : {7, 18}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(DvbEitData_enterMode(store_, 0, EIT_MODE_WATCH_TV), 1);
    b->flags |= 1u;
    sdktest::Capture::clear();
    EXPECT_EQ(DvbEitBase_enterMode(b, 0, mode), -1);
    EXPECT_TRUE(logged("[DVBCORE][EPG]stupid guy specified unknown mode '" + std::to_string(mode) + "'!\n"));
    EXPECT_EQ(dvbcore_getModuleMode(), 18);
    EXPECT_EQ(store_->search_status, EIT_SEARCH_STATUS_STOPPED);
    EXPECT_EQ((b->flags & 1u) != 0, mode == 7);
  }
}

TEST_F(EpgModesTest, StandbyIsArmedOnceAndHoldsTheSearchStepUntilItsDeadline) {
  ASSERT_EQ(DvbEitData_enterMode(store_, 0, EIT_MODE_EPG), 1);
  store_->search_action = 0;
  EXPECT_EQ(DvbEitData_proc(store_, 1097, 1, 0), 1);
  const uint64_t deadline = store_->standby_deadline;
  EXPECT_EQ(deadline, static_cast<uint64_t>(sdk_time_getMs()) + 5500);
  EXPECT_EQ(store_->flags & (3u << 10), 3u << 10);
  EXPECT_EQ(store_->search_status, 6);
  sdk_testClock_advance(1000);
  DvbEitData_proc(store_, 1097, 1, 0);  // already armed: ignored
  EXPECT_EQ(store_->standby_deadline, deadline);
  // The search step waits for the deadline, then moves it ten minutes on.
  EXPECT_EQ(DvbEitData_nextSearchStep(store_), nullptr);
  EXPECT_EQ(store_->standby_deadline, deadline);
  sdk_testClock_advance(4500);
  DvbEitData_nextSearchStep(store_);
  EXPECT_EQ(store_->standby_deadline, deadline + 600000);
  DvbEitData_proc(store_, 1097, 0, 0);
  EXPECT_FALSE(store_->flags & (1u << 10));
}

// The update period 22:00 to 02:00 (an end below its start is on the next day) fires at 23:00
// and at 01:00, not at 03:00, once until the date changes; without a period it never fires.
TEST_F(EpgModesTest, UpdatePeriodAcrossMidnightFiresOnceInsideIt) {
  g_zone = 0;
  ApplicationSetConfig *app = Configure_getData()->applicationSet;
  uint32_t *const savedPeriods = app->eitUpdatePeriods;
  const uint16_t savedCount = app->eitUpdatePeriodCount;
  uint32_t periods[] = {1320u << 16 | 120u};
  struct Case {
    const char *what;
    int hour, count, fires;
  } cases[] = {{"23:00", 23, 1, 1}, {"01:00", 1, 1, 1}, {"03:00", 3, 1, 0}, {"no period", 23, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    app->eitUpdatePeriods = periods;
    app->eitUpdatePeriodCount = static_cast<uint16_t>(c.count);
    store_->flags &= ~(1u << 15);
    g_utc = utc(2026, 12, 30, c.hour, 0);
    EXPECT_EQ(DvbEitData_checkUpdatePeriod(store_), c.fires);
    EXPECT_EQ(DvbEitData_checkUpdatePeriod(store_), 0);
  }
  EXPECT_TRUE(logged("[DVBCORE][EPG]no exist setting about eit update period!!!\n"));
  // A new day lets it fire again.
  app->eitUpdatePeriodCount = 1;
  store_->flags2 = 0;
  g_utc = utc(2026, 12, 30, 23, 0);
  EXPECT_EQ(DvbEitData_checkDateChange(store_), 0);  // remembered only
  store_->flags |= 1u << 15;
  g_utc = utc(2026, 12, 31, 1, 0);
  EXPECT_EQ(DvbEitData_checkDateChange(store_), 1);
  EXPECT_EQ(startDate(), "2026/12/31");
  EXPECT_EQ(DvbEitData_checkDateChange(store_), 0);
  EXPECT_EQ(DvbEitData_checkUpdatePeriod(store_), 1);
  app->eitUpdatePeriods = savedPeriods;
  app->eitUpdatePeriodCount = savedCount;
}

// A failed tune by search status and mode: whether the search goes on (action 0) with the
// record marked, or stops (0xFF); an action outside its values changes nothing.
TEST_F(EpgModesTest, TuneFailureGoesOnOrStopsBySearchStatus) {
  struct Case {
    const char *what;
    int status, mode, actionBefore, action;
    int otherState;  // the record's other-schedule outcome afterwards
    bool searched;
  } cases[] = {
      {"NVOD P/F", 1, EIT_MODE_NVOD, 1, 0, 0, false},
      {"NVOD schedules", 3, EIT_MODE_NVOD, 1, 0, 0, false},
      {"prepared schedules", 4, EIT_MODE_WATCH_TV, 1, 0, 0, false},
      {"other-schedule search", 7, EIT_MODE_WATCH_TV, 1, 0, 2, false},
      {"frequency search", 9, EIT_MODE_WATCH_TV, 1, 0, 2, false},
      {"idle in watchTV", 6, EIT_MODE_WATCH_TV, 1, -1, 0, false},
      {"idle in EPG", 6, EIT_MODE_EPG, 1, 0, 0, false},
      {"idle in searchProgram", 6, EIT_MODE_SEARCH_PROGRAM, 1, 0, 0, true},
      {"an action out of range", 4, EIT_MODE_WATCH_TV, 5, 5, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    store_->search_status = c.status;
    dvbcore_setModuleMode(c.mode);
    store_->search_action = static_cast<int8_t>(c.actionBefore);
    store_->current_eit_ts = ts_;
    store_->flags = (store_->flags & ~(3u << 7)) | (1u << 20);
    ts_->flags &= ~(EIT_TS_FLAG_SEARCHED | (3u << EIT_TS_OTHER_SCHEDULE_SHIFT));
    sdktest::Capture::clear();
    EXPECT_EQ(DvbEitData_proc(store_, 1010, 0, 0), 1);
    EXPECT_EQ(store_->search_action, c.action);
    EXPECT_FALSE(store_->flags & (1u << 20));
    EXPECT_EQ(DvbEitTS_getOtherScheduleState(ts_), c.otherState);
    EXPECT_EQ((ts_->flags & EIT_TS_FLAG_SEARCHED) != 0, c.searched);
    if (c.action == 0) {
      EXPECT_EQ((store_->flags >> 7) & 3, 1u);
    }
    if (c.actionBefore == 5) {
      EXPECT_TRUE(logged("[DVBCORE][EPG]exception flag_search_action = 5\n"));
    }
  }
  store_->current_eit_ts = nullptr;
}

TEST_F(EpgModesTest, TickRunsParseRequestsOnlyOutsideTheStoppedStatus) {
  DvbEitData_setProperty(store_, EIT_DATA_PROPERTY_PARSE_REQUEST, 4);
  store_->search_action = 0;
  ASSERT_EQ(store_->search_status, EIT_SEARCH_STATUS_STOPPED);
  DvbEitData_proc(store_, 0, 0, 0);
  EXPECT_EQ((store_->flags >> 1) & 7, 4u);  // kept: nothing runs while stopped
  EXPECT_FALSE(sent(1073, 1));
  store_->search_status = 6;
  DvbEitData_proc(store_, 0, 0, 0);
  EXPECT_EQ((store_->flags >> 1) & 7, 0u);
  EXPECT_TRUE(sent(1073, 1));
  // Parse request 1 without any current TS: logged, the search goes on.
  DvbEitData_setProperty(store_, EIT_DATA_PROPERTY_PARSE_REQUEST, 1);
  store_->search_action = -1;
  DvbEitData_proc(store_, 0, 0, 0);
  EXPECT_TRUE(logged("[DVBCORE][EPG]serious error!! current ts is NULL!!!!\n "));
  EXPECT_EQ(store_->search_action, 0);
  EXPECT_EQ((store_->flags >> 1) & 7, 0u);
}

// The reception's release disables the base without touching the store: the SI manager's tick
// reaches nothing, and once the resources come back the same tick runs the store's steps.
TEST_F(EpgModesTest, ATickWhileTheBaseIsDisabledReachesNothing) {
  void *base = nullptr;
  DvbSiManager_getProperty(si_, 590, &base);
  auto *b = static_cast<DvbEitBase *>(base);
  ASSERT_NE(b, nullptr);
  b->flags |= 1u;
  store_->search_status = 6;
  DvbEitData_setProperty(store_, EIT_DATA_PROPERTY_PARSE_REQUEST, 4);
  DvbSiManager_disableResource();
  EXPECT_EQ(b->flags & 1u, 0u);
  DvbSiManager_proc(si_, 0, 0, 0);
  EXPECT_EQ((store_->flags >> 1) & 7, 4u);
  EXPECT_FALSE(sent(1073, 1));
  EXPECT_EQ(store_->search_status, 6);
  EXPECT_EQ(store_->eit_ts_count, 1);
  dvbsi_parts()->eitBaseSetProperty(b, 2, 1);
  DvbSiManager_proc(si_, 0, 0, 0);
  EXPECT_EQ((store_->flags >> 1) & 7, 0u);
  EXPECT_TRUE(sent(1073, 1));
}

// The search step with nothing left to acquire ends the search it runs.
TEST_F(EpgModesTest, SearchStepEndsSearchesWithNothingLeft) {
  struct Case {
    const char *what;
    int mode, status;
    int message, statusAfter;
    bool keepsTs;
  } cases[] = {
      {"other-schedule search", EIT_MODE_EPG, 7, 1068, 6, true},
      {"frequency search", EIT_MODE_EPG, 9, 1068, 6, false},
      {"program search step", EIT_MODE_SEARCH_PROGRAM, 6, 1059, 6, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_siMessages.clear();
    dvbcore_setModuleMode(c.mode);
    store_->search_status = c.status;
    store_->search_action = 0;
    store_->search_flags = 0;
    store_->current_eit_ts = ts_;
    EXPECT_EQ(DvbEitData_nextSearchStep(store_), nullptr);
    EXPECT_TRUE(sent(c.message, 0));
    EXPECT_EQ(store_->search_status, c.statusAfter);
    EXPECT_EQ(store_->search_action, -1);
    EXPECT_EQ(store_->current_eit_ts == ts_, c.keepsTs);
  }
  store_->current_eit_ts = nullptr;
  // Nothing runs while the action waits or the store is stopped.
  store_->search_action = 1;
  store_->search_status = 7;
  g_siMessages.clear();
  EXPECT_EQ(DvbEitData_nextSearchStep(store_), nullptr);
  EXPECT_TRUE(g_siMessages.empty());
}

// A switch to a frequency whose record the store holds binds the EIT handle to it; a
// frequency served by the application manager's files leaves the store as it was.
TEST_F(EpgModesTest, SwitchBindsTheHandleUnlessTheFrequencysEitComesFromFiles) {
  EitSourceDouble files;
  ts_->table_mask = 0x23;
  tunedDelivery(kFrequency);
  struct Case {
    const char *what;
    uint32_t appFrequency;
    int result;
    bool bound;
  } cases[] = {{"from the application manager", kFrequency, 0, false}, {"from the broadcast", 0, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    files.appFrequency = c.appFrequency;
    store_->current_eit_ts = nullptr;
    store_->search_action = -1;
    EXPECT_EQ(DvbEitData_proc(store_, 1009, 5, 0), c.result);
    EXPECT_EQ(store_->current_eit_ts == ts_, c.bound);
    EXPECT_EQ(store_->search_action, c.bound ? 0 : -1);
    EXPECT_TRUE(store_->flags & (1u << 20));
    EXPECT_EQ(store_->eit_handle.eit_ts == ts_, c.bound);
  }
  const DvbEitHandle &h = store_->eit_handle;
  EXPECT_EQ(h.transport_stream_id, kTsid);
  EXPECT_TRUE(h.tables[0].flags & EIT_TABLE_ACTIVE);
  EXPECT_TRUE(h.tables[2].flags & EIT_TABLE_ACTIVE);
  // The next switch resets the handle and binds it again.
  EXPECT_EQ(DvbEitData_proc(store_, 1009, 6, 0), 1);
  EXPECT_EQ(h.eit_ts, ts_);
  EXPECT_EQ(h.transport_stream_id, kTsid);
  // A switch without request id only resets.
  EXPECT_EQ(DvbEitData_proc(store_, 1009, static_cast<uintptr_t>(-1), 0), 1);
  EXPECT_EQ(h.transport_stream_id, 0);
  DvbEitData_resetFilters(store_);
  store_->current_eit_ts = nullptr;
}

}  // namespace
}  // namespace epgtest
