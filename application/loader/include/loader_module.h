/* The loader module's record, threads and handler (loader_module.cpp), and the entry points of
 * the polled upgrade parts that the tick drives and the "loader" table names
 * (each part in its own source file). */
#ifndef LOADER_MODULE_H
#define LOADER_MODULE_H

#include <stdint.h>

#include "mc_thread.h"

#ifdef __cplusplus
#include <atomic>
extern "C" {
#endif

#ifdef __cplusplus
/* The module record: one, made by Loader_initialize. */
typedef struct LoaderSupport {
  int32_t handler;            /* the loader handler's id in the loader loop */
  int32_t loop;               /* the loader thread's loop id */
  McThread thread;            /* "brellian_loader" */
  McThread timer_thread;      /* "brellian_loader_timer"; null when none */
  std::atomic<int32_t> timer_running; /* 1 while the timer ticks; Loader_exit sets 0 */
  std::atomic<int32_t> ready;         /* 1 once the loop and handler ids are stored */
  std::atomic<uint32_t> ticks;        /* ticks handled, for the log and the tests */
} LoaderSupport;
#else
typedef struct LoaderSupport LoaderSupport;
#endif

/* The module variable: the record, or null before Loader_initialize and after Loader_exit. */
LoaderSupport *Loader_getSupport(void);
int Loader_registerApi(LoaderSupport *support);
/* Thread entries and the handler (code 0x1001 ticks the polled parts; others are ignored). */
void Loader_run(void *support);
void Loader_timerRun(void *support);
int Loader_proc(uintptr_t support, int code, uintptr_t p1, uintptr_t p2);

/* ---- The polled parts ---------------------------------------------------------------- */
/* Each part keeps its own record; every entry does nothing while that record is absent. */

/* HTTP version-server check. */
int HttpUpgrd_New(void);
void HttpUpgrd_Delete(void);
/* The tick (nothing when stop is not 0): 0. */
int HttpUpgrd_iploader_upgrade(int stop);
void HttpUpgrd_HttpStart(const char *url);
int HttpUpgrd_HttpRequest(const char *url);
/* 0 when the text names a version server (requested when usable), -1 otherwise. */
int HttpUpgrd_DomainParse(const char *text);
struct TransportSession;
int HttpUpgrd_transNotify(void *owner, struct TransportSession *session, int message, uintptr_t p1, uintptr_t p2);

/* LAN upgrade protocol. */
int LocalUpgrd_New(void);
void LocalUpgrd_Delete(void);
void LocalUpgrd_poll(int unused);
int LocalUpgrd_AppWrite(const char *name, const char *value);
const char *LocalUpgrd_AppRead(const char *name);
int LocalUpgrd_MultiCreate(void);
void LocalUpgrd_reset(int ignored);

/* Multicast announcement listener: one at a time; a second New keeps the running one (0). */
int Multicast_IPLoaderNew(void);
void Multicast_IPLoaderDelete(int ignored);
int Multicast_Socket_Create(void *listener);
int Multicast_Socket_Destroy(void *listener);
/* The socket manager's notice: (listener, 4, event, handle). */
int Multicast_IPLoadersockNotify(void *listener, int message, int kind, int handle);

/* Application upgrade manager. */
int AppUpgradeMgr_New(void);
void AppUpgradeMgr_Delete(void);
void AppUpgradeMgr_poll(int unused);
int AppUpgradeMgr_Start(int ignored, int version);
const char *AppUpgradeMgr_getStatusJson(void);
/* Reads the record's download address and flags: 0, or -1 (5723 with 301) when the record
 * cannot be read, its address has no known prefix, or it offers no upgrade (flag not 1 or 2). */
int AppUpgradeMgr_Init(void);
/* Mode of a URL by its prefix, any case: http 4, ftp 1, tftp 2, cable 32, usb 64, else 0. */
uint32_t AppUpgradeMgr_GetUpgradeMode(const char *url);

#ifdef __cplusplus
}
#endif

#endif
