/* The player front end as the media page objects and the exported media AV interface reach
 * it: one table of function pointers that the VOD module fills when it starts (and empties
 * when it stops). While the table is empty, or a slot of it is null, every call answers as a
 * failure: no instance, -1, or a null VOD object.
 *
 * The front end calls the notification callback handed to m_player_open on its own threads,
 * as (user data, event, p1, p2): p1 is a VodPlayerEvent code and p2 its detail. After
 * m_player_close returns no further callback of that instance follows. */
#ifndef VOD_FRONTEND_H
#define VOD_FRONTEND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MPlayerInstance MPlayerInstance;

typedef int (*MPlayerNotify)(void *user, int event, int p1, int p2);

/* Play types handed to m_player_open. */
enum MediaAvPlayType {
  MEDIA_AV_PLAY_VOD = 1,
  MEDIA_AV_PLAY_TSTV = 2,
  MEDIA_AV_PLAY_LIVE_TV = 3,
  MEDIA_AV_PLAY_IPSP_VOD = 9,
  MEDIA_AV_PLAY_LOCAL = 10, /* local file, HTTP file or PVR recording */
  MEDIA_AV_PLAY_IPSP_LIVE_TV = 11,
  MEDIA_AV_PLAY_PORTING = 12, /* the porting A/V player */
  MEDIA_AV_PLAY_HLS = 15
};

/* Player property numbers. Text properties write a `const char *` owned by the front end to
 * the out pointer (null when there is none); the others write an int32_t. */
enum {
  M_PLAYER_PROP_CURRENT_SPEED = 1,
  M_PLAYER_PROP_DURATION = 4,
  M_PLAYER_PROP_BUFFER = 9,
  M_PLAYER_PROP_ELAPSE = 10,
  M_PLAYER_PROP_PROGRESS = 11,
  M_PLAYER_PROP_TSTV_PRESENT_TIME = 12, /* text */
  M_PLAYER_PROP_TSTV_START_TIME = 13,   /* text */
  M_PLAYER_PROP_TSTV_END_TIME = 14,     /* text */
  M_PLAYER_PROP_STATUS = 15,            /* text */
  M_PLAYER_PROP_INSTANCE_ID = 16,       /* the front end's id of the instance */
  M_PLAYER_PROP_KEEP_LAST_FRAME = 17,
  M_PLAYER_PROP_TYPE = 19, /* 8 VOD, 9 time-shift TV, 10 live TV */
  M_PLAYER_PROP_URL = 21,  /* text */
  M_PLAYER_PROP_VOLUME = 24,
  M_PLAYER_PROP_MUTE = 25,
  M_PLAYER_PROP_AUDIO_TRACKS = 29,           /* MPlayerAudioTracks */
  M_PLAYER_PROP_AUDIO_CURR_TRACK = 30,
  M_PLAYER_PROP_AUDIO_SET_CURR_TRACK = 31,
  M_PLAYER_PROP_AUDIO_GET_TRACK_SUPPORTING = 32, /* the track id travels in the out pointer's place */
  M_PLAYER_PROP_AUDIO_PIC_NUMBER = 33,
  M_PLAYER_PROP_SUBTITLES = 35, /* MPlayerSubtitles */
  M_PLAYER_PROP_SUBTITLE_SELECT = 41
};

#define M_PLAYER_MAX_TRACKS 8
#define M_PLAYER_TRACK_TYPE_SIZE 72
typedef struct MPlayerAudioTracks {
  int32_t count;
  struct {
    int32_t id;
    char type[M_PLAYER_TRACK_TYPE_SIZE]; /* not always terminated */
  } tracks[M_PLAYER_MAX_TRACKS];
} MPlayerAudioTracks;

/* Subtitle languages: 104-byte entries, the language name from byte 52 of each. */
#define M_PLAYER_SUBTITLE_ENTRY_SIZE 104
#define M_PLAYER_SUBTITLE_LANGUAGE_AT 52
typedef struct MPlayerSubtitles {
  int32_t count; /* the player clamps it to 8 */
  unsigned char entries[M_PLAYER_MAX_TRACKS][M_PLAYER_SUBTITLE_ENTRY_SIZE];
} MPlayerSubtitles;

/* Player notification codes (p1). */
enum VodPlayerEvent {
  UVO_VOD_PREPAREPLAY_SUCCESS = 5202,
  UVO_VOD_CONNECT_FAILED = 5203,
  UVO_VOD_PLAY_SUCCESS = 5205,
  UVO_VOD_PLAY_FAILED = 5206,
  UVO_VOD_PROGRAM_END = 5210,
  UVO_VOD_START_BUFF = 5222,
  UVO_VOD_END_BUFF = 5223,
  UVO_VOD_LAST = 5225
};

/* The VOD module's property interface (brellian_vod_get_object(11)). Both entries answer 0
 * on success. */
typedef struct VodObject {
  void *module;
  int (*getProperty)(void *module, int id, void *out);
  int (*setProperty)(void *module, int id, uintptr_t value);
} VodObject;

#define VOD_OBJECT_ID 11

typedef struct VodFrontEnd {
  MPlayerInstance *(*m_player_open)(const char *url, int kind, int playType, MPlayerNotify notify, void *user);
  int (*m_player_close)(MPlayerInstance *instance);
  int (*m_player_play)(MPlayerInstance *instance, int speed);
  int (*m_player_play_vod)(MPlayerInstance *instance, const char *parameter);
  int (*m_player_pause)(MPlayerInstance *instance);
  int (*m_player_stop)(MPlayerInstance *instance, int keepLastFrame);
  int (*m_player_forward)(MPlayerInstance *instance);
  int (*m_player_backward)(MPlayerInstance *instance);
  int (*m_player_seek)(MPlayerInstance *instance, const char *position, int speed);
  int (*m_player_change_vod)(const char *mode, void *parameter);
  int (*m_player_get_property)(MPlayerInstance *instance, int property, void *out);
  int (*m_player_set_property)(MPlayerInstance *instance, int property, uintptr_t value);
  int (*m_player_mark)(MPlayerInstance *instance);
  VodObject *(*brellian_vod_get_object)(int id);
  /* The open local AV instances of source type 768, at most `max` of them written to `out`;
   * answers how many. */
  int (*m_player_get_local_av_players)(MPlayerInstance **out, int max);
} VodFrontEnd;

/* Fills the seam (the table is kept by pointer and must outlive its use); null empties it.
 * Any thread. */
void VodFrontEnd_set(const VodFrontEnd *table);
/* The table, or null while the front end is absent. */
const VodFrontEnd *VodFrontEnd_get(void);

/* Calls through the seam; absent entries answer null or -1. */
MPlayerInstance *vodfe_open(const char *url, int kind, int playType, MPlayerNotify notify, void *user);
int vodfe_close(MPlayerInstance *instance);
int vodfe_play(MPlayerInstance *instance, int speed);
int vodfe_play_vod(MPlayerInstance *instance, const char *parameter);
int vodfe_pause(MPlayerInstance *instance);
int vodfe_stop(MPlayerInstance *instance, int keepLastFrame);
int vodfe_forward(MPlayerInstance *instance);
int vodfe_backward(MPlayerInstance *instance);
int vodfe_seek(MPlayerInstance *instance, const char *position, int speed);
int vodfe_change_vod(const char *mode, void *parameter);
int vodfe_get_property(MPlayerInstance *instance, int property, void *out);
int vodfe_set_property(MPlayerInstance *instance, int property, uintptr_t value);
int vodfe_mark(MPlayerInstance *instance);
VodObject *vodfe_vod_object(void);
/* The open local AV instances (0 while the entry is absent). */
int vodfe_local_av_players(MPlayerInstance **out, int max);

/* The trick-play winding shared by every player face: "*" on forward goes 2, 4, 8, 16, 32,
 * then 2 again, and from a negative speed to 2; on backward -2 to -32 and from a positive
 * speed to -2; 0 stays 0. */
int vodfe_wind_speed(int current, int forward);

#ifdef __cplusplus
}
#endif

#endif
