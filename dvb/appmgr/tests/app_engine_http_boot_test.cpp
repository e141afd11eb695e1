// The HTTP boot in one process: the engine over the real registry, download manager, HTTP
// download service and transport, booting from a loopback python3 server that serves an
// "import.dapx" packed by tools/dapx_pack.py. With the LAN up the package is fetched and
// installed (8413 with its registry id, the import address, its files in the application file
// system, the registry file written); an import-only boot opens no wave, so the start-up task
// ends when the import page calls op 9, or else at the boot time-out with 8411. With the LAN
// down the boot waits until it comes up; a server that never answers ends at the time-out.
#include "../../../network/transport/tests/transport_test_env.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_engine_support.h"
#include "app_files_support.h"
#include "dvb_flash_env.h"
#include "http_download.h"

namespace appenginetest {
namespace {

namespace fs = std::filesystem;

class EngineHttpBootTest : public transporttest::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    installTables();
    up("debug-dvbcore-level = 7\ntransport-stall-time = 600\n");
    serve();
    ASSERT_EQ(HttpDownload_initialize(), 1);
    ASSERT_EQ(HttpDownload_start(), 1);
    ASSERT_EQ(dvbcore_heap_initialize(), 1);
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    dvbcore_forgetInterfaces();
    dvbcore_lookupInterfaces();
    Configure_initialize();
    sdk_file_delete("appManager", SDK_FILE_AREA_BASE);
    Record::clear();
    AppMgrEngine_setNeighbour(&realPackages());
    AppMgrEngine_install();
    sdk_testClock_hold(1);
    makePackage("appcache");
  }
  void TearDown() override {
    onLoop([this] {
      if (record_.handle) AppMgrEngine_destroy(&record_);
      HttpDownload_stop();
    });
    HttpDownload_finalize();
    AppMgrEngine_uninstall();
    AppMgrEngine_setNeighbour(nullptr);
    uninstallTables();
    Configure_finalize();
    dvbtest::SimulatedFlash::stop();
    sdk_testClock_hold(0);
    dvbcore_heap_finalize();
    TransportTest::TearDown();
  }
  // The import package, its item kept in `storage` ("appcache" or "nvram").
  void makePackage(const std::string &storage) {
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "www");
    std::ofstream(dir_ / "src" / "index.htm") << "<html><body>import</body></html>";
    std::ofstream(dir_ / "info.txt") << "[app]\nproductId: 1\nsource: src/\nlocation: ui/\nentry: app/\nstorage: " << storage << "\n";
    const std::string command = std::string(APPMGR_PYTHON) + " " + APPMGR_TOOLS + "/dapx_pack.py package " +
                                (dir_ / "www" / "import.dapx").string() + " --info " + (dir_ / "info.txt").string() +
                                " --file index.htm=" + (dir_ / "src" / "index.htm").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Creates the engine booting from `path` of the server and boots it as a first start.
  void boot(const std::string &path) {
    ASSERT_EQ(Configure_setValue(Configure_getApi(), 37, 2), 0);
    bootUrl_ = url(path);
    ASSERT_EQ(Configure_setValue(Configure_getApi(), 38, reinterpret_cast<intptr_t>(bootUrl_.c_str())), 0);
    Configure_getData()->system->startMode = 2;
    int booted = 0;
    onLoop([&] {
      if (AppMgrEngine_create(&record_) != 1) return;
      engine_ = static_cast<AppMgrEngine *>(record_.handle);
      booted = AppMgrEngine_boot(engine_);
    });
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(booted, 1);
  }
  void tick() {
    onLoop([&] { AppMgrEngine_procEvent(engine_, 0, 0, 0); });
  }
  // Ticks on the loop until `done` holds there.
  bool tickUntil(const std::function<bool()> &done) {
    return transporttest::waitUntil([&] {
      bool ok = false;
      onLoop([&] {
        AppMgrEngine_procEvent(engine_, 0, 0, 0);
        ok = done();
      });
      return ok;
    });
  }
  AppRegItem *importedItem() {
    AppRegisterManager *rm = engine_->pRegisterManager;
    for (int i = 0; i < AppRegisterManager_getCount(rm); ++i)
      if (AppRegisterManager_getItem(rm, i)->productId == 1) return AppRegisterManager_getItem(rm, i);
    return nullptr;
  }

  DvbShellModule record_{};
  AppMgrEngine *engine_ = nullptr;
  std::string bootUrl_;
};

// The import package by where its item is kept, and how the start-up task of an import-only
// boot ends: by the import page's op 9, or at the boot time-out.
TEST_F(EngineHttpBootTest, WithTheLanUpTheImportPackageIsFetchedAndInstalled) {
  struct Case {
    const char *name;
    const char *storage;
    bool pageCallsStartup;
  };
  const Case cases[] = {{"application cache, op 9 from the import page", "appcache", true},
                        {"NVRAM, no op 9: the boot time-out", "nvram", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Record::clear();
    ASSERT_NO_FATAL_FAILURE(makePackage(c.storage));
    const bool nvram = std::string(c.storage) == "nvram";
    ASSERT_NO_FATAL_FAILURE(boot("/www/"));
    ASSERT_TRUE(tickUntil([&] { return Record::count(APP_EVENT_IMPORT_READY) > 0 || Record::count(APP_EVENT_IMPORT_FAILED) > 0; }));
    EXPECT_NE(serverLog().find("GET /www/import.dapx"), std::string::npos);
    onLoop([&] {
      EXPECT_TRUE(Record::has(APP_EVENT_IMPORT_READY, static_cast<uintptr_t>(engine_->importRegid)))
          << "importRegid " << engine_->importRegid;
      AppRegisterManager *rm = engine_->pRegisterManager;
      ASSERT_NE(rm->importUrl, nullptr);
      AppRegItem *x = importedItem();
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(x->id, engine_->importRegid & 0xFFFF) << "the imported item's registry id";
      EXPECT_TRUE(x->flags & APP_FLAG_INSTALLED);
      char folder[128];
      AppRegItem_getLocalDir(x, folder, sizeof folder, 1);
      EXPECT_EQ(std::string(rm->importUrl), "app://" + std::string(folder) + "index.htm");
      if (nvram) {
        // The files are kept in the item's NVRAM record, and the registry is saved at once.
        EXPECT_TRUE(x->flags & APP_FLAG_IN_NVRAM);
        EXPECT_TRUE(fs::exists(dvbtest::dvbHostPath("appManager")));
      } else {
        EXPECT_EQ(apptest::appFile(std::string(folder) + "index.htm"), apptest::hostFile(dir_ / "src" / "index.htm"))
            << folder;
      }
      EXPECT_FALSE(engine_->pDownloadManager->flags & APP_DLMGR_WAVE) << "an import opens no wave";
      EXPECT_TRUE(Record::finished.empty()) << "the start-up task waits";
    });
    if (c.pageCallsStartup) {
      int32_t answer = -1;
      onLoop([&] { AppMgrEngine_ioctrl(engine_, 9, reinterpret_cast<uintptr_t>(&answer)); });
      EXPECT_EQ(answer, 1);
      EXPECT_EQ(Record::finished, std::vector<int>{3});
      sdk_testClock_advance(APP_BOOT_TIMEOUT_DEFAULT + 1);
      tick();
      EXPECT_EQ(Record::count(APP_EVENT_KEYAPP_MISSING), 0);
      EXPECT_EQ(Record::finished.size(), 1u) << "finished once";
    } else {
      sdk_testClock_advance(APP_BOOT_TIMEOUT_DEFAULT + 1);
      tick();
      EXPECT_TRUE(Record::has(APP_EVENT_KEYAPP_MISSING, 1));
      EXPECT_EQ(Record::finished, std::vector<int>{3});
    }
    onLoop([&] { AppMgrEngine_destroy(&record_); });
    engine_ = nullptr;
    sdk_file_delete("appManager", SDK_FILE_AREA_BASE);
  }
}

TEST_F(EngineHttpBootTest, WithTheLanDownTheBootWaitsUntilItComesUp) {
  Record::lanState = 4;
  ASSERT_NO_FATAL_FAILURE(boot("/www/"));
  for (int i = 0; i < 3; ++i) tick();
  onLoop([&] {
    EXPECT_EQ((engine_->flags & APP_ENGINE_HTTP_WAIT_MASK) >> APP_ENGINE_HTTP_WAIT_SHIFT, 1u);
    EXPECT_EQ(engine_->pDownloadManager->numDownloads, 0);
  });
  EXPECT_EQ(serverLog().find("GET /www/import.dapx"), std::string::npos);
  Record::lanState = 1;
  ASSERT_TRUE(tickUntil([&] { return Record::count(APP_EVENT_IMPORT_READY) > 0; }));
  EXPECT_NE(serverLog().find("GET /www/import.dapx"), std::string::npos);
}

TEST_F(EngineHttpBootTest, AServerThatNeverAnswersEndsAtTheBootTimeout) {
  ASSERT_NO_FATAL_FAILURE(boot("/stall/"));
  ASSERT_TRUE(transporttest::waitUntil([&] {
    tick();
    return serverLog().find("GET /stall/import.dapx") != std::string::npos;
  }));
  sdk_testClock_advance(APP_BOOT_TIMEOUT_DEFAULT + 1);
  tick();
  EXPECT_TRUE(Record::has(APP_EVENT_IMPORT_FAILED, 0));
  EXPECT_EQ(Record::count(APP_EVENT_IMPORT_READY), 0);
  EXPECT_EQ(Record::finished, std::vector<int>{3});
}

}  // namespace
}  // namespace appenginetest
