/* The CDCA glue's ECM path: the service's ECM PIDs (from the service record and its PMT) and
 * the data streams' ECM PIDs handed to the kernel as one list (CDCASTB_SetEcmPid), the CAT's
 * EMM PID (CDCASTB_SetEmmPid), and the kernel's control words loaded into the service's audio
 * and video descramblers and into up to eight data-stream descramblers.
 *
 * The list the kernel gets is always the whole ECM slot table: the current service's A/V
 * entries (audio first, then video when it differs), then the data streams' entries, each PID
 * once. A service start or a changed PMT replaces the A/V entries; a data stream's stop frees
 * the entries its start saved. */
#ifndef CDCA_SERVICE_H
#define CDCA_SERVICE_H

#include <stdint.h>

#include "ca_manager.h"
#include "ca_records.h"

extern "C" {

enum {
  CDCA_ECM_SLOTS = 8,
  CDCA_DATA_DESCRAMBLERS = 8,
  CDCA_DATA_COMPONENTS = 24,
  CDCA_DATA_COMPONENTS_SEARCHED = 18,
  CDCA_DATA_PAIRS = 8,
  CDCA_ECMPID_FLAG_NULL = 0, /* a free ECM slot */
  CDCA_ECMPID_FLAG_AV = 1,   /* the current service's audio or video entry */
  CDCA_ECMPID_FLAG_DATA = 2  /* a data stream's entry */
};

typedef struct CdcaDataDescrambler {
  int descrambler; /* channel allocated on first use; 0 until then */
  uint16_t dataPid; /* 0: free */
  uint16_t ecmPid;
  uint8_t oddKey[8];
  uint8_t evenKey[8];
  uint8_t keysLoaded;
} CdcaDataDescrambler;

typedef struct CdcaDataComponent {
  uint16_t pid;
  uint16_t caSystemIds[CDCA_DATA_PAIRS];
  uint16_t ecmPids[CDCA_DATA_PAIRS];
} CdcaDataComponent;

/* The request of "ca" slot 1: kind 2 asks for the data service's PMT on `pmtPid`. */
typedef struct CdcaPrivateDataRequest {
  uint8_t kind;
  uint8_t reserved;
  uint16_t serviceId;
  uint16_t pmtPid;
} CdcaPrivateDataRequest;

/* Service change (the AV manager's thread): 0; -1 without manager or record. */
int CAManager_cdca_start_service(const CAServicePlay *service);
int CAManager_cdca_stop_service(void);
/* A PMT (table id 2) or CAT (table id 1) section: 0; -1 without manager or for another table
 * id. A section too short for its header or with loops past its end is ignored (0). */
int CAManager_cdca_pmt_ctrl(int ignored, const uint8_t *section, int length);
int CAManager_cdca_dataDecry_pmt_ctrl(int ignored, const uint8_t *section, int length);
int CAManager_cdca_cat_ctrl(int action, const uint8_t *section, int length);
/* "ca" slot 1: the data service's PMT filter armed for a kind-2 request. 0; -1 without manager. */
int CAManager_cdca_notify_privateData(const void *request);
/* "ca" slots 13 and 14: a data stream of the data PMT started or stopped by its PID. */
int CAManager_cdca_StockDecryptionStart(int dataPid);
int CAManager_cdca_StockDecryptionstop(int dataPid);
/* `list`: the data PID, then (CA system id, ECM PID) pairs; `count` values in all. 0 when a
 * descrambler was set; -2 without a pair of the kernel's system (nothing changed); -1 when no
 * entry is free or the arguments are missing. */
int CAManager_CDCA_DataDecryptionStart(const uint16_t *list, int count);
int CAManager_CDCA_DataDecryptionStop(int dataPid);
/* DvbSiManager_ioctl(1104, (service id << 16) | flag) when the flag differs from the last one
 * sent. 0; -1 without manager or DVB core. */
int CAManager_CDCA_Service_Access_StatusNotify(int flag);

/* Every table empty, both ECM PIDs none (the glue's start); the data channels freed (its stop). */
void CdcaService_reset(void);
void CdcaService_releaseChannels(void);

/* A view for diagnostics and tests. */
typedef struct CdcaServiceView {
  uint16_t audioEcmPid, videoEcmPid, pmtAudioEcmPid, pmtVideoEcmPid, emmPid;
  uint16_t audioPid, videoPid, pcrPid, audioType, videoType;
  int started, avRunning, dataPmtFlag;
  uint8_t slotFlags[CDCA_ECM_SLOTS];
  uint16_t slotPids[CDCA_ECM_SLOTS];
  CdcaDataDescrambler data[CDCA_DATA_DESCRAMBLERS];
  CdcaDataComponent components[CDCA_DATA_COMPONENTS];
  uint16_t dataServiceId;
  int lastAccessFlag;
  int listsSent; /* lists with their entries sent to the kernel since the start */
} CdcaServiceView;
void CdcaService_view(CdcaServiceView *out);

/* A buy message's A/V change: `running` 0 clears the A/V-running flag when it is set, 1 sets it
 * when the service is started and the flag is clear. On a change `out` gets the service's PIDs
 * and stream types (kind 1 stop, 2 restart) and the result is 1; else 0. */
int CdcaService_changeAvRunning(int running, CdcaServiceControl *out);

}

#endif
