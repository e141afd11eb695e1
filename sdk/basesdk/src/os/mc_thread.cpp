// Threads of the OS layer: creation with names and priorities, the thread table, the
// calling thread's record, thread-local slots and the last-error value.
#include "mc_thread.h"

#include "ktx_internal.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

struct McThreadRecord {
  char name[32] = {};
  int priority = 0;         // as passed
  int effectivePriority = 5;
  long stackSize = 0;
  McThreadEntry entry = nullptr;
  void *arg = nullptr;
  pthread_t handle{};
  pid_t tid = 0;
  int state = MC_THREAD_STARTING;  // guarded by the table lock
  bool foreign = false;
  bool joining = false;    // a join is under way or done
  bool destroyed = false;  // the handle was given up while the thread ran
  int64_t startMs = 0;
};

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KTX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KTX_SANITIZED 1
#endif
#endif

// The box's stacks were sized for 32-bit frames; 64-bit frames and the C library's own
// needs make 16 KiB too tight here, so small requests are raised to this floor.
// Sanitizer builds need much larger stacks for their shadow frames.
#ifdef KTX_SANITIZED
constexpr long kMinStack = 2L * 1024 * 1024;
#else
constexpr long kMinStack = 64L * 1024;
#endif
constexpr int kDefaultPriority = 5;

struct ThreadTable {
  std::mutex lock;
  std::vector<McThreadRecord *> rows;
};

ThreadTable &table() {
  // Lives for the whole process: records of foreign threads leave it at thread exit,
  // which may happen after static destruction has begun.
  static ThreadTable *t = new ThreadTable;
  return *t;
}

void unlinkLocked(ThreadTable &t, McThreadRecord *r) {
  t.rows.erase(std::remove(t.rows.begin(), t.rows.end(), r), t.rows.end());
}

thread_local McThreadRecord *t_current = nullptr;
thread_local int t_lastError = 0;

// Owns the record of a thread that McThread_create did not make; removes it at exit.
struct ForeignRecord {
  McThreadRecord *record = nullptr;
  ~ForeignRecord() {
    if (!record) return;
    ThreadTable &t = table();
    {
      std::lock_guard<std::mutex> g(t.lock);
      unlinkLocked(t, record);
    }
    if (t_current == record) t_current = nullptr;
    delete record;
    record = nullptr;
  }
};
thread_local ForeignRecord t_foreign;

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

int effectivePriority(int priority) {
  return (priority >= 1 && priority <= 10) ? priority : kDefaultPriority;
}

// The nice value threads start from: that of the process when the layer was first used.
int baseNice() {
  static const int nice = [] {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, 0);
    return errno ? 0 : n;
  }();
  return nice;
}

// Priorities below the default lower the thread's nice value; higher ones would need
// privileges, so they stay at the base. A refusal never stops the thread.
void applyPriority(McThreadRecord *r) {
  const int delta = r->effectivePriority < kDefaultPriority ? (kDefaultPriority - r->effectivePriority) * 2 : 0;
  const int target = std::min(baseNice() + delta, 19);
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(r->tid));
  if (errno == 0 && now != target) setpriority(PRIO_PROCESS, static_cast<id_t>(r->tid), target);
}

void setOsName(pthread_t thread, const char *name) {
  char shortName[16] = {};
  std::memcpy(shortName, name, std::min(std::strlen(name), sizeof shortName - 1));  // the OS keeps 15
  pthread_setname_np(thread, shortName);
}

void *trampoline(void *p) {
  auto *r = static_cast<McThreadRecord *>(p);
  t_current = r;
  ThreadTable &t = table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    r->tid = currentTid();
    r->state = MC_THREAD_RUNNING;
  }
  applyPriority(r);
  r->entry(r->arg);
  bool freeSelf = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    r->state = MC_THREAD_ENDED;
    if (r->destroyed) {
      unlinkLocked(t, r);
      freeSelf = true;
    }
  }
  t_current = nullptr;
  if (freeSelf) delete r;
  return nullptr;
}

McThreadRecord *makeForeignRecord(const char *name) {
  auto *r = new McThreadRecord;
  if (name) {
    std::snprintf(r->name, sizeof r->name, "%s", name);
  } else {
    char osName[16] = {};
    if (pthread_getname_np(pthread_self(), osName, sizeof osName) != 0 || !osName[0])
      std::snprintf(osName, sizeof osName, "thread-%d", static_cast<int>(currentTid()));
    std::snprintf(r->name, sizeof r->name, "%s", osName);
  }
  r->foreign = true;
  r->priority = kDefaultPriority;
  r->effectivePriority = kDefaultPriority;
  r->handle = pthread_self();
  r->tid = currentTid();
  r->state = MC_THREAD_RUNNING;
  r->startMs = sdk_time_getMs();
  ThreadTable &t = table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    t.rows.push_back(r);
  }
  t_foreign.record = r;
  t_current = r;
  return r;
}

bool isLive(ThreadTable &t, McThreadRecord *r) {
  return std::find(t.rows.begin(), t.rows.end(), r) != t.rows.end();
}

// ---- thread-local slots ----
constexpr int kSlots = 64;
struct SlotTable {
  std::mutex lock;
  bool used[kSlots] = {};
  std::atomic<uint32_t> generation[kSlots] = {};
};
SlotTable &slots() {
  static SlotTable *s = new SlotTable;
  return *s;
}
struct SlotValues {
  uint32_t generation[kSlots] = {};
  void *value[kSlots] = {};
};
thread_local SlotValues t_slots;

// The simulator's thread-statistics callback (any thread, the shell's UI thread for its menu).
void threadStatistics(int, int) { ktx_thread_report(); }

}  // namespace

const char *ktx::currentThreadName() { return t_current ? t_current->name : nullptr; }

extern "C" {

int McOs_getLastError(void) { return t_lastError; }
void McOs_setLastError(int error) { t_lastError = error; }

int McThread_initialize(void) {
  McThreadRecord *r = McThread_getCurrent();
  {
    ThreadTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    std::snprintf(r->name, sizeof r->name, "%s", "control_bootstarp");
  }
  // The simulator's "Thread statistics" prints the table of live threads.
  tavrix_porting_system_set_info(TAVRIX_SYSTEM_THREAD_HELPER_CALLBACK,
                                 reinterpret_cast<const void *>(&threadStatistics), 0);
  return 1;
}

void McThread_finalize(void) {
  tavrix_porting_system_set_info(TAVRIX_SYSTEM_THREAD_HELPER_CALLBACK, nullptr, 0);
  // Releases every thread-local slot; records of live threads stay until they end.
  SlotTable &s = slots();
  std::lock_guard<std::mutex> g(s.lock);
  for (int i = 0; i < kSlots; ++i) {
    if (s.used[i]) {
      s.used[i] = false;
      s.generation[i].fetch_add(1);
    }
  }
}

McThread McThread_create(const char *name, int priority, int stackSize, McThreadEntry entry, void *arg) {
  if (!entry) {
    McOs_setLastError(MC_ERR_BAD_ARGUMENT);
    return nullptr;
  }
  auto *r = new McThreadRecord;
  std::snprintf(r->name, sizeof r->name, "%s", name ? name : "");
  r->priority = priority;
  r->effectivePriority = effectivePriority(priority);
  r->entry = entry;
  r->arg = arg;
  r->startMs = sdk_time_getMs();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize > 0) {
    long size = std::max<long>(stackSize, std::max<long>(kMinStack, PTHREAD_STACK_MIN));
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) size = (size + page - 1) / page * page;
    if (pthread_attr_setstacksize(&attr, static_cast<size_t>(size)) == 0) r->stackSize = size;
  }
  ThreadTable &t = table();
  std::unique_lock<std::mutex> g(t.lock);
  t.rows.push_back(r);
  const int rc = pthread_create(&r->handle, &attr, trampoline, r);
  if (rc != 0) {
    unlinkLocked(t, r);
    g.unlock();
    pthread_attr_destroy(&attr);
    ktx::log(1, "[ktx][thread]create(%s) failed: %s\n", r->name, std::strerror(rc));
    delete r;
    return nullptr;
  }
  // Named by its creator, so the OS shows the name from the moment McThread_create returns
  // (a thread naming itself may not have run yet when others look at /proc).
  if (r->name[0]) setOsName(r->handle, r->name);
  g.unlock();
  pthread_attr_destroy(&attr);
  return r;
}

int McThread_join(McThread thread, int /*timeoutMs: a join waits for the end*/) {
  ThreadTable &t = table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    const bool ok = thread && isLive(t, thread) && !thread->foreign && !thread->joining &&
                    !thread->destroyed && thread != t_current;
    if (!ok) {
      ktx::log(1, "[ktx][thread]join(%ld) failed!\n", static_cast<long>(reinterpret_cast<uintptr_t>(thread)));
      return 0;
    }
    thread->joining = true;
  }
  pthread_join(thread->handle, nullptr);
  std::lock_guard<std::mutex> g(t.lock);
  thread->state = MC_THREAD_JOINED;
  return 1;
}

int McThread_destroy(McThread thread) {
  if (!thread) return 0;
  ThreadTable &t = table();
  bool freeNow = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (!isLive(t, thread) || thread->foreign || thread->destroyed) return 0;
    if (thread->state == MC_THREAD_JOINED) {
      freeNow = true;
    } else if (thread->joining) {
      return 0;  // another thread is joining it right now
    } else {
      pthread_detach(thread->handle);
      thread->destroyed = true;
      freeNow = thread->state == MC_THREAD_ENDED;  // its trampoline no longer touches it
    }
    if (freeNow) unlinkLocked(t, thread);
  }
  if (freeNow) delete thread;
  return 1;
}

void McThread_sleep(int ms) {
  if (ms <= 0) {
    sched_yield();
    return;
  }
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void McThread_yield(void) { McThread_sleep(1); }

McThread McThread_getCurrent(void) {
  if (t_current) return t_current;
  return makeForeignRecord(nullptr);
}

uintptr_t McThread_self(void) { return reinterpret_cast<uintptr_t>(McThread_getCurrent()); }

const char *McThread_getName(McThread thread) {
  if (!thread) thread = McThread_getCurrent();
  return thread->name;
}

int ktx_thread_table(McThreadInfo *rows, int max) {
  ThreadTable &t = table();
  std::lock_guard<std::mutex> g(t.lock);
  const int n = static_cast<int>(t.rows.size());
  for (int i = 0; rows && i < n && i < max; ++i) {
    const McThreadRecord *r = t.rows[i];
    McThreadInfo &row = rows[i];
    row.handle = const_cast<McThreadRecord *>(r);
    std::memcpy(row.name, r->name, sizeof row.name);
    row.priority = r->priority;
    row.state = r->state;
    row.foreign = r->foreign ? 1 : 0;
    row.stackSize = r->stackSize;
    row.startMs = r->startMs;
  }
  return n;
}

void ktx_thread_report(void) {
  static const char *const kStates[] = {"starting", "running", "ended", "joined"};
  ThreadTable &t = table();
  std::lock_guard<std::mutex> g(t.lock);
  ktx::print("[ktx][thread] %zu threads: handle name priority start(ms) cpu(ms) state\n", t.rows.size());
  for (const McThreadRecord *r : t.rows) {
    long cpuMs = -1;
    clockid_t clock;
    if (r->state == MC_THREAD_RUNNING && pthread_getcpuclockid(r->handle, &clock) == 0) {
      timespec ts;
      if (clock_gettime(clock, &ts) == 0) cpuMs = ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
    }
    ktx::print("[ktx][thread] %p %-24s %3d %10lld %8ld %s%s\n", static_cast<const void *>(r), r->name,
               r->priority, static_cast<long long>(r->startMs), cpuMs, kStates[r->state],
               r->foreign ? " (foreign)" : "");
  }
}

int McThreadLocal_alloc(void) {
  SlotTable &s = slots();
  std::lock_guard<std::mutex> g(s.lock);
  for (int i = 0; i < kSlots; ++i) {
    if (!s.used[i]) {
      s.used[i] = true;
      s.generation[i].fetch_add(1);
      return i;
    }
  }
  return -1;
}

void McThreadLocal_free(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  SlotTable &s = slots();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.used[slot]) return;
  s.used[slot] = false;
  s.generation[slot].fetch_add(1);
}

int McThreadLocal_setValue(int slot, void *value) {
  if (slot < 0 || slot >= kSlots) return 0;
  SlotTable &s = slots();
  const uint32_t generation = s.generation[slot].load();
  if ((generation & 1) == 0) return 0;  // odd generations are the allocated ones
  t_slots.generation[slot] = generation;
  t_slots.value[slot] = value;
  return 1;
}

void *McThreadLocal_getValue(int slot) {
  if (slot < 0 || slot >= kSlots) return nullptr;
  const uint32_t generation = slots().generation[slot].load();
  if ((generation & 1) == 0 || t_slots.generation[slot] != generation) return nullptr;
  return t_slots.value[slot];
}

}  // extern "C"
