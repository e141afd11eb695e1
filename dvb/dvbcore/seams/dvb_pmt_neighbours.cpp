// The seams layer of the DVB core (libdvbcore_seams): the tables through which a lower part of
// the core, or the core as a whole, reaches a module that is built above it or outside it:
// the neighbours of later waves (skin, DVB message module, application manager, user database,
// EPG, carousels, monitors), the SI manager's part table, the table links between the tables'
// managers, the PMT and CAT managers' owners, AIT and carousel entries, the search's runs and
// the installer of the upper layers' entries, the "dvbcore" table's late slots, and the
// forwarders to the other modules' registered tables (control, AV manager, VOD, CA, ...). Each table is one
// atomic pointer, installed whole by the module that fills it (or a test's double) or looked
// up by name in the module registry, and read once per call; an empty entry answers as the
// neighbour being absent. The layer has no thread of its own: its calls run on the caller's
// thread. It calls only the base layer; the forwarders whose default is the core's own
// engine, device or shell work live with the modules above that provide those defaults.
//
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
