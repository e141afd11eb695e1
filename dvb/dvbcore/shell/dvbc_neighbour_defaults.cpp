// The neighbour forwarders whose default, while no table is installed, is the core's own
// module: the DVB device's ring drain and the shell's list work (see dvbc_neighbours.h). The
// SI engine's forwarders are in the engine layer, the other neighbours' tables in the seams
// layer; these stay above the device and the shell lists they default to.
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
std::atomic<const DvbcDeviceNeighbour *> g_device{nullptr};
std::atomic<const DvbcShellWorkNeighbour *> g_work{nullptr};
// The host of the layers below the engine is installed wherever these forwarders are linked
// (the engine's SI forwarders install it too).
[[maybe_unused]] const bool g_tablesHostInstalled = (dvbsi_installTablesHost(), true);
}  // namespace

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
#define DVBC_FORWARD_WORK(field, name, absent, ...) DVBC_FORWARD_TABLE(g_work, dvbsi_listWorkTable, field, name, absent, __VA_ARGS__)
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
