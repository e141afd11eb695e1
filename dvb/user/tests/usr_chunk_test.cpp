// The record pools: allocation order over chunks and bitmap bytes, the tracked list, frees
// that must not touch what is not theirs, and the seven pools' capacities.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "dvbcore_test_env.h"
#include "usr_chunk.h"

namespace {

struct Record {
  int value;
  char text[20];
};

std::vector<void *> g_destroyed;

int recordDestructor(void *record) {
  g_destroyed.push_back(record);
  return 1;
}

class UsrChunkTest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    g_destroyed.clear();
  }
  UsrChunk pool{};
};

TEST_F(UsrChunkTest, InitRefusesBadShapes) {
  struct Case {
    int chunks, perChunk, size, ok;
  } cases[] = {
      {2, 8, 24, 1}, {0, 8, 24, 0},     {-1, 8, 24, 0},        {2, 0, 24, 0}, {2, -8, 24, 0},
      {2, 8, 0, 0},  {2, 12, 24, 0}, /* not a multiple of 8 */ {1000, 1024, 1024, 0 /* larger than the heap */},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunks << " x " << c.perChunk << " x " << c.size);
    EXPECT_EQ(UsrChunk_init(&pool, c.chunks, c.perChunk, c.size, nullptr, nullptr), c.ok);
    if (c.ok) {
      EXPECT_EQ(pool.alloc, &UsrChunk_alloc);
      EXPECT_EQ(pool.free, &UsrChunk_free);
      EXPECT_EQ(pool.untrack, &UsrChunk_untrack);
      DvbUserManager_chunkDelele(&pool);
    } else {
      EXPECT_EQ(pool.blocks, nullptr);
    }
  }
}

TEST_F(UsrChunkTest, AllocatesLowestFreeRecordChunkByChunkUntilFull) {
  ASSERT_EQ(UsrChunk_init(&pool, 2, 16, sizeof(Record), nullptr, recordDestructor), 1);
  EXPECT_EQ(pool.blocks[0], nullptr);  // blocks come on first use
  std::vector<Record *> records;
  for (int i = 0; i < 32; ++i) {
    auto *r = static_cast<Record *>(pool.alloc(&pool, 0));
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->value, 0);
    r->value = i + 1;
    records.push_back(r);
  }
  EXPECT_EQ(pool.alloc(&pool, 0), nullptr);
  EXPECT_EQ(UsrChunk_usedCount(&pool), 32);
  // Records are consecutive within a chunk: index i of chunk c.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(reinterpret_cast<uint8_t *>(records[i]), pool.blocks[0] + i * sizeof(Record));
    EXPECT_EQ(reinterpret_cast<uint8_t *>(records[16 + i]), pool.blocks[1] + i * sizeof(Record));
  }
  EXPECT_EQ(pool.bitmap[0], 0xFF);
  EXPECT_EQ(pool.bitmap[1], 0xFF);

  // Freed records come back zeroed; the next allocation takes the lowest free bit of the first
  // chunk with room (the second bitmap byte of chunk 0 before chunk 1).
  ASSERT_EQ(pool.free(&pool, records[11], 0), 1);
  ASSERT_EQ(pool.free(&pool, records[20], 0), 1);
  ASSERT_EQ(pool.free(&pool, records[9], 0), 1);
  EXPECT_EQ(pool.bitmap[1], 0xFF & ~(1 << 1) & ~(1 << 3));
  EXPECT_EQ(pool.used[0], 14);
  EXPECT_EQ(pool.used[1], 15);
  EXPECT_EQ(records[9]->value, 0);
  EXPECT_EQ((std::vector<void *>{records[11], records[20], records[9]}), g_destroyed);
  EXPECT_EQ(pool.alloc(&pool, 0), records[9]);
  EXPECT_EQ(pool.alloc(&pool, 0), records[11]);
  EXPECT_EQ(pool.alloc(&pool, 0), records[20]);
  EXPECT_EQ(pool.alloc(&pool, 0), nullptr);
  DvbUserManager_chunkDelele(&pool);
}

TEST_F(UsrChunkTest, FreeOfWhatIsNotAnAllocatedRecordDoesNothing) {
  ASSERT_EQ(UsrChunk_init(&pool, 1, 8, sizeof(Record), nullptr, recordDestructor), 1);
  auto *a = static_cast<Record *>(pool.alloc(&pool, 0));
  auto *b = static_cast<Record *>(pool.alloc(&pool, 1));
  Record outside{};
  struct Case {
    const char *what;
    void *record;
    int untrack;
  } cases[] = {
      {"null", nullptr, 0},
      {"a record of no pool", &outside, 0},
      {"inside a record", reinterpret_cast<uint8_t *>(a) + 4, 0},
      {"a free record of the block", a + 3, 0},
      {"untrack of an untracked record", a, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pool.free(&pool, c.record, c.untrack), 0);
  }
  EXPECT_TRUE(g_destroyed.empty());
  EXPECT_EQ(UsrChunk_usedCount(&pool), 2);

  ASSERT_EQ(pool.free(&pool, b, 1), 1);  // tracked: untracked and freed
  EXPECT_EQ(pool.trackedCount, 0);
  EXPECT_EQ(pool.free(&pool, b, 0), 0);  // a second free runs nothing
  EXPECT_EQ(g_destroyed.size(), 1u);
  DvbUserManager_chunkDelele(&pool);
}

TEST_F(UsrChunkTest, TrackedListGrowsAndUntrackShiftsTheRest) {
  ASSERT_EQ(UsrChunk_init(&pool, 3, 8, sizeof(Record), nullptr, nullptr), 1);
  std::vector<void *> tracked;
  for (int i = 0; i < 20; ++i) tracked.push_back(pool.alloc(&pool, 1));
  void *untracked = pool.alloc(&pool, 0);
  EXPECT_EQ(pool.trackedCount, 20);
  EXPECT_EQ(pool.trackedCapacity, 24);  // grown 8 entries at a time
  EXPECT_EQ(pool.untrack(&pool, untracked), 0);
  EXPECT_EQ(pool.untrack(&pool, tracked[5]), 1);
  EXPECT_EQ(pool.untrack(&pool, tracked[5]), 0);
  tracked.erase(tracked.begin() + 5);
  EXPECT_EQ(std::vector<void *>(pool.tracked, pool.tracked + pool.trackedCount), tracked);
  DvbUserManager_chunkDelele(&pool);
}

TEST_F(UsrChunkTest, DeleteFreesLeftRecordsOnceEachAndLogsThem) {
  ASSERT_EQ(UsrChunk_init(&pool, 2, 8, sizeof(Record), nullptr, recordDestructor), 1);
  std::set<void *> left;
  for (int i = 0; i < 10; ++i) left.insert(pool.alloc(&pool, i % 2));
  pool.free(&pool, *left.begin(), 0);
  left.erase(left.begin());
  g_destroyed.clear();
  const long before = dvbcore_heap_usedSize();
  DvbUserManager_chunkDelele(&pool);
  EXPECT_EQ(std::set<void *>(g_destroyed.begin(), g_destroyed.end()), left);
  EXPECT_EQ(g_destroyed.size(), left.size());
  EXPECT_EQ(countLogged("[RAZEVA][DVBUSER]DvbUserManager_chunkDelele  ERROR"), 9);
  EXPECT_LT(dvbcore_heap_usedSize(), before);
  UsrChunk zero{};
  EXPECT_EQ(std::memcmp(&pool, &zero, sizeof pool), 0);
}

TEST_F(UsrChunkTest, UserPoolFollowsTheConfiguredMaximum) {
  struct Case {
    int item255, max, chunks;
  } cases[] = {
      {3, 4, 1}, {0, 1, 1}, {-1, 4, 1}, {-50, 4, 1}, {7, 8, 1}, {8, 9, 2}, {1000, 255, 32}, {0x7FFFFFFF, 255, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.item255);
    ASSERT_EQ(DvbUser_initChunk(&pool, c.item255, 64, nullptr, nullptr), 1);
    EXPECT_EQ(pool.max_array_element, c.max);
    EXPECT_EQ(pool.chunkCount, c.chunks);
    EXPECT_EQ(pool.perChunk, 8);
    DvbUserManager_chunkDelele(&pool);
  }
}

TEST_F(UsrChunkTest, SevenPoolsHaveTheirCapacitiesAndOnlyTheUserPoolAMaximum) {
  UsrChunkType types[7];
  for (int i = 0; i < 7; ++i) types[i] = {static_cast<int>(8 + 4 * i), nullptr, nullptr};
  UsrChunks pools;
  ASSERT_EQ(UsrChunks_init(&pools, 3, types), 1);
  struct Case {
    int type, capacity, max;
  } cases[] = {{1, 8, 4}, {2, 2048, 0}, {3, 256, 0}, {4, 112, 0}, {5, 32, 0}, {6, 80, 0}, {7, 80, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    UsrChunk *p = UsrChunks_get(&pools, c.type);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->recordSize, types[c.type - 1].recordSize);
    EXPECT_EQ(p->max_array_element, c.max);
    int n = 0;
    while (p->alloc(p, 0)) ++n;
    EXPECT_EQ(n, c.capacity);
  }
  for (int type : {0, 8, 9, -1}) EXPECT_EQ(UsrChunks_get(&pools, type), nullptr) << type;
  UsrChunks_delete(&pools);
  EXPECT_EQ(UsrChunks_get(&pools, 1)->blocks, nullptr);
}

}  // namespace
