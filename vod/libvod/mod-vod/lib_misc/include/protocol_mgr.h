/* The VOD stack's protocol-module registry: one record per process that holds the 4 MiB
 * media buffer with its pool of 1,500-byte blocks, the 64 message slots protocol modules send
 * inter-task messages through, a queue of at most 127 events for the transport-stream player
 * and the push thread "RTTD" that drains it. It lends the block pools their two fixed areas.
 *
 * The transport-stream player and the RTSP/RTP socket manager come with their own modules:
 * they fill ProtocolEntries, and every entry left null is skipped, as a missing manager is.
 *
 * Threads: ModuleProtocols_new, _delete and _clearCache run on the control thread,
 * ModuleProtocols_procEvent on "vod-loop"; PTL_Event, PTL_SendMsg and the slot functions
 * on any thread ("lock" serialises the queue and the slots); "RTTD" is the one consumer. */
#ifndef PROTOCOL_MGR_H
#define PROTOCOL_MGR_H

#include <stddef.h>
#include <stdint.h>

#include "data_buffer.h"
#include "osi_ipc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The four words a VOD component hands the bridge: its record and three procedures. */
typedef struct VodModuleHooks {
  void *instance;
  int (*getProperty)(void *instance, int property, void *out);
  int (*setProperty)(void *instance, int property, uintptr_t value);
  int (*procEvent)(void *instance, int flag, uintptr_t p1, uintptr_t p2);
} VodModuleHooks;

typedef struct PtlEvent {
  int moduleId;
  int type;
  uintptr_t p1;
  int p2;
} PtlEvent;

enum {
  PTL_MODULE_REGISTRY = 1,
  PTL_MODULE_TS_PLAYER = 27,
  PTL_QUEUE_LIMIT = 127,
  PTL_MESSAGE_SLOTS = 64,
  PTL_EVENT_OPEN = 1,
  PTL_EVENT_SOCKET_DATA = 9,
  PTL_EVENT_PUSH_TICK = 11,
  PTL_EVENT_CLEAR_CACHE = 31,
  PTL_MEDIA_BUFFER_BYTES = 4194404,
  PTL_POOL_BYTES = 4194304,
  PTL_OPEN_RECORD_MAX = 512,
};

/* The managers of later modules; any entry may be null. */
typedef struct ProtocolEntries {
  void *(*ts_player_new)(void *registry);
  int (*ts_player_prim)(void *player, int type, uintptr_t p1, int p2);
  int (*ts_player_recv)(void *player, uintptr_t data, int socketId);
  void (*ts_player_delete)(void *player);
  size_t ts_open_record_size; /* bytes of the open request copied on a type-1 event */
  void *(*rtsock_mgr_new)(void *registry);
  int (*rtsock_mgr_proc)(void *manager, int type, uintptr_t p1, uintptr_t p2);
  void (*rtsock_mgr_delete)(void *manager);
  void (*osi_timer_uninit)(void);
  void (*osi_socket_uninit)(void);
} ProtocolEntries;

/* Installs the managers' entries (copied); null clears them. */
void protocol_mgr_set_entries(const ProtocolEntries *entries);
/* Copies the installed entries out, so that a module can add its own and keep the others. */
void protocol_mgr_get_entries(ProtocolEntries *out);

/* Creates the registry and fills `out` with {registry, getProperty, null, procEvent}. 0, or
 * -1 with `out` zeroed when the media buffer or its pool cannot be made (or it exists). */
int ModuleProtocols_new(int ignored, VodModuleHooks *out);
int ModuleProtocols_getProperty(void *registry, int property, void *out);
int ModuleProtocols_procEvent(void *registry, int flag, uintptr_t p1, uintptr_t p2);
void ModuleProtocols_delete(VodModuleHooks *hooks);
int ModuleProtocols_clearCache(VodModuleHooks *hooks);

void PTL_Event(int moduleId, int type, uintptr_t p1, int p2);
/* 1 with the oldest untaken event in *out, 0 when none is left. */
int PTL_GetEvent(void *registry, PtlEvent *out);
/* 0 sent; -1 for a null argument, no free slot or a payload over 128 bytes (the slot is
 * returned); otherwise the error of Voip_OSI_SendMsg. */
int PTL_SendMsg(void *registry, const OsiMsg *tmpl, const void *payload, int length);
OsiMsg *data_buffer_get_msg(void *registry);
void msg_destroy_notify(OsiMsg *msg);

void *protocol_mgr_calloc(size_t count, size_t size);
void protocol_mgr_free(void *p);
char *protocol_mgr_strdup(const char *s);
DataBuffer *protocol_mgr_get_data_buffer(void *registry);
void protocol_mgr_release_data_buffer(void *registry);
int protocol_mgr_reset_data_buffer(void);
void *protocol_mgr_get_static_area(int kind);
void protocol_mgr_release_static_area(void *area);

/* The registry while it exists (else null); its media buffer, for tests and checks. */
void *protocol_mgr_instance(void);
const void *protocol_mgr_media_buffer(void);
/* 1 while "RTTD" runs. */
int protocol_mgr_push_thread_running(void);

#ifdef __cplusplus
}
#endif

#endif
