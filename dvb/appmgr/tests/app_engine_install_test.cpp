// Installation of finished downloads and the download sweep over the real registry and
// download manager, with the unpacker as a double that answers per file entry: the events by
// install style, the info-only packages, time-outs, the running application left alone,
// superseded downloads dropped, the end of a wave, and an install failing part way.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_engine_support.h"

namespace appenginetest {
namespace {

class EngineInstallTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    httpBoot("http://127.0.0.1:8000/");
    create();
  }
  // A download of the item in STATUS_DSUCCESS whose package had these sections.
  AppDownload *finished(AppRegItem *x, int style, int sections = APP_DOWNLOAD_BOTH) {
    AppDownload *d = download(dm, x, nullptr, style, 0);
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return nullptr;
    d->dstatus = STATUS_DSUCCESS;
    d->flags = (d->flags & ~APP_DOWNLOAD_SECTIONS_MASK) | (uint32_t(sections) << APP_DOWNLOAD_SECTIONS_SHIFT);
    for (uint16_t i = 0; i < d->countlks; ++i) d->files[i].sourceKind = APP_SOURCE_NVRAM;
    return d;
  }
  static void setBootStatus(AppMgrEngine *e, int s) { AppMgrEngine_setBootStatus(e, s); }
  static int updateState(const AppRegItem *x) {
    return int((x->flags & APP_FLAG_UPDATE_STATE_MASK) >> APP_FLAG_UPDATE_STATE_SHIFT);
  }
};

// The events of a successful install by style.
TEST_F(EngineInstallTest, EventsByStyle) {
  struct Case {
    int style;
    bool silent;
    int event;
  };
  const Case cases[] = {
      {APP_INSTALL_QUICK, false, APP_EVENT_INSTALL_SUCCESS},
      {APP_INSTALL_DOWNLOAD, false, APP_EVENT_INSTALL_SUCCESS},
      {APP_INSTALL_QUICK, true, APP_EVENT_UPDATED},
      {APP_INSTALL_IMPORT, false, APP_EVENT_IMPORT_READY},
  };
  int product = 20;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style * 10 + c.silent);
    Record::events.clear();
    AppRegItem *x = item(product++, "p.dapx");
    AppDownload *d = finished(x, c.style);
    ASSERT_NE(d, nullptr);
    if (c.silent) d->flags |= APP_DOWNLOAD_SILENT;
    const uint16_t regid = d->regid;
    EXPECT_EQ(AppDownload_install(d, nullptr, 0), 1);
    EXPECT_TRUE(x->flags & APP_FLAG_INSTALLED);
    EXPECT_EQ(updateState(x), 2);
    EXPECT_EQ(d->dstatus, STATUS_IFINISH);
    EXPECT_TRUE(Record::has(c.event, regid));
    EXPECT_EQ(Record::count(APP_EVENT_INSTALL_SUCCESS), c.event == APP_EVENT_INSTALL_SUCCESS ? 1 : 0);
    if (c.style == APP_INSTALL_IMPORT) {
      EXPECT_STREQ(AppRegisterManager_getImportUrl(rm), (std::string("app://SLD_") + std::to_string(x->drvid) + "/app/index.htm").c_str());
      EXPECT_TRUE(engine->flags & APP_ENGINE_IMPORT_READY);
      int32_t last = 0;
      AppMgrEngine_ioctrl(engine, 36, reinterpret_cast<uintptr_t>(&last));
      EXPECT_EQ(last, regid);
    }
    AppDownload_delete(d);
  }
}

TEST_F(EngineInstallTest, AFileFailingPartWayLeavesTheItemUninstalled) {
  AppRegItem *x = item(21, "a.dapx");
  addLinkApp(x, "b.dapx");
  AppDownload *d = finished(x, APP_INSTALL_QUICK);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->countlks, 2);
  Record::unpackResults = {1, 0};
  EXPECT_EQ(AppDownload_install(d, nullptr, 0), 0);
  EXPECT_EQ(Record::unpackCalls, 2);
  EXPECT_FALSE(x->flags & APP_FLAG_INSTALLED);
  EXPECT_EQ(updateState(x), 0);
  EXPECT_EQ(d->dstatus, STATUS_INOT);
  EXPECT_TRUE(Record::has(APP_EVENT_INSTALL_FAILED, 0));
  EXPECT_FALSE(Record::has(APP_EVENT_INSTALL_SUCCESS, d->regid));
}

TEST_F(EngineInstallTest, AFailedImportPackageFailsTheBoot) {
  AppRegItem *x = item(1, "import.dapx");
  AppDownload *d = finished(x, APP_INSTALL_IMPORT);
  Record::unpackResults = {0};
  EXPECT_EQ(AppDownload_install(d, nullptr, 0), 0);
  EXPECT_EQ(status(), APP_BOOT_FAILED);
  EXPECT_TRUE(Record::has(APP_EVENT_IMPORT_FAILED, 0));
}

TEST_F(EngineInstallTest, InfoOnlyPackages) {
  // Fetched as the application list: the boot is over and pages hear of the new list.
  AppDownload *list = download(dm, nullptr, "http://127.0.0.1:8000/list.dapx", APP_INSTALL_ALLINFO, 1);
  ASSERT_NE(list, nullptr);
  list->dstatus = STATUS_DSUCCESS;
  list->flags = (list->flags & ~APP_DOWNLOAD_SECTIONS_MASK) | (APP_DOWNLOAD_INFO_ONLY << APP_DOWNLOAD_SECTIONS_SHIFT);
  EXPECT_EQ(AppDownload_install(list, nullptr, 0), 1);
  EXPECT_EQ(status(), APP_BOOT_DONE);
  EXPECT_TRUE(Record::has(APP_EVENT_UPDATED, 0));
  EXPECT_TRUE(dm->flags & APP_DLMGR_REGISTRY_CHECKED);
  AppDownload_delete(list);
  // "allInfos.dapx" fetched by another style only refreshes the registry.
  Record::events.clear();
  setBootStatus(engine, APP_BOOT_ALLINFO);
  AppDownload *all = download(dm, nullptr, "http://127.0.0.1:8000/ALLINFOS.DAPX", APP_INSTALL_QUICK, 1);
  ASSERT_NE(all, nullptr);
  all->dstatus = STATUS_DSUCCESS;
  all->flags = (all->flags & ~APP_DOWNLOAD_SECTIONS_MASK) | (APP_DOWNLOAD_INFO_ONLY << APP_DOWNLOAD_SECTIONS_SHIFT);
  all->flags |= APP_DOWNLOAD_SILENT;
  EXPECT_EQ(AppDownload_install(all, nullptr, 0), 1);
  EXPECT_EQ(status(), APP_BOOT_ALLINFO);
  EXPECT_FALSE(Record::has(APP_EVENT_UPDATED, 0));
  EXPECT_EQ((dm->flags & APP_DLMGR_REFRESH_MASK) >> APP_DLMGR_REFRESH_SHIFT, 1u);
  EXPECT_TRUE(rm->flags & APP_REGMGR_MONITOR_AT_ONCE);
  AppDownload_delete(all);
}

// The sweep's cases, one download each.
TEST_F(EngineInstallTest, SweepCases) {
  // A download waiting for its explicit install past its deadline times out, then goes.
  AppRegItem *waiting = item(22, "w.dapx");
  AppDownload *w = finished(waiting, APP_INSTALL_DOWNLOAD);
  w->deadline = sdk_time_getMs() - 1;
  AppDownloadManager_check(dm, 0);
  EXPECT_EQ(w->dstatus, STATUS_IOUT);
  EXPECT_EQ(Record::unpackCalls, 0);
  AppDownloadManager_check(dm, 0);
  EXPECT_EQ(AppDownloadManager_findByItem(dm, waiting), nullptr);
  EXPECT_FALSE(waiting->flags & APP_FLAG_INSTALLED);

  // The running application is not replaced under it.
  AppRegItem *running = item(23, "r.dapx");
  running->monitorType = 20;
  AppRegisterManager_setCurrentApp(rm, running);
  AppDownload *r = finished(running, APP_INSTALL_CHECK);
  AppDownloadManager_check(dm, 0);
  EXPECT_EQ(r->dstatus, STATUS_DSUCCESS);
  EXPECT_EQ(Record::unpackCalls, 0);
  AppDownload_delete(r);
  AppRegisterManager_setCurrentApp(rm, nullptr);

  // A download whose package is already installed is stopped and dropped; styles 0 and 2 say
  // so to pages.
  for (int style : {APP_INSTALL_RECHECK, APP_INSTALL_QUICK, APP_INSTALL_CHECK}) {
    SCOPED_TRACE(style);
    Record::events.clear();
    AppRegItem *x = item(30 + style, "e.dapx");
    AppDownload *e = download(dm, x, nullptr, style, 0);
    ASSERT_NE(e, nullptr);
    e->dstatus = STATUS_EXIST;
    const uint16_t regid = e->regid;
    AppDownloadManager_check(dm, 0);
    EXPECT_EQ(AppDownloadManager_findByItem(dm, x), nullptr);
    EXPECT_EQ(Record::has(APP_EVENT_INSTALL_SUCCESS, regid), style != APP_INSTALL_CHECK);
  }
}

TEST_F(EngineInstallTest, TheEndOfAWaveRemovesPlaceholdersAndSchedulesTheMonitor) {
  AppRegItem *monitored = item(24, "m.dapx");
  monitored->monitorType = 10;
  monitored->monitorInterval = 60000;
  AppDownload *placeholder = download(dm, nullptr, "http://127.0.0.1:8000/x/orphan.dapx", APP_INSTALL_QUICK, 6);
  ASSERT_NE(placeholder, nullptr);
  ASSERT_NE(placeholder->regitem, nullptr);
  const uint16_t placeholderId = placeholder->regitem->id;
  AppDownload *d = finished(monitored, APP_INSTALL_QUICK);
  ASSERT_NE(d, nullptr);
  placeholder->dstatus = STATUS_DFAILED;
  engine->startKind = APP_START_FIRST;
  ASSERT_TRUE(dm->flags & APP_DLMGR_WAVE);
  const int64_t now = sdk_time_getMs();
  AppDownloadManager_check(dm, 1);  // installs d
  AppDownloadManager_check(dm, 1);  // frees both: the wave ends
  EXPECT_EQ(dm->numDownloads, 0);
  EXPECT_FALSE(dm->flags & APP_DLMGR_WAVE);
  for (int i = 0; i < AppRegisterManager_getCount(rm); ++i)
    EXPECT_NE(AppRegisterManager_getItem(rm, i)->id, placeholderId) << "placeholder left";
  EXPECT_EQ(monitored->next_check_time, now + 60000);
  EXPECT_EQ(rm->nextMonitorTime, now);
  EXPECT_TRUE(Record::has(APP_EVENT_ALL_FINISHED, 0));
  EXPECT_EQ(AppMgrEngine_startupFinished(engine), 1);
  EXPECT_EQ(Record::finished, std::vector<int>{3});
  EXPECT_EQ(engine->bootDeadline, 0);
}


// Where the installer puts a package: EIT data and skins always into the application cache;
// a package copied into the application NVRAM saves the registry at once.
TEST_F(EngineInstallTest, StorageCases) {
  struct Case {
    const char *name;
    int productId;
    int storage;
    int unpackResult;
    int storageAfter;
    bool inNvram;
    const char *log;
  };
  const Case cases[] = {
      {"EIT data asking for NVRAM", 5, APP_STORAGE_NVRAM, 1, APP_STORAGE_APPCACHE, false, "switch to APP_STORAGE_APPCACHE"},
      {"a skin", 8, APP_STORAGE_NVRAM, 1, APP_STORAGE_APPCACHE, false, "download skin!!!"},
      {"an application kept in NVRAM", 27, APP_STORAGE_NVRAM, 3, APP_STORAGE_NVRAM, true, "APPMANAGER.AppMgrEngine_save"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sdktest::Capture::clear();
    std::filesystem::remove(dvbtest::dvbHostPath("appManager"));
    AppRegItem *x = item(c.productId, "s.dapx");
    x->flags = (x->flags & ~APP_FLAG_STORAGE_MASK) | uint32_t(c.storage);
    AppDownload *d = finished(x, APP_INSTALL_QUICK);
    ASSERT_NE(d, nullptr);
    Record::unpackResults.assign(size_t(Record::unpackCalls), 1);
    Record::unpackResults.push_back(c.unpackResult);
    EXPECT_EQ(AppDownload_install(d, nullptr, 0), 1);
    EXPECT_EQ(int(x->flags & APP_FLAG_STORAGE_MASK), c.storageAfter);
    EXPECT_EQ((x->flags & APP_FLAG_IN_NVRAM) != 0, c.inNvram);
    EXPECT_TRUE(logged(c.log));
    EXPECT_EQ(std::filesystem::exists(dvbtest::dvbHostPath("appManager")), c.inNvram) << "saved at once";
    AppDownload_delete(d);
  }
}

}  // namespace
}  // namespace appenginetest
