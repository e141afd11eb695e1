// The registry of built-in browser plug-ins: an array of entry-point triples that grows by
// two entries when full.
#include <cstring>

#include "common/sdk_lib_log.h"
#include "mc_mem.h"
#include "sdk_containers.h"

namespace {

// The first `count` entries are in use, out of `capacity` allocated. The zero-filled record starts
// with no array at all.
struct Registry {
  SdkNpPluginEntry *entries;
  int count;
  int capacity;
};

// Null before sdk_npplugin_init and again after sdk_npplugin_exit; the entry points test it to
// tell whether the registry exists.
Registry *registry = nullptr;

bool same(const SdkNpPluginEntry &a, const SdkNpPluginEntry &b) {
  return a.NP_GetMIMEDescription == b.NP_GetMIMEDescription && a.NP_Initialize == b.NP_Initialize &&
         a.NP_Shutdown == b.NP_Shutdown;
}

// Reads the registry without a null test, so callers must check it first.
int find(const SdkNpPluginEntry &entry) {
  for (int i = 0; i < registry->count; ++i)
    if (same(registry->entries[i], entry)) return i;
  return -1;
}

}  // namespace

extern "C" {

int sdk_npplugin_init(void) {
  // A repeated init succeeds and keeps the entries already registered.
  if (registry != nullptr) return 0;
  registry = static_cast<Registry *>(McMem_calloc(1, sizeof(Registry), __FILE__, __LINE__));
  if (registry == nullptr) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  return 0;
}

int sdk_npplugin_exit(void) {
  if (registry == nullptr) return 0;
  // The array goes first, since its pointer is held in the record freed next.
  McMem_free(registry->entries, __FILE__, __LINE__);
  McMem_free(registry, __FILE__, __LINE__);
  registry = nullptr;
  return 0;
}

int sdk_npplugin_register(const SdkNpPluginEntry *entry) {
  if (registry == nullptr || entry == nullptr) {
    LIBSDK_FAILED_RETURN();
    return 0;
  }
  // A duplicate returns 0, the same result as a failure.
  if (find(*entry) >= 0) return 0;
  if (registry->count == registry->capacity) {
    const int capacity = registry->capacity + 2;
    // Held aside so that a null result leaves the old pointer and capacity in place.
    auto *grown = static_cast<SdkNpPluginEntry *>(
        McMem_realloc(registry->entries, sizeof(SdkNpPluginEntry) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (grown == nullptr) return 0;
    registry->entries = grown;
    registry->capacity = capacity;
  }
  registry->entries[registry->count++] = *entry;
  return 1;
}

int sdk_npplugin_unregister(const SdkNpPluginEntry *entry) {
  if (registry == nullptr || entry == nullptr) return 0;
  const int at = find(*entry);
  if (at < 0) return 0;
  // Closes the gap and keeps the order: with 3 entries, removing index 0 moves 2 down. The
  // capacity stays.
  std::memmove(&registry->entries[at], &registry->entries[at + 1],
               sizeof(SdkNpPluginEntry) * static_cast<size_t>(registry->count - at - 1));
  --registry->count;
  return 1;
}

int sdk_npplugin_count(void) { return registry ? registry->count : 0; }

// Returns whether a registry exists, not how many entries it has. The caller gets the live array,
// which a later registration may move, and which is null until the first one.
int sdk_npplugin_list(const SdkNpPluginEntry **out) {
  if (out == nullptr) return 0;
  *out = registry ? registry->entries : nullptr;
  return registry ? 1 : 0;
}

int sdk_npplugin_getCount(void) { return sdk_npplugin_count(); }

int sdk_npplugin_getEntries(const SdkNpPluginEntry **out) { return sdk_npplugin_list(out); }

}  // extern "C"
