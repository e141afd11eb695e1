/* The test clock: a test-only offset on the SDK's clock, so that tests of time-outs, alarms,
 * timers and time tables move time forward instead of sleeping. Production code never calls
 * these; it only reads the clock (sdk_time_getMs, sdk_time_getWallClock, sdk_getTimeOfDay,
 * all of which include the offset) and, where it waits for a moment of that clock, registers
 * a wake function with sdk_time_addWakeListener (sdk_time.h).
 *
 * Use:
 *   sdk_testClock_advance(5000);   // 5 s pass at once: due timers fire, time-outs expire
 *   ...
 *   sdk_testClock_reset();         // in the test's tear-down
 *
 * All three are safe from any thread. */
#ifndef SDK_TEST_CLOCK_H
#define SDK_TEST_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Moves the SDK clock forward by `ms` (0 or more; a negative value is ignored): the
 * millisecond clock and the calendar time the SDK reports jump together, then every
 * registered wake function runs, so services waiting for a moment of the clock look again.
 * Returns the new total offset in milliseconds. */
int64_t sdk_testClock_advance(int64_t ms);
/* The total offset so far, in milliseconds (0 unless a test moved the clock). */
int64_t sdk_testClock_offset(void);
/* Back to offset 0, and no longer held. The clock then steps back: call it only between
 * tests, when nothing waits on the clock. */
void sdk_testClock_reset(void);
/* 1: the millisecond clock stops where it is and moves only by sdk_testClock_advance, so a
 * test stepping to one millisecond before a deadline is not pushed past it by a slow run
 * (the real clock otherwise runs on beneath the offset). 0 lets it run again from the real
 * clock. Only for tests that drive the code under test themselves, never with threads that
 * wait for real time to pass. */
void sdk_testClock_hold(int on);

#ifdef __cplusplus
}
#endif

#endif
