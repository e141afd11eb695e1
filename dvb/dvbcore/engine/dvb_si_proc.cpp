// The SI manager's message handler: the tick that drives every table manager, the tuner's lock
// answers (1009, 1010) and the tune state machine, time changes, carousel mounting, standby
// and the switch to a prepared transport stream. Runs on the "dvb-si" loop under the dvbcore
// lock, one message at a time; messages it sends itself (the 30-second time-out) are handled
// before it returns.
#include <cstring>

#include "dvb_alarm_and_timer.h"
#include "dvb_si.h"
#include "dvb_si_internal.h"
#include "dvb_si_url.h"
#include "dvb_tdt.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "mc_mem.h"
#include "sdk_print.h"

using namespace dvbsi;

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr uint64_t kTuneLimitMs = 30000;
constexpr uint64_t kWarningGapMs = 500;

uint64_t nowMs() { return static_cast<uint64_t>(sdk_time_getMs()); }
unsigned now32() { return static_cast<unsigned>(sdk_time_getMs()); }

int assignState(const DvbSiManager *me) { return static_cast<int>((me->flags & DVBSI_FLAG_ASSIGN_TABLE) >> 7); }
void setAssignState(DvbSiManager *me, int state) {
  me->flags = (me->flags & ~DVBSI_FLAG_ASSIGN_TABLE) | ((static_cast<uint32_t>(state) & 3) << 7);
}
void clearFlag(DvbSiManager *me, uint32_t bit) { me->flags &= ~bit; }

void tellAppManager(int succeeded) {
  if (parts().appMgrIoctrl) parts().appMgrIoctrl(26, static_cast<uintptr_t>(succeeded));
}

// The table monitors of the monitor manager; absent monitors do not run.
bool monitorsRunning(DvbSiManager *me) {
  int32_t running = 0;
  if (me->monitorManager && parts().monitorGetValue) parts().monitorGetValue(4, &running);
  return running != 0;
}

void storeCurrentIds(DvbSiManager *me) {
  tsIds(me->currentTS, me->currentIds[0], me->currentIds[1]);
}

void finishAssignTable(DvbSiManager *me) {
  if (assignState(me) == 0) return;
  setAssignState(me, 0);
  DvbSiManager_ioctl(me, 1088, 74);
}

void handleLocked(DvbSiManager *me, uintptr_t p1, uintptr_t p2);
void handleFailed(DvbSiManager *me, uintptr_t p1, uintptr_t p2);

void handleTick(DvbSiManager *me) {
  DvbAlarm_check();
  DvbTimer_tick();
  pass(parts().search, me->searchManager, 0, 0, 0);
  if (tuneState(me) != DVBSI_TUNING) {
    passTs(me->currentTS, 0, 0, 0);
    // Outside a search the table monitors look after the network-wide tables; while they do
    // not run (or are absent) the manager ticks them itself.
    if (DvbSiManager_searchValue(me, 1) != 0 || !monitorsRunning(me)) {
      pass(parts().nit, me->nitManager, 0, 0, 0);
      passTdt(me, 0, 0, 0);
      pass(parts().bat, me->batManager, 0, 0, 0);
    }
    pass(parts().eitBase, me->eitBase, 0, 0, 0);
    pass(parts().vod, me->vodManager, 0, 0, 0);
    passDsmcc(me, 0, 0, 0);
    pass(parts().monitor, me->monitorManager, 0, 0, 0);
    pass(parts().loader, me->loader, 0, 0, 0);
    pass(parts().privateData, me->privateData, 0, 0, 0);
    return;
  }
  const uint64_t now = nowMs();
  if (now - me->lastTuneWarning > kWarningGapMs) {
    DVBC_LOG("%s[DvbSiManager_proc] (tm=%u) have not got DVB_MESSAGE_TS_SWITCHED!!! please check if it lasts long "
             "term...\n",
             kTag, static_cast<unsigned>(now));
    me->lastTuneWarning = now;
  }
  if (now - me->tuneTime > kTuneLimitMs) {
    handleFailed(me, static_cast<uintptr_t>(me->tuneRequestId), 0);
    DVBC_LOG("%s[DvbSiManager_proc] have not got DVB_MESSAGE_TS_SWITCHED 30 seconds,default to TUNE FAILED!!!!\n",
             kTag);
  }
}

void handleTimeChange(DvbSiManager *me, uintptr_t p1, uintptr_t p2) {
  if (p1 == 2) {
    auto *deadline = reinterpret_cast<uint64_t *>(p2);
    if (deadline && me->tuneTime && me->tuneTime < *deadline) *deadline = me->tuneTime;
  } else if (p1 == 3) {
    if (me->tuneTime) me->tuneTime -= static_cast<uint32_t>(p2);
  }
  passTs(me->currentTS, 1, p1, p2);
  pass(parts().nit, me->nitManager, 1, p1, p2);
  passTdt(me, 1, p1, p2);
  pass(parts().search, me->searchManager, 1, p1, p2);
  passDsmcc(me, 1, p1, p2);
  pass(parts().vod, me->vodManager, 1, p1, p2);
  pass(parts().monitor, me->monitorManager, 1, p1, p2);
  DvbAlarm_adjust(static_cast<int>(p1), p2);
}

void handleLocked(DvbSiManager *me, uintptr_t p1, uintptr_t p2) {
  const int32_t id = static_cast<int32_t>(p1);
  if (tuneState(me) != DVBSI_TUNING) {
    DVBC_BREAKPOINT("%sThe message of tune success is untimely!! Please check proting implement!! return! \n", kTag);
    return;
  }
  const int32_t searchMode = DvbSiManager_searchValue(me, 1);
  if (assignState(me) == 1) {
    setAssignState(me, 2);
  } else if (assignState(me) == 2) {
    setAssignState(me, 0);
    DvbSiManager_ioctl(me, 1088, 74);
  }
  if (me->flags & DVBSI_FLAG_VOD_WORKING) {
    DVBC_LOG("%sthis time VOD/TSTV being working, return 0\n", kTag);
    return;
  }
  if (me->flags & DVBSI_FLAG_DISCARD) {
    pass(parts().privateData, me->privateData, 1009, p1, p2);
    if (id == me->discardedRequestId) {
      clearFlag(me, DVBSI_FLAG_DISCARD);
      if (me->discardedRequestId == me->tuneRequestId) setTuneState(me, DVBSI_IDLE);
      clearFlag(me, DVBSI_FLAG_TS_CHANGE);
      me->discardedRequestId = 0;
      DVBC_LOG("%sThe message of tune success is discard!!!!", kTag);
      finishAssignTable(me);
      return;
    }
    clearFlag(me, DVBSI_FLAG_DISCARD);
    me->discardedRequestId = 0;
  }
  DVBC_LOG("%s[tune success]wParam = %d  me->tune_request_id = %d\n", kTag, id, me->tuneRequestId);
  if (id != me->tuneRequestId) {
    DVBC_LOG("%s[tune success]The porting passed request id(0x%x) don't match the recording id(0x%x),return now!\n",
             kTag, static_cast<unsigned>(id), static_cast<unsigned>(me->tuneRequestId));
    finishAssignTable(me);
    return;
  }
  pass(parts().privateData, me->privateData, 1009, p1, p2);
  pass(parts().search, me->searchManager, 1009, p1, p2);
  setTuneState(me, DVBSI_LOCKED);
  const int32_t operatorCode = DvbSiManager_operatorCode(me);
  const bool mainFrequency = searchMode == 1 &&
                             (operatorCode == 3 || operatorCode == 44 || operatorCode == 30 || operatorCode == 58) &&
                             DvbSiManager_searchValue(me, 5) != 0;
  if (mainFrequency) DVBC_LOG("%s[Switched]  first ts switched in main frequency.!\n", kTag);
  const bool tsGetsLock = searchMode != 4 && !mainFrequency;
  if (!me->nextTS) {
    clearFlag(me, DVBSI_FLAG_TS_CHANGE);
    if (me->currentTS) {
      storeCurrentIds(me);
      if (tsGetsLock) passTs(me->currentTS, 1009, 0, 0);
      passDsmcc(me, 1009, me->currentIds[0], me->currentIds[1]);
      pass(parts().nit, me->nitManager, 1009, 0, 0);
      pass(parts().bat, me->batManager, 1009, 0, 0);
      passTdt(me, 1009, 0, 0);
      pass(parts().vod, me->vodManager, 1009, p1, p2);
      DVBC_LOG("%s[DvbSiManager_proc] got DVB_MESSAGE_TS_SWITCHED,nextTS handle is NULL,currentTS is not NULL!!\n",
               kTag);
    } else {
      passTdt(me, 1009, 0, 0);
      pass(parts().nit, me->nitManager, 1009, 0, 0);
      passDsmcc(me, 1009, 0, 0);
      pass(parts().vod, me->vodManager, 1009, p1, p2);
      if (assignState(me) != 0) pass(parts().bat, me->batManager, 1009, p1, p2);
    }
  } else {
    clearFlag(me, DVBSI_FLAG_TS_CHANGE);
    if (me->nextTS == me->currentTS) {
      DVBC_BREAKPOINT("%s[DvbSiManager_proc] me->nextTS equals to me->currentTS(0x%x)?!\n", kTag,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->currentTS)));
    } else {
      me->currentTS = me->nextTS;
      DvbSiManager_ioctl(me, 1009, reinterpret_cast<uintptr_t>(me->currentTS));
    }
    me->nextTS = nullptr;
    if (me->currentTS) {
      storeCurrentIds(me);
      if (tsGetsLock) passTs(me->currentTS, 1009, 0, 0);
    } else {
      DVBC_BREAKPOINT("%s[DvbSiManager_proc] failed to switch to next TS handle for 0x%x/0x%x, inputting "
                      "ON_id/TS_id=0x%x/0x%x!!!\n",
                      kTag, me->currentIds[0], me->currentIds[1], me->currentIds[0], me->currentIds[1]);
    }
    passDsmcc(me, 1009, me->currentIds[0], me->currentIds[1]);
    const bool running = monitorsRunning(me);
    DVBC_LOG("%s[MONITOR]   flag_monitor_is_running =%d \n", kTag, running ? 1 : 0);
    if (!running) {
      pass(parts().nit, me->nitManager, 1009, 0, 0);
      passTdt(me, 1009, 0, 0);
    }
    pass(parts().bat, me->batManager, 1009, 0, 0);
    DVBC_LOG("%s[DvbSiManager_proc] got DVB_MESSAGE_TS_SWITCHED,nextTS handle is not NULL!!\n", kTag);
  }
  passTs(me->currentTS, 0, p1, p2);
  pass(parts().eitBase, me->eitBase, 1009, p1, p2);
  pass(parts().monitor, me->monitorManager, 1009, p1, p2);
  tellAppManager(1);
  DVBC_LOG("%s[DvbSiManager_proc] done DVB_MESSAGE_TS_SWITCHED; used/available memory=%d/%d.\n\n", kTag,
           static_cast<int>(McMem_getUsedSize()), static_cast<int>(McMem_getFreeSize()));
}

void handleFailed(DvbSiManager *me, uintptr_t p1, uintptr_t p2) {
  const int32_t id = static_cast<int32_t>(p1);
  DvbSiManager_searchValue(me, 1);
  if (tuneState(me) != DVBSI_TUNING) {
    DVBC_BREAKPOINT("%sThe message of tune success is untimely!! Please check proting implement!! return! \n", kTag);
    return;
  }
  finishAssignTable(me);
  if (me->flags & DVBSI_FLAG_VOD_WORKING) {
    DVBC_LOG("%sthis time VOD/TSTV being working, return 0\n", kTag);
    return;
  }
  if (me->flags & DVBSI_FLAG_DISCARD) {
    pass(parts().privateData, me->privateData, 1010, p1, p2);
    if (id == me->discardedRequestId) {
      clearFlag(me, DVBSI_FLAG_DISCARD | DVBSI_FLAG_TS_CHANGE);
      setTuneState(me, DVBSI_IDLE);
      me->discardedRequestId = 0;
      DVBC_LOG("%sThe message of tune failed is discard!!!!", kTag);
      return;
    }
    clearFlag(me, DVBSI_FLAG_DISCARD);
    me->discardedRequestId = 0;
  }
  if (id != me->tuneRequestId) {
    DVBC_LOG("%s[tune failed]The porting passed request id(0x%x) don't match the recording id(0x%x),return now!\n",
             kTag, static_cast<unsigned>(id), static_cast<unsigned>(me->tuneRequestId));
    return;
  }
  pass(parts().search, me->searchManager, 1010, p1, p2);
  setTuneState(me, DVBSI_IDLE);
  clearFlag(me, DVBSI_FLAG_TS_CHANGE);
  pass(parts().eitBase, me->eitBase, 1010, p1, p2);
  pass(parts().monitor, me->monitorManager, 1010, p1, p2);
  pass(parts().vod, me->vodManager, 1010, p1, p2);
  pass(parts().nit, me->nitManager, 1010, p1, p2);
  pass(parts().privateData, me->privateData, 1010, p1, p2);
  tellAppManager(0);
  DVBC_LOG("%s\n[DvbSiManager_proc] got DVB_MESSAGE_TUNE_FAILED from outer(request_id = %d) currentTS=0x%x \n\n", kTag,
           id, static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->currentTS)));
}

// Mount (flag non-zero) or unmount the object carousels named by the ids; tag 0xFF names every
// carousel of that service on that transport stream.
void handleMount(DvbSiManager *me, uintptr_t p1, uintptr_t p2) {
  const auto *record = reinterpret_cast<const uint8_t *>(p1);
  if (!record) return;
  uint16_t ids[3];
  std::memcpy(ids, record, sizeof ids);
  const uint8_t tag = record[6];
  const bool mount = p2 != 0;
  DVBC_LOG("%s\n[DvbSiManager_proc] got DVB_MESSAGE_MOUNTING_OC_CONTROL with %d: 0x%x/0x%x/0x%x/0x%x\n\n", kTag,
           mount ? 1 : 0, ids[0], ids[1], ids[2], tag);
  if (mount) {
    std::memcpy(me->mountedIds, ids, sizeof ids);
    me->mountedTag = tag;
  } else {
    std::memset(me->mountedIds, 0, sizeof me->mountedIds);
    me->mountedTag = 0;
  }
  const DvbSiPartsNeighbour &p = parts();
  if (!me->dsmccManager || !p.dsmccGetAllObjectCarousels || !p.dsmccCarouselGetIds) return;
  void *carousels[64] = {};
  const int n = p.dsmccGetAllObjectCarousels(me->dsmccManager, 64, carousels);
  for (int i = 0; i < n && i < 64; ++i) {
    void *carousel = carousels[i];
    if (!carousel) continue;
    uint16_t own[4] = {};
    p.dsmccCarouselGetIds(carousel, own);
    bool match;
    if (tag == 0xFF)
      match = p.dsmccCarouselMatchTS && p.dsmccCarouselMatchTS(carousel, ids[0], ids[1]) && own[2] == ids[2];
    else
      match = own[0] == ids[0] && own[1] == ids[1] && own[2] == ids[2] && own[3] == tag;
    if (!match) continue;
    if (mount) {
      if (p.dsmccCarouselSetAutoMount) p.dsmccCarouselSetAutoMount(carousel, 1);
    } else {
      if (p.dsmccCarouselReset) p.dsmccCarouselReset(carousel, 0);
      if (p.dsmccCarouselSetAutoMount) p.dsmccCarouselSetAutoMount(carousel, 0);
    }
    if (tag != 0xFF) break;
  }
}

void handlePatOfNextTs(DvbSiManager *me, uintptr_t p1, uintptr_t p2) {
  if (tuneState(me) == DVBSI_IDLE) {
    if (!me->nextTS || me->nextTS == me->currentTS) {
      DVBC_BREAKPOINT("DVB_MESSAGE_UPDATE_PAT_FILTER_STATUS me->nextTS equals to me->currentTS(0x%x)?! me->nextTS=0x%x\n",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->currentTS)),
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->nextTS)));
    } else {
      uint16_t fromOn, fromTs, toOn, toTs;
      tsIds(me->currentTS, fromOn, fromTs);
      tsIds(me->nextTS, toOn, toTs);
      DVBC_LOG("DVB_MESSAGE_UPDATE_PAT_FILTER_STATUS changing TS from 0x%x(0x%x/0x%x) to 0x%x(0x%x/0x%x) right now!\n\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->currentTS)), fromOn, fromTs,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->nextTS)), toOn, toTs);
      me->currentTS = me->nextTS;
    }
    me->nextTS = nullptr;
    setTuneState(me, DVBSI_LOCKED);
  }
  if (me->currentTS) {
    passTs(me->currentTS, 1118, p1, p2);
    uint16_t on, ts;
    tsIds(me->currentTS, on, ts);
    passDsmcc(me, 1009, on, ts);
  }
  DVBC_LOG("DVB_MESSAGE_UPDATE_PAT_FILTER_STATUS currentTS=0x%x tmnow=%d\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(me->currentTS)), static_cast<int>(now32()));
}

void handleStandby(DvbSiManager *me, uintptr_t p1, uintptr_t p2) {
  passDsmcc(me, 1097, p1, p2);
  if (p1) {
    pass(parts().eitBase, me->eitBase, 1097, p1, p2);
    return;
  }
  dvbcore_enterEpgMode(18, 15);
  pass(parts().eitBase, me->eitBase, 1097, 0, p2);
  if (tuneState(me) != DVBSI_TUNING) setTuneState(me, DVBSI_IDLE);
}

}  // namespace

extern "C" int DvbSiEngine_proc(DvbSiManager *me, int code, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  const uint64_t start = nowMs();
  // The tick count of a search is read by other threads (DVBSI_checkSearchBusy).
  const int32_t ticks = __atomic_load_n(&me->tickCounter, __ATOMIC_RELAXED);
  if (ticks >= 1 && ticks <= 1000) __atomic_store_n(&me->tickCounter, ticks + 1, __ATOMIC_RELAXED);
  switch (code) {
    case 0:
      handleTick(me);
      dvbsi_expireDownloads(me);
      break;
    case 1: handleTimeChange(me, p1, p2); break;
    case 4:
    case 1082: break;
    case 1004:
      if (DvbSiManager_searchValue(me, 4) == 1 && me->searchManager && parts().searchSetProperty)
        parts().searchSetProperty(me->searchManager, 3, 2);
      passDsmcc(me, 1004, p1, p2);
      DVBC_LOG("%s[DVB_MESSAGE_FETCH_COMPLETE]  check config/ad ready! \n", kTag);
      break;
    case 1009: handleLocked(me, p1, p2); break;
    case 1010: handleFailed(me, p1, p2); break;
    case 1017:
    case 1089: passDsmcc(me, code, p1, p2); break;
    case 1042: handleMount(me, p1, p2); break;
    case 1074: {
      const int32_t step = DvbSiManager_searchValue(me, 4);
      if ((step == 2 || step == 3) && me->searchManager && parts().searchSetProperty)
        parts().searchSetProperty(me->searchManager, 3, 2);
      DVBC_LOG("%s[DVB_MESSAGE_VOD_DATA_REQUEST_FINISHED]  check vod data ready! \n", kTag);
      break;
    }
    case 1097: handleStandby(me, p1, p2); break;
    case 1118: handlePatOfNextTs(me, p1, p2); break;
    default: DVBC_LOG("%s\n%s(%d): WARNING!!! unhandled event %d!\n\n", kTag, __FILE__, __LINE__, code); break;
  }
  const uint64_t spent = nowMs() - start;
  if (spent > 10) {
    static int cache = -1;
    if (sdk_debug_enabled(DVBC_LOG_KEY, DVBC_LOG_LEVEL, &cache))
      sdk_printf("[%s] line %d use time %u.(tm=%u)\n", "DvbSiManager_proc", __LINE__, static_cast<unsigned>(spent),
                 now32());
  }
  return 0;
}
