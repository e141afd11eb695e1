// Background downloads and watched files over the real stack: the tree carousel (four levels,
// some 300 files, a file over three linked modules) played by the file tuner, opened through
// the DSM-CC manager as the PMT opens it, and its downloads started by "dvb://" address as the
// SI engine, the download plug-in and the "dvbcore" table start them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "configure.h"
#include "dsmcc.h"
#include "dsmcc_file.h"
#include "dsmcc_download.h"
#include "dsmcc_fixture_tune.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_cache_fixture.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_ait.h"
#include "dvb_flash_env.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_real_stack_env.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_si_dump.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"

namespace {

constexpr int kMhz = 259;
constexpr uint32_t kFrequency = 0x02590000;
constexpr char kRoot[] = "dvb://1.2.3.b";
constexpr char kPrefix[] = "/OC00030b";

struct Call {
  uintptr_t handle;
  int32_t user;
  std::string name;  // "<null>" for a null name
  uint32_t status;
  bool operator==(const Call &) const = default;
};
std::mutex g_callsLock;
std::vector<Call> g_calls;

int record(uintptr_t handle, uintptr_t user, uintptr_t name, uintptr_t status) {
  std::lock_guard<std::mutex> g(g_callsLock);
  g_calls.push_back({handle, static_cast<int32_t>(static_cast<intptr_t>(user)),
                     name ? reinterpret_cast<const char *>(name) : "<null>", static_cast<uint32_t>(status)});
  return 0;
}
std::vector<Call> calls(uintptr_t handle) {
  std::lock_guard<std::mutex> g(g_callsLock);
  std::vector<Call> out;
  std::copy_if(g_calls.begin(), g_calls.end(), std::back_inserter(out), [&](const Call &c) { return c.handle == handle; });
  return out;
}

struct Watched {
  std::vector<std::string> paths;
};
int heard(void *handle, int, const char *path) {
  static_cast<Watched *>(handle)->paths.emplace_back(path ? path : "");
  return 0;
}

std::string url(const std::string &path) { return std::string(kRoot) + "/" + path; }

// A download asked for in a table of cases, and what its case expects.
struct Request {
  const char *what;
  std::string address;
  int32_t user;
  int moduleId;
  int answer;
};

// The carousels saved whole (1061) as the DVB message module hears them: their ids.
std::mutex g_savedLock;
std::vector<std::string> g_saved;
DvbShellModule g_savedRelay;
int watchSaved(void *handle, int code, uintptr_t p1, uintptr_t p2) {
  if (code == 256 && p1 == 1061 && p2) {
    const auto *ids = reinterpret_cast<const uint16_t *>(p2);
    char text[64];
    std::snprintf(text, sizeof text, "%x.%x.%x.%x", ids[0], ids[1], ids[2], ids[3]);
    std::lock_guard<std::mutex> g(g_savedLock);
    g_saved.emplace_back(text);
  }
  return g_savedRelay.proc ? g_savedRelay.proc(handle, code, p1, p2) : 0;
}
std::vector<std::string> saved() {
  std::lock_guard<std::mutex> g(g_savedLock);
  return g_saved;
}

class Downloads : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    {
      std::lock_guard<std::mutex> g(g_callsLock);
      g_calls.clear();
    }
    dvbsi_setPartsNeighbour(nullptr);
    dsmcc_install();
    parts_ = *dvbsi_parts();
    ASSERT_NO_FATAL_FAILURE(startRealStack({{kMhz, std::string(DSMCC_TREE_FIXTURE_DIR) + "/" + streamFile()}},
                                           {.configuration = true, .parts = &parts_}));
    std::filesystem::create_directories(dir_ / "flash");
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_ / "flash"));
    manager_ = static_cast<DSMCCManager *>(si_->dsmccManager);
    ASSERT_NE(manager_, nullptr);
    locked([&] {
      int tuned = 0;
      ASSERT_NE(dsmcctest::tuneToFixtureStream(si_, kFrequency, &tuned), nullptr);
      ASSERT_EQ(tuned, 1);
    });
    ASSERT_TRUE(waitFor([&] { return (si_->flags & DVBSI_FLAG_TUNE_STATE) == DVBSI_LOCKED; }));
  }
  // The stream the file tuner plays at 259 MHz.
  virtual std::string streamFile() const { return "carousel_tree.ts"; }
  void TearDown() override {
    stopRealStack();
    dsmcc_uninstall();
    dvbtest::SimulatedFlash::stop();
    ShellTest::TearDown();
  }
  DSMCCOCCtrl *open(uint16_t sid = 3, uint8_t tag = 0x0b, uint16_t pid = 0x1F0) {
    DvbCarouselOpenRequest r = dsmcctest::fixtureRequest(kFrequency, sid, tag, 1, 2, 0x80000002);
    r.pid = pid;
    void *c = nullptr;
    locked([&] { c = dvbpmt_carousels()->open(manager_, &r); });
    return static_cast<DSMCCOCCtrl *>(c);
  }
  // The tree carousel with its directories decoded.
  DSMCCOCCtrl *ready() {
    DSMCCOCCtrl *c = open();
    if (!c) return nullptr;
    locked([&] { setFlagAutoMount(c, 1); });
    return waitFor([&] { return DSMCCOCCtrl_isPathReady(c) != 0; }) ? c : nullptr;
  }
  int start(const std::string &address, uintptr_t handle, int32_t user = 0, int moduleId = -1) {
    int id = 0;
    locked([&] { id = dsmcc_download_start(address.c_str(), handle, user, moduleId, record); });
    return id;
  }
  bool called(uintptr_t handle, size_t n = 1) {
    return waitFor([&] { return calls(handle).size() >= n; });
  }
  // The reference reader's extraction of the stream's carousel: path below the root -> bytes.
  dsmcctest::Bytes source(const std::string &path) {
    const std::filesystem::path out = dir_ / "reference";
    if (!std::filesystem::exists(out))
      dvbtest::run(std::string(DSMCC_SYSTEM_PYTHON3) + " " + DSMCC_REFERENCE_READER + " " + DSMCC_TREE_FIXTURE_DIR + "/" +
                   streamFile() + " --pid 0x1F0 --extract " + out.string() + " > /dev/null");
    std::ifstream in(out / path, std::ios::binary);
    return dsmcctest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  uint16_t moduleOf(DSMCCOCCtrl *c, const char *path) {
    uint16_t id = 0xFFFF;
    OCFile *f = nullptr;
    locked([&] { findModuleByName(c->data, path, 0, 0, &id, 0, &f); });
    return f ? f->moduleId : 0xFFFF;
  }

  DvbSiPartsNeighbour parts_{};
  DSMCCManager *manager_ = nullptr;
};

// The refusals and merges of a start, one row each, on the tree carousel once its directories
// are known: the answer, and whether an item was taken.
TEST_F(Downloads, StartsAndTheirRefusals) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  // answer 1: a new id.
  const std::vector<Request> rows{
      {"no carousel for the address", "dvb://9.9.9.9/index.htm", 0, -1, -2},
      {"neither file, folder, module nor special user", kRoot, 0, -1, -2},
      {"a climbing path", url("a/../../OC01010a/index.htm"), 0, -1, -2},
      {"a control character", url("a/\x01index.htm"), 0, -1, -2},
      {"an overlong path", url(std::string(300, 'x')), 0, -1, -2},
      {"a file", url("a/index.htm"), 0, -1, 1},
      {"the same file again: merged", url("a/index.htm"), 0, -1, 0},
      {"the same file after a '?'", url("a/index.htm?x=../y"), 0, -1, 0},
      {"a module", kRoot, 0, 4, 1},
      {"only automatic mounting", kRoot, DSMCC_DOWNLOAD_USER_AUTOMOUNT, -1, 0},
  };
  int items = 0;
  for (const Request &r : rows) {
    const int id = start(r.address, 1, r.user, r.moduleId);
    if (r.answer == 1) {
      EXPECT_GT(id, 0) << r.what;
      ++items;
    } else {
      EXPECT_EQ(id, r.answer) << r.what;
    }
    locked([&] { EXPECT_EQ(c->app->numDownloads, items) << r.what; });
  }
  // The merge renewed the first start's expiry.
  locked([&] {
    DsmccDownloadItem *d = getDownloadItemById(c->app, c->app->lastDownloadId - 1);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "/OC00030b/a/index.htm");
    EXPECT_EQ(d->expiry - d->start, DSMCC_DOWNLOAD_DEFAULT_EXPIRY_MS);
  });
  // The id after 0x7FFFFFFF is 1.
  locked([&] { c->app->lastDownloadId = 0x7FFFFFFF; });
  EXPECT_EQ(start(url("pages/p1.htm"), 2), 1);
  // While a channel search runs, nothing is taken.
  locked([&] { DvbSiManager_setProperty(si_, 515, 1); });
  EXPECT_EQ(start(url("media/text.txt"), 3), -4);
  locked([&] { DvbSiManager_setProperty(si_, 515, 0); });
  // 128 items at most: the 129th is refused.
  int taken = 0;
  locked([&] { taken = c->app->numDownloads; });
  for (int n = 2; taken < DSMCC_DOWNLOAD_ITEMS; ++n, ++taken) ASSERT_GT(start(url("pages/p" + std::to_string(n) + ".htm"), 2), 0);
  EXPECT_EQ(start(url("pages/p149.htm"), 2), -3);
}

// Stopping: an id of another carousel than the current one, no current carousel, and the
// current one's own item.
TEST_F(Downloads, StopsOnTheCurrentCarousel) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  const int id = start(url("media/six_hundred.bin"), 4);
  ASSERT_GT(id, 0);
  DSMCCOCCtrl *other = open(4, 0x0c, 0x1F5);
  ASSERT_NE(other, nullptr);
  locked([&] {
    DSMCCManager_setProperty(manager_, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, reinterpret_cast<uintptr_t>(other));
    EXPECT_EQ(dsmcc_download_stop(static_cast<uintptr_t>(id)), -1) << "an id of another carousel";
    EXPECT_EQ(DSMCCOCApp_downloadStop(nullptr, id), -3) << "no current carousel";
    DSMCCManager_setProperty(manager_, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, reinterpret_cast<uintptr_t>(c));
    EXPECT_EQ(dsmcc_download_stop(static_cast<uintptr_t>(id)), 0);
    EXPECT_EQ(c->app->numDownloads, 0);
  });
  EXPECT_TRUE(calls(4).empty()) << "a stopped download is not called back";
}

// A file, a module and a folder, each through the file tuner to its callback: the file's
// bytes in the cache equal the source's; a module calls back per file and then with a null
// name; a folder named without a trailing '/' and user -15 calls back once per file and once
// for the folder, each with the group's size.
TEST_F(Downloads, FilesModulesAndFoldersCallBack) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  const int file = start(url("media/seventy.bin"), 10);
  ASSERT_GT(file, 0);
  ASSERT_TRUE(called(10));
  EXPECT_EQ(calls(10), (std::vector<Call>{{10, 0, "/OC00030b/media/seventy.bin", static_cast<uint32_t>(file)}}));
  EXPECT_EQ(dsmcctest::cacheBytes("/OC00030b/media/seventy.bin"), source("media/seventy.bin"));

  const uint16_t module = moduleOf(c, "/a/b/c/d/leaf.txt");
  ASSERT_NE(module, 0xFFFF);
  const int byModule = start(kRoot, 11, 0, module);
  ASSERT_GT(byModule, 0);
  ASSERT_TRUE(waitFor([&] {
    const auto got = calls(11);
    return !got.empty() && got.back().name == "<null>";
  }));
  const auto perFile = calls(11);
  ASSERT_GE(perFile.size(), 2u);
  for (const Call &k : perFile) EXPECT_EQ(k.status, static_cast<uint32_t>(byModule));
  EXPECT_NE(std::find_if(perFile.begin(), perFile.end(), [](const Call &k) { return k.name == "/OC00030b/a/b/c/d/leaf.txt"; }),
            perFile.end());

  ASSERT_GT(start(url("media"), 12, DSMCC_DOWNLOAD_USER_DIRECTORY), 0);
  EXPECT_TRUE(called(12, 4));
  EXPECT_TRUE(waitFor([&] { return c->app->numDownloads == 0; }));
  auto group = calls(12);
  ASSERT_EQ(group.size(), 4u);
  std::vector<std::string> names;
  for (const Call &k : group) {
    EXPECT_EQ(k.user, 4) << k.name;
    EXPECT_LT(k.status, 0x80000000u) << k.name << " " << std::hex << k.status;
    names.push_back(k.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/OC00030b/media", "/OC00030b/media/seventy.bin",
                                             "/OC00030b/media/six_hundred.bin", "/OC00030b/media/text.txt"}));
  EXPECT_EQ(dsmcctest::cacheBytes("/OC00030b/media/six_hundred.bin"), source("media/six_hundred.bin")) << "the linked file";
}

// Failures reach their callbacks once each: a file the carousel lacks (0x80000004, and nothing
// for the quiet user -11), a folder named as a file (0x80000005), a folder with a trailing '/'
// that is never found (0x80000002 after 80 s, and after another time-out set by property 1),
// a file the cache could not store (0x80000003).
TEST_F(Downloads, FailuresReachTheirCallbacksOnce) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  ASSERT_GT(start(url("a/missing.txt"), 20), 0);
  ASSERT_GT(start(url("a/missing.txt"), 21, DSMCC_DOWNLOAD_USER_QUIET), 0);
  ASSERT_GT(start(url("a/b"), 22), 0);
  ASSERT_TRUE(called(20));
  ASSERT_TRUE(called(22));
  EXPECT_EQ(calls(20).at(0).status, static_cast<uint32_t>(DSMCC_DOWNLOAD_NO_FILE));
  EXPECT_EQ(calls(22).at(0).status, static_cast<uint32_t>(DSMCC_DOWNLOAD_IS_DIR));
  const int never = start(url("a/"), 23);
  const int sooner = start(url("pages/"), 24);
  ASSERT_GT(never, 0);
  ASSERT_GT(sooner, 0);
  locked([&] { EXPECT_EQ(dsmcc_download_setProperty((url("x")).c_str(), sooner, 1, 5000), 0); });
  locked([&] {
    EXPECT_EQ(dsmcc_download_setProperty("dvb://9.9.9.9/", sooner, 1, 5000), -1);
    EXPECT_EQ(dsmcc_download_setProperty(kRoot, 0x7FFFFFF0, 1, 5000), -2);
    EXPECT_EQ(dsmcc_download_setProperty(kRoot, sooner, 99, 1), 0) << "an unknown name is ignored";
  });
  sdk_testClock_advance(6000);
  ASSERT_TRUE(called(24));
  EXPECT_TRUE(calls(23).empty());
  sdk_testClock_advance(DSMCC_DOWNLOAD_DEFAULT_EXPIRY_MS);
  ASSERT_TRUE(called(23));
  EXPECT_TRUE(waitFor([&] { return c->app->numDownloads == 0; }));
  EXPECT_EQ(calls(23), (std::vector<Call>{{23, 0, "<null>", static_cast<uint32_t>(DSMCC_DOWNLOAD_EXPIRED)}}));
  EXPECT_EQ(calls(24), (std::vector<Call>{{24, 0, "<null>", static_cast<uint32_t>(DSMCC_DOWNLOAD_EXPIRED)}}));
  EXPECT_EQ(calls(20).size(), 1u);
  EXPECT_TRUE(calls(21).empty()) << "the quiet request is dropped without a word";

  // The cache could not store the file a download waits for.
  locked([&] {
    ASSERT_GT(dsmcc_download_start(url("a/b/items/i7.txt").c_str(), 25, 0, -1, record), 0);
    DSMCCOCCtrl_notifyFileNotSaved(c, "/OC00030b/a/b/items/i7.txt", 0);
  });
  ASSERT_TRUE(called(25));
  EXPECT_EQ(calls(25).at(0).status, static_cast<uint32_t>(DSMCC_DOWNLOAD_NOT_SAVED));
}

// A cache too full for the file a download waits for: the 600 KiB file over three linked
// modules cannot be stored, its download hears 0x80000003 once, and nothing is left in the
// cache under its name.
TEST_F(Downloads, AFullCacheFailsTheDownloadOnce) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  locked([&] { dsmcctest::fillCacheBut(64 * 1024); });
  const int id = start(url("media/six_hundred.bin"), 26);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(called(26));
  EXPECT_TRUE(waitFor([&] { return c->app->numDownloads == 0; }));
  EXPECT_EQ(calls(26), (std::vector<Call>{{26, 0, "/OC00030b/media/six_hundred.bin",
                                            static_cast<uint32_t>(DSMCC_DOWNLOAD_NOT_SAVED)}}));
  EXPECT_FALSE(sdk_ffs_file_exist("/OC00030b/media/six_hundred.bin", SDK_FFS_KIND_CACHE));
  locked([&] { sdk_ffs_file_remove("/filler.dat", SDK_FFS_KIND_CACHE); });
}

// The queue's pass: of ten file requests at most three are located and three completed each
// pass; a file dropped from the cache while its module is ready is fetched again and reported
// done, not missing.
TEST_F(Downloads, APassLocatesAndCompletesThreeAtMost) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  // Every page is in the cache first.
  for (int n = 0; n < 10; ++n) ASSERT_GT(start(url("pages/p" + std::to_string(n) + ".htm"), 30), 0);
  ASSERT_TRUE(called(30, 10));
  locked([&] {
    for (int n = 10; n < 20; ++n) ASSERT_GT(dsmcc_download_start(url("pages/p" + std::to_string(n) + ".htm").c_str(), 31, 0, -1, record), 0);
    auto count = [&](int status) {
      int k = 0;
      for (int i = 0; i < DSMCC_DOWNLOAD_ITEMS; ++i) k += c->app->downloads[i].used && c->app->downloads[i].status == status;
      return k;
    };
    DSMCCOCApp_checkDownloadReady(c->app);
    EXPECT_EQ(count(DSMCC_DOWNLOAD_CHECKING), 3);
    EXPECT_EQ(count(DSMCC_DOWNLOAD_REQUESTED), 7);
    DSMCCOCApp_checkDownloadReady(c->app);
    EXPECT_EQ(calls(31).size(), 3u) << "three completed in the second pass";
    EXPECT_EQ(count(DSMCC_DOWNLOAD_CHECKING), 3);
  });
  ASSERT_TRUE(called(31, 10));

  // Dropped from the cache behind the carousel's back.
  const std::string dropped = "/OC00030b/pages/p3.htm";
  const dsmcctest::Bytes before = dsmcctest::cacheBytes(dropped);
  ASSERT_FALSE(before.empty());
  locked([&] { sdk_ffs_file_remove(dropped.c_str(), SDK_FFS_KIND_CACHE); });
  const int again = start(url("pages/p3.htm"), 32);
  ASSERT_TRUE(called(32));
  EXPECT_EQ(calls(32), (std::vector<Call>{{32, 0, dropped, static_cast<uint32_t>(again)}}));
  EXPECT_EQ(dsmcctest::cacheBytes(dropped), before);
}

// A reset of the carousel under pending requests restarts the named one, done later with its
// id, and drops the module request with 0x80000000; the carousel's end tells what is left
// 0x80000002.
TEST_F(Downloads, AResetRestartsNamedRequestsAndDropsTheOthers) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  const uint16_t module = moduleOf(c, "/media/six_hundred.bin");
  int named = 0, byModule = 0;
  locked([&] {
    named = dsmcc_download_start(url("a/b/c/index.htm").c_str(), 40, 0, -1, record);
    byModule = dsmcc_download_start(kRoot, 41, 0, module, record);
    DSMCCOCCtrl_resetCarousel(c, 0);
    DsmccDownloadItem *d = getDownloadItemById(c->app, named);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->status, DSMCC_DOWNLOAD_REQUESTED);
    const int64_t delay = d->start - (d->expiry - DSMCC_DOWNLOAD_DEFAULT_EXPIRY_MS);
    EXPECT_GE(delay, DSMCC_DOWNLOAD_RESTART_DELAY_MS) << "its expiry kept";
    EXPECT_LT(delay, DSMCC_DOWNLOAD_RESTART_DELAY_MS + 1000);
    setFlagAutoMount(c, 1);
  });
  ASSERT_GT(named, 0);
  ASSERT_GT(byModule, 0);
  const auto dropped = calls(41);
  ASSERT_FALSE(dropped.empty());
  EXPECT_EQ(dropped.back().name, "<null>");
  for (const Call &k : dropped) EXPECT_EQ(k.status, static_cast<uint32_t>(DSMCC_DOWNLOAD_CHANGED)) << k.name;
  ASSERT_TRUE(called(40));
  EXPECT_EQ(calls(40), (std::vector<Call>{{40, 0, "/OC00030b/a/b/c/index.htm", static_cast<uint32_t>(named)}}));

  ASSERT_GT(start(url("a/"), 42), 0);
  locked([&] { EXPECT_GT(DSMCCManager_closeCarousel(manager_, c), 0); });
  EXPECT_EQ(calls(42), (std::vector<Call>{{42, 0, "<null>", static_cast<uint32_t>(DSMCC_DOWNLOAD_EXPIRED)}}));
}

// The whole carousel (user -12): every module saved, its end told once (1061), the unsaved
// modules -1 before the directories are known and none at the end; -13 only mounts.
TEST_F(Downloads, TheWholeCarousel) {
  {
    std::lock_guard<std::mutex> g(g_savedLock);
    g_saved.clear();
  }
  watchModule(watchSaved, &g_savedRelay);
  DSMCCOCCtrl *c = open();
  ASSERT_NE(c, nullptr);
  uint16_t list[16] = {};
  locked([&] { EXPECT_EQ(DSMCCOCApp_unSavedModules(c->app, list, 15), -1) << "directories not known yet"; });
  EXPECT_EQ(start(kRoot, 50, DSMCC_DOWNLOAD_USER_WHOLE), 0);
  locked([&] { EXPECT_TRUE(c->app->ocFlags & DSMCC_OC_APP_DOWNLOADING); });
  EXPECT_TRUE(waitFor([&] { return (c->app->ocFlags & DSMCC_OC_APP_ALL_SAVED) != 0; }));
  locked([&] {
    EXPECT_EQ(DSMCCOCApp_unSavedModules(c->app, list, 15), 0);
    EXPECT_EQ(list[0], 0);
    for (int i = 0; i < c->module_count; ++i) EXPECT_TRUE(c->modules[i]->flags & OC_MODULE_FLAG_SAVED) << i;
    EXPECT_FALSE(c->app->ocFlags & DSMCC_OC_APP_DOWNLOADING);
  });
  EXPECT_EQ(countLogged("[checkOCModuleSaved] OC(0x1.0x2.0x3.0xb) All modules(8) has been saved in disk"), 1);
  EXPECT_TRUE(waitFor([&] { return !saved().empty(); }));
  EXPECT_EQ(saved(), std::vector<std::string>{"1.2.3.b"}) << "the DVB message module told once, with the ids";
  EXPECT_EQ(dsmcctest::cacheBytes("/OC00030b/media/six_hundred.bin"), source("media/six_hundred.bin"));
  EXPECT_TRUE(calls(50).empty());
  unwatchModule();
}

// The whole carousel's check asks for modules at most every 500 ms, and only while the SI
// engine's section filters (property 649) leave room below 12: with two free, at most three
// groups are asked for in one check (the room and one more), with none free nothing is.
TEST_F(Downloads, TheWholeCarouselAsksForModulesByRoomAndTime) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  struct Row {
    const char *what;
    int filtersInUse;  // -1: as they are
    int64_t sinceLastCheck;
    int least, most;  // groups asked for
  };
  const Row rows[] = {
      {"within 500 ms of the last check", -1, 100, 0, 0},
      {"no filter free", 12, 600, 0, 0},
      {"two filters free", 10, 600, 1, 3},
  };
  locked([&] {
    DSMCCOCApp_downloadOC(c->app, 0);
    const int32_t inUse = si_->filters.used;
    for (const Row &r : rows) {
      if (r.filtersInUse >= 0) si_->filters.used = r.filtersInUse;
      c->app->lastSavedCheck = sdk_time_getMs() - r.sinceLastCheck;
      sdktest::Capture::clear();
      checkOCModuleSaved(c->app);
      si_->filters.used = inUse;
      const int asked = countLogged("[markMountGroup] moduleId=");
      EXPECT_GE(asked, r.least) << r.what;
      EXPECT_LE(asked, r.most) << r.what;
    }
  });
}

// A stop deletes its item whatever it named and answers by it: a folder named with a trailing
// '/' names neither a module nor a file (-4), a module the carousel lacks has no group (-5), a
// file's module is let go (0); the id is gone afterwards (-1). Nobody is called back.
TEST_F(Downloads, AStopAnswersByWhatItsItemNamed) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  const std::vector<Request> rows{
      {"a folder with a trailing '/'", url("a/"), 0, -1, -4},
      {"a module the carousel lacks", kRoot, 0, 0x77, -5},
      {"a file of the tree", url("a/b/c/d/leaf.txt"), 0, -1, 0},
  };
  locked([&] {
    for (const Request &r : rows) {
      const int id = dsmcc_download_start(r.address.c_str(), 70, r.user, r.moduleId, record);
      ASSERT_GT(id, 0) << r.what;
      EXPECT_EQ(dsmcc_download_stop(static_cast<uintptr_t>(id)), r.answer) << r.what;
      EXPECT_EQ(getDownloadItemById(c->app, id), nullptr) << r.what << ": deleted";
      EXPECT_EQ(dsmcc_download_stop(static_cast<uintptr_t>(id)), -1) << r.what << ": stopped already";
    }
    EXPECT_EQ(c->app->numDownloads, 0);
  });
  EXPECT_TRUE(calls(70).empty());
}

// The download list (property 2): a list of plain modules is kept as given; a list naming a
// module of a link gets every link module of the carousel in front, in table order; a later
// list replaces the earlier one, and none clears it.
TEST_F(Downloads, ADownloadListNamingALinkedModuleTakesTheLinksFirst) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  const uint16_t linked = moduleOf(c, "/media/six_hundred.bin");
  const uint16_t plain = moduleOf(c, "/media/text.txt");
  ASSERT_NE(linked, 0xFFFF);
  ASSERT_NE(plain, 0xFFFF);
  const int id = start(url("a/index.htm"), 80);
  ASSERT_GT(id, 0);
  locked([&] {
    std::vector<uint16_t> links;
    for (int i = 0; i < c->module_count; ++i)
      if (c->modules[i]->flags & OC_MODULE_FLAG_LINK_MASK) links.push_back(c->modules[i]->module_id);
    ASSERT_GE(links.size(), 3u) << "the file over three linked modules";
    ASSERT_EQ(std::find(links.begin(), links.end(), plain), links.end());
    const auto list = [&] {
      return std::vector<uint16_t>(c->app->downloadList, c->app->downloadList + c->app->downloadListNum);
    };
    const uint16_t plainOnly[] = {1, plain};
    EXPECT_EQ(dsmcc_download_setProperty(kRoot, id, 2, reinterpret_cast<uintptr_t>(plainOnly)), 0);
    EXPECT_EQ(list(), std::vector<uint16_t>{plain});
    const uint16_t withLink[] = {2, plain, linked};
    EXPECT_EQ(dsmcc_download_setProperty(kRoot, id, 2, reinterpret_cast<uintptr_t>(withLink)), 0);
    std::vector<uint16_t> want = links;
    want.push_back(plain);
    want.push_back(linked);
    EXPECT_EQ(list(), want);
    EXPECT_EQ(dsmcc_download_setProperty(kRoot, id, 2, 0), 0);
    EXPECT_EQ(c->app->downloadListNum, 0);
    EXPECT_EQ(c->app->downloadList, nullptr);
  });
}

// The users that ask for the carousel rather than a file: -13 only turns automatic mounting on
// (no item); -14 hands every module of the carousel, in table order, to the controller's
// prefetch.
TEST_F(Downloads, UsersAskingForTheCarouselMountItOrPrefetchEveryModule) {
  DSMCCOCCtrl *c = open();
  ASSERT_NE(c, nullptr);
  locked([&] { EXPECT_EQ(c->flags & DSMCC_OC_FLAG_MOUNTED, 0u); });
  EXPECT_EQ(start(kRoot, 90, DSMCC_DOWNLOAD_USER_AUTOMOUNT), 0);
  locked([&] {
    EXPECT_NE(c->flags & DSMCC_OC_FLAG_MOUNTED, 0u);
    EXPECT_EQ(c->app->numDownloads, 0);
  });
  ASSERT_TRUE(waitFor([&] { return DSMCCOCCtrl_isPathReady(c) != 0; }));
  locked([&] {
    c->prefetch_last_count = 0;
    sdktest::Capture::clear();
  });
  const int id = start(kRoot, 91, DSMCC_DOWNLOAD_USER_PREFETCH);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitFor([&] { return c->prefetch_last_count > 0; }));
  locked([&] {
    std::vector<uint16_t> all;
    for (int i = 0; i < c->module_count; ++i) all.push_back(c->modules[i]->module_id);
    EXPECT_EQ(std::vector<uint16_t>(c->prefetch_last, c->prefetch_last + c->prefetch_last_count), all);
  });
  // (The controller then takes in those of them its heap has room for.)
  EXPECT_TRUE(logged("[DSMCCOCCtrl_addPrefetchModules] 8 modules to prefetch"));
  EXPECT_TRUE(calls(91).empty());
}

// A monitor-message item never expires and hears the root's readiness with an empty list.
TEST_F(Downloads, AMonitorItemHearsTheRootAndNeverExpires) {
  DSMCCOCCtrl *c = open();
  ASSERT_NE(c, nullptr);
  static std::vector<std::pair<int32_t, int32_t>> heardMessages;
  heardMessages.clear();
  struct Listener {
    static int on(uintptr_t, uintptr_t user, uintptr_t message, uintptr_t code) {
      const auto *m = reinterpret_cast<const DsmccMonitorMessage *>(message);
      if (static_cast<int32_t>(static_cast<intptr_t>(user)) == DSMCC_DOWNLOAD_USER_MONITOR && m)
        heardMessages.emplace_back(m->code, m->length);
      (void)code;
      return 0;
    }
  };
  int id = 0;
  locked([&] { id = dsmcc_download_start(kRoot, 60, DSMCC_DOWNLOAD_USER_MONITOR, -1, Listener::on); });
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitFor([&] { return !heardMessages.empty(); }));
  locked([&] {
    EXPECT_EQ(heardMessages.front(), std::make_pair(static_cast<int32_t>(DSMCC_MONITOR_ROOT_READY), 0));
    DSMCCOCApp_sendMonitorMessage(c->app, DSMCC_MONITOR_FILE_CHANGED, "/a/index.htm");
    EXPECT_EQ(heardMessages.back(), std::make_pair(static_cast<int32_t>(DSMCC_MONITOR_FILE_CHANGED), 12));
  });
  sdk_testClock_advance(2 * DSMCC_DOWNLOAD_DEFAULT_EXPIRY_MS);
  sdk_testClock_advance(1000);
  locked([&] { EXPECT_NE(getDownloadItemById(c->app, id), nullptr) << "still there"; });
}

// Watched files: a path registered twice, refusals, the pool of 50 then the heap and back.
TEST_F(Downloads, WatchedFilesAndTheirPool) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  Watched w;
  const int pooled = dsmcc_monitorPoolInUse();
  locked([&] {
    EXPECT_EQ(dsmcc_register_monitor_file(&w, nullptr, heard), -1);
    EXPECT_EQ(dsmcc_register_monitor_file(&w, url("a/index.htm").c_str(), nullptr), -1);
    EXPECT_EQ(dsmcc_register_monitor_file(&w, "dvb://9.9.9.9/a", heard), -2);
    EXPECT_EQ(dsmcc_register_monitor_file(&w, kRoot, heard), -3);
    EXPECT_EQ(dsmcc_register_monitor_file(&w, url("a/../../x").c_str(), heard), -3);
    EXPECT_EQ(dsmcc_register_monitor_file(&w, url("a/missing.txt").c_str(), heard), -6);
    EXPECT_EQ(dsmcc_register_monitor_file(&w, url("a/index.htm").c_str(), heard), 0);
    EXPECT_EQ(dsmcc_register_monitor_file(&w, url("a/index.htm").c_str(), heard), -7);
    EXPECT_EQ(DSMCCOCCtrl_hasMonitorFiles(c), 1);
    for (int n = 0; n < 59; ++n)
      ASSERT_EQ(dsmcc_register_monitor_file(&w, url("pages/p" + std::to_string(n) + ".htm").c_str(), heard), 0) << n;
    EXPECT_EQ(dsmcc_monitorPoolInUse(), pooled + 50);
    EXPECT_EQ(dsmcc_unregister_monitor_file(nullptr, url("a/other.htm").c_str()), -3);
    EXPECT_EQ(dsmcc_unregister_monitor_file(nullptr, nullptr), -1);
    EXPECT_EQ(dsmcc_unregister_monitor_file(nullptr, url("a/index.htm").c_str()), 0);
    for (int n = 0; n < 59; ++n)
      ASSERT_EQ(dsmcc_unregister_monitor_file(nullptr, url("pages/p" + std::to_string(n) + ".htm").c_str()), 0) << n;
    EXPECT_EQ(dsmcc_monitorPoolInUse(), pooled);
    EXPECT_EQ(DSMCCOCCtrl_hasMonitorFiles(c), 0);
  });
}

}  // namespace

namespace {

// The switching carousel: a watched file's module coming with a new version (its content
// changes 2 s into the stream, the blocks of the new version before the DII that announces
// it) is finalised again and calls the notify with the file's path; the carousel's reset two
// seconds later drops the watch.
class WatchedSwitch : public Downloads {
 protected:
  std::string stream() const { return std::string(DSMCC_TREE_FIXTURE_DIR) + "/carousel_switches.ts"; }
  // The tree stream was started by the fixture; these tests play the switching one instead:
  // its carousel, mounting, once its directories are known.
  DSMCCOCCtrl *switching() {
    stopRealStack();
    dsmcc_uninstall();
    dvbsi_setPartsNeighbour(nullptr);
    dsmcc_install();
    parts_ = *dvbsi_parts();
    startRealStack({{kMhz, stream()}}, {.configuration = true, .parts = &parts_});
    manager_ = static_cast<DSMCCManager *>(si_->dsmccManager);
    locked([&] {
      int tuned = 0;
      dsmcctest::tuneToFixtureStream(si_, kFrequency, &tuned);
    });
    if (!waitFor([&] { return (si_->flags & DVBSI_FLAG_TUNE_STATE) == DVBSI_LOCKED; })) return nullptr;
    DvbCarouselOpenRequest r = dsmcctest::fixtureRequest(kFrequency, 0, 11, 0, 0, 0x80000000);
    DSMCCOCCtrl *c = nullptr;
    locked([&] {
      c = static_cast<DSMCCOCCtrl *>(dvbpmt_carousels()->open(manager_, &r));
      if (c) setFlagAutoMount(c, 1);
    });
    return c && waitFor([&] { return DSMCCOCCtrl_isPathReady(c) != 0; }) ? c : nullptr;
  }
  // Runs the clock ten times as fast (the monitors look again 10 s after each DSI and DII)
  // until `text` has been logged `times` times, for 90 s at most.
  bool runUntilLogged(const std::string &text, int times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sdk_testClock_advance(900);
      locked([&] { seen = countLogged(text) >= times; });
    }
    return seen;
  }
};

TEST_F(WatchedSwitch, AWatchedFilesNewVersionIsHeardOnce) {
  DSMCCOCCtrl *c = switching();
  ASSERT_NE(c, nullptr);
  Watched w;
  int answer = 1;
  locked([&] { answer = dsmcc_register_monitor_file(&w, "dvb://0.0.0.b/a/one.txt", heard); });
  ASSERT_EQ(answer, 0);
  ASSERT_TRUE(runUntilLogged("modules count changed: 2 => 4"));
  locked([&] {
    // Once for the new version; a slow run may see the module's version move twice (its
    // blocks and its DII out of step), each move told.
    ASSERT_FALSE(w.paths.empty());
    EXPECT_LE(w.paths.size(), 2u);
    for (const std::string &path : w.paths) EXPECT_EQ(path, "/OC00000b/a/one.txt");
    EXPECT_EQ(c->app->monitorFiles, nullptr) << "dropped by the reset";
  });
}

// A module request still waiting when the stream changes the carousel (at 4 s more modules
// reset it) is dropped with 0x80000000, and only once: module 0x28 comes only at 6 s.
TEST_F(WatchedSwitch, APendingModuleRequestIsDroppedWhenTheCarouselChanges) {
  DSMCCOCCtrl *c = switching();
  ASSERT_NE(c, nullptr);
  const int id = start("dvb://0.0.0.b/", 100, 0, 0x28);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(runUntilLogged("modules count changed: 2 => 4"));
  ASSERT_TRUE(called(100));
  EXPECT_EQ(calls(100), (std::vector<Call>{{100, 0, "<null>", static_cast<uint32_t>(DSMCC_DOWNLOAD_CHANGED)}}));
  locked([&] { EXPECT_EQ(getDownloadItemById(c->app, id), nullptr); });
}

// An item of the carousel's file access stays open across a new version of its file: the
// item reads a/one.txt, at 2 s of the stream the file's module comes in a new version, and at
// 4 s more modules reset the carousel. The item's next poll after the reset, with no new send,
// finds the file of the new version.
TEST_F(WatchedSwitch, AnOpenItemReadsTheFileOfTheNewVersion) {
  DSMCCOCCtrl *c = switching();
  ASSERT_NE(c, nullptr);
  const int item = DSMCCOCCtrl_open(c, "dvb://0.0.0.b/", 0);
  ASSERT_EQ(item, 1);
  const auto read = [&] {
    int ready = 0;
    waitFor([&] { return (ready = DSMCCOCCtrl_poll(c, item)) != 0; });
    std::string out;
    char buffer[512];
    for (int n; ready > 0 && (n = DSMCCOCCtrl_recv(c, item, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  };
  DSMCCOCCtrl_send(c, item, "/a/one.txt");
  const std::string first = read();
  EXPECT_EQ(first.size(), 1500u);
  locked([&] { EXPECT_EQ(countLogged("DII 1 modules' versions changed!!!"), 0) << "read before the new version"; });
  ASSERT_TRUE(runUntilLogged("modules count changed: 2 => 4"));
  EXPECT_EQ(countLogged("DII 1 modules' versions changed!!!"), 1);
  const std::string second = read();
  EXPECT_EQ(second.size(), 1500u);
  EXPECT_NE(second, first) << "the new version's file";
  locked([&] { EXPECT_EQ(c->app->numOpened, 1); });
  EXPECT_EQ(DSMCCOCCtrl_close(c, item), 0);
}

}  // namespace

namespace {

// The manager's broadcast applications, through the entries the AIT manager calls.
class Applications : public Downloads {
 protected:
  // An AIT record of the AIT handle `ait` for the tree carousel's service (application `id`).
  static DvbAitApp announced(void *ait, uint16_t id, const char *name) {
    DvbAitApp a{};
    a.owner = static_cast<DvbAitManager *>(ait);
    a.original_network_id = 1;
    a.transport_stream_id = 2;
    a.service_id = 3;
    a.component_tag = 0x0b;
    a.organisation_id = 7;
    a.application_id = id;
    a.application_type = 0x10;
    a.name = const_cast<char *>(name);
    return a;
  }
};

// Added, announced again, taken out and removed by AIT handle: a re-announced application
// keeps its bits 2, 3, 4 and 7 and takes the new strings; every one of nine applications of
// one AIT is taken out (and removed), none left listed behind its handle's back.
TEST_F(Applications, TheListByAitHandle) {
  int first = 0, second = 0;
  void *const a = &first;
  void *const b = &second;
  locked([&] {
    const DvbSiPartsNeighbour *p = dvbsi_parts();
    void *d = si_->dsmccManager;
    DvbAitApp one = announced(a, 1, "one");
    ASSERT_EQ(p->dsmccAddAITApp(d, &one), 0);
    ASSERT_EQ(DSMCCManager_getNumApps(manager_), 1);
    DvbAitApp *stored = DSMCCManager_getApp(manager_, 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored->name, one.name) << "a deep copy";
    stored->flags |= DSMCC_APP_HIBERNATED | DSMCC_APP_ACTIVE | DSMCC_APP_FILTERING | DSMCC_APP_NOT_DATA_SERVICE | DSMCC_APP_PMT_SETTLED;
    DvbAitApp again = announced(a, 1, "renamed");
    ASSERT_EQ(p->dsmccAddAITApp(d, &again), 0);
    ASSERT_EQ(DSMCCManager_getNumApps(manager_), 1) << "the same application";
    stored = DSMCCManager_getApp(manager_, 0);
    EXPECT_STREQ(stored->name, "renamed");
    EXPECT_EQ(stored->flags, DSMCC_APP_HIBERNATED | DSMCC_APP_ACTIVE | DSMCC_APP_FILTERING | DSMCC_APP_NOT_DATA_SERVICE);
    EXPECT_EQ(DSMCCManager_getCurrentApp(manager_), stored) << "an active application is current";
    EXPECT_EQ(p->dsmccCurrentAppFlags(d), static_cast<int>(stored->flags));
    EXPECT_EQ(DSMCCManager_getCurrentAppAit(manager_), a);

    for (uint16_t id = 10; id < 19; ++id) {
      DvbAitApp more = announced(b, id, "nine");
      ASSERT_EQ(p->dsmccAddAITApp(d, &more), 0);
    }
    ASSERT_EQ(DSMCCManager_getNumApps(manager_), 10);
    EXPECT_EQ(p->dsmccSetAITAppId(d, b, 1, 0x22), 0);
    EXPECT_EQ(DSMCCManager_getApp(manager_, 5)->transport_stream_id, 0x22);
    EXPECT_EQ(DSMCCManager_getApp(manager_, 0)->transport_stream_id, 2) << "another AIT's application";
    DvbAitApp **taken = nullptr;
    ASSERT_EQ(p->dsmccTakeAITApps(d, b, &taken), 9);
    ASSERT_NE(taken, nullptr);
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(taken[i]->application_id, 10 + i);
      DvbAitApp_release(taken[i]);
    }
    DVBC_FREE(taken);
    EXPECT_EQ(DSMCCManager_getNumApps(manager_), 1);
    EXPECT_EQ(p->dsmccTakeAITApps(d, b, &taken), 0);
    EXPECT_EQ(taken, nullptr);

    for (uint16_t id = 10; id < 19; ++id) {
      DvbAitApp more = announced(b, id, "nine");
      ASSERT_EQ(p->dsmccAddAITApp(d, &more), 0);
    }
    EXPECT_EQ(p->dsmccRemoveAITApp(d, b), 0);
    EXPECT_EQ(DSMCCManager_getNumApps(manager_), 1);
    EXPECT_EQ(p->dsmccRemoveAITApp(d, a), 0);
    EXPECT_EQ(DSMCCManager_getNumApps(manager_), 0);
    EXPECT_EQ(DSMCCManager_getCurrentApp(manager_), nullptr);
    EXPECT_EQ(p->dsmccCurrentAppFlags(d), -1);
  });
}

// Under operator 13 an application named "Stock" becomes type 8, its carousel gets the stock
// flag and "dvb://stock" opens its entry page; the application property of a carousel without
// application is -1.
TEST_F(Applications, TheStockApplicationOpensItsEntryPage) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  DSMCCOCCtrl *other = open(4, 0x0c, 0x1F5);
  ASSERT_NE(other, nullptr);
  int ait = 0;
  char url[DVB_AIT_URL_SIZE] = {};
  locked([&] {
    Configure_getData()->system->operatorId = 13;
    DvbAitApp stock = announced(&ait, 1, "Stock");
    ASSERT_EQ(dvbsi_parts()->dsmccAddAITApp(si_->dsmccManager, &stock), 0);
    EXPECT_EQ(stock.application_type, static_cast<uint32_t>(DSMCC_APP_TYPE_STOCK)) << "written into the announced record";
    ASSERT_NE(getAppByType(manager_, DSMCC_APP_TYPE_STOCK), nullptr);
    EXPECT_TRUE(c->flags2 & DSMCC_OC_FLAGS2_STOCK);
    EXPECT_EQ(DSMCCManager_getAppProp(manager_, other, 7, url), -1);
    EXPECT_EQ(DSMCCManager_getAppProp(manager_, c, 7, url), 0);
  });
  const int fd = DSMCCManager_open(manager_, "dvb://stock", 0, 0, 0);
  ASSERT_GT(fd, 0);
  DSMCCManager_send(manager_, fd, "/index.htm", 10);
  std::string page;
  ASSERT_TRUE(waitFor([&] { return DSMCCManager_poll(manager_, fd) > 0; }));
  char buffer[256];
  for (int n; (n = DSMCCManager_recv(manager_, fd, buffer, sizeof buffer)) > 0;) page.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(DSMCCManager_close(manager_, fd), 0);
  EXPECT_EQ(page, "<html><head><title>Root</title></head><body><a href=\"a/index.htm\">a</a></body></html>\n");
  locked([&] { Configure_getData()->system->operatorId = 0; });
}

// The carousel queries through the "dvbcore" slot 90 (address, name, out, buffer) on the tree
// carousel once its time-stamp module is in: the time base, the stamp file's address and an
// entry's time as the sidecar gives them, and the type of the carousel's AIT application (0
// and nothing written while it has none).
TEST_F(Applications, TheCarouselQueriesThroughSlot90) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  locked([&] { markMountGroup(c, 30); });
  ASSERT_TRUE(waitFor([&] { return c->data->numTimeEntries > 0; }));
  const auto query = [](const char *url, int name, int32_t *out, char *buffer) {
    const auto slot = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[90]);
    return static_cast<int>(static_cast<intptr_t>(slot(reinterpret_cast<uintptr_t>(url), static_cast<uintptr_t>(name),
                                                        reinterpret_cast<uintptr_t>(out),
                                                        reinterpret_cast<uintptr_t>(buffer), 0, 0)));
  };
  int32_t out = -7;
  char buffer[OC_PATH_BUFFER] = "";
  EXPECT_EQ(query("dvb://1.2.3.b/", 1, &out, nullptr), 0);
  EXPECT_EQ(out, 36000000);
  EXPECT_EQ(query("dvb://1.2.3.b/", 2, &out, buffer), 0);
  EXPECT_STREQ(buffer, "dvb://1.2.3.b/stamps/times.dat");
  EXPECT_EQ(query("dvb://1.2.3.b/media/seventy.bin", 3, &out, nullptr), 0);
  EXPECT_EQ(out, 36001000);
  out = -7;
  EXPECT_EQ(query("dvb://1.2.3.b/", 6, &out, nullptr), 0);
  EXPECT_EQ(out, -7) << "no application yet";
  int ait = 0;
  locked([&] {
    DvbAitApp app = announced(&ait, 1, "quiz");
    ASSERT_EQ(dvbsi_parts()->dsmccAddAITApp(si_->dsmccManager, &app), 0);
  });
  EXPECT_EQ(query("dvb://1.2.3.b/", 6, &out, nullptr), 0);
  EXPECT_EQ(out, 0x10);
  EXPECT_EQ(query("dvb://1.2.3.b/", 9, &out, nullptr), -1);
  EXPECT_EQ(query("dvb://7.7.7.7/", 1, &out, nullptr), -2);
  locked([&] { EXPECT_EQ(dvbsi_parts()->dsmccRemoveAITApp(si_->dsmccManager, &ait), 0); });
}

}  // namespace

namespace {

// The applications in the manager's messages: the tick ties an application to its awake
// carousel once; 1009 wakes the applications of its stream (not during a search); 1011 takes
// those of the stream left off their carousels, inactive.
TEST_F(Applications, TheMessagesFollowTheStreams) {
  DSMCCOCCtrl *c = ready();
  ASSERT_NE(c, nullptr);
  locked([&] {
    DvbAitApp here = announced(nullptr, 1, "here");
    here.flags = DSMCC_APP_HIBERNATED | DSMCC_APP_ACTIVE;
    DvbAitApp elsewhere = announced(nullptr, 2, "elsewhere");
    elsewhere.transport_stream_id = 9;
    elsewhere.flags = DSMCC_APP_HIBERNATED;
    ASSERT_EQ(DSMCCManager_addAITApp(manager_, &here), 0);
    ASSERT_EQ(DSMCCManager_addAITApp(manager_, &elsewhere), 0);
  });
  DvbAitApp *here = nullptr, *elsewhere = nullptr;
  locked([&] {
    here = DSMCCManager_getApp(manager_, 0);
    elsewhere = DSMCCManager_getApp(manager_, 1);
  });
  ASSERT_TRUE(waitFor([&] { return (here->flags & DSMCC_APP_ATTACHED) != 0; })) << "the tick attaches it";
  locked([&] {
    EXPECT_EQ(here->carouselData, reinterpret_cast<uintptr_t>(c));
    EXPECT_FALSE(elsewhere->flags & DSMCC_APP_ATTACHED) << "no carousel of its ids";
    DSMCCManager_proc(manager_, 0, 0, 0);
  });
  EXPECT_EQ(countLogged("[AIT] application 0x1 attached to OC(0x1.0x2.0x3.0xb)"), 1);
  locked([&] {
    DvbSiManager_setProperty(si_, 515, 1);
    DSMCCManager_proc(manager_, 1009, 1, 2);
    EXPECT_TRUE(here->flags & DSMCC_APP_HIBERNATED) << "not while searching";
    DvbSiManager_setProperty(si_, 515, 0);
    DSMCCManager_proc(manager_, 1009, 1, 2);
    EXPECT_FALSE(here->flags & DSMCC_APP_HIBERNATED);
    EXPECT_TRUE(elsewhere->flags & DSMCC_APP_HIBERNATED) << "another stream's";
    DSMCCManager_proc(manager_, 1011, 1, 2);
    EXPECT_EQ(here->flags & (DSMCC_APP_ATTACHED | DSMCC_APP_ACTIVE | DSMCC_APP_FILTERING), 0u);
    EXPECT_EQ(here->carouselData, 0u);
  });
}

}  // namespace

namespace {

// The carousels and applications across a channel search, through the entries the search
// calls: a cancelled one-stream search puts back exactly that stream's carousels and
// applications (a twin opened meanwhile destroyed), a cancelled whole search the old table
// (the carousels opened during it destroyed); the exchange twice is no change; a wrong mode
// moves nothing; a finished search drops the backup.
TEST_F(Applications, TheBackupAcrossASearch) {
  DSMCCOCCtrl *c = open();
  DvbCarouselOpenRequest far = dsmcctest::fixtureRequest(0x02670000, 4, 0x0c, 1, 9, 0x80000002);
  far.pid = 0x1F5;
  DSMCCOCCtrl *other = nullptr;
  locked([&] { other = static_cast<DSMCCOCCtrl *>(dvbpmt_carousels()->open(manager_, &far)); });
  ASSERT_NE(c, nullptr);
  ASSERT_NE(other, nullptr);
  auto table = [&] {
    DSMCCOCCtrl **t = nullptr;
    int n = 0;
    DSMCCManager_getCarousels(manager_, &t, &n);
    std::vector<DSMCCOCCtrl *> out(t, t + n);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto sorted = [](std::vector<DSMCCOCCtrl *> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  locked([&] {
    const DvbSiPartsNeighbour *p = dvbsi_parts();
    void *d = si_->dsmccManager;
    DvbAitApp here = announced(nullptr, 1, "here");
    DvbAitApp there = announced(nullptr, 2, "there");
    there.transport_stream_id = 9;
    there.service_id = 4;
    ASSERT_EQ(DSMCCManager_addAITApp(manager_, &here), 0);
    ASSERT_EQ(DSMCCManager_addAITApp(manager_, &there), 0);
    DvbAitApp *hereApp = DSMCCManager_getApp(manager_, 0);

    ASSERT_EQ(p->dsmccPrepareSearching(d, 5, 0), 0);
    EXPECT_EQ(table(), sorted({c, other})) << "a wrong mode moves nothing";

    // One stream, cancelled.
    ASSERT_EQ(p->dsmccPrepareSearching(d, 2, kFrequency), 0);
    EXPECT_EQ(table(), std::vector<DSMCCOCCtrl *>{other});
    EXPECT_EQ(DSMCCManager_getNumApps(manager_), 1);
    DvbCarouselOpenRequest again = dsmcctest::fixtureRequest(kFrequency, 3, 0x0b, 1, 2, 0x80000002);
    again.pid = 0x1F0;
    DSMCCOCCtrl *twin = static_cast<DSMCCOCCtrl *>(dvbpmt_carousels()->open(manager_, &again));
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin, c) << "opened anew during the search";
    ASSERT_EQ(p->dsmccRestoreBackupData(d), 0);
    EXPECT_EQ(table(), sorted({c, other}));
    EXPECT_EQ(DSMCCManager_getNumApps(manager_), 2);
    EXPECT_EQ(DSMCCManager_getApp(manager_, 1), hereApp) << "the very record back";

    // The whole table, cancelled.
    ASSERT_EQ(p->dsmccPrepareSearching(d, 1, 0), 0);
    EXPECT_TRUE(table().empty());
    EXPECT_EQ(DSMCCManager_getNumApps(manager_), 0);
    ASSERT_NE(dvbpmt_carousels()->open(manager_, &again), nullptr);
    ASSERT_EQ(p->dsmccRecoverBackupData(d), 0);
    ASSERT_EQ(p->dsmccRecoverBackupData(d), 0);
    EXPECT_EQ(table().size(), 1u) << "twice exchanged: as before";
    ASSERT_EQ(p->dsmccRestoreBackupData(d), 0);
    EXPECT_EQ(table(), sorted({c, other}));
    EXPECT_EQ(DSMCCManager_getNumApps(manager_), 2);
    ASSERT_EQ(p->dsmccRestoreBackupData(d), 0) << "nothing to put back";
    EXPECT_EQ(table(), sorted({c, other}));

    // A finished search that keeps the old services merges; one that replaced them drops.
    ASSERT_EQ(p->dsmccPrepareSearching(d, 2, kFrequency), 0);
    ASSERT_EQ(p->dsmccUpdateBackupData(d), 0);
    EXPECT_EQ(table(), sorted({c, other}));
    ASSERT_EQ(p->dsmccPrepareSearching(d, 2, kFrequency), 0);
    ASSERT_EQ(p->dsmccDeleteBackupData(d), 0);
    EXPECT_EQ(table(), std::vector<DSMCCOCCtrl *>{other});
    EXPECT_EQ(DSMCCManager_getNumApps(manager_), 1);
  });
}

}  // namespace

namespace {

// A service record of these ids and type, with `pmt` as its PMT (none when null).
SDTService *service(DvbSiManager *si, uint16_t sid, int type, DvbPmtManager *pmt = nullptr) {
  SDTService *s = SDTService_new(si);
  if (!s) return nullptr;
  const uint16_t ids[3] = {1, 2, sid};
  SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
  SDTService_setProperty(s, SERVICE_PROP_TYPE, static_cast<uintptr_t>(type), 0);
  if (pmt) SDTService_setProperty(s, SERVICE_PROP_PMT, reinterpret_cast<uintptr_t>(pmt), 0);
  return s;
}

// The current service as the SI engine names it (property 564), one step a row: the flags of
// the service's application, whether it became current, and the 1030s ("no application")
// sent for which service. Under operator 3 a service other than a data service has its PMT
// watched and its application waits for 256 with 1001, which sets bit 6; without the PMT
// watched 256 with 1001 changes nothing. A data service's application mounts its carousel.
TEST_F(Applications, TheCurrentServiceMakesItsApplicationsCurrent) {
  DSMCCOCCtrl *c = open();
  ASSERT_NE(c, nullptr);
  constexpr uint32_t kSettledAndData = DSMCC_APP_PMT_SETTLED | DSMCC_APP_NOT_DATA_SERVICE;
  DvbPmtManager *pmt = nullptr;
  SDTService *data = nullptr, *tv = nullptr, *bare = nullptr, *lost = nullptr;
  DvbAitApp *app = nullptr, *orphan = nullptr;
  locked([&] {
    DvbAitApp here = announced(nullptr, 1, "here");
    DvbAitApp away = announced(nullptr, 2, "away");
    away.service_id = 5;
    away.component_tag = 0x0d;
    ASSERT_EQ(DSMCCManager_addAITApp(manager_, &here), 0);
    ASSERT_EQ(DSMCCManager_addAITApp(manager_, &away), 0);
    app = DSMCCManager_getApp(manager_, 0);
    orphan = DSMCCManager_getApp(manager_, 1);
    pmt = DvbPmtManager_new(si_, nullptr, nullptr, 2, 3, 0x123);
    ASSERT_NE(pmt, nullptr);
    data = service(si_, 3, 0x0C);
    tv = service(si_, 3, 0x01, pmt);
    bare = service(si_, 4, 0x0C);
    lost = service(si_, 5, 0x0C);
    ASSERT_TRUE(data && tv && bare && lost);
  });
  const auto sent1030 = [](uint16_t sid) {
    char text[64];
    std::snprintf(text, sizeof text, "cmd=1030, param=0x%x ", sid);
    return countLogged(text);
  };

  struct Row {
    const char *what;
    int operatorId;
    SDTService *current;  // null: no service
    bool pmtReady;         // 256 with 1001 for it after the change
    uint32_t flags;        // of the application on service 3 (bits 3, 6, 7)
    bool appCurrent;
    uint16_t sent1030;     // the service a 1030 names (0: none)
  };
  const Row rows[] = {
      {"a data service: active, settled, current", 0, data, false, DSMCC_APP_ACTIVE | DSMCC_APP_PMT_SETTLED, true, 0},
      {"256/1001 without a watched PMT", 0, data, true, DSMCC_APP_ACTIVE | DSMCC_APP_PMT_SETTLED, true, 0},
      {"operator 3, not a data service: waits", 3, tv, false, DSMCC_APP_ACTIVE | DSMCC_APP_NOT_DATA_SERVICE, true, 0},
      {"its PMT is in", 3, tv, true, DSMCC_APP_ACTIVE | kSettledAndData, true, 0},
      {"another operator: no waiting", 0, tv, false, DSMCC_APP_ACTIVE | kSettledAndData, true, 0},
      // Another service of the stream: the application on service 3 is left as it was.
      {"a data service without applications or AIT", 0, bare, false, DSMCC_APP_ACTIVE | DSMCC_APP_NOT_DATA_SERVICE, true, 4},
      {"an application without carousel", 0, lost, false, DSMCC_APP_ACTIVE | DSMCC_APP_NOT_DATA_SERVICE, false, 5},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const int before = row.sent1030 ? sent1030(row.sent1030) : 0;
    locked([&] {
      Configure_getData()->system->operatorId = row.operatorId;
      if (!row.pmtReady) {
        app->flags &= ~DSMCC_APP_PMT_SETTLED;
        ASSERT_EQ(DvbSiManager_setProperty(si_, 564, reinterpret_cast<uintptr_t>(row.current)), 0);
      } else {
        DSMCCManager_proc(manager_, 256, 1001, reinterpret_cast<uintptr_t>(row.current));
      }
      EXPECT_EQ(app->flags & (DSMCC_APP_ACTIVE | kSettledAndData), row.flags);
      EXPECT_EQ(DSMCCManager_getCurrentApp(manager_) == app, row.appCurrent);
    });
    if (row.sent1030) { EXPECT_EQ(sent1030(row.sent1030), before + 1); }
  }
  EXPECT_EQ(countLogged("Ready to monitor pmt id=0x123"), 1);
  EXPECT_EQ(countLogged("no monitor manager: the PMT 0x123 is not watched"), 1);
  EXPECT_EQ(countLogged("application 0x1: monitor pmt finished!"), 1);
  EXPECT_EQ(sent1030(3), 0) << "the application on service 3 has its carousel";
  EXPECT_TRUE(waitFor([&] { return DSMCCOCCtrl_isPathReady(c) != 0; })) << "mounted automatically";

  locked([&] {
    EXPECT_EQ(DSMCCManager_getCurrentApp(manager_), orphan);
    orphan->flags |= DSMCC_APP_FILTERING;
    ASSERT_EQ(DvbSiManager_setProperty(si_, 564, 0), 0);
    EXPECT_EQ(DSMCCManager_getCurrentApp(manager_), nullptr) << "no service, no current application";
    EXPECT_EQ(orphan->flags & (DSMCC_APP_FILTERING | DSMCC_APP_ACTIVE | DSMCC_APP_PMT_SETTLED), 0u);
    Configure_getData()->system->operatorId = 0;
    for (SDTService *s : {data, tv, bare, lost}) SDTService_delete(s);
    DvbPmtManager_delete(pmt);
  });
}

}  // namespace

namespace {

// The data service's carousel (service 2 of network 1, stream 1): its root module carries the
// file-module mapping "Thumbs.db", which lists the module of img/logo.bin for index.htm; the
// page and the picture are each in a module of their own (ids 21 and 20, past the modules a
// mount prefetches).
class DataServiceCarousel : public Applications {
 protected:
  std::string streamFile() const override { return "carousel_data_service.ts"; }
  void TearDown() override {
    locked([&] {
      if (carousel_) carousel_->service = nullptr;
      if (service_) SDTService_delete(service_);
    });
    Applications::TearDown();
  }
  // The carousel opened as the PMT opens it, with the service the SI engine knows for it after
  // a search (the controller keeps it), and its directories asked for.
  DSMCCOCCtrl *mount() {
    DvbCarouselOpenRequest r = dsmcctest::fixtureRequest(kFrequency, 2, 0x0b, 1, 1, 0x80000000);
    locked([&] {
      carousel_ = static_cast<DSMCCOCCtrl *>(dvbpmt_carousels()->open(manager_, &r));
      if (!carousel_) return;
      service_ = SDTService_new(si_);
      const uint16_t ids[3] = {1, 1, 2};
      SDTService_setProperty(service_, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
      SDTService_setProperty(service_, SERVICE_PROP_TYPE, 0x0C, 0);
      carousel_->service = service_;
    });
    locked([&] { if (carousel_) setFlagAutoMount(carousel_, 1); });
    return carousel_;
  }
  // Whether the module of a file of the carousel has been asked for or is in.
  bool asked(const char *path) {
    bool out = false;
    locked([&] {
      OCFile *f = nullptr;
      uint16_t id = 0xFFFF;
      findModuleByName(carousel_->data, path, 0, 0, &id, 0, &f);
      const OCModule *m = f ? DSMCCOCCtrl_findModule(carousel_, f->moduleId) : nullptr;
      out = m && m->group && (m->group->filter_status != OC_GROUP_IDLE || (m->flags & OC_MODULE_FLAG_READY));
    });
    return out;
  }
  // Whether the module of a file of the carousel has been received whole (or stored).
  bool received(const char *path) {
    OCFile *f = nullptr;
    uint16_t id = 0xFFFF;
    findModuleByName(carousel_->data, path, 0, 0, &id, 0, &f);
    const OCModule *m = f ? DSMCCOCCtrl_findModule(carousel_, f->moduleId) : nullptr;
    return m && (m->flags & (OC_MODULE_FLAG_COMPLETE | OC_MODULE_FLAG_READY));
  }
  // The bytes the cache holds for a file of the carousel once it is ready (under the name the
  // carousel gave it: a file stored before its path is known keeps a placeholder name until
  // the paths are made); empty while it is not. Under the dvbcore lock.
  dsmcctest::Bytes stored(const char *path) {
    OCFile *f = nullptr;
    uint16_t id = 0xFFFF;
    findModuleByName(carousel_->data, path, 0, 0, &id, 0, &f);
    if (!f || !(f->flags & OCFILE_READY) || !f->fullPath) return {};
    return dsmcctest::cacheBytes(f->fullPath);
  }
  // The AIT manager of the stream's own AIT (PID 0x1F1, tag 0x0C) with its filter started, as
  // the PMT starts it: its application comes to the manager.
  DvbAitManager *readTheStreamsAit() {
    DvbAitManager *ait = nullptr;
    locked([&] {
      ait = DvbAitManager_new(si_, 1, 1, 2, 0x0c, 0x1F1);
      if (ait) DvbAitManager_controlFilter(ait, FILTER_CMD_ADD, 0, 1);
    });
    return ait;
  }
  DSMCCOCCtrl *carousel_ = nullptr;
  SDTService *service_ = nullptr;
};

// The mapping stored with the root, one row a case: whether the service has an AIT
// application (entry page "/index.htm" on this carousel) when it comes. With one, the page's
// module and the module the mapping lists for it are asked for once the root is known: the
// page arrives in the cache and the picture's module is received whole, then read equal to
// the source. Without, the mapping is read and nothing is asked for.
TEST_F(DataServiceCarousel, TheMappingFetchesTheApplicationsEntryPageAndItsModules) {
  struct Row {
    const char *what;
    bool application;
  };
  const Row rows[] = {{"a service without application", false}, {"the AIT's application", true}};
  int ait = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    if (row.application) {
      locked([&] {
        DvbAitApp app = announced(&ait, 1, "Carousel application");
        app.transport_stream_id = 1;
        app.service_id = 2;
        app.protocol_id = 1;
        ASSERT_EQ(dvbsi_parts()->dsmccAddAITApp(si_->dsmccManager, &app), 0);
        // The tree read again, as a new version of the carousel would have it.
        DSMCCManager_resetCarousel(manager_, carousel_);
        carousel_->service = service_;  // the reset forgets it
        setFlagAutoMount(carousel_, 1);
      });
    } else {
      ASSERT_NE(mount(), nullptr);
    }
    ASSERT_TRUE(waitFor([&] { return DSMCCOCCtrl_isPathReady(carousel_) && carousel_->data->numFileModuleInfos == 1; }))
        << "the root and its mapping";
    if (!row.application) {
      EXPECT_FALSE(asked("/index.htm"));
      EXPECT_FALSE(asked("/img/logo.bin"));
      locked([&] { EXPECT_FALSE(received("/img/logo.bin")); });
      EXPECT_EQ(countLogged("entry page '/index.htm'"), 0);
      continue;
    }
    EXPECT_EQ(countLogged("entry page '/index.htm' asked for once the root is ready"), 1);
    const dsmcctest::Bytes page = source("index.htm"), picture = source("img/logo.bin");
    ASSERT_EQ(picture.size(), 20000u);
    EXPECT_TRUE(waitFor([&] { return stored("/index.htm") == page; }));
    // The mapped module is received whole and kept for the picture's first reading.
    EXPECT_TRUE(waitFor([&] { return received("/img/logo.bin"); }));
    locked([&] { EXPECT_TRUE(stored("/img/logo.bin").empty()) << "not stored before it is read"; });
    const int fd = DSMCCManager_open(manager_, "dvb://1.1.2.b", 0, 0, 0);
    ASSERT_GT(fd, 0);
    DSMCCManager_send(manager_, fd, "/img/logo.bin", 13);
    EXPECT_TRUE(waitFor([&] { return DSMCCManager_poll(manager_, fd) > 0; }));
    dsmcctest::Bytes read;
    char buffer[4096];
    for (int n; (n = DSMCCManager_recv(manager_, fd, buffer, sizeof buffer)) > 0;) read.insert(read.end(), buffer, buffer + n);
    EXPECT_EQ(DSMCCManager_close(manager_, fd), 0);
    EXPECT_EQ(read, picture);
  }
  locked([&] { EXPECT_EQ(dvbsi_parts()->dsmccRemoveAITApp(si_->dsmccManager, &ait), 0); });
}

}  // namespace

namespace {

// The stream's own AIT (PID 0x1F1) read by the AIT manager gives the manager its application;
// then the tick, one row a case, starts the application's AIT filter again only under
// operator 3, while the box plays (module mode 4 or 18) a current service, for an active
// application awake whose PMT has settled and whose filter is not running, counting each
// start. Leaving the stream drops the application's flags and removes the filter from the
// filter table; the AIT handle's removal takes its applications.
TEST_F(DataServiceCarousel, TheTickStartsAnActiveApplicationsAitFilterAgain) {
  ASSERT_NE(mount(), nullptr);
  DvbAitManager *ait = readTheStreamsAit();
  ASSERT_NE(ait, nullptr);
  ASSERT_TRUE(waitFor([&] { return DSMCCManager_getNumApps(manager_) == 1; })) << "the AIT's application";
  DvbAitApp *app = nullptr;
  locked([&] {
    app = DSMCCManager_getApp(manager_, 0);
    EXPECT_EQ(app->owner, ait);
    EXPECT_EQ(app->application_id, 1);
    EXPECT_EQ(app->service_id, 2);
    DvbAitManager_controlFilter(ait, FILTER_CMD_REMOVE, 0, 0);
    ASSERT_EQ(DvbSiManager_setProperty(si_, 564, reinterpret_cast<uintptr_t>(service_)), 0);
    EXPECT_EQ(DSMCCManager_getCurrentApp(manager_), app);
  });
  const int modeBefore = dvbcore_getModuleMode();
  constexpr uint32_t kReady = DSMCC_APP_ACTIVE | DSMCC_APP_PMT_SETTLED;
  struct Row {
    const char *what;
    int mode, operatorId;
    bool service;
    uint32_t flags;
    bool started;
  };
  const Row rows[] = {
      {"every condition", 4, 3, true, kReady, true},
      {"mode 18", 18, 3, true, kReady, true},
      {"another mode", 16, 3, true, kReady, false},
      {"another operator", 4, 0, true, kReady, false},
      {"no current service", 4, 3, false, kReady, false},
      {"hibernated", 4, 3, true, kReady | DSMCC_APP_HIBERNATED, false},
      {"PMT not settled", 4, 3, true, DSMCC_APP_ACTIVE, false},
      {"inactive", 4, 3, true, DSMCC_APP_PMT_SETTLED, false},
      {"its filter running", 4, 3, true, kReady | DSMCC_APP_FILTERING, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    locked([&] {
      DvbAitManager_controlFilter(ait, FILTER_CMD_REMOVE, 0, 0);
      dvbcore_setModuleMode(row.mode);
      Configure_getData()->system->operatorId = row.operatorId;
      si_->ocApplication = row.service ? service_ : nullptr;
      app->flags = (app->flags & ~(kReady | DSMCC_APP_HIBERNATED | DSMCC_APP_FILTERING)) | row.flags;
      const uint8_t count = app->access_counter;
      DSMCCManager_proc(manager_, 0, 0, 0);
      EXPECT_EQ(ait->filter_index > 0, row.started);
      EXPECT_EQ(app->access_counter, count + (row.started ? 1 : 0));
      EXPECT_EQ((app->flags & DSMCC_APP_FILTERING) != 0, row.started || (row.flags & DSMCC_APP_FILTERING));
    });
  }
  locked([&] {
    dvbcore_setModuleMode(modeBefore);
    Configure_getData()->system->operatorId = 0;
    DvbAitManager_controlFilter(ait, FILTER_CMD_ADD, 0, 1);
    app->flags |= DSMCC_APP_FILTERING;
    DSMCCManager_proc(manager_, 1011, 1, 1);
    EXPECT_EQ(app->flags & (DSMCC_APP_ATTACHED | DSMCC_APP_ACTIVE | DSMCC_APP_FILTERING), 0u);
    EXPECT_EQ(ait->filter_index, 0) << "the filter left the table";
    ASSERT_EQ(DvbSiManager_setProperty(si_, 564, 0), 0);
    DvbAitManager_delete(ait);
    EXPECT_EQ(DSMCCManager_getNumApps(manager_), 0);
  });
}

}  // namespace

namespace {

// The SI dump's engine part holds the manager's carousels and applications: after the
// stream's own AIT gave the application and the tick tied it to the carousel, the carousel
// with its ids, PID, modules and the files in the cache, and the application with its ids,
// type, control code and carousel. The dump without the engine part has neither.
TEST_F(DataServiceCarousel, TheSiDumpListsTheCarouselsAndApplications) {
  ASSERT_NE(mount(), nullptr);
  DvbAitManager *ait = readTheStreamsAit();
  ASSERT_NE(ait, nullptr);
  ASSERT_TRUE(waitFor([&] {
    return DSMCCManager_getNumApps(manager_) == 1 && (DSMCCManager_getApp(manager_, 0)->flags & DSMCC_APP_ATTACHED) &&
           DSMCCOCCtrl_isPathReady(carousel_);
  }));
  const auto dump = [&](int flags) {
    std::FILE *out = std::tmpfile();
    EXPECT_EQ(DvbSiDump_write(si_, flags, out), 0);
    std::rewind(out);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    std::fclose(out);
    return nlohmann::json::parse(text, nullptr, false);
  };
  const nlohmann::json full = dump(DVBSI_DUMP_ENGINE);
  ASSERT_FALSE(full.is_discarded());
  const nlohmann::json &engine = full.at("engine");
  ASSERT_EQ(engine.at("carousels").size(), 1u) << engine.dump();
  const nlohmann::json &c = engine.at("carousels").at(0);
  EXPECT_EQ(c.at("original_network_id"), 1);
  EXPECT_EQ(c.at("transport_stream_id"), 1);
  EXPECT_EQ(c.at("service_id"), 2);
  EXPECT_EQ(c.at("component_tag"), 0x0b);
  EXPECT_EQ(c.at("pid"), 0x1F0);
  std::vector<int> modules;
  for (const auto &m : c.at("modules")) modules.push_back(m.at("module_id"));
  EXPECT_EQ(modules, (std::vector<int>{0, 20, 21}));
  EXPECT_EQ(c.at("modules").at(0).at("state"), "ready") << "the root";
  const auto &files = c.at("ready_files");
  EXPECT_NE(std::find(files.begin(), files.end(), "/Thumbs.db"), files.end()) << files.dump();
  ASSERT_EQ(engine.at("applications").size(), 1u);
  const nlohmann::json &a = engine.at("applications").at(0);
  EXPECT_EQ(a.at("application_id"), 1);
  EXPECT_EQ(a.at("organisation_id"), 10);
  EXPECT_EQ(a.at("application_type"), 16);
  EXPECT_EQ(a.at("control_code"), 1);
  EXPECT_EQ(a.at("carousel"), "1.1.2.b");
  EXPECT_FALSE(dump(0).contains("engine"));
  locked([&] { DvbAitManager_delete(ait); });
}

}  // namespace
