// The carousel boot in one process: the engine as the DVB core's module 100 over the real SI
// engine and search on the simulator's file tuner. A stream made here carries a data service
// whose object carousel holds an "import.dapx" packed by tools/dapx_pack.py; the boot channel
// items name that service. On a first start with no saved channels the engine searches the
// boot frequency hidden, the search's end brings the service's carousel, the engine tunes it,
// fetches "import.dapx" from the carousel and installs it. A boot channel without a stream
// hands over to the back boot channel; with neither the boot fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_carousel_boot_support.h"
#include "app_files_support.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"

namespace appenginetest {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kOnid = 1, kTsid = 1, kService = 0x65;
constexpr uint8_t kTag = 0x0B;

class EngineCarouselBootTest : public CarouselBootTest {
 protected:
  // A stream of the boot service whose carousel holds an import package of product 1.
  std::string bootStream(const std::string &name, int mhz) {
    fs::create_directories(dir_ / "src");
    std::ofstream(dir_ / "src" / "index.htm") << "<html><body>booted from the carousel</body></html>";
    const std::string package = pack("[app]\nproductId: 1\nsource: src/\nlocation: ui/\nentry: app/\n",
                                     {{"index.htm", dir_ / "src" / "index.htm"}});
    nlohmann::json d = bootTables(mhz, package);
    // The application list, an information section only: what a failed boot falls back to.
    std::ofstream(dir_ / "list.txt") << "[app]\nproductId: 6\nname: listed\nsource: src/\nlocation: listed/\n"
                                        "entry: index.htm\n";
    const std::string list = (dir_ / "allInfos.dapx").string();
    dvbtest::run(std::string(APPMGR_PYTHON) + " " + APPMGR_TOOLS + "/dapx_pack.py package " + list + " --info " +
                 (dir_ / "list.txt").string() + " --no-files");
    std::ifstream listIn(list, std::ios::binary);
    const std::string listBytes((std::istreambuf_iterator<char>(listIn)), std::istreambuf_iterator<char>());
    d["tables"][4]["files"].push_back(
        {{"path", "allInfos.dapx"}, {"hex", tsw::hexOf(tsw::Bytes(listBytes.begin(), listBytes.end()))}});
    return writeStream(name, d);
  }
  // Items 39 to 42 (main) or 43 to 46 (back): frequency, symbol rate, modulation, service id.
  static void bootChannel(int firstItem, int mhz) {
    const intptr_t values[] = {static_cast<intptr_t>(((mhz / 100) << 24) | (((mhz / 10) % 10) << 20) | ((mhz % 10) << 16)),
                               0x68750, 3, kService};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Configure_setValue(Configure_getApi(), firstItem + i, values[i]), 0);
  }
  void start(const std::vector<std::pair<int, std::string>> &streams) {
    ASSERT_NO_FATAL_FAILURE(startRealStack(streams, {.configuration = true, .parts = &parts_}));
    engine_ = AppMgrEngine_getHandle();
    ASSERT_NE(engine_, nullptr);
  }
  void boot() {
    Configure_getData()->system->startMode = 2;
    int booted = 0;
    locked([&] { booted = AppMgrEngine_boot(engine_); });
    ASSERT_EQ(booted, 1);
  }
  // The engine's and the carousel manager's log lines, for a failure's message.
  static std::string appLog() {
    std::string out;
    for (const auto &line : sdktest::Capture::lines())
      if (line.find("APPMANAGER") != std::string::npos || line.find("DSMCC") != std::string::npos ||
          line.find("SEARCH") != std::string::npos)
        out += line;
    return "\n" + out;
  }
  static std::vector<uintptr_t> pageEvents() {
    std::vector<uintptr_t> codes;
    for (const auto &c : dvbtest::Recorder::named("control.post"))
      if (c.args[0] == DVBSI_PAGE_EVENT && c.args[1] >= 8400 && c.args[1] <= 8424) codes.push_back(c.args[1]);
    return codes;
  }
  static bool sent(uintptr_t code) {
    for (uintptr_t c : pageEvents())
      if (c == code) return true;
    return false;
  }

  AppMgrEngine *engine_ = nullptr;
};

TEST_F(EngineCarouselBootTest, AFirstStartSearchesTheBootChannelAndInstallsTheImportPackage) {
  const std::string stream = bootStream("boot259.ts", 259);
  ASSERT_NO_FATAL_FAILURE(start({{259, stream}}));
  locked([&] { bootChannel(39, 259); });
  ASSERT_NO_FATAL_FAILURE(boot());
  int status = 0;
  locked([&] { status = AppMgrEngine_bootStatus(engine_); });
  EXPECT_EQ(status, APP_BOOT_SEARCHING) << "no saved channel knows the boot service";
  ASSERT_TRUE(waitFor([&] { return sent(APP_EVENT_IMPORT_READY) || sent(APP_EVENT_IMPORT_FAILED); }))
      << "boot status " << AppMgrEngine_bootStatus(engine_) << appLog();
  EXPECT_TRUE(logged("hide search:freq/symb/modul/serid:0x2590000/0x68750/0x3/0x65"));
  EXPECT_TRUE(logged("[DVB_MESSAGE_HIDE_SEARCH_SUCCESS]"));
  EXPECT_TRUE(logged("ocURL=dvb://1.1.65.b/import.dapx"));
  locked([&] {
    EXPECT_TRUE(sent(APP_EVENT_IMPORT_READY)) << ::testing::PrintToString(pageEvents());
    AppRegisterManager *rm = engine_->pRegisterManager;
    ASSERT_NE(rm->importUrl, nullptr);
    EXPECT_NE(std::string(rm->importUrl).find("app://"), std::string::npos) << rm->importUrl;
    AppRegItem *imported = nullptr;
    for (int i = 0; i < AppRegisterManager_getCount(rm); ++i)
      if (AppRegisterManager_getItem(rm, i)->productId == 1) imported = AppRegisterManager_getItem(rm, i);
    ASSERT_NE(imported, nullptr);
    EXPECT_TRUE(imported->flags & APP_FLAG_INSTALLED);
    char folder[128];
    AppRegItem_getLocalDir(imported, folder, sizeof folder, 1);
    EXPECT_EQ(apptest::appFile(std::string(folder) + "index.htm"), apptest::hostFile(dir_ / "src" / "index.htm"))
        << folder;
    // The carousel's version is kept with its address when it changes.
    AppCarouselIds ids{kOnid, kTsid, kService, kTag};
    AppMgrEngine_ioctrl(engine_, 29, reinterpret_cast<uintptr_t>(&ids));
    int index = -1;
    for (uint16_t i = 0; i < rm->numAddresses; ++i)
      if (std::string(rm->addresses[i].base) == "dvb://1.1.") index = i;
    ASSERT_GE(index, 0);
    const AppNetworkAddress &g = rm->addresses[index];
    auto *dsmcc = static_cast<DSMCCManager *>(si_->dsmccManager);
    DSMCCOCCtrl *oc = DSMCCManager_getCarouselByIds(dsmcc, kOnid, kTsid, kService, kTag);
    ASSERT_NE(oc, nullptr);
    bool stored = false;
    for (uint16_t i = 0; i < g.numSubs; ++i)
      if (std::string(g.subs[i]) == "dvb://1.1.65.b/")
        stored = g.versions[i] == static_cast<int32_t>(DSMCCOCCtrl_getVersion(oc));
    EXPECT_TRUE(stored);
  });
  EXPECT_TRUE(logged("APPMANAGER.ocVersion changed 1.1.65.b old|new = -1|"));

  // An import-only boot opens no wave, so the start-up ends at the boot time-out (made due
  // here): 8411 with 1, and the boot falls back to the application list of the data services
  // of the stream now tuned, which the carousel serves (8424, boot status 8).
  const size_t finishedBefore = Record::finished.size();
  locked([&] { engine_->bootDeadline = sdk_time_getMs(); });
  ASSERT_TRUE(waitFor([&] { return sent(APP_EVENT_UPDATED); })) << appLog();
  EXPECT_TRUE(logged("APPMANAGER.procEvent download keyapp failed")) << appLog();
  EXPECT_TRUE(logged("linkNetWork auto download appinfos ocURL=dvb://1.1.65.b/allInfos.dapx"));
  locked([&] {
    EXPECT_EQ(AppMgrEngine_bootStatus(engine_), APP_BOOT_DONE);
    EXPECT_EQ(Record::finished.size(), finishedBefore + 1);
  });
  // The import package arrived: its finished download is dropped, not reported failed.
  EXPECT_FALSE(sent(APP_EVENT_IMPORT_FAILED)) << ::testing::PrintToString(pageEvents());
}

// The boot channels in turn: a main boot channel whose frequency carries no stream hands
// over to the back boot channel; with neither the boot fails (8412), the boot deadline is
// dropped and the start-up task is reported finished.
TEST_F(EngineCarouselBootTest, TheBackBootChannelAndABootWithNeither) {
  struct Case {
    const char *name;
    int mainMhz, backMhz;
    uintptr_t event;
  };
  const Case cases[] = {{"main missing, back carried", 267, 259, APP_EVENT_IMPORT_READY},
                        {"both missing", 267, 275, APP_EVENT_IMPORT_FAILED}};
  const std::string stream = bootStream("boot259.ts", 259);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dvbtest::Recorder::clear();
    sdktest::Capture::clear();
    Record::clear();
    sdk_file_delete("appManager", SDK_FILE_AREA_BASE);
    ASSERT_NO_FATAL_FAILURE(start({{259, stream}}));
    locked([&] {
      bootChannel(39, c.mainMhz);
      bootChannel(43, c.backMhz);
    });
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_TRUE(waitFor([&] { return sent(c.event); })) << appLog();
    char main[64], back[64];
    std::snprintf(main, sizeof main, "hide search:freq/symb/modul/serid:0x%x0000/", (c.mainMhz / 100) << 8 | ((c.mainMhz / 10) % 10) << 4 | (c.mainMhz % 10));
    std::snprintf(back, sizeof back, "hide search:freq/symb/modul/serid:0x%x0000/", (c.backMhz / 100) << 8 | ((c.backMhz / 10) % 10) << 4 | (c.backMhz % 10));
    EXPECT_TRUE(logged(main)) << main;
    EXPECT_TRUE(logged(back)) << back;
    if (c.event == APP_EVENT_IMPORT_FAILED) {
      int status = 0;
      locked([&] { status = AppMgrEngine_bootStatus(engine_); });
      EXPECT_EQ(status, APP_BOOT_FAILED);
      EXPECT_FALSE(sent(APP_EVENT_IMPORT_READY));
      EXPECT_TRUE(waitFor([&] { return engine_->bootDeadline == 0; }));
      // The failed boot still releases the start-up, without waiting for its deadline.
      EXPECT_EQ(Record::finished.size(), 1u);
    }
    stopRealStack();
  }
}

}  // namespace
}  // namespace appenginetest
