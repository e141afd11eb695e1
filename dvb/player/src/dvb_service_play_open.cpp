// The channel change: an open records the requested channel or service, and the event
// procedure carries it out on the DVB core's loop in steps (lock check, AV and the channel page,
// then the page events). Opens within 500 ms of each other are merged: only the last one runs.
// Quick channel maps the channel keys onto opens.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "configure.h"
#include "dvb_ait.h"
#include "dvb_play_internal.h"
#include "dvb_sdt_property.h"
#include "dvb_service_play.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "module_dvb.h"

using namespace dvbplay;

// Used for log lines; the merge and deadline tests use the full 64-bit time. Unsigned subtraction
// stays right across a wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
unsigned dvbplay::nowStamp() { return static_cast<unsigned>(dvbsi_nowMs()); }

// The same variable carries the argument in and the answer out. For kUserServiceChannel a service
// handle goes in and a channel comes back. A failed read gives 0, so the argument is not mistaken
// for an answer.
intptr_t dvbplay::userValue(void *user, int id, intptr_t in) {
  intptr_t value = in;
  if (dvbcore_userGetProperty(user, id, &value) != 0) return 0;
  return value;
}
// A null channel and a failed read both give 0, which callers cannot tell from a stored 0.
int32_t dvbplay::channelValue(void *channel, int id) {
  int32_t value = 0;
  if (!channel || dvbcore_userChannelGetProperty(channel, id, &value) != 0) return 0;
  return value;
}

namespace {

// Used for two spans: the time within which opens are merged, and the time after an AV open during
// which an unforced stop is deferred.
constexpr int64_t kMergeMs = 500;
constexpr int kPageEvent = 256;
constexpr int kChannelOpen = 8300;
constexpr int kChannelClose = 8301;
constexpr int kChannelLocked = 8302;
// dvbplay_open sets step 8. Steps 4 and 5 are left behind by openDirect and only report the
// outcome on a later event, before the reset returns to idle.
constexpr int kStepIdle = 0;
constexpr int kStepLocked = 4;
constexpr int kStepOpened = 5;
constexpr int kStepOpenDirect = 8;
constexpr int kConfigQuickChannelRule = 23;

// The user database's properties and commands the steps use.
constexpr int kUserParentalSwitch = 4;
constexpr int kUserSessionUnlocked = 5;
constexpr int kUserCommonVolumeFlag = 11;
constexpr int kUserCommonModeInForce = 12;
constexpr int kUserCommonMode = 13;
constexpr int kUserCurrentChannel = 18;
constexpr int kUserQuickChannel19 = 19;
constexpr int kUserOffChannel = 21;
constexpr int kUserPlayingMarks = 20;
// Both of these take a key through the value they answer in: 29 the address of the service id as
// decimal text, 30 the service handle.
constexpr int kUserTimeShiftChannel = 29;
constexpr int kUserServiceChannel = 30;
constexpr int kListUnlockRule = 25;
constexpr int kListNeighbour = 44;
constexpr int kListKind8First = 70;
constexpr int kListKind8Second = 71;
constexpr int kChannelService = 1;
constexpr int kChannelType = 4;
constexpr int kChannelNumber = 7;
constexpr int kChannelAudioLevel = 8;
constexpr int kChannelAudioMode = 9;
// Shares the number 7 with kChannelNumber without conflict: this one is a command for
// dvbcore_channelInvokeCtrl, the other a property of dvbcore_userChannelGetProperty.
constexpr int kChannelAudioPid = 7;
constexpr int kChannelLockedFlag = 14;
constexpr int kChannelUnlocked = 15;
constexpr int kChannelSetUnlocked = 47;
constexpr int kChannelSetPlaying = 52;

void pageEvent(int code, uintptr_t value) { dvbcore_broadcastMessage(kPageEvent, static_cast<uintptr_t>(code), value); }
// Listeners learn only whether there was an order index, not its value. A reset keeps orderIndex,
// so this may be called before or after one.
void channelOpened(const DvbServicePlayManager *me) { pageEvent(kChannelOpen, me->orderIndex != 0 ? 1 : 0); }

void *channelService(void *channel) {
  void *service = nullptr;
  if (!channel || dvbcore_userChannelGetProperty(channel, kChannelService, &service) != 0) return nullptr;
  return service;
}

// A list of PIDs or tags as the SDT answers it: a count, then the entries.
struct Listed {
  // The property read writes straight over this struct, so the count has to stay first with the
  // entries right behind it.
  uint16_t count = 0;
  uint16_t entries[32] = {};
};
Listed listed(void *service, int id) {
  Listed list;
  if (service) SDTService_getProperty(static_cast<SDTService *>(service), id, &list);
  // Capped so that loops up to the count stay inside the array.
  if (list.count > 32) list.count = 32;
  return list;
}

// Lighter than dvbplay_stopAV: the request, the playing ids and the saved PIDs stay, so an open
// can use it halfway through.
void closeServicePlay(DvbServicePlayManager *me) {
  dvbcore_avmgr_close(static_cast<U>(me->avmsample), kKindService, 1, 1, 1);
  clear(me, DVB_PLAY_FLAG_PLAYING);
  set(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY);
}

// Whether the rule word (eight 4-bit codes from the top nibble down) allows quick channel in
// the DVB module's current mode.
bool quickChannelAllowed() {
  // A failed read leaves the rule at 0, whose first code ends the scan, so quick channel is then
  // refused.
  int32_t rule = 0;
  ConfigureApi *api = Configure_getApi();
  if (!api || Configure_getValue(api, kConfigQuickChannelRule, &rule) != 0) rule = 0;
  const int mode = dvbcore_getModuleMode();
  // Codes are tried from the top down until one allows the mode. 0x23000000 allows mode 4 through
  // its 2 and mode 2 through its 3, then the 0 ends the scan. In 0x20300000 the 3 is not reached.
  for (int shift = 28; shift >= 0; shift -= 4) {
    switch ((static_cast<uint32_t>(rule) >> shift) & 0xF) {
      case 1: return true;
      case 2: if (mode == 4) return true; break;
      case 3: if (mode == 2) return true; break;
      case 4: if (mode == 3) return true; break;
      case 5: if (mode == 1) return true; break;
      case 6: if (mode == 8) return true; break;
      case 7: if (mode == 16) return true; break;
      default: return false;
    }
  }
  return false;
}

bool onPlayPage(const DvbServicePlayManager *me) {
  const char *url = me->currentUrl;
  for (const char *page : {"ui://play.html", "ui://music.html", "ui://loading.htm"})
    if (strncasecmp(url, page, std::strlen(page)) == 0) return true;
  return std::strncmp(url, "app://", 6) == 0 || std::strncmp(url, "dvb://", 6) == 0;
}

// Opens with no flag, so the channel goes through the ordinary lock check and gets its page.
void openQuick(void *channel) {
  if (channel) dvbplay_open(channel, 0, 0, 0);
}

// ---- Step 8 ----

struct OpenChoice {
  // Both values are gathered early in openDirect and applied after the AV open by
  // setLevelAndVolume.
  int level = 0;
  int volume = 0;
};

// The lock check of a channel. Returns the step's result when the open ends here (3 or 4),
// else 0 with the volume chosen.
int checkLock(DvbServicePlayManager *me, OpenChoice *choice) {
  void *user = me->user;
  void *channel = me->channel;
  const intptr_t parental = userValue(user, kUserParentalSwitch);
  intptr_t rule = DvbUser_invokeCtrl(user, kUserChannelList, kListUnlockRule, 0, 0);
  dvbcore_channelInvokeCtrl(channel, kChannelSetPlaying, 1, 0);
  const int32_t locked = dvbcore_channelInvokeCtrl(channel, kChannelLockedFlag, 0, 0);
  DVBC_LOG("%s[SERVICEPLAY_STEP_OPEN_DIRECT] lock flag:%d/%d/%d\n", kTag, static_cast<int>(parental),
           static_cast<int>(rule), static_cast<int>(locked));
  // A check is due only if the channel is locked, this open was not marked as unlocked and the
  // parental switch is on. A locked channel with the switch off passes through none of these
  // branches.
  if (locked && !has(me, DVB_PLAY_FLAG_UNLOCKED) && parental) {
    // The same locked channel is still playing. A failed check closes the play, so PLAYING here
    // means that it passed earlier, and reopening its page is enough.
    if (me->lockCheckedChannel == channel && me->playingIds[2] == me->requestedIds[2] &&
        sameFrequency(me->playingFrequency, me->requestedFrequency) && has(me, DVB_PLAY_FLAG_PLAYING)) {
      char page[DVB_PLAY_URL_SIZE] = "";
      DvbServicePlayManager_createURL(me->handleService, me->requestedServiceType, page);
      if (dvbplay_openChannelUrl(me, me->requestedFrequency, me->requestedIds[2], page)) {
        // With a page, the opened message waits for the next event; without one it is sent at
        // once.
        me->step = kStepOpened;
      } else {
        channelOpened(me);
        DvbServicePlayManager_reset(me, 0);
      }
      return 3;
    }
    me->lockCheckedChannel = channel;
    rule = DvbUser_invokeCtrl(user, kUserChannelList, kListUnlockRule, 0, 0);
    DVBC_LOG("%s[SERVICEPLAY_STEP_OPEN_DIRECT] unlock rule:%d\n", kTag, static_cast<int>(rule));
    bool passed = false;
    // Rule 0 accepts one unlock for the whole user session, rule 1 wants this very channel
    // unlocked. Any other rule leaves the check failed.
    if (rule == 0) passed = userValue(user, kUserSessionUnlocked) != 0;
    else if (rule == 1) passed = dvbcore_channelInvokeCtrl(channel, kChannelUnlocked, 0, 0) != 0;
    else DVBC_LOG("%sunlockRule defined out of range\n", kTag);
    if (!passed) {
      closeServicePlay(me);
      const uint16_t type = me->requestedServiceType;
      const char *page = type == 1 || type == 3 || type == 0x81 ? "ui://play.html" : type == 2 ? "ui://music.html" : "";
      // Has to come before the reset, which wipes the requested frequency and ids passed here.
      dvbplay_openChannelUrl(me, me->requestedFrequency, me->requestedIds[2], page);
      DvbServicePlayManager_reset(me, 0);
      // Set after the reset, which would zero it. The next event then runs the locked step, which
      // sends the messages.
      me->step = kStepLocked;
      return 4;
    }
  } else if (locked && has(me, DVB_PLAY_FLAG_UNLOCKED)) {
    // Stores the unlock where the check above looks for it, so later opens pass without the
    // UNLOCKED flag.
    if (rule == 0) dvbcore_userSetProperty(user, kUserSessionUnlocked, 1);
    else if (rule == 1) dvbcore_channelInvokeCtrl(channel, kChannelSetUnlocked, 1, 0);
  } else if (!locked) {
    // Forgets the last checked channel, so the shortcut for a channel still playing cannot apply
    // until a locked channel is checked again.
    me->lockCheckedChannel = nullptr;
    clear(me, DVB_PLAY_FLAG_UNLOCKED);
  }
  choice->volume = dvbcore_userGetVolume(user, channel, 0);
  if (dvbcore_isChannelNumberHidden() == 0) dvbcore_showChannelNumber(channelValue(channel, kChannelNumber), 0);
  return 0;
}

// Without a channel: the playing marks cleared and the common volume, or the time-shifted
// channel's.
void volumeWithoutChannel(DvbServicePlayManager *me, OpenChoice *choice) {
  void *user = me->user;
  dvbcore_userSetProperty(user, kUserPlayingMarks, 0);
  // The stored volume is used when nothing is time-shifted or when the user has one volume for
  // everything. Otherwise the time-shifted service's channel is looked up for its own volume.
  if (me->tstvServiceId == 0xFFFF || userValue(user, kUserCommonVolumeFlag) != 0) {
    DVBC_LOG("%sget volume from storger\n", kTag);
    choice->volume = playVolume();
  } else {
    // A 16-bit id has at most five digits, so "65535" and its terminator fit. The buffer must live
    // through the lookup, which receives its address.
    char id[8];
    std::snprintf(id, sizeof id, "%d", me->tstvServiceId);
    void *shifted = reinterpret_cast<void *>(userValue(user, kUserTimeShiftChannel, reinterpret_cast<intptr_t>(id)));
    if (shifted) {
      DVBC_LOG("%sget volume from channel\n", kTag);
      choice->volume = dvbcore_userGetVolume(user, shifted, 0);
    } else {
      DVBC_LOG("%sget volume from storger 22\n", kTag);
      choice->volume = playVolume();
    }
  }
  DvbUser_invokeCtrl(user, kUserChannelList, kUserForgetPlaying, 0, 0);
}

// The channel comes first, then the time-shifted service's channel, then the service itself. A
// time-shifted service whose channel is not found gives 0, not the service's level.
int audioLevelOf(DvbServicePlayManager *me) {
  if (me->channel) return channelValue(me->channel, kChannelAudioLevel);
  if (me->tstvServiceId != 0xFFFF) {
    char id[8];
    std::snprintf(id, sizeof id, "%d", me->tstvServiceId);
    void *shifted = reinterpret_cast<void *>(userValue(me->user, kUserTimeShiftChannel, reinterpret_cast<intptr_t>(id)));
    const int level = channelValue(shifted, kChannelAudioLevel);
    DVBC_LOG("%s[SERVICEPLAY_STEP_OPEN_DIRECT] tstv channel_handle = 0x%x audio_level = %d.\n", kTag,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(shifted)), level);
    return level;
  }
  return serviceValue<int32_t>(me->handleService, SERVICE_PROP_AUDIO_LEVEL);
}

void setLevelAndVolume(DvbServicePlayManager *me, const OpenChoice &choice) {
  dvbcore_avmgr_ioctl(static_cast<U>(me->avmsample), kCommandAudioLevel, static_cast<U>(choice.level));
  setPlayVolume(choice.volume);
}

// The audio mode of the background audio of a carousel service.
uint16_t backgroundMode(DvbServicePlayManager *me) {
  // Unlike playAudioMode, this consults the common mode even when there is no channel.
  if (userValue(me->user, kUserCommonModeInForce) != 0) return static_cast<uint16_t>(userValue(me->user, kUserCommonMode));
  if (me->channel) return static_cast<uint16_t>(channelValue(me->channel, kChannelAudioMode));
  return serviceValue<uint8_t>(me->handleService, SERVICE_PROP_SOUND_CHANNEL);
}

// A data service with a carousel: the broadcast application's page (or, under operator 3, its
// audio as the background audio).
void openDataService(DvbServicePlayManager *me, const OpenChoice &choice, const Listed &tags) {
  set(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY);
  void *service = me->handleService;
  // Here no page is opened. If the service has audio or video, it is recorded as the background
  // audio, using the playing ids that openDirect has already copied from the request.
  if (theOperator() == 3) {
    if (listed(service, SERVICE_PROP_AUDIO_PIDS).count > 0 || listed(service, SERVICE_PROP_VIDEO_PIDS).count > 0) {
      me->backGroundFreq = me->playingFrequency;
      me->backGroundServiceId = me->playingIds[2];
      me->backGroundAudioMode = static_cast<uint8_t>(backgroundMode(me));
      me->backGroundAudioLevel = static_cast<uint8_t>(choice.level);
      set(me, DVB_PLAY_FLAG_OC_HAVE_AV | DVB_PLAY_FLAG_BACKGROUND_AUDIO);
    }
    return;
  }
  dvbcore_enterEpgMode(2, 0);
  // Starts above the usual tags so that the smallest one wins: from 0x20 and 0x0B the address gets
  // b.
  uint16_t tag = 0xFFFF;
  for (int i = 0; i < tags.count; ++i)
    if (tags.entries[i] < tag) tag = tags.entries[i];
  char url[DVB_PLAY_URL_SIZE] = "";
  const uint16_t *ids = me->requestedIds;
  if (serviceValue<uint16_t>(service, SERVICE_PROP_PMT_VALUE) < 1) {
    // Without an AIT the service shows its carousel's root page.
    std::snprintf(url, sizeof url, "dvb://%x.%x.%x.%x/%s", ids[0], ids[1], ids[2], tag, "index.htm");
  } else if (const int32_t apps = serviceValue<int32_t>(service, SERVICE_PROP_APP_COUNT); apps == 1) {
    uintptr_t io = 0;  // the index in, the application out
    SDTService_getProperty(static_cast<SDTService *>(service), SERVICE_PROP_APP, &io);
    auto *app = reinterpret_cast<DvbAitApp *>(io);
    char location[DVB_PLAY_URL_SIZE] = "";
    uint16_t appIds[4] = {};
    if (app) {
      DvbAitApp_getProperty(app, 7, location);
      DvbAitApp_getProperty(app, 8, appIds);
    }
    const char *start = location;
    while (*start == ' ' || *start == '\t') ++start;
    size_t n = std::strlen(start);
    while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t' || start[n - 1] == '\r' || start[n - 1] == '\n')) --n;
    std::string_view text(start, n);
    // A location that already is a full address is used as it stands. The length must exceed 6, so
    // the bare scheme does not count as one.
    if (n > 6 && strncasecmp(start, "dvb://", 6) == 0) {
      std::snprintf(url, sizeof url, "%.*s", static_cast<int>(n), start);
    } else {
      // One leading slash is dropped because the format adds its own: "/app/a.htm" ends as
      // ".../app/a.htm" with a single slash.
      if (!text.empty() && (text[0] == '\\' || text[0] == '/')) text.remove_prefix(1);
      std::snprintf(url, sizeof url, "dvb://%x.%x.%x.%x/%.*s", appIds[0], appIds[1], ids[2], tag,
                    static_cast<int>(text.size()), text.data());
    }
  } else {
    DVBC_LOG("%s\t\tapp count is %d\n", kTag, static_cast<int>(apps));
  }
  // The address is still empty when the number of applications is not 1, and then no page is
  // opened.
  if (url[0]) {
    DVBC_LOG("%s[DvbServicePlayManager_openAV] carousel page %s\n", kTag, url);
    dvbcore_control_openUrl(url);
    ModuleDvb_indexPageTime(url, 1);
  }
}

// Does the whole open in one event: merge test, lock check, closing the old play, tuning, AV,
// page, then reset. What it needs from the request must be read before the reset.
int openDirect(DvbServicePlayManager *me) {
  dvbplay_checkWindow(me);
  const int64_t now = dvbsi_nowMs();
  // Too early: the step stays at 8 and a later event tries again. An open stamped at 1000 and
  // replaced by one stamped at 1300 runs from 1800 on, with the second request.
  if (now - me->openStamp < kMergeMs) return 0;
  DVBC_LOG("%s[PERFORMANCE_TEST] SERVICEPLAY_STEP_OPEN_DIRECT start:%u\n", kTag, nowStamp());
  pageEvent(kChannelClose, 0);
  // Stamped again, so that opens arriving within the next 500 ms are merged as well.
  me->openStamp = now;
  set(me, DVB_PLAY_FLAG_CHECKED);
  OpenChoice choice;
  choice.level = audioLevelOf(me);
  if (me->channel) {
    // A nonzero result means that checkLock has already reset the request and finished this open.
    if (const int ended = checkLock(me, &choice)) return ended;
  } else {
    volumeWithoutChannel(me, &choice);
  }

  // Must be worked out before the playing values are overwritten by the requested ones below.
  const bool changed =
      me->playingIds[2] != me->requestedIds[2] || !sameFrequency(me->playingFrequency, me->requestedFrequency);
  me->playingFrequency = me->requestedFrequency;
  std::memcpy(me->playingIds, me->requestedIds, sizeof me->playingIds);
  me->playingServiceType = me->requestedServiceType;
  me->preUrlStatus = me->requestedServiceType;
  reportPlaying(me);

  void *service = me->handleService;
  // Type 6 shows the mosaic page and opens no AV here, so a running play is closed first.
  if (me->requestedServiceType == 6) {
    if (has(me, DVB_PLAY_FLAG_PLAYING)) closeServicePlay(me);
    if (me->si) dvbsi_siJudgeTune(me->si, me->requestedIds[0], me->requestedIds[1], me->requestedIds[2], 0);
    DvbServicePlayManager_openSpecialURL(me, "ui://mosaic.html", nullptr);
    setLevelAndVolume(me, choice);
    DvbServicePlayManager_reset(me, 0);
    me->step = kStepOpened;
    return 5;
  }
  // The old play is closed only for a different service. Opening the same one again goes to the AV
  // manager without a close.
  if (has(me, DVB_PLAY_FLAG_PLAYING) && changed) {
    DVBC_LOG("%s[PERFORMANCE_TEST] close last service start:%u\n", kTag, nowStamp());
    closeServicePlay(me);
    DVBC_LOG("%s[PERFORMANCE_TEST] close last service end:%u\n", kTag, nowStamp());
  }
  set(me, DVB_PLAY_FLAG_PLAYING);
  clear(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY);

  const unsigned tuneStart = nowStamp();
  if (me->si) dvbsi_siJudgeTune(me->si, me->requestedIds[0], me->requestedIds[1], me->requestedIds[2], 0);
  DVBC_LOG("%s[PERFORMANCE_TEST] judgeTune took %u ms\n", kTag, nowStamp() - tuneStart);
  const Listed audio = listed(service, SERVICE_PROP_AUDIO_PIDS);
  const Listed video = listed(service, SERVICE_PROP_VIDEO_PIDS);
  const Listed tags = listed(service, SERVICE_PROP_CAROUSEL_COMPONENT_TAGS);
  DVBC_LOG("%s[DvbServicePlayManager_openAV] audio count = %d\n", kTag, audio.count);
  DVBC_LOG("%s[DvbServicePlayManager_openAV] video count = %d\n", kTag, video.count);
  DVBC_LOG("%s[DvbServicePlayManager_openAV] oc count = %d\n", kTag, tags.count);

  bool done = false, avOpened = false;
  // A type 12 service without carousel tags takes the ordinary AV path below.
  if (me->requestedServiceType == 12 && tags.count > 0) {
    openDataService(me, choice, tags);
    done = true;
  } else {
    // 0 lets paddingServicePlay choose the preferred audio PID. The zeros passed to it further
    // down do the same for video and select no component tag.
    const uint16_t audioChoice =
        me->channel ? static_cast<uint16_t>(dvbcore_channelInvokeCtrl(me->channel, kChannelAudioPid, 0, 0)) : 0;
    DvbServicePlayManager_dealwith3D(me, service);
    // paddingServicePlay leaves some fields alone, such as the audio mode during time shift, so
    // values of the previous play would remain without this.
    std::memset(&me->avmplay, 0, sizeof me->avmplay);
    DvbServicePlayManager_paddingServicePlay(me, audioChoice, 0, 0);
    char page[DVB_PLAY_URL_SIZE] = "";
    // Read now, because the reset below clears the flag.
    const bool withPage = !has(me, DVB_PLAY_FLAG_NO_PAGE);
    if (withPage) {
      DvbServicePlayManager_createURL(service, me->requestedServiceType, page);
      // The page receives the order index counted from 0: an orderIndex of 3 adds "?2".
      if (me->requestedServiceType == 5 && me->orderIndex != 0) {
        const size_t at = std::strlen(page);
        std::snprintf(page + at, sizeof page - at, "?%d", me->orderIndex - 1);
      }
    }
    me->savedAudioPid = me->avmplay.service.audioPid;
    me->savedVideoPid = me->avmplay.service.videoPid;
    dvbcore_avmgr_open(static_cast<U>(me->avmsample), kKindService, reinterpret_cast<U>(&me->avmplay.service));
    avOpened = true;
    // Until then an unforced dvbplay_stopAV is deferred, so a stop that belongs to the previous
    // page does not end the new play.
    me->deadline = dvbsi_nowMs() + kMergeMs;
    if (withPage) done = dvbplay_openChannelUrl(me, me->requestedFrequency, me->requestedIds[2], page) == 1;
  }
  setLevelAndVolume(me, choice);
  DvbServicePlayManager_reset(me, 0);
  // The service whose AV now plays stays known, so that its audio can be switched while it
  // plays (the switch of the current play looks its audio list up there).
  if (avOpened) me->handleService = service;
  // With a page or data service, the opened message goes out on the next event; otherwise at once.
  // The step is set here because the reset has just zeroed it.
  if (done) {
    me->step = kStepOpened;
  } else {
    channelOpened(me);
  }
  DVBC_LOG("%s[PERFORMANCE_TEST] SERVICEPLAY_STEP_OPEN_DIRECT end:%u\n", kTag, nowStamp());
  return 0;
}

// The timer bookkeeping of the module's kind 1: the earliest of the stamps, or a clock moved.
void bookkeeping(DvbServicePlayManager *me, uintptr_t p1, uintptr_t p2) {
  // Lowers the caller's time to the manager's own stamps, where 0 means unset: from 9000, with an
  // openStamp of 8200 and a deadline of 8700, it becomes 8200.
  if (p1 == 2 && p2) {
    auto *earliest = reinterpret_cast<int64_t *>(p2);
    if (me->openStamp != 0 && me->openStamp < *earliest) *earliest = me->openStamp;
    if (me->deadline != 0 && me->deadline < *earliest) *earliest = me->deadline;
  } else if (p1 == 3) {
    // Both stamps shift by the same amount as the clock, so the time left stays the same: a
    // deadline of 10500 with a move of 2000 becomes 8500.
    const auto moved = static_cast<int64_t>(p2);
    if (me->openStamp != 0) me->openStamp -= moved;
    if (me->deadline != 0) me->deadline -= moved;
  }
}

int runStep(DvbServicePlayManager *me) {
  switch (me->step) {
    case kStepIdle:
      // Past the deadline, a stop that is still deferred is dropped, not carried out.
      if (me->deadline != 0 && dvbsi_nowMs() > me->deadline) {
        clear(me, DVB_PLAY_FLAG_STOP_DEFERRED);
        me->deadline = 0;
      }
      return 0;
    case kStepLocked:
      // The opened message goes out before the locked one, and the reset follows both.
      channelOpened(me);
      DVBC_LOG("%s[DvbServicePlayManager_step] (%d) locked channel!!\n", kTag, me->step);
      pageEvent(kChannelLocked, 0);
      DVBC_LOG("%s[DvbServicePlayManager_step] (%d) send message [_%d_] indicated that the Channel is locked!\n", kTag,
               me->step, kChannelLocked);
      DvbServicePlayManager_reset(me, 0);
      return 0;
    case kStepOpened:
      DVBC_LOG("%schannel open UVO_DVB_CHANNEL_OPEN start:%u\n", kTag, nowStamp());
      channelOpened(me);
      DVBC_LOG("%schannel open UVO_DVB_CHANNEL_OPEN end:%u\n", kTag, nowStamp());
      DvbServicePlayManager_reset(me, 0);
      return 0;
    case kStepOpenDirect: return openDirect(me);
    default: return 0;
  }
}

}  // namespace

// BUSY keeps a step from being entered again: the messages and page opens of a step may lead back
// here or to dvbplay_setStatus, and both then return 0. Kind 1 only handles the stamps; other
// kinds run the pending step.
int dvbplay_procEvent(void *record, int kind, uintptr_t p1, uintptr_t p2) {
  auto *me = static_cast<DvbServicePlayManager *>(record);
  if (!me || has(me, DVB_PLAY_FLAG_BUSY)) return 0;
  set(me, DVB_PLAY_FLAG_BUSY);
  int result = 0;
  if (kind == 1) bookkeeping(me, p1, p2);
  else result = runStep(me);
  clear(me, DVB_PLAY_FLAG_BUSY);
  return result;
}

// Records the request and, if the last open is old enough, tries it at once. Returns 0 when
// refused, 2 when the step was attempted and 3 when it waits for a later event.
int dvbplay_open(void *handle, int isService, int orderIndex, int openFlag) {
  DVBC_LOG("%s[PERFORMANCE_TEST] DvbServicePlayManager_open start:%u handle = %p service = %d\n", kTag, nowStamp(),
           handle, isService);
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!handle || !me) return 0;
  dvbplay_checkWindow(me);
  int32_t epgState = SEARCH_STATUS_STOPPED;
  if (DvbEitData_getProperty(dvbcore_getEitData(), EIT_DATA_PROP_SEARCH_STATUS, &epgState) != 0)
    epgState = SEARCH_STATUS_STOPPED;
  const int mode = dvbcore_getModuleMode();
  if (epgState != SEARCH_STATUS_STOPPED && mode != 4 && mode != 8 && mode != 1) {
    DVBC_LOG("%s[CHANNEL_NEXT] uvoEPG stop, start: %u\n", kTag, nowStamp());
    DvbSiManager_leaveEitMode(me->si);
    DVBC_LOG("%s[CHANNEL_NEXT] uvoEPG stop, end: %u\n", kTag, nowStamp());
  }
  // Drops any request still waiting, which is how the last of several quick opens wins. It also
  // clears the three flags set below, so an openFlag of 0 means a normal open with lock check and
  // page.
  DvbServicePlayManager_reset(me, 0);
  me->user = DvbUserManager_getCurrentUser();
  me->orderIndex = static_cast<uint16_t>(orderIndex);
  if (openFlag == 1) {
    set(me, DVB_PLAY_FLAG_UNLOCKED);
    clear(me, DVB_PLAY_FLAG_NO_PAGE | DVB_PLAY_FLAG_CLEAN_DELIVERIES);
  } else if (openFlag == 2) {
    clear(me, DVB_PLAY_FLAG_UNLOCKED);
    set(me, DVB_PLAY_FLAG_NO_PAGE | DVB_PLAY_FLAG_CLEAN_DELIVERIES);
  }
  void *service = nullptr;
  if (isService) {
    service = handle;
    me->handleService = service;
    // Null when the user has no channel for this service; openDirect then skips the lock check and
    // takes the volume from volumeWithoutChannel.
    me->channel = reinterpret_cast<void *>(userValue(me->user, kUserServiceChannel, reinterpret_cast<intptr_t>(service)));
    me->requestedServiceType = static_cast<uint16_t>(serviceValue<int32_t>(service, SERVICE_PROP_TYPE));
  } else {
    me->channel = handle;
    service = channelService(handle);
    me->handleService = service;
    me->requestedServiceType = static_cast<uint16_t>(channelValue(handle, kChannelType));
  }
  if (service) {
    me->requestedFrequency = serviceValue<uint32_t>(service, SERVICE_PROP_FREQUENCY);
    uint16_t ids[3] = {};
    // Read into a local array first, so a failed read leaves the ids as the reset set them.
    if (SDTService_getProperty(static_cast<SDTService *>(service), SERVICE_PROP_IDS, ids) == 0)
      std::memcpy(me->requestedIds, ids, sizeof ids);
  }
  clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED | DVB_PLAY_FLAG_OC_HAVE_AV);
  if (me->channel) dvbcore_userSetProperty(me->user, kUserCurrentChannel, reinterpret_cast<intptr_t>(me->channel));
  if (!has(me, DVB_PLAY_FLAG_NO_PAGE) || me->channel)
    ModuleDvb_setValue(nullptr, 3, reinterpret_cast<uintptr_t>(me->handleService));
  // Set before the event procedure is called, since runStep chooses its work by this value.
  me->step = kStepOpenDirect;
  // An open with flag 2 is not merged: a stamp of 0 makes the elapsed time long enough to run at
  // once.
  if (has(me, DVB_PLAY_FLAG_NO_PAGE) && has(me, DVB_PLAY_FLAG_CLEAN_DELIVERIES)) me->openStamp = 0;
  if (dvbsi_nowMs() - me->openStamp >= kMergeMs) {
    // If an event is already being handled, this returns at once and the step stays pending for a
    // later event.
    dvbplay_procEvent(me, 0, 0, 0);
    DVBC_LOG("%s[PERFORMANCE_TEST] DvbServicePlayManager_open end:%u\n", kTag, nowStamp());
    return 2;
  }
  // Each waiting open restarts the 500 ms, so a row of quick key presses runs once, after the last
  // one.
  me->openStamp = dvbsi_nowMs();
  return 3;
}

int dvbplay_quickChannel(int kind, int checkRule) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me) return 0;
  void *user = DvbUserManager_getCurrentUser();
  if (checkRule && !quickChannelAllowed()) return 0;
  // Stepping through channels works only from a play page. Elsewhere the key is left alone, and
  // this is the only case that returns 1.
  if ((kind == 1 || kind == 2 || kind == 8) && !onPlayPage(me)) return 1;
  switch (kind) {
    case 1:
    case 2: {
      DVBC_LOG("%sQUICKCHANNEL start: %u\n", kTag, nowStamp());
      // Kind 1 asks for the neighbour at +1, kind 2 for the one at -1.
      void *channel = reinterpret_cast<void *>(
          DvbUser_invokeCtrl(user, kUserChannelList, kListNeighbour, kind == 1 ? 1 : -1, 0));
      if (channel) {
        dvbcore_showChannelNumber(channelValue(channel, kChannelNumber), 0);
        openQuick(channel);
      }
      DVBC_LOG("%sQUICKCHANNEL end: %u\n", kTag, nowStamp());
      break;
    }
    case 3: dvbcore_numberDisplayOn(static_cast<uintptr_t>(userValue(user, kUserQuickChannel19))); break;
    case 4: dvbcore_numberDisplayOff(); break;
    // Reopens the channel that dvbplay_open last stored as current.
    case 5: openQuick(reinterpret_cast<void *>(userValue(user, kUserCurrentChannel))); break;
    case 6: openQuick(reinterpret_cast<void *>(userValue(user, kUserOffChannel, 1))); break;
    case 7: openQuick(reinterpret_cast<void *>(userValue(user, kUserOffChannel, 2))); break;
    case 8: {
      // The answer of the first command is the argument of the second, so the two calls must keep
      // this order.
      const intptr_t first = DvbUser_invokeCtrl(user, kUserChannelList, kListKind8First, 0, 0);
      openQuick(reinterpret_cast<void *>(DvbUser_invokeCtrl(user, kUserChannelList, kListKind8Second, first, 0)));
      break;
    }
    default: break;
  }
  return 0;
}
