// The EPG's entries in the DVB core's EPG seam.
#include "dvb_epg.h"

#include "dvbc_neighbours.h"
#include "epg_eit.h"
#include "epg_event.h"

namespace {

DvbcEpgNeighbour g_table;
// The table the install found, set again by the uninstall.
const DvbcEpgNeighbour *g_previous = nullptr;

bool ours(const DvbcEpgNeighbour *table) { return table == &g_table; }

}  // namespace

extern "C" int DvbEpg_install(void) {
  const DvbcEpgNeighbour *current = dvbcore_epgNeighbour();
  DvbcEpgNeighbour t = current ? *current : DvbcEpgNeighbour{};
  t.updateService = DvbEpg_updateService;
  t.eventGetProperty = DvbEpg_eventGetProperty;
  t.compareDateTime = DvbEpg_compareDateTime;
  t.playStatus = DvbEpg_playStatus;
  t.eitTsGetProperty = DvbEpg_tsGetProperty;
  t.eitServiceGetProperty = DvbEpg_serviceGetProperty;
  t.eitServiceSetProperty = DvbEpg_serviceSetProperty;
  g_table = t;
  if (!ours(current)) {
    g_previous = current;
    dvbcore_setEpgNeighbour(&g_table);
  }
  return 0;
}

extern "C" int DvbEpg_uninstall(void) {
  const DvbcEpgNeighbour *current = dvbcore_epgNeighbour();
  if (!ours(current)) return 0;
  dvbcore_setEpgNeighbour(g_previous);
  g_previous = nullptr;
  return 0;
}
