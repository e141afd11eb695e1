// The carousel library's entries in the DVB core's seams (see dsmcc.h). The parts table is
// copied and filled, as the core's own wiring does, so entries others installed stay.
#include "dsmcc.h"

#include "dsmcc_ballet.h"
#include "dsmcc_download.h"
#include "dsmcc_file.h"
#include "dsmcc_manager.h"
#include "dsmcc_memory.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_ait.h"
#include "dvb_pat.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_table_links.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"

namespace {

// The table given to dvbsi_setPartsNeighbour by address. It is static so that the address stays
// good after replaceParts has returned.
DvbSiPartsNeighbour g_parts;

int createSectionPool(int bytes) {
  dsmcc_memory_init(bytes);
  // Success is judged by whether a pool exists after the initialisation.
  return dsmcc_memory_pool() ? 0 : -1;
}

void releaseSectionPool() { dsmcc_memory_destroy(); }

// The seams pass managers and carousels as void pointers; these two casts are where they get their
// types back. Nothing checks the type, so an entry must be given the right kind of pointer.
DSMCCManager *manager(void *dsmcc) { return static_cast<DSMCCManager *>(dsmcc); }
DSMCCOCCtrl *carousel(void *c) { return static_cast<DSMCCOCCtrl *>(c); }

void *create(int cacheSize, DvbSiManager *si) { return DSMCCManager_new(cacheSize, si); }
void destroy(void *dsmcc) { DSMCCManager_delete(manager(dsmcc)); }
int getProperty(void *dsmcc, int id, void *out) { return DSMCCManager_getProperty(manager(dsmcc), id, out); }
int allCarousels(void *dsmcc, int capacity, void **out) {
  // The order of the last two arguments differs: the seam has the capacity before the array, the
  // manager the array before the capacity.
  return DSMCCManager_getAllObjectCarousel(manager(dsmcc), out, capacity);
}
int carouselIds(void *c, uint16_t out[4]) { return DSMCCOCCtrl_getIds(carousel(c), out); }
// A null carousel is answered here with -1, before the controller is called.
int carouselPid(void *c) { return c ? DSMCCOCCtrl_getPID(carousel(c)) : -1; }
int carouselAutoMount(void *c, int flag) { return c ? setFlagAutoMount(carousel(c), flag) : -1; }
int proc(void *dsmcc, int code, uintptr_t p1, uintptr_t p2) { return DSMCCManager_proc(manager(dsmcc), code, p1, p2); }
int carouselMatchTS(void *c, uint16_t onid, uint16_t tsid) {
  // A null carousel counts as not being on the stream, so this gives 0 where the entries around it
  // give -1.
  return c ? DSMCCOCCtrl_isOnTS(carousel(c), onid, tsid, nullptr) : 0;
}
// keepFiles 0 stops the carousel (everything received dropped); otherwise only its filtering.
int carouselReset(void *c, int keepFiles) { return c ? DSMCCOCCtrl_resetCarousel(carousel(c), keepFiles ? 4 : 2) : -1; }
int resetByName(void *dsmcc, const char *name, int mode) {
  return DSMCCManager_resetCarouselByName(manager(dsmcc), name, mode);
}

// The "dvbcore" table's global-carousel slots.
constexpr int kSlotCreateGlobal = 87, kSlotDestroyGlobal = 88, kSlotRefreshGlobals = 89;
// The PID is cut to 16 bits, while `a` is passed on at full width.
uintptr_t createGlobal(uintptr_t a, uintptr_t pid, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(createGlobalCarousel(a, static_cast<uint16_t>(pid)));
}
uintptr_t destroyGlobal(uintptr_t a, uintptr_t pid, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(destroyGlobalCarousel(a, static_cast<uint16_t>(pid)));
}
uintptr_t refreshGlobals(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(dsmcc_refreshGlobalCarousels());
}

void *openCarousel(void *dsmcc, const DvbCarouselOpenRequest *r) { return DSMCCManager_openCarousel(manager(dsmcc), r); }
int closeCarousel(void *dsmcc, void *c) { return DSMCCManager_closeCarousel(manager(dsmcc), carousel(c)); }
void *byPid(void *dsmcc, uint16_t pid) { return DSMCCManager_getCarouselByPID(manager(dsmcc), pid); }
// The PMT's entry brings only the carousel, so the manager is the global one from
// DSMCCManager_getHandle; setNetwork and setStream do the same.
uint16_t networkOf(void *c) { return DSMCCManager_getOriginalNetworkId(DSMCCManager_getHandle(), carousel(c)); }
int setNetwork(void *c, uint16_t id) { return DSMCCManager_setOriginalNetworkId(DSMCCManager_getHandle(), carousel(c), id); }
int setStream(void *c, uint16_t id) { return DSMCCManager_setTransportStreamId(DSMCCManager_getHandle(), carousel(c), id); }

// Downloads: the SI engine's entries, the "dvbcore" table's slots 39 (start) and 33 (a
// property by address) and the DVB core's stop.
intptr_t downloadStart(const char *address, uintptr_t handle, uintptr_t operate, int moduleId, void *callback) {
  return dsmcc_download_start(address, handle, static_cast<int32_t>(static_cast<intptr_t>(operate)), moduleId,
                              reinterpret_cast<DsmccDownloadCallback>(callback));
}
// The SI engine knows only the download id: the item is looked for in every carousel.
int downloadSetProperty(intptr_t download, int kind, uintptr_t value) {
  DSMCCOCCtrl **table = nullptr;
  int count = 0;
  DSMCCManager *m = DSMCCManager_getHandle();
  if (!m || DSMCCManager_getCarousels(m, &table, &count) != 0) return -1;
  for (int i = 0; i < count; ++i)
    if (table[i] && table[i]->app && getDownloadItemById(table[i]->app, static_cast<int32_t>(download)))
      return DSMCCOCApp_downloadSetProperty(table[i]->app, static_cast<int32_t>(download), kind, value);
  return -2;
}
// The stop goes to the current carousel only, unlike downloadSetProperty, which searches them all.
// Without a manager `current` stays null and is passed on like that, so the answer is still the
// one DSMCCOCApp_downloadStop gives.
int downloadStop(uintptr_t value) {
  DSMCCOCCtrl *current = nullptr;
  DSMCCManager *m = DSMCCManager_getHandle();
  if (m) DSMCCManager_getProperty(m, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, &current);
  return DSMCCOCApp_downloadStop(current, static_cast<int32_t>(value));
}
// The filter service's entries, kept for the carousels (they filter through the SI engine).
DvbFilterAddFunction g_filterAdd = nullptr;
DvbFilterRemoveFunction g_filterRemove = nullptr;
// Both functions are replaced together, so an add and a remove from different services are never
// paired.
int setFilterFunctions(DvbFilterAddFunction add, DvbFilterRemoveFunction remove) {
  g_filterAdd = add;
  g_filterRemove = remove;
  return 0;
}
// Filled by position, so the order must follow the members of DvbcDsmccNeighbour. replaceParts
// hands out its address, which is why it lives at namespace scope.
const DvbcDsmccNeighbour kDsmccNeighbour{downloadStop, setFilterFunctions, closeNotify};

constexpr int kSlotDownloadStart = 39, kSlotDownloadProperty = 33;
// The same start as downloadStart, reached through the "dvbcore" table. The module id is narrowed
// through the signed type, so a -1 from the caller arrives as -1.
uintptr_t slotDownloadStart(uintptr_t url, uintptr_t handle, uintptr_t user, uintptr_t moduleId, uintptr_t callback,
                            uintptr_t) {
  return static_cast<uintptr_t>(dsmcc_download_start(reinterpret_cast<const char *>(url), handle,
                                                     static_cast<int32_t>(static_cast<intptr_t>(user)),
                                                     static_cast<int>(static_cast<intptr_t>(moduleId)),
                                                     reinterpret_cast<DsmccDownloadCallback>(callback)));
}
// Here the address picks the carousel, where downloadSetProperty has only the id to search by. The
// value stays pointer-wide, since a property may need more than 32 bits.
uintptr_t slotDownloadProperty(uintptr_t url, uintptr_t id, uintptr_t name, uintptr_t value, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(dsmcc_download_setProperty(reinterpret_cast<const char *>(url),
                                                           static_cast<int32_t>(id), static_cast<int>(name), value));
}

// The carousel queries' slot: (url, name, out, buffer).
constexpr int kSlotCarouselProperty = 90;
// `out` must point to an int32_t and `buffer` to characters; the slot carries both as plain
// integers, so the compiler cannot check them.
uintptr_t slotCarouselProperty(uintptr_t url, uintptr_t name, uintptr_t out, uintptr_t buffer, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(dsmcc_oc_getProperty(reinterpret_cast<const char *>(url), static_cast<int>(name),
                                                     reinterpret_cast<int32_t *>(out), reinterpret_cast<char *>(buffer)));
}

int registerMonitorFile(void *handle, const char *path, void *callback) {
  return dsmcc_register_monitor_file(handle, path, reinterpret_cast<DsmccMonitorFileNotify>(callback));
}
// The callback is not needed to unregister: the handle and the path are what is passed on.
int unregisterMonitorFile(void *handle, const char *path, void *) { return dsmcc_unregister_monitor_file(handle, path); }

// The application list, which the AIT manager fills.
int addApp(void *dsmcc, const DvbAitApp *app) {
  // An application named "stock" under its operator is given its type in the announced record.
  return DSMCCManager_addAITApp(manager(dsmcc), const_cast<DvbAitApp *>(app));
}
int removeApps(void *dsmcc, void *ait) { return DSMCCManager_removeAITApp(manager(dsmcc), ait); }
int takeApps(void *dsmcc, void *ait, DvbAitApp ***out) { return DSMCCManager_detachAITApps(manager(dsmcc), ait, out); }
int setAppsId(void *dsmcc, void *ait, int which, uint16_t id) {
  return DSMCCManager_setAppsId(manager(dsmcc), ait, which, id);
}
int attachApps(void *dsmcc, void *service) {
  return DSMCCManager_attachAppsToService(manager(dsmcc), static_cast<SDTService *>(service));
}
// A static copy for the same reason as g_parts: dvb_setTableLinks is given its address.
DvbTableLinks g_links;

// The backup across a channel search.
int prepareSearching(void *dsmcc, int mode, uint32_t frequency) {
  return DSMCCManager_prepareSearching(manager(dsmcc), mode, frequency);
}
int restoreBackup(void *dsmcc) { return DSMCCManager_restoreBackupData(manager(dsmcc)); }
int updateBackup(void *dsmcc) { return DSMCCManager_updateBackupData(manager(dsmcc)); }
int deleteBackup(void *dsmcc) { return DSMCCManager_deleteBackupData(manager(dsmcc)); }
int recoverBackup(void *dsmcc) { return RecoverBackupData(manager(dsmcc)); }
int procApplication(void *dsmcc, void *service) {
  return DSMCCManager_procApplication(manager(dsmcc), static_cast<SDTService *>(service));
}
int dumpState(void *dsmcc, char **out) { return DSMCCManager_dumpState(manager(dsmcc), out); }
int currentAppFlags(void *dsmcc) {
  const DvbAitApp *app = DSMCCManager_getCurrentApp(manager(dsmcc));
  // The top bit is masked off so that flags cannot be mistaken for the -1 that means no current
  // application: 0x80000005 is reported as 5.
  return app ? static_cast<int>(app->flags & 0x7FFFFFFF) : -1;
}

// Filled by position. setNetwork and setStream have the same signature, so swapping them would
// compile and put each id in the other's place.
const DvbPmtCarouselEntries kCarousels{openCarousel, closeCarousel, byPid, networkOf, setNetwork, setStream};

// Fills (or, with `on` false, empties) this library's entries of `p`.
void fill(DvbSiPartsNeighbour &p, bool on) {
  // Emptying writes null and does not bring back an entry that stood here before the install.
  p.dsmccCreateSectionPool = on ? createSectionPool : nullptr;
  p.dsmccReleaseSectionPool = on ? releaseSectionPool : nullptr;
  p.dsmccCreate = on ? create : nullptr;
  p.dsmccDestroy = on ? destroy : nullptr;
  p.dsmccGetProperty = on ? getProperty : nullptr;
  p.dsmccGetAllObjectCarousels = on ? allCarousels : nullptr;
  p.dsmccCarouselGetIds = on ? carouselIds : nullptr;
  p.dsmccCarouselGetPid = on ? carouselPid : nullptr;
  p.dsmccCarouselSetAutoMount = on ? carouselAutoMount : nullptr;
  // The entries for opening, sending, polling and reading files are filled where their functions
  // are defined. `on` converts to 1 or 0.
  dsmcc_file_fillParts(&p, on);
  p.dsmccProc = on ? proc : nullptr;
  p.dsmccCarouselMatchTS = on ? carouselMatchTS : nullptr;
  p.dsmccCarouselReset = on ? carouselReset : nullptr;
  p.dsmccResetCarouselByName = on ? resetByName : nullptr;
  p.dsmccPrepareSearching = on ? prepareSearching : nullptr;
  p.dsmccRestoreBackupData = on ? restoreBackup : nullptr;
  p.dsmccUpdateBackupData = on ? updateBackup : nullptr;
  p.dsmccDeleteBackupData = on ? deleteBackup : nullptr;
  p.dsmccRecoverBackupData = on ? recoverBackup : nullptr;
  p.dsmccAddAITApp = on ? addApp : nullptr;
  p.dsmccRemoveAITApp = on ? removeApps : nullptr;
  p.dsmccTakeAITApps = on ? takeApps : nullptr;
  p.dsmccSetAITAppId = on ? setAppsId : nullptr;
  p.dsmccCurrentAppFlags = on ? currentAppFlags : nullptr;
  p.dsmccProcApplication = on ? procApplication : nullptr;
  p.dsmccDownloadStart = on ? downloadStart : nullptr;
  p.dsmccDownloadSetProperty = on ? downloadSetProperty : nullptr;
  p.dsmccRegisterMonitorFile = on ? registerMonitorFile : nullptr;
  p.dsmccUnregisterMonitorFile = on ? unregisterMonitorFile : nullptr;
  p.dsmccDumpState = on ? dumpState : nullptr;
}

// Does both the install and the uninstall, so that each entry set by one is covered by the other.
// The order within it is copy, change, store, then publish.
void replaceParts(bool on) {
  // Works on a local copy of the table in force, which on a second call can be g_parts itself.
  // Entries that fill does not name are carried over unchanged.
  DvbSiPartsNeighbour p = *dvbsi_parts();
  fill(p, on);
  g_parts = p;
  dvbsi_setPartsNeighbour(&g_parts);
  dvbpmt_setCarouselEntries(on ? &kCarousels : nullptr);
  // The file slots are left to dsmcc_file_install, which passes over those already filled and
  // later empties just its own.
  dsmcc_file_install(on);
  // These slots, unlike the file slots, are written without asking whether they are taken: an
  // install replaces what is there, and an uninstall leaves them null.
  dvbcore_setLateSlot(kSlotCreateGlobal, on ? createGlobal : nullptr);
  dvbcore_setLateSlot(kSlotDestroyGlobal, on ? destroyGlobal : nullptr);
  dvbcore_setLateSlot(kSlotRefreshGlobals, on ? refreshGlobals : nullptr);
  dvbcore_setLateSlot(kSlotDownloadStart, on ? slotDownloadStart : nullptr);
  dvbcore_setLateSlot(kSlotDownloadProperty, on ? slotDownloadProperty : nullptr);
  dvbcore_setLateSlot(kSlotCarouselProperty, on ? slotCarouselProperty : nullptr);
  dvbcore_setDsmccNeighbour(on ? &kDsmccNeighbour : nullptr);
  // Based on the PAT's table when none with a PAT is installed yet: the SI manager puts that
  // table in at its creation in place of one without a PAT, which would drop this entry.
  const DvbTableLinks *current = dvb_tableLinks();
  // An uninstall always starts from the table in force, so just the attach entry is emptied and
  // the others stay. The PAT's table is taken only on an install that finds no patCreate.
  DvbTableLinks links = current->patCreate || !on ? *current : *dvbpat_tableLinks();
  links.dsmccAttachAppsToService = on ? attachApps : nullptr;
  // The copy in `links` is complete before g_links is overwritten, because `current` can point at
  // g_links after an earlier call.
  g_links = links;
  dvb_setTableLinks(&g_links);
}

}  // namespace

// May be called again: the entries are then simply written a second time. The result is always 0.
extern "C" int dsmcc_install(void) {
  replaceParts(true);
  return 0;
}

// Takes out the entries only. It deletes no manager and closes no file, so whoever created those
// has to end them.
extern "C" int dsmcc_uninstall(void) {
  replaceParts(false);
  return 0;
}
