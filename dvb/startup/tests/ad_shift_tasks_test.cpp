// The advertisement and time-shift start-up contents over a real SI manager with the real VOD
// data manager, the real settings store, a recording "vod" module table (its start-up type and
// what it is told) and the start-up manager's recording double.
#include <gtest/gtest.h>

#include <vector>

#include "dvb_si_engine_env.h"
#include "dvb_startup.h"
#include "dvb_startup_tasks.h"
#include "dvb_vod.h"
#include "dvbcore_interface.h"
#include "sdk_module.h"
#include "startup_mgr_double.h"
#include "storage_manager.h"

namespace dvbtest {
namespace {

struct Told {
  int code;
  uintptr_t value;
  bool operator==(const Told &) const = default;
};
std::vector<Told> g_told;
uintptr_t g_startupType = 0;

uintptr_t vodHandle() { return 0x7711; }
int vodSet(uintptr_t, int code, uintptr_t value) {
  g_told.push_back({code, value});
  return 0;
}
uintptr_t vodStartupType() { return g_startupType; }
void *g_vodTable[5] = {reinterpret_cast<void *>(vodHandle), nullptr, reinterpret_cast<void *>(vodSet), nullptr,
                       reinterpret_cast<void *>(vodStartupType)};

class AdShiftTasks : public SiEngineTest {
 protected:
  void SetUp() override {
    startDoubles();
    sdk_testClock_hold(1);
    dvbcore_unregisterInterface();
    sdk_modBridge_initialize();
    SdkModule record{};
    record.table = g_vodTable;
    ASSERT_EQ(sdk_registerModule("vod", &record), 1);
    dvbcore_lookupInterfaces();
    g_told.clear();
    g_startupType = 0;
    parts_.vod = DvbSiPart{};
    parts_.vodReset = nullptr;
    parts_.vodRequestData = nullptr;
    parts_.vodRequestDmxPrivateData = nullptr;
    startEngine(nullptr);
    vod_ = dvbvod_manager(si_->vodManager);
    ASSERT_NE(vod_, nullptr);
    DvbSiManager_setProperty(si_, 562, 15);
    ASSERT_EQ(ADStorage_initialize(), 1);
    StartUpMgrDouble::clear();
    DvbStartup_install();
    DvbStartup_setAppNeighbour(&StartUpMgrDouble::table);
  }
  void TearDown() override {
    for (const DvbStartUpContentOps *ops : {DvbADStartup_ops(), DvbTimeShiftStartup_ops()})
      if (ops) ops->exit(ops->getInstance(nullptr));
    DvbStartup_uninstall();
    dvbvod_setNeighbours(nullptr);
    ADStorage_finalize();
    stopEngine();
    sdk_unregisterModule("vod");
    dvbcore_unregisterInterface();
  }

  VodDataManager *vod_ = nullptr;
};

TEST_F(AdShiftTasks, TheAdvertisementTakesNoFrequencyAndRecordsEvent13) {
  ASSERT_EQ(DvbStartUpTasks_initByName("ad", si_), 1);
  const DvbStartUpContentOps *ad = DvbADStartup_ops();
  ASSERT_NE(ad, nullptr);
  EXPECT_EQ(StartUpMgrDouble::names, std::vector<std::string>{"AD"});
  void *instance = ad->getInstance(nullptr);
  for (uint32_t frequency : {0u, 0x2590000u, 0xFFFFFFFFu}) EXPECT_EQ(ad->checkFrequency(instance, frequency), 0);
  EXPECT_EQ(ad->start(instance), 0);
  EXPECT_TRUE(logged("[STARTUP][AD]DvbADStartup_start time = "));
  EXPECT_EQ(ad->notify(nullptr, 12, 1), 1);
  EXPECT_EQ(DvbADStartup_flags(), 0u) << "kind 12 changes nothing";
  EXPECT_EQ(ad->notify(nullptr, 13, 0), 1);
  EXPECT_EQ(DvbADStartup_flags(), 1u << 2);
  ad->exit(instance);
  EXPECT_EQ(DvbADStartup_ops(), nullptr);
  EXPECT_EQ(ad->notify(nullptr, 13, 0), 0) << "without the content";
}

// The time-shift start: the VOD data manager's answer decides whether the content runs, the
// setting whether the advertisement's picture shows, and only an accepted start is ended by
// the manager's completion, once.
TEST_F(AdShiftTasks, TheTimeShiftStartRunsUntilTheVodDataManagerServedItsRequest) {
  struct Row {
    const char *what;
    int operatorCode;
    uintptr_t type;
    int adStatus;
    int started;
    std::vector<StartUpMgrDouble::AdPlay> plays;
    std::vector<Told> told1508;
  };
  constexpr uintptr_t kAd = 0xAD00;
  const Row rows[] = {
      {"accepted, the advertisement shown", 47, 0, 1, 1, {{kAd, 1, 0}}, {}},
      {"accepted, StartupAdStatus 0", 47, 0, 0, 1, {}, {}},
      {"refused type 1024: the vod module hears 1508", 0, 1024, 0, 0, {}, {{1508, 0}}},
      {"refused type 0x100000: nothing told", 0, 0x100000, 2, 0, {{kAd, 1, 0}}, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    for (const DvbStartUpContentOps *ops : {DvbTimeShiftStartup_ops()})
      if (ops) ops->exit(ops->getInstance(nullptr));
    StartUpMgrDouble::clear();
    StartUpMgrDouble::bootAd = kAd;
    g_told.clear();
    sdktest::Capture::clear();
    setOperator(row.operatorCode);
    g_startupType = row.type;
    ASSERT_EQ(StorageManager_setValue2("StartupAdStatus", STORAGE_TYPE_INT, row.adStatus), 1);
    ASSERT_EQ(DvbStartUpTasks_initByName("SHIFT", si_), 1);
    const DvbStartUpContentOps *shift = DvbTimeShiftStartup_ops();
    ASSERT_NE(shift, nullptr);
    void *instance = shift->getInstance(nullptr);
    EXPECT_EQ(shift->checkFrequency(instance, 0x2590000), 0);
    EXPECT_EQ(shift->start(instance), row.started);
    char line[96];
    std::snprintf(line, sizeof line, "get Startup VOD type = 0x%x ", static_cast<unsigned>(row.type));
    EXPECT_EQ(countLogged(line), 2) << "the debug print and the porting print";
    EXPECT_EQ(StartUpMgrDouble::adPlays, row.plays);
    std::vector<Told> told1508;
    for (const Told &t : g_told)
      if (t.code == 1508) told1508.push_back(t);
    EXPECT_EQ(told1508, row.told1508);
    // The VOD data manager reports a served request: only the accepted start ends.
    VodDataManager_notifyData(vod_);
    VodDataManager_notifyData(vod_);
    const std::vector<StartUpMgrDouble::End> once = {{1, 0, 0}};
    EXPECT_EQ(StartUpMgrDouble::ends, row.started ? once : std::vector<StartUpMgrDouble::End>{});
  }
}

}  // namespace
}  // namespace dvbtest
