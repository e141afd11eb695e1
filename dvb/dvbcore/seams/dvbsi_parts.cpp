// The SI manager's seam to its sub-managers (see dvbsi_parts.h): one atomic pointer to the
// installed table, a table of empty entries while none is installed.
#include "dvbsi_parts.h"

#include <atomic>

namespace {
// Stands in for a missing table, so callers test single entries for null but never the table
// itself.
const DvbSiPartsNeighbour kEmpty{};
// Only the pointer is stored, not a copy, so an installed table must stay alive and in place while
// readers may hold it.
std::atomic<const DvbSiPartsNeighbour *> g_parts{nullptr};
std::atomic<DvbSiSavedRecover> g_savedRecover{nullptr};
std::atomic<const DvbSiSearchRuns *> g_searchRuns{nullptr};
std::atomic<DvbSiLayerEntries> g_layerEntries{nullptr};
}  // namespace

extern "C" void dvbsi_setPartsNeighbour(const DvbSiPartsNeighbour *table) { g_parts.store(table); }

extern "C" const DvbSiPartsNeighbour *dvbsi_parts(void) {
  // Loaded once, so the test and the returned value agree even if another thread swaps the table
  // in between.
  const DvbSiPartsNeighbour *table = g_parts.load();
  return table ? table : &kEmpty;
}

extern "C" void dvbsi_setSavedRecover(DvbSiSavedRecover recover) { g_savedRecover.store(recover); }

// Null until a function is installed, unlike dvbsi_parts(), so the caller has to test the result
// before calling it.
extern "C" DvbSiSavedRecover dvbsi_savedRecover(void) { return g_savedRecover.load(); }

extern "C" void dvbsi_setSearchRuns(const DvbSiSearchRuns *runs) { g_searchRuns.store(runs); }

extern "C" int dvbsi_searchStart(DvbSiManager *si, int mode, const DeliverySystem *delivery, int hidden) {
  const DvbSiSearchRuns *runs = g_searchRuns.load();
  return runs && runs->start ? runs->start(si, mode, delivery, hidden) : 0;
}

// Without an installed entry this gives 1, whereas dvbsi_searchStart gives 0.
extern "C" int dvbsi_searchProcessResult(DvbSiManager *si, int saveType) {
  const DvbSiSearchRuns *runs = g_searchRuns.load();
  return runs && runs->processResult ? runs->processResult(si, saveType) : 1;
}

extern "C" void dvbsi_setLayerEntries(DvbSiLayerEntries install) { g_layerEntries.store(install); }

// Does nothing while no installer is set; each further call runs the installer again.
extern "C" void dvbsi_installLayerEntries(void) {
  if (DvbSiLayerEntries install = g_layerEntries.load()) install();
}
