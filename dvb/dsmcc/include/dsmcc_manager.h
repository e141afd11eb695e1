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
 * DvbDevice_lock, never the other way round. */
struct DvbSiManager;
struct DvbCarouselOpenRequest;
struct DSMCCOCCtrl;

enum { DSMCC_CAROUSEL_TYPE_DATA = 2, DSMCC_CAROUSEL_TYPE_OC = 3, DSMCC_CACHE_SIZE_LOW = 0x80000 };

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

#ifdef __cplusplus
}
#endif

#endif
