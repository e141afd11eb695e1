// The DCT monitor over a real SI manager, NIT manager, PAT, PMT and SDT: the check that finds
// the upgrade service and its download control PID, tunes or arms the filter, or tells the
// pages there is no upgrade information, and the first section kept byte for byte and handed
// to the platform loader (a recording porting double).
#include <gtest/gtest.h>

#include <vector>

#include "dvb_dct_monitor.h"
#include "dvb_loader.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_pmt_support.h"
#include "dvbcore_mem.h"
#include "monitor_filter.h"
#include "monitor_test_env.h"
#include "tavrix_porting.h"
#include "ts_section_writer.h"

namespace montest {
namespace {

// This lies 8,000,000 above kHere, far past the 4096 within which the manager treats two
// frequencies as one, so a stream placed there counts as being elsewhere.
constexpr uint32_t kFar = kHere + 8 * 1000 * 1000;
constexpr uint16_t kUpgrade = 0x77, kDctPid = 0x1F00;

// What the platform loader was handed.
struct UpgradeDouble {
  // The record is static because the porting table holds a plain function pointer with no object
  // behind it. It outlives a test, so configureBox empties it.
  static inline std::vector<Bytes> started;
  static int start(const void *data, int length) {
    const auto *p = static_cast<const uint8_t *>(data);
    started.emplace_back(p, p + length);
    // The platform refuses the upgrade here, yet the test below still expects the delivery of the
    // section to answer 1.
    return -1;
  }
};

class DctMonitorTest : public MonitorTest {
 protected:
  void configureBox() override {
    setOperator(operator_);
    UpgradeDouble::started.clear();
    // The real entry has to be read before the next line overwrites it, or TearDown would put the
    // double back for good.
    saved_ = tavrix_porting_ops()->upgrade_start;
    tavrix_porting_ops()->upgrade_start = UpgradeDouble::start;
    DvbMonitorMgr_setCreator("DCT", DctMonitor_create);
  }
  void TearDown() override {
    // The base teardown runs while the creator and the loader double are still in place. Both are
    // process-wide, so they are put back afterwards, or later tests would run with them.
    MonitorTest::TearDown();
    DvbMonitorMgr_setCreator("DCT", nullptr);
    tavrix_porting_ops()->upgrade_start = saved_;
  }
  // The upgrade service `sid` of a stream, its PMT's first stream on `pid`.
  static void upgradeService(DvbTSManager *ts, uint16_t tsid, uint16_t sid, uint16_t pid) {
    // The check needs three tables to agree: the PAT lists the service, the PMT carries the PID
    // and the SDT knows the service. The PAT is parsed first because the PMT manager is then
    // looked up in it by program number.
    auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts));
    ASSERT_NE(pat, nullptr);
    const Bytes patSection = tsw::pat(tsid, 1, {{sid, 0x100}});
    ASSERT_EQ(DvbPatManager_parse(pat, patSection.data(), static_cast<int>(patSection.size())), 0);
    DvbPmtManager *pmt = DvbPatManager_getPmtByProgramNumber(pat, sid);
    ASSERT_NE(pmt, nullptr);
    const Bytes pmtSection = dvbtest::pmtSection(sid, 1, 0x1F0, {}, {{0x05, pid, {}}});
    DvbPmtManager_parse(pmt, pmtSection.data(), static_cast<int>(pmtSection.size()));
    ASSERT_NE(DvbSdtManager_obtainService(DvbTSManager_getSdt(ts), kOnid, tsid, sid, 1), nullptr);
  }
  static void upgradeIds(uint16_t tsid, uint16_t sid) {
    // Property 4 takes the address of three 16-bit ids in this order: original network, transport
    // stream, service. The null record stands for the SI manager's own.
    const uint16_t ids[3] = {kOnid, tsid, sid};
    DvbLoader_setProperty(nullptr, 4, reinterpret_cast<uintptr_t>(ids));
  }
  void run() {
    enable();
    // The first tick after the enable is used up re-arming the monitors; the second is the first
    // one they receive themselves.
    proc(0);
    proc(0);
  }
  static int check() { return DvbDctMonitor_checkLoader(); }

  int operator_ = 35;
  int (*saved_)(const void *, int) = nullptr;
};

TEST_F(DctMonitorTest, AnUpgradeServiceNotFoundOrWithoutPidTellsThePagesAndArmsNothing) {
  // The service exists here, but its stream is on 0x1FFF, the null packet PID, which counts as
  // having no PID. Each case below therefore gets one step further than the one before.
  ASSERT_NO_FATAL_FAILURE(upgradeService(here_, kTsid, kUpgrade, 0x1FFF));
  run();
  struct Case {
    uint16_t tsid, sid;
    const char *what;
  };
  // The text in `what` is also searched for in the log, so rewording it breaks the test.
  const Case cases[] = {
      {0x999, kUpgrade, "no such transport stream"},
      {kTsid, 0x78, "no such service"},
      {kTsid, kUpgrade, "no download control PID"},
  };
  for (const Case &c : cases) {
    sent().clear();
    upgradeIds(c.tsid, c.sid);
    EXPECT_EQ(check(), 0) << c.what;
    EXPECT_EQ(params(8385), (std::vector<U>{0})) << c.what;
    EXPECT_TRUE(logged(c.what)) << c.what;
    // The tick gives a delayed arming the chance to show before the filter is found not installed.
    tickAfter(100);
    EXPECT_EQ(installed(DctMonitor_filter()), nullptr) << c.what;
  }
}

TEST_F(DctMonitorTest, AnUpgradeStreamElsewhereIsTunedToAndNothingIsArmed) {
  DvbTSManager *far = known(kOnid, 602, kFar);
  ASSERT_NO_FATAL_FAILURE(upgradeService(far, 602, kUpgrade, kDctPid));
  run();
  upgradeIds(602, kUpgrade);
  // The answer is 1 although nothing is armed: a PID was found and the box is being tuned. The
  // failed lookups above answer 0.
  EXPECT_EQ(check(), 1);
  EXPECT_TRUE(logged("PID 0x1f00 on 0x")) << "the DCT PID taken";
  EXPECT_TRUE(logged(", tuning there"));
  EXPECT_TRUE(params(8385).empty());
  tickAfter(100);
  EXPECT_EQ(installed(DctMonitor_filter()), nullptr);
}

TEST_F(DctMonitorTest, TheFirstSectionOfACheckIsKeptAndHandedToThePlatformLoader) {
  ASSERT_NO_FATAL_FAILURE(upgradeService(here_, kTsid, kUpgrade, kDctPid));
  run();
  MonitorSectionFilter *f = DctMonitor_filter();
  // Restarts never arm, in or out of standby.
  for (int standby : {0, 1}) {
    EXPECT_EQ(ops("DCT").restart(ops("DCT").getHandle(0), kHere, standby), 0);
    tickAfter(100);
    EXPECT_EQ(installed(f), nullptr) << standby;
  }
  // The ids must be in the loader record before property 8 asks for the check, and the filter is
  // looked for after a further tick.
  upgradeIds(kTsid, kUpgrade);
  DvbMonitorMgr_setProperty(8, 1);
  tickAfter(1);
  ASSERT_NO_FATAL_FAILURE(expectInstalled(f, kDctPid, 0xFE));
  const Bytes dct = tsw::privateSection(0xFE, 0x0001, 1, 40, 7);
  // Only the table id differs, 0xFD for 0xFE. The refusal does not use up the check, as the proper
  // section right after it is still taken.
  Bytes other = dct;
  other[0] = 0xFD;
  EXPECT_EQ(deliver(f, other), -1);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][DvbDctTable_parse] got invalid table_id: 0xfd"));
  EXPECT_EQ(deliver(f, dct), 1);
  // Property 1 writes through an untyped pointer, so the fields must stay in this order: the data
  // pointer, then the 32-bit length.
  struct {
    void *data;
    uint32_t length;
  } kept{};
  DvbLoader_getProperty(nullptr, 1, &kept);
  ASSERT_NE(kept.data, nullptr);
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(kept.data), static_cast<uint8_t *>(kept.data) + kept.length), dct);
  // The getter hands out a copy that belongs to the caller.
  DVBC_FREE(kept.data);
  // Comparing the whole list proves both that the loader was called once and that it got the
  // section unchanged.
  EXPECT_EQ(UpgradeDouble::started, (std::vector<Bytes>{dct}));
  EXPECT_EQ(deliver(f, dct), -1) << "one section per check";
  EXPECT_EQ(UpgradeDouble::started.size(), 1u);
  // An unknown property kind is logged and answered 1.
  EXPECT_EQ(ops("DCT").setProperty(nullptr, 3, 0), 1);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][DCT]unknown name = 3"));
}

class NoDctTest : public DctMonitorTest {
 protected:
  // The constructor runs before configureBox reads operator_, so the box is already set up for
  // operator 15.
  NoDctTest() { operator_ = 15; }
};

TEST_F(NoDctTest, AnotherOperatorHasNoDctMonitor) {
  // The service and PID are the ones that arm the filter for operator 35, so the operator alone
  // accounts for the different outcome.
  ASSERT_NO_FATAL_FAILURE(upgradeService(here_, kTsid, kUpgrade, kDctPid));
  run();
  EXPECT_EQ(DvbMonitorMgr_getInterface("DCT"), nullptr);
  upgradeIds(kTsid, kUpgrade);
  DvbMonitorMgr_setProperty(8, 1);
  // Not even the message that there is no upgrade information goes out, and the direct call below
  // answers 0.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(DvbDctMonitor_checkLoader(), 0);
}

}  // namespace
}  // namespace montest
