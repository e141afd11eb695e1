// Service lookup (see dvb_si.h): services by the DVB triplet, by service_id alone, by an
// elementary PID or by position, through the NIT manager's TS list with the current TS as the
// fall-back, and the SDT manager of a TS. Lookups create nothing but in obtainSDT and
// obtainService. Slot 3 of the "dvbcore" table is DvbSiManager_getService while the SI engine
// lives.
#include <atomic>
#include <cstring>

#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_si_internal.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "sdk_print.h"

using namespace dvbsi;

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int64_t kSdtWarningGapMs = 1000;
constexpr int kPidListSize = 64;

// Time of the last warning from DvbSiManager_getSDT, shared by its callers on every thread. It
// starts at -1000 so that a first failure at clock 0 still passes the gap test: 0 - (-1000) >=
// 1000.
std::atomic<int64_t> g_lastSdtWarning{-kSdtWarningGapMs};

// Null stands both for a missing SI manager and for a NIT handle that dvbnit_manager does not
// accept, so callers need to test only this one result.
DvbNitManager *nitOf(DvbSiManager *me) { return me ? dvbnit_manager(me->nitManager) : nullptr; }

// The current TS as a TS handle of this module (null while the NIT manager is another's).
DvbTSManager *currentTs(DvbSiManager *me) {
  return nitOf(me) ? static_cast<DvbTSManager *>(me->currentTS) : nullptr;
}

// The ids go in by address, but these are this function's own copies, so nothing written through
// them reaches the caller.
DvbTSManager *findTsIn(DvbNitManager *nit, uint16_t onid, uint16_t tsid, uint32_t frequency) {
  return nit ? DvbNitManager_findTS(nit, &onid, &tsid, frequency) : nullptr;
}

// The triplet comes as onid, tsid, service_id. If the call writes nothing the result is 0, an id
// DvbSiManager_getService refuses to search for, so such a service is not matched.
uint16_t serviceIdOf(SDTService *service) {
  uint16_t ids[3] = {};
  SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
  return ids[2];
}

// The actual services of every TS of the list, one TS after another.
template <typename Visit>
SDTService *eachActualService(DvbNitManager *nit, Visit visit) {
  // The walk ends at the first service for which visit returns true, so of two TSs carrying the
  // same service_id the one earlier in the list wins. A visitor sees each service up to that point
  // and can therefore also count them.
  for (int i = 0; nit && i < nit->numStreams; ++i) {
    DvbTSManager *ts = nit->listStreams[i];
    const int n = DvbTSManager_getServiceCount(ts);
    for (int k = 0; k < n; ++k)
      if (SDTService *s = DvbTSManager_getServiceByIndex(ts, k); s && visit(s)) return s;
  }
  return nullptr;
}

bool hasPid(SDTService *service, int id, uint16_t pid) {
  // Entry 0 holds the count and the PIDs follow it: {2, 0x100, 0x101} is compared at entries 1 and
  // 2. A count above 64 is cut to 64, which keeps the loop inside the 65 entries.
  uint16_t list[kPidListSize + 1] = {};
  if (SDTService_getProperty(service, id, list) != 0) return false;
  const int n = list[0] < kPidListSize ? list[0] : kPidListSize;
  for (int i = 1; i <= n; ++i)
    if (list[i] == pid) return true;
  return false;
}

// Slot functions take and return plain machine words, so the arguments are narrowed here to the
// types of DvbSiManager_getService. The sixth one is ignored.
uintptr_t slotGetService(uintptr_t manager, uintptr_t onid, uintptr_t tsid, uintptr_t serviceId, uintptr_t frequency,
                         uintptr_t) {
  return reinterpret_cast<uintptr_t>(DvbSiManager_getService(
      reinterpret_cast<DvbSiManager *>(manager), static_cast<uint16_t>(onid), static_cast<uint16_t>(tsid),
      static_cast<uint16_t>(serviceId), static_cast<uint32_t>(frequency)));
}

}  // namespace

extern "C" void dvbsi_fillServiceSlot(int on) { dvbcore_setLateSlot(3, on ? slotGetService : nullptr); }

extern "C" SDTService *DvbSiManager_getService(DvbSiManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId,
                                               uint32_t frequency) {
  DvbNitManager *nit = nitOf(me);
  if (!nit) return nullptr;
  // Under operator code 38 the caller's tsid is dropped. With frequency 0 this always leads to the
  // search by service_id below; with a frequency the TS lookup gets kAnyId instead.
  if (DvbSiManager_operatorCode(me) == 38) tsid = kAnyId;
  // Without both ids or a frequency no TS can be singled out, so the whole list is searched.
  // Asking for 0/0/0x65 with frequency 0 gives the first service 0x65 of any listed TS.
  if ((onid == 0 || tsid == 0 || tsid == kAnyId) && frequency == 0) {
    if (serviceId == 0) return nullptr;
    int count = 0;
    SDTService *found = eachActualService(nit, [&](SDTService *s) {
      ++count;
      return serviceIdOf(s) == serviceId;
    });
    if (!found)
      DVBC_LOG("%s[DvbSiManager_getService] WARNING!!! failed to find service for 0x%x  numService=%d!\n", kTag,
               serviceId, count);
    return found;
  }
  DvbTSManager *ts = findTsIn(nit, onid, tsid, frequency);
  if (!ts) ts = currentTs(me);
  SDTService *found = nullptr;
  bool notReady = false;
  if (ts) {
    DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
    // Status 0 means the actual SDT is not ready, so it is not asked. The report waits until the
    // end because the current TS may still have the service.
    if (DvbSdtManager_getStatus(sdt) == 0) notReady = true;
    else found = DvbSdtManager_getService(sdt, onid, tsid, serviceId);
  }
  DvbTSManager *current = currentTs(me);
  // Second try in the current TS, left out when that is the one already looked at.
  if (!found && current && current != ts) found = DvbSdtManager_getService(DvbTSManager_getSdt(current), onid, tsid, serviceId);
  if (!found && notReady) {
    uint16_t a = kAnyId, b = kAnyId;
    DvbTSManager_getIds(ts, &a, &b);
    DVBC_LOG("%s[DvbSiManager_getService] TS 0x%x/0x%x: actual SDT not ready when getting 0x%x/0x%x/0x%x !!!\n    "
             "TS=0x%x, currentTS=0x%x\n",
             kTag, a, b, onid, tsid, serviceId, hex(ts), hex(current));
  }
  return found;
}

extern "C" DvbSdtManager *DvbSiManager_getSDT(DvbSiManager *me, uint16_t onid, uint16_t tsid) {
  if (DvbTSManager *ts = findTsIn(nitOf(me), onid, tsid, 0)) return DvbTSManager_getSdt(ts);
  const int64_t now = static_cast<int64_t>(sdk_time_getMs());
  int64_t last = g_lastSdtWarning.load();
  // One warning a second at most. A clock that was set back (now < last) also passes, or warnings
  // would stay off until it caught up with the old time. When several threads fail together, the
  // exchange lets one of them report.
  if ((now - last >= kSdtWarningGapMs || now < last) && g_lastSdtWarning.compare_exchange_strong(last, now))
    DVBC_BREAKPOINT("%s[DvbSiManager_getSDT] failed to find TS for 0x%x/0x%x! \n", kTag, onid, tsid);
  return nullptr;
}

// Asks the NIT manager to obtain the TS, not just to find it, with no frequency to go by. The
// copies a and b keep the ids as asked for, for the report below.
extern "C" DvbSdtManager *obtainSDT(DvbSiManager *me, uint16_t onid, uint16_t tsid) {
  DvbNitManager *nit = nitOf(me);
  uint16_t a = onid, b = tsid;
  DvbTSManager *ts = nit ? DvbNitManager_obtainTS(nit, &a, &b, 0, nullptr) : nullptr;
  if (!ts) {
    DVBC_BREAKPOINT("%s[obtainSDT] failed to obtain TS for 0x%x/0x%x! \n", kTag, onid, tsid);
    return nullptr;
  }
  return DvbTSManager_getSdt(ts);
}

extern "C" SDTService *obtainService(DvbSiManager *me, uint16_t onid, uint16_t tsid, uint16_t serviceId, int flag) {
  DvbSdtManager *sdt = obtainSDT(me, onid, tsid);
  SDTService *service = sdt ? DvbSdtManager_obtainService(sdt, onid, tsid, serviceId, flag) : nullptr;
  if (!service)
    DVBC_LOG("%s[obtainService] WARNING!!! failed to obtain service for 0x%x/0x%x/0x%x !\n", kTag, onid, tsid,
             serviceId);
  return service;
}

// A PID means something only within one TS, so the caller must give a non-zero onid and tsid, or a
// frequency. Otherwise nothing is searched and the result is null.
extern "C" SDTService *DvbSiManager_getServiceByPid(DvbSiManager *me, uint16_t onid, uint16_t tsid, uint16_t pid,
                                                    uint32_t frequency) {
  DvbNitManager *nit = nitOf(me);
  SDTService *found = nullptr;
  if (nit && ((onid != 0 && tsid != 0) || frequency != 0)) {
    DvbTSManager *ts = findTsIn(nit, onid, tsid, frequency);
    if (!ts) ts = currentTs(me);
    DvbSdtManager *sdt = ts ? DvbTSManager_getSdt(ts) : nullptr;
    if (sdt && DvbSdtManager_getStatus(sdt) != 0) {
      const int n = DvbTSManager_getServiceCount(ts);
      // Stops at the first hit, so a PID shared by several services gives the one with the lowest
      // index.
      for (int k = 0; k < n && !found; ++k) {
        SDTService *s = DvbTSManager_getServiceByIndex(ts, k);
        if (s && (hasPid(s, SERVICE_PROP_AUDIO_PIDS, pid) || hasPid(s, SERVICE_PROP_VIDEO_PIDS, pid))) {
          DVBC_LOG("%s[DvbSiManager_getServiceByPid]  get audio PID 0x%x !\n", kTag, pid);
          found = s;
        }
      }
    }
  }
  if (found) {
    uint16_t ids[3] = {};
    SDTService_getProperty(found, SERVICE_PROP_IDS, ids);
    DVBC_LOG("%s[DvbSiManager_getServiceByPid]  get pid 0x%x in service(0x%x/0x%x/0x%x). \n", kTag, pid, ids[0],
             ids[1], ids[2]);
  } else {
    DVBC_BREAKPOINT("%s[DvbSiManager_getServiceByPid] WARNING!!! failed to find service for 0x%x/0x%x/0x%x  "
                    "freq=0x%x!\n",
                    kTag, onid, tsid, pid, frequency);
  }
  return found;
}

extern "C" int DvbSiManager_getServiceCount(DvbSiManager *me, int all) {
  DvbNitManager *nit = nitOf(me);
  if (!all) return DvbTSManager_getServiceCount(currentTs(me));
  int n = 0;
  for (int i = 0; nit && i < nit->numStreams; ++i) n += DvbTSManager_getServiceCount(nit->listStreams[i]);
  return n;
}

extern "C" SDTService *DvbSiManager_getServiceByIndex(DvbSiManager *me, int all, int index) {
  if (index < 0) return nullptr;
  if (!all) return DvbTSManager_getServiceByIndex(currentTs(me), index);
  int at = 0;
  // Numbers the services across the TS list. With 2 services on the first TS and 4 on the second,
  // index 3 is the second service of the second TS. An index past the end gives null.
  return eachActualService(nitOf(me), [&](SDTService *) { return at++ == index; });
}

extern "C" int DvbSiManager_getOtherServiceCount(DvbSiManager *me) {
  return DvbTSManager_getOtherServiceCount(currentTs(me));
}

extern "C" SDTService *DvbSiManager_getOtherServiceByIndex(DvbSiManager *me, int index) {
  return DvbTSManager_getOtherServiceByIndex(currentTs(me), index);
}

extern "C" int DvbSiManager_getDeliveryCount(DvbSiManager *me) {
  DvbNitManager *nit = nitOf(me);
  if (!nit) {
    DVBC_LOG("%s\n[SI manager] there is not NIT handle?!\n\n", kTag);
    return 0;
  }
  return DvbNitManager_getDeliveryCount(nit, 0);
}

extern "C" DeliverySystem *DvbSiManager_getDelivery(DvbSiManager *me, int index) {
  DvbNitManager *nit = nitOf(me);
  if (!nit) {
    DVBC_LOG("%s\n[SI manager] there is not NIT handle?!\n\n", kTag);
    return nullptr;
  }
  return DvbNitManager_getDelivery(nit, index, nullptr, 0);
}
