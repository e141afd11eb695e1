/* The SDT manager and the service records.
 *
 * `DvbSdtManager` holds the services of one transport stream as the Service Description
 * Table announces them: the SDT actual (table_id 0x42) of the tuned TS and the SDT other
 * (0x46) of the other TS of the network, both on PID 0x11. Each PAT manager owns one. The
 * manager runs the two section filters, keeps the records in a list of all services (actual
 * ones first once sorted) and a list of services seen only in the SDT other, decides the TS
 * ids while a search runs, tells when each table is complete and answers lookups.
 *
 * `SDTService` is the record of one service: its ids, what the SDT's descriptors say (type,
 * names, NVOD references, data broadcast, channel number, audio settings, operator values),
 * its PMT and its applications. Other modules read and change it only through
 * `SDTService_getProperty` / `SDTService_setProperty`.
 *
 * Lifetime: a record belongs to its SDT manager and is deleted when the manager clears, when a
 * new SDT version rebuilds the TS's services, or when the TS goes. A handle handed out (by the
 * lookups here or by slots 3, 6 and 12 of the "dvbcore" table) can therefore go at an SDT
 * version change; holders that keep one across loop turns look it up again by its ids. With
 * "dvb-check-service-magic" = "yes" a call on a record that is being deleted answers -3.
 *
 * Section input reads nothing past min(3 + section_length, bytes delivered) and never past the
 * CRC_32; a loop or descriptor that claims more than its bytes ends the reading there.
 * Everything runs on the "dvb-si" loop; no locks. */
#ifndef DVB_SDT_H
#define DVB_SDT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;
typedef struct DvbPmtManager DvbPmtManager;
typedef struct DvbTSManager DvbTSManager;
typedef struct DvbSdtManager DvbSdtManager;

#define SDT_SERVICE_MAX_BOUQUETS 32
/* Name-language codes that id 53 writes (3 characters each, then one terminator). */
#define SDT_SERVICE_MAX_NAME_LANGUAGES 32
/* extraIds that ids 95 and 96 give (the most a saved service keeps). */
#define SDT_SERVICE_MAX_EXTRA_IDS 20
/* The name given to unnamed services under operator code 32. */
#define SDT_NO_NAME_TEXT "暂无节目名称"
/* Operator code 15: the stock-service name that keeps service type 0x80. */
#define SDT_STOCK_SERVICE_NAME "Stock Market"
/* Language code of category texts of descriptor 0x91 (operator code 2). */
#define SDT_CATEGORY_LANGUAGE "chi"

/* stateFlags bits. */
enum {
  SDT_SERVICE_UNDESCRIBED = 1u << 0,
  SDT_SERVICE_ACTUAL = 1u << 1,
  SDT_SERVICE_HAS_AV = 1u << 2,
  SDT_SERVICE_DATA_BROADCAST = 1u << 3,
  SDT_SERVICE_RUNNING_SHIFT = 4, /* bits 4-6 running_status */
  SDT_SERVICE_FREE_CA = 1u << 7,
  SDT_SERVICE_HIDDEN = 1u << 9,
  SDT_SERVICE_MADE_UP = 1u << 10 /* made up for a PAT programme no SDT entry describes */
};
/* featureFlags bits. */
enum { SDT_SERVICE_HD = 1u << 0, SDT_SERVICE_TIMESHIFT = 1u << 1 };
/* broadcastFlags bits. */
enum {
  SDT_SERVICE_SUBSCRIBED_ONLY = 1u << 0,
  SDT_SERVICE_FORCE_HIDDEN = 1u << 1,
  SDT_SERVICE_OPERATOR_FLAG = 1u << 2,
  SDT_SERVICE_EIT_SCHEDULE = 1u << 3,
  SDT_SERVICE_EIT_PF = 1u << 4
};

typedef struct SDTServiceName {
  char language[4]; /* ISO 639 code */
  char *providerName;
  char *serviceName;
} SDTServiceName;

typedef struct SDTService {
  uint8_t magic[4];
  DvbSdtManager *owner;
  DvbPmtManager *pmt;
  uint16_t originalNetworkId, transportStreamId, serviceId;
  uint8_t componentTag;
  uint8_t soundChannel;
  uint8_t volume;
  int32_t audioLevel;
  uint16_t referenceServiceId;
  int32_t numNvodRefs;
  uint16_t *nvodRefs; /* 3 per entry: onid, tsid, service_id */
  uint16_t dataBroadcastId;
  uint8_t carouselTypeId;
  uint32_t transactionId;
  uint16_t numBouquetIds, bouquetCapacity;
  uint16_t *bouquetIds; /* at most SDT_SERVICE_MAX_BOUQUETS; grows by 4 */
  uint8_t serviceType;
  uint8_t originalServiceType;
  char *providerName;
  char *serviceName;
  int32_t numNames, namesCapacity;
  SDTServiceName *names;
  uint16_t contentType;
  uint32_t stateFlags;
  uint16_t channelNumber;
  uint32_t broadcastFlags;
  uint16_t aitPid;
  uint16_t pmtPid;
  int32_t numApps, appsCapacity;
  void **apps;
  char language[4];
  uint16_t operatorValue;
  uint32_t iTvChannelCode;
  uint16_t typeId, miniEpgModeId, adsGroupNumber;
  uint32_t optionFlags;
  int32_t codingStandard;
  int32_t notTrueService;
  int32_t numExtraIds;
  uint16_t *extraIds;
  uint16_t extraValue;
  uint32_t featureFlags;
  uint8_t threeDCodingType, threeDFrameRate, threeDMode;
  uint16_t operatorValueA, operatorValueB;
  /* The operator code the record was made under (the descriptor parser reads it anew). */
  DvbSiManager *siManager;
} SDTService;

/* Section bookkeeping of one (original_network_id, transport_stream_id) pair of the SDT actual. */
enum { SDT_SECINFO_ARRAYS = 1u << 0, SDT_SECINFO_ACTUAL = 1u << 1, SDT_SECINFO_COMPLETE = 1u << 2 };
typedef struct SdtSecInfo {
  uint32_t *crcs; /* per section_number, 0 = not received */
  uint32_t inlineCrcs[4];
  uint8_t *versions;
  uint8_t inlineVersions[4];
  uint8_t lastSectionNumber;
  uint16_t originalNetworkId, transportStreamId;
  uint32_t flags;
} SdtSecInfo;

/* Manager flag bits. */
enum {
  SDT_OTHER_PARSING = 1u << 0,
  SDT_OTHER_DISPATCHED = 1u << 1,
  SDT_ACTUAL_ENABLED = 1u << 2,
  SDT_OTHER_ENABLED = 1u << 3,
  SDT_ACTUAL_COMPLETE = 1u << 4,
  SDT_OTHER_COMPLETE = 1u << 5
};

struct DvbSdtManager {
  void *pat;
  DvbSiManager *si;
  int32_t actualFilter;
  int32_t actualTimeouts;
  int64_t actualNextTime;
  int64_t actualStartTime;
  uint8_t actualStatus; /* 1 idle, 4 start pending, 6 running, 7 complete, 0 expired */
  int32_t otherFilter;
  int32_t otherTimeouts;
  int64_t otherNextTime;
  int64_t otherStartTime;
  uint8_t otherStatus;
  int32_t actualTimeout; /* ms, configuration item 73 */
  int32_t otherTimeout;  /* ms, configuration item 74 */
  uint16_t originalNetworkId;
  uint16_t transportStreamId;
  uint16_t *savedChannelNumbers; /* [0] count, then (service_id, channel number) pairs */
  int32_t numServices, capacity;
  SDTService **services;
  int32_t numActualServices;
  int32_t numOtherServices, otherCapacity;
  SDTService **otherServices;
  int32_t numSecInfos, secInfoCapacity;
  SdtSecInfo **secInfos;
  uint32_t flags;
  int32_t refusedServices; /* services of the sections that the dvbcore heap could not take */
};

/* ---- Service records ---- */
SDTService *SDTService_new(DvbSiManager *si);
int SDTService_delete(SDTService *service);
/* Reads a descriptor loop of the SDT into the record. */
void SDTService_parseDesc(SDTService *service, const uint8_t *descriptors, int length);
/* 1 while the record's magic is the live one. */
int SDTService_isValid(const SDTService *service);
/* Fills the record from an entry of the saved service list (counts above the entry's
 * capacities are cut) and links it to `pmt`; the record becomes actual and described. 0, or -1
 * when the multilingual list cannot be allocated. The entry does not hold operator code 58's
 * two values: they stay as they are. */
struct DvbSavedService;
int SDTService_restoreSaved(SDTService *service, const struct DvbSavedService *saved, DvbPmtManager *pmt);
/* Elementary PID of the first stream of type 0x8F in the record's PMT: 0x1FFF when none, 0
 * without a PMT. */
uint16_t SDTService_getSpecialEitPid(SDTService *service);

/* ---- The manager ---- */
DvbSdtManager *DvbSdtManager_new(DvbSiManager *si, void *pat, uint16_t originalNetworkId);
void DvbSdtManager_delete(DvbSdtManager *me);
void DvbSdtManager_clear(DvbSdtManager *me);
void DvbSdtManager_resetReservedServices(DvbSdtManager *me);

/* The filter callback of both filters: the length when parsed, 0 for a repeated section, -1
 * when rejected. */
int DvbSdtManager_parse(void *owner, const uint8_t *section, int length);
/* The same parser without filter bookkeeping (the application manager's own collection). */
int DvbSdtManager_parseSection(DvbSdtManager *me, const uint8_t *section, int length);
/* The SDT other filter's callback: whole sub-tables, then a null delivery at the end. */
int DvbSdtManager_onOtherSections(void *owner, const uint8_t *buffer, int length);
/* Messages: 0 tick, 1 time change, 1009 TS switched, 1011 TS changing, 1032 filter status. 0. */
int DvbSdtManager_proc(DvbSdtManager *me, int code, uintptr_t p1, uintptr_t p2);

SDTService *DvbSdtManager_obtainService(DvbSdtManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId,
                                        int actual);
/* The record of a program no SDT service describes: an earlier made-up record of the program, or
 * a new one; never a record an SDT named. Flagged actual and made-up. */
SDTService *DvbSdtManager_obtainMadeUpService(DvbSdtManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId);
/* Sets or clears the record's actual flag and moves it across the boundary of the actual part
 * of the list, which stays the first numActualServices records. 0, -1 for a record of no list
 * of the manager (only its flag changes). */
int DvbSdtManager_setServiceActual(DvbSdtManager *me, SDTService *service, int actual);
SDTService *DvbSdtManager_obtainOtherService(DvbSdtManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId);
SdtSecInfo *DvbSdtManager_obtainSecInfo(DvbSdtManager *me, uint16_t onid, uint16_t tsid);
int DvbSdtManager_addFakeActualService(DvbSdtManager *me, SDTService *service);
int DvbSdtManager_removeService(DvbSdtManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId);
int DvbSdtManager_removeTsServices(DvbSdtManager *me, uint16_t onid, uint16_t tsid, int dropSecInfos);
void DvbSdtManager_restoreChannelNumbers(DvbSdtManager *me);
int DvbSdtManager_sortServices(DvbSdtManager *me, int final);
int DvbSdtManager_dispatchOtherServices(DvbSdtManager *me);
int DvbSdtManager_hideUndescribedServices(DvbSdtManager *me);
int DvbSdtManager_applyAudioMode(DvbSdtManager *me);
/* -1 no section record, -2 a record without arrays, -3 a section missing, -4 all were already
 * complete, 0 done. */
int DvbSdtManager_checkActualFinished(DvbSdtManager *me);

void DvbSdtManager_setOnId(DvbSdtManager *me, uint16_t onid);
void DvbSdtManager_setTsId(DvbSdtManager *me, uint16_t tsid);
uint16_t DvbSdtManager_getOnId(DvbSdtManager *me);
uint16_t DvbSdtManager_getTsId(DvbSdtManager *me);
DvbTSManager *DvbSdtManager_getTs(DvbSdtManager *me);
/* 1 complete, 0 enabled and not timed out, 2 otherwise. */
int DvbSdtManager_getStatus(DvbSdtManager *me);
int DvbSdtManager_getOtherStatus(DvbSdtManager *me);
int DvbSdtManager_isOtherDispatched(DvbSdtManager *me);
/* Name 1 the SDT actual enabled, 2 the SDT other enabled. */
int DvbSdtManager_setProperty(DvbSdtManager *me, int name, int on);
int DvbSdtManager_getProperty(DvbSdtManager *me, int name, int32_t *out);
/* Index 5: the SDT actual complete. */
int DvbSdtManager_setLocalProp(DvbSdtManager *me, int index, int on);

int DvbSdtManager_getServiceCount(DvbSdtManager *me, int all);
SDTService *DvbSdtManager_getServiceByIndex(DvbSdtManager *me, int index);
int DvbSdtManager_getOtherServiceCount(DvbSdtManager *me);
SDTService *DvbSdtManager_getOtherServiceByIndex(DvbSdtManager *me, int index);
SDTService *DvbSdtManager_getService(DvbSdtManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId);
SDTService *DvbSdtManager_getServiceByPid(DvbSdtManager *me, uint16_t pid);

/* ---- Linking services to PMTs, made-up services ----
 * The words in made-up names and providers, one per operator code. */
#define SDT_MADEUP_WORD_OP1 "citynet"
#define SDT_MADEUP_WORD_OP3 "HARBOURTV"
#define SDT_MADEUP_WORD_OP9 "valleynet"
#define SDT_MADEUP_WORD_OP22 "rivercable"
#define SDT_MADEUP_WORD_OP30 "skyline"
#define SDT_MADEUP_WORD_OP31 "metrolink"
#define SDT_MADEUP_WORD_OP38 "lakeside"
#define SDT_MADEUP_REGION_OP2 "northland"
#define SDT_MADEUP_REGION_OP11 "eastport"
#define SDT_MADEUP_REGION_OP15 "coastal"
#define SDT_MADEUP_REGION_OP26 "westvale"
#define SDT_MADEUP_REGION_OP59 "southhill"
#define SDT_MADEUP_REGION_OP44 "HB" /* in lower case for the operator pass */
/* At most this many programs without a service get a made-up one per call. */
#define SDT_MADEUP_MAX 64

/* Links the actual services to their PMTs (a service without a ready PMT stops being actual)
 * and makes up a service for each ready program no actual service describes. 1 when a service
 * was linked to a ready PMT or one was made up, else 0. */
int DvbSdtManager_getPmtHandles(DvbSdtManager *me);
/* The same for the PMTs of backup TS merged after a quick search (see the .cpp for the
 * differences). */
int DvbSdtManager_getOperatorPmtHandles(DvbSdtManager *me);
/* Operator code 3: the special EIT PID (EIT data property 32) and the CDT monitor's PID from
 * the PMTs of the marker services of types 0xF6 and 0xF7. */
void DvbSdtManager_applySpecialEitPid(DvbSdtManager *me);
void DvbSdtManager_applySpecialCdtPid(DvbSdtManager *me);

/* The PMT's owner entries (dvb_pmt_neighbours.h) answered by the SDT managers, the service
 * records and the TS handles; the SI manager installs them when none are installed. */
struct DvbPmtOwnerEntries;
const struct DvbPmtOwnerEntries *dvbsdt_pmtOwners(void);

#ifdef __cplusplus
}
#endif

#endif
