/* A user's channel list: the user's channels (user_channel.h) in ten arrays by channel type
 * (ChannelList_listIndex of channel_sort.h), with the list's sort type, first channel number
 * and flags, and the file "dvb_channel_<n>" that keeps them across restarts (n the user's id).
 *
 * Built so far: the record, the lookups and counts, initialisation, deleting and clearing the
 * user marks, favourites, numbering, availability, the collections of shown channels, the
 * name search, copying another user's list, merging another list, detaching the channels from
 * their services, linking them to the SI engine's services, placing single channels, the
 * update after a search, the sort of the whole list, the channel file, the off-channels, last
 * channels, history, navigation and bouquet links (commands 14, 17, 44 and 55 to 73), and the
 * viewing statistics with their ranking (command 30).
 *
 * Used on the "dvb-si" loop or under the dvbcore lock, like the rest of the user database;
 * the list has no lock of its own. */
#ifndef CHANNEL_LIST_H
#define CHANNEL_LIST_H

#include <stdint.h>

#include "compress_file.h"
#include "user_channel.h"
#include "usr_chunk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHANNELLIST_ARRAYS 10
#define CHANNELLIST_HISTORY 20
#define CHANNELLIST_FILE_PREFIX "dvb_channel_"
#define CHANNELLIST_FILE_VERSION 27
#define CHANNELLIST_NAME_MAX 255 /* bytes of a channel name the file keeps */

/* Bits of `flags`. */
enum {
  CHANNELLIST_FLAG_WEEK = 0x0F,
  CHANNELLIST_FLAG_ARRANGED = 1u << 4, /* the user arranged the channels: no automatic re-sort */
  CHANNELLIST_FLAG_MODE_SHIFT = 5,     /* bits 5-6: the list mode kept for callers */
  CHANNELLIST_FLAG_MODE = 3u << 5,
  CHANNELLIST_FLAG_OFF_LOADED = 1u << 7
};

typedef struct BouquetLink {
  uint32_t frequency;
  uint16_t serviceId;
  uint16_t bouquetId;
} BouquetLink;

struct ChannelList {
  void *user; /* the owning DvbUser */
  UsrChunk *pool; /* the channel pool: creates and releases this list's channels */
  UserChannel **arrays[CHANNELLIST_ARRAYS];
  int32_t counts[CHANNELLIST_ARRAYS];
  int32_t capacities[CHANNELLIST_ARRAYS];
  uint32_t offFrequency[CHANNELLIST_ARRAYS];
  uint16_t offServiceId[CHANNELLIST_ARRAYS];
  uint16_t offNumber[CHANNELLIST_ARRAYS];
  uint64_t offTime[CHANNELLIST_ARRAYS];
  uint32_t lastFrequency[CHANNELLIST_ARRAYS];
  uint16_t lastServiceId[CHANNELLIST_ARRAYS];
  uint16_t lastNumber[CHANNELLIST_ARRAYS];
  uint64_t lastTime[CHANNELLIST_ARRAYS];
  UserChannel *history[CHANNELLIST_HISTORY];
  uint16_t offType;
  uint16_t lastType;
  uint16_t linkCount;
  uint16_t linkCapacity;
  BouquetLink **links;
  UserChannel **navArray;
  uint16_t navCount;
  uint16_t navCapacity;
  uint16_t navCursor;
  uint8_t navConfigMode;
  uint8_t navMode;
  uint8_t navKey;
  uint8_t navState;
  uint32_t navBouquet;
  UserChannel *offChannel;
  UserChannel *fakeOffChannel;
  char audioLanguage[4];
  uint16_t sortType;
  uint16_t firstNumber;
  uint32_t lastTick;
  uint8_t nameFilterType;
  uint32_t offChangeTime;
  uint32_t weekStart;
  uint16_t playTimes;
  uint32_t flags;
};

/* The query of commands 46 and 47: the ids to match and the channel found (null when none). */
typedef struct ChannelListServiceQuery {
  uint32_t originalNetworkId;
  uint32_t transportStreamId;
  uint32_t serviceId;
  struct UserChannel *result;
} ChannelListServiceQuery;

/* The request of command 18: a link over the caller's services (see ChannelList_link). */
typedef struct ChannelListLinkRequest {
  int32_t mode;
  SDTService **services;
  int32_t count;
  int32_t renumberAll;
} ChannelListLinkRequest;

/* Commands (ChannelList_invokeCtrl). */
enum {
  CHANNELS_INVOKE_ADD = 1,
  CHANNELS_INVOKE_COPY_FROM_USER = 2,
  CHANNELS_INVOKE_DELETEALL = 3,
  CHANNELS_INVOKE_DELETE_NTH = 4,
  CHANNELS_INVOKE_UNLOCK_USER = 5,
  CHANNELS_INVOKE_RESET = 6,
  CHANNELS_INVOKE_CLEAR_FAVORITES = 7,
  CHANNELS_INVOKE_UPDATE = 8,
  CHANNELS_INVOKE_UNIFY = 9,
  CHANNELS_INVOKE_INIT = 10,
  CHANNELS_INVOKE_CLEAR_USER_MARKS = 11,
  CHANNELS_INVOKE_READ = 12,
  CHANNELS_INVOKE_READ_HEADER = 13,
  CHANNELS_INVOKE_SAVE = 15,
  CHANNELS_INVOKE_WRITE_HEADER = 16,
  CHANNELS_INVOKE_LINK = 18,
  CHANNELS_INVOKE_DETACH = 19,
  CHANNELS_INVOKE_FAVORITE_CLOSE_GAP = 20,
  CHANNELS_INVOKE_SET_AUDIO_LANGUAGE = 22,
  CHANNELS_INVOKE_GET_SIZE = 23,
  CHANNELS_INVOKE_GET_TYPE_SIZE = 24,
  CHANNELS_INVOKE_GET_MODE = 25,
  CHANNELS_INVOKE_GET_SORTTYPE = 26,
  CHANNELS_INVOKE_GET_LOWEST_LOGIC = 27,
  CHANNELS_INVOKE_IS_OFFCHANNEL_LOADED = 28,
  CHANNELS_INVOKE_GETBY_CHANNEL_ID = 29,
  CHANNELS_INVOKE_GET_FAVORITE_RANKING = 30,
  CHANNELS_INVOKE_GET_TSTV_CHANNELS = 31,
  CHANNELS_INVOKE_GET_FREQUENCIES = 32,
  CHANNELS_INVOKE_GET_NEW_CHANNELS = 33,
  CHANNELS_INVOKE_GETBY_CONTENT_TYPE = 34,
  CHANNELS_INVOKE_SEARCH_NAME = 35,
  CHANNELS_INVOKE_SEARCH_NAME_PREFIX = 36,
  CHANNELS_INVOKE_SET_AVAILABLE = 38,
  CHANNELS_INVOKE_SET_USER_CHANNEL = 39,
  CHANNELS_INVOKE_SET_FAVORITE = 40,
  CHANNELS_INVOKE_SET_MODE = 41,
  CHANNELS_INVOKE_GET_NTH = 42,
  CHANNELS_INVOKE_GET_FIRST_OF_TYPE = 43,
  CHANNELS_INVOKE_GETBY_USER_CHANNEL = 45,
  CHANNELS_INVOKE_GETBY_TS_SERVICE = 46,
  CHANNELS_INVOKE_GETBY_IDS = 47,
  CHANNELS_INVOKE_GETBY_SERVICE_ID_FREQ = 48,
  CHANNELS_INVOKE_GETBY_SERVICE = 49,
  CHANNELS_INVOKE_CHANNEL_GETBY_SERVICE_ID = 50,
  CHANNELS_INVOKE_GETBY_TSTV_URL = 51,
  CHANNELS_INVOKE_GET_HIDDEN = 52,
  CHANNELS_INVOKE_HAS_SERVICE = 54,
  CHANNELS_INVOKE_CLEAR_BOUQUET_LINKS = 55,
  CHANNELS_INVOKE_SET_OFFCHANNEL_SPECIAL = 59,
  CHANNELS_INVOKE_SET_OFFCHANNEL_NUMBER = 60,
  CHANNELS_INVOKE_SET_OFFCHANNEL_TYPE = 61,
  CHANNELS_INVOKE_GET_LAST_TYPE = 70,
  CHANNELS_INVOKE_SET_NAME_FILTER_TYPE = 74
};

/* A zero-filled list of `user` (a DvbUser, may be null) over the channel pool; null when the
 * heap is exhausted. */
ChannelList *ChannelList_new(void *user, UsrChunk *pool);
/* One command; a null list gives its assertion and -1, ids outside 1..74 0. Array results go
 * to the array p points to, which has room for the whole list. */
intptr_t ChannelList_invokeCtrl(ChannelList *list, int command, intptr_t p, intptr_t valid2, intptr_t b);
/* Appends a channel to the array of its type and sort type (growing by 8): 1, or 0 when the
 * array cannot grow (nothing changed). The list owns the channel then. */
int ChannelList_append(ChannelList *list, UserChannel *channel);
/* Writes "dvb_channel_<userId>": 1, or 0 when the file could not be written whole. */
int ChannelList_save(ChannelList *list, int userId);
/* Reads "dvb_channel_<userId>" (versions 26 and 27): 1, or 0 with the list as it was when the
 * file is missing, empty or of another version. The channels read have no service. A record
 * that ends early ends the read: the channels read whole are kept. */
int ChannelList_read(ChannelList *list, int userId);
/* Releases the channels whose frequency lies in low..high, the others kept in order; with both 0
 * every channel. 1, or 0 for a null list. */
int ChannelList_deleteByFrequency(ChannelList *list, uint32_t low, uint32_t high);
/* Joins the channels to the services: with mode 0 only channels without a service look for
 * one, otherwise every channel (keeping its service when none is offered); bit 1 refreshes the
 * chosen audio stream. A channel takes the first service of its id within 4,096 of its
 * frequency, whose entry becomes null; a channel without a service is deleted with its bouquet
 * links and reservations. The channels that stay are numbered by the strategy of the list's
 * sort type, then the channel ids renumbered. The number of services no channel took; 0 with
 * nothing done for a null list or services array. */
int ChannelList_link(ChannelList *list, int mode, SDTService **services, int count, int renumberAll);
/* ChannelList_link over a copy of the DVB module's last search services; -1 with the list
 * unchanged when the module does not answer them. */
int ChannelList_linkModuleServices(ChannelList *list, int mode, int renumberAll);
/* Places a channel by the insertion strategy of the list's sort type: the new channel, owned by
 * the list then, or the channel of the same service already there (the caller keeps the new
 * one), or null (nothing changed) for a null list or channel, a sort type without a strategy
 * or an array that cannot grow. validOut gets the duplicate's valid flag, 0 otherwise. */
UserChannel *ChannelList_insert(ChannelList *list, UserChannel *channel, int *validOut);
/* Places a channel without numbering it (at its array's end with noOrder): its position, -2
 * when a valid channel of the service is there (in placedOut), -1 on failure. An unavailable
 * channel of the service takes the new channel's data instead and gives its position. */
int ChannelList_add(ChannelList *list, UserChannel *channel, UserChannel **placedOut, int noOrder);
/* Takes a channel out, closes the gap in the numbering and releases it: 1, or 0 when it is
 * not in the list. */
int ChannelList_deleteChannel(ChannelList *list, UserChannel *channel, int shiftOnly);
/* The list after a channel search (command 8): the sort type chosen again from the keys (0:
 * the current user's sort order), then by mode: 4 and 5 join the channels to the valid services
 * of one frequency (within 4,096) and place a new channel for each service left, 6 does so over
 * all services; 1 and 2 on an arranged list only tell the pages (event 8303), otherwise they,
 * 3 and 8 sort the whole list (ChannelList_sort) and 7 re-orders the channels it has (keepOnly,
 * except operator 58). The list is kept while the DVB module does not answer its services. 0, 1 (the event) or -1 (an unknown mode, no
 * memory). */
int ChannelList_update(ChannelList *list, int mode, uint32_t frequency, uint32_t keys);
/* Rebuilds the list from the search's services (in the SI engine's order) by its sort type:
 * channels matched to their services (id and frequency within 4,096), one made for every other
 * valid service unless keepOnly, the rest released; then ordered, numbered and placed by the
 * sort type's rule. Channels equal in every key keep the services' order. 1 when done (also
 * for count 0, which empties the list); 0 for an unknown or reserved sort type, or when memory
 * for the sort is short (the list then stays as it was). */
int ChannelList_sort(ChannelList *list, SDTService **services, int count, int keepOnly);
/* The list's off-channel record in an open record file (command 17): the audio language, the
 * week, the channel count, the off-channels, offType, the bouquet links and each channel's
 * audio, volume and statistics. 1, or 0 when a write failed. */
int ChannelList_saveOffChannel(ChannelList *list, CompressFile *file);
/* Reads one off-channel record (command 14): with skip the record is read past and the list
 * untouched; else it is applied when its channel count is the list's. 1, or 0 (a count that
 * does not match, read past; a short record; no memory for the links). */
int ChannelList_readOffChannel(ChannelList *list, CompressFile *file, int skip);
/* The off-channel numbers set again from the channels of the stored off-channels. */
void ChannelList_correctOffChannel(ChannelList *list);
/* The next (direction 1) or previous channel of the navigation list from the off-channel,
 * wrapping at both ends; with peek the list's cursor stays. Null without channels, an
 * off-channel or memory (command 44). */
UserChannel *ChannelList_navigate(ChannelList *list, int direction, int peek);
/* The list's share of the user's timer events: event 0 a tick with the millisecond clock in
 * kind (a statistics tick when more than 60 s passed since the last, as 32-bit unsigned);
 * event 1 kind 2 lowers the 64-bit sleep-until time value points to to the next tick's due
 * time once a tick has run; event 1 kind 3 the clock moved back by value ms. 0. */
int ChannelList_onTimer(ChannelList *list, int event, int kind, intptr_t value);
/* One statistics tick: the current channel's viewing counted from its fifth minute (one
 * viewing and five minutes, then a minute a tick), the week's end announced to the pages
 * (8340 once for each array holding statistics) and five ticks later the counts cleared. -1
 * for a null list, 0 without a current channel or clock, else 1. */
int UserChannel_schedule(ChannelList *list);
/* Command 30: the shown channels with viewings into out (room for the whole list), most
 * viewings first, ties by the longer duration; their number (0 when memory is short, out
 * untouched). */
int ChannelList_ranking(ChannelList *list, UserChannel **out);
/* Numbers the channels 1, 2, ... in array and position order into channel_id. */
void ChannelList_setChannelId(ChannelList *list);
/* Two channels are one service: equal ids and frequencies at most 4,096 apart. */
int ChannelList_sameService(uint16_t serviceIdA, uint32_t frequencyA, uint16_t serviceIdB, uint32_t frequencyB);

#ifdef __cplusplus
}
#endif

#endif
