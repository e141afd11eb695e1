// The store gives events back when memory runs short: three records of the real store over
// the real NIT manager's transport streams, each with a schedule event and an update time;
// which records lose their events depends on their age, on which one is watched and on how
// much is wanted.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "dvbc_query.h"
#include "dvbcore_mem.h"
#include "epg_nit_store_fixture.h"
#include "mc_mem.h"
#include "sdk_time.h"

namespace {

using epgtest::g_store;

class EitVacate : public epgtest::NitStoreTest {
 protected:
  void SetUp() override {
    NitStoreTest::SetUp();
    if (HasFatalFailure()) return;
    epgtest::g_utc = epgtest::utc(2026, 12, 30, 12, 0);
    known(0x3000, 0x101, 0x02590000);
    known(0x3000, 0x102, 0x02670000);
    known(0x3000, 0x103, 0x02750000);
    makeStore();
    ASSERT_EQ(g_store->eit_ts_count, 3);
    for (int i = 0; i < 3; ++i) {
      DvbEitTS *ts = g_store->eit_ts_list[i];
      DvbEitService *s = DvbEitTS_addService(ts, 0x3000, ts->transport_stream_id, 0x10, 1);
      ASSERT_NE(s, nullptr);
      SdkTm start{};
      start.tm_year = 126, start.tm_mon = 11, start.tm_mday = 30, start.tm_hour = 12;
      int status = 0;
      EPGEvent *e = DvbEitService_obtainEpgEvent(s, &start, static_cast<uint16_t>(0x500 + i), 0, 1, &status);
      ASSERT_NE(e, nullptr);
      e->table_id = 0x50, e->duration = 0x010000;
      ASSERT_EQ(DvbEitTS_totalScheduleEvents(ts), 1);
    }
  }
  // The records that still hold events, by index.
  static std::vector<int> holding() {
    std::vector<int> out;
    for (int i = 0; i < g_store->eit_ts_count; ++i)
      if (DvbEitTS_totalScheduleEvents(g_store->eit_ts_list[i]) > 0) out.push_back(i);
    return out;
  }
};

struct VacateCase {
  const char *what;
  int64_t ages[3];  // ms before now; negative: updated in the future
  int watched;      // the store's current record, or -1
  long need;
  std::vector<int> kept;
};
std::ostream &operator<<(std::ostream &os, const VacateCase &c) { return os << c.what; }

class EitVacateCases : public EitVacate, public ::testing::WithParamInterface<VacateCase> {};

TEST_P(EitVacateCases, RecordsLoseTheirEventsByAgeWatchAndNeed) {
  const VacateCase &c = GetParam();
  const int64_t now = sdk_time_getMs();
  for (int i = 0; i < 3; ++i) DvbEitTS_setCountdown(g_store->eit_ts_list[i], static_cast<uint64_t>(now - c.ages[i]));
  // The watched record: the store's current one, on the SI manager's current TS.
  void *const wasCurrent = si_->currentTS;
  g_store->current_eit_ts = c.watched >= 0 ? g_store->eit_ts_list[c.watched] : nullptr;
  if (c.watched >= 0) si_->currentTS = reinterpret_cast<decltype(si_->currentTS)>(g_store->eit_ts_list[c.watched]->ts_handle);
  const uint32_t generation = DVBSI_getStoreGeneration(DVBSI_STORE_EVENTS);
  EXPECT_GT(DvbEitData_vacateEitEvents(nullptr, c.need), 0) << "the free size after the clean";
  EXPECT_EQ(holding(), c.kept);
  EXPECT_NE(DVBSI_getStoreGeneration(DVBSI_STORE_EVENTS), generation) << "the events' readers are told";
  g_store->current_eit_ts = nullptr;
  si_->currentTS = reinterpret_cast<decltype(si_->currentTS)>(wasCurrent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EitVacateCases,
    ::testing::Values(
        VacateCase{"need 0 with plenty of memory drops the oldest record only", {30000, 10000, 20000}, -1, 0, {1, 2}},
        VacateCase{"a record updated in the future is never the oldest", {-100000, 10000, 20000}, -1, 0, {0, 1}},
        VacateCase{"the watched record is passed over by the oldest-first walk", {30000, 10000, 20000}, 0, 0, {0, 1}},
        VacateCase{"a need above 6144 runs the last-to-first walk and drops the watched record", {30000, 10000, 20000},
                   0, 7000, {}}));

TEST_F(EitVacate, WithoutAStoreNothingIsFreed) {
  DvbEitData *store = g_store;
  g_store = nullptr;
  EXPECT_EQ(DvbEitData_vacateEitEvents(nullptr, 0), 0);
  EXPECT_TRUE(logged("[DVBCORE][EPG][MEMORY CLEAN] invalid handle ...\n"));
  g_store = store;
  EXPECT_EQ(holding(), (std::vector<int>{0, 1, 2}));
}

}  // namespace
