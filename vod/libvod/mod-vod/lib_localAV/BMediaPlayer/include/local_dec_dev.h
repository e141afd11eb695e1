/* The decoder devices of the local player: a player never talks to a decoder, it holds one
 * HardwareDecDev (four operations) that the player manager fills when the player creates its
 * decoder. Two devices live here:
 *
 *  - "AVMgr": the AV manager's main window with an IP service. Transport-stream blocks (mode
 *    3) or elementary-stream blocks of one kind (mode 4) go to the AV manager's push slot,
 *    and the player's controls map onto the AV manager's codes. One at a time (the manager's
 *    rule); its window is published in localav_avm_sample.
 *  - "mixer": PCM that the audio-format players decoded, played through one of the wave
 *    service's direct mixers, the push pacing itself to real time on the caller's thread.
 *
 * Push contract of both: 0 when the block was taken; -1 when it was not, and the player
 * pushes the same block again on a later pass (the AV-manager device moves the block's data
 * and length past bytes the demultiplexer took, so nothing is handed over twice).
 *
 * Threads: every operation runs on the calling player's work thread or control caller; a
 * player serialises its own calls. No device holds a lock while calling the AV manager or the
 * wave service. Records keep their field order; words that hold pointers are pointer-sized. */
#ifndef LOCAL_DEC_DEV_H
#define LOCAL_DEC_DEV_H

#include <stdint.h>

#include "avmgr_types.h"
#include "local_avplayer_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The AV manager's table (avmgr.h) and a wave-service mixer handle (mc_wave.h). */
typedef struct AvmgrInterface AvmgrInterface;
typedef struct McWaveMixerRecord *McWaveMixer;

/* A decoder device as the player holds it; the manager writes its name and operations. */
typedef struct HardwareDecDev {
  char name[64]; /* "AVMgr", "mixer" or "soundeffect" */
  void *(*open)(void *share_info);
  int (*close)(void *handle);
  int (*push)(void *handle, int mode, int stream_kind, void *block, int no_capture);
  int (*ioctl)(void *handle, int code, intptr_t argument);
} HardwareDecDev;

/* The open argument. */
typedef struct DecDevShareInfo {
  LocalAvInfo *avinfo; /* the player's stream information */
  void *player;        /* the LocalAvPlayer (its media type is read) */
  void *player_part;   /* kept, never read */
  intptr_t ins_id;     /* the player's instance number */
} DecDevShareInfo;

/* A pushed block; laid out as the AV manager's AvmIpDataRecord, which it is handed as. */
typedef struct DecDevBlock {
  void *es_info; /* the player's elementary-stream information, read by the AV manager only */
  uintptr_t reserved;
  const uint8_t *data;
  uintptr_t length;
} DecDevBlock;

/* Push modes and stream kinds. */
enum { DEC_DEV_PUSH_TS = 3, DEC_DEV_PUSH_ES = 4 };
enum { DEC_DEV_KIND_AUDIO = 0, DEC_DEV_KIND_VIDEO = 1 };

/* The player's own control codes beside the AV manager's. */
enum {
  LP_HDD_IOCTL_REOPEN_AUDIO = 0x8001,
  LP_HDD_IOCTL_INFORM_PUSH_END = 0x8002,
  /* The argument points to an int32_t: the milliseconds of sound pushed and not yet heard, -1
   * when the device cannot tell. The mixer answers it. */
  LP_HDD_IOCTL_GET_QUEUED_MS = 0x8003,
};

/* ---- The AV-manager device ------------------------------------------------------------ */

/* What sets one user of the AV-manager device apart: the local player's, or the HLS slice
 * player's (its own tags and window word, both decoders opened with stream type 3, only
 * transport blocks, and every control handed to the AV manager as it is). */
typedef struct AvmDecDevProfile {
  const char *tag;            /* leads the debug lines */
  const char *channel_prefix; /* leads the "avmgr" channel lines */
  int32_t *sample_out;        /* the published window */
  int32_t stream_type;        /* both decoders' stream type; 0 = by the player's media type */
  int32_t player_controls;    /* 1: LP_HDD_IOCTL_* are the player's own codes */
  int32_t es_push;            /* 1: DEC_DEV_PUSH_ES blocks are taken */
} AvmDecDevProfile;

typedef struct AvmDecDev {
  DecDevShareInfo share;
  int32_t sample;      /* the AV manager's window */
  uint32_t pushed;     /* bytes the AV manager has taken */
  int32_t opened_kind; /* the source kind the window was last opened with: 3, or 2 after an
                          audio track change */
  AvmIpServiceRecord ip; /* the IP service as last opened, pointing at the records below */
  TAVRIX_VDEC_PARAM vdec;
  TAVRIX_ADEC_PARAM adec;
  const AvmDecDevProfile *profile; /* whose device this is */
} AvmDecDev;

/* The window of the open AV-manager device, 0 when there is none. Written by open and close
 * only; the VOD front end reads it to move the video window. */
extern int32_t localav_avm_sample;

void *dec_dev_avm_open(void *share_info);
/* The device for the user the profile describes (it outlives the device); close, push and
 * ioctl follow the profile the device was opened with. */
void *dec_dev_avm_open_profile(void *share_info, const AvmDecDevProfile *profile);
int dec_dev_avm_close(void *handle);
int dec_dev_avm_push(void *handle, int mode, int stream_kind, void *block, int no_capture);
int dec_dev_avm_ioctl(void *handle, int code, intptr_t argument);
/* The window's notify callback: ignores every message, answers 0. */
int dec_dev_avm_notify(void *user, int message, uintptr_t p1, uintptr_t p2);

/* The "avmgr" table the device calls: the one the VOD module keeps when it has handed it
 * over, else the registry's; null on a box without the AV manager. */
const AvmgrInterface *local_dec_dev_avmgr(void);
/* The VOD module hands over the table it looked up (null forgets it). */
void local_dec_dev_set_avmgr(const AvmgrInterface *table);

/* The stream capture's hook: (stream kind, data, length). Null until capture exists; the
 * AV-manager device gives it every payload block it hands over. */
typedef void (*LocalDecDevCapture)(int stream_kind, const void *data, uint32_t length);
void local_dec_dev_set_capture(LocalDecDevCapture hook);

/* ---- The software-mixer devices ------------------------------------------------------- */

#define MIXER_DEV_MAX 4

/* The format the mixer plays in, laid out as the wave service's McWaveFormat and handed to it
 * as it is. */
typedef struct PcmFormat {
  uint32_t samplesPerSec;
  uint8_t channelSize;
  uint8_t bitsPerSample;
  uint8_t bigEndian : 1;
  uint8_t signedNumber : 1;
  uint8_t reservedFlags : 6;
  uint8_t reserved;
} PcmFormat;

typedef struct MixerDecDev {
  DecDevShareInfo share;
  int32_t in_use;
  int32_t ins_id;
  PcmFormat format;
  McWaveMixer mixer;
  uint32_t pushed;    /* bytes the mixer took */
  int32_t started;    /* 1 while the mixer is started */
  int32_t prefilled;  /* 1 once more than 600 ms of audio went out */
  uint32_t average_push_enter; /* ms between the end of one push and the start of the next */
  uint32_t last_push;          /* clock (ms) at the end of the last push */
  uint32_t data_time;          /* ms of audio pushed */
  uint32_t bytes_per_second;
  int32_t time_lacked_sum; /* ms owed by pushes that could not sleep */
} MixerDecDev;

typedef struct MixerDevMgr {
  MixerDecDev dev[MIXER_DEV_MAX];
  int32_t mixer_count; /* porting mixers, read once */
  McWaveMixer mixers[MIXER_DEV_MAX]; /* by mixer number; null = free */
} MixerDevMgr;

/* The manager (one per process, made by local_player_mgr_new), or null. */
MixerDevMgr *mixer_dev_mgr_new(void);
/* Frees it and forgets the process-wide pointer; null is ignored. */
void mixer_dev_mgr_delete(MixerDevMgr *manager);

/* The "mixer" table: each passes its arguments unchanged to the mcmixer function below. */
void *hardware_dec_dev_mixer_open(void *share_info);
int hardware_dec_dev_mixer_close(void *handle);
int hardware_dec_dev_mixer_push(void *handle, int mode, int stream_kind, void *block, int no_capture);
int hardware_dec_dev_mixer_ioctl(void *handle, int code, intptr_t argument);

void *hardware_dec_dev_mixer_mcmixer_open(void *share_info);
int hardware_dec_dev_mixer_mcmixer_close(void *handle);
int _mixer_mcmixer_push(void *handle, int mode, int stream_kind, void *block, int no_capture);
int _mixer_mcmixer_ioctl(void *handle, int code, intptr_t argument);

/* ---- The audio-decoder device ("soundeffect") -------------------------------------------- */

/* PCM handed to the sound-effect module's decoder: its push function takes what it can of a
 * block (bytes taken, or -1), its control function receives the PCM format (code 6). */
typedef int (*AdDecoderPush)(void *decoder, const void *data, int length);
typedef int (*AdDecoderCtrl)(void *decoder, int code, void *argument);
enum {
  LP_HDD_IOCTL_SET_AD_HANDLE = 0x8003,
  LP_HDD_IOCTL_SET_AD_PUSH = 0x8004,
  LP_HDD_IOCTL_SET_AD_CTRL = 0x8005,
  LP_HDD_IOCTL_AD_SET_FORMAT = 0x8006,
};
#define AD_DEC_DEV_MAX_BLOCK 65536
#define AD_DEC_FORMAT_CONTROL 6

/* The format as the decoder's control 6 receives it. */
typedef struct AdPcmFormat {
  uint32_t sample_rate;
  uint8_t channels;
  uint8_t bits_per_sample;
} AdPcmFormat;

typedef struct AdDecDev {
  void *decoder;
  uint32_t pending; /* bytes of the current block the decoder already took */
  uint32_t pushed;  /* bytes taken in all */
  uint32_t ins_id;
  AdPcmFormat format;
  AdDecoderPush push;
  AdDecoderCtrl ctrl;
} AdDecDev;

void *local_player_ad_dev_open(void *share_info);
int local_player_ad_dev_close(void *handle);
/* 0 when the whole block was taken; -1 otherwise, and the next push of the same block goes on
 * from where the decoder stopped. Blocks above 64 KiB are refused. */
int local_player_ad_dev_push(void *handle, int mode, int stream_kind, void *block, int no_capture);
int local_player_ad_dev_ioctl(void *handle, int code, intptr_t argument);

#ifdef __cplusplus
}
#endif

#endif
