// The socket interface: every call finds the process-wide manager, looks its item up under the
// item lock, and releases the lock before it touches the network (the open excepted), so that
// no caller stalls "RTPC" behind a socket call.
#include <algorithm>
#include <cstring>

#include "mc_thread.h"
#include "osi_socket.h"
#include "rtsock_internal.h"
#include "sdk_ini_ms.h"
#include "sdk_os.h"
#include "sdk_print.h"

#include "rtsock_log.h"

namespace rtsock {
namespace {

constexpr int kSocketLevel = 0xffff;
constexpr int kOptionReuse = 4;
constexpr int kOptionReceiveBuffer = 4098;
constexpr int kOptionJoin = 12;
constexpr int kOptionLeave = 13;
constexpr int kReceiveBuffer = 262144;
constexpr int kIoctlNonBlocking = 16;
constexpr int kSendWindowMs = 1000;
constexpr int kPartialWrites = 10;
// Every open waits this long after taking its item; config.ini's "rtsock-open-wait-ms"
// shortens it for tests that open many sessions.
constexpr const char *kOpenWaitKey = "rtsock-open-wait-ms";
constexpr long long kOpenWaitMs = 50;
constexpr long long kOpenWaitMaxMs = 60000;

// The one IPv4 group joined last, kept across items (0: none); joins and leaves come from the
// transport-stream player alone.
std::atomic<uint32_t> g_recordedGroup{0};

// The manager, or null with the failure line for a missing manager or an id below 100.
RtsockMgr *managerFor(int id) {
  RtsockMgr *mgr = manager();
  if (!mgr || id < RTSOCK_MIN_ID) {
    RTSOCK_FAILED_RETURN();
    return nullptr;
  }
  return mgr;
}

// The socket of a usable item (in use, not failed), or 0; `found` tells whether the id had an
// item at all.
int usableSocket(RtsockMgr *mgr, int id, bool *found = nullptr, RtsockItem **out = nullptr) {
  RtsockItem *item = rtsock_mgr_open_item(mgr, id);
  if (found) *found = item != nullptr;
  if (out) *out = item;
  return item && !item->failed ? item->sockId : 0;
}

// The socket of a usable item for a call whose arguments are all given (`argumentsGiven`), the
// item's family into `family` when asked; 0 when there is none (the failure line logged for
// a missing manager, a low id or a missing argument).
int callSocket(int id, bool argumentsGiven, uint8_t *family = nullptr) {
  RtsockMgr *mgr = managerFor(id);
  if (!mgr) return 0;
  if (!argumentsGiven) {
    RTSOCK_FAILED_RETURN();
    return 0;
  }
  ItemLock hold(mgr);
  RtsockItem *item = nullptr;
  const int sock = usableSocket(mgr, id, nullptr, &item);
  if (item && family) *family = item->family;
  return sock;
}

template <typename F>
int withItem(int id, F &&change) {
  RtsockMgr *mgr = managerFor(id);
  if (!mgr) return -1;
  ItemLock hold(mgr);
  RtsockItem *item = rtsock_mgr_open_item(mgr, id);
  if (!item) return -1;
  change(*item);
  return 0;
}

bool ipv4Group(const SdkSocketAddress *group) {
  if (group->version == 6) return true;
  const uint32_t first = SdkSocketAddress_getIPv4(group) >> 24;
  return first >= 224 && first <= 239;
}

uint32_t hostAddress() {
  uint32_t address = 0;
  Voip_OSI_GetLocalIp(&address);
  return address;
}

#define IPV4_PARTS(a) static_cast<int>((a) >> 24 & 0xFF), static_cast<int>((a) >> 16 & 0xFF), \
                      static_cast<int>((a) >> 8 & 0xFF), static_cast<int>((a) & 0xFF)

int dropMembership(int sock, const SdkSocketAddress &group, uint32_t ipv4Group) {
  if (group.version == 6) {
    unsigned char request[40] = {};
    std::memcpy(request, &group, sizeof group);
    return network_socket_setsockopt(sock, 1, kOptionLeave, request, sizeof request);
  }
  const uint32_t request[2] = {ipv4Group, hostAddress()};
  return network_socket_setsockopt(sock, 0, kOptionLeave, request, sizeof request);
}

}  // namespace
}  // namespace rtsock

using namespace rtsock;

extern "C" int rtsock_open(int transport, int family) {
  RtsockMgr *mgr = manager();
  if (!mgr || (transport != 0 && transport != 1)) {
    RTSOCK_FAILED_RETURN();
    return -1;
  }
  RTSOCK_LOG("[VOD][MISC][RTSOCK2][API] call rtsock_open in at time:%u\n", static_cast<unsigned>(nowMs()));
  int id = -1;
  int sock = 0;
  {
    ItemLock hold(mgr);
    RtsockItem *item = rtsock_mgr_open_item(mgr, -1);
    if (item) {
      sock = network_socket_open(family == 6 ? 23 : 2, transport == 0 ? 1 : 2, 0);
      item->sockId = sock;
      item->family = family == 6 ? 6 : 4;
      item->transport = static_cast<uint8_t>(transport);
      RTSOCK_LOG("[VOD][MISC][RTSOCK2][API][rtsock_open] item = 0x%x, item->sockId = %d\n",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(item)), sock);
      if (sock <= 0) {
        RTSOCK_ASSERT_FAILED();
        rtsock_mgr_close_item(mgr, item);
      } else {
        network_socket_ioctl(sock, kIoctlNonBlocking, 1);
        const int size = kReceiveBuffer;
        network_socket_setsockopt(sock, kSocketLevel, kOptionReceiveBuffer, &size, sizeof size);
        item->connect_start = 0;
        id = item->id;
      }
    }
  }
  McThread_sleep(static_cast<int>(std::min(sdk_ini_getMs(kOpenWaitKey, kOpenWaitMs), kOpenWaitMaxMs)));
  if (id < 0) return -1;
  RTSOCK_LOG("[PTL] call rtsock_open out index = %d, socket_id = %d\n", id, sock);
  return id;
}

extern "C" int rtsock_set_owner(int id, int owner, void *app_handle) {
  RtsockMgr *mgr = managerFor(id);
  if (!mgr) return -1;
  ItemLock hold(mgr);
  RtsockItem *item = rtsock_mgr_open_item(mgr, id);
  if (item && !item->failed) {
    item->owner = static_cast<uint16_t>(owner);
    item->app_handle = app_handle;
  } else {
    RTSOCK_ASSERT_FAILED();
  }
  return 0;
}

extern "C" int rtsock_set_kind(int id, int kind) {
  return withItem(id, [&](RtsockItem &item) { item.kind = static_cast<uint8_t>(kind); });
}

extern "C" int rtsock_set_data_buffer(int id, DataBuffer *pool) {
  return withItem(id, [&](RtsockItem &item) { item.pool = pool; });
}

extern "C" int rtsock_set_flow_control(int id, DataBufferQueue *queue, int threshold) {
  return withItem(id, [&](RtsockItem &item) {
    item.fc_queue = queue;
    item.fc_threshold = threshold;
  });
}

extern "C" int rtsock_set_recv_param(int id, int, int size, int flags) {
  return withItem(id, [&](RtsockItem &item) {
    if (size > 0) item.recv_size = size;
    if (flags & 1)
      item.flags |= kFlagTsPacketising;
    else
      item.flags &= ~kFlagTsPacketising;
  });
}

extern "C" int rtsock_set_peer(int id, const SdkSocketAddress *address, int port) {
  if (!address) {
    RTSOCK_FAILED_RETURN();
    return -1;
  }
  return withItem(id, [&](RtsockItem &item) {
    item.peer = *address;
    item.peer_port = static_cast<uint16_t>(port);
    item.has_peer = 1;
  });
}

extern "C" int rtsock_bind(int id, const SdkSocketAddress *address, int port) {
  RtsockMgr *mgr = managerFor(id);
  if (!mgr || !address) {
    if (mgr) RTSOCK_FAILED_RETURN();
    return -1;
  }
  RTSOCK_LOG("[RTSOCK] bind ip = 0x%x,port=%d.\n", SdkSocketAddress_getIPv4(address), port);
  int sock;
  {
    ItemLock hold(mgr);
    sock = usableSocket(mgr, id);
  }
  if (sock <= 0) {
    RTSOCK_ASSERT_FAILED();
    return -1;
  }
  const int one = 1;
  network_socket_setsockopt(sock, kSocketLevel, kOptionReuse, &one, sizeof one);
  const int rc = network_socket_bind(sock, address, static_cast<uint16_t>(port));
  if (rc < 0) RTSOCK_ASSERT_FAILED();
  if (rc == 0) {
    ItemLock hold(mgr);
    RtsockItem *item = rtsock_mgr_open_item(mgr, id);
    if (item && item->sockId == sock) item->bind_pending = 1;
  }
  return rc >= 0 ? 0 : -1;
}

extern "C" int rtsock_connect(int id, const SdkSocketAddress *address, int port) {
  RtsockMgr *mgr = managerFor(id);
  if (!mgr || !address) {
    if (mgr) RTSOCK_FAILED_RETURN();
    return -1;
  }
  int sock;
  bool found = false;
  {
    ItemLock hold(mgr);
    sock = usableSocket(mgr, id, &found);
  }
  if (!found) return -1;
  if (address->version == 6) {
    uint16_t g[8];
    std::memcpy(g, address->address, sizeof g);
    RTSOCK_LOG("[RTSOCK] connect ipv6 %x:%x:%x:%x:%x:%x:%x:%x\n", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
  } else {
    const uint32_t a = SdkSocketAddress_getIPv4(address);
    RTSOCK_LOG("[RTSOCK] connect ipv4:%d.%d.%d.%d,port:%d.idx:%d, time = %d\n", IPV4_PARTS(a), port, id,
               static_cast<int>(nowMs()));
  }
  const int rc = sock > 0 ? network_socket_connect(sock, address, static_cast<uint16_t>(port)) : -1;
  ItemLock hold(mgr);
  RtsockItem *item = rtsock_mgr_open_item(mgr, id);
  if (!item || item->sockId != sock || sock <= 0) return -1;
  if (item->transport == 0) {
    // A non-blocking connect is still under way: the poll reports its end or its time-out.
    item->connect_start = nowMs();
    if (!item->connect_start) item->connect_start = 1;
    item->connect_pending = 1;
    return 0;
  }
  // A connected datagram socket has nothing to wait for, so no connect clock runs for it.
  if (rc != 0) {
    RTSOCK_ASSERT_FAILED();
    return -1;
  }
  return 0;
}

extern "C" int rtsock_join_multicast(int id, const SdkSocketAddress *group) {
  RtsockMgr *mgr = managerFor(id);
  if (!mgr || !group || !ipv4Group(group)) {
    if (mgr) RTSOCK_FAILED_RETURN();
    return -1;
  }
  int sock;
  RtsockItem *item = nullptr;
  {
    ItemLock hold(mgr);
    sock = usableSocket(mgr, id, nullptr, &item);
  }
  if (sock <= 0) {
    RTSOCK_ASSERT_FAILED();
    return -1;
  }
  if (const uint32_t recorded = g_recordedGroup.load()) {
    SdkSocketAddress old;
    SdkSocketAddress_setIPv4(&old, recorded);
    const int rc = dropMembership(sock, old, recorded);
    const uint32_t host = hostAddress();
    RTSOCK_LOG("[RTSOCK] rtsock_leave_multicast ip:%d.%d.%d.%d,ret:%d.host ip:%d.%d.%d.%d\n", IPV4_PARTS(recorded), rc,
               IPV4_PARTS(host));
  }
  RTSOCK_LOG("[VOD][MISC][RTSOCK2][API][rtsock_join_multicast] item = 0x%x, item->sockId = %d\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(item)), sock);
  const int one = 1;
  network_socket_setsockopt(sock, kSocketLevel, kOptionReuse, &one, sizeof one);
  int rc;
  const uint32_t host = hostAddress();
  const uint32_t groupV4 = SdkSocketAddress_getIPv4(group);
  if (group->version == 6) {
    unsigned char request[40] = {};
    std::memcpy(request, group, sizeof *group);
    rc = network_socket_setsockopt(sock, 1, kOptionJoin, request, sizeof request);
  } else {
    const uint32_t request[2] = {groupV4, host};
    rc = network_socket_setsockopt(sock, 0, kOptionJoin, request, sizeof request);
  }
  if (rc < 0) {
    RTSOCK_ASSERT_FAILED();
    return -1;
  }
  ItemLock hold(mgr);
  RtsockItem *joined = rtsock_mgr_open_item(mgr, id);
  if (joined && joined->sockId == sock) joined->group = *group;
  if (group->version != 6) {
    g_recordedGroup = groupV4;
    RTSOCK_LOG("[RTSOCK] rtsock_join_multicast ip:%d.%d.%d.%d,ret:%d.host ip:%d.%d.%d.%d\n", IPV4_PARTS(groupV4), rc,
               IPV4_PARTS(host));
  }
  return 0;
}

extern "C" int rtsock_leave_multicast(int id, const SdkSocketAddress *) {
  RtsockMgr *mgr = managerFor(id);
  if (!mgr) return -1;
  int sock = 0;
  SdkSocketAddress group{};
  RtsockItem *item = nullptr;
  {
    ItemLock hold(mgr);
    item = rtsock_mgr_open_item(mgr, id);
    if (!item) {
      RTSOCK_ASSERT_FAILED();
      return -1;
    }
    if (item->failed) RTSOCK_ASSERT_FAILED();
    if (!item->failed && item->group.version != 0) {
      sock = item->sockId;
      group = item->group;
    }
  }
  if (sock > 0) {
    RTSOCK_LOG("[VOD][MISC][RTSOCK2][API][rtsock_leave_multicast] item = 0x%x, item->sockId = %d\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(item)), sock);
    dropMembership(sock, group, SdkSocketAddress_getIPv4(&group));
    if (group.version != 6) g_recordedGroup = 0;
  }
  {
    ItemLock hold(mgr);
    RtsockItem *left = rtsock_mgr_open_item(mgr, id);
    if (left) left->group = SdkSocketAddress{};
  }
  RTSOCK_LOG("[VOD][MISC][RTSOCK2][API] rtsock_leave_multicast tm=%d\n", static_cast<int>(nowMs()));
  return 0;
}

extern "C" int rtsock_send(int id, const void *bytes, int length, int flags) {
  const uint64_t start = nowMs();
  RTSOCK_LOG("[PTL] rtsock_send !\n");
  RtsockMgr *mgr = managerFor(id);
  if (!mgr || !bytes) {
    if (mgr) RTSOCK_FAILED_RETURN();
    return -1;
  }
  RTSOCK_LOG("[RTSOCK] rtsock_mgr_lock\n");
  int sock;
  {
    ItemLock hold(mgr);
    RTSOCK_LOG("[RTSOCK] rtsock_mgr_lock end\n");
    sock = usableSocket(mgr, id);
    RTSOCK_LOG("[RTSOCK][rtsock_send] sock_id = %d\n", sock);
  }
  if (sock <= 0) return -1;
  const auto *p = static_cast<const char *>(bytes);
  int left = length & 0xFFFF;
  int total = 0;
  int partials = kPartialWrites;
  int result = -2;  // not decided by a send yet
  while (result == -2 && partials > 0 && nowMs() - start < static_cast<uint64_t>(kSendWindowMs)) {
    SdkSocketSet read, write, except;
    SdkSocketSet_clear(&read);
    SdkSocketSet_clear(&write);
    SdkSocketSet_clear(&except);
    SdkSocketSet_add(&read, sock);
    SdkSocketSet_add(&write, sock);
    SdkSocketSet_add(&except, sock);
    if (network_socket_select(sock + 1, &read, &write, &except, 0) < 0) {
      RTSOCK_LOG("[PTL] rtsock_send select faild\n");
      sdk_os_sleep(10);
      continue;
    }
    if (!SdkSocketSet_has(&write, sock)) {
      sdk_os_sleep(10);
      continue;
    }
    const int n = network_socket_send(sock, p, left, flags);
    if (n > 0 && n < left) {
      total += n;
      p += n;
      left -= n;
      --partials;
      sdk_os_sleep(10);
      continue;
    }
    if (n < 0) {
      result = -1;
    } else {
      total += n;
      left -= n;
      result = total;
    }
  }
  if (result == -2) result = total;
  if (left > 0) RTSOCK_ASSERT_FAILED();
  RTSOCK_LOG("[PTL] rtsock_send end %d !\n", result);
  return result;
}

extern "C" int rtsock_sendto(int id, const void *bytes, int length, int flags, const SdkSocketAddress *address,
                             int port) {
  const int sock = callSocket(id, bytes && address);
  if (sock <= 0) return -1;
  return network_socket_sendto(sock, bytes, length & 0xFFFF, flags, address, static_cast<uint16_t>(port));
}

extern "C" int rtsock_recv(int id, void *buffer, int length, int flags) {
  const int sock = callSocket(id, buffer != nullptr);
  if (sock <= 0) return -1;
  return network_socket_recv(sock, buffer, length & 0xFFFF, flags);
}

extern "C" int rtsock_recvfrom(int id, void *buffer, int length, int flags, SdkSocketAddress *address, int *port) {
  uint8_t family = 4;
  const int sock = callSocket(id, buffer != nullptr, &family);
  if (sock <= 0) return -1;
  SdkSocketAddress from{};
  from.version = family;
  uint16_t fromPort = 0;
  const int n = network_socket_recvfrom(sock, buffer, length & 0xFFFF, flags, &from, &fromPort);
  if (n <= 0) return n;
  if (address) *address = from;
  if (port) *port = fromPort;
  if (family != 6) {
    RtsockMgr *live = manager();
    static thread_local uint64_t stamp = 0;
    if (live && every(stamp, 1000)) {
      const uint32_t a = SdkSocketAddress_getIPv4(&from);
      RTSOCK_LOG("[RTSOCK] rtsock_recvfrom ip:%d.%d.%d.%d,port:%d,ret:%d\n", IPV4_PARTS(a), fromPort, n);
    }
  }
  return n;
}

extern "C" int rtsock_close(int id) {
  RtsockMgr *mgr = managerFor(id);
  if (!mgr) return -1;
  RTSOCK_LOG("[VOD][MISC][RTSOCK2][API] rtsock_close index = %d\n", id);
  int sock;
  {
    ItemLock hold(mgr);
    RtsockItem *item = rtsock_mgr_open_item(mgr, id);
    if (!item) return -1;
    sock = item->sockId;
    RTSOCK_LOG("[VOD][MISC][RTSOCK2][API][rtsock_close] item = 0x%x, item->sockId = %d\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(item)), sock);
    rtsock_mgr_close_item(mgr, item);
  }
  return network_socket_close(sock);
}

extern "C" int rtsock_get_sock_id(int id) {
  RtsockMgr *mgr = managerFor(id);
  if (!mgr) return -1;
  ItemLock hold(mgr);
  RtsockItem *item = rtsock_mgr_open_item(mgr, id);
  return item ? item->sockId : -1;
}

extern "C" int rtsock_get_port(int id) {
  RtsockMgr *mgr = managerFor(id);
  if (!mgr) return -1;
  int sock;
  uint8_t family = 4;
  {
    ItemLock hold(mgr);
    RtsockItem *item = nullptr;
    sock = usableSocket(mgr, id, nullptr, &item);
    if (item) family = item->family;
  }
  RTSOCK_LOG("[VOD][MISC][RTSOCK2][API][rtsock_get_port] index = %d\n", id);
  if (sock <= 0 || family == 6) return -1;
  McSocketAddress local;
  McSocketAddress_setIPv4(&local, 0, 0);
  if (network_socket_get_local_address(sock, &local) != 0) return -1;
  RTSOCK_LOG("[VOD][MISC][RTSOCK2][API] addr = 0x%x, port = %d\n", McSocketAddress_getIPv4(&local), local.port);
  return local.port;
}
