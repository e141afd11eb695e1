// The store's records of the transport streams: finding and making them, the rebuild from the
// NIT, the EIT services across them, the one EIT handle and the inputs of the search steps.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "epg_store.h"

namespace {

constexpr uint32_t kFrequencyTolerance = 4096;
constexpr int kListStep = 8;
constexpr int kAppSlots = 32;

bool sameFrequency(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kFrequencyTolerance; }

DvbEitData *resolve(DvbEitData *store) { return store ? store : DvbEitData_getHandle(); }

DvbEpgParseAppEitFunction g_parseAppEit = nullptr;

template <typename T>
T siProperty(DvbSiManager *si, int id) {
  T v{};
  if (si) DvbSiManager_getProperty(si, id, &v);
  return v;
}

bool grow(DvbEitData *d) {
  if (d->eit_ts_count < d->eit_ts_capacity) return true;
  const int capacity = d->eit_ts_capacity + kListStep;
  auto *list = static_cast<DvbEitTS **>(
      dvbcore_realloc(d->eit_ts_list, sizeof(DvbEitTS *) * static_cast<size_t>(capacity), __FILE__, __LINE__));
  if (!list) return false;
  d->eit_ts_list = list;
  d->eit_ts_capacity = capacity;
  return true;
}

// Operator 3 wants every EIT table of its standby TS, once.
void forceTables(DvbEitData *d, DvbEitTS *ts) {
  if (d->flags & EIT_DATA_FLAG_13) return;
  for (int property : {EIT_TS_PROPERTY_FLAG_ACTUAL_PF, EIT_TS_PROPERTY_FLAG_OTHER_PF,
                       EIT_TS_PROPERTY_FLAG_ACTUAL_SCHEDULE, EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE})
    DvbEitTS_setProperty(ts, property, 1);
  d->flags |= EIT_DATA_FLAG_13;
}

bool standbyIds(DvbEitData *d, uint16_t ids[2]) {
  ids[0] = ids[1] = 0xFFFF;
  if (d->op != 3 || !d->si_manager) return false;
  DvbSiManager_getProperty(d->si_manager, 565, ids);
  return true;
}

DvbEitTS *standbyRecord(DvbEitData *d) {
  uint16_t ids[2];
  return standbyIds(d, ids) ? DvbEitData_findEitTSByIds(d, ids[0], ids[1]) : nullptr;
}

int tsInt(DvbEitTS *ts, int id) {
  int32_t v = 0;
  DvbEpg_tsGetProperty(ts, id, &v);
  return v;
}

}  // namespace

extern "C" void DvbEpg_setParseAppEit(DvbEpgParseAppEitFunction parse) { g_parseAppEit = parse; }

extern "C" DvbEitTS *DvbEitData_findEitTS(DvbEitData *store, DvbTSManager *tsHandle) {
  DvbEitData *d = resolve(store);
  if (!d || !tsHandle) return nullptr;
  if (d->last_found_eit_ts && d->last_found_eit_ts->ts_handle == tsHandle) return d->last_found_eit_ts;
  for (int i = 0; i < d->eit_ts_count; ++i)
    if (d->eit_ts_list[i]->ts_handle == tsHandle) return d->last_found_eit_ts = d->eit_ts_list[i];
  return nullptr;
}

extern "C" DvbEitTS *DvbEitData_findEitTSByFrequency(DvbEitData *store, uint32_t frequency) {
  DvbEitData *d = resolve(store);
  if (!d) return nullptr;
  if (d->last_found_eit_ts && sameFrequency(DvbEitTS_getCachedFrequency(d->last_found_eit_ts), frequency))
    return d->last_found_eit_ts;
  for (int i = 0; i < d->eit_ts_count; ++i)
    if (sameFrequency(DvbEitTS_getCachedFrequency(d->eit_ts_list[i]), frequency))
      return d->last_found_eit_ts = d->eit_ts_list[i];
  return nullptr;
}

extern "C" DvbEitTS *DvbEitData_findEitTSByIds(DvbEitData *store, uint16_t originalNetworkId,
                                               uint16_t transportStreamId) {
  DvbEitData *d = resolve(store);
  for (int i = 0; d && i < d->eit_ts_count; ++i) {
    DvbEitTS *ts = d->eit_ts_list[i];
    if (ts->original_network_id == originalNetworkId && ts->transport_stream_id == transportStreamId) return ts;
  }
  return nullptr;
}

extern "C" DvbEitTS *DvbEitData_getOrCreateEitTS(DvbEitData *store, DvbTSManager *tsHandle) {
  DvbEitData *d = resolve(store);
  if (!d || !tsHandle) return nullptr;
  const uint32_t frequency = DvbTSManager_getFrequency(tsHandle);
  uint16_t onid = 0, tsid = 0;
  DvbTSManager_getIds(tsHandle, &onid, &tsid);
  if (DvbEitTS *ts = DvbEitData_findEitTSByFrequency(d, frequency)) {
    if (ts->original_network_id != onid || ts->transport_stream_id != tsid) {
      DVBC_BREAKPOINT("[DVBCORE][EPG]on_id/ts_id mismatch !!!! now/old = (0x%x/0x%x)/(0x%x/0x%x) \n", onid, tsid,
                      ts->original_network_id, ts->transport_stream_id);
      DvbEitTS_setIds(ts, onid, tsid);
    }
    return ts;
  }
  if (!grow(d)) return nullptr;
  DvbEitTS *ts = DvbEitTS_new(d->si_manager, tsHandle);
  if (!ts) return nullptr;
  d->eit_ts_list[d->eit_ts_count++] = ts;
  return ts;
}

extern "C" int DvbEitData_invalidateAll(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d) return 0;
  for (int i = 0; i < d->eit_ts_count; ++i) DvbEitTS_invalidate(d->eit_ts_list[i]);
  d->last_found_eit_ts = nullptr;
  uint16_t standby[2];
  const bool op3 = standbyIds(d, standby);
  auto *nit = siProperty<DvbNitManager *>(d->si_manager, 501);
  int32_t count = 0;
  if (nit) DvbNitManager_getProperty(nit, 1, &count);
  for (int32_t j = 0; j < count; ++j) {
    void *io = nullptr;
    int32_t index = j;
    std::memcpy(&io, &index, sizeof index);
    DvbNitManager_getProperty(nit, 2, &io);
    auto *handle = static_cast<DvbTSManager *>(io);
    DvbEitTS *ts = handle ? DvbEitData_getOrCreateEitTS(d, handle) : nullptr;
    if (!ts) continue;
    bool reload = !(ts->ts_handle == handle && ts->service_count > 0);
    if (ts->ts_handle != handle) {
      // Taken over from another TS handle: its services belonged to that one.
      const uint32_t cached = DvbEitTS_getCachedFrequency(ts);
      if (d->current_eit_service && d->current_eit_service->eit_ts == ts) d->current_eit_service = nullptr;
      d->cached_eit_service = nullptr;
      DvbEitTS_clearServices(ts);
      DvbEitTS_setCachedFrequency(ts, cached);
    }
    DvbEitTS_attachTS(ts, handle);
    if (op3 && ts->original_network_id == standby[0] && ts->transport_stream_id == standby[1]) {
      forceTables(d, ts);
      reload = false;
    }
    DvbEitTS_setCachedFrequency(ts, DvbTSManager_getFrequency(handle));
    if (reload) DvbEitTS_loadDeliveryFlags(ts);
    DvbEitTS_checkEitServiceUpdate(ts);
  }
  // Records of transport streams the NIT no longer lists go; the others keep their order.
  int kept = 0;
  for (int i = 0; i < d->eit_ts_count; ++i) {
    DvbEitTS *ts = d->eit_ts_list[i];
    if (ts->flags2 & EIT_TS_FLAG2_INVALID) {
      if (d->current_eit_ts == ts) d->current_eit_ts = nullptr;
      if (d->acquiring_eit_ts == ts) d->acquiring_eit_ts = nullptr;
      if (d->current_eit_service && d->current_eit_service->eit_ts == ts) d->current_eit_service = nullptr;
      if (d->last_found_eit_ts == ts) d->last_found_eit_ts = nullptr;
      DvbEitTS_delete(ts);
    } else {
      d->eit_ts_list[kept++] = ts;
    }
  }
  d->eit_ts_count = kept;
  d->flags &= ~(3u << 16);
  d->cached_eit_service = nullptr;
  return 1;
}

extern "C" DvbEitService *DvbEpg_findEitService(DvbEitData *store, uint16_t onid, uint16_t tsid, uint16_t sid,
                                                   uint32_t frequency) {
  DvbEitData *d = resolve(store);
  if (!d) return nullptr;
  // The last service found answers only for its own ids: one never synchronised with the SDT
  // (frequency stamp 0) must not take the events of another service.
  if (DvbEitService *c = d->cached_eit_service)
    if (c->original_network_id == onid && c->transport_stream_id == tsid && c->service_id == sid) return c;
  for (int i = 0; i < d->eit_ts_count; ++i) {
    DvbEitTS *ts = d->eit_ts_list[i];
    if (frequency == 0) {
      const bool onidMatch = onid == 0xFFFF || ts->original_network_id == 0xFFFF || ts->original_network_id == onid;
      const bool tsidMatch = tsid == 0xFFFF || ts->transport_stream_id == tsid;
      if (!onidMatch || !tsidMatch) continue;
      DvbEitService *s = DvbEitTS_findService(ts, onid, tsid, sid);
      if (s || (onid != 0xFFFF && tsid != 0xFFFF)) return d->cached_eit_service = s;
    } else if (ts->ts_handle && sameFrequency(DvbTSManager_getFrequency(ts->ts_handle), frequency)) {
      return d->cached_eit_service = DvbEitTS_findService(ts, 0xFFFF, 0xFFFF, sid);
    }
  }
  return nullptr;
}

extern "C" DvbEitService *DvbEitData_getEitServiceOfService(DvbEitData *store, SDTService *service) {
  if (!service) return nullptr;
  uint16_t ids[3] = {0, 0, 0};
  if (SDTService_getProperty(service, SERVICE_PROP_IDS, ids) != 0) return nullptr;
  return DvbEpg_findEitService(store, ids[0], ids[1], ids[2], 0);
}

extern "C" int DvbEitData_getServiceCount(DvbEitData *store, int all) {
  DvbEitData *d = resolve(store);
  if (!d) return 0;
  if (!all) {
    DvbEitTS *ts = DvbEitData_findEitTS(d, siProperty<DvbTSManager *>(d->si_manager, 502));
    return ts ? ts->service_count : 0;
  }
  int total = 0;
  for (int i = 0; i < d->eit_ts_count; ++i) total += d->eit_ts_list[i]->service_count;
  return total;
}

extern "C" DvbEitService *DvbEitData_getServiceByIndex(DvbEitData *store, int all, int index) {
  DvbEitData *d = resolve(store);
  if (!d || index < 0) return nullptr;
  if (!all) {
    DvbEitTS *ts = DvbEitData_findEitTS(d, siProperty<DvbTSManager *>(d->si_manager, 502));
    return ts && index < ts->service_count ? ts->services[index] : nullptr;
  }
  for (int i = 0; i < d->eit_ts_count; ++i) {
    DvbEitTS *ts = d->eit_ts_list[i];
    if (index < ts->service_count) return ts->services[index];
    index -= ts->service_count;
  }
  return nullptr;
}

extern "C" DvbEitHandle *DvbEitData_findEitHandle(DvbEitData *store, int id) {
  DvbEitData *d = resolve(store);
  return d && (d->eit_handle.flags & 1u) && d->eit_handle.id == id ? &d->eit_handle : nullptr;
}

extern "C" DvbEitHandle *DvbEitData_getEitHandle(DvbEitData *store, uint16_t onid, uint16_t tsid) {
  DvbEitData *d = resolve(store);
  if (!d) return nullptr;
  DvbEitHandle &h = d->eit_handle;
  // A handle reset for a stream switch stays taken with its ids cleared: it serves no stream
  // and is taken again for the next one.
  const bool serving = (h.flags & 1u) && (h.original_network_id != 0 || h.transport_stream_id != 0);
  if (!serving) {
    h.flags |= 1u;
    h.original_network_id = onid;
    h.transport_stream_id = tsid;
    return &h;
  }
  return h.original_network_id == onid && h.transport_stream_id == tsid ? &h : nullptr;
}

extern "C" int DvbEitData_setAppEitSlot(DvbEitData *store, int slot, uint32_t frequency) {
  DvbEitData *d = resolve(store);
  if (!d) return -1;
  if (slot < 0 || slot >= kAppSlots) {
    DVBC_LOG("[DVBCORE][EPG] application EIT slot %d refused: slots are 0 to 31\n", slot);
    return -1;
  }
  d->app_eit_slots[slot] = frequency;
  return 0;
}

extern "C" int DvbEitData_notifyRequest(DvbEitData *store, int requestIndex, uint32_t frequency) {
  return DvbEitData_setAppEitSlot(store, requestIndex, frequency);
}

extern "C" int DvbEitData_processAppEitSlots(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d || (d->local_flags & 3u) == 3u) return 0;
  for (uint32_t &slot : d->app_eit_slots) {
    if (!slot) continue;
    auto *nit = siProperty<DvbNitManager *>(d->si_manager, 501);
    uint16_t onid = 0xFFFF, tsid = 0xFFFF;
    DvbTSManager *handle = nit ? DvbNitManager_findTS(nit, &onid, &tsid, slot) : nullptr;
    if (!handle) return 0;  // this slot waits; the others wait behind it
    slot = 0;
    DvbEitTS *ts = DvbEitData_findEitTS(d, handle);
    if (ts && g_parseAppEit) g_parseAppEit(ts);
    return 1;
  }
  return 0;
}

extern "C" void DvbEitData_setServiceRequests(DvbEitData *store, DvbEitService **services, int count) {
  DvbEitData *d = resolve(store);
  if (!d) {
    if (services) dvbcore_free(services, __FILE__, __LINE__);
    return;
  }
  if (!d->service_requests) {
    d->service_requests = services;
    d->service_requests_count = count;
    return;
  }
  if (d->service_requests2) dvbcore_free(d->service_requests2, __FILE__, __LINE__);
  d->service_requests2 = services;
  d->service_requests2_count = count;
}

extern "C" void DvbEitData_processServiceRequests(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d) return;
  auto walk = [](DvbEitService **&list, int32_t &count) {
    for (int i = 0; list && i < count; ++i)
      if (DvbEitService *s = list[i]) DvbEitTS_requestServiceData(s->eit_ts, s);
    if (list) dvbcore_free(list, __FILE__, __LINE__);
    list = nullptr;
    count = 0;
  };
  walk(d->service_requests, d->service_requests_count);
  walk(d->service_requests2, d->service_requests2_count);
}

extern "C" void DvbEitData_markContentType(DvbEitData *store, uint32_t value) {
  DvbEitData *d = resolve(store);
  if (d) d->content_map[(value & 0xFFFF) >> 12] &= static_cast<uint16_t>(~(1u << ((value >> 8) & 0xF)));
}

extern "C" const uint16_t *DvbEitData_getContentMap(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  return d ? d->content_map : nullptr;
}

extern "C" int DvbEitData_hasOtherScheduleTS(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  for (int i = 0; d && i < d->eit_ts_count; ++i)
    if (tsInt(d->eit_ts_list[i], EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE)) return 1;
  return 0;
}

extern "C" DvbEitTS *DvbEitData_nextOtherScheduleTS(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d) return nullptr;
  if (d->op == 3) {
    DvbEitTS *ts = standbyRecord(d);
    if (!ts || tsInt(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE) != 0) return nullptr;
    DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, 1);
    return ts;
  }
  if (!(d->search_flags & 0x8)) return nullptr;
  for (int i = 0; i < d->eit_ts_count; ++i) {
    DvbEitTS *ts = d->eit_ts_list[i];
    if (!tsInt(ts, EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE) || tsInt(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE) != 0)
      continue;
    DVBC_LOG("[DVBCORE][EPG]frequency  = %x other schedule not ready!!!\n",
             static_cast<unsigned>(tsInt(ts, EIT_TS_PROPERTY_FREQUENCY)));
    DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, 2);
    return ts;
  }
  return nullptr;
}

extern "C" int DvbEitData_needOtherSchedules(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d) return 0;
  if ((d->flags & (1u << 5)) && (d->flags & EIT_DATA_FLAG_EIT_RECEIVED)) return 0;
  if (d->op == 3) {
    DvbEitTS *ts = standbyRecord(d);
    if (!ts) {
      DVBC_BREAKPOINT("[DVBCORE][EPG]miss epg frequency info.........\n");
      return 0;
    }
    return tsInt(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE) == 1 ? 1 : 0;
  }
  for (int i = 0; i < d->eit_ts_count; ++i) {
    DvbEitTS *ts = d->eit_ts_list[i];
    if (tsInt(ts, EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE) && tsInt(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE) != 1) {
      DVBC_LOG("[DVBCORE][EPG]need search other schedule.........\n");
      return 1;
    }
  }
  return 0;
}

extern "C" void DvbEitData_resetOtherScheduleState(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d) return;
  d->flags &= ~(1u << 5);
  for (int i = 0; i < d->eit_ts_count; ++i) {
    DvbEitTS *ts = d->eit_ts_list[i];
    if (!tsInt(ts, EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE)) continue;
    DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER, 0);
    DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, 0);
  }
}

extern "C" int DvbEitData_findNvodInNit(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d) return 0;
  auto *nit = siProperty<DvbNitManager *>(d->si_manager, 501);
  int32_t count = 0;
  if (nit) DvbNitManager_getProperty(nit, 1, &count);
  for (int32_t j = 0; j < count; ++j) {
    void *io = nullptr;
    std::memcpy(&io, &j, sizeof j);
    DvbNitManager_getProperty(nit, 2, &io);
    DvbSdtManager *sdt = io ? DvbTSManager_getSdt(static_cast<DvbTSManager *>(io)) : nullptr;
    const int services = sdt ? DvbSdtManager_getServiceCount(sdt, 1) : 0;
    for (int i = 0; i < services; ++i) {
      SDTService *service = DvbSdtManager_getServiceByIndex(sdt, i);
      int32_t type = 0;
      if (service) SDTService_getProperty(service, SERVICE_PROP_TYPE, &type);
      if (type == 4) return 1;
    }
  }
  return 0;
}

extern "C" DvbEitTS *DvbEitData_nextConfiguredFrequencyTS(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  auto *api = d ? static_cast<ConfigureApi *>(d->config) : nullptr;
  if (!api) return nullptr;
  int32_t count = 0;
  Configure_getValue(api, 109, &count);
  for (int32_t i = 0; i < count; ++i) {
    intptr_t io = i;
    if (Configure_getValue(api, 110, &io) != 0 || !io) continue;
    uint32_t frequency = 0;
    Configure_getEitDeliveryValue(reinterpret_cast<const EitDeliveryRecord *>(io), 364, &frequency);
    for (int k = 0; k < d->eit_ts_count; ++k) {
      DvbEitTS *ts = d->eit_ts_list[k];
      if (!sameFrequency(static_cast<uint32_t>(tsInt(ts, EIT_TS_PROPERTY_FREQUENCY)), frequency) ||
          tsInt(ts, EIT_TS_PROPERTY_FLAG_STARTUP_TAKEN) != 0)
        continue;
      DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_FLAG_STARTUP_TAKEN, 1);
      return ts;
    }
  }
  return nullptr;
}
