// The SI manager's seam to its sub-managers (see dvbsi_parts.h): one atomic pointer to the
// installed table, a table of empty entries while none is installed.
#include "dvbsi_parts.h"

#include <atomic>

namespace {
const DvbSiPartsNeighbour kEmpty{};
std::atomic<const DvbSiPartsNeighbour *> g_parts{nullptr};
std::atomic<DvbSiSavedRecover> g_savedRecover{nullptr};
}  // namespace

extern "C" void dvbsi_setPartsNeighbour(const DvbSiPartsNeighbour *table) { g_parts.store(table); }

extern "C" const DvbSiPartsNeighbour *dvbsi_parts(void) {
  const DvbSiPartsNeighbour *table = g_parts.load();
  return table ? table : &kEmpty;
}

extern "C" void dvbsi_setSavedRecover(DvbSiSavedRecover recover) { g_savedRecover.store(recover); }

extern "C" DvbSiSavedRecover dvbsi_savedRecover(void) { return g_savedRecover.load(); }
