/* The PAT manager: the PAT handle of one transport stream. Each TS handle owns one (made and
 * deleted through the PAT links of dvb_table_links.h, which this module fills); the PAT handle
 * owns the SDT manager, the CAT manager, the PMT handles (one per program, in PAT order) and a
 * list of pending PMTs of the update filter.
 *
 * It receives the PAT (PID 0, table_id 0) through the SI manager's filter table, keeps one PMT
 * per program, decides the TS id while a search runs and decides when the PSI of the TS is
 * complete: then it sends 1008 (PSI ready) with the transport_stream_id and lets the search go
 * on; when the PAT or the PMTs cannot be had it resets the TS as the search mode requires.
 * Outside a search the handle starts valid with PMTs from saved services, and the update filter
 * completes PMT PIDs saved as unknown (0x1FFF); a completed PMT of the playing service makes
 * the play manager restart it.
 *
 * Section input reads nothing past min(3 + section_length, bytes delivered). Everything runs
 * on the "dvb-si" loop; no locks. */
#ifndef DVB_PAT_H
#define DVB_PAT_H

#include <stdint.h>

#include "dvb_saved_service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbSiManager DvbSiManager;
typedef struct DvbPmtManager DvbPmtManager;
typedef struct DvbSdtManager DvbSdtManager;
typedef struct DvbCatManager DvbCatManager;
typedef struct DvbTSManager DvbTSManager;
struct DvbTableLinks;

/* flags bits. */
enum {
  DVB_PAT_READY = 1u << 0,         /* the PAT is valid */
  DVB_PAT_PSI_REPORTED = 1u << 1,  /* readiness was reported for this PAT */
  DVB_PAT_STOPPED = 1u << 2,       /* ticks are ignored */
  DVB_PAT_LINKED = 1u << 3,        /* services were matched to PMTs */
  DVB_PAT_TSID_DIFFERS = 1u << 5,  /* operator 3: the section's TS id disagreed */
  DVB_PAT_RECEIVE_AGAIN = 1u << 6  /* the PAT must be received again */
};

typedef struct DvbPatManager {
  DvbSiManager *si;
  DvbTSManager *ts;
  DvbSdtManager *sdt;
  DvbCatManager *cat;
  int32_t numPMTs;
  int32_t pmtCapacity;
  DvbPmtManager **pmts;
  int32_t numPendingPMTs;
  int32_t pendingCapacity;
  DvbPmtManager **pendingPMTs;
  uint8_t version;
  uint16_t transport_stream_id;
  uint32_t crc;
  int32_t expireCount;
  int32_t filter_index; /* 0 or less: none */
  int32_t filter_status; /* 1 idle, 4 waiting to add, 6 added, 7 parsed */
  int32_t addFailCount;
  int64_t filter_time;
  int64_t timeout; /* ms, configuration item 66 */
  int32_t update_filter_index;
  int32_t update_filter_status;
  int64_t update_filter_time;
  uint32_t flags;
} DvbPatManager;

/* What the PAT reaches in modules built elsewhere (the NIT manager's extra calls, the BAT's
 * check flag, the loader's service, the play manager, the EIT store, the CDT monitor). Install
 * before the DVB threads start; an empty entry answers as the part being absent: 0 (a NIT
 * search mode of 0, no PSI check, no delivery, no BAT check, no loader service, no restart),
 * nothing done. */
typedef struct DvbPatNeighbours {
  /* NIT property 3: 1 physical, 2 logical search. */
  int32_t (*nitSearchMode)(void *nit);
  /* 1 when the NIT counts for the PSI readiness of the TS. */
  int (*nitIsPsiCheckNit)(void *nit);
  /* 1 with the transport_stream_id of the NIT's delivery at the frequency (the active list,
   * else the saved one), 0 when neither has one. */
  int (*nitDeliveryTsId)(void *nit, uint32_t frequency, uint16_t *transportStreamId);
  int (*nitDeleteNoExistDelivery)(void *nit, int flag);
  /* 1 with the original_network_id of the first TS of the NIT's deliveries more than 10000
   * away from the frequency whose original_network_id is not the placeholder; 0 when none. */
  int (*nitOtherTsOnid)(void *nit, uint32_t frequency, uint16_t *originalNetworkId);
  /* The NIT's transport streams, for the SI dump (absent: the current and the next TS). */
  int (*nitTsCount)(void *nit);
  void *(*nitTsAt)(void *nit, int index);
  /* Operator 30's matching pass over every TS after a quick search. */
  int (*nitMatchAllTs)(void *nit);
  /* BAT property 1: the BAT counts for readiness. */
  int (*batCheckOn)(void *bat);
  /* Loader record property 15: the service id it loads from. */
  uint16_t (*loaderServiceId)(void *loader);
  /* The play manager's restart of a service whose PMT was completed; 0 when it has nothing. */
  int (*playAvOnPatChange)(uint16_t serviceId, uint32_t frequency);
  /* The EIT store: invalidates the EIT of one TS. */
  int (*eitInvalidateTs)(void *eitData, uint16_t originalNetworkId, uint16_t transportStreamId);
  /* EIT data property 33 (a special EIT PID is wanted); the setters are the table links'. */
  int32_t (*eitGetProperty)(void *eitData, int id);
  /* Saves the services after the playing service's PMT changed (the services file). */
  int (*servicesSave)(DvbSiManager *si, void *service);
  /* The monitor manager: the CDT monitor's PID (kind 1). */
  int (*monitorSetCurrentNetworkId)(void *monitor, int kind, uint16_t pid);
} DvbPatNeighbours;

void dvbpat_setNeighbours(const DvbPatNeighbours *table);
/* The installed table, or a table of empty entries. Never null. */
const DvbPatNeighbours *dvbpat_neighbours(void);

/* The PAT entries of the table links, the other entries empty; the SI manager installs it when
 * no table with a PAT is installed. */
const struct DvbTableLinks *dvbpat_tableLinks(void);

/* ---- Life cycle ---- */
DvbPatManager *DvbPatManager_new(DvbSiManager *si, uint16_t originalNetworkId, uint16_t transportStreamId);
void DvbPatManager_setTSHandle(DvbPatManager *me, DvbTSManager *ts);
void DvbPatManager_delete(DvbPatManager *me);
int DvbPatManager_cleanUp(DvbPatManager *me);
int DvbPatManager_reset(DvbPatManager *me);
int resetReservedPMTs(DvbPatManager *me);

/* ---- PMT lists ---- */
int DvbPatManager_deleteAllPMTs(DvbPatManager *me);
DvbPmtManager *DvbPatManager_obtainPMT(DvbPatManager *me, uint16_t transportStreamId, uint16_t programNumber,
                                       uint16_t pmtPid);
DvbPmtManager *DvbPatManager_obtainPMT1(DvbPatManager *me, uint16_t transportStreamId, uint16_t programNumber,
                                        uint16_t pmtPid);
int DvbPatManager_deletePMTByID(DvbPatManager *me, uint16_t programNumber, uint16_t pmtPid);
DvbPmtManager *DvbPatManager_getPmtByProgramNumber(DvbPatManager *me, uint16_t serviceId);
DvbPmtManager *DvbPatManager_getPmtByPid(DvbPatManager *me, uint16_t pid);
DvbPmtManager *DvbPatManager_findPmtByStreamPid(DvbPatManager *me, uint16_t pid);
int DvbPatManager_findStreamPid(DvbPatManager *me, uint16_t programNumber, uint8_t componentTag, uint16_t *pid);
int DvbPatManager_getPmtCount(DvbPatManager *me);
int DvbPatManager_getProgramNumbers(DvbPatManager *me, uint16_t *array, int n);
int DvbPatManager_takePMTs(DvbPatManager *source, DvbPatManager *target);
int DvbPatManager_addSavedService(DvbPatManager *me, const DvbSavedService *record);

/* ---- Ids and properties ---- */
uint16_t DvbPatManager_getTsId(DvbPatManager *me);
int DvbPatManager_setTsId(DvbPatManager *me, uint16_t id);
int DvbPatManager_setOriginalNetworkId(DvbPatManager *me, uint16_t id);
uint32_t DvbPatManager_getFrequency(DvbPatManager *me);
/* 1 version (uint8_t, 0xFF while not valid), 2 crc (uint32_t), 3 SDT, 4 TS, 5 CAT (pointers),
 * 8 numPMTs (int32_t), 9 int32_t index in / PMT out (null out of range), 12 int32_t the PAT
 * must be received again. 0, or -1 (null out, other index). */
int DvbPatManager_getProperty(DvbPatManager *me, int index, void *out);
/* 1 version. 0, or -1. */
int DvbPatManager_setProperty(DvbPatManager *me, int index, uintptr_t value);

/* ---- Sections and messages ---- */
/* Section callbacks of the PAT filter and the update filter; the section of the broadcast
 * application manager's own reader. 0, or -1 when rejected. */
int DvbPatManager_parse(void *owner, const uint8_t *section, int length);
int DvbPatManager_parseUpdate(void *owner, const uint8_t *section, int length);
int DvbPatManager_parse1(DvbPatManager *me, const uint8_t *section, int length);
int DvbPatManager_checkIsNeedReceivePAT(DvbPatManager *me);
/* Moves a ready pending PMT into the PMT list in place of the program's old one: 1, or 0 when
 * the program has no PMT. */
int DvbPatManager_updatePmt(DvbPatManager *me, DvbPmtManager *pending);
int DvbPatManager_isAllTablesReady(DvbPatManager *me);
int DvbPatManager_procPMTs(DvbPatManager *me);
int DvbPatManager_procUpdate(DvbPatManager *me, int code, uintptr_t p1, uintptr_t p2);
/* Messages 0, 1, 1009, 1011, 1023, 1032, 1118. 0. */
int DvbPatManager_proc(DvbPatManager *me, int code, uintptr_t p1, uintptr_t p2);

#ifdef __cplusplus
}
#endif

#endif
