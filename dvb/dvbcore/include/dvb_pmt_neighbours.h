/* What the PMT and CAT managers reach in modules built elsewhere, as three tables of entries:
 *  - the owners: the PAT handle, the SDT manager, the transport-stream handle and the service
 *    records (filled by the modules that build them);
 *  - the AIT manager (application signalling streams);
 *  - the DSM-CC manager's carousels.
 * Each table is installed whole (null empties it) before the DVB threads start, or while no
 * call through it can run; tests install recording doubles. An empty entry answers as the
 * neighbour being absent, with the value given on the entry: no AIT handle is made, a carousel
 * open gives null (the stream keeps the "opened" flag, as after a refused open), owner reads
 * give 0, 0xFFFF or null. Everything runs on the "dvb-si" loop. */
#ifndef DVB_PMT_NEIGHBOURS_H
#define DVB_PMT_NEIGHBOURS_H

#include <stdint.h>

#include "dvb_saved_service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;
typedef struct DeliverySystem DeliverySystem;

typedef struct DvbPmtOwnerEntries {
  /* PAT property by id into out (4: the TS handle, a pointer; 12: int32 1 when the PAT is to
   * be received again). Absent: -1, out untouched. */
  int (*patGetProperty)(void *pat, int id, void *out);
  /* The BCD frequency of the PAT's transport stream. Absent: 0. */
  uint32_t (*patGetFrequency)(void *pat);
  /* The SDT manager's original_network_id (absent 0xFFFF), its status (absent 0) and a
   * service by ids, 0xFFFF matching any (absent null). */
  uint16_t (*sdtGetOnId)(void *sdt);
  int (*sdtGetStatus)(void *sdt);
  void *(*sdtGetService)(void *sdt, uint16_t originalNetworkId, uint16_t transportStreamId, uint16_t serviceId);
  /* A service record's property (6: three uint16_t ids; 33: three int32_t service type, data
   * broadcast id, transaction id). Absent: -1, out untouched. */
  int (*serviceGetProperty)(void *service, int id, void *out);
  /* A transport-stream handle's delivery (absent null) and its actual services (absent 0 and
   * null). */
  DeliverySystem *(*tsGetDeliverySystem)(void *ts);
  int (*tsGetServiceCount)(void *ts);
  void *(*tsGetServiceByIndex)(void *ts, int index);
  /* 1 when the service (program_number) of the TS is reserved. Absent: 0. */
  int (*checkReservedTS)(DvbSiManager *si, void *ts, uint16_t programNumber);
} DvbPmtOwnerEntries;

/* An application restored from a saved service, as the PMT hands it to its AIT handle: the
 * saved fields with the location and the required version already worked out. */
typedef struct DvbPmtRestoredApp {
  uint16_t originalNetworkId, transportStreamId, serviceId;
  uint8_t componentTag;
  const char *name;
  uint32_t organisationId;
  uint16_t applicationId;
  uint16_t applicationType;
  uint16_t protocolId;
  const char *location;      /* "/..." from the entry URL, or "/index.htm" */
  uint32_t requiredVersion;  /* a << 16 | b << 8 | c, 0 when none was saved */
} DvbPmtRestoredApp;

typedef struct DvbPmtAitEntries {
  /* A new AIT handle following the stream (absent: null, no handle is made). */
  void *(*create)(DvbSiManager *si, uint16_t originalNetworkId, uint16_t transportStreamId, uint16_t serviceId,
                  uint8_t componentTag, uint16_t pid);
  void (*destroy)(void *ait);
  /* 0 waiting, 1 received, 2 expired. Absent: 1. */
  int (*getStatus)(void *ait);
  int (*proc)(void *ait, int code, uintptr_t p1, uintptr_t p2);
  int (*setOriginalNetworkId)(void *ait, uint16_t id);
  int (*setTransportStreamId)(void *ait, uint16_t id);
  /* Obtains the application (by ids, component tag and name) and takes the restored values;
   * the old name and location are freed by the AIT side. */
  int (*restoreApp)(void *ait, const DvbPmtRestoredApp *app);
  /* Hands the applications to the DSM-CC manager. */
  int (*submitApps)(void *ait);
} DvbPmtAitEntries;

/* The record a carousel open takes, zeroed first and filled field by field. */
typedef struct DvbCarouselOpenRequest {
  uint8_t type;      /* 5 data carousel, 6 object carousel, 3 private carousel, 0 undecided */
  uint8_t tableId;   /* 0x3B; 0x49 for the private carousel */
  uint16_t pid;
  uint32_t frequency; /* 0 for the private carousel */
  uint16_t originalNetworkId;
  uint16_t transportStreamId;
  uint16_t serviceId;
  uint16_t descriptorLength;   /* private carousel: the descriptor's length ... */
  const uint8_t *descriptor;   /* ... and its payload, valid during the call only */
  uint32_t transactionId;
  uint8_t componentTag;
} DvbCarouselOpenRequest;

typedef struct DvbPmtCarouselEntries {
  /* Absent: null (the stream keeps its "opened" flag and is not retried). */
  void *(*open)(void *dsmcc, const DvbCarouselOpenRequest *request);
  int (*close)(void *dsmcc, void *carousel);
  /* The carousel on that PID, or null. Absent: null. */
  void *(*getByPid)(void *dsmcc, uint16_t pid);
  /* Absent: 0xFFFF and 0. */
  uint16_t (*getOriginalNetworkId)(void *carousel);
  int (*setOriginalNetworkId)(void *carousel, uint16_t id);
  int (*setTransportStreamId)(void *carousel, uint16_t id);
} DvbPmtCarouselEntries;

void dvbpmt_setOwnerEntries(const DvbPmtOwnerEntries *table);
void dvbpmt_setAitEntries(const DvbPmtAitEntries *table);
void dvbpmt_setCarouselEntries(const DvbPmtCarouselEntries *table);
/* The installed tables, or tables of empty entries. Never null. */
const DvbPmtOwnerEntries *dvbpmt_owners(void);
const DvbPmtAitEntries *dvbpmt_ait(void);
const DvbPmtCarouselEntries *dvbpmt_carousels(void);
/* 1 when an AIT table is installed (an empty one included: a test's way of having none). */
int dvbpmt_aitInstalled(void);

#ifdef __cplusplus
}
#endif

#endif
