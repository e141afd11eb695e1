// Budget pools over the general heap (see sdk_memj.h).
//
// Lock order: a pool's mutex is the innermost lock and is never held while the reclaim
// callback runs; the callback may take any lock and free blocks of the same pool.
#include "sdk_memj.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "mc_mem.h"
#include "sdk_print.h"

namespace {

// Each pool is a byte budget laid over the general heap, not a separate arena. An allocation
// reserves its bytes under the pool's mutex, then takes memory from McMem with that mutex
// released, and stores the size in a prefix before the returned pointer. Free and realloc read
// that prefix to correct the count, so a block must come back through these functions with the
// index it was allocated under. Only caller bytes count towards the budget, not the prefix.
constexpr size_t kPrefix = alignof(std::max_align_t);
static_assert(kPrefix >= sizeof(size_t), "the prefix holds the block's size");

// `used` is guarded by the mutex and may exceed `budget` after a live pool is given a smaller one;
// reservations then fail until enough is freed.
struct Pool {
  std::mutex mutex;
  bool live = false;
  long budget = 0;
  long used = 0;
  bool reclaiming = false;
  SdkMemjReclaim reclaim = nullptr;
  void *user = nullptr;
};

Pool g_pools[SDK_MEMJ_POOLS];

Pool *poolAt(int index) { return index >= 0 && index < SDK_MEMJ_POOLS ? &g_pools[index] : nullptr; }

// Valid only for pointers returned by this file's allocators. The prefix is one maximum alignment
// wide, so the caller's pointer stays as aligned as the heap's.
size_t &prefixOf(void *block) { return *reinterpret_cast<size_t *>(static_cast<char *>(block) - kPrefix); }

// Reserves `size` bytes of the budget, reclaiming once when they do not fit. The mutex is
// held on entry and on return (released around the callback). False when refused.
bool reserve(Pool &pool, std::unique_lock<std::mutex> &lock, size_t size) {
  if (!pool.live) return false;
  // With budget 1000 and used 900, a request for 200 exceeds the 100 left and runs the callback;
  // if that frees 150, used is 750 and the request fits, giving 950.
  if (static_cast<long>(size) > pool.budget - pool.used && pool.reclaim) {
    // Copied while locked, since the pool may be re-initialised or closed once the mutex is
    // released.
    SdkMemjReclaim reclaim = pool.reclaim;
    void *user = pool.user;
    pool.reclaiming = true;
    lock.unlock();
    reclaim(user);
    lock.lock();
    pool.reclaiming = false;
  }
  // Both conditions are tested again because other threads may have allocated, or closed the pool,
  // during the callback.
  if (!pool.live || static_cast<long>(size) > pool.budget - pool.used) return false;
  pool.used += static_cast<long>(size);
  return true;
}

void release(Pool &pool, size_t size) {
  std::lock_guard guard(pool.mutex);
  pool.used -= static_cast<long>(size);
}

}  // namespace

extern "C" int sdk_memj_init(int index, long budget, SdkMemjReclaim reclaim, void *user) {
  Pool *pool = poolAt(index);
  if (!pool || budget < 0) return 0;
  std::lock_guard guard(pool->mutex);
  // Initialising a live pool changes its budget and callback but keeps the count of blocks still
  // out.
  if (!pool->live) pool->used = 0;
  pool->live = true;
  pool->budget = budget;
  pool->reclaim = reclaim;
  pool->user = user;
  return 1;
}

extern "C" void sdk_memj_exit(int index) {
  Pool *pool = poolAt(index);
  if (!pool) return;
  long used;
  {
    std::lock_guard guard(pool->mutex);
    if (!pool->live) return;
    pool->live = false;
    pool->reclaim = nullptr;
    pool->user = nullptr;
    // Outstanding blocks are only reported here, not freed.
    used = pool->used;
  }
  sdk_printf("[MEMJ] %u not free.\n", static_cast<unsigned>(used));
}

extern "C" void *sdk_memj_malloc(int index, size_t size, const char *file, int line) {
  Pool *pool = poolAt(index);
  if (!pool || size == 0 || size > SIZE_MAX - kPrefix) return nullptr;
  {
    std::unique_lock lock(pool->mutex);
    // Reserving before the heap call stops two threads from both claiming the same remaining
    // bytes.
    if (!reserve(*pool, lock, size)) return nullptr;
  }
  auto *raw = static_cast<char *>(McMem_malloc(size + kPrefix, file, line));
  if (!raw) {
    release(*pool, size);
    return nullptr;
  }
  *reinterpret_cast<size_t *>(raw) = size;
  return raw + kPrefix;
}

extern "C" void *sdk_memj_calloc(int index, size_t count, size_t size, const char *file, int line) {
  if (count != 0 && size > SIZE_MAX / count) return nullptr;
  void *block = sdk_memj_malloc(index, count * size, file, line);
  if (block) std::memset(block, 0, count * size);
  return block;
}

extern "C" void sdk_memj_free(int index, void *block, const char *file, int line) {
  Pool *pool = poolAt(index);
  if (!pool || !block) return;
  // The size must be read before McMem_free, because it lives inside the block being freed.
  release(*pool, prefixOf(block));
  McMem_free(static_cast<char *>(block) - kPrefix, file, line);
}

extern "C" void *sdk_memj_realloc(int index, void *block, size_t size, const char *file, int line) {
  if (!block) return sdk_memj_malloc(index, size, file, line);
  Pool *pool = poolAt(index);
  if (!pool) return nullptr;
  if (size == 0) {
    sdk_memj_free(index, block, file, line);
    return nullptr;
  }
  if (size > SIZE_MAX - kPrefix) return nullptr;
  const size_t old = prefixOf(block);
  {
    // The old block's bytes leave the count while the new size is checked against the
    // budget; whenever the block stays as it was they are counted again.
    std::unique_lock lock(pool->mutex);
    // With budget 1000, used 900 and a block growing from 300 to 350, used drops to 600, 350 fits
    // in the 400 left, and used becomes 950. The reclaim callback must not free the block being
    // resized.
    pool->used -= static_cast<long>(old);
    if (!reserve(*pool, lock, size)) {
      pool->used += static_cast<long>(old);
      return nullptr;
    }
  }
  auto *raw = static_cast<char *>(McMem_realloc(static_cast<char *>(block) - kPrefix, size + kPrefix, file, line));
  if (!raw) {
    std::lock_guard guard(pool->mutex);
    // A failed heap call leaves the old block valid, so the count returns to its size: 950 + 300 -
    // 350 = 900.
    pool->used += static_cast<long>(old) - static_cast<long>(size);
    return nullptr;
  }
  *reinterpret_cast<size_t *>(raw) = size;
  return raw + kPrefix;
}

extern "C" char *sdk_memj_strdup(int index, const char *text, const char *file, int line) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  auto *copy = static_cast<char *>(sdk_memj_malloc(index, n + 1, file, line));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

extern "C" char *sdk_memj_strndup(int index, const char *text, size_t n, const char *file, int line) {
  if (!text) return nullptr;
  // The full n + 1 bytes are charged even for shorter text, and the zero fill supplies the
  // terminator. If n + 1 wraps to 0, the allocation returns null.
  auto *copy = static_cast<char *>(sdk_memj_calloc(index, 1, n + 1, file, line));
  if (copy) std::memcpy(copy, text, strnlen(text, n));
  return copy;
}

extern "C" int sdk_memj_isReclaiming(int index) {
  Pool *pool = poolAt(index);
  if (!pool) return 0;
  // The callback can call this without deadlock, as reserve has released the mutex by then.
  std::lock_guard guard(pool->mutex);
  return pool->reclaiming ? 1 : 0;
}

extern "C" long sdk_memj_getUsed(int index) {
  Pool *pool = poolAt(index);
  if (!pool) return 0;
  std::lock_guard guard(pool->mutex);
  // Still answers after sdk_memj_exit, unlike the budget, which then reads 0.
  return pool->used;
}

extern "C" long sdk_memj_getBudget(int index) {
  Pool *pool = poolAt(index);
  if (!pool) return 0;
  std::lock_guard guard(pool->mutex);
  return pool->live ? pool->budget : 0;
}
