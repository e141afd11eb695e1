/* The DVB player behind the AV manager's main window: one video decoder, one audio decoder,
 * one audio output and three demux channels (video, audio, PCR) on the manager's shared
 * demux. It plays DVB services from the tuner (PIDs on the channels, the CA module's service
 * start, then the decoders) and IP services whose data other modules push (a transport
 * stream into the demux, or elementary streams into the decoders).
 *
 * Threads: the service operations run under the manager's lock on the caller's thread;
 * AVMDVB_ioctrl and AVMDVB_playIpService are called without it. The frame flags word is the
 * manager's, shared with every DVB player of it, and is changed atomically. */
#ifndef AVMGR_DVB_H
#define AVMGR_DVB_H

#include "avmgr_types.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of the player. */
enum {
  AVMDVB_AUDIO_SYNC = 1u << 0,
  AVMDVB_PASS_THROUGH = 1u << 2,
  AVMDVB_VIDEO_SYNC = 1u << 3,
  AVMDVB_VDEC_RUNNING = 1u << 4,
  AVMDVB_ADEC_RUNNING = 1u << 5,
  AVMDVB_VCHANNEL_STARTED = 1u << 6,
  AVMDVB_ACHANNEL_STARTED = 1u << 7,
  AVMDVB_PCHANNEL_STARTED = 1u << 8,
  AVMDVB_AUDIO_ENABLED = 1u << 9,
  AVMDVB_VIDEO_ENABLED = 1u << 10,
  AVMDVB_PCR_ENABLED = 1u << 11,
  AVMDVB_CA_AUDIO_STOPPED = 1u << 12,
  AVMDVB_CA_VIDEO_STOPPED = 1u << 13,
  AVMDVB_CA_PCR_STOPPED = 1u << 14,
  AVMDVB_IFRAME_PLAYING = 1u << 15,
  AVMDVB_VOLUME_ON_AOUT = 1u << 17,
  AVMDVB_FLAG_CA = 1u << 18,
  AVMDVB_DVB_MODE = 1u << 19,
  AVMDVB_WORKING = 1u << 20,
  AVMDVB_REFRESH_STREAM_TYPE = 1u << 21
};

/* Demux sources and stream types. */
enum { AVMDVB_SOURCE_TUNER = 16, AVMDVB_SOURCE_PUSH = 32, AVMDVB_STREAM_TS = 3 };

typedef struct AVMDVB {
  void *manager;
  uint32_t *frameFlags; /* the manager's: AVM_FRAME_LAST_FRAME_GLOBLE, AVM_FRAME_LAST_FRAME */
  int32_t operatorCode;
  int32_t streamType; /* 3 a transport stream; other values elementary streams; -1 unknown */
  int32_t dataSource; /* 16 tuner, 32 pushed data, -1 unknown */
  int32_t demux;
  int32_t vdec;
  int32_t videoChannel;
  uint32_t videoType;
  int32_t pcrChannel;
  int32_t adec;
  int32_t aout;
  int32_t audioChannel;
  uint32_t audioType;
  uint32_t frequency;
  uint16_t videoPid;
  uint16_t audioPid;
  uint16_t pcrPid;
  uint32_t flags;
} AVMDVB;

AVMDVB *AVMDVB_new(void *manager, uint32_t *frameFlags, int operatorCode);
int AVMDVB_enableDevice(AVMDVB *me);
int AVMDVB_releaseDevice(AVMDVB *me);
int AVMDVB_reset(AVMDVB *me);
int AVMDVB_delete(AVMDVB *me);
void AVMDVB_refreshStreamType(AVMDVB *me);

int AVMDVB_openService(AVMDVB *me, ServicePlay *service);
int AVMDVB_closeService(AVMDVB *me, int audio, int video, int pcr);
int AVMDVB_startAV(AVMDVB *me, int audioPid, int audioType, int videoPid, int videoType, int pcrPid);
int AVMDVB_stopAV(AVMDVB *me, int audio, int video, int pcr);
int AVMDVB_SelectAV(AVMDVB *me, int pid, int type, int kind);

int AVMDVB_openIpService(AVMDVB *me, const AvmIpServiceRecord *record);
int AVMDVB_closeIpService(AVMDVB *me, int audio, int video, int pcr);
/* Stream kind 0 audio, 1 video (elementary streams); a transport stream ignores it. A push
 * the decoders or the demux cannot take now answers -1 (the busy answer, logged), or, for a
 * transport stream the demux took in part, the bytes taken: the caller pushes the rest
 * again. */
int AVMDVB_playIpService(AVMDVB *me, const AvmIpDataRecord *data, int streamKind);

int AVMDVB_ioctrl(AVMDVB *me, int code, uintptr_t argument);

/* Inner steps. */
int AVMDVB_set_pid(AVMDVB *me, uint32_t frequency, int pid, int type, int kind);
int AVMDvb_av_start(AVMDVB *me, int type, int ignored, int kind);
int AVMDVB_closeService0(AVMDVB *me, int audio, int video, int pcr);
int AVMDVB_closeIpService0(AVMDVB *me, int audio, int video, int pcr);

/* The porting decoder types of the AV manager's video and audio types. */
int AVMDVB_portingVideoType(uint32_t type);
int AVMDVB_portingAudioType(uint32_t type);

#ifdef __cplusplus
}
#endif

#endif
