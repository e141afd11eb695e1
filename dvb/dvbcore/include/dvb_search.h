/* The channel search manager: the one DvbSearchManager of the SI manager runs every search
 * (automatic along the NIT's deliveries, manual on one delivery, full band over the configured
 * bands, direct tune, VOD, live TV, loader and quick), decides what to tune next on the timer
 * ticks, reacts to the tune answers, falls back to other main frequencies after a failed
 * automatic or quick walk, runs the end steps and announces the result (1052), and after the
 * page's decision drops, refreshes or restores the backup taken before the search.
 *
 * Threads: everything runs on the "dvb-si" loop under the dvbcore lock; no lock of its own.
 * The record is reached through the SI manager's properties (search kinds, dvb_si_property.cpp)
 * and the parts seam, which this module fills at the SI manager's creation. */
#ifndef DVB_SEARCH_H
#define DVB_SEARCH_H

#include <stdint.h>

#include "dvb_delivery.h"
#include "dvbc_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Search modes (bits 13-16 of the flags). */
typedef enum DvbSearchMode {
  DVB_SEARCH_NONE = 0,
  DVB_SEARCH_AUTO = 1,
  DVB_SEARCH_MANUAL = 2,
  DVB_SEARCH_FULL_BAND = 3,
  DVB_SEARCH_DIRECT_TUNE = 4,
  DVB_SEARCH_VOD = 5,
  DVB_SEARCH_LIVE = 6,
  DVB_SEARCH_LOADER = 7,
  DVB_SEARCH_QUICK = 8
} DvbSearchMode;

/* Results: the parameter of DVB message 1052. */
typedef enum DvbSearchResult {
  DVB_SEARCH_WALK_DONE = 1,
  DVB_SEARCH_WALK_FAILED = 2,
  DVB_SEARCH_MANUAL_DONE = 3,
  DVB_SEARCH_MANUAL_FAILED = 4,
  DVB_SEARCH_BACKUP_NOT_DONE = 5,
  DVB_SEARCH_BACKUP_DONE = 6,
  DVB_SEARCH_VOD_DONE = 9,
  DVB_SEARCH_VOD_FAILED = 10,
  DVB_SEARCH_HIDDEN_DONE = 11,
  DVB_SEARCH_HIDDEN_FAILED = 12,
  DVB_SEARCH_MANUAL_DONE_ALT = 14,
  DVB_SEARCH_MANUAL_FAILED_ALT = 15,
  DVB_SEARCH_LOADER_DONE = 16,
  DVB_SEARCH_LOADER_FAILED = 17,
  DVB_SEARCH_WALK_DONE_ALT = 18,
  DVB_SEARCH_WALK_FAILED_ALT = 19
} DvbSearchResult;

/* Search states (bits 21-23). */
enum { DVB_SEARCH_IDLE = 0, DVB_SEARCH_RUNNING = 1, DVB_SEARCH_FINISHED = 2, DVB_SEARCH_FAILED = 3,
       DVB_SEARCH_STOPPED = 4 };

typedef struct DvbSearchManager {
  DvbSiManager *si;
  void *nit;
  void *config;
  void *dsmcc;
  uint32_t manual_frequency; /* kind 9 */
  uint32_t main_frequency;   /* kind 11 */
  uint32_t main_symbol_rate; /* kind 12 */
  uint32_t main_modulation;  /* kind 13 */
  int32_t delivery_index;    /* kind 7: 1-based position in the NIT's delivery list */
  int32_t walk_position;     /* kind 8: full band (band << 16 | index), or back-main attempts */
  uint64_t tune_next_stamp;  /* ms when tune next was last armed */
  int32_t result;
  uint32_t flags; /* the bit fields, read and written through the accessors of dvb_search.cpp */
  uint32_t extra1, extra2, extra3; /* kinds 28, 29, 30: kept for pages */
  int32_t tune_answered; /* the walk's last tune was answered: a later answer is another tune's */
} DvbSearchManager;

DvbSearchManager *DvbSearchManager_new(DvbSiManager *si);
void DvbSearchManager_delete(DvbSearchManager *me);
/* Messages 0 (tick), 1 (time: p1 2 lowers *(uint64_t *)p2 to the tune-next stamp, 3 moves it
 * back by p2 ms), 1009 and 1010 (the current tune's answer). 0. */
int DvbSearchManager_proc(DvbSearchManager *me, int message, uintptr_t p1, uintptr_t p2);
/* The property kinds (dvb_search.cpp's table). 0; a kind not handled leaves out untouched. */
int DvbSearchManager_getProperty(DvbSearchManager *me, int kind, int32_t *out);
int DvbSearchManager_setProperty(DvbSearchManager *me, int kind, uintptr_t value);
int DvbSearchManager_start(DvbSearchManager *me, int mode, const DeliverySystem *delivery, int hidden);
/* Bits 19-20: 3 in a hidden search. */
int DvbSearchManager_getHiddenFlag(DvbSearchManager *me);
int DvbSearchManager_prepareHiddenManualSearch(DvbSearchManager *me, uint32_t frequency);
/* After a failed or stopped search: 3 restore, 2 update, 1 drop the backup (1052 with 5 or
 * 6); after a finished one only drops it. The state is cleared. 1, or for a restore the
 * restored count's high word of the NIT's answer. */
int DvbSearchManager_processSearchResult(DvbSearchManager *me, int saveType);
int DvbSearchManager_addExtraManualDeliveries(DvbSearchManager *me);

/* The SI manager's entries. */
int DvbSiManager_startSearch(DvbSiManager *si, int mode, const DeliverySystem *delivery, int hidden);
int DvbSiManager_processSearchResult(DvbSiManager *si, int saveType);
int DvbSiManager_prepareSearching(DvbSiManager *si, int mode, uint32_t frequency);
int DvbSiManager_stopSearchQuietly(DvbSiManager *si);
/* The search state ended (search mode 0, deliveries without a stream dropped, the search
 * manager idle) without a result, message or save. 0. */
int DvbSiManager_endSearch(DvbSiManager *si);
int DvbSiManager_getHiddenSearchFlag(DvbSiManager *si);

/* ---- Frequency walks (dvb_search_walk.cpp) ---- */
/* Adds the next full-band frequency as a manual TS: 1, or 0 when the bands are done. */
int DvbSiManager_fullBandGetNextFreq(DvbSiManager *si);
/* Fills the delivery with another main frequency to try after a failed walk: 1, else 0. */
int DvbSiManager_getNextBackMainFreq(DvbSearchManager *me, DeliverySystem *delivery, uint32_t mainFrequency);
/* 0 tune it, 1 a configured search delivery marks it skipped, 2 a frequency of at most 0x1000. */
int DvbSiManager_checkCurrFrequencyIsSkiped(DvbSearchManager *me, const DeliverySystem *delivery);

/* ---- End steps (dvb_search_end.cpp) ---- */
/* Runs the end steps while the end-pending bit is set; announces the result when they end. */
void dvbsearch_runEndSteps(DvbSearchManager *me);

/* Installs the search manager's entries in the parts seam when the installed table carries
 * none (the SI manager calls it at creation; tests keep their doubles). */
void dvbsearch_installEntries(void);
/* The handle as a search manager when the installed entries are this module's, else null. */
DvbSearchManager *dvbsearch_manager(void *handle);

/* Flag fields shared by the search files. */
typedef struct DvbSearchField {
  int shift, width;
} DvbSearchField;
extern const DvbSearchField DVB_SEARCH_END_PENDING, DVB_SEARCH_END_STEP, DVB_SEARCH_SUB_STATE,
    DVB_SEARCH_CHECK_NIT, DVB_SEARCH_TUNE_NEXT, DVB_SEARCH_PAGE_FLAG, DVB_SEARCH_WALKING, DVB_SEARCH_MODE,
    DVB_SEARCH_OUTCOME, DVB_SEARCH_HIDDEN, DVB_SEARCH_STATE, DVB_SEARCH_MAIN_MET, DVB_SEARCH_FULL_BAND_STARTED,
    DVB_SEARCH_VOD_LOOKUP, DVB_SEARCH_ALT_RESULTS, DVB_SEARCH_EXTRA_PENDING;
uint32_t dvbsearch_get(const DvbSearchManager *me, DvbSearchField field);
void dvbsearch_set(DvbSearchManager *me, DvbSearchField field, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
