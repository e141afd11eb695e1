/* The simulator's boot step, run before every start of the middleware (so a reboot boots what
 * an upgrade committed): it reads the boot selection record (upg_bootsel.h), takes the current
 * bank of every upgradable file type, logs one line "[BOOTSEL] <type> bank <n> <version>" per
 * file type to the box log, and serves the committed version text as system information item 22
 * (aggregate software version); with no committed slot every primary bank is current and item
 * 22 comes from windevice.ini. */
#ifndef WBX_BOOT_H
#define WBX_BOOT_H

#include "upg_bootsel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills *selection (may be nullptr) with the selection taken. Always 0. */
int WbxBoot_select(UpgBootSelection *selection);

#ifdef __cplusplus
}
#endif

#endif
