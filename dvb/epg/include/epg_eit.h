/* The EIT state of the EPG: one DvbEitTS per transport stream, holding one DvbEitService per
 * service of its SDT, each with a present/following list, the schedule in 15 day slots and its
 * NVOD time-shifted lists.
 *
 * DvbEitTS and DvbEitService come from the DVB core heap (dvbcore_calloc); event records, their
 * blocks and the slots' pointer arrays from the EPG event pool. Everything runs on the SI loop
 * under the DVB core's lock: nothing here locks.
 *
 * The property functions answer 1 (and 0 for a null handle, after the log line and an
 * assertion); an unknown id logs, asserts and answers 1 with nothing changed. Flag bit 24
 * (TS property 8) and flags2 bit 0 (TS property 25) are stored and read back only: nothing in
 * the EPG uses them. */
#ifndef EPG_EIT_H
#define EPG_EIT_H

#include <stdint.h>

#include "dvbc_neighbours.h"
#include "epg_event.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;
typedef struct DvbTSManager DvbTSManager;

#define EIT_DAY_SLOTS 15
/* The EPG store's properties read here. */
#define EIT_DATA_PROP_START_YEAR_DAY 2   /* int32_t[2]: year, day of the year */
#define EIT_DATA_PROP_CURRENT_SERVICE 23 /* DvbEitService * */
#define EIT_DAY_FLAGS 366
#define EIT_SCHEDULE_DATE_SIZE 11

struct DvbEitTS {
  DvbSiManager *si_manager;
  DvbTSManager *ts_handle; /* null while invalid */
  DvbEitService **services;
  int32_t service_count;
  int32_t service_capacity; /* grows by 4 */
  uint32_t countdown[2];    /* 64-bit milliseconds, low half first */
  uint32_t flags;
  uint32_t flags2;
  uint8_t ready_tag;
  uint8_t searched_mask;
  uint8_t table_mask;
  uint8_t received_days;
  char schedule_date[EIT_SCHEDULE_DATE_SIZE];
  uint8_t day_flags[EIT_DAY_FLAGS];
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint32_t frequency;
};

typedef struct DvbEitDaySlot {
  uint16_t pointer_capacity; /* grows by 16 */
  uint16_t event_count;
  uint16_t block_capacity; /* grows by 8 */
  uint16_t block_count;
  EPGEvent **blocks;
  EPGEvent **events;
  uint16_t year;
  uint16_t yday;
} DvbEitDaySlot;

struct DvbEitService {
  DvbEitTS *eit_ts;
  uint32_t frequency; /* the TS's frequency at the last SDT sync; 0 never synced */
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint16_t service_id;
  uint16_t flag_day;
  uint8_t service_type;
  uint32_t flags;
  EPGEvent **pf_events;
  int32_t pf_count;
  int32_t pf_capacity;
  int32_t schedule_count;
  int32_t event_size;
  DvbEitDaySlot day_slots[EIT_DAY_SLOTS];
  int32_t range_count;
  int32_t range_first_slot;
  int32_t window_slot;
  int32_t window_first;
  int32_t window_count;
  uint8_t day_complete[EIT_DAY_SLOTS];
  void **shift_lists; /* each: an int32_t count, then that many EPGEvent pointers */
  int32_t shift_list_count;
};

/* DvbEitTS flag bits. */
#define EIT_TS_FLAG_SCHEDULE_READY (1u << 0)
#define EIT_TS_FLAG_PF_READY (1u << 1)
#define EIT_TS_OTHER_SCHEDULE_SHIFT 2
#define EIT_TS_OTHER_PF_SHIFT 4
#define EIT_TS_PROCESS_MASK (0xFu << 6)
#define EIT_TS_FLAG_SEARCHED (1u << 11)
#define EIT_TS_FLAG_SCHEDULE_OBTAINED (1u << 12)
#define EIT_TS_FLAG_NVOD_FOUND (1u << 14)
#define EIT_TS_PF_SOURCE_SHIFT 15
#define EIT_TS_FLAG_ACTUAL_PF (1u << 19)
#define EIT_TS_FLAG_ACTUAL_SCHEDULE (1u << 20)
#define EIT_TS_FLAG_OTHER_PF (1u << 21)
#define EIT_TS_FLAG_OTHER_SCHEDULE (1u << 22)
#define EIT_TS_FLAG_PF_CONTENT (1u << 23)
#define EIT_TS_FLAG_24 (1u << 24)
#define EIT_TS_FLAG2_25 (1u << 0)
#define EIT_TS_FLAG2_STARTUP_TAKEN (1u << 1)
#define EIT_TS_FLAG2_INVALID (1u << 2)

/* DvbEitService flag bits. */
#define EIT_SERVICE_FLAG_SDT (1u << 0)
#define EIT_SERVICE_FLAG_PARSING (1u << 1)
#define EIT_SERVICE_FLAG_SDT37 (1u << 2)
#define EIT_SERVICE_FLAG_SDT36 (1u << 3)
#define EIT_SERVICE_FLAG_PF_DERIVED (1u << 4)
#define EIT_SERVICE_FLAG_HAS_EIT (1u << 6)

/* DvbEitService properties beyond the seam's (dvbc_neighbours.h). */
enum {
  EIT_SERVICE_PROP_SDT_FLAG = 0,
  EIT_SERVICE_PROP_FLAG_PARSING = 1,
  EIT_SERVICE_PROP_IDS = 2,
  EIT_SERVICE_PROP_SERVICE_TYPE = 3,
  EIT_SERVICE_PROP_FLAG_HAS_EIT = 4,
  EIT_SERVICE_PROP_TIME_SHIFT_LIST_COUNT = 6,
  EIT_SERVICE_PROP_RANGE_COUNT = 8,
  EIT_SERVICE_PROP_RANGE_EVENT = 9,
  EIT_SERVICE_PROP_TIME_WINDOW = 16,
  EIT_SERVICE_PROP_TIME_WINDOW_EVENT = 17,
  EIT_SERVICE_PROP_DAY_COMPLETE = 18,
  EIT_SERVICE_PROP_EIT_TS = 21,
  EIT_SERVICE_PROP_TS_HANDLE = 22
};

enum {
  EIT_TS_PROPERTY_FLAG_INVALID = 0,
  EIT_TS_PROPERTY_CHECK_SEARCH = 1,
  EIT_TS_PROPERTY_SERVICE_COUNT = 2,
  EIT_TS_PROPERTY_SERVICE_BY_INDEX = 3,
  EIT_TS_PROPERTY_PF_EVENT_TOTAL = 4,
  EIT_TS_PROPERTY_FLAG_PF_READY = 5,
  EIT_TS_PROPERTY_FLAG_SCHEDULE_READY = 6,
  EIT_TS_PROPERTY_SEARCHED_MASK = 7,
  EIT_TS_PROPERTY_FLAG_24 = 8,
  EIT_TS_PROPERTY_TABLE_MASK = 9,
  EIT_TS_PROPERTY_READY_TAG = 10,
  EIT_TS_PROPERTY_FLAG_SEARCHED = 11,
  EIT_TS_PROPERTY_FLAG_SCHEDULE_OBTAINED = 12,
  EIT_TS_PROPERTY_FLAG_NVOD_FOUND = 13,
  EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER = 14,
  EIT_TS_PROPERTY_DAY_COMPLETE = 15,
  EIT_TS_PROPERTY_PF_SOURCE = 17,
  EIT_TS_PROPERTY_FLAG_ACTUAL_PF = 18,
  EIT_TS_PROPERTY_FLAG_OTHER_PF = 19,
  EIT_TS_PROPERTY_FLAG_ACTUAL_SCHEDULE = 20,
  EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE = 21,
  EIT_TS_PROPERTY_FLAG_PF_CONTENT = 22,
  EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE = 23,
  EIT_TS_PROPERTY_OTHER_PF_STATE = 24,
  EIT_TS_PROPERTY_FLAG_25 = 25,
  EIT_TS_PROPERTY_FLAG_STARTUP_TAKEN = 26,
  EIT_TS_PROPERTY_IDS = 27,
  EIT_TS_PROPERTY_TS_HANDLE = 28,
  EIT_TS_PROPERTY_FREQUENCY = 29
};

/* A new record of that TS: its ids from the TS handle, P/F source 2; null when the heap is
 * exhausted. */
DvbEitTS *DvbEitTS_new(DvbSiManager *siManager, DvbTSManager *tsHandle);
/* Destroys every service, the array and the record. Null is ignored. */
void DvbEitTS_delete(DvbEitTS *ts);
/* Destroys every service and the array; count, capacity and frequency become 0. */
void DvbEitTS_clearServices(DvbEitTS *ts);
void DvbEitTS_attachTS(DvbEitTS *ts, DvbTSManager *tsHandle);
void DvbEitTS_invalidate(DvbEitTS *ts);
void DvbEitTS_setIds(DvbEitTS *ts, uint16_t originalNetworkId, uint16_t transportStreamId);
/* Stores each id that is not 0xFFFF into the TS and every service of it. */
void DvbEitTS_updateIds(DvbEitTS *ts, uint16_t originalNetworkId, uint16_t transportStreamId);
uint32_t DvbEitTS_getCachedFrequency(const DvbEitTS *ts);
void DvbEitTS_setCachedFrequency(DvbEitTS *ts, uint32_t frequency);
uint64_t DvbEitTS_getCountdown(const DvbEitTS *ts);
void DvbEitTS_setCountdown(DvbEitTS *ts, uint64_t milliseconds);
/* Subtracts `elapsed` from a non-zero countdown (never below 0). */
void DvbEitTS_decreaseCountdown(DvbEitTS *ts, uint64_t elapsed);
int DvbEitTS_getOtherScheduleState(const DvbEitTS *ts);
/* Sets the table switches of properties 18-21 from the EIT delivery configuration of the SI
 * manager: the first delivery record (item 91) within 4096 of the TS's frequency (its TS
 * handle's, or the cached one while detached), else the default record (item 89). */
void DvbEitTS_loadDeliveryFlags(DvbEitTS *ts);
int DvbEitTS_totalScheduleEvents(const DvbEitTS *ts);
void DvbEitTS_dump(const DvbEitTS *ts);

/* A zero-filled service of `ts`; null when the heap is exhausted. */
DvbEitService *DvbEitService_new(DvbEitTS *ts);
/* Eliminates its events, frees its lists and the record. Null is ignored. */
void DvbEitService_delete(DvbEitService *service);
/* An existing service with those ids unless `create`, else a new one appended; null when the
 * array cannot grow. */
DvbEitService *DvbEitTS_addService(DvbEitTS *ts, uint16_t originalNetworkId, uint16_t transportStreamId,
                                   uint16_t serviceId, int create);
/* The first service with those ids (0xFFFF network ids match any); with service id 0xFFFF and
 * no match the first service; null when none. */
DvbEitService *DvbEitTS_findService(DvbEitTS *ts, uint16_t originalNetworkId, uint16_t transportStreamId,
                                    uint16_t serviceId);
int64_t DvbEitService_getFrequency(const DvbEitService *service);
/* Follows the SDT of the TS: a service per SDT service in SDT order, refreshed (type, ids and
 * SDT flags) when its frequency stamp is not the TS's frequency; all rebuilt when the first
 * service's stamp differs (the TS moved); services gone from the SDT are kept. 0. */
int DvbEitTS_checkEitServiceUpdate(DvbEitTS *ts);

/* The events of `days` consecutive dates from (year, yday) (at most 15); the slot of the first
 * date found goes to *firstSlot (0 when none). */
int DvbEitService_findEventByDate(DvbEitService *service, int year, int yday, int days, int *firstSlot);
/* The date range of the EPG store (start date and days) counted into range_count and
 * range_first_slot; the count. */
int DvbEitService_getNumEvents(DvbEitService *service);
int DvbEitService_countRangeEvents(DvbEitService *service);
/* The index-th event counted from the first event of startSlot through the following days. */
EPGEvent *DvbEitService_getEventByDay(DvbEitService *service, int index, int startSlot);
/* The slot whose first event starts earliest (the lower on ties); 0 without events. */
int DvbEitService_getEarliestSlot(DvbEitService *service);
/* The events of today + dayOffset that are on air at startMinute or start inside the window
 * [startMinute, endMinute): an event starting at or after the window's end does not count.
 * Remembered for DvbEitService_getWindowEvent. */
int DvbEitService_countTimeWindow(DvbEitService *service, int dayOffset, int startMinute, int endMinute);
EPGEvent *DvbEitService_getWindowEvent(DvbEitService *service, int index);

/* The service properties (`io` an int32_t, a pointer-sized slot for events and lists, or as
 * the id says); DvbEitService_getProperty and _setProperty forward here through the EPG seam.
 * Set 5 adds a time-shifted list of `count` events (`value` the array): -1 when the lists
 * cannot grow, with the lists kept. */
int DvbEpg_serviceGetProperty(DvbEitService *service, int property, void *io);
int DvbEpg_serviceSetProperty(DvbEitService *service, int property, uintptr_t value, int count);

/* The TS properties (`io` an int32_t, or as the id says); DvbEitTS_getProperty forwards here
 * through the EPG seam. */
int DvbEpg_tsGetProperty(DvbEitTS *ts, int property, void *io);
int DvbEitTS_setProperty(DvbEitTS *ts, int property, int value);
/* Whether the TS's EIT data is ready (1), must be searched (2) or is of another date (3); the
 * day completeness is read for today (useToday) or for the EPG start day. */
int DvbEitTS_checkSearch(DvbEitTS *ts, int useToday);
/* The day number of a date, counting 1970-01-01 as day 1, and its day slot. */
int DvbEit_daysSince1970(int year, int yday);
int DvbEit_slotOfDay(int year, int yday);
/* 366 when the current local year is a leap year, else 365. */
int DvbEit_daysInCurrentYear(void);

/* ---- The event lists of a service ---- */

/* The day number of the local date of a UTC start (seconds, minutes, hours, day of month,
 * month 0-11, years since 1900), with that date (full year, month 1-12, day) and its day of the
 * year (0-based); -1 for a field out of range. The local time is the start plus the box's time
 * zone in seconds, so zones of half hours land on the right date. */
int DvbEitService_getDateIndex(const SdkTm *start, int *year, int *month, int *day, int *yday);
/* Frees the events, blocks and arrays of a slot and takes its count off schedule_count. */
void DvbEitService_clearDaySlot(DvbEitService *service, int slot);
/* The record the section parser fills for an event: `tableFlags` bit 0 a schedule section,
 * else a present (section 0) or following (1 or more) section. *status: 2 a new record, 1 a
 * known record to refill (its texts already freed), -1 failure (null; nothing filed). */
EPGEvent *DvbEitService_obtainEpgEvent(DvbEitService *service, const SdkTm *start, uint16_t eventId,
                                       int sectionNumber, int tableFlags, int *status);
/* Files a schedule event into the slot of its local date, sorted by start: *status 2 new, 1 an
 * event of the same start (returned as it is), -1 failure. */
EPGEvent *DvbEitService_insertEventToList(DvbEitService *service, const SdkTm *start, int *status);
/* Moves every schedule event to the slot of its local date when a change of the time zone has
 * left some on another date's slot; filing and the date-range counts call it first. */
void DvbEitService_refileDaySlots(DvbEitService *service);
/* Recomputes the present/following list from today's schedule (not for NVOD reference
 * services, nor while the TS takes them from its present/following tables). */
void DvbEitService_updatePFEventList(DvbEitService *service);
/* 1 when the event runs at the local time `now` (minutes, both ends included). */
int DvbEitEvent_isOnAir(const EPGEvent *event, const SdkTm *now, int tzMinutes);
/* Kind 1 the present/following list from the schedule, 2 the schedule parsed again, 3 both
 * (the schedule when fewer than 10 events or no complete present/following pair); 0 for a
 * null service, else 1. The EPG seam's updateService. */
int DvbEpg_updateService(uintptr_t service, int kind);
EPGEvent *DvbEitService_getEventById(DvbEitService *service, uint16_t eventId);
/* `what` bit 0 the schedule, bit 1 the present/following events; the time-shifted lists
 * always. 0. */
int DvbEitService_eliminateEvents(DvbEitService *service, int what, int section, int verbose);
/* Frees the texts of the present (0) or following (1) records, which become free. 0. */
int DvbEitService_cleanPFEvents(DvbEitService *service, int section);
/* Every schedule slot emptied; the present/following events too unless keepPf. 0. */
int DvbEitService_resetEvents(DvbEitService *service, int keepCache, int keepPf);
/* The TS's day marks, schedule date and countdown cleared; unless keepEvents every service's
 * events eliminated and (kind 1) the readiness flags cleared. 0. */
int DvbEitTS_resetEvents(DvbEitTS *ts, int kind, int keepEvents);
/* Every service not being filled reset (with cleanSelf: all but the store's current service,
 * keeping their present/following events). 0. */
int DvbEitTS_resetServiceEvents(DvbEitTS *ts, int cleanServicePointer, int keepCache, int cleanSelf);

/* ---- Readiness ---- */

/* The EPG store's search states and the DVB module modes read here. */
#define EIT_DATA_PROP_FLAG_0 4
#define EIT_SEARCH_STATUS_NVOD_PF 1
#define EIT_SEARCH_STATUS_NVOD_SCHEDULES 3
#define EIT_SEARCH_STATUS_PREPARE_SCHEDULES 4
#define EIT_SEARCH_STATUS_STOPPED SEARCH_STATUS_STOPPED
#define EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH 9
#define EIT_MODE_EPG 1
#define EIT_MODE_WATCH_TV 4
#define EIT_MODE_NVOD 8
#define EIT_MODE_SEARCH_PROGRAM 16
/* The DVB messages the readiness sends and reacts to. */
#define DVB_MESSAGE_EIT_READY 1035
#define DVB_MESSAGE_EIT_TIMEOUT 1056
#define DVB_MESSAGE_EIT_REFRESH 1071
#define DVB_MESSAGE_EIT_RESET_FLAGS 1011
#define DVB_MESSAGE_EIT_UPDATE 1065

/* What the records ask of the EPG store beyond its properties, set by the store. Absent: no
 * receive map, the start date compared with today through the store's property 1, and no
 * EIT handle to pass messages to. */
typedef struct DvbEpgStoreEntries {
  /* The receive map of the current service; its first uint16_t is that service's id. */
  const void *(*receiveMap)(void);
  /* 1 when the EPG start date is today. */
  int (*isStartDateToday)(void);
  /* Passes a DVB message to the EIT handle of that TS; 0 without one. */
  int (*eitHandleProc)(DvbEitTS *ts, int message, uintptr_t p1, uintptr_t p2);
} DvbEpgStoreEntries;
void DvbEpg_setStoreEntries(const DvbEpgStoreEntries *entries);
/* The entries set, or null. */
const DvbEpgStoreEntries *DvbEpg_storeEntries(void);

/* P/F (or schedule) of the TS is ready: flags set and the pages told as the mode wants. */
int DvbEitTS_notifyPFReady(DvbEitTS *ts, int mode);
int DvbEitTS_notifyScheduleReady(DvbEitTS *ts, int mode);
/* Kind 2: which days of the services' schedules are complete (their last event starts at 12
 * local or later); -1 when a service that must have events has none, the current service is
 * not the one being received, or every service is empty, else 1 with today as the schedule
 * date. Kind 1 sets the P/F ready flag. Other kinds: 1. */
int DvbEitTS_checkScheduleDays(DvbEitTS *ts, int kind);
/* The tables the boot-time task received whole on the TS's frequency (`pf`: actual P/F,
 * `schedule`: actual schedule) count as acquired: every service's cached sections are parsed
 * into its events, the TS's table mask gains them, and the TS is ready as after its own
 * acquisition (P/F ready; schedule ready, obtained, its ready tag and the complete days), so
 * that a page's first preparation and a programme search are answered from the cache. 1 when
 * something was taken, 0 for a null TS or nothing received. */
int DvbEitTS_takeBootTables(DvbEitTS *ts, int pf, int schedule);
/* The day-complete marks of one service: the number of days marked, -1 for a null service or
 * one that is not the current one. */
int DvbEitService_countCompleteDays(DvbEitService *service);
/* DVB messages 1011 (readiness flags reset) and 1065 (event information changed). 0. */
int DvbEitTS_proc(DvbEitTS *ts, int message, uintptr_t param, int kind);
/* What the TS waits for: 1 ready to check, 0 not, 2 present/following only (outside NVOD). */
int DvbEitTS_searchState(DvbEitTS *ts);
int DvbEitService_searchState(DvbEitService *service);
/* 0 null or not the current service of the receive map, 1 its TS has no actual schedule,
 * 2 the service the receive map is for. */
int DvbEitService_isCurrent(DvbEitService *service);
/* Frees the service's time-shifted lists: 1 when it had some. */
int DvbEitService_freeShiftLists(DvbEitService *service);

/* The parse of a service's cached EIT sections into its events (the section cache's), set by
 * whoever owns that cache; absent, a schedule request finds nothing to parse. */
typedef int (*DvbEpgParseServiceFunction)(DvbEitTS *ts, DvbEitService *service, const uint16_t ids[3]);
void DvbEpg_setParseService(DvbEpgParseServiceFunction parse);
/* Has the schedule of one service parsed again from the section cache. 1. */
int DvbEitTS_requestServiceData(DvbEitTS *ts, DvbEitService *service);

#ifdef __cplusplus
}
#endif

#endif
