// The player front end in the VOD stack: the VOD module's neighbour (it creates, ticks and
// deletes the front end's manager and the local media player's manager, and asks the front
// end for the DMX reservation), the "vod" table's player slots and its local-player property
// slot, the local-AV sub-player's entries into the local media player and the portal player
// object's property table, all wired before the table is registered.
#include "control_internal.h"
#include "local_avplayer.h"
#include "local_dec_dev.h"
#include "local_player_mgr.h"
#include "m_player.h"
#include "m_player_entries.h"
#include "playlist_player.h"
#include "vod_bridge.h"
#include "vod_module.h"

namespace {

LocalAvInstance *player(void *handle) { return static_cast<LocalAvInstance *>(handle); }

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
    [](void *h, int code, uintptr_t value, uintptr_t extra) { return local_avplayer_ioctl(player(h), code, value, extra); },
    [] { return static_cast<int>(localav_avm_sample); },
    [] { return 0; },
};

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
  ModuleVOD_setNeighbours(&next);
  void *slots[10] = {};
  m_player_vod_slots(slots);
  brellian_vod_set_player_slots(slots);
  brellian_vod_set_local_setprop(localSetprop);
  localav_player_set_entries(&kLocalPlayer);
  PlaylistPlayer_setLocalPlayer(&kPortalProps);
}

void Control_unwireVodFrontEnd(void) {
  ModuleVOD_setNeighbours(nullptr);
  brellian_vod_set_player_slots(nullptr);
  brellian_vod_set_local_setprop(nullptr);
  localav_player_set_entries(nullptr);
  PlaylistPlayer_setLocalPlayer(nullptr);
}
