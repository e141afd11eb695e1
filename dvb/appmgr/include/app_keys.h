/* The remote keys of the application manager: the register manager's key map, which decides
 * what a key does (open the bound page of its application, post the binding's page event to
 * the running application, announce an expired application, ask for an exit confirmation),
 * the names of the system's key codes, and the "app://" path of an event page.
 *
 * Runs on the DVB core's event-loop thread under the dvbcore lock (the engine's procedure and
 * its command entry call it). */
#ifndef APP_KEYS_H
#define APP_KEYS_H

#include <stddef.h>
#include <stdint.h>

#include "app_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UVO_IRKEY_EXIT 0x153
#define UVO_IRKEY_HOMEPAGE 0x200
#define UVO_IRKEY_MENU 0x201

/* Page events of the key map. */
#define APP_EVENT_APP_EXPIRED 8421
#define APP_EVENT_EXIT_PROMPT 8423

/* Key kinds: a press, a press that takes the history path even to the current page, an exit
 * the page confirmed. */
#define APP_KEY_PRESS 0
#define APP_KEY_FORCE_HISTORY 1
#define APP_KEY_EXIT_CONFIRMED 2

/* 0 not handled (the caller may pass the key on), 1 handled, 2 the application is known to be
 * expired. */
int AppRegisterManager_procIrKey(AppRegisterManager *manager, uint16_t key, int kind);

/* The name of a system key code ("UVO_IRKEY_..."), or null for a code without one. */
const char *AppMgr_sysKeyName(int code);
/* Log lines naming a system key code, and one of the page keys of the application list. */
void printSysIrKey(int code);
void printIrKey(int code);

/* The page of an event path: an absolute URL copied; else "app://", the first folder of the
 * EIT data path and the path without a leading "./". The output (size bytes), or null with
 * an empty output without an engine, without an EIT data path, or when it does not fit. */
char *AppMgrEngine_makeEventPath(char *out, size_t size, const char *path);

#ifdef __cplusplus
}
#endif

#endif
