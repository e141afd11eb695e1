// The user's channels listed by type and the time-shifted TV list (channel_by_type.h).
#include "channel_by_type.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "channel_list.h"
#include "dvb_bat.h"
#include "dvb_sdt_property.h"
#include "dvb_user_manager.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbc_si_values.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"

namespace {

constexpr int kSiPropBat = 508;
constexpr int kSlotTstv = 28;
constexpr size_t kUrlMax = 1024;

bool isValid(const UserChannel *c) { return (c->flag & USERCHANNEL_FLAG_VALID) != 0; }
bool isHidden(const UserChannel *c) { return (c->flag & (USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2)) != 0; }

// The first key's type filter of a two-key list and of a bouquet.
bool passesType(const UserChannel *c, uint32_t key) {
  // Composite keys stand for several channel types and the default compares the type itself. With
  // TV_RADIO a channel of type 2 passes and one of type 12 does not; a plain key 12 passes only
  // type 12.
  switch (key) {
    case CHANNEL_TYPE_KEY_TV_RADIO: return c->type == 1 || c->type == 2;
    case CHANNEL_TYPE_KEY_TV_RADIO_DATA: return c->type == 1 || c->type == 2 || c->type == 12;
    default: return c->type == key;
  }
}

// A name is wide as soon as one byte has its top bit set, so "News 1" is narrow. The cast matters
// because plain char may be signed, and then no byte would compare as 0x80 or more.
bool wideName(UserChannel *c) {
  char name[USERCHANNEL_NAME_SIZE] = {};
  UserChannel_getProperty(c, USERCHANNEL_PROP_NAME, name);
  // The forced terminator bounds the loop below even when the name fills the whole buffer.
  name[USERCHANNEL_NAME_SIZE - 1] = 0;
  for (const char *p = name; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  return false;
}

// The favourite slots a list selects and its group.
struct Favorites {
  // The default range is empty (last below first), so a Favorites that selects no slot matches no
  // channel.
  int first = 0, last = -1; /* slots first..last */
  int group = 0;
  // A slot value of 0 means the channel is not in that slot. The group sits in the top four bits:
  // with group 3, the value 0x3005 matches because 0x3005 & 0xF000 is 0x3000, which is 3 << 12.
  // Group 0 accepts any non-zero value.
  bool matches(const UserChannel *c) const {
    for (int s = first; s <= last; ++s) {
      const uint16_t v = c->favorites[s];
      if (v != 0 && (group == 0 || (v & 0xF000) == (group << 12))) return true;
    }
    return false;
  }
  // The sort key for favourite lists. With one slot selected it is that slot's value, so 0x1005
  // sorts before 0x2001; with several slots it is their sum.
  uint32_t key(const UserChannel *c) const {
    uint32_t sum = 0;
    for (int s = first; s <= last; ++s) sum += c->favorites[s];
    return sum;
  }
};

// Splits the filter value into a slot (upper half) and a group (low four bits): 0x00020003 gives
// slot 2, group 3.
Favorites favoritesOf(uintptr_t param) {
  Favorites f;
  // An upper half of 0xFFFF selects every favourite slot, so 0xFFFF0003 means group 3 in any slot.
  if (param >= 0xFFFF0000u) {
    f.first = 0;
    f.last = USERCHANNEL_FAVORITE_SLOTS - 1;
  } else if ((param >> 16) < USERCHANNEL_FAVORITE_SLOTS) {
    // A slot number outside the array skips this assignment; the range stays empty and nothing is
    // indexed out of bounds.
    f.first = f.last = static_cast<int>(param >> 16);
  }
  f.group = static_cast<int>(param & 0xF);
  return f;
}

// A key's row for a shown (or, with the flag, any valid) channel. second: key1 of two keys.
// Returns -1 for a key that has no row as a second key.
int row(UserChannel *c, uint32_t key, const Favorites &favorites, bool flag, bool second) {
  // The flag lifts only the hidden test; an invalid channel still fails.
  const bool shownEnough = isValid(c) && (flag || !isHidden(c));
  switch (key) {
    case CHANNEL_TYPE_KEY_FAVORITE: return shownEnough && favorites.matches(c);
    case CHANNEL_TYPE_KEY_NOT_FAVORITE: return shownEnough && c->favorites[0] == 0;
    case CHANNEL_TYPE_KEY_LOCKED: return shownEnough && c->lock != 0;
    case CHANNEL_TYPE_KEY_HIDDEN:
      // As a second key, either hide flag counts and the lock is ignored. As the only key, the row
      // below wants USERCHANNEL_FLAG_HIDE itself and an unlocked channel.
      if (second) return isValid(c) && isHidden(c);
      return isValid(c) && (c->flag & USERCHANNEL_FLAG_HIDE) && c->lock == 0;
    case CHANNEL_TYPE_KEY_NAME_WIDE: return shownEnough && wideName(c);
    case CHANNEL_TYPE_KEY_NAME_NARROW: return shownEnough && !wideName(c);
    case CHANNEL_TYPE_KEY_SERVICE_FLAG:
      // The two service rows test neither validity nor hiding here. With two keys the caller has
      // already checked validity; with one key an invalid channel that has a service can be
      // listed.
      return c->service && UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_SERVICE_PROP87, 0, 0) != 0;
    case CHANNEL_TYPE_KEY_SERVICE_NOFLAG:
      return c->service && UserChannel_invokeCtrl(c, CHANNEL_INVOKE_GET_SERVICE_PROP87, 0, 0) == 0;
    default:
      // Plain type numbers work only as a single key. The -1 makes the caller drop the whole
      // request instead of treating the channel as a mere mismatch.
      if (second) return -1;
      if (key == CHANNEL_TYPE_KEY_TV_RADIO || key == CHANNEL_TYPE_KEY_TV_RADIO_DATA) return shownEnough && passesType(c, key);
      return shownEnough && c->type == key;
  }
}

// Visits the arrays in index order and skips null entries. Positions are counted in this order by
// both callers, so a change here also changes the sort by position.
template <typename F>
void forEachChannel(ChannelList *list, F f) {
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int i = 0; i < list->counts[k]; ++i)
      if (UserChannel *c = list->arrays[k][i]) f(c);
}

struct Found {
  UserChannel *channel;
  int position; /* in the whole list */
};

// The channels of a bouquet of the BAT in the bouquet's order.
std::vector<Found> bouquetChannels(ChannelList *list, const ChannelFilter &k, int nKeys) {
  std::vector<Found> found;
  // Only the low 16 bits of the filter value form the bouquet id.
  const uint16_t id = static_cast<uint16_t>(k.value & 0xFFFF);
  DvbSiManager *si = dvbsi_siManager();
  void *bat = nullptr;
  if (si) DvbSiManager_getProperty(si, kSiPropBat, &bat);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.getChannellistByType BOUQUET id = %d(0x%x), BAT = 0x%x\n", id, id,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(bat)));
  DvbBouquet *bouquet = bat ? DvbBatManager_findBouquet(static_cast<DvbBatManager *>(bat), id) : nullptr;
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.getChannellistByType BOUQUET id = %d(0x%x), bouquet = 0x%x\n", id, id,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(bouquet)));
  // Without an SI manager, a BAT or the bouquet the result is empty. Past this point si is known
  // to be non-null, since the BAT came from it.
  if (!bouquet) return found;
  int32_t refs = 0;
  DvbBouquet_getProperty(bouquet, DVB_BOUQUET_REF_COUNT, &refs, 0);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.getChannellistByType BOUQUET id = %d(0x%x), nums service = %d\n", id, id, refs);
  const uint32_t flag = k.restriction;
  for (int i = 0; i < refs; ++i) {
    // The array serves both directions: ref[0] carries the index in, and afterwards the three
    // elements are read as the ids of the referenced service.
    uint16_t ref[3] = {static_cast<uint16_t>(i), 0, 0};
    DvbBouquet_getProperty(bouquet, DVB_BOUQUET_REF_AT, ref, 0);
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.getChannellistByType BOUQUET id = %d(0x%x), Service = 0x%x/0x%x/0x%x\n", id,
             id, ref[0], ref[1], ref[2]);
    if (ref[0] == 0xFFFF) continue;
    SDTService *service = dvbsi_siGetService(si, ref[0], ref[1], ref[2], 0);
    if (!service) {
      DVBC_LOG("%s(%ld) : assertion!\n", __FILE__, static_cast<long>(__LINE__));
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.getChannellistByType, not found service, BOUQUET id = %d(0x%x), "
               "Service = 0x%x/0x%x/0x%x\n",
               id, id, ref[0], ref[1], ref[2]);
      continue;
    }
    int position = 0;
    // One reference yields at most one channel. A channel that fails the filter does not set this,
    // so a later channel of the same service can still be taken.
    bool taken = false;
    forEachChannel(list, [&](UserChannel *c) {
      if (!taken && c->service == service) {
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.getChannellistByType BOUQUET id = %d(0x%x), match type type:%d, "
                 "keytype:%d,key3 = %d,isValid/hide = %d/%d ,service[0x%x]\n",
                 id, id, c->type, static_cast<int>(k.key0), static_cast<int>(flag), isValid(c) ? 1 : 0,
                 isHidden(c) ? 1 : 0, ref[2]);
        // The restriction does two jobs here. 0 hides hidden channels and accepts any type; 0xFFFF
        // admits hidden ones of any type; another value admits hidden ones but only of that type,
        // so 2 leaves type 2 alone. With a single key, key0 is the bouquet key itself, hence no
        // type filter.
        if (isValid(c) && (flag != 0 || !isHidden(c)) && (flag == 0 || flag == 0xFFFF || c->type == flag) &&
            (nKeys < 2 || passesType(c, k.key0))) {
          found.push_back({c, position});
          taken = true;
        }
      }
      // Counts rejected channels too, so the position stays the place in the whole list.
      ++position;
    });
  }
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.getChannellistByType BOUQUET id = %d(0x%x), numsbouquet = %d, numsChannels = %d\n",
           id, id, refs, static_cast<int>(found.size()));
  return found;
}

// Holds the caller's pointer, not a copy, so the table must outlive its use here.
std::atomic<const DvbUserSiNeighbour *> g_si{nullptr};

// Adapter from the late slot's untyped six-argument form to the typed call; the last four
// arguments are ignored.
uintptr_t slotTstv(uintptr_t items, uintptr_t count, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(
      DvbCore_setTstvList(reinterpret_cast<const TstvListEntry *>(items), static_cast<int>(static_cast<intptr_t>(count))));
}

void clearTstv(UserChannel *c) {
  c->flag &= ~(USERCHANNEL_FLAG_TSTV | USERCHANNEL_FLAG_TSTV_MODE);
  c->tstv_ip = 0;
  c->tstv_port = 0;
  c->tstv_value = 0;
  DVBC_FREE(c->tstv_url);
  c->tstv_url = nullptr;
}

// An entry identifies a service in one of three ways, tried in this order: frequency and service
// id, the full id triple, or tsid and service id when onid is 0 or 0xFFFF. A non-zero frequency
// settles the matter alone: if it differs, the ids are not tried.
bool tstvMatches(const UserChannel *c, const uint16_t ids[3], const TstvListEntry &e) {
  if (e.frequency != 0) {
    DVBC_LOG("tstv_set_channellist5........\n");
    return c->frequency == e.frequency && ids[2] == e.serviceId;
  }
  if (e.onid != 0 && e.onid != 0xFFFF) return ids[0] == e.onid && ids[1] == e.tsid && ids[2] == e.serviceId;
  return ids[1] == e.tsid && ids[2] == e.serviceId;
}

}  // namespace

// Fills out with the list's own channel pointers and returns how many were written. A null user
// means the current one. The caller owns nothing it gets back, and entries past the returned count
// are left untouched.
extern "C" int getChannellistByType(DvbUser *user, const ChannelFilter *keys, UserChannel **out, int capacity) {
  DvbUser *me = user ? user : UserManager_getCurrentUser();
  auto *list = me ? static_cast<ChannelList *>(me->channelList) : nullptr;
  if (!list || !keys || !out || capacity <= 0) return 0;
  const ChannelFilter &k = *keys;
  const int nKeys = (k.key0 != 0 ? 1 : 0) + (k.key1 != 0 ? 1 : 0);
  DVBC_LOG("[RAZEVA][DVBUSER]getChannellistByType nKeys = %d, key[0] = %d\n", nKeys, static_cast<int>(k.key0));
  if (nKeys == 0) return 0;
  // With two keys, key1 chooses the kind of list and key0 only narrows the type. With one key,
  // whichever is set chooses the list.
  const uint32_t listKey = nKeys == 1 ? (k.key0 ? k.key0 : k.key1) : k.key1;
  const bool favoriteList = listKey == CHANNEL_TYPE_KEY_FAVORITE;
  const bool bouquetList = listKey == CHANNEL_TYPE_KEY_BOUQUET;
  const Favorites favorites = favoritesOf(favoriteList ? k.value : 0);
  const bool flag = k.restriction != 0;

  std::vector<Found> found;
  if (bouquetList) {
    found = bouquetChannels(list, k, nKeys);
  } else {
    int position = 0;
    bool unknown = false;
    forEachChannel(list, [&](UserChannel *c) {
      int accepted = 0;
      if (nKeys == 1) {
        accepted = row(c, listKey, favorites, flag, false);
      } else if (isValid(c) && passesType(c, k.key0)) {
        accepted = row(c, k.key1, favorites, flag, true);
        if (accepted < 0) unknown = true;
      } else if (row(c, k.key1, favorites, flag, true) < 0) {
        // This channel already failed the first filter; row is asked only to learn whether key1 is
        // supported at all, so an unsupported key is noticed even when no channel passes key0.
        unknown = true;
      }
      if (accepted > 0) found.push_back({c, position});
      ++position;
    });
    // An unsupported second key discards whatever was collected.
    if (unknown) return 0;
  }

  // A zero extra keeps the order of collection: list order, or the bouquet's order for a bouquet.
  if (k.extra != 0) {
    if (found.empty()) {
      DVBC_LOG("%s(%ld) : assertion!\n", __FILE__, static_cast<long>(__LINE__));
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.getChannellistByType, can not found any channel!!!\n");
      return 0;
    }
    // Orderings sized by the result (no fixed array): equal keys keep the list's order.
    if (favoriteList) {
      std::stable_sort(found.begin(), found.end(),
                       [&](const Found &a, const Found &b) { return favorites.key(a.channel) < favorites.key(b.channel); });
    } else if (bouquetList) {
      switch (k.extra) {
        case 11:
          std::stable_sort(found.begin(), found.end(),
                           [](const Found &a, const Found &b) { return a.channel->logic_channel < b.channel->logic_channel; });
          break;
        case 16:
          std::stable_sort(found.begin(), found.end(),
                           [](const Found &a, const Found &b) { return a.channel->service_id < b.channel->service_id; });
          break;
        // Replaces the bouquet's order with that of the whole channel list.
        case 19:
          std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.position < b.position; });
          break;
        // Keeps the bouquet's order, as an undefined value does after logging.
        case 12: break;
        default:
          DVBC_LOG("%s(%ld) : assertion!\n", __FILE__, static_cast<long>(__LINE__));
          DVBC_LOG("[RAZEVA][DVBUSER]undefined sort type!\n");
          break;
      }
    }
  }
  // The cut comes after sorting, so with 10 channels found and a capacity of 4 the caller gets the
  // first four in the requested order.
  const int n = std::min(static_cast<int>(found.size()), capacity);
  for (int i = 0; i < n; ++i) out[i] = found[static_cast<size_t>(i)].channel;
  return n;
}

// Replaces the time-shift data of the current user's channels with the given list. Returns 1 if at
// least one channel matched an entry, otherwise 0.
extern "C" int tstv_set_channellist(const TstvListEntry *items, int count) {
  DvbUser *user = UserManager_getCurrentUser();
  auto *list = user ? static_cast<ChannelList *>(user->channelList) : nullptr;
  if (!list) return 0;
  // A null list thus acts as an empty one and still clears the old data below.
  if (!items) count = 0;
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.Enter tstv_set_channellist tstv  list:0x%x,count:%d\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(items)), count);
  DVBC_LOG("TestPrintTSTVList............\n");
  for (int i = 0; i < count; ++i)
    DVBC_LOG("[TSTV] %d: freq %u ids %x.%x.%x %s\n", i, items[i].frequency, items[i].onid, items[i].tsid, items[i].serviceId,
             items[i].url ? items[i].url : "");
  int result = 0;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int i = 0; i < list->counts[k]; ++i) {
      UserChannel *c = list->arrays[k][i];
      if (!c) {
        DVBC_LOG("pChannel   == NULL\n");
        continue;
      }
      // Clearing comes before the checks and the matching, so a channel without a service or a
      // matching entry does not keep data from the previous list. It also releases the old URL
      // before a new one is stored.
      clearTstv(c);
      DVBC_LOG("tstv_set_channellist0........\n");
      if (!c->service || count <= 0) continue;
      uint16_t ids[3] = {};
      SDTService_getProperty(c->service, SERVICE_PROP_IDS, ids);
      for (int e = 0; e < count; ++e) {
        const TstvListEntry &entry = items[e];
        if (!tstvMatches(c, ids, entry)) continue;
        c->flag |= USERCHANNEL_FLAG_TSTV;
        DVBC_LOG("tstv_set_channellist........pChannel = %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)));
        DVBSI_setServiceTimeShiftFlag(c->service, 1);
        c->tstv_ip = entry.address;
        c->tstv_port = entry.port;
        c->tstv_value = entry.value;
        // The URL is copied within a bound: the VOD module's text is outside input.
        if (entry.url) c->tstv_url = DVBC_STRNDUP(entry.url, kUrlMax);
        // Only the lowest bit of the mode is used: 1 and 3 set the flag, 2 does not.
        if (entry.mode & 1) c->flag |= USERCHANNEL_FLAG_TSTV_MODE;
        if (entry.frequency == 0 && (entry.onid == 0 || entry.onid == 0xFFFF))
          DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.tstv_set_channellist freq/serid = 0x%x/0x%x, usrch/logic = %d/%d\n",
                   c->frequency, ids[2], c->user_channel, c->logic_channel);
        result = 1;
        // The first matching entry wins; later entries for the same channel are ignored.
        break;
      }
    }
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.Out tstv_set_channellist\n");
  return result;
}

extern "C" void DvbUser_setSiNeighbour(const DvbUserSiNeighbour *table) { g_si.store(table); }

extern "C" int DvbCore_setTstvList(const TstvListEntry *items, int count) {
  // The guard stays in scope until the return, so it spans both the SI update and the channel
  // update.
  dvbcore::CoreGuard core;
  DVBC_LOG("tstv_set_channellist1.........\n");
  // Loaded once into a local, so the null test and the call use the same table even if another
  // thread replaces it in between.
  const DvbUserSiNeighbour *si = g_si.load();
  if (si && si->setTstvlist) {
    si->setTstvlist(dvbsi_siManager(), items, count);
  } else {
    // Static so that its value carries over between calls. An absent neighbour does not stop the
    // list from being applied to the channels below.
    static int once = 0;
    dvbcore_neighbourAbsent("DvbSiManager_setTstvlist", &once);
  }
  DVBC_LOG("tstv_set_channellist2.........\n");
  return tstv_set_channellist(items, count);
}

// A zero argument empties the slot again by storing a null handler.
extern "C" void DvbUser_installTstvSlot(int install) { dvbcore_setLateSlot(kSlotTstv, install ? slotTstv : nullptr); }
