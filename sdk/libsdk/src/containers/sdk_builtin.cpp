// Built-in resources (none in this library) and the page-event forwarder.
#include "sdk_builtin.h"

#include "sdk_text.h"

extern "C" int sdk_builtin_resource_load(const char * /*name*/, DataStream * /*stream*/) { return -1; }

extern "C" void *sdk_control_post_event_wrap(uintptr_t type, uintptr_t p1, uintptr_t p2) {
  sdk_control_post_event(type, p1, p2);
  return nullptr;
}
