/* Debug logging of the SDK: sdk_printf behind sdk_debug_enabled, hexdumps, time marks
 * and the monotonic millisecond clock.
 *
 * Settings (config.ini, read by sdk_ini_initialize and sdk_print_resetCache):
 *   "debug-level"          level of module keys that are absent (7 by default); -100 turns
 *                          every output of sdk_printf off.
 *   "debug-<module>-level" a module's level: a message prints when its level is at most
 *                          this level.
 *   "print-tm"             prefix "[seconds.milliseconds] " (SDK clock).
 *   "print_thread"         prefix "[thread name] " (the SDK's name of the thread).
 *   "print-file-line"      prefix "file(line): " on lines logged with SDK_LOG.
 *   "debug-log-position"   a file (a box path, under the file root) that every line is also
 *                          appended to (empty or a number: none); lines always reach
 *                          tavrix_porting_debug_printf.
 *   "print-mem"            sdk_debug_printMemOn.
 *   "debug-break"          sdk_debugBreak stops in an attached debugger.
 * A switch key counts as set when present with a value other than "", "0", "n", "no",
 * "false" or "off" (any case). */
#ifndef SDK_PRINT_H
#define SDK_PRINT_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Formats one line (printf style, at most 1,023 characters with its prefixes) and sends it
 * down the print path. Returns the number of characters printed; 0 for a null or empty
 * format, and while output is off ("debug-level" -100, or the print switch off). */
int sdk_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int sdk_vprintf(const char *format, va_list args);
/* The same, naming the source file and line for the "print-file-line" prefix. */
int sdk_printfAt(const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int sdk_vprintfAt(const char *file, int line, const char *format, va_list args);

/* Non-zero when a message of `level` is to be printed for the module key
 * ("debug-<module>-level"). `cache` is the caller's word, starting at -1; it caches the
 * key's configured level (not the answer), so one word serves every level. The word is
 * read and written atomically, so one word may serve many threads. A word the SDK filled
 * is good until the next sdk_print_resetCache or configuration read, which make every
 * module read its level again; a word the caller filled with a level itself is used as it
 * is. */
int sdk_debug_enabled(const char *key, int level, int *cache);

/* The print switch (the page's "setPrintMode"): 0 turns all output of sdk_printf off,
 * non-zero turns it on again. On at start. */
void sdk_print_setSwitch(int on);
int sdk_print_getSwitch(void);

/* Reads the global print settings again and makes every module's cache word read its level
 * from config.ini again (a changed "debug-<module>-level" takes effect at once). */
void sdk_print_resetCache(void);
/* Output off ("debug-level" -100) and the print log closed; afterwards only
 * tavrix_porting_debug_printf prints, until the settings are read again. */
void sdk_print_close(void);
int sdk_debug_printMemOn(void);
/* Stops in the debugger when "debug-break" is present and a debugger is attached;
 * otherwise returns at once. */
void sdk_debugBreak(void);
/* "<title>--> addr=<address> <length> bytes", then rows of 16 bytes: offset, upper-case hex
 * and the printable characters ('.' for the others). */
void sdk_hexdump(const char *title, const void *buffer, long length);

void sdk_timeMark_set(uint64_t ms);
uint32_t sdk_timeMark_get(void);

/* Monotonic milliseconds counted from the first call in the process. Never fails. */
int64_t sdk_time_getMs(void);
/* Milliseconds since the process was started (its exec), from the kernel's start time of the
 * process, which counts in clock ticks (10 ms): the value may be up to one tick high. */
uint32_t sdk_time_sinceExecMs(void);
/* Logs "[BOOT] <ms since exec> ms since exec: <stage>" under "debug-boot-level" at level 7:
 * the road of a boot, stage by stage. */
void sdk_logBootStage(const char *stage);

#ifdef __cplusplus
}
#endif

/* Logs through sdk_printf when the module key allows `level`; one cache word per call site. */
#define SDK_LOG(key, level, ...)                                      \
  do {                                                                \
    static int sdk_log_cache_ = -1;                                   \
    if (sdk_debug_enabled((key), (level), &sdk_log_cache_))          \
      sdk_printfAt(__FILE__, __LINE__, __VA_ARGS__);                  \
  } while (0)

#endif
