/* The module registry: modules publish a record under a name and find each other's
 * function tables by name. Thread-safe; the first registration of a name wins; names
 * match exactly (case-sensitive). Lookups return 1/0 like the OS layer's initialisers. */
#ifndef SDK_MODULE_H
#define SDK_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A module hook, called as (instance, code, p1, p2). */
typedef int (*SdkModuleHook)(void *instance, int code, uintptr_t p1, uintptr_t p2);

/* Five pointer-sized words, in this order. */
typedef struct SdkModule {
  void *instance;
  SdkModuleHook getProperty; /* hook 1 */
  SdkModuleHook setProperty; /* hook 2 */
  SdkModuleHook callback;    /* hook 3: the event procedure or module callback */
  void *table;               /* the function table */
} SdkModule;

/* Creates the registry (1); a second call keeps the registry it has. */
int sdk_modBridge_initialize(void);
/* Destroys the registry and every record in it. */
void sdk_modBridge_finalize(void);

/* Copies `record` under `name`: 1, or 0 when the name is taken, the registry does not
 * exist, or an argument is null. */
int sdk_registerModule(const char *name, const SdkModule *record);
/* 1 when removed, 0 when the name is unknown. */
int sdk_unregisterModule(const char *name);
/* 1 with the module's table stored in *outTable, or 0 with *outTable untouched. */
int sdk_queryModule(const char *name, void **outTable);
/* The module's function table, or null. */
void *sdk_getModuleOps(const char *name);
/* The registered record itself (the stored, writable copy), or null. It stays valid
 * until the name is unregistered or the registry is destroyed. */
SdkModule *sdk_findModule(const char *name);
SdkModule *sdk_getModuleRecord(const char *name);

/* Cached lookups of well-known modules; null while the module is absent. The cache is
 * dropped whenever a module is unregistered or the registry is destroyed. */
void *sdk_getControlOps(void);    /* "control" */
void *sdk_getBrowserappOps(void); /* "browserapp" */
void *sdk_getNetdevOps(void);     /* "netdev" */
void *sdk_getDvbcoreOps(void);    /* "dvbcore" */

#ifdef __cplusplus
}
#endif

#endif
