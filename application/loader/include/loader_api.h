/* The upgrade loader: the box's software upgrade over IP and over the LAN.
 *
 * The module registers the table "loader" (LoaderApi, 11 slots) in the SDK module registry.
 * It runs two threads: "brellian_loader" with an event loop, and "brellian_loader_timer",
 * which ticks that loop every 50 ms; the polled upgrade parts (the HTTP version-server
 * check, the LAN discovery and the application upgrade manager) run on the tick. Page events
 * leave the module through Loader_postEvent, which posts them as system events (0x8006)
 * through slot 1 of the "control" table.
 *
 * The hooks run on the middleware thread; the table's slots run on their caller's thread.
 */
#ifndef LOADER_API_H
#define LOADER_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Page events of the upgrade loader (system events, p1 = code). */
enum {
  UVO_DVB_UPGRADE_FORCE = 5720,
  UVO_DVB_UPGRADE_MANUAL = 5721,
  UVO_IPTV_UPGRADE_SUCCESS = 5722,
  UVO_IPTV_UPGRADE_FAILED = 5723,
  UVO_DVB_UPGRADE_NONE = 5724,
  UVO_IPLOADER_SERVER_ERROR = 5725,
  UVO_IPTV_UPGRADE_PROGRESS_CHANGE = 5726,
  UVO_LOCAL_UPGRADE_CONFIG_SET = 5984,
  UVO_LOCAL_UPGRADE_GET = 5985,
  UVO_LOCAL_UPGRADE_RESTART = 5986,
};

/* The group every poster of the subsystem passes to Loader_postEvent (logged only). */
#define LOADER_EVENT_GROUP 257
/* The tick the timer thread sends to the loader's handler. */
#define LOADER_TICK_CODE 0x1001

/* The "loader" table, in slot order. */
typedef struct LoaderApi {
  int (*LocalUpgrd_AppWrite)(const char *name, const char *value); /* 0: 1 queued, 0 not */
  const char *(*LocalUpgrd_AppRead)(const char *name);             /* 1: value text or null */
  int (*LocalUpgrd_MultiCreate)(void);                             /* 2: 0 or -1 */
  int (*Multicast_IPLoaderNew)(void);                              /* 3: 0 or -1 */
  void (*LocalUpgrd_reset)(int ignored);                           /* 4 */
  void (*Multicast_IPLoaderDelete)(int ignored);                   /* 5 */
  void (*HttpUpgrd_HttpStart)(const char *url);                    /* 6 */
  int (*AppUpgradeMgr_Start)(int ignored, int version);            /* 7 */
  const char *(*AppUpgradeMgr_getStatusJson)(void);                /* 8: status JSON text */
  int (*IpLoader_writeFlash)(const void *record, int length);      /* 9: 0 or -1 */
  int (*IpLoader_checkUpgrade)(const char *text, int length);      /* 10: -1, 0, 1 or 2 */
} LoaderApi;

/* The table registered under "loader". */
const LoaderApi *Loader_getApi(void);

/* Hooks of the control module; each returns 1. */
int Loader_initialize(void);
int Loader_start(void);
int Loader_exit(void);

/* Posts the system event (0x8006, code, p2) through slot 1 of the "control" table and returns
 * its result; -1 (nothing posted) before Loader_start and after Loader_exit. Any thread. */
int Loader_postEvent(int group, int code, uintptr_t p2);

/* The name of an event code of the table above, or null. */
const char *Loader_eventName(int code);

#ifdef __cplusplus
}
#endif

#endif
