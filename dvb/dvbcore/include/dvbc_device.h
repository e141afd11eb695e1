/* The DVB device: the DVB core's layer over the transport service. It owns the tuners of the
 * current delivery type, tunes them, keeps section filters in groups per tuner and frequency,
 * relays lock events to the shell loop and hands sections to their owners.
 *
 * Two delivery paths, one per filter: filters of the SI engine (DvbDevice_addFilter) write
 * into the shared-memory ring "dvbcshrbuf", which DvbDevice_onTimer drains on the shell loop,
 * calling owners in arrival order with the dvbcore lock held; filters of outside modules
 * (tavrix_add_filter, dvb_local_add_filter) get the transport service's direct callback on
 * its thread. */
#ifndef DVBC_DEVICE_H
#define DVBC_DEVICE_H

#include <stdint.h>

#include "dvbsi_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DvbDevice DvbDevice;

/* The "PSI" device table (eight entries, in this order). */
typedef struct DvbDeviceInterface {
  DvbDevice *(*open)(const char *name, uintptr_t parameter);
  int (*close)(DvbDevice *device);
  int (*selectProperty)(DvbDevice *device, const char *name);
  int (*readProperty)(DvbDevice *device, char *text);
  int (*writeProperty)(DvbDevice *device, const char *text);
  int (*control)(DvbDevice *device, int control, uintptr_t value);
  int (*getValue)(DvbDevice *device, int code, void *out);
  int (*setValue)(DvbDevice *device, int code, uintptr_t value);
} DvbDeviceInterface;

enum { DEV_CTRL_DELIVERY_TUNE = 1 };
/* Text reads write at most this many bytes with the terminating zero. */
#define DVB_DEVICE_TEXT_SIZE 32

/* 0 with the table copied for "PSI" (any letter case), -1 for other names. */
int DvbDevice_getInterface(const char *name, DvbDeviceInterface *out);

DvbDevice *DvbDevice_open(const char *name, uintptr_t parameter);
int DvbDevice_close(DvbDevice *device);
int DvbDevice_selectProperty(DvbDevice *device, const char *name);
int DvbDevice_readProperty(DvbDevice *device, char *text);
int DvbDevice_writeProperty(DvbDevice *device, const char *text);
int DvbDevice_control(DvbDevice *device, int control, uintptr_t value);
/* Numeric codes write an int32_t; code 21 ("userch-ids") takes and fills three uint16_t. */
int DvbDevice_getValue(DvbDevice *device, int code, void *out);
/* The value itself, or a pointer to the record for codes 11 (4 x uint16_t), 17 (3 x uint16_t)
 * and 19 (text). */
int DvbDevice_setValue(DvbDevice *device, int code, uintptr_t value);

/* Filter id (> 0); -1 on failure or without a device; -2 (DVB_FILTER_NO_FREE_FILTER) when the
 * demultiplexer holds all its filters for now. */
int DvbDevice_addFilter(const DvbFilterRequest *request);
int DvbDevice_removeFilter(int filterId);

/* The public section filter request of the outside modules. */
typedef struct DvbSectionFilterParam {
  uint16_t pid;
  uint8_t match[16];
  uint8_t mask[16];
  uint8_t exclusion[16];
  uint8_t reserved[2];
  DvbFilterCallback callback;
  void *user;
  uint32_t reserved2;
  uint8_t control; /* bit 0 continuous, bit 1 frequency-independent, bit 2 flag 0x400 */
  uint8_t reserved3[3];
  uint32_t flags;  /* filter type and flags */
} DvbSectionFilterParam;

int tavrix_add_filter(const DvbSectionFilterParam *param);
int tavrix_remove_filter(int filterId);
int dvb_local_add_filter(const DvbSectionFilterParam *param);
int dvb_local_remove_filter(int filterId);

/* Drains the section ring (the shell loop calls it on every timer tick). */
int DvbDevice_onTimer(void);

typedef struct DvbSignalState {
  int32_t quality, strength, ber, level, snr, sixth;
} DvbSignalState;
int DvbDevice_getSignalState(int tunerId, DvbSignalState *out);
int DvbDevice_getCurrentSignalState(DvbSignalState *out);

/* The shell's device mutex (taken by the carousel code). */
void DvbDevice_lock(void);
void DvbDevice_unlock(void);
/* 1 while the calling thread holds the device mutex (taken through DvbDevice_lock). */
int DvbDevice_lockHeldHere(void);

int dvbcore_postCommand(uintptr_t value);
/* Tuner event (0x4002..0x4005) -> shell message 0x9016..0x9019 with p1 0, p2 the request id. */
int dvbcore_relayTunerEvent(int event, uintptr_t p1, uintptr_t p2);

/* Pure maps of the device (filter kind, option bits, buffer size, slot name). */
int dvbdevice_filterType(uint32_t requestFlags);
uint32_t dvbdevice_transportFlags(uint32_t requestFlags);
uint32_t dvbdevice_bufferSize(uint32_t requested, uint32_t requestFlags);
const char *dvbdevice_slotName(uint16_t pid, uint8_t tableId);
/* 1 when `data` is one or more complete sections back to back (each 3 + section_length
 * bytes, filling `length` exactly); 0 otherwise. Reads nothing past `length`. */
int dvbdevice_sectionsWellFormed(const uint8_t *data, int length);
/* Map capacity and the key the transport service gets for a filter id (0 when unknown). */
int dvbdevice_mapCapacity(void);
uintptr_t dvbdevice_filterKey(int filterId);
/* Bytes waiting in the section ring (0 without a device or ring). */
int dvbdevice_ringBacklog(void);
/* Diagnostics: the service slot and version of a live filter (1, or 0 when unknown), whether
 * tuner `index` holds a lock, and the section ring (null without one). */
int dvbdevice_filterSlot(int filterId, int *slot, int *version);
int dvbdevice_tunerLocked(int index);
struct McTransportRing *dvbdevice_ring(void);

#ifdef __cplusplus
}
#endif

#endif
