/* The VOD bridge: the one process-wide VodObject, the hooks control calls at start-up and
 * shutdown, the "vod" table (VodInterface) and the two threads of the VOD stack: "vod-loop",
 * an event loop of its own on which every tick runs the protocol registry's and then the VOD
 * module's event procedure, and "vod-timer", which sends the tick (0x1001) to it and then
 * sleeps "vod-sleep-time" ms (20 by default), so that ticks never overlap.
 *
 * Threads: the hooks, brellian_vod_get_object and brellian_vod_clear_cache run on the control
 * thread; the tick and the network events on "vod-loop". The "vod" record's callback may be
 * called on any thread: it posts to "vod-loop" and never waits. */
#ifndef VOD_BRIDGE_H
#define VOD_BRIDGE_H

#include <stdint.h>

#include "appXml.h"
#include "mc_thread.h"
#include "protocol_mgr.h"
#include "sys_socket_manager.h"
#include "transport.h"
#include "uvo_dns.h"

#ifdef __cplusplus
#include <atomic>
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VOD_TICK_EVENT = 0x1001,
  /* The bridge's own message carrying a network event (4, p1, p2) to "vod-loop". */
  VOD_NETWORK_EVENT = 0x1002,
  VOD_OBJECT_KIND_REGISTRY = 27,
  VOD_OBJECT_KIND_OBJECT = 11,
  VOD_OBJECT_KIND_OBJECT_TOO = 36,
  VOD_DEFAULT_SLEEP_MS = 20,
};

#ifdef __cplusplus
/* Zero-filled at creation; ids and handles are written before the threads that read them start. */
typedef struct VodObject {
  VodModuleHooks module;
  VodModuleHooks protocols;
  int handlerId;
  int loopId;
  McThread timerThread;
  uint32_t sleepMs;
  std::atomic<int> running;
  McThread loopThread;
} VodObject;
#else
typedef struct VodObject VodObject;
#endif

typedef uintptr_t VodWord;

/* The "vod" table: 33 slots, then zero words. Slots 23-32 (the player front end) are null
 * until the front end fills them; every other slot always holds a function. */
typedef struct VodInterface {
  void *(*getModule)(void);                                                    /* 0 */
  int (*getProperty)(void *instance, int property, void *out);                 /* 1 */
  int (*setProperty)(void *instance, int property, uintptr_t value);           /* 2 */
  int (*procEvent)(void *instance, int flag, uintptr_t p1, uintptr_t p2);      /* 3 */
  int (*getStartupType)(void);                                                 /* 4 */
  int (*socketOpen)(const SdkSocketAddress *address, int port, int type, SockParam *param); /* 5 */
  int (*socketClose)(int handle);                                              /* 6 */
  int (*socketRecv)(int handle, void *buffer, int length);                     /* 7 */
  int (*socketSend)(int handle, const void *buffer, int length);               /* 8 */
  TransportSession *(*transportOpen)(const TransportRequest *request);         /* 9 */
  int (*transportGetValue)(TransportSession *session, int code, void *out);    /* 10 */
  int (*transportClose)(TransportSession *session);                            /* 11 */
  int (*lookupIp)(const char *host, UvoIpAddress *out);                        /* 12 */
  int (*lookupIpNotify)(const char *host, void *context, UvoLookupNotify callback, UvoIpAddress *out); /* 13 */
  AppXmlElement *(*xmlLoadString)(AppXmlBufMgr *manager, const char *text, int length); /* 14 */
  AppXmlBufMgr *(*xmlNew)(void);                                               /* 15 */
  AppXmlElement *(*xmlNextSibling)(const AppXmlElement *element);              /* 16 */
  AppXmlElement *(*xmlFirstChild)(const AppXmlElement *element);               /* 17 */
  const char *(*xmlName)(const AppXmlElement *element);                        /* 18 */
  const char *(*xmlText)(const AppXmlElement *element);                        /* 19 */
  const char *(*xmlAttributeValue)(const AppXmlAttribute *attribute);          /* 20 */
  AppXmlAttribute *(*xmlAttribute)(const AppXmlElement *element, const char *name); /* 21 */
  int (*localAvplayerSetprop)(int property, uintptr_t value, int reserved);    /* 22 */
  void *frontEnd[10];                                                          /* 23-32 */
  void *zero[7];
} VodInterface;

/* The VOD module's creation and deletion, which the VOD module fills; null entries are
 * skipped (the bridge then ticks the protocol registry alone). */
typedef struct VodModuleEntries {
  int (*moduleNew)(int ignored, VodObject *object); /* fills object->module */
  void (*moduleDelete)(VodObject *object);
  int (*getStartupType)(void); /* slot 4; null: 0 */
} VodModuleEntries;
void brellian_vod_set_module_entries(const VodModuleEntries *entries);

/* Fills slots 23-32 with the player front end's functions (null empties them). Called before
 * brellian_vod_init registers the table. */
void brellian_vod_set_player_slots(void *const slots[10]);

/* Fills slot 22 with the local media player's handle-less property entry (null: the slot
 * answers -1 again). Called before brellian_vod_init registers the table. */
void brellian_vod_set_local_setprop(int (*setprop)(int property, uintptr_t value, int reserved));

/* The "vod" table as registered. */
const VodInterface *brellian_vod_interface(void);

/* Control's hooks. */
VodObject *brellian_vod_init(int (*postFn)(int code, uintptr_t p1, uintptr_t p2));
int brellian_vod_start(int ignored);
int brellian_vod_uninit(VodObject *object);
int brellian_vod_clear_cache(void);

VodObject *brellian_vod_new(void);
int brellian_vod_delete(VodObject *object);
/* 11 and 36: the object; 27: its protocols record; anything else null. */
void *brellian_vod_get_object(int kind);
void brellian_vod_tick(VodObject *object);
int brellian_vod_proc_modules(VodObject *object);
int brellian_vod_event_proc(uintptr_t object, int event, uintptr_t p1, uintptr_t p2);
void *brellian_vod_get_module(void);
int brellian_vod_get_property(void *instance, int property, void *out);
int brellian_vod_set_property(void *instance, int property, uintptr_t value);
/* Slots 3 and 4: the module's event procedure and start-up type (0 before the start). */
int brellian_vod_proc_event(void *instance, int flag, uintptr_t p1, uintptr_t p2);
int brellian_vod_get_startup_type(void);
void brellian_vod_lookup(void);

#ifdef __cplusplus
}
#endif

#endif
