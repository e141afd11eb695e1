// The sound output's thread "midp-wav": its own event loop, serving pcsl_wavmng_proc until
// it is told to quit.

#include <atomic>
#include <mutex>

#include "mc_event.h"
#include "pcsl_thread.h"
#include "pcsl_wav.h"
#include "sdk_print.h"

#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {

std::mutex gStartStop;  // one start or stop at a time
std::atomic<int> gState{PCSL_WAV_STOPPED};
PcslMutex gWavMutex = nullptr;
PcslCondv gWavCond = nullptr;
PcslThread gWavThread = nullptr;
std::atomic<int> gLoopId{0};
std::atomic<int> gHandlerId{0};

void setState(std::atomic<int> *state, int value) {
  PcslMutexLock lock(gWavMutex);
  state->store(value);
  pcsl_condv_broadcast(gWavCond);
}

void wavThreadMain(void *arg) {
  auto *state = static_cast<std::atomic<int> *>(arg);
  const int loop = McEventLoop_attachThread();
  int handler = 0;
  if (loop != 0) {
    const McEventHandler entry{static_cast<uintptr_t>(loop), &pcsl_wavmng_proc};
    handler = McEventLoop_addHandler(&entry, __FILE__, __LINE__);
  }
  if (handler == 0) {
    KVM_LOG("[kvm][wav] midp-wav has no event loop\n");
    if (loop != 0) McEventLoop_detachThread();
    setState(state, PCSL_WAV_FAILED);
    return;
  }
  gLoopId = loop;
  gHandlerId = handler;
  setState(state, PCSL_WAV_RUNNING);
  McEventLoop_run();
  McEventLoop_removeHandler(handler);
  McEventLoop_detachThread();
}

void releaseLocks() {
  pcsl_condv_destroy(gWavCond);
  pcsl_mutex_destroy(gWavMutex);
  gWavCond = nullptr;
  gWavMutex = nullptr;
}

}  // namespace

extern "C" int pcsl_wavmng_proc(uintptr_t user, int code, uintptr_t /*p1*/, uintptr_t p2) {
  switch (code) {
    case PCSL_WAV_MSG_QUIT:
      McEventLoop_postQuit(static_cast<int>(user), 0);
      return 0;
    case PCSL_WAV_MSG_OPEN:
      return pcsl_wav_openOnThread(p2);
    case PCSL_WAV_MSG_CLOSE:
      return pcsl_wav_closeOnThread(p2);
    default:
      return MC_EVENT_PASS;
  }
}

extern "C" int pcsl_wav_startThread(void) {
  std::lock_guard<std::mutex> serial(gStartStop);
  if (gState.load() != PCSL_WAV_STOPPED) return 0;
  gWavMutex = pcsl_mutex_create();
  gWavCond = pcsl_condv_create();
  if (gWavMutex == nullptr || gWavCond == nullptr) {
    releaseLocks();
    return -1;
  }
  pcsl_mutex_lock(gWavMutex);
  gWavThread = pcsl_thread_create("midp-wav", 0, 0, &wavThreadMain, &gState);
  if (gWavThread == nullptr) {
    pcsl_mutex_unlock(gWavMutex);
    releaseLocks();
    return -1;
  }
  while (gState.load() == PCSL_WAV_STOPPED) pcsl_condv_wait(gWavCond, gWavMutex, 20);
  pcsl_mutex_unlock(gWavMutex);
  if (gState.load() == PCSL_WAV_RUNNING) return 0;
  // The thread gave up: it has ended, or is about to.
  pcsl_thread_destroy(gWavThread, -1);
  gWavThread = nullptr;
  releaseLocks();
  gState = PCSL_WAV_STOPPED;
  return -1;
}

extern "C" int pcsl_wav_stopThread(void) {
  std::lock_guard<std::mutex> serial(gStartStop);
  if (gState.load() != PCSL_WAV_RUNNING) return 0;
  McEvent_post(gLoopId, gHandlerId, PCSL_WAV_MSG_QUIT, 0, 0);
  pcsl_thread_destroy(gWavThread, -1);
  gWavThread = nullptr;
  gLoopId = 0;
  gHandlerId = 0;
  releaseLocks();
  gState = PCSL_WAV_STOPPED;
  return 0;
}

extern "C" int pcsl_wav_threadState(void) { return gState.load(); }

extern "C" int pcsl_wav_send(int code, uintptr_t p2, int *answer) {
  if (gState.load() != PCSL_WAV_RUNNING) return 0;
  return McEvent_send(gLoopId, gHandlerId, code, 0, p2, answer) != 0 ? 1 : 0;
}
