// The neighbour forwarders whose default, while no table is installed, is the core's own
// module: the SI engine's entries, the DVB device's ring drain and the shell's list work (see
// dvbc_neighbours.h). The other neighbours' tables are in the seams layer; these stay above
// the engine, the device and the shell lists they default to.
#include "dvbc_neighbours.h"
#include "dvbc_guards.h"
#include "dvbc_device.h"
#include "dvb_si.h"
#include "dvbc_lists.h"
#include "dvb_sdt_property.h"
#include "dvb_tables_host.h"
#include "dvb_tdt.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"

#include <atomic>

namespace {
std::atomic<const DvbcSiNeighbour *> g_si{nullptr};
std::atomic<const DvbcDeviceNeighbour *> g_device{nullptr};
std::atomic<const DvbcShellWorkNeighbour *> g_work{nullptr};
// The tables layer's parsers and the stream and network layers' managers reach the SI engine,
// the service records, the time tables, the core lock and the filter change through their
// host, handed down here where the engine and the shell are linked.
constexpr DvbTablesHost kTablesHost = DVB_TABLES_HOST_BY_NAME;
[[maybe_unused]] const bool g_tablesHostInstalled = (DvbTables_setHost(&kTablesHost), true);
}  // namespace

extern "C" void dvbcore_setSiNeighbour(const DvbcSiNeighbour *table) { g_si.store(table); }
// The SI engine's calls: the installed table, else the engine's own entries.
#define DVBC_FORWARD_SI(field, name, absent, ...)                         \
  do {                                                                    \
    const DvbcSiNeighbour *table_ = g_si.load();                          \
    if (!table_) table_ = DvbSiEngine_table();                            \
    if (table_->field) return table_->field(__VA_ARGS__);                 \
    static int once_ = 0;                                                 \
    dvbcore_neighbourAbsent(name, &once_);                                \
    return absent;                                                        \
  } while (0)

extern "C" DvbSiManager *DvbSiManager_new(const DvbSiCreateInfo *info) {
  DVBC_FORWARD_SI(create, "DvbSiManager_new", nullptr, info);
}
extern "C" int DvbSiManager_loadSavedData(DvbSiManager *m) {
  DVBC_FORWARD_SI(loadSavedData, "DvbSiManager_loadSavedData", 0, m);
}
extern "C" int DvbSiManager_openDevices(DvbSiManager *m) { DVBC_FORWARD_SI(openDevices, "DvbSiManager_openDevices", 0, m); }
extern "C" int DvbSiManager_closeDevices(DvbSiManager *m) { DVBC_FORWARD_SI(closeDevices, "DvbSiManager_closeDevices", 0, m); }
extern "C" int DvbSiManager_setDsmccCallbacks(DvbSiManager *m, DvbSectionCallback data, DvbSectionCallback done) {
  DVBC_FORWARD_SI(setDsmccCallbacks, "DvbSiManager_setDsmccCallbacks", 0, m, data, done);
}
extern "C" int DvbSiManager_proc(DvbSiManager *m, int code, uintptr_t p1, uintptr_t p2) {
  DVBC_FORWARD_SI(proc, "DvbSiManager_proc", 0, m, code, p1, p2);
}
extern "C" int DvbSiManager_delete(DvbSiManager *m) { DVBC_FORWARD_SI(destroy, "DvbSiManager_delete", 0, m); }
extern "C" int DvbSiManager_enterEitMode(DvbSiManager *m, uintptr_t p1, uintptr_t p2) {
  DVBC_FORWARD_SI(enterEitMode, "DvbSiManager_enterEitMode", 0, m, p1, p2);
}
extern "C" int DvbSiManager_leaveEitMode(DvbSiManager *m) { DVBC_FORWARD_SI(leaveEitMode, "DvbSiManager_leaveEitMode", 0, m); }
extern "C" void *DvbSiManager_getEitData(DvbSiManager *m) { DVBC_FORWARD_SI(getEitData, "DvbSiManager_getEitData", nullptr, m); }
extern "C" int DvbSiManager_getProperty(DvbSiManager *m, int id, void *out) {
  DVBC_FORWARD_SI(getProperty, "DvbSiManager_getProperty", -1, m, id, out);
}
extern "C" int DvbSiManager_openService(DvbSiManager *m, uint32_t frequency, uint32_t symbolRate, uint8_t modulation,
                                        uint16_t serviceId, uint16_t pmtPid) {
  DVBC_FORWARD_SI(openService, "DvbSiManager_openService", -1, m, frequency, symbolRate, modulation, serviceId, pmtPid);
}
extern "C" int DvbSiManager_vacateEitEvents(uintptr_t p1, uintptr_t p2, uintptr_t p3) {
  DVBC_FORWARD_SI(vacateEitEvents, "DvbSiManager_vacateEitEvents", 0, p1, p2, p3);
}
extern "C" int dvbsi_setSiProperty(DvbSiManager *m, int id, uintptr_t value) {
  DVBC_FORWARD_SI(setProperty, "DvbSiManager_setProperty", -1, m, id, value);
}
extern "C" int dvbsi_siIoctl(DvbSiManager *m, int code, uintptr_t param) {
  DVBC_FORWARD_SI(ioctl, "DvbSiManager_ioctl", -1, m, code, param);
}
extern "C" int dvbsi_siStartSearch(DvbSiManager *m, int mode, const DeliverySystem *delivery, int hidden) {
  DVBC_FORWARD_SI(startSearch, "DvbSiManager_startSearch", 0, m, mode, delivery, hidden);
}
extern "C" int dvbsi_siTune(DvbSiManager *m, uint32_t frequency, uint32_t symbolRate, uint8_t modulation,
                            const DVBDelSys *delivery) {
  DVBC_FORWARD_SI(tune, "DvbSiManager_tune", 0, m, frequency, symbolRate, modulation, delivery);
}
extern "C" int dvbsi_siJudgeTune(DvbSiManager *m, uint16_t onid, uint16_t tsid, uint16_t sid, int mode) {
  DVBC_FORWARD_SI(judgeTune, "judgeTune", 0, m, onid, tsid, sid, mode);
}
extern "C" int dvbsi_siFindTsIds(DvbSiManager *m, uint32_t frequency, uint16_t ids[2]) {
  DVBC_FORWARD_SI(findTsIds, "DvbNitManager_findTS", 0, m, frequency, ids);
}
extern "C" uint32_t dvbsi_siSkipTs(void *ts) { DVBC_FORWARD_SI(skipTs, "DvbTSManager_setSkip", 0u, ts); }
extern "C" int dvbsi_siResetTsData(DvbSiManager *m, uint32_t frequency) {
  DVBC_FORWARD_SI(resetTsData, "resetTsData", -1, m, frequency);
}
extern "C" int dvbsi_siProcessSearchResult(DvbSiManager *m, int saveType) {
  DVBC_FORWARD_SI(processSearchResult, "DvbSiManager_processSearchResult", 1, m, saveType);
}
extern "C" int dvbsi_siCleanUpTs(DvbSiManager *m) { DVBC_FORWARD_SI(cleanUpTs, "DvbSiManager_cleanUpTS", 0, m); }
extern "C" SDTService *dvbsi_siGetService(DvbSiManager *m, uint16_t onid, uint16_t tsid, uint16_t sid, uint32_t frequency) {
  DVBC_FORWARD_SI(getService, "DvbSiManager_getService", nullptr, m, onid, tsid, sid, frequency);
}
extern "C" int dvbsi_setSiFilterFunctions(DvbSiManager *m, DvbFilterAddFunction add, DvbFilterRemoveFunction remove) {
  DVBC_FORWARD_SI(setFilterFunctions, "DvbSiManager_setFilterFunctions", 0, m, add, remove);
}

// ---- DVB device ----
extern "C" void dvbcore_setDeviceNeighbour(const DvbcDeviceNeighbour *table) { g_device.store(table); }
extern "C" int dvbcore_deviceTick(void) {
  const auto *t = g_device.load();
  return t && t->onTimer ? t->onTimer() : DvbDevice_onTimer();
}
extern "C" DvbSectionCallback DvbDevice_getDsmccDataCallback(void) {
  const auto *t = g_device.load();
  return t ? t->dsmccData : nullptr;
}
extern "C" DvbSectionCallback DvbDevice_getDsmccDoneCallback(void) {
  const auto *t = g_device.load();
  return t ? t->dsmccDone : nullptr;
}

// ---- Shell work of later DVB issues ----
extern "C" void dvbcore_setShellWorkNeighbour(const DvbcShellWorkNeighbour *table) { g_work.store(table); }
// The shell work's calls: the installed table, else the shell's own entries (dvbc_lists.h).
#define DVBC_FORWARD_WORK(field, name, absent, ...)                       \
  do {                                                                    \
    const DvbcShellWorkNeighbour *table_ = g_work.load();                 \
    if (!table_) table_ = dvbsi_listWorkTable();                          \
    if (table_->field) return table_->field(__VA_ARGS__);                 \
    static int once_ = 0;                                                 \
    dvbcore_neighbourAbsent(name, &once_);                                \
    return absent;                                                        \
  } while (0)
extern "C" int dvbsi_updateDeliveryList(int mode) { DVBC_FORWARD_WORK( updateDeliveryList, "dvbsi_updateDeliveryList", 0, mode); }
extern "C" int dvbsi_updateNetworkList(void) { DVBC_FORWARD_WORK( updateNetworkList, "dvbsi_updateNetworkList", 0); }
extern "C" int dvbsi_updateBouquetList(void) { DVBC_FORWARD_WORK( updateBouquetList, "dvbsi_updateBouquetList", 0); }
extern "C" int dvbsi_setupServiceList(void) { DVBC_FORWARD_WORK( setupServiceList, "dvbsi_setupServiceList", 0); }
extern "C" int dvbsi_emptyDeliveryLists(void) { DVBC_FORWARD_WORK( emptyDeliveryLists, "dvbsi_emptyDeliveryLists", 0); }
extern "C" int dvbsi_emptyBouquetList(void) { DVBC_FORWARD_WORK( emptyBouquetList, "dvbsi_emptyBouquetList", 0); }
extern "C" int dvbsi_rebuildServiceList(void) { DVBC_FORWARD_WORK( rebuildServiceList, "dvbsi_rebuildServiceList", 0); }
extern "C" int dvbsi_releaseLists(void) { DVBC_FORWARD_WORK( releaseLists, "dvbsi_releaseLists", 0); }
extern "C" int dvbsi_emptyServiceList(void) { DVBC_FORWARD_WORK( emptyServiceList, "dvbsi_emptyServiceList", 0); }
extern "C" int dvbsi_removeTsServices(uint16_t onid, uint16_t tsid) {
  DVBC_FORWARD_WORK( removeTsServices, "dvbsi_removeTsServices", 0, onid, tsid);
}
extern "C" int vDVBSI_DATA_SAVE(int operation, uintptr_t value) {
  DVBC_FORWARD_WORK( dataSave, "vDVBSI_DATA_SAVE", 0, operation, value);
}
extern "C" int DVBPLAY_playHandler(void *request) { DVBC_FORWARD_WORK( play, "DVBPLAY_playHandler", 0, request); }
extern "C" int DVBPLAY_stopHandler(void *request) { DVBC_FORWARD_WORK( stop, "DVBPLAY_stopHandler", 0, request); }

// ---- The play front ----
namespace {
// A copy of the caller's request run by its handler under the dvbcore lock: 1 carried out.
template <typename Request>
int runRequest(const Request *request, int (*handler)(void *)) {
  if (!request) return 0;
  Request copy = *request;
  dvbcore::CoreGuard guard;
  return handler(&copy) == 1 ? 1 : 0;
}
}  // namespace
extern "C" int DVBPLAY_playAV(const DvbPlayRequest *request) { return runRequest(request, DVBPLAY_playHandler); }
extern "C" int DVBPLAY_stopAV(const DvbStopRequest *request) { return runRequest(request, DVBPLAY_stopHandler); }
// The close of the service opening, behind the "dvbcore" table's slot 29 (absent until the SI
// manager's service operations fill it).
extern "C" int DvbSiManager_closeService(void) {
  const auto close = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[29]);
  return static_cast<int>(close(0, 0, 0, 0, 0, 0));
}
