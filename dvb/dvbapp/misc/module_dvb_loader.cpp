// The loader stream and the hand-over of the DVB core's resources.
#include <cstdint>

#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "configure.h"
#include "dvb_delivery.h"
#include "dvb_delsys.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "module_dvb_record.h"
#include "module_dvb_services.h"

namespace {

constexpr const char *kTag = "[RAZEVA][DVBMESSAGE]";
constexpr int kNitManagerProperty = 501;

DvbNitManager *nitManager(ModuleDvb *me) {
  void *handle = nullptr;
  if (!me || !me->si || DvbSiManager_getProperty(me->si, kNitManagerProperty, &handle) != 0) return nullptr;
  return dvbnit_manager(handle);
}

}  // namespace

extern "C" int ModuleDvb_getLoaderStream(void) {
  ModuleDvb *me = moduleDvbOrInstance(nullptr);
  DvbNitManager *nit = nitManager(me);
  DvbTSManager *ts = nit ? DvbNitManager_getLoaderTS(nit) : nullptr;
  int result = -1;
  if (ts) {
    DVBC_LOG("%s[tavrixtvDVB] get loader stream success\n", kTag);
    uint16_t pid = 0;
    auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts));
    if (pat && DvbPatManager_findStreamPid(pat, me->loaderIds[2], static_cast<uint8_t>(me->loaderIds[3]), &pid) > 0)
      result = pid;
  }
  DVBC_LOG("%s[tavrixtvDVB] get result = %d\n", kTag, result);
  return result;
}

extern "C" int tavrix_dvb_disable_resource(void) {
  DVBC_LOG("%stavrix_dvb_disable_resource enter\n", kTag);
  DvbServicePlayManager_stopAV(1);
  dvbcore_avmgr_releaseDevice(dvbcore_avmgr_getHandle());
  DvbSiManager_disableResource();
  DVBC_LOG("%stavrix_dvb_disable_resource out\n", kTag);
  return 1;
}

extern "C" int tavrix_dvb_enable_resource(void) {
  DVBC_LOG("tavrix_dvb_enable_resource enter\n");
  DvbSiManager_enableResource();
  DVBC_LOG("%stavrix_dvb_enable_resource out\n", kTag);
  return 1;
}

namespace {

constexpr int kLoaderProperty = 604;  // the SI manager's loader record
constexpr int kOperatorItem = 2;
constexpr int kOperatorAnnounced = 30;  // upgrades announced in the loader record
constexpr int kOperatorTuneValues = 3;  // upgrades at the loader's tune values
constexpr uintptr_t kNoUpgradeEvent = 8386;
constexpr int kLoaderSearchMode = 7;
constexpr uint8_t kCableDelivery = 0x44;

// The loader record through the "dvbcore" table's loader slots (68 reads, 67 writes), which
// the monitor module fills; while they are empty every property reads as 0.
struct Loader {
  void *handle = nullptr;
  explicit Loader(ModuleDvb *me) {
    if (me && me->si) DvbSiManager_getProperty(me->si, kLoaderProperty, &handle);
  }
  void get(int id, void *out) const {
    if (handle && dvbcore_lateSlotFilled(68))
      reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[68])(reinterpret_cast<uintptr_t>(handle), static_cast<uintptr_t>(id),
                                                             reinterpret_cast<uintptr_t>(out), 0, 0, 0);
  }
  void set(int id, uintptr_t value) const {
    if (handle && dvbcore_lateSlotFilled(67))
      reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[67])(reinterpret_cast<uintptr_t>(handle), static_cast<uintptr_t>(id),
                                                             value, 0, 0, 0);
  }
  // Properties 6 to 8 answer in place of the delivery pointer they are given.
  uintptr_t deliveryValue(int id, void *delivery) const {
    uintptr_t word = reinterpret_cast<uintptr_t>(delivery);
    get(id, &word);
    return word;
  }
  // Property 16: the loader delivery of the ids set in properties 13 to 15.
  void *deliveryFor(int onid, int tsid, int serviceId) const {
    set(13, static_cast<uint16_t>(onid));
    set(14, static_cast<uint16_t>(tsid));
    set(15, static_cast<uint16_t>(serviceId));
    void *delivery = nullptr;
    get(16, &delivery);
    return delivery;
  }
};

// Property 27's record: an upgrade the loader record announced.
struct AnnouncedUpgrade {
  uint32_t frequency, symbolRate, modulation, pid, tableId, version;
};

int32_t configItem(int id) {
  int32_t value = 0;
  ConfigureApi *api = Configure_getApi();
  if (!api || Configure_getValue(api, id, &value) != 0) value = 0;
  return value;
}

uint32_t plain(uint32_t bcd) { return static_cast<uint32_t>(DVBDelSys_bcdToDecimal(bcd)); }

void fromLoaderDelivery(const Loader &loader, void *delivery, TavrixUpgradeParams &p) {
  p.frequency = plain(static_cast<uint32_t>(loader.deliveryValue(6, delivery)));
  p.symbolRate = plain(static_cast<uint32_t>(loader.deliveryValue(7, delivery)));
  p.modulation = static_cast<uint32_t>(loader.deliveryValue(8, delivery));
}

bool fromStream(DvbTSManager *ts, TavrixUpgradeParams &p) {
  const DeliverySystem *d = ts ? DvbTSManager_getDeliverySystem(ts) : nullptr;
  if (!d) return false;
  p.frequency = plain(d->frequency);
  p.symbolRate = plain(d->symbol_rate);
  p.modulation = d->modulation;
  return true;
}

DvbTSManager *streamByIds(DvbNitManager *nit, int onid, int tsid) {
  if (!nit) return nullptr;
  uint16_t a = static_cast<uint16_t>(onid), b = static_cast<uint16_t>(tsid);
  return DvbNitManager_findTS(nit, &a, &b, 0);
}

bool validId(int id) { return id != 0 && (id & 0xFFFF) != 0xFFFF; }

}  // namespace

extern "C" int tavrix_upgrade_getparams(int onid, int tsid, int serviceId, int componentTag,
                                        TavrixUpgradeParams *out) {
  ModuleDvb *me = moduleDvbOrInstance(nullptr);
  TavrixUpgradeParams p{};
  int result = 0;
  bool noStream = false;
  if (me) {
    me->loaderIds[0] = static_cast<uint16_t>(onid);
    me->loaderIds[1] = static_cast<uint16_t>(tsid);
    me->loaderIds[2] = static_cast<uint16_t>(serviceId);
    me->loaderIds[3] = static_cast<uint16_t>(componentTag);
  }
  const Loader loader(me);
  DvbNitManager *nit = nitManager(me);
  uint8_t kind = 0;
  loader.get(9, &kind);
  const int32_t op = configItem(kOperatorItem);
  bool announced = false;
  if (op == kOperatorAnnounced) {
    AnnouncedUpgrade a{};
    loader.get(27, &a);
    if (a.frequency) {
      p.frequency = plain(a.frequency);
      p.symbolRate = plain(a.symbolRate);
      p.modulation = a.modulation;
      p.pid = a.pid;
      p.tableId = a.tableId;
      p.softwareVersion = static_cast<uint8_t>(a.version);
      static const AnnouncedUpgrade kNone{};
      loader.set(27, reinterpret_cast<uintptr_t>(&kNone));
      announced = true;
    } else if (void *d = loader.deliveryFor(onid, tsid, serviceId)) {
      fromLoaderDelivery(loader, d, p);
    } else {
      DvbTSManager *ts = nit ? DvbNitManager_getLoaderTS(nit) : nullptr;
      if (!ts) ts = streamByIds(nit, onid, tsid);
      if (!fromStream(ts, p)) {
        DVBC_BREAKPOINT("%sNo TS Handle found!! \n", kTag);
        result = -1;
        noStream = true;
      }
    }
  } else {
    DVBC_BREAKPOINT("[tavrix_upgrade_getparams] invalid operator!!!!\n");
  }
  if (!announced) {
    bool lookAtStream = kind == 2;
    if (op == kOperatorTuneValues && onid == -1 && tsid == -1) {
      int32_t tune[4] = {};
      loader.get(11, tune);
      p.frequency = plain(static_cast<uint32_t>(tune[0]));
      p.symbolRate = plain(static_cast<uint32_t>(tune[1]));
      p.modulation = static_cast<uint32_t>(tune[2]);
      p.pid = static_cast<uint32_t>(tune[3]);
    } else if (me && (me->upgradeFlags & 1u)) {
      p = {me->upgradeFrequency,       me->upgradeSymbolRate, me->upgradeModulation,
           me->upgradePid,             me->upgradeTableId,    me->upgradeSoftwareVersion,
           me->upgradeType,            me->upgradeFlag,       me->softwareType};
      me->upgradeFrequency = me->upgradeSymbolRate = me->upgradeModulation = me->upgradePid = me->upgradeTableId = 0;
      me->upgradeSoftwareVersion = me->upgradeType = me->upgradeFlag = me->softwareType = 0;
      me->upgradeFlags &= ~1u;
      DVBC_LOG("%s[tavrix_upgrade_getparams]  through the back door ... \n", kTag);
    } else if (kind == 1) {
      void *d = nullptr;
      loader.get(5, &d);
      if (d) {
        fromLoaderDelivery(loader, d, p);
        DVBC_LOG("%sLoader frequency = %x\n", kTag, p.frequency);
        DVBC_LOG("%sLoader symbol_rate = %x\n", kTag, p.symbolRate);
        DVBC_LOG("%sLoader modulation = %d\n", kTag, static_cast<int>(p.modulation));
      } else {
        DVBC_LOG("%sget loader info fail........\n", kTag);
        lookAtStream = true;
      }
    } else {
      lookAtStream = true;
    }
    if (lookAtStream) {
      DvbTSManager *ts = nit ? DvbNitManager_getLoaderTS(nit) : nullptr;
      if (!ts) {
        if (void *d = loader.deliveryFor(onid, tsid, serviceId)) {
          fromLoaderDelivery(loader, d, p);
        } else {
          DVBC_BREAKPOINT("%sNo loader ts Handle found!! \n", kTag);
          ts = streamByIds(nit, onid, tsid);
        }
      }
      if (ts) {
        fromStream(ts, p);
        auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts));
        uint16_t pid = 0;
        if (pat) {
          if (DvbPatManager_findStreamPid(pat, static_cast<uint16_t>(serviceId), static_cast<uint8_t>(componentTag), &pid) > 0)
            p.pid = pid;
        } else {
          DVBC_LOG("%s[tavrix_upgrade_getparams] fxv error\n", kTag);
          DVBC_LOG("%sNo Pat Handle found! \n", kTag);
          result = -1;
        }
        p.upgradeFlag = 1;
        p.softwareType = 1;
      } else {
        DVBC_LOG("%sNo TS Handle found!! \n", kTag);
        result = -1;
        noStream = true;
      }
    }
  }
  if (out) *out = p;
  DVBC_LOG("%s[tavrix_upgrade_getparams] frequency=%u symbol_rate=%u modulation=%u pid=%u table_id=%u version=%u "
           "type=%u flag=%u software=%u\n",
           kTag, p.frequency, p.symbolRate, p.modulation, p.pid, p.tableId, p.softwareVersion, p.upgradeType,
           p.upgradeFlag, p.softwareType);
  loader.set(10, 1);
  if (result == -1 && noStream && validId(onid) && validId(tsid) && validId(serviceId)) {
    if (void *d = loader.deliveryFor(onid, tsid, serviceId)) {
      DeliverySystem search{};
      search.type = kCableDelivery;
      search.frequency = static_cast<uint32_t>(loader.deliveryValue(6, d));
      search.symbol_rate = static_cast<uint32_t>(loader.deliveryValue(7, d));
      search.modulation = static_cast<uint8_t>(loader.deliveryValue(8, d));
      search.original_network_id = static_cast<uint16_t>(onid);
      search.transport_stream_id = static_cast<uint16_t>(tsid);
      DVBC_LOG("%s[LOADER] freq(%d) symbol(%d) modulation(%d) \n", kTag, DVBDelSys_bcdToDecimal(search.frequency),
               DVBDelSys_bcdToDecimal(search.symbol_rate), search.modulation);
      dvbsi_siStartSearch(me ? me->si : nullptr, kLoaderSearchMode, &search, 0);
    } else {
      dvbcore_broadcastMessage(256, kNoUpgradeEvent, 0);
    }
  }
  return result;
}
