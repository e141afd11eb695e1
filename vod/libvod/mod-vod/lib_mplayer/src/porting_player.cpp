// The porting media player: the platform's own whole-stream player behind the AV manager's
// media-player window (type 4), driven with the manager's player commands. Its events reach
// the page either from this sub-player (play and seek results) or, with
// "use-porting-send-message" "yes", from the AV manager's window callback only.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "avmgr.h"
#include "m_player_internal.h"
#include "sdk_ini.h"
#include "sdk_module.h"

#define LOCAL_LOG(...) MPLAYER_LOG("[VOD][MPLAYER][LOCAL_PLAYER]" __VA_ARGS__)

namespace {

using U = uintptr_t;

constexpr uint32_t kPaused = 1u;
constexpr uint32_t kPlaying = 2u;
constexpr int kPageMessage = 257;
constexpr size_t kOpenTextSize = 4096;
enum PageCode {
  kPlaySuccess = 5205,
  kPlayFailed = 5206,
  kPauseSuccess = 5234,
  kSeekStart = 5235,
  kSeekDone = 5236,
};

std::atomic<MPlayerInstance *> g_current{nullptr};
std::atomic<bool> g_avmEvents{false};
// The property texts the page reads back (one player at a time).
char g_timeText[32];
char g_statusText[16];

const AvmgrInterface *avmgr() { return static_cast<const AvmgrInterface *>(sdk_getModuleOps("avmgr")); }
// The "volume" table's slots, in order.
struct VolumeInterface {
  int (*volume_control)(const char *controller);
  int (*volume_set_vol)(int type, int value);
  int (*volume_get_vol)(int type);
  int (*volume_get_mute)(void);
};
constexpr int VOLUME_TYPE_DEVICE = 3;
const VolumeInterface *volumeTable() { return static_cast<const VolumeInterface *>(sdk_getModuleOps("volume")); }

MPlayerPlayRecord *recordOf(MPlayerInstance *instance) {
  MPlayerPlayRecord *r = instance ? m_player_get_play_record(instance) : nullptr;
  if (!r) MPLAYER_FAILED();
  return r;
}
int sampleOf(const MPlayerPlayRecord &r) { return static_cast<int>(reinterpret_cast<intptr_t>(r.handle)); }

int command(const MPlayerPlayRecord &r, int code, U argument) {
  const AvmgrInterface *avm = avmgr();
  return avm && avm->ioctl ? avm->ioctl(sampleOf(r), code, argument) : -1;
}
int windowCommand(const MPlayerPlayRecord &r, int code, U argument) {
  const AvmgrInterface *avm = avmgr();
  return avm && avm->windowCtl ? avm->windowCtl(sampleOf(r), code, argument) : -1;
}
// The player commands' record: {url text, position text}.
int playCommand(const MPlayerPlayRecord &r, int code, const char *position) {
  U words[2] = {reinterpret_cast<U>(r.url), reinterpret_cast<U>(position)};
  return command(r, code, reinterpret_cast<U>(words));
}

bool isYes(const char *value) { return value && strcasecmp(value, "yes") == 0; }

// "h:m:s" as its seconds; any other text as it is.
std::string seekText(const char *position) {
  if (!std::strchr(position, ':')) return position;
  int h = 0, m = 0, s = 0;
  std::sscanf(position, "%d:%d:%d", &h, &m, &s);
  return std::to_string(static_cast<long long>(h) * 3600 + static_cast<long long>(m) * 60 + s);
}

// A time command's seconds since 1970 as local "YYYYMMDDThhmmss" in the process-wide text.
int timeText(const MPlayerPlayRecord &r, int code, void *out, const char *label) {
  int32_t seconds = 0;
  const int result = command(r, code, reinterpret_cast<U>(&seconds));
  const time_t t = seconds;
  struct tm local {};
  localtime_r(&t, &local);
  std::snprintf(g_timeText, sizeof g_timeText, "%d%02d%02dT%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  LOCAL_LOG("%s = %s\n", label, g_timeText);
  if (out) *static_cast<const char **>(out) = g_timeText;
  return result;
}

const char *statusName(int status) {
  switch (status) {
    case 0: return "play";
    case 1: return "stop";
    case 2: return "pause";
    case 3: return "backward";
    case 4: return "forward";
    case 5: return "slow";
    default: return "none";
  }
}

int logged(int result, const char *what) {
  if (result == -1) LOCAL_LOG("get %s failed\n", what);
  else LOCAL_LOG("get %s success\n", what);
  return result;
}

}  // namespace

extern "C" {

int local_player_send_to_page(MPlayerInstance *instance, int event, int p1, int p2) {
  if (!g_avmEvents.load()) m_player_send_to_page(instance, event, p1, p2);
  return 0;
}

int local_player_on_avm_event(void *, int code, uintptr_t, uintptr_t p2) {
  MPlayerInstance *current = g_current.load();
  if (g_avmEvents.load() && current) m_player_send_to_page(current, kPageMessage, code, static_cast<int>(p2));
  return 0;
}

int local_player_open(MPlayerInstance *instance, const char *url, int sourceType) {
  MPlayerPlayRecord *r = recordOf(instance);
  const AvmgrInterface *avm = avmgr();
  if (!r || !url) return -1;
  const bool avmEvents = isYes(sdk_ini_getString("use-porting-send-message"));
  g_current.store(instance);
  r->sourceType = sourceType;
  if (!avm || !avm->getHandle || !avm->createWindow || !avm->open) {
    r->portingState &= ~kPlaying;
    MPLAYER_LOG("[VOD] AVManager_open(MEDIAPLAYER) failed\n");
    return -1;
  }
  const int sample = avm->createWindow(avm->getHandle(), AVM_TYPE_PLAYER, 0, instance, local_player_on_avm_event);
  r->handle = reinterpret_cast<void *>(static_cast<intptr_t>(sample));
  const char *suffix = sourceType == 1 ? "&third_mplay_type=VOD"
                       : sourceType == 3 ? "&third_mplay_type=LiveTV"
                       : sourceType == 2 ? "&third_mplay_type=TSTV"
                                         : "";
  char text[kOpenTextSize];
  std::snprintf(text, sizeof text, "%s%s", url, suffix);
  U openRecord[2] = {reinterpret_cast<U>(text), 0};
  const int result = avm->open(sample, AVM_SERVICEPLAY_PLAYER, openRecord);
  if (result == -1) {
    r->portingState &= ~kPlaying;
    MPLAYER_LOG("[VOD] AVManager_open(MEDIAPLAYER) failed\n");
  } else {
    r->portingState &= ~kPaused;
    r->trick = 0;
    r->portingState |= kPlaying;
    MPLAYER_LOG("[VOD] AVManager_open(MEDIAPLAYER) success\n");
  }
  g_avmEvents.store(avmEvents);
  return result;
}

int local_player_close(MPlayerInstance *instance) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  const AvmgrInterface *avm = avmgr();
  const int sample = sampleOf(*r);
  const int result = avm && avm->close ? avm->close(sample, AVM_SERVICEPLAY_PLAYER, 1, 1, 1) : -1;
  if (avm && avm->closeSample && avm->getHandle) avm->closeSample(avm->getHandle(), sample);
  r->portingState &= ~(kPaused | kPlaying);
  r->trick = 0;
  g_current.store(nullptr);
  if (result == -1) MPLAYER_LOG("[VOD]AVManager_close(MEDIAPLAYER) failed\n");
  else MPLAYER_LOG("[VOD]AVManager_close(MEDIAPLAYER) success\n");
  return result;
}

int local_player_play(MPlayerInstance *instance, int speed) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  int result;
  if (speed == 1) {
    if ((r->portingState & kPaused) || r->trick) {
      result = playCommand(*r, AVM_IOCTL_PLAYER_RESUME, nullptr);
    } else {
      result = playCommand(*r, AVM_MEDIAPLAYER_PLAY, nullptr);
      r->portingState |= kPlaying;
    }
  } else {
    r->trick = 1;
    result = command(*r, speed > 1 ? AVM_IOCTL_PLAYER_FORWARD : AVM_IOCTL_PLAYER_REWIND, static_cast<U>(speed));
  }
  local_player_send_to_page(instance, kPageMessage, result == 0 ? kPlaySuccess : kPlayFailed, 0);
  return result;
}

int local_player_pause(MPlayerInstance *instance) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  const int result = command(*r, AVM_IOCTL_PLAYER_PAUSE, 0);
  r->portingState |= kPaused;
  if (result == -1) {
    MPLAYER_LOG("[VOD]AVManager_pause(MEDIAPLAYER) failed\n");
  } else {
    MPLAYER_LOG("[VOD]AVManager_pause(MEDIAPLAYER) success\n");
    local_player_send_to_page(instance, kPageMessage, kPauseSuccess, 0);
  }
  return result;
}

int local_player_seek(MPlayerInstance *instance, const char *position, int) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r || !position) {
    if (r) MPLAYER_FAILED();
    return -1;
  }
  const std::string text = seekText(position);
  MPLAYER_LOG("[VOD]local_player_seek, seek pos=%s\n", text.c_str());
  int result;
  if (r->portingState & kPlaying) {
    local_player_send_to_page(instance, kPageMessage, kSeekStart, 0);
    result = command(*r, AVM_IOCTL_PLAYER_SEEK, reinterpret_cast<U>(text.c_str()));
    if (result == 0) {
      local_player_send_to_page(instance, kPageMessage, kPlaySuccess, 0);
      local_player_send_to_page(instance, kPageMessage, kSeekDone, 0);
    } else {
      local_player_send_to_page(instance, kPageMessage, kPlayFailed, 0);
    }
  } else {
    result = playCommand(*r, AVM_MEDIAPLAYER_PLAY, text.c_str());
    r->portingState |= kPlaying;
    local_player_send_to_page(instance, kPageMessage, result == 0 ? kPlaySuccess : kPlayFailed, 0);
  }
  r->portingState &= ~kPaused;
  return result;
}

int local_player_get_property(MPlayerInstance *instance, int prop, void *out) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  LOCAL_LOG("local_player_get_property prop=%d value=0x%x\n", prop, static_cast<unsigned>(reinterpret_cast<U>(out)));
  const U o = reinterpret_cast<U>(out);
  switch (prop) {
    case 1: {
      if (!out) {
        LOCAL_LOG("get rate failed\n");
        return -1;
      }
      const int result = command(*r, AVM_IOCTL_PLAYER_GET_RATE, o);
      if (result == -1) LOCAL_LOG("get rate failed\n");
      else LOCAL_LOG("get rate success rate = %d\n", *static_cast<int *>(out));
      return result;
    }
    case 4: return logged(command(*r, AVM_IOCTL_PLAYER_GET_DURATION, o), "duration");
    case 10: return logged(command(*r, AVM_IOCTL_PLAYER_GET_POSITION, o), "position");
    case 12: return timeText(*r, AVM_IOCTL_PLAYER_GET_POSITION, out, "TSTVPresentTime");
    case 13: return timeText(*r, AVM_IOCTL_PLAYER_GET_STARTTIME, out, "TSTVStartTime");
    case 14: return timeText(*r, AVM_IOCTL_PLAYER_GET_ENDTIIME, out, "TSTVEndTime");
    case 15: {
      int32_t status = -1;
      const int result = logged(command(*r, AVM_IOCTL_PLAYER_GET_STATUS, reinterpret_cast<U>(&status)), "status");
      std::snprintf(g_statusText, sizeof g_statusText, "%s", statusName(status));
      if (out) *static_cast<const char **>(out) = g_statusText;
      return result;
    }
    case 19: {
      char type[64] = {};
      const int result = logged(command(*r, AVM_IOCTL_PLAYER_GET_TYPE, reinterpret_cast<U>(type)), "type");
      type[sizeof type - 1] = '\0';
      int value = 0;
      if (strcasecmp(type, "VOD") == 0) value = 8;
      else if (strcasecmp(type, "LiveTV") == 0) value = 10;
      else if (strcasecmp(type, "TSTV") == 0) value = 9;
      if (out) *static_cast<int *>(out) = value;
      return result;
    }
    case 21: return logged(command(*r, AVM_IOCTL_PLAYER_GET_SOURCE, o), "source");
    case 24: {
      const VolumeInterface *v = volumeTable();
      if (out && v && v->volume_get_vol) *static_cast<int *>(out) = v->volume_get_vol(VOLUME_TYPE_DEVICE);
      return 0;
    }
    case 25: {
      const VolumeInterface *v = volumeTable();
      if (out && v && v->volume_get_mute) *static_cast<int *>(out) = v->volume_get_mute();
      return 0;
    }
    case 26: return logged(windowCommand(*r, AVM_WINCTL_GET_LOCATION, o), "location");
    case 29: return logged(command(*r, AVM_IOCTL_PLAYER_GET_AUDIO_TRACKS, o), "audio tracks");
    case 30: return logged(command(*r, AVM_IOCTL_PLAYER_GET_CURR_AUDIO_TRACK, o), "current audio track");
    case 35:
    case 42: return logged(command(*r, AVM_IOCTL_PLAYER_SUBTITLE_GET_LANGUAGES, o), "subtitle languages");
    case 36: return logged(command(*r, AVM_IOCTL_PLAYER_SUBTITLE_GET_CURR_LANG, o), "current subtitle");
    case 44: return logged(command(*r, AVM_IOCTL_PLAYER_GET_TSTV_URL, o), "tstv url");
    default: return 0;
  }
}

int local_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value) {
  MPlayerPlayRecord *r = recordOf(instance);
  if (!r) return -1;
  LOCAL_LOG("local_player_set_property prop=%d value=%d\n", prop, static_cast<int>(value));
  const VolumeInterface *v = volumeTable();
  switch (prop) {
    case 24: return v && v->volume_set_vol ? v->volume_set_vol(VOLUME_TYPE_DEVICE, static_cast<int>(value)) : -1;
    case 25: return v && v->volume_control ? v->volume_control(value ? "MUTE" : "RESUME") : -1;
    case 26: {
      if (!value) return 0;
      int32_t rect[4];
      std::memcpy(rect, reinterpret_cast<const void *>(value), sizeof rect);
      return windowCommand(*r, AVM_WINCTL_SET_LOCATION, reinterpret_cast<U>(rect));
    }
    case 31:
      MPLAYER_LOG("[VOD][LOCAL_PLAYER]set current trackid %d\n", static_cast<int>(value));
      return command(*r, AVM_IOCTL_PLAYER_SET_CURR_AUDIO_TRACK, value);
    case 41:
      MPLAYER_LOG("[VOD][LOCAL_PLAYER]set current subtitle %d\n", static_cast<int>(value));
      return command(*r, AVM_IOCTL_PLAYER_SUBTITLE_SWITCH_LANG, value);
    case 44:
      if (!value) return 0;
      MPLAYER_LOG("[VOD][LOCAL_PLAYER]set tstv url\n");
      return command(*r, AVM_IOCTL_PLAYER_SET_TSTV_URL, value);
    default: return 0;
  }
}

void m_player_fill_porting_player(MPlayerSubPlayers *entries) {
  if (!entries) return;
  entries->portingOpen = local_player_open;
  entries->portingClose = local_player_close;
  entries->portingPlay = local_player_play;
  entries->portingPause = local_player_pause;
  entries->portingSeek = local_player_seek;
  entries->portingGetProperty = local_player_get_property;
  entries->portingSetProperty = local_player_set_property;
}

}  // extern "C"
