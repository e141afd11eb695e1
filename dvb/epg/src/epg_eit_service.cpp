// The EIT service's properties and its read-only walks over the day slots: the date range,
// the index across days, the earliest slot and the time window.
#include <cstring>

#include "dvbc_data.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "epg_eit.h"
#include "sdk_time.h"

namespace {

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int daysInYear(int year) { return isLeap(year) ? 366 : 365; }

// (year, yday) moved forward by `days`, into the following years as needed.
void addDays(int &year, int &yday, int days) {
  // `yday` counts from 0. The loop subtracts the length of the year being left before `year` moves
  // on: 2023 day 364 plus 1 gives 365, which becomes 2024 day 0.
  yday += days;
  while (yday >= daysInYear(year)) yday -= daysInYear(year++);
}

// Strict comparison: a slot of the same date is not before it. A slot still zeroed from allocation
// has year 0 and so sorts before a present-day date.
bool before(const DvbEitDaySlot &s, int year, int yday) { return s.year < year || (s.year == year && s.yday < yday); }

void today(int &year, int &yday) {
  const int64_t now = sdk_time_getWallClock(nullptr);
  const SdkTm *tm = sdk_localtime(&now);
  // Without a broken-down time the date falls back to the first day of 1970, so callers get a
  // valid pair either way.
  year = tm ? tm->tm_year + 1900 : 1970;
  yday = tm ? tm->tm_yday : 0;
}

// Two decimal digits packed in one byte: 0x59 gives 5 * 10 + 9 = 59.
int bcd(unsigned v) { return static_cast<int>(((v >> 4) & 0xF) * 10 + (v & 0xF)); }

// `io` is an untyped caller buffer, so the value is copied out rather than read through a cast
// pointer, which would assume alignment and type.
int32_t in(const void *io) {
  int32_t v = 0;
  std::memcpy(&v, io, sizeof v);
  return v;
}
void put(void *io, int32_t v) { std::memcpy(io, &v, sizeof v); }
// Writes a full pointer, even for properties whose input in the same buffer was a 32-bit index or
// id. The caller's buffer must be large enough for the pointer.
void putPointer(void *io, const void *p) { std::memcpy(io, &p, sizeof p); }

// Returns 1, the same as a handled property, and leaves the caller's buffer as it was; the result
// therefore does not tell the two apart.
int unknown(const char *function, int property) {
  DVBC_BREAKPOINT("[DVBCORE][EPG][%s] name = %d is unknown!!!\n", function, property);
  return 1;
}

EPGEvent *eventById(DvbEitService *s, uint16_t id) {
  if (id == 0xFFFF) {
    DVBC_LOG("[DVBCORE][EPG]ERR!!![EIT_SERVICE_PROP_EVENT_BY_ID] event_id = 0xffff\n");
    return nullptr;
  }
  // The P/F events are searched before the schedule, so when both hold the id the P/F entry is
  // returned. P/F entries may be null and are skipped.
  for (int i = 0; i < s->pf_count; ++i)
    if (s->pf_events[i] && s->pf_events[i]->event_id == id) return s->pf_events[i];
  for (const auto &slot : s->day_slots)
    for (int i = 0; i < slot.event_count; ++i)
      if (slot.events[i]->event_id == id) return slot.events[i];
  DVBC_LOG("[DVBCORE][EPG][EIT_SERVICE_PROP_EVENT_BY_ID] event_id = 0x%x not found\n", id);
  return nullptr;
}

int startYearDay(int32_t out[2]) { return DvbEitData_getProperty(nullptr, EIT_DATA_PROP_START_YEAR_DAY, out); }

// -1 stands for the store's start day. If that cannot be read, `yday` stays negative and the
// answer is 0. The slot is worked out from the day and the current year.
int dayComplete(DvbEitService *s, int32_t yday) {
  int32_t start[2] = {0, 0};
  if (yday == -1 && startYearDay(start) >= 0) yday = start[1];
  if (yday < 0) return 0;
  int year = 0, unused = 0;
  today(year, unused);
  return s->day_complete[DvbEit_slotOfDay(year, yday)];
}

// A time-shifted list is known by the reference ids of its first event.
bool heldShiftList(const DvbEitService *s, const EPGEvent *first) {
  if (!first) return false;
  for (int i = 0; i < s->shift_list_count; ++i) {
    const auto *list = static_cast<const char *>(s->shift_lists[i]);
    // A list block starts with its 32-bit count; the event pointers follow at offset
    // sizeof(int64_t), as DvbEpg_serviceSetProperty lays them out. Lists without events have no
    // first pointer to compare.
    if (*reinterpret_cast<const int32_t *>(list) <= 0) continue;
    const EPGEvent *held = nullptr;
    std::memcpy(&held, list + sizeof(int64_t), sizeof held);
    if (held && held->reference_service_id == first->reference_service_id &&
        held->reference_event_id == first->reference_event_id)
      return true;
  }
  return false;
}

}  // namespace

// Returns the number of events filed under `days` consecutive dates and reports the slot of the
// earliest date that has events. With no match the slot is 0, which is also a valid slot, so the
// caller must look at the count first.
extern "C" int DvbEitService_findEventByDate(DvbEitService *service, int year, int yday, int days, int *firstSlot) {
  int first = 0;
  int total = 0;
  bool found = false;
  if (service && service->schedule_count > 0 && year >= 0 && yday >= 0 && days >= 1) {
    if (days > EIT_DAY_SLOTS) days = EIT_DAY_SLOTS;
    for (int i = 0; i < days; ++i) {
      int y = year, d = yday;
      // Each date is computed from the original start, not from the previous round, so `i` is the
      // full distance and year ends are handled by addDays.
      addDays(y, d, i);
      for (int k = 0; k < EIT_DAY_SLOTS; ++k) {
        const DvbEitDaySlot &slot = service->day_slots[k];
        if (slot.event_count == 0 || slot.year != y || slot.yday != d) continue;
        // The outer loop goes by date, so the first hit belongs to the earliest date whatever its
        // slot number. If that day sits in slot 14 and the next in slot 0, `first` is 14.
        if (!found) first = k;
        found = true;
        total += slot.event_count;
      }
    }
  }
  if (firstSlot) *firstSlot = first;
  return total;
}

extern "C" int DvbEitService_countRangeEvents(DvbEitService *service) {
  if (!service) return 0;
  // Refiling comes before the count because the search compares the dates stored in the slots. The
  // count and first slot are then kept for later EIT_SERVICE_PROP_RANGE_EVENT reads.
  DvbEitService_refileDaySlots(service);
  int32_t start[2] = {0, 0};
  int32_t days = 0;
  startYearDay(start);
  // An unreadable or non-positive day count is taken as a range of one day.
  if (DvbEitData_getProperty(nullptr, EIT_DATA_PROP_DAYS, &days) < 0 || days <= 0) days = 1;
  int first = 0;
  service->range_count = DvbEitService_findEventByDate(service, start[0], start[1], days, &first);
  service->range_first_slot = first;
  return service->range_count;
}

extern "C" int DvbEitService_getNumEvents(DvbEitService *service) {
  if (!service) return 0;
  DVBC_LOG("[DvbEitService_getNumEvents]1 total_events = %d,service_id = %d\n", service->schedule_count,
           service->service_id);
  // The log shows the whole schedule count, but the result covers the date range alone. The call
  // also renews range_count and range_first_slot.
  return DvbEitService_countRangeEvents(service);
}

// `index` runs across days: each slot passed takes its event count off it. With 3 events in the
// start slot and 2 in the next one visited, index 4 becomes 1, the second event of that next slot.
// An index past the end gives null.
extern "C" EPGEvent *DvbEitService_getEventByDay(DvbEitService *service, int index, int startSlot) {
  if (!service || startSlot < 0 || startSlot >= EIT_DAY_SLOTS || index < 0) return nullptr;
  const DvbEitDaySlot &start = service->day_slots[startSlot];
  const int y0 = start.year, d0 = start.yday;
  if (index < start.event_count) return start.events[index];
  index -= start.event_count;
  // A step of EIT_DAY_SLOTS - 1 is one slot backwards in modulo arithmetic, without a negative
  // operand: from slot 3, (3 + 14) % 15 is 2. It is chosen when the following slot is dated before
  // the start.
  const int step = before(service->day_slots[(startSlot + 1) % EIT_DAY_SLOTS], y0, d0) ? EIT_DAY_SLOTS - 1 : 1;
  // The other 14 slots: coming back to the start slot would hand out its events a second time.
  int k = startSlot;
  for (int n = 1; n < EIT_DAY_SLOTS; ++n) {
    k = (k + step) % EIT_DAY_SLOTS;
    const DvbEitDaySlot &slot = service->day_slots[k];
    // Slots dated before the start day are passed over without reducing `index`, so their events
    // do not shift the numbering.
    if (before(slot, y0, d0)) continue;
    if (index < slot.event_count) return slot.events[index];
    index -= slot.event_count;
  }
  return nullptr;
}

extern "C" int DvbEitService_getEarliestSlot(DvbEitService *service) {
  if (!service || service->schedule_count == 0) return 0;
  int best = -1;
  for (int k = 0; k < EIT_DAY_SLOTS; ++k) {
    const DvbEitDaySlot &slot = service->day_slots[k];
    if (slot.event_count == 0) continue;
    // Slots are compared by their first event alone, and empty ones are skipped above because they
    // have none. On a tie the lower slot number stays.
    if (best < 0 || EPGEvent_compareStart(slot.events[0], service->day_slots[best].events[0]) < 0) best = k;
  }
  return best < 0 ? 0 : best;
}

extern "C" int DvbEitService_countTimeWindow(DvbEitService *service, int dayOffset, int startMinute, int endMinute) {
  if (!service) return 0;
  // Cleared before the early return, so that getWindowEvent cannot serve the previous window after
  // this call finds nothing.
  service->window_count = 0;
  if (service->schedule_count == 0) return 0;
  DvbEitService_refileDaySlots(service);
  int year = 0, yday = 0;
  today(year, yday);
  addDays(year, yday, dayOffset > 0 ? dayOffset : 0);
  const int w0 = startMinute * 60, w1 = endMinute * 60;
  const int zone = static_cast<int>(static_cast<intptr_t>(dvbcore_getTimeZone()));
  for (int k = 0; k < EIT_DAY_SLOTS; ++k) {
    const DvbEitDaySlot &slot = service->day_slots[k];
    if (slot.yday != yday) continue;
    int count = 0;
    for (int i = 0; i < slot.event_count; ++i) {
      const EPGEvent *e = slot.events[i];
      // Start in seconds of the day plus the zone offset: 0x19, 0x30, 0x00 with a zone of 3600
      // gives 68400 + 1800 + 3600 = 73800.
      const int start = bcd(e->start_hour) * 3600 + bcd(e->start_minute) * 60 + bcd(e->start_second) + zone;
      const int end = start + EPGEvent_durationSeconds(e);
      // Takes an event already running at the window start or starting inside it. For minutes 1200
      // to 1260 (72000 to 75600 s), an event from 70200 to 73800 counts; one ending at 72000 or
      // starting at 75600 does not.
      if ((start <= w0 && w0 < end) || (start >= w0 && start < w1)) {
        if (count == 0) {
          // Only the first match is remembered. getWindowEvent adds its index to this position,
          // which relies on the matches being neighbours in the slot.
          service->window_first = i;
          service->window_slot = k;
        }
        ++count;
      }
    }
    service->window_count = count;
    break;
  }
  return service->window_count;
}

extern "C" EPGEvent *DvbEitService_getWindowEvent(DvbEitService *service, int index) {
  if (!service || index < 0 || index >= service->window_count) return nullptr;
  return service->day_slots[service->window_slot].events[service->window_first + index];
}

// `io` carries the input, where a property has one, and then the result; its size depends on the
// property. The return value is 0 for null arguments and otherwise 1, even when the event handed
// back is null.
extern "C" int DvbEpg_serviceGetProperty(DvbEitService *s, int property, void *io) {
  if (!s || !io) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][DvbEitService_getProperty]serious error!!! eit service is NULL!\n");
    return 0;
  }
  switch (property) {
    case EIT_SERVICE_PROP_SDT_FLAG: put(io, (s->flags & EIT_SERVICE_FLAG_SDT) ? 1 : 0); return 1;
    case EIT_SERVICE_PROP_FLAG_PARSING: put(io, (s->flags & EIT_SERVICE_FLAG_PARSING) ? 1 : 0); return 1;
    case EIT_SERVICE_PROP_IDS: {
      const uint16_t ids[3] = {s->original_network_id, s->transport_stream_id, s->service_id};
      std::memcpy(io, ids, sizeof ids);
      return 1;
    }
    // Writes a single byte; the rest of a wider caller variable keeps its old content.
    case EIT_SERVICE_PROP_SERVICE_TYPE: *static_cast<uint8_t *>(io) = s->service_type; return 1;
    case EIT_SERVICE_PROP_FLAG_HAS_EIT: put(io, (s->flags & EIT_SERVICE_FLAG_HAS_EIT) ? 1 : 0); return 1;
    case EIT_SERVICE_PROP_SHIFT_LIST: putPointer(io, s->shift_lists); return 1;
    case EIT_SERVICE_PROP_TIME_SHIFT_LIST_COUNT: put(io, s->shift_list_count); return 1;
    // The id is cut to 16 bits, so an input of -1 becomes 0xFFFF and is refused by eventById.
    case EIT_SERVICE_PROP_EVENT_BY_ID: putPointer(io, eventById(s, static_cast<uint16_t>(in(io)))); return 1;
    case EIT_SERVICE_PROP_RANGE_COUNT: put(io, DvbEitService_getNumEvents(s)); return 1;
    // Uses the count and first slot left by the last range count, so EIT_SERVICE_PROP_RANGE_COUNT
    // must be read before its events.
    case EIT_SERVICE_PROP_RANGE_EVENT: {
      const int32_t i = in(io);
      putPointer(io, i >= 0 && i < s->range_count ? DvbEitService_getEventByDay(s, i, s->range_first_slot) : nullptr);
      return 1;
    }
    case EIT_SERVICE_PROP_PF_REFRESH_COUNT:
      DVBSI_dataControl(12, reinterpret_cast<uintptr_t>(s));
      DVBSI_dataControl(11, reinterpret_cast<uintptr_t>(s));
      // Read after both control calls, so the result includes whatever they changed in the P/F
      // list.
      put(io, s->pf_count);
      return 1;
    case EIT_SERVICE_PROP_PF_EVENT_OR_FOLLOWING: {
      // The following entry is read with one P/F event only when the array holds it.
      const int32_t i = in(io);
      const bool inList = i >= 0 && i < s->pf_count;
      // With one P/F event and a capacity of at least 2, index 1 reads the second array entry
      // although pf_count does not cover it. EIT_SERVICE_PROP_PF_EVENT returns null for the same
      // index.
      const bool following = s->pf_count == 1 && i == 1 && s->pf_capacity > 1;
      putPointer(io, inList || following ? s->pf_events[i] : nullptr);
      return 1;
    }
    case EIT_SERVICE_PROP_PF_COUNT: put(io, s->pf_count); return 1;
    case EIT_SERVICE_PROP_PF_EVENT: {
      const int32_t i = in(io);
      putPointer(io, i >= 0 && i < s->pf_count ? s->pf_events[i] : nullptr);
      return 1;
    }
    case EIT_SERVICE_PROP_SCHEDULE_COUNT:
      // Reading this count also moves range_first_slot, which the range events share. Read the
      // matching count again before switching between schedule and range events.
      s->range_first_slot = DvbEitService_getEarliestSlot(s);
      put(io, s->schedule_count);
      return 1;
    case EIT_SERVICE_PROP_SCHEDULE_EVENT: {
      const int32_t i = in(io);
      putPointer(io, i >= 0 && i < s->schedule_count ? DvbEitService_getEventByDay(s, i, s->range_first_slot) : nullptr);
      return 1;
    }
    case EIT_SERVICE_PROP_TIME_WINDOW: {
      // Input is three 32-bit values: day offset, start minute and end minute. The count then
      // overwrites the first of them.
      int32_t window[3] = {0, 0, 0};
      std::memcpy(window, io, sizeof window);
      put(io, s->eit_ts ? DvbEitService_countTimeWindow(s, window[0], window[1], window[2]) : 0);
      return 1;
    }
    case EIT_SERVICE_PROP_TIME_WINDOW_EVENT: putPointer(io, DvbEitService_getWindowEvent(s, in(io))); return 1;
    case EIT_SERVICE_PROP_DAY_COMPLETE: put(io, dayComplete(s, in(io))); return 1;
    case EIT_SERVICE_PROP_EIT_TS: putPointer(io, s->eit_ts); return 1;
    case EIT_SERVICE_PROP_TS_HANDLE: putPointer(io, s->eit_ts ? s->eit_ts->ts_handle : nullptr); return 1;
    default: return unknown("DvbEitService_getProperty", property);
  }
}

// `value` holds a number or a pointer depending on the property, and `count` matters for the shift
// list alone. Returns 0 for a null service and -1 when a list cannot be allocated.
extern "C" int DvbEpg_serviceSetProperty(DvbEitService *s, int property, uintptr_t value, int count) {
  if (!s) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][DvbEitService_setProperty]serious error!!! eit service is NULL!\n");
    return 0;
  }
  switch (property) {
    case EIT_SERVICE_PROP_FLAG_PARSING:
      s->flags = value ? (s->flags | EIT_SERVICE_FLAG_PARSING) : (s->flags & ~EIT_SERVICE_FLAG_PARSING);
      return 1;
    case EIT_SERVICE_PROP_SERVICE_TYPE: s->service_type = static_cast<uint8_t>(value); return 1;
    case EIT_SERVICE_PROP_FLAG_HAS_EIT:
      s->flags = value ? (s->flags | EIT_SERVICE_FLAG_HAS_EIT) : (s->flags & ~EIT_SERVICE_FLAG_HAS_EIT);
      return 1;
    case EIT_SERVICE_PROP_SHIFT_LIST: {
      if (count <= 0 || !value) return 1;
      const auto *events = reinterpret_cast<EPGEvent *const *>(value);
      // A list already held under the same reference ids is accepted without storing it again, so
      // repeated deliveries do not grow the array.
      if (heldShiftList(s, events[0])) return 1;
      const size_t n = static_cast<size_t>(count);
      auto **lists = static_cast<void **>(dvbcore_realloc(
          s->shift_lists, sizeof(void *) * static_cast<size_t>(s->shift_list_count + 1), __FILE__, __LINE__));
      auto *list = lists ? static_cast<int32_t *>(
                               dvbcore_malloc(sizeof(int64_t) + n * sizeof(EPGEvent *), __FILE__, __LINE__))
                         : nullptr;
      // Must be stored even if the second allocation failed, since realloc may have released the
      // old block. The count is unchanged in that case, so the extra entry stays out of use.
      if (lists) s->shift_lists = lists;
      if (!list) {
        DVBC_LOG("[DVBCORE][EPG]ERR!!![EIT_SERVICE_PROP_TIME_SHIFT_EVENT_LIST]\n");
        return -1;
      }
      // The count, then the event pointers at the next pointer-aligned place.
      list[0] = count;
      // Copies the pointers, not the events. heldShiftList later reads through the first pointer,
      // so that event must stay alive as long as the list is held.
      if (n) std::memcpy(reinterpret_cast<char *>(list) + sizeof(int64_t), reinterpret_cast<const void *>(value),
                         n * sizeof(EPGEvent *));
      s->shift_lists[s->shift_list_count++] = list;
      return 1;
    }
    default: return unknown("DvbEitService_setProperty", property);
  }
}
