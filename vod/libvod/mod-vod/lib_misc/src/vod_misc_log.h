/* The VOD OS layer's log lines: behind "debug-libvod-level" at level 7, except the failure and
 * assertion lines, which always print with the source file and line. */
#ifndef VOD_MISC_LOG_H
#define VOD_MISC_LOG_H

#include "sdk_print.h"

#define VOD_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define VOD_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)
#define VOD_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

#endif
