/* Application files for pages: "app://" URLs rewritten to their local form
 * "app://SLD_<drvid>/<path>", lists of alternatives joined by "@", and the files themselves
 * opened from the application file system, from an application's package copy in the
 * application NVRAM or from the built-in "ui" resource image.
 *
 * Handles of AppMgrEngine_openFile: 1 or more (below 256) a file of the application file
 * system; 256 to 287 a slot of the engine's resource-file table; 512 the engine's NVRAM file
 * buffer; -1 not found; -2 a bad argument, an unknown path form, a path that leaves its
 * application's folder, no free slot, or an item this call does not open.
 *
 * Outputs carry their size and are never written past it. Runs on the middleware thread
 * under the dvbcore lock (the DVB core's APPMGR_* functions take it). */
#ifndef APP_FILES_H
#define APP_FILES_H

#include <stddef.h>
#include <stdint.h>

#include "app_registry.h"
#include "datastream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define APP_RESOURCE_SLOTS 32
#define APP_RESOURCE_HANDLE 256
#define APP_NVRAM_FILE_HANDLE 512
#define APP_URL_WORK_SIZE 512
#define APP_EVENT_APP_EXPIRED 8421

/* One file of the resource image held in memory (the data belongs to the image). */
typedef struct AppResourceFile {
  const char *data;
  int32_t length;
  int32_t position;
} AppResourceFile;

/* The engine's open files: the resource-file table and the NVRAM file buffer. */
typedef struct AppOpenFiles {
  AppResourceFile resource[APP_RESOURCE_SLOTS];
  uint8_t *nvramData;
  int32_t nvramLength;
  int32_t nvramPosition;
} AppOpenFiles;

/* The URL list rewritten to local form into out (size bytes): without check every
 * alternative kept, with check the first present locally. out when it holds a result, else 0
 * (also when the result does not fit, with out emptied). Uses the DVB core's engine. */
char *makeLocalPath(const char *url, char *out, size_t size, int check);
char *AppMgrEngine_makeLocalPath(AppMgrEngine *engine, const char *url, char *out, size_t size, int check);
/* Unescapes, rewrites and resolves a URL into out (length bytes): 1, or 0 without a buffer.
 * An unescaped NUL leaves out empty. */
int disposeAppURL(AppMgrEngine *engine, const char *url, char *out, int length);
int AppMgrEngine_openFile(AppMgrEngine *engine, const char *url, int mode);
int AppMgrEngine_readFile(AppMgrEngine *engine, int handle, void *buffer, int length);
int AppMgrEngine_closeFile(AppMgrEngine *engine, int handle);
/* Closes every resource slot and the NVRAM file buffer (the engine goes). */
void AppMgrEngine_closeAllFiles(AppMgrEngine *engine);
/* Appends the whole file (the path, else the fallback directory + path) to the stream: its
 * byte count, 0 when not found or without an engine. Uses the DVB core's engine. */
int AppMgrEngine_loadStream(const char *path, DataStream *stream);
int AppMgrEngine_loadStreamOf(AppMgrEngine *engine, const char *path, DataStream *stream);
/* 1 when a path below "SLD_<x>/" (or a plain relative path) climbs above its folder with
 * "..", also when written with %-escapes, or holds a control character. */
int app_files_path_leaves(const char *path);

#ifdef __cplusplus
}
#endif

#endif
