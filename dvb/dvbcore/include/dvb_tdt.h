/* The time tables: the TDT manager (owned by the SI manager) and the TOT manager it owns. After
 * each switch of transport stream each reads one section from PID 0x14 and hands the broadcast
 * UTC time (and from the TOT the local time offset) out as DVB message 1012. Both run on the
 * "dvb-si" loop; their section callbacks come through the SI engine's filter table on the same
 * loop. The parsers are pure functions over the section bytes (the fuzz targets call them). */
#ifndef DVB_TDT_H
#define DVB_TDT_H

#include <stdint.h>

#include "dvbsi_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;
typedef struct DvbTdtManager DvbTdtManager;
typedef struct DvbTotManager DvbTotManager;

/* The record sent with message 1012: UTC as broadcast, and the local time offset in seconds
 * (DVB_TIME_NO_OFFSET when the table gives none). */
typedef struct DvbTimeRecord {
  int32_t year, month, day, hour, minute, second, offset;
} DvbTimeRecord;
#define DVB_TIME_NO_OFFSET ((int32_t)0x80000000)

/* Filter states of the table managers. */
enum { DVB_TABLE_IDLE = 1, DVB_TABLE_WAIT_ADD = 4, DVB_TABLE_FILTERING = 6, DVB_TABLE_PARSED = 7 };

struct DvbTotManager {
  DvbSiManager *si;
  int32_t filter_index;
  int32_t addFailCount;
  int64_t filter_time;
  uint8_t filter_status;
  uint32_t timeout;
  uint32_t flags; /* bit 0 a TOT was parsed; bit 1 take the TOT during a search */
};

struct DvbTdtManager {
  DvbSiManager *si;
  DvbTotManager *tot;
  int32_t filter_index;
  int32_t addFailCount;
  int64_t filter_time;
  uint32_t timeout;
  uint8_t filter_status;
  uint8_t missedCount;
  uint32_t flags; /* bit 0 a TDT set the time; bit 1 take the TDT during a search */
};

/* Results of the parsers. */
enum {
  DVB_TIME_OK = 0,
  DVB_TIME_NOT_TABLE = -1, /* null, or another table_id */
  DVB_TIME_SHORT = -2,     /* fewer bytes than the fields read */
  DVB_TIME_BAD_BCD = -3,   /* a digit above 9, or an hour, minute or second out of range */
  DVB_TIME_BAD_MJD = -4    /* below 15079 (1900-03-01) */
};

/* UTC_time (5 bytes: MJD, BCD hh mm ss) into the record's date and time fields. */
int DvbTime_parseUtc(const uint8_t *bytes, DvbTimeRecord *out);
/* A TDT section (table_id 0x70): the record with offset DVB_TIME_NO_OFFSET. */
int DvbTime_parseTdt(const uint8_t *section, int length, DvbTimeRecord *out);
/* A TOT section (table_id 0x73): the record with the offset of the last whole local time
 * offset entry, DVB_TIME_NO_OFFSET without one. The loop ends where the delivered bytes end. `entries` (may be
 * null) gets the number of entries read. */
int DvbTime_parseTot(const uint8_t *section, int length, DvbTimeRecord *out, int *entries);

DvbTdtManager *DvbTdtManager_new(DvbSiManager *si);
void DvbTdtManager_delete(DvbTdtManager *tdt);
int DvbTdtManager_proc(DvbTdtManager *tdt, int code, uintptr_t p1, uintptr_t p2);
/* 1 the take-during-search flag (int32_t), 3 the TOT manager (pointer). -1 otherwise. */
int DvbTdtManager_getLocalProp(DvbTdtManager *tdt, int index, void *out);
int DvbTdtManager_setLocalProp(DvbTdtManager *tdt, int index, uintptr_t value);
int DvbTdtManager_isReady(DvbTdtManager *tdt);
int DvbTdtManager_parse(void *owner, const uint8_t *section, int length);

DvbTotManager *DvbTotManager_new(DvbSiManager *si);
void DvbTotManager_delete(DvbTotManager *tot);
int DvbTotManager_proc(DvbTotManager *tot, int code, uintptr_t p1, uintptr_t p2);
int DvbTotManager_setProperty(DvbTotManager *tot, int index, uintptr_t value);
int DvbTotManager_isReady(DvbTotManager *tot);
int DvbTotManager_parse(void *owner, const uint8_t *section, int length);

/* Shared by both managers: the filter of table `tableId` on PID 0x14 in the SI manager's table
 * (the table's answer), and configuration item `item`'s time-out (30 s when it gives none). */
int DvbTime_addFilter(DvbSiManager *si, uint8_t tableId, void *owner, DvbFilterCallback callback);
uint32_t DvbTime_timeout(DvbSiManager *si, int item);
/* A manager's filter fields, for the tick that adds the filter once it is due. */
typedef struct DvbTimeFilterState {
  int32_t *index;
  int32_t *fails;
  int64_t *time;
  uint8_t *status;
} DvbTimeFilterState;
enum { DVB_TIME_HELD = 0, DVB_TIME_ADDED = 1, DVB_TIME_WAITING = -1, DVB_TIME_GAVE_UP = -2 };
/* Held while the assign-table state is set; waiting during a search (unless taken during
 * searches) and until the filter time; added (status 6); or, after the sixth failed addition,
 * given up (status 1). A failure retries 1000 ms later. */
int DvbTime_addWhenDue(DvbSiManager *si, uint8_t tableId, void *owner, DvbFilterCallback callback,
                       int takeDuringSearch, DvbTimeFilterState *state);

/* The broadcast time of day (UTC + 8 h) minus the SDK clock, in milliseconds; 0 until a TDT. */
int64_t DvbTime_getBroadcastTimeOffset(void);

#ifdef __cplusplus
}
#endif

#endif
