// The engine layer of the DVB core (libdvbcore_engine): the SI manager and its processing,
// properties, tuning, reception, services, private data requests, addresses and downloads,
// the DVB timers and alarms, and the VOD data manager. It runs on the "dvb-si" loop under the
// dvbcore lock; the "dvbcore" table's callers on other threads take the lock first. It calls
// the network layer and those below it; what it needs of the layers above (the search's start
// and end, the saved set's recovery, the NIT, BAT and search entries) comes through the seams
// (dvbsi_parts.h), and the shell record's locks and handles are its own (dvb_si_core_lock.cpp).
//
// DVB timers and alarms (see dvb_alarm_and_timer.h). Both registries are circular doubly
// linked lists with a head; entries come from a pool of 64 and, beyond it, from the dvbcore
// heap. Due times stay 64-bit throughout, so an alarm is never compared against a wrapped
// 32-bit clock.
#include "dvb_alarm_and_timer.h"

#include <cstring>

#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"

namespace {

constexpr const char *kErr = "[DVBCORE][DVBCORE]ERR!!!\n";

template <typename T>
struct Registry {
  T active;  // head of the active list
  T free;    // head of the free list
  T pool[DVB_TIMER_POOL];
  bool ready = false;

  static void makeEmpty(T &head) { head.next = head.prev = &head; }
  static void unlink(T *e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = e;
  }
  static void insertBefore(T *at, T *e) {
    e->next = at;
    e->prev = at->prev;
    at->prev->next = e;
    at->prev = e;
  }
  bool pooled(const T *e) const { return e >= pool && e < pool + DVB_TIMER_POOL; }
  void init() {
    makeEmpty(active);
    makeEmpty(free);
    for (T &e : pool) {
      std::memset(&e, 0, sizeof e);
      insertBefore(&free, &e);
    }
    ready = true;
  }
  T *take() {
    if (!ready) init();
    T *e;
    if (free.next != &free) {
      e = free.next;
      unlink(e);
    } else {
      e = static_cast<T *>(DVBC_CALLOC(1, sizeof(T)));
      if (!e) return nullptr;
    }
    e->next = e->prev = e;
    return e;
  }
  void release(T *e) {
    unlink(e);
    if (pooled(e)) {
      std::memset(e, 0, sizeof *e);
      insertBefore(&free, e);
    } else {
      DVBC_FREE(e);
    }
  }
  void exit() {
    if (!ready) return;
    if (active.next != &active) DVBC_LOG("%s", kErr);
    while (active.next != &active) release(active.next);
    ready = false;
  }
};

Registry<DvbTimer> g_timers;
Registry<DvbAlarm> g_alarms;

uint64_t nowMs() { return static_cast<uint64_t>(sdk_time_getMs()); }

// Inserts after every alarm due at the same time or earlier.
void insertInOrder(DvbAlarm *alarm) {
  DvbAlarm *at = g_alarms.active.next;
  while (at != &g_alarms.active && at->due <= alarm->due) at = at->next;
  Registry<DvbAlarm>::insertBefore(at, alarm);
}

}  // namespace

extern "C" void DvbTimer_init(void) { g_timers.init(); }
extern "C" void DvbTimer_exit(void) { g_timers.exit(); }

extern "C" DvbTimer *DvbTimer_register(void *priv, DvbTimerCallback callback) {
  if (!callback) return nullptr;
  DvbTimer *t = g_timers.take();
  if (!t) {
    DVBC_LOG("%s", kErr);
    return nullptr;
  }
  t->priv = priv;
  t->callback = callback;
  Registry<DvbTimer>::insertBefore(&g_timers.active, t);
  DVBC_LOG("[DvbTimer_register] priv: %x, fn: %x, timer: %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(priv)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(t)));
  return t;
}

extern "C" int DvbTimer_unregister(DvbTimer *timer) {
  if (!timer) return -1;
  DVBC_LOG("[DvbTimer_unregister] timer: %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(timer)));
  g_timers.release(timer);
  return 0;
}

extern "C" void DvbTimer_tick(void) {
  if (!g_timers.ready) return;
  DvbTimer *t = g_timers.active.next;
  while (t != &g_timers.active) {
    DvbTimer *next = t->next;  // the callback may unregister its own timer
    if (t->callback) t->callback(t->priv, 0, 0, 0);
    t = next;
  }
}

extern "C" int DvbTimer_isPooled(const DvbTimer *timer) { return timer && g_timers.pooled(timer) ? 1 : 0; }

extern "C" void DvbAlarm_init(void) { g_alarms.init(); }
extern "C" void DvbAlarm_exit(void) { g_alarms.exit(); }

extern "C" DvbAlarm *DvbAlarm_add(void *priv, uint64_t due, DvbTimerCallback callback) {
  if (!callback || due < nowMs()) return nullptr;
  DvbAlarm *a = g_alarms.take();
  if (!a) {
    DVBC_LOG("%s", kErr);
    return nullptr;
  }
  a->priv = priv;
  a->callback = callback;
  a->due = due;
  insertInOrder(a);
  return a;
}

extern "C" int DvbAlarm_setTime(DvbAlarm *alarm, uint64_t due) {
  if (!alarm) return -1;
  Registry<DvbAlarm>::unlink(alarm);
  alarm->due = due;
  insertInOrder(alarm);
  return 0;
}

extern "C" int DvbAlarm_remove(DvbAlarm *alarm) {
  if (!alarm) return -1;
  g_alarms.release(alarm);
  return 0;
}

extern "C" void DvbAlarm_check(void) {
  if (!g_alarms.ready) return;
  const uint64_t now = nowMs();
  while (g_alarms.active.next != &g_alarms.active && g_alarms.active.next->due <= now) {
    DvbAlarm *a = g_alarms.active.next;
    // Out of the list before its callback runs, so the callback may add or remove others.
    Registry<DvbAlarm>::unlink(a);
    if (a->callback) a->callback(a->priv, 0, 0, 0);
    g_alarms.release(a);
  }
}

extern "C" void DvbAlarm_adjust(int subCode, uintptr_t value) {
  if (!g_alarms.ready) return;
  if (subCode == 2) {
    auto *deadline = reinterpret_cast<uint64_t *>(value);
    if (!deadline) return;
    for (DvbAlarm *a = g_alarms.active.next; a != &g_alarms.active; a = a->next)
      if (a->due < *deadline) *deadline = a->due;
  } else if (subCode == 3) {
    const uint64_t delta = static_cast<uint32_t>(value);
    for (DvbAlarm *a = g_alarms.active.next; a != &g_alarms.active; a = a->next)
      a->due = a->due > delta ? a->due - delta : 0;
  }
}
