// The service play manager's record, its play window and the AV controls: status, enable,
// stop and the background audio service.
#include "dvb_service_play.h"

#include "dvb_play_internal.h"

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "configure.h"
#include "dvb_delivery.h"
#include "dvb_nit.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"
#include "module_dvb.h"
#include "sdk_module.h"
#include "volume.h"

using namespace dvbplay;

// A missing configuration interface and a failed read both give 0, so callers compare the result
// without an error path. dvbplay_create stores one reading in operatorCode, while openDataService
// calls this again for a fresh one.
int32_t dvbplay::theOperator() {
  int32_t value = 0;
  ConfigureApi *api = Configure_getApi();
  if (!api || Configure_getValue(api, 2, &value) != 0) value = 0;
  return value;
}

namespace {

// The first two numbers belong to dvbcore_userChannelGetProperty and the last two to
// dvbcore_userGetProperty. The numberings are separate, so a number must stay paired with its
// call.
constexpr int kChannelAudioLevel = 8;
constexpr int kChannelAudioMode = 9;
constexpr int kUserCommonModeInForce = 12;
constexpr int kUserCommonMode = 13;

}  // namespace

// The service handle travels as an integer argument and the channel comes back the same way, hence
// the two casts. A null service is answered here without asking the user's list.
void *dvbplay::userChannelOf(const DvbServicePlayManager *me, void *service) {
  if (!service) return nullptr;
  return reinterpret_cast<void *>(
      DvbUser_invokeCtrl(me->user, kUserChannelList, kUserChannelOfService, reinterpret_cast<intptr_t>(service), 0));
}

// The channel's own level wins. The service's level is used when there is no channel or its read
// fails, and 0 when neither can answer.
int32_t dvbplay::playAudioLevel(void *channel, void *service) {
  int32_t level = 0;
  if (channel && dvbcore_userChannelGetProperty(channel, kChannelAudioLevel, &level) == 0) return level;
  // Cleared again so that nothing a failed channel read may have written can pass for the
  // service's level.
  level = 0;
  if (service && SDTService_getProperty(static_cast<SDTService *>(service), SERVICE_PROP_AUDIO_LEVEL, &level) != 0)
    level = 0;
  return level;
}

// The user's common mode, when in force, beats the channel's mode, which beats the service's sound
// channel. With the common mode in force and set to 2, a channel whose own mode is 1 still plays
// with 2. Without a channel the common mode is not consulted.
uint16_t dvbplay::playAudioMode(void *channel, void *service) {
  if (channel) {
    intptr_t common = 0, mode = 0;
    if (dvbcore_userGetProperty(nullptr, kUserCommonModeInForce, &common) == 0 && common != 0 &&
        dvbcore_userGetProperty(nullptr, kUserCommonMode, &mode) == 0)
      return static_cast<uint16_t>(mode);
    int32_t own = 0;
    if (dvbcore_userChannelGetProperty(channel, kChannelAudioMode, &own) == 0) return static_cast<uint16_t>(own);
  }
  // This property is read into a single byte, as backgroundMode does too. The zero start value is
  // the answer for a null service.
  uint8_t mode = 0;
  if (service) SDTService_getProperty(static_cast<SDTService *>(service), SERVICE_PROP_SOUND_CHANNEL, &mode);
  return mode;
}

namespace {

// 0 stands for no search, and a missing SI manager or a failed read counts as that too.
// playBackgroundAudio refuses to start on any other value.
int searchMode(const DvbServicePlayManager *me) {
  int32_t mode = 0;
  if (me->si && DvbSiManager_getProperty(me->si, kSiSearchMode, &mode) != 0) mode = 0;
  return mode;
}

// The "volume" module's table: the volume and its setter, 0 while it is absent.
const VolumeInterface *volumeTable() { return static_cast<const VolumeInterface *>(sdk_getModuleOps("volume")); }
// Reads use the user volume type while setVolume writes the device type. Passing this result to
// setVolume therefore applies the user's volume to the device instead of writing the user's value
// back.
int currentVolume() {
  const VolumeInterface *v = volumeTable();
  return v && v->volume_get_vol ? v->volume_get_vol(VOLUME_TYPE_USER) : 0;
}
void setVolume(int value) {
  const VolumeInterface *v = volumeTable();
  if (v && v->volume_set_vol) v->volume_set_vol(VOLUME_TYPE_DEVICE, value);
}

// The value is either a plain number or the address of an int32_t that receives the answer, as
// with the window state and the source count.
int avmIoctl(const DvbServicePlayManager *me, U command, U value) {
  return asInt(dvbcore_avmgr_ioctl(static_cast<U>(me->avmsample), command, value));
}
// The three flags choose which parts to close. Most callers pass 1, 1, 1, while stopMosaicAV
// passes its own choice.
int avmClose(const DvbServicePlayManager *me, U kind, int audio, int video, int pcr) {
  return asInt(dvbcore_avmgr_close(static_cast<U>(me->avmsample), kind, static_cast<U>(audio), static_cast<U>(video),
                                   static_cast<U>(pcr)));
}
// Closes the service play, falling back to the PIDs play when the AV manager has no service
// play open (-1): the result of the close that counted.
int closeService(const DvbServicePlayManager *me) {
  const int result = avmClose(me, kKindService, 1, 1, 1);
  return result == -1 ? avmClose(me, kKindPids, 1, 1, 1) : result;
}

// Creates the play window on first use. Whether there is one.
bool ensureWindow(DvbServicePlayManager *me) {
  // 0 means no window. A failed creation leaves the handle at 0, so the next call tries again.
  if (me->avmsample == 0) {
    // Registers DvbServicePlayManager_callback for the window's messages, with the record as its
    // context.
    me->avmsample = asInt(dvbcore_avmgr_createWindow(dvbcore_avmgr_getHandle(), kWindowType, 0,
                                                     reinterpret_cast<U>(me),
                                                     reinterpret_cast<U>(&DvbServicePlayManager_callback)));
  }
  return me->avmsample != 0;
}

}  // namespace

int dvbplay_checkWindow(DvbServicePlayManager *me) {
  if (!ensureWindow(me)) return 0;
  // Starts at 0, so a query that writes nothing also leads to the window being closed and created
  // anew.
  int32_t state = 0;
  avmIoctl(me, kCommandWindowState, reinterpret_cast<U>(&state));
  if (state == 0) {
    avmClose(me, kKindWindow, 1, 1, 1);
    // The handle has to be 0 before the next call, because ensureWindow creates a window only
    // then.
    me->avmsample = 0;
    ensureWindow(me);
  }
  return 1;
}

// The record is handle 2 of the DVB module. The functions here fetch it anew on each call and test
// it for null instead of keeping their own pointer.
extern "C" DvbServicePlayManager *DvbServicePlayManager_current(void) {
  return static_cast<DvbServicePlayManager *>(ModuleDvb_getHandle(2));
}

namespace {

// A module list lookup whose answer replaces the request's first words (nothing is written
// without a module, so the request words are never taken for an answer).
template <typename T>
T *moduleLookup(int command, uint32_t first, uint32_t second) {
  if (!ModuleDvb_getInstance()) return nullptr;
  uint32_t io[2] = {first, second};
  static_assert(sizeof io >= sizeof(T *));
  ModuleDvb_dvbGet(nullptr, command, io);
  T *found = nullptr;
  // A pointer fills one of the two words on a 32-bit build and both on a 64-bit one. Copying the
  // bytes works for either and avoids reading the words through a pointer of another type.
  std::memcpy(&found, io, sizeof found);
  return found;
}

}  // namespace

// The request is the service id, then the frequency. Both are needed because a service id is
// unique only within its transport stream, so two frequencies may carry the same id.
SDTService *dvbplay_moduleService(uint16_t serviceId, uint32_t frequency) {
  return moduleLookup<SDTService>(5, serviceId, frequency);
}
DeliverySystem *dvbplay_moduleDelivery(uint32_t frequency) { return moduleLookup<DeliverySystem>(11, frequency, 0); }

// ---- Creation and reset ----

void *dvbplay_create(void) {
  // The zero fill already gives the right start for the window handle, the step (0 is idle), the
  // stamps and the flags. Only fields with another empty value need setting below.
  auto *me = static_cast<DvbServicePlayManager *>(DVBC_CALLOC(1, sizeof(DvbServicePlayManager)));
  if (!me) return nullptr;
  me->si = DvbSiManager_getHandle();
  me->operatorCode = theOperator();
  // 0xFFFF marks "none" for these three. A tstvServiceId of 0 would be taken for a time-shifted
  // service by the tests against 0xFFFF.
  me->savedAudioPid = me->savedVideoPid = me->tstvServiceId = 0xFFFF;
  DVBC_LOG("%sDvbServicePlayManager : method = %s\n", kTag, "quick Channel");
  return me;
}

// The record owns the time-shift text, so that buffer goes first, while its pointer can still be
// read.
int dvbplay_destroy(void *record) {
  auto *me = static_cast<DvbServicePlayManager *>(record);
  if (!me) return 0;
  if (me->timeShiftText) DVBC_FREE(me->timeShiftText);
  DVBC_FREE(me);
  return 1;
}

// Clears the request but not what is playing: playingIds, playingFrequency, the saved PIDs and the
// PLAYING flag survive, so status queries still work after an open ends. It also sets step to 0,
// so a caller that wants a follow-up step must set it after this call.
extern "C" int DvbServicePlayManager_reset(DvbServicePlayManager *me, int) {
  if (!me) return 0;
  me->handleService = me->channel = me->user = nullptr;
  me->requestedFrequency = 0;
  // memset works on bytes, so each 16-bit id becomes 0x0101 (257), not 1 and not 0.
  std::memset(me->requestedIds, 0x01, sizeof me->requestedIds);
  me->requestedServiceType = 0xFFFF;
  clear(me, DVB_PLAY_FLAG_UNLOCKED);
  me->step = 0;
  // One-shot clean-up asked for by an open with flag 2. That open resets first and sets the flag
  // afterwards, so the deletion happens at the following reset. The flag is dropped even when
  // there is no NIT manager.
  if (has(me, DVB_PLAY_FLAG_CLEAN_DELIVERIES)) {
    void *nit = nullptr;
    if (me->si && DvbSiManager_getProperty(me->si, kSiNitManager, &nit) == 0 && nit)
      DvbNitManager_deleteNoExistDelivery(static_cast<DvbNitManager *>(nit), 0);
    clear(me, DVB_PLAY_FLAG_CLEAN_DELIVERIES);
  }
  // The flag belongs to a single open, so openDirect reads it before it calls reset.
  clear(me, DVB_PLAY_FLAG_NO_PAGE);
  // Sets the search mode back to 0, the value playBackgroundAudio needs when stopAV restarts it
  // after a reset.
  if (me->si) dvbsi_setSiProperty(me->si, kSiSearchMode, 0);
  return 1;
}

// Works on the current record. The context is only logged, so it is not dereferenced here.
extern "C" int DvbServicePlayManager_callback(void *context, int message, uintptr_t, uintptr_t) {
  DVBC_LOG("DvbServicePlayManager_callback  handle = 0x%x msg=0x%x \n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(context)), static_cast<unsigned>(message));
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me) return -1;
  // A stopped stream and a detached window both end the play. Only PLAYING is cleared, so the ids
  // and service type of the last play stay readable.
  if (message == AVM_CBF_MSG_AV_STOPED || message == AVM_CBF_MSG_DETACH) {
    clear(me, DVB_PLAY_FLAG_PLAYING);
    DVBC_LOG("DvbServicePlayManager_callback  avm playing stoped! \n");
  }
  return 0;
}

// ---- Status ----

int dvbplay_getStatus(int kind, void *out) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me || !out) return 0;
  int32_t value = 0;
  switch (kind) {
    // The frequency outlives the play in the record, so the flag decides whether it is reported or
    // 0.
    case 1: value = has(me, DVB_PLAY_FLAG_PLAYING) ? static_cast<int32_t>(me->playingFrequency) : 0; break;
    // openDirect stores the requested service type in preUrlStatus. 12 is the type it sends to
    // openDataService when the service has carousel tags.
    case 2: value = me->preUrlStatus == 12 ? 1 : 0; break;
    // CHECKED is set when openDirect starts its work and cleared by a full stop. Unlike kind 1,
    // this answer therefore survives a stop message from the AV manager.
    case 3: value = has(me, DVB_PLAY_FLAG_CHECKED) ? me->playingServiceType : 0; break;
    default: DVBC_LOG("%sDvbServicePlayManager_getStatus into default ERROR\n", kTag); return 0;
  }
  // The caller must provide four bytes. Copying them puts no alignment demand on the address.
  std::memcpy(out, &value, sizeof value);
  return 1;
}

namespace {

// Status 4: the time-shift page text, kept in an owned buffer grown as needed.
void setTimeShiftText(DvbServicePlayManager *me, const char *text) {
  // Null empties the text but keeps the buffer for the next one.
  if (!text) {
    if (me->timeShiftText) me->timeShiftText[0] = '\0';
    return;
  }
  // The terminator is counted: "abc" needs 4 and fits a capacity of 4, while "abcd" needs 5 and
  // gets a new buffer. The old buffer is freed before the copy, so the text passed in must not
  // point into it.
  const size_t need = std::strlen(text) + 1;
  if (!me->timeShiftText || static_cast<size_t>(me->timeShiftCapacity) < need) {
    if (me->timeShiftText) DVBC_FREE(me->timeShiftText);
    // Zeroed before the allocation, so that a failure leaves a null pointer together with a
    // capacity of 0.
    me->timeShiftCapacity = 0;
    me->timeShiftText = static_cast<char *>(DVBC_MALLOC(need));
    if (!me->timeShiftText) return;
    me->timeShiftCapacity = static_cast<int32_t>(need);
  }
  std::memcpy(me->timeShiftText, text, need);
}

// Status 5: a page finished loading.
void pageLoaded(DvbServicePlayManager *me, const char *url) {
  // With this flag set, the load uses up the flag and any deferred stop. AV is then stopped only
  // if the page is not the last opened one and is the time-shift page; both comparisons ignore
  // case.
  if (has(me, DVB_PLAY_FLAG_PAGE_OPENED)) {
    clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED);
    if (url && strcasecmp(url, me->lastOpenedUrl) != 0 && me->timeShiftText && strcasecmp(url, me->timeShiftText) == 0)
      dvbplay_stopAV(1);
  } else if (has(me, DVB_PLAY_FLAG_STOP_DEFERRED)) {
    // Forced, because an ordinary stop could defer itself again while a step is pending.
    dvbplay_stopAV(1);
  } else if (me->step != 0) {
    DVBC_LOG("%s TODO perhaps to filled it!!!\n", kTag);
  }
}

// Status 6 with null: the background audio is forgotten.
void forgetBackgroundAudio(DvbServicePlayManager *me) {
  // Wiped before the stop below: stopAV ends by restarting the background audio, and a frequency
  // of 0 makes that attempt return at once.
  me->backGroundFreq = 0;
  me->backGroundServiceId = 0;
  me->backGroundAudioLevel = me->backGroundAudioMode = 0;
  DVBC_LOG("%s[DVB_SERVICEPLAY_PLAY_BACKGROUND_AUDIO] me->flag_playing = %d, me->flag_background_audio = %d.\n", kTag,
           has(me, DVB_PLAY_FLAG_PLAYING) ? 1 : 0, has(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO) ? 1 : 0);
  // While a main service plays, only the bookkeeping is dropped and its AV is left alone.
  if (!has(me, DVB_PLAY_FLAG_PLAYING) && has(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO)) {
    clear(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO);
    dvbplay_stopAV(1);
  }
  clear(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO | DVB_PLAY_FLAG_BACKGROUND_OC_CHANGED);
}

}  // namespace

int dvbplay_setStatus(int kind, uintptr_t value) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  // The BUSY flag is shared with dvbplay_procEvent. A status that arrives while a step runs is
  // refused with 0, not queued.
  if (!me || has(me, DVB_PLAY_FLAG_BUSY)) return 0;
  set(me, DVB_PLAY_FLAG_BUSY);
  int result = 1;
  switch (kind) {
    case 4: setTimeShiftText(me, reinterpret_cast<const char *>(value)); break;
    case 5: pageLoaded(me, reinterpret_cast<const char *>(value)); break;
    case 6:
      // A nonzero value replays the remembered service, with the four values that the last
      // accepted playBackgroundAudio or openDataService stored.
      if (value) {
        DvbServicePlayManager_playBackgroundAudio(me->backGroundFreq, me->backGroundServiceId, me->backGroundAudioMode,
                                                  me->backGroundAudioLevel);
        set(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO);
      } else {
        forgetBackgroundAudio(me);
      }
      break;
    case 7:
      // 0 is ignored, so it does not end time shift. The value that does is 0xFFFF, the "none"
      // mark.
      if (value) {
        me->tstvServiceId = static_cast<uint16_t>(value);
        DVBC_LOG("%s[DVB_SERVICEPLAY_SET_TSTV_SERVICEID] me->tstv_serviceid = %d\n", kTag, me->tstvServiceId);
      }
      break;
    case 8: break;
    default:
      // This path returns early and so has to release BUSY itself; otherwise later statuses and
      // events would be refused.
      clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_BUSY);
      DVBC_LOG("%sDvbServicePlayManager_setStatus into default ERROR\n", kTag);
      return 0;
  }
  clear(me, DVB_PLAY_FLAG_BUSY);
  return result;
}

// ---- Enable and stop ----

extern "C" int DvbServicePlayManager_enableAV(int which, int enable) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me || (which != 1 && which != 2)) return 0;
  ensureWindow(me);
  // Background audio counts as playing here, since it uses the same window.
  const bool playing = has(me, DVB_PLAY_FLAG_PLAYING) || has(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO);
  // Bit 1 carries the enable and bit 0 says that nothing plays: enabling gives 2 during a play and
  // 3 without one, disabling gives 0 and 1.
  const U value = enable ? (playing ? 2 : 3) : (playing ? 0 : 1);
  DVBC_LOG("%s[DvbServicePlayManager_enableAV] flagAudio = %d, flagEnable= %d, me->flag_playing = %d\n", kTag,
           which == 1 ? 1 : 0, enable ? 1 : 0, has(me, DVB_PLAY_FLAG_PLAYING) ? 1 : 0);
  avmIoctl(me, which == 1 ? kCommandAudioEnable : kCommandVideoEnable, value);
  return 1;
}

namespace {

void restartBackgroundAudio(DvbServicePlayManager *me) {
  if (has(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO))
    DvbServicePlayManager_playBackgroundAudio(me->backGroundFreq, me->backGroundServiceId, me->backGroundAudioMode,
                                              me->backGroundAudioLevel);
}

}  // namespace

// A forced stop goes straight to the full stop. An unforced one may be swallowed, deferred or
// reduced to a clean-up, and the full stop is what returns 1 at the end.
int dvbplay_stopAV(int force) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me) return 0;
  ensureWindow(me);
  if (me->si) dvbsi_setSiProperty(me->si, kSiPlayStatus, 0);
  DVBC_LOG("%s[DvbServicePlayManager_stopAV] step: %d, playing: %d\n", kTag, me->step,
           has(me, DVB_PLAY_FLAG_PLAYING) ? 1 : 0);
  if (!force) {
    // A stop that meets an opened page is swallowed once. The flag is cleared, so the next stop is
    // judged by the tests below.
    if (has(me, DVB_PLAY_FLAG_PAGE_OPENED)) {
      clear(me, DVB_PLAY_FLAG_PAGE_OPENED);
      return 0;
    }
    // Deferred while an open is under way or its grace time runs. With AV opened at 10000 the
    // deadline is 10500: a stop at 10500 is still deferred, one at 10501 goes on. pageLoaded may
    // carry it out, or runStep drops it once the deadline has passed.
    if (me->step != 0 || (me->deadline != 0 && dvbsi_nowMs() <= me->deadline)) {
      set(me, DVB_PLAY_FLAG_STOP_DEFERRED);
      return 0;
    }
    if (!has(me, DVB_PLAY_FLAG_PLAYING)) {
      clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED);
      me->deadline = 0;
      restartBackgroundAudio(me);
      int32_t sources = 0;
      avmIoctl(me, kCommandSourceCount, reinterpret_cast<U>(&sources));
      if (sources > 0) {
        if (avmClose(me, kKindService, 1, 1, 1) == -1) return avmClose(me, kKindPids, 1, 1, 1);
      }
      return 0;
    }
  }
  DVBC_LOG("%s[DvbServicePlayManager_stopAV] full stop in, time = %lld\n", kTag, static_cast<long long>(dvbsi_nowMs()));
  me->savedAudioPid = me->savedVideoPid = 0xFFFF;
  clear(me, DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED | DVB_PLAY_FLAG_OC_HAVE_AV);
  me->deadline = 0;
  // Must come before the reset, which sets the user to null.
  DvbUser_invokeCtrl(me->user, kUserChannelList, kUserForgetPlaying, 0, 0);
  if (const auto ioctrl = dvbsi_parts()->appMgrIoctrl) ioctrl(kEngineCurrentService, 0);
  closeService(me);
  avmIoctl(me, kCommandAudioLevel, 0);
  DvbServicePlayManager_reset(me, 0);
  // The reset leaves these two flags alone, so the full stop clears them itself.
  clear(me, DVB_PLAY_FLAG_PLAYING | DVB_PLAY_FLAG_CHECKED);
  set(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY);
  // Comes last because it opens the background service in the window just closed, and needs the
  // search mode that the reset has set to 0.
  restartBackgroundAudio(me);
  DVBC_LOG("%s[DvbServicePlayManager_stopAV] full stop out, time = %lld\n", kTag, static_cast<long long>(dvbsi_nowMs()));
  return 1;
}

// Stops the chosen parts and marks only their saved PIDs as none: with audio 1 and video 0,
// savedVideoPid keeps its value. The PLAYING flag is not touched.
extern "C" int DvbServicePlayManager_stopMosaicAV(int audio, int video, int pcr) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me) return 0;
  if (audio) me->savedAudioPid = 0xFFFF;
  if (video) me->savedVideoPid = 0xFFFF;
  DVBC_LOG("%s[DvbServicePlayManager_stopMosaicAV] stop a/v/p: %d/%d/%d, playing: %d\n", kTag, audio, video, pcr,
           has(me, DVB_PLAY_FLAG_PLAYING) ? 1 : 0);
  if (ensureWindow(me)) avmClose(me, kKindService, audio, video, pcr);
  return 1;
}

// ---- Background audio ----

namespace {

// The transport part of the request from the delivery of `frequency`: 0x43 (satellite) type 2,
// 0x44 (cable, also when the module has no delivery) type 1, anything else type 0 and logged.
void fillTransportKind(DVBServicePlay *play, uint32_t frequency, const char *who) {
  // The cable kind stays in force when there is no delivery. For an unknown kind nothing is
  // written to the request, so the type 0 comes from the caller having zeroed it.
  uint32_t kind = 0x44;
  if (DeliverySystem *delivery = dvbplay_moduleDelivery(frequency)) DeliverySystem_getProperty(delivery, 2, &kind);
  if (kind == 0x43 || kind == 0x44) {
    play->transportType = kind == 0x43 ? 2 : 1;
    play->frequency = frequency;
  } else {
    DVBC_LOG("%s[%s]  error unknow network Type = %d\n", kTag, who, static_cast<int>(kind));
  }
}

}  // namespace

extern "C" int DvbServicePlayManager_playBackgroundAudio(uint32_t frequency, uint16_t serviceId, int audioMode,
                                                         int audioLevel) {
  DVBC_LOG("%s[DvbServicePlayManager_playBackgroundAudio] frequency = %u, service id = %d, mode = %d, level = %d\n", kTag,
           static_cast<unsigned>(frequency), serviceId, audioMode, audioLevel);
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me || frequency == 0 || serviceId == 0) return 0;
  // Refused during a search, because the code below would ask for a tune in the middle of it.
  if (const int mode = searchMode(me); mode != 0) {
    DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    DVBC_LOG("%s[DvbServicePlayManager_playBackgroundAudio] search status = %d\n", kTag, mode);
    return 0;
  }
  ensureWindow(me);
  SDTService *service = dvbplay_moduleService(serviceId, frequency);
  if (!service) return 0;
  // Stored only once the service is found, so a failed lookup keeps the earlier background
  // service. Level and mode are kept as single bytes.
  me->backGroundFreq = frequency;
  me->backGroundServiceId = serviceId;
  me->backGroundAudioLevel = static_cast<uint8_t>(audioLevel);
  me->backGroundAudioMode = static_cast<uint8_t>(audioMode);
  uint16_t audio[1 + 32] = {};
  SDTService_getProperty(service, SERVICE_PROP_AUDIO_PIDS, audio);
  // The first word is the count and the second the first PID; 0x1FFF is the null packet PID of
  // MPEG transport streams. Such a service is accepted and remembered, but nothing is opened.
  if (audio[0] == 0 || audio[1] == 0x1FFF) return 1;
  set(me, DVB_PLAY_FLAG_BACKGROUND_AUDIO | DVB_PLAY_FLAG_OC_HAVE_AV);
  uint16_t ids[3] = {};
  SDTService_getProperty(service, SERVICE_PROP_IDS, ids);
  // Taken before the open and applied after it, so the device ends at the user's volume whatever
  // the open and the level command did to it.
  const int volume = currentVolume();
  // The record is shared with the main play. Zeroing it removes that play's video PID, PCR PID and
  // CA lists, leaving an audio-only request.
  std::memset(&me->avmplay, 0, sizeof me->avmplay);
  DVBServicePlay &play = me->avmplay.service;
  play.originalNetworkId = ids[0];
  play.transportStreamId = ids[1];
  play.serviceId = ids[2];
  fillTransportKind(&play, frequency, "DvbServicePlayManager_playBackgroundAudio");
  play.audioPid = audio[1];
  play.audioMode = static_cast<uint16_t>(audioMode);
  // Tuning is requested before the open, so that the AV manager is not started ahead of the
  // request for its transport.
  if (me->si) dvbsi_siJudgeTune(me->si, ids[0], ids[1], ids[2], 0);
  dvbcore_avmgr_open(static_cast<U>(me->avmsample), kKindService, reinterpret_cast<U>(&play));
  avmIoctl(me, kCommandAudioLevel, static_cast<U>(audioLevel));
  setVolume(volume);
  return 1;
}

int dvbplay_openServicePlay(const DVBServicePlay *request) {
  DvbServicePlayManager *me = DvbServicePlayManager_current();
  if (!me || !request || !ensureWindow(me)) return 0;
  // The AV manager is given the address of the record's own copy, not of the caller's request.
  // Flags and playing ids are left to the caller.
  me->avmplay.service = *request;
  dvbcore_avmgr_open(static_cast<U>(me->avmsample), kKindService, reinterpret_cast<U>(&me->avmplay.service));
  return 1;
}

extern "C" int DvbServicePlayManager_playIpChannelAudio(void) {
  DVBC_LOG("%s[DvbServicePlayManager_playIpChannelAudio] in/out.\n", kTag);
  return 0;
}
