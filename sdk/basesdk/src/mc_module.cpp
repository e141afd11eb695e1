// Dynamic modules: shared libraries loaded at run time.
#include "mc_file.h"
#include "mc_thread.h"
#include "os/ktx_internal.h"

#include <dlfcn.h>

extern "C" McModule McModule_load(const char *name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  void *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = dlerror();
    ktx::log(7, "[ktx][exec]loadModule(%s) failed: %s\n", name, why ? why : "");
  }
  return static_cast<McModule>(handle);
}

extern "C" void *McModule_findSymbol(McModule module, const char *symbol) {
  void *address = nullptr;
  if (module != nullptr && symbol != nullptr) {
    dlerror();
    address = dlsym(module, symbol);
  }
  if (address == nullptr) {
    McOs_setLastError(MC_ERR_BAD_ARGUMENT);
    ktx::log(7, "[ktx][exec]findModuleSymbol(%p,%s) failed!\n", static_cast<void *>(module),
            symbol ? symbol : "(null)");
  }
  return address;
}

extern "C" int McModule_unload(McModule module) {
  if (module == nullptr || dlclose(module) != 0) {
    ktx::log(7, "[ktx][exec]unloadModule(%p) failed!\n", static_cast<void *>(module));
    return 0;
  }
  return 1;
}
