// Messages from middleware code to the DVB core's data control (slot 64 of the "dvbcore" table).
#include "view_internal.h"

#include "sdk_module.h"

extern "C" int PostMessageToDVB(int message, int p1, int p2) {
  WEBCLIENT_LOG(7, "[WEB] PostMessageToDVB, msg=%d, p1=%d, p2=%d\n", message, p1, p2);
  void *table = nullptr;
  // Looked up on every call: the DVB core may come and go with the middleware.
  if (!sdk_queryModule("dvbcore", &table) || !table) {
    WEBCLIENT_LOG(4, "[WEB] PostMessageToDVB: no dvbcore table\n");
    return 0;
  }
  void *const slot = static_cast<void *const *>(table)[64];
  if (!slot) {
    WEBCLIENT_LOG(4, "[WEB] PostMessageToDVB: the dvbcore table has no data control\n");
    return 0;
  }
  reinterpret_cast<int (*)(int, int, int)>(slot)(message, p1, p2);
  return 1;
}
