// DvbcList: growth, removal, walks and collection through the operation table.
#include <cstdint>
#include <vector>

#include "dvbc_list.h"
#include "dvbcore_test_env.h"

namespace {

using dvbtest::DvbTest;

// Gives each test a new list. The release log is static because the callback is a plain function
// pointer that carries no context.
class DvbcListTest : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    list_ = DvbcList_create();
    ASSERT_NE(list_, nullptr);
    // The log outlives a single test, so entries of the previous one are dropped here.
    released_.clear();
  }
  void TearDown() override {
    // The release goes through the list's own operation table, so it has to come before the list
    // is destroyed.
    list_->ops->release(list_, nullptr);
    DvbcList_destroy(list_);
    DvbTest::TearDown();
  }
  // Appends with a growth step of 4. A failing ASSERT leaves only this helper, not the test that
  // called it.
  void fill(std::initializer_list<uintptr_t> values) {
    for (uintptr_t v : values) ASSERT_EQ(list_->ops->append(list_, v, 4), 1);
  }
  // Entries are integers as wide as a pointer; the callback receives them as void * and casts them
  // back.
  static void record(void *entry, const char *, int) { released_.push_back(reinterpret_cast<uintptr_t>(entry)); }
  // Ignores the key, which lets the tests show how next and collect treat a predicate with key 0.
  static int even(uintptr_t entry, uintptr_t) { return entry % 2 == 0; }
  static int equals(uintptr_t entry, uintptr_t key) { return entry == key; }
  static int above(uintptr_t entry, uintptr_t key) { return entry > key; }

  DvbcList *list_ = nullptr;
  static inline std::vector<uintptr_t> released_;
};

TEST_F(DvbcListTest, GrowsByTheStepAndKeepsUnusedEntriesZero) {
  EXPECT_EQ(list_->entries, nullptr);
  fill({11, 12, 13, 14});
  // The fourth entry fills the first step exactly; the fifth one adds another four slots.
  EXPECT_EQ(list_->capacity, 4);
  fill({15});
  EXPECT_EQ(list_->capacity, 8);
  EXPECT_EQ(list_->count, 5);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(list_->entries[i], 0u) << i;
  EXPECT_EQ(list_->ops->append(list_, 16, 0), 1);  // room left: the step is not needed
  EXPECT_EQ(list_->ops->append(list_, 17, 4), 1);
  EXPECT_EQ(list_->ops->append(list_, 18, 4), 1);
  // The entries 16, 17 and 18 have used the last three slots, so this append would have to grow
  // the array by nothing.
  EXPECT_EQ(list_->ops->append(list_, 19, 0), 0);  // full and no step: refused, unchanged
  EXPECT_EQ(list_->count, 8);
  list_->ops->removeAt(list_, 0, nullptr);
  // Removal moves the later entries down and must zero the slot that becomes free at the end.
  EXPECT_EQ(list_->entries[7], 0u);
  list_->ops->clear(list_);
  // Clearing zeroes the entries but keeps the array, whereas release gives it up.
  EXPECT_EQ(list_->capacity, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(list_->entries[i], 0u);
}

TEST_F(DvbcListTest, RemovalEdgeCases) {
  struct Case {
    const char *what;
    std::vector<uintptr_t> start;
    int index;
    int result;
    std::vector<uintptr_t> after;
    int cursor;
  };
  // The cursor stands on entry 1 before each removal, or on entry 0 for the single-entry list.
  // Emptying the list sets it to -1, a refused index leaves it alone, and after 6 is removed from
  // {5, 6, 7} it is still 1, where 7 now sits.
  const Case cases[] = {
      {"only entry", {5}, 0, 1, {}, -1},
      {"index equal to the count", {5, 6}, 2, 0, {5, 6}, 1},
      {"negative index", {5, 6}, -1, 0, {5, 6}, 1},
      {"middle entry", {5, 6, 7}, 1, 1, {5, 7}, 1},
  };
  for (const auto &c : cases) {
    // Each case starts from a list without an array, so nothing carries over from the row before.
    list_->ops->release(list_, nullptr);
    for (uintptr_t v : c.start) list_->ops->append(list_, v, 4);
    list_->ops->rewind(list_);
    list_->ops->next(list_, 0, nullptr);
    if (c.start.size() > 1) list_->ops->next(list_, 0, nullptr);  // cursor on entry 1
    released_.clear();
    EXPECT_EQ(list_->ops->removeAt(list_, c.index, &record), c.result) << c.what;
    std::vector<uintptr_t> now(list_->entries, list_->entries + list_->count);
    EXPECT_EQ(now, c.after) << c.what;
    EXPECT_EQ(list_->cursor, c.cursor) << c.what;
    // The callback runs once for a removed entry and not at all for a refused index.
    EXPECT_EQ(released_.size(), c.result ? 1u : 0u) << c.what;
  }
  fill({21, 22, 21});
  EXPECT_EQ(list_->ops->removeValue(list_, 21, &record), 1);
  // The last case left 5 and 7, so the list was 5, 7, 21, 22, 21. Only the first 21 goes, leaving
  // 22 at index 2; removing the other one would leave 21 there.
  EXPECT_EQ(list_->ops->get(list_, list_->count - 2), 22u);
  EXPECT_EQ(list_->ops->removeValue(list_, 99, &record), 0);
}

TEST_F(DvbcListTest, WalksWithAndWithoutAFilter) {
  fill({1, 2, 3});
  list_->ops->rewind(list_);
  EXPECT_EQ(list_->ops->next(list_, 0, nullptr), 1u);
  EXPECT_EQ(list_->ops->next(list_, 0, nullptr), 2u);
  EXPECT_EQ(list_->ops->next(list_, 0, nullptr), 3u);
  // The end is reported as 0 and stays that way on further calls, so a stored 0 could not be told
  // from the end.
  EXPECT_EQ(list_->ops->next(list_, 0, nullptr), 0u);
  EXPECT_EQ(list_->ops->next(list_, 0, nullptr), 0u);
  // A predicate with key 0 is no filter.
  list_->ops->rewind(list_);
  // The first entry, 1, is odd and is still returned, which proves that the predicate was not
  // applied.
  EXPECT_EQ(list_->ops->next(list_, 0, &even), 1u);
  // Filtered: entries above 1.
  list_->ops->rewind(list_);
  EXPECT_EQ(list_->ops->next(list_, 1, &above), 2u);
  EXPECT_EQ(list_->ops->next(list_, 1, &above), 3u);
  EXPECT_EQ(list_->ops->next(list_, 1, &above), 0u);
  // A walk that runs out leaves the cursor at the count, here 3.
  EXPECT_EQ(list_->cursor, 3);
  list_->ops->rewind(list_);
  EXPECT_EQ(list_->ops->next(list_, 7, &equals), 0u);
  EXPECT_EQ(list_->cursor, 3);
  // The cursor is at the end at this point, so find must search from the start on its own.
  EXPECT_EQ(list_->ops->find(list_, 3, &equals), 3u);
  EXPECT_EQ(list_->ops->find(list_, 9, &equals), 0u);
}

TEST_F(DvbcListTest, CollectAndCopyItems) {
  fill({10, 11, 12, 13, 14});
  uintptr_t dest[5] = {};
  // The third argument limits the number written; dest[2] stays 0 although more entries exist.
  EXPECT_EQ(list_->ops->collect(list_, dest, 2, 0, nullptr), 2);
  EXPECT_EQ(dest[0], 10u);
  EXPECT_EQ(dest[1], 11u);
  EXPECT_EQ(dest[2], 0u);
  // Without a destination the call only counts the matches.
  EXPECT_EQ(list_->ops->collect(list_, nullptr, 0, 0, nullptr), 5);
  // Unlike next, collect applies the predicate even with key 0: 10, 12 and 14 match.
  EXPECT_EQ(list_->ops->collect(list_, nullptr, 0, 0, &even), 3);
  EXPECT_EQ(list_->ops->collect(list_, dest, 2, 0, &even), 2);
  EXPECT_EQ(dest[0], 10u);
  EXPECT_EQ(dest[1], 12u);

  DvbcList *items = DvbcList_create();
  uint32_t values[3] = {0xA, 0xB, 0xC};
  // For copyItems the entries are addresses of items, so the array values must outlive the list.
  for (auto &v : values) items->ops->append(items, reinterpret_cast<uintptr_t>(&v), 4);
  uint32_t out[3] = {};
  // Starting at item 1, five are asked for but only two remain, and the result is the number
  // copied.
  EXPECT_EQ(items->ops->copyItems(items, out, 1, 5, sizeof(uint32_t)), 2);
  EXPECT_EQ(out[0], 0xBu);
  EXPECT_EQ(out[1], 0xCu);
  EXPECT_EQ(items->ops->copyItems(items, out, 3, 1, sizeof(uint32_t)), 0);
  // The items live on the stack, so no release callback is passed.
  items->ops->release(items, nullptr);
  DvbcList_destroy(items);
}

TEST_F(DvbcListTest, AdoptAndAppendAllAndRelease) {
  fill({1, 2});
  DvbcList *other = DvbcList_create();
  other->ops->append(other, 7, 4);
  other->ops->append(other, 8, 4);
  // appendAll copies the entries; other still holds 7 and 8 for the adoption below.
  EXPECT_EQ(list_->ops->appendAll(list_, other, 4), 1);
  EXPECT_EQ(list_->count, 4);
  EXPECT_EQ(list_->ops->get(list_, 3), 8u);
  list_->ops->release(list_, nullptr);
  // adopt takes over the array itself. The source must end up without array, count and capacity,
  // or both lists would own the same memory.
  EXPECT_EQ(list_->ops->adopt(list_, other), 1);
  EXPECT_EQ(list_->count, 2);
  EXPECT_EQ(list_->ops->get(list_, 0), 7u);
  EXPECT_EQ(other->entries, nullptr);
  EXPECT_EQ(other->count, 0);
  EXPECT_EQ(other->capacity, 0);
  EXPECT_EQ(list_->ops->adopt(list_, nullptr), 0);
  released_.clear();
  EXPECT_EQ(list_->ops->release(list_, &record), 1);
  EXPECT_EQ(released_, (std::vector<uintptr_t>{7, 8}));
  EXPECT_EQ(list_->entries, nullptr);
  EXPECT_EQ(list_->capacity, 0);
  DvbcList_destroy(other);
}

TEST_F(DvbcListTest, NullListsAndBadIndexesAnswerFailure) {
  // These calls use the functions directly, because a null list has no operation table to go
  // through.
  EXPECT_EQ(DvbcList_clear(nullptr), 0);
  EXPECT_EQ(DvbcList_release(nullptr, nullptr), 0);
  EXPECT_EQ(DvbcList_append(nullptr, 1, 4), 0);
  EXPECT_EQ(DvbcList_adopt(nullptr, list_), 0);
  EXPECT_EQ(DvbcList_get(nullptr, 0), 0u);
  EXPECT_EQ(DvbcList_next(nullptr, 0, nullptr), 0u);
  EXPECT_EQ(DvbcList_rewind(nullptr), nullptr);
  EXPECT_EQ(DvbcList_destroy(nullptr), 0);
  EXPECT_EQ(list_->ops->get(list_, 0), 0u);  // no array yet
  fill({4});
  EXPECT_EQ(list_->ops->get(list_, 1), 0u);
  EXPECT_EQ(list_->ops->get(list_, -1), 0u);
}

}  // namespace
