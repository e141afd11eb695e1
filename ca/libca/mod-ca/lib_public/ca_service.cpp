// The service change ("ca" slots 6, 7, 8): which service is watched, its PIDs and first ECM
// PID, the card judgement, the PMT and EIT monitors closed so that the next tick opens the new
// service's PMT monitor, and the hand-over to the kernel adapter. Beside it the descramblers'
// flush, the demultiplexer pause and the card queries passed to the kernel adapter. Service
// start and stop run on the caller's thread (the AV manager's).
#include "ca_monitor.h"

#include "ca_internal.h"
#include "ca_smartcard.h"
#include "tavrix_porting.h"

namespace {

constexpr uint16_t kNoEcmPid = 0x1FFF;

bool cdcaSelected(const CAManager *m) {
  return m->cardCaType.load() == CA_TYPE_CDCA || m->currentCaType.load() == CA_TYPE_CDCA;
}

bool usableEcm(uint16_t pid) { return pid != 0 && pid < kNoEcmPid; }

// Index by index: the programme list's entry, then the audio list's, then the video list's.
uint16_t firstEcmOf(const CAServicePlay &r) {
  for (int i = 0; i < SERVICE_PLAY_CA_ENTRIES; ++i)
    for (uint16_t pid : {r.ecmPids[i], r.audioEcmPids[i], r.videoEcmPids[i]})
      if (usableEcm(pid)) return pid;
  return 0;
}

void closeServiceMonitors(CAManager *m) {
  CAManager_monitor_clear(m, CA_MONITOR_PMT);
  CAManager_monitor_clear(m, CA_MONITOR_EIT);
}

}  // namespace

extern "C" int CAManager_startService(const CAServicePlay *request) {
  ca::ManagerUse m;
  if (!m || !request) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_startService] me or serviceplay error!\n");
    return -2;
  }
  const int64_t now = sdk_time_getMs();
  m->attemptTimes[CA_MON_PMT].store(now);
  m->attemptTimes[CA_MON_EIT].store(now);
  if (request->transportType != 1 && request->transportType != 2)
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_startService]input serviceplay->stransport.type = %d ERROR!\n",
           static_cast<int>(request->transportType));
  // The service flag goes down while the fields change so that a tick in between opens no
  // monitor on a half-written service.
  m->serviceOpen.store(0);
  m->pmtPid.store(request->pmtPid);
  m->audioPid = request->audioPid;
  m->videoPid = request->videoPid;
  m->pcrPid = request->pcrPid;
  m->serviceId.store(request->serviceId);
  m->serviceType.store(request->serviceType);
  m->audioType = request->audioType;
  m->videoType = request->videoType;
  m->firstEcmPid.store(firstEcmOf(*request));
  m->serviceOpen.store(1);
  CA_LOG(7, "[CAManager_startService] pmt_pid:%d", request->pmtPid);
  CAManager_smartcard_judge_badcard(m.get());
  closeServiceMonitors(m.get());
  if (cdcaSelected(m.get()) && g_caManagerSteps.cdcaStartService) g_caManagerSteps.cdcaStartService(request);
  CA_LOG(7, "[MODCA][SRVCHANGE]flag:%d, time:%d\n", m->serviceOpen.load(), static_cast<int>(now));
  return 0;
}

extern "C" int CAManager_updateService(const CAServicePlay *request) {
  ca::ManagerUse m;
  if (!m || !request) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_updateService] me or serviceplay error!\n");
    return -1;
  }
  m->audioPid = request->audioPid;
  m->videoPid = request->videoPid;
  m->pcrPid = request->pcrPid;
  m->audioType = request->audioType;
  m->videoType = request->videoType;
  const int ret = 0;
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_updateService]a pid:0x%x / a dec:0x%x, v pid:0x%x / v dec:0x%x, p pid:0x%x, nRet:%d\n",
         request->audioPid, request->audioType, request->videoPid, request->videoType, request->pcrPid, ret);
  return ret;
}

extern "C" int CAManager_stopService(void) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_stopService] CAManager handle NULL!");
    return 0;
  }
  m->serviceOpen.store(0);
  m->pmtPid.store(0);
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_stopService] time1:%d\n", ca::nowMs());
  closeServiceMonitors(m.get());
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_stopService] time2:%d\n", ca::nowMs());
  if (cdcaSelected(m.get()) && g_caManagerSteps.cdcaStopService) return g_caManagerSteps.cdcaStopService();
  return 0;
}

extern "C" int CAManager_checkService(const CAServicePlay *request) {
  ca::ManagerUse m;
  if (!m || !request) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_checkService] me or serviceplay error!\n");
    return -1;
  }
  m->pmtPid.store(request->pmtPid);
  m->serviceId.store(request->serviceId);
  m->serviceType.store(request->serviceType);
  m->serviceOpen.store(1);
  closeServiceMonitors(m.get());
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_checkService]pmt pid:0x%x, serviceId:0x%x, service type:0x%x\n",
         request->pmtPid, request->serviceId, request->serviceType);
  return 0;
}

extern "C" int CAManager_mutiTuner_stopService(const void *serviceInfo) {
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_mutiTuner_stopService]srvInfo:%p, do nothing\n", serviceInfo);
  return 0;
}

extern "C" int CAManager_descrambler_flush(int kind) {
  ca::ManagerUse m;
  if (!m) {
    CA_LOG(3, "[MODCA][BASEDESC][CAManager_descrambler_flush] CAManager handle NULL!\n");
    return -1;
  }
  static constexpr uint8_t kZeroWord[8] = {};
  const bool audio = kind == 2;
  if (!audio && kind != 1) return 0;
  const int descrambler = audio ? m->audioDescrambler : m->videoDescrambler;
  if (!descrambler) return 0;
  uvo_descrambler_set_key0(descrambler, kZeroWord, sizeof kZeroWord);
  uvo_descrambler_set_key1(descrambler, kZeroWord, sizeof kZeroWord);
  CA_LOG(7, audio ? "[MODCA][BASEDESC][CAManager_descrambler_flush][CA DESC] Flush A Desc:0x%x, time:%d\n"
                  : "[MODCA][BASEDESC][CAManager_descrambler_flush][CA DESC] Flush V Desc:0x%x, time:%d\n",
         static_cast<unsigned>(descrambler), ca::nowMs());
  return 0;
}

extern "C" int CAManager_demux_resource_pause(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  m->demuxPaused.store(1);
  CAManager_monitor_clear(m.get(), CA_MONITOR_ALL);
  CA_LOG(7, "[MODCA][BASEDEMUX][CAManager_demux_resource_pause]called!\n");
  return 0;
}

extern "C" int CAManager_demux_resource_restart(void) {
  ca::ManagerUse m;
  if (!m) return -1;
  m->demuxPaused.store(0);
  CA_LOG(7, "[MODCA][BASEDEMUX][CAManager_demux_resource_restart]called!\n");
  return 0;
}

// ---- Card queries -------------------------------------------------------------------------

extern "C" int CAManager_getBouquetId(uint16_t *bouquetId) {
  ca::ManagerUse m;
  if (!m || !bouquetId) return -1;
  int ret = -1;
  uint16_t id = 0;
  if (cdcaSelected(m.get()) && g_caManagerSteps.cdcaGetBouquetId) {
    ret = g_caManagerSteps.cdcaGetBouquetId(&id) == 0 ? 0 : -1;
    if (ret == 0) *bouquetId = id;
  }
  CA_LOG(7, "[MODCA][BASEOS][CAManager_getBouquetId]bouquetId:%d, nRet:%d!\n", id, ret);
  return ret;
}

extern "C" int CAManager_getEntitleId(uint32_t *ids, int *count) {
  ca::ManagerUse m;
  if (!m || !ids || !count) return -1;
  int ret = -1;
  if (g_caManagerSteps.cdcaGetEntitleIds) ret = g_caManagerSteps.cdcaGetEntitleIds(ids, count);
  else *count = 0;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_getEntitleId]num:%d, nRet:%d[1:success, 0:no card, -1:failed]!\n", *count, ret);
  return ret;
}

extern "C" int CAManager_get_card_areacode(uint32_t *areaCode) {
  ca::ManagerUse m;
  if (!m || !areaCode) return -1;
  if (!cdcaSelected(m.get())) return -1;
  int ret = -1;
  if (g_caManagerSteps.cdcaGetCardAreaCode) ret = g_caManagerSteps.cdcaGetCardAreaCode(1, areaCode);
  if (ret != 0) *areaCode = 0xFFFF;
  CA_LOG(7, "[MODCA][BASEOS][CAManager_get_card_areacode] *areacode:0x%x, nRet:%d\n", *areaCode, ret);
  return ret;
}

extern "C" int CAManager_getCASystemId(int id) {
  CA_LOG(7, "[MODCA][BASEOS][CAManager_getCASystemId]casystemid:0x%x, ret:%d[0:ok, -1:ko]\n",
         static_cast<unsigned>(id), 0);
  return 0;
}
