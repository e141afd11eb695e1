// Application files of installed applications: packages made by tools/dapx_pack.py installed
// into the simulator's application file system (or kept as package copies in the application
// NVRAM), reached through "app://" URLs: their local form, alternatives with urgent updates of
// missing files, the resource image, the NVRAM file buffer, expiry, and paths that would leave
// their application's folder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_engine_support.h"
#include "app_files.h"
#include "app_files_support.h"
#include "app_package.h"
#include "dvbc_guards.h"
#include "dvbc_shell_env.h"
#include "datastream.h"
#include "dvbcore_mem.h"
#include "mc_file.h"
#include "sdk_ffs.h"
#include "sdk_rdfs.h"
#include "wbx_windevice.h"

namespace appenginetest {
namespace {

AppEngineNeighbour realPackages() {
  AppEngineNeighbour n = kDoubles;
  n.unpack = nullptr;
  n.checkType = nullptr;
  return n;
}

class FilesTest : public EngineTest {
 protected:
  std::string extraConfig() override { return "zip-ui-path = " + (dir_ / "ui").string() + "\n"; }
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(dir_ / "ui");
    const auto ini = dir_ / "windevice.ini";
    std::ofstream(ini) << "system.stbid = 1\n";
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    ASSERT_EQ(sdk_ffs_init(), 0);
    ASSERT_EQ(sdk_rdfs_init(), 0);
    static const AppEngineNeighbour real = realPackages();
    AppMgrEngine_setNeighbour(&real);
    httpBoot("http://127.0.0.1:8000/");
    create();
  }
  void TearDown() override {
    destroy();
    sdk_rdfs_exit();
    sdk_ffs_exit();
    WbxInifile_finalizeDevice();
    McFileSys_setRoot(nullptr);
    EngineTest::TearDown();
  }
  std::string src(const std::string &name, const std::string &content) {
    const auto path = dir_ / "src" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // A files-only package of the packer holding name=content pairs.
  std::string package(const std::vector<std::pair<std::string, std::string>> &files) {
    std::string args;
    for (const auto &[name, content] : files) args += " --file " + name + "=" + src(name, content);
    const std::string out = (dir_ / "pkg.dapx").string();
    dvbtest::run(std::string(APPMGR_PYTHON) + " " + APPMGR_TOOLS + "/dapx_pack.py package " + out + " --no-info" + args);
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // An application of its own source location (so its own drvid), valid for a year.
  AppRegItem *app(const std::string &name, int productId = 1, int monitorType = 1) {
    AppRegItem *n = AppRegItem_new(rm);
    n->productId = productId;
    n->monitorType = monitorType;
    AppText64_set(&n->source, ("src/" + name + "/").c_str());
    AppText32_set(&n->location, "loc/");
    AppText32_set(&n->entry, "app/");
    addLinkApp(n, (name + ".dapx").c_str());
    addUpdateUrl(n, "http://127.0.0.1:1/apps/");
    n->drvid = addSourceLocation(rm, n->source.text, n->location.text);
    n->endtime[3] = 1;    // day of month
    n->endtime[5] = 200;  // years since 1900
    AppRegItem *kept = registerManagerAdd(rm, n, APP_INSTALL_QUICK, 0);
    if (kept != n) AppRegItem_delete(n);
    return kept;
  }
  // Installs the package's files into the item's folder, or (nvram) as its package copy in
  // the application NVRAM only.
  void install(AppRegItem *x, const std::vector<std::pair<std::string, std::string>> &files, bool nvram = false) {
    const std::string bytes = package(files);
    ASSERT_FALSE(bytes.empty());
    sdk_ffs_app_dir_create_path("appDAPXPath");
    const std::string path = "appDAPXPath/" + std::to_string(x->id) + ".dapx";
    int fd = sdk_ffs_app_open(path.c_str(), "w");
    ASSERT_GT(fd, 0);
    ASSERT_EQ(sdk_ffs_app_write(fd, bytes.data(), int(bytes.size())), int(bytes.size()));
    sdk_ffs_app_close(fd);
    fd = sdk_ffs_app_open(path.c_str(), "r");
    ASSERT_GT(fd, 0);
    const int size = int(bytes.size());
    const int r = AppRegItem_parse(x, fd, APP_PACKAGE_SOURCE_APPFS, size, 5, size - 5, nvram ? 1 : 0, 1, 0, nullptr, 0,
                                   APP_INSTALL_QUICK);
    sdk_ffs_app_close(fd);
    sdk_ffs_app_remove(path.c_str());
    ASSERT_NE(r, 0);
    if (nvram) {
      ASSERT_TRUE(r & APP_PARSE_NVRAM_COPY);
      x->flags |= APP_FLAG_IN_NVRAM;
    }
    x->flags |= APP_FLAG_INSTALLED;
  }
  std::string url(const AppRegItem *x, const std::string &file) const {
    return "app://SLD_" + std::to_string(x->drvid) + "/app/" + file;
  }
  std::string resolve(const std::string &u, size_t size = 512) {
    std::vector<char> out(size, 'x');
    EXPECT_EQ(disposeAppURL(engine, u.c_str(), out.data(), int(size)), 1);
    return out.data();
  }
  // The whole file behind a URL through open, read and close; "-1"/"-2" for a failed open.
  std::string fetch(const std::string &u) {
    const int fd = AppMgrEngine_openFile(engine, u.c_str(), 0);
    if (fd < 0) return std::to_string(fd);
    std::string body;
    char block[7];
    for (int n; (n = AppMgrEngine_readFile(engine, fd, block, sizeof block)) > 0;) body.append(block, size_t(n));
    AppMgrEngine_closeFile(engine, fd);
    return body;
  }
  bool onUpdateList(const AppRegItem *x) const {
    for (uint16_t i = 0; i < rm->numUpdates; ++i)
      if (rm->updateList[i] == x) return true;
    return false;
  }
  int force(const AppRegItem *x) const {
    const AppDownload *d = AppDownloadManager_findByItem(dm, x);
    return d ? d->force_dtype : -1;
  }
};

TEST_F(FilesTest, LocalFormsOfUrlLists) {
  AppRegItem *a = app("a");
  AppRegItem *b = app("b");
  install(b, {{"there.htm", "B"}});
  const std::string la = "app://SLD_" + std::to_string(a->drvid) + "/";
  const std::string lb = "app://SLD_" + std::to_string(b->drvid) + "/";
  struct Case {
    std::string in;
    int check;
    std::string want;  // empty: no result
  };
  const std::vector<Case> cases = {
      {"app://src/a/loc/app/index.htm", 0, la + "app/index.htm"},
      {"app://SLD_9999/app/x.htm", 0, ""},
      {"app://nowhere/x.htm", 0, ""},
      {"http://h/x.htm@" + lb + "app/there.htm", 0, "http://h/x.htm@" + lb + "app/there.htm"},
      {"@" + lb + "app/there.htm", 1, lb + "app/there.htm"},
  };
  for (const Case &c : cases) {
    char out[512];
    const char *r = AppMgrEngine_makeLocalPath(engine, c.in.c_str(), out, sizeof out, c.check);
    EXPECT_EQ(r ? std::string(r) : std::string(), c.want) << c.in;
  }
  // A list ending in another scheme keeps its text but gives no result.
  char out[512];
  EXPECT_EQ(AppMgrEngine_makeLocalPath(engine, ("app://src/a/loc/x@ui://y.png"), out, sizeof out, 0), nullptr);
  EXPECT_EQ(std::string(out), la + "x@ui://y.png");
  EXPECT_EQ(std::string(AppMgrEngine_makeLocalPath(engine, "ui://y.png", out, sizeof out, 1) ? "r" : ""), "");
  EXPECT_EQ(std::string(out), "app://ui/y.png");
}

TEST_F(FilesTest, AlternativesAndTheFileSources) {
  AppRegItem *a = app("a");
  AppRegItem *b = app("b");
  AppRegItem *n = app("n");
  install(a, {{"index.htm", "<html>A</html>"}});
  install(b, {{"there.htm", "<html>B</html>"}});
  install(n, {{"page.htm", "<p>kept in the NVRAM</p>"}, {"two.htm", "second"}}, true);
  ASSERT_FALSE(sdk_ffs_app_file_exist(("SLD_" + std::to_string(n->drvid) + "/app/page.htm").c_str()));

  // The first alternative missing: the second is served and the first application updated.
  const std::string first = url(a, "missing.htm") + "@" + url(b, "there.htm");
  EXPECT_EQ(resolve(first), url(b, "there.htm"));
  EXPECT_TRUE(onUpdateList(a));
  EXPECT_EQ(force(a), 4) << "an urgent update";
  EXPECT_EQ(fetch("@" + resolve(first)), "<html>B</html>");
  // Only the second missing: the first is served, nothing asked for the second.
  EXPECT_EQ(resolve(url(b, "there.htm") + "@" + url(a, "gone.htm")), url(b, "there.htm"));
  EXPECT_FALSE(onUpdateList(b));

  // The tuning flag keeps the remaining alternatives for the open, which fails without them.
  const std::string tune = url(b, "nope.htm?tuneflag=true") + "@" + url(a, "index.htm");
  EXPECT_EQ(resolve(tune), tune);
  EXPECT_EQ(AppMgrEngine_openFile(engine, ("@" + tune).c_str(), 0), -1);

  // An NVRAM application's file comes from its package copy; one such file at a time.
  const int one = AppMgrEngine_openFile(engine, ("@" + url(n, "page.htm")).c_str(), 0);
  ASSERT_EQ(one, APP_NVRAM_FILE_HANDLE);
  EXPECT_EQ(AppMgrEngine_openFile(engine, ("@" + url(n, "two.htm")).c_str(), 0), -1);
  char text[64] = {};
  EXPECT_EQ(AppMgrEngine_readFile(engine, one, text, sizeof text), int(std::strlen("<p>kept in the NVRAM</p>")));
  EXPECT_STREQ(text, "<p>kept in the NVRAM</p>");
  EXPECT_EQ(AppMgrEngine_readFile(engine, one, text, sizeof text), 0);
  EXPECT_EQ(AppMgrEngine_closeFile(engine, one), 1);
  EXPECT_EQ(engine->transfer.flag_buffer_hold, 0u);
  EXPECT_FALSE(engine->flags & APP_ENGINE_NVRAM_FILE_OPEN);
  EXPECT_EQ(fetch("@" + url(n, "two.htm")), "second");

  // Resource files: 32 slots, the 33rd refused until one closes.
  std::ofstream(dir_ / "ui" / "logo.png") << "PNG";
  std::vector<int> handles;
  for (int i = 0; i < APP_RESOURCE_SLOTS; ++i) handles.push_back(AppMgrEngine_openFile(engine, "@ui://logo.png", 0));
  EXPECT_EQ(handles.front(), APP_RESOURCE_HANDLE);
  EXPECT_EQ(handles.back(), APP_RESOURCE_HANDLE + APP_RESOURCE_SLOTS - 1);
  EXPECT_EQ(AppMgrEngine_openFile(engine, "@app://ui/logo.png", 0), -2);
  EXPECT_EQ(AppMgrEngine_closeFile(engine, handles[5]), 1);
  EXPECT_EQ(fetch("@app://ui/logo.png"), "PNG");
  for (int h : handles) AppMgrEngine_closeFile(engine, h);
  EXPECT_FALSE(engine->flags & APP_ENGINE_RESOURCE_OPEN);

  // loadStream falls back to the product-6 directory.
  rm->fallbackDir = DVBC_STRDUP(("SLD_" + std::to_string(b->drvid) + "/app/").c_str());
  DataStream *s = DataStream_new(0);
  EXPECT_EQ(AppMgrEngine_loadStreamOf(engine, "there.htm", s), int(std::strlen("<html>B</html>")));
  EXPECT_EQ(AppMgrEngine_loadStreamOf(engine, "absent.htm", s), 0);
  DataStream_delete(s);
}

// The main page an application reports opens as a page's check of it does (resolved, then
// opened and closed), with no update asked: below the entry, in the SLD folder itself for an
// item without an entry, and from the package copy of an NVRAM item.
TEST_F(FilesTest, TheReportedMainPageOfAnInstalledApplicationOpens) {
  struct Case {
    const char *name, *entry;
    bool nvram;
    const char *main;
  } cases[] = {
      {"below", "app/", false, "app/index.htm"},
      {"whole", "", false, "index.htm"},
      {"kept", "app/", true, "app/index.htm"},
  };
  for (const auto &c : cases) {
    AppRegItem *x = app(c.name);
    AppText32_set(&x->entry, c.entry);
    const std::string body = std::string("<p>") + c.name + "</p>";
    install(x, {{"index.htm", body}}, c.nvram);
    char main[APP_URL_WORK_SIZE] = {};
    AppRegItem_getProperty(x, 4, main, sizeof main);
    const std::string expected = "app://SLD_" + std::to_string(x->drvid) + "/" + c.main;
    EXPECT_EQ(std::string(main), expected) << c.name;
    const std::string local = resolve(main);
    EXPECT_EQ(local, expected) << c.name;
    EXPECT_EQ(fetch(local), body) << c.name;
    EXPECT_FALSE(onUpdateList(x)) << c.name;
  }
}

// The built-in "ui" application reports its page in the resource image, and a page's check of
// it (resolved, then opened and closed) answers whether the image holds that file.
TEST_F(FilesTest, TheBuiltInUiReportsItsPageInTheResourceImage) {
  AppRegItem *ui = AppRegisterManager_getItem(rm, 0);
  ASSERT_NE(ui, nullptr);
  ASSERT_EQ(ui->productId, APP_KEYPRODUCT_UI);
  char main[APP_URL_WORK_SIZE] = {};
  AppRegItem_getProperty(ui, 4, main, sizeof main);
  EXPECT_STREQ(main, "ui://index.htm");
  const std::string local = resolve(main);
  EXPECT_EQ(local, "app://ui/index.htm");
  EXPECT_EQ(fetch(local), "-2") << "an image without the page";
  std::ofstream(dir_ / "ui" / "index.htm") << "<p>ui</p>";
  EXPECT_EQ(fetch(resolve(main)), "<p>ui</p>");
  EXPECT_FALSE(onUpdateList(ui));
}

TEST_F(FilesTest, OtherAnswersOfTheOpen) {
  AppRegItem *a = app("a");
  AppRegItem *eit = app("e", APP_KEYPRODUCT_EIT_DATA);
  AppRegItem *w21 = app("w", 1, 21);
  AppRegItem *w20 = app("v", 1, 20);
  install(a, {{"index.htm", "A"}});
  install(w21, {{"index.htm", "W"}});
  install(w20, {{"index.htm", "V"}});
  // An expired application: 8421 once, then refused.
  a->endtime[5] = 0;
  EXPECT_EQ(fetch(url(a, "index.htm")), "-2");
  EXPECT_TRUE(Record::has(APP_EVENT_APP_EXPIRED, a->id));
  EXPECT_EQ(rm->expiredItem, a);
  EXPECT_EQ(fetch(url(a, "index.htm")), "-2");
  EXPECT_EQ(Record::count(APP_EVENT_APP_EXPIRED), 1);
  // A product this open does not serve.
  EXPECT_EQ(fetch(url(eit, "x.dat")), "-2");
  // "SLD_CSAD" is read directly.
  sdk_ffs_app_dir_create_path("SLD_CSAD");
  const int fd = sdk_ffs_app_open("SLD_CSAD/ca.htm", "w");
  ASSERT_GT(fd, 0);
  sdk_ffs_app_write(fd, "CA", 2);
  sdk_ffs_app_close(fd);
  EXPECT_EQ(fetch("app://SLD_CSAD/ca.htm"), "CA");
  EXPECT_EQ(fetch("app://SLD_CSAD/none.htm"), "-1");
  // An outer open of a watched application asks for its update check, once the registry is
  // complete (the urgent update of a missing file does not wait for that).
  rm->flags |= APP_REGMGR_COMPLETE;
  EXPECT_EQ(fetch(url(w21, "index.htm")), "W");
  EXPECT_EQ(force(w21), 3);
  EXPECT_EQ(fetch(url(w20, "index.htm")), "V");
  EXPECT_EQ(force(w20), 2);
  EXPECT_EQ(rm->pCurrentApp, w20);
  // The same through the list form (an inner call) asks for nothing.
  AppRegItem *w22 = app("u", 1, 22);
  install(w22, {{"index.htm", "U"}});
  EXPECT_EQ(fetch("@" + url(w22, "index.htm")), "U");
  EXPECT_EQ(force(w22), -1);
}

// Paths that would leave their application's folder, NULs and short buffers.
TEST_F(FilesTest, UnsafeUrlsAreRefused) {
  AppRegItem *a = app("a");
  AppRegItem *b = app("b");
  install(a, {{"index.htm", "A"}});
  install(b, {{"secret.htm", "B"}});
  const std::string sa = "app://SLD_" + std::to_string(a->drvid) + "/";
  const std::string sb = "SLD_" + std::to_string(b->drvid);
  for (const std::string &u : {sa + "../" + sb + "/app/secret.htm", sa + "%2e%2e/" + sb + "/app/secret.htm",
                               sa + "app/..%2f..%2f" + sb + "/app/secret.htm", sa + "app/index.htm%00.png",
                               std::string("app://SLD_CSAD/../") + sb + "/app/secret.htm"}) {
    const std::string resolved = resolve(u);
    EXPECT_EQ(fetch(resolved.empty() ? u : resolved), "-2") << u << " -> " << resolved;
    EXPECT_EQ(fetch(u), "-2") << u;
  }
  EXPECT_FALSE(onUpdateList(a)) << "no update for a refused path";

  // A 16-byte buffer and a long URL: nothing written past it.
  const std::string longUrl = sa + "app/" + std::string(100, 'p') + ".htm";
  auto small = std::make_unique<char[]>(16);
  EXPECT_EQ(AppMgrEngine_makeLocalPath(engine, longUrl.c_str(), small.get(), 16, 0), nullptr);
  EXPECT_STREQ(small.get(), "");
  EXPECT_EQ(disposeAppURL(engine, longUrl.c_str(), small.get(), 16), 1);
  EXPECT_LT(std::strlen(small.get()), 16u);
  EXPECT_EQ(disposeAppURL(engine, longUrl.c_str(), nullptr, 16), 0);
}


// The tuning flag in the shell's engine, whose SI manager records the tune it is asked for.
class FilesTuneTest : public dvbtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    ASSERT_EQ(Configure_setValue(Configure_getApi(), 37, 2), 0);
    ASSERT_EQ(Configure_setValue(Configure_getApi(), 38, reinterpret_cast<intptr_t>("http://127.0.0.1:8000/")), 0);
    sdk_file_delete("appManager", SDK_FILE_AREA_BASE);
    Record::clear();
    AppMgrEngine_setNeighbour(&kDoubles);
    WbxNvram_install();
    WbxNvram_instanceAt(dir_.c_str());
    AppMgrEngine_install();
  }
  void TearDown() override {
    DVBSI_finalize();
    AppMgrEngine_uninstall();
    AppMgrEngine_setNeighbour(nullptr);
    WbxNvram_close();
    Configure_finalize();
    ShellTest::TearDown();
  }
};

TEST_F(FilesTuneTest, AMissingFileWithTheTuningFlagTunesToTheCarouselWhenNoSearchRuns) {
  ASSERT_EQ(DVBSI_initialize(), 1);
  AppMgrEngine *engine = AppMgrEngine_getHandle();
  ASSERT_NE(engine, nullptr);
  dvbcore::CoreGuard guard;
  AppRegisterManager *rm = engine->pRegisterManager;
  AppRegItem *n = AppRegItem_new(rm);
  n->productId = 1;
  AppText64_set(&n->source, "src/oc/");
  AppText32_set(&n->location, "loc/");
  AppText32_set(&n->entry, "app/");
  n->drvid = addSourceLocation(rm, n->source.text, n->location.text);
  n->endtime[3] = 1;
  n->endtime[5] = 200;
  addLinkApp(n, "oc.dapx");
  addUpdateUrl(n, "dvb://21.22.23/apps/");
  AppRegItem *x = registerManagerAdd(rm, n, APP_INSTALL_QUICK, 0);
  if (x != n) AppRegItem_delete(n);
  const std::string u = "@app://SLD_" + std::to_string(x->drvid) + "/app/x.htm?tuneflag=true";
  EXPECT_EQ(AppMgrEngine_openFile(engine, u.c_str(), 0), -1);
  const auto tunes = dvbtest::Recorder::named("judgeTune");
  ASSERT_EQ(tunes.size(), 1u);
  EXPECT_EQ(tunes[0].args[1], 0x21u);
  EXPECT_EQ(tunes[0].args[2], 0x22u);
  EXPECT_EQ(tunes[0].args[3], 0x23u);
  // While a search runs nothing is tuned.
  dvbtest::siValues()[515] = 1;
  EXPECT_EQ(AppMgrEngine_openFile(engine, u.c_str(), 0), -1);
  EXPECT_EQ(dvbtest::Recorder::named("judgeTune").size(), 1u);
}

}  // namespace
}  // namespace appenginetest
