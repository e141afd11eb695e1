/* Background downloads and watched files of the object carousels.
 *
 * A download asks a carousel, named by a "dvb://" address, to fetch a file, the files of a
 * directory, a module or the whole carousel, and calls back (handle, user, name, status) when
 * it is there (status: the download id), or with one of the DSMCC_DOWNLOAD_ statuses below.
 * The items live in the carousel's application object (dsmcc_oc_parts.h), 128 a carousel; the
 * carousel's tick checks them (DSMCCOCApp_checkDownloadReady) while any is left, at most three
 * located and three completed a pass. A file's path is made safe below the carousel's root
 * (dsmcc_safePath): a path holding "..", a NUL or a control character, or one too long, is
 * refused.
 *
 * A watched file's notify is called with (handle, 0, path) each time its module comes with a
 * new version. Its records come from a pool of 50, then from the DVB core heap.
 *
 * Threads: the start, stop and property calls run on the caller's thread with the dvbcore lock
 * held (the DVB core's API takes it); the checks run on the "dvb-si" loop. Callbacks are made
 * synchronously from those calls and may start other downloads. */
#ifndef DSMCC_DOWNLOAD_H
#define DSMCC_DOWNLOAD_H

#include <stdint.h>

#include "dsmcc_oc_parts.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reserved user values. */
enum {
  DSMCC_DOWNLOAD_USER_MONITOR = -10,   /* receives the carousel's notices, never expires */
  DSMCC_DOWNLOAD_USER_QUIET = -11,     /* dropped without a callback when its file is not found */
  DSMCC_DOWNLOAD_USER_WHOLE = -12,     /* the whole carousel */
  DSMCC_DOWNLOAD_USER_AUTOMOUNT = -13, /* only mounts the carousel automatically */
  DSMCC_DOWNLOAD_USER_PREFETCH = -14,  /* prefetches every module */
  DSMCC_DOWNLOAD_USER_DIRECTORY = -15  /* every file of the directory the path names */
};
/* Callback statuses other than the download id. */
enum {
  DSMCC_DOWNLOAD_CHANGED = (int)0x80000000,   /* the carousel changed: the request dropped */
  DSMCC_DOWNLOAD_EXPIRED = (int)0x80000002,   /* expired, or the carousel is gone */
  DSMCC_DOWNLOAD_NOT_SAVED = (int)0x80000003, /* the cache could not store the file */
  DSMCC_DOWNLOAD_NO_FILE = (int)0x80000004,
  DSMCC_DOWNLOAD_IS_DIR = (int)0x80000005
};
enum { DSMCC_DOWNLOAD_DEFAULT_EXPIRY_MS = 80000, DSMCC_DOWNLOAD_RESTART_DELAY_MS = 100 };
enum { DSMCC_MONITOR_TEXT = (int)0x80000065 };
/* The message a monitor item (user -10) gets as its name argument. */
typedef struct DsmccMonitorMessage {
  int32_t code;   /* 0x80000064, 0x80000065, 0x80000066, or 0 */
  int32_t length; /* entries or text length */
  void *data;     /* the names, or the text */
} DsmccMonitorMessage;

/* moduleId 0xFFFF (or -1) for none. The download id (> 0); 0 merged into a request already
 * there (its expiry renewed) or a request that needs no item (-12, -13); -2 no carousel for
 * the address, a refused path or too little to go by; -3 128 items in use; -4 a channel
 * search is running (SI property 515); -6 no free item. */
int dsmcc_download_start(const char *url, uintptr_t handle, int32_t user, int moduleId, DsmccDownloadCallback callback);
/* Names: 1 the time-out in ms (expiry = start + value), 2 the download list (value points to
 * a 16-bit count and that many 16-bit module ids), 3 the module writer. Others accepted and
 * ignored. 0; -1 no carousel; -2 no such item. */
int dsmcc_download_setProperty(const char *url, int32_t downloadId, int name, uintptr_t value);
/* The same on one carousel's items. */
int DSMCCOCApp_downloadSetProperty(DSMCCOCApp *app, int32_t downloadId, int name, uintptr_t value);
/* Stops a download of the current carousel (null: -3): 0; -1 no such item; -4 the item had
 * neither module nor name, -5 its module has no group (both delete the item). The module's
 * unfinished group is cancelled when no other item needs the module. The manager's entry
 * (dsmcc_install) passes its current carousel. */
int DSMCCOCApp_downloadStop(DSMCCOCCtrl *current, int32_t downloadId);

/* The carousel's tick while downloads are checked: 0. */
int DSMCCOCApp_checkDownloadReady(DSMCCOCApp *app);
/* Every item of the module marked checking once it is known: 0. */
int checkDownloadModuleReady(DSMCCOCApp *app, uint16_t moduleId);
/* Calls the item back (a module request once per file of the module, then with a null name)
 * and finishes it: 0. */
int DownloadNotify(DSMCCOCApp *app, DsmccDownloadItem *item, int status);
/* 0; -1 for an index outside 0..127. */
int DownloadDelete(DSMCCOCApp *app, int index);
DsmccDownloadItem *getDownloadItemByModuleId(DSMCCOCApp *app, uint16_t moduleId);
DsmccDownloadItem *getDownloadItemById(DSMCCOCApp *app, int32_t downloadId);
/* The carousel's resets and its end: kind 1 restarts the named items 100 ms on (their expiry
 * kept) and drops the others with 0x80000000, as every other kind does; the end tells every
 * item 0x80000002. Watched files are dropped. */
void DSMCCOCApp_resetDownloads(DSMCCOCApp *app, int kind);
void DSMCCOCApp_deleteDownloads(DSMCCOCApp *app);
/* The whole-carousel download's tick: 0. */
int checkOCModuleSaved(DSMCCOCApp *app);

/* 0; -1 address or notify missing; -2 no carousel; -3 no path, or a refused one; -4 no record;
 * -5 the path not copied; -6 the file could not be attached; -7 already watched. */
int dsmcc_register_monitor_file(void *handle, const char *url, DsmccMonitorFileNotify notify);
/* 0; -1 no address; -2 no carousel; -3 no path or not watched. */
int dsmcc_unregister_monitor_file(void *ignored, const char *url);
/* 0; -1 directories not all ready; -2 path not found or not ready; -3 no module. */
int DSMCCOCApp_doMonitorFile(DSMCCOCApp *app, DsmccMonitorFile *record);
/* Every record of the module, in order, notified: 0. */
int DSMCCOCCtrl_monitorFileNotify(DSMCCOCApp *app, struct OCModule *module);
DsmccMonitorFile *MonitorFile_alloc(void);
void MonitorFile_free(DsmccMonitorFile *record);
void DSMCCOCApp_freeMonitorFiles(DSMCCOCApp *app);
/* Records taken from the pool (0..50), for the tests. */
int dsmcc_monitorPoolInUse(void);

#ifdef __cplusplus
}
#endif

#endif
