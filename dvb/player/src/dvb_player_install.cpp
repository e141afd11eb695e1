// Puts the play manager into the DVB core's player seam: the DVB message module then creates
// it with the module, and the core's callers reach its operations.
#include "dvb_play_internal.h"
#include "dvb_service_play.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"

namespace {

int playSelect(uint32_t frequency, uint16_t serviceId, uint16_t audioPid, uint16_t videoPid, uint16_t audioEcmPid,
               uint16_t videoEcmPid, uint16_t emmPid, uint16_t pcrPid) {
  const DvbPlaySelectParams p{frequency, serviceId, audioPid, videoPid, audioEcmPid, videoEcmPid, emmPid, pcrPid};
  return dvbplay_playSelectAV(&p);
}

DvbcPlayerNeighbour makeTable() {
  DvbcPlayerNeighbour t{};
  t.create = dvbplay_create;
  t.destroy = dvbplay_destroy;
  t.playAV = dvbplay_playAV;
  t.playSelectAV = playSelect;
  t.stopAV = dvbplay_stopAV;
  t.getStatus = dvbplay_getStatus;
  t.setStatus = dvbplay_setStatus;
  t.openServicePlay = dvbplay_openServicePlay;
  return t;
}

const DvbcPlayerNeighbour kTable = makeTable();

// The "dvbcore" table's slot 30: the VOD stack's play of a VOD stream in the broadcast.
uintptr_t playVodSlot(uintptr_t params, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return static_cast<uintptr_t>(dvbplay_playVOD(reinterpret_cast<const DvbVodPlayParams *>(params)));
}

}  // namespace

extern "C" void DvbServicePlayManager_install(void) {
  dvbcore_setPlayerNeighbour(&kTable);
  dvbcore_setLateSlot(30, playVodSlot);
}
extern "C" void DvbServicePlayManager_uninstall(void) {
  dvbcore_setLateSlot(30, nullptr);
  dvbcore_setPlayerNeighbour(nullptr);
}
