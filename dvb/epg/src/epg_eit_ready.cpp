// The readiness of a transport stream's EIT data: the day-complete check of its schedules, the
// messages that tell the pages that present/following or schedule data is ready (or timed
// out), the DVB messages the TS reacts to, and the checks whether its data is usable.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "epg_clock.h"
#include "epg_eit.h"
#include "epg_requests.h"
#include "epg_section_cache.h"
#include "epg_store.h"
#include "sdk_print.h"
#include "sdk_time.h"

namespace {

using epg::bcd;
using epg::localNow;
using epg::timeZone;

const DvbEpgStoreEntries *g_store = nullptr;




int32_t storeInt(int id, int32_t fallback) {
  int32_t v = fallback;
  DvbEitData_getProperty(nullptr, id, &v);
  return v;
}

int searchStatus() { return storeInt(EIT_DATA_PROP_SEARCH_STATUS, 0); }

DvbEitService *currentService() {
  DvbEitService *s = nullptr;
  DvbEitData_getProperty(nullptr, EIT_DATA_PROP_CURRENT_SERVICE, &s);
  return s;
}

// The service id of the store's receive map; 0 when there is none.
uint16_t receiveMapService() {
  const void *map = g_store && g_store->receiveMap ? g_store->receiveMap() : nullptr;
  uint16_t id = 0;
  if (map) std::memcpy(&id, map, sizeof id);
  return id;
}

bool parseDate(const char *text, int &year, int &month, int &day) {
  return text && std::sscanf(text, "%d/%d/%d", &year, &month, &day) == 3;
}

bool isToday(int year, int month, int day) {
  const SdkTm now = localNow();
  return year == now.tm_year + 1900 && month == now.tm_mon + 1 && day == now.tm_mday;
}

bool startDateIsToday() {
  if (g_store && g_store->isStartDateToday) return g_store->isStartDateToday() == 1;
  char date[32] = {};
  int year = 0, month = 0, day = 0;
  return DvbEitData_getProperty(nullptr, EIT_DATA_PROP_START_DATE, date) >= 0 && parseDate(date, year, month, day) &&
         isToday(year, month, day);
}

void send(DvbEitTS *ts, int message, uint32_t param) { DvbSiManager_ioctl(ts->si_manager, message, param); }

uint32_t pfParam(const DvbEitTS *ts) { return 0xFFFF0000u | ts->transport_stream_id; }

int32_t startupProgress(DvbEitTS *ts) {
  int32_t v = 0;
  if (ts->si_manager) DvbSiManager_getProperty(ts->si_manager, 562, &v);
  return v;
}

void setPfSource(DvbEitTS *ts, uint32_t source) {
  ts->flags = (ts->flags & ~(0xFu << EIT_TS_PF_SOURCE_SHIFT)) | (source << EIT_TS_PF_SOURCE_SHIFT);
}

void pfForbidden() { DVBC_LOG("[DVBCORE][EPG][PF forbidden] Can't show PF info...................\n"); }

// Tells the pages, as the mode wants, that P/F (schedule 0) or the schedule (1) is ready.
void dispatch(DvbEitTS *ts, int mode, bool schedule, int result, int status) {
  switch (mode) {
    case EIT_MODE_NVOD:
      if (!schedule) {
        if (status == EIT_SEARCH_STATUS_NVOD_SCHEDULES || status == EIT_SEARCH_STATUS_PREPARE_SCHEDULES) return;
        send(ts, DVB_MESSAGE_EIT_READY, pfParam(ts));
        DVBC_LOG("[DVBCORE][EPG][NVOD] pf ready! ...........!!!\n");
      } else if (status == EIT_SEARCH_STATUS_NVOD_SCHEDULES) {
        DVBC_LOG("[DVBCORE][EPG][NVOD] auto search schedule!schedule ready! ...........!!!\n");
      } else if (status == EIT_SEARCH_STATUS_PREPARE_SCHEDULES) {
        if (result > 0) {
          send(ts, DVB_MESSAGE_EIT_READY, ts->transport_stream_id);
          DVBC_LOG("[DVBCORE][EPG][NVOD] prepareSchedules,schedule ready! ...........!!!\n");
        }
      } else if (status == EIT_SEARCH_STATUS_NVOD_PF) {
        if (result > 0) DVBC_BREAKPOINT("[DVBCORE][EPG][NVOD]search pf,but find schedule ready!!\n");
      } else {
        DVBC_BREAKPOINT("[DVBCORE][EPG][NVOD]unkwown search status!!!search_status = %d\n", status);
      }
      return;
    case EIT_MODE_WATCH_TV:
      if (!schedule) {
        if (startDateIsToday())
          send(ts, DVB_MESSAGE_EIT_READY, pfParam(ts));
        else
          pfForbidden();
      } else if (!(ts->flags & EIT_TS_FLAG_PF_READY) && result > 0) {
        ts->flags |= EIT_TS_FLAG_PF_READY;
        setPfSource(ts, 2);
        if (startDateIsToday()) send(ts, DVB_MESSAGE_EIT_READY, pfParam(ts));
      }
      return;
    case EIT_MODE_EPG:
      if (!schedule) {
        if (!startDateIsToday()) {
          pfForbidden();
          return;
        }
        DVBC_LOG("[DVBCORE][EPG]EIT pf ready! ...........!!!\n");
        if (DvbEitService *current = currentService()) DvbEitService_getNumEvents(current);
        send(ts, DVB_MESSAGE_EIT_READY, pfParam(ts));
      } else if (result > 0) {
        send(ts, DVB_MESSAGE_EIT_READY, ts->transport_stream_id);
        DVBC_LOG("[DVBCORE][EPG]actual schedule ready!!!\n");
      } else if (startupProgress(ts) >= 15 || status == EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH) {
        send(ts, DVB_MESSAGE_EIT_TIMEOUT, pfParam(ts));
        DVBC_LOG("[DVBCORE][EPG]actual schedule time out!!!\n");
      } else {
        DVBC_BREAKPOINT("[DVBCORE][EPG] startup is not finished!!!\n");
      }
      return;
    case EIT_MODE_SEARCH_PROGRAM:
      if (!schedule) {
        send(ts, DVB_MESSAGE_EIT_READY, pfParam(ts));
        DVBC_LOG("[DVBCORE][EPG][SEARCH PROGRAM] auto search pf!pf ready! ...........!!!\n");
      } else if (result > 0) {
        send(ts, DVB_MESSAGE_EIT_READY, ts->transport_stream_id);
        DVBC_LOG("[DVBCORE][EPG]actual schedule ready!!!\n");
      } else if (startupProgress(ts) >= 15) {
        send(ts, DVB_MESSAGE_EIT_TIMEOUT, pfParam(ts));
      }
      return;
    default: return;
  }
}

// Marks the days of the service whose last event starts at 12 local or later. The local hour
// is taken from the start plus the zone in seconds, within the day.
int markCompleteDays(DvbEitService *s) {
  const int zone = timeZone();
  int marked = 0;
  for (int k = 0; k < EIT_DAY_SLOTS; ++k) {
    const DvbEitDaySlot &slot = s->day_slots[k];
    if (slot.event_count == 0) continue;
    const EPGEvent *last = slot.events[slot.event_count - 1];
    int seconds = (bcd(last->start_hour) * 3600 + bcd(last->start_minute) * 60 + bcd(last->start_second) + zone) % 86400;
    if (seconds < 0) seconds += 86400;
    const int hour = seconds / 3600;
    if (hour >= 12) {
      s->day_complete[k] = 1;
      ++marked;
    } else {
      DVBC_LOG("[DVBCORE][EPG][WARNING]service_id = %x only find  %d hour pogramme!!!\n", s->service_id, hour);
    }
  }
  s->flag_day = static_cast<uint16_t>(localNow().tm_yday);
  return marked;
}

void clearShiftLists(DvbEitService *s) {
  if (DvbEitService_freeShiftLists(s)) DVBC_LOG("[DVBCORE][EPG][EIT Delivery] clear old schedule list........\n");
}

int scheduleCheck(DvbEitTS *ts) {
  ts->flags |= EIT_TS_FLAG_SCHEDULE_READY | EIT_TS_FLAG_SCHEDULE_OBTAINED;
  const int mode = dvbcore_getModuleMode();
  DvbEitService *current = mode != EIT_MODE_NVOD ? currentService() : nullptr;
  bool failed = false, filled = false;
  for (int i = 0; i < ts->service_count; ++i) {
    DvbEitService *s = ts->services[i];
    clearShiftLists(s);
    if (failed) continue;
    if (current) {
      if (s != current) continue;
      if (DvbEitService_isCurrent(s) == 0) {
        failed = true;
        continue;
      }
    }
    if (s->schedule_count == 0 && s->pf_count == 0) {
      if ((s->flags & EIT_SERVICE_FLAG_SDT37) && mode != EIT_MODE_NVOD) failed = true;
      continue;
    }
    filled = true;
    markCompleteDays(s);
  }
  if (failed || !filled) return -1;
  const SdkTm now = localNow();
  char date[32];
  std::snprintf(date, sizeof date, "%d/%d/%d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  std::memset(ts->schedule_date, 0, sizeof ts->schedule_date);
  std::memcpy(ts->schedule_date, date, std::min(std::strlen(date), sizeof ts->schedule_date - 1));
  return 1;
}

int daysAsked() {
  const int32_t days = storeInt(EIT_DATA_PROP_DAYS, 0);
  return days > 0 ? days : 1;
}

void logNvodDates(const DvbEitTS *ts, int year, int month, int day) {
  char start[32] = {};
  int sy = 0, sm = 0, sd = 0;
  if (DvbEitData_getProperty(nullptr, EIT_DATA_PROP_START_DATE, start) >= 0) parseDate(start, sy, sm, sd);
  DVBC_LOG("[DVBCORE][EPG][NVOD]\xe5\x8e\x9f\xe5\xa7\x8b\xe6\x97\xa5\xe6\x9c\x9f= %d/%d/%d "
           "\xe7\x9b\xae\xe5\x89\x8d\xe6\x97\xa5\xe6\x9c\x9f= %d/%d/%d  "
           "\xe5\x8e\x9f\xe6\x9d\xa5\xe6\x94\xb6\xe5\xa4\xa9\xe6\x95\xb0= %d "
           "\xe7\x9b\xae\xe5\x89\x8d\xe6\x94\xb6\xe5\xa4\xa9\xe6\x95\xb0= %d\n",
           year, month, day, sy, sm, sd, ts->received_days, daysAsked());
}

// The schedule date of the TS when set, logged with the EPG's start date; whether it is today.
bool scheduleDateIsToday(const DvbEitTS *ts) {
  int year = 0, month = 0, day = 0;
  if (!ts->schedule_date[0] || !parseDate(ts->schedule_date, year, month, day)) return false;
  logNvodDates(ts, year, month, day);
  return isToday(year, month, day);
}

void freeAllShiftLists(DvbEitTS *ts) {
  for (int i = 0; i < ts->service_count; ++i) DvbEitService_freeShiftLists(ts->services[i]);
}

bool dayCompleteFor(DvbEitTS *ts, int useToday) {
  int32_t day = useToday ? localNow().tm_yday : -1;
  DvbEpg_tsGetProperty(ts, EIT_TS_PROPERTY_DAY_COMPLETE, &day);
  return day == 1;
}

void logShowAtOnce(int mode) {
  if (mode == EIT_MODE_EPG) DVBC_LOG("[DVBCORE][EPG][EPG]eit ready!!! show epg info at once\n");
  if (mode == EIT_MODE_WATCH_TV) DVBC_LOG("[DVBCORE][EPG][WATCHTV]eit ready!!! show epg info at once\n");
}

}  // namespace

extern "C" void DvbEpg_setStoreEntries(const DvbEpgStoreEntries *entries) { g_store = entries; }
extern "C" const DvbEpgStoreEntries *DvbEpg_storeEntries(void) { return g_store; }

extern "C" int DvbEitTS_searchState(DvbEitTS *ts) {
  if (!ts) return 0;
  if (ts->table_mask & 0x2) return (ts->ready_tag & 0x2) ? 1 : 0;
  if (ts->table_mask & 0x5) return dvbcore_getModuleMode() == EIT_MODE_NVOD ? 1 : 2;
  return (ts->flags & EIT_TS_FLAG_ACTUAL_SCHEDULE) ? 0 : 1;
}

extern "C" int DvbEitService_searchState(DvbEitService *service) {
  DvbEitTS *ts = service ? service->eit_ts : nullptr;
  if (!ts) return 0;
  if (ts->table_mask & 0x7) return DvbEitTS_searchState(ts);
  return 0;
}

extern "C" int DvbEitService_isCurrent(DvbEitService *service) {
  if (!service) return 0;
  if (!service->eit_ts || !(service->eit_ts->flags & EIT_TS_FLAG_ACTUAL_SCHEDULE)) return 1;
  return service->service_id == receiveMapService() ? 2 : 0;
}

extern "C" int DvbEitService_countCompleteDays(DvbEitService *service) {
  if (!service || DvbEitService_isCurrent(service) == 0) return -1;
  return markCompleteDays(service);
}

extern "C" int DvbEitTS_takeBootTables(DvbEitTS *ts, int pf, int schedule) {
  if (!ts || (!pf && !schedule)) return 0;
  for (int i = 0; i < ts->service_count; ++i) {
    DvbEitService *s = ts->services[i];
    if (!s) continue;
    const uint16_t ids[3] = {s->original_network_id, s->transport_stream_id, s->service_id};
    EitSectionManager_parseService(ts, s, ids);
  }
  if (pf) {
    ts->table_mask |= 0x1;
    ts->flags |= EIT_TS_FLAG_PF_READY;
    setPfSource(ts, 1);
  }
  if (schedule) {
    ts->table_mask |= 0x2;
    ts->ready_tag |= 0x2;
    void *cache = nullptr;
    DvbEitData_getLocalProperty(nullptr, 1, &cache);
    const uint16_t ids[2] = {ts->original_network_id, ts->transport_stream_id};
    EitSectionManager_markParsed(static_cast<EitSectionManager *>(cache), 0x50, ids);
    const int days = scheduleCheck(ts);
    DVBC_LOG("[DVBCORE][EPG][STARTUP EIT] 0x%x/0x%x taken from the boot: pf=%d schedule=%d (%d)\n",
             ts->original_network_id, ts->transport_stream_id, pf ? 1 : 0, 1, days);
  } else {
    DVBC_LOG("[DVBCORE][EPG][STARTUP EIT] 0x%x/0x%x taken from the boot: pf=1 schedule=0\n", ts->original_network_id,
             ts->transport_stream_id);
  }
  return 1;
}

extern "C" int DvbEitTS_checkScheduleDays(DvbEitTS *ts, int kind) {
  if (!ts) return -1;
  if (kind == 2) return scheduleCheck(ts);
  if (kind == 1) ts->flags |= EIT_TS_FLAG_PF_READY;
  return 1;
}

extern "C" int DvbEitTS_notifyPFReady(DvbEitTS *ts, int mode) {
  if (!ts) return 0;
  DVBC_LOG("[DVBCORE][EPG]\n[SDT] 0x%x/0x%x (tm=%u) ioctl out DVB_MESSAGE_EIT_READY for P/F EIT ...\n",
           ts->original_network_id, ts->transport_stream_id, static_cast<unsigned>(sdk_time_getMs()));
  ts->flags |= EIT_TS_FLAG_PF_READY;
  setPfSource(ts, 1);
  const int status = searchStatus();
  if (status == EIT_SEARCH_STATUS_STOPPED) {
    DVBC_LOG("[DVBCORE][EPG][EPG STOP] Can't get pf ready status!!!\n");
    return 0;
  }
  dispatch(ts, mode, false, 0, status);
  return 1;
}

extern "C" int DvbEitTS_notifyScheduleReady(DvbEitTS *ts, int mode) {
  if (!ts) return 0;
  ts->flags |= EIT_TS_FLAG_SCHEDULE_READY;
  const int result = DvbEitTS_checkScheduleDays(ts, 2);
  DVBC_LOG("[DVBCORE][EPG]eit ready tag = 0x%x frequency = %x\n", ts->ready_tag, ts->frequency);
  const int status = searchStatus();
  if (status == EIT_SEARCH_STATUS_STOPPED) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]check eit Ready,but current status is stop???\n");
    return 0;
  }
  if (mode == EIT_MODE_EPG) {
    // Not yet for another service than the one whose schedule is being received.
    const DvbEitService *current = currentService();
    const uint16_t received = receiveMapService();
    if (result <= 0 && current && received != 0 && received != current->service_id) return 0;
    DVBC_LOG("[DVBCORE][EPG] proc EPG mode.............\n");
  }
  dispatch(ts, mode, true, result, status);
  // The record is finished for now: its counts go to the log after the readiness message.
  DvbEitTS_dump(ts);
  return 1;
}

extern "C" int DvbEitTS_proc(DvbEitTS *ts, int message, uintptr_t param, int kind) {
  if (!ts) return 0;
  if (message == DVB_MESSAGE_EIT_RESET_FLAGS && param == 3) {
    if (kind == 1) {
      ts->flags &= ~(EIT_TS_FLAG_SCHEDULE_READY | EIT_TS_FLAG_SCHEDULE_OBTAINED);
      ts->ready_tag = 0;
      ts->searched_mask &= 1;
      DVBC_LOG("[DVBCORE][EPG].............rest schedule ready flag!!!\n");
    } else if (kind == 2) {
      ts->flags &= ~EIT_TS_FLAG_PF_READY;
      DVBC_LOG("[DVBCORE][EPG]process_eit_flag = %d reset pf flag???...........\n",
               static_cast<int>((ts->flags & EIT_TS_PROCESS_MASK) >> 6));
      ts->searched_mask &= 2;
    }
  } else if (message == DVB_MESSAGE_EIT_UPDATE && (ts->table_mask & 0x2)) {
    if (DvbSiManager_operatorCode(ts->si_manager) != 12 && g_store && g_store->eitHandleProc)
      g_store->eitHandleProc(ts, DVB_MESSAGE_EIT_UPDATE, param, static_cast<uintptr_t>(kind));
    send(ts, DVB_MESSAGE_EIT_REFRESH, ts->transport_stream_id);
  }
  return 0;
}

extern "C" int DvbEitTS_checkSearch(DvbEitTS *ts, int useToday) {
  if (!ts) return 2;
  const int state = DvbEitTS_searchState(ts);
  if (state == 2) return 2;
  const int total = DvbEitTS_totalScheduleEvents(ts);
  const int mode = dvbcore_getModuleMode();
  const int op = DvbSiManager_operatorCode(ts->si_manager);
  if (state == 1 && total == 0) {
    if (op == 3 && mode == EIT_MODE_NVOD) return 1;
    if (!(ts->flags & (EIT_TS_FLAG_ACTUAL_SCHEDULE | EIT_TS_FLAG_SCHEDULE_READY))) return 1;
    DVBC_LOG("[DVBCORE][EPG]fake ready!!! need Search!!\n");
    return 2;
  }
  if (state == 1) {
    if (mode == EIT_MODE_NVOD) {
      if (scheduleDateIsToday(ts)) {
        DVBC_LOG("[DVBCORE][EPG][NVOD]Eit Ready!!!\n");
        DvbEitData_setProperty(nullptr, EIT_DATA_PROP_FLAG_0, 1);
        return 1;
      }
      freeAllShiftLists(ts);
      DVBC_LOG("[DVBCORE][EPG][NVOD]date upate it's will start up search!!!\n");
      return 3;
    }
    if (dayCompleteFor(ts, useToday)) {
      logShowAtOnce(mode);
      setPfSource(ts, 2);
      return 1;
    }
    DVBC_LOG("[DVBCORE][EPG][CHECK EIT]date update..not ready!!! please start search.....\n");
    return 3;
  }
  if (mode == EIT_MODE_NVOD) {
    if (op == 3) return 1;
    if (scheduleDateIsToday(ts) && total > 0) return 1;
    freeAllShiftLists(ts);
    DVBC_LOG("[DVBCORE][EPG][NVOD] Eit Not Ready.....0\n");
    return 2;
  }
  if (!currentService()) DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitTS_checkSearch]\n");
  if (dayCompleteFor(ts, useToday)) {
    logShowAtOnce(mode);
    setPfSource(ts, 2);
    return 1;
  }
  int32_t start[2] = {0, 0};
  DvbEitData_getProperty(nullptr, EIT_DATA_PROP_START_YEAR_DAY, start);
  if (localNow().tm_yday != start[1]) return 3;
  DVBC_LOG("[DVBCORE][EPG][CHECK EIT]not ready!!! please start search.....\n");
  return 2;
}

extern "C" int DvbEitService_checkSearch(DvbEitService *service, int useToday) {
  if (!service) return 2;
  const SdkTm now = localNow();
  if (std::abs(now.tm_yday - service->flag_day) >= EIT_DAY_SLOTS) {
    std::memset(service->day_complete, 0, sizeof service->day_complete);
    service->flag_day = 0;
  }
  const int state = DvbEitService_searchState(service);
  if (state == 2) return 2;
  const int total = service->schedule_count;
  const int mode = dvbcore_getModuleMode();
  DvbEitTS *ts = service->eit_ts;
  auto dayComplete = [&] {
    int32_t day = useToday ? now.tm_yday : -1;
    DvbEpg_serviceGetProperty(service, EIT_SERVICE_PROP_DAY_COMPLETE, &day);
    return day == 1;
  };
  auto ready = [&] {
    logShowAtOnce(mode);
    if (ts) setPfSource(ts, 2);
    return 1;
  };
  if (state == 1 && total > 0) {
    if (mode == EIT_MODE_NVOD) {
      if (ts && scheduleDateIsToday(ts)) {
        DVBC_LOG("[DVBCORE][EPG][NVOD]Eit Ready!!!\n");
        return 1;
      }
      DvbEitService_freeShiftLists(service);
      DVBC_LOG("[DVBCORE][EPG][NVOD]date upate it's will start up search!!!\n");
      return 3;
    }
    if (dayComplete()) return ready();
    DVBC_LOG("[DVBCORE][EPG][CHECK EIT]date update..not ready!!! please start search.....\n");
    return 3;
  }
  if (state == 1) {
    if (ts && DvbSiManager_operatorCode(ts->si_manager) == 3 && mode == EIT_MODE_NVOD) return 1;
    DVBC_LOG("[DVBCORE][EPG]fake ready!!! need Search!!\n");
    return 2;
  }
  if (mode == EIT_MODE_NVOD) {
    DvbEitService_freeShiftLists(service);
    DVBC_LOG("[DVBCORE][EPG][NVOD] Eit Not Ready.....1\n");
    return 2;
  }
  if (!currentService()) DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitService_checkSearch]\n");
  if (dayComplete()) return ready();
  DVBC_LOG("[DVBCORE][EPG][CHECK EIT]not ready!!! please start search.....\n");
  return 2;
}

extern "C" int DvbEitService_checkDays(DvbEitService *service, int kind) {
  if (!service) return -1;
  if (kind != 2) return 1;
  if (service->eit_ts) service->eit_ts->flags |= EIT_TS_FLAG_SCHEDULE_READY;
  if (DvbEitService_freeShiftLists(service)) DVBC_LOG("[DVBCORE][EPG][SDT] clear old schedule list........\n");
  if (DvbEitService_countCompleteDays(service) <= 0) return -1;
  service->flag_day = static_cast<uint16_t>(localNow().tm_yday);
  return 1;
}
