// The installer over the real unpacker: a package made by tools/dapx_pack.py, saved in the
// simulator's application file system as a received download, is unpacked into the item's
// folder and its saved copy removed; a package whose second file is cut short installs
// nothing and leaves the item uninstalled.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app_engine_support.h"
#include "mc_file.h"
#include "sdk_ffs.h"
#include "wbx_windevice.h"

namespace appenginetest {
namespace {

// Runs AppDownload_install over real packages without any network transfer. src() writes the
// source files, store() packs them and puts the result into the application file system, and
// received() builds a download that already counts as fetched and points at that package. The only
// link between store() and received() is the path, so a test must give both the same string. The
// results are then read from three places: the files under the item's SLD_ folder, the item's
// flags and the recorded page events.
class EngineUnpackTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const auto ini = dir_ / "windevice.ini";
    std::ofstream(ini) << "system.stbid = 1\n";
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    ASSERT_EQ(sdk_ffs_init(), 0);
    // Has to follow EngineTest::SetUp, which sets kDoubles and would otherwise replace this table.
    // Only the package check and the unpacker become real; the start-up manager and the space
    // checks stay doubles.
    AppMgrEngine_setNeighbour(&realPackages());
    httpBoot("http://127.0.0.1:8000/");
    create();
  }
  void TearDown() override {
    // The engine goes while the file system and device settings it was created over are still up.
    // EngineTest::TearDown calls destroy() again, which skips a null handle.
    destroy();
    sdk_ffs_exit();
    WbxInifile_finalizeDevice();
    McFileSys_setRoot(nullptr);
    EngineTest::TearDown();
  }
  std::string src(const std::string &name, const std::string &content) {
    const auto path = dir_ / "src" / name;
    std::filesystem::create_directories(path.parent_path());
    // Binary output of a std::string keeps zero bytes, which the prompt file test depends on.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // A files-only package from the packer, stored at `path` of the application file system.
  void store(const std::string &args, const std::string &path) {
    const std::string out = (dir_ / "pkg.dapx").string();
    dvbtest::run(std::string(APPMGR_PYTHON) + " " + APPMGR_TOOLS + "/dapx_pack.py package " + out + " --no-info " + args);
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A packer that wrote no file is caught here too, since reading a missing file yields no
    // bytes.
    ASSERT_FALSE(bytes.empty());
    sdk_ffs_app_dir_create_path("appDAPXPath");
    const int fd = sdk_ffs_app_open(path.c_str(), "w");
    ASSERT_GT(fd, 0);
    ASSERT_EQ(sdk_ffs_app_write(fd, bytes.data(), int(bytes.size())), int(bytes.size()));
    sdk_ffs_app_close(fd);
  }
  // A received download of the item whose one file is the stored package.
  AppDownload *received(AppRegItem *x, const std::string &path) {
    AppDownload *d = download(dm, x, nullptr, APP_INSTALL_QUICK, 0);
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return nullptr;
    d->dstatus = STATUS_DSUCCESS;
    // The sections field is cleared before it is set, so no earlier value mixes in; files-only
    // matches the --no-info given to the packer.
    d->flags = (d->flags & ~APP_DOWNLOAD_SECTIONS_MASK) | (APP_DOWNLOAD_FILES_ONLY << APP_DOWNLOAD_SECTIONS_SHIFT);
    AppDownloadFile &f = d->files[0];
    std::snprintf(f.localPath, sizeof f.localPath, "%s", path.c_str());
    f.sourceKind = APP_SOURCE_APPFS;
    f.archiveOffset = 0;
    // No transfer runs here, so the manager's count is raised by hand to go with the stored
    // package.
    ++dm->dapxFileCount;
    return d;
  }
  static bool appFile(const std::string &path) { return sdk_ffs_app_file_exist(path.c_str()) == 1; }
};

TEST_F(EngineUnpackTest, AReceivedPackageIsUnpackedIntoItsItemsFolder) {
  AppRegItem *x = item(21, "p.dapx");
  AppText32_set(&x->entry, "app/");
  store("--file index.htm=" + src("index.htm", "<html>hello</html>") + " --file img/a.png=" + src("a.png", "PNGDATA"),
        "appDAPXPath/1.dapx");
  AppDownload *d = received(x, "appDAPXPath/1.dapx");
  ASSERT_NE(d, nullptr);
  const std::string dir = "SLD_" + std::to_string(x->drvid) + "/app/";
  EXPECT_EQ(AppDownload_install(d, nullptr, 0), 1);
  EXPECT_TRUE(appFile(dir + "index.htm"));
  EXPECT_TRUE(appFile(dir + "img/a.png"));
  EXPECT_FALSE(appFile("appDAPXPath/1.dapx")) << "the saved copy goes";
  EXPECT_TRUE(x->flags & APP_FLAG_INSTALLED);
  EXPECT_TRUE(Record::has(APP_EVENT_INSTALL_SUCCESS, d->regid));
}

TEST_F(EngineUnpackTest, APackageCutShortInstallsNothing) {
  AppRegItem *x = item(22, "q.dapx");
  AppText32_set(&x->entry, "app/");
  // Only b.htm is cut; a.htm is whole and comes first, so its absence after the install shows that
  // a good file is not left behind by a later bad one.
  store("--file a.htm=" + src("a.htm", std::string(4000, 'a')) + " --file b.htm=" + src("b.htm", std::string(4000, 'b')) +
            " --truncate b.htm",
        "appDAPXPath/2.dapx");
  AppDownload *d = received(x, "appDAPXPath/2.dapx");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(AppDownload_install(d, nullptr, 0), 0);
  EXPECT_FALSE(x->flags & APP_FLAG_INSTALLED);
  EXPECT_EQ(d->dstatus, STATUS_INOT);
  EXPECT_FALSE(appFile("SLD_" + std::to_string(x->drvid) + "/app/a.htm"));
  EXPECT_TRUE(Record::has(APP_EVENT_INSTALL_FAILED, 0));
}

TEST_F(EngineUnpackTest, APromptFileOfAPackageReachesThePromptCommands) {
  AppMgrEngine_install();
  AppRegItem *x = item(23, "t.dapx");
  AppText32_set(&x->entry, "app/");
  // A default prompt file: prompt 1 reads "Hello" on service 601/101.
  const std::string text = "Hello";
  // Built from a character list because a plain string literal would end at its first zero byte.
  // The last byte is the text length, 5 for "Hello".
  std::string body = {0, 1, 0, 1, 0, 1, 0, char(text.size())};
  body += text;
  // Service numbers are written high byte first: 601 becomes 2 and 89, as 2 * 256 + 89 = 601.
  body += std::string{0, 1, char(601 >> 8), char(601 & 0xFF), 0, 101};
  // The body is 8 + 5 + 6 = 19 bytes, and with this 5-byte header the fourth byte holds 24, the
  // size of the whole file. One byte is enough only while that total stays below 256.
  std::string ttb = {0, 0, 0, char(body.size() + 5), 0};
  ttb += body;
  store("--file p.ttb=" + src("p.ttb", ttb), "appDAPXPath/3.dapx");
  AppDownload *d = received(x, "appDAPXPath/3.dapx");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(AppDownload_install(d, nullptr, 0), 1);
  EXPECT_TRUE(appFile("SLD_" + std::to_string(x->drvid) + "/app/p.ttb"));
  EXPECT_EQ(AppMgrEngine_getPromptContentLength(engine, 601, 101, 1, 1), 5);
  char out[16] = {};
  EXPECT_EQ(AppMgrEngine_getPromptContent(engine, 601, 101, 1, 1, out, sizeof out), 5);
  EXPECT_STREQ(out, "Hello");
  EXPECT_EQ(AppMgrEngine_getPromptContentLength(engine, 601, 102, 1, 1), 0) << "a service the file does not list";
  AppMgrEngine_uninstall();
}

}  // namespace
}  // namespace appenginetest
