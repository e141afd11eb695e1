/* A user of the DVB user database: one viewer profile with its name, password and channel
 * code, interface settings, lock and sound flags and its four lists (channels, reservations,
 * alarms, playlists). Users come from the manager's user pool (usr_chunk.h); a null user
 * given to the property and command entries means the manager's current user.

 *
 * The password and the code are never written to the log. */
#ifndef DVB_USER_H
#define DVB_USER_H

#include <stdint.h>

#include "usr_chunk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbUserManager DvbUserManager;

#define DVBUSER_TEXT_SIZE 32 /* name, password and code: 31 characters and the terminator */
#define DVBUSER_FONT_SIZE 16
#define DVBUSER_LANGUAGE_SIZE 4

/* The active state (bits 0-1 of the state word). */
enum { USER_ACTIVE_NONE = 0, USER_ACTIVE_LISTED = 1, USER_ACTIVE_MEMORY = 2, USER_ACTIVE_CURRENT = 3 };

/* The state word's flags above the active state. */
enum {
  DVBUSER_FLAG_P5 = 1u << 2,
  DVBUSER_FLAG_PASSWORD_ENABLE = 1u << 3,
  DVBUSER_FLAG_START_LOCKED = 1u << 4,
  DVBUSER_FLAG_MENU_LOCKED = 1u << 5,
  DVBUSER_FLAG_SOUND_CONTROL = 1u << 6,
  DVBUSER_FLAG_SOUND_MODE_CONTROL = 1u << 7,
  DVBUSER_FLAG_AUDIO_LANGUAGE_CONTROL = 1u << 8
};

/* Reset kinds: the administrator, a new common user (name and id kept), a blank record. */
enum { DVBUSER_KIND_ADMIN = 0, DVBUSER_KIND_COMMON = 1, DVBUSER_KIND_BLANK = 2 };

typedef struct DvbUser {
  DvbUserManager *manager;
  UsrChunks *pools;
  char name[DVBUSER_TEXT_SIZE];
  char password[DVBUSER_TEXT_SIZE];
  char code[DVBUSER_TEXT_SIZE];
  char fontSize[DVBUSER_FONT_SIZE];
  char UILanguage[DVBUSER_LANGUAGE_SIZE];
  void *channelList;
  void *orderList;
  void *alarmList;
  void *playlistList;
  uint8_t userId; /* 1 the administrator, 2.. common users, 0 before the manager gives one */
  uint8_t infoTimeout;
  uint8_t UITimeout;
  uint32_t typeFlags; /* bit 0: 0 administrator, 1 common user */
  int32_t valueU;
  uint32_t state; /* the active state and the DVBUSER_FLAG_* bits */
} DvbUser;

/* config.ini keys of the administrator's password when configuration item 256 is empty, and
 * of the channel code a reset gives, with their defaults. */
#define DVBUSER_ADMIN_PASSWORD_KEY "dvb-admin-password"
#define DVBUSER_ADMIN_PASSWORD_DEFAULT "0000"
#define DVBUSER_CHANNEL_CODE_KEY "dvb-channel-code"
#define DVBUSER_CHANNEL_CODE_DEFAULT "739146"

/* The user pool's constructor: a user from `pool` (tracked with track) owned by `manager`,
 * reset with `kind`. Kind 1 needs the administrator at users[0] (else the record is freed
 * and null returned) and unloads the loaded common users first. Null when the pool is full. */
void *DvbUser_new(void *manager, UsrChunk *pool, intptr_t unused, int kind, int track);
/* The user pool's destructor: empties and drops the lists. 1, or 0 for null. */
int DvbUser_delete(void *user);
/* Defaults of kind `kind` (DVBUSER_KIND_*). 1, or 0 for null. */
int DvbUser_reset(DvbUser *user, int kind);

/* Properties (DVBUSER_PROP_*): both return 0; the setter's changes, the getter's answer in
 * *out. Texts go out as pointers to the field (2, 3, 15, 24), or copied into the caller's
 * buffer of DVBUSER_FONT_SIZE bytes (10). */
int DvbUser_getProperty(DvbUser *user, int id, intptr_t *out);
int DvbUser_setProperty(DvbUser *user, int id, intptr_t value);
/* Commands (DVBUSER_INVOKE_*): a result per command (pointer-sized: some are records). */
intptr_t DvbUser_invokeCommand(DvbUser *user, int command, intptr_t a, intptr_t b, intptr_t c);

/* The volume of a user (null: the current user): a channel's own volume, or the global volume,
 * the "volume" module's stored value (never its user volume, which comes back here). The global
 * volume applies when soundControl is set, for a null channel without perChannel, and with
 * perChannel for no channel (then the user's current channel) or a channel without a volume of
 * its own. Setting the global volume writes "dvb_offchannel" about 3 s later. The set answers
 * the volume given. */
int DvbUser_getVolume(DvbUser *user, struct UserChannel *channel, int perChannel);
int DvbUser_setVolume(DvbUser *user, struct UserChannel *channel, int perChannel, int volume);
/* The "volume" module's stored volume (0 without the module), and its set. */
int DvbUser_globalVolume(void);
void DvbUser_applyGlobalVolume(int volume);
/* Fills (1) or empties (0) the "dvbcore" slots 72 to 75 (user property set and get, volume get
 * and set); each call takes the dvbcore lock unless the calling thread holds it. */
void DvbUser_installSlots(int install);

/* The manager's timer (type 0, value the millisecond clock) and its bookkeeping (type 1, as
 * UserManager_procEvent) passed on to the user's lists. 0. */
int DvbUser_procEvent(DvbUser *user, int type, int sub, intptr_t value);

/* The user copied into the pages' public record (the fields the database keeps; the pages' own
 * fields left as they were), and a public record written into the user: texts that are empty
 * or equal to the stored ones are kept (names and settings compared without regard to case,
 * passwords exactly), the sound flags set through their savers. 1, or 0 for null. */
struct DvbUserRecord;
int DvbUser_fillPublicRecord(DvbUser *user, struct DvbUserRecord *record);
int DvbUser_storePublicRecord(DvbUser *user, const struct DvbUserRecord *record);

/* The active state 0..3. */
int DvbUser_active(const DvbUser *user);
/* 1 for a common user, 0 for the administrator. */
int DvbUser_isCommon(const DvbUser *user);

#ifdef __cplusplus
}
#endif

#endif
