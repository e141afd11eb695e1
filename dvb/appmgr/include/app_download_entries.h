/* The download side of the application manager as the registry reaches it: the download
 * lookups and actions the registry items and the register manager call, the application
 * NVRAM's package copies, and the application-cache mirror that records received packages
 * and removals. Each entry is null until its module installs it; a null entry answers
 * "absent" (no download, nothing added, nothing erased). Install and read on the DVB core's
 * event-loop thread. */
#ifndef APP_DOWNLOAD_ENTRIES_H
#define APP_DOWNLOAD_ENTRIES_H

#include <stdint.h>

#include "app_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AppDownloadEntries {
  /* The download of the manager's list that serves the item, or null. */
  AppDownload *(*findDownloadOf)(AppRegItem *item);
  /* Marks the download finished and runs the manager's check (an update cancelled). */
  void (*cancel)(AppDownload *download);
  /* Installs the download without a stream and runs the manager's check. */
  void (*install)(AppDownload *download);
  /* Queues an update check of the item with a force kind. */
  int (*checkUpdate)(AppRegisterManager *manager, AppRegItem *item, int force);
  /* Adds file entries for the links of the item the download lacks; non-zero when it did. */
  int (*addDownload)(AppDownload *download, AppRegItem *item, int force);
  /* A download of the manager's list with no item yet that shares a file name and an update
   * URL with the item, or null. */
  AppDownload *(*findUnservedDownload)(AppRegItem *item);
  /* Removes the download from the manager's list and frees it. */
  void (*deleteDownload)(AppDownload *download);
  /* Erases a package copy of the application NVRAM by its name. */
  void (*eraseNvramPackage)(const char *name);
  /* Records a file or directory removed from the application file system. */
  void (*reportRemoval)(const char *path);
  /* Records a package received for a download: its file name, the address it came from and
   * its bytes. Kind APP_SOURCE_FLASH hands the path of a carousel-cache flash file, kind
   * APP_SOURCE_STREAM a DataStream the callee reads and leaves at position 0. */
  void (*reportReceived)(const char *name, const char *sourceUrl, int kind, const void *source, int size);
  /* The component tag of a service for a carousel URL; -1 when not found. */
  int (*findComponentTag)(AppMgrEngine *engine, uint16_t onid, uint16_t tsid, uint16_t sid);
  /* A property of the DVB user database (25: PSI/SI data present); 0 when absent. */
  int (*userProperty)(int id, intptr_t *out);
} AppDownloadEntries;

/* Installs the table (copied); null empties it. */
void appmgr_setDownloadEntries(const AppDownloadEntries *entries);
const AppDownloadEntries *appmgr_getDownloadEntries(void);

#ifdef __cplusplus
}

inline const AppDownloadEntries &appmgr_downloadEntries() { return *appmgr_getDownloadEntries(); }
#endif

#endif
