/* The programme interface of the DVB core over the EPG: the flat programme record pages read,
 * the event behind a programme reference, the EPG settings, the programmes of a service, the
 * present and following programmes, a programme's place in its schedule, its play status and
 * content nibbles.
 *
 * Pages call these on their own thread while the shell loop files events: every function takes
 * the dvbcore lock for its call (unless the calling thread holds it) and copies every text into
 * the caller's record before it returns. `BrellianProgram.event` is a value for the caller: it
 * is never read back, events are found again by their references. Texts are UTF-8, cut on a
 * character boundary and always terminated. */
#ifndef DVBC_EPG_H
#define DVBC_EPG_H

#include <stdint.h>

#include "dvbc_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SDTService SDTService;

#define BRELLIAN_PROGRAM_NAME_SIZE 48
#define BRELLIAN_PROGRAM_DESCRIPTION_SIZE 256
#define BRELLIAN_PROGRAM_EXTENDED_SIZE 128
#define BRELLIAN_PROGRAM_SYNOPSIS_SIZE 128

/* `flags` of a programme record. */
#define BRELLIAN_PROGRAM_EVENT_FLAGS_MASK 0x3u
#define BRELLIAN_PROGRAM_RUNNING_SHIFT 2
#define BRELLIAN_PROGRAM_RUNNING_MASK (0x7u << 2)
#define BRELLIAN_PROGRAM_SCRAMBLED (1u << 5)
#define BRELLIAN_PROGRAM_AGE_SHIFT 6
#define BRELLIAN_PROGRAM_AGE_MASK (0xFFu << 6)

/* A programme, filled from an EPG event (callers step arrays of them by the whole record). The
 * first four fields are a programme reference. */
typedef struct BrellianProgram {
  uint16_t onid;
  uint16_t tsid;
  uint16_t serviceId;
  uint16_t eventId;
  uintptr_t event; /* the event the record was filled from; a value only */
  int32_t second, minute, hour, day, month, year; /* the start as broadcast: month from 0, year from 1900 */
  uint8_t reserved1[12];
  int32_t duration; /* seconds */
  int32_t timeZone; /* seconds east of UTC when the record was filled */
  double price;     /* 0 when the event has none */
  uint8_t content1;
  uint8_t content2;
  uint8_t reserved2[2];
  uint32_t flags;
  uint32_t langCodes[2]; /* ISO 639, first letter highest; 0 when absent */
  char names[2][BRELLIAN_PROGRAM_NAME_SIZE];
  char descriptions[2][BRELLIAN_PROGRAM_DESCRIPTION_SIZE];
  char extendedTexts[2][BRELLIAN_PROGRAM_EXTENDED_SIZE];
  char synopsis[BRELLIAN_PROGRAM_SYNOPSIS_SIZE];
} BrellianProgram;

/* A programme reference is the first four fields of a record; a service reference three ids
 * (onid, tsid, service id) laid out at a stride of 8 bytes. */
typedef struct DvbServiceRef {
  uint16_t onid;
  uint16_t tsid;
  uint16_t serviceId;
  uint16_t reserved;
} DvbServiceRef;

#define DVB_EPG_CONFIG_NVOD_FLAG 0x1u
typedef struct DvbEpgConfig {
  char startDate[24]; /* "%d/%d/%d": year, month, day */
  uint32_t numDays;
  uint32_t flags; /* bit 0: the NVOD flag */
} DvbEpgConfig;

/* The event of a programme reference, its SDT service and EIT service (either out may be null);
 * makes that service the store's current one. Null when any is missing. The caller holds the
 * dvbcore lock and reads the event only while it does. */
EPGEvent *dvbepg_getEPGEvent(const BrellianProgram *reference, SDTService **service, DvbEitService **eitService);
/* The event of an EIT service with that id, or null. Under the caller's dvbcore lock. */
EPGEvent *dvbepg_eventById(DvbEitService *eitService, uint16_t eventId);
/* Fill the base fields (ids and event) or the whole record from an event; 1, 0 for a null
 * event or record (logged). Under the caller's dvbcore lock. */
int dvbepg_EPGEventToBrellianProgramBase(EPGEvent *event, BrellianProgram *record);
int dvbepg_EPGEventToBrellianProgram(EPGEvent *event, BrellianProgram *record);

/* The EPG settings: start date, days and NVOD flag. 1; 0 for a null record or no store. A start
 * date the store refuses leaves the settings as they were. */
int DVBEPG_getConfig(DvbEpgConfig *config);
int DVBEPG_setConfig(const DvbEpgConfig *config);
/* The store's answer to a page's wish for the service's programmes: 1 ready, 0 requested, -1
 * stopped store or unknown service. */
int UvoDvbServiceInstanceCtx_preparePrograms(const DvbServiceRef *service);
/* The programmes of a service in the EPG window, advertisements left out (for an NVOD reference
 * service its reference events that have time-shifted copies): the count, records filled up to
 * the capacity (with no records or capacity 0 the whole count). 0 once the EPG has stopped or
 * the service or its EIT service is missing. */
int DVBEPG_getPrograms(const DvbServiceRef *service, BrellianProgram *records, int capacity);
/* The same with the base fields only; an NVOD reference service walks 7 days from the start
 * date, and with operator 12 only the events on now. */
int DVBEPG_getProgramBases(const DvbServiceRef *service, BrellianProgram *records, int capacity);
/* Today's events of the service's EIT service (day offset 0, minutes 0 to 1440): *count the
 * number of them, the result the records filled. */
int DVBEPG_getServiceEvents(const DvbServiceRef *service, BrellianProgram *records, int capacity, int *count);
/* The present (following) programme of every service of the NIT's streams but NVOD ones whose
 * content nibbles match the filter (two ints, -1 for any; the keys are the values not -1; one
 * key compares the level-1 nibble with the first value). The count, up to the capacity when
 * records are given. */
int DVBEPG_getPresentPrograms(BrellianProgram *records, int capacity, const int *filter);
int DVBEPG_getFollowingPrograms(BrellianProgram *records, int capacity, const int *filter);
/* The programme of a reference; 1, 0 when there is none. */
int DVBEPG_getProgram(const BrellianProgram *reference, BrellianProgram *record);
/* The present (following) programme of a service, when its duration is not 0; 1, else 0. */
int DVBEPG_getPresentProgram(const DvbServiceRef *service, BrellianProgram *record);
int DVBEPG_getFollowingProgram(const DvbServiceRef *service, BrellianProgram *record);
/* The index of the programme among its service's schedule events, advertisements not counted;
 * -1 when not found or for an NVOD reference service. */
int DVBEPG_getPresentProgramPosition(const BrellianProgram *reference);
/* 1 not begun, 0 on now, -1 ended or no event. */
int DVBProgram_getPlayStatus(const BrellianProgram *reference);
/* The two content nibbles: 2 with no array or capacity 0; else the count written; 0 without an
 * event. */
int DVBProgram_getContentNibbles(const BrellianProgram *reference, uint16_t *nibbles, int capacity);
/* Asks the store for the programmes of the services (those known to the SI manager): 1 when
 * one was known, its EIT service then requested; 0 with none. */
int DVBEPG_requestPrograms(const DvbServiceRef *services, int count);
/* The content types that occur: type -1 the level-1 types, 0-15 the level-2 types of that
 * level-1 type, any other none. Written up to the capacity when an array is given; the count. */
int DVBEPG_getContentTypes(uint16_t *types, int capacity, int type);
/* ---- Programme texts ----
 * Languages are 24-bit ISO 639 codes (first letter highest); 0 asks for the EPG's current
 * language (the current user's). "zho" finds a name tagged "chi". Texts are cut on a character
 * boundary within `size`; broadcast texts come out with '<', '>', '&' and '"' escaped. */

/* The name in that language: a name of the record (*isDefault 0) or the fixed "no name" text of
 * the language (*isDefault 1). 1, 0 without a record. */
int DVBProgram_getName(const BrellianProgram *record, uint32_t language, char *buffer, int size, int *isDefault);
/* The short description likewise, with the fixed "no information" texts. */
int DVBProgram_getDescriptionByLang(const BrellianProgram *record, uint32_t language, char *buffer, int size,
                                    int *isDefault);
/* The record's synopsis. 1, 0 without a record. */
int DVBProgram_getSynopsis(const BrellianProgram *record, int unused, char *buffer, int size);
/* The event's extended text (extended set) or description in the EPG language (operators 1
 * and 31: the event's synopsis). 1, 0 without an event or text. */
int DVBProgram_getDescription(const BrellianProgram *reference, int unused, char *buffer, int size, int extended);
/* The audio languages of a time-shifted copy's event: entries "pid:lan", each terminated,
 * while they fit (the PID 0 when the programme is not on now; on now, one entry). The number
 * written (without a buffer, the number there are); 0 without an event. */
typedef struct NvodScheduleRecord NvodScheduleRecord;
int DVBProgram_getLangCodes(const NvodScheduleRecord *record, char *buffer, int size);

/* ---- The programme search ---- */
#define DVB_PROGRAM_SEARCH_KEYWORD_SIZE 260
typedef struct DvbProgramSearch {
  char keyword[DVB_PROGRAM_SEARCH_KEYWORD_SIZE]; /* by name; UTF-8 */
  uint32_t frequency;   /* by name: 0 all streams of the current user's channels, else one (decimal) */
  uint16_t serviceId;   /* by name: 0 all services */
  uint16_t serviceType; /* by name: the low byte restricts the services, 0xFFFF none */
  uint8_t content1;     /* by content: level-1 nibble */
  uint8_t content2;     /* by content: level-2 nibble, 255 any */
  uint16_t searchKind;  /* 0 by name, 1 by content type (in the "searchProgram" mode only) */
} DvbProgramSearch;
/* Starts a programme search over the EPG: 0 started (the EPG ends it with SI control 1059), 1
 * when the results of an equal earlier search are still there, -1 on an error (logged, and
 * SI control 1059 sent with 0xFFFF0000). */
int DVBEPG_searchPrograms(const DvbProgramSearch *request);
typedef struct BrellianService BrellianService;
/* The search results whose services are in the current user's channel list (with the window
 * flag, those inside the EPG window): the count, records and services filled up to the
 * capacity when given. */
int searchProgram(BrellianProgram *records, BrellianService *services, int capacity, int window);

/* 1 for a record pointer that is not null. */
int DVBProgram_isValid(const BrellianProgram *record);
int DVBProgram_isValid2(const BrellianProgram *record);

#ifdef __cplusplus
}
#endif

#endif
