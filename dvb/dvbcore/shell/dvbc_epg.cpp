// The programme interface over the EPG (see dvbc_epg.h): events reached through the EPG seam,
// services through the SI engine, every call under the dvbcore lock, every text copied into the
// caller's record before the lock is given back.
#include "dvbc_epg.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dvb_delsys.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_backup.h"
#include "dvbc_eit_lists.h"
#include "dvbc_epg_support.h"
#include "dvbc_guards.h"
#include "dvbc_lists.h"
#include "dvbc_log.h"
#include "dvbc_nvod.h"
#include "dvbc_programme_text.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "sdk_time.h"

namespace {

// Event properties (0 answered).
constexpr int kShortText = 3, kEventIds = 12, kContent = 13, kMinimumAge = 14, kPrice = 15, kSynopsis = 18, kExtendedText = 36;
// Store properties (1 answered).
constexpr int kEitData = 591, kNitHandle = 501;
constexpr int kStartDate = 1, kStartYearDay = 2, kDays = 3, kNvodFlag = 22, kCurrentService = 37;
// EIT service properties (1 answered).
constexpr int kEventById = 7, kRangeCount = 8, kRangeEvent = 9, kWindowCount = 16, kWindowEvent = 17;
// The service types that presentOrFollowing leaves out; programs also treats the first one
// differently from ordinary services.
constexpr int kNvodReference = 4, kTimeShifted = 5;
constexpr int kNvodDays = 7, kOperatorOnNow = 12;
constexpr int kParseRequest = 24, kParseServiceRequests = 4;

// The three ids together name a service, and equality needs all three to match. The != in
// dvbepg_getEPGEvent is derived by the compiler from this ==, a C++20 rule.
struct Ids {
  uint16_t onid = 0, tsid = 0, sid = 0;
  bool operator==(const Ids &o) const { return onid == o.onid && tsid == o.tsid && sid == o.sid; }
};

DvbSiManager *siManager() { return dvbsi_siManager(); }

// Watch the two conventions: DvbSiManager_getProperty reports success with 0,
// DvbEitData_getProperty with a value above 0. Null means there is no engine or no EIT store.
DvbEitData *eitData() {
  DvbSiManager *si = siManager();
  void *data = nullptr;
  if (!si || DvbSiManager_getProperty(si, kEitData, &data) != 0) return nullptr;
  return static_cast<DvbEitData *>(data);
}

template <typename T>
bool dataValue(DvbEitData *data, int id, T &out) {
  // The property writes into 32 aligned bytes and just the first sizeof(T) are kept, so T must not
  // be larger than that. On failure out keeps its value, which is why callers set a default first.
  alignas(8) uint8_t buffer[32] = {};
  if (!data || DvbEitData_getProperty(data, id, buffer) <= 0) return false;
  std::memcpy(&out, buffer, sizeof out);
  return true;
}

// The property fills network, stream and service id in that order; a null service gives three
// zeros.
Ids serviceIds(SDTService *service) {
  uint16_t v[3] = {};
  if (service) SDTService_getProperty(service, SERVICE_PROP_IDS, v);
  return {v[0], v[1], v[2]};
}

// 0 for a null service, so the type may be asked for before the pointer is tested, as
// presentOrFollowing does.
int serviceType(SDTService *service) {
  int32_t type = 0;
  if (service) SDTService_getProperty(service, SERVICE_PROP_TYPE, &type);
  return type;
}

SDTService *lookUp(const Ids &ids) {
  DvbSiManager *si = siManager();
  return si ? DvbSiManager_getService(si, ids.onid, ids.tsid, ids.sid, 0) : nullptr;
}

// The ids come from the service that was found, not from the caller's request. A null store or
// service gives null, so calls can be chained with lookUp.
DvbEitService *eitServiceOf(DvbEitData *data, SDTService *service) {
  if (!data || !service) return nullptr;
  const Ids ids = serviceIds(service);
  return DvbEitData_getEitService(data, ids.onid, ids.tsid, ids.sid, nullptr);
}

using dvbepg::countOf;
using dvbepg::eventAt;

// False when the status cannot be read, so a missing status does not hide the events.
bool stopped(DvbEitData *data) {
  int32_t status = 0;
  return dataValue(data, EIT_DATA_PROP_SEARCH_STATUS, status) && status == SEARCH_STATUS_STOPPED;
}

// The shell's UTF-8 cut: at most size - 1 bytes, never inside a character, always terminated.
void copyText(char *to, size_t size, const char *from) { dvbsi_copyText(to, static_cast<int>(size), from ? from : ""); }

// A name made safe for markup, then cut to the field.
void copyName(char *to, size_t size, const char *from) {
  // Twice the field size, to leave room for what the escaping adds. If the escape returns null the
  // plain name is used, and a null name becomes an empty string.
  char escaped[BRELLIAN_PROGRAM_NAME_SIZE * 2] = {};
  const char *safe = from ? dvbepg_escapeLeadingTag(escaped, from, static_cast<int>(sizeof escaped)) : nullptr;
  copyText(to, size, safe ? safe : from);
}

const char *textOf(EPGEvent *event, int property, uint32_t language) {
  union {
    uintptr_t language;
    const char *text;
  } io{};
  // One storage serves both ways: the language goes in and the text pointer comes back over it.
  // The text is not copied here, so callers copy it while they hold the dvbcore lock.
  io.language = language;
  return EPGEvent_getProperty(event, property, &io) == 0 ? io.text : nullptr;
}

// Hours, minutes and seconds to seconds: 1:30:15 gives 3600 + 1800 + 15 = 5415. An unanswered
// property gives 0, which oneOfService treats as no event.
int durationOf(EPGEvent *event) {
  uint8_t hms[3] = {};
  if (EPGEvent_getProperty(event, EPG_EVENT_PROP_DURATION, hms) != 0) return 0;
  return hms[0] * 3600 + hms[1] * 60 + hms[2];
}

// Sets the four ids and the event's address and leaves the rest of the record as it was. The ids
// are what dvbepg_getEPGEvent needs to find the event again.
void fillBase(EPGEvent *event, BrellianProgram *record) {
  uint16_t ids[3] = {};
  int32_t id = 0;
  EPGEvent_getProperty(event, kEventIds, ids);
  EPGEvent_getProperty(event, EPG_EVENT_PROP_ID, &id);
  record->onid = ids[0];
  record->tsid = ids[1];
  record->serviceId = ids[2];
  record->eventId = static_cast<uint16_t>(id);
  record->event = reinterpret_cast<uintptr_t>(event);
}

void fillWhole(EPGEvent *event, BrellianProgram *record) {
  fillBase(event, record);
  SdkTm start{};
  EPGEvent_getProperty(event, EPG_EVENT_PROP_START, &start);
  record->second = start.tm_sec;
  record->minute = start.tm_min;
  record->hour = start.tm_hour;
  record->day = start.tm_mday;
  record->month = start.tm_mon;
  record->year = start.tm_year;
  record->duration = durationOf(event);
  record->timeZone = static_cast<int32_t>(static_cast<intptr_t>(dvbcore_getTimeZone()));
  uint32_t languages[2] = {};
  EPGEvent_getProperty(event, EPG_EVENT_PROP_LANGUAGES, languages);
  // Both slots are written even when the event has fewer languages: the missing one gets empty
  // strings, so a reused record keeps no text from an earlier event.
  for (int i = 0; i < 2; ++i) {
    record->langCodes[i] = languages[i];
    const bool present = languages[i] != 0;
    copyName(record->names[i], sizeof record->names[i],
             present ? textOf(event, EPG_EVENT_PROP_NAME, languages[i]) : nullptr);
    copyText(record->descriptions[i], sizeof record->descriptions[i],
             present ? textOf(event, kShortText, languages[i]) : nullptr);
    copyText(record->extendedTexts[i], sizeof record->extendedTexts[i],
             present ? textOf(event, kExtendedText, languages[i]) : nullptr);
  }
  const char *price = textOf(event, kPrice, 0);
  // strtod stops at the first character that is not part of a number, so "12.5 CNY" gives 12.5; no
  // text gives 0.
  record->price = price ? std::strtod(price, nullptr) : 0;
  copyText(record->synopsis, sizeof record->synopsis, textOf(event, kSynopsis, 0));
  uint16_t content = 0;
  EPGEvent_getProperty(event, kContent, &content);
  // The two upper nibbles of the 16-bit content value: 0x5312 gives content1 = 5 and content2 = 3.
  record->content1 = static_cast<uint8_t>((content >> 12) & 0xF);
  record->content2 = static_cast<uint8_t>((content >> 8) & 0xF);
  // The value that stands when the event does not answer the property.
  int32_t age = 3;
  EPGEvent_getProperty(event, kMinimumAge, &age);
  uint32_t eventFlags = 0;
  EPGEvent_getProperty(event, EPG_EVENT_PROP_PROGRAM_FLAGS, &eventFlags);
  // The bits this function owns. The others in record->flags survive, so the field has to hold a
  // defined value before the call.
  constexpr uint32_t kFilled = BRELLIAN_PROGRAM_AGE_MASK | BRELLIAN_PROGRAM_EVENT_FLAGS_MASK |
                               BRELLIAN_PROGRAM_RUNNING_MASK | BRELLIAN_PROGRAM_SCRAMBLED;
  // The age is shifted and then masked, so one too large for its field cannot spill into its
  // neighbours. The event's own flag bits already sit where the record wants them and are masked
  // without a shift.
  record->flags = (record->flags & ~kFilled) |
                  ((static_cast<uint32_t>(age) << BRELLIAN_PROGRAM_AGE_SHIFT) & BRELLIAN_PROGRAM_AGE_MASK) |
                  (eventFlags & (BRELLIAN_PROGRAM_EVENT_FLAGS_MASK | BRELLIAN_PROGRAM_RUNNING_MASK |
                                 BRELLIAN_PROGRAM_SCRAMBLED));
}

// The events handed to a list: counted, and filled into records while there is room.
class Filler {
 public:
  // A capacity of 0 or less drops the records pointer and turns the list into a plain counter.
  Filler(BrellianProgram *records, int capacity, bool baseOnly)
      : records_(capacity > 0 ? records : nullptr), capacity_(capacity), baseOnly_(baseOnly) {}
  // false once the list is full.
  bool take(EPGEvent *event) {
    // Counted before it is stored, so the event lands at index count_ - 1. With capacity 2 the
    // first call returns true and the second false; after a false the caller must stop, as a
    // further call would write behind the array.
    ++count_;
    // Without records the list is never full, so the count covers all events offered and tells the
    // caller how much room to bring.
    if (!records_) return true;
    BrellianProgram *r = &records_[count_ - 1];
    if (baseOnly_) fillBase(event, r);
    else fillWhole(event, r);
    return count_ < capacity_;
  }
  int count() const { return count_; }

 private:
  BrellianProgram *records_;
  int capacity_;
  bool baseOnly_;
  int count_ = 0;
};

// An NVOD reference service's schedule over 7 days whatever the configured number (operator
// 12: only the events on now), each event handed out as the store's kept copy.
void nvodBases(DvbEitData *data, DvbEitService *eit, Filler &list) {
  int32_t days = 0;
  dataValue(data, kDays, days);
  // Set before the count is read, so that the count and the indexes in the loop refer to the same
  // seven-day range.
  DvbEitData_setProperty(data, kDays, kNvodDays);
  const int n = countOf(eit, kRangeCount);
  const bool onNowOnly = DvbSiManager_operatorCode(siManager()) == kOperatorOnNow;
  const int zone = DVBSI_getTimeZone();
  for (int i = 0; i < n; ++i) {
    EPGEvent *event = eventAt(eit, kRangeEvent, i);
    // A play status of 0 means the event is on now; for operator 12 the others are passed over.
    if (!event || (onNowOnly && get_Program_PlayStatus(event, zone) != 0)) continue;
    EPGEvent *kept = dvbcore_epgKeepEvent(data, event);
    // An event that could not be kept is skipped. A full list leaves the loop with break, not
    // return, because the configured number of days still has to be put back below.
    if (kept && !list.take(kept)) break;
  }
  // Puts back the number read at the start; when that read failed, days is 0 and there is nothing
  // to put back.
  if (days > 0) DvbEitData_setProperty(data, kDays, static_cast<uintptr_t>(days));
}

Ids refIds(const DvbServiceRef *ref) { return {ref->onid, ref->tsid, ref->serviceId}; }

// Returns the number of events taken, or the total when no records are given. An ordinary service
// lists its schedule without advertisements. An NVOD reference service lists its kept schedule
// copies for bases, and its present/following events for whole records.
int programs(const DvbServiceRef *ref, BrellianProgram *records, int capacity, bool baseOnly) {
  if (!ref) return 0;
  dvbcore::CoreGuard lock;
  DvbEitData *data = eitData();
  if (!data) return 0;
  // A stopped search answers 0 events, the same number as an empty schedule; just the log tells
  // them apart.
  if (stopped(data)) {
    DVBC_LOG("[SERVICE] EPG has been stopped!!! can't get any eit data!!!\n");
    return 0;
  }
  SDTService *service = lookUp(refIds(ref));
  DvbEitService *eit = eitServiceOf(data, service);
  if (!eit) return 0;
  DVBC_LOG("[SUCCESS] EIT base->onid =%d,base->tsid = %d,base->serviceid =%d\n", ref->onid, ref->tsid, ref->serviceId);
  DVBC_LOG("[SUCCESS] start get programs...............\n");
  // Read for the log line at the end; the selection of events does not use window or days in this
  // function.
  int32_t window[2] = {};
  int32_t days = 0;
  dataValue(data, kStartYearDay, window);
  dataValue(data, kDays, days);
  Filler list(records, capacity, baseOnly);
  if (baseOnly && serviceType(service) == kNvodReference) {
    DVBC_LOG("WARNNING!!! found a NVOD reference service!!!\n");
    nvodBases(data, eit, list);
  } else if (serviceType(service) == kNvodReference) {
    const int n = countOf(eit, EIT_SERVICE_PROP_PF_COUNT);
    DVBC_LOG("found a NVOD reference service  n = %d\n", n);
    const Ids ids = serviceIds(service);
    for (int i = 0; i < n; ++i) {
      EPGEvent *event = eventAt(eit, EIT_SERVICE_PROP_PF_EVENT, i);
      if (!event) continue;
      int32_t eventId = 0;
      EPGEvent_getProperty(event, EPG_EVENT_PROP_ID, &eventId);
      // A reference event counts just when a time-shifted service really carries it; without one
      // there would be nothing to tune to for it.
      if (!DVBNVOD_findShiftedEvent(siManager(), 0, service, ids.sid, static_cast<uint16_t>(eventId))) {
        DVBC_LOG("[NVOD]flag_exist_event == 0\n");
        continue;
      }
      if (!list.take(event)) break;
    }
  } else {
    const int n = countOf(eit, kRangeCount);
    for (int i = 0; i < n; ++i) {
      EPGEvent *event = eventAt(eit, kRangeEvent, i);
      // Advertisements are left out here, and DVBEPG_getPresentProgramPosition subtracts them too,
      // so its positions agree with this list.
      if (!event || DVBEPG_isAdvertisement(event)) continue;
      if (!list.take(event)) break;
    }
  }
  if (baseOnly) DVBC_LOG("[PROGRAM] get program length = %d\n", list.count());
  DVBC_LOG("[PROGRAM] get program length n= %d,num_epg_days = %d,ydate[0] = %d,ydate[1] = %d\n", list.count(),
           days, window[0], window[1]);
  return list.count();
}

// Whether an event's content nibbles pass a present/following filter.
bool matches(EPGEvent *event, const int *filter) {
  // -1 marks a level that does not matter. A single key is compared as level 1 from filter[0].
  // With content 0x5312 the filter {5, -1} passes, {5, 3} passes and {5, 4} fails, since the
  // levels are 5 and 3.
  const int keys = filter ? (filter[0] != -1) + (filter[1] != -1) : 0;
  if (keys == 0) return true;
  uint16_t content = 0;
  EPGEvent_getProperty(event, kContent, &content);
  const int level1 = (content >> 12) & 0xF, level2 = (content >> 8) & 0xF;
  if (keys == 1) return level1 == filter[0];
  return level1 == filter[0] && level2 == filter[1];
}

// Visits the services of each stream in the network table and takes at most one event from each:
// the present one, or the next when following is set. Without records it returns the number of
// matches.
int presentOrFollowing(BrellianProgram *records, int capacity, const int *filter, int following) {
  dvbcore::CoreGuard lock;
  DvbSiManager *si = siManager();
  void *handle = nullptr;
  if (!si || DvbSiManager_getProperty(si, kNitHandle, &handle) != 0) return 0;
  DvbNitManager *nit = dvbnit_manager(handle);
  if (!nit) return 0;
  Filler list(records, capacity, false);
  for (int i = 0; i < nit->numStreams; ++i) {
    DvbSdtManager *sdt = nit->listStreams ? DvbTSManager_getSdt(nit->listStreams[i]) : nullptr;
    if (!sdt) continue;
    const int count = DvbSdtManager_getServiceCount(sdt, 1);
    for (int k = 0; k < count; ++k) {
      SDTService *service = DvbSdtManager_getServiceByIndex(sdt, k);
      const int type = serviceType(service);
      // Reference and time-shifted services belong to NVOD and are not listed as programmes of
      // their own.
      if (!service || type == kNvodReference || type == kTimeShifted) continue;
      EPGEvent *event = dvbcore_epgPFEvent(service, following);
      if (!event || !matches(event, filter)) continue;
      // A full list has to end both loops, hence the return instead of a break.
      if (!list.take(event)) return list.count();
    }
  }
  return list.count();
}

int oneOfService(const DvbServiceRef *ref, BrellianProgram *record, int following) {
  if (!ref || !record) return 0;
  dvbcore::CoreGuard lock;
  if (!following)
    DVBC_LOG("pservice->onid = %d, pservice->tsid = %d, pservice->serviceid = %d\n", ref->onid, ref->tsid,
             ref->serviceId);
  EPGEvent *event = dvbcore_epgPFEvent(lookUp(refIds(ref)), following);
  // An event without a duration is treated as a gap in the schedule and answered like no event.
  if (!event || durationOf(event) == 0) {
    if (!following) DVBC_LOG("present EVENT NO FOUND!!!!\n");
    return 0;
  }
  fillWhole(event, record);
  return 1;
}

}  // namespace

extern "C" {

EPGEvent *dvbepg_getEPGEvent(const BrellianProgram *reference, SDTService **serviceOut,
                             DvbEitService **eitServiceOut) {
  // Cleared before the first test and set just on success, so after a null result the caller finds
  // null in both.
  if (serviceOut) *serviceOut = nullptr;
  if (eitServiceOut) *eitServiceOut = nullptr;
  if (!reference) return nullptr;
  // Covers the lookup alone. A caller that goes on to use the event holds its own guard around
  // this call, as the functions below do; the guard lets the same thread enter twice.
  dvbcore::CoreGuard lock;
  DvbEitData *data = eitData();
  if (!data) return nullptr;
  const Ids wanted{reference->onid, reference->tsid, reference->serviceId};
  SDTService *current = nullptr;
  dataValue(data, kCurrentService, current);
  if (!current) DVBC_LOG("dvbepg_getEPGEvent service is null\n");
  SDTService *service = current;
  // The store's current service is taken again only when it still is the one asked for.
  if (!current || serviceIds(current) != wanted) {
    service = lookUp(wanted);
    if (service) DVBC_LOG("dvbepg_getEPGEvent GET pService = %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(service)));
    // Remembered for the next call, so a run of requests for one service saves the lookup. A
    // failed lookup stores null, and the next call then looks again.
    DvbEitData_setProperty(data, kCurrentService, reinterpret_cast<uintptr_t>(service));
  }
  DvbEitService *eit = eitServiceOf(data, service);
  if (!eit) return nullptr;
  EPGEvent *event = dvbepg_eventById(eit, reference->eventId);
  if (!event) return nullptr;
  if (serviceOut) *serviceOut = service;
  if (eitServiceOut) *eitServiceOut = eit;
  return event;
}

EPGEvent *dvbepg_eventById(DvbEitService *eitService, uint16_t eventId) {
  if (!eitService) return nullptr;
  // The id goes in and the event pointer comes back through the same storage, so the id is lost
  // once the property has answered.
  union {
    int32_t id;
    EPGEvent *event;
  } io{};
  io.id = eventId;
  if (DvbEitService_getProperty(eitService, kEventById, &io) <= 0) return nullptr;
  return io.event;
}

int dvbepg_EPGEventToBrellianProgramBase(EPGEvent *event, BrellianProgram *record) {
  if (!event) {
    DVBC_LOG("[dvbepg_EPGEventToBrellianProgramBase] event == NULL |!\n");
    return 0;
  }
  if (!record) return 0;
  dvbcore::CoreGuard lock;
  fillBase(event, record);
  return 1;
}

int dvbepg_EPGEventToBrellianProgram(EPGEvent *event, BrellianProgram *record) {
  if (!event) {
    DVBC_LOG("[dvbepg_EPGEventToBrellianProgram] event == NULL |!\n");
    return 0;
  }
  if (!record) return 0;
  dvbcore::CoreGuard lock;
  fillWhole(event, record);
  return 1;
}

int DVBEPG_getConfig(DvbEpgConfig *config) {
  if (!config) return 0;
  dvbcore::CoreGuard lock;
  DvbEitData *data = eitData();
  if (!data) return 0;
  char date[32] = {};
  int32_t days = 0, nvod = 0;
  // The buffer is zeroed, so an unanswered property yields an empty date.
  DvbEitData_getProperty(data, kStartDate, date);
  dataValue(data, kDays, days);
  dataValue(data, kNvodFlag, nvod);
  copyText(config->startDate, sizeof config->startDate, date);
  config->numDays = static_cast<uint32_t>(days);
  // Replaces one bit and keeps the caller's other flags.
  config->flags = (config->flags & ~DVB_EPG_CONFIG_NVOD_FLAG) | (nvod ? DVB_EPG_CONFIG_NVOD_FLAG : 0);
  return 1;
}

// Compares each setting with the stored one and writes just those that differ, so handing back an
// unchanged configuration sets no property.
int DVBEPG_setConfig(const DvbEpgConfig *config) {
  if (!config) return 0;
  dvbcore::CoreGuard lock;
  DvbEitData *data = eitData();
  if (!data) return 0;
  // One byte longer than the field, so that a date filling the whole field still gets its
  // terminator.
  char date[32] = {}, wanted[sizeof config->startDate + 1] = {};
  copyText(wanted, sizeof wanted, config->startDate);
  DvbEitData_getProperty(data, kStartDate, date);
  if (strcasecmp(date, wanted) != 0) DvbEitData_setProperty(data, kStartDate, reinterpret_cast<uintptr_t>(wanted));
  int32_t days = 0, nvod = 0;
  dataValue(data, kDays, days);
  if (static_cast<uint32_t>(days) != config->numDays) DvbEitData_setProperty(data, kDays, config->numDays);
  dataValue(data, kNvodFlag, nvod);
  const int flag = (config->flags & DVB_EPG_CONFIG_NVOD_FLAG) ? 1 : 0;
  // Compared as yes or no: a stored value of 5 and a requested flag of 1 count as equal.
  if ((nvod != 0) != (flag != 0)) DvbEitData_setProperty(data, kNvodFlag, static_cast<uintptr_t>(flag));
  return 1;
}

// Returns -1 for a null reference or an unknown service, otherwise the answer of
// dvbcore_epgPreparePrograms.
int UvoDvbServiceInstanceCtx_preparePrograms(const DvbServiceRef *ref) {
  if (!ref) return -1;
  dvbcore::CoreGuard lock;
  SDTService *service = lookUp(refIds(ref));
  if (!service) return -1;
  DVBC_LOG("UvoDvbServiceInstanceCtx_preparePrograms .........base->onid = %d, base->tsid = %d, base->serviceid = %d\n",
           ref->onid, ref->tsid, ref->serviceId);
  return dvbcore_epgPreparePrograms(service);
}

int DVBEPG_getPrograms(const DvbServiceRef *service, BrellianProgram *records, int capacity) {
  return programs(service, records, capacity, false);
}

int DVBEPG_getProgramBases(const DvbServiceRef *service, BrellianProgram *records, int capacity) {
  return programs(service, records, capacity, true);
}

int DVBEPG_getServiceEvents(const DvbServiceRef *ref, BrellianProgram *records, int capacity, int *count) {
  if (!ref) return 0;
  dvbcore::CoreGuard lock;
  DvbEitData *data = eitData();
  DvbEitService *eit = eitServiceOf(data, lookUp(refIds(ref)));
  if (!eit) return 0;
  // Used both ways: the day and the two minute limits go in, and the number of events comes back
  // in the first element.
  int32_t window[3] = {0, 0, 1440};  // today, minutes 0 to 1440
  const int n = DvbEitService_getProperty(eit, kWindowCount, window) > 0 ? window[0] : 0;
  // The number of events in the window, even if records is null or holds fewer; the return value
  // is the number really filled.
  if (count) *count = n;
  Filler list(records, capacity, false);
  int taken = 0;
  for (int i = 0; i < n && records && taken < capacity; ++i) {
    EPGEvent *event = eventAt(eit, kWindowEvent, i);
    if (!event) continue;
    // The false of a full list can be ignored, because the loop condition checks taken against
    // capacity before the next event.
    list.take(event);
    ++taken;
  }
  return taken;
}

int DVBEPG_getPresentPrograms(BrellianProgram *records, int capacity, const int *filter) {
  return presentOrFollowing(records, capacity, filter, 0);
}

int DVBEPG_getFollowingPrograms(BrellianProgram *records, int capacity, const int *filter) {
  return presentOrFollowing(records, capacity, filter, 1);
}

// Completes a record of which just the four ids are known. The reference is read before record is
// written, so both may be the same record.
int DVBEPG_getProgram(const BrellianProgram *reference, BrellianProgram *record) {
  if (!reference || !record) return 0;
  dvbcore::CoreGuard lock;
  EPGEvent *event = dvbepg_getEPGEvent(reference, nullptr, nullptr);
  if (!event) return 0;
  fillWhole(event, record);
  return 1;
}

int DVBEPG_getPresentProgram(const DvbServiceRef *service, BrellianProgram *record) {
  return oneOfService(service, record, 0);
}

int DVBEPG_getFollowingProgram(const DvbServiceRef *service, BrellianProgram *record) {
  return oneOfService(service, record, 1);
}

// The place of the event in the schedule without advertisements, counted from 0. In the schedule
// A, advertisement, B, C the event C has index 3 with one advertisement before it, so the answer
// is 2. Not found, or an NVOD reference service, gives -1.
int DVBEPG_getPresentProgramPosition(const BrellianProgram *reference) {
  if (!reference) return -1;
  dvbcore::CoreGuard lock;
  SDTService *service = nullptr;
  DvbEitService *eit = nullptr;
  EPGEvent *event = dvbepg_getEPGEvent(reference, &service, &eit);
  if (!event) return -1;
  if (serviceType(service) == kNvodReference) {
    DVBC_LOG("NVOD reference service could not have this property.\n");
    return -1;
  }
  // The event may be the present/following list's record: the schedule's is found by its id.
  int result = -1, advertisements = 0;
  const int n = countOf(eit, kRangeCount);
  for (int i = 0; i < n; ++i) {
    EPGEvent *e = eventAt(eit, kRangeEvent, i);
    // Stays -1 for an empty slot, which cannot equal a 16-bit event id.
    int32_t id = -1;
    if (e) EPGEvent_getProperty(e, EPG_EVENT_PROP_ID, &id);
    if (id == reference->eventId) {
      result = i - advertisements;
      break;
    }
    // Reached after the id test, so the wanted event itself is not counted even if it is an
    // advertisement.
    if (e && DVBEPG_isAdvertisement(e)) ++advertisements;
  }
  DVBC_LOG("program index = %d\n", result);
  return result;
}

// -1 when the event cannot be found, otherwise its status against the current time zone; 0 means
// on now.
int DVBProgram_getPlayStatus(const BrellianProgram *reference) {
  if (!reference) return -1;
  dvbcore::CoreGuard lock;
  EPGEvent *event = dvbepg_getEPGEvent(reference, nullptr, nullptr);
  if (!event) return -1;
  return get_Program_PlayStatus(event, static_cast<int>(static_cast<intptr_t>(dvbcore_getTimeZone())));
}

int DVBProgram_getContentNibbles(const BrellianProgram *reference, uint16_t *nibbles, int capacity) {
  if (!reference) return 0;
  dvbcore::CoreGuard lock;
  EPGEvent *event = dvbepg_getEPGEvent(reference, nullptr, nullptr);
  if (!event) return 0;
  // Without a buffer the answer is the number of elements to bring. With room for one, level 1
  // alone is written and 1 returned.
  if (!nibbles || capacity <= 0) return 2;
  uint16_t content = 0;
  EPGEvent_getProperty(event, kContent, &content);
  nibbles[0] = static_cast<uint16_t>((content >> 12) & 0xF);
  if (capacity < 2) return 1;
  nibbles[1] = static_cast<uint16_t>((content >> 8) & 0xF);
  return 2;
}

int DVBEPG_requestPrograms(const DvbServiceRef *services, int count) {
  if (!services || count <= 0) return 0;
  dvbcore::CoreGuard lock;
  DvbEitData *data = eitData();
  if (!siManager() || !data) return 0;
  // Unknown services are dropped, and the request goes ahead with the rest. It fails when none is
  // known.
  std::vector<SDTService *> known;
  for (int i = 0; i < count; ++i)
    if (SDTService *service = lookUp(refIds(&services[i]))) known.push_back(service);
  if (known.empty() || dvbcore_epgRequestServices(data, known.data(), static_cast<int>(known.size())) <= 0) return 0;
  // Asked for after the services have been registered, so the parser finds them when it acts on
  // the request.
  DvbEitData_setProperty(data, kParseRequest, kParseServiceRequests);
  return 1;
}

int DVBEPG_getContentTypes(uint16_t *types, int capacity, int type) {
  dvbcore::CoreGuard lock;
  // Sixteen words, one for each level 1 type. 0xFFFF marks a type that is not in use; otherwise a
  // clear bit j means that level 2 type j exists.
  const uint16_t *map = dvbcore_epgContentMap(eitData());
  if (!map) return 0;
  const bool give = types && capacity > 0;
  int count = 0;
  // Without a buffer it counts them all. With one it stops at capacity, so the result does not
  // reveal that more were available.
  auto take = [&](int value) {
    if (give && count >= capacity) return;
    if (give) types[count] = static_cast<uint16_t>(value);
    ++count;
  };
  // -1 asks for the level 1 types, 0 to 15 for the level 2 types of that one. With map[type] =
  // 0xFFF8 the bits 0, 1 and 2 are clear, so the answer is 0, 1 and 2. Other values give 0.
  if (type == -1) {
    for (int i = 0; i < 16; ++i)
      if (map[i] != 0xFFFF) take(i);
  } else if (type >= 0 && type < 16 && map[type] != 0xFFFF) {
    for (int j = 0; j < 16; ++j)
      if (!(map[type] & (1u << j))) take(j);
  }
  return count;
}

// Tests the pointer alone; whether the event still exists is not looked up.
int DVBProgram_isValid(const BrellianProgram *record) { return record ? 1 : 0; }
int DVBProgram_isValid2(const BrellianProgram *record) { return record ? 1 : 0; }

}  // extern "C"

namespace {

using dvbprogramme::handOut;
using dvbprogramme::kOperatorChineseNames1;
using dvbprogramme::kOperatorChineseNames2;
constexpr int kEventLanguage = 17, kAudioLanguages = 21, kAudioTags = 22;
constexpr int kOperatorEventSynopsis1 = 1, kOperatorEventSynopsis2 = 31;
constexpr int kMaxComponents = 16;
constexpr int kEpgLanguage = 9;

int operatorCode() { return DvbSiManager_operatorCode(siManager()); }

// The language as three letters in the low 24 bits, or 0 when the store has none; the top byte is
// cut off so that codes compare equal.
uint32_t epgLanguage() {
  int32_t code = 0;
  dataValue(eitData(), kEpgLanguage, code);
  return static_cast<uint32_t>(code) & 0xFFFFFF;
}

// One entry "pid:lan" into the room left; false when it does not fit.
bool putEntry(char *&at, int &room, unsigned pid, uint32_t language) {
  // The longest entry is ten digits, a colon, three letters and the terminator, 15 bytes, so
  // snprintf does not cut it.
  char entry[24];
  // The highest of the three bytes is the first letter: 0x656E67 gives "eng".
  const char letters[4] = {static_cast<char>((language >> 16) & 0xFF), static_cast<char>((language >> 8) & 0xFF),
                           static_cast<char>(language & 0xFF), 0};
  const int n = std::snprintf(entry, sizeof entry, "%u:%s", pid, letters);
  // The terminator counts as part of the entry, so entries stand one after another, each ending in
  // a zero byte. When the room is short, at and room stay as they were.
  if (n < 0 || n + 1 > room) return false;
  std::memcpy(at, entry, static_cast<size_t>(n) + 1);
  at += n + 1;
  room -= n + 1;
  return true;
}


// ---- The programme search's fronts ----
constexpr int kEitTsCount = 39, kEitTsByIndex = 40, kSearchAction = 11, kKeyword = 15, kResultCount = 16,
              kResultEvent = 17, kResultService = 18, kContentType = 19, kSearchTarget = 36, kSearchStyle = 5;
constexpr int kTsTableMask = 9, kTsSearched = 11, kTsAddFilter = 14, kTsActualSchedule = 20, kTsPrepared = 16;
constexpr int kSiCurrentTs = 502;
constexpr int kMessageProgramSearch = 1059;
constexpr uintptr_t kSearchFailed = 0xFFFF0000u;
constexpr int kUserChannelList = 23, kListFrequencies = 32, kListHasService = 54;
constexpr int kSearchByName = 0, kSearchByContent = 1, kModeSearchProgram = 16;
constexpr int kMaxResults = 255;

// Words for the status of searchStatus and startSearch; null for a number without a line, and then
// nothing is logged.
const char *statusLine(int status) {
  switch (status) {
    case 0: return "[SUCCESS] Start pogram search........!\n";
    case 1: return "[ERROR]Invalid DvbSdtManager handle ...!\n";
    case 2: return "[ERROR]Deliverylist is NULL!\n";
    case 3: return "[ERROR]Nit Not Ready!\n";
    case 4: return "[ERROR]Current Mode is not searchProgram!\n";
    case 5: return "[ERROR]Current User is NULL!\n";
    case 6: return "[ERROR]Memory calloc failed!\n";
    case 7: return "[ERROR]Current User valid Channel list is NULL!\n";
    case 8: return "[ERROR]Current User Channel list is NULL!\n";
    case 9: return "[ERROR]Entry string is empty!\n";
    case 10: return "[ERROR]Entry string is invalid!\n";
    case 255: return "exist search history record need not to research\n";
    default: return nullptr;
  }
}

void *dataPointer(DvbEitData *data, int id, intptr_t in = 0) {
  alignas(8) uint8_t buffer[32] = {};
  // The index goes in at the start of the buffer, and the pointer is read from the same place
  // afterwards.
  std::memcpy(buffer, &in, sizeof in);
  if (!data || DvbEitData_getProperty(data, id, buffer) <= 0) return nullptr;
  void *out = nullptr;
  std::memcpy(&out, buffer, sizeof out);
  return out;
}

// 0 stands for a missing stream as well as for an unanswered property.
int32_t tsValue(DvbEitTS *ts, int id) {
  int32_t v = 0;
  if (ts) DvbEitTS_getProperty(ts, id, &v);
  return v;
}

// Goes from the stream the SI engine has tuned to the EIT store's own record of it; null when
// nothing is tuned.
DvbEitTS *currentEitTs(DvbEitData *data) {
  void *tuned = nullptr;
  DvbSiManager *si = siManager();
  if (si) DvbSiManager_getProperty(si, kSiCurrentTs, &tuned);
  return tuned ? dvbcore_epgFindEitTs(data, tuned) : nullptr;
}

// The keyword of the request: its 260 bytes at most, cut on a character boundary.
std::string keywordOf(const DvbProgramSearch *request) {
  // The request field may be full without a terminator, so it is measured with strnlen and copied
  // into a zeroed buffer one byte longer.
  std::vector<char> text(DVB_PROGRAM_SEARCH_KEYWORD_SIZE + 1, '\0');
  const size_t n = strnlen(request->keyword, DVB_PROGRAM_SEARCH_KEYWORD_SIZE);
  std::memcpy(text.data(), request->keyword, n);
  std::vector<char> cut(DVB_PROGRAM_SEARCH_KEYWORD_SIZE + 1, '\0');
  dvbsi_copyText(cut.data(), static_cast<int>(cut.size()), text.data());
  return cut.data();
}

// Starts the search once the frequencies are known: the status.
int startSearch(DvbEitData *data, const DvbProgramSearch *request, uint32_t *frequencies, int style) {
  // Declared at the top because params and the properties set further down point into these
  // strings; they have to live until the function returns.
  std::string keyword, first, second;
  const char *params[3] = {};
  char target[2] = {};
  int serviceId = 0;
  if (request->searchKind == kSearchByName) {
    keyword = keywordOf(request);
    if (keyword.empty()) {
      // The frequency list is freed here because the search has not taken it yet. Past
      // dvbcore_epgStartProgramSearch this function does not touch it again.
      dvbcore_free(frequencies, __FILE__, __LINE__);
      return 10;
    }
    target[0] = static_cast<char>(request->serviceType & 0xFF);
    params[0] = keyword.c_str();
    params[1] = target;
    serviceId = request->serviceId;
  } else {
    first = std::to_string(request->content1);
    second = std::to_string(request->content2);
    // A search by content leaves params[0] null and puts the two levels in places 1 and 2 as
    // decimal text; a search by name uses places 0 and 1.
    params[1] = first.c_str();
    params[2] = second.c_str();
  }
  // An answer of 1 means that results for this search are there already: the stream gets its
  // filter, and 255 is returned without changing the stored search terms.
  if (dvbcore_epgStartProgramSearch(data, params, frequencies, style & 1, serviceId) == 1) {
    if (DvbEitTS *ts = currentEitTs(data)) dvbcore_epgEitTsSetProperty(ts, kTsAddFilter, 0);
    else DVBC_LOG("get EitTS is NULL\n");
    return 255;
  }
  if (request->searchKind == kSearchByName) {
    DvbEitData_setProperty(data, kKeyword, reinterpret_cast<uintptr_t>(keyword.c_str()));
    DvbEitData_setProperty(data, kSearchTarget, request->serviceType & 0xFF);
  } else {
    const char *texts[2] = {first.c_str(), second.c_str()};
    DvbEitData_setProperty(data, kContentType, reinterpret_cast<uintptr_t>(texts));
  }
  // Comes after the keyword or content type, so that the terms are in place when the action is
  // set.
  DvbEitData_setProperty(data, kSearchAction, 0);
  DvbEitTS *ts = currentEitTs(data);
  if (!ts) return 1;
  // Marks the tuned stream as prepared if it has not been searched and carries a schedule of its
  // own.
  if (tsValue(ts, kTsSearched) == 0 && tsValue(ts, kTsActualSchedule) != 0) dvbcore_epgEitTsSetProperty(ts, kTsPrepared, 1);
  DvbEitData_setProperty(data, kSearchStyle, static_cast<uintptr_t>(style & 1));
  return 0;
}

// Makes sure of the streams, the mode and the memory before it gathers frequencies, so most
// failures leave nothing to free. Returns one of the numbers statusLine words, with 0 for started.
int searchStatus(const DvbProgramSearch *request) {
  DvbEitData *data = eitData();
  int32_t streams = 0;
  if (!dataValue(data, kEitTsCount, streams) || streams <= 0) return 2;
  auto *first = static_cast<DvbEitTS *>(dataPointer(data, kEitTsByIndex, 0));
  if (!first) return 1;
  // A search by content is refused unless the shell is in the mode that DVBSI_enterMode enters for
  // "searchProgram".
  if (request->searchKind == kSearchByContent && dvbcore_getModuleMode() != kModeSearchProgram) return 4;
  const int style = tsValue(first, kTsTableMask);
  // One zeroed entry more than there are streams, so a zero still follows the last frequency when
  // the list is full.
  auto *frequencies = static_cast<uint32_t *>(
      dvbcore_calloc(static_cast<size_t>(streams) + 1, sizeof(uint32_t), __FILE__, __LINE__));
  if (!frequencies) return 6;
  // A search by content covers the frequencies of the user's channels, and so does a search by
  // name whose frequency is 0; any other search by name stays on the one given.
  if (request->searchKind == kSearchByContent || request->frequency == 0) {
    const intptr_t n = DvbUser_invokeCtrl(nullptr, kUserChannelList, kListFrequencies,
                                          reinterpret_cast<intptr_t>(frequencies), streams);
    if (n <= 0) {
      dvbcore_free(frequencies, __FILE__, __LINE__);
      return 8;
    }
  } else {
    // Limited to INT32_MAX first, since the converter takes a signed number and a larger value
    // would turn negative. A BCD result of 0 means that no frequency is usable.
    frequencies[0] = DVBDelSys_decimalToBcd(static_cast<int32_t>(std::min<uint32_t>(request->frequency, INT32_MAX)));
    if (frequencies[0] == 0) {
      dvbcore_free(frequencies, __FILE__, __LINE__);
      return 8;
    }
  }
  return startSearch(data, request, frequencies, style);
}

}  // namespace

extern "C" {

// Works on the filled record, without looking up the event. Language 0 stands for the EPG's own
// language, and isDefault is set even when no buffer is given.
int DVBProgram_getName(const BrellianProgram *record, uint32_t language, char *buffer, int size, int *isDefault) {
  if (!record) return 0;
  const uint32_t wanted = (language ? language : epgLanguage()) & 0xFFFFFF;
  DVBC_LOG("[DVBEPG]DVBProgram_getName by lang = 0x%x \n", wanted);
  const dvbprogramme::TextChoice c = dvbprogramme::chooseName(*record, wanted, operatorCode());
  if (isDefault) *isDefault = c.isDefault;
  // A record's names are made safe for markup when the record is filled (copyName).
  if (buffer && size > 0) dvbsi_copyText(buffer, size, c.text.c_str());
  return 1;
}

int DVBProgram_getDescriptionByLang(const BrellianProgram *record, uint32_t language, char *buffer, int size,
                                    int *isDefault) {
  if (!record) return 0;
  const uint32_t wanted = (language ? language : epgLanguage()) & 0xFFFFFF;
  const dvbprogramme::TextChoice c = dvbprogramme::chooseDescription(*record, wanted);
  if (isDefault) *isDefault = c.isDefault;
  DVBC_LOG("DVBProgram_getDescriptionByLang ==flag_default = %d,desc = %s", c.isDefault, c.text.c_str());
  // The default text is copied as it is, while text from the record goes through handOut.
  if (buffer && size > 0) {
    if (c.isDefault) dvbsi_copyText(buffer, size, c.text.c_str());
    else handOut(buffer, size, c.text.c_str());
  }
  return 1;
}

int DVBProgram_getSynopsis(const BrellianProgram *record, int, char *buffer, int size) {
  if (!record) return 0;
  handOut(buffer, size, dvbprogramme::synopsisOf(*record).c_str());
  return 1;
}

// Unlike the functions above, it reads the event in the store, so it fails once the event is gone.
// Extended text comes first if asked for; otherwise operators 1 and 31 give the synopsis and the
// others the short text.
int DVBProgram_getDescription(const BrellianProgram *reference, int, char *buffer, int size, int extended) {
  if (!reference) return 0;
  dvbcore::CoreGuard lock;
  EPGEvent *event = dvbnvod_getEvent(reference, nullptr);
  if (!event) return 0;
  const int op = operatorCode();
  const char *text = nullptr;
  if (extended) text = textOf(event, kExtendedText, epgLanguage());
  else if (op == kOperatorEventSynopsis1 || op == kOperatorEventSynopsis2) text = textOf(event, kSynopsis, 0);
  else text = textOf(event, kShortText, epgLanguage());
  if (!text) return 0;
  handOut(buffer, size, text);
  return 1;
}

int DVBProgram_getLangCodes(const NvodScheduleRecord *record, char *buffer, int size) {
  if (!record) return 0;
  // The lookup reads just these four ids, so the rest of the reference can stay zero.
  BrellianProgram reference{};
  reference.onid = record->eventOnid;
  reference.tsid = record->eventTsid;
  reference.serviceId = record->eventServiceId;
  reference.eventId = record->eventId;
  dvbcore::CoreGuard lock;
  SDTService *service = nullptr;
  EPGEvent *event = dvbepg_getEPGEvent(&reference, &service, nullptr);
  if (!event) return 0;
  char *at = buffer;
  int room = buffer ? size : 0;
  auto entry = [&](unsigned pid, uint32_t language, int &count) {
    // Without a buffer entries are counted and none is written, so a caller can ask for the number
    // first.
    if (!buffer) {
      ++count;
      return true;
    }
    if (!putEntry(at, room, pid, language)) return false;
    ++count;
    return true;
  };
  int count = 0;
  if (!service) {
    if (buffer && room >= 4) {
      std::memcpy(at, "0:0", 4);
      return 1;
    }
    return buffer ? 0 : 1;
  }
  // The first element goes in as the room for 32 PIDs and comes back as the number found. The
  // first PID serves as the default, or 0 when there is none.
  uint16_t pids[1 + 32] = {32};
  const unsigned defaultPid = SDTService_getProperty(service, SERVICE_PROP_AUDIO_PIDS, pids) == 0 && pids[0] > 0 ? pids[1] : 0;
  const bool onNow = get_Program_PlayStatus(event, DVBSI_getTimeZone()) == 0;
  int32_t languages[1 + kMaxComponents] = {};
  uint8_t tags[1 + kMaxComponents] = {};
  EPGEvent_getProperty(event, kAudioLanguages, languages);
  EPGEvent_getProperty(event, kAudioTags, tags);
  int32_t own = 0;
  EPGEvent_getProperty(event, kEventLanguage, &own);
  // The count comes from the event and indexes the arrays below, so it is held between 0 and 16.
  const int components = std::min<int>(std::max<int32_t>(languages[0], 0), kMaxComponents);
  auto pidOf = [&](int i) -> unsigned {
    // A PID is given just for an event that is on now; the others get 0, because the service's
    // present streams say nothing about them.
    if (!onNow) return 0;
    if (i < 0) return defaultPid;
    // The PMT leaves the tag in place when no stream carries it: that is no PID (a stream whose
    // PID equals its own tag lies in the reserved range below 0x20 or is taken as absent).
    const uint16_t tag = tags[1 + i];
    uint16_t pid = tag;
    if (SDTService_getProperty(service, SERVICE_PROP_STREAM_PID_BY_TAG, &pid) != 0 || pid == tag) pid = 0;
    return pid != 0 && pid != 0xFFFF ? pid : defaultPid;
  };
  // An event that names no audio components still gets one entry, in its own language.
  if (components == 0) {
    entry(pidOf(-1), static_cast<uint32_t>(own), count);
    return count;
  }
  // An event on now yields its first component alone, a later one all of them. Two components
  // "eng" and "fra" of a later event give "0:eng" and "0:fra", and the result is 2.
  const int entries = onNow ? 1 : components;
  for (int i = 0; i < entries; ++i) {
    const uint32_t language = languages[1 + i] != 0 ? static_cast<uint32_t>(languages[1 + i]) : static_cast<uint32_t>(own);
    // Ends at the first entry that does not fit, so count covers complete entries.
    if (!entry(pidOf(i), language, count)) break;
  }
  return count;
}

// Returns 0 when a search was started, 1 when its results exist already, and -1 on failure or for
// an unknown kind.
int DVBEPG_searchPrograms(const DvbProgramSearch *request) {
  if (!request) return -1;
  if (request->searchKind != kSearchByName && request->searchKind != kSearchByContent) {
    DVBC_LOG("[DVBEPG]DVBEPG_searchPrograms unknown search kind %d\n", request->searchKind);
    return -1;
  }
  int status = -1;
  {
    // The block releases this guard before the engine is told of the outcome below.
    dvbcore::CoreGuard lock;
    status = searchStatus(request);
  }
  if (const char *line = statusLine(status)) DVBC_LOG("%s", line);
  // Status 255 goes this way too: no new search runs, so the message is sent at once although the
  // function returns 1.
  if (status != 0) {
    if (DvbSiManager *si = siManager()) DvbSiManager_ioctl(si, kMessageProgramSearch, kSearchFailed);
  }
  if (status == 0) return 0;
  return status == 255 ? 1 : -1;
}

int searchProgram(BrellianProgram *records, BrellianService *services, int capacity, int window) {
  dvbcore::CoreGuard lock;
  DvbEitData *data = eitData();
  if (!data) return 0;
  // For operator 12 the present events are searched at this point, so it has to come before the
  // result count is read.
  if (operatorCode() == kOperatorOnNow) dvbcore_epgSearchPresentEvents(data);
  int32_t total = 0;
  dataValue(data, kResultCount, total);
  // The store keeps at most 255; a larger count is taken as 255, not as its low byte.
  const int count = std::clamp<int32_t>(total, 0, kMaxResults);
  DVBC_LOG("[searchProgram]numEvents = %d\n", count);
  int taken = 0;
  const bool fill = records && capacity > 0;
  for (int j = 0; j < count; ++j) {
    auto *service = static_cast<SDTService *>(dataPointer(data, kResultService, j));
    // Hits on services outside the user's channel list are skipped, so the result can be smaller
    // than the count in the log.
    if (!service || DvbUser_invokeCtrl(nullptr, kUserChannelList, kListHasService, reinterpret_cast<intptr_t>(service), 1) == 0)
      continue;
    auto *event = static_cast<EPGEvent *>(dataPointer(data, kResultEvent, j));
    // With window set, events outside the time window are dropped as well.
    if (!event || (window && dvbcore_epgEventOutsideWindow(event))) continue;
    if (fill) {
      // Indexed by taken, not j, so skipped hits leave no gaps and records[i] and services[i]
      // belong to the same hit.
      fillWhole(event, &records[taken]);
      if (services) dvbsi_fillBrellianService(service, &services[taken]);
    }
    ++taken;
    // The limit applies when records are being filled; without them the loop runs on and returns
    // the number of usable hits.
    if (fill && taken >= capacity) break;
  }
  return taken;
}

}  // extern "C"
