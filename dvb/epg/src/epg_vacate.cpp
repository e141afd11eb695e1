// The EPG's answer to a shortage of memory: the events of whole transport streams dropped,
// the oldest first, then the others from the last record, and the data being watched last.
#include <cstring>

#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "epg_store.h"
#include "mc_mem.h"
#include "sdk_time.h"

namespace {

struct Memory {
  long maxBlock = 0;
  long avail = 0;
  void read() {
    maxBlock = dvbcore_event_blockSize();
    avail = McMem_heap0FreeSize();
  }
  bool enough(long need) const { return maxBlock >= need + 2048 && avail >= need + 5120; }
};

DvbTSManager *handleOf(DvbEitService *service) {
  void *handle = nullptr;
  if (service) DvbEpg_serviceGetProperty(service, EIT_SERVICE_PROP_TS_HANDLE, &handle);
  return static_cast<DvbTSManager *>(handle);
}

DvbTSManager *currentTs(DvbSiManager *si) {
  alignas(8) uint8_t buffer[16] = {};
  if (!si || DvbSiManager_getProperty(si, 502, buffer) != 0) return nullptr;
  DvbTSManager *ts = nullptr;
  std::memcpy(&ts, buffer, sizeof ts);
  return ts;
}

int32_t pfEvents(DvbEitTS *ts) {
  int32_t n = 0;
  DvbEpg_tsGetProperty(ts, EIT_TS_PROPERTY_PF_EVENT_TOTAL, &n);
  return n;
}

}  // namespace

extern "C" long DvbEitData_vacateEitEvents(DvbEitData *store, long need) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d) {
    DVBC_LOG("[DVBCORE][EPG][MEMORY CLEAN] invalid handle ...\n");
    return 0;
  }
  dvbcore_event_lock();
  const uint32_t started = static_cast<uint32_t>(sdk_time_getMs());
  DVBC_LOG("[DVBCORE][EPG][MEMORY CLEAN] start. time=%u .......................\n", started);
  DvbTSManager *watched = d->current_eit_service ? handleOf(d->current_eit_service) : currentTs(d->si_manager);
  DvbEitTS *kept = d->current_eit_ts;
  const auto protectedRecord = [&](DvbEitTS *ts) { return ts == kept || (watched && ts->ts_handle == watched); };
  const int64_t now = sdk_time_getMs();
  Memory memory;
  memory.maxBlock = dvbcore_event_blockSize();
  memory.avail = 0;  // the first pass always runs

  // The oldest record first; a record updated in the future is never the oldest.
  while (!memory.enough(need)) {
    DvbEitTS *oldest = nullptr;
    int32_t oldestAge = 0;
    for (int i = 0; i < d->eit_ts_count; ++i) {
      DvbEitTS *ts = d->eit_ts_list[i];
      const uint64_t updated = ts ? DvbEitTS_getCountdown(ts) : 0;
      if (!ts || protectedRecord(ts) || updated == 0 || DvbEitTS_totalScheduleEvents(ts) <= 0) continue;
      const auto age = static_cast<int32_t>(static_cast<uint32_t>(now - static_cast<int64_t>(updated)));
      if (age > oldestAge) {
        oldest = ts;
        oldestAge = age;
      }
    }
    if (!oldest) break;
    DvbEitTS_resetServiceEvents(oldest, 1, 0, 0);
    memory.read();
  }
  // Then the others, from the last record.
  if (!memory.enough(need)) {
    for (int i = d->eit_ts_count - 1; i >= 0; --i) {
      DvbEitTS *ts = d->eit_ts_list[i];
      if (!ts || protectedRecord(ts)) continue;
      if (DvbEitTS_getCountdown(ts) == 0 && pfEvents(ts) <= 0 && DvbEitTS_totalScheduleEvents(ts) <= 0) continue;
      DvbEitTS_resetServiceEvents(ts, 1, 0, 0);
      memory.read();
      if (memory.maxBlock > need + 5120) break;
    }
  }
  // The data being watched, only when nothing else helped.
  if (memory.maxBlock < need + 2048 && watched) {
    DvbEitTS *ts = kept ? kept : DvbEitData_findEitTS(d, watched);
    if (ts) {
      DvbEitTS_resetServiceEvents(ts, 1, 1, 1);
    } else {
      DVBC_BREAKPOINT("[DVBCORE][EPG][DvbEitData_vacateEitEvents] EitTS is NULL!!!!\n");
    }
    memory.read();
  }
  // The free size after the clean, also when nothing was dropped (0 would read as no store).
  memory.read();
  dvbcore_event_unlock();
  DVBC_LOG("[DVBCORE][EPG][MEMORY CLEAN] done. escape time = %u, max_block = %u, avail_memory = %u\n\n",
           static_cast<uint32_t>(sdk_time_getMs()) - started, static_cast<unsigned>(memory.maxBlock),
           static_cast<unsigned>(memory.avail));
  return memory.avail;
}
