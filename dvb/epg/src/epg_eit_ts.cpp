// The EIT records of a transport stream and its services: creation, identity, the services
// array and the property tables.
#include <cstring>

#include "configure.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "epg_eit.h"
#include "epg_store.h"
#include "sdk_time.h"

namespace {

void setBit(uint32_t &word, uint32_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); }
// Gives exactly 0 or 1 whatever the position of the bit, so a flag in the top bit does not come
// out as a negative number.
int bit(uint32_t word, uint32_t mask) { return (word & mask) ? 1 : 0; }
void put(void *io, int32_t v) { std::memcpy(io, &v, sizeof v); }
int32_t in(const void *io) {
  int32_t v = 0;
  std::memcpy(&v, io, sizeof v);
  return v;
}

// The boolean flag properties of the TS: id, word (0 flags, 1 flags2), bit.
struct FlagProperty {
  int id;
  int word;
  uint32_t mask;
};
// Shared by the getter and the setter, which both look here before their switch; a flag added here
// becomes readable and writable at once. EIT_TS_PROPERTY_FLAG_INVALID is left to the getter's
// switch and so cannot be set as a property.
constexpr FlagProperty kFlags[] = {
    {EIT_TS_PROPERTY_FLAG_24, 0, EIT_TS_FLAG_24},
    {EIT_TS_PROPERTY_FLAG_SEARCHED, 0, EIT_TS_FLAG_SEARCHED},
    {EIT_TS_PROPERTY_FLAG_SCHEDULE_OBTAINED, 0, EIT_TS_FLAG_SCHEDULE_OBTAINED},
    {EIT_TS_PROPERTY_FLAG_NVOD_FOUND, 0, EIT_TS_FLAG_NVOD_FOUND},
    {EIT_TS_PROPERTY_FLAG_ACTUAL_PF, 0, EIT_TS_FLAG_ACTUAL_PF},
    {EIT_TS_PROPERTY_FLAG_OTHER_PF, 0, EIT_TS_FLAG_OTHER_PF},
    {EIT_TS_PROPERTY_FLAG_ACTUAL_SCHEDULE, 0, EIT_TS_FLAG_ACTUAL_SCHEDULE},
    {EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE, 0, EIT_TS_FLAG_OTHER_SCHEDULE},
    {EIT_TS_PROPERTY_FLAG_PF_CONTENT, 0, EIT_TS_FLAG_PF_CONTENT},
    {EIT_TS_PROPERTY_FLAG_25, 1, EIT_TS_FLAG2_25},
    {EIT_TS_PROPERTY_FLAG_STARTUP_TAKEN, 1, EIT_TS_FLAG2_STARTUP_TAKEN},
};

// Null means the id is not a table flag, and the caller goes on to the bit fields and then its
// switch.
const FlagProperty *flagProperty(int id) {
  for (const auto &f : kFlags)
    if (f.id == id) return &f;
  return nullptr;
}

// Bit fields of the flags word: id, shift, width mask.
struct FieldProperty {
  int id;
  int shift;
  uint32_t mask;
};
// The masks are given before shifting: 0xF is a four-bit field, 0x3 a two-bit one. Reading shifts
// down and then masks; writing masks and then shifts up.
constexpr FieldProperty kFields[] = {
    {EIT_TS_PROPERTY_PF_SOURCE, EIT_TS_PF_SOURCE_SHIFT, 0xF},
    {EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, EIT_TS_OTHER_SCHEDULE_SHIFT, 0x3},
    {EIT_TS_PROPERTY_OTHER_PF_STATE, EIT_TS_OTHER_PF_SHIFT, 0x3},
};

const FieldProperty *fieldProperty(int id) {
  for (const auto &f : kFields)
    if (f.id == id) return &f;
  return nullptr;
}

// Days from 1970-01-01 to the first of January of `year` (proleptic Gregorian).
int daysToYear(int year) {
  // Leap days are counted through the year before, since January 1 precedes the year's own leap
  // day. For 1973: 365 * 3 = 1095, plus 478 - 477 = 1 for 1972, gives 1096.
  const int y = year - 1;
  return 365 * (year - 1970) + (y / 4 - y / 100 + y / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

int currentYear() {
  const int64_t now = sdk_time_getWallClock(nullptr);
  const SdkTm *tm = sdk_localtime(&now);
  return tm ? tm->tm_year + 1900 : 1970;
}

int unknown(const char *function, int property) {
  DVBC_BREAKPOINT("[DVBCORE][EPG][%s] name = %d is unknown!!!\n", function, property);
  return 1;
}

}  // namespace

// `yday` counts from 0 and one is added, so 1970-01-01 is day 1, not 0. The slot numbers depend on
// this offset.
extern "C" int DvbEit_daysSince1970(int year, int yday) { return daysToYear(year) + yday + 1; }
// Consecutive days take consecutive slots and wrap around: 2024-01-01 is day 19724, slot 14 of 15,
// and the next day is slot 0. Days 15 apart share a slot, so the date stored in a slot decides
// which one it holds. Dates before 1970 could give a negative index and must not be passed.
extern "C" int DvbEit_slotOfDay(int year, int yday) { return DvbEit_daysSince1970(year, yday) % EIT_DAY_SLOTS; }

// The record starts zeroed and keeps both handles without owning them. Without a TS handle the ids
// stay 0 until setIds or updateIds provides them.
extern "C" DvbEitTS *DvbEitTS_new(DvbSiManager *siManager, DvbTSManager *tsHandle) {
  auto *ts = static_cast<DvbEitTS *>(dvbcore_calloc(1, sizeof(DvbEitTS), __FILE__, __LINE__));
  if (!ts) return nullptr;
  ts->si_manager = siManager;
  ts->ts_handle = tsHandle;
  if (tsHandle) DvbTSManager_getIds(tsHandle, &ts->original_network_id, &ts->transport_stream_id);
  // The P/F source field starts at 2. The plain assignment loses nothing because the other flags
  // are still zero here.
  ts->flags = 2u << EIT_TS_PF_SOURCE_SHIFT;
  return ts;
}

// Drops the services and the cached frequency but keeps the TS record, its ids and its flags. The
// store's references go first because the ownership test reads `current->eit_ts`, which would be
// freed memory after the deletions.
extern "C" void DvbEitTS_clearServices(DvbEitTS *ts) {
  if (!ts) return;
  // The store's current service must not outlive its record.
  DvbEitService *current = nullptr;
  // A TS without services cannot own the current one, so the store is not asked.
  if (ts->service_count > 0 && DvbEitData_getProperty(nullptr, EIT_DATA_PROP_CURRENT_SERVICE, &current) >= 0 &&
      current && current->eit_ts == ts)
    DvbEitData_setProperty(nullptr, EIT_DATA_PROP_CURRENT_SERVICE, 0);
  // Nor the last service its look-ups found.
  DvbEitData_forgetServicesOf(ts);
  for (int i = 0; i < ts->service_count; ++i) DvbEitService_delete(ts->services[i]);
  if (ts->services) dvbcore_free(ts->services, __FILE__, __LINE__);
  ts->services = nullptr;
  ts->service_count = ts->service_capacity = 0;
  // The cached frequency is lost here; a caller that still needs it must save it first, as
  // checkEitServiceUpdate does.
  ts->frequency = 0;
}

extern "C" void DvbEitTS_delete(DvbEitTS *ts) {
  if (!ts) return;
  // The services must go before the record, whose array is the way to reach them. The TS handle
  // and SI manager are not released.
  DvbEitTS_clearServices(ts);
  dvbcore_free(ts, __FILE__, __LINE__);
}

// Undoes DvbEitTS_invalidate: the handle is set and the invalid flag cleared. Ids, services and
// events stay as they were.
extern "C" void DvbEitTS_attachTS(DvbEitTS *ts, DvbTSManager *tsHandle) {
  if (!ts) return;
  ts->ts_handle = tsHandle;
  ts->flags2 &= ~EIT_TS_FLAG2_INVALID;
}

// Detaches the TS handle but keeps the services and their events, so the record can be attached
// again later without being rebuilt.
extern "C" void DvbEitTS_invalidate(DvbEitTS *ts) {
  if (!ts) return;
  ts->ts_handle = nullptr;
  ts->flags2 |= EIT_TS_FLAG2_INVALID;
}

// Changes the TS record alone; its services keep their own copies of the ids. DvbEitTS_updateIds
// changes both.
extern "C" void DvbEitTS_setIds(DvbEitTS *ts, uint16_t originalNetworkId, uint16_t transportStreamId) {
  if (!ts) return;
  ts->original_network_id = originalNetworkId;
  ts->transport_stream_id = transportStreamId;
}

// 0xFFFF means leave that id unchanged. Ids of 0x0001 and 0xFFFF replace the network id in the TS
// and its services and keep the transport stream ids.
extern "C" void DvbEitTS_updateIds(DvbEitTS *ts, uint16_t originalNetworkId, uint16_t transportStreamId) {
  if (!ts) return;
  if (originalNetworkId != 0xFFFF) ts->original_network_id = originalNetworkId;
  if (transportStreamId != 0xFFFF) ts->transport_stream_id = transportStreamId;
  for (int i = 0; i < ts->service_count; ++i) {
    if (originalNetworkId != 0xFFFF) ts->services[i]->original_network_id = originalNetworkId;
    if (transportStreamId != 0xFFFF) ts->services[i]->transport_stream_id = transportStreamId;
  }
}

extern "C" uint32_t DvbEitTS_getCachedFrequency(const DvbEitTS *ts) { return ts ? ts->frequency : 0; }
extern "C" void DvbEitTS_setCachedFrequency(DvbEitTS *ts, uint32_t frequency) {
  // Services remember the frequency they were filled at, so a new value here makes the next
  // checkEitServiceUpdate drop and rebuild them.
  if (ts) ts->frequency = frequency;
}

extern "C" uint64_t DvbEitTS_getCountdown(const DvbEitTS *ts) {
  // The 64-bit value is kept as two 32-bit words, low word first: {5, 1} reads as 0x100000005.
  return ts ? (static_cast<uint64_t>(ts->countdown[1]) << 32 | ts->countdown[0]) : 0;
}

extern "C" void DvbEitTS_setCountdown(DvbEitTS *ts, uint64_t milliseconds) {
  if (!ts) return;
  ts->countdown[0] = static_cast<uint32_t>(milliseconds);
  ts->countdown[1] = static_cast<uint32_t>(milliseconds >> 32);
}

extern "C" void DvbEitTS_decreaseCountdown(DvbEitTS *ts, uint64_t elapsed) {
  const uint64_t now = DvbEitTS_getCountdown(ts);
  // Stops at zero rather than wrapping: 500 less 800 gives 0. A null TS reads as 0 and so is not
  // written to.
  if (now) DvbEitTS_setCountdown(ts, now > elapsed ? now - elapsed : 0);
}

extern "C" int DvbEitTS_getOtherScheduleState(const DvbEitTS *ts) {
  return ts ? static_cast<int>((ts->flags >> EIT_TS_OTHER_SCHEDULE_SHIFT) & 3) : 0;
}

extern "C" int DvbEitTS_totalScheduleEvents(const DvbEitTS *ts) {
  int total = 0;
  // The loop condition also covers a null TS, which gives a total of 0.
  for (int i = 0; ts && i < ts->service_count; ++i) total += ts->services[i]->schedule_count;
  return total;
}

namespace {
// Reads `ts` without a null test; its callers check first.
int pfTotal(const DvbEitTS *ts) {
  int total = 0;
  for (int i = 0; i < ts->service_count; ++i) total += ts->services[i]->pf_count;
  return total;
}
}  // namespace

extern "C" void DvbEitTS_dump(const DvbEitTS *ts) {
  if (!ts) return;
  DVBC_LOG("[DVBCORE][EPG][SDT] 0x%x/0x%x(%d services) : time updated=%u, now=%u ====== \n", ts->original_network_id,
           ts->transport_stream_id, ts->service_count, ts->countdown[0], ts->countdown[1]);
  DVBC_LOG("[DVBCORE][EPG]\ttotal schedule/PF number = %d/%d.\n", 0, pfTotal(ts));
}

// The service points back to its TS but is not yet in the TS's array; DvbEitTS_addService puts it
// there.
extern "C" DvbEitService *DvbEitService_new(DvbEitTS *ts) {
  auto *s = static_cast<DvbEitService *>(dvbcore_calloc(1, sizeof(DvbEitService), __FILE__, __LINE__));
  if (!s) return nullptr;
  s->eit_ts = ts;
  s->event_size = static_cast<int32_t>(sizeof(EPGEvent));
  return s;
}

extern "C" void DvbEitService_delete(DvbEitService *service) {
  if (!service) return;
  // The events must be released while the service still holds them. The TS's array is not touched,
  // so the caller has to drop its own pointer, as clearServices does.
  DvbEitService_eliminateEvents(service, 3, 0, 0);
  dvbcore_free(service, __FILE__, __LINE__);
}

// 0xFFFF as network or transport stream id matches whatever the service holds, while the service
// id is compared exactly. A service id of 0xFFFF without an exact match falls back to the first
// service.
extern "C" DvbEitService *DvbEitTS_findService(DvbEitTS *ts, uint16_t originalNetworkId, uint16_t transportStreamId,
                                               uint16_t serviceId) {
  if (!ts) return nullptr;
  for (int i = 0; i < ts->service_count; ++i) {
    DvbEitService *s = ts->services[i];
    if ((originalNetworkId == 0xFFFF || s->original_network_id == originalNetworkId) &&
        (transportStreamId == 0xFFFF || s->transport_stream_id == transportStreamId) && s->service_id == serviceId)
      return s;
  }
  return serviceId == 0xFFFF && ts->service_count > 0 ? ts->services[0] : nullptr;
}

// With `create` zero an existing match is returned instead of a new service; non-zero skips the
// search and appends. The TS owns the result, and null means that an allocation failed or `ts` was
// null.
extern "C" DvbEitService *DvbEitTS_addService(DvbEitTS *ts, uint16_t originalNetworkId, uint16_t transportStreamId,
                                              uint16_t serviceId, int create) {
  if (!ts) return nullptr;
  DVBC_LOG("[DVBCORE][EPG][EIT] new service!! TS Handle = 0x%x on_id/ts_id/service_id = %x/%x/%x flag_create = %d\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(ts->ts_handle)), originalNetworkId, transportStreamId,
           serviceId, create);
  if (!create)
    if (DvbEitService *found = DvbEitTS_findService(ts, originalNetworkId, transportStreamId, serviceId)) return found;
  if (ts->service_count >= ts->service_capacity) {
    // The array grows by four entries: a full array of 4 becomes 8. The result goes to a separate
    // variable so that a failed realloc leaves the old array in use.
    const int capacity = ts->service_capacity + 4;
    auto *grown = static_cast<DvbEitService **>(
        dvbcore_realloc(ts->services, sizeof(DvbEitService *) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!grown) return nullptr;
    ts->services = grown;
    ts->service_capacity = capacity;
  }
  DvbEitService *s = DvbEitService_new(ts);
  if (!s) return nullptr;
  s->original_network_id = originalNetworkId;
  s->transport_stream_id = transportStreamId;
  s->service_id = serviceId;
  // Counted once the service exists and has its ids, so a failed allocation leaves no null entry
  // for the loops that read the services unchecked.
  ts->services[ts->service_count++] = s;
  DVBC_LOG("[DVBCORE][EPG][EIT] new service!! TS Handle = 0x%x service handle = %x service_num = %d "
           "on_id/ts_id/service_id = %x/%x/%x\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(ts->ts_handle)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), ts->service_count, originalNetworkId,
           transportStreamId, serviceId);
  return s;
}

namespace {

int32_t sdtInt(SDTService *service, int id) {
  // Starts at 0 because the call's result is not looked at: a property that writes nothing reads
  // as 0.
  int32_t v = 0;
  SDTService_getProperty(service, id, &v);
  return v;
}

void logDeleted(const DvbEitTS *ts) {
  for (int i = 0; i < ts->service_count; ++i) {
    const DvbEitService *s = ts->services[i];
    DVBC_LOG("[DVBCORE][EPG][EIT] delete eit service!! on_id = %x ts_id= %x service_id = %x handle = 0x%x\n",
             s->original_network_id, s->transport_stream_id, s->service_id,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
  }
}

}  // namespace

// Brings the services in line with the SDT. A frequency change discards them all first; otherwise
// existing ones are reused and missing ones added. Services no longer in the SDT are not removed
// here. The result is 0 in all cases.
extern "C" int DvbEitTS_checkEitServiceUpdate(DvbEitTS *ts) {
  if (!ts) return 0;
  DvbSdtManager *sdt = ts->ts_handle ? DvbTSManager_getSdt(ts->ts_handle) : nullptr;
  bool hadServices = ts->service_count > 0;
  // The first service stands for the whole array.
  if (hadServices && ts->services[0]->frequency != ts->frequency) {
    // The TS moved to another frequency: its services are built again from the SDT.
    DVBC_BREAKPOINT("[DVBCORE][EPG][EIT] frequency mismatch!!! old/now = %x/%x\n", ts->frequency,
                    ts->services[0]->frequency);
    logDeleted(ts);
    // Saved across clearServices, which sets it to 0; the new services are stamped with it below.
    const uint32_t frequency = ts->frequency;
    DvbEitTS_clearServices(ts);
    ts->frequency = frequency;
    hadServices = false;
  }
  // Without an SDT the count is 0, so nothing is added. After a frequency change the TS then stays
  // without services until a later check finds them.
  const int count = sdt ? DvbSdtManager_getServiceCount(sdt, 0) : 0;
  DVBC_LOG("[DvbEitTS_checkEitServiceUpdate]numServices = %d  frequency = 0x%x\n", count, ts->frequency);
  for (int i = 0; i < count; ++i) {
    SDTService *service = DvbSdtManager_getServiceByIndex(sdt, i);
    uint16_t ids[3] = {0, 0, 0};
    // SDTService_getProperty reports success as 0, unlike the EIT property functions, which return
    // 1.
    if (!service || SDTService_getProperty(service, SERVICE_PROP_IDS, ids) != 0) continue;
    // An array that was empty at the start needs no search, so entries are appended directly;
    // otherwise a known service is looked up first.
    DvbEitService *s = DvbEitTS_addService(ts, ids[0], ids[1], ids[2], hadServices ? 0 : 1);
    // A service already filled at this frequency is left alone. Frequency 0 does not count as
    // filled, so such services are read from the SDT again at each check.
    if (!s || (s->frequency == ts->frequency && s->frequency != 0)) continue;
    s->service_type = static_cast<uint8_t>(sdtInt(service, SERVICE_PROP_TYPE));
    s->original_network_id = ids[0];
    s->transport_stream_id = ids[1];
    s->service_id = ids[2];
    uintptr_t pmt = 0;
    SDTService_getProperty(service, SERVICE_PROP_PMT, &pmt);
    // Clears just the three flags taken from the SDT, so the parsing and has-EIT flags of an
    // existing service survive.
    uint32_t flags = s->flags & ~(EIT_SERVICE_FLAG_SDT | EIT_SERVICE_FLAG_SDT36 | EIT_SERVICE_FLAG_SDT37);
    if (pmt) flags |= EIT_SERVICE_FLAG_SDT;
    if (sdtInt(service, SERVICE_PROP_EIT_PF_FLAG) & 1) flags |= EIT_SERVICE_FLAG_SDT36;
    if (sdtInt(service, SERVICE_PROP_EIT_SCHEDULE_FLAG) & 1) flags |= EIT_SERVICE_FLAG_SDT37;
    s->flags = flags;
    // Set last, as the mark that this service is filled; the test above skips it on the next
    // check.
    s->frequency = ts->frequency;
  }
  return 0;
}

extern "C" int64_t DvbEitService_getFrequency(const DvbEitService *service) {
  // -1 tells a missing service from one whose frequency is still 0.
  return service ? static_cast<int64_t>(service->frequency) : -1;
}

// Sets four table switches from the delivery record near the TS frequency, or from a default
// record. If neither is found, the switches keep their values.
extern "C" void DvbEitTS_loadDeliveryFlags(DvbEitTS *ts) {
  if (!ts || !ts->si_manager || !ts->si_manager->configuration) return;
  auto *api = static_cast<ConfigureApi *>(ts->si_manager->configuration);
  const uint32_t frequency = ts->ts_handle ? DvbTSManager_getFrequency(ts->ts_handle) : ts->frequency;
  int32_t count = 0;
  Configure_getValue(api, 90, &count);
  const SearchDeliveryRecord *chosen = nullptr;
  for (int32_t i = 0; i < count && !chosen; ++i) {
    // `io` passes the index in and brings the record pointer back, hence the pointer-sized
    // integer.
    intptr_t io = i;
    if (Configure_getValue(api, 91, &io) != 0 || !io) continue;
    const auto *record = reinterpret_cast<const SearchDeliveryRecord *>(io);
    uint32_t at = 0;
    Configure_getSearchDeliveryValue(record, 338, &at);
    // Both values are unsigned, so the smaller is subtracted from the larger; a plain difference
    // could wrap to a huge number. The first record within 4096 is taken, even if a later one is
    // nearer: 474004000 matches 474000000, 474005000 does not.
    const uint32_t distance = at > frequency ? at - frequency : frequency - at;
    if (distance <= 4096) chosen = record;
  }
  if (!chosen) {
    intptr_t io = 0;
    if (Configure_getValue(api, 89, &io) != 0 || !io) return;
    chosen = reinterpret_cast<const SearchDeliveryRecord *>(io);
  }
  // Fields 349-352: actual P/F, actual schedule, other schedule, other P/F.
  const struct {
    int field, property;
  } kSwitches[] = {{349, EIT_TS_PROPERTY_FLAG_ACTUAL_PF},
                   {350, EIT_TS_PROPERTY_FLAG_ACTUAL_SCHEDULE},
                   {351, EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE},
                   {352, EIT_TS_PROPERTY_FLAG_OTHER_PF}};
  for (const auto &sw : kSwitches) {
    // Starts at 0, so a field that writes nothing switches its property off.
    uint32_t on = 0;
    Configure_getSearchDeliveryValue(chosen, sw.field, &on);
    DvbEitTS_setProperty(ts, sw.property, on != 0);
  }
}

// The flag table comes first, then the bit fields, then the switch. Null arguments give 0; other
// calls give 1, even for an unknown property.
extern "C" int DvbEpg_tsGetProperty(DvbEitTS *ts, int property, void *io) {
  if (!ts || !io) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][DvbEitTS_getProperty]serious error!!! ts handle is NULL!\n");
    return 0;
  }
  if (const FlagProperty *f = flagProperty(property)) {
    put(io, bit(f->word ? ts->flags2 : ts->flags, f->mask));
    return 1;
  }
  if (const FieldProperty *f = fieldProperty(property)) {
    put(io, static_cast<int32_t>((ts->flags >> f->shift) & f->mask));
    return 1;
  }
  switch (property) {
    case EIT_TS_PROPERTY_FLAG_INVALID: put(io, bit(ts->flags2, EIT_TS_FLAG2_INVALID)); return 1;
    case EIT_TS_PROPERTY_CHECK_SEARCH: put(io, DvbEitTS_checkSearch(ts, 0)); return 1;
    case EIT_TS_PROPERTY_SERVICE_COUNT: put(io, ts->service_count); return 1;
    case EIT_TS_PROPERTY_SERVICE_BY_INDEX: {
      // The index is taken out before the service pointer is written over it; the buffer must have
      // room for a pointer. An index out of range gives null.
      const int32_t i = in(io);
      DvbEitService *s = i >= 0 && i < ts->service_count ? ts->services[i] : nullptr;
      std::memcpy(io, &s, sizeof s);
      return 1;
    }
    case EIT_TS_PROPERTY_PF_EVENT_TOTAL: put(io, pfTotal(ts)); return 1;
    case EIT_TS_PROPERTY_FLAG_PF_READY: put(io, bit(ts->flags, EIT_TS_FLAG_PF_READY)); return 1;
    case EIT_TS_PROPERTY_FLAG_SCHEDULE_READY: put(io, bit(ts->flags, EIT_TS_FLAG_SCHEDULE_READY)); return 1;
    case EIT_TS_PROPERTY_SEARCHED_MASK: put(io, ts->searched_mask); return 1;
    case EIT_TS_PROPERTY_TABLE_MASK: put(io, ts->table_mask); return 1;
    case EIT_TS_PROPERTY_READY_TAG: put(io, ts->ready_tag); return 1;
    case EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER:
      // Nothing is written to `io` although the result is 1, so the caller's initial value
      // remains.
      DVBC_LOG("[DVBCORE][EPG][get property] EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER is unsupported!!\n");
      return 1;
    case EIT_TS_PROPERTY_DAY_COMPLETE: {
      int32_t yday = in(io);
      int32_t startYearDay[2] = {0, 0};
      if (yday == -1 && DvbEitData_getProperty(nullptr, EIT_DATA_PROP_START_YEAR_DAY, startYearDay) >= 0)
        yday = startYearDay[1];
      DvbEitService *current = nullptr;
      DvbEitData_getProperty(nullptr, EIT_DATA_PROP_CURRENT_SERVICE, &current);
      // The answer comes from the store's current service, whichever TS that belongs to. Without
      // one, or with a day still negative after the -1 lookup, it is 0.
      put(io, current && yday >= 0 ? current->day_complete[DvbEit_slotOfDay(currentYear(), yday)] : 0);
      return 1;
    }
    case EIT_TS_PROPERTY_IDS: {
      const uint16_t ids[2] = {ts->original_network_id, ts->transport_stream_id};
      std::memcpy(io, ids, sizeof ids);
      return 1;
    }
    case EIT_TS_PROPERTY_TS_HANDLE: std::memcpy(io, &ts->ts_handle, sizeof ts->ts_handle); return 1;
    case EIT_TS_PROPERTY_FREQUENCY:
      // Asked from the TS handle, not taken from the cached frequency; without a handle it is 0.
      put(io, ts->ts_handle ? static_cast<int32_t>(DvbTSManager_getFrequency(ts->ts_handle)) : 0);
      return 1;
    default: return unknown("DvbEitTS_getProperty", property);
  }
}

extern "C" int DvbEitTS_setProperty(DvbEitTS *ts, int property, int value) {
  if (!ts) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][DvbEitTS_setProperty]serious error!!! ts handle is NULL!\n");
    return 0;
  }
  if (const FlagProperty *f = flagProperty(property)) {
    setBit(f->word ? ts->flags2 : ts->flags, f->mask, value != 0);
    return 1;
  }
  if (const FieldProperty *f = fieldProperty(property)) {
    // The old field is cleared before the new bits go in, and bits beyond the width are dropped: 5
    // in a two-bit field is stored as 1.
    ts->flags = (ts->flags & ~(f->mask << f->shift)) | ((static_cast<uint32_t>(value) & f->mask) << f->shift);
    return 1;
  }
  switch (property) {
    // The two ready flags look at the lowest bit alone, so a value of 2 clears them, whereas the
    // table flags above take a non-zero value as set.
    case EIT_TS_PROPERTY_FLAG_PF_READY: setBit(ts->flags, EIT_TS_FLAG_PF_READY, value & 1); return 1;
    case EIT_TS_PROPERTY_FLAG_SCHEDULE_READY: setBit(ts->flags, EIT_TS_FLAG_SCHEDULE_READY, value & 1); return 1;
    case EIT_TS_PROPERTY_SEARCHED_MASK:
      // Bits add up over calls: 0x01 then 0x04 leaves 0x05. A value whose low byte is zero resets
      // the mask, which is the one way to remove bits here.
      if ((value & 0xFF) == 0)
        ts->searched_mask = 0;
      else
        ts->searched_mask |= static_cast<uint8_t>(value);
      return 1;
    case EIT_TS_PROPERTY_TABLE_MASK: ts->table_mask = static_cast<uint8_t>(value); return 1;
    case EIT_TS_PROPERTY_READY_TAG: ts->ready_tag = static_cast<uint8_t>(value); return 1;
    case EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER:
      // Zero clears the process bits; a non-zero value is accepted without effect.
      if (value == 0) ts->flags &= ~EIT_TS_PROCESS_MASK;
      return 1;
    case 16: return 1;
    default: return unknown("DvbEitTS_setProperty", property);
  }
}
