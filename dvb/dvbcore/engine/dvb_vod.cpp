// The VOD data manager (see dvb_vod.h): its record and messages, the filters of a request's
// steps and of its child requests, the admission, start, next step and report of a request,
// the entry points and the center list.
//
// The message handler runs on the "dvb-si" loop under the dvbcore lock and takes the
// manager's recursive mutex; DVB_requestData takes the same mutex. Slots 31 and 55 of the
// "dvbcore" table are for callers outside the loop: they take the dvbcore lock first (the
// loop's order: dvbcore lock, then the manager's mutex).
#include "dvb_vod.h"

#include <atomic>
#include <cstring>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_si.h"
#include "dvb_si_internal.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "mc_mem.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][VOD]";
constexpr const char *kBreak = "[DVBCORE][DVBCORE]";
// Wait after a refused filter before the next attempt, for the manager's own filter and for those
// of the children.
constexpr int64_t kRetryMs = 1000;
// One limit serves three waits of a step: the tuner's answer, the attempts to add the filter, and
// the arrival of the section.
constexpr int64_t kStepTimeoutMs = 8000;
constexpr int64_t kChildTimeoutMs = 5000;
constexpr uint32_t kSectionBuffer = 8192;
// Has two uses: a request below this value is refused as having no frequency, and two frequencies
// closer than this count as the same one.
constexpr uint32_t kLowestFrequency = 0x1000;
constexpr uint32_t kDefaultSymbolRate = 0x0068750;
constexpr uint8_t kDefaultModulation = 3;
// While property 562 is below this value, new requests are held back until DVB_procVodData runs.
constexpr int kStartupDone = 15;
constexpr int kVodInterfaceKind = 11;

using dvbsi::parts;

// Types whose kept result counts only with private data held.
bool needsPrivateData(int type) {
  return type == VOD_REQUEST_SERVICE_PRIVATE_DATA || type == VOD_REQUEST_PMT_PRIVATE_DATA ||
         type == VOD_REQUEST_PMT_PRIVATE_DATA_2;
}

int32_t intProperty(DvbSiManager *si, int id) { return dvbsi_intProperty(si, id); }
int32_t searchEndStep(DvbSiManager *si) {
  // Stays 0 when there is no SI manager; sendRequest lets a request run during a search only for
  // the values 2 and 3.
  int32_t step = 0;
  if (si) DvbSiManager_getLocalProp(si, 3, &step);
  return step;
}

// A filter index of 0 means that no filter is on, so calling this again does nothing until another
// filter has been added.
void removeMainFilter(VodDataManager *me) {
  if (me->filter_index > 0) DvbSiManager_removeFilter(me->si, me->filter_index);
  me->filter_index = 0;
}

void freeBlock(void *&block) {
  DVBC_FREE(block);
  block = nullptr;
}
// Frees a block the manager owns and nulls the field. Code elsewhere tests such fields, for
// example me->tsid, to learn whether a result is held.
template <typename T>
void freeOwned(T *&block) {
  void *p = block;
  freeBlock(p);
  block = nullptr;
}

void clearSectionList(VodDataManager *me) {
  // An empty list is a zero count with its entries filled with 0xFF bytes.
  me->section_count = 0;
  std::memset(me->section_list, 0xFF, sizeof me->section_list);
}

// Fills a filter request of the manager's step (flags, PID, table_id with its match byte).
void fillFilter(DvbFilterRequest &r, uint32_t flags, void *owner, uint16_t pid, uint8_t tableId) {
  // The request is cleared first, so its callback is null until a parser is chosen; addStepFilter
  // depends on that to notice a step without one.
  r = DvbFilterRequest{};
  r.flags = flags;
  r.owner = owner;
  r.pid = pid;
  r.tableId = tableId;
  r.tableIdMask = 0xFF;
  // A full mask on the first byte means that only sections with exactly this table_id match.
  r.match[0] = tableId;
  r.mask[0] = 0xFF;
  r.bufferSize = kSectionBuffer;
}

// The result of an add: the index kept and the filter waiting, or the next attempt a second
// later.
template <typename Owner>
bool added(Owner *o, int index, int64_t now) {
  // filter_time changes its meaning with the status: while the filter is on it is the moment it
  // was added, and after a refusal it is the moment before which no new attempt is made. Refused
  // at 5000, the next attempt comes on the first tick after 6000. The status is left alone on a
  // refusal, so the caller stays in VOD_FILTER_TO_ADD.
  o->filter_index = index;
  o->filter_time = now;
  if (index <= 0) {
    o->filter_index = 0;
    o->filter_time = now + kRetryMs;
    return false;
  }
  o->filter_status = VOD_FILTER_ADDED;
  return true;
}

// Message 1 on a filter time: p1 2 lowers the loop's deadline, p1 3 shifts the time back.
void timeChanged(int64_t &filterTime, uintptr_t p1, uintptr_t p2) {
  // For p1 2, p2 is the address of the loop's deadline, which is only ever lowered; for p1 3 it is
  // the amount to subtract. A filter time of 0 means no wait is set and takes part in neither.
  if (p1 == 2 && p2) {
    auto *deadline = reinterpret_cast<int64_t *>(p2);
    if (filterTime > 0 && filterTime < *deadline) *deadline = filterTime;
  } else if (p1 == 3 && filterTime > 0) {
    filterTime -= static_cast<uint32_t>(p2);
  }
}

void addStepFilter(VodDataManager *me, int64_t now) {
  DvbFilterRequest r;
  // Operator 58's NIT step keeps its filter on for every section; it stays a kind-1 filter,
  // since the demultiplexer refuses a request without a kind.
  uint32_t flags = 0x1001;
  if (me->operator_code == 58 && me->table_id == 0x40) flags |= DVB_FILTER_CONTINUOUS;
  fillFilter(r, flags, me, me->pid, me->table_id);
  // An unknown type and a known type without a parser for this step are treated alike. Without
  // this test a filter without a callback would be added and the step could only end by its
  // time-out.
  if (VodDataManager_selectParser(me, &r, me->type, me->flag_control_data_type) != 0 || !r.callback) {
    // No parser for this step: the step ends without a result.
    me->filter_status = VOD_FILTER_STEP_DONE;
    return;
  }
  if (added(me, DvbSiManager_addFilter(me->si, &r), now))
    DVBC_LOG("%s[VodDataManager.procEvent] add Filter %d table_id/pid(0x%x/0x%x)   tmnow=%u  \n", kTag,
             me->filter_index, me->table_id, me->pid, static_cast<unsigned>(now));
}

// The step ends without its section (time-out, tune failure).
void failStep(VodDataManager *me) {
  // Clearing the tune wait and setting the step as done lets the next tick ask
  // VodDataManager_checkNextStep what follows. A failed step is therefore not the end of the
  // request: a region request, for instance, goes on to its next center.
  me->flags &= ~static_cast<uint32_t>(VOD_FLAG_TUNE_WAIT);
  me->filter_status = VOD_FILTER_STEP_DONE;
  me->status = VOD_STATUS_FAILED;
  vod_setReady(me, VOD_DATA_FAILED);
}

// The timer tick of the current step.
void tick(VodDataManager *me) {
  // Moves one step through its states: filter to add, added, section parsed, step done. Each tick
  // handles one state, except that a request with no further step is reported and put to rest in
  // the same tick. Everything else waits for a later tick or for a tuner message.
  const int64_t now = dvbsi_nowMs();
  switch (me->filter_status) {
    case VOD_FILTER_STEP_DONE:
      // 0 means that the request goes on. Either a new step has been sent, which has already
      // changed the status, or child requests are still running and the status stays as it is, so
      // the same question is asked on the next tick.
      if (VodDataManager_checkNextStep(me) == 0) break;
      VodDataManager_notifyData(me);
      me->filter_status |= VOD_FILTER_TO_ADD;
      [[fallthrough]];
    case VOD_FILTER_COMPLETE:
      me->flag_control_data_type = 0;
      // For operator 15 the finished request forgets its frequency and type. A later request with
      // the same values then no longer matches the kept one in sendRequest and is read from the
      // stream again.
      if (me->operator_code == 15) {
        me->frequency = me->symbol_rate = 0;
        me->type = 0;
      }
      me->filter_status = VOD_FILTER_IDLE;
      // From here VodDataManager_procEvent ignores messages until procRequest, or a cached answer
      // with request flag 1, clears the flag.
      me->flags |= VOD_FLAG_HIBERNATED;
      me->step_counter = 0;
      if (me->flags & VOD_FLAG_CHILDREN) VodDataManager_resetChildRequest(me);
      break;
    case VOD_FILTER_TO_ADD:
      if (me->flags & VOD_FLAG_TUNE_WAIT) {
        // No filter is added while the tuner's answer is awaited; messages 1009 and 1010 normally
        // end the wait, and the deadline ends it when neither comes.
        if (now <= me->tune_deadline) break;
        DVBC_LOG("%s[VodDataManager.procEvent] no answer to tune %d\n", kTag, me->tuner_request_id);
        failStep(me);
        break;
      }
      if (now <= me->filter_time) break;
      // The attempts to add the step's filter end with the step's own time: a filter the
      // demultiplexer keeps refusing fails the step instead of holding the request for good.
      if (me->add_deadline == 0) me->add_deadline = now + kStepTimeoutMs;
      addStepFilter(me, now);
      // The status has changed either because the filter is on or because the step has no parser.
      // In both cases the limit must go back to 0, or the next step would inherit it.
      if (me->filter_status != VOD_FILTER_TO_ADD) {
        me->add_deadline = 0;
      } else if (now >= me->add_deadline) {
        DVBC_LOG("%s[VodDataManager.procEvent] table_id/pid(0x%x/0x%x) filter never added: step failed\n", kTag,
                 me->table_id, me->pid);
        me->add_deadline = 0;
        failStep(me);
      }
      break;
    case VOD_FILTER_ADDED:
      // Counted from the moment the filter was added: a filter added at 20000 is given up on the
      // first tick after 28000.
      if (now <= me->filter_time + kStepTimeoutMs) break;
      DVBC_LOG("%s[VodDataManager.procEvent] Failed to get table_id/pid(0x%x/0x%x)   expired !  \n", kTag, me->table_id,
               me->pid);
      // The filter goes before the step is failed, since the next step adds its own and the
      // manager keeps only one index.
      removeMainFilter(me);
      me->filter_time = now + kRetryMs;
      ++me->expiry_count;
      failStep(me);
      break;
    case VOD_FILTER_PARSED:
      DVBC_LOG("%s[VodDataManager.procEvent] get data(table_id/pid(0x%x/0x%x)) sucess ! remove Filter \n", kTag,
               me->table_id, me->pid);
      // The filter is taken off here on the tick, and the step only becomes done; what follows is
      // decided on the next tick.
      removeMainFilter(me);
      me->filter_status = VOD_FILTER_STEP_DONE;
      me->filter_time = now;
      me->status = VOD_STATUS_DATA;
      break;
    default: break;
  }
}

// ---- Report ----

using VodSetter = int (*)(uintptr_t handle, int code, uintptr_t value);

// The VOD module's handle and setter as one callable. With no setter found a call does nothing, so
// notifyData can run to its end, with its message and flags, even when nobody receives the values.
struct VodTarget {
  uintptr_t handle = 0;
  VodSetter set = nullptr;
  void operator()(int code, uintptr_t value) const {
    if (set) set(handle, code, value);
  }
};

// The VOD module's setter: through the shell's triple when the shell owns this SI manager,
// else straight through the glue.
VodTarget vodTarget(DvbSiManager *si) {
  VodTarget t;
  if (si && dvbsi_siManager() == si) {
    if (const auto *vod = static_cast<const DvbVodInterface *>(DVBSI_getHandle(kVodInterfaceKind))) {
      t.handle = vod->handle;
      t.set = reinterpret_cast<VodSetter>(vod->setProperty);
    }
  } else if (dvbcore_getVodInterface()) {
    t.handle = dvbcore_vod_getHandle();
    t.set = reinterpret_cast<VodSetter>(dvbcore_vod_setPropertyFunction());
  }
  return t;
}

// The record carries only a pointer to the data, so both must stay alive for the whole call of the
// setter that reads them.
VodDataRecord dataRecord(int length, const void *data, int status) {
  VodDataRecord r{};
  r.word0 = r.word2 = 2;
  r.length = length;
  r.data = data;
  r.status = status;
  return r;
}

// 0xFFFF stands for no network: no SI manager, no NIT, or a NIT whose first network could not be
// read. The id is put back to 0xFFFF on a failed read in case the call had already written to it.
uint16_t firstNetworkId(DvbSiManager *si) {
  uint16_t id = 0xFFFF;
  void *nit = nullptr;
  if (si) DvbSiManager_getProperty(si, 501, &nit);
  const char *name = nullptr;
  int version = 0;
  if (nit && parts().nitFirstNetwork && parts().nitFirstNetwork(nit, &id, &name, &version) != 1) id = 0xFFFF;
  return nit ? id : 0xFFFF;
}

// ---- Center entries ----

int32_t centerValue(VodDataManager *me, int kind, int32_t index) {
  // The property call uses one variable both ways: the index goes in and the entry's value comes
  // out. An index outside the list comes back as 0.
  int32_t v = index;
  VodDataManager_getProperty(me, kind, &v);
  return v;
}
VodCenterTS centerEntry(VodDataManager *me, int32_t index) {
  // The frequency has to be read first. For operator 25 with an empty list that read loads the
  // preset entries, and the three values after it then find them; braces guarantee this order from
  // left to right. An entry that does not exist comes back as four zeros.
  return VodCenterTS{static_cast<uint32_t>(centerValue(me, VODDATAMANAGER_PROPERTY_CENTER_FREQUENCY, index)),
                     static_cast<uint32_t>(centerValue(me, VODDATAMANAGER_PROPERTY_CENTER_SYMBOL_RATE, index)),
                     static_cast<uint32_t>(centerValue(me, VODDATAMANAGER_PROPERTY_CENTER_MODULATION, index)),
                     static_cast<uint32_t>(centerValue(me, VODDATAMANAGER_PROPERTY_CENTER_PID, index))};
}

// Stands in while no table is set, so callers test only the entry they want and not the table.
const DvbVodNeighbours kNoNeighbours{};
std::atomic<const DvbVodNeighbours *> g_neighbours{nullptr};
const DvbVodNeighbours &neighbours() {
  const DvbVodNeighbours *t = g_neighbours.load();
  return t ? *t : kNoNeighbours;
}

}  // namespace

// ---- Life cycle ----

extern "C" VodDataManager *VodDataManager_new(DvbSiManager *si) {
  // The zeroed block gives the fields not set below their starting state: no filter, no children,
  // no kept data, no center list.
  auto *me = static_cast<VodDataManager *>(DVBC_CALLOC(1, sizeof(VodDataManager)));
  if (!me) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return nullptr;
  }
  me->si = si;
  // A new manager rests: it ignores messages until a first request wakes it.
  me->flags |= VOD_FLAG_HIBERNATED;
  vod_readOperator(me);
  if (me->operator_code == 30) VodDataManager_addConfiguredCenterTS(me, si ? si->configuration : nullptr);
  // Configured entries do not count as a center list that was found. With the flag clear,
  // DVB_requestData starts a service group request at the NIT step even though the list has
  // entries.
  me->flags &= ~static_cast<uint32_t>(VOD_FLAG_GOT_CENTER);
  me->network_id = 0xFFFF;
  clearSectionList(me);
  McMutex_init(&me->lock);
  DVBC_LOG("%s[VodDataManager.new]  create!  \n", kTag);
  DVBC_LOG("%s[VodDataManager.new]  build %s %s, free memory %ld\n", kTag, __DATE__, __TIME__, McMem_getFreeSize());
  return me;
}

// resetRequest runs while me->si is still readable, because it takes the manager's and the
// children's filters out of the SI manager; those filters point back at memory freed here. The
// mutex is not taken and is destroyed near the end, so no other thread may be using the manager.
extern "C" int VodDataManager_delete(VodDataManager *me) {
  if (!me) return 0;
  freeOwned(me->center_list);
  me->center_count = me->center_capacity = 0;
  VodDataManager_resetRequest(me);
  freeOwned(me->portal_url);
  McMutex_destroy(&me->lock);
  DVBC_FREE(me);
  return 0;
}

// Goes through dvbvod_manager, so the result is null not only without an SI manager but also when
// another implementation is installed as its VOD part.
extern "C" VodDataManager *VodDataManager_getHandle(void) {
  DvbSiManager *si = DvbSiManager_getHandle();
  return si ? dvbvod_manager(si->vodManager) : nullptr;
}

// Looks the manager up by itself, as the unlock does. The two calls must therefore find the same
// manager, which must not be replaced or deleted between them. Without a manager both do nothing.
extern "C" void VodDataManager_Lock(void) {
  if (VodDataManager *me = VodDataManager_getHandle()) {
    DVBC_LOG("VodDataManager_Lock \n");
    McMutex_lock(&me->lock);
  }
}

extern "C" void VodDataManager_Unlock(void) {
  if (VodDataManager *me = VodDataManager_getHandle()) {
    DVBC_LOG("VodDataManager_Unlock \n");
    McMutex_unlock(&me->lock);
  }
}

extern "C" int VodDataManager_reset(VodDataManager *me) {
  if (!me) {
    DVBC_BREAKPOINT("[VodDataManager_reset] VodDataManager == NULL\n");
    return 0;
  }
  // Only operator 30 has state to renew here; for the others the operator code is read again and
  // nothing else changes.
  if (vod_readOperator(me) != 30) return 0;
  VodDataManager_addConfiguredCenterTS(me, me->si ? me->si->configuration : nullptr);
  me->flags &= ~static_cast<uint32_t>(VOD_FLAG_GOT_CENTER);
  me->network_id = firstNetworkId(me->si);
  DVBC_LOG("%s[VodDataManager.VodDataManager_resetRequest] me->network_id:%d\n", kTag, me->network_id);
  clearSectionList(me);
  return 0;
}

// Drops the request together with what it read, its filter and its children, but keeps the center
// list, the portal address and the type, table_id and PID fields. A caller inside the step flow
// must set the filter status afterwards, as the handler of message 1009 does.
extern "C" int VodDataManager_resetRequest(VodDataManager *me) {
  if (!me) return 0;
  me->frequency = 0;
  me->status = VOD_STATUS_IDLE;
  me->tuner_request_id = 0;
  me->flags &= ~static_cast<uint32_t>(VOD_FLAG_TUNE_WAIT);
  if (me->filter_index > 0) {
    removeMainFilter(me);
    me->filter_status = VOD_FILTER_IDLE;
  }
  VodDataManager_resetChildRequest(me);
  freeOwned(me->private_data);
  me->private_data_length = 0;
  freeOwned(me->tsid);
  me->step_counter = 0;
  vod_setReady(me, VOD_DATA_NONE);
  me->flags &= ~static_cast<uint32_t>(VOD_FLAG_OCT_READY);
  // Bit 0 marks a request refused for its frequency; while it is set, a failed region request is
  // reported as 0xFFFF.
  me->discard_flags &= ~1u;
  me->region_id = 0;
  std::memset(me->area_code, 0, sizeof me->area_code);
  freeOwned(me->parameter_text);
  clearSectionList(me);
  return 0;
}

// Ends the children one by one before the array goes, since each may still have a filter in the SI
// manager. Both child flags are cleared with them, so nextPrivateData does not judge a new request
// by the old children.
extern "C" int VodDataManager_resetChildRequest(VodDataManager *me) {
  if (!me) return 0;
  for (int i = 0; i < me->child_count; ++i) ChildRequest_delete(me->children[i]);
  freeOwned(me->children);
  me->child_capacity = me->child_count = 0;
  me->flags &= ~static_cast<uint32_t>(VOD_FLAG_CHILDREN | VOD_FLAG_CHILD_FOUND);
  DVBC_LOG("%s[VodDataManager.resetChildRequest]  all child request delete...\n", kTag);
  return 0;
}

extern "C" int ChildRequest_delete(ChildRequest *child) {
  if (!child) return -1;
  // The filter's owner pointer is the child itself, so the filter has to go before the child is
  // freed.
  if (child->filter_index > 0 && child->owner) DvbSiManager_removeFilter(child->owner->si, child->filter_index);
  DVBC_FREE(child);
  return 0;
}

// Runs the same states as the manager's own step, shortened: no tuning, because a child reads from
// the TS already tuned, a limit of 5 seconds for the section, and a parser fixed in the child. It
// is called with the manager's mutex held, from VodDataManager_procEvent.
extern "C" int ChildRequest_procEvent(ChildRequest *child, int message, uintptr_t p1, uintptr_t p2) {
  if (!child || !child->owner) return 0;
  DvbSiManager *si = child->owner->si;
  if (message == 1) {
    timeChanged(child->filter_time, p1, p2);
    return 0;
  }
  if (message != 0) return 0;
  const int64_t now = dvbsi_nowMs();
  switch (child->filter_status) {
    case VOD_FILTER_TO_ADD: {
      if (now <= child->filter_time) break;
      DvbFilterRequest r;
      fillFilter(r, 0x1001, child, child->pid, child->table_id);
      r.callback = child->parser;
      // A refusal needs no handling here: the status stays on VOD_FILTER_TO_ADD and the new
      // filter_time spaces out the attempts.
      added(child, DvbSiManager_addFilter(si, &r), now);
      break;
    }
    case VOD_FILTER_ADDED:
      if (now <= child->filter_time + kChildTimeoutMs) break;
      DVBC_LOG("%s[VodDataManager.ChildRequest] Failed to get table_id/pid(0x%x/0x%x)   expired !  \n", kTag,
               child->table_id, child->pid);
      if (child->filter_index > 0) DvbSiManager_removeFilter(si, child->filter_index);
      child->filter_index = 0;
      child->filter_time = now + kRetryMs;
      child->filter_status = VOD_FILTER_STEP_DONE;
      // Bit 0 marks the child as finished. allChildrenFinished waits for it on each child, so an
      // expired child must set it or the request would keep waiting.
      child->flags |= 1;
      break;
    case VOD_FILTER_PARSED:
      if (child->filter_index > 0) DvbSiManager_removeFilter(si, child->filter_index);
      child->filter_index = 0;
      child->filter_status = VOD_FILTER_STEP_DONE;
      child->filter_time = now;
      break;
    default: break;
  }
  return 0;
}

// Picks the section parser for a request type and its current step. A return of 0 with a null
// callback means that the type is known but has no parser at this step; -1 means an unknown type,
// and the callback is then left as it was.
extern "C" int VodDataManager_selectParser(VodDataManager *me, DvbFilterRequest *request, int type, int step) {
  if (!me || !request) return -1;
  DvbFilterCallback parser = nullptr;
  switch (type) {
    case VOD_REQUEST_DATA_TYPE_FREQUENCY_TSID:
    case VOD_REQUEST_DATA_NIT_SERVICE_GROUP:
      // Step 4 reads the list of centers from the NIT. Other steps of these two types read a PAT,
      // among them the step 0 that checkNextStep sets for the chosen center.
      parser = step == 4 ? VodDataManager_parseNitCenterTS : VodDataManager_parsePAT;
      break;
    case VOD_REQUEST_PMT_PRIVATE_DATA:
    case VOD_REQUEST_PMT_PRIVATE_DATA_2:
    case VOD_REQUEST_SERVICE_PRIVATE_DATA:
    case VOD_REQUEST_STARTUP_PRIVATE_DATA:
      parser = step == 1 ? VodDataManager_parseDMXPatDada : step == 2 ? VodDataManager_parseDMXPmtData : nullptr;
      break;
    case VOD_REQUEST_AREA_CODE:
      parser = step == 1   ? VodDataManager_parseDMXPatDada
               : step == 2 ? VodDataManager_parseDMXStreamPid
               : step == 3 ? VodDataManager_parseAreaCodeDescriptor
                           : nullptr;
      break;
    case VOD_REQUEST_REGION_ID:
      // Operator 58 reads its region id from the vendor's OCT (table 0x80), whose parser
      // takes it from the section's table_id_extension.
      parser = me->operator_code == 15   ? VodDataManager_parseRegionIdDescriptor
               : me->operator_code == 2  ? VodDataManager_parsePAT
               : me->operator_code == 58 ? VodDataManager_parseCISCOOctData
                                         : VodDataManager_parseRegionID;
      break;
    case VOD_REQUEST_IPQAM_ID:
      parser = step == 1   ? VodDataManager_parseDMXPatDada
               : step == 2 ? VodDataManager_parseDMXStreamPid
               : step == 3 ? parseDyIPInfoSection
                           : nullptr;
      break;
    case VOD_REQUEST_DATA_OCT_SERVICE_GROUP:
      parser = step == 5   ? VodDataManager_parseCISCOOctData
               : step == 6 ? VodDataManager_parseCISCONitData
               : step == 7 ? VodDataManager_parsePAT
                           : nullptr;
      break;
    case VOD_REQUEST_AREA_CODE_ONLY: parser = VodDataManager_parseAreaCode; break;
    default:
      DVBC_BREAKPOINT("%s[VodDataManager.procEvent]Unknown vod type : 0x%x \n", kBreak, static_cast<unsigned>(type));
      return -1;
  }
  request->callback = parser;
  return 0;
}

extern "C" int VodDataManager_procEvent(VodDataManager *me, int message, uintptr_t p1, uintptr_t p2) {
  // A resting manager drops messages of every kind, tuner answers included, before it takes the
  // mutex.
  if (!me || (me->flags & VOD_FLAG_HIBERNATED)) return 0;
  McMutex_lock(&me->lock);
  switch (message) {
    case 0: tick(me); break;
    case 1: timeChanged(me->filter_time, p1, p2); break;
    case 1009:
      // The answer belongs to another tune than the one this request waits for, so the tuner may
      // be on another multiplex. The request's state is dropped and the step marked as done, and
      // the next tick decides whether there is something else to try.
      if (static_cast<int32_t>(p1) != me->tuner_request_id) {
        DVBC_BREAKPOINT("%s[VodDataManager.procEvent]  Serious ERROR OCCUR !! Request(freq:0x%x type:0x%x, "
                        "tuner_id:0x%x). wParam=0x%x \n",
                        kBreak, me->frequency, static_cast<unsigned>(me->type),
                        static_cast<unsigned>(me->tuner_request_id), static_cast<unsigned>(p1));
        VodDataManager_resetRequest(me);
        me->filter_status = VOD_FILTER_STEP_DONE;
      } else if (me->filter_index <= 0) {
        me->filter_status = VOD_FILTER_TO_ADD;
        me->flags &= ~static_cast<uint32_t>(VOD_FLAG_TUNE_WAIT);
      }
      break;
    case 1010:
      DVBC_LOG("%s[VodDataManager.procEvent]  VodDataManager got tune failed message! \n", kTag);
      failStep(me);
      break;
    // Takes all filters away without a report: with the status idle, a tick has nothing to do
    // until another request comes.
    case 1011:
      if (me->filter_index > 0) {
        removeMainFilter(me);
        me->filter_status = VOD_FILTER_IDLE;
      }
      VodDataManager_resetChildRequest(me);
      break;
    default: break;
  }
  // Children receive the same message after the manager has handled it. The flag is read only now
  // because the handling above may have deleted them all.
  if (me->flags & VOD_FLAG_CHILDREN)
    for (int i = 0; i < me->child_count; ++i) ChildRequest_procEvent(me->children[i], message, p1, p2);
  McMutex_unlock(&me->lock);
  return 0;
}

// ---- Request flow ----

namespace {

// Sends the next step on the delivery in use. The 0 tells tick that the request is not finished.
// Callers set flag_control_data_type before this call, because procRequest reads it to stay on the
// same TS for steps 2 and 3.
int follow(VodDataManager *me, int type, uint8_t tableId, uint16_t pid) {
  VodDataManager_sendRequest(type, me->frequency, me->modulation, me->symbol_rate, tableId, pid, 0);
  return 0;
}
// The same for a step on another multiplex, taken from a center entry. A symbol rate or modulation
// of 0 in the entry is replaced by the default in sendRequest.
int followOn(int type, const VodCenterTS &d, uint8_t tableId, uint16_t pid) {
  VodDataManager_sendRequest(type, d.frequency, static_cast<uint8_t>(d.modulation), d.symbol_rate, tableId, pid, 0);
  return 0;
}

// True for an empty list too, so a step that produced no children ends at once instead of waiting.
bool allChildrenFinished(const VodDataManager *me) {
  for (int i = 0; i < me->child_count; ++i)
    if (!(me->children[i]->flags & 1)) return false;
  return true;
}

int nextPrivateData(VodDataManager *me) {
  const int ready = vod_ready(me);
  const int step = me->flag_control_data_type;
  // These requests look through several PMTs with child requests: the first child with private
  // data ends them, and without one they end when the last child has finished. The remaining types
  // below follow a single service from its PAT to its PMT.
  if (me->operator_code == 3 || me->type == VOD_REQUEST_PMT_PRIVATE_DATA ||
      me->type == VOD_REQUEST_PMT_PRIVATE_DATA_2) {
    if (me->operator_code == 3 && step == 1 && (ready != VOD_DATA_READY || me->status == VOD_STATUS_FAILED)) {
      DVBC_LOG("%sERR!!!\n", kTag);
      return 1;
    }
    if (step != 2) return 1;
    if (me->flags & VOD_FLAG_CHILD_FOUND) {
      DVBC_LOG("%s[VodDataManager.procEvent]  get PMT private data. request finished......\n", kTag);
      return 1;
    }
    // 0 with no new step sent: the status stays on step done, and each tick asks again until the
    // children are through.
    if (!allChildrenFinished(me)) return 0;
    DVBC_LOG("%s[VodDataManager.procEvent]  All pmt request has finished!! but no private data found! try next ts!\n",
             kTag);
    vod_setReady(me, VOD_DATA_FAILED);
    if (me->operator_code == 3) {
      me->flag_control_data_type = 1;
      return 0;
    }
    return 1;
  }
  if (step == 1 && ready == VOD_DATA_READY) {
    me->flag_control_data_type = 2;
    // Continues with the service type even when the request began as the startup type. In
    // sendRequest this type at step 2 passes the startup and search tests, so the request is not
    // held back halfway.
    return follow(me, VOD_REQUEST_SERVICE_PRIVATE_DATA, 0x02, me->found_pid);
  }
  return 1;
}

// Walks along the center list until a region is read. step_counter is the index of the center in
// use, so the next one is counted up first and then fetched.
int nextRegion(VodDataManager *me) {
  if (me->status != VOD_STATUS_FAILED && vod_ready(me) != VOD_DATA_NONE) return 1;
  // Operator 15 has one more place after the list for its default frequency. With two centers the
  // count is 3: index 2 lies outside the list, comes back with frequency 0 and is replaced below
  // by 0x2510000; after that 3 <= 2 + 1 ends the walk.
  const int count = me->center_count + (me->operator_code == 15 ? 1 : 0);
  if (count <= me->step_counter + 1) return 1;
  me->step_counter += 1;
  VodCenterTS d = centerEntry(me, me->step_counter);
  uint16_t pid = d.pid ? static_cast<uint16_t>(d.pid) : 0x13;
  if (me->operator_code == 15) {
    pid = 0x10;
    if (d.frequency == 0) d = VodCenterTS{0x2510000, kDefaultSymbolRate, kDefaultModulation, 0};
  }
  DVBC_LOG("%s[VodDataManager.procEvent] frequency: (0x%x/0x%x/0x%x) table_id: 0x%x  pid: 0x%x   flag_ready:%d.\n",
           kTag, d.frequency, d.symbol_rate, d.modulation, 0x40, pid, vod_ready(me));
  // A step_counter above 0 makes sendRequest process this at once, without the startup and search
  // tests.
  return followOn(VOD_REQUEST_REGION_ID, d, 0x40, pid);
}

// Three steps on one multiplex, PAT, PMT and then table 0xFC, each started only when the one
// before is ready. Any failure starts again at step 1 with the next point of the list kept in
// parameter_text.
int nextIpqam(VodDataManager *me) {
  const int ready = vod_ready(me);
  const int step = me->flag_control_data_type;
  if (step == 1 && ready == VOD_DATA_READY) {
    me->flag_control_data_type = 2;
    return follow(me, VOD_REQUEST_IPQAM_ID, 0x02, me->found_pid);
  }
  if (step == 2 && ready == VOD_DATA_READY) {
    me->flag_control_data_type = 3;
    return follow(me, VOD_REQUEST_IPQAM_ID, 0xFC, me->found_pid);
  }
  if (step == 3 && ready == VOD_DATA_READY) {
    DVBC_LOG("%s[VodDataManager.procEvent] congradulation! get ipqam_id =0x%x finally! \n", kTag, me->ipqam_id);
    return 1;
  }
  // A step failed: the next point of the list.
  me->step_counter += 1;
  me->ipqam_id = 0;
  uint32_t frequency = 0, symbolRate = 0;
  uint8_t modulation = 0;
  uint16_t serviceId = 0;
  // The parser's error also serves as the end of the list: an index behind the last point finishes
  // the request, which is then reported with the id 0.
  if (VodDataManager_parseIPQAMPointList(me->parameter_text, me->step_counter, &frequency, &symbolRate, &modulation,
                                         &serviceId) != 0)
    return 1;
  me->flag_control_data_type = 1;
  me->service_id = serviceId;
  VodDataManager_sendRequest(VOD_REQUEST_IPQAM_ID, frequency, me->modulation, me->symbol_rate, 0x00, 0x0000, 0);
  return 0;
}

int nextOct(VodDataManager *me) {
  const bool gotCenter = (me->flags & VOD_FLAG_GOT_CENTER) != 0;
  // The OCT step counts as over whether it was read or failed; if it left no center list, the NIT
  // is read for one.
  if (me->flag_control_data_type == 5 && vod_ready(me) != VOD_DATA_NONE && !gotCenter) {
    me->flag_control_data_type = 6;
    return follow(me, VOD_REQUEST_DATA_OCT_SERVICE_GROUP, 0x40, 0x0010);
  }
  if (!gotCenter || me->center_count <= me->step_counter) return 1;
  const VodCenterTS d = centerEntry(me, me->step_counter);
  // Here step_counter is the index of the next center, counted up after the entry is taken, unlike
  // in nextRegion, where it is the index of the one in use.
  me->step_counter += 1;
  me->flag_control_data_type = 7;
  return followOn(VOD_REQUEST_DATA_OCT_SERVICE_GROUP, d, 0x00, 0x0000);
}

}  // namespace

// Decides after a finished step whether the request goes on. 1 makes tick report and end the
// request; 0 means that another step was sent or children are still awaited.
extern "C" int VodDataManager_checkNextStep(VodDataManager *me) {
  if (!me) return 1;
  const int ready = vod_ready(me);
  const int step = me->flag_control_data_type;
  switch (me->type) {
    case VOD_REQUEST_PMT_PRIVATE_DATA:
    case VOD_REQUEST_PMT_PRIVATE_DATA_2:
    case VOD_REQUEST_SERVICE_PRIVATE_DATA:
    case VOD_REQUEST_STARTUP_PRIVATE_DATA: return nextPrivateData(me);
    case VOD_REQUEST_AREA_CODE:
      if (step == 1 && ready == VOD_DATA_READY) {
        me->flag_control_data_type = 2;
        DVBC_LOG("tavrix step:DMX_CHECK_PMT\n");
        return follow(me, VOD_REQUEST_AREA_CODE, 0x02, me->found_pid);
      }
      if (step == 2 && ready == VOD_DATA_READY) {
        me->flag_control_data_type = 3;
        DVBC_LOG("tavrix step:DMX_CHECK_AREACODE\n");
        return follow(me, VOD_REQUEST_AREA_CODE, 0x40, me->found_pid);
      }
      return 1;
    case VOD_REQUEST_REGION_ID: return nextRegion(me);
    case VOD_REQUEST_DATA_NIT_SERVICE_GROUP:
      // The NIT step has delivered the centers, so the PAT of the current one is read for its
      // TSID. Setting the step to 0 makes the next call fall through to 1, which ends the request
      // after that PAT.
      if (step == 4 && (me->flags & VOD_FLAG_GOT_CENTER) && me->center_count > me->step_counter) {
        const VodCenterTS d = centerEntry(me, me->step_counter);
        me->step_counter += 1;
        me->flag_control_data_type = 0;
        return followOn(VOD_REQUEST_DATA_NIT_SERVICE_GROUP, d, 0x00, 0x0000);
      }
      return 1;
    case VOD_REQUEST_IPQAM_ID: return nextIpqam(me);
    case VOD_REQUEST_DATA_OCT_SERVICE_GROUP: return nextOct(me);
    default: return 1;
  }
}

// Brings the tuner to the request's frequency and arms the step; the filter itself is added by a
// later tick. Apart from a frequency below the limit, which gives -1, the result is 0 even when no
// tune was possible: that failure travels through failStep to the next tick.
extern "C" int VodDataManager_procRequest(VodDataManager *me) {
  if (!me) return -1;
  if (me->frequency < kLowestFrequency) {
    DVBC_BREAKPOINT("%s[VodDataManager.procRequest]  Wrong frequency specified!  frequency:0x%x \n", kBreak,
                    me->frequency);
    return -1;
  }
  DvbSiManager *si = me->si;
  me->filter_status = VOD_FILTER_TO_ADD;
  me->add_deadline = 0;
  me->flags &= ~static_cast<uint32_t>(VOD_FLAG_TUNE_WAIT);
  // Steps 2 and 3 read further tables of the multiplex whose PAT gave them their PID, so they need
  // no frequency comparison, only a tuner that is still locked.
  const bool sameTs = me->flag_control_data_type == 2 || me->flag_control_data_type == 3;
  if (sameTs)
    DVBC_LOG("%s[VodDataManager.procRequest]  continue to request. as same ts. control_data_type=%d\n", kTag,
             me->flag_control_data_type);
  me->flags &= ~static_cast<uint32_t>(VOD_FLAG_HIBERNATED);
  me->status = VOD_STATUS_RUNNING;
  // The frequency the SI manager is on: its current TS's, else (no TS known there yet) the
  // delivery it tuned last.
  uint32_t current = si ? dvbsi::tsFrequency(si->currentTS) : 0;
  if (si && current == 0) current = si->currentDelivery.frequency;
  // Two frequencies less than 0x1000 apart are one: 0x2510000 and 0x2510800 match, 0x2510000 and
  // 0x2511000 do not. An unknown current frequency, 0, never matches.
  const bool near = current != 0 && dvbsi::distance(current, me->frequency) < kLowestFrequency;
  if ((near || sameTs) && intProperty(si, 540) == DVBSI_LOCKED) {
    DVBC_LOG("%s[VodDataManager.procRequest] Target frequency is same as current TS. !\n", kTag);
    // No tuner answer is expected, and the tune wait stays clear, so the filter can be added on
    // the next tick.
    me->tuner_request_id = 0;
  } else if (si && intProperty(si, 540) == DVBSI_TUNING &&
             dvbsi::distance(si->currentDelivery.frequency, me->frequency) < kLowestFrequency) {
    // The SI manager is tuning there already: the request waits for that tune's answer
    // instead of tuning again (a second tune would make the first answer a stale one).
    DVBC_LOG("%s[VodDataManager.procRequest] being tuned to 0x%x already\n", kTag, me->frequency);
    // Taking over the running tune's id lets message 1009 recognise its answer as the one awaited.
    me->tuner_request_id = DvbSiManager_getTuneRequestId(si);
    me->flags |= VOD_FLAG_TUNE_WAIT;
    me->tune_deadline = dvbsi_nowMs() + kStepTimeoutMs;
  } else if (si && DvbSiManager_tune(si, me->frequency, me->symbol_rate, me->modulation, nullptr) == 1) {
    // The step's filter waits for the tuner's answer to this tune, so that it reads no
    // section of the multiplex being left.
    me->tuner_request_id = DvbSiManager_getTuneRequestId(si);
    me->flags |= VOD_FLAG_TUNE_WAIT;
    me->tune_deadline = dvbsi_nowMs() + kStepTimeoutMs;
  } else {
    DVBC_LOG("%s[VodDataManager.procRequest] no tune to 0x%x could be issued\n", kTag, me->frequency);
    me->tuner_request_id = 0;
    failStep(me);
  }
  return 0;
}

// Admits a request or a step of one. The results: 0 answered from the kept data, 1 started or
// delayed until startup is over, 2 a further step of a running request, -1 no manager or no usable
// frequency, -2 dropped because a search is running. It acts on the current manager, found anew on
// each call.
extern "C" int VodDataManager_sendRequest(int type, uint32_t frequency, uint8_t modulation, uint32_t symbolRate,
                                          uint8_t tableId, uint16_t pid, int requestFlag) {
  VodDataManager *me = VodDataManager_getHandle();
  if (!me) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return -1;
  }
  if (vod_ready(me) == VOD_DATA_READY) {
    const bool same = me->frequency == frequency && me->table_id == tableId && me->pid == pid && me->type == type;
    // A kept result answers only the same type, frequency, table_id and PID. For the private data
    // types it must also hold data; otherwise the request is read again.
    if (same && (!needsPrivateData(type) || me->private_data_length > 0)) {
      // With this flag the report is not made inside the caller's call: the request is woken in
      // the state step done, and the loop's next tick reports it.
      if (requestFlag == 1) {
        me->filter_status = VOD_FILTER_STEP_DONE;
        me->flags &= ~static_cast<uint32_t>(VOD_FLAG_HIBERNATED);
        DVBC_LOG("%s[VodDataManager.sendRequest] Request has been finished! notify data in cache but can't send value "
                 "to vod now!\n",
                 kTag);
        return 0;
      }
      DVBC_LOG("%s[VodDataManager.sendRequest] Request has been finished! notify data in cache! \n", kTag);
      VodDataManager_notifyData(me);
      return 0;
    }
    if (!same) {
      vod_setReady(me, VOD_DATA_NONE);
      std::memset(me->area_code, 0, sizeof me->area_code);
      if (needsPrivateData(type)) {
        freeOwned(me->private_data);
        me->private_data_length = 0;
      }
      DVBC_LOG("%s[VodDataManager.sendRequest]  process an new Request!    origin=0x%x/new=0x%x \n", kTag,
               static_cast<unsigned>(me->type), static_cast<unsigned>(type));
    }
  }
  // Stored before the frequency test because notifyData chooses by type which value reports the
  // refusal.
  me->type = type;
  if (frequency < kLowestFrequency) {
    DVBC_BREAKPOINT("%s[VodDataManager.sendRequest] Wrong frequency specified!!  frequency=0x%x ", kBreak, frequency);
    me->discard_flags |= 1;
    DVBC_LOG("%s[VodDataManager.sendRequest] Request discarded !!  freq(0x%x)\n", kTag, frequency);
    VodDataManager_notifyData(me);
    return -1;
  }
  // A request that replaces a running one takes over the manager: the running one's filters
  // go, so they neither read into the new request nor stay in the SI manager's table.
  if (me->filter_index > 0) removeMainFilter(me);
  if (me->flags & VOD_FLAG_CHILDREN) VodDataManager_resetChildRequest(me);
  me->frequency = frequency;
  // 0 means not given, for the modulation as for the symbol rate, and is replaced by the default,
  // so callers may pass incomplete deliveries.
  me->modulation = modulation ? modulation : kDefaultModulation;
  me->symbol_rate = symbolRate ? symbolRate : kDefaultSymbolRate;
  me->table_id = tableId;
  me->pid = pid;
  vod_setReady(me, VOD_DATA_NONE);
  me->filter_status = VOD_FILTER_IDLE;
  freeOwned(me->tsid);
  DvbSiManager *si = me->si;
  const int32_t phase = intProperty(si, 562), searching = intProperty(si, 515), endStep = searchEndStep(si);
  DVBC_LOG("%s[VodDataManager.sendRequest] system_status=%d(STARTUP_STEP_CHECK_SHIFT=%d) flag_search=%d "
           "search_step=%d\n",
           kTag, phase, 8, searching, endStep);
  // These are later steps of a request that was admitted before. Sending them through the tests
  // below could delay or drop a request halfway.
  if ((type == VOD_REQUEST_SERVICE_PRIVATE_DATA && me->flag_control_data_type == 2) ||
      (type == VOD_REQUEST_REGION_ID && me->step_counter > 0)) {
    DVBC_LOG("%s[VodDataManager.sendRequest]  DMX VOD Continue to check private Data! \n", kTag);
    VodDataManager_procRequest(me);
    return 2;
  }
  if (!(me->flags & VOD_FLAG_STARTUP_DONE) && phase < kStartupDone) {
    // The request's fields stay in the manager, and DVB_procVodData starts it once startup is
    // over. There is a single place: a further request before then overwrites it.
    me->status = VOD_STATUS_DELAYED;
    DVBC_LOG("%s[VodDataManager.sendRequest] Receive an Request! delay it! startup havn't finished! \n", kTag);
    return 1;
  }
  if (searching == 0 || endStep == 2 || endStep == 3) {
    VodDataManager_procRequest(me);
    DVBC_LOG("%s[VodDataManager.sendRequest] Receive an Request! Process it right now! \n", kTag);
    return 1;
  }
  me->status = VOD_STATUS_IDLE;
  DVBC_LOG("%s[VodDataManager.sendRequest] Receive an Request! Discard it! system is busy now! \n", kTag);
  return -2;
}

// Hands the result, or the failure, to the VOD module in the form its type requires, then sends
// the finished message and records the frequency the data came from. The record types point to
// memory of this call or of the manager, so they are valid only while the setter runs.
extern "C" int VodDataManager_notifyData(VodDataManager *me) {
  if (!me) return 0;
  DvbSiManager *si = me->si;
  const VodTarget vod = vodTarget(si);
  if (!vod.set) DVBC_LOG("%sERR!!!\n", kTag);
  // The setters and the message below can lead back to a request, whose cached answer would report
  // again. The flag stops that inner report; any return added below must clear it, or no later
  // report would go out.
  if (me->flags & VOD_FLAG_REPORTING) {
    DVBC_BREAKPOINT("%s[VodDataManager.notifyData]  Calling _notifyData recursively!  A Serious Error accured !  "
                    "return now! \n",
                    kBreak);
    return 0;
  }
  me->flags |= VOD_FLAG_REPORTING;
  const int ready = vod_ready(me);
  const bool isReady = ready == VOD_DATA_READY;
  // Stays 0 unless a result was obtained, so property DVB_PROPERTY_DATA_FREQUENCY tells whether
  // there is data and from where.
  uint32_t reported = 0;
  switch (me->type) {
    case VOD_REQUEST_REGION_ID: {
      uint32_t value = 0xFFFFFFFFu;
      if (isReady) {
        // Operator 2 has no region field of its own here: the region is the upper 12 bits of the
        // TSID, so 0x1234 gives 0x123.
        value = me->operator_code == 2 ? (me->tsid ? (*me->tsid >> 4) & 0xFFF : 0) : me->region_id;
        reported = me->frequency;
      } else if (me->discard_flags & 1) {
        // Two failures are told apart: 0xFFFF when there was no usable frequency, 0xFFFFFFFF when
        // the center was tried without success.
        value = 0xFFFF;
        DVBC_LOG("%s[VodDataManager.notifyData] Can Not get centre frequency! \n", kTag);
      } else {
        DVBC_LOG("%s[VodDataManager.notifyData] Can Not get RegionID.  centre frequency: 0x%x\n", kTag, me->frequency);
      }
      // The region case sets the frequency before the value as well, so it is already in place
      // when the VOD module receives the region.
      DvbSiManager_setProperty(si, DVB_PROPERTY_DATA_FREQUENCY, reported);
      vod(MODULE_VOD_PROP_REGION, value);
      break;
    }
    case VOD_REQUEST_DATA_TYPE_FREQUENCY_TSID:
      if (me->tsid) {
        vod(MODULE_VOD_PROP_TSID, *me->tsid);
        DVBC_LOG("%s[VodDataManager.notifyData] VOD_REQUEST_DATA_TYPE_FREQUENCY_TSID  TSID=0x%x\n", kTag, *me->tsid);
        reported = me->frequency;
      } else {
        vod(MODULE_VOD_PROP_TSID, static_cast<uintptr_t>(-1));
      }
      break;
    case VOD_REQUEST_PMT_PRIVATE_DATA:
    case VOD_REQUEST_PMT_PRIVATE_DATA_2:
    case VOD_REQUEST_SERVICE_PRIVATE_DATA:
    case VOD_REQUEST_STARTUP_PRIVATE_DATA: {
      // 1 before startup is done, then 2 when the search end step is 2, else 3.
      const int status = intProperty(si, 562) < kStartupDone ? 1 : searchEndStep(si) == 2 ? 2 : 3;
      const VodDataRecord record = isReady ? dataRecord(me->private_data_length, me->private_data, status)
                                           : dataRecord(0, nullptr, status);
      DVBC_LOG("%s[VodDataManager.notifyData] status = %d vod_data_ready=%d \n", kTag, status, ready);
      vod(MODULE_VOD_PROP_DMX_DATA, reinterpret_cast<uintptr_t>(&record));
      if (isReady) reported = me->frequency;
      break;
    }
    case VOD_REQUEST_AREA_CODE: {
      char text[12] = {};
      if (isReady) {
        std::memcpy(text, me->area_code, sizeof me->area_code);
        // The second part always begins at byte 4. The length stops at the first zero byte, so an
        // area code of fewer than four characters hides that part; on a failure the text is empty
        // and the length 0.
        std::memcpy(text + 4, me->infor, sizeof me->infor);
        reported = me->frequency;
      }
      const VodDataRecord record = dataRecord(static_cast<int>(strnlen(text, sizeof text)), text, 0);
      vod(MODULE_VOD_PROP_AREA_DATA, reinterpret_cast<uintptr_t>(&record));
      break;
    }
    case VOD_REQUEST_DATA_NIT_SERVICE_GROUP: {
      uint16_t network = firstNetworkId(si);
      // The network_id kept by the manager is used only when no NIT is at hand.
      if (network == 0xFFFF) network = me->network_id;
      uint32_t group = 0;
      if (isReady && me->tsid) {
        // The group is 16 bits: the network's low 5 bits above the TSID's upper 11. Network 1 and
        // TSID 0x0460 give 0x800 | 0x23 = 0x823.
        group = ((static_cast<uint32_t>(network) << 11) | (*me->tsid >> 5)) & 0xFFFF;
        reported = me->frequency;
      }
      vod(MODULE_VOD_PROP_SERVICE_GROUP, group);
      DVBC_LOG("%s[VodDataManager.notifyData] TSID=0x%x network_id=0x%x group_id=0x%x me->network_id=0x%x \n", kTag,
               me->tsid ? *me->tsid : 0, network, group, me->network_id);
      break;
    }
    case VOD_REQUEST_IPQAM_ID:
      vod(MODULE_VOD_PROP_SERVICE_GROUP, isReady ? me->ipqam_id : 0);
      if (isReady) reported = me->frequency;
      break;
    case VOD_REQUEST_DATA_OCT_SERVICE_GROUP:
      // The region goes out whether or not the request succeeded, since it may have been read in
      // an earlier step than the one that failed.
      vod(MODULE_VOD_PROP_REGION, me->region_id);
      if (isReady && me->tsid) {
        vod(MODULE_VOD_PROP_SERVICE_GROUP, *me->tsid);
        reported = me->frequency;
      } else {
        vod(MODULE_VOD_PROP_SERVICE_GROUP, 0);
      }
      break;
    case VOD_REQUEST_AREA_CODE_ONLY:
      // Passes the address of the manager's own array, not a copy; the next different request
      // clears that array. 0 reports a failure.
      vod(MODULE_VOD_PROP_AREA_CODE, isReady ? reinterpret_cast<uintptr_t>(me->area_code) : 0);
      if (isReady) reported = me->frequency;
      break;
    default:
      DVBC_BREAKPOINT("%s[VodDataManager.notifyData] Unknown vod request type=%d \n", kBreak, me->type);
      break;
  }
  DVBC_LOG("%s[VodDataManager.notifyData] Inform finished. send message DVB_MESSAGE_VOD_DATA_REQUEST_FINISHED ! \n",
           kTag);
  // Sent after the values, so that whoever handles the message finds them already delivered.
  DvbSiManager_ioctl(si, DVB_MESSAGE_VOD_DATA_REQUEST_FINISHED, static_cast<uintptr_t>(ready));
  DvbSiManager_setProperty(si, DVB_PROPERTY_DATA_FREQUENCY, reported);
  if (neighbours().shiftStartupDone) neighbours().shiftStartupDone(ready);
  me->flags &= ~static_cast<uint32_t>(VOD_FLAG_REPORTING);
  return 0;
}

// ---- Entry points ----

namespace {

// The delivery of center entry [0] when the frequency is 0 or 0xFFFFFFFF: whether there was one.
bool centerWhenUnset(VodDataManager *me, uint32_t &frequency, uint32_t &symbolRate, uint8_t &modulation) {
  if (frequency != 0 && frequency != 0xFFFFFFFFu) return true;
  // Operator 25 may have an empty list here, because reading entry 0 loads its presets.
  if (me->center_count <= 0 && !(me->operator_code == 25)) return false;
  const VodCenterTS d = centerEntry(me, 0);
  frequency = d.frequency;
  symbolRate = d.symbol_rate;
  modulation = static_cast<uint8_t>(d.modulation);
  return true;
}

}  // namespace

// Translates a request type into the first table to read: table_id, PID and the step number that
// selectParser and checkNextStep go by. Callers may leave the frequency at 0 or 0xFFFFFFFF for
// some types, which then take it from the center list, a default or the configuration. The result
// is that of sendRequest, or -1 for a type or parameter that is not accepted.
extern "C" int DVB_requestData(int type, uint32_t frequency, uint32_t symbolRate, uint8_t modulation,
                               uintptr_t parameter) {
  DVBC_LOG("%s[VodDataManager.DVB_requestData] request_type=%d : (0x%x/0x%x/0x%x) param=0x%x.\n", kTag, type,
           frequency, symbolRate, modulation, static_cast<unsigned>(parameter));
  VodDataManager *me = VodDataManager_getHandle();
  if (!me) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return -1;
  }
  VodDataManager_Lock();
  // Cleared for every new request; only the multi-step types set it again below. A step left over
  // from the previous request would choose the wrong parser and could skip the tuning.
  me->flag_control_data_type = 0;
  uint8_t tableId = 0xFF;
  uint16_t pid = 0xFFFF;
  int requestFlag = 0;
  bool error = false;
  auto pat = [&] {
    tableId = 0x00;
    pid = 0x0000;
  };
  // Here the caller's frequency and symbol rate are not values but indexes into the center list: 1
  // and 1 take both from entry 1, while the modulation comes from entry 0. An index outside the
  // list gives 0, and sendRequest then refuses the frequency.
  auto centerDelivery = [&](uint32_t fIndex, uint32_t sIndex) {
    frequency = static_cast<uint32_t>(centerValue(me, VODDATAMANAGER_PROPERTY_CENTER_FREQUENCY, static_cast<int32_t>(fIndex)));
    symbolRate = static_cast<uint32_t>(centerValue(me, VODDATAMANAGER_PROPERTY_CENTER_SYMBOL_RATE, static_cast<int32_t>(sIndex)));
    modulation = static_cast<uint8_t>(centerValue(me, VODDATAMANAGER_PROPERTY_CENTER_MODULATION, 0));
  };
  switch (type) {
    case VOD_REQUEST_DATA_TYPE_FREQUENCY_TSID:
      pat();
      // Asks sendRequest to leave a cached answer to the loop's tick instead of reporting it
      // within this call.
      requestFlag = 1;
      break;
    case VOD_REQUEST_PMT_PRIVATE_DATA:
    case VOD_REQUEST_PMT_PRIVATE_DATA_2:
      me->flag_control_data_type = 1;
      pat();
      break;
    case 106:
    case 107: error = true; break;
    case VOD_REQUEST_AREA_CODE:
      me->service_id = static_cast<uint16_t>(parameter);
      me->flag_control_data_type = 1;
      pat();
      DVBC_LOG("%s[VodDataManager.DVB_requestData]  serviceId = 0x%x \n", kTag, me->service_id);
      break;
    case VOD_REQUEST_CENTER_REGION: {
      const VodCenterTS first = centerEntry(me, 0);
      centerDelivery(frequency, symbolRate);
      pid = 0x10;
      // For these two operators the PID comes from center entry 0 if it lies in 1 to 0x1FFE, else
      // it is 0x13; the others use 0x10.
      if (me->operator_code == 9 || me->operator_code == 36)
        pid = first.pid >= 1 && first.pid <= 0x1FFE ? static_cast<uint16_t>(first.pid) : 0x13;
      tableId = 0x40;
      // From here on this is an ordinary region request; the parser choice, the next step and the
      // report know only that type.
      type = VOD_REQUEST_REGION_ID;
      break;
    }
    case VOD_REQUEST_TABLE:
      if (const auto *record = reinterpret_cast<const uint8_t *>(parameter)) {
        tableId = record[0];
        // The parameter points to a record with the table_id in byte 0 and the PID at byte 4,
        // copied bytewise so that the record needs no alignment.
        std::memcpy(&pid, record + 4, sizeof pid);
      }
      DVBC_LOG("%s[VodDataManager.DVB_requestData]  table_id = %d pid = %d\n", kTag, tableId, pid);
      break;
    case VOD_REQUEST_REGION_ID:
    case VOD_REQUEST_STARTUP_REGION: {
      vod_readOperator(me);
      // For region requests the parameter is a PID; 0 or anything above 0x1FFE means none was
      // given. Operators 2, 15 and 58 replace this choice below.
      pid = parameter >= 1 && parameter <= 0x1FFE ? static_cast<uint16_t>(parameter) : 0x13;
      tableId = 0x40;
      if (me->operator_code == 2) {
        pat();
        if (!centerWhenUnset(me, frequency, symbolRate, modulation)) {
          DVBC_BREAKPOINT("%s[VodDataManager.DVB_requestData] NO ITV_service_group found!! \n", kBreak);
          error = true;
        }
      } else if (me->operator_code == 15) {
        pid = 0x10;
        if (!centerWhenUnset(me, frequency, symbolRate, modulation)) {
          // With no center configured, operator 15 begins on the same default frequency that
          // nextRegion tries last when there is a list.
          frequency = 0x2510000;
          symbolRate = kDefaultSymbolRate;
          modulation = kDefaultModulation;
          DVBC_LOG("%s[VodDataManager.DVB_procVodData]  use default center frequency = 0x%x \n", kTag, frequency);
        }
      } else if (me->operator_code == 58) {
        tableId = 0x80;
        pid = 0x21;
        if (frequency == 0 || frequency == 0xFFFFFFFFu)
          frequency = static_cast<uint32_t>(dvbsi_configItem(me->si, 4));
      }
      type = VOD_REQUEST_REGION_ID;
      DVBC_LOG("%s[VodDataManager.DVB_requestData] frequency: (0x%x/0x%x/0x%x) table_id: 0x%x  pid: 0x%x  .\n", kTag,
               frequency, symbolRate, modulation, tableId, pid);
      break;
    }
    case VOD_REQUEST_DATA_NIT_SERVICE_GROUP: {
      vod_readOperator(me);
      const uint16_t network = firstNetworkId(me->si);
      // For operator 30 a center list is not enough: without the network id from a current NIT,
      // the request starts at the NIT step.
      const bool known = me->operator_code != 30 || network != 0xFFFF;
      centerDelivery(frequency, symbolRate);
      if ((me->flags & VOD_FLAG_GOT_CENTER) && known) {
        pat();
      } else {
        tableId = 0x40;
        pid = 0x10;
        me->flag_control_data_type = 4;
      }
      DVBC_LOG("%s[VodDataManager.DVB_requestData] frequency: (0x%x/0x%x/0x%x) table_id: 0x%x  pid: 0x%x  "
               "network_id=0x%x .\n",
               kTag, frequency, symbolRate, modulation, tableId, pid, network);
      break;
    }
    case VOD_REQUEST_IPQAM_ID: {
      const char *text = reinterpret_cast<const char *>(parameter);
      uint32_t f = 0, s = 0;
      uint8_t m = 0;
      uint16_t sid = 0;
      char *copy = nullptr;
      // The text is checked and copied before anything in the manager changes, so a bad list
      // leaves the kept one in place. Copying before the old text is freed also allows the caller
      // to pass that very text.
      if (!text || VodDataManager_parseIPQAMPointList(text, 0, &f, &s, &m, &sid) != 0 || !(copy = DVBC_STRDUP(text))) {
        DVBC_BREAKPOINT("%s[VodDataManager.DVB_requestData]  Unknown param string='%s' \n", kBreak,
                        text ? text : "(null)");
        error = true;
        break;
      }
      me->flag_control_data_type = 1;
      pat();
      frequency = f;
      symbolRate = s;
      modulation = m;
      me->service_id = sid;
      freeOwned(me->parameter_text);
      me->parameter_text = copy;
      me->step_counter = 0;
      break;
    }
    case VOD_REQUEST_DATA_OCT_SERVICE_GROUP:
      // Enters the three-step sequence where knowledge is missing: the OCT if it has not been
      // read, else the NIT if there is no center list, else the PAT of a center.
      if (!(me->flags & VOD_FLAG_OCT_READY)) {
        tableId = 0x80;
        pid = 0x21;
        me->flag_control_data_type = 5;
      } else if (!(me->flags & VOD_FLAG_GOT_CENTER)) {
        tableId = 0x40;
        pid = 0x10;
        me->flag_control_data_type = 6;
      } else {
        pat();
        me->flag_control_data_type = 7;
        centerWhenUnset(me, frequency, symbolRate, modulation);
      }
      break;
    default:
      DVBC_BREAKPOINT("%s[VodDataManager.DVB_requestData]  Unknown vod request type=%d frequency=0x%x!\n", kBreak, type,
                      frequency);
      error = true;
      break;
  }
  // Errors arrive here through the flag instead of returning from the switch, so the unlock below
  // runs on each path.
  const int result =
      error ? -1 : VodDataManager_sendRequest(type, frequency, modulation, symbolRate, tableId, pid, requestFlag);
  VodDataManager_Unlock();
  DVBC_LOG("%s[VodDataManager.DVB_requestData]  request_type=%d frequency=0x%x symbol_rate=0x%x modulation=%d "
           "pid=0x%x table_id=0x%x, request_flag=%d, ret=%d \n",
           kTag, type, frequency, symbolRate, modulation, pid, tableId, requestFlag, result);
  return result;
}

// Starts the VOD data request that belongs to the end of startup. A request delayed until now goes
// first and replaces the operator's own one. Otherwise the operator decides, and only after that
// the start type. -1 means that there was nothing to request, or that the request was refused.
extern "C" int DVB_procVodData(VodDataManager *me, int startType) {
  if (!me) me = VodDataManager_getHandle();
  if (!me) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return -1;
  }
  // Set before any request is made: sendRequest would otherwise delay it again while the startup
  // phase is still below its limit.
  me->flags |= VOD_FLAG_STARTUP_DONE;
  DVBC_LOG("%s[VodDataManager.DVB_procVodData]  start_type = %d \n", kTag, startType);
  if (me->status == VOD_STATUS_DELAYED) return VodDataManager_procRequest(me);
  const int32_t op = vod_readOperator(me);
  switch (op) {
    case 2: {
      if (me->center_count <= 0) return -1;
      const VodCenterTS d = centerEntry(me, 0);
      return DVB_requestData(VOD_REQUEST_REGION_ID, d.frequency, d.symbol_rate, static_cast<uint8_t>(d.modulation), 0);
    }
    case 15:
    case 47:
    case 59: {
      VodCenterTS d = centerEntry(me, 0);
      // With an empty list entry 0 is all zeros, and these operators then use their own fixed
      // frequency with the default symbol rate and modulation.
      if (me->center_count <= 0) {
        d = VodCenterTS{op == 15 ? 0x2510000u : op == 47 ? 0x6740000u : 0x5700000u, kDefaultSymbolRate,
                        kDefaultModulation, 0};
        DVBC_LOG("%s[VodDataManager.DVB_procVodData]  use default center frequency = 0x%x \n", kTag, d.frequency);
      }
      return DVB_requestData(VOD_REQUEST_REGION_ID, d.frequency, d.symbol_rate, static_cast<uint8_t>(d.modulation), 0);
    }
    case 58:
      // Configuration items 4, 5 and 6 are frequency, symbol rate and modulation, the same ones
      // addConfiguredCenterTS uses for its main entry.
      return DVB_requestData(VOD_REQUEST_DATA_OCT_SERVICE_GROUP, static_cast<uint32_t>(dvbsi_configItem(me->si, 4)),
                             static_cast<uint32_t>(dvbsi_configItem(me->si, 5)),
                             static_cast<uint8_t>(dvbsi_configItem(me->si, 6)), 0);
    default: break;
  }
  if (startType == VOD_REQUEST_SERVICE_PRIVATE_DATA || startType == VOD_REQUEST_STARTUP_PRIVATE_DATA) return -1;
  if (startType == VOD_REQUEST_STARTUP_REGION) {
    if (op == 23) return DVB_requestData(VOD_REQUEST_REGION_ID, 0x6340000, kDefaultSymbolRate, kDefaultModulation, 0);
    const VodCenterTS d = centerEntry(me, 0);
    // The entry's PID goes along as the parameter; if it is 0, DVB_requestData falls back to 0x13.
    return DVB_requestData(VOD_REQUEST_REGION_ID, d.frequency, d.symbol_rate, static_cast<uint8_t>(d.modulation),
                           d.pid);
  }
  DVBC_LOG("%s[VodDataManager.DVB_procVodData] NO vod request found ! type = %d\n", kTag, startType);
  return -1;
}

extern "C" int DVB_requestDMXPrivateData(uint32_t frequency, int qamOrder, uint32_t symbolRate, uint16_t serviceId) {
  VodDataManager *me = VodDataManager_getHandle();
  if (!me || !me->si || !me->si->configuration) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return -1;
  }
  uint8_t modulation = kDefaultModulation;
  // Converts a QAM order into the modulation code: 64 becomes 3, 256 becomes 5, while 512 and 1024
  // continue at 8 and 9. An unknown order, 0 included, is logged and keeps the default 3.
  switch (qamOrder) {
    case 16: modulation = 1; break;
    case 32: modulation = 2; break;
    case 64: modulation = 3; break;
    case 128: modulation = 4; break;
    case 256: modulation = 5; break;
    case 512: modulation = 8; break;
    case 1024: modulation = 9; break;
    default:
      DVBC_BREAKPOINT("%s[VodDataManager.DVB_requestDMXPrivateData]  unknown qam value = 0x%x ,default to modulation "
                      "3!!! \n",
                      kBreak, static_cast<unsigned>(qamOrder));
      break;
  }
  if (vod_readOperator(me) == 3 && frequency == 0xFFFFFFFFu) {
    DVBC_LOG("%sERR!!!\n", kTag);
    // Calls itself once with frequency 0, which no longer matches this test. sendRequest refuses
    // that frequency, so the VOD module gets a failure report and the caller -1.
    return DVB_requestDMXPrivateData(0, 0, 0, serviceId);
  }
  // Step 1, the PAT, has to be set before sendRequest; at a leftover step 2 the request would
  // count as the continuation of an earlier one.
  me->flag_control_data_type = 1;
  me->service_id = serviceId;
  DVBC_LOG("%s[VodDataManager.DVB_requestDMXPrivateData] frequency: (0x%x/0x%x/0x%x) table_id: 0x%x  pid: 0x%x  "
           "serviceId: 0x%x \n",
           kTag, frequency, symbolRate, modulation, 0, 0, serviceId);
  return VodDataManager_sendRequest(VOD_REQUEST_SERVICE_PRIVATE_DATA, frequency, modulation, symbolRate, 0x00, 0x0000,
                                    0);
}

// ---- Properties ----

extern "C" int VodDataManager_setProperty(VodDataManager *me, int kind, const void *value) {
  // A null manager means the current one. The result is 1 in every case, also for an unknown
  // property, so it tells nothing about success.
  if (!me) me = VodDataManager_getHandle();
  if (!me) return 1;
  switch (kind) {
    case VODDATAMANAGER_PROPERTY_CENTER_FRES:
      if (const auto *list = static_cast<const VodCenterList *>(value)) vod_setCenterList(me, list->count, list->entries);
      break;
    case VODDATAMANAGER_PROPERTY_SPECIAL_IDS:
      if (value) {
        // Copies the full size of the field, so the caller's array must be at least that long.
        std::memcpy(me->special_ids, value, sizeof me->special_ids);
        DVBC_LOG("[DVBCORE][VodDataManager.setProperty]SPECIAL_IDS = 0x%x/0x%x/0x%x ..\n", me->special_ids[0],
                 me->special_ids[1], me->special_ids[2]);
      }
      break;
    default: DVBC_BREAKPOINT("%s[VodDataManager.setProperty] unkonwn name %d\n", kBreak, kind); break;
  }
  return 1;
}

// Reads one property through value, which for the four center properties must first hold the
// entry's index. The result is 1 even when nothing was found; a missing entry shows only as the
// value 0.
extern "C" int VodDataManager_getProperty(VodDataManager *me, int kind, int32_t *value) {
  if (!me) me = VodDataManager_getHandle();
  if (!me || !value) return 1;
  // Operator 25 gets its preset list on the first question for the count or a frequency. Asking
  // for symbol rate, modulation or PID first does not load it.
  if ((kind == VODDATAMANAGER_PROPERTY_CENTER_COUNT || kind == VODDATAMANAGER_PROPERTY_CENTER_FREQUENCY) &&
      me->operator_code == 25 && me->center_count <= 0)
    VodDataManager_addPresetCenterTS(me, me->si ? me->si->configuration : nullptr);
  // The order must follow the four center properties, since the message is picked by the distance
  // from the frequency's kind.
  static constexpr const char *kMissing[] = {"frequency", "symbol rate", "modulation", "pid"};
  switch (kind) {
    case VODDATAMANAGER_PROPERTY_CENTER_FRES:
      DVBC_LOG("%s[VodDataManager.getProperty] VODDATAMANAGER_PROPERTY_CENTER_FRES\n", kTag);
      break;
    case VODDATAMANAGER_PROPERTY_CENTER_COUNT: *value = me->center_count; break;
    case VODDATAMANAGER_PROPERTY_CENTER_FREQUENCY:
    case VODDATAMANAGER_PROPERTY_CENTER_SYMBOL_RATE:
    case VODDATAMANAGER_PROPERTY_CENTER_MODULATION:
    case VODDATAMANAGER_PROPERTY_CENTER_PID: {
      const int32_t index = *value;
      if (index < 0 || index >= me->center_count || !me->center_list) {
        *value = 0;
        DVBC_LOG("%s[VodDataManager.getProperty]  No centre %s found!  index=%d \n", kTag,
                 kMissing[kind - VODDATAMANAGER_PROPERTY_CENTER_FREQUENCY], index);
        break;
      }
      const VodCenterTS &e = me->center_list[index];
      const uint32_t v = kind == VODDATAMANAGER_PROPERTY_CENTER_FREQUENCY     ? e.frequency
                         : kind == VODDATAMANAGER_PROPERTY_CENTER_SYMBOL_RATE ? e.symbol_rate
                         : kind == VODDATAMANAGER_PROPERTY_CENTER_MODULATION  ? (e.modulation & 0xFF)
                                                                              : e.pid;
      *value = static_cast<int32_t>(v);
      break;
    }
    case VODDATAMANAGER_PROPERTY_TYPE: *value = me->type; break;
    case VODDATAMANAGER_PROPERTY_STATUS: *value = me->status; break;
    case VODDATAMANAGER_PROPERTY_REGION_ID: *value = static_cast<int32_t>(me->region_id); break;
    default: DVBC_BREAKPOINT("%s[VodDataManager.getProperty] unkonwn name %d\n", kBreak, kind); break;
  }
  return 1;
}

extern "C" void VodDataManager_addConfiguredCenterTS(VodDataManager *me, void *configuration) {
  if (!me) return;
  auto *api = static_cast<ConfigureApi *>(configuration);
  // A missing configuration or item reads as 0.
  auto item = [&](int id) {
    int32_t v = 0;
    if (api) Configure_getValue(api, id, &v);
    return static_cast<uint32_t>(v);
  };
  VodCenterTS entries[2] = {};
  entries[0] = VodCenterTS{item(4), item(5), item(6), 0};
  // The second entry is the first search delivery whose flag, value 358, is set. Without one it
  // stays all zeros.
  const int32_t count = static_cast<int32_t>(item(90));
  for (int32_t i = 0; i < count && api; ++i) {
    // Goes in as the record's index and comes back as the record's address, which is why it has
    // the width of a pointer.
    intptr_t slot = i;
    if (Configure_getValue(api, 91, &slot) != 0 || !slot) continue;
    const auto *record = reinterpret_cast<const SearchDeliveryRecord *>(slot);
    uint32_t flag = 0, f = 0, s = 0, m = 0;
    Configure_getSearchDeliveryValue(record, 358, &flag);
    if (!flag) continue;
    Configure_getSearchDeliveryValue(record, 338, &f);
    Configure_getSearchDeliveryValue(record, 339, &s);
    Configure_getSearchDeliveryValue(record, 340, &m);
    // A back-up without its own symbol rate or modulation takes those of the main entry.
    entries[1] = VodCenterTS{f, s ? s : entries[0].symbol_rate, m ? m : entries[0].modulation, 0};
    break;
  }
  DVBC_LOG("%s[VodDataManager.addConfiguredCenterTS] main 0x%x/0x%x/%u back-up 0x%x/0x%x/%u\n", kTag,
           entries[0].frequency, entries[0].symbol_rate, entries[0].modulation, entries[1].frequency,
           entries[1].symbol_rate, entries[1].modulation);
  const VodCenterList list{2, 0, entries};
  VodDataManager_setProperty(me, VODDATAMANAGER_PROPERTY_CENTER_FRES, &list);
}

extern "C" void VodDataManager_addPresetCenterTS(VodDataManager *me, void *configuration) {
  if (!me) return;
  auto *api = static_cast<ConfigureApi *>(configuration);
  int32_t s = 0, m = 0;
  if (api) {
    Configure_getValue(api, 5, &s);
    Configure_getValue(api, 6, &m);
  }
  // The two frequencies are fixed, and only symbol rate and modulation come from the
  // configuration. If they are missing there they stay 0, and sendRequest puts its defaults in
  // their place.
  const VodCenterTS entries[2] = {{0x6100000, static_cast<uint32_t>(s), static_cast<uint32_t>(m), 0},
                                  {0x5620000, static_cast<uint32_t>(s), static_cast<uint32_t>(m), 0}};
  const VodCenterList list{2, 0, entries};
  VodDataManager_setProperty(me, VODDATAMANAGER_PROPERTY_CENTER_FRES, &list);
}

// ---- Wiring ----

namespace {

void *create(DvbSiManager *si);
void destroy(void *handle);
// Besides passing messages on, this function's address identifies the module: dvbvod_manager
// accepts a handle only while this is the installed proc.
int proc(void *handle, int code, uintptr_t p1, uintptr_t p2) {
  return VodDataManager_procEvent(static_cast<VodDataManager *>(handle), code, p1, p2);
}
// The handle is checked by dvbvod_manager; one of another implementation becomes null, and
// resetRequest then does nothing.
int resetEntry(void *vod) { return VodDataManager_resetRequest(dvbvod_manager(vod)); }
int requestEntry(int type, uintptr_t frequency, uintptr_t symbolRate, uintptr_t modulation, void *parameter) {
  return DVB_requestData(type, static_cast<uint32_t>(frequency), static_cast<uint32_t>(symbolRate),
                         static_cast<uint8_t>(modulation), reinterpret_cast<uintptr_t>(parameter));
}
int requestDmxEntry(int frequency, int qamOrder, int symbolRate, int serviceId) {
  return DVB_requestDMXPrivateData(static_cast<uint32_t>(frequency), qamOrder, static_cast<uint32_t>(symbolRate),
                                   static_cast<uint16_t>(serviceId));
}
int setEntry(void *vod, int kind, const void *value) {
  return VodDataManager_setProperty(static_cast<VodDataManager *>(vod), kind, value);
}

// Slots 31 and 55 for callers outside the "dvb-si" loop (a page's thread): under the dvbcore
// lock, as the loop's own callers are.
uintptr_t slotRequestDmx(uintptr_t frequency, uintptr_t qamOrder, uintptr_t symbolRate, uintptr_t serviceId, uintptr_t,
                         uintptr_t) {
  // Taken before the manager's mutex, which DVB_requestData takes further inside. The opposite
  // order could block against the loop, which holds this lock when it enters procEvent.
  dvbcore_lock();
  const int r = DVB_requestDMXPrivateData(static_cast<uint32_t>(frequency), static_cast<int>(qamOrder),
                                          static_cast<uint32_t>(symbolRate), static_cast<uint16_t>(serviceId));
  dvbcore_unlock();
  return static_cast<uintptr_t>(static_cast<intptr_t>(r));
}
uintptr_t slotRequestData(uintptr_t type, uintptr_t frequency, uintptr_t symbolRate, uintptr_t modulation,
                          uintptr_t parameter, uintptr_t) {
  dvbcore_lock();
  const int r = DVB_requestData(static_cast<int>(type), static_cast<uint32_t>(frequency),
                                static_cast<uint32_t>(symbolRate), static_cast<uint8_t>(modulation), parameter);
  dvbcore_unlock();
  return static_cast<uintptr_t>(static_cast<intptr_t>(r));
}

void *create(DvbSiManager *si) {
  VodDataManager *me = VodDataManager_new(si);
  // The slots are filled only when there is a manager to serve them.
  if (me) {
    dvbcore_setLateSlot(31, slotRequestDmx);
    dvbcore_setLateSlot(55, slotRequestData);
  }
  return me;
}
void destroy(void *handle) {
  // The slots are emptied first, so that no new call arrives through the table while the manager
  // is being deleted.
  dvbcore_setLateSlot(31, nullptr);
  dvbcore_setLateSlot(55, nullptr);
  VodDataManager_delete(static_cast<VodDataManager *>(handle));
}

// The changed tables are installed by address, so they must live as long as the program, not on
// the stack of dvbvod_installEntries.
DvbSiPartsNeighbour g_parts;
DvbNitNeighbours g_nit;

}  // namespace

// Only the pointer is kept; the caller's table must outlive its use. Null returns to the empty
// table.
extern "C" void dvbvod_setNeighbours(const DvbVodNeighbours *table) { g_neighbours.store(table); }

// Converts a VOD handle to this module's type only while its own proc is installed. For any other
// implementation the handle would point to a foreign object, so the result is null.
extern "C" VodDataManager *dvbvod_manager(void *handle) {
  return handle && dvbsi_parts()->vod.proc == proc ? static_cast<VodDataManager *>(handle) : nullptr;
}

extern "C" void dvbvod_installEntries(void) {
  const DvbSiPartsNeighbour *installed = dvbsi_parts();
  const DvbSiPart &entry = installed->vod;
  // Installs only where no VOD part is present, and not again over its own table, so a second call
  // changes nothing.
  if (installed != &g_parts && !entry.create && !entry.destroy && !entry.proc) {
    // Works on a copy of the installed table, so the entries of other parts stay in force. The
    // three extra functions are filled only where empty; whoever set them earlier keeps them.
    DvbSiPartsNeighbour p = *installed;
    p.vod = DvbSiPart{create, destroy, proc};
    if (!p.vodReset) p.vodReset = resetEntry;
    if (!p.vodRequestData) p.vodRequestData = requestEntry;
    if (!p.vodRequestDmxPrivateData) p.vodRequestDmxPrivateData = requestDmxEntry;
    g_parts = p;
    dvbsi_setPartsNeighbour(&g_parts);
  }
  const DvbNitNeighbours *nit = dvbnit_neighbours();
  // The NIT side gets the property setter in the same way: a copy of its table, changed only if
  // the entry is free.
  if (nit != &g_nit && !nit->vodSetProperty) {
    g_nit = *nit;
    g_nit.vodSetProperty = setEntry;
    dvbnit_setNeighbours(&g_nit);
  }
}
