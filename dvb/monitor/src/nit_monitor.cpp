// The NIT monitor.
#include "dvb_nit_monitor.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "descriptor_loop.h"
#include "dvb_nit.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "monitor_deliveries.h"
#include "monitor_filter.h"
#include "monitor_interface.h"

namespace {

using monitor::deliveryFlag;
using monitor::standbyMonitoring;
constexpr auto near = monitor::nearFrequency;

constexpr char kTag[] = "[DVBCORE][DVBMONITOR]";
enum : int {
  kPid = 0x10,
  kTableId = 0x40,
  kSections = 6,
  kForever = 0xFFFF,
  // Header (8), network descriptors length (2), loop length (2) and CRC (4).
  kMinimumSection = 16,
};
// The monitor's flags, and bit 0 of the manager's NIT state block: the tables were filled.
constexpr uint32_t kRemindInitialised = 1u << 0, kChangeReported = 1u << 5, kTablesFilled = 1u << 0;

struct NitMonitor {
  DvbSiManager *si = nullptr;
  DvbMonitorMgr *manager = nullptr;
  uint16_t remindLeft = 0, remindTimes = 0;  // counted down from the configured times, once
  uint16_t networkId = 0xFFFF;               // of the last section taken
  int64_t interval = 0;                      // ms
  std::vector<monitor::Delivery> monitorDeliveries, searchDeliveries;
  int64_t timeout = 0;
  uint32_t flags = 0;
  uint8_t receivedCount = 0;
  uint8_t received[kSections] = {};
  int32_t operatorCode = 0;
  MonitorSectionFilter filter{};
  MonitorFilterVariant variant{};
};

NitMonitor *g_nit = nullptr;

bool among(int code, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}


DvbNitManager *nitOf(NitMonitor *me) {
  void *handle = nullptr;
  if (me->si) DvbSiManager_getProperty(me->si, 501, &handle);
  return dvbnit_manager(handle);
}

DvbMonitorNitState &state(NitMonitor *me) { return me->manager->nit; }

void clearBookkeeping(NitMonitor *me) {
  me->receivedCount = 0;
  std::memset(me->received, 0, sizeof me->received);
}

void loadVersions(NitMonitor *me, DvbNitManager *nit, bool fromFilter) {
  NitMonitor_loadVersions(nit, kTag, fromFilter ? 1 : 0, state(me).current, state(me).reference);
}

uint8_t localByte(DvbNitManager *nit) {
  uint8_t v = 0xFF;
  if (nit) DvbNitManager_getLocalProp(nit, 25, &v);
  return v;
}

void rereadPrivateVersion(NitMonitor *me, DvbNitManager *nit) {
  uint32_t v = 0;
  DvbNitManager_getLocalProp(nit, 24, &v);
  state(me).privateVersion = static_cast<int32_t>(v);
}

void initialiseRemind(NitMonitor *me) {
  if (me->flags & kRemindInitialised) return;
  me->remindLeft = me->remindTimes;
  me->flags |= kRemindInitialised;
}

void fillOnce(NitMonitor *me, DvbNitManager *nit) {
  if (!nit || (state(me).flags & kTablesFilled)) return;
  loadVersions(me, nit, false);
  state(me).flags |= kTablesFilled;
}

void armFilter(NitMonitor *me) {
  MonitorSectionFilter_arm(&me->filter, kPid, kTableId, me, NitMonitor_onSection, me->interval, me->remindLeft,
                           static_cast<uint32_t>(me->timeout), static_cast<uint32_t>(static_cast<uint64_t>(me->timeout) >> 32),
                           3);
  me->filter.flags &= ~(MONITOR_FILTER_RESTART_BITS | MONITOR_FILTER_ONE_SHOT);
}

// ---- The variant hooks of the filter state machine ----

uint32_t requestFlags(void *context, const MonitorSectionFilter *) {
  return among(static_cast<NitMonitor *>(context)->operatorCode, {1, 31}) ? 0x2001u : 1u;
}

void prepare(void *context, MonitorSectionFilter *) {
  auto *me = static_cast<NitMonitor *>(context);
  clearBookkeeping(me);
  DvbNitManager *nit = nitOf(me);
  if (nit) loadVersions(me, nit, true);
  if (among(me->operatorCode, {1, 31}) && nit) rereadPrivateVersion(me, nit);
  if (among(me->operatorCode, {18, 12, 30})) state(me).privateVersionByte = localByte(nit);
}

void onVersionFilter(void *context, MonitorSectionFilter *) { clearBookkeeping(static_cast<NitMonitor *>(context)); }

// ---- The interface ----

int restart(void *handle, uint32_t frequency, int standby) {
  auto *me = static_cast<NitMonitor *>(handle);
  if (!me) return 0;
  initialiseRemind(me);
  int monitor = 0, checkB = 0;
  const int standbyNit = dvbsi_configItem(me->si, 156);
  if (!standby) {
    const int checkA = deliveryFlag(me->monitorDeliveries, frequency, 1);
    checkB = deliveryFlag(me->searchDeliveries, frequency, 0);
    monitor = checkA && checkB;
  } else {
    monitor = dvbsi_configItem(me->si, 148) != 0 && standbyNit != 0 &&
              near(frequency, static_cast<uint32_t>(dvbsi_configItem(me->si, 151)));
  }
  monitor::removeInstalled(me->si, me->filter);
  if (monitor) {
    DvbNitManager *nit = nitOf(me);
    state(me).privateVersionByte = localByte(nit);
    fillOnce(me, nit);
    if (nit) {
      rereadPrivateVersion(me, nit);
      armFilter(me);
    }
  } else {
    me->filter.flags &= ~MONITOR_FILTER_ENABLED;
  }
  const char *result = monitor ? "monitor active" : "stop monitor";
  if (!standby)
    DVBC_LOG("%s[NIT] monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kTag, monitor,
             me->remindLeft, checkB, result);
  else
    DVBC_LOG("%s[NIT][STANDBY] monitor_flag = (%d) check = (%d) result = '%s'\n", kTag, monitor, standbyNit, result);
  return monitor;
}

int start(void *handle) {
  auto *me = static_cast<NitMonitor *>(handle);
  if (!me || me->filter.index > 0) return 0;
  DVBC_LOG("%s[NIT] start  pid= 0x%x,table_id = 0x%x\n", kTag, kPid, kTableId);
  DvbNitManager *nit = nitOf(me);
  state(me).privateVersionByte = localByte(nit);
  initialiseRemind(me);
  fillOnce(me, nit);
  if (nit) {
    rereadPrivateVersion(me, nit);
    armFilter(me);
  }
  return 0;
}

constexpr DvbMonitorInterface kInterface = monitor::CommonOps<NitMonitor, g_nit>::with(restart, start);

// ---- The section ----

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool op22Changed(uint8_t old, uint8_t now) {
  return (old == 0 && now >= 1 && now <= 30) || (old >= 1 && old <= 30 && old < now) || (old == 31 && now <= 29);
}

// The reference entry of the network; null (after the log) when the table holds eight others.
NitNetworkVersions *referenceEntry(DvbMonitorNitState &s, uint16_t networkId, bool &changed) {
  NitNetworkVersions *free = nullptr;
  int frees = 0;
  for (NitNetworkVersions &e : s.reference) {
    if (e.networkId == networkId) return &e;
    if (e.networkId == 0xFFFF) {
      ++frees;
      if (!free) free = &e;
    }
  }
  if (frees == DVB_NIT_VERSION_ENTRIES) return &s.reference[DVB_NIT_VERSION_ENTRIES - 1];
  DVBC_BREAKPOINT("%sfind a exception network network_id = %x\n", kTag, networkId);
  if (!free) {
    DVBC_BREAKPOINT("%stoo network descriptor\n", kTag);
    return nullptr;
  }
  free->networkId = networkId;
  changed = true;
  return free;
}

// The transport-stream loop: the parser once per stream with descriptors, until it sets the
// notify value. Every length is held to what is left of the section.
void walkStreams(const uint8_t *loop, int length, int sectionNumber, int32_t *notify, DvbNitTsParser parse) {
  monitor::eachStream(loop, length, "NIT_parse", [&](const monitor::StreamEntry &s) {
    if (s.length > 0 && *notify == 0) {
      const uint16_t ids[2] = {s.onid, s.tsid};
      parse(nullptr, s.descriptors, s.length, sectionNumber, notify, ids);
    }
  });
}

// A loop length cut to what is left of the section.
int heldTo(int claimed, int left, const char *what) {
  if (claimed <= left) return claimed;
  DVBC_LOG("%s[NIT_parse] %s of %d bytes passes the section (%d left), cut there\n", kTag, what, claimed, left);
  return left;
}

int parse(NitMonitor *me, const uint8_t *s, int length, DvbNitNetworkParser networkParser, DvbNitTsParser tsParser) {
  if (me->filter.index <= 0) return -1;
  const int standbyMon = standbyMonitoring();
  if (!s || length < 3 || s[0] != kTableId) return -1;
  const int total = 3 + (be16(s + 1) & 0x0FFF);
  if (total > length || total < kMinimumSection) return -1;
  const uint8_t *crc = s + total - 4;
  if (crc[0] == 0 && crc[1] == 0 && crc[2] == 0 && crc[3] == 0) {
    DVBC_BREAKPOINT("%s[NIT] sick section!!! with zero CRC32?! ====================================== \n", kTag);
    return -3;
  }
  const uint16_t networkId = be16(s + 3);
  const int op = me->operatorCode;
  if ((op == 15 && networkId != 0x9999) || (op == 3 && networkId != 0x4080)) {
    DVBC_LOG("%s[NIT_parse] network_id 0x%x is not this operator's, section refused\n", kTag, networkId);
    return -5;
  }
  const int version = (s[5] >> 1) & 0x1F;
  const int sectionNumber = s[6];
  const int lastSection = s[7];
  if (sectionNumber >= kSections) {
    DVBC_BREAKPOINT("%sfind a exception network!!! num section > %d\n", kTag, kSections);
    return -4;
  }
  DvbMonitorNitState &st = state(me);
  bool changed = false;
  NitNetworkVersions *ref = referenceEntry(st, networkId, changed);
  if (!ref) return -1;
  me->networkId = networkId;
  if (op == 30) {
    uint32_t main[3] = {};
    DvbSiManager_getProperty(me->si, 617, main);
    if (near(main[0], static_cast<uint32_t>(dvbsi_configItem(me->si, 4)))) {
      DVBC_LOG("%s[NIT_parse] set current network_id = %x\n", kTag, networkId);
      DvbMonitorMgr_setCurrentNetworkId(18, networkId);
    }
  } else if (op == 12) {
    DvbNitManager_setProperty(nitOf(me), 11, networkId);
  }
  DvbMonitorMgr_setCurrentNetworkId(18, networkId);
  DVBC_LOG("%s[NIT_parse] NIT version now/old  is (%d/%d),curr_network_id = 0x%x\n", kTag, version,
           ref->version[sectionNumber], networkId);
  for (const NitNetworkVersions &e : st.current) {
    if (e.networkId != networkId || e.version[sectionNumber] == version) continue;
    if (op != 22 || op22Changed(e.version[sectionNumber], static_cast<uint8_t>(version))) changed = true;
  }
  if (!among(op, {12, 1, 31, 30})) {
    const uint8_t old = ref->version[sectionNumber];
    if (old == version) {
      DVBC_LOG("%s[NIT_parse] NIT version don't changed, version is %d\n", kTag, version);
    } else if (old != 0xFF && (op != 22 || op22Changed(old, static_cast<uint8_t>(version)))) {
      DVBC_LOG("%s[NIT_parse] NIT version updated network_id/version from 0x%x/%d to 0x%x/%d\n", kTag, ref->networkId,
               old, networkId, version);
      for (NitNetworkVersions &e : st.reference)
        if (e.networkId == networkId) std::memset(e.version, version, sizeof e.version);
      changed = true;
    }
    ref->version[sectionNumber] = static_cast<uint8_t>(version);
  }
  // The loops, each held to the section body (before the CRC).
  const int bodyEnd = total - 4;
  int pos = 8;
  int32_t notify = 0;
  const int networkLength = heldTo(be16(s + pos) & 0x0FFF, bodyEnd - pos - 2, "network descriptors");
  pos += 2;
  if (networkLength > 0 && networkParser) networkParser(nullptr, s + pos, networkLength, sectionNumber, &notify);
  pos += networkLength;
  if (tsParser && bodyEnd - pos >= 2) {
    const int loopLength = heldTo(be16(s + pos) & 0x0FFF, bodyEnd - pos - 2, "transport stream loop");
    pos += 2;
    walkStreams(s + pos, loopLength, sectionNumber, &notify, tsParser);
  }
  if (!me->received[sectionNumber]) {
    me->received[sectionNumber] = 1;
    ++me->receivedCount;
  }
  // Operators 1, 31, 32 and 30 announce their changes by private descriptors: a new version
  // alone reports nothing for them, and does not take back what their parser raised.
  if (me->remindLeft > 0 && !standbyMon && changed && !among(op, {1, 31, 32, 30})) notify = 1;
  if (notify != 0 && me->remindLeft > 0) {
    if (notify == 1) {
      if (op == 30)
        DvbSiManager_ioctl(me->si, 8043, st.nitVersionValue);
      else
        DvbSiManager_ioctl(me->si, 1037, 1);
    }
    if (me->remindLeft != kForever && !standbyMon) {
      --me->remindLeft;
      if (me->filter.remind > 0) --me->filter.remind;
    }
    DVBC_LOG("%s[NIT] notify nit update..........\n", kTag);
  }
  const bool complete = me->receivedCount == lastSection + 1 || me->receivedCount == kSections;
  if (notify == 0 && complete) {
    if (op != 58) DvbSiManager_ioctl(me->si, 1037, 0);
    me->filter.state = MONITOR_FILTER_COMPLETE;
  }
  if (!(me->flags & kChangeReported) && notify != 0) me->flags |= kChangeReported;
  if (complete) me->filter.state = MONITOR_FILTER_COMPLETE;
  MonitorSectionFilter_noteSection(&me->filter, s, length);
  return 1;
}

}  // namespace

extern "C" int NitMonitor_create(DvbMonitorMgr *manager) {
  NitMonitor *me = manager ? monitor::CommonOps<NitMonitor, g_nit>::create("NIT", &kInterface) : nullptr;
  if (!me) return -1;
  DvbSiManager *si = manager->si;
  me->si = si;
  me->manager = manager;
  me->remindTimes = static_cast<uint16_t>(dvbsi_configItem(si, 119));
  me->monitorDeliveries = monitor::monitorDeliveries(si, 377);
  me->searchDeliveries = monitor::searchDeliveries(si, 344);
  me->interval = static_cast<int64_t>(dvbsi_configItem(si, 127)) * 60000;
  me->timeout = dvbsi_configItem(si, 69);
  me->operatorCode = dvbsi_configItem(si, 2);
  me->variant.tag = "NIT";
  me->variant.requestFlags = 1;
  me->variant.versionChange = 1;
  me->variant.oneShotTimeout = 1;
  me->variant.testEnabled = 1;
  me->variant.installs = 1;
  me->variant.context = me;
  me->variant.flagsFor = requestFlags;
  me->variant.prepare = prepare;
  me->variant.onVersionFilter = onVersionFilter;
  return 0;
}

extern "C" int NitMonitor_onSection(void *filter, const uint8_t *section, int length) {
  NitMonitor *me = g_nit;
  if (!me || filter != &me->filter) return -1;
  return parse(me, section, length, DvbNitSpecDesc_getNetworkParser(me->operatorCode),
               DvbNitSpecDesc_getTsParser(me->operatorCode));
}

extern "C" int NitMonitor_parseSection(void *filter, const uint8_t *section, int length,
                                       DvbNitNetworkParser networkParser, DvbNitTsParser tsParser) {
  NitMonitor *me = g_nit;
  if (!me || filter != &me->filter) return -1;
  return parse(me, section, length, networkParser, tsParser);
}

extern "C" void NitMonitor_loadVersions(DvbNitManager *nit, const char *tag, int fromFilter,
                                        NitNetworkVersions *current, NitNetworkVersions *reference) {
  if (!nit) return;
  int32_t networks = 0;
  DvbNitManager_getLocalProp(nit, 2, &networks);
  if (networks > DVB_NIT_VERSION_ENTRIES) networks = DVB_NIT_VERSION_ENTRIES;
  if (networks < 0) networks = 0;
  DVBC_LOG(fromFilter ? "%s[ADD Filter]network nums = %d\n" : "%sfind network nums = %d\n", tag, networks);
  auto both = [&](int i, auto set) {
    if (current) set(current[i]);
    if (reference) set(reference[i]);
  };
  for (int i = 0; i < networks; ++i) {
    uint16_t id = static_cast<uint16_t>(i);
    DvbNitManager_getProperty(nit, 7, &id);
    both(i, [&](NitNetworkVersions &e) { e.networkId = id; });
    DVBC_LOG(fromFilter ? "%s[ADD Filter]network ID = %x index= %d\n" : "%snetwork ID = %x index= %d\n", tag, id, i);
    int32_t sections = i;
    DvbNitManager_getProperty(nit, 6, &sections);
    if (sections > kSections) sections = kSections;
    for (int j = 0; j < sections; ++j) {
      uint32_t crc = static_cast<uint32_t>(i) * 65536u + static_cast<uint32_t>(j);
      uint32_t version = crc;
      DvbNitManager_getProperty(nit, 4, &crc);
      DvbNitManager_getProperty(nit, 5, &version);
      both(i, [&](NitNetworkVersions &e) {
        e.crc[j] = crc;
        e.version[j] = static_cast<uint8_t>(version);
      });
      DVBC_LOG(fromFilter ? "%s[ADD Filter]version = %d index= %d\n" : "%s[set table]version = %d index= %d\n", tag,
               static_cast<int>(version & 0xFF), j);
    }
  }
}

extern "C" int NitMonitor_remindLeft(void) { return g_nit ? g_nit->remindLeft : 0; }
extern "C" MonitorSectionFilter *NitMonitor_filter(void) { return g_nit ? &g_nit->filter : nullptr; }
