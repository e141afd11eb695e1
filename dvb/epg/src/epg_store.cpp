// The EPG store and its base: creation and destruction with the SI manager, the property
// tables, the start date and the operations the DVB core asks of it.
#include "epg_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configure.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "epg_clock.h"
#include "epg_requests.h"
#include "epg_search.h"
#include "epg_section_cache.h"
#include "epg_startup_task.h"

namespace {

constexpr int kUserPropUiLanguage = 15;

using epg::localNow;

// February stands at 28 here; monthDays adds the leap day.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// The letters 'c', 'h', 'i' packed one to a byte, the first in the high byte, the same layout
// userLanguage returns and the language log line unpacks.
constexpr uint32_t kLanguageChi = 0x636869;

// The receive map of the current service: its service id, the segment counts and the marks.
bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
// The month counts from 0 and indexes the table unchecked, so callers must keep it within 0 to 11.
// For example, month 1 gives 29 in 2024 and 28 in 2023.
int monthDays(int month0, int year) { return kMonthDays[month0] + (month0 == 1 && isLeap(year) ? 1 : 0); }

// Writes exactly four bytes and copies them with memcpy, so the caller's buffer needs no
// particular alignment.
void put(void *out, int32_t v) { std::memcpy(out, &v, sizeof v); }
// Reads the index that a caller leaves in the output buffer of an indexed property, before the
// answer overwrites it.
int32_t in(const void *out) {
  int32_t v = 0;
  std::memcpy(&v, out, sizeof v);
  return v;
}
// Writes a whole pointer, so a buffer that brought in a four-byte index must still have room for
// the pointer size of the platform.
void putPointer(void *out, const void *p) { std::memcpy(out, &p, sizeof p); }

// The current user's UI language from the user database as three characters, the first in the
// high byte (a shorter text leaves the rest 0); 0 without a user or a language.
int32_t userLanguage() {
  intptr_t text = 0;
  if (dvbcore_userGetProperty(nullptr, kUserPropUiLanguage, &text) != 0 || !text) return 0;
  const auto *c = reinterpret_cast<const unsigned char *>(text);
  int32_t code = 0;
  // Once a zero byte is seen, end stays set and the text is not read any further, so a short
  // string is never overrun. "en" runs through 0x65 and 0x656E to 0x656E00.
  for (int i = 0, end = 0; i < 3; ++i) {
    end = end || c[i] == 0;
    code = code << 8 | (end ? 0 : c[i]);
  }
  return code;
}
int bit(uint32_t word, uint32_t mask) { return (word & mask) ? 1 : 0; }
// Changes only the masked bits; the other flags that share the word keep their values.
void setBit(uint32_t &word, uint32_t mask, bool on) { word = on ? (word | mask) : (word & ~mask); }

// A null store stands for the one registered with the SI manager. The result can still be null
// when there is no manager, so callers check it.
DvbEitData *resolve(void *store) {
  return store ? static_cast<DvbEitData *>(store) : DvbEitData_getHandle();
}

// Before a start date is set, the start date is today.
void settleStartDate(DvbEitData *d) {
  // Until the flag is set this runs on each read, so an unset start date follows the clock past
  // midnight instead of freezing at the first day asked for.
  if (d->start_yday != -1 && (d->flags & EIT_DATA_FLAG_START_DATE_SET)) return;
  const SdkTm now = localNow();
  d->start_year = now.tm_year + 1900;
  d->start_yday = now.tm_yday;
}

// Turns the stored year and zero-based day of year into "yyyy/mm/dd"; the buffer must hold 11
// bytes with the terminator. Year 2024 with day 60 starts as 61, loses 31 for January and 29 for
// February, and gives 2024/03/01. In 2023 the same day gives 2023/03/02.
void formatStartDate(DvbEitData *d, char *out) {
  settleStartDate(d);
  // The stored day counts from 0 and the printed one from 1. The loop below stops at December,
  // which keeps the month table index in range.
  int day = d->start_yday + 1, month = 0;
  while (month < 11 && day > monthDays(month, d->start_year)) day -= monthDays(month++, d->start_year);
  // A date out of range (a negative day or year) is cut to the ten characters of the field; a
  // failed format leaves the field empty.
  if (std::snprintf(out, 11, "%d/%02d/%02d", d->start_year % 10000, month + 1, day % 100) < 0) out[0] = '\0';
}

// Accepts a full date or a year alone. The day is stored as a day of year, and a refused date
// leaves the year, the day and the flag as they were.
void setStartDate(DvbEitData *d, const char *text) {
  DVBC_LOG("[DVBCORE][EPG][EPG] set startDate to be '%s' ======================= \n", text ? text : "");
  // Month and day start at -1 so that a text with only a year can be told from a full date after
  // sscanf.
  int year = 0, month = -1, day = -1;
  // An empty text makes sscanf return EOF, which is negative, so it is caught here together with
  // text that does not begin with a number.
  if (!text || std::sscanf(text, "%d/%d/%d", &year, &month, &day) < 1) return;
  const bool yearValid = year >= 1901 && year <= 2999;
  const bool dateGiven = month != -1 && day != -1;
  if (dateGiven) {
    // Page input: a month outside the year or a day outside its month changes nothing.
    const int y = yearValid ? year : d->start_year;
    if (month < 1 || month > 12 || day < 1 || day > monthDays(month - 1, y)) {
      DVBC_LOG("[DVBCORE][EPG][EPG] start date '%s' refused: no such day\n", text);
      return;
    }
  }
  // The year must be stored before the day of year is summed, because the sum below takes its
  // month lengths from start_year. With an unusable year the stored one stays in force, the same
  // year the check above used.
  if (yearValid) d->start_year = year;
  if (!dateGiven) return;
  // For 2024/3/1 this starts at 0 and adds 31 and 29, giving 60, the same base as tm_yday, where 1
  // January is 0.
  int yday = day - 1;
  for (int m = 0; m < month - 1; ++m) yday += monthDays(m, d->start_year);
  d->start_yday = yday;
  // From here on settleStartDate leaves the date alone instead of replacing it with today.
  d->flags |= EIT_DATA_FLAG_START_DATE_SET;
}

// Returns 1, the same as a handled id, so a caller cannot tell an unknown property from the
// result; on a read the output stays unwritten.
int unknown(const char *function, int id) {
  DVBC_BREAKPOINT("[DVBCORE][EPG]%s unknown property = %d\n", function, id);
  return 1;
}

// Boolean flag properties of the store: id, bit.
struct FlagProperty {
  int id;
  uint32_t mask;
};
// Properties that are one bit and nothing more. Both the getter and the setter look here before
// their switch, so an id in this table never reaches a case label. Flags whose access does extra
// work, such as EIT_DATA_PROP_FLAG_0 with its counter, belong in the switches instead.
constexpr FlagProperty kFlags[] = {
    {EIT_DATA_PROPERTY_FLAG_5, 1u << 5},
    {EIT_DATA_PROPERTY_FLAG_6, 1u << 6},
    {EIT_DATA_PROPERTY_CHECK_NVOD_EIT_PID, EIT_DATA_FLAG_CHECK_NVOD_EIT_PID},
    {EIT_DATA_PROPERTY_EIT_RECEIVED, EIT_DATA_FLAG_EIT_RECEIVED},
    {EIT_DATA_PROPERTY_FLAG_13, EIT_DATA_FLAG_13},
};

const FlagProperty *flagProperty(int id) {
  for (const auto &f : kFlags)
    if (f.id == id) return &f;
  return nullptr;
}

// The store created last, or null. It gives DvbEitData_forgetServicesOf a way to the store that
// does not go through the SI manager.
DvbEitData *g_store = nullptr;

}  // namespace

extern "C" void DvbEitData_forgetServicesOf(const DvbEitTS *ts) {
  DvbEitData *d = g_store;
  if (!d || !ts) return;
  // Reads the cached service to find its transport stream, so this must be called while that
  // service still exists.
  if (d->cached_eit_service && d->cached_eit_service->eit_ts == ts) d->cached_eit_service = nullptr;
}

extern "C" DvbEitData *DvbEitData_getHandle(void) {
  DvbSiManager *si = DvbSiManager_getHandle();
  if (!si) {
    DVBC_LOG("[DVBCORE][EPG][DvbEitData_getHandle] NONE HANDLE PSIMANAGER.\n");
    return nullptr;
  }
  // Starts as null, so the result is null if the manager writes nothing for this property.
  void *store = nullptr;
  DvbSiManager_getProperty(si, 591, &store);
  return static_cast<DvbEitData *>(store);
}

// Allocates the store zeroed, so pointers, counts and flags start empty and only defaults other
// than zero are set below. The SI manager and the configuration are borrowed; the receive map,
// section cache, request manager and startup task belong to the store and go in DvbEitData_delete.
extern "C" DvbEitData *DvbEitData_new(DvbSiManager *siManager) {
  auto *d = static_cast<DvbEitData *>(dvbcore_calloc(1, sizeof(DvbEitData), __FILE__, __LINE__));
  if (!d) return nullptr;
  g_store = d;
  d->si_manager = siManager;
  d->config = Configure_getApi();
  d->search_status = EIT_SEARCH_STATUS_STOPPED;
  // The field is a signed byte, so this reads back through the property as -1.
  d->search_action = static_cast<int8_t>(0xFF);
  // Stays 0 when there is no configuration.
  int32_t op = 0;
  if (d->config) Configure_getValue(static_cast<ConfigureApi *>(d->config), 2, &op);
  d->op = op;
  d->epg_language = kLanguageChi;
  for (auto &word : d->content_map) word = 0xFFFF;
  d->receive_map = DvbEitReceiveMap_new();
  d->section_cache = EitSectionManager_new();
  d->request_manager = DvbEitReqMgr_new(siManager);
  // Marks that no start date exists yet; settleStartDate replaces it with today on the first read.
  d->start_yday = -1;
  d->epg_days = 1;
  d->content_nibble1 = d->content_nibble2 = -1;  // no content search
  d->search_target = 0xFF;
  // Bit 16 is the low bit of the two-bit field behind EIT_DATA_PROPERTY_FLAG_16_17, so that field
  // starts as 1.
  d->flags |= EIT_DATA_FLAG_CHECK_NVOD_EIT_PID | (1u << 16);
  // The store's own boot-time EIT task hears the loop's messages until it has finished;
  // without one the switches reach the store at once.
  d->startup_task = DvbEitStartupMgr_new(siManager);
  if (!d->startup_task) d->flags |= EIT_DATA_FLAG_STARTUP_DONE;
  d->nvod_eit_pid = 0x12;
  DvbEitHandle_init(&d->eit_handle, siManager, 1);
  DVBC_LOG("[DVBCORE][EPG]eit data handle = %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(d)));
  return d;
}

// Tears down what the store owns, with contents released before the blocks that hold them. The SI
// manager and the configuration are left alone because the store only borrows them.
extern "C" void DvbEitData_delete(DvbEitData *d) {
  if (!d) return;
  // These three are borrowed pointers, so they are dropped and not freed. Clearing the cached
  // service first also means DvbEitData_forgetServicesOf finds nothing to compare while the
  // streams are being deleted.
  d->last_found_eit_ts = nullptr;
  d->current_eit_service = nullptr;
  d->cached_eit_service = nullptr;
  if (d->keyword) dvbcore_free(d->keyword, __FILE__, __LINE__);
  DvbEitData_freeSearchResults(d);
  if (d->search_frequencies) dvbcore_free(d->search_frequencies, __FILE__, __LINE__);
  if (d->nvod_list) dvbcore_free(d->nvod_list, __FILE__, __LINE__);
  // The events must leave the pool before the pool's own block is freed on the next line.
  DvbEitData_clearEventPool(d);
  if (d->event_pool) dvbcore_event_free(d->event_pool, __FILE__, __LINE__);
  DvbEitReceiveMap_delete(static_cast<DvbEitReceiveMap *>(d->receive_map));
  EitSectionManager_free(static_cast<EitSectionManager *>(d->section_cache), nullptr);
  d->section_cache = nullptr;
  // The store's boot-time task is never offered a frequency, so it holds no filter.
  dvbcore_free(d->startup_task, __FILE__, __LINE__);
  d->startup_task = nullptr;
  DvbEitReqMgr_delete(static_cast<DvbEitReqMgr *>(d->request_manager));
  d->request_manager = nullptr;
  if (d->service_requests) dvbcore_free(d->service_requests, __FILE__, __LINE__);
  if (d->service_requests2) dvbcore_free(d->service_requests2, __FILE__, __LINE__);
  // The handle is embedded in the store, so it is reset and not freed. This comes before the
  // transport streams are deleted.
  DvbEitHandle_reset(&d->eit_handle, 0);
  // Each stream is deleted through the list, so the array itself can only be freed afterwards.
  for (int i = 0; i < d->eit_ts_count; ++i) DvbEitTS_delete(d->eit_ts_list[i]);
  if (d->eit_ts_list) dvbcore_free(d->eit_ts_list, __FILE__, __LINE__);
  d->eit_handle = DvbEitHandle{};
  // If a newer store has taken the place since, it stays registered.
  if (g_store == d) g_store = nullptr;
  dvbcore_free(d, __FILE__, __LINE__);
}

// Returns -1 without a store or an output buffer and 1 otherwise. How much is written depends on
// the id: four bytes for numbers, a pointer for objects, 11 bytes for the date text, eight for
// year and day, two for the NVOD EIT PID. Pointers handed out still belong to their owner and must
// not be freed by the caller.
extern "C" int DvbEpg_dataGetProperty(void *store, int id, void *out) {
  DvbEitData *d = resolve(store);
  if (!d) return -1;
  if (!out) {
    DVBC_BREAKPOINT("[DVBCORE][EPG][DvbSiManager_getProperty] NULL pointer supplied for getting %d!\n", id);
    return -1;
  }
  if (const FlagProperty *f = flagProperty(id)) {
    put(out, bit(d->flags, f->mask));
    return 1;
  }
  switch (id) {
    case EIT_DATA_PROP_START_DATE: formatStartDate(d, static_cast<char *>(out)); return 1;
    case EIT_DATA_PROP_START_YEAR_DAY: {
      settleStartDate(d);
      // The year comes first, then the day of year counted from 0, so 1 March 2024 is written as
      // 2024 and 60.
      const int32_t v[2] = {d->start_year, d->start_yday};
      std::memcpy(out, v, sizeof v);
      return 1;
    }
    case EIT_DATA_PROP_DAYS: put(out, d->epg_days); return 1;
    case EIT_DATA_PROP_FLAG_0: put(out, bit(d->flags, EIT_DATA_FLAG_0)); return 1;
    // The answer comes from the user database and not from epg_language, the field the setter of
    // this property writes.
    case EIT_DATA_PROPERTY_LANGUAGE: put(out, userLanguage()); return 1;
    case EIT_DATA_PROP_SEARCH_STATUS: put(out, d->search_status); return 1;
    case EIT_DATA_PROPERTY_SEARCH_ACTION: put(out, d->search_action); return 1;
    case EIT_DATA_PROPERTY_CURRENT_EIT_TS: putPointer(out, d->current_eit_ts); return 1;
    case EIT_DATA_PROPERTY_ACQUIRING_EIT_TS: putPointer(out, d->acquiring_eit_ts); return 1;
    case EIT_DATA_PROPERTY_ENABLE_COUNT: put(out, d->enable_count); return 1;
    case EIT_DATA_PROPERTY_KEYWORD: putPointer(out, d->keyword); return 1;
    case EIT_DATA_PROPERTY_RESULT_COUNT: put(out, d->result_count); return 1;
    case EIT_DATA_PROPERTY_RESULT_EVENT: {
      // The buffer works both ways: it brings the index in and takes the pointer out. The index is
      // lost after the call, so a loop must write it again each time. An index outside the results
      // gives null.
      const int32_t i = in(out);
      putPointer(out, i >= 0 && i < d->result_count && d->result_events ? d->result_events[i] : nullptr);
      return 1;
    }
    case EIT_DATA_PROPERTY_RESULT_SERVICE: {
      // Takes the same index as the result event, so the service at index i goes with the event at
      // index i.
      const int32_t i = in(out);
      putPointer(out, i >= 0 && i < d->result_count && d->result_services ? d->result_services[i] : nullptr);
      return 1;
    }
    case EIT_DATA_PROPERTY_CONTENT_TYPE: {
      DVBC_BREAKPOINT("[DVBCORE][EPG]get property is unsupported!!!\n");
      const int16_t v[2] = {d->content_nibble1, d->content_nibble2};
      std::memcpy(out, v, sizeof v);
      return 1;
    }
    case EIT_DATA_PROPERTY_NVOD_LIST: putPointer(out, d->nvod_list); return 1;
    case EIT_DATA_PROPERTY_NVOD_COUNT: put(out, d->nvod_count); return 1;
    case EIT_DATA_PROPERTY_NVOD_PRESENT:
      // The NIT is searched only until NVOD is found; then the flag answers. While nothing is
      // found, each read searches again, and setting the property to 0 brings the search back.
      if (!(d->flags & EIT_DATA_FLAG_NVOD_PRESENT) && DvbEitData_findNvodInNit(d)) d->flags |= EIT_DATA_FLAG_NVOD_PRESENT;
      put(out, bit(d->flags, EIT_DATA_FLAG_NVOD_PRESENT));
      return 1;
    case EIT_DATA_PROP_CURRENT_SERVICE: putPointer(out, d->current_eit_service); return 1;
    // Bits 7 and 8 are read as one number from 0 to 3; with both set the result is 3.
    case EIT_DATA_PROPERTY_FLAG_7_8: put(out, static_cast<int32_t>((d->flags >> 7) & 3)); return 1;
    case EIT_DATA_PROPERTY_28:
    case EIT_DATA_PROPERTY_29: put(out, 0); return 1;
    case EIT_DATA_PROPERTY_REQUEST_MANAGER: putPointer(out, d->request_manager); return 1;
    case EIT_DATA_PROPERTY_SEARCH_FLAGS: put(out, d->search_flags); return 1;
    case EIT_DATA_PROPERTY_NVOD_EIT_PID: {
      // Only two bytes are written, so a caller with a wider variable must clear it first.
      const auto pid = static_cast<int16_t>(d->nvod_eit_pid);
      std::memcpy(out, &pid, sizeof pid);
      return 1;
    }
    case EIT_DATA_PROPERTY_EPG_QUERY_SERVICE: putPointer(out, d->epg_query_service); return 1;
    case EIT_DATA_PROPERTY_EIT_TS_COUNT: put(out, d->eit_ts_count); return 1;
    case EIT_DATA_PROPERTY_EIT_TS: {
      const int32_t i = in(out);
      putPointer(out, i >= 0 && i < d->eit_ts_count ? d->eit_ts_list[i] : nullptr);
      return 1;
    }
    case EIT_DATA_PROPERTY_51: put(out, d->property_51); return 1;
    default: return unknown("DvbEitData_getProperty", id);
  }
}

// Returns 0 only when there is no store; ignored values and unknown ids also give 1. The value is
// a number, a flag or an address, depending on the id.
extern "C" int DvbEpg_dataSetProperty(void *store, int id, uintptr_t value) {
  DvbEitData *d = resolve(store);
  if (!d) return 0;
  // Number properties use the low 32 bits, so -1 widened to a 64-bit value comes back as -1. Cases
  // that take an address must use value itself, since this copy would cut it.
  const auto v = static_cast<int32_t>(static_cast<uint32_t>(value));
  if (const FlagProperty *f = flagProperty(id)) {
    setBit(d->flags, f->mask, v != 0);
    return 1;
  }
  switch (id) {
    case EIT_DATA_PROP_START_DATE: setStartDate(d, reinterpret_cast<const char *>(value)); return 1;
    // A number outside 1 to 64 falls back to 1 and is not moved to the nearest limit: 100 gives 1,
    // not 64.
    case EIT_DATA_PROP_DAYS: d->epg_days = v >= 1 && v <= 64 ? v : 1; return 1;
    case EIT_DATA_PROP_FLAG_0:
      setBit(d->flags, EIT_DATA_FLAG_0, v != 0);
      // Counts each enabling call, even when the flag was already on; switching off does not lower
      // it.
      if (v != 0) ++d->enable_count;
      return 1;
    case EIT_DATA_PROPERTY_5: setBit(d->flags, 1u << 4, (v & 1) != 0); return 1;  // the search style
    case EIT_DATA_PROPERTY_LANGUAGE: {
      const uint32_t was = d->epg_language, now = static_cast<uint32_t>(v);
      DVBC_LOG("[DVBCORE][EPG][DVB] set current EPG language from '%c%c%c' to '%c%c%c'\n", (was >> 16) & 0xFF,
               (was >> 8) & 0xFF, was & 0xFF, (now >> 16) & 0xFF, (now >> 8) & 0xFF, now & 0xFF);
      d->epg_language = now;
      return 1;
    }
    case EIT_DATA_PROP_SEARCH_STATUS: d->search_status = v; return 1;
    case EIT_DATA_PROPERTY_SEARCH_ACTION: d->search_action = static_cast<int8_t>(value & 0xFF); return 1;
    // The pointer is stored as given and the store does not take ownership, so the stream must
    // outlive its use here.
    case EIT_DATA_PROPERTY_CURRENT_EIT_TS: d->current_eit_ts = reinterpret_cast<DvbEitTS *>(value); return 1;
    case EIT_DATA_PROPERTY_ACQUIRING_EIT_TS: d->acquiring_eit_ts = reinterpret_cast<DvbEitTS *>(value); return 1;
    case EIT_DATA_PROPERTY_ENABLE_COUNT: d->enable_count = v; return 1;
    case EIT_DATA_PROPERTY_KEYWORD: {
      if (d->keyword) dvbcore_free(d->keyword, __FILE__, __LINE__);
      const char *text = reinterpret_cast<const char *>(value);
      // The store keeps its own copy, so the caller's text need not live on after the call. Null
      // clears the keyword.
      d->keyword = text ? dvbcore_strdup(text, __FILE__, __LINE__) : nullptr;
      return 1;
    }
    case EIT_DATA_PROPERTY_CONTENT_TYPE: {
      // The value is an array of two decimal texts; if either is missing, both numbers stay as
      // they were. The mask keeps them within 0 to 255, so the -1 that means no content search
      // cannot be set this way.
      const auto *texts = reinterpret_cast<const char *const *>(value);
      if (!texts || !texts[0] || !texts[1]) return 1;
      d->content_nibble1 = static_cast<int16_t>(std::atoi(texts[0]) & 0xFF);
      d->content_nibble2 = static_cast<int16_t>(std::atoi(texts[1]) & 0xFF);
      return 1;
    }
    case EIT_DATA_PROPERTY_NVOD_PRESENT: setBit(d->flags, EIT_DATA_FLAG_NVOD_PRESENT, v != 0); return 1;
    case EIT_DATA_PROP_CURRENT_SERVICE: d->current_eit_service = reinterpret_cast<DvbEitService *>(value); return 1;
    case EIT_DATA_PROPERTY_PARSE_REQUEST:
      // The request is a three-bit number in bits 1 to 3, cleared first so that old bits do not
      // mix with the new. A value of 5 sets bits 1 and 3.
      d->flags = (d->flags & ~(7u << 1)) | ((static_cast<uint32_t>(v) & 7u) << 1);
      return 1;
    case EIT_DATA_PROPERTY_FLAG_7_8: d->flags |= (static_cast<uint32_t>(v) & 3u) << 7; return 1;
    case EIT_DATA_PROPERTY_SEARCH_FLAGS: d->search_flags = static_cast<uint8_t>(v & 0xF); return 1;
    case EIT_DATA_PROPERTY_NVOD_EIT_PID: d->nvod_eit_pid = static_cast<uint16_t>(v); return 1;
    case EIT_DATA_PROPERTY_SEARCH_TARGET: d->search_target = static_cast<uint8_t>(v); return 1;
    case EIT_DATA_PROPERTY_EPG_QUERY_SERVICE: d->epg_query_service = reinterpret_cast<void *>(value); return 1;
    case EIT_DATA_PROPERTY_FLAG_16_17:
      // The two-bit field is replaced as a whole: over the initial 1, a value of 2 clears bit 16
      // and sets bit 17.
      d->flags = (d->flags & ~(3u << 16)) | ((static_cast<uint32_t>(v) & 3u) << 16);
      return 1;
    case EIT_DATA_PROPERTY_51: d->property_51 = v; return 1;
    default: return unknown("DvbEitData_setProperty", id);
  }
}

// These ids are a numbering of their own, separate from DvbEpg_dataGetProperty. Only ids 1 and 2
// can be read; the others that DvbEitData_setLocalProperty knows are for writing only.
extern "C" int DvbEitData_getLocalProperty(DvbEitData *store, int id, void *out) {
  DvbEitData *d = resolve(store);
  if (!d || !out) return 0;
  switch (id) {
    case 1: putPointer(out, d->section_cache); return 1;
    case 2: put(out, bit(d->local_flags, 1u << 0)); return 1;
    default:
      DVBC_BREAKPOINT("[DVBCORE][EPG]DvbEitData_getLocalProperty unknown property = %d\n", id);
      return 1;
  }
}

extern "C" int DvbEitData_setLocalProperty(DvbEitData *store, int id, uintptr_t value) {
  DvbEitData *d = resolve(store);
  if (!d) return 1;
  switch (id) {
    case 2: setBit(d->local_flags, 1u << 0, value != 0); return 1;
    case 3: setBit(d->local_flags, 1u << 2, value != 0); return 1;
    case 4:
      // The value is the address of a block at least as large as startup_ids, which is copied. A
      // null address leaves the earlier ids in place.
      if (value) std::memcpy(d->startup_ids, reinterpret_cast<const void *>(value), sizeof d->startup_ids);
      return 1;
    case 5: setBit(d->local_flags, 1u << 1, value != 0); return 1;
    // This bit lives in flags and not in local_flags; it is the one DvbEitData_new sets itself
    // when no startup task could be created.
    case 6: setBit(d->flags, EIT_DATA_FLAG_STARTUP_DONE, value != 0); return 1;
    case -1: return 1;
    default:
      DVBC_BREAKPOINT("[DVBCORE][EPG]DvbEitData_setLocalProperty unknown property = %d\n", id);
      return 1;
  }
}

namespace {

// The start date against today's local date: -1 before, 0 today, 1 after.
int startDateOrder(DvbEitData *d, const SdkTm &now) {
  char date[16] = {};
  formatStartDate(d, date);
  int year = 0, month = 0, day = 0;
  std::sscanf(date, "%d/%d/%d", &year, &month, &day);
  const int today[3] = {now.tm_year + 1900, now.tm_mon + 1, now.tm_mday};
  const int start[3] = {year, month, day};
  int order = 0;
  // Year, month and day are compared in that order and the first difference decides. A start of
  // 2024/03/01 against 2024/02/29 gives 1 at the month, and the smaller day is never looked at.
  for (int i = 0; i < 3 && order == 0; ++i) order = start[i] < today[i] ? -1 : (start[i] > today[i] ? 1 : 0);
  return order;
}

}  // namespace

// Despite being a question, this can change the store: a start date in the past is moved up to
// today and then counts as today. Only a future date gives 0.
extern "C" int DvbEitData_isStartDateToday(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d) return 0;
  const SdkTm now = localNow();
  const int order = startDateOrder(d, now);
  if (order < 0) {
    d->start_year = now.tm_year + 1900;
    d->start_yday = now.tm_yday;
  }
  return order <= 0 ? 1 : 0;
}

// The answer depends on the frequency alone; the store argument is ignored, so null is fine here.
extern "C" int DvbEitData_getEitDataSource(DvbEitData *, uint32_t frequency) {
  return DvbEpg_eitDataSource(frequency);
}

extern "C" int DvbEitData_queryTodayEit(DvbEitData *store, uint16_t originalNetworkId, uint16_t transportStreamId,
                                        int checkDate) {
  DvbEitData *d = resolve(store);
  if (!d) return 0;
  // With the check on, the start date must be exactly today. A past date is turned down as well
  // and is not moved, unlike in DvbEitData_isStartDateToday.
  if (checkDate && startDateOrder(d, localNow()) != 0) return 0;
  return EitSectionManager_queryToday(static_cast<EitSectionManager *>(d->section_cache), originalNetworkId,
                                      transportStreamId);
}

extern "C" int16_t DvbEitData_getStartDayOfYear(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d) return 0;
  // Valid days run from 0 to 365, where 365 is 31 December of a leap year. The -1 of a new store
  // also lands here and is replaced by today.
  if (d->start_yday < 0 || d->start_yday > 365) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]invalid date!!!!system will replace it with default date!!!");
    d->start_yday = localNow().tm_yday;
    // Guards against a clock that delivers no usable day; the result is then 1 January.
    if (d->start_yday < 0 || d->start_yday > 365) d->start_yday = 0;
  }
  return static_cast<int16_t>(d->start_yday);
}

// The map stays the property of the store and is gone after DvbEitData_delete.
extern "C" void *DvbEitData_getReceiveMap(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  return d ? d->receive_map : nullptr;
}

extern "C" int DvbEitData_resetFilters(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d) return 0;
  d->last_found_eit_ts = nullptr;
  // The handle's filters go and it is free again; its tables keep their set-up.
  DvbEitHandle_reset(&d->eit_handle, 0);
  d->eit_handle.flags &= ~1u;
  return 1;
}

// Wipes the searched marks of each known transport stream and the NVOD frequency list. The streams
// themselves stay in the list.
extern "C" int DvbEitData_clearSearchState(DvbEitData *store) {
  DvbEitData *d = resolve(store);
  if (!d) return 0;
  for (int i = 0; i < d->eit_ts_count; ++i) {
    DvbEitTS_setProperty(d->eit_ts_list[i], EIT_TS_PROPERTY_FLAG_SEARCHED, 0);
    DvbEitTS_setProperty(d->eit_ts_list[i], EIT_TS_PROPERTY_SEARCHED_MASK, 0);
  }
  DvbEitData_clearNvodFrequencyList(d);
  return 1;
}

// ---- The base ----

extern "C" DvbEitBase *DvbEitBase_new(DvbSiManager *siManager) {
  auto *b = static_cast<DvbEitBase *>(dvbcore_calloc(1, sizeof(DvbEitBase), __FILE__, __LINE__));
  if (!b) return nullptr;
  b->si_manager = siManager;
  // If the store cannot be created the base is still returned, with a null eit_data.
  b->eit_data = DvbEitData_new(siManager);
  // Bit 0 is the gate for DvbEitBase_proc: messages reach the store only while it is set.
  b->flags |= 1u;
  return b;
}

// The base owns its store and deletes it along with itself.
extern "C" void DvbEitBase_delete(DvbEitBase *base) {
  if (!base) return;
  DvbEitData_delete(base->eit_data);
  dvbcore_free(base, __FILE__, __LINE__);
}

// Passes messages on to the store while the gate is open and returns 1 either way, so the result
// does not show whether a message was delivered.
extern "C" int DvbEitBase_proc(DvbEitBase *base, int message, uintptr_t id, uintptr_t param) {
  if (!base || !(base->flags & 1u)) return 1;
  if (message == 1009) DVBC_LOG("[DVBCORE][EPG][EIT]get ts switched ..........\n");
  if (message == 1011) {
    // For this message the store gets a fixed 1 in place of the caller's param; other messages
    // keep theirs.
    DvbEitData_proc(base->eit_data, 1011, id, 1);
    DVBC_LOG("[DVBCORE][EPG][EIT]get channel changed ..........\n");
    return 1;
  }
  DvbEitData_proc(base->eit_data, message, id, param);
  return 1;
}

// The mode opens or closes the message gate and is then passed to the store. An unlisted mode
// leaves the gate as it was but is still passed on.
extern "C" int DvbEitBase_enterMode(DvbEitBase *base, int flags, int mode) {
  if (!base) return -1;
  switch (mode) {
    case 0: case 1: case 4: case 8: case 16: case 20: base->flags |= 1u; break;
    case 2: case 3: case 17: case 18: case 19: base->flags &= ~1u; break;
    default: DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitBase_enterMode]\n"); break;
  }
  return DvbEitData_enterMode(base->eit_data, flags, mode);
}

extern "C" int DvbEitBase_exitMode(DvbEitBase *base) { return base ? DvbEitData_exitMode(base->eit_data) : 0; }

extern "C" void DvbEitBase_reset(DvbEitBase *base) {
  if (!base) return;
  // Goes straight to the store and not through DvbEitBase_proc, so it arrives even when the gate
  // is already closed. The gate is closed afterwards and stays so until a mode or property 2 opens
  // it.
  DvbEitData_proc(base->eit_data, 1011, static_cast<uintptr_t>(-1), 1);
  base->flags &= ~1u;
}

// Property 2 is the message gate, the same bit DvbEitBase_enterMode switches.
extern "C" int DvbEitBase_setProperty(DvbEitBase *base, int id, uintptr_t value) {
  if (!base) return 1;
  if (id == 2)
    setBit(base->flags, 1u, value != 0);
  else
    DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitBase_setProperty]\n");
  return 1;
}

// Property 1 hands out the store, which the base still owns. Another id leaves the output
// unwritten although the result is 1.
extern "C" int DvbEitBase_getProperty(DvbEitBase *base, int id, void *out) {
  if (!base || !out) return 1;
  if (id == 1)
    putPointer(out, base->eit_data);
  else
    DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitBase_getProperty]\n");
  return 1;
}
