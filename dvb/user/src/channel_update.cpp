// The channel list after a channel search (channel_list.h): the list's sort type chosen again,
// its channels joined to the services the search found, and a channel made and placed for
// every valid service no channel took.
#include <algorithm>
#include <cstring>
#include <vector>

#include "channel_list.h"
#include "channel_list_internal.h"
#include "channel_sort.h"
#include "configure.h"
#include "dvb_sdt_property.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_mem.h"
#include "service_validity.h"

namespace {

constexpr uint32_t kSameFrequency = 4096;
constexpr int kChannelsChanged = 8303;
constexpr int kPageEventType = 256;

bool isCommon(const ChannelList *me) { return me->user && DvbUser_isCommon(static_cast<const DvbUser *>(me->user)); }

int totalCount(const ChannelList *me) {
  int n = 0;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) n += me->counts[k];
  return n;
}

void chooseSortType(ChannelList *me, uint32_t keys, int op) {
  if (keys == 0) {
    intptr_t value = 0;
    if (UserManager_getCurrentUser()) DvbUser_getProperty(nullptr, 32, &value);
    keys = static_cast<uint32_t>(value);
  }
  if (op == 58 && keys == 17) {
    me->sortType = 31;
    return;
  }
  if (keys != 0) {
    me->sortType = static_cast<uint16_t>(ChannelSortType_fromKeys(keys));
    return;
  }
  const ChannelSortType type = ChannelSortType_fromKeys(0);
  me->sortType = static_cast<uint16_t>(isCommon(me) ? ChannelSortType_derived(type) : type);
}

void release(ChannelList *me, UserChannel *c) {
  ChannelList_forget(me, c);
  UsrChunk *pool = c->pool ? c->pool : me->pool;
  if (pool) pool->free(pool, c, 0);
}

// After the sort type changed, every channel moves to the array of its type under the new one,
// in list order, so that the lookups by array find it until the next sort.
void regroup(ChannelList *me) {
  bool misplaced = false;
  for (int k = 0; k < CHANNELLIST_ARRAYS && !misplaced; ++k)
    for (int i = 0; i < me->counts[k] && !misplaced; ++i)
      misplaced = me->arrays[k][i] && ChannelList_listIndex(me->arrays[k][i]->type, me->sortType) != k;
  if (!misplaced) return;
  std::vector<UserChannel *> all;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    for (int i = 0; i < me->counts[k]; ++i)
      if (me->arrays[k][i]) all.push_back(me->arrays[k][i]);
    me->counts[k] = 0;
  }
  for (UserChannel *c : all)
    if (!ChannelList_append(me, c)) {
      DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_update: no room to move channel %d, released\n", c->service_id);
      release(me, c);
    }
}

uint32_t frequencyOf(SDTService *s) {
  uint32_t f = 0;
  SDTService_getProperty(s, SERVICE_PROP_FREQUENCY, &f);
  return f;
}

// Places a new channel: by its sort type's strategy, or unnumbered at the end. A channel the
// list does not take (a duplicate, a refused placement) is released.
void place(ChannelList *me, UserChannel *c, bool insert) {
  if (insert) {
    if (ChannelList_insert(me, c, nullptr) != c) release(me, c);
    return;
  }
  UserChannel *dup = nullptr;
  const int at = ChannelList_add(me, c, &dup, 1);
  if (at < 0 || dup) release(me, c);
}

// Modes 4 and 5 (the services of one frequency, after a manual search) and 6 (all services).
int updateFromServices(ChannelList *me, int mode, uint32_t frequency, SDTService **services, int count, int op) {
  const uint32_t arranged = me->flags & CHANNELLIST_FLAG_ARRANGED;
  int32_t arrangeNew = 0;
  if (mode != 6) Configure_getValue(Configure_getApi(), 26, &arrangeNew);
  if (mode == 5 || (mode == 4 && arrangeNew != 0)) me->flags |= CHANNELLIST_FLAG_ARRANGED;
  auto **collected = static_cast<SDTService **>(DVBC_CALLOC(static_cast<size_t>(std::max(count, 1)), sizeof(SDTService *)));
  if (!collected) {
    me->flags = (me->flags & ~CHANNELLIST_FLAG_ARRANGED) | arranged;
    return -1;
  }
  int n = 0;
  for (int i = 0; i < count; ++i) {
    SDTService *s = services[i];
    if (!s) continue;
    if (mode != 6) {
      const uint32_t f = frequencyOf(s);
      if ((f > frequency ? f - frequency : frequency - f) > kSameFrequency) continue;
    }
    if (CheckIsValidService(s, me->sortType, mode == 6 ? 0 : mode)) collected[n++] = s;
  }
  const int left = ChannelList_link(me, 2, collected, n, 0);
  if (left > 0) {
    std::vector<UserChannel *> made;
    for (int i = 0; i < n; ++i) {
      if (!collected[i]) continue;
      auto *c = static_cast<UserChannel *>(UserChannel_new(me, me->pool, reinterpret_cast<intptr_t>(collected[i]), 0, 0));
      if (!c) break;  // the pool is full: the other services get no channel
      c->flag |= USERCHANNEL_FLAG_NEW;
      made.push_back(c);
    }
    const bool common = isCommon(me);
    if (op == 31 && mode != 6) {
      // Operator 31 appends the new channels in LCN order.
      std::stable_sort(made.begin(), made.end(),
                       [](const UserChannel *a, const UserChannel *b) { return a->logic_channel < b->logic_channel; });
      for (UserChannel *c : made) place(me, c, false);
    } else {
      for (UserChannel *c : made) {
        const bool insert = mode == 6 ? (!common || op == 21) : ((!common && c->type != 5) || op == 21);
        place(me, c, insert);
      }
    }
    ChannelList_setChannelId(me);
  }
  DVBC_FREE(collected);
  me->flags = (me->flags & ~CHANNELLIST_FLAG_ARRANGED) | arranged;
  // The reservations hear that the channels changed.
  if (me->user) DvbUser_invokeCommand(static_cast<DvbUser *>(me->user), 24, 9, 0, 0);
  ChannelList_invokeCtrl(me, 58, 0, 0, 0);
  return 0;
}

// The last search's services from the DVB module; false (logged) while it does not answer them.
bool searchServices(int mode, SDTService ***services, int *count) {
  int32_t n = 0;
  const int answered = ModuleDvb_getValue(1, services);
  ModuleDvb_getValue(2, &n);
  if (!answered && !*services) {
    DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_update mode %d: the DVB module's services are not available, the list is kept\n",
             mode);
    return false;
  }
  *count = *services ? std::max(n, 0) : 0;
  return true;
}

}  // namespace

int ChannelList_update(ChannelList *me, int mode, uint32_t frequency, uint32_t keys) {
  if (!me) return -1;
  const int op = DvbConfig_getOperator();
  chooseSortType(me, keys, op);
  regroup(me);
  if (mode != 7) std::memcpy(me->audioLanguage, "chi", 4);
  switch (mode) {
    case 1:
    case 2:
      if (((me->flags & CHANNELLIST_FLAG_ARRANGED) || op == 31) && totalCount(me) > 0) {
        dvbcore_broadcastMessage(kPageEventType, kChannelsChanged, 0);
        DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.向页面发送了频道已经改变了的消息，不再做排序动作! message flag:%d\n", mode);
        return 1;
      }
      [[fallthrough]];
    case 3:
    case 7:
    case 8: {
      SDTService **services = nullptr;
      int count = 0;
      if (!searchServices(mode, &services, &count)) return 0;
      const int keepOnly = mode == 7 && op != 58 ? 1 : 0;
      ChannelList_sort(me, services, count, keepOnly);
      if (mode == 1 || mode == 2) DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.ChannelList_sort end  sizeChannel=%d\n", totalCount(me));
      UserManager_refreshTimeShiftList();
      return 0;
    }
    case 4:
    case 5:
    case 6: {
      SDTService **services = nullptr;
      int count = 0;
      if (!searchServices(mode, &services, &count)) return 0;
      if (updateFromServices(me, mode, frequency, services, count, op) < 0) return -1;
      UserManager_refreshTimeShiftList();
      return 0;
    }
    default:
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.UserChannel_updateUserChannel: unknown flag!!\n");
      return -1;
  }
}
