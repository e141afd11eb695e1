/* What the AV manager's players reach outside the module: the CA module's "ca" table, the
 * DVB core's "dvbcore" table, the manager's shared transport demux and its no-lock flag.
 *
 * The two tables are kept by the module (looked up once, forgotten at finalisation); every
 * call through a table that is absent is skipped with result 0. The calls name the slots of
 * the tables by number, so only the slot order is shared with the modules that fill them.
 *
 * Threads: the table pointers are written by the module hooks (and tests) and read from any
 * thread; they are atomic words. */
#ifndef AVMGR_IFACES_H
#define AVMGR_IFACES_H

#include "avmgr_types.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Slots of the "ca" table that the AV manager calls. */
enum {
  AVM_CA_SLOT_UPDATE_SERVICE = 6,   /* int (ServicePlay *) */
  AVM_CA_SLOT_START_SERVICE = 7,    /* int (ServicePlay *) */
  AVM_CA_SLOT_STOP_SERVICE = 8,     /* int (void) */
  AVM_CA_SLOT_AVCHANNEL_NOTIFY = 9, /* int (int audio, int video, int pcr) */
  AVM_CA_SLOTS = 10
};

/* Slots of the "dvbcore" table that the AV manager calls. */
enum {
  AVM_DVBCORE_SLOT_SI_GET_HANDLE = 0,      /* void *(void) */
  AVM_DVBCORE_SLOT_SI_SET_PROPERTY = 2,    /* int (void *si, int property, uintptr_t value) */
  AVM_DVBCORE_SLOT_SI_ADD_FILTER = 4,      /* int (void *si, DvbFilterRequest *) */
  AVM_DVBCORE_SLOT_SI_REMOVE_FILTER = 5,   /* int (void *si, int index) */
  AVM_DVBCORE_SLOT_MON_GET_HANDLE = 9,     /* void *(void) */
  AVM_DVBCORE_SLOT_MON_SET_PROPERTY = 10,  /* int (int property, uintptr_t value) */
  AVM_DVBCORE_SLOT_MON_POST_MESSAGE = 11,  /* int (void *mon, int msg, int cmd, uintptr_t p1, uintptr_t p2) */
  AVM_DVBCORE_SLOTS = 12
};

#ifndef DVB_FILTER_REQUEST_DEFINED
#define DVB_FILTER_REQUEST_DEFINED
/* The DVB core's section filter request; clients zero the whole record before filling it. */
typedef int (*DvbSectionCallback)(void *owner, const uint8_t *section, int length);
typedef struct DvbFilterRequest {
  uint32_t flags; /* bits 0-4 the filter kind, higher bits options */
  void *owner;
  DvbSectionCallback callback;
  uint16_t pid;
  uint8_t tableId;
  uint8_t tableIdMask;
  uint16_t tableIdExtension;
  uint16_t extensionMask;
  uint32_t bufferSize;
  void *privateBlock;
  uint8_t match[16];
  uint8_t mask[16];
  uint8_t negate[16];
} DvbFilterRequest;
#endif

/* The SI-manager property by which the DVB core is told of IP play (0) and its end (1). */
#define AVM_SI_PROPERTY_IP_PLAY 578
/* The monitor manager's message and commands (table monitor 2: the PMT). */
#define AVM_MONITOR_MESSAGE 256
#define AVM_MONITOR_STOP 3
#define AVM_MONITOR_START 4
#define AVM_MONITOR_PMT 2

/* The tables in use (null: absent). The setters replace what is kept. */
void avmgr_setCaTable(void *const *table);
void avmgr_setDvbcoreTable(void *const *table);
void *const *avmgr_caTable(void);
void *const *avmgr_dvbcoreTable(void);

/* Calls through "ca"; 0 while the table or the slot is absent. */
int avmgr_ca_updateService(ServicePlay *service);
int avmgr_ca_startService(ServicePlay *service);
int avmgr_ca_stopService(void);
int avmgr_ca_avchannelNotify(int audioStopped, int videoStopped, int pcrStopped);

/* Calls through "dvbcore"; 0 (null) while the table or the slot is absent. */
void *avmgr_dvb_siGetHandle(void);
int avmgr_dvb_siSetProperty(void *si, int property, uintptr_t value);
int avmgr_dvb_siAddFilter(void *si, DvbFilterRequest *request);
int avmgr_dvb_siRemoveFilter(void *si, int index);
void *avmgr_dvb_monGetHandle(void);
int avmgr_dvb_monSetProperty(int property, uintptr_t value);
int avmgr_dvb_monPostMessage(void *monitor, int message, int command, uintptr_t p1, uintptr_t p2);

/* The shared transport demux (kept by the manager): the porting demux handle for a DVB mode
 * (1 tuner source, 0 pushed data), its release when the handle is the current one, and its
 * binding to source 16 (tuner) or another source (pushed data). */
int avmgr_demux_get(int dvbMode);
int avmgr_demux_release(int handle);
int avmgr_demux_bind(int handle, int source);

/* Sets (1) or clears (0) the manager's flags bit 3, under which a start runs without the
 * manager's lock (the CA module's re-entry during its service start). */
int AVManager_setNoLock(void *manager, int flag);

#ifdef __cplusplus
}
#endif

#endif
