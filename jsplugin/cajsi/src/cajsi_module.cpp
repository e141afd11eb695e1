// The "CA" page object's module: its hooks, the registry entry that puts "CA" on every page,
// and the CA event listener.
#include "ca_events.h"
#include "ca_module.h"
#include "cajsi_objects.h"

namespace {

constexpr const char *kName = "CA";
JSClassRef g_caClass = nullptr;

const JSRealObjectCallbacks kCallbacks = {CAJSI_installObject, CAJSI_releaseClasses};

// The object carries no private data: all its state lives in the CA manager.
void CAJSI_objectInitialize(JSContextRef, JSObjectRef) {}
void CAJSI_objectFinalize(JSObjectRef) {}

}  // namespace

extern "C" {

int CAJSI_initialize(void) {
  jscore_register_object(kName, &kCallbacks);
  const CAListener listener = {1, CAJSI_onCaEvent};
  CAModule_registerListener(&listener);
  return 1;
}

int CAJSI_start(void) { return 1; }
void CAJSI_stop(void) {}
int CAJSI_exit(void) { return jscore_unregister_object(kName); }

int CAJSI_installObject(JSContextRef ctx, JSObjectRef target, JSValueRef *exception) {
  if (!g_caClass) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = kName;
    definition.staticValues = cajsi::caValues();
    definition.staticFunctions = cajsi::caFunctions();
    definition.initialize = CAJSI_objectInitialize;
    definition.finalize = CAJSI_objectFinalize;
    g_caClass = jscore_class_create(&definition);
    if (!g_caClass) return -1;
  }
  JSObjectRef object = jscore_object_make(ctx, g_caClass, nullptr);
  if (!object) return -1;
  JSStringRef name = jscore_string_create_utf8(kName);
  jscore_object_set_property(ctx, target, name, object, kJSPropertyAttributeNone, exception);
  jscore_string_release(name);
  return 0;
}

int CAJSI_releaseClasses(JSContextRef, int) {
  gmjs_ca_operator_release();
  gmjs_ca_ippvprograms_release();
  gmjs_ca_wallets_release();
  gmjs_ca_emails_release();
  gmjs_ca_disentitle_release();
  gmjs_ca_dvl_release();
  gmjs_ca_idinfo_release();
  gmjs_ca_card_release();
  // The playing-channel classes stay made: the next install's lists use them again.
  if (g_caClass) jscore_class_release(g_caClass);
  g_caClass = nullptr;
  return 0;
}

int CAJSI_onCaEvent(void *, void *, uintptr_t p1, uintptr_t p2) {
  camanager_tavrix_event_post(CA_EVENT_KIND, static_cast<int>(p1), static_cast<int>(p2));
  return 0;
}

}  // extern "C"
