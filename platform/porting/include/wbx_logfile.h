/* The simulator's debug log: every line goes to the debugger output (standard error here)
 * and to debug.log in the executable's directory, created anew at every start. */
#ifndef WBX_LOGFILE_H
#define WBX_LOGFILE_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens debug.log in the program directory (truncating an old log). 1 on success or when
 * already open, 0 when the directory is unknown or the file cannot be created (the reason
 * goes to standard error; later writes to the file are dropped). */
int WbxLogfile_initialize(void);
/* The same with debug.log in `directory`. */
int WbxLogfile_initializeIn(const char *directory);
/* Closes the file. Prints after that reach the debugger output only: the log is opened on
 * demand before the first initialise, but never re-created after a finalise (only an explicit
 * initialise creates it anew). */
void WbxLogfile_finalize(void);

/* The log lock (recursive); opens the log on demand (see WbxLogfile_finalize). */
void WbxLogfile_lock(void);
void WbxLogfile_unlock(void);

/* Appends bytes to debug.log; the count written, or 0 when no file is open. */
long WbxLogfile_write(const void *bytes, size_t length);

/* Formats one text (cut at 2047 characters) to the debugger output and debug.log. */
void WbxLogfile_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void WbxLogfile_vprint(const char *format, va_list args);
/* As WbxLogfile_print, with `prefix` (at most 2047 bytes) in front of the text. */
void WbxLogfile_printPrefixed(const char *prefix, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* The simulator's porting print: like WbxLogfile_print, but under the log lock (opening the
 * log on demand), and a text that begins with "dm" or "df" goes to debug.log only. A null or
 * empty format prints nothing. */
void WbxLogfile_debugVprintf(const char *format, va_list args);

/* Makes tavrix_porting_debug_printf print through WbxLogfile_debugVprintf. */
void WbxLogfile_installPorting(void);

/* Where the debugger output goes: a file descriptor, 2 (standard error) by default,
 * -1 for nowhere. */
void WbxLogfile_setDebuggerOutput(int fd);

/* The directory of the running executable, with a trailing '/'; empty when unknown. */
const char *WbxLogfile_programDirectory(void);

#ifdef __cplusplus
}
#endif

#endif
