/* The controller's two companion objects: the data object (the carousel's object tree and the
 * cache of its files, dsmcc_oc_data.h) and the application object (open, read and poll
 * requests, downloads). The application object carries only its controller, and its
 * operations answer "not ready" (-1, 0 or null) until the file access fills them. Complete
 * modules reach the data object through OCModule_finalize (dsmcc_oc_biop.h).
 *
 * Threads: as the controller (dsmcc_oc_ctrl.h). */
#ifndef DSMCC_OC_PARTS_H
#define DSMCC_OC_PARTS_H

#include <stdint.h>

#include "dsmcc_oc_data.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DSMCCOCCtrl DSMCCOCCtrl;

typedef struct DSMCCOCApp {
  DSMCCOCCtrl *controller;
} DSMCCOCApp;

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
/* Closes every descriptor open on the file, whose content is about to be replaced. */
int DSMCCOCApp_doFileReset(DSMCCOCApp *app, OCFile *file);
int DSMCCOCApp_notifyFileNotSaved(DSMCCOCApp *app, const char *path, int module);
int DSMCCOCApp_hasMonitorFiles(DSMCCOCApp *app);
/* The object tree's notices to the watchers of the application layer: 0x80000064 when the
 * carousel's root is ready (text null), 0x80000066 with the path of a changed file below the
 * root prefix. */
enum { DSMCC_MONITOR_ROOT_READY = (int)0x80000064, DSMCC_MONITOR_FILE_CHANGED = (int)0x80000066 };
int DSMCCOCApp_sendMonitorMessage(DSMCCOCApp *app, int code, const char *text);

/* Until the file access is built, the four notices above go to the face installed here (null
 * empties it); without one they answer -1, -1, 0 and 0. */
typedef struct DSMCCOCAppFileFace {
  int (*doFileReset)(DSMCCOCApp *app, OCFile *file);
  int (*notifyFileNotSaved)(DSMCCOCApp *app, const char *path, int module);
  int (*hasMonitorFiles)(DSMCCOCApp *app);
  int (*sendMonitorMessage)(DSMCCOCApp *app, int code, const char *text);
} DSMCCOCAppFileFace;
void DSMCCOCApp_setFileFace(const DSMCCOCAppFileFace *face);

#ifdef __cplusplus
}
#endif

#endif
