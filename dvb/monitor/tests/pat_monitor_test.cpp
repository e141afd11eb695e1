// The PAT and PMT monitors over a real SI manager with the current stream's real PAT, PMT
// handles and SDT: the playing programme's new PMT PID moving the PMT monitor, the PIDs out
// of range and the missing programme reported, a new PAT version counted, and a new PMT
// version of the playing service reaching the PMT manager and a recording "avmgr" table.
#include <gtest/gtest.h>

#include <vector>

#include "dvb_pat.h"
#include "dvb_pat_monitor.h"
#include "dvb_pmt.h"
#include "dvb_pmt_support.h"
#include "dvb_sdt_property.h"
#include "dvb_ts.h"
#include "dvbcore_interface.h"
#include "monitor_filter.h"
#include "monitor_test_env.h"
#include "sdk_module.h"
#include "ts_section_writer.h"

namespace montest {
namespace {

constexpr uint16_t kPlaying = 0x65, kOther = 0x66;

// The AV manager's controls, recorded; the playing PIDs it answers.
struct AvDouble {
  static inline std::vector<uintptr_t> controls;
  static uintptr_t ioctl(uintptr_t, uintptr_t command, uintptr_t out) {
    controls.push_back(command);
    *reinterpret_cast<uint32_t *>(out) = command == 140 ? 0x102 : command == 141 ? 0x101 : 0x1F0;
    return 1;
  }
};

class PatMonitorTest : public MonitorTest {
 protected:
  void configureBox() override {
    setOperator(15);
    DvbNetworkConfig *n = Configure_getData()->dvbNetwork;
    n->patRemindTimes = 2;
    n->patInterval = 1;
    n->patTimeout = 5000;
    n->pmtTimeout = 5000;
    n->defaultMonitorDelivery.pat = 1;
    n->defaultSearchDelivery.flags |= 1u << 10;
    PlayingDouble::install(module_, kOnid, kTsid, kPlaying);
    AvDouble::controls.clear();
    sdk_modBridge_initialize();
    av_[6] = reinterpret_cast<void *>(AvDouble::ioctl);
    SdkModule av{};
    av.table = av_;
    ASSERT_EQ(sdk_registerModule("avmgr", &av), 1);
    dvbcore_lookupInterfaces();
    DvbMonitorMgr_setCreator("PAT", PatMonitor_create);
    DvbMonitorMgr_setCreator("PMT", PmtMonitor_create);
  }
  void TearDown() override {
    MonitorTest::TearDown();
    DvbMonitorMgr_setCreator("PAT", nullptr);
    DvbMonitorMgr_setCreator("PMT", nullptr);
    dvbcore_setModuleDvbNeighbour(nullptr);
    dvbcore_unregisterInterface();
    sdk_unregisterModule("avmgr");
  }
  // The current stream's PAT (version 1: the playing programme on 0x100, another on 0x200)
  // and SDT, the PMT monitor on the playing programme, both monitors installed.
  void run() {
    pat_ = static_cast<DvbPatManager *>(DvbTSManager_getPat(here_));
    ASSERT_NE(pat_, nullptr);
    const Bytes pat = tsw::pat(kTsid, 1, {{kPlaying, 0x100}, {kOther, 0x200}});
    ASSERT_EQ(DvbPatManager_parse(pat_, pat.data(), static_cast<int>(pat.size())), 0);
    DvbSdtManager *sdt = DvbTSManager_getSdt(here_);
    sdt->actualStatus = 7;
    playing_ = DvbSdtManager_obtainService(sdt, kOnid, kTsid, kPlaying, 1);
    ASSERT_NE(DvbSdtManager_obtainService(sdt, kOnid, kTsid, kOther, 1), nullptr);
    ASSERT_NE(playing_, nullptr);
    ASSERT_EQ(pmtPid(kPlaying), 0x100);
    DvbMonitorMgr_setProperty(1, 0x100);
    DvbMonitorMgr_setProperty(2, kPlaying);
    enable();
    proc(0);  // the first restart on the frequency: the PAT taken as it is
    EXPECT_EQ(ops("PAT").restart(ops("PAT").getHandle(0), kHere, 0), 1);
    tickAfter(100);
  }
  uint16_t pmtPid(uint16_t program) {
    SDTService *s = DvbSdtManager_getService(DvbTSManager_getSdt(here_), 0xFFFF, 0xFFFF, program);
    uint16_t pid = 0;
    if (s) SDTService_getProperty(s, SERVICE_PROP_PMT_PID, &pid);
    return pid;
  }

  DvbcModuleDvbNeighbour module_{};
  void *av_[9] = {};
  DvbPatManager *pat_ = nullptr;
  SDTService *playing_ = nullptr;
};

TEST_F(PatMonitorTest, ThePlayingProgrammesNewPmtPidMovesThePmtMonitorAndBadPidsAreKept) {
  ASSERT_NO_FATAL_FAILURE(run());
  MonitorSectionFilter *pat = PatMonitor_filter();
  MonitorSectionFilter *pmt = PmtMonitor_filter();
  ASSERT_NO_FATAL_FAILURE(expectInstalled(pat, 0x00, 0x00));
  ASSERT_NO_FATAL_FAILURE(expectInstalled(pmt, 0x100, 0x02));
  struct Case {
    bool playing;
    std::vector<std::pair<uint16_t, uint16_t>> programs;
    uint16_t playingPid, otherPid, pmtFilterPid;
    std::vector<U> reports;  // 8313
    const char *what;
  };
  const Case cases[] = {
      {true, {{kPlaying, 0x120}, {kOther, 0x200}}, 0x120, 0x200, 0x120, {}, "the playing programme moves"},
      {true, {{kPlaying, 0x1FFF}, {kOther, 0x210}}, 0x120, 0x210, 0x120, {1}, "8191 is no PMT PID"},
      {true, {{kOther, 0x210}}, 0x120, 0x210, 0x120, {2}, "the playing programme gone"},
      {false, {{kOther, 0x220}}, 0x120, 0x220, 0x120, {}, "nothing playing"},
  };
  for (const Case &c : cases) {
    sent().clear();
    PlayingDouble::playing = c.playing;
    EXPECT_EQ(deliver(pat, tsw::pat(kTsid, 1, c.programs)), 1) << c.what;
    tickAfter(100);
    EXPECT_EQ(pmtPid(kPlaying), c.playingPid) << c.what;
    EXPECT_EQ(pmtPid(kOther), c.otherPid) << c.what;
    EXPECT_EQ(params(8313), c.reports) << c.what;
    ASSERT_NE(installed(pmt), nullptr) << c.what;
    EXPECT_EQ(installed(pmt)->pid, c.pmtFilterPid) << c.what;
    EXPECT_TRUE(params(1037).empty()) << c.what << ": the same PAT version";
  }
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][PMT] start  pid= 0x100,table_id = 0x2"));
}

// The PAT repeats many times a second: an out-of-range PMT PID or a missing playing programme
// is told once per PAT version while it lasts, again once it came back and went, and again
// after a restart.
TEST_F(PatMonitorTest, ABadPidOrAMissingProgrammeIsToldOncePerPatVersion) {
  ASSERT_NO_FATAL_FAILURE(run());
  MonitorSectionFilter *pat = PatMonitor_filter();
  using Programs = std::vector<std::pair<uint16_t, uint16_t>>;
  const Programs bad = {{kPlaying, 0x1FFF}, {kOther, 0x200}}, good = {{kPlaying, 0x100}, {kOther, 0x200}},
                 missing = {{kOther, 0x200}};
  struct Step {
    uint8_t version;
    const Programs *programs;
    std::vector<U> reports;  // 8313
    const char *what;
  };
  const Step steps[] = {
      {1, &bad, {1}, "a bad PID told"},
      {1, &bad, {}, "its repetition not"},
      {1, &bad, {}, "nor the next"},
      {1, &good, {}, "the PID in range again"},
      {1, &bad, {1}, "bad again: told again"},
      {1, &missing, {2}, "the playing programme gone"},
      {1, &missing, {}, "its repetition not"},
  };
  for (const Step &st : steps) {
    sent().clear();
    EXPECT_EQ(deliver(pat, tsw::pat(kTsid, st.version, *st.programs)), 1) << st.what;
    EXPECT_EQ(params(8313), st.reports) << st.what;
  }
  // A new version with the bad PID is told; so is the same section after a restart.
  sent().clear();
  EXPECT_EQ(deliver(pat, tsw::pat(kTsid, 2, bad)), 1);
  EXPECT_EQ(params(8313), (std::vector<U>{1})) << "a new version";
  EXPECT_EQ(ops("PAT").restart(ops("PAT").getHandle(0), kHere, 0), 1);
  tickAfter(100);
  ASSERT_NE(installed(pat), nullptr);
  sent().clear();
  EXPECT_EQ(deliver(pat, tsw::pat(kTsid, 2, bad)), 1);
  EXPECT_EQ(params(8313), (std::vector<U>{1})) << "after a restart";
  EXPECT_EQ(pmtPid(kPlaying), 0x100) << "the PID kept throughout";
}

TEST_F(PatMonitorTest, ANewPatVersionIsReportedItsRemindTimesOnTheFrequency) {
  ASSERT_NO_FATAL_FAILURE(run());
  MonitorSectionFilter *pat = PatMonitor_filter();
  const std::vector<std::pair<uint16_t, uint16_t>> programs = {{kPlaying, 0x100}, {kOther, 0x200}};
  for (uint8_t version = 2; version <= 4; ++version) {
    ASSERT_NE(installed(pat), nullptr) << static_cast<int>(version);
    EXPECT_EQ(deliver(pat, tsw::pat(kTsid, version, programs)), 1);
    EXPECT_EQ(pat->state, MONITOR_FILTER_VERSION);
  }
  EXPECT_EQ(params(1037), (std::vector<U>{1, 1})) << "remind times 2";
  EXPECT_EQ(DvbMonitorMgr_getFrequencyEntry(kHere)->patRemind, 0);
  // A later restart on the frequency no longer watches.
  EXPECT_EQ(ops("PAT").restart(ops("PAT").getHandle(0), kHere, 0), 0);
  tickAfter(100);
  EXPECT_EQ(installed(pat), nullptr);
}

TEST_F(PatMonitorTest, RefusedPatSectionsChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(run());
  MonitorSectionFilter *pat = PatMonitor_filter();
  const Bytes good = tsw::pat(kTsid, 1, {{kPlaying, 0x130}});
  Bytes otherTable = good;
  otherTable[0] = 0x01;
  const Bytes cases[] = {otherTable, Bytes(good.begin(), good.end() - 1), Bytes(good.begin(), good.begin() + 11)};
  for (const Bytes &c : cases) EXPECT_EQ(deliver(pat, c), -1) << c.size() << " bytes";
  EXPECT_EQ(PatMonitor_onSection(pat, nullptr, 0), -1);
  EXPECT_EQ(pmtPid(kPlaying), 0x100);
  EXPECT_TRUE(sent().empty());
  ops("PAT").stop(ops("PAT").getHandle(0));
  EXPECT_EQ(PatMonitor_onSection(pat, good.data(), static_cast<int>(good.size())), -1);
  EXPECT_EQ(pmtPid(kPlaying), 0x100);
}

TEST_F(PatMonitorTest, ANewPmtVersionOfThePlayingServiceReachesThePmtManagerAndTheAvManager) {
  ASSERT_NO_FATAL_FAILURE(run());
  DvbPmtManager *handle = DvbPatManager_getPmtByProgramNumber(pat_, kPlaying);
  ASSERT_NE(handle, nullptr);
  playing_->pmt = handle;
  DvbSiManager_setProperty(DvbSiManager_getHandle(), 564, reinterpret_cast<uintptr_t>(playing_));
  MonitorSectionFilter *pmt = PmtMonitor_filter();
  const Bytes v3 = dvbtest::pmtSection(kPlaying, 3, 0x1F0, {}, {{0x02, 0x101, {}}, {0x03, 0x102, {}}});
  EXPECT_EQ(deliver(pmt, v3), 0);
  EXPECT_NE(DvbPmtManager_findStream(handle, 0x101), nullptr) << "the PMT manager took the new streams";
  EXPECT_NE(DvbPmtManager_findStream(handle, 0x102), nullptr);
  EXPECT_EQ(AvDouble::controls, (std::vector<uintptr_t>{140, 141, 142}));
  // The same version changes nothing; another programme or table is refused.
  EXPECT_EQ(deliver(pmt, v3), 0);
  EXPECT_EQ(deliver(pmt, dvbtest::pmtSection(kOther, 4, 0x1F0, {}, {})), -1);
  Bytes otherTable = v3;
  otherTable[0] = 0x03;
  EXPECT_EQ(deliver(pmt, otherTable), -1);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR]PMT: wrong TID 3"));
  EXPECT_EQ(deliver(pmt, Bytes(v3.begin(), v3.begin() + 11)), -1);
  EXPECT_EQ(AvDouble::controls.size(), 3u);
  // Seen once: the next tick lets only another version through.
  tickAfter(1);
  const DvbFilterRequest *r = installed(pmt);
  ASSERT_NE(r, nullptr);
  DvbFilterRequest *entry = DvbSiManager_getFilterInfo(DvbSiManager_getHandle(), pmt->index);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->flags & 0x200000u);
  EXPECT_EQ(entry->match[5], (v3[5] & 0x3E));
  const Bytes v4 = dvbtest::pmtSection(kPlaying, 4, 0x1F0, {}, {{0x02, 0x101, {}}, {0x03, 0x103, {}}});
  EXPECT_EQ(PmtMonitor_onSection(pmt, v4.data(), static_cast<int>(v4.size())), 0);
  EXPECT_NE(DvbPmtManager_findStream(handle, 0x103), nullptr);
  EXPECT_EQ(AvDouble::controls.size(), 6u);
  EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR][PMT] version updated service_id=0x65 now/old =0x4/0x3"));
}

}  // namespace
}  // namespace montest
