// The carousel memory pool: the block arithmetic (rounding, splits, stretching), the fallback
// and its tagged blocks, corrupt headers, next-fit against first-fit, a random model over the
// counters and four threads on one custom pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsmcc_memory.h"
#include "dvbcore_test_env.h"
#include "mc_mem.h"

namespace {

// Block layout the helpers rely on: a 16-byte header directly in front of the payload, so a
// payload pointer less 16 is its header. This holds for blocks of the pool's area; the tests do
// not read the header of a fallback block this way.
MyMemoryBlock *headerOf(void *p) { return reinterpret_cast<MyMemoryBlock *>(static_cast<uint8_t *>(p) - 16); }
// The next header starts where this payload ends, since size counts the payload alone. A 64-byte
// block at offset 0 has its neighbour at 0 + 16 + 64 = 80. The last block yields the address of
// pool->end, which must not be read as a header.
MyMemoryBlock *nextOf(MyMemoryBlock *b) {
  return reinterpret_cast<MyMemoryBlock *>(reinterpret_cast<uint8_t *>(b) + 16 + b->size);
}
// Tells a block carved from the area from one the fallback supplied. The range is half open, as
// end is the first byte behind the area.
bool inside(const MyMemoryPool *pool, const void *p) {
  return static_cast<const uint8_t *>(p) >= reinterpret_cast<const uint8_t *>(pool->begin) && static_cast<const uint8_t *>(p) < pool->end;
}
// Bytes from the first header to the end of the area, headers included. It can be less than the
// size handed to the init call, so the tests compare the counters with this and not with the
// requested size.
long span(const MyMemoryPool *pool) { return pool->end - reinterpret_cast<const uint8_t *>(pool->begin); }
// The invariant checked throughout: used holds every header plus the busy payloads, available
// holds the free payloads, and together they cover the whole span. An empty pool is one free
// block, hence used 16 and available span - 16.
bool countersHold(const MyMemoryPool *pool) { return pool->used + pool->available == span(pool); }

// The blocks of a pool, front to end: (free, payload size).
std::vector<std::pair<bool, int>> blocksOf(const MyMemoryPool *pool) {
  std::vector<std::pair<bool, int>> out;
  // The walk trusts each size field and ends only when it reaches pool->end, so it is meant for
  // intact pools. The corrupt-header test uses my_memory_check instead.
  for (auto *b = pool->begin; reinterpret_cast<uint8_t *>(b) < pool->end; b = nextOf(b))
    out.emplace_back(b->magic == BLOCK_MAGIC_FREE, b->size);
  return out;
}

// Every test ends with the same leak check on the fallback, so a test has to release each block
// that the default fallback served. Blocks left in an area do not count.
class PoolTest : public dvbtest::DvbTest {
 protected:
  // The process pool goes first, then the fallback count is read, then the base class cleans up.
  // Destroying is done even when the test never set up a process pool or has already destroyed it.
  void TearDown() override {
    dsmcc_memory_destroy();
    EXPECT_EQ(dsmcc_memory_fallbackBlocks(), 0);
    DvbTest::TearDown();
  }
  // A first-fit pool over the test's own area with the default (tagged) fallback.
  MyMemoryPool *firstFit(size_t size) {
    // The vector owns the bytes and the pool works inside them. A second call overwrites the area
    // and may move it, so a pool from an earlier call must no longer be used.
    area_.assign(size, 0);
    MyMemoryPool *pool = my_memory_init(area_.data(), area_.size(), nullptr, nullptr);
    // my_memory_init leaves the search as next fit. The flag is set before the first request, so
    // that a freed front block is found again and the cases can predict addresses.
    pool->flags |= MY_MEMORY_FIRST_FIT;
    return pool;
  }
  std::vector<uint8_t> area_;
};

// The block arithmetic and the release rules, case by case, each on a fresh first-fit pool.
TEST_F(PoolTest, EdgeCasesOfTheBlockArithmetic) {
  // One named scenario on a pool of its own. An ASSERT that fails inside run leaves only that
  // function, so the loop below still checks the counters and goes on to the next case.
  struct Case {
    const char *name;
    std::function<void(MyMemoryPool *)> run;
  };
  const std::vector<Case> cases = {
      {"1 byte takes 16, 17 take 32",
       [](MyMemoryPool *pool) {
         // Only the growth is compared, because the pool already counts 16 for its first header.
         // Each allocation adds its rounded payload and the header of the free remainder: 16 + 16
         // and 32 + 16 make 80, so used goes from 16 to 96.
         const int used = pool->used;
         void *one = my_memory_malloc(pool, 1, nullptr, 0);
         void *seventeen = my_memory_malloc(pool, 17, nullptr, 0);
         EXPECT_EQ(headerOf(one)->size, 16);
         EXPECT_EQ(headerOf(seventeen)->size, 32);
         EXPECT_EQ(pool->used, used + 16 + 16 + 32 + 16);
         EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % alignof(max_align_t), 0u);
         EXPECT_EQ(reinterpret_cast<uintptr_t>(seventeen) % alignof(max_align_t), 0u);
       }},
      {"a 96-byte free block asked for 48 is split, for 64 handed out whole",
       [](MyMemoryPool *pool) {
         // A split needs room for a new header and a useful payload. Asked for 48, the 96 bytes
         // leave 48, which is a 16-byte header and 32 free bytes. Asked for 64, they leave 32,
         // only 16 behind a header, and the block stays whole at 96.
         for (int ask : {48, 64}) {
           void *front = my_memory_malloc(pool, 96, nullptr, 0);
           // The busy guard keeps the freed front block from joining the large free tail, so that
           // its size stays exactly 96.
           void *guard = my_memory_malloc(pool, 16, nullptr, 0);
           my_memory_free(pool, front, nullptr, 0);
           void *again = my_memory_malloc(pool, static_cast<size_t>(ask), nullptr, 0);
           ASSERT_EQ(again, front) << ask;
           if (ask == 48) {
             EXPECT_EQ(headerOf(again)->size, 48);
             MyMemoryBlock *rest = nextOf(headerOf(again));
             EXPECT_EQ(rest->magic, BLOCK_MAGIC_FREE);
             EXPECT_EQ(rest->size, 32);
             EXPECT_EQ(nextOf(rest), headerOf(guard));
           } else {
             EXPECT_EQ(headerOf(again)->size, 96);
             EXPECT_EQ(nextOf(headerOf(again)), headerOf(guard));
           }
           // Brings the pool back to a single free block for the second round: the first release
           // takes in the free remainder behind it, guard joins the tail, and the merge joins what
           // is left.
           my_memory_free(pool, again, nullptr, 0);
           my_memory_free(pool, guard, nullptr, 0);
           my_memory_merge(pool);
         }
       }},
      {"a fallback block goes back through the fallback",
       [](MyMemoryPool *pool) {
         // 8192 bytes cannot fit an area of 4096, so the request has to leave the pool whatever
         // its state.
         void *big = my_memory_malloc(pool, 8192, nullptr, 0);
         ASSERT_NE(big, nullptr);
         EXPECT_FALSE(inside(pool, big));
         EXPECT_EQ(dsmcc_memory_fallbackBlocks(), 1);
         EXPECT_TRUE(logged("Alloc memory (size=8192) failed!!"));
         // Writing all 8192 bytes shows that the fallback block is usable in full, and the release
         // afterwards must still recognise it.
         std::memset(big, 0x5A, 8192);
         my_memory_free(pool, big, nullptr, 0);
         EXPECT_TRUE(logged("[DVBCORE][DSMCC]invalide memory addr! addr=0x"));
         EXPECT_EQ(dsmcc_memory_fallbackBlocks(), 0);
       }},
      {"a pointer outside the area that the fallback did not give is left alone",
       [](MyMemoryPool *pool) {
         // The pointer lies 16 bytes into the array, so the bytes directly in front of it are
         // readable memory that carries no fallback tag.
         alignas(16) static uint8_t stray[64] = {};
         my_memory_free(pool, stray + 16, nullptr, 0);
         EXPECT_TRUE(logged("invalide memory addr!"));
         EXPECT_TRUE(logged("did not come from the fallback: left alone"));
         my_memory_free(pool, nullptr, nullptr, 0);
         // One message for the stray pointer and one for null. The same text from the preceding
         // case must no longer be counted here, so the cases depend on starting with a fresh log.
         EXPECT_EQ(countLogged("invalide memory addr! addr="), 2);
       }},
      {"a double free logs the magic and changes nothing",
       [](MyMemoryPool *pool) {
         void *a = my_memory_malloc(pool, 40, nullptr, 0);
         void *b = my_memory_malloc(pool, 40, nullptr, 0);
         my_memory_free(pool, a, nullptr, 0);
         // The whole block list is compared as well as the counters, since a second release could
         // join blocks or change a size while the sums still agree.
         const auto before = blocksOf(pool);
         const int used = pool->used, available = pool->available;
         my_memory_free(pool, a, nullptr, 0);
         EXPECT_TRUE(logged("[DVBCORE][DSMCC][my_memory_free]block->magic != BLOCK_MAGIC_BUSY!!!"));
         // The logged magic is the one a released block carries: a was marked free by the first
         // call, and b, still busy, lies behind it.
         EXPECT_TRUE(logged("[DVBCORE][DSMCC]invalide memory addr! magic = 0xb1b2b3b4"));
         EXPECT_EQ(blocksOf(pool), before);
         EXPECT_EQ(pool->used, used);
         EXPECT_EQ(pool->available, available);
         my_memory_free(pool, b, nullptr, 0);
       }},
      {"everything freed and merged is one free block again with used 16",
       [](MyMemoryPool *pool) {
         std::vector<void *> blocks;
         for (size_t size : {1, 17, 100, 33, 250, 16, 48, 64}) blocks.push_back(my_memory_malloc(pool, size, nullptr, 0));
         // Releasing the even blocks first leaves each one isolated between busy neighbours. An
         // odd block then joins only the free block behind it, which gives five free runs: 0, 1+2,
         // 3+4, 5+6, and 7 with the tail. Only the merge turns these into one.
         for (size_t i = 0; i < blocks.size(); i += 2) my_memory_free(pool, blocks[i], nullptr, 0);
         for (size_t i = 1; i < blocks.size(); i += 2) my_memory_free(pool, blocks[i], nullptr, 0);
         my_memory_merge(pool);
         EXPECT_TRUE(logged("[DVBCORE][DSMCC]memory merge end..."));
         EXPECT_EQ(blocksOf(pool).size(), 1u);
         EXPECT_EQ(pool->used, 16);
         EXPECT_EQ(pool->available, span(pool) - 16);
       }},
      {"a request of 0 bytes is a breakpoint and null",
       [](MyMemoryPool *pool) {
         EXPECT_EQ(my_memory_malloc(pool, 0, nullptr, 0), nullptr);
         EXPECT_TRUE(logged(" : breakpoint!\n"));
         EXPECT_TRUE(logged("[DVBCORE][DSMCC]none(0)  alloc 0 bytes ?! \n"));
       }},
      {"a large request is logged",
       [](MyMemoryPool *pool) {
         // 0x8000 is 32768, more than the whole area, so the block comes from the fallback and
         // must be released for the count in TearDown.
         void *p = my_memory_malloc(pool, 0x8000, nullptr, 0);
         EXPECT_TRUE(logged("[DVBCORE][DSMCC][MEM] alloc large memory 32768. filename=none line=0"));
         my_memory_free(pool, p, nullptr, 0);
       }},
      {"a resize never shrinks and copies what the block held",
       [](MyMemoryPool *pool) {
         auto *p = static_cast<char *>(my_memory_malloc(pool, 20, nullptr, 0));
         // 20 bytes round up to a payload of 32, and the text is 31 characters with its
         // terminator, so this fills the block exactly. Comparing all 32 bytes later shows that a
         // move copies the rounded payload and not just the 20 requested.
         std::memcpy(p, "0123456789abcdefghijklmnopqrstu", 32);
         // Without a pool the call answers null and leaves p valid, which the next lines depend
         // on.
         EXPECT_EQ(custom_memory_realloc(nullptr, p, 8, nullptr, 0), nullptr);
         EXPECT_TRUE(logged("[DVBCORE][DSMCC][custom_memory_realloc]handle==NULL!!!"));
         EXPECT_EQ(custom_memory_realloc(pool, p, 8, nullptr, 0), p);
         // 32 still fits the rounded payload, so the pointer stays the same. 100 does not, and
         // there the block has to move.
         EXPECT_EQ(custom_memory_realloc(pool, p, 32, nullptr, 0), p);
         auto *q = static_cast<char *>(custom_memory_realloc(pool, p, 100, nullptr, 0));
         ASSERT_NE(q, p);
         EXPECT_EQ(std::string(q, 32), std::string("0123456789abcdefghijklmnopqrstu", 32));
         // 9000 exceeds the area, so the contents move from the pool to the fallback. The next
         // resize goes from fallback to fallback.
         auto *r = static_cast<char *>(custom_memory_realloc(pool, q, 9000, nullptr, 0));
         ASSERT_FALSE(inside(pool, r));
         EXPECT_EQ(std::string(r, 32), std::string("0123456789abcdefghijklmnopqrstu", 32));
         auto *s = static_cast<char *>(custom_memory_realloc(pool, r, 9500, nullptr, 0));
         EXPECT_EQ(std::string(s, 32), std::string("0123456789abcdefghijklmnopqrstu", 32));
         // Still one block after two fallback requests: the resize to 9500 must not leave the
         // 9000-byte block behind.
         EXPECT_EQ(dsmcc_memory_fallbackBlocks(), 1);
         my_memory_free(pool, s, nullptr, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    configure("");
    // A new pool for each case, so that no case depends on blocks another one left.
    MyMemoryPool *pool = firstFit(4096);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->used, 16);
    c.run(pool);
    // Checked after every case, including those that freed bad pointers or went to the fallback,
    // as neither may disturb the sums.
    EXPECT_TRUE(countersHold(pool));
  }
}

TEST_F(PoolTest, TheProcessPoolCopiesTextsAndZeroes) {
  dsmcc_memory_init(DSMCC_MEMORY_POOL_SIZE);
  ASSERT_NE(dsmcc_memory_pool(), nullptr);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC]DSMCC::MEMORY::INIT  addr=0x"));
  EXPECT_TRUE(logged("total_size=262144 ====="));
  EXPECT_EQ(dsmcc_memory_used(), 16);
  // The source is longer than the limit, so three characters are copied and a terminator is added.
  // The later call with \"ab\" and a limit of 10 covers the opposite, where the text ends first.
  char *abc = dsmcc_strndup("abcdef", 3);
  EXPECT_STREQ(abc, "abc");
  char *copy = dsmcc_strdup("carousel", nullptr, 0);
  EXPECT_STREQ(copy, "carousel");
  char *shortText = dsmcc_strndup("ab", 10);
  EXPECT_STREQ(shortText, "ab");
  auto *zero = static_cast<uint8_t *>(dsmcc_calloc(7, 9));
  // 7 * 9 = 63 bytes, all of which must read as zero.
  EXPECT_TRUE(std::all_of(zero, zero + 63, [](uint8_t v) { return v == 0; }));
  // The product of the two arguments does not fit size_t. The answer must be null and not a block
  // of the wrapped size.
  EXPECT_EQ(dsmcc_calloc(SIZE_MAX / 2, 4), nullptr);
  for (void *p : std::initializer_list<void *>{abc, copy, shortText, zero}) {
    EXPECT_TRUE(inside(dsmcc_memory_pool(), p));
    dsmcc_free(p, nullptr, 0);
  }
  MyMemoryPool *pool = dsmcc_memory_pool();
  // Releases join only forwards, so the explicit merge is what brings used back to the single
  // header's 16.
  my_memory_merge(pool);
  EXPECT_EQ(dsmcc_memory_used(), 16);
  EXPECT_EQ(dsmcc_memory_avail(), span(pool) - 16);
  dsmcc_memory_destroy();
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][MEMORY DEBUG] total memory="));
  EXPECT_TRUE(logged("usd memory=16 avail memory="));
  EXPECT_TRUE(logged("[DVBCORE][DSMCC]DSMCC::MEMORY::DESTORY ======================= \n"));
  EXPECT_EQ(dsmcc_memory_pool(), nullptr);
}

// The 262,144 bytes run out: the fallback serves the rest, logged, never null, and every block
// finds its way back.
TEST_F(PoolTest, AnExhaustedProcessPoolIsServedByTheFallback) {
  dsmcc_memory_init(DSMCC_MEMORY_POOL_SIZE);
  MyMemoryPool *pool = dsmcc_memory_pool();
  std::vector<void *> blocks;
  int outside = 0;
  while (outside < 3) {
    // Each block takes 4000 + 16 = 4016 bytes, so 262,144 bytes hold at most 65 of them. The loop
    // then runs until three have come from outside; the bound of 200 ends it if that never
    // happens.
    void *p = dsmcc_malloc(4000, nullptr, 0);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, 4000);
    blocks.push_back(p);
    if (!inside(pool, p)) ++outside;
    ASSERT_LT(blocks.size(), 200u);
  }
  EXPECT_GE(blocks.size(), 60u);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC]none(0) Alloc memory (size=4000) failed!!  total="));
  EXPECT_TRUE(logged("alloc from dynamic 0x"));
  EXPECT_TRUE(logged("[DVBCORE][DSMCC]MEM Addr 0x"));
  EXPECT_EQ(dsmcc_memory_fallbackBlocks(), 3);
  EXPECT_TRUE(countersHold(pool));
  // A fallback block grows through the pool or the fallback and keeps its bytes.
  void *grown = dsmcc_realloc(blocks.back(), 4100);
  ASSERT_NE(grown, nullptr);
  // The last block is the third one from the fallback, because the loop stops there. Index 3999 is
  // the final byte of its old contents, so it shows the copy was complete.
  EXPECT_EQ(static_cast<uint8_t *>(grown)[3999], 0xA5);
  blocks.back() = grown;
  for (void *p : blocks) dsmcc_free(p, nullptr, 0);
  EXPECT_EQ(dsmcc_memory_fallbackBlocks(), 0);
  my_memory_merge(pool);
  EXPECT_EQ(dsmcc_memory_used(), 16);
}

// Without the heap's area every request goes to the fallback.
TEST_F(PoolTest, APoolTheHeapRefusedLeavesEveryRequestToTheFallback) {
  // Twice the whole heap can never be granted, so the process pool stays null while the dsmcc_
  // calls keep working.
  dsmcc_memory_init(DVBCORE_HEAP_SIZE * 2);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC]alloc memory failed! size=" + std::to_string(DVBCORE_HEAP_SIZE * 2) + " \n"));
  EXPECT_EQ(dsmcc_memory_pool(), nullptr);
  char *text = dsmcc_strdup("fallback", nullptr, 0);
  EXPECT_STREQ(text, "fallback");
  text = static_cast<char *>(dsmcc_realloc(text, 64));
  EXPECT_STREQ(text, "fallback");
  // The resized text counts as one block, not two, and a single release brings the count back to
  // zero.
  EXPECT_EQ(dsmcc_memory_fallbackBlocks(), 1);
  dsmcc_free(text, nullptr, 0);
  EXPECT_EQ(dsmcc_memory_used(), 0);
  EXPECT_EQ(dsmcc_memory_avail(), 0);
}

// A header scribbled over: the check finds it, and allocation and merging stop there instead
// of following it.
TEST_F(PoolTest, ACorruptHeaderStopsEveryWalk) {
  MyMemoryPool *pool = firstFit(4096);
  std::vector<void *> b;
  for (int i = 0; i < 5; ++i) b.push_back(my_memory_malloc(pool, 64, nullptr, 0));
  // The order matters: had b[3] gone first, releasing b[2] would have joined it at once into 64 +
  // 16 + 64 = 144. This way both remain separate blocks of 64, and a merge that went past b[1]
  // would be visible.
  my_memory_free(pool, b[2], nullptr, 0);
  my_memory_free(pool, b[3], nullptr, 0);  // two free neighbours that only a merge joins
  ASSERT_EQ(headerOf(b[2])->size, 64);
  EXPECT_EQ(my_memory_check(pool, 0), 0);
  // Kept so that the header can be repaired, which lets the size field be tested on its own
  // further down.
  const uint32_t saved = headerOf(b[1])->magic;
  headerOf(b[1])->magic = 0xDEADBEEF;
  configure("");
  EXPECT_EQ(my_memory_check(pool, 1), -1);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC]Invalid memory address!  block = 0x"));
  EXPECT_TRUE(logged("magic = 0xdeadbeef !"));
  EXPECT_TRUE(logged("Memory data "));
  my_memory_merge(pool);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][my_memory_merge]block->magic !=(BLOCK_MAGIC_FREE || BLOCK_MAGIC_BUSY)!!!"));
  // Still 64, so the merge stopped at b[1] and never reached the two free neighbours behind it.
  EXPECT_EQ(headerOf(b[2])->size, 64);
  // Nothing before the corrupt header fits: the walks stop there and the fallback serves.
  void *p = my_memory_malloc(pool, 80, nullptr, 0);
  EXPECT_FALSE(inside(pool, p));
  EXPECT_TRUE(logged("MEM :"));
  my_memory_free(pool, p, nullptr, 0);
  my_memory_debug(pool);
  EXPECT_TRUE(logged("[DVBCORE][DSMCC][my_memory_debug]block->magic==BLOCK_MAGIC_BUSY || block->magic==BLOCK_MAGIC_FREE!!!"));
  // A size that would lead out of the area is as corrupt as a bad magic.
  headerOf(b[1])->magic = saved;
  const int32_t size = headerOf(b[1])->size;
  // The magic is valid again, but 1 << 30 points far beyond the 4096-byte area. The check has to
  // compare the size with the end before it steps on.
  headerOf(b[1])->size = 1 << 30;
  EXPECT_EQ(my_memory_check(pool, 0), -1);
  headerOf(b[1])->size = size;
  // With both fields restored the pool passes again, so the earlier calls changed nothing behind
  // the corrupt header.
  EXPECT_EQ(my_memory_check(pool, 0), 0);
}

// The process pool searches on from the block it handed out last, a custom pool from the
// front; a release joins the free block behind it but not the one before it.
TEST_F(PoolTest, NextFitAgainstFirstFitAndWhatAReleaseJoins) {
  dsmcc_memory_init(DSMCC_MEMORY_POOL_SIZE);
  MyMemoryPool *process = dsmcc_memory_pool();
  std::vector<uint8_t> area(8192);
  MyMemoryPool *custom = custom_memory_init(area.data(), area.size(), nullptr, nullptr);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->flags & MY_MEMORY_FIRST_FIT, MY_MEMORY_FIRST_FIT);
  EXPECT_EQ(process->flags & MY_MEMORY_FIRST_FIT, 0u);

  void *a = dsmcc_malloc(64, nullptr, 0);
  void *b = dsmcc_malloc(64, nullptr, 0);
  // Leaves a 64-byte hole at the front, with b busy behind it. It would fit the next request
  // exactly, so only the starting point of the search decides whether it is taken.
  dsmcc_free(a, nullptr, 0);
  void *c = dsmcc_malloc(64, nullptr, 0);
  EXPECT_GT(c, b) << "served after the rover";

  void *x = custom_memory_malloc(custom, 64, nullptr, 0);
  void *y = custom_memory_malloc(custom, 64, nullptr, 0);
  custom_memory_free(custom, x, nullptr, 0);
  EXPECT_EQ(custom_memory_malloc(custom, 64, nullptr, 0), x) << "served at the front";

  // x y z w: freeing z then y joins z into y (behind), freeing w leaves it beside y+z until a
  // walk fails.
  void *z = custom_memory_malloc(custom, 64, nullptr, 0);
  void *w = custom_memory_malloc(custom, 64, nullptr, 0);
  void *guard = custom_memory_malloc(custom, 64, nullptr, 0);
  custom_memory_free(custom, z, nullptr, 0);
  custom_memory_free(custom, y, nullptr, 0);
  EXPECT_EQ(headerOf(y)->size, 64 + 16 + 64);
  custom_memory_free(custom, w, nullptr, 0);
  EXPECT_EQ(headerOf(y)->size, 64 + 16 + 64) << "the block before is not joined";
  // The rest of the area taken, so that only the joined run can serve the next request.
  void *filler = custom_memory_malloc(custom, static_cast<size_t>(nextOf(headerOf(guard))->size & ~15), nullptr, 0);
  ASSERT_TRUE(inside(custom, filler));
  EXPECT_EQ(headerOf(w)->magic, BLOCK_MAGIC_FREE);
  // The first walk fails and merges.
  void *big = custom_memory_malloc(custom, 64 * 3 + 32, nullptr, 0);
  EXPECT_EQ(big, y);
  EXPECT_TRUE(logged("memory merge end..."));
  EXPECT_EQ(custom_memory_total(custom), span(custom));
  EXPECT_EQ(custom_memory_used(custom) + custom_memory_avail(custom), custom_memory_total(custom));
  // y, z and w are all part of big now, so only four blocks are released. Going front to back,
  // each still has a busy neighbour among them behind it and joins none of the others, so the 16
  // expected after destroy needs a merge.
  for (void *p : {x, big, guard, filler}) custom_memory_free(custom, p, nullptr, 0);
  EXPECT_EQ(custom_memory_debug(custom), 0);
  EXPECT_EQ(custom_memory_destroy(custom), custom);
  // The area belongs to the caller and is still alive, so the pool can be read after its destroy
  // call.
  EXPECT_EQ(custom->used, 16);
  for (void *p : {b, c}) dsmcc_free(p, nullptr, 0);
}

TEST_F(PoolTest, CustomPoolCallsWithoutAPoolAreLoggedAndAnswerNothing) {
  EXPECT_EQ(custom_memory_malloc(nullptr, 8, nullptr, 0), nullptr);
  EXPECT_EQ(custom_memory_calloc(nullptr, 1, 8, nullptr, 0), nullptr);
  EXPECT_EQ(custom_memory_strdup(nullptr, "a", nullptr, 0), nullptr);
  EXPECT_EQ(custom_memory_strndup(nullptr, "a", 1, nullptr, 0), nullptr);
  custom_memory_free(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(custom_memory_avail(nullptr), 0);
  EXPECT_EQ(custom_memory_used(nullptr), 0);
  EXPECT_EQ(custom_memory_total(nullptr), 0);
  EXPECT_EQ(custom_memory_debug(nullptr), 0);
  EXPECT_EQ(custom_memory_destroy(nullptr), nullptr);
  // One entry for each call above, since the message names the operation. The resize call has its
  // null-pool check among the edge cases.
  for (const char *op : {"malloc", "calloc", "strdup", "strndup", "free", "avail", "used", "total", "debug", "destroy"})
    EXPECT_TRUE(logged(std::string("[DVBCORE][DSMCC][custom_memory_") + op + "]handle==NULL!!!\n")) << op;
}

// The caller's own fallback functions get the requests the area cannot serve, and their
// blocks are never resized.
TEST_F(PoolTest, ACustomPoolWithItsOwnFallbackNeverResizesItsBlocks) {
  // Static counters can be used without a capture, which keeps the two functions below convertible
  // to plain function pointers. They are reset by hand because statics survive a repeated run of
  // the test.
  static int given = 0, taken = 0;
  given = taken = 0;
  auto alloc = [](size_t n) -> void * {
    ++given;
    return McMem_mallocPlain(n);
  };
  auto release = [](void *p) {
    ++taken;
    McMem_freePlain(p);
  };
  std::vector<uint8_t> area(1024);
  MyMemoryPool *pool = custom_memory_init(area.data(), area.size(), alloc, release);
  void *big = custom_memory_malloc(pool, 2000, nullptr, 0);
  EXPECT_EQ(given, 1);
  // The caller's pair can only allocate and release, and neither function tells how large a block
  // is, so there is no known length to copy. Null leaves big valid, and it is released as usual
  // below.
  EXPECT_EQ(custom_memory_realloc(pool, big, 4000, nullptr, 0), nullptr);
  EXPECT_TRUE(logged("came from the caller's fallback: not resized"));
  custom_memory_free(pool, big, nullptr, 0);
  EXPECT_EQ(taken, 1);
  custom_memory_destroy(pool);
}

// A random model: malloc, calloc, realloc and free in any order on both kinds of search, with
// the counters checked after every call and each live block's bytes checked before it goes.
TEST_F(PoolTest, ARandomModelKeepsTheCountersAndTheBlocks) {
  for (bool firstFitSearch : {false, true}) {
    SCOPED_TRACE(firstFitSearch ? "first fit" : "next fit");
    configure("debug-dvbcore-level = 0\n");
    std::vector<uint8_t> area(65536);
    MyMemoryPool *pool = my_memory_init(area.data(), area.size(), nullptr, nullptr);
    if (firstFitSearch) pool->flags |= MY_MEMORY_FIRST_FIT;
    // Fixed seeds make each run repeat the same sequence, so a failing step number can be
    // reproduced.
    std::mt19937 random(firstFitSearch ? 7 : 11);
    struct Live {
      size_t size;
      uint8_t fill;
    };
    // The model: each live block by address, with its size and the one value that fills it. If the
    // pool handed out overlapping blocks, filling one would damage the other's pattern and intact
    // would find it.
    std::map<uint8_t *, Live> live;
    auto fill = [](uint8_t *p, size_t n, uint8_t v) { std::memset(p, v, n); };
    auto intact = [](const uint8_t *p, const Live &l) {
      return std::all_of(p, p + l.size, [&](uint8_t v) { return v == l.fill; });
    };
    // Needs a non-empty map, as it takes a remainder by its size. The live.empty() test in the
    // loop sends that situation to an allocation.
    auto pick = [&]() {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      return it;
    };
    for (int step = 0; step < 10000; ++step) {
      const unsigned op = random() % 4;
      // One request in eight may reach 6000 bytes, the others stay within 300. The mixture
      // fragments the area and can push requests out to the fallback.
      const size_t size = random() % 8 == 0 ? 1 + random() % 6000 : 1 + random() % 300;
      const auto v = static_cast<uint8_t>(random());
      if (op == 0 || live.empty()) {
        auto *p = static_cast<uint8_t *>(my_memory_malloc(pool, size, nullptr, 0));
        ASSERT_NE(p, nullptr);
        fill(p, size, v);
        live[p] = {size, v};
      } else if (op == 1) {
        // A product of up to 8 * 6000 = 48,000 bytes, a large part of the 65,536-byte area.
        const size_t count = 1 + random() % 8;
        auto *p = static_cast<uint8_t *>(my_memory_malloc(pool, count * size, nullptr, 0));
        ASSERT_NE(p, nullptr);
        fill(p, count * size, v);
        live[p] = {count * size, v};
      } else if (op == 2) {
        auto it = pick();
        ASSERT_TRUE(intact(it->first, it->second)) << step;
        // Address and record are copied before the erase, which invalidates the iterator. The old
        // entry has to go because the block may move and its address may be handed out again.
        uint8_t *from = it->first;
        const Live old = it->second;
        live.erase(it);
        auto *p = static_cast<uint8_t *>(custom_memory_realloc(pool, from, size, nullptr, 0));
        ASSERT_NE(p, nullptr);
        // Only the shorter of the two lengths is sure to hold old contents: from 300 to 500 bytes
        // the first 300 are compared, from 300 to 50 just 50.
        ASSERT_TRUE(intact(p, Live{std::min(old.size, size), old.fill})) << step;
        fill(p, size, v);
        live[p] = {size, v};
      } else {
        auto it = pick();
        ASSERT_TRUE(intact(it->first, it->second)) << step;
        my_memory_free(pool, it->first, nullptr, 0);
        live.erase(it);
      }
      ASSERT_TRUE(countersHold(pool)) << step;
    }
    for (auto &[p, l] : live) {
      ASSERT_TRUE(intact(p, l));
      my_memory_free(pool, p, nullptr, 0);
    }
    // The headers are checked before the merge, while the area is still split up by the 10,000
    // steps.
    EXPECT_EQ(my_memory_check(pool, 0), 0);
    my_memory_merge(pool);
    EXPECT_EQ(pool->used, 16);
    EXPECT_EQ(dsmcc_memory_fallbackBlocks(), 0);
  }
}

// Four threads share one custom pool: its semaphore keeps the blocks apart.
TEST_F(PoolTest, FourThreadsShareOneCustomPool) {
  configure("debug-dvbcore-level = 0\n");
  std::vector<uint8_t> area(1 << 16);
  MyMemoryPool *pool = custom_memory_init(area.data(), area.size(), nullptr, nullptr);
  ASSERT_NE(pool, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the vector needs no lock, and it is read after all
  // threads have been joined. Counting faults also keeps gtest assertions out of the threads.
  std::vector<int> faults(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([pool, t, &faults] {
      std::mt19937 random(static_cast<unsigned>(t) + 1);
      std::vector<std::pair<uint8_t *, size_t>> mine;
      // A different value for each thread, 0x10 to 0x13, so a write from another thread into this
      // block shows up as a wrong byte.
      const auto mark = static_cast<uint8_t>(0x10 + t);
      for (int i = 0; i < 3000; ++i) {
        if (mine.size() < 20 && random() % 3 != 0) {
          const size_t n = 1 + random() % 400;
          auto *p = static_cast<uint8_t *>(random() % 2 ? custom_memory_malloc(pool, n, nullptr, 0)
                                                          : custom_memory_calloc(pool, 1, n, nullptr, 0));
          std::memset(p, mark, n);
          mine.emplace_back(p, n);
        } else if (!mine.empty()) {
          const size_t k = random() % mine.size();
          auto [p, n] = mine[k];
          // Checked before the block is resized or released, the last moment at which its bytes
          // must still be this thread's own.
          if (std::any_of(p, p + n, [mark](uint8_t v) { return v != mark; })) ++faults[static_cast<size_t>(t)];
          if (random() % 2) {
            const size_t grown = n + random() % 200;
            p = static_cast<uint8_t *>(custom_memory_realloc(pool, p, grown, nullptr, 0));
            // The whole new length is marked again, since the added bytes have no defined contents
            // and would otherwise count as a fault at the next check.
            std::memset(p, mark, grown);
            mine[k] = {p, grown};
          } else {
            custom_memory_free(pool, p, nullptr, 0);
            mine.erase(mine.begin() + static_cast<long>(k));
          }
        }
      }
      // Every thread returns what it still holds, including blocks the fallback may have served,
      // so the pool is empty before it is destroyed.
      for (auto [p, n] : mine) custom_memory_free(pool, p, nullptr, 0);
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(faults, std::vector<int>(4, 0));
  custom_memory_destroy(pool);
  // One header is all that remains, so no block was lost and the counters survived the concurrent
  // calls.
  EXPECT_EQ(pool->used, 16);
}

}  // namespace
