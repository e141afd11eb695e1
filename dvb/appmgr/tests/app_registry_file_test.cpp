// The registry file "appManager" over real host files and the compressed record file: what is
// saved and restored, expiry on the SDK's clock, damaged and foreign files, and the python3
// reader of tools/dvbfiles/app_manager.py reading what the registry wrote.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_download_entries.h"
#include "app_nvram_support.h"
#include "app_registry.h"
#include "app_registry_file.h"
#include "compress_file.h"
#include "dvbcore_test_env.h"
#include "sdk_file.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"

namespace {

namespace fs = std::filesystem;

// The box clock's module table: a fixed wall clock that the test clock moves on.
constexpr int64_t kWallClock = 1780000000;
int clockZone() { return 0; }
int64_t clockUtc(void *) { return kWallClock; }
// The position in the table selects the function: zone in slot 0, UTC seconds in slot 2. The other
// two slots stay empty.
void *gClockTable[4] = {reinterpret_cast<void *>(&clockZone), nullptr, reinterpret_cast<void *>(&clockUtc), nullptr};

// Runs a registry on a held clock with the NVRAM store behind it, so that a test can save, move
// time on and read back as after a restart. Tests fill the registry through item() and add(), save
// it, and call restart(). From then on all earlier item pointers are dead, and find() looks the
// restored items up by name.
class AppRegistryFileTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    // The bridge has to be up before the clock module can be registered with it, and TearDown
    // undoes the two in reverse order.
    sdk_modBridge_initialize();
    SdkModule record{};
    record.table = gClockTable;
    ASSERT_EQ(sdk_registerModule("Dazuvuriv", &record), 1);
    // Shows that the registered table really supplies the time; the end times in these tests are
    // computed from it.
    ASSERT_EQ(sdk_time_getWallClock(nullptr), kWallClock);
    // A held clock moves only when a test advances it. Without this, checks to the exact second
    // would depend on how long the test runs.
    sdk_testClock_hold(1);
    registry = AppRegisterManager_new(nullptr);
    ASSERT_NE(registry, nullptr);
    // The application NVRAM store on the simulator's block, reached through the download side.
    appnvramtest::startStore(dir_.c_str());
    // Dropping an expired item erases its copies through this entry. If it were missing, the NVRAM
    // test would fail for a reason that has nothing to do with expiry.
    ASSERT_NE(appmgr_downloadEntries().eraseNvramPackage, nullptr);
  }
  void TearDown() override {
    // The registry goes first, while the store and the download entries it may call are still in
    // place.
    AppRegisterManager_delete(registry);
    appnvramtest::stopStore();
    appmgr_setDownloadEntries(nullptr);
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    sdk_unregisterModule("Dazuvuriv");
    sdk_modBridge_finalize();
    EXPECT_EQ(dvbcore_heap_usedSize(), 0) << "blocks left on the heap";
    DvbTest::TearDown();
  }
  // The end as the box's local date and time of that UTC second.
  static void setEnd(AppRegItem *item, int64_t seconds) {
    SdkTm *tm = sdk_localtime(&seconds);
    ASSERT_NE(tm, nullptr);
    // Copies as many bytes as endtime holds, so the item's array must have the same field order as
    // the start of SdkTm.
    std::memcpy(item->endtime, tm, sizeof item->endtime);
  }
  static int64_t now() { return sdk_time_getWallClock(nullptr); }
  AppRegItem *add(AppRegItem *n) {
    // The registry owns what it returns. When n was merged into another item it is freed here and
    // must not be used again.
    AppRegItem *kept = registerManagerAdd(registry, n, 3, 0);
    if (kept != n) AppRegItem_delete(n);
    return kept;
  }
  // Entry and source are derived from the name, so items with different names have different
  // sources and stay separate even with the same product number.
  AppRegItem *item(int productId, const char *name, const char *link, const char *url) {
    AppRegItem *n = AppRegItem_new(registry);
    n->productId = productId;
    AppText32_set(&n->name, name);
    AppText32_set(&n->entry, (std::string(name) + "/").c_str());
    AppText64_set(&n->source, (std::string("src-") + name + "/").c_str());
    AppText32_set(&n->location, "loc/");
    AppText32_set(&n->mainpage, "index.htm");
    if (link) addLinkApp(n, link);
    if (url) addUpdateUrl(n, url);
    // One day ahead, which no test's clock reaches, so an item expires only if a test gives it a
    // nearer end.
    setEnd(n, now() + 86400);
    n->monitorType = 10;
    return n;
  }
  // Reads the file into a fresh registry.
  int restart() {
    // Nothing is saved first, so only what an earlier save put in the file can come back. The
    // result is that of the read.
    AppRegisterManager_delete(registry);
    registry = AppRegisterManager_new(nullptr);
    return AppMgrEngine_read(registry);
  }
  // Returns the first item with that name, or null. Ids and pointers change with each restart, so
  // the name is the only handle that lasts.
  AppRegItem *find(const char *name) {
    for (uint16_t i = 0; i < registry->numItems; ++i)
      if (std::strcmp(registry->items[i]->name.text, name) == 0) return registry->items[i];
    return nullptr;
  }
  static fs::path hostPath(const char *name = "appManager") {
    char path[SDK_FILE_PATH_MAX + 8];
    // A function that returns a value cannot use a fatal assertion, so a failure is recorded here
    // and the caller goes on.
    EXPECT_EQ(sdk_file_host_path(name, SDK_FILE_AREA_BASE, path, sizeof path), 1);
    return path;
  }
  // Writes "appManager" as these records.
  static void writeRecords(const std::vector<std::vector<uint8_t>> &records) {
    // Each vector becomes one record, because the reader takes the file record by record. The
    // result of closing is checked too, as the file only counts once that succeeds.
    CompressFile *f = compress_file_open("appManager", "w", 1, 1);
    ASSERT_NE(f, nullptr);
    for (const auto &r : records) ASSERT_EQ(compress_file_write(f, r.data(), int(r.size())), int(r.size()));
    ASSERT_EQ(compress_file_close(f), 1);
  }
  AppRegisterManager *registry = nullptr;
};

TEST_F(AppRegistryFileTest, SavedItemsComeBackWithFreshIdsAndTheirSourceLocations) {
  AppRegItem *other = add(item(2, "other", "o.dapx", "http://h/o/"));
  AppRegItem *app = add(item(1, "app", "a.dapx", "http://h/a/"));
  ASSERT_NE(addLinkApp(app, "b.dapx"), nullptr);
  // Only the second link gets a saved copy. The first must come back with an empty name, which
  // shows that each name stays with its own link.
  AppText32_set(&app->links[1]->savedapx, "nvb");
  // Sets a bit above the low 32, so 4294968530 goes in and 1234 is expected back.
  app->monitorInterval = (int64_t(1) << 32) + 1234;
  app->size = 4096;
  app->version[0] = 3;
  app->version[1] = 7;
  app->flags |= APP_FLAG_EXITPROMPT | (2u << APP_FLAG_PRIORITY_SHIFT) | APP_STORAGE_NVRAM;
  // With the URL from item() this makes 17, more than an item's built-in room holds, so reading
  // back has to use a heap array.
  for (int i = 0; i < 16; ++i) addUpdateUrl(app, ("http://mirror" + std::to_string(i) + "/a/").c_str());
  ASSERT_EQ(app->numUrls, 17);
  // Three items that save differently: product 3 alone is left out, product 3 with the key-app
  // flag is written, and so is an item with copies in the NVRAM.
  AppRegItem *plain = add(item(3, "plain", "p.dapx", "http://h/p/"));
  AppRegItem *keyed = add(item(3, "keyed", "k.dapx", "http://h/k/"));
  keyed->flags |= APP_FLAG_KEY_APP;
  AppRegItem *stored = add(item(4, "stored", "s.dapx", "http://h/s/"));
  stored->flags |= APP_FLAG_IN_NVRAM;
  registry->configCrc = 0xDEADBEEF;
  // The items in the order they are written and read back.
  std::vector<std::string> order;
  // Taken from the array instead of assumed, since adding places items by its own rule. It must be
  // read before the registry is deleted.
  for (uint16_t i = 0; i < registry->numItems; ++i)
    if (registry->items[i] != plain) order.push_back(registry->items[i]->name.text);
  ASSERT_EQ(AppMgrEngine_save(registry), 1);
  // The flag is set on all of them, including plain, which is not in the file. It therefore does
  // not prove that an item was written.
  for (AppRegItem *i : {other, app, plain, keyed, stored}) EXPECT_TRUE(i->flags & APP_FLAG_SAVED);

  // A registry that already gave out ids: the restored items get fresh ones.
  AppRegisterManager_delete(registry);
  registry = AppRegisterManager_new(nullptr);
  // Takes an id before the file is read, so a restored item that brought back its old number could
  // collide with it.
  add(item(9, "first", "f.dapx", "http://h/f/"));
  ASSERT_EQ(AppMgrEngine_read(registry), 1);
  EXPECT_EQ(registry->configCrc, 0xDEADBEEFu);
  EXPECT_EQ(find("plain"), nullptr) << "productId 3 without key_app or in_nvram is not saved";
  ASSERT_NE(find("keyed"), nullptr);
  ASSERT_NE(find("stored"), nullptr);
  EXPECT_TRUE(find("stored")->flags & APP_FLAG_IN_NVRAM);
  AppRegItem *back = find("app");
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back->id, 0);
  EXPECT_NE(back->id, find("first")->id);
  ASSERT_EQ(back->numlks, 2);
  EXPECT_STREQ(back->links[0]->linkname.text, "a.dapx");
  EXPECT_STREQ(back->links[0]->savedapx.text, "");
  EXPECT_STREQ(back->links[1]->linkname.text, "b.dapx");
  EXPECT_STREQ(back->links[1]->savedapx.text, "nvb");
  EXPECT_EQ(back->monitorInterval, 1234) << "the low 32 bits";
  EXPECT_EQ(back->size, 4096);
  EXPECT_EQ(back->version[0], 3);
  EXPECT_EQ(back->version[1], 7);
  EXPECT_EQ(back->monitorType, 10);
  EXPECT_EQ(back->flags & APP_FLAG_STORAGE_MASK, unsigned(APP_STORAGE_NVRAM));
  EXPECT_EQ((back->flags & APP_FLAG_PRIORITY_MASK) >> APP_FLAG_PRIORITY_SHIFT, 2u);
  EXPECT_TRUE(back->flags & APP_FLAG_EXITPROMPT);
  EXPECT_TRUE(back->flags & APP_FLAG_SAVED);
  EXPECT_STREQ(back->entry.text, "app/");
  EXPECT_STREQ(back->mainpage.text, "index.htm");
  // Seventeen URLs in a heap array of seventeen, with their network addresses again.
  ASSERT_EQ(back->numUrls, 17);
  EXPECT_EQ(back->capUrls, 17);
  EXPECT_NE(back->urls, back->urlRoom);
  EXPECT_STREQ(back->urls[16]->url, "http://mirror15/a/");
  EXPECT_EQ(back->urls[0]->protocol_type, APP_URL_HTTP);
  EXPECT_NE(back->urls[0]->major_id, 0);
  // Source locations in the order of reading (every item has a source of its own).
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(find(order[i].c_str())->drvid, i + 1) << order[i];
}

TEST_F(AppRegistryFileTest, ExpiryFollowsTheClock) {
  AppRegItem *x = item(1, "x", "x.dapx", "http://h/x/");
  // The end lies 100 seconds ahead. After 99 seconds one is left and the item is valid; one more
  // second makes both times equal, which already counts as expired.
  setEnd(x, now() + 100);
  EXPECT_EQ(checkExpired(x), 10);
  sdk_testClock_advance(99 * 1000);
  EXPECT_EQ(checkExpired(x), 10);
  sdk_testClock_advance(1000);
  EXPECT_EQ(checkExpired(x), -1) << "an end equal to now is expired";
  EXPECT_EQ(checkExpired(nullptr), 0);
  AppRegItem_delete(x);
}

TEST_F(AppRegistryFileTest, AnItemExpiredWhenReadIsDroppedWithItsNvramCopies) {
  // One stored file for each name that the links below refer to, so the names left at the end show
  // exactly which copies were erased.
  for (const char *copy : {"nvg1", "nvg2", "nvc", "nvk"})
    ASSERT_NE(appnvramtest::storeFile(copy, appnvramtest::pattern(100, 1)), nullptr);
  AppRegItem *kept = add(item(1, "kept", "k.dapx", "http://h/k/"));
  AppText32_set(&kept->links[0]->savedapx, "nvk");
  kept->flags |= APP_STORAGE_NVRAM;
  AppRegItem *gone = add(item(1, "gone", "g.dapx", "http://h/g/"));
  ASSERT_NE(addLinkApp(gone, "g2.dapx"), nullptr);
  AppText32_set(&gone->links[0]->savedapx, "nvg1");
  AppText32_set(&gone->links[1]->savedapx, "nvg2");
  gone->flags |= APP_STORAGE_NVRAM;
  // Ends 50 seconds from now, after the save but before the read 60 seconds on, so the item is
  // valid when written and expired when restored.
  setEnd(gone, now() + 50);
  // Expires like gone but is not given NVRAM storage. It is dropped as well, yet its copy "nvc"
  // has to stay.
  AppRegItem *cache = add(item(2, "cache", "c.dapx", "http://h/c/"));
  AppText32_set(&cache->links[0]->savedapx, "nvc");
  setEnd(cache, now() + 50);
  ASSERT_EQ(AppMgrEngine_save(registry), 1);
  // A package file of another item under the name an id of 0 would give.
  std::ofstream(hostPath("dapx0.dapx")) << "package";
  sdk_testClock_advance(60 * 1000);
  ASSERT_EQ(restart(), 1);
  EXPECT_NE(find("kept"), nullptr);
  EXPECT_EQ(find("gone"), nullptr);
  EXPECT_EQ(find("cache"), nullptr);
  EXPECT_EQ(appnvramtest::names(), (std::vector<std::string>{"nvc", "nvk"})) << "only the expired NVRAM item's copies go";
  // No host file is deleted for it.
  EXPECT_TRUE(fs::exists(hostPath("dapx0.dapx")));
}

TEST_F(AppRegistryFileTest, MissingForeignAndCutFiles) {
  // Numbers in the file are stored low byte first: 17 becomes {17, 0}.
  auto u16 = [](unsigned v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
  // Length and characters share one record: "cut/" becomes {4, 0, 'c', 'u', 't', '/'}.
  auto text = [&](const std::string &t) {
    auto r = u16(unsigned(t.size()));
    r.insert(r.end(), t.begin(), t.end());
    return r;
  };
  std::vector<uint8_t> end(36, 0);
  {
    int64_t future = now() + 86400;
    SdkTm tm = *sdk_gmtime(&future);
    std::memcpy(end.data(), &tm, sizeof tm);
  }
  // Version, checksum, then one item as far as its key count of 0: entry, exit page, one link with
  // its name length, name and empty saved name, more texts, one URL and the end time. The records
  // with the item's numbers would follow and are left off. The end must lie ahead, or the item
  // would be dropped as expired and not show the cut.
  std::vector<std::vector<uint8_t>> cut = {{2}, {1, 2, 3, 4}, text("cut/"), text("exit.htm"), u16(1), {6}, {'c', '.', 'd', 'a', 'p', 'x'},
                                           {0}, text("loc/"), text("main.htm"), text(""), text("cut"), text("src/"),
                                           u16(1), text("http://h/cut/"), end, u16(0)};
  struct Case {
    const char *what;
    bool file;
    std::vector<std::vector<uint8_t>> records;
    int result;
    int items;
  };
  std::vector<std::vector<uint8_t>> foreign = cut;
  // Only the version differs from the file that is accepted, so the refusal can have no other
  // cause.
  foreign[0] = {1};
  const Case cases[] = {
      {"missing", false, {}, 0, 0},
      {"another version", true, foreign, 0, 0},
      {"cut inside an item", true, cut, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the previous row left, so that the first row finds no file and the later ones
    // find only their own.
    fs::remove(hostPath());
    if (c.file) {
      ASSERT_NO_FATAL_FAILURE(writeRecords(c.records));
    }
    EXPECT_EQ(restart(), c.result);
    EXPECT_EQ(registry->numItems, c.items);
  }
  // An empty file is refused by the record file.
  std::ofstream(hostPath(), std::ios::binary).close();
  EXPECT_EQ(restart(), 0);
  // The cut item keeps what was read: its texts, link and URL, not the numbers after the keys.
  fs::remove(hostPath());
  ASSERT_NO_FATAL_FAILURE(writeRecords(cut));
  ASSERT_EQ(restart(), 1);
  AppRegItem *x = find("cut");
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->entry.text, "cut/");
  EXPECT_STREQ(x->exitpage.text, "exit.htm");
  ASSERT_EQ(x->numlks, 1);
  EXPECT_STREQ(x->links[0]->linkname.text, "c.dapx");
  ASSERT_EQ(x->numUrls, 1);
  // The product number comes after the cut and keeps the value of a new item.
  EXPECT_EQ(x->productId, 0);
  // The record {1, 2, 3, 4} read low byte first.
  EXPECT_EQ(registry->configCrc, 0x04030201u);
}

// A file that cannot be written whole is not reported as saved, and the old one stays.
TEST_F(AppRegistryFileTest, AFailedWriteIsNotASave) {
  add(item(1, "old", "o.dapx", "http://h/o/"));
  ASSERT_EQ(AppMgrEngine_save(registry), 1);
  add(item(2, "new", "n.dapx", "http://h/n/"));
  // A stage that returns 0 makes the write fail. It applies to the record file as a whole, not to
  // this registry, so it has to be taken out again before anything else is written.
  compress_file_setStage([](const char *, const void *, int) { return 0; });
  EXPECT_EQ(AppMgrEngine_save(registry), 0);
  compress_file_setStage(nullptr);
  ASSERT_EQ(restart(), 1);
  EXPECT_NE(find("old"), nullptr);
  // The item was in memory when the save failed. Its absence shows that the file is still the
  // earlier one and not a mix of both.
  EXPECT_EQ(find("new"), nullptr);
}

TEST_F(AppRegistryFileTest, LongTextsAndManyLinksRoundTrip) {
  AppRegItem *x = item(7, "long", nullptr, "http://h/l/");
  // Nine links and an entry of 3000 characters go beyond the small case, so reading back must
  // allocate for the link array and the text instead of cutting them.
  for (int i = 0; i < 9; ++i) addLinkApp(x, ("l" + std::to_string(i) + ".dapx").c_str());
  std::string longEntry(3000, 'e');
  AppText32_set(&x->entry, longEntry.c_str());
  add(x);
  ASSERT_EQ(AppMgrEngine_save(registry), 1);
  ASSERT_EQ(restart(), 1);
  AppRegItem *back = find("long");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->entry.text, longEntry);
  ASSERT_EQ(back->numlks, 9);
  EXPECT_EQ(back->capLinks, 9) << "a heap link array of exactly the count";
  EXPECT_STREQ(back->links[8]->linkname.text, "l8.dapx");
}

// The python3 reader, field by field against the registry that wrote the file.
TEST_F(AppRegistryFileTest, ThePythonReaderReadsWhatTheRegistryWrote) {
  AppRegItem *a = add(item(1, "py", "a.dapx", "http://h/py/"));
  addLinkApp(a, "b.dapx");
  AppText32_set(&a->links[1]->savedapx, "nvb");
  a->monitorInterval = 60000;
  a->size = 77;
  a->version[0] = 1;
  a->version[1] = 2;
  a->flags |= APP_FLAG_KEY_APP | APP_STORAGE_NVRAM;
  add(item(2, "second", "s.dapx", "http://h/s/"));
  registry->configCrc = 99;
  ASSERT_EQ(AppMgrEngine_save(registry), 1);
  // The expected text is built from the registry in memory, in array order, which is also the
  // order of the saved items. Fields and separators must match the print in the script below
  // exactly.
  std::ostringstream expected;
  expected << "crc=99\n";
  for (uint16_t i = 0; i < registry->numItems; ++i) {
    const AppRegItem *x = registry->items[i];
    expected << x->name.text << " " << x->entry.text << " " << x->productId << " " << x->monitorInterval << " "
             << x->size << " " << int(x->version[0]) << "." << int(x->version[1]) << " " << x->monitorType << " "
             << (x->flags & APP_FLAG_STORAGE_MASK) << " " << ((x->flags & APP_FLAG_KEY_APP) ? 1 : 0) << " "
             << x->source.text << " " << x->location.text << " " << x->mainpage.text << " " << x->endtime[5];
    // Each link is written as name and saved name with a colon, so the first one of "py" appears
    // as "a.dapx:" with nothing after it.
    for (uint16_t k = 0; k < x->numlks; ++k)
      expected << " " << x->links[k]->linkname.text << ":" << x->links[k]->savedapx.text;
    for (uint16_t k = 0; k < x->numUrls; ++k) expected << " " << x->urls[k]->url;
    expected << "\n";
  }
  std::string script =
      "import sys; sys.path.insert(0, '" + std::string(APPMGR_TOOLS) + "/dvbfiles'); import app_manager\n"
      "r = app_manager.read(open(sys.argv[1], 'rb').read())\n"
      "print('crc=%d' % r['config_crc'])\n"
      "for x in r['items']:\n"
      "  print(' '.join([x['name'], x['entry'], str(x['productId']), str(x['monitorInterval']), str(x['size']),\n"
      "    '%d.%d' % (x['version_major'], x['version_minor']), str(x['monitorType']), str(x['storage']),\n"
      "    str(x['key_app']), x['source'], x['location'], x['mainpage'], str(x['endtime'][5])]\n"
      "    + ['%s:%s' % (l['linkname'], l['savedapx']) for l in x['links']] + x['urls']))\n";
  fs::path scriptPath = hostPath().parent_path() / "read_app_manager.py";
  // The stream closes at the end of the statement, so the script is complete on disk before
  // python3 starts.
  std::ofstream(scriptPath) << script;
  std::string command = std::string(APPMGR_PYTHON) + " " + scriptPath.string() + " " + hostPath().string();
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  // A line longer than the buffer arrives in pieces that are joined again, so 512 does not limit
  // what can be compared.
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), int(buffer.size()), pipe)) out += buffer.data();
  // All output is read before this call, which waits for the script to end. A nonzero status means
  // that the reader failed, even if it printed some lines first.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out, expected.str());
  fs::remove(scriptPath);
}

}  // namespace
