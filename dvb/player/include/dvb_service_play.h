/* The service play manager: the one object through which the DVB side plays broadcast
 * services. It owns one play window of the AV manager (window type 1), fills the request
 * record the AV manager and the conditional access read (DVBServicePlay, avmgr_types.h),
 * remembers what plays and what was asked for, and keeps a background audio service that may
 * play under carousel pages.
 *
 * There is one manager in the process: the DVB message module creates it with the module
 * (through the DVB core's player seam) and hands it out as its handle of kind 2. Every public
 * operation fetches it that way and answers 0 when there is none.
 *
 * Threads: the operations run on the DVB core's shell loop or under the DVB core's lock; the
 * entries other threads reach (page objects through the "dvbcore" table) take that lock. The
 * busy flag only keeps the event procedure and setStatus from re-entering each other. */
#ifndef DVB_SERVICE_PLAY_H
#define DVB_SERVICE_PLAY_H

#include <stdint.h>

#include "avmgr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;

/* Flag bits of the record. */
enum {
  DVB_PLAY_FLAG_PLAYING = 0x2,          /* flag_playing: a service play is open on the window */
  DVB_PLAY_FLAG_NO_PAGE = 0x4,          /* opened without a channel page; the request's scence is 1 */
  DVB_PLAY_FLAG_CLEAN_DELIVERIES = 0x8, /* reset deletes the NIT's deliveries that were not found */
  DVB_PLAY_FLAG_UNLOCKED = 0x10,        /* the caller passed the parental lock */
  DVB_PLAY_FLAG_CHECKED = 0x20,         /* the open-direct step has started */
  DVB_PLAY_FLAG_PAGE_OPENED = 0x40,     /* the manager opened a page: the next stop is swallowed */
  DVB_PLAY_FLAG_STOP_DEFERRED = 0x80,   /* a stop came while a step ran or before the deadline */
  DVB_PLAY_FLAG_BUSY = 0x100,           /* the event procedure or setStatus runs */
  DVB_PLAY_FLAG_OC_HAVE_AV = 0x400,     /* flag_oc_have_av: the carousel service has audio or video */
  DVB_PLAY_FLAG_BACKGROUND_AUDIO = 0x800,            /* flag_background_audio */
  DVB_PLAY_FLAG_BACKGROUND_OC_CHANGED = 0x1000,      /* flag_background_occhanged */
  DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY = 0x2000   /* flag_background_audio_can_play */
};

#define DVB_PLAY_URL_SIZE 256

/* The record (zero-filled at creation, on the DVB core heap). Handles of services, channels and
 * users belong to the SI manager and the user database; the record owns only the time-shift
 * page text. */
typedef struct DvbServicePlayManager {
  DvbSiManager *si;
  DvbAvmPlay avmplay; /* the request handed to the AV manager */
  void *handleService;
  void *channel;
  void *lockCheckedChannel;
  void *user;
  int32_t avmsample; /* the play window's sample, 0 until created */
  int64_t openStamp; /* ms of the last held-back open; 0 lets the next through */
  int64_t deadline;  /* 0, or ms before which stop requests are deferred */
  uint32_t playingFrequency;
  uint32_t requestedFrequency;
  uint16_t playingIds[4];   /* original network, transport stream, service, spare */
  uint16_t requestedIds[4];
  uint16_t playingServiceType;
  uint16_t requestedServiceType; /* 0xFFFF after a reset */
  uint32_t backGroundFreq;
  uint16_t backGroundServiceId;
  uint8_t backGroundAudioLevel;
  uint8_t backGroundAudioMode;
  uint16_t orderIndex;
  uint16_t preUrlStatus; /* 0 other, 1 "ui://play.html", 2 "ui://music.html", 12 a carousel page */
  uint16_t savedAudioPid; /* 0xFFFF none */
  uint16_t savedVideoPid; /* 0xFFFF none */
  uint16_t tstvServiceId; /* 0xFFFF none */
  char currentUrl[DVB_PLAY_URL_SIZE];
  char lastOpenedUrl[DVB_PLAY_URL_SIZE];
  char *timeShiftText; /* owned */
  int32_t timeShiftCapacity;
  int32_t step;
  int32_t operatorCode;
  uint32_t flags;
} DvbServicePlayManager;

/* Fills the DVB core's player seam with this manager's entries (and empties it again). */
void DvbServicePlayManager_install(void);
void DvbServicePlayManager_uninstall(void);

/* The manager of the DVB message module (its handle 2), or null. */
DvbServicePlayManager *DvbServicePlayManager_current(void);

/* 1 always: the requested service forgotten (ids bytes 0x01, type 0xFFFF), the unlock flag and
 * the step cleared, the NIT's missing deliveries deleted when asked for, the no-page flag
 * cleared and the search mode (SI property 515) set to 0. */
int DvbServicePlayManager_reset(DvbServicePlayManager *me, int unused);
/* The play window's callback: AV manager messages 3 and 28 (AV stopped) clear flag_playing.
 * 0, or -1 without a manager. */
int DvbServicePlayManager_callback(void *context, int message, uintptr_t p1, uintptr_t p2);
/* which 1 audio, 2 video: AV manager command 38 or 6 with 2/3 (enable) or 0/1 (disable), the
 * even value while a service or the background audio plays. 1, or 0 for another `which`. */
int DvbServicePlayManager_enableAV(int which, int enable);
/* Closes the given streams of the window (kind 1) without touching flag_playing; the saved
 * audio and video PIDs of the closed ones are forgotten. 1. */
int DvbServicePlayManager_stopMosaicAV(int audio, int video, int pcr);
/* Records the background audio service and plays its first audio PID (not flag_playing). 1
 * when recorded, 0 for a zero frequency or service id, during a search, or for a service the
 * module does not list. */
int DvbServicePlayManager_playBackgroundAudio(uint32_t frequency, uint16_t serviceId, int audioMode, int audioLevel);
/* Logs only: 0. */
int DvbServicePlayManager_playIpChannelAudio(void);
/* The 3D display format for `service` (an SDTService): the frame rate and the service's 3D mode
 * to the play window, the display format set when it changes (the 3D play mode on: the
 * service's own mode for a 3D service; off: 7 for a 3D service; else 0). Nothing while the last
 * play was VOD. */
void DvbServicePlayManager_dealwith3D(DvbServicePlayManager *me, void *service);

/* The request's transport: delivery kind 0x44 (cable) type 1, 0x43 (satellite) type 2, each
 * with the frequency, the symbol rate and the modulation's low byte (1 to 9, else 3); any other
 * kind type 0 and logged, the rest left. 1, 0 for a null record. */
int DvbServicePlayManager_paddingTransport(DvbServicePlayManager *me, uint32_t frequency, uint32_t symbolRate,
                                           uint32_t modulation, int kind);
/* Fills the service play from the requested frequency, ids, type and service (handleService):
 * the transport from the module's delivery of the frequency (cable, no symbol rate and QAM 3
 * without one), the PCR and PMT PIDs, the video PID (`b`, or the preferred stream type of
 * configuration item 259 among the service's video PIDs, else the first), the audio PID (`a`,
 * or item 260's preference among its audio PIDs, else the first), their stream types (0xFFFF
 * unknown), the audio mode and the eight-entry CA lists. Bits 8-9 of `c` take the audio (1) or
 * the video (2) PID from the component tag in its low byte (audio `a` 0xFFFF: none). The record
 * is not cleared first. 1, 0 for a null record. */
int DvbServicePlayManager_paddingServicePlay(DvbServicePlayManager *me, uint16_t a, uint16_t b, uint32_t c);

/* The channel page of a service type into `out` (DVB_PLAY_URL_SIZE bytes): "ui://NVODPlay.html"
 * for types 4 and 5, "ui://play.html" for 1, 3 and 0x81, "ui://music.html" for 2, and for any
 * other type "ui://enhance.html" when the service has one video and one audio stream, no AIT
 * and a carousel; else `out` is left as it was. 1. */
int DvbServicePlayManager_createURL(void *service, int serviceType, char *out);
/* Opens a page given as a full URL (a scheme of at most nine characters and "//"), copies it
 * to `out` when given and keeps it as the last opened page: 0; 1 for no URL or another form. */
int DvbServicePlayManager_openSpecialURL(DvbServicePlayManager *me, const char *url, char *out);

#ifdef __cplusplus
}
#endif

#endif
