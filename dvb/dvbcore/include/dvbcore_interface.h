/* The "dvbcore" table (DvbCoreInterface, 91 slots) and the DVB core's glue to other modules:
 * the lookups of the seven tables it calls ("control", "avmgr", "vod", "ca", "netdev",
 * "HttpDownload", "Dazuvuriv"), their forwarders (a missing table or slot answers a fixed
 * value), the fixed-answer entry points, key restraint, the module mode word and the
 * carousel cache files.
 *
 * Slots whose functions come with later modules point at seam entries of one generic form
 * (six pointer-sized words in, one out): a module fills slot n with dvbcore_setLateSlot; an
 * empty late slot answers 0 (and logs its name once), never a null pointer to call. */
#ifndef DVBCORE_INTERFACE_H
#define DVBCORE_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DVBCORE_INTERFACE_SLOTS 91

extern void *const DvbCoreInterface[DVBCORE_INTERFACE_SLOTS];
/* The name of a slot's function ("" for the empty slots 44 and 47, null out of range). */
const char *dvbcore_slotName(int slot);

typedef uintptr_t (*DvbcLateSlotFn)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
/* Fills (or with null empties) the seam entry behind a late slot. 1, or 0 for a slot that
 * is not late. */
int dvbcore_setLateSlot(int slot, DvbcLateSlotFn fn);
/* 1 when the slot's function comes with a later module. */
int dvbcore_isLateSlot(int slot);
/* 1 when a late slot has been filled (its seam no longer answers as absent); 0 for an empty
 * late slot and for a slot that is not late. */
int dvbcore_lateSlotFilled(int slot);

/* Registration (DVBSI_initialize / DVBSI_finalize) and lookups. */
int dvbcore_registerInterface(void);
int dvbcore_lookupInterfaces(void);
int dvbcore_unregisterInterface(void);
void *dvbcore_getVodInterface(void);

/* Forwarders: a missing table or slot answers the value in the comment. */
uintptr_t dvbcore_avmgr_getHandle(void);                                               /* 0 */
uintptr_t dvbcore_avmgr_getSample(uintptr_t type, uintptr_t a, uintptr_t b);           /* 0 */
uintptr_t dvbcore_avmgr_createWindow(uintptr_t type, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t notify); /* 0 */
uintptr_t dvbcore_avmgr_open(uintptr_t sample, uintptr_t kind, uintptr_t source);       /* 0 */
uintptr_t dvbcore_avmgr_close(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e); /* 0 */
uintptr_t dvbcore_avmgr_releaseDevice(uintptr_t value);                                 /* 0 */
uintptr_t dvbcore_avmgr_ioctl(uintptr_t sample, uintptr_t command, uintptr_t value);    /* 0 */
uintptr_t dvbcore_avmgr_windowCtl(uintptr_t a, uintptr_t b, uintptr_t c);              /* 0 */
uintptr_t dvbcore_avmgr_displayCtl(uintptr_t a, uintptr_t b, uintptr_t c);             /* 0 */
uintptr_t dvbcore_vod_getHandle(void);                                                 /* 0 */
void *dvbcore_vod_getPropertyFunction(void);                                           /* null */
void *dvbcore_vod_setPropertyFunction(void);                                           /* null */
uintptr_t dvbcore_vod_getStartupType(void);                                            /* 0 */
uintptr_t dvbcore_ca_onTimer(void);                                                    /* 0 */
uintptr_t dvbcore_ca_notifyTuned(void);                                                /* 0 */
uintptr_t dvbcore_ca_getSmartCardProperty(uintptr_t a, uintptr_t key, uintptr_t buffer); /* 0 */
uintptr_t dvbcore_ca_getBouquetId(uintptr_t out);                                      /* 0 */
uintptr_t dvbcore_ca_getEntitleId(uintptr_t a, uintptr_t b);                           /* 0 */
uintptr_t dvbcore_ca_updatePmtData(uint32_t a, uint32_t b, uint32_t c, uint16_t d, uint16_t e, uint16_t f); /* 0 */
intptr_t dvbcore_http_startDownload(const char *url, uintptr_t a, void *object, uintptr_t b, void *callback); /* -1 */
uintptr_t dvbcore_http_stopDownload(uintptr_t id);                                     /* 0 */
int dvbcore_postPageEvent(int type, uintptr_t p1, uintptr_t p2);                       /* 0 */
int dvbcore_control_openUrl(const char *url);                                          /* 0 */
int dvbcore_control_getMainFrameUrl(char *buffer, int size);                           /* 0 */
uintptr_t dvbcore_getTimeZone(void);                                                   /* 0 */
uintptr_t dvbcore_setTimeZone(uintptr_t zone);                                         /* 0 */
uintptr_t dvbcore_getLocalTime(void *record, void *notify);                            /* 0 */
uintptr_t dvbcore_setUtcTime(uint16_t year, uint16_t month, uint16_t day, uint8_t hour, uint8_t minute,
                             uint8_t second);                                          /* 0 */

/* Fixed answers. */
int dvbcore_getFreeMemory(void);
int dvbcore_carouselHook(uintptr_t value);
const char *Win32Browser_getOption(const char *name);
int transport_sweepDsmccConnection(uintptr_t a, uintptr_t b);
int dvbcore_changeFilter(uintptr_t handle, const void *request);
int dvbcore_getSectionBufferHandle(void);
int dvbcore_getSectionBufferFree(uint32_t *request);
int dvbcore_moduleVersionChanged(int high, int low);
int dvbcore_onMessage1070(int high, int low);
int dvbcore_demuxRepopModule(int high, int low);
int dvbcore_installFont(const void *data, const char *charset, int size);
int dvbcore_isChannelNumberHidden(void);
int dvbcore_showChannelNumber(int number, int zero);
int dvbcore_numberDisplayOn(uintptr_t value);
int dvbcore_numberDisplayOff(void);
int dvbcore_appInstalledHook(void);

/* Other glue. */
int dvbcore_getSystemProperty(void *context, int id, void *out);
int dvbcore_queryHandle(void *owner, int code, void *out);
int dvbcore_enterEpgMode(int mode, uintptr_t value);
void *dvbcore_getEitData(void);
int dvbcore_setModuleMode(int mode);
int dvbcore_getModuleMode(void);
int dvbcore_notify(int message, uintptr_t p1, uintptr_t p2);
int dvbcore_restrain_key(int value);
/* 1 already open, 2 another page, 3 the current URL could not be read; the destination's
 * length plus one when that is 2,048 or more; 3 for a null destination. */
int dvbcore_url_is_opened(const char *destUrl);

/* Carousel cache files: the flash file system, mirrored below "//oc-cache" in the storage. */
typedef struct DsmccCacheFile {
  int flash;      /* valid when > 0 */
  uintptr_t mirror; /* the storage file, valid when non-zero */
} DsmccCacheFile;
int DSMCC_fileOpen(void *handle, const char *path, const char *mode, DsmccCacheFile *file);
int DSMCC_fileWrite(DsmccCacheFile *file, const void *buffer, int length);
int DSMCC_fileRead(DsmccCacheFile *file, void *buffer, int length);
int DSMCC_fileClose(DsmccCacheFile *file);
int DSMCC_fileExists(void *handle, const char *path, int ignored);
int DSMCC_fileRemove(void *handle, const char *path, int kind);
int DSMCC_fileRename(void *handle, const char *oldPath, const char *newPath, int kind);
/* The mirror below "//oc-cache": null for a refused path ('..' components, a ':' or a path
 * that does not fit 260 bytes), a null path or mode, or a failed open. */
uintptr_t dsmcc_cache_openMirror(const char *path, const char *mode);
/* The storage path of a carousel path under "//oc-cache" in `out` (260 bytes): 1, or 0 when
 * the path is refused. '\\' becomes '/'. */
int dsmcc_cache_mirrorPath(const char *path, char *out, int size);

#ifdef __cplusplus
}
#endif

#endif
