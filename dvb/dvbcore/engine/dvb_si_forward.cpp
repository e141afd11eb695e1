// The SI engine's neighbour forwarders (see dvbc_neighbours.h): each calls the installed
// table's entry, else the engine's own (DvbSiEngine_table), and reports an absent entry once.
// The layers below the engine reach it, the service records, the time tables, the core lock
// and the shell loop through the tables layer's host, installed here by name.
#include <atomic>

#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvb_tdt.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"

namespace {
std::atomic<const DvbcSiNeighbour *> g_si{nullptr};
constexpr DvbTablesHost kTablesHost = DVB_TABLES_HOST_BY_NAME;
[[maybe_unused]] const bool g_tablesHostInstalled = (DvbTables_setHost(&kTablesHost), true);
}  // namespace

extern "C" void dvbsi_installTablesHost(void) { DvbTables_setHost(&kTablesHost); }

extern "C" void dvbcore_setSiNeighbour(const DvbcSiNeighbour *table) { g_si.store(table); }
// The SI engine's calls: the installed table, else the engine's own entries.
#define DVBC_FORWARD_SI(field, name, absent, ...) DVBC_FORWARD_TABLE(g_si, DvbSiEngine_table, field, name, absent, __VA_ARGS__)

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
extern "C" SDTService *dvbsi_siGetETVApplication(DvbSiManager *m, uint16_t onid, uint16_t tsid, uint16_t sid,
                                                 void **application) {
  DVBC_FORWARD_SI(getETVApplication, "DvbSiManager_getETVApplication", nullptr, m, onid, tsid, sid, application);
}
extern "C" int dvbsi_setSiFilterFunctions(DvbSiManager *m, DvbFilterAddFunction add, DvbFilterRemoveFunction remove) {
  DVBC_FORWARD_SI(setFilterFunctions, "DvbSiManager_setFilterFunctions", 0, m, add, remove);
}

// The filter change the tables layer's host offers: nothing to change, a fixed answer.
extern "C" int dvbcore_changeFilter(uintptr_t, const void *) { return 0; }

// The EPG mode of the "dvbcore" table: mode 19 is answered at once; the others enter the EIT
// mode of the shell's SI manager (of none, reported, while there is no shell).
extern "C" int dvbcore_enterEpgMode(int mode, uintptr_t value) {
  if (mode == 19) return 1;
  DvbShell *shell = dvbsi_shell();
  if (!shell) DVBC_BREAKPOINT("[DVB][SI] invalid access!!!\n");
  return DvbSiManager_enterEitMode(shell ? shell->siManager : nullptr, value, static_cast<uintptr_t>(mode));
}
