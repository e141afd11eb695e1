/* The session information of an RTSP client manager: the record the manager embeds for its
 * session, with a numbered property interface over its fields (and a few computed ones: the
 * elapsed time, the duration, the progress and the start, end and present times as text), an
 * event procedure that keeps the signalling connection's receive buffer and starts, stops and
 * retries the session's stream (a DVB channel, or the transport-stream player), and the play
 * time with its time base (the millisecond clock or the decoder time).
 *
 * Threads: the record takes no lock of its own; its manager serialises the calls (it holds its
 * mutex around them). The texts of the codes 30 to 32 live in an area of the calling thread. */
#ifndef RTSP_INFO_H
#define RTSP_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "rtsp_util.h"
#include "ts_player_records.h"
#include "uvo_dns.h"

#ifdef __cplusplus
extern "C" {
#endif

enum RtspInfoProperty {
  RTSP_INFO_PROP_VOD_TYPE = 0,
  RTSP_INFO_PROP_PROTOCOL = 1,
  RTSP_INFO_PROP_PLAY_TIME = 2,
  RTSP_INFO_PROP_HEART_TIME = 3,
  RTSP_INFO_PROP_SESSION = 4,
  RTSP_INFO_PROP_URL = 5,
  RTSP_INFO_PROP_SERVER_ADDR = 6,
  RTSP_INFO_PROP_PORT = 7,
  RTSP_INFO_PROP_INT_A = 8,
  RTSP_INFO_PROP_EXTRA_HEADER = 9,
  RTSP_INFO_PROP_PLAY_REQUESTED = 10,
  RTSP_INFO_PROP_LAST_MSG = 11,
  RTSP_INFO_PROP_SDP_LINES = 12,
  RTSP_INFO_PROP_SPEED = 13,
  RTSP_INFO_PROP_SCALE = 14,
  RTSP_INFO_PROP_STATUS = 15,
  RTSP_INFO_PROP_PLAY_INFO = 16,
  RTSP_INFO_PROP_LAST_CODE = 17,
  RTSP_INFO_PROP_DVB_CHANNEL_OPEN = 18,
  RTSP_INFO_PROP_NOTICE_PARAM = 25,
  RTSP_INFO_PROP_NOTICE = 26,
  RTSP_INFO_PROP_TEXT = 27,
  RTSP_INFO_PROP_INT_B = 28,
  RTSP_INFO_PROP_SHORT_TEXT = 29,
  RTSP_INFO_PROP_END_TIME_TEXT = 30,
  RTSP_INFO_PROP_START_TIME_TEXT = 31,
  RTSP_INFO_PROP_PRESENT_TIME_TEXT = 32,
  RTSP_INFO_PROP_PROGRESS = 33,
  RTSP_INFO_PROP_ELAPSED = 34,
  RTSP_INFO_PROP_DURATION = 35,
  RTSP_INFO_PROP_TYPE = 36,
  RTSP_INFO_PROP_INT_C = 37,
  RTSP_INFO_PROP_PLAYER_TEXT = 38,
  RTSP_INFO_PROP_LAST_DTS = 39,
  RTSP_INFO_PROP_INT_D = 40,
  RTSP_INFO_PROP_AUDIO_TRACK = 41,
  RTSP_INFO_PROP_CUR_AUDIO = 42,
  RTSP_INFO_PROP_SELECT_AUDIO = 43,
  RTSP_INFO_PROP_SUBT_TRACK = 44,
  RTSP_INFO_PROP_CUR_SUBT = 45,
  RTSP_INFO_PROP_SELECT_SUBT = 46,
};

enum RtspInfoEvent {
  RTSP_INFO_EVENT_APPEND = 19,
  RTSP_INFO_EVENT_CLEAR = 20,
  RTSP_INFO_EVENT_PLAY = 21,
  RTSP_INFO_EVENT_TAKE_MESSAGE = 22,
  RTSP_INFO_EVENT_STOP = 23,
  RTSP_INFO_EVENT_DVB_RETRY = 24,
  RTSP_INFO_EVENT_AUDIO_SELECTED = 43,
  RTSP_INFO_EVENT_SUBTITLE_SELECTED = 46,
};

enum RtspSessionStatus {
  RTSP_STATUS_CLOSED = 100,
  RTSP_STATUS_BACKWARD = 101,
  RTSP_STATUS_FORWARD = 102,
  RTSP_STATUS_PAUSE = 103,
  RTSP_STATUS_REPEAT = 104,
  RTSP_STATUS_SLOW = 105,
  RTSP_STATUS_STOP = 106,
  RTSP_STATUS_PLAY = 107,
  RTSP_STATUS_OPEN = 108,
  RTSP_STATUS_NO_HEARTBEAT = 109,
};

enum {
  VOD_PROTOCOL_NONE = 0,
  VOD_PROTOCOL_DVB = 1,
  VOD_PROTOCOL_MODULE32_A = 2,
  VOD_PROTOCOL_IP_TS = 3,
  VOD_PROTOCOL_MODULE32_B = 4,
  VOD_PROTOCOL_HTTP = 5,
  VOD_PROTOCOL_MULTICAST = 6,
  VOD_PROTOCOL_CABLE_URL = 7,
  RTSP_VOD_TYPE_NPT = 8,
  RTSP_VOD_TYPE_CLOCK = 9,
  RTSP_VOD_TYPE_LIVE = 10,
  RTSP_INFO_SESSION_SIZE = 256,
  RTSP_INFO_URL_SIZE = 5120,
  RTSP_INFO_RECV_SIZE = 12252,
  RTSP_INFO_LAST_MSG_SIZE = 4084,
  RTSP_INFO_EXTRA_HEADER_SIZE = 256,
  RTSP_INFO_TEXT_SIZE = 1024,
  RTSP_INFO_SHORT_TEXT_SIZE = 16,
  RTSP_INFO_SHORT_TEXT_MAX = 10,
  RTSP_INFO_NOTICE_COUNT = 16,
  RTSP_INFO_NOTICE_SIZE = 256,
  RTSP_INFO_TIME_TEXT_SIZE = 32,
  RTSP_INFO_DVB_RETRIES = 25,
  RTSP_SDP_MAX_LINES = 128,
  /* Play-time flags. */
  RTSP_PLAY_TIME_SEPARATORS = 1u << 0,
  RTSP_PLAY_TIME_DECODER = 1u << 1,
  /* RTSP_FLAG_TIME_SUPPORT_TS_PLAYER (bit 2) of rtsp_util.h: decoder time from the player.
   * Either bit makes the decoder time the time base. */
  RTSP_PLAY_TIME_DECODER_BASE = (1u << 1) | (1u << 2),
  /* Page messages and events the session information sends through its owner. */
  RTSP_PAGE_MESSAGE = 257,
  UVO_VOD_PLAY_SUCCESS_CODE = 5205,
  UVO_VOD_PLAY_FAILED_CODE = 5206,
  RTSP_EVENT_UPDATE_TIME_CODE = 44,
  VOD_MODULE_32 = 32, /* the module of protocols 2 and 4 */
};

/* A time value with room behind it for a text of the text kind. */
typedef struct RtspTimeWithText {
  RtspTimeFmt time;
  char room[40];
} RtspTimeWithText;
typedef struct RtspTimeWithShortText {
  RtspTimeFmt time;
  char room[8];
} RtspTimeWithShortText;

typedef struct RtspSessionInfo RtspSessionInfo;

typedef struct RtspPlayTime {
  RtspTimeWithText start_time;
  RtspTimeWithText end_time;
  RtspTimeWithShortText present_time;
  int64_t base_time;          /* ms clock at which the present time was true; 0 none */
  uint32_t base_dts;          /* decoder time (ms) at which it was true; 0 none */
  int64_t pause_time;         /* when playback was paused; 0 while playing */
  int64_t decoder_wait_time;  /* when the time base began waiting for a decoder time; 0 none */
  char seek_position[128];
  int32_t seek_speed;
  int32_t duration;           /* seconds; 0 when none was given */
  uint32_t flags;             /* RTSP_PLAY_TIME_* and RTSP_FLAG_TIME_SUPPORT_TS_PLAYER */
  RtspSessionInfo *info;      /* back reference, set by the manager at every open */
} RtspPlayTime;

typedef struct RtspSdpLines {
  char *lines[RTSP_SDP_MAX_LINES];
  uint16_t lengths[RTSP_SDP_MAX_LINES];
  char kinds[RTSP_SDP_MAX_LINES];
  uint8_t count;
} RtspSdpLines;

typedef struct RtspNoticeList {
  char texts[RTSP_INFO_NOTICE_COUNT][RTSP_INFO_NOTICE_SIZE];
  int32_t count;
  int32_t read;
} RtspNoticeList;

struct RtspSessionInfo {
  uint32_t heartbeat_interval;
  RtspPlayTime play_time;
  char session[RTSP_INFO_SESSION_SIZE];
  char url[RTSP_INFO_URL_SIZE];
  char player_text[RTSP_INFO_URL_SIZE];
  UvoIpAddress server_addr;
  int32_t port;
  char recv_buffer[RTSP_INFO_RECV_SIZE];
  char last_msg[RTSP_INFO_LAST_MSG_SIZE];
  int32_t recv_count;
  int32_t recv_start;
  int32_t int_a;
  uint32_t flags; /* bit 0 play requested */
  int32_t scale;
  int32_t speed;
  char extra_header[RTSP_INFO_EXTRA_HEADER_SIZE];
  uint8_t protocol;
  int32_t status;
  int32_t vod_type;
  int32_t last_code;
  uint32_t last_dts;
  RtspDvbInfo dvb;
  TsPlayerOpenParam player_open;
  RtspSdpLines sdp;
  uint8_t playing;
  int64_t dvb_failure_time;
  uint8_t dvb_retries;
  RtspNoticeList notice_b;
  RtspNoticeList notice_a;
  char text[RTSP_INFO_TEXT_SIZE];
  char short_text[RTSP_INFO_SHORT_TEXT_SIZE];
  uint8_t flag_dvb_play;
  int32_t int_b;
  void *owner; /* the manager */
  int32_t reply_cseq;
  int32_t int_c, int_d;
  int32_t cur_audio;
  int32_t cur_subt;
  TsAudioTrackList *audio_tracks;
  TsSubtitleList *subt_tracks;
};

/* How the session information reaches its owner (the manager installs these): a page event
 * (owner, 257, event, detail) and a manager event (owner, event, p1, p2). An entry left null
 * answers -1. */
typedef struct RtspInfoOwnerEntries {
  int (*send_to_page)(void *owner, int message, int event, int detail);
  int (*send_event)(void *owner, int event, uintptr_t p1, uintptr_t p2);
} RtspInfoOwnerEntries;
/* Installs the entries; the table is kept by pointer and must outlive its use. Null clears. */
void rtsp_info_set_owner_entries(const RtspInfoOwnerEntries *entries);

/* 0 on success; -1 for a null record or a code without meaning. `value` is an integer or a
 * pointer as the code says; the integer reads write an int32_t, code 18 one byte. */
int rtsp_info_set_property(RtspSessionInfo *info, int code, uintptr_t value);
int rtsp_info_get_property(RtspSessionInfo *info, int code, void *out);
/* 0, the message length for RTSP_INFO_EVENT_TAKE_MESSAGE, or -1. */
int rtsp_info_proc(RtspSessionInfo *info, int event, uintptr_t p1, uintptr_t p2);

/* Time computations on the given play time (which they may move: pass a copy). */
int32_t rtsp_info_get_duration(const RtspPlayTime *time);
int32_t rtsp_info_get_elapsed(RtspPlayTime *time, RtspSessionInfo *info, int speed);
int32_t rtsp_info_get_progress(RtspSessionInfo *info, RtspPlayTime *time, int speed);
/* Texts into `out` of RTSP_INFO_TIME_TEXT_SIZE bytes (an NPT session writes an empty present
 * time and leaves `out` untouched for start and end). 0, or -1 for a null argument. */
int rtsp_info_get_present_time(RtspSessionInfo *info, RtspPlayTime *time, char *out);
int rtsp_info_get_start_time(RtspSessionInfo *info, char *out);
int rtsp_info_get_end_time(RtspSessionInfo *info, char *out);
/* The forms the decoder time's wrap uses: the session's speed from the back reference. */
int32_t rtsp_info_elapsed_on_copy(RtspPlayTime *time);
int32_t rtsp_info_duration_on_copy(const RtspPlayTime *time);
/* A text that begins with a digit becomes the present time and restarts the time base. 0. */
int rtsp_info_set_present_time(RtspPlayTime *time, const char *text);
/* With the clock time base, pause time = now. 0. */
int rtsp_info_mark_pause(RtspPlayTime *time);
/* Lines of the last message's body into info->sdp. The line count, or -1 without a body. */
int rtsp_info_parse_sdp(RtspSessionInfo *info);

#ifdef __cplusplus
}
#endif

#endif
