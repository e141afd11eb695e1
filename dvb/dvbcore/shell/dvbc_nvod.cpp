// The NVOD schedules (see dvbc_nvod.h): the copies of a programme found by the EPG support's
// collection over the time-shifted services, filled into schedule records under the dvbcore
// lock.
#include "dvbc_nvod.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_epg_support.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"

namespace {

constexpr int kEitData = 591;
constexpr int kOperatorOnNow = 12;
constexpr int kModePlaying = 0, kModeAll = 2;

struct Clock {
  int hour = 0, minute = 0, second = 0;
};

bool startOf(EPGEvent *event, Clock &out) {
  SdkTm start{};
  if (EPGEvent_getProperty(event, EPG_EVENT_PROP_START, &start) != 0) return false;
  out = {start.tm_hour, start.tm_min, start.tm_sec};
  return true;
}

DvbEitData *eitData(DvbSiManager *si) {
  void *data = nullptr;
  if (!si || DvbSiManager_getProperty(si, kEitData, &data) != 0) return nullptr;
  return static_cast<DvbEitData *>(data);
}

static_assert(offsetof(NvodScheduleRecord, langCodes) == offsetof(BrellianProgram, langCodes),
              "a schedule's texts lie where a programme's do");
static_assert(sizeof(NvodScheduleRecord) == sizeof(BrellianProgram), "a schedule has a programme's size");

}  // namespace

extern "C" {

EPGEvent *dvbnvod_followsOn(EPGEvent *earlier, EPGEvent *later) {
  if (!earlier || !later) return nullptr;
  Clock a, b;
  uint8_t hms[3] = {};
  if (!startOf(earlier, a) || !startOf(later, b) || EPGEvent_getProperty(earlier, EPG_EVENT_PROP_DURATION, hms) != 0)
    return nullptr;
  int second = a.second + hms[2], minute = a.minute + hms[1], hour = a.hour + hms[0];
  minute += second / 60;
  second %= 60;
  hour += minute / 60;
  minute %= 60;
  hour %= 24;
  return hour == b.hour && minute == b.minute && second == b.second ? later : nullptr;
}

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

int DVBNVOD_getSchedules(const BrellianProgram *reference, NvodScheduleRecord *records, int capacity, int) {
  dvbcore::CoreGuard lock;
  SDTService *service = nullptr;
  EPGEvent *event = dvbnvod_getEvent(reference, &service);
  if (!event) return 0;
  DvbSiManager *si = dvbsi_siManager();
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

int DVBTSTV_getPrograms(const DvbServiceRef *, BrellianProgram *, int) { return 0; }
int DVBTSTV_getPresentProgram(const DvbServiceRef *, BrellianProgram *) { return 0; }
int DVBTSTV_preparePrograms(const DvbServiceRef *) { return -1; }

}  // extern "C"
