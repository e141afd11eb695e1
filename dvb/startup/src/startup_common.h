// What the boot-time table tasks share: their start-up frequency list, the start-up manager's
// table, the configuration readers, and the content operations that are the same in every
// table task.
#ifndef STARTUP_COMMON_H
#define STARTUP_COMMON_H

#include <cstdint>
#include <new>
#include <vector>

#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_startup.h"
#include "startup_task.h"

namespace startup {

constexpr uint32_t kSameFrequency = 4096;
inline bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kSameFrequency; }

// The frequencies a task works on; each is offered and taken once.
class FrequencyList {
 public:
  // Adds the frequency unless one within 4096 is listed already.
  void add(uint32_t frequency);
  // Marks every untaken entry near the offer taken: true when one was.
  bool take(uint32_t frequency);
  // Whether an untaken entry lies near the frequency.
  bool wants(uint32_t frequency) const;
  int size() const { return static_cast<int>(entries_.size()); }

 private:
  struct Entry {
    uint32_t frequency;
    bool taken;
  };
  std::vector<Entry> entries_;
};

// The configured start-up frequencies of a table task: `countItem` entries of the indexed
// record item `recordItem`, whose frequency `field` reads (0 stands for the main frequency).
int32_t configItem(DvbSiManager *si, int item);
// The record of index i of an indexed item, or null.
const void *indexedRecord(DvbSiManager *si, int item, int32_t index);
template <typename Record>
FrequencyList readFrequencies(DvbSiManager *si, int countItem, int recordItem,
                              int (*field)(const Record *record, int32_t id, uint32_t *out), int32_t fieldId) {
  FrequencyList list;
  const int32_t count = configItem(si, countItem);
  for (int32_t i = 0; i < count; ++i) {
    const auto *record = static_cast<const Record *>(indexedRecord(si, recordItem, i));
    if (!record) continue;
    uint32_t frequency = 0;
    field(record, fieldId, &frequency);
    list.add(frequency != 0 ? frequency : static_cast<uint32_t>(configItem(si, 4)));
  }
  return list;
}

// The start-up manager's table (null: not installed).
const DvbStartupAppNeighbour *app();
// Registers the content: its index, or -1 (logged once per process without the table).
int registerContent(const char *name, const DvbStartUpContentOps *ops, uint32_t flags);
void taskFinished(int index, int message, intptr_t value);

// Logs the filter a new arm would replace.
void noteInstalled(const MonitorSectionFilter &filter);

// The operations every table task has in the same shape. M has `filter`, `variant`,
// `lockStart` and `frequencies`; Me is the process-wide task pointer.
template <typename M, M *&Me>
struct TableTask {
  static void *getHandle(void *) { return Me; }
  static int stop(void *handle) {
    if (auto *me = static_cast<M *>(handle)) DvbStartUpTask_stop(&me->filter, &me->variant);
    return 0;
  }
  static int proc(void *handle, int message, uintptr_t p1, uintptr_t p2) {
    auto *me = static_cast<M *>(handle);
    return me ? DvbStartUpTask_proc(&me->filter, &me->variant, message, p1, p2) : 0;
  }
  static int start(void *handle) {
    auto *me = static_cast<M *>(handle);
    if (me && DvbStartUpTask_start(&me->filter, &me->variant)) me->lockStart = dvbsi_nowMs();
    return 0;
  }
  static int destroy(void *handle);
  static int reserved(void *) { return 0; }
  static int onEvent(void *, int, intptr_t) { return 1; }
  // Kind 1: the uintptr_t frequency at out becomes 1 when the task would work there, else 0.
  static int getValue(void *, int kind, void *out) {
    M *me = Me;
    if (kind != 1 || !out) return 1;
    auto *word = static_cast<uintptr_t *>(out);
    const auto frequency = static_cast<uint32_t>(*word);
    const bool works = me && (((me->filter.flags & MONITOR_FILTER_ENABLED) && near(me->filter.frequency, frequency)) ||
                              me->frequencies.wants(frequency));
    *word = works ? 1 : 0;
    return 1;
  }
  static int64_t lockStartOf(void *context) { return static_cast<M *>(context)->lockStart; }
  // What every table task's variant holds: its tag, the 100 ms retry delay, the task's lock
  // start and end.
  static DvbStartUpTaskVariant variant(M *me, const char *tag, void (*finished)(void *context, int lockFailure)) {
    DvbStartUpTaskVariant v{};
    v.tag = tag;
    v.retryDelay = 100;
    v.context = me;
    v.lockStart = lockStartOf;
    v.finished = finished;
    return v;
  }
};

void removeHeld(MonitorSectionFilter &filter, const char *tag);

// A new task of the process (Me) registered under `name`, when `wanted` and none exists yet.
// Null (nothing kept) when it cannot be made or registered.
template <typename M, M *&Me>
M *create(DvbSiManager *si, bool wanted, const char *name, const DvbStartUpContentOps *ops) {
  if (!wanted || Me) return nullptr;
  auto *me = new (std::nothrow) M;
  if (!me) return nullptr;
  me->si = si;
  Me = me;
  me->contentIndex = registerContent(name, ops, 0);
  if (me->contentIndex < 0) {
    Me = nullptr;
    delete me;
    return nullptr;
  }
  me->filter.state = MONITOR_FILTER_IDLE;
  return me;
}

template <typename M, M *&Me>
int TableTask<M, Me>::destroy(void *handle) {
  auto *me = static_cast<M *>(handle);
  if (!me) return 0;
  removeHeld(me->filter, me->variant.tag);
  if (Me == me) Me = nullptr;
  delete me;
  return 0;
}

}  // namespace startup

#endif
