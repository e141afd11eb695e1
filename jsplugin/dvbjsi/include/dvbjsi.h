/* The DVB JavaScript module: the fifteen DVB globals of every trusted page ("DVB", "EPG",
 * "users", "Channel", ...) over the DVB core, and the module's four hooks, which the control
 * module runs in its fixed order.
 *
 * DVBJSI_initialize installs the DVB message module and brings up the DVB core's shell before
 * it registers the globals; DVBJSI_finalize unregisters them before it finalises the shell and
 * uninstalls the message module last. Everything here runs on the middleware thread. */
#ifndef DVBJSI_H
#define DVBJSI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The shell's initialise result (1 when it came up); the globals are registered either way. */
int DVBJSI_initialize(void);
/* Starts the shell's "dvb-si" thread, once: the shell's result. */
int DVBJSI_start(void);
/* Stops the shell: 0. */
int DVBJSI_stop(void);
/* Unregisters the globals (and the names of globals this box never registers), then
 * finalises the shell: the shell's result. */
int DVBJSI_finalize(void);

/* Suspends the page's DVB use: sets the module's suspend record (suspended 1, `value`) and
 * posts control event 32 with code 531 for reason 1 and the record's address; any other
 * reason is logged as invalid and posted unchanged. The second argument is not read. 1. */
intptr_t DVBJSI_suspend(intptr_t value, intptr_t ignored, int reason);

/* The global names DVBJSI_initialize registers, in order: up to `capacity` of them into
 * `names`; answers how many there are. */
int DVBJSI_getRegistrationOrder(const char **names, int capacity);

#ifdef __cplusplus
}
#endif

#endif
