/* The skin module (DVB shell module 28): replaces or extends the user-interface skin behind
 * "ui://" with an image downloaded from an object carousel ("dvb://") or over HTTP
 * ("http://"), keeps the skin's version text ("skin_version") and portal URL ("portal_url") in
 * host files across restarts, and hands backup, restore, backup removal and deletion to the
 * resource-image layer. Results reach the pages as DVB page events (type 256):
 *
 *   8370  the downloaded image is stored into the skin
 *   8350  the new skin is in place (two ticks after 8370; then type 32 code 548)
 *   8351  the download failed: 1 time-out, 2 the carousel download did not start, 3 the
 *         carousel reported -2, 4 the resource layer refused the image, 6 an address other than
 *         "dvb://" or an "http://" address of a trusted origin, 7 a missing or empty file or no
 *         memory, any other value the resource layer's own result
 *   8356 / 8357  the backup was restored / the restore failed
 *   8358 / 8359  the downloaded skin was deleted / the deletion failed
 *
 * A skin is trusted by every "ui://" page: only addresses the box's rule for code downloads
 * allows (jsbridge_code_url_allowed) among "dvb://" and "http://" ones are fetched.
 *
 * AppDvbSkin_install fills the DVB core's skin seam (dvbc_neighbours.h), through which
 * DVBSI_initialize creates the module and the SKIN_* functions reach it. The tick, timer
 * queries, properties and starts take the dvbcore lock, since pages call them from their own
 * threads; the carousel's completion comes under that lock on the shell's loop. The HTTP
 * completion, which arrives on the HTTP service's thread, only copies the image for the next
 * tick to store. */
#ifndef APP_DVB_SKIN_H
#define APP_DVB_SKIN_H

#include <stdint.h>

#include "datastream.h"
#include "dvbc_neighbours.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  APP_DVB_SKIN_PROP_VERSION = 1,         /* 1 to 63 characters, kept in "skin_version" */
  APP_DVB_SKIN_PROP_PORTAL_URL = 2,      /* 1 to 255 characters, kept in "portal_url" */
  APP_DVB_SKIN_PROP_UPDATE_URL = 3,      /* up to 255 bytes, not kept */
  APP_DVB_SKIN_PROP_CURRENT_VERSION = 4  /* up to 255 bytes, not kept */
};

#define APP_DVB_SKIN_VERSION_FILE "skin_version"
#define APP_DVB_SKIN_PORTAL_FILE "portal_url"
#define APP_DVB_SKIN_DEADLINE_MS 60000
#define APP_DVB_SKIN_DEFAULT_LIST "list.txt"

/* Fills (and uninstall empties) the DVB core's skin seam. */
void AppDvbSkin_install(void);
void AppDvbSkin_uninstall(void);

/* Frees the record (and its list file name): 0. */
int AppDvbSkin_destroy(AppDvbSkin *me);
/* The tick (message 0) and timer queries (message 1: kind 2 with a pointer to a 64-bit due
 * time, kind 3 with a signed millisecond delta): 0. */
int AppDvbSkin_proc(void *me, int message, uintptr_t kind, uintptr_t value);
/* Stops a running carousel download and clears the deadline: 1, or 0 when none runs. */
int AppDvbSkin_stop(void);
/* Deletes the downloaded skin: 8358 or 8359; 0 without a record, else the layer's result. */
int AppDvbSkin_deleteSkin(void);
/* The carousel download's completion (record, user, path, result): 0 stored, else -1. */
int AppDvbSkin_readOcFile(uintptr_t me, uintptr_t user, uintptr_t path, uintptr_t result);
/* Starts the HTTP download of `url` through the DVB core's HTTP forwarder: its id or -1. */
int AppDvbSkin_ipSkinDownload(const char *url);
/* The HTTP download's completion (record, user, stream, size), on the HTTP service's thread:
 * copies the image for the next tick. */
void AppDvbSkin_readIpFile(void *me, void *user, DataStream *stream, long size);
/* Store a whole image: from a flash file system file / from a copied HTTP image; 0, or -1
 * with 8351. */
int AppDvbSkin_storeOcFileToFlash(AppDvbSkin *me, int file, int size);
int AppDvbSkin_copyIpFile(AppDvbSkin *me, const uint8_t *image, int size);

#ifdef __cplusplus
}
#endif

#endif
