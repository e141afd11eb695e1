// The SI data control: its operations through the shell loop to recording neighbours, restores
// over real backup files with the held test clock, the EIT modes, the video control's posts and
// deferred requests, the open-service order through slot 37, bad arguments; then on the real
// SI engine: saves that write or keep the service files, revert and update rebuilding the
// shell's lists in order, and the lock order with page-like threads beside the shell loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configure.h"
#include "dvbc_backup.h"
#include "dvbc_data.h"
#include "dvbc_lists_env.h"
#include "dvbc_search.h"
#include "dvbc_user_records.h"
#include "sdk_file.h"
#include "sdk_test_clock.h"

namespace dvbtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

SDTService *const kFoundService = reinterpret_cast<SDTService *>(0x5E5);

// The neighbours the data control reaches beyond the shell tests' doubles.
struct DataDoubles {
  static int mdSetValue(void *, int code, U value) {
    Recorder::add("ModuleDvb_setValue", {static_cast<U>(code), value});
    return 1;
  }
  static intptr_t userCtrl(void *, int kind, int command, intptr_t a, intptr_t b) {
    Recorder::add("DvbUser_invokeCtrl", {static_cast<U>(kind), static_cast<U>(command), static_cast<U>(a), static_cast<U>(b)});
    return 1;
  }
  static int umSet(DvbUserManager *, int id, void *value) {
    Recorder::add("DvbUserManager_setProperty", {static_cast<U>(id), w(value)});
    return 1;
  }
  static int saveChannels(uint16_t user, const int32_t *keys, const int32_t *orders, int32_t value, int32_t tag) {
    Recorder::add("User_saveChannelData", {user, static_cast<U>(keys[0]), static_cast<U>(keys[31]),
                                           static_cast<U>(orders[0]), static_cast<U>(orders[31]),
                                           static_cast<U>(value), static_cast<U>(tag)});
    return 1;
  }
  // Users by id: any id names a user; the database's saves are recorded with their flags.
  static int umGet(DvbUserManager *, int id, intptr_t *io) {
    if (id == 3) *io = 0x5E7;
    return 0;
  }
  static intptr_t umCommand(DvbUserManager *, int command, intptr_t a, intptr_t, intptr_t) {
    if (command == 13) Recorder::add("UserManager_save", {static_cast<U>(a)});
    return 0;
  }
  static int eitGet(void *data, int id, void *out) {
    Recorder::add("DvbEitData_getProperty", {w(data), static_cast<U>(id)});
    const int32_t flag = 1;
    if (id == 22) std::memcpy(out, &flag, sizeof flag);
    return 0;
  }
  static int eitSet(void *data, int id, U value) {
    Recorder::add("DvbEitData_setProperty", {w(data), static_cast<U>(id), value});
    return 0;
  }
  static int processResult(DvbSiManager *m, int saveType) {
    Recorder::add("DvbSiManager_processSearchResult", {w(m), static_cast<U>(saveType)});
    return 1;
  }
  static int cleanUp(DvbSiManager *m) {
    Recorder::add("DvbSiManager_cleanUpTS", {w(m)});
    return 0;
  }
  static SDTService *getService(DvbSiManager *m, uint16_t onid, uint16_t tsid, uint16_t sid, uint32_t frequency) {
    Recorder::add("DvbSiManager_getService", {w(m), onid, tsid, sid, frequency});
    return kFoundService;
  }
  static inline std::vector<uint16_t> users = {1, 2};
  static inline int ordinary = 0;
  static int userIds(uint16_t *ids, int capacity) {
    int n = 0;
    for (uint16_t id : users)
      if (n < capacity) ids[n++] = id;
    return n;
  }
  static int isOrdinary() { return ordinary; }
  static inline const DvbcUserRecordNeighbour records = {userIds, isOrdinary, nullptr};
};

// Files of the base area (the quick area for the off-air channel file), as a box holds them.
struct HostFiles {
  static fs::path path(const std::string &name) { return dvbHostPath(name); }
  static void put(const std::string &name, const std::string &text) {
    const fs::path p = path(name);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string get(const std::string &name) {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool exists(const std::string &name) { return fs::exists(path(name)); }
  // No DVB file left from an earlier test of the same process.
  static void clear() {
    for (const char *name : {"dvb_network", "dvb_delivery", "dvb_alldelivery", "dvb_service", "dvb_bouquet", "dvb_user",
                             "dvb_offchannel", "dvb_channel_1", "dvb_order_1", "dvb_channel_2", "dvb_order_2",
                             DVB_BACKUP_DATA, DVB_BACKUP_INDEX})
      fs::remove(path(name));
  }
  static void boxFiles() {
    for (const char *name : {"dvb_network", "dvb_delivery", "dvb_service", "dvb_bouquet", "dvb_user",
                             "dvb_channel_1", "dvb_order_1", "dvb_channel_2", "dvb_order_2"})
      put(name, std::string(name) + " as saved " + std::string(300, 'x'));
  }
};

// The shell over the recording doubles, with the real data operation behind the shell work seam.
class SiData : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    si_ = Doubles::si;
    si_.processSearchResult = DataDoubles::processResult;
    si_.cleanUpTs = DataDoubles::cleanUp;
    si_.getService = DataDoubles::getService;
    moduleDvb_ = Doubles::moduleDvb;
    moduleDvb_.setValue = DataDoubles::mdSetValue;
    userDb_ = Doubles::userDb;
    userDb_.userInvokeCtrl = DataDoubles::userCtrl;
    userDb_.setProperty = DataDoubles::umSet;
    userDb_.saveChannelData = DataDoubles::saveChannels;
    userDb_.managerGetProperty = DataDoubles::umGet;
    userDb_.managerCommand = DataDoubles::umCommand;
    epg_ = Doubles::epg;
    epg_.dataGetProperty = DataDoubles::eitGet;
    epg_.dataSetProperty = DataDoubles::eitSet;
    work_ = Doubles::work;
    work_.dataSave = dvbsi_dataOperation;
    dvbcore_setSiNeighbour(&si_);
    dvbcore_setModuleDvbNeighbour(&moduleDvb_);
    dvbcore_setUserDbNeighbour(&userDb_);
    dvbcore_setEpgNeighbour(&epg_);
    dvbcore_setShellWorkNeighbour(&work_);
    DataDoubles::users = {1, 2};
    DataDoubles::ordinary = 0;
    dvbcore_setUserRecordNeighbour(&DataDoubles::records);
    HostFiles::clear();
  }
  void TearDown() override {
    HostFiles::clear();
    ShellTest::TearDown();
    dvbcore_setUserRecordNeighbour(nullptr);
    sdk_testClock_reset();
  }
  // The recorded calls whose names are among `names`, in order (the timer's calls left out).
  static std::vector<Call> among(const std::set<std::string> &names) {
    std::vector<Call> out;
    for (const auto &c : Recorder::all())
      if (names.count(c.name)) out.push_back(c);
    return out;
  }
  // Waits (10 s at most) for a call of `name` with `args` (the timer's ticks also reach the
  // DVB message module, with other arguments).
  static bool waitForCall(const std::string &name, const std::vector<U> &args) {
    for (int i = 0; i < 1000; ++i) {
      for (const auto &c : Recorder::all())
        if (c.name == name && c.args == args) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The DVB message module's calls for the browser core's video plug-in (code 256).
  static std::vector<Call> videoMessages() {
    std::vector<Call> out;
    for (const auto &c : among({"proc:dvb"}))
      if (!c.args.empty() && c.args[0] == 256) out.push_back(c);
    return out;
  }
  static std::vector<std::string> namesOf(const std::vector<Call> &calls) {
    std::vector<std::string> out;
    for (const auto &c : calls) out.push_back(c.name);
    return out;
  }
  // The clock held and moved far enough that the restore gate lets the next one through.
  static void holdClockPastTheGate() {
    sdk_testClock_hold(1);
    while (!dvbsi_dataSaveAllowed()) sdk_testClock_advance(5001);
    sdk_testClock_advance(5001);
  }

  DvbcSiNeighbour si_{};
  DvbcModuleDvbNeighbour moduleDvb_{};
  DvbcUserDbNeighbour userDb_{};
  DvbcEpgNeighbour epg_{};
  DvbcShellWorkNeighbour work_{};
};

const std::set<std::string> kDataCalls = {
    "DvbSiManager_processSearchResult", "dvbsi_updateDeliveryList", "dvbsi_updateNetworkList", "dvbsi_updateBouquetList",
    "dvbsi_setupServiceList", "ModuleDvb_setValue", "DvbUser_invokeCtrl", "DvbUserManager_setProperty",
    "DvbUserManager_invokeCtrl", "DvbSiManager_cleanUpTS", "DvbSiManager_setProperty", "DvbEitService_update",
    "DvbMonitorMgr_postMessage", "User_saveChannelData", "UserManager_save"};

TEST_F(SiData, OperationsRunOnTheShellLoopAsTabled) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  const U si = 0x51;
  struct Case {
    int op;
    U value;
    int result;
    std::vector<std::string> calls;
    std::vector<std::vector<U>> args;
    std::vector<bool> locked;
  };
  const std::vector<Case> cases = {
      // Save 0 ("unsave") drops the search backup and writes nothing.
      {6, 0, 0, {"DvbSiManager_processSearchResult"}, {{si, 1}}, {true}},
      // Revert puts the backup back and update brings it up to date; both then rebuild the
      // lists in this order, under the dvbcore lock.
      {7, 0, 0,
       {"DvbSiManager_processSearchResult", "dvbsi_updateDeliveryList", "dvbsi_updateNetworkList",
        "dvbsi_updateBouquetList", "dvbsi_setupServiceList"},
       {{si, 3}, {0}, {}, {}, {}}, {true, true, true, true, true}},
      {8, 0, 0,
       {"DvbSiManager_processSearchResult", "dvbsi_updateDeliveryList", "dvbsi_updateNetworkList",
        "dvbsi_updateBouquetList", "dvbsi_setupServiceList"},
       {{si, 2}, {0}, {}, {}, {}}, {true, true, true, true, true}},
      {9, 0, 0, {}, {}, {}},
      {14, 0, 0, {"DvbMonitorMgr_postMessage"}, {{0x3071, 256, 4, 0, 0}}, {false}},
      {11, 0x77, 0, {"DvbEitService_update"}, {{0x77, 1}}, {false}},
      {12, 0x77, 0, {"DvbEitService_update"}, {{0x77, 2}}, {false}},
      {99, 0x77, 0, {}, {}, {}},
      {0, 0, 0, {}, {}, {}},
  };
  for (const auto &c : cases) {
    Recorder::clear();
    EXPECT_EQ(DVBSI_dataControl(c.op, c.value), c.result) << c.op;
    const auto calls = among(kDataCalls);
    EXPECT_EQ(namesOf(calls), c.calls) << c.op;
    for (size_t i = 0; i < std::min(calls.size(), c.calls.size()); ++i) {
      EXPECT_EQ(calls[i].args, c.args[i]) << c.op << " " << c.calls[i];
      EXPECT_EQ(calls[i].locked, c.locked[i]) << c.op << " " << c.calls[i];
    }
  }
  EXPECT_TRUE(logged("[DVB][DVBSI_dataControl] op=7 value=0x0 in tmnow="));
  EXPECT_TRUE(logged("[DVB][DVBSI_dataControl] op=7 value=0x0 out tmnow="));
  EXPECT_TRUE(logged("[revert] interface invoked! tmnow="));
  EXPECT_TRUE(logged("[update] interface invoked!  tmnow="));
  EXPECT_TRUE(logged("[DVB][DVBSI_dataControl] sch in\n"));
  EXPECT_TRUE(logged("[DVB][DVBSI_dataControl] startup montior out\n"));
  // Operation 13 is posted: the loop refreshes both tables later.
  Recorder::clear();
  EXPECT_EQ(DVBSI_dataControl(13, 0x78), 0);
  ASSERT_TRUE(Recorder::waitFor("DvbEitService_update"));
  EXPECT_EQ(Recorder::named("DvbEitService_update")[0].args, (std::vector<U>{0x78, 3}));
}

TEST_F(SiData, DeleteAllClearsInOrderAndEmptiesTheLists) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_bouquet", "dvb_network", "dvb_alldelivery"})
    HostFiles::put(name, "saved");
  HostFiles::put("dvb_channel_1", "kept");
  DvbShell *me = shell();
  DVBSI_lock();
  DvbcList_append(me->lists[DVBSI_LIST_DELIVERIES], reinterpret_cast<uintptr_t>(DVBC_CALLOC(1, sizeof(DVBDelSys))),
                  DVBSI_LIST_STEP);
  DVBSI_unlock();
  Recorder::clear();
  EXPECT_EQ(DVBSI_dataControl(5, 0), 0) << "no CA request without operator 15";
  const std::vector<std::string> expected = {
      "ModuleDvb_setValue", "ModuleDvb_setValue", "ModuleDvb_setValue", "ModuleDvb_setValue", "ModuleDvb_setValue",
      "DvbUser_invokeCtrl", "DvbUserManager_setProperty", "DvbUserManager_invokeCtrl", "DvbSiManager_cleanUpTS",
      "DvbSiManager_setProperty"};
  const auto calls = among(kDataCalls);
  ASSERT_EQ(namesOf(calls), expected);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[i].args, (std::vector<U>{std::vector<U>{2, 8, 10, 13, 3}[i], 0}));
  EXPECT_EQ(calls[5].args, (std::vector<U>{23, 62, 0, 0}));
  EXPECT_EQ(calls[6].args, (std::vector<U>{6, 0}));
  EXPECT_EQ(calls[7].args, (std::vector<U>{0, 10, 0}));
  EXPECT_EQ(calls[9].args, (std::vector<U>{0x51, 539, 1}));
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_bouquet", "dvb_network", "dvb_alldelivery"})
    EXPECT_FALSE(HostFiles::exists(name)) << name;
  EXPECT_TRUE(HostFiles::exists("dvb_channel_1")) << "the users' files are the user database's";
  EXPECT_EQ(DVBSI_getDeliveries(nullptr, 0, 1), 0);
}

// Operator 15's delete-all also asks the CA module (slot 1) to clear its record: a zeroed
// request whose record, after the first 36 bytes, starts with 95; its answer is the result.
struct CaDouble {
  static inline std::vector<uint8_t> head;
  static inline int recordByte = -1;
  static inline uintptr_t word = 1;
  static int request(void *r) {
    const auto *bytes = static_cast<const uint8_t *>(r);
    head.assign(bytes, bytes + 36);
    uintptr_t record = 0;
    std::memcpy(&record, bytes + 40, sizeof record);
    std::memcpy(&word, bytes + 40 + sizeof record, sizeof word);
    recordByte = record ? *reinterpret_cast<const uint8_t *>(record) : -1;
    return 7;
  }
  static inline void *table[8] = {nullptr, reinterpret_cast<void *>(&request)};
};

TEST_F(SiData, DeleteAllOfOperator15AsksTheCaModule) {
  Configure_initialize();
  Configure_getData()->system->operatorId = 15;
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  EXPECT_EQ(DVBSI_dataControl(5, 0), 0) << "no CA module";
  SdkModule ca{};
  ca.table = CaDouble::table;
  ASSERT_TRUE(sdk_registerModule("ca", &ca));
  EXPECT_EQ(DVBSI_dataControl(5, 0), 7);
  EXPECT_EQ(CaDouble::head, std::vector<uint8_t>(36, 0));
  EXPECT_EQ(CaDouble::recordByte, 95);
  EXPECT_EQ(CaDouble::word, 0u);
  sdk_unregisterModule("ca");
  DVBSI_finalize();
  Configure_finalize();
}

// The time module's answer to a local time request: 0 (the clock was set) means updated.
struct TimeDouble {
  static inline std::atomic<int> answer{0};
  static int localTime(void *record, void *) { return record ? answer.load() : -1; }
  static inline void *table[10] = {nullptr, nullptr, nullptr, reinterpret_cast<void *>(&localTime)};
};

TEST_F(SiData, TimeUpdatedFollowsTheTimeModule) {
  SdkModule time{};
  time.table = TimeDouble::table;
  ASSERT_TRUE(sdk_registerModule("Dazuvuriv", &time));
  ASSERT_EQ(DVBSI_initialize(), 1);
  TimeDouble::answer = 0;
  EXPECT_EQ(DVBSI_timeUpdated(), 1);
  TimeDouble::answer = 1;
  EXPECT_EQ(DVBSI_timeUpdated(), 0) << "the clock was not set before the request";
  DVBSI_finalize();
  sdk_unregisterModule("Dazuvuriv");
}

TEST_F(SiData, RestoresAreGatedFiveSecondsApartOnTheHeldClock) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  HostFiles::boxFiles();
  holdClockPastTheGate();
  ASSERT_EQ(DVBSi_backupInfo(), 2);
  struct Case {
    int64_t after; // ms since the last accepted restore
    int result;
  };
  // One accepted restore, then 3 s and 5 s after it (refused), then 5,001 ms after it.
  const Case cases[] = {{0, 1}, {3000, -2}, {2000, -2}, {1, 1}};
  for (const Case &c : cases) {
    sdk_testClock_advance(c.after);
    HostFiles::put("dvb_service", "changed since the backup");
    HostFiles::put("dvb_channel_2", "changed since the backup");
    EXPECT_EQ(dvbsi_dataOperation(2, 0), c.result) << c.after;
    const bool restored = c.result == 1;
    EXPECT_EQ(HostFiles::get("dvb_service") == "changed since the backup", !restored) << c.after;
    EXPECT_EQ(HostFiles::get("dvb_channel_2") == "changed since the backup", !restored) << c.after;
  }
  EXPECT_TRUE(logged("[vDVBSI_DATA_RESTORE] System Info restore complete! reboot system after 5 seconds!!\n"));
  EXPECT_TRUE(logged("\n<---- System_Info_Restore_End ---->\n"));
}

TEST_F(SiData, ARestoreWithoutASoundBackupDeletesNothing) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  HostFiles::boxFiles();
  holdClockPastTheGate();
  EXPECT_EQ(dvbsi_dataOperation(2, 0), 0) << "no backup";
  for (const char *name : {"dvb_channel_1", "dvb_order_1", "dvb_channel_2", "dvb_order_2"})
    EXPECT_TRUE(HostFiles::exists(name)) << name;
  ASSERT_EQ(DVBSi_backupInfo(), 2);
  // The index names a file whose bytes no longer match: a damaged backup.
  std::string data = HostFiles::get(DVB_BACKUP_DATA);
  data[data.size() / 2] ^= 0x5A;
  HostFiles::put(DVB_BACKUP_DATA, data);
  sdk_testClock_advance(6000);
  EXPECT_EQ(dvbsi_dataOperation(2, 0), 0) << "damaged backup";
  for (const char *name : {"dvb_channel_1", "dvb_order_1", "dvb_channel_2", "dvb_order_2"})
    EXPECT_EQ(HostFiles::get(name), std::string(name) + " as saved " + std::string(300, 'x')) << name;
  // An ordinary user restores nothing either.
  ASSERT_EQ(DVBSi_backupInfo(), 2);
  DataDoubles::ordinary = 1;
  sdk_testClock_advance(6000);
  EXPECT_EQ(dvbsi_dataOperation(2, 0), 0);
  EXPECT_TRUE(logged("Only Administrator can restore systems!! stoped...\n"));
  EXPECT_TRUE(HostFiles::exists("dvb_channel_1"));
}

TEST_F(SiData, TheBackupsResultReachesTheCaller) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  HostFiles::boxFiles();
  EXPECT_EQ(DVBSI_dataControl(1, 0), 2);
  EXPECT_TRUE(logged("backup finished. return value:2\n"));
  fs::remove(HostFiles::path("dvb_service"));
  EXPECT_EQ(DVBSI_dataControl(1, 0), 0);
  EXPECT_TRUE(logged("backup finished. return value:0\n"));
}

TEST_F(SiData, EnterModeNamesWithoutRegardToCase) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  siEnterResult() = 5;
  struct Case {
    const char *name;
    int parameter;
    int result;
    const char *call;
    std::vector<U> args;
  };
  const Case cases[] = {
      {"EPG", 2, 5, "DvbSiManager_enterEitMode", {0x51, 2, 1}},
      {"Enhanced", 0, 5, "DvbSiManager_enterEitMode", {0x51, 0, 3}},
      {"nvod", 1, 5, "DvbSiManager_enterEitMode", {0x51, 1, 8}},
      {"WATCHTV", 0, 5, "DvbSiManager_enterEitMode", {0x51, 0, 4}},
      {"searchprogram", 0, 5, "DvbSiManager_enterEitMode", {0x51, 0, 16}},
      {"Vod", 7, 5, "DvbSiManager_enterEitMode", {0x51, 7, 17}},
      {"common", 3, 0, "DvbSiManager_leaveEitMode", {0x51}},
      {"COMMON", 0, 0, "DvbSiManager_leaveEitMode", {0x51}},
      {"dvbepg", 2, -1, nullptr, {}},
      {"", 0, -1, nullptr, {}},
      {nullptr, 0, -1, nullptr, {}},
  };
  for (const Case &c : cases) {
    Recorder::clear();
    EXPECT_EQ(DVBSI_enterMode(c.name, c.parameter), c.result) << (c.name ? c.name : "null");
    const auto calls = among({"DvbSiManager_enterEitMode", "DvbSiManager_leaveEitMode"});
    ASSERT_EQ(calls.size(), c.call ? 1u : 0u) << (c.name ? c.name : "null");
    if (c.call) {
      EXPECT_EQ(calls[0].name, c.call);
      EXPECT_EQ(calls[0].args, c.args);
      EXPECT_TRUE(calls[0].locked);
    }
  }
  // "common" answers 0 whatever leaving answered; an unknown control op sends nothing.
  Recorder::clear();
  EXPECT_EQ(DVBEPG_ioctl(0x88003, 1, 2), 0);
  EXPECT_EQ(DVBEPG_ioctl(0x88002, 4, 9), 5);
  EXPECT_EQ(among({"DvbSiManager_enterEitMode"}).size(), 1u);
  EXPECT_TRUE(logged("[DVB][DVBEPG_ioctl] op=557058 p1=4 value=0x9. in. tmnow="));
  EXPECT_TRUE(logged("[DVB][DVBEPG_ioctl] op=557058 p1=4 value=0x9. out. tmnow="));
  siEnterResult() = 0;
}

TEST_F(SiData, DeferredPlayAndStopRequestsWaitForTheTick) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  DvbShell *me = shell();
  uint8_t first[292] = {0x11}, second[40] = {0x22}, stop[280] = {0x33};
  // Two plays before a tick: only the second runs.
  EXPECT_EQ(DVBSI_videoControl(5, sizeof first, first), 1);
  EXPECT_EQ(DVBSI_videoControl(5, sizeof second, second), 1);
  dvbsi_proc(w(me), 0x1001, 0, 0);
  ASSERT_EQ(Recorder::named("DVBPLAY_playHandler").size(), 1u);
  EXPECT_EQ(Recorder::named("DVBPLAY_playHandler")[0].args, std::vector<U>{0x22});
  // A play then a stop before a tick: only the stop runs.
  Recorder::clear();
  EXPECT_EQ(DVBSI_videoControl(5, sizeof first, first), 1);
  EXPECT_EQ(DVBSI_videoControl(6, sizeof stop, stop), 1);
  dvbsi_proc(w(me), 0x1001, 0, 0);
  dvbsi_proc(w(me), 0x1001, 0, 0);
  EXPECT_TRUE(Recorder::named("DVBPLAY_playHandler").empty());
  ASSERT_EQ(Recorder::named("DVBPLAY_stopHandler").size(), 1u);
  EXPECT_EQ(Recorder::named("DVBPLAY_stopHandler")[0].args, std::vector<U>{0x33});
  // Data too long for its record is not copied, but the flag is set: the request runs with
  // the zeroed area.
  Recorder::clear();
  uint8_t tooLong[293] = {0x44};
  EXPECT_EQ(DVBSI_videoControl(5, sizeof tooLong, tooLong), 1);
  EXPECT_EQ(me->playFlags, 1);
  dvbsi_proc(w(me), 0x1001, 0, 0);
  ASSERT_EQ(Recorder::named("DVBPLAY_playHandler").size(), 1u);
  EXPECT_EQ(Recorder::named("DVBPLAY_playHandler")[0].args, std::vector<U>{0});
  EXPECT_EQ(DVBSI_videoControl(6, 281, stop), 1);
  EXPECT_EQ(DVBSI_videoControl(6, -1, stop), 1);
  EXPECT_EQ(me->playFlags, 2);
  EXPECT_EQ(me->stopRequest[0], 0);
  EXPECT_TRUE(logged("DVB_EXT_MESSAGE_STOP_PROGRAM tmnow="));
}

TEST_F(SiData, VideoPluginAndWindowMessagesArePostedAsTabled) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  DvbShell *me = shell();
  const U window = w(me->videoWindow);
  // The window rectangle: 16 bytes are taken; 20 bytes still post 0x901C, the rectangle kept.
  const int32_t rect[5] = {10, 20, 640, 360, 99};
  Recorder::clear();
  EXPECT_EQ(DVBSI_videoControl(3, 16, rect), 1);
  ASSERT_TRUE(waitForCall("proc:dvb", {256, 1087, window}));
  EXPECT_EQ(std::vector<int32_t>(me->videoWindow, me->videoWindow + 4), (std::vector<int32_t>{10, 20, 640, 360}));
  EXPECT_TRUE(logged("[DVB][DVBSI_dataControl] [DVB_MSG_SET_VIDEO_WINDOW_POSITION](x,y,w,h) = 10 20 640 360\n"));
  const int32_t other[5] = {1, 2, 3, 4, 5};
  Recorder::clear();
  EXPECT_EQ(DVBSI_videoControl(3, 20, other), 1);
  ASSERT_TRUE(waitForCall("proc:dvb", {256, 1087, window}));
  EXPECT_EQ(std::vector<int32_t>(me->videoWindow, me->videoWindow + 4), (std::vector<int32_t>{10, 20, 640, 360}));
  EXPECT_TRUE(logged("[DVB][DVBSI_dataControl] proc webocre message in msg = 36892\n"));
  EXPECT_TRUE(logged("[DVB][DVBSI_dataControl] proc webocre message out\n"));
  // The plug-in: the data is taken, the service at byte 8 becomes the current one, 0x901A.
  uint8_t plugin[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0x65, 0x00, 0xAA, 0xBB};
  Recorder::clear();
  EXPECT_EQ(DVBSI_videoControl(0, sizeof plugin, plugin), 1);
  ASSERT_TRUE(waitForCall("proc:dvb", {256, 1085, w(me->videoPlugin)}));
  const auto calls = among({"DvbSiManager_getService", "ModuleDvb_setValue"});
  ASSERT_EQ(namesOf(calls), (std::vector<std::string>{"DvbSiManager_getService", "ModuleDvb_setValue"}));
  EXPECT_EQ(calls[0].args, (std::vector<U>{0x51, 0, 0, 0x65, 0}));
  EXPECT_TRUE(calls[0].locked);
  EXPECT_EQ(calls[1].args, (std::vector<U>{3, w(kFoundService)}));
  EXPECT_EQ(videoMessages().size(), 1u) << "after the service change";
  EXPECT_EQ(me->videoPlugin[11], 0xBB);
  // Op 2 changes the current service only; op 1 posts the stop; 4 and 7 do nothing.
  Recorder::clear();
  EXPECT_EQ(DVBSI_videoControl(2, sizeof plugin, plugin), 1);
  EXPECT_EQ(among({"ModuleDvb_setValue"}).size(), 1u);
  EXPECT_EQ(DVBSI_videoControl(1, 4, plugin), 1);
  ASSERT_TRUE(waitForCall("proc:dvb", {256, 1086, w(plugin)}));
  EXPECT_EQ(DVBSI_videoControl(4, 4, plugin), 1);
  EXPECT_EQ(DVBSI_videoControl(7, 4, plugin), 1);
  // A plug-in request of 129 bytes is not taken, but still posted.
  uint8_t big[129] = {0x77};
  Recorder::clear();
  EXPECT_EQ(DVBSI_videoControl(0, sizeof big, big), 1);
  ASSERT_TRUE(waitForCall("proc:dvb", {256, 1085, w(me->videoPlugin)}));
  EXPECT_TRUE(among({"DvbSiManager_getService"}).empty());
  EXPECT_EQ(me->videoPlugin[0], 1);
  EXPECT_EQ(DVBSI_videoControl(0, 12, nullptr), 1) << "no data";
}

TEST_F(SiData, OpenServicePassesTheServiceIdBeforeThePmtPid) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_TRUE(dvbcore_lateSlotFilled(37));
  ASSERT_TRUE(dvbcore_lateSlotFilled(64));
  Recorder::clear();
  EXPECT_EQ(DVBSI_openService(0x03140000, 0x68750, 3, 0x65, 0x100), 1);
  // The VOD client's way in: slot 37 of the "dvbcore" table with the same five values.
  const auto slot37 = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[37]);
  EXPECT_EQ(slot37(0x03140000, 0x68750, 3, 0x66, 0x101, 0), 1u);
  const auto calls = Recorder::named("DvbSiManager_openService");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<U>{0x51, 0x03140000, 0x68750, 3, 0x65, 0x100}));
  EXPECT_EQ(calls[1].args, (std::vector<U>{0x51, 0x03140000, 0x68750, 3, 0x66, 0x101}));
  EXPECT_TRUE(calls[0].locked);
  // Slot 64 is the video control.
  const auto slot64 = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[64]);
  const uint8_t play[4] = {0x5A};
  EXPECT_EQ(slot64(5, sizeof play, w(play), 0, 0, 0), 1u);
  EXPECT_EQ(shell()->playRequest[0], 0x5A);
  // Without the SI manager's open entry the answer is the absent one.
  si_.openService = nullptr;
  EXPECT_EQ(DVBSI_openService(0x03140000, 0x68750, 3, 0x65, 0x100), -1);
  DVBSI_finalize();
  EXPECT_FALSE(dvbcore_lateSlotFilled(37));
  EXPECT_FALSE(dvbcore_lateSlotFilled(64));
  EXPECT_EQ(DVBSI_openService(0x03140000, 0x68750, 3, 0x65, 0x100), -1) << "no shell";
}

TEST_F(SiData, SortAndUserSaveRecordsAreCopiedIntoTheShell) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  DvbChannelSortRequest sort{};
  sort.userId = 0x10003;  // the low 16 bits name the user
  sort.value = 4;
  sort.tag = 9;
  sort.keys[0] = 11;
  sort.keys[31] = 12;
  sort.orders[0] = 1;
  sort.orders[31] = 0;
  EXPECT_EQ(DVBSI_dataControl(50, w(&sort)), 0);
  const DvbUserSaveRequest save{2, 7};
  EXPECT_EQ(DVBSI_dataControl(51, w(&save)), 0);
  const auto calls = among({"User_saveChannelData", "UserManager_save"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<U>{3, 11, 12, 1, 0, 4, 9}));
  // What 7 saves the users, their off-channels and the current user's channels; 3 the users
  // and the channels (bit 1 becomes 0x10).
  EXPECT_EQ(calls[1].args, (std::vector<U>{0x15}));
  Recorder::clear();
  const DvbUserSaveRequest three{2, 3};
  EXPECT_EQ(DVBSI_dataControl(51, w(&three)), 0);
  ASSERT_TRUE(Recorder::waitFor("UserManager_save"));
  EXPECT_EQ(Recorder::named("UserManager_save")[0].args, (std::vector<U>{0x11}));
  Recorder::clear();
  EXPECT_EQ(DVBSI_dataControl(50, 0), 0) << "no record";
  EXPECT_EQ(DVBSI_dataControl(51, 0), 0) << "no record";
  EXPECT_TRUE(among({"User_saveChannelData", "UserManager_save"}).empty());
}

TEST_F(SiData, SmallEntriesAnswerFromTheirSources) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  ASSERT_EQ(DVBSI_start(), 1);
  siValues()[591] = 0xE1D;  // the EIT data object
  EXPECT_EQ(DVBEPG_getNvodFlag(), 1);
  Recorder::clear();
  EXPECT_EQ(DVBEPG_reqData(1, 42, nullptr, 0x65, 0xF), 0);
  ASSERT_EQ(among({"DvbEitData_setProperty"}).size(), 1u);
  EXPECT_EQ(among({"DvbEitData_setProperty"})[0].args, (std::vector<U>{0xE1D, 46, 42}));
  EXPECT_TRUE(logged("[DVB][DVBEPG_reqData] type=1 vinterger=42 service_id=101 mask=0xf tmnow="));
  EXPECT_EQ(DVBSI_haveSoundFile(), 0) << "no configuration";
  EXPECT_EQ(DVBSI_save(0), 0);
  EXPECT_EQ(among({"DvbSiManager_processSearchResult"}).size(), 1u);
  EXPECT_TRUE(logged("[DVB][DVBC_IS][DVBSI_save] value = 0\n"));
}

// ---- On the real SI engine ----

// The engine's entries, with the search result step and the list builders recorded on the way.
struct Through {
  static int processResult(DvbSiManager *m, int saveType) {
    Recorder::add("DvbSiManager_processSearchResult", {w(m), static_cast<U>(saveType)});
    return DvbSiEngine_table()->processSearchResult(m, saveType);
  }
  static int updDel(int mode) {
    Recorder::add("dvbsi_updateDeliveryList", {static_cast<U>(mode)});
    return dvbsi_listWorkTable()->updateDeliveryList(mode);
  }
  static int updNet() {
    Recorder::add("dvbsi_updateNetworkList", {});
    return dvbsi_listWorkTable()->updateNetworkList();
  }
  static int updBouq() {
    Recorder::add("dvbsi_updateBouquetList", {});
    return dvbsi_listWorkTable()->updateBouquetList();
  }
  static int setupSvc() {
    Recorder::add("dvbsi_setupServiceList", {});
    return dvbsi_listWorkTable()->setupServiceList();
  }
};

class SiDataOnTheEngine : public ShellLists {
 protected:
  void SetUp() override {
    ShellLists::SetUp();
    if (HasFatalFailure()) return;
    // The search's end reaches the engine's own BAT manager (the bouquet double ignores it).
    si_->batManager = savedBat_;
    siTable_ = *DvbSiEngine_table();
    siTable_.processSearchResult = Through::processResult;
    dvbcore_setSiNeighbour(&siTable_);
    work_ = *dvbsi_listWorkTable();
    work_.updateDeliveryList = Through::updDel;
    work_.updateNetworkList = Through::updNet;
    work_.updateBouquetList = Through::updBouq;
    work_.setupServiceList = Through::setupSvc;
    dvbcore_setShellWorkNeighbour(&work_);
    setMain(0x02590000);
    DvbTSManager *ts = addTs(0x02590000, 8, 601);
    addService(ts, 8, 601, 1, "Harbour One");
    addService(ts, 8, 601, 2, "Harbour Two");
  }
  void TearDown() override {
    HostFiles::clear();
    // The shell loop ends first: the engine is gone before the lists' fixture tidies it.
    DVBSI_finalize();
    si_ = nullptr;
    ShellLists::TearDown();
  }
  DvbcSiNeighbour siTable_{};
  DvbcShellWorkNeighbour work_{};
};

TEST_F(SiDataOnTheEngine, SaveZeroWritesNothingAndSaveThreeOnlyWrites) {
  ASSERT_EQ(DVBSI_start(), 1);
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_network", "dvb_alldelivery"})
    fs::remove(HostFiles::path(name));
  Recorder::clear();
  EXPECT_EQ(DVBSI_dataControl(6, 0), 0);
  EXPECT_EQ(Recorder::named("DvbSiManager_processSearchResult").size(), 1u) << "the search backup is dropped";
  EXPECT_FALSE(HostFiles::exists("dvb_service"));
  EXPECT_FALSE(HostFiles::exists("dvb_delivery"));
  Recorder::clear();
  EXPECT_EQ(DVBSI_dataControl(6, 3), 0);
  EXPECT_TRUE(Recorder::named("DvbSiManager_processSearchResult").empty()) << "the backup is kept";
  EXPECT_TRUE(HostFiles::exists("dvb_service"));
  EXPECT_TRUE(HostFiles::exists("dvb_delivery"));
  EXPECT_TRUE(HostFiles::exists("dvb_network"));
  EXPECT_TRUE(logged("[vDVBSI_DATA_SAVE]  get parameter 'only save flash' !\n"));
  // Save 2 drops the backup and writes.
  fs::remove(HostFiles::path("dvb_service"));
  Recorder::clear();
  EXPECT_EQ(DVBSI_dataControl(6, 2), 0);
  EXPECT_EQ(Recorder::named("DvbSiManager_processSearchResult").size(), 1u);
  EXPECT_TRUE(HostFiles::exists("dvb_service"));
  EXPECT_TRUE(logged("[vDVBSI_DATA_SAVE]  get parameter 'saveall' !\n"));
}

TEST_F(SiDataOnTheEngine, RevertAndUpdateRebuildTheListsFromTheEngine) {
  ASSERT_EQ(DVBSI_start(), 1);
  ASSERT_EQ(services().size(), 0u) << "nothing built before";
  for (const int op : {7, 8}) {
    Recorder::clear();
    EXPECT_EQ(DVBSI_dataControl(op, 0), 0);
    std::vector<std::string> names;
    for (const auto &c : Recorder::all()) {
      if (c.name.rfind("dvbsi_", 0) != 0 && c.name != "DvbSiManager_processSearchResult") continue;
      names.push_back(c.name);
      EXPECT_TRUE(c.locked) << op << " " << c.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"DvbSiManager_processSearchResult", "dvbsi_updateDeliveryList",
                                               "dvbsi_updateNetworkList", "dvbsi_updateBouquetList",
                                               "dvbsi_setupServiceList"}))
        << op;
    EXPECT_EQ(Recorder::named("DvbSiManager_processSearchResult").at(0).args.at(1), op == 7 ? 3u : 2u);
    EXPECT_EQ(services().size(), 2u) << op;
  }
}

// Page-like threads open services, save and play the video plug-in while the shell loop
// rebuilds the lists and runs searches: everything ends (no deadlock), and ThreadSanitizer
// sees no lock taken in the wrong order.
TEST_F(SiDataOnTheEngine, PageCallsBesideTheShellLoopKeepTheLockOrder) {
  ASSERT_EQ(DVBSI_start(), 1);
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> pages;
  for (int k = 0; k < 3; ++k)
    pages.emplace_back([&, k] {
      uint8_t plugin[12] = {};
      plugin[8] = static_cast<uint8_t>(1 + k % 2);
      while (!stop.load()) {
        switch (k) {
          case 0: DVBSI_openService(0x02590000, 0x68750, 3, 1, 0); break;
          case 1: DVBSI_save(1); break;
          default: DVBSI_videoControl(0, sizeof plugin, plugin); break;
        }
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  DVBDelSys delivery{};
  delivery.type = 1;
  delivery.frequency = 2590000;
  delivery.symbol_rate = 68750;
  delivery.modulation = 3;
  for (int round = 0; round < 15; ++round) {
    if (round % 5 == 0) dvbsi_postSearch(&delivery, 1, nullptr);
    EXPECT_EQ(DVBSI_dataControl(8, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  dvbsi_postStopSearch();
  stop = true;
  for (auto &t : pages) t.join();
  EXPECT_GT(calls.load(), 3);
  EXPECT_EQ(DVBSI_dataControl(9, 0), 0) << "the loop still answers";
  EXPECT_EQ(dvbcore_lockHeldHere(), 0);
}

}  // namespace
}  // namespace dvbtest
