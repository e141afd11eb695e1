/* The RTSP text layer's log lines: behind "debug-libvod-level" at level 7, except the failure
 * line, which always prints with the source file and line. */
#ifndef RTSP_LOG_H
#define RTSP_LOG_H

#include "sdk_print.h"

#define RTSP_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define RTSP_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)

#endif
