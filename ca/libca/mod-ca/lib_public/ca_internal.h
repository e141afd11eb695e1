// What the CA module's source directories share: the log gate, the use of the manager record
// across threads, the table of steps that the other parts of the module fill, and the calls
// into the peer modules' tables.
#pragma once

#include <stdint.h>

#include <atomic>

#include "ca_manager.h"
#include "sdk_os.h"
#include "sdk_print.h"

// "[MODCA]" lines: errors at 3, begin and end lines at 6, value lines at 7.
#define CA_LOG(level, ...) SDK_LOG("debug-ca-level", level, __VA_ARGS__)

namespace ca {

// A use of the manager record: the record stays alive while a use holds it. CAManager_delete
// takes the record out of reach first and then waits until every use has ended. Uses nest.
class ManagerUse {
 public:
  ManagerUse();
  ~ManagerUse();
  ManagerUse(const ManagerUse &) = delete;
  ManagerUse &operator=(const ManagerUse &) = delete;
  CAManager *get() const { return manager_; }
  explicit operator bool() const { return manager_ != nullptr; }
  CAManager *operator->() const { return manager_; }

 private:
  CAManager *manager_;
};

// Milliseconds of the SDK clock, as the log lines print them.
int nowMs();

// The flash store's semaphore "fshs" held for a scope (no semaphore: nothing held).
class FlashLock {
 public:
  explicit FlashLock(const CAManager *m) : sem_(m->flashSem) {
    if (sem_) sdk_os_sem_wait(sem_, -1);
  }
  ~FlashLock() {
    if (sem_) sdk_os_sem_post(sem_);
  }
  FlashLock(const FlashLock &) = delete;
  FlashLock &operator=(const FlashLock &) = delete;

 private:
  void *sem_;
};

}  // namespace ca

// The steps of the timer dispatch, the start and the stop that other parts of the module
// provide (the flash store, the widgets, the monitors, the kernel adapter, the smart-card
// task, the simulation, the card accessors). An empty entry is skipped.
struct CaManagerSteps {
  // Flash store
  int (*flashGetInfo)(CAManager *manager);
  int (*flashCheck)(CAManager *manager, int user, int blockId);
  int (*flashOnTimer)(CAManager *manager, int type, uintptr_t p1, uintptr_t p2);
  int (*flashFlush)(CAManager *manager, int user, int blockId);
  int (*flashDestroy)(CAManager *manager);
  // Widgets
  int (*widgetNew)(void);
  int (*widgetDestroy)(void);
  int (*widgetProcEvent)(int type, uintptr_t p1, uintptr_t p2);
  // Table monitors
  int (*monitorTryAdd)(CAManager *manager, int kind);
  int (*monitorClear)(CAManager *manager, int kind);
  // Kernel adapter
  int (*kernelProcEvent)(int type, uintptr_t p1, uintptr_t p2);
  int (*kernelWidgetProcEvent)(int type, uintptr_t p1, uintptr_t p2);
  int (*kernelInit)(void);
  int (*kernelDestroy)(void);
  // The simulated kernel's test entry for a tester's key (the simulation target "kernel")
  int (*kernelNotifyTest)(int type, uintptr_t key, uintptr_t flags);
  // The kernel adapter's key handler for a key offered through slot 12
  int (*kernelOnKey)(int code, uintptr_t key, uintptr_t flags);
  // Smart-card task
  int (*smartcardNew)(void);
  int (*smartcardDestroy)(void);
  // The descrambler flush of a service change (1 video, 2 audio)
  int (*descramblerFlush)(int kind);
  // The CDCA kernel's card hand-over: (ignored, check-list index, CA type of the entry, ATR,
  // status 0 inserted / 1 removed); 0 when the kernel takes the inserted card
  int (*cdcaScTransferTry)(int ignored, int index, int caType, const uint8_t *atr, int status);
  // The kernel adapter's service change and table controls (action 0 first table since the
  // filter opened, 2 a later one; the whole section)
  int (*cdcaStartService)(const CAServicePlay *request);
  int (*cdcaStopService)(void);
  int (*cdcaPmtCtrl)(int action, const uint8_t *section, int length);
  int (*cdcaCatCtrl)(int action, const uint8_t *section, int length);
  int (*cdcaDataDecryPmtCtrl)(int action, const uint8_t *section, int length);
  // The kernel adapter's card queries: the bouquet id (0 on success); the entitlement ids (1
  // success, 0 no card, -1 failed; at most *count ids in, the number written out); the area
  // code (0 on success)
  int (*cdcaGetBouquetId)(uint16_t *bouquetId);
  // The kernel adapter's refreshes of the operator cache and of the card number (0 on success)
  int (*cdcaOperatorInfos)(void);
  int (*cdcaSerialNumber)(void);
  int (*cdcaGetEntitleIds)(uint32_t *ids, int *count);
  int (*cdcaGetCardAreaCode)(int which, uint32_t *areaCode);
  // CAS simulation
  int (*simulationInit)(void);
  int (*simulationExit)(void);
  // Card accessors: the card's area codes as text into `out` of `size` bytes
  int (*cardAreaCodes)(char *out, int size);
};
extern CaManagerSteps g_caManagerSteps;
// The steps as the module is built (what g_caManagerSteps starts with).
extern "C" CaManagerSteps CaManagerSteps_builtin(void);

// ---- Peer tables (ca_peers.cpp) ---------------------------------------------------------

enum CaPeer { kCaPeerAvmgr, kCaPeerNetdev, kCaPeerDazuvuriv, kCaPeerDvbcore, kCaPeerControl, kCaPeerCount };

namespace ca {
// The cached table of a peer, or null.
void **peerTable(CaPeer peer);
// Looks up each peer whose table is still unknown.
void lookupPeers();
// Forgets every peer table.
void clearPeers();
}  // namespace ca

// One forwarder per call the module makes; each answers 0 (null) while its table or slot is
// absent.
extern "C" {
// "Dazuvuriv" 3: the wall clock in seconds since 1970.
int64_t ca_peer_dazuvuriv_getTime(void);
// "avmgr" 0, 1, 3, 4, 6, 7
uintptr_t ca_peer_avmgr_getHandle(void);
uintptr_t ca_peer_avmgr_getSample(uintptr_t manager, uintptr_t windowType);
uintptr_t ca_peer_avmgr_open(uintptr_t sample, uintptr_t kind, uintptr_t record);
uintptr_t ca_peer_avmgr_close(uintptr_t sample, uintptr_t kind, uintptr_t audio, uintptr_t video, uintptr_t pcr);
uintptr_t ca_peer_avmgr_ioctl(uintptr_t sample, uintptr_t code, uintptr_t argument);
uintptr_t ca_peer_avmgr_windowCtl(uintptr_t sample, uintptr_t code, uintptr_t argument);
// "dvbcore"
uintptr_t ca_peer_dvbcore_siGetHandle(void);                                             // 0
uintptr_t ca_peer_dvbcore_siGetProperty(uintptr_t si, uintptr_t property, uintptr_t out); // 1
uintptr_t ca_peer_dvbcore_siSetProperty(uintptr_t si, uintptr_t property, uintptr_t value); // 2
uintptr_t ca_peer_dvbcore_sdtServiceProperty(uintptr_t service, uintptr_t property, uintptr_t out); // 6
uintptr_t ca_peer_dvbcore_nitFindTs(uintptr_t nit, uint16_t *onid, uint16_t *tsid, uint32_t frequency); // 7
uintptr_t ca_peer_dvbcore_sdtServiceByIndex(uintptr_t sdt, uintptr_t index);             // 12
uintptr_t ca_peer_dvbcore_sdtServiceCount(uintptr_t sdt);  // 13: services of the actual stream
uintptr_t ca_peer_dvbcore_tsSdt(uintptr_t ts);                                           // 14
uintptr_t ca_peer_dvbcore_siIoctl(uintptr_t si, uintptr_t code, uintptr_t argument);     // 15
uintptr_t ca_peer_dvbcore_playService(uint32_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint16_t f,
                                      uint16_t g, uint16_t h);                           // 18
uintptr_t ca_peer_dvbcore_openService(uintptr_t handle, uintptr_t isService, uintptr_t order, uintptr_t flag); // 19
uintptr_t ca_peer_dvbcore_updatePmtParam(const uint8_t *section, int length);            // 41
uintptr_t ca_peer_dvbcore_stringToId(int message, const char *text);  // 45: the text parked under the event code
uintptr_t ca_peer_dvbcore_slot47(void);                                                  // 47
uintptr_t ca_peer_dvbcore_localAddFilter(const void *param);                             // 50 then 52
uintptr_t ca_peer_dvbcore_localRemoveFilter(int filterId);                               // 51 then 53
uintptr_t ca_peer_dvbcore_crc32(const uint8_t *bytes, int count);                        // 54
// "control" 1: a page event
uintptr_t ca_peer_control_post(int type, uintptr_t p1, uintptr_t p2);
}
