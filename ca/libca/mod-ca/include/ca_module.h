/* The CA module: the control module's hooks, the module object, the "ca" table, the listener
 * list and the event post to pages. Other modules reach CA only through "ca" by name; the
 * control registry calls the hooks directly. */
#ifndef CA_MODULE_H
#define CA_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Slots of the "ca" table. */
#define CA_API_SLOTS 38
#define CA_SLOT_ONTIMER 0
#define CA_SLOT_GET_INFO 37

/* The 38-slot "ca" table, static data: a caller that kept the pointer after CAModule_exit
 * still calls safely and gets the answers of a module without a manager. */
typedef struct CAManagerApi {
  void *slots[CA_API_SLOTS];
} CAManagerApi;
extern const CAManagerApi g_caManagerApi;

/* ---- Hooks (middleware thread; each returns 1) ----------------------------------------- */

/* Creates the module object and registers "ca", then brings the CA side up. */
int CAModule_initialize(void *control);
/* Looks up the five peer tables. */
int CAModule_start(void);
/* Brings the CA side down and removes "ca". */
int CAModule_exit(void);

/* Slots 26 and 27, also called by the standby module through the control registry: they log
 * and answer -1. */
int CAManager_notifyCAEnterStandby(int waitTime);
int CAManager_notifyCAExitStandby(void);

/* ---- Module object --------------------------------------------------------------------- */

/* The timer-query callback of the module record: (context, request, kind, argument). */
typedef int (*CAModuleCallback)(void *context, int request, int kind, uintptr_t argument);

typedef struct CAModuleRecord {
  void *instance;
  CAModuleCallback callback;
} CAModuleRecord;

/* Allocates the instance (holding `context`), fills `record`, creates the widget store and
 * registers "ca". 1, or -1 when the instance cannot be allocated. */
int ModuleCA_new(int context, CAModuleRecord *record);
/* Destroys the widget store, frees the instance, clears the peer tables and removes "ca". */
int ModuleCA_delete(CAModuleRecord *record);
/* The module callback: request 1 kind 2 stores ModuleCA_getMinTimeMS through the argument
 * (a uint32_t cell), kind 3 calls ModuleCA_adjustTime with the argument as elapsed ms. 0. */
int ModuleCA_callback(void *context, int request, int kind, uintptr_t argument);
/* The smallest set monitor attempt time (capped at 0xFFFFFFFF), 0xFFFFFFFF when none is set;
 * -1 without a manager. */
uint32_t ModuleCA_getMinTimeMS(void);
/* Subtracts `elapsed` ms from every set attempt time. */
int ModuleCA_adjustTime(uint32_t elapsed);
/* Slot 37: key 1 writes 0 and answers 0; key 2 answers 0 when `out` is given; key 3 -1;
 * key 4 writes the card's area code as one 32-bit number through `out` (0 for an empty or
 * non-numeric text) and answers -1; other keys -1. */
int ModuleCA_getInfo(int key, void *out);
int brellian_ca_get_property(void *context, int key, void *out);
int brellian_ca_set_property(void *context, int key, void *value);

/* Registers "ca" {no instance, no hooks, table g_caManagerApi} and looks up the peers. */
int CAModule_registerApi(void);
/* Clears the peer tables and removes "ca". */
int CAModule_unregisterApi(void);
/* Looks up each of "avmgr", "netdev", "Dazuvuriv", "dvbcore", "control" still unknown. */
int CAModule_lookupPeers(void);

/* ---- Listeners (module statics: they survive restarts of the manager) ------------------ */

typedef int (*CAListenerFn)(void *context, void *ignored, uintptr_t p1, uintptr_t p2);
typedef struct CAListener {
  int32_t code;
  CAListenerFn callback;
} CAListener;

#define CA_MAX_LISTENERS 16

/* 1 when added or already present with the same code and callback; 0 when the list is full
 * or the listener or its callback is null. Any thread. */
int CAModule_registerListener(const CAListener *listener);
/* The number of listeners and the i-th one (0 when out of range). */
int CAModule_listenerCount(void);
int CAModule_getListener(int index, CAListener *out);

/* ---- Event post ------------------------------------------------------------------------ */

/* Posts (32774, code, value) to pages through "control" slot 1: the slot's result, or 0
 * (null) when "control" has not been looked up. Any thread. */
uintptr_t camanager_tavrix_event_post(int kind, int code, int value);

#ifdef __cplusplus
}
#endif

#endif
