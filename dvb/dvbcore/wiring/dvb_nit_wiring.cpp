// The NIT manager's entries in the seams of the SI manager (dvbsi_parts.h), the PAT manager
// (dvb_pat.h) and the SDT (dvb_table_links.h). The SI manager installs them at creation when
// the installed tables carry no NIT entries of their own (tests keep their doubles).
#include <cstring>

#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_saved_files.h"
#include "dvb_sdt.h"
#include "dvb_table_links.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"

namespace {

// Adapts the NIT manager to the function tables through which other modules reach it: most entries
// cast the untyped handle and forward the call. dvbnit_installEntries copies whichever table is
// installed, adds the NIT entries to the copy and installs the copy's address, so entries set by
// others survive. It does this for the SI parts table first, then for the PAT's neighbours and the
// table links, and it stops at the first step if a NIT is already there. Creating and deleting a
// manager also fills and empties a slot of the "dvbcore" table.
constexpr uint32_t kOtherTsDistance = 10000;

DvbNitManager *nit(void *p) { return static_cast<DvbNitManager *>(p); }
DvbTSManager *tsOf(void *p) { return static_cast<DvbTSManager *>(p); }

// Declared ahead of its body because createFor has to put its address in the slot.
uintptr_t slotFindTs(uintptr_t manager, uintptr_t onid, uintptr_t tsid, uintptr_t frequency, uintptr_t, uintptr_t);

// Slot 7 of the "dvbcore" table is filled while a NIT manager of this module lives.
void *createFor(DvbSiManager *si, int tableId) {
  DvbNitManager *me = DvbNitManager_new(si, tableId);
  // Filled only after the creation succeeded, so a failed one leaves the slot as it was.
  if (me) dvbcore_setLateSlot(7, slotFindTs);
  return me;
}
void *create(DvbSiManager *si) { return createFor(si, DVB_NIT_TABLE_ID); }
void destroy(void *p) {
  // The slot is emptied before the manager goes, so it no longer leads to this function while the
  // deletion runs.
  dvbcore_setLateSlot(7, nullptr);
  DvbNitManager_delete(nit(p));
}
int proc(void *p, int code, uintptr_t p1, uintptr_t p2) { return DvbNitManager_proc(nit(p), code, p1, p2); }
int status(void *p) { return DvbNitManager_getStatus(nit(p)); }
void *findTs(void *p, uint16_t onid, uint16_t tsid, uint32_t frequency) {
  // The manager takes the ids as in/out values. Here they are this function's own copies, so
  // corrections are lost to the caller; slotFindTs passes the caller's pointers on and lets it see
  // them.
  return DvbNitManager_findTS(nit(p), &onid, &tsid, frequency);
}
int setupSystem(void *p) { return DvbNitManager_setupSystem(nit(p)); }
int saveServices(DvbSiManager *si, void *service) { return DvbServices_save(si, static_cast<SDTService *>(service)); }
int clearDeliveries(void *p) { return DvbNitManager_clearDeliveries(nit(p)); }
int localProp(void *p, int name, void *out) { return DvbNitManager_getLocalProp(nit(p), name, out); }
int firstNetwork(void *p, uint16_t *id, const char **name, int *version) {
  DvbNitManager *me = nit(p);
  // With no manager or no network the answer is 0 and the outputs stay untouched; each output may
  // also be null when the caller doesn't want it.
  if (!me || me->numNetworks == 0) return 0;
  if (id) *id = me->networks[0].network_id;
  // The name is lent, not copied: a caller that needs it beyond the network entry's life must copy
  // it.
  if (name) *name = me->networks[0].name;
  if (version) *version = DvbNitManager_getVersion(me);
  return 1;
}
int tsProc(void *ts, int code, uintptr_t p1, uintptr_t p2) { return DvbTSManager_proc(tsOf(ts), code, p1, p2); }
int tsIds(void *ts, uint16_t *onid, uint16_t *tsid) {
  DvbTSManager_getIds(tsOf(ts), onid, tsid);
  return 0;
}
const DeliverySystem *tsDelivery(void *ts) { return DvbTSManager_getDeliverySystem(tsOf(ts)); }
int tsSdtStatus(void *ts) { return DvbSdtManager_getStatus(DvbTSManager_getSdt(tsOf(ts))); }
int tsHasPmt(void *ts, uint16_t, uint16_t serviceId) {
  const DvbTableLinks *l = dvb_tableLinks();
  void *pat = DvbTSManager_getPat(tsOf(ts));
  // Answers 1 only when the TS has a PAT, the PMT lookup is installed in the links and it finds
  // the program. The links are read on each call, so a lookup installed later is picked up.
  return pat && l->patGetPmtByProgramNumber && l->patGetPmtByProgramNumber(pat, serviceId) ? 1 : 0;
}

int32_t searchModeOf(void *p) { return p ? nit(p)->searchMode : 0; }
int isPsiCheck(void *p) { return DvbNitManager_isPsiCheckNit(nit(p)); }
int deliveryTsId(void *p, uint32_t frequency, uint16_t *tsid) {
  const DeliverySystem *d = getDeliveryByFrequency(nit(p), frequency);
  // The delivery list comes first and the saved deliveries are only a fallback; *tsid is written
  // only when one of them knows the frequency.
  if (!d) d = DvbNitManager_getSavedDeliveryByFrequency(nit(p), frequency);
  if (!d) return 0;
  if (tsid) *tsid = d->transport_stream_id;
  return 1;
}
int deleteNoExist(void *p, int flag) { return DvbNitManager_deleteNoExistDelivery(nit(p), flag); }
int otherTsOnid(void *p, uint32_t frequency, uint16_t *onid) {
  DvbNitManager *me = nit(p);
  for (int i = 0; me && i < me->numStreams; ++i) {
    const uint32_t f = DvbTSManager_getFrequency(me->listStreams[i]);
    // The frequencies are unsigned, so the smaller is taken from the larger; a plain difference
    // would wrap to a huge distance.
    const uint32_t distance = f > frequency ? f - frequency : frequency - f;
    uint16_t a = 0, b = 0;
    DvbTSManager_getIds(me->listStreams[i], &a, &b);
    // Takes the first TS in list order that is far enough away and has a real onid. Asked for
    // 474000, a TS on 482000 is 8000 away and passed over, one on 490000 is 16000 away and counts;
    // exactly 10000 does not.
    if (distance > kOtherTsDistance && a != DVB_PLACEHOLDER_ONID) {
      if (onid) *onid = a;
      return 1;
    }
  }
  return 0;
}
int tsCount(void *p) { return p ? nit(p)->numStreams : 0; }
void *tsAt(void *p, int index) {
  DvbNitManager *me = nit(p);
  return me && index >= 0 && index < me->numStreams ? me->listStreams[index] : nullptr;
}

int backDeliveryOnid(void *p, uint32_t frequency, uint16_t *onid) {
  const DeliverySystem *d = DvbNitManager_getBackDeliveryByFrequency(nit(p), frequency);
  if (!d) return 0;
  if (onid) *onid = d->original_network_id;
  return 1;
}
int setAudioMode(void *p, void *service) { return DvbNitManager_setAudioMode(nit(p), static_cast<SDTService *>(service)); }
int audioMode(void *p, int32_t *out) { return DvbNitManager_getLocalProp(nit(p), 29, out); }

// One entry is enough to count as having a NIT. The table is then left whole, so entries of this
// file never get a handle made by another implementation.
bool partsHaveNit(const DvbSiPartsNeighbour &t) {
  return t.nit.create || t.nitCreate || t.nitGetStatus || t.nitFindTS || t.nitGetLocalProp || t.nitFirstNetwork ||
         t.nitClearDeliveries;
}
bool patHasNit(const DvbPatNeighbours &t) {
  return t.nitSearchMode || t.nitIsPsiCheckNit || t.nitDeliveryTsId || t.nitDeleteNoExistDelivery ||
         t.nitOtherTsOnid || t.nitTsCount || t.nitTsAt || t.nitMatchAllTs;
}
bool linksHaveNit(const DvbTableLinks &t) { return t.nitBackDeliveryOnid || t.nitSetAudioMode || t.nitAudioMode; }

// Slot 7 of the "dvbcore" table: (manager, in/out original_network_id, in/out
// transport_stream_id, frequency) -> TS handle.
uintptr_t slotFindTs(uintptr_t manager, uintptr_t onid, uintptr_t tsid, uintptr_t frequency, uintptr_t, uintptr_t) {
  // The handle arrives as a plain integer from outside, so it goes through dvbnit_manager and not
  // through the unchecked cast of nit().
  DvbNitManager *me = dvbnit_manager(reinterpret_cast<void *>(manager));
  return reinterpret_cast<uintptr_t>(DvbNitManager_findTS(me, reinterpret_cast<uint16_t *>(onid),
                                                          reinterpret_cast<uint16_t *>(tsid),
                                                          static_cast<uint32_t>(frequency)));
}

// The NIT manager behind a handle, while the installed parts table creates this module's.
DvbNitManager *managerOf(void *handle) { return dvbsi_parts()->nitCreate == createFor ? nit(handle) : nullptr; }

// The seams are given the addresses of these copies, so they must live as long as the program; the
// addresses also tell the installer that its own table is in place.
DvbSiPartsNeighbour g_parts;
DvbPatNeighbours g_pat;
DvbTableLinks g_links;


}  // namespace

extern "C" void dvbnit_installEntries(void) {
  // The saved set's recovery at the SI manager's first load comes with the NIT's saved
  // services, whichever parts table is installed.
  dvbsi_setSavedRecover(DvbSavedSet_recover);
  const DvbSiPartsNeighbour *parts = dvbsi_parts();
  // Covers repeated creations. If the BAT wiring has since installed its own copy, the pointer
  // differs, but the NIT entries carried over in that copy are found by partsHaveNit. Returning
  // here leaves the PAT and link tables alone too.
  if (parts == &g_parts || partsHaveNit(*parts)) return;
  DvbSiPartsNeighbour p = *parts;
  p.nit = DvbSiPart{create, destroy, proc};
  p.nitCreate = createFor;
  p.nitGetStatus = status;
  p.nitFindTS = findTs;
  p.nitClearDeliveries = clearDeliveries;
  p.nitGetLocalProp = localProp;
  p.nitFirstNetwork = firstNetwork;
  p.nitSetupSystem = setupSystem;
  p.nitManager = managerOf;
  // The TS entries are not part of the partsHaveNit test, so a table may bring some of its own;
  // just the gaps are filled.
  if (!p.tsProc) p.tsProc = tsProc;
  if (!p.tsGetIds) p.tsGetIds = tsIds;
  if (!p.tsSdtStatus) p.tsSdtStatus = tsSdtStatus;
  if (!p.tsHasPmt) p.tsHasPmt = tsHasPmt;
  if (!p.tsGetDelivery) p.tsGetDelivery = tsDelivery;
  g_parts = p;
  dvbsi_setPartsNeighbour(&g_parts);

  const DvbPatNeighbours *pat = dvbpat_neighbours();
  // Same rule as for the parts: a table that is ours or has any NIT entry is kept as it is.
  if (pat != &g_pat && !patHasNit(*pat)) {
    DvbPatNeighbours n = *pat;
    n.nitSearchMode = searchModeOf;
    n.nitIsPsiCheckNit = isPsiCheck;
    n.nitDeliveryTsId = deliveryTsId;
    n.nitDeleteNoExistDelivery = deleteNoExist;
    n.nitOtherTsOnid = otherTsOnid;
    n.nitTsCount = tsCount;
    n.nitTsAt = tsAt;
    // Saving services is no NIT entry proper, so one that is already there wins.
    if (!n.servicesSave) n.servicesSave = saveServices;
    g_pat = n;
    dvbpat_setNeighbours(&g_pat);
  }
  const DvbTableLinks *links = dvb_tableLinks();
  if (links != &g_links && !linksHaveNit(*links)) {
    DvbTableLinks l = *links;
    l.nitBackDeliveryOnid = backDeliveryOnid;
    l.nitSetAudioMode = setAudioMode;
    l.nitAudioMode = audioMode;
    g_links = l;
    dvb_setTableLinks(&g_links);
  }
}
