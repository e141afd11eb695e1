// Log output of the OS layer. Every line goes through the SDK print path.
#include "ktx_internal.h"

#include "sdk_ini.h"
#include "sdk_print.h"

namespace ktx {

void log(int level, const char *format, ...) {
  static int cache = -1;
  if (!sdk_debug_enabled("debug-basesdk-level", level, &cache)) return;
  va_list args;
  va_start(args, format);
  sdk_vprintf(format, args);
  va_end(args);
}

void print(const char *format, ...) {
  va_list args;
  va_start(args, format);
  sdk_vprintf(format, args);
  va_end(args);
}

const char *iniString(const char *key) { return sdk_ini_getString(key); }
int iniInt(const char *key) { return sdk_ini_getInt(key); }
int iniBool(const char *key) { return sdk_ini_getBool(key); }

}  // namespace ktx
