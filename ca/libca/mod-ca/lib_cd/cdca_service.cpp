// The kernel's control words into the service's descramblers.
//
// Lock order: the record's PMT lock (read of the ECM PIDs) is let go before the descrambler
// lock is taken; the descrambler lock is held while the descramblers' PIDs and keys change,
// so the kernel's task and a service change never interleave their loads.
#include <mutex>

#include "ca_internal.h"
#include "cdca_host.h"
#include "tavrix_porting.h"

namespace {

std::mutex g_descramblerLock;

bool listed(const CaEcmPair *pairs, uint16_t pid) {
  for (int i = 0; i < CA_ECM_ENTRIES; ++i)
    if (pairs[i].pid == pid) return true;
  return false;
}

void load(int descrambler, int pid, const uint8_t *odd, const uint8_t *even) {
  if (descrambler <= 0 || pid <= 0 || pid >= 0x1FFF) return;
  uvo_descrambler_set_pid(descrambler, pid);
  uvo_descrambler_set_key0(descrambler, odd, 8);
  uvo_descrambler_set_key1(descrambler, even, 8);
}

}  // namespace

extern "C" void CDSTBCA_ScrSetCW(uint16_t ecmPid, const uint8_t *odd, const uint8_t *even, uint8_t length,
                                 uint8_t tape) {
  ca::ManagerUse m;
  if (!m || !odd || !even) return;
  // The words are never logged; an unusual length only is.
  if (length != 8) CA_LOG(3, "[MODCA][BASEDESC][CDSTBCA_ScrSetCW] byKeyLen:%d, 8 used\n", length);
  bool audio = false, video = false;
  {
    std::lock_guard<std::mutex> lock(m->pmtLock);
    const bool programme = listed(m->programEcms, ecmPid);
    audio = programme || listed(m->audioEcms, ecmPid);
    video = programme || listed(m->videoEcms, ecmPid);
  }
  if (!audio && !video && ecmPid != 0 && ecmPid == m->firstEcmPid.load()) audio = video = true;
  if (!audio && !video) {
    CA_LOG(7, "[MODCA][BASEDESC][CDSTBCA_ScrSetCW] ecm pid:0x%x is no ECM PID of the service\n", ecmPid);
    return;
  }
  std::lock_guard<std::mutex> lock(g_descramblerLock);
  if (audio) load(m->audioDescrambler, m->audioPid.load(), odd, even);
  if (video) load(m->videoDescrambler, m->videoPid.load(), odd, even);
  CA_LOG(7, "[MODCA][BASEDESC][CDSTBCA_ScrSetCW] ecm pid:0x%x, audio:%d, video:%d, tape:%d\n", ecmPid, audio, video,
         tape);
}
