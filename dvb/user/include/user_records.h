/* The small records of the DVB user database: a user's playlists (at most 8, persisted inside
 * the user's record in "dvb_user"), application deliveries and search segments. All three come
 * from the user manager's pools (usr_chunk.h) and are used under the dvbcore lock. */
#ifndef USER_RECORDS_H
#define USER_RECORDS_H

#include <stdint.h>

#include "compress_file.h"
#include "usr_chunk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLAYLIST_LIST_CAPACITY 8

typedef struct PlaylistList PlaylistList;

typedef struct UserPlaylist {
  PlaylistList *owner; /* null until added */
  UsrChunk *pool;
  uint16_t settingB; /* 0xFFFF when made */
  uint8_t number;    /* 1..8, given when added */
  uint8_t settingA;  /* 1 when made */
  uint8_t key;       /* unique within a list */
  uint8_t settingC;  /* 3 when made */
  uint8_t settingD;  /* 10 when made */
} UserPlaylist;

struct PlaylistList {
  void *user;
  UsrChunk *pool;
  UserPlaylist *playlists[PLAYLIST_LIST_CAPACITY];
  int32_t count;
};

typedef struct ApplicationDelivery {
  uint32_t frequency;  /* BCD */
  uint32_t symbolRate; /* BCD */
  uint16_t modulation;
  uint8_t type;
} ApplicationDelivery;

typedef struct SearchSegment {
  uint32_t beginFrequency; /* BCD */
  uint32_t endFrequency;   /* BCD */
  uint32_t step;
} SearchSegment;

/* Playlist properties and list commands by number. */
enum {
  PLAYLIST_PROP_NUMBER = 1,
  PLAYLIST_PROP_KEY = 2,
  PLAYLIST_PROP_SETTING_A = 3,
  PLAYLIST_PROP_SETTING_B = 4,
  PLAYLIST_PROP_SETTING_C = 5,
  PLAYLIST_PROP_SETTING_D = 6
};
enum {
  PLAYLISTS_INVOKE_ADD = 1,
  PLAYLISTS_INVOKE_REMOVE = 2,
  PLAYLISTS_INVOKE_DELETE_ALL = 3,
  PLAYLISTS_INVOKE_CLEAR = 4,
  PLAYLISTS_INVOKE_RESET = 5,
  PLAYLISTS_INVOKE_READ = 6,
  PLAYLISTS_INVOKE_WRITE = 7,
  PLAYLISTS_INVOKE_GET_COUNT = 8,
  PLAYLISTS_INVOKE_GET_ALL = 9,
  PLAYLISTS_INVOKE_GET_NTH = 10,
  PLAYLISTS_INVOKE_GET_SORTED = 11
};

/* The playlist pool's constructor (the fourth argument is not used) and destructor. */
void *UserPlaylist_new(void *owner, UsrChunk *pool, intptr_t key, int unused, int track);
int UserPlaylist_delete(void *playlist);
/* Both 0; unknown ids log. */
int UserPlaylist_getProperty(UserPlaylist *playlist, int id, intptr_t *out);
int UserPlaylist_setProperty(UserPlaylist *playlist, int id, intptr_t value);

/* A zeroed list on the "dvbcore" heap, or null. */
PlaylistList *PlaylistList_new(void *user, UsrChunk *pool);
/* A result per command (pointer-sized: some are records); unknown commands log and give 0.
 * READ and WRITE take an open record file (CompressFile *) in a. */
intptr_t PlaylistList_invokeCtrl(PlaylistList *list, int command, intptr_t a, intptr_t b, intptr_t c);

/* The pools' constructors (the owner is not used; the delivery takes its type from value) and
 * destructors, and the records' entries. */
void *ApplicationDelivery_new(void *owner, UsrChunk *pool, intptr_t type, int unused, int track);
int ApplicationDelivery_delete(void *record);
intptr_t ApplicationDelivery_invokeCtrl(ApplicationDelivery *record, int kind, intptr_t value);
void *SearchSegment_new(void *owner, UsrChunk *pool, intptr_t unused, int unused2, int track);
int SearchSegment_delete(void *record);
intptr_t SearchSegment_invokeCtrl(SearchSegment *record, int kind, intptr_t value);

#ifdef __cplusplus
}
#endif

#endif
