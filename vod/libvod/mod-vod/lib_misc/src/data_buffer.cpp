// Block pools, packet queues and packet index lists over storage lent by the protocol
// registry. A pool cuts the caller's buffer into fixed blocks; descriptor i always describes
// the run that starts at block i, so a descriptor is checked by its place in the table. The
// queue and the list are flat arrays read from bottom (oldest) to top (write end) whose
// entries slide to the front only when top comes within 4 entries of the capacity.
// Lock order: a queue's or list's semaphore, then its pool's.
#include "data_buffer.h"
#include "vod_shared_helpers.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "sdk_os.h"
#include "vod_misc_log.h"

namespace {

constexpr uint32_t kCompactMargin = 4;
constexpr int kSharedFlags = 10;  // flags 0-9: pools and queues; 10-19: packet index lists
constexpr int kAllFlags = 20;

std::atomic<const DataBufferStorage *> g_storage{nullptr};
std::atomic<bool> g_indexInUse[kAllFlags];

int takeIndexFlag(int first, int end) {
  for (int i = first; i < end; ++i)
    if (!g_indexInUse[i].exchange(true)) return i;
  return -1;
}
void giveIndexFlag(uint32_t index) {
  if (index < kAllFlags) g_indexInUse[index] = false;
}

void *getArea(int kind) {
  const DataBufferStorage *storage = g_storage;
  return storage && storage->get_static_area ? storage->get_static_area(kind) : nullptr;
}
void releaseArea(int kind, void *area) {
  const DataBufferStorage *storage = g_storage;
  if (storage && storage->release_static_area) storage->release_static_area(kind, area);
}

class SemGuard {
 public:
  explicit SemGuard(void *sem) : sem_(sem) { sdk_os_sem_wait(sem_, -1); }
  ~SemGuard() { sdk_os_sem_post(sem_); }
  SemGuard(const SemGuard &) = delete;
  SemGuard &operator=(const SemGuard &) = delete;

 private:
  void *sem_;
};

DataBlock *blockOf(DataBlock *entry) { return entry; }
DataBlock *blockOf(const DataBufferEdEntry &entry) { return entry.block; }

void freeTo(DataBuffer *pool, DataBlock *block) {
  if (pool && block) data_buffer_free(pool, block);
}

// The flat FIFO shared by the queue and the list; the caller holds the container's lock.
template <class Fifo, class Entry>
int fifoPush(Fifo *q, const Entry &entry) {
  if (q->top == q->bottom) q->top = q->bottom = 0;
  if (q->top + kCompactMargin >= q->capacity && q->bottom > 0) {
    uint32_t n = q->top - q->bottom;
    std::memmove(&q->items[0], &q->items[q->bottom], n * sizeof q->items[0]);
    for (uint32_t i = n; i < q->top; ++i) q->items[i] = {};
    q->top = n;
    q->bottom = 0;
  } else if (q->top >= q->capacity) {
    VOD_ASSERT_FAILED();
    return -1;
  }
  q->items[q->top++] = entry;
  return 0;
}

template <class Fifo>
uint32_t fifoCount(const Fifo *q) {
  return q->top > q->bottom ? q->top - q->bottom : 0;
}

template <class Fifo>
DataBlock *fifoPop(Fifo *q) {
  // Every read of top and bottom is under the lock: the pushing thread writes them.
  SemGuard guard(q->lock);
  if (q->top <= q->bottom || q->top == 0) return nullptr;
  DataBlock *block = blockOf(q->items[q->bottom]);
  if (!block) VOD_ASSERT_FAILED();
  q->items[q->bottom++] = {};
  if (q->bottom >= q->top) q->top = q->bottom = 0;
  return block;
}

template <class Fifo>
DataBlock *fifoPeek(Fifo *q) {
  SemGuard guard(q->lock);
  return q->top > q->bottom ? blockOf(q->items[q->bottom]) : nullptr;
}

template <class Fifo>
uint32_t fifoPercent(Fifo *q) {
  SemGuard guard(q->lock);
  if (q->top <= q->bottom || q->capacity == 0) return 0;
  uint32_t percent = fifoCount(q) * 100 / q->capacity;
  return percent == 0 && fifoCount(q) > 0 ? 1 : percent;
}

// Takes the entry at `at` out, sliding the newer ones down; the caller frees its blocks.
template <class Fifo>
void fifoErase(Fifo *q, uint32_t at) {
  std::memmove(&q->items[at], &q->items[at + 1], (q->top - at - 1) * sizeof q->items[0]);
  q->items[--q->top] = {};
  if (q->top <= q->bottom) q->top = q->bottom = 0;
}

template <class Fifo>
int fifoRemove(Fifo *q, DataBlock *block) {
  SemGuard guard(q->lock);
  if (q->top < q->bottom) {
    VOD_ASSERT_FAILED();
    freeTo(q->pool, block);
    return 255;
  }
  if (q->top > q->bottom && blockOf(q->items[q->bottom]) == block) {
    q->items[q->bottom++] = {};
    if (q->bottom >= q->top) q->top = q->bottom = 0;
  } else {
    VOD_ASSERT_FAILED();
    // A descriptor further up is taken out too: left in place, its freed blocks would be
    // handed out again by a later pop.
    for (uint32_t i = q->bottom; i < q->top; ++i)
      if (blockOf(q->items[i]) == block) {
        fifoErase(q, i);
        break;
      }
  }
  freeTo(q->pool, block);
  return 1;
}

template <class Fifo>
int fifoClear(Fifo *q) {
  SemGuard guard(q->lock);
  for (uint32_t i = q->bottom; i < q->top; ++i) freeTo(q->pool, blockOf(q->items[i]));
  for (uint32_t i = 0; i < q->top; ++i) q->items[i] = {};
  q->top = q->bottom = 0;
  return 1;
}

bool holdsIdrStart(const DataBlock *block) {
  constexpr uint32_t kPacket = 188;
  constexpr uint32_t kLastStart = 180;
  if (!block || !block->data) return false;
  for (uint32_t at = block->length % kPacket; at + kPacket <= block->length; at += kPacket) {
    const uint8_t *p = block->data + at;
    for (uint32_t j = 0; j <= kLastStart; ++j)
      if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1 && (p[j + 3] & 0x1f) == 5) return true;
  }
  return false;
}

using vodutil::be32;

bool sequenceOlder(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b) < 0; }

void *makeSem(const char *format, uint32_t index) {
  char name[16];
  std::snprintf(name, sizeof name, format, index);
  return sdk_os_sem_create(name, 1, 0);
}

}  // namespace

extern "C" void data_buffer_set_storage(const DataBufferStorage *storage) { g_storage = storage; }

extern "C" uint32_t data_buffer_area_size(int kind) {
  switch (kind) {
    case DATA_BUFFER_AREA_POOL: return sizeof(DataBuffer);
    case DATA_BUFFER_AREA_QUEUE: return sizeof(DataBufferQueue);
    case DATA_BUFFER_AREA_ED: return sizeof(DataBufferEd);
    default: return 0;
  }
}

// ---- block pool ----

extern "C" DataBuffer *data_buffer_new(int, uint32_t blockSize, void *buffer, uint32_t bufferSize) {
  uint32_t count = blockSize ? bufferSize / blockSize : 0;
  if (!buffer || count == 0 || count > DATA_BUFFER_MAX_BLOCKS) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  auto *pool = static_cast<DataBuffer *>(getArea(DATA_BUFFER_AREA_POOL));
  if (!pool) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  std::memset(pool, 0, sizeof *pool);
  int index = takeIndexFlag(0, kSharedFlags);
  if (index < 0) {
    VOD_FAILED_RETURN();
    releaseArea(DATA_BUFFER_AREA_POOL, pool);
    return nullptr;
  }
  pool->blockCount = count;
  pool->blockSize = blockSize;
  pool->base = static_cast<uint8_t *>(buffer);
  pool->index = static_cast<uint32_t>(index);
  char name[16];
  std::snprintf(name, sizeof name, "BUS%d", index);
  pool->lock = sdk_os_sem_create(name, 1, 0);
  if (!pool->lock) {
    VOD_FAILED_RETURN();
    giveIndexFlag(pool->index);
    releaseArea(DATA_BUFFER_AREA_POOL, pool);
    return nullptr;
  }
  VOD_LOG("data_buffer_new Revision: $Revision: 1.1.2.3.8.4 $ sem_name = %s\n", name);
  return pool;
}

extern "C" int data_buffer_delete(DataBuffer *pool) {
  if (!pool) {
    VOD_FAILED_RETURN();
    return -1;
  }
  giveIndexFlag(pool->index);
  sdk_os_sem_destroy(pool->lock);
  pool->lock = nullptr;
  releaseArea(DATA_BUFFER_AREA_POOL, pool);
  return 0;
}

extern "C" int data_buffer_reset(DataBuffer *pool) {
  if (!pool) {
    VOD_FAILED_RETURN();
    return -1;
  }
  std::memset(pool->blocks, 0, sizeof pool->blocks);
  pool->usedBlocks = 0;
  std::memset(pool->base, 0, size_t{pool->blockCount} * pool->blockSize);
  return 0;
}

extern "C" DataBlock *data_buffer_alloc(DataBuffer *pool, uint32_t bytes) {
  if (!pool) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  if (bytes == 0) return nullptr;
  uint32_t need = bytes / pool->blockSize + (bytes % pool->blockSize ? 1 : 0);
  if (need > pool->blockCount) return nullptr;
  SemGuard guard(pool->lock);
  for (uint32_t i = 0; i + need <= pool->blockCount; ++i) {
    if (pool->blocks[i].flags & 1) continue;
    uint32_t run = 0;
    while (run < need && !(pool->blocks[i + run].flags & 1)) ++run;
    if (run < need) {
      i += run;  // the block at i + run is in use: no run starts before it
      continue;
    }
    for (uint32_t b = i; b < i + need; ++b) pool->blocks[b] = {1, 0};
    pool->blocks[i].runLength = static_cast<uint16_t>(need);
    pool->descriptors[i] = {pool->base + size_t{i} * pool->blockSize, 0};
    pool->usedBlocks += need;
    return &pool->descriptors[i];
  }
  return nullptr;
}

extern "C" int data_buffer_free(DataBuffer *pool, DataBlock *block) {
  if (!pool || !block) {
    VOD_FAILED_RETURN();
    return -1;
  }
  SemGuard guard(pool->lock);
  auto at = reinterpret_cast<uintptr_t>(block);
  auto first = reinterpret_cast<uintptr_t>(&pool->descriptors[0]);
  auto end = reinterpret_cast<uintptr_t>(&pool->descriptors[pool->blockCount]);
  if (at < first || at >= end || (at - first) % sizeof(DataBlock) != 0) {
    VOD_ASSERT_FAILED();
    return -1;
  }
  uint32_t i = static_cast<uint32_t>((at - first) / sizeof(DataBlock));
  DataBufferBlockState &state = pool->blocks[i];
  if (block->data != pool->base + size_t{i} * pool->blockSize || !(state.flags & 1) || state.runLength == 0) {
    VOD_ASSERT_FAILED();
    return -1;
  }
  uint32_t run = state.runLength;
  pool->usedBlocks -= run;
  for (uint32_t b = i; b < i + run; ++b) pool->blocks[b] = {0, 0};
  if (run == pool->blockCount) {
    VOD_ASSERT_FAILED();
    VOD_FAILED_RETURN();
    return -1;
  }
  return 0;
}

extern "C" uint32_t data_buffer_free_bytes(DataBuffer *pool) {
  if (!pool) {
    VOD_FAILED_RETURN();
    return 0;
  }
  SemGuard guard(pool->lock);
  return (pool->blockCount - pool->usedBlocks) * pool->blockSize;
}

extern "C" uint32_t data_buffer_used_percent(DataBuffer *pool) {
  if (!pool) {
    VOD_FAILED_RETURN();
    return 0;
  }
  SemGuard guard(pool->lock);
  return pool->blockCount ? pool->usedBlocks * 100 / pool->blockCount : 0;
}

// ---- packet queue ----

extern "C" DataBufferQueue *data_buffer_queue_new(DataBufferQueue *record, DataBuffer *pool, uint32_t capacity) {
  bool lent = record == nullptr;
  DataBufferQueue *queue = lent ? static_cast<DataBufferQueue *>(getArea(DATA_BUFFER_AREA_QUEUE)) : record;
  if (!queue) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  if (capacity > DATA_BUFFER_MAX_BLOCKS) {
    VOD_ASSERT_FAILED();
    capacity = DATA_BUFFER_MAX_BLOCKS;
  }
  std::memset(queue, 0, sizeof *queue);
  int index = takeIndexFlag(0, kSharedFlags);
  if (index >= 0) queue->lock = makeSem("BU%dS", static_cast<uint32_t>(index));
  if (!queue->lock) {
    VOD_FAILED_RETURN();
    if (index >= 0) giveIndexFlag(static_cast<uint32_t>(index));
    if (lent) releaseArea(DATA_BUFFER_AREA_QUEUE, queue);
    return nullptr;
  }
  queue->capacity = capacity;
  queue->pool = pool;
  queue->index = static_cast<uint32_t>(index);
  return queue;
}

extern "C" int data_buffer_queue_delete(DataBufferQueue *queue) {
  if (!queue) {
    VOD_FAILED_RETURN();
    return -1;
  }
  giveIndexFlag(queue->index);
  sdk_os_sem_destroy(queue->lock);
  queue->lock = nullptr;
  releaseArea(DATA_BUFFER_AREA_QUEUE, queue);
  return 0;
}

#define VOD_CHECK_CONTAINER(c, bad) \
  do {                              \
    if (!(c)) {                     \
      VOD_FAILED_RETURN();          \
      return bad;                   \
    }                               \
  } while (0)

// The entry points the queue and the list share, over the flat FIFO above.
#define VOD_FIFO_ENTRY_POINTS(prefix, Type)                                  \
  extern "C" DataBlock *prefix##_pop(Type *c) {                               \
    VOD_CHECK_CONTAINER(c, nullptr);                                          \
    return fifoPop(c);                                                        \
  }                                                                           \
  extern "C" DataBlock *prefix##_peek(Type *c) {                              \
    VOD_CHECK_CONTAINER(c, nullptr);                                          \
    return fifoPeek(c);                                                       \
  }                                                                           \
  extern "C" int prefix##_remove(Type *c, DataBlock *block) {                 \
    VOD_CHECK_CONTAINER(c, -1);                                               \
    return fifoRemove(c, block);                                              \
  }                                                                           \
  extern "C" uint32_t prefix##_count(Type *c) {                               \
    VOD_CHECK_CONTAINER(c, 0);                                                \
    SemGuard guard(c->lock);                                                  \
    return fifoCount(c);                                                      \
  }                                                                           \
  extern "C" uint32_t prefix##_percent(Type *c) {                             \
    VOD_CHECK_CONTAINER(c, 0);                                                \
    return fifoPercent(c);                                                    \
  }                                                                           \
  extern "C" int prefix##_clear(Type *c) {                                    \
    VOD_CHECK_CONTAINER(c, -1);                                               \
    return fifoClear(c);                                                      \
  }

VOD_FIFO_ENTRY_POINTS(data_buffer_queue, DataBufferQueue)
VOD_FIFO_ENTRY_POINTS(data_buffer_ed, DataBufferEd)

extern "C" int data_buffer_queue_push(DataBufferQueue *queue, DataBlock *block) {
  VOD_CHECK_CONTAINER(queue, -1);
  SemGuard guard(queue->lock);
  return fifoPush(queue, block);
}

extern "C" DataBlock *data_buffer_queue_get(DataBufferQueue *queue, uint32_t index) {
  VOD_CHECK_CONTAINER(queue, nullptr);
  SemGuard guard(queue->lock);
  uint32_t count = fifoCount(queue);
  if (count == 0 || index > count) {
    VOD_ASSERT_FAILED();
    return nullptr;
  }
  return index == count ? nullptr : queue->items[queue->bottom + index];
}

extern "C" int data_buffer_queue_cut_to_iframe(DataBufferQueue *queue) {
  VOD_CHECK_CONTAINER(queue, -1);
  SemGuard guard(queue->lock);
  bool found = false;
  uint32_t i = queue->top;
  while (i > queue->bottom) {
    --i;
    DataBlock *block = queue->items[i];
    if (holdsIdrStart(block)) {
      found = true;
      const uint8_t *d = block->data;
      VOD_LOG("[DATABUFFER] found the i frame 0x%x/0x%x/0x%x/0x%x.\n", d[0], d[1], d[2], d[3]);
      break;
    }
  }
  VOD_LOG("[DATABUFFER] flag_ok = %d,i = %d,top = %d,bottom=%d.\n", found ? 1 : 0, static_cast<int>(i),
          static_cast<int>(queue->top), static_cast<int>(queue->bottom));
  if (!found) {
    VOD_ASSERT_FAILED();
    return 1;
  }
  for (uint32_t k = i; k < queue->top; ++k) {
    freeTo(queue->pool, queue->items[k]);
    queue->items[k] = nullptr;
  }
  queue->top = i;
  if (queue->top <= queue->bottom) queue->top = queue->bottom = 0;
  return 1;
}

extern "C" int data_buffer_ts_header(const uint8_t *packet, uint16_t pid, uint32_t *payloadOffset,
                                     uint32_t *pesHeaderLength) {
  constexpr uint32_t kPacket = 188;
  VOD_CHECK_CONTAINER(packet, -1);
  if (packet[0] != 0x47) VOD_ASSERT_FAILED();
  uint16_t packetPid = static_cast<uint16_t>(((packet[1] & 0x1f) << 8) | packet[2]);
  if (packetPid != pid) return -1;
  uint32_t control = (packet[3] >> 4) & 3;
  uint32_t offset = control == 1 ? 4 : control == 3 ? 5u + packet[4] : 0;
  // An adaptation field running past the packet leaves no payload to read.
  if (offset >= kPacket) return -1;
  if (payloadOffset) *payloadOffset = offset;
  if ((packet[1] & 0x40) && offset) {
    if (offset + 8 >= kPacket) return -1;
    if (pesHeaderLength) *pesHeaderLength = packet[offset + 8];
  }
  return 0;
}

extern "C" int data_buffer_rtp_info(const DataBlock *block, DataBufferRtpInfo *info) {
  constexpr uint32_t kPrefix = 4, kHeader = 12;
  if (!block || !info || !block->data || block->length < kPrefix + kHeader) {
    VOD_FAILED_RETURN();
    return -1;
  }
  const uint8_t *h = block->data + kPrefix;
  info->sequence = static_cast<uint16_t>((h[2] << 8) | h[3]);
  info->timestamp = be32(h + 4);
  info->ssrc = be32(h + 8);
  info->payloadType = h[1] & 0x7f;
  info->marker = h[1] >> 7;
  info->payloadLength = block->length - kPrefix - kHeader;
  info->payload = block->data + kPrefix + kHeader;
  return 0;
}

// ---- packet index list ----

extern "C" DataBufferEd *data_buffer_ed_new(DataBuffer *pool, uint32_t capacity) {
  auto *list = static_cast<DataBufferEd *>(getArea(DATA_BUFFER_AREA_ED));
  if (!list) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  VOD_LOG("[PTL] file %s $Revision: 1.1.2.3.8.4 $ start \n", __FILE__);
  if (capacity > DATA_BUFFER_ED_MAX_ENTRIES) {
    VOD_ASSERT_FAILED();
    capacity = DATA_BUFFER_ED_MAX_ENTRIES;
  }
  std::memset(list, 0, sizeof *list);
  int index = takeIndexFlag(kSharedFlags, kAllFlags);
  if (index >= 0) list->lock = makeSem("ED%02d", static_cast<uint32_t>(index));
  if (!list->lock) {
    VOD_FAILED_RETURN();
    if (index >= 0) giveIndexFlag(static_cast<uint32_t>(index));
    releaseArea(DATA_BUFFER_AREA_ED, list);
    return nullptr;
  }
  list->capacity = capacity;
  list->pool = pool;
  list->index = static_cast<uint32_t>(index);
  VOD_LOG("[PTL] file %s $Revision: 1.1.2.3.8.4 $ \n", __FILE__);
  return list;
}

extern "C" int data_buffer_ed_delete(DataBufferEd *list) {
  VOD_CHECK_CONTAINER(list, -1);
  giveIndexFlag(list->index);
  sdk_os_sem_destroy(list->lock);
  list->lock = nullptr;
  releaseArea(DATA_BUFFER_AREA_ED, list);
  return 0;
}

extern "C" int data_buffer_ed_push(DataBufferEd *list, DataBlock *block) {
  VOD_CHECK_CONTAINER(list, -1);
  DataBufferEdEntry entry{block, {}};
  if (data_buffer_rtp_info(block, &entry.info) != 0) return -1;
  SemGuard guard(list->lock);
  return fifoPush(list, entry);
}

extern "C" const DataBufferEdEntry *data_buffer_ed_get(DataBufferEd *list, uint32_t index) {
  VOD_CHECK_CONTAINER(list, nullptr);
  SemGuard guard(list->lock);
  return index < fifoCount(list) ? &list->items[list->bottom + index] : nullptr;
}

extern "C" int data_buffer_ed_find(DataBufferEd *list, uint16_t sequence) {
  VOD_CHECK_CONTAINER(list, -1);
  SemGuard guard(list->lock);
  for (uint32_t i = list->bottom; i < list->top; ++i)
    if (list->items[i].info.sequence == sequence) return static_cast<int>(i - list->bottom);
  return -1;
}

namespace {
// Frees and takes out every entry the predicate picks; answers how many went.
template <class Pick>
int edDropWhere(DataBufferEd *list, Pick pick) {
  SemGuard guard(list->lock);
  int dropped = 0;
  uint32_t i = list->bottom;
  while (i < list->top) {
    if (pick(list->items[i].info.sequence)) {
      freeTo(list->pool, list->items[i].block);
      fifoErase(list, i);
      ++dropped;
    } else {
      ++i;
    }
  }
  return dropped;
}
}  // namespace

extern "C" int data_buffer_ed_drop_older(DataBufferEd *list, uint16_t sequence) {
  VOD_CHECK_CONTAINER(list, -1);
  return edDropWhere(list, [sequence](uint16_t s) { return sequenceOlder(s, sequence); });
}

extern "C" int data_buffer_ed_drop_range(DataBufferEd *list, uint16_t first, uint16_t last) {
  VOD_CHECK_CONTAINER(list, -1);
  uint16_t span = static_cast<uint16_t>(last - first);
  return edDropWhere(list, [first, span](uint16_t s) { return static_cast<uint16_t>(s - first) <= span; });
}

extern "C" int data_buffer_ed_shift(DataBufferEd *list, uint32_t count) {
  VOD_CHECK_CONTAINER(list, -1);
  int dropped = 0;
  while (static_cast<uint32_t>(dropped) < count) {
    DataBlock *block = fifoPop(list);
    if (!block) break;
    freeTo(list->pool, block);
    ++dropped;
  }
  return dropped;
}
