/* The DVB core's application-manager functions: the flat APPMGR_* calls the page objects make
 * in front of the application manager's engine (module 100 of the DVB shell), reached through
 * the DVB core's application manager table (dvbc_neighbours.h), and the conversion of the
 * broadcast applications an AIT signals into public records.
 *
 * Every call fetches the engine first and answers 0 (null) with nothing changed when there is
 * none. They run on the middleware thread (page scripts, URI-scheme handlers) and take the
 * dvbcore lock around their engine calls; the "dvb-si" thread, which holds that lock already,
 * never calls them. Copies into a caller's buffer take at most size - 1 characters and are
 * terminated. */
#ifndef DVBC_APPMGR_H
#define DVBC_APPMGR_H

#include <stddef.h>
#include <stdint.h>

#include "dvb_delsys.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DvbAitApp;

/* An installed application as pages get it (callers zero it first). */
typedef struct DvbAppRecord {
  uint16_t applicationId;
  uint8_t versionMajor, versionMinor;
  uint32_t productId;
  uint32_t size;
  uint32_t monitorType;
  /* seconds, minutes, hours, day of month, month (0 to 11), years since 1900 */
  int32_t endTime[6];
  char storage[8]; /* "nvram" or "cache" */
  uint32_t priority : 2;
  uint32_t reservedBits : 30;
} DvbAppRecord;

/* A broadcast application of a service's AIT. */
typedef struct DvbServiceAppRecord {
  uint16_t originalNetworkId, transportStreamId, serviceId; /* the service carrying its carousel */
  uint8_t componentTag;
  uint8_t controlCode;
  uint16_t applicationType;
  uint16_t applicationId;
  uint32_t organisationId;
  uint16_t timeout;
} DvbServiceAppRecord;

/* The download request handed to the engine: the identifier the engine writes (the new
 * download's registry id, -1 when none was started), the reference and the download URL. */
typedef struct DvbAppDownloadRequest {
  int32_t id;
  const char *referenceUrl;
  const char *url;
  uintptr_t zero;
} DvbAppDownloadRequest;

/* The boot link record: frequency and symbol rate in BCD, the core modulation code, the
 * service id. */
typedef struct DvbAppBootLink {
  uint32_t frequency;
  uint32_t symbol_rate;
  uint32_t modulation;
  uint32_t service_id;
} DvbAppBootLink;

/* The engine (module 100's handle), or null. */
struct AppMgrEngine *dvbcore_appMgrEngine(void);

/* 1 when the engine started a download (it wrote a registry id above 0); 0 when both URLs are
 * null, without an engine, or when the engine refused (-1) or ran out of ids (0). A non-zero
 * quick flag asks for a quick install. */
int APPMGR_download(const char *referenceUrl, const char *url, int quick);
int APPMGR_getDownloadLength(void);
/* Free bytes of the application flash file system (no engine needed). */
int APPMGR_getFreeMemory(void);
/* Ids whose low 16 bits are 0xFFFF are refused (0, no command). */
int APPMGR_install(int downloadId, int preload);
int APPMGR_uninstall(int applicationId);
int APPMGR_deleteAll(void);
int APPMGR_clearUpdatingAppRecords(void);
int APPMGR_exit(int value);
int APPMGR_startup(void);
/* The URL the engine maps the key text to: 1 and a copy; this engine maps none (0). */
int APPMGR_getMapURL(const char *key, char *buffer, int size);
/* Without records or with capacity 0 the count; otherwise min(count, capacity) records, record
 * 0 the engine's last entry: their number. */
int APPMGR_getApps(DvbAppRecord *records, int capacity);
int APPMGR_getCurrentApp(DvbAppRecord *record);
int APPMGR_getExpiredApp(DvbAppRecord *record);
int APPMGR_getAppById(int applicationId, DvbAppRecord *record);
int APPMGR_getFailedMainApps(uint16_t *ids, int capacity);
/* Codes 1 name, 2 main page, 3 exit page, 4 network addresses (their number without a buffer,
 * else the number copied, each a terminated text behind the previous one, skipped when it does
 * not fit), 5 source, 6 location, 7 entry, 8 current type URL, 9 base URL (not kept: 0); text
 * codes answer 1 when the text is not empty. Other codes and unknown applications: 0. */
int APPMGR_getAppProperty(const DvbAppRecord *record, int code, char *buffer, int size);
/* "update" / "cancelUpdate" (any case) on the record's application: 1; anything else 0. */
int APPMGR_control(const DvbAppRecord *record, const char *word, int value);
int APPMGR_getBootUser(void);
/* Three 32-bit type values; the display time (this engine answers 0). */
int APPMGR_getDisplayTimeByAppType(const int32_t *values);
int APPMGR_getUpdatingTimeIds(uint16_t transportStreamId, uint16_t serviceId, uint16_t *ids, int capacity);
/* The prompt's full length; at most size - 1 characters copied. */
int APPMGR_getPromptContent(uint16_t transportStreamId, uint16_t serviceId, int promptId, char *buffer, int size,
                            int defaultContent);
/* A delivery (frequency, symbol rate and modulation with the service id) or a base URL. */
int APPMGR_setBootChannel(const DVBDelSys *delivery, uint16_t serviceId, const char *baseUrl);
/* Fills the record from a registry item (read through its properties): 1; 0 for nulls. */
int APPMGR_fillAppRecord(void *item, DvbAppRecord *record);

/* ---- Broadcast applications of the AIT ---- */
int APPMGR_fillServiceAppRecord(const struct DvbAitApp *app, DvbServiceAppRecord *record);
/* The AIT application of the record's service with the record's component tag, or null. */
struct DvbAitApp *APPMGR_findAitApp(const DvbServiceAppRecord *record);
int APPMGR_getAppName(const DvbServiceAppRecord *record, char *buffer, int size);
/* The application's "dvb://" entry path (may be empty): 1 whenever the application is found. */
int APPMGR_getAppPath(const DvbServiceAppRecord *record, char *buffer, int size);
/* Stops the application's AIT filter and drops its carousel data: 1; 0 when not found. */
int APPMGR_closedNotify(const DvbServiceAppRecord *record);

#ifdef __cplusplus
}
#endif

#endif
