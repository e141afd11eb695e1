/* The VOD stack's socket layer: a table of 20 socket slots over the SDK sockets, with
 * owners whose slots a polling pass turns into event messages in the owner's inter-task
 * queue (reading incoming data on the owner's behalf); a table of 20 host names resolved at
 * once; IPv4 address texts; the box's own IPv4 address and MAC address.
 *
 * Threads: the slot and host tables take no lock and belong to one thread at a time (the
 * VOD loop). Event messages cross threads through the message queues' lock. Voip_OSI_GetLocalIp
 * and Voip_OSI_GetMacAddress read no table and may be called from any thread;
 * Voip_OSI_AddrToText's four rotating buffers are per thread. */
#ifndef OSI_SOCKET_H
#define OSI_SOCKET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  OSI_SOCKET_SLOTS = 20,
  OSI_HOST_ENTRIES = 20,
  OSI_EVENT_CONNECTED = 1,  /* a pending connect completed */
  OSI_EVENT_CLOSED = 2,     /* a stream (or kind-2) slot failed or its peer closed */
  OSI_EVENT_DATA = 3,       /* data arrived; read into the message's buffer */
  OSI_EVENT_ACCEPT = 6,     /* a listening slot has a connection to accept */
  OSI_EVENT_UDP_ERROR = 8,  /* a kind-1 datagram slot reported an error */
  OSI_EVENT_SOURCE = 3,     /* srcId of event messages */
  OSI_EVENT_BUFFER = 1400,  /* bytes of an event's data buffer */
  OSI_OWNER_READS_ITSELF = 10, /* this owner's event 3 carries no data */
};

/* The payload of a socket event message (an OsiMsg with srcId 3, msgtype 1 and no release
 * procedure: the handler owns the message and the buffer, both from McMem). */
typedef struct OsiSocketEventPayload {
  uint32_t ulType;
  int32_t iSocketId;
  uint32_t sourceAddress; /* host order; datagram data read with recvfrom */
  uint32_t sourcePort;
  int32_t length;         /* bytes read into data */
  uint32_t unused;
  uint8_t *data;          /* 1,400 bytes, or null */
} OsiSocketEventPayload;

int Voip_OSI_SocketInit(void);
void Voip_OSI_SocketUnInit(void);
/* kind 0 stream; 2 datagram read with recv; any other datagram read with recvfrom. */
int Voip_OSI_socket(int kind);
int Voip_OSI_SetSocketOwner(int slot, int owner);
int Voip_OSI_bind(int slot, uint32_t address, uint16_t port);
/* The SDK's local-name call gives nothing on this box: its -1. */
int Voip_OSI_getsockname(int slot, uint32_t *address, int length);
int Voip_OSI_listen(int slot, int backlog);
int Voip_OSI_accept(int slot, uint32_t *address, uint16_t *port);
int Voip_OSI_connect(int slot, uint32_t address, uint16_t port);
int Voip_OSI_send(int slot, const void *data, int length, int flags);
int Voip_OSI_sendto(int slot, const void *data, int length, int flags, uint32_t address, uint16_t port);
/* -2 for a slot that is not open, -3 when the poll fails, 0 when nothing waits (the read
 * never blocks the caller), else the SDK's result. */
int Voip_OSI_recv(int slot, void *buffer, int length, int flags);
int Voip_OSI_recvfrom(int slot, void *buffer, int length, int flags, uint32_t *address, uint16_t *port);
int Voip_OSI_shutdown(int slot, int how);
int Voip_OSI_ioctl(int slot, int command, intptr_t argument);
int Voip_OSI_close(int slot);
/* One polling pass over the owned slots. 0. */
int Voip_OSI_select(void);
int Voip_OSI_SocketEvent(int slot, uint32_t event);

int Voip_OSI_AddHost(const char *name, uint32_t key);
int Voip_OSI_RemoveHost(uint32_t key);
/* The resolved address of the host entry with the key: 0, or -1 for no entry or no result. */
int Voip_OSI_GetHost(uint32_t key, uint32_t *address);

/* The box's IPv4 address (host order) from the network device module. 0. */
int Voip_OSI_GetLocalIp(uint32_t *address);
/* 0 with the parsed host-order address, -1 for a text inet_aton refuses. */
int Voip_OSI_AddrFromText(const char *text, uint32_t *address);
const char *Voip_OSI_AddrToText(const uint32_t *address);
/* The box's MAC address text into a 32-byte buffer: 0, or -1. */
int Voip_OSI_GetMacAddress(char *buffer);

/* The number of open slots, and a slot's SDK socket id (0 when none), for checks. */
int Voip_OSI_OpenCount(void);
int Voip_OSI_SdkSocket(int slot);

#ifdef __cplusplus
}
#endif

#endif
