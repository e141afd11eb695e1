/* The user's channels listed by type for the pages (favourites of a group, locked, hidden,
 * by name, a bouquet in bouquet order, service types), and the time-shifted TV list that marks
 * the channels with time-shift and their server. Both rely on their callers holding the
 * dvbcore lock, like the rest of the user database; DvbCore_setTstvList takes it itself. */
#ifndef CHANNEL_BY_TYPE_H
#define CHANNEL_BY_TYPE_H

#include <stdint.h>

#include "dvb_si.h"
#include "dvb_user.h"
#include "dvbc_user_records.h"
#include "user_channel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The type keys of the database. */
enum {
  CHANNEL_TYPE_KEY_TV_RADIO = 0x10001,
  CHANNEL_TYPE_KEY_TV_RADIO_DATA = 0x10002,
  CHANNEL_TYPE_KEY_FAVORITE = 0x10003,
  CHANNEL_TYPE_KEY_NOT_FAVORITE = 0x10004,
  CHANNEL_TYPE_KEY_LOCKED = 0x10005,
  CHANNEL_TYPE_KEY_HIDDEN = 0x10006,
  CHANNEL_TYPE_KEY_NAME_WIDE = 0x10007,
  CHANNEL_TYPE_KEY_NAME_NARROW = 0x10008,
  CHANNEL_TYPE_KEY_BOUQUET = 0x10009,
  CHANNEL_TYPE_KEY_SERVICE_FLAG = 0x1000A,
  CHANNEL_TYPE_KEY_SERVICE_NOFLAG = 0x1000B
};

/* The channels of the user's list (null: the current user) that the keys select: key0 and
 * key1 (0 absent), value (favourites: slot in the high 16 bits, 0xFFFF0000 and above every
 * slot, group in the low four bits; bouquet: its id), restriction (non-zero lets hidden
 * channels through; for a bouquet also the one channel type, 0 and 0xFFFF any) and extra (the
 * sort key: 0 none; favourites by their slot values; a bouquet by 11 LCN, 16 service id, 19 the
 * list position, 12 the bouquet's order). At most capacity written to out; the number
 * written. 0 for no list, no out, no keys, an unknown second key or nothing found. */
int getChannellistByType(DvbUser *user, const ChannelFilter *keys, UserChannel **out, int capacity);

/* One entry of the time-shifted TV list the VOD module hands over. */
typedef struct TstvListEntry {
  uint32_t frequency; /* 0: matched by ids */
  uint16_t onid;      /* 0 or 0xFFFF: any network */
  uint16_t tsid;
  int32_t value;
  uint16_t serviceId;
  uint16_t port;
  uint32_t address; /* IPv4, first octet in the top byte */
  const char *url;  /* may be null */
  uint32_t mode;    /* bit 0 */
} TstvListEntry;

/* Every channel of the current user's list loses its time-shift data; those of a service the
 * list names (by frequency and service id, or by the ids) are marked with the entry's server,
 * URL and mode, and their service is marked time-shifted. 1 when one was marked, else 0. */
int tstv_set_channellist(const TstvListEntry *items, int count);

/* The SI manager's time-shift list store (filled by the SI service module). */
typedef struct DvbUserSiNeighbour {
  int (*setTstvlist)(DvbSiManager *si, const TstvListEntry *entries, int count);
} DvbUserSiNeighbour;
void DvbUser_setSiNeighbour(const DvbUserSiNeighbour *table);

/* Slot 28 of the "dvbcore" table: under the dvbcore lock the list goes to the SI manager and
 * marks the channels (tstv_set_channellist's result). */
int DvbCore_setTstvList(const TstvListEntry *items, int count);
/* Fills (1) or empties (0) slot 28. */
void DvbUser_installTstvSlot(int install);

#ifdef __cplusplus
}
#endif

#endif
