// The carousel library's entries in the DVB core's seams (see dsmcc.h). The parts table is
// copied and filled, as the core's own wiring does, so entries others installed stay.
#include "dsmcc.h"

#include "dsmcc_file.h"
#include "dsmcc_manager.h"
#include "dsmcc_memory.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_pmt_neighbours.h"
#include "dvbsi_parts.h"

namespace {

DvbSiPartsNeighbour g_parts;

int createSectionPool(int bytes) {
  dsmcc_memory_init(bytes);
  return dsmcc_memory_pool() ? 0 : -1;
}

void releaseSectionPool() { dsmcc_memory_destroy(); }

DSMCCManager *manager(void *dsmcc) { return static_cast<DSMCCManager *>(dsmcc); }
DSMCCOCCtrl *carousel(void *c) { return static_cast<DSMCCOCCtrl *>(c); }

void *create(int cacheSize, DvbSiManager *si) { return DSMCCManager_new(cacheSize, si); }
void destroy(void *dsmcc) { DSMCCManager_delete(manager(dsmcc)); }
int getProperty(void *dsmcc, int id, void *out) { return DSMCCManager_getProperty(manager(dsmcc), id, out); }
int allCarousels(void *dsmcc, int capacity, void **out) {
  return DSMCCManager_getAllObjectCarousel(manager(dsmcc), out, capacity);
}
int carouselIds(void *c, uint16_t out[4]) { return DSMCCOCCtrl_getIds(carousel(c), out); }
int carouselPid(void *c) { return c ? DSMCCOCCtrl_getPID(carousel(c)) : -1; }
int carouselAutoMount(void *c, int flag) { return c ? setFlagAutoMount(carousel(c), flag) : -1; }

void *openCarousel(void *dsmcc, const DvbCarouselOpenRequest *r) { return DSMCCManager_openCarousel(manager(dsmcc), r); }
int closeCarousel(void *dsmcc, void *c) { return DSMCCManager_closeCarousel(manager(dsmcc), carousel(c)); }
void *byPid(void *dsmcc, uint16_t pid) { return DSMCCManager_getCarouselByPID(manager(dsmcc), pid); }
uint16_t networkOf(void *c) { return DSMCCManager_getOriginalNetworkId(DSMCCManager_getHandle(), carousel(c)); }
int setNetwork(void *c, uint16_t id) { return DSMCCManager_setOriginalNetworkId(DSMCCManager_getHandle(), carousel(c), id); }
int setStream(void *c, uint16_t id) { return DSMCCManager_setTransportStreamId(DSMCCManager_getHandle(), carousel(c), id); }

const DvbPmtCarouselEntries kCarousels{openCarousel, closeCarousel, byPid, networkOf, setNetwork, setStream};

// Fills (or, with `on` false, empties) this library's entries of `p`.
void fill(DvbSiPartsNeighbour &p, bool on) {
  p.dsmccCreateSectionPool = on ? createSectionPool : nullptr;
  p.dsmccReleaseSectionPool = on ? releaseSectionPool : nullptr;
  p.dsmccCreate = on ? create : nullptr;
  p.dsmccDestroy = on ? destroy : nullptr;
  p.dsmccGetProperty = on ? getProperty : nullptr;
  p.dsmccGetAllObjectCarousels = on ? allCarousels : nullptr;
  p.dsmccCarouselGetIds = on ? carouselIds : nullptr;
  p.dsmccCarouselGetPid = on ? carouselPid : nullptr;
  p.dsmccCarouselSetAutoMount = on ? carouselAutoMount : nullptr;
  dsmcc_file_fillParts(&p, on);
}

void replaceParts(bool on) {
  DvbSiPartsNeighbour p = *dvbsi_parts();
  fill(p, on);
  g_parts = p;
  dvbsi_setPartsNeighbour(&g_parts);
  dvbpmt_setCarouselEntries(on ? &kCarousels : nullptr);
  dsmcc_file_install(on);
}

}  // namespace

extern "C" int dsmcc_install(void) {
  replaceParts(true);
  return 0;
}

extern "C" int dsmcc_uninstall(void) {
  replaceParts(false);
  return 0;
}
