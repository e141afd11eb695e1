/* The OS layer's sockets: a table of 16 system sockets addressed by index 0..15. */
#ifndef MC_SOCKET_H
#define MC_SOCKET_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MC_SOCKET_MAX 16

/* Families of McSocket_open. */
#define MC_SOCKET_FAMILY_IPV4 2
#define MC_SOCKET_FAMILY_IPV6 23
/* Types of McSocket_open. */
#define MC_SOCKET_STREAM 1
#define MC_SOCKET_DGRAM 2
#define MC_SOCKET_RAW 3
#define MC_SOCKET_RDM 4
#define MC_SOCKET_SEQPACKET 5
/* McSocketAddress.version of an IPv4 address: the only kind the calls accept. */
#define MC_SOCKET_ADDRESS_IPV4 4

/* 24 bytes. An IPv4 address is a 32-bit word in host byte order in the first four bytes
 * of `address`; the port is in host byte order. Other members stay zero. */
typedef struct McSocketAddress {
  uint16_t family;      /* 2 IPv4, 23 IPv6; not read by the calls */
  uint8_t version;      /* MC_SOCKET_ADDRESS_IPV4 */
  uint8_t padding[3];
  uint8_t address[16];  /* IPv6: the 16 address bytes in network order */
  uint16_t port;
} McSocketAddress;

/* Fills an IPv4 record: `ip` in host byte order (0x7F000001 is 127.0.0.1). */
static inline void McSocketAddress_setIPv4(McSocketAddress *a, uint32_t ip, uint16_t port) {
  memset(a, 0, sizeof *a);
  a->family = MC_SOCKET_FAMILY_IPV4;
  a->version = MC_SOCKET_ADDRESS_IPV4;
  memcpy(a->address, &ip, sizeof ip);
  a->port = port;
}
static inline uint32_t McSocketAddress_getIPv4(const McSocketAddress *a) {
  uint32_t ip;
  memcpy(&ip, a->address, sizeof ip);
  return ip;
}

/* The first free index, or -1 when the socket cannot be made or all 16 are taken.
 * The protocol is ignored. */
int McSocket_open(int family, int type, int protocol);
/* Closes the socket and frees its index: 0, or -1 (also for an index without a socket). */
int McSocket_close(int sock);
/* how: 1 receiving, 2 sending, 3 both. 0, or -1. */
int McSocket_shutdown(int sock, int how);
int McSocket_bind(int sock, const McSocketAddress *address);
int McSocket_listen(int sock, int backlog);
/* Waits for a connection; the new index, or -1 (also when the table is full). The peer is
 * written to `address` (version 4) when it is given. */
int McSocket_accept(int sock, McSocketAddress *address);
/* Blocks until the connection is made or refused. 0, or -1. */
int McSocket_connect(int sock, const McSocketAddress *address);
/* flags: 1 out-of-band, 2 peek, 4 no routing. Bytes, or -1. Writing to a closed peer is an
 * error result, never a signal. */
int McSocket_send(int sock, const void *buffer, int length, int flags);
/* A null address sends to the connected peer. */
int McSocket_sendto(int sock, const void *buffer, int length, int flags, const McSocketAddress *address);
/* Bytes; 0 when the peer has closed; -1 on error or when a receive time-out expires. */
int McSocket_recv(int sock, void *buffer, int size, int flags);
/* Writes the sender when an address record is given (it must carry version 4). */
int McSocket_recvfrom(int sock, void *buffer, int size, int flags, McSocketAddress *address);

/* Option levels and names. */
#define MC_SOL_SOCKET 0xFFFF
#define MC_SO_REUSEADDR 4
#define MC_SO_KEEPALIVE 8
#define MC_SO_BROADCAST 32
#define MC_SO_LINGER 0x80      /* value {u16 on/off, u16 seconds} */
#define MC_SO_SNDBUF 0x1001
#define MC_SO_RCVBUF 0x1002
#define MC_SO_RCVTIMEO 0x1006  /* milliseconds; 0 waits without limit */
#define MC_SO_ERROR 0x1007     /* getopt only: the pending error */
#define MC_SO_TYPE 0x1008      /* getopt only: MC_SOCKET_STREAM, ... */
#define MC_SOL_IP 0
#define MC_SOL_IPV6 1
#define MC_IP_MULTICAST_IF 9      /* level 0: the sending interface, a host-order address */
#define MC_IP_ADD_MEMBERSHIP 12   /* level 0: {group, interface}; level 1: a McSocketAddress */
#define MC_IP_DROP_MEMBERSHIP 13

/* Integer values are 32 bits. A join also switches multicast loop-back on and, when the
 * config key "ip-multicast-ttl" is above 0, sets that time-to-live. 0, or -1 for an
 * unknown index, level or option. */
int McSocket_setopt(int sock, int level, int option, const void *value, int length);
/* The socket-level options above. 0 with the value and *length set, or -1. */
int McSocket_getopt(int sock, int level, int option, void *buffer, int *length);
/* command 16 (non-blocking): a non-zero argument makes the socket non-blocking, zero
 * blocking again. 0, or -1 for anything else. */
#define MC_SOCKET_IOCTL_NONBLOCKING 16
int McSocket_ioctl(int sock, int command, intptr_t argument);
/* The local address and port. 0, or -1. */
int McSocket_getsockname(int sock, McSocketAddress *address);
/* 0 with the number of bytes readable without blocking, or -1. */
int McSocket_available(int sock, int *count);
/* A datagram socket's next datagram: its whole size in bytes (0 for an empty datagram),
 * without taking it and without waiting. -1 when none waits or the socket has a pending
 * error (which this call reports and clears, as a receive would). */
int McSocket_nextDatagramSize(int sock);

/* Poll events. */
#define MC_SOCKET_POLL_READ 1
#define MC_SOCKET_POLL_WRITE 2
#define MC_SOCKET_POLL_EXCEPT 4

typedef struct McSocketPollRecord {
  int32_t sock;
  uint16_t events;   /* wanted */
  uint16_t padding;
  uint32_t revents;  /* returned */
} McSocketPollRecord;

/* Waits until a record's socket is ready or the time-out (ms; negative: no limit) passes,
 * then writes every record's returned events (all clear after a time-out). A readable
 * socket includes one whose peer closed and a listening socket with a connection waiting.
 * An index without a socket returns MC_SOCKET_POLL_EXCEPT. 0, or negative when no record
 * wants an event or the wait fails. */
int McSocket_poll(McSocketPollRecord *records, int count, int timeoutMs);

/* The host's error number of the calling thread's last failed socket call
 * (EAGAIN after a receive time-out). */
int McSocket_getLastError(void);

#ifdef __cplusplus
}
#endif

#endif
