/* The start-up manager: the registry of the start-up contents (the table acquisitions, the
 * advertisement, time-shift and loader data, the application manager's first download wave)
 * that take turns on the tuner while the box starts, the list of frequencies the start-up
 * visits, which contents run now, and whether the start-up has ended.
 *
 * There is one manager per process, made and deleted with the DVB message module and handed
 * out as its sub-handle 9 (ModuleDvb_getHandle); every operation without a manager argument
 * takes it from there and does nothing (answering its failure result) without one. A content
 * hands over nine operations and gets a registration index 1 to 12, which it passes back to
 * DvbAppStartUpMgr_taskFinished. Failures of the registry are reported as breakpoints and leave
 * the registry as it was.
 *
 * Threads: the manager is made, and the contents register, on the thread that starts the DVB
 * core before its "dvb-si" thread exists; every later call runs on that thread. No lock. */
#ifndef STARTUP_MGR_H
#define STARTUP_MGR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ModuleDvb ModuleDvb;
typedef struct DvbAppStartUpMgr DvbAppStartUpMgr;

/* A content's operations, in this order. Any slot but getInstance may be empty (skipped). */
typedef struct DvbStartUpContentOps {
  /* (0) -> the content's own instance, passed to the other slots. */
  void *(*getInstance)(void *zero);
  /* Stops the content's current work. */
  int (*stop)(void *instance);
  /* Non-zero when the content has work on the frequency; also asked with 0xFFFFFFFF. */
  int (*checkFrequency)(void *instance, uint32_t frequency);
  /* A message of the start-up run: a tick, a timer query, a tune result. */
  int (*onMessage)(void *instance, int message, uintptr_t p1, uintptr_t p2);
  /* Starts the content: non-zero when it started and now runs. */
  int (*start)(void *instance);
  /* Releases the content (at unregistration and when the manager is deleted). */
  int (*exit)(void *instance);
  /* Not called by the manager. */
  int (*reserved)(void *instance);
  /* (0, kind, out): answers DvbAppStartUpMgr_getValue for its kind; out holds a uintptr_t. */
  int (*getValue)(void *zero, int kind, void *out);
  /* (instance or 0, kind, value): receives DvbAppStartUpMgr_dispatch. */
  int (*notify)(void *instance, int kind, intptr_t value);
} DvbStartUpContentOps;

/* Registration flags (the low five bits are kept as the content's flags). */
enum {
  DVB_STARTUP_NO_FREQUENCY = 1 << 0, /* started one at a time after every frequency is done */
  DVB_STARTUP_AFTER_END = 1 << 1,    /* hears the run's messages also after the end */
  DVB_STARTUP_FIRST_PHASE = 1 << 2,  /* started before the frequency walk */
  DVB_STARTUP_STOPPABLE = 1 << 3,    /* always for "TDT" and "TOT" (case ignored) */
  DVB_STARTUP_HIGH_PRIORITY = 1 << 4 /* may claim a frequency before the others */
};

/* The boot advertisement's entries, which its module fills; while the table or an entry is
 * empty the manager has no advertisement and skips every call. */
typedef struct DvbAppBootAdNeighbour {
  void *(*create)(void);
  int (*play)(void *object, int force, int stopIframes);
  int (*stopAV)(void *object);
  int (*resetIframe)(void *object);
  int (*request)(void *object);
  int (*destroy)(void *object);
} DvbAppBootAdNeighbour;

void DvbAppStartUpMgr_setBootAdNeighbour(const DvbAppBootAdNeighbour *table);

/* The manager's entries the start-up tasks call (they are built above this module and reach it
 * through this one table): registerContent, taskFinished, dispatch and getValue below, and the
 * boot advertisement's play. */
typedef struct DvbStartupAppNeighbour {
  int (*registerContent)(const char *name, const DvbStartUpContentOps *ops, uint32_t flags);
  int (*taskFinished)(int index, int message, intptr_t value);
  int (*dispatch)(int kind, intptr_t value);
  int (*getValue)(int kind, void *out);
  /* Shows the boot advertisement (getValue kind 7): the advertisement's play, -1 without it. */
  int (*playBootAd)(void *download, int force, int stopIframes);
} DvbStartupAppNeighbour;
/* The table of those four entries (a constant). */
const DvbStartupAppNeighbour *DvbAppStartUpMgr_appNeighbour(void);

/* Makes the manager (zeroed, on the DVB core heap) and the module's start-up manager: 1. */
int DvbAppStartUpMgr_new(ModuleDvb *module);
/* Deletes the boot advertisement, stops and releases every registered content (a content
 * whose getInstance gives null keeps its entry) and frees the manager: 1 (also for null). */
int DvbAppStartUpMgr_delete(DvbAppStartUpMgr *manager);

/* (name of at most 15 characters, operations, flags) -> registration index 1 to 12, or -1:
 * silently without a manager or name or with a longer name; reported for a name already
 * registered (case-sensitive) or a thirteenth content. */
int DvbAppStartUpMgr_registerContent(const char *name, const DvbStartUpContentOps *ops, uint32_t flags);
/* Releases the first content of that name (exit) and frees its entry: 1, or -1. The running
 * mask is left as it is; a freed entry is reused with a new mask. */
int DvbAppStartUpMgr_unregisterContent(const char *name);
/* The operations of the first content of that name (case-sensitive), or null (reported). */
const DvbStartUpContentOps *DvbAppStartUpMgr_getInterface(const char *name);
/* The instance of the first content of that name (case ignored), or 0. */
void *DvbAppStartUpMgr_getInstance(const char *name);
/* A running content has finished: its mask leaves the running mask, message 1037 with 1 marks
 * the NIT as changed, and "NIT" in a cold start forces the boot advertisement's play. Answers
 * the index, or 0 (nothing changed) for an index outside 1 to 12 or while nothing runs. */
int DvbAppStartUpMgr_taskFinished(int index, int message, intptr_t value);
/* taskFinished for the first content of that name: 0. */
int DvbAppStartUpMgr_taskFinishedByName(const char *name, int message, intptr_t value);
/* Writes through out (a uintptr_t): 5, 6, 8 the answer of "NIT", "BAT", "TDT" (0 without
 * the content or its getValue); 7 the boot advertisement; 12 the operator's content (out
 * unchanged without it); 14 whether the start-up has ended. Other kinds leave out: 1. */
int DvbAppStartUpMgr_getValue(int kind, void *out);
/* 8 to "TDT", 9 to "TOT", 10 and 11 the tune and search status logs, 12 the operator's
 * content, 13 to "AD": 1. */
int DvbAppStartUpMgr_dispatch(int kind, intptr_t value);
/* The entry number 1 to 12 of the first frequency at most 4096 from the given one, or 0. */
int DvbAppStartUpMgr_findFrequency(DvbAppStartUpMgr *manager, uint32_t frequency);
/* Adds a frequency not yet listed while the start-up runs and the list has room: 1, else 0. */
int DvbAppStartUpMgr_appendFrequency(uint32_t frequency, uint32_t symbolRate, uint32_t modulation);

/* The start of the run (from the module's start, before the "dvb-si" thread exists): the
 * begin, the module's start-up-active bit, SI property 562 at 2, the keys locked, the warm flag
 * from system information item 30, and in a cold start the boot advertisement's first play. */
int DvbAppStartUpMgr_start(DvbAppStartUpMgr *manager);
/* The cold or warm start, then the deadline one window from now: 1. The window is 8000 ms, or
 * the whole number of milliseconds of config.ini's "startup-key-lock-ms". */
int DvbAppStartUpMgr_begin(DvbAppStartUpMgr *manager);
/* The cold start: the advertisement status, the boot advertisement, the main frequency, the
 * plain list, the six table lists (or the older EIT list), the operators' own frequencies, and
 * the tasks started by name with the SI manager: 1. */
int DvbStartUp_new(ModuleDvb *module, DvbAppStartUpMgr *manager);
/* The warm start: item 35 written back as decimal text, the warm lists and their tasks, and
 * the main frequency when no list gave one; no boot advertisement, no TDT or TOT task: 1. */
int DvbStartUp_newWarm(ModuleDvb *module, DvbAppStartUpMgr *manager);
/* The run's step on every tick (0), timer query (1) and tune result (1009, 1010): 1, or 0 while
 * the time check waits for frequencies. Contents still running 60 s after the deadline are
 * stopped and the start-up ends. */
int DvbAppStartUpMgr_proc(DvbAppStartUpMgr *manager, int message, uintptr_t p1, uintptr_t p2);
/* The entry number 0 to 11 of the first high-priority content claiming the frequency, or -1. */
int DvbAppStartUpMgr_findHighPriority(uint32_t frequency);
/* Ends the start-up once nothing runs and every frequency is done: page event 8280 with the
 * NIT-changed flag, the keys unlocked, SI property 562 at 15, the EPG mode, the monitors, the
 * boot advertisement's request and "STANDBY" slot 9. 1 when ended or while contents run, 0
 * while frequencies remain. */
int DvbAppStartUpMgr_end(DvbAppStartUpMgr *manager);
/* The frequency of the VOD system's start-up channel in the user database, or 0. */
uint32_t DvbStartUp_getVodStartupFrequency(DvbAppStartUpMgr *manager);

#ifdef __cplusplus
}
#endif

#endif
