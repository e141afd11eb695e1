// Threads, mutexes and condition variables over the SDK's OS layer.

#include "pcsl_thread.h"

#include "mc_mem.h"

extern "C" PcslMutex pcsl_mutex_create(void) {
  auto *mutex = static_cast<McMutex *>(McMem_malloc(sizeof(McMutex), __FILE__, __LINE__));
  if (mutex == nullptr) return nullptr;
  *mutex = 0;
  if (!McMutex_init(mutex)) {
    McMem_free(mutex, __FILE__, __LINE__);
    return nullptr;
  }
  return mutex;
}

extern "C" void pcsl_mutex_destroy(PcslMutex mutex) {
  if (mutex == nullptr) return;
  McMutex_destroy(mutex);
  McMem_free(mutex, __FILE__, __LINE__);
}

extern "C" int pcsl_mutex_lock(PcslMutex mutex) { return McMutex_lock(mutex); }

extern "C" int pcsl_mutex_unlock(PcslMutex mutex) { return McMutex_unlock(mutex); }

extern "C" PcslCondv pcsl_condv_create(void) {
  auto *condv = static_cast<McCondv *>(McMem_malloc(sizeof(McCondv), __FILE__, __LINE__));
  if (condv == nullptr) return nullptr;
  *condv = 0;
  if (!McCondv_init(condv)) {
    McMem_free(condv, __FILE__, __LINE__);
    return nullptr;
  }
  return condv;
}

extern "C" void pcsl_condv_destroy(PcslCondv condv) {
  if (condv == nullptr) return;
  McCondv_destroy(condv);
  McMem_free(condv, __FILE__, __LINE__);
}

extern "C" void pcsl_condv_signal(PcslCondv condv) {
  if (condv != nullptr) McCondv_signal(condv);
}

extern "C" void pcsl_condv_broadcast(PcslCondv condv) {
  if (condv != nullptr) McCondv_broadcast(condv);
}

extern "C" int pcsl_condv_wait(PcslCondv condv, PcslMutex mutex, int timeoutMs) {
  if (condv == nullptr || mutex == nullptr) return 0;
  return McCondv_wait(condv, mutex, timeoutMs);
}

extern "C" PcslThread pcsl_thread_create(const char *name, int priority, int stackSize, McThreadEntry entry,
                                         void *arg) {
  return McThread_create(name, priority, stackSize, entry, arg);
}

extern "C" int pcsl_thread_destroy(PcslThread thread, int timeoutMs) {
  if (McThread_join(thread, timeoutMs) != 1) return 0;
  return McThread_destroy(thread) ? 1 : 0;
}

extern "C" void pcsl_thread_sleep(int ms) { McThread_sleep(ms); }

extern "C" void pcsl_thread_yield(void) { McThread_yield(); }

extern "C" uintptr_t pcsl_thread_self(void) { return McThread_self(); }
