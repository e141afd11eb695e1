// Packages made by tools/dapx_pack.py, checked and unpacked over the simulator's application
// file system, application NVRAM and host files: the section check and the flash cost, where
// every entry goes by product and name, the NVRAM copy, the EIT-data index, and the refusals
// that keep a broken or hostile package from writing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_nvram_support.h"
#include "app_package.h"
#include "app_registry.h"
#include "datastream.h"
#include "dvb_flash_env.h"
#include "dvbcore_test_env.h"
#include "sdk_ffs.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readHost(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeHost(const std::filesystem::path &path, const std::string &text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A compressible text and a pattern that is not.
std::string textOf(size_t n, char seed) {
  std::string s;
  while (s.size() < n) s += std::string("line of ") + seed + " text for the package\n";
  s.resize(n);
  return s;
}

class AppPackageTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    AppManagerNvram_init(1);
    registry = AppRegisterManager_new(nullptr);
    ASSERT_NE(registry, nullptr);
    downloads = AppDownloadManager_new(nullptr, registry);
    ASSERT_NE(downloads, nullptr);
    transfer.data = transferBytes.data();
    AppPackageEntries entries{};
    entries.transferBuffer = [](AppMgrEngine *) { return current->transferPtr(); };
    appmgr_setPackageEntries(&entries);
    current = this;
  }
  void TearDown() override {
    for (AppRegItem *x : loose) AppRegItem_delete(x);
    AppDownloadManager_delete(downloads);
    AppRegisterManager_delete(registry);
    appmgr_setPackageEntries(nullptr);
    AppManagerNvram_init(-1);
    dvbtest::SimulatedFlash::stop();
    EXPECT_EQ(dvbcore_heap_usedSize(), 0) << "blocks left on the heap";
    current = nullptr;
    DvbTest::TearDown();
  }
  AppTransferBuffer *transferPtr() { return &transfer; }

  // An item of the registry's (not registered) with drvid 7 and entry "app/".
  AppRegItem *item(int productId) {
    AppRegItem *x = AppRegItem_new(registry);
    x->productId = productId;
    x->drvid = 7;
    x->id = 0x2a;
    AppText32_set(&x->entry, "app/");
    loose.push_back(x);
    return x;
  }
  void setRaw(const char *list) {
    DVBC_FREE(downloads->rawExtensions);
    downloads->rawExtensions = list ? DVBC_STRDUP(list) : nullptr;
  }
  // Runs the packer; the package's bytes.
  Bytes pack(const std::string &args, const std::string &tool = "package") {
    const std::string out = (dir_ / "out.bin").string();
    dvbtest::run(std::string(APPMGR_PYTHON) + " " + APPMGR_TOOLS + "/dapx_pack.py " + tool + " " + out + " " + args);
    return readHost(out);
  }
  std::string src(const std::string &name, const std::string &content) {
    writeHost(dir_ / "src" / name, content);
    return (dir_ / "src" / name).string();
  }
  // Checks the package in a stream and unpacks its archive.
  int unpack(AppRegItem *x, Bytes package, int productClass, int nvram = 0, int link = 0) {
    DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
    int offset = -1;
    int sections = checkDAPX_type(stream, int(package.size()), &offset, APP_PACKAGE_SOURCE_STREAM);
    int result = -1;
    if (sections & APP_DAPX_FILES) {
      int used = -1;
      result = AppRegItem_parse(x, reinterpret_cast<intptr_t>(stream), APP_PACKAGE_SOURCE_STREAM, int(package.size()),
                                offset + 5, int(package.size()) - offset - 5, nvram, productClass, link, &used, 0,
                                APP_INSTALL_DOWNLOAD);
    }
    DataStream_delete(stream);
    return result;
  }
  static Bytes appFile(const std::string &path) {
    int fd = sdk_ffs_app_open(path.c_str(), "r");
    if (fd <= 0) return Bytes{'-', 'm', 'i', 's', 's', 'i', 'n', 'g'};
    Bytes data(size_t(std::max(sdk_ffs_app_size(fd), 0)));
    if (!data.empty()) sdk_ffs_app_read(fd, data.data(), int(data.size()));
    sdk_ffs_app_close(fd);
    return data;
  }
  // Every file of the application file system, with its path.
  static std::set<std::string> appFiles(const std::string &dir = "/") {
    std::set<std::string> out;
    int handle = sdk_ffs_app_open_dir(dir.c_str());
    if (handle <= 0) return out;
    std::vector<UvoFFSDirEntry> entries;
    for (UvoFFSDirEntry entry{}; sdk_ffs_app_read_dir(handle, &entry) > 0;) entries.push_back(entry);
    sdk_ffs_app_close_dir(handle);
    for (const UvoFFSDirEntry &entry : entries) {
      std::string path = (dir == "/" ? std::string() : dir) + entry.name;
      if (entry.type == UVO_FFS_TYPE_DIR) {
        std::set<std::string> below = appFiles(path + "/");
        out.insert(below.begin(), below.end());
      } else {
        out.insert(path);
      }
    }
    return out;
  }

  static inline AppPackageTest *current = nullptr;

 public:
  AppRegisterManager *registry = nullptr;
  AppDownloadManager *downloads = nullptr;
  std::vector<AppRegItem *> loose;
  std::vector<uint8_t> transferBytes = std::vector<uint8_t>(APP_TRANSFER_BUFFER_SIZE);
  AppTransferBuffer transfer{};
};

TEST_F(AppPackageTest, SectionCheckAndFlashCost) {
  for (auto [n, cost] : std::vector<std::pair<int, int>>{{0, 512}, {454, 512}, {455, 1024}, {960, 1024}, {961, 1536}})
    EXPECT_EQ(app_manager_flash_cost(n), cost) << n;

  src("info.txt", "<info/>");
  src("a.txt", textOf(300, 'a'));
  struct Case {
    const char *what;
    std::string args;
    int sections;
    int offset;  // -1: L1 + 5 of the 7-byte information text
  };
  const std::string file = " --file a.txt=" + (dir_ / "src/a.txt").string();
  const std::string info = " --info " + (dir_ / "src/info.txt").string();
  const std::vector<Case> cases = {
      {"information only", info + " --no-files", APP_DAPX_INFO, 12},
      {"archive first", "--no-info" + file, APP_DAPX_FILES, 0},
      {"both", info + file, APP_DAPX_INFO | APP_DAPX_FILES, 12},
      {"bad second section", info + file + " --bad-second-section", 0, 0},
  };
  for (const Case &c : cases) {
    Bytes package = pack(c.args);
    DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
    int offset = -1;
    EXPECT_EQ(checkDAPX_type(stream, int(package.size()), &offset, APP_PACKAGE_SOURCE_STREAM), c.sections) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;
    EXPECT_EQ(DataStream_tell(stream), 0) << c.what << ": the stream is rewound";
    DataStream_delete(stream);
  }
  // Bytes the packer does not make: another first byte, an information section past the end.
  for (Bytes bad : {Bytes{3, 0, 0, 0, 0}, Bytes{1, 0, 0, 0, 9, 'x'}}) {
    DataStream *stream = DataStream_newBuffer(bad.data(), long(bad.size()), long(bad.size()));
    int offset = -1;
    EXPECT_EQ(checkDAPX_type(stream, int(bad.size()), &offset, APP_PACKAGE_SOURCE_STREAM), 0);
    DataStream_delete(stream);
  }
  EXPECT_TRUE(logged("not 0x1 or 0x2"));
  EXPECT_TRUE(logged("offset1 + 5(14) > filelen(6)"));
  EXPECT_EQ(checkDAPX_type(nullptr, 5, nullptr, APP_PACKAGE_SOURCE_APPFS), 0);
  EXPECT_EQ(checkDAPX_type("no/such.dapx", 5, nullptr, APP_PACKAGE_SOURCE_APPFS), 0);
  EXPECT_TRUE(logged("open 'no/such.dapx' failed"));
}

TEST_F(AppPackageTest, FileSectionCostCountsEveryDistinctDirectoryOnce) {
  src("small", std::string(454, 'x'));
  src("big", std::string(961, 'y'));
  std::string args = "--no-info";
  const std::string small = (dir_ / "src/small").string(), big = (dir_ / "src/big").string();
  // Two directories ("d", "d/e") named in two cases, and the root: 2 * 512 + 512 + 1536 + 512.
  args += " --file 'd/a=" + small + "' --file 'D\\E\\b=" + big + "' --file 'top=" + small + "'";
  Bytes package = pack(args);
  DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
  EXPECT_EQ(app_manager_calc_dapx_file(reinterpret_cast<intptr_t>(stream), 0, APP_PACKAGE_SOURCE_STREAM),
            2 * 512 + 512 + 1536 + 512);
  DataStream_delete(stream);

  // 300 directories: each costs a block, the ones past 256 too.
  std::string many = "--no-info";
  for (int i = 0; i < 300; ++i) many += " --file 'dir" + std::to_string(i) + "/f=" + small + "'";
  package = pack(many);
  stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
  EXPECT_EQ(app_manager_calc_dapx_file(reinterpret_cast<intptr_t>(stream), 0, APP_PACKAGE_SOURCE_STREAM),
            300 * 512 + 300 * 512);
  DataStream_delete(stream);
}

TEST_F(AppPackageTest, EntriesGoWhereTheyBelong) {
  registry->eitDataPath = DVBC_STRDUP("SLD_2/eit/");
  const std::string page = textOf(5000, 'p'), style = textOf(700, 's');
  const std::string pic = "\x89PNG not compressible \x01\x02\x03";
  const std::string conf =
      "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n</configuration>\n";
  const std::string info = " --info " + src("info.txt", "<info/>");
  struct Case {
    const char *what;
    int productId;
    int productClass;
    std::string args;
    int result;
    std::function<void(AppPackageTest &, const Bytes &)> check;
  };
  const std::vector<Case> cases = {
      {"archive alone at offset 5", 9, 1,
       "--no-info --file index.htm=" + src("index.htm", page) + " --file img/s.css=" + src("s.css", style),
       APP_PARSE_HANDLED,
       [&](AppPackageTest &, const Bytes &) {
         EXPECT_EQ(appFile("SLD_7/app/index.htm"), bytesOf(page));
         EXPECT_EQ(appFile("SLD_7/app/img/s.css"), bytesOf(style));
       }},
      {"backslash directories", 9, 1, info + " --file '\\dir\\sub\\a.htm=" + src("a.htm", page) + "'",
       APP_PARSE_HANDLED,
       [&](AppPackageTest &, const Bytes &) { EXPECT_EQ(appFile("SLD_7/app/dir/sub/a.htm"), bytesOf(page)); }},
      {"raw extension byte for byte, another inflated", 9, 1,
       info + " --raw .png.jpg --file p.png=" + src("p.png", pic) + " --file t.htm=" + src("t.htm", page),
       APP_PARSE_HANDLED,
       [&](AppPackageTest &, const Bytes &package) {
         EXPECT_EQ(appFile("SLD_7/app/p.png"), bytesOf(pic));
         EXPECT_EQ(appFile("SLD_7/app/t.htm"), bytesOf(page));
         const Bytes raw = bytesOf(pic);
         EXPECT_NE(std::search(package.begin(), package.end(), raw.begin(), raw.end()), package.end());
         EXPECT_EQ(std::search(package.begin(), package.end(), page.begin(), page.begin() + 200), package.end());
       }},
      {"EIT data stored under its date", APP_KEYPRODUCT_EIT_DATA, 2,
       info + " --file 259-20240105.dat=" + src("e.dat", page) + " --file 259x20240105.dat=" + src("e2.dat", "x") +
           " --file 259-2024015.dat=" + src("e3.dat", "y"),
       APP_PARSE_HANDLED,
       [&](AppPackageTest &t, const Bytes &) {
         // Stored as carried, without inflation.
         EXPECT_NE(appFile("SLD_2/eit/20240105/259-20240105.dat"), Bytes({'-', 'm', 'i', 's', 's', 'i', 'n', 'g'}));
         AppRegItem *x = t.loose.back();
         ASSERT_NE(x->eitinfo, nullptr);
         EXPECT_EQ(x->eitinfo->frequency.one, 0x2590000u);
         EXPECT_EQ(x->eitinfo->date.one, 20240105);
         EXPECT_EQ(countLogged("is not an EIT data name"), 2);
         EXPECT_TRUE(t.registry->flags & APP_REGMGR_EIT_DATA_STORED);
       }},
      {"THUMBS.DB in capitals", 4, 0, "", APP_PARSE_HANDLED,
       [&](AppPackageTest &t, const Bytes &) {
         EXPECT_EQ(t.registry->thumbsItem, t.loose.back());
         ASSERT_EQ(AppRegisterManager_getCount(t.registry), 1);
         AppRegItem *eit = AppRegisterManager_getItem(t.registry, 0);
         EXPECT_EQ(eit->productId, APP_KEYPRODUCT_EIT_DATA);
         ASSERT_EQ(eit->numUrls, 1);
         EXPECT_STREQ(eit->urls[0]->url, "http://h/eit/");
         ASSERT_EQ(eit->numlks, 1);
         EXPECT_STREQ(eit->links[0]->linkname.text, "e.dapx");
         ASSERT_NE(eit->eitinfo, nullptr);
         EXPECT_EQ(eit->eitinfo->date.one, 20240105);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sdktest::Capture::clear();
    std::string args = c.args;
    if (c.productId == 4) {
      Bytes thumbs = pack("--caps --product 'urls=http://h/eit;links=dir/e.dapx;pairs=2590000:20240105'", "thumbs");
      writeHost(dir_ / "src/thumbs", std::string(thumbs.begin(), thumbs.end()));
      args = info + " --file THUMBS.DB=" + (dir_ / "src/thumbs").string();
    }
    if (std::string(c.what).rfind("raw", 0) == 0) setRaw(".png.jpg");
    Bytes package = pack(args);
    AppRegItem *x = item(c.productId);
    EXPECT_EQ(unpack(x, package, c.productClass), c.result);
    c.check(*this, package);
    setRaw(nullptr);
  }
}

TEST_F(AppPackageTest, ConfigurationComesFirstOnceAndOnlyWhenItChanged) {
  const std::string conf = "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\">\n</configuration>\n";
  writeHost(dvbtest::dvbHostPath("dvb-conf.xml"), "old");
  static std::vector<std::string> seen;
  seen.clear();
  AppPackageEntries entries = *appmgr_getPackageEntries();
  entries.channelUrlMap = [](AppRegItem *, const uint8_t *, size_t) {
    Bytes now = readHost(dvbtest::dvbHostPath("dvb-conf.xml"));
    seen.emplace_back(now.begin(), now.end());
    return 1;
  };
  appmgr_setPackageEntries(&entries);
  Bytes package = pack("--file channel_url.db=" + src("c.db", "map") + " --file a.txt=" + src("a.txt", "a") +
                       " --file dvb-conf.xml=" + src("conf.xml", conf) + " --file b.txt=" + src("b.txt", "b"));
  AppRegItem *x = item(2);
  EXPECT_EQ(unpack(x, package, 0), APP_PARSE_HANDLED);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], conf) << "the configuration is written before the first entry is handled";
  EXPECT_EQ(countLogged("me->flag_saved="), 1);
  EXPECT_TRUE(registry->flags & APP_REGMGR_CONFIG_RECEIVED);

  // The same configuration again is not written again.
  writeHost(dvbtest::dvbHostPath("dvb-conf.xml"), "edited");
  EXPECT_EQ(unpack(item(2), package, 0), APP_PARSE_HANDLED);
  EXPECT_EQ(readHost(dvbtest::dvbHostPath("dvb-conf.xml")), bytesOf("edited"));
}

TEST_F(AppPackageTest, ARefusedConfigurationLeavesTheOldFile) {
  const std::string old = "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\"><old/></configuration>\n";
  const std::string good = "<?xml version=\"1.0\"?>\n<configuration version=\"1.0\"></configuration>\n";
  struct Case {
    const char *what;
    std::string content;
    std::string ini;
  };
  for (const Case &c : std::vector<Case>{{"not a configuration", "<html>no</html>", ""},
                                         {"cut short", good.substr(0, 30), ""},
                                         {"write refused", good, "test-file-support = 1\n"}}) {
    SCOPED_TRACE(c.what);
    writeHost(dvbtest::dvbHostPath("dvb-conf.xml"), old);
    Bytes package = pack("--no-info --file dvb-conf.xml=" + src("conf.xml", c.content));
    configure(c.ini);
    EXPECT_EQ(unpack(item(2), package, 0), APP_PARSE_HANDLED);
    configure("");
    EXPECT_EQ(readHost(dvbtest::dvbHostPath("dvb-conf.xml")), bytesOf(old));
    EXPECT_EQ(registry->configCrc, 0u);
  }
}

TEST_F(AppPackageTest, BrokenOrHostileEntriesWriteNothingOutsideTheirFolder) {
  const std::string page = textOf(3000, 'q');
  const std::string good = " --file ok.htm=" + src("ok.htm", page);
  const std::string payload = src("x", "evil");
  // A truncated compressed entry: nothing of the package is written.
  Bytes truncated = pack("--no-info" + good + " --file t.htm=" + src("t.htm", page) + " --truncate t.htm");
  EXPECT_EQ(unpack(item(9), truncated, 1), 0);
  EXPECT_TRUE(logged("zlib_uncompress fail"));
  EXPECT_TRUE(appFiles().empty());

  std::string hostile = "--no-info" + good;
  for (const char *name : {"../x", "/../x", "\\/x", "a/../../x", "a\\..\\..\\x"})
    hostile += std::string(" --file '") + name + "=" + payload + "'";
  hostile += " --file '" + std::string(200, 'n') + "=" + payload + "'";
  hostile += " --hexfile 61006263=" + payload + " --hexfile 610a62=" + payload;
  EXPECT_EQ(unpack(item(9), pack(hostile), 1), APP_PARSE_HANDLED);
  EXPECT_EQ(appFiles(), std::set<std::string>({"SLD_7/app/ok.htm"}));
  EXPECT_EQ(countLogged("refused entry name"), 8);
}

TEST_F(AppPackageTest, NvramApplicationKeepsOnlyItsPromptsInTheCache) {
  const std::string page = textOf(3000, 'n');
  AppRegItem *x = item(9);
  addLinkApp(x, "main.dapx");
  ASSERT_NE(appnvramtest::storeFile("oldcopy.dapx", appnvramtest::pattern(100, 1)), nullptr);
  AppText32_set(&x->links[0]->savedapx, "oldcopy.dapx");
  Bytes package = pack("--info " + src("i.txt", "<info/>") + " --file index.htm=" + src("index.htm", page) +
                       " --file tips.ttb=" + src("tips.ttb", "prompt text"));
  EXPECT_EQ(unpack(x, package, 1, 1, 0), APP_PARSE_HANDLED | APP_PARSE_NVRAM_COPY);
  EXPECT_EQ(appFiles(), std::set<std::string>({"SLD_7/app/tips.ttb"}));
  const std::string saved = x->links[0]->savedapx.text;
  EXPECT_EQ(saved.rfind("2a", 0), 0u) << saved;
  Bytes stored;
  EXPECT_TRUE(appnvramtest::readFile(saved, &stored));
  EXPECT_EQ(stored, package);
  EXPECT_EQ(appnvramtest::names(), std::vector<std::string>({saved}));

  // A reinstall whose package is broken keeps that copy.
  Bytes broken = pack("--no-info --file index.htm=" + src("index.htm", page) + " --truncate index.htm");
  EXPECT_EQ(unpack(x, broken, 1, 1, 0), 0);
  EXPECT_STREQ(x->links[0]->savedapx.text, saved.c_str());
  EXPECT_TRUE(appnvramtest::readFile(saved));
}

TEST_F(AppPackageTest, AHeldTransferBufferIsNotOverwritten) {
  // An NVRAM file open for reading is served from the transfer buffer meanwhile.
  std::fill(transferBytes.begin(), transferBytes.end(), uint8_t(0x5a));
  transfer.flag_buffer_hold = 1;
  const std::string page = textOf(20000, 'h');
  EXPECT_EQ(unpack(item(9), pack("--no-info --file h.htm=" + src("h.htm", page)), 1), APP_PARSE_HANDLED);
  EXPECT_EQ(appFile("SLD_7/app/h.htm"), bytesOf(page));
  EXPECT_TRUE(logged("pAppMgrEngine->flag_buffer_hold!!!"));
  EXPECT_EQ(transfer.flag_buffer_hold, 1u);
  EXPECT_TRUE(std::all_of(transferBytes.begin(), transferBytes.end(), [](uint8_t b) { return b == 0x5a; }));
  // Free again: the unpacker borrows it and gives it back.
  transfer.flag_buffer_hold = 0;
  EXPECT_EQ(unpack(item(9), pack("--no-info --file h.htm=" + src("h.htm", page)), 1), APP_PARSE_HANDLED);
  EXPECT_EQ(transfer.flag_buffer_hold, 0u);
}

// Space in the application cache and the NVRAM, over the same stores.
class AppSpaceTest : public AppPackageTest {
 protected:
  void TearDown() override {
    sdk_testClock_reset();
    AppPackageTest::TearDown();
  }
  // A registered, installed item whose folder holds one file of that many bytes.
  AppRegItem *installed(int productId, int priority, int64_t lastOpen, int bytes, const char *entry) {
    AppRegItem *x = AppRegItem_new(registry);
    x->productId = productId;
    x->drvid = 3;
    AppText32_set(&x->entry, entry);
    AppText64_set(&x->source, entry);
    addLinkApp(x, (std::string(entry, std::strlen(entry) - 1) + ".dapx").c_str());
    addUpdateUrl(x, (std::string("http://h/") + entry).c_str());
    x->flags |= APP_FLAG_INSTALLED | (uint32_t(priority) << APP_FLAG_PRIORITY_SHIFT);
    x->last_open_time = lastOpen;
    AppRegItem *kept = registerManagerAdd(registry, x, APP_INSTALL_DOWNLOAD, 0);
    if (kept != x) AppRegItem_delete(x);
    if (bytes > 0) writeApp(std::string("SLD_3/") + entry + "f.bin", bytes);
    return kept;
  }
  static void writeApp(const std::string &path, int bytes) {
    Bytes data(size_t(bytes), 0x11);
    sdk_ffs_app_dir_create_path(path.substr(0, path.rfind('/')).c_str());
    int fd = sdk_ffs_app_open(path.c_str(), "w");
    ASSERT_GT(fd, 0) << path;
    sdk_ffs_app_write(fd, data.data(), bytes);
    sdk_ffs_app_close(fd);
  }
  static bool has(const AppRegItem *x) { return x->flags & APP_FLAG_INSTALLED; }
  static int today() {
    int64_t seconds = sdk_time_getWallClock(nullptr);
    SdkTm *tm = sdk_localtime(&seconds);
    return (tm->tm_year + 1900) * 10000 + (tm->tm_mon + 1) * 100 + tm->tm_mday;
  }
};

TEST_F(AppSpaceTest, SavedPackagesGetFreshNamesAndTheirFlashCost) {
  sdk_testClock_hold(1);
  AppRegItem *x = installed(9, 0, 0, 0, "s/");
  AppDownload *d = download(downloads, x, nullptr, APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL);
  ASSERT_NE(d, nullptr);
  d->currentFile = &d->files[0];
  Bytes package = pack("--info " + src("i.txt", "<info/>") + " --file a.htm=" + src("a.htm", textOf(3000, 'v')));
  std::vector<unsigned> numbers;
  for (int i = 0; i < 2; ++i) {
    DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
    d->files[0].sourceKind = APP_SOURCE_STREAM;
    EXPECT_EQ(AppDownloadManager_saveToAppCache(downloads, d, stream, int(package.size())), 1);
    DataStream_delete(stream);
    std::string path = d->files[0].localPath;
    ASSERT_EQ(path.rfind("appDAPXPath/", 0), 0u) << path;
    EXPECT_EQ(appFile(path), package);
    numbers.push_back(unsigned(std::stoul(path.substr(12), nullptr, 16)));
    EXPECT_EQ(d->files[0].sourceKind, APP_SOURCE_APPFS);
    EXPECT_EQ(d->files[0].flashCost, app_manager_flash_cost(int64_t(package.size())));
  }
  EXPECT_EQ(numbers[1], numbers[0] + 1);
  // A copy already in the cache is not saved again; its address is marked.
  EXPECT_EQ(AppDownloadManager_saveToAppCache(downloads, d, d->files[0].localPath, int(package.size())), 0);
  EXPECT_TRUE(logged("saveToAppCache storage status error"));
  EXPECT_EQ(AppDownload_answeringAddress(d)->status, STATUS_DERROR);
}

TEST_F(AppSpaceTest, EvictionFollowsPriorityAgeAndTheKeepRules) {
  struct Case {
    const char *what;
    bool current;      // the newest application is the current one
    bool keyApp;       // the newest application is a key application
    bool eitToday;     // an old EIT-data item holds today's data
    int need;          // bytes over the free space
    std::vector<bool> left;  // old, newer, newest, eit still installed
    int result;
  };
  // The EIT-data item was opened first of all; its data of another day frees 1,024 bytes.
  const std::vector<Case> cases = {
      {"the oldest goes first", false, false, false, 3000, {false, true, true, false}, 1},
      {"the current application stays, the oldest goes", true, false, false, 3000, {false, true, true, false}, 1},
      {"a key application goes first while another is current", true, true, false, 3000, {true, true, false, true}, 1},
      {"today's EIT data is never evicted", false, false, true, 3000, {false, true, true, true}, 1},
      {"more than everything: 0 after the evictions", false, false, true, 4000000, {false, false, false, true}, 0},
  };
  const int day = today();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AppRegItem *eit = installed(APP_KEYPRODUCT_EIT_DATA, 0, 1, 0, "eit/");
    if (registry->eitDataPath == nullptr) registry->eitDataPath = DVBC_STRDUP("SLD_3/eitdata/");
    const int date = c.eitToday ? day : 20200101;
    AppRegItem_addEitInfo(eit, 0x1230000, date, 1, 0);
    const std::string eitFile = "SLD_3/eitdata/" + std::to_string(date) + "/123-" + std::to_string(date) + ".dat";
    writeApp(eitFile, 100);
    AppRegItem *old = installed(9, 0, 10, 20000, "old/");
    AppRegItem *newer = installed(10, 0, 20, 20000, "newer/");
    AppRegItem *newest = installed(c.keyApp ? 1 : 11, 0, 30, 20000, "newest/");
    AppRegItem *nvram = installed(12, 0, 5, 20000, "nv/");
    nvram->flags |= APP_FLAG_IN_NVRAM;
    registry->pCurrentApp = c.current ? (c.keyApp ? newer : newest) : nullptr;
    if (c.current && !c.keyApp) newest->last_open_time = 2;  // older than "old", but current
    const int free = sdk_ffs_app_free_space(1);
    EXPECT_EQ(AppCachefreespace(nullptr, free + c.need, nullptr, nullptr), c.result);
    const bool eitLeft = has(eit);
    EXPECT_EQ(sdk_ffs_app_file_exist(eitFile.c_str()) != 0, eitLeft);
    if (!eitLeft) EXPECT_FALSE(sdk_ffs_app_dir_exist("SLD_3/eitdata/20200101/")) << "the empty date folder goes";
    EXPECT_EQ(std::vector<bool>({has(old), has(newer), has(newest), eitLeft}), c.left);
    EXPECT_TRUE(has(nvram)) << "an application in the NVRAM is not evicted";
    EXPECT_EQ(sdk_ffs_app_file_exist("SLD_3/old/f.bin") != 0, has(old));
    registry->pCurrentApp = nullptr;
    while (AppRegisterManager_getCount(registry) > 0)
      uninstallRegitem(registry, AppRegisterManager_getItem(registry, 0), 1);
    sdk_ffs_app_remove_dir("SLD_3/");
  }
}

TEST_F(AppSpaceTest, CheckFreeSpaceInstallsAFinishedDownloadBeforeEvicting) {
  AppRegItem *x = installed(9, 0, 10, 30000, "victim/");
  AppRegItem *y = installed(10, 0, 20, 0, "done/");
  writeApp("appDAPXPath/saved.dapx", 30000);
  AppDownload *d = download(downloads, y, nullptr, APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL);
  ASSERT_NE(d, nullptr);
  d->dstatus = STATUS_DSUCCESS;
  AppRegItem *parsed = AppRegItem_new(registry);
  ASSERT_TRUE(parsed);
  d->items = static_cast<AppRegItem **>(DVBC_CALLOC(1, sizeof(AppRegItem *)));
  d->items[0] = parsed;
  d->nums = d->capItems = 1;
  static int installs;
  installs = 0;
  AppPackageEntries entries = *appmgr_getPackageEntries();
  entries.install = [](AppDownload *done, const void *source, int, int, int) {
    EXPECT_EQ(source, nullptr);
    ++installs;
    sdk_ffs_app_remove("appDAPXPath/saved.dapx");  // the saved package goes once unpacked
    done->dstatus = STATUS_IFINISH;
    return 1;
  };
  appmgr_setPackageEntries(&entries);
  const int need = sdk_ffs_app_free_space(1) + 1000;
  EXPECT_EQ(checkFreeSpace(downloads, need), 1);
  EXPECT_EQ(installs, 1);
  EXPECT_TRUE(has(x)) << "nothing evicted";
  // Nothing left to install: the eviction makes the room.
  EXPECT_EQ(checkFreeSpace(downloads, sdk_ffs_app_free_space(1) + 1000), 1);
  EXPECT_EQ(installs, 1);
  EXPECT_FALSE(has(x));
}

TEST_F(AppSpaceTest, NvramRoomComesFromOrphansThenTheLargestOfTheLowestPriority) {
  using appnvramtest::L;
  auto nvItem = [&](const char *entry, int priority, int size, const char *record) {
    AppRegItem *x = installed(20 + priority * 10 + size % 7, priority, 1, 0, entry);
    x->flags = (x->flags & ~APP_FLAG_STORAGE_MASK) | APP_STORAGE_NVRAM | APP_FLAG_IN_NVRAM;
    x->size = size;
    EXPECT_NE(appnvramtest::storeFile(record, appnvramtest::pattern(L + 10, 3)), nullptr);
    AppText32_set(&x->links[0]->savedapx, record);
    return x;
  };
  ASSERT_NE(appnvramtest::storeFile("orphan.dapx", appnvramtest::pattern(100, 2)), nullptr);
  AppRegItem *small = nvItem("a/", 0, 100, "a.dapx");
  AppRegItem *large = nvItem("b/", 0, 300, "b.dapx");
  AppRegItem *high = nvItem("c/", 1, 900, "c.dapx");
  ASSERT_EQ(AppManagerNvram_getFreeSpace(), L);
  // Two sectors: the orphan is enough.
  EXPECT_EQ(Nvramfreespace(nullptr, 2 * L, nullptr, nullptr), 1);
  EXPECT_EQ(appnvramtest::names(), std::vector<std::string>({"a.dapx", "b.dapx", "c.dapx"}));
  // Three more: the largest of priority 0 goes, the others stay.
  EXPECT_EQ(Nvramfreespace(nullptr, 4 * L, nullptr, nullptr), 1);
  EXPECT_EQ(appnvramtest::names(), std::vector<std::string>({"a.dapx", "c.dapx"}));
  EXPECT_STREQ(large->links[0]->savedapx.text, "");
  EXPECT_STREQ(small->links[0]->savedapx.text, "a.dapx");
  EXPECT_STREQ(high->links[0]->savedapx.text, "c.dapx");
  // More than the store: 0, after taking the largest item of each level (priority 0's
  // largest has no records left, so the level gives up).
  EXPECT_EQ(Nvramfreespace(nullptr, 100 * L, nullptr, nullptr), 0);
  EXPECT_EQ(appnvramtest::names(), std::vector<std::string>({"a.dapx"}));
  AppMgrEngine_printMemory(nullptr);
  EXPECT_TRUE(logged("APPMANAGER.memory nvram     total :0x080000"));
  EXPECT_TRUE(logged("APPMANAGER.memory oc_cache  total :"));
  EXPECT_TRUE(logged("APPMANAGER.memory app_cache total :"));
}

}  // namespace
