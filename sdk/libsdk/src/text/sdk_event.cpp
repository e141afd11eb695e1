// Page events posted through the middleware control module.
#include "sdk_module.h"
#include "sdk_text.h"

namespace {

constexpr uintptr_t kSystemEvent = 0x8006;  // raised on the pages as "systemevent"

// The start of the "control" function table: slot 1 posts (type, p1, p2) to the control
// module's handler on the middleware's main loop. The words are pointer-sized.
using ControlPost = int (*)(uintptr_t type, uintptr_t p1, uintptr_t p2);
struct ControlTableHead {
  void *send;
  ControlPost post;
};

}  // namespace

// The table comes from the registry's cached lookup, which is taken once and looked up
// again only while "control" is missing (or after it went away).
extern "C" int sdk_control_post_event(uintptr_t /*unused*/, uintptr_t p1, uintptr_t p2) {
  const auto *table = static_cast<const ControlTableHead *>(sdk_getControlOps());
  if (table && table->post) table->post(kSystemEvent, p1, p2);
  return 0;
}
