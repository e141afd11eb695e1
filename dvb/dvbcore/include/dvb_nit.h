/* The NIT manager: the one object of the DVB core that knows the network. It owns every
 * transport-stream handle (its own list, the list kept aside during a search and the loader
 * TS), the deliveries the NIT announced (the delivery list and the back delivery list that
 * only grows), the networks met with the version and CRC_32 of each NIT section, and the
 * network-wide values of the NIT's descriptors (linkage ids, logical channel numbers kept
 * during a full-band search, the region channel list, texts and codes).
 *
 * It reads the NIT actual (PID 0x0010, table_id 0x40) of the current TS through a kind-1
 * filter of the SI manager's filter table while `flag_psi_check_nit` is set; the section
 * callback is DvbNitManager_parse.
 *
 * Frequencies are BCD words; TS lookups take two frequencies within FREQUENCY_MAX_OFFSET as
 * the same delivery, delivery lists compare them exactly. Placeholders: 0x613E an unknown
 * original_network_id or network_id, 0xDDEF an unknown transport_stream_id, 0xFFFF any id in
 * a lookup.
 *
 * Everything runs on the "dvb-si" loop under the dvbcore lock; no locks of its own. Lists
 * live in the dvbcore heap and grow by their step; a list that cannot grow keeps what it has.
 * Section input reads nothing past min(3 + section_length, bytes delivered). */
#ifndef DVB_NIT_H
#define DVB_NIT_H

#include <stdint.h>

#include "dvb_delivery.h"
#include "dvb_ts.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DVB_NIT_TABLE_ID 0x40
#define DVB_NIT_PID 0x0010
/* The placeholder network that the first NIT adopts. */
#define DVB_NIT_PLACEHOLDER_NAME "tavrix"
#define DVB_NIT_INLINE_SECTIONS 4

/* DvbNitNetwork.flags */
enum { DVB_NIT_NET_ARRAYS = 1u << 0, DVB_NIT_NET_COMPLETE = 1u << 2 };

/* One network met: the version and CRC_32 of each NIT section by section_number. Up to four
 * sections the values sit in the record itself (the arrays pointers are then null), above
 * that in blocks of numSections entries. */
typedef struct DvbNitNetwork {
  uint16_t network_id; /* 0xFFFF for the placeholder */
  char *name;          /* owned, may be null */
  uint32_t *list_crc32;
  uint32_t crc32_buf[DVB_NIT_INLINE_SECTIONS];
  uint8_t *version_number;
  uint8_t version_buf[DVB_NIT_INLINE_SECTIONS];
  uint16_t numSections; /* last_section_number + 1 (up to 256), 0 until known */
  uint32_t flags;
} DvbNitNetwork;

/* The flat copy of a network handed out by DvbNitManager_getNetworkInfo. */
typedef struct DvbNetworkInfo {
  uint32_t crc32[256];
  char name[32];
  uint16_t network_id;
  uint8_t version[256];
  uint16_t numSections;
  uint32_t flags; /* bit 0 complete */
} DvbNetworkInfo;

/* Logical channel numbers of one TS kept during a full-band search. */
typedef struct TsChannelInfo {
  uint32_t frequency;
  int32_t count;
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint16_t *pairs; /* service_id, channel number */
} TsChannelInfo;

/* Region channel entry (operator code 12). */
typedef struct DvbRegionChannelInfo {
  int32_t audioLevel; /* -10..10 */
  uint16_t transport_stream_id;
  uint16_t service_id;
  uint16_t logicalChannel;
  uint16_t regionCode;
  uint8_t audioMode; /* 0, 1 or 2 */
} DvbRegionChannelInfo;

/* A counted list of owned delivery copies. */
typedef struct DvbNitDeliveryList {
  int32_t count, capacity;
  DeliverySystem *items;
} DvbNitDeliveryList;

/* Check flags. */
enum {
  DVB_NIT_DELAY_CHECK_SDT = 1u << 1,
  DVB_NIT_PSI_CHECK_NIT = 1u << 2,
  DVB_NIT_READY = 1u << 3
};
/* Manager flags. */
enum { DVB_NIT_UPGRADE_ANNOUNCED = 1u << 0, DVB_NIT_CHANGED = 1u << 1 };
/* Search flags. */
enum { DVB_NIT_MANUAL_BACKUP = 1u << 0, DVB_NIT_ENTRANCE_PARSED = 1u << 1 };

/* One version and CRC per section_number is kept; the section map has a flag per number. */
#define DVB_NIT_MAX_SECTIONS 256

typedef struct DvbNitManager {
  DvbSiManager *si;
  uint8_t table_id;
  uint8_t version;
  int32_t numStreams, streamCapacity;
  DvbTSManager **listStreams;
  int32_t baknumStreams, bakStreamCapacity;
  DvbTSManager **baklistStreams;
  DvbTSManager *loaderTS;
  DvbNitDeliveryList deliveries;
  DvbNitDeliveryList backDeliveries;
  DvbNitDeliveryList keptDeliveries;
  int32_t numNetworks, networkCapacity;
  DvbNitNetwork *networks;
  int32_t numKeptNetworks, keptNetworkCapacity;
  DvbNitNetwork *keptNetworks;
  /* The NIT filter. */
  uint8_t filter_status; /* 1 idle, 4 waiting to add, 5 done (delayed SDT check), 6 added, 7 all sections */
  int32_t filter_index;
  int32_t failureCount;
  int32_t uselessCount;
  int64_t filter_time;
  int64_t timeout;
  uint8_t sectionMapCount;
  uint8_t sectionMap[DVB_NIT_MAX_SECTIONS];
  int32_t addFailureCount;
  uint8_t nitVersionByte;
  int32_t searchMode; /* configuration item 9: 1 physical, 2 logical */
  int32_t numLcn, lcnCapacity;
  TsChannelInfo *lcnList;
  uint16_t standbyIds[2];
  uint16_t startUpIds[3];
  uint16_t advertisementIds[3];
  uint16_t applicationIds[3];
  uint16_t configurationIds[3];
  uint16_t extraIds[3];
  int32_t numRegionChannels, regionChannelCapacity;
  DvbRegionChannelInfo *regionChannels;
  int16_t currentNetworkId;
  int32_t caRegionId;
  int32_t upgradeServiceId;
  uint32_t flags;
  uint32_t hardwareCode;
  char text[256];
  void *linkageBackup;
  uint16_t infoLinkage[4]; /* transport_stream_id, original_network_id, service_id, linkage_type */
  uint16_t serviceIdsRecord[6];
  uint32_t checkFlags;
  int32_t flag_ready;
  uint32_t searchFlags;
  uint16_t network_id;
  char regionId[18];
} DvbNitManager;

/* ---- Life ---- */
DvbNitManager *DvbNitManager_new(DvbSiManager *si, int tableId);
void DvbNitManager_delete(DvbNitManager *me);

/* ---- TS list ---- */
DvbTSManager *DvbNitManager_findTS(DvbNitManager *me, uint16_t *originalNetworkId, uint16_t *transportStreamId,
                                   uint32_t frequency);
DvbTSManager *DvbNitManager_obtainTS(DvbNitManager *me, uint16_t *originalNetworkId, uint16_t *transportStreamId,
                                     uint32_t frequency, const uint16_t *networkId);
/* 0 added, -1 merged or refused, -3 the TS has no frequency, -4 merged into a TS without
 * frequency. The caller deletes a TS that was not added. */
int DvbNitManager_addStream(DvbNitManager *me, DvbTSManager *ts, int checkFrequency, uint16_t networkId);
int DvbNitManager_removeStream(DvbNitManager *me, int index);
int DvbNitManager_clearDeliveries(DvbNitManager *me);
int DvbNitManager_sortStreams(DvbNitManager *me);
int DvbNitManager_getDeliveryCount(DvbNitManager *me, int fromDeliveryList);
DeliverySystem *DvbNitManager_getDelivery(DvbNitManager *me, int index, DvbTSManager **ts, int fromDeliveryList);
int DvbNitManager_hideUndescribedServices(DvbNitManager *me);
int DvbNitManager_getServiceCount(DvbNitManager *me);
SDTService *DvbNitManager_getServiceByIndex(DvbNitManager *me, int index);
/* Deletes a TS handle of this manager after clearing every reference the SI manager keeps
 * to it (current TS 502, next TS 537 with the TS change 646). */
void DvbNitManager_releaseTS(DvbNitManager *me, DvbTSManager *ts);

/* ---- Networks ---- */
DvbNitNetwork *DvbNitManager_obtainSecInfo(DvbNitManager *me, uint16_t networkId, const char *name);
int DvbNitManager_resetControl(DvbNitManager *me, int networkId, const char *name);
int DvbNitManager_getNetworkCount(DvbNitManager *me);
int DvbNitManager_getNetworkInfo(DvbNitManager *me, int index, DvbNetworkInfo *out);
uint16_t DvbNitManager_getFirstNetworkId(DvbNitManager *me);
const char *DvbNitManager_getFirstNetworkName(DvbNitManager *me);
uint8_t DvbNitManager_getVersion(DvbNitManager *me);
/* The section's version or CRC (0 out of range). */
uint8_t DvbNitNetwork_version(const DvbNitNetwork *net, int section);
uint32_t DvbNitNetwork_crc(const DvbNitNetwork *net, int section);
/* Sets the network up for lastSectionNumber + 1 sections (as a NIT section does), and keeps the
 * version and CRC of one section. */
void DvbNitNetwork_setupSections(DvbNitNetwork *net, uint8_t lastSectionNumber);
void DvbNitNetwork_storeSection(DvbNitNetwork *net, int section, uint8_t version, uint32_t crc);

/* ---- Status and flags ---- */
int DvbNitManager_getStatus(DvbNitManager *me);
int DvbNitManager_isPsiCheckNit(DvbNitManager *me);
void DvbNitManager_setPsiCheckNit(DvbNitManager *me, int on);
void DvbNitManager_setUpgradeService(DvbNitManager *me, int announced, int serviceId);

/* ---- Properties ---- */
int DvbNitManager_getProperty(DvbNitManager *me, int kind, void *inOut);
int DvbNitManager_setProperty(DvbNitManager *me, int kind, uintptr_t value);
int DvbNitManager_getLocalProp(DvbNitManager *me, int kind, void *out);
int DvbNitManager_setLocalProp(DvbNitManager *me, int kind, uintptr_t value);

/* ---- Delivery lists, manual and loader deliveries ---- */
int DvbNitManager_addDeliveryInfo(DvbNitManager *me, DvbTSManager *ts, const DeliverySystem *delivery,
                                  uint16_t networkId);
int DvbNitManager_addBackDeliveryInfo(DvbNitManager *me, DvbTSManager *ts, const DeliverySystem *delivery,
                                      uint16_t networkId);
DeliverySystem *getDeliveryByFrequency(DvbNitManager *me, uint32_t frequency);
DeliverySystem *DvbNitManager_getBackDeliveryByFrequency(DvbNitManager *me, uint32_t frequency);
DeliverySystem *DvbNitManager_getSavedDeliveryByFrequency(DvbNitManager *me, uint32_t frequency);
DeliverySystem *DvbNitManager_getDeliveryByIds(DvbNitManager *me, uint16_t originalNetworkId,
                                               uint16_t transportStreamId);
int DvbNitManager_updateDeliveryNetworkId(DvbNitManager *me, DeliverySystem *delivery, int mode);
int DvbNitManager_clearDeliveryInfo(DvbNitManager *me);
int DvbNitManager_clearBackDeliveryInfo(DvbNitManager *me);
DvbTSManager *addDelivery(DvbNitManager *me, uint16_t originalNetworkId, uint16_t transportStreamId,
                          uint16_t networkId, const DeliverySystem *delivery, int manual);
DvbTSManager *addLoaderDelivery(DvbNitManager *me, const DeliverySystem *delivery);
DvbTSManager *DvbNitManager_getLoaderTS(DvbNitManager *me);
int DvbNitManager_deleteLoaderTS(DvbNitManager *me);
int DvbNitManager_setONidTSidCriterion(DvbSiManager *si, DvbTSManager *ts, const DeliverySystem *delivery);
int DvbNitManager_deleteNoExistDelivery(DvbNitManager *me, int withPatCheck);
void DvbNitManager_clearSkipFlags(DvbNitManager *me);

/* ---- Backup across a search (dvb_nit_backup.cpp) ---- */
/* Sets the state aside before a search: modes 1, 3 and 8 the whole TS list, deliveries,
 * networks (unless operator 30's full-band rule leaves them) and linkage ids; mode 2 the TS
 * within FREQUENCY_MAX_OFFSET of `frequency`. A backup still held is dropped first (with the
 * DSM-CC backup and message 1052 with 5, or 6 for a manual one). 0, or -1 when a list
 * cannot grow. */
int DvbNitManager_prepareSearching(DvbNitManager *me, int mode, uint32_t frequency);
/* Puts the backup back: (restored << 16) | manual flag, restored 0 without a backup; -1 when
 * the own list cannot grow (what was not put back stays in the backup). */
int DvbNitManager_restoreBackupPsiSi(DvbNitManager *me);
/* Keeps the new state and brings back the old TS whose frequencies it lacks and the old
 * deliveries; drops the rest of the backup. The manual flag, or -1 as above. */
int DvbNitManager_updateBackupPsiSi(DvbNitManager *me);
/* Drops the backup. The manual flag. */
int DvbNitManager_deleteBackupPsiSi(DvbNitManager *me);
/* Gives TS of the own list without PMTs the PMTs of their backup copy, then links and sorts
 * every SDT's services. 0. */
int DvbNitManager_mergeBackupPmts(DvbNitManager *me);
/* 0 no backup held, 1 an automatic one, 2 a manual one. */
int DvbNitManager_hasBackup(DvbNitManager *me);

/* ---- Acquisition and sections ---- */
int DvbNitManager_proc(DvbNitManager *me, int message, uintptr_t p1, uintptr_t p2);
/* The filter's section callback: count when taken; -1 null argument, -2 a table_id other than
 * 0x40, -3 a CRC_32 field of 0, -4 a network refused by the operator rules, -5 a section cut
 * short or a section_number at or above the network's section count. */
int DvbNitManager_parse(void *owner, const uint8_t *section, int count);
int DvbNitManager_reset(DvbNitManager *me, int dropList);
void DvbNitManager_restartSections(DvbNitManager *me);
int DvbNitManager_addLogicChannelInfo(DvbNitManager *me, DvbTSManager *ts);
int DvbNitManager_matchLogicChannelInfo(DvbNitManager *me);
int DvbNitManager_setAudioMode(DvbNitManager *me, SDTService *service);
/* A new text (dvbcore heap) or null. */
char *DvbNitManager_getNetworkName(const uint8_t *descriptors, int length);
/* The descriptor loops of the network and of one TS entry. */
void DvbNitManager_parseDescA(DvbNitManager *me, DvbNitNetwork *net, const uint8_t *descriptors, int length);
void DvbNitManager_parseDescB(DvbNitManager *me, DvbTSManager *ts, uint16_t networkId, const uint8_t *descriptors,
                              int length);

/* ---- Neighbours ---- */
/* One VOD centre delivery of the service entrance descriptor. */
typedef struct DvbNitEntranceTs {
  uint32_t frequency;
  uint32_t symbolRate;
  uint32_t modulation;
  uint32_t reserved; /* 0 */
} DvbNitEntranceTs;
typedef struct DvbNitEntranceList {
  int32_t count, capacity;
  DvbNitEntranceTs *entries;
} DvbNitEntranceList;

/* What the NIT reaches in modules built elsewhere; an empty entry answers as the part being
 * absent. Install before the DVB threads start. */
typedef struct DvbNitNeighbours {
  /* The VOD data manager's property 1: the service entrance deliveries (a DvbNitEntranceList,
   * valid during the call). */
  int (*vodSetProperty)(void *vod, int kind, const void *value);
} DvbNitNeighbours;
void dvbnit_setNeighbours(const DvbNitNeighbours *table);
/* The installed table, or a table of empty entries. Never null. */
const DvbNitNeighbours *dvbnit_neighbours(void);

/* ---- Wiring ---- */
/* Installs the NIT entries of the SI parts, the PAT neighbours and the table links when the
 * installed tables carry none of their own (the SI manager calls it at creation). */
void dvbnit_installEntries(void);
/* The handle as a NIT manager when the installed NIT entries are this module's, else null (a
 * test double's handle). */
DvbNitManager *dvbnit_manager(void *handle);

#ifdef __cplusplus
}
#endif

#endif
