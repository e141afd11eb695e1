// DvbcList, the DVB shell's growable list of pointer-sized values (see dvbc_list.h).
#include "dvbc_list.h"

#include <climits>
#include <cstring>

#include "dvbcore_mem.h"

namespace {

const DvbcListOps kOps = {DvbcList_clear,    DvbcList_release,  DvbcList_append,   DvbcList_removeValue,
                          DvbcList_adopt,    DvbcList_appendAll, DvbcList_removeAt, DvbcList_get,
                          DvbcList_find,     DvbcList_collect,  DvbcList_copyItems, DvbcList_rewind,
                          DvbcList_next};

bool filtered(uintptr_t key, DvbcListPredicate predicate) { return key != 0 && predicate != nullptr; }

// The first index from `from` whose entry matches, or the count.
int matchFrom(const DvbcList *list, int from, uintptr_t key, DvbcListPredicate predicate) {
  int i = from;
  while (i < list->count && !predicate(list->entries[i], key)) ++i;
  return i;
}

}  // namespace

extern "C" DvbcList *DvbcList_create(void) {
  auto *list = static_cast<DvbcList *>(DVBC_CALLOC(1, sizeof(DvbcList)));
  if (!list) return nullptr;
  list->ops = &kOps;
  list->cursor = -1;
  return list;
}

extern "C" int DvbcList_destroy(DvbcList *list) {
  if (!list) return 0;
  list->ops = nullptr;
  DVBC_FREE(list);
  return 1;
}

extern "C" int DvbcList_clear(DvbcList *list) {
  if (!list) return 0;
  if (list->entries) std::memset(list->entries, 0, sizeof(uintptr_t) * static_cast<size_t>(list->count));
  list->count = 0;
  list->cursor = -1;
  return 1;
}

extern "C" int DvbcList_release(DvbcList *list, DvbcListRelease release) {
  if (!list) return 0;
  if (release && list->entries) {
    for (int i = 0; i < list->count; ++i) {
      release(reinterpret_cast<void *>(list->entries[i]), __FILE__, __LINE__);
      list->entries[i] = 0;
    }
  }
  DVBC_FREE(list->entries);
  list->entries = nullptr;
  list->capacity = 0;
  list->count = 0;
  list->cursor = -1;
  return 1;
}

extern "C" int DvbcList_append(DvbcList *list, uintptr_t value, int step) {
  if (!list) return 0;
  if (list->count >= list->capacity) {
    if (step < 1 || list->capacity > INT_MAX - step) return 0;
    const int capacity = list->capacity + step;
    auto *grown = static_cast<uintptr_t *>(DVBC_REALLOC(list->entries, sizeof(uintptr_t) * static_cast<size_t>(capacity)));
    if (!grown) return 0;
    std::memset(grown + list->capacity, 0, sizeof(uintptr_t) * static_cast<size_t>(step));
    list->entries = grown;
    list->capacity = capacity;
  }
  list->entries[list->count++] = value;
  return 1;
}

extern "C" int DvbcList_removeValue(DvbcList *list, uintptr_t value, DvbcListRelease release) {
  if (!list) return 0;
  for (int i = 0; i < list->count; ++i)
    if (list->entries[i] == value) return DvbcList_removeAt(list, i, release);
  return 0;
}

extern "C" int DvbcList_adopt(DvbcList *list, DvbcList *other) {
  if (!list || !other) return 0;
  list->entries = other->entries;
  list->count = other->count;
  list->capacity = other->capacity;
  other->entries = nullptr;
  other->count = 0;
  other->capacity = 0;
  return 1;
}

extern "C" int DvbcList_appendAll(DvbcList *list, DvbcList *other, int step) {
  if (!list) return 0;
  if (!other || other == list) {
    // Appending a list to itself walks only the entries it had at the start.
    const int n = other ? other->count : 0;
    for (int i = 0; i < n; ++i) DvbcList_append(list, list->entries[i], step);
    return 1;
  }
  for (int i = 0; i < other->count; ++i) DvbcList_append(list, other->entries[i], step);
  return 1;
}

extern "C" int DvbcList_removeAt(DvbcList *list, int index, DvbcListRelease release) {
  if (!list || index < 0 || index >= list->count || !list->entries) return 0;
  if (release) release(reinterpret_cast<void *>(list->entries[index]), __FILE__, __LINE__);
  std::memmove(list->entries + index, list->entries + index + 1,
               sizeof(uintptr_t) * static_cast<size_t>(list->count - index - 1));
  list->entries[--list->count] = 0;
  if (list->count == 0) list->cursor = -1;
  return 1;
}

extern "C" uintptr_t DvbcList_get(DvbcList *list, int index) {
  if (!list || !list->entries || index < 0 || index >= list->count) return 0;
  return list->entries[index];
}

extern "C" uintptr_t DvbcList_find(DvbcList *list, uintptr_t key, DvbcListPredicate predicate) {
  if (!list || !predicate || !list->entries) return 0;
  const int i = matchFrom(list, 0, key, predicate);
  return i < list->count ? list->entries[i] : 0;
}

extern "C" int DvbcList_collect(DvbcList *list, uintptr_t *dest, int capacity, uintptr_t key,
                                DvbcListPredicate predicate) {
  if (!list) return 0;
  if (!dest || capacity <= 0) {
    if (!predicate) return list->count;
    int n = 0;
    for (int i = 0; i < list->count; ++i) n += predicate(list->entries[i], key) ? 1 : 0;
    return n;
  }
  if (predicate) {
    int n = 0;
    for (int i = 0; i < list->count && n < capacity; ++i)
      if (predicate(list->entries[i], key)) dest[n++] = list->entries[i];
    return n;
  }
  const int n = list->count < capacity ? list->count : capacity;
  if (n > 0) std::memcpy(dest, list->entries, sizeof(uintptr_t) * static_cast<size_t>(n));
  return n;
}

extern "C" int DvbcList_copyItems(DvbcList *list, void *dest, int start, int number, int itemSize) {
  if (!list || !dest || start < 0 || number <= 0 || itemSize <= 0) return 0;
  auto *out = static_cast<char *>(dest);
  int copied = 0;
  for (int i = start; i < list->count && i - start < number; ++i) {
    const auto *item = reinterpret_cast<const void *>(list->entries[i]);
    if (item) std::memcpy(out + static_cast<size_t>(copied) * static_cast<size_t>(itemSize), item, static_cast<size_t>(itemSize));
    else std::memset(out + static_cast<size_t>(copied) * static_cast<size_t>(itemSize), 0, static_cast<size_t>(itemSize));
    ++copied;
  }
  return copied;
}

extern "C" DvbcList *DvbcList_rewind(DvbcList *list) {
  if (!list) return nullptr;
  list->cursor = -1;
  return list;
}

extern "C" uintptr_t DvbcList_next(DvbcList *list, uintptr_t key, DvbcListPredicate predicate) {
  if (!list || !list->entries) return 0;
  const bool filter = filtered(key, predicate);
  if (list->cursor < -1 || list->cursor >= list->count) return 0;
  const int from = list->cursor + 1;
  if (!filter) {
    if (list->cursor == -1) {
      list->cursor = 0;
      return list->count > 0 ? list->entries[0] : 0;
    }
    list->cursor = from < list->count ? from : list->count;
    return from < list->count ? list->entries[from] : 0;
  }
  list->cursor = matchFrom(list, from, key, predicate);
  return list->cursor < list->count ? list->entries[list->cursor] : 0;
}
