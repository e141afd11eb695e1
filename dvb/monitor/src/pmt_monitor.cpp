// The PMT monitor.
#include "dvb_pat_monitor.h"

#include "dvb_pmt.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "monitor_filter.h"
#include "monitor_interface.h"
#include "monitor_playing.h"
#include "monitor_records.h"

namespace {

using monitor::be16;

constexpr char kTag[] = "[DVBCORE][DVBMONITOR]";
constexpr char kPmtTag[] = "[DVBCORE][DVBMONITOR][DVB MONITOR][PMT]";
enum : int {
  kTableId = 0x02,
  kForever = 0xFFFF,
  kRecordGrowth = 6,
  kFirstDelayMs = 60,
  // Header (8), PCR PID (2) and programme info length (2).
  kHeader = 12,
};
constexpr uint32_t kInitialised = 1u << 0;

struct PmtMonitor {
  DvbSiManager *si = nullptr;
  uint16_t pid = 0, programNumber = 0;  // of the playing programme
  int64_t timeout = 0;                  // ms
  MonitorSectionFilter filter{};
  MonitorFilterVariant variant{};
};

PmtMonitor *g_pmt = nullptr;

// The record of the programme's PMT on the frequency, made when there is none; null (after the
// log line) when the entry or the record cannot be made.
DvbMonitorPmtRecord *takeRecord(PmtMonitor *me, uint32_t frequency) {
  DvbMonitorFrequency *entry = DvbMonitorMgr_getFrequencyEntry(frequency);
  if (!entry) {
    DVBC_BREAKPOINT("%s[PMT] obtain delivery fail!!! frequency = %x\n", kTag, frequency);
    return nullptr;
  }
  for (int i = 0; i < entry->pmtCount; ++i) {
    DvbMonitorPmtRecord *r = entry->pmts[i];
    if (r->programNumber == me->programNumber && r->pid == me->pid) return r;
  }
  DvbMonitorPmtRecord *r = monitor::appendZeroed(entry->pmts, entry->pmtCount, entry->pmtCapacity, kRecordGrowth);
  if (!r) {
    DVBC_BREAKPOINT("%s[PMT] obtain pmtInfo fail!!! frequency = %x\n", kTag, frequency);
    return nullptr;
  }
  r->programNumber = me->programNumber;
  r->pid = me->pid;
  r->remindLeft = kForever;
  return r;
}

uint32_t currentFrequency(PmtMonitor *me) {
  uint32_t main[3] = {};
  DvbSiManager_getProperty(me->si, 617, main);
  return main[0];
}

bool hasCurrentTs(PmtMonitor *me) {
  void *ts = nullptr;
  DvbSiManager_getProperty(me->si, 502, &ts);
  return ts != nullptr;
}

int restart(void *handle, uint32_t frequency, int standby) {
  auto *me = static_cast<PmtMonitor *>(handle);
  if (!me) return 0;
  monitor::removeInstalled(me->si, me->filter);
  if (!hasCurrentTs(me)) return 0;
  DvbMonitorPmtRecord *record = takeRecord(me, frequency);
  if (!record) return 0;
  if (!(record->flags & kInitialised)) {
    record->version = 0xFF;
    record->flags |= kInitialised;
  }
  const int watch = record->remindLeft > 0 && me->pid != 0;
  if (watch) {
    MonitorSectionFilter_arm(&me->filter, me->pid, kTableId, record, PmtMonitor_onSection, 0, record->remindLeft,
                             static_cast<uint32_t>(me->timeout),
                             static_cast<uint32_t>(static_cast<uint64_t>(me->timeout) >> 32), 3);
    me->filter.deadline = dvbsi_nowMs() + kFirstDelayMs;
  }
  const char *result = watch ? "monitor active" : "stop monitor";
  if (standby)
    DVBC_LOG("%s[STANDBY] monitor_flag = (%d) check = (%d) result = '%s'\n", kPmtTag, watch, me->pid, result);
  else
    DVBC_LOG("%s monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kPmtTag, watch,
             record->remindLeft, me->pid, result);
  return 1;
}

// Back to waiting on the playing programme's PID, with the record of that PID on the current
// frequency, so that a PID the PAT monitor handed over is watched with its own version.
int start(void *handle) {
  auto *me = static_cast<PmtMonitor *>(handle);
  if (!me || me->filter.index > 0 || me->filter.state == MONITOR_FILTER_WAITING) return 0;
  MonitorSectionFilter_start(&me->filter, &me->variant);
  me->filter.pid = me->pid;
  if (me->filter.callback && me->pid != 0 && hasCurrentTs(me))
    if (DvbMonitorPmtRecord *record = takeRecord(me, currentFrequency(me))) {
      if (!(record->flags & kInitialised)) {
        record->version = 0xFF;
        record->flags |= kInitialised;
      }
      me->filter.owner = record;
    }
  return 0;
}

int setProperty(void *, int kind, uintptr_t value) {
  PmtMonitor *me = g_pmt;
  if (!me) return 1;
  switch (kind) {
    case 1:
      if (value != 0) me->pid = static_cast<uint16_t>(value);
      break;
    case 2: me->programNumber = static_cast<uint16_t>(value); break;
    default: DVBC_LOG("%sERR!!!\n", kTag); break;
  }
  return 1;
}

using Common = monitor::CommonOps<PmtMonitor, g_pmt>;
constexpr DvbMonitorInterface kInterface = Common::with(restart, start, Common::getProperty, setProperty);

// The playing PIDs as the AV manager decodes them.
uint16_t avPid(int command) {
  uint32_t pid = 0;
  dvbcore_avmgr_ioctl(0, static_cast<uintptr_t>(command), reinterpret_cast<uintptr_t>(&pid));
  return static_cast<uint16_t>(pid);
}

int onSection(PmtMonitor *me, const uint8_t *s, int length) {
  if (me->filter.index <= 0 || !s || length < 1) return -1;
  if (s[0] != kTableId) {
    DVBC_LOG("%sPMT: wrong TID %x\n", kTag, s[0]);
    return -1;
  }
  auto *record = static_cast<DvbMonitorPmtRecord *>(me->filter.owner);
  if (!record) return -1;
  me->filter.state = MONITOR_FILTER_VERSION;
  if (length < kHeader) return -1;
  if (s[7] != 0) DVBC_LOG("%sERR!!!\n", kTag);
  const int total = 3 + (be16(s + 1) & 0x0FFF);
  const int infoLength = be16(s + 10) & 0x0FFF;
  if (length < infoLength + kHeader || total > length) return -1;
  const uint16_t program = be16(s + 3);
  if (record->programNumber != 0 && program != record->programNumber) {
    DVBC_BREAKPOINT("%s[PMT] program_number mismatch!!! old/new=0x%x/0x%x\n", kTag, record->programNumber, program);
    return -1;
  }
  // Only a section of the watched programme gives the version the version-change filter
  // compares with.
  if (me->filter.flags & MONITOR_FILTER_ONE_SHOT) me->filter.versionByte = s[5];
  me->filter.flags |= MONITOR_FILTER_SEEN;
  const auto version = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  if (record->version != 0xFF && record->version == version) {
    me->filter.state = MONITOR_FILTER_VERSION;
    return 0;
  }
  if (record->version != 0xFF)
    DVBC_LOG("%s[PMT] version updated service_id=0x%x now/old =0x%x/0x%x \n", kTag, program, version,
             record->version);
  record->version = version;
  DvbPmtManager_updatePmtParam(s, total);
  const uint16_t audio = avPid(140), video = avPid(141), pcr = avPid(142);
  // The CA module takes the section with the playing PIDs; this box has none, and its entry
  // carries the section only as a 32-bit value, so it is not called.
  DVBC_LOG("%s[PMT] service 0x%x now plays audio 0x%x video 0x%x pcr 0x%x\n", kTag, program, audio, video, pcr);
  return 0;
}

}  // namespace

extern "C" int PmtMonitor_create(DvbMonitorMgr *manager) {
  PmtMonitor *me = manager ? Common::create("PMT", &kInterface) : nullptr;
  if (!me) return -1;
  me->si = manager->si;
  me->timeout = dvbsi_configItem(me->si, 67);
  MonitorFilterVariant &v = me->variant;
  v.tag = "PMT";
  v.requestFlags = v.versionChange = v.oneShotTimeout = v.stepOn1010 = v.installs = 1;
  v.context = me;
  return 0;
}

extern "C" int PmtMonitor_onSection(void *filter, const uint8_t *section, int length) {
  PmtMonitor *me = g_pmt;
  if (!me || filter != &me->filter) return -1;
  return onSection(me, section, length);
}

extern "C" MonitorSectionFilter *PmtMonitor_filter(void) { return g_pmt ? &g_pmt->filter : nullptr; }
