#include "sdk_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct TableDeleter {
  void operator()(SdkHashTable *t) const { sdk_hash_destroy(t); }
};
using Table = std::unique_ptr<SdkHashTable, TableDeleter>;
}  // namespace

TEST(SdkHash, NumbersStartAtOneAndGrowByOne) {
  for (int capacity : {0, 2, 3, 101, 7}) {
    Table t(sdk_hash_create(capacity, SDK_HASH_OWN_KEYS));
    ASSERT_TRUE(t);
    // Enough keys to make every table grow past its bucket count.
    for (int i = 0; i < 2000; ++i) {
      const std::string key = "key-" + std::to_string(i);
      int found = -1;
      ASSERT_EQ(sdk_hash_insert(t.get(), key.c_str(), static_cast<int>(key.size()), &found), i + 1);
      EXPECT_EQ(found, 0);
    }
    for (int i = 0; i < 2000; i += 97) {
      const std::string key = "key-" + std::to_string(i);
      EXPECT_EQ(sdk_hash_lookup(t.get(), key.c_str(), -1), i + 1);
      int length = 0;
      EXPECT_EQ(std::string(sdk_hash_getKey(t.get(), i + 1, &length)), key);
      EXPECT_EQ(length, static_cast<int>(key.size()));
    }
    EXPECT_EQ(sdk_hash_count(t.get()), 2000);
  }
}

TEST(SdkHash, CaseRuleDecidesWhatCountsAsTheSameKey) {
  struct Case {
    int flags;
    const char *first, *second;
    bool same;
  };
  const Case cases[] = {
      {SDK_HASH_OWN_KEYS, "Volume", "volume", false},
      {SDK_HASH_OWN_KEYS | SDK_HASH_IGNORE_CASE, "Volume", "VOLUME", true},
      {15, "system-Charset", "SYSTEM-charset", true},
      {SDK_HASH_IGNORE_CASE | SDK_HASH_OWN_KEYS, "a_b", "a-b", false},
      {0, "abc", "abc", true},
  };
  for (const Case &c : cases) {
    Table t(sdk_hash_create(0, c.flags));
    const int first = sdk_hash_insert(t.get(), c.first, -1, nullptr);
    int found = -1;
    const int second = sdk_hash_insert(t.get(), c.second, 0, &found);
    EXPECT_EQ(found, c.same ? 1 : 0) << c.first << " / " << c.second;
    EXPECT_EQ(second == first, c.same);
    EXPECT_EQ(sdk_hash_lookup(t.get(), c.second, -1), second);
  }
}

TEST(SdkHash, KeysByReferenceOrOwnedCopies) {
  char key[] = "channel";
  Table byRef(sdk_hash_create(0, 0));
  Table owned(sdk_hash_create(0, SDK_HASH_OWN_KEYS));
  const int r = sdk_hash_insert(byRef.get(), key, 7, nullptr);
  const int o = sdk_hash_insert(owned.get(), key, 7, nullptr);
  EXPECT_EQ(sdk_hash_getKey(byRef.get(), r, nullptr), key) << "the caller's text is kept";
  EXPECT_NE(sdk_hash_getKey(owned.get(), o, nullptr), key);
  key[0] = 'C';
  EXPECT_STREQ(sdk_hash_getKey(owned.get(), o, nullptr), "channel");
  // A length shorter than the text takes only that prefix.
  EXPECT_EQ(sdk_hash_insert(owned.get(), "channelX", 7, nullptr), o);
}

TEST(SdkHash, ValuesAndBadNumbers) {
  Table t(sdk_hash_create(0, SDK_HASH_OWN_KEYS | SDK_HASH_VALUES));
  const int n = sdk_hash_insert(t.get(), "k", -1, nullptr);
  uintptr_t value = 7;
  EXPECT_EQ(sdk_hash_getValue(t.get(), n, &value), 1);
  EXPECT_EQ(value, 0u) << "a new entry's value is 0";
  const uintptr_t big = UINTPTR_MAX - 5;  // pointer-sized values survive whole
  EXPECT_EQ(sdk_hash_setValue(t.get(), n, big, sizeof big), 1);
  EXPECT_EQ(sdk_hash_getValue(t.get(), n, &value), 1);
  EXPECT_EQ(value, big);
  for (int bad : {0, -1, n + 1, 1000}) {
    EXPECT_EQ(sdk_hash_setValue(t.get(), bad, 1, 4), -1);
    EXPECT_EQ(sdk_hash_getValue(t.get(), bad, &value), -1);
    EXPECT_EQ(sdk_hash_getKey(t.get(), bad, nullptr), nullptr);
    sdk_hash_keep(t.get(), bad);
  }
  EXPECT_EQ(sdk_hash_insert(nullptr, "k", -1, nullptr), 0);
  EXPECT_EQ(sdk_hash_insert(t.get(), nullptr, 3, nullptr), 0);
  EXPECT_EQ(sdk_hash_lookup(t.get(), "absent", -1), 0);
}

TEST(SdkHash, OverlongKeyIsRefused) {
  Table t(sdk_hash_create(0, SDK_HASH_OWN_KEYS));
  const std::string longest(SDK_HASH_MAX_KEY, 'x');
  const std::string tooLong(SDK_HASH_MAX_KEY + 1, 'x');
  EXPECT_EQ(sdk_hash_insert(t.get(), longest.c_str(), -1, nullptr), 1);
  int found = -1;
  EXPECT_EQ(sdk_hash_insert(t.get(), tooLong.c_str(), static_cast<int>(tooLong.size()), &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(sdk_hash_lookup(t.get(), tooLong.c_str(), -1), 0);
}

TEST(SdkHash, CompactionKeepsMarkedEntriesWithTheirNumbers) {
  Table t(sdk_hash_create(101, 3));
  std::vector<int> numbers;
  for (const char *k : {"a", "b", "c", "d", "e"}) numbers.push_back(sdk_hash_insert(t.get(), k, -1, nullptr));
  sdk_hash_setValue(t.get(), numbers[3], 44, 4);
  sdk_hash_keep(t.get(), numbers[1]);
  sdk_hash_keep(t.get(), numbers[3]);
  EXPECT_EQ(sdk_hash_compact(t.get()), 3);
  EXPECT_EQ(sdk_hash_count(t.get()), 2);
  EXPECT_EQ(sdk_hash_lookup(t.get(), "b", -1), numbers[1]);
  EXPECT_EQ(sdk_hash_lookup(t.get(), "D", -1), numbers[3]);
  uintptr_t value = 0;
  sdk_hash_getValue(t.get(), numbers[3], &value);
  EXPECT_EQ(value, 44u);
  EXPECT_EQ(sdk_hash_lookup(t.get(), "a", -1), 0);
  EXPECT_EQ(sdk_hash_getKey(t.get(), numbers[0], nullptr), nullptr);
  EXPECT_EQ(sdk_hash_compact(t.get()), 2) << "marks are cleared by each compaction";
  EXPECT_EQ(sdk_hash_count(t.get()), 0);
  // Numbers freed by removal are handed out again; the table stays usable.
  const int reused = sdk_hash_insert(t.get(), "f", -1, nullptr);
  EXPECT_GE(reused, 1);
  EXPECT_LE(reused, 5);
  EXPECT_EQ(sdk_hash_remove(t.get(), reused), 1);
  EXPECT_EQ(sdk_hash_remove(t.get(), reused), 0);
}
