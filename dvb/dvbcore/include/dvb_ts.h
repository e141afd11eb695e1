/* The transport-stream handle: one TS the DVB core knows, with its ids, the network ids under
 * which it was announced (at most 16 triples), a copy of its delivery system, the criteria a
 * search decides its ids by, search flags, and the PAT manager that holds everything received
 * from it (the PAT in turn holds the SDT, CAT and PMT managers; it is made and deleted through
 * the PAT links of dvb_table_links.h, so until a PAT module fills them a TS has no PAT and the
 * PAT-backed answers are "none").
 *
 * Placeholder ids: 0x613E an unknown original_network_id or network_id, 0xDDEF an unknown
 * transport_stream_id. Only the "dvb-si" loop uses a handle; no locks. */
#ifndef DVB_TS_H
#define DVB_TS_H

#include <stdint.h>

#include "dvb_delivery.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;
typedef struct DvbSdtManager DvbSdtManager;
typedef struct SDTService SDTService;

#define DVB_TS_MAX_IDS 16
#define DVB_PLACEHOLDER_ONID 0x613E
#define DVB_PLACEHOLDER_TSID 0xDDEF

/* Flag bits. */
enum {
  DVB_TS_MANUAL = 1u << 0,
  DVB_TS_ABSENT = 1u << 1,
  DVB_TS_SKIP = 1u << 2,
  DVB_TS_SEARCHED = 1u << 3,
  DVB_TS_PAT_RECEIVED = 1u << 4
};

typedef struct DvbTSManager {
  DvbSiManager *siManager;
  void *nitManager;
  void *patManager;
  uint16_t original_network_id[DVB_TS_MAX_IDS]; /* entry 0: the TS's own */
  uint16_t transport_stream_id[DVB_TS_MAX_IDS];
  int32_t numNetworkIds;
  uint16_t network_id[DVB_TS_MAX_IDS];
  int32_t ONIdCriterion;     /* 1 actual SDT, 2 NIT */
  int32_t TSIdCriterion;     /* 1 PAT, 2 actual SDT, 3 NIT */
  int32_t serviceIdCriterion;
  DeliverySystem delivery;
  uint8_t localByte; /* local property 22 */
  uint32_t flags;
} DvbTSManager;

DvbTSManager *DvbTSManager_new(DvbSiManager *si, void *nit, uint16_t originalNetworkId, uint16_t transportStreamId);
void DvbTSManager_delete(DvbTSManager *me);
/* Passes the message to the PAT manager. 0. */
int DvbTSManager_proc(DvbTSManager *me, int code, uintptr_t p1, uintptr_t p2);

/* ---- Ids ---- */
void DvbTSManager_getIds(DvbTSManager *me, uint16_t *originalNetworkId, uint16_t *transportStreamId);
/* The delivery copy's network_id; 0xFFFF for a null handle. */
uint16_t DvbTSManager_getNetworkId(DvbTSManager *me);
/* Records a (network_id, original_network_id, transport_stream_id) triple: the 1-based
 * position of an equal triple, else the id count after adding (a placeholder network_id entry
 * is replaced and the delivery copy rewritten); -1 when 16 triples are held. */
int addNetworkId(DvbTSManager *me, uint16_t networkId, uint16_t originalNetworkId, uint16_t transportStreamId);
/* 1 when the pair equals entry 0, else the 1-based position of the first triple that matches,
 * else 0. An original_network_id of 0xFFFF matches any. */
int DvbTSManager_matchIds(DvbTSManager *me, uint16_t originalNetworkId, uint16_t transportStreamId);
int DvbTSManager_findNetworkId(DvbTSManager *me, uint16_t networkId);
/* 0xFFFF leaves that id alone. */
void DvbTSManager_setIds(DvbTSManager *me, uint16_t originalNetworkId, uint16_t transportStreamId);
/* Ids confirmed by a NIT entry, taken by the criteria or over a placeholder. */
void DvbTSManager_fixIds(DvbTSManager *me, uint16_t originalNetworkId, uint16_t transportStreamId);

/* ---- Delivery, frequency, criteria, flags ---- */
DeliverySystem *DvbTSManager_getDeliverySystem(DvbTSManager *me);
int DvbTSManager_setDeliverySystem(DvbTSManager *me, const DeliverySystem *delivery);
/* Cable and satellite: the frequency; type 0 or null handle: 0; any other type: 0 and a
 * breakpoint log. */
uint32_t DvbTSManager_getFrequency(DvbTSManager *me);
int32_t DvbTSManager_getONIdCriterion(DvbTSManager *me);
void DvbTSManager_setONIdCriterion(DvbTSManager *me, int32_t value);
int32_t DvbTSManager_getTSIdCriterion(DvbTSManager *me);
void DvbTSManager_setTSIdCriterion(DvbTSManager *me, int32_t value);
int32_t DvbTSManager_getServiceIdCriterion(DvbTSManager *me);
void DvbTSManager_setServiceIdCriterion(DvbTSManager *me, int32_t value);
int DvbTSManager_isManual(DvbTSManager *me);
int DvbTSManager_setManual(DvbTSManager *me, int value);
int DvbTSManager_isAbsent(DvbTSManager *me);
int DvbTSManager_setAbsent(DvbTSManager *me, int value);
int DvbTSManager_isSkip(DvbTSManager *me);
int DvbTSManager_setSkip(DvbTSManager *me, int value);
int DvbTSManager_isSearched(DvbTSManager *me);
int DvbTSManager_setSearched(DvbTSManager *me, int value);
int DvbTSManager_isPatReceived(DvbTSManager *me);
int DvbTSManager_setPatReceived(DvbTSManager *me, int value);

/* ---- Tables, through the PAT manager ---- */
void *DvbTSManager_getPat(DvbTSManager *me);
DvbSdtManager *DvbTSManager_getSdt(DvbTSManager *me);
uint8_t DvbTSManager_getPatVersion(DvbTSManager *me);
void DvbTSManager_setPatVersion(DvbTSManager *me, uint8_t version);
int DvbTSManager_getServiceCount(DvbTSManager *me);
SDTService *DvbTSManager_getServiceByIndex(DvbTSManager *me, int index);
int DvbTSManager_getOtherServiceCount(DvbTSManager *me);
SDTService *DvbTSManager_getOtherServiceByIndex(DvbTSManager *me, int index);
/* Operator codes 1, 3, 18, 29, 30, 31 and 58: the services of the source TS's SDT with their
 * channel number, sound channel, audio level (and hidden flag for 18 and 29) into this TS's
 * SDT. 0. */
int DvbTSManager_copyOtherServices(DvbTSManager *me, DvbTSManager *source);

/* ---- Local properties ---- */
/* 0, or -1 (null pointer, unknown index). Indexes 3, 5, 6, 11 and 13 write pointers. */
int DvbTSManager_getLocalProp(DvbTSManager *me, int index, void *value);
int DvbTSManager_setLocalProp(DvbTSManager *me, int index, uintptr_t value);

/* CRC-32/MPEG-2 (0 over a whole section with its CRC_32 field). */
uint32_t DvbSection_crc32(const uint8_t *bytes, int count);
/* The same under the name of slot 54 of the "dvbcore" table. */
uint32_t dvb_crc32(const uint8_t *bytes, int count);

#ifdef __cplusplus
}
#endif

#endif
