/* The VOD data manager: fetches, one request at a time, the parameters a cable operator
 * broadcasts for its video-on-demand system (a multiplex's transport_stream_id as service
 * group, a region id, an area code, an IPQAM id, a portal URL, the private data a PMT carries),
 * tuning where needed, and reports them to the VOD module ("vod" table, slot 2) and to the SI
 * engine (message 1074).
 *
 * One manager per SI manager, made and fed through the SI parts seam (the tick 0, 1, 1009,
 * 1010, 1011). Filters and tunes run on the "dvb-si" loop under the dvbcore lock; the manager
 * has its own recursive mutex, held by its message handler and by DVB_requestData, which a
 * page's thread may call. */
#ifndef DVB_VOD_H
#define DVB_VOD_H

#include <stdint.h>

#include "dvbsi_filter.h"
#include "mc_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request types. */
enum {
  VOD_REQUEST_DATA_TYPE_FREQUENCY_TSID = 101,
  VOD_REQUEST_PMT_PRIVATE_DATA = 102,
  VOD_REQUEST_PMT_PRIVATE_DATA_2 = 103,
  VOD_REQUEST_AREA_CODE = 108,
  VOD_REQUEST_CENTER_REGION = 109,
  VOD_REQUEST_TABLE = 110,
  VOD_REQUEST_REGION_ID = 111,
  VOD_REQUEST_DATA_NIT_SERVICE_GROUP = 112,
  VOD_REQUEST_IPQAM_ID = 113,
  VOD_REQUEST_DATA_OCT_SERVICE_GROUP = 114,
  VOD_REQUEST_SERVICE_PRIVATE_DATA = 128,
  VOD_REQUEST_STARTUP_PRIVATE_DATA = 0x8000,
  VOD_REQUEST_AREA_CODE_ONLY = 1024,
  VOD_REQUEST_STARTUP_REGION = 0x400000
};

/* Flag bits of the manager. */
enum {
  VOD_FLAG_CHILDREN = 0x1,
  VOD_FLAG_CHILD_FOUND = 0x2,
  VOD_FLAG_READY_MASK = 0xC, /* flag_vod_data_ready: 0 none, 1 ready, 2 failed */
  VOD_FLAG_READY_SHIFT = 2,
  VOD_FLAG_HIBERNATED = 0x10,
  VOD_FLAG_REPORTING = 0x20,
  VOD_FLAG_STARTUP_DONE = 0x40,
  VOD_FLAG_GOT_CENTER = 0x80, /* flag_got_nit_center_freq */
  VOD_FLAG_OCT_READY = 0x100,
  VOD_FLAG_TUNE_WAIT = 0x200 /* the step's filter waits for the answer to its tune */
};
enum { VOD_DATA_NONE = 0, VOD_DATA_READY = 1, VOD_DATA_FAILED = 2 };

/* Request status. */
enum { VOD_STATUS_IDLE = 0, VOD_STATUS_DELAYED = 1, VOD_STATUS_RUNNING = 2, VOD_STATUS_FAILED = 3, VOD_STATUS_DATA = 4 };

/* filter_status of the current step (and of a child request). */
enum {
  VOD_FILTER_IDLE = 0,
  VOD_FILTER_STEP_DONE = 1,
  VOD_FILTER_TO_ADD = 4,
  VOD_FILTER_COMPLETE = 5,
  VOD_FILTER_ADDED = 6,
  VOD_FILTER_PARSED = 7
};

/* Property kinds. */
enum {
  VODDATAMANAGER_PROPERTY_CENTER_FRES = 1,
  VODDATAMANAGER_PROPERTY_CENTER_COUNT = 2,
  VODDATAMANAGER_PROPERTY_CENTER_FREQUENCY = 3,
  VODDATAMANAGER_PROPERTY_CENTER_SYMBOL_RATE = 4,
  VODDATAMANAGER_PROPERTY_CENTER_MODULATION = 5,
  VODDATAMANAGER_PROPERTY_CENTER_PID = 6,
  VODDATAMANAGER_PROPERTY_TYPE = 8,
  VODDATAMANAGER_PROPERTY_STATUS = 9,
  VODDATAMANAGER_PROPERTY_REGION_ID = 10,
  VODDATAMANAGER_PROPERTY_SPECIAL_IDS = 11
};

/* Codes of the VOD module's setter. */
enum {
  MODULE_VOD_PROP_AREA_CODE = 1507,
  MODULE_VOD_PROP_REGION = 1509,
  MODULE_VOD_PROP_DMX_DATA = 1513,
  MODULE_VOD_PROP_SERVICE_GROUP = 1527,
  MODULE_VOD_PROP_TSID = 1531,
  MODULE_VOD_PROP_AREA_DATA = 1537
};
enum { DVB_MESSAGE_VOD_DATA_REQUEST_FINISHED = 1074, DVB_PROPERTY_DATA_FREQUENCY = 615 };

enum { VOD_SECTION_LIST = 8, VOD_MAX_CHILDREN = 64 };

typedef struct VodCenterTS {
  uint32_t frequency;   /* BCD */
  uint32_t symbol_rate; /* BCD */
  uint32_t modulation;  /* the low 8 bits are used */
  uint32_t pid;         /* 0: the default */
} VodCenterTS;

/* The record of kind 1: count, a word not read, the entries (the NIT's service entrance list
 * has this layout). */
typedef struct VodCenterList {
  int32_t count;
  int32_t unused;
  const VodCenterTS *entries;
} VodCenterList;

/* The record handed to the VOD module with 1513 and 1537, valid during the call. Word order
 * kept; the data word is pointer-sized. */
typedef struct VodDataRecord {
  int32_t word0; /* 2 */
  int32_t word1;
  int32_t word2; /* 2 */
  int32_t word3;
  int32_t length;
  const void *data; /* null when none */
  int32_t word6;
  int32_t word7;
  int32_t status; /* 1513: 1 start-up, 2 the search's VOD end step, 3 otherwise; 1537: 0 */
} VodDataRecord;

typedef struct VodDataManager VodDataManager;

/* One extra filter of the current request (the PMT of every program). */
typedef struct ChildRequest {
  VodDataManager *owner;
  DvbFilterCallback parser;
  int32_t filter_index;
  int64_t filter_time;
  uint8_t filter_status;
  uint16_t pid;
  uint8_t table_id;
  uint32_t flags; /* bit 0 finished */
} ChildRequest;

struct VodDataManager {
  DvbSiManager *si;
  int32_t operator_code;
  uint32_t frequency;
  uint32_t symbol_rate;
  uint8_t modulation;
  int32_t type;
  uint8_t status;
  uint16_t pid;
  uint8_t table_id;
  int32_t tuner_request_id;
  int32_t filter_index;
  int32_t expiry_count;
  int64_t filter_time;
  uint8_t filter_status;
  int32_t step_counter;
  int32_t center_count;
  int32_t center_capacity;
  VodCenterTS *center_list;
  uint16_t network_id;
  uint32_t discard_flags; /* bit 0: the last request had a wrong frequency */
  uint32_t region_id;
  uint8_t area_code[4];
  uint8_t infor[6];
  uint16_t service_id;
  uint16_t found_pid;
  uint8_t *private_data; /* tag, length and data of a 0x0F descriptor */
  int32_t private_data_length;
  uint8_t flag_control_data_type; /* step of the current request */
  int32_t child_count;
  int32_t child_capacity;
  ChildRequest **children;
  char *parameter_text; /* the "IPQAMPointList" text of a type-113 request */
  uint16_t *tsid;       /* 2-byte block read from a PAT; null when none */
  uint32_t ipqam_id;
  char *portal_url;
  uint16_t special_ids[3]; /* original_network_id, transport_stream_id, service_id */
  uint32_t flags;
  uint8_t section_count;
  uint8_t section_list[VOD_SECTION_LIST]; /* section_number + 1, 0xFF when free */
  McMutex lock;
  int64_t tune_deadline; /* while VOD_FLAG_TUNE_WAIT: when the tune counts as failed */
  int64_t add_deadline;  /* the step's filter not added by then: the step fails; 0 not set */
};

/* ---- Manager (life cycle, messages, filters) ---- */
VodDataManager *VodDataManager_new(DvbSiManager *si);
int VodDataManager_delete(VodDataManager *me);
/* The manager of the running SI manager, or null. */
VodDataManager *VodDataManager_getHandle(void);
void VodDataManager_Lock(void);
void VodDataManager_Unlock(void);
int VodDataManager_procEvent(VodDataManager *me, int message, uintptr_t p1, uintptr_t p2);
int VodDataManager_reset(VodDataManager *me);
int VodDataManager_resetRequest(VodDataManager *me);
int VodDataManager_resetChildRequest(VodDataManager *me);
ChildRequest *ChildRequest_new(VodDataManager *me, uint16_t pid, uint8_t tableId, DvbFilterCallback parser);
int ChildRequest_delete(ChildRequest *child);
int ChildRequest_procEvent(ChildRequest *child, int message, uintptr_t p1, uintptr_t p2);
/* Sets the request's callback: 0, or -1 for an unknown type (a step without parser leaves
 * the callback null). */
int VodDataManager_selectParser(VodDataManager *me, DvbFilterRequest *request, int type, int step);

/* ---- Request flow ---- */
int VodDataManager_checkNextStep(VodDataManager *me);
/* 2 continued on the same multiplex, 1 started or delayed, 0 answered from the kept result,
 * -1 wrong frequency, -2 refused as busy. */
int VodDataManager_sendRequest(int type, uint32_t frequency, uint8_t modulation, uint32_t symbolRate, uint8_t tableId,
                               uint16_t pid, int requestFlag);
int VodDataManager_procRequest(VodDataManager *me);
int VodDataManager_notifyData(VodDataManager *me);

/* ---- Entry points and properties ---- */
/* The parameter is a number (108, 111, 0x400000), a text (113) or a record {table_id, 3
 * bytes, PID} (110), by type. */
int DVB_requestData(int type, uint32_t frequency, uint32_t symbolRate, uint8_t modulation, uintptr_t parameter);
int DVB_procVodData(VodDataManager *me, int startType);
int DVB_requestDMXPrivateData(uint32_t frequency, int qamOrder, uint32_t symbolRate, uint16_t serviceId);
int VodDataManager_setProperty(VodDataManager *me, int kind, const void *value);
int VodDataManager_getProperty(VodDataManager *me, int kind, int32_t *value);
void VodDataManager_addConfiguredCenterTS(VodDataManager *me, void *configuration);
void VodDataManager_addPresetCenterTS(VodDataManager *me, void *configuration);

/* ---- Section parsers (owner, section, byte count) -> 0 used, -1 refused ---- */
int VodDataManager_parsePAT(void *owner, const uint8_t *data, int length);
int VodDataManager_parseRegionID(void *owner, const uint8_t *data, int length);
int VodDataManager_parseRegionIdDescriptor(void *owner, const uint8_t *data, int length);
int VodDataManager_parseNitCenterTS(void *owner, const uint8_t *data, int length);
int VodDataManager_parseDMXPatDada(void *owner, const uint8_t *data, int length);
int VodDataManager_parseChildPmtData(void *owner, const uint8_t *data, int length);
int VodDataManager_parseDMXPmtData(void *owner, const uint8_t *data, int length);
int VodDataManager_parseDMXStreamPid(void *owner, const uint8_t *data, int length);
int VodDataManager_parseAreaCodeDescriptor(void *owner, const uint8_t *data, int length);
int parseDyIPInfoSection(void *owner, const uint8_t *data, int length);
int VodDataManager_parseCISCOOctData(void *owner, const uint8_t *data, int length);
int VodDataManager_parseCISCONitData(void *owner, const uint8_t *data, int length);
int VodDataManager_parseAreaCode(void *owner, const uint8_t *data, int length);
/* 0 point found, -1 malformed, -2 past the end of the list. */
int VodDataManager_parseIPQAMPointList(const char *text, int index, uint32_t *frequency, uint32_t *symbolRate,
                                       uint8_t *modulation, uint16_t *serviceId);

/* Helpers shared by the manager and its parsers. */
int vod_ready(const VodDataManager *me);
void vod_setReady(VodDataManager *me, int ready);
/* The center list becomes `count` entries (kind 1 of the setter). */
void vod_setCenterList(VodDataManager *me, int32_t count, const VodCenterTS *entries);
/* Configuration item 2 read again into the record. */
int32_t vod_readOperator(VodDataManager *me);

/* ---- Wiring ---- */
/* What the manager reaches in modules built elsewhere: the time-shift start-up task's hook,
 * told of each finished request with flag_vod_data_ready. */
typedef struct DvbVodNeighbours {
  void (*shiftStartupDone)(int ready);
} DvbVodNeighbours;
void dvbvod_setNeighbours(const DvbVodNeighbours *table);
/* Fills the VOD entries of the SI parts and of the NIT's neighbours when the installed tables
 * carry none (tests keep their doubles). Called by the SI manager at creation. */
void dvbvod_installEntries(void);
/* The handle as a VOD data manager when the installed entries are this module's, else null. */
VodDataManager *dvbvod_manager(void *handle);

#ifdef __cplusplus
}
#endif

#endif
