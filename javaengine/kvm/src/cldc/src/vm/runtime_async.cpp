// The five asynchronous native threads. One request {function, argument} is pending at a
// time: the machine's thread stores it under the mutex and yields until a thread has taken
// it; the threads wait on the condition variable while nothing is pending. The running flag
// is written only by the machine's thread.

#include <atomic>
#include <cstdio>

#include "kit/kit_internal.h"
#include "kvm_start.h"
#include "pcsl_thread.h"
#include "pcsl_util.h"
#include "runtime_md.h"

namespace {

// Passes work from the machine's thread to a small pool through one shared slot.
// CallAsyncNativeFunction_md fills the slot and signals, a thread in runtime_md_asyncThread
// empties it and runs the function, and the caller returns as soon as the slot no longer holds its
// request. Initialization has to come before the first call, and finalization stops the pool
// before it destroys the mutex and condition variable the threads use.
PcslMutex gMutex = nullptr;
PcslCondv gCondv = nullptr;
// 0 is stopped, 1 running, 2 stopping; finalization ends at 0, from which the pool can be started
// again.
std::atomic<int> gRunning{0};
PcslThread gThreads[RUNTIME_MD_ASYNC_THREADS] = {};
// Guarded by gMutex.
RuntimeAsyncFunction gPendingFunction = nullptr;
void *gPendingArgument = nullptr;

int64_t nowMs() {
  int64_t ms = 0;
  pcsl_util_currentTimeMillis(&ms);
  return ms;
}

}  // namespace

extern "C" {

void runtime_md_initAsync(void) {
  if (gRunning.load() != 0) return;
  gMutex = pcsl_mutex_create();
  gCondv = pcsl_condv_create();
  gPendingFunction = nullptr;
  gPendingArgument = nullptr;
  // Set before the threads are created, since a thread that finds anything but 1 leaves its loop
  // at once.
  gRunning.store(1);
  for (int i = 0; i < RUNTIME_MD_ASYNC_THREADS; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "cldc_async_thread_%d", i);
    gThreads[i] = pcsl_thread_create(name, 0, 0, &runtime_md_asyncThread, nullptr);
  }
}

void runtime_md_asyncThread(void *) {
  while (gRunning.load() == 1) {
    // The slot and the flag are tested again after each wake, so a wake that finds the slot
    // already emptied just waits again.
    pcsl_mutex_lock(gMutex);
    while (gPendingFunction == nullptr && gRunning.load() == 1) pcsl_condv_wait(gCondv, gMutex, -1);
    RuntimeAsyncFunction function = gPendingFunction;
    void *argument = gPendingArgument;
    // Emptying the slot under the mutex is also the signal to the polling caller that its request
    // was taken.
    gPendingFunction = nullptr;
    gPendingArgument = nullptr;
    pcsl_mutex_unlock(gMutex);
    // Runs outside the mutex, so a long function does not keep the other threads from taking
    // requests. It is null when shutdown ended the wait.
    if (function) function(argument);
  }
  kit::detach();
}

// A return of 0 means a thread has taken the request, not that the function has finished.
int CallAsyncNativeFunction_md(void *argument, RuntimeAsyncFunction function) {
  if (gRunning.load() != 1 || !gMutex) {
    kvm_fatalError("CallAsyncNativeFunction_md problem");
    return -1;
  }
  pcsl_mutex_lock(gMutex);
  if (gPendingFunction != nullptr || argument == nullptr || function == nullptr) {
    pcsl_mutex_unlock(gMutex);
    kvm_fatalError("CallAsyncNativeFunction_md problem");
    return -1;
  }
  gPendingFunction = function;
  gPendingArgument = argument;
  pcsl_condv_signal(gCondv);
  pcsl_mutex_unlock(gMutex);
  for (;;) {
    pcsl_mutex_lock(gMutex);
    const bool taken = gPendingArgument != argument || gPendingFunction != function;
    pcsl_mutex_unlock(gMutex);
    if (taken) return 0;
    pcsl_thread_yield();
  }
}

void runtime_md_finalizeAsync(void) {
  if (gRunning.load() == 0) return;
  KVM_LOG("[kvm][Key ] finalize in time=%lld\n", static_cast<long long>(nowMs()));
  pcsl_mutex_lock(gMutex);
  // Changed under the mutex, so a thread cannot test the flag, miss the broadcast and then wait
  // without end.
  gRunning.store(2);
  pcsl_condv_broadcast(gCondv);
  pcsl_mutex_unlock(gMutex);
  for (PcslThread &thread : gThreads) {
    if (thread) pcsl_thread_destroy(thread, -1);
    thread = nullptr;
  }
  pcsl_condv_destroy(gCondv);
  pcsl_mutex_destroy(gMutex);
  gCondv = nullptr;
  gMutex = nullptr;
  gRunning.store(0);
  KVM_LOG("[kvm][Key ] finalize out time=%lld\n", static_cast<long long>(nowMs()));
}

int runtime_md_asyncState(void) { return gRunning.load(); }

int runtime_md_asyncPending(void) {
  // Before initialization and after finalization there is no mutex, and nothing counts as pending.
  if (!gMutex) return 0;
  pcsl_mutex_lock(gMutex);
  const int pending = gPendingFunction != nullptr ? 1 : 0;
  pcsl_mutex_unlock(gMutex);
  return pending;
}

int runtime_md_startAsync(void) {
  runtime_md_initAsync();
  return 0;
}

int runtime_md_stopAsync(void) {
  runtime_md_finalizeAsync();
  return 0;
}

void runtime_md_asyncLock(void) {
  if (gMutex) pcsl_mutex_lock(gMutex);
}

void runtime_md_asyncUnlock(void) {
  if (gMutex) pcsl_mutex_unlock(gMutex);
}

}  // extern "C"
