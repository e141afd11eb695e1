// Log output of the OS layer. Every line goes through the SDK print path.
#include "ktx_internal.h"

#include "sdk_ini.h"
#include "sdk_print.h"

#pragma weak sdk_vprintf
#pragma weak sdk_debug_enabled
#pragma weak sdk_ini_getString
#pragma weak sdk_ini_getInt
#pragma weak sdk_ini_getBool

namespace ktx {

void log(int level, const char *format, ...) {
  static int cache = -1;
  if (!sdk_debug_enabled || !sdk_vprintf) return;
  if (!sdk_debug_enabled("debug-basesdk-level", level, &cache)) return;
  va_list args;
  va_start(args, format);
  sdk_vprintf(format, args);
  va_end(args);
}

void print(const char *format, ...) {
  if (!sdk_vprintf) return;
  va_list args;
  va_start(args, format);
  sdk_vprintf(format, args);
  va_end(args);
}

const char *iniString(const char *key) { return sdk_ini_getString ? sdk_ini_getString(key) : nullptr; }
int iniInt(const char *key) { return sdk_ini_getInt ? sdk_ini_getInt(key) : 0; }
int iniBool(const char *key) { return sdk_ini_getBool ? sdk_ini_getBool(key) : 0; }

}  // namespace ktx
