// The tuner relay in the whole stack: two streams made by ffmpeg on the simulator's file tuner
// (chan_259.ts and chan_267.ts, whose NIT announces the TS of both), the transport
// service, the DVB shell with its real "PSI" device and SI engine, and the DVB message module.
// Nothing in the tune path is a double: the tuner's answers reach the SI manager through the
// device, the shell loop and the module's handler. The channel search is not built yet, so the
// stand-in search of the SI dump tool gives the search mode (1, automatic) and the test does
// what the search would: it makes the tuned delivery's TS current and reads its NIT. The pages
// and the "STANDBY" table are recording doubles.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>
#include <thread>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_query.h"
#include "dvbc_shell_env.h"
#include "dvbsi_rig.h"
#include "mc_transport.h"
#include "module_dvb.h"
#include "module_dvb_env.h"
#include "module_dvb_record.h"
#include "sdk_test_clock.h"
#include "startup_doubles.h"
#include "startup_mgr.h"
#include "wbx_transport.h"

namespace dvbtest {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kOnId = 8, kTsId259 = 601, kTsId267 = 602;
constexpr uint32_t k259 = 0x02590000, k267 = 0x02670000, kNoFile = 0x02750000;

class TunerStack : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    char tmpl[] = "/tmp/dvb-stack-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ModuleDvb_install();
    installStandInNeighbours();
  }
  void TearDown() override {
    DVBSI_finalize();
    tuner_.stop();
    ShellTest::TearDown();
    ModuleDvb_uninstall();
    removeStandInNeighbours();
    Configure_finalize();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The DVB messages the module is handed (kind 256), watched on their way in.
  static int watch(void *handle, int kind, U p1, U p2) {
    if (kind == 256) Recorder::add("module", {p1, p2});
    return relay_.proc ? relay_.proc(handle, kind, p1, p2) : 0;
  }
  // `beforeStart` runs between the shell's initialize and its start (the start-up run's begin).
  void startStack(const std::function<void()> &beforeStart = {}) {
    std::string error, first, second;
    ASSERT_TRUE(dvbsirig::makeChannelPair(dir_.string(), &first, &second, &error)) << error;
    ASSERT_TRUE(tuner_.start({{259, first}, {267, second}}, &error)) << error;
    ASSERT_EQ(DVBSI_initialize(), 1);
    if (beforeStart) beforeStart();
    ASSERT_EQ(DVBSI_start(), 1);
    si_ = shell()->siManager;
    ASSERT_NE(si_, nullptr);
    ASSERT_NE(si_->tunerHandle, nullptr) << "the PSI device's tuner";
    dvbcore_lock();
    relay_ = shell()->moduleDvb;
    shell()->moduleDvb.proc = watch;
    dvbcore_unlock();
  }
  // Waits until the module was handed DVB message `code` `count` times; its parameters.
  static std::vector<U> waitForMessage(U code, size_t count = 1) {
    std::vector<U> params;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      params.clear();
      for (const Call &c : Recorder::named("module"))
        if (c.args[0] == code) params.push_back(c.args[1]);
      if (params.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return params;
  }
  // The tuner's page events (the PSI and NIT ready events of the tuned TS left out).
  static std::vector<U> pageEvents() {
    std::vector<U> out;
    for (const Call &c : Recorder::named("control.post"))
      if (c.args[0] == DVBSI_PAGE_EVENT && (c.args[1] == 8001 || c.args[1] == 8002 || c.args[1] == 5550 ||
                                            c.args[1] == 5551))
        out.push_back(c.args[1]);
    return out;
  }
  int state() {
    dvbcore_lock();
    const int s = static_cast<int>(si_->flags & DVBSI_FLAG_TUNE_STATE);
    dvbcore_unlock();
    return s;
  }
  void currentIds(uint16_t *onid, uint16_t *tsid) {
    dvbcore_lock();
    *onid = *tsid = 0;
    if (si_->currentTS) DvbTSManager_getIds(static_cast<DvbTSManager *>(si_->currentTS), onid, tsid);
    dvbcore_unlock();
  }

  // 259 MHz by frequency, as the search tunes a delivery: the tune clears the current TS in a
  // search, so the delivery's TS is made current again, and its NIT is read.
  void tune259(DvbNitManager *nit, U *request) {
    dvbcore_lock();
    uint16_t onid = DVB_PLACEHOLDER_ONID, tsid = DVB_PLACEHOLDER_TSID;
    DvbTSManager *first = DvbNitManager_obtainTS(nit, &onid, &tsid, k259, nullptr);
    if (!first) dvbcore_unlock();
    ASSERT_NE(first, nullptr);
    DvbTSManager_setONIdCriterion(first, 1);
    DvbTSManager_setTSIdCriterion(first, 1);
    DvbSdtManager_setProperty(DvbTSManager_getSdt(first), 1, 1);
    EXPECT_EQ(DvbSiManager_tune(si_, k259, 0, 0, nullptr), 1);
    *request = static_cast<U>(DvbSiManager_getTuneRequestId(si_));
    DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(first));
    DvbNitManager_setPsiCheckNit(nit, 1);
    dvbcore_unlock();
  }

  static inline DvbShellModule relay_{};
  fs::path dir_;
  dvbsirig::FileTuner tuner_;
  DvbSiManager *si_ = nullptr;
};

TEST_F(TunerStack, TunesLockAndFailuresTravelTheWholeStack) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  auto *nit = static_cast<DvbNitManager *>(si_->nitManager);
  ASSERT_NE(nit, nullptr);

  uint16_t onid = 0, tsid = 0;
  U firstRequest = 0;
  ASSERT_NO_FATAL_FAILURE(tune259(nit, &firstRequest));
  ASSERT_EQ(waitForMessage(1008), (std::vector<U>{kTsId259})) << "PSI ready with the stream's transport_stream_id";
  EXPECT_EQ(waitForMessage(8001), (std::vector<U>{firstRequest})) << "the lock of the tune's request";
  EXPECT_EQ(state(), DVBSI_LOCKED);
  EXPECT_EQ(pageEvents(), (std::vector<U>{8001}));
  ASSERT_EQ(Recorder::named("STANDBY.14").size(), 1u);
  EXPECT_EQ(Recorder::named("STANDBY.14")[0].args[0], 1u);
  EXPECT_TRUE(logged("DEV FILTER ++ [PAT]"));
  EXPECT_TRUE(logged("DEV FILTER ++ [PMT]"));

  // What the PSI gave: the TS of 267 MHz from the NIT, the service by its triplet and by PID.
  dvbcore_lock();
  uint16_t nitOnid = kOnId, nitTsid = kTsId267;
  DvbTSManager *second = DvbNitManager_findTS(nit, &nitOnid, &nitTsid, 0);
  if (!second) dvbcore_unlock();
  ASSERT_NE(second, nullptr) << "the NIT announced 602";
  EXPECT_EQ(DvbTSManager_getFrequency(second), k267);
  SDTService *service = DvbSiManager_getService(si_, kOnId, kTsId259, 1, 0);
  EXPECT_NE(service, nullptr);
  EXPECT_EQ(DvbSiManager_getServiceByPid(si_, kOnId, kTsId259, 0x100, 0), service);
  EXPECT_EQ(DvbSiManager_getServiceByPid(si_, kOnId, kTsId259, 0x1FF0, 0), nullptr);
  dvbcore_unlock();

  // judgeTune by the ids of the 267 MHz TS tunes there and switches the current TS.
  dvbcore_lock();
  EXPECT_EQ(judgeTune(si_, kOnId, kTsId267, 0, 0), 0);
  EXPECT_EQ(si_->nextTS, second);
  dvbcore_unlock();
  ASSERT_EQ(waitForMessage(1008, 2), (std::vector<U>{kTsId259, kTsId267}));
  currentIds(&onid, &tsid);
  EXPECT_EQ(onid, kOnId);
  EXPECT_EQ(tsid, kTsId267);
  EXPECT_EQ(state(), DVBSI_LOCKED);
  EXPECT_EQ(pageEvents(), (std::vector<U>{8001, 8001}));

  // The signal goes and comes back (no search running): 5551, then 5550 with 1118 for the SI
  // manager, which keeps its TS.
  dvbsirig::setSearchMode(0);
  sdktest::Capture::clear();
  WbxTransport_setFileSource((dir_ / "missing.ts").c_str());
  waitForMessage(5551);
  WbxTransport_setFileSource(tuner_.files()[1].c_str());
  waitForMessage(5550);
  ASSERT_TRUE(Recorder::waitFor("control.post", 4));
  EXPECT_EQ(pageEvents(), (std::vector<U>{8001, 8001, 5551, 5550}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!logged("DVB_MESSAGE_UPDATE_PAT_FILTER_STATUS currentTS=") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(logged("DVB_MESSAGE_UPDATE_PAT_FILTER_STATUS currentTS=")) << "1118 reached the SI manager";
  currentIds(&onid, &tsid);
  EXPECT_EQ(tsid, kTsId267);
  EXPECT_EQ(Recorder::named("STANDBY.14").size(), 2u) << "a regained signal is no new lock";

  // A frequency without a file: the tuner fails, the relay tells the SI manager (1010), the
  // pages (8002) and the "STANDBY" table (0).
  dvbsirig::setSearchMode(1);
  Recorder::clear();
  dvbcore_lock();
  EXPECT_EQ(DvbSiManager_tune(si_, kNoFile, 0, 0, nullptr), 1);
  const U failedRequest = static_cast<U>(DvbSiManager_getTuneRequestId(si_));
  dvbcore_unlock();
  EXPECT_EQ(waitForMessage(8002), (std::vector<U>{failedRequest}));
  ASSERT_TRUE(Recorder::waitFor("STANDBY.14"));
  EXPECT_EQ(Recorder::named("STANDBY.14")[0].args[0], 0u);
  EXPECT_EQ(pageEvents()[0], 8002u);
  const auto failedBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (state() != DVBSI_IDLE && std::chrono::steady_clock::now() < failedBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(state(), DVBSI_IDLE) << "1010 with the request id failed the tune";
  std::vector<U> ready;
  for (const Call &c : Recorder::named("module"))
    if (c.args[0] == 1008) ready.push_back(c.args[1]);
  EXPECT_TRUE(ready.empty()) << "no PSI ready without a stream";
}

// The module's lists rebuilt from the real SI engine once the 259 MHz TS's PSI and NIT are
// read: the counts are the engine's, and the list searches find what the engine finds.
TEST_F(TunerStack, TheModuleListsAreTheSiEnginesAfterTheNitIsRead) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  auto *nit = static_cast<DvbNitManager *>(si_->nitManager);
  ASSERT_NE(nit, nullptr);
  U request = 0;
  ASSERT_NO_FATAL_FAILURE(tune259(nit, &request));
  ASSERT_EQ(waitForMessage(1008), (std::vector<U>{kTsId259}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto announced = [&] {
    dvbcore_lock();
    uint16_t o = kOnId, t = kTsId267;
    const bool found = DvbNitManager_findTS(nit, &o, &t, 0) != nullptr;
    dvbcore_unlock();
    return found;
  };
  while (!announced() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(announced()) << "the NIT announced 602";

  // The automatic search's end (result 1) rebuilds the lists and tells the pages.
  // As the SI engine sends it: under the dvbcore lock.
  Recorder::clear();
  dvbcore_lock();
  EXPECT_EQ(dvbsi_ioctrl(shell(), 1052, 1), 0);
  dvbcore_unlock();
  ASSERT_TRUE(Recorder::waitFor("control.post"));
  EXPECT_EQ(pageEvents(), std::vector<U>{});
  const auto posts = Recorder::named("control.post");
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts[0].args[1], 8010u);
  dvbcore_lock();
  uint32_t count = 0;
  ModuleDvb_dvbGet(nullptr, 10, &count);
  EXPECT_EQ(count, static_cast<uint32_t>(DvbSiManager_getDeliveryCount(si_)));
  EXPECT_GE(count, 2u);
  ModuleDvb_dvbGet(nullptr, 8, &count);
  EXPECT_EQ(count, static_cast<uint32_t>(DvbNitManager_getNetworkCount(nit)));
  ModuleDvb_dvbGet(nullptr, 2, &count);
  EXPECT_EQ(count, static_cast<uint32_t>(DvbSiManager_getServiceCount(si_, 1)));
  SDTService *service = DvbSiManager_getService(si_, kOnId, kTsId259, 1, 0);
  EXPECT_NE(service, nullptr);
  EXPECT_EQ(ModuleDvb_getServiceById(1), service);
  uint32_t triple[3] = {kOnId, kTsId259, 1};
  ModuleDvb_dvbGet(nullptr, 6, triple);
  SDTService *byIds = nullptr;
  std::memcpy(&byIds, triple, sizeof byIds);
  EXPECT_EQ(byIds, service);
  uint32_t frequency[2] = {k259 + 4096, 0};
  ModuleDvb_dvbGet(nullptr, 11, frequency);
  DeliverySystem *delivery = nullptr;
  std::memcpy(&delivery, frequency, sizeof delivery);
  ASSERT_NE(delivery, nullptr) << "4096 apart is the same TS";
  uint32_t found = 0;
  DeliverySystem_getProperty(delivery, 3, &found);
  EXPECT_EQ(found, k259);
  // The network records, 1,328 bytes apart, carry the NIT manager's networks.
  const uint8_t *networks = nullptr;
  ModuleDvb_dvbGet(nullptr, 7, &networks);
  ASSERT_NE(networks, nullptr);
  DvbNetworkInfo info{};
  ASSERT_EQ(DvbNitManager_getNetworkCount(nit) >= 1 && DvbNitManager_getNetworkInfo(nit, 0, &info) >= 0, true);
  EXPECT_EQ(reinterpret_cast<const DvbNetworkInfo *>(networks)->network_id, info.network_id);
  // A trim around 259 MHz drops its services and keeps the others.
  EXPECT_EQ(ModuleDvb_updateAllList(nullptr, 2, 1, k259), 1);
  EXPECT_EQ(ModuleDvb_getServiceById(1), nullptr);
  // The DVB core's current-service query answers the module's current service.
  ModuleDvb_dvbSet(nullptr, 3, reinterpret_cast<uintptr_t>(service));
  dvbcore_unlock();
  uint16_t current[3] = {};
  EXPECT_EQ(DVBSI_getCurrentService(current), 1);
  EXPECT_EQ(current[0], kOnId);
  EXPECT_EQ(current[1], kTsId259);
  EXPECT_EQ(current[2], 1);
  dvbcore_lock();
  ModuleDvb_dvbSet(nullptr, 3, 0);
  dvbcore_unlock();
  EXPECT_EQ(DVBSI_getCurrentService(current), 0) << "no current service";
}

int startUpDone(int value) {
  Recorder::add("STANDBY.9", {static_cast<U>(value)});
  return 0;
}

// The messages the start-up content double 0 has heard.
std::vector<U> heard() {
  std::vector<U> out;
  for (const Call &c : Recorder::named("App.onMessage")) out.push_back(c.args[1]);
  return out;
}
bool waitForHeard(U message) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (U m : heard())
      if (m == message) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The power-on run in the whole stack: a content claiming 259 MHz and a frequency without a
// file makes the run tune both in turn on the file tuner; it hears the lock (1009) and the
// failure (1010) through the run, and the start-up ends on its deadline with page event 8280,
// the keys unlocked, the SI engine's start-up stage at 15 and "STANDBY" slot 9.
TEST_F(TunerStack, ThePowerOnRunTunesTheClaimedFrequenciesInTurnAndEndsOnItsDeadline) {
  g_doubles[0] = ContentDouble{};
  g_doubles[0].label = "App";
  g_doubles[0].claims = {k259, kNoFile};
  StandbyDouble::table.noticeStartupDone = startUpDone;
  DvbNetworkConfig *net = Configure_getData()->dvbNetwork;
  net->mainFrequency = k259;
  net->startUpOption = StartUpOptionRecord{};
  net->startUpOption.distinctFrequencyCount = 1;
  net->startUpOption.distinctFrequencies[0] = kNoFile;
  int index = 0;
  ASSERT_NO_FATAL_FAILURE(startStack([&] { index = DvbAppStartUpMgr_registerContent("App", opsOf(0), 0); }));
  ASSERT_GE(index, 1);
  EXPECT_TRUE(logged("[STARTUP][MGR] keys locked"));
  int32_t stage = 0;

  ASSERT_TRUE(waitForHeard(1009)) << "the lock of 259 MHz through the run";
  EXPECT_EQ(waitForMessage(8001).size(), 1u) << "the tuner locked once";
  EXPECT_TRUE(logged("[STARTUP][MGR]frequency = 0x2590000 is active"));
  dvbcore_lock();
  DvbSiManager_getProperty(si_, 562, &stage);
  EXPECT_EQ(stage, 2);
  EXPECT_EQ(DvbAppStartUpMgr_taskFinished(index, 0, 0), index);
  dvbcore_unlock();

  ASSERT_TRUE(waitForHeard(1010)) << "the failed tune of the frequency without a file, through the run";
  EXPECT_TRUE(logged("[STARTUP][MGR]frequency = 0x2750000 is active"));
  dvbcore_lock();
  EXPECT_EQ(DvbAppStartUpMgr_taskFinished(index, 0, 0), index);
  dvbcore_unlock();
  EXPECT_TRUE(Recorder::named("STANDBY.9").empty()) << "not before the deadline";

  sdk_testClock_hold(1);
  sdk_testClock_advance(8000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Recorder::named("STANDBY.9").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sdk_testClock_hold(0);
  sdk_testClock_reset();
  ASSERT_EQ(Recorder::named("STANDBY.9").size(), 1u) << "the start-up ended";
  EXPECT_EQ(Recorder::named("STANDBY.9")[0].args[0], 1u);
  std::vector<U> ends;
  for (const Call &c : Recorder::named("control.post"))
    if (c.args.size() >= 3 && c.args[1] == 8280) ends.push_back(c.args[2]);
  EXPECT_EQ(ends, (std::vector<U>{0}));
  EXPECT_TRUE(logged("dvbcore_restrain_key value:0"));
  dvbcore_lock();
  DvbSiManager_getProperty(si_, 562, &stage);
  const uint32_t moduleState = ModuleDvb_getInstance()->state;
  dvbcore_unlock();
  EXPECT_EQ(stage, 15);
  EXPECT_EQ(moduleState & 2u, 0u);
  StandbyDouble::table.noticeStartupDone = nullptr;
}

}  // namespace
}  // namespace dvbtest
