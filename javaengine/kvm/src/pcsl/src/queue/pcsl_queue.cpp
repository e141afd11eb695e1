// The bounded message queue: a ring of messages after the fixed fields, in one block.

#include "pcsl_queue.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>

#include "mc_mem.h"
#include "mc_thread.h"
#include "pcsl_thread.h"
#include "sdk_print.h"

#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

struct PcslQueue {
  int32_t head;  // slot of the oldest message
  int32_t size;  // messages held
  McMutex mutex;
  McCondv cond;
  int32_t msgCap;

  PcslMsg *ring() { return reinterpret_cast<PcslMsg *>(reinterpret_cast<char *>(this) + ringOffset()); }
  static constexpr size_t ringOffset() {
    return (sizeof(PcslQueue) + alignof(PcslMsg) - 1) / alignof(PcslMsg) * alignof(PcslMsg);
  }
  // Slot `index` places after head, modulo the capacity (index may be negative).
  int32_t slot(int32_t index) const {
    const int32_t s = (head + index) % msgCap;
    return s < 0 ? s + msgCap : s;
  }
};

namespace {

bool isPressOf(const PcslMsg &msg, int32_t key) { return msg.type == PCSL_MSG_KEY_PRESSED && msg.p1 == key; }

}  // namespace

extern "C" PcslQueue *pcsl_queue_create(int capacity) {
  // A ring without slots could not even hold the stop message.
  if (capacity < 1) return nullptr;
  const size_t bytes = PcslQueue::ringOffset() + sizeof(PcslMsg) * static_cast<size_t>(capacity);
  void *block = McMem_malloc(bytes, __FILE__, __LINE__);
  if (block == nullptr) return nullptr;
  KVM_LOG("[kvm][queue]cap=[%d]\n", capacity);
  auto *queue = new (block) PcslQueue{};
  queue->head = 0;
  queue->size = 0;
  queue->msgCap = capacity;
  if (!McCondv_init(&queue->cond)) {
    McMem_free(block, __FILE__, __LINE__);
    return nullptr;
  }
  if (!McMutex_init(&queue->mutex)) {
    McCondv_destroy(&queue->cond);
    McMem_free(block, __FILE__, __LINE__);
    return nullptr;
  }
  return queue;
}

extern "C" void pcsl_queue_destroy(PcslQueue *queue) {
  if (queue == nullptr) return;
  McCondv_destroy(&queue->cond);
  McMutex_destroy(&queue->mutex);
  McMem_free(queue, __FILE__, __LINE__);
}

extern "C" void pcsl_queue_clear(PcslQueue *queue) {
  if (queue == nullptr) return;
  PcslMutexLock lock(&queue->mutex);
  queue->head = 0;
  queue->size = 0;
}

extern "C" int pcsl_queue_sendMsg(PcslQueue *queue, const PcslMsg *msg) {
  if (queue == nullptr || msg == nullptr) return 0;
  PcslMutexLock lock(&queue->mutex);
  PcslMsg *ring = queue->ring();
  if (queue->size < queue->msgCap) {
    ring[queue->slot(queue->size)] = *msg;
    queue->size++;
    KVM_LOG("[kvm][queue][msg] sendMsg  type=[%d],p1=[%d],p2=[%d] ", msg->type, msg->p1, msg->p2);
    McCondv_signal(&queue->cond);
  } else {
    const PcslMsg newest = ring[queue->slot(queue->size - 1)];
    // A release of the key whose press waits last: the pair cancels out.
    if (msg->type == PCSL_MSG_KEY_RELEASED && isPressOf(newest, msg->p1)) queue->size--;
    KVM_LOG("[kvm][queue][msg] sendMsg full,delete last msg.type=[%d],p1=[%d],p2=[%d] ", newest.type, newest.p1,
            newest.p2);
  }
  KVM_LOG(",QueueSize=[%d],MsgCap=[%d]\n", queue->size, queue->msgCap);
  return 0;
}

extern "C" int pcsl_queue_sengMsgSpecial(PcslQueue *queue, const PcslMsg *msg) {
  if (queue == nullptr || msg == nullptr) return 0;
  PcslMutexLock lock(&queue->mutex);
  KVM_LOG("[kvm][queue][pcsl_queue_sengMsgSpecial] ...\n");
  PcslMsg *ring = queue->ring();
  const PcslMsg release{msg->type, msg->p1, 0};
  const int32_t size = queue->size;
  const int32_t cap = queue->msgCap;
  // Stores `m` just before the oldest message: it becomes the oldest.
  auto putFront = [&](const PcslMsg &m) {
    queue->head = queue->slot(-1);
    ring[queue->head] = m;
    queue->size++;
  };
  if (size == 0) {
    KVM_LOG("[kvm][queue] sengMsgSpecial pcslQueue->size == 0 \n");
    ring[queue->slot(0)] = *msg;
    queue->size++;
  } else if (isPressOf(ring[queue->head], msg->p1)) {
    // Its press has not been read yet: the release would overtake it.
    KVM_LOG("[kvm][queue] sengMsgSpecial lose up key event. \n");
  } else if (size == 1 && size < cap) {
    KVM_LOG("[kvm][queue] sengMsgSpecial pcslQueue->size == 1 \n");
    putFront(release);
  } else if (size == 2 && size < cap) {
    KVM_LOG("[kvm][queue] sengMsgSpecial pcslQueue->size == 2 \n");
    putFront(*msg);
  } else if (size == 3 && cap == 4) {
    KVM_LOG("[kvm][queue] sengMsgSpecial pcslQueue->msgCap == 4, pcslQueue->size == 3 \n");
    putFront(*msg);
  } else if ((size == 3 && cap == 3) || size == 4 || (size == cap && size < 3)) {
    // Full (a ring of one or two slots that is full is handled the same way, never by
    // writing over the slot of a held message and counting it twice).
    if (size == 4) {
      KVM_LOG("[kvm][queue] sengMsgSpecial pcslQueue->size == 4 \n");
    } else {
      KVM_LOG("[kvm][queue] sengMsgSpecial pcslQueue->msgCap == %d, pcslQueue->size == %d \n", cap, size);
    }
    const int32_t h = queue->head;
    const int32_t n = queue->slot(1);
    if (size >= 2 && ring[h].type == PCSL_MSG_KEY_PRESSED && ring[n].type == PCSL_MSG_KEY_RELEASED &&
        ring[n].p1 == ring[h].p1 && ring[h].p1 != msg->p1) {
      // A whole press/release pair gives way to the release.
      KVM_LOG("[kvm][queue] sengMsgSpecial lose a key event. \n");
      ring[n] = release;
      queue->head = n;
      queue->size--;
    } else {
      KVM_LOG("[kvm][queue] sengMsgSpecial other. \n");
      ring[h] = release;
    }
  }
  // Any other size (3 in a ring of more than four) stores nothing. No signal: the only
  // sender of front posts is the queue's only reader.
  return 0;
}

extern "C" int pcsl_queue_getMsg(PcslQueue *queue, PcslMsg *out, int64_t timeoutMs) {
  if (queue == nullptr || out == nullptr) return -1;
  const int64_t start = sdk_time_getMs();
  int result = -1;
  {
    PcslMutexLock lock(&queue->mutex);
    for (;;) {
      if (queue->size > 0) {
        *out = queue->ring()[queue->head];
        queue->head = queue->slot(1);
        queue->size--;
        KVM_LOG("[kvm][queue][msg] getMsg  type=[%d],p1=[%d],p2=[%d] time=%lld\n", out->type, out->p1, out->p2,
                static_cast<long long>(sdk_time_getMs()));
        result = 0;
        break;
      }
      const int64_t elapsed = sdk_time_getMs() - start;
      if (timeoutMs <= elapsed) break;
      // The condition variable takes a 32-bit wait: a longer one waits as long as it can and
      // comes round again rather than wrapping to a negative (endless or zero) wait.
      const int64_t remaining = std::min<int64_t>(timeoutMs - elapsed, INT_MAX);
      McCondv_wait(&queue->cond, &queue->mutex, static_cast<int>(remaining));
    }
    KVM_LOG(",QueueSize=[%d],MsgCap=[%d]\n", queue->size, queue->msgCap);
  }
  return result;
}
