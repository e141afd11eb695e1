/* EIT sections into EPG events: the event loop of a section, the descriptors that fill an
 * event and the joining of its extended texts.
 *
 * Every section and descriptor is read through a bounded reader: a section ends at
 * min(3 + section_length, the bytes given) less its CRC, an event's descriptor loop at the end
 * of the event loop, and a descriptor whose inner lengths run past its own end is skipped
 * whole (logged) with the walk going on at the next descriptor. Texts of short and extended
 * event descriptors come out as UTF-8 of at most 259 bytes (names, item descriptions and item
 * texts) or 535 bytes (texts), cut on a character boundary; component texts, the 0xC2 texts
 * and the series key are kept as raw bytes.
 *
 * Everything runs on the SI loop under the DVB core's lock; the cached-section parse takes no
 * lock of its own. */
#ifndef EPG_PARSE_H
#define EPG_PARSE_H

#include <stdint.h>

#include "epg_eit.h"
#include "epg_event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The operator whose parental rating entries are five bytes, with its rating mapping. */
#define EPG_OPERATOR_FIVE_BYTE_RATING 2
/* The earliest start date taken from a section (MJD of 1900-03-01 and later). */
#define EPG_MJD_MINIMUM 15079

/* Fills `event` from its descriptor loop with the operator of the SI manager's store; 0, -1
 * for a null event. */
int EPGEvent_parseDescriptors(EPGEvent *event, const uint8_t *descriptors, int length, int isSchedule);
/* The same with the operator given. */
int EPGEvent_parseDescriptorsOfOperator(EPGEvent *event, const uint8_t *descriptors, int length, int isSchedule,
                                        int op);
/* The program search's light parse: short events (as above), the time-shifted event and the
 * first content entry; every descriptor of the loop is visited. 0, -1 for a null event. */
int EPGEvent_parseSearchDescriptors(EPGEvent *event, const uint8_t *descriptors, int length);
/* Appends each staged extended-event entry whose language has a name slot to that slot's
 * extended text, parts in descriptor_number order, and clears the entry; an entry whose
 * language has no slot stays staged. */
void EPGEvent_joinExtendedTexts(EPGEvent *event);

/* The start of an event as broadcast (16-bit MJD, then hours, minutes and seconds in BCD) as a
 * broken-down UTC time (month 0-11); -1 for invalid BCD or an MJD below EPG_MJD_MINIMUM. */
int EPGEvent_decodeStart(const uint8_t bytes[5], SdkTm *start);

/* The fields of an event loop entry's 12 header bytes (start already decoded into `start`)
 * with the section's ids (network, stream, service), table and section number. */
void EPGEvent_fillFromHeader(EPGEvent *event, const uint8_t header[12], const SdkTm *start, const uint16_t ids[3],
                             int tableId, int sectionNumber);

/* Parses one cached section into `service` or, when it is null, into the service of the
 * section's ids on `ts`; with a service given, a section whose ids differ from `ids` (network,
 * stream, service) is skipped. Events whose service or record cannot be had are skipped and
 * the rest parsed; the countdown of `ts` takes the time. Returns `length`, -1 for a null
 * section or a length below 0. */
int DvbEitHandle_parseCachedSection(DvbEitTS *ts, DvbEitService *service, int mode, const uint8_t *section, int length,
                                    const uint16_t ids[3]);

/* The event loop of one section for a table handle: each event goes to the service
 * *remembered when its ids are the section's, else to the service of those ids on `ts`, else
 * to the store's (remembered for the next event); an event without a service is skipped. No
 * receive-map mark, countdown or lock: the handle's parse does those. Returns `length`, -1 for
 * a null section or a length below 0. */
int DvbEitHandle_parseEvents(DvbEitTS *ts, DvbEitService **remembered, int isSchedule, const uint8_t *section,
                             int length);

#ifdef __cplusplus
}
#endif

#endif
