/* The misc module: owns the SDK key map and the base64 tables, which must exist before pages
 * run, and runs a 50 ms SDK timer that drives its event procedure (no work in this system).
 * It registers no table. */
#ifndef MISCX_H
#define MISCX_H

#include "sdk_keymap.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MISCX_TIMER_MS 50

typedef struct ModuleMisc {
  KeyMap *keymap; /* null when the key map could not be made */
} ModuleMisc;

/* Module hooks (control). */
int MiscX_initialize(void); /* 1 (also when initialised already), 0 when out of memory */
int MiscX_start(void);      /* 1 with the timer running, 0 when not initialised or stopped */
int MiscX_stop(void);       /* 0 */
int MiscX_finalize(void);   /* 0 */

/* The timer's procedure: -1 for a user value other than the module record, else 0. */
int MiscX_timerProc(void *user);

ModuleMisc *ModuleMisc_new(void);
void ModuleMisc_delete(ModuleMisc *module);
/* Event 0 does nothing; any other event is an error. Always 0. */
int ModuleMisc_procEvent(ModuleMisc *module, int event, uintptr_t p1, uintptr_t p2);

/* For tests and diagnostics: the module record (null when not initialised), the running
 * timer's interval (-1 without one) and how many timer calls reached the event procedure. */
void *MiscX_record(void);
int MiscX_timerInterval(void);
unsigned MiscX_eventCount(void);

#ifdef __cplusplus
}
#endif

#endif
