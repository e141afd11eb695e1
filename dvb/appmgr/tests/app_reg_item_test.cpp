// Registry items over the real "dvbcore" heap: links and URLs in their inline rooms and on the
// heap, EIT pairs, copies, and the property interface into caller buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_registry.h"
#include "dvbcore_test_env.h"

namespace {

class AppRegItemTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    manager = AppRegisterManager_new(nullptr);
    ASSERT_NE(manager, nullptr);
    item = AppRegItem_new(manager);
    ASSERT_NE(item, nullptr);
  }
  // The item goes before its manager, because deleting an item also clears the manager's
  // references to it. The heap has to be empty afterwards, so a test that leaves a text, list or
  // item behind fails here.
  void TearDown() override {
    AppRegItem_delete(item);
    AppRegisterManager_delete(manager);
    EXPECT_EQ(dvbcore_heap_usedSize(), 0) << "blocks left on the heap";
    DvbTest::TearDown();
  }
  // The buffer starts as 259 letters Z and a closing zero, so a property that writes nothing gives
  // Zs and not an empty string, and a missing terminator shows as trailing Zs.
  std::string text(int property, size_t size = 260) {
    char buffer[260];
    std::memset(buffer, 'Z', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    AppRegItem_getProperty(item, property, buffer, size);
    return buffer;
  }
  // Property 7 takes the index from the struct and writes to the buffer it points at; the size
  // passed is that buffer's, not the struct's. The word "untouched" comes back when nothing was
  // written.
  std::string location(uint32_t index) {
    char buffer[260] = "untouched";
    AppRegItemLocation out{index, buffer};
    AppRegItem_getProperty(item, 7, &out, sizeof buffer);
    return buffer;
  }
  AppRegisterManager *manager = nullptr;
  AppRegItem *item = nullptr;
};

TEST_F(AppRegItemTest, NewItemStartsUndefinedAndChecksItsVersion) {
  EXPECT_EQ(item->productId, APP_KEYPRODUCT_UNDEFINED);
  EXPECT_EQ(item->monitorType, 20);
  EXPECT_EQ(item->id, 0);
  EXPECT_TRUE(item->flags & APP_FLAG_CHECK_VERSION);
  // A new item has room for 8 links and 16 URLs; the tests with nine links and with 18 URLs go
  // past these limits.
  EXPECT_EQ(item->capLinks, 8);
  EXPECT_EQ(item->capUrls, 16);
}

TEST_F(AppRegItemTest, LinkNamesOf31CharactersStayInlineAnd32GoToTheHeap) {
  // The inline room takes 31 characters and the closing zero; with 32 the text pointer has to
  // leave the room.
  const std::string n31(31, 'a'), n32(32, 'b');
  AppRegLink *a = addLinkApp(item, n31.c_str());
  AppRegLink *b = addLinkApp(item, n32.c_str());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->linkname.text, a->linkname.room);
  EXPECT_NE(b->linkname.text, b->linkname.room);
  EXPECT_EQ(std::string(b->linkname.text), n32);
  // The same name in other case is the same link.
  EXPECT_EQ(addLinkApp(item, std::string(32, 'B').c_str()), b);
  EXPECT_EQ(item->numlks, 2);
  // Reset frees the heap copy (the heap check at the end of the test finds no leak).
  AppRegItem_reset(item, 0);
  EXPECT_EQ(item->numlks, 0);
}

TEST_F(AppRegItemTest, TheNinthLinkMovesTheLinksToAHeapArrayOf16) {
  for (int i = 0; i < 9; ++i) ASSERT_NE(addLinkApp(item, ("l" + std::to_string(i) + ".dapx").c_str()), nullptr);
  EXPECT_EQ(item->numlks, 9);
  EXPECT_EQ(item->capLinks, 16);
  EXPECT_NE(item->links, item->linkRoom);
  EXPECT_STREQ(item->links[8]->linkname.text, "l8.dapx");
}

TEST_F(AppRegItemTest, PropertiesOfTheEdgeCases) {
  struct Case {
    const char *what;
    int productId;
    const char *mainpage, *exitpage, *name;
    int property;
    const char *expected;
    const char *entry = "";
  } cases[] = {
      {"ui main url", 0, "menu.htm", "bye.htm", "", 4, "ui://menu.htm"},
      {"ui exit url is the main page too", 0, "menu.htm", "bye.htm", "", 5, "ui://menu.htm"},
      {"app main url", 9, "main.htm", "", "", 4, "app://SLD_3/main.htm"},
      {"app exit url defaults to index.htm", 9, "main.htm", "", "", 5, "app://SLD_3/index.htm"},
      {"the default main page lies below the entry", 9, "", "", "", 4, "app://SLD_3/game/index.htm", "game/"},
      {"the default exit page lies below the entry", 9, "", "", "", 5, "app://SLD_3/game/index.htm", "game/"},
      {"a main page with a scheme is its own url", 9, "http://h/p.htm", "", "", 4, "http://h/p.htm", "game/"},
      {"name defaults to the maker word and the id", 9, "", "", "", 2, "Tavrix07"},
      {"name", 9, "", "", "Weather", 2, "Weather"},
      {"version", 9, "", "", "", 3, "2.10"},
      {"storage", 9, "", "", "", 12, "cache"},
  };
  for (const auto &c : cases) {
    AppRegItem_reset(item, 0);
    item->id = 7;
    item->drvid = 3;
    item->version[0] = 2;
    item->version[1] = 10;
    item->productId = c.productId;
    AppText32_set(&item->mainpage, c.mainpage);
    AppText32_set(&item->exitpage, c.exitpage);
    AppText32_set(&item->name, c.name);
    AppText32_set(&item->entry, c.entry);
    EXPECT_EQ(text(c.property), c.expected) << c.what;
  }
}

TEST_F(AppRegItemTest, DownloadLocationsPairUrlsWithLinks) {
  for (const char *l : {"a.dapx", "b.dapx", "c.dapx"}) addLinkApp(item, l);
  ASSERT_NE(addUpdateUrl(item, "http://h1/apps/"), nullptr);
  ASSERT_NE(addUpdateUrl(item, "http://h2/apps/"), nullptr);
  uint32_t count = 0;
  AppRegItem_getProperty(item, 6, &count, 0);
  // 2 URLs times 3 links make 6 locations. Index 5 is URL 5 / 3 = 1 and link 5 % 3 = 2, so h2 with
  // c.dapx; index 6 would need URL 2, which does not exist, and is refused with the log line.
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(location(5), "http://h2/apps/c.dapx");
  EXPECT_EQ(location(0), "http://h1/apps/a.dapx");
  EXPECT_EQ(location(6), "untouched");
  EXPECT_TRUE(logged("n >= me->numlks || m >= me->numUrlsERR!!!"));
}

TEST_F(AppRegItemTest, DownloadLocationOfAnItemWithoutUpdateUrlsWritesNothing) {
  addLinkApp(item, "a.dapx");
  EXPECT_EQ(location(0), "untouched");
  EXPECT_TRUE(logged("no update url"));
}

TEST_F(AppRegItemTest, EveryTextPropertyIsCutToItsBuffer) {
  const std::string longText(100, 'x');
  item->productId = 9;
  item->id = 7;
  AppText32_set(&item->mainpage, longText.c_str());
  AppText32_set(&item->exitpage, longText.c_str());
  AppText32_set(&item->name, longText.c_str());
  AppText32_set(&item->location, longText.c_str());
  AppText32_set(&item->entry, longText.c_str());
  AppText64_set(&item->currentTypeUrl, ("http://h/" + longText).c_str());
  addLinkApp(item, longText.c_str());
  addUpdateUrl(item, ("http://h/" + longText + "/").c_str());
  for (int property : {2, 3, 4, 5, 10, 11, 12, 16}) {
    // An exact-size heap block, so that ASan sees a write past it.
    char *buffer = new char[16];
    // The new block is not filled, so strlen below also needs each property to write its closing
    // zero within the 16 bytes.
    AppRegItem_getProperty(item, property, buffer, 16);
    EXPECT_LE(std::strlen(buffer), 15u) << property;
    delete[] buffer;
  }
  char *buffer = new char[16];
  AppRegItemLocation out{0, buffer};
  AppRegItem_getProperty(item, 7, &out, 16);
  EXPECT_EQ(std::string(buffer), std::string("http://h/xxxxxx"));
  delete[] buffer;
}

TEST_F(AppRegItemTest, CurrentTypeUrlIsResolvedAgainstTheHttpUpdateUrl) {
  EXPECT_EQ(text(16), "");
  AppText64_set(&item->currentTypeUrl, "type.htm");
  EXPECT_EQ(text(16), "");
  addUpdateUrl(item, "dvb://1.2.3.4/d/");
  EXPECT_EQ(text(16), "");
  manager->netid = item->urls[0]->major_id;
  EXPECT_EQ(text(16), "dvb://1.2.3.4/d/type.htm");
  addUpdateUrl(item, "http://host/x/");
  EXPECT_EQ(text(16), "http://host/x/type.htm");
  AppText64_set(&item->currentTypeUrl, "APP://SLD_1/t.htm");
  EXPECT_EQ(text(16), "APP://SLD_1/t.htm");
}

TEST_F(AppRegItemTest, UpdateUrlsOfUnknownKindAreRefusedAndDuplicatesShared) {
  EXPECT_EQ(addUpdateUrl(item, "ftp://x/"), nullptr);
  AppUrl *a = addUpdateUrl(item, "http://Host/a/");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(addUpdateUrl(item, "HTTP://host/A/"), a);
  EXPECT_EQ(a->protocol_type, APP_URL_HTTP);
  EXPECT_EQ(a->major_id, 1);
  for (int i = 0; i < 17; ++i) ASSERT_NE(addUpdateUrl(item, ("http://h/" + std::to_string(i) + "/").c_str()), nullptr);
  // The refused ftp URL and the duplicate take no place: 1 + 17 = 18. The 17th URL went past the
  // first room of 16, and the capacity grew by 8 to 24.
  EXPECT_EQ(item->numUrls, 18);
  EXPECT_EQ(item->capUrls, 24);
}

TEST_F(AppRegItemTest, EitPairs) {
  // Two dates on one frequency make a date list; another frequency is then refused.
  EXPECT_EQ(AppRegItem_addEitInfo(item, 0x01230000, 20260101, 0, 0), 1);
  EXPECT_EQ(item->eitinfo->mode, EITINFO_ONLY);
  EXPECT_EQ(AppRegItem_addEitInfo(item, 0x01230000, 20260102, 1, 0), 1);
  EXPECT_EQ(item->eitinfo->mode, EITINFO_DATE);
  EXPECT_EQ(item->eitinfo->count, 2);
  // A date list shares one frequency, so a pair with another frequency has no place in it: the
  // result is 0 and the list stays as it was.
  EXPECT_EQ(AppRegItem_addEitInfo(item, 0x04560000, 20260103, 0, 0), 0);
  EXPECT_EQ(item->eitinfo->count, 2);
  // Nine dates grow the lists to 16 and keep them all.
  for (int d = 3; d <= 9; ++d) EXPECT_EQ(AppRegItem_addEitInfo(item, 0x01230000, 20260100 + d, 0, 0), 1);
  EXPECT_EQ(item->eitinfo->count, 9);
  EXPECT_EQ(item->eitinfo->capacity, 16);
  for (int d = 1; d <= 9; ++d) EXPECT_EQ(item->eitinfo->date.list[d - 1], 20260100 + d);
  // Index 1 is 20260102, so far the one date added with its ready flag set; growing the lists must
  // carry the flags along with the dates.
  EXPECT_EQ(item->eitinfo->ready.list[1], 1);
  // Only-if-present adds nothing and sets the ready flag of a present pair.
  EXPECT_EQ(AppRegItem_addEitInfo(item, 0x01230000, 20260120, 1, 1), 1);
  // The call returned 1 although the date is absent, so that result does not prove a pair is
  // stored; the count does.
  EXPECT_EQ(item->eitinfo->count, 9);
  EXPECT_EQ(AppRegItem_addEitInfo(item, 0x01230000, 20260103, 1, 1), 1);
  EXPECT_EQ(item->eitinfo->ready.list[2], 1);
  // Marks the item as EIT data before TearDown deletes it and checks that the heap is empty.
  item->productId = APP_KEYPRODUCT_EIT_DATA;
}

TEST_F(AppRegItemTest, EitPairsOfOneDateMakeAFrequencyListAndOnlyIfPresentNeverAdds) {
  EXPECT_EQ(AppRegItem_addEitInfo(item, 1u << 16, 20260101, 0, 1), 1);
  EXPECT_EQ(item->eitinfo->mode, EITINFO_NONE);
  EXPECT_EQ(AppRegItem_addEitInfo(item, 1u << 16, 20260101, 0, 0), 1);
  EXPECT_EQ(AppRegItem_addEitInfo(item, 1u << 16, 20260101, 1, 1), 1);
  EXPECT_EQ(item->eitinfo->ready.one, 1);
  EXPECT_EQ(AppRegItem_addEitInfo(item, 2u << 16, 20260101, 0, 0), 1);
  EXPECT_EQ(item->eitinfo->mode, EITINFO_FREQ);
  // The reverse of the date list: a frequency list shares one date, so a pair with a second date
  // is refused.
  EXPECT_EQ(AppRegItem_addEitInfo(item, 2u << 16, 20260105, 0, 0), 0);
  EXPECT_TRUE(logged("eitinfo->date != (uint32*)date!!"));
  item->productId = APP_KEYPRODUCT_EIT_DATA;
}

TEST_F(AppRegItemTest, ACopyOfHeapLinksIsIndependentOfTheOriginal) {
  // Nine links force the heap array and names of 35 characters the heap texts, so the copy has to
  // duplicate both levels.
  for (int i = 0; i < 9; ++i) addLinkApp(item, ("link" + std::to_string(i) + std::string(30, 'x')).c_str());
  AppText32_set(&item->name, std::string(40, 'n').c_str());
  AppText32_set(&item->entry, "app1/");
  addUpdateUrl(item, "http://h/a/");
  AppRegItem_addEitInfo(item, 1, 20260101, 1, 0);
  AppRegItem_addEitInfo(item, 1, 20260102, 0, 0);
  item->productId = APP_KEYPRODUCT_EIT_DATA;
  item->flags |= APP_FLAG_INSTALLED | APP_FLAG_FROM_ALLINFO | APP_FLAG_IN_NVRAM;
  AppRegItem *copy = AppRegItem_new(manager);
  AppRegItem_copy(copy, item);
  EXPECT_EQ(copy->capLinks, 16);
  ASSERT_EQ(copy->numlks, 9);
  EXPECT_NE(copy->links[0], item->links[0]);
  EXPECT_NE(copy->links[0]->linkname.text, item->links[0]->linkname.text);
  EXPECT_STREQ(copy->links[8]->linkname.text, item->links[8]->linkname.text);
  EXPECT_STREQ(copy->name.text, item->name.text);
  // A short text must point into the copy's own room; a pointer taken over as it is would lead
  // into the original.
  EXPECT_EQ(copy->entry.text, copy->entry.room);
  EXPECT_EQ(copy->eitinfo->count, 2);
  EXPECT_NE(copy->eitinfo->date.list, item->eitinfo->date.list);
  EXPECT_TRUE(copy->flags & APP_FLAG_INSTALLED);
  EXPECT_TRUE(copy->flags & APP_FLAG_FROM_ALLINFO);
  EXPECT_FALSE(copy->flags & APP_FLAG_IN_NVRAM);  // bit 17 stays the destination's
  // Empties the original, so a link name the copy still shared with it would no longer be readable
  // in the next line.
  AppRegItem_reset(item, 0);
  EXPECT_STREQ(copy->links[3]->linkname.text, ("link3" + std::string(30, 'x')).c_str());
  AppRegItem_delete(copy);
}

TEST_F(AppRegItemTest, DeleteWithDetachClearsTheManagersReferences) {
  AppRegItem *other = AppRegItem_new(manager);
  // Both references are set by hand so that the delete has something to clear; left in place they
  // would point at freed memory.
  manager->pCurrentApp = other;
  manager->expiredItem = other;
  AppRegisterManager_allocateId(manager, other);
  EXPECT_EQ(other->id, 1);
  AppRegItem_delete(other);
  EXPECT_EQ(manager->pCurrentApp, nullptr);
  EXPECT_EQ(manager->expiredItem, nullptr);
  EXPECT_TRUE(logged("APPMANAGER.appid = -1"));
}

}  // namespace
