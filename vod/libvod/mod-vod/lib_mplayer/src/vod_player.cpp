// The RTSP VOD sub-player. It speaks no RTSP: the front end's operations become events of the
// instance's RTSP manager and its properties properties of the manager's session information,
// both through the entries the RTSP client fills; the picture and sound are controlled through
// the AV manager and the "volume" table, or through an attached stream-injection player.
#include <cstdio>
#include <cstring>

#include "avmgr_types.h"
#include "m_player_internal.h"
#include "sdk_module.h"
#include "ts_player_records.h"
#include "vod_porting.h"

namespace {

using U = uintptr_t;

// Manager events and session information codes of the RTSP client.
enum RtspEvent {
  kOpen = 1,
  kPlay = 7,
  kPlaySeek = 8,
  kPause = 9,
  kForward = 10,
  kBackward = 11,
  kResume = 12,
  kClose = 14,
};
enum SessionCode {
  kSessionVodType = 0,
  kSessionType = 1,
  kSessionPlayTime = 2,
  kSessionUrl = 5,
  kSessionSpeed = 13,
  kSessionScale = 14,
  kSessionStatus = 15,
};
enum Status { kClosed = 100, kPaused = 103, kOpening = 108, kNoHeartbeat = 109 };
constexpr int kPageMessage = 257;
constexpr int kPlayFailed = 5206;
constexpr int kMainWindow = 5;
// Commands of the stream-injection player.
constexpr int kInjectMute = 780;
constexpr int kInjectGetLocation = 781;
constexpr int kInjectSetLocation = 778;
constexpr uint32_t kAttached = 1u;
constexpr uint32_t kLocationPending = 2u;
constexpr uint32_t kKeepLastFrame = 1u;
constexpr int kVolumeDevice = 3;

// The "volume" table's slots this sub-player calls.
struct VolumeSlots {
  int (*control)(const char *controller);
  int (*setVolume)(int type, int value);
  int (*getVolume)(int type);
};
const VolumeSlots *volumeTable() { return static_cast<const VolumeSlots *>(sdk_getModuleOps("volume")); }

const MPlayerSubPlayers &subs() { return mplayer::subPlayers(); }

// The instance's manager when it has a session, else null with the failure line.
void *sessionOf(MPlayerInstance *instance) {
  MPlayerInstance *p = mplayer::known(instance);
  void *mgr = p ? p->rtspMgr : nullptr;
  int32_t status = 0;
  if (!mgr || !subs().rtspInfoGet || subs().rtspInfoGet(mgr, kSessionStatus, &status) != 0) {
    MPLAYER_FAILED();
    return nullptr;
  }
  return mgr;
}

int infoInt(void *mgr, int code) {
  int32_t value = 0;
  if (subs().rtspInfoGet) subs().rtspInfoGet(mgr, code, &value);
  return value;
}
int infoSet(void *mgr, int code, U value) { return subs().rtspInfoSet ? subs().rtspInfoSet(mgr, code, value) : -1; }
int sendEvent(void *mgr, int event, U p1, U p2) {
  return subs().rtspMgrSendEvent ? subs().rtspMgrSendEvent(mgr, event, p1, p2) : -1;
}
int inject(MPlayerPlayRecord &r, int command, U value) {
  return subs().avPlayerIoctl ? subs().avPlayerIoctl(r.avPlayer, command, value) : -1;
}

// The session's seek position text (null: cleared) and, when given, its speed.
void setSeek(void *mgr, const char *position, const int *speed) {
  if (subs().rtspSetSeek) subs().rtspSetSeek(mgr, position, speed);
}

void queueFailure(MPlayerInstance *instance) { m_player_send_to_page(instance, kPageMessage, kPlayFailed, 0); }

const char *statusText(int status) {
  switch (status) {
    case 100: return "closed";
    case 101: return "backward";
    case 102: return "forward";
    case 103: return "pause";
    case 104: return "repeat";
    case 105: return "slow";
    case 106: return "stop";
    case 107: return "play";
    default: return "None";
  }
}

// The output goes through an attached injection player only for sessions of type 3 that have
// one; every other session plays through the AV manager.
bool throughInjection(MPlayerPlayRecord &r, int type) { return type == 3 && (r.avFlags & kAttached); }

}  // namespace

extern "C" {

int vod_player_open(MPlayerInstance *instance, const char *url, int sourceType) {
  void *mgr = sessionOf(instance);
  if (!mgr || !url) return -1;
  const int mode = sourceType == 1 ? 8 : sourceType == 2 ? 9 : sourceType == 3 ? 10 : 0;
  return sendEvent(mgr, kOpen, static_cast<U>(mode), reinterpret_cast<U>(url));
}

int vod_player_close(MPlayerInstance *instance) {
  void *mgr = sessionOf(instance);
  if (!mgr) return -1;
  MPlayerPlayRecord &r = instance->playRecord;
  r.avFlags &= ~kAttached;
  (void)infoInt(mgr, kSessionStatus);
  const int keep = (r.keepFlags & kKeepLastFrame) ? 1 : 0;
  if (keep) {
    vod_av_ioctl(vod_av_sample(kMainWindow), AVM_IOCTL_VIDEO_SET_LAST_FRAME, 1);
    MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER]media close,keep last frame %d!!\n", keep);
  }
  return sendEvent(mgr, kClose, static_cast<U>(keep), static_cast<U>(keep));
}

int vod_player_stop(MPlayerInstance *instance, int keepLastFrame) {
  void *mgr = sessionOf(instance);
  if (!mgr) return -1;
  const int status = infoInt(mgr, kSessionStatus);
  if (status == kNoHeartbeat || status == kClosed) {
    MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER] the media play has been closed!!\n");
    return 0;
  }
  vod_av_ioctl(vod_av_sample(kMainWindow), AVM_IOCTL_VIDEO_SET_LAST_FRAME, static_cast<U>(keepLastFrame));
  MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER]media stop,keep last frame %d!!\n", keepLastFrame);
  MPlayerPlayRecord &r = instance->playRecord;
  r.keepFlags = (r.keepFlags & ~kKeepLastFrame) | (keepLastFrame & 1 ? kKeepLastFrame : 0);
  vod_player_close(instance);
  r.keepFlags &= ~kKeepLastFrame;
  return 0;
}

int vod_player_play(MPlayerInstance *instance, int speed) {
  void *mgr = sessionOf(instance);
  if (!mgr) return -1;
  const int status = infoInt(mgr, kSessionStatus);
  infoSet(mgr, kSessionScale, static_cast<U>(static_cast<intptr_t>(speed)));
  setSeek(mgr, nullptr, nullptr);
  const int event = speed > 1 ? kForward : speed < 0 ? kBackward : kPlay;
  int result = 0;
  if (status == kPaused) {
    result = sendEvent(mgr, kResume, 0, 0);
    if (result != 0) MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER] resume failed\r\n");
  } else {
    result = sendEvent(mgr, event, 0, 1);
    if (result != 0) MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER] play failed\r\n");
  }
  if (result != 0) queueFailure(instance);
  return result;
}

int vod_player_pause(MPlayerInstance *instance) {
  void *mgr = sessionOf(instance);
  if (!mgr) return -1;
  const int status = infoInt(mgr, kSessionStatus);
  infoSet(mgr, kSessionScale, 0);
  setSeek(mgr, nullptr, nullptr);
  if (status == kOpening) {
    MPLAYER_FAILED();
    return 0;
  }
  const int result = sendEvent(mgr, kPause, 0, 0);
  if (result != 0) {
    MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER] pause failed\r\n");
    queueFailure(instance);
  }
  return result;
}

int vod_player_seek(MPlayerInstance *instance, const char *position, int speed) {
  void *mgr = sessionOf(instance);
  if (!mgr || !position) return -1;
  setSeek(mgr, position, &speed);
  const int result = sendEvent(mgr, kPlaySeek, 0, 0);
  if (result != 0) {
    MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER] seek-(play) failed\r\n");
    queueFailure(instance);
  }
  return result;
}

int vod_player_play_params(MPlayerInstance *instance, const char *params) {
  void *mgr = sessionOf(instance);
  if (!mgr || !params) return -1;
  setSeek(mgr, nullptr, nullptr);
  infoSet(mgr, kSessionUrl, reinterpret_cast<U>(params));
  const int result = sendEvent(mgr, kPlay, reinterpret_cast<U>(params), 2);
  if (result != 0) {
    MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER] play failed\r\n");
    queueFailure(instance);
  }
  return result;
}

int vod_player_get_property(MPlayerInstance *instance, int prop, void *out) {
  void *mgr = sessionOf(instance);
  if (!mgr || !out) return -1;
  MPlayerPlayRecord &r = instance->playRecord;
  const int type = infoInt(mgr, kSessionType);
  const int sample = vod_av_sample(kMainWindow);
  const auto info = [&](int code) { subs().rtspInfoGet(mgr, code, out); };
  switch (prop) {
    case 1: info(kSessionSpeed); break;
    case 2: info(kSessionScale); break;
    case 4: info(35); break;
    case 10: info(34); break;
    case 11: info(33); break;
    case 12: info(32); break;
    case 13: info(31); break;
    case 14: info(30); break;
    case 15: {
      const int status = infoInt(mgr, kSessionStatus);
      MPLAYER_LOG("[VOD][vod_player_get_property] status = %d\n", status);
      std::snprintf(r.status, sizeof r.status, "%s", statusText(status));
      *static_cast<const char **>(out) = r.status;
      break;
    }
    case 17:
      *static_cast<int32_t *>(out) = (r.keepFlags & kKeepLastFrame) ? 1 : 0;
      MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER]vod_player_get_property M_PLAYER_PROP_KEEP_LAST_FRAME, KeepLastFrame=%d\n",
                  *static_cast<int32_t *>(out));
      break;
    case 19: info(36); break;
    case 24:
    {
      // The device volume, whichever output the session plays through.
      const VolumeSlots *v = volumeTable();
      if (v && v->getVolume) *static_cast<int32_t *>(out) = v->getVolume(kVolumeDevice);
      break;
    }
    case 25:
      if (throughInjection(r, type)) {
        inject(r, kInjectMute, reinterpret_cast<U>(out));
      } else {
        vod_av_ioctl(sample, AVM_IOCTL_AUDIO_GET_MUTE, reinterpret_cast<U>(out));
      }
      break;
    case 26:
      if (throughInjection(r, type)) {
        inject(r, kInjectGetLocation, reinterpret_cast<U>(out));
      } else {
        vod_av_window_ctl(sample, AVM_WINCTL_GET_LOCATION, reinterpret_cast<U>(out));
      }
      break;
    case 29: info(41); break;
    case 30: info(42); break;
    case 35:
    case 42: info(44); break;
    case 36: {
      TsSubtitleList list{};
      int32_t index = -1;
      const bool haveList = subs().rtspInfoGet(mgr, 44, &list) == 0;
      subs().rtspInfoGet(mgr, 45, &index);
      const char *text = "undefined";
      if (haveList && list.count > 0 && index >= 0 && index < list.count && index < TS_TRACKS_MAX)
        text = list.entries[index].language;
      std::snprintf(static_cast<char *>(out), TS_SUBTITLE_LANGUAGE_SIZE, "%s", text);
      break;
    }
    case 44: info(38); break;
    default: break;
  }
  return 0;
}

int vod_player_set_property(MPlayerInstance *instance, int prop, uintptr_t value) {
  void *mgr = sessionOf(instance);
  if (!mgr) return -1;
  MPlayerPlayRecord &r = instance->playRecord;
  const int type = infoInt(mgr, kSessionType);
  const int sample = vod_av_sample(kMainWindow);
  switch (prop) {
    case 17:
      r.keepFlags = (r.keepFlags & ~kKeepLastFrame) | (value & 1u ? kKeepLastFrame : 0);
      MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER]vod_player_set_property M_PLAYER_PROP_KEEP_LAST_FRAME, value=%d\n",
                  static_cast<int>(value));
      break;
    case 19:
      infoSet(mgr, kSessionVodType, value);
      MPLAYER_LOG("[VOD][MPLAYER][VOD_PLAYER]vod_player_set_property M_PLAYER_PROP_TYPE, value=%d\n",
                  static_cast<int>(value));
      break;
    case 23:
      r.avPlayer = reinterpret_cast<void *>(value);
      if (r.avPlayer) {
        r.avFlags |= kAttached;
        if (r.avFlags & kLocationPending) {
          inject(r, kInjectSetLocation, reinterpret_cast<U>(r.location));
          r.avFlags &= ~kLocationPending;
        }
      }
      break;
    case 24: {
      r.volume = static_cast<int32_t>(value);
      const VolumeSlots *v = volumeTable();
      if (v && v->setVolume) v->setVolume(kVolumeDevice, r.volume);
      break;
    }
    case 25: {
      r.mute = static_cast<int32_t>(value);
      const VolumeSlots *v = volumeTable();
      if (v && v->control) v->control(r.mute ? "MUTE" : "RESUME");
      break;
    }
    case 26:
      if (!value) break;
      std::memcpy(r.location, reinterpret_cast<const void *>(value), sizeof r.location);
      r.avFlags |= kLocationPending;
      if (throughInjection(r, type)) {
        inject(r, kInjectSetLocation, reinterpret_cast<U>(r.location));
      } else {
        vod_av_window_ctl(sample, AVM_WINCTL_SET_LOCATION, reinterpret_cast<U>(r.location));
      }
      break;
    case 31: infoSet(mgr, 43, value); break;
    case 41: infoSet(mgr, 46, value); break;
    case 43: infoSet(mgr, 37, value); break;
    case 44:
      if (!value) {
        MPLAYER_FAILED();
        return -1;
      }
      infoSet(mgr, 38, value);
      break;
    default: break;
  }
  return 0;
}

void m_player_fill_vod_player(MPlayerSubPlayers *entries) {
  if (!entries) return;
  entries->vodOpen = vod_player_open;
  entries->vodClose = vod_player_close;
  entries->vodPlay = vod_player_play;
  entries->vodPause = vod_player_pause;
  entries->vodSeek = vod_player_seek;
  entries->vodStop = vod_player_stop;
  entries->vodPlayVod = vod_player_play_params;
  entries->vodGetProperty = vod_player_get_property;
  entries->vodSetProperty = vod_player_set_property;
}

}  // extern "C"
