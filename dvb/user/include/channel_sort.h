/* The sort types of a user's channel list: the key codes a sort order is chosen from (the
 * "channelList" setting of the configuration or a page's sort string), their mapping to a
 * ChannelSortType with the operators' turns, the derived type of common users, the ten arrays
 * of a list and the channel types that select them, and the configured first channel numbers.
 * Stateless; runs on the caller's thread. */
#ifndef CHANNEL_SORT_H
#define CHANNEL_SORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t ChannelSortType;

/* Sort key codes. */
enum {
  CHANNEL_KEY_SERVICE_TYPE = 5,
  CHANNEL_KEY_SERVICE_ID = 6,
  CHANNEL_KEY_LOGIC_CHANNEL = 7,
  CHANNEL_KEY_SERVICE_NAME = 8,
  CHANNEL_KEY_RANDOM = 9,
  CHANNEL_KEY_INCREASE = 10,
  CHANNEL_KEY_DISCONTINUOUS_INCREASE = 11,
  CHANNEL_KEY_REGION_A = 12,
  CHANNEL_KEY_DUPLICABLE = 13,
  CHANNEL_KEY_REGION_B = 14,
  CHANNEL_KEY_REGION_C = 15,
  CHANNEL_KEY_HD = 16,
  CHANNEL_KEY_GENERAL_ORDER = 17
};

enum {
  CHANNEL_SORT_TYPE = 1,
  CHANNEL_SORT_TYPE_INCREASE = 2,
  CHANNEL_SORT_TYPE_DISCONTINUOUS = 3,
  CHANNEL_SORT_TYPE_LOGIC = 4,
  CHANNEL_SORT_TYPE_LOGIC_ID = 5,
  CHANNEL_SORT_TYPE_LOGIC_ID_INCREASE = 6,
  CHANNEL_SORT_TYPE_LOGIC_INCREASE = 7,
  CHANNEL_SORT_TYPE_LOGIC_HD = 8,
  CHANNEL_SORT_TYPE_ID = 9,
  CHANNEL_SORT_TYPE_ID_INCREASE = 10,
  CHANNEL_SORT_LOGIC = 11,
  CHANNEL_SORT_LOGIC_DUPLICABLE = 12,
  CHANNEL_SORT_LOGIC_INCREASE = 13,
  CHANNEL_SORT_LOGIC_ID_INCREASE = 14,
  CHANNEL_SORT_ID = 16,
  CHANNEL_SORT_ID_INCREASE = 17,
  CHANNEL_SORT_NAME = 18,
  CHANNEL_SORT_RANDOM = 19,
  CHANNEL_SORT_REGION22 = 22,
  CHANNEL_SORT_REGION23 = 23,
  CHANNEL_SORT_REGION24 = 24,
  CHANNEL_SORT_REGION31 = 31,
  CHANNEL_SORT_UNKNOWN = 32
};

#define CHANNEL_LIST_ARRAYS 10

/* The sort type of the first four key codes packed into keys (the first in the lowest byte, 0
 * bytes no code); keys 0 reads configuration item 14. Passes ChannelSortType_checkBouquet. */
ChannelSortType ChannelSortType_fromKeys(uint32_t keys);
/* Operator 34: 16 without a CA sort bouquet or when the BAT does not hold it; else type. */
ChannelSortType ChannelSortType_checkBouquet(ChannelSortType type);
/* A common user's list: 4, 7, 8 -> 1; 11, 12 -> 19; the rest unchanged. */
ChannelSortType ChannelSortType_derived(ChannelSortType type);
int ChannelSortType_isByType(ChannelSortType type);
int ChannelSortType_isByLogic(ChannelSortType type);
/* The array (0..9) of a channel type, and the channel type of an array (0 outside 0..9). */
int ChannelList_typeIndex(int channelType);
int ChannelList_indexType(int index);
/* The array of a channel type in a list of that sort type (0 when it keeps one array). */
int ChannelList_listIndex(int channelType, ChannelSortType sortType);
/* The configured first user channel number of a channel type (items 19, 20, 21, else 18);
 * 1 for teletext and without a configuration. */
int GetFirstChannelNumber(int channelType);

#ifdef __cplusplus
}
#endif

#endif
