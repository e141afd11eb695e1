/* The stream-descriptor object of a carousel: it keeps a section filter on the carousel's
 * stream descriptor sections (table 0x3D) open, collects the stream_event_descriptors they
 * carry (event id and the time of day, in ms, at which the event takes effect) and, on the
 * controller's tick, hands each event whose time has come to the DVB core as message 1016.
 *
 * The controller gets one when a directory first binds a stream-event object and deletes it
 * with its reset and its deletion. Times of day are compared with the broadcast time of day
 * (time base + millisecond clock, wrapped at midnight); the time base comes from the TDT.
 *
 * Threads: the tick and the section callback run on the "dvb-si" loop. */
#ifndef DSMCC_STREAM_EVENT_H
#define DSMCC_STREAM_EVENT_H

#include <stdint.h>

#include "dsmcc_manager.h"
#include "dvb_tdt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DSMCCOCCtrl DSMCCOCCtrl;
struct DvbSiManager;

/* The message that carries a stream event that takes effect, and its record. */
enum { DVB_MESSAGE_STREAM_EVENT = 1016 };
typedef struct DSMCCStreamEventRecord {
  uint16_t serviceId;
  uint16_t eventId;
  const char *name; /* held by the stream-event object; valid during the message */
  uint32_t time;    /* time of day, ms */
  uint32_t duration; /* the stream-event object's duration (low 32 bits, ms) */
  uint16_t ids[4];   /* the carousel's onid, tsid, sid, tag */
} DSMCCStreamEventRecord;

/* States: resting, filter wanted, resting for good, filtering, filter to be removed. */
enum {
  DSMCC_SD_RESTING = 1,
  DSMCC_SD_WANTED = 4,
  DSMCC_SD_DONE = 5,
  DSMCC_SD_FILTERING = 6,
  DSMCC_SD_REMOVE = 7
};
enum {
  DSMCC_SD_FILTER_LIFE_MS = 600000,
  DSMCC_SD_LAST_MS = 5000,     /* a section this close to the filter's end closes it */
  DSMCC_SD_RETRY_MS = 3000,    /* after an expiry, or without a filter */
  DSMCC_SD_REST_MS = 1000,
  DSMCC_SD_MAX_EXPIRIES = 3,
  DSMCC_SD_LATE_MS = 15000,    /* an event later than this is taken without effect */
  DSMCC_SD_SECTION_SIZE = 1024,
  DSMCC_SD_DAY_MS = 86400000
};
enum { DSMCC_SD_EVENT_TAKEN = 1u << 0 };

typedef struct DSMCCStreamEventEntry {
  uint16_t eventId;
  uint32_t time;  /* time of day, ms */
  uint32_t flags;
} DSMCCStreamEventEntry;

typedef struct DSMCCStreamDescriptorOpen {
  uint16_t pid;
  DSMCCManager *manager;
} DSMCCStreamDescriptorOpen;

typedef struct DSMCCStreamDescriptor {
  DSMCCOCCtrl *ctrl;
  struct DvbSiManager *siManager;
  int32_t filter; /* 0: none */
  uint32_t state;
  uint32_t pid;
  uint64_t time;     /* ms of the last state action */
  uint64_t expiries; /* filter expiries since the last rest */
  int32_t eventCapacity, numEvents;
  DSMCCStreamEventEntry *events;
  int32_t numSections, sectionCapacity;
  uint32_t *sectionCrcs;
  int64_t timeBase; /* ms; 0 until taken */
} DSMCCStreamDescriptor;

/* The TDT manager's time base: the broadcast time of day minus the millisecond clock, 0 until
 * a TDT was read. */
static inline int64_t DvbTdtManager_getTimeBase(void) { return DvbTime_getBroadcastTimeOffset(); }

/* From the DVB core heap, zeroed, in state 4; null when the heap is exhausted. */
DSMCCStreamDescriptor *DSMCCStreamDescriptor_new(DSMCCOCCtrl *ctrl, const DSMCCStreamDescriptorOpen *open);
/* Removes an open filter and frees the object. */
void DSMCCStreamDescriptor_delete(DSMCCStreamDescriptor *me);
/* The tick: 0. */
int DSMCCStreamDescriptor_proc(DSMCCStreamDescriptor *me);
/* The filter's callback (owner the object): 0; -1 for a null object or section. A section
 * whose CRC was seen adds nothing; the walk never reads past the CRC. */
int DSMCCStreamDescriptor_parseSection(void *me, const uint8_t *section, int length);
/* 0; -1 without a time base. */
int DSMCCStreamDescriptor_checkEvents(DSMCCStreamDescriptor *me);

#ifdef __cplusplus
}
#endif

#endif
