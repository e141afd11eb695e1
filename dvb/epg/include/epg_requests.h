/* EIT data requests: the request manager that queues one request per transport stream and
 * starts them one at a time, the table selection and data request of a transport stream, and
 * the EIT data files of the broadcast application manager.
 *
 * The application manager's EIT file calls come through DvbEpgEitFileNeighbour, which the
 * application manager sets when it starts. Absent, every frequency's data comes from the
 * demultiplexer (getEitDataSource answers EIT_SOURCE_DEMUX) and the other calls fail.
 * Everything runs on the SI loop; nothing here locks. */
#ifndef EPG_REQUESTS_H
#define EPG_REQUESTS_H

#include <stdint.h>

#include "epg_eit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where a frequency's EIT data comes from. */
#define EIT_SOURCE_APP_DOWNLOAD 1
#define EIT_SOURCE_APP_CACHE 2
#define EIT_SOURCE_DEMUX 3

#define EPG_EIT_FILE_NAME_SIZE 256
#define EPG_EIT_FILE_NAMES 32
/* The chunk the section files are read in. */
#define EPG_EIT_FILE_CHUNK 8192

typedef struct DvbEpgEitFileNeighbour {
  /* EIT_SOURCE_* of a frequency. */
  int (*getEitDataSource)(uint32_t frequency);
  /* Asks for the EIT files of a frequency and date (yyyymmdd); kind -1 in NVOD mode, else 0. */
  int (*registerEitRequest)(uint32_t frequency, int mode, int kind, uint32_t date);
  /* Every request not running dropped. */
  int (*resetEitRequests)(void);
  /* The names of the files held for a frequency and date, at most `capacity`, each below
   * EPG_EIT_FILE_NAME_SIZE bytes; 1 for whole (".dat") files, other values for section
   * (".eit") files, negative for none. */
  int (*getMutiEitDataFile)(uint32_t frequency, int kind, uint32_t date, int flags,
                            char (*names)[EPG_EIT_FILE_NAME_SIZE], int capacity, int *count);
  /* A whole file: its bytes (freed with freeDAT), length and the offset its sections start at;
   * 0, or -1 when it cannot be read. */
  int (*parseDAT)(const char *name, uint8_t **data, int *length, int *offset);
  void (*freeDAT)(uint8_t *data);
  /* A section file: opened (null when missing), its size, `size` bytes read from `offset`
   * (the bytes read), closed. */
  void *(*openEitSectionFile)(const char *name);
  int (*getEitSectionFileSize)(void *file);
  int (*readEitSectionFile)(void *file, int offset, uint8_t *buffer, int size);
  void (*closeEitSectionFile)(void *file);
} DvbEpgEitFileNeighbour;
void DvbEpg_setEitFileNeighbour(const DvbEpgEitFileNeighbour *table);
const DvbEpgEitFileNeighbour *DvbEpg_eitFileNeighbour(void);
/* The data source of a frequency: EIT_SOURCE_DEMUX without the application manager. */
int DvbEpg_eitDataSource(uint32_t frequency);

/* ---- The request manager (the store's property 30) ---- */

#define EIT_REQUEST_SLOTS 32
#define EIT_REQUEST_WAITING 1
#define EIT_REQUEST_RUNNING 2
#define EIT_REQUEST_FINISHED 3

typedef struct DvbEitRequest {
  uint8_t id;
  DvbEitTS *ts;
  uint8_t source;
  uint8_t state;
} DvbEitRequest;

typedef struct DvbEitReqMgr {
  DvbEitRequest requests[EIT_REQUEST_SLOTS];
  DvbEitRequest *active;
  DvbSiManager *owner; /* its current delivery is read */
  uint8_t active_kind; /* 4 idle, 3 a demultiplexer request was made active */
  uint8_t pending;
  uint8_t count;
} DvbEitReqMgr;

/* An idle manager (active_kind 4) reading the current delivery of `owner`. */
DvbEitReqMgr *DvbEitReqMgr_new(DvbSiManager *owner);
/* The operations below take the manager of the SI manager's store. */
/* A request for the TS: its id, the id of the same TS's waiting or running request, or -1
 * when the queue is full. */
int DvbEitReqMgr_submit(DvbEitTS *ts);
/* Starts waiting requests in order: the TS of the demultiplexer request made active (kind 3),
 * else null (kind 1 or 2 when an application request was started on the way). */
DvbEitTS *DvbEitReqMgr_selectIdle(int *kind);
void DvbEitReqMgr_cancelActive(void);
void DvbEitReqMgr_check(void);
void DvbEitReqMgr_clear(void);
/* Clear, then the application manager's requests dropped. */
void DvbEitReqMgr_clearAll(void);
DvbEitRequest *DvbEitReqMgr_getActive(DvbSiManager *siManager);
void DvbEitReqMgr_delete(DvbEitReqMgr *manager);

/* ---- The data requests of a transport stream ---- */

/* The tables (bits 0x1 actual P/F, 0x2 actual schedule, 0x4 other P/F, 0x8 other schedule)
 * to filter for the TS. */
int DvbEitTS_selectTables(DvbEitTS *ts, int mode, int mask, int op, int extra, int otherFirst);
/* Selects the tables and starts the filters on the current TS, or makes the TS the next one to
 * search. 1. */
int DvbEitTS_requestData(DvbEitTS *ts);
/* Registers the TS's EIT file request with the application manager. 1. */
int DvbEitTS_requestAppEitData(DvbEitTS *ts);

/* ---- The readiness of a service and the data files ---- */

/* The schedule segments of the store's current service received so far. */
typedef struct DvbEitReceiveMap {
  uint16_t service_id; /* 0: empty */
  uint16_t received;
  uint16_t expected;
  uint16_t table_seen[16];
  uint8_t segment_seen[16][32];
} DvbEitReceiveMap;
DvbEitReceiveMap *DvbEitReceiveMap_new(void);
void DvbEitReceiveMap_delete(DvbEitReceiveMap *map);
/* Records a schedule section's segment in the store's receive map (32 segments expected per
 * table under operator 7, else those up to segment_last_section_number). */
void DvbEitTS_markSegment(DvbEitTS *ts, uint16_t serviceId, int tableId, int sectionNumber,
                          int segmentLastSectionNumber);

/* Whether the service's EIT data is ready (1), must be searched (2) or is of another day (3). */
int DvbEitService_checkSearch(DvbEitService *service, int useToday);
/* Kind 2: the TS's schedule ready, the service's time-shifted lists freed and its complete
 * days counted: -1 when none, else 1. Other kinds 1; a null service -1. */
int DvbEitService_checkDays(DvbEitService *service, int kind);
/* A page asks for a service's programmes (null: the NVOD list of the main frequency): 1 ready,
 * 0 a request started, -1 stopped store, unknown TS or service. */
int DvbEitService_preparePrograms(SDTService *service);
int DvbEitTS_prepare(DvbEitTS *ts, SDTService *service);
/* 1 when a service of the TS has type 1, 2, 4 or 5. */
int DvbEitTS_hasEitInfo(DvbEitTS *ts);

/* Parses the EIT files the application manager holds for the TS and tells the pages: 1, 0 on
 * failure (no file, a missing file, nothing parsed), the active request cancelled either way. */
int DvbEitTS_parseAppEitData(DvbEitTS *ts);
/* Parses each whole section of 0x4E or 0x50-0x6F in the buffer; the bytes of the whole
 * sections walked. */
int DvbEitTS_parseEitSections(DvbEitTS *ts, int mode, const uint8_t *buffer, int length);

#ifdef __cplusplus
}
#endif

#endif
