// The page object "player": one process-wide player over the player front end, with a
// playlist of up to 16 URLs that advances by itself.
//
// Threads: the members run on the middleware thread. The front end calls jsPLAYERNotify on its
// own threads; it only posts the notice (with the generation of the instance it belongs to) to
// the loop of the thread that registered the object, and everything else, the playlist
// included, happens in noticeArrived on that thread. A notice of an instance closed meanwhile is
// dropped there.
#include "playlist_player.h"
#include "portal/portal_internal.h"

#include "avmgr.h"
#include "control_interface.h"
#include "js_tables.h"
#include "sdk_module.h"
#include "vod/vod_internal.h"
#include "volume.h"

#include <strings.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr size_t kUrlMax = 2047, kItemUrlMax = 511;
constexpr int kListMax = 16;
constexpr int kLocalMute = 42, kLocalElapsed = 100;
constexpr int kPropFullScreen = 47;
constexpr int kFrontEndInstances = 32;
constexpr const char *kVersion = "Tavrix-00.00.00";

enum PlayState { kIdle = 0, kPaused = 1, kPlaying = 2, kLoaded = 8 };

struct PlaylistPlayerState {
  MPlayerInstance *instance = nullptr;
  uint32_t generation = 0;  // of the open instance: the user value its notices carry
  bool opened = false;
  int playState = kIdle;
  bool playing = false;
  int fullScreen = 0;
  bool autoPlay = false;
  int64_t startPosition = 0;
  int32_t seekTime = 0, seekOffset = 0;
  int avInstanceId = 0;
  bool playlistMode = false;
  int currentIndex = 0;
  std::string url;
  int64_t totalTime = 0;
};

struct PlaylistPlayerItem {
  std::string url;
  int index;
};

PlaylistPlayerState g_state;
std::vector<PlaylistPlayerItem> g_items;
bool g_repeat = false, g_random = false;
uint32_t g_generations = 0;

JSClassRef g_playerClass = nullptr;
std::atomic<const PlaylistLocalPlayerProps *> g_local{nullptr};

void noticeArrived(uint32_t generation, int code, int detail);
portal::NoticeChannel g_channel{noticeArrived};

// ---- neighbours ----

int localGet(int property) {
  const PlaylistLocalPlayerProps *local = g_local.load();
  int32_t value = 0;
  if (local && local->local_avplayer_getprop) local->local_avplayer_getprop(property, &value, nullptr);
  return value;
}

void localSet(int property, int value) {
  const PlaylistLocalPlayerProps *local = g_local.load();
  if (local && local->local_avplayer_setprop)
    local->local_avplayer_setprop(property, value, nullptr);
}

const VolumeInterface *volumeTable() { return static_cast<const VolumeInterface *>(sdk_getModuleOps("volume")); }

int frontEndInt(int property) {
  int32_t value = 0;
  if (g_state.instance) vodfe_get_property(g_state.instance, property, &value);
  return value;
}

const char *frontEndText(int property) {
  const char *text = nullptr;
  if (g_state.instance && vodfe_get_property(g_state.instance, property, &text) != 0) return nullptr;
  return text;
}

bool startsWith(const std::string &text, const char *prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

void setLocation(int x, int y, int w, int h) {
  const int sample = vodjs::mainSample();
  int32_t rect[4] = {x, y, w, h};
  if (sample) vodjs::avWindowCtl(sample, AVM_WINCTL_SET_LOCATION, reinterpret_cast<uintptr_t>(rect));
}

// ---- the page's callback ----

// "pxPlayerCallback(<status>, <text as a string literal>)" run in the current page. The post
// copies the script, so a burst of events never shares or overwrites a buffer.
void postCallback(int status, const std::string &text) {
  const std::string script = "pxPlayerCallback(" + std::to_string(status) + ", " +
                             "\"" + vodjs::jsonEscaped(text.c_str(), text.size()) + "\"" + ")";
  const auto *control = static_cast<const ControlInterface *>(sdk_getModuleOps("control"));
  if (!control || !control->ControlEvent_post) return;
  control->ControlEvent_post(CONTROL_EVENT_COMMAND, CONTROL_COMMAND_RUN_SCRIPT,
                             reinterpret_cast<uintptr_t>(script.c_str()));
}

// The status code and text of an event for the page, when the event has one.
void statusReport(int code, int detail) {
  const int status = player_status_check(g_state.fullScreen, code, detail);
  switch (code) {
    case UVO_VOD_PREPAREPLAY_SUCCESS: return postCallback(status, "play success");
    case UVO_VOD_CONNECT_FAILED:
    case UVO_VOD_PLAY_FAILED: return postCallback(status, "play error");
    case UVO_VOD_PROGRAM_END: return postCallback(status, "play end");
    case UVO_VOD_END_BUFF: return postCallback(status, "buffering end");
    case UVO_VOD_START_BUFF:
      if (detail == 0) return postCallback(status, "buffering start");
      if (detail == 100) return postCallback(status, "buffering end");
      if (detail >= 1 && detail <= 99) return postCallback(status, std::to_string(detail));
      return;
    default: return;
  }
}

// ---- the player ----

int jsPLAYERNotify(void *user, int, int code, int detail) {
  if (!portal::postNotice(g_channel, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user)), code, detail))
    VODJS_LOG(3, "[PLAYER] event %d (%d) not delivered: no middleware loop\n", code, detail);
  return 0;
}

void closeInstance() {
  if (!g_state.instance) return;
  vodfe_close(g_state.instance);
  g_state.instance = nullptr;
  g_state.generation = 0;
}

bool openUrl(const std::string &url, int playType) {
  const uint32_t generation = portal::nextGeneration(g_generations);
  MPlayerInstance *instance =
      vodfe_open(url.c_str(), 0, playType, jsPLAYERNotify, reinterpret_cast<void *>(uintptr_t{generation}));
  if (!instance) {
    // Nothing opened means nothing will call back: the page hears the failure as it would
    // hear a connect failure of an opened source, as the raw event and through its callback.
    // Only told, not handled: a playlist does not advance on it, so a list of sources that
    // cannot be opened never loops.
    vodjs::postPageEvent(UVO_VOD_CONNECT_FAILED, 0);
    statusReport(UVO_VOD_CONNECT_FAILED, 0);
    return false;
  }
  g_state.instance = instance;
  g_state.generation = generation;
  // The local media player is told which front end instance it plays for once it is prepared.
  int32_t id = 0;
  vodfe_get_property(instance, M_PLAYER_PROP_INSTANCE_ID, &id);
  g_state.avInstanceId = id;
  return true;
}

// The player's own instance, then every local AV instance the front end still has open (a
// source played by the local media player belongs to one player at a time).
void closeLocalAvInstances() {
  closeInstance();
  MPlayerInstance *open[kFrontEndInstances] = {};
  const int count = vodfe_local_av_players(open, kFrontEndInstances);
  for (int i = 0; i < count; ++i) vodfe_close(open[i]);
}

bool jsPLAYERLoad(const std::string &url, int64_t start) {
  closeLocalAvInstances();
  if (!openUrl(url, startsWith(url, "http://") ? 768 : 0)) {
    VODJS_LOG(3, "%s jsPLAYERLoad, m_player_open is failed\n", __FILE__);
    return false;
  }
  g_state.opened = true;
  g_state.playState = kLoaded;
  g_state.startPosition = start;
  g_state.seekTime = static_cast<int32_t>(start);
  g_state.seekOffset = 0;
  g_state.url = url.substr(0, kUrlMax);
  return true;
}

bool jsPLAYERLoadAndPlay(const std::string &url, int64_t start) {
  g_state.startPosition = start;
  g_state.seekTime = static_cast<int32_t>(start);
  closeInstance();
  if (!openUrl(url, startsWith(url, "http://") ? 512 : 0)) {
    VODJS_LOG(3, "%s jsPLAYERLoadAndPlay, m_player_open is failed\n", __FILE__);
    return false;
  }
  if (startsWith(url, "file://")) {
    vodfe_play(g_state.instance, 1);
    if (g_state.startPosition) {
      vodfe_seek(g_state.instance, std::to_string(g_state.startPosition).c_str(), 1);
      g_state.startPosition = 0;
    }
  }
  g_state.opened = true;
  g_state.playState = kPlaying;
  g_state.playing = true;
  g_state.autoPlay = true;
  g_state.url = url.substr(0, kUrlMax);
  return true;
}

void jsPLAYERPlay() {
  if (!g_state.instance) {
    VODJS_FAILED_RETURN();
    return;
  }
  if (g_state.startPosition > 0)
    vodfe_seek(g_state.instance, std::to_string(static_cast<int32_t>(g_state.startPosition)).c_str(), 1);
  else
    vodfe_play(g_state.instance, 1);
  g_state.playState = kPlaying;
  g_state.playing = true;
}

void jsPLAYERStop() {
  if (!g_state.instance) {
    VODJS_FAILED_RETURN();
    return;
  }
  if (g_state.playState == kIdle) return;
  g_state.seekTime = g_state.seekOffset = 0;
  vodfe_stop(g_state.instance, 0);
  if (vodfe_close(g_state.instance) == 0) {
    g_state.instance = nullptr;
    g_state.generation = 0;
  }
  g_state.playState = kIdle;
  g_state.opened = g_state.playing = g_state.autoPlay = g_state.playlistMode = false;
  g_state.fullScreen = 0;
}

bool jsPLAYERSeek(int32_t ms) {
  if (!g_state.instance) {
    VODJS_FAILED_RETURN();
    return false;
  }
  g_state.seekTime = ms;
  g_state.seekOffset = 0;
  const int duration = frontEndInt(M_PLAYER_PROP_DURATION);
  // A duration the player does not know yet (0) leaves every position open to a seek.
  if (duration > 0 && ms / 1000 >= duration) {
    statusReport(UVO_VOD_PROGRAM_END, 0);
    return true;
  }
  vodfe_seek(g_state.instance, std::to_string(ms / 1000).c_str(), 1);
  return true;
}

const PlaylistPlayerItem *itemAt(int index) {
  for (const PlaylistPlayerItem &item : g_items)
    if (item.index == index) return &item;
  return nullptr;
}

const PlaylistPlayerItem *jsPLAYERGetNextPlayerListItem(int current) {
  const int count = static_cast<int>(g_items.size());
  if (count == 0) return nullptr;
  if (g_random) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int index = static_cast<int>((static_cast<long>(current) + std::rand()) % count) + 1;
    const PlaylistPlayerItem *item = itemAt(index);
    return item ? item : &g_items.front();
  }
  if (!g_repeat) return nullptr;
  for (size_t i = 0; i < g_items.size(); ++i)
    if (g_items[i].index == current) return i + 1 < g_items.size() ? &g_items[i + 1] : &g_items.front();
  return &g_items.front();
}

void jsPLAYERPlayList(const std::string &list, bool repeat, bool random) {
  g_items.clear();
  size_t at = 0;
  for (int n = 0; n < kListMax; ++n) {
    const size_t end = list.find(';', at);
    std::string url = list.substr(at, end == std::string::npos ? std::string::npos : end - at).substr(0, kItemUrlMax);
    if (url.empty() || strcasecmp(url.c_str(), "undefined") == 0) break;
    g_items.push_back({url, n + 1});
    if (end == std::string::npos) break;
    at = end + 1;
  }
  g_repeat = repeat;
  g_random = random;
  if (g_items.empty()) return;
  g_state.playlistMode = true;
  g_state.currentIndex = g_items.front().index;
  jsPLAYERLoad(g_items.front().url, 0);
}

// A notice of the open instance, on the middleware thread.
void handleNotice(int code, int detail) {
  vodjs::postPageEvent(code, detail);
  if (g_state.playlistMode) {
    if (code == UVO_VOD_PREPAREPLAY_SUCCESS) {
      jsPLAYERPlay();
    } else if (code == UVO_VOD_CONNECT_FAILED || code == UVO_VOD_PROGRAM_END || code == UVO_VOD_PLAY_FAILED) {
      jsPLAYERStop();
      if (const PlaylistPlayerItem *next = jsPLAYERGetNextPlayerListItem(g_state.currentIndex)) {
        const PlaylistPlayerItem item = *next;
        g_state.playlistMode = true;
        g_state.currentIndex = item.index;
        jsPLAYERLoad(item.url, 0);
      }
    }
  } else if (code == UVO_VOD_PREPAREPLAY_SUCCESS) {
    if (g_state.autoPlay && !startsWith(g_state.url, "file://")) {
      jsPLAYERPlay();
      if (g_state.startPosition) {
        jsPLAYERSeek(static_cast<int32_t>(g_state.startPosition));
        g_state.startPosition = 0;
      }
    }
    g_state.autoPlay = false;
  }
  if (code == UVO_VOD_PLAY_SUCCESS && detail == 4 && g_state.seekTime) {
    g_state.seekOffset = localGet(kLocalElapsed) - g_state.seekTime;
    g_state.seekTime = 0;
  }
  statusReport(code, detail);
}

void noticeArrived(uint32_t generation, int code, int detail) {
  if (!g_state.generation || generation != g_state.generation) {
    VODJS_LOG(7, "[PLAYER] event %d of a closed player dropped\n", code);
    return;
  }
  handleNotice(code, detail);
}

// ---- argument readers ----

bool isNumber(JSContextRef ctx, JSValueRef v) { return v && jscore_value_is_number(ctx, v); }
bool isString(JSContextRef ctx, JSValueRef v) { return v && jscore_value_is_string(ctx, v); }
bool isBoolean(JSContextRef ctx, JSValueRef v) { return v && jscore_value_is_boolean(ctx, v); }
bool isAbsent(JSContextRef ctx, JSValueRef v) { return !v || jscore_value_is_undefined(ctx, v); }

int64_t int64Of(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  const double number = jscore_value_to_number(ctx, value, &exception);
  if (exception || !std::isfinite(number)) return 0;
  if (number >= 9.2e18) return INT64_MAX;
  if (number <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(number);
}

JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef boolean(JSContextRef ctx, bool value) { return jscore_value_make_boolean(ctx, value); }
JSValueRef number(JSContextRef ctx, double value) { return jscore_value_make_number(ctx, value); }

// load and loadAndPlay: (URL text[, start position number]).
JSValueRef loadCall(JSContextRef ctx, size_t argc, const JSValueRef argv[], bool (*load)(const std::string &, int64_t)) {
  if (argc < 1 || !isString(ctx, argv[0])) return null(ctx);
  if (argc >= 2 && !isAbsent(ctx, argv[1]) && !isNumber(ctx, argv[1])) return null(ctx);
  const std::string url = vodjs::gbkText(ctx, argv[0], kUrlMax);
  const int64_t start = argc >= 2 && !isAbsent(ctx, argv[1]) ? int64Of(ctx, argv[1]) : 0;
  return boolean(ctx, load(url, start));
}

JSValueRef placeCall(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
  if (argc < 4 || !isNumber(ctx, argv[0])) return null(ctx);
  const int x = vodjs::intOf(ctx, argv[0]), y = vodjs::intOf(ctx, argv[1]);
  const int w = vodjs::intOf(ctx, argv[2]), h = vodjs::intOf(ctx, argv[3]);
  setLocation(x, y, w, h);
  g_state.fullScreen = x == 0 && y == 0 && w != 0 && h != 0 ? 0 : 1;
  return undefined(ctx);
}

JSValueRef visibleCall(JSContextRef ctx, int visible) {
  const int sample = vodjs::mainSample();
  if (sample) vodjs::avWindowCtl(sample, AVM_WINCTL_SET_VISABLE, static_cast<uintptr_t>(visible));
  return undefined(ctx);
}

bool statusBegins(const char *prefix) {
  const char *status = frontEndText(M_PLAYER_PROP_STATUS);
  return status && std::strncmp(status, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

extern "C" {

int player_status_check(int fullScreen, int code, int detail) {
  const bool full = fullScreen != 0;
  switch (code) {
    case UVO_VOD_PREPAREPLAY_SUCCESS: return 5202;
    case UVO_VOD_CONNECT_FAILED: return full ? 400 : 2001;
    case UVO_VOD_PLAY_FAILED: return full ? 400 : 2400;
    case UVO_VOD_PROGRAM_END: return full ? 1001 : 2001;
    case UVO_VOD_START_BUFF:
      if (detail == 0) return full ? 1100 : 2100;
      if (detail >= 1 && detail <= 99) return full ? 1002 : 2102;
      if (detail == 100) return full ? 1101 : 2101;
      return 0;
    case UVO_VOD_END_BUFF: return full ? 1101 : 2101;
    default: return 0;
  }
}

void PlaylistPlayer_setLocalPlayer(const PlaylistLocalPlayerProps *table) { g_local.store(table); }

int PlaylistPlayer_entryInit(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (!portal::installObject(ctx, object, "player", g_playerClass, kplayerDefinition, exception)) return -1;
  if (!portal::openChannel(g_channel))
    VODJS_LOG(3, "[PLAYER] no loop on this thread: player events are not delivered\n");
  return 0;
}

int PlaylistPlayer_entryFinalize(JSContextRef, int) {
  closeInstance();
  g_state = PlaylistPlayerState{};
  g_items.clear();
  portal::closeChannel(g_channel);
  portal::releaseClass(g_playerClass);
  return 0;
}

}  // extern "C"

void player_initialize(JSContextRef, JSObjectRef) {}
void player_finalize(JSObjectRef) {}

#define PLAYER_CALL(name) \
  JSValueRef player_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef, [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[], JSValueRef *)

PLAYER_CALL(load) { return loadCall(ctx, argc, argv, jsPLAYERLoad); }
PLAYER_CALL(loadAndPlay) { return loadCall(ctx, argc, argv, jsPLAYERLoadAndPlay); }

PLAYER_CALL(setFullScreen) {
  if (argc < 1 || !isNumber(ctx, argv[0])) return null(ctx);
  const int sample = vodjs::mainSample();
  if (!g_state.instance || !sample) {
    VODJS_FAILED_RETURN();
    return undefined(ctx);
  }
  const int value = vodjs::intOf(ctx, argv[0]);
  setLocation(0, 0, 0, 0);
  vodfe_set_property(g_state.instance, kPropFullScreen, static_cast<uintptr_t>(static_cast<intptr_t>(value)));
  g_state.fullScreen = value;
  return undefined(ctx);
}

PLAYER_CALL(setPlayPosition) { return placeCall(ctx, argc, argv); }
PLAYER_CALL(setscreen) { return placeCall(ctx, argc, argv); }
PLAYER_CALL(bringPlayerFront) { return visibleCall(ctx, 1); }
PLAYER_CALL(pushBack) { return visibleCall(ctx, 0); }

PLAYER_CALL(play) {
  if (argc > 0) return null(ctx);
  jsPLAYERPlay();
  return undefined(ctx);
}

PLAYER_CALL(stop) {
  jsPLAYERStop();
  return undefined(ctx);
}

PLAYER_CALL(pause) {
  if (!g_state.instance) {
    VODJS_FAILED_RETURN();
    return undefined(ctx);
  }
  vodfe_pause(g_state.instance);
  g_state.playState = kPaused;
  g_state.playing = false;
  return undefined(ctx);
}

PLAYER_CALL(setVolume) {
  if (argc < 1 || !isNumber(ctx, argv[0])) return null(ctx);
  int value = vodjs::intOf(ctx, argv[0]);
  value = value < 0 ? 0 : value > 100 ? 100 : value;
  if (const VolumeInterface *volume = volumeTable(); volume && volume->volume_set_vol)
    volume->volume_set_vol(VOLUME_TYPE_DEVICE, value);
  return undefined(ctx);
}

PLAYER_CALL(volume) {
  const VolumeInterface *volume = volumeTable();
  return number(ctx, volume && volume->volume_get_vol ? volume->volume_get_vol(VOLUME_TYPE_DEVICE) : 0);
}

PLAYER_CALL(setMute) {
  if (argc < 1 || !isBoolean(ctx, argv[0])) return null(ctx);
  const bool mute = jscore_value_to_boolean(ctx, argv[0]);
  if (const VolumeInterface *volume = volumeTable(); volume && volume->volume_control) {
    const bool muted = volume->volume_get_mute && volume->volume_get_mute();
    if (!mute)
      volume->volume_control("RESUME");
    else if (!muted)
      volume->volume_control("MUTE");
  }
  localSet(kLocalMute, mute ? 1 : 0);
  return undefined(ctx);
}

PLAYER_CALL(mute) {
  const VolumeInterface *volume = volumeTable();
  return boolean(ctx, volume && volume->volume_get_mute && volume->volume_get_mute() != 0);
}

PLAYER_CALL(isPlaying) { return boolean(ctx, statusBegins("play")); }
PLAYER_CALL(isPaused) { return boolean(ctx, statusBegins("paus")); }

PLAYER_CALL(isBuffering) {
  const int rate = frontEndInt(M_PLAYER_PROP_BUFFER);
  return boolean(ctx, g_state.instance && rate >= 1 && rate <= 99);
}

PLAYER_CALL(seek) {
  if (argc < 1 || !isNumber(ctx, argv[0])) return null(ctx);
  return boolean(ctx, jsPLAYERSeek(vodjs::intOf(ctx, argv[0])));
}

PLAYER_CALL(currentTime) { return number(ctx, g_state.instance ? localGet(kLocalElapsed) : 0); }

PLAYER_CALL(setTotalTime) {
  if (argc < 1 || !isNumber(ctx, argv[0])) return null(ctx);
  if (g_state.instance) g_state.totalTime = int64Of(ctx, argv[0]);
  return undefined(ctx);
}

PLAYER_CALL(totalTime) { return number(ctx, g_state.instance ? 1000.0 * frontEndInt(M_PLAYER_PROP_DURATION) : 0); }

PLAYER_CALL(playList) {
  const bool three = argc == 3 && isBoolean(ctx, argv[1]) && isBoolean(ctx, argv[2]);
  const bool more = argc > 3 && isBoolean(ctx, argv[1]) && isBoolean(ctx, argv[2]) && isBoolean(ctx, argv[3]);
  if ((!three && !more) || !isString(ctx, argv[0])) return null(ctx);
  jsPLAYERPlayList(vodjs::gbkText(ctx, argv[0], kListMax * (kItemUrlMax + 1)), jscore_value_to_boolean(ctx, argv[1]),
                   jscore_value_to_boolean(ctx, argv[2]));
  return null(ctx);
}

PLAYER_CALL(version) { return jscore_value_make_string_utf8(ctx, kVersion); }
