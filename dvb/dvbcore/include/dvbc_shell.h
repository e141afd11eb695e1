/* The DVB shell: the front of the DVB core. It builds the SI engine and the modules around
 * it, runs the shell loop ("dvb-si") that serialises all work on SI data through
 * dvbsi_proc, the SI thread ("dvb-si", the SI engine's loop) and the timer thread
 * ("dvb-si-tmr"), and turns DVB results into page events (0x8006 through "control").
 *
 * Threads: DVBSI_initialize, DVBSI_start, DVBSI_stop and DVBSI_finalize run on the
 * middleware thread (loop 1). The other entry points run on any thread.
 * Locks, outermost first: the dvbcore lock (a spin lock, not recursive: around every call
 * into the SI engine, the DVB message module and the application manager), then the shell
 * mutex (recursive: the shell lists, requests, listeners), then the timer mutex. The EIT lock
 * stands alone around EIT parsing.
 * The rule for the dvbcore lock and the shell mutex: take the dvbcore lock before the shell
 * mutex, never the reverse. Code holding the shell mutex never takes the dvbcore lock; work
 * that must reach the SI manager or the DVB message module from there releases the shell
 * mutex first, takes the dvbcore lock first, or is posted to the shell loop. The list
 * builders run under the dvbcore lock and take the shell mutex around each change of a list;
 * readers of the lists take the shell mutex (those that also read the SI engine take the
 * dvbcore lock first, unless their thread holds it already). */
#ifndef DVBC_SHELL_H
#define DVBC_SHELL_H

#include <stdint.h>

#include "dvb_delsys.h"
#include "dvbc_list.h"
#include "dvbc_neighbours.h"
#include "mc_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shell loop codes. */
enum {
  DVBSI_MSG_TIMER = 0x1001,
  DVBSI_MSG_START = 0x9001,
  DVBSI_MSG_SEARCH = 0x9002,
  DVBSI_MSG_STOP_SEARCH = 0x9003,
  DVBSI_MSG_DSMCC_STOP = 0x9004,
  DVBSI_MSG_DATA_10 = 0x900C,
  DVBSI_MSG_EIT_LEAVE = 0x900E,
  DVBSI_MSG_EIT_ENTER = 0x900F,
  DVBSI_MSG_TUNE = 0x9015,
  DVBSI_MSG_TUNER_LOCKED = 0x9016,
  DVBSI_MSG_TUNER_LOST = 0x9017,
  DVBSI_MSG_TUNER_5551 = 0x9018,
  DVBSI_MSG_TUNER_5550 = 0x9019,
  DVBSI_MSG_UPDATE_PMT = 0x9030, /* p1 a PMT section, p2 its length: the playing service's PMT update */
  DVBSI_MSG_NOTIFY = 0xFF0000 /* bits of a notification; the code is in the low 16 bits */
};

#define DVBSI_MAX_LISTENERS 16
#define DVBSI_PAGE_EVENT 0x8006

typedef struct DvbShellListener {
  void *context;
  int (*callback)(void *context, int message, uintptr_t p1, uintptr_t p2);
} DvbShellListener;

/* The VOD interface triple. */
typedef struct DvbVodInterface {
  uintptr_t handle;
  void *getProperty; /* "vod" slot 1 */
  void *setProperty; /* "vod" slot 2 */
} DvbVodInterface;

#define DVBSI_REQUEST_AREA 128
/* The play front's play and stop request records (DvbPlayRequest, DvbStopRequest). */
#define DVBSI_PLAY_REQUEST_SIZE 292
#define DVBSI_STOP_REQUEST_SIZE 280

/* A play request, zeroed by its caller and filled by field name. Kinds: 1 open a service by
 * its ids, 2 play a service id on a BCD frequency, 3 play chosen PIDs (video, audio, PCR),
 * 4 play an audio PID (carried in videoPid), 5 background audio, 10 and 12 open a channel,
 * 15 mosaic play, 21 show an I-frame from `url`; any other kind is carried out by nothing. */
typedef struct DvbPlayRequest {
  uint16_t originalNetworkId, transportStreamId, serviceId;
  uint8_t mosaicA;
  uint8_t kind;
  uint8_t mosaicB;
  uint8_t audioLevel;
  char audioMode[8];
  uint16_t videoPid, audioPid, pcrPid;
  uint32_t frequency;
  uint16_t value;
  char url[260];
} DvbPlayRequest;
/* A stop request. Kinds: 1 stop AV (the last-frame value for this stop when given), 2 the
 * current service's audio and video by flag, 5 background audio, 21 the I-frame, 22 a prepared
 * service; any other kind is carried out by nothing. */
typedef struct DvbStopRequest {
  uint8_t stopVideo;
  uint32_t stopAudio;
  uint32_t lastFrame;
  uint32_t lastFrameGiven;
  char url[260];
  uint8_t kind;
} DvbStopRequest;
#ifdef __cplusplus
static_assert(sizeof(DvbPlayRequest) <= DVBSI_PLAY_REQUEST_SIZE, "the play request fits the shell's area");
static_assert(sizeof(DvbStopRequest) <= DVBSI_STOP_REQUEST_SIZE, "the stop request fits the shell's area");
#endif

typedef struct DvbShell {
  DvbSiManager *siManager; /* first member: DVBSI_getHandle (4) yields it */
  DvbShellModule moduleDvb;
  DvbShellModule appMgr;
  DvbShellModule skin;
  DvbUserManager *userManager;
  DvbVodInterface vod;
  int vodFilled;
  uint8_t videoPlugin[DVBSI_REQUEST_AREA];
  int32_t videoWindow[4];
  DvbcList *lists[6]; /* all deliveries, current network's deliveries, networks, bouquets, services, spare */
  uintptr_t currentDelivery;
  uintptr_t currentNetwork;
  DvbShellListener listeners[DVBSI_MAX_LISTENERS];
  int listenerCount;
  int loopId;
  int handlerId;
  int started;
  int initLoopId;
  int siLoopId;
  McThread loopThread;
  McThread timerThread;
  McThread siThread;
  int timerRunning;
  int timerPeriod;
  int tickPending;
  McMutex timerMutex;
  McCondv timerCond;
  volatile int coreLock;
  volatile int eitLock;
  McMutex shellMutex;
  McMutex upgradeMutex;
  McCondv upgradeCond;
  int upgradeResumes;
  McMutex startMutex;
  McCondv startCond;
  int startFlag;
  McMutex deviceMutex;
  /* Search request. */
  DVBDelSys searchDelivery;
  int searchMode;
  uint8_t searchExtra[16];
  int searchExtraPresent;
  uint16_t searchId;
  uint16_t stopId;
  /* Tune request. */
  DVBDelSys tuneDelivery;
  uint16_t tuneService[3];
  uint16_t tuneId;
  uint16_t tuneFlags; /* bit 0 delivery, bit 1 service */
  uint16_t searchCounter, stopCounter, tuneCounter;
  /* Data-control scratch. */
  uint8_t dataArea[2][DVBSI_REQUEST_AREA];
  uintptr_t dataWords[2];
  uint16_t dataUserId;
  uintptr_t dataExtra;
  /* Service-type filter. */
  int serviceTypeCount;
  int serviceTypes[32];
  /* Deferred AV requests (their layout belongs to the play front). */
  uint8_t playRequest[DVBSI_PLAY_REQUEST_SIZE];
  uint8_t stopRequest[DVBSI_STOP_REQUEST_SIZE];
  int playFlags; /* bit 0 play pending, bit 1 stop pending */
} DvbShell;

/* Life cycle (middleware thread). */
int DVBSI_initialize(void);
int DVBSI_start(void);
void DVBSI_stop(void);
int DVBSI_finalize(void);
/* 4 the shell (its first word is the SI manager), 11 the VOD triple (filled on first use),
 * 15 the DVB message module record, 26 the user manager handle's place, 28 the skin module
 * record, 100 the application manager record; other kinds null. Null with a breakpoint
 * report before initialisation. */
void *DVBSI_getHandle(int kind);

/* Messages. */
int dvbcore_broadcastMessage(int message, uintptr_t p1, uintptr_t p2);
int dvbcore_addListener(const DvbShellListener *pair);
int dvbcore_removeListener(const DvbShellListener *pair);
int dvbcore_getShellLoop(int32_t *out);
int dvbcore_notify_message(int code, uintptr_t p1, uintptr_t p2);
/* Hands a search (the delivery is copied; extra, when given, is 16 bytes), a stop or a tune
 * to the shell loop under a fresh id; only the latest of each kind runs. 1 posted, 0 not. */
int dvbsi_postSearch(const DVBDelSys *delivery, int mode, const void *extra);
int dvbsi_postStopSearch(void);
int dvbsi_postTune(const DVBDelSys *delivery, const uint16_t *service);

/* Locks. */
void dvbcore_lock(void);
void dvbcore_unlock(void);
void dvbcore_eitLock(void);
void dvbcore_eitUnlock(void);
void DVBSI_lock(void);
void DVBSI_unlock(void);
/* The shell's device mutex (DvbDevice_lock) and its SI manager; null before initialisation. */
McMutex *dvbsi_deviceMutex(void);
DvbSiManager *dvbsi_siManager(void);
/* 1 while the dvbcore lock is taken (by any thread). */
int dvbcore_isLocked(void);
/* 1 while the calling thread holds the dvbcore lock. */
int dvbcore_lockHeldHere(void);
/* The shell record, null before DVBSI_initialize and after DVBSI_finalize (no breakpoint
 * report, unlike DVBSI_getHandle). */
DvbShell *dvbsi_shell(void);
/* Sets the shell record (DVBSI_initialize) or clears it (null, DVBSI_finalize). */
void dvbsi_setShell(DvbShell *shell);
int dvbsi_upgrade_pause(void);
int dvbsi_upgrade_resume(void);

int DVBSI_suspend(int reason, uintptr_t value);

/* The play front: a play or stop request run by its handler under the dvbcore lock, 1 when it
 * was carried out, else 0; a play control (operation, value) and the carousel-embedded AV's
 * time line (request text, out), 0 while no play front is in the box. */
int DVBPLAY_playAV(const DvbPlayRequest *request);
int DVBPLAY_stopAV(const DvbStopRequest *request);
int DVBPLAY_ctrl(int operation, uintptr_t value);
int DVBPLAY_getOCEmbeddedAVTimeLine(const char *request, int32_t *out);
/* The play and stop requests' work, run under the dvbcore lock by DVBPLAY_playAV/_stopAV and
 * the shell's deferred play and stop: 1 carried out, else 0. */
int dvbplay_runPlay(void *request);
int dvbplay_runStop(void *request);
/* Fills (1) or empties (0) the "dvbcore" table's slot 76 (DVBPLAY_stopAV). */
void dvbplay_installSlots(int on);
/* Steps to the next ('+') or previous ('-') channel of a channel list (1..7, 17..21: the
 * user's quick-channel list; other kinds step in the list as it is). 1 when a step was
 * started; 0 without a current user or for another direction. */
int User_stepChannel(int listKind, int direction);
/* Closes the service opened by DvbSiManager_openService (the "dvbcore" slot 29): 0. */
int DvbSiManager_closeService(void);

/* The shell loop's procedure and the SI manager's message callback. */
int dvbsi_proc(uintptr_t shell, int code, uintptr_t p1, uintptr_t p2);
int dvbsi_ioctrl(void *shell, int message, uintptr_t param);
int dvbsi_timer_reset(void *shell, int ignored, int period);
/* The timer period in milliseconds (0 before initialisation). */
int dvbsi_timer_period(void);
/* Timer messages posted so far by the timer thread (for tests and diagnostics). */
long dvbsi_timer_posts(void);

#ifdef __cplusplus
}
#endif

#endif
