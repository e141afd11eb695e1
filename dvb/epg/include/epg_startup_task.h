/* The boot-time EIT task: while the box starts, it reads the EIT of up to two configured
 * start-up frequencies (configuration items 291 and 298) into the EPG's section cache, so that
 * the EPG has data before the first page asks for it. On each frequency it keeps up to four
 * section filters (actual and other present/following, actual and other schedule) until each
 * table is complete, times out or cannot be filtered. 1069 tells the start of its work, 1068
 * its end; when every frequency is done it sets the store's property 34 (EIT received).
 *
 * Two records exist: the one the start-up run creates by the name "EIT" (the start-up module
 * registers it and offers it frequencies; kept here as the registered record), and the EPG
 * store's own, which hears the store's loop messages until the task has finished and is never
 * offered a frequency. Whichever finishes first sets the store's local property 6, after which
 * the store handles its messages alone. Everything runs on the "dvb-si" loop. No lock. */
#ifndef EPG_STARTUP_TASK_H
#define EPG_STARTUP_TASK_H

#include <stdint.h>

#include "dvbsi_filter.h"
#include "epg_eit_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;

/* Entry flags. */
enum {
  EIT_STARTUP_ACTUAL_PF = 1u << 0,
  EIT_STARTUP_ACTUAL_SCHEDULE = 1u << 1,
  EIT_STARTUP_OTHER_PF = 1u << 2,
  EIT_STARTUP_OTHER_SCHEDULE = 1u << 3,
  EIT_STARTUP_MATCH_MODE = 1u << 4, /* inactive until a frequency is offered */
  EIT_STARTUP_ENTRY_DONE = 1u << 5,
  EIT_STARTUP_ENTRY_OFFERED = 1u << 6,
  EIT_STARTUP_PENDING_SHIFT = 7, /* bits 7-10: the tables still pending, in the order of bits 0-3 */
  EIT_STARTUP_RECEIVED_SHIFT = 11, /* bits 11-14: the tables received whole, in the same order */
  EIT_STARTUP_ENTRY_TAKEN = 1u << 15 /* the received tables were handed to the store's stream */
};

/* Task flags. */
enum {
  EIT_STARTUP_FINISHED = 1u << 0,
  EIT_STARTUP_STARTED = 1u << 2, /* 1069 was sent */
  EIT_STARTUP_ACTIVE = 1u << 3,
  EIT_STARTUP_NOTHING = 1u << 4
};

/* Filter states. */
enum {
  EIT_STARTUP_FILTER_ENDED = 1,
  EIT_STARTUP_FILTER_WAIT_ADD = 4,
  EIT_STARTUP_FILTER_COMPLETE = 5,
  EIT_STARTUP_FILTER_FILTERING = 6,
  EIT_STARTUP_FILTER_WAIT_LOCK = 7
};

enum { EIT_STARTUP_ENTRIES = 2, EIT_STARTUP_FILTERS = 4 };

typedef struct DvbEitStartupEntry {
  uint32_t frequency;
  uint32_t timeout; /* ms */
  uint32_t flags;
} DvbEitStartupEntry;

typedef struct DvbEitStartupMgr DvbEitStartupMgr;

typedef struct DvbEitStartupFilter {
  EitSegmentList segments; /* the schedule bookkeeping of the table */
  void *section_cache;
  DvbEitStartupEntry *entry;
  DvbFilterCallback on_section;
  /* Clears the table's pending bit: 1 when the entry has no table left (it is then done). */
  int (*on_complete)(DvbEitStartupEntry *entry, uint8_t tableBit);
  uint16_t pid;
  uint8_t table_id;
  uint8_t table_bit;
  uint64_t next_time; /* ms; 0 not set */
  uint64_t lock_time;
  uint32_t timeout; /* ms */
  int32_t filter_index; /* 0: no filter */
  int32_t state;
  uint32_t filter_kind;
  int32_t retries;
  DvbEitStartupMgr *task;
} DvbEitStartupFilter;

struct DvbEitStartupMgr {
  DvbSiManager *si_manager;
  DvbEitStartupFilter filters[EIT_STARTUP_FILTERS];
  DvbEitStartupEntry entries[EIT_STARTUP_ENTRIES];
  DvbEitStartupEntry *current_entry;
  int32_t entry_count;
  int32_t filter_count;
  int32_t content_index; /* 0 for the store's record */
  uint32_t flags;
};

/* A record with its parameters read (the store's own; null when it cannot be allocated). */
DvbEitStartupMgr *DvbEitStartupMgr_new(DvbSiManager *siManager);
/* Reads the entries from the configuration: 0. */
int DvbEitStartupMgr_initParam(DvbEitStartupMgr *task);
/* The registered record (the start-up module's "EIT"): kept process-wide with its content
 * index; null forgets it. */
void DvbEitStartupMgr_setRegistered(DvbEitStartupMgr *task, int contentIndex);
void *DvbEitStartupMgr_getHandle(void *zero);
/* Where the registered record tells the end of an entry's work (the start-up manager's
 * taskFinished); null: nowhere. */
void DvbEitStartupMgr_setFinishedHook(int (*finished)(int index, int message, intptr_t value));

/* 1 when the task takes the frequency (an entry within 4096 not yet done or offered). */
int DvbEitStartupMgr_offerFrequency(void *task, uint32_t frequency);
/* One loop message: 1 finished, 0 working or just finished, -1 nothing to do or not active. */
int DvbEitStartupMgr_proc(void *task, int message, uintptr_t id, uintptr_t param);
/* Every filter removed; the task finished (local property 6 and 1068): 0. */
int DvbEitStartupMgr_stop(void *task);
/* Every filter removed and the record freed (the registered one forgotten): 0. */
int DvbEitStartupMgr_delete(void *task);
/* The filters' section callback (owner: the filter): the completion's answer, 0 while the table
 * is incomplete or nothing is pending, -1 when the cache or the bookkeeping refused. */
int DvbEitStartupMgr_onSection(void *filter, const uint8_t *buffer, int length);

#ifdef __cplusplus
}
#endif

#endif
