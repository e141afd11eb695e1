/* The state machine of a boot-time table task: the one section filter the task keeps, added
 * once the tuner has switched to the offered frequency, taken down when the task's section
 * parser has all it needs (state 7) or its collection time is over, and the task's end told
 * to the start-up run. What differs between tasks is a variant record.
 *
 * States: 1 finished (the next proc reports the end and idles), 4 waiting to add the filter,
 * 5 idle or waiting for the lock, 6 filtering, 7 the parser is done. Runs on the "dvb-si" loop
 * only. */
#ifndef STARTUP_TASK_H
#define STARTUP_TASK_H

#include <stdint.h>

#include "monitor_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { STARTUP_TASK_FINISHED = 1 };

typedef struct DvbStartUpTaskVariant {
  const char *tag;     /* "[STARTUP][NIT]" */
  uint32_t kind;       /* the filter request's kind, unless kindFor gives it */
  int64_t retryDelay;  /* ms after a refused filter (config.ini's "startup-retry-delay-ms", when
                          set, in its place) */
  int64_t lockLimit;   /* ms from the lock start without a stream switch (config.ini's
                          "startup-lock-limit-ms", when set, in its place) */
  int needsRemind;     /* state 4 adds only with remind times left */
  int finishWhenRefused; /* the third refused filter finishes the task (else it keeps waiting) */
  int removeUnheldOnTimeout; /* state 6 runs its remove step also without a filter */
  int removeUnheldWhenDone;  /* state 7 likewise (else it waits there for a filter) */
  int intervalOnEnd;   /* the end of a collection sets deadline := now + interval first */
  int numberedSteps;   /* the log lines of adding, timing out and ending carry their step numbers */
  void *context;
  /* The request kind when it depends on the task (null: kind). */
  uint32_t (*kindFor)(void *context);
  /* The task's lock start (ms of the SI clock). */
  int64_t (*lockStart)(void *context);
  /* Just before the filter is added, and once it was. Either may be null. */
  void (*beforeAdd)(void *context, MonitorSectionFilter *filter);
  void (*afterAdd)(void *context, MonitorSectionFilter *filter);
  /* The task ended (state 1, or the lock limit when lockFailure): tell the start-up run. */
  void (*finished)(void *context, int lockFailure);
} DvbStartUpTaskVariant;

/* One message of the SI loop: 1 keeps the caller's earliest deadline (p1 2) or takes elapsed
 * time off the filter's (p1 3); 1009 and 1010 move an enabled task to 4 or to 1; then one
 * step of the state. 0. */
int DvbStartUpTask_proc(MonitorSectionFilter *filter, const DvbStartUpTaskVariant *variant, int message,
                        uintptr_t p1, uintptr_t p2);
/* Removes a held filter: the task idles, disabled. Without a filter nothing happens. */
void DvbStartUpTask_stop(MonitorSectionFilter *filter, const DvbStartUpTaskVariant *variant);
/* Without a filter and outside state 4: waits to add it, enabled. 1 when it did. */
int DvbStartUpTask_start(MonitorSectionFilter *filter, const DvbStartUpTaskVariant *variant);

#ifdef __cplusplus
}
#endif

#endif
