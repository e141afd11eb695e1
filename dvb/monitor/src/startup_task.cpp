// The boot-time table tasks' state machine.
#include "startup_task.h"

#include "dvb_monitor.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"

namespace {

DvbSiManager *si() { return DvbSiManager_getHandle(); }
bool enabled(const MonitorSectionFilter *f) { return (f->flags & MONITOR_FILTER_ENABLED) != 0; }
unsigned stamp(int64_t now) { return static_cast<unsigned>(now); }
// A step's number in the log lines of the variants that number them ("04 addFilter").
const char *step(const DvbStartUpTaskVariant *v, const char *number) { return v->numberedSteps ? number : ""; }

void finish(const DvbStartUpTaskVariant *v, bool lockFailure) {
  if (v->finished) v->finished(v->context, lockFailure ? 1 : 0);
}

// Takes the filter down (also without one where the variant says so): the task has ended.
void removeAndEnd(MonitorSectionFilter *f, const DvbStartUpTaskVariant *v, const char *why, bool timeout,
                  bool unheld, int64_t now) {
  if (f->index <= 0 && !unheld) return;
  if (v->intervalOnEnd) f->deadline = now + f->interval;
  DVBC_LOG("%s%s%s removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n", v->tag, why, timeout ? step(v, "06") : "",
           f->pid, f->tableId, stamp(now));
  DvbSiManager_removeFilter(si(), f->index);
  f->index = 0;
  f->state = STARTUP_TASK_FINISHED;
  f->flags &= ~MONITOR_FILTER_ENABLED;
}

void add(MonitorSectionFilter *f, const DvbStartUpTaskVariant *v, int64_t now) {
  if (f->deadline != 0 && now <= f->deadline) return;
  if (f->retries == 0 || !enabled(f) || (v->needsRemind && f->remind == 0)) return;
  if (v->beforeAdd) v->beforeAdd(v->context, f);
  const DvbFilterRequest r = MonitorSectionFilter_request(f, v->kindFor ? v->kindFor(v->context) : v->kind, f);
  DVBC_LOG("%s%s addFilter pid = 0x%x, table_id= 0x%x,time = %u\n", v->tag, step(v, "04"), f->pid, f->tableId,
           stamp(now));
  f->index = DvbSiManager_addFilter(si(), &r);
  f->deadline = now;
  if (f->index > 0) {
    f->state = MONITOR_FILTER_INSTALLED;
    if (v->afterAdd) v->afterAdd(v->context, f);
    return;
  }
  f->index = 0;
  f->deadline += DVBSetting_startUpRetryDelay(v->retryDelay);
  if (--f->retries == 0 && v->finishWhenRefused) f->state = STARTUP_TASK_FINISHED;
}

void waitForLock(MonitorSectionFilter *f, const DvbStartUpTaskVariant *v, int64_t now) {
  if (!enabled(f) || !v->lockStart || now - v->lockStart(v->context) <= DVBSetting_startUpLockLimit(v->lockLimit))
    return;
  DVBC_BREAKPOINT("%serror!!! lock tuner exception!!! tm = %u task is stoped!!! \n", v->tag, stamp(now));
  f->flags &= ~MONITOR_FILTER_ENABLED;
  finish(v, true);
  DVBC_LOG("%sexception current proc is over!!!\n", v->tag);
}

}  // namespace

extern "C" int DvbStartUpTask_proc(MonitorSectionFilter *f, const DvbStartUpTaskVariant *v, int message,
                                   uintptr_t p1, uintptr_t p2) {
  if (!f || !v) return 0;
  if (message == 1) {
    MonitorSectionFilter_keepDeadline(f, p1, p2);
    return 0;
  }
  if (message == 1009 && enabled(f)) f->state = MONITOR_FILTER_WAITING;
  if (message == 1010 && enabled(f)) {
    f->state = STARTUP_TASK_FINISHED;
    f->flags &= ~MONITOR_FILTER_ENABLED;
  }
  const int64_t now = dvbsi_nowMs();
  switch (f->state) {
    case STARTUP_TASK_FINISHED:
      f->state = MONITOR_FILTER_IDLE;
      finish(v, false);
      DVBC_LOG("%s%scurrent proc is over!!!\n", v->tag, step(v, "01 "));
      break;
    case MONITOR_FILTER_WAITING: add(f, v, now); break;
    case MONITOR_FILTER_IDLE: waitForLock(f, v, now); break;
    case MONITOR_FILTER_INSTALLED:
      if (now >= f->deadline + f->timeout) removeAndEnd(f, v, "[TIMEOUT]", true, v->removeUnheldOnTimeout, now);
      break;
    case MONITOR_FILTER_COMPLETE: removeAndEnd(f, v, "[07]", false, v->removeUnheldWhenDone, now); break;
    default: break;
  }
  return 0;
}

extern "C" void DvbStartUpTask_stop(MonitorSectionFilter *f, const DvbStartUpTaskVariant *v) {
  if (!f || !v || f->index <= 0) return;
  const int64_t now = dvbsi_nowMs();
  DVBC_LOG("%sstop removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n", v->tag, f->pid, f->tableId, stamp(now));
  DvbSiManager_removeFilter(si(), f->index);
  f->index = 0;
  f->flags &= ~(MONITOR_FILTER_ARMED | MONITOR_FILTER_ONE_SHOT | MONITOR_FILTER_ENABLED);
  f->state = MONITOR_FILTER_IDLE;
  f->deadline = 0;
}

extern "C" int DvbStartUpTask_start(MonitorSectionFilter *f, const DvbStartUpTaskVariant *v) {
  if (!f || !v || f->index > 0 || f->state == MONITOR_FILTER_WAITING) return 0;
  DVBC_LOG("%s start  pid= 0x%x,table_id = 0x%x\n", v->tag, f->pid, f->tableId);
  f->index = 0;
  f->state = MONITOR_FILTER_WAITING;
  f->flags &= ~(MONITOR_FILTER_ARMED | MONITOR_FILTER_ONE_SHOT);
  f->flags |= MONITOR_FILTER_ENABLED;
  f->deadline = 0;
  return 1;
}
