/* Debug logging of the SDK: sdk_printf behind sdk_debug_enabled, hexdumps, time marks
 * and the monotonic millisecond clock. */
#ifndef SDK_PRINT_H
#define SDK_PRINT_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Formats one line (printf style) and sends it down the print path.
 * Returns the number of characters printed; 0 for a null or empty format. */
int sdk_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int sdk_vprintf(const char *format, va_list args);

/* Non-zero when a message of `level` is to be printed for the module key
 * ("debug-<module>-level"). `cache` is the caller's word, starting at -1; it caches the
 * key's configured level (not the answer), so one word serves every level. */
int sdk_debug_enabled(const char *key, int level, int *cache);

void sdk_print_resetCache(void);
void sdk_print_close(void);
int sdk_debug_printMemOn(void);
void sdk_debugBreak(void);
void sdk_hexdump(const char *title, const void *buffer, long length);

void sdk_timeMark_set(uint64_t ms);
uint32_t sdk_timeMark_get(void);

/* Monotonic milliseconds counted from the first call in the process. Never fails. */
int64_t sdk_time_getMs(void);

#ifdef __cplusplus
}
#endif

/* Logs through sdk_printf when the module key allows `level`; one cache word per call site. */
#define SDK_LOG(key, level, ...)                                      \
  do {                                                                \
    static int sdk_log_cache_ = -1;                                   \
    if (sdk_debug_enabled((key), (level), &sdk_log_cache_))          \
      sdk_printf(__VA_ARGS__);                                        \
  } while (0)

#endif
