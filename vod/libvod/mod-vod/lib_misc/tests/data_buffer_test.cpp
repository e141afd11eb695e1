// Block pools and packet queues over the test storage: allocation, freeing, the queue's
// compaction and fill level, and the bad descriptors a caller may hand back.
#include "data_buffer_fixture.h"

#include <functional>
#include <vector>

namespace databuffertest {
namespace {

using sdktest::Capture;

struct PoolCase {
  const char *name;
  std::function<void(DataBuffer *pool, unsigned char *base)> run;
};

TEST_F(DataBufferTest, PoolRulesTable) {
  const std::vector<PoolCase> cases = {
      {"4 MiB gives 2,796 blocks and 4,194,000 free bytes",
       [](DataBuffer *pool, unsigned char *) {
         EXPECT_EQ(pool->blockCount, 2796u);
         EXPECT_EQ(data_buffer_free_bytes(pool), 4194000u);
         EXPECT_EQ(data_buffer_used_percent(pool), 0u);
       }},
      {"1,500 bytes take one block, 1,501 two contiguous ones",
       [](DataBuffer *pool, unsigned char *base) {
         DataBlock *one = data_buffer_alloc(pool, 1500);
         ASSERT_NE(one, nullptr);
         EXPECT_EQ(one->data, base);
         EXPECT_EQ(one->length, 0u);
         DataBlock *two = data_buffer_alloc(pool, 1501);
         ASSERT_NE(two, nullptr);
         EXPECT_EQ(two->data, base + 1500);
         EXPECT_EQ(pool->usedBlocks, 3u);
         EXPECT_EQ(data_buffer_alloc(pool, 1)->data, base + 4500);
         EXPECT_EQ(data_buffer_free_bytes(pool), (2796u - 4) * 1500);
       }},
      {"first fit with block 1 in use: 3,000 bytes land on blocks 2 and 3",
       [](DataBuffer *pool, unsigned char *base) {
         DataBlock *b0 = data_buffer_alloc(pool, 1500);
         ASSERT_NE(data_buffer_alloc(pool, 1500), nullptr);
         EXPECT_EQ(data_buffer_free(pool, b0), 0);
         DataBlock *run = data_buffer_alloc(pool, 3000);
         ASSERT_NE(run, nullptr);
         EXPECT_EQ(run->data, base + 2 * 1500);
         EXPECT_EQ(data_buffer_alloc(pool, 100)->data, base);  // block 0 still first for one block
       }},
      {"a double free prints the assertion line and changes nothing",
       [](DataBuffer *pool, unsigned char *) {
         DataBlock *b = data_buffer_alloc(pool, 3000);
         ASSERT_NE(data_buffer_alloc(pool, 10), nullptr);
         EXPECT_EQ(data_buffer_free(pool, b), 0);
         Capture::clear();
         EXPECT_EQ(data_buffer_free(pool, b), -1);
         EXPECT_EQ(asserts(), 1);
         EXPECT_EQ(pool->usedBlocks, 1u);
       }},
      {"descriptors that are not the pool's start of a run free nothing",
       [](DataBuffer *pool, unsigned char *base) {
         DataBlock *run = data_buffer_alloc(pool, 3000);
         ASSERT_NE(run, nullptr);
         DataBlock foreign{base, 0};
         DataBlock *middle = run + 1;  // descriptor of the run's second block
         Capture::clear();
         EXPECT_EQ(data_buffer_free(pool, &foreign), -1);
         EXPECT_EQ(data_buffer_free(pool, middle), -1);
         EXPECT_EQ(data_buffer_free(pool, reinterpret_cast<DataBlock *>(reinterpret_cast<char *>(run) + 1)), -1);
         EXPECT_EQ(asserts(), 3);
         EXPECT_EQ(pool->usedBlocks, 2u);
       }},
      {"nothing fits: zero bytes, more than the pool, a full pool",
       [](DataBuffer *pool, unsigned char *) {
         EXPECT_EQ(data_buffer_alloc(pool, 0), nullptr);
         EXPECT_EQ(data_buffer_alloc(pool, 2797 * 1500), nullptr);
         ASSERT_NE(data_buffer_alloc(pool, 2795 * 1500), nullptr);
         EXPECT_EQ(data_buffer_used_percent(pool), 99u);
         EXPECT_NE(data_buffer_alloc(pool, 1500), nullptr);
         EXPECT_EQ(data_buffer_alloc(pool, 1), nullptr);
         EXPECT_EQ(data_buffer_free_bytes(pool), 0u);
         EXPECT_EQ(data_buffer_used_percent(pool), 100u);
       }},
      {"a second pool is refused while the first holds the area",
       [](DataBuffer *, unsigned char *base) {
         EXPECT_EQ(data_buffer_new(0, 1500, base, 3000), nullptr);
         EXPECT_EQ(TestStorage::lent(1), 1);
       }},
      {"reset frees every block and zeroes the bytes",
       [](DataBuffer *pool, unsigned char *base) {
         DataBlock *b = data_buffer_alloc(pool, 2000);
         b->data[1999] = 0x5a;
         EXPECT_EQ(data_buffer_reset(pool), 0);
         EXPECT_EQ(base[1999], 0);
         EXPECT_EQ(pool->usedBlocks, 0u);
         EXPECT_EQ(data_buffer_alloc(pool, 1)->data, base);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DataBuffer *pool = newPool();
    ASSERT_NE(pool, nullptr);
    c.run(pool, media_.data());
    EXPECT_EQ(data_buffer_delete(pool), 0);
    EXPECT_EQ(TestStorage::lent(1), 0);
  }
}

TEST_F(DataBufferTest, FreeOfTheRunCoveringEveryBlockIsReportedAndStillFrees) {
  DataBuffer *pool = newPool(3000);
  ASSERT_NE(pool, nullptr);
  DataBlock *all = data_buffer_alloc(pool, 3000);
  ASSERT_NE(all, nullptr);
  Capture::clear();
  EXPECT_EQ(data_buffer_free(pool, all), -1);
  EXPECT_EQ(asserts(), 1);
  EXPECT_EQ(countLines("failed return!"), 1);
  EXPECT_EQ(data_buffer_free_bytes(pool), 3000u);
  data_buffer_delete(pool);
}

TEST_F(DataBufferTest, PoolsOverMoreBlocksThanTheTableAreRefused) {
  std::vector<unsigned char> big(2807 * 1500);
  EXPECT_EQ(data_buffer_new(0, 1500, big.data(), 2807 * 1500), nullptr);
  EXPECT_EQ(data_buffer_new(0, 0, big.data(), 3000), nullptr);
  EXPECT_EQ(TestStorage::lent(1), 0);
  DataBuffer *pool = data_buffer_new(0, 1500, big.data(), 2806 * 1500);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->blockCount, 2806u);
  EXPECT_EQ(countLines("sem_name = BUS0"), 1);
  data_buffer_delete(pool);
}

TEST_F(DataBufferTest, WithoutStorageNothingIsMade) {
  TestStorage::uninstall();
  EXPECT_EQ(newPool(), nullptr);
  EXPECT_EQ(data_buffer_queue_new(nullptr, nullptr, 10), nullptr);
  EXPECT_EQ(data_buffer_ed_new(nullptr, 10), nullptr);
  EXPECT_EQ(countLines("failed return!"), 3);
}

// A queue over a pool, with descriptors that hold a number in their length.
class QueueTest : public DataBufferTest {
 public:
  void SetUp() override {
    DataBufferTest::SetUp();
    pool_ = newPool();
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override {
    data_buffer_delete(pool_);
    DataBufferTest::TearDown();
  }
  DataBlock *block(uint32_t tag) {
    DataBlock *b = data_buffer_alloc(pool_, 188);
    b->length = tag;
    return b;
  }
  DataBuffer *pool_ = nullptr;
};

struct QueueCase {
  const char *name;
  uint32_t capacity;
  std::function<void(QueueTest *, DataBufferQueue *)> run;
};

TEST_F(QueueTest, QueueRulesTable) {
  const std::vector<QueueCase> cases = {
      {"capacity 10: push at 5 with bottom 3; at top 6 the entries move down first", 10,
       [](QueueTest *t, DataBufferQueue *q) {
         for (uint32_t i = 1; i <= 5; ++i) ASSERT_EQ(data_buffer_queue_push(q, t->block(i)), 0);
         for (uint32_t i = 1; i <= 3; ++i) data_buffer_free(t->pool_, data_buffer_queue_pop(q));
         ASSERT_EQ(q->bottom, 3u);
         ASSERT_EQ(q->top, 5u);
         ASSERT_EQ(data_buffer_queue_push(q, t->block(6)), 0);
         EXPECT_EQ(q->items[5]->length, 6u);
         ASSERT_EQ(q->top, 6u);
         ASSERT_EQ(data_buffer_queue_push(q, t->block(7)), 0);
         EXPECT_EQ(q->bottom, 0u);
         EXPECT_EQ(q->top, 4u);
         std::vector<uint32_t> held;
         for (uint32_t i = 0; i < 4; ++i) held.push_back(q->items[i]->length);
         EXPECT_EQ(held, (std::vector<uint32_t>{4, 5, 6, 7}));
         EXPECT_EQ(q->items[4], nullptr);
         EXPECT_EQ(q->items[5], nullptr);
       }},
      {"the last pop resets top and bottom", 10,
       [](QueueTest *t, DataBufferQueue *q) {
         data_buffer_queue_push(q, t->block(1));
         data_buffer_queue_push(q, t->block(2));
         DataBlock *first = data_buffer_queue_pop(q);
         EXPECT_EQ(first->length, 1u);
         EXPECT_EQ(q->bottom, 1u);
         EXPECT_EQ(data_buffer_queue_peek(q)->length, 2u);
         DataBlock *second = data_buffer_queue_pop(q);
         EXPECT_EQ(second->length, 2u);
         data_buffer_free(t->pool_, first);
         data_buffer_free(t->pool_, second);
         EXPECT_EQ(q->top, 0u);
         EXPECT_EQ(q->bottom, 0u);
         EXPECT_EQ(data_buffer_queue_pop(q), nullptr);
         EXPECT_EQ(data_buffer_queue_peek(q), nullptr);
       }},
      {"one entry of 2,806 is 1 percent; empty is 0", 2806,
       [](QueueTest *t, DataBufferQueue *q) {
         EXPECT_EQ(data_buffer_queue_percent(q), 0u);
         data_buffer_queue_push(q, t->block(1));
         EXPECT_EQ(data_buffer_queue_percent(q), 1u);
         EXPECT_EQ(data_buffer_queue_count(q), 1u);
       }},
      {"get: an entry, null at the count, null with the assertion past it or when empty", 10,
       [](QueueTest *t, DataBufferQueue *q) {
         EXPECT_EQ(data_buffer_queue_get(q, 0), nullptr);
         EXPECT_EQ(asserts(), 1);
         data_buffer_queue_push(q, t->block(1));
         data_buffer_queue_push(q, t->block(2));
         EXPECT_EQ(data_buffer_queue_get(q, 1)->length, 2u);
         EXPECT_EQ(data_buffer_queue_get(q, 2), nullptr);
         EXPECT_EQ(asserts(), 1);
         EXPECT_EQ(data_buffer_queue_get(q, 3), nullptr);
         EXPECT_EQ(asserts(), 2);
       }},
      {"a full queue refuses with the assertion line and the caller keeps the block", 4,
       [](QueueTest *t, DataBufferQueue *q) {
         for (uint32_t i = 1; i <= 4; ++i) ASSERT_EQ(data_buffer_queue_push(q, t->block(i)), 0);
         DataBlock *extra = t->block(5);
         EXPECT_EQ(data_buffer_queue_push(q, extra), -1);
         EXPECT_EQ(asserts(), 1);
         EXPECT_EQ(data_buffer_free(t->pool_, extra), 0);
       }},
      {"removing the bottom moves it; another descriptor is reported, freed and taken out", 10,
       [](QueueTest *t, DataBufferQueue *q) {
         DataBlock *a = t->block(1), *b = t->block(2), *c = t->block(3);
         for (DataBlock *d : {a, b, c}) data_buffer_queue_push(q, d);
         EXPECT_EQ(data_buffer_queue_remove(q, a), 1);
         EXPECT_EQ(asserts(), 0);
         EXPECT_EQ(data_buffer_queue_remove(q, c), 1);
         EXPECT_EQ(asserts(), 1);
         EXPECT_EQ(t->pool_->usedBlocks, 1u);
         EXPECT_EQ(data_buffer_queue_count(q), 1u);
         EXPECT_EQ(data_buffer_queue_pop(q), b);
         EXPECT_EQ(data_buffer_queue_pop(q), nullptr);
         data_buffer_free(t->pool_, b);
       }},
      {"clear frees every queued block", 10,
       [](QueueTest *t, DataBufferQueue *q) {
         for (uint32_t i = 1; i <= 5; ++i) data_buffer_queue_push(q, t->block(i));
         data_buffer_free(t->pool_, data_buffer_queue_pop(q));
         EXPECT_EQ(data_buffer_queue_clear(q), 1);
         EXPECT_EQ(t->pool_->usedBlocks, 0u);
         EXPECT_EQ(data_buffer_queue_count(q), 0u);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DataBufferQueue *q = data_buffer_queue_new(nullptr, pool_, c.capacity);
    ASSERT_NE(q, nullptr);
    Capture::clear();
    c.run(this, q);
    data_buffer_queue_clear(q);
    EXPECT_EQ(data_buffer_queue_delete(q), 0);
    EXPECT_EQ(pool_->usedBlocks, 0u);
  }
}

TEST_F(QueueTest, CapacityAboveTheTableIsCut) {
  DataBufferQueue *q = data_buffer_queue_new(nullptr, pool_, 3000);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->capacity, 2806u);
  EXPECT_EQ(asserts(), 1);
  EXPECT_EQ(data_buffer_queue_new(nullptr, pool_, 10), nullptr);  // one queue area only
  data_buffer_queue_delete(q);
}

TEST_F(QueueTest, TheEleventhPoolOrQueueIsRefused) {
  // The pool holds flag 0; nine queues in the callers' records take flags 1 to 9.
  std::vector<DataBufferQueue> records(10);
  for (int i = 0; i < 9; ++i) ASSERT_NE(data_buffer_queue_new(&records[i], pool_, 10), nullptr) << i;
  EXPECT_EQ(records[8].index, 9u);
  EXPECT_EQ(data_buffer_queue_new(&records[9], pool_, 10), nullptr);
  EXPECT_EQ(data_buffer_queue_new(nullptr, pool_, 10), nullptr);
  EXPECT_EQ(TestStorage::lent(2), 0);  // the lent area went back
  // The lists' flags are their own.
  TestStorage::add(3, 1);
  DataBufferEd *list = data_buffer_ed_new(pool_, 10);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->index, 10u);
  data_buffer_ed_delete(list);
  data_buffer_queue_delete(&records[3]);
  ASSERT_NE(data_buffer_queue_new(&records[9], pool_, 10), nullptr);
  EXPECT_EQ(records[9].index, 4u);
  for (int i = 0; i < 10; ++i)
    if (i != 3) data_buffer_queue_delete(&records[i]);
}

}  // namespace
}  // namespace databuffertest
