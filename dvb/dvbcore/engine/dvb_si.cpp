// The SI manager's life cycle, devices, local properties and its one way out (see dvb_si.h).
// Creation and deletion follow a fixed order: the sub-managers of other modules come through
// the parts seam (dvbsi_parts.h) and are skipped while absent.
#include "dvb_si.h"

#include "dvb_bat.h"
#include "dvb_delivery_lookup.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_si_private.h"
#include "dvb_si_url.h"
#include "dvb_table_links.h"
#include "dvb_vod.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <cstdlib>
#include <cstring>

#include "configure.h"
#include "dvb_ait.h"
#include "dvb_alarm_and_timer.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_sdt.h"
#include "dvb_search.h"
#include "dvb_tdt.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "mc_mem.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kEpgEventSize = 172;
constexpr int kSectionPool = 0x40000;
constexpr int kTstvEntries = 32;
constexpr int kTstvWords = 7;
constexpr uint32_t kFilterLogBit = 1u << 24;
constexpr int kUuNumberShift = 25;

// The manager created last. DvbSiManager_getHandle falls back to it, and DvbSiEngine_delete clears
// it if it still points at the manager being deleted.
std::atomic<DvbSiManager *> g_manager{nullptr};
std::atomic<void *> g_dsmcc{nullptr};

// Cut to 32 bits, so it wraps after about 49 days; in this file it is used for log lines, not for
// comparing times.
unsigned nowMs() { return static_cast<unsigned>(sdk_time_getMs()); }
int usedMemory() { return static_cast<int>(McMem_getUsedSize()); }
int freeMemory() { return static_cast<int>(McMem_getFreeSize()); }


void *createPart(const DvbSiPart &part, DvbSiManager *me) { return part.create ? part.create(me) : nullptr; }
// The handle is taken by reference and set to null even when the part has no destroy entry, so a
// second call for the same handle does nothing.
void destroyPart(const DvbSiPart &part, void *&handle) {
  if (handle && part.destroy) part.destroy(handle);
  handle = nullptr;
}

// The UU number of operator 23: system information item 91, a decimal text.
void readUuNumber(DvbSiManager *me) {
  char text[32] = {};
  // The buffer starts zeroed and one byte less than its size is offered, which keeps a final zero
  // for strtol. An empty or failed answer gives the number 0.
  const int n = tavrix_porting_system_get_info(91, text, sizeof text - 1);
  const long number = n > 0 ? std::strtol(text, nullptr, 10) : 0;
  // The number takes the top seven bits, 25 to 31, and the other bits are kept, among them the
  // filter log bit 24. A larger number is cut to seven bits: 130 is stored as 2.
  me->uuWords[1] = (me->uuWords[1] & ~(0x7Fu << kUuNumberShift)) |
                   ((static_cast<uint32_t>(number) & 0x7F) << kUuNumberShift);
}

}  // namespace

// Installs the default entries first, then allocates the zeroed record and builds the sub-managers
// in it. Null comes back for a null info or when the record cannot be allocated; a sub-manager
// that is absent or fails leaves its field null and creation goes on.
extern "C" DvbSiManager *DvbSiEngine_new(const DvbSiCreateInfo *info) {
  if (!info) return nullptr;
  // Each TS gets a PAT manager unless a table with a PAT is installed already; the NIT manager
  // fills the NIT entries of the seams that carry none, the private data requests theirs.
  if (!dvb_tableLinks()->patCreate) dvb_setTableLinks(dvbpat_tableLinks());
  dvbprivate_installEntries();
  dvbsi_installLayerEntries();
  dvbvod_installEntries();
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  DVBC_LOG("%s    with OC cache size=%d, EPGEvent size=%d;  used/free memory=%d/%d\n\n", kTag, info->ocCacheSize,
           kEpgEventSize, usedMemory(), freeMemory());
  auto *me = static_cast<DvbSiManager *>(DVBC_CALLOC(1, sizeof(DvbSiManager)));
  if (!me) {
    DVBC_LOG("%s[DvbSiManager_new] out of memory\n", kTag);
    return nullptr;
  }
  // The PMT reads its owners (SDT manager, service records, TS handles) through these entries
  // unless a table is installed already.
  if (!dvbpmt_owners()->sdtGetOnId) dvbpmt_setOwnerEntries(dvbsdt_pmtOwners());
  // Each application signalling stream of a PMT gets an AIT handle unless a table is installed.
  if (!dvbpmt_aitInstalled()) dvbpmt_setAitEntries(dvbait_pmtEntries());
  if (parts.categoryRead) me->categories = parts.categoryRead(me);
  // The caller's variable is set before the sub-managers are built, so it already points at the
  // manager while their create entries run.
  if (info->handleOut) *info->handleOut = me;
  me->owner = info->owner;
  me->callback = info->callback;
  me->ocCacheSize = info->ocCacheSize;
  if (parts.dsmccCreateSectionPool) parts.dsmccCreateSectionPool(kSectionPool);
  // Has to come before the operator code is read further down: without a configuration handle that
  // code is 0, and the UU number would not be read.
  dvbcore_queryHandle(me->owner, 1667, &me->configuration);
  me->eitBase = createPart(parts.eitBase, me);
  DVBC_LOG("%shandle_eitBase = %x\n", kTag, static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->eitBase)));
  me->vodManager = createPart(parts.vod, me);
  // Replaces the zeros left by the allocation, so the log line below prints 65535 for the ON id.
  for (uint16_t &id : me->currentIds) id = 0xFFFF;
  // The add and remove functions are not set here; they come later through setFilterFunctions, and
  // until then an add answers -1.
  DvbSiManager_initFilterTable(me, 0);
  DVBC_LOG("[DVBCORE][DvbSiManager_new]curr_ON_id = %d !!! ,numfilter = %d \n", me->currentIds[0],
           me->filters.slotCount);
  if (parts.dsmccCreate) me->dsmccManager = parts.dsmccCreate(me->ocCacheSize, me);
  g_dsmcc.store(me->dsmccManager);
  DeliverySystem_setTsLookup(DeliverySystem_getTS);
  // From here DvbSiManager_getHandle can answer this manager, although the fields filled below,
  // such as nitManager and searchManager, are still null until their lines have run.
  g_manager.store(me);
  dvbsi_fillServiceSlot(1);
  dvbsi_fillAddressSlots(1);
  me->nitManager = parts.nitCreate ? parts.nitCreate(me, 0x40) : createPart(parts.nit, me);
  // The NIT manager goes by the entries that made it, even when a later table replaced them.
  me->nitDestroy = parts.nit.destroy;
  me->searchManager = createPart(parts.search, me);
  me->tdtManager = DvbTdtManager_new(me);
  me->batManager = createPart(parts.bat, me);
  me->privateData = createPart(parts.privateData, me);
  // Only the tune state bits are replaced; the other flags keep their values.
  me->flags = (me->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_IDLE;
  me->tuneTime = 0;
  me->tuneRequestId = 1;
  me->loader = createPart(parts.loader, me);
  me->monitorManager = createPart(parts.monitor, me);
  // The log switch is held both as bit 24 of this word and in the filter table, so the two are set
  // together.
  me->uuWords[1] |= kFilterLogBit;
  me->filters.filterLog = 1;
  // Both calls rebuild their registry from scratch, emptying the active list and returning the
  // whole pool to the free list. Entries meant to last are therefore registered after this point.
  DvbAlarm_init();
  DvbTimer_init();
  if (parts.stringQueueNew) me->stringQueue = parts.stringQueueNew();
  if (DvbSiManager_operatorCode(me) == 23) readUuNumber(me);
  me->tstvList = DVBC_CALLOC(kTstvEntries * kTstvWords, sizeof(uintptr_t));
  me->playModeBits[0] |= 1;
  DVBC_LOG("%s\n\n[DvbSiManager_new] ### time=%u DvbsiManager started: used/free meory=%d/%d ******************* \n\n\n",
           kTag, nowMs(), usedMemory(), freeMemory());
  return me;
}

// Answers 0 for null and 1 once the manager is gone. Handles are set to null as their parts go, so
// a part destroyed later finds null and not a dangling pointer in the fields already handled.
extern "C" int DvbSiEngine_delete(DvbSiManager *me) {
  if (!me) return 0;
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  destroyPart(parts.monitor, me->monitorManager);
  destroyPart(parts.bat, me->batManager);
  if (me->tdtManager) DvbTdtManager_delete(me->tdtManager);
  me->tdtManager = nullptr;
  if (me->stringQueue && parts.stringQueueDelete) parts.stringQueueDelete(me->stringQueue);
  me->stringQueue = nullptr;
  if (me->nitManager && me->nitDestroy) me->nitDestroy(me->nitManager);
  me->nitManager = nullptr;
  if (me->dsmccManager && parts.dsmccDestroy) parts.dsmccDestroy(me->dsmccManager);
  me->dsmccManager = nullptr;
  destroyPart(parts.search, me->searchManager);
  destroyPart(parts.privateData, me->privateData);
  if (parts.dsmccClearAppState) parts.dsmccClearAppState();
  g_dsmcc.store(nullptr);
  // A failed exchange overwrites its first argument, hence the local copy. If a newer manager has
  // been published meanwhile, the exchange fails, and both that pointer and the filled service and
  // address slots stay as they are.
  DvbSiManager *expected = me;
  if (g_manager.compare_exchange_strong(expected, nullptr)) {
    dvbsi_fillServiceSlot(0);
    dvbsi_fillAddressSlots(0);
  }
  destroyPart(parts.eitBase, me->eitBase);
  // Removes the filters still in the table, with one log line for each. It runs after the parts
  // above are destroyed, so a filter they have already removed is not reported as left over.
  DvbSiManager_clearFilterTable(me);
  DVBC_LOG("%s[DvbSiManager_delete] removeFilter end.\n", kTag);
  destroyPart(parts.vod, me->vodManager);
  DvbSiManager_freeReservedServices(me);
  // Entries still active are released here after an error line, so a timer or alarm pointer kept
  // from before must not be used any more.
  DvbAlarm_exit();
  DvbTimer_exit();
  destroyPart(parts.loader, me->loader);
  if (me->categories && parts.categoryFree) parts.categoryFree(me->categories);
  me->categories = nullptr;
  dvbsi_freeDownloads(me);
  if (parts.dsmccReleaseSectionPool) parts.dsmccReleaseSectionPool();
  // The seam gets the list first and the block itself is freed on the next line, so tstvListFree
  // must not free the block.
  if (me->tstvList && parts.tstvListFree) parts.tstvListFree(me->tstvList);
  DVBC_FREE(me->tstvList);
  DVBC_FREE(me);
  DVBC_LOG("%s[DvbSiManager_delete] out\n", kTag);
  return 1;
}

extern "C" int DvbSiEngine_loadSavedData(DvbSiManager *me) {
  if (!me) return 0;
  // A save cut by a kill or a power cut is finished or dropped before anything is read, once
  // per process (at the start-up load, before any save of this run).
  static std::once_flag recovered;
  // The once flag is used up only when a recovery entry is installed. A load without one leaves it
  // open, so a later load can still run the recovery.
  if (DvbSiSavedRecover recover = dvbsi_savedRecover()) std::call_once(recovered, recover);
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  if (me->nitManager && parts.nitSetupSystem) parts.nitSetupSystem(me->nitManager);
  if (me->batManager && parts.batLoadSaved) parts.batLoadSaved(me->batManager);
  if (me->eitBase && parts.eitGetData && parts.eitInvalidateAll)
    if (void *data = parts.eitGetData(me->eitBase)) parts.eitInvalidateAll(data);
  return 1;
}

// The result is 0 on every path, success included, so it says nothing about the outcome;
// tunerHandle shows whether the tuner was opened.
extern "C" int DvbSiEngine_openDevices(DvbSiManager *me) {
  if (!me) return 0;
  if (DvbDevice_getInterface("PSI", &me->psi) != 0) {
    DVBC_BREAKPOINT("%s  failed looking for device 'PSI' !!!\n", kTag);
    return 0;
  }
  me->tunerHandle = me->psi.open ? me->psi.open("TUNER", 0) : nullptr;
  if (!me->tunerHandle) DVBC_LOG("%s[DvbSiManager_new]me->tuner_handle is NULL!!!\n", kTag);
  return 0;
}

extern "C" int DvbSiEngine_closeDevices(DvbSiManager *me) {
  if (!me) return 0;
  // Uses the close entry that DvbDevice_getInterface filled in at opening. The handle is then
  // cleared, so a repeated call closes nothing.
  if (me->tunerHandle && me->psi.close) me->psi.close(me->tunerHandle);
  me->tunerHandle = nullptr;
  return 0;
}

// A manager known to dvbsi_siManager takes precedence over the one this engine created last; the
// answer is null when neither exists.
extern "C" DvbSiManager *DvbSiManager_getHandle(void) {
  if (DvbSiManager *shells = dvbsi_siManager()) return shells;
  return g_manager.load();
}

// Works in three steps: a time record is copied into the manager, the owner's callback gets the
// code, and then the download queue is checked for the two codes that concern it. The result is
// the callback's, or -1 without a manager or callback.
extern "C" int DvbSiManager_ioctl(DvbSiManager *me, int code, uintptr_t param) {
  if (!me) return -1;
  if (code == 1012 && param) {
    const auto *record = reinterpret_cast<const DvbTimeRecord *>(param);
    // A record without an offset is kept as the last TDT, any other as the last TOT. The bits tell
    // which have arrived: after one of each, timeRecords is 3. The copy is made before the
    // callback test, so it happens without a callback too.
    if (record->offset == DVB_TIME_NO_OFFSET) {
      me->lastTdt = *record;
      me->timeRecords |= 1;
    } else {
      me->lastTot = *record;
      me->timeRecords |= 2;
    }
  }
  if (!me->callback) {
    // The download queue is served even when no owner listens, so this early return makes the same
    // check as the end of the method.
    if (code == 1008 || code == 1052) DvbSiManager_fileDownloadCheck(me, code == 1052);
    return -1;
  }
  if (code != 1049)
    DVBC_LOG("%s[DvbSiManager_ioctl] (tm=%u) cmd=%d, param=0x%x ...............\n", kTag, nowMs(), code,
             static_cast<unsigned>(param));
  const int result = me->callback(me->owner, code, param);
  // Queued carousel downloads are served once their stream's PSI is in (1008), and served or
  // failed when the hidden manual search made for them ends (1052).
  if (code == 1008 || code == 1052) DvbSiManager_fileDownloadCheck(me, code == 1052);
  return result;
}

// Answers 0 without a manager or a configuration, so 0 cannot be told apart from an unknown
// operator.
extern "C" int32_t DvbSiManager_operatorCode(DvbSiManager *me) {
  int32_t code = 0;
  if (me && me->configuration) Configure_getValue(static_cast<ConfigureApi *>(me->configuration), 2, &code);
  return code;
}

extern "C" int32_t DvbSiManager_searchValue(DvbSiManager *me, int kind) {
  int32_t value = 0;
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  if (me && me->searchManager && parts.searchGetProperty) parts.searchGetProperty(me->searchManager, kind, &value);
  return value;
}

// Answers 0 in each case, so the caller cannot see from the result that a name is unknown or that
// out was left alone. The bytes written depend on the name, and memcpy lets out be unaligned.
extern "C" int DvbSiManager_getLocalProp(DvbSiManager *me, int name, void *out) {
  if (!me) return 0;
  switch (name) {
    case 1:
    case 3:
      if (out) {
        // Local names map to the search manager's own numbers: 1 reads its property 5 and 3 reads
        // its property 4. DvbSiManager_setLocalProp writes the same property 5 for name 1.
        const int32_t value = DvbSiManager_searchValue(me, name == 1 ? 5 : 4);
        std::memcpy(out, &value, sizeof value);
      }
      break;
    case 2:
      DVBC_LOG("%s[DvbSiManager_getLocalProp]no define USE_TAVRIX_VOLUME_BALANCE!!!\n", kTag);
      if (out) std::memset(out, 0, sizeof(int32_t));
      break;
    case 4: {
      if (!out) break;
      // Here out is input and output: its first four bytes carry the frequency, and the answer
      // then overwrites them with six 16-bit ids. The buffer needs at least 12 bytes even though
      // the question takes four.
      uint32_t frequency;
      std::memcpy(&frequency, out, sizeof frequency);
      uint16_t ids[6] = {};
      for (int i = 0; i < me->reservedCount; ++i) {
        const uint32_t f = me->reserved[i].frequency;
        // The smaller value is taken from the larger because an unsigned difference would wrap:
        // 100 and 103 give 3 in either order. The first entry within the limit wins, and without
        // one the caller gets six zeros.
        const uint32_t distance = f > frequency ? f - frequency : frequency - f;
        if (distance <= FREQUENCY_MAX_OFFSET) {
          std::memcpy(ids, me->reserved[i].serviceIds, sizeof ids);
          break;
        }
      }
      std::memcpy(out, ids, sizeof ids);
      break;
    }
    case 5:
      if (out) std::memcpy(out, &me->privateData, sizeof(void *));
      break;
    case 8:
      if (out) std::memcpy(out, &me->stringQueue, sizeof(void *));
      break;
    // Accepted without a log line, but nothing is written, so out keeps what the caller put there.
    case 9:
    case 10: break;
    case 11:
      if (out) std::memcpy(out, &me->deliveryServiceId, sizeof me->deliveryServiceId);
      break;
    default: DVBC_BREAKPOINT("%s[DvbSiManager_getLocalProp]  Unknown name = %d \n", kTag, name); break;
  }
  return 0;
}

extern "C" int DvbSiManager_setLocalProp(DvbSiManager *me, int name, uintptr_t value) {
  if (!me) return 0;
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  switch (name) {
    case 1:
      if (me->searchManager && parts.searchSetProperty) parts.searchSetProperty(me->searchManager, 5, value);
      break;
    // Keeps the low 16 bits: a value of 0x12345 is stored as 0x2345.
    case 11: me->deliveryServiceId = static_cast<uint16_t>(value); break;
    default: DVBC_BREAKPOINT("%s[DvbSiManager_setLocalProp]  Unknown name = %d \n", kTag, name); break;
  }
  return 0;
}

// Appends without looking for duplicates. When two entries lie within range of a frequency, local
// property 4 finds the one added first.
extern "C" int DvbSiManager_addReservedFrequency(DvbSiManager *me, uint32_t frequency, const uint16_t serviceIds[6]) {
  if (!me || !serviceIds) return -1;
  if (me->reservedCount >= me->reservedCapacity) {
    const int capacity = me->reservedCapacity + 4;
    // The result goes into a separate pointer so that the old array and its entries survive a
    // failed allocation. Capacity grows by four, from 0 to 4 on the first call.
    auto *grown = static_cast<DvbSiReservedFrequency *>(
        DVBC_REALLOC(me->reserved, static_cast<size_t>(capacity) * sizeof(DvbSiReservedFrequency)));
    if (!grown) return -1;
    me->reserved = grown;
    me->reservedCapacity = capacity;
  }
  DvbSiReservedFrequency &entry = me->reserved[me->reservedCount++];
  entry.frequency = frequency;
  std::memcpy(entry.serviceIds, serviceIds, sizeof entry.serviceIds);
  return 0;
}

namespace {
int engineSetFilterFunctions(DvbSiManager *me, DvbFilterAddFunction add, DvbFilterRemoveFunction remove) {
  return DvbSiManager_setFilterFunctions(me, add, remove, 0);
}
// The ids are written only when the answer is 1; on 0 the caller's array is untouched.
int engineFindTsIds(DvbSiManager *me, uint32_t frequency, uint16_t ids[2]) {
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  void *ts = me && me->nitManager && parts.nitFindTS ? parts.nitFindTS(me->nitManager, 0xFFFF, 0xFFFF, frequency)
                                                     : nullptr;
  if (!ts || !parts.tsGetIds) return 0;
  parts.tsGetIds(ts, &ids[0], &ids[1]);
  return 1;
}
uint32_t engineSkipTs(void *ts) {
  auto *handle = static_cast<DvbTSManager *>(ts);
  DvbTSManager_setSkip(handle, 1);
  return DvbTSManager_getFrequency(handle);
}
// The EIT mode calls reach the EIT base through the parts seam; without one they answer 0.
int engineEnterEitMode(DvbSiManager *me, uintptr_t flags, uintptr_t mode) {
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  if (!me || !me->eitBase || !parts.eitEnterMode) return 0;
  return parts.eitEnterMode(me->eitBase, static_cast<int>(flags), static_cast<int>(mode));
}
int engineLeaveEitMode(DvbSiManager *me) {
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  return me && me->eitBase && parts.eitExitMode ? parts.eitExitMode(me->eitBase) : 0;
}
void *engineGetEitData(DvbSiManager *me) {
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  return me && me->eitBase && parts.eitGetData ? parts.eitGetData(me->eitBase) : nullptr;
}
// Slot 80: the bytes wanted come first; the EPG takes the dvbcore lock for its walk.
int engineVacateEitEvents(uintptr_t need, uintptr_t, uintptr_t) {
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  if (!parts.eitVacateEvents) return 0;
  DVBC_LOG("[DVBCORE][MEMORY] vacate EIT events: need = %ld\n", static_cast<long>(need));
  const long avail = parts.eitVacateEvents(nullptr, static_cast<long>(need));
  return static_cast<int>(std::min<long>(avail, INT_MAX));  // a host's free memory may pass 2 GiB
}
// Three entries are null here (setDsmccCallbacks, openService and getETVApplication), so a user of
// the table has to test them before calling.
const DvbcSiNeighbour kEngine = {
    .create = DvbSiEngine_new,
    .loadSavedData = DvbSiEngine_loadSavedData,
    .openDevices = DvbSiEngine_openDevices,
    .closeDevices = DvbSiEngine_closeDevices,
    .setDsmccCallbacks = nullptr,
    .proc = DvbSiEngine_proc,
    .destroy = DvbSiEngine_delete,
    .enterEitMode = engineEnterEitMode,
    .leaveEitMode = engineLeaveEitMode,
    .getEitData = engineGetEitData,
    .getProperty = DvbSiEngine_getProperty,
    .openService = nullptr,
    .vacateEitEvents = engineVacateEitEvents,
    .setFilterFunctions = engineSetFilterFunctions,
    .setProperty = DvbSiManager_setProperty,
    .ioctl = DvbSiManager_ioctl,
    .startSearch = dvbsi_searchStart,
    .tune = DvbSiManager_tune,
    .judgeTune = judgeTune,
    .findTsIds = engineFindTsIds,
    .skipTs = engineSkipTs,
    .resetTsData = resetTsData,
    .processSearchResult = dvbsi_searchProcessResult,
    .cleanUpTs = DvbSiManager_cleanUpTS,
    .getService = DvbSiManager_getService,
    .getETVApplication = nullptr,
};
}  // namespace

// The table is constant and static, so the pointer stays valid for the whole run and can be
// fetched before any manager exists.
extern "C" const DvbcSiNeighbour *DvbSiEngine_table(void) { return &kEngine; }
