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
#include <thread>
#include <vector>

#include "app_download.h"
#include "app_nvram_support.h"
#include "app_package.h"
#include "app_registry.h"
#include "datastream.h"
#include "dvb_flash_env.h"
#include "dvbc_shell_env.h"
#include "dvbcore_test_env.h"
#include "sdk_ffs.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"

// Drives the package code through its public calls and observes it from outside: log lines, stored
// files, registry fields, posted events. Three fixtures build on one another. The first sets up
// flash, NVRAM, registry and download manager, the second adds installed items and a movable
// clock, the third replaces transfers, tuner values and installation with recorders. The callbacks
// are plain function pointers, so they reach the running test through static pointers that SetUp
// fills. Table tests share one fixture between their rows, so every loop clears the state a row
// leaves behind.
extern "C" void dvbcore_forgetInterfaces(void);
extern "C" int dvbcore_lookupInterfaces(void);

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as an empty vector, the same as an empty file. A caller that
// must tell the two apart has to check existence itself.
Bytes readHost(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces any earlier content, so tests can rewrite the same
// host file between steps.
void writeHost(const std::filesystem::path &path, const std::string &text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A compressible text and a pattern that is not.
std::string textOf(size_t n, char seed) {
  // Whole lines are appended until at least n bytes exist, then the surplus is cut, so the length
  // is exact even when it falls inside a line. The seed letter keeps two texts different.
  std::string s;
  while (s.size() < n) s += std::string("line of ") + seed + " text for the package\n";
  s.resize(n);
  return s;
}

// Base fixture: simulated flash and NVRAM with a registry and a download manager on top. Tests
// build a package with pack(), feed it to unpack() with an item from item(), then compare the
// stores through appFile() and appFiles().
class AppPackageTest : public dvbtest::DvbTest {
 public:
  void SetUp() override {
    DvbTest::SetUp();
    // A fatal failure inside a helper returns from that helper alone. The macro passes the stop on
    // to SetUp, so nothing is built over a flash that did not start.
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    AppManagerNvram_init(1);
    registry = AppRegisterManager_new(nullptr);
    ASSERT_NE(registry, nullptr);
    // The download manager is given the registry, so it is created second and TearDown deletes it
    // first.
    downloads = AppDownloadManager_new(nullptr, registry);
    ASSERT_NE(downloads, nullptr);
    transfer.data = transferBytes.data();
    AppPackageEntries entries{};
    // A lambda that captures nothing converts to a function pointer, so it cannot hold this
    // fixture and goes through current. That pointer is set at the end of SetUp, so nothing before
    // then may ask for the transfer buffer.
    entries.transferBuffer = [](AppMgrEngine *) { return current->transferPtr(); };
    appmgr_setPackageEntries(&entries);
    current = this;
  }
  void TearDown() override {
    // Items from item() were never registered, so the registry does not release them. They go
    // first, while the registry they were made with still exists.
    for (AppRegItem *x : loose) AppRegItem_delete(x);
    AppDownloadManager_delete(downloads);
    AppRegisterManager_delete(registry);
    appmgr_setPackageEntries(nullptr);
    AppManagerNvram_init(-1);
    dvbtest::SimulatedFlash::stop();
    // Comes after the items, the managers and the flash are gone, so anything still counted is a
    // leak of the test or of the code. Strings that tests hang on a manager with DVBC_STRDUP count
    // too, so the manager must free them.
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
    // TearDown deletes what is listed here. Checks that need the item of the current row take
    // loose.back(), so the newest item must stay last.
    loose.push_back(x);
    return x;
  }
  // The old list is freed before the new one is stored. The copy comes from the DVBC heap because
  // it belongs to the download manager from then on, and null clears the list.
  void setRaw(const char *list) {
    DVBC_FREE(downloads->rawExtensions);
    downloads->rawExtensions = list ? DVBC_STRDUP(list) : nullptr;
  }
  // Runs the packer; the package's bytes.
  Bytes pack(const std::string &args, const std::string &tool = "package") {
    // One output path serves every call. The bytes are read back at once, so a later pack() may
    // overwrite the file without touching packages already in memory.
    const std::string out = (dir_ / "out.bin").string();
    dvbtest::run(std::string(APPMGR_PYTHON) + " " + APPMGR_TOOLS + "/dapx_pack.py " + tool + " " + out + " " + args);
    return readHost(out);
  }
  // Returns the host path for the right side of a "name=path" argument. The name inside the
  // package is chosen separately, and writing the same source name again replaces the content, so
  // pack() has to run before a name is reused.
  std::string src(const std::string &name, const std::string &content) {
    writeHost(dir_ / "src" / name, content);
    return (dir_ / "src" / name).string();
  }
  // Checks the package in a stream and unpacks its archive.
  int unpack(AppRegItem *x, Bytes package, int productClass, int nvram = 0, int link = 0) {
    // The package is taken by value, so the buffer under the stream lives until the stream is
    // deleted below.
    DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
    int offset = -1;
    int sections = checkDAPX_type(stream, int(package.size()), &offset, APP_PACKAGE_SOURCE_STREAM);
    // Stays -1 when the check finds no archive section, which keeps that apart from 0, the answer
    // of a parse that refused the archive.
    int result = -1;
    if (sections & APP_DAPX_FILES) {
      int used = -1;
      // The offset names the start of the archive section, and the archive itself begins after its
      // 5-byte header. With a 7-byte information text the offset is 12, so parsing starts at 17
      // and covers the package size less 17.
      result = AppRegItem_parse(x, reinterpret_cast<intptr_t>(stream), APP_PACKAGE_SOURCE_STREAM, int(package.size()),
                                offset + 5, int(package.size()) - offset - 5, nvram, productClass, link, &used, 0,
                                APP_INSTALL_DOWNLOAD);
    }
    DataStream_delete(stream);
    return result;
  }
  static Bytes appFile(const std::string &path) {
    int fd = sdk_ffs_app_open(path.c_str(), "r");
    // A file that does not open gives the letters of "missing" instead of an empty vector, so a
    // comparison cannot confuse an absent file with an empty one.
    if (fd <= 0) return Bytes{'-', 'm', 'i', 's', 's', 'i', 'n', 'g'};
    // A negative size is raised to 0 first; converted directly to size_t it would ask for an
    // enormous vector.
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
    // The entries are collected and the handle closed before any subfolder is visited, so the
    // recursion holds one directory handle at a time however deep the tree is.
    std::vector<UvoFFSDirEntry> entries;
    for (UvoFFSDirEntry entry{}; sdk_ffs_app_read_dir(handle, &entry) > 0;) entries.push_back(entry);
    sdk_ffs_app_close_dir(handle);
    for (const UvoFFSDirEntry &entry : entries) {
      // The root adds no prefix, so results read "SLD_7/app/ok.htm" without a leading slash.
      // Subfolders are passed down with a trailing slash, which lets names be joined directly. An
      // empty folder adds nothing to the set.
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

  // Static because the transfer buffer callback carries no fixture argument. TearDown resets it to
  // null.
  static inline AppPackageTest *current = nullptr;

 public:
  AppRegisterManager *registry = nullptr;
  AppDownloadManager *downloads = nullptr;
  std::vector<AppRegItem *> loose;
  // SetUp hands data() of this vector to transfer, so the vector must not be resized afterwards or
  // the descriptor would point at freed memory.
  std::vector<uint8_t> transferBytes = std::vector<uint8_t>(APP_TRANSFER_BUFFER_SIZE);
  AppTransferBuffer transfer{};
};

TEST_F(AppPackageTest, SectionCheckAndFlashCost) {
  // The pairs sit on both sides of a block boundary. The first 512-byte block takes 454 bytes of
  // content and the second 506 more, hence 960 still costs two blocks and 961 costs three. An
  // empty file costs a block as well.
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
  // With information only, 12 is also the end of the package. The row with the bad second section
  // shows that a good first section does not save the rest: the result is 0, and the offset
  // becomes 0 although it went in as -1.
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
    // The caller goes on to parse the same stream with offsets counted from its start, as unpack()
    // does.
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
  // The second byte list announces 9 bytes of information text and carries one. Length 9 plus the
  // 5-byte header is 14, beyond the 6 bytes present, so the announced length is refused before it
  // is used.
  EXPECT_TRUE(logged("offset1 + 5(14) > filelen(6)"));
  // A null source and a path that does not exist both answer 0, and the offset pointer may be null
  // in both calls.
  EXPECT_EQ(checkDAPX_type(nullptr, 5, nullptr, APP_PACKAGE_SOURCE_APPFS), 0);
  EXPECT_EQ(checkDAPX_type("no/such.dapx", 5, nullptr, APP_PACKAGE_SOURCE_APPFS), 0);
  EXPECT_TRUE(logged("open 'no/such.dapx' failed"));
}

TEST_F(AppPackageTest, FileSectionCostCountsEveryDistinctDirectoryOnce) {
  // The sizes are chosen at the block limits: 454 bytes just fit one block and 961 just need a
  // third, so an error of one byte in the cost would change the total.
  src("small", std::string(454, 'x'));
  src("big", std::string(961, 'y'));
  std::string args = "--no-info";
  const std::string small = (dir_ / "src/small").string(), big = (dir_ / "src/big").string();
  // Two directories ("d", "d/e") named in two cases, and the root: 2 * 512 + 512 + 1536 + 512.
  args += " --file 'd/a=" + small + "' --file 'D\\E\\b=" + big + "' --file 'top=" + small + "'";
  Bytes package = pack(args);
  DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
  // The files cost 512 + 1536 + 512 = 2560 bytes. The expected 3584 leaves 1024 for directories,
  // two blocks, so "d" and "D" with its backslash path must be folded to one spelling before they
  // are counted.
  EXPECT_EQ(app_manager_calc_dapx_file(reinterpret_cast<intptr_t>(stream), 0, APP_PACKAGE_SOURCE_STREAM),
            2 * 512 + 512 + 1536 + 512);
  DataStream_delete(stream);

  // 300 directories: each costs a block, the ones past 256 too.
  std::string many = "--no-info";
  for (int i = 0; i < 300; ++i) many += " --file 'dir" + std::to_string(i) + "/f=" + small + "'";
  package = pack(many);
  stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
  // Each small file and its directory cost one block, so 600 blocks or 307200 bytes are expected.
  // A directory table that stopped counting at 256 would come out 44 blocks short.
  EXPECT_EQ(app_manager_calc_dapx_file(reinterpret_cast<intptr_t>(stream), 0, APP_PACKAGE_SOURCE_STREAM),
            300 * 512 + 300 * 512);
  DataStream_delete(stream);
}

TEST_F(AppPackageTest, EntriesGoWhereTheyBelong) {
  // Copied onto the DVBC heap because the registry owns the string. Its prefix differs from the
  // item's "SLD_7/app/", so an EIT file written to the application folder would be noticed.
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
    // The check receives the packed bytes as well as the fixture, so a row can look at how an
    // entry was carried and not only at where it ended up.
    std::function<void(AppPackageTest &, const Bytes &)> check;
  };
  const std::vector<Case> cases = {
      {"archive alone at offset 5", 9, 1,
       "--no-info --file index.htm=" + src("index.htm", page) + " --file img/s.css=" + src("s.css", style),
       APP_PARSE_HANDLED,
       [&](AppPackageTest &, const Bytes &) {
         // The target folder is made of the item's drvid 7 and its entry "app/", both set by
         // item(), followed by the directories in the entry name.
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
         // The picture's bytes appear unchanged in the package while the first 200 bytes of the
         // page do not. This proves that one entry was carried raw and the other compressed, so
         // the two file comparisons above exercise different paths.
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
         // The digits before the dash are read as hexadecimal and placed in the upper half: "259"
         // becomes 0x259 shifted left by 16, or 0x2590000. The date behind the dash is kept as the
         // decimal number 20240105.
         EXPECT_EQ(x->eitinfo->frequency.one, 0x2590000u);
         EXPECT_EQ(x->eitinfo->date.one, 20240105);
         // One refused name has an x in place of the dash, the other a date of seven digits.
         // Neither makes the package fail; they are logged and skipped.
         EXPECT_EQ(countLogged("is not an EIT data name"), 2);
         EXPECT_TRUE(t.registry->flags & APP_REGMGR_EIT_DATA_STORED);
       }},
      {"THUMBS.DB in capitals", 4, 0, "", APP_PARSE_HANDLED,
       [&](AppPackageTest &t, const Bytes &) {
         EXPECT_EQ(t.registry->thumbsItem, t.loose.back());
         // The unpacked item itself is not registered, so the single registered item is the one
         // created from the product record inside THUMBS.DB.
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
    // The captured log is emptied for each row, so countLogged() does not count lines of the rows
    // before it.
    sdktest::Capture::clear();
    std::string args = c.args;
    // This row has a package within a package: the thumbs tool writes the product list, which then
    // becomes the THUMBS.DB entry of an ordinary package. It needs files made at run time, so its
    // arguments are built here and not in the table.
    if (c.productId == 4) {
      Bytes thumbs = pack("--caps --product 'urls=http://h/eit;links=dir/e.dapx;pairs=2590000:20240105'", "thumbs");
      writeHost(dir_ / "src/thumbs", std::string(thumbs.begin(), thumbs.end()));
      args = info + " --file THUMBS.DB=" + (dir_ / "src/thumbs").string();
    }
    // The extension list must agree with the packer's --raw option for this row, since the
    // unpacker decides by extension whether to inflate an entry. It is cleared after the row so
    // that the others run without it.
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
  // Static so that the callback, which captures nothing, can append to it. It outlives the test
  // object, which is why it is cleared before use.
  static std::vector<std::string> seen;
  seen.clear();
  // Starts from the entries already installed, so the transfer buffer callback of SetUp stays in
  // place while one entry is replaced.
  AppPackageEntries entries = *appmgr_getPackageEntries();
  entries.channelUrlMap = [](AppRegItem *, const uint8_t *, size_t) {
    // Reads the host file at the moment the channel map is handled. That entry is packed first and
    // the configuration third, so seeing the new text here proves the configuration was pulled
    // ahead of the package order.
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
  // The file was changed behind the registry's back and stays as edited. Whether a configuration
  // is new is therefore judged against what was last received, not against the file on disk.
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
  // The first two rows fail on the content: a different document, and a configuration cut after 30
  // characters. The third has good content, but the setting in its ini text makes the write fail.
  for (const Case &c : std::vector<Case>{{"not a configuration", "<html>no</html>", ""},
                                         {"cut short", good.substr(0, 30), ""},
                                         {"write refused", good, "test-file-support = 1\n"}}) {
    SCOPED_TRACE(c.what);
    writeHost(dvbtest::dvbHostPath("dvb-conf.xml"), old);
    Bytes package = pack("--no-info --file dvb-conf.xml=" + src("conf.xml", c.content));
    // The setting applies to the unpacking alone; it is withdrawn before the results are read and
    // before the next row writes the old file again.
    configure(c.ini);
    // A refused configuration does not fail the package, so the answer is the same as for a good
    // one.
    EXPECT_EQ(unpack(item(2), package, 0), APP_PARSE_HANDLED);
    configure("");
    EXPECT_EQ(readHost(dvbtest::dvbHostPath("dvb-conf.xml")), bytesOf(old));
    // The checksum is not recorded for a refused configuration. If it were, a later delivery of
    // the same text would pass as unchanged and never be written.
    EXPECT_EQ(registry->configCrc, 0u);
  }
}

TEST_F(AppPackageTest, BrokenOrHostileEntriesWriteNothingOutsideTheirFolder) {
  const std::string page = textOf(3000, 'q');
  const std::string good = " --file ok.htm=" + src("ok.htm", page);
  const std::string payload = src("x", "evil");
  // A truncated compressed entry: nothing of the package is written.
  Bytes truncated = pack("--no-info" + good + " --file t.htm=" + src("t.htm", page) + " --truncate t.htm");
  // The good entry comes before the truncated one, yet nothing appears in the file system. Every
  // entry therefore has to be proved readable before the first is written.
  EXPECT_EQ(unpack(item(9), truncated, 1), 0);
  EXPECT_TRUE(logged("zlib_uncompress fail"));
  EXPECT_TRUE(appFiles().empty());

  std::string hostile = "--no-info" + good;
  // The names climb out of the folder with either separator, with and without a leading one.
  // "a/../../x" goes down one level and up two, so counting levels in a plain prefix check would
  // not catch it.
  for (const char *name : {"../x", "/../x", "\\/x", "a/../../x", "a\\..\\..\\x"})
    hostile += std::string(" --file '") + name + "=" + payload + "'";
  hostile += " --file '" + std::string(200, 'n') + "=" + payload + "'";
  // These names are given in hexadecimal because they contain a zero byte and a line feed, which a
  // command line cannot carry reliably.
  hostile += " --hexfile 61006263=" + payload + " --hexfile 610a62=" + payload;
  // Unlike truncation, a bad name costs just its own entry: the package is handled and ok.htm is
  // written. The 8 refusals below are five climbing names, one of 200 characters and two with
  // control bytes.
  EXPECT_EQ(unpack(item(9), pack(hostile), 1), APP_PARSE_HANDLED);
  EXPECT_EQ(appFiles(), std::set<std::string>({"SLD_7/app/ok.htm"}));
  EXPECT_EQ(countLogged("refused entry name"), 8);
}

TEST_F(AppPackageTest, NvramApplicationKeepsOnlyItsPromptsInTheCache) {
  const std::string page = textOf(3000, 'n');
  AppRegItem *x = item(9);
  addLinkApp(x, "main.dapx");
  // An earlier copy is placed in the NVRAM and named by the link, so the test can see that a
  // successful unpacking replaces it: at the end of the first step one file name is left.
  ASSERT_NE(appnvramtest::storeFile("oldcopy.dapx", appnvramtest::pattern(100, 1)), nullptr);
  AppText32_set(&x->links[0]->savedapx, "oldcopy.dapx");
  Bytes package = pack("--info " + src("i.txt", "<info/>") + " --file index.htm=" + src("index.htm", page) +
                       " --file tips.ttb=" + src("tips.ttb", "prompt text"));
  EXPECT_EQ(unpack(x, package, 1, 1, 0), APP_PARSE_HANDLED | APP_PARSE_NVRAM_COPY);
  // The page stays inside the stored package and does not take cache space; the prompt file is
  // unpacked to the cache.
  EXPECT_EQ(appFiles(), std::set<std::string>({"SLD_7/app/tips.ttb"}));
  const std::string saved = x->links[0]->savedapx.text;
  // The new name begins with the item's id 0x2a written in hexadecimal, so it can be traced to its
  // item.
  EXPECT_EQ(saved.rfind("2a", 0), 0u) << saved;
  Bytes stored;
  EXPECT_TRUE(appnvramtest::readFile(saved, &stored));
  EXPECT_EQ(stored, package);
  EXPECT_EQ(appnvramtest::names(), std::vector<std::string>({saved}));

  // A reinstall whose package is broken keeps that copy.
  Bytes broken = pack("--no-info --file index.htm=" + src("index.htm", page) + " --truncate index.htm");
  // The broken package is refused before the stored one is touched. Removing the old copy first
  // would leave the application with neither.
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
  // The page is still unpacked correctly, so the unpacker must fall back to memory of its own when
  // the shared buffer is taken.
  EXPECT_EQ(appFile("SLD_7/app/h.htm"), bytesOf(page));
  EXPECT_TRUE(logged("pAppMgrEngine->flag_buffer_hold!!!"));
  // The hold belongs to the reader, so the unpacker must neither clear it nor count it as its own.
  EXPECT_EQ(transfer.flag_buffer_hold, 1u);
  EXPECT_TRUE(std::all_of(transferBytes.begin(), transferBytes.end(), [](uint8_t b) { return b == 0x5a; }));
  // Free again: the unpacker borrows it and gives it back.
  transfer.flag_buffer_hold = 0;
  EXPECT_EQ(unpack(item(9), pack("--no-info --file h.htm=" + src("h.htm", page)), 1), APP_PARSE_HANDLED);
  // After a normal run the flag has to be 0 again, or the next user would find the buffer held for
  // good.
  EXPECT_EQ(transfer.flag_buffer_hold, 0u);
}

// Space in the application cache and the NVRAM, over the same stores.
class AppSpaceTest : public AppPackageTest {
 public:
  void TearDown() override {
    // The clock is put back before the base clean-up, so time that a test held or advanced does
    // not carry over.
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
    // The entry must end in a slash: the last character is dropped to form the link name, so
    // "old/" gives "old.dapx".
    addLinkApp(x, (std::string(entry, std::strlen(entry) - 1) + ".dapx").c_str());
    addUpdateUrl(x, (std::string("http://h/") + entry).c_str());
    x->flags |= APP_FLAG_INSTALLED | (uint32_t(priority) << APP_FLAG_PRIORITY_SHIFT);
    x->last_open_time = lastOpen;
    // The registry may answer with an item it already has. In that case x was not taken over and
    // is deleted here, and the caller continues with the registered one.
    AppRegItem *kept = registerManagerAdd(registry, x, APP_INSTALL_DOWNLOAD, 0);
    if (kept != x) AppRegItem_delete(x);
    // The folder follows from drvid 3 and the entry, for example "SLD_3/old/f.bin". With 0 bytes
    // no file is made and the item takes no cache space.
    if (bytes > 0) writeApp(std::string("SLD_3/") + entry + "f.bin", bytes);
    return kept;
  }
  static void writeApp(const std::string &path, int bytes) {
    Bytes data(size_t(bytes), 0x11);
    // The folder is created before the file is opened. The path must contain a slash, because
    // everything before the last one is taken as the folder.
    sdk_ffs_app_dir_create_path(path.substr(0, path.rfind('/')).c_str());
    int fd = sdk_ffs_app_open(path.c_str(), "w");
    ASSERT_GT(fd, 0) << path;
    sdk_ffs_app_write(fd, data.data(), bytes);
    sdk_ffs_app_close(fd);
  }
  static bool has(const AppRegItem *x) { return x->flags & APP_FLAG_INSTALLED; }
  // The opening times the tests give lie in the past of the box clock.
  void SetUp() override {
    AppPackageTest::SetUp();
    sdk_testClock_advance(100000);
  }
  static int today() {
    int64_t seconds = sdk_time_getWallClock(nullptr);
    SdkTm *tm = sdk_localtime(&seconds);
    // Builds the date as one decimal number. The year counts from 1900 and the month from 0, so
    // year 124, month 0 and day 5 give 20240000 + 100 + 5 = 20240105.
    return (tm->tm_year + 1900) * 10000 + (tm->tm_mon + 1) * 100 + tm->tm_mday;
  }
};

TEST_F(AppSpaceTest, SavedPackagesGetFreshNamesAndTheirFlashCost) {
  // With the clock held both saves happen at the same instant, so a name built from the time alone
  // would repeat. The second save must still get a new name, one above the first.
  sdk_testClock_hold(1);
  AppRegItem *x = installed(9, 0, 0, 0, "s/");
  AppDownload *d = download(downloads, x, nullptr, APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL);
  ASSERT_NE(d, nullptr);
  d->currentFile = &d->files[0];
  Bytes package = pack("--info " + src("i.txt", "<info/>") + " --file a.htm=" + src("a.htm", textOf(3000, 'v')));
  std::vector<unsigned> numbers;
  for (int i = 0; i < 2; ++i) {
    DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
    // Set again in each round, because a successful save switches the file's source to the
    // application file system, as checked below.
    d->files[0].sourceKind = APP_SOURCE_STREAM;
    EXPECT_EQ(AppDownloadManager_saveToAppCache(downloads, d, stream, int(package.size())), 1);
    DataStream_delete(stream);
    std::string path = d->files[0].localPath;
    ASSERT_EQ(path.rfind("appDAPXPath/", 0), 0u) << path;
    EXPECT_EQ(appFile(path), package);
    // "appDAPXPath/" has 12 characters, so the hexadecimal number starts at index 12, and stoul
    // stops at the first character that is not a hexadecimal digit.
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
    // The order must match the vector built from has() near the end of the loop. An item counts as
    // left by its installed flag, and its files are compared separately.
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
  // Taken from the box clock that the eviction also sees, so the data stays today's whatever date
  // the simulator runs on.
  const int day = today();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AppRegItem *eit = installed(APP_KEYPRODUCT_EIT_DATA, 0, 1, 0, "eit/");
    // The registry lives through all rows, so the path is set once; a second copy would leak the
    // first and fail the heap check.
    if (registry->eitDataPath == nullptr) registry->eitDataPath = DVBC_STRDUP("SLD_3/eitdata/");
    const int date = c.eitToday ? day : 20200101;
    // Frequency 0x1230000 corresponds to the "123" in the file name below, and the date names its
    // folder. The record and the file must agree for the eviction to find the file.
    AppRegItem_addEitInfo(eit, 0x1230000, date, 1, 0);
    const std::string eitFile = "SLD_3/eitdata/" + std::to_string(date) + "/123-" + std::to_string(date) + ".dat";
    writeApp(eitFile, 100);
    AppRegItem *old = installed(9, 0, 10, 20000, "old/");
    AppRegItem *newer = installed(10, 0, 20, 20000, "newer/");
    AppRegItem *newest = installed(c.keyApp ? 1 : 11, 0, 30, 20000, "newest/");
    AppRegItem *nvram = installed(12, 0, 5, 20000, "nv/");
    // Opened at 5, before "old" at 10, so by age alone it would be evicted earlier. It survives
    // because an application kept in the NVRAM is passed over.
    nvram->flags |= APP_FLAG_IN_NVRAM;
    registry->pCurrentApp = c.current ? (c.keyApp ? newer : newest) : nullptr;
    if (c.current && !c.keyApp) newest->last_open_time = 2;  // older than "old", but current
    // Measured after all files are written, so the need is counted from a full cache. For a need
    // of 3000 the old EIT data's 1024 bytes are too little, and one 20000-byte application covers
    // the rest.
    const int free = sdk_ffs_app_free_space(1);
    // In the last row the request cannot be met. The answer is 0, but what was evicted on the way
    // stays evicted.
    EXPECT_EQ(AppCachefreespace(nullptr, free + c.need, nullptr, nullptr), c.result);
    const bool eitLeft = has(eit);
    // The flag and the data file must go together; a file without its item would hold flash that
    // nothing releases.
    EXPECT_EQ(sdk_ffs_app_file_exist(eitFile.c_str()) != 0, eitLeft);
    if (!eitLeft) { EXPECT_FALSE(sdk_ffs_app_dir_exist("SLD_3/eitdata/20200101/")) << "the empty date folder goes"; }
    EXPECT_EQ(std::vector<bool>({has(old), has(newer), has(newest), eitLeft}), c.left);
    EXPECT_TRUE(has(nvram)) << "an application in the NVRAM is not evicted";
    EXPECT_EQ(sdk_ffs_app_file_exist("SLD_3/old/f.bin") != 0, has(old));
    // Cleared before the items are uninstalled, so the registry does not keep pointing at an
    // application that is gone.
    registry->pCurrentApp = nullptr;
    // The loop ends because uninstalling takes the item out of the registry, which brings the next
    // one to index 0.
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
  // The array comes from the DVBC heap and the parsed item is not deleted by the test, because
  // both belong to the download from here on.
  d->items = static_cast<AppRegItem **>(DVBC_CALLOC(1, sizeof(AppRegItem *)));
  d->items[0] = parsed;
  d->nums = d->capItems = 1;
  // The install callback cannot capture, so it counts in a static, which is set to 0 in a separate
  // statement so that repeated runs start afresh.
  static int installs;
  installs = 0;
  AppPackageEntries entries = *appmgr_getPackageEntries();
  entries.install = [](AppDownload *done, const void *source, int, int, int) {
    // This route passes no source: the package was saved earlier, and the callback is expected to
    // work from the download alone.
    EXPECT_EQ(source, nullptr);
    ++installs;
    sdk_ffs_app_remove("appDAPXPath/saved.dapx");  // the saved package goes once unpacked
    // Leaving the success state marks the download as done. The second check below depends on it,
    // as it must find nothing to install and turn to eviction.
    done->dstatus = STATUS_IFINISH;
    return 1;
  };
  appmgr_setPackageEntries(&entries);
  // The need exceeds the free space by 1000 bytes. Removing the saved package of 30000 bytes
  // covers that, so the installed application can stay.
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
    // The product id mixes priority and size to stay distinct: 100 % 7 is 2, 300 % 7 is 6 and 900
    // % 7 is 4, giving 22, 26 and 34. Equal ids could make the registry treat two items as one.
    AppRegItem *x = installed(20 + priority * 10 + size % 7, priority, 1, 0, entry);
    x->flags = (x->flags & ~APP_FLAG_STORAGE_MASK) | APP_STORAGE_NVRAM | APP_FLAG_IN_NVRAM;
    // This field decides which item counts as largest. The stored files are all L + 10 bytes, two
    // sectors each, so the choice cannot come from the file length.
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
  // The link's name is emptied along with the file, so the item no longer refers to a copy that is
  // gone.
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

// Requests and responses over a bare engine (its boot status only), the test clock held,
// and transfers recorded by the test: the scheduling pass, the sweep, the completions and
// the package check with their page events.
struct BareEngine {
  // The managers hold this object as an AppMgrEngine pointer and reach it through the bootStatus
  // entries, which cast it back. Code that looked into the engine directly would read past this
  // one field.
  int bootStatus = 0;
};

struct Transfer {
  std::string url;
  AppDownload *download;
  // The completion calls need the same id the start call received; it ties an answer to its
  // download, file and address.
  uint32_t id;
  int timeout;
};

class AppRequestTest : public AppSpaceTest {
 public:
  void SetUp() override {
    AppSpaceTest::SetUp();
    // The clock stands still unless a test moves it, so deadlines and retry times can be compared
    // for exact values.
    sdk_testClock_hold(1);
    sdk_modBridge_initialize();
    dvbtest::ControlDouble::install();
    // The looked-up interfaces are dropped and fetched again after the control double is
    // installed, so that posted events arrive at the recorder.
    dvbcore_forgetInterfaces();
    dvbcore_lookupInterfaces();
    dvbtest::Recorder::clear();
    downloads->engine = reinterpret_cast<AppMgrEngine *>(&engine);
    registry->flags |= APP_REGMGR_COMPLETE;
    self = this;
    AppPackageEntries entries = *appmgr_getPackageEntries();
    entries.bootStatus = [](AppMgrEngine *e) { return reinterpret_cast<BareEngine *>(e)->bootStatus; };
    entries.setBootStatus = [](AppMgrEngine *e, int v) { reinterpret_cast<BareEngine *>(e)->bootStatus = v; };
    entries.siProperty = [](int id, void *out) {
      if (id == 510) {
        auto *ids = static_cast<uint16_t *>(out);
        ids[0] = 1, ids[1] = 2, ids[2] = 3;
      } else {
        *static_cast<int32_t *>(out) = id == 540 ? self->tune : id == 515 ? self->searching : 0;
      }
      return 0;
    };
    entries.carouselStart = [](const char *url, AppDownload *d, uint32_t id) {
      self->carousel.push_back({url, d, id, 0});
      // The answer is both handle and result code. The default 7 comes back as "oc7" when the
      // transfer is stopped, while 0 and negative values play the refusals.
      return self->carouselResult;
    };
    entries.httpStart = [](const char *url, int timeout, AppDownload *d, uint32_t id) -> intptr_t {
      self->http.push_back({url, d, id, timeout});
      return self->httpResult;
    };
    entries.carouselStop = [](uintptr_t h) { return self->stopped.push_back("oc" + std::to_string(h)), 0; };
    entries.httpStop = [](uintptr_t h) { return self->stopped.push_back("http" + std::to_string(h)), 0; };
    // Installation is recorded and nothing is unpacked, so these tests end at the decision to
    // install and see its size and storage.
    entries.install = [](AppDownload *d, const void *, int size, int storage, int) {
      self->installs.push_back({d, size, storage});
      return 1;
    };
    appmgr_setPackageEntries(&entries);
  }
  void TearDown() override {
    // Runs while the managers still exist; the base TearDown deletes them.
    AppDownloadManager_runCompletions(nullptr);
    dvbcore_forgetInterfaces();
    sdk_modBridge_finalize();
    AppSpaceTest::TearDown();
  }
  // A registered item with one link and its update URLs, and its download.
  AppDownload *queue(int style, int force, std::vector<const char *> urls, int productId = 30,
                     const char *link = "app.dapx") {
    AppRegItem *x = AppRegItem_new(registry);
    x->productId = productId;
    AppText64_set(&x->source, "src/");
    AppText32_set(&x->location, (std::string("loc") + std::to_string(productId) + "/").c_str());
    addLinkApp(x, link);
    for (const char *u : urls) addUpdateUrl(x, u);
    AppRegItem *kept = registerManagerAdd(registry, x, APP_INSTALL_DOWNLOAD, 0);
    if (kept != x) AppRegItem_delete(x);
    AppDownload *d = download(downloads, kept, nullptr, style, force);
    EXPECT_NE(d, nullptr);
    // Makes the stream of the first address the tuned one, so a carousel address may start. The
    // last call wins: a test that queues two streams has to set netid itself afterwards.
    if (d && d->numAddresses > 0 && d->addresses[0].protocol_type == APP_URL_DVB) registry->netid = d->addresses[0].major_id;
    return d;
  }
  std::vector<uintptr_t> events() {
    std::vector<uintptr_t> codes;
    // The event code is the second recorded argument of each control post, and the codes keep the
    // order of posting.
    for (const auto &c : dvbtest::Recorder::named("control.post")) codes.push_back(c.args[1]);
    return codes;
  }
  // A package with an information section of that text and one archive entry.
  Bytes infoPackage(const std::string &info) {
    return pack("--info " + src("info.txt", info) + " --file index.htm=" + src("index.htm", textOf(2000, 'i')));
  }
  // Delivers the package over HTTP for the first transfer of d and runs the completion.
  void deliver(AppDownload *d, Bytes package, size_t transfer = 0) {
    DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
    ASSERT_LT(transfer, http.size());
    // The response call takes the data in and nothing more. The status changes in
    // runCompletions(), whose answer of 1 confirms that one completion was handled.
    EXPECT_EQ(responseStream(d, http[transfer].id, stream, int(package.size())), 1);
    DataStream_delete(stream);  // the completion works on its own copy
    EXPECT_EQ(AppDownloadManager_runCompletions(downloads), 1);
  }
  // A scheduling pass, and a sweep.
  void pass() {
    // With this flag the request call looks for transfers to start; sweepPass() clears it, so the
    // same call goes over running downloads only.
    downloads->flags |= APP_DLMGR_REQUEST_SCAN;
    AppDownloadManager_request(downloads);
  }
  void sweepPass() {
    downloads->flags &= ~APP_DLMGR_REQUEST_SCAN;
    AppDownloadManager_request(downloads);
  }

  static inline AppRequestTest *self = nullptr;
  BareEngine engine;
  int tune = 1, searching = 0, carouselResult = 7;
  intptr_t httpResult = 5;
  std::vector<Transfer> carousel, http;
  std::vector<std::string> stopped;
  struct Install {
    AppDownload *download;
    int size, storage;
  };
  std::vector<Install> installs;
};

TEST_F(AppRequestTest, SchedulingPasses) {
  struct Case {
    const char *what;
    std::function<void(AppRequestTest &)> run;
  };
  const std::vector<Case> cases = {
      {"two carousel addresses of one file start in one pass",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"dvb://1.2.3.4/a/", "dvb://1.2.3.4/b/"});
         t.pass();
         ASSERT_EQ(t.carousel.size(), 2u);
         EXPECT_EQ(t.carousel[0].url, "dvb://1.2.3.4/a/app.dapx");
         EXPECT_EQ(t.carousel[1].url, "dvb://1.2.3.4/b/app.dapx");
         // The id is built from the download id, file 0 and address 1, so the second address can
         // be told from the first when it answers.
         EXPECT_EQ(t.carousel[1].id, APP_TRANSFER_ID(d->downloadId, 0, 1));
         EXPECT_EQ(d->dstatus, STATUS_DOWNING);
         EXPECT_EQ(d->files[0].addresses[1].status, STATUS_DOWNING);
         EXPECT_FALSE(t.downloads->flags & APP_DLMGR_REQUEST_SCAN) << "the list was exhausted";
       }},
      {"slot 1 held by an application list makes carousel files wait 500 ms",
       [](AppRequestTest &t) {
         AppDownload *list = t.queue(APP_INSTALL_ALLINFO, APP_FORCE_NORMAL, {"dvb://1.2.3.4/l/"}, 31, "all.dapx");
         // The list download is put into the slot by hand, as if its transfer were running, and it
         // must be in the downloading state for the slot to count as held.
         t.downloads->currentCarousel = list;
         list->dstatus = STATUS_DOWNING;
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"dvb://1.2.3.4/a/"});
         const int64_t before = sdk_time_getMs();
         t.pass();
         EXPECT_TRUE(t.carousel.empty());
         EXPECT_EQ(d->dstatus, STATUS_QUEUE);
         EXPECT_EQ(t.downloads->nextRequestTime, before + 500);
       }},
      {"carousel starts wait while the last tune failed or a search runs",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"dvb://1.2.3.4/a/"});
         t.tune = 2;
         t.pass();
         // The tune is good again but a search is running, so the start still waits. The two log
         // lines expected below come from these two refused passes, and the third pass starts the
         // transfer.
         t.tune = 1, t.searching = 1;
         t.pass();
         EXPECT_TRUE(t.carousel.empty());
         EXPECT_EQ(d->dstatus, STATUS_QUEUE);
         EXPECT_EQ(countLogged("tune status[1:sucess / 2:failed]:"), 2);
         t.searching = 0;
         t.pass();
         EXPECT_EQ(t.carousel.size(), 1u);
       }},
      {"an unknown tuned stream is learnt from the current ids; another stream's address fails",
       [](AppRequestTest &t) {
         AppDownload *here = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"dvb://1.2.3.4/a/"});
         AppDownload *there = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"dvb://5.6.7.8/a/"}, 35);
         const uint16_t major = here->addresses[0].major_id;
         // Marks the tuned stream as unknown, replacing the value that queue() left from the
         // second address. The pass must then learn it from property 510.
         t.registry->netid = 0xFFFF;
         t.pass();
         EXPECT_EQ(t.registry->netid, major) << "adopted from dvb://1.2.";
         ASSERT_EQ(t.carousel.size(), 1u);
         EXPECT_EQ(t.carousel[0].download, here);
         // The address on another stream fails immediately instead of waiting, because it cannot
         // be received while this stream is tuned.
         EXPECT_EQ(there->files[0].addresses[0].status, STATUS_DFAILED);
       }},
      {"an urgent request asks the carousel with ?1",
       [](AppRequestTest &t) {
         t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_URGENT, {"dvb://1.2.3.4/a/"});
         t.pass();
         ASSERT_EQ(t.carousel.size(), 1u);
         EXPECT_EQ(t.carousel[0].url, "dvb://1.2.3.4/a/app.dapx?1");
       }},
      {"carousel answers: -2 fails the address, 0 ends carousel starts",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"dvb://1.2.3.4/a/", "dvb://1.2.3.4/b/"});
         t.carouselResult = -2;
         t.pass();
         // -2 is final for an address. With both addresses failed the download fails too and posts
         // one event, not one per address.
         EXPECT_EQ(d->files[0].addresses[0].status, STATUS_DFAILED);
         EXPECT_EQ(d->files[0].addresses[1].status, STATUS_DFAILED);
         EXPECT_EQ(d->dstatus, STATUS_DFAILED);
         EXPECT_EQ(t.events(), std::vector<uintptr_t>({APP_EVENT_DOWNLOAD_FAILED}));
         // A carousel answering 0 and an HTTP start refused: the pass ends, the download of
         // two addresses keeps the mark and is served first next time.
         AppDownload *e = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"dvb://1.2.3.4/c/", "http://h/d/"}, 32);
         t.carouselResult = 0;
         t.httpResult = 0;
         t.carousel.clear();
         const int64_t before = sdk_time_getMs();
         t.pass();
         EXPECT_EQ(t.carousel.size(), 1u);
         EXPECT_EQ(t.http.size(), 1u);
         // A refused start is not a failure: both addresses return to the queue and are tried
         // again after 500 ms.
         EXPECT_EQ(e->files[0].addresses[0].status, STATUS_QUEUE);
         EXPECT_EQ(e->files[0].addresses[1].status, STATUS_QUEUE);
         EXPECT_TRUE(e->flags & APP_DOWNLOAD_IN_PROGRESS);
         EXPECT_TRUE(t.downloads->flags & APP_DLMGR_IN_PROGRESS);
         EXPECT_EQ(t.downloads->nextRequestTime, before + 500);
       }},
      {"one import download at a time while import is pending",
       [](AppRequestTest &t) {
         AppDownload *a = download(t.downloads, nullptr, "http://h/boot/import.dapx", APP_INSTALL_IMPORT, APP_FORCE_NORMAL);
         AppDownload *b = download(t.downloads, nullptr, "http://h/boot2/import.dapx", APP_INSTALL_IMPORT, APP_FORCE_NORMAL);
         ASSERT_TRUE(a && b && a != b);
         AppDownload *other = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"http://h/apps/"});
         t.pass();
         ASSERT_EQ(t.http.size(), 1u);
         EXPECT_EQ(t.http[0].timeout, APP_HTTP_TIMEOUT_IMPORT_MS);
         t.pass();
         t.pass();
         EXPECT_EQ(t.http.size(), 1u) << "nothing more until the import's package was checked";
         // Set by hand in place of the check of the first import's package. The next pass starts
         // the second import, and the ordinary download keeps waiting behind it.
         t.downloads->flags |= APP_DLMGR_BOOT_PENDING;
         t.pass();
         ASSERT_EQ(t.http.size(), 2u);
         EXPECT_EQ(t.http[1].download, b);
         EXPECT_EQ(other->dstatus, STATUS_QUEUE);
       }},
      {"a downloading download without files fails on the next sweep",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"http://h/apps/"});
         t.pass();
         ASSERT_EQ(d->dstatus, STATUS_DOWNING);
         // The file is marked as no longer wanted while its transfer runs. The first sweep stops
         // the transfer and removes the file, and the second finds a running download with nothing
         // left to fetch.
         d->files[0].flags |= APP_FILE_ORPHAN;
         d->flags |= APP_DOWNLOAD_HAS_ORPHANS;
         t.sweepPass();
         EXPECT_EQ(d->countlks, 0);
         EXPECT_EQ(t.stopped, std::vector<std::string>({"http5"}));
         t.sweepPass();
         EXPECT_EQ(d->dstatus, STATUS_DFAILED);
       }},
      {"cancel in carousel-only mode leaves HTTP and requeues carousel transfers",
       [](AppRequestTest &t) {
         AppDownload *oc = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"dvb://1.2.3.4/a/"});
         AppDownload *web = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"http://h/w/"}, 33);
         t.pass();
         ASSERT_EQ(oc->dstatus, STATUS_DOWNING);
         ASSERT_EQ(web->dstatus, STATUS_DOWNING);
         // The last argument limits the cancel to carousel transfers. They return to the queue
         // instead of failing, so they start again later, and the HTTP handle does not appear
         // among the stopped ones.
         EXPECT_EQ(AppDownloadManager_cancelDownload(t.downloads, nullptr, 1), 1);
         EXPECT_EQ(oc->dstatus, STATUS_QUEUE);
         EXPECT_EQ(oc->files[0].status, STATUS_QUEUE);
         EXPECT_EQ(oc->files[0].addresses[0].status, STATUS_QUEUE);
         EXPECT_EQ(web->dstatus, STATUS_DOWNING);
         EXPECT_EQ(t.stopped, std::vector<std::string>({"oc7"}));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sdktest::Capture::clear();
    dvbtest::Recorder::clear();
    carousel.clear(), http.clear(), stopped.clear();
    tune = 1, searching = 0, carouselResult = 7, httpResult = 5;
    // Each row begins with the scan requested and the boot check pending, whatever the row before
    // left in the flags.
    downloads->flags |= APP_DLMGR_REQUEST_SCAN | APP_DLMGR_BOOT_PENDING | APP_DLMGR_FIRST_SWEEP;
    c.run(*this);
    // The current-transfer pointers are cleared before the downloads they may point to are
    // deleted.
    downloads->currentCarousel = downloads->currentHttp = downloads->currentLink = nullptr;
    while (downloads->numDownloads > 0) AppDownload_delete(downloads->listDownloads[0]);
    downloads->flags = APP_DLMGR_BOOT_PENDING;
    registry->pCurrentApp = nullptr;
    while (AppRegisterManager_getCount(registry) > 0)
      uninstallRegitem(registry, AppRegisterManager_getItem(registry, 0), 1);
  }
}

TEST_F(AppRequestTest, CompletionsAndChecks) {
  struct Case {
    const char *what;
    std::function<void(AppRequestTest &)> run;
  };
  const std::vector<Case> cases = {
      {"a download ends with 8420 and is installed from its stream",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"http://h/apps/"});
         t.pass();
         EXPECT_EQ(t.http[0].timeout, APP_HTTP_TIMEOUT_MS);
         // The product id, source and location repeat what queue() gave the item, so the package
         // is recognised as belonging to it.
         t.deliver(d, t.infoPackage("[app]\nproductId: 30\nsource: src/\nlocation: loc30/\n"));
         EXPECT_EQ(d->dstatus, STATUS_DSUCCESS);
         EXPECT_EQ(t.events(), std::vector<uintptr_t>({APP_EVENT_CACHE_READY}));
         // The 30 seconds can be compared exactly because the clock is held between the completion
         // and this line.
         EXPECT_EQ(d->deadline, sdk_time_getMs() + 30000);
         ASSERT_EQ(t.installs.size(), 1u);
         EXPECT_EQ(t.installs[0].download, d);
         EXPECT_GT(d->files[0].unpackedSize, 0);
         EXPECT_EQ(t.downloads->dapxFileCount, 1);
       }},
      {"a download for the NVRAM ends with 8400",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"http://h/apps/"});
         t.pass();
         t.deliver(d, t.infoPackage("[app]\nproductId: 30\nsource: src/\nlocation: loc30/\nstorage: NVRAM2\n"));
         EXPECT_EQ(t.events(), std::vector<uintptr_t>({APP_EVENT_NVRAM_READY}));
         ASSERT_EQ(t.installs.size(), 1u);
         // The storage line in the package decides this, not the request: the download was queued
         // exactly as in the row before.
         EXPECT_EQ(t.installs[0].storage, APP_STORAGE_NVRAM);
       }},
      {"a silent download posts nothing",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"http://h/apps/"});
         d->flags |= APP_DOWNLOAD_SILENT;
         t.pass();
         t.deliver(d, t.infoPackage("[app]\nproductId: 30\nsource: src/\nlocation: loc30/\n"));
         EXPECT_EQ(d->dstatus, STATUS_DSUCCESS);
         EXPECT_TRUE(t.events().empty());
       }},
      {"an update check of the running application waits 30 s with 8422",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_CHECK, APP_FORCE_WAIT, {"http://h/apps/"});
         // Being the current application is the one difference from the next row, where the same
         // check with the same package ends as failed and installs nothing.
         t.registry->pCurrentApp = d->regitem;
         t.pass();
         t.deliver(d, t.infoPackage("[app]\nproductId: 30\nsource: src/\nlocation: loc30/\nversion: 2.0\n"));
         EXPECT_EQ(t.events(), std::vector<uintptr_t>({APP_EVENT_UPDATE_READY}));
         EXPECT_EQ(d->deadline, sdk_time_getMs() + 30000);
         EXPECT_EQ(d->dstatus, STATUS_DSUCCESS);
       }},
      {"an update check of an application not running fails",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_CHECK, APP_FORCE_WAIT, {"http://h/apps/"});
         t.pass();
         t.deliver(d, t.infoPackage("[app]\nproductId: 30\nsource: src/\nlocation: loc30/\nversion: 2.0\n"));
         EXPECT_EQ(d->dstatus, STATUS_DFAILED);
         EXPECT_TRUE(t.events().empty());
         EXPECT_TRUE(t.installs.empty());
       }},
      {"the same version marks the other pending addresses STATUS_EXIST",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_CHECK, APP_FORCE_NORMAL, {"http://h/apps/", "http://h2/apps/"});
         d->regitem->flags |= APP_FLAG_INSTALLED;
         // The installed version is set to 1 to match "version: 1.0" in the package, so there is
         // nothing to update.
         d->regitem->version[0] = 1;
         t.pass();
         ASSERT_EQ(t.http.size(), 2u);
         t.deliver(d, t.infoPackage("[app]\nproductId: 30\nsource: src/\nlocation: loc30/\nversion: 1.0\n"));
         EXPECT_EQ(d->dstatus, STATUS_EXIST);
         EXPECT_EQ(d->files[0].addresses[0].status, STATUS_EXIST);
         // The second address was still being fetched. It is closed with the same status, since
         // another copy of a known version is not needed.
         EXPECT_EQ(d->files[0].addresses[1].status, STATUS_EXIST);
       }},
      {"a failed import posts 8412 and fails the boot",
       [](AppRequestTest &t) {
         AppDownload *d = download(t.downloads, nullptr, "http://h/boot/import.dapx", APP_INSTALL_IMPORT, APP_FORCE_NORMAL);
         t.pass();
         ASSERT_EQ(t.http.size(), 1u);
         // A null stream of size 0 is how a failed transfer is reported. It is accepted like any
         // other answer, and the failure takes effect in runCompletions().
         EXPECT_EQ(responseStream(d, t.http[0].id, nullptr, 0), 1);
         EXPECT_EQ(AppDownloadManager_runCompletions(t.downloads), 1);
         EXPECT_EQ(d->dstatus, STATUS_DFAILED);
         EXPECT_EQ(t.engine.bootStatus, APP_BOOT_FAILED);
         ASSERT_EQ(dvbtest::Recorder::named("control.post").size(), 1u);
         EXPECT_EQ(dvbtest::Recorder::named("control.post")[0].args[1], uintptr_t(APP_EVENT_IMPORT_FAILED));
         EXPECT_EQ(dvbtest::Recorder::named("control.post")[0].args[2], 0u);
       }},
      {"every application-list download failing fails the boot",
       [](AppRequestTest &t) {
         AppDownload *a = t.queue(APP_INSTALL_ALLINFO, APP_FORCE_NORMAL, {"http://h/l/"}, 31, "all.dapx");
         AppDownload *b = t.queue(APP_INSTALL_ALLINFO, APP_FORCE_NORMAL, {"http://h/m/"}, 32, "all2.dapx");
         // The states are set directly, without starting transfers, so that the sweep meets two
         // running lists and can see them fail one after the other.
         a->dstatus = b->dstatus = STATUS_DOWNING;
         a->files[0].status = b->files[0].status = STATUS_DOWNING;
         a->files[0].addresses[0].status = STATUS_DFAILED;
         t.sweepPass();
         EXPECT_EQ(a->dstatus, STATUS_DFAILED);
         EXPECT_EQ(t.engine.bootStatus, 0) << "one is still alive";
         b->files[0].addresses[0].status = STATUS_DFAILED;
         t.sweepPass();
         EXPECT_EQ(t.engine.bootStatus, APP_BOOT_FAILED);
         EXPECT_TRUE(t.events().empty()) << "application lists post no 8410";
       }},
      {"completions for a deleted download, another download id or after a boot failure change nothing",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"dvb://1.2.3.4/a/"});
         t.pass();
         ASSERT_EQ(t.carousel.size(), 1u);
         const uint32_t id = t.carousel[0].id;
         // Flipping one bit of the id names a different download, so the answer is refused
         // although the pointer is right. Pointer and id must both match.
         EXPECT_EQ(responseFile(d, id ^ (1u << 22), "/c/x.dapx", -1), 0);
         t.engine.bootStatus = APP_BOOT_FAILED;
         EXPECT_EQ(responseFile(d, id, "/c/x.dapx", -1), 0);
         t.engine.bootStatus = 0;
         EXPECT_EQ(d->files[0].addresses[0].status, STATUS_DOWNING);
         EXPECT_EQ(d->dstatus, STATUS_DOWNING);
         EXPECT_TRUE(logged("The downloadAppUrl had removed, please check cause!!! download_id="));
         AppDownload_delete(d);
         // The pointer is stale here, so the completion has to look it up in the list of downloads
         // before reading anything through it.
         EXPECT_EQ(responseFile(d, id, "/c/x.dapx", -1), 0);
         EXPECT_TRUE(logged("please check cause!!![2]"));
         EXPECT_TRUE(t.events().empty());
       }},
      {"a stalled HTTP transfer fails at the engine's time-out on the held clock",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"http://h/apps/"});
         AppDownload *boot = download(t.downloads, nullptr, "http://h/boot/import.dapx", APP_INSTALL_IMPORT, APP_FORCE_NORMAL);
         t.pass();
         // The first pass started the import alone. Lifting the import hold lets the second pass
         // start the ordinary download at the same held time, so both time-outs count from one
         // moment.
         t.downloads->flags = (t.downloads->flags & ~APP_DLMGR_IMPORT_PENDING) | APP_DLMGR_BOOT_PENDING;
         t.pass();
         ASSERT_EQ(t.http.size(), 2u);
         // One millisecond short of the import's 35 seconds nothing may fail; the next step of 1
         // ms reaches the limit exactly.
         sdk_testClock_advance(34999);
         t.pass();
         EXPECT_EQ(boot->dstatus, STATUS_DOWNING);
         sdk_testClock_advance(1);
         t.pass();
         EXPECT_EQ(boot->dstatus, STATUS_DFAILED) << "the import's 35 s";
         EXPECT_EQ(d->dstatus, STATUS_DOWNING);
         t.engine.bootStatus = 0;  // the failed boot would refuse every later completion
         // 34999 + 1 + 24999 makes 59999 ms since the start, one short of the ordinary limit of 60
         // seconds.
         sdk_testClock_advance(60000 - 35000 - 1);
         t.pass();
         EXPECT_EQ(d->dstatus, STATUS_DOWNING);
         sdk_testClock_advance(1);
         t.pass();
         EXPECT_EQ(d->dstatus, STATUS_DFAILED);
         EXPECT_EQ(t.stopped, std::vector<std::string>({"http5", "http5"}));
         EXPECT_EQ(t.events(), std::vector<uintptr_t>({APP_EVENT_IMPORT_FAILED, APP_EVENT_DOWNLOAD_FAILED}));
       }},
      {"a failed address hands over to the next, the last failure posts 8410",
       [](AppRequestTest &t) {
         AppDownload *d = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"http://h/apps/", "http://h2/apps/"});
         t.httpResult = 5;
         t.pass();
         ASSERT_EQ(t.http.size(), 2u);
         EXPECT_EQ(responseStream(d, t.http[0].id, nullptr, 0), 1);
         EXPECT_EQ(AppDownloadManager_runCompletions(t.downloads), 1);
         EXPECT_EQ(d->dstatus, STATUS_DOWNING) << "the second address still runs";
         EXPECT_TRUE(t.events().empty());
         // Index 1 delivers to the second address, which completes the download although the first
         // has failed.
         t.deliver(d, t.infoPackage("[app]\nproductId: 30\nsource: src/\nlocation: loc30/\n"), 1);
         EXPECT_EQ(d->dstatus, STATUS_DSUCCESS);
         AppDownload *e = t.queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"http://h/x/"}, 34);
         // Emptied so that index 0 refers to the transfer of the new download.
         t.http.clear();
         t.pass();
         ASSERT_EQ(t.http.size(), 1u);
         Bytes cut = t.infoPackage("[app]\nproductId: 34\n");
         // Half a package arrives as a complete transfer, so the failure is found by the package
         // check. The event is therefore the one for a failed installation.
         cut.resize(cut.size() / 2);
         t.deliver(e, cut);
         EXPECT_EQ(e->dstatus, STATUS_DFAILED);
         EXPECT_EQ(t.events(), std::vector<uintptr_t>({APP_EVENT_CACHE_READY, APP_EVENT_INSTALL_FAILED}));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sdktest::Capture::clear();
    dvbtest::Recorder::clear();
    carousel.clear(), http.clear(), stopped.clear(), installs.clear();
    tune = 1, searching = 0, carouselResult = 7, httpResult = 5;
    engine.bootStatus = 0;
    downloads->flags |= APP_DLMGR_REQUEST_SCAN | APP_DLMGR_BOOT_PENDING | APP_DLMGR_FIRST_SWEEP;
    c.run(*this);
    downloads->currentCarousel = downloads->currentHttp = downloads->currentLink = nullptr;
    while (downloads->numDownloads > 0) AppDownload_delete(downloads->listDownloads[0]);
    downloads->flags = APP_DLMGR_BOOT_PENDING;
    // Counts checked packages across downloads, so it must return to 0 or the row that expects 1
    // would depend on its place in the table.
    downloads->dapxFileCount = 0;
    registry->pCurrentApp = nullptr;
    while (AppRegisterManager_getCount(registry) > 0)
      uninstallRegitem(registry, AppRegisterManager_getItem(registry, 0), 1);
  }
}

// The HTTP service completes on its own thread while the event loop runs passes over the
// same lists: the completion waits for the loop.
TEST_F(AppRequestTest, StreamCompletionsFromAnotherThreadRunOnTheLoop) {
  AppDownload *d = queue(APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL, {"http://h/apps/"});
  downloads->flags |= APP_DLMGR_REQUEST_SCAN | APP_DLMGR_FIRST_SWEEP;
  pass();
  ASSERT_EQ(http.size(), 1u);
  Bytes package = infoPackage("[app]\nproductId: 30\nsource: src/\nlocation: loc30/\n");
  // Written by the service thread and read by the loop, hence atomic. The download's status needs
  // no such care here, since it is meant to change on the loop's thread alone.
  std::atomic<bool> done{false};
  std::thread service([&] {
    DataStream *stream = DataStream_newBuffer(package.data(), long(package.size()), long(package.size()));
    responseStream(d, http[0].id, stream, int(package.size()));
    // The stream is deleted as soon as the response call returns, so the waiting completion must
    // not depend on it.
    DataStream_delete(stream);
    done = true;
  });
  // Both conditions are needed: done shows that the service thread has handed over, and the status
  // shows that a pass has run the completion. No explicit runCompletions() call is made, so the
  // passes have to do it.
  while (!done || d->dstatus == STATUS_DOWNING) {
    pass();
    std::this_thread::yield();
  }
  // Joined before the results are read, and before the downloads and the package that the thread
  // uses go away.
  service.join();
  EXPECT_EQ(d->dstatus, STATUS_DSUCCESS);
  EXPECT_EQ(events(), std::vector<uintptr_t>({APP_EVENT_CACHE_READY}));
  while (downloads->numDownloads > 0) AppDownload_delete(downloads->listDownloads[0]);
}

}  // namespace
