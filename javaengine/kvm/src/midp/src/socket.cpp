// The socket layer under the Java networking natives: MidpSocket records over the OS layer's
// sockets, their tokens for the Java side, the dotted-quad text and the host lookup.

#include "midp_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "mc_mem.h"
#include "sdk_print.h"

// Gives OS sockets and their records separate ends of life. Opening, accepting or wrapping a
// handle makes a record and lists it, and the other calls pass its handle on to the OS layer.
// Finalising closes the handle but keeps the record listed, deleting unlists and frees the record
// without closing, and closing does both. The table and the taking of a handle for closing share
// one mutex, which settles who closes first.
#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {

// The cast holds because midp_socket_create is where kSocketOps is attached, and it attaches it to
// a MidpSocket.
void finalizeResource(CldcResource *resource) {
  midp_socket_finalize(reinterpret_cast<MidpSocket *>(resource));
}

constexpr CldcResourceOps kSocketOps = {finalizeResource};

// Addresses do not fit the Java side's 32-bit field, so a token is a place in this table
// plus one. Freed places are taken again by later sockets.
std::mutex gTableMutex;
// Guarded by gTableMutex, for lookups as well, since growth can move the storage. Null marks a
// free place, and the vector never shrinks, so the tokens of other sockets stay put.
std::vector<MidpSocket *> gTable;

// Takes the lowest free place: with A, null, B listed, the new socket gets token 2.
int32_t enter(MidpSocket *socket) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  for (size_t i = 0; i < gTable.size(); ++i) {
    if (gTable[i] == nullptr) {
      gTable[i] = socket;
      return static_cast<int32_t>(i + 1);
    }
  }
  gTable.push_back(socket);
  return static_cast<int32_t>(gTable.size());
}

// The OS handle of a listed socket, which from now on is -1; -1 for a socket no longer
// listed (deleted meanwhile), whose record is not touched. A close on a connection's thread
// and the resource manager's finalisation may race: each OS socket is closed once and a
// deleted record is never read.
int takeHandle(const MidpSocket *target) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  for (auto *entry : gTable) {
    if (entry != nullptr && entry == target) {
      const int handle = entry->handle;
      // Reading and clearing under one lock decides a race: the first caller gets the handle and
      // the second gets -1, which closeHandle treats as nothing to do.
      entry->handle = -1;
      return handle;
    }
  }
  return -1;
}

// Runs without the table lock, so a slow close does not hold up token lookups. The result of the
// shutdown is ignored, and only that of the close is reported.
int closeHandle(int handle) {
  if (handle == -1) return 0;
  McSocket_shutdown(handle, 3);
  return McSocket_close(handle);
}

// Must run before the record is freed, or a token lookup could hand out a dangling pointer. An
// unlisted address changes nothing.
void leave(const MidpSocket *socket) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  for (auto &entry : gTable) {
    if (entry == socket) entry = nullptr;
  }
}

}  // namespace

extern "C" {

int32_t midp_socket_token(const MidpSocket *socket) {
  if (socket == nullptr) return MIDP_SOCKET_NONE;
  std::lock_guard<std::mutex> lock(gTableMutex);
  for (size_t i = 0; i < gTable.size(); ++i) {
    if (gTable[i] == socket) return static_cast<int32_t>(i + 1);
  }
  return MIDP_SOCKET_NONE;
}

// Tokens that are zero, negative or past the end give null, and so does a place whose socket was
// deleted.
MidpSocket *midp_socket_fromToken(int32_t token) {
  if (token <= 0) return nullptr;
  std::lock_guard<std::mutex> lock(gTableMutex);
  if (static_cast<size_t>(token) > gTable.size()) return nullptr;
  return gTable[static_cast<size_t>(token) - 1];
}

// Counts records, not open handles: a finalised socket is included until it is deleted.
int midp_socket_liveCount(void) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  int count = 0;
  for (const auto *entry : gTable) count += entry != nullptr ? 1 : 0;
  return count;
}

MidpSocket *midp_socket_open(int family, int type, int protocol) {
  const int handle = McSocket_open(family, type, protocol);
  if (handle == -1) return nullptr;
  MidpSocket *socket = midp_socket_create(handle);
  // Without a record nobody else would own the handle, so it is closed here.
  if (socket == nullptr) McSocket_close(handle);
  return socket;
}

// Owns the handle only on success; when null comes back the caller still has to close it, as open
// and accept do.
MidpSocket *midp_socket_create(int handle) {
  auto *socket = static_cast<MidpSocket *>(McMem_malloc(sizeof(MidpSocket), "socket", __LINE__));
  if (socket == nullptr) return nullptr;
  socket->ops = &kSocketOps;
  socket->handle = handle;
  socket->remoteAddress = 0;
  socket->remotePort = 0;
  // Entered last, because other threads can find the record from this moment and must see its
  // fields filled in.
  const int32_t token = enter(socket);
  KVM_LOG("[socket] create:%d, handle=%d\n", token, handle);
  return socket;
}

// The record goes whatever the OS close answers, so the pointer and its token are dead afterwards.
// After an earlier finalise the handle is already -1, and this only frees the record and returns
// 0.
int midp_socket_close(MidpSocket *socket) {
  if (socket == nullptr) return 0;
  const int handle = takeHandle(socket);
  if (handle != -1) KVM_LOG("[j2me][midp_socket_close] impl->handle != -1\n");
  const int result = closeHandle(handle);
  midp_socket_delete(socket);
  return result;
}

// Leaves the OS handle alone; a caller that has not closed or finalised the socket first would
// lose it.
void midp_socket_delete(MidpSocket *socket) {
  if (socket == nullptr) return;
  // The token is read before leave, after which the search would find none.
  KVM_LOG("[socket] delete:%d\n", midp_socket_token(socket));
  leave(socket);
  McMem_free(socket, "socket", __LINE__);
}

// Keeps the record in the table, so a token still held by Java continues to resolve until
// midp_socket_close or midp_socket_delete is called.
int midp_socket_finalize(MidpSocket *socket) {
  if (socket == nullptr) return 0;
  const int handle = takeHandle(socket);
  KVM_LOG("[socket] finalize impl=%p, handle=%d\n", static_cast<void *>(socket), handle);
  // Shutting down first wakes a receive or accept still blocked on another thread.
  return closeHandle(handle);
}

// A null socket counts as nothing to shut down and answers 0, while bind, listen, connect and the
// datagram calls answer -1 for it.
int midp_socket_shutdown(MidpSocket *socket, int how) {
  return socket == nullptr ? 0 : McSocket_shutdown(socket->handle, how);
}

int midp_socket_bind(MidpSocket *socket, const McSocketAddress *address) {
  return socket == nullptr ? -1 : McSocket_bind(socket->handle, address);
}

int midp_socket_sendto(MidpSocket *socket, const void *data, int length, int flags, const McSocketAddress *to) {
  return socket == nullptr ? -1 : McSocket_sendto(socket->handle, data, length, flags, to);
}

int midp_socket_recvfrom(MidpSocket *socket, void *buffer, int size, int flags, McSocketAddress *from) {
  return socket == nullptr ? -1 : McSocket_recvfrom(socket->handle, buffer, size, flags, from);
}

int midp_socket_listen(MidpSocket *socket, int backlog) {
  return socket == nullptr ? -1 : McSocket_listen(socket->handle, backlog);
}

// The new connection gets its own record and token, and the listening socket stays as it was. The
// remote address in the new record is still 0; peer has to be stored with midp_socket_setRemote if
// it is wanted later.
MidpSocket *midp_socket_accept(MidpSocket *socket, McSocketAddress *peer) {
  if (socket == nullptr) return nullptr;
  const int handle = McSocket_accept(socket->handle, peer);
  if (handle < 0) return nullptr;
  MidpSocket *accepted = midp_socket_create(handle);
  if (accepted == nullptr) McSocket_close(handle);
  return accepted;
}

int midp_socket_connect(MidpSocket *socket, const McSocketAddress *peer) {
  return socket == nullptr ? -1 : McSocket_connect(socket->handle, peer);
}

// Writes count only when the OS layer answers 0, so a caller should set it beforehand.
int midp_socket_available(MidpSocket *socket, int *count) {
  if (socket == nullptr) return 0;
  int n = 0;
  const int result = McSocket_available(socket->handle, &n);
  if (result == 0 && count != nullptr) *count = n;
  return result;
}

int midp_socket_recv(MidpSocket *socket, void *buffer, int size, int flags) {
  if (socket == nullptr) return 0;
  int result = McSocket_recv(socket->handle, buffer, size, flags);
  if (result != -1) return result;
  // Fetched before logging, which could change the last error. A receive that would block becomes
  // MIDP_SOCKET_TIMEOUT, other errors stay -1, and a result of 0 has already been passed on
  // unchanged.
  const int error = McSocket_getLastError();
  if (error == EAGAIN || error == EWOULDBLOCK) result = MIDP_SOCKET_TIMEOUT;
  KVM_LOG("[midp_socket_recv] error! errno=%d, ret=%d\n", error, result);
  return result;
}

int midp_socket_send(MidpSocket *socket, const void *data, int length, int flags) {
  return socket == nullptr ? 0 : McSocket_send(socket->handle, data, length, flags);
}

int midp_socket_setOpt(MidpSocket *socket, int level, int option, const void *value, int length) {
  if (socket == nullptr) return 0;
  int32_t first = 0;
  // Used for the log line alone. Copying avoids a misaligned read, and a value shorter than four
  // bytes is logged as 0; the option itself is passed on untouched.
  if (value != nullptr && length >= 4) std::memcpy(&first, value, sizeof first);
  KVM_LOG("[j2me] socket setsockopt fd=%d, type=%d, optname=%d, arg=%d, in\n", socket->handle, level, option,
          first);
  return McSocket_setopt(socket->handle, level, option, value, length);
}

int midp_socket_getOpt(MidpSocket *socket, int level, int option, void *value, int *length) {
  if (socket == nullptr) return -1;
  KVM_LOG("[j2me] socket getOpt\n");
  return McSocket_getopt(socket->handle, level, option, value, length);
}

int midp_socket_getLocalAddress(MidpSocket *socket, McSocketAddress *address) {
  if (socket == nullptr || address == nullptr) return 0;
  const int result = McSocket_getsockname(socket->handle, address);
  if (McSocketAddress_getIPv4(address) == 0) {
    uint32_t own = midp_socket_getHostByName("");
    if (own == 0) own = 0x7F000001u;
    std::memcpy(address->address, &own, sizeof own);
  }
  return result;
}

// Answers 1 when the address was stored and 0 when an argument was null.
int midp_socket_setRemote(MidpSocket *socket, const McSocketAddress *address) {
  if (socket == nullptr || address == nullptr) return 0;
  socket->remoteAddress = McSocketAddress_getIPv4(address);
  socket->remotePort = address->port;
  return 1;
}

// Answers 0 in either case, so the result does not show whether address was filled. Before
// midp_socket_setRemote it yields address 0 and port 0.
int midp_socket_getRemote(MidpSocket *socket, McSocketAddress *address) {
  if (socket == nullptr || address == nullptr) return 0;
  std::memcpy(address->address, &socket->remoteAddress, sizeof socket->remoteAddress);
  address->port = socket->remotePort;
  return 0;
}

uint32_t midp_socket_getHostByName(const char *name) {
  if (name == nullptr) return 0;
  char own[256] = {};
  if (name[0] == '\0') {
    // One byte is held back because gethostname need not terminate a name it cuts short; the
    // zeroed last byte then ends it.
    if (gethostname(own, sizeof own - 1) != 0) return 0;
    name = own;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  uint32_t address = 0;
  for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      // Copied out before the list is released, since the entry belongs to it.
      address = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr);
      break;
    }
  }
  freeaddrinfo(found);
  if (address != 0) KVM_LOG("host_name=%s, host_address=%d\n", name, static_cast<int>(address));
  return address;
}

}  // extern "C"
