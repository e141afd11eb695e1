// The information section of a package: texts parsed into a fresh download record over a
// real register manager, the elements each sets, the rejected texts and packages, and the
// local paths that are dropped because they leave their folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_download.h"
#include "app_download_entries.h"
#include "dvbcore_test_env.h"

namespace {

// Feeds information texts to parseInfo() and checks the items, statuses and log lines that come
// out. section() wraps a text as the parser expects it, with a tag byte 1 and a four-byte length,
// high byte first: "[app]\n" becomes 01 00 00 00 06 and its six characters. The fixture holds the
// download record together with the file and address it points to, so a test can read a verdict
// from address.status as well as from the return value. resetDownload() must come between two
// parses that are judged separately, because items otherwise add up in the record.
std::string section(const std::string &text) {
  std::string s(1, '\x01');
  uint32_t n = uint32_t(text.size());
  for (int shift = 24; shift >= 0; shift -= 8) s += char((n >> shift) & 0xFF);
  return s + text;
}

class AppInfoParser : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    registry = AppRegisterManager_new(nullptr);
    ASSERT_NE(registry, nullptr);
    // Gives tests that call parse() directly a usable record; those that need files in the package
    // reset it again with other sections.
    resetDownload(APP_DOWNLOAD_INFO_ONLY);
  }
  void TearDown() override {
    // Items go before their registry, and both before the heap check, so a block that a test
    // allocates and forgets fails that test here.
    AppDownload_freeItems(&download);
    AppRegisterManager_delete(registry);
    EXPECT_EQ(dvbcore_heap_usedSize(), 0) << "blocks left on the heap";
    DvbTest::TearDown();
  }
  // Starts a new record as if weather.dapx were just arriving from its single address. The items
  // are freed first, since the assignment would lose their pointers and leave blocks on the heap.
  // Item pointers from an earlier parse are invalid afterwards, and flags, regid or regitem must
  // be set after this call, not before.
  void resetDownload(unsigned sections) {
    AppDownload_freeItems(&download);
    download = AppDownload{};
    download.registry = registry;
    download.flags = sections << APP_DOWNLOAD_SECTIONS_SHIFT;
    download.install_style = APP_INSTALL_DOWNLOAD;
    address = AppDownloadAddress{};
    // A literal behind a cast, like the file name below, so nothing may write to it or free it.
    address.url = const_cast<char *>("http://host/apps/");
    // The starting status. Tests tell from it whether the parser changed the address to an error
    // or to "exists".
    address.status = STATUS_DOWNING;
    file = AppDownloadFile{};
    file.name = const_cast<char *>("weather.dapx");
    file.addresses = &address;
    file.numAddresses = 1;
    download.currentFile = &file;
  }
  // The section is a local string and ends with this call, so whatever tests read later has to be
  // a copy held by the items.
  int parse(const std::string &text) {
    std::string s = section(text);
    return parseInfo(&download, reinterpret_cast<const uint8_t *>(s.data()), s.size());
  }
  // The one item of "[app]\n" + lines.
  AppRegItem *one(const std::string &lines) {
    resetDownload(APP_DOWNLOAD_INFO_ONLY);
    EXPECT_EQ(parse("[app]\n" + lines), 1) << lines;
    EXPECT_EQ(download.nums, 1) << lines;
    // Null when the text gave no item, after the failure is recorded. The item is valid until the
    // next reset.
    return download.nums ? download.items[0] : nullptr;
  }
  AppRegisterManager *registry = nullptr;
  AppDownload download{};
  AppDownloadAddress address{};
  AppDownloadFile file{};
};

TEST_F(AppInfoParser, ElementValues) {
  // Values are compared as text so that one table serves fields of different types. Some results
  // are not the number written: monitorInterval is kept in milliseconds and wraps at 65536, so
  // 65566 counts as 30 and gives 30000, and priority 7 reads back as 3.
  struct Case {
    const char *lines;
    std::string (*read)(const AppRegItem *);
    const char *expected;
  } cases[] = {
      {"entry: app1", [](const AppRegItem *i) { return std::string(i->entry.text); }, "app1/"},
      {"entry: ./a//b\\", [](const AppRegItem *i) { return std::string(i->entry.text); }, "a/b/"},
      {"ent: app1", [](const AppRegItem *i) { return std::string(i->entry.text); }, "app1/"},
      {"version: 2.10", [](const AppRegItem *i) { return std::to_string(i->version[0]) + "." + std::to_string(i->version[1]); }, "2.10"},
      {"version: 3", [](const AppRegItem *i) { return std::to_string(i->version[0]) + "." + std::to_string(i->version[1]); }, "3.0"},
      {"version: 1.2.9", [](const AppRegItem *i) { return std::to_string(i->version[0]) + "." + std::to_string(i->version[1]); }, "1.2"},
      {"monitorInterval: 30", [](const AppRegItem *i) { return std::to_string(i->monitorInterval); }, "30000"},
      {"monitorInterval: 65566", [](const AppRegItem *i) { return std::to_string(i->monitorInterval); }, "30000"},
      {"monitorType: 12", [](const AppRegItem *i) { return std::to_string(i->monitorType); }, "0"},
      {"monitorType: 21", [](const AppRegItem *i) { return std::to_string(i->monitorType); }, "21"},
      {"monitorType: x", [](const AppRegItem *i) { return std::to_string(i->monitorType); }, "0"},
      {"storage: NVRAM2", [](const AppRegItem *i) { return std::to_string(i->flags & APP_FLAG_STORAGE_MASK); }, "2"},
      {"storage: flash", [](const AppRegItem *i) { return std::to_string(i->flags & APP_FLAG_STORAGE_MASK); }, "0"},
      {"priority: 7", [](const AppRegItem *i) { return std::to_string((i->flags & APP_FLAG_PRIORITY_MASK) >> 2); }, "3"},
      {"exitprompt: 1", [](const AppRegItem *i) { return std::to_string((i->flags & APP_FLAG_EXITPROMPT) != 0); }, "1"},
      {"productId: 12\nsize: 4096", [](const AppRegItem *i) { return std::to_string(i->productId) + "/" + std::to_string(i->size); }, "12/4096"},
      {"e: 2026-03-04 05:06:07", [](const AppRegItem *i) {
         char b[64];
         // The fields run from seconds at index 0 to the year at index 5, with years counted from
         // 1900 and months from 0: 2026-03 becomes 126 and 2.
         std::snprintf(b, sizeof b, "%d %d %d %d %d %d", i->endtime[5], i->endtime[4], i->endtime[3], i->endtime[2], i->endtime[1], i->endtime[0]);
         return std::string(b);
       }, "126 2 4 5 6 7"},
      {"name: Weather \nsource: src\nlocation: loc", [](const AppRegItem *i) {
         // The blank after the name is trimmed and both folders get a closing slash. The drvid is
         // 1 because this is the first case with a source and a location; the cases share one
         // registry, so an earlier one could shift it.
         return std::string(i->name.text) + "|" + i->source.text + "|" + i->location.text + "|" + std::to_string(i->drvid);
       }, "Weather|src/|loc/|1"},
      {"entry: app1\nmainpage: main.htm\nexitpage: ../bye.htm", [](const AppRegItem *i) {
         // The main page is placed below the entry, while the exit page climbs out of it and is
         // dropped, which leaves nothing after the bar.
         return std::string(i->mainpage.text) + "|" + i->exitpage.text;
       }, "app1/main.htm|"},
      {"linkApps: a.dapx | b.dapx||A.DAPX", [](const AppRegItem *i) {
         // The empty part between the two bars is skipped, and A.DAPX counts as a.dapx again
         // because letter case is ignored.
         std::string s;
         for (int k = 0; k < i->numlks; ++k) s += std::string(i->links[k]->linkname.text) + ";";
         return s;
       }, "a.dapx;b.dapx;"},
      {"updateUrl: http://host//d/pkg.dapx", [](const AppRegItem *i) {
         // The address is split at its last slash: the folder becomes the update URL, with the
         // doubled slash reduced, and the file name becomes a link.
         return std::string(i->urls[0]->url) + "|" + i->links[0]->linkname.text;
       }, "http://host/d/|pkg.dapx"},
      {"updateUrl: dvb://1.2.3/dir/p.dapx", [](const AppRegItem *i) { return std::string(i->urls[0]->url); }, "dvb://1.2.3.ff/dir/"},
      {"irkey_403_8401: key.htm\nentry: e\nirkey_403_9: k2.htm", [](const AppRegItem *i) {
         // The element name carries the key code and the event code. Both lines name key 403, so
         // the second replaces the first and one key remains, its page placed below the entry.
         return std::to_string(i->numIrKeys) + " " + std::to_string(i->irkey_list[0]->keycode) + " " +
                std::to_string(i->irkey_list[0]->eventcode) + " " + i->irkey_list[0]->url.text;
       }, "1 403 9 e/k2.htm"},
      {"currentTypeUrl: http:\\\\h\\\\t.htm", [](const AppRegItem *i) { return std::string(i->currentTypeUrl.text); }, "http://h/t.htm"},
      {"no colon here\nname: n", [](const AppRegItem *i) { return std::string(i->name.text); }, "n"},
      {"name:\nsize: 5", [](const AppRegItem *i) { return std::string(i->name.text) + std::to_string(i->size); }, "5"},
  };
  for (const auto &c : cases) {
    AppRegItem *item = one(c.lines);
    // A rejected case is already reported by one(), and the rest of the table still runs.
    if (item) {
      EXPECT_EQ(c.read(item), c.expected) << c.lines;
    }
  }
  EXPECT_TRUE(logged("APPMANAGER.valueElem unknown monitorType:12"));
}

TEST_F(AppInfoParser, MainAppsAreListedOnce) {
  // The list belongs to the registry, so both sections add to it: 3 and 4 from the first, nothing
  // from "x3", and just 7 from the second, as 4 is already there.
  ASSERT_EQ(parse("[app]\nmainApps: 3;4;x3;\n[app]\nmainApps: 4;7\n"), 1);
  ASSERT_EQ(registry->numMainApps, 3);
  EXPECT_EQ(registry->mainApps[0], 3);
  EXPECT_EQ(registry->mainApps[1], 4);
  EXPECT_EQ(registry->mainApps[2], 7);
}

// Blanks inside the brackets, capital letters and a digit after the name still make an application
// header. The result and the item count are checked apart, because a rejected text can leave items
// behind.
TEST_F(AppInfoParser, HeadersAndRejectedTexts) {
  struct {
    const char *text;
    int result;
    int items;
  } cases[] = {
      {"  \r\n[ app ]\nname: a\n", 1, 1},
      {"[APP1]\nname: a\n[app]\nname: b", 1, 2},
      {"name: a\n[app]\n", 0, 0},         // lines before the first header
      {"[apx]\nname: a\n", 0, 0},         // a header other than "app"
      {"[app]\nname: a\n[box]\n", 0, 1},  // the items so far stay in the download
      {"", 0, 0},
  };
  for (const auto &c : cases) {
    resetDownload(APP_DOWNLOAD_INFO_ONLY);
    EXPECT_EQ(parse(c.text), c.result) << c.text;
    EXPECT_EQ(download.nums, c.items) << c.text;
  }
  EXPECT_TRUE(logged("APPMANAGER.parseInfo Error dvbinfo"));
}

TEST_F(AppInfoParser, SectionsThatAreNotInformationSections) {
  const std::string good = section("[app]\n");
  std::string wrongTag = good;
  wrongTag[0] = 0x02;
  EXPECT_EQ(parseInfo(&download, reinterpret_cast<const uint8_t *>(wrongTag.data()), wrongTag.size()), 0);
  // One byte short: the length field promises six characters and five follow.
  EXPECT_EQ(parseInfo(&download, reinterpret_cast<const uint8_t *>(good.data()), good.size() - 1), 0);
  // Three bytes do not even hold the five-byte tag and length.
  EXPECT_EQ(parseInfo(&download, reinterpret_cast<const uint8_t *>(good.data()), 3), 0);
  EXPECT_EQ(download.nums, 0);
}

TEST_F(AppInfoParser, UnknownElementsAreLoggedAndDropped) {
  AppRegItem *item = one("zoom: 1\nnamex: 2\ncolour: 3\nname: ok");
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->name.text, "ok");
  // An unknown element costs just its own line; the name after the three of them is still read.
  EXPECT_EQ(countLogged("APPMANAGER.startElem ERROR! unknown elem:"), 3);
  EXPECT_EQ(countLogged("breakpoint!"), 2);  // "zoom" (no element starts with z) and "namex"
}

TEST_F(AppInfoParser, TheGbkFullWidthColonCountsAsAColon) {
  // The second literal is split before "12" because a hex escape takes in all hex digits that
  // follow, and the digits would become part of \xBA.
  AppRegItem *item = one("name\xA3\xBA\xCC\xEC\xC6\xF8\nsize\xA3\xBA" "12");
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->name.text, "\xCC\xEC\xC6\xF8");
  EXPECT_EQ(item->size, 12);
  // The same bytes as the second half of a double-byte character are not a colon.
  item = one("name: \xB0\xA3\xBA\xA1");
  ASSERT_NE(item, nullptr);
  // Read in pairs the value is B0A3 BAA1. The A3 BA in the middle straddles two characters, so the
  // value stays whole.
  EXPECT_STREQ(item->name.text, "\xB0\xA3\xBA\xA1");
}

TEST_F(AppInfoParser, ValuesOf260CharactersAreCut) {
  // The limit is tested from both sides of the field types: 300 characters are cut to 259, the
  // entry's 260 are the shortest length that is cut, and the URL's 307 include its scheme.
  const std::string value(300, 'n');
  AppRegItem *item = one("name: " + value + "\nentry: " + std::string(260, 'e') + "\ncurrentTypeUrl: http://" + value);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(std::strlen(item->name.text), 259u);
  EXPECT_EQ(std::strlen(item->entry.text), 260u);  // 259 and the '/' added
  EXPECT_EQ(std::strlen(item->currentTypeUrl.text), 259u);
  EXPECT_EQ(countLogged("[AppDownload_valueElem]len >= 260!!!"), 3);
}

TEST_F(AppInfoParser, LocalPathsThatLeaveTheirFolderAreDropped) {
  // Backslashes and a drive letter are caught as well as "../" and a leading slash. "a/../../x"
  // shows that the depth counts and not just the start: it goes down one folder and up two.
  struct {
    const char *lines;
    const char *what;
  } cases[] = {
      {"entry: ../x", "entry"},          {"entry: a/../../x", "entry"},   {"entry: /etc", "entry"},
      {"location: ..\\up", "location"},  {"source: C:/x", "source"},      {"mainpage: ../../x.htm", "mainpage"},
      {"exitpage: /abs.htm", "exitpage"}, {"irkey_1_2: ../k.htm", "irkey"},
  };
  for (const auto &c : cases) {
    // Cleared for each case, so the log line checked at the end cannot come from an earlier one.
    sdktest::Capture::clear();
    AppRegItem *item = one(c.lines);
    ASSERT_NE(item, nullptr);
    // All the path fields are checked in each case, which also shows that a dropped value does not
    // land in another field.
    EXPECT_STREQ(item->entry.text, "") << c.lines;
    EXPECT_STREQ(item->location.text, "") << c.lines;
    EXPECT_STREQ(item->source.text, "") << c.lines;
    EXPECT_STREQ(item->mainpage.text, "") << c.lines;
    EXPECT_STREQ(item->exitpage.text, "") << c.lines;
    EXPECT_EQ(item->numIrKeys, 0) << c.lines;
    EXPECT_TRUE(logged(std::string("APPMANAGER.valueElem ") + c.what)) << c.lines;
  }
  // A page with a scheme keeps its own rules.
  AppRegItem *item = one("mainpage: http://host/a/../b.htm");
  // The ".." stays as written, because a URL with a scheme is not treated as a path below the
  // entry.
  EXPECT_STREQ(item->mainpage.text, "http://host/a/../b.htm");
}

TEST_F(AppInfoParser, PackagesWithFiles) {
  // Two application sections in a package with files: rejected.
  resetDownload(APP_DOWNLOAD_BOTH);
  EXPECT_EQ(parse("[app]\nname: a\n[app]\nname: b\n"), 0);
  // No section at all in a package with files: rejected.
  resetDownload(APP_DOWNLOAD_BOTH);
  EXPECT_EQ(parse("  \n"), 0);
  // One section: the package is a link, the answering address an update URL, the download's
  // key-app bit the item's, the download's registry id its id.
  resetDownload(APP_DOWNLOAD_BOTH);
  // Set after the reset, which would wipe both values.
  download.flags |= APP_DOWNLOAD_KEY_APP;
  download.regid = 42;
  ASSERT_EQ(parse("[app]\nproductId: 9\nlinkApps: more.dapx\n"), 1);
  AppRegItem *item = download.items[0];
  // The package itself comes first, then more.dapx from the text.
  ASSERT_EQ(item->numlks, 2);
  EXPECT_STREQ(item->links[0]->linkname.text, "weather.dapx");
  ASSERT_EQ(item->numUrls, 1);
  EXPECT_STREQ(item->urls[0]->url, "http://host/apps/");
  EXPECT_TRUE(item->flags & APP_FLAG_KEY_APP);
  EXPECT_EQ(item->id, 42);
}

TEST_F(AppInfoParser, APackageOfAnotherProductIsASeriousError) {
  // Made with the registry but not added to it, so this test has to delete it or the heap check in
  // TearDown fails.
  AppRegItem *served = AppRegItem_new(registry);
  served->productId = 9;
  resetDownload(APP_DOWNLOAD_BOTH);
  download.regitem = served;
  // The result is -1 here and not the 0 of a malformed text; the item is discarded and the address
  // is marked with an error.
  EXPECT_EQ(parse("[app]\nproductId: 10\n"), -1);
  EXPECT_EQ(download.nums, 0);
  EXPECT_EQ(address.status, STATUS_DERROR);
  EXPECT_TRUE(logged("serious error!!! 'weather.dapx' old productId 9 new productId: 10"));
  AppRegItem_delete(served);
}

TEST_F(AppInfoParser, TheApplicationListMarksItemsFromIt) {
  ASSERT_EQ(parse("[app]\nlinkApps: a.dapx\n[app]\nlinkApps: allinfos.DAPX\n"), 1);
  // The second section links the list file itself, matched in spite of its capital extension, and
  // that makes the other section's item one from the list.
  EXPECT_TRUE(download.items[0]->flags & APP_FLAG_FROM_ALLINFO);
  EXPECT_FALSE(download.items[1]->flags & APP_FLAG_FROM_ALLINFO);
  EXPECT_TRUE(logged("APPMANAGER.parseInfo set flag_from_allinfo num=1"));
}

TEST_F(AppInfoParser, AnUpdateCheckComparesVersionsWithTheRegistry) {
  AppRegItem *q = AppRegItem_new(registry);
  q->productId = 9;
  q->version[0] = 1;
  q->version[1] = 2;
  q->flags |= APP_FLAG_INSTALLED;
  AppText64_set(&q->source, "src/");
  // The table is filled by hand instead of through registerManagerAdd(). It must come from the
  // dvbcore heap, and capItems must equal the 64 slots allocated. From here on the registry owns
  // q, so the test does not delete it.
  registry->items = static_cast<AppRegItem **>(DVBC_CALLOC(64, sizeof(AppRegItem *)));
  registry->capItems = 64;
  registry->items[registry->numItems++] = q;
  struct {
    const char *version;
    int status;
    bool saved;
  } cases[] = {{"1.2", STATUS_EXIST, true}, {"1.3", STATUS_DOWNING, false}};
  for (const auto &c : cases) {
    resetDownload(APP_DOWNLOAD_BOTH);
    download.install_style = APP_INSTALL_CHECK;
    download.force_dtype = 1;
    // "SRC" finds the installed item with source "src/", so the match works on the value with its
    // slash added and ignores letter case.
    ASSERT_EQ(parse(std::string("[app]\nproductId: 9\nsource: SRC\nversion: ") + c.version), 1);
    EXPECT_EQ(address.status, c.status) << c.version;
    EXPECT_EQ((download.items[0]->flags & APP_FLAG_SAVED) != 0, c.saved) << c.version;
    EXPECT_EQ(download.regitem, q);
  }
  EXPECT_TRUE(logged("APPMANAGER.parseInfo check version"));
}

}  // namespace
