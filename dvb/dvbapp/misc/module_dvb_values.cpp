// The DVB message module's value commands (DVB/SET, DVB/GET), its handles and its four lists
// copied from the SI engine: services, networks, deliveries and bouquets (see module_dvb.h).
#include <cstdlib>
#include <cstring>

#include "dvb_si.h"
#include "dvb_sdt_property.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "module_dvb.h"
#include "module_dvb_record.h"
#include "startup_mgr.h"

namespace {

constexpr const char *kTag = "[RAZEVA][DVBMESSAGE]";
constexpr uint32_t kNearFrequency = 4096;  // frequencies this close (BCD units) are the same TS

void *siPointer(ModuleDvb *me, int id) {
  void *handle = nullptr;
  if (me->si && DvbSiManager_getProperty(me->si, id, &handle) != 0) handle = nullptr;
  return handle;
}
DvbNitManager *nitOf(ModuleDvb *me) { return dvbnit_manager(siPointer(me, 501)); }
DvbBatManager *batOf(ModuleDvb *me) { return dvbbat_manager(siPointer(me, 508)); }

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Grows a pointer list to `wanted` + 1 entries when its capacity is below `wanted`; false
// when that fails (the list is then empty).
template <typename T>
bool reserve(T **&list, uint16_t &capacity, uint16_t &count, int wanted) {
  if (capacity >= wanted) return true;
  DVBC_FREE(list);
  list = static_cast<T **>(DVBC_CALLOC(static_cast<size_t>(wanted) + 1, sizeof(T *)));
  capacity = list ? static_cast<uint16_t>(wanted + 1) : 0;
  count = 0;
  return list != nullptr;
}

template <typename T>
void clearList(T *&list, uint16_t &count, uint16_t &capacity) {
  DVBC_FREE(list);
  list = nullptr;
  count = capacity = 0;
}

// The SI engine's lists are read only while its NIT manager is the engine's own (a test
// double of the SI manager has none).
void rebuildDeliveries(ModuleDvb *me) {
  const int n = nitOf(me) ? DvbSiManager_getDeliveryCount(me->si) : 0;
  if (n < 0 || n >= 0xFFFF || !reserve(me->deliveries, me->deliveryCapacity, me->deliveryCount, n)) return;
  for (int j = 0; j < n; ++j) me->deliveries[j] = DvbSiManager_getDelivery(me->si, j);
  me->deliveryCount = static_cast<uint16_t>(n);
}

void rebuildBouquets(ModuleDvb *me) {
  DvbBatManager *bat = batOf(me);
  const int n = bat ? DvbBatManager_getBouquetCount(bat) : 0;
  if (n < 0 || n >= 0xFFFF || !reserve(me->bouquets, me->bouquetCapacity, me->bouquetCount, n)) return;
  for (int j = 0; j < n; ++j) me->bouquets[j] = DvbBatManager_getBouquetByIndex(bat, j);
  me->bouquetCount = static_cast<uint16_t>(n);
}

void rebuildNetworks(ModuleDvb *me) {
  DvbNitManager *nit = nitOf(me);
  const int n = nit ? DvbNitManager_getNetworkCount(nit) : 0;
  if (n < 0 || n >= 0xFFFF) return;
  if (me->networkCapacity < n) {
    DVBC_FREE(me->networks);
    me->networks = static_cast<ModuleDvbNetwork *>(DVBC_CALLOC(static_cast<size_t>(n), sizeof(ModuleDvbNetwork)));
    me->networkCapacity = me->networks ? static_cast<uint16_t>(n) : 0;
    me->networkCount = 0;
    if (!me->networks) return;
  }
  for (int j = 0; j < n; ++j) DvbNitManager_getNetworkInfo(nit, j, &me->networks[j].info);
  me->networkCount = static_cast<uint16_t>(n);
}

void rebuildAllServices(ModuleDvb *me) {
  const int n = nitOf(me) ? DvbSiManager_getServiceCount(me->si, 1) : 0;
  if (n < 0 || n >= 0xFFFF || !reserve(me->services, me->serviceCapacity, me->serviceCount, n)) return;
  for (int j = 0; j < n; ++j) me->services[j] = DvbSiManager_getServiceByIndex(me->si, 1, j);
  me->serviceCount = static_cast<uint16_t>(n);
}

// A manual search: the services of the searched TS appended after the kept ones. 0 when the
// frequency's TS is unknown.
int appendSearchedServices(ModuleDvb *me, uint32_t frequency) {
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  DvbNitManager *nit = nitOf(me);
  DvbTSManager *ts = nit ? DvbNitManager_findTS(nit, &onid, &tsid, frequency) : nullptr;
  if (!ts) {
    DVBC_LOG("%sperhaps last manual input frequency search failed!!\n", kTag);
    return 0;
  }
  DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
  const int m = sdt ? DvbSdtManager_getServiceCount(sdt, 0) : 0;
  if (m <= 0) return 1;
  const int wanted = me->serviceCount + m;
  if (wanted >= 0xFFFF) return 1;
  if (me->serviceCapacity < wanted) {
    if (me->serviceCount == 0) clearList(me->services, me->serviceCount, me->serviceCapacity);
    auto *grown = static_cast<SDTService **>(
        DVBC_REALLOC(me->services, (static_cast<size_t>(wanted) + 1) * sizeof(SDTService *)));
    if (!grown) {
      DVBC_LOG("%s[ModuleDvb_updateAllList] no memory for %d services\n", kTag, wanted + 1);
      return 1;
    }
    me->services = grown;
    me->serviceCapacity = static_cast<uint16_t>(wanted + 1);
  }
  for (int j = 0; j < m; ++j) me->services[me->serviceCount + j] = DvbSdtManager_getServiceByIndex(sdt, j);
  me->serviceCount = static_cast<uint16_t>(wanted);
  return 1;
}

// Drops the services of the frequency (and those whose frequency cannot be read), keeping the
// order of the others.
void dropServicesNear(ModuleDvb *me, uint32_t frequency) {
  uint16_t kept = 0;
  for (uint16_t i = 0; i < me->serviceCount; ++i) {
    SDTService *s = me->services[i];
    uint32_t f = 0;
    const int read = SDTService_getProperty(s, SERVICE_PROP_FREQUENCY, &f);
    if (read == -3 || distance(f, frequency) <= kNearFrequency) continue;
    me->services[kept++] = s;
  }
  me->serviceCount = kept;
}

bool idsOf(SDTService *s, uint16_t ids[3]) { return s && SDTService_getProperty(s, SERVICE_PROP_IDS, ids) == 0; }

// The list searches of DVB/GET: the first entry that matches, else null.
template <typename T, typename Match>
T *firstOf(T **list, uint16_t count, Match match) {
  for (uint16_t i = 0; i < count; ++i)
    if (list[i] && match(list[i])) return list[i];
  return nullptr;
}

}  // namespace

ModuleDvb *moduleDvbOrInstance(ModuleDvb *me) {
  return me ? me : static_cast<ModuleDvb *>(ModuleDvb_getHandle(1));
}

void moduleDvbFreeLists(ModuleDvb *me) {
  clearList(me->services, me->serviceCount, me->serviceCapacity);
  clearList(me->networks, me->networkCount, me->networkCapacity);
  clearList(me->deliveries, me->deliveryCount, me->deliveryCapacity);
  clearList(me->bouquets, me->bouquetCount, me->bouquetCapacity);
  me->currentService = nullptr;
}

extern "C" void *ModuleDvb_getHandle(int kind) {
  const auto *entry = static_cast<const DvbShellModule *>(DVBSI_getHandle(15));
  auto *me = entry && entry->handle ? static_cast<ModuleDvb *>(entry->handle) : ModuleDvb_getInstance();
  if (!me) return nullptr;
  switch (kind) {
    case 1: return me;
    case 2: return me->playManager;
    case 3: {
      uintptr_t object = 0;
      DvbAppStartUpMgr_getValue(7, &object);
      return reinterpret_cast<void *>(object);
    }
    case 9: return me->startUpManager;
    default:
      DVBC_BREAKPOINT("%sModuleDvb_getHandle %d Error!!!\n", kTag, kind);
      DVBC_LOG("%sModuleDvb_getHandle %d Error!!!\n", kTag, kind);
      return nullptr;
  }
}

extern "C" int ModuleDvb_dvbSet(ModuleDvb *module, int command, uintptr_t value) {
  ModuleDvb *me = moduleDvbOrInstance(module);
  if (!me) return 0;
  const auto v32 = static_cast<uint32_t>(value);
  switch (command) {
    case 2: if (value == 0) me->serviceCount = 0; break;
    case 3:
      me->currentService = reinterpret_cast<SDTService *>(value);
      if (me->si) dvbsi_setSiProperty(me->si, 564, value);
      break;
    case 8: if (value == 0) me->networkCount = 0; break;
    case 10: if (value == 0) me->deliveryCount = 0; break;
    case 13: if (value == 0) me->bouquetCount = 0; break;
    case 15: me->upgradeFrequency = v32; DVBC_LOG("%s[upgrade]  frequency = %d \n", kTag, static_cast<int>(v32)); break;
    case 16: me->upgradeModulation = v32; DVBC_LOG("%s[upgrade] modulation = %d \n", kTag, static_cast<int>(v32)); break;
    case 17: me->upgradeSymbolRate = v32; DVBC_LOG("%s[upgrade] symbol rate = %d \n", kTag, static_cast<int>(v32)); break;
    case 18: me->upgradePid = v32; DVBC_LOG("%s[upgrade] pid = %d \n", kTag, static_cast<int>(v32)); break;
    case 19: me->upgradeTableId = v32; DVBC_LOG("%s[upgrade] table_id = %d \n", kTag, static_cast<int>(v32)); break;
    case 20:
      me->upgradeSoftwareVersion = static_cast<uint8_t>(value);
      DVBC_LOG("%s[upgrade] software version = %d \n", kTag, me->upgradeSoftwareVersion);
      break;
    case 21:
      me->upgradeType = static_cast<uint8_t>(value);
      DVBC_LOG("%s[upgrade] upgrade type = %d \n", kTag, me->upgradeType);
      break;
    case 22:
      me->upgradeFlag = static_cast<uint8_t>(value);
      DVBC_LOG("%s[upgrade] upgrade flag = %d \n", kTag, me->upgradeFlag);
      break;
    case 23:
      me->softwareType = static_cast<uint8_t>(value);
      DVBC_LOG("%s[upgrade] software type = %d \n", kTag, me->softwareType);
      break;
    case 24: me->upgradeFlags = (me->upgradeFlags & ~1u) | (value != 0 ? 1u : 0u); break;
    case 25: me->value25 = value != 0 ? 1 : 0; break;
    case 26: me->startUpServiceId = static_cast<uint16_t>(value); break;
    case 28: me->state = (me->state & ~1u) | (value != 0 ? 1u : 0u); break;
    case 30: me->deferredTuneFailure = v32; break;
    case 31: me->value31 = v32; break;
    case 32: me->value32 = v32; break;
    case 33: me->value33 = v32; break;
    case 1: case 4: case 5: case 6: case 7: case 9: case 11: case 12: case 14: case 27: case 29: break;
    default: DVBC_LOG("%s[DVB/SET] unknown command value=%d!!! \n", kTag, command);
  }
  return 0;
}

extern "C" int ModuleDvb_dvbGet(ModuleDvb *module, int command, void *p) {
  ModuleDvb *me = moduleDvbOrInstance(module);
  if (!me || !p) return 0;
  auto put32 = [p](uint32_t v) { std::memcpy(p, &v, sizeof v); };
  auto putPointer = [p](const void *v) { std::memcpy(p, &v, sizeof v); };
  auto in32 = [p](int index) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + 4 * index, sizeof v);
    return v;
  };
  switch (command) {
    case 1: putPointer(me->services); break;
    case 2: put32(me->serviceCount); break;
    case 3: putPointer(me->currentService); break;
    case 4: {
      uint16_t id = 0;
      std::memcpy(&id, p, sizeof id);
      putPointer(nullptr);
      putPointer(firstOf(me->services, me->serviceCount, [id](SDTService *s) {
        uint16_t ids[3] = {};
        return idsOf(s, ids) && ids[2] == id;
      }));
      break;
    }
    case 5: {
      uint16_t id = 0;
      std::memcpy(&id, p, sizeof id);
      const uint32_t frequency = in32(1);
      putPointer(nullptr);
      putPointer(firstOf(me->services, me->serviceCount, [id, frequency](SDTService *s) {
        uint16_t ids[3] = {};
        uint32_t f = 0;
        return idsOf(s, ids) && ids[2] == id && SDTService_getProperty(s, SERVICE_PROP_FREQUENCY, &f) == 0 &&
               f == frequency;
      }));
      break;
    }
    case 6: {
      const uint16_t want[3] = {static_cast<uint16_t>(in32(0)), static_cast<uint16_t>(in32(1)),
                                static_cast<uint16_t>(in32(2))};
      putPointer(nullptr);
      putPointer(firstOf(me->services, me->serviceCount, [&want](SDTService *s) {
        uint16_t ids[3] = {};
        return idsOf(s, ids) && ids[0] == want[0] && ids[1] == want[1] && ids[2] == want[2];
      }));
      break;
    }
    case 7: putPointer(me->networks); break;
    case 8: put32(me->networkCount); break;
    case 9: putPointer(me->deliveries); break;
    case 10: put32(me->deliveryCount); break;
    case 11: {
      const uint32_t frequency = in32(0);
      putPointer(nullptr);
      putPointer(firstOf(me->deliveries, me->deliveryCount, [frequency](DeliverySystem *d) {
        uint32_t f = 0;
        return DeliverySystem_getProperty(d, 3, &f) == 0 && distance(f, frequency) <= kNearFrequency;
      }));
      break;
    }
    case 12: putPointer(me->bouquets); break;
    case 13: put32(me->bouquetCount); break;
    case 14: {
      const auto id = static_cast<int32_t>(in32(0));
      putPointer(nullptr);
      putPointer(firstOf(me->bouquets, me->bouquetCount, [id](DvbBouquet *b) {
        int32_t got = 0;
        DvbBouquet_getProperty(b, DVB_BOUQUET_ID, &got, 0);
        return got == id;
      }));
      break;
    }
    case 24: put32(me->upgradeFlags & 1u); break;
    case 25: put32(me->value25); break;
    case 28: put32(me->state & 1u); break;
    case 31: put32(me->value31); break;
    case 32: put32(me->value32); break;
    case 33: put32(me->value33); break;
    case 27: case 29: break;
    default: DVBC_LOG("%s[DVB/GET] unknown command value=%d!!! \n", kTag, command);
  }
  return 0;
}

extern "C" int ModuleDvb_updateAllList(ModuleDvb *module, int searchMode, int kind, uint32_t frequency) {
  ModuleDvb *me = moduleDvbOrInstance(module);
  if (!me) return 0;
  DVBC_LOG("[RAZEVA][ModuleDvb_updateAllList] search_mode = %d frequency = %x!!\n", searchMode,
           static_cast<unsigned>(frequency));
  if (kind == 1) {
    me->deliveryCount = me->bouquetCount = me->networkCount = 0;
    if (searchMode == 1 || searchMode == 3) me->serviceCount = 0;
    if (searchMode == 2) {
      if (frequency <= kNearFrequency) return 0;
      dropServicesNear(me, frequency);
    }
    return 1;
  }
  if (kind != 2) return 0;
  rebuildDeliveries(me);
  rebuildBouquets(me);
  rebuildNetworks(me);
  if (searchMode == 1 || searchMode == 3) rebuildAllServices(me);
  if (searchMode == 2) return appendSearchedServices(me, frequency);
  return 1;
}

extern "C" SDTService *ModuleDvb_getServiceById(uint16_t serviceId) {
  SDTService *found = nullptr;
  uint8_t io[sizeof(void *)] = {};
  std::memcpy(io, &serviceId, sizeof serviceId);
  ModuleDvb_dvbGet(nullptr, 4, io);
  std::memcpy(&found, io, sizeof found);
  return found;
}

extern "C" void ModuleDvb_tuneMainFrequency(ModuleDvb *module, uint32_t frequency, uint32_t symbolRate,
                                            uint8_t modulation) {
  ModuleDvb *me = moduleDvbOrInstance(module);
  if (!me || !me->si) return;
  if (frequency == 0) {
    DVBC_BREAKPOINT("%s why? mainfrequency is 0 ?!!! \n", kTag);
    DVBC_LOG("%s why? mainfrequency is 0 ?!!! \n", kTag);
    dvbsi_siTune(me->si, 0, symbolRate, modulation, nullptr);
    return;
  }
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  DvbNitManager *nit = nitOf(me);
  if (nit && DvbNitManager_findTS(nit, &onid, &tsid, frequency)) {
    if (tsid != 0 && tsid != 0xFFFF && onid != 0xFFFF) {
      dvbsi_siJudgeTune(me->si, onid, tsid, 0, 0);
      return;
    }
    if (symbolRate == 0) symbolRate = 0x68750;
    if (modulation == 0) modulation = 3;
  }
  dvbsi_siTune(me->si, frequency, symbolRate, modulation, nullptr);
}
