// Built-in resources (none in this library), built-in files of the UI image, and the
// page-event forwarder.
#include "sdk_builtin.h"

#include "sdk_rdfs.h"
#include "sdk_text.h"

extern "C" int sdk_builtin_resource_load(const char * /*name*/, DataStream * /*stream*/) { return -1; }

extern "C" void *sdk_control_post_event_wrap(uintptr_t type, uintptr_t p1, uintptr_t p2) {
  sdk_control_post_event(type, p1, p2);
  return nullptr;
}

extern "C" int sdk_loadDefaultFile(const char *name, DataStream *stream) {
  if (!name || !*name || !stream) return -1;
  char *data = nullptr;
  int length = 0;
  if (sdk_rdfs_load(name, RDFS_TYPE_UI, &data, &length) != 0 || !data || length <= 0) return -1;
  const long written = DataStream_write(stream, data, length);
  return written < 0 ? -1 : static_cast<int>(written);
}
