/* The key path into the CA module: "ca" slot 12 and the tick that hands the keys on. */
#ifndef CA_KEYS_H
#define CA_KEYS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Slot 12 (UI thread): a key-down (0x1802, key code, flags) goes to the kernel adapter's key
 * handler and waits (16 at most, more are dropped) for the next tick; 0. */
int CAManager_onKeyDown(int code, int key, int flags);
/* The tick (SI thread): each waiting key as the event (2, key, flags) and then (3, key,
 * flags), in order; the switch key of config.ini "ca-simulation-switch-key" as (3, 769, 0)
 * alone. */
void CAManager_keys_deliver(void);
/* Forgets the waiting keys (the manager's end). */
void CAManager_keys_clear(void);

#ifdef __cplusplus
}
#endif

#endif
