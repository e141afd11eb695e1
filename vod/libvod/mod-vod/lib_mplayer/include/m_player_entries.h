/* The front end's way to the players and services that come with other modules: tables of
 * entries that those modules (or the tests' recording doubles) fill. Every absent table or
 * entry answers its failure value: -1, or null for an open. The tables are kept by pointer and
 * must outlive their use; null empties a table. Any thread. */
#ifndef M_PLAYER_ENTRIES_H
#define M_PLAYER_ENTRIES_H

#include <stdint.h>

#include "m_player.h"

#ifdef __cplusplus
extern "C" {
#endif

struct OsiMsg;
struct VodProjectHooks;
struct VodModuleNeighbours;

/* Fills the VOD module's neighbour entries of the front end: the manager's creation, deletion
 * and tick, and the property set the module calls without an instance (the DMX reservation).
 * The other entries are left as they are. */
void m_player_fill_module_neighbours(struct VodModuleNeighbours *neighbours);

/* The cloud terminal's URL scheme into 8 bytes: "vod-cloud-scheme" when it is seven characters
 * ending in "://", else "ctid://". */
void m_player_cloud_scheme(char out[8]);

/* The sub-players and services the dispatch reaches by name. */
typedef struct MPlayerSubPlayers {
  /* RTSP VOD (vod_player_*). */
  int (*vodOpen)(MPlayerInstance *instance, const char *url, int sourceType);
  int (*vodClose)(MPlayerInstance *instance);
  int (*vodPlay)(MPlayerInstance *instance, int speed);
  int (*vodPause)(MPlayerInstance *instance);
  int (*vodSeek)(MPlayerInstance *instance, const char *position, int speed);
  int (*vodStop)(MPlayerInstance *instance, int keepLastFrame);
  int (*vodPlayVod)(MPlayerInstance *instance, const char *playParams);
  int (*vodGetProperty)(MPlayerInstance *instance, int prop, void *out);
  int (*vodSetProperty)(MPlayerInstance *instance, int prop, uintptr_t value);
  /* The porting media player behind the AV manager (local_player_*). */
  int (*portingOpen)(MPlayerInstance *instance, const char *url, int sourceType);
  int (*portingClose)(MPlayerInstance *instance);
  int (*portingPlay)(MPlayerInstance *instance, int speed);
  int (*portingPause)(MPlayerInstance *instance);
  int (*portingSeek)(MPlayerInstance *instance, const char *position, int speed);
  int (*portingGetProperty)(MPlayerInstance *instance, int prop, void *out);
  int (*portingSetProperty)(MPlayerInstance *instance, int prop, uintptr_t value);
  /* IGMP multicast (igmp_player_*); procMsg handles inter-task messages of its instances. */
  int (*igmpOpen)(MPlayerInstance *instance, const char *url, int sourceType);
  int (*igmpClose)(MPlayerInstance *instance);
  int (*igmpStop)(MPlayerInstance *instance, int keepLastFrame);
  int (*igmpGetProperty)(MPlayerInstance *instance, int prop, void *out);
  int (*igmpSetProperty)(MPlayerInstance *instance, int prop, uintptr_t value);
  int (*igmpProcMsg)(MPlayerInstance *instance, struct OsiMsg *msg);
  /* The cloud terminal's request (vod_cloud_terminal_request). */
  int (*cloudRequest)(MPlayerInstance *instance, const char *url);
  /* The RTSP manager of an instance (rtsp_mgr_*). */
  void *(*rtspMgrNew)(MPlayerInstance *instance);
  void (*rtspMgrDelete)(void *rtspMgr);
  int (*rtspMgrProc)(void *rtspMgr, int event, uintptr_t value, uintptr_t extra);
  /* The VOD server session client (seachange_client_*): fills the five-word record. */
  int (*sessionClientNew)(struct VodProjectHooks *project, void *rtspMgr);
  int (*sessionClientDelete)(struct VodProjectHooks *project);
  /* The VOD type of a mode name (vod_server_type_value); -1 for an unknown name. */
  int (*serverTypeValue)(const char *name);
  /* The manager's queued events and its session information under its lock (rtsp_mgr_send_event,
   * rtsp_mgr_info_get_property, rtsp_mgr_info_set_property). */
  int (*rtspMgrSendEvent)(void *rtspMgr, int event, uintptr_t p1, uintptr_t p2);
  int (*rtspInfoGet)(void *rtspMgr, int code, void *out);
  int (*rtspInfoSet)(void *rtspMgr, int code, uintptr_t value);
  /* The seek position text of the session's play time (null clears it, at most 127 characters
   * are kept) and, when `speed` is given, its speed. */
  int (*rtspSetSeek)(void *rtspMgr, const char *position, const int *speed);
  /* The stream-injection player attached to an RTSP VOD instance (AV_player_ioctl). */
  int (*avPlayerIoctl)(void *player, int command, uintptr_t value);
} MPlayerSubPlayers;
void m_player_set_sub_players(const MPlayerSubPlayers *entries);
/* Fills the RTSP VOD entries with the RTSP VOD sub-player (vod_player_*); the others are left. */
void m_player_fill_vod_player(MPlayerSubPlayers *entries);

/* The RTSP VOD sub-player: the front end's operations as events of the instance's RTSP manager
 * and its properties as the session information's. -1 without the manager or its session. */
int vod_player_open(MPlayerInstance *instance, const char *url, int sourceType);
int vod_player_close(MPlayerInstance *instance);
int vod_player_stop(MPlayerInstance *instance, int keepLastFrame);
int vod_player_play(MPlayerInstance *instance, int speed);
int vod_player_pause(MPlayerInstance *instance);
int vod_player_seek(MPlayerInstance *instance, const char *position, int speed);
int vod_player_play_params(MPlayerInstance *instance, const char *params);
int vod_player_get_property(MPlayerInstance *instance, int prop, void *out);
int vod_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value);

/* The porting media player behind the AV manager's media-player window (type 4); its entries
 * fill the porting ones. The window's callback queues the AV manager's events for the
 * instance opened last when "use-porting-send-message" was "yes" at its open; otherwise
 * local_player_send_to_page queues the sub-player's own. */
int local_player_open(MPlayerInstance *instance, const char *url, int sourceType);
int local_player_close(MPlayerInstance *instance);
int local_player_play(MPlayerInstance *instance, int speed);
int local_player_pause(MPlayerInstance *instance);
int local_player_seek(MPlayerInstance *instance, const char *position, int speed);
int local_player_get_property(MPlayerInstance *instance, int prop, void *out);
int local_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value);
int local_player_on_avm_event(void *user, int code, uintptr_t p1, uintptr_t p2);
int local_player_send_to_page(MPlayerInstance *instance, int event, int p1, int p2);
void m_player_fill_porting_player(MPlayerSubPlayers *entries);

/* The IGMP sub-player: "igmp://host:port" joined and played by the transport-stream player
 * (module 27). Open and close block the caller until the push thread took the primitives. */
int igmp_player_open(MPlayerInstance *instance, const char *url, int sourceType);
int igmp_player_close(MPlayerInstance *instance);
int igmp_player_stop(MPlayerInstance *instance, int keepLastFrame);
int igmp_player_get_property(MPlayerInstance *instance, int prop, void *out);
int igmp_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value);
/* A message of module 27 for an IGMP instance as its page event; other messages queue nothing.
 * -1 for a missing message or owner. */
int igmp_player_on_msg(struct OsiMsg *msg);
void m_player_fill_igmp_player(MPlayerSubPlayers *entries);

/* The sound-effect module's audio decoder: "soundeffect://" on the local media player. */
void *audio_decoder_open(void *user);
int audio_decoder_close(void *h);
int audio_decoder_play(void *h);
int audio_decoder_stop(void *h);
int audio_decoder_pause(void *h);
int audio_decoder_resume(void *h);
int audio_decoder_notify(void *handle, int op, int ignored, int p2);

/* The local media player (local_avplayer_*). The notification runs as (user, code, ignored,
 * p2) on the player's threads. */
typedef int (*LocalAvNotify)(void *user, int code, int ignored, int p2);
enum { LOCAL_AV_OPEN_INFO_ONLY = 256 };
typedef struct LocalAvPlayerEntries {
  /* `notify` is a LocalAvNotify, or LOCAL_AV_OPEN_INFO_ONLY for an open that only reads the
   * file's information and sends nothing. A handle or null. */
  void *(*open)(const char *source, void *user, uintptr_t notify);
  int (*close)(void *handle);
  int (*play)(void *handle, const char *source, int zero);
  int (*pause)(void *handle);
  int (*resume)(void *handle);
  int (*forward)(void *handle, int speed);
  int (*rewind)(void *handle, int speed);
  int (*seek)(void *handle, const char *position, int zero);
  int (*stop)(void *handle, int keepLastFrame);
  int (*ioctl)(void *handle, int code, uintptr_t valueOrOut, uintptr_t extra);
  /* The AV manager sample of the player's video window. */
  int (*videoSample)(void);
  /* Non-zero while another medium holds the subtitle. */
  int (*subtitleTaken)(void);
} LocalAvPlayerEntries;
void localav_player_set_entries(const LocalAvPlayerEntries *entries);

/* The HLS player (m3u_player_*). */
typedef struct M3uPlayerEntries {
  void *(*open)(const char *url, void *user, LocalAvNotify notify);
  int (*play)(void *handle);
  int (*pause)(void *handle);
  int (*resume)(void *handle);
  int (*seek)(void *handle, const char *position);
  int (*stop)(void *handle, int keepLastFrame);
  int (*close)(void *handle);
  int (*getprop)(int code, void *out, uintptr_t extra);
  /* The AV manager sample of the HLS player. */
  int (*sample)(void);
} M3uPlayerEntries;
void hls_player_set_entries(const M3uPlayerEntries *entries);

/* The two twins: the local AV and HLS sub-players. */
int localav_player_open(MPlayerInstance *instance, const char *url, int sourceType);
int localav_player_close(MPlayerInstance *instance);
int localav_player_play(MPlayerInstance *instance, int speed);
int localav_player_pause(MPlayerInstance *instance);
int localav_player_seek(MPlayerInstance *instance, const char *position, int speed);
int localav_player_stop(MPlayerInstance *instance, int keepLastFrame);
int localav_player_get_property(MPlayerInstance *instance, int prop, void *out);
int localav_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value);
int tavrix_localav_notify(void *instance, int code, int ignored, int p2);
int hls_player_open(MPlayerInstance *instance, const char *url, int sourceType);
int hls_player_close(MPlayerInstance *instance);
int hls_player_play(MPlayerInstance *instance, int speed);
int hls_player_pause(MPlayerInstance *instance);
int hls_player_seek(MPlayerInstance *instance, const char *position, int speed);
int hls_player_stop(MPlayerInstance *instance, int keepLastFrame);
int hls_player_get_property(MPlayerInstance *instance, int prop, void *out);
int hls_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value);
int tavrix_hls_notify(void *instance, int code, int ignored, int p2);

#ifdef __cplusplus
}
#endif

#endif
