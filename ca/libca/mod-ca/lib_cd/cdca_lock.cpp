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
  if (!ca_peer_dvbcore_siGetHandle()) {
    CA_LOG(3, "[MODCA][LOCKSRV][CAManager_cdca_startSwitchChannel] no DVB core handle\n");
    return -1;
  }
  CALockServiceInfo r{};
  CdcaLock_record(&r);
  // The record's components played directly: the last video and the last audio component.
  uint16_t video = kNoPid, videoEcm = kNoPid, audio = kNoPid, audioEcm = kNoPid;
  const int count = r.m_ComponentNum < CA_LOCK_COMPONENTS ? r.m_ComponentNum : CA_LOCK_COMPONENTS;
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
  return 0;
}
