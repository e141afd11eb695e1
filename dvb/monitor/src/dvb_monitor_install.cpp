// The monitor manager's, the loader record's and the boot-time task registry's entries in the
// DVB core's seams. Each table is copied and filled, so entries others installed stay.
#include <cstdint>

#include "dvb_bat_monitor.h"
#include "dvb_dct_monitor.h"
#include "dvb_loader.h"
#include "dvb_loader_monitor.h"
#include "dvb_monitor.h"
#include "dvb_nit_monitor.h"
#include "dvb_pat.h"
#include "dvb_pat_monitor.h"
#include "dvb_sdt_monitor.h"
#include "dvb_startup_tasks.h"
#include "dvb_time_monitor.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"

namespace {

using U = uintptr_t;

// Handed over by address to dvbsi_setPartsNeighbour, so it needs static storage; a local of
// replaceEntries would be gone once that function returned. g_pat is kept here for the same
// reason.
DvbSiPartsNeighbour g_parts;
DvbPatNeighbours g_pat;
const DvbcMonitorNeighbour kMonitor = {
    [](void *m, int code, int command, U p1, U p2) {
      return DvbMonitorMgr_post(static_cast<DvbMonitorMgr *>(m), code, command, p1, p2);
    },
    [](void *, int command, void *value) { return DvbMonitorMgr_control(command, reinterpret_cast<U>(value)); }};
bool g_installed = false;

void *createManager(DvbSiManager *si) { return DvbMonitorMgr_new(si); }
void destroyManager(void *m) { DvbMonitorMgr_delete(static_cast<DvbMonitorMgr *>(m)); }
int procManager(void *m, int code, U p1, U p2) { return DvbMonitorMgr_proc(static_cast<DvbMonitorMgr *>(m), code, p1, p2); }
void *createLoader(DvbSiManager *si) { return DvbLoader_new(si); }
void destroyLoader(void *l) { DvbLoader_delete(static_cast<DvbLoader *>(l)); }
int procLoader(void *l, int code, U p1, U p2) { return DvbLoader_proc(static_cast<DvbLoader *>(l), code, p1, p2); }
int monitorValue(int kind, int32_t *out) { return DvbMonitorMgr_getCurrentNetworkId(kind, out); }
int loaderSet(void *l, int kind, U value) { return DvbLoader_setProperty(static_cast<DvbLoader *>(l), kind, value); }

// Starts from 0, so a read of property 15 that stores nothing yields service id 0.
uint16_t loaderServiceId(void *l) {
  uint16_t sid = 0;
  DvbLoader_getProperty(static_cast<DvbLoader *>(l), 15, &sid);
  return sid;
}
int monitorSet(void *, int kind, uint16_t value) { return DvbMonitorMgr_setCurrentNetworkId(kind, value); }

// Late slots share one signature of six integers, so handles, kinds and results are cast to and
// from uintptr_t and the surplus arguments are ignored.
U slot9(U, U, U, U, U, U) { return reinterpret_cast<U>(DvbMonitorMgr_getHandle()); }
U slot10(U kind, U value, U, U, U, U) { return static_cast<U>(DvbMonitorMgr_setProperty(static_cast<int>(kind), value)); }
U slot67(U l, U id, U value, U, U, U) {
  return static_cast<U>(DvbLoader_setProperty(reinterpret_cast<DvbLoader *>(l), static_cast<int>(id), value));
}
U slot68(U l, U id, U out, U, U, U) {
  return static_cast<U>(
      DvbLoader_getProperty(reinterpret_cast<DvbLoader *>(l), static_cast<int>(id), reinterpret_cast<void *>(out)));
}

}  // namespace

// Writes its five members in both directions: on fills them, off resets them to empty parts and
// null pointers. Other members of *p are left as they were, which lets the caller pass a copy of a
// table that others have filled.
extern "C" void DvbMonitor_fillParts(DvbSiPartsNeighbour *p, int on) {
  if (!p) return;
  p->monitor = on ? DvbSiPart{createManager, destroyManager, procManager} : DvbSiPart{};
  p->loader = on ? DvbSiPart{createLoader, destroyLoader, procLoader} : DvbSiPart{};
  p->monitorGetValue = on ? monitorValue : nullptr;
  p->loaderSetProperty = on ? loaderSet : nullptr;
  p->monitorSetValue = on ? DvbMonitorMgr_setCurrentNetworkId : nullptr;
}

namespace {

// Puts this module's entries into the seams (on) or takes them out.
void replaceEntries(bool on) {
  // Works on a local copy of the current table and assigns it to the static one when complete, so
  // members this module does not own are carried over in both directions.
  DvbSiPartsNeighbour parts = *dvbsi_parts();
  DvbMonitor_fillParts(&parts, on ? 1 : 0);
  g_parts = parts;
  dvbsi_setPartsNeighbour(&g_parts);
  DvbPatNeighbours pat = *dvbpat_neighbours();
  pat.loaderServiceId = on ? loaderServiceId : nullptr;
  pat.monitorSetCurrentNetworkId = on ? monitorSet : nullptr;
  g_pat = pat;
  dvbpat_setNeighbours(&g_pat);
  dvbcore_setMonitorNeighbour(on ? &kMonitor : nullptr);
  dvbcore_setLateSlot(9, on ? slot9 : nullptr);
  dvbcore_setLateSlot(10, on ? slot10 : nullptr);
  dvbcore_setLateSlot(67, on ? slot67 : nullptr);
  dvbcore_setLateSlot(68, on ? slot68 : nullptr);
  // A creator is consulted by DvbMonitorMgr_new alone. Setting or clearing one does not add or
  // remove monitors in a manager that already exists, and the order of these calls is irrelevant
  // because the manager's own list fixes the creation order.
  DvbMonitorMgr_setCreator("NIT", on ? NitMonitor_create : nullptr);
  DvbMonitorMgr_setCreator("TDT", on ? TdtMonitor_create : nullptr);
  DvbMonitorMgr_setCreator("TOT", on ? TotMonitor_create : nullptr);
  DvbMonitorMgr_setCreator("BAT", on ? BatMonitor_create : nullptr);
  DvbMonitorMgr_setCreator("PAT", on ? PatMonitor_create : nullptr);
  DvbMonitorMgr_setCreator("SDT", on ? SdtMonitor_create : nullptr);
  DvbMonitorMgr_setCreator("LOADER", on ? LoaderMonitor_create : nullptr);
  DvbMonitorMgr_setCreator("DCT", on ? DctMonitor_create : nullptr);
  DvbMonitorMgr_setCreator("PMT", on ? PmtMonitor_create : nullptr);
  if (on)
    DvbStartUpTasks_install();
  else
    DvbStartUpTasks_uninstall();
  g_installed = on;
}

}  // namespace

extern "C" int DvbMonitor_install(void) {
  replaceEntries(true);
  return 0;
}

extern "C" int DvbMonitor_uninstall(void) {
  // Without a preceding install this does nothing; otherwise it would null seam members that
  // another module may have filled. After an uninstall g_installed is false again, so a second
  // call is also a no-op.
  if (g_installed) replaceEntries(false);
  return 0;
}
