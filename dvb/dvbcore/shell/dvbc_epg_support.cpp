// Support functions of the EPG and NVOD functions (see dvbc_epg_support.h): the time zone, an
// event's start in seconds, the advertisement test, the time-shifted NVOD events of a
// reference event, the pinyin spelling of a text.
//
// An NVOD reference service lists its time-shifted services (SDT properties 42 and 43); each of
// those carries copies of the reference events at other times, which the EPG holds in the
// service's EIT service. The collection walks those copies and keeps the ones the mode asks for
// in two parallel arrays (events and their services) ordered by start time.
//
// Runs on the callers' threads, under their locks (the dvbcore lock around the SI engine's
// service lookups); no state of its own.
#include "dvbc_epg_support.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "sdk_time.h"

namespace {

constexpr char kAdvertisement[] = "广告";
constexpr int kOperatorKeepsRuns = 25;
constexpr int kEitData = 591;
constexpr int kPlaying = 0, kNotStarted = 1;
constexpr int kModePlaying = 0, kModeNext = 1;

struct Ids {
  uint16_t onid = 0, tsid = 0, sid = 0;
};

Ids idsOf(SDTService *service) {
  uint16_t v[3] = {};
  SDTService_getProperty(service, SERVICE_PROP_IDS, v);
  return {v[0], v[1], v[2]};
}

uint16_t u16Property(EPGEvent *event, int property) {
  int32_t v = 0;  // the EPG writes ids as 32-bit values
  return EPGEvent_getProperty(event, property, &v) == 0 ? static_cast<uint16_t>(v) : 0;
}

bool startOf(EPGEvent *event, SdkTm &out) {
  out = SdkTm{};
  return EPGEvent_getProperty(event, EPG_EVENT_PROP_START, &out) == 0;
}

struct Duration {
  int8_t hms[3] = {};
  int seconds() const { return hms[0] * 3600 + hms[1] * 60 + hms[2]; }
  bool operator==(const Duration &o) const { return std::memcmp(hms, o.hms, sizeof hms) == 0; }
};

bool durationOf(EPGEvent *event, Duration &out) {
  out = Duration{};
  return EPGEvent_getProperty(event, EPG_EVENT_PROP_DURATION, out.hms) == 0;
}

// Whether the event is a copy of the reference event of that reference service.
bool copyOf(EPGEvent *event, uint16_t referenceServiceId, uint16_t referenceEventId) {
  return u16Property(event, EPG_EVENT_PROP_REFERENCE_SERVICE) == referenceServiceId &&
         u16Property(event, EPG_EVENT_PROP_REFERENCE_EVENT) == referenceEventId;
}

// Whether an EIT service or TS property call answered: the EPG answers 1 (0 with its out value
// untouched for a null handle), an absent EPG -1.
bool answered(int result) { return result >= 0; }

// The events of an EIT service: its schedule, or its present/following list when the schedule
// is empty.
std::vector<EPGEvent *> eventsOf(DvbEitService *service) {
  std::vector<EPGEvent *> out;
  if (!service) return out;
  int count = 0, atProperty = EIT_SERVICE_PROP_SCHEDULE_EVENT;
  if (!answered(DvbEitService_getProperty(service, EIT_SERVICE_PROP_SCHEDULE_COUNT, &count)) || count <= 0) {
    count = 0;
    atProperty = EIT_SERVICE_PROP_PF_EVENT;
    if (!answered(DvbEitService_getProperty(service, EIT_SERVICE_PROP_PF_COUNT, &count)) || count < 0) count = 0;
  }
  for (int i = 0; i < count; ++i) {
    // In: the index as int32_t; out: the event.
    union {
      int32_t index;
      EPGEvent *event;
    } io{};
    io.index = i;
    if (answered(DvbEitService_getProperty(service, atProperty, &io)) && io.event) out.push_back(io.event);
  }
  return out;
}

// The time-shifted services of a reference service that the SI engine knows, in list order.
std::vector<SDTService *> shiftedServices(DvbSiManager *manager, SDTService *reference) {
  std::vector<SDTService *> out;
  int32_t count = 0;
  uint16_t *triples = nullptr;
  if (SDTService_getProperty(reference, SERVICE_PROP_NVOD_REF_COUNT, &count) != 0 ||
      SDTService_getProperty(reference, SERVICE_PROP_NVOD_REFS, &triples) != 0 || !triples)
    return out;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t *t = triples + 3 * i;
    if (SDTService *s = DvbSiManager_getService(manager, t[0], t[1], t[2], 0)) out.push_back(s);
  }
  return out;
}

DvbEitData *eitDataOf(DvbSiManager *manager) {
  void *data = nullptr;
  DvbSiManager_getProperty(manager, kEitData, &data);
  return static_cast<DvbEitData *>(data);
}

DvbEitService *eitServiceOf(DvbEitData *data, SDTService *service) {
  const Ids ids = idsOf(service);
  return DvbEitData_getEitService(data, ids.onid, ids.tsid, ids.sid, nullptr);
}

// The collected events and their services in two parallel arrays, kept by start time.
class Collection {
 public:
  Collection(EPGEvent **events, SDTService **services) : events_(events), services_(services) {}
  int count() const { return count_; }
  bool full() const { return count_ >= DVBNVOD_SHIFTED_MAX; }

  void append(EPGEvent *event, SDTService *service) {
    if (full()) return;
    events_[count_] = event;
    services_[count_] = service;
    ++count_;
  }
  // Before the first when earlier than it, after the last when later than it, otherwise at the
  // place a bisection between the two finds.
  void insertByStart(EPGEvent *event, SDTService *service) {
    if (full()) return;
    int at = count_;
    if (count_ > 0) {
      SdkTm start{};
      startOf(event, start);
      if (compare(start, 0) < 0) {
        at = 0;
      } else if (compare(start, count_ - 1) > 0) {
        at = count_;
      } else {
        int low = 0, high = count_ - 1;
        while (low + 1 < high) {
          const int middle = (low + high) / 2;
          if (compare(start, middle) < 0) high = middle;
          else low = middle;
        }
        at = high;
      }
    }
    std::memmove(events_ + at + 1, events_ + at, sizeof *events_ * static_cast<size_t>(count_ - at));
    std::memmove(services_ + at + 1, services_ + at, sizeof *services_ * static_cast<size_t>(count_ - at));
    events_[at] = event;
    services_[at] = service;
    ++count_;
  }
  // Orders the whole list by start time; events that start together keep their order.
  void sortByStart() {
    std::vector<SdkTm> starts(static_cast<size_t>(count_));
    for (int i = 0; i < count_; ++i) startOf(events_[i], starts[static_cast<size_t>(i)]);
    std::vector<int> order(static_cast<size_t>(count_));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return EPG_compareDateTime(&starts[static_cast<size_t>(a)], &starts[static_cast<size_t>(b)]) < 0;
    });
    reorder(order);
  }
  // Operator 25: the first event and each further one that lasts as long as the reference
  // event or starts where the last kept one ends.
  void keepRuns(const Duration &reference) {
    if (count_ == 0) return;
    std::vector<int> kept{0};
    for (int i = 1; i < count_; ++i) {
      Duration d;
      durationOf(events_[i], d);
      if (d == reference || followsOn(events_[kept.back()], events_[i])) kept.push_back(i);
    }
    reorder(kept);
  }

 private:
  // The new start against the entry at `index`.
  int compare(const SdkTm &start, int index) const {
    SdkTm other{};
    startOf(events_[index], other);
    return EPG_compareDateTime(&start, &other);
  }
  static bool followsOn(EPGEvent *previous, EPGEvent *next) {
    SdkTm a{}, b{};
    Duration d;
    if (!startOf(previous, a) || !startOf(next, b) || !durationOf(previous, d)) return false;
    return sdk_mktime(&a) + d.seconds() == sdk_mktime(&b);
  }
  // Keeps the entries at `order`, in that order.
  void reorder(const std::vector<int> &order) {
    std::vector<EPGEvent *> e;
    std::vector<SDTService *> s;
    for (int i : order) {
      e.push_back(events_[i]);
      s.push_back(services_[i]);
    }
    std::copy(e.begin(), e.end(), events_);
    std::copy(s.begin(), s.end(), services_);
    count_ = static_cast<int>(order.size());
  }

  EPGEvent **events_;
  SDTService **services_;
  int count_ = 0;
};

}  // namespace

extern "C" {

int DVBSI_getTimeZone(void) { return static_cast<int>(static_cast<intptr_t>(dvbcore_getTimeZone())); }

int DVBSI_getPinyin(const char *text, char *buffer, int size) {
  if (!buffer || size < 1) return 0;
  if (!text) {
    buffer[0] = '\0';
    return 0;
  }
  return dvb_gbkToPinyin(text, buffer, size);
}

int64_t DVBEPG_getStartSeconds(EPGEvent *event) {
  if (!event) {
    DVBC_LOG("invalid EPGEvent handle ...................\n");
    return 0;
  }
  SdkTm start{};
  if (!startOf(event, start)) return 0;
  return sdk_mktime(&start) + DVBSI_getTimeZone();
}

int DVBEPG_isAdvertisement(EPGEvent *event) {
  if (!event) {
    DVBC_LOG("[Advertisement] event == NULL |!\n");
    return 0;
  }
  Duration d;
  if (!durationOf(event, d) || d.seconds() >= DVBEPG_ADVERTISEMENT_SECONDS) return 0;
  const char *name = nullptr;
  if (EPGEvent_getProperty(event, EPG_EVENT_PROP_NAME, &name) != 0 || !name) return 0;
  return std::strstr(name, kAdvertisement) ? 1 : 0;
}

EPGEvent *DVBNVOD_findShiftedEvent(DvbSiManager *manager, uintptr_t, SDTService *referenceService,
                                   uint16_t referenceServiceId, uint16_t referenceEventId) {
  if (!manager || !referenceService) return nullptr;
  DvbEitData *data = eitDataOf(manager);
  for (SDTService *service : shiftedServices(manager, referenceService))
    for (EPGEvent *event : eventsOf(eitServiceOf(data, service)))
      if (copyOf(event, referenceServiceId, referenceEventId)) return event;
  return nullptr;
}

int DVBNVOD_hasShiftedEvent(DvbSiManager *manager, DvbEitTS *eitTs, SDTService *referenceService,
                            uint16_t referenceServiceId, uint16_t referenceEventId) {
  for (int property : {20, 12}) {
    int32_t value = -1;
    if (eitTs && answered(DvbEitTS_getProperty(eitTs, property, &value)) && value == 0) return 1;
  }
  return DVBNVOD_findShiftedEvent(manager, 0, referenceService, referenceServiceId, referenceEventId) ? 1 : 0;
}

int DVBNVOD_collectShiftedEvents(DvbSiManager *manager, SDTService *referenceService, EPGEvent *referenceEvent,
                                 EPGEvent **events, SDTService **services, int *countOut, int mode) {
  if (countOut) *countOut = 0;
  if (!countOut || !events || !services || !manager) return 0;
  DvbEitData *data = eitDataOf(manager);
  int32_t eitMode = 0;
  if (DvbEitData_getProperty(data, EIT_DATA_PROP_SEARCH_STATUS, &eitMode) >= 0 && eitMode == SEARCH_STATUS_STOPPED) {
    DVBC_LOG("[NVOD] EPG has been stopped!!! can't get any eit data!!!\n");
    return 0;
  }
  if (!referenceService || !referenceEvent) return 0;
  const uint16_t referenceServiceId = idsOf(referenceService).sid;
  const uint16_t referenceEventId = u16Property(referenceEvent, EPG_EVENT_PROP_ID);
  DvbEitService *referenceEit = eitServiceOf(data, referenceService);
  const int zone = DVBSI_getTimeZone();

  Collection list(events, services);
  for (SDTService *service : shiftedServices(manager, referenceService)) {
    bool first = true;
    for (EPGEvent *event : eventsOf(eitServiceOf(data, service))) {
      if (list.full()) break;
      if (!copyOf(event, referenceServiceId, referenceEventId)) continue;
      const int status = get_Program_PlayStatus(event, zone);
      if (mode == kModePlaying) {
        // A service whose copy comes later than now has none playing.
        if (first && status == kNotStarted) break;
        first = false;
        if (status != kPlaying) continue;
        list.insertByStart(event, service);
        break;
      }
      if (mode == kModeNext) {
        if (status != kNotStarted) continue;
        list.append(event, service);
        break;
      }
      list.insertByStart(event, service);
    }
  }
  if (mode == kModeNext) list.sortByStart();
  if (DvbSiManager_operatorCode(manager) == kOperatorKeepsRuns) {
    Duration reference;
    durationOf(referenceEvent, reference);
    list.keepRuns(reference);
  }
  if (referenceEit)
    DvbEitService_setProperty(referenceEit, EIT_SERVICE_PROP_SHIFT_LIST, reinterpret_cast<uintptr_t>(events),
                              list.count());
  *countOut = list.count();
  return list.count();
}

}  // extern "C"
