/* The RTSP/RTP socket manager of the VOD stack: one process-wide manager owns at most 16
 * sockets ("items"), named by item ids of at least 110. Its receive thread "RTPC" polls every
 * item without blocking and cuts what arrives into RTSP messages, interleaved frames,
 * datagrams or transport-stream blocks: text and socket events go to the item's owner as
 * inter-task messages (source module 23, payload RtsockEventPayload), data blocks straight to
 * the transport-stream player (module 27) without copying.
 *
 * The protocol registry creates, ticks and deletes the manager (rtsock_mgr_new, _proc,
 * _delete: rtsock_install puts them into its entries); every other caller uses the rtsock_*
 * calls on the process-wide manager.
 *
 * Threads: the rtsock_* calls may come from any thread; each holds the item lock only while it
 * reads or changes its item and never across a blocking socket call. "RTPC" holds the item lock
 * for a whole poll cycle but releases it around each data-block hand-over. The copy lock (the
 * data copies of messages in flight) is always taken inside the item lock, or alone by the
 * owner's thread releasing a copy. */
#ifndef RTSOCK_H
#define RTSOCK_H

#include <stdint.h>

#include "data_buffer.h"
#include "sdk_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SocketEventType: the events the manager posts. The codes are the system's socket event
 * codes, which the SDK's socket manager defines with the same names and values. */
typedef uint32_t SocketEventType;
#define SOCKET_EVENT_TYPE_CONNECT 1 /* a TCP connect completed, or a UDP bind is announced */
#define SOCKET_EVENT_TYPE_READ 3    /* data for the owner (a copy travels in the payload) */
#define SOCKET_EVENT_TYPE_FAILED 7  /* a connect did not complete within 10 s */
#define SOCKET_EVENT_TYPE_ERROR 8   /* the socket showed an error, or an HTTP header never ended */

typedef enum RtsockItemKind {
  RTSOCK_KIND_PLAIN = 0, /* data goes to the owner */
  RTSOCK_KIND_RTSP = 1,  /* RTSP signalling (interleaved frames on TCP) */
  RTSOCK_KIND_TS = 2,    /* every data block goes to the transport-stream player */
  RTSOCK_KIND_HTTP = 3,  /* an HTTP header, then transport-stream blocks */
} RtsockItemKind;

enum {
  RTSOCK_SOURCE_MODULE = 23,
  RTSOCK_MAX_ITEMS = 16,
  RTSOCK_FIRST_ID = 110,
  RTSOCK_MIN_ID = 100,
  RTSOCK_ID_COUNTER_MAX = 65000,
  RTSOCK_OWNER_TS_PLAYER = 27,
  RTSOCK_OWNER_RTSP_CLIENT = 31,
};

typedef struct RtsockEventPayload RtsockEventPayload;
typedef void (*RtsockRelease)(RtsockEventPayload *payload);

/* The payload of every socket message (message type 1). The owner calls release(payload)
 * once when it is done with the data; a message without data has neither. */
struct RtsockEventPayload {
  uint32_t event;   /* SocketEventType */
  int32_t id;       /* the item id */
  uint32_t words[2];
  int32_t length;   /* bytes of data; 0 for an event without data */
  RtsockRelease release;
  char *data;       /* zero-terminated copy, length + 1 bytes */
};

/* The protocol registry's entries. */
void *rtsock_mgr_new(void *owner);
int rtsock_mgr_proc(void *mgr, int event, uintptr_t p1, uintptr_t p2);
void rtsock_mgr_delete(void *mgr);
void rtsock_mgr_msg_release(RtsockEventPayload *payload);
/* Puts the manager's three entries and the socket layer's release into the registry's
 * entries, keeping the others. */
void rtsock_install(void);

/* transport 0 TCP, 1 UDP; family 6 IPv6, else IPv4. The item id, or -1. */
int rtsock_open(int transport, int family);
int rtsock_set_owner(int id, int owner, void *app_handle);
int rtsock_set_kind(int id, int kind);
int rtsock_set_data_buffer(int id, DataBuffer *pool);
int rtsock_set_flow_control(int id, DataBufferQueue *queue, int threshold);
int rtsock_set_recv_param(int id, int unused, int size, int flags);
/* The source a signalling item expects: datagrams of a UDP RTSP item from any other address
 * or port are dropped. Data items take every sender. 0, or -1 without item. */
int rtsock_set_peer(int id, const SdkSocketAddress *address, int port);
int rtsock_bind(int id, const SdkSocketAddress *address, int port);
int rtsock_connect(int id, const SdkSocketAddress *address, int port);
int rtsock_join_multicast(int id, const SdkSocketAddress *group);
int rtsock_leave_multicast(int id, const SdkSocketAddress *unused);
/* Bytes sent (a positive count short of length after about 1 s or 10 partial writes), or -1. */
int rtsock_send(int id, const void *bytes, int length, int flags);
int rtsock_sendto(int id, const void *bytes, int length, int flags, const SdkSocketAddress *address, int port);
int rtsock_recv(int id, void *buffer, int length, int flags);
int rtsock_recvfrom(int id, void *buffer, int length, int flags, SdkSocketAddress *address, int *port);
int rtsock_close(int id);
int rtsock_get_sock_id(int id);
/* The local port of an IPv4 item; -1 for an IPv6 one (the SDK gives no local name there). */
int rtsock_get_port(int id);

/* Counters of the process-wide manager, for checks and benchmarks. */
typedef struct RtsockStats {
  uint32_t cycles;          /* receive cycles of "RTPC" */
  uint32_t blocksDelivered; /* data blocks handed on */
  uint32_t datagramsCut;    /* datagrams longer than their block */
  uint32_t datagramsDropped;/* by the loss tests or from a foreign source */
  uint32_t messagesDropped; /* RTSP/HTTP text that could not be a whole message */
  uint32_t copiesInFlight;  /* data copies not yet released */
} RtsockStats;
int rtsock_get_stats(RtsockStats *out);

#ifdef __cplusplus
}
#endif

#endif
