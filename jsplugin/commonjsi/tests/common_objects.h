// Stopping the common module's objects between tests as the box stops them: every registry
// entry's finalize first (the objects let go of their event channels, classes and records),
// then the module's unregistration. Unregistering first would drop the entries with their
// finalize never run, and the next test would find the last one's state.
#ifndef COMMON_OBJECTS_H
#define COMMON_OBJECTS_H

#include "commonjsi.h"
#include "jscore_api.h"

inline void stopCommonObjects() {
  jscore_real_release_names();
  jscore_real_unregister_all(0);
  CommonJSI_finalize();
}

#endif
