/* The controller's two companion objects: the data object (the carousel's object tree and the
 * cache of its files, dsmcc_oc_data.h) and the application object, through which users of the
 * carousel read its files: 32 open-file items, each a path of the carousel that becomes a
 * readable cache file (open, send the path, poll until ready, recv, close). Complete modules
 * reach the data object through OCModule_finalize (dsmcc_oc_biop.h).
 *
 * Threads: as the controller (dsmcc_oc_ctrl.h): open, close, send, recv and poll come through
 * the controller's forwarders under DvbDevice_lock (callers above hold the dvbcore lock
 * first); reset, doFileReset and delete run on the "dvb-si" loop. The record has no lock of
 * its own. */
#ifndef DSMCC_OC_PARTS_H
#define DSMCC_OC_PARTS_H

#include <stdint.h>

#include "dsmcc_ballet.h"
#include "dsmcc_oc_data.h"
#include "dvbcore_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DSMCCOCCtrl DSMCCOCCtrl;

/* Open-file item bits. */
enum {
  OC_FILE_ITEM_REQUESTED = 1u << 0, /* the file's module has been asked for */
  OC_FILE_ITEM_USED = 1u << 2,
  OC_FILE_ITEM_PLAIN = 1u << 3, /* plain reads (no header bytes first) */
  OC_FILE_ITEM_GIF = 1u << 5,
  OC_FILE_ITEM_JPG = 1u << 6,
  OC_FILE_ITEM_JS = 1u << 7,
  OC_FILE_ITEM_HTM = 1u << 8
};
enum { DSMCC_OC_FILE_ITEMS = 32, DSMCC_OC_HEADER_BYTES = 100, DSMCC_OC_POLL_THROTTLE_MS = 50 };

typedef struct OCFileItem {
  uint32_t flags;
  int64_t openTime; /* ms of the last send */
  int64_t lastPoll; /* ms of the last availability check (send sets it 500 ms back) */
  int32_t fd;       /* > 0 the cache file exists or is open; <= 0 not available */
  DsmccCacheFile cacheFile;
  char *pathname; /* the full cache path: root prefix + path */
  OCFile *object; /* the carousel's file found for the path, null until looked up */
  uint16_t moduleId; /* of the object; 0xFFFF none */
  uint16_t headerLeft;
  uint8_t *header; /* header mode: 100 bytes delivered before the data (none are filled) */
  uint8_t *headerPos;
} OCFileItem;

/* ocFlags: bit 0 whole-carousel download running, bit 2 all modules saved, bits 3-4 the
 * carousel download mode (SI property 544). */
enum { DSMCC_OC_APP_DOWNLOADING = 1u << 0, DSMCC_OC_APP_ALL_SAVED = 1u << 2, DSMCC_OC_APP_MODE_SHIFT = 3 };

/* A background download of the carousel (dsmcc_download.h): a file, a directory's files, a
 * module or a notice subscription, called back when it is done, fails or expires. */
typedef int (*DsmccDownloadCallback)(uintptr_t handle, uintptr_t user, uintptr_t name, uintptr_t status);
enum { DSMCC_DOWNLOAD_ITEMS = 128 };
enum { DSMCC_DOWNLOAD_REQUESTED = 1, DSMCC_DOWNLOAD_CHECKING = 3, DSMCC_DOWNLOAD_FINISHED = 4 };
typedef struct DsmccDownloadItem {
  uintptr_t handle;
  int32_t user;
  DsmccDownloadCallback callback;
  int (*moduleWriter)(void *context, const uint8_t *data, int length);
  char *name; /* the full cache path of a file request; null otherwise */
  int64_t start, expiry; /* ms */
  uint16_t moduleId;     /* 0xFFFF none */
  int32_t downloadId;    /* 1..0x7FFFFFFF */
  struct OCModule *module;
  uint8_t status;
  uint8_t used;
} DsmccDownloadItem;

/* A watched file: its notify is called with (handle, 0, path) whenever its module changes. */
typedef int (*DsmccMonitorFileNotify)(void *handle, int zero, const char *path);
typedef struct DsmccMonitorFile {
  void *handle;
  char *path; /* the full cache path */
  DsmccMonitorFileNotify notify; /* null: a free pool record */
  struct OCModule *module;
  struct DsmccMonitorFile *next;
} DsmccMonitorFile;

typedef struct DSMCCOCApp {
  DSMCCOCCtrl *controller;
  int32_t numOpened;
  OCFileItem files[DSMCC_OC_FILE_ITEMS]; /* item i has the file id i + 1 */
  uint32_t ocFlags;
  /* Downloads: bit 0 of downloadFlags while items are being checked. */
  uint32_t downloadFlags;
  int32_t lastDownloadId, numDownloads, numMonitorItems;
  DsmccDownloadItem *downloads; /* 128 items, from the DVB core heap at the first download */
  uint16_t *downloadList; /* property 2's module ids, owned */
  int32_t downloadListNum;
  int64_t lastSavedCheck;
  DsmccMonitorFile *monitorFiles; /* in registration order */
  /* Streamed-data subscriptions (dsmcc_ballet.h): 64 items from the DVB core heap at the first
   * subscription; items 0..highBallet - 1 handed out since the list was last empty;
   * balletPending while one still needs a lookup. */
  BalletData *ballets;
  int16_t numBallets, highBallet, balletPending;
  int32_t lastBalletId;
} DSMCCOCApp;

/* From the DVB core heap (null, logged, when it is exhausted); the SI manager's property 544
 * (carousel download mode) goes into ocFlags bits 3-4, mode 2 also setting bit 0. */
DSMCCOCApp *DSMCCOCApp_new(DSMCCOCCtrl *controller);
void DSMCCOCApp_delete(DSMCCOCApp *app);
/* Kinds 0 (quiet) and 1 (new version) keep the open items for their next poll, which looks
 * the file up anew; other kinds free every item. */
void DSMCCOCApp_reset(DSMCCOCApp *app, int kind);
/* The URL's ids must be this carousel's (-1 otherwise); mode 1 header reads, else plain. The
 * file id 1..32; -2 32 files open; -3 no free item. */
int DSMCCOCApp_open(DSMCCOCApp *app, const char *url, int mode);
/* 0; -1 for an id below 1 ("fd error!" for ids out of 1..32). */
int DSMCCOCApp_close(DSMCCOCApp *app, int descriptor);
/* The request path ("/" the root's index.htm). The cache file's descriptor (> 0 present, <= 0
 * not yet); -1 for a path that is not a safe path below the root (".." or a NUL, control
 * character or the path buffer overflowing), backslashes read as '/' and "." dropped. */
int DSMCCOCApp_send(DSMCCOCApp *app, int descriptor, const char *path);
/* Bytes read; -1 no cache file; -2 no header buffer; -3 an empty file in header mode. */
int DSMCCOCApp_recv(DSMCCOCApp *app, int descriptor, void *buffer, int length);
/* 1 ready, 0 not yet (retry), -1 unknown id or a file the carousel does not hold. */
int DSMCCOCApp_poll(DSMCCOCApp *app, int descriptor);
int DSMCCOCApp_getSize(DSMCCOCApp *app, int descriptor);
int DSMCCOCApp_downloadOC(DSMCCOCApp *app, uintptr_t request);
int DSMCCOCApp_unSavedModules(DSMCCOCApp *app, uint16_t *out, int capacity);
/* Closes the cache file of every item open on the file, whose content is about to be replaced
 * or purged; their next poll finds the file again. */
int DSMCCOCApp_doFileReset(DSMCCOCApp *app, OCFile *file);
int DSMCCOCApp_notifyFileNotSaved(DSMCCOCApp *app, const char *path, int module);
int DSMCCOCApp_hasMonitorFiles(DSMCCOCApp *app);
/* The object tree's notices to the watchers of the application layer: 0x80000064 when the
 * carousel's root is ready (text null), 0x80000066 with the path of a changed file below the
 * root prefix. */
enum { DSMCC_MONITOR_ROOT_READY = (int)0x80000064, DSMCC_MONITOR_FILE_CHANGED = (int)0x80000066 };
int DSMCCOCApp_sendMonitorMessage(DSMCCOCApp *app, int code, const char *text);

/* The ids of a "dvb://" address read from `ids` (just after "dvb://") up to `end` or the first
 * '/': up to four hexadecimal numbers, each ended by one character that is not a hex digit.
 * Ids not read are left as they are. The count read (0..4). */
int dsmcc_scanUrlIds(const char *ids, uint16_t out[4]);
/* `path` made a safe path below a root of `rootLength` characters: backslashes become '/',
 * "." components and repeated '/' are dropped, and the result begins with '/'. -1 (out
 * untouched) for a path holding "..", a control character, or a result that would not fit
 * OC_PATH_BUFFER bytes with the root; else the result's length. */
int dsmcc_safePath(const char *path, int rootLength, char *out, int size);

/* A watcher of the application object's notices (null empties it): every doFileReset after
 * the items are closed, every file the cache could not store, every monitor notice. */
typedef struct DSMCCOCAppFileFace {
  int (*doFileReset)(DSMCCOCApp *app, OCFile *file);
  int (*notifyFileNotSaved)(DSMCCOCApp *app, const char *path, int module);
  int (*sendMonitorMessage)(DSMCCOCApp *app, int code, const char *text);
} DSMCCOCAppFileFace;
void DSMCCOCApp_setFileFace(const DSMCCOCAppFileFace *face);
/* Tell the watcher, when there is one. */
void dsmcc_watchFileReset(DSMCCOCApp *app, OCFile *file);
void dsmcc_watchNotSaved(DSMCCOCApp *app, const char *path, int module);
void dsmcc_watchMonitorMessage(DSMCCOCApp *app, int code, const char *text);
/* The carousel's tick: the downloads checked while any is left, the whole-carousel download
 * driven once the directories are known, watched files attached (dsmcc_download.h). */
void DSMCCOCApp_tick(DSMCCOCApp *app);

#ifdef __cplusplus
}
#endif

#endif
