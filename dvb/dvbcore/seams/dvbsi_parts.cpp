// The SI manager's seam to its sub-managers (see dvbsi_parts.h): one atomic pointer to the
// installed table, a table of empty entries while none is installed.
#include "dvbsi_parts.h"

#include <atomic>

namespace {
const DvbSiPartsNeighbour kEmpty{};
std::atomic<const DvbSiPartsNeighbour *> g_parts{nullptr};
}  // namespace

extern "C" void dvbsi_setPartsNeighbour(const DvbSiPartsNeighbour *table) { g_parts.store(table); }

extern "C" const DvbSiPartsNeighbour *dvbsi_parts(void) {
  const DvbSiPartsNeighbour *table = g_parts.load();
  return table ? table : &kEmpty;
}
