// The player front end's seam: one table pointer, filled by the VOD module when it starts.
// Every call reads the pointer once, so a table emptied meanwhile is never half used.
#include "vod_frontend.h"

#include <atomic>

namespace {

// Forwards player calls to a function table that can be set, replaced or cleared at run time. A
// wrapper fetches its slot through entry and, when there is none, gives a fallback: null for
// pointers, -1 for the int calls made by the macro, 0 for the player count. The wind speed helper
// at the end is plain arithmetic and needs no table.
std::atomic<const VodFrontEnd *> g_table{nullptr};

// The entry of the current table, or null.
template <typename Fn>
Fn entry(Fn VodFrontEnd::*slot) {
  const VodFrontEnd *table = g_table.load();
  // A slot left null in a present table comes back as null too, so callers need just one test.
  return table ? table->*slot : nullptr;
}

}  // namespace

extern "C" {

// Keeps the pointer, not a copy: the table must outlive its time here and any call already running
// through it.
void VodFrontEnd_set(const VodFrontEnd *table) { g_table.store(table); }

const VodFrontEnd *VodFrontEnd_get(void) { return g_table.load(); }

MPlayerInstance *vodfe_open(const char *url, int kind, int playType, MPlayerNotify notify, void *user) {
  auto fn = entry(&VodFrontEnd::m_player_open);
  return fn ? fn(url, kind, playType, notify, user) : nullptr;
}

// The args bring their own parentheses, so "fn args" becomes a call, for example fn(instance,
// speed) in vodfe_play.
#define VODFE_INSTANCE_CALL(name, slot, params, args)   \
  int name params {                                     \
    auto fn = entry(&VodFrontEnd::slot);                \
    return fn ? fn args : -1;                           \
  }

VODFE_INSTANCE_CALL(vodfe_close, m_player_close, (MPlayerInstance * instance), (instance))
VODFE_INSTANCE_CALL(vodfe_play, m_player_play, (MPlayerInstance * instance, int speed), (instance, speed))
VODFE_INSTANCE_CALL(vodfe_play_vod, m_player_play_vod, (MPlayerInstance * instance, const char *parameter),
                    (instance, parameter))
VODFE_INSTANCE_CALL(vodfe_pause, m_player_pause, (MPlayerInstance * instance), (instance))
VODFE_INSTANCE_CALL(vodfe_stop, m_player_stop, (MPlayerInstance * instance, int keep), (instance, keep))
VODFE_INSTANCE_CALL(vodfe_forward, m_player_forward, (MPlayerInstance * instance), (instance))
VODFE_INSTANCE_CALL(vodfe_backward, m_player_backward, (MPlayerInstance * instance), (instance))
VODFE_INSTANCE_CALL(vodfe_seek, m_player_seek, (MPlayerInstance * instance, const char *position, int speed),
                    (instance, position, speed))
VODFE_INSTANCE_CALL(vodfe_change_vod, m_player_change_vod, (const char *mode, void *parameter), (mode, parameter))
VODFE_INSTANCE_CALL(vodfe_get_property, m_player_get_property, (MPlayerInstance * instance, int property, void *out),
                    (instance, property, out))
VODFE_INSTANCE_CALL(vodfe_set_property, m_player_set_property,
                    (MPlayerInstance * instance, int property, uintptr_t value), (instance, property, value))
VODFE_INSTANCE_CALL(vodfe_mark, m_player_mark, (MPlayerInstance * instance), (instance))

VodObject *vodfe_vod_object(void) {
  auto fn = entry(&VodFrontEnd::brellian_vod_get_object);
  return fn ? fn(VOD_OBJECT_ID) : nullptr;
}

int vodfe_local_av_players(MPlayerInstance **out, int max) {
  auto fn = entry(&VodFrontEnd::m_player_get_local_av_players);
  return fn && out && max > 0 ? fn(out, max) : 0;
}

// Negative speeds run backward. The same direction doubles, 2, 4, 8, 16, 32, then starts again at
// 2; a change of direction starts over, so 8 with forward 0 gives -2.
int vodfe_wind_speed(int current, int forward) {
  if (current == 0) return 0;
  if (forward) return current < 0 || current >= 32 ? 2 : current * 2;
  return current > 0 || current <= -32 ? -2 : current * 2;
}

}  // extern "C"
