/* The download records of the application manager: every transfer of application packages is
 * an AppDownload in the list of the engine's AppDownloadManager, with its update addresses,
 * its file entries (one per package file, with a status per address), its install style and
 * force kind, and the items its package's information section describes. Queueing reuses a
 * download already listed for the same item or file rather than fetching twice. Everything
 * runs on the DVB core's event-loop thread; the list is not locked. */
#ifndef APP_DOWNLOAD_H
#define APP_DOWNLOAD_H

#include "app_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATUS_QUEUE 0x101
#define STATUS_DOWNING 0x102
#define STATUS_DFAILED 0x201
#define STATUS_DERROR 0x202
#define STATUS_INOT 0x203
#define STATUS_IOUT 0x204
#define STATUS_DSUCCESS 0x401
#define STATUS_EXIST 0x402
#define STATUS_IFINISH 0x403

#define APP_INSTALL_RECHECK 0
#define APP_INSTALL_CHECK 1
#define APP_INSTALL_QUICK 2
#define APP_INSTALL_DOWNLOAD 3
#define APP_INSTALL_IMPORT 4
#define APP_INSTALL_ALLINFO 5
/* Only the source style of a placeholder item made for a download without an item. */
#define APP_INSTALL_PLACEHOLDER 6

/* Force kinds: none, normal (every queued download without one), user or monitor update,
 * update waiting for installation until its deadline, urgent (a page needs a missing file). */
#define APP_FORCE_NONE 0
#define APP_FORCE_NORMAL 1
#define APP_FORCE_UPDATE 2
#define APP_FORCE_WAIT 3
#define APP_FORCE_URGENT 4

/* Status classes (bits 8-10). */
#define APP_STATUS_CLASS_MASK 0x700
#define APP_STATUS_PENDING 0x100
#define APP_STATUS_FAILED 0x200
#define APP_STATUS_DONE 0x400

/* Download flag bits. */
#define APP_DOWNLOAD_KEY_APP (1u << 0)
#define APP_DOWNLOAD_SECTIONS_SHIFT 1
#define APP_DOWNLOAD_SECTIONS_MASK (0x3u << 1)
#define APP_DOWNLOAD_INFO_ONLY 1
#define APP_DOWNLOAD_FILES_ONLY 2
#define APP_DOWNLOAD_BOTH 3
#define APP_DOWNLOAD_IN_PROGRESS (1u << 3)
#define APP_DOWNLOAD_HAS_ORPHANS (1u << 4)
#define APP_DOWNLOAD_CAROUSEL_TUNED (1u << 5)
#define APP_DOWNLOAD_SILENT (1u << 6)

/* File entry flag bits. */
#define APP_FILE_ORPHAN (1u << 0)

/* Source kinds of a file entry. */
#define APP_SOURCE_APPFS 0
#define APP_SOURCE_FLASH 1
#define APP_SOURCE_NVRAM 2
#define APP_SOURCE_STREAM 3
#define APP_SOURCE_NOT_RECEIVED 4

/* Download manager flag bits. */
#define APP_DLMGR_IMPORT_PENDING (1u << 0)
#define APP_DLMGR_REFRESH_SHIFT 1
#define APP_DLMGR_REFRESH_MASK (0x3u << 1)
#define APP_DLMGR_BOOT_PENDING (1u << 3)
#define APP_DLMGR_REQUEST_SCAN (1u << 4)
#define APP_DLMGR_KEY_WAVE (1u << 5)
#define APP_DLMGR_WAVE (1u << 6)
#define APP_DLMGR_REGISTRY_CHECKED (1u << 7)
#define APP_DLMGR_FIRST_SWEEP (1u << 8)
#define APP_DLMGR_IN_PROGRESS (1u << 9)

#define APP_DOWNLOAD_ID_COUNT 1024

/* An update address with a status. The download owns the url texts of its own addresses;
 * the per-address records of a file entry borrow them from the download. */
typedef struct AppDownloadAddress {
  char *url;
  uint16_t major_id;
  uint16_t minor_id;
  int32_t protocol_type;
  int32_t status;
} AppDownloadAddress;

/* One package file of a download: one address record (with its status) and one transfer
 * handle per address of the download. */
typedef struct AppDownloadFile {
  char localPath[32];
  char *name;
  AppDownloadAddress *addresses;
  void **handles;
  int32_t sourceKind;
  uint16_t numAddresses;
  uint16_t currentAddress;
  uint32_t archiveOffset;
  int32_t status;
  uint32_t flags;
  /* The flash cost of the copy saved in the application cache (0 when none), the unpacked
   * size of its file section and the length of its information section. */
  int32_t flashCost;
  int32_t unpackedSize;
  int32_t infoLength;
} AppDownloadFile;

struct AppDownloadManager {
  AppMgrEngine *engine;
  /* The extensions (with their ".") of package files stored without compression. */
  char *rawExtensions;
  AppDownload **listDownloads;
  uint16_t numDownloads;
  uint16_t capDownloads;
  AppDownload *currentLink;
  AppDownload *currentHttp;
  AppDownload *currentCarousel;
  int64_t nextRequestTime;
  int16_t requestCounter;
  uint16_t nextDownloadId;
  int32_t dapxFileCount;
  uint32_t flags;
  /* The engine's registry, where placeholder items are added and items are looked up. */
  AppRegisterManager *registry;
};

struct AppDownload {
  AppDownloadManager *manager;
  AppRegItem *regitem;
  AppDownloadAddress *addresses;
  uint16_t numAddresses;
  AppDownloadFile *files;
  uint16_t countlks;
  AppDownloadFile *currentFile;
  AppRegItem **items;
  uint16_t nums;
  uint16_t capItems;
  int32_t cacheNeed;
  int32_t nvramNeed;
  int32_t irkey[2];
  int64_t deadline;
  uint16_t regid;
  uint16_t downloadId;
  int32_t elemKind;
  int32_t install_style;
  int32_t dstatus;
  int32_t force_dtype;
  uint32_t flags;
  /* The registry the parsed items are compared with and registered in. */
  AppRegisterManager *registry;
};

/* A new manager for the engine's registry (flags: boot download pending), installed as the
 * download side the registry reaches; null when memory runs out. */
AppDownloadManager *AppDownloadManager_new(AppMgrEngine *engine, AppRegisterManager *registry);
/* Deletes every download and frees the manager. */
void AppDownloadManager_delete(AppDownloadManager *manager);
/* The download that carries the request for an item and/or a URL (an existing one or a new
 * one); null on failure or when neither is given. */
AppDownload *download(AppDownloadManager *manager, AppRegItem *item, const char *url, int style, int force);
/* A new download (not listed) for an item and/or a URL; without an item, a registry item that
 * names its file and address, or else a placeholder item, becomes its item. */
AppDownload *AppDownload_new(AppDownloadManager *manager, AppRegItem *item, const char *url);
/* Adds file entries for the links of the item that the download lacks; 1 when one was added. */
int addDownload(AppDownload *download, AppRegItem *item, int force);
/* Removes the download from its manager's list and frees it with its entries and items. */
void AppDownload_delete(AppDownload *download);
/* Queues an update check of the item: 1 when queued or already queued. */
int checkUpdate(AppRegisterManager *manager, AppRegItem *item, int force, int unconditional);
/* The status code's name ("STATUS_UNKNOWN" for any other value). */
const char *AppDownload_statusName(int status);
/* The first download of the manager's list serving the item, or null. */
AppDownload *AppDownloadManager_findByItem(AppDownloadManager *manager, const AppRegItem *item);

/* The answering address: the current address of the current file, or null. */
AppDownloadAddress *AppDownload_answeringAddress(AppDownload *download);
/* Frees the parsed items and empties the list. */
void AppDownload_freeItems(AppDownload *download);

/* The information section of a package (0x01, a 4-byte big-endian length, the text): 1
 * parsed, 0 not an information section or rejected, -1 a package of another product than the
 * registry item it serves. */
int parseInfo(AppDownload *download, const uint8_t *section, size_t length);
void startElem(AppDownload *download, const char *name, size_t length);
void AppDownload_valueElem(AppDownload *download, const char *value, size_t length);
void AppDownload_endElem(AppDownload *download, const char *name);

#ifdef __cplusplus
}
#endif

#endif
