/* The MP3 library's log lines: behind the "debug-libmp3-level" key at level 7. */
#ifndef MP3_LOG_H
#define MP3_LOG_H

#include "sdk_print.h"

#define MP3_LOG(...) SDK_LOG("debug-libmp3-level", 7, __VA_ARGS__)

#endif
