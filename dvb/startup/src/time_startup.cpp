// The TDT and TOT start-up tasks: both race for the broadcast time while the box boots. The
// first to get its table sends the time record (DVB message 1012) and tells the other, through
// the start-up manager, that the time is set; from then on both refuse every offer.
#include "dvb_delivery.h"
#include "dvb_tdt.h"
#include "dvb_time_monitor.h"
#include "dvbc_log.h"
#include "startup_common.h"

namespace {

enum : int { kPid = 0x14, kInterval = 60000, kRetryDelay = 500, kLockLimit = 5000, kEndDelay = 500 };

struct TimeTask;

// What differs between the two tasks.
struct TimeTable {
  const char *name;
  const char *tag;
  uint8_t tableId;
  uint32_t timeSetBit;  // the task's own bit for "the time is set"
  int timeoutItem;
  int notifyOther;  // the start-up manager's kind that reaches the other task
  int ownEvent;     // the kind through which the other task reaches this one
  TimeTask *&me;
  DvbFilterCallback parser;
};

struct TimeTask {
  DvbSiManager *si = nullptr;
  int64_t collectTimeout = 0;
  int64_t lockStart = 0;
  uint32_t flags = 0;
  int contentIndex = -1;
  MonitorSectionFilter filter{};
  uint32_t previousFrequency = 0;
  bool tuneComing = false;  // the last offer was taken: the manager tunes for it
  DvbStartUpTaskVariant variant{};
  const TimeTable *table = nullptr;
};

TimeTask *g_tdt = nullptr;
TimeTask *g_tot = nullptr;

extern const TimeTable kTdt;
extern const TimeTable kTot;

bool timeSet(const TimeTask *me) { return (me->flags & me->table->timeSetBit) != 0; }
unsigned stamp(int64_t now) { return static_cast<unsigned>(now); }

void removeFilter(TimeTask *me, const char *why, int64_t now) {
  MonitorSectionFilter &f = me->filter;
  DVBC_LOG("%s%s removeFilter  pid= 0x%x,table_id = 0x%x,time = %u\n", me->table->tag, why, f.pid, f.tableId,
           stamp(now));
  DvbSiManager_removeFilter(DvbSiManager_getHandle(), f.index);
  f.index = 0;
}

// The task ended: the time is taken as set when three filters were refused, so that no later
// offer arms it again.
void finished(void *context, int) {
  auto *me = static_cast<TimeTask *>(context);
  if (me->filter.retries == 0 && me->filter.index <= 0) me->flags |= me->table->timeSetBit;
  startup::taskFinished(me->contentIndex, 0, 0);
}

int64_t lockStartOf(void *context) { return static_cast<TimeTask *>(context)->lockStart; }

int offerFrequency(void *handle, uint32_t frequency) {
  auto *me = static_cast<TimeTask *>(handle);
  if (!me) return 0;
  if (timeSet(me)) {
    me->filter.flags &= ~MONITOR_FILTER_ENABLED;
    return 0;
  }
  const uint32_t previous = me->previousFrequency;
  me->previousFrequency = frequency;
  startup::noteInstalled(me->filter);
  MonitorSectionFilter_arm(&me->filter, kPid, me->table->tableId, nullptr, me->table->parser, kInterval, 1,
                           static_cast<uint32_t>(me->collectTimeout), 0, 3);
  me->filter.state = MONITOR_FILTER_IDLE;
  me->filter.frequency = frequency;
  me->lockStart = dvbsi_nowMs();
  // The TDT takes a frequency offered again, the TOT a new one.
  const bool accepted = me->table == &kTdt ? frequency == previous : frequency != previous;
  me->tuneComing = accepted;
  DVBC_LOG("%s monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", me->table->tag,
           accepted ? 1 : 0, 1, 1, accepted ? "monitor active" : "stop monitor");
  return accepted ? 1 : 0;
}

// The table is in: the filter comes down, the time is set here and the other task is told.
void tableTaken(TimeTask *me, int64_t now) {
  MonitorSectionFilter &f = me->filter;
  if (f.index > 0 || me->table == &kTot) removeFilter(me, "[07]", now);
  f.index = 0;
  f.state = STARTUP_TASK_FINISHED;
  f.deadline = now + kEndDelay;
  me->flags |= me->table->timeSetBit;
  f.flags &= ~MONITOR_FILTER_ENABLED;
  if (const DvbStartupAppNeighbour *app = startup::app(); app && app->dispatch) app->dispatch(me->table->notifyOther, 1);
}

int proc(void *handle, int message, uintptr_t p1, uintptr_t p2) {
  auto *me = static_cast<TimeTask *>(handle);
  if (!me) return 0;
  MonitorSectionFilter &f = me->filter;
  if (message == 1) return DvbStartUpTask_proc(&f, &me->variant, message, p1, p2);
  const int64_t now = dvbsi_nowMs();
  // A switch or a failed tune takes a held filter down before anything else.
  if ((message == 1009 || message == 1010) && f.index > 0) removeFilter(me, "", now);
  if (message == 1009 || message == 1010) me->tuneComing = false;
  if (message == 1009 && me->table == &kTdt) f.spare = 0;
  if (message == 1009 && (f.flags & MONITOR_FILTER_ENABLED)) f.state = MONITOR_FILTER_WAITING;
  if (message == 1010 && (f.flags & MONITOR_FILTER_ENABLED)) {
    f.state = STARTUP_TASK_FINISHED;
    f.flags &= ~MONITOR_FILTER_ENABLED;
  }
  if (f.state == MONITOR_FILTER_COMPLETE) {
    tableTaken(me, now);
    return 0;
  }
  if (f.state == MONITOR_FILTER_INSTALLED && now >= f.deadline + f.timeout) {
    f.deadline = now + kEndDelay;
    removeFilter(me, "[TIMEOUT]", now);
    f.state = STARTUP_TASK_FINISHED;
    f.flags &= ~MONITOR_FILTER_ENABLED;
    return 0;
  }
  return DvbStartUpTask_proc(&f, &me->variant, 0, p1, p2);
}

// A time section through the one validated parser: a refused section leaves the task waiting.
int parse(TimeTask *me, void *filter, const uint8_t *s, int length) {
  if (!me || filter != &me->filter || !s || length < 1 || s[0] != me->table->tableId) return -1;
  const bool tdt = me->table == &kTdt;
  if (length >= 3) {
    const int sectionLength = (s[1] & 0x0F) << 8 | s[2];
    if (tdt ? sectionLength + 3 != 8 : sectionLength + 3 <= 10) DVBC_LOG("[DVBCORE][DVBCORE]ERR!!!\n");
  }
  DvbTimeRecord record{};
  int entries = 0;
  const int result = tdt ? DvbTime_parseTdt(s, length, &record) : DvbTime_parseTot(s, length, &record, &entries);
  if (result != DVB_TIME_OK) {
    DVBC_LOG("%s section rejected (%s), the time is not set\n", me->table->tag, DvbTime_refusal(result));
    return -1;
  }
  me->filter.state = MONITOR_FILTER_COMPLETE;
  DvbSiManager_setProperty(me->si, 519, 1);
  DvbSiManager_ioctl(me->si, 1012, reinterpret_cast<uintptr_t>(&record));
  const unsigned now = stamp(dvbsi_nowMs());
  if (tdt) {
    DvbSiManager_setProperty(me->si, 519, 1);
    DVBC_LOG("%s[TDT ready] set system time now!!\n", me->table->tag);
    DeliverySystem *current = nullptr;
    DvbSiManager_getProperty(me->si, 503, &current);
    if (current) DeliverySystem_setProperty(current, DELIVERY_PROP_TIME_FLAG, 1);
    DVBC_LOG("%s time=%d/%d/%d %02d:%02d:%02d   startTime=%u tmnow=%u\n", me->table->tag, record.year, record.month,
             record.day, record.hour, record.minute, record.second, stamp(me->filter.deadline), now);
    return 1;
  }
  DVBC_LOG("%s LocalTimeOffset entries=%d\n", me->table->tag, entries);
  DVBC_LOG("%s time=%d/%d/%d %02d:%02d:%02d   localTimeOffset=%d tmnow=%u\n", me->table->tag, record.year,
           record.month, record.day, record.hour, record.minute, record.second, record.offset, now);
  return 0;
}

int tdtSection(void *filter, const uint8_t *section, int length) { return parse(g_tdt, filter, section, length); }
int totSection(void *filter, const uint8_t *section, int length) { return parse(g_tot, filter, section, length); }

const TimeTable kTdt = {"TDT", "[STARTUP][TDT]", 0x70, 1u << 1, 77, 9, 8, g_tdt, tdtSection};
const TimeTable kTot = {"TOT", "[STARTUP][TOT]", 0x73, 1u << 0, 78, 8, 9, g_tot, totSection};

template <const TimeTable &T>
struct Ops {
  static void *getHandle(void *) { return T.me; }
  static int stop(void *handle) {
    if (auto *me = static_cast<TimeTask *>(handle)) DvbStartUpTask_stop(&me->filter, &me->variant);
    return 0;
  }
  // A start finding its filter still installed on the tuned stream, armed again by a refused
  // offer, has no tune to wait for: it would only sit out the lock limit (and leave the filter
  // installed after its end). It ends at once and takes the filter down; the time monitors read
  // the time from that stream after the start-up.
  static int start(void *handle) {
    auto *me = static_cast<TimeTask *>(handle);
    if (!me) return 0;
    MonitorSectionFilter &f = me->filter;
    if (f.index > 0 && f.state == MONITOR_FILTER_IDLE && !me->tuneComing) {
      removeFilter(me, "start", dvbsi_nowMs());
      f.state = STARTUP_TASK_FINISHED;
      f.flags &= ~MONITOR_FILTER_ENABLED;
      return 0;
    }
    if (DvbStartUpTask_start(&f, &me->variant)) me->lockStart = dvbsi_nowMs();
    return 0;
  }
  static int destroy(void *handle) {
    auto *me = static_cast<TimeTask *>(handle);
    if (!me) return 0;
    startup::removeHeld(me->filter, me->table->tag);
    if (T.me == me) T.me = nullptr;
    delete me;
    return 0;
  }
  static int reserved(void *) { return 0; }
  // TDT kind 8: whether the time is set.
  static int getValue(void *, int kind, void *out) {
    if (&T == &kTdt && kind == 8 && out && T.me) *static_cast<uintptr_t *>(out) = timeSet(T.me) ? 1 : 0;
    return 1;
  }
  // The other task set the time: this one stops looking (its end is told at the next proc).
  static int onEvent(void *, int kind, intptr_t value) {
    TimeTask *me = T.me;
    if (!me || kind != T.ownEvent) return 1;
    if (value == 0) {
      me->flags &= ~T.timeSetBit;
      return 1;
    }
    me->flags |= T.timeSetBit;
    MonitorSectionFilter &f = me->filter;
    if (!(f.flags & MONITOR_FILTER_ENABLED)) return 1;
    if (f.index > 0) removeFilter(me, "stop", dvbsi_nowMs());
    f.state = STARTUP_TASK_FINISHED;
    f.flags &= ~MONITOR_FILTER_ENABLED;
    return 1;
  }
  static constexpr DvbStartUpContentOps kOps = {getHandle, stop,     offerFrequency, proc,   start,
                                                destroy,   reserved, getValue,       onEvent};
};

int init(DvbSiManager *si, const TimeTable &t, const DvbStartUpContentOps *ops, const char *line) {
  TimeTask *me = nullptr;
  if (&t == &kTdt)
    me = startup::create<TimeTask, g_tdt>(si, true, t.name, ops);
  else
    me = startup::create<TimeTask, g_tot>(si, true, t.name, ops);
  if (!me) return 0;
  me->table = &t;
  me->collectTimeout = startup::configItem(si, 115) == 0 ? 1000 : startup::configItem(si, t.timeoutItem);
  DvbStartUpTaskVariant &v = me->variant;
  v.tag = t.tag;
  v.kind = 0x1;
  v.retryDelay = kRetryDelay;
  v.lockLimit = kLockLimit;
  v.finishWhenRefused = 1;
  v.context = me;
  v.lockStart = lockStartOf;
  v.finished = finished;
  DVBC_LOG("%s", line);
  return 0;
}

}  // namespace

extern "C" int DvbTdtStartup_init(void *siManager) {
  return init(static_cast<DvbSiManager *>(siManager), kTdt, &Ops<kTdt>::kOps,
              "[STARTUP][TDT] DvbTdtStartup_init....................\n");
}

extern "C" int DvbTotStartup_init(void *siManager) {
  return init(static_cast<DvbSiManager *>(siManager), kTot, &Ops<kTot>::kOps,
              "[STARTUP][TOT]DvbTotStartup_init...................\n");
}

extern "C" int DvbTdtStartup_onSection(void *filter, const uint8_t *section, int length) {
  return tdtSection(filter, section, length);
}
extern "C" int DvbTotStartup_onSection(void *filter, const uint8_t *section, int length) {
  return totSection(filter, section, length);
}
extern "C" const DvbStartUpContentOps *DvbTdtStartup_ops(void) { return g_tdt ? &Ops<kTdt>::kOps : nullptr; }
extern "C" const DvbStartUpContentOps *DvbTotStartup_ops(void) { return g_tot ? &Ops<kTot>::kOps : nullptr; }
extern "C" MonitorSectionFilter *DvbTdtStartup_filter(void) { return g_tdt ? &g_tdt->filter : nullptr; }
extern "C" MonitorSectionFilter *DvbTotStartup_filter(void) { return g_tot ? &g_tot->filter : nullptr; }
