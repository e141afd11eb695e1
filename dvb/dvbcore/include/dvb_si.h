/* The SI manager: the one service-information engine of the DVB core. It owns the managers of
 * the network-wide tables and the other sub-managers (created, fed and deleted in a fixed
 * order), follows the current and the next transport stream, keeps the tune state machine,
 * the section filter table (dvbsi_filter.h), the DVB timers and alarms and the property space
 * 501..649 that every DVB module reads.
 *
 * Threads: DvbSiManager_new and DvbSiManager_delete run on the DVB shell's initialising
 * thread before the "dvb-si" loop starts and after it ended; openDevices and closeDevices on
 * the SI thread; everything else on the shell loop or under the dvbcore lock. The manager has
 * no lock of its own.
 *
 * Sub-managers that other modules build are reached through the parts seam
 * (dvbsi_parts.h); an absent one is skipped. */
#ifndef DVB_SI_H
#define DVB_SI_H

#include <stdint.h>

#include "dvb_delivery.h"
#include "dvb_delsys.h"
#include "dvbc_device.h"
#include "dvbc_neighbours.h"
#include "dvb_tdt.h"
#include "dvbsi_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbTdtManager DvbTdtManager;
typedef struct DvbSdtManager DvbSdtManager;
typedef struct SDTService SDTService;

/* Tune states (bits 0-1 of the flags). */
enum { DVBSI_TUNING = 0, DVBSI_LOCKED = 1, DVBSI_IDLE = 2 };

/* Flag bits. */
enum {
  DVBSI_FLAG_TUNE_STATE = 0x3,
  DVBSI_FLAG_DISCARD = 0x4,
  DVBSI_FLAG_TIME_SET = 0x18, /* bits 3-4 */
  DVBSI_FLAG_VOD_WORKING = 0x20,
  DVBSI_FLAG_TS_CHANGE = 0x40,
  DVBSI_FLAG_ASSIGN_TABLE = 0x180 /* bits 7-8 */
};

enum { DVBSI_AUDIO_STREAMS = 16, DVBSI_FREQUENCY_LIST = 10, DVBSI_RESERVED_SERVICES = 6 };

typedef struct DvbSiAudioStream {
  uint16_t pid, streamType, codingType, originalType;
} DvbSiAudioStream;

typedef struct DvbSiReservedFrequency {
  uint32_t frequency;
  uint16_t serviceIds[DVBSI_RESERVED_SERVICES]; /* 0: a free slot */
} DvbSiReservedFrequency;

struct DvbSiManager {
  void *owner;
  DvbSiMessageCallback callback;
  int32_t ocCacheSize;
  DvbDeviceInterface psi;
  DvbDevice *tunerHandle;
  void *nitManager;
  void (*nitDestroy)(void *nit); /* the destroy entry of the parts the NIT manager was made by */
  DvbTdtManager *tdtManager;
  void *batManager;
  void *spareHandle; /* property 507: never set */
  void *dsmccManager;
  void *searchManager;
  void *configuration;
  void *monitorManager;
  void *loader;
  void *privateData;
  void *eitBase;
  DeliverySystem currentDelivery;
  void *currentTS;
  void *nextTS;
  void *ocApplication;
  uint64_t tuneTime;
  int32_t tuneRequestId;
  int32_t discardedRequestId;
  int32_t reserveRequestCounter;
  uint16_t currentIds[3];
  uint16_t carouselIds[3];
  uint8_t startupPhase;
  DvbSiFilterTable filters;
  void *vodManager;
  /* VOD and play values. */
  uint16_t vodServiceId, vodPmtPid, vodStreamPid;
  uint16_t spareIds[5];
  uint32_t dataFrequency;
  uint32_t audioPlayFrequency;
  uint16_t vodStream[3]; /* service id, PMT PID, PCR PID */
  int32_t audioStreamCount;
  DvbSiAudioStream audioStreams[DVBSI_AUDIO_STREAMS];
  uint16_t mountedIds[3];
  uint8_t mountedTag;
  int32_t reservedCount, reservedCapacity;
  DvbSiReservedFrequency *reserved;
  uint16_t playServiceId;
  uint32_t playStatus;
  uint32_t flags;
  int32_t tickCounter;
  uint32_t uuWords[2];
  void *stringQueue;
  uint32_t ocAppFlags;
  void *categories; /* owned by the category reader */
  void *deliveryDownloads;
  uint16_t deliveryDownloadCount, deliveryDownloadCapacity;
  uint16_t deliveryServiceId;
  void *tstvList;
  int32_t tstvCount;
  int32_t lastSearchMode;
  uint8_t playModeBits[2];
  uint32_t frequencyList[DVBSI_FREQUENCY_LIST];
  int32_t frequencyCount;
  /* Call-to-call state of the message handler. */
  uint64_t lastTuneWarning;
  /* The last time records sent with 1012 (bit 0 a TDT's, bit 1 a TOT's), for the SI dump. */
  uint32_t timeRecords;
  DvbTimeRecord lastTdt, lastTot;
};

/* Life cycle (see the file comment). */
DvbSiManager *DvbSiEngine_new(const DvbSiCreateInfo *info);
int DvbSiEngine_delete(DvbSiManager *manager);
int DvbSiEngine_loadSavedData(DvbSiManager *manager);
int DvbSiEngine_openDevices(DvbSiManager *manager);
int DvbSiEngine_closeDevices(DvbSiManager *manager);
int DvbSiEngine_proc(DvbSiManager *manager, int code, uintptr_t p1, uintptr_t p2);
int DvbSiEngine_getProperty(DvbSiManager *manager, int id, void *out);
/* The engine's entries of the SI seam (dvbc_neighbours.h): what the shell reaches when no
 * test table is installed. */
const DvbcSiNeighbour *DvbSiEngine_table(void);

/* The manager: DVBSI_getHandle(4)'s when the shell holds one, else the process-wide one
 * (null before creation and after deletion). */
DvbSiManager *DvbSiManager_getHandle(void);
/* -1 without a message callback; else the callback's answer. Every code but 1049 is logged. */
int DvbSiManager_ioctl(DvbSiManager *manager, int code, uintptr_t param);
/* 0. Name 4: `out` holds a uint32_t frequency in, six uint16_t out. */
int DvbSiManager_getLocalProp(DvbSiManager *manager, int name, void *out);
int DvbSiManager_setLocalProp(DvbSiManager *manager, int name, uintptr_t value);
/* Properties 502..646: 0, or -1 for an id the setter does not handle. Pointer values
 * (records, texts, handles) are passed as the pointer itself. */
int DvbSiManager_setProperty(DvbSiManager *manager, int id, uintptr_t value);
/* Adds a reserved frequency entry (the reception control fills the table). 0, -1 when out of
 * memory. */
int DvbSiManager_addReservedFrequency(DvbSiManager *manager, uint32_t frequency, const uint16_t serviceIds[6]);

/* ---- Tuning and the change of transport stream ----
 * A tune sets the tuner parameters of the "PSI" device (5 delivery type, 6 frequency, 7
 * modulation, 8 symbol rate, 17 the ids being tuned; frequency and symbol rate as binary
 * numbers of the BCD digits) and starts it with control 1 and a new tune request id; the
 * tuner answers 1009 or 1010 with that id. Nothing is tuned, cleared or announced while the
 * device or the tuner handle is missing. */

/* Tunes a cable frequency (BCD; symbol rate in BCD, 0 for 0x68750; cable modulation 1..5,
 * 0 for 3) or, with frequency 0, the given delivery as a cable delivery. The current TS is
 * dropped unless it is the TS known on that frequency (always during a search), the next TS
 * always. 1 when the tune was issued; 0 when there is nothing to tune (frequency 0 and no
 * delivery of type 1..3, a delivery without frequency, an unknown modulation) or no device or
 * tuner to tune with, the state then untouched. */
int DvbSiManager_tune(DvbSiManager *manager, uint32_t frequencyBcd, uint32_t symbolRateBcd, uint8_t modulation,
                      const DVBDelSys *delivery);
/* Sets the tuner parameters from the core record and starts the tune. 0. */
int DvbSiManager_doTune(DvbSiManager *manager, const DeliverySystem *delivery);
/* Tunes to the TS of the ids when needed: 0 when it tuned, when no tune is needed and on
 * refusals (ids 0xFFFF or a transport_stream_id of 0, VOD working, unknown TS); -1 while the
 * same TS is being tuned, and -1 when `mode` is neither 0 nor 1 and a change on the same
 * frequency was prepared (it completes with the next TS's PAT, 1118). */
int judgeTune(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId, uint16_t serviceId,
              int mode);
/* Makes the TS of the ids (found by them for frequency 0, else obtained on that frequency;
 * the loader TS with `loader`) the next TS: 0; -1 the current TS's frequency, -2 no TS, -3
 * the current TS. */
int preChangeTS(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId, uint32_t frequency,
                int loader);
/* Tune request ids run 2..1024, then 2 again. */
int32_t DvbSiManager_newTuneRequestId(DvbSiManager *manager);
int32_t DvbSiManager_getTuneRequestId(DvbSiManager *manager);
/* 1025.., then 1026..2048 after each wrap. */
int32_t DvbSiManager_newReserveRequestId(DvbSiManager *manager);
/* Resets the PAT (and everything below it) of the TS on that frequency: 0, -1 no such TS. */
int resetTsData(DvbSiManager *manager, uint32_t frequency);
/* 0 with the current TS's ids; -2 with 0xFFFF/0xFFFF while they are placeholders; -1 with 0/0
 * without a current TS. */
int getCurrentId2(DvbSiManager *manager, uint16_t *originalNetworkId, uint16_t *transportStreamId);
/* Finds the TS list's delivery of the same type within 4096 of the record's frequency (the
 * record takes its ids) or adds the record with placeholder ids; the 1-based index, -1 for a
 * frequency of at most 4096 (or no NIT manager). */
int addManualDelivery(DvbSiManager *manager, DeliverySystem *delivery);

/* ---- Service lookup ----
 * Through the NIT manager's TS list, the current TS as the fall-back; 0xFFFF in an id is a
 * wildcard. Nothing is created but by obtainSDT and obtainService. */

/* By the triplet; with original_network_id 0 or transport_stream_id 0 or 0xFFFF (operator 38:
 * always) and frequency 0 by service_id alone, the first actual service of the TS list in
 * order (null for service_id 0). Slot 3 of the "dvbcore" table. */
SDTService *DvbSiManager_getService(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId,
                                    uint16_t serviceId, uint32_t frequency);
/* The SDT manager of the TS with those ids, or null (logged at most once a second). */
DvbSdtManager *DvbSiManager_getSDT(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId);
DvbSdtManager *obtainSDT(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId);
SDTService *obtainService(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId,
                          uint16_t serviceId, int actual);
/* The first actual service of the TS whose audio or video PIDs hold `pid`; null when neither
 * both ids nor a frequency are given. */
SDTService *DvbSiManager_getServiceByPid(DvbSiManager *manager, uint16_t originalNetworkId, uint16_t transportStreamId,
                                         uint16_t pid, uint32_t frequency);
/* With `all` every TS of the list one after another, else the current TS. */
int DvbSiManager_getServiceCount(DvbSiManager *manager, int all);
SDTService *DvbSiManager_getServiceByIndex(DvbSiManager *manager, int all, int index);
int DvbSiManager_getOtherServiceCount(DvbSiManager *manager);
SDTService *DvbSiManager_getOtherServiceByIndex(DvbSiManager *manager, int index);
int DvbSiManager_getDeliveryCount(DvbSiManager *manager);
DeliverySystem *DvbSiManager_getDelivery(DvbSiManager *manager, int index);
/* Fills (1) or empties (0) slot 3 of the "dvbcore" table. */
void dvbsi_fillServiceSlot(int on);

/* ---- Table reception control, reserved services, clean-up ----
 * Which tables a tuned TS receives follows the search mode, its main frequency and the
 * configured search delivery of its frequency (the default record when none matches or a
 * skipped one is met in a manual or full-band search). */

/* 0; -1 for a null delivery or one whose TS is unknown. */
int DvbSiManager_controlReceivingAllTables(DvbSiManager *manager, const DeliverySystem *delivery);
int DvbSiManager_controlReceivingNitTables(DvbSiManager *manager, void *ts, const struct SearchDeliveryRecord *config);
/* 1 when the search mode forbids the BAT, else 0. */
int DvbSiManager_controlReceivingBatTables(DvbSiManager *manager, void *ts, const struct SearchDeliveryRecord *config);
int DvbSiManager_controlReceivingOtherTables(DvbSiManager *manager, void *ts,
                                             const struct SearchDeliveryRecord *config);
/* Reserves a service on a frequency (six per frequency; a seventh is logged and dropped). 0,
 * -1 when the list cannot grow. */
int DvbSiManager_registerReservedService(DvbSiManager *manager, uint32_t frequency, uint16_t serviceId);
/* 1 when the TS's frequency is reserved (the first matching entry) and `serviceId` is 0xFFFF
 * or one of its services. */
int checkReservedTS(DvbSiManager *manager, void *ts, uint16_t serviceId);
int DvbSiManager_freeReservedServices(DvbSiManager *manager);
/* Keeps the reserved TS of the list (in order, their PATs cleaned) and deletes the others;
 * forgets the current and next TS, the deliveries and the search's EIT state. 0. */
int DvbSiManager_cleanUpTS(DvbSiManager *manager);
/* Release and re-take the tuner-bound resources of the process-wide SI manager. 0. */
int DvbSiManager_disableResource(void);
int DvbSiManager_enableResource(void);

/* Configuration item 2, the operator code (0 without a configuration). */
int32_t DvbSiManager_operatorCode(DvbSiManager *manager);
/* Search values read through the search manager (0 while it is absent). */
int32_t DvbSiManager_searchValue(DvbSiManager *manager, int kind);

#ifdef __cplusplus
}
#endif

#endif
