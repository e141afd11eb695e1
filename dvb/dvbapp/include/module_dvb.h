/* The DVB message module: the application side of the DVB core. The DVB shell hands its
 * handler `tavrixtvDVB` every DVB message (kind 256), its tick and the notifications posted
 * into the DVB core; the handler reacts and turns what the pages must know into page events
 * (dvbcore_broadcastMessage, reaching pages as system event 0x8006 through "control" slot 1).
 *
 * Built so far: the tuner relay. Kind 256 with 8001 (tune succeeded), 8002 (tune failed), 5550
 * (signal regained) and 5551 (signal lost) hands the answer to the SI manager and tells the
 * pages and the "STANDBY" table; the shell loop's tick (kind 0) drives the user database's
 * timer (DvbUserManager_procEvent with the module's busy bit); every other kind and code is
 * logged once as not handled yet and answers 0.
 *
 * Threads: ModuleDvb_install and ModuleDvb_uninstall run on the middleware thread before
 * DVBSI_initialize and after DVBSI_finalize. The shell creates and deletes the record on the
 * thread that initialises and finalises the DVB core; the handler runs on the shell loop
 * ("dvb-si") with the dvbcore lock held by the shell, and calls the SI manager directly. */
#ifndef MODULE_DVB_H
#define MODULE_DVB_H

#include <stdint.h>

#include "dvbc_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ModuleDvb ModuleDvb;

/* Fills the DVB core's module seam with this module (the shell's ModuleDvb_new then creates
 * the record and its entry); uninstall empties the seam again. */
void ModuleDvb_install(void);
void ModuleDvb_uninstall(void);

/* The module's entries behind the seam: the record made (zeroed, on the DVB core heap) and
 * the shell's entry filled with it and the handler: 0; 0 with the entry untouched for a null
 * entry or no memory. Delete frees the record and clears the entry. */
int ModuleDvb_create(DvbShellModule *entry);
int ModuleDvb_destroy(DvbShellModule *entry);

/* The one instance while it lives, else null. */
ModuleDvb *ModuleDvb_getInstance(void);

/* The handler: (instance, kind, p1, p2) -> 0. Kind 256 carries a DVB message or page-event
 * code in p1 and its parameter in p2. */
int tavrixtvDVB(void *instance, int kind, uintptr_t p1, uintptr_t p2);

#ifdef __cplusplus
}
#endif

#endif
