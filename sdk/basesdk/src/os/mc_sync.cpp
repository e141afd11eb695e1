// Locks of the OS layer: recursive mutexes in one word, condition variables with
// time-outs, named counting semaphores and the atomic helpers.
#include "mc_thread.h"

#include "ktx_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

// The word of an McMutex points at this record.
struct MutexRecord {
  pthread_mutex_t lock;
  std::atomic<McThread> owner{nullptr};
  int depth = 0;  // touched only by the owner
};

MutexRecord *mutexOf(McMutex *mutex) {
  return mutex ? reinterpret_cast<MutexRecord *>(*mutex) : nullptr;
}

void noteLocked(MutexRecord *m) {
  McThread self = McThread_getCurrent();
  if (m->owner.load(std::memory_order_relaxed) != self) m->owner.store(self, std::memory_order_relaxed);
  ++m->depth;
}

// Releases every level the caller holds; returns how many there were (0: not the owner).
int releaseAll(MutexRecord *m) {
  if (m->owner.load(std::memory_order_relaxed) != McThread_getCurrent()) return 0;
  const int depth = m->depth;
  m->depth = 0;
  m->owner.store(nullptr, std::memory_order_relaxed);
  for (int i = 0; i < depth; ++i) pthread_mutex_unlock(&m->lock);
  return depth;
}

void reacquire(MutexRecord *m, int depth) {
  for (int i = 0; i < depth; ++i) {
    pthread_mutex_lock(&m->lock);
    noteLocked(m);
  }
}

struct CondRecord {
  std::mutex lock;
  std::condition_variable cv;
  int waiters = 0;
  int wakeups = 0;  // signals handed to waiters and not yet taken
};

struct SemList {
  std::mutex lock;
  std::vector<McSem> live;
};
SemList &semList() {
  static SemList *s = new SemList;
  return *s;
}

}  // namespace

struct McSemRecord {
  char name[MC_SEM_NAME_MAX + 1] = {};
  std::mutex lock;
  std::condition_variable cv;
  long count = 0;
  int waiters = 0;
  bool dying = false;
};

extern "C" {

int McMutex_init(McMutex *mutex) {
  if (!mutex) {
    ktx::log(1, "[ktx][mutex]init(%p) failed!\n", static_cast<void *>(mutex));
    return 0;
  }
  auto *m = new (std::nothrow) MutexRecord;
  pthread_mutexattr_t attr;
  bool ok = m && pthread_mutexattr_init(&attr) == 0;
  if (ok) {
    ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 && pthread_mutex_init(&m->lock, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
  }
  if (!ok) {
    delete m;
    ktx::log(1, "[ktx][mutex]init(%p) failed!\n", static_cast<void *>(mutex));
    return 0;
  }
  *mutex = reinterpret_cast<McMutex>(m);
  return 1;
}

int McMutex_lock(McMutex *mutex) {
  MutexRecord *m = mutexOf(mutex);
  if (!m) return -1;
  if (pthread_mutex_lock(&m->lock) != 0) return -1;
  noteLocked(m);
  return 0;
}

int McMutex_unlock(McMutex *mutex) {
  MutexRecord *m = mutexOf(mutex);
  if (!m || m->owner.load(std::memory_order_relaxed) != McThread_getCurrent()) return -1;
  if (--m->depth == 0) m->owner.store(nullptr, std::memory_order_relaxed);
  pthread_mutex_unlock(&m->lock);
  return 0;
}

int McMutex_tryLock(McMutex *mutex) {
  MutexRecord *m = mutexOf(mutex);
  if (!m || pthread_mutex_trylock(&m->lock) != 0) return 0;
  noteLocked(m);
  return 1;
}

void McMutex_destroy(McMutex *mutex) {
  MutexRecord *m = mutexOf(mutex);
  if (!m) return;
  *mutex = 0;
  pthread_mutex_destroy(&m->lock);
  delete m;
}

int McCondv_init(McCondv *cv) {
  if (!cv) return 0;
  auto *c = new (std::nothrow) CondRecord;
  if (!c) return 0;
  *cv = reinterpret_cast<McCondv>(c);
  return 1;
}

void McCondv_destroy(McCondv *cv) {
  if (!cv || !*cv) return;
  delete reinterpret_cast<CondRecord *>(*cv);
  *cv = 0;
}

int McCondv_wait(McCondv *cv, McMutex *mutex, int timeoutMs) {
  auto *c = cv ? reinterpret_cast<CondRecord *>(*cv) : nullptr;
  MutexRecord *m = mutexOf(mutex);
  if (!c || !m) return 0;
  std::unique_lock<std::mutex> g(c->lock);
  // The caller's mutex is released (all its levels) only after this waiter is counted,
  // so a signal sent under the mutex cannot be lost.
  const int depth = releaseAll(m);
  if (depth == 0) return 0;  // the caller does not hold the mutex
  ++c->waiters;
  bool signalled;
  if (timeoutMs < 0) {
    c->cv.wait(g, [c] { return c->wakeups > 0; });
    signalled = true;
  } else {
    signalled = c->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [c] { return c->wakeups > 0; });
  }
  if (signalled) --c->wakeups;
  --c->waiters;
  g.unlock();
  reacquire(m, depth);
  return signalled ? 1 : 0;
}

void McCondv_signal(McCondv *cv) {
  auto *c = cv ? reinterpret_cast<CondRecord *>(*cv) : nullptr;
  if (!c) return;
  std::lock_guard<std::mutex> g(c->lock);
  if (c->wakeups < c->waiters) {
    ++c->wakeups;
    c->cv.notify_one();
  }
}

void McCondv_broadcast(McCondv *cv) {
  auto *c = cv ? reinterpret_cast<CondRecord *>(*cv) : nullptr;
  if (!c) return;
  std::lock_guard<std::mutex> g(c->lock);
  if (c->wakeups < c->waiters) {
    c->wakeups = c->waiters;
    c->cv.notify_all();
  }
}

McSem McSem_create(const char *name, int initialCount) {
  const size_t length = name ? std::strlen(name) : 0;
  if (length > MC_SEM_NAME_MAX) {
    ktx::log(7, "[ktx][thread]ktx_sem_create() name :%s too long. max len:%d\n", name, MC_SEM_NAME_MAX);
    return nullptr;
  }
  if (initialCount < 0) {
    ktx::log(7, "[ktx][thread]ktx_sem_create() failed!\n");
    return nullptr;
  }
  SemList &list = semList();
  std::lock_guard<std::mutex> g(list.lock);
  if (length > 0) {
    for (McSem s : list.live) {
      if (std::strcmp(s->name, name) == 0) {
        ktx::log(7, "[ktx][thread]ktx_sem_create() name conflict.:%s.\n", name);
        return nullptr;
      }
    }
  }
  auto *s = new (std::nothrow) McSemRecord;
  if (!s) {
    ktx::log(7, "[ktx][thread]ktx_sem_create() failed!\n");
    return nullptr;
  }
  if (length > 0) std::memcpy(s->name, name, length);
  s->count = initialCount;
  list.live.push_back(s);
  return s;
}

int McSem_destroy(McSem sem) {
  if (!sem) return 0;
  SemList &list = semList();
  {
    std::lock_guard<std::mutex> g(list.lock);
    auto it = std::find(list.live.begin(), list.live.end(), sem);
    if (it == list.live.end()) return 0;
    list.live.erase(it);
  }
  // Waiters still inside leave with 0 before the record goes.
  std::unique_lock<std::mutex> g(sem->lock);
  sem->dying = true;
  sem->cv.notify_all();
  sem->cv.wait(g, [sem] { return sem->waiters == 0; });
  g.unlock();
  delete sem;
  return 1;
}

int McSem_wait(McSem sem, int timeoutMs) {
  if (!sem) return 0;
  std::unique_lock<std::mutex> g(sem->lock);
  if (sem->dying) return 0;
  auto ready = [sem] { return sem->count > 0 || sem->dying; };
  if (!ready()) {
    if (timeoutMs == 0) return 0;
    ++sem->waiters;
    if (timeoutMs < 0) {
      sem->cv.wait(g, ready);
    } else {
      sem->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), ready);
    }
    --sem->waiters;
    if (sem->dying) {
      if (sem->waiters == 0) sem->cv.notify_all();
      return 0;
    }
    if (sem->count <= 0) return 0;
  }
  --sem->count;
  return 1;
}

int McSem_post(McSem sem) {
  if (!sem) return 0;
  std::lock_guard<std::mutex> g(sem->lock);
  if (sem->dying) return 0;
  ++sem->count;
  sem->cv.notify_one();
  return 1;
}

// Argument order (pointer, new value, expected value) and the value found as result:
// a spin lock repeats McAtomic_compareAndSwap(&lock, 1, 0) until it returns 0.
int McAtomic_compareAndSwap(volatile int *p, int newValue, int expected) {
  if (!p) return 0;
  int found = expected;
  __atomic_compare_exchange_n(p, &found, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return found;
}

int McAtomic_add(volatile int *p, int value) {
  return p ? __atomic_add_fetch(p, value, __ATOMIC_SEQ_CST) : 0;
}

int McAtomic_exchange(volatile int *p, int value) {
  return p ? __atomic_exchange_n(p, value, __ATOMIC_SEQ_CST) : 0;
}

}  // extern "C"
