// The entries of a monitor's interface that every filter-driven monitor shares: its handle,
// stop, proc and start through its one section filter, and destroy. `M` holds `filter` and
// `variant`; `Me` is the monitor's instance pointer, cleared when the instance goes. A
// monitor gives its own restart (and start, getProperty, setProperty where it differs).
#ifndef MONITOR_INTERFACE_H
#define MONITOR_INTERFACE_H

#include <cstdint>
#include <new>

#include "dvb_monitor.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "monitor_filter.h"

namespace monitor {

template <typename M, M *&Me>
struct CommonOps {
  static void *getHandle(int) { return Me; }
  static int stop(void *handle) {
    if (auto *me = static_cast<M *>(handle)) MonitorSectionFilter_stop(&me->filter, &me->variant);
    return 0;
  }
  static int proc(void *handle, int message, uintptr_t p1, uintptr_t p2) {
    auto *me = static_cast<M *>(handle);
    return me ? MonitorSectionFilter_proc(&me->filter, &me->variant, message, p1, p2) : 0;
  }
  static int start(void *handle) {
    if (auto *me = static_cast<M *>(handle)) MonitorSectionFilter_start(&me->filter, &me->variant);
    return 0;
  }
  static int destroy(void *handle) {
    auto *me = static_cast<M *>(handle);
    if (!me) return 0;
    MonitorSectionFilter_stop(&me->filter, &me->variant);
    if (Me == me) Me = nullptr;
    delete me;
    return 0;
  }
  static int prepareSearch(void *, int32_t) { return 0; }
  static int getProperty(void *, int, void *) { return 1; }
  static int setProperty(void *, int, uintptr_t) { return 1; }

  // A new instance registered under `name` as Me; null (nothing kept) when it cannot be made
  // or registered.
  static M *create(const char *name, const DvbMonitorInterface *ops) {
    auto *me = new (std::nothrow) M;
    if (!me) return nullptr;
    Me = me;
    if (DvbMonitorMgr_register(name, ops) != 0) {
      Me = nullptr;
      delete me;
      return nullptr;
    }
    return me;
  }

  static constexpr DvbMonitorInterface with(int (*restart)(void *, uint32_t, int), int (*startFn)(void *) = start,
                                            int (*get)(void *, int, void *) = getProperty,
                                            int (*set)(void *, int, uintptr_t) = setProperty) {
    return {getHandle, restart, stop, proc, startFn, destroy, prepareSearch, get, set};
  }
};

// Takes an installed filter down without the state machine's bookkeeping (a restart's first
// step).
inline void removeInstalled(DvbSiManager *si, MonitorSectionFilter &filter) {
  if (filter.index <= 0) return;
  DvbSiManager_removeFilter(si, filter.index);
  filter.index = 0;
}

// A restart in standby of a monitor that never watches there: the standby items read, the
// filter's enabled bit cleared and the standby line logged (`prefix` and `tag` as in the
// monitor's other lines). 0.
inline int standbyRestart(DvbSiManager *si, MonitorSectionFilter &filter, const char *prefix, const char *tag) {
  const int standbyMonitor = dvbsi_configItem(si, 148);
  dvbsi_configItem(si, 151);
  filter.flags &= ~MONITOR_FILTER_ENABLED;
  DVBC_LOG("%s[%s][STANDBY] monitor_flag = (%d) check = (%d) result = '%s'\n", prefix, tag, 0, standbyMonitor,
           "stop monitor");
  return 0;
}

}  // namespace monitor

#endif
