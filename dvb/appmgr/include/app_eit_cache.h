/* The EIT data cache of the application manager: the EPG's requests for the EIT data of a
 * frequency and a date (a table of 32, one in work at a time, told to the EPG when ready or
 * timed out), the per-day ".dat" files of installed EIT-data items, and the cached section
 * files ("DemuxEitPath/<id>-<frequency>.eit") the EPG writes and reads back.
 *
 * One cache serves the process: the engine installs it over its register manager and its
 * download manager; the EPG's calls (registerEitRequest, getEitDataSource, ...) reach the
 * installed one. Everything runs on the DVB core's event-loop thread; nothing locks. Files live
 * in the application file system. */
#ifndef APP_EIT_CACHE_H
#define APP_EIT_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include "app_download.h"
#include "app_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Register manager flag: EIT data comes from EIT-data applications. */
#define APP_REGMGR_EIT_FROM_APPS (1u << 6)

#define APP_EIT_REQUESTS 32
#define APP_EIT_PENDING 1
#define APP_EIT_IN_WORK 2
#define APP_EIT_CANCELLED 3
#define APP_EIT_TIMED_OUT 4
#define APP_EIT_READY 5
/* Days: the given date only, or that date and all later ones. */
#define APP_EIT_DAYS_ALL 0xFF
/* A request waits this long in work for its data. */
#define APP_EIT_TIMEOUT_MS 10000
#define MAX_EIT_FILETABLE_NUM 10
#define APP_EIT_FILETABLE_ENTRIES 60
#define APP_EIT_SECTION_DIR "DemuxEitPath"

typedef struct AppEitRequest {
  uint8_t index;
  uint8_t days;
  uint8_t state;
  int64_t date; /* YYYYMMDD */
  uint32_t frequency;
  int64_t stamp; /* ms of the last change */
} AppEitRequest;

/* A cached section file (40 bytes; 60 to a table of the register manager's eitTables). */
typedef struct AppEitFileEntry {
  uint32_t frequency;
  int64_t id;
  int32_t size;
  int64_t written;
  uint8_t byte;
  uint8_t used;
} AppEitFileEntry;

/* Makes room in the application cache for a file of `size` bytes: 1 done, 0 no room. A new
 * cache makes room through the application cache's space rules (the flash cost of the size). */
typedef int (*AppEitRoomMaker)(AppMgrEngine *engine, int size);

typedef struct AppEitCache {
  AppRegisterManager *registry;
  AppDownloadManager *downloads;
  AppEitRequest requests[APP_EIT_REQUESTS];
  uint8_t length; /* entries ever used */
  uint8_t pending;
  AppEitRequest *inWork;
  uint16_t usedFiles;
  AppEitRoomMaker makeRoom; /* null: the cache has room */
  uint8_t tablesFullLogged;
} AppEitCache;

/* A cache over the registry and downloads (either may be null), installed as the process's
 * one; null when memory runs out. Delete uninstalls it when installed. */
AppEitCache *AppEitCache_new(AppRegisterManager *registry, AppDownloadManager *downloads);
void AppEitCache_delete(AppEitCache *cache);
AppEitCache *AppEitCache_installed(void);

/* ---- The EPG's requests ---- */
int registerEitRequest(uint32_t frequency, int mode, int days, int date);
int addEitRequest(AppRegisterManager *manager, uint32_t frequency, int mode, int days, int date, int dateHigh);
int AppRegisterManager_resetEitRequests(void);
/* One step of the request in work (the engine's tick while requests are pending or one is in
 * work): 1. */
int AppRegisterManager_procEitRequest(AppRegisterManager *manager);
/* 1 EIT-data applications, 2 a cached section file of the frequency (any when 0), else 3. */
int getEitDataSource(uint32_t frequency);
/* The names of the files of a frequency and date (flag 255: that date and later ones), each a
 * new copy in a new array (free with AppEitCache_freeNames): 1 or 0 from applications, 2 or 0
 * from cached section files. */
int getMutiEitDataFile(uint32_t frequency, int serviceId, int date, int requestFlag, char ***names, int *count);
int AppRegisterManager_getEitDataFile(AppRegisterManager *manager, uint32_t frequency, int date, int dateHigh,
                                      int requestFlag, char ***names, int *count);
void AppEitCache_freeNames(char **names, int count);

/* ---- Cached section files ---- */
/* A write handle of a new section file for the frequency; 0 or below when it cannot be made,
 * -1 when room, a table or memory is short. */
int AppMgrEngine_openEitFile(uint32_t frequency, int size, int64_t id, int byte);
int writeEitFile(int handle, const void *data, int size);
int closeEitFile(int handle);
/* Deletes the used section file written longest ago (of equal times the last in the tables)
 * to make room in the application cache: 1 when one went, 0 when none is left. */
int freeOldestEitSection(AppMgrEngine *engine);
/* A read handle of a ".eit" file, or null. */
void *openEitSectionFile(const char *path);
int getEitFileSize(void *handle);
/* Reads *size bytes (from offset when not 0); a last section started but not whole in the
 * buffer is left for the next call (*size shrinks to the bytes before it). The bytes read. */
int readEitSections(void *handle, uint8_t *buffer, int *size, int offset);

/* ---- Whole ".dat" files ---- */
/* The content of a ".dat" file (inflated unless configuration item 47 lists ".dat"), a new
 * block freed with AppEitCache_freeDAT, its size and the first entry's value: the size, or 0. */
intptr_t parseDAT(const char *path, uint8_t **buffer, int *size, int *first);
void AppEitCache_freeDAT(uint8_t *buffer);

/* The timer query of the engine (kinds 2 and 3 of message 1): kind 2 lowers *value (an
 * int64_t) to the time the cache must next run (now while requests wait to start, the
 * time-out of the request in work), kind 3 moves the cache's times back by value ms. */
void AppEitCache_timerQuery(AppEitCache *cache, int kind, uintptr_t value);

/* Hands the EPG this cache's calls as its table of EIT file calls (null: takes them back). */
void AppEitCache_installEpgFiles(int on);

#ifdef __cplusplus
}
#endif

#endif
