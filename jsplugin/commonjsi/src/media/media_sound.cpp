// "media.sound": volume and mute through the volume module ("volume"), and the sound mode,
// surround, subwoofer, balance and equaliser through the AV manager's main video window, the
// settings that survive a restart kept in the settings store. The sound mode belongs to the
// current channel when the user database says so (its user and channel records), else it is
// the box's global mode "AudoMode".
//
// Threads: the middleware thread. Nothing is locked here.
#include "media_settings_internal.h"

#include "dvbc_user.h"
#include "js_tables.h"
#include "sdk_module.h"
#include "tavrix/tavrix_internal.h"
#include "vod/vod_internal.h"
#include "volume.h"

#include <cstring>

namespace {

constexpr int kIoctlSetMode = 43, kIoctlSetEqualizer = 49, kIoctlSetSrs = 66, kIoctlSetSubwoofer = 68,
              kIoctlSetSubwooferVolume = 69, kIoctlSetTrackBalance = 70;
constexpr size_t kModeWordMax = DVB_USER_SOUND_MODE_SIZE - 1;
constexpr size_t kEqualizerTextMax = 127;
constexpr size_t kMuteTextMax = 15;

// Sound modes: the stored code is the row; words compare with their case.
constexpr const char *kSoundModes[] = {"stereo", "left", "right", "mix", "reverse"};

JSClassRef g_soundClass = nullptr;

const VolumeInterface *volume() { return static_cast<const VolumeInterface *>(sdk_getModuleOps("volume")); }

JSValueRef number(JSContextRef ctx, int value) { return jscore_value_make_number(ctx, value); }

void sendIoctl(int code, uintptr_t value) {
  const int sample = vodjs::mainSample();
  if (sample) vodjs::avIoctl(sample, code, value);
}
void sendIoctl(int code, int value) { sendIoctl(code, static_cast<uintptr_t>(static_cast<intptr_t>(value))); }

// Whose sound mode a read or write is: the user's channel's while it plays and the user has not
// asked for one mode everywhere, else the global one.
struct SoundModeOwner {
  DvbUserRecord user{};
  bool hasUser = false;
  BrellianChannel channel{};
  bool hasChannel = false;
  bool global = true;
};

SoundModeOwner soundModeOwner() {
  SoundModeOwner owner;
  owner.hasUser = User_getCurrentUser(&owner.user) == 1;
  // Kind 0: the channel the user starts on and is on now.
  const BrellianChannelRequest current{};
  owner.hasChannel = owner.hasUser && User_getSpecialChannel(owner.user.id, &owner.channel, &current) == 1;
  const int control = owner.hasUser && (owner.user.flags & DVB_USER_SOUND_MODE_CONTROL) ? 1 : 0;
  const int playing = owner.hasChannel && (owner.channel.flags & BRELLIAN_CHANNEL_PLAYING) ? 1 : 0;
  MEDIA_LOG("MEDIA_SOUND_PROP_mode, soundmodectrl = %d, playing = %d\n", control, playing);
  owner.global = !playing || control;
  return owner;
}

void copyWord(char (&field)[DVB_USER_SOUND_MODE_SIZE], const std::string &word) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, word.data(), std::min(word.size(), kModeWordMax));
}

// A number truncated to an integer; other kinds of value are refused.
bool intValue(JSContextRef ctx, JSValueRef value, int *out) {
  if (!jscore_value_is_number(ctx, value)) return false;
  *out = vodjs::intOf(ctx, value);
  return true;
}

// An on/off setting: any number is stored and sent as given, one other than 0 or 1 logged first.
bool putSwitch(JSContextRef ctx, JSValueRef value, const char *name, int code, const char *invalidLine) {
  int on = 0;
  if (!intValue(ctx, value, &on)) return false;
  if (on != 0 && on != 1) MEDIA_LOG(invalidLine, on);
  mediaset::storeInt(name, on);
  sendIoctl(code, on);
  return true;
}

// A level clamped to [low, high], stored, then sent.
bool putClamped(JSContextRef ctx, JSValueRef value, int low, int high, const char *name, int code) {
  int level = 0;
  if (!intValue(ctx, value, &level)) return false;
  level = mediaset::clamp(level, low, high);
  mediaset::storeInt(name, level);
  sendIoctl(code, level);
  return true;
}

}  // namespace

namespace mediaset {

JSClassRef soundClass() {
  if (!g_soundClass) g_soundClass = jscore_class_create(&ksoundDefinition);
  return g_soundClass;
}

void releaseSoundClass() {
  if (g_soundClass) jscore_class_release(g_soundClass);
  g_soundClass = nullptr;
}

}  // namespace mediaset

JSValueRef sound_get_isMute(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const VolumeInterface *v = volume();
  return number(ctx, v && v->volume_get_mute && v->volume_get_mute() ? 1 : 0);
}

bool sound_set_isMute(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  int wanted = 0;
  if (!mediaset::numberOrDecimal(ctx, value, kMuteTextMax, &wanted)) return false;
  const VolumeInterface *v = volume();
  const int muted = v && v->volume_get_mute ? v->volume_get_mute() : 0;
  MEDIA_LOG("MEDIA_SOUND_PROP_isMute %d. last mute=%d \n", wanted, muted);
  if (wanted != 0) {
    if (!muted) mediaset::volumeControl("mute");
  } else {
    mediaset::volumeControl("resume");
  }
  return true;
}

JSValueRef sound_get_value(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const VolumeInterface *v = volume();
  return number(ctx, v && v->volume_get_vol ? v->volume_get_vol(VOLUME_TYPE_USER) : 0);
}

bool sound_set_value(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  int level = 0;
  if (!intValue(ctx, value, &level)) return false;
  const VolumeInterface *v = volume();
  if (v && v->volume_set_vol) v->volume_set_vol(VOLUME_TYPE_USER, mediaset::clamp(level, 0, 100));
  return true;
}

JSValueRef sound_get_mode(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  const SoundModeOwner owner = soundModeOwner();
  if (!owner.global) {
    const char *field = owner.channel.audioModeName;
    return jscore_value_make_string_utf8(ctx, std::string(field, strnlen(field, sizeof owner.channel.audioModeName)).c_str());
  }
  const int code = mediaset::storedInt("AudoMode");
  const bool known = code >= 0 && code < static_cast<int>(std::size(kSoundModes));
  return jscore_value_make_string_utf8(ctx, kSoundModes[known ? code : 0]);
}

bool sound_set_mode(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  if (!jscore_value_is_string(ctx, value)) return false;
  const std::string word = vodjs::utf8Text(ctx, value, 63);
  int code = 0;
  for (size_t i = 0; i < std::size(kSoundModes); ++i)
    if (word == kSoundModes[i]) code = static_cast<int>(i);
  sendIoctl(kIoctlSetMode, code);
  const std::string kept = tavrix::cutUtf8(word, kModeWordMax);
  SoundModeOwner owner = soundModeOwner();
  if (owner.global) {
    mediaset::storeInt("AudoMode", code);
    if (owner.hasUser) {
      copyWord(owner.user.audioModeName, kept);
      if (owner.user.id) User_updateUser(&owner.user);
    }
  } else {
    copyWord(owner.channel.audioModeName, kept);
    if (owner.channel.channelId) UserChannel_update(&owner.channel);
  }
  return true;
}

JSValueRef sound_get_SRS(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, mediaset::storedInt("Sound_SRS"));
}

bool sound_set_SRS(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putSwitch(ctx, value, "Sound_SRS", kIoctlSetSrs, "Error!!! Put media.sound.SRS: invalid value:%d!\n");
}

JSValueRef sound_get_subWoof(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, mediaset::storedInt("Sound_subWoof"));
}

bool sound_set_subWoof(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putSwitch(ctx, value, "Sound_subWoof", kIoctlSetSubwoofer, "Error!!! Put media.sound.subWoof: invalid value!\n");
}

JSValueRef sound_get_subWoofVolume(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, mediaset::storedInt("Sound_subWoofVolume"));
}

bool sound_set_subWoofVolume(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putClamped(ctx, value, 0, 100, "Sound_subWoofVolume", kIoctlSetSubwooferVolume);
}

JSValueRef sound_get_trackBalance(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, mediaset::storedInt("Sound_trackBalance"));
}

bool sound_set_trackBalance(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  return putClamped(ctx, value, -50, 50, "Sound_trackBalance", kIoctlSetTrackBalance);
}

JSValueRef sound_call_up(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  mediaset::volumeControl("+");
  return number(ctx, 1);
}

JSValueRef sound_call_down(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  mediaset::volumeControl("-");
  return number(ctx, 1);
}

JSValueRef sound_call_mute(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  mediaset::volumeControl("mute");
  return number(ctx, 1);
}

JSValueRef sound_call_resume(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  mediaset::volumeControl("resume");
  return number(ctx, 1);
}

JSValueRef sound_call_setEqualizer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                   JSValueRef *) {
  int32_t pair[2] = {0, 0};
  for (size_t i = 0; i < 2; ++i) {
    JSValueRef value = i < argc ? argv[i] : nullptr;
    int read = 0;
    if (!mediaset::numberOrDecimal(ctx, value, kEqualizerTextMax, &read)) {
      MEDIA_LOG("UNKNOWN TYPE%d\n", value ? jscore_value_get_type(ctx, value) : JSBRIDGE_TYPE_UNDEFINED);
      pair[0] = pair[1] = 0;
      break;
    }
    pair[i] = read;
  }
  sendIoctl(kIoctlSetEqualizer, reinterpret_cast<uintptr_t>(pair));
  return number(ctx, 1);
}

JSValueRef sound_call_getEqualizer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return number(ctx, 1);
}
