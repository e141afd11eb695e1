// The TDT and TOT start-up tasks over a real SI manager with its real filter table, on the
// held test clock: the time record each sends, the race between them through the start-up
// manager's dispatch (a recording double that passes kinds 8 and 9 on), and the sections and
// offers they refuse.
#include <gtest/gtest.h>

#include <vector>

#include "dvb_startup.h"
#include "dvb_startup_tasks.h"
#include "dvb_tdt.h"
#include "dvb_time_sections.h"
#include "monitor_test_env.h"
#include "startup_mgr_double.h"
#include "ts_section_writer.h"

namespace montest {
namespace {

using dvbtest::FilterService;
using dvbtest::sentWith;

constexpr uint32_t k259 = 0x2590000;
constexpr uint16_t kMjd = 0xC079;  // 1993-10-13

Bytes tot(std::initializer_list<std::pair<int, uint16_t>> entries) {
  return dvbtest::totWithLoop(kMjd, 0x12, 0x45, 0x01, entries.size() ? dvbtest::localTimeOffsets(entries) : Bytes{});
}

class TimeTasks : public MonitorTest {
 protected:
  void configureBox() override {
    DvbNetworkConfig *n = Configure_getData()->dvbNetwork;
    n->tdtTimeout = 4000;
    n->totTimeout = 6000;
    n->startUpOption.startUpFlags = checkTime_ ? STARTUP_CHECK_TDT_TOT : 0;
  }
  void SetUp() override {
    MonitorTest::SetUp();
    if (HasFatalFailure()) return;
    DvbStartup_install();
    DvbStartup_setAppNeighbour(&StartUpMgrDouble::table);
    ASSERT_NO_FATAL_FAILURE(makeTasks());
  }
  void destroyTasks() {
    for (const DvbStartUpContentOps *ops : {DvbTdtStartup_ops(), DvbTotStartup_ops()})
      if (ops) ops->exit(ops->getInstance(nullptr));
  }
  // Fresh tasks, as at the start of a run.
  void makeTasks() {
    destroyTasks();
    StartUpMgrDouble::clear();
    dvbtest::sent().clear();
    ASSERT_EQ(DvbStartUpTasks_initByName("tdt", si_), 1);
    ASSERT_EQ(DvbStartUpTasks_initByName("TOT", si_), 1);
    tdt_ = DvbTdtStartup_ops();
    tot_ = DvbTotStartup_ops();
    ASSERT_NE(tdt_, nullptr);
    ASSERT_NE(tot_, nullptr);
  }
  void TearDown() override {
    destroyTasks();
    DvbStartup_uninstall();
    FilterService::refuse = 0;
    MonitorTest::TearDown();
  }
  static int offer(const DvbStartUpContentOps *ops, uint32_t frequency) { return startUpOffer(ops, frequency); }
  static void step(const DvbStartUpContentOps *ops, int64_t ms = 0, int message = 0) { startUpStep(ops, ms, message); }
  // Both offered 259 MHz and switched there: both filters installed.
  void bothFiltering() {
    offer(tot_, k259);
    offer(tdt_, k259);
    step(tdt_, 1, 1009);
    step(tot_, 0, 1009);
    ASSERT_NE(installed(DvbTdtStartup_filter()), nullptr);
    ASSERT_NE(installed(DvbTotStartup_filter()), nullptr);
  }
  static uintptr_t tdtTimeSet() {
    uintptr_t out = 7;
    DvbTdtStartup_ops()->getValue(nullptr, 8, &out);
    return out;
  }

  bool checkTime_ = true;
  const DvbStartUpContentOps *tdt_ = nullptr;
  const DvbStartUpContentOps *tot_ = nullptr;
};

// The first table in sets the time with its record, tells the other task, which stops, and
// both refuse every later offer.
TEST_F(TimeTasks, TheFirstTableSetsTheTimeAndTheOtherTaskStops) {
  struct Row {
    const char *what;
    bool tdtFirst;
    Bytes section;
    int answer;
    int32_t offset;
  };
  const Row rows[] = {
      {"TDT", true, tsw::tdt(kMjd, 12, 45, 1), 1, DVB_TIME_NO_OFFSET},
      {"TOT -3 h then +2 h: the last entry", false, tot({{1, 0x0300}, {0, 0x0200}}), 0, 7200},
      {"TOT +05:30: minutes counted", false, tot({{0, 0x0530}}), 0, 19800},
      {"TOT -05:30", false, tot({{1, 0x0530}}), 0, -19800},
      {"TOT without an offset descriptor", false, tot({}), 0, DVB_TIME_NO_OFFSET},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(makeTasks());
    ASSERT_NO_FATAL_FAILURE(bothFiltering());
    const DvbStartUpContentOps *winner = row.tdtFirst ? tdt_ : tot_;
    const DvbStartUpContentOps *other = row.tdtFirst ? tot_ : tdt_;
    MonitorSectionFilter *won = row.tdtFirst ? DvbTdtStartup_filter() : DvbTotStartup_filter();
    MonitorSectionFilter *lost = row.tdtFirst ? DvbTotStartup_filter() : DvbTdtStartup_filter();
    EXPECT_EQ(deliver(won, row.section), row.answer);
    ASSERT_EQ(sentWith(1012).size(), 1u);
    dvbtest::expectTime(sentWith(1012)[0].time, {1993, 10, 13, 12, 45, 1, row.offset});
    step(winner, 1);
    EXPECT_EQ(installed(won), nullptr);
    EXPECT_EQ(installed(lost), nullptr) << "the other task stopped looking";
    EXPECT_EQ(StartUpMgrDouble::dispatched, (std::vector<std::pair<int, intptr_t>>{{row.tdtFirst ? 9 : 8, 1}}));
    step(winner, 1);
    step(other, 0);
    EXPECT_EQ(StartUpMgrDouble::ends.size(), 2u) << "both told their end";
    EXPECT_EQ(tdtTimeSet(), 1u);
    EXPECT_EQ(offer(tdt_, k259), 0);
    EXPECT_EQ(offer(tot_, k259 + 0x100000), 0);
    EXPECT_EQ(DvbTotStartup_filter()->flags & MONITOR_FILTER_ENABLED, 0u) << "a refused offer arms nothing";
    EXPECT_EQ(DvbTdtStartup_filter()->flags & MONITOR_FILTER_ENABLED, 0u);
    step(tot_, 1, 1009);
    step(tdt_, 0, 1009);
    EXPECT_EQ(installed(DvbTdtStartup_filter()), nullptr);
    EXPECT_EQ(installed(DvbTotStartup_filter()), nullptr);
  }
}

// The TDT takes a frequency offered again (the first offer only when it is 0), the TOT a new
// one; the filter is armed either way.
TEST_F(TimeTasks, TheTdtTakesARepeatedOfferAndTheTotANewOne) {
  EXPECT_EQ(tdtTimeSet(), 0u);
  EXPECT_EQ(offer(tdt_, 0x3000000), 0);
  EXPECT_EQ(offer(tdt_, 0x3000000), 1);
  EXPECT_EQ(offer(tot_, 0x3000000), 1);
  EXPECT_EQ(offer(tot_, 0x3000000), 0);
  EXPECT_TRUE(logged("[STARTUP][TOT] monitor_flag = (0) remind_times = (1) check = (1) result = 'stop monitor'"));
  for (const MonitorSectionFilter *f : {DvbTdtStartup_filter(), DvbTotStartup_filter()}) {
    EXPECT_NE(f->flags & MONITOR_FILTER_ENABLED, 0u);
    EXPECT_EQ(f->state, MONITOR_FILTER_IDLE);
    EXPECT_EQ(f->pid, 0x14);
  }
  EXPECT_EQ(DvbTdtStartup_filter()->tableId, 0x70);
  EXPECT_EQ(DvbTotStartup_filter()->tableId, 0x73);
  EXPECT_EQ(DvbTdtStartup_filter()->timeout, 4000);
  EXPECT_EQ(DvbTotStartup_filter()->timeout, 6000);
}

// A refused section leaves the task waiting: the other task can still set the time; without any
// table the collection time-out ends the task with the time unset.
TEST_F(TimeTasks, RefusedSectionsKeepTheTaskWaitingUntilItsTimeOut) {
  ASSERT_NO_FATAL_FAILURE(bothFiltering());
  Bytes badBcd = tsw::tdt(kMjd, 12, 45, 1);
  badBcd[5] = 0x2A;
  Bytes shortTot = tot({{0, 0x0800}});
  shortTot.resize(9);
  for (const Bytes &s : {badBcd, Bytes{0x70, 0x70, 0x05}}) EXPECT_EQ(deliver(DvbTdtStartup_filter(), s), -1);
  EXPECT_EQ(deliver(DvbTotStartup_filter(), shortTot), -1);
  EXPECT_TRUE(sentWith(1012).empty());
  EXPECT_TRUE(logged("[STARTUP][TDT] section rejected (bad BCD time)"));
  step(tdt_, 3999);
  step(tot_, 0);
  EXPECT_NE(installed(DvbTdtStartup_filter()), nullptr) << "still waiting";
  step(tdt_, 1);
  EXPECT_EQ(installed(DvbTdtStartup_filter()), nullptr) << "the TDT's 4 s are over";
  step(tdt_, 1);
  EXPECT_EQ(StartUpMgrDouble::ends.size(), 1u);
  EXPECT_EQ(tdtTimeSet(), 0u) << "ended without the time";
  EXPECT_EQ(deliver(DvbTotStartup_filter(), tot({{0, 0x0800}})), 0) << "the TOT still sets it";
  ASSERT_EQ(sentWith(1012).size(), 1u);
  EXPECT_EQ(sentWith(1012)[0].time.offset, 28800);
}

// A switch takes a held filter down first; three refused filters end the task as if the time
// were set; no switch within 5 s of the offer ends it too.
TEST_F(TimeTasks, RefusedFiltersAndAMissingSwitchEndTheTask) {
  ASSERT_NO_FATAL_FAILURE(bothFiltering());
  step(tdt_, 1, 1009);
  EXPECT_TRUE(logged("[STARTUP][TDT] removeFilter"));
  ASSERT_NE(installed(DvbTdtStartup_filter()), nullptr) << "added again after the switch";
  FilterService::refuse = -1;
  step(tdt_, 1, 1009);
  EXPECT_EQ(installed(DvbTdtStartup_filter()), nullptr);
  for (int i = 0; i < 3; ++i) step(tdt_, 501);
  EXPECT_EQ(DvbTdtStartup_filter()->retries, 0);
  step(tdt_, 1);
  EXPECT_EQ(StartUpMgrDouble::ends.size(), 1u);
  EXPECT_EQ(tdtTimeSet(), 1u) << "no later offer arms it again";
  EXPECT_EQ(offer(tdt_, k259), 0);
  FilterService::refuse = 0;
  // The TOT, offered elsewhere without a switch, gives up after the lock limit.
  EXPECT_EQ(offer(tot_, k259 + 0x80000), 1);
  step(tot_, 5000);
  EXPECT_EQ(StartUpMgrDouble::ends.size(), 1u);
  step(tot_, 1);
  EXPECT_EQ(StartUpMgrDouble::ends.size(), 2u);
  EXPECT_TRUE(logged("[STARTUP][TOT]error!!! lock tuner exception!!!"));
}

// The start-up run's second TDT round on the stream already tuned: the check's offer of
// 0xFFFFFFFF is refused (no tune follows) and arms the filter still installed there; the start
// that follows ends the task at once, filter down, instead of sitting out the 5 s lock limit.
// After a taken offer (a tune follows) the start still waits for the switch.
TEST_F(TimeTasks, AStartWithoutATuneEndsAtOnceOnTheTunedStream) {
  EXPECT_EQ(offer(tdt_, k259), 0);
  step(tdt_, 1, 1009);
  ASSERT_NE(installed(DvbTdtStartup_filter()), nullptr);
  step(tdt_, 3000);
  EXPECT_EQ(offer(tdt_, 0xFFFFFFFFu), 0);
  EXPECT_TRUE(logged("[DVBCORE][DVBCORE]ERR!!!"));
  tdt_->start(tdt_->getInstance(nullptr));
  step(tdt_, 1);
  EXPECT_EQ(StartUpMgrDouble::ends.size(), 1u) << "ended on the first step after the start";
  EXPECT_EQ(installed(DvbTdtStartup_filter()), nullptr);
  step(tdt_, 5000);
  EXPECT_FALSE(logged("[STARTUP][TDT]error!!! lock tuner exception!!!"));
  EXPECT_EQ(StartUpMgrDouble::ends.size(), 1u);

  ASSERT_NO_FATAL_FAILURE(makeTasks());
  EXPECT_EQ(offer(tdt_, k259), 0);
  step(tdt_, 1, 1009);
  EXPECT_EQ(offer(tdt_, k259), 1) << "taken: the manager tunes for it";
  tdt_->start(tdt_->getInstance(nullptr));
  step(tdt_, 1);
  EXPECT_TRUE(StartUpMgrDouble::ends.empty()) << "waits for the switch";
  step(tdt_, 1, 1009);
  EXPECT_NE(installed(DvbTdtStartup_filter()), nullptr) << "collects after the switch";
}

class TimeTasksUnchecked : public TimeTasks {
 protected:
  TimeTasksUnchecked() { checkTime_ = false; }
};

TEST_F(TimeTasksUnchecked, WithoutTheTimeCheckTheCollectionIsOneSecond) {
  offer(tdt_, 0);
  offer(tot_, 0);
  EXPECT_EQ(DvbTdtStartup_filter()->timeout, 1000);
  EXPECT_EQ(DvbTotStartup_filter()->timeout, 1000);
}

}  // namespace
}  // namespace montest
