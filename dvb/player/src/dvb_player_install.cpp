// Puts the play manager into the DVB core's player seam: the DVB message module then creates
// it with the module, and the core's callers reach its operations.
#include "dvb_pat.h"
#include "dvb_play_internal.h"
#include "dvb_service_play.h"
#include "dvbc_guards.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"

namespace {

int playSelect(uint32_t frequency, uint16_t serviceId, uint16_t audioPid, uint16_t videoPid, uint16_t audioEcmPid,
               uint16_t videoEcmPid, uint16_t emmPid, uint16_t pcrPid) {
  const DvbPlaySelectParams p{frequency, serviceId, audioPid, videoPid, audioEcmPid, videoEcmPid, emmPid, pcrPid};
  return dvbplay_playSelectAV(&p);
}

// A mosaic cell of the page objects: its first value is the cell's component tag, its second
// the streams taken (1 audio, 2 video); the PIDs come from the tag.
int playMosaic(uint16_t onid, uint16_t tsid, uint16_t serviceId, uint8_t tag, int, uint8_t streams, uint16_t, uint16_t) {
  return dvbplay_playMosaicAV(onid, tsid, serviceId, tag, streams);
}

// The channel keys and the number display: their callers pass no rule check.
int quickChannel(int kind) { return dvbplay_quickChannel(kind, 0); }

DvbcPlayerNeighbour makeTable() {
  DvbcPlayerNeighbour t{};
  t.create = dvbplay_create;
  t.destroy = dvbplay_destroy;
  t.playAV = dvbplay_playAV;
  t.playSelectAV = playSelect;
  t.playSelectAudio = dvbplay_playSelectAudio;
  t.stopAV = dvbplay_stopAV;
  t.getStatus = dvbplay_getStatus;
  t.setStatus = dvbplay_setStatus;
  t.openServicePlay = dvbplay_openServicePlay;
  t.playBackgroundAudio = DvbServicePlayManager_playBackgroundAudio;
  t.enableAV = DvbServicePlayManager_enableAV;
  t.playMosaicAV = playMosaic;
  t.open = dvbplay_open;
  t.procEvent = dvbplay_procEvent;
  t.quickChannel = quickChannel;
  t.checkURL = dvbplay_checkURL;
  t.OCChanged = dvbplay_OCChanged;
  return t;
}

const DvbcPlayerNeighbour kTable = makeTable();

// The "dvbcore" table's slots, which page objects and the VOD stack call from their own
// threads: each runs under the dvbcore lock. 18 plays chosen PIDs (the address of the request),
// 20 stops AV (the flag is the stop's force), 30 plays a VOD stream in the broadcast.
uintptr_t playSelectSlot(uintptr_t params, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  dvbcore::CoreGuard guard;
  return static_cast<uintptr_t>(dvbplay_playSelectAV(reinterpret_cast<const DvbPlaySelectParams *>(params)));
}
uintptr_t stopSlot(uintptr_t force, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  dvbcore::CoreGuard guard;
  return static_cast<uintptr_t>(dvbplay_stopAV(static_cast<int>(force)));
}
// 19 opens a channel or service as the play manager's open (handle, is-service flag, order
// index, open flag).
uintptr_t openSlot(uintptr_t handle, uintptr_t isService, uintptr_t orderIndex, uintptr_t openFlag, uintptr_t,
                   uintptr_t) {
  dvbcore::CoreGuard guard;
  return static_cast<uintptr_t>(dvbplay_open(reinterpret_cast<void *>(handle), static_cast<int>(isService),
                                             static_cast<int>(orderIndex), static_cast<int>(openFlag)));
}
uintptr_t playVodSlot(uintptr_t params, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  dvbcore::CoreGuard guard;
  return static_cast<uintptr_t>(dvbplay_playVOD(reinterpret_cast<const DvbVodPlayParams *>(params)));
}

// The PAT manager's restart of the playing service when its PMT completed, added to the PAT's
// neighbours as they are (the SI wiring fills other entries of the same table, copying it in
// the same way). Installed and emptied while the DVB core does not run.
DvbPatNeighbours g_pat{};

void fillPat() {
  const DvbPatNeighbours *installed = dvbpat_neighbours();
  if (installed != &g_pat) g_pat = *installed;
  g_pat.playAvOnPatChange = dvbplay_playAVOnPatChange;
  dvbpat_setNeighbours(&g_pat);
}
void emptyPat() {
  if (dvbpat_neighbours() == &g_pat) g_pat.playAvOnPatChange = nullptr;
}

}  // namespace

extern "C" void DvbServicePlayManager_install(void) {
  dvbcore_setPlayerNeighbour(&kTable);
  dvbcore_setLateSlot(18, playSelectSlot);
  dvbcore_setLateSlot(19, openSlot);
  dvbcore_setLateSlot(20, stopSlot);
  dvbcore_setLateSlot(30, playVodSlot);
  fillPat();
}
extern "C" void DvbServicePlayManager_uninstall(void) {
  emptyPat();
  dvbcore_setLateSlot(18, nullptr);
  dvbcore_setLateSlot(19, nullptr);
  dvbcore_setLateSlot(20, nullptr);
  dvbcore_setLateSlot(30, nullptr);
  dvbcore_setPlayerNeighbour(nullptr);
}
