/* The Java engine's socket layer: one MidpSocket per open OS socket (a resource the native
 * resource manager can finalise), the dotted-quad text of IPv4 addresses and the host
 * lookup. Java connection objects keep a token in their int field `handle`. */
#ifndef MIDP_SOCKET_H
#define MIDP_SOCKET_H

#include <stdint.h>

#include "cldc_resource.h"
#include "mc_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MidpSocket {
  const CldcResourceOps *ops; /* its only entry is midp_socket_finalize */
  int32_t handle;             /* OS socket index, -1 once finalised */
  uint32_t remoteAddress;     /* peer, host byte order; 0 until recorded */
  uint16_t remotePort;
} MidpSocket;

/* The Java side's token: the socket's place in the layer's table, 1 … n. -1 names no
 * socket and 0 never one. */
#define MIDP_SOCKET_NONE (-1)
int32_t midp_socket_token(const MidpSocket *socket);
/* The socket of a token, or null for -1, 0 and tokens of deleted sockets. */
MidpSocket *midp_socket_fromToken(int32_t token);

MidpSocket *midp_socket_open(int family, int type, int protocol);
MidpSocket *midp_socket_create(int handle);
int midp_socket_close(MidpSocket *socket);
void midp_socket_delete(MidpSocket *socket);
int midp_socket_finalize(MidpSocket *socket);
int midp_socket_shutdown(MidpSocket *socket, int how);
int midp_socket_bind(MidpSocket *socket, const McSocketAddress *address);
int midp_socket_sendto(MidpSocket *socket, const void *data, int length, int flags, const McSocketAddress *to);
int midp_socket_recvfrom(MidpSocket *socket, void *buffer, int size, int flags, McSocketAddress *from);
int midp_socket_listen(MidpSocket *socket, int backlog);
MidpSocket *midp_socket_accept(MidpSocket *socket, McSocketAddress *peer);
int midp_socket_connect(MidpSocket *socket, const McSocketAddress *peer);
int midp_socket_available(MidpSocket *socket, int *count);
/* Bytes, 0 at the end of the stream, -1 on error, -2 when the receive time-out expired. */
#define MIDP_SOCKET_TIMEOUT (-2)
int midp_socket_recv(MidpSocket *socket, void *buffer, int size, int flags);
int midp_socket_send(MidpSocket *socket, const void *data, int length, int flags);
int midp_socket_setOpt(MidpSocket *socket, int level, int option, const void *value, int length);
int midp_socket_getOpt(MidpSocket *socket, int level, int option, void *value, int *length);
/* The local address; an address of 0 becomes the host's own, then 127.0.0.1. */
int midp_socket_getLocalAddress(MidpSocket *socket, McSocketAddress *address);
int midp_socket_setRemote(MidpSocket *socket, const McSocketAddress *address);
int midp_socket_getRemote(MidpSocket *socket, McSocketAddress *address);

/* The first IPv4 address of a name in host byte order, 0 on failure. The empty name is
 * the machine's own host name. */
uint32_t midp_socket_getHostByName(const char *name);
/* Four parts of 1-3 digits, each at most 255, separated by '.'; text after the fourth part
 * is ignored. The address in host byte order, or -1 (0xFFFFFFFF) when malformed. */
uint32_t midp_ip_parse(const char *text);
/* Host bytes of a Java array (up to 256, not terminated; a zero byte ends the text):
 * midp_ip_parse of them, -1 also when there are more than 256. */
#define MIDP_HOST_BYTES 256
int midp_ip_parseHostBytes(const void *bytes, int length);
/* Clears the buffer and writes the dotted quad; the number of characters written. */
int midp_ip_format(char *buffer, int capacity, uint32_t address);

/* A TCP connection to dotted-quad text and a port, registered with the resource manager,
 * with a 2-second receive time-out; null with the exception class to raise. */
MidpSocket *midp_socketProtocol_open(const char *host, int port, const char **exception);
/* A listening TCP socket on any address and the port (address reuse, backlog 5), registered
 * with the resource manager; null with the exception class to raise. */
MidpSocket *serversocket_open(int port, const char **exception);
/* SocketConnection's options (0 delay, 1 linger seconds, 2 keep-alive, 3 receive and 4 send
 * buffer size): 0, or -1 for an unknown option or a failed OS call. */
int socket_setOption(MidpSocket *socket, int option, int value);
int socket_getOption(MidpSocket *socket, int option, int32_t *value);
/* Hands the connection natives' rows to the kit. */
int midp_addSocketNatives(void);

/* The sockets the table holds (tests). */
int midp_socket_liveCount(void);

#ifdef __cplusplus
}
#endif

#endif
