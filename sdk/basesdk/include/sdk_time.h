/* Calendar time of the SDK: the box's wall clock, time of day and time zone (kept by the
 * "Dazuvuriv" module), and conversions between seconds since 1970 and broken-down time.
 * The monotonic millisecond clock sdk_time_getMs is declared in sdk_print.h. */
#ifndef SDK_TIME_H
#define SDK_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Broken-down time: nine 32-bit fields in the order of the C library's struct tm. */
typedef struct SdkTm {
  int32_t tm_sec;   /* 0..60 */
  int32_t tm_min;   /* 0..59 */
  int32_t tm_hour;  /* 0..23 */
  int32_t tm_mday;  /* 1..31 */
  int32_t tm_mon;   /* 0..11 */
  int32_t tm_year;  /* years since 1900 */
  int32_t tm_wday;  /* 0 = Sunday */
  int32_t tm_yday;  /* 0..365 */
  int32_t tm_isdst; /* always 0 */
} SdkTm;

/* Time of day: seconds since 1970 and the microseconds within the second. */
typedef struct SdkTimeOfDay {
  int64_t seconds;
  int32_t microseconds;
} SdkTimeOfDay;

/* The time-zone offset used when "Dazuvuriv" is not registered: 8 hours east of UTC. */
#define SDK_TIME_ZONE_DEFAULT 28800

/* Wall-clock seconds since 1970 from the "Dazuvuriv" module; 0 when it is not registered.
 * When `out` is given, the value is also written there as 8 bytes {low word, high word}. */
int64_t sdk_time_getWallClock(void *out);
/* Fills the record from the box clock: 1; 0 with the record untouched when "Dazuvuriv"
 * is not registered. */
int sdk_getTimeOfDay(SdkTimeOfDay *record);
/* The time-zone offset in seconds east of UTC; SDK_TIME_ZONE_DEFAULT without the module. */
int sdk_getTimeZone(void);
/* Sets the box clock. The simulator keeps the PC's clock, so nothing changes. 1. */
int sdk_set_system_time(const int64_t *seconds);

/* Services that wait for a moment of sdk_time_getMs (timer threads, loops with a timer)
 * register a wake function: it runs whenever the clock jumps forward (only the test clock,
 * sdk_test_clock.h, makes it jump), on the thread that moved the clock, so the service reads
 * the clock again. The function must not block nor add or remove listeners. An id > 0, or 0
 * for a null function. */
int sdk_time_addWakeListener(void (*wake)(void *user), void *user);
/* After it returns the function is never called again. */
void sdk_time_removeWakeListener(int id);
/* The test clock's offset in milliseconds (0 outside tests). */
int64_t sdk_time_testOffsetMs(void);

/* UTC broken-down time of `*seconds`. The record belongs to the calling thread and is
 * overwritten by its next sdk_gmtime or sdk_localtime: copy it at once. Null for a null
 * pointer or a year that does not fit the record. */
SdkTm *sdk_gmtime(const int64_t *seconds);
/* sdk_gmtime of *seconds + sdk_getTimeZone(). Null when that sum does not fit 64 bits. */
SdkTm *sdk_localtime(const int64_t *seconds);
/* Seconds since 1970 of the first six fields, read as UTC: no time zone is applied, so
 * sdk_mktime(sdk_gmtime(t)) == t and sdk_mktime(sdk_localtime(t)) == t + the zone.
 * Every field may lie outside its range and carries into the next (a month of 12 is
 * January of the next year); the Gregorian leap-year rule holds throughout. -1 for null. */
int64_t sdk_mktime(const SdkTm *time);

#ifdef __cplusplus
}
#endif

#endif
