// The PAT monitor.
#include "dvb_pat_monitor.h"

#include <vector>

#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_sdt.h"
#include "dvb_si_values.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "monitor_deliveries.h"
#include "monitor_filter.h"
#include "monitor_interface.h"
#include "monitor_playing.h"

namespace {

using monitor::be16;

// Watches the PAT of the tuned frequency and moves services to new PMT PIDs when it changes. A
// restart decides whether to arm the section filter, with the frequency's entry as the filter's
// owner. Arriving sections are then compared with that entry's version and with the SDT services.
// A new PID of the playing programme goes on to the PMT monitor, and a version change uses up one
// of the entry's limited reminders. The single instance in g_pat holds the filter and the delivery
// lists.
constexpr char kTag[] = "[DVBCORE][DVBMONITOR]";
enum : int {
  kPid = 0x00,
  kTableId = 0x00,
  // Of the 13-bit PIDs this leaves out just 8191, the null packets' PID.
  kMaximumPid = 8190,
  // Header (8), one programme (4) and CRC (4) at the least; 11 bytes or fewer are refused.
  kShortest = 11,
};
constexpr uint32_t kPatTaken = 1u << 0;

struct PatMonitor {
  DvbSiManager *si = nullptr;
  DvbMonitorMgr *manager = nullptr;
  int64_t interval = 0, timeout = 0;  // ms
  std::vector<monitor::Delivery> monitorDeliveries, searchDeliveries;
  MonitorSectionFilter filter{};
  MonitorFilterVariant variant{};
  // The PAT version whose out-of-range PMT PID (8313 with 1) or missing playing programme
  // (8313 with 2) was told, 0xFF for none: the PAT repeats every 100 ms or so, and the pages
  // hear each once per version, not with every section that repeats it.
  uint8_t badPidTold = 0xFF, missingTold = 0xFF;
};

PatMonitor *g_pat = nullptr;

DvbPatManager *patOf(DvbTSManager *ts) { return ts ? static_cast<DvbPatManager *>(DvbTSManager_getPat(ts)) : nullptr; }

// Returns non-zero when the filter was armed. The installed filter is removed first, so that an
// early return never leaves the previous frequency's filter running.
int restart(void *handle, uint32_t frequency, int standby) {
  auto *me = static_cast<PatMonitor *>(handle);
  if (!me) return 0;
  monitor::removeInstalled(me->si, me->filter);
  // Forgotten on a restart, so a condition that still holds is told again.
  me->badPidTold = me->missingTold = 0xFF;
  if (standby) return monitor::standbyRestart(me->si, me->filter, kTag, "PAT");
  const monitor::DeliveryCheck check = monitor::checkDeliveries(me->monitorDeliveries, me->searchDeliveries, frequency);
  const int checkB = check.searchFlag;
  int watch = check.watch();
  DvbMonitorFrequency *entry = nullptr;
  if (watch) {
    entry = DvbMonitorMgr_getFrequencyEntry(frequency);
    if (!entry) {
      DVBC_BREAKPOINT("%s[PAT]obtain delivery fail  frequency = %x\n", kTag, frequency);
      return 0;
    }
    DvbTSManager *current = nullptr;
    DvbSiManager_getProperty(me->si, 502, &current);
    DvbPatManager *pat = patOf(current);
    if (!pat) {
      watch = 0;
    } else if (!(entry->patFlags & kPatTaken)) {
      // The first restart on the frequency takes the PAT as it is and watches from the next.
      uint8_t version = 0xFF;
      DvbPatManager_getProperty(pat, 1, &version);
      entry->patVersion = version;
      entry->transportStreamId = DvbPatManager_getTsId(pat);
      // Sets how many reminders the frequency gets; with 0 configured, later restarts do not arm
      // the filter.
      entry->patRemind = static_cast<uint16_t>(dvbsi_configItem(me->si, 117));
      entry->patFlags |= kPatTaken;
      watch = 0;
    } else if (entry->patRemind > 0) {
      // The 64-bit timeout travels as its low and high 32-bit halves: 5000 ms goes as 5000 and 0.
      MonitorSectionFilter_arm(&me->filter, kPid, kTableId, entry, PatMonitor_onSection, me->interval,
                               entry->patRemind, static_cast<uint32_t>(me->timeout),
                               static_cast<uint32_t>(static_cast<uint64_t>(me->timeout) >> 32), 3);
      me->filter.flags &= ~MONITOR_FILTER_RESTART_BITS;
    } else {
      watch = 0;
    }
  }
  if (!watch) me->filter.flags &= ~MONITOR_FILTER_ENABLED;
  DVBC_LOG("%s[PAT] monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kTag, watch,
           entry ? entry->patRemind : 0, checkB, watch ? "monitor active" : "stop monitor");
  return watch;
}

constexpr DvbMonitorInterface kInterface = monitor::CommonOps<PatMonitor, g_pat>::with(restart);

// The SDT of the transport stream on the main frequency.
DvbSdtManager *mainSdt(PatMonitor *me) {
  // Looks the stream up by frequency, the first of the three words. A missing step gives null, and
  // onSection then moves no PIDs but still follows the version and the playing programme.
  uint32_t main[3] = {};
  DvbSiManager_getProperty(me->si, 617, main);
  void *handle = nullptr;
  DvbSiManager_getProperty(me->si, 501, &handle);
  DvbNitManager *nit = dvbnit_manager(handle);
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  DvbTSManager *ts = nit && main[0] ? DvbNitManager_findTS(nit, &onid, &tsid, main[0]) : nullptr;
  return ts ? DvbTSManager_getSdt(ts) : nullptr;
}

// The PMT monitor moved to the playing programme's new PID.
void followPlaying(uint16_t programNumber, uint16_t pid) {
  // The PID and programme number are set before the messages are posted, so whoever handles those
  // finds the new values.
  DvbMonitorMgr_setProperty(1, pid);
  DvbMonitorMgr_setProperty(2, programNumber);
  DvbMonitorMgr *manager = DvbMonitorMgr_getHandle();
  DvbMonitorMgr_post(manager, 256, 3, 2, 0);
  DvbMonitorMgr_post(manager, 256, 4, 2, 0);
}

int onSection(PatMonitor *me, const uint8_t *s, int length) {
  if (me->filter.index <= 0 || !s || length <= kShortest || s[0] != kTableId) return -1;
  // The 12-bit section length counts the bytes after itself, so 3 are added: a length of 13 makes
  // a section of 16 bytes.
  const int total = 3 + (be16(s + 1) & 0x0FFF);
  if (total > length || total <= kShortest) return -1;
  auto *entry = static_cast<DvbMonitorFrequency *>(me->filter.owner);
  if (!entry) return -1;
  const monitor::Playing playing = monitor::playingService(me->si);
  // Starts as true when nothing is playing, so no programme is reported missing then.
  bool found = !playing.playing;
  if (me->filter.flags & MONITOR_FILTER_ONE_SHOT) me->filter.versionByte = s[5];
  const auto version = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  // Must be worked out before the entry takes the new version further down. An entry still at 0xFF
  // has nothing to compare with and does not count as changed.
  const bool changed = entry->patVersion != 0xFF && entry->patVersion != version;
  DvbSdtManager *sdt = mainSdt(me);
  bool invalidPid = false;
  // Stops before the 4 CRC bytes: in a section of 16 bytes only position 8 is read, one programme.
  for (int pos = 8; pos + 4 <= total - 4; pos += 4) {
    const uint16_t program = be16(s + pos);
    const auto pid = static_cast<uint16_t>(be16(s + pos + 2) & 0x1FFF);
    // Programme 0 carries the network PID, not a PMT PID.
    if (program == 0) continue;
    const bool isPlaying = playing.playing && program == playing.serviceId;
    // Set before the SDT lookup, so a playing programme that the SDT lacks still counts as present
    // in the PAT.
    if (isPlaying) found = true;
    SDTService *service = sdt ? DvbSdtManager_getService(sdt, 0xFFFF, 0xFFFF, program) : nullptr;
    if (!service) continue;
    uint16_t old = 0;
    if (SDTService_getProperty(service, SERVICE_PROP_PMT_PID, &old) != 0 || old == pid) continue;
    if (pid > kMaximumPid) {
      // Not a PMT PID: the service keeps the one it has.
      DVBC_LOG("%s[PAT] programme 0x%x: PMT PID 0x%x is out of range, 0x%x kept\n", kTag, program, pid, old);
      invalidPid = true;
      continue;
    }
    DVBC_LOG("%s[PAT] programme 0x%x: PMT PID 0x%x -> 0x%x\n", kTag, program, old, pid);
    SDTService_setProperty(service, SERVICE_PROP_PMT_PID, pid, 0);
    if (isPlaying) followPlaying(program, pid);
  }
  entry->patVersion = version;
  // Told once per version while it lasts; again after a section without it.
  auto tellOnce = [&](bool holds, uint8_t &told, uintptr_t what) {
    // A version has 5 bits and never equals 0xFF, so the reset re-enables the message. With
    // version 5, a bad PID is told once and repeats stay silent; after a section without it, it is
    // told again.
    if (!holds) {
      told = 0xFF;
    } else if (told != version) {
      told = version;
      DvbSiManager_ioctl(me->si, 8313, what);
    }
  };
  tellOnce(invalidPid, me->badPidTold, 1);
  tellOnce(!found, me->missingTold, 2);
  if (changed) {
    const int standbyMonitoring = monitor::standbyMonitoring();
    // In standby monitoring a change is announced even with no reminders left, and the counters
    // are not touched.
    if (entry->patRemind > 0 || standbyMonitoring) {
      DvbSiManager_ioctl(me->si, 1037, 1);
      if (!standbyMonitoring) {
        if (entry->patRemind > 0) --entry->patRemind;
        if (me->filter.remind > 0) --me->filter.remind;
      }
    }
    me->filter.flags |= MONITOR_FILTER_SEEN;
    me->filter.state = MONITOR_FILTER_VERSION;
  }
  return 1;
}

}  // namespace

extern "C" int PatMonitor_create(DvbMonitorMgr *manager) {
  PatMonitor *me = manager ? monitor::CommonOps<PatMonitor, g_pat>::create("PAT", &kInterface) : nullptr;
  if (!me) return -1;
  DvbSiManager *si = manager->si;
  me->si = si;
  me->manager = manager;
  // Turns minutes into milliseconds, 5 into 300000. The widening comes before the multiplication
  // because 65535 minutes would overflow 32-bit signed arithmetic.
  me->interval = static_cast<int64_t>(static_cast<uint16_t>(dvbsi_configItem(si, 125))) * 60000;
  me->timeout = dvbsi_configItem(si, 66);
  me->monitorDeliveries = monitor::monitorDeliveries(si, 375);
  me->searchDeliveries = monitor::searchDeliveries(si, 341);
  MonitorFilterVariant &v = me->variant;
  v.tag = "PAT";
  v.requestFlags = v.versionChange = v.oneShotTimeout = v.stepOn1010 = v.testEnabled = v.installs = 1;
  v.context = me;
  return 0;
}

extern "C" int PatMonitor_onSection(void *filter, const uint8_t *section, int length) {
  PatMonitor *me = g_pat;
  // Refuses sections delivered for another filter, or before an instance exists.
  if (!me || filter != &me->filter) return -1;
  return onSection(me, section, length);
}

extern "C" MonitorSectionFilter *PatMonitor_filter(void) { return g_pat ? &g_pat->filter : nullptr; }
