// The transport-stream handle (see dvb_ts.h): ids and network triples, the delivery copy,
// criteria and flags, and the tables of the TS reached through its PAT manager.
#include "dvb_ts.h"

#include <cstring>

#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_table_links.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";

void err() { DVBC_LOG("%s", "[DVBCORE][MANUALSEARCH]ERR!!!\n"); }

int setFlag(DvbTSManager *me, uint32_t bit, int value) {
  if (!me) return 0;
  if (value) me->flags |= bit;
  else me->flags &= ~bit;
  return value != 0 ? 1 : 0;
}

int flag(DvbTSManager *me, uint32_t bit) { return me && (me->flags & bit) ? 1 : 0; }

bool onidUnknown(uint16_t v) { return v == 0 || v == 0xFFFF || v == DVB_PLACEHOLDER_ONID; }
bool tsidUnknown(uint16_t v) { return v == 0 || v == 0xFFFF || v == DVB_PLACEHOLDER_TSID; }

int32_t patInt(DvbTSManager *me, int index) {
  const DvbTableLinks *l = dvb_tableLinks();
  int32_t v = 0;
  if (me && me->patManager && l->patGetProperty) l->patGetProperty(me->patManager, index, &v);
  return v;
}

// The PMTs of the TS's PAT, one at a time.
template <typename F>
void eachPmt(DvbTSManager *me, F f) {
  const DvbTableLinks *l = dvb_tableLinks();
  if (!me || !me->patManager || !l->patGetProperty) return;
  const int32_t count = patInt(me, DVB_PAT_PROP_PMT_COUNT);
  for (int32_t i = 0; i < count; ++i) {
    union {
      int32_t index;
      void *pmt;
    } slot{};
    slot.index = i;
    if (l->patGetProperty(me->patManager, DVB_PAT_PROP_PMT_AT, &slot) == 0 && slot.pmt)
      f(static_cast<DvbPmtManager *>(slot.pmt));
  }
}

}  // namespace

extern "C" DvbTSManager *DvbTSManager_new(DvbSiManager *si, void *nit, uint16_t originalNetworkId,
                                          uint16_t transportStreamId) {
  auto *me = static_cast<DvbTSManager *>(DVBC_CALLOC(1, sizeof(DvbTSManager)));
  if (!me) {
    DVBC_LOG("%s[DvbTSManager_new] out of memory\n", kTag);
    return nullptr;
  }
  me->siManager = si;
  me->nitManager = nit;
  me->original_network_id[0] = originalNetworkId;
  me->transport_stream_id[0] = transportStreamId;
  const DvbTableLinks *l = dvb_tableLinks();
  if (l->patCreate) me->patManager = l->patCreate(si, me, originalNetworkId, transportStreamId);
  DVBC_LOG("%s[DvbTSManager_new] ts handle is 0x%x\n", kTag, static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)));
  return me;
}

extern "C" void DvbTSManager_delete(DvbTSManager *me) {
  if (!me) return;
  const DvbTableLinks *l = dvb_tableLinks();
  if (me->patManager && l->patDestroy) l->patDestroy(me->patManager);
  DVBC_LOG("%s Delete ts handle 0x%x (the corresponding frequency is 0x%x)\n", kTag,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), me->delivery.frequency);
  DVBC_FREE(me);
}

extern "C" int DvbTSManager_proc(DvbTSManager *me, int code, uintptr_t p1, uintptr_t p2) {
  const DvbTableLinks *l = dvb_tableLinks();
  if (me && me->patManager && l->patProc) l->patProc(me->patManager, code, p1, p2);
  return 0;
}

extern "C" void DvbTSManager_getIds(DvbTSManager *me, uint16_t *originalNetworkId, uint16_t *transportStreamId) {
  if (!me) return;
  if (originalNetworkId) *originalNetworkId = me->original_network_id[0];
  if (transportStreamId) *transportStreamId = me->transport_stream_id[0];
}

extern "C" uint16_t DvbTSManager_getNetworkId(DvbTSManager *me) { return me ? me->delivery.network_id : 0xFFFF; }

extern "C" int addNetworkId(DvbTSManager *me, uint16_t networkId, uint16_t originalNetworkId,
                            uint16_t transportStreamId) {
  if (!me) return -1;
  for (int32_t i = 0; i < me->numNetworkIds; ++i) {
    if (me->network_id[i] != networkId) continue;
    if (me->original_network_id[i] == originalNetworkId && me->transport_stream_id[i] == transportStreamId) return i + 1;
    if (me->original_network_id[i] == originalNetworkId)
      DVBC_BREAKPOINT("%saddNetworkId tsid:0x%x, 0x%x, 0x%x\n", kTag, me->transport_stream_id[i], transportStreamId,
                      DVB_PLACEHOLDER_TSID);
    else
      DVBC_BREAKPOINT("%saddNetworkId tsid:0x%x, 0x%x, 0x%x\n", kTag, me->original_network_id[i], originalNetworkId,
                      DVB_PLACEHOLDER_ONID);
    break;
  }
  if (me->numNetworkIds >= DVB_TS_MAX_IDS) {
    DVBC_BREAKPOINT("%saddNetworkId numNetworkIds:%d/%d\n", kTag, me->numNetworkIds, DVB_TS_MAX_IDS);
    return -1;
  }
  for (int32_t i = 0; i < me->numNetworkIds; ++i) {
    if (me->network_id[i] != DVB_PLACEHOLDER_ONID) continue;
    me->network_id[i] = networkId;
    me->original_network_id[i] = originalNetworkId;
    me->transport_stream_id[i] = transportStreamId;
    me->delivery.network_id = networkId;
    me->delivery.original_network_id = originalNetworkId;
    me->delivery.transport_stream_id = transportStreamId;
    DVBC_LOG("[DVBCORE][TS]1 addNetworkId  success(%d) network_id/ON_id/TS_id = 0x%x/0x%x/0x%x, numNetworkIds:%d\n",
             i + 1, networkId, originalNetworkId, transportStreamId, me->numNetworkIds);
    return me->numNetworkIds;
  }
  const int32_t at = me->numNetworkIds++;
  me->network_id[at] = networkId;
  me->original_network_id[at] = originalNetworkId;
  me->transport_stream_id[at] = transportStreamId;
  DVBC_LOG("[DVBCORE][TS]2 addNetworkId  success(%d) network_id/ON_id/TS_id = 0x%x/0x%x/0x%x, numNetworkIds:%d\n",
           at + 1, networkId, originalNetworkId, transportStreamId, me->numNetworkIds);
  return me->numNetworkIds;
}

extern "C" int DvbTSManager_matchIds(DvbTSManager *me, uint16_t originalNetworkId, uint16_t transportStreamId) {
  if (!me) return 0;
  auto match = [&](int i) {
    return me->transport_stream_id[i] == transportStreamId &&
           (originalNetworkId == 0xFFFF || me->original_network_id[i] == originalNetworkId);
  };
  if (match(0)) return 1;
  for (int32_t i = 0; i < me->numNetworkIds; ++i)
    if (match(i)) return i + 1;
  return 0;
}

extern "C" int DvbTSManager_findNetworkId(DvbTSManager *me, uint16_t networkId) {
  if (!me) return 0;
  for (int32_t i = 0; i < me->numNetworkIds; ++i)
    if (me->network_id[i] == networkId) return i + 1;
  return 0;
}

extern "C" void DvbTSManager_setIds(DvbTSManager *me, uint16_t originalNetworkId, uint16_t transportStreamId) {
  if (!me) return;
  if (originalNetworkId != 0xFFFF) {
    DVBC_LOG("%s[DvbTSManager] set ONID from 0x%x to 0x%x\n", kTag, me->original_network_id[0], originalNetworkId);
    me->original_network_id[0] = originalNetworkId;
    me->delivery.original_network_id = originalNetworkId;
    if (me->flags & DVB_TS_MANUAL) {
      const DvbTableLinks *l = dvb_tableLinks();
      if (me->patManager && l->patSetOriginalNetworkId) l->patSetOriginalNetworkId(me->patManager, originalNetworkId);
    }
  }
  if (transportStreamId != 0xFFFF) {
    DVBC_LOG("%s[DvbTSManager] set TSID from 0x%x to 0x%x\n", kTag, me->transport_stream_id[0], transportStreamId);
    me->transport_stream_id[0] = transportStreamId;
    me->delivery.transport_stream_id = transportStreamId;
  }
}

extern "C" void DvbTSManager_fixIds(DvbTSManager *me, uint16_t originalNetworkId, uint16_t transportStreamId) {
  if (!me) return;
  const DvbTableLinks *l = dvb_tableLinks();
  DvbSdtManager *sdt = DvbTSManager_getSdt(me);
  if (me->ONIdCriterion == 2 || onidUnknown(me->original_network_id[0])) {
    me->original_network_id[0] = originalNetworkId;
    if (me->patManager && l->patSetOriginalNetworkId) l->patSetOriginalNetworkId(me->patManager, originalNetworkId);
    if (sdt) DvbSdtManager_setOnId(sdt, originalNetworkId);
    DvbTSManager_setIds(me, originalNetworkId, 0xFFFF);
  }
  if (me->TSIdCriterion == 3 || tsidUnknown(me->transport_stream_id[0])) {
    me->transport_stream_id[0] = transportStreamId;
    if (me->patManager && l->patSetTsId) l->patSetTsId(me->patManager, transportStreamId);
    if (sdt) DvbSdtManager_setTsId(sdt, transportStreamId);
    DvbTSManager_setIds(me, 0xFFFF, transportStreamId);
  }
}

extern "C" DeliverySystem *DvbTSManager_getDeliverySystem(DvbTSManager *me) {
  if (!me) {
    err();
    return nullptr;
  }
  return &me->delivery;
}

extern "C" int DvbTSManager_setDeliverySystem(DvbTSManager *me, const DeliverySystem *delivery) {
  if (!me || !delivery) return 0;
  std::memcpy(&me->delivery, delivery, sizeof me->delivery);
  me->delivery.original_network_id = me->original_network_id[0];
  me->delivery.transport_stream_id = me->transport_stream_id[0];
  return 0;
}

extern "C" uint32_t DvbTSManager_getFrequency(DvbTSManager *me) {
  if (!me || me->delivery.type == 0) return 0;
  if (me->delivery.type == DVB_DELIVERY_CABLE || me->delivery.type == DVB_DELIVERY_SATELLITE)
    return me->delivery.frequency;
  DVBC_BREAKPOINT("%s[DvbTSManager_getFrequency] unspported system type: 0x%x\n", kTag, me->delivery.type);
  return 0;
}

extern "C" int32_t DvbTSManager_getONIdCriterion(DvbTSManager *me) { return me ? me->ONIdCriterion : 0; }
extern "C" void DvbTSManager_setONIdCriterion(DvbTSManager *me, int32_t value) {
  if (me) me->ONIdCriterion = value;
}
extern "C" int32_t DvbTSManager_getTSIdCriterion(DvbTSManager *me) { return me ? me->TSIdCriterion : 0; }
extern "C" void DvbTSManager_setTSIdCriterion(DvbTSManager *me, int32_t value) {
  if (me) me->TSIdCriterion = value;
}
extern "C" int32_t DvbTSManager_getServiceIdCriterion(DvbTSManager *me) { return me ? me->serviceIdCriterion : 0; }
extern "C" void DvbTSManager_setServiceIdCriterion(DvbTSManager *me, int32_t value) {
  if (me) me->serviceIdCriterion = value;
}

extern "C" int DvbTSManager_isManual(DvbTSManager *me) { return flag(me, DVB_TS_MANUAL); }
extern "C" int DvbTSManager_setManual(DvbTSManager *me, int value) { return setFlag(me, DVB_TS_MANUAL, value); }
extern "C" int DvbTSManager_isAbsent(DvbTSManager *me) { return flag(me, DVB_TS_ABSENT); }
extern "C" int DvbTSManager_setAbsent(DvbTSManager *me, int value) { return setFlag(me, DVB_TS_ABSENT, value); }
extern "C" int DvbTSManager_isSkip(DvbTSManager *me) { return flag(me, DVB_TS_SKIP); }
extern "C" int DvbTSManager_setSkip(DvbTSManager *me, int value) { return setFlag(me, DVB_TS_SKIP, value); }
extern "C" int DvbTSManager_isSearched(DvbTSManager *me) {
  if (!me) {
    err();
    return 0;
  }
  return flag(me, DVB_TS_SEARCHED);
}
extern "C" int DvbTSManager_setSearched(DvbTSManager *me, int value) { return setFlag(me, DVB_TS_SEARCHED, value); }
extern "C" int DvbTSManager_isPatReceived(DvbTSManager *me) { return flag(me, DVB_TS_PAT_RECEIVED); }
extern "C" int DvbTSManager_setPatReceived(DvbTSManager *me, int value) {
  return setFlag(me, DVB_TS_PAT_RECEIVED, value);
}

extern "C" void *DvbTSManager_getPat(DvbTSManager *me) {
  if (!me) {
    err();
    return nullptr;
  }
  return me->patManager;
}

extern "C" DvbSdtManager *DvbTSManager_getSdt(DvbTSManager *me) {
  const DvbTableLinks *l = dvb_tableLinks();
  void *sdt = nullptr;
  if (me && me->patManager && l->patGetProperty) l->patGetProperty(me->patManager, DVB_PAT_PROP_SDT, &sdt);
  if (!sdt) err();
  return static_cast<DvbSdtManager *>(sdt);
}

extern "C" uint8_t DvbTSManager_getPatVersion(DvbTSManager *me) {
  if (!me) {
    err();
    return 0;
  }
  const DvbTableLinks *l = dvb_tableLinks();
  uint8_t version = 0;
  if (me->patManager && l->patGetProperty) l->patGetProperty(me->patManager, DVB_PAT_PROP_VERSION, &version);
  return version;
}

extern "C" void DvbTSManager_setPatVersion(DvbTSManager *me, uint8_t version) {
  const DvbTableLinks *l = dvb_tableLinks();
  if (me && me->patManager && l->patSetProperty) l->patSetProperty(me->patManager, DVB_PAT_PROP_VERSION, version);
}

extern "C" int DvbTSManager_getServiceCount(DvbTSManager *me) {
  return me && me->patManager ? DvbSdtManager_getServiceCount(DvbTSManager_getSdt(me), 0) : 0;
}
extern "C" SDTService *DvbTSManager_getServiceByIndex(DvbTSManager *me, int index) {
  return me && me->patManager ? DvbSdtManager_getServiceByIndex(DvbTSManager_getSdt(me), index) : nullptr;
}
extern "C" int DvbTSManager_getOtherServiceCount(DvbTSManager *me) {
  return me && me->patManager ? DvbSdtManager_getOtherServiceCount(DvbTSManager_getSdt(me)) : 0;
}
extern "C" SDTService *DvbTSManager_getOtherServiceByIndex(DvbTSManager *me, int index) {
  return me && me->patManager ? DvbSdtManager_getOtherServiceByIndex(DvbTSManager_getSdt(me), index) : nullptr;
}

extern "C" int DvbTSManager_copyOtherServices(DvbTSManager *me, DvbTSManager *source) {
  const int op = dvbtables_operatorCode(me ? me->siManager : nullptr);
  if (!me || !source || !(op == 1 || op == 3 || op == 18 || op == 29 || op == 30 || op == 31 || op == 58)) return 0;
  DvbSdtManager *from = DvbTSManager_getSdt(source);
  DvbSdtManager *to = DvbTSManager_getSdt(me);
  if (!from || !to) return 0;
  const bool hidden = op == 18 || op == 29;
  for (int i = 0; i < DvbSdtManager_getServiceCount(from, 1); ++i) {
    SDTService *s = DvbSdtManager_getServiceByIndex(from, i);
    uint16_t ids[3] = {};
    uint16_t channel = 0xFFFF;
    uint8_t sound = 0;
    int32_t level = 0, hide = 0;
    SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
    SDTService_getProperty(s, SERVICE_PROP_CHANNEL_NUMBER, &channel);
    SDTService_getProperty(s, SERVICE_PROP_SOUND_CHANNEL, &sound);
    SDTService_getProperty(s, SERVICE_PROP_AUDIO_LEVEL, &level);
    if (hidden) SDTService_getProperty(s, SERVICE_PROP_HIDDEN, &hide);
    SDTService *copy = DvbSdtManager_obtainService(to, ids[0], ids[1], ids[2], op == 30 ? 1 : 0);
    if (!copy) continue;
    SDTService_setProperty(copy, SERVICE_PROP_CHANNEL_NUMBER, channel, 0);
    SDTService_setProperty(copy, SERVICE_PROP_SOUND_CHANNEL, sound, 0);
    SDTService_setProperty(copy, SERVICE_PROP_AUDIO_LEVEL, static_cast<uintptr_t>(level), 0);
    if (hidden) SDTService_setProperty(copy, SERVICE_PROP_HIDDEN, static_cast<uintptr_t>(hide), 0);
  }
  return 0;
}

extern "C" int DvbTSManager_getLocalProp(DvbTSManager *me, int index, void *value) {
  if (!value) {
    DVBC_BREAKPOINT("%s[DvbTSManager_getLocalProp] NULL pointer supplied for getting %d!\n", kTag, index);
    return -1;
  }
  if (!me) return -1;
  auto putInt = [&](int32_t v) { std::memcpy(value, &v, sizeof v); };
  auto putPtr = [&](const void *p) { std::memcpy(value, &p, sizeof p); };
  auto inIndex = [&]() {
    int32_t i = 0;
    std::memcpy(&i, value, sizeof i);
    return i;
  };
  DvbSdtManager *sdt = nullptr;
  switch (index) {
    case 1: {
      const uint16_t ids[2] = {me->original_network_id[0], me->transport_stream_id[0]};
      std::memcpy(value, ids, sizeof ids);
      return 0;
    }
    case 2:
      if (me->delivery.type != 0) {
        const uint32_t f = DvbTSManager_getFrequency(me);
        std::memcpy(value, &f, sizeof f);
      }
      return 0;
    case 3: putPtr(&me->delivery); return 0;
    case 4: *static_cast<uint8_t *>(value) = DvbTSManager_getPatVersion(me); return 0;
    case 5: putPtr(me->patManager); return 0;
    case 6:
      if (me->patManager) sdt = DvbTSManager_getSdt(me);
      putPtr(sdt);
      return 0;
    case 7: putInt(me->ONIdCriterion); return 0;
    case 8: putInt(me->TSIdCriterion); return 0;
    case 9: putInt(me->serviceIdCriterion); return 0;
    case 10: putInt(DvbTSManager_getServiceCount(me)); return 0;
    case 11: putPtr(DvbTSManager_getServiceByIndex(me, inIndex())); return 0;
    case 12: putInt(DvbTSManager_getOtherServiceCount(me)); return 0;
    case 13: putPtr(DvbTSManager_getOtherServiceByIndex(me, inIndex())); return 0;
    case 14: putInt(patInt(me, DVB_PAT_PROP_PMT_COUNT)); return 0;
    case 15: putInt(flag(me, DVB_TS_MANUAL)); return 0;
    case 16: putInt(flag(me, DVB_TS_SEARCHED)); return 0;
    case 17: putInt(flag(me, DVB_TS_PAT_RECEIVED)); return 0;
    case 18: putInt(flag(me, DVB_TS_ABSENT)); return 0;
    case 19: putInt(flag(me, DVB_TS_SKIP)); return 0;
    case 20: err(); return 0;
    case 22: *static_cast<uint8_t *>(value) = me->localByte; return 0;
    default:
      DVBC_BREAKPOINT("%s[DvbTSManager_getLocalProp] unhandled property index=%d!\n", kTag, index);
      return -1;
  }
}

extern "C" int DvbTSManager_setLocalProp(DvbTSManager *me, int index, uintptr_t value) {
  if (!me) return -1;
  switch (index) {
    case 1: {
      if (!value) return 0;
      uint16_t ids[2];
      std::memcpy(ids, reinterpret_cast<const void *>(value), sizeof ids);
      DvbTSManager_setIds(me, ids[0], ids[1]);
      return 0;
    }
    case 3: return 0;
    case 7: me->ONIdCriterion = static_cast<int32_t>(value); return 0;
    case 8: me->TSIdCriterion = static_cast<int32_t>(value); return 0;
    case 9: me->serviceIdCriterion = static_cast<int32_t>(value); return 0;
    case 15: setFlag(me, DVB_TS_MANUAL, value != 0); return 0;
    case 16: setFlag(me, DVB_TS_SEARCHED, value != 0); return 0;
    case 17: setFlag(me, DVB_TS_PAT_RECEIVED, value != 0); return 0;
    case 18: setFlag(me, DVB_TS_ABSENT, value != 0); return 0;
    case 19: setFlag(me, DVB_TS_SKIP, value != 0); return 0;
    case 20: err(); return 0;
    case 22: me->localByte = static_cast<uint8_t>(value); return 0;
    default:
      DVBC_BREAKPOINT("%s[DvbTSManager_setLocalProp] unhandled property index=%d!\n", kTag, index);
      return -1;
  }
}
