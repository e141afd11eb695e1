// The pages that show a channel besides its AV: the page a service type gets, the application
// page the channel URL map binds to a service, full-URL pages such as the mosaic page, the
// pages the browser reports as loaded, and a carousel service the DVB core reports as changed.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dvb_play_internal.h"
#include "dvb_sdt_property.h"
#include "dvb_service_play.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "module_dvb.h"
#include "sdk_module.h"
#include "volume.h"

using namespace dvbplay;

namespace {

constexpr int kSiCarouselService = 554;
constexpr int kAvStatus = 138;
constexpr int kUserCommonModeInForce = 12;
constexpr int kUserCommonMode = 13;
constexpr int kUserCurrentChannel = 18;
constexpr int kUserServiceChannel = 30;
constexpr int kChannelFrequency = 3;
constexpr int kChannelType = 4;
constexpr int kChannelAudioLevel = 8;
constexpr int kChannelAudioMode = 9;
constexpr int kChannelCommonVolume = 16;
constexpr int kChannelCarousel = 20;
constexpr int kChannelSetPlaying = 52;

bool startsWith(const char *text, const char *prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// The URL kept in a 256-byte field of the record: at most 255 characters, the rest zeroed.
void keepUrl(char (&field)[DVB_PLAY_URL_SIZE], const char *url) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, url, strnlen(url, sizeof field - 1));
}

void opened(DvbServicePlayManager *me, const char *url) {
  dvbcore_control_openUrl(url);
  keepUrl(me->lastOpenedUrl, url);
  set(me, DVB_PLAY_FLAG_PAGE_OPENED);
}

uint16_t listCount(SDTService *s, int id) {
  uint16_t list[33] = {};
  SDTService_getProperty(s, id, list);
  return list[0];
}


// The text of a "dvb://" URL up to the first '/' after its prefix, or 0 without one.
size_t carouselPrefix(const char *url) {
  if (!startsWith(url, "dvb://")) return 0;
  const char *slash = std::strchr(url + 6, '/');
  return slash ? static_cast<size_t>(slash - url) : 0;
}

void forgetBackgroundAudio(DvbServicePlayManager *me) {
  me->backGroundFreq = 0;
  me->backGroundServiceId = 0;
  me->backGroundAudioLevel = me->backGroundAudioMode = 0;
}

}  // namespace

extern "C" int DvbServicePlayManager_createURL(void *service, int serviceType, char *out) {
  if (!out) return 1;
  if (serviceType == 4 || serviceType == 5) {
    std::strcpy(out, "ui://NVODPlay.html");
    return 1;
  }
  DVBC_LOG("%schannel open createURL start:%u\n", kTag, nowStamp());
  if (serviceType == 1 || serviceType == 3 || serviceType == 0x81) {
    std::strcpy(out, "ui://play.html");
  } else if (serviceType == 2) {
    std::strcpy(out, "ui://music.html");
  } else if (auto *s = static_cast<SDTService *>(service)) {
    const uint16_t carousels = listCount(s, SERVICE_PROP_CAROUSEL_PIDS);
    const uint16_t videos = listCount(s, SERVICE_PROP_VIDEO_PIDS);
    const uint16_t audios = listCount(s, SERVICE_PROP_AUDIO_PIDS);
    const uint16_t ait = serviceValue<uint16_t>(s, SERVICE_PROP_PMT_VALUE);
    if (videos == 1 && audios == 1 && ait == 0 && carousels > 0) std::strcpy(out, "ui://enhance.html");
  }
  DVBC_LOG("%schannel open createURL end:%u\n", kTag, nowStamp());
  return 1;
}

int dvbplay_openChannelUrl(DvbServicePlayManager *me, uint32_t frequency, uint16_t serviceId, const char *page) {
  DVBC_LOG("%s[PERFORMANCE_TEST] openChannelurl start:%u\n", kTag, nowStamp());
  if (!me) return 0;
  if (frequency != 0 && serviceId != 0) {
    char bound[DVB_PLAY_URL_SIZE] = {};
    if (AppMgrEngine_getChannelUrl(frequency, serviceId, bound, sizeof bound - 1) == 1 && bound[0]) {
      opened(me, bound);
      DVBC_LOG("%s[PERFORMANCE_TEST] openChannelurl end1:%u\n", kTag, nowStamp());
      return 1;
    }
  }
  if (!page || !page[0] || dvbcore_url_is_opened(page) == 1) {
    DVBC_LOG("%s[PERFORMANCE_TEST] openChannelurl end2:%u\n", kTag, nowStamp());
    return 0;
  }
  opened(me, page);
  ModuleDvb_indexPageTime(page, 1);
  DVBC_LOG("%s[PERFORMANCE_TEST] openChannelurl end3:%u\n", kTag, nowStamp());
  return 1;
}

extern "C" int DvbServicePlayManager_openSpecialURL(DvbServicePlayManager *me, const char *url, char *out) {
  if (!me || !url || !url[0]) return 1;
  const char *colon = std::strchr(url, ':');
  if (!colon || colon - url >= 10 || std::strncmp(colon + 1, "//", 2) != 0) return 1;
  if (out) std::snprintf(out, DVB_PLAY_URL_SIZE, "%s", url);
  opened(me, url);
  return 0;
}

int dvbplay_checkURL(const char *url) {
  if (!url || !url[0] || std::strlen(url) >= DVB_PLAY_URL_SIZE) return 0;
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me) return 0;
  const size_t prefix = carouselPrefix(url);
  if (prefix && startsWith(me->currentUrl, "dvb://") && carouselPrefix(me->currentUrl) == prefix &&
      strncasecmp(me->currentUrl, url, prefix) == 0)
    return 0;
  keepUrl(me->currentUrl, url);
  DVBC_LOG("%s[DvbServicePlayManager_checkURL] me->preUrlStatus=%d, me->flag_oc_have_av=%d, url=%s\n", kTag,
           me->preUrlStatus, has(me, DVB_PLAY_FLAG_OC_HAVE_AV) ? 1 : 0, url);
  if (theOperator() == 3 && std::strncmp(url, "dvb://", 6) == 0) {
    dvbplay_checkWindow(me);
    me->preUrlStatus = 12;
    int32_t status = 0;
    dvbcore_avmgr_ioctl(static_cast<U>(me->avmsample), kAvStatus, reinterpret_cast<U>(&status));
    if (has(me, DVB_PLAY_FLAG_OC_HAVE_AV) && has(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO) &&
        ((status & 7) == 0 ||
         (has(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY) && has(me, DVB_PLAY_FLAG_BACKGROUND_OC_CHANGED)))) {
      DVBC_LOG("%s[DvbServicePlayManager_checkURL] playBackgroundAudio serviceid = %d\n", kTag, me->backGroundServiceId);
      DvbServicePlayManager_playBackgroundAudio(me->backGroundFreq, me->backGroundServiceId, me->backGroundAudioMode,
                                                me->backGroundAudioLevel);
    }
    clear(me, DVB_PLAY_FLAG_BACKGROUND_OC_CHANGED);
  } else if (me->preUrlStatus != 12) {
    if (startsWith(url, "ui://play.html")) {
      me->preUrlStatus = 1;
    } else if (startsWith(url, "ui://music.html")) {
      me->preUrlStatus = 2;
    } else if (!startsWith(url, "dvb://")) {
      me->preUrlStatus = 0;
    } else {
      me->preUrlStatus = 12;
      dvbcore_enterEpgMode(2, 0);
    }
  } else if (!startsWith(url, "ui://loading.htm")) {
    if (!startsWith(url, "ui://play.html") && !startsWith(url, "ui://music.html") &&
        !startsWith(url, "ui://NVODPlay.html") && !startsWith(url, "ui://refresh_etv.htm")) {
      dvbplay_stopAV(0);
      DVBC_LOG("%s[DvbServicePlayManager_checkURL] is Not OC URL. let stop AV !! url='%s'\n", kTag, url);
      me->preUrlStatus = 0;
    }
    static const uint16_t kNoCarousel[3] = {0, 0, 0};
    if (me->si) dvbsi_setSiProperty(me->si, kSiCarouselService, reinterpret_cast<uintptr_t>(kNoCarousel));
    if (dvbcore_getModuleMode() == 2) dvbcore_enterEpgMode(18, 0);
  }
  return 1;
}

int dvbplay_OCChanged(uintptr_t value) {
  const auto *ids = reinterpret_cast<const uint16_t *>(value);
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!ids || !me) return 0;
  dvbplay_checkWindow(me);
  DvbServicePlayManager_reset(me, 0);
  me->user = DvbUserManager_getCurrentUser();
  SDTService *s = me->si ? dvbsi_siGetService(me->si, ids[0], ids[1], ids[2], 0) : nullptr;
  if (!s) return 0;
  const bool op3 = theOperator() == 3;
  int32_t originalType = 0;
  if (op3) {
    originalType = serviceValue<int32_t>(s, SERVICE_PROP_ORIGINAL_TYPE);
    DVBC_LOG("%s[DvbServicePlayManager_OCChanged] original service type = 0x%x\n", kTag,
             static_cast<unsigned>(originalType));
  }
  clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED | DVB_PLAY_FLAG_OC_HAVE_AV);
  me->deadline = 0;
  forgetBackgroundAudio(me);
  void *channel = reinterpret_cast<void *>(userValue(me->user, kUserServiceChannel, reinterpret_cast<intptr_t>(s)));
  int32_t type = 0;
  int level = 0, volume = 0;
  uint16_t mode = 0;
  if (channel) {
    type = channelValue(channel, kChannelType);
    if (!dvbcore_channelInvokeCtrl(channel, kChannelCarousel, 0, 0) ||
        dvbcore_channelInvokeCtrl(channel, kChannelCommonVolume, 0, 0) || !(type == 12 || (op3 && originalType == 0xC5))) {
      DVBC_LOG("%s[DvbServicePlayManager_OCChanged] out 2.\n", kTag);
      return 0;
    }
    me->requestedFrequency = static_cast<uint32_t>(channelValue(channel, kChannelFrequency));
    level = channelValue(channel, kChannelAudioLevel);
    mode = userValue(me->user, kUserCommonModeInForce) ? static_cast<uint16_t>(userValue(me->user, kUserCommonMode))
                                                         : static_cast<uint16_t>(channelValue(channel, kChannelAudioMode));
  } else {
    type = serviceValue<int32_t>(s, SERVICE_PROP_TYPE);
    if (!(type == 12 || (op3 && originalType == 0xC5))) {
      DVBC_LOG("%s[DvbServicePlayManager_OCChanged] out 4.\n", kTag);
      return 0;
    }
    me->requestedFrequency = serviceValue<uint32_t>(s, SERVICE_PROP_FREQUENCY);
    level = serviceValue<int32_t>(s, SERVICE_PROP_AUDIO_LEVEL);
    if (const auto *v = static_cast<const VolumeInterface *>(sdk_getModuleOps("volume")); v && v->volume_get_vol)
      volume = v->volume_get_vol(VOLUME_TYPE_USER);
    mode = serviceValue<uint8_t>(s, SERVICE_PROP_SOUND_CHANNEL);
  }
  if (op3 && (listCount(s, SERVICE_PROP_AUDIO_PIDS) > 0 || listCount(s, SERVICE_PROP_VIDEO_PIDS) > 0))
    set(me, DVB_PLAY_FLAG_OC_HAVE_AV);
  me->requestedIds[0] = ids[0];
  me->requestedIds[1] = ids[1];
  me->requestedIds[2] = ids[2];
  me->requestedServiceType = static_cast<uint16_t>(type);
  me->handleService = s;
  me->channel = channel;
  if (me->playingFrequency != 0 && !sameFrequency(me->playingFrequency, me->requestedFrequency)) {
    DVBC_LOG("%s[DvbServicePlayManager_OCChanged] fre(0x%x) != fre(0x%x).\n", kTag,
             static_cast<unsigned>(me->playingFrequency), static_cast<unsigned>(me->requestedFrequency));
    dvbcore_avmgr_close(static_cast<U>(me->avmsample), kKindService, 1, 1, 1);
    clear(me, DVB_PLAY_FLAG_PLAYING);
    set(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY);
  }
  if (channel) {
    dvbcore_userSetProperty(me->user, kUserCurrentChannel, reinterpret_cast<intptr_t>(channel));
    dvbcore_channelInvokeCtrl(channel, kChannelSetPlaying, 1, 0);
  }
  ModuleDvb_setValue(nullptr, 3, reinterpret_cast<uintptr_t>(s));
  dvbcore_avmgr_ioctl(static_cast<U>(me->avmsample), kCommandAudioLevel, static_cast<U>(level));
  setPlayVolume(channel ? dvbcore_userGetVolume(me->user, channel, 0) : volume);
  me->playingFrequency = me->requestedFrequency;
  std::memcpy(me->playingIds, me->requestedIds, sizeof me->playingIds);
  me->playingServiceType = me->requestedServiceType;
  me->preUrlStatus = me->requestedServiceType;
  set(me, DVB_PLAY_FLAG_PLAYING | DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY);
  reportPlaying(me);
  if (op3) {
    if (has(me, DVB_PLAY_FLAG_OC_HAVE_AV)) {
      me->backGroundFreq = me->playingFrequency;
      me->backGroundServiceId = me->playingIds[2];
      me->backGroundAudioMode = static_cast<uint8_t>(mode);
      me->backGroundAudioLevel = static_cast<uint8_t>(level);
      set(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO | DVB_PLAY_FLAG_BACKGROUND_OC_CHANGED);
      DVBC_LOG("%s[DvbServicePlayManager_OCChanged] background audio frequency = 0x%x, service id = %d\n", kTag,
               static_cast<unsigned>(me->backGroundFreq), me->backGroundServiceId);
    } else {
      DVBC_LOG("%s[DvbServicePlayManager_OCChanged] this oc is not have background audio!!!\n", kTag);
    }
  }
  DVBC_LOG("%s[DvbServicePlayManager_OCChanged] out %d.\n", kTag, channel ? 1 : 3);
  return 1;
}
