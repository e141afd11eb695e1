// The DVB core's breakpoint report (see dvbc_log.h).
#include <cstdarg>
#include <cstdio>

#include "dvbc_log.h"

namespace {

void report(bool always, const char *file, long line, const char *format, va_list args) {
  static int cache = -1;
  if (always || sdk_debug_enabled(DVBC_LOG_KEY, DVBC_LOG_LEVEL, &cache)) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    sdk_printf("%s(%ld) : breakpoint!\n", file, line);
    sdk_printf("%s", text);
  }
  sdk_debugBreak();
}

}  // namespace

extern "C" void dvbcore_breakpoint(const char *file, long line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(false, file, line, format, args);
  va_end(args);
}

extern "C" void dvbcore_breakpointAlways(const char *file, long line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(true, file, line, format, args);
  va_end(args);
}
