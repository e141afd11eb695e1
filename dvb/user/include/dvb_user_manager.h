/* The user manager: the root of the DVB user database. It owns the administrator (users[0],
 * id 1) and up to the configured number of common users (ids 2..max), allocates every record
 * of the database from its seven pools, keeps the current user and the two deliveries that
 * survive restarts, and is kept by the DVB core as its record of kind 26.
 *
 * One manager at a time. It has no lock and no thread of its own: it runs under the dvbcore
 * lock, called by the DVB core (through its user-database seam, filled by DvbUserDb_install)
 * and by the DVB module's tick.
 *
 * Built so far: the pools, the users and the current user, adding and deleting users, the
 * memory-manager commands, "dvb_user" and "dvb_offchannel" (saved with the users' channel files
 * as one set, user_save_set.h), the volume and mute, the timer, the channel records and the
 * updates over all users' lists, and the application search manager (app_search.h). */
#ifndef DVB_USER_MANAGER_H
#define DVB_USER_MANAGER_H

#include <stdint.h>

#include "dvb_user.h"
#include "usr_chunk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Save flags. */
enum {
  USERMGR_SAVE_USERS = 0x01 | 0x02,
  USERMGR_SAVE_OFFCHANNEL = 0x04 | 0x08,
  USERMGR_SAVE_ALL = 0xFF
};

/* State bits. */
enum {
  USERMGR_STATE_VOLUME_MASK = 0x03, /* 0 none, 1 read and not applied, 2 applied */
  USERMGR_STATE_MUTE = 1u << 2,
  USERMGR_STATE_ORDER_MONITOR = 1u << 3,
  USERMGR_STATE_STARTED = 1u << 4,
  USERMGR_STATE_TIMESHIFT_PENDING = 1u << 5
};

struct DvbUserManager {
  UsrChunks chunks;
  DvbUser *currentUser;
  DvbUser **users; /* chunks.memUser.max_array_element entries; users[0] the administrator */
  int32_t userCount;
  void *appSearch;
  int64_t startWaitMs;
  int64_t deferredSaveMs;
  uint32_t saveFlags;
  int32_t cfg13;
  int32_t cfg12;
  float cfg11;
  int32_t cfg12Set;
  uint32_t mainFrequency;
  uint32_t secondFrequency;
  uint32_t mainSymbolRate;
  uint32_t secondSymbolRate;
  uint8_t mainModulation;
  uint8_t secondModulation;
  uint8_t savedVolume;
  uint8_t savedAudioMode;
  uint32_t state;
  uintptr_t avSample; /* the AV manager's audio sample, asked for at the load */
};

/* Properties (USERMGR_PROP_*) and commands (USERMGR_INVOKE_*) by number. */
enum {
  USERMGR_PROP_ADMIN_USER = 1,
  USERMGR_PROP_CURRENT_USER = 2,
  USERMGR_PROP_USER_GETBY_ID = 3,
  USERMGR_PROP_USER_GETBY_NAME = 4,
  USERMGR_PROP_USER_GETBY_NTH = 5,
  USERMGR_PROP_ORDER_MONITOR = 6,
  USERMGR_PROP_MAIN_FREQUENCY = 7,
  USERMGR_PROP_MAIN_SYMBOLRATE = 8,
  USERMGR_PROP_MAIN_MODULATION = 9,
  USERMGR_PROP_SECOND_FREQUENCY = 10,
  USERMGR_PROP_SECOND_SYMBOLRATE = 11,
  USERMGR_PROP_SECOND_MODULATION = 12,
  USERMGR_PROP_MUTE = 13,
  USERMGR_PROP_CFG13 = 14,
  USERMGR_PROP_CFG11 = 15,
  USERMGR_PROP_CFG12 = 16
};
enum {
  USERMGR_INVOKE_GET_MAX_USERS = 1,
  USERMGR_INVOKE_GET_USER_COUNT = 2,
  USERMGR_INVOKE_GET_USERS = 3,
  USERMGR_INVOKE_USER_LOAD = 4,
  USERMGR_INVOKE_USER_UNLOAD = 5,
  USERMGR_INVOKE_USER_ADD = 6,
  USERMGR_INVOKE_USER_DELETE_ALL = 7,
  USERMGR_INVOKE_USER_DELETE_NTH = 8,
  USERMGR_INVOKE_USER_DELETE_BY_NAME = 9,
  USERMGR_INVOKE_DETACH_SERVICES = 10,
  USERMGR_INVOKE_UPDATE_CHANNELIST = 11,
  USERMGR_INVOKE_UPDATE_CHANNELIST_AUTO = 12,
  USERMGR_INVOKE_SAVE = 13,
  USERMGR_INVOKE_OFFCHANNEL_SAVE = 14,
  USERMGR_INVOKE_OFFCHANNEL_READ = 15,
  USERMGR_INVOKE_SEARCH_BEGIN = 16,
  USERMGR_INVOKE_APPDELIVERY_SAVE = 17,
  USERMGR_INVOKE_SEARCHSEGMENT_SAVE = 18,
  USERMGR_INVOKE_SEARCHMGR = 19,
  USERMGR_INVOKE_MEMMGR_GET = 20,
  USERMGR_INVOKE_MEMMGR_MALLOCVM = 21,
  USERMGR_INVOKE_MEMMGR_FREEVM = 22
};

/* A new manager with its pools (the user pool sized by configuration item 255), its user
 * array, no users and state bit 3; it becomes the registered manager. Null when memory or
 * the pools cannot be had. */
DvbUserManager *UserManager_create(void);
/* Loads the users (command 4 with no user), after asking the AV manager for its audio sample;
 * then the main delivery the file kept (the values set) goes to configuration items 4 to 6 and
 * the saved mute to the audio sample. 1, or 0 for null. */
int UserManager_loadUsers(DvbUserManager *manager);
/* Frees every user, the pools and the manager (the registered one is forgotten). 1, or 0 for
 * null. */
int UserManager_destroy(DvbUserManager *manager);
/* The registered manager, or null. */
DvbUserManager *UserManager_getHandle(void);
/* The registered manager's current user, or null. */
DvbUser *UserManager_getCurrentUser(void);

/* A null manager means the registered one. The setter answers 0 in every case; the getter
 * writes *out. */
int UserManager_getProperty(DvbUserManager *manager, int id, intptr_t *out);
int UserManager_setProperty(DvbUserManager *manager, int id, intptr_t value);
/* Commands (USERMGR_INVOKE_*): a result per command (pointer-sized: some are records). */
intptr_t UserManager_invokeCtrl(DvbUserManager *manager, int command, intptr_t a, intptr_t b, intptr_t c);
/* Flags 0 clear every save flag, others are ORed in. 1, or 0 without a manager. */
int UserManager_setSaveFlag(uint32_t flags, int immediately);

/* The manager's events. Type 0, the DVB module's tick (value: the module's busy bit): first,
 * busy or not, the volume and audio mode read from "dvb_offchannel" at the load go to the
 * "volume" module and the settings store (once per load); then, after a start wait of 15 s of
 * ticks, asks the "vod" module for the time-shifted TV list once after
 * each load, and writes deferred changes (the volume's, about 3 s after the last one). Type 1,
 * sub 2: value points to a 64-bit wake-up time, lowered to the next due moment; sub 3: the
 * clock moved by value ms. 0. */
int UserManager_procEvent(DvbUserManager *manager, int type, int sub, intptr_t value);
/* Replaces the "vod" module as the receiver of code 1510 (a recording double of the tests);
 * null goes back to the "vod" table. */
typedef int (*UserManagerVodSender)(int code, uintptr_t argument);
void UserManager_setVodSender(UserManagerVodSender sender);
/* Code 1510 to the "vod" module now: the time-shifted TV list is fetched again (skipped
 * without a "vod" table). */
void UserManager_refreshTimeShiftList(void);

/* Fills the DVB core's user-database seam with this manager; uninstall empties it again. */
void DvbUserDb_install(void);
void DvbUserDb_uninstall(void);

#ifdef __cplusplus
}
#endif

#endif
