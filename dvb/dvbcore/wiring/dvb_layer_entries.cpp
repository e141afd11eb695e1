// The entries of the layers above the engine, which the SI manager installs at each creation
// through its parts seam (dvbsi_installLayerEntries): the NIT wiring, the search and the BAT
// wiring, in that order, each filling only what the installed tables carry none of (tests
// keep their doubles). The registration below hands the installer to the seam before main
// runs; the wiring library asks the linker for this file (its link option names
// dvbcore_installLayerEntries), so every program that links the core has it.
#include "dvb_bat.h"
#include "dvb_nit.h"
#include "dvb_search.h"
#include "dvbsi_parts.h"

extern "C" void dvbcore_installLayerEntries(void) {
  dvbnit_installEntries();
  dvbsearch_installEntries();
  dvbbat_installEntries();
}

namespace {
[[maybe_unused]] const bool g_layerEntriesRegistered = (dvbsi_setLayerEntries(dvbcore_installLayerEntries), true);
}  // namespace
