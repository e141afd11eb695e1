// The download manager over the real register manager and "dvbcore" heap: queueing for an item
// or a bare URL with its reuse rules, the links an item adds, the download ids, placeholder
// items and orphan files, and the update check with its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_download_entries.h"
#include "app_engine.h"
#include "app_registry.h"
#include "dvbcore_mem.h"
#include "dvbcore_test_env.h"

namespace {

class AppDownloadTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    registry = AppRegisterManager_new(nullptr);
    ASSERT_NE(registry, nullptr);
    registry->flags |= APP_REGMGR_COMPLETE;
    manager = AppDownloadManager_new(nullptr, registry);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    AppDownloadManager_delete(manager);
    AppRegisterManager_delete(registry);
    EXPECT_EQ(appmgr_downloadEntries().findDownloadOf, nullptr);
    EXPECT_EQ(dvbcore_heap_usedSize(), 0) << "blocks left on the heap";
    DvbTest::TearDown();
  }
  // A registered item of that product with its links and one update URL.
  AppRegItem *item(int productId, std::vector<const char *> links, const char *url = "http://h/apps/") {
    AppRegItem *n = AppRegItem_new(registry);
    n->productId = productId;
    AppText64_set(&n->source, "src/");
    AppText32_set(&n->location, "loc/");
    for (const char *link : links) addLinkApp(n, link);
    addUpdateUrl(n, url);
    AppRegItem *kept = registerManagerAdd(registry, n, APP_INSTALL_QUICK, 0);
    if (kept != n) AppRegItem_delete(n);
    return kept;
  }
  std::vector<std::string> files(const AppDownload *d) {
    std::vector<std::string> names;
    for (uint16_t i = 0; i < d->countlks; ++i) names.emplace_back(d->files[i].name);
    return names;
  }
  AppRegisterManager *registry = nullptr;
  AppDownloadManager *manager = nullptr;
};

TEST_F(AppDownloadTest, AStyleOneCheckReusesThePendingDownloadAndAddsItsMissingLinks) {
  AppRegItem *x = item(9, {"a.dapx"});
  AppDownload *first = download(manager, x, nullptr, APP_INSTALL_CHECK, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->dstatus, STATUS_QUEUE);
  EXPECT_EQ(first->force_dtype, APP_FORCE_NORMAL);
  EXPECT_EQ(first->regid, x->id);
  ASSERT_EQ(first->numAddresses, 1);
  EXPECT_STREQ(first->addresses[0].url, "http://h/apps/");
  // The item gains a link while its check is queued: the same download carries it.
  addLinkApp(x, "b.dapx");
  EXPECT_EQ(download(manager, x, nullptr, APP_INSTALL_CHECK, 0), first);
  EXPECT_EQ(files(first), (std::vector<std::string>{"a.dapx", "b.dapx"}));
  ASSERT_EQ(first->files[1].numAddresses, 1);
  EXPECT_EQ(first->files[1].addresses[0].status, STATUS_QUEUE);
  EXPECT_EQ(first->files[1].sourceKind, APP_SOURCE_NOT_RECEIVED);
  EXPECT_EQ(manager->numDownloads, 1);
  // A quick install makes a second download and starts a wave.
  AppDownload *second = download(manager, x, nullptr, APP_INSTALL_QUICK, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(manager->numDownloads, 2);
  EXPECT_TRUE(manager->flags & APP_DLMGR_WAVE);
  // A check after the first one failed makes a new one too.
  first->dstatus = STATUS_DFAILED;
  EXPECT_NE(download(manager, x, nullptr, APP_INSTALL_CHECK, 0), first);
}

TEST_F(AppDownloadTest, RequestsForOneUrlShareADownloadWhileItIsPending) {
  struct Case {
    const char *what;
    int firstForce;  // -1: the first download has lost its force kind
    int secondForce;
    int secondStyle;
    bool reused;
    int force;
  };
  const Case cases[] = {
      {"the first had a force kind: it stays", APP_FORCE_NONE, APP_FORCE_UPDATE, APP_INSTALL_RECHECK, true, APP_FORCE_NORMAL},
      {"the first had none: the second's is kept", -1, APP_FORCE_UPDATE, APP_INSTALL_RECHECK, true, APP_FORCE_UPDATE},
      {"without a force kind: normal", -1, APP_FORCE_NONE, APP_INSTALL_RECHECK, true, APP_FORCE_NORMAL},
      {"a finished download is not reused", APP_FORCE_NONE, APP_FORCE_NONE, -2, false, APP_FORCE_NORMAL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const char *url = "http://h/files/p.dapx";
    AppDownload *first = download(manager, nullptr, url, APP_INSTALL_RECHECK, c.firstForce < 0 ? 0 : c.firstForce);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(files(first), std::vector<std::string>{"p.dapx"});
    EXPECT_STREQ(first->addresses[0].url, "http://h/files/");
    if (c.firstForce < 0) first->force_dtype = APP_FORCE_NONE;
    if (c.secondStyle == -2) first->dstatus = STATUS_IFINISH;
    AppDownload *second = download(manager, nullptr, "http://H/files/P.dapx", APP_INSTALL_RECHECK, c.secondForce);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second == first, c.reused);
    EXPECT_EQ(second->force_dtype, c.force);
    if (c.secondForce != 0) {
      EXPECT_TRUE(manager->flags & APP_DLMGR_REQUEST_SCAN);
    }
    while (manager->numDownloads > 0) AppDownload_delete(manager->listDownloads[0]);
    manager->flags &= ~APP_DLMGR_REQUEST_SCAN;
  }
}

TEST_F(AppDownloadTest, AnItemAndAUrlReuseTheDownloadOfTheSameFileAndAddress) {
  AppRegItem *x = item(9, {"a.dapx"});
  AppDownload *first = download(manager, x, "a.dapx", APP_INSTALL_RECHECK, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->numAddresses, 1);
  EXPECT_STREQ(first->addresses[0].url, "http://h/apps/a.dapx");
  EXPECT_EQ(first->regitem, x);
  EXPECT_EQ(download(manager, x, "A.DAPX", APP_INSTALL_RECHECK, APP_FORCE_URGENT), first);
  EXPECT_EQ(manager->numDownloads, 1);
  // Finished with another style and not a quick install: a new download.
  first->dstatus = STATUS_IFINISH;
  AppDownload *other = download(manager, x, "a.dapx", APP_INSTALL_CHECK, 0);
  EXPECT_NE(other, first);
  // A quick install reuses even a finished one.
  EXPECT_EQ(download(manager, x, "a.dapx", APP_INSTALL_QUICK, 0), first);
  EXPECT_EQ(first->install_style, APP_INSTALL_QUICK);
  EXPECT_EQ(download(manager, nullptr, nullptr, APP_INSTALL_QUICK, 0), nullptr);
}

TEST_F(AppDownloadTest, AFullPathThatDoesNotFitIsLogged) {
  AppRegItem *x = item(9, {"a.dapx"});
  std::string longName(300, 'p');
  AppDownload *d = download(manager, x, (longName + ".dapx").c_str(), APP_INSTALL_RECHECK, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(logged("[app_manager_make_full_path] the function return value >=256!!!"));
  EXPECT_STREQ(d->addresses[0].url, "");
}

TEST_F(AppDownloadTest, DownloadIdsWrapAfter1023) {
  manager->nextDownloadId = 1023;
  std::vector<int> ids;
  for (const char *url : {"http://h/1/a.dapx", "http://h/2/a.dapx", "http://h/3/a.dapx"})
    ids.push_back(download(manager, nullptr, url, APP_INSTALL_RECHECK, 0)->downloadId);
  EXPECT_EQ(ids, (std::vector<int>{1023, 0, 1}));
}

TEST_F(AppDownloadTest, ABareUrlGetsARegistryItemThatNamesItOrAPlaceholder) {
  AppRegItem *x = item(9, {"a.dapx"});
  AppDownload *known = download(manager, nullptr, "http://h/apps/a.dapx", APP_INSTALL_RECHECK, 0);
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->regitem, x);
  EXPECT_EQ(known->regid, x->id);
  int before = AppRegisterManager_getCount(registry);
  AppDownload *bare = download(manager, nullptr, "http://h/other/z.dapx", APP_INSTALL_RECHECK, 0);
  ASSERT_NE(bare, nullptr);
  AppRegItem *placeholder = bare->regitem;
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->productId, APP_KEYPRODUCT_UNDEFINED);
  EXPECT_EQ(AppRegisterManager_getCount(registry), before + 1);
  ASSERT_EQ(placeholder->numlks, 1);
  EXPECT_STREQ(placeholder->links[0]->linkname.text, "z.dapx");
  ASSERT_EQ(placeholder->numUrls, 1);
  EXPECT_STREQ(placeholder->urls[0]->url, "http://h/other/");
  EXPECT_EQ(bare->regid, placeholder->id);
  EXPECT_NE(placeholder->id, 0);
  // The registry's removal of the item takes its download along.
  EXPECT_EQ(uninstallRegitem(registry, placeholder, 1), 1);
  EXPECT_EQ(AppDownloadManager_findByItem(manager, placeholder), nullptr);
  EXPECT_EQ(manager->numDownloads, 1);
}

TEST_F(AppDownloadTest, FilesNoLinkNamesAreOrphans) {
  AppRegItem *x = item(9, {"a.dapx", "b.dapx"});
  AppDownload *d = download(manager, x, "old.dapx", APP_INSTALL_RECHECK, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(files(d), (std::vector<std::string>{"old.dapx", "a.dapx", "b.dapx"}));
  EXPECT_TRUE(d->files[0].flags & APP_FILE_ORPHAN);
  EXPECT_FALSE(d->files[1].flags & APP_FILE_ORPHAN);
  EXPECT_TRUE(d->flags & APP_DOWNLOAD_HAS_ORPHANS);
}

TEST_F(AppDownloadTest, AddDownloadRefusals) {
  AppRegItem *x = item(9, {"a.dapx"});
  AppRegItem *y = item(10, {"b.dapx", "c.dapx"}, "http://h/b/");
  AppDownload *d = download(manager, x, nullptr, APP_INSTALL_RECHECK, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(addDownload(d, y, 0), 0) << "another item";
  EXPECT_TRUE(logged("APPMANAGER.addDownload me->regitem (0x"));
  EXPECT_EQ(addDownload(d, x, 0), 0) << "enough entries";
  EXPECT_TRUE(logged("APPMANAGER.addDownload me->countlks (1) >= regitem->numlks(1), return."));
  EXPECT_EQ(d->countlks, 1);
  // With the force flag another item's links are added.
  EXPECT_EQ(addDownload(d, y, 1), 1);
  EXPECT_EQ(files(d), (std::vector<std::string>{"a.dapx", "b.dapx", "c.dapx"}));
  EXPECT_TRUE(d->files[0].flags & APP_FILE_ORPHAN);
}

TEST_F(AppDownloadTest, CheckUpdate) {
  AppRegItem *a = item(9, {"a.dapx"}, "http://h/a/");
  AppRegItem *b = item(10, {"b.dapx"}, "http://h/b/");
  AppRegItem *c = item(11, {"c.dapx"}, "http://h/c/");
  ASSERT_NE(download(manager, a, nullptr, APP_INSTALL_RECHECK, 0), nullptr);
  ASSERT_NE(download(manager, b, nullptr, APP_INSTALL_RECHECK, 0), nullptr);
  AppDownload *third = download(manager, c, nullptr, APP_INSTALL_RECHECK, 0);
  ASSERT_EQ(manager->listDownloads[2], third);
  // Urgent: the third download moves to the front.
  EXPECT_EQ(checkUpdate(registry, c, APP_FORCE_URGENT, 0), 1);
  EXPECT_EQ(manager->listDownloads[0], third);
  EXPECT_EQ(third->force_dtype, APP_FORCE_URGENT);
  EXPECT_EQ(manager->numDownloads, 3);
  // A new check of an item without a download: queued last, style 1 for a user update.
  AppRegItem *d = item(12, {"d.dapx"}, "http://h/d/");
  EXPECT_EQ(checkUpdate(registry, d, APP_FORCE_UPDATE, 0), 1);
  AppDownload *queued = AppDownloadManager_findByItem(manager, d);
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(manager->listDownloads[3], queued);
  EXPECT_EQ(queued->install_style, APP_INSTALL_CHECK);
  EXPECT_TRUE(d->flags & APP_FLAG_IN_MONITOR);
  EXPECT_TRUE(d->flags & APP_FLAG_UPDATE_CHECKED);
  // The registry reaches the check through its download side.
  AppRegItem *e = item(13, {"e.dapx"}, "http://h/e/");
  EXPECT_EQ(appmgr_downloadEntries().checkUpdate(registry, e, APP_FORCE_URGENT), 1);
  EXPECT_EQ(manager->listDownloads[0], AppDownloadManager_findByItem(manager, e));
}

// A page asking for a file the item lacks forces an update of it; the item's last download
// may still be listed then, waiting for the manager's sweep. One still to fetch or to install
// carries the request; one that has ended would be deleted by the sweep with the request on
// it, so the request gets a download of its own that outlives the sweep.
TEST_F(AppDownloadTest, AnUpdateAskedOfAnItemWhoseDownloadHasEndedOutlivesTheSweep) {
  struct Case {
    const char *what;
    int status;
    bool carried;
  };
  const Case cases[] = {
      {"queued", STATUS_QUEUE, true},
      {"fetching", STATUS_DOWNING, true},
      {"fetched, its install ahead", STATUS_DSUCCESS, true},
      {"installed", STATUS_IFINISH, false},
      {"failed", STATUS_DFAILED, false},
      {"no room to install", STATUS_INOT, false},
  };
  AppRegItem *other = item(8, {"o.dapx"}, "http://h/o/");
  AppRegItem *x = item(9, {"import.dapx"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(download(manager, other, nullptr, APP_INSTALL_RECHECK, 0), nullptr);
    AppDownload *last = download(manager, x, nullptr, APP_INSTALL_IMPORT, 0);
    ASSERT_NE(last, nullptr);
    last->dstatus = c.status;
    x->flags |= APP_FLAG_INSTALLED;
    EXPECT_EQ(checkUpdate(registry, x, APP_FORCE_URGENT, 1), 1);
    AppDownload *asked = manager->listDownloads[0];
    EXPECT_EQ(asked->regitem, x) << "the urgent download goes first";
    EXPECT_EQ(asked->force_dtype, APP_FORCE_URGENT);
    if (c.carried) {
      EXPECT_EQ(asked, last);
      EXPECT_EQ(manager->numDownloads, 2);
    } else {
      EXPECT_NE(asked, last);
      EXPECT_EQ(asked->dstatus, STATUS_QUEUE);
      EXPECT_EQ(asked->install_style, APP_INSTALL_RECHECK);
      ASSERT_EQ(manager->numDownloads, 3);
      // The sweep deletes the ended download and keeps the request's.
      AppDownloadManager_check(manager, 0);
      ASSERT_EQ(manager->numDownloads, 2);
      EXPECT_EQ(AppDownloadManager_findByItem(manager, x), asked);
      EXPECT_EQ(asked->dstatus, STATUS_QUEUE);
      EXPECT_EQ(asked->force_dtype, APP_FORCE_URGENT);
    }
    while (manager->numDownloads > 0) AppDownload_delete(manager->listDownloads[0]);
  }
}

TEST_F(AppDownloadTest, CheckUpdateRefusals) {
  AppRegItem *x = item(9, {"a.dapx"});
  x->flags |= APP_FLAG_INSTALLED;
  x->monitorType = 0;
  struct Case {
    const char *what;
    AppRegisterManager *manager;
    AppRegItem *item;
    bool ready;
    int force;
    int unconditional;
    uint32_t flags;
    int result;
    const char *log;
  };
  const Case cases[] = {
      {"no manager", nullptr, x, true, 2, 0, APP_FLAG_INSTALLED, 0, "[DVBCORE][APPMANAGER]ERR!!!"},
      {"no item", registry, nullptr, true, 2, 0, APP_FLAG_INSTALLED, 0, "[DVBCORE][APPMANAGER]ERR!!!"},
      {"registry not ready", registry, x, false, 2, 0, APP_FLAG_INSTALLED, 0, "[DVBCORE][APPMANAGER]ERR!!!"},
      {"checked already", registry, x, true, 2, 0, APP_FLAG_INSTALLED | APP_FLAG_UPDATE_CHECKED, 0,
       "APPMANAGER.checkUpdate regid:"},
      {"installed, monitorType 0, no force", registry, x, true, 0, 0, APP_FLAG_INSTALLED | APP_FLAG_CHECK_VERSION, 0,
       " : breakpoint!"},
      {"unconditional before the registry is ready", registry, x, false, 0, 1, APP_FLAG_INSTALLED, 1,
       "APPMANAGER.download regitem linkname = a.dapx"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sdktest::Capture::clear();
    if (c.ready)
      registry->flags |= APP_REGMGR_COMPLETE;
    else
      registry->flags &= ~APP_REGMGR_COMPLETE;
    x->flags = c.flags;
    EXPECT_EQ(checkUpdate(c.manager, c.item, c.force, c.unconditional), c.result);
    EXPECT_EQ(manager->numDownloads, c.result);
    EXPECT_TRUE(logged(c.log));
  }
}

TEST_F(AppDownloadTest, DeletingADownloadReleasesItsItem) {
  EXPECT_EQ(manager->flags, APP_DLMGR_BOOT_PENDING);
  AppDownload *d = download(manager, nullptr, "http://h/p/p.dapx", APP_INSTALL_QUICK, APP_FORCE_URGENT);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(manager->flags & APP_DLMGR_REQUEST_SCAN);
  EXPECT_TRUE(manager->flags & APP_DLMGR_KEY_WAVE);
  AppRegItem *placeholder = d->regitem;
  placeholder->flags |= APP_FLAG_IN_MONITOR;
  manager->currentHttp = d;
  d->items = static_cast<AppRegItem **>(DVBC_CALLOC(1, sizeof(AppRegItem *)));
  d->items[0] = AppRegItem_new(registry);
  d->nums = d->capItems = 1;
  sdktest::Capture::clear();
  AppDownload_delete(d);
  EXPECT_EQ(manager->numDownloads, 0);
  EXPECT_EQ(manager->currentHttp, nullptr);
  EXPECT_FALSE(placeholder->flags & APP_FLAG_IN_MONITOR);
  EXPECT_TRUE(logged("[AppDownload_delete]me->regitem->productId == APP_KEYPRODUCT_UNDEFINED!!!"));
  EXPECT_TRUE(logged("[AppDownload_delete]me->regitem->flag_in_monitor != 0!!!"));
  EXPECT_TRUE(logged("[AppDownload_delete]me->install_style != APP_INSTALL_CHECK && me->nums!!!"));
  EXPECT_TRUE(logged("APPMANAGER.download delete id:0 "));
}

TEST_F(AppDownloadTest, StatusNames) {
  EXPECT_STREQ(AppDownload_statusName(STATUS_QUEUE), "STATUS_QUEUE");
  EXPECT_STREQ(AppDownload_statusName(STATUS_IFINISH), "STATUS_IFINISH");
  EXPECT_STREQ(AppDownload_statusName(0x404), "STATUS_UNKNOWN");
}

}  // namespace
