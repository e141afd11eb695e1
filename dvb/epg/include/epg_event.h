/* The EPG's event record: one event of the event information table, with its ids, its start
 * and duration as broadcast (MJD date turned into year, month and day; BCD UTC time; BCD
 * duration), its texts in up to two languages and the fields of its descriptors.
 *
 * Records and every text they own come from the DVB core's EPG event pool (dvbcore_event_*).
 * Nothing here locks: the functions run on the caller's thread, which inside the EPG is the
 * SI loop holding the DVB core's lock. A text handed out by EPGEvent_getProperty points into
 * the record (or is a constant) and stays valid only until the caller releases that lock: the
 * section parser frees and refills texts when an event is received again. Callers outside the
 * EPG copy texts out while they hold the lock.
 *
 * Choices this record makes:
 * - Private descriptor 0xC2: its type, two texts and four 12-bit values are stored and read
 *   back (properties 25-31); its two 24-bit codes are stored only.
 * - Bits 5-6 of `flags` are kept as received; nothing in the EPG writes them.
 *
 * Every function returns 0 for success and -1 for failure unless said otherwise. */
#ifndef EPG_EVENT_H
#define EPG_EVENT_H

#include <stddef.h>
#include <stdint.h>

#include "dvbc_neighbours.h"
#include "sdk_time.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SDTService SDTService;

/* Language codes: ISO 639 in the low 24 bits, first letter highest. */
#define EPG_LANGUAGE_CHI 0x636869u
#define EPG_LANGUAGE_ENG 0x656e67u
/* The id of a record that is not time-shifted (both reference ids). */
#define EPG_NO_REFERENCE 0xFFFFu

/* The fixed texts, UTF-8. */
#define EPG_TEXT_NO_NAME_CHI "\xe6\xb2\xa1\xe6\x9c\x89\xe8\x8a\x82\xe7\x9b\xae\xe5\x90\x8d\xe7\xa7\xb0"
#define EPG_TEXT_NO_NAME "no name!"
#define EPG_TEXT_NO_INFORMATION "no information!"

/* `flags` bits. */
#define EPG_EVENT_FLAG_FREE_CA 0x2u
#define EPG_EVENT_RUNNING_SHIFT 2
#define EPG_EVENT_RUNNING_MASK 0x1Cu
#define EPG_EVENT_FLAG_BIT6 0x40u

typedef struct EPGEventParts {
  char **texts;       /* one text per descriptor_number, or null */
  uint32_t language;  /* bits 0-23 the language, bits 24-31 the array's length */
} EPGEventParts;

typedef struct EPGEventComponent {
  uint8_t stream_content; /* 4 bits; 2 is audio */
  uint8_t component_type;
  uint8_t component_tag;
  uint8_t reserved;
  uint32_t language;      /* 24 bits */
  char *text;             /* the descriptor's text bytes, unconverted */
} EPGEventComponent;

struct EPGEvent {
  uint32_t flags;
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint16_t service_id;
  uint16_t event_id;
  uint32_t duration; /* BCD hhmmss in bits 16-23, 8-15, 0-7 */
  uint8_t start_year; /* year - 1900 */
  uint8_t start_month; /* 1-12 */
  uint8_t start_day;   /* 1-31 */
  uint8_t start_hour;  /* BCD, UTC */
  uint8_t start_minute;
  uint8_t start_second;
  uint8_t section_number;
  uint8_t table_id; /* 0 in a cleaned record */
  uint32_t language[2];
  char *name[2];
  char *short_text[2];
  uint16_t content;
  uint16_t ca_system_id;
  EPGEventParts extended_parts[2];
  EPGEventComponent components[2];
  int32_t rating;
  uint32_t country_code;
  uint16_t reference_service_id;
  uint16_t reference_event_id;
  char *c2_text2;
  uint8_t c2_type;
  uint32_t c2_code1;
  uint32_t c2_code2;
  uint16_t c2_value1;
  uint16_t c2_value2;
  uint16_t c2_value3;
  uint16_t c2_value4;
  char *c2_text1;
  char *price;
  char *special;
  char *synopsis;
  uint32_t synopsis_length; /* bits 0-15 */
  char *extended_text[2];
  char *series_key;
  int32_t episode_key;
  int32_t episode_status;
  int32_t last_episode;
};

/* The properties of EPGEvent_getProperty beyond the seam's (dvbc_neighbours.h). For 2, 3 and 36
 * `io` holds the wanted language code (uintptr_t, 0 for any) on the way in and the text
 * (const char *) on the way out; char buffers hold 9 bytes for 4-6 and 12 for 10. */
enum {
  EPG_EVENT_PROP_SHORT_TEXT = 3,       /* text */
  EPG_EVENT_PROP_START_DATE = 4,       /* char[9] "%4d%02d%02d" */
  EPG_EVENT_PROP_START_TIME = 5,       /* char[9] "hh:mm:ss" (UTC) */
  EPG_EVENT_PROP_DURATION_TEXT = 6,    /* char[9] "hh:mm:ss" */
  EPG_EVENT_PROP_SECTION = 7,          /* int32_t */
  EPG_EVENT_PROP_FLAG_BIT6 = 8,        /* int32_t: 2 when flags bit 6 is set */
  EPG_EVENT_PROP_FREE_CA = 9,          /* int32_t */
  EPG_EVENT_PROP_RUNNING_TEXT = 10,    /* char[12] */
  EPG_EVENT_PROP_RECORD_SIZE = 11,     /* int32_t; allowed with a null event */
  EPG_EVENT_PROP_IDS = 12,             /* uint16_t[3] */
  EPG_EVENT_PROP_CONTENT = 13,         /* uint16_t */
  EPG_EVENT_PROP_MINIMUM_AGE = 14,     /* int32_t: rating byte + 3 */
  EPG_EVENT_PROP_PRICE = 15,           /* text */
  EPG_EVENT_PROP_COMPONENT_TEXT = 16,  /* text of component 0 */
  EPG_EVENT_PROP_LANGUAGE = 17,        /* int32_t: slot 0's code */
  EPG_EVENT_PROP_SYNOPSIS = 18,        /* text */
  EPG_EVENT_PROP_AUDIO_LANGUAGES = 21, /* int32_t count, then int32_t codes */
  EPG_EVENT_PROP_AUDIO_TAGS = 22,      /* uint8_t count, then uint8_t tags */
  EPG_EVENT_PROP_C2_TEXT1 = 25,
  EPG_EVENT_PROP_C2_TEXT2 = 26,
  EPG_EVENT_PROP_C2_TYPE = 27,
  EPG_EVENT_PROP_C2_VALUE1 = 28,
  EPG_EVENT_PROP_C2_VALUE2 = 29,
  EPG_EVENT_PROP_C2_VALUE3 = 30,
  EPG_EVENT_PROP_C2_VALUE4 = 31,
  EPG_EVENT_PROP_TABLE_SECTION = 32,   /* int32_t: table_id << 8 | section_number */
  EPG_EVENT_PROP_PLAY_STATUS = 33,     /* int32_t */
  EPG_EVENT_PROP_RATING = 34,          /* uint8_t */
  EPG_EVENT_PROP_EXTENDED_TEXT = 36,   /* text */
  EPG_EVENT_PROP_SERIES_KEY = 37,      /* text */
  EPG_EVENT_PROP_EPISODE_STATUS = 38,  /* int32_t */
  EPG_EVENT_PROP_LAST_EPISODE = 39,    /* int32_t */
  EPG_EVENT_PROP_EPISODE_KEY = 40      /* int32_t */
};

/* The EPG store's properties the record reads (the store answers through the EPG seam). */
#define EIT_DATA_PROP_START_DATE 1 /* char[32] "%d/%d/%d": year, month, day */
#define EIT_DATA_PROP_DAYS 3       /* int32_t; 0 counts as 1 */
/* The EIT service's lookup of an event by its id (io: the id in, the EPGEvent * out). */
#define EIT_SERVICE_PROP_EVENT_BY_ID 7
#define EIT_SERVICE_PROP_PF_REFRESH_COUNT 10
#define EIT_SERVICE_PROP_PF_EVENT_OR_FOLLOWING 11

/* Writes ids 1 (int32_t event_id), 4 (text "YYYYMMDD"), 5 (minutes since midnight) and
 * 6 (seconds of duration); `value` is the int32_t or the text's pointer. */
int EPGEvent_setProperty(EPGEvent *event, int property, uintptr_t value);
/* Frees every owned text, zeroes the record and sets both reference ids to 0xFFFF. */
int EPGEvent_clean(EPGEvent *event);
/* Frees every owned text, leaving the other fields (the staged parts entries are zeroed). */
void EPGEvent_freeContents(EPGEvent *event);
/* Frees both names and clears both language codes. */
void EPGEvent_clearNames(EPGEvent *event);
/* `destination` is a raw copy of `source`: gives it duplicates of all of source's texts.
 * When the pool is exhausted the texts that could not be copied are null (-1). */
int EPGEvent_copyContents(EPGEvent *destination, const EPGEvent *source);
/* `destination` is a raw copy of `source`: duplicates the names, clears every other text. */
int EPGEvent_copyNamesOnly(EPGEvent *destination, const EPGEvent *source);
/* The event to read for a time-shifted event: its reference event when the store has it, else
 * itself; null for a null or cleaned record. */
EPGEvent *EPGEvent_resolveTimeShifted(EPGEvent *event);
/* The present (following 0) or following event of an SDT service, or null. */
EPGEvent *GetPFEvent(SDTService *service, int following);
/* 1 when a starts later than b, -1 earlier, 0 equal. */
int EPGEvent_compareStart(const EPGEvent *a, const EPGEvent *b);
/* The two content nibbles (0 and 0 for no content). */
int EPGEvent_getContentNibbles(const EPGEvent *event, int *level1, int *level2);
/* 0 when the event lies inside the EPG date window and has not ended, else 1. */
int EPGEvent_isOutsideWindow(EPGEvent *event);
/* The UTC start as seconds since 1970 and the duration in seconds. */
int64_t EPGEvent_startSeconds(const EPGEvent *event);
int32_t EPGEvent_durationSeconds(const EPGEvent *event);

/* The bodies the EPG seam forwards EPGEvent_getProperty, EPG_compareDateTime and
 * get_Program_PlayStatus to (DvbEpg_install). */
int DvbEpg_eventGetProperty(EPGEvent *event, int property, void *io);
int DvbEpg_compareDateTime(const SdkTm *a, const SdkTm *b);
int DvbEpg_playStatus(EPGEvent *event, int timeZone);

#ifdef __cplusplus
}
#endif

#endif
