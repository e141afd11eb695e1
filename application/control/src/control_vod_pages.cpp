// The pages' way to the VOD stack: the page objects' VOD table is filled with the player front
// end and the VOD object (its first three words are the module's instance and property
// procedures) when the VOD stack starts, and emptied again when it goes, unless someone else's
// table took its place.
#include "control_internal.h"
#include "m_player.h"
#include "vod_frontend.h"

extern "C" void *brellian_vod_get_object(int kind);

namespace {

VodObject *vodObject(int kind) { return static_cast<VodObject *>(brellian_vod_get_object(kind)); }

// The pages pass the mode name first; the front end takes it second.
int changeVod(const char *mode, void *parameter) { return m_player_change_vod(mode, static_cast<const char *>(parameter)); }

const VodFrontEnd kPagesTable = [] {
  VodFrontEnd table{};
  table.m_player_open = m_player_open;
  table.m_player_close = m_player_close;
  table.m_player_play = m_player_play;
  table.m_player_play_vod = m_player_play_vod;
  table.m_player_pause = m_player_pause;
  table.m_player_stop = m_player_stop;
  table.m_player_forward = m_player_forward;
  table.m_player_backward = m_player_backward;
  table.m_player_seek = m_player_seek;
  table.m_player_change_vod = changeVod;
  table.m_player_get_property = m_player_get_property;
  table.m_player_set_property = m_player_set_property;
  table.m_player_mark = m_player_mark;
  table.brellian_vod_get_object = vodObject;
  table.m_player_get_local_av_players = m_player_get_local_av_players;
  return table;
}();

}  // namespace

void Control_fillVodPagesTable(void) {
  if (!VodFrontEnd_get()) VodFrontEnd_set(&kPagesTable);
}

void Control_emptyVodPagesTable(void) {
  if (VodFrontEnd_get() == &kPagesTable) VodFrontEnd_set(nullptr);
}
