/* The CAT manager: the Conditional Access Table (PID 0x0001, table_id 0x01) of one transport
 * stream, created and owned by the stream's PAT handle. It reads the CAT while a channel search
 * runs and keeps up to eight pairs of CA_system_id and EMM PID from its CA descriptors; outside
 * a search the pairs come from a saved service or from the service properties that set them.
 *
 * The parser reads nothing beyond min(3 + section_length, bytes delivered); a descriptor that
 * claims more than is left ends the loop. Everything runs on the "dvb-si" loop; no lock. */
#ifndef DVB_CAT_H
#define DVB_CAT_H

#include <stdint.h>

#include "dvb_saved_service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;

#define DVB_CAT_MAX_ENTRIES 8

/* Flag bits. */
enum {
  DVB_CAT_READY = 1u << 0, /* the lists are valid */
  DVB_CAT_SAVED = 1u << 1  /* the lists came from a saved service */
};

typedef struct DvbCatManager {
  DvbSiManager *si;
  void *pat;
  uint8_t version;  /* 0xFF at creation */
  uint32_t crc;
  int32_t filter_index; /* 0 or less: none */
  int64_t expireCount;
  int64_t filter_time;
  int64_t timeout;      /* configuration item 72 */
  uint8_t filter_status; /* 4 at creation; 1 idle, 4 waiting to add, 6 filter added, 7 parsed, 2 given up */
  int32_t numEntries;    /* shared by both lists */
  uint16_t emmPids[DVB_CAT_MAX_ENTRIES];
  uint16_t caSystemIds[DVB_CAT_MAX_ENTRIES];
  uint32_t flags;
} DvbCatManager;

DvbCatManager *DvbCatManager_new(DvbSiManager *si, void *pat);
/* Removes the filter, resets and frees. */
void DvbCatManager_delete(DvbCatManager *me);
/* Zeroes both lists and the count, clears the ready bit (the saved bit stays). 0. */
int DvbCatManager_reset(DvbCatManager *me);
/* The filter callback (owner is the handle), also called with sections the broadcast
 * application manager hands in: 0, or -1 for no handle, no section or another table. */
int DvbCatManager_parse(void *owner, const uint8_t *section, int length);
/* Messages: 0 tick (during a search only), 1 time change, 1009 TS switched, 1011 TS
 * changing (p1 1: idle). 0. */
int DvbCatManager_proc(DvbCatManager *me, int message, uintptr_t p1, uintptr_t p2);
/* Counted arrays: the first uint16_t gives the capacity on entry and the count on return,
 * the entries follow. A capacity below the count copies only what fits (logged). The count
 * copied is returned (0 for a null handle or array). */
int DvbCatManager_getEmmPids(DvbCatManager *me, uint16_t *array);
int DvbCatManager_getCaSystemIds(DvbCatManager *me, uint16_t *array);
/* Copies the entries (more than 8 cut to 8, logged); the count of both lists becomes the
 * number copied, which is returned. */
int DvbCatManager_setEmmPids(DvbCatManager *me, const uint16_t *array);
int DvbCatManager_setCaSystemIds(DvbCatManager *me, const uint16_t *array);
/* Takes the EMM pairs of a saved service when the CAT holds none and none came from a saved
 * service yet (a count above 8 is cut). 0. */
int DvbCatManager_addSavedService(DvbCatManager *me, const DvbSavedService *record);

#ifdef __cplusplus
}
#endif

#endif
