// A package carried in an object carousel end to end: the file tuner plays a carousel with
// "apps/app.dapx", the DSM-CC manager opens it as the PMT would, the download manager's passes
// start the carousel download (the address matched to the tuned stream), the completion checks
// the received file on the carousel's flash file system with its information section parsed,
// and the install stand-in unpacks it into the application file system, equal to the folder
// the package was made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app_download.h"
#include "app_download_entries.h"
#include "app_files_support.h"
#include "app_package.h"
#include "app_registry.h"
#include "dsmcc.h"
#include "dsmcc_fixture_tune.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_flash_env.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_real_stack_env.h"
#include "dvb_si.h"
#include "dvbcore_mem.h"
#include "sdk_ffs.h"

namespace {

using apptest::appFile;
using apptest::hostFile;

constexpr int kMhz = 259;
constexpr uint32_t kFrequency = 0x02590000;

struct BareEngine {
  int bootStatus = 0;
};

using Bytes = std::vector<uint8_t>;

class AppCarouselPackageTest : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    dvbsi_setPartsNeighbour(nullptr);
    dsmcc_install();
    parts_ = *dvbsi_parts();
    ASSERT_NO_FATAL_FAILURE(startRealStack({{kMhz, std::string(APPMGR_FIXTURE_DIR) + "/appmgr_package_oc.ts"}},
                                           {.configuration = true, .parts = &parts_}));
    std::filesystem::create_directories(dir_ / "flash");
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_ / "flash"));
    manager_ = static_cast<DSMCCManager *>(si_->dsmccManager);
    ASSERT_NE(manager_, nullptr);
    ASSERT_NO_FATAL_FAILURE(dsmcctest::tuneToFixtureStreamAndWait(si_, kFrequency));
    self = this;
    AppPackageEntries entries{};
    entries.bootStatus = [](AppMgrEngine *e) { return reinterpret_cast<BareEngine *>(e)->bootStatus; };
    entries.setBootStatus = [](AppMgrEngine *e, int v) { reinterpret_cast<BareEngine *>(e)->bootStatus = v; };
    entries.siProperty = [](int id, void *out) { return DvbSiManager_getProperty(self->si_, id, out); };
    // The install of a checked package from the carousel's file: its archive unpacked for its
    // first parsed item.
    entries.install = [](AppDownload *d, const void *source, int size, int, int) {
      int offset = 0;
      checkDAPX_type(source, size, &offset, APP_PACKAGE_SOURCE_FLASH);
      int fd = sdk_ffs_file_open(static_cast<const char *>(source), "r");
      int used = 0;
      self->unpacked = AppRegItem_parse(d->items[0], fd, APP_PACKAGE_SOURCE_FLASH, size, offset + 5,
                                        size - offset - 5, 0, 1, 0, &used, 0, d->install_style);
      if (fd > 0) sdk_ffs_file_close(fd);
      return 1;
    };
    appmgr_setPackageEntries(&entries);
    // The application-cache mirror: what it was handed for each received package, with the
    // size of the flash file it names.
    AppDownloadEntries mirror{};
    mirror.reportReceived = [](const char *name, const char *url, int kind, const void *source, int size) {
      int fd = kind == APP_SOURCE_FLASH ? sdk_ffs_file_open(static_cast<const char *>(source), "r") : 0;
      const int onFlash = fd > 0 ? sdk_ffs_file_size(fd) : -1;
      if (fd > 0) sdk_ffs_file_close(fd);
      self->received.push_back(std::string(name) + " " + url + " " +
                               (size > 0 && size == onFlash ? "whole" : std::to_string(size) + "/" + std::to_string(onFlash)));
    };
    appmgr_setDownloadEntries(&mirror);
    locked([&] {
      registry = AppRegisterManager_new(nullptr);
      registry->flags |= APP_REGMGR_COMPLETE;
      downloads = AppDownloadManager_new(reinterpret_cast<AppMgrEngine *>(&engine), registry);
      DVBC_FREE(downloads->rawExtensions);
      downloads->rawExtensions = DVBC_STRDUP(".png");
    });
  }
  void TearDown() override {
    locked([&] {
      if (downloads) AppDownloadManager_cancelDownload(downloads, nullptr, 0);
      AppDownloadManager_delete(downloads);
      AppRegisterManager_delete(registry);
    });
    appmgr_setPackageEntries(nullptr);
    appmgr_setDownloadEntries(nullptr);
    stopRealStack();
    dsmcc_uninstall();
    dvbtest::SimulatedFlash::stop();
    ShellTest::TearDown();
  }



  static inline AppCarouselPackageTest *self = nullptr;
  DvbSiPartsNeighbour parts_{};
  DSMCCManager *manager_ = nullptr;
  BareEngine engine;
  AppRegisterManager *registry = nullptr;
  AppDownloadManager *downloads = nullptr;
  int unpacked = -1;
  std::vector<std::string> received;
};

TEST_F(AppCarouselPackageTest, APackageInACarouselIsFetchedCheckedAndUnpacked) {
  DvbCarouselOpenRequest r = dsmcctest::fixtureRequest(kFrequency, 3, 0x0b, 1, 1, 0x80000002);
  void *carousel = nullptr;
  locked([&] { carousel = dvbpmt_carousels()->open(manager_, &r); });
  auto *c = static_cast<DSMCCOCCtrl *>(carousel);
  ASSERT_NE(c, nullptr);
  locked([&] { setFlagAutoMount(c, 1); });
  ASSERT_TRUE(waitFor([&] { return DSMCCOCCtrl_isPathReady(c) != 0; }));

  AppDownload *d = nullptr;
  locked([&] {
    AppRegItem *x = AppRegItem_new(registry);
    x->productId = 30;
    AppText64_set(&x->source, "src/");
    AppText32_set(&x->location, "loc30/");
    addLinkApp(x, "app.dapx");
    addUpdateUrl(x, "dvb://1.1.3.b/apps/");
    AppRegItem *kept = registerManagerAdd(registry, x, APP_INSTALL_DOWNLOAD, 0);
    if (kept != x) AppRegItem_delete(x);
    registry->netid = 0xFFFF;  // the tuned stream is learnt from the current ids
    d = download(downloads, kept, nullptr, APP_INSTALL_DOWNLOAD, APP_FORCE_NORMAL);
  });
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(waitFor([&] {
    downloads->flags |= APP_DLMGR_REQUEST_SCAN | APP_DLMGR_BOOT_PENDING | APP_DLMGR_FIRST_SWEEP;
    AppDownloadManager_request(downloads);
    return (d->dstatus & APP_STATUS_CLASS_MASK) != APP_STATUS_PENDING;
  }));
  locked([&] {
    EXPECT_EQ(d->dstatus, STATUS_DSUCCESS);
    if (d->dstatus != STATUS_DSUCCESS)
      for (const auto &line : sdktest::Capture::lines())
        if (line.find("APPMANAGER") != std::string::npos || line.find("DSMCC") != std::string::npos) std::fprintf(stderr, "%s", line.c_str());
    EXPECT_EQ(unpacked, APP_PARSE_HANDLED);
    // The received file went to the mirror once, by the flash path the check read.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], "app.dapx dvb://1.1.3.b/apps/app.dapx whole");
    ASSERT_GE(d->nums, 1);
    char folder[128];
    AppRegItem_getLocalDir(d->items[0], folder, sizeof folder, 1);
    const std::filesystem::path source = std::filesystem::path(APPMGR_FIXTURE_SOURCE) / "appmgr_package_src";
    EXPECT_EQ(appFile(std::string(folder) + "index.htm"), hostFile(source / "index.htm"));
    EXPECT_EQ(appFile(std::string(folder) + "img/logo.png"), hostFile(source / "img/logo.png"));
  });
}

}  // namespace
