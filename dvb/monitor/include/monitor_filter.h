/* The section filter of one table monitor (or boot-time table task) and the one state machine
 * that drives it on the SI loop's ticks: install the filter through the SI manager, take it
 * down after a time-out or once the table is complete, install it again after an interval,
 * and (for the tables that allow it) switch an installed filter to one that only lets through
 * a section of another version. What differs between tables is data: a variant record.
 *
 * States: 4 waiting to install, 6 installed, 7 table complete (set by the section callback),
 * 1 switch to the version-change filter, 5 idle. Runs on the "dvb-si" loop only. */
#ifndef MONITOR_FILTER_H
#define MONITOR_FILTER_H

#include <stdint.h>

#include "dvbsi_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  MONITOR_FILTER_WAITING = 4,
  MONITOR_FILTER_INSTALLED = 6,
  MONITOR_FILTER_COMPLETE = 7,
  MONITOR_FILTER_VERSION = 1,
  MONITOR_FILTER_IDLE = 5,
};

enum {
  MONITOR_FILTER_ARMED = 1u << 0,
  MONITOR_FILTER_SEEN = 1u << 1,
  MONITOR_FILTER_ONE_SHOT = 1u << 2,
  MONITOR_FILTER_ENABLED = 1u << 3,
  MONITOR_FILTER_RESTART_BITS = 0xF0u,
};

typedef struct MonitorSectionFilter {
  uint16_t pid;
  uint8_t tableId;
  uint8_t versionByte; /* byte 5 of the last section seen */
  void *owner;
  DvbFilterCallback callback;
  uint32_t frequency;
  int64_t timeout;
  int64_t deadline; /* monotonic ms; 0: at once */
  int32_t index;    /* 1-based SI filter index; 0: none installed */
  int32_t state;
  int64_t interval;
  uint16_t remind; /* 0xFFFF: never counted down */
  uint16_t retries;
  uint32_t flags;
  uint32_t spare;
} MonitorSectionFilter;

/* What one table does differently. Hooks get the variant's `context` and the filter; any may
 * be null. */
typedef struct MonitorFilterVariant {
  const char *tag;    /* the monitor's tag in log lines, e.g. "NIT" */
  const char *prefix; /* null: "[DVBCORE][DVBMONITOR]" */
  uint32_t requestFlags;
  int versionChange;     /* state 1 installs the version-change filter (else it becomes 7) */
  int oneShotTimeout;    /* an installed one-shot filter goes to state 1 after the time-out */
  int stepOn1010;        /* a tune failure takes one step, as a tick */
  int testEnabled;       /* state 4 installs only while the filter is enabled */
  int installs;          /* 0: state 4 installs nothing */
  int skipWhileDisabled; /* no step at all while the filter is not enabled */
  void *context;
  /* The request flags word when it depends on the filter (null: requestFlags). */
  uint32_t (*flagsFor)(void *context, const MonitorSectionFilter *filter);
  void (*prepare)(void *context, MonitorSectionFilter *filter);
  void (*afterRemoval)(void *context, MonitorSectionFilter *filter);
  void (*beforeStep)(void *context, MonitorSectionFilter *filter);
  /* State 1: the table's reception bookkeeping cleared. */
  void (*onVersionFilter)(void *context, MonitorSectionFilter *filter);
  int ownerInRequest; /* the request's owner is the filter's owner (else the filter itself) */
} MonitorFilterVariant;

void MonitorSectionFilter_arm(MonitorSectionFilter *filter, uint16_t pid, uint8_t tableId, void *owner,
                              DvbFilterCallback callback, int64_t interval, uint16_t remind, uint32_t timeoutLow,
                              uint32_t timeoutHigh, uint16_t retries);
/* The request that adds the filter: its PID, its table id with mask 0xFF, its callback, a
 * buffer of 8192 bytes, the request kind and the owner the callback gets. */
DvbFilterRequest MonitorSectionFilter_request(const MonitorSectionFilter *filter, uint32_t kind, void *owner);
/* Message 1's bookkeeping: p1 2 lowers the 64-bit deadline at p2 to the filter's when that is
 * set and earlier; p1 3 takes p2 ms off the filter's deadline when it is set. */
void MonitorSectionFilter_keepDeadline(MonitorSectionFilter *filter, uintptr_t p1, uintptr_t p2);
/* The monitor's proc for its filter: message 1 keeps the loop's earliest deadline, 1010 steps
 * as the variant says, every other message takes one step. 0. */
int MonitorSectionFilter_proc(MonitorSectionFilter *filter, const MonitorFilterVariant *variant, int message,
                              uintptr_t p1, uintptr_t p2);
/* Removes an installed filter (state 5); without one nothing happens. */
void MonitorSectionFilter_stop(MonitorSectionFilter *filter, const MonitorFilterVariant *variant);
/* Back to state 4 when no filter is installed and the state is not 4 already. */
void MonitorSectionFilter_start(MonitorSectionFilter *filter, const MonitorFilterVariant *variant);
/* A section callback's note of a section: its version byte kept, the version-change filter
 * allowed. */
void MonitorSectionFilter_noteSection(MonitorSectionFilter *filter, const uint8_t *section, int length);

#ifdef __cplusplus
}
#endif

#endif
