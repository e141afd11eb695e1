// The start-up run's procedure and its end (see startup_mgr.h): on every tick, timer query and
// tune result the run starts the first-phase contents, walks the frequency list giving each
// frequency to the contents that claim it, starts the no-frequency contents, checks the time
// once through the TDT content, and ends the start-up no earlier than its deadline.
//
// A content that never reports finished and is not stoppable would keep its frequency, and
// the keys locked, for ever: 60 s after the deadline the run stops every running content,
// marks every frequency done and ends the start-up.
#include "startup_mgr.h"

#include "startup_mgr_record.h"

#include <cstring>
#include <strings.h>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "module_dvb.h"
#include "module_dvb_record.h"
#include "sdk_module.h"
#include "sdk_time.h"
#include "standby.h"
#include "tavrix_porting.h"

namespace {

constexpr int kTuneSucceeded = 1009;
constexpr int kStartUpEndEvent = 8280;
constexpr int kDvbMessage = 256;
constexpr uint64_t kTenSeconds = 10000;
constexpr uint64_t kStoppableAfterLast = 4000;
constexpr uint64_t kCeilingAfterDeadline = 60000;
constexpr uint32_t kStartedBits = 0xC0;

uint64_t now() { return static_cast<uint64_t>(sdk_time_getMs()); }  // 64-bit, for the time-outs

bool registered(const DvbStartUpContent &c) { return c.name[0] != 0; }
bool started(const DvbStartUpContent &c) { return (c.flags & kStartedBits) != 0; }
bool isRunning(const DvbAppStartUpMgr *me, const DvbStartUpContent &c) { return (me->running & c.mask) != 0; }
bool isTdt(const DvbStartUpContent &c) { return strcasecmp(c.name, "TDT") == 0; }

bool frequenciesRemain(const DvbAppStartUpMgr *me) {
  for (uint32_t i = 0; i < me->frequencyCount && i < kStartUpFrequencyMax; ++i)
    if (!(me->frequencies[i].flags & 1)) return true;
  return false;
}

void *siPointer(DvbAppStartUpMgr *me, int id) {
  void *handle = nullptr;
  if (!me->si || DvbSiManager_getProperty(static_cast<DvbSiManager *>(me->si), id, &handle) != 0) handle = nullptr;
  return handle;
}

// A search runs (SI property 515, its mode, is not 0).
bool searchRunning(DvbAppStartUpMgr *me) {
  int32_t mode = 0;
  if (!me->si || DvbSiManager_getProperty(static_cast<DvbSiManager *>(me->si), 515, &mode) != 0) mode = 0;
  return mode != 0;
}

// Starting a content: marked started, its start called (a missing start is reported and gives
// 0), and a non-zero answer makes it run.
int startContent(DvbAppStartUpMgr *me, DvbStartUpContent &c, const char *line) {
  c.flags = (c.flags & ~kStartedBits) | kContentStarted;
  STARTUP_DEBUG(line, c.name);
  int result = 0;
  if (c.ops.start)
    result = c.ops.start(startUpInstance(c));
  else
    DVBC_BREAKPOINT("[STARTUP][MGR]app = %s  init exception!!! \n", c.name);
  STARTUP_DEBUG("[STARTUP][MGR]app = %s  start flag = %d\n", c.name, result);
  if (result != 0) me->running |= c.mask;
  return result;
}

void tune(DvbAppStartUpMgr *me, const DvbStartUpFrequency &entry) {
  me->activeTime = now();
  STARTUP_DEBUG("[STARTUP][MGR]frequency = 0x%x is active tm = %u\n", entry.frequency, static_cast<unsigned>(me->activeTime));
  auto *si = static_cast<DvbSiManager *>(me->si);
  if (!si) return;
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  DvbNitManager *nit = dvbnit_manager(siPointer(me, 501));
  if (nit && DvbNitManager_findTS(nit, &onid, &tsid, entry.frequency))
    dvbsi_siJudgeTune(si, onid, tsid, 0xFFFF, 0);
  else
    dvbsi_siTune(si, entry.frequency, entry.symbolRate, entry.modulation, nullptr);
}

bool timeKnown() {
  uintptr_t known = 0;
  DvbAppStartUpMgr_getValue(8, &known);
  return known != 0;
}

// Step: the first-phase contents, one at a time.
void firstPhase(DvbAppStartUpMgr *me) {
  if (me->running != 0 || !(me->state & kStartUpFirstPhaseWaiting)) return;
  for (DvbStartUpContent &c : me->contents) {
    if (!registered(c) || !(c.flags & DVB_STARTUP_FIRST_PHASE) || started(c)) continue;
    me->state &= ~kStartUpFirstPhaseWaiting;
    if (startContent(me, c, "[STARTUP][MGR]app = %s  is active \n") != 0) break;
  }
}

// Step: the frequency walk, with the high-priority claim first.
void walk(DvbAppStartUpMgr *me) {
  if (me->running != 0) return;
  for (uint32_t i = 0; i < me->frequencyCount && i < kStartUpFrequencyMax; ++i) {
    DvbStartUpFrequency &entry = me->frequencies[i];
    if (entry.flags & 1) continue;
    if ((me->state & kStartUpHighPriorityRegistered) && !(me->state & kStartUpHighPriorityRunning)) {
      const int claim = DvbAppStartUpMgr_findHighPriority(entry.frequency);
      if (claim >= 0) {
        DvbStartUpContent &c = me->contents[claim];
        me->running |= c.mask;
        me->state |= kStartUpHighPriorityRunning;
        DVBC_BREAKPOINT("[STARTUP][MGR]frequency = 0x%x proc app = %s  time = %u delivery high priority\n",
                        entry.frequency, c.name, static_cast<unsigned>(now()));
        tune(me, entry);
        return;
      }
    }
    entry.flags |= 1;
    for (DvbStartUpContent &c : me->contents) {
      if (!registered(c) || (c.flags & DVB_STARTUP_NO_FREQUENCY) || !c.ops.checkFrequency) continue;
      if (c.ops.checkFrequency(startUpInstance(c), entry.frequency) != 0) {
        me->running |= c.mask;
        STARTUP_DEBUG("[STARTUP][MGR]frequency = 0x%x proc app = %s  time = %u\n", entry.frequency, c.name,
                      static_cast<unsigned>(now()));
      }
    }
    if (me->running != 0) {
      tune(me, entry);
      return;
    }
    STARTUP_DEBUG("[STARTUP][MGR]frequency = 0x%x is skip \n", entry.frequency);
  }
}

// Step: the no-frequency contents, one at a time, and the TDT content when the time is unknown.
void noFrequencyContents(DvbAppStartUpMgr *me) {
  if (me->running != 0) return;
  bool startedOne = false;
  for (DvbStartUpContent &c : me->contents) {
    if (!registered(c) || !(c.flags & DVB_STARTUP_NO_FREQUENCY) || started(c)) continue;
    startedOne = true;
    if (startContent(me, c, "[STARTUP][MGR]app = %s  is active... \n") != 0) break;
  }
  // The time is asked only when it decides something (a missing TDT content reports its lookup).
  if (!startedOne || timeKnown()) return;
  for (DvbStartUpContent &c : me->contents) {
    if (!registered(c) || !isTdt(c) || isRunning(me, c) || !c.ops.start) continue;
    c.ops.start(startUpInstance(c));
    if (me->state & kStartUpTdtCheckEnabled) me->running |= c.mask;
    c.flags = (c.flags & ~kStartedBits) | kContentStarted;
    DVBC_BREAKPOINT("[[STARTUP][MGR]:TDT not ready..start\n");
    break;
  }
}

// Step: the running contents hear the message; stoppable ones are stopped when the run wants
// to go on. True when something ran.
bool runningContents(DvbAppStartUpMgr *me, int message, uintptr_t p1, uintptr_t p2) {
  if (me->running == 0) return false;
  const uint64_t t = now();
  DvbStartUpContent *remembered[kStartUpContentMax];
  int count = 0;
  bool tenSeconds = false;
  for (DvbStartUpContent &c : me->contents) {
    if (!registered(c)) continue;
    void *instance = startUpInstance(c);
    if (isTdt(c) && c.ops.onMessage) c.ops.onMessage(instance, message, p1, p2);
    if ((me->state & kStartUpHighPriorityRunning) && isRunning(me, c) && c.ops.start &&
        !(c.flags & kContentStartedAsHighPriority) && message == kTuneSucceeded) {
      c.ops.start(instance);
      c.flags |= kContentStartedAsHighPriority;
      DVBC_BREAKPOINT("[STARTUP][MGR] app = %s task status is startup!!!\n", c.name);
    }
    if (!isRunning(me, c)) continue;
    if (c.ops.onMessage) c.ops.onMessage(instance, message, p1, p2);
    remembered[count++] = &c;
    if (t - me->activeTime >= kTenSeconds) {
      STARTUP_DEBUG("[STARTUP][MGR] app = %s task is running, flag_startup:%d!!!\n ", c.name,
                    (c.flags & kContentStartedAsHighPriority) ? 1 : 0);
      me->activeTime = t;
      tenSeconds = true;
    }
  }
  if (me->state & kStartUpTdtCheckDone) return true;
  for (int i = 0; i < count; ++i)
    if (!(remembered[i]->flags & DVB_STARTUP_STOPPABLE)) return true;
  const bool stopNow = frequenciesRemain(me) || t - me->activeTime > kStoppableAfterLast || tenSeconds;
  if (!stopNow) return true;
  me->running = 0;
  for (int i = 0; i < count; ++i)
    if (remembered[i]->ops.stop) remembered[i]->ops.stop(startUpInstance(*remembered[i]));
  return true;
}

// The frequency for the second TDT attempt: the user's off channel, else the main frequency.
uint32_t tdtFrequency(DvbAppStartUpMgr *me) {
  intptr_t selector = 0;
  uint32_t frequency = 0;
  if (dvbcore_userGetProperty(nullptr, 17, &selector) == 0) {
    intptr_t channel = selector;
    if (dvbcore_userGetProperty(nullptr, 21, &channel) == 0 && channel != 0 &&
        dvbcore_userChannelGetProperty(reinterpret_cast<void *>(channel), 3, &frequency) == 0 && frequency != 0) {
      DVBC_LOG("[STARTUP][MGR]:TDT get TDT from offChannel again! frequency=0x%x \n", frequency);
      return frequency;
    }
  }
  frequency = static_cast<uint32_t>(startUpConfigItem(me, 4));
  DVBC_LOG("[STARTUP][MGR]:TDT get TDT from main frequency again! frequency=0x%x \n", frequency);
  return frequency;
}

// Step: the TDT check once every frequency is done. -1 while frequencies remain, 1 when it
// restarted the TDT content, else 0.
int tdtCheck(DvbAppStartUpMgr *me) {
  if (!(me->state & kStartUpTdtCheckEnabled) || (me->state & kStartUpTdtCheckDone) || me->running != 0) return 0;
  if (frequenciesRemain(me)) return -1;
  DVBC_BREAKPOINT("[STARTUP][MGR][TDT]:check TDT ready..\n");
  me->state |= kStartUpTdtCheckDone;
  for (DvbStartUpContent &c : me->contents) {
    if (!registered(c) || !isTdt(c)) continue;
    if (timeKnown()) {
      DVBC_BREAKPOINT("[STARTUP][MGR]:TDT ready..\n");
      return 0;
    }
    void *instance = startUpInstance(c);
    if (!c.ops.checkFrequency || c.ops.checkFrequency(instance, 0xFFFFFFFFu) == 0) return 0;
    const uint32_t frequency = tdtFrequency(me);
    ModuleDvb_tuneMainFrequency(me->module, frequency, static_cast<uint32_t>(startUpConfigItem(me, 5)),
                                static_cast<uint8_t>(startUpConfigItem(me, 6)));
    if (!c.ops.start) return 0;
    c.ops.start(instance);
    me->running |= c.mask;
    DVBC_BREAKPOINT("[[STARTUP][MGR]:TDT not ready..\n");
    return 1;
  }
  return 0;
}

// Contents still running 60 s after the deadline are stopped and the start-up ends.
void ceiling(DvbAppStartUpMgr *me) {
  if (me->running == 0 || now() < me->beginTime + me->windowMs + kCeilingAfterDeadline) return;
  for (DvbStartUpContent &c : me->contents) {
    if (!registered(c) || !isRunning(me, c)) continue;
    DVBC_LOG("[STARTUP][MGR] app = %s never finished: stopped\n", c.name);
    if (c.ops.stop) c.ops.stop(startUpInstance(c));
  }
  me->running = 0;
  me->state &= ~kStartUpHighPriorityRunning;
  for (uint32_t i = 0; i < me->frequencyCount && i < kStartUpFrequencyMax; ++i) me->frequencies[i].flags |= 1;
  me->deadline = 0;
  DvbAppStartUpMgr_end(me);
}

}  // namespace

extern "C" int DvbAppStartUpMgr_findHighPriority(uint32_t frequency) {
  auto *me = static_cast<DvbAppStartUpMgr *>(ModuleDvb_getHandle(9));
  if (!me || !(me->state & kStartUpHighPriorityRegistered)) return -1;
  for (int i = 0; i < kStartUpContentMax; ++i) {
    const DvbStartUpContent &c = me->contents[i];
    if (!registered(c) || !(c.flags & DVB_STARTUP_HIGH_PRIORITY) || !c.ops.checkFrequency) continue;
    void *instance = startUpInstance(c);
    if (instance && c.ops.checkFrequency(instance, frequency) != 0) return i;
  }
  return -1;
}

extern "C" int DvbAppStartUpMgr_proc(DvbAppStartUpMgr *me, int message, uintptr_t p1, uintptr_t p2) {
  if (!me) return 1;
  if (me->state & kStartUpEnded) {
    for (DvbStartUpContent &c : me->contents)
      if (registered(c) && (c.flags & DVB_STARTUP_AFTER_END) && c.ops.onMessage)
        c.ops.onMessage(startUpInstance(c), message, p1, p2);
    return 1;
  }
  if (!me->begun) return 1;
  ceiling(me);
  if (me->state & kStartUpEnded) return 1;
  firstPhase(me);
  walk(me);
  noFrequencyContents(me);
  const bool ran = runningContents(me, message, p1, p2);
  const int check = tdtCheck(me);
  if (check < 0) return 0;
  if (!ran && check == 0) {
    if (me->deadline != 0 && now() >= me->deadline) {
      tavrix_porting_debug_printf("[TEST][startup] startup over delay over to send message!!!time = %u\n",
                                  static_cast<unsigned>(now()));
      DvbAppStartUpMgr_end(me);
      me->deadline = 0;
    } else if (me->deadline == 0 && me->running == 0) {
      DvbAppStartUpMgr_end(me);
    }
  }
  return 1;
}

extern "C" int DvbAppStartUpMgr_end(DvbAppStartUpMgr *me) {
  if (!me) return 1;
  if (me->running != 0) return 1;
  if (frequenciesRemain(me)) return 0;
  if (me->state & kStartUpEnded) return 1;
  me->state |= kStartUpEnded;
  const int flag = (me->state & kStartUpNitChanged) ? 1 : 0;
  dvbcore_broadcastMessage(kDvbMessage, kStartUpEndEvent, static_cast<uintptr_t>(flag));
  STARTUP_DEBUG("[STARTUP][MGR] send  Start Up end!  msg = %d,p1= %d tmnow=%u \n", kStartUpEndEvent, flag,
                static_cast<unsigned>(now()));
  dvbcore_restrain_key(0);
  // Always logged: whoever reads the log (a test driving keys) knows the keys work again.
  tavrix_porting_debug_printf("[STARTUP][MGR] keys unlocked tmnow=%u\n", static_cast<unsigned>(now()));
  if (me->si) dvbsi_setSiProperty(static_cast<DvbSiManager *>(me->si), 562, 15);
  if (me->module) me->module->state &= ~2u;
  // A search begun while the start-up ran owns the tuner and the SI filters until it ends, and
  // its end enters the EPG mode and enables the monitors: the start-up leaves both to it, since
  // monitors enabled now would take the filters and stall the search.
  const bool searching = searchRunning(me);
  if (!searching) dvbcore_enterEpgMode(18, 0);
  STARTUP_DEBUG("[STARTUP][MGR]@**********************************************************************@\n");
  STARTUP_DEBUG("[STARTUP][MGR]@ [STARTUP MGR] System Start Up end!   tmnow=%u \n", static_cast<unsigned>(now()));
  STARTUP_DEBUG("[STARTUP][MGR]@*********************************************************************@\n\n");
  if (searching)
    STARTUP_DEBUG("[STARTUP][MGR] a search runs: the EPG mode and the monitors wait for its end\n");
  else
    DvbMonitorMgr_postMessage(siPointer(me, 582), kDvbMessage, 6, 0xFFFF, 0);
  if (!(me->state & kStartUpWarm) && me->bootAd) {
    const DvbAppBootAdNeighbour *ad = startUpBootAd();
    if (ad->stopAV) ad->stopAV(me->bootAd);
    if (ad->resetIframe) ad->resetIframe(me->bootAd);
    if (ad->request) ad->request(me->bootAd);
  }
  auto *standby = static_cast<const StandbyInterface *>(sdk_getModuleOps("STANDBY"));
  if (standby && standby->noticeStartupDone) standby->noticeStartupDone(1);
  return 1;
}
