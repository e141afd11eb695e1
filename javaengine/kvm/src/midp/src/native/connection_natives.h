// What the connection natives (stream, datagram, server socket) share: the socket of a
// connection object's `handle`, argument checks, endpoints and the close path.
#pragma once

#include <cstdint>

#include "cldc_resource.h"
#include "midp_natives.h"
#include "midp_socket.h"

namespace midpnet {

inline constexpr const char *kIOException = "java/io/IOException";
inline constexpr const char *kNotFound = "javax/microedition/io/ConnectionNotFoundException";
inline constexpr const char *kIndex = "java/lang/IndexOutOfBoundsException";
// The largest transfer on a worker's stack, and the datagram size limit.
inline constexpr int kStackBuffer = 1500;

CldcResource *resourceOf(MidpSocket *socket);
// The socket named by the `handle` field of `this`, or null.
MidpSocket *socketOf(KvmCall *call);
long long nowMs();

// Array arguments (buffer, offset, length) from argument `first` on, checked against the
// array and the connection: false after raising the argument's exception.
struct Range {
  KvmHandle buffer;
  int32_t offset;
  int32_t length;
};
bool takeRange(KvmCall *call, int first, Range *range);

// The local address or the recorded peer; false after raising ConnectionNotFoundException
// for a connection without a socket.
bool endpointOf(KvmCall *call, bool local, McSocketAddress *address);
void returnAddressText(KvmCall *call, const McSocketAddress &address);

// The natives of a socket's local address text and port (datagram and server socket).
void localHostText(KvmCall *call);
void localPort(KvmCall *call);

// Sets `handle` of `self` to -1, unregisters and closes its socket: the close result, 0 when
// there was none.
int closeConnection(KvmCall *call, KvmHandle self);

// The datagram, server socket, serial port and push registry rows, handed to the kit with the stream rows.
int addDatagramNatives();
int addServerSocketNatives();
int addCommNatives();
int addPushNatives();

}  // namespace midpnet
