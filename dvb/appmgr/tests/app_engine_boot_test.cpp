// The engine's creation and boot over the real registry, download manager and DVB
// configuration: the built-in "ui" item and the start-up content, the HTTP boot address and
// the boot package's URL, the downloads a start queues, the boot time-out, the HTTP boot
// waiting for the LAN, and a following start with nothing to fetch.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_engine_support.h"
#include "app_registry_file.h"
#include "sdk_print.h"
#include "mc_file.h"
#include "sdk_rdfs.h"
#include "wbx_system_porting.h"
#include "wbx_windevice.h"

namespace appenginetest {
namespace {

class EngineBootTest : public EngineTest {};

TEST_F(EngineBootTest, CreationRegistersTheStartUpContentAndTheBuiltInUi) {
  create();
  EXPECT_EQ(Record::registered, std::vector<std::string>{"App"});
  EXPECT_EQ(engine->start_index, 3);
  EXPECT_EQ(record.proc, &AppMgrEngine_procEvent);
  ASSERT_EQ(AppRegisterManager_getCount(rm), 1);
  AppRegItem *ui = AppRegisterManager_getItem(rm, 0);
  EXPECT_STREQ(ui->name.text, "ui");
  EXPECT_STREQ(ui->mainpage.text, "index.htm");
  EXPECT_TRUE(ui->flags & APP_FLAG_INSTALLED);
  // Valid until 23:59:59 on 31 December 3000, held as the record's broken-down time.
  const std::vector<int32_t> end(ui->endtime, ui->endtime + 6);
  EXPECT_EQ(end, (std::vector<int32_t>{59, 59, 23, 31, 11, 1100}));
  EXPECT_EQ(checkExpired(ui), 0) << "not expired: its monitor type";
  EXPECT_TRUE(engine->flags & APP_ENGINE_WORK_CONTROL);
  EXPECT_TRUE(engine->flags & APP_ENGINE_NVRAM_INSTALL);
  EXPECT_EQ(status(), APP_BOOT_OC);
  EXPECT_EQ(engine->boot.service_id[2], 0xFFFF);
  EXPECT_NE(engine->transfer.data, nullptr);
}

class EngineUiImageTest : public EngineTest {
 protected:
  std::string extraConfig() override { return "tavrix-ui-file = ui.dat\n"; }
  void TearDown() override {
    sdk_rdfs_exit();
    McFileSys_setRoot(nullptr);
    EngineTest::TearDown();
  }
};

TEST_F(EngineUiImageTest, TheBuiltInUiCountsTheResourceImagesSize) {
  std::ofstream(dir_ / "ui.dat", std::ios::binary) << std::string(4321, 'u');
  // A layer or a file root an earlier test left behind holds that test's configuration.
  sdk_rdfs_exit();
  ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
  ASSERT_EQ(sdk_rdfs_init(), 0);
  create();
  ASSERT_GE(AppRegisterManager_getCount(rm), 1);
  EXPECT_EQ(AppRegisterManager_getItem(rm, 0)->size, 4321);
  destroy();
  std::filesystem::remove(dir_ / "ui.dat");
  sdk_file_delete("appManager", SDK_FILE_AREA_BASE);
  create();
  EXPECT_EQ(AppRegisterManager_getItem(rm, 0)->size, 0) << "no image to count";
}

// The boot cases as a table: boot address, start kind, and what the first start does.
TEST_F(EngineBootTest, BootCases) {
  struct Case {
    const char *name;
    const char *url;         // null: carousel boot
    bool first;
    const char *package;     // the queued import URL, "" for none
    int event;               // page event of the start, 0 for none
  };
  const Case cases[] = {
      {"address without a final slash", "http://127.0.0.1:8000/boot", true, "http://127.0.0.1:8000/boot/import.dapx", 0},
      {"address with a final slash", "http://127.0.0.1:8000/boot/", true, "http://127.0.0.1:8000/boot/import.dapx", 0},
      {"empty address", "", true, "", APP_EVENT_IMPORT_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Record::clear();
    sdktest::Capture::clear();
    httpBoot(c.url);
    setFirstStart(c.first);
    create();
    EXPECT_EQ(status(), APP_BOOT_HTTP);
    EXPECT_EQ(logged("no http path"), *c.url == '\0');
    EXPECT_EQ(AppMgrEngine_boot(engine), 1);
    EXPECT_EQ(status(), APP_BOOT_DONE);
    if (*c.package) {
      AppDownload *d = dm->numDownloads ? dm->listDownloads[0] : nullptr;
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(firstUrl(d), c.package);
      EXPECT_EQ(d->install_style, APP_INSTALL_IMPORT);
      EXPECT_TRUE(dm->flags & APP_DLMGR_IMPORT_PENDING);
    } else {
      EXPECT_EQ(dm->numDownloads, 0);
    }
    if (c.event) { EXPECT_TRUE(Record::has(c.event, 0)); }
    EXPECT_TRUE(dm->flags & APP_DLMGR_BOOT_PENDING);
    destroy();
  }
}

TEST_F(EngineBootTest, AFirstStartQueuesTheRegistryByProductAndInstallState) {
  httpBoot("http://127.0.0.1:8000/");
  setFirstStart(true);
  create();
  AppRegItem *import = item(1, "i.dapx");
  AppRegItem *data = item(3, "d.dapx");
  AppRegItem *fresh = item(9, "f.dapx");
  import->flags |= APP_FLAG_INSTALLED;
  data->flags |= APP_FLAG_INSTALLED;
  ASSERT_EQ(AppMgrEngine_boot(engine), 1);
  auto styleOf = [&](AppRegItem *x) {
    AppDownload *d = AppDownloadManager_findByItem(dm, x);
    return d ? d->install_style : -1;
  };
  EXPECT_EQ(styleOf(import), APP_INSTALL_IMPORT);
  EXPECT_EQ(styleOf(data), APP_INSTALL_CHECK);
  EXPECT_EQ(styleOf(fresh), APP_INSTALL_QUICK);
  EXPECT_TRUE(engine->flags & APP_ENGINE_STARTED);
}

TEST_F(EngineBootTest, AFollowingStartWithNothingToFetchFinishesAtOnce) {
  httpBoot("http://127.0.0.1:8000/");
  setFirstStart(false);
  create();
  EXPECT_EQ(AppMgrEngine_boot(engine), 0);
  EXPECT_EQ(status(), APP_BOOT_DONE);
  EXPECT_EQ(AppMgrEngine_startupFinished(engine), 1);
  EXPECT_EQ(engine->bootDeadline, 0);
  EXPECT_EQ(Record::finished, std::vector<int>{3});
  EXPECT_TRUE(dm->flags & APP_DLMGR_FIRST_SWEEP);
}

TEST_F(EngineBootTest, ABootTimeoutOfZeroMeansFortySeconds) {
  httpBoot("http://127.0.0.1:8000/");
  setFirstStart(true);
  create();
  const int64_t start = sdk_time_getMs();
  ASSERT_EQ(AppMgrEngine_boot(engine), 1);
  EXPECT_EQ(engine->bootDeadline, start + 40000);
}

TEST_F(EngineBootTest, AnHttpBootWaitsForTheLanAndStartsWhenItComesUp) {
  httpBoot("http://127.0.0.1:8000/");
  setFirstStart(true);
  Record::lanState = 4;
  create();
  const int64_t start = sdk_time_getMs();
  EXPECT_EQ(AppMgrEngine_boot(engine), 1);
  EXPECT_EQ((engine->flags & APP_ENGINE_HTTP_WAIT_MASK) >> APP_ENGINE_HTTP_WAIT_SHIFT, 1u);
  EXPECT_EQ(engine->bootDeadline, start + 40000);
  EXPECT_EQ(dm->numDownloads, 0);
  tick();
  EXPECT_EQ(dm->numDownloads, 0) << "still down";
  Record::lanState = 1;
  tick();
  EXPECT_EQ((engine->flags & APP_ENGINE_HTTP_WAIT_MASK) >> APP_ENGINE_HTTP_WAIT_SHIFT, 2u);
  ASSERT_EQ(dm->numDownloads, 1);
  EXPECT_EQ(firstUrl(dm->listDownloads[0]), "http://127.0.0.1:8000/import.dapx");
}

TEST_F(EngineBootTest, AnHttpBootThatNeverConnectsEndsAtTheDeadline) {
  httpBoot("http://127.0.0.1:8000/");
  setFirstStart(true);
  Record::lanState = 4;
  create();
  ASSERT_EQ(AppMgrEngine_boot(engine), 1);
  sdk_testClock_advance(40001);
  tick();
  EXPECT_EQ(engine->bootDeadline, 0);
  EXPECT_TRUE(Record::has(APP_EVENT_KEYAPP_MISSING, 1)) << "no import download was queued";
  EXPECT_EQ(AppMgrEngine_startupFinished(engine), 2);
  EXPECT_EQ(Record::finished, std::vector<int>{3});
}

TEST_F(EngineBootTest, TheBootTimeoutDropsTheImportDownloadAndReleasesTheStartUp) {
  httpBoot("http://127.0.0.1:8000/");
  setFirstStart(true);
  create();
  ASSERT_EQ(AppMgrEngine_boot(engine), 1);
  ASSERT_NE(dm->numDownloads, 0);
  sdk_testClock_advance(40001);
  tick();
  EXPECT_EQ(dm->numDownloads, 0);
  EXPECT_TRUE(Record::has(APP_EVENT_IMPORT_FAILED, 0));
  EXPECT_EQ(Record::finished, std::vector<int>{3});
}

TEST_F(EngineBootTest, TheMacIsLoggedByItsLastFourCharactersOnly) {
  httpBoot("http://127.0.0.1:8000/");
  setFirstStart(true);
  const auto ini = dir_ / "windevice.ini";
  std::ofstream(ini) << "system.mac = 0A:1B:2C:3D:4E:5F\n";
  WbxInifile_initDevice();
  ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
  WbxSystemPorting_install();
  create();
  ASSERT_EQ(AppMgrEngine_boot(engine), 1);
  WbxInifile_finalizeDevice();
  EXPECT_FALSE(logged("4E:5F"));
  EXPECT_TRUE(logged("stb mac = ...E:5F"));
}

TEST_F(EngineBootTest, AFirstCarouselStartWithABadBootChannelReportsAndMovesOnOneSlotPerTick) {
  setFirstStart(true);
  setItem(39, 0xFFFF);  // no main boot channel
  setItem(43, 0xFFFF);  // no back boot channel
  create();
  ASSERT_EQ(AppMgrEngine_boot(engine), 1);
  EXPECT_TRUE(logged("BOOT ERROR!!!"));
  EXPECT_EQ(status(), APP_BOOT_OC);
  EXPECT_EQ(engine->boot.boot_pos, 0);
  tick();
  EXPECT_EQ(engine->boot.boot_pos, 1);
  EXPECT_EQ(status(), APP_BOOT_OC);
  tick();
  EXPECT_EQ(engine->boot.boot_pos, 2);
  EXPECT_EQ(status(), APP_BOOT_FAILED);
  EXPECT_TRUE(Record::has(APP_EVENT_IMPORT_FAILED, 0));
  // The failed boot releases the start-up at once, as finished after a failure.
  EXPECT_EQ(Record::finished.size(), 1u);
  EXPECT_EQ(AppMgrEngine_startupFinished(engine), 2);
  tick();
  EXPECT_EQ(Record::finished.size(), 1u) << "reported once";
}

TEST_F(EngineBootTest, AFollowingCarouselStartWithBadBootChannelsEndsTheBoot) {
  setFirstStart(false);
  setItem(39, 0xFFFF);
  setItem(43, 0xFFFF);
  create();
  item(9, "f.dapx")->flags |= APP_FLAG_INSTALLED;
  ASSERT_EQ(AppMgrEngine_boot(engine), 1);
  EXPECT_EQ(status(), APP_BOOT_DONE);
  EXPECT_TRUE(dm->flags & APP_DLMGR_WAVE);
  EXPECT_FALSE(logged("BOOT ERROR!!!"));
}

}  // namespace
}  // namespace appenginetest
