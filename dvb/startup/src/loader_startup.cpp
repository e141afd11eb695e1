// The loader start-up task.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "configure.h"
#include "dvb_loader.h"
#include "dvb_loader_desc.h"
#include "dvb_loader_monitor.h"
#include "dvb_nit.h"
#include "dvbc_log.h"
#include "startup_common.h"

namespace {

constexpr char kTag[] = "[STARTUP][LOADER]";
enum : int {
  kNitPid = 0x10,
  kNitTable = 0x40,
  kBatPid = 0x11,
  kBatTable = 0x4A,
  kSections = 6,
  // Header (8) and CRC (4): the fields every parser reads.
  kMinimumSection = 12,
};
// Operator 25's entry when the configuration has none: its private loader table.
constexpr uint32_t kOp25Frequency = 0x4740000;
constexpr uint16_t kOp25Pid = 0x1F46, kOp25Table = 0x2B;

struct LoaderEntry {
  uint32_t frequency;
  bool taken;
  uint16_t pid, tableId;
};

struct LoaderTask {
  DvbSiManager *si = nullptr;
  int64_t interval = 0;
  std::vector<LoaderEntry> entries;
  int contentIndex = -1;
  int64_t collectTimeout = 0;
  int64_t lockStart = 0;
  int32_t operatorCode = 0;
  uint8_t sectionsSeen = 0;
  uint8_t sectionSeen[kSections] = {};
  MonitorSectionFilter filter{};
  DvbStartUpTaskVariant variant{};
};

LoaderTask *g_task = nullptr;
using Common = startup::TableTask<LoaderTask, g_task>;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool among(int code, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

uint32_t kindFor(void *context) {
  return static_cast<LoaderTask *>(context)->filter.tableId == kBatTable ? 0x204Bu : 0x2001u;
}

void finished(void *context, int) { startup::taskFinished(static_cast<LoaderTask *>(context)->contentIndex, 0, 0); }

LoaderEntry *entryFor(LoaderTask *me, uint32_t frequency) {
  for (LoaderEntry &e : me->entries)
    if (!e.taken && startup::near(e.frequency, frequency)) {
      e.taken = true;
      return &e;
    }
  // A first entry of frequency 0 stands for any frequency.
  if (!me->entries.empty() && me->entries.front().frequency == 0) return &me->entries.front();
  return nullptr;
}

int offerFrequency(void *handle, uint32_t frequency) {
  auto *me = static_cast<LoaderTask *>(handle);
  if (!me) return 0;
  const LoaderEntry *entry = entryFor(me, frequency);
  if (me->filter.index > 0) {
    DvbSiManager_removeFilter(me->si, me->filter.index);
    me->filter.index = 0;
  }
  if (entry) {
    me->sectionsSeen = 0;
    std::memset(me->sectionSeen, 0, sizeof me->sectionSeen);
    MonitorSectionFilter_arm(&me->filter, entry->pid, static_cast<uint8_t>(entry->tableId), me,
                             DvbLoaderStartup_onSection, me->interval, 1, static_cast<uint32_t>(me->collectTimeout), 0,
                             3);
    me->filter.state = MONITOR_FILTER_IDLE;
    me->filter.frequency = frequency;
    me->lockStart = dvbsi_nowMs();
  } else {
    me->filter.flags &= ~MONITOR_FILTER_ENABLED;
  }
  DVBC_LOG("%s monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kTag, entry ? 1 : 0, 1,
           entry ? 1 : 0, "monitor active");
  return entry ? 1 : 0;
}

// Kind 1: the filter's enabled bit.
int getValue(void *, int kind, void *out) {
  if (kind != 1 || !out) return 1;
  const bool enabled = g_task && (g_task->filter.flags & MONITOR_FILTER_ENABLED);
  *static_cast<uintptr_t *>(out) = enabled ? 1 : 0;
  return 1;
}

constexpr DvbStartUpContentOps kOps = {Common::getHandle, Common::stop,    offerFrequency,   Common::proc,
                                       Common::start,     Common::destroy, Common::reserved, getValue,
                                       Common::onEvent};

// ---- The sections ----

// Operator 25's private loader table (`total` bytes): each new version is handed whole to the
// platform, whose verdict 1 marks the upgrade in the loader record with the table.
int parsePrivate(LoaderTask *me, const uint8_t *s, int total, int32_t *result) {
  if (s[0] != me->filter.tableId) {
    DVBC_BREAKPOINT("%s private loader table of table_id 0x%x, 0x%x expected\n", kTag, s[0], me->filter.tableId);
    return -1;
  }
  const uint8_t version = (s[5] >> 1) & 0x1F;
  if (version == me->filter.versionByte) {
    DVBC_BREAKPOINT("%s private loader table version %d not changed, ignored\n", kTag, version);
    return 0;
  }
  me->filter.versionByte = version;
  const int verdict = DvbMonitor_startLoaderUpgrade(s, total);
  DVBC_LOG("%s private loader table version %d: verdict %d\n", kTag, version, verdict);
  me->filter.state = MONITOR_FILTER_COMPLETE;
  *result = verdict;
  if (verdict == 1) {
    DvbLoader_setProperty(nullptr, 2, 3);
    void *handle = nullptr;
    DvbSiManager_getProperty(me->si, 501, &handle);
    if (DvbNitManager *nit = dvbnit_manager(handle)) DvbNitManager_setUpgradeService(nit, 1, 1);
    const DvbLoaderBuffer table = {s, total};
    DvbLoader_setProperty(nullptr, 1, reinterpret_cast<uintptr_t>(&table));
    return 1;
  }
  DvbSiManager_ioctl(me->si, 1079, 255);
  if (verdict != 0)
    DVBC_LOG("%s data error! ............\n", kTag);
  else
    DVBC_LOG("%sVersion not changed ! ............\n", kTag);
  return 0;
}

void parseBat(LoaderTask *me, const uint8_t *s, int total, int32_t *result) {
  const uint16_t bouquetId = be16(s + 3);
  DVBC_LOG("%s[bat parse] bouquet_id = 0x%x ====================================== \n", kTag, bouquetId);
  const int op = me->operatorCode;
  if ((among(op, {13, 18, 29, 44, 54}) && bouquetId == 0xFF00) || (op == 35 && bouquetId == 0x3622))
    DvbLoaderMonitor_parseBat(op, s, total, total - 4, result);
}

int parse(LoaderTask *me, const uint8_t *s, int length) {
  const int total = length < 3 ? length + 1 : 3 + (be16(s + 1) & 0x0FFF);
  if (total > length || total < kMinimumSection) {
    DVBC_LOG("%s section of %d bytes shorter than its fields, refused\n", kTag, length);
    return -1;
  }
  int32_t result = 0;
  const uint8_t tableId = s[0];
  if (me->operatorCode == 25)
    parsePrivate(me, s, total, &result);
  else if (tableId == kNitTable && me->filter.pid == kNitPid)
    DvbLoaderMonitor_parseNit(me->operatorCode, nullptr, s, total - 4, 1, &result);
  else if (tableId == kBatTable && me->filter.pid == kBatPid)
    parseBat(me, s, total, &result);
  else {
    DVBC_BREAKPOINT("%s unknwon parse .......\n", kTag);
    me->filter.state = MONITOR_FILTER_COMPLETE;
  }
  const int sectionNumber = s[6], lastSection = s[7];
  if (sectionNumber < kSections && !me->sectionSeen[sectionNumber]) {
    me->sectionSeen[sectionNumber] = 1;
    ++me->sectionsSeen;
  }
  // A BAT collection ends only by its time-out.
  if ((me->sectionsSeen == lastSection + 1 || me->sectionsSeen == kSections) && tableId != kBatTable)
    me->filter.state = MONITOR_FILTER_COMPLETE;
  return 1;
}

void readEntries(LoaderTask *me, int32_t count) {
  if (count <= 0) {
    DVBC_BREAKPOINT("%s no loader entry configured: the built-in 0x%x added\n", kTag, kOp25Frequency);
    me->entries.push_back({kOp25Frequency, false, kOp25Pid, kOp25Table});
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const auto *record = static_cast<const StartUpPidDelivery *>(startup::indexedRecord(me->si, 303, i));
    uint32_t frequency = 0, pid = 0, tableId = 0;
    Configure_getLoaderStartUpValue(record, 415, &frequency);
    Configure_getLoaderStartUpValue(record, 418, &pid);
    Configure_getLoaderStartUpValue(record, 419, &tableId);
    me->entries.push_back({frequency, false, static_cast<uint16_t>(pid), static_cast<uint16_t>(tableId)});
    if (frequency == 0) break;
  }
}

}  // namespace

extern "C" int DvbLoaderStartup_init(void *siManager) {
  auto *si = static_cast<DvbSiManager *>(siManager);
  const int32_t op = startup::configItem(si, 2);
  const int32_t count = startup::configItem(si, 296);
  LoaderTask *me = startup::create<LoaderTask, g_task>(si, count > 0 || op == 25, "LOADER", &kOps);
  if (!me) return 0;
  me->operatorCode = op;
  readEntries(me, count);
  me->interval = static_cast<int64_t>(startup::configItem(si, 124)) * 60000;
  me->collectTimeout = op == 54 ? 6000 : 10000;
  me->filter.versionByte = 0xFF;  // no private table handled yet
  DvbStartUpTaskVariant &v = me->variant = Common::variant(me, kTag, finished);
  v.kindFor = kindFor;
  v.lockLimit = 1500;
  v.finishWhenRefused = 1;
  v.removeUnheldOnTimeout = 1;
  v.removeUnheldWhenDone = 1;
  v.intervalOnEnd = 1;
  v.numberedSteps = 1;
  DVBC_LOG("%s DvbLoaderStartup_init................\n", kTag);
  return 0;
}

extern "C" int DvbLoaderStartup_onSection(void *filter, const uint8_t *section, int length) {
  DVBC_LOG("%s get loader section..........\n", kTag);
  if (!section) return -1;
  LoaderTask *me = g_task;
  if (!me) {
    DVBC_LOG("[DVBCORE][DVBMONITOR]ERR!!! pLoaderStartUp == NULL\n");
    return -1;
  }
  if (filter != &me->filter) return -1;
  return parse(me, section, length);
}

extern "C" const DvbStartUpContentOps *DvbLoaderStartup_ops(void) { return g_task ? &kOps : nullptr; }
extern "C" MonitorSectionFilter *DvbLoaderStartup_filter(void) { return g_task ? &g_task->filter : nullptr; }
