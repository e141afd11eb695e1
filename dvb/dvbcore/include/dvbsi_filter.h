/* The SI engine's section filter table: 128 slots, each a copy of a client's filter request and
 * the handle the section filter service (the DVB device) gave it, with caps per kind (16 PMT,
 * 4 EIT on PID 0x12, 8 AIT). Clients see a filter as its 1-based slot index. The table has no
 * lock: its callers run on the "dvb-si" loop under the dvbcore lock. */
#ifndef DVBSI_FILTER_H
#define DVBSI_FILTER_H

#include <stdint.h>

#include "dvbc_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Section callback of a filter: (owner, section bytes, byte count). A null pointer or a count
 * of 0 ends the filter's wait without data (the end of a whole-table cycle). */
typedef int (*DvbFilterCallback)(void *owner, const uint8_t *data, int length);

/* Request option bits read by the device (bits 0-4 hold the filter kind, 1..14). */
enum {
  DVB_FILTER_KIND_MASK = 0x1F,
  DVB_FILTER_WHOLE_TABLE = 0x40,  /* one delivery per complete sub-table, then a null */
  DVB_FILTER_CONTINUOUS = 0x1000000,
  DVB_FILTER_ANY_FREQUENCY = 0x2000000, /* filter of the frequency-independent group */
};

struct DvbFilterRequest {
  uint32_t flags;
  void *owner;
  DvbFilterCallback callback;
  uint16_t pid;
  uint8_t tableId;
  uint8_t tableIdMask;
  uint16_t tableIdExtension;
  uint16_t extensionMask;
  uint32_t bufferSize;
  void *privateBlock; /* EIT filters: freed with DVBC_FREE at removal */
  uint8_t match[16];
  uint8_t mask[16];
  uint8_t negate[16];
};

/* The section filter service (DvbFilterAddFunction, DvbFilterRemoveFunction in the seam): add
 * returns a handle (0 or more), -1 on refusal, -2 when the demultiplexer has no free filter (a
 * passing shortage: the table answers 0 so clients retry). */
enum { DVB_FILTER_NO_FREE_FILTER = -2 };

enum { DVBSI_FILTER_SLOTS = 128, DVBSI_PMT_CAP = 16, DVBSI_EIT_CAP = 4, DVBSI_AIT_CAP = 8 };

typedef struct DvbSiFilterSlot {
  int32_t handle; /* -1: free */
  DvbFilterRequest request;
} DvbSiFilterSlot;

typedef struct DvbSiFilterTable {
  DvbFilterAddFunction addFilter;
  DvbFilterRemoveFunction removeFilter;
  int32_t slotCount;
  int32_t used;
  int32_t pmtCount;
  int32_t eitCount;
  int32_t aitCount;
  int32_t count3C;
  int32_t filterLog;       /* the manager's filter log option */
  int32_t shortageLogged;  /* one log line per run of demultiplexer shortages */
  DvbSiFilterSlot slots[DVBSI_FILTER_SLOTS];
} DvbSiFilterTable;

/* The table lives in the SI manager record (dvb_si.h). */
/* Creation and destruction of the table inside a manager (every slot free, both functions
 * absent; destruction reports and removes the live filters and sets the slot count to 0). */
void DvbSiManager_initFilterTable(DvbSiManager *manager, int filterLog);
void DvbSiManager_clearFilterTable(DvbSiManager *manager);

int DvbSiManager_addFilter(DvbSiManager *manager, const DvbFilterRequest *request);
int DvbSiManager_removeFilter(DvbSiManager *manager, int index);
DvbFilterRequest *DvbSiManager_getFilterInfo(DvbSiManager *manager, int index);
int DvbSiManager_getFilterHandle(DvbSiManager *manager, int index);
/* Each add takes a slot of its own: 1 for a live slot, 0 for a free one or a bad index. */
int DvbSiManager_getFilterUseCount(DvbSiManager *manager, int index);
int DvbSiManager_setFilterFunctions(DvbSiManager *manager, DvbFilterAddFunction add, DvbFilterRemoveFunction remove,
                                    uintptr_t unused);

#ifdef __cplusplus
}
#endif

#endif
