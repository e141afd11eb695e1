/* Time and string utilities of the Java engine's platform layer. */
#ifndef PCSL_UTIL_H
#define PCSL_UTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A broken-down local date and time. */
typedef struct PcslLocalTime {
  int32_t year;        /* e.g. 2026 */
  int32_t month;       /* 1..12 */
  int32_t day;         /* 1..31 */
  int32_t hour;        /* 0..23 */
  int32_t minute;      /* 0..59 */
  int32_t second;      /* 0..60 */
  int32_t millisecond; /* 0..999 */
  int32_t weekday;     /* 0 = Sunday */
  int32_t yearDay;     /* 1..366 */
  int32_t isDst;       /* 1 in summer time, 0 otherwise, -1 unknown */
  int32_t gmtOffset;   /* seconds east of UTC */
} PcslLocalTime;

/* A copy in SDK memory; null for a null string or when memory fails. */
char *pcsl_util_strdup(const char *text);
/* Wall-clock milliseconds since 1970 less the time base, from the box's time of day (the
 * host clock when the box's time service is absent). 0, or -1 for a null out. */
int pcsl_util_currentTimeMillis(int64_t *out);
/* Adds `ms` to the time base that pcsl_util_currentTimeMillis subtracts. */
void pcsl_util_addBaseTime(int32_t ms);
/* Fills the record with the local time of the moment pcsl_util_currentTimeMillis reads, so
 * that the virtual machine's clock and calendar agree. 0, or -1 for a null record. */
int pcsl_util_getLocalTime(PcslLocalTime *record);

#ifdef __cplusplus
}
#endif

#endif
