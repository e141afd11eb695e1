// Packages fetched over HTTP end to end: the download manager's passes on the event loop start
// real HTTP downloads (the "HttpDownload" module over the transport) from a loopback python3
// server, the completion checks the package with its information section parsed, and the
// install stand-in unpacks it into the simulator's application file system. A 404, a short
// body and a stall past the engine's 60 s each fail their address; a second address takes over.
#include "../../../network/transport/tests/transport_test_env.h"

#include <filesystem>
#include <fstream>

#include "app_download.h"
#include "app_download_entries.h"
#include "app_files_support.h"
#include "app_nvram.h"
#include "app_package.h"
#include "app_registry.h"
#include "datastream.h"
#include "dvb_flash_env.h"
#include "dvbc_shell_env.h"
#include "http_download.h"
#include "sdk_ffs.h"

// Runs the download manager against real HTTP transfers and watches the outcome from outside. A
// test builds a package with makePackage(), queues an item for it with queue(), then calls
// runUntilSettled(), which repeats manager passes on the event loop until the download's status is
// no longer pending. Results come back by three ways: the recorded "control.post" calls, the
// member that the install entry fills, and the unpacked files compared with their sources. Work on
// the manager's downloads goes through onLoop() while the HTTP module is running, so new steps
// that touch them belong there too.
extern "C" void dvbcore_forgetInterfaces(void);
extern "C" int dvbcore_lookupInterfaces(void);

namespace {

using apptest::appFile;
using apptest::hostFile;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Stands behind the AppMgrEngine pointer given to the download manager. Just the two boot status
// entries cast it back, so a test must not reach code that reads other engine fields through that
// pointer.
struct BareEngine {
  int bootStatus = 0;
};

class AppHttpPackageTest : public transporttest::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // The transport's own stall limit lies above the engine's 60 s.
    // (The SDK's level 7 shows the application file system's listing.)
  up("debug-dvbcore-level = 7\ndebug-libsdk-level = 7\ntransport-stall-time = 600\n");
    serve();
    ASSERT_EQ(HttpDownload_initialize(), 1);
    ASSERT_EQ(HttpDownload_start(), 1);
    ASSERT_EQ(dvbcore_heap_initialize(), 1);
    // The flash starts before the NVRAM is initialised, and TearDown goes the other way round:
    // NVRAM, flash, then heap.
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    AppManagerNvram_init(1);
    dvbtest::ControlDouble::install();
    // Looked up again after the control double is installed, so that the lookup can find the
    // double whose posts events() reads.
    dvbcore_forgetInterfaces();
    dvbcore_lookupInterfaces();
    dvbtest::Recorder::clear();
    registry = AppRegisterManager_new(nullptr);
    registry->flags |= APP_REGMGR_COMPLETE;
    downloads = AppDownloadManager_new(reinterpret_cast<AppMgrEngine *>(&engine), registry);
    self = this;
    AppPackageEntries entries{};
    entries.bootStatus = [](AppMgrEngine *e) { return reinterpret_cast<BareEngine *>(e)->bootStatus; };
    entries.setBootStatus = [](AppMgrEngine *e, int v) { reinterpret_cast<BareEngine *>(e)->bootStatus = v; };
    // The install of a checked package: its archive unpacked for its first parsed item.
    entries.install = [](AppDownload *d, const void *source, int size, int, int) {
      // The entry's source is an untyped const pointer, but reading a stream moves its position,
      // so the const has to go.
      auto *stream = static_cast<DataStream *>(const_cast<void *>(source));
      int offset = 0;
      checkDAPX_type(stream, size, &offset, APP_PACKAGE_SOURCE_STREAM);
      int used = 0;
      // The parse starts 5 bytes past the offset that checkDAPX_type() reports, and the length
      // shrinks by the same amount: offset 200 in a 1000-byte package gives a start at 205 with
      // 795 bytes left.
      self->unpacked = AppRegItem_parse(d->items[0], reinterpret_cast<intptr_t>(stream), APP_PACKAGE_SOURCE_STREAM,
                                        size, offset + 5, size - offset - 5, 0, 1, 0, &used, 0, d->install_style);
      // Reports success whatever the parse returned; the parse result is kept in unpacked for the
      // test to check.
      return 1;
    };
    appmgr_setPackageEntries(&entries);
  }
  void TearDown() override {
    onLoop([this] {
      // The comma makes cancel and delete one loop body. Deleting entry 0 has to lower
      // numDownloads, or the loop would not end.
      while (downloads->numDownloads > 0) AppDownloadManager_cancelDownload(downloads, nullptr, 0),
          AppDownload_delete(downloads->listDownloads[0]);
      HttpDownload_stop();
    });
    HttpDownload_finalize();
    // Leftover completions run here, while the manager and the registry still exist.
    AppDownloadManager_runCompletions(nullptr);
    AppDownloadManager_delete(downloads);
    AppRegisterManager_delete(registry);
    // The install entry reaches the fixture through self, so it must be gone before this object
    // is.
    appmgr_setPackageEntries(nullptr);
    // Just one test sets these entries; clearing them here also covers a test that an ASSERT ended
    // early.
    appmgr_setDownloadEntries(nullptr);
    AppManagerNvram_init(-1);
    dvbtest::SimulatedFlash::stop();
    dvbcore_forgetInterfaces();
    dvbcore_heap_finalize();
    TransportTest::TearDown();
  }
  // The package made from the folder src/ and its information text, served as www/app.dapx.
  Bytes makePackage() {
    fs::create_directories(dir_ / "src/img");
    fs::create_directories(dir_ / "www");
    std::string page;
    // Gives a page of 6290 bytes: 400 lines of 13 fixed characters plus 1090 digits.
    for (int i = 0; i < 400; ++i) page += "<p>line " + std::to_string(i) + "</p>\n";
    writeFile(dir_ / "src/index.htm", page);
    // The length 22 is the 21 written characters and the literal's closing NUL, so the file also
    // holds a zero byte.
    writeFile(dir_ / "src/img/logo.png", std::string("\x89PNG\r\n\x1a\n raw bytes \x01\x02", 22));
    writeFile(dir_ / "info.txt", "[app]\nproductId: 30\nsource: src/\nlocation: loc30/\nentry: app/\n");
    // The old string is released with DVBC_FREE, so its replacement must come from the same heap.
    // The list has to agree with the packer's --raw option below.
    DVBC_FREE(downloads->rawExtensions);
    downloads->rawExtensions = DVBC_STRDUP(".png");
    const std::string command = std::string(TRANSPORT_PYTHON) + " " + APPMGR_TOOLS + "/dapx_pack.py package " +
                                (dir_ / "www/app.dapx").string() + " --raw .png --info " + (dir_ / "info.txt").string() +
                                " --dir " + (dir_ / "src").string();
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string bytes = readFile(dir_ / "www/app.dapx");
    return Bytes(bytes.begin(), bytes.end());
  }
  // Queues a download of app.dapx, with the prefixes as update addresses in the given order. The
  // product, source and location repeat those of info.txt. If the registry keeps another item than
  // the new one, the new one is deleted and the download is made for the kept one.
  AppDownload *queue(const std::vector<std::string> &prefixes) {
    AppRegItem *x = AppRegItem_new(registry);
    x->productId = 30;
    AppText64_set(&x->source, "src/");
    AppText32_set(&x->location, "loc30/");
    addLinkApp(x, "app.dapx");
    for (const std::string &p : prefixes) addUpdateUrl(x, url(p).c_str());
    AppRegItem *kept = registerManagerAdd(registry, x, APP_INSTALL_DOWNLOAD, 0);
    if (kept != x) AppRegItem_delete(x);
    return download(downloads, kept, nullptr, APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL);
  }
  // Passes on the event loop until the download has finished or failed.
  bool runUntilSettled(AppDownload *d, const std::function<void()> &between = nullptr) {
    return transporttest::waitUntil([&] {
      int status = 0;
      onLoop([&] {
        // Set in each round, so a pass does not depend on what the one before left in the flags.
        downloads->flags |= APP_DLMGR_REQUEST_SCAN | APP_DLMGR_BOOT_PENDING | APP_DLMGR_FIRST_SWEEP;
        AppDownloadManager_request(downloads);
        // Copied on the loop, where the passes run; the waiting side judges the copy.
        status = d->dstatus;
      });
      if (between) between();
      return (status & APP_STATUS_CLASS_MASK) != APP_STATUS_PENDING;
    });
  }
  // Event codes in the order they were posted, taken from the second recorded argument.
  std::vector<uintptr_t> events() {
    std::vector<uintptr_t> codes;
    for (const auto &c : dvbtest::Recorder::named("control.post")) codes.push_back(c.args[1]);
    return codes;
  }



  // The install entry is a plain function pointer and its lambda cannot capture, so it finds the
  // running fixture here.
  static inline AppHttpPackageTest *self = nullptr;
  BareEngine engine;
  AppRegisterManager *registry = nullptr;
  AppDownloadManager *downloads = nullptr;
  // Stays -1 until the install entry runs, which tells "not installed" from a parse result.
  int unpacked = -1;
};

// What the application-cache mirror was handed for each received package.
struct Received {
  std::string name, url;
  int kind;
  Bytes bytes;
};
// Static for the same reason as self: the mirror's lambda captures nothing. The list outlives a
// test, so a user clears it first.
std::vector<Received> &received() {
  static std::vector<Received> r;
  return r;
}

TEST_F(AppHttpPackageTest, APackageServedOverHttpIsFetchedCheckedAndUnpacked) {
  const Bytes package = makePackage();
  received().clear();
  AppDownloadEntries mirror{};
  mirror.reportReceived = [](const char *name, const char *url, int kind, const void *source, int size) {
    Bytes bytes(size_t(std::max(size, 0)));
    // The buffer is cut to what the read delivered, and a negative result counts as 0, so a short
    // read shows up as a difference from the package.
    if (kind == APP_SOURCE_STREAM)
      bytes.resize(size_t(std::max<long>(
          0, DataStream_read(static_cast<DataStream *>(const_cast<void *>(source)), bytes.data(), long(bytes.size())))));
    received().push_back({name, url, kind, bytes});
  };
  appmgr_setDownloadEntries(&mirror);
  AppDownload *d = queue({"/www/"});
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(runUntilSettled(d));
  // The mirror got the received bytes whole, and the check read them after it.
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0].name, "app.dapx");
  EXPECT_EQ(received()[0].url, url("/www/") + "app.dapx");
  EXPECT_EQ(received()[0].kind, APP_SOURCE_STREAM);
  EXPECT_EQ(received()[0].bytes, package);
  // The check ends with a listing of the application file system that shows the unpacked page.
  EXPECT_TRUE(logged("UvoFFS_checkListDir()   index.htm(size is"));
  EXPECT_EQ(d->dstatus, STATUS_DSUCCESS);
  EXPECT_EQ(events(), std::vector<uintptr_t>({APP_EVENT_CACHE_READY}));
  EXPECT_EQ(unpacked, APP_PARSE_HANDLED);
  ASSERT_GE(d->nums, 1);
  char folder[128];
  AppRegItem_getLocalDir(d->items[0], folder, sizeof folder, 1);
  EXPECT_NE(std::string(folder).find("/app/"), std::string::npos) << folder;
  EXPECT_EQ(appFile(std::string(folder) + "index.htm"), hostFile(dir_ / "src/index.htm"));
  EXPECT_EQ(appFile(std::string(folder) + "img/logo.png"), hostFile(dir_ / "src/img/logo.png"));
  EXPECT_NE(serverLog().find("GET /www/app.dapx"), std::string::npos);
}

TEST_F(AppHttpPackageTest, FailedAddressesHandOverAndTheLastPostsDownloadFailed) {
  makePackage();
  struct Case {
    const char *what;
    std::vector<std::string> prefixes;
    int status;
    std::vector<uintptr_t> events;
  };
  // A failed address with another one behind it posts no event of its own, so the third case
  // expects the cache event alone.
  const std::vector<Case> cases = {
      {"404", {"/missing/"}, STATUS_DFAILED, {APP_EVENT_DOWNLOAD_FAILED}},
      {"a short body", {"/short/"}, STATUS_DFAILED, {APP_EVENT_DOWNLOAD_FAILED}},
      {"a 404, then a good address", {"/missing/", "/www/"}, STATUS_DSUCCESS, {APP_EVENT_CACHE_READY}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dvbtest::Recorder::clear();
    AppDownload *d = queue(c.prefixes);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(runUntilSettled(d));
    EXPECT_EQ(d->dstatus, c.status);
    EXPECT_EQ(events(), c.events);
    // Empties the manager and the registry between cases. An item left over could be the one
    // registerManagerAdd() keeps for the next case, with its old addresses.
    onLoop([&] {
      AppDownload_delete(d);
      while (AppRegisterManager_getCount(registry) > 0)
        uninstallRegitem(registry, AppRegisterManager_getItem(registry, 0), 1);
    });
  }
}

TEST_F(AppHttpPackageTest, AStallPastTheEnginesTimeOutFailsTheAddress) {
  makePackage();
  AppDownload *d = queue({"/stall/"});
  ASSERT_NE(d, nullptr);
  bool advanced = false;
  ASSERT_TRUE(runUntilSettled(d, [&] {
    // The clock jumps once, and not before the server has logged the request, so the whole
    // time-out passes while the download waits for its answer.
    if (!advanced && serverLog().find("GET /stall/app.dapx") != std::string::npos) {
      sdk_testClock_advance(APP_HTTP_TIMEOUT_MS);
      advanced = true;
    }
  }));
  EXPECT_EQ(d->dstatus, STATUS_DFAILED);
  EXPECT_EQ(events(), std::vector<uintptr_t>({APP_EVENT_DOWNLOAD_FAILED}));
  EXPECT_NE(sdktest::Capture::all().find("APPMANAGER.request http time-out"), std::string::npos)
      << "the engine's own deadline ended it";
}

}  // namespace
