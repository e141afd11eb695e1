/* DVB timers and alarms: two small registries on the SI manager's tick. A timer's callback
 * runs on every tick; an alarm's once, on the first tick at or after its due time (64-bit
 * milliseconds of sdk_time_getMs). Each registry has 64 pooled entries and grows from the
 * dvbcore heap beyond them. Used only on the "dvb-si" loop (under the dvbcore lock): no locks;
 * callbacks may register and remove entries. */
#ifndef DVB_ALARM_AND_TIMER_H
#define DVB_ALARM_AND_TIMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*DvbTimerCallback)(void *priv, uintptr_t a, uintptr_t b, uintptr_t c);

typedef struct DvbTimer {
  struct DvbTimer *next, *prev;
  void *priv;
  DvbTimerCallback callback;
} DvbTimer;

typedef struct DvbAlarm {
  struct DvbAlarm *next, *prev;
  void *priv;
  uint64_t due;
  DvbTimerCallback callback;
} DvbAlarm;

enum { DVB_TIMER_POOL = 64 };

void DvbTimer_init(void);
void DvbTimer_exit(void);
/* Null for a null callback or when no entry can be had. */
DvbTimer *DvbTimer_register(void *priv, DvbTimerCallback callback);
int DvbTimer_unregister(DvbTimer *timer); /* 0, -1 for null */
void DvbTimer_tick(void);
/* 1 when the entry is one of the pool's (diagnostics and tests). */
int DvbTimer_isPooled(const DvbTimer *timer);

void DvbAlarm_init(void);
void DvbAlarm_exit(void);
/* Null for a null callback, a due time already past, or when no entry can be had. */
DvbAlarm *DvbAlarm_add(void *priv, uint64_t due, DvbTimerCallback callback);
int DvbAlarm_setTime(DvbAlarm *alarm, uint64_t due); /* 0, -1 for null */
int DvbAlarm_remove(DvbAlarm *alarm);                /* 0, -1 for null */
void DvbAlarm_check(void);
/* Sub-code 2: `value` points to a uint64_t deadline, lowered to the earliest alarm's due
 * time; sub-code 3: `value` milliseconds are taken off every due time. */
void DvbAlarm_adjust(int subCode, uintptr_t value);

#ifdef __cplusplus
}
#endif

#endif
