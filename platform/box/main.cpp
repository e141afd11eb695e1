// The box executable. It links only what the watchdog copy and the choice of mode need (the
// command line, the instance ping, the file-system root), so the watchdog copy, which is this
// same program started with "parentpid=<pid>,wndclass=<class>,end", maps no more than that.
// A normal start loads the rest of the box, its core library, and runs it: the library beside
// the executable, else the one of the build it was made in (copies of the executable in
// other folders run that one). Sanitizer builds link the core instead.
#include "box_core.h"
#include "wbx_instance.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Sanitizer builds: libdbus, which the window library uses under X, keeps process-wide blocks
// that only its shutdown call frees, and the window library leaves that call out at quit.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

#ifndef BOX_CORE_LINKED
constexpr int kCoreNotLoaded = 127;

// RTLD_GLOBAL: the modules the box loads at run time find the core's exported interfaces.
// RTLD_LAZY: the core and its libraries bind each function at its first call, as they did when
// they were the executable's own libraries; binding all of them at once looks up some ten
// thousand more symbols before the box can start (about 5 ms).
int runCore(int argc, char **argv) {
  const std::string beside = std::string(WbxInstance_programDirectory()) + BOX_CORE_FILE;
  const char *const built = BOX_CORE_LIBRARY;
  // A core beside the executable is the one it belongs with: its failure is reported, and no
  // other build's core is taken in its place.
  const std::string path = access(beside.c_str(), F_OK) == 0 ? beside : std::string(built);
  void *core = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!core) {
    const char *why = dlerror();
    std::fprintf(stderr, "box: cannot load the box's core library %s: %s\n", path.c_str(), why ? why : "not found");
    return kCoreNotLoaded;
  }
  const auto entry = reinterpret_cast<BoxCoreMainFn>(dlsym(core, BOX_CORE_ENTRY));
  if (!entry) {
    std::fprintf(stderr, "box: %s has no entry %s\n", path.c_str(), BOX_CORE_ENTRY);
    return kCoreNotLoaded;
  }
  return entry(argc, argv);
}
#endif

}  // namespace

int main(int argc, char **argv) {
  int parentPid = 0;
  const int form = WbxInstance_parseArguments(argc, argv, &parentPid, nullptr, 0);
  if (form < 0) return 0;  // not a form we know: end at once
  if (form == 1) return instance::watch(parentPid);
#ifdef BOX_CORE_LINKED
  return BoxCore_main(argc, argv);  // sanitizer builds (platform/box/CMakeLists.txt)
#else
  return runCore(argc, argv);
#endif
}
