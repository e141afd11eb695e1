// The exported message queue: one allocation holding the indexes, an OS-layer mutex and
// the item slots. Every change of the indexes happens under the mutex.
#include "os_queue.h"
#include "mc_mem.h"
#include "mc_thread.h"

#include <cstddef>

namespace {

struct OsQueueItem {
  int message;
  void *pointer;
  int parameter;
};

}  // namespace

struct OsQueue {
  OsQueueItem *items;
  int capacity;
  int read;
  int write;
  McMutex mutex;
  OsQueueItem slots[1];
};

namespace {

int nextIndex(const OsQueue *queue, int index) { return index + 1 == queue->capacity ? 0 : index + 1; }

int loadIndex(const int *index) { return __atomic_load_n(index, __ATOMIC_ACQUIRE); }
void storeIndex(int *index, int value) { __atomic_store_n(index, value, __ATOMIC_RELEASE); }

}  // namespace

extern "C" {

OsQueue *os_queue_create(int capacity) {
  // A capacity of 0 or 1 leaves no usable slot (and 0 would write past the allocation).
  if (capacity < 2) return nullptr;
  const size_t bytes = offsetof(OsQueue, slots) + sizeof(OsQueueItem) * static_cast<size_t>(capacity);
  void *memory = MC_CALLOC(1, bytes);
  if (!memory) return nullptr;
  auto *queue = static_cast<OsQueue *>(memory);
  queue->items = queue->slots;
  queue->capacity = capacity;
  if (!McMutex_init(&queue->mutex)) {
    MC_FREE(memory);
    return nullptr;
  }
  return queue;
}

int os_queue_destroy(OsQueue *queue) {
  if (!queue) return 0;
  McMutex_destroy(&queue->mutex);
  MC_FREE(queue);
  return 0;
}

int os_queue_post(OsQueue *queue, int message, void *pointer, int parameter) {
  if (!queue) return 0;
  McMutex_lock(&queue->mutex);
  const int next = nextIndex(queue, queue->write);
  if (next == loadIndex(&queue->read)) {
    McMutex_unlock(&queue->mutex);
    return -1;
  }
  queue->items[queue->write] = OsQueueItem{message, pointer, parameter};
  storeIndex(&queue->write, next);
  McMutex_unlock(&queue->mutex);
  return 0;
}

int os_queue_read(OsQueue *queue, int *message, void **pointer, int *parameter) {
  if (!queue) return -1;
  // A cheap look first; the answer is checked again under the mutex.
  if (loadIndex(&queue->read) == loadIndex(&queue->write)) return -1;
  McMutex_lock(&queue->mutex);
  if (queue->read == queue->write) {
    McMutex_unlock(&queue->mutex);
    return -1;
  }
  const OsQueueItem item = queue->items[queue->read];
  storeIndex(&queue->read, nextIndex(queue, queue->read));
  McMutex_unlock(&queue->mutex);
  if (message) *message = item.message;
  if (pointer) *pointer = item.pointer;
  if (parameter) *parameter = item.parameter;
  return 0;
}

void os_queue_clear(OsQueue *queue) {
  if (!queue) return;
  McMutex_lock(&queue->mutex);
  storeIndex(&queue->read, 0);
  storeIndex(&queue->write, 0);
  McMutex_unlock(&queue->mutex);
}

int os_queue_get_num(OsQueue *queue) {
  if (!queue || queue->capacity == 0) return 0;
  McMutex_lock(&queue->mutex);
  const int count = (queue->write - queue->read + queue->capacity) % queue->capacity;
  McMutex_unlock(&queue->mutex);
  return count;
}

}  // extern "C"
