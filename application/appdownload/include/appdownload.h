/* The application download plug-in: pages embed <object type="application/x-tavrix-app-
 * download-plugin"> and post "<urlId>;<package URL>" to it; the package is fetched from a
 * broadcast carousel (or a trusted server) by the carousel layer, unpacked into the cache file
 * system under "/cache/<urlId>/", and every instance of the URL id hears event 0 with
 * "<urlId>;dvb://cache/<urlId>/", from where the page loads the files.
 *
 * Threads: the plug-in entries run on the browser thread (the middleware's loop 1); the
 * carousel layer calls back from its own thread, and its callbacks are posted to the loop of
 * the thread that initialised the plug-in, where every group is touched. */
#ifndef APPDOWNLOAD_H
#define APPDOWNLOAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APPDOWNLOAD_MIME_DESCRIPTION "application/x-tavrix-app-download-plugin:*:Tavrix App Download File"

/* Module hooks of control: register (1) and unregister (the registry's answer) the plug-in. */
int appdownload_initialize(void);
int appdownload_finalize(void);

/* The plug-in registry's three entries. */
const char *appdownload_NP_GetMIMEDescription(void);
int appdownload_NP_Initialize(void *browserFunctions, void *pluginFunctions);
int appdownload_NP_Shutdown(void);

/* ---- The carousel layer's seam ----
 * Groups are named to the carousel layer by an opaque key that is never reused, so a callback
 * for a group that is gone is recognised and ignored. */
typedef void (*AppDownloadDoneFn)(void *group, int id, const char *path, intptr_t download);
typedef void (*AppDownloadChangedFn)(void *group, int id, const char *path);
typedef void (*AppDownloadStampFn)(void *group);

/* Properties of AppDownloadCarousel.getProperty. */
#define APPDOWNLOAD_PROPERTY_TIME_STAMP 1      /* uint32_t: the carousel's current time stamp */
#define APPDOWNLOAD_PROPERTY_TIME_STAMP_FILE 2 /* char[256]: the carousel's time-stamp file */
/* Property of the AIT application read before a restart (int). */
#define APPDOWNLOAD_AIT_PROPERTY_CONTROL 10

typedef struct AppDownloadCarousel {
  /* Fetches `url` into a file of the flash file systems and calls `done` with its path (a
   * download handle <= 0 there: failed). `verifiedTls`: an https package must come over TLS
   * whose server certificate verified, without the user's override. Handle > 0, or <= 0. */
  intptr_t (*downloadStart)(const char *url, void *group, const char *prefix, int timeout, AppDownloadDoneFn done,
                            int verifiedTls);
  int (*downloadStop)(intptr_t download);
  /* Calls `changed` with a new copy of the file whenever its version changes. 0 registered. */
  int (*registerMonitorFile)(void *group, const char *url, AppDownloadChangedFn changed);
  int (*unregisterMonitorFile)(void *group, const char *url);
  int (*registerTimeStampMonitor)(void *group, const char *file, AppDownloadStampFn stamp);
  int (*unregisterTimeStampMonitor)(void *group, const char *file);
  /* Reads a property of the carousel of `url` into `value`: 0, or below 0. */
  int (*getProperty)(const char *url, int property, void *value);
  /* The AIT applications: the manager, an application by its four ids, its properties. */
  void *(*managerHandle)(void);
  void *(*appByIds)(void *manager, uint32_t onid, uint32_t tsid, uint32_t sid, uint32_t component);
  int (*appGetProperty)(void *app, int property, void *value);
} AppDownloadCarousel;

/* Installs the carousel layer (copied); null removes it. Without one a download does not start. */
void appdownload_setCarousel(const AppDownloadCarousel *carousel);

/* The carousel layer over the DSM-CC object carousels: packages are file downloads of the
 * carousel a "dvb://" address names (other addresses are refused by it), watched packages and
 * time-stamp files are watched carousel files, and the AIT applications are the DSM-CC
 * manager's. The module wiring installs it once the carousels are in the DVB core's seams. */
const AppDownloadCarousel *appdownload_dsmccCarousel(void);

#ifdef __cplusplus
}
#endif

#endif
