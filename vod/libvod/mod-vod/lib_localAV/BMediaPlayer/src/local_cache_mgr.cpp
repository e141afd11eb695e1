// The memory cache behind "cache://": 64 blocks of 32 KiB written in stream order by a
// producer (control 8201) and read in order by a player, with the two blocks behind the
// reader kept for short seeks back.
//
// Threads: the producer stores from its own thread while the player's work thread reads,
// seeks and asks; the cache's semaphore "mCM<n>" guards lists and positions for each whole
// operation and nothing is called while it is held.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bmedia.h"
#include "bmedia_log.h"
#include "local_player_accesses.h"
#include "local_number_pool.h"
#include "local_player_file.h"
#include "mc_mem.h"
#include "sdk_os.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[LOCAL][AVPLAYER][CACHE]";
constexpr uint64_t kNoEnd = 0xFFFFFFFFFFull;  // 2^40 - 1: the end position of a fresh cache
// Blocks just before the reader that a store never recycles.
constexpr int kKeptBehind = 2;

// A block is in either the used or the free list, linked through its own prev and next. position
// is the stream position of its first byte, fill the number of valid bytes, and data points into
// the cache's single shared area, so a block is never freed on its own.
struct CacheBlock {
  CacheBlock *prev;
  CacheBlock *next;
  uint64_t position;
  uint32_t capacity;
  uint32_t fill;
  uint8_t *data;
  int index;
};

struct BlockList {
  CacheBlock *first = nullptr;
  CacheBlock *last = nullptr;

  // The block must already be out of any other list, because its links are overwritten.
  void append(CacheBlock *b) {
    b->prev = last;
    b->next = nullptr;
    if (last)
      last->next = b;
    else
      first = b;
    last = b;
  }
  CacheBlock *popFirst() {
    CacheBlock *b = first;
    if (!b) return nullptr;
    first = b->next;
    if (first)
      first->prev = nullptr;
    else
      last = nullptr;
    b->prev = b->next = nullptr;
    return b;
  }
};

// The cache numbers; a number names the cache's lock.
localav::NumberPool g_numbers;

BMediaU64 toU64(uint64_t v) { return BMediaU64{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
uint64_t fromU64(const BMediaU64 &v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }

}  // namespace

// The used list is in stream order with write_block at its end and read_block at or before it;
// blocks ahead of read_block have been read. The methods take no lock themselves: the exported
// functions hold it around them.
struct LocalCache {
  BlockList used;
  BlockList free;
  CacheBlock *read_block;
  uint32_t read_offset;
  CacheBlock *write_block;
  uint32_t write_offset;
  CacheBlock *blocks;  // LOCAL_CACHE_BLOCKS records
  uint8_t *data;       // LOCAL_CACHE_SIZE bytes
  uint64_t end_position;
  int write_end;
  void *lock;
  int number;

  // Holds the cache's lock for a scope (a cache whose lock could not be made works without).
  class Hold {
   public:
    explicit Hold(LocalCache *c) : lock_(c->lock) {
      if (lock_) sdk_os_sem_wait(lock_, -1);
    }
    ~Hold() {
      if (lock_) sdk_os_sem_post(lock_);
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

   private:
    void *lock_;
  };

  // Bytes from the reader to the writer. With 768 bytes left in the read block, a full block of
  // 32768 and 100 bytes in the write block, the result is 33636.
  uint32_t cachedAhead() const {
    if (!read_block) return 0;
    if (read_block == write_block) return write_offset - read_offset;
    uint32_t n = read_block->fill - read_offset;
    for (const CacheBlock *b = read_block->next; b; b = b->next) {
      n += b->fill;
      if (b == write_block) break;
    }
    return n;
  }

  // Leaves out blocks that recycle could still win back, which is why store counts twice.
  uint32_t freeSpace() const {
    uint32_t n = write_block ? write_block->capacity - write_offset : 0;
    for (const CacheBlock *b = free.first; b; b = b->next) n += LOCAL_CACHE_BLOCK_SIZE;
    return n;
  }

  // The block must have been popped from the used list first.
  void releaseBlock(CacheBlock *b) {
    b->fill = 0;
    b->position = 0;
    free.append(b);
  }

  // Moves the blocks more than two behind the reader to the free list.
  void recycle() {
    // With five blocks before the reader the three oldest go. The reader's block and those after
    // it are not touched, so unread data is never dropped.
    int n = 0;
    for (const CacheBlock *b = used.first; b && b != read_block; b = b->next) ++n;
    if (!read_block || n <= kKeptBehind) return;
    for (int i = 0; i < n - kKeptBehind; ++i) releaseBlock(used.popFirst());
  }

  // Takes a request whole or not at all: 0 tells the producer to try again after the player has
  // read more. Old blocks are recycled only when space is short, which keeps them available for
  // seeks back as long as possible.
  int store(const CacheWriteReq &req) {
    const uint32_t length = req.length;
    if (freeSpace() < length) recycle();
    if (freeSpace() < length) {
      BMEDIA_LOG("%s have no cache to storeData\n", kTag);
      return 0;
    }
    const auto *src = static_cast<const uint8_t *>(req.data);
    uint32_t placed = 0;
    // The rest of the write block is filled first and keeps its position, so the data must
    // directly follow what was stored before.
    if (write_block && write_offset < write_block->capacity && length > 0) {
      const uint32_t n = std::min(write_block->capacity - write_offset, length);
      std::memcpy(write_block->data + write_offset, src, n);
      write_offset += n;
      write_block->fill += n;
      placed = n;
    }
    const uint64_t position = (static_cast<uint64_t>(req.pos_high) << 32) | req.pos_low;
    while (placed < length) {
      CacheBlock *b = free.popFirst();
      if (!b) break;  // cannot happen: the free space was counted above
      const uint32_t n = std::min<uint32_t>(LOCAL_CACHE_BLOCK_SIZE, length - placed);
      // With 10000 bytes free in the write block, 40000 bytes for position 100000 put 30000 into a
      // new block at position 110000.
      b->position = position + placed;
      std::memcpy(b->data, src + placed, n);
      b->fill = n;
      used.append(b);
      write_block = b;
      write_offset = n;
      // The first data after creation or a clear also places the reader.
      if (!read_block) {
        read_block = b;
        read_offset = 0;
      }
      placed += n;
    }
    // An end position of 0 turns this check off; the producer can still mark the end with
    // LOCAL_FILE_DATA_END.
    if (end_position != 0 && position + length > end_position) {
      write_end = 1;
      BMEDIA_LOG("%s set Write end at write_data func\n", kTag);
    }
    return static_cast<int>(length);
  }

  // Does not wait for data: it returns what is there, possibly 0.
  int read(uint8_t *out, int length) {
    uint32_t want = std::min<uint32_t>(static_cast<uint32_t>(length), cachedAhead());
    uint32_t done = 0;
    while (want > 0 && read_block) {
      // The reader leaves a used-up block only when more is wanted and a next block exists. Until
      // then it stays at the block's end, where LOCAL_FILE_EXHAUSTED can compare it with the
      // writer.
      if (read_offset >= read_block->fill) {
        if (!read_block->next) break;
        read_block = read_block->next;
        read_offset = 0;
        continue;
      }
      const uint32_t n = std::min(read_block->fill - read_offset, want);
      std::memcpy(out + done, read_block->data + read_offset, n);
      read_offset += n;
      done += n;
      want -= n;
    }
    return static_cast<int>(done);
  }

  // Reaches only data still in the used list, read or unread. On -1 the read position is
  // unchanged.
  int seek(uint64_t target) {
    if (!used.first) return -1;
    uint64_t kept = 0;
    for (const CacheBlock *b = used.first; b; b = b->next) kept += b->fill;
    // The lower bound is tested first, since the unsigned subtraction would wrap for a target
    // before the first block.
    if (target < used.first->position || target - used.first->position > kept) return -1;
    uint64_t offset = target - used.first->position;
    for (CacheBlock *b = used.first; b; b = b->next) {
      // >= lets a target fall on a block's end, which read treats as the start of the next block.
      // It also allows a seek to the very end of the stored data, where no next block exists.
      if (b->fill >= offset) {
        read_block = b;
        read_offset = static_cast<uint32_t>(offset);
        return 0;
      }
      offset -= b->fill;
    }
    return -1;
  }

  uint64_t position() const { return read_block ? read_block->position + read_offset : 0; }

  void clear() {
    BMEDIA_LOG("%s _mgr_clear_cache\n", kTag);
    while (CacheBlock *b = used.popFirst()) releaseBlock(b);
    // The blocks now belong to the free list, so no pointer to them may remain. end_position is
    // kept.
    read_block = write_block = nullptr;
    read_offset = write_offset = 0;
    write_end = 0;
  }
};

extern "C" {

// Returns null when no number or memory is left, after giving back whatever it had obtained.
LocalCache *local_cache_mgr_new(void) {
  const int number = g_numbers.take();
  if (number < 0) return nullptr;
  auto *cache = static_cast<LocalCache *>(McMem_calloc(1, sizeof(LocalCache), __FILE__, __LINE__));
  uint8_t *data = static_cast<uint8_t *>(McMem_calloc(1, LOCAL_CACHE_SIZE, __FILE__, __LINE__));
  auto *blocks = static_cast<CacheBlock *>(McMem_calloc(LOCAL_CACHE_BLOCKS, sizeof(CacheBlock), __FILE__, __LINE__));
  if (!cache || !data || !blocks) {
    if (blocks) McMem_free(blocks, __FILE__, __LINE__);
    if (data) McMem_free(data, __FILE__, __LINE__);
    if (cache) McMem_free(cache, __FILE__, __LINE__);
    g_numbers.give(number);
    return nullptr;
  }
  // Sets the list heads and positions to their empty state; the pointers from the allocations are
  // filled in afterwards.
  new (cache) LocalCache{};
  cache->data = data;
  cache->blocks = blocks;
  cache->number = number;
  for (int i = 0; i < LOCAL_CACHE_BLOCKS; ++i) {
    CacheBlock &b = blocks[i];
    b.index = i;
    b.capacity = LOCAL_CACHE_BLOCK_SIZE;
    b.data = data + static_cast<size_t>(i) * LOCAL_CACHE_BLOCK_SIZE;
    cache->free.append(&b);
  }
  char name[16];
  std::snprintf(name, sizeof name, "mCM%d", number);
  cache->lock = sdk_os_sem_create(name, 1, 0);
  if (!cache->lock) BMEDIA_LOG("[VOD][LOCAL][AVPLAYER][CACHE] sem_create fail\n");
  cache->end_position = kNoEnd;
  return cache;
}

// Takes no lock, so the producer and the player must be done with the cache. The number goes back
// after the semaphore is destroyed, because a new cache with that number creates a lock of the
// same name.
void local_cache_mgr_delete(LocalCache *cache) {
  if (!cache) return;
  McMem_free(cache->data, __FILE__, __LINE__);
  McMem_free(cache->blocks, __FILE__, __LINE__);
  if (cache->lock) sdk_os_sem_destroy(cache->lock);
  g_numbers.give(cache->number);
  McMem_free(cache, __FILE__, __LINE__);
}

int local_cache_mgr_read(LocalCache *cache, void *buffer, int length) {
  if (!cache || !buffer || length <= 0) return 0;
  LocalCache::Hold hold(cache);
  return cache->read(static_cast<uint8_t *>(buffer), length);
}

int local_cache_mgr_ioctl(intptr_t handle, int code, void *argument) {
  auto *cache = reinterpret_cast<LocalCache *>(handle);
  if (!cache) {
    sdk_printf("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__));
    return -1;
  }
  auto *u64 = static_cast<BMediaU64 *>(argument);
  auto *word = static_cast<uint32_t *>(argument);
  // Held until the function returns, on every path of the switch.
  LocalCache::Hold hold(cache);
  switch (code) {
    case TAVRIX_FILE_SEEK_SET:
      return u64 ? cache->seek(fromU64(*u64)) : -1;
    case TAVRIX_FILE_GET_POS:
      if (u64) *u64 = toU64(cache->position());
      return 0;
    case TAVRIX_FILE_GET_LENGTH:
      if (u64) *u64 = toU64(cache->end_position);
      return 0;
    case LOCAL_FILE_STORE_DATA: {
      const auto *req = static_cast<const CacheWriteReq *>(argument);
      if (!req || (req->length > 0 && !req->data)) return -1;
      return cache->store(*req);
    }
    case LOCAL_FILE_DATA_END:
      cache->write_end = 1;
      return 0;
    case LOCAL_FILE_CLEAR:
      cache->clear();
      return 0;
    case LOCAL_FILE_SET_LENGTH:
      if (u64) cache->end_position = fromU64(*u64);
      return 0;
    case LOCAL_FILE_READY_BYTES:
      if (!word) return -1;
      *word = cache->cachedAhead();
      return 0;
    // Writes the value but returns -1, like the fill control below, so a caller has to go by the
    // value and not the result.
    case LOCAL_FILE_BUFFER_SIZE:
      if (word) *word = LOCAL_CACHE_SIZE;
      return -1;
    case LOCAL_FILE_BUFFER_FILL:
      if (word) *word = static_cast<uint32_t>(static_cast<uint64_t>(cache->cachedAhead()) * 100 / LOCAL_CACHE_SIZE);
      return -1;
    // True only when the end is marked and everything has been read. A reader that has merely
    // caught up with a running producer gets 0; an empty cache whose end is marked gets 1.
    case LOCAL_FILE_EXHAUSTED:
      if (!word) return -1;
      *word = cache->write_end && cache->read_block == cache->write_block && cache->read_offset >= cache->write_offset;
      return 0;
    // Says that no more data will come, not that all has been read.
    case LOCAL_FILE_COMPLETE:
      if (!word) return -1;
      *word = static_cast<uint32_t>(cache->write_end);
      return 0;
    default:  // 2 (seek from the position) and anything unknown
      return -1;
  }
}

}  // extern "C"
