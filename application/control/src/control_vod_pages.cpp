// The pages' way to the VOD module: while no player front end has filled the page objects'
// VOD table, the box fills it with the one entry the server objects need, the VOD object
// (its first three words are the module's instance and property procedures), and empties it
// again when the VOD stack goes, unless someone else's table took its place.
#include <atomic>

#include "control_internal.h"
#include "vod_frontend.h"

extern "C" void *brellian_vod_get_object(int kind);

namespace {

VodObject *vodObject(int kind) { return static_cast<VodObject *>(brellian_vod_get_object(kind)); }

const VodFrontEnd kPagesTable = [] {
  VodFrontEnd table{};
  table.brellian_vod_get_object = vodObject;
  return table;
}();

}  // namespace

void Control_fillVodPagesTable(void) {
  if (!VodFrontEnd_get()) VodFrontEnd_set(&kPagesTable);
}

void Control_emptyVodPagesTable(void) {
  if (VodFrontEnd_get() == &kPagesTable) VodFrontEnd_set(nullptr);
}
