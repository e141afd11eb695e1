// The key map: order by owner, duplicates, how owner 0 and other owners match keys, growth.
#include "soundeffect_internal.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace sdktest;

// The map is one global object reached without a handle, so each test creates its own in SetUp and
// destroys it in TearDown; otherwise items would carry over into the next test's counts and
// orders.
class KeyMap : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-soundeffect-level = 7\n");
    seKeymgr_create();
  }
  void TearDown() override {
    seKeymgr_destroy();
    SdkTest::TearDown();
  }
  // Reads the owners in map order by index and stops at the first index for which seKeymgr_itemAt
  // answers non-zero. An empty map therefore gives an empty vector.
  static std::vector<uintptr_t> owners() {
    std::vector<uintptr_t> out;
    SoundKeyItem item{};
    for (int i = 0; seKeymgr_itemAt(i, &item) == 0; ++i) out.push_back(item.owner);
    return out;
  }
};

TEST_F(KeyMap, Cases) {
  struct Insert {
    uintptr_t owner;
    int group, key, sound;
  };
  struct Lookup {
    uintptr_t owner;
    int group, key, expected;
  };
  struct Case {
    const char *what;
    std::vector<Insert> inserts;
    std::vector<uintptr_t> order;
    std::vector<Lookup> lookups;
  } cases[] = {
      {"owners are kept in order", {{5, 1, 0, 50}, {3, 1, 0, 30}, {9, 1, 0, 90}}, {3, 5, 9},
       {{3, 1, 0, 30}, {9, 1, 0, 90}, {4, 1, 0, -1}}},
      {"owner 0 tells keys apart", {{0, 686, 13, 1}, {0, 686, 37, 2}}, {0, 0},
       {{0, 686, 13, 1}, {0, 686, 37, 2}, {0, 686, 40, -1}, {0, 683, 13, -1}}},
      // An insertion goes where the search stops: before the owner's matching item.
      {"another owner finds the same item of its group for any key", {{7, 686, 13, 1}, {7, 686, 37, 2}}, {7, 7},
       {{7, 686, -1, 2}, {7, 686, 13, 2}, {7, 686, 99, 2}, {7, 683, 13, -1}}},
      {"an empty map finds nothing", {}, {}, {{0, 1, 2, -1}, {7, 686, -1, -1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp has already made a map. A new one per row keeps the items of one row out of the next,
    // whose whole order is compared.
    seKeymgr_destroy();
    seKeymgr_create();
    for (const Insert &i : c.inserts) EXPECT_EQ(seKeymgr_insertItem(i.owner, i.group, i.key, i.sound), 0);
    EXPECT_EQ(owners(), c.order);
    for (const Lookup &l : c.lookups) EXPECT_EQ(seKeymgr_lookForKey(l.owner, l.group, l.key), l.expected);
  }
}

TEST_F(KeyMap, DuplicatesAreKeptAndRemovedOnePerCall) {
  seKeymgr_insertItem(4, 683, -1, 11);
  seKeymgr_insertItem(4, 683, -1, 11);
  EXPECT_EQ(seKeymgr_count(), 2);
  EXPECT_EQ(seKeymgr_deleteItemByKey(11), 0);
  EXPECT_EQ(seKeymgr_count(), 1);
  EXPECT_EQ(seKeymgr_deleteItemByKey(11), 0);
  Capture::clear();
  EXPECT_EQ(seKeymgr_deleteItemByKey(11), -1);
  EXPECT_NE(Capture::all().find("[HTML][DOC]seKeymgr_deleteItemByKey: [11], item is no existed..."), std::string::npos);
  int sound = 0;
  // A miss also writes -1 to the output, over the 0 set above.
  EXPECT_EQ(seKeymgr_deleteItem(4, 683, -1, &sound), -1);
  EXPECT_EQ(sound, -1);
  seKeymgr_insertItem(4, 683, -1, 12);
  // The item was stored with key -1 and is asked for with key 5. Owner 4 is not 0, so owner and
  // group decide the match, and the stored sound id 12 comes back.
  EXPECT_EQ(seKeymgr_deleteItem(4, 683, 5, &sound), 0);
  EXPECT_EQ(sound, 12);
  // Only status 4 releases an entry.
  seKeymgr_insertItem(4, 683, -1, 13);
  EXPECT_EQ(seKeymgr_releaseOnEnd(13, 2), -1);
  EXPECT_EQ(seKeymgr_releaseOnEnd(13, 4), 0);
  EXPECT_EQ(seKeymgr_count(), 0);
}

TEST_F(KeyMap, GrowsBySixteenAndKeepsOrderOverManyInserts) {
  for (int i = 0; i < 16; ++i) seKeymgr_insertItem(static_cast<uintptr_t>(i), 1, 0, i);
  EXPECT_EQ(seKeymgr_capacity(), 16);
  // The 17th item does not fit in 16 places, so the capacity goes from 16 to 32.
  seKeymgr_insertItem(100, 1, 0, 100);
  EXPECT_EQ(seKeymgr_capacity(), 32);
  loadConfig("debug-soundeffect-level = 0\n");  // no per-call log lines for the long run
  sdk_print_resetCache();
  // Owners 1000 to 100999 are distinct and above the 17 already present, so the count ends at 17 +
  // 100000 = 100017.
  for (int i = 0; i < 100000; ++i) seKeymgr_insertItem(static_cast<uintptr_t>(1000 + i), 1, i, i);
  EXPECT_EQ(seKeymgr_count(), 100017);
  EXPECT_EQ(seKeymgr_capacity() % 16, 0);
  const std::vector<uintptr_t> all = owners();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

// Without a map a lookup answers 0, not the -1 of a miss in an existing map, and an insert answers
// 0 although nothing is stored.
TEST(KeyMapMissing, EveryOperationAnswersWithoutAMap) {
  // The map is global, so one left by an earlier test would change the answers below.
  seKeymgr_destroy();
  int sound = 5;
  EXPECT_EQ(seKeymgr_insertItem(1, 1, 1, 1), 0);
  EXPECT_EQ(seKeymgr_lookForKey(1, 1, 1), 0);
  EXPECT_EQ(seKeymgr_deleteItem(1, 1, 1, &sound), -1);
  EXPECT_EQ(seKeymgr_deleteItemByKey(1), 0);
  EXPECT_EQ(seKeymgr_findItem(1, 1, 1, nullptr), 0);
  EXPECT_EQ(seKeymgr_count(), -1);
}

}  // namespace
