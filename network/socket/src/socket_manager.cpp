// The socket manager: its records, queues, the "socket" table's calls, and the socket loop
// that hands the socket thread's notices to the owners.
#include "socket_manager_internal.h"

#include "mc_event.h"
#include "sdk_module.h"
#include "sdk_os.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace sockmgr;

namespace {

std::atomic<Manager *> g_manager{nullptr};

const SocketInterface kTable = {
    SysSocketManager_open, SysSocketManager_close, SysSocketManager_recv,
    SysSocketManager_send, SysSocketManager_sendto,
};

Manager *manager() { return g_manager.load(std::memory_order_acquire); }

bool validHandle(int handle) { return handle >= 1 && handle <= kSockets; }

// A request carrying the record's socket, type, mode and peer.
SocketRequest requestOf(const SocketItem &item, int handle, int code, int subState) {
  SocketRequest r{};
  r.handle = handle;
  r.code = code;
  r.subState = subState;
  r.stamp = sdk_time_getMs();
  r.type = static_cast<uint8_t>(item.flags & SOCKET_ITEM_TYPE_MASK);
  r.mode = static_cast<uint8_t>((item.flags >> 10) & 0xFF);
  r.sdkId = item.sdkId;
  r.peer = item.peer;
  r.peerPort = item.peerPort;
  return r;
}

bool makeQueue(RequestQueue &q, int capacity, int owner) {
  q.entries = static_cast<SocketRequest *>(std::calloc(static_cast<size_t>(capacity), sizeof(SocketRequest)));
  if (q.entries == nullptr) return false;
  for (int i = 0; i < capacity; ++i) q.entries[i].handle = -1;
  q.capacity = capacity;
  q.owner = owner;
  return true;
}

void freeQueue(RequestQueue &q) {
  std::free(q.entries);
  q = RequestQueue{};
}

void timerEntry(void *arg) {
  auto *m = static_cast<Manager *>(arg);
  while (m->timerRun.load() == 1) {
    McEvent_send(m->loopId, m->handlerId, kTimerMessage, 0, static_cast<uintptr_t>(-1), nullptr);
    sdk_os_sleep(50);
  }
  m->timerRun.store(-1);
}

void loopEntry(void *arg) {
  auto *m = static_cast<Manager *>(arg);
  const int loopId = McEventLoop_attachThread();
  int handlerId = 0;
  if (loopId != 0) {
    const McEventHandler handler = {reinterpret_cast<uintptr_t>(m), SysSocketManager_event_proc};
    handlerId = McEventLoop_addHandlerToLoop(&handler, loopId, __FILE__, __LINE__);
    SOCKET_LOG(7, "[HANDLE] SysSocketManager_event_proc handleid: %d.\n", handlerId);
  }
  {
    std::lock_guard hold(m->readyLock);
    m->loopId = loopId;
    m->handlerId = handlerId;
    m->loopThreadId = std::this_thread::get_id();
    if (handlerId != 0) {
      m->timerRun.store(1);
      m->timerThread = McThread_create("socket-timer", 5, 0, timerEntry, m);
      if (m->timerThread == nullptr) m->timerRun.store(-1);
    }
    m->loopReady = true;
  }
  m->readyChanged.notify_all();
  if (handlerId == 0) {
    SOCKET_LOG(7, "[SOCKETMGR][init] socket loop not made\n");
    if (loopId != 0) McEventLoop_detachThread();
    return;
  }
  McEventLoop_run();
  McEventLoop_detachThread();
}

// Takes a record for an open: the handle or a negative code.
int openRecord(Manager *m, int family, const SdkSocketAddress *address, int port, int type,
               const SockParam *param) {
  sdk_printf("SysSocketManager_open0 0\n");
  if (m == nullptr || m->freeCount.load() <= 0) return -2;
  if (type != SOCKET_TYPE_STREAM && type != SOCKET_TYPE_DATAGRAM) return -3;
  if (family != 2 && family != 23) return -4;
  if (!lock(m->semItems)) {
    SOCKET_ASSERT_FAILED();
    return -1;
  }
  sdk_printf("SysSocketManager_open0 1\n");
  int index = -1;
  for (int i = 0; i < kSockets; ++i)
    if (m->items[i].sdkId < 0) {
      index = i;
      break;
    }
  if (index < 0) {
    unlock(m->semItems);
    return -5;
  }
  const int id = network_socket_open(family, type, param->protocol);
  if (id <= 0) {
    unlock(m->semItems);
    return -1;
  }
  sdk_printf("SysSocketManager_open0 2\n");
  if (network_socket_ioctl(id, MC_SOCKET_IOCTL_NONBLOCKING, 1) != 0) {
    network_socket_close(id);
    unlock(m->semItems);
    return -6;
  }
  SocketItem &item = m->items[index];
  item = SocketItem{};
  item.sdkId = id;
  item.family = family;
  if (address != nullptr) {
    item.peer = *address;
    item.peerPort = port;
  }
  item.timeoutMs = param->timeoutMs;
  item.reserved = param->reserved;
  item.queueIndex = param->queueIndex;
  item.flags = static_cast<uint32_t>(type) & SOCKET_ITEM_TYPE_MASK;
  item.callback = param->callback;
  item.user = param->user;
  item.ring = -1;
  m->generation[index].fetch_add(1);
  m->freeCount.fetch_sub(1);
  m->highestId = std::max(m->highestId, id);
  for (int r = 0; r < kSockets; ++r)
    if (m->ringInUse[r] == 0) {
      m->ringInUse[r] = 1;
      item.ring = r;
      break;
    }
  if (item.ring < 0) SOCKET_ASSERT_FAILED();
  item.readCount = 0;
  item.writeCount = 0;
  sdk_printf("SysSocketManager_open0 3\n");
  unlock(m->semItems);
  return index + 1;
}

// Reads a 1-, 2- or 4-byte time-out; 30,000 for any other length.
int32_t timeoutValue(const void *value, int length) {
  if (value == nullptr) return 30000;
  switch (length) {
    case 1: return *static_cast<const uint8_t *>(value);
    case 2: {
      uint16_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case 4: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    default: return 30000;
  }
}

int sendCommon(int handle, const void *buffer, int length, int flags,
               const SdkSocketAddress *address, int port, bool to) {
  Manager *m = manager();
  if (!validHandle(handle)) return -1;
  if (m == nullptr) return 0;
  if (!lock(m->semItems)) {
    SOCKET_ASSERT_FAILED();
    return 0;
  }
  const SocketItem &item = m->items[handle - 1];
  int sent = 0;
  if (item.sdkId >= 0 && buffer != nullptr && length > 0) {
    sent = to ? network_socket_sendto(item.sdkId, buffer, length, flags, address,
                                      static_cast<uint16_t>(port))
              : network_socket_send(item.sdkId, buffer, length, 0);
    if (sent > 0) {
      queueRequest(m, requestOf(item, handle, SOCK_REQ_READ, 2), true);
    } else {
      sent = 0;
      queueRequest(m, requestOf(item, handle, SOCK_REQ_SEND_RETRY, 1), true);
      if (!to)
        SOCKET_LOG(7, "[SOCKETMGR][send] WARNING!!! failed to send. sockfd = %d,len = %d\n", handle, length);
    }
  }
  unlock(m->semItems);
  return sent;
}

int recvCommon(int handle, void *buffer, int length, int flags, SdkSocketAddress *address,
               uint16_t *port, bool from) {
  Manager *m = manager();
  if (!validHandle(handle) || m == nullptr || buffer == nullptr || length < 0) return -1;
  if (!lock(m->semItems)) {
    SOCKET_ASSERT_FAILED();
    return -1;
  }
  SocketItem &item = m->items[handle - 1];
  int result = -1;
  if (item.sdkId < 0) {
    result = -1;
  } else if (item.ring >= 0) {
    const uint64_t size = static_cast<uint64_t>(ringSize(item.flags));
    const uint64_t available = item.writeCount - item.readCount;
    const uint64_t amount = std::min<uint64_t>(static_cast<uint64_t>(length), available);
    const uint8_t *ring = m->ringArea + static_cast<size_t>(item.ring) * SOCKET_RING_AREA;
    const uint64_t pos = item.readCount % size;
    const uint64_t first = std::min(amount, size - pos);
    std::memcpy(buffer, ring + pos, first);
    std::memcpy(static_cast<uint8_t *>(buffer) + first, ring, amount - first);
    item.readCount += amount;
    if (item.writeCount != item.readCount) postResponse(m, handle, SOCKET_EVENT_TYPE_READ);
    result = static_cast<int>(amount);
  } else {
    int got = from ? network_socket_recvfrom(item.sdkId, buffer, length, flags, address, port)
                   : network_socket_recv(item.sdkId, buffer, length, 0);
    if (got < 0) got = 0;
    result = got > 0 ? got : -1;
  }
  unlock(m->semItems);
  return result;
}

}  // namespace

namespace sockmgr {

bool lock(void *sem) { return sdk_os_sem_wait(sem, kLockWaitMs) == 0; }
void unlock(void *sem) { sdk_os_sem_post(sem); }

int ringSize(uint32_t flags) {
  return (flags & SOCKET_ITEM_TYPE_MASK) == SOCKET_TYPE_DATAGRAM ? SOCKET_RING_DATAGRAM : SOCKET_RING_AREA;
}

bool RequestQueue::push(const SocketRequest &r) {
  if (entries == nullptr || count >= capacity) return false;
  entries[tail] = r;
  tail = (tail + 1) % capacity;
  ++count;
  return true;
}

bool RequestQueue::pop(SocketRequest &out) {
  if (entries == nullptr || count == 0) return false;
  out = entries[head];
  entries[head].handle = -1;
  head = (head + 1) % capacity;
  --count;
  return true;
}

void RequestQueue::removeHandle(int handle) {
  if (entries == nullptr) return;
  const int n = count;
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    SocketRequest r;
    pop(r);
    if (r.handle != handle) {
      push(r);
      ++kept;
    }
  }
  (void)kept;
}

int RequestQueue::countHandle(int handle) const {
  int n = 0;
  for (int i = 0; i < count; ++i)
    if (entries[(head + i) % capacity].handle == handle) ++n;
  return n;
}

bool RequestQueue::holds(int handle, int code) const {
  for (int i = 0; i < count; ++i) {
    const SocketRequest &r = entries[(head + i) % capacity];
    if (r.handle == handle && r.code == code) return true;
  }
  return false;
}

bool queueRequest(Manager *m, const SocketRequest &r, bool once) {
  if (sdk_os_sem_wait(m->semRequests, kLockWaitMs) != 0) return false;
  const bool queued = (once && m->requests.holds(r.handle, r.code)) || m->requests.push(r);
  sdk_os_sem_post(m->semIdle);
  sdk_os_sem_post(m->semRequests);
  return queued;
}

void postResponse(Manager *m, int handle, int event) {
  if (sdk_os_sem_wait(m->semResponses, kLockWaitMs) != 0) return;
  RequestQueue &q = m->responses[m->defaultQueue];
  if (!q.holds(handle, event)) {
    SocketRequest r{};
    r.handle = handle;
    r.code = event;
    // The record's generation, so that the notice never reaches a later owner.
    r.stamp = m->generation[handle - 1].load();
    q.push(r);
  }
  sdk_os_sem_post(m->semResponses);
}

int64_t unreadBytes(Manager *m, int index) {
  if (!lock(m->semItems)) return 0;
  const SocketItem &item = m->items[index];
  const int64_t n = item.ring >= 0 ? static_cast<int64_t>(item.writeCount - item.readCount) : 0;
  unlock(m->semItems);
  return n;
}

int closeRecord(Manager *m, int index) {
  const int handle = index + 1;
  if (!lock(m->semItems)) {
    SOCKET_ASSERT_FAILED();
    return -1;
  }
  const bool open = m->items[index].sdkId >= 0;
  unlock(m->semItems);
  if (!open) return -1;
  if (sdk_os_sem_wait(m->semRequests, kLockWaitMs) == 0) {
    m->requests.removeHandle(handle);
    sdk_os_sem_post(m->semRequests);
  }
  if (sdk_os_sem_wait(m->semResponses, kLockWaitMs) == 0) {
    m->responses[m->defaultQueue].removeHandle(handle);
    sdk_os_sem_post(m->semResponses);
  }
  if (!lock(m->semItems)) {
    SOCKET_ASSERT_FAILED();
    return -1;
  }
  SocketItem &item = m->items[index];
  if (item.ring >= 0) {
    m->ringInUse[item.ring] = 0;
    item.ring = -1;
  }
  item.readCount = 0;
  item.writeCount = 0;
  const int id = item.sdkId;
  const int result = network_socket_close(id);
  item.sdkId = -1;
  item.flags = 0;
  item.callback = nullptr;
  item.user = nullptr;
  m->freeCount.fetch_add(1);
  unlock(m->semItems);
  return result;
}

}  // namespace sockmgr

extern "C" {

int SysSocketManager_init(void) {
  if (manager() != nullptr) return 0;
  auto *m = new (std::nothrow) Manager;
  if (m == nullptr) {
    SOCKET_LOG(7, "[SOCKETMGR][init] init failed!\n");
    return -1;
  }
  m->items = static_cast<SocketItem *>(std::calloc(kSockets, sizeof(SocketItem)));
  m->ringArea = static_cast<uint8_t *>(std::calloc(kSockets, SOCKET_RING_AREA));
  m->ringInUse = static_cast<uint8_t *>(std::calloc(kSockets, 1));
  m->list = static_cast<int *>(std::calloc(kSockets, sizeof(int)));
  if (m->items == nullptr || m->ringArea == nullptr || m->ringInUse == nullptr || m->list == nullptr) {
    SOCKET_LOG(7, "[SOCKETMGR][init] faile to allocate SocketItem list!\n");
  } else {
    for (int i = 0; i < kSockets; ++i) {
      m->items[i].sdkId = -1;
      m->items[i].ring = -1;
    }
  }
  if (!makeQueue(m->requests, kRequestCapacity, 0))
    SOCKET_LOG(7, "[SOCKETMGR][init] create request queue failed\n");
  if (!makeQueue(m->responses[0], kResponseCapacity, 1))
    SOCKET_LOG(7, "[SOCKETMGR][init] create response queue failed\n");

  m->semCache = sdk_os_sem_create("SCKC", 1, 0);
  if (m->semCache == nullptr) SOCKET_LOG(7, "[SOCKETMGR][init] create sem_cache failed\n");
  m->semItems = sdk_os_sem_create("SCKM", 1, 0);
  if (m->semItems == nullptr) SOCKET_LOG(7, "[SOCKETMGR][init] create semaphore failed\n");
  m->semRequests = sdk_os_sem_create("SKQ1", 1, 0);
  m->semResponses = sdk_os_sem_create("SKQ2", 1, 0);
  m->semIdle = sdk_os_sem_create("SCKI", 0, 0);
  if (m->semRequests == nullptr || m->semResponses == nullptr || m->semIdle == nullptr)
    SOCKET_LOG(7, "[SOCKETMGR][init] create sem queue failed\n");
  m->socketThread = sdk_os_thread_create("SCKT", SocketThread_proc, m, 17, 16384);

  SdkModule record{};
  record.instance = m;
  record.table = const_cast<SocketInterface *>(&kTable);
  sdk_registerModule("socket", &record);

  m->loopThread = McThread_create("socket-loop", 5, 0, loopEntry, m);
  if (m->loopThread != nullptr) {
    std::unique_lock hold(m->readyLock);
    m->readyChanged.wait(hold, [m] { return m->loopReady; });
  }
  g_manager.store(m, std::memory_order_release);
  return 0;
}

int SysSocketManager_exit(void) {
  Manager *m = manager();
  if (m == nullptr) return 0;
  SOCKET_LOG(7, "[SOCKETMGR][exit] enter SysSocketManager_exit (time=%lld)!\n",
             static_cast<long long>(sdk_time_getMs()));
  sdk_unregisterModule("socket");

  if (m->timerThread != nullptr) {
    m->timerRun.store(0);
    McThread_join(m->timerThread, 0);
    McThread_destroy(m->timerThread);
    m->timerThread = nullptr;
  }
  sdk_printf("%s(%ld) : TODO(%s)!\n", __FILE__, static_cast<long>(__LINE__), "SysSocketManager_exit");
  if (m->loopThread != nullptr) {
    if (m->loopId != 0) McEventLoop_postQuit(m->loopId, 0);
    McThread_join(m->loopThread, 0);
    McThread_destroy(m->loopThread);
    m->loopThread = nullptr;
  }
  if (m->items != nullptr) {
    std::lock_guard pass(m->passLock);
    for (int i = 0; i < kSockets; ++i)
      if (m->items[i].sdkId >= 0) closeRecord(m, i);
  }
  if (m->socketThread != nullptr) {
    m->threadState.store(1);
    sdk_os_sem_post(m->semIdle);
    while (m->threadState.load() != 2) sdk_os_sleep(10);
    SOCKET_LOG(7, "[SOCKETMGR] ready tavrix_porting_task_destroy sock task (time=%lld)\n",
               static_cast<long long>(sdk_time_getMs()));
    sdk_os_thread_destroy(m->socketThread);
  }
  g_manager.store(nullptr, std::memory_order_release);
  for (void *sem : {m->semCache, m->semItems, m->semRequests, m->semResponses, m->semIdle})
    if (sem != nullptr) sdk_os_sem_destroy(sem);
  std::free(m->ringArea);
  std::free(m->ringInUse);
  freeQueue(m->requests);
  freeQueue(m->responses[0]);
  std::free(m->list);
  std::free(m->items);
  delete m;
  return 0;
}

int SysSocketManager_event_proc(uintptr_t user, int code, uintptr_t, uintptr_t) {
  auto *m = reinterpret_cast<Manager *>(user);
  if (code != kTimerMessage || m == nullptr || m->freeCount.load() >= kSockets) return 0;
  SocketRequest taken[kSockets];
  int n = 0;
  if (sdk_os_sem_wait(m->semResponses, kLockWaitMs) == 0) {
    while (n < kSockets && m->responses[m->defaultQueue].pop(taken[n])) ++n;
    sdk_os_sem_post(m->semResponses);
  }
  for (int i = 0; i < n; ++i) {
    const int handle = taken[i].handle;
    if (handle <= 0) break;
    if (!validHandle(handle)) continue;
    const int index = handle - 1;
    // The closing flag is read under "SCKM" and the callback is marked under way before
    // the lock goes, so a close that follows waits for it.
    if (!lock(m->semItems)) continue;
    const SocketItem &item = m->items[index];
    const bool deliver = item.sdkId >= 0 && (item.flags & SOCKET_ITEM_CLOSING) == 0 &&
                         item.callback != nullptr &&
                         static_cast<uint32_t>(taken[i].stamp) == m->generation[index].load();
    const SocketNoticeFn callback = item.callback;
    void *const owner = item.user;
    if (deliver) {
      std::lock_guard hold(m->noticeLock);
      ++m->noticeBusy[index];
    }
    unlock(m->semItems);
    // A socket without a callback is skipped; the other notices of the pass still go out.
    if (!deliver) continue;
    callback(owner, 4, taken[i].code, handle);
    {
      std::lock_guard hold(m->noticeLock);
      --m->noticeBusy[index];
    }
    m->noticeDone.notify_all();
  }
  return 0;
}

int SysSocketManager_open(const SdkSocketAddress *address, int port, int type, SockParam *param) {
  sdk_printf("SysSocketManager_open 0\n");
  if (address != nullptr && address->version == 4 && SdkSocketAddress_getIPv4(address) == 0) {
    SOCKET_LOG(7, "[SOCKETMGR][open] ip == 0, failed to return -1 now!\n");
    return -1;
  }
  sdk_printf("SysSocketManager_open 1\n");
  int family = 0;
  if (address == nullptr || address->version == 4)
    family = 2;
  else if (address->version == 6)
    family = 23;
  if (param == nullptr) {
    SOCKET_LOG(7, "[SOCKETMGR][open] you must specify SockParam as argument! failed to return -1 now!\n");
    return -1;
  }
  if (param->timeoutMs == 0) param->timeoutMs = 30000;
  if (param->family != family) SOCKET_ASSERT_FAILED();
  sdk_printf("SysSocketManager_open 2\n");
  param->flags = (param->flags & ~0x2u) | 0x4u;
  Manager *m = manager();
  const int handle = openRecord(m, family, address, port, type, param);
  sdk_printf("SysSocketManager_open 3\n");
  if (handle > 0 && (param->flags & SOCK_PARAM_NO_CONNECT) == 0) {
    if (!lock(m->semItems)) {
      closeRecord(m, handle - 1);
      return -1;
    }
    const bool queued = queueRequest(m, requestOf(m->items[handle - 1], handle, SOCK_REQ_CONNECT, 0));
    unlock(m->semItems);
    // A socket whose connect cannot be queued would never be told anything: close it again.
    if (!queued) {
      closeRecord(m, handle - 1);
      return -1;
    }
  }
  return handle;
}

int SysSocketManager_close(int handle) {
  Manager *m = manager();
  if (!validHandle(handle) || m == nullptr) return -1;
  const int index = handle - 1;
  if (!lock(m->semItems)) {
    SOCKET_ASSERT_FAILED();
    return -1;
  }
  SocketItem &item = m->items[index];
  if (item.sdkId < 0) {
    unlock(m->semItems);
    return -1;
  }
  const bool first = (item.flags & SOCKET_ITEM_CLOSING) == 0;
  item.flags |= SOCKET_ITEM_CLOSING;
  const SocketRequest request = requestOf(item, handle, SOCK_REQ_CLOSE, 2);
  unlock(m->semItems);
  if (first) queueRequest(m, request);
  // A callback of this handle already under way on the socket loop ends before close
  // returns; from inside that callback the close only marks the record.
  if (std::this_thread::get_id() != m->loopThreadId) {
    std::unique_lock hold(m->noticeLock);
    m->noticeDone.wait(hold, [m, index] { return m->noticeBusy[index] == 0; });
  }
  return 0;
}

int SysSocketManager_send(int handle, const void *buffer, int length) {
  return sendCommon(handle, buffer, length, 0, nullptr, 0, false);
}

int SysSocketManager_sendto(int handle, const void *buffer, int length, int flags,
                            const SdkSocketAddress *address, int port) {
  return sendCommon(handle, buffer, length, flags, address, port, true);
}

int SysSocketManager_recv(int handle, void *buffer, int length) {
  return recvCommon(handle, buffer, length, 0, nullptr, nullptr, false);
}

int SysSocketManager_recvfrom(int handle, void *buffer, int length, int flags,
                              SdkSocketAddress *address, uint16_t *port) {
  return recvCommon(handle, buffer, length, flags, address, port, true);
}

int SysSocketManager_bind(int handle, const SdkSocketAddress *address, int port) {
  Manager *m = manager();
  if (!validHandle(handle) || m == nullptr) return -1;
  if (!lock(m->semItems)) {
    SOCKET_ASSERT_FAILED();
    return -1;
  }
  const int id = m->items[handle - 1].sdkId;
  const int result = id < 0 ? -1 : network_socket_bind(id, address, static_cast<uint16_t>(port));
  unlock(m->semItems);
  return result;
}

int SysSocketManager_ioctl(int handle, int level, int option, const void *value, int length) {
  Manager *m = manager();
  if (!validHandle(handle) || m == nullptr) return -1;
  if (!lock(m->semItems)) {
    SOCKET_ASSERT_FAILED();
    return -1;
  }
  SocketItem &item = m->items[handle - 1];
  int result = -1;
  if (item.sdkId >= 0) {
    if (option == SOCKET_OPTION_TIMEOUT) {
      item.timeoutMs = timeoutValue(value, length);
      result = 0;
    } else {
      result = network_socket_setsockopt(item.sdkId, level, option, value, length);
      if (result != 0) SOCKET_ASSERT_FAILED();
      if (result == 0 && level == MC_SOL_IP && option == MC_IP_ADD_MEMBERSHIP)
        queueRequest(m, requestOf(item, handle, SOCK_REQ_READ, 2), true);
    }
  }
  unlock(m->semItems);
  return result;
}

int SysSocketManager_testSetCounts(int handle, uint64_t count) {
  Manager *m = manager();
  if (!validHandle(handle) || m == nullptr || !lock(m->semItems)) return -1;
  SocketItem &item = m->items[handle - 1];
  const bool ok = item.sdkId >= 0 && item.writeCount == item.readCount;
  if (ok) item.readCount = item.writeCount = count;
  unlock(m->semItems);
  return ok ? 0 : -1;
}

int SysSocketManager_testPending(int handle, int *requests, int *responses) {
  Manager *m = manager();
  if (m == nullptr || requests == nullptr || responses == nullptr) return -1;
  if (sdk_os_sem_wait(m->semRequests, kLockWaitMs) != 0) return -1;
  *requests = m->requests.countHandle(handle);
  sdk_os_sem_post(m->semRequests);
  if (sdk_os_sem_wait(m->semResponses, kLockWaitMs) != 0) return -1;
  *responses = m->responses[m->defaultQueue].countHandle(handle);
  sdk_os_sem_post(m->semResponses);
  return 0;
}

int SysSocketManager_testItem(int handle, SocketItem *out) {
  Manager *m = manager();
  if (!validHandle(handle) || m == nullptr || out == nullptr || !lock(m->semItems)) return -1;
  *out = m->items[handle - 1];
  unlock(m->semItems);
  return 0;
}

}  // extern "C"
