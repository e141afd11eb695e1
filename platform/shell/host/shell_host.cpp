// A small box for the shell's process tests: the real shell and system module, with a
// stand-in middleware that runs until "ExitStrap" asks it to stop. Its lines go to debug.log.
#include "stand_in_middleware.h"
#include "wbx_logfile.h"
#include "wbx_shell.h"
#include "wbx_system.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

// The input the middleware would get: one line per porting input event (a touch event shows
// its record's point state in place of the record's address).
int logInput(int type, int a, uintptr_t b, int c, uintptr_t) {
  unsigned long value = b;
  if (type == 13) {
    int32_t state = 0;
    std::memcpy(&state, reinterpret_cast<const char *>(b) + 24, 4);
    value = static_cast<unsigned long>(state);
  }
  WbxLogfile_print("[HOST] input %d %d 0x%lx 0x%x\n", type, a, value, static_cast<unsigned>(c));
  return 1;
}

void logState(bool running) { WbxLogfile_print("[HOST] middleware %s\n", running ? "running" : "stopped"); }

}  // namespace

int main(int argc, char **argv) {
  int code = 0;
  if (!WbxShell_begin(argc, argv, &code)) return code;
  // SHELL_HOST_LOCALE set: the environment's locale before any thread, as the box takes it.
  if (std::getenv("SHELL_HOST_LOCALE")) std::setlocale(LC_ALL, "");
  if (const char *dir = WbxLogfile_programDirectory(); dir && *dir && chdir(dir) != 0) return 1;
  WbxSystem_initialize();
  standin::input = logInput;
  standin::onState = logState;
  WbxSystem_setCallback("BootStrap", reinterpret_cast<void *>(&standin::bootStrap));
  WbxSystem_setCallback("ExitStrap", reinterpret_cast<void *>(&standin::exitStrap));
  WbxLogfile_print("[HOST] pid %d\n", static_cast<int>(getpid()));
  const int rc = WbxShell_run(std::getenv("SHELL_HOST_SHOW") ? WBX_SHELL_SHOW_WINDOW : 0);
  WbxSystem_finalize();
  WbxShell_end();
  return rc == 0 ? 0 : 1;
}
