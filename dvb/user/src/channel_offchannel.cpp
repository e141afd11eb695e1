// The channel list's memory of what the viewer watched (channel_list.h): per channel type the
// off-channel (on when the box was switched off) and the last channel before it, the type
// watched last, a short history of recent channels, the navigation list the next and previous
// keys step through, and the links from the BAT's bouquets to their first channels. Commands
// 14, 17, 44 and 56 to 73 of the list (but those the list answers itself). Runs on the
// caller's thread under the user database's serialisation.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "channel_list.h"
#include "channel_list_internal.h"
#include "channel_sort.h"
#include "configure.h"
#include "dvb_bat.h"
#include "dvb_record_io.h"
#include "dvb_user_manager.h"
#include "dvbcore_mem.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "sdk_print.h"
#include "sdk_time.h"
#include "service_validity.h"

namespace {

// Serves two purposes: as a channel number it says that a type has no off-channel or last channel,
// and in navCursor it says that the cursor has not been placed in the navigation list yet.
constexpr uint16_t kNone = USERCHANNEL_NONE;
// Lies above 16 bits, so it cannot collide with a channel type, the largest of which here is
// 0xFFFE.
constexpr uint32_t kTvOrRadio = 0x10002;
// The order offType moves along when the off-channel of its type is gone.
constexpr int kTypeOrder[] = {1, 2, 3, 12, 16, 129, 6, 0xFFFE, 5};

// The two skip flags are not looked at here: a skipped channel still counts as shown and can
// become the off-channel. The navigation list does its own test for them.
bool isShown(const UserChannel *c) {
  return (c->flag & USERCHANNEL_FLAG_VALID) && (c->flag & USERCHANNEL_FLAG_HIDE) == 0;
}
uint64_t now() { return static_cast<uint64_t>(sdk_time_getMs()); }
int indexOf(int type) { return ChannelList_typeIndex(type); }
// Compares service and frequency but not the channel number, so a channel that was renumbered
// still matches its stored entry. Callers that care about the number compare it themselves.
bool isOff(const ChannelList *me, int i, const UserChannel *c) {
  return ChannelList_sameService(me->offServiceId[i], me->offFrequency[i], c->service_id, c->frequency);
}
void clearHistory(ChannelList *me) { std::fill(std::begin(me->history), std::end(me->history), nullptr); }
// Needed whenever the cached channel pointers may no longer fit the list. The navigation array
// keeps its memory and capacity; the zero navCount is what makes ChannelList_navigate rebuild it.
// The stored frequency, service id and number stay, so the off-channel can be looked up again.
void dropCaches(ChannelList *me) {
  me->navCount = 0;
  me->navCursor = 0;
  me->offChannel = me->fakeOffChannel = nullptr;
}
// The three values describe one channel and must change together: lookups go by frequency and
// service id, while "is there one" is asked of the number (kNone) in most places and of the
// frequency (0) in computeOffChannels and ChannelList_correctOffChannel.
void setOff(ChannelList *me, int i, uint32_t frequency, uint16_t serviceId, uint16_t number) {
  me->offFrequency[i] = frequency;
  me->offServiceId[i] = serviceId;
  me->offNumber[i] = number;
}
void setLast(ChannelList *me, int i, uint32_t frequency, uint16_t serviceId, uint16_t number) {
  me->lastFrequency[i] = frequency;
  me->lastServiceId[i] = serviceId;
  me->lastNumber[i] = number;
}
// The fake channel when it is set and differs from the off-channel.
UserChannel *distinctFake(const ChannelList *me) {
  // Under operator 11 setOffChannel makes both pointers equal, which gives null here. A result
  // other than null therefore means that a fake was set separately with command 57 and is not the
  // stored off-channel.
  return me->fakeOffChannel && me->fakeOffChannel != me->offChannel ? me->fakeOffChannel : nullptr;
}

// Walks the arrays in list order and returns the first match, so with duplicates the earlier
// channel wins. Null slots are passed over rather than ending the search.
template <typename F>
UserChannel *findInList(ChannelList *me, F f) {
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int j = 0; j < me->counts[k]; ++j)
      if (me->arrays[k][j] && f(me->arrays[k][j])) return me->arrays[k][j];
  return nullptr;
}
UserChannel *byService(ChannelList *me, uint16_t serviceId, uint32_t frequency) {
  return findInList(me, [&](UserChannel *c) { return ChannelList_sameService(c->service_id, c->frequency, serviceId, frequency); });
}
// Searches by service and frequency across the whole list, not just the array of the type, and
// leaves me->offChannel as it is. The caller decides whether to cache the result.
UserChannel *storedOff(ChannelList *me, int type) {
  const int i = indexOf(type);
  return byService(me, me->offServiceId[i], me->offFrequency[i]);
}

// Command 57: the channel that starts playing becomes the off-channel of its type.
intptr_t setOffChannel(ChannelList *me, UserChannel *c) {
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.CHANNEL_NEXT set offChannel, start: %u\n", sdk_time_sinceExecMs());
  const int op = DvbConfig_getOperator();
  // A hidden or invalid channel is refused with -1 before anything is changed. Type 5 is let
  // through without the check.
  if (!c || (!isShown(c) && c->type != 5)) return -1;
  // Except under operator 54, a type 5 channel just has its service remembered, with no number.
  // The current type, the last channel, the history and the navigation list stay those of the
  // channel watched before, so the viewer's place in the normal list is kept.
  if (c->type == 5 && op != 54) {
    const int i = indexOf(5);
    if (!isOff(me, i, c)) {
      setOff(me, i, c->frequency, c->service_id, kNone);
      UserManager_setSaveFlag(8, 0);
    }
    return 1;
  }
  const int i = indexOf(c->type);
  const int oldType = me->offType;
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.setOffChannel : oldChannel : %d(type:%d) ___ offChannel : %d(type:%d)\n",
           me->offNumber[indexOf(oldType)], oldType, c->user_channel, c->type);
  bool changed = false;
  // Stands for "already stored exactly like this", number included. When it holds but the cached
  // pointer is null, as after a reload, the branch below attaches the pointer again without
  // counting that as a change to save.
  const bool same = me->offNumber[i] == c->user_channel && me->offType == c->type && isOff(me, i, c);
  const uint64_t t = now();
  if (same && me->offChannel) {
    // No last channel is known yet, so the channel is entered as its own last. lastChannelOf
    // recognises this by the equal numbers and answers that just one channel was opened.
    if (me->lastType == 0) {
      setLast(me, i, c->frequency, c->service_id, c->user_channel);
      me->lastType = c->type;
      me->lastTime[i] = t;
    }
  } else {
    // The playing flag lives in the channel itself, so it has to come off the old channels before
    // the pointers to them are overwritten. A pointer that already is c keeps its flag.
    if (me->offChannel && me->offChannel != c) me->offChannel->flag &= ~USERCHANNEL_FLAG_PLAYING;
    if (me->fakeOffChannel && me->fakeOffChannel != c) me->fakeOffChannel->flag &= ~USERCHANNEL_FLAG_PLAYING;
    changed = !same;
    me->offChannel = c;
    if (op == 11) me->fakeOffChannel = c;
    // Must run before setOff, because the old off-channel is read from the same arrays that setOff
    // overwrites. With off-channel 5 and last channel 3 of a type, starting 8 gives last 5 and off
    // 8. If the number stays the same, the last channel is left alone.
    if (me->lastType == 0)
      setLast(me, i, c->frequency, c->service_id, c->user_channel);
    else if (me->offNumber[i] != c->user_channel)
      setLast(me, i, me->offFrequency[i], me->offServiceId[i], me->offNumber[i]);
    me->lastType = static_cast<uint16_t>(oldType);
    me->lastTime[i] = t;
    setOff(me, i, c->frequency, c->service_id, c->user_channel);
    me->offType = c->type;
    me->playTimes = 0;
    me->offChangeTime = static_cast<uint32_t>(t);
  }
  // Updated even when nothing else changed, since offChannelByType compares these times to tell
  // whether television or radio was watched more recently.
  me->offTime[i] = t;
  // If the channel was reached by next or previous, the cursor already stands on it and the list
  // stays usable. Any other way of changing channel, such as typing a number, leaves the cursor
  // elsewhere, and emptying the list forces a rebuild around the new channel.
  if (me->navArray && me->navCount > 0 && me->navCursor < me->navCount && me->navArray[me->navCursor] != c) {
    me->navCount = 0;
    me->navCursor = kNone;
  }
  // The history: c moves to the front, dropping the older of two entries of its type when the
  // type has two already.
  int stop = -1, sameType = 0;
  for (int h = 0; h < CHANNELLIST_HISTORY; ++h) {
    UserChannel *e = me->history[h];
    if (!e || e == c) {
      stop = h;
      break;
    }
    // Example: with history A, B of type 1 and C of type 2, starting D of type 1 stops at B, and
    // the result is D, A, C. Starting C instead stops at C itself and gives C, A, B.
    if (e->type == c->type && ++sameType == 2) {
      stop = h;
      break;
    }
  }
  // The entries before stop slide back by one and overwrite the one at stop; move_backward is
  // required because source and target overlap. A stop of 0 on a filled slot means that c is in
  // front already.
  if (stop > 0 || (stop == 0 && me->history[0] == nullptr)) {
    std::move_backward(me->history, me->history + stop, me->history + stop + 1);
    me->history[0] = c;
  }
  // The 1 lets the link of each of the channel's bouquets move to this channel, so a bouquet leads
  // back to what was watched in it last. A moved or new link also makes the record worth saving.
  if (ChannelList_addBouquetLinks(me, c, 1)) changed = true;
  if (changed) UserManager_setSaveFlag(8, 0);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.CHANNEL_NEXT set offChannel, end: %u\n", sdk_time_sinceExecMs());
  return 1;
}

// The bouquet links checked against the bouquets of the DVB module: a link whose channel is
// no longer one of its bouquet's services, and a bouquet without a link, link its first
// service that has a channel.
void relinkBouquets(ChannelList *me) {
  DvbBouquet **bouquets = nullptr;
  int32_t count = 0;
  if (!ModuleDvb_getValue(12, &bouquets) || !ModuleDvb_getValue(13, &count)) return;
  for (int b = 0; bouquets && b < count; ++b) {
    int32_t id = 0, refs = 0;
    DvbBouquet_getProperty(bouquets[b], DVB_BOUQUET_ID, &id, 0);
    DvbBouquet_getProperty(bouquets[b], DVB_BOUQUET_REF_COUNT, &refs, 0);
    int at = -1;
    // Links are matched by the low 16 bits of the bouquet id, the width in which they are stored.
    for (int l = 0; l < me->linkCount && at < 0; ++l)
      if (me->links[l] && me->links[l]->bouquetId == static_cast<uint16_t>(id)) at = l;
    if (at >= 0) {
      bool stands = false;
      for (int i = 0; i < refs && !stands; ++i) {
        // The cell is used both ways: the index of the service goes in through the first element,
        // and three ids come back. A first element of 0xFFFF means there is no service at that
        // index, and the query is not made.
        uint16_t ref[3] = {static_cast<uint16_t>(i), 0, 0};
        DvbBouquet_getProperty(bouquets[b], DVB_BOUQUET_REF_AT, ref, 0);
        ChannelListServiceQuery q{ref[0], ref[1], ref[2], nullptr};
        if (ref[0] != 0xFFFF) ChannelList_invokeCtrl(me, CHANNELS_INVOKE_GETBY_IDS, reinterpret_cast<intptr_t>(&q), 0, 0);
        stands = q.result &&
                 ChannelList_sameService(q.result->service_id, q.result->frequency, me->links[at]->serviceId,
                                         me->links[at]->frequency);
      }
      if (stands) continue;
      // The link is freed before the later ones close the gap, which keeps the array compact. The
      // link count must drop before ChannelList_linkBouquet runs, because that call appends at
      // linkCount and would find the old link by its bouquet id.
      DVBC_FREE(me->links[at]);
      std::move(me->links + at + 1, me->links + me->linkCount, me->links + at);
      --me->linkCount;
    }
    // One call can add links for several bouquets, since the channel found is linked to each of
    // its bouquets that has none yet. Later rounds of this loop then find those links and check
    // them like the others.
    ChannelList_linkBouquet(me, static_cast<uint16_t>(id));
  }
}

// Command 58: the off-channels computed from the list (keep: the stored ones that still stand).
intptr_t computeOffChannels(ChannelList *me, bool keep) {
  // Indexed by type, not by array: depending on the sort, one array can hold several types, so k
  // and indexOf(c->type) may differ.
  UserChannel *found[CHANNELLIST_ARRAYS] = {};
  if (keep || DvbConfig_getOperator() == 11) {
    // The first shown channel of each type, or the stored off-channel's when one is stored.
    for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
      for (int j = 0; j < me->counts[k]; ++j) {
        UserChannel *c = me->arrays[k][j];
        if (!c || !isShown(c)) continue;
        const int i = indexOf(c->type);
        // With nothing stored (frequency 0) the first shown channel is taken. With a stored
        // channel nothing but that channel will do, so if it has left the list, found stays null
        // and the entry is cleared further down instead of moving to another channel.
        if (!found[i] && (me->offFrequency[i] == 0 || isOff(me, i, c))) found[i] = c;
      }
  } else {
    for (int i = 0; i < CHANNELLIST_ARRAYS; ++i) {
      setOff(me, i, 0, 0, kNone);
      me->offTime[i] = me->lastTime[i] = 0;
    }
    me->offType = 0;
    for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
      for (int j = 0; j < me->counts[k]; ++j) {
        UserChannel *c = me->arrays[k][j];
        if (!c || !isShown(c) || found[indexOf(c->type)]) continue;
        found[indexOf(c->type)] = c;
        // The first shown channel in list order also decides the current type.
        if (me->offType == 0) me->offType = c->type;
      }
  }
  clearHistory(me);
  // Last channels and history go in both cases, even when stored off-channels are kept, because
  // the history holds pointers into the list.
  for (int i = 0; i < CHANNELLIST_ARRAYS; ++i) setLast(me, i, 0, 0, kNone);
  me->lastType = 0;
  dropCaches(me);
  for (int i = 0; i < CHANNELLIST_ARRAYS; ++i) {
    if (found[i]) {
      // Writing a kept channel back refreshes its number. If its service is stored with number 12
      // and the list now has it as 15, 15 is stored.
      setOff(me, i, found[i]->frequency, found[i]->service_id, found[i]->user_channel);
      if (me->offType == 0) me->offType = found[i]->type;
    } else {
      setOff(me, i, 0, 0, kNone);
    }
  }
  if (!keep && DvbConfig_getOperator() != 11) ChannelList_invokeCtrl(me, CHANNELS_INVOKE_CLEAR_BOUQUET_LINKS, 0, 0, 0);
  relinkBouquets(me);
  me->flags |= CHANNELLIST_FLAG_OFF_LOADED;
  return 1;
}

// Command 64: the off-channel of a type (0: the current one).
UserChannel *offChannelOf(ChannelList *me, int f) {
  UserChannel *fake = distinctFake(me);
  // Type 0 without a separate fake returns the cached pointer as it is, even when it is null; no
  // search is made. To have the pointer looked up, the caller must ask for the current type by its
  // value.
  if (f == 0 && !fake) return me->offChannel;
  if (fake && fake->type == f) return fake;
  if (f != 0 && f != me->offType) return storedOff(me, f);
  if (me->offNumber[indexOf(me->offType)] == kNone) return nullptr;
  // Only the channel of the current type is cached. A request for another type, handled above,
  // searches the list again on each call.
  if (!me->offChannel) me->offChannel = storedOff(me, me->offType);
  return me->offChannel;
}

// Command 68: the off-channel of a type, or of television or radio (0x10002).
UserChannel *offChannelByType(ChannelList *me, uint32_t p, bool preferFake) {
  int type = static_cast<int>(p);
  if (p == kTvOrRadio) {
    const bool tv = me->offNumber[indexOf(1)] != kNone, radio = me->offNumber[indexOf(2)] != kNone;
    if (!tv && !radio) {
      DVBC_LOG("%s(%ld) : assertion!\n", __FILE__, static_cast<long>(__LINE__));
      DVBC_LOG("[RAZEVA][DVBUSER]no channel list in audio and video  type = 3\n");
      return nullptr;
    }
    // If one of the two has an off-channel, it wins. If both have, the current type decides when
    // it is 1 or 2, and otherwise the later offTime. Equal times, as after reading a record, which
    // zeroes them, give television.
    if (tv != radio)
      type = tv ? 1 : 2;
    else if (me->offType == 1 || me->offType == 2)
      type = me->offType;
    else
      type = me->offTime[indexOf(2)] > me->offTime[indexOf(1)] ? 2 : 1;
  }
  if (preferFake && me->fakeOffChannel && me->fakeOffChannel->type == type) return me->fakeOffChannel;
  const int i = indexOf(type);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._GETBY_TYPE : type = %d, offChannelNumber = %d\n", type, me->offNumber[i]);
  if (me->offNumber[i] == kNone && type != 5) return nullptr;
  const int k = ChannelList_listIndex(type, me->sortType);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._GETBY_TYPE : offChannel  freq = 0x%x serid = %d,pos = %d,num = %d\n",
           me->offFrequency[i], me->offServiceId[i], k, me->offNumber[i]);
  if (type == 5) return nullptr;
  for (int j = 0; j < me->counts[k] && me->arrays[k][j]; ++j) {
    UserChannel *c = me->arrays[k][j];
    if (c->type == type && isOff(me, i, c)) {
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._GETBY_TYPE FIND THE CHANNEL! 0x%x\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)));
      return c;
    }
  }
  return nullptr;
}

// Command 71: the last channel of a type; 0x10002 the last television or radio channel of the
// history, 0xFFFF the history's second entry.
UserChannel *lastChannelOf(ChannelList *me, uint32_t p) {
  if (p == kTvOrRadio) {
    // Starts at 1 because entry 0 is the channel on now. With history TV A, radio B, TV C the
    // answer is B.
    for (int h = 1; h < CHANNELLIST_HISTORY && me->history[h]; ++h)
      if (me->history[h]->type == 1 || me->history[h]->type == 2) return me->history[h];
    return nullptr;
  }
  if (p == 0xFFFF) return me->history[1];
  const int type = static_cast<int>(p), i = indexOf(type);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.LASTCHANNEL_GETBY_TYPE last type :%d, channelnumber :%d\n", me->lastType,
           me->lastNumber[i]);
  if (me->lastType == 0 || me->lastNumber[i] == kNone) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.LASTCHANNEL_GETBY_TYPE last type :%d, channelnumber :%d\n", me->lastType,
             me->lastNumber[i]);
    return nullptr;
  }
  // For the current type, equal last and off numbers mean that no other channel of it was watched
  // before, so there is nothing to go back to. For another type the last channel is still
  // searched.
  if (me->offType == type && me->lastNumber[i] == me->offNumber[i]) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.LASTCHANNEL_GETBY_TYPE only opend one channel!!!\n");
    return nullptr;
  }
  const int k = ChannelList_listIndex(type, me->sortType);
  for (int j = 0; j < me->counts[k]; ++j) {
    UserChannel *c = me->arrays[k][j];
    if (c && c->type == type && c->user_channel == me->lastNumber[i] &&
        ChannelList_sameService(c->service_id, c->frequency, me->lastServiceId[i], me->lastFrequency[i]))
      return c;
  }
  return nullptr;
}

// Command 72: the last channels of a type (0 every type) forgotten, and their history entries
// after the first.
void clearLast(ChannelList *me, int type) {
  if (type != 0) {
    if (me->lastType == type) me->lastType = 0;
    setLast(me, indexOf(type), 0, 0, 0);
  } else {
    me->lastType = 0;
    for (int i = 0; i < CHANNELLIST_ARRAYS; ++i) setLast(me, i, 0, 0, 0);
  }
  // The history is filled from the front and ends at the first null, which the removal must
  // preserve. With types 1, 2, 1, 2 in it, clearing type 2 closes the gap and leaves 1, 1 and two
  // nulls. Clearing type 1 keeps entry 0 all the same.
  int end = 1;
  while (end < CHANNELLIST_HISTORY && me->history[end]) ++end;
  UserChannel **kept = std::remove_if(me->history + 1, me->history + end,
                                      [&](const UserChannel *c) { return type == 0 || c->type == type; });
  std::fill(kept, me->history + end, nullptr);
}

}  // namespace

// To be called for a type after its channels changed. It keeps the stored off-channel if that is
// still shown, else takes the first shown channel of the type, else clears the type and, if need
// be, moves offType to another one. The caches go first because they point into the list.
void ChannelList_adjustOffChannel(ChannelList *me, int t) {
  if (!me) return;
  dropCaches(me);
  clearHistory(me);
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.ChannelList_adjustOffChannel in\n");
  const int i = indexOf(t), k = ChannelList_listIndex(t, me->sortType);
  const int op = DvbConfig_getOperator();
  UserChannel *candidate = nullptr;
  for (int j = 0; j < me->counts[k]; ++j) {
    UserChannel *c = me->arrays[k][j];
    if (!c || c->type != t || !isShown(c)) continue;
    if (!candidate) candidate = c;
    // Under operators 11, 30 and 61 the same service is enough, and its new number is taken over.
    // Elsewhere the number must match too: a service stored as 12 and now numbered 15 falls
    // through to the first shown channel.
    if (isOff(me, i, c) && (op == 11 || op == 30 || op == 61 || c->user_channel == me->offNumber[i])) {
      me->offNumber[i] = c->user_channel;
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.ChannelList_adjustOffChannel out[0]\n");
      return;
    }
  }
  if (candidate) {
    setLast(me, i, 0xFFFF, 0xFFFF, kNone);
    me->lastType = 0;
    setOff(me, i, candidate->frequency, candidate->service_id, candidate->user_channel);
    if (me->offType == 0 || me->offType == 0xFFFE) me->offType = static_cast<uint16_t>(t);
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.ChannelList_adjustOffChannel Change offChannel type = %d  channelNum = %d  "
             "serviceId = %d  frequency = %d\n",
             t, candidate->user_channel, candidate->service_id, candidate->frequency);
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.ChannelList_adjustOffChannel out[1]\n");
    return;
  }
  setOff(me, i, 0, 0, kNone);
  setLast(me, i, 0, 0, kNone);
  me->lastType = 0;
  // A current type that still has its own channel is left alone. The number of t was set to kNone
  // above, so the search cannot pick t again: if television is emptied while radio has an
  // off-channel, offType becomes 2. If no type has one, it stays 0.
  if (me->offType == 0 || me->offType == 0xFFFE || me->offType == t) {
    me->offType = 0;
    for (int type : kTypeOrder)
      if (me->offNumber[indexOf(type)] != kNone) {
        me->offType = static_cast<uint16_t>(type);
        break;
      }
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.ChannelList_adjustOffChannel out[3]\n");
  } else {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.ChannelList_adjustOffChannel out[2]\n");
  }
}

bool ChannelList_offChannelCtrl(ChannelList *me, int command, intptr_t p, intptr_t valid2, intptr_t *result) {
  switch (command) {
    case 56:
      for (int i = 0; i < CHANNELLIST_ARRAYS; ++i) {
        me->lastFrequency[i] = 0;
        me->lastServiceId[i] = 0;
        me->lastNumber[i] = kNone;
        me->offNumber[i] = kNone;
      }
      clearHistory(me);
      me->offType = me->lastType = 0;
      ChannelList_invokeCtrl(me, CHANNELS_INVOKE_CLEAR_BOUQUET_LINKS, 0, 0, 0);
      me->navMode = me->navKey = me->navState = 0;
      me->navBouquet = 0;
      {
        int32_t mode = 0;
        Configure_getValue(Configure_getApi(), 17, &mode);
        me->navConfigMode = static_cast<uint8_t>(mode & 0xFF);
      }
      *result = 0;
      return true;
    case 57:
      // A fake off-channel just sets the pointer; stored values, history and last channels are
      // untouched. It is accepted under operator 11 alone.
      if (valid2 == 1) {
        auto *c = reinterpret_cast<UserChannel *>(p);
        if (DvbConfig_getOperator() == 11) {
          me->fakeOffChannel = c;
          DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.setFakeOffChannel : %d(type:%d)\n", c ? c->user_channel : 0,
                   c ? c->type : 0);
        } else {
          DVBC_LOG("%s(%ld) : assertion!\n", __FILE__, static_cast<long>(__LINE__));
          DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.can not set fake Current Channel.\n");
        }
        *result = 0;
      } else {
        *result = setOffChannel(me, reinterpret_cast<UserChannel *>(p));
      }
      return true;
    case 58: *result = computeOffChannels(me, p != 0); return true;
    case 69: {
      *result = 0;
      // Gives the bouquet's linked channel, or null when the bouquet has no link or the linked
      // service is no longer in the list.
      for (int l = 0; l < me->linkCount; ++l)
        if (me->links[l] && me->links[l]->bouquetId == static_cast<uint16_t>(p)) {
          *result = reinterpret_cast<intptr_t>(byService(me, me->links[l]->serviceId, me->links[l]->frequency));
          break;
        }
      return true;
    }
    case 44: *result = reinterpret_cast<intptr_t>(ChannelList_navigate(me, static_cast<int>(p), valid2 != 0 ? 1 : 0)); return true;
    case 73:
      if (p == 0) {
        *result = 0;
        return true;
      }
      // Drives the rebuild in ChannelList_navigate. A new key sets state 2, the next navigation
      // builds the list for it and sets state 0, and the same key again sets state 3, which steps
      // through that list without rebuilding. A step without a key finds state 0 and returns to
      // the configured mode.
      if (me->navKey == static_cast<uint8_t>(p) && (me->navState == 0 || me->navState == 3)) {
        me->navState = 3;
      } else {
        me->navKey = static_cast<uint8_t>(p);
        me->navState = 2;
      }
      *result = 1;
      return true;
    case 14: {
      const int read = ChannelList_readOffChannel(me, reinterpret_cast<CompressFile *>(p), valid2 != 0 ? 1 : 0);
      // The list may have been renumbered since the record was written, so after a real read the
      // stored numbers are matched to the list. A skipped record changes nothing and needs no such
      // step.
      if (valid2 == 0) ChannelList_correctOffChannel(me);
      *result = read;
      return true;
    }
    case 17: *result = ChannelList_saveOffChannel(me, reinterpret_cast<CompressFile *>(p)); return true;
    case 62: {
      UserChannel *target = distinctFake(me) ? me->fakeOffChannel : me->offChannel;
      if (target) {
        if (p) target->flag |= USERCHANNEL_FLAG_PLAYING;
        else target->flag &= ~USERCHANNEL_FLAG_PLAYING;
      }
      DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.DVBUSER_PROP_OFFCHANNEL_PLAYING flagPlaying = %d\n", p != 0 ? 1 : 0);
      *result = 0;
      return true;
    }
    case 63:
      if (me->offChannel) me->offChannel->flag &= ~USERCHANNEL_FLAG_PLAYING;
      if (me->fakeOffChannel) me->fakeOffChannel->flag &= ~USERCHANNEL_FLAG_PLAYING;
      *result = 0;
      return true;
    case 64: *result = reinterpret_cast<intptr_t>(offChannelOf(me, static_cast<int>(p & 0xFFFF))); return true;
    case 65: {
      UserChannel *fake = distinctFake(me);
      const int f = static_cast<int>(p & 0xFFFF);
      // The test for -1 comes before f is used, because the mask turns -1 into 0xFFFF. Examples: 0
      // gives the number of the current type, 0x10000 that of the fake when there is a separate
      // one, and 2 that of radio.
      if (p == -1) *result = fake ? fake->user_channel : me->offNumber[indexOf(me->offType)];
      else if (p != 0 && f == 0 && fake) *result = fake->user_channel;
      else *result = me->offNumber[indexOf(f != 0 && f != me->offType ? f : me->offType)];
      return true;
    }
    case 66: *result = distinctFake(me) ? distinctFake(me)->type : me->offType; return true;
    case 67: {
      const UserChannel *c = distinctFake(me) ? distinctFake(me) : me->offChannel;
      *result = c && (c->flag & USERCHANNEL_FLAG_PLAYING) ? 1 : 0;
      return true;
    }
    case 68: *result = reinterpret_cast<intptr_t>(offChannelByType(me, static_cast<uint32_t>(p), valid2 != 0)); return true;
    case 71: *result = reinterpret_cast<intptr_t>(lastChannelOf(me, static_cast<uint32_t>(p))); return true;
    case 72:
      clearLast(me, static_cast<int>(p));
      *result = 1;
      return true;
    default: return false;
  }
}

namespace {

// The per-channel values of the off-channel record, in list order.
template <typename F>
void forEachChannel(ChannelList *me, F f) {
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int j = 0; j < me->counts[k]; ++j)
      if (me->arrays[k][j]) f(me->arrays[k][j]);
}
int channelCount(ChannelList *me) {
  int n = 0;
  forEachChannel(me, [&](UserChannel *) { ++n; });
  return n;
}

struct OffRecordHead {
  char audioLanguage[4];
  uint32_t week, weekStart, count, bitmap;
};
OffRecordHead readHead(dvbrecord::Reader &r) {
  OffRecordHead h{};
  r.bytes(h.audioLanguage, 4);
  h.week = r.u8();
  h.weekStart = r.u32();
  h.count = r.u16();
  h.bitmap = r.u16();
  return h;
}
// The rest of a record after its head: read into the list when apply, else read past.
bool readBody(ChannelList *me, dvbrecord::Reader &r, const OffRecordHead &h, int channels, bool apply) {
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    if ((h.bitmap & (1u << k)) == 0) continue;
    const uint16_t number = r.u16();
    const uint32_t frequency = r.u32();
    const uint16_t serviceId = r.u16();
    if (!apply) continue;
    setOff(me, k, frequency, serviceId, number);
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.readOffChannel type:%d, freq:0x%x serid:0x%x offnumber:%d\n",
             ChannelList_indexType(k), frequency, serviceId, number);
  }
  const uint16_t offType = r.u16();
  const int links = r.u16();
  bool ok = true;
  if (apply) {
    me->offType = offType;
    if (links > 0) {
      // The old pointer is overwritten and links are appended from linkCount, so the caller must
      // have cleared the bouquet links before. ChannelList_readOffChannel does this just before
      // calling.
      me->links = static_cast<BouquetLink **>(DVBC_CALLOC(static_cast<size_t>(links), sizeof(BouquetLink *)));
      me->linkCapacity = me->links ? static_cast<uint16_t>(links) : 0;
      ok = me->links != nullptr;
    }
  }
  for (int l = 0; l < links && r.ok(); ++l) {
    BouquetLink link{};
    link.frequency = r.u32();
    link.serviceId = r.u16();
    link.bouquetId = r.u16();
    if (!apply || !me->links || !r.ok()) continue;
    if (auto *kept = static_cast<BouquetLink *>(DVBC_MALLOC(sizeof(BouquetLink)))) {
      *kept = link;
      me->links[me->linkCount++] = kept;
    } else {
      ok = false;
    }
  }
  std::vector<UserChannel *> order;
  if (apply) forEachChannel(me, [&](UserChannel *c) { order.push_back(c); });
  for (int i = 0; i < channels && r.ok(); ++i) {
    const uint8_t audio = r.u8();
    const uint8_t volume = r.u8();
    const uint8_t level = r.u8();
    const uint16_t duration = r.u16();
    const uint16_t times = r.u16();
    if (!apply || !r.ok() || static_cast<size_t>(i) >= order.size()) continue;
    UserChannel *c = order[static_cast<size_t>(i)];
    // One byte carries two values: the audio mode in the upper four bits and the audio track bits
    // below. Mode 2 is written as 0x20 plus the track bits and comes back as 2. The track mask
    // must therefore stay within the lower four bits.
    c->audio_mode = static_cast<uint8_t>(audio >> 4);
    c->flag = (c->flag & ~USERCHANNEL_FLAG_AUDIO_TRACK) | (audio & USERCHANNEL_FLAG_AUDIO_TRACK);
    c->volume = volume;
    c->audio_level = static_cast<int8_t>(level);
    c->stat_duration = duration;
    c->stat_times = times;
  }
  return ok && r.ok();
}

}  // namespace

int ChannelList_saveOffChannel(ChannelList *me, CompressFile *file) {
  if (!me || !file) return 0;
  dvbrecord::Writer w(file);
  w.bytes(me->audioLanguage, 4);
  w.u8(me->flags & CHANNELLIST_FLAG_WEEK);
  w.u32(me->weekStart);
  w.u16(static_cast<uint32_t>(channelCount(me)) & 0xFFFF);
  uint32_t bitmap = 0;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    if (me->offNumber[k] != kNone) bitmap |= 1u << k;
  w.u16(bitmap);
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
    if ((bitmap & (1u << k)) == 0) continue;
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.saveOffChannel type:%d, freq:0x%x serid:0x%x offnumber:%d\n",
             ChannelList_indexType(k), me->offFrequency[k], me->offServiceId[k], me->offNumber[k]);
    w.u16(me->offNumber[k]);
    w.u32(me->offFrequency[k]);
    w.u16(me->offServiceId[k]);
  }
  w.u16(me->offType);
  int links = 0;
  // The count precedes the links in the record, so null slots are left out here exactly as in the
  // loop that writes them. Otherwise the reader would take the following channel values for links.
  for (int l = 0; l < me->linkCount; ++l) links += me->links[l] != nullptr;
  w.u16(static_cast<uint32_t>(links));
  for (int l = 0; l < me->linkCount; ++l) {
    if (!me->links[l]) continue;
    w.u32(me->links[l]->frequency);
    w.u16(me->links[l]->serviceId);
    w.u16(me->links[l]->bouquetId);
  }
  forEachChannel(me, [&](UserChannel *c) {
    w.u8(static_cast<uint32_t>((c->audio_mode << 4) | (c->flag & USERCHANNEL_FLAG_AUDIO_TRACK)) & 0xFF);
    w.u8(c->volume);
    w.u8(static_cast<uint8_t>(c->audio_level));
    w.u16(c->stat_duration);
    w.u16(c->stat_times);
  });
  return w.ok() ? 1 : 0;
}

int ChannelList_readOffChannel(ChannelList *me, CompressFile *file, int skip) {
  if (!me || !file) return 0;
  dvbrecord::Reader r(file);
  const OffRecordHead h = readHead(r);
  if (!r.ok()) return 0;
  // Skipping needs no fitting list: the channel count comes from the record itself, and me is not
  // changed.
  if (skip) return readBody(me, r, h, static_cast<int>(h.count), false) ? 1 : 0;
  std::memcpy(me->audioLanguage, h.audioLanguage, 4);
  me->audioLanguage[3] = '\0';
  me->flags = (me->flags & ~CHANNELLIST_FLAG_WEEK) | (h.week & CHANNELLIST_FLAG_WEEK);
  me->weekStart = h.weekStart;
  // With another number of channels the values can no longer be assigned by position, so the body
  // is read past and 0 returned. Language and week values have been taken over by then;
  // off-channels and links keep their former state.
  if (static_cast<int>(h.count) != (channelCount(me) & 0xFFFF)) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel_invokeCtrl value16 != channellen error\n");
    readBody(me, r, h, static_cast<int>(h.count), false);
    return 0;
  }
  for (int i = 0; i < CHANNELLIST_ARRAYS; ++i) {
    setOff(me, i, 0, 0, kNone);
    setLast(me, i, 0, 0, kNone);
    me->offTime[i] = me->lastTime[i] = 0;
  }
  clearHistory(me);
  me->lastType = 0;
  ChannelList_invokeCtrl(me, CHANNELS_INVOKE_CLEAR_BOUQUET_LINKS, 0, 0, 0);
  // If the record breaks off inside the body, what was read so far stays in the list, but the
  // result is 0 and this call does not set the loaded flag.
  if (!readBody(me, r, h, static_cast<int>(h.count), true)) return 0;
  me->flags |= CHANNELLIST_FLAG_OFF_LOADED;
  return 1;
}

void ChannelList_correctOffChannel(ChannelList *me) {
  bool corrected[CHANNELLIST_ARRAYS] = {};
  forEachChannel(me, [&](UserChannel *c) {
    const int i = indexOf(c->type);
    // Frequency 0 means that nothing is stored for the type. The first matching channel in list
    // order settles the number, and a later duplicate of the service does not change it again.
    if (corrected[i] || me->offFrequency[i] == 0 || !isOff(me, i, c)) return;
    if (me->offNumber[i] != c->user_channel) DVBC_LOG("[RAZEVA][DVBUSER]ChannelList_correctOffChannel vxcv error\n");
    me->offNumber[i] = c->user_channel;
    corrected[i] = true;
  });
}

namespace {

// Whether a channel belongs in the navigation list of a mode.
bool passes(const ChannelList *me, const UserChannel *c, const UserChannel *off, UserChannel *probe) {
  const bool fav = c->favorites[0] != 0;
  switch (me->navMode) {
    case 2: {
      uint16_t ids[256] = {};
      // The ids start at index 1, and at most 255 of them fit in the array beside the unused first
      // slot. A navBouquet of 0 selects the channels that belong to no bouquet.
      const int n = std::min(UserChannel_bouquetIds(probe, ids, 256), 255);
      if (me->navBouquet == 0) return n == 0;
      for (int i = 1; i <= n; ++i)
        if (ids[i] == me->navBouquet) return true;
      return false;
    }
    case 3: return c->type == off->type;
    case 4: return c->type == 1;
    case 5: return c->type == 2;
    case 6: return c->type == 3;
    case 7: return c->type == 1 || c->type == 2;
    case 8: return fav;
    case 9: return c->type == 1 && fav;
    case 10: return c->type == 2 && fav;
    case 11: return c->type == 3 && fav;
    case 12: return (c->type == 1 || c->type == 2) && fav;
    default: return true;
  }
}

// The navigation list rebuilt from the channels in list order; false (null to the caller)
// without channels' room or an off-channel.
bool rebuildNavigation(ChannelList *me) {
  int n = 0;
  forEachChannel(me, [&](UserChannel *) { ++n; });
  // The array is sized for the whole list, since each channel is added at most once below. The old
  // pointer is replaced only after the allocation succeeded, so a failure leaves array and
  // capacity in agreement.
  if (me->navCapacity < n) {
    auto **grown = static_cast<UserChannel **>(DVBC_REALLOC(me->navArray, sizeof(UserChannel *) * static_cast<size_t>(n + 1)));
    if (!grown) return false;
    me->navArray = grown;
    me->navCapacity = static_cast<uint16_t>(n + 1);
  }
  me->navCount = 0;
  me->navCursor = kNone;
  if (!me->offChannel) {
    const int i = indexOf(me->offType);
    me->offChannel = byService(me, me->offServiceId[i], me->offFrequency[i]);
    if (DvbConfig_getOperator() == 11) me->fakeOffChannel = me->offChannel;
  }
  UserChannel *off = me->offChannel;
  if (!off) return false;
  if (me->navState == 0 || me->navState == 1) {
    me->navState = 1;
    // Without a key the configured mode decides: 1 gives navigation by bouquet, 2 by type,
    // anything else the full list.
    me->navMode = me->navConfigMode == 1 ? 2 : me->navConfigMode == 2 ? 3 : 1;
    if (me->navMode == 2) {
      uint16_t ids[256] = {};
      const int count = std::min(UserChannel_bouquetIds(off, ids, 256), 255);
      bool kept = false;
      // Stays in the current bouquet while the off-channel belongs to it, else changes to its
      // first one. For a channel in bouquets 4 and 7, navBouquet 7 stays and 9 becomes 4; a
      // channel without a bouquet gives 0.
      for (int i = 1; i <= count; ++i) kept = kept || ids[i] == me->navBouquet;
      if (!kept) me->navBouquet = count > 0 ? ids[1] : 0;
    }
  } else {
    me->navMode = me->navKey;
    me->navState = 0;
  }
  const uint16_t offNumber = me->offNumber[indexOf(me->offType)];
  const bool byType = ChannelSortType_isByType(me->sortType) != 0;
  forEachChannel(me, [&](UserChannel *c) {
    if (!isShown(c) || c->type == 5) return;
    const bool skipped = (c->flag & (USERCHANNEL_FLAG_SKIP | USERCHANNEL_FLAG_SKIP2)) != 0;
    if (!skipped && passes(me, c, off, c)) me->navArray[me->navCount++] = c;
    // When sorted by type, the number alone does not identify the channel, and radio 5 could be
    // taken for television 5, so the type must match as well.
    if (me->navCursor == kNone && c->user_channel == offNumber && (!byType || c->type == me->offType)) {
      // A skipped off-channel is still put in the list, as the starting point of the next step.
      // With channels 1, 2 (skipped) and 3, and 2 being on, the list is 1, 2, 3 with the cursor on
      // 2. If the off-channel does not fit the mode, the cursor goes to the last entry before it.
      if (skipped) me->navArray[me->navCount++] = c;
      if (me->navCount > 0) me->navCursor = static_cast<uint16_t>(me->navCount - 1);
    }
  });
  return true;
}

}  // namespace

UserChannel *ChannelList_navigate(ChannelList *me, int direction, int peek) {
  if (!me) return nullptr;
  const bool next = direction == 1;
  // States 0 and 2 ask for a rebuild, 1 and 3 let the present list be used again. An empty list is
  // rebuilt in whatever state, which is how setOffChannel and dropCaches invalidate it.
  if (!me->navArray || me->navCount == 0 || me->navState == 0 || me->navState == 2) {
    if (!rebuildNavigation(me)) return nullptr;
    if (me->navCount == 0) return nullptr;
    if (me->navCursor == kNone) me->navCursor = next ? 0 : static_cast<uint16_t>(me->navCount - 1);
  }
  if (me->navCursor >= me->navCount) me->navCursor = 0;
  UserChannel *e = me->navArray[me->navCursor];
  int at;
  if (next) {
    // The next key moves on only from the off-channel. If the cursor stands on another entry, that
    // entry itself is the answer and the cursor stays.
    if (e != me->offChannel) return e;
    at = me->navCursor + 1 >= me->navCount ? 0 : me->navCursor + 1;
  } else {
    at = me->navCursor == 0 ? me->navCount - 1 : me->navCursor - 1;
  }
  // A peek returns the neighbour but leaves the cursor, though it may have rebuilt the list above.
  // Both directions wrap around: with three entries, next from index 2 gives 0 and previous from 0
  // gives 2.
  if (!peek) me->navCursor = static_cast<uint16_t>(at);
  return me->navArray[at];
}

int ChannelList_addBouquetLinks(ChannelList *me, UserChannel *c, int replace) {
  if (!me || !c) return 0;
  uint16_t ids[256] = {};
  const int n = std::min(UserChannel_bouquetIds(c, ids, 256), 255);
  int changed = 0;
  for (int b = 1; b <= n; ++b) {
    BouquetLink *same = nullptr;
    for (int l = 0; l < me->linkCount && !same; ++l)
      if (me->links[l] && me->links[l]->bouquetId == ids[b]) same = me->links[l];
    if (same) {
      // With replace 0 an existing link stays as it is, which is what ChannelList_linkBouquet
      // relies on to fill gaps without disturbing links to watched channels.
      if (replace && !ChannelList_sameService(same->serviceId, same->frequency, c->service_id, c->frequency)) {
        same->frequency = c->frequency;
        same->serviceId = c->service_id;
        changed = 1;
      }
      continue;
    }
    if (me->linkCount == me->linkCapacity) {
      const int capacity = me->linkCapacity + 8;
      auto **grown = static_cast<BouquetLink **>(DVBC_REALLOC(me->links, sizeof(BouquetLink *) * static_cast<size_t>(capacity)));
      // When memory runs out, the links added so far remain valid and are reported through the
      // result.
      if (!grown) break;
      me->links = grown;
      me->linkCapacity = static_cast<uint16_t>(capacity);
    }
    auto *link = static_cast<BouquetLink *>(DVBC_MALLOC(sizeof(BouquetLink)));
    if (!link) break;
    *link = BouquetLink{c->frequency, c->service_id, ids[b]};
    me->links[me->linkCount++] = link;
    changed = 1;
  }
  return changed;
}

int ChannelList_linkBouquet(ChannelList *me, uint16_t bouquetId) {
  if (!me) return 0;
  union {
    uint32_t id;
    DvbBouquet *bouquet;
  } io{};
  io.id = bouquetId;
  // The id goes in and the bouquet comes out in the same cell: without an answer it is no
  // bouquet.
  if (!ModuleDvb_getValue(14, &io)) return 0;
  DvbBouquet *bouquet = io.bouquet;
  if (!bouquet) return 0;
  int32_t count = 0;
  DvbBouquet_getProperty(bouquet, DVB_BOUQUET_REF_COUNT, &count, 0);
  for (int i = 0; i < count; ++i) {
    uint16_t ref[3] = {static_cast<uint16_t>(i), 0, 0};
    DvbBouquet_getProperty(bouquet, DVB_BOUQUET_REF_AT, ref, 0);
    if (ref[0] == 0xFFFF) continue;
    ChannelListServiceQuery q{ref[0], ref[1], ref[2], nullptr};
    ChannelList_invokeCtrl(me, CHANNELS_INVOKE_GETBY_IDS, reinterpret_cast<intptr_t>(&q), 0, 0);
    // The first service that has a channel in the list ends the search. The result 1 says that
    // such a channel was found, not that a link was added.
    if (q.result) {
      ChannelList_addBouquetLinks(me, q.result, 0);
      return 1;
    }
  }
  return 0;
}
