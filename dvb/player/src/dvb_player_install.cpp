// Puts the play manager into the DVB core's player seam: the DVB message module then creates
// it with the module, and the core's callers reach its operations.
#include "dvb_play_internal.h"
#include "dvb_service_play.h"
#include "dvbc_neighbours.h"

namespace {

DvbcPlayerNeighbour makeTable() {
  DvbcPlayerNeighbour t{};
  t.create = dvbplay_create;
  t.destroy = dvbplay_destroy;
  t.stopAV = dvbplay_stopAV;
  t.getStatus = dvbplay_getStatus;
  t.setStatus = dvbplay_setStatus;
  return t;
}

const DvbcPlayerNeighbour kTable = makeTable();

}  // namespace

extern "C" void DvbServicePlayManager_install(void) { dvbcore_setPlayerNeighbour(&kTable); }
extern "C" void DvbServicePlayManager_uninstall(void) { dvbcore_setPlayerNeighbour(nullptr); }
