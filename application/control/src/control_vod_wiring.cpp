// The player front end in the VOD stack: the VOD module's neighbour (it creates, ticks and
// deletes the front end's manager and the local media player's manager, and asks the front
// end for the DMX reservation), the "vod" table's player slots and its local-player property
// slot, the local-AV and HLS sub-players' entries into their players (the HLS player ticked
// with the module's timer), the RTSP VOD road (each player instance's RTSP manager with its
// VOD server session client, the RTSP VOD sub-player over it, and the module's own session
// client), the porting media player and the IGMP sub-player with the injection player their
// instances attach, the cloud terminal (the module's object and the front end's request to
// it), the VOD server types by mode name, the portal player object's property table and the
// MP3 player's software decoder, all wired before the table is registered.
#include "control_internal.h"
#include "av_player.h"
#include "local_avplayer.h"
#include "local_dec_dev.h"
#include "local_mp3_player.h"
#include "local_player_mgr.h"
#include "m3u_dec_dev.h"
#include "m3u_player.h"
#include "m_player.h"
#include "m_player_entries.h"
#include "mp3_decode_glue.h"
#include "playlist_player.h"
#include "rtsp_mgr.h"
#include "seachange_client.h"
#include "ts_player.h"
#include "vod_cloud_terminal.h"
#include "vod_bridge.h"
#include "vod_module.h"

#include <cstring>

namespace {

LocalAvInstance *player(void *handle) { return static_cast<LocalAvInstance *>(handle); }

// The player's reading of one subtitle's language, and where a subtitle entry of the
// sub-player's record keeps the language.
constexpr int kSubtitleEntryCode = 49;
constexpr uintptr_t kSubtitleEntryLanguage = 52;

// What the player writes for the current audio track: its id and its codec's name.
struct LocalAvCurrentTrack {
  int32_t id;
  char codec[32];
};

// The sub-player's property calls as the local media player takes them. Three codes differ in
// how they carry their arguments: the sub-player hands the audio track to select as a value,
// the player reads it through an address; the sub-player reads the current track's id as one
// word, the player writes a record of the id and the codec's name; and the sub-player reads
// subtitle entry `extra` into the record at `value`, where the player takes the index as its
// value and writes the entry's language name to the address in `extra` (the record's language
// field).
int localIoctl(void *h, int code, uintptr_t value, uintptr_t extra) {
  if (code == AVM_IOCTL_PLAYER_GET_CURR_AUDIO_TRACK) {
    if (!value) return -1;
    LocalAvCurrentTrack current{};
    const int result = local_avplayer_ioctl(player(h), code, reinterpret_cast<uintptr_t>(&current), 0);
    std::memcpy(reinterpret_cast<void *>(value), &current.id, sizeof current.id);
    return result;
  }
  if (code == AVM_IOCTL_PLAYER_SET_CURR_AUDIO_TRACK) {
    int32_t track = static_cast<int32_t>(static_cast<intptr_t>(value));
    return local_avplayer_ioctl(player(h), code, reinterpret_cast<uintptr_t>(&track), 0);
  }
  if (code == kSubtitleEntryCode) {
    if (!value) return -1;
    return local_avplayer_ioctl(player(h), code, extra, value + kSubtitleEntryLanguage);
  }
  return local_avplayer_ioctl(player(h), code, value, extra);
}

// The sub-player's calls as the local media player takes them.
const LocalAvPlayerEntries kLocalPlayer = {
    [](const char *source, void *user, uintptr_t notify) -> void * {
      const auto callback = notify == LOCAL_AV_OPEN_INFO_ONLY ? LOCAL_AV_FILE_INFO_CALLBACK
                                                              : reinterpret_cast<LocalAvUserCallback>(notify);
      return local_avplayer_open(source, user, callback);
    },
    [](void *h) { return local_avplayer_close(player(h)); },
    [](void *h, const char *, int) { return local_avplayer_play(player(h), 0, 0); },
    [](void *h) { return local_avplayer_pause(player(h)); },
    [](void *h) { return local_avplayer_resume(player(h)); },
    [](void *h, int speed) { return local_avplayer_forward(player(h), speed); },
    [](void *h, int speed) { return local_avplayer_rewind(player(h), speed); },
    [](void *h, const char *position, int) { return local_avplayer_seek(player(h), position, 0); },
    [](void *h, int keepLastFrame) { return local_avplayer_stop(player(h), keepLastFrame); },
    localIoctl,
    [] { return static_cast<int>(localav_avm_sample); },
    [] { return 0; },
};

M3uPlayer *hls(void *handle) { return static_cast<M3uPlayer *>(handle); }

// The HLS sub-player's calls as the HLS player takes them.
const M3uPlayerEntries kHlsPlayer = {
    [](const char *url, void *user, LocalAvNotify notify) -> void * { return m3u_player_open(url, user, notify); },
    [](void *h) { return m3u_player_play(hls(h)); },
    [](void *h) { return m3u_player_pause(hls(h)); },
    [](void *h) { return m3u_player_resume(hls(h)); },
    [](void *h, const char *position) { return m3u_player_seek(hls(h), position); },
    [](void *h, int keepLastFrame) { return m3u_player_stop(hls(h), keepLastFrame); },
    [](void *h) { return m3u_player_close(hls(h)); },
    [](int code, void *out, uintptr_t extra) { return m3u_player_getprop(code, out, reinterpret_cast<void *>(extra)); },
    [] { return static_cast<int>(m3u_avm_sample); },
};

// The front end's RTSP VOD road: the per-instance manager, its session client and the
// sub-player that drives them.
const MPlayerSubPlayers kSubPlayers = [] {
  MPlayerSubPlayers s{};
  rtsp_mgr_fill_sub_players(&s);
  seachange_client_fill_sub_players(&s);
  m_player_fill_vod_player(&s);
  m_player_fill_porting_player(&s);
  m_player_fill_igmp_player(&s);
  vod_cloud_terminal_fill_sub_players(&s);
  s.avPlayerIoctl = [](void *player, int command, uintptr_t value) {
    return AV_player_ioctl(static_cast<AvPlayer *>(player), command, value);
  };
  // A mode name's VOD type from the one table of VOD server types; -1 for a name not in it.
  s.serverTypeValue = [](const char *name) {
    const uint32_t type = vod_server_type_value(name);
    return type ? static_cast<int>(type) : -1;
  };
  return s;
}();

// The portal's player object reads the elapsed time and writes the mute of the current player.
const PlaylistLocalPlayerProps kPortalProps = {local_avplayer_getprop, local_avplayer_setprop};

int localSetprop(int property, uintptr_t value, int) {
  return local_avplayer_setprop(property, static_cast<intptr_t>(value), nullptr);
}

}  // namespace

void Control_wireVodFrontEnd(void) {
  VodModuleNeighbours next{};
  m_player_fill_module_neighbours(&next);
  next.localPlayerMgrNew = local_player_mgr_new;
  next.localPlayerMgrDelete = local_player_mgr_delete;
  next.localPlayerMgrOnTimer = local_player_mgr_on_timer;
  next.m3uPlayerOnTimer = [] { m3u_player_on_timer(0, 0, 0); };
  rtsp_mgr_fill_module_neighbours(&next);
  seachange_client_fill_module_neighbours(&next);
  vod_cloud_terminal_fill_module_neighbours(&next);
  ModuleVOD_setNeighbours(&next);
  m_player_set_sub_players(&kSubPlayers);
  void *slots[10] = {};
  m_player_vod_slots(slots);
  brellian_vod_set_player_slots(slots);
  brellian_vod_set_local_setprop(localSetprop);
  localav_player_set_entries(&kLocalPlayer);
  hls_player_set_entries(&kHlsPlayer);
  PlaylistPlayer_setLocalPlayer(&kPortalProps);
  // The MP3 player decodes in software (libmad) when the AV manager's decoder is taken by
  // another player, and for sound effects.
  local_mp3_player_install_decoder_glue();
}

void Control_unwireVodFrontEnd(void) {
  ModuleVOD_setNeighbours(nullptr);
  m_player_set_sub_players(nullptr);
  brellian_vod_set_player_slots(nullptr);
  brellian_vod_set_local_setprop(nullptr);
  localav_player_set_entries(nullptr);
  hls_player_set_entries(nullptr);
  PlaylistPlayer_setLocalPlayer(nullptr);
  local_mp3_player_set_decoder_glue(nullptr);
}
