// The loader monitor over a real SI manager and loader record: the configured entries and the
// default one, the remind times per frequency, and a page's upgrade check ending through the
// watchdog, at once without an entry, or at the end of a BAT without a verdict.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "descriptor_bytes.h"
#include "dvb_loader.h"
#include "dvb_loader_desc.h"
#include "dvb_loader_monitor.h"
#include "monitor_filter.h"
#include "monitor_test_env.h"
#include "tavrix_porting.h"
#include "ts_section_writer.h"

namespace montest {
namespace {

constexpr uint32_t kFar = kHere + 8 * 1000 * 1000;

struct Entry {
  uint32_t frequency;
  uint16_t pid;
  uint8_t tableId;
};

// The platform's system information items the monitor sets, recorded.
struct SystemItems {
  static inline std::vector<std::string> item93;
  static int setInfo(int item, const void *value, int length) {
    if (item == 93 && value && length > 0) item93.emplace_back(static_cast<const char *>(value));
    return 0;
  }
};

Bytes bat(uint16_t bouquetId, const Bytes &descriptors = {}) {
  const Bytes body = Bytes{static_cast<uint8_t>(0xF0 | descriptors.size() >> 8), static_cast<uint8_t>(descriptors.size())} +
                     descriptors + Bytes{0xF0, 0x00};
  return tsw::longSection(0x4A, bouquetId, 1, 0, 0, body);
}


class LoaderMonitorTest : public MonitorTest {
 protected:
  void configureBox() override {
    setOperator(operator_);
    DvbNetworkConfig *n = Configure_getData()->dvbNetwork;
    n->loaderRemindTimes = remind_;
    n->loaderInterval = 1;
    n->startUpOption.loaderCount = static_cast<uint8_t>(entries_.size());
    for (size_t i = 0; i < entries_.size() && i < STARTUP_DELIVERIES_PER_KIND; ++i)
      n->startUpOption.loaderDeliveries[i] = {entries_[i].frequency, 0x68750, 3, entries_[i].pid, entries_[i].tableId};
    SystemItems::item93.clear();
    saved_ = tavrix_porting_ops()->system_set_info;
    tavrix_porting_ops()->system_set_info = SystemItems::setInfo;
    DvbMonitorMgr_setCreator("LOADER", LoaderMonitor_create);
  }
  void TearDown() override {
    MonitorTest::TearDown();
    DvbMonitorMgr_setCreator("LOADER", nullptr);
    tavrix_porting_ops()->system_set_info = saved_;
  }
  void run() {
    enable();
    proc(0);
    proc(0);
  }
  static DvbLoader *loader() {
    DvbLoader *l = nullptr;
    DvbSiManager_getProperty(DvbSiManager_getHandle(), 604, &l);
    return l;
  }
  static int32_t loaderValue(int id) {
    int32_t v = 0;
    DvbLoader_getProperty(loader(), id, &v);
    return v;
  }
  // A page asks for a check (the upgrade object's command 9 with p2 1).
  void askCheck() {
    DvbLoader_setProperty(loader(), 12, 1);
    DvbLoader_setProperty(loader(), 18, 1);
    DvbMonitorMgr_post(mgr_, 256, 9, 0, 1);
  }
  int restartOn(uint32_t frequency, int standby = 0) {
    return ops("LOADER").restart(ops("LOADER").getHandle(0), frequency, standby);
  }

  int operator_ = 18;
  uint16_t remind_ = 0xFFFF;
  std::vector<Entry> entries_ = {{kHere, 0x11, 0x4A}};
  int (*saved_)(int, const void *, int) = nullptr;
};

class LoaderEntriesTest : public LoaderMonitorTest {
 protected:
  LoaderEntriesTest() { entries_ = {{kFar, 0x10, 0x40}, {0, 0x11, 0x4A}}; }
};

TEST_F(LoaderEntriesTest, AnEntryCoversItsFrequencyAndTheDefaultEntryEveryOther) {
  run();
  MonitorSectionFilter *f = LoaderMonitor_filter();
  ASSERT_NO_FATAL_FAILURE(expectInstalled(f, 0x11, 0x4A, 0x204B));
  EXPECT_EQ(installed(f)->owner, f->owner) << "the request's owner is the remind entry";
  EXPECT_EQ(restartOn(kFar + 4096), 1);
  tickAfter(1);
  ASSERT_NO_FATAL_FAILURE(expectInstalled(f, 0x10, 0x40, 0x2001));
  EXPECT_EQ(LoaderMonitor_remindLeft(kFar), 0xFFFF);
  // In standby it never watches.
  EXPECT_EQ(restartOn(kHere, 1), 0);
  tickAfter(60000);
  EXPECT_EQ(installed(f), nullptr);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][LOADER][STANDBY] monitor_flag = (0) check = (1) result = 'stop monitor'"));
}

class LoaderDefaultFirstTest : public LoaderMonitorTest {
 protected:
  LoaderDefaultFirstTest() { entries_ = {{0, 0x11, 0x4A}, {kFar, 0x10, 0x40}}; }
};

TEST_F(LoaderDefaultFirstTest, TheDefaultEntryEndsTheList) {
  run();
  EXPECT_EQ(restartOn(kFar), 1);
  tickAfter(1);
  ASSERT_NO_FATAL_FAILURE(expectInstalled(LoaderMonitor_filter(), 0x11, 0x4A, 0x204B)) << "the entry after it unread";
}

class LoaderElsewhereTest : public LoaderMonitorTest {
 protected:
  LoaderElsewhereTest() { entries_ = {{kFar, 0x10, 0x40}}; }
};

TEST_F(LoaderElsewhereTest, WithoutAnEntryForTheFrequencyNothingIsWatchedAndACheckEndsAtOnce) {
  run();
  EXPECT_EQ(installed(LoaderMonitor_filter()), nullptr);
  EXPECT_EQ(restartOn(kHere), 0);
  askCheck();
  EXPECT_EQ(params(8385), (std::vector<U>{0}));
  EXPECT_EQ(loaderValue(12), 0);
  EXPECT_EQ(loaderValue(18), 0);
  EXPECT_EQ(LoaderMonitor_checkPending(), 0);
  EXPECT_EQ(SystemItems::item93, (std::vector<std::string>{"0"}));
}

TEST_F(LoaderMonitorTest, ACheckWithTheFilterInstalledEndsThroughTheWatchdog) {
  run();
  ASSERT_NE(installed(LoaderMonitor_filter()), nullptr);
  askCheck();
  EXPECT_EQ(LoaderMonitor_checkPending(), 1);
  tickAfter(10000);
  EXPECT_TRUE(params(8385).empty()) << "not past the 10 s yet";
  tickAfter(1);
  EXPECT_EQ(params(8385), (std::vector<U>{0}));
  EXPECT_EQ(LoaderMonitor_checkPending(), 0);
  EXPECT_EQ(loaderValue(12), 0);
  EXPECT_EQ(loaderValue(18), 0);
  EXPECT_EQ(SystemItems::item93, (std::vector<std::string>{"0"}));
  tickAfter(20000);
  EXPECT_EQ(params(8385).size(), 1u);
}

TEST_F(LoaderMonitorTest, ABatWithoutAVerdictEndsAnAskedCheckAtOnceAndOtherBouquetsAreIgnored) {
  run();
  MonitorSectionFilter *f = LoaderMonitor_filter();
  askCheck();
  DvbLoader_setProperty(loader(), 2, 0);
  EXPECT_EQ(deliver(f, bat(0xFF00)), 1);
  EXPECT_EQ(params(8385), (std::vector<U>{0}));
  EXPECT_EQ(loaderValue(12), 0);
  EXPECT_EQ(loaderValue(18), 0);
  EXPECT_EQ(loaderValue(2), 0);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR] notify no Loader upgrade info..........."));
  EXPECT_EQ(deliver(f, bat(0xFF00)), 1);
  EXPECT_EQ(deliver(f, bat(0x1234)), 1);
  EXPECT_EQ(params(8385).size(), 1u) << "the check asked nothing more";
  EXPECT_EQ(f->state, MONITOR_FILTER_INSTALLED) << "a BAT comes down by its time-out";
  // Refused: a null section, one shorter than its length, another owner.
  const Bytes good = bat(0xFF00);
  EXPECT_EQ(deliver(f, Bytes(good.begin(), good.end() - 1)), -1);
  EXPECT_EQ(LoaderMonitor_onSection(f->owner, nullptr, 0), -1);
  EXPECT_EQ(LoaderMonitor_onSection(f, good.data(), static_cast<int>(good.size())), -1);
}

class LoaderNitTest : public LoaderMonitorTest {
 protected:
  LoaderNitTest() {
    operator_ = 58;
    entries_ = {{kHere, 0x10, 0x40}};
  }
};

TEST_F(LoaderNitTest, ACompleteNitWithoutAVerdictComesDownAndTheCheckEndsThroughTheWatchdog) {
  run();
  MonitorSectionFilter *f = LoaderMonitor_filter();
  askCheck();
  EXPECT_EQ(deliver(f, tsw::nit(0x2001, 1, "Net", {kTsid})), 1);
  EXPECT_EQ(f->state, MONITOR_FILTER_COMPLETE);
  EXPECT_EQ(deliver(f, tsw::nit(0x2001, 1, "Net", {kTsid})), -1) << "complete, not yet taken down";
  tickAfter(1);
  EXPECT_EQ(installed(f), nullptr);
  EXPECT_TRUE(params(8385).empty());
  tickAfter(10000);
  EXPECT_EQ(params(8385), (std::vector<U>{0}));
}

class LoaderSpentTest : public LoaderMonitorTest {
 protected:
  LoaderSpentTest() { remind_ = 0; }
};

TEST_F(LoaderSpentTest, ARemindEntryWithNoneLeftIsNotWatched) {
  run();
  EXPECT_EQ(restartOn(kHere), 0);
  EXPECT_FALSE(LoaderMonitor_filter()->flags & MONITOR_FILTER_ENABLED);
  tickAfter(60000);
  EXPECT_EQ(installed(LoaderMonitor_filter()), nullptr);
}

class LoaderVerdictTest : public LoaderMonitorTest {
 protected:
  LoaderVerdictTest() { remind_ = 3; }
  void configureBox() override {
    LoaderMonitorTest::configureBox();
    Configure_getData()->applicationSet->standbyMonitor = 1;
    Configure_getData()->applicationSet->monitorFrequency = kFar;
    Verdict::answer = 2;  // a forced upgrade
    Verdict::asked.clear();
    DvbMonitor_setSiNeighbour(&Verdict::table);
  }
  void TearDown() override {
    LoaderMonitorTest::TearDown();
    DvbMonitor_setSiNeighbour(nullptr);
  }
};

TEST_F(LoaderVerdictTest, AVerdictEndsTheWatchAndCountsTheRemindTimesOutsideStandbyMonitoring) {
  run();
  MonitorSectionFilter *f = LoaderMonitor_filter();
  const Bytes announcing = bat(0xFF00, linkageOf(kTsid, kOnid, 0x77, 0xA0));
  askCheck();
  EXPECT_EQ(deliver(f, announcing), 1);
  EXPECT_EQ(loaderValue(2), 4) << "the verdict left for the loader record to notify";
  EXPECT_EQ(LoaderMonitor_remindLeft(kHere), 2);
  EXPECT_EQ(SystemItems::item93, (std::vector<std::string>{"0"}));
  tickAfter(10001);
  EXPECT_TRUE(params(8385).empty()) << "the watchdog was disarmed";
  EXPECT_EQ(LoaderMonitor_checkPending(), 1);
  // In standby monitoring (off the standby frequency, so nothing restarts) a verdict keeps
  // the remind times.
  DvbMonitorMgr_post(mgr_, 256, 7, 0, 0);
  DvbLoader_setProperty(loader(), 2, 0);
  tickAfter(60000);
  EXPECT_EQ(deliver(f, announcing), 1);
  EXPECT_EQ(loaderValue(2), 4);
  EXPECT_EQ(LoaderMonitor_remindLeft(kHere), 2);
}

class NoLoaderTest : public LoaderMonitorTest {
 protected:
  NoLoaderTest() { entries_.clear(); }
};

TEST_F(NoLoaderTest, WithoutEntriesThereIsNoLoaderMonitor) {
  run();
  EXPECT_EQ(DvbMonitorMgr_getInterface("LOADER"), nullptr);
  EXPECT_EQ(LoaderMonitor_filter(), nullptr);
  askCheck();
  EXPECT_TRUE(params(8385).empty());
}

}  // namespace
}  // namespace montest
