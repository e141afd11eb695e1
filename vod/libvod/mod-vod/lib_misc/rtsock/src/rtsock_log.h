// The socket manager's log lines: behind "debug-libvod-level" at level 7, except the failure
// and assertion lines, which always print with the source file and line.
#ifndef RTSOCK_LOG_H
#define RTSOCK_LOG_H

#include "sdk_print.h"

#define RTSOCK_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define RTSOCK_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)
#define RTSOCK_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

#endif
