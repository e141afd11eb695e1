// The EPG program search: a search by name or content type over the schedules (or present and
// following events) of a list of frequencies and the EPG date window, whose matches are kept as
// copies with their SDT services in the store's result list (at most 255). The store's step of
// module mode 16 walks the transport streams; the section cache's walk and the present-event
// search collect through the same matching.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configure.h"
#include "dvb_si.h"
#include "dvb_text.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "epg_clock.h"
#include "epg_requests.h"
#include "epg_search.h"
#include "epg_section_cache.h"

namespace {

constexpr int kMaxResults = 255;
constexpr int kGrowBy = 64;
constexpr uint32_t kStyleBit = 1u << 4;
constexpr uint32_t kFrequencyTolerance = 4096;
constexpr int kOperatorSingleFrequency = 12;
constexpr int kTargetPresentFollowing = 4, kTargetSchedule = 5, kTargetAny = 255;

DvbEitData *orStore(DvbEitData *s) { return s ? s : DvbEitData_getHandle(); }

int32_t configItem(const DvbEitData *d, int item) {
  intptr_t value = 0;
  if (d->config) Configure_getValue(static_cast<ConfigureApi *>(d->config), item, &value);
  return static_cast<int32_t>(value);
}

// Subtracts the smaller from the larger so the unsigned difference cannot wrap. A gap of 4095 is
// still the same frequency, 4096 is not.
bool sameFrequency(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) < kFrequencyTolerance; }

// The list ends at its first 0. A null or empty list matches nothing, so with such a list
// startProgramSearch marks every record as searched and nothing is looked through.
bool listed(const uint32_t *list, uint32_t f, bool exact) {
  for (const uint32_t *p = list; p && *p; ++p)
    if (exact ? *p == f : sameFrequency(*p, f)) return true;
  return false;
}

uint32_t frequencyOf(DvbEitTS *ts) {
  int32_t f = 0;
  DvbEpg_tsGetProperty(ts, EIT_TS_PROPERTY_FREQUENCY, &f);
  return static_cast<uint32_t>(f);
}

// The flag means that the search is done with this record, not that it was looked through:
// startProgramSearch also sets it on frequencies to be skipped.
bool searched(const DvbEitTS *ts) { return ts->flags & EIT_TS_FLAG_SEARCHED; }
void setSearched(DvbEitTS *ts, bool on) {
  if (on) ts->flags |= EIT_TS_FLAG_SEARCHED;
  else ts->flags &= ~EIT_TS_FLAG_SEARCHED;
}

bool byPresentFollowing(const DvbEitData *d) { return d->flags & kStyleBit; }

// The event's name in the EPG language.
const char *nameOf(DvbEitData *d, EPGEvent *e) {
  int32_t language = 0;
  DvbEitData_getProperty(d, EIT_DATA_PROPERTY_LANGUAGE, &language);
  // io is the language going in and the name pointer coming out. On failure it may still hold the
  // language number, so it must not be cast then.
  uintptr_t io = static_cast<uint32_t>(language);
  if (DvbEpg_eventGetProperty(e, EPG_EVENT_PROP_NAME, &io) != 0) return nullptr;
  return reinterpret_cast<const char *>(io);
}

bool nameMatches(DvbEitData *d, EPGEvent *e) {
  const char *name = nameOf(d, e);
  if (!name || !d->keyword || !*d->keyword) return false;
  if (dvb_findGbkSubstring(name, d->keyword, 0)) return true;
  return dvbcore_userMatchKeyword(name, d->keyword) != 0;
}

// With 255 as second nibble every event passes, whatever its first nibble. The first nibble
// therefore has to be tested beforehand, as contentMatches and visitScheduleEvents do.
bool secondNibbleMatches(const DvbEitData *d, const EPGEvent *e) {
  int level1 = 0, level2 = 0;
  EPGEvent_getContentNibbles(e, &level1, &level2);
  return d->content_nibble2 == 255 || (level1 == d->content_nibble1 && level2 == d->content_nibble2);
}

bool contentMatches(DvbEitData *d, const EPGEvent *e) {
  return DvbEitData_matchesContentLevel1(d, e->content) && secondNibbleMatches(d, e);
}

bool matches(DvbEitData *d, EPGEvent *e) { return d->keyword ? nameMatches(d, e) : contentMatches(d, e); }

// Adds a copy of the event with its SDT service: 0, -1 when the list is full. A copy that
// cannot be made is left out (0).
int addResult(DvbEitData *d, const EPGEvent *e, void *service, bool namesOnly) {
  if (d->result_count >= kMaxResults) return -1;
  if (d->result_count >= d->result_capacity) {
    // Grows in steps of 64 and stops exactly at the limit: 64, 128, 192, then 255, because the
    // last step is min(64, 63).
    const int capacity = d->result_capacity + std::min(kGrowBy, kMaxResults - d->result_capacity);
    auto *events = static_cast<EPGEvent **>(
        dvbcore_realloc(d->result_events, sizeof(EPGEvent *) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!events) return -1;
    // Stored before the second reallocation, as the old block may be gone already. If the second
    // one fails, result_capacity still has the old value, which both arrays satisfy, and the next
    // call grows them again.
    d->result_events = events;
    auto *services = static_cast<void **>(
        dvbcore_realloc(d->result_services, sizeof(void *) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (!services) return -1;
    d->result_services = services;
    std::fill(events + d->result_capacity, events + capacity, nullptr);
    std::fill(services + d->result_capacity, services + capacity, nullptr);
    d->result_capacity = capacity;
  }
  auto *copy = static_cast<EPGEvent *>(dvbcore_event_calloc(1, sizeof(EPGEvent), __FILE__, __LINE__));
  if (!copy) return 0;
  *copy = *e;
  // The assignment above copied just the pointers of e. This gives the result contents of its own,
  // which DvbEitData_freeSearchResults frees later; the collection by content takes the names-only
  // form.
  if ((namesOnly ? EPGEvent_copyNamesOnly(copy, e) : EPGEvent_copyContents(copy, e)) != 0) {
    EPGEvent_freeContents(copy);
    dvbcore_event_free(copy, __FILE__, __LINE__);
    return 0;
  }
  d->result_events[d->result_count] = copy;
  d->result_services[d->result_count] = service;
  ++d->result_count;
  return 0;
}

}  // namespace

// Contents go before the event that holds them; services are left alone. The counters return to 0
// and the arrays to null, so a second call does nothing and addResult can grow from scratch.
// Keyword and search parameters stay.
extern "C" void DvbEitData_freeSearchResults(DvbEitData *d) {
  if (!d) return;
  for (int i = 0; d->result_events && i < d->result_count; ++i)
    if (EPGEvent *e = d->result_events[i]) {
      EPGEvent_freeContents(e);
      dvbcore_event_free(e, __FILE__, __LINE__);
    }
  if (d->result_events) dvbcore_free(d->result_events, __FILE__, __LINE__);
  if (d->result_services) dvbcore_free(d->result_services, __FILE__, __LINE__);
  d->result_events = nullptr;
  d->result_services = nullptr;
  d->result_count = d->result_capacity = 0;
}

namespace {

SDTService *sdtOf(DvbEitData *d, const DvbEitService *s) {
  return d->si_manager ? DvbSiManager_getService(d->si_manager, s->original_network_id, s->transport_stream_id,
                                                 s->service_id, 0)
                       : nullptr;
}

// The local date "%d/%d/%d" (years since 1900, month 0-11, day).
void today(char out[11]) {
  const SdkTm now = epg::localNow();
  char text[40] = {};
  std::snprintf(text, sizeof text, "%d/%d/%d", now.tm_year, now.tm_mon, now.tm_mday);
  std::snprintf(out, 11, "%.10s", text);
}

// Seconds of a "year/month/day" text (month 1-12) at 00:00; -1 when it does not read.
int64_t dateSeconds(const char *text) {
  int year = 0, month = 0, day = 0;
  if (!text || std::sscanf(text, "%d/%d/%d", &year, &month, &day) != 3) return -1;
  SdkTm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return sdk_mktime(&tm);
}

// The events a service offers the step by the search target and style; false to skip it.
bool eventsOf(const DvbEitData *d, const DvbEitService *s, bool &presentFollowing) {
  // Targets 4 and 5 force present/following or schedule events for all services. 255 follows the
  // search style but leaves out service types 4 and 5; another value follows the style and takes
  // only services of that type.
  const int target = d->search_target;
  presentFollowing = byPresentFollowing(d);
  if (target == kTargetPresentFollowing) presentFollowing = true;
  else if (target == kTargetSchedule) presentFollowing = false;
  else if (target == kTargetAny) return s->service_type != 4 && s->service_type != 5;
  else return s->service_type == target;
  return true;
}

// Matches the events of a record whose data is there: -1 once the list is full.
int searchRecord(DvbEitData *d, DvbEitTS *ts) {
  for (int i = 0; i < ts->service_count; ++i) {
    DvbEitService *s = ts->services[i];
    bool pf = false;
    if (!s || !eventsOf(d, s, pf)) continue;
    int32_t count = 0;
    DvbEpg_serviceGetProperty(s, pf ? EIT_SERVICE_PROP_PF_COUNT : EIT_SERVICE_PROP_SCHEDULE_COUNT, &count);
    DVBC_LOG("numEpgEvent = %d\n", count);
    for (int32_t j = 0; j < count; ++j) {
      uintptr_t io = static_cast<uintptr_t>(j);
      DvbEpg_serviceGetProperty(s, pf ? EIT_SERVICE_PROP_PF_EVENT : EIT_SERVICE_PROP_SCHEDULE_EVENT, &io);
      auto *e = reinterpret_cast<EPGEvent *>(io);
      if (!e) {
        DVBC_BREAKPOINT("[DVBCORE][EPG]event handle is NULL!!!\n");
        break;
      }
      if (!matches(d, e) || EPGEvent_isOutsideWindow(e)) continue;
      SDTService *sdt = sdtOf(d, s);
      // search_service_id 0 means all services. The id is kept as a signed 16-bit value, so both
      // sides are cast alike: 40000 becomes -25536 on both and still matches.
      if (!sdt || (d->search_service_id != 0 && d->search_service_id != static_cast<int16_t>(s->service_id))) continue;
      if (addResult(d, e, sdt, false) == -1) return -1;
      char date[9] = {}, time[9] = {};
      DvbEpg_eventGetProperty(e, EPG_EVENT_PROP_START_DATE, date);
      DvbEpg_eventGetProperty(e, EPG_EVENT_PROP_START_TIME, time);
      const char *name = nameOf(d, e);
      DVBC_LOG("[DVBCORE][EPG][get]event name = %s date = %s:time = %s\n", name ? name : "", date, time);
    }
  }
  return 0;
}

// The section cache's walk: a service's own schedule events, by the store's mode.
int visitScheduleEvents(DvbEitService *service, DvbSiManager *, int) {
  // The walk passes no store, so the global one is used. A service missing from the SDT needs no
  // test here, because both collect functions return 0 for a null service.
  DvbEitData *d = DvbEitData_getHandle();
  if (!d || !service) return 0;
  SDTService *sdt = sdtOf(d, service);
  int32_t count = 0;
  DvbEpg_serviceGetProperty(service, EIT_SERVICE_PROP_SCHEDULE_COUNT, &count);
  int result = 0;
  for (int32_t j = 0; j < count; ++j) {
    uintptr_t io = static_cast<uintptr_t>(j);
    DvbEpg_serviceGetProperty(service, EIT_SERVICE_PROP_SCHEDULE_EVENT, &io);
    auto *e = reinterpret_cast<EPGEvent *>(io);
    if (!e) continue;
    if (d->keyword) {
      result = DvbEitData_collectByName(d, sdt, e);
    } else {
      if (!DvbEitData_matchesContentLevel1(d, e->content)) continue;
      result = DvbEitData_collectByContent(d, sdt, e);
    }
    if (result == -1) return -1;
  }
  return result;
}

int collectCachedByContent(DvbEitData *d, EPGEvent *event, DvbEitService *service) {
  d = orStore(d);
  if (!d || !service) return 0;
  return DvbEitData_collectByContent(d, sdtOf(d, service), event);
}

const DvbEpgSearchEntries kEntries = {collectCachedByContent, visitScheduleEvents};

}  // namespace

extern "C" void DvbEpg_installSearch(int on) { DvbEpg_setSearchEntries(on ? &kEntries : nullptr); }

extern "C" int DvbEitData_getSearchStyle(DvbEitData *store) {
  DvbEitData *d = orStore(store);
  return d && byPresentFollowing(d) ? 1 : 0;
}

extern "C" int DvbEitData_matchesContentLevel1(DvbEitData *store, uint16_t content) {
  DvbEitData *d = orStore(store);
  if (!d || d->content_nibble1 < 0) return 0;
  return (content >> 12) == static_cast<unsigned>(d->content_nibble1) ? 1 : 0;
}

extern "C" int DvbEitData_collectByContent(DvbEitData *store, SDTService *service, EPGEvent *event) {
  DvbEitData *d = orStore(store);
  if (!d || !event || !service) return 0;
  if (d->result_count >= kMaxResults) return -1;
  if (d->content_nibble1 < 0 || !secondNibbleMatches(d, event)) return 0;
  return addResult(d, event, service, true);
}

extern "C" int DvbEitData_collectByName(DvbEitData *store, SDTService *service, EPGEvent *event) {
  DvbEitData *d = orStore(store);
  if (!d || !event || !service) return 0;
  if (d->result_count >= kMaxResults) return -1;
  if (!nameMatches(d, event) || EPGEvent_isOutsideWindow(event)) return 0;
  return addResult(d, event, service, false);
}

// Works in three ways. Without restart it drops the results, and the keyword unless it is kept.
// With restart alone it also clears the searched flag of every record. With restart and
// keepKeyword it runs the same search again over the listed frequencies. Returns 0 only when there
// is no store.
extern "C" int DvbEitData_clearSearchHistory(DvbEitData *store, int restart, int keepKeyword) {
  DvbEitData *d = orStore(store);
  if (!d) return 0;
  DVBC_LOG("[DVBCORE][EPG][PROGRAM SEARCH]...........clear old search history!!\n");
  if (!keepKeyword && d->keyword) {
    dvbcore_free(d->keyword, __FILE__, __LINE__);
    d->keyword = nullptr;
  }
  DvbEitData_freeSearchResults(d);
  if (!restart) return 1;
  if (!keepKeyword) {
    for (int i = 0; i < d->eit_ts_count; ++i)
      if (d->eit_ts_list[i]) setSearched(d->eit_ts_list[i], false);
    return 1;
  }
  // The search is put into the stopped state before the records lose their events, and started
  // again by the last two assignments when the listed ones are reset.
  d->search_action = -1;
  d->search_status = EIT_SEARCH_STATUS_STOPPED;
  for (int i = 0; i < d->eit_ts_count; ++i) {
    DvbEitTS *ts = d->eit_ts_list[i];
    if (!ts) {
      DVBC_BREAKPOINT("[DVBCORE][EPG][SEARCH PROGRAM] pEitTS is NULL!!!\n");
      break;
    }
    if (!listed(d->search_frequencies, frequencyOf(ts), true)) continue;
    setSearched(ts, false);
    DvbEitTS_resetEvents(ts, 1, 0);
  }
  d->current_eit_ts = d->acquiring_eit_ts = nullptr;
  d->search_action = 0;
  d->search_status = 6;
  DVBC_LOG("[DVBCORE][EPG][SEARCH PROGRAM]date update!!! start up a new search.........\n");
  return 1;
}

// Returns 1 when there is nothing to search, because the old results answer the request or the
// parameters are invalid, and 0 when the search has to run. It takes over frequencies on every
// path: the block is freed or becomes search_frequencies. For a new search the keyword has been
// freed on return, and params[0] is not stored here.
extern "C" int DvbEitData_startProgramSearch(DvbEitData *store, const char *const *params, uint32_t *frequencies,
                                             int byPf, int serviceId) {
  DvbEitData *d = orStore(store);
  if (!d || !params) {
    if (frequencies) dvbcore_free(frequencies, __FILE__, __LINE__);
    return 1;
  }
  char date[11] = {};
  today(date);
  char start[32] = {};
  DvbEitData_getProperty(d, EIT_DATA_PROP_START_DATE, start);
  int32_t days = 1;
  DvbEitData_getProperty(d, EIT_DATA_PROP_DAYS, &days);
  bool same = true;
  const int style = byPf ? 1 : 0;
  if (style == DvbEitData_getSearchStyle(d)) {
    DVBC_LOG("[DVBCORE][EPG]start date = %s search_date = %s  last_search_date = %s num_epg_days = %d "
             "last_num_days = %d\n",
             start, d->search_date, d->last_search_date, days, d->last_num_days);
    if (params[0]) {
      const uint8_t target = params[1] ? static_cast<uint8_t>(params[1][0]) : 0;
      same = d->keyword && strcasecmp(d->keyword, params[0]) == 0 && d->result_count > 0 && target == d->search_target;
      if (!same) d->content_nibble1 = d->content_nibble2 = -1;
      DVBC_LOG("[DVBCORE][EPG][PROGRAM SEARCH] search by Name Mode!!!\n");
    } else {
      if (!params[1] || !params[2]) {
        DVBC_BREAKPOINT("[DVBCORE][EPG]invalid search para!!!\n");
        if (frequencies) dvbcore_free(frequencies, __FILE__, __LINE__);
        return 1;
      }
      // The mask maps -1 to 255, which as second nibble matches everything. In the signed field
      // 255 stays distinct from -1, the value for no content search.
      const int16_t n1 = static_cast<int16_t>(std::atoi(params[1]) & 0xFF);
      const int16_t n2 = static_cast<int16_t>(std::atoi(params[2]) & 0xFF);
      same = n1 == d->content_nibble1 && n2 == d->content_nibble2 && d->result_count > 0;
      if (!same) {
        d->content_nibble1 = n1;
        d->content_nibble2 = n2;
      }
      DVBC_LOG("[DVBCORE][EPG][PROGRAM SEARCH] search by content text Mode!!!\n");
    }
  } else {
    same = false;
    if (byPf) d->flags |= kStyleBit;
    else d->flags &= ~kStyleBit;
    DVBC_LOG("[DVBCORE][EPG][SEARCH PROGRAM] program_search_style is updated!!\n");
  }
  if (same) {
    // The new window must lie inside the last one, and that search must be from today. After 7
    // days from 2024/3/5, which end at 3/12, 3 days from 3/6 are covered; 3 days from 3/10 end at
    // 3/13 and need a new search.
    const int64_t from = dateSeconds(start), lastFrom = dateSeconds(d->last_search_date);
    const int64_t to = from + static_cast<int64_t>(days) * 86400, lastTo = lastFrom + d->last_num_days * 86400LL;
    same = std::strcmp(d->search_date, date) == 0 && from >= 0 && lastFrom >= 0 && from >= lastFrom && to <= lastTo;
  }
  // The comparisons above need the values of the last search, so they are replaced only now.
  d->last_num_days = static_cast<uint8_t>(days);
  std::memcpy(d->search_date, date, sizeof d->search_date);
  std::snprintf(d->last_search_date, sizeof d->last_search_date, "%.10s", start);
  // Results of all services do not answer a search of one, nor those of one a search of all.
  if (d->search_service_id != static_cast<int16_t>(serviceId)) same = false;
  d->search_service_id = static_cast<int16_t>(serviceId);
  if (same) {
    // The old list may be wider: after A, B and C a request for B alone is still answered, and the
    // old list is then kept.
    for (const uint32_t *p = frequencies; p && *p; ++p)
      if (!listed(d->search_frequencies, *p, false)) {
        same = false;
        break;
      }
  }
  if (same) {
    if (frequencies) dvbcore_free(frequencies, __FILE__, __LINE__);
  } else {
    if (d->search_frequencies) dvbcore_free(d->search_frequencies, __FILE__, __LINE__);
    d->search_frequencies = frequencies;
  }
  if (same && d->result_count >= kMaxResults) return 1;
  bool pending = false;
  // Prepares the flags that DvbEitData_nextProgramSearchTS goes by. When the old results are
  // reused, a listed record not yet searched makes the function return 0, and the search goes on
  // with the results it has.
  for (int i = 0; i < d->eit_ts_count; ++i) {
    DvbEitTS *ts = d->eit_ts_list[i];
    if (!ts) continue;
    const uint32_t f = frequencyOf(ts);
    if (listed(d->search_frequencies, f, false)) {
      if (!same) {
        setSearched(ts, false);
      } else {
        if (!searched(ts)) pending = true;
        DVBC_LOG("[DVBCORE][EPG]frequency = %x  search_history = %d\n", f, searched(ts) ? 1 : 0);
      }
    } else {
      DVBC_LOG("[DVBCORE][EPG]frequency = %x skip searchProgram!!\n", f);
      setSearched(ts, true);
    }
  }
  if (same) return pending ? 0 : 1;
  // restart must be 0 here: 1 would clear the searched flag on every record, including those the
  // loop has just marked to be skipped.
  DvbEitData_clearSearchHistory(d, 0, 0);
  return 0;
}

// Looks through records whose data is there and returns the first one that needs data. That one is
// not marked, so a later call comes back to it and matches its events. Null means that nothing is
// left or no search is set.
extern "C" DvbEitTS *DvbEitData_nextProgramSearchTS(DvbEitData *store) {
  DvbEitData *d = orStore(store);
  if (!d) return nullptr;
  const int op = configItem(d, 2);
  const uint32_t only = static_cast<uint32_t>(configItem(d, 4));
  DVBC_LOG("[DVBCORE][EPG]getIncomplete status get numTS = %d\n", d->eit_ts_count);
  bool full = false;
  for (int i = 0; i < d->eit_ts_count; ++i) {
    DvbEitTS *ts = d->eit_ts_list[i];
    if (!ts) continue;
    const uint32_t f = frequencyOf(ts);
    if (op == kOperatorSingleFrequency && !sameFrequency(f, only)) continue;
    DVBC_LOG("[DVBCORE][EPG]flag_searched = %d \n", searched(ts) ? 1 : 0);
    if (searched(ts)) {
      if (op == kOperatorSingleFrequency) return nullptr;
      continue;
    }
    if (!d->keyword) {
      if (d->content_nibble1 < 0 || d->content_nibble2 < 0) {
        DVBC_LOG("[DVBCORE][EPG]search content_type is unknown!!!\n");
        return nullptr;
      }
      DVBC_LOG("[DVBCORE][EPG]search program by content text........\n");
    }
    // For a single frequency the record is handed out once, marked beforehand; the next call finds
    // the flag and returns null.
    if (op == kOperatorSingleFrequency) {
      setSearched(ts, true);
      return ts;
    }
    if (!(ts->table_mask & 0xF)) {
      setSearched(ts, true);
      continue;
    }
    DVBC_LOG("[DVBCORE][EPG]frequency  = %x prepare get eit data\n", f);
    if (ts->service_count <= 0) {
      DVBC_LOG("[DVBCORE][EPG]frequency = %x no service info !!! skip!!!\n", f);
      setSearched(ts, true);
      continue;
    }
    if (!DvbEitTS_hasEitInfo(ts)) {
      DVBC_LOG("[DVBCORE][EPG]frequency = %x no eit info !!! skip!!!\n", f);
      setSearched(ts, true);
      continue;
    }
    const uint32_t ready = byPresentFollowing(d) ? EIT_TS_FLAG_PF_READY : EIT_TS_FLAG_SCHEDULE_READY;
    // Schedule data already obtained counts in both styles. Without data, a record is returned
    // only if it has the actual-schedule flag; others are searched with what they hold and marked.
    const bool present = ts->flags & (ready | EIT_TS_FLAG_SCHEDULE_OBTAINED);
    if (!present && (ts->flags & EIT_TS_FLAG_ACTUAL_SCHEDULE)) return ts;
    DVBC_LOG("[DVBCORE][EPG]frequency = %x entry process eit data\n", f);
    setSearched(ts, true);
    // Once the list is full the remaining records with data are marked without matching, so the
    // search can come to its end.
    if (!full && searchRecord(d, ts) == -1) full = true;
  }
  return nullptr;
}

extern "C" int DvbEitData_searchPresentEvents(DvbEitData *store) {
  DvbEitData *d = orStore(store);
  if (!d) return -1;
  DvbEitData_freeSearchResults(d);
  if (!d->keyword) {
    if (d->content_nibble1 < 0) {
      DVBC_BREAKPOINT("[DVBCORE][EPG]search type is unknown!!!\n");
      return -1;
    }
    DVBC_LOG("[DVBCORE][EPG]search program by content text........\n");
  }
  const int count = d->si_manager ? DvbSiManager_getServiceCount(d->si_manager, 1) : 0;
  for (int i = 0; i < count; ++i) {
    SDTService *service = DvbSiManager_getServiceByIndex(d->si_manager, 1, i);
    EPGEvent *e = service ? GetPFEvent(service, 0) : nullptr;
    if (!e || !matches(d, e)) continue;
    // -1 also comes when the arrays cannot grow. With the limit of 255, exactly 255 matches still
    // return 1; the 256th returns -1, and the results so far stay.
    if (addResult(d, e, service, false) == -1) return -1;
  }
  return 1;
}
