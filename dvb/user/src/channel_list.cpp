// A user's channel list: its arrays, commands and the channel file (channel_list.h).
#include "channel_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "channel_list_internal.h"
#include "channel_sort.h"
#include "dvb_record_io.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvb_sdt_property.h"
#include "sdk_codepage.h"
#include "sdk_text.h"
#include "service_validity.h"

namespace {

// ChannelList_append grows a full array by this many entries, and ChannelList_read rounds its
// arrays up to a multiple of it: room for 13 channels becomes (13 + 7) / 8 * 8 = 16 entries.
constexpr int kGrowth = 8;           // arrays grow by whole blocks of entries
// The limit is inclusive: ChannelList_sameService still joins two frequencies that lie exactly
// 4,096 apart.
constexpr uint32_t kSameFrequency = 4096;
constexpr uint8_t kVersionWithoutNumber = 26;  // its records lack the first copy of the number

bool isValid(const UserChannel *c) { return (c->flag & USERCHANNEL_FLAG_VALID) != 0; }
// Only the first hide flag counts here. USERCHANNEL_FLAG_HIDE2 decides what deleteAll keeps, not
// whether a channel is shown.
bool isShown(const UserChannel *c) { return isValid(c) && (c->flag & USERCHANNEL_FLAG_HIDE) == 0; }

int listMode(const ChannelList *me) {
  return static_cast<int>((me->flags & CHANNELLIST_FLAG_MODE) >> CHANNELLIST_FLAG_MODE_SHIFT);
}
void setListMode(ChannelList *me, int mode) {
  // The mask keeps the mode to its two bits, so a larger value cannot spill into the neighbouring
  // flags: mode 5 is stored as 1.
  me->flags = (me->flags & ~CHANNELLIST_FLAG_MODE) | (static_cast<uint32_t>(mode & 3) << CHANNELLIST_FLAG_MODE_SHIFT);
}

// Every channel in array and position order; stops when f answers true, giving that channel.
template <typename F>
UserChannel *findChannel(ChannelList *me, F f) {
  // An array without storage has a count of 0, so its null pointer is not read. Null entries are
  // skipped. An f that moved entries during the walk would make it miss or repeat channels, so
  // callbacks change the channels' fields and leave the arrays alone.
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int i = 0; i < me->counts[k]; ++i)
      if (UserChannel *c = me->arrays[k][i]; c && f(c)) return c;
  return nullptr;
}

template <typename F>
void forEach(ChannelList *me, F f) {
  // The callback answers false every time, so the search runs to the end and its null result means
  // nothing.
  findChannel(me, [&](UserChannel *c) {
    f(c);
    return false;
  });
}

// Writes the matching channels to the caller's array: their number.
template <typename F>
int collect(ChannelList *me, intptr_t out, F f) {
  // A null array asks for the number alone, which lets a caller count first and allocate
  // afterwards. The array must have room for every match, because the walk has no limit of its
  // own.
  auto **to = reinterpret_cast<UserChannel **>(out);
  int n = 0;
  forEach(me, [&](UserChannel *c) {
    if (f(c)) {
      if (to) to[n] = c;
      ++n;
    }
  });
  return n;
}

// Null entries are included, since the counts are summed without looking into the arrays.
int totalCount(const ChannelList *me) {
  int n = 0;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) n += me->counts[k];
  return n;
}

// The list's own references are dropped before the record goes back to the pool, otherwise the
// history, the off-channel or the navigation array would point at a freed record. A channel
// without a pool of its own goes to the list's pool. With untrack set, a refused first attempt is
// repeated as a plain free.
void releaseChannel(ChannelList *me, UserChannel *c, int untrack) {
  ChannelList_forget(me, c);
  UsrChunk *pool = c->pool ? c->pool : me->pool;
  if (pool && !pool->free(pool, c, untrack) && untrack) pool->free(pool, c, 0);
}

// Frees the pointer array only. The channels in it must have been released or moved elsewhere
// before, as unify does with its work array.
void releaseArray(ChannelList *me, int k) {
  DVBC_FREE(me->arrays[k]);
  me->arrays[k] = nullptr;
  me->counts[k] = me->capacities[k] = 0;
}

// Frees the array itself, whereas clearFavorites and setFavorite only set the count and cursor to
// 0 and keep the storage for the next use.
void releaseNavigation(ChannelList *me) {
  DVBC_FREE(me->navArray);
  me->navArray = nullptr;
  me->navCount = me->navCapacity = me->navCursor = 0;
}

void releaseLinks(ChannelList *me) {
  for (int i = 0; i < me->linkCount; ++i) DVBC_FREE(me->links[i]);
  DVBC_FREE(me->links);
  me->links = nullptr;
  me->linkCount = me->linkCapacity = 0;
}

// The parts of the list the next steps bring (links to services, placement, the off-channel
// state): until then their commands leave the list as it is.
intptr_t notBuilt(int command) {
  DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_invokeCtrl command %d not available, nothing changed\n", command);
  return 0;
}

// With p 0 the settings are put back to their defaults; with another p only the tick is cleared,
// which is what deleteAll needs because it must keep the sort type and first number.
void initialise(ChannelList *me, intptr_t p, intptr_t common) {
  if (p == 0) {
    me->firstNumber = static_cast<uint16_t>(GetFirstChannelNumber(0));
    ChannelSortType type = ChannelSortType_fromKeys(0);
    me->sortType = common ? ChannelSortType_derived(type) : type;
    me->flags &= ~(CHANNELLIST_FLAG_ARRANGED | CHANNELLIST_FLAG_OFF_LOADED | CHANNELLIST_FLAG_WEEK);
    setListMode(me, 2);
    // Four bytes take the terminator along, so the field stays a string.
    std::memcpy(me->audioLanguage, "chi", 4);
    me->playTimes = 0;
    me->weekStart = 0;
  }
  me->lastTick = 0;
}

// Deletes channels: mode bit 0 keeps those whose second hide flag is clear; release (b) takes
// every channel and then the list itself. The kept count with mode 2, else 1.
intptr_t deleteAll(ChannelList *me, intptr_t report, intptr_t mode, intptr_t release) {
  // Release overrules the mode: nothing is kept when the list itself goes away, and the answer is
  // then 1.
  if (release) report = mode = 0;
  (void)report;  // the reservations hear of deleted services once they are built
  bool changed = false;
  bool types[CHANNELLIST_ARRAYS] = {};
  int kept = 0;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    // The array is compacted in place. keep never passes i, so a kept channel moves to an entry
    // that has already been read: with the second of three channels deleted, the third moves to
    // entry 1 and the count becomes 2.
    int keep = 0;
    for (int i = 0; i < me->counts[k]; ++i) {
      UserChannel *c = me->arrays[k][i];
      if (!c) continue;
      me->arrays[k][i] = nullptr;
      if ((mode & 1) && (c->flag & USERCHANNEL_FLAG_HIDE2) == 0) {
        me->arrays[k][keep++] = c;
        continue;
      }
      // Release 2 leaves changed false, so the list is torn down without adjusting the
      // off-channel; release 1 still adjusts it but does not link.
      if (release != 2) changed = true;
      types[k] = true;
      releaseChannel(me, c, 0);
    }
    me->counts[k] = keep;
    kept += keep;
    if (keep == 0) releaseArray(me, k);
  }
  // The link comes before the adjustment because it can drop further channels and renumber the
  // rest. Its mode 0 searches a service only for channels that have none, and renumberAll is 1
  // because deletions may have left gaps in the numbers.
  if (changed) {
    // The channels kept find the services of the last search again.
    if (release == 0) ChannelList_linkModuleServices(me, 0, 1);
    for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
      if (!types[k]) continue;
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.DELETEALL DvbUser_adjustOffChannel type = %d\n", ChannelList_indexType(k));
      ChannelList_adjustOffChannel(me, ChannelList_indexType(k));
    }
  }
  // ChannelList_forget has already removed the released channels from these places. Here the
  // references to kept channels go too, so navigation and history start empty.
  std::fill(std::begin(me->history), std::end(me->history), nullptr);
  me->offChannel = me->fakeOffChannel = nullptr;
  releaseNavigation(me);
  initialise(me, 1, 0);
  // The links are owned by the list and must be freed before it. After this the caller's pointer
  // is no longer valid; the user and the pool are left alone.
  if (release) {
    releaseLinks(me);
    DVBC_FREE(me);
  }
  return mode == 2 ? kept : 1;
}

// Favourites of every selected slot (0..8, -1 all) cleared, of one group when given.
intptr_t clearFavorites(ChannelList *me, intptr_t slot, intptr_t group) {
  // The navigation list is emptied before the slot is checked, so even a refused slot resets it.
  me->navCount = me->navCursor = 0;
  if (slot < -1 || slot >= USERCHANNEL_FAVORITE_SLOTS) return 0;
  const int first = slot < 0 ? 0 : static_cast<int>(slot);
  const int last = slot < 0 ? USERCHANNEL_FAVORITE_SLOTS - 1 : static_cast<int>(slot);
  forEach(me, [&](UserChannel *c) {
    if (!isValid(c)) return;
    // A favourite value holds the group in its top four bits and the place within the group in the
    // low twelve: 0x2005 is place 5 of group 2. A value of 0 means the channel is in no group of
    // that slot. Because a whole group is cleared at a time, no gaps are left to close.
    for (int s = first; s <= last; ++s)
      if (c->favorites[s] != 0 && (group == 0 || (c->favorites[s] >> 12) == group)) c->favorites[s] = 0;
  });
  return 1;
}

// The index runs through the arrays as if they were one. With 3 channels in the first array and 5
// in the second, index 4 becomes 4 - 3 = 1, the second channel of the second array. A negative
// index or one past the end gives null.
UserChannel *nth(ChannelList *me, intptr_t index) {
  if (index < 0) return nullptr;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    if (index < me->counts[k]) return me->arrays[k][index];
    index -= me->counts[k];
  }
  return nullptr;
}

// On a tie the channel met first wins, because the comparison is strict. Null when no channel is
// shown.
UserChannel *lowestLogic(ChannelList *me) {
  UserChannel *best = nullptr;
  forEach(me, [&](UserChannel *c) {
    if (isShown(c) && (!best || c->logic_channel < best->logic_channel)) best = c;
  });
  return best;
}

// The array and position of a channel of the list; false when it is not in the array of its
// type and sort type.
bool locate(ChannelList *me, const UserChannel *c, int &k, int &i) {
  // The search is by pointer, so a copy of a channel is not found. The type is read from c before
  // the search, which means c must still be a live record. On success k and i tell the callers
  // which array to shift and from where.
  if (!c) return false;
  k = ChannelList_listIndex(c->type, me->sortType);
  for (i = 0; i < me->counts[k]; ++i)
    if (me->arrays[k][i] == c) return true;
  return false;
}

// Adds delta to the numbers of the leading valid channels of every array after k.
void shiftLaterArrays(ChannelList *me, int k, int delta) {
  // The walk stops at the first invalid channel of an array. That works because setAvailable moves
  // channels it makes unavailable to the end, so the valid ones lead. The entries are read without
  // a null test here and must be present.
  for (int later = k + 1; later < CHANNELLIST_ARRAYS; ++later)
    for (int i = 0; i < me->counts[later] && isValid(me->arrays[later][i]); ++i)
      me->arrays[later][i]->user_channel = static_cast<uint16_t>(me->arrays[later][i]->user_channel + delta);
}

// Closes the gap a removed favourite position leaves in its group of one slot.
intptr_t closeFavoriteGap(ChannelList *me, intptr_t slot, intptr_t removed) {
  if (slot < 0 || slot >= USERCHANNEL_FAVORITE_SLOTS) return 0;
  const uint16_t value = static_cast<uint16_t>(removed);
  // Within one group a larger value means a later place. Removing 0x1002 turns 0x1003 into 0x1002
  // and leaves 0x1001 and 0x2003 alone. The removed channel's own value is not greater than
  // itself, so the caller may clear it before or after.
  forEach(me, [&](UserChannel *c) {
    uint16_t &f = c->favorites[slot];
    if ((f >> 12) == (value >> 12) && f > value) --f;
  });
  return 1;
}

// Puts a valid channel into favourite group g (0 removes it) of a slot, at the group's end.
intptr_t setFavorite(ChannelList *me, UserChannel *c, intptr_t value) {
  // The value carries the slot above bit 16 and the group below it: 0x20003 asks for group 3 of
  // slot 2. The upper limit 0x8FFFF keeps the slot at 8 or less, so it can index the favourites.
  if (!c || !isValid(c) || value < 0 || value > 0x8FFFF) return 0;
  const int slot = static_cast<int>(value >> 16);
  const int group = static_cast<int>(value & 0xFFFF);
  if (group > 3) return 0;
  const uint16_t old = c->favorites[slot];
  const int oldGroup = old >> 12;
  // Changing group first takes the channel out of the old one and closes the gap there. Asking for
  // the group it is already in changes nothing, so its place is kept.
  if (old != 0 && oldGroup != group) {
    closeFavoriteGap(me, slot, old);
    c->favorites[slot] = 0;
  }
  if (group != 0 && group != oldGroup) {
    // Starting from 0 gives the first channel of an empty group place 1. With 4 as the highest
    // place in group 2 the new value is 0x2000 | 5 = 0x2005.
    int last = 0;
    forEach(me, [&](UserChannel *x) {
      if ((x->favorites[slot] >> 12) == group) last = std::max(last, x->favorites[slot] & 0xFFF);
    });
    c->favorites[slot] = static_cast<uint16_t>((group << 12) | (last + 1));
  }
  // The navigation list may have been built from the old favourites, so it is emptied.
  me->navCount = me->navCursor = 0;
  return 1;
}

// Gives a channel the user number n, moving it to its place among the numbered channels.
intptr_t setUserChannel(ChannelList *me, UserChannel *c, intptr_t number) {
  // Accepts numbers from the list's first number up to just below USERCHANNEL_NONE, which is
  // reserved for channels without a number.
  if (!c || number < me->firstNumber || number >= USERCHANNEL_NONE) return 0;
  // By-type lists do not let channels of type 12 take a user-chosen number; the renumbering after
  // a link gives them their logic_channel where they have one.
  if (ChannelSortType_isByType(me->sortType) && c->type == 12) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.UserChannel_setUserChannel OC限制频道号的设置\n");
    return 0;
  }
  int k = 0, i = 0;
  if (!locate(me, c, k, i)) return 0;
  const auto n = static_cast<uint16_t>(number);
  // Answers success without touching the valid or arranged flag, since nothing moves.
  if (c->user_channel == n) return 1;
  UserChannel **a = me->arrays[k];
  const uint16_t first = me->firstNumber;
  const bool hadNone = c->user_channel == USERCHANNEL_NONE;
  // Moving towards the front: entries with a higher number, or one below the first number, step
  // one place back until the right place is free. With 1, 3, 5, 9 and the 9 becoming 4, the 5
  // moves back and the array reads 1, 3, 4, 5.
  if (hadNone || c->user_channel > n) {
    for (; i > 0 && (a[i - 1]->user_channel < first || a[i - 1]->user_channel > n); --i) a[i] = a[i - 1];
  } else {
    // Moving towards the end: with 2, 3, 5, 8 and the 2 becoming 6, the 3 and 5 step forward and
    // the array reads 3, 5, 6, 8. Channels without a number end the walk, so the numbered ones
    // stay in front of them. A channel that already has number n keeps it, and the moved one lands
    // behind it in either direction.
    for (; i + 1 < me->counts[k] && a[i + 1]->user_channel != USERCHANNEL_NONE &&
           (a[i + 1]->user_channel < first || a[i + 1]->user_channel <= n);
         ++i)
      a[i] = a[i + 1];
  }
  a[i] = c;
  c->user_channel = n;
  c->flag |= USERCHANNEL_FLAG_VALID;
  // A channel that had no number adds one to the numbered channels, so with sort type 2 the
  // numbers of the arrays after this one move up by one.
  if (hadNone && me->sortType == 2) shiftLaterArrays(me, k, 1);
  me->flags |= CHANNELLIST_FLAG_ARRANGED;
  return 1;
}

// Makes a channel available (numbered after the numbered channel before it) or unavailable
// (moved to the end of its array with the later numbers closed up and its user data reset).
intptr_t setAvailable(ChannelList *me, UserChannel *c, intptr_t available) {
  int k = 0, i = 0;
  if (!locate(me, c, k, i)) return 0;
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.ChannelList_setChannelAvaliable pChannel:0x%x, serviceID:%d, freq:0x%x "
           "channelnumber:%d, valid: %d\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), c->service_id, c->frequency, c->user_channel,
           static_cast<int>(available));
  UserChannel **a = me->arrays[k];
  if (available && !isValid(c)) {
    // The number used when no numbered channel stands before this one: 301 for type 129 in a list
    // of sort type 8, otherwise the list's first number.
    int number = me->sortType == 8 && c->type == 129 ? 301 : me->firstNumber;
    int to = 0;
    // Looks backwards for the nearest channel with a usable number. If that is 7 at position 2,
    // the channel gets number 8 and position 3; if there is none, it goes to the front of the
    // array.
    for (int j = i - 1; j >= 0; --j)
      if (a[j]->user_channel >= me->firstNumber && a[j]->user_channel != USERCHANNEL_NONE) {
        number = a[j]->user_channel + 1;
        to = j + 1;
        break;
      }
    c->flag |= USERCHANNEL_FLAG_VALID;
    // In a list of sort type 8, channels of type 3 are numbered by their logic_channel, whatever
    // number stands before them.
    c->user_channel = static_cast<uint16_t>(me->sortType == 8 && c->type == 3 ? c->logic_channel : number);
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.ChannelList_setChannelAvaliable pChannel:0x%x, serviceID:%d, freq:0x%x, "
             "nChannelNo:%d\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), c->service_id, c->frequency, c->user_channel);
    // Rotating moves the channel from i to its new position and shifts those in between back by
    // one in their order. The search above found no usable number on any of them.
    std::rotate(a + to, a + i, a + i + 1);
    if (me->sortType == 2 || me->sortType == 10) shiftLaterArrays(me, k, 1);
    return 1;
  }
  if (!available && isValid(c)) {
    // This must run before the rotation, while the later channels still stand behind i. With 5, 6,
    // 7 and the 5 leaving, the others become 5 and 6. Sort type 4 keeps its numbers and so keeps
    // the gap.
    for (int j = i + 1; j < me->counts[k]; ++j)
      if (isValid(a[j]) && me->sortType != 4) --a[j]->user_channel;
    // The channel goes behind the last entry, which keeps the valid channels in front as
    // shiftLaterArrays expects.
    std::rotate(a + i, a + i + 1, a + me->counts[k]);
    const ChannelSortType t = me->sortType;
    if (ChannelSortType_isByType(t) && t != 1 && t != 9 && t != 4 && t != 8) shiftLaterArrays(me, k, -1);
    // The favourites are copied before the reset so that the places to close are known whatever
    // the reset leaves behind. Each slot the channel had a favourite in is then closed up
    // separately.
    uint16_t kept[USERCHANNEL_FAVORITE_SLOTS];
    std::copy(std::begin(c->favorites), std::end(c->favorites), kept);
    UserChannel_resetUserData(c);
    c->flag &= ~USERCHANNEL_FLAG_VALID;
    for (int slot = 0; slot < USERCHANNEL_FAVORITE_SLOTS; ++slot)
      if (kept[slot]) closeFavoriteGap(me, slot, kept[slot]);
    return 1;
  }
  // The channel is already in the state asked for.
  return 0;
}

intptr_t setAudioLanguage(ChannelList *me, const char *text) {
  // Takes exactly three letters. The same language in another case counts as unchanged, so the
  // answer is 0 and no save is requested.
  if (!text || std::strlen(text) != 3 || strncasecmp(text, me->audioLanguage, 3) == 0) return 0;
  std::memcpy(me->audioLanguage, text, 4);
  UserManager_setSaveFlag(8, 0);
  return 1;
}

// The distinct non-zero frequencies of the shown channels, at most `room`.
int frequencies(ChannelList *me, uint32_t *out, intptr_t room) {
  int n = 0;
  forEach(me, [&](UserChannel *c) {
    // Frequencies are compared exactly here, without the 4,096 tolerance, so two that lie close
    // together are both listed. Once the array is full the remaining channels are passed over.
    if (!out || n >= room || !isShown(c) || c->frequency == 0 || std::find(out, out + n, c->frequency) != out + n)
      return;
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.select frequency = 0x%x\n", c->frequency);
    out[n++] = c->frequency;
  });
  return n;
}

UserChannel *firstOfType(ChannelList *me, intptr_t type) {
  // In a by-type list the type picks the array, and the first fitting channel there is taken
  // without comparing its type. Otherwise array 0 is searched and the type must match.
  const bool byType = ChannelSortType_isByType(me->sortType) != 0;
  const int k = byType ? ChannelList_listIndex(static_cast<int>(type), me->sortType) : 0;
  for (int i = 0; i < me->counts[k]; ++i) {
    UserChannel *c = me->arrays[k][i];
    // A hidden channel counts even when it is not valid.
    if ((isValid(c) || (c->flag & USERCHANNEL_FLAG_HIDE)) && (byType || c->type == type)) return c;
  }
  return nullptr;
}

// A shown channel with the user number: of any type (the off-channel's array first), or of one.
UserChannel *byUserChannel(ChannelList *me, intptr_t number, intptr_t type) {
  auto inArray = [&](int k, bool anyType) -> UserChannel * {
    for (int i = 0; i < me->counts[k]; ++i) {
      UserChannel *c = me->arrays[k][i];
      if (isShown(c) && c->user_channel == number && (anyType || c->type == type)) return c;
    }
    return nullptr;
  };
  // USERCHANNEL_NONE as type means any type. With a real type only the array of that type is
  // searched.
  if (type != USERCHANNEL_NONE) return inArray(ChannelList_listIndex(static_cast<int>(type), me->sortType), false);
  // Where numbering restarts in every array, the same number can occur in several of them.
  // Searching the off-channel's array first lets number 5 mean the 5 of the type last in use
  // before that of another type.
  const int first = ChannelList_listIndex(me->offType, me->sortType);
  if (UserChannel *c = inArray(first, true)) return c;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    if (k != first)
      if (UserChannel *c = inArray(k, true)) return c;
  return nullptr;
}

// Writes the list header (flags, first number, sort type).
intptr_t writeHeader(ChannelList *me, CompressFile *file) {
  if (!file) return 0;
  // Bit 0 is the arranged flag and bits 2 and 3 are the mode: arranged with mode 2 gives 1 | 8 =
  // 9. The channel file places the mode one bit lower, so the two layouts must not be mixed.
  const uint16_t flags = static_cast<uint16_t>(((me->flags & CHANNELLIST_FLAG_ARRANGED) ? 1 : 0) | (listMode(me) << 2));
  dvbrecord::Writer w(file);
  w.u16(flags);
  w.u16(me->firstNumber);
  w.u16(me->sortType);
  return 0;
}

// --- whole-list operations: copy, merge, detach, lookups by service ---

// The SDT ids (original network, transport stream, service) of a channel's service.
bool serviceIds(const UserChannel *c, uint16_t (&ids)[3]) {
  // Cleared first, so a channel without a service leaves zeros and not old stack contents.
  // SDTService_getProperty answers 0 on success.
  ids[0] = ids[1] = ids[2] = 0;
  return c->service && SDTService_getProperty(c->service, SERVICE_PROP_IDS, ids) == 0;
}

// Releases every channel of the list and its arrays.
void releaseAll(ChannelList *me) {
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    for (int i = 0; i < me->counts[k]; ++i)
      if (me->arrays[k][i]) releaseChannel(me, me->arrays[k][i], 0);
    releaseArray(me, k);
  }
}

// Rebuilds the list from another user's: one new channel per channel of theirs, made from its
// service only (nothing of that user's settings). The channels this list had are released.
intptr_t copyFromUser(ChannelList *me, DvbUser *other) {
  auto *from = other ? reinterpret_cast<ChannelList *>(DvbUser_invokeCommand(other, 10, 0, 0, 0)) : nullptr;
  // Copying a list onto itself is refused, because releaseAll would empty the source before it is
  // read.
  if (!from || from == me) return 0;
  // The old channels go first, which gives their places in the pool back before new ones are asked
  // for.
  releaseAll(me);
  me->sortType = static_cast<uint16_t>(ChannelSortType_derived(static_cast<ChannelSortType>(from->sortType)));
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    if (from->counts[k] == 0) continue;
    auto **array = static_cast<UserChannel **>(DVBC_CALLOC(static_cast<size_t>(from->capacities[k]), sizeof(UserChannel *)));
    // If an array cannot be allocated, its count stays 0 and the other arrays are still copied.
    if (!array) continue;
    me->arrays[k] = array;
    me->capacities[k] = from->capacities[k];
    for (int i = 0; i < from->counts[k]; ++i) {
      const UserChannel *source = from->arrays[k][i];
      if (!source) continue;
      auto *c = static_cast<UserChannel *>(
          UserChannel_new(me, me->pool, reinterpret_cast<intptr_t>(source->service), 0, 0));
      if (!c) continue;  // the pool is full: the channel is left out
      c->list = me;
      // The count grows only when a channel was made, so skipped sources leave no null entries.
      array[me->counts[k]++] = c;
    }
  }
  return 1;
}

// Own copies of another list's bouquet links; the links this list had are released.
void copyLinks(ChannelList *me, const ChannelList *from) {
  releaseLinks(me);
  if (from->linkCount == 0 || !from->links) return;
  // Taking the larger of the two guarantees room for every link even if the source's capacity is
  // smaller than its count.
  const int capacity = std::max<int>(from->linkCapacity, from->linkCount);
  me->links = static_cast<BouquetLink **>(DVBC_CALLOC(static_cast<size_t>(capacity), sizeof(BouquetLink *)));
  if (!me->links) return;
  me->linkCapacity = static_cast<uint16_t>(capacity);
  for (int i = 0; i < from->linkCount; ++i) {
    if (!from->links[i]) continue;
    auto *link = static_cast<BouquetLink *>(DVBC_MALLOC(sizeof(BouquetLink)));
    // Out of memory ends the copy; the links made so far stay, and the count covers just those.
    if (!link) break;
    *link = *from->links[i];
    me->links[me->linkCount++] = link;
  }
}

// Merges another list into this one: its channels in its order, each old channel of the same
// service (frequency and id) kept with the other's data copied in, every other channel created
// anew; the old channels left over are released. The off and last channels and the bouquet
// links are taken over, the history cleared and the list marked arranged.
intptr_t unify(ChannelList *me, ChannelList *from) {
  // Merging a list into itself is refused: its arrays are released below before the source is
  // read.
  if (!from || from == me) return 0;
  const int old = totalCount(me);
  // At least one entry is asked for, because calloc of size 0 may answer null and would look like
  // a failure. When the allocation does fail, the list has not been touched yet.
  auto **work = static_cast<UserChannel **>(DVBC_CALLOC(static_cast<size_t>(std::max(old, 1)), sizeof(UserChannel *)));
  if (!work) {
    DVBC_LOG("[RAZEVA][DVBUSER] CHANNELS_INVOKE_UNIFY calloc error.\n");
    return 0;
  }
  // From here the work array is the only holder of the old channels, and left is how many have not
  // been claimed. Each of them must end up in a new array or be released at the end.
  int left = 0;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    for (int i = 0; i < me->counts[k]; ++i)
      if (me->arrays[k][i]) work[left++] = me->arrays[k][i];
    releaseArray(me, k);
  }
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    if (from->counts[k] == 0) continue;
    auto **array = static_cast<UserChannel **>(DVBC_CALLOC(static_cast<size_t>(from->counts[k]), sizeof(UserChannel *)));
    if (!array) {
      DVBC_LOG("[RAZEVA][DVBUSER] CHANNELS_INVOKE_UNIFY calloc error.\n");
      continue;
    }
    me->arrays[k] = array;
    me->capacities[k] = from->counts[k];
    for (int i = 0; i < from->counts[k]; ++i) {
      const UserChannel *c = from->arrays[k][i];
      if (!c) continue;
      UserChannel *kept = nullptr;
      if (c->service) {
        UserChannel **end = work + left;
        // Both sides need a service, and the frequency must be equal, not merely within the 4,096
        // that ChannelList_sameService allows.
        UserChannel **match = std::find_if(work, end, [&](const UserChannel *o) {
          return o->service && o->frequency == c->frequency && o->service_id == c->service_id;
        });
        if (match != end) {
          kept = *match;
          // The match is taken out of the work array, so a second channel of the same service in
          // the other list cannot claim the same record.
          std::copy(match + 1, end, match);
          --left;
        }
      }
      // A channel without a service (or without an old match) is created anew, so that none of
      // the other list's channels is lost and no unrelated old channel released.
      if (!kept) kept = static_cast<UserChannel *>(UserChannel_new(me, me->pool, 0, 0, 0));
      if (!kept) continue;  // the pool is full: the channel is left out
      UserChannel_copy(kept, c);
      // Set after the copy, so that the channel points to this list whatever the copy brought
      // along.
      kept->list = me;
      array[me->counts[k]++] = kept;
    }
  }
  for (int i = 0; i < left; ++i) releaseChannel(me, work[i], 0);
  DVBC_FREE(work);
  std::copy(std::begin(from->offFrequency), std::end(from->offFrequency), me->offFrequency);
  std::copy(std::begin(from->offServiceId), std::end(from->offServiceId), me->offServiceId);
  std::copy(std::begin(from->offNumber), std::end(from->offNumber), me->offNumber);
  std::copy(std::begin(from->offTime), std::end(from->offTime), me->offTime);
  std::copy(std::begin(from->lastFrequency), std::end(from->lastFrequency), me->lastFrequency);
  std::copy(std::begin(from->lastServiceId), std::end(from->lastServiceId), me->lastServiceId);
  std::copy(std::begin(from->lastNumber), std::end(from->lastNumber), me->lastNumber);
  std::copy(std::begin(from->lastTime), std::end(from->lastTime), me->lastTime);
  me->offType = from->offType;
  me->lastType = from->lastType;
  std::fill(std::begin(me->history), std::end(me->history), nullptr);
  copyLinks(me, from);
  me->flags |= CHANNELLIST_FLAG_ARRANGED;
  UserManager_setSaveFlag(5, 0);
  return 1;
}

// Forgets the off and last channels and takes the services from the channels of one frequency
// (within 4,096) or, with 0, from all; the next link gives them services again.
intptr_t detach(ChannelList *me, uint32_t frequency) {
  // Operators 3 and 11 keep the off type, and operator 3 also keeps the off numbers, so the
  // off-channel's type and number survive a detach there.
  const int op = DvbConfig_getOperator();
  me->offChannel = me->fakeOffChannel = nullptr;
  if (op != 11 && op != 3) me->offType = 0;
  me->lastType = 0;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    me->lastFrequency[k] = 0;
    me->lastServiceId[k] = 0;
    me->lastNumber[k] = USERCHANNEL_NONE;
    if (op != 3) me->offNumber[k] = USERCHANNEL_NONE;
  }
  std::fill(std::begin(me->history), std::end(me->history), nullptr);
  DVBC_LOG("ChannelList_detachChannelFromService in freq = 0x%x", frequency);
  // The same service id is passed on both sides, so only the frequencies are compared. A link with
  // mode 0 searches for exactly those channels whose service is null.
  forEach(me, [&](UserChannel *c) {
    if (frequency == 0 || ChannelList_sameService(c->service_id, c->frequency, c->service_id, frequency)) c->service = nullptr;
  });
  return 1;
}

// The first channel whose service has the transport stream and service ids of the query (and
// its original network id when all three must match), written to the query's result.
intptr_t byServiceIds(ChannelList *me, ChannelListServiceQuery *q, bool allThree) {
  if (!q) return 0;
  q->result = nullptr;
  // Channels without a service, or whose ids cannot be read, are skipped, since serviceIds answers
  // false for them.
  q->result = findChannel(me, [&](UserChannel *c) {
    uint16_t ids[3];
    return serviceIds(c, ids) && ids[1] == q->transportStreamId && ids[2] == q->serviceId &&
           (!allThree || ids[0] == q->originalNetworkId);
  });
  return reinterpret_cast<intptr_t>(q->result);
}

// A shown channel matches a keyword on its pinyin keys, on its GB spelling, or as a plain
// substring; limited to one service type unless the filter is 255.
bool nameMatches(ChannelList *me, UserChannel *c, const char *keyword) {
  // Zeroed, so the name is an empty string if the property writes nothing.
  char name[USERCHANNEL_NAME_SIZE] = {};
  UserChannel_getProperty(c, USERCHANNEL_PROP_NAME, name);
  // A channel without a service counts as type 0, so it passes only when the filter is 0 or
  // switched off.
  if (me->nameFilterType != 255) {
    int32_t type = 0;
    if (c->service) SDTService_getProperty(c->service, SERVICE_PROP_TYPE, &type);
    if (type != me->nameFilterType) return false;
  }
  if (dvb_matchSearchKeyword(name, keyword)) return true;
  const int length = static_cast<int>(strnlen(name, sizeof name));
  if (sdk_is_utf8(name, length)) {
    char gb[256] = {};
    const int n = sdk_utf8_to_gb(gb, name, std::min<int>(length, static_cast<int>(sizeof gb) - 1));
    // A negative answer from the conversion is treated as 0, which keeps the index inside the
    // array and makes the spelling empty.
    gb[std::max(0, n)] = '\0';
    if (dvb_matchSearchKeyword(gb, keyword)) return true;
  }
  // An empty keyword is found in any name, so it matches every shown channel that passes the type
  // filter.
  return std::strstr(name, keyword) != nullptr;
}

// Reads the list header that writeHeader writes: 1, or 0 (nothing changed) when it ends early.
intptr_t readHeader(ChannelList *me, CompressFile *file) {
  if (!file) return 0;
  dvbrecord::Reader r(file);
  const uint32_t flags = r.u16();
  const uint32_t firstNumber = r.u16();
  const uint32_t sortType = r.u16();
  // All three values are read before any is stored, so a header that ends early cannot leave the
  // list half changed.
  if (!r.ok()) return 0;
  me->flags = (me->flags & ~CHANNELLIST_FLAG_ARRANGED) | ((flags & 1) ? CHANNELLIST_FLAG_ARRANGED : 0);
  setListMode(me, static_cast<int>((flags >> 2) & 3));
  me->firstNumber = static_cast<uint16_t>(firstNumber);
  me->sortType = static_cast<uint16_t>(sortType);
  return 1;
}

// Adds one channel made by the caller: 1 when it was inserted, the off-channel adjustment's
// answer when an unavailable channel of its service took its settings (the new record then
// released), 0 when its service is refused or a valid channel of it is there.
intptr_t addChannel(ChannelList *me, UserChannel *c, UserChannel **out) {
  if (out) *out = nullptr;
  if (!c) return 0;
  c->list = me;
  if (!CheckIsValidService(c->service, me->sortType, 0)) return 0;
  int dupValid = 0;
  // Three outcomes follow. The answer c means the record is now in the list. Another channel with
  // dupValid 0 is an existing one that takes over the new settings. Anything else means the record
  // is not needed and is released.
  UserChannel *r = ChannelList_insert(me, c, &dupValid);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.添加用户频道:preAdd, Channel: 0x%x, afterAdd, retChannel:0x%x(非0则添加成功!)\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)));
  UsrChunk *pool = c->pool ? c->pool : me->pool;
  if (r && r != c && dupValid == 0) {
    r->flag |= USERCHANNEL_FLAG_NEW;
    r->audio_level = c->audio_level;
    r->audio_mode = c->audio_mode;
    r->setting1 = c->setting1;
    r->setting2 = c->setting2;
    r->lock = c->lock;
    // Both hide flags come from the new record, replacing what the existing channel had.
    const uint32_t hide = USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2;
    r->flag = (r->flag & ~hide) | (c->flag & hide);
    releaseChannel(me, c, 1);
    if (out) *out = r;
    if (!me->user) return 1;
    return DvbUser_invokeCommand(static_cast<DvbUser *>(me->user), 5, reinterpret_cast<intptr_t>(r), 0, r->type);
  }
  if (r == c) {
    if (out) *out = c;
    // The record now belongs to the list, so the pool no longer has to track it.
    if (pool) pool->untrack(pool, c);
    return 1;
  }
  releaseChannel(me, c, 1);
  return 0;
}

// --- the channel file ---

void writeChannel(dvbrecord::Writer &w, const UserChannel *c) {
  // The order and width of the fields are the file format: readChannel must read them in the same
  // order, and a change here needs a new version number. A null name is written as length 0, and a
  // long one is cut to CHANNELLIST_NAME_MAX.
  const size_t length = c->channel_name ? std::min<size_t>(std::strlen(c->channel_name), CHANNELLIST_NAME_MAX) : 0;
  w.u16(static_cast<uint32_t>(length));
  w.bytes(c->channel_name, static_cast<int>(length));
  w.u32(c->frequency);
  w.u16(c->service_id);
  w.bytes(c->audio_language, USERCHANNEL_LANGUAGE_SIZE);
  w.u16(c->user_channel);
  for (uint16_t f : c->favorites) w.u16(f);
  w.u16(c->logic_channel);
  w.u16(c->user_channel);
  w.u16(c->EPGSort);
  w.u16(c->type);
  w.u8(c->setting1);
  w.u8(c->setting2);
  w.u8(c->lock);
  w.u16(static_cast<uint16_t>(c->content_type));
  // Packs four flags into one byte: bits 5 and 6 go to bits 0 and 1, valid becomes 4 and skip
  // becomes 8. A valid channel with bit 5 set gives 1 | 4 = 5. The other flags are not stored.
  const uint32_t flags = ((c->flag >> 5) & 3) | (isValid(c) ? 4 : 0) | ((c->flag & USERCHANNEL_FLAG_SKIP) ? 8 : 0);
  w.u8(flags);
  w.u16(c->user_lock_mask);
}

// One record of the file, read whole before it becomes a channel.
struct StoredChannel {
  // ChannelList_read uses one of these for all records. readChannel refills the name and every
  // stored field each time, so nothing carries over from the record before.
  std::vector<char> name;
  UserChannel fields{};
};

bool readChannel(dvbrecord::Reader &r, uint8_t version, StoredChannel &s) {
  const uint32_t length = r.u16();
  // A name longer than the file keeps is read and cut; one that no record can hold ends the read.
  if (length >= COMPRESS_FILE_RECORD_CAPACITY) return false;
  s.name.assign(length, '\0');
  if (length && !r.bytes(s.name.data(), static_cast<int>(length))) return false;
  // Cut only after all its bytes were read; otherwise the next field would be read from the middle
  // of the name.
  if (s.name.size() > CHANNELLIST_NAME_MAX) s.name.resize(CHANNELLIST_NAME_MAX);
  UserChannel &f = s.fields;
  f.frequency = r.u32();
  f.service_id = static_cast<uint16_t>(r.u16());
  r.bytes(f.audio_language, USERCHANNEL_LANGUAGE_SIZE);
  // The file's bytes may lack a terminator, so one is forced.
  f.audio_language[USERCHANNEL_LANGUAGE_SIZE - 1] = '\0';
  if (version != kVersionWithoutNumber) f.user_channel = static_cast<uint16_t>(r.u16());
  for (uint16_t &fav : f.favorites) fav = static_cast<uint16_t>(r.u16());
  f.logic_channel = static_cast<uint16_t>(r.u16());
  // This second copy of the number is the one that counts: it overwrites the first, which is read
  // only to move past it. That is why the version without the first copy needs no other handling.
  f.user_channel = static_cast<uint16_t>(r.u16());
  f.EPGSort = static_cast<uint16_t>(r.u16());
  f.type = static_cast<uint16_t>(r.u16());
  f.setting1 = static_cast<uint8_t>(r.u8());
  f.setting2 = static_cast<uint8_t>(r.u8());
  f.lock = static_cast<uint8_t>(r.u8());
  f.content_type = static_cast<int16_t>(r.u16());
  const uint32_t flags = r.u8();
  f.flag = ((flags & 3) << 5) | ((flags & 4) ? USERCHANNEL_FLAG_VALID : 0) | ((flags & 8) ? USERCHANNEL_FLAG_SKIP : 0);
  f.user_lock_mask = static_cast<uint16_t>(r.u16());
  // Tested once after the last field, so a record that ends early is refused whole and none of it
  // becomes a channel.
  return r.ok();
}

// A new channel of the pool carrying a stored record; null when the pool is full.
UserChannel *makeChannel(ChannelList *me, const StoredChannel &s) {
  auto *c = static_cast<UserChannel *>(UserChannel_new(me, me->pool, 0, 0, 0));
  if (!c) return nullptr;
  const UserChannel &f = s.fields;
  // The name the new channel came with is freed before its pointer is replaced. If the copy cannot
  // be allocated, the channel is still used, with a null name.
  DVBC_FREE(c->channel_name);
  c->channel_name = nullptr;
  if (!s.name.empty()) {
    c->channel_name = static_cast<char *>(DVBC_MALLOC(s.name.size() + 1));
    if (c->channel_name) {
      std::memcpy(c->channel_name, s.name.data(), s.name.size());
      c->channel_name[s.name.size()] = '\0';
    }
  }
  c->frequency = f.frequency;
  c->service_id = f.service_id;
  std::memcpy(c->audio_language, f.audio_language, USERCHANNEL_LANGUAGE_SIZE);
  std::copy(std::begin(f.favorites), std::end(f.favorites), c->favorites);
  c->logic_channel = f.logic_channel;
  c->user_channel = f.user_channel;
  c->EPGSort = f.EPGSort;
  c->type = f.type;
  c->setting1 = f.setting1;
  c->setting2 = f.setting2;
  c->lock = f.lock;
  c->content_type = f.content_type;
  // Only the four stored flags are replaced; the other bits stay as UserChannel_new set them.
  c->flag = (c->flag & ~(USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2 | USERCHANNEL_FLAG_VALID | USERCHANNEL_FLAG_SKIP)) |
            f.flag;
  c->user_lock_mask = f.user_lock_mask;
  return c;
}

// Without a pool the capacity is 0, so ChannelList_read keeps no channels.
int poolCapacity(const UsrChunk *pool) { return pool ? pool->chunkCount * pool->perChunk : 0; }

void fileName(char (&name)[32], int userId) {
  std::snprintf(name, sizeof name, "%s%d", CHANNELLIST_FILE_PREFIX, userId);
}

int userId(const ChannelList *me) { return me->user ? static_cast<const DvbUser *>(me->user)->userId : 0; }

}  // namespace

// The list starts zeroed: no arrays, no links, sort type and first number 0 until
// CHANNELS_INVOKE_INIT or a read sets them. The user and pool are only referred to; deleteAll does
// not free them with the list.
ChannelList *ChannelList_new(void *user, UsrChunk *pool) {
  auto *me = static_cast<ChannelList *>(DVBC_CALLOC(1, sizeof(ChannelList)));
  if (!me) return nullptr;
  me->user = user;
  me->pool = pool;
  return me;
}

int ChannelList_sameService(uint16_t serviceIdA, uint32_t frequencyA, uint16_t serviceIdB, uint32_t frequencyB) {
  // The smaller is taken from the larger, because an unsigned difference the other way round would
  // wrap to a huge value. 0x11000 and 0x10000 differ by 4,096 and are the same service; 0x11001 is
  // one too far.
  const uint32_t distance = frequencyA > frequencyB ? frequencyA - frequencyB : frequencyB - frequencyA;
  return serviceIdA == serviceIdB && distance <= kSameFrequency;
}

int ChannelList_append(ChannelList *me, UserChannel *c) {
  if (!me || !c) return 0;
  const int k = ChannelList_listIndex(c->type, me->sortType);
  if (me->counts[k] == me->capacities[k]) {
    const int capacity = me->capacities[k] + kGrowth;
    // The result goes to a local first, so that a failed allocation leaves the old array and its
    // channels in place. The answer is then 0 and c is still the caller's.
    auto *grown = static_cast<UserChannel **>(DVBC_REALLOC(me->arrays[k], sizeof(UserChannel *) * capacity));
    if (!grown) return 0;
    me->arrays[k] = grown;
    me->capacities[k] = capacity;
  }
  c->list = me;
  me->arrays[k][me->counts[k]++] = c;
  return 1;
}

int ChannelList_deleteByFrequency(ChannelList *me, uint32_t low, uint32_t high) {
  if (!me) return 0;
  // Two zeros stand for the whole range. Otherwise both bounds are included.
  const bool every = low == 0 && high == 0;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    int keep = 0;
    for (int i = 0; i < me->counts[k]; ++i) {
      UserChannel *c = me->arrays[k][i];
      me->arrays[k][i] = nullptr;
      if (!c) continue;
      if (every || (c->frequency >= low && c->frequency <= high))
        releaseChannel(me, c, 0);
      else
        me->arrays[k][keep++] = c;
    }
    // The array keeps its storage even when nothing is left in it, so later appends can use it. No
    // linking, renumbering or off-channel adjustment happens here.
    me->counts[k] = keep;
  }
  return 1;
}

// The channel is only compared, not read. It does not leave the list's arrays here; the callers
// take it out themselves.
void ChannelList_forget(ChannelList *me, const UserChannel *c) {
  // The remaining history closes up in its order and the end is filled with null: A, B, A, C
  // without A becomes B, C, null, null.
  std::fill(std::remove(std::begin(me->history), std::end(me->history), c), std::end(me->history), nullptr);
  if (me->offChannel == c) me->offChannel = nullptr;
  if (me->fakeOffChannel == c) me->fakeOffChannel = nullptr;
  if (me->navArray && me->navCount > 0) {
    UserChannel **end = std::remove(me->navArray, me->navArray + me->navCount, c);
    // The cursor goes back to 0 only when something was removed, since its position may then no
    // longer point at the same channel.
    if (end != me->navArray + me->navCount) me->navCursor = 0;
    me->navCount = static_cast<uint16_t>(end - me->navArray);
  }
}

// Each removed link adds its bouquet id to ids, so an id can appear more than once. The link run
// uses them to link those bouquets again after the channels are settled.
int ChannelList_removeBouquetLinks(ChannelList *me, uint32_t frequency, uint16_t serviceId, std::vector<uint16_t> *ids) {
  int keep = 0, removed = 0;
  for (int i = 0; i < me->linkCount; ++i) {
    BouquetLink *link = me->links[i];
    if (link && ChannelList_sameService(link->serviceId, link->frequency, serviceId, frequency)) {
      if (ids) ids->push_back(link->bouquetId);
      DVBC_FREE(link);
      ++removed;
    } else {
      me->links[keep++] = link;
    }
  }
  me->linkCount = static_cast<uint16_t>(keep);
  return removed;
}


void ChannelList_setChannelId(ChannelList *me) {
  DVBC_LOG("ChannelList_setChannelId! \n");
  int32_t id = 0;
  // The ids run from 1 without gaps in array order and are given out again after every link, so an
  // id must not be kept across one. No channel gets 0.
  forEach(me, [&](UserChannel *c) { c->channel_id = ++id; });
}

int ChannelList_save(ChannelList *me, int id) {
  char name[32];
  fileName(name, id);
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) DVBC_LOG("channelList save: numschannel[%d] = %d\n", k, me->counts[k]);
  CompressFile *file = compress_file_open(name, "w", 1, 0);
  if (!file) return 0;
  dvbrecord::Writer w(file);
  w.u8(CHANNELLIST_FILE_VERSION);
  w.u16(me->sortType);
  w.u16(me->firstNumber);
  w.u8(((me->flags & CHANNELLIST_FLAG_ARRANGED) ? 1 : 0) | (listMode(me) << 1));
  for (int k = 0; k < CHANNELLIST_ARRAYS && w.ok(); ++k) {
    // Null entries are left out of the count because no record is written for them. The reader
    // takes exactly this many records before it expects the next array.
    int present = 0;
    for (int i = 0; i < me->counts[k]; ++i) present += me->arrays[k][i] != nullptr;
    w.u16(static_cast<uint32_t>(present));
    for (int i = 0; i < me->counts[k]; ++i)
      if (const UserChannel *c = me->arrays[k][i]) writeChannel(w, c);
  }
  const bool ok = w.ok();
  // The file is closed even after a failed write, and the save counts as done only when both the
  // writes and the close succeeded.
  const int closed = compress_file_close(file);
  return ok && closed == 1 ? 1 : 0;
}

int ChannelList_read(ChannelList *me, int id) {
  char name[32];
  fileName(name, id);
  CompressFile *file = compress_file_open(name, "r", 1, 0);
  if (!file) return 0;
  dvbrecord::Reader r(file);
  const uint8_t version = static_cast<uint8_t>(r.u8());
  if (!r.ok() || (version != CHANNELLIST_FILE_VERSION && version != kVersionWithoutNumber)) {
    DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_read %s: version %d refused\n", name, version);
    compress_file_close(file);
    return 0;
  }
  const uint32_t sortType = r.u16();
  const uint32_t firstNumber = r.u16();
  const uint32_t flags = r.u8();
  if (!r.ok()) {
    compress_file_close(file);
    return 0;
  }
  // The list is changed only from here on: a refused version or a header that ends early leaves it
  // as it was.
  me->sortType = static_cast<uint16_t>(sortType);
  me->firstNumber = static_cast<uint16_t>(firstNumber);
  me->flags = (me->flags & ~CHANNELLIST_FLAG_ARRANGED) | ((flags & 1) ? CHANNELLIST_FLAG_ARRANGED : 0);
  setListMode(me, static_cast<int>((flags >> 1) & 3));
  const int capacity = poolCapacity(me->pool);
  StoredChannel stored;
  for (int k = 0; k < CHANNELLIST_ARRAYS && r.ok(); ++k) {
    const int count = static_cast<int>(r.u16());
    if (!r.ok() || count == 0) continue;
    // The array read replaces the one the list had: its channels go back to the pool first, so
    // that a list read over itself finds room for the channels of the file.
    for (int i = 0; i < me->counts[k]; ++i)
      if (me->arrays[k][i]) releaseChannel(me, me->arrays[k][i], 0);
    releaseArray(me, k);
    // The array is sized by what the pool can hold, whatever the file says.
    const int room = std::min(count, capacity);
    // A room of 13 gives 16 entries; a room of 0 gives no array at all, and the records are then
    // read without being kept.
    const int rounded = (room + kGrowth - 1) / kGrowth * kGrowth;
    auto **array = rounded ? static_cast<UserChannel **>(DVBC_CALLOC(static_cast<size_t>(rounded), sizeof(UserChannel *)))
                           : nullptr;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      // A short record ends this array, but the channels read before it stay, and the answer of
      // the whole read is still 1.
      if (!readChannel(r, version, stored)) {
        DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_read %s: record %d of array %d ends early, %d channels kept\n", name,
                 i, k, kept);
        break;
      }
      if (!array || kept == room) continue;  // the pool is full: the record is read past
      if (UserChannel *c = makeChannel(me, stored)) array[kept++] = c;
    }
    me->arrays[k] = array;
    me->counts[k] = kept;
    me->capacities[k] = array ? rounded : 0;
  }
  compress_file_close(file);
  return 1;
}

// What p, valid2 and b mean depends on the command; several commands take pointers in them. A null
// list answers -1, while a command outside the known ones answers 0.
intptr_t ChannelList_invokeCtrl(ChannelList *me, int command, intptr_t p, intptr_t valid2, intptr_t b) {
  if (!me) {
    DVBC_BREAKPOINT("[ChannelList_invokeCtrl]me == NULL\n");
    return -1;
  }
  switch (command) {
    // With b set the list itself is freed, so the caller must not use it afterwards.
    case CHANNELS_INVOKE_DELETEALL: return deleteAll(me, p, valid2, b);
    case CHANNELS_INVOKE_UNLOCK_USER: {
      if (!p || totalCount(me) == 0) return 0;
      const int id = static_cast<DvbUser *>(reinterpret_cast<void *>(p))->userId;
      forEach(me, [&](UserChannel *c) { UserChannel_invokeCtrl(c, CHANNEL_INVOKE_UNLOCK_USER, id, 0); });
      return 1;
    }
    case CHANNELS_INVOKE_RESET:
      // Mode 1 keeps the channels whose second hide flag is clear, and the list's settings stay.
      // The full reset below deletes every channel and also clears the arranged and week state.
      if (p == 0) return deleteAll(me, 0, 1, 0);
      deleteAll(me, 0, 0, 0);
      me->flags &= ~(CHANNELLIST_FLAG_ARRANGED | CHANNELLIST_FLAG_WEEK);
      me->weekStart = 0;
      UserManager_setSaveFlag(7, 0);
      return 1;
    case CHANNELS_INVOKE_CLEAR_FAVORITES: return clearFavorites(me, p, valid2);
    case CHANNELS_INVOKE_INIT: initialise(me, p, valid2); return 0;
    case CHANNELS_INVOKE_CLEAR_USER_MARKS:
      forEach(me, [](UserChannel *c) {
        c->flag &= ~USERCHANNEL_FLAG_HIDE;
        std::fill(std::begin(c->favorites), std::end(c->favorites), 0);
        c->lock = 0;
      });
      return 1;
    case CHANNELS_INVOKE_READ: {
      // Mode 1 makes the link search a service for every channel. ChannelList_link gives out the
      // channel ids itself; when it cannot run because the services are not available, they are
      // given out here, so the channels read have ids either way.
      const int read = ChannelList_read(me, userId(me));
      // The channels read carry no service: they find the SI engine's services again.
      if (read && ChannelList_linkModuleServices(me, 1, 0) < 0) ChannelList_setChannelId(me);
      return read;
    }
    case CHANNELS_INVOKE_ADD: return addChannel(me, reinterpret_cast<UserChannel *>(p), reinterpret_cast<UserChannel **>(valid2));
    case CHANNELS_INVOKE_DELETE_NTH:
      if (valid2 != 1) {
        DVBC_LOG("[RAZEVA][DVBUSER] ChannelList_invokeCtrl fsd error\n");
        return 0;
      }
      return ChannelList_deleteChannel(me, nth(me, p), 0);
    case CHANNELS_INVOKE_UPDATE:
      return ChannelList_update(me, static_cast<int>(p), static_cast<uint32_t>(valid2), static_cast<uint32_t>(b));
    case CHANNELS_INVOKE_COPY_FROM_USER: return copyFromUser(me, reinterpret_cast<DvbUser *>(p));
    case CHANNELS_INVOKE_UNIFY: return unify(me, reinterpret_cast<ChannelList *>(p));
    case CHANNELS_INVOKE_READ_HEADER: return readHeader(me, reinterpret_cast<CompressFile *>(p));
    case CHANNELS_INVOKE_LINK: {
      const auto *r = reinterpret_cast<const ChannelListLinkRequest *>(p);
      return r ? ChannelList_link(me, r->mode, r->services, r->count, r->renumberAll) : 0;
    }
    case CHANNELS_INVOKE_DETACH: return detach(me, static_cast<uint32_t>(p));
    case CHANNELS_INVOKE_GET_NEW_CHANNELS:
      if (DvbConfig_getOperator() != 11) return 0;
      return collect(me, p, [&](const UserChannel *c) {
        // A type of -1 takes new channels of any type; otherwise the low 16 bits are compared.
        return (c->flag & USERCHANNEL_FLAG_NEW) && (valid2 == -1 || c->type == (valid2 & 0xFFFF));
      });
    case CHANNELS_INVOKE_SEARCH_NAME: {
      const char *keyword = reinterpret_cast<const char *>(valid2);
      if (!keyword) return 0;
      return collect(me, p, [&](UserChannel *c) { return isShown(c) && nameMatches(me, c, keyword); });
    }
    case CHANNELS_INVOKE_GETBY_TS_SERVICE:
    case CHANNELS_INVOKE_GETBY_IDS:
      return byServiceIds(me, reinterpret_cast<ChannelListServiceQuery *>(p), command == CHANNELS_INVOKE_GETBY_IDS);
    case CHANNELS_INVOKE_HAS_SERVICE: {
      if (!p) return 0;
      UserChannel *c = findChannel(me, [&](UserChannel *c) { return reinterpret_cast<intptr_t>(c->service) == p; });
      // Only the first channel with the service is judged. A hidden one answers 0, and a non-zero
      // valid2 also demands that it is valid.
      return c && (c->flag & USERCHANNEL_FLAG_HIDE) == 0 && (!valid2 || isValid(c)) ? 1 : 0;
    }
    case CHANNELS_INVOKE_CLEAR_BOUQUET_LINKS: releaseLinks(me); return 1;
    case CHANNELS_INVOKE_SET_OFFCHANNEL_SPECIAL: return 1;
    case CHANNELS_INVOKE_SET_OFFCHANNEL_NUMBER:
      // The number is filed under the current off type, so the type must be set before the number.
      me->offNumber[ChannelList_typeIndex(me->offType)] = static_cast<uint16_t>(p);
      return 1;
    case CHANNELS_INVOKE_SET_OFFCHANNEL_TYPE: me->offType = static_cast<uint16_t>(p); return 1;
    case CHANNELS_INVOKE_GET_LAST_TYPE: return me->lastType;
    case CHANNELS_INVOKE_SAVE: return ChannelList_save(me, userId(me));
    case CHANNELS_INVOKE_WRITE_HEADER: return writeHeader(me, reinterpret_cast<CompressFile *>(p));
    case CHANNELS_INVOKE_GET_SIZE: {
      const int n = totalCount(me);
      DVBC_LOG("[DVB][USER_CHANNEL]numsChannel = %d\n", n);
      return n;
    }
    // Here p is an array index, not a channel type.
    case CHANNELS_INVOKE_GET_TYPE_SIZE: return p >= 0 && p < CHANNELLIST_ARRAYS ? me->counts[p] : 0;
    case CHANNELS_INVOKE_GET_MODE: return listMode(me);
    case CHANNELS_INVOKE_GET_SORTTYPE: return me->sortType;
    case CHANNELS_INVOKE_GET_LOWEST_LOGIC: return reinterpret_cast<intptr_t>(lowestLogic(me));
    case CHANNELS_INVOKE_IS_OFFCHANNEL_LOADED: return (me->flags & CHANNELLIST_FLAG_OFF_LOADED) ? 1 : 0;
    case CHANNELS_INVOKE_GETBY_CHANNEL_ID:
      return reinterpret_cast<intptr_t>(findChannel(me, [&](UserChannel *c) { return c->channel_id == p; }));
    case CHANNELS_INVOKE_FAVORITE_CLOSE_GAP: return closeFavoriteGap(me, p, valid2);
    case CHANNELS_INVOKE_SET_AUDIO_LANGUAGE: return setAudioLanguage(me, reinterpret_cast<const char *>(p));
    case CHANNELS_INVOKE_SET_AVAILABLE: return setAvailable(me, reinterpret_cast<UserChannel *>(p), valid2);
    case CHANNELS_INVOKE_SET_USER_CHANNEL: return setUserChannel(me, reinterpret_cast<UserChannel *>(p), valid2);
    case CHANNELS_INVOKE_SET_FAVORITE: return setFavorite(me, reinterpret_cast<UserChannel *>(p), valid2);
    case CHANNELS_INVOKE_GET_FAVORITE_RANKING: return ChannelList_ranking(me, reinterpret_cast<UserChannel **>(p));
    case CHANNELS_INVOKE_GET_TSTV_CHANNELS:
      return collect(me, p, [](const UserChannel *c) { return (c->flag & USERCHANNEL_FLAG_TSTV) != 0; });
    case CHANNELS_INVOKE_GET_FREQUENCIES: return frequencies(me, reinterpret_cast<uint32_t *>(p), valid2);
    case CHANNELS_INVOKE_GETBY_CONTENT_TYPE:
      return collect(me, p, [&](const UserChannel *c) { return isShown(c) && c->content_type == valid2; });
    case CHANNELS_INVOKE_SEARCH_NAME_PREFIX: {
      const char *text = reinterpret_cast<const char *>(valid2);
      const size_t n = text ? std::strlen(text) : 0;
      return collect(me, p, [&](const UserChannel *c) {
        // An empty text has length 0 and matches every shown channel that has a name; a null text
        // matches none.
        return text && isShown(c) && c->channel_name && strncasecmp(c->channel_name, text, n) == 0;
      });
    }
    case CHANNELS_INVOKE_GET_FIRST_OF_TYPE: return reinterpret_cast<intptr_t>(firstOfType(me, p));
    case CHANNELS_INVOKE_GETBY_USER_CHANNEL: return reinterpret_cast<intptr_t>(byUserChannel(me, p, valid2));
    case CHANNELS_INVOKE_GETBY_TSTV_URL: {
      const char *url = reinterpret_cast<const char *>(p);
      if (!url || !*url) return 0;
      return reinterpret_cast<intptr_t>(findChannel(me, [&](UserChannel *c) {
        return isShown(c) && (c->flag & USERCHANNEL_FLAG_TSTV) && c->tstv_url && strcasecmp(c->tstv_url, url) == 0;
      }));
    }
    case CHANNELS_INVOKE_SET_MODE: setListMode(me, static_cast<int>(p)); return 0;
    case CHANNELS_INVOKE_GET_NTH: return reinterpret_cast<intptr_t>(nth(me, p));
    case CHANNELS_INVOKE_GETBY_SERVICE_ID_FREQ:
      return reinterpret_cast<intptr_t>(findChannel(me, [&](UserChannel *c) {
        return ChannelList_sameService(c->service_id, c->frequency, static_cast<uint16_t>(p), static_cast<uint32_t>(valid2));
      }));
    case CHANNELS_INVOKE_GETBY_SERVICE:
    case CHANNELS_INVOKE_CHANNEL_GETBY_SERVICE_ID: {
      UserChannel *c = findChannel(me, [&](UserChannel *c) {
        return command == CHANNELS_INVOKE_GETBY_SERVICE ? reinterpret_cast<intptr_t>(c->service) == p
                                                        : c->service_id == p;
      });
      // The first match decides: when valid2 is set and that channel is not shown, the answer is
      // null, even if a later channel would also match.
      return reinterpret_cast<intptr_t>(c && valid2 && !isShown(c) ? nullptr : c);
    }
    case CHANNELS_INVOKE_GET_HIDDEN:
      return collect(me, p, [](const UserChannel *c) { return (c->flag & USERCHANNEL_FLAG_HIDE) != 0; });
    case CHANNELS_INVOKE_SET_NAME_FILTER_TYPE: me->nameFilterType = static_cast<uint8_t>(p & 0xFF); return 0;
    default:
      // Numbers outside 1 to 74, and 21, 37 and 53, answer 0 without a log line. The rest are
      // offered to the off-channel part, whose result counts only when it reports the command as
      // handled.
      if (command < 1 || command > 74 || command == 21 || command == 37 || command == 53) return 0;
      if (intptr_t result = 0; ChannelList_offChannelCtrl(me, command, p, valid2, &result)) return result;
      return notBuilt(command);
  }
}
