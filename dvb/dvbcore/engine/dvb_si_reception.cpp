// Table reception control, reserved services and clean-up (see dvb_si.h): which of the NIT,
// BAT, SDT actual and other, TDT and TOT a tuned TS receives (by the search mode, the main
// frequencies and the configured search delivery of its frequency), the reserved TS and
// services that survive a clean-up, the clean-up of the TS list, and the release and re-take
// of the tuner-bound resources. Runs on the "dvb-si" loop under the dvbcore lock.
#include <cstring>
#include <initializer_list>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvb_si_internal.h"
#include "dvb_tdt.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"

using namespace dvbsi;

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kReservedStep = 4;

// Values of a configured search delivery.
enum {
  kSkip = 337,
  kFrequency = 338,
  kNitActual = 344,
  kBat = 346,
  kSdtActual = 347,
  kSdtOther = 348,
  kTdt = 353,
  kTot = 354,
  kMainFrequency = 358
};

bool matches(uint32_t a, uint32_t b) { return distance(a, b) <= FREQUENCY_MAX_OFFSET; }

uint32_t value(const SearchDeliveryRecord *record, int id) {
  uint32_t v = 0;
  Configure_getSearchDeliveryValue(record, id, &v);
  return v;
}

ConfigureApi *config(DvbSiManager *me) { return static_cast<ConfigureApi *>(me->configuration); }
int32_t item(DvbSiManager *me, int id) {
  int32_t v = 0;
  if (me->configuration) Configure_getValue(config(me), id, &v);
  return v;
}
const SearchDeliveryRecord *recordItem(DvbSiManager *me, int id, intptr_t index) {
  intptr_t word = index;
  if (!me->configuration || Configure_getValue(config(me), id, &word) != 0) return nullptr;
  return reinterpret_cast<const SearchDeliveryRecord *>(word);
}

bool operatorIn(int32_t op, std::initializer_list<int32_t> codes) {
  for (int32_t c : codes)
    if (c == op) return true;
  return false;
}
bool tableModeOff(int32_t mode) { return mode == 5 || mode == 6 || mode == 7; }

}  // namespace

extern "C" int DvbSiManager_controlReceivingNitTables(DvbSiManager *me, void *ts, const SearchDeliveryRecord *config) {
  if (!me || !config) return 0;
  const int32_t mode = DvbSiManager_searchValue(me, 1), op = DvbSiManager_operatorCode(me);
  const uint32_t frequency = tsFrequency(ts), mainFrequency = static_cast<uint32_t>(DvbSiManager_searchValue(me, 11));
  const bool hidden = DvbSiManager_searchValue(me, 2) == 3;
  int check = value(config, kNitActual) ? 1 : 0;
  DvbNitManager *nit = dvbnit_manager(me->nitManager);
  int32_t nitMode = 0;
  if (nit) DvbNitManager_getProperty(nit, 3, &nitMode);
  const bool main = matches(frequency, static_cast<uint32_t>(item(me, 4))) || value(config, kMainFrequency) != 0 ||
                    (operatorIn(op, {2, 3, 30, 58, 61}) && distance(frequency, mainFrequency) < FREQUENCY_MAX_OFFSET);
  if (tableModeOff(mode)) {
    check = 0;
  } else if (nitMode == 1) {
    // Searching by physical delivery: the record decides.
  } else if (main) {
    check = 1;
    if (op == 3) {
      const bool wanted = DvbSiManager_searchValue(me, 5) != 0 || DvbSiManager_searchValue(me, 18) != 0;
      DVBC_LOG("%s[DvbSiManager_controlReceivingNitTables] operator 3: check nit flag %d\n", kTag, wanted ? 1 : 0);
      check = wanted ? 1 : 0;
    }
    if (hidden) {
      DVBC_LOG("%s[DvbSiManager_controlReceivingAllTables] Not check nit under appManager hide search!\n", kTag);
      check = 0;
    }
    if (mode == 4 && op == 59) check = 0;
  } else if (mode == 2) {
    if (hidden || op == 16) check = 0;
  } else if (mode == 1) {
    check = 0;
  } else if (mode == 8) {
    check = 1;
  } else if (mode == 3) {
    if (op != 15) check = 0;
  }
  DVBC_LOG("%s[DvbSiManager_controlReceivingNitTables] frequency=0x%x check nit = %d !\n", kTag, frequency, check);
  if (nit) DvbNitManager_setPsiCheckNit(nit, check);
  return 0;
}

extern "C" int DvbSiManager_controlReceivingBatTables(DvbSiManager *me, void *ts, const SearchDeliveryRecord *config) {
  if (!me || !config) return 0;
  const int32_t mode = DvbSiManager_searchValue(me, 1), op = DvbSiManager_operatorCode(me);
  const uint32_t frequency = tsFrequency(ts), mainFrequency = static_cast<uint32_t>(DvbSiManager_searchValue(me, 11));
  const bool hidden = DvbSiManager_searchValue(me, 2) == 3;
  int receive = value(config, kBat) ? 1 : 0;
  int result = 0;
  const bool main = value(config, kMainFrequency) != 0 || matches(frequency, static_cast<uint32_t>(item(me, 4))) ||
                    matches(frequency, mainFrequency);
  if (tableModeOff(mode)) {
    receive = 0;
    result = 1;
  } else if (main) {
    if (hidden) receive = 0;
  } else if (op == 34 || op == 26) {
    // The record decides.
  } else if (mode == 2) {
    if (hidden) receive = 0;
  } else if (mode == 8) {
    receive = 1;
  } else {
    receive = 0;
  }
  DVBC_LOG("%s[DvbSiManager_controlReceivingBatTables] frequency=0x%x check bat = %d !\n", kTag, frequency, receive);
  if (me->batManager && parts().batSetProperty) parts().batSetProperty(me->batManager, 1, static_cast<uintptr_t>(receive));
  return result;
}

extern "C" int DvbSiManager_controlReceivingOtherTables(DvbSiManager *me, void *ts,
                                                        const SearchDeliveryRecord *config) {
  if (!me || !config) return 0;
  const int32_t mode = DvbSiManager_searchValue(me, 1);
  int actual = 0, other = 0, tdt = 0, tot = 0;
  if (!tableModeOff(mode)) {
    actual = value(config, kSdtActual) ? 1 : 0;
    other = mode == 1 ? (value(config, kSdtOther) ? 1 : 0) : mode == 8 ? 1 : 0;
    tdt = value(config, kTdt) ? 1 : 0;
    tot = value(config, kTot) ? 1 : 0;
  }
  if (dvbnit_manager(me->nitManager) && ts) {
    DvbSdtManager *sdt = DvbTSManager_getSdt(static_cast<DvbTSManager *>(ts));
    DvbSdtManager_setProperty(sdt, 1, actual);
    DvbSdtManager_setProperty(sdt, 2, other);
  }
  if (me->tdtManager) {
    DvbTdtManager_setLocalProp(me->tdtManager, 1, static_cast<uintptr_t>(tdt));
    DvbTotManager *totManager = nullptr;
    DvbTdtManager_getLocalProp(me->tdtManager, 3, &totManager);
    DvbTotManager_setProperty(totManager, 1, static_cast<uintptr_t>(tot));
  }
  return 0;
}

extern "C" int DvbSiManager_controlReceivingAllTables(DvbSiManager *me, const DeliverySystem *delivery) {
  if (!me) return -1;
  if (!delivery) {
    DVBC_BREAKPOINT("[DVBCORE][DvbSiManager_controlReceivingAllTables] sys is NULL !\n");
    return -1;
  }
  void *ts = DeliverySystem_getTS(delivery);
  if (!ts) {
    DVBC_BREAKPOINT("[DVBCORE][DvbSiManager_controlReceivingAllTables] handle ts is NULL ! frequency=0x%x \n",
                    delivery->frequency);
    return -1;
  }
  const int32_t mode = DvbSiManager_searchValue(me, 1), op = DvbSiManager_operatorCode(me);
  const uint32_t mainFrequency = static_cast<uint32_t>(DvbSiManager_searchValue(me, 11));
  const uint32_t frequency = delivery->frequency;
  const SearchDeliveryRecord *chosen = nullptr;
  const int32_t count = item(me, 90);
  for (int32_t i = 0; i < count; ++i) {
    const SearchDeliveryRecord *r = recordItem(me, 91, i);
    if (!r || !matches(value(r, kFrequency), frequency)) continue;
    const bool skip = value(r, kSkip) != 0;
    const bool refused = (skip && (mode == 2 || mode == 3)) ||
                         (op == 3 && distance(frequency, mainFrequency) < FREQUENCY_MAX_OFFSET);
    if (!refused) chosen = r;
    break;
  }
  if (!chosen) chosen = recordItem(me, 89, 0);
  if (!chosen) {
    DVBC_LOG("%s[DvbSiManager_controlReceivingAllTables]pconfdelivery == NULL!!!\n", kTag);
    return 0;
  }
  DvbSiManager_controlReceivingNitTables(me, ts, chosen);
  DvbSiManager_controlReceivingBatTables(me, ts, chosen);
  DvbSiManager_controlReceivingOtherTables(me, ts, chosen);
  return 0;
}

// ---- Reserved TS and services ----

extern "C" int DvbSiManager_registerReservedService(DvbSiManager *me, uint32_t frequency, uint16_t serviceId) {
  if (!me) return -1;
  for (int i = 0; i < me->reservedCount; ++i) {
    DvbSiReservedFrequency &entry = me->reserved[i];
    if (!matches(entry.frequency, frequency)) continue;
    for (uint16_t &slot : entry.serviceIds)
      if (slot == serviceId || slot == 0) {
        slot = serviceId;
        return 0;
      }
    DVBC_LOG("%s[DvbSiManager_registerReservedService]j>=MAX_RESERVED_SERVICES_PER_TS!!!\n", kTag);
    return 0;
  }
  const uint16_t ids[DVBSI_RESERVED_SERVICES] = {serviceId};
  if (DvbSiManager_addReservedFrequency(me, frequency, ids) != 0) {
    DVBC_LOG("%s[DvbSiManager_registerReservedService]realloc failed!!!\n", kTag);
    return -1;
  }
  DVBC_LOG("%s[registerReservedService]   reserved frequency = 0x%x service_id=0x%x \n", kTag, frequency, serviceId);
  return 0;
}

extern "C" int checkReservedTS(DvbSiManager *me, void *ts, uint16_t serviceId) {
  if (!me || !ts) return 0;
  const uint32_t frequency = tsFrequency(ts);
  for (int i = 0; i < me->reservedCount; ++i) {
    const DvbSiReservedFrequency &entry = me->reserved[i];
    if (!matches(entry.frequency, frequency)) continue;
    DVBC_LOG("%s[checkReservedTS]  frequency 0x%x reserved!! \n", kTag, frequency);
    if (serviceId == kAnyId) return 1;
    for (uint16_t id : entry.serviceIds)
      if (id != 0 && id == serviceId) return 1;
    return 0;
  }
  return 0;
}

extern "C" int DvbSiManager_freeReservedServices(DvbSiManager *me) {
  if (!me) return 0;
  DVBC_FREE(me->reserved);
  me->reserved = nullptr;
  me->reservedCount = me->reservedCapacity = 0;
  return 0;
}

extern "C" int DvbSiManager_cleanUpTS(DvbSiManager *me) {
  DvbNitManager *nit = me ? dvbnit_manager(me->nitManager) : nullptr;
  if (!nit) return 0;
  const int n = DvbNitManager_getDeliveryCount(nit, 0);
  DVBC_LOG("%sabout to clean up TS(es),nums is %d ...\n", kTag, n);
  int k = 0;
  for (int i = 0; i < n && k < nit->numStreams; ++i) {
    DvbTSManager *ts = nit->listStreams[k];
    if (checkReservedTS(me, ts, kAnyId)) {
      DvbPatManager_cleanUp(static_cast<DvbPatManager *>(DvbTSManager_getPat(ts)));
      ++k;
    } else {
      DvbNitManager_removeStream(nit, k);
    }
  }
  me->currentTS = nullptr;
  me->nextTS = nullptr;
  DvbNitManager_reset(nit, k == 0 ? 1 : 0);
  DvbNitManager_clearDeliveryInfo(nit);
  if (me->batManager && parts().batReset) parts().batReset(me->batManager);
  const DvbSiPartsNeighbour &p = parts();
  if (me->eitBase) {
    if (p.eitBaseSetProperty) p.eitBaseSetProperty(me->eitBase, 2, 0);
    if (void *data = p.eitGetData ? p.eitGetData(me->eitBase) : nullptr) {
      if (p.eitClearSearchState) p.eitClearSearchState(data);
      if (p.eitDataSetProperty) p.eitDataSetProperty(data, 38, 2);
      if (p.eitInvalidateAll) p.eitInvalidateAll(data);
      if (p.eitResetFilters) p.eitResetFilters(data);
    }
  }
  me->dataFrequency = 0;
  return 0;
}

// ---- Tuner-bound resources ----

extern "C" int DvbSiManager_disableResource(void) {
  DvbSiManager *me = DvbSiManager_getHandle();
  if (!me) return 0;
  const DvbSiPartsNeighbour &p = parts();
  pass(p.nit, me->nitManager, 1011, 0, 0);
  if (me->tdtManager) DvbTdtManager_proc(me->tdtManager, 1011, 0, 0);
  pass(p.bat, me->batManager, 1011, 0, 0);
  if (me->eitBase && p.eitBaseSetProperty) p.eitBaseSetProperty(me->eitBase, 2, 0);
  uint16_t onid = kAnyId, tsid = kAnyId;
  if (me->currentTS && p.tsGetIds) p.tsGetIds(me->currentTS, &onid, &tsid);
  passTs(me->currentTS, 1011, 0, 0);
  if (me->dsmccManager && p.dsmccProc) p.dsmccProc(me->dsmccManager, 1011, onid, tsid);
  me->flags = (me->flags & ~DVBSI_FLAG_TUNE_STATE) | DVBSI_IDLE;
  me->currentTS = nullptr;
  if (me->monitorManager) DvbMonitorMgr_postMessage(me->monitorManager, 256, 5, static_cast<uintptr_t>(-1), 0);
  me->flags |= DVBSI_FLAG_VOD_WORKING;
  return 0;
}

extern "C" int DvbSiManager_enableResource(void) {
  DvbSiManager *me = DvbSiManager_getHandle();
  if (!me) return 0;
  me->flags &= ~DVBSI_FLAG_VOD_WORKING;
  DVBC_LOG("%s[DvbMonitorMgr_postMessage]  enable monitor when invoke DvbSiManager_enableResource! \n", kTag);
  if (me->monitorManager) DvbMonitorMgr_postMessage(me->monitorManager, 256, 6, 0, 0);
  if (me->eitBase && parts().eitBaseSetProperty) parts().eitBaseSetProperty(me->eitBase, 2, 1);
  return 0;
}
