// The DVB core's breakpoint report (see dvbc_log.h).
#include <cstdarg>
#include <cstdio>

#include "dvbc_log.h"

// Formats the caller's text into a 512-byte buffer, cutting what is longer, and prints only when
// the core's log is enabled; sdk_debugBreak runs either way.
extern "C" void dvbcore_breakpoint(const char *file, long line, const char *format, ...) {
  static int cache = -1;
  if (sdk_debug_enabled(DVBC_LOG_KEY, DVBC_LOG_LEVEL, &cache)) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sdk_printf("%s(%ld) : breakpoint!\n", file, line);
    sdk_printf("%s", text);
  }
  sdk_debugBreak();
}
