/* The player front end: 32 player instances, the choice of the sub-player that plays each
 * opened source (RTSP VOD, the porting media player, IGMP multicast, the local AV player, HLS,
 * or none), the forwarding of play, pause, seek, stop, close and properties to it, and the
 * page-event queue of every instance, delivered one event per instance per VOD tick.
 *
 * Threads: the operations run on the caller's thread (the page's thread, "vod-loop" for the
 * "vod" table's callers in the tick); the sub-players queue events from threads of their own.
 * The manager's semaphore "MPLL" guards the instance table (taking and freeing slots, flags,
 * callbacks) and every event queue; it is never held while a sub-player, a callback or a page
 * post runs. The tick calls an opener's callback with "MPLL" released; m_player_close waits for
 * a delivery of its own instance already under way (a close from inside that callback does not
 * wait), so no callback of an instance follows the return of its close. */
#ifndef M_PLAYER_H
#define M_PLAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MPlayerManager MPlayerManager;
typedef struct MPlayerInstance MPlayerInstance;

/* The opener's callback: (callbackHandle, event, p1, p2), p1 a UVO_VOD_* code. */
typedef int (*MPlayerCallback)(void *handle, int event, int p1, int p2);

enum {
  M_PLAYER_INSTANCES = 32,
  M_PLAYER_ID_BASE = 100,
  M_PLAYER_EVENTS = 128,
  M_PLAYER_URL_MAX = 5120,
  /* The kind word of player events and the inter-task module of the front end. */
  M_PLAYER_EVENT_KIND = 257,
  M_PLAYER_IPC_MODULE = 30,
  M_PLAYER_POST_RESOLUTION = 1,
};

/* Instance flags. */
enum {
  M_PLAYER_FLAG_TAKEN = 0x01,
  M_PLAYER_FLAG_PORTING = 0x02,
  M_PLAYER_FLAG_IGMP = 0x04,
  M_PLAYER_FLAG_REFUSED = 0x08,
  M_PLAYER_FLAG_LOCAL_AV = 0x10,
  M_PLAYER_FLAG_DMX = 0x20,
  M_PLAYER_FLAG_RTMP = 0x40,
  M_PLAYER_FLAG_HLS = 0x80,
};

/* VOD types and source types the front end tells apart. */
enum {
  M_PLAYER_VOD_DMX = 0x80,
  M_PLAYER_VOD_SESSION = 0x8000,
  M_PLAYER_VOD_PORTING = 0x20000,
  M_PLAYER_VOD_ISMA = 0x400000,
  M_PLAYER_SOURCE_VOD = 1,
  M_PLAYER_SOURCE_REFUSED = 9,
  M_PLAYER_SOURCE_LOCAL_AV = 10,
  M_PLAYER_SOURCE_P2P_LIVE = 11,
  M_PLAYER_SOURCE_PORTING = 12,
  M_PLAYER_SOURCE_REFUSED_TOO = 14,
  M_PLAYER_SOURCE_HLS = 15,
  M_PLAYER_SOURCE_FILE_INFO = 256,
  M_PLAYER_SOURCE_LISTED_LOCAL_AV = 768,
};

/* Page event codes the front end and its twin sub-players send or read. */
enum {
  M_PLAYER_EVENT_PREPARED = 5202,
  M_PLAYER_EVENT_CONNECT_FAILED = 5203,
  M_PLAYER_EVENT_PROGRAM_END = 5210,
};

/* Property numbers the front end answers or keeps itself. */
enum {
  M_PLAYER_PROP_SPEED = 1,
  M_PLAYER_PROP_ELAPSED = 10,
  M_PLAYER_PROP_ID = 16,
  M_PLAYER_PROP_VOD_TYPE = 18,
  M_PLAYER_PROP_URL_TEXT = 21,
  M_PLAYER_PROP_WINDOW = 26,
  M_PLAYER_PROP_PROCESS_WORD = 43,
  M_PLAYER_PROP_DMX_RESERVE = 51,
};

/* One page event. */
typedef struct MPlayerEvent {
  int32_t event; /* the kind word */
  int32_t p1;    /* the UVO_VOD_* code */
  int32_t p2;
} MPlayerEvent;

/* Manager (the VOD module's). */
MPlayerManager *m_player_mgr_new(void);
void m_player_mgr_delete(MPlayerManager *mgr);
int m_player_mgr_proc(MPlayerManager *mgr, int flag, ...);
MPlayerManager *m_player_mgr_get(void);
/* id 0 takes the first free slot; another id finds the taken slot with it. Null: not found. */
MPlayerInstance *m_player_mgr_get_player(MPlayerManager *mgr, int id);

/* Players. */
MPlayerInstance *m_player_open(const char *url, int vodType, int sourceType, MPlayerCallback callback,
                               void *callbackHandle);
int m_player_reopen(MPlayerInstance *instance, const char *url, int sourceType);
MPlayerInstance *m_player_open_impl(MPlayerInstance *instance, const char *url, int vodType, int sourceType,
                                    MPlayerCallback callback, void *callbackHandle);
int m_player_close(MPlayerInstance *instance);
int m_player_release(MPlayerInstance *instance);
int m_player_stop(MPlayerInstance *instance, int keepLastFrame);
int m_player_play(MPlayerInstance *instance, int speed);
int m_player_pause(MPlayerInstance *instance);
int m_player_seek(MPlayerInstance *instance, const char *position, int speed);
int m_player_forward(MPlayerInstance *instance);
int m_player_backward(MPlayerInstance *instance);
int m_player_play_vod(MPlayerInstance *instance, const char *playParams);
int m_player_get_property(MPlayerInstance *instance, int prop, void *out);
int m_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value);
int m_player_set_property0(MPlayerInstance *instance, int prop, uintptr_t value);
int m_player_mark(MPlayerInstance *instance);
/* Kind 1: the output resolution changed to p1; other kinds are ignored. Always 0. */
int m_player_post_msg(int kind, int p1, int p2);
/* The "vod" table's slot 30: answers 0. */
int m_player_zero(void);
int m_player_init(MPlayerInstance *instance, const char *modeName);
int m_player_init_by_type(MPlayerInstance *instance, int vodType);
int m_player_uninit(MPlayerInstance *instance);
int m_player_change_vod(const void *ignored, const char *modeName);
/* Writes up to `max` instances (local AV, source type 768) into out; answers how many. */
int m_player_get_local_av_players(MPlayerInstance **out, int max);

/* Events. */
int m_player_send_to_page(MPlayerInstance *instance, int event, int p1, int p2);
int m_player_event_pop(MPlayerInstance *instance, int *event, int *p1, int *p2);

/* What the sub-players read and keep of an instance. */
typedef struct MPlayerPlayRecord {
  void *handle;       /* the sub-player's player */
  int32_t sourceType;
  const char *url;    /* the instance's url text */
  uint32_t state;     /* bit 0: trick play */
  int32_t opened;     /* 1 once the player reported it is prepared */
  char status[16];    /* this instance's status text */
  /* The RTSP VOD sub-player's: the attached injection player, its flags (bit 0 attached, bit 1
   * a window location waits for it), the last volume and mute set, the window location and
   * bit 0 keep-last-frame. */
  void *avPlayer;
  uint32_t avFlags;
  int32_t volume;
  int32_t mute;
  int32_t location[4];
  uint32_t keepFlags;
  /* The porting media player's: 1 after a forward or backward play, and its state (bit 0
   * paused, bit 1 playing). The IGMP sub-player's: the keep-last-frame value given to stop,
   * passed on at close (it shares avPlayer to location with the RTSP VOD sub-player's). */
  int32_t trick;
  uint32_t portingState;
  int32_t closeValue;
  /* The local AV sub-player's count of out-of-range notices (5224) heard, read around a seek
   * to tell a seek past the end from one the player refused. */
  uint32_t outOfRangeSeen;
} MPlayerPlayRecord;
enum { M_PLAYER_STATE_TRICK = 0x1 };
MPlayerPlayRecord *m_player_get_play_record(MPlayerInstance *instance);
void *m_player_get_rtsp_mgr(MPlayerInstance *instance);
/* The instance's id, source type and flags (0 for null). */
int m_player_id(const MPlayerInstance *instance);
int m_player_source_type(const MPlayerInstance *instance);
uint32_t m_player_flags(const MPlayerInstance *instance);

/* The inter-task handler of module 30. */
struct OsiMsg;
int m_player_proc_msg(struct OsiMsg *msg);

/* The "vod" table's slots 23 to 32, in order. */
void m_player_vod_slots(void *slots[10]);

#ifdef __cplusplus
}
#endif

#endif
