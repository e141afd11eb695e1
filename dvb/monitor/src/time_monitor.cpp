// The TDT and TOT monitors: one implementation, two tables.
#include "dvb_time_monitor.h"

#include <vector>

#include "dvb_delivery.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_tdt.h"
#include "dvbc_log.h"
#include "monitor_deliveries.h"
#include "monitor_filter.h"
#include "monitor_interface.h"
#include "monitor_records.h"

namespace {

constexpr char kTag[] = "[DVBCORE][DVBMONITOR]";
constexpr uint16_t kPid = 0x14;
constexpr uint16_t kForever = 0xFFFF;
constexpr int kEntryGrowth = 4;

// The remind times left on one frequency.
struct FrequencyEntry {
  uint32_t frequency;
  uint16_t remindLeft;
};

// What tells the two tables apart.
struct Table {
  const char *tag;      // "TDT" or "TOT"
  uint8_t tableId;
  const char *nullOwner;  // the log line of a section without an owner entry
  int remindItem, intervalItem, timeoutItem, monitorFlagId, searchFlagId;
  int taken;            // the callback's answer for a section taken
  DvbFilterCallback callback;
};

struct TimeMonitor {
  const Table *table = nullptr;
  DvbSiManager *si = nullptr;
  uint16_t remindTimes = 0;
  int64_t interval = 0, timeout = 0;  // ms
  std::vector<monitor::Delivery> monitorDeliveries, searchDeliveries;
  int32_t count = 0, capacity = 0;
  FrequencyEntry **entries = nullptr;
  MonitorSectionFilter filter{};
  MonitorFilterVariant variant{};

  ~TimeMonitor() {
    for (int i = 0; i < count; ++i) DVBC_FREE(entries[i]);
    DVBC_FREE(entries);
  }
};

TimeMonitor *g_tdt = nullptr;
TimeMonitor *g_tot = nullptr;

FrequencyEntry *findEntry(TimeMonitor *me, uint32_t frequency) {
  for (int i = 0; i < me->count; ++i)
    if (monitor::nearFrequency(me->entries[i]->frequency, frequency)) return me->entries[i];
  return nullptr;
}

// The entry of the frequency, appended with the configured remind times when there is none;
// null when it cannot be made.
FrequencyEntry *takeEntry(TimeMonitor *me, uint32_t frequency) {
  if (FrequencyEntry *e = findEntry(me, frequency)) return e;
  FrequencyEntry *e = monitor::appendZeroed(me->entries, me->count, me->capacity, kEntryGrowth);
  if (!e) {
    DVBC_LOG("%s[%s] no entry for frequency 0x%x, not watched\n", kTag, me->table->tag, frequency);
    return nullptr;
  }
  e->frequency = frequency;
  e->remindLeft = me->remindTimes;
  return e;
}

// ---- The interface: one set of entries per table ----

template <TimeMonitor *&Me>
struct Ops {
  static int restart(void *handle, uint32_t frequency, int standby) {
    auto *me = static_cast<TimeMonitor *>(handle);
    if (!me) return 0;
    const char *tag = me->table->tag;
    monitor::removeInstalled(me->si, me->filter);
    if (standby) return monitor::standbyRestart(me->si, me->filter, kTag, tag);
    const monitor::DeliveryCheck check =
        monitor::checkDeliveries(me->monitorDeliveries, me->searchDeliveries, frequency);
    const int checkB = check.searchFlag;
    int monitorFlag = check.watch();
    FrequencyEntry *entry = takeEntry(me, frequency);
    if (!entry) monitorFlag = 0;
    if (monitorFlag && entry->remindLeft > 0) {
      MonitorSectionFilter_arm(&me->filter, kPid, me->table->tableId, entry, me->table->callback, me->interval,
                               entry->remindLeft, static_cast<uint32_t>(me->timeout),
                               static_cast<uint32_t>(static_cast<uint64_t>(me->timeout) >> 32), 3);
      me->filter.flags &= ~MONITOR_FILTER_RESTART_BITS;
    } else {
      monitorFlag = 0;
      me->filter.flags &= ~MONITOR_FILTER_ENABLED;
    }
    DVBC_LOG("%s[%s] monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kTag, tag, monitorFlag,
             entry ? entry->remindLeft : 0, checkB, monitorFlag ? "monitor active" : "stop monitor");
    return monitorFlag;
  }

  // The TDT starts again only while its filter is enabled.
  static int start(void *handle) {
    auto *me = static_cast<TimeMonitor *>(handle);
    if (!me) return 0;
    if (me->table->tableId == 0x70 && !(me->filter.flags & MONITOR_FILTER_ENABLED)) return 0;
    MonitorSectionFilter_start(&me->filter, &me->variant);
    return 0;
  }

  using Common = monitor::CommonOps<TimeMonitor, Me>;
  static constexpr DvbMonitorInterface kInterface = Common::with(restart, start);
};

// ---- The section ----

int onSection(TimeMonitor *me, void *filter, const uint8_t *s, int length) {
  if (!me || filter != &me->filter || me->filter.index <= 0) return -1;
  const Table &t = *me->table;
  auto *entry = static_cast<FrequencyEntry *>(me->filter.owner);
  if (!entry) {
    DVBC_LOG("%s", t.nullOwner);
    return -1;
  }
  if (entry->remindLeft == 0 || !s || length < 1 || s[0] != t.tableId) return -1;
  if (length >= 3) {
    const int sectionLength = (s[1] & 0x0F) << 8 | s[2];
    if (t.tableId == 0x70 ? sectionLength != 5 : sectionLength + 3 <= 10) DVBC_LOG("%sERR!!!\n", kTag);
  }
  DvbTimeRecord record{};
  const int result = t.tableId == 0x70 ? DvbTime_parseTdt(s, length, &record)
                                       : DvbTime_parseTot(s, length, &record, nullptr);
  if (result != DVB_TIME_OK) {
    DVBC_LOG("%s[%s] section rejected (%s), the time is not set\n", kTag, t.tag, DvbTime_refusal(result));
    return -1;
  }
  me->filter.state = MONITOR_FILTER_COMPLETE;
  DvbSiManager_setProperty(me->si, 519, 1);
  if (entry->remindLeft != kForever && !monitor::standbyMonitoring()) {
    --entry->remindLeft;
    if (me->filter.remind > 0) --me->filter.remind;
  }
  DvbSiManager_ioctl(me->si, 1012, reinterpret_cast<uintptr_t>(&record));
  const unsigned now = static_cast<unsigned>(dvbsi_nowMs());
  if (t.tableId == 0x70) {
    DvbSiManager_setProperty(me->si, 519, 1);
    DVBC_LOG("%s[TDT ready] set system time now!!\n", kTag);
    DeliverySystem *current = nullptr;
    DvbSiManager_getProperty(me->si, 503, &current);
    if (current) DeliverySystem_setProperty(current, DELIVERY_PROP_TIME_FLAG, 1);
    DVBC_LOG("%s[TDT] time=%d/%d/%d %02d:%02d:%02d   startTime=%d tmnow=%d\n", kTag, record.year, record.month,
             record.day, record.hour, record.minute, record.second, static_cast<int>(me->filter.deadline),
             static_cast<int>(now));
  } else {
    DVBC_LOG("%s[TOT] time=%d/%d/%d %02d:%02d:%02d   localTimeOffset=%d tmnow=%u\n", kTag, record.year, record.month,
             record.day, record.hour, record.minute, record.second, record.offset, now);
  }
  return t.taken;
}

int tdtSection(void *filter, const uint8_t *section, int length) { return onSection(g_tdt, filter, section, length); }
int totSection(void *filter, const uint8_t *section, int length) { return onSection(g_tot, filter, section, length); }

const Table kTdt = {"TDT", 0x70, "[DVBCORE][DVBMONITOR]ERR!!! pTdtInfo == NULL\n", 121, 129, 77, 379, 353, 1,
                    tdtSection};
const Table kTot = {"TOT", 0x73, "[DVBCORE][DVBMONITOR]ERR!!! ptotInfo == NULL\n", 122, 130, 78, 380, 354, 0,
                    totSection};

template <TimeMonitor *&Me>
int create(DvbMonitorMgr *manager, const Table &t) {
  TimeMonitor *me = manager ? Ops<Me>::Common::create(t.tag, &Ops<Me>::kInterface) : nullptr;
  if (!me) return -1;
  DvbSiManager *si = manager->si;
  me->table = &t;
  me->si = si;
  me->remindTimes = static_cast<uint16_t>(dvbsi_configItem(si, t.remindItem));
  me->interval = static_cast<int64_t>(static_cast<uint16_t>(dvbsi_configItem(si, t.intervalItem))) * 60000;
  me->timeout = dvbsi_configItem(si, t.timeoutItem);
  me->monitorDeliveries = monitor::monitorDeliveries(si, t.monitorFlagId);
  me->searchDeliveries = monitor::searchDeliveries(si, t.searchFlagId);
  me->variant.tag = t.tag;
  me->variant.requestFlags = 1;
  me->variant.stepOn1010 = 1;
  me->variant.testEnabled = 1;
  me->variant.installs = 1;
  me->variant.skipWhileDisabled = t.tableId == 0x70;
  me->variant.context = me;
  return 0;
}

int remindLeft(TimeMonitor *me, uint32_t frequency) {
  const FrequencyEntry *e = me ? findEntry(me, frequency) : nullptr;
  return e ? e->remindLeft : -1;
}

}  // namespace

extern "C" int TdtMonitor_create(DvbMonitorMgr *manager) { return create<g_tdt>(manager, kTdt); }
extern "C" int TotMonitor_create(DvbMonitorMgr *manager) { return create<g_tot>(manager, kTot); }
extern "C" int TdtMonitor_onSection(void *filter, const uint8_t *section, int length) {
  return tdtSection(filter, section, length);
}
extern "C" int TotMonitor_onSection(void *filter, const uint8_t *section, int length) {
  return totSection(filter, section, length);
}
extern "C" MonitorSectionFilter *TdtMonitor_filter(void) { return g_tdt ? &g_tdt->filter : nullptr; }
extern "C" MonitorSectionFilter *TotMonitor_filter(void) { return g_tot ? &g_tot->filter : nullptr; }
extern "C" int TdtMonitor_remindLeft(uint32_t frequency) { return remindLeft(g_tdt, frequency); }
extern "C" int TotMonitor_remindLeft(uint32_t frequency) { return remindLeft(g_tot, frequency); }

extern "C" const char *DvbTime_refusal(int result) {
  switch (result) {
    case DVB_TIME_SHORT: return "short";
    case DVB_TIME_BAD_MJD: return "bad MJD";
    case DVB_TIME_BAD_BCD: return "bad BCD time";
    default: return "not the table";
  }
}
