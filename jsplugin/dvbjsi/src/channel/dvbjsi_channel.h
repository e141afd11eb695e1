// The channel objects: Channel (one entry of a user's channel list, a copy of the core's channel
// record) and Channels (one user's whole list, its id and a list kind). Both ask the user
// database through the DVB core's public user and channel fronts, gathered here so that a test
// can wrap an entry and see what a member sends.
#pragma once

#include "dvbc_data.h"
#include "dvbc_lists.h"
#include "dvbc_user.h"
#include "dvbc_user_records.h"
#include "jscore_api.h"

#include <cstdint>

namespace dvbjsi {

struct ChannelFronts {
  // Users. The page layer clears both passwords of every user record the core fills.
  int (*currentUser)(DvbUserRecord *record);
  int (*userById)(uint16_t id, DvbUserRecord *record);
  int (*updateUser)(const DvbUserRecord *record);
  int (*checkPassword)(uint16_t userId, int kind, const char *text);
  // One channel record.
  int (*channelGet)(BrellianChannel *record);
  int (*channelUpdate)(const BrellianChannel *record);
  int (*getString)(const BrellianChannel *record, int kind, int unused, char *buffer, int size);
  int (*setString)(const BrellianChannel *record, int kind, int unused, const char *text);
  int (*videoStatus)(const BrellianChannel *record);
  int (*getUserIds)(const BrellianChannel *record, uint16_t *ids, int capacity);
  int (*addUserId)(const BrellianChannel *record, uint16_t userId);
  int (*deleteUserId)(const BrellianChannel *record, uint16_t userId);
  int (*invokeCtrl)(const BrellianChannel *record, int command);
  int (*playLyric)(const BrellianChannel *record, int play);
  int (*getVolume)(uint16_t userId, const BrellianChannel *record);
  int (*setVolume)(uint16_t userId, const BrellianChannel *record, int mode, int volume);
  // A user's list.
  int (*getChannels)(uint16_t userId, BrellianChannel *records, int capacity, int mode, const ChannelFilter *filter);
  int (*byService)(int32_t userId, uint16_t onid, uint16_t tsid, uint16_t serviceId, BrellianChannel *record);
  int (*channelAt)(uint16_t userId, int index, int skip, BrellianChannel *record);
  int (*byNumber)(uint16_t userId, uint32_t key, uint16_t number, BrellianChannel *record);
  int (*byKey)(uint16_t userId, int kind, uint32_t key, BrellianChannel *record);
  int (*addChannel)(uint16_t userId, BrellianChannel *record);
  int (*deleteChannel)(uint16_t userId, const BrellianChannel *record);
  int (*deleteAll)(uint16_t userId, int flag);
  int (*deleteAllFavorites)(uint16_t userId);
  int (*resetProperties)(uint16_t userId);
  int (*sortChannel)(uint16_t userId, const char *settings);
  int (*restore)(uint16_t userId, int kind);
  int (*setSortKey)(uint16_t userId, int key);
  int (*setFilterType)(uint16_t userId, int type);
  int (*filterChannel)(uint16_t userId, BrellianChannel *records, int capacity, const ChannelFilter *filter);
  int (*resortChannels)(uint16_t userId, const BrellianChannel *record, int insert);
  // Operations 50 (sort) and 51 (save) of the core's data control.
  int (*dataControl)(int op, uintptr_t value);
  int (*contentTypes)(uint16_t *ids, int max);
  int (*bouquetIds)(uint16_t *ids, int max);
  int (*bouquetName)(uint16_t bouquetId, const char *language, char *buffer, int size);
  int (*bouquetServices)(uint16_t bouquetId, DvbShellBouquetService *services, int max);
  // The next ('+') or previous ('-') channel of the current user after setting its
  // channel-change list by code.
  int (*stepChannel)(int code, int direction);
};
ChannelFronts &channelFronts();
const ChannelFronts &realChannelFronts();

// The private record of a Channels object.
struct ChannelsRecord {
  uint32_t userId; // the 16-bit id in the low half
  uint32_t kind;   // User_getChannels' list kind; 0 the whole list
};

// The Channel class slot, for class checks of object arguments.
const struct ClassSlot &channelClass();

}  // namespace dvbjsi

extern "C" {
// A new Channel holding a copy of `record` (a BrellianChannel); null without a record.
JSObjectRef Channel_makeObject(JSContextRef ctx, const void *record);
void Channel_releaseClass(void);
// A new Channels holding a copy of `record` (a dvbjsi::ChannelsRecord); null without one.
JSObjectRef Channels_makeObject(JSContextRef ctx, const void *record);
void Channels_releaseClass(void);
}
