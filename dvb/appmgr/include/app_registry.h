/* The application manager's registry: the registry items (one downloadable application or
 * data product each, with its links, update URLs, pages, expiry, EIT pairs and remote keys),
 * the register manager that owns them and the shared tables the items point into (network
 * addresses of update URLs, source locations, the remote-key map, the update list), and the
 * part of the download record that the information-file parser fills.
 *
 * Everything here runs on the DVB core's event-loop thread; nothing takes a lock. Memory
 * comes from the "dvbcore" heap. Texts keep short values in an inline room of the record and
 * longer ones in a heap block the record owns; the text pointer names whichever holds it. */
#ifndef APP_REGISTRY_H
#define APP_REGISTRY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AppMgrEngine AppMgrEngine;
typedef struct AppRegisterManager AppRegisterManager;
typedef struct AppRegItem AppRegItem;
typedef struct AppDownload AppDownload;
typedef struct AppDownloadManager AppDownloadManager;

#define APP_KEYPRODUCT_UI 0
#define APP_KEYPRODUCT_EIT_DATA 5
#define APP_KEYPRODUCT_UNDEFINED 0x7FFFFFFF

#define APP_STORAGE_APPCACHE 0
#define APP_STORAGE_NVRAM 2

/* URL kinds (protocol_type). */
#define APP_URL_OTHER 0
#define APP_URL_UI 1
#define APP_URL_HTTP 2
#define APP_URL_DVB 3
#define APP_URL_APP 4

/* Item flag bits. */
#define APP_FLAG_STORAGE_MASK 0x3u
#define APP_FLAG_PRIORITY_SHIFT 2
#define APP_FLAG_PRIORITY_MASK (0x3u << 2)
#define APP_FLAG_EXITPROMPT (1u << 4)
#define APP_FLAG_INSTALLED (1u << 5)
#define APP_FLAG_NVRAM_INSTALLED (1u << 6)
#define APP_FLAG_KEY_APP (1u << 7)
#define APP_FLAG_CHECK_VERSION (1u << 8)
#define APP_FLAG_EXPIRED (1u << 9)
#define APP_FLAG_EXIT_PROMPTED (1u << 10)
#define APP_FLAG_CURRENT (1u << 11)
#define APP_FLAG_IN_MONITOR (1u << 12)
#define APP_FLAG_UPDATE_STATE_SHIFT 13
#define APP_FLAG_UPDATE_STATE_MASK (0x3u << 13)
#define APP_FLAG_THUMBS_SEEN (1u << 15)
#define APP_FLAG_UPDATE_CHECKED (1u << 16)
#define APP_FLAG_IN_NVRAM (1u << 17)
#define APP_FLAG_SAVED (1u << 18)
#define APP_FLAG_FROM_ALLINFO (1u << 19)
#define APP_FLAG_PURGE_EIT (1u << 20)
/* The bits a copy takes from its source: 4-11 and 19. */
#define APP_FLAG_COPIED_BITS (0xFF0u | APP_FLAG_FROM_ALLINFO)

/* A text with its inline room. */
typedef struct AppText32 {
  char *text;
  char room[32];
} AppText32;
typedef struct AppText64 {
  char *text;
  char room[64];
} AppText64;

/* A link application: the package file of the link and its NVRAM copy's name. */
typedef struct AppRegLink {
  AppText32 linkname;
  AppText32 savedapx;
} AppRegLink;

/* An update URL: a base ending in "/", its network-address ids and its kind. */
typedef struct AppUrl {
  char *url;
  uint16_t major_id;
  uint16_t minor_id;
  int32_t protocol_type;
} AppUrl;

#define EITINFO_NONE 0
#define EITINFO_ONLY 1
#define EITINFO_DATE 2
#define EITINFO_FREQ 3

/* The EIT pairs of an EIT-data item: one date and frequency, or a list of one of them. */
typedef struct AppEitInfo {
  union {
    int64_t one;
    int64_t *list;
  } date;
  union {
    uint32_t one;
    uint32_t *list;
  } frequency;
  union {
    uint8_t one;
    uint8_t *list;
  } ready;
  uint8_t count;
  uint8_t capacity;
  int32_t mode;
} AppEitInfo;

/* A remote-key binding. */
typedef struct AppIrKey {
  AppRegItem *owner;
  uint16_t keycode;
  uint16_t eventcode;
  uint8_t key_app;
  AppText64 url;
} AppIrKey;

#define APP_LINK_INLINE 8
#define APP_URL_INLINE 16

struct AppRegItem {
  AppRegisterManager *parent;
  AppText32 entry;
  AppText32 exitpage;
  uint16_t numlks;
  uint16_t capLinks;
  AppRegLink **links; /* linkRoom, or a heap array */
  AppRegLink *linkRoom[APP_LINK_INLINE];
  AppText32 location;
  AppText32 mainpage;
  AppText64 currentTypeUrl;
  AppText32 name;
  AppText64 source;
  uint16_t numUrls;
  uint16_t capUrls;
  AppUrl **urls; /* urlRoom, or a heap array */
  AppUrl *urlRoom[APP_URL_INLINE];
  int64_t next_check_time;
  int32_t endtime[9];
  AppEitInfo *eitinfo;
  uint16_t numIrKeys;
  AppIrKey **irkey_list;
  uint16_t id;
  int64_t monitorInterval;
  int32_t size;
  int32_t productId;
  int64_t last_open_time;
  uint16_t drvid;
  uint8_t version[2];
  int32_t monitorType;
  uint32_t flags;
};

/* ---- Items ---- */
AppRegItem *AppRegItem_new(AppRegisterManager *manager);
void AppRegItem_reset(AppRegItem *item, int detach);
void AppRegItem_delete(AppRegItem *item);
void AppRegItem_copy(AppRegItem *destination, const AppRegItem *source);
AppRegLink *AppRegLink_new(void);
/* The link of that name (an existing one, compared without regard to case), null when memory
 * runs out. */
AppRegLink *addLinkApp(AppRegItem *item, const char *linkname);
AppUrl *addUpdateUrl(AppRegItem *item, const char *url);
int AppRegItem_addEitInfo(AppRegItem *item, uint32_t frequency, int64_t date, int ready, int onlyIfPresent);
/* Property 7's in/out record. */
typedef struct AppRegItemLocation {
  uint32_t index;
  char *buffer;
} AppRegItemLocation;
/* Text properties (2-5, 7, 10-12, 16) write at most size - 1 characters and a terminator into
 * their buffer; size is ignored by the others. Returns 0. */
int AppRegItem_getProperty(AppRegItem *item, int property, void *out, size_t size);
int AppRegItem_setProperty(AppRegItem *item, int property, int flag);
/* "SLD_<drvid>/" (with the prefix flag) and the entry, within size. */
void AppRegItem_getLocalDir(const AppRegItem *item, char *out, size_t size, int withPrefix);
/* The URL kind of a text (prefixes compared without regard to case). */
int AppMgr_urlKind(const char *url);
/* Sets a text of an item: inline when it fits, else a heap copy (a replaced heap copy is
 * freed). 0 when memory runs out (the text is then left empty). */
int AppText32_set(AppText32 *text, const char *value);
int AppText64_set(AppText64 *text, const char *value);

/* ---- Register manager ---- */
typedef struct AppSourceLocation {
  uint16_t id;
  char *text; /* heap copy of a long text; null when the text is in room */
  char room[32];
} AppSourceLocation;

typedef struct AppNetworkAddress {
  char *base;
  char **subs;
  /* The last carousel version seen for each carousel URL of subs (-1: none yet). */
  int32_t *versions;
  uint16_t numSubs;
  uint16_t capSubs;
  int32_t kind;
} AppNetworkAddress;

#define APP_MAX_SOURCE_LOCATIONS 192
#define APP_ID_COUNT 1024

#define APP_REGMGR_STB_ENABLED (1u << 0)
#define APP_REGMGR_PSISI_PRESENT (1u << 1)
#define APP_REGMGR_COMPLETE (1u << 8)

struct AppRegisterManager {
  AppMgrEngine *engine;
  AppRegItem *pCurrentApp;
  AppRegItem *thumbsItem;
  AppRegItem *expiredItem;
  AppRegItem **items;
  uint16_t numItems;
  uint16_t capItems;
  AppRegItem **updateList;
  uint16_t numUpdates;
  uint16_t capUpdates;
  AppIrKey **irkeys;
  uint16_t numIrKeys;
  uint16_t capIrKeys;
  AppSourceLocation *locations;
  uint8_t numLocations;
  uint8_t capLocations;
  AppNetworkAddress *addresses;
  uint16_t numAddresses;
  uint16_t capAddresses;
  int32_t *mainApps;
  uint16_t numMainApps;
  uint16_t capMainApps;
  char *fallbackDir;
  char *importUrl;
  char *eitDataPath;
  uint16_t countTable;
  void *eitTables[10];
  int64_t nextMonitorTime;
  uint16_t netid;
  uint16_t idHint;
  uint8_t idMap[APP_ID_COUNT / 8];
  char stbListFile[32];
  int32_t stbIdType;
  uint32_t configCrc;
  uint32_t flags;
};

AppRegisterManager *AppRegisterManager_new(AppMgrEngine *engine);
void AppRegisterManager_delete(AppRegisterManager *manager);
int AppRegisterManager_getCount(const AppRegisterManager *manager);
AppRegItem *AppRegisterManager_getItem(const AppRegisterManager *manager, int index);
void AppRegisterManager_setCurrentApp(AppRegisterManager *manager, AppRegItem *item);
const char *AppRegisterManager_getImportUrl(const AppRegisterManager *manager);
/* Gives the item an id from the id map when it has none (id 0 when the map is full). */
void AppRegisterManager_allocateId(AppRegisterManager *manager, AppRegItem *item);
int AppRegisterManager_removeIrKeys(AppRegisterManager *manager, const AppRegItem *item);
/* Adds or merges an item: the item that stays in the registry (the argument, or the existing
 * item it was copied into; the caller then deletes its own), null when memory runs out. */
AppRegItem *registerManagerAdd(AppRegisterManager *manager, AppRegItem *item, int style, int keepVersion);
/* The same for an item of productId 5; null for any other. */
AppRegItem *registerManagerAddEitData(AppRegisterManager *manager, AppRegItem *item, int style, int keepVersion);
/* Removes the item with its files and its download: 1, or 0 when kept or not in the registry. */
int uninstallRegitem(AppRegisterManager *manager, AppRegItem *item, int force);
int addUpdateApp(AppRegisterManager *manager, AppRegItem *item);
int removeUpdateApp(AppRegisterManager *manager, AppRegItem *item);
AppRegItem *AppRegisterManager_findByPath(AppRegisterManager *manager, const char *path);
/* The two per-box selection files: 1 when a decision was taken / the list was read. */
int AppRegisterManager_parseSTBIndex(AppRegisterManager *manager, const uint8_t *buffer, size_t length);
int AppRegisterManager_parseSTBId(AppRegisterManager *manager, const uint8_t *buffer, size_t length);
uint16_t addSourceLocation(AppRegisterManager *manager, const char *source, const char *location);
uint32_t setNetworkAddress(AppRegisterManager *manager, const char *url);

#ifdef __cplusplus
}
#endif

#endif
