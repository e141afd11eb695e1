// The NIT and BAT start-up tasks in the whole stack at power-on: the DVB shell with its real
// "PSI" device and SI engine, the DVB message module with its real start-up manager and run,
// the monitors' task registry, and streams made by ffmpeg on the simulator's file tuner (the
// SI dump tool's pair, whose NIT of network 0x2001 is on PID 0x10). The NIT manager holds
// the versions a search stored for the network before the run begins. Nothing in the path from
// the run's offer to the task's end is a double; the pages and the "STANDBY" table are
// recording doubles.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "configure.h"
#include "dvb_epg.h"
#include "dvb_loader.h"
#include "dvb_monitor.h"
#include "dvb_nit.h"
#include "dvb_si.h"
#include "dvb_startup.h"
#include "dvbc_shell_env.h"
#include "dvbsi_rig.h"
#include "module_dvb.h"
#include "module_dvb_env.h"
#include "sdk_test_clock.h"
#include "ts_section_writer.h"

namespace dvbtest {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t k259 = 0x02590000;
constexpr uint16_t kNetwork = 0x2001;

// The version of the first NIT section in the file, and a copy of the file whose NIT
// sections carry `version` instead (their CRC written again).
int nitVersion(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  const tsw::Bytes ts((std::istreambuf_iterator<char>(in)), {});
  for (size_t at = 0; at + 188 <= ts.size(); at += 188)
    if (((ts[at + 1] & 0x1F) << 8 | ts[at + 2]) == 0x10 && (ts[at + 1] & 0x40)) return (ts[at + 10] >> 1) & 0x1F;
  return -1;
}
bool withNitVersion(const fs::path &from, const fs::path &to, int version) {
  std::ifstream in(from, std::ios::binary);
  tsw::Bytes ts((std::istreambuf_iterator<char>(in)), {});
  int changed = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    if (((ts[at + 1] & 0x1F) << 8 | ts[at + 2]) != 0x10 || !(ts[at + 1] & 0x40) || (ts[at + 3] & 0x30) != 0x10)
      continue;
    uint8_t *section = &ts[at + 5 + ts[at + 4]];
    const size_t length = 3 + ((section[1] & 0x0F) << 8 | section[2]);
    if (section + length > ts.data() + at + 188) continue;  // one packet holds the pair's NIT
    section[5] = static_cast<uint8_t>((section[5] & 0xC1) | (version << 1));
    const uint32_t crc = tsw::crc32(section, length - 4);
    for (int i = 0; i < 4; ++i) section[length - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    ++changed;
  }
  std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char *>(ts.data()), static_cast<long>(ts.size()));
  return changed > 0;
}

class StartUpStack : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    char tmpl[] = "/tmp/startup-stack-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ModuleDvb_install();
    installStandInNeighbours();
    DvbEpg_install();
    DvbMonitor_install();
    DvbStartup_install();
    StandbyDouble::table.noticeStartupDone = [](int value) {
      Recorder::add("STANDBY.9", {static_cast<U>(value)});
      return 0;
    };
  }
  void TearDown() override {
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    DVBSI_finalize();
    tuner_.stop();
    ShellTest::TearDown();
    StandbyDouble::table.noticeStartupDone = nullptr;
    DvbStartup_uninstall();
    DvbMonitor_uninstall();
    DvbEpg_uninstall();
    ModuleDvb_uninstall();
    removeStandInNeighbours();
    Configure_finalize();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The NIT and BAT start-up lists on the main frequency (259 MHz), the stream of 259 MHz
  // (with its NIT of the next version when `switched`), and the search's stored versions of
  // network 0x2001: the pair's own; with `known` the NIT manager also knows the stream of
  // 259 MHz (TS 601 of network 8). Runs the shell up to the start-up run's begin.
  void startStack(bool switched, bool known) {
    std::string error, first, second;
    ASSERT_TRUE(dvbsirig::makeChannelPair(dir_.string(), &first, &second, &error)) << error;
    stored_ = nitVersion(first);
    ASSERT_GE(stored_, 0) << "the pair's NIT";
    std::string on259 = first;
    if (switched) {
      const int fileVersion = (stored_ + 1) % 32;
      on259 = (dir_ / "switched.ts").string();
      ASSERT_TRUE(withNitVersion(first, on259, fileVersion));
      ASSERT_EQ(nitVersion(on259), fileVersion);
    }
    DvbNetworkConfig *net = Configure_getData()->dvbNetwork;
    net->mainFrequency = k259;
    net->batTimeout = 1000;
    net->startUpOption = StartUpOptionRecord{};
    net->startUpOption.nitCount = 1;
    net->startUpOption.nitDeliveries[0].frequency = 0;  // the main frequency
    net->startUpOption.batCount = 1;
    net->startUpOption.batDeliveries[0].frequency = k259;
    ASSERT_TRUE(tuner_.start({{259, on259}, {267, second}}, &error)) << error;
    dvbsirig::setSearchMode(0);  // no search runs: the start-up's end enters the EPG mode
    ASSERT_EQ(DVBSI_initialize(), 1);
    DvbSiManager *si = shell()->siManager;
    ASSERT_NE(si, nullptr);
    DvbNitManager *nit = dvbnit_manager(si->nitManager);
    ASSERT_NE(nit, nullptr);
    DvbNitNetwork *network = DvbNitManager_obtainSecInfo(nit, kNetwork, nullptr);
    ASSERT_NE(network, nullptr);
    DvbNitNetwork_setupSections(network, 0);
    DvbNitNetwork_storeSection(network, 0, static_cast<uint8_t>(stored_), 0x1000);
    if (known) {
      dvbcore_lock();
      uint16_t onid = 8, tsid = 601;
      DvbTSManager *ts = DvbNitManager_obtainTS(nit, &onid, &tsid, k259, nullptr);
      dvbcore_unlock();
      ASSERT_NE(ts, nullptr);
    }
    ASSERT_EQ(DVBSI_start(), 1);
  }
  static bool waitForLog(const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!logged(text) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return logged(text);
  }
  // Steps the held clock past the run's deadline: page event 8280's value.
  std::vector<U> endOfStartUp() {
    sdk_testClock_hold(1);
    sdk_testClock_advance(60000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Recorder::named("STANDBY.9").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sdk_testClock_advance(100);
    }
    std::vector<U> ends;
    for (const Call &c : Recorder::named("control.post"))
      if (c.args.size() >= 3 && c.args[1] == 8280) ends.push_back(c.args[2]);
    return ends;
  }

  // The run offers 259 MHz and tunes it (by the stream's ids when the NIT manager knows it),
  // the NIT task reads the file's NIT there and ends; the BAT task ends by its time-out; the
  // start-up's end hands the pages 8280 with the NIT's verdict, enters the EPG mode 18 and
  // enables the monitors.
  void runNitAndBat(bool switched, bool known = false) {
    ASSERT_NO_FATAL_FAILURE(startStack(switched, known));
    EXPECT_FALSE(logged("DvbStartUpMgr_initTaskByName absent"));
    EXPECT_TRUE(logged("[STARTUP][NIT]DvbNitStartup_init"));
    EXPECT_TRUE(logged("[STARTUP][BAT] DvbBatStartup_init"));
    ASSERT_TRUE(waitForLog("[STARTUP][NIT] addFilter pid = 0x10, table_id= 0x40")) << "the offer and the lock";
    ASSERT_TRUE(waitForLog("[STARTUP][NIT][07] removeFilter")) << "the NIT read";
    ASSERT_TRUE(waitForLog("[STARTUP][NIT]current proc is over!!!"));
    EXPECT_EQ(logged("[STARTUP][NIT]current nit version update!!!!"), switched);
    EXPECT_EQ(logged("[STARTUP][NIT][NIT] notify nit update"), switched);
    EXPECT_TRUE(logged("[STARTUP][BAT] addFilter pid = 0x11, table_id= 0x4a"));
    EXPECT_EQ(endOfStartUp(), (std::vector<U>{switched ? 1u : 0u}));
    EXPECT_TRUE(logged("[STARTUP][BAT][TIMEOUT] removeFilter")) << "the BAT collection ends by its time-out";
    EXPECT_EQ(logged("ts = frequency = 2590000"), known) << "judgeTune by the stream's ids";
    EXPECT_TRUE(logged("system enter mode(18)"));
    EXPECT_TRUE(logged("[DVBCORE][DVBMONITOR] monitor enable"));
    int32_t stage = 0;
    dvbcore_lock();
    DvbSiManager_getProperty(shell()->siManager, 562, &stage);
    dvbcore_unlock();
    EXPECT_EQ(stage, 15);
    ASSERT_EQ(Recorder::named("STANDBY.9").size(), 1u);
    EXPECT_EQ(Recorder::named("STANDBY.9")[0].args[0], 1u);
  }

  fs::path dir_;
  dvbsirig::FileTuner tuner_;
  int stored_ = -1;
};

// With the stored versions equal the NIT task ends with 1037 and 0.
TEST_F(StartUpStack, TheNitTaskAtPowerOnEndsUnchangedWithTheStoredVersions) { runNitAndBat(false); }

// With the file's NIT of another version the NIT task ends with 1037 and 1 at once.
TEST_F(StartUpStack, TheNitTaskAtPowerOnTellsTheNetworkChangedWithANewVersion) { runNitAndBat(true); }

// A stream the NIT manager knows is tuned by its ids (judgeTune); the task reads its NIT alike.
TEST_F(StartUpStack, AKnownStreamIsTunedByItsIdsAndItsNitReadAlike) { runNitAndBat(false, true); }

}  // namespace
}  // namespace dvbtest
