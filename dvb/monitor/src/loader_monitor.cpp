// The loader monitor.
#include "dvb_loader_monitor.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "configure.h"
#include "descriptor_loop.h"
#include "dvb_delivery.h"
#include "dvb_loader.h"
#include "dvb_loader_desc.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "monitor_deliveries.h"
#include "monitor_filter.h"
#include "monitor_interface.h"
#include "monitor_playing.h"
#include "monitor_records.h"
#include "tavrix_porting.h"

namespace {

using monitor::be16;

constexpr char kTag[] = "[DVBCORE][DVBMONITOR]";
enum : int {
  kSections = 6,
  kForever = 0xFFFF,
  kTimeoutMs = 10000,
  kCheckMs = 10000,
  kRemindGrowth = 4,
  kNitPid = 0x10,
  kNitTable = 0x40,
  kBatPid = 0x11,
  kBatTable = 0x4A,
};
constexpr uint32_t kCheckPending = 1u << 0;

struct LoaderEntry {
  uint32_t frequency, symbolRate;  // frequency 0: the default entry
  uint16_t pid;
  uint8_t modulation, tableId;
};

struct RemindEntry {
  uint32_t frequency;
  uint16_t remindLeft;  // 0xFFFF: never counted down
};

struct LoaderMonitor {
  DvbSiManager *si = nullptr;
  DvbMonitorMgr *manager = nullptr;
  int64_t interval = 0;
  uint16_t remindTimes = 0;
  int32_t entryCount = 0;
  LoaderEntry **entries = nullptr;
  int32_t remindCount = 0, remindCapacity = 0;
  RemindEntry **reminds = nullptr;
  int64_t timeout = kTimeoutMs;
  MonitorSectionFilter filter{};
  uint8_t seenCount = 0;
  uint8_t seen[kSections] = {};
  int32_t operatorCode = 0;
  int64_t checkStart = 0, checkDeadline = 0;  // equal: the watchdog is not armed
  uint32_t flags = 0;
  MonitorFilterVariant variant{};

  ~LoaderMonitor() {
    for (int i = 0; i < entryCount; ++i) DVBC_FREE(entries[i]);
    DVBC_FREE(entries);
    for (int i = 0; i < remindCount; ++i) DVBC_FREE(reminds[i]);
    DVBC_FREE(reminds);
  }
};

LoaderMonitor *g_loader = nullptr;

bool among(int code, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

void clearBookkeeping(LoaderMonitor *me) {
  me->seenCount = 0;
  std::memset(me->seen, 0, sizeof me->seen);
}

DvbLoader *loaderRecord(LoaderMonitor *me) {
  DvbLoader *loader = nullptr;
  DvbSiManager_getProperty(me->si, 604, &loader);
  return loader;
}

bool watchdogArmed(const LoaderMonitor *me) { return me->checkDeadline != me->checkStart; }
void disarmWatchdog(LoaderMonitor *me) { me->checkDeadline = me->checkStart; }

void systemItem93() { tavrix_porting_system_set_info(93, "0", 2); }

// The check ends without an upgrade: the pages hear there is no upgrade information.
void noUpgradeInformation(LoaderMonitor *me, DvbLoader *loader) {
  DvbLoader_setProperty(loader, 18, 0);
  DvbLoader_setProperty(loader, 12, 0);
  DvbSiManager_ioctl(me->si, 8385, 0);
  me->flags &= ~kCheckPending;
  systemItem93();
}

// The first entry within 4096 of the frequency, else the default entry. The default entry
// ends the list, so it is the last one wherever it was configured.
LoaderEntry *loaderEntry(LoaderMonitor *me, uint32_t frequency) {
  for (int i = 0; i < me->entryCount; ++i)
    if (me->entries[i]->frequency != 0 && monitor::nearFrequency(me->entries[i]->frequency, frequency))
      return me->entries[i];
  LoaderEntry *last = me->entryCount > 0 ? me->entries[me->entryCount - 1] : nullptr;
  return last && last->frequency == 0 ? last : nullptr;
}

RemindEntry *findRemind(LoaderMonitor *me, uint32_t frequency) {
  for (int i = 0; i < me->remindCount; ++i)
    if (monitor::nearFrequency(me->reminds[i]->frequency, frequency)) return me->reminds[i];
  return nullptr;
}

RemindEntry *takeRemind(LoaderMonitor *me, uint32_t frequency) {
  if (RemindEntry *e = findRemind(me, frequency)) return e;
  RemindEntry *e = monitor::appendZeroed(me->reminds, me->remindCount, me->remindCapacity, kRemindGrowth);
  if (!e) return nullptr;
  e->frequency = frequency;
  e->remindLeft = me->remindTimes;
  return e;
}

void arm(LoaderMonitor *me, const LoaderEntry *entry, RemindEntry *remind) {
  MonitorSectionFilter_arm(&me->filter, entry->pid, entry->tableId, remind, LoaderMonitor_onSection, me->interval,
                           remind->remindLeft, static_cast<uint32_t>(me->timeout), 0, 3);
}

// ---- The interface ----

int restart(void *handle, uint32_t frequency, int standby) {
  auto *me = static_cast<LoaderMonitor *>(handle);
  if (!me) return 0;
  clearBookkeeping(me);
  LoaderEntry *entry = standby ? nullptr : loaderEntry(me, frequency);
  const bool watch = standby || entry;
  monitor::removeInstalled(me->si, me->filter);
  if (!watch) return 0;
  RemindEntry *remind = takeRemind(me, frequency);
  if (!remind) return 0;
  int result = 0;
  if (entry && remind->remindLeft > 0) {
    arm(me, entry, remind);
    result = 1;
    if (entry->pid == kNitPid && entry->tableId == kNitTable) me->filter.flags &= ~MONITOR_FILTER_RESTART_BITS;
    me->filter.flags &= ~MONITOR_FILTER_ONE_SHOT;
  } else {
    me->filter.flags &= ~MONITOR_FILTER_ENABLED;
  }
  if (standby)
    DVBC_LOG("%s[LOADER][STANDBY] monitor_flag = (%d) check = (%d) result = '%s'\n", kTag, result, standby,
             "stop monitor");
  else
    DVBC_LOG("%s[LOADER] monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kTag, result,
             remind->remindLeft, entry ? 1 : 0, "monitor active");
  return result;
}

// A page's upgrade check: the filter armed on the current frequency when none is installed,
// and the 10 s watchdog.
int start(void *handle) {
  auto *me = static_cast<LoaderMonitor *>(handle);
  if (!me) return 0;
  clearBookkeeping(me);
  me->flags |= kCheckPending;
  DvbLoader *loader = loaderRecord(me);
  if (me->filter.index <= 0) {
    DeliverySystem *current = nullptr;
    DvbSiManager_getProperty(me->si, 503, &current);
    uint32_t frequency = 0;
    if (current) DeliverySystem_getProperty(current, 3, &frequency);
    RemindEntry *remind = takeRemind(me, frequency);
    LoaderEntry *entry = loaderEntry(me, frequency);
    DVBC_LOG("%s[LOADER] start  pid= 0x%x,table_id = 0x%x\n", kTag, me->filter.pid, me->filter.tableId);
    if (!remind || !entry) {
      DvbLoader_setProperty(loader, 12, 0);
      DvbLoader_setProperty(loader, 18, 0);
      DvbSiManager_ioctl(me->si, 8385, 0);
      me->flags &= ~kCheckPending;
      systemItem93();
      return 0;
    }
    arm(me, entry, remind);
    me->filter.deadline = 0;
  }
  if (me->flags & kCheckPending) {
    me->checkStart = dvbsi_nowMs();
    me->checkDeadline = me->checkStart + kCheckMs;
  }
  return 0;
}

int stop(void *handle) {
  auto *me = static_cast<LoaderMonitor *>(handle);
  if (!me || me->filter.index <= 0) return 0;
  MonitorSectionFilter_stop(&me->filter, &me->variant);
  me->flags &= ~kCheckPending;
  disarmWatchdog(me);
  return 0;
}

using Common = monitor::CommonOps<LoaderMonitor, g_loader>;
constexpr DvbMonitorInterface kInterface = {Common::getHandle, restart,        stop,
                                            Common::proc,      start,          Common::destroy,
                                            Common::prepareSearch, Common::getProperty, Common::setProperty};

// ---- The variant hooks ----

uint32_t requestFlags(void *, const MonitorSectionFilter *f) { return f->tableId == kBatTable ? 0x204Bu : 0x2001u; }

void prepare(void *context, MonitorSectionFilter *) { clearBookkeeping(static_cast<LoaderMonitor *>(context)); }

// The check's watchdog, before every step: 10 s without a verdict end the check.
void watchdog(void *context, MonitorSectionFilter *) {
  auto *me = static_cast<LoaderMonitor *>(context);
  if (!watchdogArmed(me) || dvbsi_nowMs() <= me->checkDeadline) return;
  disarmWatchdog(me);
  DvbLoader *loader = loaderRecord(me);
  if (me->flags & kCheckPending) noUpgradeInformation(me, loader);
}

// ---- The section ----

void nitSection(LoaderMonitor *me, const uint8_t *s, int bodyEnd, int32_t *found) {
  DvbLoaderMonitor_parseNit(me->operatorCode, &me->filter, s, bodyEnd, 0, found);
}

void batSection(LoaderMonitor *me, const uint8_t *s, int length, int bodyEnd, int32_t *found) {
  const uint16_t bouquetId = be16(s + 3);
  DVBC_LOG("%s[LOADER BAT] bouquet_id = 0x%x ====================================== \n", kTag, bouquetId);
  const int op = me->operatorCode;
  if (!(among(op, {18, 29, 44, 54}) && bouquetId == 0xFF00) && !(op == 35 && bouquetId == 0x3622)) return;
  DvbLoaderMonitor_parseBat(op, s, length, bodyEnd, found);
}

int onSection(LoaderMonitor *me, const uint8_t *s, int length) {
  DvbLoader *loader = loaderRecord(me);
  if (!s || me->filter.state == MONITOR_FILTER_COMPLETE) return -1;
  if (length < 8) return -1;
  const int total = 3 + (be16(s + 1) & 0x0FFF);
  if (total > length) return -1;
  const int bodyEnd = total - 4;
  int32_t found = 0;
  const uint8_t tableId = s[0];
  if (tableId == kNitTable && me->filter.pid == kNitPid)
    nitSection(me, s, bodyEnd, &found);
  else if (tableId == kBatTable && me->filter.pid == kBatPid)
    batSection(me, s, length, bodyEnd, &found);
  else
    me->filter.state = MONITOR_FILTER_COMPLETE;
  const int sectionNumber = s[6], lastSection = s[7];
  if (sectionNumber < kSections && !me->seen[sectionNumber]) {
    me->seen[sectionNumber] = 1;
    ++me->seenCount;
  }
  if ((me->seenCount == lastSection + 1 || me->seenCount == kSections) && tableId != kBatTable) {
    me->filter.state = MONITOR_FILTER_COMPLETE;
    clearBookkeeping(me);
  }
  auto *remind = static_cast<RemindEntry *>(me->filter.owner);
  if (found != 0) {
    disarmWatchdog(me);
    if (!monitor::standbyMonitoring() && remind && remind->remindLeft != 0 && remind->remindLeft != kForever)
      --remind->remindLeft;
    systemItem93();
  }
  int32_t pendingKind = 0;
  DvbLoader_getProperty(loader, 2, &pendingKind);
  if (pendingKind != 0) return 1;
  if (me->seenCount != lastSection + 1) return 1;
  systemItem93();
  loader = loaderRecord(me);
  int32_t asked = 0;
  DvbLoader_getProperty(loader, 12, &asked);
  if (asked) {
    disarmWatchdog(me);
    DVBC_LOG("%s notify no Loader upgrade info...........\n", kTag);
    DvbLoader_setProperty(loader, 12, 0);
    DvbLoader_setProperty(loader, 18, 0);
    DvbSiManager_ioctl(me->si, 8385, 0);
    DvbLoader_setProperty(loader, 2, 0);
  }
  return 1;
}

// The configured entries (item 296, each from item 303 and its values 415 to 419); the
// default entry (frequency 0) ends the list.
void readEntries(LoaderMonitor *me, int count) {
  if (count <= 0) return;
  me->entries = static_cast<LoaderEntry **>(DVBC_CALLOC(static_cast<size_t>(count), sizeof(LoaderEntry *)));
  if (!me->entries) {
    DVBC_LOG("%s[LOADER] no room for %d loader entries: nothing watched\n", kTag, count);
    return;
  }
  auto *api = me->si ? static_cast<ConfigureApi *>(me->si->configuration) : nullptr;
  for (int i = 0; i < count; ++i) {
    auto *e = static_cast<LoaderEntry *>(DVBC_CALLOC(1, sizeof(LoaderEntry)));
    if (!e) break;
    intptr_t slot = i;
    if (api) Configure_getValue(api, 303, &slot);
    const auto *record = reinterpret_cast<const StartUpPidDelivery *>(slot);
    uint32_t v[5] = {};
    for (int k = 0; k < 5; ++k) Configure_getLoaderStartUpValue(record, 415 + k, &v[k]);
    e->frequency = v[0];
    e->symbolRate = v[1];
    e->modulation = static_cast<uint8_t>(v[2]);
    e->pid = static_cast<uint16_t>(v[3]);
    e->tableId = static_cast<uint8_t>(v[4]);
    me->entries[me->entryCount++] = e;
    if (e->frequency == 0) break;
  }
}

}  // namespace

extern "C" int LoaderMonitor_create(DvbMonitorMgr *manager) {
  const int count = manager ? dvbsi_configItem(manager->si, 296) & 0xFF : 0;
  if (count == 0) return -1;
  LoaderMonitor *me = Common::create("LOADER", &kInterface);
  if (!me) return -1;
  me->si = manager->si;
  me->manager = manager;
  readEntries(me, count);
  me->remindTimes = static_cast<uint16_t>(dvbsi_configItem(me->si, 116));
  me->interval = static_cast<int64_t>(static_cast<uint32_t>(dvbsi_configItem(me->si, 124) * 60000));
  me->operatorCode = dvbsi_configItem(me->si, 2);
  me->timeout = kTimeoutMs;
  MonitorFilterVariant &v = me->variant;
  v.tag = "LOADER";
  v.stepOn1010 = v.testEnabled = v.installs = v.ownerInRequest = 1;
  v.context = me;
  v.flagsFor = requestFlags;
  v.prepare = prepare;
  v.beforeStep = watchdog;
  return 0;
}

extern "C" void DvbLoaderMonitor_parseNit(int32_t op, void *context, const uint8_t *s, int bodyEnd, int untilFound,
                                          int32_t *found) {
  if (!s || bodyEnd < 10) return;
  const int sectionNumber = s[6];
  int pos = 8;
  const int networkLength = std::min<int>(be16(s + pos) & 0x0FFF, bodyEnd - pos - 2);
  pos += 2;
  if (networkLength > 0)
    if (DvbNitNetworkParser parse = DvbLoaderDesc_getNitParser(op)) parse(context, s + pos, networkLength, sectionNumber, found);
  pos += networkLength;
  DvbNitTsParser parse = DvbLoaderDesc_getNitTsParser(op);
  if (!parse || bodyEnd - pos < 2) return;
  const int loopLength = std::min<int>(be16(s + pos) & 0x0FFF, bodyEnd - pos - 2);
  monitor::eachStream(s + pos + 2, loopLength, "LOADER", [&](const monitor::StreamEntry &e) {
    if (e.length <= 0 || (untilFound && *found != 0)) return;
    const uint16_t ids[2] = {e.onid, e.tsid};
    parse(context, e.descriptors, e.length, sectionNumber, found, ids);
  });
}

extern "C" void DvbLoaderMonitor_parseBat(int32_t op, const uint8_t *s, int length, int bodyEnd, int32_t *found) {
  DvbLoaderBatParser parse = s ? DvbLoaderDesc_getBatParser(op) : nullptr;
  if (!parse) return;
  int32_t result = 0;
  if (op == 35) {
    parse(nullptr, s, length, &result);
  } else if (bodyEnd >= 10) {
    parse(nullptr, s + 10, std::min<int>(be16(s + 8) & 0x0FFF, bodyEnd - 10), &result);
  }
  *found = result;
}

extern "C" int LoaderMonitor_onSection(void *owner, const uint8_t *section, int length) {
  LoaderMonitor *me = g_loader;
  if (!me || me->filter.index <= 0 || !owner || owner != me->filter.owner) return -1;
  return onSection(me, section, length);
}

extern "C" MonitorSectionFilter *LoaderMonitor_filter(void) { return g_loader ? &g_loader->filter : nullptr; }
extern "C" int LoaderMonitor_remindLeft(uint32_t frequency) {
  const RemindEntry *e = g_loader ? findRemind(g_loader, frequency) : nullptr;
  return e ? e->remindLeft : -1;
}
extern "C" int LoaderMonitor_checkPending(void) { return g_loader && (g_loader->flags & kCheckPending) ? 1 : 0; }
