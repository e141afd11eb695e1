// The multicast announcement listener: one datagram socket of the socket manager joined to
// 224.1.1.1:9998; every datagram is an IP upgrade description, checked at once.
//
// Threads: create and delete run on the middleware thread, the notification (and the check it
// runs) on the socket manager's loop. The listener lock is held by the notification for its
// whole run and by the delete while it takes the record out; the delete then closes the socket
// outside the lock (the close waits for a notification under way), so no notification ever
// sees a freed buffer. Lock order: listener lock, then the check lock.
#include "loader_log.h"
#include "loader_module.h"
#include "loader_parts_internal.h"
#include "iploader.h"
#include "sys_socket_manager.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kGroup = 0xE0010101;  // 224.1.1.1
constexpr int kPort = 9998;
constexpr uint32_t kBufferSize = 65536;
constexpr int kSocketMessage = 4;

struct MulticastIpLoader {
  int32_t socket = -1;
  std::unique_ptr<char[]> buffer;
  uint32_t buffer_size = 0;
  SdkSocketAddress local_address{};
  int32_t sender_length = 0;
  SdkSocketAddress sender_address{};
  uint16_t sender_port = 0;
};

std::mutex g_lock;                      // the listener lock
MulticastIpLoader *g_listener = nullptr;  // under g_lock

void failedReturn(long line) { sdk_printf("%s(%ld) : failed return!\n", __FILE__, line); }

// {group, interface} of the membership controls, in host order as the socket layer takes it.
void membership(const MulticastIpLoader &l, uint32_t request[2]) {
  request[0] = kGroup;
  request[1] = SdkSocketAddress_getIPv4(&l.local_address);
}

int openSocket(MulticastIpLoader &l);

}  // namespace

int Multicast_receiveStep(char *buffer, uint32_t size, const MulticastReceive &receive) {
  if (!buffer || size < 2) return -2;
  std::memset(buffer, 0, size);
  const int got = receive(buffer, static_cast<int>(size - 1));
  if (got <= 0) {
    sdk_printf("[Multicast_IPLoadersockNotify] recvfrom data failed!\n");
    return -2;
  }
  buffer[size - 1] = '\0';
  const int result = IpLoader_checkAndNotify(buffer);
  LOADER_LOG(7, "[Multicast_IPLoadersockNotify] %d bytes checked: %d\n", got, result);
  return result;
}

int Multicast_testSocket() {
  std::lock_guard hold(g_lock);
  return g_listener ? g_listener->socket : -1;
}

extern "C" {

int Multicast_IPLoadersockNotify(void *owner, int message, int kind, int) {
  std::lock_guard hold(g_lock);
  MulticastIpLoader *l = g_listener;
  if (!l || owner != l) {
    failedReturn(__LINE__);
    return -1;
  }
  if (message != kSocketMessage) return 0;
  if (kind == SOCKET_EVENT_TYPE_CLOSE) {
    if (l->socket > 0) SysSocketManager_close(l->socket);
    l->socket = -1;
  } else if (kind == SOCKET_EVENT_TYPE_READ && l->buffer && l->socket > 0) {
    Multicast_receiveStep(l->buffer.get(), l->buffer_size, [l](char *into, int length) {
      l->sender_address = SdkSocketAddress{};
      l->sender_address.version = 4;
      const int got = SysSocketManager_recvfrom(l->socket, into, length, 0, &l->sender_address, &l->sender_port);
      l->sender_length = got > 0 ? static_cast<int32_t>(sizeof l->sender_address) : 0;
      return got;
    });
  }
  return 0;
}

int Multicast_Socket_Destroy(void *record) {
  auto *l = static_cast<MulticastIpLoader *>(record);
  if (!l) return -1;
  if (l->socket > 0) {
    uint32_t request[2];
    membership(*l, request);
    SysSocketManager_ioctl(l->socket, MC_SOL_IP, MC_IP_DROP_MEMBERSHIP, request, sizeof request);
    SysSocketManager_close(l->socket);
  }
  l->socket = -1;
  return 0;
}

int Multicast_Socket_Create(void *record) {
  auto *l = static_cast<MulticastIpLoader *>(record);
  return l ? openSocket(*l) : -1;
}

int Multicast_IPLoaderNew(void) {
  {
    std::lock_guard hold(g_lock);
    if (g_listener) {
      LOADER_LOG(7, "[Multicast_IPLoaderNew] the listener is running already.\n");
      return 0;
    }
  }
  auto *l = new (std::nothrow) MulticastIpLoader{};
  if (!l) {
    sdk_printf("[Multicast_IPLoaderNew] malloc handle failed!\n");
    sdk_printf("[Multicast_IPLoaderNew] Error quit!\n");
    return -1;
  }
  l->buffer.reset(new (std::nothrow) char[kBufferSize]());
  if (!l->buffer) {
    sdk_printf("[Multicast_IPLoaderNew] malloc buffer failed!\n");
    sdk_printf("[Multicast_IPLoaderNew] Error quit!\n");
    delete l;
    return -1;
  }
  l->buffer_size = kBufferSize;
  // Published before the open: the first notification may come as soon as the group is joined.
  {
    std::lock_guard hold(g_lock);
    g_listener = l;
  }
  if (openSocket(*l) != 0) {
    {
      std::lock_guard hold(g_lock);
      g_listener = nullptr;
    }
    Multicast_Socket_Destroy(l);
    delete l;
    sdk_printf("[Multicast_IPLoaderNew] create socket failed!\n");
    sdk_printf("[Multicast_IPLoaderNew] Error quit!\n");
    return -1;
  }
  return 0;
}

void Multicast_IPLoaderDelete(int) {
  MulticastIpLoader *l = nullptr;
  {
    std::lock_guard hold(g_lock);
    l = g_listener;
    g_listener = nullptr;
  }
  if (!l) {
    failedReturn(__LINE__);
    return;
  }
  // Outside the lock: the close waits for a notification under way, which holds it.
  Multicast_Socket_Destroy(l);
  l->buffer_size = 0;
  l->buffer.reset();
  delete l;
}

}  // extern "C"

namespace {

int openSocket(MulticastIpLoader &l) {
  SdkSocketAddress_setIPv4(&l.local_address, 0);
  SockParam param{};
  param.user = &l;
  param.callback = Multicast_IPLoadersockNotify;
  param.family = 2;
  param.flags = 3;
  const int id = SysSocketManager_open(nullptr, 0, SOCKET_TYPE_DATAGRAM, &param);
  if (id <= 0) {
    sdk_printf("[Multicast_Socket_Create] uvo_socket_open failed !\n");
    l.socket = -1;
    return -1;
  }
  {
    std::lock_guard hold(g_lock);
    l.socket = id;
  }
  // The socket of a listener just deleted may still be closing on the socket thread: a page
  // that stops and starts the listener again must still be able to bind the port.
  const int32_t reuse = 1;
  SysSocketManager_ioctl(id, MC_SOL_SOCKET, MC_SO_REUSEADDR, &reuse, sizeof reuse);
  if (SysSocketManager_bind(id, &l.local_address, kPort) != 0) {
    sdk_printf("[Multicast_Socket_Create] uvo_socket_bind failed!\n");
  } else {
    uint32_t request[2];
    membership(l, request);
    if (SysSocketManager_ioctl(id, MC_SOL_IP, MC_IP_ADD_MEMBERSHIP, request, sizeof request) == 0) return 0;
    sdk_printf("[Multicast_Socket_Create] TAVRIX_IP_ADD_MEMBERSHIP failed!\n");
  }
  uint32_t request[2];
  membership(l, request);
  SysSocketManager_ioctl(id, MC_SOL_IP, MC_IP_DROP_MEMBERSHIP, request, sizeof request);
  SysSocketManager_close(id);
  std::lock_guard hold(g_lock);
  l.socket = -1;
  return -1;
}

}  // namespace
