// The viewing statistics of a user's channel list: the once-a-minute tick that counts the
// current channel's viewing, the weekly cycle that tells the pages the week is over and then
// clears the counts, and the ranking of the most watched channels (channel_list.h).
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "channel_list.h"
#include "dvb_user_manager.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "user_time.h"

namespace {

constexpr uint32_t kTickMs = 60000;
constexpr int64_t kWeekSeconds = 604800;
constexpr int kPageEventType = 256, kWeekOver = 8340;
constexpr uint32_t kSaveStatistics = 8;
constexpr int kFirstViewing = 5; /* a viewing counts from its fifth minute */

uint32_t weekFlag(const ChannelList *me) { return me->flags & CHANNELLIST_FLAG_WEEK; }
void setWeekFlag(ChannelList *me, uint32_t value) {
  me->flags = (me->flags & ~static_cast<uint32_t>(CHANNELLIST_FLAG_WEEK)) | (value & CHANNELLIST_FLAG_WEEK);
}

void clearCounts(ChannelList *me) {
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int i = 0; i < me->counts[k]; ++i)
      if (UserChannel *c = me->arrays[k][i]) c->stat_duration = c->stat_times = 0;
}

void save() { UserManager_setSaveFlag(kSaveStatistics, 1); }

// After the announcement the flag counts the ticks; past five the week's counts go.
bool advanceWeek(ChannelList *me) {
  setWeekFlag(me, weekFlag(me) + 1);
  if (weekFlag(me) <= 5) return false;
  setWeekFlag(me, 0);
  clearCounts(me);
  return true;
}

UserChannel *currentChannel(const ChannelList *me) {
  return me->fakeOffChannel && me->fakeOffChannel != me->offChannel ? me->fakeOffChannel : me->offChannel;
}

}  // namespace

extern "C" int UserChannel_schedule(ChannelList *me) {
  if (!me) return -1;
  UserChannel *c = currentChannel(me);
  if (!c) return 0;
  if ((c->flag & USERCHANNEL_FLAG_PLAYING) == 0) {
    me->playTimes = 0;
    if (weekFlag(me) != 0) {
      if (advanceWeek(me)) save();
      return 1;
    }
  } else {
    me->playTimes = static_cast<uint16_t>(me->playTimes + 1);
    if (weekFlag(me) == 0) {
      if (me->playTimes == kFirstViewing) {
        c->stat_duration = static_cast<uint16_t>(c->stat_duration + kFirstViewing);
        c->stat_times = static_cast<uint16_t>(c->stat_times + 1);
        save();
      } else if (me->playTimes > kFirstViewing) {
        c->stat_duration = static_cast<uint16_t>(c->stat_duration + 1);
      }
    } else if (advanceWeek(me)) {
      // The viewing in progress carries over into the new week.
      if (me->playTimes > kFirstViewing - 1) {
        c->stat_times = 1;
        c->stat_duration = kFirstViewing;
        me->playTimes = kFirstViewing;
      }
      save();
    }
  }
  const int64_t now = alarm_get_system_time();
  if (now == 0) return 0;
  if (now - static_cast<int64_t>(me->weekStart) > kWeekSeconds) {
    // The local midnight of today: now is local seconds already, so its fields are read as
    // they are, without a second zone offset.
    UserTime today{};
    UserTime_fromSeconds(now, &today);
    const int64_t newStart = now - (today.minute * 60 + today.hour * 3600 + today.second);
    if (me->weekStart != 0) {
      for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) {
        bool counted = false;
        for (int i = 0; i < me->counts[k] && !counted; ++i)
          counted = me->arrays[k][i] && me->arrays[k][i]->stat_times != 0;
        if (!counted) continue;
        dvbcore_broadcastMessage(kPageEventType, kWeekOver, 0);
        setWeekFlag(me, 1);
      }
    }
    me->weekStart = static_cast<uint32_t>(newStart);
    save();
  }
  return 1;
}

extern "C" int ChannelList_onTimer(ChannelList *me, int event, int kind, intptr_t value) {
  if (!me) return 0;
  if (event == 0) {
    const auto now = static_cast<uint32_t>(kind);
    if (now - me->lastTick > kTickMs) {
      me->lastTick = now;
      UserChannel_schedule(me);
    }
  } else if (event == 1 && kind == 2 && value && me->lastTick != 0) {
    // Once ticks run, the caller sleeps until the next one is due at the latest (the last tick
    // itself lies in the past and would wake the loop on every pass); before the first tick
    // the manager's own wait decides.
    auto *until = reinterpret_cast<int64_t *>(value);
    const int64_t due = static_cast<int64_t>(me->lastTick) + kTickMs;
    if (due < *until) *until = due;
  } else if (event == 1 && kind == 3) {
    me->lastTick -= static_cast<uint32_t>(value);
  }
  return 0;
}

extern "C" int ChannelList_ranking(ChannelList *me, UserChannel **out) {
  if (!me || !out) return 0;
  struct Entry {
    UserChannel *channel;
    uint16_t times, duration;
  };
  int n = 0;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k) n += me->counts[k];
  // Sized by the channel count: no list outgrows the ordering.
  std::vector<Entry> entries;
  try {
    entries.reserve(static_cast<size_t>(n));
  } catch (const std::bad_alloc &) {
    DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.cannot calloc memory to pArry\n");
    return 0;
  }
  constexpr uint32_t kHidden = USERCHANNEL_FLAG_HIDE | USERCHANNEL_FLAG_HIDE2;
  for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
    for (int i = 0; i < me->counts[k]; ++i) {
      UserChannel *c = me->arrays[k][i];
      if (c && (c->flag & USERCHANNEL_FLAG_VALID) && !(c->flag & kHidden) && c->stat_times != 0)
        entries.push_back({c, c->stat_times, c->stat_duration});
    }
  // Most viewings first, ties by the longer duration.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    return a.times != b.times ? a.times > b.times : a.duration > b.duration;
  });
  for (size_t i = 0; i < entries.size(); ++i) out[i] = entries[i].channel;
  return static_cast<int>(entries.size());
}
