// The wiring of the DVB core (libdvbcore, the library the rest of the house links): the file
// set that names every layer: the NIT and BAT managers' entries in the seams and the installer
// that hands them and the search's entries to the SI manager's creation (registered when the
// library is linked), and the SI dump. It has no thread of its own: the SI manager installs
// the entries on the "dvb-si" loop, and the dump runs on its caller's thread under the dvbcore
// lock. It may call every layer of the core; the DVB module (ModuleDvb_install) and the dump
// tool's rig link only this library, which brings every layer below it.
//
// The BAT manager's entries in the seams of the SI manager (dvbsi_parts.h), the SDT and its
// services (dvb_table_links.h) and the PAT (dvb_pat.h). The SI manager installs them at
// creation when the installed parts table has no BAT of its own (tests keep their doubles);
// every entry checks that the handle it gets is a manager of this module. It also hands the
// shell its bouquets (dvbc_lists.h) unless a table is installed already.
#include <cstring>
#include <vector>

#include "dvb_bat.h"
#include "dvb_pat.h"
#include "dvb_table_links.h"
#include "dvbc_lists.h"
#include "dvbsi_parts.h"

namespace {

void *create(DvbSiManager *si) { return DvbBatManager_new(si); }
// The BAT manager behind a handle, while the installed parts table creates this module's.
DvbBatManager *managerOf(void *handle) {
  return dvbsi_parts()->bat.create == create ? static_cast<DvbBatManager *>(handle) : nullptr;
}
void destroy(void *p) { DvbBatManager_delete(static_cast<DvbBatManager *>(p)); }
int proc(void *p, int code, uintptr_t p1, uintptr_t p2) { return DvbBatManager_proc(dvbbat_manager(p), code, p1, p2); }
int loadSaved(void *p) {
  DvbBatManager *me = dvbbat_manager(p);
  return me ? uvo_read_bouquets(me) : 0;
}
int isReady(void *p) { return DvbBatManager_isReady(dvbbat_manager(p)); }
int setProperty(void *p, int kind, uintptr_t value) { return DvbBatManager_setProperty(dvbbat_manager(p), kind, value); }
int reset(void *p) { return DvbBatManager_reset(dvbbat_manager(p)); }
int controlBackup(void *p, int code) { return DvbBatManager_controlBackup(dvbbat_manager(p), code); }
int setChannelNum(void *p) { return DvbBatManager_setChannelNum(dvbbat_manager(p)); }

uint16_t channelNumber(void *p, uint16_t bouquet, uint16_t onid, uint16_t tsid, uint16_t sid) {
  const int n = DvbBatManager_getChannelNumber(dvbbat_manager(p), bouquet, onid, tsid, sid);
  return n < 0 ? 0xFFFF : static_cast<uint16_t>(n);
}
uint32_t channelOrder(void *p, uint16_t bouquet, uint16_t onid, uint16_t tsid, uint16_t sid) {
  return DvbBatManager_getChannelOrder(dvbbat_manager(p), bouquet, onid, tsid, sid);
}
int addService(void *p, uint16_t bouquet, uint16_t onid, uint16_t tsid, uint16_t sid) {
  return DvbBatManager_addService(dvbbat_manager(p), bouquet, onid, tsid, sid);
}
int bouquetsOf(void *p, uint16_t onid, uint16_t tsid, uint16_t sid, uint16_t *out, int capacity) {
  return DvbBatManager_getBouquetIdsOfService(dvbbat_manager(p), onid, tsid, sid, out, capacity);
}
int checkOn(void *p) {
  int32_t on = 0;
  DvbBatManager_getProperty(dvbbat_manager(p), 1, &on);
  return on;
}

// ---- The shell's view of the bouquets ----

int shellBouquetCount(void *bat) { return DvbBatManager_getBouquetCount(dvbbat_manager(bat)); }

void *shellBouquetAt(void *bat, int index) {
  DvbBatManager *me = dvbbat_manager(bat);
  return me ? DvbBatManager_getBouquetByIndex(me, index) : nullptr;
}

int shellBouquetProperty(void *bouquet, int property, void *inOut) {
  auto *b = static_cast<DvbBouquet *>(bouquet);
  if (!b || !inOut) return -1;
  switch (property) {
    case 1: return DvbBouquet_getProperty(b, DVB_BOUQUET_NAME, inOut, 0);
    case 2: {
      int32_t id = 0;
      DvbBouquet_getProperty(b, DVB_BOUQUET_ID, &id, 0);
      const auto value = static_cast<uint16_t>(id);
      std::memcpy(inOut, &value, sizeof value);
      return 0;
    }
    case 6: return DvbBouquet_getProperty(b, DVB_BOUQUET_TS_COUNT, inOut, 0);
    case 7: return DvbBouquet_getProperty(b, DVB_BOUQUET_TS_AT, inOut, 0);
    default: return -1;
  }
}

// The view's arrays live in the calling thread's buffers until its next view: the shell copies
// each view into its bouquet item at once.
int shellStreamView(void *stream, DvbcBatStreamView *out) {
  auto *e = static_cast<DvbBouquetTS *>(stream);
  if (!e || !out) return -1;
  static thread_local std::vector<uint16_t> ids;
  static thread_local std::vector<DvbShellBouquetService> details;
  ids.clear();
  details.clear();
  for (int32_t i = 0; i < e->numServices; ++i)
    if (e->services && e->services[i]) ids.push_back(e->services[i]->service_id);
  for (int32_t i = 0; e->channels && i < e->numChannels; ++i) {
    const DvbBouquetChannel &c = e->channels[i];
    details.push_back(DvbShellBouquetService{
        .originalNetworkId = c.original_network_id,
        .transportStreamId = c.transport_stream_id,
        .serviceId = c.service_id,
        .channelNumber = c.channel_number,
        .volumeCompensation = c.volume_compensation,
        .sectionWord = static_cast<uint32_t>(c.section_number) << 16 | c.order,
        .audioLevel = static_cast<uint16_t>(c.audio_level),
        .value1 = c.service_order1,
        .value2 = c.service_order2,
        .audioMode = static_cast<uint8_t>(c.audio_mode)});
  }
  *out = DvbcBatStreamView{e->original_network_id, e->transport_stream_id, e->content_type,
                           static_cast<int32_t>(ids.size()), ids.data(), static_cast<int32_t>(details.size()),
                           details.data()};
  return 0;
}

const DvbcBatNeighbour kShellBouquets = {shellBouquetCount, shellBouquetAt, shellBouquetProperty, shellStreamView};

bool partsHaveBat(const DvbSiPartsNeighbour &t) {
  return t.bat.create || t.bat.proc || t.batLoadSaved || t.batIsReady || t.batSetProperty || t.batReset ||
         t.batControlBackup || t.batSetChannelNum;
}

DvbSiPartsNeighbour g_parts;
DvbTableLinks g_links;
DvbPatNeighbours g_pat;

}  // namespace

extern "C" void dvbbat_installEntries(void) {
  if (!dvbcore_batNeighbour()) dvbcore_setBatNeighbour(&kShellBouquets);
  const DvbSiPartsNeighbour *current = dvbsi_parts();
  if (current == &g_parts || partsHaveBat(*current)) return;
  DvbSiPartsNeighbour p = *current;
  p.bat = DvbSiPart{create, destroy, proc};
  p.batLoadSaved = loadSaved;
  p.batIsReady = isReady;
  p.batSetProperty = setProperty;
  p.batReset = reset;
  p.batControlBackup = controlBackup;
  p.batSetChannelNum = setChannelNum;
  p.batManager = managerOf;
  g_parts = p;
  dvbsi_setPartsNeighbour(&g_parts);

  const DvbTableLinks *links = dvb_tableLinks();
  if (links != &g_links && !links->batGetChannelNumber && !links->batGetChannelOrder && !links->batAddService &&
      !links->batBouquetsOfService) {
    DvbTableLinks l = *links;
    l.batGetChannelNumber = channelNumber;
    l.batGetChannelOrder = channelOrder;
    l.batAddService = addService;
    l.batBouquetsOfService = bouquetsOf;
    g_links = l;
    dvb_setTableLinks(&g_links);
  }
  const DvbPatNeighbours *pat = dvbpat_neighbours();
  if (pat != &g_pat && !pat->batCheckOn) {
    DvbPatNeighbours n = *pat;
    n.batCheckOn = checkOn;
    g_pat = n;
    dvbpat_setNeighbours(&g_pat);
  }
}
