// The DVB core's private heap and its EPG event cache.
//
// The heap is one McHeap ("dvbcore", 24 MiB, serialised) shared by every DVB thread. The
// event cache is budget pool 0 of the SDK: when an allocation would pass the budget the
// pool calls dvbcore_event_reclaim once, with the pool's mutex released, and that asks the
// EIT store (through slot 80 of the "dvbcore" table) to vacate events.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "mc_mem.h"
#include "sdk_ini.h"
#include "sdk_memj.h"
#include "sdk_module.h"

namespace {
std::atomic<McHeap> g_heap{nullptr};
}

extern "C" int dvbcore_heap_initialize(void) {
  if (g_heap.load()) return 1;
  McHeap heap = McHeap_create(DVBCORE_HEAP_SIZE, MC_HEAP_SERIALIZE, "dvbcore");
  g_heap.store(heap);
  return heap ? 1 : 0;
}

extern "C" int dvbcore_heap_finalize(void) {
  if (McHeap heap = g_heap.exchange(nullptr)) McHeap_destroy(heap);
  return 1;
}

extern "C" long dvbcore_heap_usedSize(void) {
  McHeap heap = g_heap.load();
  return heap ? McHeap_getUsedSize(heap) : 0;
}

// Without a heap the calls fail rather than fall into the general heap (a null McHeap is
// the global one), so that a failed creation shows as "no memory" as documented.
extern "C" void *dvbcore_malloc(size_t size, const char *file, int line) {
  McHeap heap = g_heap.load();
  return heap ? McHeap_malloc(heap, size, file, line) : nullptr;
}

extern "C" void *dvbcore_calloc(size_t count, size_t size, const char *file, int line) {
  McHeap heap = g_heap.load();
  return heap ? McHeap_calloc(heap, count, size, file, line) : nullptr;
}

extern "C" void *dvbcore_realloc(void *block, size_t size, const char *file, int line) {
  McHeap heap = g_heap.load();
  if (!heap) return nullptr;
  if (!block) return McHeap_malloc(heap, size, file, line);
  return McHeap_realloc(heap, block, size, file, line);
}

extern "C" void dvbcore_free(void *block, const char *file, int line) {
  McHeap heap = g_heap.load();
  if (block && heap) McHeap_free(heap, block, file, line);
}

extern "C" char *dvbcore_strdup(const char *text, const char *file, int line) {
  McHeap heap = g_heap.load();
  return heap && text ? McHeap_strdup(heap, text, file, line) : nullptr;
}

extern "C" char *dvbcore_strndup(const char *text, size_t n, const char *file, int line) {
  if (!text) return nullptr;
  auto *copy = static_cast<char *>(dvbcore_calloc(1, n + 1, file, line));
  if (copy) std::memcpy(copy, text, strnlen(text, n));
  return copy;
}

namespace {
bool crtManager() {
  const char *manager = sdk_ini_getString("use-mem-manager");
  return manager && strcasecmp(manager, "crtmalloc") == 0;
}
}  // namespace

extern "C" void *dvbcore_allocPages(size_t size) {
  if (!crtManager() || size == 0) return nullptr;
  void *block = nullptr;
  return posix_memalign(&block, 4096, size) == 0 ? block : nullptr;
}

extern "C" void dvbcore_freePages(void *block) {
  if (block && crtManager()) std::free(block);
}

// ---- Event cache ----

extern "C" int dvbcore_event_initialize(void) {
  uint32_t size = 0;
  DVBSetting_getProperty(DVB_SETTING_EVENT_CACHE_SIZE, &size);
  DVBC_LOG("[DVB][EIT][MEMORY] event_cache_size = %x\n", size);
  sdk_memj_init(DVBCORE_EVENT_POOL, static_cast<long>(size), dvbcore_event_reclaim, nullptr);
  return 1;
}

extern "C" int dvbcore_event_finalize(void) {
  sdk_memj_exit(DVBCORE_EVENT_POOL);
  return 1;
}

extern "C" void *dvbcore_event_malloc(size_t size, const char *file, int line) {
  return sdk_memj_malloc(DVBCORE_EVENT_POOL, size, file, line);
}

extern "C" void *dvbcore_event_calloc(size_t count, size_t size, const char *file, int line) {
  return sdk_memj_calloc(DVBCORE_EVENT_POOL, count, size, file, line);
}

extern "C" void *dvbcore_event_realloc(void *block, size_t size, const char *file, int line) {
  return sdk_memj_realloc(DVBCORE_EVENT_POOL, block, size, file, line);
}

extern "C" void dvbcore_event_free(void *block, const char *file, int line) {
  sdk_memj_free(DVBCORE_EVENT_POOL, block, file, line);
}

extern "C" char *dvbcore_event_strdup(const char *text, const char *file, int line) {
  return sdk_memj_strdup(DVBCORE_EVENT_POOL, text, file, line);
}

extern "C" char *dvbcore_event_strndup(const char *text, size_t n, const char *file, int line) {
  return sdk_memj_strndup(DVBCORE_EVENT_POOL, text, n, file, line);
}

extern "C" int dvbcore_event_isReclaiming(void) { return sdk_memj_isReclaiming(DVBCORE_EVENT_POOL); }
extern "C" void dvbcore_event_lock(void) {}
extern "C" void dvbcore_event_unlock(void) {}
extern "C" int dvbcore_event_blockSize(void) { return DVBCORE_EVENT_BLOCK_SIZE; }

extern "C" void dvbcore_event_reclaim(void *) {
  void *table = nullptr;
  if (!sdk_queryModule("dvbcore", &table) || !table) return;
  using Vacate = int (*)(uintptr_t, uintptr_t, uintptr_t);
  auto vacate = reinterpret_cast<Vacate>(static_cast<void **>(table)[80]);
  if (vacate) vacate(0, 0, 0);
}
