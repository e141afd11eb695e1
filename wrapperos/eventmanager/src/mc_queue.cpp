// Byte-message queues.
#include <chrono>
#include <cstring>
#include <map>

#include "em_internal.h"
#include "mc_queue.h"

namespace em {
namespace {

// Queues hold byte messages under integer ids: a write blocks while its message does not fit, a
// read while nothing is queued, each up to its time-out. One mutex guards the table and the
// contents of the queues, and readers and writers of a queue share its condition variable.
// Destroying a queue marks it and wakes its waiters, whose calls then return 0.
constexpr size_t kMinCapacity = 64;
constexpr size_t kMessageHeader = 4;  // each message counts its length word

struct Queue {
  size_t capacity;
  size_t used = 0;
  bool destroyed = false;
  std::deque<std::vector<uint8_t>> messages;
  std::condition_variable cv;  // waits on gMutex
};

std::mutex gMutex;
std::map<int, std::shared_ptr<Queue>> gQueues;
int gNextId = 1;

// Waits on the queue until ready() or the time-out; false on time-out or destruction.
template <typename Ready>
bool waitFor(std::unique_lock<std::mutex> &lock, Queue &q, int timeoutMs, Ready ready) {
  auto done = [&] { return q.destroyed || ready(); };
  if (timeoutMs < 0)
    q.cv.wait(lock, done);
  else
    q.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
  return !q.destroyed && ready();
}

// Call with gMutex held. The returned shared_ptr keeps the queue alive for a blocked caller after
// a destroy has erased it from the table.
std::shared_ptr<Queue> find(int id) {
  auto it = gQueues.find(id);
  return it == gQueues.end() ? nullptr : it->second;
}

}  // namespace

void queuesFinalize() {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto &q : gQueues) {
    q.second->destroyed = true;
    q.second->cv.notify_all();
  }
  gQueues.clear();
}

}  // namespace em

using namespace em;

extern "C" int McQueue_create(int capacity) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto q = std::make_shared<Queue>();
  // Compared as int, so a negative capacity becomes 64 instead of a huge size_t.
  q->capacity = capacity < int(kMinCapacity) ? kMinCapacity : size_t(capacity);
  int id = gNextId;
  while (gQueues.count(id)) id = id == INT32_MAX ? 1 : id + 1;
  gNextId = id == INT32_MAX ? 1 : id + 1;
  gQueues[id] = q;
  return id;
}

extern "C" int McQueue_destroy(int id) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto q = find(id);
  if (!q) return 0;
  q->destroyed = true;
  q->cv.notify_all();
  gQueues.erase(id);
  return 1;
}

extern "C" int McQueue_write(int id, const void *data, int length, int timeoutMs) {
  if (!data || length <= 0) return 0;
  std::unique_lock<std::mutex> lock(gMutex);
  auto q = find(id);
  size_t need = size_t(length) + kMessageHeader;
  // A message that can never fit fails at once, even with an endless time-out: at capacity 64, 60
  // bytes need 64 and fit, 61 need 65.
  if (!q || need > q->capacity) return 0;
  if (!waitFor(lock, *q, timeoutMs, [&] { return q->used + need <= q->capacity; })) return 0;
  const auto *bytes = static_cast<const uint8_t *>(data);
  q->messages.emplace_back(bytes, bytes + length);
  q->used += need;
  // Readers and writers wait on the same cv, so waking just one could pick a thread whose
  // condition still fails.
  q->cv.notify_all();
  return 1;
}

extern "C" int McQueue_read(int id, void *buffer, int size, int timeoutMs) {
  std::unique_lock<std::mutex> lock(gMutex);
  auto q = find(id);
  if (!q) return 0;
  if (!waitFor(lock, *q, timeoutMs, [&] { return !q->messages.empty(); })) return 0;
  auto &front = q->messages.front();
  if (!buffer || size < 0 || front.size() > size_t(size)) return 0;  // a too-long message stays queued
  int length = int(front.size());
  memcpy(buffer, front.data(), front.size());
  q->used -= front.size() + kMessageHeader;
  q->messages.pop_front();
  q->cv.notify_all();
  return length;
}
