// The SDT monitor and the service updates it makes.
#include "dvb_sdt_monitor.h"

#include <cstring>
#include <strings.h>

#include "descriptor_loop.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si_values.h"
#include "dvb_table_links.h"
#include "dvb_text.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "monitor_deliveries.h"
#include "monitor_filter.h"
#include "monitor_interface.h"
#include "monitor_playing.h"

namespace {

using monitor::be16;

constexpr char kTag[] = "[DVBCORE][DVBMONITOR]";
enum : int {
  kPid = 0x11,
  kTableId = 0x42,
  kSections = 6,
  kForever = 0xFFFF,
  kIntervalMs = 600000,
  // Header (8), original_network_id (2), a reserved byte and CRC (4).
  kMinimumSection = 15,
  kNameBuffer = 256,
  kCategoryName = 32,
};
constexpr uint32_t kUpdatePending = 1u << 3, kSdtTaken = 1u << 0;

struct SdtMonitor {
  DvbSiManager *si = nullptr;
  DvbMonitorMgr *manager = nullptr;
  int64_t interval = kIntervalMs, timeout = 0;
  uint16_t remindTimes = kForever;
  uint32_t flags = 0;
  uint8_t received[kSections] = {};
  uint8_t receivedCount = 0;
  int32_t operatorCode = 0;
  MonitorSectionFilter filter{};
  MonitorFilterVariant variant{};
};

SdtMonitor *g_sdt = nullptr;

void clearBookkeeping(SdtMonitor *me) {
  std::memset(me->received, 0, sizeof me->received);
  me->receivedCount = 0;
}

void clearBookkeepingHook(void *context, MonitorSectionFilter *) { clearBookkeeping(static_cast<SdtMonitor *>(context)); }

DvbTSManager *currentTs(SdtMonitor *me) {
  DvbTSManager *ts = nullptr;
  DvbSiManager_getProperty(me->si, 502, &ts);
  return ts;
}

int restart(void *handle, uint32_t frequency, int standby) {
  auto *me = static_cast<SdtMonitor *>(handle);
  if (!me) return 0;
  DvbMonitorFrequency *entry = DvbMonitorMgr_getFrequencyEntry(frequency);
  if (!entry) {
    DVBC_BREAKPOINT("[DvbSdtMonitor_check] botaindelivery faile!!\n");
    return 0;
  }
  DvbTSManager *ts = currentTs(me);
  DVBC_LOG("[DvbSdtMonitor_check] ts = 0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(ts)));
  uint8_t version = 0xFF;
  if (ts) DvbTSManager_getLocalProp(ts, 22, &version);
  if (!(entry->sdtFlags & kSdtTaken)) {
    entry->sdtVersion = version;
    entry->sdtRemind = me->remindTimes;
    entry->sdtFlags |= kSdtTaken;
  }
  if (me->filter.index > 0) {
    monitor::removeInstalled(me->si, me->filter);
    DVBC_LOG("[[DVB MONITOR][SDT]][DvbSdtMonitor_check] have removeFilter\n");
  }
  const int watch = !standby && ts && entry->sdtRemind > 0;
  if (watch) {
    MonitorSectionFilter_arm(&me->filter, kPid, kTableId, entry, SdtMonitor_onSection, me->interval, entry->sdtRemind,
                             static_cast<uint32_t>(me->timeout),
                             static_cast<uint32_t>(static_cast<uint64_t>(me->timeout) >> 32), 3);
    me->filter.flags = (me->filter.flags | 0x30u) & ~(0xC0u | MONITOR_FILTER_ONE_SHOT);
    DVBC_LOG("[[DVB MONITOR][SDT]][DvbSdtMonitor_check] have setinfo\n");
  }
  const char *result = watch ? "monitor active" : "stop monitor";
  if (standby)
    DVBC_LOG("%s[SDT][STANDBY] monitor_flag = (%d) check = (%d) result = '%s'\n", kTag, watch, ts ? 1 : 0, result);
  else
    DVBC_LOG("%s[SDT] monitor_flag = (%d) remind_times = (%d) check = (%d) result = '%s'\n", kTag, watch,
             entry->sdtRemind, ts ? 1 : 0, result);
  return standby ? 0 : 1;
}

int setProperty(void *, int, uintptr_t) { return g_sdt ? 1 : -1; }

using Common = monitor::CommonOps<SdtMonitor, g_sdt>;
constexpr DvbMonitorInterface kInterface = Common::with(restart, Common::start, Common::getProperty, setProperty);

// ---- The service updates ----

int32_t intOf(SDTService *s, int kind) {
  int32_t v = 0;
  SDTService_getProperty(s, kind, &v);
  return v;
}

bool sameName(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// The service descriptor's name (the provider's decoded first, then overwritten), or false
// when its fields pass the descriptor.
bool serviceName(const monitor::Descriptor &d, char (&name)[kNameBuffer], uint8_t &type) {
  monitor::FieldReader r(d.body, d.length);
  type = static_cast<uint8_t>(r.u8());
  const int providerLength = static_cast<int>(r.u8());
  const uint8_t *provider = r.here();
  r.skip(providerLength);
  const int nameLength = static_cast<int>(r.u8());
  const uint8_t *text = r.here();
  r.skip(nameLength);
  if (!r.ok()) {
    DVBC_LOG("%s[SERVICE][NAME] service descriptor of %d bytes shorter than its names, skipped\n", kTag, d.length);
    return false;
  }
  name[0] = 0;
  dvb_convertDvbString(name, provider, providerLength, kNameBuffer);
  dvb_convertDvbString(name, text, nameLength, kNameBuffer);
  return true;
}

void rename(SdtMonitor *me, SDTService *s, const char *name) {
  SDTService_setProperty(s, SERVICE_PROP_NAME, reinterpret_cast<uintptr_t>(name), 0);
  me->flags |= kUpdatePending;
  DVBC_LOG("%s[SERVICE][NAME] update: name=\"%s\"\n", kTag, name);
}

// Operators 15 and 58: the service name.
void names(SdtMonitor *me, SDTService *s, const uint8_t *descriptors, int length) {
  monitor::DescriptorLoop loop(descriptors, length, "SDT");
  monitor::Descriptor d;
  while (loop.next(d)) {
    if (d.tag != 0x48) continue;
    char name[kNameBuffer];
    uint8_t type = 0;
    if (!serviceName(d, name, type)) continue;
    const bool unnamed = !s->serviceName || !s->serviceName[0];
    if ((unnamed && me->operatorCode == 58) || (!unnamed && !sameName(s->serviceName, name))) rename(me, s, name);
    return;
  }
}

void changed(SdtMonitor *me, const char *what, int old, int now) {
  DVBC_LOG("%s %s update !!! old/now = %d/%d\n", kTag, what, old, now);
  me->flags |= kUpdatePending;
}

// Operator 2: names, channel numbers, the subscription and hidden bits, categories and the
// interactive-TV channel.
void operator2(SdtMonitor *me, SDTService *s, const uint8_t *descriptors, int length) {
  monitor::DescriptorLoop loop(descriptors, length, "SDT");
  monitor::Descriptor d;
  while (loop.next(d)) {
    switch (d.tag) {
      case 0x48: {
        char name[kNameBuffer];
        uint8_t type = 0;
        if (!serviceName(d, name, type)) break;
        DVBC_LOG("namelen = %d\n", static_cast<int>(std::strlen(name)));
        DVBC_LOG("%s[SERVICE][NAME] len =%d[%d]  name=\"%s\"\n", kTag, static_cast<int>(std::strlen(name)), d.length,
                 name);
        if (s->serviceType == 0) SDTService_setProperty(s, SERVICE_PROP_TYPE, type, 0);
        if (!sameName(s->serviceName, name) && !intOf(s, SERVICE_PROP_HIDDEN)) rename(me, s, name);
        break;
      }
      case 0x90: {
        if (d.length < 3) break;
        const int number = be16(d.body);
        const int old = intOf(s, SERVICE_PROP_CHANNEL_NUMBER);
        if (number != old) {
          DVBC_LOG("%s channel number update !!! old/now = %d/%d\n", kTag, old, number);
          me->flags |= kUpdatePending;
          SDTService_setProperty(s, SERVICE_PROP_CHANNEL_NUMBER, static_cast<uintptr_t>(number), 0);
        }
        const int subscribed = d.body[2] >> 7;
        const int wasSubscribed = intOf(s, SERVICE_PROP_SUBSCRIBED_ONLY);
        if (subscribed != wasSubscribed) {
          changed(me, "subscribed property", wasSubscribed, subscribed);
          s->broadcastFlags = subscribed ? s->broadcastFlags | SDT_SERVICE_SUBSCRIBED_ONLY
                                         : s->broadcastFlags & ~uint32_t{SDT_SERVICE_SUBSCRIBED_ONLY};
        }
        const int forceHidden = (d.body[2] >> 6) & 1;
        if (forceHidden) {
          // Hidden here for good: a later table without the bit does not show it again.
          s->broadcastFlags |= SDT_SERVICE_FORCE_HIDDEN;
          if (!intOf(s, SERVICE_PROP_HIDDEN)) {
            changed(me, "hide property", 0, 1);
            SDTService_setProperty(s, SERVICE_PROP_HIDDEN, 1, 0);
          }
        }
        DVBC_LOG("%s    ChannelNumDesc: channel number=%d, subscribed_only_flag=%d ,force_hidden_flag=%d\n", kTag,
                 number, subscribed, forceHidden);
        break;
      }
      case 0x91: {
        if (d.length < 2) break;
        const uint16_t category = be16(d.body);
        if (category != s->contentType) {
          changed(me, "category number", s->contentType, category);
          s->contentType = category;
        }
        if (d.length >= 3) {
          const int nameLength = d.length - 2 < kCategoryName ? d.length - 2 : kCategoryName;
          char name[kNameBuffer];
          name[0] = 0;
          dvb_convertDvbString(name, d.body + 2, nameLength, kNameBuffer);
          if (const DvbTableLinks *l = dvb_tableLinks(); l && l->obtainCategory)
            l->obtainCategory(me->si, category, SDT_CATEGORY_LANGUAGE, name);
        }
        break;
      }
      case 0x99: {
        if (d.length < 4) break;
        const int enabled = d.body[0] & 1;
        const int was = intOf(s, SERVICE_PROP_TIMESHIFT);
        if (enabled != was) {
          DVBC_LOG("[DVB MONITOR] iTV_channel_enable update !!! old/now = %d/%d\n", was, enabled);
          SDTService_setProperty(s, SERVICE_PROP_TIMESHIFT, static_cast<uintptr_t>(enabled), 0);
          me->flags |= kUpdatePending;
        }
        s->iTvChannelCode = static_cast<uint32_t>(d.body[1]) << 24 | static_cast<uint32_t>(d.body[2]) << 16 |
                            static_cast<uint32_t>(d.body[3]) << 8;
        break;
      }
      default: break;
    }
  }
}

// The service loop, each entry held to the section body.
void updateServices(SdtMonitor *me, DvbTSManager *ts, const uint8_t *loop, int length, uint32_t frequency) {
  DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
  int pos = 0;
  while (length - pos >= 5) {
    const uint16_t sid = be16(loop + pos);
    int descriptors = be16(loop + pos + 3) & 0x0FFF;
    pos += 5;
    if (descriptors > length - pos) descriptors = length - pos;
    SDTService *s = sdt ? DvbSdtManager_getService(sdt, 0xFFFF, 0xFFFF, sid) : nullptr;
    DVBC_LOG("[SDT] parse service handle = 0x%x onid=0x%x tsid=0x%x ssid=0x%x \n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), s ? s->originalNetworkId : 0,
             s ? s->transportStreamId : 0, sid);
    if (!s) {
      uint16_t onid = 0, tsid = 0;
      DvbTSManager_getIds(ts, &onid, &tsid);
      DVBC_LOG("[DVB MONITOR][SDT]service mismatch!!! on_id = %x ts_id = %x service_id = %x frequency = %x\n", onid,
               tsid, sid, frequency);
    } else {
      if (intOf(s, SERVICE_PROP_STREAM_COUNT)) SDTService_setProperty(s, SERVICE_PROP_HIDDEN, 0, 0);
      if (me->operatorCode == 2)
        operator2(me, s, loop + pos, descriptors);
      else
        names(me, s, loop + pos, descriptors);
    }
    pos += descriptors;
  }
}

int onSection(SdtMonitor *me, const uint8_t *s, int length) {
  uint32_t main[3] = {};
  DvbSiManager_getProperty(me->si, 617, main);
  void *nitHandle = nullptr;
  DvbSiManager_getProperty(me->si, 501, &nitHandle);
  DvbNitManager *nit = dvbnit_manager(nitHandle);
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  DvbTSManager *ts = nit && main[0] ? DvbNitManager_findTS(nit, &onid, &tsid, main[0]) : nullptr;
  DVBC_LOG("[DVB MONITOR][DvbSdtTable_parse] have come in parse on_id:%d ts_id:%d frequency:%x\n", onid, tsid, main[0]);
  if (!ts) {
    DVBC_BREAKPOINT("[DVB MONITOR][DvbSdtTable_parse] ts is null\n");
    return -1;
  }
  if (me->filter.index <= 0) {
    DVBC_BREAKPOINT("[DVB MONITOR][DvbSdtTable_parse] filter_index = %d\n", me->filter.index);
    return -1;
  }
  if (!s) {
    DVBC_BREAKPOINT("[DVB MONITOR][DvbSdtTable_parse] buffer is null\n");
    return -1;
  }
  if (length < 1 || s[0] != kTableId) {
    DVBC_BREAKPOINT("%s[DvbSdtManager_parse] got non-SDT table_id: 0x%x\n", kTag, length < 1 ? 0 : s[0]);
    return -1;
  }
  const int total = length >= 3 ? 3 + (be16(s + 1) & 0x0FFF) : 0;
  if (total < kMinimumSection || total > length) {
    DVBC_LOG("%s[DvbSdtManager_parse] section of %d bytes shorter than its fields or its length, refused\n", kTag,
             length);
    return -1;
  }
  const int sectionNumber = s[6];
  const int lastSection = s[7];
  if (sectionNumber >= kSections) {
    DVBC_BREAKPOINT("[DVB MONITOR][DvbSdtManager_parse] section number is to big section_number:%d\n", sectionNumber);
    return -1;
  }
  if (me->operatorCode == 2 && (be16(s + 3) != tsid || be16(s + 8) != onid)) {
    DVBC_BREAKPOINT("[DVB MONITOR][DvbSdtManager_parse] on_id or ts_id error on_id0/on_id1:%d/%d ts_id0/ts_id1:%d/%d\n",
                    onid, be16(s + 8), tsid, be16(s + 3));
    return -1;
  }
  const uint8_t *crcField = s + total - 4;
  const uint32_t crc = static_cast<uint32_t>(be16(crcField)) << 16 | be16(crcField + 2);
  if (crc == 0) {
    DVBC_BREAKPOINT("%ssick SDT section!!! with zero CRC32?! ====================================== \n", kTag);
    return -1;
  }
  auto *entry = static_cast<DvbMonitorFrequency *>(me->filter.owner);
  if (!entry) return -1;
  if (!me->received[sectionNumber]) {
    me->received[sectionNumber] = 1;
    ++me->receivedCount;
  }
  if (me->receivedCount == lastSection + 1) clearBookkeeping(me);
  const auto version = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  bool isChanged = entry->sdtVersion != 0xFF && entry->sdtVersion != version;
  DVBC_LOG(isChanged ? "%s SDT vesion updated now/old = 0x%x/0x%x=================== \n"
                     : "%s SDT vesion no update now/old = 0x%x/0x%x=================== \n",
           kTag, version, entry->sdtVersion);
  const int op = me->operatorCode;
  if (op == 15) {
    DVBC_LOG("%s SDT crc now/old = 0x%x/0x%x=================== \n", kTag, crc, entry->sdtCrc);
    if (crc != entry->sdtCrc) isChanged = true;
    if (!isChanged) return 0;
  }
  entry->sdtCrc = crc;
  entry->sdtVersion = version;
  if (entry->sdtRemind == 0) return 0;
  const uint8_t *loop = s + 11;
  const int loopLength = total - 4 - 11;
  if (op == 15) {
    updateServices(me, ts, loop, loopLength, main[0]);
    if (me->flags & kUpdatePending) {
      me->flags &= ~kUpdatePending;
      DVBC_LOG("[DVB MONITOR][SDT]33  flag_service_name_update\n");
      DvbSiManager_ioctl(me->si, 8313, 0);
    }
  } else if (op == 2 || op == 58) {
    DVBC_LOG("[DVB MONITOR][SDT]come to parse sdt_section \n");
    updateServices(me, ts, loop, loopLength, main[0]);
    if (me->flags & kUpdatePending) {
      DvbSiManager_ioctl(me->si, 8313, 0);
      DVBC_LOG("[DVB MONITOR][SDT]222   flag_update  \n");
      DVBC_LOG("[DVB MONITOR][SDT]22 notify version update\n");
      me->flags &= ~kUpdatePending;
    }
  } else if (isChanged) {
    DVBC_LOG("[DVB MONITOR][SDT]11 notify version update\n");
    DvbSiManager_ioctl(me->si, 1037, 1);
  }
  if (entry->sdtRemind != kForever && !monitor::standbyMonitoring()) {
    --entry->sdtRemind;
    if (me->filter.remind > 0) --me->filter.remind;
  }
  return 1;
}

}  // namespace

extern "C" int SdtMonitor_create(DvbMonitorMgr *manager) {
  SdtMonitor *me = manager ? Common::create("SDT", &kInterface) : nullptr;
  if (!me) return -1;
  me->si = manager->si;
  me->manager = manager;
  me->timeout = dvbsi_configItem(me->si, 73);
  me->operatorCode = dvbsi_configItem(me->si, 2);
  MonitorFilterVariant &v = me->variant;
  v.tag = "SDT";
  v.requestFlags = v.versionChange = v.oneShotTimeout = v.stepOn1010 = v.testEnabled = v.installs = 1;
  v.context = me;
  v.prepare = clearBookkeepingHook;
  v.onVersionFilter = clearBookkeepingHook;
  return 0;
}

extern "C" int SdtMonitor_onSection(void *filter, const uint8_t *section, int length) {
  SdtMonitor *me = g_sdt;
  if (!me || filter != &me->filter) return -1;
  return onSection(me, section, length);
}

extern "C" MonitorSectionFilter *SdtMonitor_filter(void) { return g_sdt ? &g_sdt->filter : nullptr; }
