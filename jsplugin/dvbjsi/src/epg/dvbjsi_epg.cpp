// The programme guide global "EPG": its settings block (the core's start date, number of days
// and NVOD flag, then the page's current NVOD programme), the NVOD programmes, the programme
// searches by name and by content type, the content types, the request for the events of
// chosen services and the present and following programmes of all services. EPGEngine and
// EPGItem list a grid guide this box does not have.
#include "dvbjsi_epg_fronts.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"

#include "dvbc_query.h"
#include "dvbc_user.h"
#include "dvbc_user_records.h"
#include "sdk_time.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace dvbjsi {

namespace {

// Serves the page's EPG object: its properties work on a settings block kept as the object's
// private data, and its methods turn page arguments into core requests and core records into
// arrays of element objects. The guide calls go through the g_epgFronts table, so a replaced entry
// takes effect from the next call on. The setters of startDate and numDays refresh the block,
// change one field and send the whole block back to the core. Lists are asked for twice, first
// without a buffer for the count and then with one to fill.
int currentUserId(uint16_t *id) {
  DvbUserRecord user{};
  if (User_getCurrentUser(&user) != 1) return 0;
  *id = user.id;
  return 1;
}

// Filled by position, so each function must stand where its field stands in EpgFronts. The present
// and following entries have the same type, and swapping them would still compile.
const EpgFronts kRealEpgFronts = {DVBEPG_getConfig,
                                  DVBEPG_setConfig,
                                  DVBEPG_getContentTypes,
                                  DVBEPG_requestPrograms,
                                  DVBEPG_getPresentPrograms,
                                  DVBEPG_getFollowingPrograms,
                                  DVBEPG_searchPrograms,
                                  searchProgram,
                                  DVBEPG_getNvodPrograms,
                                  DVBNVOD_getSchedules,
                                  DVBNVOD_playSchedule,
                                  DVBNVOD_getPresentProgramPosition,
                                  DVBProgram_getName,
                                  DVBProgram_getDescription,
                                  DVBProgram_getLangCodes,
                                  currentUserId,
                                  User_checkProgramIsOrdered};
// The working table starts as a copy, so the real one stays unchanged and can be used to put back
// an entry that was replaced.
EpgFronts g_epgFronts = kRealEpgFronts;

// The settings block: the core's settings as last refreshed, then the current NVOD programme,
// which only the page knows (its event handle kept with the events' generation).
struct Settings {
  DvbEpgConfig config;
  // Its event field is held at 0; the handle itself lives in currentEvent, where it is paired with
  // the generation it belongs to.
  BrellianProgram current;
  // 1 while current holds a programme. A zeroed block therefore starts without one.
  int32_t currentSet;
  Handle currentEvent;
};

ClassSlot g_engine{&kEPGEngineDefinition};
ClassSlot g_item{&kEPGItemDefinition};

// A page hands at most this many services at once (the bridge's bound of a list by value): a
// page object claiming a longer length is walked no further.
constexpr uint32_t kMaxServices = 1024;
// The name of a search: read within this bound, trimmed, then cut to the record's field.
constexpr size_t kNameReadSize = 8192;

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef emptyArray(JSContextRef ctx) {
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  return array ? static_cast<JSValueRef>(array) : undefined(ctx);
}

// The result is null when `this` is not an EPG object or has no block, so each caller must test
// it. The slot named "EPG" must exist, since the lookup result is dereferenced unchecked by design
// of the table.
Settings *settingsOf(JSObjectRef object) { return static_cast<Settings *>(privateOf(object, *globalClass("EPG"))); }

void refresh(Settings &s) {
  // Any answer but 1 ends the refresh here, and the caller goes on with what the block holds.
  if (g_epgFronts.getConfig(&s.config) != 1) return;
  // The date is later handed over as a zero-terminated string, so its last byte is forced to zero
  // whatever the core filled in.
  s.config.startDate[sizeof s.config.startDate - 1] = '\0';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The programme list of the present or following programmes whose content matches the filter.
struct ListQuery {
  int (*get)(BrellianProgram *, int, const int *);
  int filter[2];
};
JSValueRef programList(JSContextRef ctx, int (*get)(BrellianProgram *, int, const int *), int first, int second) {
  // The query can live on the stack because makeElementArray runs both callbacks before it
  // returns. The callbacks are plain function pointers that cannot capture, so the getter and
  // filter reach them through the user pointer.
  ListQuery query{get, {first, second}};
  return makeElementArray(
      ctx, Element::EPGProgram, sizeof(BrellianProgram),
      [](void *user) {
        auto *q = static_cast<ListQuery *>(user);
        return q->get(nullptr, 0, q->filter);
      },
      [](void *user, void *records, int max) {
        auto *q = static_cast<ListQuery *>(user);
        return q->get(static_cast<BrellianProgram *>(records), max, q->filter);
      },
      &query);
}

JSValueRef filteredList(JSContextRef ctx, int (*get)(BrellianProgram *, int, const int *), size_t argc,
                        const JSValueRef argv[], JSValueRef *exception) {
  if (argc < 1 || argc > 2) return emptyArray(ctx);
  const int first = readInt32(ctx, argv[0], exception);
  // An absent second type becomes -1, the value the lists of all programmes pass for both types.
  const int second = argc == 2 ? readInt32(ctx, argv[1], exception) : -1;
  return programList(ctx, get, first, second);
}

JSValueRef contentTypes(JSContextRef ctx, int parent) {
  const int count = g_epgFronts.getContentTypes(nullptr, 0, parent);
  if (count <= 0) return emptyArray(ctx);
  std::vector<uint16_t> types(static_cast<size_t>(count));
  int got = g_epgFronts.getContentTypes(types.data(), count, parent);
  // The second call may report a different number than the first. The result is held between 0 and
  // the size of the vector, so the loop below stays inside it.
  got = got < 0 ? 0 : (got > count ? count : got);
  std::vector<JSValueRef> values;
  for (int i = 0; i < got; ++i) values.push_back(number(ctx, types[static_cast<size_t>(i)]));
  JSObjectRef array = jscore_object_make_array(ctx, values.size(), values.data(), nullptr);
  return array ? static_cast<JSValueRef>(array) : undefined(ctx);
}

// The core answers 0 for a search it started, 1 when an equal earlier search's results are
// still there and -1 when it cannot search: the page's 1 is a search whose results will come.
JSValueRef search(JSContextRef ctx, const DvbProgramSearch &request) {
  return number(ctx, g_epgFronts.searchPrograms(&request) >= 0 ? 1 : 0);
}

}  // namespace

EpgFronts &epgFronts() { return g_epgFronts; }
const EpgFronts &realEpgFronts() { return kRealEpgFronts; }

// Adds the days to the day of the month, then takes off one month's length at a time until the day
// fits. From 31 December 2023, 63 days give day 94, then 63 January 2024, 32 February and finally
// 3 March, as that February has 29 days.
CivilDate addDays(CivilDate date, unsigned days) {
  auto monthDays = [](int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[(month - 1) % 12];
  };
  // A month or day below its range, or a month above 12, is replaced by 1 first, which keeps the
  // index into the month table valid.
  if (date.month < 1 || date.month > 12) date.month = 1;
  if (date.day < 1) date.day = 1;
  date.day += static_cast<int>(days);
  while (date.day > monthDays(date.year, date.month)) {
    date.day -= monthDays(date.year, date.month);
    // The year moves on together with the wrap to January, so the next month length is taken with
    // the new year's leap rule.
    if (++date.month > 12) {
      date.month = 1;
      ++date.year;
    }
  }
  return date;
}

// ---- EPG ----------------------------------------------------------------------------------

// Every EPG object gets a settings block of its own (a zeroed one when it was made without),
// refreshed from the core.
void EPG_initialize(JSContextRef, JSObjectRef object) {
  // A block that is already attached is kept and just refreshed. When none can be allocated the
  // object still exists: its getters answer undefined and its setters false.
  auto *s = static_cast<Settings *>(jscore_object_get_private(object));
  if (!s) {
    s = static_cast<Settings *>(allocate(1, sizeof(Settings)));
    if (!s) {
      DVBJSI_LOG("[EPG] no room for the settings block\n");
      return;
    }
    jscore_object_set_private(object, s);
  }
  refresh(*s);
}

// The block came from allocate, so it goes back through release, which accepts null for an object
// that never got one. Clearing the pointer leaves nothing behind to free a second time.
void EPG_finalize(JSObjectRef object) {
  release(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}

// The member name is pasted into the function name, so startDate defines EPG_get_startDate and,
// with the setter macro, EPG_set_startDate.
#define DVBJSI_EPG_GETTER(member) \
  JSValueRef EPG_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_EPG_SETTER(member) \
  bool EPG_set_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception)

DVBJSI_EPG_GETTER(startDate) {
  Settings *s = settingsOf(object);
  if (!s) return undefined(ctx);
  refresh(*s);
  return jscore_value_make_string_utf8(ctx, s->config.startDate);
}
// A text is the start date itself; a number the date that many days (0 to 63) after today.
DVBJSI_EPG_SETTER(startDate) {
  Settings *s = settingsOf(object);
  if (!s) return false;
  // The whole block is sent back below, so it is refreshed first; otherwise an old day count or
  // flag would overwrite the core's current one.
  refresh(*s);
  if (jscore_value_is_number(ctx, value)) {
    int32_t days = readInt32(ctx, value, exception);
    // Seen as unsigned, -1 becomes 4294967295, so one comparison catches negative numbers as well
    // as those above 63. Either kind is logged and then taken as 0, which means today.
    if (static_cast<uint32_t>(days) > 63) {
      DVBJSI_LOG("[EPG] set startDate to invalid value %d! should be 0 ~ 63...\n", days);
      days = 0;
    }
    const int64_t wall = sdk_time_getWallClock(nullptr);
    const SdkTm *local = sdk_localtime(&wall);
    CivilDate today{1970, 1, 1};
    // The broken-down time counts years from 1900 and months from 0, while CivilDate holds the
    // full year and months from 1. Without a local time the count starts at 1 January 1970.
    if (local) today = {local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
    const CivilDate day = addDays(today, static_cast<unsigned>(days));
    // Month and day are padded to two digits, so 5 March 2024 is stored as 2024/03/05.
    std::snprintf(s->config.startDate, sizeof s->config.startDate, "%d/%02d/%02d", day.year, day.month, day.day);
  } else {
    // The text is stored as the page wrote it, cut to the field by readText. A value that cannot
    // be converted leaves an empty date.
    readText(ctx, value, s->config.startDate, sizeof s->config.startDate, exception);
  }
  g_epgFronts.setConfig(&s->config);
  return true;
}

DVBJSI_EPG_GETTER(numDays) {
  Settings *s = settingsOf(object);
  if (!s) return undefined(ctx);
  refresh(*s);
  return number(ctx, s->config.numDays);
}
DVBJSI_EPG_SETTER(numDays) {
  Settings *s = settingsOf(object);
  if (!s) return false;
  // Refreshed for the same reason as in the startDate setter: setConfig sends the other fields
  // along with this one.
  refresh(*s);
  s->config.numDays = static_cast<uint32_t>(readInt32(ctx, value, exception));
  g_epgFronts.setConfig(&s->config);
  return true;
}

DVBJSI_EPG_GETTER(engine) {
  if (!settingsOf(object)) return undefined(ctx);
  // The class is made on the first read. Each read then makes a new engine object without private
  // data, so two reads do not give the same object.
  JSClassRef handle = classHandle(g_engine);
  JSObjectRef engine = handle ? jscore_object_make(ctx, handle, nullptr) : nullptr;
  return engine ? static_cast<JSValueRef>(engine) : undefined(ctx);
}

DVBJSI_EPG_GETTER(NVODPrograms) {
  if (!settingsOf(object)) return undefined(ctx);
  // The callbacks need no state beyond the global table, so the user pointer stays null.
  return makeElementArray(
      ctx, Element::NVODProgram, sizeof(BrellianProgram), [](void *) { return g_epgFronts.nvodPrograms(nullptr, 0); },
      [](void *, void *records, int max) { return g_epgFronts.nvodPrograms(static_cast<BrellianProgram *>(records), max); },
      nullptr);
}

DVBJSI_EPG_GETTER(currentNVODProgram) {
  Settings *s = settingsOf(object);
  if (!s) return undefined(ctx);
  // The page sees the number 0 when no programme is set, and also when the object for a set one
  // cannot be made.
  if (!s->currentSet) return number(ctx, 0);
  // The handle is filled into a local copy, so the stored record keeps its event at 0. When the
  // event store has changed since the programme was set, handleForCore gives 0 and the ids in the
  // record have to identify it.
  BrellianProgram record = s->current;
  record.event = handleForCore(s->currentEvent);
  JSValueRef made = makeElement(ctx, Element::NVODProgram, &record);
  return jscore_value_is_null(ctx, made) ? number(ctx, 0) : made;
}
// Cleared first; an NVODProgram with a record is then copied in whole.
DVBJSI_EPG_SETTER(currentNVODProgram) {
  (void)exception;
  Settings *s = settingsOf(object);
  if (!s) return false;
  // Because clearing comes first, assigning anything that yields no NVOD record, such as 0, drops
  // the current programme, and the setter still answers true.
  s->current = BrellianProgram{};
  s->currentSet = 0;
  s->currentEvent = Handle{};
  BrellianProgram record{};
  if (nvodProgramRecord(ctx, value, &record)) {
    // The handle must be taken before the next line zeroes the field, or 0 would be kept in its
    // place.
    s->currentEvent = keepHandle(DVBSI_STORE_EVENTS, record.event);
    record.event = 0;
    s->current = record;
    s->currentSet = 1;
  }
  return true;
}

DVBJSI_EPG_GETTER(NVODFlag) {
  const Settings *s = settingsOf(object);
  // Read from the block without a refresh, so the flag is the one seen when the object was made or
  // when another member last refreshed it.
  return s ? number(ctx, s->config.flags & DVB_EPG_CONFIG_NVOD_FLAG) : undefined(ctx);
}
#undef DVBJSI_EPG_GETTER
#undef DVBJSI_EPG_SETTER

// One signature serves all methods, and the unused marks cover those that ignore their arguments.
// No method here reads `self`, so they work without a settings block too.
#define DVBJSI_EPG_METHOD(member)                                                                       \
  JSValueRef EPG_call_##member(JSContextRef ctx, JSObjectRef, [[maybe_unused]] JSObjectRef self,         \
                               [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[], \
                               [[maybe_unused]] JSValueRef *exception)

DVBJSI_EPG_METHOD(start) { return jscore_value_make_null(ctx); }
DVBJSI_EPG_METHOD(stop) { return jscore_value_make_null(ctx); }
DVBJSI_EPG_METHOD(requestServices) { return jscore_value_make_null(ctx); }
DVBJSI_EPG_METHOD(startRecord) { return jscore_value_make_null(ctx); }
DVBJSI_EPG_METHOD(stopRecord) { return jscore_value_make_null(ctx); }
DVBJSI_EPG_METHOD(requestData) {
  return notBuilt(ctx, Answer::Null, "TODO: 这是原来的EPGEngine.requestEpgData(), move...\n");
}
DVBJSI_EPG_METHOD(cleanData) {
  return notBuilt(ctx, Answer::Null, "TODO: 这是原来的EPGEngine.cleanEpgData(), move...\n");
}

// (name) / (name, type) / (name, frequency, service id): the name trimmed of blanks, then cut
// to the record's field on a character boundary.
DVBJSI_EPG_METHOD(searchProgramsByName) {
  if (argc < 1 || argc > 3) return number(ctx, 0);
  DvbProgramSearch request{};
  // The name is read into a buffer far larger than the search field so that trimming comes before
  // cutting; leading blanks then take no room from the keyword.
  std::string name(kNameReadSize, '\0');
  const size_t length = readText(ctx, argv[0], name.data(), name.size(), exception);
  size_t begin = 0, end = length;
  while (begin < end && isBlank(name[begin])) ++begin;
  while (end > begin && isBlank(name[end - 1])) --end;
  // cutUtf8 leaves room for the terminator written below. A name made of blanks ends with begin
  // equal to end and gives an empty keyword, and the search is still sent.
  const size_t keep = cutUtf8(name.data() + begin, end - begin, sizeof request.keyword);
  std::memcpy(request.keyword, name.data() + begin, keep);
  request.keyword[keep] = '\0';
  // Stays in place unless the page gives a type from the list below: 5 replaces it, while 3 leaves
  // it as it is. The form with three arguments keeps it as well.
  request.serviceType = 0xFFFF;
  if (argc == 2) {
    const int32_t type = readInt32(ctx, argv[1], exception);
    for (int32_t allowed : {1, 2, 5, 6, 12, 240})
      if (type == allowed) request.serviceType = static_cast<uint16_t>(type);
  } else if (argc == 3) {
    request.frequency = static_cast<uint32_t>(readInt32(ctx, argv[1], exception));
    request.serviceId = readId16(ctx, argv[2], exception);
  }
  // Tells the two searches apart: 0 here for the name, 1 in searchProgramsByContentType, which
  // fills the content fields instead.
  request.searchKind = 0;
  return search(ctx, request);
}

// (first) / (first, second): the content nibbles' low 8 bits, the second 255 (any) when absent.
DVBJSI_EPG_METHOD(searchProgramsByContentType) {
  if (argc < 1 || argc > 2) return number(ctx, 0);
  DvbProgramSearch request{};
  request.serviceType = 0xFFFF;
  // The cast keeps the low byte, so 261 is sent as 5 and -1 as 255.
  request.content1 = static_cast<uint8_t>(readInt32(ctx, argv[0], exception));
  request.content2 = argc == 2 ? static_cast<uint8_t>(readInt32(ctx, argv[1], exception)) : 255;
  request.searchKind = 1;
  return search(ctx, request);
}

// The results of the last search, one programme object for each result that has an event.
DVBJSI_EPG_METHOD(getSearchResult) {
  // Without an argument the limit is -1. The same limit goes into the counting and the filling
  // call, so both ask for the same results.
  const int limit = argc >= 1 ? readInt32(ctx, argv[0], exception) : -1;
  const int count = g_epgFronts.searchResults(nullptr, nullptr, 0, limit);
  DVBJSI_LOG("getSearchResultNums=%d\n", count);
  if (count <= 0) return emptyArray(ctx);
  auto *records = static_cast<BrellianProgram *>(allocate(static_cast<size_t>(count), sizeof(BrellianProgram)));
  // The fill call writes programmes and services side by side, so both arrays need room for the
  // full count. The services are not used for the answer.
  auto *services = static_cast<BrellianService *>(allocate(static_cast<size_t>(count), sizeof(BrellianService)));
  JSValueRef result = emptyArray(ctx);
  if (records && services) {
    int got = g_epgFronts.searchResults(records, services, count, limit);
    got = got < 0 ? 0 : (got > count ? count : got);
    JSObjectRef array = jscore_value_to_object(ctx, result, nullptr);
    unsigned at = 0;
    for (int i = 0; array && i < got; ++i) {
      // Results without an event are passed over, and `at` moves on separately from `i`: if the
      // middle one of three has none, the other two land at 0 and 1.
      if (records[i].event == 0) continue;
      JSValueRef e = makeElement(ctx, Element::EPGProgram, &records[i]);
      if (jscore_value_is_null(ctx, e)) break;
      jscore_object_set_property_at_index(ctx, array, at++, e, nullptr);
    }
  } else {
    DVBJSI_LOG("[EPG] no room for %d search results: an empty list\n", count);
  }
  // Reached on both paths. release accepts null, so it does not matter which of the two
  // allocations failed.
  release(records);
  release(services);
  return result;
}

// A parent of -1 asks for the first level; getSecondTypes passes a first-level type instead.
DVBJSI_EPG_METHOD(getFirstTypes) { return contentTypes(ctx, -1); }
DVBJSI_EPG_METHOD(getSecondTypes) {
  // The argument must already be a number: the string "5" gives an empty array and is not
  // converted.
  if (argc < 1 || !jscore_value_is_number(ctx, argv[0])) return emptyArray(ctx);
  return contentTypes(ctx, readInt32(ctx, argv[0], exception));
}

// (services): one entry of four 16-bit words for each DVBService with a record among the
// elements, other elements skipped; the core is asked only when one was found.
DVBJSI_EPG_METHOD(requestPrograms) {
  if (argc != 1 || !jscore_value_is_object(ctx, argv[0])) return number(ctx, 0);
  JSObjectRef list = jscore_value_to_object(ctx, argv[0], exception);
  if (!list) return number(ctx, 0);
  JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
  JSValueRef lengthValue = jscore_object_get_property(ctx, list, lengthName, exception);
  JSStringRelease(lengthName);
  // Any object with a numeric length is accepted, so an array-like object works as well as an
  // array.
  if (!lengthValue || !jscore_value_is_number(ctx, lengthValue)) return number(ctx, 0);
  const double length = jscore_value_to_number(ctx, lengthValue, exception);
  // Written as a negation so that NaN, for which every comparison is false, is turned away
  // together with 0 and negative lengths.
  if (!(length > 0)) return number(ctx, 0);
  // The bound is compared as a double before the cast, because converting a double too large for
  // uint32_t is undefined. A length of 5000 walks 1024 elements, and 2.5 walks 2.
  const uint32_t walk = length > kMaxServices ? kMaxServices : static_cast<uint32_t>(length);
  std::vector<DvbServiceRef> entries;
  entries.reserve(walk);
  for (uint32_t i = 0; i < walk; ++i) {
    JSValueRef element = jscore_object_get_property_at_index(ctx, list, i, exception);
    const void *record = recordOf(ctx, element, {&serviceClass()});
    if (!record) continue;
    DvbServiceRef entry{};
    // Copies the leading bytes of the service's record, so that record must begin with the fields
    // of DvbServiceRef in the same layout.
    std::memcpy(&entry, record, sizeof entry);
    entries.push_back(entry);
  }
  if (entries.empty()) return number(ctx, 0);
  return number(ctx, g_epgFronts.requestPrograms(entries.data(), static_cast<int>(entries.size())) != 0 ? 1 : 0);
}

DVBJSI_EPG_METHOD(getAllPresentPrograms) { return programList(ctx, g_epgFronts.presentPrograms, -1, -1); }
DVBJSI_EPG_METHOD(getAllFollowingPrograms) { return programList(ctx, g_epgFronts.followingPrograms, -1, -1); }
DVBJSI_EPG_METHOD(getPProgramsByContentType) {
  return filteredList(ctx, g_epgFronts.presentPrograms, argc, argv, exception);
}
DVBJSI_EPG_METHOD(getFProgramsByContentType) {
  return filteredList(ctx, g_epgFronts.followingPrograms, argc, argv, exception);
}
#undef DVBJSI_EPG_METHOD

// ---- EPGEngine and EPGItem ----------------------------------------------------------------

void EPGEngine_finalize(JSObjectRef object) {
  // Engine objects are made above without private data, so release normally receives null here.
  release(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}
void EPGItem_finalize(JSObjectRef object) {
  release(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}

// Each use defines a getter that logs and answers undefined, and a setter that logs and answers
// false. The methods made by the next macro answer null without a log line.
#define DVBJSI_GRID_PROPERTY(cls, member)                                                            \
  JSValueRef cls##_get_##member(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {          \
    return notBuilt(ctx, Answer::Undefined, "TODO.\n");                                              \
  }                                                                                                  \
  bool cls##_set_##member(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) {        \
    return setterNotBuilt(false);                                                                    \
  }
#define DVBJSI_GRID_METHOD(cls, member)                                                                        \
  JSValueRef cls##_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) { \
    return jscore_value_make_null(ctx);                                                                        \
  }
#define DVBJSI_ENGINE_PROPERTY(member) DVBJSI_GRID_PROPERTY(EPGEngine, member)
DVBJSI_ENGINE_PROPERTY(EPGDate)
DVBJSI_ENGINE_PROPERTY(minColWidth)
DVBJSI_ENGINE_PROPERTY(minRowHeight)
DVBJSI_ENGINE_PROPERTY(tableStyle)
DVBJSI_ENGINE_PROPERTY(serviceType)
DVBJSI_ENGINE_PROPERTY(sortType)
DVBJSI_ENGINE_PROPERTY(pageDisplayServiceNumber)
DVBJSI_ENGINE_PROPERTY(pageCreateServiceNumber)
DVBJSI_ENGINE_PROPERTY(colNumber)
DVBJSI_ENGINE_PROPERTY(rowNumber)
DVBJSI_ENGINE_PROPERTY(spanTime)
DVBJSI_ENGINE_PROPERTY(carryTime)
DVBJSI_ENGINE_PROPERTY(focusAlign)
DVBJSI_ENGINE_PROPERTY(focusStyle)
DVBJSI_ENGINE_PROPERTY(numRows)
DVBJSI_ENGINE_PROPERTY(numCols)
DVBJSI_ENGINE_PROPERTY(currentRow)
DVBJSI_ENGINE_PROPERTY(currentCol)
DVBJSI_ENGINE_PROPERTY(currentCell)
DVBJSI_ENGINE_PROPERTY(upScrollSize)
DVBJSI_ENGINE_PROPERTY(leftScrollSize)
DVBJSI_ENGINE_PROPERTY(totalServices)
DVBJSI_ENGINE_PROPERTY(initFlag)
DVBJSI_ENGINE_PROPERTY(itemNumbers)
DVBJSI_ENGINE_PROPERTY(circle)
#undef DVBJSI_ENGINE_PROPERTY
DVBJSI_GRID_METHOD(EPGEngine, init)
DVBJSI_GRID_METHOD(EPGEngine, getItems)
DVBJSI_GRID_METHOD(EPGEngine, getFocusItem)
DVBJSI_GRID_METHOD(EPGEngine, pageLeft)
DVBJSI_GRID_METHOD(EPGEngine, pageRight)
DVBJSI_GRID_METHOD(EPGEngine, pageDown)
DVBJSI_GRID_METHOD(EPGEngine, pageUp)
DVBJSI_GRID_METHOD(EPGEngine, focusMoveUp)
DVBJSI_GRID_METHOD(EPGEngine, focusMoveDown)
DVBJSI_GRID_METHOD(EPGEngine, focusMoveRight)
DVBJSI_GRID_METHOD(EPGEngine, focusMoveLeft)
DVBJSI_GRID_PROPERTY(EPGItem, colSpan)
DVBJSI_GRID_PROPERTY(EPGItem, rowSpan)
DVBJSI_GRID_PROPERTY(EPGItem, width)
DVBJSI_GRID_PROPERTY(EPGItem, isFocus)
DVBJSI_GRID_PROPERTY(EPGItem, programs)
DVBJSI_GRID_PROPERTY(EPGItem, displayProgram)
DVBJSI_GRID_PROPERTY(EPGItem, currentProgram)
DVBJSI_GRID_PROPERTY(EPGItem, linkService)
DVBJSI_GRID_PROPERTY(EPGItem, isPadding)
DVBJSI_GRID_METHOD(EPGItem, getFitFontSize)
#undef DVBJSI_GRID_PROPERTY
#undef DVBJSI_GRID_METHOD

}  // namespace dvbjsi

using namespace dvbjsi;

// Gives up the class handles of this family. releaseClass does nothing for a slot without a
// handle, so it does not matter whether a page ever read `engine`, and classHandle makes a
// released class again on its next use.
extern "C" void EPG_releaseFamily(void) {
  releaseClass(g_engine);
  releaseClass(g_item);
  NVODProgram_releaseClass();
}
