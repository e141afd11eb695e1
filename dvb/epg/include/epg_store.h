/* The EPG store: the one record that owns the EIT state of the box (a DvbEitTS per transport
 * stream, the EIT handle, the settings pages change: start date, number of days, language and
 * keyword), behind a thin base that the SI manager creates, feeds every loop message and can
 * enable or disable as a whole.
 *
 * The DVB core reaches it through its seams, filled by DvbEpg_install:
 * - the SI parts seam's eitBase part (create, destroy, proc) is DvbEitBase_new, _delete and
 *   _proc; eitGetData is DvbEitBase_getProperty 1, eitBaseSetProperty is
 *   DvbEitBase_setProperty, eitEnterMode and eitExitMode (the SI manager's EIT mode calls)
 *   are DvbEitBase_enterMode and _exitMode;
 * - eitInvalidateAll invalidates every record; eitClearSearchState clears every record's
 *   searched flag and mask; eitResetFilters is DvbEitData_resetFilters; eitDataSetProperty,
 *   the table links' eitDataSetProperty and the EPG seam's dataGetProperty/dataSetProperty are
 *   the store's properties; the PAT's eitInvalidateTs detaches the record of those ids and
 *   its eitGetProperty reads a property;
 * - the "dvbcore" late slots 78 and 79 are EPGEvent_getProperty and DvbEitData_getProperty.
 *
 * Everything runs on the SI loop under the DVB core's lock; slot 79, called from other
 * threads, takes that lock unless the caller holds it. A null store given to an operation
 * means the SI manager's store (DvbEitData_getHandle); without one the operation does
 * nothing. Property results: 1 done, -1 no store (or a null out pointer). */
#ifndef EPG_STORE_H
#define EPG_STORE_H

#include <stdint.h>

#include "dvbc_neighbours.h"
#include "epg_eit.h"
#include "epg_eit_handle.h"

#ifdef __cplusplus
extern "C" {
#endif


struct DvbEitData {
  DvbSiManager *si_manager;
  void *config;
  DvbEitTS *current_eit_ts;
  DvbEitTS *acquiring_eit_ts;
  void *section_cache;
  void *startup_task;
  DvbEitTS *last_found_eit_ts;
  DvbEitTS **eit_ts_list;
  DvbEitHandle eit_handle;
  int32_t eit_ts_count;
  int32_t eit_ts_capacity; /* grows by 8 */
  void *receive_map;
  void *request_manager;
  uint32_t epg_language; /* three letters, first highest */
  int32_t enable_count;
  int32_t start_year;
  int32_t start_yday; /* -1 until set */
  int32_t epg_days;   /* 1 to 64 */
  uint32_t flags;
  int32_t search_status;
  int8_t search_action;
  EPGEvent **result_events;
  void **result_services;
  int32_t result_count;
  uint8_t last_num_days;
  char *keyword;
  uint8_t search_target;
  int16_t content_nibble1;
  int16_t content_nibble2;
  char search_date[11];
  char last_search_date[11];
  int16_t search_service_id;
  uint32_t *search_frequencies;
  uint32_t flags2;
  int32_t last_year;
  int32_t last_yday;
  uint64_t standby_deadline;
  int32_t result_capacity;
  void *nvod_list;
  int32_t nvod_count;
  DvbEitService *current_eit_service;
  uint16_t content_map[16];
  EPGEvent **event_pool;
  int32_t event_pool_capacity;
  int32_t event_pool_count;
  uint32_t app_eit_slots[32];
  uint32_t local_flags;
  int16_t startup_ids[2];
  DvbEitService **service_requests;
  DvbEitService **service_requests2;
  void *epg_query_service;
  DvbEitService *cached_eit_service;
  int32_t service_requests2_count;
  int32_t service_requests_count;
  uint8_t search_flags;
  uint64_t nvod_pf_ready_time;
  uint16_t nvod_eit_pid;
  int32_t op; /* the operator code, read at creation */
  int32_t property_51;
};

typedef struct DvbEitBase {
  DvbSiManager *si_manager;
  DvbEitData *eit_data;
  uint32_t flags; /* bit 0 enabled */
} DvbEitBase;

/* The store's flag bits. */
#define EIT_DATA_FLAG_0 (1u << 0)
#define EIT_DATA_FLAG_NVOD_PRESENT (1u << 9)
#define EIT_DATA_FLAG_EIT_RECEIVED (1u << 12)
#define EIT_DATA_FLAG_13 (1u << 13)
#define EIT_DATA_FLAG_CHECK_NVOD_EIT_PID (1u << 14)
#define EIT_DATA_FLAG_STARTUP_DONE (1u << 18)
#define EIT_DATA_FLAG_START_DATE_SET (1u << 19)

/* The store's properties beyond those the records read (epg_event.h, epg_eit.h). */
enum {
  EIT_DATA_PROPERTY_5 = 5,
  EIT_DATA_PROPERTY_LANGUAGE = 9,
  EIT_DATA_PROPERTY_SEARCH_ACTION = 11,
  EIT_DATA_PROPERTY_CURRENT_EIT_TS = 12,
  EIT_DATA_PROPERTY_ACQUIRING_EIT_TS = 13,
  EIT_DATA_PROPERTY_ENABLE_COUNT = 14,
  EIT_DATA_PROPERTY_KEYWORD = 15,
  EIT_DATA_PROPERTY_RESULT_COUNT = 16,
  EIT_DATA_PROPERTY_RESULT_EVENT = 17,
  EIT_DATA_PROPERTY_RESULT_SERVICE = 18,
  EIT_DATA_PROPERTY_CONTENT_TYPE = 19,
  EIT_DATA_PROPERTY_NVOD_LIST = 20,
  EIT_DATA_PROPERTY_NVOD_COUNT = 21,
  EIT_DATA_PROPERTY_NVOD_PRESENT = 22,
  EIT_DATA_PROPERTY_PARSE_REQUEST = 24,
  EIT_DATA_PROPERTY_FLAG_5 = 25,
  EIT_DATA_PROPERTY_FLAG_6 = 26,
  EIT_DATA_PROPERTY_FLAG_7_8 = 27,
  EIT_DATA_PROPERTY_28 = 28,
  EIT_DATA_PROPERTY_29 = 29,
  EIT_DATA_PROPERTY_REQUEST_MANAGER = 30,
  EIT_DATA_PROPERTY_SEARCH_FLAGS = 31,
  EIT_DATA_PROPERTY_NVOD_EIT_PID = 32,
  EIT_DATA_PROPERTY_CHECK_NVOD_EIT_PID = 33,
  EIT_DATA_PROPERTY_EIT_RECEIVED = 34,
  EIT_DATA_PROPERTY_FLAG_13 = 35,
  EIT_DATA_PROPERTY_SEARCH_TARGET = 36,
  EIT_DATA_PROPERTY_EPG_QUERY_SERVICE = 37,
  EIT_DATA_PROPERTY_FLAG_16_17 = 38,
  EIT_DATA_PROPERTY_EIT_TS_COUNT = 39,
  EIT_DATA_PROPERTY_EIT_TS = 40,
  EIT_DATA_PROPERTY_51 = 51
};

DvbEitBase *DvbEitBase_new(DvbSiManager *siManager);
void DvbEitBase_delete(DvbEitBase *base);
/* 1; nothing while the base is disabled. */
int DvbEitBase_proc(DvbEitBase *base, int message, uintptr_t id, uintptr_t param);
/* Modes 0, 1, 4, 8, 16 and 20 enable the base, 2, 3, 17, 18 and 19 disable it; then the
 * store's mode entry answers. */
int DvbEitBase_enterMode(DvbEitBase *base, int flags, int mode);
int DvbEitBase_exitMode(DvbEitBase *base);
/* The table data reset to the store, then the base disabled. */
void DvbEitBase_reset(DvbEitBase *base);
/* 2: enabled := value != 0. 1. */
int DvbEitBase_setProperty(DvbEitBase *base, int id, uintptr_t value);
/* 1: the store. 1. */
int DvbEitBase_getProperty(DvbEitBase *base, int id, void *out);

DvbEitData *DvbEitData_new(DvbSiManager *siManager);
void DvbEitData_delete(DvbEitData *store);
/* The SI manager's store (property 591); null, logged, without an SI manager. */
DvbEitData *DvbEitData_getHandle(void);
/* ---- The loop and the EPG modes (epg_modes.cpp) ----
 * Search status: 5 stopped (at creation and after a mode is left), 6 idle, 7 the automatic
 * other-schedule search, 1 and 2 NVOD, 4 a prepared schedule request, 9 the configured
 * frequencies' search. Search action: 0 the search step may run, 1 a tune is needed, 0xFF
 * nothing to do. The NVOD step of mode 8 is not in the box: mode 8 runs the general step as for
 * status 4. Mode 16 runs the program search's step (epg_search.h), 1059 once it finds no record. */

/* The SI loop's messages: 0 the tick (parse requests, one application EIT slot, the date and
 * standby step, the search step and its tune, then the EIT handle's tick while a stream is
 * bound and tuned), 1009 the TS switched (the handle reset; id -1 stops there; else the
 * record of the tuned frequency becomes the current one and the handle is bound to it), 1010
 * the tune failed, 1011 reset (param 1: passed to the handle), 1097 standby (id != 0 arms it
 * once, 5.5 s ahead; id 0 disarms it). 1; 0 for a switch to a frequency whose EIT comes from
 * the application manager's files, the store then unchanged. */
int DvbEitData_proc(DvbEitData *store, int message, uintptr_t id, uintptr_t param);
/* Enters module mode 1, 4, 8, 16 or 20 with the table flags (bits 0-3): the mode left first
 * (unless stopped or in status 9), each record's table mask selected, the search status set.
 * 1, 0 when other schedules are still missing or in status 9, -1 for any other mode (the mode
 * left all the same). */
int DvbEitData_enterMode(DvbEitData *store, int flags, int mode);
/* Leaves the module mode (it becomes 18): the requests cleared, the handle reset, status 5 (6
 * after standBy). Leaving while stopped only logs "stop again" and sets mode 18. 0. */
int DvbEitData_exitMode(DvbEitData *store);
/* The record to acquire next by mode and search status, or null (the search action says why). */
DvbEitTS *DvbEitData_nextSearchStep(DvbEitData *store);
/* Tunes to the TS while the search action is 1: reception control, the handle reset, the TS
 * made the next one, the tune issued. */
void DvbEitData_procEPGTune(DvbEitData *store, DvbTSManager *tsHandle);
/* 1 once the local date differs from the one remembered (the first call only remembers it):
 * the start date becomes today and the update period may fire again. */
int DvbEitData_checkDateChange(DvbEitData *store);
/* 1 once a day when the local time lies inside one of the configured EIT update periods
 * (items 83 and 84: start minute << 16 | end minute, an end below its start on the next day)
 * or past the start of the last one; 0 otherwise and without a period configured (logged). */
int DvbEitData_checkUpdatePeriod(DvbEitData *store);
/* The property tables (`out` an int32_t, a pointer-sized slot or as the id says). */
int DvbEpg_dataGetProperty(void *store, int id, void *out);
int DvbEpg_dataSetProperty(void *store, int id, uintptr_t value);
int DvbEitData_getLocalProperty(DvbEitData *store, int id, void *out);
int DvbEitData_setLocalProperty(DvbEitData *store, int id, uintptr_t value);
/* 1 when the start date is today; a start date before today is moved to today first. */
int DvbEitData_isStartDateToday(DvbEitData *store);
/* Where the EIT of a frequency comes from: EIT_SOURCE_DEMUX (3) the broadcast, 1 and 2 the
 * application manager's files. */
int DvbEitData_getEitDataSource(DvbEitData *store, uint32_t frequency);
/* 1 when today's EIT of the stream is already held; with `checkDate` 0 at once when the start
 * date is not today. The section cache keeps nothing of today apart, so this answers 0. */
int DvbEitData_queryTodayEit(DvbEitData *store, uint16_t originalNetworkId, uint16_t transportStreamId,
                             int checkDate);
/* The start day of the year; an invalid one is replaced by today's. */
int16_t DvbEitData_getStartDayOfYear(DvbEitData *store);
void *DvbEitData_getReceiveMap(DvbEitData *store);
/* Forgets the last record found and frees the EIT handle. */
int DvbEitData_resetFilters(DvbEitData *store);
/* Every record's searched flag and mask cleared. */
int DvbEitData_clearSearchState(DvbEitData *store);

/* Gives events back until `need` bytes are free: the records of other transport streams oldest
 * first, then from the last record, the record being watched only when the event heap's block
 * still cannot hold need + 2048 bytes. The free size of the global heap after it; 0 without a
 * store (null: the global one). On the SI loop or under the dvbcore lock. */
long DvbEitData_vacateEitEvents(DvbEitData *store, long need);

/* ---- The records of the transport streams (frequencies match within 4096) ---- */

/* The record of a TS handle, of a cached frequency, of ids; null when none. */
DvbEitTS *DvbEitData_findEitTS(DvbEitData *store, DvbTSManager *tsHandle);
DvbEitTS *DvbEitData_findEitTSByFrequency(DvbEitData *store, uint32_t frequency);
DvbEitTS *DvbEitData_findEitTSByIds(DvbEitData *store, uint16_t originalNetworkId, uint16_t transportStreamId);
/* The record of a TS (by its frequency, its ids updated when they changed), made when none;
 * null when the list cannot grow. */
DvbEitTS *DvbEitData_getOrCreateEitTS(DvbEitData *store, DvbTSManager *tsHandle);
/* Every record detached, then the list rebuilt from the NIT manager's transport streams (each
 * record attached, its EIT switches and services refreshed); records of transport streams the
 * NIT no longer lists are deleted, the others keep their order. 1. */
int DvbEitData_invalidateAll(DvbEitData *store);
/* The EIT service of those ids (0xFFFF network ids match any) or, with a frequency, the
 * service id on the record of that frequency. The last service found answers first, when its
 * ids are those asked. The EPG seam's DvbEitData_getEitService (the frequency of the TS
 * record it is given, or 0). */
DvbEitService *DvbEpg_findEitService(DvbEitData *store, uint16_t originalNetworkId, uint16_t transportStreamId,
                                        uint16_t serviceId, uint32_t frequency);
DvbEitService *DvbEitData_getEitServiceOfService(DvbEitData *store, SDTService *service);
/* All records' services (all), or those of the current TS's record. */
int DvbEitData_getServiceCount(DvbEitData *store, int all);
DvbEitService *DvbEitData_getServiceByIndex(DvbEitData *store, int all, int index);
/* The EIT handle when in use with that id; null otherwise. */
DvbEitHandle *DvbEitData_findEitHandle(DvbEitData *store, int id);
/* The EIT handle for those ids (taken when free, or when reset with its ids cleared); null
 * while it serves other ids. */
DvbEitHandle *DvbEitData_getEitHandle(DvbEitData *store, uint16_t originalNetworkId, uint16_t transportStreamId);
/* A frequency whose application EIT files are ready, in slot 0-31 (others refused: -1). */
int DvbEitData_setAppEitSlot(DvbEitData *store, int slot, uint32_t frequency);
/* The application manager's notice for request index 0-31: the frequency kept in that slot. */
int DvbEitData_notifyRequest(DvbEitData *store, int requestIndex, uint32_t frequency);
/* The store lets go of the last service it found when that service belongs to the record
 * (called before a record's services are freed). */
void DvbEitData_forgetServicesOf(const DvbEitTS *ts);
/* The first ready application slot whose frequency the NIT knows is cleared and its files
 * parsed; a slot the NIT does not know stops the walk. 1 when a slot was processed. */
int DvbEitData_processAppEitSlots(DvbEitData *store);
/* The store takes the array (the first list while empty, else the second). */
void DvbEitData_setServiceRequests(DvbEitData *store, DvbEitService **services, int count);
/* Each requested service parsed again from the section cache, then both lists freed. */
void DvbEitData_processServiceRequests(DvbEitData *store);
/* Clears bit ((value >> 8) & 0xF) of content word ((value & 0xFFFF) >> 12). */
void DvbEitData_markContentType(DvbEitData *store, uint32_t value);
const uint16_t *DvbEitData_getContentMap(DvbEitData *store);
/* 1 when some service of the NIT's transport streams is an NVOD reference service (type 4). */
int DvbEitData_findNvodInNit(DvbEitData *store);
/* 1 when some record has its other-schedule tables enabled. */
int DvbEitData_hasOtherScheduleTS(DvbEitData *store);
/* The next record whose other-schedule tables are wanted and not yet tried (marked as
 * tried), or null. */
DvbEitTS *DvbEitData_nextOtherScheduleTS(DvbEitData *store);
/* The next record on one of the configured EIT frequencies (in their order) not taken yet
 * (marked taken), or null. */
DvbEitTS *DvbEitData_nextConfiguredFrequencyTS(DvbEitData *store);
/* 1 when other-schedule data is still missing. */
int DvbEitData_needOtherSchedules(DvbEitData *store);
void DvbEitData_resetOtherScheduleState(DvbEitData *store);

/* ---- NVOD ---- */

/* The event of that id in the P/F list, else in the day slots; null (asserted) when none. */
EPGEvent *DvbEitService_findReferenceEvent(DvbEitService *service, uint16_t eventId);
/* 1 when a time-shifted service of the NVOD reference service holds an event of that reference
 * event (with checkPlay: one that has not ended). */
int DvbEitService_hasShiftedEvents(SDTService *reference, EPGEvent *referenceEvent, int checkPlay);
/* Appends a record to the NVOD frequency list: its new length, -1 when it cannot grow. */
int DvbEitData_addNvodTS(DvbEitData *store, DvbEitTS *ts);
/* Empties the NVOD frequency list (the NVOD-present flag with it) and frees it. */
void DvbEitData_clearNvodFrequencyList(DvbEitData *store);
/* 1 when the record is the NVOD list's last entry, else 0 (0 for an empty list). */
int DvbEitData_isLastNvodTS(DvbEitData *store, const DvbEitTS *ts);
/* The next record of the NVOD walk by search status (P/F or schedules), or null. */
DvbEitTS *DvbEitData_nextNvodTS(DvbEitData *store);
/* The pool's kept copy of the event (same event id and service ids), made when the pool has
 * none; null when the pool cannot grow or the copy cannot be made. Copies stay until
 * DvbEitData_clearEventPool or the store's end. */
EPGEvent *DvbEitData_findSearchedEvent(DvbEitData *store, const EPGEvent *event);
/* Frees every kept copy; the pool's array and capacity stay. */
void DvbEitData_clearEventPool(DvbEitData *store);
/* Looks for NVOD services on the TS: 1 when it carries one (added to the NVOD list unless
 * keepList; *readyCount counts it when its reference services all have P/F events, else
 * *incomplete is set); a TS without any has its events reset. */
int DvbEitTS_scanNvodServices(DvbEitTS *ts, int keepList, int *readyCount, int *incomplete);

/* The parse of the application's EIT files for a TS, set by whoever reads them; absent, a
 * ready slot is only cleared. */
typedef int (*DvbEpgParseAppEitFunction)(DvbEitTS *ts);
void DvbEpg_setParseAppEit(DvbEpgParseAppEitFunction parse);

#ifdef __cplusplus
}
#endif

#endif
