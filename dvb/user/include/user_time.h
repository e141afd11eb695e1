/* The box's local time as the reservations and alarms of the user database use it, and the
 * expansion of a weekly repetition into start times.
 *
 * Times are 64-bit seconds since 1970 in the box's local time: the unified-time module's clock
 * already runs at UTC plus the time zone, so its seconds break down into the local calendar
 * with sdk_gmtime and come back with sdk_mktime (no zone is added on either way). 0 means that
 * the box has no time yet. */
#ifndef USER_TIME_H
#define USER_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The stored date-time of a reservation or an alarm (8 bytes, stored in files as they are). */
typedef struct UserTime {
  uint16_t year;  /* years since 1900 */
  uint8_t month;  /* 0..11 */
  uint8_t day;    /* 1..31 */
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t unused;
} UserTime;

/* The local time in seconds from the unified-time module ("Dazuvuriv" slot 3 through the DVB
 * core); 0 when the module is absent or its clock is not set. */
int64_t alarm_get_system_time(void);
/* timeOfDayOnly: hour * 3600 + minute * 60 + second; else the whole record's seconds. 0 for
 * null. */
int64_t UserTime_toSeconds(const UserTime *record, int timeOfDayOnly);
/* The record of local seconds `seconds`: 1, or 0 (record cleared) when they do not fit. */
int UserTime_fromSeconds(int64_t seconds, UserTime *record);
/* The start times of `record` repeated on the weekdays of `weekdayMask` (bit j: weekday j,
 * 0 = Sunday), ascending, into out[0..6]: today's start counts while start + zone + duration
 * has not passed, the other days are the next of each within a week. Mask 0 gives the record's
 * own time. The count, or -1 for a null record or output, or (with a mask) without a clock. */
int SwitchStartTimeByWeekly(const UserTime *record, int64_t duration, int reserved, uint8_t weekdayMask,
                            int64_t *out, int64_t zone);
/* A debug line comparing `time` with the box's clock. */
void UserTime_log(const char *label, int line, int64_t time);
/* "YYYYMMDD&hh:mm:ss" of local seconds into buffer (at least 18 bytes); "" when they do not fit. */
void UserTime_format(int64_t seconds, char *buffer, int size);
/* The decimal number of the `count` characters of `text` from `from` (all digits, which the
 * caller has checked are there): 1 with *out set, 0 when one is not a digit. */
int UserTime_digits(const char *text, int from, int count, int *out);
/* Days in a month (1..12) of a year (full, e.g. 2024). */
int UserTime_daysInMonth(int year, int month);

#ifdef __cplusplus
}
#endif

#endif
