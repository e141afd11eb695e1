/* The read side of the DVB core: what pages' DVB objects and other modules ask about
 * networks, deliveries, bouquets and services. Answers are copied into the caller's buffers
 * (nothing is kept of caller memory); list queries take (buffer, capacity) and answer the
 * number written, or the number available when the buffer is null or the capacity 0 or below.
 * Texts are cut to size - 1 bytes on a UTF-8 character boundary and always terminated.
 *
 * Threads: any. Queries of the shell lists take the shell mutex; those that also read the SI
 * engine take the dvbcore lock first (unless the calling thread holds it already), then the
 * shell mutex, as the lock order of dvbc_shell.h asks. Never call them holding the shell
 * mutex. */
#ifndef DVBC_QUERY_H
#define DVBC_QUERY_H

#include <stdint.h>

#include "dvb_delsys.h"
#include "dvbc_device.h"
#include "dvbc_lists.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DvbServiceAppRecord; /* dvbc_appmgr.h */

/* A service triple; arrays of triples use these 8-byte entries. */
typedef struct DvbServiceTriple {
  uint16_t originalNetworkId, transportStreamId, serviceId;
  uint16_t reserved;
} DvbServiceTriple;

typedef struct DvbNetworkEntry {
  uint16_t networkId;
  uint16_t zero;
} DvbNetworkEntry;

typedef struct DvbCurrentNetwork {
  uint16_t networkId;
  uint16_t regionId; /* 0xFFFF when none */
} DvbCurrentNetwork;

typedef struct DvbBouquetStreamEntry {
  uint16_t originalNetworkId, transportStreamId, value;
} DvbBouquetStreamEntry;

/* ---- Networks ---- */
int DVBSI_getNetworkIds(uint16_t *ids, int max);
int DVBSI_getNetworks(DvbNetworkEntry *entries, int max);
int DVBSI_findNetwork(uint16_t networkId, DvbNetworkEntry *entry);
int DVBSI_getNetworkName(uint16_t networkId, char *buffer, int size);
int DVBSI_getCurrentNetwork(DvbCurrentNetwork *out);
/* 0x613E when the service's TS is not known. */
uint16_t DVBSI_getNetworkIdbyService(const uint16_t *triple);
uint16_t DVBSI_getFirstNetworkId(void);
int DVBSI_getNITVersion(void);
int DVBSI_setNITVersion(int version);

/* ---- Deliveries ---- */
int DVBSI_getDeliveries(DVBDelSys *records, int max, int all);
int DVBSI_getNetworkDeliveries(uint16_t networkId, DVBDelSys *records, int max);
int DVBSI_getDeliveryByTS(uint16_t originalNetworkId, uint16_t transportStreamId, DVBDelSys *record);
int DVBSI_getDeliveryTS(const DVBDelSys *record, uint16_t *ids);
uint16_t DVBSI_getDeliveryNetworkId(DVBDelSys *record);
int DVBSI_getCurrentDelsys(DVBDelSys *record);
int DVBSI_getSignalState(DvbSignalState *out);

/* ---- Satellites and transponders: not built; each answers 0 and changes nothing ---- */
int DVBSI_getSatellites(void *list, int max);
int DVBSI_getSatelliteName(void *satellite, char *buffer, int size);
int DVBSI_getSatelliteInfo(void *buffer);
int DVBSI_deleteSatellites(int which);
int DVBSI_setSatelliteProperty(void *satellite, int property, intptr_t value);
int DVBSI_saveSatellites(void);
int DVBSI_getSatelliteList(void);
int DVBSI_getTransponders(void *satellite, void *list, int max);
int DVBSI_addTransponder(void *satellite, void *transponder);
int DVBSI_setTransponderProperty(void *transponder, int property);
int DVBSI_deleteTransponders(void *satellite, void *transponder);

/* ---- Bouquets ---- */
int DVBSI_getBouquetIds(uint16_t *ids, int max);
int DVBSI_hasBouquet(uint16_t bouquetId);
int DVBSI_getBouquetName(uint16_t bouquetId, const char *language, char *buffer, int size);
int DVBSI_getBouquetStreams(uint16_t bouquetId, DvbBouquetStreamEntry *entries, int max);
/* ids: {original network id, transport stream id}. */
int DVBSI_getBouquetStreamServices(uint16_t bouquetId, const uint16_t *ids, DvbShellBouquetService *services, int max);
int DVBSI_getBouquetServices(uint16_t bouquetId, DvbShellBouquetService *services, int max);
/* 0xFFFF when the bouquet does not number the service. */
uint16_t DVBSI_getBouquetChannelNumber(const uint16_t *triple, uint16_t bouquetId);
/* The number of bouquets listing the service; their ids (in list order) when ids is given and
 * store is non-zero. ids must hold that many entries: ask with store 0 first. */
int DVBSI_getServiceBouquetIds(const uint16_t *triple, uint16_t *ids, int store);

/* ---- Services ---- */
/* record (or null for all): the services of its original network id and transport stream id. */
int DVBSI_enumService(const DVBDelSys *record, BrellianService *services, int max);
int DVBSI_getServiceIds(const DVBDelSys *record, DvbServiceTriple *triples, int max);
int DVBSI_getService(const uint16_t *triple, BrellianService *service);
int DVBSI_getServiceByFrequency(int32_t frequency, uint16_t serviceId, BrellianService *service);
int DVBSI_getCurrentService(uint16_t *triple);
int JSM_DVB_SI_getIRKeyService(int key, uint16_t *triple);
int DVBSI_getServiceName(const uint16_t *triple, const char *language, char *buffer, int size);
int DVBSI_getServiceProvider(const uint16_t *triple, const char *language, char *buffer, int size);
int DVBSI_getServiceLanguages(const uint16_t *triple, char *buffer, int size);
int DVBSI_setServiceId(const uint16_t *triple, const BrellianService *record);
int DVBSI_refreshServiceName(const uint16_t *triple, BrellianService *record);
/* The broadcast applications the service's AIT signals, as DvbServiceAppRecord records
 * (dvbc_appmgr.h): their count without records (or with max 0), else up to max records
 * filled: their number. 0 for an unknown service. */
int DVBSI_getServiceApplications(const uint16_t *triple, void *records, int max);
/* The service's interactive application (the SI manager's choice) into the DvbServiceAppRecord:
 * 1; 0 when there is none. */
int DVBSI_getETVApplication(const uint16_t *triple, void *record);
int DVBSI_getAds(const uint16_t *triple, void *out);
/* The play manager's open of the triple's service: 2 carried out at once, 3 held back, 0 for an
 * unknown service or without a play manager; -1 for a null triple. */
int DVBSI_open(const uint16_t *triple);
/* 0: the SI manager's category list is not in the box. */
int DVBSI_getContentTypes(uint16_t *ids, int max);

/* ---- Sorting of a caller's array in place (0) ---- */
int DVBSI_sortNetworks(DvbNetworkEntry *entries, int count, int key, int ascending);
int DVBSI_sortDeliveries(DVBDelSys *records, int count, int key, int ascending);
int DVBSI_sortBouquetIds(uint16_t *ids, int count, int key, int ascending);
int DVBSI_sortServices(BrellianService *services, int count, int key, int ascending);
/* Key 2: the application names (APPMGR_getAppName); other keys: the application ids. */
int DVBSI_sortApplications(struct DvbServiceAppRecord *records, int count, int key, int ascending);

/* ---- Store generations ----
 * One counter per record store, raised with one atomic increment wherever a record of the
 * store is freed: a caller that keeps a raw handle of a record next to the generation it read
 * knows the handle may be stale once the generation has moved (it then finds the record by its
 * ids). Read without a lock. 0 for an unknown store. */
enum { DVBSI_STORE_SERVICES = 1, DVBSI_STORE_EVENTS = 2 };
uint32_t DVBSI_getStoreGeneration(int store);
void dvbsi_raiseStoreGeneration(int store);

#ifdef __cplusplus
}
#endif

#endif
