// The manager record shared by the table's calls, the socket loop and the socket thread.
#ifndef SOCKET_MANAGER_INTERNAL_H
#define SOCKET_MANAGER_INTERNAL_H

#include "mc_thread.h"
#include "sdk_print.h"
#include "sys_socket_manager.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#define SOCKET_LOG(level, ...) SDK_LOG("debug-socket-level", (level), __VA_ARGS__)
#define SOCKET_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

namespace sockmgr {

constexpr int kSockets = SOCKET_MANAGER_SOCKETS;
constexpr int kRequestCapacity = 32;
constexpr int kResponseCapacity = 16;
constexpr int kResponseQueues = 5;
constexpr int kLockWaitMs = 120000;
constexpr int kRequestWaitMs = 5;
constexpr int kConnectWindowMs = 60000;
constexpr int kReadErrorWindowMs = 300;
constexpr int kTimerMessage = 0x1001;

// A queue of SocketRequest entries in a circular array.
struct RequestQueue {
  SocketRequest *entries = nullptr;
  int capacity = 0;
  int count = 0;
  int head = 0;
  int tail = 0;
  int owner = 0;

  bool push(const SocketRequest &r);
  bool pop(SocketRequest &out);
  // Removes every entry of the handle; the others keep their order.
  void removeHandle(int handle);
  int countHandle(int handle) const;
  // An entry with this handle and code already waits.
  bool holds(int handle, int code) const;
};

struct Manager {
  void *semCache = nullptr;     // "SCKC": made, not used
  void *semItems = nullptr;     // "SCKM": the socket records
  void *semRequests = nullptr;  // "SKQ1": the request queue
  void *semResponses = nullptr; // "SKQ2": the response queues
  void *semIdle = nullptr;      // "SCKI": wakes the socket thread

  void *socketThread = nullptr;      // "SCKT"
  std::atomic<int> threadState{0};   // 0 running, 1 asked to end, 2 ended

  uint8_t *ringArea = nullptr;   // kSockets rings of SOCKET_RING_AREA bytes
  uint8_t *ringInUse = nullptr;
  int socketCount = kSockets;
  int retryWindowMs = 60000;
  int *list = nullptr;           // the batch positions polled in a pass
  std::atomic<int> freeCount{kSockets};
  SocketItem *items = nullptr;
  int highestId = 0;

  RequestQueue requests;
  RequestQueue responses[kResponseQueues];
  int defaultQueue = 0;

  int handlerId = 0;
  int loopId = 0;
  McThread loopThread = nullptr;   // "socket-loop"
  McThread timerThread = nullptr;  // "socket-timer"
  std::atomic<int> timerRun{0};    // 1 running, 0 asked to stop, -1 stopped

  // The socket loop's start-up: init waits until the loop and its timer stand.
  std::mutex readyLock;
  std::condition_variable readyChanged;
  bool loopReady = false;
  std::thread::id loopThreadId;

  // Held by the socket thread through each pass, so that the manager's exit closes the
  // records between passes.
  std::mutex passLock;

  // Callbacks under way, by record; a close from another thread waits for them.
  std::mutex noticeLock;
  std::condition_variable noticeDone;
  int noticeBusy[kSockets] = {};
  // Raised at every open of a record: a notice posted for an earlier socket of the same
  // record is never handed to its next owner.
  std::atomic<uint32_t> generation[kSockets] = {};

  // A datagram that crosses the ring's end is received here first.
  uint8_t scratch[65536];
};

bool lock(void *sem);
void unlock(void *sem);
// Queues a request under "SKQ1" and wakes the socket thread; false when not queued. With
// `once`, a request of the same handle and code that already waits stands for it (an
// owner sending in a loop never fills the queue with copies).
bool queueRequest(Manager *m, const SocketRequest &r, bool once = false);
// Posts (handle, event) unless the same pair already waits.
void postResponse(Manager *m, int handle, int event);
// Closes a record's socket: its requests and notices go, its ring is freed. The SDK
// layer's close result, or -1 for a record without a socket.
int closeRecord(Manager *m, int index);
// The bytes waiting in the record's ring (0 without one).
int64_t unreadBytes(Manager *m, int index);
int ringSize(uint32_t flags);

void SocketThread_proc(void *manager);

}  // namespace sockmgr

extern "C" {
// Test hooks: start a record's ring counts at `count` (both equal, the ring empty), and
// count the requests and notices that wait for a handle.
int SysSocketManager_testSetCounts(int handle, uint64_t count);
int SysSocketManager_testPending(int handle, int *requests, int *responses);
int SysSocketManager_testItem(int handle, SocketItem *out);
}

#endif
