// Shared state of the event manager's layers (device, server, client).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <poll.h>

#include "mc_event.h"

namespace em {

constexpr uint32_t kPayloadBit = MC_EVENT_PAYLOAD;
constexpr uint32_t kCodeMask = MC_EVENT_CODE_MASK;
constexpr size_t kRoundBytes = 4096;       // bytes of queued messages taken per round
constexpr int kInputPerRound = 9;          // input messages taken first, at most this many
constexpr size_t kRecordBytes = 32;        // what one message counts, without payload
constexpr size_t kQueueLimitBytes = 4u << 20;  // a loop's queue refuses posts beyond this
constexpr uint32_t kMaxPayload = 1u << 20;     // longest payload a post copies
constexpr int64_t kSlowHandlerMs = 100;
constexpr int kNestedWaitMs = 50;
// Longest chain of sends, each made by the handler of the one before (A to B, B's handler to
// A, ...): a longer one is a cycle that would never end and is refused.
constexpr int kMaxSendChain = 64;
constexpr uintptr_t kNoExtra = ~uintptr_t(0);

inline bool isInputCode(uint32_t code) { return (code & 0xFF00u) == 0x1800u && code < 0x10000u; }

// Logging through the print function given at initialisation, gated by
// "debug-eventManager-level".
void log(int level, int *cache, const char *format, ...) __attribute__((format(printf, 3, 4)));
#define EM_LOG(level, ...)                    \
  do {                                        \
    static int em_log_cache_ = -1;            \
    ::em::log((level), &em_log_cache_, __VA_ARGS__); \
  } while (0)

int64_t nowMs();
const char *config(const char *key);

// The waiting side of a send: the sender blocks until the loop serves the message or the
// message is dropped.
struct PendingSend {
  std::mutex m;
  std::condition_variable cv;
  int state = 0;  // 0 waiting, 1 delivered, -1 dropped
  int result = 0;
  bool poked = false;  // a send arrived at the waiting thread's own loop

  void poke() {
    std::lock_guard<std::mutex> lock(m);
    poked = true;
    cv.notify_all();
  }

  void finish(bool delivered, int handlerResult) {
    std::lock_guard<std::mutex> lock(m);
    if (state != 0) return;
    state = delivered ? 1 : -1;
    result = delivered ? handlerResult : 0;
    cv.notify_all();
  }
  // 1 delivered, 0 dropped.
  int wait(int *out) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return state != 0; });
    if (out) *out = result;
    return state == 1 ? 1 : 0;
  }
};

struct Record {
  uint16_t handlerId = 0;
  uint64_t handlerSerial = 0;
  uint32_t code = 0;
  uintptr_t p1 = 0;
  uintptr_t p2 = 0;
  uintptr_t extra = kNoExtra;
  int chain = 0;  // a send: its place in a chain of sends (1 for one not made by a send's handler)
  std::unique_ptr<uint8_t[]> payload;  // {u32 length; bytes} when the payload bit is set
  size_t payloadBytes = 0;
  std::shared_ptr<PendingSend> send;
  std::shared_ptr<const std::atomic<bool>> cancelled;  // set when its timer is removed

  size_t bytes() const { return kRecordBytes + ((payloadBytes + 7) & ~size_t(7)); }
  uintptr_t deliveredP2() const { return payload ? reinterpret_cast<uintptr_t>(payload.get()) : p2; }
  void drop() {
    if (send) send->finish(false, 0);
  }
};

// A FIFO of records in one growing ring: a busy loop queues and dequeues without
// allocating, so posting threads hold the loop's lock only briefly.
class RecordQueue {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  Record &front() { return ring_[head_]; }
  void push_back(Record &&rec) {
    if (count_ == ring_.size()) grow();
    ring_[(head_ + count_) % ring_.size()] = std::move(rec);
    ++count_;
  }
  void pop_front() {
    ring_[head_] = Record();
    head_ = (head_ + 1) % ring_.size();
    if (--count_ == 0) {
      head_ = 0;
      if (ring_.size() > kShrinkAbove) std::vector<Record>(kInitial).swap(ring_);  // a flood is over
    }
  }
  // Takes out the oldest send (a record with a waiting sender), keeping the others' order.
  bool takeFirstSend(Record &out) {
    for (size_t i = 0; i < count_; ++i) {
      if (!ring_[(head_ + i) % ring_.size()].send) continue;
      out = std::move(ring_[(head_ + i) % ring_.size()]);
      for (size_t j = i; j > 0; --j) ring_[(head_ + j) % ring_.size()] = std::move(ring_[(head_ + j - 1) % ring_.size()]);
      pop_front();
      return true;
    }
    return false;
  }
  // Moves every record, oldest first, to the end of `out`.
  void drainTo(std::vector<Record> &out) {
    while (count_) {
      out.push_back(std::move(front()));
      pop_front();
    }
  }

 private:
  static constexpr size_t kInitial = 64;
  static constexpr size_t kShrinkAbove = 16384;
  void grow() {
    std::vector<Record> bigger(ring_.empty() ? kInitial : ring_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_.swap(bigger);
    head_ = 0;
  }
  std::vector<Record> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
};

struct HandlerSlot {
  McEventHandler handler;
  uint64_t serial;
};

struct Watch {
  int id;
  int fd;
  int events;
  McEventFdCallback callback;
  uintptr_t user;
};

enum LoopState { kAttached = 1, kRunning = 2, kQuit = 3 };

struct Loop {
  explicit Loop(uint16_t loopId);
  ~Loop();

  const uint16_t id;
  McThread thread = nullptr;
  int wakeFd = -1;
  std::atomic<bool> dead{false};  // detached or finalised: gone from the registry

  std::mutex m;  // guards everything below
  int state = kAttached;
  int quitCode = 0;
  bool inRun = false;  // McEventLoop_run is active on the loop's thread
  bool sleeping = false;
  RecordQueue input;     // messages with input codes
  RecordQueue others;    // everything else
  RecordQueue inFlight;  // taken by the current round, not dispatched yet
  size_t queuedBytes = 0;
  std::unordered_map<uint16_t, HandlerSlot> handlers;
  uint16_t nextHandlerId = 1;
  uint64_t nextSerial = 1;
  int timerPeriod = -1;
  uint16_t timerHandler = 0;
  int64_t timerDue = 0;
  std::vector<Watch> watches;
  int nextWatchId = 1;
  bool hasHook = false;
  McEventWaitHook hook{};
  int nestDepth = 0;
  // The sends the loop's thread waits for, innermost last: a send that arrives for this loop
  // wakes the innermost, which serves it.
  std::vector<std::shared_ptr<PendingSend>> waiting;

  // Nothing queued and nothing left of the current round (a nested round sees its outer
  // round's remainder).
  bool queueEmpty() const { return input.empty() && others.empty() && inFlight.empty(); }
  // Takes every queued record out (under m) so the caller can drop them unlocked.
  std::vector<Record> takeAll();
  void wake();
};

// The loop registry of the client layer.
std::shared_ptr<Loop> findLoop(int loopId);
std::shared_ptr<Loop> currentLoop();
// Ends a loop: it leaves the registry and whatever is queued is dropped.
void detachLoop(const std::shared_ptr<Loop> &loop);

// Queues a record; 1 when queued.
int postRecord(int loopId, Record &&record);
// Sends and waits; `pending` may be given so that another thread can drop the send.
int sendMessage(int loopId, int handlerId, uint32_t code, uintptr_t p1, uintptr_t p2, uintptr_t extra,
                int *result, std::shared_ptr<PendingSend> pending = nullptr);

// Layer life cycles, called by the manager in order.
void clientInitialize();
void clientFinalize();
int clientAttachLoop1();
void timerServerStart();
void timerServerStop();
void timerServerReset();
// The clock jumped (the test clock): the timer server and every loop read it again.
void timerServerWake();
void wakeAllLoops();
void inputDeviceInitialize();
void inputDeviceFinalize();
void inputServerStart();
void inputServerStop();
void inputServerReset();
void devicesInitialize();
void devicesFinalize();
void queuesFinalize();

// Joins and releases a server thread (nothing when null).
void joinServerThread(McThread &thread);

bool deliveryStopped();
bool managerInitialized();

}  // namespace em
