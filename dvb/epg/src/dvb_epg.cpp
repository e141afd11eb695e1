// The EPG's entries in the DVB core's seams: the EPG seam, the SI manager's EIT base part and
// store entries, the table links' and the PAT's store entries and the "dvbcore" late slots.
#include "dvb_epg.h"

#include "dvb_pat.h"
#include "dvb_table_links.h"
#include "dvbc_guards.h"
#include "dvbcore_mem.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "epg_eit.h"
#include "epg_event.h"
#include "epg_requests.h"
#include "epg_search.h"
#include "epg_section_cache.h"
#include "epg_store.h"

namespace {

// Copies the neighbour tables in force, fills in the EPG's own functions and registers the copies,
// so that the DVB core, the SI manager, the table links and the PAT reach the EIT store through
// function pointers. The small functions in between turn the untyped or int arguments of those
// pointers into the store's typed calls. DvbEpg_install remembers the table it found at each place
// it takes over, and DvbEpg_uninstall puts that table back only where the EPG's copy is still the
// current one. The copies are static because only their addresses are registered.
DvbcEpgNeighbour g_table;
DvbSiPartsNeighbour g_parts;
DvbTableLinks g_links;
DvbPatNeighbours g_pat;
// The tables the install found, set again by the uninstall (null: not replaced).
const DvbcEpgNeighbour *g_previous = nullptr;
const DvbSiPartsNeighbour *g_previousParts = nullptr;
const DvbTableLinks *g_previousLinks = nullptr;
const DvbPatNeighbours *g_previousPat = nullptr;
// Set at the end of DvbEpg_install; it makes an uninstall without an install, or a second
// uninstall, do nothing.
bool g_installed = false;

void *createBase(DvbSiManager *si) { return DvbEitBase_new(si); }
void destroyBase(void *base) { DvbEitBase_delete(static_cast<DvbEitBase *>(base)); }
int procBase(void *base, int code, uintptr_t p1, uintptr_t p2) {
  return DvbEitBase_proc(static_cast<DvbEitBase *>(base), code, p1, p2);
}
// The store comes out of the base as its property 1; the result stays null when the call writes
// nothing.
void *dataOf(void *base) {
  void *data = nullptr;
  DvbEitBase_getProperty(static_cast<DvbEitBase *>(base), 1, &data);
  return data;
}
int invalidateAll(void *data) { return DvbEitData_invalidateAll(static_cast<DvbEitData *>(data)); }
int clearSearchState(void *data) { return DvbEitData_clearSearchState(static_cast<DvbEitData *>(data)); }
int baseSetProperty(void *base, int id, uintptr_t value) {
  return DvbEitBase_setProperty(static_cast<DvbEitBase *>(base), id, value);
}
int enterMode(void *base, int flags, int mode) {
  return DvbEitBase_enterMode(static_cast<DvbEitBase *>(base), flags, mode);
}
int exitMode(void *base) { return DvbEitBase_exitMode(static_cast<DvbEitBase *>(base)); }
// Called off the SI loop too (the event pool's reclaim, control's memory release): under the
// dvbcore lock, so that no parser or reader runs beside it.
long vacateEvents(void *data, long need) {
  dvbcore::CoreGuard guard;
  return DvbEitData_vacateEitEvents(static_cast<DvbEitData *>(data), need);
}
EPGEvent *keepEvent(DvbEitData *data, EPGEvent *event) { return DvbEitData_findSearchedEvent(data, event); }
int dropKeptEvents(DvbEitData *data) {
  DvbEitData_clearEventPool(data);
  return 1;
}
// Translates SDT services into the store's EIT services and returns how many were found. Null
// entries and services without an EIT service are skipped and the rest close up: of 5 services
// with one null and one unknown, slots 0 to 2 are filled and the result is 3.
int requestServices(DvbEitData *data, SDTService *const *services, int count) {
  if (!services || count <= 0) return 0;
  auto *list = static_cast<DvbEitService **>(
      dvbcore_calloc(static_cast<size_t>(count), sizeof(DvbEitService *), __FILE__, __LINE__));
  if (!list) return 0;
  int taken = 0;
  for (int i = 0; i < count; ++i)
    if (DvbEitService *eit = services[i] ? DvbEitData_getEitServiceOfService(data, services[i]) : nullptr)
      list[taken++] = eit;
  // With nothing found the list is still owned here, so it is freed, and the requests the store
  // already has stay as they are.
  if (taken == 0) {
    dvbcore_free(list, __FILE__, __LINE__);
    return 0;
  }
  DvbEitData_setServiceRequests(data, list, taken);  // the store owns the list from here
  return taken;
}
int resetFilters(void *data) { return DvbEitData_resetFilters(static_cast<DvbEitData *>(data)); }
// Both ids together pick the stream; the result is 1 only when the store has a record for them.
int invalidateTs(void *data, uint16_t originalNetworkId, uint16_t transportStreamId) {
  DvbEitTS *ts = DvbEitData_findEitTSByIds(static_cast<DvbEitData *>(data), originalNetworkId, transportStreamId);
  if (ts) DvbEitTS_invalidate(ts);
  return ts ? 1 : 0;
}
int32_t dataProperty(void *data, int id) {
  // Zeroed first, because the caller gets only the value and no status: a property that is not
  // written reads as 0.
  int32_t v = 0;
  DvbEpg_dataGetProperty(data, id, &v);
  return v;
}

// Late slots share one signature of six machine words, so the unused ones stay unnamed. The int
// result is widened through intptr_t to keep its sign: -1 becomes all one bits and reads as -1
// again when cast back.
uintptr_t slotEventProperty(uintptr_t event, uintptr_t property, uintptr_t io, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(static_cast<intptr_t>(
      EPGEvent_getProperty(reinterpret_cast<EPGEvent *>(event), static_cast<int>(property), reinterpret_cast<void *>(io))));
}
// Called from threads other than the SI loop: the store is read under the DVB core's lock.
uintptr_t slotDataProperty(uintptr_t data, uintptr_t id, uintptr_t out, uintptr_t, uintptr_t, uintptr_t) {
  dvbcore::CoreGuard guard;
  return static_cast<uintptr_t>(static_cast<intptr_t>(
      DvbEitData_getProperty(reinterpret_cast<void *>(data), static_cast<int>(id), reinterpret_cast<void *>(out))));
}

// The ids are cut to 16 bits for the store. The stream only adds its cached frequency to the
// lookup; without one the frequency is 0.
DvbEitService *findEitService(DvbEitData *data, int onid, int tsid, int sid, DvbEitTS *ts) {
  return DvbEpg_findEitService(data, static_cast<uint16_t>(onid), static_cast<uint16_t>(tsid),
                               static_cast<uint16_t>(sid), ts ? DvbEitTS_getCachedFrequency(ts) : 0);
}

// Fetches the section cache as the store's local property 1; a read that answers anything but 1
// gives null.
EitSectionManager *cacheOf(DvbEitData *data) {
  void *cache = nullptr;
  if (DvbEitData_getLocalProperty(data, 1, &cache) != 1) return nullptr;
  return static_cast<EitSectionManager *>(cache);
}
int resetSections(DvbEitData *data) { return DvbEitManager_resetSections(cacheOf(data)); }
int cleanMemory(DvbEitData *data, int onid, int tsid) {
  return DvbEitManager_cleanMemory(cacheOf(data), static_cast<uint16_t>(onid), static_cast<uint16_t>(tsid));
}

const void *receiveMap() { return DvbEitData_getReceiveMap(nullptr); }
int startDateToday() { return DvbEitData_isStartDateToday(nullptr); }
// A record's message to the store's EIT handle, taken for the record's ids when it is free and
// attached to the record: 0 while the handle serves another stream.
int eitHandleProc(DvbEitTS *ts, int message, uintptr_t p1, uintptr_t p2) {
  DvbEitData *d = DvbEitData_getHandle();
  if (!d || !ts) return 0;
  DvbEitHandle *h = DvbEitData_getEitHandle(d, ts->original_network_id, ts->transport_stream_id);
  if (!h) return 0;
  // Attached before the message is sent, so that the handle already has this record while it
  // handles the message.
  DvbEitHandle_setTS(h, ts, 1);
  DvbEitHandle_proc(h, message, p1, p2);
  // Says that the message was delivered; the handle's own answer is not passed on.
  return 1;
}
const DvbEpgStoreEntries kStoreEntries = {receiveMap, startDateToday, eitHandleProc};

void installParts() {
  const DvbSiPartsNeighbour *current = dvbsi_parts();
  // This also stops a repeated install, since g_parts has its create entry set, so g_previousParts
  // can never come to point at g_parts itself.
  if (current->eitBase.create || current->eitGetData) return;  // a double or another store
  DvbSiPartsNeighbour p = *current;
  p.eitBase = DvbSiPart{createBase, destroyBase, procBase};
  p.eitGetData = dataOf;
  p.eitInvalidateAll = invalidateAll;
  p.eitClearSearchState = clearSearchState;
  p.eitBaseSetProperty = baseSetProperty;
  p.eitDataSetProperty = DvbEpg_dataSetProperty;
  p.eitResetFilters = resetFilters;
  p.eitEnterMode = enterMode;
  p.eitExitMode = exitMode;
  p.eitVacateEvents = vacateEvents;
  g_parts = p;
  g_previousParts = current;
  dvbsi_setPartsNeighbour(&g_parts);
}

void installLinks() {
  const DvbTableLinks *current = dvb_tableLinks();
  // A table that already has this entry is left alone and g_previousLinks stays null, which tells
  // the uninstall to leave it too.
  if (!current->eitDataSetProperty) {
    // Based on the PAT's table when none with a PAT is installed yet, as the SI manager would.
    DvbTableLinks l = current->patCreate ? *current : *dvbpat_tableLinks();
    l.eitDataSetProperty = DvbEpg_dataSetProperty;
    g_links = l;
    // The table found is the one remembered, even when the copy was made from the PAT's table.
    g_previousLinks = current;
    dvb_setTableLinks(&g_links);
  }
  const DvbPatNeighbours *pat = dvbpat_neighbours();
  // Both entries must be free: one that is already set keeps the pair untouched, so that
  // invalidation and property reads do not go to different stores.
  if (!pat->eitInvalidateTs && !pat->eitGetProperty) {
    DvbPatNeighbours n = *pat;
    n.eitInvalidateTs = invalidateTs;
    n.eitGetProperty = dataProperty;
    g_pat = n;
    g_previousPat = pat;
    dvbpat_setNeighbours(&g_pat);
  }
}

DvbEitTS *findEitTs(DvbEitData *data, void *tsHandle) {
  return DvbEitData_findEitTS(data, static_cast<DvbTSManager *>(tsHandle));
}

}  // namespace

extern "C" int DvbEpg_install(void) {
  const DvbcEpgNeighbour *current = dvbcore_epgNeighbour();
  // Already in place. Going on would store &g_table in g_previous, and the uninstall would then
  // put the EPG's own table back.
  if (current == &g_table) return 0;
  // Starting from a copy keeps the entries that are not set below; with no table registered it
  // starts from an empty one.
  DvbcEpgNeighbour t = current ? *current : DvbcEpgNeighbour{};
  t.updateService = DvbEpg_updateService;
  t.eventGetProperty = DvbEpg_eventGetProperty;
  t.compareDateTime = DvbEpg_compareDateTime;
  t.playStatus = DvbEpg_playStatus;
  t.eitTsGetProperty = DvbEpg_tsGetProperty;
  t.eitServiceGetProperty = DvbEpg_serviceGetProperty;
  t.eitServiceSetProperty = DvbEpg_serviceSetProperty;
  t.resetSections = resetSections;
  t.cleanMemory = cleanMemory;
  t.pfEvent = GetPFEvent;
  t.preparePrograms = DvbEitService_preparePrograms;
  t.keepEvent = keepEvent;
  t.dropKeptEvents = dropKeptEvents;
  t.hasShiftedEvents = DvbEitService_hasShiftedEvents;
  t.eventSetProperty = EPGEvent_setProperty;
  t.contentMap = DvbEitData_getContentMap;
  t.requestServices = requestServices;
  t.notifyRequest = DvbEitData_notifyRequest;
  t.startProgramSearch = DvbEitData_startProgramSearch;
  t.searchPresentEvents = DvbEitData_searchPresentEvents;
  t.eventOutsideWindow = EPGEvent_isOutsideWindow;
  t.findEitTs = findEitTs;
  t.eitTsSetProperty = DvbEitTS_setProperty;
  // The store's entries stay those another store (a test's) put there.
  if (!t.dataGetProperty) t.dataGetProperty = DvbEpg_dataGetProperty;
  if (!t.dataSetProperty) t.dataSetProperty = DvbEpg_dataSetProperty;
  if (!t.getEitService) t.getEitService = findEitService;
  // Filled completely before its address is registered, so the core does not meet a half-built
  // table on the first install.
  g_table = t;
  g_previous = current;
  dvbcore_setEpgNeighbour(&g_table);
  installParts();
  installLinks();
  // The numbers 78 and 79 must match those cleared in DvbEpg_uninstall.
  dvbcore_setLateSlot(78, slotEventProperty);
  dvbcore_setLateSlot(79, slotDataProperty);
  DvbEpg_setStoreEntries(&kStoreEntries);
  DvbEpg_setParseService(EitSectionManager_parseService);
  DvbEpg_setParseAppEit(DvbEitTS_parseAppEitData);
  DvbEpg_installSearch(1);
  g_installed = true;
  return 0;
}

// Clears the hooks and late slots first, then gives the tables back in the reverse order of their
// installation.
extern "C" int DvbEpg_uninstall(void) {
  if (!g_installed) return 0;
  g_installed = false;
  DvbEpg_setStoreEntries(nullptr);
  DvbEpg_setParseService(nullptr);
  DvbEpg_setParseAppEit(nullptr);
  DvbEpg_installSearch(0);
  dvbcore_setLateSlot(78, nullptr);
  dvbcore_setLateSlot(79, nullptr);
  // A table registered by someone else since the install is no longer g_pat and stays in force;
  // the same test guards the other three.
  if (g_previousPat && dvbpat_neighbours() == &g_pat) dvbpat_setNeighbours(g_previousPat);
  if (g_previousLinks && dvb_tableLinks() == &g_links) dvb_setTableLinks(g_previousLinks);
  if (g_previousParts && dvbsi_parts() == &g_parts) dvbsi_setPartsNeighbour(g_previousParts);
  // No null test on g_previous here: null is a valid earlier state, as the install also accepts
  // that no table was registered.
  if (dvbcore_epgNeighbour() == &g_table) dvbcore_setEpgNeighbour(g_previous);
  // Forgotten so that a later install that skips one of the tables does not lead its uninstall to
  // restore a stale one.
  g_previous = nullptr;
  g_previousPat = nullptr;
  g_previousLinks = nullptr;
  g_previousParts = nullptr;
  return 0;
}
