// The carousel memory pool (see dsmcc_memory.h): a block allocator over one area whose blocks
// tile the area behind 16-byte headers.
//
// Threads: the process-wide pool takes no lock (its callers run on "dvb-si" or hold
// DvbDevice_lock); a custom pool takes its semaphore around every call that reads or changes
// its blocks, and calls nothing but the logger and its fallback while it holds it.
//
// The search walks headers in address order and stops 64 bytes before the end; free blocks
// are joined only when a search fails, except that a release absorbs the free block right
// behind it. Headers are checked before they are followed (magic and a size that stays inside
// the area), so a corrupt header stops a walk instead of steering it.
#include "dsmcc_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "mc_mem.h"
#include "sdk_os.h"
#include "sdk_print.h"

namespace {

// The header sits directly in front of its payload, so header and payload pointers convert into
// each other by 16 bytes; releases and resizes rely on this to find the block of a caller's
// pointer.
constexpr size_t kHeader = sizeof(MyMemoryBlock);
static_assert(kHeader == 16, "payloads keep 16-byte alignment behind a 16-byte header");
// A block header nearer than this to the end is not searched.
constexpr ptrdiff_t kWalkMargin = 64;
// A free block at least this much larger than the request is split.
constexpr int32_t kSplitMin = 48;
// A block that leaves this much or less before the end is stretched to the end.
constexpr ptrdiff_t kStretchMax = 32;
// The pool record starts on a 32-byte boundary. Requests are rounded up to 16 bytes, so that the
// header placed behind a split block, and the payload behind that header, stay aligned.
constexpr size_t kPoolAlign = 32;
constexpr size_t kBlockAlign = 16;
constexpr const char *kTag = "[DVBCORE][DSMCC]";

// ---- The tagged fallback over the SDK's plain heap ----

constexpr uint32_t kFallbackTag = 0xFA11BAC4u;
// Stands in front of the payload of a block taken from the plain heap. The tag identifies the
// block again at release or resize, and the size tells a resize how many bytes to copy.
struct FallbackPrefix {
  uint32_t tag;
  uint32_t reserved;
  uint64_t size;
};
static_assert(sizeof(FallbackPrefix) == 16, "fallback blocks keep 16-byte alignment");

// Tagged blocks outstanding, whether they were taken without a pool, by the process-wide pool or
// by a custom pool that uses the tagged fallback.
std::atomic<int> g_fallbackBlocks{0};

void *taggedAlloc(size_t size) {
  // A size near the top of size_t would wrap when the prefix is added and give a tiny block for a
  // huge request.
  if (size > std::numeric_limits<size_t>::max() - sizeof(FallbackPrefix)) return nullptr;
  auto *prefix = static_cast<FallbackPrefix *>(McMem_mallocPlain(size + sizeof(FallbackPrefix)));
  if (!prefix) return nullptr;
  prefix->tag = kFallbackTag;
  prefix->reserved = 0;
  prefix->size = size;
  g_fallbackBlocks.fetch_add(1);
  return prefix + 1;
}

// The prefix 16 bytes in front of the payload, or null when the pointer is null or the tag does
// not match. Callers take null as "not from the tagged fallback".
FallbackPrefix *prefixOf(void *block) {
  if (!block) return nullptr;
  auto *prefix = static_cast<FallbackPrefix *>(block) - 1;
  return prefix->tag == kFallbackTag ? prefix : nullptr;
}

void taggedFree(void *block) {
  FallbackPrefix *prefix = prefixOf(block);
  if (!prefix) return;
  // The tag is cleared before the memory goes back, so that a stale prefix left in the heap does
  // not pass for a live block.
  prefix->tag = 0;
  g_fallbackBlocks.fetch_sub(1);
  McMem_freePlain(prefix);
}

// For log lines: on a 64-bit platform just the low 32 bits of the address remain, so the result
// must not be turned back into a pointer.
unsigned addr(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
const char *nameOf(const char *file) { return file ? file : "none"; }

// ---- Blocks ----

uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }
uint8_t *payloadOf(MyMemoryBlock *b) { return bytes(b) + kHeader; }
// Blocks carry no links: the next header is found from this block's size alone. A size must
// therefore have passed sound() before it is followed, and the result may be the area's end, where
// no header exists.
MyMemoryBlock *nextOf(MyMemoryBlock *b) { return reinterpret_cast<MyMemoryBlock *>(payloadOf(b) + b->size); }

// Must hold before a header is read, because a walk can arrive at the end or within its last 15
// bytes. The pool record in front of the first block is excluded too.
bool hasHeaderRoom(const MyMemoryPool *pool, const MyMemoryBlock *b) {
  const auto *p = reinterpret_cast<const uint8_t *>(b);
  return p >= reinterpret_cast<const uint8_t *>(pool->begin) && p + kHeader <= pool->end;
}

// A header that can be followed: a known magic and a size that ends inside the area.
bool sound(const MyMemoryPool *pool, MyMemoryBlock *b) {
  if (b->magic != BLOCK_MAGIC_BUSY && b->magic != BLOCK_MAGIC_FREE) return false;
  // The size is compared with the bytes left behind the header rather than added to a pointer, so
  // a huge value cannot wrap. A negative one would lead a walk backwards, perhaps in a circle.
  return b->size >= 0 && b->size <= pool->end - payloadOf(b);
}

// 64 bytes from 32 before the header, kept inside the area.
void dump(const MyMemoryPool *pool, const char *title, const MyMemoryBlock *b) {
  const uint8_t *from = reinterpret_cast<const uint8_t *>(b) - 32;
  const uint8_t *lowest = static_cast<const uint8_t *>(pool->area);
  if (from < lowest) from = lowest;
  long length = 64;
  if (pool->end - from < length) length = pool->end - from;
  if (length > 0) sdk_hexdump(title, from, length);
}

// Holds the pool's semaphore for a scope, and does nothing for a null pool or one without a
// semaphore. The functions ending in Locked take no lock themselves: their callers hold it
// already, and they call one another under it.
struct PoolLock {
  explicit PoolLock(MyMemoryPool *pool) : sem(pool ? pool->lock : nullptr) {
    if (sem) sdk_os_sem_wait(sem, -1);
  }
  ~PoolLock() {
    if (sem) sdk_os_sem_post(sem);
  }
  // A copy would post the semaphore a second time.
  PoolLock(const PoolLock &) = delete;
  PoolLock &operator=(const PoolLock &) = delete;
  void *sem;
};

// Absorbs `next` (free) into `b` (free); a rover on `next` moves to `b`.
void absorb(MyMemoryPool *pool, MyMemoryBlock *b, MyMemoryBlock *next) {
  // The absorbed header becomes payload: blocks of 64 and 96 bytes join to 64 + 96 + 16 = 176. The
  // 96 bytes were already counted as available, so just the 16 header bytes move from used to
  // available.
  b->size += next->size + static_cast<int32_t>(kHeader);
  pool->used -= static_cast<int32_t>(kHeader);
  pool->available += static_cast<int32_t>(kHeader);
  // A rover left on the absorbed header would start the next search in the middle of a payload.
  if (pool->rover == next) pool->rover = b;
  // The old header now lies inside a free payload. Without its magic, a late release of the
  // absorbed block's pointer is rejected by busyBlockOf.
  next->magic = 0;
}

// Free payload bytes of the blocks between `from` and the end, or -1 when one of them is busy
// or corrupt or the blocks do not reach the end exactly.
long freeTail(MyMemoryPool *pool, MyMemoryBlock *from) {
  long payload = 0;
  MyMemoryBlock *t = from;
  for (; bytes(t) < pool->end; t = nextOf(t)) {
    if (!hasHeaderRoom(pool, t) || !sound(pool, t) || t->magic != BLOCK_MAGIC_FREE) return -1;
    // Headers are left out of the sum because used already includes them.
    payload += t->size;
  }
  return bytes(t) == pool->end ? payload : -1;
}

// Hands out the free block `b` for `n` bytes (a multiple of 16).
void take(MyMemoryPool *pool, MyMemoryBlock *b, int32_t n) {
  // The counters keep used + available equal to the bytes from begin to end: used holds the
  // headers of free and busy blocks plus the busy payloads, available the free payloads. Each
  // branch below moves the same amount from one to the other.
  const int32_t whole = b->size;
  // A request of 112 bytes from a free block of 1024 leaves 912, so it is split: 112 busy, a
  // 16-byte header and 896 free. From a block of 144 just 32 would be left, so the caller gets all
  // 144.
  if (whole - n >= kSplitMin) {
    uint8_t *split = payloadOf(b) + n;
    // Adds nothing while the payload and n are both multiples of 16. Any padding would be charged
    // to the busy block, since its size is measured up to the split point.
    split += (kBlockAlign - reinterpret_cast<uintptr_t>(split) % kBlockAlign) % kBlockAlign;
    const auto busy = static_cast<int32_t>(split - payloadOf(b));
    auto *rest = reinterpret_cast<MyMemoryBlock *>(split);
    rest->magic = BLOCK_MAGIC_FREE;
    rest->size = whole - busy - static_cast<int32_t>(kHeader);
    rest->source = 0;
    rest->line = 0;
    b->size = busy;
    // The new header counts as used although its block is free: in the example above used grows by
    // 112 + 16 = 128 and available shrinks by 128.
    pool->used += busy + static_cast<int32_t>(kHeader);
    pool->available -= busy + static_cast<int32_t>(kHeader);
  } else {
    pool->used += whole;
    pool->available -= whole;
  }
  b->magic = BLOCK_MAGIC_BUSY;
  b->source = 0;
  b->line = 0;
  // The next search without first fit starts at the block just handed out, which spares it the
  // blocks in front.
  pool->rover = b;
  const ptrdiff_t tail = pool->end - (payloadOf(b) + b->size);
  if (tail <= kStretchMax) {
    // The tail may be swallowed just when it consists of free blocks; -1 leaves the size as it is,
    // so a busy neighbour is never overwritten.
    const long tailFree = tail > 0 ? freeTail(pool, nextOf(b)) : 0;
    if (tailFree >= 0) {
      // With a 32-byte tail made of one free block of 16 bytes, the size grows by 32 but the
      // counters move by 16, because the tail's header was counted as used before.
      b->size = static_cast<int32_t>(pool->end - payloadOf(b));
      pool->available -= static_cast<int32_t>(tailFree);
      pool->used += static_cast<int32_t>(tailFree);
    }
    // Next to nothing lies behind this block, so a search from here would fail and force a merge.
    // Null sends the next search to the front.
    pool->rover = nullptr;
  }
}

// One search from `start`; the block taken, or null.
MyMemoryBlock *walk(MyMemoryPool *pool, MyMemoryBlock *start, size_t n) {
  // The room test comes first, so that neither the distance to the end nor the header is taken
  // from a position outside the blocks. The walk does not wrap round to the front; allocateLocked
  // does that with a second walk.
  for (MyMemoryBlock *b = start; hasHeaderRoom(pool, b) && pool->end - bytes(b) >= kWalkMargin; b = nextOf(b)) {
    if (!sound(pool, b)) {
      dump(pool, "MEM :", b);
      return nullptr;
    }
    // The cast is valid because sound() has ruled out negative sizes. The first block that is
    // large enough is taken, not the best fitting one.
    if (b->magic == BLOCK_MAGIC_FREE && static_cast<size_t>(b->size) >= n) {
      take(pool, b, static_cast<int32_t>(n));
      return b;
    }
  }
  return nullptr;
}

// Joins each run of neighbouring free blocks into its first block. Busy blocks do not move, so
// pointers held by callers stay valid.
void mergeLocked(MyMemoryPool *pool) {
  for (MyMemoryBlock *b = pool->begin; hasHeaderRoom(pool, b); b = nextOf(b)) {
    if (!sound(pool, b)) {
      DVBC_LOG("%s[my_memory_merge]block->magic !=(BLOCK_MAGIC_FREE || BLOCK_MAGIC_BUSY)!!!\n", kTag);
      dump(pool, "[DVBCORE][DSMCC]MEM MERGE ", b);
      break;
    }
    if (b->magic != BLOCK_MAGIC_FREE) continue;
    // The next header is computed from b again after each absorption, since b has grown; the run
    // ends at a busy or corrupt header or at the end of the area.
    for (MyMemoryBlock *next = nextOf(b);
         hasHeaderRoom(pool, next) && sound(pool, next) && next->magic == BLOCK_MAGIC_FREE; next = nextOf(b))
      absorb(pool, b, next);
  }
  DVBC_LOG("%smemory merge end...\n", kTag);
}

// Returns 0 when the walk meets no corrupt header, -1 at the first one, as nothing behind it can
// be located. With a nonzero list each block passed is logged as well.
int checkLocked(MyMemoryPool *pool, int list) {
  for (MyMemoryBlock *b = pool->begin; hasHeaderRoom(pool, b); b = nextOf(b)) {
    if (!sound(pool, b)) {
      DVBC_BREAKPOINT("%sInvalid memory address!  block = 0x%x magic = 0x%x !\n", kTag, addr(b), b->magic);
      dump(pool, "Memory data ", b);
      return -1;
    }
    if (list)
      DVBC_LOG("%sMEM Addr 0x%x magic=0x%x size=%d filename='%s' line=%d \n", kTag, addr(b), b->magic, b->size, "none",
               b->line);
  }
  return 0;
}

void debugLocked(MyMemoryPool *pool) {
  DVBC_LOG("%s==============================================================\n", kTag);
  // The total includes headers, so it equals the sum of the two counters that follow.
  DVBC_LOG("%s[MEMORY DEBUG] total memory=%d usd memory=%d avail memory=%d \n", kTag,
           static_cast<int>(pool->end - bytes(pool->begin)), pool->used, pool->available);
  int index = 0;
  for (MyMemoryBlock *b = pool->begin; hasHeaderRoom(pool, b); b = nextOf(b), ++index) {
    if (!sound(pool, b)) {
      DVBC_LOG("%s[my_memory_debug]block->magic==BLOCK_MAGIC_BUSY || block->magic==BLOCK_MAGIC_FREE!!!\n", kTag);
      dump(pool, "[DVBCORE][DSMCC]MEM DEBUG ", b);
      break;
    }
    DVBC_LOG("%s[MEMORY DEBUG] idx=%d block 0x%x addr=0x%x available=%d magic=0x%x size=%d filename=%s Line=%d\n", kTag,
             index, addr(b), addr(payloadOf(b)), b->magic == BLOCK_MAGIC_FREE ? 1 : 0, b->magic, b->size, "none",
             b->line);
  }
  DVBC_LOG("%s==============================================================\n", kTag);
}

bool inArea(const MyMemoryPool *pool, const void *p) {
  const auto *q = static_cast<const uint8_t *>(p);
  return q >= reinterpret_cast<const uint8_t *>(pool->begin) && q <= pool->end;
}

// The busy block of a payload pointer inside the area, or null (logged) when its header is not
// a busy one.
MyMemoryBlock *busyBlockOf(MyMemoryPool *pool, void *p, const char *op, const char *file, int line) {
  auto *b = reinterpret_cast<MyMemoryBlock *>(bytes(p) - kHeader);
  // Catches a block released twice, whose magic is then free or cleared, and in general a pointer
  // into the middle of a payload, where no busy header stands.
  if (hasHeaderRoom(pool, b) && b->magic == BLOCK_MAGIC_BUSY && sound(pool, b)) return b;
  DVBC_LOG("%s[%s]block->magic != BLOCK_MAGIC_BUSY!!!\n", kTag, op);
  const uint32_t magic = bytes(b) >= static_cast<uint8_t *>(pool->area) ? b->magic : 0;
  DVBC_BREAKPOINT("%sinvalide memory addr! magic = 0x%x addr=0x%x filename=%s line=%d \n", kTag, magic, addr(p),
                  nameOf(file), line);
  dump(pool, "[DVBCORE][DSMCC]FREE MEM ", b);
  return nullptr;
}

// A pointer that is not a block of the area: a fallback block goes back to the fallback; with
// the tagged fallback a pointer without the tag is left alone.
void releaseOutside(MyMemoryPool *pool, void *p, const char *file, int line) {
  // This message appears for fallback blocks and null pointers too, not just for foreign pointers.
  DVBC_BREAKPOINT("%sinvalide memory addr! addr=0x%x filename=%s line=%d \n", kTag, addr(p), nameOf(file), line);
  if (!p) return;
  if (!pool || (pool->flags & MY_MEMORY_TAGGED_FALLBACK)) {
    if (prefixOf(p))
      taggedFree(p);
    else
      DVBC_LOG("%saddr=0x%x did not come from the fallback: left alone\n", kTag, addr(p));
    return;
  }
  // The caller's own fallback has no tag to check, so whatever lies outside the area is handed to
  // it.
  pool->fallback_free(p);
}

void *allocateLocked(MyMemoryPool *pool, size_t size, const char *file, int line) {
  if (size == 0) {
    DVBC_BREAKPOINT("%s%s(%d)  alloc %d bytes ?! \n", kTag, nameOf(file), line, 0);
    return nullptr;
  }
  if (size >= 0x8000)
    DVBC_LOG("%s[MEM] alloc large memory %d. filename=%s line=%d \n", kTag, static_cast<int>(size), nameOf(file), line);
  // Without a pool, as before dsmcc_memory_init or after dsmcc_memory_destroy, requests are served
  // from the tagged heap; releaseOutside recognises these blocks by their tag.
  if (!pool) return taggedAlloc(size);
  // Rounds up to 16, so 100 becomes 112. A size whose rounding could exceed an int32_t block size
  // becomes the largest size_t instead, which no block can satisfy, and the request ends at the
  // fallback.
  const size_t n = size <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) - kBlockAlign
                       ? (size + kBlockAlign - 1) / kBlockAlign * kBlockAlign
                       : std::numeric_limits<size_t>::max();
  const bool fromFront = (pool->flags & MY_MEMORY_FIRST_FIT) || !pool->rover || !hasHeaderRoom(pool, pool->rover);
  MyMemoryBlock *b = walk(pool, fromFront ? pool->begin : pool->rover, n);
  if (!b) {
    // The first walk may have failed because free space is in pieces or lies in front of the
    // rover. Merging and searching once more from the front covers both; the rover is dropped
    // first, and take sets it anew on success.
    mergeLocked(pool);
    pool->rover = nullptr;
    b = walk(pool, pool->begin, n);
  }
  if (b) return payloadOf(b);
  checkLocked(pool, 1);
  // The fallback gets the size asked for, not the rounded one. Its result, which may be null, is
  // returned as it is.
  void *block = pool->fallback_alloc(size);
  DVBC_BREAKPOINT("%s%s(%d) Alloc memory (size=%d) failed!!  total=%d used memory=%d avail memory=%d! alloc from dynamic "
                  "0x%x\n",
                  kTag, nameOf(file), line, static_cast<int>(size), static_cast<int>(pool->end - bytes(pool->begin)),
                  pool->used, pool->available, addr(block));
  return block;
}

// Pointers outside the area go to the fallback path; a block of the area is marked free in place
// and its payload moves from used to available, while its header stays counted as used.
void releaseLocked(MyMemoryPool *pool, void *p, const char *file, int line) {
  if (!pool || !p || !inArea(pool, p)) {
    releaseOutside(pool, p, file, line);
    return;
  }
  MyMemoryBlock *b = busyBlockOf(pool, p, "my_memory_free", file, line);
  if (!b) return;
  b->magic = BLOCK_MAGIC_FREE;
  b->source = 0;
  b->line = 0;
  pool->used -= b->size;
  pool->available += b->size;
  MyMemoryBlock *next = nextOf(b);
  // A free block in front cannot be found this way, as headers hold no backward link; it is joined
  // by the next merge.
  if (hasHeaderRoom(pool, next) && sound(pool, next) && next->magic == BLOCK_MAGIC_FREE) absorb(pool, b, next);
}

// The recorded size of a block that may be resized: a busy block of the area or a tagged
// fallback block; -1 (logged) for anything else.
long resizableSize(MyMemoryPool *pool, void *p, const char *op, const char *file, int line) {
  if (pool && inArea(pool, p)) {
    MyMemoryBlock *b = busyBlockOf(pool, p, op, file, line);
    // This is the rounded or stretched size, which can exceed what the caller asked for.
    return b ? b->size : -1;
  }
  if (pool && !(pool->flags & MY_MEMORY_TAGGED_FALLBACK)) {
    // A caller's fallback records no size that could be read here, so the number of bytes to copy
    // is unknown.
    DVBC_LOG("%s[%s]block 0x%x came from the caller's fallback: not resized\n", kTag, op, addr(p));
    return -1;
  }
  if (FallbackPrefix *prefix = prefixOf(p)) return static_cast<long>(prefix->size);
  DVBC_BREAKPOINT("%sinvalide memory addr! addr=0x%x filename=%s line=%d \n", kTag, addr(p), nameOf(file), line);
  return -1;
}

void *resizeLocked(MyMemoryPool *pool, void *p, size_t size, const char *op, const char *file, int line) {
  if (!p) return allocateLocked(pool, size, file, line);
  const long old = resizableSize(pool, p, op, file, line);
  if (old < 0) return nullptr;
  // Blocks do not shrink, and a size of 0 keeps the block too. One requested with 100 bytes and
  // recorded as 112 serves 110 in place, while 120 needs a new block.
  if (static_cast<size_t>(old) >= size) return p;
  void *fresh = allocateLocked(pool, size, file, line);
  // The old block is still valid and still the caller's when the new one cannot be had.
  if (!fresh) return nullptr;
  // The old block stays busy until its bytes are copied, so the new one cannot overlap it. The old
  // size is smaller than the new one here, so the copy fits.
  std::memcpy(fresh, p, static_cast<size_t>(old));
  releaseLocked(pool, p, file, line);
  return fresh;
}

bool product(size_t count, size_t size, size_t *out) {
  // The division tests for overflow without multiplying, and a zero size is let through first to
  // avoid dividing by it. A zero product is refused later by allocateLocked.
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return false;
  *out = count * size;
  return true;
}

void *zeroed(MyMemoryPool *pool, size_t count, size_t size, const char *file, int line) {
  size_t total = 0;
  if (!product(count, size, &total)) {
    DVBC_LOG("%scalloc %zu x %zu bytes overflows\n", kTag, count, size);
    return nullptr;
  }
  PoolLock lock(pool);
  void *p = allocateLocked(pool, total, file, line);
  // Reused blocks still hold old bytes, so clearing is needed for blocks of the area as well as
  // for the fallback's.
  if (p) std::memset(p, 0, total);
  return p;
}

char *copyText(MyMemoryPool *pool, const char *text, size_t n, const char *file, int line) {
  if (!text) return nullptr;
  // Reads at most n characters, so the text needs no terminator within them. The copy gets one of
  // its own, hence the extra byte: an empty text still takes a block.
  const size_t length = strnlen(text, n);
  PoolLock lock(pool);
  auto *copy = static_cast<char *>(allocateLocked(pool, length + 1, file, line));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Null until dsmcc_memory_init succeeds and again after dsmcc_memory_destroy.
std::atomic<MyMemoryPool *> g_pool{nullptr};
std::atomic<int> g_customCount{0};

// Passes the handle through and logs when it is null, so that callers can test and report in one
// expression.
MyMemoryPool *custom(MyMemoryPool *pool, const char *op) {
  if (!pool) DVBC_LOG("%s[custom_memory_%s]handle==NULL!!!\n", kTag, op);
  return pool;
}

}  // namespace

// ---- Core ----

extern "C" MyMemoryPool *my_memory_init(void *area, size_t size, MyMemoryAlloc fallback_alloc,
                                        MyMemoryFree fallback_free) {
  if (!area) return nullptr;
  // The clearing also gives the pool record no flags and no semaphore, which the code below and
  // PoolLock count on.
  std::memset(area, 0, size);
  uint8_t *start = bytes(area);
  uint8_t *end = start + size;
  // Skips 0 to 31 bytes; the outer remainder turns a skip of 32 into 0 when the area is aligned
  // already. The pool record is placed here, inside the area, followed by the first block.
  uint8_t *aligned = start + (kPoolAlign - reinterpret_cast<uintptr_t>(start) % kPoolAlign) % kPoolAlign;
  constexpr size_t kPoolHeader = (sizeof(MyMemoryPool) + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  uint8_t *begin = aligned + kPoolHeader;
  if (aligned + sizeof(MyMemoryPool) > end || begin + kHeader > end ||
      end - begin > std::numeric_limits<int32_t>::max()) {
    DVBC_LOG("%s[my_memory_init]area of %zu bytes too small or too large\n", kTag, size);
    return nullptr;
  }
  auto *pool = reinterpret_cast<MyMemoryPool *>(aligned);
  pool->area = area;
  pool->begin = reinterpret_cast<MyMemoryBlock *>(begin);
  pool->end = end;
  pool->rover = nullptr;
  // Both functions must be given. With just one of them the tagged pair replaces both, so that no
  // block is freed by a function that does not match its allocator.
  if (fallback_alloc && fallback_free) {
    pool->fallback_alloc = fallback_alloc;
    pool->fallback_free = fallback_free;
  } else {
    pool->fallback_alloc = taggedAlloc;
    pool->fallback_free = taggedFree;
    pool->flags |= MY_MEMORY_TAGGED_FALLBACK;
  }
  pool->begin->magic = BLOCK_MAGIC_FREE;
  // One free block covers the whole rest: with 4000 bytes from begin to end its size is 3984, used
  // starts at 16 for its header and available at 3984.
  pool->begin->size = static_cast<int32_t>(end - (begin + kHeader));
  pool->used = static_cast<int32_t>(kHeader);
  pool->available = pool->begin->size;
  return pool;
}

extern "C" void *my_memory_malloc(MyMemoryPool *pool, size_t size, const char *file, int line) {
  PoolLock lock(pool);
  return allocateLocked(pool, size, file, line);
}

extern "C" void my_memory_free(MyMemoryPool *pool, void *block, const char *file, int line) {
  PoolLock lock(pool);
  releaseLocked(pool, block, file, line);
}

extern "C" void my_memory_merge(MyMemoryPool *pool) {
  if (!pool) return;
  PoolLock lock(pool);
  mergeLocked(pool);
}

extern "C" int my_memory_check(MyMemoryPool *pool, int list) {
  if (!pool) return -1;
  PoolLock lock(pool);
  return checkLocked(pool, list);
}

extern "C" void my_memory_debug(MyMemoryPool *pool) {
  if (!pool) return;
  PoolLock lock(pool);
  debugLocked(pool);
}

extern "C" void my_memory_destroy(MyMemoryPool *pool) {
  if (!pool) return;
  // The report comes first because the pool record lies in the area that may be freed next.
  my_memory_debug(pool);
  // Only the process-wide pool's area came from the DVB core heap.
  if (pool == g_pool.load()) DVBC_FREE(pool->area);
}

// ---- The process-wide pool ----

extern "C" void dsmcc_memory_init(int size) {
  // A second call keeps the existing pool, whatever size it asks for.
  if (g_pool.load() || size <= 0) return;
  void *area = DVBC_MALLOC(static_cast<size_t>(size));
  if (!area) {
    DVBC_LOG("%salloc memory failed! size=%d \n", kTag, size);
    return;
  }
  MyMemoryPool *pool = my_memory_init(area, static_cast<size_t>(size), nullptr, nullptr);
  if (!pool) {
    DVBC_FREE(area);
    return;
  }
  // Searches of this pool continue from the rover; custom pools get the opposite setting.
  pool->flags &= ~MY_MEMORY_FIRST_FIT;
  g_pool.store(pool);
  DVBC_LOG("%sDSMCC::MEMORY::INIT  addr=0x%x total_size=%d =====\n", kTag, addr(area), size);
}

extern "C" void dsmcc_memory_destroy(void) {
  MyMemoryPool *pool = g_pool.load();
  if (!pool) return;
  // g_pool is cleared after this call, because my_memory_destroy compares against it to decide
  // whether the area is freed.
  my_memory_destroy(pool);
  g_pool.store(nullptr);
  DVBC_LOG("%sDSMCC::MEMORY::DESTORY ======================= \n", kTag);
  DVBC_LOG("%sfallback blocks in use=%d\n", kTag, g_fallbackBlocks.load());
}

extern "C" void *dsmcc_malloc(size_t size, const char *file, int line) {
  // Goes to the Locked function directly, as this pool has no semaphore.
  return allocateLocked(g_pool.load(), size, file, line);
}

extern "C" void dsmcc_free(void *block, const char *file, int line) { releaseLocked(g_pool.load(), block, file, line); }

extern "C" void *dsmcc_calloc(size_t count, size_t size) { return zeroed(g_pool.load(), count, size, nullptr, 0); }

extern "C" void *dsmcc_realloc(void *block, size_t size) {
  return resizeLocked(g_pool.load(), block, size, "dsmcc_realloc", nullptr, 0);
}

extern "C" char *dsmcc_strdup(const char *text, const char *file, int line) {
  return copyText(g_pool.load(), text, std::numeric_limits<size_t>::max(), file, line);
}

extern "C" char *dsmcc_strndup(const char *text, size_t n) { return copyText(g_pool.load(), text, n, nullptr, 0); }

extern "C" int dsmcc_memory_avail(void) {
  MyMemoryPool *pool = g_pool.load();
  // The sum of the free payloads, not the largest block: a smaller request can still fail when the
  // space is in pieces.
  return pool ? pool->available : 0;
}

extern "C" int dsmcc_memory_used(void) {
  MyMemoryPool *pool = g_pool.load();
  return pool ? pool->used : 0;
}

extern "C" MyMemoryPool *dsmcc_memory_pool(void) { return g_pool.load(); }

extern "C" int dsmcc_memory_fallbackBlocks(void) { return g_fallbackBlocks.load(); }

// ---- Custom pools ----

extern "C" MyMemoryPool *custom_memory_init(void *area, size_t size, MyMemoryAlloc fallback_alloc,
                                            MyMemoryFree fallback_free) {
  MyMemoryPool *pool = my_memory_init(area, size, fallback_alloc, fallback_free);
  if (!pool) return custom(nullptr, "init");
  char name[16];
  // The counter gives each pool its own semaphore name, starting with CTM1; the longest number
  // still fits the 16 characters.
  std::snprintf(name, sizeof name, "CTM%d", g_customCount.fetch_add(1) + 1);
  // Set after my_memory_init, which clears the area and with it this field.
  pool->lock = sdk_os_sem_create(name, 1, 0);
  pool->flags |= MY_MEMORY_FIRST_FIT;
  return pool;
}

extern "C" MyMemoryPool *custom_memory_destroy(MyMemoryPool *pool) {
  if (!custom(pool, "destroy")) return nullptr;
  {
    // The scope ends before the semaphore is destroyed, since the lock's destructor still posts
    // it.
    PoolLock lock(pool);
    debugLocked(pool);
    mergeLocked(pool);
    debugLocked(pool);
  }
  if (pool->lock) sdk_os_sem_destroy(pool->lock);
  pool->lock = nullptr;
  // The area stays with the caller. This pointer can lie up to 31 bytes behind the area's start,
  // so it is not necessarily the one to free.
  return pool;
}

extern "C" void *custom_memory_malloc(MyMemoryPool *pool, size_t size, const char *file, int line) {
  // Stops a null handle here, because my_memory_malloc would serve it from the tagged heap.
  if (!custom(pool, "malloc")) return nullptr;
  return my_memory_malloc(pool, size, file, line);
}

extern "C" void custom_memory_free(MyMemoryPool *pool, void *block, const char *file, int line) {
  if (custom(pool, "free")) my_memory_free(pool, block, file, line);
}

extern "C" void *custom_memory_calloc(MyMemoryPool *pool, size_t count, size_t size, const char *file, int line) {
  if (!custom(pool, "calloc")) return nullptr;
  return zeroed(pool, count, size, file, line);
}

extern "C" void *custom_memory_realloc(MyMemoryPool *pool, void *block, size_t size, const char *file, int line) {
  if (!custom(pool, "realloc")) return nullptr;
  PoolLock lock(pool);
  // One lock covers allocating, copying and releasing, so other users of the pool do not see a
  // half-finished move.
  return resizeLocked(pool, block, size, "custom_memory_realloc", file, line);
}

extern "C" char *custom_memory_strdup(MyMemoryPool *pool, const char *text, const char *file, int line) {
  if (!custom(pool, "strdup")) return nullptr;
  return copyText(pool, text, std::numeric_limits<size_t>::max(), file, line);
}

extern "C" char *custom_memory_strndup(MyMemoryPool *pool, const char *text, size_t n, const char *file, int line) {
  if (!custom(pool, "strndup")) return nullptr;
  return copyText(pool, text, n, file, line);
}

extern "C" int custom_memory_avail(MyMemoryPool *pool) {
  if (!custom(pool, "avail")) return 0;
  PoolLock lock(pool);
  return pool->available;
}

extern "C" int custom_memory_used(MyMemoryPool *pool) {
  if (!custom(pool, "used")) return 0;
  PoolLock lock(pool);
  return pool->used;
}

extern "C" int custom_memory_total(MyMemoryPool *pool) {
  if (!custom(pool, "total")) return 0;
  // Needs no lock, as begin and end do not change after initialisation. Headers are included, so
  // avail and used add up to this.
  return static_cast<int>(pool->end - bytes(pool->begin));
}

extern "C" int custom_memory_debug(MyMemoryPool *pool) {
  if (!custom(pool, "debug")) return 0;
  my_memory_debug(pool);
  return 0;
}
