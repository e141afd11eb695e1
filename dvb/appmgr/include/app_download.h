/* The download record as far as the registry uses it: the package's sections, its answering
 * address, the registry item it serves and the items its information section describes. The
 * download manager completes the record and fills the rest of its life. */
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

/* Download flag bits. */
#define APP_DOWNLOAD_KEY_APP (1u << 0)
#define APP_DOWNLOAD_SECTIONS_SHIFT 1
#define APP_DOWNLOAD_SECTIONS_MASK (0x3u << 1)
#define APP_DOWNLOAD_INFO_ONLY 1
#define APP_DOWNLOAD_FILES_ONLY 2
#define APP_DOWNLOAD_BOTH 3
#define APP_DOWNLOAD_IN_PROGRESS (1u << 3)

/* One address of a file entry, an update URL record with its status. */
typedef struct AppDownloadAddress {
  char *url;
  uint16_t major_id;
  uint16_t minor_id;
  int32_t protocol_type;
  int32_t status;
} AppDownloadAddress;

/* One package file of a download. */
typedef struct AppDownloadFile {
  char *name;
  AppDownloadAddress *addresses;
  uint16_t numAddresses;
  uint16_t currentAddress;
  int32_t status;
} AppDownloadFile;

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
