/* The NVOD schedules pages read: the time-shifted copies of an NVOD programme as flat schedule
 * records, and the time-shift TV entry points (no time-shift TV in this box). Each call takes
 * the dvbcore lock unless the calling thread holds it, and copies every text out. */
#ifndef DVBC_NVOD_H
#define DVBC_NVOD_H

#include <stdint.h>

#include "dvbc_epg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One time-shifted copy of a programme; the size of a programme record, its texts where a
 * programme record has them (arrays of schedules step by that size). */
typedef struct NvodScheduleRecord {
  uint16_t onid;          /* the time-shifted service's */
  uint16_t tsid;
  uint16_t refServiceId;  /* the copy's reference service and event */
  uint16_t refEventId;
  uint16_t serviceId;     /* the copy's service */
  uint16_t eventOnid, eventTsid, eventServiceId, eventId; /* the copy itself */
  uint8_t reserved1[2];
  int32_t second, minute, hour, day, month, year; /* as broadcast: month from 0, year from 1900 */
  uint8_t reserved2[12];
  int32_t duration;
  int32_t timeZone;
  double price;
  uint8_t reserved3[8];
  uint32_t langCodes[2];
  char names[2][BRELLIAN_PROGRAM_NAME_SIZE];
  char descriptions[2][BRELLIAN_PROGRAM_DESCRIPTION_SIZE];
  char extendedTexts[2][BRELLIAN_PROGRAM_EXTENDED_SIZE];
  char synopsis[BRELLIAN_PROGRAM_SYNOPSIS_SIZE];
} NvodScheduleRecord;

/* The later event when it starts at the time of day (to the second) the earlier one ends, else
 * null. Under the caller's dvbcore lock. */
EPGEvent *dvbnvod_followsOn(EPGEvent *earlier, EPGEvent *later);
/* Fills a schedule record from a time-shifted service and its copy: 1, 0 when one is missing. */
int dvbnvod_fillSchedule(SDTService *service, EPGEvent *event, NvodScheduleRecord *record);
/* The event of a programme reference and its SDT service, or null. Under the caller's lock. */
EPGEvent *dvbnvod_getEvent(const BrellianProgram *reference, SDTService **service);
/* The time-shifted copies of a programme sorted by start (operator 12: those on now, one per
 * service): the count without records or capacity, else the records filled. Every kind gives
 * the same list. */
int DVBNVOD_getSchedules(const BrellianProgram *reference, NvodScheduleRecord *records, int capacity, int kind);

/* The position, in the programme's time-shift list (the one DVBNVOD_getSchedules stored), of
 * the latest-started copy on now; -1 when none is on or there is no list. */
int DVBNVOD_getPresentProgramPosition(const BrellianProgram *reference);

/* Chooses the copy of a programme to play: direction 0 the earliest-started copy on now, -1
 * the copy before the one playing, +1 the one after it (from no time-shifted service playing:
 * the second copy, or the only one). 1 with the record filled; 0 when there is none, for
 * another direction, or when the chosen copy's service is the one playing. */
int DVBNVOD_playSchedule(const BrellianProgram *reference, NvodScheduleRecord *record, int direction);

/* The NVOD programmes: the reference events of the NVOD reference services on the NVOD streams
 * (operator 3: every EIT stream) that count by the operator's rule, as the store's kept copies.
 * The records filled up to the capacity, or the count without records. The kept copies of an
 * earlier call are dropped first. */
int DVBEPG_getNvodPrograms(BrellianProgram *records, int capacity);
/* The reference events of the NVOD reference service with that service id that have
 * time-shifted copies, as the store's kept copies: the records filled up to the capacity, or
 * the count without records; 0 when the service or its EIT service is missing. */
int DVBEPG_getRefEventsByService(int serviceId, BrellianProgram *records, int capacity);

int DVBTSTV_getPrograms(const DvbServiceRef *service, BrellianProgram *records, int capacity); /* 0 */
int DVBTSTV_getPresentProgram(const DvbServiceRef *service, BrellianProgram *record);          /* 0 */
int DVBTSTV_preparePrograms(const DvbServiceRef *service);                                     /* -1 */

#ifdef __cplusplus
}
#endif

#endif
