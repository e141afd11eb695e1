/* The VOD transport-stream player: one per process, made by the protocol registry and
 * addressed as module 27. It receives a transport stream over an RTSP-interleaved TCP
 * connection, UDP, RTP over UDP, a multicast group or a socket an RTSP session already owns,
 * and reports back to the registry with messages and to the page with VOD events.
 *
 * The RTSP VOD and IGMP sub-players drive it with primitives posted to the registry's protocol
 * thread "RTTD" (PTL_Event (27, primitive, p1, p2)); the registry hands them to
 * ts_player_prim. Socket data comes on the socket manager's thread "RTPC" straight to
 * ts_player_recv and only touches the packet queue, which locks itself.
 *
 * Threads: ts_player_new and ts_player_delete run where the registry is made and deleted;
 * ts_player_prim on "RTTD"; ts_player_recv on "RTPC". A close never frees the packet queue
 * while a received block may still be on its way into it: the socket is closed or detached
 * first, blocks arriving meanwhile go back to their pool, and the queue goes only when no
 * ts_player_recv is running. */
#ifndef TS_PLAYER_H
#define TS_PLAYER_H

#include <stdint.h>

#include "ts_player_records.h"
#include "ts_psi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TsPlayer TsPlayer;

/* The open request (TsPlayerOpenParam), the connection modes, the page-facing track lists and
 * the primitives the RTSP client posts are the shared records of ts_player_records.h; these
 * are the other primitives (the event types of module 27). */
enum {
  TS_PRIM_ACTIVE = 3,
  TS_PRIM_PLAY_AFTER_SEEK = 4,
  TS_PRIM_PAUSE = 5,
  TS_PRIM_RESUME = 6,
  TS_PRIM_UNHANDLED = 9,
  TS_PRIM_TIMER = 11,
  TS_PRIM_NOP = 13,
  TS_PRIM_NOTIFY_PLAY = 23,
};

/* Message codes the player sends (source module 27). */
enum {
  TS_MSG_OPEN_OK = 12,
  TS_MSG_OPEN_FAILED = 13,
  TS_MSG_PLAY_FAIL = 17, /* EN_PTL_PRIM_PLAY_FAIL: the stream stalled */
  TS_MSG_NO_STREAM = 22,
  TS_MSG_AUDIO_TRACKS = 25,
  TS_MSG_SUBTITLES = 26,
  TS_MSG_PIDS = 28,
  TS_MSG_FAST_CACHE_ON = 261,
  TS_MSG_FAST_CACHE_OFF = 262,
  TS_PLAYER_MODULE = 27,
};

enum { TS_OPTION_REGIONAL = 1u << 1 };

/* The registry's entries. */
void *ts_player_new(void *registry);
int ts_player_prim(void *player, int primitive, uintptr_t p1, int p2);
int ts_player_recv(void *player, uintptr_t block, int socketId);
void ts_player_delete(void *player);
/* Puts the four entries and the open request's size into the registry's entries, keeping the
 * others. */
void ts_player_install(void);

/* The VOD server types (the VOD module's project table): the name of a type, or null for a
 * value that is not one; the type of a name (exact match), or 0. */
const char *vod_server_type_name(uint32_t value);
uint32_t vod_server_type_value(const char *name);

/* A snapshot of the player, for checks and benchmarks. */
typedef struct TsPlayerStatus {
  uint32_t playFlags;   /* TS_PLAY_* */
  uint32_t streamFlags; /* TS_STREAM_* */
  int32_t socketId;     /* -1 or 0 when none */
  int32_t ownsSocket;
  int32_t connectMode;
  int32_t speed;
  int32_t tsSeq;        /* the seek filter, -1 when off */
  int32_t subtitlePid;
  int32_t currentSubtitle;
  int32_t hasQueue;
  uint32_t queued;      /* blocks in the packet queue */
  uint32_t droppedFull; /* blocks dropped at a full queue */
  uint32_t droppedClosing; /* blocks given back while the player was closing or closed */
  uint64_t pushedBytes;   /* bytes the AV manager took since open */
  uint32_t refusals;      /* pushes it refused (the block stayed pending) */
  stream_info info;
} TsPlayerStatus;
int ts_player_get_status(const TsPlayer *player, TsPlayerStatus *out);

enum {
  TS_PLAY_PSI_KNOWN = 1u << 0,
  TS_PLAY_PLAYING = 1u << 1,
  TS_PLAY_OPENED = 1u << 2,
  TS_PLAY_DECODER_OPEN = 1u << 3,
  TS_PLAY_PAUSED = 1u << 4,
  TS_PLAY_REGIONAL = 1u << 6,
  TS_PLAY_FIRST = 1u << 11,
  TS_STREAM_MULTICAST = 1u << 3,
  TS_STREAM_STALLED = 1u << 4,
  TS_STREAM_CHECK_PIDS = 1u << 5,
};

#ifdef __cplusplus
}
#endif

#endif
