/* The socket manager: up to four sockets whose waiting is done for their owners. An owner
 * opens a socket with a SockParam naming its notice callback; the socket thread "SCKT"
 * connects it, polls it and fills its receive ring, and the "socket-loop" thread tells the
 * owner through the callback (about every 50 ms, at most four notices a pass) when it is
 * connected, readable, writable again, or gone. Sends and reads never wait on the network.
 *
 * The table "socket" (SocketInterface) holds open, close, recv, send and sendto; recvfrom,
 * bind and ioctl are called directly. A handle is 1 to 4; every call with another handle
 * returns -1. */
#ifndef SYS_SOCKET_MANAGER_H
#define SYS_SOCKET_MANAGER_H

#include <stdint.h>

#include "sdk_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SOCKET_MANAGER_SOCKETS 4
/* Each socket's receive ring: a stream socket uses all of it, a datagram socket its first
 * 31,584 bytes (24 datagrams of 1,316 bytes). */
#define SOCKET_RING_AREA 32768
#define SOCKET_RING_DATAGRAM 31584

/* Socket types of open. */
#define SOCKET_TYPE_STREAM 1
#define SOCKET_TYPE_DATAGRAM 2

/* Events handed to the callback. */
#define SOCKET_EVENT_TYPE_CONNECT 1 /* connected (a datagram socket: its peer is set) */
#define SOCKET_EVENT_TYPE_CLOSE 2   /* the connection is gone */
#define SOCKET_EVENT_TYPE_READ 3    /* data waits in the ring (or, without one, on the socket) */
#define SOCKET_EVENT_TYPE_WRITE 4   /* the socket can be written again after a failed send */
#define SOCKET_EVENT_TYPE_FAILED 7  /* the connection could not be made */
#define SOCKET_EVENT_TYPE_ERROR 8   /* a receive failed with nothing left to read */

/* Request codes of the socket thread's queue. */
#define SOCK_REQ_CONNECT 1
#define SOCK_REQ_CLOSE 2
#define SOCK_REQ_READ 3
#define SOCK_REQ_SEND_RETRY 4

/* SockParam.flags */
#define SOCK_PARAM_NO_CONNECT 0x1

/* The ioctl option that sets the record's time-out instead of a socket option. */
#define SOCKET_OPTION_TIMEOUT 0x1006

/* The notice callback: (user, 4, event, handle); its result is not used. It runs on the
 * "socket-loop" thread, outside every lock of the manager, and may call the table (read,
 * send, close its own socket). */
typedef int (*SocketNoticeFn)(void *user, int four, int event, int handle);

/* Filled by the owner. */
typedef struct SockParam {
  void *user;              /* given back to the callback */
  SocketNoticeFn callback; /* the notices */
  int32_t family;          /* 2 IPv4 or 23 IPv6, as the address says */
  int32_t protocol;        /* passed to the SDK socket layer; 0 */
  uint32_t flags;          /* bit 0: do not connect; open clears bit 1 and sets bit 2 */
  int32_t reserved;        /* copied into the socket record, not used */
  int32_t timeoutMs;       /* 0 becomes 30,000 (written back) */
  int32_t queueIndex;      /* response queue; must be 0 */
} SockParam;

/* One socket record. The counts are totals in bytes since open; the bytes waiting are
 * writeCount - readCount and a ring position is a count modulo the ring's size. */
typedef struct SocketItem {
  int32_t sdkId;         /* SDK socket id, -1 when the record is free */
  int32_t family;        /* 2 or 23 */
  SdkSocketAddress peer; /* copied at open */
  int32_t peerPort;      /* 0 when no address was given */
  int32_t timeoutMs;     /* from the SockParam; changed by option 0x1006 */
  int32_t reserved;      /* the SockParam's copied word */
  int32_t queueIndex;    /* response queue */
  uint32_t flags;        /* bits 0-7 type, bit 9 closing, bits 10-17 mode */
  SocketNoticeFn callback;
  void *user;
  int32_t ring;          /* receive ring index, -1 for none */
  uint64_t readCount;
  uint64_t writeCount;
} SocketItem;

#define SOCKET_ITEM_TYPE_MASK 0xFFu
#define SOCKET_ITEM_CLOSING 0x200u

/* One entry of the request queue (and, with the event in place of the code, of a response
 * queue). */
typedef struct SocketRequest {
  int32_t handle; /* 1..4; -1 for an empty entry */
  int32_t code;   /* SOCK_REQ_* (or the event) */
  int32_t subState; /* 0 new, 1 in progress or retrying, 2 active */
  int64_t stamp;    /* sdk_time_getMs */
  uint8_t type;
  uint8_t mode;
  uint8_t repeat;        /* poll again in the next pass */
  uint8_t connected;
  uint8_t errorNotified;
  int32_t sdkId;
  SdkSocketAddress peer;
  int32_t peerPort;
} SocketRequest;

/* The "socket" table. */
typedef struct SocketInterface {
  int (*open)(const SdkSocketAddress *address, int port, int type, SockParam *param);
  int (*close)(int handle);
  int (*recv)(int handle, void *buffer, int length);
  int (*send)(int handle, const void *buffer, int length);
  int (*sendto)(int handle, const void *buffer, int length, int flags,
                const SdkSocketAddress *address, int port);
} SocketInterface;

/* Module hooks of control's lists. Init makes the manager once (a second call returns 0
 * at once); 0, or -1 when the manager record could not be made. Exit closes every socket,
 * ends the threads and frees everything; 0. */
int SysSocketManager_init(void);
int SysSocketManager_exit(void);

/* The handle (1..4), the connect following as CONNECT or FAILED unless flag bit 0 is set;
 * or -1 (address 0.0.0.0, no param, the records not locked, no SDK socket, the connect not
 * queued), -2 (no manager, no free record), -3 (type neither 1 nor 2), -4 (family neither 2
 * nor 23), -6 (not made non-blocking). A null address opens an unconnected IPv4 socket. */
int SysSocketManager_open(const SdkSocketAddress *address, int port, int type, SockParam *param);
/* Marks the socket closing and hands it to the socket thread: 0, or -1 for a handle
 * without a socket. When it returns, no callback of this handle runs any more (a close
 * from another thread waits for one under way; a close from inside the callback only
 * marks it). */
int SysSocketManager_close(int handle);
/* Sends once without waiting: the count sent, or 0 (nothing sent: WRITE follows when the
 * socket drains, CLOSE when it does not within 60 s). */
int SysSocketManager_send(int handle, const void *buffer, int length);
int SysSocketManager_sendto(int handle, const void *buffer, int length, int flags,
                            const SdkSocketAddress *address, int port);
/* Reads from the ring: the count (0 when it is empty; READ follows again when bytes are
 * left). Without a ring the socket is read directly: the count, or -1 for nothing. */
int SysSocketManager_recv(int handle, void *buffer, int length);
int SysSocketManager_recvfrom(int handle, void *buffer, int length, int flags,
                              SdkSocketAddress *address, uint16_t *port);
int SysSocketManager_bind(int handle, const SdkSocketAddress *address, int port);
/* Option 0x1006 sets the record's time-out (a value of 1, 2 or 4 bytes; any other length
 * 30,000) and gives 0; other options go to the SDK layer, whose result is returned. A
 * successful join (level 0, option 12) starts the reading of the group's datagrams. */
int SysSocketManager_ioctl(int handle, int level, int option, const void *value, int length);

/* The manager's notice handler on the socket loop: 0x1001 hands out the waiting notices. */
int SysSocketManager_event_proc(uintptr_t user, int code, uintptr_t p1, uintptr_t p2);

#ifdef __cplusplus
}
#endif

#endif
