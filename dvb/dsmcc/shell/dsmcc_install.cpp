// The carousel library's entries in the DVB core's seams (see dsmcc.h). The parts table is
// copied and filled, as the core's own wiring does, so entries others installed stay.
#include "dsmcc.h"

#include "dsmcc_memory.h"
#include "dvbsi_parts.h"

namespace {

DvbSiPartsNeighbour g_parts;

int createSectionPool(int bytes) {
  dsmcc_memory_init(bytes);
  return dsmcc_memory_pool() ? 0 : -1;
}

void releaseSectionPool() { dsmcc_memory_destroy(); }

// Fills (or, with `on` false, empties) this library's entries of `p`.
void fill(DvbSiPartsNeighbour &p, bool on) {
  p.dsmccCreateSectionPool = on ? createSectionPool : nullptr;
  p.dsmccReleaseSectionPool = on ? releaseSectionPool : nullptr;
}

void replaceParts(bool on) {
  DvbSiPartsNeighbour p = *dvbsi_parts();
  fill(p, on);
  g_parts = p;
  dvbsi_setPartsNeighbour(&g_parts);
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
