// The Java engine module's hooks: the control module calls them in its start-up and shutdown
// orders; they put the MIDlet plug-in in the SDK's plug-in registry and take it out again.
#include "midlet_plugin.h"

#include "sdk_print.h"

#define J2ME_MODULE_LOG(...) SDK_LOG("debug-j2meapp-level", 7, __VA_ARGS__)

extern "C" {

int j2me_initialize(void) {
  J2ME_MODULE_LOG("[j2me] j2me_initialize in\n");
  midlet_plugin_register();
  J2ME_MODULE_LOG("[j2me] j2me_initialize to initEnv\n");
  J2ME_MODULE_LOG("[j2me] j2me_initialize out\n");
  return 1;
}

int j2me_start(void) { return 0; }
int j2me_stop(void) { return 0; }

int j2me_finalize(void) {
  J2ME_MODULE_LOG("[j2me] j2me_finalize in\n");
  midlet_plugin_unregister();
  J2ME_MODULE_LOG("[j2me] j2me_finalize to finalizeEnv\n");
  J2ME_MODULE_LOG("[j2me] j2me_finalize out\n");
  return 1;
}

}  // extern "C"
