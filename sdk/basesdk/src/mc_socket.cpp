// The OS layer's socket table over POSIX sockets.
#include "mc_socket.h"

#include "os/ktx_internal.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {


// Guards every read and write of the table. It is held just for bookkeeping, never across a host
// call that can block, so a thread waiting in recv does not stop others from opening or closing
// sockets.
std::mutex tableLock;

// A slot holds a host descriptor and counts the calls currently inside it. Closing a slot
// that a call is still using (a thread blocked in accept or recv) only shuts the descriptor
// down, which wakes that call; the descriptor itself is closed by the last call to leave,
// so its number is never reused by the host while a call may still pass it to the system.
struct Slot {
  // Negative means the slot is free. A closing slot keeps its descriptor number here, so takeSlot
  // passes over it until the last call has left.
  int fd = -1;
  int users = 0;
  bool closing = false;
};
// The index into this table is the socket number that callers hold, so 0 is a valid socket.
std::array<Slot, MC_SOCKET_MAX> table;

// One value per thread, written by failed() alone. Success does not clear it, and a refused
// argument returns -1 without touching it.
thread_local int lastSocketError = 0;

// Must run right after the failing host call, before logging or anything else that could change
// errno. Returning -1 lets callers record and leave in one statement.
int failed() {
  lastSocketError = errno;
  return -1;
}

int systemResult(int result) { return result < 0 ? failed() : result; }

// Holds a slot's descriptor for the length of one call; fd is -1 for an index with no
// socket or one being closed.
class SocketUse {
 public:
  explicit SocketUse(int sock) {
    if (sock < 0 || sock >= MC_SOCKET_MAX) return;
    std::lock_guard<std::mutex> hold(tableLock);
    Slot &slot = table[static_cast<size_t>(sock)];
    // A closing slot takes no new users; otherwise the count might not reach zero and the
    // descriptor would stay open.
    if (slot.fd < 0 || slot.closing) return;
    ++slot.users;
    index_ = sock;
    fd = slot.fd;
  }
  ~SocketUse() {
    if (index_ < 0) return;
    int toClose = -1;
    {
      std::lock_guard<std::mutex> hold(tableLock);
      Slot &slot = table[static_cast<size_t>(index_)];
      // With two calls inside when the socket is closed, the first to leave brings users from 2 to
      // 1 and does nothing more; the second brings it to 0, empties the slot and takes over the
      // descriptor.
      if (--slot.users == 0 && slot.closing) {
        toClose = slot.fd;
        slot = Slot{};
      }
    }
    // Closed after the lock is released, because close can take time. The slot is already empty,
    // so no other path can close the same descriptor.
    if (toClose >= 0) close(toClose);
  }
  SocketUse(const SocketUse &) = delete;
  SocketUse &operator=(const SocketUse &) = delete;
  // Lets McSocket_poll keep uses in a vector. The source gives up its index, so its destructor
  // does nothing and the use is counted down once.
  SocketUse(SocketUse &&other) noexcept : fd(other.fd), index_(other.index_) {
    other.index_ = -1;
    other.fd = -1;
  }
  SocketUse &operator=(SocketUse &&) = delete;

  int fd = -1;

 private:
  int index_ = -1;
};

// Puts fd into the first free slot; -1 when all are taken.
int takeSlot(int fd) {
  std::lock_guard<std::mutex> hold(tableLock);
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].fd < 0) {
      // A fresh slot starts with no users. When no slot is free the caller still owns fd and has
      // to close it.
      table[i] = Slot{fd, 0, false};
      return static_cast<int>(i);
    }
  return -1;
}

// Accepts IPv4 addresses alone, which limits bind, connect and sendto to IPv4 targets. Address and
// port are in host byte order on the box side and are swapped here. Nothing is written to out on
// refusal.
bool toSystem(const McSocketAddress *in, sockaddr_in &out) {
  if (in == nullptr || in->version != MC_SOCKET_ADDRESS_IPV4) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_addr.s_addr = htonl(McSocketAddress_getIPv4(in));
  out.sin_port = htons(in->port);
  return true;
}

// The reverse of toSystem, but it also handles IPv6, so a caller that passed in an IPv4 address
// structure can get version 6 back. An address of another family leaves out unchanged.
void fromSystem(const sockaddr_storage &in, McSocketAddress *out) {
  if (in.ss_family == AF_INET) {
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(in);
    McSocketAddress_setIPv4(out, ntohl(v4.sin_addr.s_addr), ntohs(v4.sin_port));
  } else if (in.ss_family == AF_INET6) {
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(in);
    std::memset(out, 0, sizeof *out);
    out->family = MC_SOCKET_FAMILY_IPV6;
    out->version = 6;
    std::memcpy(out->address, &v6.sin6_addr, sizeof out->address);
    out->port = ntohs(v6.sin6_port);
  }
}

// Keeps the three flags that pass straight through and silently drops all other bits, so a caller
// cannot switch on further host behaviour such as MSG_DONTWAIT.
int systemFlags(int flags) { return flags & (MSG_OOB | MSG_PEEK | MSG_DONTROUTE); }

// Socket types of the box, their host counterparts and their names in the log.
struct SocketType {
  int box;
  int host;
  const char *name;
};
// Searched in both directions: by box value when a socket is opened, and by host value when
// SO_TYPE is read back. A new type needs just one row here.
constexpr SocketType kTypes[] = {
    {MC_SOCKET_STREAM, SOCK_STREAM, "SOCK_STREAM"}, {MC_SOCKET_DGRAM, SOCK_DGRAM, "SOCK_DGRAM"},
    {MC_SOCKET_RAW, SOCK_RAW, "SOCK_RAW"},          {MC_SOCKET_RDM, SOCK_RDM, "SOCK_RDM"},
    {MC_SOCKET_SEQPACKET, SOCK_SEQPACKET, "SOCK_SEQPACKET"},
};

const SocketType *typeOfBox(int box) {
  for (const SocketType &t : kTypes)
    if (t.box == box) return &t;
  return nullptr;
}

const SocketType *typeOfHost(int host) {
  for (const SocketType &t : kTypes)
    if (t.host == host) return &t;
  return nullptr;
}

int readInt(const void *value, int length, int &out) {
  // A longer value is accepted and its first four bytes are used. The copy avoids reading an int
  // through a pointer that may not be aligned for one.
  if (value == nullptr || length < static_cast<int>(sizeof(int32_t))) return -1;
  int32_t v;
  std::memcpy(&v, value, sizeof v);
  out = v;
  return 0;
}

// Socket-level option names of the box and their host counterparts.
int socketOption(int option) {
  switch (option) {
    case MC_SO_REUSEADDR: return SO_REUSEADDR;
    case MC_SO_KEEPALIVE: return SO_KEEPALIVE;
    case MC_SO_BROADCAST: return SO_BROADCAST;
    case MC_SO_LINGER: return SO_LINGER;
    case MC_SO_SNDBUF: return SO_SNDBUF;
    case MC_SO_RCVBUF: return SO_RCVBUF;
    case MC_SO_RCVTIMEO: return SO_RCVTIMEO;
    case MC_SO_ERROR: return SO_ERROR;
    case MC_SO_TYPE: return SO_TYPE;
    // No host option handled here is negative, so callers test for a result below zero to refuse
    // unknown options.
    default: return -1;
  }
}

int setSocketLevel(int fd, int option, const void *value, int length) {
  const int name = socketOption(option);
  // SO_ERROR and SO_TYPE can be read but not set, so they are turned away before the value is
  // looked at.
  if (name < 0 || name == SO_ERROR || name == SO_TYPE) return -1;
  if (name == SO_LINGER) {
    if (value == nullptr || length < 4) return -1;
    // The box passes linger as two 16-bit numbers, the switch and then the seconds, where the host
    // structure has two ints. The pair {1, 5} becomes l_onoff 1 and l_linger 5.
    uint16_t parts[2];
    std::memcpy(parts, value, sizeof parts);
    linger l{};
    l.l_onoff = parts[0] != 0;
    l.l_linger = parts[1];
    return systemResult(setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l));
  }
  int v;
  if (readInt(value, length, v) != 0) return -1;
  if (name == SO_RCVTIMEO) {
    timeval tv{};
    // The box gives milliseconds: 1500 becomes 1 second and 500000 microseconds. Zero or a
    // negative value leaves the structure at zero, which the host takes as no timeout.
    if (v > 0) {
      tv.tv_sec = v / 1000;
      tv.tv_usec = (v % 1000) * 1000;
    }
    return systemResult(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv));
  }
  return systemResult(setsockopt(fd, SOL_SOCKET, name, &v, sizeof v));
}

int setIPv4Level(int fd, int option, const void *value, int length) {
  if (option == MC_IP_MULTICAST_IF) {
    int ip;
    if (readInt(value, length, ip) != 0) return -1;
    in_addr address{};
    // The interface address arrives as a number in host byte order, like the two words of a
    // membership request below.
    address.s_addr = htonl(static_cast<uint32_t>(ip));
    return systemResult(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address));
  }
  if (option != MC_IP_ADD_MEMBERSHIP && option != MC_IP_DROP_MEMBERSHIP) return -1;
  if (value == nullptr || length < 8) return -1;
  // The first word is the group and the second the local interface.
  uint32_t words[2];
  std::memcpy(words, value, sizeof words);
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(words[0]);
  request.imr_interface.s_addr = htonl(words[1]);
  if (option == MC_IP_DROP_MEMBERSHIP)
    return systemResult(setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request));
  // Leaving a group has already returned above, so the loop and TTL settings that follow apply to
  // a join alone.
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) return failed();
  const int loop = 1;
  // The results of this call and the TTL call are ignored: the group is already joined, and a
  // failed extra setting does not turn that into an error. A TTL of zero or less in the
  // configuration keeps the host's default.
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  const int ttl = ktx::iniInt("ip-multicast-ttl");
  if (ttl > 0) setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  return 0;
}

int setIPv6Level(int fd, int option, const void *value, int length) {
  if (option != MC_IP_ADD_MEMBERSHIP && option != MC_IP_DROP_MEMBERSHIP) return -1;
  if (value == nullptr || length < static_cast<int>(sizeof(McSocketAddress))) return -1;
  // The value is a whole address structure, copied out for alignment, but its address bytes are
  // the sole part used. Version and port are not checked.
  McSocketAddress group;
  std::memcpy(&group, value, sizeof group);
  ipv6_mreq request{};
  std::memcpy(&request.ipv6mr_multiaddr, group.address, sizeof request.ipv6mr_multiaddr);
  // Interface 0 leaves the choice of interface to the host.
  request.ipv6mr_interface = 0;
  const int name = option == MC_IP_ADD_MEMBERSHIP ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP;
  if (setsockopt(fd, IPPROTO_IPV6, name, &request, sizeof request) != 0) return failed();
  if (option == MC_IP_ADD_MEMBERSHIP) {
    const int loop = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop);
    const int ttl = ktx::iniInt("ip-multicast-ttl");
    if (ttl > 0) setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl);
  }
  return 0;
}

}  // namespace

extern "C" int McSocket_open(int family, int type, int /*protocol*/) {
  int domain;
  if (family == MC_SOCKET_FAMILY_IPV4)
    domain = AF_INET;
  else if (family == MC_SOCKET_FAMILY_IPV6)
    domain = AF_INET6;
  else
    return -1;
  // Looked up before the host socket exists, so an unknown type leaves nothing to release.
  const SocketType *kind = typeOfBox(type);
  if (kind == nullptr) return -1;
  const int fd = socket(domain, kind->host | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed();
  const int index = takeSlot(fd);
  // With a full table the new descriptor would have no owner, so it is closed here. The log line
  // is still written and the call returns -1.
  if (index < 0) close(fd);
  ktx::log(7, "[ktx_socket_open] ret = %d socket = %d, type == %s\n", index, fd, kind->name);
  return index;
}

extern "C" int McSocket_close(int sock) {
  if (sock < 0 || sock >= MC_SOCKET_MAX) return -1;
  int fd;
  bool inUse;
  {
    // The index is given up in every case, even when the host reports an error, as the
    // host releases the descriptor anyway.
    std::lock_guard<std::mutex> hold(tableLock);
    Slot &slot = table[static_cast<size_t>(sock)];
    if (slot.fd < 0 || slot.closing) return -1;
    fd = slot.fd;
    inUse = slot.users > 0;
    // With calls inside, the slot is marked and keeps its descriptor for the last SocketUse to
    // close. With none, it is emptied at once and this function closes the descriptor below.
    if (inUse)
      slot.closing = true;
    else
      slot = Slot{};
  }
  if (inUse) {
    // Wakes the calls blocked on this socket (close alone does not); the last of them
    // closes the descriptor.
    shutdown(fd, SHUT_RDWR);
    return 0;
  }
  return systemResult(close(fd));
}

extern "C" int McSocket_shutdown(int sock, int how) {
  const SocketUse use(sock);
  const int fd = use.fd;
  int mode;
  // The box counts the modes from 1 while the host's SHUT_RD is 0, so the number cannot be handed
  // on as it is.
  switch (how) {
    case 1: mode = SHUT_RD; break;
    case 2: mode = SHUT_WR; break;
    case 3: mode = SHUT_RDWR; break;
    default: return -1;
  }
  if (fd < 0) return -1;
  return systemResult(shutdown(fd, mode));
}

extern "C" int McSocket_bind(int sock, const McSocketAddress *address) {
  const SocketUse use(sock);
  const int fd = use.fd;
  sockaddr_in sa;
  if (fd < 0 || !toSystem(address, sa)) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
    // Recorded before the log call, which may itself change errno.
    failed();
    ktx::log(7, "[ktx_socket_bind] bind addr failed!\n");
    return -1;
  }
  return 0;
}

extern "C" int McSocket_listen(int sock, int backlog) {
  const SocketUse use(sock);
  const int fd = use.fd;
  if (fd < 0) return -1;
  return systemResult(listen(fd, backlog));
}

extern "C" int McSocket_accept(int sock, McSocketAddress *address) {
  const SocketUse use(sock);
  const int fd = use.fd;
  // Checked before waiting, so a refused address does not take a connection off the queue and lose
  // it.
  if (fd < 0 || (address != nullptr && address->version != MC_SOCKET_ADDRESS_IPV4)) return -1;
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  int client;
  do {
    client = accept4(fd, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  if (client < 0) {
    failed();
    ktx::log(7, "WSA LAST ERROR %d \n", lastSocketError);
    return -1;
  }
  // The new connection gets its own slot, independent of the listening one. If the table is full
  // it is closed, so the peer sees it accepted and then dropped.
  const int index = takeSlot(client);
  if (index < 0) {
    close(client);
    return -1;
  }
  if (address != nullptr) fromSystem(peer, address);
  return index;
}

extern "C" int McSocket_connect(int sock, const McSocketAddress *address) {
  const SocketUse use(sock);
  const int fd = use.fd;
  sockaddr_in sa;
  if (fd < 0 || !toSystem(address, sa)) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) return 0;
  // A non-blocking socket whose connection is still under way also leaves here, with -1 and
  // EINPROGRESS as the last error; the caller can then poll for writing.
  if (errno != EINTR) return failed();
  // An interrupted connect goes on in the background: wait for its outcome.
  pollfd p{fd, POLLOUT, 0};
  while (poll(&p, 1, -1) < 0)
    if (errno != EINTR) return failed();
  // Becoming writable tells that the attempt has ended, not that it worked. SO_ERROR holds the
  // outcome, which is put into errno so that failed() records it like a direct failure.
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) {
    errno = error;
    return failed();
  }
  return 0;
}

extern "C" int McSocket_send(int sock, const void *buffer, int length, int flags) {
  const SocketUse use(sock);
  const int fd = use.fd;
  if (fd < 0 || buffer == nullptr || length < 0) return -1;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE instead of raising SIGPIPE,
    // which would end the process by default. The count returned can be smaller than length on a
    // stream.
    sent = send(fd, buffer, static_cast<size_t>(length), systemFlags(flags) | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? failed() : static_cast<int>(sent);
}

extern "C" int McSocket_sendto(int sock, const void *buffer, int length, int flags,
                               const McSocketAddress *address) {
  // Handed over before a SocketUse is made, since McSocket_send makes its own.
  if (address == nullptr) return McSocket_send(sock, buffer, length, flags);
  const SocketUse use(sock);
  const int fd = use.fd;
  sockaddr_in sa;
  if (fd < 0 || buffer == nullptr || length < 0 || !toSystem(address, sa)) return -1;
  ssize_t sent;
  do {
    sent = sendto(fd, buffer, static_cast<size_t>(length), systemFlags(flags) | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? failed() : static_cast<int>(sent);
}

extern "C" int McSocket_recv(int sock, void *buffer, int size, int flags) {
  return McSocket_recvfrom(sock, buffer, size, flags, nullptr);
}

extern "C" int McSocket_recvfrom(int sock, void *buffer, int size, int flags, McSocketAddress *address) {
  const SocketUse use(sock);
  const int fd = use.fd;
  if (fd < 0 || buffer == nullptr || size < 0) return -1;
  if (address != nullptr && address->version != MC_SOCKET_ADDRESS_IPV4) return -1;
  sockaddr_storage from{};
  socklen_t fromSize = sizeof from;
  ssize_t got;
  do {
    got = recvfrom(fd, buffer, static_cast<size_t>(size), systemFlags(flags),
                   reinterpret_cast<sockaddr *>(&from), &fromSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failed();
  // The sender is written only when data came and the host supplied an address. Otherwise, as at
  // the end of a stream, the caller's structure keeps its contents.
  if (address != nullptr && got > 0 && fromSize > 0) fromSystem(from, address);
  return static_cast<int>(got);
}

extern "C" int McSocket_setopt(int sock, int level, int option, const void *value, int length) {
  const SocketUse use(sock);
  const int fd = use.fd;
  if (fd < 0) return -1;
  switch (level) {
    case MC_SOL_SOCKET: return setSocketLevel(fd, option, value, length);
    case MC_SOL_IP: return setIPv4Level(fd, option, value, length);
    case MC_SOL_IPV6: return setIPv6Level(fd, option, value, length);
    default: return -1;
  }
}

extern "C" int McSocket_getopt(int sock, int level, int option, void *buffer, int *length) {
  const SocketUse use(sock);
  const int fd = use.fd;
  const int name = socketOption(option);
  if (fd < 0 || level != MC_SOL_SOCKET || name < 0 || buffer == nullptr || length == nullptr) return -1;
  if (name == SO_LINGER) {
    // On entry *length is the room in the buffer; on success it becomes the number of bytes
    // written.
    if (*length < 4) return -1;
    linger l{};
    socklen_t size = sizeof l;
    if (getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &size) != 0) return failed();
    const uint16_t parts[2] = {static_cast<uint16_t>(l.l_onoff), static_cast<uint16_t>(l.l_linger)};
    std::memcpy(buffer, parts, sizeof parts);
    *length = 4;
    return 0;
  }
  if (*length < static_cast<int>(sizeof(int32_t))) return -1;
  int32_t out;
  if (name == SO_RCVTIMEO) {
    timeval tv{};
    socklen_t size = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &size) != 0) return failed();
    // The reverse of the conversion when setting: 1 second and 500000 microseconds give 1500.
    out = static_cast<int32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  } else {
    int v = 0;
    socklen_t size = sizeof v;
    if (getsockopt(fd, SOL_SOCKET, name, &v, &size) != 0) return failed();
    out = v;
    if (name == SO_TYPE) {
      // Turns the host's type back into the box's number; a type missing from the table is
      // returned as the host gave it.
      if (const SocketType *kind = typeOfHost(v)) out = kind->box;
    } else if (name != SO_ERROR && name != SO_SNDBUF && name != SO_RCVBUF) {
      // The remaining options are switches, for which the host may report any non-zero number, so
      // they are reduced to 0 or 1. Error codes and buffer sizes keep their value; Linux reports
      // buffer sizes doubled from what was set.
      out = v != 0;
    }
  }
  std::memcpy(buffer, &out, sizeof out);
  *length = sizeof out;
  return 0;
}

extern "C" int McSocket_ioctl(int sock, int command, intptr_t argument) {
  const SocketUse use(sock);
  const int fd = use.fd;
  if (fd < 0 || command != MC_SOCKET_IOCTL_NONBLOCKING) return -1;
  // The current flags are read first so that changing O_NONBLOCK leaves the others as they were.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return failed();
  const int next = argument != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return systemResult(fcntl(fd, F_SETFL, next));
}

extern "C" int McSocket_getsockname(int sock, McSocketAddress *address) {
  const SocketUse use(sock);
  const int fd = use.fd;
  if (fd < 0 || address == nullptr || address->version != MC_SOCKET_ADDRESS_IPV4) return -1;
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) != 0) return failed();
  fromSystem(local, address);
  return 0;
}

extern "C" int McSocket_available(int sock, int *count) {
  const SocketUse use(sock);
  const int fd = use.fd;
  if (fd < 0 || count == nullptr) return -1;
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return failed();
  *count = n;
  return 0;
}

extern "C" int McSocket_nextDatagramSize(int sock) {
  const SocketUse use(sock);
  const int fd = use.fd;
  if (fd < 0) return -1;
  // With MSG_TRUNC a datagram socket reports the datagram's real length, however small the
  // buffer; MSG_PEEK leaves it queued.
  char byte;
  ssize_t size;
  do {
    // MSG_DONTWAIT makes an empty queue fail at once with EAGAIN instead of blocking. A queued
    // datagram of 1000 bytes gives 1000 although one byte is copied, and an empty datagram gives
    // 0.
    size = recv(fd, &byte, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  } while (size < 0 && errno == EINTR);
  return size < 0 ? failed() : static_cast<int>(size);
}

extern "C" int McSocket_poll(McSocketPollRecord *records, int count, int timeoutMs) {
  if (records == nullptr || count <= 0) return -1;
  std::vector<pollfd> waits(static_cast<size_t>(count));
  // Holds a use for each watched socket until the function returns, so a close from another thread
  // wakes the wait instead of freeing a descriptor number that poll is still using.
  std::vector<SocketUse> uses;
  uses.reserve(static_cast<size_t>(count));
  bool wanted = false;
  for (int i = 0; i < count; ++i) {
    McSocketPollRecord &r = records[i];
    r.revents = 0;
    pollfd &p = waits[static_cast<size_t>(i)];
    // The host's poll skips negative descriptors, so records that ask for nothing can keep their
    // place and both arrays share the same index.
    p.fd = -1;
    if (r.events != 0) {
      uses.emplace_back(r.sock);
      p.fd = uses.back().fd;
    }
    p.events = 0;
    p.revents = 0;
    if (r.events & MC_SOCKET_POLL_READ) p.events |= POLLIN;
    if (r.events & MC_SOCKET_POLL_WRITE) p.events |= POLLOUT;
    if (r.events & MC_SOCKET_POLL_EXCEPT) p.events |= POLLPRI;
    if (r.events != 0) wanted = true;
  }
  if (!wanted) return -1;

  // An index without a socket is reported at once, without waiting.
  bool bad = false;
  for (int i = 0; i < count; ++i)
    if (records[i].events != 0 && waits[static_cast<size_t>(i)].fd < 0) {
      records[i].revents = MC_SOCKET_POLL_EXCEPT;
      bad = true;
    }
  int ready;
  do {
    // With a bad index the others are still polled once, with timeout 0, so sockets already ready
    // are reported in the same call. Any negative timeout waits without limit.
    ready = poll(waits.data(), waits.size(), bad ? 0 : (timeoutMs < 0 ? -1 : timeoutMs));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return failed();
  for (int i = 0; i < count; ++i) {
    const pollfd &p = waits[static_cast<size_t>(i)];
    McSocketPollRecord &r = records[i];
    // Leaves the mark set above for a bad index, and the zero of a record that asked for nothing.
    if (p.fd < 0) continue;
    uint32_t got = 0;
    // A hang-up counts as readable because recv then returns without blocking. An error sets all
    // three bits, so whichever the caller waits for, it wakes and finds the error on its next
    // call.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) got |= MC_SOCKET_POLL_READ;
    if (p.revents & (POLLOUT | POLLERR)) got |= MC_SOCKET_POLL_WRITE;
    if (p.revents & (POLLPRI | POLLERR)) got |= MC_SOCKET_POLL_EXCEPT;
    // Cut down to what was asked for: POLLERR on a record that wants writing alone gives just the
    // write bit.
    r.revents = got & r.events;
  }
  // Zero covers both a timeout and ready sockets; the caller tells them apart by looking at
  // revents.
  return 0;
}

// Gives the host's errno number from this thread's last recorded failure. Reading does not reset
// it, so it means something only after a call that returned -1.
extern "C" int McSocket_getLastError(void) { return lastSocketError; }
