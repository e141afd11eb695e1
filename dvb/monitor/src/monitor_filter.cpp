// The monitors' section filter state machine.
#include "monitor_filter.h"

#include <cstring>

#include "dvb_monitor.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"

namespace {

constexpr char kPrefix[] = "[DVBCORE][DVBMONITOR]";
constexpr int64_t kRetryMs = 100;
constexpr uint32_t kBufferSize = 8192;
constexpr uint32_t kVersionFilterFlag = 0x200000;
constexpr uint8_t kVersionBits = 0x3E;

const char *prefix(const MonitorFilterVariant *v) { return v->prefix ? v->prefix : kPrefix; }
DvbSiManager *si() { return DvbSiManager_getHandle(); }
void changed() { DvbMonitorMgr_onFilterChanged(DvbMonitorMgr_getHandle()); }
bool has(const MonitorSectionFilter *f, uint32_t bit) { return (f->flags & bit) != 0; }

void removeInstalled(MonitorSectionFilter *f, const MonitorFilterVariant *v, const char *why) {
  DVBC_LOG("%s[%s] removeFilter  pid= 0x%x,table_id = 0x%x\n", prefix(v), why, f->pid, f->tableId);
  DvbSiManager_removeFilter(si(), f->index);
  f->index = 0;
  f->state = MONITOR_FILTER_WAITING;
  changed();
  if (v->afterRemoval) v->afterRemoval(v->context, f);
}

void install(MonitorSectionFilter *f, const MonitorFilterVariant *v, int64_t now) {
  if (f->deadline != 0 && now < f->deadline) return;
  if (f->remind == 0 || f->retries == 0) return;
  if (v->testEnabled && !has(f, MONITOR_FILTER_ENABLED)) return;
  if (v->prepare) v->prepare(v->context, f);
  if (!v->installs) return;
  const DvbFilterRequest r = MonitorSectionFilter_request(
      f, v->flagsFor ? v->flagsFor(v->context, f) : v->requestFlags, v->ownerInRequest ? f->owner : f);
  DVBC_LOG("%s addFilter pid = 0x%x, table_id= 0x%x\n", prefix(v), f->pid, f->tableId);
  f->index = DvbSiManager_addFilter(si(), &r);
  f->deadline = now;
  if (f->index > 0) {
    f->state = MONITOR_FILTER_INSTALLED;
    changed();
  } else {
    f->index = 0;
    f->deadline = now + kRetryMs;
    --f->retries;
  }
}

void installed(MonitorSectionFilter *f, const MonitorFilterVariant *v, int64_t now) {
  if (f->index <= 0 || now < f->deadline + f->timeout) return;
  if (v->oneShotTimeout && has(f, MONITOR_FILTER_ONE_SHOT)) {
    f->state = MONITOR_FILTER_VERSION;
  } else if (f->interval > 0) {
    f->deadline = now + f->interval;
    removeInstalled(f, v, "TIMEOUT");
  } else {
    f->state = MONITOR_FILTER_IDLE;
  }
}

void complete(MonitorSectionFilter *f, const MonitorFilterVariant *v, int64_t now) {
  f->deadline = now + f->interval;
  if (f->index > 0 && f->interval > 0)
    removeInstalled(f, v, "07");
  else
    f->state = MONITOR_FILTER_IDLE;
}

// Rewrites the installed entry so that only a section of another version passes.
void versionFilter(MonitorSectionFilter *f, const MonitorFilterVariant *v, int64_t now) {
  if (!v->versionChange) {
    f->state = MONITOR_FILTER_COMPLETE;
    return;
  }
  if (f->index <= 0 || !has(f, MONITOR_FILTER_SEEN)) return;
  DvbSiManager *manager = si();
  const int uses = DvbSiManager_getFilterUseCount(manager, f->index);
  DvbFilterRequest *entry = uses > 0 ? DvbSiManager_getFilterInfo(manager, f->index) : nullptr;
  if (!entry) return;
  f->flags &= ~MONITOR_FILTER_SEEN;
  DVBC_LOG("%s filter oppsite table_id = 0x%x,pid = 0x%x\n", prefix(v), f->tableId, f->pid);
  f->deadline = now + f->interval;
  entry->pid = f->pid;
  entry->owner = f;
  entry->callback = f->callback;
  entry->tableId = f->tableId;
  entry->tableIdMask = 0xFF;
  entry->bufferSize = kBufferSize;
  entry->tableIdExtension = 0xFFFF;
  entry->extensionMask = 0xFFFF;
  entry->flags |= kVersionFilterFlag;
  std::memset(entry->match, 0, sizeof entry->match);
  std::memset(entry->mask, 0, sizeof entry->mask);
  std::memset(entry->negate, 0, sizeof entry->negate);
  entry->match[0] = f->tableId;
  entry->mask[0] = 0xFF;
  entry->match[5] = f->versionByte & kVersionBits;
  entry->mask[5] = kVersionBits;
  entry->negate[5] = kVersionBits;
  f->state = MONITOR_FILTER_IDLE;
  if (v->onVersionFilter) v->onVersionFilter(v->context, f);
  if (dvbcore_changeFilter(static_cast<uintptr_t>(uses), entry) == 0)
    DVBC_LOG("%s change filter index = %d\n", prefix(v), f->index);
}

}  // namespace

extern "C" DvbFilterRequest MonitorSectionFilter_request(const MonitorSectionFilter *f, uint32_t kind, void *owner) {
  DvbFilterRequest r{};
  r.flags = kind;
  r.owner = owner;
  r.callback = f->callback;
  r.pid = f->pid;
  r.tableId = f->tableId;
  r.tableIdMask = 0xFF;
  r.match[0] = f->tableId;
  r.mask[0] = 0xFF;
  r.bufferSize = kBufferSize;
  return r;
}

extern "C" void MonitorSectionFilter_keepDeadline(MonitorSectionFilter *f, uintptr_t p1, uintptr_t p2) {
  if (p1 == 2 && p2) {
    auto *deadline = reinterpret_cast<int64_t *>(p2);
    if (f->deadline > 0 && f->deadline < *deadline) *deadline = f->deadline;
  } else if (p1 == 3 && f->deadline > 0) {
    f->deadline -= static_cast<int64_t>(p2);
  }
}

extern "C" void MonitorSectionFilter_arm(MonitorSectionFilter *f, uint16_t pid, uint8_t tableId, void *owner,
                                         DvbFilterCallback callback, int64_t interval, uint16_t remind,
                                         uint32_t timeoutLow, uint32_t timeoutHigh, uint16_t retries) {
  if (!f) return;
  f->callback = callback;
  f->state = MONITOR_FILTER_WAITING;
  f->pid = pid;
  f->tableId = tableId;
  f->interval = interval;
  f->remind = remind;
  f->timeout = static_cast<int64_t>((static_cast<uint64_t>(timeoutHigh) << 32) | timeoutLow);
  f->owner = owner;
  f->deadline = dvbsi_nowMs();
  f->retries = retries;
  f->flags |= MONITOR_FILTER_ARMED | MONITOR_FILTER_ENABLED;
  f->flags &= ~(MONITOR_FILTER_SEEN | MONITOR_FILTER_ONE_SHOT);
  if (interval == 0) f->flags |= MONITOR_FILTER_ONE_SHOT;
}

extern "C" int MonitorSectionFilter_proc(MonitorSectionFilter *f, const MonitorFilterVariant *v, int message,
                                         uintptr_t p1, uintptr_t p2) {
  if (!f || !v) return 0;
  if (message == 1) {
    MonitorSectionFilter_keepDeadline(f, p1, p2);
    return 0;
  }
  if (message == 1010 && !v->stepOn1010) return 0;
  if (v->beforeStep) v->beforeStep(v->context, f);
  if (v->skipWhileDisabled && !has(f, MONITOR_FILTER_ENABLED)) return 0;
  const int64_t now = dvbsi_nowMs();
  switch (f->state) {
    case MONITOR_FILTER_WAITING: install(f, v, now); break;
    case MONITOR_FILTER_INSTALLED: installed(f, v, now); break;
    case MONITOR_FILTER_COMPLETE: complete(f, v, now); break;
    case MONITOR_FILTER_VERSION: versionFilter(f, v, now); break;
    default: break;
  }
  return 0;
}

extern "C" void MonitorSectionFilter_stop(MonitorSectionFilter *f, const MonitorFilterVariant *v) {
  if (!f || !v || f->index <= 0) return;
  DVBC_LOG("%s[%s] removeFilter  pid= 0x%x,table_id = 0x%x\n", prefix(v), v->tag ? v->tag : "", f->pid, f->tableId);
  DvbSiManager_removeFilter(si(), f->index);
  f->index = 0;
  f->state = MONITOR_FILTER_IDLE;
  f->flags &= ~(MONITOR_FILTER_ARMED | MONITOR_FILTER_ONE_SHOT | MONITOR_FILTER_ENABLED);
  f->deadline = 0;
}

extern "C" void MonitorSectionFilter_start(MonitorSectionFilter *f, const MonitorFilterVariant *v) {
  if (!f || !v || f->index > 0 || f->state == MONITOR_FILTER_WAITING) return;
  DVBC_LOG("%s[%s] start  pid= 0x%x,table_id = 0x%x\n", prefix(v), v->tag ? v->tag : "", f->pid, f->tableId);
  f->state = MONITOR_FILTER_WAITING;
  f->index = 0;
  f->flags &= ~(MONITOR_FILTER_ARMED | MONITOR_FILTER_ONE_SHOT);
  f->flags |= MONITOR_FILTER_ENABLED;
  f->deadline = 0;
}

extern "C" void MonitorSectionFilter_noteSection(MonitorSectionFilter *f, const uint8_t *section, int length) {
  if (!f || !section || length < 6) return;
  f->versionByte = section[5];
  f->flags |= MONITOR_FILTER_SEEN;
}
