/* Logging of the DVB core: every line goes through sdk_printf behind the key
 * "debug-dvbcore-level" at level 7. A breakpoint report is the line "%s(%ld) : breakpoint!\n"
 * with the source file and line, then the message, then sdk_debugBreak (which stops only
 * under a debugger with "debug-break" set); the caller then goes on with its failure result. */
#ifndef DVBC_LOG_H
#define DVBC_LOG_H

#include "sdk_print.h"

#define DVBC_LOG_KEY "debug-dvbcore-level"
#define DVBC_LOG_LEVEL 7

#define DVBC_LOG(...) SDK_LOG(DVBC_LOG_KEY, DVBC_LOG_LEVEL, __VA_ARGS__)
/* Lines of every tick: off unless debug-dvbcore-level is 10 or more. */
#define DVBC_DEBUG(...) SDK_LOG(DVBC_LOG_KEY, 10, __VA_ARGS__)

#ifdef __cplusplus
extern "C" {
#endif
void dvbcore_breakpoint(const char *file, long line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* The same report printed whatever the debug level (messages that must always reach the log). */
void dvbcore_breakpointAlways(const char *file, long line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
#ifdef __cplusplus
}
#endif

#define DVBC_BREAKPOINT(...) dvbcore_breakpoint(__FILE__, __LINE__, __VA_ARGS__)
#define DVBC_BREAKPOINT_ALWAYS(...) dvbcore_breakpointAlways(__FILE__, __LINE__, __VA_ARGS__)

#endif
