// The BAT monitor.
#include "dvb_bat_monitor.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "descriptor_loop.h"
#include "dvb_bat.h"
#include "dvb_loader_desc.h"
#include "dvb_si_values.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "monitor_deliveries.h"
#include "monitor_filter.h"
#include "monitor_interface.h"
#include "monitor_playing.h"

namespace {

using monitor::be16;

constexpr char kTag[] = "[DVBCORE][MANUALSEARCH][DVB MONITOR]";
enum : int {
  kPid = 0x11,
  kTableId = 0x4A,
  kForever = 0xFFFF,
  // Header (8), bouquet descriptors length (2), stream loop length (2) and CRC (4).
  kMinimumSection = 16,
  kBouquets = 32,
  kServiceList = 0x41,
  kChangedMissing = 3,
  kChangedListed = 4,
};

// Operator 15's bouquets below 16 as last taken into the BAT manager.
struct BouquetVersion {
  uint32_t crc = 0;
  uint8_t version = 0xFF;
  uint16_t bouquetId = 0xFFFF;  // 0xFFFF: a free entry
};

struct BatMonitor {
  DvbSiManager *si = nullptr;
  DvbMonitorMgr *manager = nullptr;
  int32_t operatorCode = 0;
  int64_t interval = 0, timeout = 0;  // ms
  bool versionsTaken = false;        // the block was filled from the BAT manager
  uint8_t reportedVersion = 0xFF;    // operator 58: the version last checked since the restart
  std::vector<monitor::Delivery> monitorDeliveries, searchDeliveries;
  std::array<BouquetVersion, kBouquets> bouquets{};
  MonitorSectionFilter filter{};
  MonitorFilterVariant variant{};
};

BatMonitor *g_bat = nullptr;

bool among(int code, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

DvbMonitorBatState &block(BatMonitor *me) { return me->manager->bat; }

DvbBatManager *batManagerOf(BatMonitor *me) {
  void *handle = nullptr;
  if (me->si) DvbSiManager_getProperty(me->si, 508, &handle);
  return handle ? dvbbat_manager(handle) : nullptr;
}

// The first restart that finds the BAT manager takes its version and the configured remind
// times into the block; later restarts keep counting the block's.
void takeVersions(BatMonitor *me) {
  if (me->versionsTaken) return;
  DvbBatManager *bat = batManagerOf(me);
  if (!bat) return;
  uint8_t version = 0xFF;
  DvbBatManager_getProperty(bat, 5, &version);
  DvbMonitorBatState &b = block(me);
  b.version[0] = b.version[1] = version;
  b.remindLeft = static_cast<uint16_t>(dvbsi_configItem(me->si, 120));
  me->versionsTaken = true;
}

// A known bouquet that changed is told when the filter is next taken down.
void afterRemoval(void *context, MonitorSectionFilter *f) {
  if (!(f->flags & MONITOR_FILTER_SEEN)) return;
  f->flags &= ~MONITOR_FILTER_SEEN;
  dvbcore_broadcastMessage(256, 8220, 0);
  DvbSiManager_ioctl(static_cast<BatMonitor *>(context)->si, 8220, 0);
}

// ---- The interface ----

int restart(void *handle, uint32_t frequency, int standby) {
  auto *me = static_cast<BatMonitor *>(handle);
  if (!me) return 0;
  monitor::removeInstalled(me->si, me->filter);
  me->reportedVersion = 0xFF;
  if (standby) return monitor::standbyRestart(me->si, me->filter, kTag, "BAT");
  const monitor::DeliveryCheck check = monitor::checkDeliveries(me->monitorDeliveries, me->searchDeliveries, frequency);
  const int checkB = check.searchFlag;
  const int watch = check.watch();
  takeVersions(me);
  DvbMonitorBatState &b = block(me);
  if (watch) {
    MonitorSectionFilter_arm(&me->filter, kPid, kTableId, &b, BatMonitor_onSection, me->interval, b.remindLeft,
                             static_cast<uint32_t>(me->timeout),
                             static_cast<uint32_t>(static_cast<uint64_t>(me->timeout) >> 32), 3);
    me->filter.flags &= ~(MONITOR_FILTER_RESTART_BITS | MONITOR_FILTER_ONE_SHOT);
  } else {
    me->filter.flags &= ~MONITOR_FILTER_ENABLED;
  }
  DVBC_LOG("%sBAT] monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kTag, watch, b.remindLeft,
           checkB, watch ? "monitor active" : "stop monitor");
  return watch;
}

constexpr DvbMonitorInterface kInterface = monitor::CommonOps<BatMonitor, g_bat>::with(restart);

// ---- The section ----

using Stream = monitor::StreamEntry;

// Each entry of the loop, its descriptor length held to what is left of the loop.
template <typename F>
void eachStream(const uint8_t *loop, int length, F f) {
  monitor::eachStream(loop, length, "BAT", f);
}

BouquetVersion *bouquetEntry(BatMonitor *me, uint16_t bouquetId, bool &known) {
  BouquetVersion *free = nullptr;
  for (BouquetVersion &e : me->bouquets) {
    if (e.bouquetId == bouquetId) {
      known = true;
      return &e;
    }
    if (e.bouquetId == 0xFFFF && !free) free = &e;
  }
  known = false;
  if (!free) {
    DVBC_LOG("%sBAT bouquet 0x%x: no room left among %d bouquets, not followed\n", kTag, bouquetId, kBouquets);
    return nullptr;
  }
  free->bouquetId = bouquetId;
  return free;
}

// Operator 15: a bouquet of a new version, when the user database takes it, into the BAT
// manager with its name and its streams.
void takeBouquet15(BatMonitor *me, uint16_t bouquetId, uint8_t version, uint32_t crc, int sectionNumber,
                   const uint8_t *descriptors, int descriptorLength, const uint8_t *loop, int loopLength) {
  bool known = false;
  BouquetVersion *entry = bouquetEntry(me, bouquetId, known);
  if (!entry || entry->version == version) return;
  intptr_t record[2] = {version, 0};
  if (dvbcore_userGetProperty(nullptr, 25, record) != 0 || record[0] == 0) return;
  DvbBatManager *bat = batManagerOf(me);
  DvbBouquet *bouquet = bat ? DvbBatManager_obtainBouquet(bat, bouquetId) : nullptr;
  if (!bouquet) {
    DVBC_LOG("%sBAT bouquet 0x%x: no bouquet in the BAT manager, not taken\n", kTag, bouquetId);
    return;
  }
  entry->version = version;
  entry->crc = crc;
  int32_t notify = 0;
  if (DvbLoaderBatParser parse = DvbLoaderDesc_getBatParser(me->operatorCode))
    parse(&bouquet->name, descriptors, descriptorLength, &notify);
  eachStream(loop, loopLength, [&](const Stream &s) {
    DVBC_LOG("\t[bouquet] TS loop: 0x%x/0x%x ------------------- \n", s.tsid, s.onid);
    DvbBouquetTS *ts = DvbBouquet_obtainTS(bouquet, s.onid, s.tsid);
    if (!ts) return;
    ts->section_number = static_cast<uint8_t>(sectionNumber);
    if (s.length > 0) DvbBatManager_parseDescriptors(ts, s.descriptors, s.length, bat);
  });
  if (known) me->filter.flags |= MONITOR_FILTER_SEEN;
}

// Whether a service list descriptor loop lists the service; entries are read while a whole
// one fits its descriptor.
bool listed(const Stream &s, const monitor::Playing &p) {
  monitor::DescriptorLoop loop(s.descriptors, s.length, "BAT");
  monitor::Descriptor d;
  bool found = false;
  while (loop.next(d)) {
    if (d.tag != kServiceList) {
      DVBC_LOG("%sBAT stream 0x%x/0x%x descriptor 0x%x of %d bytes\n", kTag, s.onid, s.tsid, d.tag, d.length);
      continue;
    }
    for (int i = 0; i + 3 <= d.length; i += 3) {
      const uint16_t sid = be16(d.body + i);
      const int type = d.body[i + 2];
      if (sid == p.serviceId && (p.type < 0 || type == p.type)) found = true;
    }
  }
  return found;
}

// Operator 58, on a new version: is the playing service still in its stream's service list?
void checkPlaying(BatMonitor *me, const uint8_t *loop, int loopLength) {
  DvbTSManager *current = nullptr;
  DvbSiManager_getProperty(me->si, 502, &current);
  uint16_t onid = 0, tsid = 0;
  if (current) DvbTSManager_getIds(current, &onid, &tsid);
  const monitor::Playing playing = monitor::playingService(me->si);
  bool missing = false;
  eachStream(loop, loopLength, [&](const Stream &s) {
    if (s.length <= 0 || !current || s.onid != onid || s.tsid != tsid || !playing.playing) return;
    if (!listed(s, playing)) {
      DVBC_LOG("%sBAT service 0x%x is no longer listed in stream 0x%x/0x%x\n", kTag, playing.serviceId, s.onid,
               s.tsid);
      DvbSiManager_ioctl(me->si, 1037, kChangedMissing);
      missing = true;
    }
  });
  if (!missing) DvbSiManager_ioctl(me->si, 1037, kChangedListed);
}

int onSection(BatMonitor *me, const uint8_t *s, int length) {
  if (me->filter.index <= 0) return -1;
  if (!s) {
    me->filter.state = MONITOR_FILTER_COMPLETE;
    return -1;
  }
  if (length < 3 || s[0] != kTableId) return -1;
  const int total = 3 + (be16(s + 1) & 0x0FFF);
  if (total > length || total < kMinimumSection) return -1;
  const uint16_t bouquetId = be16(s + 3);
  DVBC_LOG("%sBAT bouquet_id = 0x%x ====================================== \n", kTag, bouquetId);
  const auto version = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  const int sectionNumber = s[6];
  const uint8_t *crcField = s + total - 4;
  const uint32_t crc = static_cast<uint32_t>(be16(crcField)) << 16 | be16(crcField + 2);
  if (crc == 0) {
    DVBC_BREAKPOINT("%ssick BAT section!!! with zero CRC32?! ====================================== \n", kTag);
    return -1;
  }
  const int op = me->operatorCode;
  DvbMonitorBatState &b = block(me);
  const bool changed = op != 15 && ((version != b.version[0] && bouquetId != 0) || version != b.version[1]);
  if (changed)
    DVBC_LOG("%sBAT  version updated now/old = 0x%x/0x%x===================================== \n", kTag, version,
             b.version[1]);
  // The loops, each held to the section body (before the CRC).
  const int bodyEnd = total - 4;
  const int descriptorLength = std::min<int>(be16(s + 8) & 0x0FFF, bodyEnd - 12);
  const uint8_t *descriptors = s + 10;
  int pos = 10 + descriptorLength;
  const int loopLength = std::min<int>(be16(s + pos) & 0x0FFF, bodyEnd - pos - 2);
  const uint8_t *loop = s + pos + 2;
  if (op == 15 && bouquetId < 16) {
    takeBouquet15(me, bouquetId, version, crc, sectionNumber, descriptors, descriptorLength, loop, loopLength);
  } else if (among(op, {18, 29, 44}) && bouquetId == 0xFF00) {
    int32_t notify = 0;
    if (DvbLoaderBatParser parse = DvbLoaderDesc_getBatParser(op)) parse(nullptr, descriptors, descriptorLength, &notify);
  }
  // A new version stays new against the searched one in every section that repeats it: it is
  // checked and reported once (again after a restart), not with each repetition.
  if (op == 58 && changed && version != me->reportedVersion) {
    me->reportedVersion = version;
    checkPlaying(me, loop, loopLength);
  }
  if (!monitor::standbyMonitoring() && b.remindLeft != 0 && b.remindLeft != kForever) --b.remindLeft;
  b.version[1] = version;
  return 0;
}

}  // namespace

extern "C" int BatMonitor_create(DvbMonitorMgr *manager) {
  BatMonitor *me = manager ? monitor::CommonOps<BatMonitor, g_bat>::create("BAT", &kInterface) : nullptr;
  if (!me) return -1;
  DvbSiManager *si = manager->si;
  me->si = si;
  me->manager = manager;
  me->operatorCode = dvbsi_configItem(si, 2);
  me->interval = static_cast<int64_t>(static_cast<uint16_t>(dvbsi_configItem(si, 128))) * 60000;
  me->timeout = dvbsi_configItem(si, 71);
  me->monitorDeliveries = monitor::monitorDeliveries(si, 378);
  me->searchDeliveries = monitor::searchDeliveries(si, 346);
  MonitorFilterVariant &v = me->variant;
  v.tag = "BAT";
  v.prefix = kTag;
  v.requestFlags = v.versionChange = v.oneShotTimeout = v.stepOn1010 = v.testEnabled = v.installs = 1;
  v.context = me;
  v.afterRemoval = afterRemoval;
  return 0;
}

extern "C" int BatMonitor_onSection(void *filter, const uint8_t *section, int length) {
  BatMonitor *me = g_bat;
  if (!me || filter != &me->filter) return -1;
  return onSection(me, section, length);
}

extern "C" MonitorSectionFilter *BatMonitor_filter(void) { return g_bat ? &g_bat->filter : nullptr; }
