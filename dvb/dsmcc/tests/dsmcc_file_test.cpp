// Reading carousel files by URL over the real stack: the fixture carousel played by the file
// tuner, opened as the PMT opens it, read through its application object's items, the
// manager's descriptors and the carousel file server behind the "dvbcore" table's slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dsmcc.h"
#include "dsmcc_file.h"
#include "dsmcc_fixture_tune.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_fixture.h"
#include "dsmcc_oc_parts.h"
#include "dvb_flash_env.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_real_stack_env.h"
#include "dvb_si.h"
#include "dvb_sdt.h"
#include "dvb_si_url.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "sdk_rdfs.h"

namespace {

constexpr int kMhz = 259;
constexpr uint32_t kFrequency = 0x02590000;
constexpr char kPage[] = "<html><body>carousel</body></html>\n";
constexpr char kUrl[] = "dvb://1.1.101.a/";

class CarouselFiles : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The built-in resources: the unzipped UI folder below the file-system root (the flash's).
    std::filesystem::create_directories(dir_ / "flash" / "ui");
    std::ofstream(dir_ / "flash" / "ui" / "p.htm") << resource();
    configure("zip-ui-path = /ui/\n");
    dvbsi_setPartsNeighbour(nullptr);
    dsmcc_install();
    parts_ = *dvbsi_parts();
    ASSERT_NO_FATAL_FAILURE(startRealStack({{kMhz, std::string(DSMCC_FIXTURE_DIR) + "/" + streamName() + ".ts"}},
                                           {.configuration = true, .parts = &parts_}));
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_ / "flash"));
    ASSERT_EQ(sdk_rdfs_init(), 0);
    manager_ = static_cast<DSMCCManager *>(si_->dsmccManager);
    ASSERT_NE(manager_, nullptr);
    locked([&] {
      int tuned = 0;
      ts_ = dsmcctest::tuneToFixtureStream(si_, kFrequency, &tuned);
      ASSERT_NE(ts_, nullptr);
    });
    ASSERT_TRUE(waitFor([&] { return (si_->flags & DVBSI_FLAG_TUNE_STATE) == DVBSI_LOCKED; }));
    DvbCarouselOpenRequest r = dsmcctest::fixtureRequest(kFrequency, 0x0101, 0x0a, 1, 1, 0x80000002);
    locked([&] { carousel_ = static_cast<DSMCCOCCtrl *>(dvbpmt_carousels()->open(manager_, &r)); });
    ASSERT_NE(carousel_, nullptr);
    locked([&] { setFlagAutoMount(carousel_, 1); });
    ASSERT_TRUE(waitFor([&] { return DSMCCOCData_isRootReady(carousel_->data) != 0; }));
  }
  // The fixture stream the file tuner plays (same service, carousel and ids in each).
  virtual std::string streamName() const { return "dsmcc_oc"; }
  void TearDown() override {
    dsmcc_server_reset();
    stopRealStack();
    dsmcc_uninstall();
    sdk_rdfs_exit();
    dvbtest::SimulatedFlash::stop();
    ShellTest::TearDown();
  }
  static std::string resource() {
    std::string r = "<html>";
    for (int i = 0; i < 300; ++i) r += static_cast<char>('a' + i % 26);
    return r + "</html>";
  }
  static void writeFlash(const std::string &path, const std::string &content) {
    const std::string dir = path.substr(0, path.rfind('/'));
    sdk_ffs_dir_create_path(dir.c_str());
    const int fd = sdk_ffs_file_open(path.c_str(), "w");
    ASSERT_GT(fd, 0) << path;
    sdk_ffs_file_write(fd, content.data(), static_cast<int>(content.size()));
    sdk_ffs_file_close(fd);
  }
  // The application object's item read whole: send the path, poll until ready, recv.
  std::string readItem(int id, const char *path, int piece = 64) {
    DSMCCOCCtrl_send(carousel_, id, path);
    int ready = 0;
    EXPECT_TRUE(waitFor([&] { return (ready = DSMCCOCCtrl_poll(carousel_, id)) != 0; })) << path;
    EXPECT_EQ(ready, 1) << path;
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (int n; (n = DSMCCOCCtrl_recv(carousel_, id, buffer.data(), piece)) > 0;) out.append(buffer.data(), n);
    return out;
  }
  // A descriptor's file read whole through `poll` and `recv` ("" and the poll's answer in
  // *answer when it did not become ready).
  template <typename Poll, typename Recv>
  static std::string readDescriptor(Poll poll, Recv recv, int piece, int *answer = nullptr) {
    int ready = 0;
    waitFor([&] { return (ready = poll()) != 0; });
    if (answer) *answer = ready;
    if (ready <= 0) return "";
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (int n; (n = recv(buffer.data(), piece)) > 0;) out.append(buffer.data(), n);
    return out;
  }
  std::string readManager(const char *url, const char *path, int piece = 64, int *answer = nullptr) {
    const int fd = DSMCCManager_open(manager_, url, 0, 0, 0);
    if (fd < 1) {
      if (answer) *answer = fd;
      return "";
    }
    DSMCCManager_send(manager_, fd, path, static_cast<int>(std::strlen(path)));
    std::string out = readDescriptor([&] { return DSMCCManager_poll(manager_, fd); },
                                     [&](char *b, int n) { return DSMCCManager_recv(manager_, fd, b, n); }, piece,
                                     answer);
    EXPECT_EQ(DSMCCManager_close(manager_, fd), 0);
    return out;
  }
  OCFileItem &item(int id) { return carousel_->app->files[id - 1]; }

  DvbSiPartsNeighbour parts_{};
  DvbTSManager *ts_ = nullptr;
  DSMCCManager *manager_ = nullptr;
  DSMCCOCCtrl *carousel_ = nullptr;
};

// The items' edge cases, in order on the fixture carousel (whose root module stores its files
// under placeholders until the tree names them: the items find them by path).
TEST_F(CarouselFiles, TheItemsOfACarousel) {
  const int a = DSMCCOCCtrl_open(carousel_, kUrl, 0);
  ASSERT_EQ(a, 1);
  EXPECT_EQ(readItem(a, "/"), kPage) << "\"/\" reads the root's index.htm";
  EXPECT_EQ(DSMCCOCCtrl_getSize(carousel_, a), static_cast<int>(sizeof kPage - 1));
  EXPECT_EQ(readItem(a, "/pages/a.txt", 1), "a\n") << "one byte at a time";
  EXPECT_EQ(readItem(a, "/pages/b.bin", 1000).size(), 9000u);

  // A file the carousel lacks: poll right after send looks at once (-1), a second poll within
  // 50 ms answers 0 without looking.
  EXPECT_LE(DSMCCOCCtrl_send(carousel_, a, "/pages/none.htm"), 0);
  EXPECT_EQ(item(a).cacheFile.flash, 0) << "an unread item holds no cache file";
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(DSMCCOCCtrl_poll(carousel_, a), -1);
  const int again = DSMCCOCCtrl_poll(carousel_, a);
  if (std::chrono::steady_clock::now() - before < std::chrono::milliseconds(45)) { EXPECT_EQ(again, 0); }
  EXPECT_EQ(DSMCCOCCtrl_recv(carousel_, a, nullptr, 0), -1) << "no cache file";

  // "/transparent" is made in the cache when the carousel lacks it: one space.
  EXPECT_GT(DSMCCOCCtrl_send(carousel_, a, "/transparent"), 0);
  EXPECT_EQ(readItem(a, "/TRANSPARENT"), " ");
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCApp_send]with not used referenced? \n"));

  // A present file: send leaves no cache file open either.
  EXPECT_GT(DSMCCOCCtrl_send(carousel_, a, "/transparent"), 0);
  EXPECT_EQ(item(a).cacheFile.flash, 0);

  // Kind flags: ".gif" is never ".jpg".
  struct Kind {
    const char *path;
    uint32_t set, clear;
  } kinds[] = {{"/x.jpg.gif", OC_FILE_ITEM_GIF, OC_FILE_ITEM_JPG},
               {"/X.JPG", OC_FILE_ITEM_JPG, OC_FILE_ITEM_GIF},
               {"/a.gif.jpg", OC_FILE_ITEM_GIF, OC_FILE_ITEM_JPG},
               {"/p.htm", OC_FILE_ITEM_HTM, OC_FILE_ITEM_JS},
               {"/s.js", OC_FILE_ITEM_JS, OC_FILE_ITEM_HTM}};
  for (const Kind &k : kinds) {
    DSMCCOCCtrl_send(carousel_, a, k.path);
    EXPECT_EQ(item(a).flags & k.set, k.set) << k.path;
    EXPECT_EQ(item(a).flags & k.clear, 0u) << k.path;
  }

  // Paths that would leave the carousel's folder are refused.
  for (const char *bad : {"/../OC0202ff/x", "/a/../../x", "\\..\\x", "/a\x01", "/..", "/a/..b"})
    EXPECT_EQ(DSMCCOCCtrl_send(carousel_, a, bad), -1) << bad;
  EXPECT_EQ(DSMCCOCCtrl_send(carousel_, a, ("/" + std::string(250, 'x')).c_str()), -1) << "over the path buffer";
  EXPECT_EQ(readItem(a, "/./pages\\a.txt"), "a\n") << "'.' dropped, '\\' read as '/'";

  // Another carousel's URL is refused without touching the items; the 33rd open gets -2.
  EXPECT_EQ(DSMCCOCCtrl_open(carousel_, "dvb://1.1.202.b/", 0), -1);
  EXPECT_EQ(carousel_->app->numOpened, 1);
  for (int i = 2; i <= 32; ++i) EXPECT_EQ(DSMCCOCCtrl_open(carousel_, kUrl, 0), i);
  EXPECT_EQ(DSMCCOCCtrl_open(carousel_, kUrl, 0), -2);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCApp_open] too many files opened!\n"));
  for (int i = 2; i <= 32; ++i) EXPECT_EQ(DSMCCOCCtrl_close(carousel_, i), 0);
  EXPECT_EQ(carousel_->app->numOpened, 1);
  EXPECT_EQ(DSMCCOCCtrl_close(carousel_, 0), -1);
  EXPECT_EQ(DSMCCOCCtrl_close(carousel_, 33), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCApp_close]fd error!\n"));

  // Header mode delivers the file's data as plain reads.
  const int h = DSMCCOCCtrl_open(carousel_, kUrl, 1);
  ASSERT_GT(h, 0);
  EXPECT_EQ(item(h).flags & OC_FILE_ITEM_PLAIN, 0u);
  EXPECT_EQ(readItem(h, "/"), kPage);
  EXPECT_NE(item(h).flags & OC_FILE_ITEM_PLAIN, 0u);
  EXPECT_EQ(DSMCCOCCtrl_close(carousel_, h), 0);
}

// Answers beyond the edge cases: an empty cache file in header mode (-3, then plain reads), a
// carousel not mounted yet (poll 0 with nothing requested, and the carousel asked to mount), a
// file of a module no group lists (poll 0, nothing requested), a
// "dvb://current" address while no carousel is current (the current service, tag 0xFF).
TEST_F(CarouselFiles, TheItemsAnswers) {
  ASSERT_NO_FATAL_FAILURE(writeFlash("/OC01010a/empty.htm", ""));
  const int h = DSMCCOCCtrl_open(carousel_, kUrl, 1);
  ASSERT_GT(DSMCCOCCtrl_send(carousel_, h, "/empty.htm"), 0);
  ASSERT_EQ(DSMCCOCCtrl_poll(carousel_, h), 1);
  char b[8];
  EXPECT_EQ(DSMCCOCCtrl_recv(carousel_, h, b, sizeof b), -3);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][DSMCCOCCtrl_recv] unexpected file size=0!\n"));
  EXPECT_NE(item(h).flags & OC_FILE_ITEM_PLAIN, 0u);
  EXPECT_EQ(DSMCCOCCtrl_recv(carousel_, h, b, sizeof b), 0);
  EXPECT_EQ(DSMCCOCCtrl_close(carousel_, h), 0);

  // A second carousel of the table, not mounted: its file waits, nothing requested.
  DvbCarouselOpenRequest r = dsmcctest::fixtureRequest(kFrequency, 0x0202, 0x0b, 1, 1, 0x80000002);
  r.pid = 0x1F8;
  DSMCCOCCtrl *other = nullptr;
  locked([&] { other = static_cast<DSMCCOCCtrl *>(dvbpmt_carousels()->open(manager_, &r)); });
  ASSERT_NE(other, nullptr);
  const int o = DSMCCOCCtrl_open(other, "dvb://1.1.202.b/", 0);
  ASSERT_EQ(o, 1);
  EXPECT_LE(DSMCCOCCtrl_send(other, o, "/index.htm"), 0);
  EXPECT_EQ(DSMCCOCCtrl_poll(other, o), 0);
  EXPECT_EQ(other->app->files[0].flags & OC_FILE_ITEM_REQUESTED, 0u);
  EXPECT_NE(other->flags & DSMCC_OC_FLAG_MOUNTED, 0u) << "asked to mount";

  // A file whose module no group lists (the DII does not name it yet): poll answers 0 and asks
  // for nothing, and the file is read once its module is listed.
  const int m = DSMCCOCCtrl_open(carousel_, kUrl, 0);
  ASSERT_EQ(readItem(m, "/pages/a.txt"), "a\n");
  OCFile *file = item(m).object;
  ASSERT_NE(file, nullptr);
  const uint16_t listed = file->moduleId;
  const std::string stored = file->fullPath;
  locked([&] {
    file->moduleId = 0x7777;
    file->flags &= ~OCFILE_READY;
    sdk_ffs_file_remove(stored.c_str(), SDK_FFS_KIND_CACHE);
  });
  EXPECT_NE(DSMCCOCCtrl_send(carousel_, m, "/pages/a.txt"), -1);
  EXPECT_EQ(DSMCCOCCtrl_poll(carousel_, m), 0);
  EXPECT_TRUE(logged("moduleId 0x7777 not found in groups"));
  EXPECT_EQ(item(m).flags & OC_FILE_ITEM_REQUESTED, 0u);
  ASSERT_NO_FATAL_FAILURE(writeFlash(stored, "a\n"));
  locked([&] {
    file->moduleId = listed;
    file->flags |= OCFILE_READY;
  });
  EXPECT_EQ(DSMCCOCCtrl_poll(carousel_, m), 1);
  EXPECT_EQ(DSMCCOCCtrl_close(carousel_, m), 0);

  // No current carousel (and no service played): "dvb://current" names the current stream's
  // ids with the service and tag unknown, which the table's first carousel answers.
  locked([&] { DSMCCManager_setProperty(manager_, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, 0); });
  EXPECT_EQ(readManager("dvb://current/index.htm", "/index.htm"), kPage);
}

// A new version (the DSI changes: the tree is dropped and received again) keeps the items
// open: their next polls find the file in the new tree. A full reset frees them.
TEST_F(CarouselFiles, ResetsKeepOrFreeTheItems) {
  const int a = DSMCCOCCtrl_open(carousel_, kUrl, 0);
  ASSERT_EQ(readItem(a, "/pages/a.txt"), "a\n");
  locked([&] {
    DvbDevice_lock();
    DSMCCOCCtrl_resetCarousel(carousel_, 0);
    DvbDevice_unlock();
  });
  EXPECT_NE(item(a).flags & OC_FILE_ITEM_USED, 0u);
  EXPECT_EQ(item(a).fd, 0);
  EXPECT_EQ(item(a).object, nullptr);
  EXPECT_NE(item(a).pathname, nullptr);
  locked([&] { setFlagAutoMount(carousel_, 1); });
  int ready = 0;
  ASSERT_TRUE(waitFor([&] { return (ready = DSMCCOCCtrl_poll(carousel_, a)) != 0; }));
  EXPECT_EQ(ready, 1);
  char buffer[8] = {};
  EXPECT_EQ(DSMCCOCCtrl_recv(carousel_, a, buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "a\n");
  EXPECT_EQ(DSMCCOCCtrl_open(carousel_, kUrl, 0), 2);
  locked([&] { DSMCCOCApp_reset(carousel_->app, 2); });
  EXPECT_EQ(carousel_->app->numOpened, 0);
  EXPECT_EQ(item(a).flags, 0u);
  EXPECT_EQ(DSMCCOCCtrl_poll(carousel_, a), -1);
}

// A replaced file closes the items open on it: the next poll reads the file again.
TEST_F(CarouselFiles, AReplacedFileIsFoundAgain) {
  const int a = DSMCCOCCtrl_open(carousel_, kUrl, 0);
  DSMCCOCCtrl_send(carousel_, a, "/pages/a.txt");
  ASSERT_TRUE(waitFor([&] { return DSMCCOCCtrl_poll(carousel_, a) == 1; }));
  OCFile *file = item(a).object;
  ASSERT_NE(file, nullptr);
  EXPECT_GT(item(a).cacheFile.flash, 0);
  locked([&] { DSMCCOCCtrl_doFileReset(carousel_, file); });
  EXPECT_EQ(item(a).fd, -1);
  EXPECT_EQ(item(a).cacheFile.flash, 0);
  int ready = 0;
  ASSERT_TRUE(waitFor([&] { return (ready = DSMCCOCCtrl_poll(carousel_, a)) != 0; }));
  EXPECT_EQ(ready, 1);
  char buffer[8] = {};
  EXPECT_EQ(DSMCCOCCtrl_recv(carousel_, a, buffer, sizeof buffer), 2);
}

TEST(DvbUrl, TheIdsOfAUrl) {
  struct Case {
    const char *url;
    int result;
    uint16_t onid, tsid, sid;
    uint8_t tag;
  } cases[] = {
      {"dvb://1.2.3.4/x", 0, 1, 2, 3, 4},
      {"DVB://a.B.1f.ff", 0, 0xa, 0xb, 0x1f, 0xff},
      {"dvb://1.2.3/x", 1, 1, 2, 3, 0xFF},
      {"dvb://1.2/x", -3, 1, 2, 0xFFFF, 0xFF},
      {"dvb://1.2.zz/x", -3, 1, 2, 0xFFFF, 0xFF},
      {"dvb://zz/x", -3, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF},
      {"http://1.2.3.4/", -4, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF},
      {"dvb://", -2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF},
      {"dvb://1.2.3.4.5/x", 0, 1, 2, 3, 4},
      {"dvb://1.2.3.4/5.6", 0, 1, 2, 3, 4},
  };
  for (const Case &k : cases) {
    uint16_t onid = 0, tsid = 0, sid = 0;
    uint8_t tag = 0;
    EXPECT_EQ(dsmcc_parseDvbUrl(k.url, &onid, &tsid, &sid, &tag), k.result) << k.url;
    EXPECT_EQ(onid, k.onid) << k.url;
    EXPECT_EQ(tsid, k.tsid) << k.url;
    EXPECT_EQ(sid, k.sid) << k.url;
    EXPECT_EQ(tag, k.tag) << k.url;
  }
  EXPECT_EQ(dsmcc_parseDvbUrl(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(DvbUrl, TheServersRequestPath) {
  struct Case {
    std::string text;
    const char *path;  // null: refused
  } cases[] = {
      {"GET dvb://1.2.3.4/a/b.htm?x", "/a/b.htm"},
      {"dvb://1.2.3.4/a/b.htm", "/a/b.htm"},
      {"/x/y.htm", "/x/y.htm"},
      {"GET /x.htm HTTP/1.0", "/x.htm HTTP/1.0"},
      {"dvb://1.2.3.4", nullptr},
      {"dvb://1.2.3.4/?q", "/"},
      {"no slash", nullptr},
      {"", nullptr},
      {"dvb://h/" + std::string(499, 'p'), nullptr},
      {"dvb://h/" + std::string(498, 'p'), "499"},
      {std::string("dvb://h/a\0b", 11), nullptr},
  };
  for (const Case &k : cases) {
    char out[DSMCC_SERVER_PATH_MAX + 1];
    const int n = dsmcc_server_requestPath(k.text.data(), static_cast<int>(k.text.size()), out, sizeof out);
    if (!k.path) {
      EXPECT_EQ(n, -1) << k.text;
    } else if (std::strcmp(k.path, "499") == 0) {
      EXPECT_EQ(n, 499) << "the longest path";
    } else {
      EXPECT_EQ(n, static_cast<int>(std::strlen(k.path))) << k.text;
      EXPECT_STREQ(out, k.path) << k.text;
    }
  }
}

// The descriptors' URL forms and edge cases, in order on one manager.
TEST_F(CarouselFiles, TheManagersDescriptors) {
  EXPECT_EQ(readManager(kUrl, "/"), kPage);
  EXPECT_EQ(readManager("dvb://1.1.101.a/pages/a.txt", "/pages/a.txt", 1), "a\n");
  DSMCCManager_setProperty(manager_, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, reinterpret_cast<uintptr_t>(carousel_));
  EXPECT_EQ(readManager("dvb://current/index.htm", "/index.htm"), kPage);
  EXPECT_EQ(readManager("dvb://index.htm", "/index.htm"), kPage) << "a page path without ids";

  // Direct files of the flash file systems.
  ASSERT_NO_FATAL_FAILURE(writeFlash("/cache/a/b.htm", "b page"));
  ASSERT_NO_FATAL_FAILURE(writeFlash("/cache/x.htm", "x page"));
  ASSERT_NO_FATAL_FAILURE(writeFlash("/ip/q.htm", "q page"));
  EXPECT_EQ(readManager("brlcache://a/b.htm", ""), "b page");
  EXPECT_EQ(readManager("dvb://cache/x.htm?v=2", ""), "x page");
  EXPECT_EQ(readManager("dvb://ip/q.htm;ui://p.htm", ""), "q page") << "the flash file first";
  for (int piece : {1, 7, 64, 4096})
    EXPECT_EQ(readManager("dvb://ip/p.htm;ui://p.htm", "", piece), resource()) << "the built-in resource, " << piece;
  int answer = 0;
  EXPECT_EQ(readManager("dvb://cache/missing.htm", "", 64, &answer), "");
  EXPECT_LT(answer, 0) << "a missing flash file";

  // Refused paths: nothing outside the root is opened.
  ASSERT_NO_FATAL_FAILURE(writeFlash("/OC01010a/secret", "secret"));
  for (const char *bad : {"brlcache://../x", "dvb://cache/../OC01010a/secret", "dvb://cache\\..\\OC01010a\\secret",
                          "dvb://ip/../OC01010a/secret;ui://p.htm", "dvb://ip/p.htm;ui://../p.htm",
                          "dvb://cachex/y", "brlcache://a/\x01"})
    EXPECT_EQ(DSMCCManager_open(manager_, bad, 0, 0, 0), -1) << bad;
  const int up = DSMCCManager_open(manager_, "dvb://1.1.101.a/../OC01010a/secret", 0, 0, 0);
  ASSERT_GT(up, 0) << "the ids are the carousel's";
  EXPECT_EQ(DSMCCManager_send(manager_, up, "/../OC01010a/secret", 20), -1);
  EXPECT_EQ(DSMCCManager_close(manager_, up), 0);

  // URLs no carousel accepts, stock without an application.
  for (const char *none : {"dvb://1.1.202.b/", "dvb://stock/x", "http://a/b.htm", "dvb://1.2/x"})
    EXPECT_EQ(DSMCCManager_open(manager_, none, 0, 0, 0), -1) << none;
  EXPECT_EQ(DSMCCManager_openedFiles(manager_), 0);

  // The 33rd descriptor; closing twice.
  std::vector<int> fds;
  for (int i = 0; i < 32; ++i) fds.push_back(DSMCCManager_open(manager_, "brlcache://a/b.htm", 0, 0, 0));
  EXPECT_EQ(fds.front(), 1);
  EXPECT_EQ(fds.back(), 32);
  EXPECT_EQ(DSMCCManager_open(manager_, "brlcache://a/b.htm", 0, 0, 0), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC]\n[DSMCCManager_open] too many files opened!\n"));
  EXPECT_EQ(DSMCCManager_close(manager_, 5), 0);
  EXPECT_EQ(DSMCCManager_openedFiles(manager_), 31);
  EXPECT_EQ(DSMCCManager_close(manager_, 5), -1);
  EXPECT_EQ(DSMCCManager_openedFiles(manager_), 31);
  EXPECT_EQ(DSMCCManager_close(manager_, -1), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC]invalid fd!!\n"));
  EXPECT_EQ(DSMCCManager_close(manager_, 33), -1);
  for (int fd : {0, 5, 33}) {
    EXPECT_EQ(DSMCCManager_poll(manager_, fd), -1) << fd;
    EXPECT_EQ(DSMCCManager_send(manager_, fd, "/", 1), 0) << fd;
    char b[4];
    EXPECT_EQ(DSMCCManager_recv(manager_, fd, b, 4), 0) << fd;
    EXPECT_EQ(DSMCCManager_isFileValid(manager_, fd), 0) << fd;
  }
  for (int fd : fds)
    if (fd != 5) DSMCCManager_close(manager_, fd);
  EXPECT_EQ(DSMCCManager_openedFiles(manager_), 0);
}

// The fixture carousel announced by its service's PMT, whose next version (2 s into the stream)
// lists no stream: the PMT manager closes the carousel while descriptors are open on it.
class DroppedCarousel : public CarouselFiles {
 protected:
  std::string streamName() const override { return "dsmcc_oc_dropped"; }
  // The stream's sections of `tableId`, in the order the stream carries them.
  static std::vector<dsmcctest::Bytes> sections(int tableId) {
    std::ifstream in(std::string(DSMCC_FIXTURE_DIR) + "/dsmcc_oc_dropped.sidecar.json");
    const nlohmann::json sidecar = nlohmann::json::parse(in);
    std::vector<dsmcctest::Bytes> out;
    for (const auto &table : sidecar["tables"])
      for (const auto &section : table["sections"])
        if (section["table_id"].get<int>() == tableId) out.push_back(dsmcctest::fromHex(section["hex"].get<std::string>()));
    return out;
  }
};

// The descriptors answer -1 to poll and receive once the carousel is gone, and close frees them.
TEST_F(DroppedCarousel, ADescriptorOutlivesItsCarousel) {
  const auto pat = sections(0x00), sdt = sections(0x42), pmt = sections(0x02);
  ASSERT_TRUE(pat.size() == 1 && sdt.size() == 1 && pmt.size() == 2);
  DvbPmtManager *program = nullptr;
  locked([&] {
    auto *p = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts_));
    ASSERT_NE(p, nullptr);
    DvbPatManager_parse(p, pat[0].data(), static_cast<int>(pat[0].size()));
    DvbSdtManager *services = DvbTSManager_getSdt(ts_);
    DvbSdtManager_setProperty(services, 1, 1);
    DvbSdtManager_parseSection(services, sdt[0].data(), static_cast<int>(sdt[0].size()));
    program = DvbPatManager_getPmtByProgramNumber(p, 0x0101);
    ASSERT_NE(program, nullptr);
    ASSERT_GT(DvbPmtManager_parseSupplied(program, pmt[0].data(), static_cast<int>(pmt[0].size())), 0);
    DvbPmtManager_proc(program, 0, 0, 0);  // its idle step opens the carousels it announces
    const DvbPmtStream *stream = DvbPmtManager_findStream(program, 0x1F0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->carousel, carousel_) << "the carousel already in the table";
  });
  ASSERT_NE(program, nullptr);
  const int fd = DSMCCManager_open(manager_, kUrl, 0, 0, 0);
  ASSERT_GT(fd, 0);
  DSMCCManager_send(manager_, fd, "/", 1);
  ASSERT_TRUE(waitFor([&] { return DSMCCManager_poll(manager_, fd) == 1; }));
  const int waiting = DSMCCManager_open(manager_, kUrl, 0, 0, 0);
  DSMCCManager_send(manager_, waiting, "/pages/b.bin", 12);

  locked([&] { DvbPmtManager_parseSupplied(program, pmt[1].data(), static_cast<int>(pmt[1].size())); });
  carousel_ = nullptr;
  locked([&] { EXPECT_EQ(DSMCCManager_getCarouselByPID(manager_, 0x1F0), nullptr) << "closed by the PMT"; });
  for (int d : {fd, waiting}) {
    char b[16];
    EXPECT_EQ(DSMCCManager_poll(manager_, d), -1);
    EXPECT_EQ(DSMCCManager_recv(manager_, d, b, sizeof b), -1);
    EXPECT_EQ(DSMCCManager_getSize(manager_, d), -1);
    EXPECT_EQ(DSMCCManager_isFileValid(manager_, d), 0);
    EXPECT_EQ(DSMCCManager_close(manager_, d), 0);
  }
  EXPECT_EQ(DSMCCManager_openedFiles(manager_), 0);
}

// The server behind the "dvbcore" table's slots, as the engine's schemes call it: -1 before
// the manager is known and after the reset.
TEST_F(CarouselFiles, TheServerThroughTheCoreTable) {
  using Start = intptr_t (*)(const char *, intptr_t, intptr_t);
  using Send = intptr_t (*)(intptr_t, const char *, intptr_t);
  using Handle = intptr_t (*)(intptr_t);
  using Recv = intptr_t (*)(intptr_t, char *, intptr_t);
  using Parse = intptr_t (*)(const char *, uint16_t *, uint16_t *, uint16_t *, uint8_t *);
  void *const *table = DvbCoreInterface;
  auto start = reinterpret_cast<Start>(table[25]);
  auto send = reinterpret_cast<Send>(table[21]);
  auto close = reinterpret_cast<Handle>(table[22]);
  auto size = reinterpret_cast<Handle>(table[23]);
  auto recv = reinterpret_cast<Recv>(table[24]);
  auto poll = reinterpret_cast<Handle>(table[27]);
  for (int slot : {21, 22, 23, 24, 25, 27, 49}) EXPECT_EQ(dvbcore_lateSlotFilled(slot), 1) << slot;
  dsmcc_server_reset();
  char b[8];
  EXPECT_EQ(send(1, "/", 1), -1);
  EXPECT_EQ(poll(1), -1);
  EXPECT_EQ(recv(1, b, 8), -1);
  EXPECT_EQ(size(1), -1);
  EXPECT_EQ(close(1), -1);

  const std::string url = "dvb://1.1.101.a/pages/a.txt?x=1";
  const intptr_t fd = start(url.c_str(), 0, 0);
  ASSERT_GT(fd, 0);
  send(fd, url.c_str(), static_cast<intptr_t>(url.size()));
  const std::string got = readDescriptor([&] { return static_cast<int>(poll(fd)); },
                                         [&](char *buffer, int n) { return static_cast<int>(recv(fd, buffer, n)); }, 1);
  EXPECT_EQ(got, "a\n");
  EXPECT_EQ(close(fd), 0);
  EXPECT_TRUE(logged("[DVBCORE][dsmcc_server] 'socket' 1 closed... \n"));
  const intptr_t bad = start(kUrl, 0, 0);
  EXPECT_EQ(send(bad, "no slash", 8), -1);
  EXPECT_TRUE(logged("[DVBCORE][dsmcc_server]dsmcc_server_send!!\n"));
  close(bad);
  uint16_t onid = 0, tsid = 0, sid = 0;
  uint8_t tag = 0;
  EXPECT_EQ(reinterpret_cast<Parse>(table[49])("dvb://1.2.3/x", &onid, &tsid, &sid, &tag), 1);
  EXPECT_EQ(sid, 3);
  dsmcc_server_reset();
  EXPECT_EQ(poll(fd), -1) << "the manager forgotten";

  // The SI engine's file entries read through the same descriptors.
  const int si = DvbSiManager_openFile(si_, "dvb://1.1.101.a/pages/a.txt");
  ASSERT_GT(si, 0);
  EXPECT_EQ(DvbSiManager_recvFile(si_, si, b, sizeof b), 2);
  EXPECT_EQ(DvbSiManager_closeFile(si_, si), 0);
}

// Four threads read files through the server, as the engine's scheme threads do, while the
// carousel is reset three times (its DSI changed: the tree dropped and received again) and its
// sections keep arriving: every read that completes has the file's bytes, each reader completes
// reads after the last reset, and nothing deadlocks (under TSan: no lock-order report).
TEST_F(CarouselFiles, FourReadersWhileTheCarouselChanges) {
  struct File {
    std::string url;
    std::string bytes;
  };
  const std::vector<File> files = {{"dvb://1.1.101.a/index.htm", kPage},
                                   {"dvb://1.1.101.a/pages/a.txt", "a\n"},
                                   {"dvb://1.1.101.a/pages/b.bin", ""}};
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, resets{0};
  std::vector<std::atomic<int>> after(4);
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&, r] {
      for (int i = 0; !stop; ++i) {
        const File &f = files[static_cast<size_t>((r + i) % files.size())];
        const int epoch = resets;
        const int fd = dsmcc_server_start(f.url.c_str(), 0, 0);
        if (fd <= 0) continue;
        dsmcc_server_send(fd, f.url.c_str(), static_cast<int>(f.url.size()));
        int ready = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop && (ready = dsmcc_server_poll(fd)) == 0 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string got;
        int n = 0;
        char buffer[700];
        if (ready > 0)
          while ((n = dsmcc_server_recv(fd, buffer, sizeof buffer)) > 0) got.append(buffer, n);
        dsmcc_server_close(fd);
        if (ready <= 0 || n < 0) continue;  // interrupted by a reset: asked again
        const bool right = f.bytes.empty() ? got.size() == 9000u : got == f.bytes;
        if (!right) ++wrong;
        if (right && epoch == 3) ++after[static_cast<size_t>(r)];
      }
    });
  for (int k = 0; k < 3; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    locked([&] {
      DvbDevice_lock();
      DSMCCOCCtrl_resetCarousel(carousel_, 0);
      DvbDevice_unlock();
    });
    ++resets;
  }
  const bool done = waitFor([&] {
    for (auto &a : after)
      if (a < 2) return false;
    return true;
  });
  stop = true;
  for (std::thread &t : readers) t.join();
  EXPECT_TRUE(done) << "every reader read files of the carousel received again";
  EXPECT_EQ(wrong, 0);
}

// A carousel of nine modules whose gateway module (62 blocks) takes half of each 3 s block
// cycle, while the DII repeats every 150 ms: the root module's reception starts within its own
// blocks and ends in the next cycle, after the first prefetch has received modules 1 to 7
// whole, among them those of the directories "pages" and "pages/deep" (module 1) and "zmedia"
// (module 5). Every file of every module is read through the manager's descriptors and equals
// what the reference reader extracts from the same stream.
class PagedCarousel : public CarouselFiles {
 protected:
  std::string streamName() const override { return "dsmcc_oc_pages"; }
};

TEST_F(PagedCarousel, EveryFileOfEveryModuleArrives) {
  const std::filesystem::path reference = dir_ / "reference";
  dvbtest::run(std::string(DSMCC_SYSTEM_PYTHON3) + " " + DSMCC_REFERENCE_READER + " " + DSMCC_FIXTURE_DIR +
               "/dsmcc_oc_pages.ts --pid 0x1F0 --extract " + reference.string() + " > /dev/null");
  std::vector<std::string> paths;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(reference))
    if (entry.is_regular_file()) paths.push_back("/" + std::filesystem::relative(entry.path(), reference).string());
  std::sort(paths.begin(), paths.end());
  ASSERT_EQ(paths.size(), 96u);
  // Without a page asking for them, the directories of the modules prefetched whole before the
  // root was finalised are decoded: the carousel becomes ready to open URLs.
  EXPECT_TRUE(waitFor([&] { return DSMCCOCData_isPathReady(carousel_->data) != 0; }))
      << "directories of modules prefetched before the root was finalised";
  int answer = 0;
  for (const std::string &path : paths) {
    std::ifstream in(reference.string() + path, std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(readManager(kUrl, path.c_str(), 4096, &answer), want) << path;
    EXPECT_EQ(answer, 1) << path;
  }
  // The case the stream is made for: a prefetch finished before the root module was finalised.
  const auto &lines = sdktest::Capture::lines();
  const auto has = [](const char *text) { return [text](const std::string &l) { return l.find(text) != std::string::npos; }; };
  const auto prefetched = std::find_if(lines.begin(), lines.end(), has("prefetch finished"));
  const auto root = std::find_if(lines.begin(), lines.end(), has("PATH_INFO_READY_ROOT"));
  EXPECT_LT(prefetched - lines.begin(), root - lines.begin());
}

}  // namespace
