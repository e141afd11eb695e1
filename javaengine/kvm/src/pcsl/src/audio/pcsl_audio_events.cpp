// The queue of player events between the front end's callback threads and the Java thread
// waiting in the AV event manager.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "pcsl_av.h"
#include "pcsl_queue.h"
#include "pcsl_thread.h"
#include "sdk_print.h"

#define AV_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {

constexpr int kCapacity = 3;
constexpr int64_t kWaitMs = 1999999000;

// g_lock guards the queue pointer and the count of readers inside pcsl_queue_getMsg, so that
// finalize never destroys the queue under a sender or a waiting reader.
std::mutex g_lock;
std::condition_variable g_readersLeft;
int g_readers = 0;
PcslQueue *g_queue = nullptr;
PcslMutex g_mutex = nullptr;
PcslCondv g_condv = nullptr;

unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// With g_lock held. Readers still waiting are each sent a shutdown event and leave before the
// queue goes.
void destroyAll(std::unique_lock<std::mutex> &hold) {
  if (PcslQueue *q = g_queue) {
    g_queue = nullptr;
    const PcslMsg shutdown{AV_EVENT_MSG, 0, PCSL_AUDIO_SHUTDOWN};
    while (g_readers > 0) {
      pcsl_queue_sendMsg(q, &shutdown);
      g_readersLeft.wait_for(hold, std::chrono::milliseconds(20));
    }
    pcsl_queue_destroy(q);
  }
  if (g_mutex) pcsl_mutex_destroy(g_mutex);
  if (g_condv) pcsl_condv_destroy(g_condv);
  g_mutex = nullptr;
  g_condv = nullptr;
}

}  // namespace

extern "C" int pcsl_audio_initalize(void) {
  std::unique_lock hold(g_lock);
  if (!g_queue) g_queue = pcsl_queue_create(kCapacity);
  if (!g_mutex) g_mutex = pcsl_mutex_create();
  if (!g_condv) g_condv = pcsl_condv_create();
  if (!g_queue || !g_mutex || !g_condv) {
    destroyAll(hold);
    return -1;
  }
  AV_LOG("[pcsl_audio_initalize] queue=[%x], mutex=[%x].condv=[%x]\n", hex(g_queue), hex(g_mutex), hex(g_condv));
  return 0;
}

extern "C" int pcsl_audio_getEventWithin(int32_t *peer, int32_t *code, int64_t timeoutMs) {
  PcslQueue *queue = nullptr;
  {
    std::lock_guard hold(g_lock);
    if (!(queue = g_queue)) return 0;
    ++g_readers;
  }
  PcslMsg msg{};
  const int ok = pcsl_queue_getMsg(queue, &msg, timeoutMs) == 0;
  {
    std::lock_guard hold(g_lock);
    --g_readers;
  }
  g_readersLeft.notify_all();
  AV_LOG("[pcsl_audio_getEvent] 2-queue=%d isOK=[%d]\n", static_cast<int>(hex(queue)), ok);
  if (!ok) return 0;
  if (peer) *peer = msg.p1;
  if (code) *code = msg.p2;
  AV_LOG("[pcsl_audio_getEvent]type=[%d],peer=[%d],p2=[%d] \n", msg.type, msg.p1, msg.p2);
  return 1;
}

extern "C" int pcsl_audio_getEvent(int32_t *peer, int32_t *code) {
  return pcsl_audio_getEventWithin(peer, code, kWaitMs);
}

extern "C" int pcsl_audio_sendEvent(int type, int32_t peer, int32_t code) {
  std::lock_guard hold(g_lock);
  PcslQueue *queue = g_queue;
  if (!queue) return 0;
  AV_LOG("[pcsl_audio_sendEvent] msg=[%d],peer=[%d],p1=[%d]\n", type, peer, code);
  const PcslMsg msg{type, peer, code};
  pcsl_queue_sendMsg(queue, &msg);
  return 0;
}

extern "C" int pcsl_audio_finalize(void) {
  std::unique_lock hold(g_lock);
  if (PcslQueue *q = g_queue) AV_LOG("[pcsl_audio_finalize] queue delete[%x]\n", hex(q));
  if (g_mutex) AV_LOG("[pcsl_audio_finalize] mutex delete[%x] \n", hex(g_mutex));
  if (g_condv) AV_LOG("[pcsl_audio_finalize] condv delete[%x]\n", hex(g_condv));
  destroyAll(hold);
  return 0;
}
