/* The public user, order, alarm and channel records the pages hold, and the DVB core's seam to
 * the user database's user ids, user kind and save flag. Same rules as dvbc_neighbours.h: the database's module fills the table at start-up
 * (tests install recording doubles); an empty entry answers as the database being absent
 * (no user, no channel, nothing written) and logs "[DVB][GLUE] <name> absent\n" once.
 *
 * Only the fields that callers outside the database read or write are named here. */
#ifndef DVBC_USER_RECORDS_H
#define DVBC_USER_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DVB_USER_SOUND_MODE_SIZE 8 /* a sound-mode word of up to 7 characters and its NUL */
#define DVB_USER_TEXT_SIZE 32
#define DVB_USER_FONT_SIZE 16
#define DVB_USER_LANGUAGE_SIZE 4
#define DVB_USER_CONFLICT_TYPES 255 /* conflict times of alarm types 0..254 */

/* Bits of DvbUserRecord.flags. */
enum {
  DVB_USER_COMMON = 1u << 0,             /* an ordinary user; clear for the administrator */
  DVB_USER_FLAG_P5 = 1u << 1,            /* read from the database, never written */
  DVB_USER_PASSWORD_ENABLE = 1u << 2,
  DVB_USER_START_LOCKED = 1u << 3,
  DVB_USER_MENU_LOCKED = 1u << 4,
  DVB_USER_SOUND_CONTROL = 1u << 5,
  DVB_USER_SOUND_MODE_CONTROL = 1u << 6,
  DVB_USER_AUDIO_LANGUAGE_CONTROL = 1u << 7,
  DVB_USER_SUBTITLE_LANGUAGE_CONTROL = 3u << 8, /* kept by the pages only */
  DVB_USER_CHANNEL_UNLOCK_SHIFT = 10,           /* two bits, kept in the user's channel list */
  DVB_USER_CHANNEL_UNLOCK_RULE = 3u << 10,
  DVB_USER_CONFLICT_CONDITION = 1u << 12        /* kept in the user's alarm list */
};

/* The public user record the pages hold and hand back (1,204 bytes). The functions that fill
 * one overwrite the fields they know and leave the others: defaultAudioLanguage,
 * subtitleLanguage, audioModeName and flag bits 8-9 are the pages' own and never reach the
 * database. */
typedef struct DvbUserRecord {
  char name[DVB_USER_TEXT_SIZE];
  char password[DVB_USER_TEXT_SIZE];
  char channelPassword[DVB_USER_TEXT_SIZE];
  char fontSize[DVB_USER_FONT_SIZE]; /* a digit 1 to 7, or a number followed by "px" */
  char defaultAudioLanguage[DVB_USER_LANGUAGE_SIZE];
  char uiLanguage[DVB_USER_LANGUAGE_SIZE];
  char subtitleLanguage[DVB_USER_LANGUAGE_SIZE];
  char audioModeName[DVB_USER_SOUND_MODE_SIZE]; /* "stereo", "left", "right", "mix", "reverse" */
  uint16_t id;                                  /* 1 the administrator, 0 a record not yet added */
  uint8_t infoTimeout;
  uint8_t uiTimeout;
  uint32_t conflictInterval;
  uint32_t advanceRemind;
  uint32_t deleteTimeout;
  int32_t conflictTimes[DVB_USER_CONFLICT_TYPES];
  uint32_t conflictTypes[8]; /* type t is bit t % 32 of word t / 32 */
  uint32_t flags;            /* DVB_USER_* */
} DvbUserRecord;

/* Bits of DvbOrderRecord.flags. */
enum { DVB_ORDER_DELETE = 1u << 0, DVB_ORDER_SERVICE = 1u << 1 /* a service at a time, no EPG event */ };

/* The public order (reservation) record the pages hold and hand back (88 bytes on a 64-bit
 * box). eventHandle is the EPG event the order was made from, a value that is never followed. */
typedef struct DvbOrderRecord {
  uint16_t onid;
  uint16_t tsid;
  uint16_t serviceId;
  uint16_t eventId;
  uintptr_t eventHandle;
  uint16_t serviceType;
  uint16_t userId;
  uint16_t orderId; /* service id x 256 + the event id's low byte */
  uint8_t reserved1[2];
  uint32_t frequency;
  uint8_t weekly; /* bit 0 Sunday .. bit 6 Saturday; 0 once */
  uint8_t orderFlag;
  uint8_t reserved2[2];
  int32_t second, minute, hour, day, month, year; /* month from 0, year from 1900 */
  uint8_t reserved3[12];
  uint32_t duration; /* seconds */
  int32_t timeZone;  /* of EPG times when filled */
  uint8_t contentGrade;
  uint8_t reserved4[3];
  uint32_t flags; /* DVB_ORDER_* */
  uint8_t orderData;
} DvbOrderRecord;

#define DVB_ALARM_CONTENT_SIZE 256 /* 255 characters and the terminator */

/* Bits of DvbAlarmRecord.flags: the alarm's own two flag bits. */
enum { DVB_ALARM_DELETE = 1u << 0, DVB_ALARM_STATUS = 1u << 1 };

/* The public alarm record the pages hold and hand back (312 bytes). */
typedef struct DvbAlarmRecord {
  int32_t time[9]; /* local broken-down time: second, minute, hour, day, month (from 0), year
                    * (from 1900), week day, year day, summer-time flag */
  uint32_t durationTime;
  uint16_t type; /* 0..255 */
  uint16_t userId;
  uint8_t id;     /* within the user's list; 255 for an alarm of no list */
  uint8_t weekly; /* week-day mask, 0 once */
  char content[DVB_ALARM_CONTENT_SIZE];
  uint8_t reserved[2];
  uint32_t flags;       /* DVB_ALARM_* */
  uint8_t promptBuzzer; /* the pages' own */
} DvbAlarmRecord;

#define BRELLIAN_CHANNEL_LANGUAGE_SIZE 8 /* 7 characters and the terminator */
#define BRELLIAN_CHANNEL_FAVORITE_SLOTS 9
#define BRELLIAN_CHANNEL_REQUEST_TEXT_SIZE 262

/* Bits of BrellianChannel.flags. */
enum {
  BRELLIAN_CHANNEL_AUDIO_INDEX = 0x0Fu, /* the selected audio stream; the page's own when read */
  BRELLIAN_CHANNEL_FLAG4 = 1u << 4,
  BRELLIAN_CHANNEL_HIDE = 1u << 5,
  BRELLIAN_CHANNEL_DELETE = 1u << 6,
  BRELLIAN_CHANNEL_VALID = 1u << 7,
  BRELLIAN_CHANNEL_SKIP = 1u << 8,
  BRELLIAN_CHANNEL_FLAG9 = 1u << 9,
  BRELLIAN_CHANNEL_PLAYING = 1u << 10,
  BRELLIAN_CHANNEL_FLAG11 = 1u << 11,
  BRELLIAN_CHANNEL_FLAG12 = 1u << 12,
  BRELLIAN_CHANNEL_TSTV = 1u << 14,
  BRELLIAN_CHANNEL_PURCHASED = 1u << 15,
  BRELLIAN_CHANNEL_KARAOKE = 1u << 20 /* the page's own */
};

/* The public channel record the pages hold and hand back (120 bytes). Reading fills the fields
 * the database keeps and leaves the others (the reserved areas, the audio index, the karaoke
 * bit, the ids of a channel without a service). A favourite slot holds the level in its upper
 * 4 bits and the position plus 1 in its lower 12 (0: no position). */
typedef struct BrellianChannel {
  uint16_t onid;
  uint16_t tsid;
  uint16_t serviceId;
  uint16_t userChannel;
  uint16_t logicChannel;
  uint16_t serviceType; /* 1 TV, 2 radio, 12 data broadcast, other DVB service types */
  uint32_t channelId;   /* 0: a record not bound to a channel */
  uint8_t reserved1[32];
  char audioLanguage[BRELLIAN_CHANNEL_LANGUAGE_SIZE];
  uint8_t reserved2[4];
  uint32_t tstvAddress; /* IPv4, first octet in the top byte */
  uint32_t channelData2;
  uint16_t tstvPort;
  uint16_t statisticDuration;
  uint16_t statisticNumber;
  uint16_t userId;
  uint16_t channelData4;
  uint16_t favorites[BRELLIAN_CHANNEL_FAVORITE_SLOTS];
  uint8_t reserved3[2];
  uint16_t channelData5;
  uint16_t contentType;
  char audioModeName[DVB_USER_SOUND_MODE_SIZE]; /* "stereo", "left", "right", "mix", "reverse" */
  uint8_t volumeComplement;
  uint8_t chroma;
  uint8_t brightness;
  uint8_t lock;
  uint8_t reserved4[2];
  uint32_t flags; /* BRELLIAN_CHANNEL_* */
} BrellianChannel;

/* The filter of User_getChannels: two list keys and their arguments. `value` carries a bouquet
 * id, a favourite slot and group, a content type or a pointer to a search text. */
typedef struct ChannelFilter {
  uint32_t key0;
  uint32_t key1;
  uintptr_t value;
  uint32_t restriction;
  uint32_t extra;
} ChannelFilter;

/* A special-channel request (User_getSpecialChannel kinds 0 to 4, User_resetLastChannel). */
typedef struct BrellianChannelRequest {
  uint32_t key; /* a list key */
  uint16_t number;
  char text[BRELLIAN_CHANNEL_REQUEST_TEXT_SIZE];
  uint32_t textLength;
  uint32_t kind;
} BrellianChannelRequest;

typedef struct DvbcUserRecordNeighbour {
  /* The ids of every user of the database, at most capacity; their count. */
  int (*getUserIds)(uint16_t *ids, int capacity);
  /* 1 when the current user is an ordinary user, not the administrator. */
  int (*isOrdinaryUser)(void);
  /* The database's save flag (which lists to save, and the value). */
  int (*setSaveFlag)(int lists, int value);
} DvbcUserRecordNeighbour;

void dvbcore_setUserRecordNeighbour(const DvbcUserRecordNeighbour *table);

/* The current user's record filled (User_getCurrentUser), a record written back into the user
 * with its id (User_updateUser): 1, or 0 without such a user (dvbc_user.h). */
int User_getCurrentUser(DvbUserRecord *record);
int User_updateUser(const DvbUserRecord *record);

/* The user's channel of a request's kind (0 the start-up channel, 1 the off channel of the
 * request's key, 2 by number, 3 the last channel of the key, 4 by text) filled into the record:
 * 1, or 0 (dvbc_user.cpp). The record written into the channel it stands for (its userId and
 * ids or, for a channel without a service, its channelId): 1, or 0 when nothing is found. */
int User_getSpecialChannel(uint16_t userId, BrellianChannel *record, const BrellianChannelRequest *request);
int UserChannel_update(const BrellianChannel *record);
/* Absent answers: 0 users; 0 (the administrator); 0. */
int User_getUserIds(uint16_t *ids, int capacity);
int User_isOrdinaryUser(void);
int User_setSaveFlag(int lists, int value);

#ifdef __cplusplus
}
#endif

#endif
