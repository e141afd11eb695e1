/* The AV manager's shared numbering and records: what every caller of the "avmgr" table
 * and the players behind its windows agree on.
 *
 * Window types, source kinds, the command codes of the three control entries, the callback
 * messages and the records handed to an open or a push. Records keep their field order;
 * fields that hold pointers are pointer-sized. */
#ifndef AVMGR_TYPES_H
#define AVMGR_TYPES_H

#include <stdint.h>

#include "tavrix_porting.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Internal answer of a step that did not handle a command; never leaves the module. */
#define AVM_NOFOUND ((int)0xABCD1234)

typedef enum AvmWindowType {
  AVM_TYPE_DVB = 1,
  AVM_TYPE_MINIMEDIA = 2,
  AVM_TYPE_MINIMEDIA_WINDOW = 3,
  AVM_TYPE_PLAYER = 4,
  AVM_TYPE_MAIN = 5
} AvmWindowType;

typedef enum AvmServicePlayType {
  AVM_SERVICEPLAY_DVB = 1,
  AVM_SERVICEPLAY_AV = 2,
  AVM_SERVICEPLAY_IP = 3,
  AVM_SERVICEPLAY_PLAYER = 4,
  AVM_SERVICEPLAY_RESERVED = 5
} AvmServicePlayType;

typedef enum AvmCallbackMsg {
  AVM_CBF_MSG_AUDIO_STOPED = 1,
  AVM_CBF_MSG_AV_STOPED = 3,
  AVM_CBF_MSG_DETACH = 28
} AvmCallbackMsg;

/* A window's callback: (user data, message, parameter 1, parameter 2). */
typedef int (*AvmCallback)(void *user, int message, uintptr_t p1, uintptr_t p2);

typedef enum AvmIoctlCmd {
  AVM_IOCTL_VIDEO_DEC_STOP = 1,
  AVM_IOCTL_VIDEO_DEC_START = 2,
  AVM_IOCTL_VIDEO_DEC_PAUSE = 3,
  AVM_IOCTL_VIDEO_DEC_RESUME = 4,
  AVM_IOCTL_VIDEO_DEC_CLEAR = 5,
  AVM_IOCTL_VIDEO_ENABLE = 6,
  AVM_IOCTL_VIDEO_DEC_SYNCHRONIZE_ENABLE = 7,
  AVM_IOCTL_VIDEO_PUSH_STREAM = 8,
  AVM_IOCTL_VIDEO_PLAY_I_FRAME = 9,
  AVM_IOCTL_VIDEO_STOP_I_FRAME = 10,
  AVM_IOCTL_VIDEO_SET_STREAM_TYPE = 11,
  AVM_IOCTL_VIDEO_SET_RATE = 12,
  AVM_IOCTL_VIDEO_SET_LAST_FRAME = 13,
  AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL = 14,
  AVM_IOCTL_VIDEO_SET_CODEC_TYPE = 15,
  AVM_IOCTL_VIDEO_GET_CURRENT_DTS = 16,
  AVM_IOCTL_VIDEO_GET_SYNCHRONIZE = 17,
  AVM_IOCTL_VIDEO_GET_BUFFER = 18,
  AVM_IOCTL_VIDEO_GET_BUFFER_CAP = 19,
  AVM_IOCTL_VIDEO_GET_BUFFER_RATE = 20,
  AVM_IOCTL_VIDEO_GET_STATUS = 21,
  AVM_IOCTL_VIDEO_GET_RUNNING = 22,
  AVM_IOCTL_VIDEO_GET_LAST_FRAME = 23,
  AVM_IOCTL_VIDEO_GET_LAST_FRAME_GLOBAL = 24,
  AVM_IOCTL_VIDEO_GET_CODEC_TYPE = 25,
  AVM_IOCTL_VIDEO_GET_RECV_FRAME_NUM = 26,
  AVM_IOCTL_VIDEO_GET_BIT_RATE = 27,
  AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT = 28,
  AVM_IOCTL_AUDIO_DEC_STOP = 29,
  AVM_IOCTL_AUDIO_DEC_START = 30,
  AVM_IOCTL_AUDIO_DEC_PAUSE = 31,
  AVM_IOCTL_AUDIO_DEC_RESUME = 32,
  AVM_IOCTL_AUDIO_DEC_CLEAR = 33,
  AVM_IOCTL_AUDIO_DEC_SYNCHRONIZE_ENABLE = 34,
  AVM_IOCTL_AUDIO_PASS_THROUGH_ENABLE = 35,
  AVM_IOCTL_AUDIO_STOP = 36,
  AVM_IOCTL_AUDIO_START = 37,
  AVM_IOCTL_AUDIO_ENABLE = 38,
  AVM_IOCTL_AUDIO_PUSH_STREAM = 39,
  AVM_IOCTL_AUDIO_SET_SYNC_OFFSET = 40,
  AVM_IOCTL_AUDIO_SET_OUTPUT_DEVICE = 41,
  AVM_IOCTL_AUDIO_SET_MUTE = 42,
  AVM_IOCTL_AUDIO_SET_MODE = 43,
  AVM_IOCTL_AUDIO_SET_VOLUME = 44,
  AVM_IOCTL_AUDIO_SET_LEVEL = 45,
  AVM_IOCTL_AUDIO_SET_LEVEL_CTRL = 46,
  AVM_IOCTL_AUDIO_SET_BALANCE = 47,
  AVM_IOCTL_AUDIO_SET_CODEC_TYPE = 48,
  AVM_IOCTL_AUDIO_SET_EQUALIZER = 49,
  AVM_IOCTL_AUDIO_GET_PASS_THROUGH = 50,
  AVM_IOCTL_AUDIO_GET_BUFFER = 51,
  AVM_IOCTL_AUDIO_GET_BUFFER_CAP = 52,
  AVM_IOCTL_AUDIO_GET_BUFFER_RATE = 53,
  AVM_IOCTL_AUDIO_GET_PTS = 54,
  AVM_IOCTL_AUDIO_GET_RUNNING = 55,
  AVM_IOCTL_AUDIO_GET_MODE = 56,
  AVM_IOCTL_AUDIO_GET_MUTE = 57,
  AVM_IOCTL_AUDIO_GET_VOLUME = 58,
  AVM_IOCTL_AUDIO_GET_VOLUME2 = 59,
  AVM_IOCTL_AUDIO_GET_LEVEL = 60,
  AVM_IOCTL_AUDIO_GET_CODEC_TYPE = 61,
  AVM_IOCTL_AUDIO_GET_RECV_FRAME_NUM = 62,
  AVM_IOCTL_AUDIO_GET_BIT_RATE = 63,
  AVM_IOCTL_AUDIO_CHECK_CODEC_SUPPORT = 64,
  AVM_IOCTL_AUDIO_GET_LEVEL_CTRL = 65,
  AVM_IOCTL_AUDIO_SET_SRS = 66,
  AVM_IOCTL_AUDIO_SET_AUTOADJUSTVOLUME = 67,
  AVM_IOCTL_AUDIO_SET_SUBWOOF = 68,
  AVM_IOCTL_AUDIO_SET_SUBWOOFVOLUME = 69,
  AVM_IOCTL_AUDIO_SET_SPDIFOUTPUT = 71,
  AVM_IOCTL_DEMUX_SET_FETCH_MODE = 72,
  AVM_IOCTL_DEMUX_STC_SET_TIMEBASE = 73,
  AVM_IOCTL_DEMUX_PUSH_STREAM = 74,
  AVM_IOCTL_AV_RESTART_DECODER = 75,
  AVM_MEDIAPLAYER_PLAY = 76,
  AVM_IOCTL_PLAYER_STOP = 77,
  AVM_IOCTL_PLAYER_PAUSE = 78,
  AVM_IOCTL_PLAYER_RESUME = 79,
  AVM_IOCTL_PLAYER_FORWARD = 80,
  AVM_IOCTL_PLAYER_REWIND = 82,
  AVM_IOCTL_PLAYER_SEEK = 83,
  AVM_IOCTL_PLAYER_PUSH_STREAM = 86,
  AVM_IOCTL_PLAYER_CLEAR_BUFFER = 87,
  AVM_IOCTL_PLAYER_SUBTITLE_GET_LANGUAGES = 90,
  AVM_IOCTL_PLAYER_SUBTITLE_GET_CURR_LANG = 91,
  AVM_IOCTL_PLAYER_SUBTITLE_SWITCH_LANG = 92,
  AVM_IOCTL_PLAYER_GET_DURATION = 93,
  AVM_IOCTL_PLAYER_GET_STATUS = 94,
  AVM_IOCTL_PLAYER_GET_BUFFERPERCENT = 97,
  AVM_IOCTL_PLAYER_GET_TYPE = 98,
  AVM_IOCTL_PLAYER_GET_RATE = 99,
  AVM_IOCTL_PLAYER_GET_POSITION = 100,
  AVM_IOCTL_PLAYER_GET_STARTTIME = 101,
  AVM_IOCTL_PLAYER_GET_ENDTIIME = 102,
  AVM_IOCTL_PLAYER_GET_TRANS_NET = 103,
  AVM_IOCTL_PLAYER_GET_AUDIO_TRACKS = 105,
  AVM_IOCTL_PLAYER_GET_CURR_AUDIO_TRACK = 106,
  AVM_IOCTL_PLAYER_GET_SOURCE = 123,
  AVM_IOCTL_PLAYER_GET_TSTV_URL = 130,
  AVM_IOCTL_PLAYER_SET_CURR_AUDIO_TRACK = 131,
  AVM_IOCTL_PLAYER_SET_TSTV_URL = 133,
  AVM_IOCTL_PLAYER_SET_QOS_FUNC = 134,
  AVM_IOCTL_MEDIA_ACTIVE = 135,
  AVM_IOCTL_GET_USER_DATA = 136,
  AVM_IOCTL_GET_CHANNEL_STATUS = 137,
  AVM_IOCTL_GET_AV_STATUS = 138,
  AVM_IOCTL_GET_DVB_MODE = 139,
  AVM_IOCTL_GET_AUDIO_PID = 140,
  AVM_IOCTL_GET_VIDEO_PID = 141,
  AVM_IOCTL_GET_PCR_PID = 142,
  AVM_IOCTL_VIDEO_SET_FRAMERATE = 143,
  AVM_IOCTL_VIDEO_SET_3D_FORMAT = 144,
  AVM_IOCTL_VIDEO_GET_3D_FORMAT = 145
} AvmIoctlCmd;

/* The name of an AvmIoctlCmd code ("AVM_IOCTL_VIDEO_DEC_STOP"), or null for a code without
 * one. */
const char *AVM_ioctlName(int code);

typedef enum AvmWinCtlCmd {
  AVM_WINCTL_DRAW_RECT = 1,
  AVM_WINCTL_SET_VISABLE = 2,
  AVM_WINCTL_SET_ASPECT_RATIO = 3,
  AVM_WINCTL_SET_LOCATION = 4,
  AVM_WINCTL_SET_DEFAULT_LOCATION = 5,
  AVM_WINCTL_SET_TRANSPARENT = 6,
  AVM_WINCTL_SET_Z_ORDER = 7,
  AVM_WINCTL_GET_VISABLE = 8,
  AVM_WINCTL_GET_ASPECT_RATIO = 9,
  AVM_WINCTL_GET_LOCATION = 10,
  AVM_WINCTL_GET_TRANSPARENT = 11,
  AVM_WINCTL_GET_INFO = 12,
  AVM_WINCTL_SET_2D_CONVERT_3D = 13,
  AVM_WINCTL_SET_3D_FORMAT = 14,
  AVM_WINCTL_SET_3D_OPTION = 15
} AvmWinCtlCmd;

typedef enum AvmDisCtlCmd {
  AVM_DISCTL_SELECT_DEV = 1,
  AVM_DISCTL_SET_ENABLE_DEV = 2,
  AVM_DISCTL_SET_MODE = 3,
  AVM_DISCTL_SET_CONTRAST = 4,
  AVM_DISCTL_SET_HUE = 5,
  AVM_DISCTL_SET_BRIGHTNESS = 6,
  AVM_DISCTL_SET_SATURATION = 7,
  AVM_DISCTL_SET_SHARPNESS = 8,
  AVM_DISCTL_SET_HD_RES = 9,
  AVM_DISCTL_SET_IFRAME_LOCATION = 10,
  AVM_DISCTL_SET_BGCOLOR = 11,
  AVM_DISCTL_SET_DNR = 12,
  AVM_DISCTL_SET_COLORTEMPERATURE = 13,
  AVM_DISCTL_SET_MFC = 14,
  AVM_DISCTL_SET_BACKLIGHT = 15,
  AVM_DISCTL_SET_VGA_PHASE = 16,
  AVM_DISCTL_SET_VGA_FREQUENCY = 17,
  AVM_DISCTL_SET_VGA_XPOSITION = 18,
  AVM_DISCTL_SET_VGA_YPOSITION = 19,
  AVM_DISCTL_SET_ALPHA = 20,
  AVM_DISCTL_GET_CONTRAST = 21,
  AVM_DISCTL_GET_BRIGHTNESS = 22,
  AVM_DISCTL_GET_SATURATION = 23,
  AVM_DISCTL_GET_HUE = 24,
  AVM_DISCTL_GET_3D_FORMAT = 25,
  AVM_DISCTL_GET_3D_LRSWAP = 26,
  AVM_DISCTL_GET_2D_CONVERT_3D_DEPTH = 27,
  AVM_DISCTL_SET_3D_FORMAT = 28,
  AVM_DISCTL_SET_3D_LRSWAP = 29,
  AVM_DISCTL_SET_2D_CONVERT_3D_DEPTH = 30
} AvmDisCtlCmd;

/* The manager's frame flags word, shared with its DVB players. */
#define AVM_FRAME_LAST_FRAME_GLOBLE 0x2u /* bit 1: keeping the last frame is the default */
#define AVM_FRAME_LAST_FRAME 0x4u        /* bit 2: keep the last frame at the next stop */

/* A PID is valid when non-zero and at most 8190; 8191 stands for no PID on a channel. */
#define AVM_PID_NONE 0x1FFF
#define AVM_PID_UNSET 0xFFFF

/* The DVB play manager's request record (source kind 1), read whole by the CA module: the
 * transport, the service's ids and PIDs, and its CA PIDs (eight entries each, unused ones 0).
 * The conditional access takes, for each i, the first of ecmPids[i], audioEcmPids[i] and
 * videoEcmPids[i] that is non-zero and below 8191. The offsets of the fields the AV manager
 * reads (transport type and frequency, the ids, PIDs, types and modes) are fixed. */
#define SERVICE_PLAY_CA_ENTRIES 8
typedef struct ServicePlay {
  uint32_t transportType; /* 1 cable, 2 satellite, 0 unknown */
  uint32_t frequency;     /* as the delivery record holds it */
  uint32_t symbolRate;    /* as the delivery record holds it */
  uint32_t qam;           /* modulation 1 to 9 (anything else is stored as 3) */
  uint8_t reservedPlay[8];
  uint16_t originalNetworkId;
  uint16_t transportStreamId;
  uint16_t serviceId;   /* 0xFFFF none */
  uint16_t serviceType; /* 2 a radio service, 6 a mosaic cell */
  uint16_t videoPid;    /* 0 or 0xFFFF: none */
  uint16_t audioPid;    /* 0 or 0xFFFF: none */
  uint16_t pcrPid;
  uint16_t audioType; /* stream type of the audio PID, 0xFFFF unknown */
  uint16_t videoType; /* stream type of the video PID, 0xFFFF unknown */
  uint16_t audioMode;
  uint16_t pmtPid;
  uint8_t flagPf; /* the service signals present/following EIT */
  uint8_t reservedPf;
  uint16_t emmPids[SERVICE_PLAY_CA_ENTRIES]; /* of the TS's CAT */
  uint16_t emmCaSysIDs[SERVICE_PLAY_CA_ENTRIES];
  uint16_t ecmPids[SERVICE_PLAY_CA_ENTRIES]; /* programme level */
  uint16_t ecmCaSysIDs[SERVICE_PLAY_CA_ENTRIES];
  uint16_t audioEcmPids[SERVICE_PLAY_CA_ENTRIES];
  uint16_t audioCaSysIDs[SERVICE_PLAY_CA_ENTRIES];
  uint16_t videoEcmPids[SERVICE_PLAY_CA_ENTRIES];
  uint16_t videoCaSysIDs[SERVICE_PLAY_CA_ENTRIES];
  uint32_t reservedTail;
  int32_t scence; /* 1 when the play was opened without a page */
} ServicePlay;
/* The play manager's name for the same record. */
typedef ServicePlay DVBServicePlay;

/* Audio and/or video by PIDs (source kind 2). */
typedef struct AvmAvRecord {
  uintptr_t word; /* passed on for kind 4, not read otherwise */
  uint16_t videoPid;
  uint16_t audioPid;
  uint16_t pcrPid;
  uint16_t audioType;
  uint16_t videoType;
  uint8_t hasVideo;
  uint8_t hasAudio;
} AvmAvRecord;

/* The play manager's one request storage: a service play (kind 1) or its selected-PIDs view
 * (kind 2), whose leading word lies over the transport type and frequency. */
typedef AvmAvRecord DVBPidPlay;
typedef union DvbAvmPlay {
  DVBServicePlay service;
  DVBPidPlay pids;
} DvbAvmPlay;

/* An IP service (source kind 3). The parameter blocks are opaque and go to the decoders as
 * they are. */
typedef struct AvmIpServiceRecord {
  uint16_t videoPid;
  uint16_t audioPid;
  uint16_t pcrPid;
  uint16_t audioStreamType;
  uint16_t videoStreamType;
  int32_t streamType; /* 3 a transport stream; other values elementary streams */
  int32_t fetchMode;
  void *videoParams;
  void *audioParams;
} AvmIpServiceRecord;

/* The decoder parameters an IP service's videoParams and audioParams point at
 * (TAVRIX_VDEC_PARAM, TAVRIX_ADEC_PARAM) are declared with the porting decoders, which read
 * them on "ConfigParams". */

/* Pushed IP data: handed whole to the porting push (the same layout as TavrixDataRecord). */
typedef struct AvmIpDataRecord {
  uintptr_t word0;
  uintptr_t word1;
  const void *buffer;
  uintptr_t length;
} AvmIpDataRecord;

#ifdef __cplusplus
}
#endif

#endif
