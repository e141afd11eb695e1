// The direct plays, which take effect at once: a service by id and frequency (also after the
// playing stream's PAT changed), chosen PIDs, and the 3D display format of a service.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "configure.h"
#include "dvb_delivery.h"
#include "dvb_nit.h"
#include "dvb_play_internal.h"
#include "dvb_sdt_property.h"
#include "dvb_service_play.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "module_dvb.h"
#include "sdk_module.h"
#include "volume.h"

using namespace dvbplay;

namespace {

constexpr uint32_t kNearFrequency = 4096;
constexpr int kPidsChecked = 32;
constexpr uint16_t kNone = 0xFFFF;

}  // namespace

bool dvbplay::sameFrequency(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kNearFrequency; }

// The volume of a play: the user database's common volume while it is reached, else the
// "volume" module's stored volume (so that a play never sets a failure value as the volume).
int dvbplay::playVolume() {
  const auto *v = static_cast<const VolumeInterface *>(sdk_getModuleOps("volume"));
  return v && v->volume_get_vol ? v->volume_get_vol(VOLUME_TYPE_STORAGE) : 0;
}
void dvbplay::setPlayVolume(int value) {
  const auto *v = static_cast<const VolumeInterface *>(sdk_getModuleOps("volume"));
  if (v && v->volume_set_vol) v->volume_set_vol(VOLUME_TYPE_DEVICE, value);
}
void dvbplay::reportPlaying(DvbServicePlayManager *me) {
  if (const auto ioctrl = dvbsi_parts()->appMgrIoctrl) ioctrl(kEngineCurrentService, reinterpret_cast<U>(me->playingIds));
}

namespace {

void forgetPlayingChannels(DvbServicePlayManager *me) {
  DvbUser_invokeCtrl(me->user, kUserChannelList, kUserForgetPlaying, 0, 0);
}

DvbNitManager *nitOf(DvbServicePlayManager *me) {
  void *nit = nullptr;
  if (!me->si || DvbSiManager_getProperty(me->si, kSiNitManager, &nit) != 0) return nullptr;
  return static_cast<DvbNitManager *>(nit);
}

DvbTSManager *findTs(DvbServicePlayManager *me, uint32_t frequency, uint16_t ids[2]) {
  ids[0] = ids[1] = 0;
  DvbNitManager *nit = nitOf(me);
  return nit && frequency ? DvbNitManager_findTS(nit, &ids[0], &ids[1], frequency) : nullptr;
}

struct PidList {
  uint16_t count = 0;
  uint16_t entries[32] = {};
  bool holds(uint16_t pid) const {
    const int n = count > kPidsChecked ? kPidsChecked : count;
    for (int i = 0; i < n; ++i)
      if (entries[i] == pid) return true;
    return false;
  }
};
PidList listOf(SDTService *s, int id) {
  PidList list;
  if (s) SDTService_getProperty(s, id, &list);
  return list;
}

template <typename T>
T get(SDTService *s, int id, T fallback = T{}) {
  T value = fallback;
  if (!s || SDTService_getProperty(s, id, &value) != 0) return fallback;
  return value;
}

uint32_t frequencyOf(SDTService *s) { return get<uint32_t>(s, SERVICE_PROP_FREQUENCY); }

// The requested service: its ids, type and frequency.
void request(DvbServicePlayManager *me, SDTService *s, uint32_t frequency) {
  uint16_t ids[3] = {};
  if (s) SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
  me->requestedIds[0] = ids[0];
  me->requestedIds[1] = ids[1];
  me->requestedIds[2] = ids[2];
  me->requestedFrequency = frequency;
  me->requestedServiceType = static_cast<uint16_t>(get<int32_t>(s, SERVICE_PROP_TYPE));
  me->handleService = s;
  me->channel = userChannelOf(me, s);
}

// Another service plays: its play is closed first.
void closeOther(DvbServicePlayManager *me) {
  if (has(me, DVB_PLAY_FLAG_PLAYING) &&
      (me->playingIds[2] != me->requestedIds[2] || !sameFrequency(me->playingFrequency, me->requestedFrequency))) {
    dvbcore_avmgr_close(static_cast<U>(me->avmsample), kKindService, 1, 1, 1);
    clear(me, DVB_PLAY_FLAG_PLAYING);
    set(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY);
  }
}

// The common end of a service play: open, level and volume, the playing service recorded and
// told to the application manager.
void finish(DvbServicePlayManager *me, U kind, const void *record, int level, int volume, bool copyType) {
  dvbcore_avmgr_open(static_cast<U>(me->avmsample), kind, reinterpret_cast<U>(record));
  dvbcore_avmgr_ioctl(static_cast<U>(me->avmsample), kCommandAudioLevel, static_cast<U>(level));
  setPlayVolume(volume);
  me->playingFrequency = me->requestedFrequency;
  std::memcpy(me->playingIds, me->requestedIds, sizeof me->playingIds);
  if (copyType) me->playingServiceType = me->requestedServiceType;
  set(me, DVB_PLAY_FLAG_PLAYING);
  clear(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY | DVB_PLAY_FLAG_CHECKED);
  reportPlaying(me);
}

// Steps 3 to 5 of a service play by id and frequency: the service of the TS on the frequency,
// requested, with the audio level and volume. False when the TS or the service is unknown.
bool requestById(DvbServicePlayManager *me, uint16_t serviceId, uint32_t frequency, int *level, int *volume) {
  uint16_t ids[2];
  DvbTSManager *ts = findTs(me, frequency, ids);
  if (!ts) {
    DVBC_LOG("handleTS == NULL\n");
    return false;
  }
  SDTService *found = nullptr;
  const int count = DvbTSManager_getServiceCount(ts);
  for (int i = 0; i < count && !found; ++i) {
    SDTService *s = DvbTSManager_getServiceByIndex(ts, i);
    uint16_t sids[3] = {};
    if (s && SDTService_getProperty(s, SERVICE_PROP_IDS, sids) == 0 && sids[2] == serviceId) found = s;
  }
  if (!found) {
    DVBC_LOG("%sThe TShandle(corresponding frequency is 0x%x) is NULL\n", kTag, static_cast<unsigned>(frequency));
    me->handleService = nullptr;
    return false;
  }
  request(me, found, frequency);
  me->requestedIds[0] = ids[0];
  me->requestedIds[1] = ids[1];
  me->requestedIds[2] = serviceId;
  // The common volume with the playing marks cleared; the level of the service's user channel,
  // else the service's own.
  *volume = playVolume();
  forgetPlayingChannels(me);
  *level = playAudioLevel(me->channel, found);
  return true;
}

}  // namespace

extern "C" void DvbServicePlayManager_dealwith3D(DvbServicePlayManager *me, void *service) {
  if (!me) return;
  auto *s = static_cast<SDTService *>(service);
  // The AV manager's first argument is its handle, the window type the second.
  const U display = dvbcore_avmgr_getSample(dvbcore_avmgr_getHandle(), kDisplayWindow, 0);
  int32_t playMode3d = 0, lastPlayMode = 0;
  if (me->si) {
    DvbSiManager_getProperty(me->si, 636, &playMode3d);
    DvbSiManager_getProperty(me->si, 637, &lastPlayMode);
  }
  int32_t current = 0;
  if (lastPlayMode == 3) {
    DVBC_LOG("[DvbServicePlayManager_dealwith3D][VOD]play status!!! !!!disp_format = %d\n", current);
    return;
  }
  const int32_t is3d = get<int32_t>(s, 108);
  const uint8_t frameRate = get<uint8_t>(s, 112, 25);
  const uint8_t mode3d = get<uint8_t>(s, 111, 0);
  dvbcore_avmgr_displayCtl(display, kDisplayGetFormat, reinterpret_cast<U>(&current));
  dvbcore_avmgr_ioctl(static_cast<U>(me->avmsample), kCommandFrameRate, frameRate);
  const int32_t format = playMode3d ? (is3d ? mode3d : 0) : (is3d ? 7 : 0);
  if (format != current) dvbcore_avmgr_displayCtl(display, kDisplaySetFormat, static_cast<U>(format));
  dvbcore_avmgr_ioctl(static_cast<U>(me->avmsample), kCommand3dMode, mode3d);
}

int dvbplay_playAV(uint16_t serviceId, uint32_t frequency) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me || !dvbplay_checkWindow(me)) return 0;
  clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED | DVB_PLAY_FLAG_OC_HAVE_AV | DVB_PLAY_FLAG_CHECKED);
  me->deadline = 0;
  if (serviceId == me->requestedIds[2] && sameFrequency(frequency, me->requestedFrequency) &&
      has(me, DVB_PLAY_FLAG_PLAYING)) {
    if (!me->handleService && me->si) me->handleService = dvbsi_siGetService(me->si, kNone, kNone, serviceId, frequency);
    if (me->handleService) DvbServicePlayManager_dealwith3D(me, me->handleService);
    else DVBC_LOG("%s[DvbServicePlayManager_playAV] the handle_service is null!!!!!!\n", kTag);
    DVBC_LOG("%s[DvbServicePlayManager_playAV] the sameService is opened!!! serid/freq=%d/0x%x\n", kTag, serviceId,
             static_cast<unsigned>(frequency));
    return 1;
  }
  int level = 0, volume = 0;
  if (!requestById(me, serviceId, frequency, &level, &volume)) return 0;
  closeOther(me);
  ModuleDvb_dvbSet(nullptr, 3, reinterpret_cast<U>(me->handleService));
  if (me->si) dvbsi_siJudgeTune(me->si, me->requestedIds[0], me->requestedIds[1], me->requestedIds[2], 0);
  DvbServicePlayManager_dealwith3D(me, me->handleService);
  DvbServicePlayManager_paddingServicePlay(me, 0, 0, 0);
  me->savedAudioPid = me->avmplay.service.audioPid;
  me->savedVideoPid = me->avmplay.service.videoPid;
  finish(me, kKindService, &me->avmplay.service, level, volume, true);
  DVBC_LOG("[DvbServicePlayManager_playAV]me->avmsample = %d\t audio_level = %d volume = %d ret = %d end----------\n",
           me->avmsample, level, volume, 1);
  return 1;
}

int dvbplay_playAVOnPatChange(uint16_t serviceId, uint32_t frequency) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me || !dvbplay_checkWindow(me)) return 0;
  clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED | DVB_PLAY_FLAG_OC_HAVE_AV | DVB_PLAY_FLAG_CHECKED);
  me->deadline = 0;
  int level = 0, volume = 0;
  if (!requestById(me, serviceId, frequency, &level, &volume)) return 0;
  ModuleDvb_dvbSet(nullptr, 3, reinterpret_cast<U>(me->handleService));
  if (me->si) dvbsi_siJudgeTune(me->si, me->requestedIds[0], me->requestedIds[1], me->requestedIds[2], 0);
  DvbServicePlayManager_paddingServicePlay(me, 0, 0, 0);
  finish(me, kKindService, &me->avmplay.service, level, volume, true);
  return 1;
}

namespace {

// The bare-PID play of a request no listed service carries.
int playBarePids(DvbServicePlayManager *me, const DvbPlaySelectParams &p, int volume) {
  forgetPlayingChannels(me);
  std::memset(&me->avmplay, 0, sizeof me->avmplay);
  DVBPidPlay &pids = me->avmplay.pids;
  pids.audioPid = static_cast<uint16_t>(p.audio_pid);
  pids.videoPid = static_cast<uint16_t>(p.video_pid);
  pids.pcrPid = static_cast<uint16_t>(p.pcr_pid);
  pids.videoType = 0x1FFF;
  const bool audioOnly = (p.audio_pid & 0xFFFF) != 0 && (p.video_pid & 0xFFFF) == 0;
  pids.audioType = theOperator() == 16 && audioOnly ? 1 : 0x1FFF;
  pids.hasVideo = 1;
  pids.hasAudio = 1;
  me->requestedFrequency = 0;
  std::memset(me->requestedIds, 0, sizeof me->requestedIds);
  finish(me, kKindPids, &pids, 0, volume, false);
  DVBC_LOG("%s[DvbServicePlayManager_playSelectAV] out2.\n", kTag);
  return 2;
}

// Whether a service's first 32 PIDs of a kind hold `pid`.
bool lists(SDTService *s, int id, uint16_t pid) { return listOf(s, id).holds(pid); }

}  // namespace

int dvbplay_playSelectAV(const DvbPlaySelectParams *params) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me || !params || !dvbplay_checkWindow(me)) return 0;
  DvbPlaySelectParams p = *params;
  DvbServicePlayManager_reset(me, 0);
  clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED);
  me->deadline = 0;
  const uint16_t serviceId = static_cast<uint16_t>(p.service_id);
  const uint16_t audioPid = static_cast<uint16_t>(p.audio_pid), videoPid = static_cast<uint16_t>(p.video_pid);
  const uint16_t pcrPid = static_cast<uint16_t>(p.pcr_pid);
  uint16_t tsIds[2] = {};
  const bool tsKnown = p.frequency != 0 && findTs(me, p.frequency, tsIds) != nullptr;
  const int volume = playVolume();

  // The module's service list.
  SDTService **services = nullptr;
  uint32_t serviceCount = 0;
  ModuleDvb_dvbGet(nullptr, 1, &services);
  ModuleDvb_dvbGet(nullptr, 2, &serviceCount);
  if (!ModuleDvb_getInstance()) services = nullptr, serviceCount = 0;

  SDTService *chosen = nullptr;
  bool byServiceId = false;
  if (serviceId != 0 && serviceId != kNone) {
    byServiceId = true;
    for (uint32_t i = 0; i < serviceCount && !chosen; ++i) {
      uint16_t ids[3] = {};
      if (!services[i] || SDTService_getProperty(services[i], SERVICE_PROP_IDS, ids) != 0 || ids[2] != serviceId) continue;
      if (!tsKnown || ids[0] == tsIds[0] || ids[1] == tsIds[1]) chosen = services[i];
    }
    if (chosen) {
      if (videoPid != 0 && !lists(chosen, SERVICE_PROP_VIDEO_PIDS, videoPid)) {
        DVBC_LOG("%s[DvbServicePlayManager_playSelectAV] cannot found the video pid:%d\n", kTag, videoPid);
        return 0;
      }
      if (audioPid != 0 && !lists(chosen, SERVICE_PROP_AUDIO_PIDS, audioPid)) {
        DVBC_LOG("%s[DvbServicePlayManager_playSelectAV] cannot found the audio pid:%d\n", kTag, audioPid);
        return 0;
      }
    } else {
      // A service id no listed service carries: a service play of the given PIDs only.
      forgetPlayingChannels(me);
      std::memset(&me->avmplay, 0, sizeof me->avmplay);
      DVBServicePlay &play = me->avmplay.service;
      play.serviceId = serviceId;
      play.audioPid = audioPid;
      play.videoPid = videoPid;
      play.audioEcmPids[0] = static_cast<uint16_t>(p.audio_ecm_pid);
      play.videoEcmPids[0] = static_cast<uint16_t>(p.video_ecm_pid);
      play.emmPids[0] = static_cast<uint16_t>(p.emm_pid);
      play.pcrPid = pcrPid;
      me->requestedFrequency = 0;
      std::memset(me->requestedIds, 0, sizeof me->requestedIds);
      finish(me, kKindService, &play, 0, volume, false);
      return 3;
    }
  } else {
    uint32_t frequency = p.frequency;
    const bool frequencyGiven = frequency != 0;
    if (!frequencyGiven && me->si) {
      void *delivery = nullptr;
      if (DvbSiManager_getProperty(me->si, kSiCurrentDelivery, &delivery) == 0 && delivery)
        DeliverySystem_getProperty(static_cast<DeliverySystem *>(delivery), 3, &frequency);
    }
    enum { kBoth, kVideo, kAudio } search;
    if (videoPid && audioPid) search = kBoth;
    else if (videoPid) search = kVideo;
    else if (audioPid) search = kAudio;
    else if (theOperator() == 17) return playBarePids(me, p, volume);
    else {
      DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
      DVBC_LOG("%sparameter get Error!!!\n", kTag);
      return 0;
    }
    SDTService *candidate = nullptr;
    for (uint32_t i = 0; i < serviceCount && !chosen; ++i) {
      SDTService *s = services[i];
      if (!s) continue;
      bool match = false;
      if (search == kBoth) {
        match = lists(s, SERVICE_PROP_VIDEO_PIDS, videoPid) && lists(s, SERVICE_PROP_AUDIO_PIDS, audioPid);
        const uint16_t servicePcr = get<uint16_t>(s, SERVICE_PROP_PCR_PID);
        if (match && pcrPid != 0 && pcrPid < 8191 && servicePcr != 0 && servicePcr < 8191 && pcrPid != servicePcr) {
          DVBC_LOG("[AV] video & audio matched. but pcr pid NOT matched!!  pcr_pid=0x%x ppid=0x%x \n", pcrPid, servicePcr);
          match = false;
        }
      } else if (search == kVideo) {
        match = lists(s, SERVICE_PROP_VIDEO_PIDS, videoPid);
      } else {
        match = lists(s, SERVICE_PROP_AUDIO_PIDS, audioPid);
      }
      if (!match) continue;
      if (!candidate) candidate = s;
      if (frequency == 0 || sameFrequency(frequencyOf(s), frequency)) chosen = s;
    }
    if (!chosen && candidate && frequencyGiven && search != kVideo) {
      if (search == kAudio)
        DVBC_LOG("%s[DvbServicePlayManager_playSelectAV] handle_service is NOT Null,but Not match frequency!\n ", kTag);
      candidate = nullptr;
    }
    if (!chosen && candidate && !tsKnown) {
      DVBC_LOG("%s[DvbServicePlayManager_playSelectAV] find corresponding servcie,but the service is not current "
               "delivery!!!! then play the service ,perhaps judge tune!!\n",
               kTag);
      chosen = candidate;
    }
    if (!chosen) return playBarePids(me, p, volume);
  }

  // A listed service plays with the given PIDs.
  clear(me, DVB_PLAY_FLAG_CHECKED);
  request(me, chosen, frequencyOf(chosen));
  const int level = playAudioLevel(me->channel, chosen);
  if (has(me, DVB_PLAY_FLAG_PLAYING) &&
      (me->playingIds[2] != me->requestedIds[2] || !sameFrequency(me->playingFrequency, me->requestedFrequency))) {
    forgetPlayingChannels(me);
    if (theOperator() != 19) dvbcore_avmgr_close(static_cast<U>(me->avmsample), kKindService, 1, 1, 1);
    clear(me, DVB_PLAY_FLAG_PLAYING);
    set(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY);
  }
  ModuleDvb_dvbSet(nullptr, 3, reinterpret_cast<U>(chosen));
  if (me->si) dvbsi_siJudgeTune(me->si, me->requestedIds[0], me->requestedIds[1], me->requestedIds[2], 0);
  DvbServicePlayManager_paddingServicePlay(me, audioPid, 0, 0);
  DVBServicePlay &play = me->avmplay.service;
  if (audioPid || videoPid) {
    if (byServiceId) {
      const PidList audio = listOf(chosen, SERVICE_PROP_AUDIO_PIDS), video = listOf(chosen, SERVICE_PROP_VIDEO_PIDS);
      if (audioPid && audio.count && audio.entries[0] != audioPid)
        DVBC_LOG("%splaySelectAV apid && audio_pid && apid != audio_pid ERROR\n", kTag);
      if (videoPid && video.count && video.entries[0] != videoPid)
        DVBC_LOG("%splaySelectAV vpid && video_pid && vpid != video_pid ERROR\n", kTag);
    }
    if (!audioPid) play.audioPid = 0;
    if (!videoPid) play.videoPid = 0;
  }
  finish(me, kKindService, &play, level, volume, false);
  return 1;
}

namespace {

// Whether the VOD stream of SI properties 626 to 628 carries `pid` as a non-video stream; the
// video stream's PID and coding, and the audio's coding, go to the request.
struct VodStream {
  uint16_t pid, category, coding, original;
};
constexpr uint16_t kVideoCategory = 241;

int32_t siInt(DvbServicePlayManager *me, int id) {
  int32_t value = 0;
  if (me->si) DvbSiManager_getProperty(me->si, id, &value);
  return value;
}
bool vodStream(DvbServicePlayManager *me, int index, VodStream *out) {
  *out = VodStream{static_cast<uint16_t>(index), 0, 0, 0};
  return me->si && DvbSiManager_getProperty(me->si, 628, out) == 0;
}

}  // namespace

int dvbplay_playSelectAudio(void *handle, int kind, uint16_t audioPid) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me || (!handle && kind != 2) || !dvbplay_checkWindow(me)) return 0;
  SDTService *service = nullptr;
  bool vod = false;
  uint32_t frequency = 0;
  DeliverySystem *delivery = nullptr;
  if (kind == 2) {
    if (!has(me, DVB_PLAY_FLAG_PLAYING)) {
      DVBC_LOG("%s[DvbServicePlayManager_playSelectAudio] there is no  playing!\n", kTag);
      return 0;
    }
    void *current = nullptr;
    if (me->si) DvbSiManager_getProperty(me->si, kSiCurrentDelivery, &current);
    delivery = static_cast<DeliverySystem *>(current);
    if (!delivery) {
      DVBC_LOG("[DVB][playSelectAudio] current frequency is null!\n ");
      return 0;
    }
    DeliverySystem_getProperty(delivery, 3, &frequency);
    if (me->handleService) {
      if (!lists(static_cast<SDTService *>(me->handleService), SERVICE_PROP_AUDIO_PIDS, audioPid)) {
        DVBC_LOG("%s[DvbServicePlayManager_playSelectAudio] the audio is not exist!\n", kTag);
        return 0;
      }
      service = static_cast<SDTService *>(me->handleService);
    } else {
      if (static_cast<uint32_t>(siInt(me, 629)) != frequency) {
        DVBC_LOG("[DVB][playSelectAudio] current frequency is not vod frequency!\n ");
        return 0;
      }
      bool found = false;
      const int count = siInt(me, 626);
      for (int i = 0; i < count && !found; ++i) {
        VodStream st;
        found = vodStream(me, i, &st) && st.category != kVideoCategory && st.pid == audioPid;
      }
      if (!found) {
        DVBC_LOG("[DVB][playSelectAudio] audio_pid is not in the audio list!\n ");
        return 0;
      }
      vod = true;
    }
  } else if (kind > 0) {
    service = static_cast<SDTService *>(handle);
  } else {
    // A user channel: the user database is not reached from the play manager yet.
    return 0;
  }
  DvbServicePlayManager_reset(me, 0);
  clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED);
  me->deadline = 0;
  int level = 0;
  if (vod) {
    std::memset(&me->avmplay, 0, sizeof me->avmplay);
    DVBServicePlay &play = me->avmplay.service;
    me->requestedFrequency = frequency;
    uint16_t ids[2] = {};
    DeliverySystem_getProperty(delivery, 1, ids);
    uint16_t vodIds[3] = {};  // service id, PMT PID, PCR PID
    if (me->si) DvbSiManager_getProperty(me->si, 630, vodIds);
    me->requestedIds[0] = play.originalNetworkId = ids[0];
    me->requestedIds[1] = play.transportStreamId = ids[1];
    me->requestedIds[2] = play.serviceId = vodIds[0];
    play.pmtPid = vodIds[1];
    play.pcrPid = vodIds[2];
    uint32_t kind = 0, symbolRate = 0, modulation = 0;
    DeliverySystem_getProperty(delivery, 2, &kind);
    DeliverySystem_getProperty(delivery, 4, &symbolRate);
    DeliverySystem_getProperty(delivery, 5, &modulation);
    DvbServicePlayManager_paddingTransport(me, frequency, symbolRate, modulation, static_cast<int>(kind));
    play.audioType = play.videoType = kNone;
    const int count = siInt(me, 626);
    for (int i = 0; i < count; ++i) {
      VodStream st;
      if (!vodStream(me, i, &st)) continue;
      if (st.category == kVideoCategory) {
        play.videoPid = st.pid;
        play.videoType = st.coding;
      } else if (st.pid == audioPid) {
        play.audioPid = st.pid;
        play.audioType = st.coding;
      }
    }
  } else {
    request(me, service, frequencyOf(service));
    level = playAudioLevel(me->channel, service);
    DvbServicePlayManager_paddingServicePlay(me, audioPid, 0, 0);
  }
  finish(me, kKindService, &me->avmplay.service, level, playVolume(), false);
  return 1;
}

int dvbplay_playMosaicAV(uint16_t originalNetworkId, uint16_t transportStreamId, uint16_t serviceId, uint16_t tag,
                         int flagAv) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me || !dvbplay_checkWindow(me)) return 0;
  DvbServicePlayManager_reset(me, 0);
  clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED | DVB_PLAY_FLAG_OC_HAVE_AV);
  me->deadline = 0;
  SDTService *service = me->si ? dvbsi_siGetService(me->si, originalNetworkId, transportStreamId, serviceId, 0) : nullptr;
  if (!service) return 0;
  request(me, service, frequencyOf(service));
  // Without a user channel: audio 0 for flag 1, none for flag 2.
  const uint16_t audio = flagAv == 1 ? 0 : flagAv == 2 ? kNone : me->savedAudioPid;
  const uint16_t video = me->savedVideoPid;
  DvbServicePlayManager_paddingServicePlay(me, audio, video, static_cast<uint32_t>(flagAv) << 8 | (tag & 0xFF));
  const int level = playAudioLevel(me->channel, service);
  ModuleDvb_dvbSet(nullptr, 3, reinterpret_cast<U>(service));
  DVBServicePlay &play = me->avmplay.service;
  play.serviceType = 6;
  me->requestedServiceType = 6;
  me->savedAudioPid = play.audioPid;
  me->savedVideoPid = play.videoPid;
  finish(me, kKindService, &play, level, playVolume(), true);
  return 1;
}

int dvbplay_playVOD(const DvbVodPlayParams *v) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me || !v || !dvbplay_checkWindow(me)) return 0;
  DvbServicePlayManager_reset(me, 0);
  clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED | DVB_PLAY_FLAG_OC_HAVE_AV);
  me->deadline = 0;
  me->requestedFrequency = v->frequency;
  std::memset(me->requestedIds, 0, sizeof me->requestedIds);
  me->requestedIds[2] = v->service_id;
  me->requestedServiceType = kNone;
  if (has(me, DVB_PLAY_FLAG_PLAYING) &&
      (me->playingIds[2] != me->requestedIds[2] || !sameFrequency(me->playingFrequency, me->requestedFrequency))) {
    forgetPlayingChannels(me);
    dvbcore_avmgr_close(static_cast<U>(me->avmsample), kKindService, 1, 1, 1);
    clear(me, DVB_PLAY_FLAG_PLAYING);
    set(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY);
  }
  uint32_t kind = 0x44;
  if (DeliverySystem *delivery = dvbplay_moduleDelivery(v->frequency)) {
    DeliverySystem_getProperty(delivery, 2, &kind);
  } else {
    DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    DVBC_LOG("%s[DvbServicePlayManager_playVOD] Cannot found indicated frequecy 0x%x, set default network type with %d\n",
             kTag, static_cast<unsigned>(v->frequency), 68);
  }
  // The request starts empty: what a former service play left (its CA PIDs, audio mode and
  // present/following flag) must not reach the conditional access with the VOD stream.
  std::memset(&me->avmplay, 0, sizeof me->avmplay);
  DvbServicePlayManager_paddingTransport(me, v->frequency, v->symbolrate, v->qam, static_cast<int>(kind));
  DVBServicePlay &play = me->avmplay.service;
  play.serviceId = v->service_id;
  play.pmtPid = v->pmt_pid;
  play.audioPid = v->audio_pid;
  play.videoPid = v->video_pid;
  play.pcrPid = v->pcr_pid;
  play.audioType = v->audio_dec;
  play.videoType = v->video_dec;
  play.serviceType = kNone;
  if (me->si) dvbsi_siTune(me->si, v->frequency, v->symbolrate, static_cast<uint8_t>(v->qam), nullptr);
  finish(me, kKindService, &play, 0, playVolume(), true);
  return 1;
}
