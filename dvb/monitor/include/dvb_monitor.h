/* The table monitors' manager: a registry of up to 12 named monitors, the SI loop's messages
 * fanned out to them, the commands other modules send them (message 256), and the state the
 * monitors and the operators' descriptor parsers share (the current network id, the NIT and
 * BAT version blocks, the upgrade PIDs, the per-frequency records).
 *
 * The manager runs on the SI manager's "dvb-si" loop under the dvbcore lock. The entries other
 * threads call (DvbMonitorMgr_post, DvbMonitorMgr_setProperty, DvbMonitorMgr_control) take that
 * lock for their call unless the calling thread already holds it.
 *
 * DvbMonitor_install puts the manager and the loader record (dvb_loader.h) into the DVB core's
 * seams (the SI parts, the monitor seam, the PAT's neighbours and "dvbcore" slots 9, 10, 67 and
 * 68) and the boot-time task registry (dvb_startup_tasks.h) into the start-up task seam;
 * DvbMonitor_uninstall takes them out. Both run before the DVB core starts or after it
 * ended. */
#ifndef DVB_MONITOR_H
#define DVB_MONITOR_H

#include <stdint.h>

#include "dvb_delivery.h"
#include "dvbsi_parts.h"

#ifdef __cplusplus
extern "C" {
#endif

int DvbMonitor_install(void);
int DvbMonitor_uninstall(void);
/* Fills (on != 0) or empties the manager's and the loader's entries of a parts table. */
void DvbMonitor_fillParts(DvbSiPartsNeighbour *parts, int on);

/* The nine operations of one monitor, in slot order. getProperty and setProperty are called
 * with a null handle: every monitor then works on its own instance. */
typedef struct DvbMonitorInterface {
  void *(*getHandle)(int unused);
  int (*restart)(void *handle, uint32_t frequency, int standby);
  int (*stop)(void *handle);
  int (*proc)(void *handle, int message, uintptr_t p1, uintptr_t p2);
  int (*start)(void *handle);
  int (*destroy)(void *handle);
  int (*prepareSearch)(void *handle, int32_t frequency);
  int (*getProperty)(void *handle, int kind, void *out);
  int (*setProperty)(void *handle, int kind, uintptr_t value);
} DvbMonitorInterface;

enum { DVB_MONITOR_SLOTS = 12, DVB_MONITOR_NAME = 8, DVB_NIT_VERSION_ENTRIES = 8 };

/* Manager flags. */
enum {
  DVB_MONITOR_RUNNING = 1u << 0,
  DVB_MONITOR_ENABLED = 1u << 1,
  DVB_MONITOR_STANDBY = 1u << 2,
  DVB_MONITOR_STANDBY_CONFIGURED = 1u << 3,
  DVB_MONITOR_ARMED = 1u << 4,
  DVB_MONITOR_LOADER_CHECK = 1u << 5,
};

/* The versions the NIT manager recorded for one network: six section CRCs, six section
 * versions (0xFF unknown) and the network id (0xFFFF: a free entry). */
typedef struct NitNetworkVersions {
  uint32_t crc[6];
  uint8_t version[6];
  uint16_t networkId;
} NitNetworkVersions;

typedef struct DvbMonitorEntrance {
  uint32_t frequency, symbolRate, modulation, reserved;
} DvbMonitorEntrance;

/* Handed out whole by getter kind 5. */
typedef struct DvbMonitorNitState {
  uint32_t flags; /* bit 0: the version tables were filled from the NIT manager */
  NitNetworkVersions current[DVB_NIT_VERSION_ENTRIES];
  NitNetworkVersions reference[DVB_NIT_VERSION_ENTRIES];
  int32_t privateVersion;
  uint8_t byteValue8;
  uint8_t privateVersionByte;
  int32_t entranceCount, entranceCapacity;
  DvbMonitorEntrance *entrances;
  DeliverySystem migration;
  uint16_t linkageIds[3];
  uint8_t nitVersionValue;
  uint16_t currentNetworkId; /* 0xFFFF: unknown */
} DvbMonitorNitState;

/* Handed out whole by getter kind 6. */
typedef struct DvbMonitorBatState {
  uint32_t flags;
  uint8_t version[2]; /* of the last change reported, of the last section seen (0xFF unknown) */
  uint16_t remindLeft; /* the BAT monitor's changes left to report, for the whole box */
} DvbMonitorBatState;

/* The per-frequency bookkeeping of the PAT, PMT and SDT monitors. Each PMT record holds two
 * owned pointers (dvbcore heap), freed with it, and what the PMT monitor saw of one
 * programme's PMT on the frequency. */
typedef struct DvbMonitorPmtRecord {
  void *first, *second;
  uint16_t programNumber;
  uint16_t pid;
  uint32_t flags;      /* bit 0: initialised */
  uint8_t version;     /* 0xFF: unknown */
  uint16_t remindLeft; /* 0xFFFF: never counted down */
} DvbMonitorPmtRecord;

typedef struct DvbMonitorFrequency {
  uint32_t frequency;
  uint32_t patFlags; /* bit 0: the PAT monitor took the PAT's values */
  uint8_t patVersion;
  uint16_t patRemind;
  uint16_t transportStreamId;
  uint32_t sdtFlags;
  uint32_t sdtCrc;
  uint8_t sdtVersion;
  uint16_t sdtRemind;
  int32_t pmtCount, pmtCapacity;
  DvbMonitorPmtRecord **pmts;
} DvbMonitorFrequency;

typedef struct DvbMonitorSlot {
  char name[DVB_MONITOR_NAME];
  DvbMonitorInterface ops;
} DvbMonitorSlot;

typedef struct DvbMonitorMgr {
  DvbSiManager *si;
  int64_t pendingTime;
  uint32_t flags;
  uint32_t standbyFrequency;
  int32_t operatorCode;
  DvbMonitorNitState nit;
  DvbMonitorBatState bat;
  int32_t frequencyCount, frequencyCapacity;
  DvbMonitorFrequency **frequencies;
  int32_t upgradeKind[2], upgradePid[2], upgradeTableId[2];
  DvbMonitorSlot slots[DVB_MONITOR_SLOTS];
} DvbMonitorMgr;

/* A monitor's creation entry, filled by the module that builds it (names "NIT", "TDT", "TOT",
 * "BAT", "SDT", "PMT", "LOADER", "PAT", "DCT"); the manager calls the entries the operator
 * wants at its creation and each registers itself. 0, or -1 for an unknown name. */
typedef int (*DvbMonitorCreateFn)(DvbMonitorMgr *manager);
int DvbMonitorMgr_setCreator(const char *name, DvbMonitorCreateFn create);

DvbMonitorMgr *DvbMonitorMgr_new(DvbSiManager *si);
void DvbMonitorMgr_delete(DvbMonitorMgr *manager);
DvbMonitorMgr *DvbMonitorMgr_getHandle(void);
/* 0, or -1: a null name or one of 7 characters or more, a name already registered (whose
 * interface is replaced) or a full registry. */
int DvbMonitorMgr_register(const char *name, const DvbMonitorInterface *ops);
int DvbMonitorMgr_unregister(const char *name);
DvbMonitorInterface *DvbMonitorMgr_getInterface(const char *name);
void DvbMonitorMgr_reset(void);
/* The entry of the frequency (within 4096), made when none is; null when it cannot be made. */
DvbMonitorFrequency *DvbMonitorMgr_getFrequencyEntry(uint32_t frequency);
/* Message 256: runs the command at once. 1. */
int DvbMonitorMgr_post(DvbMonitorMgr *manager, int code, int command, uintptr_t p1, uintptr_t p2);
int DvbMonitorMgr_doCommand(DvbMonitorMgr *manager, int command, uintptr_t p1, uintptr_t p2);
int DvbMonitorMgr_proc(DvbMonitorMgr *manager, int message, uintptr_t p1, uintptr_t p2);
void DvbMonitorMgr_prepareSearching(int32_t frequency);
void DvbMonitorMgr_onFilterChanged(DvbMonitorMgr *manager);
/* The numbered setter and getter of the shared state. 1. */
int DvbMonitorMgr_setCurrentNetworkId(int kind, uintptr_t value);
int DvbMonitorMgr_getCurrentNetworkId(int kind, void *out);
/* The manager's controls (the seam's DvbMonitorMgr_ioctl reaches it; 10: the NIT monitor's
 * property 10 into argument). 1. */
int DvbMonitorMgr_control(int command, uintptr_t argument);
int DvbMonitorMgr_setProperty(int kind, uintptr_t value);

#ifdef __cplusplus
}
#endif

#endif
