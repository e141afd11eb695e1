// The BAT start-up task.
#include "configure.h"
#include "dvb_bat.h"
#include "dvb_monitor.h"
#include "dvbc_log.h"
#include "startup_common.h"

namespace {

constexpr char kTag[] = "[STARTUP][BAT]";
enum : int { kPid = 0x11, kTableId = 0x4A, kInterval = 600000, kMinimumSection = 16 };
constexpr uint32_t kVersionsTaken = 1u << 0;

struct BatTask {
  DvbSiManager *si = nullptr;
  int64_t collectTimeout = 0;
  int64_t lockStart = 0;
  startup::FrequencyList frequencies;
  int32_t operatorCode = 0;
  int contentIndex = -1;
  MonitorSectionFilter filter{};
  DvbStartUpTaskVariant variant{};
};

BatTask *g_task = nullptr;
using Common = startup::TableTask<BatTask, g_task>;

DvbMonitorBatState *block() {
  DvbMonitorBatState *b = nullptr;
  DvbMonitorMgr_getCurrentNetworkId(6, &b);
  return b;
}

// The BAT manager's version into both bytes of the block, once.
void takeVersions(BatTask *me) {
  DvbMonitorBatState *b = block();
  if (!b || (b->flags & kVersionsTaken)) return;
  void *handle = nullptr;
  if (me->si) DvbSiManager_getProperty(me->si, 508, &handle);
  DvbBatManager *bat = handle ? dvbbat_manager(handle) : nullptr;
  if (!bat) return;
  uint8_t version = 0xFF;
  DvbBatManager_getProperty(bat, 5, &version);
  b->version[0] = b->version[1] = version;
  b->flags |= kVersionsTaken;
}

void finished(void *context, int) { startup::taskFinished(static_cast<BatTask *>(context)->contentIndex, 0, 0); }

int offerFrequency(void *handle, uint32_t frequency) {
  auto *me = static_cast<BatTask *>(handle);
  if (!me) return 0;
  takeVersions(me);
  const bool accepted = me->frequencies.take(frequency);
  startup::noteInstalled(me->filter);
  if (accepted) {
    MonitorSectionFilter_arm(&me->filter, kPid, kTableId, me, DvbBatStartup_onSection, kInterval, 1,
                             static_cast<uint32_t>(me->collectTimeout), 0, 3);
    me->filter.state = MONITOR_FILTER_IDLE;
    me->filter.frequency = frequency;
    me->lockStart = dvbsi_nowMs();
  } else {
    me->filter.flags &= ~MONITOR_FILTER_ENABLED;
  }
  DVBC_LOG("%s monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kTag, accepted ? 1 : 0, 1,
           accepted ? 1 : 0, accepted ? "monitor active" : "stop monitor");
  return accepted ? 1 : 0;
}

constexpr DvbStartUpContentOps kOps = {Common::getHandle, Common::stop,    offerFrequency,   Common::proc,
                                       Common::start,     Common::destroy, Common::reserved, Common::getValue,
                                       Common::onEvent};

int parse(BatTask *me, const uint8_t *s, int length) {
  if (me->filter.index <= 0) return -1;
  if (!s) {
    me->filter.state = MONITOR_FILTER_COMPLETE;
    return -1;
  }
  if (length < 3 || s[0] != kTableId) return -1;
  const int total = 3 + (((s[1] & 0x0F) << 8) | s[2]);
  if (total > length || total < kMinimumSection) return -1;
  const int bouquetId = s[3] << 8 | s[4];
  DVBC_LOG("%s bouquet_id = 0x%x ====================================== \n", kTag, bouquetId);
  const uint8_t version = (s[5] >> 1) & 0x1F;
  const uint8_t *crc = s + total - 4;
  if ((crc[0] | crc[1] | crc[2] | crc[3]) == 0) {
    DVBC_BREAKPOINT("%ssick BAT section!!! with zero CRC32?! ====================================== \n", kTag);
    return -1;
  }
  DvbMonitorBatState *b = block();
  if (!b) return -1;
  if (version != b->version[0] || version != b->version[1])
    DVBC_LOG("%sBAT  version updated now/old = 0x%x/0x%x===================================== \n", kTag, version,
             version != b->version[0] ? b->version[0] : b->version[1]);
  b->version[1] = version;
  return 0;
}

}  // namespace

extern "C" int DvbBatStartup_init(void *siManager) {
  auto *si = static_cast<DvbSiManager *>(siManager);
  BatTask *me = startup::create<BatTask, g_task>(si, startup::configItem(si, 294) > 0, "BAT", &kOps);
  if (!me) return 0;
  me->frequencies = startup::readFrequencies(si, 294, 301, Configure_getBatStartUpValue, 383);
  me->collectTimeout = startup::configItem(si, 71);
  me->operatorCode = startup::configItem(si, 2);
  // The BAT's collection ends only by its time-out; a refused filter waits for a tune failure.
  DvbStartUpTaskVariant &v = me->variant = Common::variant(me, kTag, finished);
  v.kind = 0x4B;
  v.lockLimit = 1500;
  v.needsRemind = 1;
  v.intervalOnEnd = 1;
  DVBC_LOG("%s DvbBatStartup_init................\n", kTag);
  return 0;
}

extern "C" int DvbBatStartup_onSection(void *filter, const uint8_t *section, int length) {
  BatTask *me = g_task;
  if (!me || filter != &me->filter) return -1;
  return parse(me, section, length);
}

extern "C" const DvbStartUpContentOps *DvbBatStartup_ops(void) { return g_task ? &kOps : nullptr; }
extern "C" MonitorSectionFilter *DvbBatStartup_filter(void) { return g_task ? &g_task->filter : nullptr; }
