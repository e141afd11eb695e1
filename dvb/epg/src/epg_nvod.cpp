// NVOD: the reference event of an event id, whether a reference event has time-shifted events
// (still to come or running), and the scan of a transport stream for NVOD services.
#include <cstring>

#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "epg_clock.h"
#include "epg_store.h"

namespace {

int32_t serviceCount(DvbEitService *s, int property) {
  int32_t v = 0;
  DvbEpg_serviceGetProperty(s, property, &v);
  return v;
}

EPGEvent *serviceEvent(DvbEitService *s, int property, int index) {
  uintptr_t io = static_cast<uint32_t>(index);
  DvbEpg_serviceGetProperty(s, property, &io);
  return reinterpret_cast<EPGEvent *>(io);
}

bool isTimeShiftOf(const EPGEvent *e, uint16_t refService, uint16_t refEvent) {
  return e && e->reference_event_id == refEvent && e->reference_service_id == refService;
}

}  // namespace

extern "C" EPGEvent *DvbEitService_findReferenceEvent(DvbEitService *service, uint16_t eventId) {
  if (!service) return nullptr;
  for (int i = 0; i < service->pf_count && i < service->pf_capacity; ++i)
    if (service->pf_events[i] && service->pf_events[i]->event_id == eventId) return service->pf_events[i];
  for (const auto &slot : service->day_slots)
    for (int i = 0; i < slot.event_count; ++i)
      if (slot.events[i]->event_id == eventId) return slot.events[i];
  DVBC_BREAKPOINT("[DVBCORE][EPG][SERVICE] NVOD_REF(0x%x/0x%x/0x%x) no event found for event_id=0x%x\n",
                  service->original_network_id, service->transport_stream_id, service->service_id, eventId);
  return nullptr;
}

extern "C" int DvbEitService_hasShiftedEvents(SDTService *reference, EPGEvent *referenceEvent, int checkPlay) {
  int32_t status = 0;
  DvbEpg_dataGetProperty(nullptr, EIT_DATA_PROP_SEARCH_STATUS, &status);
  if (status == EIT_SEARCH_STATUS_STOPPED) {
    DVBC_LOG("[DVBCORE][EPG][NVOD] EPG has been stopped!!! can't get any eit data!!!\n");
    return 0;
  }
  if (!reference || !referenceEvent) return 0;
  uint16_t ids[3] = {0, 0, 0};
  SDTService_getProperty(reference, SERVICE_PROP_IDS, ids);
  int32_t count = 0;
  SDTService_getProperty(reference, 42, &count);
  const uint16_t *shifted = nullptr;
  SDTService_getProperty(reference, 43, &shifted);
  if (!shifted || count <= 0) return 0;
  const int zone = epg::timeZone();
  DvbEitData *store = DvbEitData_getHandle();
  DvbSiManager *si = store ? store->si_manager : DvbSiManager_getHandle();
  const int op = DvbSiManager_operatorCode(si);
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t *t = shifted + 3 * i;
    if (!DvbSiManager_getService(si, t[0], t[1], t[2], 0)) continue;
    DvbEitService *eit = DvbEpg_findEitService(store, t[0], t[1], t[2], 0);
    if (!eit) continue;
    int countProperty = op == 22 ? int{EIT_SERVICE_PROP_RANGE_COUNT} : int{EIT_SERVICE_PROP_SCHEDULE_COUNT};
    int eventProperty = op == 22 ? int{EIT_SERVICE_PROP_RANGE_EVENT} : int{EIT_SERVICE_PROP_SCHEDULE_EVENT};
    int n = serviceCount(eit, countProperty);
    if (n == 0) {
      countProperty = EIT_SERVICE_PROP_PF_COUNT;
      eventProperty = EIT_SERVICE_PROP_PF_EVENT;
      n = serviceCount(eit, countProperty);
    }
    for (int k = 0; k < n; ++k) {
      EPGEvent *e = serviceEvent(eit, eventProperty, k);
      if (!isTimeShiftOf(e, ids[2], referenceEvent->event_id)) continue;
      if (!checkPlay || DvbEpg_playStatus(e, zone) >= 0) return 1;
    }
  }
  return 0;
}

extern "C" int DvbEitData_addNvodTS(DvbEitData *store, DvbEitTS *ts) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d || !ts) return -1;
  auto *list = static_cast<DvbEitTS **>(dvbcore_realloc(
      d->nvod_list, sizeof(DvbEitTS *) * static_cast<size_t>(d->nvod_count + 1), __FILE__, __LINE__));
  if (!list) return -1;
  list[d->nvod_count++] = ts;
  d->nvod_list = list;
  return d->nvod_count;
}

extern "C" int DvbEitTS_scanNvodServices(DvbEitTS *ts, int keepList, int *readyCount, int *incomplete) {
  if (!ts) return 0;
  const int op = DvbSiManager_operatorCode(ts->si_manager);
  bool pfReady = true, found = false;
  for (int i = 0; i < ts->service_count && ts->ts_handle; ++i) {
    DvbEitService *s = ts->services[i];
    if (s->service_type != 4 && s->service_type != 0xF6) continue;
    DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_FLAG_NVOD_FOUND, 1);
    const int pf = s->pf_count;
    if (op == 3) {
      if (s->service_type == 0xF6) {
        found = true;
        continue;
      }
    } else {
      found = true;
    }
    if (s->service_type == 4 && pf == 0) {
      pfReady = false;
      break;
    }
  }
  if (op == 25) pfReady = false;
  if (found) {
    DVBC_LOG("[DVBCORE][EPG][NVOD] frequency = %x find a NVOD Service .................\n", ts->frequency);
    if (!keepList) DvbEitData_addNvodTS(nullptr, ts);
    if (pfReady) {
      if (readyCount) ++*readyCount;
      ts->searched_mask = 0;
      DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_SEARCHED_MASK, 1);
      DVBC_LOG("[DVBCORE][EPG][NVOD] frequency = %x find a pf Ready service!!!\n", ts->frequency);
    } else {
      if (incomplete) *incomplete = 1;
      DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_SEARCHED_MASK, 0);
      DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_FLAG_PF_READY, 0);
      DVBC_LOG("[DVBCORE][EPG][NVOD] frequency = %x find a pf imcomplete service!!!\n", ts->frequency);
    }
  } else if (op != 3) {
    DvbEitTS_resetEvents(ts, 1, 0);
  }
  return found ? 1 : 0;
}

extern "C" void DvbEitData_clearNvodFrequencyList(DvbEitData *store) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d) return;
  DVBC_LOG("[DVBCORE][EPG]destory old NVOD frequency list!!!\n");
  d->nvod_count = 0;
  d->flags &= ~EIT_DATA_FLAG_NVOD_PRESENT;
  if (d->nvod_list) dvbcore_free(d->nvod_list, __FILE__, __LINE__);
  d->nvod_list = nullptr;
}

extern "C" int DvbEitData_isLastNvodTS(DvbEitData *store, const DvbEitTS *ts) {
  const DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d || !d->nvod_list || d->nvod_count <= 0) return 0;
  return static_cast<DvbEitTS **>(d->nvod_list)[d->nvod_count - 1] == ts ? 1 : 0;
}

namespace {

// Whether a record counted ready really is: its first service holds events of the walk's kind.
// One that holds none loses its ready marks and is acquired again.
bool readyAfterAll(DvbEitTS *ts, bool pf) {
  DvbEitService *first = nullptr;
  for (int i = 0; i < ts->service_count && !first; ++i) first = ts->services[i];
  if (!first) return true;
  const int32_t n = serviceCount(first, pf ? EIT_SERVICE_PROP_PF_COUNT : EIT_SERVICE_PROP_SCHEDULE_COUNT);
  DVBC_LOG("[DVBCORE][EPG][NVOD] flag_%s_ready = %d num%s = %d\n", pf ? "pf" : "schedule", 1,
           pf ? "PFEvents" : "ScheduleEvents", static_cast<int>(n));
  if (n != 0) return true;
  if (pf) {
    DVBC_LOG("[DVBCORE][EPG][NVOD]lb find a pf imcomplete ts. frequency = %x...........\n", ts->frequency);
    DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_FLAG_PF_READY, 0);
  } else {
    DVBC_LOG("[DVBCORE][EPG][NVOD]lb find a schedules imcomplete ts. frequency = %x...........\n", ts->frequency);
    DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_READY_TAG, 0);
    DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_FLAG_SCHEDULE_READY, 0);
  }
  DVBC_LOG("[DVBCORE][EPG]search pf & schedule tag = %d.............\n", ts->searched_mask);
  return false;
}

}  // namespace

extern "C" DvbEitTS *DvbEitData_nextNvodTS(DvbEitData *store) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d) return nullptr;
  const int status = d->search_status;
  if (status == EIT_SEARCH_STATUS_PREPARE_SCHEDULES) {
    DvbEitTS *ts = d->current_eit_ts;
    return ts && (ts->searched_mask & 2) ? nullptr : ts;
  }
  if (status != EIT_SEARCH_STATUS_NVOD_PF && status != EIT_SEARCH_STATUS_NVOD_SCHEDULES) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]unknown search status!!!! search_status = %d\n", status);
    return nullptr;
  }
  const bool pf = status == EIT_SEARCH_STATUS_NVOD_PF;
  auto **list = static_cast<DvbEitTS **>(d->nvod_list);
  for (int i = 0; list && i < d->nvod_count; ++i) {
    DvbEitTS *ts = list[i];
    if (!ts) continue;
    if (ts->searched_mask & (pf ? 1 : 2)) {
      if (pf)
        DVBC_LOG("[DVBCORE][EPG][NVOD]pf has been searched!!!\n");
      else
        DVBC_LOG("[DVBCORE][EPG][NVOD]schedule has been searched!!!\n");
      continue;
    }
    const bool ready = pf ? (ts->flags & EIT_TS_FLAG_PF_READY) != 0 : ts->ready_tag != 0;
    if (!ready || !readyAfterAll(ts, pf)) return ts;
  }
  return nullptr;
}

extern "C" EPGEvent *DvbEitData_findSearchedEvent(DvbEitData *store, const EPGEvent *event) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d || !event) return nullptr;
  for (int i = 0; i < d->event_pool_count; ++i) {
    EPGEvent *kept = d->event_pool[i];
    if (kept && kept->event_id == event->event_id && kept->original_network_id == event->original_network_id &&
        kept->transport_stream_id == event->transport_stream_id && kept->service_id == event->service_id)
      return kept;
  }
  if (d->event_pool_count >= d->event_pool_capacity) {
    const int capacity = d->event_pool_capacity + 4;
    auto *grown = static_cast<EPGEvent **>(
        dvbcore_event_realloc(d->event_pool, sizeof(EPGEvent *) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!grown) return nullptr;
    d->event_pool = grown;
    d->event_pool_capacity = capacity;
  }
  auto *copy = static_cast<EPGEvent *>(dvbcore_event_calloc(1, sizeof(EPGEvent), __FILE__, __LINE__));
  if (!copy) return nullptr;
  *copy = *event;
  if (EPGEvent_copyContents(copy, event) != 0) {
    EPGEvent_freeContents(copy);
    dvbcore_event_free(copy, __FILE__, __LINE__);
    return nullptr;
  }
  d->event_pool[d->event_pool_count++] = copy;
  return copy;
}

extern "C" void DvbEitData_clearEventPool(DvbEitData *store) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d) return;
  for (int i = 0; i < d->event_pool_count; ++i)
    if (EPGEvent *e = d->event_pool[i]) {
      EPGEvent_freeContents(e);
      dvbcore_event_free(e, __FILE__, __LINE__);
      d->event_pool[i] = nullptr;
    }
  d->event_pool_count = 0;
}
