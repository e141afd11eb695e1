// A small box for the shell's process tests: the real shell and system module, with a
// stand-in middleware that runs until "ExitStrap" asks it to stop. Its lines go to debug.log.
#include "tavrix_porting.h"
#include "wbx_logfile.h"
#include "wbx_shell.h"
#include "wbx_system.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_cv;
bool g_stop = false;
bool g_running = false;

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

int bootStrap(int, char **) {
  tavrix_porting_input_open();
  tavrix_porting_input_register(logInput, 0);
  std::unique_lock<std::mutex> g(g_lock);
  g_stop = false;
  g_running = true;
  WbxLogfile_print("[HOST] middleware running\n");
  g_cv.wait(g, [] { return g_stop; });
  g.unlock();
  tavrix_porting_input_register(nullptr, 0);
  tavrix_porting_input_close();
  g.lock();
  g_running = false;
  WbxLogfile_print("[HOST] middleware stopped\n");
  g_cv.notify_all();
  return 0;
}

int exitStrap() {
  std::unique_lock<std::mutex> g(g_lock);
  g_stop = true;
  g_cv.notify_all();
  g_cv.wait(g, [] { return !g_running; });
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int code = 0;
  if (!WbxShell_begin(argc, argv, &code)) return code;
  if (const char *dir = WbxLogfile_programDirectory(); dir && *dir && chdir(dir) != 0) return 1;
  WbxSystem_initialize();
  WbxSystem_setCallback("BootStrap", reinterpret_cast<void *>(&bootStrap));
  WbxSystem_setCallback("ExitStrap", reinterpret_cast<void *>(&exitStrap));
  WbxLogfile_print("[HOST] pid %d\n", static_cast<int>(getpid()));
  const int rc = WbxShell_run(std::getenv("SHELL_HOST_SHOW") ? WBX_SHELL_SHOW_WINDOW : 0);
  WbxSystem_finalize();
  WbxShell_end();
  return rc == 0 ? 0 : 1;
}
