// The text-to-speech engine: its command and notification queues and the page's text. (The
// thread "keda-tts", the state machine and the sound are still to come.)
#include <algorithm>
#include <cstring>

#include "keda_qtts_internal.h"
#include "mc_event.h"
#include "mc_mem.h"
#include "speech_log.h"

namespace {

class Hold {
 public:
  explicit Hold(McMutex *mutex) : mutex_(mutex) { McMutex_lock(mutex_); }
  ~Hold() { McMutex_unlock(mutex_); }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;

 private:
  McMutex *mutex_;
};

int next(const TtsEventQueue *queue, int at) { return (at + 1) % queue->capacity; }

}  // namespace

void KedaTTS_MSP_clearQueue(TtsEventQueue *queue) {
  std::memset(queue, 0, sizeof *queue);
  queue->capacity = kTtsQueueSlots;
}

int KedaTTS_MSP_putEvent(KedaTtsEngine *e, TtsEventQueue *queue, int event, int param) {
  bool post = false;
  {
    Hold hold(&e->queueLock);
    TTS_LOG(7, "%s, KedaTTS_MSP_putEvent:event=%d,param=%d\n", TTS_MAIN_TAG, event, param);
    if (queue->capacity <= 0) queue->capacity = kTtsQueueSlots;
    for (int at = queue->head; at != queue->tail; at = next(queue, at)) {
      if (queue->event[at] == event && queue->param[at] == param) {
        TTS_LOG(7, "%s, KedaTTS_MSP_putEvent have had the event\n", TTS_MAIN_TAG);
        return -1;
      }
    }
    if (next(queue, queue->tail) == queue->head) {
      const int count = (queue->tail - queue->head + queue->capacity) % queue->capacity;
      TTS_LOG(7, "%s, KedaTTS_MSP_putEvent que full :tail=%d,head=%d,num=%d\n", TTS_MAIN_TAG, queue->tail,
              queue->head, count);
      return -1;
    }
    post = queue == &e->notifyQueue && queue->head == queue->tail;
    queue->event[queue->tail] = event;
    queue->param[queue->tail] = param;
    queue->tail = next(queue, queue->tail);
  }
  if (post) McEvent_post(e->loopId, e->handlerId, kTtsNotifyMessage, 0, 0);
  return 0;
}

int KedaTTS_MSP_getEvent(KedaTtsEngine *e, TtsEventQueue *queue, int *event, int *param) {
  Hold hold(&e->queueLock);
  if (queue->capacity <= 0 || queue->head == queue->tail) return -1;
  if (event != nullptr) *event = queue->event[queue->head];
  if (param != nullptr) *param = queue->param[queue->head];
  queue->head = next(queue, queue->head);
  return 0;
}

int KedaTTS_MSP_setString(KedaTtsEngine *e, const char *text, int length) {
  if (text == nullptr || length <= 0) {
    TTS_LOG(7, "%s, KedaTTS_MSP_setString error buffer = 0x%x, strlen=%d\n", TTS_MAIN_TAG,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(text)), length);
    return -1;
  }
  int state;
  {
    Hold hold(&e->stateLock);
    state = e->state;
  }
  if (state != TTS_STATE_READY && state != TTS_STATE_STOP) {
    TTS_LOG(7, "%s, KedaTTS_MSP_setString error state = \"%s\"\n", TTS_MAIN_TAG, KedaTTS_MSP_stateName(state));
    return -1;
  }
  static int hexdumpCache = -1;
  if (sdk_debug_enabled("debug-tts-level", 7, &hexdumpCache))
    sdk_hexdump(TTS_MAIN_TAG ", KedaTTS_MSP_setString \n", text, std::min(length, 64));
  Hold hold(&e->textLock);
  if (e->textBuffer == nullptr || e->textCapacity < length + 1) {
    auto *buffer = static_cast<char *>(MC_MALLOC(static_cast<size_t>(length) + 1));
    if (buffer == nullptr) {
      if (e->textBuffer == nullptr)
        TTS_LOG(7, "%s, KedaTTS_MSP_setString error malloc memerry fail\n", TTS_MAIN_TAG);
      else
        TTS_LOG(7, "%s, KedaTTS_MSP_setString error realloc memerry fail\n", TTS_MAIN_TAG);
      return -1;
    }
    MC_FREE(e->textBuffer);
    e->textBuffer = buffer;
    e->textCapacity = length + 1;
  }
  std::memset(e->textBuffer, 0, static_cast<size_t>(e->textCapacity));
  std::memcpy(e->textBuffer, text, static_cast<size_t>(length));
  e->textLength = length;
  return 0;
}
