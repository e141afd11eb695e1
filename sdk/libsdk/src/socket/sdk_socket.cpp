// The SDK socket table: 64 stable ids over the OS layer's 16 sockets.
#include "sdk_socket.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/sdk_lib_log.h"

namespace {

struct Entry {
  McSocketAddress address{};  // family set at open; address and port from the last call
  int os = -1;                // the OS layer's socket index
  int id = 0;                 // 1..64 while in use, 0 when free
};

std::array<Entry, SDK_SOCKET_MAX> table;
// Guards claiming and freeing entries; the calls on one id are made by one thread at a time.
std::mutex tableLock;

// Takes the lowest free entry for `family`; -1 when all are in use.
int claim(uint16_t family) {
  std::lock_guard hold(tableLock);
  for (size_t i = 0; i < table.size(); ++i) {
    Entry &e = table[i];
    if (e.id != 0) continue;
    e = Entry{};
    e.address.family = family;
    e.id = static_cast<int>(i) + 1;
    return static_cast<int>(i);
  }
  return -1;
}

void release(Entry &e) {
  std::lock_guard hold(tableLock);
  e = Entry{};
}

// The entry of a valid id in use, or null.
Entry *lookup(int id) {
  if (id < 1 || id > SDK_SOCKET_MAX) return nullptr;
  std::lock_guard hold(tableLock);
  Entry &e = table[static_cast<size_t>(id - 1)];
  return e.id == id ? &e : nullptr;
}

// The id's stored address record, read and written under the table's lock, so that a
// receive on one thread and a send on another never touch it at the same time.
McSocketAddress loadAddress(const Entry &e) {
  std::lock_guard hold(tableLock);
  return e.address;
}
void storeAddress(Entry &e, const McSocketAddress &address) {
  std::lock_guard hold(tableLock);
  e.address = address;
}

void toEntry(const SdkSocketAddress *in, uint16_t port, McSocketAddress &out) {
  if (in != nullptr) {
    std::memcpy(out.padding, in->reserved, sizeof out.padding);
    if (in->version == 6) {
      out.version = 6;
      std::memcpy(out.address, in->address, sizeof out.address);
    } else {
      out.version = MC_SOCKET_ADDRESS_IPV4;
      std::memcpy(out.address, in->address, sizeof(uint32_t));
    }
  }
  out.port = port;
}

void fromEntry(const McSocketAddress &in, SdkSocketAddress *out) {
  if (out == nullptr) return;
  std::memcpy(out->reserved, in.padding, sizeof out->reserved);
  if (in.version == 6) {
    out->version = 6;
    std::memcpy(out->address, in.address, sizeof out->address);
  } else {
    out->version = 4;
    std::memcpy(out->address, in.address, sizeof(uint32_t));
  }
}

int mapKind(int kind) {
  switch (kind) {
    case 2:
    case 4: return MC_SOCKET_DGRAM;
    case 5: return MC_SOCKET_RAW;
    default: return MC_SOCKET_STREAM;
  }
}

int mapLevel(int level) {
  return level == MC_SOL_IP || level == MC_SOL_IPV6 ? level : MC_SOL_SOCKET;
}

int mapOption(int option) {
  switch (option) {
    case MC_SO_REUSEADDR:
    case MC_SO_KEEPALIVE:
    case MC_SO_BROADCAST:
    case MC_SO_LINGER:
    case MC_SO_SNDBUF:
    case MC_SO_RCVBUF:
    case MC_IP_ADD_MEMBERSHIP:
    case MC_IP_DROP_MEMBERSHIP: return option;
    default: return 0;  // refused by the OS layer
  }
}

}  // namespace

extern "C" {

int network_socket_open(int family, int kind, int protocol) {
  const uint16_t fam = family == MC_SOCKET_FAMILY_IPV6 ? MC_SOCKET_FAMILY_IPV6 : MC_SOCKET_FAMILY_IPV4;
  const int type = mapKind(kind);
  const int proto = protocol == 0xffff ? 0xffff : 0;
  const int index = claim(fam);
  if (index < 0) return 0;
  Entry &e = table[static_cast<size_t>(index)];
  e.os = McSocket_open(fam, type, proto);
  const int id = index + 1;
  LIBSDK_LOG(7, "[network_socket_open] ret = %d skt = %d, type == %d\n", e.os < 0 ? 0 : id, e.os, kind);
  if (e.os < 0) {
    release(e);
    return 0;
  }
  return id;
}

int network_socket_bind(int id, const SdkSocketAddress *address, uint16_t port) {
  Entry *e = lookup(id);
  if (e == nullptr) return -1;
  McSocketAddress local = loadAddress(*e);
  toEntry(address, port, local);
  storeAddress(*e, local);
  const int ret = McSocket_bind(e->os, &local);
  sdk_printf("[socket][bind] socket = %d, ret = %d\n", id, ret);
  return ret;
}

int network_socket_listen(int id, int backlog) {
  Entry *e = lookup(id);
  return e ? McSocket_listen(e->os, backlog) : -1;
}

int network_socket_accept(int id, SdkSocketAddress *address, uint16_t *port) {
  Entry *listener = lookup(id);
  if (listener == nullptr) return 0;
  toEntry(address, port ? *port : listener->address.port, listener->address);
  const int index = claim(listener->address.family);
  if (index < 0) return 0;
  Entry &e = table[static_cast<size_t>(index)];
  e.os = McSocket_accept(listener->os, &listener->address);
  if (e.os < 0) {
    release(e);
    return 0;
  }
  e.address.port = listener->address.port;
  fromEntry(listener->address, address);
  if (port) *port = listener->address.port;
  return index + 1;
}

int network_socket_connect(int id, const SdkSocketAddress *address, uint16_t port) {
  Entry *e = lookup(id);
  if (e == nullptr) return -1;
  McSocketAddress local = loadAddress(*e);
  toEntry(address, port, local);
  storeAddress(*e, local);
  return McSocket_connect(e->os, &local);
}

int network_socket_send(int id, const void *buffer, int length, int flags) {
  Entry *e = lookup(id);
  return e ? McSocket_send(e->os, buffer, length, flags) : -1;
}

int network_socket_sendto(int id, const void *buffer, int length, int flags,
                          const SdkSocketAddress *address, uint16_t port) {
  Entry *e = lookup(id);
  if (e == nullptr) return -1;
  McSocketAddress local = loadAddress(*e);
  toEntry(address, port, local);
  storeAddress(*e, local);
  return McSocket_sendto(e->os, buffer, length, flags, &local);
}

int network_socket_recv(int id, void *buffer, int size, int flags) {
  Entry *e = lookup(id);
  return e ? McSocket_recv(e->os, buffer, size, flags) : -1;
}

int network_socket_recvfrom(int id, void *buffer, int size, int flags, SdkSocketAddress *address,
                            uint16_t *port) {
  Entry *e = lookup(id);
  if (e == nullptr) return -1;
  McSocketAddress local = loadAddress(*e);
  if (address != nullptr || port != nullptr) toEntry(address, port ? *port : local.port, local);
  const int ret = McSocket_recvfrom(e->os, buffer, size, flags, &local);
  storeAddress(*e, local);
  if (port) *port = local.port;
  fromEntry(local, address);
  return ret;
}

int network_socket_select(int highest, SdkSocketSet *readSet, SdkSocketSet *writeSet,
                          SdkSocketSet *exceptSet, int timeoutMs) {
  std::vector<McSocketPollRecord> records;
  std::vector<int> ids;
  const int last = highest < SDK_SOCKET_MAX ? highest : SDK_SOCKET_MAX;
  for (int id = 1; id <= last; ++id) {
    const Entry *e = lookup(id);
    if (e == nullptr) continue;
    uint16_t events = 0;
    if (readSet && SdkSocketSet_has(readSet, id)) events |= MC_SOCKET_POLL_READ;
    if (writeSet && SdkSocketSet_has(writeSet, id)) events |= MC_SOCKET_POLL_WRITE;
    if (exceptSet && SdkSocketSet_has(exceptSet, id)) events |= MC_SOCKET_POLL_EXCEPT;
    if (events == 0) continue;
    McSocketPollRecord r{};
    r.sock = e->os;
    r.events = events;
    records.push_back(r);
    ids.push_back(id);
  }
  const int ret = records.empty()
                      ? -1
                      : McSocket_poll(records.data(), static_cast<int>(records.size()), timeoutMs);
  for (SdkSocketSet *set : {readSet, writeSet, exceptSet})
    if (set) SdkSocketSet_clear(set);
  for (size_t i = 0; i < records.size(); ++i) {
    const uint32_t got = records[i].revents;
    if (readSet && (got & MC_SOCKET_POLL_READ)) SdkSocketSet_add(readSet, ids[i]);
    if (writeSet && (got & MC_SOCKET_POLL_WRITE)) SdkSocketSet_add(writeSet, ids[i]);
    if (exceptSet && (got & MC_SOCKET_POLL_EXCEPT)) SdkSocketSet_add(exceptSet, ids[i]);
  }
  return ret;
}

int network_socket_setsockopt(int id, int level, int option, const void *value, int length) {
  Entry *e = lookup(id);
  if (e == nullptr) return -1;
  LIBSDK_LOG(7, "[network_socket_setsockopt] id = %d skt = %d\n", id, e->os);
  const int lvl = mapLevel(level);
  const int opt = mapOption(option);
  const bool membership = opt == MC_IP_ADD_MEMBERSHIP || opt == MC_IP_DROP_MEMBERSHIP;
  if (membership && lvl == MC_SOL_IP) {
    // {group, interface}, two host-order words.
    if (value == nullptr || length < 8) return -1;
    uint32_t words[2];
    std::memcpy(words, value, sizeof words);
    if (opt == MC_IP_ADD_MEMBERSHIP)
      sdk_printf("[socket][network_socket_setsockopt] socket = %d, 0x%x 0x%x 0x%x 0x%x 0x%x\n", id,
                 words[0], words[1], words[0], words[1],
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(words)));
    return McSocket_setopt(e->os, lvl, opt, words, sizeof words);
  }
  if (membership && lvl == MC_SOL_IPV6) {
    // The group's SdkSocketAddress becomes the OS layer's address record, in a cleared
    // 40-byte buffer.
    if (value == nullptr || length < static_cast<int>(sizeof(SdkSocketAddress))) return -1;
    SdkSocketAddress group;
    std::memcpy(&group, value, sizeof group);
    union {
      McSocketAddress record;
      uint8_t bytes[40];
    } buffer{};
    buffer.record.family = MC_SOCKET_FAMILY_IPV6;
    toEntry(&group, 0, buffer.record);
    return McSocket_setopt(e->os, lvl, opt, buffer.bytes, sizeof buffer.bytes);
  }
  return McSocket_setopt(e->os, lvl, opt, value, length);
}

int network_socket_getsockopt(int id, int level, int option, void *buffer, int *length) {
  Entry *e = lookup(id);
  // The pending error can be read, never set.
  const int opt = option == MC_SO_ERROR ? option : mapOption(option);
  return e ? McSocket_getopt(e->os, mapLevel(level), opt, buffer, length) : -1;
}

int network_socket_next_datagram_size(int id) {
  Entry *e = lookup(id);
  return e ? McSocket_nextDatagramSize(e->os) : -1;
}

int network_socket_ioctl(int id, int command, intptr_t argument) {
  Entry *e = lookup(id);
  if (e == nullptr || command != MC_SOCKET_IOCTL_NONBLOCKING || argument == 0) return -1;
  return McSocket_ioctl(e->os, command, argument);
}

int network_socket_shutdown(int id, int how) {
  Entry *e = lookup(id);
  return e ? McSocket_shutdown(e->os, how) : -1;
}

int network_socket_close(int id) {
  Entry *e = lookup(id);
  if (e == nullptr) return -1;
  LIBSDK_LOG(7, "[network_socket_close] id = %d skt = %d\n", id, e->os);
  McSocket_close(e->os);
  release(*e);
  return 0;
}

int network_socket_getsockname(int id, SdkSocketAddress * /*address*/, uint16_t * /*port*/) {
  (void)lookup(id);
  return -1;
}

int network_socket_get_local_address(int id, McSocketAddress *address) {
  Entry *e = lookup(id);
  return e ? McSocket_getsockname(e->os, address) : -1;
}

int network_socket_get_max(void) { return SDK_SOCKET_MAX; }

}  // extern "C"
