// The module registry: a 101-bucket table of copied SdkModule records under a
// readers-writer lock, and cached lookups of the well-known modules.
#include "sdk_module.h"

#include "sdk_hash.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace {

// Registration stores a heap copy of the caller's record under its name, and lookups hand out the
// record or its table pointer. Writers hold the lock exclusively and readers share it. The four
// well-known modules skip the lock while their cached generation matches the registry's, and
// removing records bumps that generation. sdk_modBridge_initialize must run before registrations
// can succeed.
constexpr int kBuckets = 101;

struct Registry {
  std::shared_mutex lock;
  SdkHashTable *table = nullptr;  // name -> SdkModule*
  // Bumped whenever a record goes away, so cached tables are looked up again.
  std::atomic<uint64_t> generation{1};
};

Registry &registry() {
  static Registry r;
  return r;
}

// The caller must hold the lock, shared or exclusive. Valid entry numbers start at 1, so zero or
// less means not found.
SdkModule *findLocked(Registry &r, const char *name) {
  if (!r.table || !name) return nullptr;
  const int entry = sdk_hash_lookup(r.table, name, -1);
  uintptr_t value = 0;
  if (entry <= 0 || sdk_hash_getValue(r.table, entry, &value) != 1) return nullptr;
  return reinterpret_cast<SdkModule *>(value);
}

// Generation 0 never matches a registry that starts at 1, so the first call takes the slow path.
struct CachedOps {
  const char *name;
  std::atomic<uint64_t> generation{0};
  std::atomic<void *> table{nullptr};
};

void *cachedOps(CachedOps &cache) {
  Registry &r = registry();
  if (cache.generation.load(std::memory_order_acquire) == r.generation.load(std::memory_order_acquire))
    return cache.table.load(std::memory_order_acquire);
  // Filled under the shared lock: no record can go away meanwhile, so every filler of
  // one generation stores the same table.
  std::shared_lock<std::shared_mutex> g(r.lock);
  SdkModule *m = findLocked(r, cache.name);
  if (!m || !m->table) return nullptr;  // only a present module is cached
  // The table is stored before the generation, so a reader that sees the new generation also sees
  // its table.
  cache.table.store(m->table, std::memory_order_release);
  cache.generation.store(r.generation.load(std::memory_order_relaxed), std::memory_order_release);
  return m->table;
}

CachedOps g_control{"control"};
CachedOps g_browserapp{"browserapp"};
CachedOps g_netdev{"netdev"};
CachedOps g_dvbcore{"dvbcore"};

void destroyRecords(SdkHashTable *table) {
  // The walk ends after `live` values, not at a fixed index, because removals leave gaps. With
  // entries 1 and 3 live, n = 2 is skipped and the loop stops after n = 3.
  for (int n = 1, seen = 0, live = sdk_hash_count(table); seen < live; ++n) {
    uintptr_t value = 0;
    if (sdk_hash_getValue(table, n, &value) != 1) continue;
    ++seen;
    delete reinterpret_cast<SdkModule *>(value);
  }
  sdk_hash_destroy(table);
}

}  // namespace

extern "C" {

int sdk_modBridge_initialize(void) {
  Registry &r = registry();
  std::unique_lock<std::shared_mutex> g(r.lock);
  if (!r.table) r.table = sdk_hash_create(kBuckets, SDK_HASH_OWN_KEYS);
  return r.table ? 1 : 0;
}

void sdk_modBridge_finalize(void) {
  Registry &r = registry();
  std::unique_lock<std::shared_mutex> g(r.lock);
  if (!r.table) return;
  destroyRecords(r.table);
  r.table = nullptr;
  // Without this bump, the cached getters would keep returning tables of deleted records.
  r.generation.fetch_add(1, std::memory_order_acq_rel);
}

int sdk_registerModule(const char *name, const SdkModule *record) {
  if (!name || !record) return 0;
  Registry &r = registry();
  std::unique_lock<std::shared_mutex> g(r.lock);
  if (!r.table) return 0;
  int found = 0;
  const int entry = sdk_hash_insert(r.table, name, -1, &found);
  // No generation bump is needed for a new name, since a missing module is never cached.
  if (entry <= 0 || found) return 0;  // the first registration of a name wins
  auto *copy = new SdkModule(*record);
  // The exclusive lock hides the entry from readers until its value is set. The copy is later
  // deleted by unregistration or finalize.
  sdk_hash_setValue(r.table, entry, reinterpret_cast<uintptr_t>(copy), sizeof copy);
  return 1;
}

int sdk_unregisterModule(const char *name) {
  Registry &r = registry();
  std::unique_lock<std::shared_mutex> g(r.lock);
  if (!r.table || !name) return 0;
  const int entry = sdk_hash_lookup(r.table, name, -1);
  uintptr_t value = 0;
  if (entry <= 0 || sdk_hash_getValue(r.table, entry, &value) != 1) return 0;
  // The value was fetched first, because the entry number is of no use once removed. A cache
  // filled at generation 1 misses after the bump to 2 and looks the name up again.
  sdk_hash_remove(r.table, entry);
  delete reinterpret_cast<SdkModule *>(value);
  r.generation.fetch_add(1, std::memory_order_acq_rel);
  return 1;
}

int sdk_queryModule(const char *name, void **outTable) {
  Registry &r = registry();
  std::shared_lock<std::shared_mutex> g(r.lock);
  SdkModule *m = findLocked(r, name);
  if (!m) return 0;
  // `outTable` may be null to test for presence alone, and is left untouched when the name is not
  // found.
  if (outTable) *outTable = m->table;
  return 1;
}

void *sdk_getModuleOps(const char *name) {
  Registry &r = registry();
  std::shared_lock<std::shared_mutex> g(r.lock);
  SdkModule *m = findLocked(r, name);
  // Null means either no such module or one registered with a null table; sdk_queryModule tells
  // them apart.
  return m ? m->table : nullptr;
}

SdkModule *sdk_findModule(const char *name) {
  Registry &r = registry();
  std::shared_lock<std::shared_mutex> g(r.lock);
  // The lock ends on return, so the record pointer is good only until the module is unregistered
  // or the registry finalized.
  return findLocked(r, name);
}

SdkModule *sdk_getModuleRecord(const char *name) { return sdk_findModule(name); }

void *sdk_getControlOps(void) { return cachedOps(g_control); }
void *sdk_getBrowserappOps(void) { return cachedOps(g_browserapp); }
void *sdk_getNetdevOps(void) { return cachedOps(g_netdev); }
void *sdk_getDvbcoreOps(void) { return cachedOps(g_dvbcore); }

}  // extern "C"
