/* The registry file "appManager" of the host file area: the items of products 1, 2 and 7 and
 * those that are key applications or kept in the NVRAM, written by the engine whenever its
 * registry changed and read once when it is created. Runs on the DVB core's event-loop
 * thread. */
#ifndef APP_REGISTRY_FILE_H
#define APP_REGISTRY_FILE_H

#include "app_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the file from the registry (every item gets its saved bit): 1, or 0 without a
 * registry or when the file cannot be opened or written whole (the old file then stays). */
int AppMgrEngine_save(AppRegisterManager *registry);
/* Adds the file's items that have not expired to the registry: 1 when a file of this version
 * was read, 0 when it is missing, empty or of another version (nothing is read then). An
 * expired item kept in the NVRAM loses its package copies there. */
int AppMgrEngine_read(AppRegisterManager *registry);
/* The item's monitorType while its endtime lies ahead of the wall clock, else -1; 0 for null. */
int checkExpired(const AppRegItem *item);

#ifdef __cplusplus
}
#endif

#endif
