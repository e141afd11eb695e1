/* The speech module's shell: the recognition half registered as "ASR" (table AsrApi, 12 slots)
 * and the synthesis half registered as "TTS" (table TtsApi, 10 slots), their hooks for the
 * control module, the engine interfaces behind the tables and the page events the module
 * posts through the "control" table.
 *
 * Threads: the tables are called on the middleware thread; the recognition half's tick thread
 * "ASRX" delivers a tick to the engine every 50 ms under the module lock. */
#ifndef SPEECH_MODULE_H
#define SPEECH_MODULE_H

#include <stdint.h>

#include "mc_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Recognition engine event kinds (procEvent). */
#define ASR_ENGINE_EVENT_TICK 0
#define ASR_ENGINE_EVENT_INIT 0x9000     /* configuration text or none */
#define ASR_ENGINE_EVENT_START 0x9001
#define ASR_ENGINE_EVENT_STOP 0x9002
#define ASR_ENGINE_EVENT_RESTART 0x9003
#define ASR_ENGINE_EVENT_UNINIT 0x9007
#define ASR_ENGINE_EVENT_SETPARAM 0x9008 /* name text, value text */

/* Recognition engine property codes. */
#define ASR_ENGINE_PROP_TIMEOUT_START 0x8001  /* write, milliseconds */
#define ASR_ENGINE_PROP_TIMEOUT_END 0x8002    /* write, milliseconds */
#define ASR_ENGINE_PROP_SERVICE 0x8003        /* read into an AsrServiceRecord */
#define ASR_ENGINE_PROP_SCENE 0x8004          /* write, a text */
#define ASR_ENGINE_PROP_RECORDINGDATA 0x8005  /* read, pointer to the result text */
#define ASR_ENGINE_PROP_RECORDINGVOLUME 0x8006 /* read, int */
#define ASR_ENGINE_PROP_RESULT 0x9008         /* read into a caller's buffer */

/* Page events, posted as (0x8006, code, parameter). */
#define SPEECH_EVENT_SYSTEM 0x8006
#define ASR_EVENT_CODE 5710
#define ASR_EVENT_SPEECH_END 1
#define ASR_EVENT_RESULT_READY 2
#define ASR_EVENT_SDK_ERROR 4
#define TTS_EVENT_PLAY_OVER 5700
#define TTS_EVENT_SDK_ERROR 5701

#define ASR_RESULT_TEXT_SIZE 510

/* The service record of property 0x8003, zero-filled before the read. */
typedef struct AsrServiceRecord {
  uint16_t service_id;
  uint16_t ts_id;
  int32_t frequency;
  int32_t number; /* the caller's number, stored before the read */
} AsrServiceRecord;

typedef struct kedaASRmgr kedaASRmgr;

/* The only slot of the "control" table this module calls is slot 1, ControlEvent_post. */
typedef struct SpeechControlTable {
  int (*send)(int code, uintptr_t p1, uintptr_t p2, int *result);
  int (*post)(int code, uintptr_t p1, uintptr_t p2);
} SpeechControlTable;

/* The single recognition record. */
typedef struct AsrModule {
  kedaASRmgr *engine;
  int (*getProperty)(kedaASRmgr *engine, int code, void *out);
  int (*setProperty)(kedaASRmgr *engine, int code, uintptr_t value);
  int (*procEvent)(kedaASRmgr *engine, int kind, uintptr_t arg1, uintptr_t arg2);
  int handlerId;
  int loopId;
  McMutex lock;
  McThread tickThread;
  const SpeechControlTable *control;
  int running; /* read by the tick thread: accessed atomically */
} AsrModule;

/* The synthesis engine's table, in slot order. */
typedef struct TtsEngineOps {
  void *(*create)(void);                                                     /* 0 */
  void (*destroy)(void *handle);                                             /* 1 */
  int (*getValue)(void *handle, const char *name, void *out, int size);      /* 2 */
  int (*setValue)(void *handle, const char *name, const char *value);        /* 3 */
  int (*open)(void *handle, void *owner, void (*done)(void *owner, int kind)); /* 4 */
  int (*close)(void *handle);                                                /* 5 */
  int (*play)(void *handle);                                                 /* 6 */
  int (*stop)(void *handle);                                                 /* 7 */
  int (*pause)(void *handle);                                                /* 8 */
  int (*resume)(void *handle);                                               /* 9 */
  int (*setText)(void *handle, const char *text, const char *codePage);      /* 10 */
  int (*getRoleProperty)(void *handle, void *role, const char *name, const char **out); /* 11 */
  void *(*getRoleAt)(void *handle, void *roles, int index);                  /* 12 */
} TtsEngineOps;

/* The single synthesis record. */
typedef struct TtsModule {
  const TtsEngineOps *ops;
  void *instance;
  const SpeechControlTable *control;
  int running;
} TtsModule;

/* The table registered as "ASR", in the slot order the page object "media.ASR" calls. The
 * result text of slot 7 is the caller's (McMem_free). */
typedef struct AsrApiTable {
  int (*open)(const char *parameter);
  int (*initScene)(const char *scene);
  int (*serviceValue)(int number, const char *name);
  int (*start)(void);
  int (*stop)(void);
  int (*restart)(void);
  int (*recordingTimeout)(int flag, int milliseconds);
  char *(*result)(void);
  const char *(*recordingData)(void);
  int (*recordingVolume)(void);
  int (*close)(void);
  int (*setParameter)(const char *name, const char *value);
} AsrApiTable;

/* The table registered as "TTS", in the slot order the page object "media.TTS" calls. */
typedef struct TtsApiTable {
  int (*open)(void);
  int (*play)(void);
  int (*pause)(void);
  int (*stop)(void);
  int (*close)(void);
  int (*getProperty)(const char *name, void *out);
  int (*setProperty)(const char *name, const char *value);
  int (*setText)(const char *text, const char *parameter);
  int (*roleProperty)(void *role, const char *name, const char **out);
  void *(*roleAt)(void *list, int index);
} TtsApiTable;

/* The synthesis engine's table. */
const TtsEngineOps *kedaTTS_getOps(void);

/* The recognition engine: installs its record and callbacks into the module record, and
 * removes them. */
void kedaAsr_attach(AsrModule *module);
void kedaAsr_detach(AsrModule *module);

/* Hooks of the control module (stop and finalize: 1, or 0 without a record); the ASR hooks are exported for modules loaded at run time. */
__attribute__((visibility("default"))) int ASR_initialize(void);
__attribute__((visibility("default"))) int ASR_start(void);
__attribute__((visibility("default"))) int ASR_stop(void);
__attribute__((visibility("default"))) int ASR_finalize(void);
int TTS_initialize(void);
int TTS_start(void);
int TTS_stop(void);
int TTS_finalize(void);

/* Posts (0x8006, code, parameter) through the control table found by ASR_start; 0. */
int ASR_postEvent(int code, int parameter);
/* The synthesis engine's completion: kind 1 posts 5700. */
void TTS_onPlayOver(void *owner, int kind);

/* The current records, null outside initialise..finalise. */
AsrModule *ASR_module(void);
TtsModule *TTS_module(void);

/* The tick thread's body and its handler. */
void ASR_tickProc(void *arg);
int ASR_tickHandler(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);

#ifdef __cplusplus
}
#endif

#endif
