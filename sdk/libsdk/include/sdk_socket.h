/* The SDK's sockets: ids 1..64 mapped onto the OS layer's socket table. Every call that
 * takes an id checks it first: an invalid or closed id gives -1 (0 from the calls that
 * return ids). Results other than ids are the OS layer's own. Two threads may call on one
 * id at once (one receiving while another sends): the id's stored address record is only
 * read and written under the table's lock. */
#ifndef SDK_SOCKET_H
#define SDK_SOCKET_H

#include <stdint.h>

#include "mc_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SDK_SOCKET_MAX 64

/* 20 bytes: version (6 IPv6; any other value counts as IPv4), three bytes copied but not
 * read, then the address: an IPv4 address as a 32-bit host-order word in the first four
 * bytes, or an IPv6 address as eight 16-bit words. The port travels beside it. */
typedef struct SdkSocketAddress {
  uint8_t version;
  uint8_t reserved[3];
  uint8_t address[16];
} SdkSocketAddress;

/* A set of ids for network_socket_select: id n is bit (n % 32) of word n / 32. */
typedef struct SdkSocketSet {
  uint32_t words[16];
} SdkSocketSet;

static inline void SdkSocketSet_clear(SdkSocketSet *set) { memset(set, 0, sizeof *set); }
static inline void SdkSocketSet_add(SdkSocketSet *set, int id) {
  if (id > 0 && id < 512) set->words[id / 32] |= 1u << (id % 32);
}
static inline int SdkSocketSet_has(const SdkSocketSet *set, int id) {
  return id > 0 && id < 512 && (set->words[id / 32] >> (id % 32) & 1u);
}
/* Fills an IPv4 record from a host-order address (0x7F000001 is 127.0.0.1). */
static inline void SdkSocketAddress_setIPv4(SdkSocketAddress *a, uint32_t ip) {
  memset(a, 0, sizeof *a);
  a->version = 4;
  memcpy(a->address, &ip, sizeof ip);
}
static inline uint32_t SdkSocketAddress_getIPv4(const SdkSocketAddress *a) {
  uint32_t ip;
  memcpy(&ip, a->address, sizeof ip);
  return ip;
}

/* family: 23 IPv6, anything else IPv4. kind: 1 and 3 stream, 2 and 4 datagram, 5 raw,
 * anything else stream. The lowest free id, or 0 when none is free or the OS layer refused. */
int network_socket_open(int family, int kind, int protocol);
int network_socket_bind(int id, const SdkSocketAddress *address, uint16_t port);
int network_socket_listen(int id, int backlog);
/* The address and *port are read in and, on success, replaced by the peer's. The new id,
 * or 0. */
int network_socket_accept(int id, SdkSocketAddress *address, uint16_t *port);
int network_socket_connect(int id, const SdkSocketAddress *address, uint16_t port);
int network_socket_send(int id, const void *buffer, int length, int flags);
int network_socket_sendto(int id, const void *buffer, int length, int flags,
                          const SdkSocketAddress *address, uint16_t port);
/* Bytes received, 0 when the peer closed, negative on error. */
int network_socket_recv(int id, void *buffer, int size, int flags);
/* The address and port, each optional, receive the sender. Without them the socket's stored
 * address record is used, so the socket must have been given an IPv4 address before. */
int network_socket_recvfrom(int id, void *buffer, int size, int flags, SdkSocketAddress *address,
                            uint16_t *port);
/* Waits on the ids 1..highest (inclusive) whose bits are set in the given sets (any may be
 * null); time-out in ms, 0 polls, negative waits without limit. Every given set is cleared,
 * then the ready ids' bits are set. 0 after the wait (look at the bits); -1 when no given
 * id is in use or the wait failed. */
int network_socket_select(int highest, SdkSocketSet *readSet, SdkSocketSet *writeSet,
                          SdkSocketSet *exceptSet, int timeoutMs);
/* level 0 IPv4, 1 IPv6, anything else the socket level. Options 4, 8, 32, 128, 4097, 4098,
 * 12 (join group) and 13 (leave group); others are refused by the OS layer. Joining at
 * level 0 takes {group, interface} as two host-order words; at level 1 an SdkSocketAddress
 * of the group. */
int network_socket_setsockopt(int id, int level, int option, const void *value, int length);
/* Also reads option 0x1007 (the pending error, cleared by the read). */
int network_socket_getsockopt(int id, int level, int option, void *buffer, int *length);
/* A datagram socket's next datagram size without taking it (McSocket_nextDatagramSize):
 * the size, or -1 when none waits, on a pending error or for an invalid id. */
int network_socket_next_datagram_size(int id);
/* Only command 16 (non-blocking, argument non-zero) is passed on; anything else gives -1. */
int network_socket_ioctl(int id, int command, intptr_t argument);
/* how: 1 receiving, 2 sending, 3 both. */
int network_socket_shutdown(int id, int how);
/* Closes the socket and frees the id. 0 for a valid id, whatever the OS layer answered. */
int network_socket_close(int id);
/* Not provided: -1 for every id, outputs untouched. */
int network_socket_getsockname(int id, SdkSocketAddress *address, uint16_t *port);
/* The local IPv4 address and port into `address`, which must carry version 4. */
int network_socket_get_local_address(int id, McSocketAddress *address);
int network_socket_get_max(void);

#ifdef __cplusplus
}
#endif

#endif
