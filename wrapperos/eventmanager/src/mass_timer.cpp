// The timer server: the "MassEventTimer" thread posts 0x1001 (p1 = timer id, p2 = user
// value) to the timer's loop and handler when a timer is due.
#include <algorithm>
#include <chrono>
#include <climits>
#include <map>

#include "em_internal.h"

namespace em {
namespace {

struct TimerEntry {
  int loopId;
  int handlerId;
  bool repeat;
  int periodMs;
  uintptr_t user;
  int64_t due;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

std::mutex gMutex;
// Lives as long as the process: the timer thread may still wait on it while a process ends
// without stopping it, and destroying a condition variable with a waiter blocks the exit.
std::condition_variable &gCv = *new std::condition_variable;
std::map<int, TimerEntry> gTimers;
// One-shot timers that fired while their 0x1001 may still be queued: removing such a timer
// still stops the delivery. The queued message owns the flag, so an expired entry means
// the message is gone.
std::map<int, std::weak_ptr<std::atomic<bool>>> gFired;
int gNextId = 1;
bool gStop = false;
McThread gThread = nullptr;

bool handlerExists(int loopId, int handlerId) {
  auto loop = findLoop(loopId);
  if (!loop || handlerId <= 0 || handlerId > 0xFFFF) return false;
  std::lock_guard<std::mutex> lock(loop->m);
  return loop->handlers.count(uint16_t(handlerId)) != 0;
}

void serve(void *) {
  std::unique_lock<std::mutex> lock(gMutex);
  while (!gStop) {
    if (gTimers.empty()) {
      gCv.wait(lock);
      continue;
    }
    auto next = gTimers.begin();
    for (auto it = gTimers.begin(); it != gTimers.end(); ++it)
      if (it->second.due < next->second.due) next = it;
    int64_t now = nowMs();
    if (next->second.due > now) {
      gCv.wait_for(lock, std::chrono::milliseconds(next->second.due - now));
      continue;
    }
    int id = next->first;
    TimerEntry fired = next->second;
    if (fired.repeat) {
      next->second.due += fired.periodMs;
      if (next->second.due <= now) next->second.due = now + fired.periodMs;  // no catch-up bursts
    } else {
      for (auto it = gFired.begin(); it != gFired.end();) it = it->second.expired() ? gFired.erase(it) : std::next(it);
      gFired[id] = fired.cancelled;
      gTimers.erase(next);
    }
    lock.unlock();
    bool loopGone = false;
    if (!deliveryStopped()) {
      Record rec;
      rec.handlerId = uint16_t(fired.handlerId);
      rec.code = MC_EVENT_TIMER;
      rec.p1 = uintptr_t(id);
      rec.p2 = fired.user;
      rec.cancelled = fired.cancelled;
      if (!postRecord(fired.loopId, std::move(rec))) loopGone = !handlerExists(fired.loopId, fired.handlerId);
    }
    lock.lock();
    if (loopGone) gTimers.erase(id);
  }
}

}  // namespace

void timerServerStart() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gStop = false;
  }
  gThread = McThread_create("MassEventTimer", 0, 0, serve, nullptr);
}

void timerServerStop() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gStop = true;
    gCv.notify_all();
  }
  joinServerThread(gThread);
}

void timerServerWake() {
  std::lock_guard<std::mutex> lock(gMutex);
  gCv.notify_all();
}

void timerServerReset() {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto &t : gTimers) t.second.cancelled->store(true);
  gTimers.clear();
  gFired.clear();
  gNextId = 1;
}

}  // namespace em

using namespace em;

extern "C" int McEvent_addTimer(const McEventTimer *timer) {
  if (!timer || timer->delayMs < 0 || !managerInitialized()) return -1;
  if (!handlerExists(timer->loopId, timer->handlerId)) return -1;
  std::lock_guard<std::mutex> lock(gMutex);
  int id = 0;
  for (int tries = 0; tries < INT_MAX && id == 0; ++tries) {
    int candidate = gNextId;
    gNextId = gNextId == INT_MAX ? 1 : gNextId + 1;
    auto fired = gFired.find(candidate);
    if (!gTimers.count(candidate) && (fired == gFired.end() || fired->second.expired())) id = candidate;
  }
  TimerEntry entry;
  entry.loopId = timer->loopId;
  entry.handlerId = timer->handlerId;
  entry.repeat = timer->repeat != 0;
  // A repeating timer of period 0 would post without pause: it repeats every millisecond.
  entry.periodMs = entry.repeat ? std::max(1, timer->delayMs) : timer->delayMs;
  entry.user = timer->user;
  entry.due = nowMs() + timer->delayMs;
  entry.cancelled = std::make_shared<std::atomic<bool>>(false);
  gTimers.emplace(id, std::move(entry));
  gCv.notify_all();
  return id;
}

extern "C" int McEvent_removeTimer(int timerId) {
  if (timerId <= 0) return 0;
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gTimers.find(timerId);
  if (it == gTimers.end()) {
    auto fired = gFired.find(timerId);
    if (fired == gFired.end()) return 0;
    auto flag = fired->second.lock();
    gFired.erase(fired);
    if (!flag) return 0;
    flag->store(true);
    return 1;
  }
  it->second.cancelled->store(true);
  gTimers.erase(it);
  gCv.notify_all();
  return 1;
}
