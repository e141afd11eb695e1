// The register manager over the real "dvbcore" heap, the simulator's application file system
// and its system information: merging of new items, ids, network addresses, source
// locations, the owner of a path, removal by product, and the per-box selection files.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_download_entries.h"
#include "app_nvram_support.h"
#include "app_registry.h"
#include "dvb_flash_env.h"
#include "dvbcore_test_env.h"
#include "sdk_ffs.h"
#include "wbx_system_porting.h"
#include "wbx_windevice.h"

namespace {

// Gives each test an empty registry and accounts for each block it takes. Items are built detached
// by item() and belong to the test until add() hands them to the registry; from then on the
// registry frees them. TearDown deletes the registry and then expects an empty heap, so an item
// that is neither registered nor deleted fails the test that made it.
class AppRegisterManagerTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    manager = AppRegisterManager_new(nullptr);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // The registry has to go before the heap is measured, since its items and lists lie on that
    // heap. Null must be accepted here: AppUninstallTest deletes the registry itself and leaves
    // the pointer null.
    AppRegisterManager_delete(manager);
    // The download entries are not part of the registry, so a table that a derived fixture
    // installed would outlive it and still be called in the next test.
    appmgr_setDownloadEntries(nullptr);
    EXPECT_EQ(dvbcore_heap_usedSize(), 0) << "blocks left on the heap";
    DvbTest::TearDown();
  }
  // Builds an item that is not yet registered. A null link or url leaves that list empty. Product
  // and source then still decide a merge, which is why tests that want separate items vary the
  // product number.
  AppRegItem *item(int productId, const char *source, const char *link, const char *url) {
    AppRegItem *n = AppRegItem_new(manager);
    n->productId = productId;
    AppText64_set(&n->source, source);
    AppText32_set(&n->location, "loc/");
    if (link) addLinkApp(n, link);
    if (url) addUpdateUrl(n, url);
    return n;
  }
  // Adds n; when it was merged into another item, deletes it as the caller does.
  AppRegItem *add(AppRegItem *n, int style = 3, int keep = 0) {
    // The result is the item that stays in the registry: n itself, or an older one that took over
    // its content. In the second case n is freed below, so callers may go on only with the
    // returned pointer.
    AppRegItem *kept = registerManagerAdd(manager, n, style, keep);
    if (kept != n) AppRegItem_delete(n);
    return kept;
  }
  AppRegisterManager *manager = nullptr;
};

TEST_F(AppRegisterManagerTest, AMatchingItemReplacesTheContentAndMovesToTheFront) {
  AppRegItem *old = add(item(9, "src/", "a.dapx", "http://h/a/"));
  AppRegItem *other = add(item(10, "src/", "b.dapx", "http://h/b/"));
  // New items go in at index 0, which pushes old to index 1. Without this second item the later
  // check that old is at the front would prove nothing.
  ASSERT_EQ(manager->items[0], other);
  // Open time, installed flag and id are state of the registered item that the new description
  // does not carry. They must survive the merge, while name and version are taken from the new
  // copy.
  old->last_open_time = 1234;
  old->flags |= APP_FLAG_INSTALLED;
  uint16_t id = old->id;
  AppRegItem *n = item(9, "src/", "a.dapx", "http://h/a/");
  AppText32_set(&n->name, "new name");
  n->version[0] = 2;
  // n is already deleted when this returns, so the checks that follow read the merged values
  // through old.
  EXPECT_EQ(add(n), old);
  EXPECT_EQ(manager->items[0], old);
  EXPECT_EQ(old->id, id);
  EXPECT_EQ(old->last_open_time, 1234);
  EXPECT_STREQ(old->name.text, "new name");
  EXPECT_EQ(old->version[0], 2);
  EXPECT_TRUE(old->flags & APP_FLAG_INSTALLED);
  EXPECT_EQ(AppRegisterManager_getCount(manager), 2);
  // The spent copy released no id of the registry: the next item gets a new one.
  AppRegItem *third = add(item(11, "x/", nullptr, nullptr));
  EXPECT_NE(third->id, old->id);
  EXPECT_NE(third->id, other->id);
  // Another key-app bit is another item.
  AppRegItem *keyed = item(9, "src/", "a.dapx", "http://h/a/");
  // The bit has to be set before add(), because the comparison happens there. Product, source,
  // link and URL all equal those of old, so this flag alone keeps the two apart.
  keyed->flags |= APP_FLAG_KEY_APP;
  EXPECT_EQ(add(keyed), keyed);
}

TEST_F(AppRegisterManagerTest, AnUndefinedItemIsTakenOverByTheFirstRealItemSharingALinkAndAUrl) {
  AppRegItem *placeholder = add(item(APP_KEYPRODUCT_UNDEFINED, "", "W.DAPX", "dvb://1.2.3.4/apps/"));
  ASSERT_NE(placeholder->id, 0);
  EXPECT_EQ(add(item(9, "s/", "x.dapx", "dvb://1.2.3.4/apps/")), manager->items[0]);  // no shared link
  EXPECT_EQ(AppRegisterManager_getCount(manager), 2);
  AppRegItem *real = item(12, "s/", "w.dapx", "dvb://1.2.3.ff/APPS/");
  EXPECT_EQ(add(real), placeholder);
  // The placeholder object stays and takes on the real product number, so pointers to it remain
  // valid. The count stays at 2: this item and the one for product 9.
  EXPECT_EQ(placeholder->productId, 12);
  EXPECT_EQ(AppRegisterManager_getCount(manager), 2);
}

// An address holds the number of the base in its upper 16 bits and the sub-address in the lower
// 16. 0x10002 is the second component of base 1; an http host has sub-address 0, as in 0x30000.
TEST_F(AppRegisterManagerTest, NetworkAddresses) {
  struct {
    const char *url;
    uint32_t expected;
  } cases[] = {
      {"dvb://1.2.3.4/a/", 0x10001},
      {"dvb://1.2.3.5/a/", 0x10002},   // another tag: same base, another sub-address
      {"dvb://1.2.3.ff/a/", 0x10001},  // tag ff: any component of the service
      {"DVB://1.2.3.4/A/", 0x10001},
      {"dvb://1.3.3.4/a/", 0x20001},
      {"http://Host/x/", 0x30000},
      {"HTTP://host/y/", 0x30000},  // scheme and host in other case
      {"http://other/", 0x40000},
      {"dvb://1.2/", 0},  // a missing '.'
      {"http:/x", 0},     // bad separators
      {"ftp://x/", 0},
  };
  // The order of the rows is part of the expected values, because bases are numbered as they are
  // first seen: service 1.2.3 gets 1, 1.3.3 gets 2, "host" 3 and "other" 4. Moving or inserting a
  // row changes the numbers after it.
  for (const auto &c : cases) EXPECT_EQ(setNetworkAddress(manager, c.url), c.expected) << c.url;
  // Exactly the three rows that expect 0 may log an error, each once and with one breakpoint. A
  // higher count would mean that a well-formed URL was rejected too.
  EXPECT_EQ(countLogged("APPMANAGER.setNetworkAddress url:error<"), 3);
  EXPECT_EQ(countLogged("breakpoint!"), 3);
  // An item keeps a URL whose address could not be read, with ids 0.
  AppRegItem *n = AppRegItem_new(manager);
  AppUrl *url = addUpdateUrl(n, "dvb://1.2/");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->major_id, 0);
  // The item was never registered, so the test still owns it and must free it.
  AppRegItem_delete(n);
}

TEST_F(AppRegisterManagerTest, IdsStartAtTheHintAndWrap) {
  std::vector<AppRegItem *> items;
  // Distinct product numbers keep the items from being merged, so each add asks for an id of its
  // own.
  for (int i = 0; i < 3; ++i) items.push_back(add(item(20 + i, "s/", nullptr, nullptr)));
  EXPECT_EQ(items[0]->id, 1);
  EXPECT_EQ(items[2]->id, 3);
  // Frees id 2. The next item still gets 4, because the search goes on after the last id handed
  // out instead of taking the lowest free one.
  ASSERT_EQ(uninstallRegitem(manager, items[1], 1), 1);
  AppRegItem *fourth = add(item(30, "s/", nullptr, nullptr));
  EXPECT_EQ(fourth->id, 4);
  // Fill the map up to 1023; the search then wraps and finds 2 again.
  for (int id = 5; id < APP_ID_COUNT; ++id) manager->idMap[id / 8] |= uint8_t(1u << (id % 8));
  AppRegItem *again = add(item(31, "s/", nullptr, nullptr));
  EXPECT_EQ(again->id, 2);
  AppRegItem *none = add(item(32, "s/", nullptr, nullptr));
  // Counting starts at 1, so 0 can stand for an item that got no id.
  EXPECT_EQ(none->id, 0);  // every id in use
}

// Numbers start at 1 and 0 means no location, either because the text is empty or because the
// table is full. The two parts are joined before the lookup, so "a/" with "b/" and "a/b/" with
// null are the same location. Case counts: "A/b/" gets a number of its own.
TEST_F(AppRegisterManagerTest, SourceLocations) {
  EXPECT_EQ(addSourceLocation(manager, nullptr, ""), 0);
  EXPECT_EQ(addSourceLocation(manager, "a/", "b/"), 1);
  EXPECT_EQ(addSourceLocation(manager, "a/b/", nullptr), 1);
  EXPECT_EQ(addSourceLocation(manager, "A/", "b/"), 2);
  const std::string longText(100, 'l');
  EXPECT_EQ(addSourceLocation(manager, longText.c_str(), "x/"), 3);
  EXPECT_EQ(addSourceLocation(manager, longText.c_str(), "x/"), 3);
  // Three numbers are taken already, so filling starts at 4 and ends with the table exactly full.
  // The next new text must then get 0, while known texts are still found.
  for (int i = 4; i <= APP_MAX_SOURCE_LOCATIONS; ++i)
    ASSERT_EQ(addSourceLocation(manager, ("s" + std::to_string(i)).c_str(), "/"), i);
  EXPECT_EQ(addSourceLocation(manager, "one-more", "/"), 0);
  EXPECT_EQ(addSourceLocation(manager, "a/", "b/"), 1);  // the texts moved with their records
}

TEST_F(AppRegisterManagerTest, FindByPathPrefersTheCurrentItemOfTheLongestEntry) {
  // Puts items straight into the registry's array. registerManagerAdd could merge items this
  // similar and places new ones at the front, but the lookups below depend on the array order
  // being the order of creation.
  auto make = [&](const char *entry, uint16_t drvid, uint32_t flags) {
    AppRegItem *n = AppRegItem_new(manager);
    AppText32_set(&n->entry, entry);
    n->drvid = drvid;
    n->flags |= flags;
    if (manager->numItems == manager->capItems) {
      // The array has to be resized on the dvbcore heap, as the registry releases it there. The
      // capacity is raised only after the call, because the new size is computed from the old
      // value.
      manager->items = static_cast<AppRegItem **>(DVBC_REALLOC(manager->items, (manager->capItems + 64) * sizeof(AppRegItem *)));
      manager->capItems += 64;
    }
    manager->items[manager->numItems++] = n;
    return n;
  };
  AppRegItem *shortCurrent = make("app/", 1, APP_FLAG_CURRENT);
  AppRegItem *keyApp = make("app/sub/", 1, APP_FLAG_KEY_APP);
  AppRegItem *plain = make("APP/SUB/", 1, 0);
  AppRegItem *otherDrive = make("app/sub/", 2, APP_FLAG_CURRENT);
  // The number after "SLD_" selects the drive, and a leading slash does not matter. On drive 1 two
  // items share the longest matching entry, "app/sub/", compared without regard to case, and
  // neither is current. The one without the key-app flag wins over the earlier keyApp and is
  // marked current, so this lookup changes the registry.
  EXPECT_EQ(AppRegisterManager_findByPath(manager, "/SLD_1/app/sub/index.htm"), plain);  // first without key_app
  EXPECT_TRUE(plain->flags & APP_FLAG_CURRENT);
  EXPECT_EQ(AppRegisterManager_findByPath(manager, "SLD_1\\app/sub/x.htm"), plain);  // now current
  EXPECT_EQ(AppRegisterManager_findByPath(manager, "SLD_2/app/sub/x.htm"), otherDrive);
  // Only "app/" is a prefix of this path, so the shorter entry wins although longer ones exist on
  // the same drive.
  EXPECT_EQ(AppRegisterManager_findByPath(manager, "SLD_1/app/x.htm"), shortCurrent);
  EXPECT_EQ(AppRegisterManager_findByPath(manager, "SLD_1/none/x.htm"), nullptr);
  // Now both candidates on drive 1 have the key-app flag and neither is current, so the first two
  // preferences fail. keyApp was created before plain, and the last one is taken.
  plain->flags &= ~APP_FLAG_CURRENT;
  plain->flags |= APP_FLAG_KEY_APP;
  EXPECT_EQ(AppRegisterManager_findByPath(manager, "SLD_1/app/sub/x.htm"), plain);  // the last of the longest
  // An item without an entry owns its SLD folder, below any longer entry there; it is never
  // found without a folder.
  AppRegItem *whole = make("", 1, 0);
  EXPECT_EQ(AppRegisterManager_findByPath(manager, "SLD_1/none/x.htm"), whole);
  EXPECT_EQ(AppRegisterManager_findByPath(manager, "SLD_1/app/x.htm"), shortCurrent);
  // Drive 3 has no item at all, so not even an item with an empty entry answers for it.
  EXPECT_EQ(AppRegisterManager_findByPath(manager, "SLD_3/x.htm"), nullptr);
  EXPECT_EQ(AppRegisterManager_findByPath(manager, "none/x.htm"), nullptr);
  (void)keyApp;
}

TEST_F(AppRegisterManagerTest, UpdateListAndRemovingAnItemNotInTheRegistry) {
  AppRegItem *n = add(item(9, "s/", nullptr, nullptr));
  EXPECT_EQ(addUpdateApp(manager, n), 1);
  // Adding the same item twice reports success both times but stores it once, so a single removal
  // is enough to clear it from the list.
  EXPECT_EQ(addUpdateApp(manager, n), 1);
  EXPECT_EQ(manager->numUpdates, 1);
  AppRegItem *stray = AppRegItem_new(manager);
  // An item that is not in the array is refused and not freed, so the test deletes it itself.
  EXPECT_EQ(uninstallRegitem(manager, stray, 1), 0);
  EXPECT_TRUE(logged("APPMANAGER.uninstallRegitem not found regitem"));
  AppRegItem_delete(stray);
  EXPECT_EQ(uninstallRegitem(manager, n, 0), 1);
  EXPECT_EQ(manager->numUpdates, 0);  // no list keeps the removed item
  EXPECT_EQ(removeUpdateApp(manager, n), 0);
}

TEST_F(AppRegisterManagerTest, RemoteKeysAreMergedIntoTheMap) {
  AppRegItem *n = item(9, "s/", nullptr, nullptr);
  // The key list is built by hand. The array and its record must come from the dvbcore heap,
  // because they are released together with the item.
  n->irkey_list = static_cast<AppIrKey **>(DVBC_CALLOC(1, sizeof(AppIrKey *)));
  n->irkey_list[0] = static_cast<AppIrKey *>(DVBC_CALLOC(1, sizeof(AppIrKey)));
  n->irkey_list[0]->owner = n;
  n->irkey_list[0]->keycode = 403;
  // The zeroed record has a null text pointer. It must point at the record's own room before
  // AppText64_set writes through it.
  n->irkey_list[0]->url.text = n->irkey_list[0]->url.room;
  n->numIrKeys = 1;
  AppText64_set(&n->irkey_list[0]->url, "k.htm");
  AppRegItem *kept = add(n);
  ASSERT_EQ(manager->numIrKeys, 1);
  EXPECT_STREQ(manager->irkeys[0]->url.text, "k.htm");
  AppRegItem *again = item(9, "s/", nullptr, nullptr);
  // Copying from kept carries over key 403, so the two items differ only in the URL of that key.
  // The merge must then replace the mapped record; a second one for the same code would make the
  // count 2.
  AppRegItem_copy(again, kept);
  AppText64_set(&again->irkey_list[0]->url, "k2.htm");
  EXPECT_EQ(add(again), kept);
  ASSERT_EQ(manager->numIrKeys, 1);
  EXPECT_STREQ(manager->irkeys[0]->url.text, "k2.htm");
  // add() has deleted the second item by now. An owner still pointing at it would dangle.
  EXPECT_EQ(manager->irkeys[0]->owner, kept);
}

// The application NVRAM's package copies as the registry erases them, in the simulator's block.
TEST_F(AppRegisterManagerTest, NvramCopiesOfAReplacedItem) {
  appnvramtest::startStore(dir_.c_str());
  ASSERT_NE(appnvramtest::storeFile("nv1", appnvramtest::pattern(100, 1)), nullptr);
  // Product, source, link and URL are the same on each call, so each add merges into the same item
  // and only the minor version decides what happens to the stored copies.
  auto describe = [&](int minor) {
    AppRegItem *n = item(9, "s/", "a.dapx", "http://h/a/");
    n->version[1] = uint8_t(minor);
    n->monitorType = 0;
    return n;
  };
  AppRegItem *r = add(describe(0));
  // Ties the stored file to the item: the link records the copy's name and the flag says the item
  // has copies. Erasing has to undo both as well as remove the file.
  AppText32_set(&r->links[0]->savedapx, "nv1");
  r->flags |= APP_FLAG_IN_NVRAM;
  // An application list with another version leaves an unwatched NVRAM item as it is.
  EXPECT_EQ(add(describe(1), APP_INSTALL_ALLINFO), r);
  EXPECT_EQ(r->version[1], 0);
  EXPECT_STREQ(r->links[0]->savedapx.text, "nv1");
  // The same version keeps the copies' names.
  EXPECT_EQ(add(describe(0)), r);
  EXPECT_STREQ(r->links[0]->savedapx.text, "nv1");
  EXPECT_EQ(appnvramtest::names(), std::vector<std::string>{"nv1"});
  // Another version from a download erases them.
  EXPECT_EQ(add(describe(1)), r);
  EXPECT_EQ(r->version[1], 1);
  EXPECT_STREQ(r->links[0]->savedapx.text, "");
  EXPECT_FALSE(r->flags & APP_FLAG_IN_NVRAM);
  EXPECT_TRUE(appnvramtest::names().empty());
  appnvramtest::stopStore();
}

// Removal by product over the simulator's application file system.
class AppUninstallTest : public AppRegisterManagerTest {
 protected:
  void SetUp() override {
    AppRegisterManagerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(dvbtest::SimulatedFlash::start(dir_));
    AppDownloadEntries entries{};
    // The lambda captures nothing and reaches the list through the static removals(), which is why
    // the list is not an ordinary member. Being static it outlives a test and has to be cleared
    // for each one.
    entries.reportRemoval = [](const char *path) { removals().push_back(path); };
    appmgr_setDownloadEntries(&entries);
    removals().clear();
  }
  void TearDown() override {
    AppRegisterManager_delete(manager);
    // The registry is deleted while the simulated flash is still running. The pointer is then
    // cleared, so that the delete in the base TearDown does not free it a second time.
    manager = nullptr;
    dvbtest::SimulatedFlash::stop();
    AppRegisterManagerTest::TearDown();
  }
  static std::vector<std::string> &removals() {
    static std::vector<std::string> list;
    return list;
  }
  static void writeAppFile(const std::string &path) {
    // Takes all up to the last slash: "SLD_4/app/index.htm" needs the directory "SLD_4/app", which
    // must exist before the file is opened for writing.
    std::string dir = path.substr(0, path.rfind('/'));
    sdk_ffs_app_dir_create_path(dir.c_str());
    int handle = sdk_ffs_app_open(path.c_str(), "w");
    // A failed assertion leaves only this helper; the calling test goes on and fails later at its
    // own checks.
    ASSERT_GT(handle, 0) << path;
    sdk_ffs_app_write(handle, "x", 1);
    sdk_ffs_app_close(handle);
  }
};

TEST_F(AppUninstallTest, EitDataIsRemovedOnlyWithForceOrPurgeWithItsReadyFilesAndEmptyDateDirectories) {
  manager->eitDataPath = DVBC_STRDUP("SLD_2/eit/");
  AppRegItem *eit = add(item(APP_KEYPRODUCT_EIT_DATA, "e/", "eit.dapx", "http://h/e/"));
  // The upper half of 0x01230000 is 0x123, which together with the date gives "123-20260101.dat".
  // The first two entries are marked ready and have files; the third is not ready and has none.
  AppRegItem_addEitInfo(eit, 0x01230000, 20260101, 1, 0);
  AppRegItem_addEitInfo(eit, 0x01230000, 20260102, 1, 0);
  AppRegItem_addEitInfo(eit, 0x01230000, 20260103, 0, 0);
  writeAppFile("SLD_2/eit/20260101/123-20260101.dat");
  writeAppFile("SLD_2/eit/20260102/123-20260102.dat");
  // This file belongs to no entry, so it must survive and keep its date directory from being
  // removed.
  writeAppFile("SLD_2/eit/20260102/other.dat");
  // A refusal must leave everything in place: the item stays registered and its files stay on the
  // flash.
  EXPECT_EQ(uninstallRegitem(manager, eit, 0), 0);  // neither force nor purge_eit
  EXPECT_EQ(AppRegisterManager_getCount(manager), 1);
  EXPECT_TRUE(sdk_ffs_app_file_exist("SLD_2/eit/20260101/123-20260101.dat"));
  eit->flags |= APP_FLAG_PURGE_EIT;
  EXPECT_EQ(uninstallRegitem(manager, eit, 0), 1);
  EXPECT_FALSE(sdk_ffs_app_file_exist("SLD_2/eit/20260101/123-20260101.dat"));
  EXPECT_FALSE(sdk_ffs_app_file_exist("SLD_2/eit/20260102/123-20260102.dat"));
  EXPECT_FALSE(sdk_ffs_app_dir_exist("SLD_2/eit/20260101/"));
  EXPECT_TRUE(sdk_ffs_app_file_exist("SLD_2/eit/20260102/other.dat"));  // not empty: kept
  EXPECT_TRUE(logged("APPMANAGER.pendingdir SLD_2/eit/20260101/"));
  // The file comes first in the reports because a date directory can only go once its files are
  // gone.
  EXPECT_EQ(removals().front(), "SLD_2/eit/20260101/123-20260101.dat");
}

TEST_F(AppUninstallTest, RemovalByProduct) {
  struct Case {
    int productId;
    int force;
    int result;
    bool folderRemoved;
  } cases[] = {
      {0, 0, 0, false},  // the built-in application is kept without force
      {0, 1, 1, true},
      {3, 1, 1, false},
      {APP_KEYPRODUCT_UNDEFINED, 1, 1, false},
      {6, 0, 1, true},
      {9, 0, 1, true},
      {-4, 0, 1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.productId);
    // Apart from 0, each product is registered as 40 and renumbered on the next line, so how add
    // treats special numbers plays no part. Only the removal sees the number under test.
    AppRegItem *n = add(item(c.productId == 0 ? 0 : 40, "s/", nullptr, nullptr));
    n->productId = c.productId;
    n->drvid = 4;
    AppText32_set(&n->entry, "app/");
    // Written again for each row, since an earlier row may have removed the folder. Drive 4 and
    // entry "app/" make it "SLD_4/app/".
    writeAppFile("SLD_4/app/index.htm");
    EXPECT_EQ(uninstallRegitem(manager, n, c.force), c.result);
    EXPECT_EQ(!sdk_ffs_app_file_exist("SLD_4/app/index.htm"), c.folderRemoved);
    if (c.folderRemoved) {
      EXPECT_EQ(removals().back(), "SLD_4/app/");
    }
    // The refused item would otherwise still be registered when the next row adds its own product
    // 0.
    if (c.result == 0) uninstallRegitem(manager, n, 1);
  }
}

TEST_F(AppUninstallTest, TheConfigurationProductDeletesTheHostFile) {
  const auto host = dvbtest::dvbHostPath("dvb-conf.xml");
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host) << "<x/>";
  AppRegItem *n = add(item(7, "s/", nullptr, nullptr));
  EXPECT_EQ(uninstallRegitem(manager, n, 0), 1);
  EXPECT_FALSE(std::filesystem::exists(host));
}

// The per-box selection files, against the simulator's box id ("system.stbid").
class AppStbFilesTest : public AppRegisterManagerTest {
 protected:
  void SetUp() override {
    AppRegisterManagerTest::SetUp();
    const auto ini = dir_ / "windevice.ini";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(ini) << "system.stbid = BOX0042\n";
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    WbxSystemPorting_install();
  }
  void TearDown() override {
    WbxInifile_finalizeDevice();
    AppRegisterManagerTest::TearDown();
  }
  // Puts a big-endian 16-bit size in front that counts its own two bytes: the body {5} becomes {0,
  // 3, 5}.
  static std::vector<uint8_t> sized(std::vector<uint8_t> body) {
    size_t n = body.size() + 2;
    body.insert(body.begin(), {uint8_t(n >> 8), uint8_t(n)});
    return body;
  }
  // Writes a field of exactly n bytes, cutting longer text and filling shorter text with zeros:
  // "BOX0042" in 8 bytes ends with one zero.
  static void put(std::vector<uint8_t> &v, const std::string &s, size_t n) {
    for (size_t i = 0; i < n; ++i) v.push_back(i < s.size() ? uint8_t(s[i]) : 0);
  }
  // An index with one box-id record of ranges {low, high, file}.
  static std::vector<uint8_t> index(const std::vector<std::array<std::string, 3>> &ranges) {
    std::vector<uint8_t> record;
    for (const auto &r : ranges) {
      put(record, r[0], 8);
      put(record, r[1], 8);
      put(record, r[2], 16);
    }
    // Type 3, id length 8, then the record length as two bytes, high byte first. One range takes 8
    // + 8 + 16 = 32 bytes, so the whole file has 2 + 4 + 32 = 38.
    std::vector<uint8_t> body{3, 8, uint8_t(record.size() >> 8), uint8_t(record.size())};
    body.insert(body.end(), record.begin(), record.end());
    return sized(body);
  }
  static std::vector<uint8_t> idList(int enabled, const std::vector<std::string> &ids) {
    // The id length, the E value, then the ids at 8 bytes each. Two ids give a file of 2 + 2 + 16
    // = 20 bytes.
    std::vector<uint8_t> body{8, uint8_t(enabled)};
    for (const auto &id : ids) put(body, id, 8);
    return sized(body);
  }
  bool enabled() const { return manager->flags & APP_REGMGR_STB_ENABLED; }
};

TEST_F(AppStbFilesTest, IndexAndIdLists) {
  struct Case {
    const char *what;
    std::vector<std::array<std::string, 3>> ranges;
    int indexResult;
    int enabledValue;
    std::vector<std::string> ids;
    int listResult;
    bool enabled;
  } cases[] = {
      {"E=0 naming the box: disabled", {{"box0000", "BOX0099", "list1"}}, 1, 0, {"BOX0001", "box0042", "BOX0100"}, 1, false},
      {"E=0 not naming it: enabled", {{"BOX0000", "BOX0099", "list1"}}, 1, 0, {"BOX0001", "BOX0100"}, 1, true},
      {"E=1 naming it: enabled", {{"BOX0000", "BOX0099", "list1"}}, 1, 1, {"BOX0042"}, 1, true},
      {"E=1 not naming it: disabled", {{"BOX0000", "BOX0099", "list1"}}, 1, 1, {"BOX0043"}, 1, false},
      {"no range holds the box", {{"BOX0100", "BOX0199", "list2"}}, 0, 1, {"BOX0042"}, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto file = index(c.ranges);
    // The index has to be parsed first: it sets the id type and the list file that the id list is
    // then judged by. The last row expects an enabled box right after a row that left it disabled,
    // so a box outside the ranges does not keep the earlier answer.
    EXPECT_EQ(AppRegisterManager_parseSTBIndex(manager, file.data(), file.size()), c.indexResult);
    if (c.indexResult) {
      EXPECT_EQ(manager->stbIdType, 3);
      EXPECT_STREQ(manager->stbListFile, "list1");
    }
    auto list = idList(c.enabledValue, c.ids);
    EXPECT_EQ(AppRegisterManager_parseSTBId(manager, list.data(), list.size()), c.listResult);
    // The box is enabled when E and the match agree: 1 and named, or 0 and not named. The first
    // row also shows that range ends and ids are compared without regard to case.
    EXPECT_EQ(enabled(), c.enabled);
  }
  // The log shows only the last four characters of the box id.
  EXPECT_TRUE(logged("APPMANAGER.stb stbid = ***0042"));
  EXPECT_FALSE(logged("BOX0042"));
}

TEST_F(AppStbFilesTest, TypesFourAndFiveDecideForEveryBox) {
  // The file is only its size and the type byte, {0, 3, 5}; there are no ranges and no box id is
  // compared.
  std::vector<uint8_t> off = sized({5});
  EXPECT_EQ(AppRegisterManager_parseSTBIndex(manager, off.data(), off.size()), 1);
  EXPECT_FALSE(enabled());
  EXPECT_EQ(manager->stbIdType, 5);
  // Under type 3 this list would enable the box, as E is 1 and the id is named. Type 5 must win
  // over it.
  auto list = idList(1, {"BOX0042"});
  EXPECT_EQ(AppRegisterManager_parseSTBId(manager, list.data(), list.size()), 0);  // not an id type
  EXPECT_FALSE(enabled());
  std::vector<uint8_t> on = sized({4});
  EXPECT_EQ(AppRegisterManager_parseSTBIndex(manager, on.data(), on.size()), 1);
  EXPECT_TRUE(enabled());
}

TEST_F(AppStbFilesTest, BrokenFilesReadNothingPastTheBuffer) {
  struct {
    std::vector<uint8_t> bytes;
    int result;
    const char *log;
  } indexes[] = {
      {{0, 9, 3, 8, 0xFF, 0xFF, 'a'}, 0, "end0 > end!!!"},  // a record longer than the file
      {{0, 3, 3}, 0, "end0 > end!!!"},                       // a record header cut short
      {{0, 9, 9}, 0, "end0 > end!!!"},                       // an unknown record type
      {{0x40, 0, 4}, 1, "end != buffer + size!!!"},          // a size that is not the length
      {{0}, 0, "end != buffer + size!!!"},
  };
  for (const auto &c : indexes) {
    // Several rows expect the same message, so the log is emptied for each one; otherwise an
    // earlier row's line would satisfy the check.
    sdktest::Capture::clear();
    // Exact-size heap copies, so that ASan sees a read past them.
    std::vector<uint8_t> copy(c.bytes);
    // A wrong size is logged but does not by itself reject the file: the fourth row claims 0x4000
    // bytes, has three, and its type 4 still counts.
    EXPECT_EQ(AppRegisterManager_parseSTBIndex(manager, copy.data(), copy.size()), c.result);
    EXPECT_TRUE(logged(c.log)) << c.log;
  }
  auto good = index({{"BOX0000", "BOX0099", "list1"}});
  // The list parser refuses types that do not use box ids, and the loop above leaves other types
  // behind. A good index first makes sure that the results below come from the lists themselves.
  ASSERT_EQ(AppRegisterManager_parseSTBIndex(manager, good.data(), good.size()), 1);
  struct {
    std::vector<uint8_t> bytes;
    int result;
  } lists[] = {
      {{0, 5, 0, 1, 'x'}, 0},                          // id length 0
      {{0, 9, 8, 1, 'B', 'O', 'X', '0', '0'}, 1},      // a rest that is not a multiple of L
      {{0, 2}, 0},
  };
  // In the second row the size is right, but only 5 bytes follow the header where an id needs 8.
  // No whole id is left to compare, and the list still counts as read.
  for (const auto &c : lists) {
    std::vector<uint8_t> copy(c.bytes);
    EXPECT_EQ(AppRegisterManager_parseSTBId(manager, copy.data(), copy.size()), c.result);
  }
  EXPECT_TRUE(logged("idlen != 0 !!!"));
}

TEST_F(AppStbFilesTest, AnEmptyBoxIdReadsNoList) {
  const auto ini = dir_ / "windevice.ini";
  std::ofstream(ini) << "system.stbid = BOX0042\n";
  manager->stbIdType = 1;  // the smart-card number, which the simulator does not answer
  auto list = idList(1, {"BOX0042"});
  // The list names the id from the ini file, so a nonzero result would mean that the box id was
  // used in spite of the type.
  EXPECT_EQ(AppRegisterManager_parseSTBId(manager, list.data(), list.size()), 0);
}

}  // namespace
