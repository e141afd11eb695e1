/* The DSM-CC manager as the carousel controllers see it: its properties (647 the SI manager,
 * 648 the current carousel, 652 the shared work buffer, 653 the shared inflate stream), its
 * notify function (the carousels' DVB messages), its lookup of a carousel by "dvb://"
 * address and its list of carousels. These calls go through the face that dsmcc_setManagerFace
 * installs (the manager below installs its own when made); without one they answer as no
 * manager (-1, 0 or null) with a one-time "absent" line.
 *
 * Threads: the "dvb-si" loop, or a holder of DvbDevice_lock. */
#ifndef DSMCC_MANAGER_H
#define DSMCC_MANAGER_H

#include <stdint.h>

#include "dvbcore_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DSMCCManager DSMCCManager;

enum {
  DSMCC_MANAGER_PROP_SI_MANAGER = 647,
  DSMCC_MANAGER_PROP_CURRENT_CAROUSEL = 648,
  DSMCC_MANAGER_PROP_WORK_BUFFER = 652,
  DSMCC_MANAGER_PROP_SPARE = 650,
  DSMCC_MANAGER_PROP_STREAM = 653,
  DSMCC_MANAGER_PROP_APP_MONITOR = 654
};

typedef struct DSMCCManagerFace {
  int (*getProperty)(DSMCCManager *manager, int name, void *out);
  int (*setProperty)(DSMCCManager *manager, int name, uintptr_t value);
  int (*notify)(DSMCCManager *manager, int code, uintptr_t parameter);
  void *(*getObjectCarouselByURL)(const char *url);
  /* The manager's object carousels (controllers), at most `capacity` written: their count. */
  int (*getAllObjectCarousel)(DSMCCManager *manager, void **out, int capacity);
} DSMCCManagerFace;

/* Null empties the face. */
void dsmcc_setManagerFace(const DSMCCManagerFace *face);

/* 0, or -1 for an unknown name, a null out or no manager. */
int DSMCCManager_getProperty(DSMCCManager *manager, int name, void *out);
int DSMCCManager_setProperty(DSMCCManager *manager, int name, uintptr_t value);
/* The notify function's result, or 0. */
int DSMCCManager_notify(DSMCCManager *manager, int code, uintptr_t parameter);
/* The object carousel of a "dvb://" address, or null. */
void *DSMCCManager_getObjectCarouselByURL(const char *url);
/* The manager's object carousels in its order (at most `capacity`, which is at most 256 where
 * the controllers ask): their count, 0 without a manager. */
int DSMCCManager_getAllObjectCarousel(DSMCCManager *manager, void **out, int capacity);

/* ---- The manager itself ----
 * The one owner of the object carousels: the table the PMT manager fills through its carousel
 * entries (dsmcc_install), the current carousel, and the work buffer and inflate stream every
 * carousel's data object shares. The open request is the PMT's DvbCarouselOpenRequest, kept as
 * the manager's open record (the same fields: kind, table id, PID, frequency, the ids, the
 * announcing descriptor, the DSI's transactionId and the component tag).
 *
 * Threads and locks: the table changes on the "dvb-si" loop under the dvbcore lock; callers on
 * other threads take dvbcore::CoreGuard first. The order is dvbcore_lock, then DVBSI_lock, then
 * DvbDevice_lock, never the other way round. The operations from resetCarousel on take the
 * dvbcore lock themselves (when the caller does not hold it), so any thread may call them. */
struct DvbSiManager;
struct DvbCarouselOpenRequest;
struct DSMCCOCCtrl;

enum { DSMCC_CAROUSEL_TYPE_DATA = 2, DSMCC_CAROUSEL_TYPE_OC = 3, DSMCC_CACHE_SIZE_LOW = 0x80000 };
/* Public flag bit 0: the carousel is asleep (not on the current transport stream). */
enum { DSMCC_PUBLIC_FLAG_ASLEEP = 1 };

/* Made by the SI engine at its start (a cache size below 512 KiB is warned about); it also
 * becomes the manager the controllers' face reaches. Null when memory is short. */
DSMCCManager *DSMCCManager_new(int cacheSize, struct DvbSiManager *si);
/* Destroys every carousel of the table. */
void DSMCCManager_delete(DSMCCManager *manager);
/* The manager the SI engine made, or null. */
DSMCCManager *DSMCCManager_getHandle(void);
/* Only kind 6 creates a carousel; a request for a carousel of the table (the same ids, or the
 * same PID under an alias) gives that controller with its PID updated. Null otherwise. */
struct DSMCCOCCtrl *DSMCCManager_openCarousel(DSMCCManager *manager, const struct DvbCarouselOpenRequest *request);
/* Its index + 1, -1 when not in the table; clears the current carousel when it is this one. */
int DSMCCManager_closeCarousel(DSMCCManager *manager, struct DSMCCOCCtrl *carousel);
struct DSMCCOCCtrl *DSMCCManager_getCarouselByPID(DSMCCManager *manager, uint16_t pid);
/* The current carousel asked first; 0xFFFF ids and tags 0 or 0xFF are wildcards. */
struct DSMCCOCCtrl *DSMCCManager_getCarouselByIds(DSMCCManager *manager, uint16_t onid, uint16_t tsid, uint16_t sid,
                                                  uint16_t tag);
/* 0xFFFF for a carousel not in the table. */
uint16_t DSMCCManager_getOriginalNetworkId(DSMCCManager *manager, struct DSMCCOCCtrl *carousel);
/* The controller's result; 0 when not in the table. */
int DSMCCManager_setOriginalNetworkId(DSMCCManager *manager, struct DSMCCOCCtrl *carousel, uint16_t id);
int DSMCCManager_setTransportStreamId(DSMCCManager *manager, struct DSMCCOCCtrl *carousel, uint16_t id);
/* The carousels of the table and their count: 0. */
int DSMCCManager_getCarousels(DSMCCManager *manager, struct DSMCCOCCtrl ***table, int *count);

/* Called by the SI engine at its start; the callbacks are not used. 0. */
int DSMCCManager_setCallbacks(DSMCCManager *manager, void *first, void *second);

/* ---- Messages ----
 * The manager's notify hands the carousels' DVB messages to the DVB core's sink (dvbsi_ioctrl
 * with the shell record, which passes them on to the DVB message module): 0 without a shell.
 * Messages that carry an answer (1033 the poll time-out, 1047 the section buffer's free
 * bytes) go at once. Any other message raised while the calling thread holds DvbDevice_lock,
 * or raised on another thread than the shell loop, is queued (the records of 1017, 1043,
 * 1061, 1062, 1080 and 1082 copied) and delivered in order on the shell loop once the lock is
 * released: at the manager's next procedure call, which the SI engine makes on every tick.
 * At most 1024 messages wait; later ones are dropped with a log line.
 * A message raised on the loop outside the device lock first delivers the queue, then goes. */

/* The manager's procedure on the "dvb-si" loop (dvbcore lock held): 0 the tick (the queue
 * delivered), 1 the timer values passed to every awake carousel, 1009 (onid, tsid) the
 * carousels on that transport stream woken up and every other put to sleep, 1011 (onid, tsid)
 * the carousels on that stream reset; 256 with 1001 and a service while its PMT is watched
 * (procApplication) sets bit 6 on the service's applications, or, without any, starts the AIT
 * filter of its PMT; 1004, 1017 and 1089 nothing here; 1097 (standby) logged. 0. */
int DSMCCManager_proc(DSMCCManager *manager, int message, uintptr_t p1, uintptr_t p2);

/* ---- More of the table ----
 * Only an awake object carousel of the table is reset (fully); the current carousel is
 * cleared when it is this one. Its index + 1, -1 when not in the table or asleep. */
int DSMCCManager_resetCarousel(DSMCCManager *manager, struct DSMCCOCCtrl *carousel);
/* The object carousels in table order, at most `capacity` (a warning when more are there);
 * with onlyCurrentTS those on the current transport stream (SI property 510) only. */
int getAllObjectCarousel(DSMCCManager *manager, int capacity, void **out, int onlyCurrentTS);
/* 1 when table[index] is an object carousel, 0 otherwise (a null entry logged). */
int DSMCCManager_isCarouselOcType(struct DSMCCOCCtrl **table, int index);
/* The object carousels on that transport stream (mode 1) or of that service on it (mode 2);
 * 0 for other modes. */
int DSMCCManager_countCarouselsOnTS(DSMCCManager *manager, int mode, uint16_t onid, uint16_t tsid, uint16_t sid);

/* ---- Operations by "dvb://" address ("dvb://current…" names the current carousel,
 * "dvb://stock…" the stock application's) ---- */
/* 0; -1 no carousel, no group yet or no ids; -2 no current carousel. The ids go to the
 * carousel's prefetch without repeats and 0xFFFF, at most 64. */
int DSMCCManager_prefetchOCModules(const char *url, int count, const uint16_t *moduleIds);
/* The modules of the paths found in the object tree (nothing fetched), as above: 0; -1 bad
 * arguments; -2 no carousel; -3 no object tree yet. */
int DSMCCManager_prefetchOCFiles(const char *url, int count, const char *const *paths);
/* Resets the carousel with `kind` and calls the DVB core's carousel hook with its PID: 0; -1
 * no carousel or no group yet; -2 no current carousel. */
int DSMCCManager_resetCarouselByName(DSMCCManager *manager, const char *url, int kind);
/* An address ending in '/' drops the carousel's whole cache (its folder in the cache file
 * system and in the storage mirror) and marks its modules not ready; a file's address drops
 * that file, which is fetched again when asked for. With notify the carousel hook is called.
 * 0; -1 no carousel; -2 no current carousel. */
int cleanCarouselCache(DSMCCManager *manager, const char *url, int notify);
/* Keeps (or no longer keeps) the current carousel's files across resets: 0; -2 no current. */
int DSMCCManager_keepCurrentOC(int flag);
/* Reads configuration item 47 again into every carousel of the table: 0. */
int DSMCCManager_updateConfig(DSMCCManager *manager);

/* ---- Write handles: cache files open for writing ---- */
enum { DSMCC_WRITE_HANDLES = 8 };
typedef struct DSMCCWriteHandle {
  struct DSMCCOCCtrl *controller;
  int32_t descriptor; /* <= 0: free */
  DsmccCacheFile file;
} DSMCCWriteHandle;
/* The first free handle with the cache path opened "wb" (given even when the open failed);
 * null when all 8 are taken. */
DSMCCWriteHandle *DSMCCManager_obtainHandle(DSMCCManager *manager, struct DSMCCOCCtrl *carousel, const char *path);
/* Closes its file and frees it: 0; -1 for null. */
int DSMCCManager_closeHandle(DSMCCWriteHandle *handle);

/* ---- By service ---- */
/* Every object carousel of the service mounted automatically (reset quietly when its root was
 * ready) and its whole-carousel download started: 0. */
int downloadOC(uint16_t serviceId);
/* The module count of the service's carousel, 0 when there is none. */
int DSMCCManager_getModuleCount(uint16_t serviceId);

/* ---- Global carousels: opened by PID alone, under DvbDevice_lock ----
 * create: nothing when one is on that PID; else a carousel with the placeholder ids 0xABCD and
 * tag 0xEF appended (-1 when the list cannot grow). destroy: those on the PID (0xFFFF: all).
 * refresh takes and releases the lock. 0. */
int createGlobalCarousel(uintptr_t ignored, uint16_t pid);
int destroyGlobalCarousel(uintptr_t ignored, uint16_t pid);
int dsmcc_refreshGlobalCarousels(void);
/* The global carousels and their count: 0. Call under DvbDevice_lock. */
int DSMCCManager_getGlobalCarousels(DSMCCManager *manager, struct DSMCCOCCtrl ***table, int *count);

/* ---- Broadcast applications ----
 * Deep copies of the AIT manager's records (dvb_ait.h), each tied to the object carousel of
 * its ids. flags: bit 1 carousel attached, bit 2 hibernated, bit 3 active, bit 4 its AIT filter
 * running, bit 6 its service's PMT settled, bit 7 not on a data service. Call on the "dvb-si"
 * loop or with the dvbcore lock held. */
struct DvbAitApp;
enum {
  DSMCC_APP_ATTACHED = 1u << 1,
  DSMCC_APP_HIBERNATED = 1u << 2,
  DSMCC_APP_ACTIVE = 1u << 3,
  DSMCC_APP_FILTERING = 1u << 4,
  DSMCC_APP_PMT_SETTLED = 1u << 6,
  DSMCC_APP_NOT_DATA_SERVICE = 1u << 7,
  DSMCC_APP_TYPE_STOCK = 8
};
/* A copy of the announced record (one with the same ids, organisation and application id
 * replaced, keeping its bits 2, 3, 4 and 7): 0; -1 when the list cannot grow (the list as it
 * was). Under operator 13 an application named "stock" becomes type 8, and a type 8
 * application's carousel gets the stock flag. */
int DSMCCManager_addAITApp(DSMCCManager *manager, struct DvbAitApp *app);
/* Every application of the AIT handle freed: 0. */
int DSMCCManager_removeAITApp(DSMCCManager *manager, void *ait);
/* Every application of the AIT handle taken out of the list, unfreed, into an array from the
 * DVB core heap (*out; null when there is none), which the caller frees with each record: the
 * count; -1 when the array cannot be had (the list as it was). */
int DSMCCManager_detachAITApps(DSMCCManager *manager, void *ait, struct DvbAitApp ***out);
/* which 0 the original_network_id, 1 the transport_stream_id of the AIT handle's applications. */
int DSMCCManager_setAppsId(DSMCCManager *manager, void *ait, int which, uint16_t id);
struct DvbAitApp *DSMCCManager_getApp(DSMCCManager *manager, int index);
/* The manager's carousels and applications as the two JSON members "carousels" and
 * "applications" (without the enclosing braces), in *out from the DVB core heap, which the
 * caller frees: 0, or -1 (no manager, no memory; *out null). */
int DSMCCManager_dumpState(DSMCCManager *manager, char **out);
int DSMCCManager_getNumApps(DSMCCManager *manager);
/* ids: onid, tsid, sid, tag. */
struct DvbAitApp *DSMCCManager_getAppByIds(DSMCCManager *manager, const uint16_t ids[4]);
struct DvbAitApp *getAppByType(DSMCCManager *manager, uint32_t type);
/* DvbAitApp_getProperty of the carousel's application: its result; -1 without one. */
int DSMCCManager_getAppProp(DSMCCManager *manager, struct DSMCCOCCtrl *carousel, int name, void *out);
struct DvbAitApp *DSMCCManager_getCurrentApp(DSMCCManager *manager);
void *DSMCCManager_getCurrentAppAit(DSMCCManager *manager);
void DSMCCManager_freeApps(DSMCCManager *manager);
/* An application a page closed: the first application with its application id becomes the
 * current one when the current one is another, its AIT filter is removed (bit 4 cleared): 0. */
int closeNotify(struct DvbAitApp *app);
/* Every application of the service's ids given to the service (its property 39, by index),
 * the first refusal ending it: their number. */
struct SDTService;
int DSMCCManager_attachAppsToService(DSMCCManager *manager, struct SDTService *service);
/* The current service changed (null: none). The current application of another stream (or of
 * none) is dropped, its AIT filter removed when it ran. Under operator 3 a service other than
 * a data service (type 0x0C) with a PMT gets that PMT watched by the monitor manager and its
 * applications wait for 256 with 1001 (bit 6 clear). A data service without applications
 * starts the AIT filter of its PMT, or sends the DVB message 1030 with its id without one.
 * Each application of the service becomes active and current and its carousel mounts
 * automatically (1030 with the service id when it has no carousel). 0. */
int DSMCCManager_procApplication(DSMCCManager *manager, struct SDTService *service);

/* ---- Across a channel search ----
 * prepareSearching: a leftover backup dropped, the current stream left (1011), then mode 1 or
 * 3 sets the whole table and application list aside, mode 2 the carousels on the frequency and
 * the applications of their services; other modes are logged. 0; -1 when a list cannot grow.
 * restore (search failed or stopped): a whole backup replaces the live lists (the carousels
 * opened during the search destroyed), a partial one replaces or adds its carousels and
 * applications. update: backed-up carousels and applications with a live twin are dropped,
 * the others join the live lists. delete: the backup dropped. Recover exchanges the live and
 * backup lists (twice: as before). All 0. */
int DSMCCManager_prepareSearching(DSMCCManager *manager, int mode, uint32_t frequency);
int DSMCCManager_restoreBackupData(DSMCCManager *manager);
int DSMCCManager_updateBackupData(DSMCCManager *manager);
int DSMCCManager_deleteBackupData(DSMCCManager *manager);
int RecoverBackupData(DSMCCManager *manager);

#ifdef __cplusplus
}
#endif

#endif
