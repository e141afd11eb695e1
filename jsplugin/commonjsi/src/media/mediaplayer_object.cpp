// The "MediaPlayer" page object: pages construct one object per player (new MediaPlayer());
// each method reads its arguments as text or integers and calls one brellian_mediaplayer_*
// function. An object without a player (all sixteen were taken, or it was released) answers
// with its empty result and does nothing.
#include "mediaplayer.h"

#include "brellian_device.h"
#include "js_tables.h"
#include "mc_mem.h"
#include "private_data.h"
#include "vod/vod_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

JSClassRef g_playerClass = nullptr;

constexpr size_t kPlaylistBuffer = 256 * 1024;
constexpr size_t kWhole = 16 * 1024 * 1024;  // whole-length texts: the playlist texts and configuration values

// The player of a MediaPlayer object; null for an object of any other kind or without a player.
MediaPlayerHandle playerOf(JSContextRef ctx, JSObjectRef object) {
  auto *p = commonjsi::privateOf<MediaPlayerInstance>(ctx, object, g_playerClass);
  return p && p->inUse ? p : nullptr;
}

// Argument i as text of at most size - 1 bytes; a missing argument reads as the empty text.
std::string textArg(JSContextRef ctx, size_t count, const JSValueRef args[], size_t i, size_t size) {
  return i < count ? vodjs::utf8Text(ctx, args[i], size - 1) : std::string();
}

// Argument i as a decimal integer read from its text (leading digits; 0 without any).
int intArg(JSContextRef ctx, size_t count, const JSValueRef args[], size_t i, size_t size) {
  const long value = std::strtol(textArg(ctx, count, args, i, size).c_str(), nullptr, 10);
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef number(JSContextRef ctx, int value) { return jscore_value_make_number(ctx, value); }

}  // namespace

// ---- Method shapes ----

#define MP_METHOD(member)                                                                                       \
  JSValueRef MediaPlayer_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, \
                                       const JSValueRef argv[], JSValueRef *)

// No action whatever the arguments.
#define MP_NOTHING(member) \
  MP_METHOD(member) {      \
    (void)self;            \
    (void)argc;            \
    (void)argv;            \
    return null(ctx);      \
  }

// One integer argument into a setter; null.
#define MP_SET_INT(member, call, size)                                  \
  MP_METHOD(member) {                                                   \
    if (MediaPlayerHandle p = playerOf(ctx, self))                           \
      if (argc >= 1) call(p, intArg(ctx, argc, argv, 0, size));         \
    return null(ctx);                                                   \
  }

// A getter's number; `without` when there is no player.
#define MP_GET_INT(member, call, without)                             \
  MP_METHOD(member) {                                                 \
    (void)argc;                                                       \
    (void)argv;                                                       \
    MediaPlayerHandle p = playerOf(ctx, self);                             \
    return p ? number(ctx, call(p)) : (without);                      \
  }

// No arguments, a call, null.
#define MP_CALL(member, call)   \
  MP_METHOD(member) {           \
    (void)argc;                 \
    (void)argv;                 \
    if (MediaPlayerHandle p = playerOf(ctx, self)) call; \
    return null(ctx);           \
  }

// One text argument into a call; null.
#define MP_TEXT_CALL(member, size, call)                            \
  MP_METHOD(member) {                                               \
    if (MediaPlayerHandle p = playerOf(ctx, self))                       \
      if (argc >= 1) {                                              \
        const std::string text = textArg(ctx, argc, argv, 0, size); \
        call;                                                       \
      }                                                             \
    return null(ctx);                                               \
  }

// A text written into a 256-byte buffer; null when nothing was written.
#define MP_BUFFER_TEXT(member, call)                                    \
  MP_METHOD(member) {                                                   \
    (void)argc;                                                         \
    (void)argv;                                                         \
    MediaPlayerHandle p = playerOf(ctx, self);                               \
    char buffer[256] = "";                                              \
    if (!p || call(p, buffer, sizeof buffer) < 0 || buffer[0] == '\0')  \
      return null(ctx);                                                 \
    return vodjs::text(ctx, buffer);                                    \
  }

#define MP_TEXT_RESULT(member, call)        \
  MP_METHOD(member) {                       \
    (void)argc;                             \
    (void)argv;                             \
    MediaPlayerHandle p = playerOf(ctx, self);   \
    return vodjs::text(ctx, p ? call(p) : nullptr); \
  }

// ---- Construction and registration ----

JSObjectRef vji_mediaPlayer_construct(JSContextRef ctx, JSObjectRef constructor, size_t, const JSValueRef[],
                                      JSValueRef *) {
  if (!g_playerClass) return constructor;
  JSObjectRef object = jscore_object_make(ctx, g_playerClass, nullptr);
  if (!object) return constructor;
  if (MediaPlayerHandle p = brellian_mediaplayer_open()) jscore_object_set_private(object, p);
  return object;
}

extern "C" {

int vji_register_mediaPlayer(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  brellian_mediaplayer_init();
  if (!g_playerClass) g_playerClass = jscore_class_create(&kMediaPlayerDefinition);
  JSObjectRef holder = ctx && object && g_playerClass ? jscore_object_make(ctx, g_playerClass, nullptr) : nullptr;
  if (!holder) {
    VODJS_LOG(7, "vji_register_mediaPlayer failed\n");
    return -1;
  }
  JSStringRef name = jscore_string_create_utf8("MediaPlayer");
  jscore_object_set_property(ctx, object, name, holder, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  return 0;
}

int vji_unregister_mediaPlayer(JSContextRef, int) {
  brellian_mediaplayer_finalize();
  if (g_playerClass) jscore_class_release(g_playerClass);
  g_playerClass = nullptr;
  return 0;
}

}  // extern "C"

// ---- Playlists ----

// Whole-length texts go through a buffer of their own length.
static void withWholeText(JSContextRef ctx, JSValueRef value, void (*use)(MediaPlayerHandle, const char *, int),
                          MediaPlayerHandle p, int position) {
  const std::string text = vodjs::utf8Text(ctx, value, kWhole);
  auto *copy = static_cast<char *>(MC_MALLOC(text.size() + 1));
  if (!copy) return;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  use(p, copy, position);
  MC_FREE(copy);
}

static void appendMedia(MediaPlayerHandle p, const char *text, int position) {
  brellian_mediaplayer_player_add_media(p, text, position);
}
static void replaceMedia(MediaPlayerHandle p, const char *text, int) { brellian_mediaplayer_player_set_media(p, text); }

#define MP_MEDIA_LIST(member, use)                                                  \
  MP_METHOD(member) {                                                               \
    if (MediaPlayerHandle p = playerOf(ctx, self))                                       \
      if (argc >= 1) withWholeText(ctx, argv[0], use, p, -1);                       \
    return null(ctx);                                                               \
  }
MP_MEDIA_LIST(setMedia, appendMedia)
MP_MEDIA_LIST(addBatchMedia, appendMedia)
MP_MEDIA_LIST(setSingleMedia, replaceMedia)

MP_METHOD(addSingleMedia) {
  if (MediaPlayerHandle p = playerOf(ctx, self))
    if (argc >= 2) withWholeText(ctx, argv[1], appendMedia, p, intArg(ctx, argc, argv, 0, 32));
  return null(ctx);
}

MP_GET_INT(getMediaCount, brellian_mediaplayer_player_get_mediacount, number(ctx, 0))

MP_METHOD(getCurrentIndex) {
  (void)argc;
  (void)argv;
  MediaPlayerHandle p = playerOf(ctx, self);
  if (!p) return number(ctx, 1);
  const int index = brellian_mediaplayer_player_get_channelno(p);
  return number(ctx, index == -1 ? 0 : index + 1);
}

MP_TEXT_RESULT(getEntryID, brellian_mediaplayer_player_get_entryid)
MP_TEXT_RESULT(getMediaCode, brellian_mediaplayer_player_get_mediacode)
MP_TEXT_RESULT(getVendorSpecificAttr, brellian_mediaplayer_player_get_vendorspecificattr)

MP_TEXT_CALL(selectMediaByEntryID, 128, brellian_mediaplayer_player_select_media_by_entryid(p, text.c_str()))
MP_TEXT_CALL(SelectMediaByEntryID, 256, brellian_mediaplayer_player_select_media_by_entryid(p, text.c_str()))
MP_TEXT_CALL(removeMediaByEntryID, 128, brellian_mediaplayer_player_remove_media_by_entry_id(p, text.c_str()))
MP_SET_INT(removeMediaByIndex, brellian_mediaplayer_player_remove_media_by_index, 128)
MP_CALL(clearAllMedia, brellian_mediaplayer_player_removeall_media(p))

MP_METHOD(selectMediaByIndex) {
  if (MediaPlayerHandle p = playerOf(ctx, self))
    if (argc >= 1) {
      const int position = intArg(ctx, argc, argv, 0, 64);
      brellian_mediaplayer_player_select_media_by_index(p, position == INT_MIN ? position : position - 1);
    }
  return null(ctx);
}
MP_SET_INT(selectMediaByOffset, brellian_mediaplayer_player_select_media_by_offset, 64)
MP_CALL(selectFirst, brellian_mediaplayer_player_select_media_by_index(p, 0))
MP_CALL(selectLast, brellian_mediaplayer_player_select_media_by_index(p, 999))
MP_CALL(selectNext, brellian_mediaplayer_player_select_media_by_offset(p, 1))
MP_CALL(selectPrevious, brellian_mediaplayer_player_select_media_by_offset(p, -1))

MP_METHOD(moveMediaByIndex) {
  if (MediaPlayerHandle p = playerOf(ctx, self))
    if (argc >= 2) {
      const int to = intArg(ctx, argc, argv, 1, 32);
      brellian_mediaplayer_player_move_media_to_index(p, textArg(ctx, argc, argv, 0, 256).c_str(),
                                                      to < INT_MAX ? to + 1 : to);
    }
  return null(ctx);
}
MP_METHOD(moveMediaByIndex1) {
  if (MediaPlayerHandle p = playerOf(ctx, self))
    if (argc >= 2) {
      const int to = intArg(ctx, argc, argv, 1, 32);
      brellian_mediaplayer_player_move_media_to_index1(p, intArg(ctx, argc, argv, 0, 256), to < INT_MAX ? to + 1 : to);
    }
  return null(ctx);
}
MP_METHOD(moveMediaByOffset) {
  if (MediaPlayerHandle p = playerOf(ctx, self))
    if (argc >= 2)
      brellian_mediaplayer_player_move_media_by_offset(p, textArg(ctx, argc, argv, 0, 256).c_str(),
                                                       intArg(ctx, argc, argv, 1, 32));
  return null(ctx);
}
MP_METHOD(moveMediaByOffset1) {
  if (MediaPlayerHandle p = playerOf(ctx, self))
    if (argc >= 2)
      brellian_mediaplayer_player_move_media_by_offset1(p, intArg(ctx, argc, argv, 0, 256),
                                                        intArg(ctx, argc, argv, 1, 32));
  return null(ctx);
}

MP_TEXT_CALL(moveMediaToNext, 256, brellian_mediaplayer_player_move_media_by_offset(p, text.c_str(), 1))
MP_TEXT_CALL(moveMediaToPrevious, 256, brellian_mediaplayer_player_move_media_by_offset(p, text.c_str(), -1))
MP_TEXT_CALL(moveMediaToFirst, 256, brellian_mediaplayer_player_move_media_to_index(p, text.c_str(), 0))
MP_TEXT_CALL(moveMediaToLast, 256, brellian_mediaplayer_player_move_media_to_index(p, text.c_str(), 999))
MP_SET_INT(moveMediaToNext1, [](MediaPlayerHandle h, int at) { brellian_mediaplayer_player_move_media_by_offset1(h, at, 1); }, 256)
MP_SET_INT(moveMediaToPrevious1,
           [](MediaPlayerHandle h, int at) { brellian_mediaplayer_player_move_media_by_offset1(h, at, -1); }, 256)
MP_SET_INT(moveMediaToFirst1, [](MediaPlayerHandle h, int at) { brellian_mediaplayer_player_move_media_to_index1(h, at, 0); }, 256)
MP_SET_INT(moveMediaToLast1, [](MediaPlayerHandle h, int at) { brellian_mediaplayer_player_move_media_to_index1(h, at, 999); }, 256)

MP_METHOD(getPlaylist) {
  (void)argc;
  (void)argv;
  MediaPlayerHandle p = playerOf(ctx, self);
  if (!p) return vodjs::text(ctx, "");
  if (brellian_mediaplayer_player_get_mediacount(p) <= 0) return vodjs::text(ctx, "");
  auto *buffer = static_cast<char *>(MC_MALLOC(kPlaylistBuffer));
  if (!buffer) return null(ctx);
  JSValueRef result = nullptr;
  if (brellian_mediaplayer_player_get_playlist(p, buffer, static_cast<int>(kPlaylistBuffer)) >= 0) {
    result = vodjs::text(ctx, buffer);
  } else {
    VODJS_LOG(7, "MediaPlayer.getPlaylist: the playlist text does not fit %zu bytes\n", kPlaylistBuffer);
    result = null(ctx);
  }
  MC_FREE(buffer);
  return result;
}

// ---- Player and settings ----

MP_METHOD(getNativePlayerInstance) {
  (void)argc;
  (void)argv;
  MediaPlayerHandle p = playerOf(ctx, self);
  const int id = p ? brellian_mediaplayer_player_get_instanceid(p) : -1;
  return id == -1 ? null(ctx) : number(ctx, id);
}
MP_METHOD(getNativePlayerInstanceID) { return MediaPlayer_call_getNativePlayerInstance(ctx, nullptr, self, argc, argv, nullptr); }

MP_SET_INT(bindNativePlayerInstance, brellian_mediaplayer_player_bind_instanceid, 256)

MP_METHOD(initMediaPlayer) {
  if (MediaPlayerHandle p = playerOf(ctx, self))
    if (argc >= 14) {
      int v[14];
      for (size_t i = 0; i < 14; ++i) v[i] = intArg(ctx, argc, argv, i, 256);
      brellian_mediaplayer_player_init(p, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                                       v[12], v[13]);
    }
  return null(ctx);
}

// Closing gives the player back; the object then has none, so a later call cannot reach the
// slot's next owner.
MP_METHOD(releaseMediaPlayer) {
  (void)argc;
  (void)argv;
  MediaPlayerHandle p = playerOf(ctx, self);
  if (!p) return number(ctx, -1);
  const int result = brellian_mediaplayer_player_close(p);
  jscore_object_set_private(self, nullptr);
  return number(ctx, result);
}
MP_METHOD(close) { return MediaPlayer_call_releaseMediaPlayer(ctx, nullptr, self, argc, argv, nullptr); }

MP_SET_INT(setSingleOrPlaylistMode, brellian_mediaplayer_player_set_single_or_playlist_mode, 256)
MP_SET_INT(setVideoDisplayMode, brellian_mediaplayer_player_set_video_display_mode, 256)
MP_SET_INT(setRandomFlag, brellian_mediaplayer_player_set_random_flag, 256)
MP_SET_INT(setNativeUIFlag, brellian_mediaplayer_player_set_nativeui_flag, 256)
MP_SET_INT(setMuteUIFlag, brellian_mediaplayer_player_set_muteui_flag, 256)
MP_SET_INT(setAudioVolumeUIFlag, brellian_mediaplayer_player_set_audiovolumeui_flag, 256)
MP_SET_INT(setAudioTrackUIFlag, brellian_mediaplayer_player_set_audiotrackui_flag, 256)
MP_SET_INT(setProgressBarUIFlag, brellian_mediaplayer_player_set_progressbarui_flag, 256)
MP_SET_INT(setChannelNoUIFlag, brellian_mediaplayer_player_set_channelnoui_flag, 256)
MP_SET_INT(setAllowTrickmodeFlag, brellian_mediaplayer_player_set_allowtrickmode_flag, 256)
MP_SET_INT(setPlaylistCycleFlag, brellian_mediaplayer_player_set_playlistcycle_flag, 256)
MP_SET_INT(setCycleFlag, brellian_mediaplayer_player_set_playlistcycle_flag, 256)
MP_SET_INT(setVolume, brellian_mediaplayer_player_set_volume, 64)
MP_SET_INT(setMuteFlag, brellian_mediaplayer_player_set_mute_flag, 64)
MP_SET_INT(setSubtitileFlag, brellian_mediaplayer_player_set_subtitle_flag, 64)
MP_SET_INT(setVideoAlpha, brellian_mediaplayer_player_set_video_alpha, 64)
MP_SET_INT(setAudioPID, brellian_mediaplayer_player_set_audio_pid, 16)
MP_SET_INT(setSubtitlePID, brellian_mediaplayer_player_set_subtitle_pid, 16)

MP_GET_INT(getSingleOrPlaylistMode, brellian_mediaplayer_player_get_single_or_playlist_mode, number(ctx, 0))
MP_GET_INT(getVideoDisplayMode, brellian_mediaplayer_player_get_video_display_mode, number(ctx, 0))
MP_GET_INT(getVideoDisplayLeft, brellian_mediaplayer_player_get_video_display_left, number(ctx, 0))
MP_GET_INT(getVideoDisplayTop, brellian_mediaplayer_player_get_video_display_top, number(ctx, 0))
MP_GET_INT(getVideoDisplayWidth, brellian_mediaplayer_player_get_video_display_width, number(ctx, 0))
MP_GET_INT(getVideoDisplayHeight, brellian_mediaplayer_player_get_video_display_height, number(ctx, 0))
MP_GET_INT(getVolume, brellian_mediaplayer_player_get_volume, number(ctx, 0))
MP_GET_INT(getMuteFlag, brellian_mediaplayer_player_get_mute_flag, number(ctx, 0))
MP_GET_INT(getRandomFlag, brellian_mediaplayer_player_get_random_flag, null(ctx))
MP_GET_INT(getNativeUIFlag, brellian_mediaplayer_player_get_nativeui_flag, number(ctx, 0))
MP_GET_INT(getMuteUIFlag, brellian_mediaplayer_player_get_muteui_flag, number(ctx, 0))
MP_GET_INT(getAudioVolumeUIFlag, brellian_mediaplayer_player_get_audiovolumeui_flag, number(ctx, 0))
MP_GET_INT(getAudioTrackUIFlag, brellian_mediaplayer_player_get_audiotrackui_flag, number(ctx, 0))
MP_GET_INT(getProgressBarUIFlag, brellian_mediaplayer_player_get_progressbarui_flag, number(ctx, 0))
MP_GET_INT(getChannelNoUIFlag, brellian_mediaplayer_player_get_channelnoui_flag, number(ctx, 0))
MP_GET_INT(getAllowTrickmodeFlag, brellian_mediaplayer_player_get_allowtrickmode_flag, number(ctx, 0))
MP_GET_INT(getPlaylistCycleFlag, brellian_mediaplayer_player_get_playlistcycle_flag, number(ctx, 0))
MP_GET_INT(getCycleFlag, brellian_mediaplayer_player_get_playlistcycle_flag, number(ctx, 0))
MP_GET_INT(getSubtitileFlag, brellian_mediaplayer_player_get_subtitle_flag, number(ctx, 0))
MP_GET_INT(getVideoAlpha, brellian_mediaplayer_player_get_video_alpha, number(ctx, 0))
MP_GET_INT(getAudioPID, brellian_mediaplayer_player_get_audio_pid, number(ctx, 0))
MP_GET_INT(getAudioPIDs, brellian_mediaplayer_player_get_audio_pid, number(ctx, 0))
MP_GET_INT(getSubtitlePID, brellian_mediaplayer_player_get_subtitle_pid, number(ctx, 0))
MP_GET_INT(getSubtitlePIDs, brellian_mediaplayer_player_get_subtitle_pid, number(ctx, 0))
MP_GET_INT(getSpeed, brellian_mediaplayer_player_get_speed, number(ctx, 0))
MP_GET_INT(getChannelNum, brellian_mediaplayer_player_get_channelno, number(ctx, 0))
MP_GET_INT(getMediaDuration, brellian_mediaplayer_player_get_media_duration, number(ctx, 0))
MP_GET_INT(getCurrentPlayTime, brellian_mediaplayer_player_get_media_elapsed, number(ctx, 0))

MP_METHOD(setVideoDisplayArea) {
  if (MediaPlayerHandle p = playerOf(ctx, self))
    if (argc >= 4)
      brellian_mediaplayer_player_set_video_display_area(p, intArg(ctx, argc, argv, 0, 32), intArg(ctx, argc, argv, 1, 32),
                                                         intArg(ctx, argc, argv, 2, 32), intArg(ctx, argc, argv, 3, 32));
  return null(ctx);
}

MP_METHOD(setPosition) {
  MediaPlayerHandle p = playerOf(ctx, self);
  if (argc < 4) return jscore_value_make_undefined(ctx);
  if (p)
    brellian_mediaplayer_player_set_position(p, intArg(ctx, argc, argv, 0, 8), intArg(ctx, argc, argv, 1, 8),
                                             intArg(ctx, argc, argv, 2, 8), intArg(ctx, argc, argv, 3, 8));
  return number(ctx, 0);
}

MP_TEXT_CALL(setVendorSpecificAttr, 256, brellian_mediaplayer_player_set_vendorspecificattr(p, text.c_str()))

MP_BUFFER_TEXT(getPlaybackMode, brellian_mediaplayer_player_get_playbackmode)
MP_BUFFER_TEXT(getCurrentAudioChannel, brellian_mediaplayer_player_get_audiochannel)
MP_BUFFER_TEXT(getAudioTrack, brellian_mediaplayer_player_get_audiotrack)
MP_BUFFER_TEXT(getSubtitle, brellian_mediaplayer_player_get_subtitle)
MP_BUFFER_TEXT(getStatus, brellian_mediaplayer_player_get_status)

#define MP_SWITCH(member, call)                  \
  MP_METHOD(member) {                            \
    (void)argc;                                  \
    (void)argv;                                  \
    if (MediaPlayerHandle p = playerOf(ctx, self)) call(p); \
    return number(ctx, 0);                       \
  }
MP_SWITCH(switchAudioChannel, brellian_mediaplayer_player_switch_audio_channel)
MP_SWITCH(switchAudioTrack, brellian_mediaplayer_player_switch_audio_track)
MP_SWITCH(switchSubtitle, brellian_mediaplayer_player_switch_subtitle)

// ---- Playback ----

MP_TEXT_CALL(joinChannel, 256, brellian_mediaplayer_player_join_channel(p, text.c_str()))
MP_CALL(leaveChannel, brellian_mediaplayer_player_leave_channel(p))
MP_CALL(playFromStart, brellian_mediaplayer_player_play(p))
MP_CALL(pause, brellian_mediaplayer_player_pause(p))
MP_CALL(resume, brellian_mediaplayer_player_resume(p))
MP_CALL(stop, brellian_mediaplayer_player_stop(p))
MP_CALL(refreshVideoDisplay, brellian_mediaplayer_player_refresh_video_display(p))
MP_TEXT_CALL(fastForward, 64, brellian_mediaplayer_player_forward(p, text.c_str()))
MP_TEXT_CALL(fastRewind, 64, brellian_mediaplayer_player_backward(p, text.c_str()))
MP_CALL(gotoStart, brellian_mediaplayer_player_seek(p, "0"))
MP_CALL(gotoEnd, brellian_mediaplayer_player_seek(p, std::to_string(brellian_mediaplayer_player_get_media_duration(p)).c_str()))

MP_METHOD(playByTime) {
  if (MediaPlayerHandle p = playerOf(ctx, self))
    if (argc >= 3)
      brellian_mediaplayer_player_play_by_time(p, intArg(ctx, argc, argv, 0, 4), intArg(ctx, argc, argv, 2, 64),
                                               intArg(ctx, argc, argv, 1, 64));
  return null(ctx);
}

MP_METHOD(setConfig) {
  (void)self;
  if (argc >= 2) {
    const std::string name = textArg(ctx, argc, argv, 0, 256);
    const std::string value = vodjs::utf8Text(ctx, argv[1], kWhole);
    brellian_device_write(name.c_str(), value.c_str(), static_cast<int>(value.size()));
  }
  return null(ctx);
}

// Single-argument methods whose missing argument reads as the empty text; 0, or undefined
// without a player.
#define MP_TEXT_ZERO(member, size, call)                        \
  MP_METHOD(member) {                                           \
    MediaPlayerHandle p = playerOf(ctx, self);                       \
    if (!p) return jscore_value_make_undefined(ctx);            \
    const std::string text = textArg(ctx, argc, argv, 0, size); \
    call;                                                       \
    return number(ctx, 0);                                      \
  }
MP_TEXT_ZERO(setTstvURL, 256, brellian_mediaplayer_player_set_tstvUrl(p, text.c_str()))
MP_TEXT_ZERO(setPortingMediaPlayerFlag, 8,
             brellian_mediaplayer_player_set_portingMediaPlayerFlag(p, static_cast<int>(std::strtol(text.c_str(), nullptr, 10))))
MP_TEXT_ZERO(open, 256, brellian_mediaplayer_player_open(p, text.c_str()))

MP_NOTHING(findMeida)
MP_NOTHING(setPlaylistSeqFlag)
MP_NOTHING(getPlaylistSeqFlag)
MP_NOTHING(setPlaylistAutoDetFlag)
MP_NOTHING(getPlaylistAutoDetFlag)
MP_NOTHING(GetLastError)
MP_NOTHING(sendVendorSpecificCommand)
MP_NOTHING(set)
MP_NOTHING(get)
