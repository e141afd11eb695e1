// The DVB core's application-manager functions over the real engine as the shell's module 100
// and the real SI engine: downloads, the registry queries and records, the properties and
// controls of an application, the boot channel, and the broadcast applications an AIT
// section gives a service.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_engine_support.h"
#include "dvb_ait.h"
#include "dvb_ait_support.h"
#include "dvbc_appmgr.h"
#include "dvbc_lists_env.h"
#include "dvbc_query.h"
#include "dsmcc_manager.h"
#include "dvbc_guards.h"
#include "sdk_ffs.h"

namespace appenginetest {
namespace {

constexpr uint16_t kOnid = 0x10, kTsid = 0x20, kSid = 0x30, kPid = 0x1F00;

class AppGlueTest : public dvbtest::ShellLists {
 protected:
  void SetUp() override {
    dvbtest::ShellTest::SetUp();
    Configure_initialize();
    dvbcore_setSiNeighbour(nullptr);
    dvbcore_setDeviceNeighbour(nullptr);
    dvbcore_setShellWorkNeighbour(nullptr);
    dvbtest::BatDouble::bouquets.clear();
    dvbcore_setBatNeighbour(&dvbtest::BatDouble::table);
    sdk_file_delete("appManager", SDK_FILE_AREA_BASE);
    Record::clear();
    Record::trusted = {"http://127.0.0.1:9000/"};
    AppMgrEngine_setNeighbour(&kDoubles);
    WbxNvram_install();
    WbxNvram_instanceAt(dir_.c_str());
    AppMgrEngine_install();
    ASSERT_EQ(DVBSI_initialize(), 1);
    me_ = shell();
    si_ = me_->siManager;
    nit_ = dvbnit_manager(si_->nitManager);
    savedBat_ = si_->batManager;
    engine = AppMgrEngine_getHandle();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(dvbcore_appMgrEngine(), engine);
    rm = engine->pRegisterManager;
    dm = engine->pDownloadManager;
  }
  void TearDown() override {
    if (ait_) {
      dvbcore_lock();
      DvbAitManager_delete(ait_);
      dvbcore_unlock();
    }
    DVBSI_finalize();
    AppMgrEngine_uninstall();
    AppMgrEngine_setNeighbour(nullptr);
    WbxNvram_close();
    dvbcore_setBatNeighbour(nullptr);
    dvbcore_setDsmccNeighbour(nullptr);
    si_ = nullptr;
    ShellLists::TearDown();
  }
  // A registered item of that product with one link and the update URLs given.
  AppRegItem *item(int productId, std::vector<const char *> urls = {"http://127.0.0.1:1/apps/"}) {
    dvbcore::CoreGuard guard;
    AppRegItem *n = AppRegItem_new(rm);
    n->productId = productId;
    AppText32_set(&n->entry, "app");
    addLinkApp(n, "a.dapx");
    for (const char *u : urls) addUpdateUrl(n, u);
    AppRegItem *kept = registerManagerAdd(rm, n, APP_INSTALL_QUICK, 0);
    if (kept != n) AppRegItem_delete(n);
    return kept;
  }
  static DvbAppRecord recordOf(const AppRegItem *x) {
    DvbAppRecord r{};
    r.applicationId = static_cast<uint16_t>(x->id);
    return r;
  }

  AppMgrEngine *engine = nullptr;
  AppRegisterManager *rm = nullptr;
  AppDownloadManager *dm = nullptr;
  DvbAitManager *ait_ = nullptr;
};

TEST_F(AppGlueTest, DownloadsStartOnlyWhenTheEngineGaveARegistryId) {
  struct Row {
    const char *name;
    const char *reference, *url;
    int quick;
    int result;
    const char *log;  // the engine's command, when one ran
  } rows[] = {
      {"both URLs null", nullptr, nullptr, 0, 0, nullptr},
      {"a trusted package", nullptr, "http://127.0.0.1:9000/a.dapx", 0, 1, "APPMANAGER.ioctrl DOWNLOAD new url"},
      {"quick flag 5 asks for a quick install", nullptr, "http://127.0.0.1:9000/b.dapx", 5, 1,
       "APPMANAGER.ioctrl QUICKINSTALL new url"},
      {"an untrusted URL the engine refuses", nullptr, "http://198.51.100.7/c.dapx", 0, 0,
       "APPMANAGER.ioctrl DOWNLOAD refused url"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sdktest::Capture::clear();
    const int before = dm->numDownloads;
    EXPECT_EQ(APPMGR_download(r.reference, r.url, r.quick), r.result);
    EXPECT_EQ(dm->numDownloads, before + r.result);
    if (r.log) { EXPECT_TRUE(logged(r.log)); }
    if (!r.url) { EXPECT_FALSE(logged("APPMANAGER.ioctrl")); }
  }
  EXPECT_EQ(APPMGR_getDownloadLength(), 2);
}

TEST_F(AppGlueTest, IdsEndingIn0xFFFFAreRefusedWithoutACommand) {
  AppRegItem *x = item(1);
  const int count = AppRegisterManager_getCount(rm);
  for (int id : {0xFFFF, 0x1FFFF, -1}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(APPMGR_install(id, 0), 0);
    EXPECT_EQ(APPMGR_install(id, 1), 0);
    EXPECT_EQ(APPMGR_uninstall(id), 0);
  }
  EXPECT_EQ(AppRegisterManager_getCount(rm), count);
  EXPECT_EQ(APPMGR_uninstall(x->id), 1);
  EXPECT_EQ(AppRegisterManager_getCount(rm), count - 1);
}

TEST_F(AppGlueTest, AppsAreListedFromTheEnginesLastEntryAndNeverPastTheCount) {
  item(1);
  item(2);
  const int count = APPMGR_getApps(nullptr, 0);
  ASSERT_EQ(count, 3) << "the built-in ui item and two";
  std::vector<uint16_t> ids;
  for (int i = 0; i < count; ++i) ids.push_back(static_cast<uint16_t>(AppRegisterManager_getItem(rm, i)->id));
  struct Row {
    int capacity;
    int filled;
  } rows[] = {{3, 3}, {10, 3}, {2, 2}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.capacity);
    std::vector<DvbAppRecord> records(static_cast<size_t>(r.capacity));
    ASSERT_EQ(APPMGR_getApps(records.data(), r.capacity), r.filled);
    for (int i = 0; i < r.filled; ++i) EXPECT_EQ(records[static_cast<size_t>(i)].applicationId, ids[static_cast<size_t>(count - 1 - i)]);
    for (int i = r.filled; i < r.capacity; ++i) EXPECT_EQ(records[static_cast<size_t>(i)].applicationId, 0);
  }
}

TEST_F(AppGlueTest, TheRecordIsReadThroughTheItemsProperties) {
  AppRegItem *x = item(6);
  {
    dvbcore::CoreGuard guard;
    x->version[0] = 2;
    x->version[1] = 7;
    x->size = 4096;
    x->monitorType = 21;
    x->flags = (x->flags & ~(APP_FLAG_STORAGE_MASK | APP_FLAG_PRIORITY_MASK)) | APP_STORAGE_NVRAM |
               (3u << APP_FLAG_PRIORITY_SHIFT);
    const int32_t end[6] = {5, 4, 3, 2, 1, 127};
    std::memcpy(x->endtime, end, sizeof end);
  }
  DvbAppRecord r{};
  r.reservedBits = 0x155;
  ASSERT_EQ(APPMGR_getAppById(x->id, &r), 1);
  EXPECT_EQ(r.applicationId, x->id);
  EXPECT_EQ(r.versionMajor, 2);
  EXPECT_EQ(r.versionMinor, 7);
  EXPECT_EQ(r.productId, 6u);
  EXPECT_EQ(r.size, 4096u);
  EXPECT_EQ(r.monitorType, 21u);
  EXPECT_EQ(r.endTime[0], 5);
  EXPECT_EQ(r.endTime[5], 127);
  EXPECT_STREQ(r.storage, "nvram");
  EXPECT_EQ(r.priority, 3u);
  EXPECT_EQ(r.reservedBits, 0x155u) << "the other bits of the word stay";
  EXPECT_EQ(APPMGR_getAppById(0x7777, &r), 0);
  EXPECT_EQ(APPMGR_getAppById(x->id, nullptr), 0);
  EXPECT_EQ(APPMGR_getCurrentApp(&r), 0) << "no application runs";
  EXPECT_EQ(APPMGR_getExpiredApp(&r), 0);
  EXPECT_EQ(APPMGR_fillAppRecord(nullptr, &r), 0);
}

TEST_F(AppGlueTest, PropertiesCopyWithinTheBufferAndSkipAddressesThatDoNotFit) {
  AppRegItem *x = item(1, {"http://h/", "http://127.0.0.1:1/a/much/longer/update/path/", "http://i/"});
  const DvbAppRecord r = recordOf(x);
  const std::string first = "http://h/a.dapx", third = "http://i/a.dapx";
  char buffer[64];
  struct Row {
    const char *name;
    int code;
    char *buffer;
    int size;
    int result;
    std::vector<std::string> texts;  // the texts the buffer holds
  } rows[] = {
      {"addresses counted without a buffer", 4, nullptr, 0, 3, {}},
      {"room for the first address only", 4, buffer, static_cast<int>(first.size() + 3), 1, {first}},
      {"the long second skipped, the short third copied", 4, buffer, 40, 2, {first, third}},
      {"the name cut to size - 1", 1, buffer, 5, 1, {"Tavr"}},
      {"the entry", 7, buffer, sizeof buffer, 1, {"app"}},
      {"the base URL is not kept", 9, buffer, sizeof buffer, 0, {""}},
      {"an unknown code", 10, buffer, sizeof buffer, 0, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(APPMGR_getAppProperty(&r, row.code, row.buffer, row.size), row.result);
    size_t at = 0;
    for (const std::string &t : row.texts) {
      EXPECT_STREQ(buffer + at, t.c_str());
      at += t.size() + 1;
    }
    if (row.buffer && row.size) {
      for (size_t i = static_cast<size_t>(row.size); i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'x') << i;
    }
  }
  DvbAppRecord unknown{};
  unknown.applicationId = 0x7777;
  EXPECT_EQ(APPMGR_getAppProperty(&unknown, 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(APPMGR_getAppProperty(nullptr, 1, buffer, sizeof buffer), 0);
}

TEST_F(AppGlueTest, ControlWordsReachTheItemIgnoringCase) {
  AppRegItem *x = item(1);
  const DvbAppRecord r = recordOf(x);
  x->flags &= ~APP_FLAG_CHECK_VERSION;
  EXPECT_EQ(APPMGR_control(&r, "refresh", 0), 0);
  EXPECT_EQ(x->flags & APP_FLAG_CHECK_VERSION, 0u) << "nothing set";
  EXPECT_EQ(APPMGR_control(&r, "UPDATE", 0), 1);
  EXPECT_NE(x->flags & APP_FLAG_CHECK_VERSION, 0u) << "the update property ran";
  EXPECT_EQ(APPMGR_control(&r, "cancelupdate", 1), 1);
  DvbAppRecord unknown{};
  unknown.applicationId = 0x7777;
  EXPECT_EQ(APPMGR_control(&unknown, "update", 0), 0);
  EXPECT_EQ(APPMGR_control(&r, nullptr, 0), 0);
}

// A cancelled exit clears the prompt; a confirmed one is the engine's answer 1.
TEST_F(AppGlueTest, ExitCancelsOrConfirmsThePromptedExit) {
  AppRegItem *x = item(1);
  {
    dvbcore::CoreGuard guard;
    rm->pCurrentApp = x;
    x->flags |= APP_FLAG_EXIT_PROMPTED;
  }
  EXPECT_EQ(APPMGR_exit(0), 0);
  EXPECT_EQ(x->flags & APP_FLAG_EXIT_PROMPTED, 0u);
  {
    dvbcore::CoreGuard guard;
    x->flags |= APP_FLAG_EXIT_PROMPTED;
  }
  EXPECT_EQ(APPMGR_exit(7), 1);
  DvbAppRecord r{};
  EXPECT_EQ(APPMGR_getCurrentApp(&r), 1);
  EXPECT_EQ(r.applicationId, x->id);
  dvbcore::CoreGuard guard;
  rm->pCurrentApp = nullptr;
}

TEST_F(AppGlueTest, TheBootChannelIsLinkedInBcd) {
  DVBDelSys cable{};
  DVBDelSys_setType(&cable, 1);
  DVBDelSys_setFrequency(&cable, 2990000);
  DVBDelSys_setSymbolRate(&cable, 68750);
  DVBDelSys_setModulation(&cable, 3);
  EXPECT_EQ(APPMGR_setBootChannel(nullptr, 0x65, nullptr), 0);
  EXPECT_EQ(APPMGR_setBootChannel(&cable, 0x65, nullptr), 1);
  EXPECT_EQ(engine->boot.boot_pos, 2);
  EXPECT_EQ(engine->boot.frequency[2], 0x2990000u);
  EXPECT_EQ(engine->boot.symbol_rate[2], 0x68750u);
  EXPECT_EQ(engine->boot.modulation[2], DVBDelSys_modulationToCore(3));
  EXPECT_EQ(engine->boot.service_id[2], 0x65);
  EXPECT_EQ(engine->boot.boot_from, 1) << "a carousel boot";
}

TEST_F(AppGlueTest, FixedAnswersOfThisEngine) {
  char buffer[16] = "untouched";
  EXPECT_EQ(APPMGR_getMapURL("red", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "untouched");
  const int32_t types[3] = {1, 2, 3};
  EXPECT_EQ(APPMGR_getDisplayTimeByAppType(types), 0);
  EXPECT_EQ(APPMGR_getDisplayTimeByAppType(nullptr), 0);
  EXPECT_EQ(APPMGR_getFailedMainApps(nullptr, 0), 0);
  EXPECT_EQ(APPMGR_getUpdatingTimeIds(1, 2, nullptr, 0), 0);
  EXPECT_EQ(APPMGR_getPromptContent(1, 2, 3, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(APPMGR_clearUpdatingAppRecords(), 1);
  EXPECT_EQ(APPMGR_getFreeMemory(), sdk_ffs_app_free_space(1));
}

// ---- Broadcast applications ----

class AppGlueAitTest : public AppGlueTest {
 protected:
  void SetUp() override {
    AppGlueTest::SetUp();
    if (HasFatalFailure()) return;
    DvbTSManager *ts = addTs(0x3070000, kOnid, kTsid);
    ASSERT_NE(ts, nullptr);
    service_ = addService(ts, kOnid, kTsid, kSid, "apps", 12);
    ASSERT_NE(service_, nullptr);
    using namespace dvbtest;
    // Three applications of the service's carousels (tags 0x0A, 0x0B and 0x0C).
    const Bytes section = aitSection(
        0x10, 1, {},
        {aitApp(10, 1, 1,
                concat({transportOc(1, 0x0A, true, kOnid, kTsid, kSid), nameDescriptor("zeta"),
                        locationDescriptor("/", "main.htm")})),
         aitApp(10, 2, 2,
                concat({transportOc(1, 0x0B, true, kOnid, kTsid, kSid), nameDescriptor("alpha"),
                        locationDescriptor("/", "b.htm")})),
         aitApp(10, 3, 1, concat({transportOc(1, 0x0C, true, kOnid, kTsid, kSid), nameDescriptor("far")}))});
    dvbcore::CoreGuard guard;
    ait_ = DvbAitManager_new(si_, kOnid, kTsid, kSid, 0x0A, kPid);
    ASSERT_NE(ait_, nullptr);
    ASSERT_EQ(DvbAitManager_parseSection(ait_, section.data(), static_cast<int>(section.size())), 0);
    ASSERT_EQ(ait_->app_count, 3);
    // The third application's carousel as a stream of transport stream id 0 names it.
    ait_->apps[2]->transport_stream_id = 0;
    for (int i = 0; i < ait_->app_count; ++i)
      ASSERT_EQ(SDTService_setProperty(service_, SERVICE_PROP_APP, reinterpret_cast<uintptr_t>(ait_->apps[i]),
                                       static_cast<uintptr_t>(i)),
                0);
  }
  DvbServiceAppRecord recordWithTag(uint8_t tag) const {
    DvbServiceAppRecord r{};
    r.originalNetworkId = kOnid;
    r.transportStreamId = kTsid;
    r.serviceId = kSid;
    r.componentTag = tag;
    return r;
  }
  const uint16_t triple_[3] = {kOnid, kTsid, kSid};
  SDTService *service_ = nullptr;
};

TEST_F(AppGlueAitTest, TheServicesApplicationsBecomePublicRecords) {
  ASSERT_EQ(DVBSI_getServiceApplications(triple_, nullptr, 0), 3);
  DvbServiceAppRecord records[4] = {};
  ASSERT_EQ(DVBSI_getServiceApplications(triple_, records, 2), 2);
  EXPECT_EQ(records[2].applicationId, 0) << "nothing past max";
  ASSERT_EQ(DVBSI_getServiceApplications(triple_, records, 4), 3);
  const DvbAitApp *a = ait_->apps[1];
  EXPECT_EQ(records[1].originalNetworkId, a->original_network_id);
  EXPECT_EQ(records[1].transportStreamId, kTsid);
  EXPECT_EQ(records[1].serviceId, kSid);
  EXPECT_EQ(records[1].componentTag, 0x0B);
  EXPECT_EQ(records[1].controlCode, 2);
  EXPECT_EQ(records[1].applicationType, 0x10);
  EXPECT_EQ(records[1].applicationId, 2);
  EXPECT_EQ(records[1].organisationId, 10u);
  const uint16_t unknown[3] = {kOnid, kTsid, 0x99};
  EXPECT_EQ(DVBSI_getServiceApplications(unknown, records, 4), 0);

  // Sorted by name ("alpha", "far", "zeta") and back by id.
  EXPECT_EQ(DVBSI_sortApplications(records, 3, 2, 1), 0);
  EXPECT_EQ(records[0].applicationId, 2);
  EXPECT_EQ(records[2].applicationId, 1);
  EXPECT_EQ(DVBSI_sortApplications(records, 3, 1, 0), 0);
  EXPECT_EQ(records[0].applicationId, 3);
  EXPECT_EQ(records[2].applicationId, 1);
}

TEST_F(AppGlueAitTest, TheApplicationIsFoundAgainByItsComponentTag) {
  char text[64];
  struct Row {
    const char *name;
    uint8_t tag;
    int found;
    const char *appName;
    const char *path;
  } rows[] = {
      {"the first application", 0x0A, 1, "zeta", "dvb://10.20.30.a/main.htm"},
      {"the second", 0x0B, 1, "alpha", "dvb://10.20.30.b/b.htm"},
      {"a carousel on transport stream 0 has no path", 0x0C, 1, "far", ""},
      {"no application of that tag", 0x0D, 0, nullptr, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const DvbServiceAppRecord record = recordWithTag(r.tag);
    EXPECT_EQ(APPMGR_findAitApp(&record) != nullptr, r.found == 1);
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(APPMGR_getAppName(&record, text, sizeof text), r.found);
    if (r.appName) { EXPECT_STREQ(text, r.appName); }
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(APPMGR_getAppPath(&record, text, sizeof text), r.found);
    if (r.path) { EXPECT_STREQ(text, r.path); }
  }
  const DvbServiceAppRecord first = recordWithTag(0x0A);
  EXPECT_EQ(APPMGR_getAppName(&first, text, 3), 1);
  EXPECT_STREQ(text, "ze");
  DvbServiceAppRecord elsewhere = first;
  elsewhere.serviceId = 0x99;
  EXPECT_EQ(APPMGR_findAitApp(&elsewhere), nullptr);
  EXPECT_EQ(APPMGR_findAitApp(nullptr), nullptr);
}

TEST_F(AppGlueAitTest, AClosedApplicationStopsItsAitFilter) {
  static const DvbcDsmccNeighbour carousels = {nullptr, nullptr, closeNotify};
  dvbcore_setDsmccNeighbour(&carousels);
  // The section filters of the SI manager: one live filter at a time.
  static int live = 0;
  live = 0;
  {
    dvbcore::CoreGuard guard;
    ASSERT_EQ(DvbSiManager_setFilterFunctions(
                  si_, [](const DvbFilterRequest *) { return live = 7; },
                  [](int handle) { return live == handle ? (live = 0) : -1; }, 0),
              0);
    ait_->apps[0]->flags |= DSMCC_APP_FILTERING;
    DvbAitManager_controlFilter(ait_, FILTER_CMD_ADD, 0, 0);
    ASSERT_GT(ait_->filter_index, 0);
    ASSERT_EQ(live, 7);
  }
  const DvbServiceAppRecord missing = recordWithTag(0x0D);
  EXPECT_EQ(APPMGR_closedNotify(&missing), 0);
  const DvbServiceAppRecord first = recordWithTag(0x0A);
  EXPECT_EQ(APPMGR_closedNotify(&first), 1);
  EXPECT_EQ(ait_->apps[0]->flags & DSMCC_APP_FILTERING, 0u);
  EXPECT_EQ(ait_->filter_index, 0);
  EXPECT_EQ(live, 0) << "the filter removed";
  EXPECT_EQ(ait_->status, DVB_AIT_IDLE);
  EXPECT_TRUE(logged("[closeNotify] remove AIT filter and clean OC data!"));
}

TEST_F(AppGlueAitTest, TheInteractiveApplicationIsTheSiManagersChoice) {
  static DvbAitApp *chosen = nullptr;
  static SDTService *chosenService = nullptr;
  chosen = ait_->apps[1];
  chosenService = service_;
  static DvbcSiNeighbour table;
  table = *DvbSiEngine_table();
  table.getETVApplication = [](DvbSiManager *, uint16_t, uint16_t, uint16_t sid, void **app) -> SDTService * {
    if (sid != kSid) return nullptr;
    *app = chosen;
    return chosenService;
  };
  dvbcore_setSiNeighbour(&table);
  DvbServiceAppRecord record{};
  EXPECT_EQ(DVBSI_getETVApplication(triple_, &record), 1);
  EXPECT_EQ(record.applicationId, 2);
  EXPECT_EQ(record.componentTag, 0x0B);
  const uint16_t other[3] = {kOnid, kTsid, 0x99};
  EXPECT_EQ(DVBSI_getETVApplication(other, &record), 0);
  EXPECT_EQ(DVBSI_getETVApplication(triple_, nullptr), 0);
  dvbcore_setSiNeighbour(nullptr);
}

// Without the engine every call answers 0 and changes nothing.
TEST(AppGlueWithoutEngine, EveryCallAnswersZero) {
  DvbAppRecord r{};
  char buffer[8] = "keep";
  EXPECT_EQ(APPMGR_download(nullptr, "http://127.0.0.1:9000/a.dapx", 0), 0);
  EXPECT_EQ(APPMGR_getApps(&r, 1), 0);
  EXPECT_EQ(APPMGR_getCurrentApp(&r), 0);
  EXPECT_EQ(APPMGR_getAppProperty(&r, 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(APPMGR_startup(), 0);
  EXPECT_EQ(APPMGR_deleteAll(), 0);
  EXPECT_EQ(APPMGR_getBootUser(), 0);
  EXPECT_EQ(APPMGR_getPromptContent(1, 2, 3, buffer, sizeof buffer, 1), 0);
  EXPECT_STREQ(buffer, "keep");
}

}  // namespace
}  // namespace appenginetest
