// The TDT and TOT monitors over a real SI manager: the time records they send, the remind
// times counted per frequency, the local time offset of the TOT, and the sections they refuse.
#include <gtest/gtest.h>

#include <vector>

#include "dvb_delivery.h"
#include "dvb_si.h"
#include "dvb_tdt.h"
#include "dvb_time_monitor.h"
#include "dvb_time_sections.h"
#include "monitor_filter.h"
#include "monitor_test_env.h"
#include "ts_section_writer.h"

namespace montest {
namespace {

using dvbtest::sent;
using dvbtest::sentWith;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kElsewhere = kHere + 8 * 1000 * 1000;
constexpr uint16_t kMjd = 0xC079;  // 1993-10-13

// A TOT at 12:45:01 whose descriptor loop holds one local time offset descriptor with entries
// of (polarity, BCD offset hhmm); no entries: an empty loop.
Bytes tot(std::initializer_list<std::pair<int, uint16_t>> entries) {
  return dvbtest::totWithLoop(kMjd, 0x12, 0x45, 0x01, entries.size() ? dvbtest::localTimeOffsets(entries) : Bytes{});
}

class TimeMonitorTest : public MonitorTest {
 protected:
  void configureBox() override {
    DvbNetworkConfig *n = Configure_getData()->dvbNetwork;
    n->tdtRemindTimes = remind_;
    n->totRemindTimes = remind_;
    n->tdtInterval = n->totInterval = 1;
    n->tdtTimeout = n->totTimeout = 5000;
    n->defaultMonitorDelivery.tdt = n->defaultMonitorDelivery.tot = 1;
    n->defaultSearchDelivery.flags |= (1u << 14) | (1u << 15);
    DvbMonitorMgr_setCreator("TDT", TdtMonitor_create);
    DvbMonitorMgr_setCreator("TOT", TotMonitor_create);
  }
  void TearDown() override {
    MonitorTest::TearDown();
    DvbMonitorMgr_setCreator("TDT", nullptr);
    DvbMonitorMgr_setCreator("TOT", nullptr);
  }
  void run() {
    enable();
    proc(0);
    proc(0);
  }

  uint16_t remind_ = 2;
};

TEST_F(TimeMonitorTest, ATdtSetsTheTimeItsRemindTimesOnEachFrequency) {
  run();
  MonitorSectionFilter *f = TdtMonitor_filter();
  ASSERT_NO_FATAL_FAILURE(expectInstalled(f, 0x14, 0x70));
  EXPECT_EQ(deliver(f, tsw::tdt(kMjd, 12, 45, 0)), 1);
  ASSERT_EQ(sentWith(1012).size(), 1u);
  dvbtest::expectTime(sentWith(1012)[0].time, {1993, 10, 13, 12, 45, 0, DVB_TIME_NO_OFFSET});
  int32_t timeSet = 0;
  DvbSiManager_getProperty(DvbSiManager_getHandle(), 519, &timeSet);
  EXPECT_EQ(timeSet, 1);
  DeliverySystem *current = nullptr;
  DvbSiManager_getProperty(DvbSiManager_getHandle(), 503, &current);
  ASSERT_NE(current, nullptr);
  uint32_t marked = 0;
  DeliverySystem_getProperty(current, DELIVERY_PROP_TIME_FLAG, &marked);
  EXPECT_EQ(marked, 1u);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][TDT ready] set system time now!!"));
  EXPECT_EQ(TdtMonitor_remindLeft(kHere), 1);
  // The table complete: taken down at the next tick, installed again after the interval.
  tickAfter(1);
  EXPECT_EQ(installed(f), nullptr);
  tickAfter(60000);
  ASSERT_NE(installed(f), nullptr);
  EXPECT_EQ(deliver(f, tsw::tdt(kMjd, 12, 46, 0)), 1);
  EXPECT_EQ(sentWith(1012).size(), 2u);
  EXPECT_EQ(TdtMonitor_remindLeft(kHere), 0);
  tickAfter(1);
  tickAfter(60000);
  tickAfter(60000);
  EXPECT_EQ(installed(f), nullptr) << "two times on this frequency";
  // A restart on the same frequency (within 4096) keeps the count; another frequency has its own.
  EXPECT_EQ(ops("TDT").restart(ops("TDT").getHandle(0), kHere + 4096, 0), 0);
  tickAfter(1);
  EXPECT_EQ(installed(f), nullptr);
  for (int i = 0; i < 2; ++i) {
    if (i == 0) {
      EXPECT_EQ(ops("TDT").restart(ops("TDT").getHandle(0), kElsewhere, 0), 1);
    }
    tickAfter(i == 0 ? 1 : 60000);
    EXPECT_EQ(deliver(f, tsw::tdt(kMjd, 13, 0, 0)), 1) << i;
    tickAfter(1);
  }
  EXPECT_EQ(TdtMonitor_remindLeft(kElsewhere), 0);
  EXPECT_EQ(TdtMonitor_remindLeft(kHere), 0);
  EXPECT_EQ(sentWith(1012).size(), 4u);
  tickAfter(60000);
  EXPECT_EQ(installed(f), nullptr);
}

class TotMonitorTest : public TimeMonitorTest {
 protected:
  TotMonitorTest() { remind_ = 0xFFFF; }
};

TEST_F(TotMonitorTest, ATotGivesTheOffsetOfItsLastWholeEntryAndNoOffsetWithoutOne) {
  struct Case {
    Bytes section;
    int32_t offset;
  };
  const Case cases[] = {
      {tot({{1, 0x0530}}), -19800},
      {tot({{0, 0x0800}}), 28800},
      {tot({{0, 0x0100}, {1, 0x0230}}), -9000},
      {tot({}), DVB_TIME_NO_OFFSET},
      {tsw::tot(kMjd, 12, 45, 1), 0},
  };
  run();
  MonitorSectionFilter *f = TotMonitor_filter();
  for (const Case &c : cases) {
    sent().clear();
    ASSERT_NE(installed(f), nullptr);
    EXPECT_EQ(installed(f)->tableId, 0x73);
    EXPECT_EQ(deliver(f, c.section), 0);
    ASSERT_EQ(sentWith(1012).size(), 1u);
    dvbtest::expectTime(sentWith(1012)[0].time, {1993, 10, 13, 12, 45, 1, c.offset});
    tickAfter(1);
    tickAfter(60000);
  }
  EXPECT_EQ(TotMonitor_remindLeft(kHere), 0xFFFF) << "never counted down";
  EXPECT_TRUE(logged("localTimeOffset=-19800"));
}

TEST_F(TimeMonitorTest, RefusedSectionsSetNoTimeAndKeepTheRemindTimes) {
  run();
  MonitorSectionFilter *tdtFilter = TdtMonitor_filter();
  MonitorSectionFilter *totFilter = TotMonitor_filter();
  const Bytes good = tsw::tdt(kMjd, 12, 45, 0);
  struct Case {
    MonitorSectionFilter *filter;
    Bytes section;
    const char *log;
  };
  const Case cases[] = {
      {tdtFilter, Bytes(good.begin(), good.begin() + 7), "[TDT] section rejected (short)"},
      {tdtFilter, tsw::shortSection(0x70, {0xC0, 0x79, 0x12, 0x4A, 0x00}), "[TDT] section rejected (bad BCD time)"},
      {tdtFilter, tsw::shortSection(0x70, {0x3A, 0xE6, 0x12, 0x00, 0x00}), "[TDT] section rejected (bad MJD)"},
      {tdtFilter, tsw::shortSection(0x71, {0xC0, 0x79, 0x12, 0x45, 0x00}), nullptr},
      {tdtFilter, tot({{1, 0x0530}}), nullptr},
      {totFilter, good, nullptr},
      {totFilter, Bytes{0x73, 0x70, 0x06, 0xC0, 0x79, 0x12, 0x45, 0x00, 0xF0}, "[TOT] section rejected (short)"},
      {totFilter, Bytes{0x73, 0x70, 0x07, 0xC0, 0x79, 0x25, 0x00, 0x00, 0xF0, 0x00}, "[TOT] section rejected (bad BCD time)"},
  };
  for (const Case &c : cases) {
    sdktest::Capture::clear();
    EXPECT_EQ(deliver(c.filter, c.section), -1) << (c.log ? c.log : "another table");
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << c.log;
    }
  }
  EXPECT_TRUE(sentWith(1012).empty());
  EXPECT_EQ(TdtMonitor_remindLeft(kHere), 2);
  EXPECT_EQ(TotMonitor_remindLeft(kHere), 2);
  EXPECT_EQ(tdtFilter->state, MONITOR_FILTER_INSTALLED);
  // Without an installed filter (stopped), a good section is refused too.
  ops("TDT").stop(ops("TDT").getHandle(0));
  EXPECT_EQ(TdtMonitor_onSection(tdtFilter, good.data(), static_cast<int>(good.size())), -1);
  EXPECT_EQ(TdtMonitor_onSection(nullptr, good.data(), static_cast<int>(good.size())), -1);
  EXPECT_TRUE(sentWith(1012).empty());
}

TEST_F(TimeMonitorTest, NothingIsWatchedInStandbyOrWhereADeliveryTurnsTheTableOff) {
  run();
  ASSERT_NE(installed(TdtMonitor_filter()), nullptr);
  EXPECT_EQ(ops("TDT").restart(ops("TDT").getHandle(0), kHere, 1), 0);
  EXPECT_EQ(installed(TdtMonitor_filter()), nullptr);
  tickAfter(60000);
  EXPECT_EQ(installed(TdtMonitor_filter()), nullptr);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][TDT][STANDBY] monitor_flag = (0)"));
}

class TotOffTest : public TimeMonitorTest {
 protected:
  void configureBox() override {
    TimeMonitorTest::configureBox();
    Configure_getData()->dvbNetwork->defaultSearchDelivery.flags &= ~(1u << 15);
  }
};

TEST_F(TotOffTest, ASearchDeliveryWithoutTheTotLeavesItUnwatched) {
  run();
  EXPECT_NE(installed(TdtMonitor_filter()), nullptr);
  EXPECT_EQ(installed(TotMonitor_filter()), nullptr);
  EXPECT_TRUE(
      logged("[DVBCORE][DVBMONITOR][TOT] monitor_flag = (0) remind_times = (2) check = (0) result = 'stop monitor'"));
  EXPECT_EQ(ops("TOT").restart(ops("TOT").getHandle(0), kHere, 0), 0);
}

}  // namespace
}  // namespace montest
