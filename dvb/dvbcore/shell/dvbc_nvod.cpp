// The NVOD schedules (see dvbc_nvod.h): the copies of a programme found by the EPG support's
// collection over the time-shifted services, filled into schedule records under the dvbcore
// lock.
#include "dvbc_nvod.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "dvb_sdt_property.h"
#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_eit_lists.h"
#include "dvbc_epg_support.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "sdk_time.h"

namespace {

// Finds the time-shifted copies of a reference programme and writes them out as schedule or
// programme records. dvbnvod_getEvent resolves the reference to its service and event; the copies
// then come from the EIT service's ready shift list or from DVBNVOD_collectShiftedEvents, and
// dvbnvod_fillSchedule writes the chosen ones. The store is walked under CoreGuard, and the
// exported calls nest that guard through the helpers, so it has to be re-entrant on one thread.
// The operator code changes which copies and programmes count.
constexpr int kEitData = 591, kShiftListCount = 6;
constexpr int kOperatorOnNow = 12;
constexpr int kModePlaying = 0, kModeAll = 2;
constexpr int kOperatorAllStreams = 3, kOperatorSetsDuration = 17, kOperatorNeedsCopies = 25;
constexpr int kNvodReference = 4, kNvodReferenceOther = 0xF6;
// Store properties: the NVOD stream list and its length, every EIT stream and their number.
constexpr int kNvodList = 20, kNvodCount = 21, kEitTsCount = 39, kEitTsByIndex = 40;
// EIT transport stream properties: events held, enabled, ids, TS handle.
constexpr int kTsEventTotal = 4, kTsEnabled = 5, kTsIds = 27, kTsHandle = 28;
constexpr int kEitServiceTs = 21, kEventDurationSeconds = 6;

struct Clock {
  int hour = 0, minute = 0, second = 0;
};

bool startOf(EPGEvent *event, Clock &out) {
  SdkTm start{};
  if (EPGEvent_getProperty(event, EPG_EVENT_PROP_START, &start) != 0) return false;
  out = {start.tm_hour, start.tm_min, start.tm_sec};
  return true;
}

// Accepts a null manager, so callers can pass dvbsi_siManager() straight in and test just the
// result.
DvbEitData *eitData(DvbSiManager *si) {
  void *data = nullptr;
  if (!si || DvbSiManager_getProperty(si, kEitData, &data) != 0) return nullptr;
  return static_cast<DvbEitData *>(data);
}

// dvbnvod_fillSchedule copies everything from langCodes to the end as one block. A field added or
// resized there in one struct has to change in the other too, or these checks stop the build.
static_assert(offsetof(NvodScheduleRecord, langCodes) == offsetof(BrellianProgram, langCodes),
              "a schedule's texts lie where a programme's do");
static_assert(sizeof(NvodScheduleRecord) == sizeof(BrellianProgram), "a schedule has a programme's size");

// Local seconds now: the wall clock as broken-down local time.
int64_t localNow() {
  const int64_t now = sdk_time_getWallClock(nullptr);
  const SdkTm *local = sdk_localtime(&now);
  return local ? sdk_mktime(local) : now;
}

// Turns the hour, minute and second bytes into seconds: 1, 30, 0 gives 5400. An unreadable
// duration gives 0, which makes the on-now tests below fail for that event, since now cannot be
// both at or after the start and before it.
int durationSeconds(EPGEvent *event) {
  uint8_t hms[3] = {};
  if (EPGEvent_getProperty(event, EPG_EVENT_PROP_DURATION, hms) != 0) return 0;
  return hms[0] * 3600 + hms[1] * 60 + hms[2];
}

// The value stays -1 unless the getter writes it. As -1 equals no 16-bit id, an event without a
// reference cannot match in shiftList.
int32_t eventValue(EPGEvent *event, int property) {
  int32_t v = -1;
  EPGEvent_getProperty(event, property, &v);
  return v;
}

// A store value (with an index in, for the list entries), or T{} when the store has none.
template <typename T>
T dataValue(DvbEitData *data, int id, int32_t index = 0) {
  // One buffer carries the index in and the value out, so it is aligned and sized for a pointer as
  // well as an integer.
  alignas(8) uint8_t buffer[16] = {};
  std::memcpy(buffer, &index, sizeof index);
  T out{};
  // The store getters report a value with a positive result, whereas EPGEvent_getProperty reports
  // success with 0; the two tests must not be swapped.
  if (DvbEitData_getProperty(data, id, buffer) > 0) std::memcpy(&out, buffer, sizeof out);
  return out;
}

template <typename T>
T tsValue(DvbEitTS *ts, int property) {
  alignas(8) uint8_t buffer[16] = {};
  T out{};
  if (DvbEitTS_getProperty(ts, property, buffer) > 0) std::memcpy(&out, buffer, sizeof out);
  return out;
}

// The events of the reference EIT service's time-shift list whose first event is a copy of
// that programme; empty when there is none. Each list is an int32_t count, then the events.
std::vector<EPGEvent *> shiftList(DvbEitService *eit, uint16_t referenceServiceId, uint16_t referenceEventId) {
  int32_t lists = 0;
  void **entries = nullptr;
  if (!eit || DvbEitService_getProperty(eit, kShiftListCount, &lists) < 0 ||
      DvbEitService_getProperty(eit, EIT_SERVICE_PROP_SHIFT_LIST, &entries) < 0 || !entries)
    return {};
  for (int32_t i = 0; i < lists; ++i) {
    const auto *entry = static_cast<const char *>(entries[i]);
    if (!entry) continue;
    int32_t count = 0;
    std::memcpy(&count, entry, sizeof count);
    if (count <= 0) continue;
    std::vector<EPGEvent *> events(static_cast<size_t>(count));
    // The event pointers start eight bytes in, after the 4-byte count and four bytes of padding.
    // Only pointers are copied, so the events still belong to the store and the result is to be
    // used while the caller holds CoreGuard.
    std::memcpy(events.data(), entry + sizeof(int64_t), sizeof(EPGEvent *) * events.size());
    if (eventValue(events[0], EPG_EVENT_PROP_REFERENCE_EVENT) == referenceEventId &&
        eventValue(events[0], EPG_EVENT_PROP_REFERENCE_SERVICE) == referenceServiceId)
      return events;
  }
  return {};
}

}  // namespace

extern "C" {

// Returns the later event when it starts exactly, to the second, where the earlier one ends, and
// null otherwise or when a time cannot be read. Only the time of day is compared, not the date.
EPGEvent *dvbnvod_followsOn(EPGEvent *earlier, EPGEvent *later) {
  if (!earlier || !later) return nullptr;
  Clock a, b;
  uint8_t hms[3] = {};
  if (!startOf(earlier, a) || !startOf(later, b) || EPGEvent_getProperty(earlier, EPG_EVENT_PROP_DURATION, hms) != 0)
    return nullptr;
  // Seconds carry into minutes and minutes into hours before the day wraps: 23:50:30 plus 0:20:45
  // gives 75 seconds, so 15 carry 1, then 71 minutes, so 11 carry 1, then hour 24, which becomes
  // 0, for an end of 00:11:15.
  int second = a.second + hms[2], minute = a.minute + hms[1], hour = a.hour + hms[0];
  minute += second / 60;
  second %= 60;
  hour += minute / 60;
  minute %= 60;
  hour %= 24;
  return hour == b.hour && minute == b.minute && second == b.second ? later : nullptr;
}

// Returns 1 with the record written, or 0 with it untouched, because the event is first converted
// into a local programme and that conversion can fail. Callers rely on this to reuse the slot of a
// failed fill.
int dvbnvod_fillSchedule(SDTService *service, EPGEvent *event, NvodScheduleRecord *record) {
  if (!service || !event || !record) return 0;
  dvbcore::CoreGuard lock;
  BrellianProgram program{};
  if (!dvbepg_EPGEventToBrellianProgram(event, &program)) return 0;
  uint16_t ids[3] = {};
  SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
  int32_t refService = 0, refEvent = 0;
  EPGEvent_getProperty(event, EPG_EVENT_PROP_REFERENCE_SERVICE, &refService);
  EPGEvent_getProperty(event, EPG_EVENT_PROP_REFERENCE_EVENT, &refEvent);
  // The first pair of network and stream ids comes from the service passed in, while the event ids
  // further down, and serviceId as well, come from the converted event.
  record->onid = ids[0];
  record->tsid = ids[1];
  record->refServiceId = static_cast<uint16_t>(refService);
  record->refEventId = static_cast<uint16_t>(refEvent);
  record->serviceId = program.serviceId;
  record->eventOnid = program.onid;
  record->eventTsid = program.tsid;
  record->eventServiceId = program.serviceId;
  record->eventId = program.eventId;
  record->second = program.second;
  record->minute = program.minute;
  record->hour = program.hour;
  record->day = program.day;
  record->month = program.month;
  record->year = program.year;
  record->duration = program.duration;
  record->timeZone = program.timeZone;
  record->price = program.price;
  std::memcpy(record->langCodes, program.langCodes, sizeof program - offsetof(BrellianProgram, langCodes));
  return 1;
}

// Clears the service output first and sets it only when the event is found, so the two results are
// both present or both null. The lock taken here ends on return; the callers in this file hold
// their own around the call to keep the pointers usable.
EPGEvent *dvbnvod_getEvent(const BrellianProgram *reference, SDTService **serviceOut) {
  if (serviceOut) *serviceOut = nullptr;
  if (!reference) return nullptr;
  dvbcore::CoreGuard lock;
  DvbSiManager *si = dvbsi_siManager();
  SDTService *service = si ? DvbSiManager_getService(si, reference->onid, reference->tsid, reference->serviceId, 0)
                           : nullptr;
  DvbEitService *eit = service ? DvbEitData_getEitService(eitData(si), reference->onid, reference->tsid,
                                                          reference->serviceId, nullptr)
                               : nullptr;
  EPGEvent *event = dvbepg_eventById(eit, reference->eventId);
  if (event && serviceOut) *serviceOut = service;
  return event;
}

// Without a buffer the result is the number of copies collected; with one it is the number of
// records written. With five copies and a capacity of 3, the first call gives 5 and the second at
// most 3.
int DVBNVOD_getSchedules(const BrellianProgram *reference, NvodScheduleRecord *records, int capacity, int) {
  dvbcore::CoreGuard lock;
  SDTService *service = nullptr;
  EPGEvent *event = dvbnvod_getEvent(reference, &service);
  if (!event) return 0;
  DvbSiManager *si = dvbsi_siManager();
  // The collector is given no buffer size, so DVBNVOD_SHIFTED_MAX is the limit both sides have to
  // share.
  std::vector<EPGEvent *> events(DVBNVOD_SHIFTED_MAX);
  std::vector<SDTService *> services(DVBNVOD_SHIFTED_MAX);
  int count = 0;
  const int mode = DvbSiManager_operatorCode(si) == kOperatorOnNow ? kModePlaying : kModeAll;
  DVBNVOD_collectShiftedEvents(si, service, event, events.data(), services.data(), &count, mode);
  if (!records || capacity <= 0) return count;
  int filled = 0;
  for (int i = 0; i < count && filled < capacity; ++i)
    if (dvbnvod_fillSchedule(services[static_cast<size_t>(i)], events[static_cast<size_t>(i)], &records[filled]))
      ++filled;
  return filled;
}

// Returns the index, within the shift list, of the most recently started copy that is on now. The
// result is -1 when the reference is not found, the list is empty or no copy is on.
int DVBNVOD_getPresentProgramPosition(const BrellianProgram *reference) {
  dvbcore::CoreGuard lock;
  SDTService *service = nullptr;
  if (!dvbnvod_getEvent(reference, &service)) return -1;
  uint16_t ids[3] = {};
  SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
  DvbEitService *eit = DvbEitData_getEitService(eitData(dvbsi_siManager()), ids[0], ids[1], ids[2], nullptr);
  const std::vector<EPGEvent *> list = shiftList(eit, ids[2], reference->eventId);
  if (list.empty()) {
    DVBC_LOG("[NVOD]schedule list is NULL!!!\n");
    return -1;
  }
  const int64_t now = localNow();
  // Starting limit on the seconds since a copy began, about 41 days; a copy has to be below it to
  // be chosen.
  int64_t smallest = 3600000;
  int result = -1;
  bool wasOn = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const int64_t start = DVBEPG_getStartSeconds(list[i]);
    const bool on = start <= now && now < start + durationSeconds(list[i]);
    if (!on) {
      // Stopping at the first gap after a running copy, or at once when the first copy is still to
      // come, relies on the list being in start order. With now at 1000 and copies of 900 seconds
      // starting at 400, 700 and 1300, the elapsed times are 600 and 300, the third ends the loop,
      // and the result is 1.
      if (wasOn || (i == 0 && start > now)) break;
      continue;
    }
    wasOn = true;
    if (now - start < smallest) {
      smallest = now - start;
      result = static_cast<int>(i);
    }
  }
  return result;
}

// Direction 0 picks the copy on now, -1 and 1 step back or forward from the time-shifted service
// being played. Returns 1 when the record is filled and 0 when there is nothing to play or the
// move would stay on the current service.
int DVBNVOD_playSchedule(const BrellianProgram *reference, NvodScheduleRecord *record, int direction) {
  if (!reference || !record || direction < -1 || direction > 1) return 0;
  dvbcore::CoreGuard lock;
  SDTService *service = nullptr;
  EPGEvent *programme = dvbnvod_getEvent(reference, &service);
  if (!programme) return 0;
  DvbSiManager *si = dvbsi_siManager();
  uint16_t ids[3] = {};
  SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
  DvbEitService *eit = DvbEitData_getEitService(eitData(si), ids[0], ids[1], ids[2], nullptr);
  std::vector<EPGEvent *> events;
  std::vector<SDTService *> services;
  // The ready list is tried only for direction 0. It brings events without services, so serviceOf
  // has to look those up.
  if (direction == 0) events = shiftList(eit, ids[2], reference->eventId);
  if (direction != 0 || events.empty()) {
    // Rebuilt: every copy, or for a move the copy on now of each time-shifted service.
    events.assign(DVBNVOD_SHIFTED_MAX, nullptr);
    services.assign(DVBNVOD_SHIFTED_MAX, nullptr);
    int count = 0;
    DVBNVOD_collectShiftedEvents(si, service, programme, events.data(), services.data(), &count,
                                 direction ? kModePlaying : kModeAll);
    // Cuts the arrays to what was collected, since the loops below pass each entry on without a
    // null test.
    events.resize(static_cast<size_t>(count));
    services.resize(static_cast<size_t>(count));
    // The copies take the programme's duration, except for the operator whose copies carry
    // their own.
    if (DvbSiManager_operatorCode(si) != kOperatorSetsDuration) {
      const int seconds = durationSeconds(programme);
      for (EPGEvent *copy : events)
        dvbcore_epgEventSetProperty(copy, kEventDurationSeconds, static_cast<uintptr_t>(seconds));
    }
  }
  // Prefers the service collected beside the event and otherwise finds it through the event's own
  // three ids. The result can still be null, which the direction 0 path tests and
  // dvbnvod_fillSchedule refuses.
  const auto serviceOf = [&](size_t i) -> SDTService * {
    if (i < services.size() && services[i]) return services[i];
    uint16_t own[3] = {};
    EPGEvent_getProperty(events[i], 12, own);
    return DvbSiManager_getService(si, own[0], own[1], own[2], 0);
  };
  const int n = static_cast<int>(events.size());
  if (direction == 0) {
    // The earliest-started copy on now.
    const int64_t now = localNow();
    int chosen = -1;
    bool wasOn = false;
    for (int i = 0; i < n; ++i) {
      const int64_t start = DVBEPG_getStartSeconds(events[static_cast<size_t>(i)]);
      const bool on = start <= now && now < start + durationSeconds(events[static_cast<size_t>(i)]);
      if (!on) {
        if (wasOn) break;
        continue;
      }
      // Only the first copy of the running stretch is taken, so starts of 400, 700 and 1300 with
      // 900 seconds each and now at 1000 choose index 0, where DVBNVOD_getPresentProgramPosition
      // answers 1.
      if (!wasOn) chosen = i;
      wasOn = true;
    }
    if (n == 0) DVBC_LOG("[NVOD]schedule list is NULL!!!\n");
    if (chosen < 0) return 0;
    SDTService *copyService = serviceOf(static_cast<size_t>(chosen));
    if (!copyService) {
      DVBC_LOG("[NVOD playAV] timeshift service is NULL\n");
      return 0;
    }
    return dvbnvod_fillSchedule(copyService, events[static_cast<size_t>(chosen)], record);
  }
  if (n == 0) {
    DVBC_LOG("no event playing!!!\n");
    return 0;
  }
  // The service playing, when it is a time-shifted one, and its place in the list.
  uint16_t playing[3] = {};
  SDTService *current = ModuleDvb_getValue(3, playing) == 1 && si
                            ? DvbSiManager_getService(si, playing[0], playing[1], playing[2], 0)
                            : nullptr;
  int32_t type = 0;
  if (current) SDTService_getProperty(current, SERVICE_PROP_TYPE, &type);
  // Used when no time-shifted service is playing, and also when the first copy is: backward gives
  // 0, forward gives 1 if there is a second copy.
  int position = direction > 0 && n > 1 ? 1 : 0;
  if (current && type == 5) {
    int p = -1;
    for (int i = 0; i < n && p < 0; ++i)
      if (serviceOf(static_cast<size_t>(i)) == current) p = i;
    // The playing service is not among the copies, so there is no place to step from: backward
    // goes to the first copy and forward to the last.
    if (p < 0) {
      DVBC_LOG("[NVOD]it's exception case!!!\n");
      position = direction < 0 ? 0 : n - 1;
    } else if (p > 0) {
      // Clamped at the end of the list: of four copies, index 2 moves to 1 or 3, and index 3
      // moving forward stays at 3, which the test for the current service below turns into 0.
      position = direction < 0 ? p - 1 : std::min(p + 1, n - 1);
    }
  }
  SDTService *chosenService = serviceOf(static_cast<size_t>(position));
  if (chosenService && chosenService == current) {
    DVBC_LOG("current service is playing\n");
    return 0;
  }
  return dvbnvod_fillSchedule(chosenService, events[static_cast<size_t>(position)], record);
}

// Lists the reference programmes that the operator's rules accept. Without a buffer the result is
// how many were accepted; with one it is how many records were filled, even if more were accepted.
int DVBEPG_getNvodPrograms(BrellianProgram *records, int capacity) {
  dvbcore::CoreGuard lock;
  DvbSiManager *si = dvbsi_siManager();
  DvbEitData *data = eitData(si);
  if (!data) return 0;
  // Has to come before the scan, because the events kept by the loop below are still read when the
  // records are filled at the end.
  dvbcore_epgDropKeptEvents(data);
  const int op = DvbSiManager_operatorCode(si);
  const bool allStreams = op == kOperatorAllStreams;
  // Operator 3 goes through every EIT stream by index, the others through the NVOD stream list. A
  // negative count becomes 0, and a missing list makes each stream null, which the loop skips.
  const int streams = std::max(0, dataValue<int32_t>(data, allStreams ? kEitTsCount : kNvodCount));
  auto **nvodList = allStreams ? nullptr : dataValue<DvbEitTS **>(data, kNvodList);
  const bool give = records && capacity > 0;
  std::vector<EPGEvent *> kept;
  int count = 0;
  const int zone = DVBSI_getTimeZone();
  for (int i = 0; i < streams; ++i) {
    DvbEitTS *ts = allStreams ? dataValue<DvbEitTS *>(data, kEitTsByIndex, i) : nvodList ? nvodList[i] : nullptr;
    if (!ts || tsValue<int32_t>(ts, kTsEnabled) == 0 || tsValue<int32_t>(ts, kTsEventTotal) <= 0) continue;
    auto *handle = tsValue<DvbTSManager *>(ts, kTsHandle);
    DvbSdtManager *sdt = handle ? DvbTSManager_getSdt(handle) : nullptr;
    const int services = sdt ? DvbSdtManager_getServiceCount(sdt, 1) : 0;
    for (int k = 0; k < services; ++k) {
      SDTService *service = DvbSdtManager_getServiceByIndex(sdt, k);
      int32_t type = 0;
      if (!service || SDTService_getProperty(service, SERVICE_PROP_TYPE, &type) != 0 ||
          (type != kNvodReference && type != kNvodReferenceOther))
        continue;
      uint16_t ids[3] = {};
      SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
      DvbEitService *eit = DvbEitData_getEitService(data, ids[0], ids[1], ids[2], ts);
      const int n = dvbepg::countOf(eit, EIT_SERVICE_PROP_PF_COUNT);
      for (int e = 0; e < n; ++e) {
        EPGEvent *event = dvbepg::eventAt(eit, EIT_SERVICE_PROP_PF_EVENT, e);
        if (!event) continue;
        if (op == kOperatorOnNow && get_Program_PlayStatus(event, zone) != 0) continue;
        const auto eventId = static_cast<uint16_t>(eventValue(event, EPG_EVENT_PROP_ID));
        bool counts = false;
        // Three ways to accept a programme. Operator 17 needs a copy and takes over its duration,
        // set before the event is kept; operators 3, 7, 16 and 26 accept without looking for a
        // copy; the rest need DVBNVOD_hasShiftedEvent to answer 1.
        if (op == kOperatorSetsDuration) {
          if (EPGEvent *copy = DVBNVOD_findShiftedEvent(si, 0, service, ids[2], eventId)) {
            counts = true;
            dvbcore_epgEventSetProperty(event, kEventDurationSeconds, static_cast<uintptr_t>(durationSeconds(copy)));
          }
        } else if (op == 3 || op == 7 || op == 16 || op == 26) {
          counts = true;
        } else {
          counts = DVBNVOD_hasShiftedEvent(si, nullptr, service, ids[2], eventId) == 1;
        }
        // A further condition for operator 25 only, applied after the general rule, so it can
        // withdraw a programme but never add one.
        if (counts && op == kOperatorNeedsCopies && !dvbcore_epgHasShiftedEvents(service, event, 0)) {
          DVBC_LOG("[NVOD]flag_exist_event == 0\n");
          counts = false;
        }
        if (!counts) continue;
        EPGEvent *copy = dvbcore_epgKeepEvent(data, event);
        if (!copy) continue;
        ++count;
        // The scan goes on after the buffer is full, but nothing past the capacity is stored,
        // which bounds the writes to records below.
        if (give && static_cast<int>(kept.size()) < capacity) kept.push_back(copy);
      }
    }
  }
  int filled = 0;
  // The index moves on by the conversion's result, so a conversion that gives 0 leaves its slot
  // for the next event.
  for (EPGEvent *event : kept) filled += dvbepg_EPGEventToBrellianProgram(event, &records[filled]);
  DVBC_LOG("NVODProgram length = %d\n", give ? filled : count);
  return give ? filled : count;
}

// Lists the events of one service that have time-shifted copies, starting from the service id
// alone. Returns the number of records filled, or without a buffer the number of events kept.
int DVBEPG_getRefEventsByService(int serviceId, BrellianProgram *records, int capacity) {
  dvbcore::CoreGuard lock;
  DvbSiManager *si = dvbsi_siManager();
  DvbEitData *data = eitData(si);
  if (!data) return 0;
  // Only the service id is known here, so -1 is passed for the other two. The stream of the entry
  // found then supplies the real ids for the exact lookups that follow.
  DvbEitService *any = DvbEitData_getEitService(data, -1, -1, serviceId, nullptr);
  DVBC_LOG("[DVBEPG_getRefEventsByService]pEitService = %d\n", any ? 1 : 0);
  DvbEitTS *ts = nullptr;
  if (any) DvbEitService_getProperty(any, kEitServiceTs, &ts);
  DVBC_LOG("[DVBEPG_getRefEventsByService]pEitTS = %d\n", ts ? 1 : 0);
  if (!ts) return 0;
  uint16_t ids[2] = {};
  DvbEitTS_getProperty(ts, kTsIds, ids);
  auto *handle = tsValue<DvbTSManager *>(ts, kTsHandle);
  DVBC_LOG("[getRefEventsByService]ids = %d-%d,ts= %d\n", ids[0], ids[1], handle ? 1 : 0);
  SDTService *service = DvbSiManager_getService(si, ids[0], ids[1], static_cast<uint16_t>(serviceId), 0);
  DvbEitService *eit = service ? DvbEitData_getEitService(data, ids[0], ids[1], serviceId, ts) : nullptr;
  DVBC_LOG("[getRefEventsByService]pService = %d,pEitService= %d\n", service ? 1 : 0, eit ? 1 : 0);
  if (!eit) return 0;
  const int n = dvbepg::countOf(eit, EIT_SERVICE_PROP_PF_COUNT);
  DVBC_LOG("[getRefEventsByService]pEitTS = %d,numsPF= %d\n", 1, n);
  const bool give = records && capacity > 0;
  std::vector<EPGEvent *> kept;
  // With a buffer the loop ends as soon as the capacity is reached; without one it runs through
  // all the events, so that the count is complete.
  for (int e = 0; e < n && !(give && static_cast<int>(kept.size()) >= capacity); ++e) {
    EPGEvent *event = dvbepg::eventAt(eit, EIT_SERVICE_PROP_PF_EVENT, e);
    if (!event || !dvbcore_epgHasShiftedEvents(service, event, 0)) continue;
    if (EPGEvent *copy = dvbcore_epgKeepEvent(data, event)) kept.push_back(copy);
  }
  if (!give) return static_cast<int>(kept.size());
  int filled = 0;
  for (EPGEvent *event : kept) filled += dvbepg_EPGEventToBrellianProgram(event, &records[filled]);
  return filled;
}

int DVBTSTV_getPrograms(const DvbServiceRef *, BrellianProgram *, int) { return 0; }
int DVBTSTV_getPresentProgram(const DvbServiceRef *, BrellianProgram *) { return 0; }
int DVBTSTV_preparePrograms(const DvbServiceRef *) { return -1; }

}  // extern "C"
