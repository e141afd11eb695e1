// The SDK allocator: a header before every block (size, heap, allocation site), the
// chosen manager's heap limit, optional guards, statistics and private heaps. All
// managers sit on the C runtime's allocator; what differs is the limit they enforce.
#include "mc_mem.h"

#include "../os/ktx_internal.h"
#include "mem_internal.h"
#include "sdk_print.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <malloc.h>
#include <unistd.h>

struct McHeapRecord;

namespace {

constexpr uint32_t kLive = 0x4d634d65u;
constexpr uint32_t kFreed = 0x46524545u;
constexpr uint16_t kCounted = 1;  // counted in the global figures of its generation
constexpr uint16_t kGuarded = 2;
constexpr size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xfd;

// The C allocator keeps its own links in the first 16 bytes of a freed block, so the
// magic word sits past them and still reads "freed" when a block is freed twice.
struct alignas(16) BlockHeader {
  BlockHeader *prev, *next;   // chain of a private heap's blocks
  uint64_t size;
  uint32_t magic;
  uint16_t flags;
  uint16_t generation;        // allocator generation of a counted block
  uint32_t trackGeneration;   // tracker generation of `site`
  uint32_t reserved;
  McHeapRecord *heap;         // null for the global heap
  mem::Site *site;
  uint64_t padding;
  unsigned char front[kGuard];  // front guard when kGuarded, right before the block
};
static_assert(sizeof(BlockHeader) % 16 == 0, "blocks keep 16-byte alignment");
static_assert(offsetof(BlockHeader, front) + kGuard == sizeof(BlockHeader), "the front guard touches the block");

BlockHeader *headerOf(void *block) { return reinterpret_cast<BlockHeader *>(block) - 1; }
void *blockOf(BlockHeader *h) { return h + 1; }

enum class Manager { Xmem, Dlmalloc, Crt, System };

struct GlobalState {
  std::atomic<bool> initialised{false};
  std::atomic<uint16_t> generation{1};
  std::atomic<int> manager{static_cast<int>(Manager::Xmem)};
  std::atomic<long> limit{0};        // 0 = none
  std::atomic<long> maxBlock{0};     // 0 = none
  std::atomic<bool> guards{false};
  std::atomic<long> budget{0};
  std::atomic<long> used{0};
  std::atomic<long> peak{0};
  std::atomic<long> faults{0};
};
GlobalState g;

long physicalBytes(int name) {
  const long pages = sysconf(name);
  const long page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? pages * page : 0;
}

void raisePeak(std::atomic<long> &peak, long value) {
  long seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

struct McHeapRecord {
  std::string name;
  long limit = 0;
  int flags = 0;
  std::mutex lock;
  long used = 0;
  long peak = 0;
  long blocks = 0;
  BlockHeader *first = nullptr;
};

namespace {

// Reserves `size` bytes against the limit of the global heap or of a private heap.
bool reserve(McHeapRecord *heap, size_t size, uint16_t *flags) {
  if (heap) {
    std::lock_guard<std::mutex> lock(heap->lock);
    if (heap->limit > 0 && static_cast<long>(size) > heap->limit - heap->used) return false;
    heap->used += static_cast<long>(size);
    heap->peak = std::max(heap->peak, heap->used);
    ++heap->blocks;
    return true;
  }
  if (!g.initialised.load(std::memory_order_relaxed)) return true;  // the C runtime's fall-back
  const long maxBlock = g.maxBlock.load(std::memory_order_relaxed);
  if (maxBlock > 0 && static_cast<long>(size) > maxBlock) return false;
  const long limit = g.limit.load(std::memory_order_relaxed);
  const long now = g.used.fetch_add(static_cast<long>(size), std::memory_order_relaxed) + static_cast<long>(size);
  if (limit > 0 && now > limit) {
    g.used.fetch_sub(static_cast<long>(size), std::memory_order_relaxed);
    return false;
  }
  raisePeak(g.peak, now);
  *flags |= kCounted;
  return true;
}

void unreserve(McHeapRecord *heap, const BlockHeader *h) {
  if (heap) {
    heap->used -= static_cast<long>(h->size);
    --heap->blocks;
    return;
  }
  if ((h->flags & kCounted) && h->generation == g.generation.load(std::memory_order_relaxed))
    g.used.fetch_sub(static_cast<long>(h->size), std::memory_order_relaxed);
}

// Marks a block freed just before it goes back to the C allocator; the store must not be
// dropped as dead, since a second free reads it.
void markFreed(BlockHeader *h) { *static_cast<volatile uint32_t *>(&h->magic) = kFreed; }

// Zeroed memory comes from calloc: a large block is fresh pages from the system, which are
// zero already and stay unused memory until written, where clearing it would touch every page.
void *rawAlloc(size_t bytes, bool zeroed) {
  void *p = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  if (!p) {
    // One retry after handing cached memory back.
    McMem_trimHeaps();
    p = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  }
  return p;
}

// Checks the block's guards; reports and counts a fault. True when they are intact.
bool guardsIntact(BlockHeader *h, const char *file, int line) {
  if (!(h->flags & kGuarded)) return true;
  const unsigned char *back = static_cast<unsigned char *>(blockOf(h)) + h->size;
  bool front = true, rear = true;
  for (size_t i = 0; i < kGuard; ++i) {
    front = front && h->front[i] == kGuardByte;
    rear = rear && back[i] == kGuardByte;
  }
  if (front && rear) return true;
  g.faults.fetch_add(1);
  ktx::print("[ktx][mem] guard %s%s%s broken on block %p (%lu bytes, from %s:%d), found at %s:%d\n",
             front ? "" : "before", front || rear ? "" : " and ", rear ? "" : "after", blockOf(h),
             static_cast<unsigned long>(h->size), h->site ? h->site->file : "?", h->site ? h->site->line : 0,
             file ? file : "?", line);
  return false;
}

// A block handed to free or realloc must be live: otherwise it is reported and left alone.
bool checkLive(BlockHeader *h, const char *what, const char *file, int line) {
  if (h->magic == kLive) return true;
  g.faults.fetch_add(1);
  ktx::print("[ktx][mem] %s of %s block %p at %s:%d ignored\n", what,
             h->magic == kFreed ? "a freed" : "an unknown", static_cast<void *>(blockOf(h)), file ? file : "?", line);
  return false;
}

void *allocate(McHeapRecord *heap, size_t size, const char *file, int line, bool zeroed = false) {
  if (size == 0 || size > (SIZE_MAX >> 2)) return nullptr;
  uint16_t flags = 0;
  if (!reserve(heap, size, &flags)) return nullptr;
  const bool guarded = g.guards.load(std::memory_order_relaxed);
  auto *h = static_cast<BlockHeader *>(rawAlloc(sizeof(BlockHeader) + size + (guarded ? kGuard : 0), zeroed));
  if (!h) {
    BlockHeader fake{};
    fake.size = size;
    fake.flags = flags;
    fake.generation = g.generation.load(std::memory_order_relaxed);
    if (heap) {
      std::lock_guard<std::mutex> lock(heap->lock);
      unreserve(heap, &fake);
    } else {
      unreserve(nullptr, &fake);
    }
    return nullptr;
  }
  h->size = size;
  h->magic = kLive;
  h->flags = static_cast<uint16_t>(flags | (guarded ? kGuarded : 0));
  h->generation = g.generation.load(std::memory_order_relaxed);
  h->heap = heap;
  h->site = mem::trackAlloc(file, line, size, &h->trackGeneration);
  h->prev = h->next = nullptr;
  if (guarded) {
    std::memset(h->front, kGuardByte, kGuard);
    std::memset(static_cast<unsigned char *>(blockOf(h)) + size, kGuardByte, kGuard);
  }
  if (heap) {
    std::lock_guard<std::mutex> lock(heap->lock);
    h->next = heap->first;
    if (heap->first) heap->first->prev = h;
    heap->first = h;
  }
  return blockOf(h);
}

// Releases a live block (guards already checked by the caller when wanted).
void release(BlockHeader *h) {
  McHeapRecord *heap = h->heap;
  if (heap) {
    std::lock_guard<std::mutex> lock(heap->lock);
    if (h->prev) h->prev->next = h->next;
    else heap->first = h->next;
    if (h->next) h->next->prev = h->prev;
    unreserve(heap, h);
  } else {
    unreserve(nullptr, h);
  }
  if (h->site) mem::trackFree(h->site, h->trackGeneration, h->size);
  markFreed(h);
  std::free(h);
}

void freeBlock(void *block, const char *file, int line) {
  if (!block) return;
  BlockHeader *h = headerOf(block);
  if (!checkLive(h, "free", file, line)) return;
  guardsIntact(h, file, line);
  release(h);
}

void *reallocate(McHeapRecord *heap, void *block, size_t size, const char *file, int line) {
  if (!block) return allocate(heap, size, file, line);
  if (size == 0) {
    freeBlock(block, file, line);
    return nullptr;
  }
  BlockHeader *h = headerOf(block);
  if (!checkLive(h, "realloc", file, line)) return nullptr;
  guardsIntact(h, file, line);
  if (h->size == size) return block;
  void *moved = allocate(h->heap, size, file, line);
  if (!moved) return nullptr;  // the old block stays valid
  std::memcpy(moved, block, std::min<size_t>(h->size, size));
  release(h);
  return moved;
}

void *callocate(McHeapRecord *heap, size_t count, size_t size, const char *file, int line) {
  if (count != 0 && size > SIZE_MAX / count) return nullptr;
  return allocate(heap, count * size, file, line, true);
}

char *duplicate(McHeapRecord *heap, const char *text, const char *file, int line) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto *p = static_cast<char *>(allocate(heap, n, file, line));
  if (p) std::memcpy(p, text, n);
  return p;
}

Manager managerNamed(const char *name) {
  if (!name || !*name || strcasecmp(name, "xmem") == 0) return Manager::Xmem;
  if (strcasecmp(name, "dlmalloc") == 0) return Manager::Dlmalloc;
  if (strcasecmp(name, "crtmalloc") == 0) return Manager::Crt;
  if (strcasecmp(name, "system") == 0) return Manager::System;
  ktx::log(1, "[ktx][mem] unknown use-mem-manager \"%s\", using xmem\n", name);
  return Manager::Xmem;
}

bool isXmem() { return g.initialised.load() && g.manager.load() == static_cast<int>(Manager::Xmem); }

}  // namespace

extern "C" {

int McMem_initialize(int /*flags*/) {
  if (g.initialised.load()) return 1;
  const Manager manager = managerNamed(ktx::iniString("use-mem-manager"));
  long heapMiB = ktx::iniInt("xmem-heap-size");
  if (heapMiB <= 0) heapMiB = 90;
  const long maxBlockKiB = ktx::iniInt("xmem-max-block-size");
  g.manager.store(static_cast<int>(manager));
  g.limit.store(manager == Manager::Xmem ? heapMiB * 1024L * 1024L : 0);
  g.maxBlock.store(manager == Manager::Xmem && maxBlockKiB > 0 ? maxBlockKiB * 1024L : 0);
  g.guards.store(ktx::iniBool("use-mem-check") != 0);
  g.used.store(0);
  g.peak.store(0);
  g.initialised.store(true);
  return 1;
}

void McMem_finalize(void) {
  if (!g.initialised.exchange(false)) return;
  // Blocks still live keep working; they no longer count in any figure.
  uint16_t next = static_cast<uint16_t>(g.generation.load() + 1);
  if (next == 0) next = 1;
  g.generation.store(next);
  g.used.store(0);
  g.peak.store(0);
  g.budget.store(0);
  g.guards.store(false);
  g.limit.store(0);
  g.maxBlock.store(0);
}

void *McMem_malloc(size_t size, const char *file, int line) { return allocate(nullptr, size, file, line); }
void *McMem_calloc(size_t count, size_t size, const char *file, int line) {
  return callocate(nullptr, count, size, file, line);
}
void *McMem_realloc(void *block, size_t size, const char *file, int line) {
  return reallocate(nullptr, block, size, file, line);
}
char *McMem_strdup(const char *text, const char *file, int line) { return duplicate(nullptr, text, file, line); }
void McMem_free(void *block, const char *file, int line) { freeBlock(block, file, line); }

void *McMem_mallocPlain(size_t size) { return allocate(nullptr, size, __FILE__, __LINE__); }
void McMem_freePlain(void *block) { freeBlock(block, __FILE__, __LINE__); }

void McMem_setSize(long bytes) { g.budget.store(bytes > 0 ? bytes : 0); }
long McMem_getSize(void) { return g.budget.load(); }

long McMem_getUsedSize(void) { return g.used.load(); }
long McMem_getPeakSize(void) { return g.peak.load(); }

long McMem_getTotalSize(void) {
  if (const long budget = g.budget.load(); budget > 0) return budget;
  if (const long limit = g.limit.load(); limit > 0) return limit;
  return physicalBytes(_SC_PHYS_PAGES);
}

long McMem_getFreeSize(void) { return std::max(0L, McMem_getTotalSize() - g.used.load()); }

long McMem_heap0FreeSize(void) {
  if (const long limit = g.limit.load(); limit > 0) return std::max(0L, limit - g.used.load());
  return physicalBytes(_SC_AVPHYS_PAGES);
}

long McMem_getUsedMemory(void) { return 0; }

void McMem_statInfo(long *peak, long *total, long *used) {
  const long inUse = g.used.load();
  // The xmem manager reports one figure, the bytes in use, in all three.
  const bool xmem = isXmem();
  if (peak) *peak = xmem ? inUse : g.peak.load();
  if (total) *total = xmem ? inUse : McMem_getTotalSize();
  if (used) *used = inUse;
}

void McMem_report(const char *file, const char *tag, int line) {
  ktx::print("[ktx][mem] %s %s(%d): used %ld peak %ld total %ld free %ld (tm=%u)\n", file ? file : "?",
             tag ? tag : "", line, g.used.load(), g.peak.load(), McMem_getTotalSize(), McMem_getFreeSize(),
             static_cast<unsigned>(sdk_time_getMs()));
}

void McMem_trimHeaps(void) { malloc_trim(0); }

long McMem_guardFaults(void) { return g.faults.load(); }

McHeap McHeap_create(long size, int flags, const char *name) {
  McHeapRecord *heap = size >= 0 ? new (std::nothrow) McHeapRecord : nullptr;
  if (!heap) {
    ktx::print("[ktx][mem][heap]create(%ld,%ld,%ld) failed!\n", size, static_cast<long>(flags),
               static_cast<long>(reinterpret_cast<uintptr_t>(name)));
    return nullptr;
  }
  heap->name = name ? name : "";
  heap->limit = size;
  heap->flags = flags;
  return heap;
}

void McHeap_destroy(McHeap heap) {
  if (!heap) return;  // the global heap is never destroyed
  BlockHeader *h;
  {
    std::lock_guard<std::mutex> lock(heap->lock);
    h = heap->first;
    heap->first = nullptr;
    if (heap->blocks > 0)
      ktx::print("[ktx][mem][heap]destroy(%s): %ld blocks, %ld bytes still allocated\n", heap->name.c_str(),
                 heap->blocks, heap->used);
  }
  while (h) {
    BlockHeader *next = h->next;
    ktx::print("[ktx][mem][heap]  %p %lu bytes from %s:%d\n", blockOf(h), static_cast<unsigned long>(h->size),
               h->site ? h->site->file : "?", h->site ? h->site->line : 0);
    guardsIntact(h, __FILE__, __LINE__);
    if (h->site) mem::trackFree(h->site, h->trackGeneration, h->size);
    markFreed(h);
    std::free(h);
    h = next;
  }
  delete heap;
}

void *McHeap_malloc(McHeap heap, size_t size, const char *file, int line) { return allocate(heap, size, file, line); }
void *McHeap_calloc(McHeap heap, size_t count, size_t size, const char *file, int line) {
  return callocate(heap, count, size, file, line);
}
void *McHeap_realloc(McHeap heap, void *block, size_t size, const char *file, int line) {
  return reallocate(heap, block, size, file, line);
}
char *McHeap_strdup(McHeap heap, const char *text, const char *file, int line) {
  return duplicate(heap, text, file, line);
}
void McHeap_free(McHeap /*heap: the block knows its heap*/, void *block, const char *file, int line) {
  freeBlock(block, file, line);
}

long McHeap_getUsedSize(McHeap heap) {
  if (!heap) return g.used.load();
  std::lock_guard<std::mutex> lock(heap->lock);
  return heap->used;
}

long McHeap_getBlockCount(McHeap heap) {
  if (!heap) return -1;
  std::lock_guard<std::mutex> lock(heap->lock);
  return heap->blocks;
}

}  // extern "C"
