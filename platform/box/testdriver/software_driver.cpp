// A library the box tests preload into the box: gives the box a "software" instance whose member 7 is an
// "upgrade" reference, standing in for the software numbered-member class the box does not
// have yet. The box's own functions are looked up at run time, so processes the box starts
// (which do not have them) load this library and do nothing; it also takes itself out of the
// environment so they do not inherit it.
#include "jsbridge_value.h"
#include "loop_trigger.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace {

using SetSources = void (*)(int (*)(JSBridgeValue *, JSBridgeValue *), int (*)(JSBridgeValue *, JSBridgeValue *));
using SetDefiner = int (*)(int, JS3ClassDefiner);
using RegisterClass = int (*)(JSBridgeValue *, const char *, const JS3ClassDescriptor *);
RegisterClass g_register = nullptr;

void reference(JSBridgeValue *out, const char *typeName, intptr_t instance) {
  out->kind = JSBRIDGE_VALUE_OBJECT;
  out->number = instance;
  std::strncpy(out->className, typeName, sizeof out->className - 1);
}

int softwareInstance(JSBridgeValue *, JSBridgeValue *out) {
  reference(out, "software", 0x43);
  return 0;
}

int softwareGet(JSBridgeValue *, JS3CallTarget *, int member, int, JSBridgeValue *result) {
  if (member != 7) return 0;
  reference(result, "upgrade", 0x44);
  return 1;
}

int defineSoftware(JSBridgeValue *ctx) {
  static JS3ClassDescriptor descriptor{};
  descriptor.get = softwareGet;
  return g_register ? g_register(ctx, "software", &descriptor) : 0;
}

void install() {
  auto setSources = reinterpret_cast<SetSources>(dlsym(RTLD_DEFAULT, "SysObjects_setInstanceSources"));
  auto setDefiner = reinterpret_cast<SetDefiner>(dlsym(RTLD_DEFAULT, "JS3ClassTable_setDefiner"));
  g_register = reinterpret_cast<RegisterClass>(dlsym(RTLD_DEFAULT, "JS3_Util_Register_Class"));
  if (!setSources || !setDefiner || !g_register) return;
  setSources(nullptr, softwareInstance);
  setDefiner(32, defineSoftware);
}

__attribute__((constructor)) void start() {
  unsetenv("LD_PRELOAD");
  boxdriver::whenBoxLoaded("JS3ClassTable_setDefiner", install);
}

}  // namespace
