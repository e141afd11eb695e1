// The registry of named JavaScript objects. Modules register a name with an init and a
// finalize callback during start-up; the first page installation runs every init once
// against a hidden holder object, and every page then receives copies of the holder's
// properties, so all pages share the same object instances. The reserved name
// "Global_Object" has its init called again on each page's own global object.
#include "jscore_api.h"
#include "mc_mem.h"
#include "sdk_print.h"

#include <cstring>

namespace {

constexpr int kGrowBy = 16;

struct Registry {
  int capacity;
  int count;
  JSRealObjectEntry *entries;
};

Registry *g_registry = nullptr;

struct Installation {
  JSClassRef holderClass = nullptr;
  JSObjectRef holder = nullptr;
  JSGlobalContextRef holderContext = nullptr;  // kept so the holder can be unprotected
  JSPropertyNameArrayRef names = nullptr;
  JSRealObjectInit globalInit = nullptr;
  JSRealObjectFinalize globalFinalize = nullptr;
  bool installedOnce = false;
};

Installation g_install;

int findEntry(const char *name) {
  if (!g_registry) return -1;
  for (int i = 0; i < g_registry->count; ++i)
    if (std::strcmp(g_registry->entries[i].name, name) == 0) return i;
  return -1;
}

// Makes room for one more entry; false when memory is short (the registry is unchanged).
bool reserveOne() {
  if (!g_registry) {
    auto *made = static_cast<Registry *>(MC_CALLOC(1, sizeof(Registry)));
    if (!made) return false;
    g_registry = made;
  }
  if (g_registry->count < g_registry->capacity) return true;
  const int capacity = g_registry->capacity + kGrowBy;
  auto *grown = static_cast<JSRealObjectEntry *>(
      MC_REALLOC(g_registry->entries, sizeof(JSRealObjectEntry) * static_cast<size_t>(capacity)));
  if (!grown) {
    if (g_registry->count == 0) {
      MC_FREE(g_registry->entries);
      MC_FREE(g_registry);
      g_registry = nullptr;
    }
    return false;
  }
  std::memset(grown + g_registry->capacity, 0, sizeof(JSRealObjectEntry) * kGrowBy);
  g_registry->entries = grown;
  g_registry->capacity = capacity;
  return true;
}

void logMemoryError() { SDK_LOG("debug-webclient-level", 7, "[WebClient] JSReal_registerToPage memory error!\n"); }

}  // namespace

extern "C" {

int jscore_register_object(const char *name, const JSRealObjectCallbacks *callbacks) {
  if (!name || !*name || findEntry(name) >= 0) return -1;
  char *copy = MC_STRDUP(name);
  if (!copy) {
    logMemoryError();
    return -1;
  }
  if (!reserveOne()) {
    MC_FREE(copy);
    logMemoryError();
    return -1;
  }
  JSRealObjectEntry &entry = g_registry->entries[g_registry->count++];
  entry.name = copy;
  entry.init = callbacks ? callbacks->init : nullptr;
  entry.finalize = callbacks ? callbacks->finalize : nullptr;
  SDK_LOG("debug-webclient-level", 20, "[WebClient] JSReal_registerToPage %3d: '%s'.\n", g_registry->count, name);
  return 0;
}

int jscore_unregister_object(const char *name) {
  if (!name || !*name) return 0;
  const int index = findEntry(name);
  if (index < 0) return 0;
  SDK_LOG("debug-webclient-level", 20, "[WebClient] JSReal_unregisterToPage %3d: '%s'.\n", g_registry->count, name);
  MC_FREE(g_registry->entries[index].name);
  std::memmove(&g_registry->entries[index], &g_registry->entries[index + 1],
               sizeof(JSRealObjectEntry) * static_cast<size_t>(g_registry->count - index - 1));
  --g_registry->count;
  std::memset(&g_registry->entries[g_registry->count], 0, sizeof(JSRealObjectEntry));
  if (g_registry->count == 0) {
    MC_FREE(g_registry->entries);
    MC_FREE(g_registry);
    g_registry = nullptr;
  }
  return 0;
}

int jscore_real_register(JSContextRef ctx, JSObjectRef globalObject) {
  if (!g_registry || !ctx || !globalObject) return 0;
  if (!g_install.holderClass) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "GlobalObject";
    g_install.holderClass = JSClassCreate(&definition);
    g_install.holder = JSObjectMake(ctx, g_install.holderClass, nullptr);
    JSValueProtect(ctx, g_install.holder);
    g_install.holderContext = JSGlobalContextRetain(JSContextGetGlobalContext(ctx));
    // An init may register or unregister names; walk by index against the live registry.
    for (int i = 0; g_registry && i < g_registry->count; ++i) {
      const JSRealObjectEntry entry = g_registry->entries[i];
      if (!entry.init) continue;
      if (!g_install.installedOnce)
        SDK_LOG("debug-webclient-level", 7, "[WebClient] jscore_real_register %s.\n", entry.name);
      if (std::strcmp(entry.name, JSCORE_GLOBAL_OBJECT_NAME) == 0) {
        g_install.globalInit = entry.init;
        g_install.globalFinalize = entry.finalize;
      }
      entry.init(ctx, g_install.holder, nullptr);
    }
    if (g_install.names) JSPropertyNameArrayRelease(g_install.names);
    g_install.names = JSObjectCopyPropertyNames(ctx, g_install.holder);
  }
  if (g_install.names) {
    const size_t count = JSPropertyNameArrayGetCount(g_install.names);
    for (size_t i = 0; i < count; ++i) {
      JSStringRef name = JSPropertyNameArrayGetNameAtIndex(g_install.names, i);
      JSValueRef value = JSObjectGetProperty(ctx, g_install.holder, name, nullptr);
      JSObjectSetProperty(ctx, globalObject, name, value, kJSPropertyAttributeNone, nullptr);
    }
  }
  if (g_install.globalInit) g_install.globalInit(ctx, globalObject, nullptr);
  g_install.installedOnce = true;
  return 0;
}

int jscore_real_unregister_all(int) {
  for (int i = 0; g_registry && i < g_registry->count; ++i) {
    const JSRealObjectEntry &entry = g_registry->entries[i];
    SDK_LOG("debug-webclient-level", 7, "[WebClient] unregister javascript object '%s.'\n", entry.name);
    if (entry.finalize) entry.finalize(nullptr, 0);
  }
  if (g_install.holderContext) {
    JSValueUnprotect(g_install.holderContext, g_install.holder);
    JSGlobalContextRelease(g_install.holderContext);
  }
  if (g_install.holderClass) JSClassRelease(g_install.holderClass);
  g_install.holderClass = nullptr;
  g_install.holder = nullptr;
  g_install.holderContext = nullptr;
  g_install.globalInit = nullptr;
  g_install.globalFinalize = nullptr;
  return 0;
}

void jscore_real_release_names(void) {
  if (g_install.names) JSPropertyNameArrayRelease(g_install.names);
  g_install.names = nullptr;
}

int jscore_registry_get_count(void) { return g_registry ? g_registry->count : 0; }

int jscore_registry_get_capacity(void) { return g_registry ? g_registry->capacity : 0; }

const char *jscore_registry_get_name(int index) {
  if (!g_registry || index < 0 || index >= g_registry->count) return nullptr;
  return g_registry->entries[index].name;
}

JSObjectRef jscore_real_get_holder(void) { return g_install.holder; }

}  // extern "C"
