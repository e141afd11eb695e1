// The DCT monitor.
#include "dvb_dct_monitor.h"

#include "dvb_delivery.h"
#include "dvb_loader.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si_values.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "monitor_deliveries.h"
#include "monitor_filter.h"
#include "monitor_interface.h"
#include "tavrix_porting.h"

namespace {

constexpr char kTag[] = "[DVBCORE][DVBMONITOR]";
enum : int {
  kTableId = 0xFE,
  kIntervalMs = 60000,
  kTimeoutMs = 8000,
  kRemindTimes = 3,
  kNoPid = 0x1FFF,
};
constexpr uint32_t kSectionExpected = 1u << 1;

struct RemindEntry {
  uint32_t frequency;
  uint16_t remindLeft;
};

struct DctMonitor {
  DvbSiManager *si = nullptr;
  DvbMonitorMgr *manager = nullptr;
  int64_t interval = kIntervalMs, timeout = kTimeoutMs;
  uint16_t remindTimes = kRemindTimes;
  uint32_t flags = 0;
  uint32_t loaderFrequency = 0;
  // The filter's owner; it holds the default remind times so that an armed filter is
  // installed at all.
  RemindEntry remind{0, kRemindTimes};
  MonitorSectionFilter filter{};
  MonitorFilterVariant variant{};
};

DctMonitor *g_dct = nullptr;

int restart(void *handle, uint32_t, int standby) {
  auto *me = static_cast<DctMonitor *>(handle);
  if (!me || standby) return 0;
  monitor::removeInstalled(me->si, me->filter);
  DVBC_LOG("%s[DCT] monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kTag, 0,
           me->remind.remindLeft, 1, "stop monitor");
  return 0;
}

int setProperty(void *, int kind, uintptr_t) {
  if (kind == 8)
    DvbDctMonitor_checkLoader();
  else
    DVBC_LOG("%s[DCT]unknown name = %d\n", kTag, kind);
  return 1;
}

using Common = monitor::CommonOps<DctMonitor, g_dct>;
constexpr DvbMonitorInterface kInterface = Common::with(restart, Common::start, Common::getProperty, setProperty);

int noUpgradeInformation(DctMonitor *me, const char *why, const uint16_t *ids) {
  DVBC_LOG("%s[DCT] upgrade service 0x%x/0x%x/0x%x: %s, no upgrade information\n", kTag, ids[0], ids[1], ids[2], why);
  DvbSiManager_ioctl(me->si, 8385, 0);
  return 0;
}

int checkLoader(DctMonitor *me) {
  DvbLoader *loader = nullptr;
  DvbSiManager_getProperty(me->si, 604, &loader);
  uint16_t ids[3] = {};
  if (loader) DvbLoader_getProperty(loader, 4, ids);
  void *nitHandle = nullptr;
  DvbSiManager_getProperty(me->si, 501, &nitHandle);
  DvbNitManager *nit = dvbnit_manager(nitHandle);
  uint16_t onid = ids[0], tsid = ids[1];
  DvbTSManager *ts = nit ? DvbNitManager_findTS(nit, &onid, &tsid, 0) : nullptr;
  if (!ts) return noUpgradeInformation(me, "no such transport stream", ids);
  DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
  SDTService *service = sdt ? DvbSdtManager_getService(sdt, ids[0], ids[1], ids[2]) : nullptr;
  if (!service) return noUpgradeInformation(me, "no such service", ids);
  DeliverySystem *current = nullptr;
  DvbSiManager_getProperty(me->si, 503, &current);
  uint32_t currentFrequency = 0;
  if (current) DeliverySystem_getProperty(current, 3, &currentFrequency);
  const uint32_t frequency = DvbTSManager_getFrequency(ts);
  int32_t pid = 0;  // in: the first stream of the service's PMT
  if (SDTService_getProperty(service, SERVICE_PROP_STREAM_PID, &pid) != 0) pid = 0;
  if (pid == 0 || pid >= kNoPid) return noUpgradeInformation(me, "no download control PID", ids);
  const bool tune = !monitor::nearFrequency(frequency, currentFrequency);
  uint32_t symbolRate = 0, modulation = 0;
  if (tune)
    if (const DeliverySystem *d = DvbTSManager_getDeliverySystem(ts)) {
      DeliverySystem_getProperty(d, 4, &symbolRate);
      DeliverySystem_getProperty(d, 5, &modulation);
    }
  me->flags |= kSectionExpected;
  me->filter.pid = static_cast<uint16_t>(pid);
  me->loaderFrequency = frequency;
  DVBC_LOG("%s[DCT] upgrade service 0x%x/0x%x/0x%x: PID 0x%x on 0x%x%s\n", kTag, ids[0], ids[1], ids[2], pid, frequency,
           tune ? ", tuning there" : "");
  if (tune) {
    DvbSiManager_tune(me->si, frequency, symbolRate, static_cast<uint8_t>(modulation), nullptr);
  } else if (me->filter.index > 0) {
    me->filter.deadline = dvbsi_nowMs();
  } else {
    MonitorSectionFilter_arm(&me->filter, static_cast<uint16_t>(pid), kTableId, &me->remind, DvbDctTable_parse,
                             me->interval, me->remind.remindLeft, static_cast<uint32_t>(me->timeout), 0, 3);
    me->filter.flags = (me->filter.flags & ~(0x70u | MONITOR_FILTER_ONE_SHOT)) | 0x80u;
  }
  return 1;
}

int parse(DctMonitor *me, const uint8_t *s, int length) {
  if (!s || length < 1 || !(me->flags & kSectionExpected) || me->filter.index <= 0) return -1;
  DvbLoader *loader = nullptr;
  DvbSiManager_getProperty(me->si, 604, &loader);
  if (s[0] != kTableId) {
    DVBC_LOG("%s[DvbDctTable_parse] got invalid table_id: 0x%x\n", kTag, s[0]);
    return -1;
  }
  me->filter.state = MONITOR_FILTER_COMPLETE;
  const DvbLoaderBuffer buffer{s, length};
  DvbLoader_setProperty(loader, 1, reinterpret_cast<uintptr_t>(&buffer));
  tavrix_upgrade_start(s, length);
  me->flags &= ~kSectionExpected;
  return 1;
}

}  // namespace

extern "C" int DctMonitor_create(DvbMonitorMgr *manager) {
  DctMonitor *me = manager ? Common::create("DCT", &kInterface) : nullptr;
  if (!me) return -1;
  me->si = manager->si;
  me->manager = manager;
  me->filter.tableId = kTableId;
  MonitorFilterVariant &v = me->variant;
  v.tag = "DCT";
  v.requestFlags = v.stepOn1010 = v.installs = 1;
  v.context = me;
  return 0;
}

extern "C" int DvbDctMonitor_checkLoader(void) { return g_dct ? checkLoader(g_dct) : 0; }

extern "C" int DvbDctTable_parse(void *filter, const uint8_t *section, int length) {
  DctMonitor *me = g_dct;
  if (!me || filter != &me->filter) return -1;
  return parse(me, section, length);
}

extern "C" MonitorSectionFilter *DctMonitor_filter(void) { return g_dct ? &g_dct->filter : nullptr; }
