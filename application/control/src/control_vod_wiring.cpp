// The player front end in the VOD stack: the VOD module's neighbour (it creates, ticks and
// deletes the front end's manager and asks it for the DMX reservation) and the "vod" table's
// player slots, both wired before the table is registered.
#include "control_internal.h"
#include "m_player.h"
#include "m_player_entries.h"
#include "vod_bridge.h"
#include "vod_module.h"

void Control_wireVodFrontEnd(void) {
  VodModuleNeighbours next{};
  m_player_fill_module_neighbours(&next);
  ModuleVOD_setNeighbours(&next);
  void *slots[10] = {};
  m_player_vod_slots(slots);
  brellian_vod_set_player_slots(slots);
}

void Control_unwireVodFrontEnd(void) {
  ModuleVOD_setNeighbours(nullptr);
  brellian_vod_set_player_slots(nullptr);
}
