/* The channel search and tune front of the DVB shell. The public calls store a request and
 * post its id to the shell loop (only the latest of each kind runs); they run on any thread.
 * DVBSI_startSearch, dvbsi_doStopSearch and dvbsi_doTune run on the shell loop under the
 * dvbcore lock. Every call into the SI engine goes through the SI seam (dvbc_neighbours.h). */
#ifndef DVBC_SEARCH_H
#define DVBC_SEARCH_H

#include <stdint.h>

#include "dvb_delsys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Search mode word: the low 12 bits the mode, bit 12 hidden, bit 13 SI property 594. */
enum {
  DVBSI_SEARCH_AUTO = 1,
  DVBSI_SEARCH_MANUAL = 2,
  DVBSI_SEARCH_FULL_BAND = 3,
  DVBSI_SEARCH_TABLE = 4,
  DVBSI_SEARCH_QUICK = 8,
  DVBSI_SEARCH_BCT = 9,
  DVBSI_SEARCH_HIDDEN = 0x1000,
  DVBSI_SEARCH_FLAG_594 = 0x2000
};

/* Copies the delivery, the mode and the 16-byte extra record (when given) into the search
 * request and posts it. 1 posted, 0 when the delivery is null or the shell loop does not run. */
int DVBSI_postSearch(const DVBDelSys *delivery, int mode, const void *extra);
/* 1 posted, 0 when the shell loop does not run ("dvbcore" slot 71). */
int DVBSI_stopSearch(void);
/* A delivery, or a service's {original network id, transport stream id, service id}; a
 * delivery wins. 1 posted, 0 with neither (the pending tune stays) or when the shell loop
 * does not run (slot 38). */
int DVBSI_tune(const DVBDelSys *delivery, const uint16_t *service);

/* Turns the request into the SI engine's search: 1 when a search was started or mode 9
 * (nothing to search) was given; 0 for an unknown mode (0, 5 to 7, above 9), a null delivery
 * and a refused preparation of the user channel database, with nothing changed. */
int DVBSI_startSearch(const DVBDelSys *delivery, int mode, const void *extra);
/* SI properties 515, 536, 541 and 634 to 0, SI message 1040 with 0, and the VOD interface's
 * operation 1510 when it has one. 1. */
int dvbsi_doStopSearch(void);
/* Tunes the delivery (judgeTune when its TS is known and no search runs) or, without one,
 * the service. 1 when one was given, else 0. */
int dvbsi_doTune(const DVBDelSys *delivery, const uint16_t *service);

/* SI property 515 when it is 0 to 8, else 0. */
int DVBSI_getSearchMode(void);
/* 1 during an auto (1) or quick (8) search whose tick count (SI property 625) is at least 40,
 * for kinds 8, 13 and 4097; else 0 (slot 70). */
int DVBSI_checkSearchBusy(int kind);
/* During an auto search, makes the SI engine skip the delivery it is on. 0. */
int DVBSI_skipCurrentDelivery(int ignored);
/* Keeps up to 32 service types. 1. */
int DVBSI_setServiceTypeFilter(int count, const int *values);
/* 0 when the filter holds types and the service's (SDT service property 3) is not among
 * them, else 1. */
int DVBSI_checkServiceType(void *service);

/* Fills (1) or empties (0) the "dvbcore" slots 38, 70 and 71. */
void dvbsi_installSearchSlots(int on);

#ifdef __cplusplus
}
#endif

#endif
