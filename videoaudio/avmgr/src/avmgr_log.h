// Logging of the AV manager: lines under "debug-avmgr-level" at level 7, and the failure
// line with a debugger break that failure paths print without the level gate.
#pragma once

#include "sdk_print.h"

#include <cstdint>

#define AVM_LOG(...) SDK_LOG("debug-avmgr-level", 7, __VA_ARGS__)

// "<file>(<line>) : breakpoint!" and a stop in an attached debugger (when "debug-break" is
// set); the caller then goes on.
#define AVM_BREAK()                                                                     \
  do {                                                                                  \
    sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));        \
    sdk_debugBreak();                                                                   \
  } while (0)

namespace avm {

// Milliseconds for the "time = %d" of the start and end lines.
inline int nowMs() { return static_cast<int>(sdk_time_getMs()); }

// A value word as the porting ioctl's argument.
inline void* word(intptr_t value) { return reinterpret_cast<void*>(value); }

} // namespace avm
