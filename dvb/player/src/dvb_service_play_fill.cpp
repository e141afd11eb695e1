// Filling the request record the AV manager plays: the transport from a delivery, and a whole
// service play from the requested service (its PIDs, stream types, audio mode and CA PIDs).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "configure.h"
#include "dvb_delivery.h"
#include "dvb_play_internal.h"
#include "dvb_sdt_property.h"
#include "dvb_service_play.h"
#include "dvbc_log.h"

using dvbplay::kTag;

namespace {

constexpr int kListEntries = 32;
constexpr uint16_t kNone = 0xFFFF;

// A PID list as the service gives it: a count and up to 32 entries (zeroed before the read,
// so a property the service cannot answer leaves an empty list).
struct PidList {
  uint16_t count = 0;
  uint16_t entries[kListEntries] = {};
  int size() const { return count > kListEntries ? kListEntries : count; }
};
static_assert(sizeof(PidList) == 66);

PidList readList(SDTService *service, int id, uint16_t input = 0) {
  PidList list;
  list.count = input;
  if (service) SDTService_getProperty(service, id, &list);
  if (input != 0 && list.count == input && list.entries[0] == 0) list.count = 0;
  return list;
}

uint16_t read16(SDTService *service, int id, uint16_t input = 0) {
  uint16_t value = input;
  if (!service || SDTService_getProperty(service, id, &value) != 0) return 0;
  return value;
}

int32_t read32(SDTService *service, int id) {
  int32_t value = 0;
  if (service) SDTService_getProperty(service, id, &value);
  return value;
}

bool holds(const PidList &list, uint16_t pid) {
  for (int i = 0; i < list.size(); ++i)
    if (list.entries[i] == pid) return true;
  return false;
}

// The service's audio and video streams and their stream types (the engine's codings).
struct Streams {
  SDTService *service;
  PidList audio, video;
  explicit Streams(SDTService *s)
      : service(s), audio(readList(s, SERVICE_PROP_AUDIO_PIDS)), video(readList(s, SERVICE_PROP_VIDEO_PIDS)) {}
  // 0 for a PID that is none of the service's streams (the engine answers those unchanged).
  uint16_t codingOf(uint16_t pid) const {
    if (!service || pid == 0 || (!holds(audio, pid) && !holds(video, pid))) return 0;
    uint16_t value = pid;
    return SDTService_getProperty(service, SERVICE_PROP_STREAM_CODING_BY_PID, &value) == 0 ? value : 0;
  }
};

// The first PID of the list, replaced by the first whose stream type is among the preferred
// types of configuration item `item` (a count byte, then the types; types in order, then PIDs).
uint16_t preferredPid(const Streams &streams, const PidList &list, int item, bool *matched) {
  *matched = false;
  if (list.size() == 0) return 0;
  uint8_t preferred[1 + CONFIGURE_CODING_MAX] = {};
  if (ConfigureApi *api = Configure_getApi()) Configure_getValue(api, item, preferred);
  const int n = preferred[0] > CONFIGURE_CODING_MAX ? CONFIGURE_CODING_MAX : preferred[0];
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < list.size(); ++i)
      if (streams.codingOf(list.entries[i]) == preferred[1 + k]) {
        *matched = true;
        return list.entries[i];
      }
  return list.entries[0];
}

void copyEight(uint16_t *to, const PidList &list) {
  for (int i = 0; i < SERVICE_PLAY_CA_ENTRIES; ++i) to[i] = i < list.size() ? list.entries[i] : 0;
}

void logList(const char *name, const uint16_t *list) {
  for (int i = 0; i < SERVICE_PLAY_CA_ENTRIES && list[i] != 0; ++i)
    DVBC_LOG("%s[DVBServicePlay] %s[%d] = 0x%x\n", kTag, name, i, list[i]);
}

void logRequest(const DVBServicePlay &p) {
  DVBC_LOG("%s\n avmplay=\n", kTag);
  if (p.transportType == 1 || p.transportType == 2) {
    DVBC_LOG("%s[DVBServicePlay] frequency = 0x%x\n", kTag, static_cast<unsigned>(p.frequency));
    DVBC_LOG("%s[DVBServicePlay] symbolrate = 0x%x\n", kTag, static_cast<unsigned>(p.symbolRate));
    DVBC_LOG("%s[DVBServicePlay] qam = %d\n", kTag, static_cast<int>(p.qam));
  } else {
    DVBC_LOG("%s[DVBServicePlay]  error unknow network Type = %d\n", kTag, static_cast<int>(p.transportType));
  }
  DVBC_LOG("%s[DVBServicePlay] ids = 0x%x/0x%x/0x%x type = %d\n", kTag, p.originalNetworkId, p.transportStreamId,
           p.serviceId, p.serviceType);
  DVBC_LOG("%s[DVBServicePlay] video_pid = 0x%x video_dec = 0x%x audio_pid = 0x%x audio_dec = 0x%x\n", kTag,
           p.videoPid, p.videoType, p.audioPid, p.audioType);
  DVBC_LOG("%s[DVBServicePlay] pcr_pid = 0x%x pmt_pid = 0x%x audio_mode = %d flag_pf = %d scence = %d\n", kTag,
           p.pcrPid, p.pmtPid, p.audioMode, p.flagPf, static_cast<int>(p.scence));
  logList("emmPids", p.emmPids);
  logList("emmCaSysIDs", p.emmCaSysIDs);
  logList("ecmPids", p.ecmPids);
  logList("ecmCaSysIDs", p.ecmCaSysIDs);
  logList("audioEcmPids", p.audioEcmPids);
  logList("audioCaSysIDs", p.audioCaSysIDs);
  logList("videoEcmPids", p.videoEcmPids);
  logList("videoCaSysIDs", p.videoCaSysIDs);
}

}  // namespace

extern "C" int DvbServicePlayManager_paddingTransport(DvbServicePlayManager *me, uint32_t frequency, uint32_t symbolRate,
                                                      uint32_t modulation, int kind) {
  if (!me) return 0;
  DVBC_LOG("%s[DvbServicePlayManager_paddingTransport]  network Type = %d\n", kTag, kind);
  DVBC_LOG("%s[DvbServicePlayManager_paddingTransport]  frequency = 0x%x\n", kTag, static_cast<unsigned>(frequency));
  DVBC_LOG("%s[DvbServicePlayManager_paddingTransport]  symbol rate = 0x%x\n", kTag, static_cast<unsigned>(symbolRate));
  DVBC_LOG("%s[DvbServicePlayManager_paddingTransport]  modulation = %d\n", kTag, static_cast<int>(modulation));
  DVBServicePlay &play = me->avmplay.service;
  if (kind != 0x44 && kind != 0x43) {
    play.transportType = 0;
    DVBC_LOG("%s[DvbServicePlayManager_paddingTransport]  error unknow network Type = %d\n", kTag, kind);
    return 1;
  }
  play.transportType = kind == 0x44 ? 1 : 2;
  play.frequency = frequency;
  play.symbolRate = symbolRate;
  const uint32_t qam = modulation & 0xFF;
  play.qam = qam >= 1 && qam <= 9 ? qam : 3;
  return 1;
}

extern "C" int DvbServicePlayManager_paddingServicePlay(DvbServicePlayManager *me, uint16_t a, uint16_t b, uint32_t c) {
  if (!me) return 0;
  DVBServicePlay &play = me->avmplay.service;
  auto *service = static_cast<SDTService *>(me->handleService);
  const Streams streams(service);
  const int componentRule = static_cast<int>((c >> 8) & 3);
  const uint16_t tag = static_cast<uint16_t>(c & 0xFF);

  play.scence = (me->flags & DVB_PLAY_FLAG_NO_PAGE) ? 1 : 0;
  play.originalNetworkId = me->requestedIds[0];
  play.transportStreamId = me->requestedIds[1];
  play.serviceId = me->requestedIds[2];
  play.serviceType = me->requestedServiceType;

  // The transport from the module's delivery of the frequency; without one, cable with no
  // symbol rate and the default modulation.
  if (DeliverySystem *delivery = dvbplay_moduleDelivery(me->requestedFrequency)) {
    uint32_t kind = 0, symbolRate = 0, modulation = 0;
    DeliverySystem_getProperty(delivery, 2, &kind);
    DeliverySystem_getProperty(delivery, 4, &symbolRate);
    DeliverySystem_getProperty(delivery, 5, &modulation);
    DvbServicePlayManager_paddingTransport(me, me->requestedFrequency, symbolRate, modulation & 0xFF,
                                           static_cast<int>(kind));
  } else {
    DvbServicePlayManager_paddingTransport(me, me->requestedFrequency, 0, 0, 0x44);
  }

  play.flagPf = read32(service, SERVICE_PROP_EIT_PF_FLAG) != 0 ? 1 : 0;
  play.pcrPid = read16(service, SERVICE_PROP_PCR_PID);
  play.pmtPid = read16(service, SERVICE_PROP_PMT_PID);

  // Video: the component tag's stream, the caller's PID, or the service's preferred one.
  if (componentRule == 2) {
    play.videoPid = read16(service, SERVICE_PROP_STREAM_PID_BY_TAG, tag);
  } else if (b != 0 && b != kNone) {
    play.videoPid = b;
  } else {
    bool matched = false;
    play.videoPid = preferredPid(streams, streams.video, 259, &matched);
  }
  const uint16_t videoCoding = streams.codingOf(play.videoPid);
  play.videoType = videoCoding != 0 ? videoCoding : kNone;

  // Audio mode: the requested service's user channel's (or the user's common mode), else the
  // service's own sound channel; a time-shifted service without its channel leaves it.
  if (me->tstvServiceId == kNone) play.audioMode = dvbplay::playAudioMode(me->channel, service);

  // Audio: the component tag's stream (0xFFFF: none), the caller's PID, or the preferred one.
  if (componentRule == 1) {
    play.audioPid = a == kNone ? kNone : read16(service, SERVICE_PROP_STREAM_PID_BY_TAG, tag);
  } else if (a != 0 && a != kNone) {
    play.audioPid = a;
  } else {
    bool matched = false;
    play.audioPid = preferredPid(streams, streams.audio, 260, &matched);
    if (matched)
      DVBC_LOG("%s[DvbServicePlayManager_paddingServicePlay]me->avmplay.dvbplay.audio_pid: %d\n", kTag, play.audioPid);
  }
  const uint16_t audioCoding = streams.codingOf(play.audioPid);
  play.audioType = audioCoding != 0 ? audioCoding : kNone;

  // The CA lists: eight entries each (the capacity, or the stream's PID, goes in first).
  copyEight(play.emmPids, readList(service, SERVICE_PROP_EMM_PIDS, SERVICE_PLAY_CA_ENTRIES));
  copyEight(play.emmCaSysIDs, readList(service, SERVICE_PROP_CA_SYSTEM_IDS, SERVICE_PLAY_CA_ENTRIES));
  copyEight(play.ecmPids, readList(service, SERVICE_PROP_PROGRAM_ECM_PIDS, SERVICE_PLAY_CA_ENTRIES));
  copyEight(play.ecmCaSysIDs, readList(service, SERVICE_PROP_PROGRAM_CA_SYSTEM_IDS, SERVICE_PLAY_CA_ENTRIES));
  copyEight(play.audioEcmPids, readList(service, SERVICE_PROP_AUDIO_STREAM_ECM_PIDS, play.audioPid));
  copyEight(play.audioCaSysIDs, readList(service, SERVICE_PROP_AUDIO_STREAM_CA_SYSTEM_IDS, play.audioPid));
  copyEight(play.videoEcmPids, readList(service, SERVICE_PROP_VIDEO_STREAM_ECM_PIDS, play.videoPid));
  copyEight(play.videoCaSysIDs, readList(service, SERVICE_PROP_VIDEO_STREAM_CA_SYSTEM_IDS, play.videoPid));
  logRequest(play);
  return 1;
}
