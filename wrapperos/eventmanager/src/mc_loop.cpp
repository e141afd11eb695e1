// The client layer: per-thread loops, handlers, posts and sends, the loop round and its
// wait on descriptors, nested loops through the server read function.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/eventfd.h>
#include <unistd.h>

#include "em_internal.h"

struct McEventWait {
  std::vector<pollfd> fds;
  size_t base = 0;  // first slot that belongs to the wait hook
};

namespace em {
namespace {

std::shared_mutex gRegMutex;
std::unordered_map<uint16_t, std::shared_ptr<Loop>> gLoops;
uint16_t gNextLoopId = 2;  // loop 1 is handed out by event_manager_start

// The calling thread's loop. A thread that ends without detaching its loop detaches it
// then, so that nobody keeps waiting on a loop whose thread is gone.
struct ThreadLoop {
  std::shared_ptr<Loop> loop;
  ~ThreadLoop() {
    if (loop && !loop->dead) detachLoop(loop);
  }
};
thread_local ThreadLoop tlOwner;

// What the thread is dispatching, innermost last.
struct DispatchContext {
  uint16_t loopId;
  uint32_t code;
  uintptr_t p1;
  uintptr_t extra;
  int chain;  // of the send being served; 0 for a post, a timer or input
};
thread_local std::vector<DispatchContext> tlDispatch;

// Input messages held by nested readers of this thread, one per nesting level.
thread_local std::vector<std::optional<Record>> tlHeld;

uint16_t createLoopLocked(uint16_t wanted) {
  uint16_t id = wanted;
  if (id == 0) {
    for (int tries = 0; tries < 0xFFFF; ++tries) {
      uint16_t candidate = gNextLoopId;
      gNextLoopId = gNextLoopId == 0xFFFF ? 2 : uint16_t(gNextLoopId + 1);
      if (!gLoops.count(candidate)) {
        id = candidate;
        break;
      }
    }
    if (id == 0) return 0;
  } else if (gLoops.count(id)) {
    return 0;
  }
  auto loop = std::make_shared<Loop>(id);
  if (loop->wakeFd < 0) return 0;
  loop->thread = McThread_getCurrent();
  gLoops[id] = loop;
  tlOwner.loop = loop;
  return id;
}

void dropAll(std::vector<Record> &records) {
  for (auto &r : records) r.drop();
  records.clear();
}

int invoke(Loop &loop, const McEventHandler &handler, uint16_t handlerId, uint32_t code, uintptr_t p1,
           uintptr_t p2, uintptr_t extra, int chain) {
  tlDispatch.push_back({loop.id, code, p1, extra, chain});
  int64_t start = nowMs();
  int result = handler.proc(handler.user, int(code), p1, p2);
  int64_t used = nowMs() - start;
  tlDispatch.pop_back();
  if (used > kSlowHandlerMs)
    EM_LOG(1, "[MC] handler %d slow: msg 0x%x use %u ms\n", handlerId, code, unsigned(used));
  return result;
}

// The handler a record was queued for, or null when it was removed (called under loop.m).
const McEventHandler *targetLocked(Loop &loop, const Record &rec) {
  if (loop.dead || (rec.cancelled && rec.cancelled->load())) return nullptr;
  auto it = loop.handlers.find(rec.handlerId);
  if (it == loop.handlers.end() || it->second.serial != rec.handlerSerial) return nullptr;
  return &it->second.handler;
}

void deliver(Loop &loop, Record &rec, const McEventHandler *handler) {
  if (!handler) {
    rec.drop();
    return;
  }
  int result = invoke(loop, *handler, rec.handlerId, rec.code, rec.p1, rec.deliveredP2(), rec.extra, rec.chain);
  if (rec.send) rec.send->finish(true, result);
}

void dispatchDirect(Loop &loop, uint16_t handlerId, uint32_t code, uintptr_t p1, uintptr_t p2) {
  McEventHandler handler{};
  {
    std::lock_guard<std::mutex> lock(loop.m);
    auto it = loop.handlers.find(handlerId);
    if (it == loop.handlers.end()) return;
    handler = it->second.handler;
  }
  invoke(loop, handler, handlerId, code, p1, p2, kNoExtra, 0);
}

bool removeWatch(Loop &loop, int watchId) {
  std::lock_guard<std::mutex> lock(loop.m);
  auto it = std::find_if(loop.watches.begin(), loop.watches.end(), [&](const Watch &w) { return w.id == watchId; });
  if (it == loop.watches.end()) return false;
  loop.watches.erase(it);
  return true;
}

bool watchAlive(Loop &loop, int watchId) {
  std::lock_guard<std::mutex> lock(loop.m);
  for (const auto &w : loop.watches)
    if (w.id == watchId) return true;
  return false;
}

// One round of a loop. In a nested read (`held` given) the first queued input message is
// handed back through `held` instead of being dispatched. Returns false when the loop ends.
bool runRound(Loop &loop, std::optional<Record> *held) {
  int timeout;
  bool needPoll;
  std::vector<Watch> watches;
  McEventWaitHook hook{};
  bool hasHook;
  {
    std::lock_guard<std::mutex> lock(loop.m);
    if (loop.dead) return false;
    bool empty = loop.queueEmpty();
    if (loop.state == kQuit && empty) return false;
    if (!empty)
      timeout = 0;
    else if (loop.timerPeriod > 0)
      timeout = int(std::max<int64_t>(0, loop.timerDue - nowMs()));
    else
      timeout = -1;
    if (held && (timeout < 0 || timeout > kNestedWaitMs)) timeout = kNestedWaitMs;
    watches = loop.watches;
    hasHook = loop.hasHook;
    hook = loop.hook;
    needPoll = timeout != 0 || hasHook || !watches.empty();
    if (needPoll && timeout != 0) loop.sleeping = true;
  }

  if (needPoll) {
    McEventWait wait;
    wait.fds.push_back({loop.wakeFd, POLLIN, 0});
    for (const auto &w : watches) wait.fds.push_back({w.fd, short(w.events), 0});
    wait.base = wait.fds.size();
    if (hasHook && hook.beforeWait) {
      int hookTimeout = timeout;
      hook.beforeWait(hook.user, &wait, &hookTimeout);
      if (timeout < 0)
        timeout = hookTimeout;
      else if (hookTimeout >= 0)
        timeout = std::min(timeout, hookTimeout);
    }
    int n = poll(wait.fds.data(), nfds_t(wait.fds.size()), timeout);
    {
      std::lock_guard<std::mutex> lock(loop.m);
      loop.sleeping = false;
    }
    if (n < 0) {
      for (auto &p : wait.fds) p.revents = 0;
    }
    if (wait.fds[0].revents & POLLIN) {
      uint64_t value;
      ssize_t got = read(loop.wakeFd, &value, sizeof value);
      (void)got;
    }
    for (size_t i = 0; i < watches.size(); ++i) {
      int revents = wait.fds[i + 1].revents;
      if (!revents || !watchAlive(loop, watches[i].id)) continue;
      watches[i].callback(watches[i].fd, revents, watches[i].user);
      if (revents & POLLNVAL) {
        // A descriptor closed under its watch would end every wait at once from now on.
        EM_LOG(1, "[MC] watched fd %d is not open: watch %d removed\n", watches[i].fd, watches[i].id);
        removeWatch(loop, watches[i].id);
      }
    }
    if (hasHook && hook.afterWake) hook.afterWake(hook.user, &wait);
  }

  bool fireTimer = false;
  uint16_t timerHandler = 0;
  {
    std::lock_guard<std::mutex> lock(loop.m);
    int64_t now = nowMs();
    if (loop.timerPeriod > 0 && loop.queueEmpty() && now >= loop.timerDue) {
      fireTimer = true;
      timerHandler = loop.timerHandler;
      loop.timerDue = now + loop.timerPeriod;
    }
  }
  if (fireTimer) dispatchDirect(loop, timerHandler, MC_EVENT_TIMER, 0, 0);

  {
    // The round's batch stays reachable from the loop, so that a finalise drops what the
    // round has not dispatched yet.
    std::lock_guard<std::mutex> lock(loop.m);
    size_t used = 0, taken = 0;
    auto take = [&](RecordQueue &from, size_t maxCount) {
      size_t count = 0;
      while (!from.empty() && count < maxCount) {
        size_t bytes = from.front().bytes();
        if (taken > 0 && used + bytes > kRoundBytes) break;
        used += bytes;
        ++taken;
        loop.queuedBytes -= bytes;
        loop.inFlight.push_back(std::move(from.front()));
        from.pop_front();
        ++count;
      }
    };
    if (held) {
      if (!loop.input.empty()) {
        loop.queuedBytes -= loop.input.front().bytes();
        *held = std::move(loop.input.front());
        loop.input.pop_front();
      }
    } else {
      take(loop.input, kInputPerRound);
    }
    take(loop.others, SIZE_MAX);
  }
  for (;;) {
    Record rec;
    McEventHandler handler;
    const McEventHandler *target;
    {
      std::lock_guard<std::mutex> lock(loop.m);
      if (loop.inFlight.empty()) break;
      rec = std::move(loop.inFlight.front());
      loop.inFlight.pop_front();
      target = targetLocked(loop, rec);
      if (target) handler = *target;
    }
    deliver(loop, rec, target ? &handler : nullptr);
  }
  return true;
}

bool makeRecord(int handlerId, int code, uintptr_t p1, uintptr_t p2, Record &rec) {
  if (handlerId <= 0 || handlerId > 0xFFFF) return false;
  rec.handlerId = uint16_t(handlerId);
  rec.code = uint32_t(code) & kCodeMask;
  rec.p1 = p1;
  rec.p2 = p2;
  if (rec.code & kPayloadBit) {
    if (!p2) return false;
    uint32_t length;
    memcpy(&length, reinterpret_cast<const void *>(p2), sizeof length);
    if (length > kMaxPayload) return false;
    rec.payloadBytes = sizeof length + length;
    rec.payload.reset(new (std::nothrow) uint8_t[rec.payloadBytes]);
    if (!rec.payload) return false;
    memcpy(rec.payload.get(), reinterpret_cast<const void *>(p2), rec.payloadBytes);
  }
  return true;
}

void releaseHeld(size_t level) {
  if (level >= tlHeld.size() || !tlHeld[level]) return;
  Record &rec = *tlHeld[level];
  if (rec.send) rec.send->finish(true, MC_EVENT_CONSUMED);
  tlHeld[level].reset();
  if (!tlDispatch.empty()) tlDispatch.pop_back();
}

int serverRead(int *code, uintptr_t *p1, uintptr_t *p2) {
  if (!code) return 0;
  auto loop = currentLoop();
  int request = *code;
  if (!loop) {
    if (request == 0) McThread_sleep(10);  // nothing will ever come: keep the caller from spinning
    *code = 0;
    return 0;
  }
  switch (request) {
    case 2: {
      std::lock_guard<std::mutex> lock(loop->m);
      loop->nestDepth++;
      tlHeld.emplace_back();
      return request;
    }
    case 1: {
      if (!tlHeld.empty()) {
        releaseHeld(tlHeld.size() - 1);
        tlHeld.pop_back();
      }
      std::lock_guard<std::mutex> lock(loop->m);
      if (loop->nestDepth > 0) loop->nestDepth--;
      return request;
    }
    case 0:
      break;
    default:
      return request;
  }
  if (tlHeld.empty()) tlHeld.emplace_back();
  size_t level = tlHeld.size() - 1;
  releaseHeld(level);
  std::optional<Record> held;
  if (!runRound(*loop, &held)) McThread_sleep(10);  // the loop ended: keep the caller from spinning
  if (!held) {
    *code = 0;
    return 0;
  }
  Record &rec = *(tlHeld[level] = std::move(held));
  tlDispatch.push_back({loop->id, rec.code, rec.p1, rec.extra, 0});
  *code = int(rec.code);
  if (p1) *p1 = rec.p1;
  if (p2) *p2 = rec.deliveredP2();
  return *code;
}

}  // namespace

Loop::Loop(uint16_t loopId) : id(loopId) { wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

Loop::~Loop() {
  if (wakeFd >= 0) close(wakeFd);
}

std::vector<Record> Loop::takeAll() {
  std::vector<Record> all;
  all.reserve(inFlight.size() + input.size() + others.size());
  inFlight.drainTo(all);
  input.drainTo(all);
  others.drainTo(all);
  queuedBytes = 0;
  return all;
}

void Loop::wake() {
  uint64_t one = 1;
  ssize_t put = write(wakeFd, &one, sizeof one);
  (void)put;
}

std::shared_ptr<Loop> findLoop(int loopId) {
  if (loopId <= 0 || loopId > 0xFFFF) return nullptr;
  std::shared_lock<std::shared_mutex> lock(gRegMutex);
  auto it = gLoops.find(uint16_t(loopId));
  return it == gLoops.end() ? nullptr : it->second;
}

std::shared_ptr<Loop> currentLoop() {
  if (tlOwner.loop && tlOwner.loop->dead) tlOwner.loop.reset();
  return tlOwner.loop;
}

void detachLoop(const std::shared_ptr<Loop> &loop) {
  std::vector<Record> dropped;
  {
    std::lock_guard<std::mutex> lock(loop->m);
    loop->dead = true;
    loop->state = kQuit;
    dropped = loop->takeAll();
  }
  {
    std::unique_lock<std::shared_mutex> lock(gRegMutex);
    auto it = gLoops.find(loop->id);
    if (it != gLoops.end() && it->second == loop) gLoops.erase(it);
  }
  dropAll(dropped);
}

int postRecord(int loopId, Record &&record) {
  auto loop = findLoop(loopId);
  if (!loop) {
    McOs_setLastError(MC_ERR_NO_OBJECT);
    return 0;
  }
  bool wakeIt;
  std::shared_ptr<PendingSend> waiter;
  {
    std::lock_guard<std::mutex> lock(loop->m);
    if (loop->dead || loop->state == kQuit) {
      McOs_setLastError(MC_ERR_BAD_STATE);
      return 0;
    }
    auto it = loop->handlers.find(record.handlerId);
    if (it == loop->handlers.end()) {
      McOs_setLastError(MC_ERR_NO_OBJECT);
      return 0;
    }
    record.handlerSerial = it->second.serial;
    size_t bytes = record.bytes();
    if (loop->queuedBytes + bytes > kQueueLimitBytes) return 0;
    loop->queuedBytes += bytes;
    // The loop's thread, waiting in a send of its own, serves this send meanwhile.
    if (record.send && !isInputCode(record.code) && !loop->waiting.empty()) waiter = loop->waiting.back();
    (isInputCode(record.code) ? loop->input : loop->others).push_back(std::move(record));
    wakeIt = loop->sleeping;
    loop->sleeping = false;
  }
  if (wakeIt) loop->wake();
  if (waiter) waiter->poke();
  return 1;
}

namespace {

// Takes out the oldest send queued for `loop` that is not input (called under loop.m): first
// what the current round has taken but not dispatched, then the queue.
bool takeSendLocked(Loop &loop, Record &out) {
  if (loop.inFlight.takeFirstSend(out)) return true;
  if (loop.others.takeFirstSend(out)) {
    loop.queuedBytes -= out.bytes();
    return true;
  }
  return false;
}

// The wait of a send made by the thread that owns `own`: the sends that arrive for `own`
// meanwhile are served here, so that loops sending to each other never wait for each other.
int waitServing(Loop &own, const std::shared_ptr<PendingSend> &pending, int *result) {
  {
    std::lock_guard<std::mutex> lock(own.m);
    own.waiting.push_back(pending);
  }
  for (;;) {
    Record rec;
    McEventHandler handler{};
    const McEventHandler *target = nullptr;
    bool got;
    {
      std::lock_guard<std::mutex> lock(own.m);
      got = takeSendLocked(own, rec);
      if (got && (target = targetLocked(own, rec))) handler = *target;
    }
    if (got) {
      deliver(own, rec, target ? &handler : nullptr);
      continue;
    }
    std::unique_lock<std::mutex> lock(pending->m);
    pending->cv.wait(lock, [&] { return pending->state != 0 || pending->poked; });
    pending->poked = false;
    if (pending->state != 0) break;
  }
  {
    std::lock_guard<std::mutex> lock(own.m);
    auto it = std::find(own.waiting.begin(), own.waiting.end(), pending);
    if (it != own.waiting.end()) own.waiting.erase(it);
  }
  return pending->wait(result);
}

}  // namespace

int sendMessage(int loopId, int handlerId, uint32_t code, uintptr_t p1, uintptr_t p2, uintptr_t extra, int *result,
                std::shared_ptr<PendingSend> pending) {
  if (result) *result = 0;
  code &= kCodeMask;
  auto own = currentLoop();
  if (own && own->id == loopId) {
    // A send to the caller's own loop cannot wait for the loop: it runs at once.
    McEventHandler handler{};
    {
      std::lock_guard<std::mutex> lock(own->m);
      auto it = own->handlers.find(uint16_t(handlerId));
      if (handlerId <= 0 || it == own->handlers.end()) return 0;
      handler = it->second.handler;
    }
    const int chain = tlDispatch.empty() ? 0 : tlDispatch.back().chain;
    int r = invoke(*own, handler, uint16_t(handlerId), code, p1, p2, extra, chain);
    if (result) *result = r;
    return 1;
  }
  // A send made by the handler of a send continues that send's chain.
  const int chain = (tlDispatch.empty() ? 0 : tlDispatch.back().chain) + 1;
  if (chain > kMaxSendChain) {
    EM_LOG(1, "[MC] send to loop %d handler %d refused: %d sends, each made by the handler of the one before\n",
           loopId, handlerId, chain);
    McOs_setLastError(MC_ERR_BAD_STATE);
    return 0;
  }
  Record rec;
  if (!makeRecord(handlerId, int(code), p1, p2, rec)) return 0;
  rec.extra = extra;
  rec.chain = chain;
  if (!pending) pending = std::make_shared<PendingSend>();
  rec.send = pending;
  if (!postRecord(loopId, std::move(rec))) return 0;
  if (own && !own->dead) return waitServing(*own, pending, result);
  return pending->wait(result);
}

void wakeAllLoops() {
  std::shared_lock<std::shared_mutex> lock(gRegMutex);
  for (auto &entry : gLoops) entry.second->wake();
}

void clientInitialize() {
  std::unique_lock<std::shared_mutex> lock(gRegMutex);
  gLoops.clear();
  gNextLoopId = 2;
}

void clientFinalize() {
  std::vector<Record> dropped;
  {
    std::unique_lock<std::shared_mutex> lock(gRegMutex);
    for (auto &entry : gLoops) {
      Loop &loop = *entry.second;
      std::lock_guard<std::mutex> loopLock(loop.m);
      loop.dead = true;
      loop.state = kQuit;
      for (auto &r : loop.takeAll()) dropped.push_back(std::move(r));
      loop.wake();
    }
    gLoops.clear();
    gNextLoopId = 2;
  }
  dropAll(dropped);
  tlOwner.loop.reset();
}

int clientAttachLoop1() {
  auto loop = currentLoop();
  if (loop) return loop->id == 1;
  std::unique_lock<std::shared_mutex> lock(gRegMutex);
  return createLoopLocked(1) == 1;
}

}  // namespace em

using namespace em;

extern "C" {

int McEventLoop_attachThread(void) {
  if (!managerInitialized()) return 0;
  if (auto loop = currentLoop()) return loop->id;
  std::unique_lock<std::shared_mutex> lock(gRegMutex);
  return createLoopLocked(0);
}

int McEventLoop_detachThread(void) {
  auto loop = currentLoop();
  if (!loop) {
    McOs_setLastError(MC_ERR_NO_OBJECT);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(loop->m);
    if (loop->inRun) {
      McOs_setLastError(MC_ERR_BAD_STATE);
      return 0;
    }
  }
  detachLoop(loop);
  tlOwner.loop.reset();
  return 1;
}

int McEventLoop_getCurrentId(void) {
  auto loop = currentLoop();
  return loop ? loop->id : 0;
}

McThread McEventLoop_getThread(int loopId) {
  auto loop = findLoop(loopId);
  return loop ? loop->thread : nullptr;
}

int McEventLoop_run(void) {
  auto loop = currentLoop();
  if (!loop) return -1;
  {
    std::lock_guard<std::mutex> lock(loop->m);
    if (loop->inRun) {
      McOs_setLastError(MC_ERR_BAD_STATE);
      return -1;
    }
    if (loop->state == kQuit) return loop->quitCode;
    loop->inRun = true;
    loop->state = kRunning;
  }
  while (runRound(*loop, nullptr)) {
  }
  std::vector<Record> dropped;
  int code;
  {
    std::lock_guard<std::mutex> lock(loop->m);
    loop->inRun = false;
    code = loop->quitCode;
    dropped = loop->takeAll();
  }
  dropAll(dropped);
  return code;
}

int McEventLoop_postQuit(int loopId, int code) {
  auto loop = findLoop(loopId);
  if (!loop) return -1;
  std::vector<Record> dropped;
  {
    std::lock_guard<std::mutex> lock(loop->m);
    if (loop->state != kQuit) {
      loop->state = kQuit;
      loop->quitCode = code;
      // A running loop still serves what was queued before the quit; an idle one never will.
      if (!loop->inRun) dropped = loop->takeAll();
    }
    loop->sleeping = false;
  }
  loop->wake();
  dropAll(dropped);
  return 0;
}

int McEventLoop_isQuitting(int loopId) {
  auto loop = findLoop(loopId);
  if (!loop) return 0;
  std::lock_guard<std::mutex> lock(loop->m);
  return loop->state == kQuit ? 1 : 0;
}

int McEventLoop_addHandlerToLoop(const McEventHandler *handler, int loopId, const char *file, int line) {
  if (!handler || !handler->proc) return 0;
  auto loop = findLoop(loopId);
  if (!loop) return 0;
  uint16_t id = 0;
  {
    std::lock_guard<std::mutex> lock(loop->m);
    if (loop->dead || loop->state == kQuit) return 0;
    for (int tries = 0; tries < 0xFFFF && id == 0; ++tries) {
      uint16_t candidate = loop->nextHandlerId;
      loop->nextHandlerId = loop->nextHandlerId == 0xFFFF ? 1 : uint16_t(loop->nextHandlerId + 1);
      if (!loop->handlers.count(candidate)) id = candidate;
    }
    if (id == 0) return 0;
    loop->handlers[id] = HandlerSlot{*handler, loop->nextSerial++};
  }
  EM_LOG(7, "[MC] McEventLoop_addHandler handlerId = %d,loopId:%d.(%s/%d).\n", id, loopId, file ? file : "", line);
  return id;
}

int McEventLoop_addHandler(const McEventHandler *handler, const char *file, int line) {
  auto loop = currentLoop();
  if (!loop) return 0;
  return McEventLoop_addHandlerToLoop(handler, loop->id, file, line);
}

int McEventLoop_removeHandler(int handlerId) {
  auto loop = currentLoop();
  if (!loop || handlerId <= 0 || handlerId > 0xFFFF) return 0;
  std::lock_guard<std::mutex> lock(loop->m);
  return loop->handlers.erase(uint16_t(handlerId)) ? 1 : 0;
}

int McEventLoop_setTimer(int periodMs, int handlerId) {
  auto loop = currentLoop();
  if (!loop) return -1;
  std::lock_guard<std::mutex> lock(loop->m);
  if (periodMs < 1) {
    loop->timerPeriod = -1;
    loop->timerHandler = 0;
  } else {
    loop->timerPeriod = periodMs;
    loop->timerHandler = uint16_t(handlerId);
    loop->timerDue = nowMs() + periodMs;
  }
  return 0;
}

int McEventLoop_watchFd(int fd, int events, McEventFdCallback callback, uintptr_t user) {
  auto loop = currentLoop();
  if (!loop || fd < 0 || !callback) return 0;
  std::lock_guard<std::mutex> lock(loop->m);
  int id = loop->nextWatchId++;
  loop->watches.push_back({id, fd, events, callback, user});
  return id;
}

int McEventLoop_unwatchFd(int watchId) {
  auto loop = currentLoop();
  return loop && removeWatch(*loop, watchId) ? 1 : 0;
}

int McEventWait_addFd(McEventWait *wait, int fd, int events) {
  if (!wait || fd < 0) return -1;
  wait->fds.push_back({fd, short(events), 0});
  return int(wait->fds.size() - 1 - wait->base);
}

int McEventWait_getRevents(const McEventWait *wait, int slot) {
  if (!wait || slot < 0 || wait->base + size_t(slot) >= wait->fds.size()) return 0;
  return wait->fds[wait->base + size_t(slot)].revents;
}

int McEventLoop_setWaitHook(const McEventWaitHook *hook) {
  auto loop = currentLoop();
  if (!loop) return -1;
  std::lock_guard<std::mutex> lock(loop->m);
  loop->hasHook = hook != nullptr;
  loop->hook = hook ? *hook : McEventWaitHook{};
  return 0;
}

int McEvent_post(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2) {
  Record rec;
  if (!makeRecord(handlerId, code, p1, p2, rec)) return 0;
  return postRecord(loopId, std::move(rec));
}

int McEvent_send(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2, int *result) {
  return sendMessage(loopId, handlerId, uint32_t(code), p1, p2, kNoExtra, result);
}

McEventServerRead McEvent_getServerCallback(void) { return serverRead; }

intptr_t McEvent_getMainHandler(int which) {
  (void)which;
  auto loop = currentLoop();
  if (!loop || loop->id != 1 || tlDispatch.empty()) return -1;
  const auto &ctx = tlDispatch.back();
  return ctx.extra == kNoExtra ? -1 : intptr_t(ctx.extra);
}

int McEvent_getInputType(uintptr_t keyCode) {
  auto loop = currentLoop();
  if (!loop || loop->id != 1 || tlDispatch.empty()) return -1;
  const auto &ctx = tlDispatch.back();
  if (ctx.extra == kNoExtra || !isInputCode(ctx.code)) return -1;
  if (keyCode != 0 && keyCode != ctx.p1) return -1;
  return int(ctx.extra);
}

}  // extern "C"
