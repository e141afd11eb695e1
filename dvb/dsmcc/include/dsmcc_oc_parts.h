/* The controller's two companion objects: the data object (the carousel's object tree and the
 * cache of its files) and the application object (open, read and poll requests, downloads).
 * They are made empty with the controller: their records carry only the controller and the
 * readiness bits the controller reads, and every operation answers "not ready" (-1, 0 or
 * null) until the object tree and the file access fill them.
 *
 * Threads: as the controller (dsmcc_oc_ctrl.h). */
#ifndef DSMCC_OC_PARTS_H
#define DSMCC_OC_PARTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DSMCCOCCtrl DSMCCOCCtrl;

/* Data object bits. */
#define DSMCC_OCDATA_PATHS_READY 0x1u /* the directory paths are known */
#define DSMCC_OCDATA_ROOT_READY 0x2u  /* the root (service gateway) is known */
#define DSMCC_OCDATA_FILES_CHANGED 0x4u /* module versions changed: files to announce */

typedef struct DSMCCOCData {
  DSMCCOCCtrl *controller;
  uint32_t flags;
} DSMCCOCData;

typedef struct DSMCCOCApp {
  DSMCCOCCtrl *controller;
} DSMCCOCApp;

DSMCCOCData *DSMCCOCData_new(DSMCCOCCtrl *controller);
void DSMCCOCData_delete(DSMCCOCData *data);
void DSMCCOCData_reset(DSMCCOCData *data);
int DSMCCOCData_isPathReady(const DSMCCOCData *data);
int DSMCCOCData_isRootReady(const DSMCCOCData *data);
/* Lookups of the object tree: the module of a path (-1), the module ids of a file (count, -1),
 * whether a path is a directory (-1), the stream event of an id (null), a directory's listing
 * (-5: unknown directory, count -1). */
int DSMCCOCData_findModuleByName(DSMCCOCData *data, const char *path);
int DSMCCOCData_findFileModuleIds(DSMCCOCData *data, const char *path, uint16_t *out, int capacity);
int DSMCCOCData_isDir(DSMCCOCData *data, const char *path);
void *DSMCCOCData_findEventByEventId(DSMCCOCData *data, uint16_t eventId);
/* The service gateway object of that object key, created when missing (null until the
 * object tree is built); its module id is set. */
void *DSMCCOCData_obtainGateway(DSMCCOCData *data, uint32_t objectKey, uint16_t moduleId);
/* Hands a complete module to the data object, which stores its objects: 0, -2 when the module
 * is to be received again, another negative value for a failure. The entry answers -1 (no
 * data object to take it) until one is set. */
/* Marks the tree's contents not ready (directories too unless 0): nothing to mark until the
 * object tree is built. */
void DSMCCOCData_markAllNotReady(DSMCCOCData *data, int removeDirectories);
struct OCModule;
typedef int (*OCModuleFinalizer)(DSMCCOCData *data, struct OCModule *module);
int OCModule_finalize(DSMCCOCData *data, struct OCModule *module);
void OCModule_setFinalizer(OCModuleFinalizer finalizer);
int DSMCCOCData_getDirSubobject(DSMCCOCData *data, const char *path, char ***names, int *count, int type, int option);

DSMCCOCApp *DSMCCOCApp_new(DSMCCOCCtrl *controller);
void DSMCCOCApp_delete(DSMCCOCApp *app);
void DSMCCOCApp_reset(DSMCCOCApp *app, int kind);
/* File requests: -1 until the file access is built; hasMonitorFiles 0. */
int DSMCCOCApp_open(DSMCCOCApp *app, const char *path, int flags);
int DSMCCOCApp_close(DSMCCOCApp *app, int descriptor);
int DSMCCOCApp_send(DSMCCOCApp *app, int descriptor, const char *path);
int DSMCCOCApp_recv(DSMCCOCApp *app, int descriptor, void *buffer, int length);
int DSMCCOCApp_poll(DSMCCOCApp *app, int descriptor);
int DSMCCOCApp_getSize(DSMCCOCApp *app, int descriptor);
int DSMCCOCApp_downloadOC(DSMCCOCApp *app, uintptr_t request);
int DSMCCOCApp_unSavedModules(DSMCCOCApp *app, uint16_t *out, int capacity);
int DSMCCOCApp_doFileReset(DSMCCOCApp *app, int descriptor);
int DSMCCOCApp_notifyFileNotSaved(DSMCCOCApp *app, const char *path, int module);
int DSMCCOCApp_hasMonitorFiles(DSMCCOCApp *app);

#ifdef __cplusplus
}
#endif

#endif
