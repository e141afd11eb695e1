/* The DVB core's seam to the user and channel records of the user database (subsystem 16,
 * built later): the current user, the channel of a kind that user is on, and writing either
 * back. Same rules as dvbc_neighbours.h: the database's module fills the table at start-up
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

typedef struct DvbUserChannelRecord {
  uint16_t channelId; /* 0: the record names no channel */
  uint8_t playing;    /* 1 while the channel plays */
  char audioChannel[DVB_USER_SOUND_MODE_SIZE];
} DvbUserChannelRecord;

typedef struct DvbcUserRecordNeighbour {
  /* Kind 0: the channel the user is on now. */
  DvbUserChannelRecord *(*getSpecialChannel)(DvbUserRecord *user, int kind);
  int (*updateChannel)(DvbUserChannelRecord *channel);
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

/* Absent answers: null; 0; 0 users; 0 (the administrator); 0. */
DvbUserChannelRecord *User_getSpecialChannel(DvbUserRecord *user, int kind);
int UserChannel_update(DvbUserChannelRecord *channel);
int User_getUserIds(uint16_t *ids, int capacity);
int User_isOrdinaryUser(void);
int User_setSaveFlag(int lists, int value);

#ifdef __cplusplus
}
#endif

#endif
