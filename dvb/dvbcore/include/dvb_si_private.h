/* Private data requests: modules outside the DVB core (the software upgrade's fetch, for one)
 * ask for the private sections of one PID and table_id on a frequency that need not be the
 * current one. The manager keeps four request slots, tunes the current request there (by the
 * ids of a known TS, or by parameters), adds its section filter once the tuner answered, and
 * hands the matching sections to the caller's callback until the caller stops the request or
 * its time-out passes. The callback also hears how a request ended without data:
 * (handle, null, -1) the tune failed, (handle, null, -2) the time-out passed, (handle, null, -3)
 * the TS tuned is not the one asked for.
 *
 * One request is tuned at a time, the current one; another request on its frequency (within
 * 4096) shares that tune and gets its filter as soon as the current one has its own, every
 * other request waits until it becomes current, so no filter ever reads the wrong multiplex.
 *
 * The SI manager creates the manager through its parts seam (local property 5) and passes it
 * the tick (0), 1009 and 1010. Everything runs on the "dvb-si" loop under the dvbcore lock,
 * the callbacks included; the public entry points expect that lock held. */
#ifndef DVB_SI_PRIVATE_H
#define DVB_SI_PRIVATE_H

#include <stdint.h>

#include "dvbsi_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PRIVATE_REQUEST_SLOTS = 4,
  PRIVATE_DEFAULT_TIMEOUT_MS = 30000,
  PRIVATE_FILTER_TYPE = 0x1001,       /* the default flags word of the section filter */
  PRIVATE_FILTER_TYPE_KIND3 = 0x100B, /* requests of type 3 */
  PRIVATE_HIGHEST_PID = 0x1FFF
};

/* Request types. */
enum { PRIVATE_TYPE_LOADER = 1, PRIVATE_TYPE_KIND3 = 3, PRIVATE_TYPE_CURRENT_TS = 4 };

/* Parameter names of PrivateDataRequest_setParam. */
enum {
  PRIVATE_PARAM_TIMEOUT = 1,
  PRIVATE_PARAM_FILTER_TYPE = 2,
  PRIVATE_PARAM_TID_EXT = 3,
  PRIVATE_PARAM_TID_EXT_MASK = 4,
  PRIVATE_PARAM_HIDE_TUNE = 5
};

/* Notifications: fun_cbf(handle, null, status). */
enum { PRIVATE_NOTIFY_TUNE_FAILED = -1, PRIVATE_NOTIFY_EXPIRED = -2, PRIVATE_NOTIFY_WRONG_TS = -3 };

/* Slot status. */
enum { PRIVATE_STATUS_FINISHED = 1, PRIVATE_STATUS_WAIT_FILTER = 4, PRIVATE_STATUS_FILTER_ADDED = 6 };

/* Slot flags. */
enum {
  PRIVATE_FLAG_READY = 0x3, /* 2 after a time-out */
  PRIVATE_FLAG_NOTIFY = 0x4,
  PRIVATE_FLAG_HIDE_TUNE = 0x8,
  PRIVATE_FLAG_IN_USE = 0x10,
  PRIVATE_FLAG_TUNED = 0x20
};

/* Manager states and flags. */
enum { PRIVATE_STATE_NONE = 0, PRIVATE_STATE_TUNE = 1, PRIVATE_STATE_TUNED = 2, PRIVATE_STATE_DONE = 3 };
enum { PRIVATE_MANAGER_IDLE = 0x1, PRIVATE_MANAGER_BUSY = 0x2 };

typedef struct PrivateRequestSlot {
  int32_t frequency; /* BCD, as the delivery records */
  int32_t symbol_rate;
  uint8_t modulation;
  uint16_t pid; /* 0xFFFF in a free slot */
  uint8_t table_id;
  uint8_t tid_mask;
  uint16_t tid_ext;
  uint16_t tid_ext_mask;
  int32_t filter_index; /* filter-table index, 0 or less for none */
  int32_t timeout;      /* ms */
  int64_t filter_time;  /* ms stamp of sdk_time_getMs */
  int32_t filter_type;
  uint8_t status;
  DvbFilterCallback fun_cbf;
  void *handle; /* the caller's context, first argument of fun_cbf */
  int32_t type;
  uint32_t flags;
} PrivateRequestSlot;

typedef struct PrivateDataRequest {
  DvbSiManager *si;
  PrivateRequestSlot slots[PRIVATE_REQUEST_SLOTS];
  uint8_t state;
  uint8_t current; /* request_id of the current request, 0 for none */
  int32_t tuneRequestId;
  uint32_t flags;
  uint32_t loaderTune[4]; /* loader property 11 of the last type-1 request */
} PrivateDataRequest;

/* Life cycle (the SI manager's parts entry). New: idle, every slot free; null without memory.
 * Delete removes the filters still added. */
PrivateDataRequest *PrivateDataRequest_new(DvbSiManager *si);
void PrivateDataRequest_delete(PrivateDataRequest *manager);
/* The message handler: the tick (0), 1009 and 1010 with the tune request id in p1. 0. */
int PrivateDataRequest_proc(PrivateDataRequest *manager, int code, uintptr_t p1, uintptr_t p2);
/* Frees every slot: state 0, idle. */
void PrivateDataRequest_reset(PrivateDataRequest *manager);

/* A new request on the SI manager's manager: its request_id 1..4; 0 when all four slots are
 * in use; -1 when there is no manager, or for a PID above 0x1FFF. Time-out 30000 ms, filter
 * type 0x1001 (0x100B for type 3), no table_id_extension. */
int PrivateDataRequest_start(int type, int32_t frequency, int32_t symbolRate, uint8_t modulation, uint16_t pid,
                             uint8_t tableId, void *handle, DvbFilterCallback fun_cbf);
/* Sets a parameter of a request (names above; a time-out of 0 or less is the default 30 s;
 * other names change nothing): 0, or -1 for a request_id outside 1..4 or no manager. */
int PrivateDataRequest_setParam(int requestId, int name, int32_t value);
/* Ends a request; the slot is freed on the next tick. 0, or -1 for a request_id outside 1..4
 * or no manager. */
int PrivateDataRequest_stop(int requestId);

/* The SI manager's manager, or null (none, or the parts entry is not this module's). */
PrivateDataRequest *dvbprivate_manager(void *handle);
/* Fills the private data entry of the SI manager's parts seam when the installed table has
 * none (tests keep their doubles). Called by the SI manager before it creates its parts. */
void dvbprivate_installEntries(void);

#ifdef __cplusplus
}
#endif

#endif
