/* SDK timers: one thread, "sdk-timer", that calls every live timer's callback once per pass
 * (every 20 ms, or the longer "sdk-sleep-time"), and the SetTimer manager above it, which
 * gives modules numbered timers counted in seconds with a repeat count.
 * Callbacks run on the "sdk-timer" thread; they may create and destroy timers and set and
 * kill SetTimer events, their own included. */
#ifndef SDK_TIMER_H
#define SDK_TIMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SdkTimer SdkTimer;
typedef void (*SdkTimerCallback)(void *user);

/* The handle sdk_timer_create returns when memory is short. */
#define SDK_TIMER_INVALID ((SdkTimer *)(intptr_t)-1)

/* Reads "sdktimertest" ("no" in any case disables the service: no callback is ever called)
 * and "debug-mem-time" (ms between memory reports; 0 = none). 0. */
int sdk_timer_init(void);
/* Appends a timer; the first one starts the thread. The interval (raised to 20 ms when
 * lower) and `value` are kept but do not change when the callback runs. */
SdkTimer *sdk_timer_create(int intervalMs, intptr_t value, SdkTimerCallback callback, void *user);
/* Cancels the timer; the thread frees it on its next pass. 0, or -1 for null or
 * SDK_TIMER_INVALID. */
int sdk_timer_destroy(SdkTimer *timer);
/* Ends the thread and waits for it. 0. */
int sdk_timer_stop(void);
/* Frees every timer and clears the service (after sdk_timer_stop). 0. */
int sdk_timer_uninit(void);

/* The interval kept for a timer (for diagnostics); -1 for null or SDK_TIMER_INVALID. */
int sdk_timer_get_interval(const SdkTimer *timer);

/* A SetTimer callback: (user data, 0, event id, current time in ms, low 32 bits), the shape
 * of an event-loop handler procedure. The result is not used. */
typedef int (*SetTimerCallback)(uintptr_t user, int code, uintptr_t eventId, uintptr_t nowMs);

typedef struct SetTimerRequest {
  int32_t repeat;            /* 0 counts as 1; -1 repeats without end */
  uintptr_t user;
  SetTimerCallback callback;
  uint8_t alwaysNew;         /* 0: re-arm the live timer carrying the same callback */
} SetTimerRequest;

/* Module hooks of the SetTimer manager; each returns 1. initialize sets the manager up once
 * (a second call changes nothing); stop ends its SDK timer; finalize frees everything. */
int SetTimerManager_initialize(void);
int SetTimerManager_start(void);
int SetTimerManager_stop(void);
int SetTimerManager_finalize(void);

/* Arms a timer that fires after `elapseSeconds` (then every `elapseSeconds`, `repeat`
 * times). The event id (slot + 1 on a slot's first use, 32 more on each reuse), or -1
 * without a manager or when all 32 slots are in use. */
int uvo_set_timer(float elapseSeconds, const SetTimerRequest *request);
/* 0 when the id names a live timer (it is freed on the next tick), else -1. */
int uvo_kill_timer(int eventId);

#ifdef __cplusplus
}
#endif

#endif
