// The network manager: the porting layer's notifications queued under "NETC", and a 200 ms
// pass on the creating thread's loop that posts each to the pages and hands it to its device.
//
// Threads: network_notify_func runs on the porting layer's threads and only queues (the DNS
// requests 256 and 257 are answered there at once). Everything else runs on the thread that
// called network_manager_init. "NETC" guards only the queue: a pass takes the whole queue
// under it and handles the messages after releasing it, so no other lock is ever taken while
// it is held. Exit first takes the callback away from the porting layer, which returns only
// once a callback in progress has returned, and only then frees the queue.
#include "netdev.h"
#include "netdev_log.h"

#include "mc_event.h"
#include "sdk_os.h"
#include "sdk_text.h"
#include "tavrix_porting.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

struct Message {
  int device;
  int code;
  uintptr_t p1;
  uintptr_t p2;
  Message *next;
};

struct NetworkManager {
  void *mutex = nullptr;
  Message *head = nullptr;
  int timerId = 0;
  int handlerId = 0;
  int count = 0;
};

std::atomic<NetworkManager *> g_manager{nullptr};

constexpr int kPassMs = 200;

// Notification kinds and the codes stored for them; kinds outside the map keep their number.
struct KindRange {
  int firstKind;
  int lastKind;
  int firstCode;
};
constexpr KindRange kKinds[] = {
    {0, 0, 5513},   {1, 1, 5500},   {2, 2, 5501},     {3, 3, 5502},   {4, 4, 5503},   {5, 5, 5504},
    {6, 6, 5505},   {7, 7, 5510},   {8, 8, 5511},     {9, 9, 5512},   {17, 17, 5520}, {18, 18, 5532},
    {19, 19, 5533}, {20, 20, 5506}, {21, 21, 5521},   {22, 22, 5523}, {23, 23, 5522}, {48, 48, 6500},
    {49, 49, 6501}, {64, 65, 6650}, {80, 88, 6700},   {96, 96, 6600}, {97, 97, 6601}, {98, 103, 6750},
};

void setTimer(NetworkManager *m, bool start, int period) {
  if (!start) {
    m->timerId = 0;
    return;
  }
  McEventTimer timer{};
  timer.loopId = McEventLoop_attachThread();
  timer.handlerId = m->handlerId;
  timer.repeat = 1;
  timer.delayMs = period;
  timer.user = reinterpret_cast<uintptr_t>(m);
  m->timerId = McEvent_addTimer(&timer);
}

void processOne(int device, int code, uintptr_t p1) {
  sdk_control_post_event(0, static_cast<uintptr_t>(code), p1);
  NETDEV_LOG(7, "[NETWORK][LINUX2]post event to page, type=%d, p1=%d.\n", code, static_cast<int>(p1));
  int32_t type = 0;
  tavrix_porting_network_ioctl(device, NETDEV_OP_GET_DEVICE_TYPE, &type);
  network_dispatchMessage(type, code, static_cast<intptr_t>(p1));
}

int procTimer(NetworkManager *m) {
  if (!m) return -1;
  sdk_os_mutex_lock(m->mutex);
  Message *list = m->head;
  if (!list) {
    if (m->count > 0)
      NETDEV_LOG(7, "[NETWORK][LINUX2]brellian_network_proc_timer but list null need process msg num %d\n", m->count);
    sdk_os_mutex_unlock(m->mutex);
    return -1;
  }
  m->head = nullptr;
  m->count = 0;
  // The messages are handled outside "NETC": the handlers call the porting layer, whose thread
  // may hold its own lock while it waits for "NETC" to queue the next notification.
  sdk_os_mutex_unlock(m->mutex);
  while (list) {
    Message *next = list->next;
    processOne(list->device, list->code, list->p1);
    std::free(list);
    list = next;
  }
  return 0;
}

int eventProc(uintptr_t user, int code, uintptr_t p1, uintptr_t) {
  auto *m = reinterpret_cast<NetworkManager *>(user);
  if (code != MC_EVENT_TIMER || !m || static_cast<int>(p1) != m->timerId || m->timerId == 0) return 0;
  procTimer(m);
  setTimer(m, true, kPassMs);
  return 0;
}

void freeQueue(NetworkManager *m) {
  Message *list = m->head;
  m->head = nullptr;
  m->count = 0;
  while (list) {
    Message *next = list->next;
    std::free(list);
    list = next;
  }
}

}  // namespace

extern "C" {

int network_notify_code(int kind) {
  for (const KindRange &r : kKinds)
    if (kind >= r.firstKind && kind <= r.lastKind) return r.firstCode + (kind - r.firstKind);
  return kind;
}

int network_notify_func(int device, int kind, uintptr_t p1, uintptr_t p2, uintptr_t) {
  if (kind == NETDEV_NOTIFY_SET_DNS) return tavrix_set_dns_server(static_cast<int>(p1), reinterpret_cast<const char *>(p2));
  if (kind == NETDEV_NOTIFY_GET_DNS) {
    // Kind 257 with a size of 0 or a null buffer: -1, nothing written.
    const int size = static_cast<int>(p1 & 0xFFFF);
    if (size == 0 || p2 == 0) return -1;
    return tavrix_get_dns_server(static_cast<int>(p1 >> 16), reinterpret_cast<char *>(p2), size);
  }
  NetworkManager *m = g_manager.load();
  if (!m) {
    NETDEV_LOG(7, "[NETWORK][LINUX2]no network manager\n");
    return -1;
  }
  auto *msg = static_cast<Message *>(std::calloc(1, sizeof(Message)));
  if (!msg) {
    NETDEV_LOG(1, "[NETWORK][LINUX2]malloc nsg ram failed\n");
    return -1;
  }
  msg->device = device;
  msg->code = network_notify_code(kind);
  msg->p1 = p1;
  msg->p2 = p2;
  sdk_os_mutex_lock(m->mutex);
  Message **tail = &m->head;
  while (*tail) tail = &(*tail)->next;
  *tail = msg;
  ++m->count;
  sdk_os_mutex_unlock(m->mutex);
  return 0;
}

int tavrix_device(int direction) {
  if (direction >= 0)
    NetworkDev_init();
  else
    NetworkDev_saveSettings();
  NETDEV_LOG(7, "[Network] tavrix_device end  IPAddress = %s\n", gLanSettings.item[0].ips[0].IPAddress);
  return 0;
}

int network_manager_init(void) {
  if (g_manager.load()) return 0;
  auto *m = new (std::nothrow) NetworkManager();
  if (!m) {
    tavrix_porting_debug_printf("malloc ram for mgr failed\n");
    return 0;
  }
  m->mutex = sdk_os_mutex_create("NETC");
  if (!m->mutex) {
    NETDEV_LOG(1, "[NETWORK][LINUX2]network_mgr->mutex mutex create fail %d !\n", 0);
    g_manager.store(m);
    return -1;
  }
  NETDEV_LOG(7, "[NETWORK][LINUX2]network_mgr->mutex mutex create success,mutex = %d\n",
             static_cast<int>(reinterpret_cast<uintptr_t>(m->mutex) & 0x7fffffff));
  tavrix_device(1);
  g_manager.store(m);
  tavrix_porting_network_set_notify(network_notify_func, 0);
  uvo_network_init_device();
  const McEventHandler handler = {reinterpret_cast<uintptr_t>(m), eventProc};
  m->handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  NETDEV_LOG(7, "[NETWORK][LINUX2][HANDLE] brellian_network_event_proc handleid: %d.\n", m->handlerId);
  setTimer(m, true, kPassMs);
  return 0;
}

void network_manager_exit(void) {
  NetworkManager *m = g_manager.load();
  if (!m) return;
  NETDEV_LOG(7, "JSNetworkInit exit.\n");
  // No callback runs after this returns, so the queue can be freed safely.
  tavrix_porting_network_set_notify(nullptr, 0);
  g_manager.store(nullptr);
  network_cleanup();
  tavrix_device(-1);
  if (m->timerId > 0) McEvent_removeTimer(m->timerId);
  if (m->handlerId) McEventLoop_removeHandler(m->handlerId);
  if (m->mutex) {
    sdk_os_mutex_lock(m->mutex);
    freeQueue(m);
    sdk_os_mutex_unlock(m->mutex);
    sdk_os_mutex_destroy(m->mutex);
  }
  delete m;
}

}  // extern "C"
