/* Application packages (".dapx"): an information section (type 1) and/or a file archive
 * (type 2), each a 5-byte big-endian header (type, payload length) and its payload. This
 * header has the package reader over its four source kinds, the section check, the flash
 * cost estimate, the unpacker that puts every archive entry where it belongs, the EIT-data
 * product index ("Thumbs.db"), saving a received package into the application cache and
 * making room there and in the application NVRAM.
 *
 * The engine's shared transfer buffer is reached through the package entries the engine
 * installs; a second user while it is held works in a heap buffer of the same size, so an
 * open NVRAM file read from the held buffer keeps its bytes. Runs on the DVB core's
 * event-loop thread. */
#ifndef APP_PACKAGE_H
#define APP_PACKAGE_H

#include <stddef.h>
#include <stdint.h>

#include "app_download.h"
#include "app_registry.h"
#include "datastream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define APP_TRANSFER_BUFFER_SIZE 49152
/* Files up to this size are read through the transfer buffer; larger ones on the heap. */
#define APP_TRANSFER_FILE_MAX 49151
#define APP_PACKAGE_NAME_MAX 127
#define APP_PACKAGE_ENTRY_FIXED 14

/* Package source kinds: an open application-file-system handle, an open flash-file handle,
 * an open application-NVRAM record (its address), a DataStream. */
#define APP_PACKAGE_SOURCE_APPFS 0
#define APP_PACKAGE_SOURCE_FLASH 1
#define APP_PACKAGE_SOURCE_NVRAM 2
#define APP_PACKAGE_SOURCE_STREAM 3

/* AppRegItem_parse result bits. */
#define APP_PARSE_HANDLED 1
#define APP_PARSE_NVRAM_COPY 2

/* checkDAPX_type result bits. */
#define APP_DAPX_INFO 1
#define APP_DAPX_FILES 2

/* Register manager flag bits the unpacker sets. */
#define APP_REGMGR_PSISI_IMPORTED (1u << 2)
#define APP_REGMGR_CONFIG_RECEIVED (1u << 3)
#define APP_REGMGR_PRODUCT3_SEEN (1u << 4)
#define APP_REGMGR_THUMBS_READ (1u << 5)
#define APP_REGMGR_EIT_DATA_STORED (1u << 6)

/* The engine's shared transfer buffer and its hold flag. */
typedef struct AppTransferBuffer {
  uint8_t *data; /* APP_TRANSFER_BUFFER_SIZE bytes */
  uint32_t flag_buffer_hold;
} AppTransferBuffer;

/* What the package code needs of the engine and of the modules that take unpacked files.
 * A null entry answers "absent": no shared buffer (a heap one is used), a file for an absent
 * taker is skipped with a log and does not count as handled. */
typedef struct AppPackageEntries {
  /* The engine's transfer buffer, or null. */
  AppTransferBuffer *(*transferBuffer)(AppMgrEngine *engine);
  /* The channel URL map takes "channel_url.db": 1 taken. */
  int (*channelUrlMap)(AppRegItem *item, const uint8_t *data, size_t length);
  /* The test mirror copies an installed file (prefix, SLD id, folder, name, data, length,
   * cache flag, packing): 1 copied. */
  int (*mirrorFile)(const char *prefix, int sldId, const char *location, const char *name, const uint8_t *data,
                    int length, int cacheFlag, int packing);
  /* The test mirror copies a stored EIT data file and its sections: the number copied. */
  int (*mirrorEit)(const char *path, const uint8_t *data, int length);
  /* The prompt manager takes a ".ttb" file with its path: 2 when the item's URL was used. */
  int (*promptFile)(AppRegItem *item, const char *path, const uint8_t *data, size_t length);
  /* The PSI/SI import takes "PSI_SI.dat": 1 taken. */
  int (*importPsiSi)(const uint8_t *data, size_t length);
  /* Installs a finished download now (no source: from its saved copy). */
  int (*install)(AppDownload *download, const void *source, int size, int storage, int flag);
  /* Deletes the oldest cached EIT section file of the EIT data cache: 1 when one went. */
  int (*freeOldestEitSection)(AppMgrEngine *engine);
  /* The engine's boot status and its change (9: the boot failed). */
  int (*bootStatus)(AppMgrEngine *engine);
  void (*setBootStatus)(AppMgrEngine *engine, int status);
  /* An SI manager property (510 the current ids, 515 search running, 540 last tune result);
   * null reads the SI manager of the DVB core. */
  int (*siProperty)(int id, void *out);
  /* Transfers; null uses the carousel downloads and the DVB core's HTTP downloads. */
  int (*carouselStart)(const char *url, AppDownload *download, uint32_t identifier);
  int (*carouselStop)(uintptr_t handle);
  intptr_t (*httpStart)(const char *url, int timeoutMs, AppDownload *download, uint32_t identifier);
  int (*httpStop)(uintptr_t handle);
} AppPackageEntries;

/* Installs the table (copied); null empties it. */
void appmgr_setPackageEntries(const AppPackageEntries *entries);
const AppPackageEntries *appmgr_getPackageEntries(void);

/* The raw-extension list of the download manager (null without a manager or a list). */
const char *appmgr_rawExtensions(void);
/* The download manager of the process, or null. */
AppDownloadManager *appmgr_downloadManager(void);

/* ---- Package format and space ---- */
/* The section bits of a package (0 invalid) and the archive offset (L1 + 5 after an
 * information section, else 0). The source is a path of the application file system (kind
 * 0) or of the flash file system (1), an NVRAM record name (2) or a DataStream (3, rewound). */
int checkDAPX_type(const void *source, int total, int *fileSectionOffset, int kind);
/* The flash cost of a file of n bytes on the application file system. */
int app_manager_flash_cost(int64_t n);
/* The flash space the file section of an open package takes once unpacked: every distinct
 * directory one block plus every file's cost. */
int app_manager_calc_dapx_file(intptr_t source, int infoLength, int kind);

/* ---- Unpacking ---- */
/* Unpacks the archive of an open package source into its destinations: bit 0 when an entry
 * was handled, bit 1 when the package was copied into the NVRAM; 0 for a missing item or
 * source, an archive length below 1, or a compressed entry that does not inflate to its
 * stream end (nothing of such a package is written). */
int AppRegItem_parse(AppRegItem *item, intptr_t source, int kind, int packageLength, int archiveOffset,
                     int archiveLength, int nvramCopy, int productClass, int link, int *usedUrl, int update,
                     int style);
/* Reads an EIT-data product index: 1 read, 0 otherwise. */
int AppRegItem_parseThumbs(AppRegItem *item, const uint8_t *buffer, int length, int style);

/* ---- Application cache and NVRAM space ---- */
int AppDownloadManager_saveToAppCache(AppDownloadManager *manager, AppDownload *download, const void *source,
                                      int size);
int checkFreeSpace(AppDownloadManager *manager, int need);
int AppCachefreespace(AppMgrEngine *engine, int need, AppDownload *download, AppRegItem *item);
int Nvramfreespace(AppMgrEngine *engine, int need, AppDownload *download, AppRegItem *item);
void AppMgrEngine_printMemory(AppMgrEngine *engine);

/* ---- Download requests and responses ---- */
#define APP_EVENT_NVRAM_READY 8400
#define APP_EVENT_INSTALL_FAILED 8402
#define APP_EVENT_DOWNLOAD_FAILED 8410
#define APP_EVENT_IMPORT_FAILED 8412
#define APP_EVENT_CACHE_READY 8420
#define APP_EVENT_UPDATE_READY 8422
#define APP_PAGE_EVENT_TYPE 256
#define APP_BOOT_FAILED 9
#define APP_HTTP_TIMEOUT_IMPORT_MS 35000
#define APP_HTTP_TIMEOUT_MS 60000

/* The identifier of a transfer: download id, file index, address index. */
#define APP_TRANSFER_ID(download, file, address) \
  ((uint32_t)(download) << 22 | ((uint32_t)(file) & 0xFFFu) << 10 | ((uint32_t)(address) & 0x3FFu))

/* One scheduling pass (request-scan bit set) or one sweep (clear); finished HTTP transfers
 * waiting for the event loop are completed first. 1. */
int AppDownloadManager_request(AppDownloadManager *manager);
/* Stops the running transfers of one download (null: all) and queues them again; with
 * carouselOnly, HTTP transfers run on. 1. */
int AppDownloadManager_cancelDownload(AppDownloadManager *manager, AppDownload *download, int carouselOnly);
/* Carousel completion (on the event loop): 1 when the package was accepted. */
int responseFile(AppDownload *download, uint32_t identifier, const char *fileName, int result);
/* HTTP completion, from any thread: the received bytes are copied and the completion runs on
 * the event loop at the next pass. 1 when taken. */
int responseStream(AppDownload *download, uint32_t identifier, DataStream *stream, int size);
/* Completes the HTTP transfers taken by responseStream; on the event loop. The number run. */
int AppDownloadManager_runCompletions(AppDownloadManager *manager);
/* Checks the current file's received package: 1 accepted. */
int AppDownload_checkFile(AppDownload *download, const void *source, int size);
void AppDownload_print(AppDownload *download, const char *tag);
void AppDownloadManager_print(AppDownloadManager *manager, const char *tag);
/* Frees a file entry's texts and tables. */
void AppDownload_freeFileEntry(AppDownloadFile *file);

#ifdef __cplusplus
}
#endif

#endif
