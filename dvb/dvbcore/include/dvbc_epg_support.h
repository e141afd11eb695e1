/* Small support functions of the EPG and NVOD functions of the DVB core: the time zone, an
 * event's start in seconds, the advertisement test, the lookup of time-shifted NVOD events and
 * the pinyin spelling of a text. The EPG's events, EIT data and EIT services are reached
 * through the EPG seam (dvbc_neighbours.h); the SDT services are the SI engine's own.
 *
 * The functions run on their callers' threads under the callers' locks (the dvbcore lock for
 * those that walk the SI engine's services). */
#ifndef DVBC_EPG_SUPPORT_H
#define DVBC_EPG_SUPPORT_H

#include <stdint.h>

#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most events DVBNVOD_collectShiftedEvents collects: its two arrays hold at least this many. */
#define DVBNVOD_SHIFTED_MAX 500
/* An event shorter than this many seconds whose name holds the word is an advertisement. */
#define DVBEPG_ADVERTISEMENT_SECONDS 600

/* The time zone of the box clock ("Dazuvuriv"), in seconds east of UTC; 0 while the clock
 * module is absent. "dvbcore" slot 77. */
int DVBSI_getTimeZone(void);
/* The pinyin of a GBK text into buffer (dvb_gbkToPinyin: each Chinese character spelt in pinyin
 * followed by a space); the count of characters written. 0 with an empty
 * buffer while that function is absent, and 0 for a null text or buffer or a size below 1.
 * "dvbcore" slot 43. */
int DVBSI_getPinyin(const char *text, char *buffer, int size);
/* The event's start (property 24, broadcast as UTC) in seconds since 1970, plus the time zone:
 * local seconds. 0 for a null event (logged) or an event without a start. */
int64_t DVBEPG_getStartSeconds(EPGEvent *event);
/* 1 when the event lasts less than 600 seconds and its name holds "广告"; 0 otherwise, and for
 * a null event (logged). */
int DVBEPG_isAdvertisement(EPGEvent *event);
/* The first event among the reference service's time-shifted services whose reference service
 * id and reference event id are the given ones; null when none (or no reference service). The
 * second argument is not used. */
EPGEvent *DVBNVOD_findShiftedEvent(DvbSiManager *manager, uintptr_t unused, SDTService *referenceService,
                                   uint16_t referenceServiceId, uint16_t referenceEventId);
/* 1 at once when the EIT transport stream answers 0 for its property 20 or 12 (nothing to check
 * yet); else 1 when such an event exists, 0 when not. */
int DVBNVOD_hasShiftedEvent(DvbSiManager *manager, DvbEitTS *eitTs, SDTService *referenceService,
                            uint16_t referenceServiceId, uint16_t referenceEventId);
/* The time-shifted events of a reference event and their services, at most
 * DVBNVOD_SHIFTED_MAX of them, ordered by start: mode 0 the event playing now on each
 * time-shifted service (none from a service whose first matching event has not begun), mode 1
 * the next one not yet begun on each, any other mode every matching event. The list is also
 * stored in the reference service's EIT service. *countOut is the number stored (0 when the
 * EPG is stopped or an argument is missing). */
int DVBNVOD_collectShiftedEvents(DvbSiManager *manager, SDTService *referenceService, EPGEvent *referenceEvent,
                                 EPGEvent **events, SDTService **services, int *countOut, int mode);

#ifdef __cplusplus
}
#endif

#endif
