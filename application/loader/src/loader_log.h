// Logging of the upgrade loader: ordinary lines behind "debug-loader-level", error paths with
// the breakpoint line and sdk_debugBreak.
#ifndef LOADER_LOG_H
#define LOADER_LOG_H

#include "sdk_print.h"

#define LOADER_LOG(level, ...) SDK_LOG("debug-loader-level", (level), __VA_ARGS__)
#define LOADER_BREAK(...)                                                          \
  do {                                                                             \
    sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__)); \
    sdk_printf(__VA_ARGS__);                                                       \
    sdk_debugBreak();                                                              \
  } while (0)

#endif
