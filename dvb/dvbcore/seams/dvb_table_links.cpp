// The links to the table managers built elsewhere (see dvb_table_links.h): one atomic pointer
// to the installed table, a table of empty entries while none is installed.
#include "dvb_table_links.h"

#include <atomic>

namespace {
const DvbTableLinks kEmpty{};
std::atomic<const DvbTableLinks *> g_links{nullptr};
}  // namespace

extern "C" void dvb_setTableLinks(const DvbTableLinks *table) { g_links.store(table); }

extern "C" const DvbTableLinks *dvb_tableLinks(void) {
  const DvbTableLinks *table = g_links.load();
  return table ? table : &kEmpty;
}
