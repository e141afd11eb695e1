/* The EIT handle: the section filters of one transport stream's EIT tables. Four table
 * handles, one per kind (0: actual present/following 0x4E, 1: other present/following 0x4F,
 * 2: actual schedule 0x50-0x5F, 3: other schedule 0x60-0x6F), each with a small state machine
 * that adds its filter through the SI manager's filter table, keeps the bookkeeping that
 * decides when its table is complete, applies its time-outs and tells the TS record that its
 * data is ready.
 *
 * Present/following tables keep one record per service with the version and CRC of sections
 * 0, 1 and 2 (a higher section_number is kept under 2, where a new CRC alone is no change); a
 * section with a CRC of 0 is refused. A section is "seen" once its CRC is stored, so version 0
 * is compared like any other version.
 *
 * The actual schedule table files its sections in the section cache and its segment
 * bookkeeping, parses them (all in module mode 8, else once the start-up is over only the
 * current service's, all without one) and removes its filter when complete; without the actual
 * schedule switched on (outside search status 9) it adds no filter and ends by time-out, or
 * with the operators that keep old sections asks the store to parse the held ones.
 *
 * In module mode 8 with search status 4 the actual present/following filter is kept when the
 * actual schedule is ready (the removal would depend on a store setting that does not exist).
 *
 * Everything runs on the SI loop under the DVB core's lock: the filter callbacks and the
 * ticks arrive there. A table's "in callback" bit keeps a callback from re-entering itself.
 * The events of each section are filed under the DVB core's EPG data lock as well, which the
 * core's present/following and schedule refreshes take from other threads. */
#ifndef EPG_EIT_HANDLE_H
#define EPG_EIT_HANDLE_H

#include <stdint.h>

#include "dvbc_neighbours.h"
#include "epg_eit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One service of a present/following table: versions and CRCs of sections 0-2 (0: not seen). */
typedef struct EitPFSectionRecord {
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint16_t service_id;
  uint8_t table_id;
  uint8_t last_section; /* segment_last_section_number of the first section, at most 2; 0 unknown */
  uint8_t version[3];
  uint32_t crc[3];
} EitPFSectionRecord;

/* The sections received of one schedule table of one service: bit 0x80 >> (n & 7) of byte
 * n >> 3 for section n; last_section_number as received, 0xF8 once the table was widened. */
typedef struct EitTableSectionMap {
  uint8_t bits[32];
  uint8_t table_id;
  uint8_t last_section_number;
} EitTableSectionMap;

typedef struct EitServiceSegments {
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint16_t service_id;
  uint8_t last_table_offset; /* the highest last_table_id seen, less 0x50 or 0x60 */
  uint8_t table_count;
  uint8_t table_capacity; /* grows by 2 */
  EitTableSectionMap **tables;
} EitServiceSegments;

/* The schedule bookkeeping of one table handle. */
typedef struct EitSegmentList {
  int32_t service_count;
  int32_t service_capacity; /* grows by 4 */
  EitServiceSegments **services;
  int32_t total_segment;
  int32_t receive_segment_nums;
  int32_t refresh_count;
  uint64_t refresh_time;
  uint64_t deadline; /* ms; 0 before the first section */
  DvbEitService *refresh_service;
  int32_t refresh_event_count;
} EitSegmentList;

/* Files one schedule section (`handleTableId` 0x50 or 0x60) with the operator of
 * configuration item 2 at the SDK clock's time: 1 when every service has every table up to its
 * last_table_id, the sections counted reach the total expected and the completion window
 * (3000 ms from the first section, 11000 for 0x60; 5000 more with operator 61) has passed; 0
 * otherwise (operator 7: never 1); -1 when the bookkeeping cannot grow, counts unchanged. */
int DvbEitManager_addSegment(EitSegmentList *segments, int handleTableId, const uint8_t *section, int length);
/* The same at `now` with operator `op`. */
int DvbEitManager_addSegmentAt(EitSegmentList *segments, int handleTableId, const uint8_t *section, int length,
                               uint64_t now, int op);
/* Every map and record freed, the list zeroed. */
void DvbEitManager_freeScheduleSegments(EitSegmentList *segments);

typedef struct DvbEitTableHandle DvbEitTableHandle;
struct DvbEitHandle;

/* A table's step: (table, now in ms, module mode, called from a time-out). */
typedef void (*DvbEitTableStep)(DvbEitTableHandle *table, uint64_t now, int mode, int fromTimeout);

/* Table states. */
enum {
  EIT_TABLE_NEEDS_FILTER = 4,
  EIT_TABLE_PF_FILTERING = 5, /* also: schedule finished */
  EIT_TABLE_FINISHED = 5,
  EIT_TABLE_SCHEDULE_FILTERING = 6,
  EIT_TABLE_SCHEDULE_COMPLETE = 7
};

/* Table flag bits. */
#define EIT_TABLE_ACTIVE (1u << 0)
#define EIT_TABLE_KIND_SCHEDULE (1u << 1)
#define EIT_TABLE_KIND_ACTUAL (1u << 2)
#define EIT_TABLE_READY (1u << 3)
#define EIT_TABLE_IN_CALLBACK (1u << 4)
#define EIT_TABLE_ALL_DATA (1u << 5)
#define EIT_TABLE_TIMED_OUT (1u << 6)
#define EIT_TABLE_FROM_CACHE (1u << 9)
#define EIT_TABLE_INDEX_SHIFT 10

struct DvbEitTableHandle {
  struct DvbEitHandle *owner;
  EitSegmentList segments; /* schedule tables */
  uint8_t table_id;
  uint8_t last_table_id;
  uint8_t state;
  int32_t filter_index; /* 1-based filter table index; 0 none */
  uint64_t next_time;   /* ms the state machine measures its waits from; 0 unset */
  uint64_t timeout;     /* ms */
  uint16_t pf_count;
  uint16_t pf_capacity; /* grows by 4 */
  EitPFSectionRecord *pf_records;
  DvbEitService *cached_service;
  DvbEitTableStep step;
  uint32_t flags;
};

/* Status bits of the handle. */
#define EIT_HANDLE_PROCESS_MASK 0xFu   /* tables to acquire: 1 actual P/F, 2 actual schedule, 4 other P/F, 8 other schedule */
#define EIT_HANDLE_DONE_SHIFT 4        /* tables found complete */
#define EIT_HANDLE_PENDING_SHIFT 8     /* schedule tables pending in the readiness decision */
#define EIT_HANDLE_REQUESTED_SHIFT 12  /* tables requested */
#define EIT_HANDLE_ACTUAL_PF_ON (1u << 17)
#define EIT_HANDLE_OTHER_PF_ON (1u << 18)
#define EIT_HANDLE_ACTUAL_SCHEDULE_ON (1u << 19)
#define EIT_HANDLE_OTHER_SCHEDULE_ON (1u << 20)
#define EIT_HANDLE_PF_NOTIFIED (1u << 21)
#define EIT_HANDLE_SCHEDULE_NOTIFIED (1u << 22)
#define EIT_HANDLE_OTHER_SCHEDULE_DONE (1u << 23)

/* What the filters handed the handle since its initialisation, section by section: every
 * section received is counted once more as filed (a P/F section parsed into the store, a
 * schedule section marking a segment not held before), duplicate (a P/F section whose
 * version and CRC are held, a schedule segment already marked) or refused (a P/F section with
 * a CRC field of 0, a schedule section whose bookkeeping could not be allocated). */
typedef struct DvbEitIntake {
  uint64_t received;
  uint64_t filed;
  uint64_t duplicate;
  uint64_t refused;
} DvbEitIntake;

typedef struct DvbEitHandle {
  uint32_t flags; /* bit 0 taken by the store */
  uint16_t id;
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  DvbSiManager *si_manager;
  DvbEitTS *eit_ts; /* null while free */
  DvbEitTableHandle tables[4];
  int32_t op; /* the operator code, read at initialisation */
  uint32_t status;
  DvbEitIntake intake;
} DvbEitHandle;

/* The filter requests' words and buffers. */
enum {
  EIT_FILTER_FLAGS_ACTUAL_PF = 0x401005,
  EIT_FILTER_FLAGS_OTHER_PF = 0x400046,
  EIT_FILTER_FLAGS_ACTUAL_SCHEDULE = 0x400047,
  EIT_FILTER_FLAGS_OTHER_SCHEDULE = 0x400048,
  EIT_OTHER_SCHEDULE_BUFFER = 0x40000,
  EIT_FILTER_BUFFER = 8192,
  EIT_PF_TIMEOUT_MS = 2000,
  EIT_OTHER_PF_TIMEOUT_MS = 5000,
  EIT_FILTER_RETRY_MS = 1000
};

/* Table ids, kinds, indexes, steps and time-outs (2000 and 5000 ms for the P/F tables,
 * configuration items 75 and 76 for the schedule tables), the id and the operator. */
void DvbEitHandle_init(DvbEitHandle *handle, DvbSiManager *siManager, int id);
/* Binds `ts` when `force` is set or none is bound yet. */
void DvbEitHandle_setTS(DvbEitHandle *handle, DvbEitTS *ts, int force);
/* Binds the handle to `ts` and enables the tables of its table mask. */
void DvbEitHandle_bindTS(DvbEitHandle *handle, DvbEitTS *ts);
/* Every filter removed, the bookkeeping freed, every table back to state 4; without keepTs
 * the TS is forgotten too. */
void DvbEitHandle_reset(DvbEitHandle *handle, int keepTs);
/* The loop's messages: 0 tick, 1 (kind 2: earliest time into a uint64_t, kind 3: times moved
 * back by param ms), 1010 tune failed, 1011 and 1064 (kind 5: reset; kind 2: restart the
 * tables of mask param), 1065 (the actual schedule taken from the section cache: the number of
 * its blocks held for the stream). Low word: the result. */
uint64_t DvbEitHandle_proc(DvbEitHandle *handle, int message, uintptr_t kind, uintptr_t param);
/* Filter type 0 actual P/F, 1 other P/F, 2 actual schedule, 3 other schedule (4: nothing). */
void DvbEitManager_removeFilter(DvbEitHandle *handle, int filterType);
/* (Re)starts one table: eitType 1, 4, 2 or 8 with its index 0-3. */
void DvbEitManager_updateEitHandle(DvbEitHandle *handle, int eitType, int index);

/* The P/F filters' section callback (owner: the table handle): the bytes walked. */
int DvbEitHandle_parse1(void *table, const uint8_t *buffer, int length);
/* The schedule filters' section callback: `length` while more is expected, also when the
 * table completes (its filter then removed). */
int DvbEitHandle_onScheduleSection(void *table, const uint8_t *buffer, int length);
/* One section of the table: its segment marked in the receive map (schedule tables outside
 * module mode 8), a P/F table's version bookkeeping, then its events filed under the DVB
 * core's EPG data lock into the service of its ids (the table's cached service, the TS's, the
 * store's) and the TS's countdown set. -1 refused (a null argument, a section shorter than
 * its header or than section_length says, a P/F section with a CRC of 0), 0 an unchanged P/F
 * section, else the section's length. */
int DvbEitHandle_parseSection(DvbEitTableHandle *table, const uint8_t *section, int length, uint64_t now, int mode);
/* Parses each whole section of the buffer whose three ids are the service's (every section
 * when it is null); the bytes walked (a section running past the buffer ends the walk). */
int DvbEitHandle_parse2(DvbEitTableHandle *table, const uint8_t *buffer, int length, DvbEitService *service);
/* The refresh check after a schedule section of the actual table: once 500 ms have passed
 * since the first call and the received segments reach 20, 40 and 70 percent of the total (no
 * threshold with operators 9, 22, 12, 32, 38 and 61), at most three times, the TS's schedule
 * is marked obtained (outside module mode 8) and, when the store's current service has new
 * events in the date range whose last has not ended, 1071 goes out with its
 * transport_stream_id. Other tables are not checked. */
void DvbEitHandle_checkRefresh(EitSegmentList *segments, DvbEitTableHandle *table);
/* 1 when every service of the P/F table has its sections (also finishes a filtering schedule
 * table). */
int DvbEitHandle_checkComplete(DvbEitTableHandle *table, uint64_t now, int mode);
/* The table's data is ready: the TS is told, then what comes next is decided. */
void DvbEitHandle_notifyReady(DvbEitTableHandle *table, int mode);

#ifdef __cplusplus
}
#endif

#endif
