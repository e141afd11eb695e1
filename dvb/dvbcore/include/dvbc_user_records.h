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

typedef struct DvbUserRecord {
  uint16_t userId;          /* 0: the record names no user */
  uint8_t soundModeControl; /* 1: one sound mode for every channel (the global mode) */
  char soundMode[DVB_USER_SOUND_MODE_SIZE];
} DvbUserRecord;

typedef struct DvbUserChannelRecord {
  uint16_t channelId; /* 0: the record names no channel */
  uint8_t playing;    /* 1 while the channel plays */
  char audioChannel[DVB_USER_SOUND_MODE_SIZE];
} DvbUserChannelRecord;

typedef struct DvbcUserRecordNeighbour {
  DvbUserRecord *(*getCurrentUser)(void);
  /* Kind 0: the channel the user is on now. */
  DvbUserChannelRecord *(*getSpecialChannel)(DvbUserRecord *user, int kind);
  int (*updateUser)(DvbUserRecord *user);
  int (*updateChannel)(DvbUserChannelRecord *channel);
  /* The ids of every user of the database, at most capacity; their count. */
  int (*getUserIds)(uint16_t *ids, int capacity);
  /* 1 when the current user is an ordinary user, not the administrator. */
  int (*isOrdinaryUser)(void);
  /* The database's save flag (which lists to save, and the value). */
  int (*setSaveFlag)(int lists, int value);
} DvbcUserRecordNeighbour;

void dvbcore_setUserRecordNeighbour(const DvbcUserRecordNeighbour *table);

/* Absent answers: null; null; 0; 0; 0 users; 0 (the administrator); 0. */
DvbUserRecord *User_getCurrentUser(void);
DvbUserChannelRecord *User_getSpecialChannel(DvbUserRecord *user, int kind);
int User_updateUser(DvbUserRecord *user);
int UserChannel_update(DvbUserChannelRecord *channel);
int User_getUserIds(uint16_t *ids, int capacity);
int User_isOrdinaryUser(void);
int User_setSaveFlag(int lists, int value);

#ifdef __cplusplus
}
#endif

#endif
