/* Unified time: the middleware's one wall clock and its time-zone offset, registered as the
 * 10-slot "Dazuvuriv" table. The clock is a base value plus the monotonic milliseconds
 * elapsed since the base was set; it is set from the host clock at first use (the first
 * time-of-day request) and whenever a module sets it. No SNTP exchange runs: the NTP slots
 * report failure and never change the clock. */
#ifndef UNITIME_H
#define UNITIME_H

#include "sdk_time.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DAZUVURIV_TABLE_SLOTS 10
#define DAZUVURIV_ZONE_DEFAULT 28800

/* A time-of-day handler: called with (user data, the filled record). */
typedef int (*DazuvurivCallback)(uintptr_t user, SdkTimeOfDay *record);
typedef struct DazuvurivHandler {
  DazuvurivCallback callback;
  uintptr_t user;
} DazuvurivHandler;

/* The "Dazuvuriv" table, slot by slot. */
typedef struct DazuvurivInterface {
  int (*getTimezone)(void);                                             /* 0 */
  int (*setTimezone)(int zone);                                         /* 1 */
  int64_t (*getUtcTime)(void *out);                                     /* 2 */
  int (*getUtcTimeAsync)(SdkTimeOfDay *record, DazuvurivHandler *handler); /* 3 */
  int (*setUtcTime)(int year, int month, int day, int hour, int minute, int second); /* 4 */
  int (*ntpRequest)(void *request);                                     /* 5: -1 */
  const char *(*ntpText)(void);                                         /* 6: "" */
  int (*ntp_set_utc_server_ip)(const char *address);                    /* 7: 0 */
  void (*ntp_init_time_for_system)(void);                               /* 8 */
  int (*ntpState)(void);                                                /* 9: 0 */
} DazuvurivInterface;

/* Module hooks (control). */
int Dazuvuriv_initialize(void); /* 1 (also when initialised already) */
int Dazuvuriv_start(void);      /* 1, or 0 when never initialised */
int Dazuvuriv_stop(void);       /* 0 */
int Dazuvuriv_finalize(void);   /* 0 */

/* The offset in seconds east of UTC. */
int Dazuvuriv_getTimezone(void);
/* -12..12 are hours, any other value seconds; stored as the settings value "JsTimeZone" and
 * in the clock. The offset in seconds. */
int Dazuvuriv_setTimezone(int zone);
/* The clock's seconds (also written to `out`, 8 bytes, when given). */
int64_t Dazuvuriv_getUtcTime(void *out);
/* Fills the record from the clock; the first call sets a clock that was never set from the
 * host clock. 1 when the clock was not set before the call, 0 when it was, -1 without the
 * module's NTP record; 0 for a null record. A handler is called at once with the record. */
int Dazuvuriv_getUtcTimeAsync(SdkTimeOfDay *record, DazuvurivHandler *handler);
/* Sets the clock to that calendar time plus the time-zone offset. 0. */
int Dazuvuriv_setUtcTime(int year, int month, int day, int hour, int minute, int second);
int ntp_set_utc_server_ip(const char *address);
void ntp_init_time_for_system(void);

/* For tests and diagnostics: the sub-second part of the last reading, in microseconds;
 * the millisecond source of the clock (null: sdk_time_getMs); back to a clock never set
 * with the default offset. */
int32_t Dazuvuriv_lastMicroseconds(void);
void Dazuvuriv_setMsSource(int64_t (*source)(void));
void Dazuvuriv_resetClock(void);

#ifdef __cplusplus
}
#endif

#endif
