// The event lists of an EIT service: the day slot of a date, filing the events the section
// parser fills (schedule and present/following), the present/following list derived from
// today's schedule, the lookup by id and the clean-ups and resets.
#include <cstring>
#include <initializer_list>

#include "dvbc_log.h"
#include "dvbc_query.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "epg_clock.h"
#include "epg_eit.h"
#include "sdk_time.h"

namespace {

using epg::bcd;
using epg::localNow;
using epg::timeZone;

// Records are allocated eight at a time and a block is never resized, so an EPGEvent pointer given
// out earlier stays valid while a slot grows. Only the arrays of pointers are reallocated, in
// steps of 16 for a slot and 2 for the P/F list.
constexpr int kBlockRecords = 8;
constexpr int kPointerStep = 16;
constexpr int kPfStep = 2;

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int daysInYear(int year) { return isLeap(year) ? 366 : 365; }
// Days before each month in a common year; users add one from March on in a leap year.
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Packs two decimal digits into a byte: 45 gives 4 << 4 | 5 = 0x45. Hundreds are dropped, so the
// input should lie in 0 to 99.
uint8_t toBcd(int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }


// The broken-down UTC start of a record, as the comparator reads it.
SdkTm startOf(const EPGEvent *e) {
  SdkTm tm{};
  DvbEpg_eventGetProperty(const_cast<EPGEvent *>(e), EPG_EVENT_PROP_START, &tm);
  return tm;
}

// A new record looks like a cleaned one holding the start it is filed under, so the slot
// stays sorted even before the parser fills it.
void prepareRecord(EPGEvent *e, const SdkTm *start) {
  // With a null start the record is only cleaned. Otherwise the year is kept as an offset from
  // 1900 (2024 is 124) and the month as 1 to 12, both binary, while the time of day is BCD.
  EPGEvent_clean(e);
  if (!start) return;
  e->start_year = static_cast<uint8_t>(start->tm_year);
  e->start_month = static_cast<uint8_t>(start->tm_mon + 1);
  e->start_day = static_cast<uint8_t>(start->tm_mday);
  e->start_hour = toBcd(start->tm_hour);
  e->start_minute = toBcd(start->tm_min);
  e->start_second = toBcd(start->tm_sec);
}

// A table_id of 0 marks a record that is allocated but free to be filled. The P/F code relies on
// this to tell a reusable entry from an occupied one.
bool inUse(const EPGEvent *e) { return e && e->table_id != 0; }

// The size comes from the service's event_size, not from sizeof(EPGEvent), so code that steps
// through a block must use event_size too.
EPGEvent *newRecord(const DvbEitService *s) {
  return static_cast<EPGEvent *>(
      dvbcore_event_calloc(1, static_cast<size_t>(s->event_size), __FILE__, __LINE__));
}

// Page objects keep event handles with the events' generation: every free of event records
// raises it, so that a handle copied before is never handed back.
void eventsFreed() { dvbsi_raiseStoreGeneration(DVBSI_STORE_EVENTS); }

// Takes the pointer by reference so that the list entry itself becomes null. The list's count is
// not touched; callers adjust it themselves.
void freeRecord(EPGEvent *&e) {
  if (!e) return;
  eventsFreed();
  EPGEvent_freeContents(e);
  dvbcore_event_free(e, __FILE__, __LINE__);
  e = nullptr;
}

// The whole record and then its own copies of the source's texts.
void copyInto(EPGEvent *destination, const EPGEvent *source) {
  std::memcpy(destination, source, sizeof(EPGEvent));
  EPGEvent_copyContents(destination, source);
}

// The texts go first, because slot.events points into the blocks and could not be followed once
// those are freed. The year and yday are left as they are; they count for nothing until fileRecord
// puts a first event into the empty slot. The caller corrects schedule_count.
void freeSlot(DvbEitDaySlot &slot) {
  if (slot.block_count > 0) eventsFreed();
  for (int i = 0; i < slot.event_count; ++i) EPGEvent_freeContents(slot.events[i]);
  for (int b = 0; b < slot.block_count; ++b) dvbcore_event_free(slot.blocks[b], __FILE__, __LINE__);
  if (slot.blocks) dvbcore_event_free(slot.blocks, __FILE__, __LINE__);
  if (slot.events) dvbcore_event_free(slot.events, __FILE__, __LINE__);
  slot.blocks = nullptr;
  slot.events = nullptr;
  slot.event_count = slot.pointer_capacity = slot.block_count = slot.block_capacity = 0;
}

void freeSchedule(DvbEitService *s) {
  std::memset(s->day_complete, 0, sizeof s->day_complete);
  for (auto &slot : s->day_slots) freeSlot(slot);
  s->schedule_count = 0;
}

const char *nameOf(const EPGEvent *e) {
  for (const char *n : e->name)
    if (n) return n;
  return "no event name!!";
}

void logPfEvent(const EPGEvent *e) {
  DVBC_LOG("[DVBCORE][EPG][CLEAN PF EVENT] 0x%x (0x%x/0x%x/0x%x) event_id=0x%04x sec=%d time=%d/%02d/%02d "
           "%02x:%02x:%02x duration=%06x '%s'\n",
           e->table_id, e->original_network_id, e->transport_stream_id, e->service_id, e->event_id,
           e->section_number, e->start_year + 1900, e->start_month, e->start_day, e->start_hour, e->start_minute,
           e->start_second, e->duration, nameOf(e));
}

// Walks the whole capacity and not just pf_count, so a record lying beyond the count is released
// as well. The derived flag goes too, since it describes the list being dropped.
void freePfList(DvbEitService *s, bool verbose) {
  for (int i = 0; s->pf_events && i < s->pf_capacity; ++i) {
    if (!s->pf_events[i]) continue;
    if (verbose) logPfEvent(s->pf_events[i]);
    freeRecord(s->pf_events[i]);
  }
  if (s->pf_events) dvbcore_event_free(s->pf_events, __FILE__, __LINE__);
  s->pf_events = nullptr;
  s->pf_count = s->pf_capacity = 0;
  s->flags &= ~EIT_SERVICE_FLAG_PF_DERIVED;
}

// Grows the P/F array by `step` zeroed entries.
bool growPf(DvbEitService *s, int step) {
  const int capacity = s->pf_capacity + step;
  auto *grown = static_cast<EPGEvent **>(
      dvbcore_event_realloc(s->pf_events, sizeof(EPGEvent *) * static_cast<size_t>(capacity), __FILE__, __LINE__));
  if (!grown) return false;
  // Realloc leaves the new tail undefined, and other code takes a non-null entry for a record, so
  // the tail is cleared before the array is published. On failure the old array and capacity stay
  // in force.
  for (int i = s->pf_capacity; i < capacity; ++i) grown[i] = nullptr;
  s->pf_events = grown;
  s->pf_capacity = capacity;
  return true;
}

// For these types the P/F list is searched by event id and may hold many events. For all others
// entry 0 is the present event and entry 1 the following one.
bool nvodLike(const DvbEitService *s) {
  return s->service_type == 4 || s->service_type == 5 || s->service_type == 0xF6;
}

// Reads a four-bit field out of the stream's flags; a service without a stream gives 0.
int pfSource(const DvbEitService *s) {
  return s->eit_ts ? static_cast<int>((s->eit_ts->flags >> EIT_TS_PF_SOURCE_SHIFT) & 0xF) : 0;
}

// Null until DvbEpg_setParseService is called; DvbEitTS_requestServiceData then does nothing but
// still reports 1.
DvbEpgParseServiceFunction g_parseService = nullptr;

}  // namespace

// Returns 1 if there were lists to drop, which callers use only for logging. The lists hold
// pointers to event records, so they must go whenever those records are freed or moved.
extern "C" int DvbEitService_freeShiftLists(DvbEitService *s) {
  if (!s) return 0;
  const bool had = s->shift_list_count > 0;
  for (int i = 0; i < s->shift_list_count; ++i) dvbcore_free(s->shift_lists[i], __FILE__, __LINE__);
  if (s->shift_lists) dvbcore_free(s->shift_lists, __FILE__, __LINE__);
  s->shift_lists = nullptr;
  s->shift_list_count = 0;
  return had ? 1 : 0;
}

extern "C" int DvbEit_daysInCurrentYear(void) { return daysInYear(localNow().tm_year + 1900); }

// Turns a UTC start into its local date and returns the day number that picks the slot, or -1 if a
// field is out of range. Each output may be null; year is the full year, month and day count from
// 1, yday from 0.
extern "C" int DvbEitService_getDateIndex(const SdkTm *start, int *year, int *month, int *day, int *yday) {
  if (!start || start->tm_mday < 1 || start->tm_mday > 31 || start->tm_mon < 0 || start->tm_mon > 11 ||
      start->tm_hour < 0 || start->tm_hour > 23 || start->tm_min < 0 || start->tm_min > 59 || start->tm_sec < 0 ||
      start->tm_sec > 59 || start->tm_year < 0)
    return -1;
  int y = start->tm_year + 1900;
  // Zero-based day of the UTC year. The zone is then added to the seconds, and whole days are
  // carried over. With a zone of +3600, 31 December 2023 23:30 gives day 364 and 88200 seconds;
  // one day is carried, 1800 seconds remain, and day 365 wraps to day 0 of 2024.
  int d = kDaysBefore[start->tm_mon] + start->tm_mday - 1 + (start->tm_mon > 1 && isLeap(y) ? 1 : 0);
  // The local time of day in seconds, which may leave the UTC date either way.
  int seconds = start->tm_hour * 3600 + start->tm_min * 60 + start->tm_sec + timeZone();
  while (seconds >= 86400) {
    seconds -= 86400;
    // The length of the year being left is subtracted, hence the increment after use. The backward
    // loop decrements first, because it needs the length of the year being entered.
    if (++d >= daysInYear(y)) d -= daysInYear(y++);
  }
  while (seconds < 0) {
    seconds += 86400;
    if (--d < 0) d += daysInYear(--y);
  }
  // Searches back from December for the month whose first day is not after d. In a leap year day
  // 59 is below March's 60, so February is chosen and the day becomes 59 - 31 + 1 = 29.
  int m = 11;
  const int leap = isLeap(y) ? 1 : 0;
  while (m > 0 && d < kDaysBefore[m] + (m > 1 ? leap : 0)) --m;
  if (year) *year = y;
  if (month) *month = m + 1;
  if (day) *day = d - kDaysBefore[m] - (m > 1 ? leap : 0) + 1;
  if (yday) *yday = d;
  return DvbEit_daysSince1970(y, d);
}

extern "C" void DvbEitService_clearDaySlot(DvbEitService *service, int slot) {
  if (!service || slot < 0 || slot >= EIT_DAY_SLOTS) return;
  DvbEitDaySlot &s = service->day_slots[slot];
  if (s.event_count == 0 && !s.blocks && !s.events) return;
  // Must come before freeSlot, which sets event_count to 0 and would leave the service total too
  // high.
  service->schedule_count -= s.event_count;
  freeSlot(s);
}

namespace {

// Files a record for `start` into the slot of its local date under the zone now (see
// DvbEitService_insertEventToList).
EPGEvent *fileRecord(DvbEitService *service, const SdkTm *start, int &st) {
  // The status ends as -1 for a bad date or no memory, 1 when a record with this start already
  // existed and is returned, and 2 for a new record.
  st = 1;
  int year = 0, yday = 0;
  const int number = DvbEitService_getDateIndex(start, &year, nullptr, nullptr, &yday);
  if (number == -1) {
    st = -1;
    DVBC_BREAKPOINT("[DVBCORE][EPG] date_index = %d\n", number);
    return nullptr;
  }
  // Dates share slots by remainder: day 19723 (1 January 2024) and day 19738 (16 January) both
  // give 13 with 15 slots. The year and yday stored in the slot tell them apart.
  const int k = number % EIT_DAY_SLOTS;
  DvbEitDaySlot &slot = service->day_slots[k];
  // A slot holds one date: one 15 days (or some years) away takes it over.
  if (slot.event_count > 0 && (slot.yday != yday || slot.year != year)) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]eit date update??? event list yday = %d now_yday = %d\n", slot.yday, yday);
    DvbEitService_clearDaySlot(service, k);
    slot.year = static_cast<uint16_t>(year);
    slot.yday = static_cast<uint16_t>(yday);
  }
  int position = 0;
  if (slot.event_count > 0) {
    // The first event that does not start earlier; an equal start is the same event.
    int low = 0, high = slot.event_count;
    // Binary search for the lower bound. Everything before low starts earlier than the new event,
    // so low is either the event with the same start or the place to insert.
    while (low < high) {
      const int mid = (low + high) / 2;
      const SdkTm at = startOf(slot.events[mid]);
      if (EPG_compareDateTime(&at, start) < 0)
        low = mid + 1;
      else
        high = mid;
    }
    if (low < slot.event_count) {
      const SdkTm at = startOf(slot.events[low]);
      if (EPG_compareDateTime(&at, start) == 0) return slot.events[low];
    }
    position = low;
  }
  if (slot.event_count == 0xFFFF) {
    st = -1;
    return nullptr;
  }
  // Both allocations must succeed before the slot changes. If the block list cannot grow, the new
  // block is freed and the slot stays as it was.
  if (slot.event_count >= slot.block_capacity) {
    auto *block = static_cast<EPGEvent *>(dvbcore_event_calloc(
        kBlockRecords, static_cast<size_t>(service->event_size), __FILE__, __LINE__));
    auto *blocks = block ? static_cast<EPGEvent **>(dvbcore_event_realloc(
                               slot.blocks, sizeof(EPGEvent *) * static_cast<size_t>(slot.block_count + 1),
                               __FILE__, __LINE__))
                         : nullptr;
    if (!blocks) {
      if (block) {
        dvbcore_event_free(block, __FILE__, __LINE__);
        DVBC_BREAKPOINT("[DVBCORE][EPG]EIT_REALLOC fail!!!!!!\n");
      }
      st = -1;
      return nullptr;
    }
    slot.blocks = blocks;
    slot.blocks[slot.block_count++] = block;
    slot.block_capacity = static_cast<uint16_t>(slot.block_capacity + kBlockRecords);
  }
  // Records fill the blocks in order of arrival, while slot.events holds the order by start. With
  // 19 events there are three blocks, and the next record is number 19 % 8 = 3 of the last one.
  auto *last = reinterpret_cast<char *>(slot.blocks[slot.block_count - 1]);
  auto *record = reinterpret_cast<EPGEvent *>(last + (slot.event_count % kBlockRecords) * service->event_size);
  if (slot.event_count >= slot.pointer_capacity) {
    const int capacity = slot.pointer_capacity + kPointerStep;
    auto *grown = static_cast<EPGEvent **>(
        dvbcore_event_realloc(slot.events, sizeof(EPGEvent *) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    // A block added just above is not lost here: block_capacity already counts it, and the next
    // insertion finds room in it.
    if (!grown) {
      DVBC_BREAKPOINT("[DVBCORE][EPG]EIT_REALLOC fail!!!!!!\n");
      st = -1;
      return nullptr;
    }
    for (int i = slot.pointer_capacity; i < capacity; ++i) grown[i] = nullptr;
    slot.events = grown;
    slot.pointer_capacity = static_cast<uint16_t>(capacity);
  }
  prepareRecord(record, start);
  // Only pointers move to open the gap, so records keep their addresses. The capacity check above
  // guarantees one spare entry.
  std::memmove(&slot.events[position + 1], &slot.events[position],
               sizeof(EPGEvent *) * static_cast<size_t>(slot.event_count - position));
  slot.events[position] = record;
  // The first event gives the slot its date; later ones are compared with it.
  if (slot.event_count == 0) {
    slot.year = static_cast<uint16_t>(year);
    slot.yday = static_cast<uint16_t>(yday);
  } else if (year > slot.year) {
    slot.year = static_cast<uint16_t>(year);
  }
  ++slot.event_count;
  ++service->schedule_count;
  st = 2;
  return record;
}

// Whether the events of a slot still fall on its local date. They are sorted by start, so the
// first and the last tell; a start the date cannot be read from counts as matching.
bool slotMatchesZone(const DvbEitDaySlot &slot) {
  if (slot.event_count == 0) return true;
  for (const EPGEvent *e : {slot.events[0], slot.events[slot.event_count - 1]}) {
    const SdkTm at = startOf(e);
    int year = 0, yday = 0;
    if (DvbEitService_getDateIndex(&at, &year, nullptr, nullptr, &yday) == -1) continue;
    if (year != slot.year || yday != slot.yday) return false;
  }
  return true;
}

}  // namespace

// The slots hold local dates: after a change of the time zone some events belong to another
// date, and filing their next delivery by the new date would keep them twice. Every event is
// moved to the slot of its date under the zone now, its texts going with the record; the day
// completeness is forgotten, as the days now span other hours.
extern "C" void DvbEitService_refileDaySlots(DvbEitService *s) {
  if (!s) return;
  bool moved = false;
  // Checks at most two events per slot, which keeps this cheap enough to run before every
  // insertion.
  for (const DvbEitDaySlot &slot : s->day_slots) moved = moved || !slotMatchesZone(slot);
  if (!moved) return;
  DVBC_LOG("[DVBCORE][EPG]time zone changed: service 0x%x files its %d schedule events again\n", s->service_id,
           s->schedule_count);
  DvbEitDaySlot old[EIT_DAY_SLOTS];
  // The old slots are set aside by plain copy, so their blocks and pointers now belong to `old`.
  // The service starts from empty slots, and fileRecord allocates new blocks while the old records
  // can still be read.
  std::memcpy(old, s->day_slots, sizeof old);
  std::memset(s->day_slots, 0, sizeof s->day_slots);
  std::memset(s->day_complete, 0, sizeof s->day_complete);
  s->schedule_count = s->range_count = s->window_count = 0;
  // The records are about to change address, which for a kept handle is the same as being freed.
  eventsFreed();
  for (DvbEitDaySlot &slot : old) {
    for (int i = 0; i < slot.event_count; ++i) {
      EPGEvent *from = slot.events[i];
      const SdkTm at = startOf(from);
      int st = 0;
      // Status 2 means a fresh record, which may take over the whole old one, text pointers
      // included. With status 1 another event already holds that start and must not be
      // overwritten.
      EPGEvent *to = fileRecord(s, &at, st);
      if (to && st == 2)
        std::memcpy(to, from, static_cast<size_t>(s->event_size));
      else
        EPGEvent_freeContents(from);  // no room, or a start held twice: the record goes
    }
    // Only the raw blocks are freed. The texts were either handed to the new records or released
    // in the loop, so calling freeSlot here would free them a second time.
    for (int b = 0; b < slot.block_count; ++b) dvbcore_event_free(slot.blocks[b], __FILE__, __LINE__);
    if (slot.blocks) dvbcore_event_free(slot.blocks, __FILE__, __LINE__);
    if (slot.events) dvbcore_event_free(slot.events, __FILE__, __LINE__);
  }
  // The time-shift lists of the stream's services point at its services' records, which have
  // moved: they go, and are gathered again when next asked for.
  DvbEitService_freeShiftLists(s);
  if (DvbEitTS *ts = s->eit_ts)
    for (int i = 0; i < ts->service_count; ++i) DvbEitService_freeShiftLists(ts->services[i]);
}

extern "C" EPGEvent *DvbEitService_insertEventToList(DvbEitService *service, const SdkTm *start, int *status) {
  int ignored = 0;
  int &st = status ? *status : ignored;
  st = -1;
  if (!service || !start) return nullptr;
  // Has to run first: if the zone changed, the search by the new date would miss an event still
  // filed under the old one.
  DvbEitService_refileDaySlots(service);
  return fileRecord(service, start, st);
}

// Gives the parser a record to fill: bit 0 of tableFlags selects the schedule, otherwise the P/F
// list is used. Status 1 means a reused record, 2 a new one and -1 a failure with a null result.
// The list keeps ownership.
extern "C" EPGEvent *DvbEitService_obtainEpgEvent(DvbEitService *service, const SdkTm *start, uint16_t eventId,
                                                  int sectionNumber, int tableFlags, int *status) {
  int ignored = 0;
  int &st = status ? *status : ignored;
  st = -1;
  if (!service) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][SDTService_insertEventToList] it's impossible!!! service handle is NULL for "
                    "0x%x/0x%x/0x%x??? \n        event_id=0x%x, section_num=%d, table_type=%d\n",
                    0xFFFF, 0xFFFF, 0xFFFF, eventId, sectionNumber, tableFlags);
    return nullptr;
  }
  if (tableFlags & 1) {
    EPGEvent *e = DvbEitService_insertEventToList(service, start, &st);
    if (!e)
      DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitService_insertEventToList]\n");
    else if (st == 1)
      EPGEvent_freeContents(e);
    return e;
  }
  DVBC_LOG("DvbEitService_obtainEpgEvent1...............\n");
  // Any section number is forced to 0 or 1, so it can serve as an index for ordinary services.
  const int section = sectionNumber > 1 ? 1 : (sectionNumber < 0 ? 0 : sectionNumber);
  EPGEvent *existing = nullptr;
  EPGEvent *unused = nullptr;
  if (nvodLike(service)) {
    for (int i = 0; i < service->pf_count && i < service->pf_capacity; ++i) {
      EPGEvent *e = service->pf_events[i];
      if (!e) continue;
      if (inUse(e) && e->event_id == eventId) {
        existing = e;
        break;
      }
      if (!inUse(e) && !unused) unused = e;
    }
  } else if (service->pf_count > 0 && section < service->pf_capacity) {
    EPGEvent *e = service->pf_events[section];
    if (inUse(e))
      existing = e;
    else if (e)
      unused = e;
  }
  // The old texts are released before the parser writes new ones into the same record.
  if (existing) {
    st = 1;
    EPGEvent_freeContents(existing);
    return existing;
  }
  if (unused) {
    st = 1;
    return unused;
  }
  // NVOD-like services put a present event in front and a following one at the end; others
  // hold them at their own places.
  const int position = nvodLike(service) ? (section == 0 ? 0 : service->pf_count) : section;
  if ((service->pf_count >= service->pf_capacity || position >= service->pf_capacity) &&
      !growPf(service, kPfStep)) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]EIT_REALLOC fail!!!!!!\n");
    return nullptr;
  }
  EPGEvent *record = newRecord(service);
  if (!record) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][EIT_CALLOC]no memory calloc!!!\n");
    return nullptr;
  }
  // The table_id is not set here, so the entry counts as free until the parser has filled it in.
  prepareRecord(record, start);
  record->event_id = eventId;
  record->section_number = static_cast<uint8_t>(section);
  if (nvodLike(service) && section == 0)
    std::memmove(&service->pf_events[1], &service->pf_events[0],
                 sizeof(EPGEvent *) * static_cast<size_t>(service->pf_count));
  DVBC_LOG("numEpgPFEvents++ service 0x%x, = %d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(service)),
           service->pf_count);
  // The count serves as the bound of loops over the list, so it must reach the last entry held. If
  // the following event arrives first, it sits at index 1 with a count of 1, which is raised to 2.
  // When the present event then fills index 0 the count becomes 3, and it is put back to 2 because
  // entry 2 is empty.
  ++service->pf_count;
  service->pf_events[position] = record;
  DVBC_LOG("[getRefEventsByService]numEpgPFEvents = %d,service = %d,service_id = %d, section_number = %d\n",
           service->pf_count, static_cast<int>(reinterpret_cast<uintptr_t>(service)), service->service_id, section);
  // An ordinary service holds present and following at their own places.
  if (service->pf_capacity > 1 && !service->pf_events[0] && service->pf_events[1] && service->pf_count <= 1)
    service->pf_count = 2;
  if (service->pf_count > 2 && (service->pf_capacity <= 2 || !service->pf_events[2])) service->pf_count = 2;
  st = 2;
  return record;
}

// tzMinutes is the zone in minutes, while `now` is already local. Both ends are inclusive: a start
// at 10:00 UTC lasting 1800 seconds with a zone of 60 is on air from 11:00 to 11:30 local, so in
// the changeover minute two adjoining events both qualify.
extern "C" int DvbEitEvent_isOnAir(const EPGEvent *event, const SdkTm *now, int tzMinutes) {
  if (!event || !now) return 0;
  // Minutes since 1970 of the local start and end, and of now, which is a local time: an event
  // that began yesterday and runs past midnight is on air today.
  const int64_t start = EPGEvent_startSeconds(event) / 60 + tzMinutes;
  const int64_t end = start + EPGEvent_durationSeconds(event) / 60;
  const int64_t at = sdk_mktime(now) / 60;
  return start <= at && at <= end ? 1 : 0;
}

namespace {

// Entry `index` of the P/F list receives a copy of `source` (its record reused or made).
bool placeCopy(DvbEitService *s, int index, const EPGEvent *source, int position) {
  // A reference to the array entry, so a new record is stored in the list directly. The index must
  // be below pf_capacity, as nothing grows here.
  EPGEvent *&entry = s->pf_events[index];
  if (entry) {
    EPGEvent_freeContents(entry);
  } else {
    entry = newRecord(s);
    if (!entry) return false;
    if (index >= s->pf_count) s->pf_count = index + 1;
    DVBC_LOG("service->numEpgPFEvents.............\n");
  }
  copyInto(entry, source);
  entry->section_number = static_cast<uint8_t>(position);
  return true;
}

// A slot may still hold a past date, so both year and yday must match. Null means there is no
// schedule for today, and the caller then leaves the P/F list alone.
const DvbEitDaySlot *todaysSlot(const DvbEitService *s, const SdkTm &now) {
  for (int i = 0; i < EIT_DAY_SLOTS; ++i)
    if (s->day_slots[i].yday == now.tm_yday && s->day_slots[i].year == now.tm_year + 1900) {
      DVBC_LOG("[DvbEitService_updatePFEventList]now->tm_yday = %d,i = %d\n", now.tm_yday, i);
      return s->day_slots[i].event_count > 0 ? &s->day_slots[i] : nullptr;
    }
  return nullptr;
}

}  // namespace

// Brings present and following in line with today's schedule. It first keeps a pair that is still
// right, then tries to promote the following event, and only then searches the slot. Services of
// type 4 and streams with P/F source 1 are left untouched.
extern "C" void DvbEitService_updatePFEventList(DvbEitService *s) {
  if (!s || s->service_type == 4) return;
  if (pfSource(s) == 1) {
    DVBC_LOG("PF_FROM_SEARCHING_TS................\n");
    return;
  }
  const SdkTm now = localNow();
  const int zone = timeZone();
  // DvbEitEvent_isOnAir takes the zone in minutes, DvbEpg_playStatus in seconds, so both values
  // are kept.
  const int tz = zone / 60;
  const DvbEitDaySlot *slot = todaysSlot(s, now);
  if (!slot) return;
  DVBC_LOG("[DvbEitService_updatePFEventList]service_id = %d,listEpgPFEvents = %d\n", s->service_id,
           static_cast<int>(reinterpret_cast<uintptr_t>(s->pf_events)));
  if (s->pf_capacity < 2 && !growPf(s, 4)) return;
  // Read only after the growth above, which may move the array. Nothing below grows it, so the
  // pointer holds to the end.
  EPGEvent **pf = s->pf_events;
  bool placed = false;
  bool moved = false;
  if (s->pf_count == 2) {
    // The present event is still running and the following one starts later, or is absent: nothing
    // to do.
    if (pf[0] && DvbEitEvent_isOnAir(pf[0], &now, tz) && (!pf[1] || EPGEvent_compareStart(pf[0], pf[1]) < 0)) return;
    if (pf[1] && DvbEitEvent_isOnAir(pf[1], &now, tz)) {
      // The following event is on air: it becomes the present one (its texts move along).
      if (pf[0]) {
        EPGEvent_freeContents(pf[0]);
        std::memcpy(pf[0], pf[1], sizeof(EPGEvent));
        eventsFreed();
        // The copy above gave the text pointers to entry 0, so only the bare record is freed.
        // freeRecord would also release texts that entry 0 now uses.
        dvbcore_event_free(pf[1], __FILE__, __LINE__);
      } else {
        pf[0] = pf[1];
      }
      pf[0]->section_number = 0;
      pf[1] = nullptr;
      s->pf_count = 1;
      moved = true;
    }
  }
  if (moved) {
    // The slot is sorted, so the first event starting after the present one is the new following
    // event.
    for (int i = 0; i < slot->event_count; ++i)
      if (EPGEvent_compareStart(slot->events[i], pf[0]) > 0) {
        placed = placeCopy(s, 1, slot->events[i], 1);
        break;
      }
  } else {
    for (int i = 0; i < slot->event_count; ++i) {
      const EPGEvent *e = slot->events[i];
      DVBC_LOG("[DvbEitService_updatePFEventList]i = %d,evl = %d\n", i, slot->event_count);
      if (DvbEitEvent_isOnAir(e, &now, tz)) {
        // An empty present entry is filled from the schedule and the list marked as derived. One
        // that is no longer on air is overwritten, and one still running is kept as it is.
        if (!pf[0]) {
          placed = placeCopy(s, 0, e, 0);
          s->flags |= EIT_SERVICE_FLAG_PF_DERIVED;
          if (s->pf_count < 1) s->pf_count = 1;
        } else if (!DvbEitEvent_isOnAir(pf[0], &now, tz)) {
          placed = placeCopy(s, 0, e, 0);
        } else {
          placed = true;
        }
        if (i + 1 < slot->event_count) placeCopy(s, 1, slot->events[i + 1], 1);
        break;
      }
      // Reached only while no earlier event in the slot was on air: the first one with play status
      // 1 goes to entry 1, and the search ends.
      if (DvbEpg_playStatus(const_cast<EPGEvent *>(e), zone) == 1) {
        placed = placeCopy(s, 1, e, 1);
        break;
      }
    }
  }
  // The schedule supplied nothing, so entries that no longer hold are removed instead of being
  // shown as current.
  if (!placed) {
    if (pf[0] && !DvbEitEvent_isOnAir(pf[0], &now, tz)) freeRecord(pf[0]);
    if (pf[1] && DvbEpg_playStatus(pf[1], zone) != 1) freeRecord(pf[1]);
  }
  // freeRecord and the promotion do not keep the count exact, so it is worked out again. A
  // following event alone still counts as 2, because loops bounded by pf_count must reach index 1.
  if (s->pf_count <= 2) s->pf_count = pf[1] ? 2 : (pf[0] ? 1 : 0);
  DVBC_LOG("[DvbEitService_updatePFEventList]numEpgPFEvents = %d\n", s->pf_count);
}

extern "C" void DvbEpg_setParseService(DvbEpgParseServiceFunction parse) { g_parseService = parse; }

extern "C" int DvbEitTS_requestServiceData(DvbEitTS *ts, DvbEitService *service) {
  if (!service) {
    DVBC_BREAKPOINT("[DVBCORE][EPG] pEitManager and service  is null!!!!!\n");
    return 1;
  }
  const uint16_t ids[3] = {service->original_network_id, service->transport_stream_id, service->service_id};
  if (g_parseService) g_parseService(ts, service, ids);
  return 1;
}

extern "C" int DvbEpg_updateService(uintptr_t handle, int kind) {
  auto *s = reinterpret_cast<DvbEitService *>(handle);
  if (!s) return 0;
  switch (kind) {
    case 1: DvbEitService_updatePFEventList(s); break;
    case 2: DvbEitTS_requestServiceData(s->eit_ts, s); break;
    // Derives P/F from what is stored first, and asks for a parse only if fewer than 10 schedule
    // events are held or the present/following pair is incomplete.
    case 3:
      DvbEitService_updatePFEventList(s);
      if (s->schedule_count < 10 || !(s->pf_count == 2 && s->pf_events[0] && s->pf_events[1]))
        DvbEitTS_requestServiceData(s->eit_ts, s);
      break;
    default: break;
  }
  return 1;
}

// Looks in the schedule first, then in the P/F list, so an event held in both is returned as its
// schedule record. The result is the list's own record, not a copy, and is valid only until that
// record is freed or moved.
extern "C" EPGEvent *DvbEitService_getEventById(DvbEitService *service, uint16_t eventId) {
  if (!service) return nullptr;
  if (service->schedule_count != 0)
    for (const auto &slot : service->day_slots)
      for (int i = 0; i < slot.event_count; ++i)
        if (slot.events[i]->event_id == eventId) return slot.events[i];
  for (int i = 0; i < service->pf_count && i < service->pf_capacity; ++i)
    if (service->pf_events[i] && service->pf_events[i]->event_id == eventId) return service->pf_events[i];
  DVBC_LOG("DvbEitService_getEventById have not found the event\n");
  return nullptr;
}

// `what` is a bit mask: 1 drops the schedule, 2 the P/F list, 3 both. The shift lists go in every
// case, before the records they point to. The section is only checked for the log.
extern "C" int DvbEitService_eliminateEvents(DvbEitService *service, int what, int section, int verbose) {
  if (!service) return 0;
  if (DvbEitService_freeShiftLists(service)) DVBC_LOG("[DVBCORE][EPG][NVOD] Old schedule list is removed!!\n");
  if (verbose && section > 1) DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitService_eliminateEvents]\n");
  if (what & 1) freeSchedule(service);
  if (what & 2) {
    freePfList(service, verbose != 0);
    if (verbose)
      DVBC_LOG("[DvbEitService_eliminateEvents]numEpgPFEvents = %d,service = %d,service_id = %d\n", service->pf_count,
               static_cast<int>(reinterpret_cast<uintptr_t>(service)), service->service_id);
  }
  return 0;
}

// Empties the P/F entries of one section but keeps their records and places in the list, so
// DvbEitService_obtainEpgEvent can hand them out again with status 1. A section above 1 is treated
// as 0.
extern "C" int DvbEitService_cleanPFEvents(DvbEitService *service, int section) {
  if (!service) return 0;
  if (DvbEitService_freeShiftLists(service)) DVBC_LOG("[DVBCORE][EPG][NVOD] Old schedule list is removed!!\n");
  if (section > 1) {
    DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitService_cleanPFEvents]\n");
    section = 0;
  }
  for (int i = 0; i < service->pf_count && i < service->pf_capacity; ++i) {
    EPGEvent *e = service->pf_events[i];
    if (!e || e->section_number != section) continue;
    logPfEvent(e);
    eventsFreed();
    EPGEvent_clean(e);  // a free record now, refilled by the next section
  }
  service->flags &= ~EIT_SERVICE_FLAG_PF_DERIVED;
  return 0;
}

// The schedule is always dropped; a non-zero keepPf spares the P/F list and its derived flag.
extern "C" int DvbEitService_resetEvents(DvbEitService *service, int, int keepPf) {
  if (!service) return 0;
  DvbEitService_freeShiftLists(service);
  freeSchedule(service);
  if (!keepPf) {
    freePfList(service, false);
    DVBC_LOG("[DvbEitService_resetEvents]numEpgPFEvents = %d,service = %d,service_id = %d\n", service->pf_count,
             static_cast<int>(reinterpret_cast<uintptr_t>(service)), service->service_id);
  }
  return 0;
}

namespace {

// Makes the stream count as not yet obtained, so it must be called only where its events are
// dropped too.
void clearReadiness(DvbEitTS *ts) {
  ts->flags &= ~(EIT_TS_FLAG_PF_READY | EIT_TS_FLAG_SCHEDULE_READY | EIT_TS_FLAG_SCHEDULE_OBTAINED);
  ts->searched_mask = 0;
  ts->ready_tag = 0;
}

}  // namespace

extern "C" int DvbEitTS_resetEvents(DvbEitTS *ts, int kind, int keepEvents) {
  if (!ts) return 0;
  DVBC_LOG("[DVBCORE][EPG][EitTS/resetEvents] resetting 0x%x/0x%x ====================\n", ts->original_network_id,
           ts->transport_stream_id);
  std::memset(ts->day_flags, 0, sizeof ts->day_flags);
  std::memset(ts->schedule_date, 0, sizeof ts->schedule_date);
  DvbEitTS_setCountdown(ts, 0);
  // Up to here only the day bookkeeping and the countdown were reset. With keepEvents set, the
  // events and the readiness flags survive.
  if (keepEvents) return 0;
  for (int i = 0; i < ts->service_count; ++i) DvbEitService_eliminateEvents(ts->services[i], 3, 0, 0);
  if (kind == 1) clearReadiness(ts);
  if (kind == 2) DVBC_BREAKPOINT("[DVBCORE][EPG][WARNING] 2 clean current frequency events!!!\n");
  return 0;
}

// A non-zero cleanSelf skips the current service, lets the others keep their P/F lists and leaves
// the readiness flags alone. With zero every service not being parsed loses both lists, and
// readiness is cleared.
extern "C" int DvbEitTS_resetServiceEvents(DvbEitTS *ts, int cleanServicePointer, int keepCache, int cleanSelf) {
  if (!ts) return 0;
  DVBC_LOG("[DVBCORE][EPG][SDT/resetEvents] (0x%x/0x%x) clean_service_pointer/keep_cache/clean_self=%d/%d/%d"
           ".......................\n",
           ts->original_network_id, ts->transport_stream_id, cleanServicePointer, keepCache, cleanSelf);
  std::memset(ts->schedule_date, 0, sizeof ts->schedule_date);
  DvbEitTS_setCountdown(ts, 0);
  DvbEitService *current = nullptr;
  // Stays null when cleanSelf is 0; the loop compares it only when cleanSelf is set.
  if (cleanSelf) DvbEitData_getProperty(nullptr, EIT_DATA_PROP_CURRENT_SERVICE, &current);
  for (int i = 0; i < ts->service_count; ++i) {
    DvbEitService *s = ts->services[i];
    // A service marked as parsing is passed over, as the records handed out for filling live in
    // the lists a reset would free.
    if ((s->flags & EIT_SERVICE_FLAG_PARSING) || (cleanSelf && s == current)) continue;
    // cleanSelf is passed as keepPf, which is what preserves the P/F lists in that mode.
    DvbEitService_resetEvents(s, keepCache, cleanSelf);
  }
  if (cleanSelf)
    DVBC_BREAKPOINT("[DVBCORE][EPG][WARNING] 1 clean current frequency events!!!\n");
  else
    clearReadiness(ts);
  return 0;
}
