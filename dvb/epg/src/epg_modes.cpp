// The EPG store's loop: the tick (parse requests, application files, the date and standby step,
// the search step and the tune it starts, the EIT handle's tick), the SI loop's messages of a
// switch, a failed tune, a reset and standby, and entering and leaving the EPG modes.
#include <cstring>

#include "configure.h"
#include "dvb_delivery.h"
#include "dvb_search.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "epg_clock.h"
#include "epg_requests.h"
#include "epg_search.h"
#include "epg_section_cache.h"
#include "epg_startup_task.h"
#include "epg_store.h"
#include "sdk_time.h"

namespace {

// These are bits of the store's flags word. Bits 1 to 3 of the same word hold the pending parse
// request and bits 7 and 8 a two-bit state, both used below without a name, so a new flag must
// stay clear of them.
constexpr uint32_t kFlagStandbyArmed = 1u << 10;
constexpr uint32_t kFlagStandbyPending = 1u << 11;
constexpr uint32_t kFlagOtherScheduleKnown = 1u << 12;
constexpr uint32_t kFlagUpdateFired = 1u << 15;
constexpr uint32_t kFlagLocked = 1u << 20;
constexpr uint32_t kFlagsLeft = 3u << 21;
// Belongs to flags2, not flags, where the same bit is part of the parse request.
constexpr uint32_t kFlag2DateKnown = 1u << 1;

constexpr int kSiCurrentTs = 502;
constexpr int kSiCurrentDelivery = 503;
constexpr int kSiSearchRunningReset1 = 515;
constexpr int kSiSearchRunningReset2 = 536;
constexpr int kSiTuneState = 540;
constexpr int kSiStartupProgress = 562;
constexpr int kSiStandbyIds = 565;
constexpr int kSiSearchManager = 579;
// The first item gives the number of update periods. The second takes a period's index in the
// value and returns the period through it.
constexpr int kItemUpdatePeriodCount = 83;
constexpr int kItemUpdatePeriod = 84;

constexpr int kMessageTick = 0;
constexpr int kMessageSwitched = 1009;
constexpr int kMessageTuneFailed = 1010;
constexpr int kMessageProgramSearch = 1059;
constexpr int kMessageSearchFinished = 1068;
constexpr int kMessageServiceRequests = 1073;
constexpr int kMessageNvodPfReady = 1053;
constexpr int kMessageNvodSchedulesReady = 1072;
constexpr int kMessageStandby = 1097;

// Set on entering NVOD mode when the present/following data is already complete. The next search
// step announces it and moves on to the schedules.
constexpr int kStatusNvodPfComplete = 2;
constexpr int kStatusIdle = 6;
constexpr int kStatusOtherAutoSearch = 7;
constexpr int kModeStandby = 20;
constexpr int kModeNone = 18;
// The search action steers the search: 0 lets the next step run, 1 asks for a tune, and this value
// leaves the search idle. The field is signed, so 0xFF is held as -1 and has to be cast before it
// is compared with 0xFF.
constexpr int8_t kActionNone = static_cast<int8_t>(0xFF);

// The first delay runs from arming standby to the first possible step; the second spaces the
// search steps after it.
constexpr uint64_t kStandbyDelayMs = 5500;
constexpr uint64_t kStandbyStepMs = 600000;
constexpr uint64_t kNvodKeptMs = 1800000;
constexpr uint64_t kNvodKeptAroundMidnightMs = 180000;
constexpr uint64_t kSlowStepMs = 10;

uint64_t nowMs() { return static_cast<uint64_t>(sdk_time_getMs()); }

// The result stays null when there is no SI manager or the property isn't written, so callers have
// to test it.
void *siPointer(const DvbEitData *d, int id) {
  void *p = nullptr;
  if (d->si_manager) DvbSiManager_getProperty(d->si_manager, id, &p);
  return p;
}

int32_t siValue(const DvbEitData *d, int id) {
  int32_t v = 0;
  if (d->si_manager) DvbSiManager_getProperty(d->si_manager, id, &v);
  return v;
}

DvbTSManager *currentTs(const DvbEitData *d) { return static_cast<DvbTSManager *>(siPointer(d, kSiCurrentTs)); }
const DeliverySystem *currentDelivery(const DvbEitData *d) {
  return static_cast<const DeliverySystem *>(siPointer(d, kSiCurrentDelivery));
}
uint32_t frequencyOf(const DeliverySystem *delivery) {
  uint32_t f = 0;
  if (delivery) DeliverySystem_getProperty(delivery, DELIVERY_PROP_FREQUENCY, &f);
  return f;
}

// A missing search manager counts as no search running.
bool searchRunning(const DvbEitData *d) {
  auto *search = static_cast<DvbSearchManager *>(siPointer(d, kSiSearchManager));
  int32_t running = 0;
  if (search) DvbSearchManager_getProperty(search, 1, &running);
  return running != 0;
}

bool handleInUse(const DvbEitData *d) { return d->eit_handle.flags & 1u; }
// Taken and holding a stream's ids. A mode's entry and a switch reset the handle but leave it
// taken with its ids cleared: it then acquires nothing until it is bound again.
bool handleServing(const DvbEitData *d) {
  const DvbEitHandle &h = d->eit_handle;
  return handleInUse(d) && (h.original_network_id != 0 || h.transport_stream_id != 0);
}
void ioctl(const DvbEitData *d, int code, uintptr_t param) {
  if (d->si_manager) DvbSiManager_ioctl(d->si_manager, code, param);
}

// The value goes in as an argument, such as an index, and comes back as the item. Without a
// configuration the input is returned unchanged, so a count asked with the default reads as 0.
int32_t configItem(const DvbEitData *d, int item, intptr_t in = 0) {
  intptr_t value = in;
  if (d->config) Configure_getValue(static_cast<ConfigureApi *>(d->config), item, &value);
  return static_cast<int32_t>(value);
}

// Takes the handle for the record's ids and binds it; false when the handle serves others.
bool bindHandle(DvbEitData *d, DvbEitTS *ts) {
  DvbEitHandle *h = DvbEitData_getEitHandle(d, ts->original_network_id, ts->transport_stream_id);
  if (h) DvbEitHandle_bindTS(h, ts);
  return h != nullptr;
}

// Runs one step of the tick and logs it when it took longer than 10 ms.
template <typename F>
void timed(int line, F &&step) {
  // The caller passes its own __LINE__, which is all that tells the steps apart in the log.
  const uint64_t start = nowMs();
  step();
  const uint64_t took = nowMs() - start;
  if (took > kSlowStepMs)
    SDK_LOG(DVBC_LOG_KEY, 10, "[%s] line %d use time %u.(tm=%u)\n", "DvbEitData_proc", line,
            static_cast<unsigned>(took), static_cast<unsigned>(start));
}

void clearParseRequest(DvbEitData *d) { d->flags &= ~(7u << 1); }

// Carries out the one request held in bits 1 to 3 of flags: flags of 0x4 give (4 >> 1) & 7 = 2.
// Since there is a single slot, a new request replaces one that has not run yet.
void parseRequestStep(DvbEitData *d) {
  const uint32_t request = (d->flags >> 1) & 7u;
  // A request made while the store is stopped is not dropped; it stays in flags and runs once the
  // search status changes.
  if (d->search_status == EIT_SEARCH_STATUS_STOPPED || request == 0) return;
  switch (request) {
    case 1: {
      DvbEitTS *ts = d->current_eit_ts ? d->current_eit_ts : DvbEitData_findEitTS(d, currentTs(d));
      if (!ts) {
        clearParseRequest(d);
        DVBC_BREAKPOINT("[DVBCORE][EPG]serious error!! current ts is NULL!!!!\n ");
        d->search_action = 0;
        return;
      }
      // The preset 1 makes the frequency search finish with the stream unconditionally. In other
      // states the record's own flag decides, and 0 leaves both its state and the search action as
      // they are.
      int32_t other = 1;
      if (d->search_status != EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH)
        DvbEpg_tsGetProperty(ts, EIT_TS_PROPERTY_FLAG_OTHER_SCHEDULE, &other);
      if (other) {
        DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, 2);
        d->search_action = 0;
        DVBC_LOG("[DVBCORE][EPG]切换到下一个收取other schedule的频点.....\n");
      }
      break;
    }
    case 2: {
      DvbTSManager *tuned = currentTs(d);
      const DvbTSManager *own = d->current_eit_ts ? d->current_eit_ts->ts_handle : nullptr;
      if (own != tuned && !tuned) return;  // kept until a TS is tuned
      DVBC_LOG("[DVBCORE][EPG]start parse time = %u\n", static_cast<unsigned>(nowMs()));
      DvbEitTS *ts = d->current_eit_ts ? d->current_eit_ts : DvbEitData_findEitTS(d, tuned);
      // The records are parsed first; only then is the search released in program search mode, or
      // the stream marked as searched for schedules in NVOD mode.
      if (ts) DvbEitTS_proc(ts, DVB_MESSAGE_EIT_UPDATE, 0, 0);
      const int mode = dvbcore_getModuleMode();
      if (mode == EIT_MODE_SEARCH_PROGRAM) d->search_action = 0;
      if (mode == EIT_MODE_NVOD && ts) DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_SEARCHED_MASK, 2);
      break;
    }
    case 3: {
      if (!d->current_eit_ts) break;
      DVBC_LOG("[DVBCORE][EPG]start parse single service = %u\n", static_cast<unsigned>(nowMs()));
      DvbEitService *service = d->current_eit_service;
      if (!service) break;
      // The record is looked up through the service's own TS handle. current_eit_ts only has to
      // exist and may be a different one.
      void *tsHandle = nullptr;
      DvbEpg_serviceGetProperty(service, EIT_SERVICE_PROP_TS_HANDLE, &tsHandle);
      DvbEitTS *ts = DvbEitData_findEitTS(d, static_cast<DvbTSManager *>(tsHandle));
      if (!ts) break;
      const uint16_t ids[3] = {service->original_network_id, service->transport_stream_id, service->service_id};
      // A successful parse is announced as a refresh. The ready message follows only while the
      // locked flag is clear, which is the case after a failed tune or when a mode was entered
      // without a finished tune.
      if (EitSectionManager_parseService(ts, service, ids)) {
        ioctl(d, DVB_MESSAGE_EIT_REFRESH, service->transport_stream_id);
        if (!(d->flags & kFlagLocked)) ioctl(d, DVB_MESSAGE_EIT_READY, 0);
      }
      break;
    }
    case 4:
      DvbEitData_processServiceRequests(d);
      ioctl(d, kMessageServiceRequests, 1);
      break;
    case 5:
    case 6:
      // Requests 5 and 6 differ only in this last argument, 0 or 1.
      EitSectionManager_parseForSearch(static_cast<EitSectionManager *>(d->section_cache), request == 5 ? 0 : 1);
      ioctl(d, kMessageProgramSearch, 0);
      break;
    default: break;
  }
  // Finished requests and those that found nothing to work on end here. The early return in
  // request 2 skips it on purpose, so that the request is tried again on the next tick.
  clearParseRequest(d);
}

// A null stream matches nothing, whatever the ids are.
bool sameIds(DvbTSManager *ts, const uint16_t ids[2]) {
  uint16_t onid = 0, tsid = 0;
  if (ts) DvbTSManager_getIds(ts, &onid, &tsid);
  return ts && onid == ids[0] && tsid == ids[1];
}

// Enters standby mode when its time has come and restarts the program search on a new day. Nothing
// happens without a tuned stream, while stopped or during a channel search.
void dateAndStandbyStep(DvbEitData *d) {
  DvbTSManager *tuned = currentTs(d);
  if (!tuned || d->search_status == EIT_SEARCH_STATUS_STOPPED || searchRunning(d)) return;
  const int mode = dvbcore_getModuleMode();
  const bool armed = d->flags & kFlagStandbyArmed;
  if (mode == EIT_MODE_EPG || armed) {
    // The check reports a new day only once and then remembers it, so its result is kept for the
    // tests below instead of being asked for again.
    const bool changed = DvbEitData_checkDateChange(d) == 1;
    if (armed) {
      const bool pending = d->flags & kFlagStandbyPending;
      // These ids stay at 0xFFFF if the property isn't written, so a stream whose ids are 0 can't
      // match by accident.
      uint16_t standbyIds[2] = {0xFFFF, 0xFFFF};
      DvbSiManager_getProperty(d->si_manager, kSiStandbyIds, standbyIds);
      // The first entry waits until the standby stream is tuned and then until the deadline, which
      // a date change cuts short. Once the pending flag is gone, only a date change enters the
      // mode again.
      if (pending && !sameIds(tuned, standbyIds)) return;
      if (nowMs() < d->standby_deadline && !changed) return;
      if (!pending && !changed) return;
      dvbcore_enterEpgMode(kModeStandby, 15);
      // Without this, the passed deadline would make the ticks that follow enter the mode again
      // and again.
      d->flags &= ~kFlagStandbyPending;
    }
  }
  if (mode == EIT_MODE_SEARCH_PROGRAM && DvbEitData_checkDateChange(d) == 1) {
    // A new day moves the window: the search starts over with its keyword.
    DVBC_LOG("[DVBCORE][EPG][WARNNING] System date update.........\n");
    DvbEitData_clearSearchHistory(d, 1, 1);
  }
}

// Step 4 by search status: the record to acquire, or null with the search action set.
DvbEitTS *chooseByStatus(DvbEitData *d, int status, DvbTSManager *tuned, bool &stop) {
  // stop tells the caller to return at once with whatever this function returns. If it stays
  // false, the record still has to go through the request queue.
  stop = false;
  switch (status) {
    case EIT_SEARCH_STATUS_PREPARE_SCHEDULES: {
      // This status takes its record straight from the queue, so stop is set up front; otherwise
      // the caller would submit the same record a second time.
      stop = true;
      int kind = 0;
      DvbEitTS *ts = DvbEitReqMgr_selectIdle(&kind);
      if (!ts) {
        d->search_action = kActionNone;
        DVBC_LOG("[DVBCORE][EPG]ERR!!![SEARCH_STATUS_PREPARE_SCHEDULES]\n");
        return nullptr;
      }
      // Only kind 3 comes with a record to acquire here. The other kinds put the search to rest.
      if (kind != 3) {
        d->search_action = kActionNone;
        return nullptr;
      }
      const int32_t tune = siValue(d, kSiTuneState);
      // In tune states 1 and 2 the tuned stream decides: the same one needs no tune, only a handle
      // if none is serving, while another one asks for a tune. In other states the search action
      // is left alone.
      if (tune == 1 || tune == 2) {
        if (ts->ts_handle == tuned) {
          d->search_action = 0;
          if (!handleServing(d)) bindHandle(d, ts);
        } else {
          d->search_action = 1;
        }
      }
      return ts;
    }
    case kStatusOtherAutoSearch: {
      DvbEitTS *ts = DvbEitData_nextOtherScheduleTS(d);
      // No record left means the search is over: the finish is announced, the status goes to idle
      // so the next tick doesn't search again, and the active request is cancelled.
      if (!ts) {
        stop = true;
        ioctl(d, kMessageSearchFinished, 0);
        DVBC_LOG("[DVBCORE][EPG]eit auto search finished......................\n");
        d->search_status = kStatusIdle;
        d->search_action = kActionNone;
        DvbEitReqMgr_cancelActive();
      }
      return ts;
    }
    case EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH: {
      DvbEitTS *ts = DvbEitData_nextConfiguredFrequencyTS(d);
      if (!ts) {
        stop = true;
        // The filter flag is switched off on the tuned stream's record when the frequency search
        // ends. Afterwards current_eit_ts is dropped, so the last searched frequency isn't taken
        // for the current one.
        if (DvbEitTS *own = DvbEitData_findEitTS(d, tuned))
          DvbEitTS_setProperty(own, EIT_TS_PROPERTY_FLAG_ENABLE_ADD_EIT_FILTER, 0);
        d->search_action = kActionNone;
        ioctl(d, kMessageSearchFinished, 0);
        DVBC_LOG("[DVBCORE][EPG]eit search finished......................\n");
        d->search_status = kStatusIdle;
        d->current_eit_ts = nullptr;
      }
      return ts;
    }
    default: stop = true; return nullptr;
  }
}

// The NVOD walk's step: the record to acquire next, or null with stop set when the walk
// ended (all schedules ready) and null without it when the step goes on by status.
DvbEitTS *nvodStep(DvbEitData *d, DvbTSManager *tuned, bool &stop) {
  stop = false;
  // The present/following data was complete on entry, so it is announced here and the same call
  // goes on to pick the first record for the schedules. The time stored is the one nvodExpired
  // measures the age from.
  if (d->search_status == kStatusNvodPfComplete) {
    d->search_status = EIT_SEARCH_STATUS_NVOD_SCHEDULES;
    ioctl(d, kMessageNvodPfReady, 0);
    d->nvod_pf_ready_time = nowMs();
    DVBC_LOG("[DVBCORE][EPG][NVOD] all pf ready!!! status1\n");
  }
  DvbEitTS *ts = DvbEitData_nextNvodTS(d);
  // Ends the walk. The idle action keeps further ticks from running the search step, and stop
  // makes the caller return without trying the choice by status.
  auto schedulesReady = [&](const char *line) {
    DVBC_LOG("%s", line);
    ioctl(d, kMessageNvodSchedulesReady, 0);
    d->search_action = kActionNone;
    stop = true;
  };
  if (ts) {
    // A record is marked when it is handed out, not when its data has arrived: 1 for
    // present/following and 2 for schedules.
    switch (d->search_status) {
      case EIT_SEARCH_STATUS_NVOD_PF: DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_SEARCHED_MASK, 1); break;
      case EIT_SEARCH_STATUS_NVOD_SCHEDULES: DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_SEARCHED_MASK, 2); break;
      case EIT_SEARCH_STATUS_PREPARE_SCHEDULES:
        DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_SEARCHED_MASK, 2);
        if (ts->ts_handle == tuned) d->search_action = kActionNone;
        break;
      default: break;
    }
    return ts;
  }
  // The present/following round has run out of records. The schedules begin in the same step, so
  // no tick is lost between the rounds; if there is nothing to fetch for them either, both
  // messages go out one after the other.
  if (d->search_status == EIT_SEARCH_STATUS_NVOD_PF) {
    ioctl(d, kMessageNvodPfReady, 0);
    DVBC_LOG("[DVBCORE][EPG][NVOD] all pf ready!!! status2\n");
    d->nvod_pf_ready_time = nowMs();
    d->search_status = EIT_SEARCH_STATUS_NVOD_SCHEDULES;
    if ((ts = DvbEitData_nextNvodTS(d))) {
      DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_SEARCHED_MASK, 2);
      return ts;
    }
    schedulesReady("[DVBCORE][EPG][NVOD] all schedule ready!!! status1\n");
  } else if (d->search_status == EIT_SEARCH_STATUS_NVOD_SCHEDULES) {
    schedulesReady("[DVBCORE][EPG][NVOD] all schedule ready!!! status2\n");
  }
  return nullptr;
}

}  // namespace

extern "C" DvbEitTS *DvbEitData_nextSearchStep(DvbEitData *store) {
  // A null store stands for the global one, as in the other entry points of the store.
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d) return nullptr;
  // A step starts only with no request active and the action at 0. During a tune the action is 1,
  // so ticks pass here without picking another record.
  if (DvbEitReqMgr_getActive(d->si_manager) || d->search_action != 0 ||
      d->search_status == EIT_SEARCH_STATUS_STOPPED)
    return nullptr;
  if (d->flags & kFlagStandbyArmed) {
    if (nowMs() < d->standby_deadline) return nullptr;
    // In standby the steps are ten minutes apart: a deadline of 100000 ms becomes 700000. It is
    // advanced from the old deadline, not from now, so after a long gap between ticks several
    // steps can follow each other.
    d->standby_deadline += kStandbyStepMs;
  }
  DvbTSManager *tuned = static_cast<DvbTSManager *>(DeliverySystem_getTS(currentDelivery(d)));
  int status = d->search_status;
  DvbEitTS *ts = nullptr;
  switch (dvbcore_getModuleMode()) {
    case EIT_MODE_NVOD: {
      bool stop = false;
      ts = nvodStep(d, tuned, stop);
      if (stop) return nullptr;
      // nvodStep may have moved from present/following to schedules, so the status read before it
      // is out of date.
      status = d->search_status;
      break;
    }
    // The program search's step: the record to acquire, or the search finished.
    case EIT_MODE_SEARCH_PROGRAM:
      ts = DvbEitData_nextProgramSearchTS(d);
      if (!ts) {
        d->search_action = kActionNone;
        ioctl(d, kMessageProgramSearch, 0);
        return nullptr;
      }
      break;
    case 21: return nullptr;
    default: break;
  }
  // Reached by modes that picked no record of their own, and by the NVOD walk when it leaves the
  // choice to the status.
  if (!ts) {
    bool stop = false;
    ts = chooseByStatus(d, status, tuned, stop);
    if (stop || !ts) return ts;
  }
  // The record goes through the request queue, and what the queue selects is acquired. That can be
  // a different record from the one submitted, so ts is replaced.
  DvbEitReqMgr_submit(ts);
  int kind = 0;
  ts = DvbEitReqMgr_selectIdle(&kind);
  if (kind != 3 || !ts) {
    d->search_action = kActionNone;
    return nullptr;
  }
  // Without a finished tune the record can't be served yet. The action 1 makes the tick tune to
  // it, and current_eit_ts keeps its old value until then.
  if (siValue(d, kSiTuneState) != 1) {
    d->search_action = 1;
    return ts;
  }
  // Preparing schedules only borrows the stream, so the current record stays as it was.
  if (status != EIT_SEARCH_STATUS_PREPARE_SCHEDULES) d->current_eit_ts = ts;
  // Three cases: another stream is tuned, so a tune is needed; the right stream is tuned and the
  // handle already serves one, so it goes on; or the handle has no stream yet and is bound to this
  // record.
  if (ts->ts_handle != tuned) {
    d->search_action = 1;
  } else if (handleServing(d)) {
    d->search_action = 0;
    // During the automatic search a serving handle is moved to the chosen record, but only after
    // start-up progress has reached 15.
    if (siValue(d, kSiStartupProgress) >= 15 && status == kStatusOtherAutoSearch) {
      DVBC_LOG("SEARCH_STATUS_EIT_OTHER_AUTO_SEARCH............\n");
      DvbEitHandle_bindTS(&d->eit_handle, ts);
    }
  } else {
    bindHandle(d, ts);
  }
  return ts;
}

extern "C" void DvbEitData_procEPGTune(DvbEitData *store, DvbTSManager *tsHandle) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  // Acts only on action 1 and doesn't change it. The switched or failed message sets it back to 0
  // later, and until then the search step is blocked.
  if (!d || d->search_action != 1 || !tsHandle) return;
  uint16_t onid = 0, tsid = 0;
  DvbTSManager_getIds(tsHandle, &onid, &tsid);
  DVBC_LOG("[DVBCORE][EPG][EIT]start search onid = 0x%x ,tsid = 0x%x frequency = %x.........\n", onid, tsid,
           DvbTSManager_getFrequency(tsHandle));
  DeliverySystem *delivery = DvbTSManager_getDeliverySystem(tsHandle);
  if (!delivery) DVBC_LOG("[DVBCORE][EPG]ERR!!![DvbEitData_procEPGTune]\n");
  DvbSiManager_controlReceivingAllTables(d->si_manager, delivery);
  const uint32_t frequency = frequencyOf(delivery);
  if (handleInUse(d)) DvbEitHandle_proc(&d->eit_handle, DVB_MESSAGE_EIT_RESET_FLAGS, 0, 1);
  // The handle's flags are reset and the SI side gets the target's ids and frequency before the
  // tune is started, so both are prepared when the stream changes.
  preChangeTS(d->si_manager, onid, tsid, frequency, 0);
  DvbSiManager_doTune(d->si_manager, delivery);
}

// Returns 1 once for a new day. The first call only stores today's date and returns 0, since there
// is nothing to compare it with.
extern "C" int DvbEitData_checkDateChange(DvbEitData *store) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d) return 0;
  const SdkTm today = epg::localNow();
  const int year = today.tm_year + 1900;
  if (!(d->flags2 & kFlag2DateKnown)) {
    d->last_year = year;
    d->last_yday = today.tm_yday;
    d->flags2 |= kFlag2DateKnown;
    return 0;
  }
  // A clock that falls back to an earlier year is ignored. Otherwise a different year or day of
  // the year counts: going from 2024, day 365, to 2025, day 0, is a change.
  if (d->last_year > year || (d->last_year == year && d->last_yday == today.tm_yday)) return 0;
  d->start_year = year;
  d->start_yday = today.tm_yday;
  d->last_year = year;
  d->last_yday = today.tm_yday;
  // Allows checkUpdatePeriod to fire again, which it does once between two date changes.
  d->flags &= ~kFlagUpdateFired;
  DVBC_LOG("[DVBCORE][EPG]update EPG.startDate ,new Date = %d/%d/%d\n", year, today.tm_mon + 1, today.tm_mday);
  return 1;
}

// Says whether an EIT update is due, at most once until the date changes. A positive answer sets
// the flag itself, so a caller that ignores the result loses that day's update.
extern "C" int DvbEitData_checkUpdatePeriod(DvbEitData *store) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d || (d->flags & kFlagUpdateFired)) return 0;
  const SdkTm now = epg::localNow();
  // m2 is the same minute counted from the previous day's midnight. It is needed for periods that
  // cross midnight.
  const int m = now.tm_hour * 60 + now.tm_min, m2 = m + 1440;
  const int32_t count = configItem(d, kItemUpdatePeriodCount);
  if (count <= 0) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]no exist setting about eit update period!!!\n");
    return 0;
  }
  int lastStart = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The start is in the upper and the end in the lower 16 bits, both in minutes of the day:
    // 0x007800F0 means 120 to 240, or 2:00 to 4:00.
    const auto period = static_cast<uint32_t>(configItem(d, kItemUpdatePeriod, i));
    const int start = static_cast<int>(period >> 16);
    int end = static_cast<int>(period & 0xFFFF);
    // A period from 23:00 to 1:00 comes as 1380 to 60 and becomes 1380 to 1500. At 0:30, m is 30
    // and misses it, but m2 is 1470 and falls inside.
    if (end < start) end += 1440;
    lastStart = start;
    if ((start < m && m < end) || (start < m2 && m2 < end)) {
      DVBC_LOG("[DVBCORE][EPG]eit monitor time............\n");
      d->flags |= kFlagUpdateFired;
      return 1;
    }
  }
  // Catches up on a missed period: with a last period from 2:00 to 4:00, a check at 5:00 still
  // fires. lastStart comes from the last one listed, which relies on the periods being in
  // ascending order.
  if (m > lastStart) {
    DVBC_LOG("[DVBCORE][EPG]eit update time  expire............\n");
    d->flags |= kFlagUpdateFired;
    return 1;
  }
  return 0;
}

namespace {

// Until the boot-time EIT task has finished (local property 6) it hears the store's messages
// too: true while it still runs after this one.
bool bootTask(DvbEitData *d, int message, uintptr_t id, uintptr_t param) {
  if (d->flags & EIT_DATA_FLAG_STARTUP_DONE) return false;
  DvbEitStartupMgr_proc(d->startup_task, message, id, param);
  return !(d->flags & EIT_DATA_FLAG_STARTUP_DONE);
}

void tick(DvbEitData *d, uintptr_t id, uintptr_t param) {
  // Parsing comes first because it can set the search action to 0, which the search step further
  // down then picks up in the same tick.
  timed(__LINE__, [&] { parseRequestStep(d); });
  timed(__LINE__, [&] { DvbEitData_processAppEitSlots(d); });
  timed(__LINE__, [&] { dateAndStandbyStep(d); });
  timed(__LINE__, [&] {
    if (DvbEitTS *next = DvbEitData_nextSearchStep(d)) {
      // The action left by the search step decides what follows: 1 makes procEPGTune tune, while 0
      // means the stream is already there and only the handle is requested for its ids.
      const int8_t action = d->search_action;
      DvbEitData_procEPGTune(d, next->ts_handle);
      d->acquiring_eit_ts = next;
      if (action == 0) DvbEitData_getEitHandle(d, next->original_network_id, next->transport_stream_id);
    }
  });
  bootTask(d, kMessageTick, id, param);
  // The handle gets its tick only with a current record and a locked frequency, so it doesn't work
  // on during a failed tune.
  if (d->search_status != EIT_SEARCH_STATUS_STOPPED && d->current_eit_ts && handleInUse(d) &&
      (d->flags & kFlagLocked))
    timed(__LINE__, [&] { DvbEitHandle_proc(&d->eit_handle, kMessageTick, id, param); });
}

// 0 when the switched frequency's EIT comes from the application manager's files.
int switched(DvbEitData *d, uintptr_t id, uintptr_t param) {
  // The handle is reset before anything else, so that nothing collected from the previous stream
  // is carried over to the new one.
  if (handleInUse(d)) DvbEitHandle_reset(&d->eit_handle, 1);
  DvbEitReqMgr_check();
  d->flags |= kFlagLocked;
  // An id of -1 only resets the handle and marks the lock; no record is chosen and the search
  // action stays as it is.
  if (static_cast<int32_t>(id) == -1) return 1;
  // A switch that ends the boot-time task is the store's own as well.
  if (!bootTask(d, kMessageSwitched, id, param)) {
    const uint32_t frequency = frequencyOf(currentDelivery(d));
    if (DvbEitData_getEitDataSource(d, frequency) != EIT_SOURCE_DEMUX) return 0;
    // If the frequency is unknown the previous current record is kept and bound instead.
    if (DvbEitTS *ts = DvbEitData_findEitTSByFrequency(d, frequency)) d->current_eit_ts = ts;
    if (d->current_eit_ts && !bindHandle(d, d->current_eit_ts))
      DVBC_BREAKPOINT("[DVBCORE][EPG]TS_SWITCHED!!but pEitManager is NULL!!!\n");
  }
  // The tune is over, so the search may take its next step. This also happens while the boot-time
  // task is still running.
  d->search_action = 0;
  return 1;
}

// Lets a running search go on after a frequency that could not be tuned. The record is marked as
// if it had been dealt with, and the action returns to 0 so that the next tick picks another step.
void tuneFailureStep(DvbEitData *d) {
  // The unsigned cast turns the stored -1 back into 0xFF, so that the idle value passes the test.
  const int action = static_cast<uint8_t>(d->search_action);
  if (action != 0xFF && action != 0 && action != 1 && action != 2) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]exception flag_search_action = %d\n", static_cast<int>(d->search_action));
    return;
  }
  const int status = d->search_status, mode = dvbcore_getModuleMode();
  const bool searching = status == EIT_SEARCH_STATUS_NVOD_PF || status == EIT_SEARCH_STATUS_NVOD_SCHEDULES ||
                         status == EIT_SEARCH_STATUS_PREPARE_SCHEDULES || status == kStatusOtherAutoSearch ||
                         status == EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH;
  // With no search under way and a mode that doesn't search, a failed tune leaves nothing to
  // continue.
  if (!searching && mode != EIT_MODE_EPG && mode != EIT_MODE_SEARCH_PROGRAM) {
    d->search_action = kActionNone;
    return;
  }
  // Writes 1 into the two-bit field at bits 7 and 8. Both bits are cleared first, since a previous
  // 2 or 3 would otherwise show through.
  d->flags = (d->flags & ~(3u << 7)) | (1u << 7);
  DvbEitTS *ts = d->current_eit_ts;
  if (!ts) ts = DvbEitData_findEitTS(d, static_cast<DvbTSManager *>(DeliverySystem_getTS(currentDelivery(d))));
  if (ts) {
    if (mode == EIT_MODE_SEARCH_PROGRAM) DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_FLAG_SEARCHED, 1);
    // State 2 is also what a completed parse of other schedules sets, so a failed frequency and a
    // finished one look the same to the search.
    if (status == kStatusOtherAutoSearch || status == EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH)
      DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_OTHER_SCHEDULE_STATE, 2);
    DVBC_LOG("[DVBCORE][EPG]tune frequency = %x failed...................\n", DvbEitTS_getCachedFrequency(ts));
  }
  d->search_action = 0;
}

const char *modeName(int mode) {
  switch (mode) {
    case EIT_MODE_EPG: return "EPG";
    case EIT_MODE_WATCH_TV: return "watchTV";
    case EIT_MODE_NVOD: return "NVOD";
    case EIT_MODE_SEARCH_PROGRAM: return "searchProgram";
    case kModeStandby: return "standBy";
    default: return nullptr;
  }
}

// Whether the NVOD data completed at nvod_pf_ready_time is too old: after 30 minutes, or 3
// around midnight (23:50 to 0:49).
bool nvodExpired(const DvbEitData *d) {
  const uint64_t age = nowMs() - d->nvod_pf_ready_time;
  const SdkTm now = epg::localNow();
  const bool midnight = (now.tm_hour == 23 && now.tm_min >= 50) || (now.tm_hour == 0 && now.tm_min <= 49);
  return age >= kNvodKeptMs || (midnight && age >= kNvodKeptAroundMidnightMs);
}

}  // namespace

// Dispatches the messages of the SI loop. The result is 1 for all of them except a switch, which
// can return 0; 0 also comes back when there is no store.
extern "C" int DvbEitData_proc(DvbEitData *store, int message, uintptr_t id, uintptr_t param) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d) return 0;
  switch (message) {
    case kMessageTick: tick(d, id, param); return 1;
    case kMessageSwitched: return switched(d, id, param);
    case kMessageTuneFailed:
      d->flags &= ~kFlagLocked;
      // The active request has to be cancelled, as the search step refuses to run while one exists
      // and the action set back to 0 would have no effect.
      DvbEitReqMgr_cancelActive();
      tuneFailureStep(d);
      DvbEitReqMgr_check();
      bootTask(d, kMessageTuneFailed, id, param);
      return 1;
    case DVB_MESSAGE_EIT_RESET_FLAGS:
      bootTask(d, DVB_MESSAGE_EIT_RESET_FLAGS, id, param);
      if (param == 1 && handleInUse(d)) DvbEitHandle_proc(&d->eit_handle, DVB_MESSAGE_EIT_RESET_FLAGS, id, 1);
      return 1;
    case kMessageStandby:
      if (id != 0) {
        // A repeated message doesn't push the deadline back.
        if (d->flags & kFlagStandbyArmed) return 1;
        // The idle status takes the store out of the stopped state, in which the standby step
        // would return without doing anything.
        d->search_status = kStatusIdle;
        d->flags |= kFlagStandbyArmed | kFlagStandbyPending;
        d->standby_deadline = nowMs() + kStandbyDelayMs;
      } else {
        // The pending flag may stay set: it is read only while standby is armed, and arming sets
        // it anew.
        d->flags &= ~kFlagStandbyArmed;
      }
      return 1;
    default: return 1;
  }
}

// Ends the current mode: requests are cleared, the handle's flags are reset and the module mode
// goes to none. A store that is already stopped skips the clean-up but still gets its mode and
// search action reset.
extern "C" int DvbEitData_exitMode(DvbEitData *store) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d) return 0;
  d->search_flags = 0;
  d->search_action = kActionNone;
  d->flags &= ~kFlagsLeft;
  const int mode = dvbcore_getModuleMode();
  if (const char *name = modeName(mode)) {
    DVBC_LOG("[DVBCORE][EPG]system exit %s mode............\n", name);
  } else {
    DVBC_LOG("[DVBCORE][EPG]none dvb module mode or curr mode has been exited......\n");
    DVBC_LOG("[DVBCORE][EPG]system exit %s mode............\n", "?!!");
  }
  d->current_eit_service = nullptr;
  if (d->search_status == EIT_SEARCH_STATUS_STOPPED) {
    DVBC_BREAKPOINT("[DVBCORE][EPG]stopped !!! stop again!!!\n");
  } else {
    const uint64_t start = nowMs();
    if (d->search_status == kStatusOtherAutoSearch) DvbEpg_dataSetProperty(d, EIT_DATA_PROPERTY_FLAG_7_8, 1);
    // Leaving standby ends in idle instead of stopped, so that the tick keeps running the date and
    // standby step.
    d->search_status = mode == kModeStandby ? kStatusIdle : EIT_SEARCH_STATUS_STOPPED;
    DvbEitReqMgr_clearAll();
    // Goes through proc so that a running boot-time task hears the reset as well; the 1 is what
    // passes it on to the handle.
    DvbEitData_proc(d, DVB_MESSAGE_EIT_RESET_FLAGS, static_cast<uintptr_t>(-1), 1);
    d->current_eit_ts = nullptr;
    DVBC_LOG("[DVBCORE][EPG][EPG.stop] escape time = %u\n", static_cast<unsigned>(nowMs() - start));
  }
  dvbcore_setModuleMode(kModeNone);
  return 0;
}

// Returns 1 when the mode was entered without a search for other schedules, 0 when such a search
// or a frequency search is to run, and -1 without a store or for an unknown mode. Even an unknown
// mode ends the one that was active.
extern "C" int DvbEitData_enterMode(DvbEitData *store, int flags, int mode) {
  DvbEitData *d = store ? store : DvbEitData_getHandle();
  if (!d) return -1;
  d->flags &= ~kFlagLocked;
  // The lock is derived anew from the tune state, since no switch message may follow when the
  // stream is already tuned.
  if (siValue(d, kSiTuneState) == 1) d->flags |= kFlagLocked;
  const bool expired = mode == EIT_MODE_NVOD && nvodExpired(d);
  const bool valid = mode == EIT_MODE_EPG || mode == EIT_MODE_WATCH_TV || mode == EIT_MODE_NVOD ||
                     mode == EIT_MODE_SEARCH_PROGRAM || mode == kModeStandby;
  if (valid) bootTask(d, kMessageSwitched, 0, 0);
  if (!valid) DVBC_BREAKPOINT("[DVBCORE][EPG]stupid guy specified unknown mode '%d'!\n", mode);
  DVBC_LOG("system enter mode(%d)............\n", mode);
  if (searchRunning(d)) {
    DvbSiManager_setProperty(d->si_manager, kSiSearchRunningReset1, 0);
    DvbSiManager_setProperty(d->si_manager, kSiSearchRunningReset2, 0);
  }
  // A frequency search outlives the change of mode, so the exit is skipped for it. In other cases
  // the exit leaves the status stopped or idle.
  if (d->search_status != EIT_SEARCH_STATUS_STOPPED && d->search_status != EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH)
    DvbEitData_exitMode(d);
  d->acquiring_eit_ts = nullptr;
  d->current_eit_ts = nullptr;
  if (!valid) return -1;
  d->cached_eit_service = nullptr;
  d->flags &= ~kFlagStandbyPending;
  dvbcore_setModuleMode(mode);
  const bool frequencySearch = d->search_status == EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH;
  int status = frequencySearch ? EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH : kStatusIdle;
  // Has to come before checkUpdatePeriod below: a new day clears the flag that would otherwise
  // suppress the day's update.
  DvbEitData_checkDateChange(d);
  DvbEpg_dataSetProperty(d, EIT_DATA_PROPERTY_FLAG_7_8, 3);

  int result = 1;
  int missing = 0;
  uint32_t tables = static_cast<uint32_t>(flags);
  if (frequencySearch) {
    result = 0;
    // A running frequency search sets its own course, so the tables asked for by the caller are
    // ignored.
    tables = 0;
  } else if (mode == EIT_MODE_EPG || (d->flags & kFlagStandbyArmed)) {
    // The state of other schedules is thrown away when an update is due or when it isn't known
    // yet, so that the next line counts them as needed.
    if (DvbEitData_checkUpdatePeriod(d) || !(d->flags & kFlagOtherScheduleKnown)) DvbEitData_resetOtherScheduleState(d);
    // Bit 3 asks for other schedules, and no bits at all means no restriction. With other bits
    // only, the check is skipped and no automatic search starts.
    if (tables == 0 || (tables & 8)) missing = DvbEitData_needOtherSchedules(d);
    if (missing) {
      result = 0;
      status = kStatusOtherAutoSearch;
      if (tables == 0) tables = 8;
      if (d->op == 3) tables = 0xF;
    }
  } else if (mode == EIT_MODE_SEARCH_PROGRAM) {
    // Leaves one of the two lowest tables: a request of 0xF loses bits 2 and 3, and of the
    // remaining 3 only 2 is kept; an empty request also becomes 2. Operation 3 then adds bit 3,
    // which makes 0xA.
    tables &= ~0xCu;
    if ((tables & 3) == 3) tables &= ~1u;
    if (tables == 0) tables = 2;
    if (d->op == 3) tables |= 8;
  }
  d->search_flags = static_cast<uint8_t>(tables & 0xF);
  const int perRecord = static_cast<int>(tables | 0x60);

  // If NVOD streams are known, only their records are visited. With an empty list all records are
  // scanned.
  const bool nvodWalk = mode == EIT_MODE_NVOD && d->nvod_count > 0 && status != kStatusOtherAutoSearch &&
                        status != EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH;
  const bool keepNvodList = d->nvod_count > 0;
  auto **nvod = static_cast<DvbEitTS **>(d->nvod_list);
  // During a frequency search the count is 0, so the tables already selected for the records stay
  // as they are.
  const int count = nvodWalk ? d->nvod_count : (status == EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH ? 0 : d->eit_ts_count);
  int nvodReady = 0, nvodIncomplete = 0;
  for (int i = 0; i < count; ++i) {
    DvbEitTS *ts = nvodWalk ? nvod[i] : d->eit_ts_list[i];
    if (!ts) continue;
    const int mask = DvbEitTS_selectTables(ts, mode, perRecord, d->op, 0, missing);
    if (mode == EIT_MODE_NVOD) {
      const bool hasNvod = DvbEitTS_scanNvodServices(ts, keepNvodList ? 1 : 0, &nvodReady, &nvodIncomplete) == 1;
      // Operation 3 drops the events whatever their age, and operation 25 keeps them even when
      // expired. Otherwise only expired records with NVOD services are reset.
      if ((expired && hasNvod && d->op != 25) || d->op == 3) DvbEitTS_resetEvents(ts, 1, 0);
      if (expired && hasNvod && d->op != 3 && d->op != 25) {
        const uint16_t ids[2] = {ts->original_network_id, ts->transport_stream_id};
        // The cached sections of expired data go too, or the old events could be parsed from them
        // again. Operation 3 keeps the sections and drops only the events.
        EitSectionManager_free(static_cast<EitSectionManager *>(d->section_cache), ids);
      }
    }
    // Bit 0x20 is added whatever selectTables returned.
    DvbEitTS_setProperty(ts, EIT_TS_PROPERTY_TABLE_MASK, mask | 0x20);
  }
  if (!nvodWalk) DVBC_LOG("[DVBCORE][EPG]start0.............\n");

  if (mode == EIT_MODE_NVOD) {
    status = EIT_SEARCH_STATUS_NVOD_PF;
    // Fresh data is reported as ready right away. If no service is incomplete either, the
    // present/following round is skipped through the complete status; otherwise the walk starts
    // from the beginning.
    if (!expired && nvodReady > 0) {
      ioctl(d, DVB_MESSAGE_EIT_READY, 0xFFFF0000u);
      if (!nvodIncomplete) status = kStatusNvodPfComplete;
    } else {
      DVBC_LOG("[DVBCORE][EPG][NVOD] eit data expired!!!\n");
    }
    DVBC_LOG("[DVBCORE][EPG][NVOD] start1.............\n");
    d->search_action = 0;
  } else if (status == kStatusOtherAutoSearch || status == EIT_SEARCH_STATUS_EIT_FREQUENCY_SEARCH) {
    // Starts the search with the next tick. Modes that reach neither branch leave the action as it
    // was.
    d->search_action = 0;
  }
  // Stored last, so the tests above still see the status from before the mode change.
  d->search_status = status;
  return result;
}
