// Logging of the sound-effect module: ordinary lines behind "debug-soundeffect-level", error
// paths with the breakpoint line and sdk_debugBreak.
#ifndef SE_LOG_H
#define SE_LOG_H

#include "sdk_print.h"

#define SE_LOG(level, ...) SDK_LOG("debug-soundeffect-level", (level), __VA_ARGS__)
#define SE_BREAK(...)                                                              \
  do {                                                                             \
    sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__)); \
    sdk_printf(__VA_ARGS__);                                                       \
    sdk_debugBreak();                                                              \
  } while (0)

#endif
