/* Records shared by the transport-stream player (module 27) and the RTSP client that drives
 * it: the open request posted with PTL_Event (27, 1, &request, 0), and the page-facing audio
 * track and subtitle lists whose address messages 25 and 26 carry as "0x%" PRIxPTR text.
 * Both sides read these records by their field names; the sizes are fixed so that copies of
 * the lists are whole. */
#ifndef TS_PLAYER_RECORDS_H
#define TS_PLAYER_RECORDS_H

#include <stdint.h>

#include "uvo_dns.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TS_CONNECT_TCP_INTERLEAVED = 256,
  TS_CONNECT_UDP = 257,
  TS_CONNECT_MULTICAST = 258,
  TS_CONNECT_SESSION_SOCKET = 259,
  TS_CONNECT_SESSION_SOCKET_B = 260,
  TS_CONNECT_RTP_UDP = 263,
  TS_OWNER_MODULE_RTSP = 31, /* the RTSP client's inter-task module */
  TS_OWNER_MODULE_IGMP = 30,
  TS_TRACKS_MAX = 8,
  TS_TRACK_NAME_SIZE = 32,
  TS_SUBTITLE_DESCRIPTION_SIZE = 44,
  TS_SUBTITLE_LANGUAGE_SIZE = 52,
  /* Primitives posted to the player (module 27) with PTL_Event. */
  TS_PRIM_OPEN = 1,
  TS_PRIM_CLOSE = 2,
  TS_PRIM_SPEED = 8,
  TS_PRIM_AUDIO_TRACK = 24,
  TS_PRIM_SUBTITLE = 27,
};

/* The open request of the transport-stream player. */
typedef struct TsPlayerOpenParam {
  uintptr_t app_handle;  /* the owner, handed back in the player's messages */
  int32_t connect_mode;  /* TS_CONNECT_* */
  int32_t reserved;
  int32_t owner_module;  /* the inter-task module the player's messages go to */
  UvoIpAddress server;   /* modes 256, 257, 263 */
  int32_t server_port;   /* mode 256 */
  UvoIpAddress group;    /* mode 258; the session's socket id in modes 259 and 260 */
  int32_t local_port;    /* modes 257, 263, 258 */
  uint32_t options;      /* bit 1: regional IPTV compatibility */
  uint16_t audio_pid, video_pid, pcr_pid, audio_type, video_type;
  uint16_t pad;
} TsPlayerOpenParam;

typedef struct TsAudioTrack {
  int32_t index;
  char codec[TS_TRACK_NAME_SIZE];
  char language[TS_TRACK_NAME_SIZE];
  int32_t enabled;
  int32_t pid;
} TsAudioTrack;

typedef struct TsAudioTrackList {
  int32_t count; /* 0 to TS_TRACKS_MAX */
  TsAudioTrack tracks[TS_TRACKS_MAX];
} TsAudioTrackList;

/* A subtitle entry takes 104 bytes; its language begins 48 bytes in (52 from the list's start
 * for the first entry). */
typedef struct TsSubtitle {
  int32_t index;
  char description[TS_SUBTITLE_DESCRIPTION_SIZE];
  char language[TS_SUBTITLE_LANGUAGE_SIZE];
  int32_t pid;
} TsSubtitle;

typedef struct TsSubtitleList {
  int32_t count; /* 0 to TS_TRACKS_MAX */
  TsSubtitle entries[TS_TRACKS_MAX];
} TsSubtitleList;

#ifdef __cplusplus
static_assert(sizeof(TsAudioTrackList) == 612, "audio track list layout");
static_assert(sizeof(TsSubtitle) == 104, "subtitle entry layout");
static_assert(sizeof(TsSubtitleList) == 836, "subtitle list layout");
}
#endif

#endif
