// The NIT start-up task.
#include <cstring>
#include <initializer_list>

#include "configure.h"
#include "descriptor_loop.h"
#include "dvb_monitor.h"
#include "dvb_nit.h"
#include "dvb_nit_monitor.h"
#include "dvbc_log.h"
#include "startup_common.h"

namespace {

constexpr char kTag[] = "[STARTUP][NIT]";
enum : int {
  kPid = 0x10,
  kTableId = 0x40,
  kSections = 6,
  kEntries = DVB_NIT_VERSION_ENTRIES,
  // Header (8), network descriptors length (2), loop length (2) and CRC (4).
  kMinimumSection = 16,
  kInterval = 60000,
};
constexpr uint32_t kChanged = 1u << 0;
constexpr uint16_t kFree = 0xFFFF;

struct NitTask {
  DvbSiManager *si = nullptr;
  uint16_t networkId = 0;
  NitNetworkVersions reference[kEntries];
  NitNetworkVersions current[kEntries];
  startup::FrequencyList frequencies;
  int32_t operatorCode = 0;
  int contentIndex = -1;
  int64_t collectTimeout = 0;
  int64_t lockStart = 0;
  uint32_t flags = 0;
  uint8_t sectionsSeen = 0;
  uint8_t sectionSeen[kSections] = {};
  MonitorSectionFilter filter{};
  DvbStartUpTaskVariant variant{};
};

NitTask *g_task = nullptr;
using Common = startup::TableTask<NitTask, g_task>;

bool among(int code, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

void clearVersions(NitNetworkVersions (&set)[kEntries]) {
  for (NitNetworkVersions &e : set) {
    std::memset(e.crc, 0xFF, sizeof e.crc);
    std::memset(e.version, 0xFF, sizeof e.version);
    e.networkId = kFree;
  }
}

DvbNitManager *nitOf(NitTask *me) {
  void *handle = nullptr;
  if (me->si) DvbSiManager_getProperty(me->si, 501, &handle);
  return dvbnit_manager(handle);
}

// ---- The variant hooks ----

uint32_t kindFor(void *context) {
  return among(static_cast<NitTask *>(context)->operatorCode, {1, 31}) ? 0x2001u : 0x1u;
}

// Before each add: the section bookkeeping cleared, both version sets from the NIT manager.
void beforeAdd(void *context, MonitorSectionFilter *) {
  auto *me = static_cast<NitTask *>(context);
  me->sectionsSeen = 0;
  std::memset(me->sectionSeen, 0, sizeof me->sectionSeen);
  NitMonitor_loadVersions(nitOf(me), kTag, 1, me->current, me->reference);
}

void afterAdd(void *, MonitorSectionFilter *) { DvbMonitorMgr_onFilterChanged(DvbMonitorMgr_getHandle()); }

void finished(void *context, int lockFailure) {
  auto *me = static_cast<NitTask *>(context);
  if (lockFailure) {
    startup::taskFinished(me->contentIndex, 0, 0);
    return;
  }
  const int changed = (me->flags & kChanged) ? 1 : 0;
  if (changed) DVBC_LOG("%scurrent nit version update!!!! !!!\n", kTag);
  startup::taskFinished(me->contentIndex, 1037, changed);
  DvbSiManager_ioctl(me->si, 1037, static_cast<uintptr_t>(changed));
  me->flags &= ~kChanged;
}

// ---- The operations ----

int offerFrequency(void *handle, uint32_t frequency) {
  auto *me = static_cast<NitTask *>(handle);
  if (!me) return 0;
  const bool accepted = me->frequencies.take(frequency);
  startup::noteInstalled(me->filter);
  if (!accepted) {
    me->filter.flags &= ~MONITOR_FILTER_ENABLED;
    return 0;
  }
  MonitorSectionFilter_arm(&me->filter, kPid, kTableId, me, DvbNitStartup_onSection, kInterval, 1,
                           static_cast<uint32_t>(me->collectTimeout),
                           static_cast<uint32_t>(static_cast<uint64_t>(me->collectTimeout) >> 32), 3);
  me->filter.state = MONITOR_FILTER_IDLE;
  me->filter.frequency = frequency;
  me->lockStart = dvbsi_nowMs();
  DVBC_LOG("%s monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kTag, 1, 1, 1, "monitor active");
  return 1;
}

constexpr DvbStartUpContentOps kOps = {Common::getHandle, Common::stop,     offerFrequency,    Common::proc,
                                       Common::start,     Common::destroy,  Common::reserved,  Common::getValue,
                                       Common::onEvent};

// ---- The section ----

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

bool op22Changed(uint8_t old, uint8_t now) {
  return (old == 0 && now >= 1 && now <= 30) || (old >= 1 && old <= 30 && old < now) || (old == 31 && now <= 29);
}

// The entry of `current` that records the network, `changed` set when a new network took a
// free one; null (logged) when all eight hold other networks.
NitNetworkVersions *slotOf(NitTask *me, uint16_t networkId, bool &changed) {
  NitNetworkVersions *free = nullptr;
  int frees = 0;
  for (NitNetworkVersions &e : me->current) {
    if (e.networkId == networkId) return &e;
    if (e.networkId == kFree) {
      ++frees;
      if (!free) free = &e;
    }
  }
  // Nothing known from the search: the section is kept aside and compared with nothing.
  if (frees == kEntries) return &me->current[kEntries - 1];
  DVBC_LOG("%s find a exception network network_id = %x\n", kTag, networkId);
  if (!free) {
    DVBC_BREAKPOINT("%s too network descriptor\n", kTag);
    return nullptr;
  }
  free->networkId = networkId;
  changed = true;
  return free;
}

// A loop length cut to what is left of the section body.
int heldTo(int claimed, int left, const char *what) {
  if (claimed <= left) return claimed;
  DVBC_LOG("%s[NIT_parse] %s of %d bytes passes the section (%d left), cut there\n", kTag, what, claimed, left);
  return left < 0 ? 0 : left;
}

void setCurrentNetwork(NitTask *me, uint16_t networkId) {
  if (me->operatorCode == 30) {
    uint32_t tuned[3] = {};
    DvbSiManager_getProperty(me->si, 617, tuned);
    if (!startup::near(tuned[0], static_cast<uint32_t>(startup::configItem(me->si, 4)))) return;
    DVBC_LOG("%s [NIT_parse] set current network_id = %x\n", kTag, networkId);
  }
  DvbMonitorMgr_setCurrentNetworkId(18, networkId);
  if (me->operatorCode == 12) DvbNitManager_setProperty(nitOf(me), 11, networkId);
}

int parse(NitTask *me, const uint8_t *s, int length) {
  if (me->filter.index <= 0 || !s || length < 3 || s[0] != kTableId) return -1;
  const int total = 3 + (be16(s + 1) & 0x0FFF);
  if (total > length || total < kMinimumSection) return -1;
  const uint32_t crc = be32(s + total - 4);
  if (crc == 0) {
    DVBC_BREAKPOINT("%s sick section!!! with zero CRC32?! ====================================== \n", kTag);
    return -3;
  }
  const uint16_t networkId = be16(s + 3);
  const int op = me->operatorCode;
  if (op == 3 && networkId != 0x4080) {
    DVBC_LOG("%s[NIT_parse] network_id 0x%x is not this operator's, section refused\n", kTag, networkId);
    return -5;
  }
  me->networkId = networkId;
  setCurrentNetwork(me, networkId);
  bool changed = false;
  NitNetworkVersions *slot = slotOf(me, networkId, changed);
  if (!slot) return -1;
  const uint8_t version = (s[5] >> 1) & 0x1F;
  const int sectionNumber = s[6];
  const int lastSection = s[7];
  if (sectionNumber >= kSections) {
    DVBC_BREAKPOINT("%sfind a exception network!!! num section > %d\n", kTag, kSections);
    return -4;
  }
  DVBC_LOG("%s NIT version now/old  is (%d/%d)\n", kTag, version, slot->version[sectionNumber]);
  for (const NitNetworkVersions &e : me->reference) {
    if (e.networkId != networkId || e.version[sectionNumber] == version) continue;
    if (op != 22 || op22Changed(e.version[sectionNumber], version)) changed = true;
  }
  if (!among(op, {12, 1, 31})) {
    slot->crc[sectionNumber] = crc;
    const uint8_t old = slot->version[sectionNumber];
    if (old == version)
      DVBC_LOG("%s[NIT_parse] NIT version don't changed, version is %d\n", kTag, version);
    else if (old != 0xFF)
      DVBC_LOG("%s[NIT_parse] NIT version updated network_id/version from 0x%x/%d to 0x%x/%d\n", kTag,
               slot->networkId, old, networkId, version);
    slot->version[sectionNumber] = version;
  }
  // The loops, each held to the section body (before the CRC).
  const int bodyEnd = total - 4;
  int pos = 8;
  int32_t update = 0;
  const int networkLength = heldTo(be16(s + pos) & 0x0FFF, bodyEnd - pos - 2, "network descriptors");
  pos += 2;
  if (networkLength > 0)
    if (DvbNitNetworkParser parser = DvbNitSpecDesc_getNetworkParser(op))
      parser(&me->filter, s + pos, networkLength, sectionNumber, &update);
  DVBC_LOG("%s[NIT_parse] flag_nit_update = %d\n", kTag, update);
  pos += networkLength;
  if (DvbNitTsParser parser = DvbNitSpecDesc_getTsParser(op); parser && bodyEnd - pos >= 2) {
    const int loopLength = heldTo(be16(s + pos) & 0x0FFF, bodyEnd - pos - 2, "transport stream loop");
    monitor::eachStream(s + pos + 2, loopLength, "STARTUP NIT", [&](const monitor::StreamEntry &e) {
      if (e.length <= 0 || update != 0) return;
      const uint16_t ids[2] = {e.onid, e.tsid};
      parser(&me->filter, e.descriptors, e.length, sectionNumber, &update, ids);
    });
    DVBC_LOG("%s[NIT_parse] flag_nit_update2 = %d\n", kTag, update);
  }
  if (!me->sectionSeen[sectionNumber]) {
    me->sectionSeen[sectionNumber] = 1;
    ++me->sectionsSeen;
  }
  // Operators 1, 31, 32 and 30 announce their changes by private descriptors only.
  if (changed && !among(op, {1, 31, 32, 30})) update = 1;
  DVBC_LOG("%s[NIT_parse] flag_nit_update3 = %d\n", kTag, update);
  if (update == 1) {
    me->flags |= kChanged;
    DVBC_LOG("%s[NIT] notify nit update..........\n", kTag);
    me->filter.state = MONITOR_FILTER_COMPLETE;
  } else if (me->sectionsSeen == lastSection + 1 || me->sectionsSeen == kSections) {
    me->filter.state = MONITOR_FILTER_COMPLETE;
  }
  return 1;
}

}  // namespace

extern "C" int DvbNitStartup_init(void *siManager) {
  auto *si = static_cast<DvbSiManager *>(siManager);
  NitTask *me = startup::create<NitTask, g_task>(si, startup::configItem(si, 295) > 0, "NIT", &kOps);
  if (!me) return 0;
  me->frequencies = startup::readFrequencies(si, 295, 302, Configure_getNitStartUpValue, 390);
  me->collectTimeout = startup::configItem(si, 69);
  clearVersions(me->reference);
  clearVersions(me->current);
  me->operatorCode = startup::configItem(si, 2);
  DvbStartUpTaskVariant &v = me->variant = Common::variant(me, kTag, finished);
  v.kind = 0x1;
  v.kindFor = kindFor;
  v.lockLimit = 5000;
  v.finishWhenRefused = 1;
  v.removeUnheldOnTimeout = 1;
  v.beforeAdd = beforeAdd;
  v.afterAdd = afterAdd;
  DVBC_LOG("%sDvbNitStartup_init..................\n", kTag);
  return 0;
}

extern "C" int DvbNitStartup_onSection(void *filter, const uint8_t *section, int length) {
  NitTask *me = g_task;
  if (!me || filter != &me->filter) return -1;
  return parse(me, section, length);
}

extern "C" const DvbStartUpContentOps *DvbNitStartup_ops(void) { return g_task ? &kOps : nullptr; }
extern "C" MonitorSectionFilter *DvbNitStartup_filter(void) { return g_task ? &g_task->filter : nullptr; }
