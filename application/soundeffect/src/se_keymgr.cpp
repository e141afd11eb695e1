// The key map: which playing sound belongs to which (element, event, key), sorted by element.
// The browser reaches it from the middleware thread (slots 0-3) and the module thread reaches
// it when a sound ends (seKeymgr_releaseOnEnd), so each operation holds the map's own mutex
// for its whole run (never across a call out).
#include "soundeffect_internal.h"
#include "se_log.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Keeps a sorted array of sound items behind one mutex. Each exported operation locks, checks that
// seKeymgr_create has made the map, and then works on it; those that search by owner go through
// findLocked, whose position serves both as the match and as the place to insert. Deleting by
// sound id has to scan the whole array, because the order follows the owner alone.
constexpr size_t kGrowth = 16;

// The items in one block that grows by kGrowth items (realloc keeps the growth cheap for a
// large map).
struct SoundKeyMgr {
  // Ascending by owner, with no order within one owner's run. The items are moved as raw bytes, so
  // SoundKeyItem has to stay trivially copyable.
  SoundKeyItem *items = nullptr;
  int count = 0;
  // Slots allocated; count never exceeds it, and erasing does not lower it.
  int capacity = 0;
  ~SoundKeyMgr() { std::free(items); }
  // Closes the gap by moving the items behind it: with 5 items and `at` 1, three move down. Needs
  // 0 <= at < count.
  void erase(int at) {
    std::memmove(items + at, items + at + 1, static_cast<size_t>(count - at - 1) * sizeof(SoundKeyItem));
    --count;
  }
};

// Lies outside the map because it also guards the pointer, which create and destroy replace. It is
// not recursive, so an exported function must not call another while holding it.
std::mutex g_lock;
std::unique_ptr<SoundKeyMgr> m_soundKeyMgr2;

// Binary search by owner, then the scan of that owner's run. Returns found; *position is the
// match or where an insertion keeps the order. Called with g_lock held.
bool findLocked(uintptr_t owner, int group, int key, int *position) {
  const SoundKeyItem *items = m_soundKeyMgr2->items;
  const int count = m_soundKeyMgr2->count;
  SE_LOG(7, "[HTML][DOC]seKeymgr_findItem: [0x%08x]-[%d]-[%d]:[%d]\n", static_cast<unsigned>(owner), group, key, count);
  int low = 0, high = count - 1, middle = 0;
  bool owned = false;
  while (low <= high) {
    middle = (low + high) / 2;
    if (items[middle].owner == owner) {
      owned = true;
      break;
    }
    if (items[middle].owner < owner) low = middle + 1;
    else high = middle - 1;
  }
  // For owners 10, 20, 30 and a search for 25, the loop ends with high = 1 and the position is 2,
  // between 20 and 30. An empty map gives 0.
  if (!owned) {
    *position = high + 1;
    SE_LOG(7, "[HTML][DOC]seKeymgr_findItem: failed\n");
    return false;
  }
  // The key counts only for owner 0; for any other owner the group alone decides, so a search for
  // group 1, key 9 finds that owner's item with group 1, key 3.
  auto matches = [&](const SoundKeyItem &it) { return it.group == group && (owner != 0 || it.key == key); };
  // The run may reach to both sides of `middle`. low and high still enclose all of it, since the
  // search only excluded other owners.
  for (int i = middle; i >= low && items[i].owner == owner; --i)
    if (matches(items[i])) {
      *position = i;
      SE_LOG(7, "[HTML][DOC]seKeymgr_findItem: ok\n");
      return true;
    }
  for (int i = middle + 1; i <= high && items[i].owner == owner; ++i)
    if (matches(items[i])) {
      *position = i;
      SE_LOG(7, "[HTML][DOC]seKeymgr_findItem: ok\n");
      return true;
    }
  *position = middle;
  SE_LOG(7, "[HTML][DOC]seKeymgr_findItem: failed\n");
  return false;
}

}  // namespace

extern "C" {

// Calling it again frees the previous map and starts with an empty one.
int seKeymgr_create(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  m_soundKeyMgr2 = std::make_unique<SoundKeyMgr>();
  return 0;
}

int seKeymgr_destroy(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  m_soundKeyMgr2.reset();
  return 0;
}

// *position is written on a miss as well, with the insertion place, but not when there is no map.
// It may be stale as soon as the lock is released.
int seKeymgr_findItem(uintptr_t owner, int group, int key, int *position) {
  std::lock_guard<std::mutex> hold(g_lock);
  int at = 0;
  if (!m_soundKeyMgr2) {
    SE_LOG(7, "[HTML][DOC]seKeymgr_findItem: m_soundKeyMgr2 is NULL, maybe not init! \n");
    return 0;
  }
  const bool found = findLocked(owner, group, key, &at);
  if (position) *position = at;
  return found ? 1 : 0;
}

// Always adds an item: one that already matches is not replaced but pushed one place back, behind
// the new one.
int seKeymgr_insertItem(uintptr_t owner, int group, int key, int soundId) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!m_soundKeyMgr2) {
    SE_LOG(7, "[HTML][DOC]seKeymgr_insertItem: m_soundKeyMgr2 is NULL, maybe not init! \n");
    return 0;
  }
  SoundKeyMgr &map = *m_soundKeyMgr2;
  int at = 0;
  findLocked(owner, group, key, &at);
  // Full, so grow from 16 to 32 slots, for example. `at` is an index and stays valid when realloc
  // moves the block.
  if (map.count == map.capacity) {
    const size_t grown = static_cast<size_t>(map.capacity) + kGrowth;
    auto *items = static_cast<SoundKeyItem *>(std::realloc(map.items, grown * sizeof(SoundKeyItem)));
    if (!items) return 0;  // the map stays as it was
    std::memset(items + map.capacity, 0, kGrowth * sizeof(SoundKeyItem));
    map.items = items;
    map.capacity = static_cast<int>(grown);
  }
  std::memmove(map.items + at + 1, map.items + at, static_cast<size_t>(map.count - at) * sizeof(SoundKeyItem));
  map.items[at] = SoundKeyItem{owner, group, key, soundId};
  ++map.count;
  return 0;
}

// Returns the sound id, -1 if nothing matches, or 0 if there is no map.
int seKeymgr_lookForKey(uintptr_t owner, int group, int key) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!m_soundKeyMgr2) {
    SE_LOG(7, "[HTML][DOC]seKeymgr_lookForKey: m_soundKeyMgr2 is NULL, maybe not init! \n");
    return 0;
  }
  int at = 0;
  if (!findLocked(owner, group, key, &at)) return -1;
  return m_soundKeyMgr2->items[at].soundId;
}

int seKeymgr_deleteItem(uintptr_t owner, int group, int key, int *soundId) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Set first, so the caller reads -1 on each failing path.
  if (soundId) *soundId = -1;
  if (!m_soundKeyMgr2) {
    SE_LOG(7, "[HTML][DOC]seKeymgr_deleteItem: m_soundKeyMgr2 is NULL, maybe not init! \n");
    return -1;
  }
  int at = 0;
  if (!findLocked(owner, group, key, &at)) {
    SE_LOG(7, "[HTML][DOC]seKeymgr_deleteItem: [0x%08x]-[%d]-[%d]:[%d], item is no existed...\n",
           static_cast<unsigned>(owner), group, key, soundId ? *soundId : -1);
    return -1;
  }
  // Read before the erase, which overwrites this slot with the next item.
  if (soundId) *soundId = m_soundKeyMgr2->items[at].soundId;
  m_soundKeyMgr2->erase(at);
  return 0;
}

// Removes the first item with this sound id; others with the same id stay.
int seKeymgr_deleteItemByKey(int soundId) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!m_soundKeyMgr2) {
    SE_LOG(7, "[HTML][DOC]seKeymgr_deleteItemByKey: m_soundKeyMgr2 is NULL, maybe not init! \n");
    return 0;
  }
  for (int i = 0; i < m_soundKeyMgr2->count; ++i)
    if (m_soundKeyMgr2->items[i].soundId == soundId) {
      m_soundKeyMgr2->erase(i);
      return 0;
    }
  SE_LOG(7, "[HTML][DOC]seKeymgr_deleteItemByKey: [%d], item is no existed...\n", soundId);
  return -1;
}

// Only status 4, the end of a sound, releases the item. The lock is left to the function called.
int seKeymgr_releaseOnEnd(int soundId, int status) {
  if (status != 4) return -1;
  return seKeymgr_deleteItemByKey(soundId);
}

// -1 means no map, 0 an empty one.
int seKeymgr_count(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return m_soundKeyMgr2 ? m_soundKeyMgr2->count : -1;
}

int seKeymgr_capacity(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return m_soundKeyMgr2 ? m_soundKeyMgr2->capacity : -1;
}

// Copies the item under the lock, so the caller never holds a pointer into the block. A null out
// only tests the index.
int seKeymgr_itemAt(int index, SoundKeyItem *out) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!m_soundKeyMgr2 || index < 0 || index >= m_soundKeyMgr2->count) return -1;
  if (out) *out = m_soundKeyMgr2->items[index];
  return 0;
}

}  // extern "C"
