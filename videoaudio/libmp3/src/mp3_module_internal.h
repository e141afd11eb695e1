/* The MP3 module's record and the application part shared by the module (mp3_module.cpp:
 * interface, timer, poll) and its sources (mp3_app.cpp: URLs, downloads, key sound). */
#ifndef MP3_MODULE_INTERNAL_H
#define MP3_MODULE_INTERNAL_H

#include <stdint.h>

#include "datastream.h"
#include "mp3_player.h"
#include "mp3_tag.h"
#include "mp3_log.h"

#ifdef __cplusplus
extern "C" {
#endif

struct TransportSession;

/* Slots of mem_Mp3.data. */
#define MP3_SLOT_PAGE 0
#define MP3_SLOT_KEY 1

/* activeSlot */
#define MP3_ACTIVE_NONE 0
#define MP3_ACTIVE_PAGE 1
#define MP3_ACTIVE_KEY 2
#define MP3_ACTIVE_STOPPED 3

/* playState */
#define MP3_PLAY_CLOSED 0
#define MP3_PLAY_PLAYING 1
#define MP3_PLAY_PAUSED 2
#define MP3_PLAY_STOPPED 3

/* keyState */
#define MP3_KEY_NONE 0
#define MP3_KEY_LOADING 1
#define MP3_KEY_READY 2
#define MP3_KEY_IN_USE 3
#define MP3_KEY_REOPEN 4

/* downloadMethod */
#define MP3_DOWNLOAD_DVB_RELATIVE 1
#define MP3_DOWNLOAD_REMOTE 2
#define MP3_DOWNLOAD_LOCAL 3

#define MP3_URL_SIZE 256

typedef struct Mp3Source {
  struct TransportSession *session; /* open download session, null when none */
  DataStream *stream;               /* the received bytes (the session's, or ownStream) */
  TEmbMp3Player *pMp3;
  int fileSize;
  int ownStream;                    /* the stream is the module's (the default key sound) */
  int complete;                     /* every byte of the source has arrived */
} Mp3Source;

typedef struct MemMp3 {
  char url[MP3_URL_SIZE];
  uint8_t type;
  uint8_t activeSlot;
  int8_t keyState;
  int playState;
  Mp3Source data[2];
  int stepResult;
  int repeatCount;
  int downloadMethod;
  int beginData;
  int started;
} MemMp3;

typedef struct ModuleMP3 {
  MemMp3 mem_Mp3;
  Mp3ScanState scan;
} ModuleMP3;

/* The operations table: pointer-sized words. */
typedef struct ModuleMP3Ops {
  ModuleMP3 *instance;
  int (*getProperty)(ModuleMP3 *instance, int code, int *out);
  int (*setProperty)(ModuleMP3 *instance, int code, intptr_t value);
  int (*callback)(ModuleMP3 *instance, int code, uintptr_t a, uintptr_t b);
} ModuleMP3Ops;

/* The module's instance, or null (tests read the state through it). */
ModuleMP3 *ModuleMP3_instance(void);
const ModuleMP3Ops *ModuleMP3_ops(void);
/* Posts system event 0x8006 (code, 0) to the pages through "control". */
void ModuleMP3_postEvent(int code);
/* Arms the 100 ms timer unless it is armed. */
void ModuleMP3_armTimer(void);

int ModuleMP3_playKeySound(ModuleMP3 *me);

/* ---- Sources (mp3_app.cpp) ------------------------------------------------------------ */

int AppMP3_open(MemMp3 *mem, const char *url);
int AppMP3_play(MemMp3 *mem);
void AppMP3(MemMp3 *mem, int slot);
int AppMP3_getFileSize(MemMp3 *mem);
int AppMP3_loadDefault(MemMp3 *mem);
int AppMP3_keySoundStart(MemMp3 *mem);
int AppMP3_stopKeySound(MemMp3 *mem);
int AppMP3_resumeKeySound(MemMp3 *mem);
void AppMP3_releaseKeySound(MemMp3 *mem);
void AppMP3_closePagePlayer(MemMp3 *mem);
/* Closes a slot's download session through the transport service. */
void AppMP3_closeSession(Mp3Source *slot);
/* The transport notification callback. 0. */
int PluginMP3_notify(void *user, struct TransportSession *session, int code, uintptr_t p1, uintptr_t p2);

/* Resolves `url` against the MainFrame page (as the module does) into out[MP3_URL_SIZE] and
 * sets mem->downloadMethod. 0, or -1 when the result does not fit or leaves its root. */
int AppMP3_resolveUrl(MemMp3 *mem, const char *url, char *out);
/* base + "/" + path with the leading "../" steps applied, into out[MP3_URL_SIZE]. 0, or -1
 * when it does not fit or a step would climb above the base's root. */
int AppMP3_joinUrl(const char *base, const char *path, char *out);
/* 1 when the path of `url` climbs above its root with "../" steps, else 0. */
int AppMP3_leavesRoot(const char *url);

/* The cached "transport" table (looked up once per initialisation); forgotten at finalise. */
void AppMP3_forgetTables(void);

#ifdef __cplusplus
}
#endif

#endif
