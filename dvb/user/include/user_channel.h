/* A channel of a user's channel list: one SDT service found by a channel search joined with
 * what one user made of it (channel number, favourites, lock, hide and skip state, the chosen
 * audio language and track, volume, statistics and time-shift data). Records come from the
 * user manager's channel pool (usr_chunk.h) and are used on the "dvb-si" loop or under the
 * dvbcore lock; the record has no lock of its own. A channel of a list takes the list's audio
 * language as the user's preferred one and is put among the favourites by its list. */
#ifndef USER_CHANNEL_H
#define USER_CHANNEL_H

#include <stdint.h>

#include "dvb_sdt.h"
#include "usr_chunk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ChannelList ChannelList;

#define USERCHANNEL_LANGUAGE_SIZE 8 /* audio_language: 7 characters and the terminator */
#define USERCHANNEL_NAME_SIZE 32    /* the name buffer of property 5: 31 bytes and the terminator */
#define USERCHANNEL_FAVORITE_SLOTS 9
#define USERCHANNEL_NONE 0xFFFF

/* Bits of `flag`. */
enum {
  USERCHANNEL_FLAG_AUDIO_TRACK = 0x0F,
  USERCHANNEL_FLAG_MARK = 1u << 4,
  USERCHANNEL_FLAG_HIDE = 1u << 5,
  USERCHANNEL_FLAG_HIDE2 = 1u << 6,
  USERCHANNEL_FLAG_VALID = 1u << 7,
  USERCHANNEL_FLAG_SKIP = 1u << 8,
  USERCHANNEL_FLAG_BIT9 = 1u << 9,
  USERCHANNEL_FLAG_PLAYING = 1u << 10,
  USERCHANNEL_FLAG_SKIP2 = 1u << 11,
  USERCHANNEL_FLAG_NEW = 1u << 12,
  USERCHANNEL_FLAG_TSTV = 1u << 13,
  USERCHANNEL_FLAG_TSTV_MODE = 1u << 14
};

typedef struct UserChannel {
  ChannelList *list; /* null while the channel belongs to no list */
  UsrChunk *pool;
  SDTService *service; /* may be null */
  uint32_t frequency;
  int32_t channel_id;
  uint16_t stat_duration;
  uint16_t stat_times;
  char *tstv_url; /* owned, may be null */
  uint32_t tstv_ip;
  int32_t tstv_value;
  uint16_t tstv_port;
  char *channel_name; /* owned, may be null */
  char audio_language[USERCHANNEL_LANGUAGE_SIZE];
  uint16_t service_id;
  uint16_t logic_channel; /* 0xFFFF none */
  uint16_t user_channel;  /* 0xFFFF none */
  uint16_t EPGSort;
  uint16_t type; /* 0xFFFF without a service */
  int16_t content_type;
  uint16_t favorites[USERCHANNEL_FAVORITE_SLOTS]; /* (group << 12) | position */
  uint16_t user_lock_mask;
  int8_t audio_level;
  uint8_t audio_mode;
  uint8_t setting1;
  uint8_t setting2;
  uint8_t volume;
  uint8_t lock;
  uint32_t flag;
} UserChannel;

/* Properties (UserChannel_getProperty / UserChannel_setProperty). */
enum {
  USERCHANNEL_PROP_SERVICE = 1,
  USERCHANNEL_PROP_SERVICE_ID = 2,
  USERCHANNEL_PROP_FREQUENCY = 3,
  USERCHANNEL_PROP_SERVICE_TYPE = 4,
  USERCHANNEL_PROP_NAME = 5,
  USERCHANNEL_PROP_LOGIC_CHANNEL = 6,
  USERCHANNEL_PROP_USER_CHANNEL = 7,
  USERCHANNEL_PROP_AUDIO_LEVEL = 8,
  USERCHANNEL_PROP_AUDIO_MODE = 9,
  USERCHANNEL_PROP_LOCK_STATUS = 10,
  USERCHANNEL_PROP_HIDE = 11,
  USERCHANNEL_PROP_FAVORITE = 12,
  USERCHANNEL_PROP_VALID = 13,
  USERCHANNEL_PROP_SKIP = 16,
  USERCHANNEL_PROP_CHANNEL_ID = 17
};

/* Commands (UserChannel_invokeCtrl). */
enum {
  CHANNEL_INVOKE_IN_BOUQUET = 1,
  CHANNEL_INVOKE_HAS_VIDEO = 2,
  CHANNEL_INVOKE_LOCK_USER = 3,
  CHANNEL_INVOKE_UNLOCK_USER = 4,
  CHANNEL_INVOKE_GET_USER_LOCKS = 5,
  CHANNEL_INVOKE_GET_AUDIO_LANGUAGE = 6, /* p: a buffer of USERCHANNEL_LANGUAGE_SIZE bytes */
  CHANNEL_INVOKE_GET_AUDIO_PID = 7,
  GET_ACCOMPANYING_SOUND = 8,
  CHANNEL_INVOKE_GET_SETTING1 = 9,
  CHANNEL_INVOKE_GET_SETTING2 = 10,
  CHANNEL_INVOKE_GET_VOLUME = 11,
  CHANNEL_INVOKE_GET_FAVORITE_GROUP = 12,
  CHANNEL_INVOKE_GET_FAVORITE_POSITION = 13,
  CHANNEL_INVOKE_GET_LOCK = 14,
  CHANNEL_INVOKE_GET_MARK = 15,
  CHANNEL_INVOKE_GET_HIDE = 16,
  CHANNEL_INVOKE_GET_HIDE2 = 17,
  CHANNEL_INVOKE_GET_CONTENT_TYPE = 18,
  CHANNEL_INVOKE_GET_CONTENT_NAME = 19,
  CHANNEL_INVOKE_GET_VALID = 20,
  CHANNEL_INVOKE_GET_STAT_DURATION = 21,
  CHANNEL_INVOKE_GET_STAT_TIMES = 22,
  CHANNEL_INVOKE_GET_PLAYING_STATUS = 23,
  CHANNEL_INVOKE_GET_TSTV = 25,
  CHANNEL_INVOKE_GET_TSTV_MODE = 26,
  CHANNEL_INVOKE_GET_TSTV_URL = 27, /* p: a buffer, len: its size */
  CHANNEL_INVOKE_GET_SERVICE_PROP37 = 34,
  CHANNEL_INVOKE_GET_SERVICE_PROP76 = 35,
  CHANNEL_INVOKE_GET_SERVICE_PROP77 = 36,
  CHANNEL_INVOKE_GET_SERVICE_PROP87 = 37,
  CHANNEL_INVOKE_GET_PASSWORD = 39,
  CHANNEL_INVOKE_SET_AUDIO_LANGUAGE = 40,
  CHANNEL_INVOKE_SET_AUDIO_TRACK = 41,
  CHANNEL_INVOKE_SET_SETTING1 = 42,
  CHANNEL_INVOKE_SET_SETTING2 = 43,
  CHANNEL_INVOKE_SET_VOLUME = 44,
  CHANNEL_INVOKE_SET_FAVORITE_POSITION = 45,
  CHANNEL_INVOKE_SET_LOCK = 46,
  CHANNEL_INVOKE_SET_MARK = 47,
  CHANNEL_INVOKE_SET_HIDE = 48,
  CHANNEL_INVOKE_SET_HIDE2 = 49,
  CHANNEL_INVOKE_SET_CONTENT_TYPE = 50,
  CHANNEL_INVOKE_SET_VALID = 51,
  CHANNEL_INVOKE_SET_PLAYING_STATUS = 52,
  CHANNEL_INVOKE_SET_PASSWORD = 53
};

/* The channel pool's record size, constructor and destructor (16 chunks of 128 records). */
void UserChannel_initChunk(UsrChunkType *type);
/* A record from the pool's allocate operation (tracked with track) for `service` (may be
 * null), owned by `list`, initialised from the service; null when the pool is full. kind is
 * not used. */
void *UserChannel_new(void *list, UsrChunk *pool, intptr_t service, int kind, int track);
/* Releases the owned texts: 1, or 0 for null (the pool zeroes the record). */
int UserChannel_delete(void *channel);
/* Both 0. The getter writes a 32-bit cell (property 1 a pointer-sized one; property 5 a text
 * of USERCHANNEL_NAME_SIZE bytes). */
int UserChannel_getProperty(UserChannel *channel, int id, void *out);
int UserChannel_setProperty(UserChannel *channel, int id, intptr_t value);
int32_t UserChannel_invokeCtrl(UserChannel *channel, int command, intptr_t p, intptr_t len);
/* The index of the default audio stream; its language text into out (at least 4 bytes) when
 * out is given. */
int UserChannel_getDefaultLanguage(UserChannel *channel, char *out);
/* The service's bouquet ids as a count and at most capacity - 1 ids; the count (0 without a
 * channel, a service or capacity). */
int UserChannel_bouquetIds(UserChannel *channel, uint16_t *out, int capacity);
/* Copies a channel of another list (a merge): everything but the lock mask, list, pool and
 * channel id; the playing flag cleared. */
void UserChannel_copy(UserChannel *to, const UserChannel *from);
/* The user's data back to their defaults (a channel that became unavailable). */
void UserChannel_resetUserData(UserChannel *channel);

#ifdef __cplusplus
}
#endif

#endif
