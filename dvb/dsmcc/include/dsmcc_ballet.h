/* Streamed module data and the carousel queries.
 *
 * A module the DII marks as embedded A/V is never assembled or stored: its data-block filter
 * hands every section to the application object (parseSpecialSection), which passes the
 * section's file payload straight to the subscribers of that file. A subscription names a file
 * by "dvb://" address; the carousel's tick finds the file's module in the object tree (at most
 * one lookup per subscription a second) and asks for it. 64 subscriptions a carousel. They keep
 * their ids across a new carousel version and find their file again in it.
 *
 * Subscriber callbacks get (priv, payload, length): the payload points into the section buffer
 * and is valid only during the call; a file the carousel lacks is told once as (priv, null, -4).
 * They run on the "dvb-si" loop with the DVB device lock held and must not call back into the
 * carousel.
 *
 * Threads: start, stop and the queries run on the caller's thread and take the dvbcore lock
 * (unless the caller holds it); the check and the section handler run on the "dvb-si" loop. */
#ifndef DSMCC_BALLET_H
#define DSMCC_BALLET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DSMCCOCApp DSMCCOCApp;

typedef void (*BalletDataCallback)(void *priv, const uint8_t *payload, int length);

enum { DSMCC_BALLET_ITEMS = 64, DSMCC_BALLET_CHECK_MS = 1000, DSMCC_BALLET_NO_FILE = -4 };
enum { BALLET_USED = 1u << 0, BALLET_MOUNTED = 1u << 1 };
/* The data-block filter option of an embedded A/V module's filter. */
enum { DSMCC_FILTER_STREAMED = 0x400 };

typedef struct BalletData {
  void *priv;
  BalletDataCallback callback;
  char *path; /* the file's full cache path, from the carousel memory pool */
  int32_t id;
  int64_t lastCheck; /* ms; 0 never */
  uint16_t moduleId; /* 0xFFFF not known */
  uint16_t flags;
  uint8_t lastSection;
} BalletData;

/* The subscription id (> 0); -1 no URL or callback; -2 no carousel; -3 no '/' after the ids, or
 * a path that is not safe below the carousel's root ("..", a NUL or control character, too
 * long); -5 64 subscriptions on the carousel; -6 the path could not be copied. The carousel is
 * mounted automatically, tuned to when needed and made current. */
int dsmcc_receive_ballet_data_start(void *priv, const char *url, BalletDataCallback callback);
/* 0; -1 no URL; -2 no carousel; -3 no such subscription. The module's unfinished group is
 * cancelled when no other subscription has the module. */
int dsmcc_receive_ballet_data_stop(const char *url, int32_t id);
/* The tick's lookups: 0; -1 before the carousel's service gateway is known. */
int DSMCCOCApp_checkBalletData(DSMCCOCApp *app);
/* The embedded A/V module's filter callback (owner the application object): 0; -1 not a
 * DownloadDataBlock; -3 a first block that is not a BIOP message. */
int parseSpecialSection(void *app, const uint8_t *section, int length);
/* Delivers one section's payload to the subscribers of the module: 0. */
int notifyBalletData(DSMCCOCApp *app, uint16_t moduleId, uint8_t sectionNumber, uint8_t lastSectionNumber,
                     const uint8_t *payload, int length);
/* 0; -1 null item. */
int DSMCCOCApp_putBalletData(DSMCCOCApp *app, BalletData *item);
/* Kind 1 (new version): subscriptions kept and looked up again; any other kind releases all. */
void deleteBalletData(DSMCCOCApp *app, int kind);
/* A free item, marked used; null when all 64 are. */
BalletData *BalletData_alloc(DSMCCOCApp *app);

/* 1 the address's path is in the carousel's object tree; 0 not (or no path, no URL, not known
 * yet); -2 no carousel. Mounts nothing. */
int dsmcc_file_exist(const char *url);
/* Names: 1 the carousel's time base; 2 (buffer of OC_PATH_BUFFER bytes) the address of the
 * time-stamp file, and with a path the file's time; 3 the time of the file the path names; 6
 * the type of the carousel's AIT application. out: an int32_t. 0; -1 an unknown name or,
 * for 3, nothing found; -2 no carousel; -3 no time-stamp module (2). */
int dsmcc_oc_getProperty(const char *url, int name, int32_t *out, char *buffer);

#ifdef __cplusplus
}
#endif

#endif
