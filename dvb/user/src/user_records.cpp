// The small records of the DVB user database (user_records.h).
#include "user_records.h"

#include <algorithm>
#include <cstring>

#include "dvbc_log.h"
#include "dvbcore_mem.h"

namespace {

// write and read both depend on this length and byte order, so changing either makes lists that
// are already stored unreadable.
constexpr int kEntrySize = 7;  // one stored playlist: setting B (2), number, key, settings A, C, D

// Takes one record out of the list and hands its memory back. The pointers behind it move down one
// place, so with records A, B, C and index 1 the array becomes A, C, null. Indexes and neighbours
// read before the call no longer match afterwards.
void freePlaylist(PlaylistList *list, int index, int untrack) {
  UserPlaylist *p = list->playlists[index];
  // The record's own pool comes first, because memory has to go back to the pool it came from; the
  // list's pool serves only when the record names none.
  UsrChunk *pool = p->pool ? p->pool : list->pool;
  std::memmove(list->playlists + index, list->playlists + index + 1,
               sizeof(UserPlaylist *) * static_cast<size_t>(list->count - index - 1));
  list->playlists[--list->count] = nullptr;
  if (pool) pool->free(pool, p, untrack);
}

// Works from the last record down, so no pointers have to be moved while the list empties.
void freeAll(PlaylistList *list) {
  while (list->count > 0) freePlaylist(list, list->count - 1, 0);
}

// Returns 1 when the list has taken p, and 0 otherwise. With a full list p is left untouched and
// stays with the caller. With a key that is already present p goes back to its pool, so the caller
// must go on with the record in *out and not with p.
int add(PlaylistList *list, UserPlaylist *p, UserPlaylist **out) {
  if (!p || list->count >= PLAYLIST_LIST_CAPACITY) return 0;
  for (int i = 0; i < list->count; ++i)
    if (list->playlists[i]->key == p->key) {
      // The new record goes back to its pool, untracked when it was tracked.
      if (list->playlists[i] != p && p->pool && !p->pool->free(p->pool, p, 1)) p->pool->free(p->pool, p, 0);
      // Adding a record that is already in the list also ends here: it finds itself, is not freed,
      // and comes back through out.
      if (out) *out = list->playlists[i];
      return 0;
    }
  // Marks the numbers in use so that the lowest free one can be given. Numbers above the capacity
  // are skipped, since they would index past the array and cannot block a candidate.
  bool used[PLAYLIST_LIST_CAPACITY + 1] = {};
  for (int i = 0; i < list->count; ++i)
    if (list->playlists[i]->number <= PLAYLIST_LIST_CAPACITY) used[list->playlists[i]->number] = true;
  // The search always ends: the list holds at most capacity - 1 records here, so one of the
  // numbers from 1 to the capacity is free. With 1, 2 and 4 in use, the new record gets 3.
  uint8_t number = 1;
  while (used[number]) ++number;
  p->number = number;
  p->owner = list;
  // Handed to its owner: out of the pool's tracked list, which would otherwise keep a pointer
  // to it after a remove.
  if (p->pool) p->pool->untrack(p->pool, p);
  list->playlists[list->count++] = p;
  if (out) *out = p;
  return 1;
}

// Compares addresses, not keys, so p may be any pointer; it is only followed once it has been
// found in the list. After a return of 1 it no longer points to a live record.
int removePlaylist(PlaylistList *list, const UserPlaylist *p) {
  for (int i = 0; i < list->count; ++i)
    if (list->playlists[i] == p) {
      freePlaylist(list, i, 0);
      return 1;
    }
  return 0;
}

// Setting B is split low byte first, so that the layout does not depend on the machine: 0x1234 is
// stored as 34 12.
void encode(const UserPlaylist *p, uint8_t (&entry)[kEntrySize]) {
  entry[0] = static_cast<uint8_t>(p->settingB & 0xFF);
  entry[1] = static_cast<uint8_t>(p->settingB >> 8);
  entry[2] = p->number;
  entry[3] = p->key;
  entry[4] = p->settingA;
  entry[5] = p->settingC;
  entry[6] = p->settingD;
}

void write(PlaylistList *list, CompressFile *file) {
  // The count takes two bytes, low byte first, ahead of the entries. A list of three gives 03 00
  // and then 21 bytes of entries.
  const uint8_t count[2] = {static_cast<uint8_t>(list->count & 0xFF), static_cast<uint8_t>(list->count >> 8)};
  compress_file_write(file, count, 2);
  for (int i = 0; i < list->count; ++i) {
    uint8_t entry[kEntrySize];
    encode(list->playlists[i], entry);
    compress_file_write(file, entry, kEntrySize);
  }
}

// The stored entries fill the list up to its capacity; entries above it are read past so that
// the rest of the user record stays aligned. A record ending early stops the read.
void read(PlaylistList *list, CompressFile *file) {
  uint8_t count[2];
  if (compress_file_read(file, count, 2) != 2) return;
  const int stored = count[0] | (count[1] << 8);
  for (int i = 0; i < stored; ++i) {
    uint8_t entry[kEntrySize];
    if (compress_file_read(file, entry, kEntrySize) != kEntrySize) return;
    // The entry has already been consumed at this point, so skipping it keeps the file position
    // right.
    if (list->count >= PLAYLIST_LIST_CAPACITY || !list->pool) continue;
    // Allocated untracked, as the list owns the record from the start. It does not pass through
    // add: the stored number is kept, and keys are not compared.
    auto *p = static_cast<UserPlaylist *>(UserPlaylist_new(nullptr, list->pool, 0, 0, 0));
    if (!p) continue;
    p->settingB = static_cast<uint16_t>(entry[0] | (entry[1] << 8));
    p->number = entry[2];
    p->key = entry[3];
    p->settingA = entry[4];
    p->settingC = entry[5];
    p->settingD = entry[6];
    p->owner = list;
    list->playlists[list->count++] = p;
  }
}

// Fills the caller's array in order of number and returns how many were written, at most capacity.
// The list keeps its own order, because only a copy of the pointers is sorted; equal numbers stay
// in list order.
int sorted(PlaylistList *list, UserPlaylist **array, int capacity) {
  if (!array || capacity <= 0) return 0;
  UserPlaylist *copy[PLAYLIST_LIST_CAPACITY];
  std::copy(list->playlists, list->playlists + list->count, copy);
  std::stable_sort(copy, copy + list->count, [](const UserPlaylist *x, const UserPlaylist *y) { return x->number < y->number; });
  const int n = std::min(capacity, static_cast<int>(list->count));
  std::copy(copy, copy + n, array);
  return n;
}

}  // namespace

// Takes a record from the pool and gives it its defaults. Only the low byte of key is kept. The
// number is not set here: add picks one, and read restores the stored one.
extern "C" void *UserPlaylist_new(void *owner, UsrChunk *pool, intptr_t key, int, int track) {
  auto *p = static_cast<UserPlaylist *>(UsrChunk_alloc(pool, track));
  if (!p) return nullptr;
  p->owner = static_cast<PlaylistList *>(owner);
  p->pool = pool;
  p->settingB = 0xFFFF;
  p->settingA = 1;
  p->key = static_cast<uint8_t>(key & 0xFF);
  p->settingC = 3;
  p->settingD = 10;
  return p;
}

// Frees nothing itself; the record's memory goes back through its pool's free.
extern "C" int UserPlaylist_delete(void *) { return 1; }

// The answer goes out through out, and the return value is 0 on every path. An unknown id leaves
// *out as it was, so callers should give it a value first.
extern "C" int UserPlaylist_getProperty(UserPlaylist *p, int id, intptr_t *out) {
  if (!p || !out) return 0;
  switch (id) {
    case PLAYLIST_PROP_NUMBER: *out = p->number; break;
    case PLAYLIST_PROP_KEY: *out = p->key; break;
    case PLAYLIST_PROP_SETTING_A: *out = p->settingA; break;
    case PLAYLIST_PROP_SETTING_B: *out = p->settingB; break;
    case PLAYLIST_PROP_SETTING_C: *out = p->settingC; break;
    case PLAYLIST_PROP_SETTING_D: *out = p->settingD; break;
    default: DVBC_LOG("[RAZEVA][DVBUSER] UserPlaylist_getProperty into default \n"); break;
  }
  return 0;
}

// Values are cut to the width of the field: 8 bits, or 16 for setting B, so 300 stored as setting
// A becomes 44. Neither number nor key is compared with the other records of the list.
extern "C" int UserPlaylist_setProperty(UserPlaylist *p, int id, intptr_t value) {
  if (!p) return 0;
  const auto byte = static_cast<uint8_t>(value & 0xFF);
  switch (id) {
    case PLAYLIST_PROP_NUMBER: p->number = byte; break;
    case PLAYLIST_PROP_KEY: p->key = byte; break;
    case PLAYLIST_PROP_SETTING_A: p->settingA = byte; break;
    case PLAYLIST_PROP_SETTING_B: p->settingB = static_cast<uint16_t>(value & 0xFFFF); break;
    case PLAYLIST_PROP_SETTING_C: p->settingC = byte; break;
    case PLAYLIST_PROP_SETTING_D: p->settingD = byte; break;
    default: DVBC_LOG("[RAZEVA][DVBUSER] UserPlaylist_setProperty into default \n"); break;
  }
  return 0;
}

// The list comes zeroed, so it starts empty with null slots. It keeps the pool for the records
// that read creates.
extern "C" PlaylistList *PlaylistList_new(void *user, UsrChunk *pool) {
  auto *list = static_cast<PlaylistList *>(DVBC_CALLOC(1, sizeof(PlaylistList)));
  if (!list) return nullptr;
  list->user = user;
  list->pool = pool;
  return list;
}

// One entry point for all list commands; a, b and c change meaning with the command and are cast
// to pointers unchecked, so the caller must pass the types that the chosen case expects.
extern "C" intptr_t PlaylistList_invokeCtrl(PlaylistList *list, int command, intptr_t a, intptr_t b, intptr_t c) {
  if (!list) return 0;
  switch (command) {
    case PLAYLISTS_INVOKE_ADD: return add(list, reinterpret_cast<UserPlaylist *>(a), reinterpret_cast<UserPlaylist **>(b));
    case PLAYLISTS_INVOKE_REMOVE: return removePlaylist(list, reinterpret_cast<const UserPlaylist *>(a));
    case PLAYLISTS_INVOKE_DELETE_ALL:
      if (a) freeAll(list);
      return 1;
    case PLAYLISTS_INVOKE_CLEAR:
      freeAll(list);
      // A nonzero c also frees the list itself, after its records; the caller's pointer is dead
      // from then on.
      if (c) DVBC_FREE(list);
      return 0;
    case PLAYLISTS_INVOKE_RESET:
      if (list->count) DVBC_LOG("[RAZEVA][DVBUSER]PlaylistList_invokeCtrl PLAYLISTS_INVOKE_RESET error\n");
      return 0;
    case PLAYLISTS_INVOKE_READ:
      if (a) read(list, reinterpret_cast<CompressFile *>(a));
      return 0;
    case PLAYLISTS_INVOKE_WRITE:
      if (a) write(list, reinterpret_cast<CompressFile *>(a));
      return 0;
    case PLAYLISTS_INVOKE_GET_COUNT: return list->count;
    // Hands out the list's own array, not a copy. Adding or removing a record changes what the
    // caller sees.
    case PLAYLISTS_INVOKE_GET_ALL: return reinterpret_cast<intptr_t>(list->playlists);
    case PLAYLISTS_INVOKE_GET_NTH:
      return a >= 0 && a < list->count ? reinterpret_cast<intptr_t>(list->playlists[a]) : 0;
    case PLAYLISTS_INVOKE_GET_SORTED: return sorted(list, reinterpret_cast<UserPlaylist **>(a), static_cast<int>(b));
    default: DVBC_LOG("[RAZEVA][DVBUSER] PlaylistList_invokeCtrl into default \n"); return 0;
  }
}

// The type is given at creation; afterwards it changes only when kind 1 copies another record over
// this one.
extern "C" void *ApplicationDelivery_new(void *, UsrChunk *pool, intptr_t type, int, int track) {
  auto *record = static_cast<ApplicationDelivery *>(UsrChunk_alloc(pool, track));
  if (record) record->type = static_cast<uint8_t>(type & 0xFF);
  return record;
}

extern "C" int ApplicationDelivery_delete(void *) { return 1; }

// Kind 1 copies a whole record, 2 to 5 read a field and 6 to 8 set one. Setters return 0, just as
// an unknown kind does, so the result does not tell whether something was set.
extern "C" intptr_t ApplicationDelivery_invokeCtrl(ApplicationDelivery *me, int kind, intptr_t value) {
  if (!me) return 0;
  switch (kind) {
    case 1:
      if (const auto *from = reinterpret_cast<const ApplicationDelivery *>(value)) *me = *from;
      return 0;
    case 2: return me->frequency;
    case 3: return me->symbolRate;
    case 4: return me->modulation;
    case 5: return me->type;
    case 6: me->frequency = static_cast<uint32_t>(value); return 0;
    case 7: me->symbolRate = static_cast<uint32_t>(value); return 0;
    case 8: me->modulation = static_cast<uint16_t>(value & 0xFFFF); return 0;
    default: return 0;
  }
}

extern "C" void *SearchSegment_new(void *, UsrChunk *pool, intptr_t, int, int track) { return UsrChunk_alloc(pool, track); }

extern "C" int SearchSegment_delete(void *) { return 1; }

// Numbered differently from ApplicationDelivery_invokeCtrl: setters start at 5 here, not 6, and
// return 1. Kind 1 returns 1 even when the source is null and nothing was copied.
extern "C" intptr_t SearchSegment_invokeCtrl(SearchSegment *me, int kind, intptr_t value) {
  if (!me) return 0;
  switch (kind) {
    case 1:
      if (const auto *from = reinterpret_cast<const SearchSegment *>(value)) *me = *from;
      return 1;
    case 2: return me->beginFrequency;
    case 3: return me->endFrequency;
    case 4: return me->step;
    case 5: me->beginFrequency = static_cast<uint32_t>(value); return 1;
    case 6: me->endFrequency = static_cast<uint32_t>(value); return 1;
    case 7: me->step = static_cast<uint32_t>(value); return 1;
    default: return 0;
  }
}
