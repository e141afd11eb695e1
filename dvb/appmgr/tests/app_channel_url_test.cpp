// The channel URL map: "channel_url.db" files written field by field by tools/dapx_pack.py,
// read into frequency buckets; a package carrying one, installed by the real unpacker, binds
// its services to pages that the DVB core's channel-page question answers only while they are
// installed. Also the URL kinds and the application-cache test mirror, which copies installed
// files below the host's base area without changing the working directory.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_cache_mirror.h"
#include "datastream.h"
#include "app_channel_url.h"
#include "app_files_support.h"
#include "app_shell_engine_support.h"
#include "dvbc_guards.h"
#include "sdk_file.h"

namespace appenginetest {
namespace {

namespace fs = std::filesystem;

std::string channels(const fs::path &dir, const std::vector<std::string> &entries, bool end = false) {
  const std::string out = (dir / "channel_url.db").string();
  std::string command = std::string(APPMGR_PYTHON) + " " + APPMGR_TOOLS + "/dapx_pack.py channels " + out;
  for (const std::string &e : entries) command += " --entry '" + e + "'";
  if (end) command += " --end";
  dvbtest::run(command);
  std::ifstream in(out, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AppUrlKinds, SchemesWithoutRegardToCase) {
  struct Case {
    const char *url;
    int kind;
  } const cases[] = {{"ui://index.htm", APP_URL_UI}, {"HTTP://h/x", APP_URL_HTTP}, {"dvb://1.2.3/", APP_URL_DVB},
                     {"App://SLD_1/x", APP_URL_APP}, {"file://x", APP_URL_OTHER}, {"", APP_URL_OTHER},
                     {nullptr, APP_URL_OTHER}};
  for (const Case &k : cases) EXPECT_EQ(AppMgr_urlKind(k.url), k.kind) << (k.url ? k.url : "(null)");
}

class ChannelUrlReaderTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    map = ChannelUrlInfo_new(nullptr);
    ASSERT_NE(map, nullptr);
    item.drvid = 7;
    AppText32_set(&item.entry, "app/");
    AppText32_set(&item.location, "loc/");
  }
  void TearDown() override {
    ChannelUrlInfo_delete(map);
    AppText32_set(&item.entry, nullptr);
    AppText32_set(&item.location, nullptr);
    EXPECT_EQ(dvbcore_heap_usedSize(), 0);
    DvbTest::TearDown();
  }
  int parse(const std::string &bytes) {
    return parseChannelUrl(map, reinterpret_cast<const uint8_t *>(bytes.data()), int(bytes.size()), &item);
  }
  // The stored page of a binding, or "-" without one.
  std::string page(uint32_t frequency, uint16_t serviceId) const {
    for (uint16_t b = 0; b < map->count; ++b)
      if (map->buckets[b]->frequency == frequency)
        for (uint16_t i = 0; i < map->buckets[b]->count; ++i)
          if (map->buckets[b]->items[i]->service_id == serviceId) return map->buckets[b]->items[i]->url;
    return "-";
  }
  bool inlineText(uint32_t frequency, uint16_t serviceId) const {
    for (uint16_t b = 0; b < map->count; ++b)
      for (uint16_t i = 0; i < map->buckets[b]->count; ++i) {
        const ChannelUrlItem *x = map->buckets[b]->items[i];
        if (map->buckets[b]->frequency == frequency && x->service_id == serviceId) return x->url == x->room;
      }
    return false;
  }

  ChannelUrlInfo *map = nullptr;
  AppRegItem item{};
};

TEST_F(ChannelUrlReaderTest, EntriesFillFrequencyBuckets) {
  const std::string u31(27, 'a'), u32(28, 'b');
  struct Case {
    const char *what;
    std::vector<std::string> entries;
    bool end;
    std::string tail;  // raw bytes after the entries
    std::vector<std::tuple<uint32_t, uint16_t, std::string>> pages;
    int buckets;
  };
  const std::vector<Case> cases = {
      {"a leading '/' is not counted and dropped", {"freq=0x2590000,sid=101,url=/index.htm"}, false, "",
       {{0x2590000, 101, "index.htm"}}, 1},
      {"two services of one frequency share its bucket",
       {"freq=0x2590000,sid=101,url=a.htm", "freq=0x2590000,sid=102,url=b.htm", "freq=0x2670000,sid=101,url=c.htm"},
       false, "", {{0x2590000, 101, "a.htm"}, {0x2590000, 102, "b.htm"}, {0x2670000, 101, "c.htm"}}, 2},
      {"a duplicate keeps the first", {"freq=0x2590000,sid=101,url=a.htm", "freq=0x2590000,sid=101,url=z.htm"},
       false, "", {{0x2590000, 101, "a.htm"}}, 1},
      {"the end entry ends the file", {"freq=0x2590000,sid=101,url=a.htm"}, true, std::string("\x02\x59\0\0\0\x66\x01x", 8),
       {{0x2590000, 101, "a.htm"}, {0x2590000, 102, "-"}}, 1},
      {"a length byte past the data ends the walk",
       {"freq=0x2590000,sid=101,url=a.htm", "freq=0x2590000,sid=102,url=b.htm,length=40"}, false, "",
       {{0x2590000, 101, "a.htm"}, {0x2590000, 102, "-"}}, 1},
      {"a cut entry head ends the walk", {"freq=0x2590000,sid=101,url=a.htm"}, false, std::string("\x02\x59\0", 3),
       {{0x2590000, 101, "a.htm"}}, 1},
      {"31 and 32 characters", {"freq=0x100,sid=1,url=" + u31 + ".htm", "freq=0x100,sid=2,url=" + u32 + ".htm"},
       false, "", {{0x100, 1, u31 + ".htm"}, {0x100, 2, u32 + ".htm"}}, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(parse(channels(dir_, k.entries, k.end) + k.tail), 1);
    EXPECT_STREQ(map->basePath, "SLD_7/app/") << "the folder the application's files are unpacked to";
    EXPECT_EQ(map->count, k.buckets);
    for (const auto &[frequency, serviceId, expected] : k.pages) EXPECT_EQ(page(frequency, serviceId), expected);
  }
  EXPECT_TRUE(inlineText(0x100, 1)) << "31 characters inline";
  EXPECT_FALSE(inlineText(0x100, 2)) << "32 characters in a copy";
  EXPECT_TRUE(logged("APPMANAGER.parseChannelUrl the same channel! freq=0x2590000, serid=0x65"));
  EXPECT_EQ(parseChannelUrl(map, nullptr, 4, &item), 0);
  EXPECT_EQ(parse(""), 0);
  EXPECT_EQ(map->count, 1) << "a refused file leaves the map";
}

class ChannelUrlEngineTest : public ShellEngineTest {
 protected:
  void SetUp() override {
    ShellEngineTest::SetUp();
    useAppFiles();
  }
  void TearDown() override {
    AppMgrTest_setOptionGetter(nullptr);
    ShellEngineTest::TearDown();
  }
  void start() {
    ASSERT_EQ(DVBSI_initialize(), 1);
    engine = AppMgrEngine_getHandle();
    ASSERT_NE(engine, nullptr);
  }
  // Installs a package of the item's files, channel_url.db among them.
  void install(AppRegItem *x, const std::string &args, const std::string &db) {
    std::ofstream(dir_ / "src" / "channel_url.db", std::ios::binary) << db;
    storePackage(dir_, args + " --file channel_url.db=" + (dir_ / "src" / "channel_url.db").string(),
                 "appDAPXPath/c.dapx");
    dvbcore::CoreGuard guard;
    AppDownload *d = receivedDownload(engine->pDownloadManager, x, "appDAPXPath/c.dapx");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(AppDownload_install(d, nullptr, 0), 1);
  }
  AppRegItem *application() {
    dvbcore::CoreGuard guard;
    AppRegisterManager *rm = engine->pRegisterManager;
    AppRegItem *n = AppRegItem_new(rm);
    n->productId = 21;
    n->drvid = 5;
    AppText64_set(&n->source, "src/");
    AppText32_set(&n->location, "loc/");
    AppText32_set(&n->entry, "app/");
    addLinkApp(n, "c.dapx");
    addUpdateUrl(n, "http://127.0.0.1:1/apps/");
    return registerManagerAdd(rm, n, APP_INSTALL_QUICK, 0);
  }
  std::string hostPath(const std::string &name) {
    char out[512];
    return sdk_file_host_path(name.c_str(), SDK_FILE_AREA_BASE, out, sizeof out) == 1 ? out : "";
  }
  static std::string lookUp(uint32_t frequency, uint16_t serviceId) {
    char out[256] = "junk";
    const int found = AppMgrEngine_getChannelUrl(frequency, serviceId, out, sizeof out);
    EXPECT_EQ(found == 1, out[0] != '\0');
    return out;
  }

  AppMgrEngine *engine = nullptr;
};

TEST_F(ChannelUrlEngineTest, ABoundPageAnswersWhileItIsInstalled) {
  EXPECT_EQ(lookUp(0x2590000, 101), "") << "no engine";
  start();
  AppRegItem *x = application();
  ASSERT_NE(x, nullptr);
  install(x, "--file index.htm=" + sourceFile(dir_, "index.htm", "<html/>"),
          channels(dir_, {"freq=0x2590000,sid=101,url=/index.htm", "freq=0x2590000,sid=102,url=gone.htm"}, true));
  EXPECT_TRUE(sdk_ffs_app_file_exist("SLD_5/app/index.htm") == 1);
  EXPECT_FALSE(sdk_ffs_app_file_exist("SLD_5/app/channel_url.db") == 1) << "the map takes the file";
  EXPECT_EQ(lookUp(0x2590000, 101), "app://SLD_5/app/index.htm");
  EXPECT_EQ(lookUp(0x2590001, 101), "") << "a frequency one unit off";
  EXPECT_EQ(lookUp(0x2590000, 102), "") << "a page the package does not hold";
  EXPECT_EQ(lookUp(0, 101), "");
  EXPECT_EQ(lookUp(0x2590000, 0), "");
  char small[12];
  EXPECT_EQ(AppMgrEngine_getChannelUrl(0x2590000, 101, small, sizeof small), 0) << "a page that does not fit";
  EXPECT_STREQ(small, "");
  sdk_ffs_app_remove("SLD_5/app/index.htm");
  EXPECT_EQ(lookUp(0x2590000, 101), "") << "the page went";
}

TEST_F(ChannelUrlEngineTest, TheMirrorCopiesAnInstallWithoutChangingTheWorkingDirectory) {
  AppMgrTest_setOptionGetter([](const char *name) -> const char * {
    return std::string(name) == "test-app-manager" ? "YES" : nullptr;
  });
  char before[4096], after[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  start();
  EXPECT_EQ(AppMgrTest_isOn(), 1);
  AppRegItem *x = application();
  ASSERT_NE(x, nullptr);
  install(x, "--file index.htm=" + sourceFile(dir_, "index.htm", "<html>mirror</html>") +
                 " --file img/a.png=" + sourceFile(dir_, "a.png", "PNGDATA"),
          channels(dir_, {"freq=0x2590000,sid=101,url=index.htm"}));
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);
  const fs::path cache = hostPath("AppManagerTest/appcache");
  ASSERT_FALSE(cache.empty());
  EXPECT_EQ(apptest::hostFile(cache / "SLD_5/app/index.htm"), apptest::hostFile(dir_ / "src" / "index.htm"));
  EXPECT_EQ(apptest::hostFile(cache / "SLD_5/app/img/a.png"), apptest::appFile("SLD_5/app/img/a.png"));
  std::ifstream log(cache / "appcache.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[ADD]    SLD_5/app/index.htm ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(110), "19(bytes)\r") << "the count from column 110, CR LF ended";

  struct Save {
    const char *path;
    const char *lands;  // below the cache tree; null: refused
  } const saves[] = {
      {"http://h/a/../b.htm", "b.htm"},
      {"APP://SLD_1/x/./y.htm", "x/y.htm"},
      {"ftp://h/c.htm", nullptr},
      {"http://h/../../d.htm", nullptr},
  };
  for (const Save &s : saves) {
    SCOPED_TRACE(s.path);
    EXPECT_EQ(saveFileToDisc(nullptr, s.path, nullptr, "abc", 3, APP_MIRROR_BYTES, 1), s.lands ? 1 : 0);
    if (s.lands) {
      EXPECT_EQ(apptest::hostFile(cache / s.lands).size(), 3u);
    }
  }
  EXPECT_FALSE(fs::exists(cache.parent_path().parent_path() / "d.htm"));

  // Package files as they are, inflated, and inflated past their header (a length byte n,
  // n + 6 bytes, the offset of the file's bytes); data that does not inflate is saved raw.
  auto deflate = [](const std::string &text) {
    uLongf n = compressBound(uLong(text.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()));
    out.resize(n);
    return out;
  };
  const std::string headed = std::string("\x02") + "ab" + std::string(6, 'h') + std::string("\0\0\0\x0d", 4) + "BODY";
  struct Packed {
    int packing;
    std::string data, saved;
  } const packed[] = {{0, "plain", "plain"}, {1, deflate("inflated"), "inflated"}, {2, deflate(headed), "BODY"},
                      {1, "not zlib", "not zlib"}};
  for (size_t i = 0; i < std::size(packed); ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    const Packed &p = packed[i];
    EXPECT_EQ(saveDataToDisc("SLD_", 3, "app/", name.c_str(), reinterpret_cast<const uint8_t *>(p.data.data()),
                             int(p.data.size()), 1, p.packing), 1);
    const auto bytes = apptest::hostFile(cache / "SLD_3/app" / name);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), p.saved) << "packing " << p.packing;
  }
  // An EIT data file whole, and each section its table lists inside the file.
  std::string eit = std::string("\x03s01") + std::string(5, '\0') + std::string("\0\0\0\x23\0\0\0\x04", 8) +
                    std::string("\x03s02") + std::string(5, '\0') + std::string("\0\0\0\x23\0\0\x10\0", 8) +
                    std::string(1, '\0') + "SEC1";
  ASSERT_EQ(eit.size(), 39u);
  EXPECT_EQ(saveEitToDisc("SLD_3/eit/259-20240105.dat", reinterpret_cast<const uint8_t *>(eit.data()), int(eit.size())),
            2) << "the section past the file is skipped";
  const fs::path root = cache.parent_path();
  EXPECT_EQ(apptest::hostFile(root / "parse_eit/eit_dat/259-20240105.dat").size(), eit.size());
  const auto section = apptest::hostFile(root / "parse_eit/eit_sec/s01");
  EXPECT_EQ(std::string(section.begin(), section.end()), "SEC1");
  EXPECT_FALSE(fs::exists(root / "parse_eit/eit_sec/s02"));
  EXPECT_EQ(AppMgrTest_unlink("b.htm"), 1);
  EXPECT_FALSE(fs::exists(cache / "b.htm"));
  {
    // The uninstall's folder removal reaches the mirror through the download manager's report.
    dvbcore::CoreGuard guard;
    EXPECT_EQ(uninstallRegitem(engine->pRegisterManager, x, 1), 1);
  }
  EXPECT_FALSE(fs::exists(cache / "SLD_5/app"));
  EXPECT_TRUE(fs::exists(cache / "appcache.log"));
  lines.clear();
  std::ifstream again(cache / "appcache.log", std::ios::binary);
  for (std::string line; std::getline(again, line);) lines.push_back(line);
  EXPECT_EQ(lines.back().rfind("[RMDIR]  SLD_5/app ", 0), 0u) << lines.back();
  // A package received over HTTP goes to the plain tree by its name; the stream is rewound.
  DataStream *stream = DataStream_new(64);
  DataStream_write(stream, "DAPX", 4);
  AppMgrTest_received("p.dapx", "http://h/apps/p.dapx", APP_SOURCE_STREAM, stream, 4);
  EXPECT_EQ(DataStream_tell(stream), 0);
  DataStream_delete(stream);
  EXPECT_EQ(apptest::hostFile(cache.parent_path() / "p.dapx").size(), 4u);
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);
}

TEST_F(ChannelUrlEngineTest, TheMirrorStaysOffWithoutTheOption) {
  start();
  EXPECT_EQ(AppMgrTest_isOn(), 0) << "the box's option getter answers nothing";
  AppRegItem *x = application();
  ASSERT_NE(x, nullptr);
  install(x, "--file index.htm=" + sourceFile(dir_, "index.htm", "<html/>"), channels(dir_, {}));
  EXPECT_EQ(saveFileToDisc("n", nullptr, nullptr, "abc", 3, APP_MIRROR_BYTES, 0), 0);
  EXPECT_EQ(sdk_path_exists("AppManagerTest"), -1);
}

}  // namespace
}  // namespace appenginetest
