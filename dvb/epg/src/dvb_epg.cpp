// The EPG's entries in the DVB core's EPG seam.
#include "dvb_epg.h"

#include "dvbc_neighbours.h"
#include "epg_event.h"

namespace {

DvbcEpgNeighbour g_table;

bool ours(const DvbcEpgNeighbour *table) { return table == &g_table; }

}  // namespace

extern "C" int DvbEpg_install(void) {
  const DvbcEpgNeighbour *current = dvbcore_epgNeighbour();
  DvbcEpgNeighbour t = current ? *current : DvbcEpgNeighbour{};
  t.eventGetProperty = DvbEpg_eventGetProperty;
  t.compareDateTime = DvbEpg_compareDateTime;
  t.playStatus = DvbEpg_playStatus;
  g_table = t;
  if (!ours(current)) dvbcore_setEpgNeighbour(&g_table);
  return 0;
}

extern "C" int DvbEpg_uninstall(void) {
  const DvbcEpgNeighbour *current = dvbcore_epgNeighbour();
  if (!ours(current)) return 0;
  g_table.eventGetProperty = nullptr;
  g_table.compareDateTime = nullptr;
  g_table.playStatus = nullptr;
  return 0;
}
