// The transport-stream player's log lines: behind "debug-libvod-level" at level 7, except the
// failure and assertion lines, which always print with the source file and line.
#ifndef TS_LOG_H
#define TS_LOG_H

#include "sdk_print.h"

#define TS_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define TS_ERROR(...) sdk_printf(__VA_ARGS__)
#define TS_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)
#define TS_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

#endif
