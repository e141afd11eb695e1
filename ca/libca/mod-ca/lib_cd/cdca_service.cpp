// The CDCA glue's ECM path: service start and stop, the PMT, data-PMT and CAT handling, the
// data streams' descramblers and the kernel's control words.
//
// Threads and lock order: service changes run on the AV manager's thread, the section handlers
// on the demultiplexer's delivery thread, data starts and stops on the DVB core's thread, and
// CDSTBCA_ScrSetCW on the kernel's task or delivery thread while the kernel holds its own lock.
// `changes` serialises every operation that rebuilds the kernel's ECM or EMM PID, and is held
// across the calls into the kernel (so two rebuilds never interleave their list steps); the
// kernel's lock comes after it. `state` guards the tables, the ECM PIDs and the descramblers'
// loads; it is the innermost lock, never held across a call into the kernel, the filters, the
// prompts or the DVB core. The control-word path takes `state` only.
#include "cdca_service.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <mutex>
#include <vector>

#include "ca_internal.h"
#include "ca_monitor.h"
#include "ca_widget.h"
#include "cdca_filter.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "dvbc_device.h"
#include "tavrix_porting.h"

namespace {

constexpr uint16_t kNoPid = 0x1FFF;
constexpr int kAccessNotice = 1104;
constexpr uint8_t kCaDescriptor = 0x09;

bool valid(uint16_t pid) { return pid != 0 && pid < kNoPid; }

struct Service {
  std::mutex changes;
  std::mutex state;
  uint16_t audioPid = 0, videoPid = 0, pcrPid = 0, serviceId = 0, audioType = 0, videoType = 0;
  uint16_t audioEcm = kNoPid, videoEcm = kNoPid, pmtAudioEcm = kNoPid, pmtVideoEcm = kNoPid;
  uint16_t emmPid = kNoPid;
  int started = 0, avRunning = 0;
  uint8_t flags[CDCA_ECM_SLOTS] = {};
  CdcaServiceEcm slots[CDCA_ECM_SLOTS] = {};
  uint16_t slotDataPid[CDCA_ECM_SLOTS] = {};  // the data stream whose start saved a data slot
  CdcaDataDescrambler data[CDCA_DATA_DESCRAMBLERS] = {};
  CdcaDataComponent components[CDCA_DATA_COMPONENTS] = {};
  int dataPmtFlag = 0;
  uint16_t dataServiceId = 0;
  int lastAccess = 0;
  std::atomic<int> listsSent{0};

  void resetLocked() {
    audioPid = videoPid = pcrPid = serviceId = audioType = videoType = 0;
    audioEcm = videoEcm = pmtAudioEcm = pmtVideoEcm = emmPid = kNoPid;
    started = avRunning = dataPmtFlag = 0;
    std::memset(flags, 0, sizeof flags);
    std::memset(slots, 0, sizeof slots);
    std::memset(slotDataPid, 0, sizeof slotDataPid);
    for (CdcaDataDescrambler &d : data) {
      const int channel = d.descrambler;
      d = CdcaDataDescrambler{};
      d.descrambler = channel;
    }
    std::memset(components, 0, sizeof components);
    dataServiceId = 0;
    lastAccess = 0;
  }
};

Service g_service;

CdcaServiceEcm entryOf(uint16_t pid, uint16_t serviceId) {
  CdcaServiceEcm e{};
  e.ecmPid = pid;
  e.serviceCount = 1;
  e.serviceId = serviceId;
  return e;
}

// The current service's A/V entries replace the previous ones: audio first, then video when
// valid and different. A full table logs the line and the entry is still sent this time.
std::vector<CdcaServiceEcm> replaceAvSlotsLocked(Service &s, uint16_t audio, uint16_t video, const char *who) {
  for (int i = 0; i < CDCA_ECM_SLOTS; ++i)
    if (s.flags[i] == CDCA_ECMPID_FLAG_AV) {
      s.flags[i] = CDCA_ECMPID_FLAG_NULL;
      s.slots[i] = CdcaServiceEcm{};
    }
  std::vector<CdcaServiceEcm> unsaved;
  std::vector<uint16_t> pids;
  if (valid(audio)) pids.push_back(audio);
  if (valid(video) && video != audio) pids.push_back(video);
  for (uint16_t pid : pids) {
    int i = 0;
    while (i < CDCA_ECM_SLOTS && s.flags[i] != CDCA_ECMPID_FLAG_NULL) ++i;
    if (i == CDCA_ECM_SLOTS) {
      CA_LOG(3, "[MODCA][SRVCHANGE][%s]CACA_STOCK_ECMPID_MAXNUM\n", who);
      unsaved.push_back(entryOf(pid, s.serviceId));
      continue;
    }
    s.flags[i] = CDCA_ECMPID_FLAG_AV;
    s.slots[i] = entryOf(pid, s.serviceId);
  }
  return unsaved;
}

// The kernel's list as the table holds it: A/V entries, then data entries, then `extra`, each
// ECM PID once.
std::vector<CdcaServiceEcm> listLocked(const Service &s, const std::vector<CdcaServiceEcm> &extra) {
  std::vector<CdcaServiceEcm> out;
  auto add = [&](const CdcaServiceEcm &e) {
    for (const CdcaServiceEcm &o : out)
      if (o.ecmPid == e.ecmPid) return;
    out.push_back(e);
  };
  for (uint8_t kind : {CDCA_ECMPID_FLAG_AV, CDCA_ECMPID_FLAG_DATA})
    for (int i = 0; i < CDCA_ECM_SLOTS; ++i)
      if (s.flags[i] == kind) add(s.slots[i]);
  for (const CdcaServiceEcm &e : extra) add(e);
  return out;
}

// Under `changes`, without `state`.
void sendList(const std::vector<CdcaServiceEcm> &list) {
  CDCASTB_SetEcmPid(CDCA_LIST_FIRST, nullptr);
  for (const CdcaServiceEcm &e : list) CDCASTB_SetEcmPid(CDCA_LIST_ADD, &e);
  CDCASTB_SetEcmPid(CDCA_LIST_OK, nullptr);
  g_service.listsSent.fetch_add(1);
}

void emptyList() {
  CDCASTB_SetEcmPid(CDCA_LIST_FIRST, nullptr);
  CDCASTB_SetEcmPid(CDCA_LIST_OK, nullptr);
}

void loadKeys(int descrambler, const uint8_t *odd, const uint8_t *even) {
  if (descrambler <= 0) return;
  uvo_descrambler_set_key1(descrambler, even, 8);
  uvo_descrambler_set_key0(descrambler, odd, 8);
}

void bind(int descrambler, uint16_t pid) {
  if (descrambler > 0 && valid(pid)) uvo_descrambler_set_pid(descrambler, pid);
}

// The CA descriptors of a descriptor loop [at, end): each (system id, ECM PID); false when a
// descriptor runs past the loop.
template <typename F>
bool walkCa(const uint8_t *p, int at, int end, F each) {
  while (at < end) {
    if (at + 2 > end) return false;
    const int tag = p[at], len = p[at + 1];
    if (at + 2 + len > end) return false;
    if (tag == kCaDescriptor && len >= 4)
      each(static_cast<uint16_t>((p[at + 2] << 8) | p[at + 3]), static_cast<uint16_t>(((p[at + 4] & 0x1F) << 8) | p[at + 5]));
    at += 2 + len;
  }
  return true;
}

struct PmtEcms {
  uint16_t audio = kNoPid, video = kNoPid;
  bool scrambled = false;
  bool ok = true;
};

// The ECM PIDs of a PMT for the current audio and video PIDs, and (when `components`) the
// streams' PIDs and CA pairs. The section is read within `length` and the section's own length.
PmtEcms readPmt(const uint8_t *p, int length, uint16_t audioPid, uint16_t videoPid, CdcaDataComponent *components) {
  PmtEcms r;
  const int sectionEnd = 3 + (((p[1] & 0x0F) << 8) | p[2]);
  const int end = std::min(length, sectionEnd) - 4;  // the CRC left out
  const int infoEnd = 12 + (((p[10] & 0x0F) << 8) | p[11]);
  if (end < 12 || infoEnd > end) return PmtEcms{kNoPid, kNoPid, false, false};
  r.ok = walkCa(p, 12, infoEnd, [&](uint16_t system, uint16_t pid) {
    if (!CDCASTB_IsOwnSystemId(system)) return;
    r.audio = r.video = pid;
    r.scrambled = true;
  });
  int at = infoEnd, n = 0;
  while (r.ok && at < end) {
    if (at + 5 > end) {
      r.ok = false;
      break;
    }
    const uint16_t pid = static_cast<uint16_t>(((p[at + 1] & 0x1F) << 8) | p[at + 2]);
    const int esEnd = at + 5 + (((p[at + 3] & 0x0F) << 8) | p[at + 4]);
    if (esEnd > end) {
      r.ok = false;
      break;
    }
    CdcaDataComponent *c = components && n < CDCA_DATA_COMPONENTS ? &components[n] : nullptr;
    if (c) c->pid = pid;
    int pairs = 0;
    r.ok = walkCa(p, at + 5, esEnd, [&](uint16_t system, uint16_t ecm) {
      if (c && pairs < CDCA_DATA_PAIRS) {
        c->caSystemIds[pairs] = system;
        c->ecmPids[pairs] = ecm;
        ++pairs;
      }
      if (!CDCASTB_IsOwnSystemId(system)) return;
      if (pid == audioPid) r.audio = ecm, r.scrambled = true;
      if (pid == videoPid) r.video = ecm, r.scrambled = true;
    });
    at = esEnd;
    ++n;
  }
  return r;
}

void hidePrompt() { CA_prompt_hide(); }

// The first entry of a service record's CA list whose system is the kernel's: its ECM PID.
bool firstOwn(const uint16_t *pids, const uint16_t *systems, uint16_t *pid) {
  for (int i = 0; i < SERVICE_PLAY_CA_ENTRIES; ++i)
    if (pids[i] && CDCASTB_IsOwnSystemId(systems[i])) {
      *pid = pids[i];
      return true;
    }
  return false;
}

}  // namespace

extern "C" void CdcaService_reset(void) {
  std::lock_guard<std::mutex> lock(g_service.state);
  g_service.resetLocked();
}

extern "C" void CdcaService_releaseChannels(void) {
  std::lock_guard<std::mutex> lock(g_service.state);
  g_service.resetLocked();
  for (CdcaDataDescrambler &d : g_service.data) {
    if (d.descrambler > 0) uvo_descrambler_free(d.descrambler);
    d.descrambler = 0;
  }
}

extern "C" int CdcaService_changeAvRunning(int running, CdcaServiceControl *out) {
  std::lock_guard<std::mutex> lock(g_service.state);
  Service &s = g_service;
  if (running ? (!s.started || s.avRunning) : !s.avRunning) return 0;
  s.avRunning = running ? 1 : 0;
  if (out) *out = CdcaServiceControl{running ? 2 : 1, s.audioPid, s.videoPid, s.pcrPid, s.audioType, s.videoType};
  return 1;
}

extern "C" void CdcaService_view(CdcaServiceView *out) {
  if (!out) return;
  std::lock_guard<std::mutex> lock(g_service.state);
  const Service &s = g_service;
  *out = CdcaServiceView{};
  out->audioEcmPid = s.audioEcm;
  out->videoEcmPid = s.videoEcm;
  out->pmtAudioEcmPid = s.pmtAudioEcm;
  out->pmtVideoEcmPid = s.pmtVideoEcm;
  out->emmPid = s.emmPid;
  out->audioPid = s.audioPid;
  out->videoPid = s.videoPid;
  out->pcrPid = s.pcrPid;
  out->audioType = s.audioType;
  out->videoType = s.videoType;
  out->started = s.started;
  out->avRunning = s.avRunning;
  out->dataPmtFlag = s.dataPmtFlag;
  for (int i = 0; i < CDCA_ECM_SLOTS; ++i) {
    out->slotFlags[i] = s.flags[i];
    out->slotPids[i] = s.slots[i].ecmPid;
  }
  std::memcpy(out->data, s.data, sizeof out->data);
  std::memcpy(out->components, s.components, sizeof out->components);
  out->dataServiceId = s.dataServiceId;
  out->lastAccessFlag = s.lastAccess;
  out->listsSent = s.listsSent.load();
}

extern "C" int CAManager_cdca_start_service(const CAServicePlay *r) {
  ca::ManagerUse m;
  if (!m || !r) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_cdca_start_service] CAManager handle NULL!\n");
    return -1;
  }
  Service &s = g_service;
  std::lock_guard<std::mutex> changes(s.changes);
  // The ECM PIDs: the first programme-level pair of the kernel's system gives both; else the
  // first such pair of the video list and of the audio list.
  uint16_t audio = kNoPid, video = kNoPid;
  bool scrambled = firstOwn(r->ecmPids, r->ecmCaSysIDs, &video);
  if (scrambled) {
    audio = video;
  } else {
    scrambled = firstOwn(r->videoEcmPids, r->videoCaSysIDs, &video);
    scrambled = firstOwn(r->audioEcmPids, r->audioCaSysIDs, &audio) || scrambled;
  }
  std::vector<CdcaServiceEcm> list;
  bool rebuild = false;
  {
    std::lock_guard<std::mutex> lock(s.state);
    s.audioPid = r->audioPid;
    s.videoPid = r->videoPid;
    s.pcrPid = r->pcrPid;
    s.serviceId = r->serviceId;
    s.audioType = r->audioType;
    s.videoType = r->videoType;
    s.audioEcm = audio;
    s.videoEcm = video;
    s.pmtAudioEcm = s.pmtVideoEcm = kNoPid;
    bind(m->audioDescrambler, r->audioPid);
    bind(m->videoDescrambler, r->videoPid);
    // A clear service keeps no A/V entry either, so no later rebuild sends a stale one.
    const std::vector<CdcaServiceEcm> unsaved = replaceAvSlotsLocked(s, audio, video, "CAManager_cdca_start_service");
    if (valid(audio) || valid(video)) {
      list = listLocked(s, unsaved);
      rebuild = true;
    }
  }
  emptyList();
  if (rebuild) sendList(list);
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_cdca_start_service] service:0x%x, a ecm:0x%x, v ecm:0x%x, scrambled:%d\n",
         r->serviceId, audio, video, scrambled);
  if (!scrambled) hidePrompt();
  std::lock_guard<std::mutex> lock(s.state);
  s.started = 1;
  s.avRunning = 1;
  return 0;
}

extern "C" int CAManager_cdca_stop_service(void) {
  ca::ManagerUse m;
  if (!m) return 0;
  Service &s = g_service;
  std::lock_guard<std::mutex> changes(s.changes);
  {
    std::lock_guard<std::mutex> lock(s.state);
    s.started = s.avRunning = 0;
  }
  emptyList();
  CAManager_cdca_clear_ecmfilter(m.get());
  std::vector<CdcaServiceEcm> list;
  {
    std::lock_guard<std::mutex> lock(s.state);
    for (int i = 0; i < CDCA_ECM_SLOTS; ++i)
      if (s.flags[i] == CDCA_ECMPID_FLAG_AV) {
        s.flags[i] = CDCA_ECMPID_FLAG_NULL;
        s.slots[i] = CdcaServiceEcm{};
      }
    // Words still in flight for the stopped service load nothing.
    s.audioEcm = s.videoEcm = s.pmtAudioEcm = s.pmtVideoEcm = kNoPid;
    list = listLocked(s, {});
  }
  sendList(list);
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_cdca_stop_service] done, %d data entries\n", static_cast<int>(list.size()));
  return 0;
}

namespace {

int pmtCommon(const uint8_t *p, int length, bool data, const char *who) {
  ca::ManagerUse m;
  if (!m || !p || length < 1 || p[0] != 0x02) {
    CA_LOG(3, "[MODCA][SRVCHANGE][%s] pmt error!\n", who);
    return -1;
  }
  if (length <= 12) return 0;
  Service &s = g_service;
  std::lock_guard<std::mutex> changes(s.changes);
  uint16_t audioPid, videoPid;
  int dataFlag;
  {
    std::lock_guard<std::mutex> lock(s.state);
    audioPid = s.audioPid;
    videoPid = s.videoPid;
    dataFlag = s.dataPmtFlag;
  }
  CdcaDataComponent components[CDCA_DATA_COMPONENTS] = {};
  const PmtEcms e = readPmt(p, length, audioPid, videoPid, data && dataFlag ? components : nullptr);
  if (!e.ok) {
    CA_LOG(3, "[MODCA][SRVCHANGE][%s] descriptor length past the section, ignored\n", who);
    return 0;
  }
  std::vector<CdcaServiceEcm> list;
  bool rebuild = false;
  {
    std::lock_guard<std::mutex> lock(s.state);
    s.pmtAudioEcm = e.audio;
    s.pmtVideoEcm = e.video;
    if (data) {
      if (s.dataPmtFlag) std::memcpy(s.components, components, sizeof components);
      s.dataPmtFlag = 0;
    }
    if (data) return 0;
    if (valid(e.audio) && e.audio != s.audioEcm) {
      s.audioEcm = e.audio;
      rebuild = true;
    }
    if (valid(e.video) && e.video != s.videoEcm) {
      s.videoEcm = e.video;
      rebuild = true;
    }
    if (rebuild) list = listLocked(s, replaceAvSlotsLocked(s, e.audio, e.video, who));
  }
  if (!e.scrambled) {
    hidePrompt();
    CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_cdca_pmt_ctrl]common service, send OPEN_SUCCESS done\n");
    return 0;
  }
  if (rebuild) sendList(list);
  return 0;
}

}  // namespace

extern "C" int CAManager_cdca_pmt_ctrl(int, const uint8_t *section, int length) {
  return pmtCommon(section, length, false, "CAManager_cdca_pmt_ctrl");
}

extern "C" int CAManager_cdca_dataDecry_pmt_ctrl(int, const uint8_t *section, int length) {
  return pmtCommon(section, length, true, "CAManager_cdca_dataDecry_pmt_ctrl");
}

extern "C" int CAManager_cdca_cat_ctrl(int action, const uint8_t *p, int length) {
  ca::ManagerUse m;
  if (!m) return -1;
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_cdca_cat_ctrl] action:%d, length:%d\n", action, length);
  if (!p || length <= 8 || p[0] != 0x01) return 0;
  const int end = std::min(length, 3 + (((p[1] & 0x0F) << 8) | p[2])) - 4;
  std::vector<uint16_t> emms;
  if (!walkCa(p, 8, end, [&](uint16_t system, uint16_t pid) {
        if (CDCASTB_IsOwnSystemId(system)) emms.push_back(pid);
      })) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_cdca_cat_ctrl] descriptor length past the section, ignored\n");
    return 0;
  }
  Service &s = g_service;
  std::lock_guard<std::mutex> changes(s.changes);
  for (uint16_t pid : emms) {
    CDCASTB_SetEmmPid(0);
    uint16_t recorded;
    {
      std::lock_guard<std::mutex> lock(s.state);
      recorded = s.emmPid;
      s.emmPid = pid;
    }
    if (pid != recorded) {
      // The filters on the old EMM PID go: the clear keeps those on the recorded one.
      CdcaFilter_setEmmPid(pid);
      CAManager_cdca_clear_emmfilter(m.get());
    }
    CDCASTB_SetEmmPid(pid);
  }
  return 0;
}

extern "C" int CAManager_cdca_notify_privateData(const void *request) {
  ca::ManagerUse m;
  if (!m || !request) return -1;
  CdcaPrivateDataRequest r;
  std::memcpy(&r, request, sizeof r);
  if (r.kind != 2) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_cdca_notify_privateData] this is error!\n");
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_service.state);
    g_service.dataServiceId = r.serviceId;
    g_service.dataPmtFlag = 1;
  }
  {
    std::lock_guard<std::mutex> lock(m->privatePmtLock);
    m->privatePmtProgram = r.serviceId;
    m->privatePmtTrack = CaSectionTrack{};
  }
  DvbSectionFilterParam p{};
  p.pid = r.pmtPid;
  p.match[0] = 0x02;
  p.mask[0] = 0xFF;
  p.control = 7;
  p.flags = 1;  // a section filter
  p.user = m.get();
  p.callback = CAManager_parsedataDesc_PMT;
  int old;
  {
    std::lock_guard<std::mutex> lock(m->privatePmtLock);
    old = m->privatePmtFilter;
    m->privatePmtFilter = -1;
  }
  if (old >= 0) ca_peer_dvbcore_localRemoveFilter(old);
  const int index = static_cast<int>(static_cast<intptr_t>(ca_peer_dvbcore_localAddFilter(&p)));
  {
    std::lock_guard<std::mutex> lock(m->privatePmtLock);
    m->privatePmtFilter = index;
  }
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_cdca_notify_privateData] service:0x%x, pmt pid:0x%x, index:%d\n",
         r.serviceId, r.pmtPid, index);
  return 0;
}

extern "C" int CAManager_CDCA_DataDecryptionStart(const uint16_t *list, int count) {
  ca::ManagerUse m;
  if (!m || !list || count < 3) return -1;
  const uint16_t dataPid = list[0];
  uint16_t ecm = kNoPid;
  for (int i = 1; i + 1 < count; i += 2)
    if (CDCASTB_IsOwnSystemId(list[i]) && valid(list[i + 1])) {
      ecm = list[i + 1];
      break;
    }
  if (!valid(ecm)) {
    CA_LOG(3, "[CAManager_CDCA_DataDecryptionStart] No Vaild EcmPid!!!\n");
    return -2;
  }
  Service &s = g_service;
  std::lock_guard<std::mutex> changes(s.changes);
  std::vector<CdcaServiceEcm> sent;
  {
    std::lock_guard<std::mutex> lock(s.state);
    // The stream's earlier entries and slots go first (a restart of the same stream).
    for (CdcaDataDescrambler &d : s.data)
      if (d.dataPid == dataPid) {
        d.dataPid = d.ecmPid = 0;
        d.keysLoaded = 0;
      }
    for (int i = 0; i < CDCA_ECM_SLOTS; ++i)
      if (s.flags[i] == CDCA_ECMPID_FLAG_DATA && s.slotDataPid[i] == dataPid) {
        s.flags[i] = CDCA_ECMPID_FLAG_NULL;
        s.slots[i] = CdcaServiceEcm{};
        s.slotDataPid[i] = 0;
      }
    int free = 0;
    while (free < CDCA_DATA_DESCRAMBLERS && s.data[free].dataPid != 0) ++free;
    if (free == CDCA_DATA_DESCRAMBLERS) {
      CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_CDCA_DataDecryptionStart] no free descrambler entry\n");
      return -1;
    }
    CdcaDataDescrambler &d = s.data[free];
    if (d.descrambler <= 0) {
      d.descrambler = uvo_descrambler_allocate(1);
      if (d.descrambler <= 0) {
        d.descrambler = 0;
        CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_CDCA_DataDecryptionStart] uvo_descrambler_allocate\n");
      }
    }
    if (d.descrambler > 0 && uvo_descrambler_set_pid(d.descrambler, dataPid) != 0)
      CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_CDCA_DataDecryptionStart] uvo_descrambler_set_pid\n");
    for (const CdcaDataDescrambler &other : s.data)
      if (&other != &d && other.dataPid != 0 && other.ecmPid == ecm && other.keysLoaded) {
        std::memcpy(d.oddKey, other.oddKey, 8);
        std::memcpy(d.evenKey, other.evenKey, 8);
        d.keysLoaded = 1;
        loadKeys(d.descrambler, d.oddKey, d.evenKey);
        break;
      }
    d.dataPid = dataPid;
    d.ecmPid = ecm;
    std::vector<CdcaServiceEcm> extra;
    int i = 0;
    while (i < CDCA_ECM_SLOTS && s.flags[i] != CDCA_ECMPID_FLAG_NULL) ++i;
    if (i < CDCA_ECM_SLOTS) {
      s.flags[i] = CDCA_ECMPID_FLAG_DATA;
      s.slots[i] = entryOf(ecm, s.dataServiceId);
      s.slotDataPid[i] = dataPid;
    } else {
      CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_CDCA_DataDecryptionStart]CACA_STOCK_ECMPID_MAXNUM\n");
      extra.push_back(entryOf(ecm, s.dataServiceId));
    }
    sent = listLocked(s, extra);
  }
  emptyList();
  sendList(sent);
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_CDCA_DataDecryptionStart] data pid:0x%x, ecm pid:0x%x\n", dataPid, ecm);
  return 0;
}

extern "C" int CAManager_CDCA_DataDecryptionStop(int dataPid) {
  ca::ManagerUse m;
  if (!m) return -1;
  Service &s = g_service;
  std::lock_guard<std::mutex> changes(s.changes);
  std::vector<CdcaServiceEcm> list;
  {
    std::lock_guard<std::mutex> lock(s.state);
    static constexpr uint8_t kZeroWord[8] = {};
    for (CdcaDataDescrambler &d : s.data)
      if (d.dataPid != 0 && d.dataPid == dataPid) {
        d.dataPid = d.ecmPid = 0;
        d.keysLoaded = 0;
        std::memset(d.oddKey, 0, 8);
        std::memset(d.evenKey, 0, 8);
        loadKeys(d.descrambler, kZeroWord, kZeroWord);  // the channel stays, its words unloaded
      }
    // The slots this stream's start saved, found by the stream and not by its ECM PID.
    for (int i = 0; i < CDCA_ECM_SLOTS; ++i)
      if (s.flags[i] == CDCA_ECMPID_FLAG_DATA && s.slotDataPid[i] == dataPid) {
        s.flags[i] = CDCA_ECMPID_FLAG_NULL;
        s.slots[i] = CdcaServiceEcm{};
        s.slotDataPid[i] = 0;
      }
    list = listLocked(s, {});
  }
  sendList(list);
  CA_LOG(7, "[MODCA][SRVCHANGE][CAManager_CDCA_DataDecryptionStop] data pid:0x%x\n", static_cast<unsigned>(dataPid));
  return 0;
}

extern "C" int CAManager_cdca_StockDecryptionStart(int dataPid) {
  ca::ManagerUse m;
  if (!m) return -1;
  uint16_t list[1 + 2 * CDCA_DATA_PAIRS] = {};
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(g_service.state);
    for (int i = 0; i < CDCA_DATA_COMPONENTS_SEARCHED && count == 0; ++i) {
      const CdcaDataComponent &c = g_service.components[i];
      if (c.pid == 0 || c.pid != dataPid) continue;
      list[count++] = c.pid;
      for (int j = 0; j < CDCA_DATA_PAIRS && c.caSystemIds[j] != 0; ++j) {
        list[count++] = c.caSystemIds[j];
        list[count++] = c.ecmPids[j];
      }
    }
  }
  if (count == 0) {
    CA_LOG(3, "[MODCA][SRVCHANGE][CAManager_cdca_StockDecryptionStart] pid:0x%x unknown\n", static_cast<unsigned>(dataPid));
    return -1;
  }
  if (count < 3) return -2;  // the stream has no CA pair
  return CAManager_CDCA_DataDecryptionStart(list, count);
}

extern "C" int CAManager_cdca_StockDecryptionstop(int dataPid) { return CAManager_CDCA_DataDecryptionStop(dataPid); }

extern "C" int CAManager_CDCA_Service_Access_StatusNotify(int flag) {
  ca::ManagerUse m;
  if (!m) return -1;
  uint16_t service;
  {
    std::lock_guard<std::mutex> lock(g_service.state);
    if (flag == g_service.lastAccess) return 0;
    service = g_service.serviceId;
  }
  const uintptr_t si = ca_peer_dvbcore_siGetHandle();
  if (!si) return -1;
  ca_peer_dvbcore_siIoctl(si, kAccessNotice, (static_cast<uintptr_t>(service) << 16) | static_cast<uint16_t>(flag));
  std::lock_guard<std::mutex> lock(g_service.state);
  g_service.lastAccess = flag;
  return 0;
}

extern "C" void CDSTBCA_ScrSetCW(uint16_t ecmPid, const uint8_t *odd, const uint8_t *even, uint8_t length,
                                 uint8_t tape) {
  ca::ManagerUse m;
  if (!m || !odd || !even) return;
  // The words are never logged; an unusual length only is (keys are always 8 bytes).
  if (length != 8) CA_LOG(3, "[MODCA][BASEDESC][CDSTBCA_ScrSetCW] byKeyLen:%d, 8 used\n", length);
  bool audio = false, video = false;
  int dataLoads = 0;
  {
    std::lock_guard<std::mutex> lock(g_service.state);
    Service &s = g_service;
    audio = valid(ecmPid) && ecmPid == s.audioEcm;
    video = valid(ecmPid) && ecmPid == s.videoEcm;
    if (audio) loadKeys(m->audioDescrambler, odd, even);
    if (video) loadKeys(m->videoDescrambler, odd, even);
    for (CdcaDataDescrambler &d : s.data)
      if (d.dataPid != 0 && d.descrambler > 0 && d.ecmPid == ecmPid) {
        std::memcpy(d.oddKey, odd, 8);
        std::memcpy(d.evenKey, even, 8);
        d.keysLoaded = 1;
        loadKeys(d.descrambler, odd, even);
        ++dataLoads;
      }
  }
  if (!audio && !video && !dataLoads) {
    CA_LOG(7, "[MODCA][BASEDESC][CDSTBCA_ScrSetCW] ecm pid:0x%x is no ECM PID of the service\n", ecmPid);
    return;
  }
  CA_LOG(7, "[MODCA][BASEDESC][CDSTBCA_ScrSetCW] ecm pid:0x%x, audio:%d, video:%d, data:%d, tape:%d\n", ecmPid, audio,
         video, dataLoads, tape);
  CAManager_CDCA_Service_Access_StatusNotify(1);
}
