// The EIT data requests of a transport stream: which tables to filter, starting them on the
// tuned TS (or making the TS the next to search), and the request for EIT data files of the
// broadcast application manager, whose calls come through the EPG's own neighbour table.
#include <atomic>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>

#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "epg_clock.h"
#include "epg_requests.h"
#include "epg_store.h"
#include "sdk_module.h"

namespace {

// Works out as a bit mask which EIT tables a transport stream is to be filtered for, then starts
// the filters or makes the stream the store's current one. DvbEitTS_requestData builds the mask
// from module mode, operator code and stream flags, and DvbEitTS_selectTables adjusts it. The low
// four bits stand for one table each, so 0x5 is both Pf tables. Store state is read and written
// through property calls with a null handle. Requests for EIT data files take a separate path,
// through the registered file neighbour.
constexpr uint8_t kActualPf = 0x1, kActualSchedule = 0x2, kOtherPf = 0x4, kOtherSchedule = 0x8;
constexpr int kMessageStartFilters = 1064;
constexpr int kStatusEitFrequencySearch = EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH;

// Atomic, so the table can be exchanged while others read it; each user loads it once and tests
// and calls through that same copy.
std::atomic<const DvbEpgEitFileNeighbour *> g_files{nullptr};

bool anyOf(int op, std::initializer_list<int> ops) {
  for (int o : ops)
    if (o == op) return true;
  return false;
}

int32_t storeValue(int id) {
  int32_t v = 0;
  DvbEitData_getProperty(nullptr, id, &v);
  return v;
}

void *storePointer(int id) {
  void *p = nullptr;
  DvbEitData_getProperty(nullptr, id, &p);
  return p;
}

// Slot 7 of the "STANDBY" table (a table of function pointers): whether the box is in
// standby; false without the table.
constexpr int kStandbySlot = 7;
bool inStandby() {
  auto *const *table = static_cast<void *const *>(sdk_getModuleOps("STANDBY"));
  // An empty slot counts as not in standby, just as a missing table does.
  auto *query = table ? reinterpret_cast<int (*)(void)>(table[kStandbySlot]) : nullptr;
  return query && query() != 0;
}

// The first letter tells actual from other, the second Pf from schedule.
struct Enabled {
  bool aP, aS, oP, oS;
};
Enabled enabled(const DvbEitTS *ts) {
  return {(ts->flags & EIT_TS_FLAG_ACTUAL_PF) != 0, (ts->flags & EIT_TS_FLAG_ACTUAL_SCHEDULE) != 0,
          (ts->flags & EIT_TS_FLAG_OTHER_PF) != 0, (ts->flags & EIT_TS_FLAG_OTHER_SCHEDULE) != 0};
}

// Only ever clears: keepIf(0x3, false, 0x2) gives 0x1, while keepIf(0x1, true, 0x2) stays 0x1.
int keepIf(int mask, bool on, int bit) { return on ? mask : mask & ~bit; }

}  // namespace

// Only the pointer is kept, so the table must live as long as it is registered; null unregisters
// it.
extern "C" void DvbEpg_setEitFileNeighbour(const DvbEpgEitFileNeighbour *table) { g_files.store(table); }
extern "C" const DvbEpgEitFileNeighbour *DvbEpg_eitFileNeighbour(void) { return g_files.load(); }

extern "C" int DvbEpg_eitDataSource(uint32_t frequency) {
  const DvbEpgEitFileNeighbour *t = g_files.load();
  return t && t->getEitDataSource ? t->getEitDataSource(frequency) : EIT_SOURCE_DEMUX;
}

// Adjusts the low four bits of the mask to the stream's flags and the mode; higher bits pass
// through unchanged. It can also change the stream, by resetting its other-schedule state.
extern "C" int DvbEitTS_selectTables(DvbEitTS *ts, int mode, int mask, int op, int extra, int otherFirst) {
  if (!ts) return mask;
  const Enabled e = enabled(ts);
  if (mode == EIT_MODE_WATCH_TV) {
    if ((mask & 0xF) == 0) {
      if (e.aP) mask |= kActualPf;
      if (e.oP) mask |= kOtherPf;
      return mask;
    }
    // A mask that already names tables is only narrowed here: 0x63 with just aP on becomes 0x61.
    mask = keepIf(mask, e.oS, kOtherSchedule);
    mask = keepIf(mask, e.aS, kActualSchedule);
    mask = keepIf(mask, e.oP, kOtherPf);
    return keepIf(mask, e.aP, kActualPf);
  }
  if (e.oS && DvbEitTS_getOtherScheduleState(ts) == 2)
    ts->flags &= ~(3u << EIT_TS_OTHER_SCHEDULE_SHIFT);  // a failed other-schedule search is tried again
  if ((mask & 0xF) == 0) {
    if (e.oS && otherFirst) mask |= kOtherSchedule;
    // The actual schedule is left out only when oS is on, aS is off and extra or otherFirst is
    // set. With oS alone, otherFirst = 1 gives 0x8, while both arguments at 0 give 0x2.
    if (e.aS || (!extra && !otherFirst) || !e.oS) mask |= kActualSchedule;
    if (e.aP) mask |= kActualPf;
    if (e.oP) mask |= kOtherPf;
  } else {
    mask = keepIf(mask, e.oS, kOtherSchedule);
    // Unlike keepIf, these branches can also add the bit: outside program search, mask 0x1 with aS
    // off and otherFirst 0 becomes 0x3. With aS on, the bit stays as the caller set it.
    if (mode == EIT_MODE_SEARCH_PROGRAM)
      mask = e.aS || !e.oS ? mask | kActualSchedule : mask & ~kActualSchedule;
    else if (!e.aS)
      mask = otherFirst ? mask & ~kActualSchedule : mask | kActualSchedule;
    mask = keepIf(mask, e.oP, kOtherPf);
    mask = keepIf(mask, e.aP, kActualPf);
  }
  // Comes after the flag tests and overrides them: 0x6E becomes 0x65.
  if ((mode == EIT_MODE_NVOD && op == 3) || (mode == EIT_MODE_SEARCH_PROGRAM && op == 12))
    mask = (mask & ~(kActualSchedule | kOtherSchedule)) | kActualPf | kOtherPf;
  if (mode == EIT_MODE_SEARCH_PROGRAM && op == 3) mask |= kOtherSchedule;
  return mask;
}

// The result is 1 on every path, a null stream included, so it does not tell whether filters were
// started.
extern "C" int DvbEitTS_requestData(DvbEitTS *ts) {
  DVBC_LOG("[DVBCORE][EPG]requeset data ..........\n");
  if (!ts) return 1;
  const int mode = dvbcore_getModuleMode();
  const int status = storeValue(EIT_DATA_PROP_SEARCH_STATUS);
  const int op = DvbSiManager_operatorCode(ts->si_manager);
  const Enabled e = enabled(ts);
  // The stream's stored mask only counts outside EIT_MODE_WATCH_TV with aS on; the other branches
  // replace it.
  int mask = ts->table_mask;
  if (mode == EIT_MODE_WATCH_TV) {
    mask = e.oP ? kOtherPf : 0;
    if (e.aP) mask |= kActualPf;
    if (anyOf(op, {9, 22, 32, 38})) mask |= kActualSchedule;
    if (mask == 0) mask = kActualPf;
    // These bits lie above the four table bits: they are stored in table_mask, but masked off
    // before the filters are started.
    mask |= 0x60;
  } else {
    const bool standby = inStandby();
    if (e.aS)
      mask |= 0x62;
    else
      mask = storeValue(EIT_DATA_PROPERTY_SEARCH_FLAGS) | 0x60;
    if ((standby || anyOf(op, {9, 22, 26, 32, 38})) && e.oS) mask |= kOtherSchedule;
  }
  // During a frequency search the mask is neither adjusted nor stored, yet its low bits are still
  // used below.
  if (status != kStatusEitFrequencySearch) {
    mask = DvbEitTS_selectTables(ts, mode, mask, op, 0, 0);
    // Must follow the selection, which would otherwise take out the tables whose flags are off.
    if (op == 58 && mode == EIT_MODE_WATCH_TV) mask |= 0xF;
    ts->table_mask = static_cast<uint8_t>(mask);
    DVBC_LOG("[DVBCORE][EPG]eit table = %x\n", mask & 0xF);
  }
  // Filters start at once only for the stream that is already current; another stream is just made
  // current here.
  if (storePointer(EIT_DATA_PROPERTY_CURRENT_EIT_TS) == ts) {
    DVBC_LOG("[DVBCORE][EPG]the same frequency!!! frequency = %x\n", DvbEitTS_getCachedFrequency(ts));
    const DvbEpgStoreEntries *entries = DvbEpg_storeEntries();
    if (!entries || !entries->eitHandleProc ||
        entries->eitHandleProc(ts, kMessageStartFilters, 2, static_cast<uintptr_t>(mask & 0xF)) == 0)
      DVBC_BREAKPOINT("[DVBCORE][EPG]get eit manager fail!!!\n");
    DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_ACQUIRING_EIT_TS, reinterpret_cast<uintptr_t>(ts));
  } else {
    DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_CURRENT_EIT_TS, reinterpret_cast<uintptr_t>(ts));
    DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_SEARCH_ACTION, 0);
  }
  // Tests the status read on entry, before the property writes above.
  if (op != 7 && mode == EIT_MODE_EPG && status == EIT_SEARCH_STATUS_PREPARE_SCHEDULES)
    DvbEitData_setProperty(nullptr, EIT_DATA_PROPERTY_PARSE_REQUEST, 3);
  return 1;
}

extern "C" int DvbEitTS_requestAppEitData(DvbEitTS *ts) {
  if (!ts) return 1;
  const int mode = dvbcore_getModuleMode();
  int year = 0, month = 0, day = 0;
  if (mode == EIT_MODE_WATCH_TV) {
    ts->table_mask |= kActualSchedule;
    const SdkTm now = epg::localNow();
    // Year counts from 1900 and month from 0; an unreadable clock, all zero, therefore gives
    // 19000100.
    year = now.tm_year + 1900, month = now.tm_mon + 1, day = now.tm_mday;
  } else {
    char date[32] = {};
    DvbEitData_getProperty(nullptr, EIT_DATA_PROP_START_DATE, date);
    // Fields that do not parse stay 0; "2024/5/7" ends up as 20240507.
    std::sscanf(date, "%d/%d/%d", &year, &month, &day);
  }
  char text[16];
  // The remainders hold the fields to 4, 2 and 2 digits, so that the text reads as one decimal
  // date number below.
  std::snprintf(text, sizeof text, "%04d%02d%02d", year % 10000, month % 100, day % 100);
  DVBC_LOG("[DVBCORE][EPG][_requestEitDataFromAppManager]Eit Date = %s\n", text);
  const DvbEpgEitFileNeighbour *files = g_files.load();
  if (files && files->registerEitRequest)
    files->registerEitRequest(DvbEitTS_getCachedFrequency(ts), mode, mode == EIT_MODE_NVOD ? -1 : 0,
                              static_cast<uint32_t>(std::strtoul(text, nullptr, 10)));
  return 1;
}
