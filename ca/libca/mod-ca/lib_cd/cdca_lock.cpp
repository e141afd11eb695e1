// The kernel's lock service: it names a service by its frequency and components, and the box
// is switched onto it until the kernel unlocks it. The callbacks run on the kernel's threads
// and only store the record and set a flag bit; the switch itself runs on the next CA tick.
#include <atomic>
#include <cstring>
#include <mutex>

#include "ca_internal.h"
#include "cdca_prompts.h"

namespace {

constexpr uint8_t kStart = 1;
constexpr uint8_t kStop = 2;
constexpr uint16_t kNoPid = 0x1FFF;

struct Lock {
  std::mutex recordLock;  // the record: copied whole by the callback, read whole by the switch
  CALockServiceInfo record{};
  std::atomic<uint8_t> flags{0};  // bit 0 start, bit 1 stop; each bit set and cleared atomically
  std::atomic<uint8_t> switching{0};
};
Lock g_lock;

constexpr uintptr_t kNitManagerProperty = 501;
constexpr uintptr_t kIdsProperty = 6;
constexpr uintptr_t kPcrProperty = 8;
constexpr uintptr_t kAudioProperty = 9;
constexpr uintptr_t kVideoProperty = 10;

bool validPid(uint32_t pid) { return pid != 0 && pid != kNoPid; }

uint16_t pidProperty(uintptr_t service, uintptr_t property) {
  uint32_t value = 0;  // the entry writes 16 or 32 bits
  ca_peer_dvbcore_sdtServiceProperty(service, property, reinterpret_cast<uintptr_t>(&value));
  return static_cast<uint16_t>(value);
}

// The service of the record's stream whose audio or video PID is one of the record's
// components (all four of its ids valid), or 0 when the NIT, the stream, its SDT or such a
// service is missing.
uintptr_t matchingService(uintptr_t si, const CALockServiceInfo &r, int count) {
  uintptr_t nit = 0;
  ca_peer_dvbcore_siGetProperty(si, kNitManagerProperty, reinterpret_cast<uintptr_t>(&nit));
  if (!nit) return 0;
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  const uintptr_t ts = ca_peer_dvbcore_nitFindTs(nit, &onid, &tsid, r.frequency);
  const uintptr_t sdt = ts ? ca_peer_dvbcore_tsSdt(ts) : 0;
  if (!sdt) return 0;
  const int services = static_cast<int>(static_cast<intptr_t>(ca_peer_dvbcore_sdtServiceCount(sdt)));
  for (int i = 0; i < services; ++i) {
    const uintptr_t service = ca_peer_dvbcore_sdtServiceByIndex(sdt, static_cast<uintptr_t>(i));
    if (!service) continue;
    const uint16_t audio = pidProperty(service, kAudioProperty), video = pidProperty(service, kVideoProperty);
    const uint16_t pcr = pidProperty(service, kPcrProperty);
    uint16_t ids[3] = {};
    ca_peer_dvbcore_sdtServiceProperty(service, kIdsProperty, reinterpret_cast<uintptr_t>(ids));
    if (!validPid(audio) || !validPid(video) || !validPid(pcr) || !validPid(ids[2])) continue;
    for (int c = 0; c < count; ++c)
      if (r.components[c].componentPid == audio || r.components[c].componentPid == video) return service;
  }
  return 0;
}

void setSwitching(CAManager *m, uint8_t on) {
  g_lock.switching.store(on);
  m->timerBlocked.store(on);
}

}  // namespace

extern "C" void CDSTBCA_LockService(const CALockServiceInfo *lockService) {
  if (!lockService) return;
  {
    std::lock_guard<std::mutex> lock(g_lock.recordLock);
    std::memcpy(&g_lock.record, lockService, sizeof g_lock.record);
  }
  g_lock.flags.fetch_or(kStart);
}

extern "C" void CDSTBCA_UNLockService(void) { g_lock.flags.fetch_or(kStop); }

extern "C" int CdcaLock_flags(void) { return g_lock.flags.load(); }
extern "C" int CdcaLock_switching(void) { return g_lock.switching.load(); }
extern "C" void CdcaLock_record(CALockServiceInfo *out) {
  if (!out) return;
  std::lock_guard<std::mutex> lock(g_lock.recordLock);
  *out = g_lock.record;
}
extern "C" void CdcaLock_reset(void) {
  g_lock.flags.store(0);
  g_lock.switching.store(0);
}

extern "C" int CAManager_cdca_checkSwitchChannel(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  const uint8_t flags = g_lock.flags.load();
  if (flags & kStart) CAManager_cdca_startSwitchChannel();
  else if (flags == kStop) CAManager_cdca_stopSwitchChannel();
  return 0;
}

extern "C" int CAManager_cdca_startSwitchChannel(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  const uintptr_t si = ca_peer_dvbcore_siGetHandle();
  if (!si) {
    CA_LOG(3, "[MODCA][LOCKSRV][CAManager_cdca_startSwitchChannel] no DVB core handle\n");
    return -1;
  }
  CALockServiceInfo r{};
  CdcaLock_record(&r);
  const int count = r.m_ComponentNum < CA_LOCK_COMPONENTS ? r.m_ComponentNum : CA_LOCK_COMPONENTS;
  if (const uintptr_t service = matchingService(si, r, count)) {
    setSwitching(m.get(), 1);
    ca_peer_dvbcore_openService(service, 1, 0, 0);
    CA_LOG(6, "[MODCA][LOCKSRV][CAManager_cdca_startSwitchChannel] freq:%u, a service of the stream opened\n", r.frequency);
    g_lock.flags.fetch_and(static_cast<uint8_t>(~kStart));
    return 0;
  }
  // No service of the stream carries the components: they are played directly, the last
  // video and the last audio component.
  uint16_t video = kNoPid, videoEcm = kNoPid, audio = kNoPid, audioEcm = kNoPid;
  for (int i = 0; i < count; ++i) {
    const CALockComponent &c = r.components[i];
    if (c.streamType == 1 || c.streamType == 2) {
      video = c.componentPid;
      videoEcm = c.ecmPid;
    } else if (c.streamType == 3 || c.streamType == 4) {
      audio = c.componentPid;
      audioEcm = c.ecmPid;
    }
  }
  setSwitching(m.get(), 1);
  ca_peer_dvbcore_playService(r.frequency, 0, audio, video, audioEcm, videoEcm, kNoPid, r.m_wPcrPid);
  CA_LOG(6, "[MODCA][LOCKSRV][CAManager_cdca_startSwitchChannel] freq:%u, audio:0x%x, video:0x%x, pcr:0x%x\n",
         r.frequency, audio, video, r.m_wPcrPid);
  g_lock.flags.fetch_and(static_cast<uint8_t>(~kStart));
  return 0;
}

extern "C" int CAManager_cdca_stopSwitchChannel(void) {
  ca::ManagerUse m;
  if (m) setSwitching(m.get(), 0);
  else g_lock.switching.store(0);
  g_lock.flags.fetch_and(static_cast<uint8_t>(~kStop));
  CA_LOG(6, "[MODCA][LOCKSRV][CAManager_cdca_stopSwitchChannel] the switch ended\n");
  return 0;
}
