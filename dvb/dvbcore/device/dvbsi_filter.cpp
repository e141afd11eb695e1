// The SI engine's section filter table: requests copied into 128 slots, caps per kind, and the
// section filter service (the DVB device) called with the caller's request.
#include "dvbsi_filter.h"

#include "dvb_si.h"

#include <cstring>

#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"

namespace {

// Slots move between free and taken as clients add and remove filters, and a slot's handle alone
// tells which: negative is free, zero or more is the service's own handle. Clients hold a 1-based
// index instead, so that 0 can mean "not now, try again" and -1 a failure. The table works only
// after DvbSiManager_initFilterTable and then DvbSiManager_setFilterFunctions. The per-kind
// counters are derived from the request stored in the slot, so an add and its removal must see the
// same PID and table id. No lock is taken here.
constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";

bool isPmt(const DvbFilterRequest &r) { return r.tableId == 0x02; }
// Unlike the other kinds, EIT needs the PID as well: table 0x50 on PID 0x12 counts, the same table
// on PID 0x300 does not.
bool isEit(const DvbFilterRequest &r) { return r.pid == 0x12 && r.tableId >= 0x4E && r.tableId <= 0x6F; }
bool isAit(const DvbFilterRequest &r) { return r.tableId == 0x74; }
bool is3C(const DvbFilterRequest &r) { return r.tableId == 0x3C; }

unsigned nowMs() { return static_cast<unsigned>(sdk_time_getMs()); }

void logCounters(const DvbSiFilterTable &t) {
  if (!t.filterLog) return;
  DVBC_LOG("%s   [filters] total=%d used=%d, PMT=%d EIT=%d AIT=%d 3C=%d\n", kTag, t.slotCount, t.used, t.pmtCount,
           t.eitCount, t.aitCount, t.count3C);
  DVBC_LOG("%s\t\tcurrent time=%u\n", kTag, nowMs());
}

void logIgnored(const DvbFilterRequest &r) {
  DVBC_LOG("%s[DvbSiManager_addFilter] ignoring PID=0x%x,table_id=0x%x,mask=0x%x; ext=0x%x,mask=0x%x\n", kTag, r.pid,
           r.tableId, r.tableIdMask, r.tableIdExtension, r.extensionMask);
}

// Called with 1 after a successful add and -1 on removal. The 3C count is kept for the log only;
// no cap reads it.
void count(DvbSiFilterTable &t, const DvbFilterRequest &r, int step) {
  if (isPmt(r)) t.pmtCount += step;
  if (isEit(r)) t.eitCount += step;
  if (isAit(r)) t.aitCount += step;
  if (is3C(r)) t.count3C += step;
}

// Answers 0 after a logged refusal; the caller ends with the counter lines.
int refuse(DvbSiFilterTable &t, const DvbFilterRequest &r, bool logIt) {
  if (logIt) logIgnored(r);
  logCounters(t);
  return 0;
}

}  // namespace

// Wipes the service functions too, so DvbSiManager_setFilterFunctions must come after it. Handles
// need an explicit -1 because the zero left by memset would read as a taken slot.
extern "C" void DvbSiManager_initFilterTable(DvbSiManager *manager, int filterLog) {
  if (!manager) return;
  DvbSiFilterTable &t = manager->filters;
  std::memset(&t, 0, sizeof t);
  t.slotCount = DVBSI_FILTER_SLOTS;
  t.filterLog = filterLog ? 1 : 0;
  for (auto &slot : t.slots) slot.handle = -1;
}

// Ends with no slots at all: later adds answer 0 and removals -1 until the table is initialized
// again.
extern "C" void DvbSiManager_clearFilterTable(DvbSiManager *manager) {
  if (!manager) return;
  DvbSiFilterTable &t = manager->filters;
  for (int i = 0; i < t.slotCount && i < DVBSI_FILTER_SLOTS; ++i) {
    const DvbSiFilterSlot &slot = t.slots[i];
    if (slot.handle < 0) continue;
    // Logged before the removal, which zeroes the request that slot refers to.
    DVBC_LOG("%s[DvbSiManager_delete] remained filter %d for PID=0x%x, table_id=0x%x, table_id_ext=0x%x, type=%d\n",
             kTag, i + 1, slot.request.pid, slot.request.tableId, slot.request.tableIdExtension,
             static_cast<int>(slot.request.flags));
    DvbSiManager_removeFilter(manager, i + 1);
  }
  t.slotCount = 0;
}

// The same pair goes to DSM-CC, so both use one filter service.
extern "C" int DvbSiManager_setFilterFunctions(DvbSiManager *manager, DvbFilterAddFunction add,
                                               DvbFilterRemoveFunction remove, uintptr_t /*unused*/) {
  if (!manager) return -1;
  manager->filters.addFilter = add;
  manager->filters.removeFilter = remove;
  dsmcc_setFilterFunctions(add, remove);
  return 0;
}

extern "C" int DvbSiManager_addFilter(DvbSiManager *manager, const DvbFilterRequest *request) {
  if (!manager || !request || !manager->filters.addFilter) return -1;
  DvbSiFilterTable &t = manager->filters;
  const DvbFilterRequest &r = *request;
  if (t.used >= t.slotCount) return refuse(t, r, false);
  if ((isPmt(r) && t.pmtCount >= DVBSI_PMT_CAP) || (isEit(r) && t.eitCount >= DVBSI_EIT_CAP) ||
      (isAit(r) && t.aitCount >= DVBSI_AIT_CAP))
    return refuse(t, r, true);
  // The lowest free slot wins, so a removed filter's index is soon handed out again.
  int index = -1;
  for (int i = 0; i < t.slotCount && i < DVBSI_FILTER_SLOTS; ++i)
    if (t.slots[i].handle < 0) {
      index = i;
      break;
    }
  if (index < 0) return refuse(t, r, false);
  DvbSiFilterSlot &slot = t.slots[index];
  // The slot still counts as free until a handle is stored, so a failed add needs no undo beyond
  // handle -1; the next add overwrites this copy.
  slot.request = r;
  const int handle = t.addFilter(request);
  if (handle == DVB_FILTER_NO_FREE_FILTER) {
    // The demultiplexer has no free filter for now: the client retries as it does on a cap.
    slot.handle = -1;
    if (!t.shortageLogged)
      DVBC_LOG("%s[DvbSiManager_addFilter] no free demultiplexer filter for PID=0x%x,table_id=0x%x; clients retry\n",
               kTag, r.pid, r.tableId);
    t.shortageLogged = 1;
    logCounters(t);
    return 0;
  }
  if (handle < 0) {
    slot.handle = -1;
    if (t.filterLog)
      DVBC_LOG("%s[DvbSiManager_addFilter] failed for PID=0x%x,table_id=0x%x,mask=0x%x; ext=0x%x,mask=0x%x; type=%d\n",
               kTag, r.pid, r.tableId, r.tableIdMask, r.tableIdExtension, r.extensionMask, static_cast<int>(r.flags));
    logCounters(t);
    return -1;
  }
  slot.handle = handle;
  // A success ends the run of shortages, so the next shortage is logged once again.
  t.shortageLogged = 0;
  ++t.used;
  DVBC_LOG("%s[DvbSiManager_addFilter] index=%d(k=%d) for PID=0x%x,table_id=0x%x,mask=0x%x; ext=0x%x,mask=0x%x; "
           "type=%d\n",
           kTag, index + 1, handle, r.pid, r.tableId, r.tableIdMask, r.tableIdExtension, r.extensionMask,
           static_cast<int>(r.flags));
  count(t, r, 1);
  logCounters(t);
  return index + 1;
}

// Index 3 means slots[2]. A slot already free gives -1 and leaves the counters alone.
extern "C" int DvbSiManager_removeFilter(DvbSiManager *manager, int index) {
  if (!manager) return -1;
  DvbSiFilterTable &t = manager->filters;
  if (index < 1 || index > t.slotCount || index > DVBSI_FILTER_SLOTS) {
    DVBC_LOG("%s[DvbSiManager_removeFilter] invalid index(%d)!!!\n", kTag, index);
    return -1;
  }
  DvbSiFilterSlot &slot = t.slots[index - 1];
  int result = -1;
  if (slot.handle >= 0) {
    DvbFilterRequest &r = slot.request;
    count(t, r, -1);
    // Once added, an EIT request's private block belongs to the slot and is freed here; after a
    // failed add it is not touched.
    if (isEit(r) && r.privateBlock) {
      DVBC_FREE(r.privateBlock);
      r.privateBlock = nullptr;
    }
    DVBC_LOG("%s[DvbSiManager_removeFilter] index=%d begin!! \n", kTag, index);
    const int handle = slot.handle;
    // The handle is reset only after this call, so the slot cannot be reused while the service is
    // still removing the filter.
    if (t.removeFilter) t.removeFilter(handle);
    slot.handle = -1;
    --t.used;
    DVBC_LOG("%s[DvbSiManager_removeFilter] index=%d(k=%d) for PID=0x%x,table_id=0x%x,mask=0x%x; ext=0x%x,mask=0x%x\n",
             kTag, index, handle, r.pid, r.tableId, r.tableIdMask, r.tableIdExtension, r.extensionMask);
    logCounters(t);
    result = 0;
  }
  std::memset(&slot.request, 0, sizeof slot.request);
  DVBC_LOG("%s\t\tcurrent time=%u\n", kTag, nowMs());
  return result;
}

// Points into the table itself, so changing the PID or table id through it would upset the
// counters on removal. A free slot also gives a non-null pointer; the handle tells whether it is
// in use.
extern "C" DvbFilterRequest *DvbSiManager_getFilterInfo(DvbSiManager *manager, int index) {
  if (!manager || index < 1 || index > manager->filters.slotCount || index > DVBSI_FILTER_SLOTS) return nullptr;
  return &manager->filters.slots[index - 1].request;
}

extern "C" int DvbSiManager_getFilterHandle(DvbSiManager *manager, int index) {
  if (!manager || index < 1 || index > manager->filters.slotCount || index > DVBSI_FILTER_SLOTS) return -1;
  return manager->filters.slots[index - 1].handle;
}

// An index out of range reads as 0, since the handle lookup answers -1 for it.
extern "C" int DvbSiManager_getFilterUseCount(DvbSiManager *manager, int index) {
  return DvbSiManager_getFilterHandle(manager, index) >= 0 ? 1 : 0;
}
