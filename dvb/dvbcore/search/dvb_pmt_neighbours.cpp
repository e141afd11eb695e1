// The PMT and CAT managers' entries into other modules (see dvb_pmt_neighbours.h): one atomic
// pointer per table, a table of empty entries while none is installed.
#include "dvb_pmt_neighbours.h"

#include <atomic>

namespace {
const DvbPmtOwnerEntries kNoOwners{};
const DvbPmtAitEntries kNoAit{};
const DvbPmtCarouselEntries kNoCarousels{};
std::atomic<const DvbPmtOwnerEntries *> g_owners{nullptr};
std::atomic<const DvbPmtAitEntries *> g_ait{nullptr};
std::atomic<const DvbPmtCarouselEntries *> g_carousels{nullptr};
}  // namespace

extern "C" void dvbpmt_setOwnerEntries(const DvbPmtOwnerEntries *table) { g_owners.store(table); }
extern "C" void dvbpmt_setAitEntries(const DvbPmtAitEntries *table) { g_ait.store(table); }
extern "C" void dvbpmt_setCarouselEntries(const DvbPmtCarouselEntries *table) { g_carousels.store(table); }

extern "C" const DvbPmtOwnerEntries *dvbpmt_owners(void) {
  const DvbPmtOwnerEntries *t = g_owners.load();
  return t ? t : &kNoOwners;
}
extern "C" const DvbPmtAitEntries *dvbpmt_ait(void) {
  const DvbPmtAitEntries *t = g_ait.load();
  return t ? t : &kNoAit;
}
extern "C" int dvbpmt_aitInstalled(void) { return g_ait.load() ? 1 : 0; }
extern "C" const DvbPmtCarouselEntries *dvbpmt_carousels(void) {
  const DvbPmtCarouselEntries *t = g_carousels.load();
  return t ? t : &kNoCarousels;
}
