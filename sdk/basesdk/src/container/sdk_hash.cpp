// String-keyed hash table with stable entry numbers. Entries sit in one array (number
// n at index n-1); buckets chain entry numbers; removed numbers are handed out again.
#include "sdk_hash.h"

#include "../os/ktx_internal.h"
#include "mc_mem.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kDefaultBuckets = 491;

struct Entry {
  const char *key = nullptr;
  int length = 0;
  uint32_t hash = 0;
  uintptr_t value = 0;
  int valueSize = 0;
  int next = 0;  // next entry number in the bucket
  bool live = false;
  bool kept = false;
};

inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

struct SdkHashTable {
  int flags = 0;
  std::vector<int> buckets;
  std::vector<Entry> entries;
  std::vector<int> freeNumbers;
  int live = 0;

  bool ignoreCase() const { return flags & SDK_HASH_IGNORE_CASE; }
  bool ownKeys() const { return flags & SDK_HASH_OWN_KEYS; }

  uint32_t hashOf(const char *key, int length) const {
    uint32_t h = 2166136261u;  // FNV-1a
    for (int i = 0; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(key[i]);
      h = (h ^ (ignoreCase() ? fold(c) : c)) * 16777619u;
    }
    return h;
  }

  bool same(const Entry &e, const char *key, int length) const {
    if (e.length != length) return false;
    if (!ignoreCase()) return std::memcmp(e.key, key, static_cast<size_t>(length)) == 0;
    for (int i = 0; i < length; ++i)
      if (fold(static_cast<unsigned char>(e.key[i])) != fold(static_cast<unsigned char>(key[i]))) return false;
    return true;
  }

  Entry *at(int number) {
    if (number <= 0 || number > static_cast<int>(entries.size())) return nullptr;
    Entry &e = entries[static_cast<size_t>(number - 1)];
    return e.live ? &e : nullptr;
  }

  int find(const char *key, int length, uint32_t hash) const {
    for (int n = buckets[hash % buckets.size()]; n;) {
      const Entry &e = entries[static_cast<size_t>(n - 1)];
      if (e.hash == hash && same(e, key, length)) return n;
      n = e.next;
    }
    return 0;
  }

  void link(int number) {
    Entry &e = entries[static_cast<size_t>(number - 1)];
    int &head = buckets[e.hash % buckets.size()];
    e.next = head;
    head = number;
  }

  void unlink(int number) {
    Entry &e = entries[static_cast<size_t>(number - 1)];
    int *slot = &buckets[e.hash % buckets.size()];
    while (*slot && *slot != number) slot = &entries[static_cast<size_t>(*slot - 1)].next;
    if (*slot) *slot = e.next;
  }

  void grow() {
    buckets.assign(buckets.size() * 2 + 1, 0);
    for (int n = 1; n <= static_cast<int>(entries.size()); ++n)
      if (entries[static_cast<size_t>(n - 1)].live) link(n);
  }

  void drop(int number) {
    Entry &e = entries[static_cast<size_t>(number - 1)];
    unlink(number);
    if (ownKeys()) McMem_free(const_cast<char *>(e.key), __FILE__, __LINE__);
    e = Entry{};
    freeNumbers.push_back(number);
    --live;
  }
};

namespace {

int keyLength(const char *key, int length) {
  return length > 0 ? length : static_cast<int>(std::strlen(key));
}

bool keyTooLong(int length) {
  if (length <= SDK_HASH_MAX_KEY) return false;
  ktx::print("assert failed! ");
  ktx::print("error");
  return true;
}

}  // namespace

extern "C" {

SdkHashTable *sdk_hash_create(int capacity, int flags) {
  auto *table = new (std::nothrow) SdkHashTable;
  if (!table) return nullptr;
  table->flags = flags;
  table->buckets.assign(static_cast<size_t>(capacity < 3 ? kDefaultBuckets : capacity), 0);
  return table;
}

void sdk_hash_destroy(SdkHashTable *table) {
  if (!table) return;
  if (table->ownKeys())
    for (Entry &e : table->entries)
      if (e.live) McMem_free(const_cast<char *>(e.key), __FILE__, __LINE__);
  delete table;
}

int sdk_hash_insert(SdkHashTable *table, const char *key, int length, int *found) {
  if (found) *found = 0;
  if (!table || !key) return 0;
  length = keyLength(key, length);
  if (keyTooLong(length)) return 0;
  const uint32_t hash = table->hashOf(key, length);
  if (const int existing = table->find(key, length, hash)) {
    if (found) *found = 1;
    return existing;
  }
  const char *stored = key;
  if (table->ownKeys()) {
    auto *copy = static_cast<char *>(McMem_malloc(static_cast<size_t>(length) + 1, __FILE__, __LINE__));
    if (!copy) return 0;
    std::memcpy(copy, key, static_cast<size_t>(length));
    copy[length] = '\0';
    stored = copy;
  }
  int number;
  if (!table->freeNumbers.empty()) {
    number = table->freeNumbers.back();
    table->freeNumbers.pop_back();
  } else {
    table->entries.emplace_back();
    number = static_cast<int>(table->entries.size());
  }
  Entry &e = table->entries[static_cast<size_t>(number - 1)];
  e.key = stored;
  e.length = length;
  e.hash = hash;
  e.live = true;
  table->link(number);
  if (++table->live > static_cast<int>(table->buckets.size()) * 2) table->grow();
  return number;
}

int sdk_hash_lookup(SdkHashTable *table, const char *key, int length) {
  if (!table || !key) return 0;
  length = keyLength(key, length);
  if (length > SDK_HASH_MAX_KEY) return 0;
  return table->find(key, length, table->hashOf(key, length));
}

const char *sdk_hash_getKey(SdkHashTable *table, int entry, int *keyLength) {
  Entry *e = table ? table->at(entry) : nullptr;
  if (!e) return nullptr;
  if (keyLength) *keyLength = e->length;
  return e->key;
}

int sdk_hash_setValue(SdkHashTable *table, int entry, uintptr_t value, int size) {
  Entry *e = table ? table->at(entry) : nullptr;
  if (!e) return -1;
  e->value = value;
  e->valueSize = size;
  return 1;
}

int sdk_hash_getValue(SdkHashTable *table, int entry, uintptr_t *value) {
  Entry *e = table ? table->at(entry) : nullptr;
  if (!e) return -1;
  if (value) *value = e->value;
  return 1;
}

void sdk_hash_keep(SdkHashTable *table, int entry) {
  if (Entry *e = table ? table->at(entry) : nullptr) e->kept = true;
}

int sdk_hash_compact(SdkHashTable *table) {
  if (!table) return 0;
  int removed = 0;
  for (int n = 1; n <= static_cast<int>(table->entries.size()); ++n) {
    Entry &e = table->entries[static_cast<size_t>(n - 1)];
    if (!e.live) continue;
    if (e.kept) {
      e.kept = false;
    } else {
      table->drop(n);
      ++removed;
    }
  }
  return removed;
}

int sdk_hash_remove(SdkHashTable *table, int entry) {
  if (!table || !table->at(entry)) return 0;
  table->drop(entry);
  return 1;
}

int sdk_hash_count(SdkHashTable *table) { return table ? table->live : 0; }

}  // extern "C"
