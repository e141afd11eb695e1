// The box: for now it brings up the simulator's log and porting table, reads the
// configuration, logs that it ran and exits.
#include "sdk_ini.h"
#include "sdk_print.h"
#include "tavrix_porting.h"
#include "wbx_logfile.h"
#include "wbx_surface_calls.h"

#include <string>

int main() {
  sdk_time_getMs();  // the SDK clock counts from here
  WbxLogfile_initialize();
  WbxLogfile_installPorting();
  WbxSurfaceCalls_install();

  // The simulator's own files live under FS-ROOT beside the executable.
  const std::string fsRoot = std::string(WbxLogfile_programDirectory()) + "FS-ROOT/";
  sdk_ini_setPortingDirectory(fsRoot.c_str());
  sdk_ini_setFileSystemRoot(fsRoot.c_str());

  sdk_ini_initialize();
  sdk_ini_buildTable();
  sdk_print_resetCache();
  const char *config = sdk_ini_getPath();
  SDK_LOG("debug-control-level", 7, "[CONTROL] box started (tm=%u), config: %s\n",
          static_cast<unsigned>(sdk_time_getMs()), config ? config : "none");

  sdk_ini_exit();
  sdk_print_close();
  tavrix_porting_debug_printf("[CONTROL] box finished (tm=%u)\n", static_cast<unsigned>(sdk_time_getMs()));
  WbxLogfile_finalize();
  return 0;
}
