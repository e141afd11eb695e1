// The HTTP access's record: the configurations, the instance numbers, creating the record
// with its buffers, lock and two threads, destroying it, open and close, and the events.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "local_http_internal.h"
#include "mc_mem.h"
#include "sdk_codepage.h"
#include "sdk_os.h"
#include "sdk_text.h"

using localhttp::load;
using localhttp::store;

namespace {

constexpr uint32_t kDataSize = 2621440;
constexpr uint32_t kWorkSize = 65536;
constexpr uint32_t kSelectTimeout = 50;
constexpr uint32_t kReadTimeout = 265;
constexpr uint32_t kKeepBack = 16384;

// Shared by the default configuration and by local_http_mgr_get_instance and
// local_http_mgr_release_instance, so numbers handed out by those calls and numbers of records
// made with kLocalPlayer never overlap.
LocalHttpInstancePool g_pool{LOCAL_HTTP_MAX_INSTANCES, 0, {}};

// The initialiser is positional: the values must stay in the field order of LocalHttpConfig.
// Records keep a pointer to this object, which its static lifetime allows.
const LocalHttpConfig kLocalPlayer = {
    localhttp::kTag,
    "tHP%d",
    "dns%d",
    "mHP%d",
    15,
    16384,
    12,
    32768,
    &g_pool,
    kDataSize,
    kWorkSize,
    1 << 20,
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
    "\r\nPragma: no-cache\r\nCache-Control: no-cache",
    LOCAL_HTTP_CALLBACK_ACCESS,
    LOCAL_HTTP_COMPLETE_TIMED,
    0,
    nullptr,
    0,
    0,
    0,
    0,
    1,  // a cut body is asked again from where it stopped, then ends there
};

// One mutex guards every pool, whichever configuration it belongs to. The function-local static is
// built on first use, so a call from another file's static initialiser also finds it ready.
std::mutex &poolMutex() {
  static std::mutex m;
  return m;
}

// Also takes a half-built record: the record starts zeroed, so whatever was not created is null
// and skipped. Both threads must have ended before. The instance number goes back only after the
// semaphores are destroyed, because their names are formed from it and the next record may get the
// same number at once.
void freeRecord(LocalHttpAccess *me) {
  if (me->lock) sdk_os_sem_destroy(me->lock);
  if (me->wake) sdk_os_sem_destroy(me->wake);
  if (me->work_buf) MC_FREE(me->work_buf);
  if (me->data_buf) MC_FREE(me->data_buf);
  if (me->cookie) MC_FREE(me->cookie);
  local_http_mgr_release_instance_in(me->config->pool, localhttp::tag(me), me->ins_id);
  MC_FREE(me);
}

// Null when the allocation fails. The callers count on the zeroes: unset pointers, flags and
// counters in a new record need no further setup.
void *zeroed(size_t size) {
  void *p = MC_MALLOC(size);
  if (p) std::memset(p, 0, size);
  return p;
}

}  // namespace

namespace localhttp {

// A semaphore with a count of one, so it is not recursive: a thread that locks again while holding
// it waits for itself forever.
void lock(LocalHttpAccess *me) { sdk_os_sem_wait(me->lock, -1); }
void unlock(LocalHttpAccess *me) { sdk_os_sem_post(me->lock); }

// The cut to 32 bits wraps after about 49.7 days, so values may be compared only by unsigned
// difference.
uint32_t nowMs() { return static_cast<uint32_t>(sdk_time_getMs()); }

// The wake semaphore is optional: creation goes on without it, hence the check.
void wakeStateThread(LocalHttpAccess *me) {
  if (me->wake) sdk_os_sem_post(me->wake);
}

// Does nothing until a first byte has come (last_data_ms is 0) or when the configuration has no
// idle time. With idle 3000 and the last data at 10000, a call at 13000 still returns and one at
// 13001 completes the body.
void noteIdle(LocalHttpAccess *me) {
  const uint32_t idle = me->config->idle_complete_ms;
  if (idle == 0 || me->last_data_ms == 0 || sdk_time_getMs() - me->last_data_ms <= idle) return;
  if (me->chunked) {
    if (!me->body_done) HTTP_LOG(me, "%s ins_id:%d, no data for %u ms, chunked body complete\n", me->ins_id, idle);
    me->body_done = 1;
  } else if (!me->length_known || me->filepos < me->filelen) {
    HTTP_LOG(me, "%s ins_id:%d, no data for %u ms, body complete at %llu\n", me->ins_id, idle,
             static_cast<unsigned long long>(me->filepos));
    // Pulling the length down to the position makes the condition above false from then on, so a
    // plain body is closed and logged once.
    me->filelen = me->filepos;
    me->length_known = 1;
  }
}

// Must be called with the record's lock released, since the callback runs right here on the
// calling thread. Handle and callback are read afresh for each event; an event that finds either
// one null is dropped, not kept for later.
void send(LocalHttpAccess *me, const Pending &pending) {
  for (int i = 0; i < pending.count; ++i) {
    void *user = load(me->user_handle);
    void *callback = load(me->callback);
    if (!user || !callback) {
      HTTP_LOG(me, "%s error callback or parent handle null\n");
      continue;
    }
    const auto &e = pending.events[i];
    // The callback is stored as an untyped pointer, so the configured shape alone decides the
    // signature it is called with; the two must agree.
    if (me->config->callback_shape == LOCAL_HTTP_CALLBACK_PLAIN) {
      // The lists' owner hears only that a list failed for good.
      if (e.message == LOCAL_HTTP_EVENT_FAILED) reinterpret_cast<LocalHttpPlainCallback>(callback)(user, e.message, 0, 0);
    } else if (me->config->callback_shape == LOCAL_HTTP_CALLBACK_VALUES) {
      reinterpret_cast<LocalHttpPlainCallback>(callback)(user, e.message, e.p1, e.p2);
    } else
      reinterpret_cast<LocalHttpCallback>(callback)(user, me, e.message, e.p1, e.p2);
  }
}

// With n 100, skip_left 30, room for 50 and 20 bytes left in the file, 30 are dropped, 70 cut to
// 50, then to 20. The result is 20 while filepos moves by 50, as skipped bytes count as received
// but not as taken.
uint32_t append(LocalHttpAccess *me, const uint8_t *bytes, uint32_t n) {
  const uint32_t d = skipped(me, n);
  bytes += d;
  n -= d;
  // Relies on tail never exceeding data_size; the unsigned difference would otherwise wrap to a
  // huge room.
  n = std::min(n, me->data_size - me->tail);
  if (!me->chunked && me->length_known) {
    // A server that sends more than it announced: the surplus is no part of the file.
    const uint64_t left = me->filepos < me->filelen ? me->filelen - me->filepos : 0;
    // The minimum is taken in 64 bits before narrowing: 4294967297 bytes left would otherwise
    // shrink to 1.
    n = static_cast<uint32_t>(std::min<uint64_t>(n, left));
  }
  if (n == 0) return 0;
  std::memcpy(me->data_buf + me->tail, bytes, n);
  me->tail += n;
  me->filepos += n;
  me->cached = me->tail - me->head;
  return n;
}

}  // namespace localhttp

extern "C" {

const LocalHttpConfig *local_http_mgr_default_config(void) { return &kLocalPlayer; }

// Searches round from next, so a number just released is not normally reused at once. With count
// 4, next 2 and number 2 in use, it takes 3 and sets next to 0. Returns -1 when all are in use.
int local_http_mgr_get_instance_in(LocalHttpInstancePool *pool, const char *tag) {
  int taken = -1;
  {
    std::lock_guard guard(poolMutex());
    const int count = std::clamp(pool->count, 1, LOCAL_HTTP_MAX_INSTANCES);
    for (int i = 0; i < count; ++i) {
      const int n = (pool->next + i) % count;
      if (!pool->used[n]) {
        pool->used[n] = 1;
        pool->next = (n + 1) % count;
        taken = n;
        break;
      }
    }
  }
  BMEDIA_LOG("%s get instanse num:%d\n", tag, taken);
  return taken;
}

// Numbers out of range, such as the -1 of a failed get, are ignored. Release a number only once:
// by a second call it may already belong to another record.
void local_http_mgr_release_instance_in(LocalHttpInstancePool *pool, const char *tag, int number) {
  BMEDIA_LOG("%s release instanse num:%d\n", tag, number);
  std::lock_guard guard(poolMutex());
  if (number >= 0 && number < std::clamp(pool->count, 1, LOCAL_HTTP_MAX_INSTANCES)) pool->used[number] = 0;
}

int local_http_mgr_get_instance(void) { return local_http_mgr_get_instance_in(&g_pool, localhttp::kTag); }
void local_http_mgr_release_instance(int number) { local_http_mgr_release_instance_in(&g_pool, localhttp::kTag, number); }

// Each step runs only if the one before succeeded, and a missing state thread at the end stands
// for any failure, so one exit cleans up. Null is also returned when the pool has no free number.
LocalHttpAccess *local_http_mgr_create_with(const LocalHttpConfig *config) {
  if (!config || !config->pool) return nullptr;
  const char *tag = config->log_tag ? config->log_tag : localhttp::kTag;
  const int number = local_http_mgr_get_instance_in(config->pool, tag);
  if (number < 0) return nullptr;
  auto *me = static_cast<LocalHttpAccess *>(zeroed(sizeof(LocalHttpAccess)));
  if (!me) {
    BMEDIA_LOG("%s mgr create malloc handle buff failed!\n", tag);
    local_http_mgr_release_instance_in(config->pool, tag, number);
    return nullptr;
  }
  // Only the pointer is kept, so the configuration and its pool must outlive the record.
  me->config = config;
  me->ins_id = number;
  // The zeroed record would hold 0 here, which is a valid descriptor.
  me->sock = -1;
  me->work_size = config->work_size;
  me->data_size = config->data_size;
  // The extra zero byte ends the text even when work_size bytes fill the buffer.
  me->work_buf = static_cast<char *>(zeroed(me->work_size + 1));
  if (!me->work_buf) HTTP_LOG(me, "%s ins_id:%d, mgr create malloc work buffer failed!\n", number);
  me->data_buf = me->work_buf ? static_cast<uint8_t *>(zeroed(me->data_size)) : nullptr;
  if (me->work_buf && !me->data_buf) HTTP_LOG(me, "%s ins_id:%d, mgr create malloc recv buffer failed!\n", number);
  me->select_timeout = kSelectTimeout;
  HTTP_LOG(me, "%s mgr create create semi and task!\n");
  char name[32];
  if (me->data_buf) {
    std::snprintf(name, sizeof name, config->lock_name, number);
    // Created with a count of 1, so the first lock() passes; the wake semaphore below starts at 0,
    // so a wait on it lasts until a post or its timeout.
    me->lock = sdk_os_sem_create(name, 1, 0);
    if (me->lock)
      HTTP_LOG(me, "%s ins_id:%d, mgr create semi name=%s \n", number, name);
    else
      HTTP_LOG(me, "%s ins_id:%d, mgr create create lock sem failed!\n", number);
    // Without it the state thread only wakes every 10 ms.
    char wakeName[40];
    std::snprintf(wakeName, sizeof wakeName, "w%s", name);
    me->wake = sdk_os_sem_create(wakeName, 0, 0);
  }
  if (me->lock) {
    // Set before the first thread exists and cleared only once both run, so the download thread
    // starts out paused.
    me->paused = 1;
    std::snprintf(name, sizeof name, config->proc_name, number);
    HTTP_LOG(me, "%s ins_id:%d, mgr create task name=%s \n", number, name);
    me->proc_thread = sdk_os_thread_create(name, local_http_mgr_proc, me, config->proc_priority, config->proc_stack);
    if (!me->proc_thread) HTTP_LOG(me, "%s ins_id:%d, mgr create Create task failed!\n", number);
  }
  if (me->proc_thread) {
    std::snprintf(name, sizeof name, config->state_name, number);
    HTTP_LOG(me, "12 %s mgr create dns task name=%s \n", name);
    me->state_thread =
        sdk_os_thread_create(name, local_http_mgr_state_thread, me, config->state_priority, config->state_stack);
    if (!me->state_thread) {
      HTTP_LOG(me, "13 %s mgr create Create dns task failed!\n");
      // The download thread already runs on the record: end it before the record goes.
      store(me->destroying, 1);
      sdk_os_thread_destroy(me->proc_thread);
      me->proc_thread = nullptr;
    }
  }
  if (!me->state_thread) {
    freeRecord(me);
    BMEDIA_LOG("%s  mgr create create failed!\n", tag);
    return nullptr;
  }
  store(me->paused, 0);
  me->read_timeout = kReadTimeout;
  me->keep_back = kKeepBack;
  HTTP_LOG(me, "%s ins_id:%d, mgr create create succ !\n", number);
  return me;
}

LocalHttpAccess *local_http_mgr_create(void) { return local_http_mgr_create_with(&kLocalPlayer); }

// The record is gone on return. Calls marked with InUse are waited for first, then the threads are
// joined, and only then are the socket and memory released.
int local_http_mgr_destroy(LocalHttpAccess *me) {
  if (!me) {
    HTTP_FAILED_RETURN();
    return -1;
  }
  HTTP_LOG(me, "%s ins_id:%d, mgr destroy called in!\n", me->ins_id);
  // Both threads and every waiting call see the flags without the lock and leave; the
  // threads are joined outside the lock, so neither can be left waiting for it.
  store(me->destroying, 1);
  store(me->running, 0);
  localhttp::wakeStateThread(me);
  while (load(me->users) > 0) sdk_os_sleep(1);
  HTTP_LOG(me, "%s ins_id:%d, mgr destroy thread begin!\n", me->ins_id);
  if (me->state_thread) sdk_os_thread_destroy(me->state_thread);
  if (me->proc_thread) sdk_os_thread_destroy(me->proc_thread);
  HTTP_LOG(me, "%s ins_id:%d, mgr destroy sem begin!\n", me->ins_id);
  HTTP_LOG(me, "%s ins_id:%d, mgr close socket!\n", me->ins_id);
  local_http_mgr_shutdown(me);
  HTTP_LOG(me, "%s ins_id:%d, mgr free workbuf begin!\n", me->ins_id);
  HTTP_LOG(me, "%s ins_id:%d, mgr free data buf begin!\n", me->ins_id);
  // The configuration is not part of the record, so its tag can still be logged after the record
  // is freed.
  const LocalHttpConfig *config = me->config;
  freeRecord(me);
  BMEDIA_LOG("%s mgr destroy called out!\n", config->log_tag);
  return 0;
}

// The mode argument is ignored. Returns null for a null URL or when the record cannot be created.
LocalHttpAccess *local_http_mgr_open_with(const LocalHttpConfig *config, const char *url, const char *) {
  BMEDIA_LOG("%s http open at time:%u\n", config ? config->log_tag : localhttp::kTag, localhttp::nowMs());
  if (!url) return nullptr;
  LocalHttpAccess *me = local_http_mgr_create_with(config);
  if (!me) {
    BMEDIA_LOG("%s  http mgr open failed!\n", config ? config->log_tag : localhttp::kTag);
    return nullptr;
  }
  // A URL too long for the record's field is cut here, leaving room for the terminator.
  const int length = static_cast<int>(strnlen(url, LOCAL_HTTP_URL_SIZE - 1));
  // Both threads already run on the record, so the URL and state are written under the lock.
  localhttp::lock(me);
  // UTF-8 is tested first because plain ASCII passes as either encoding and needs no conversion.
  // Text that is neither is copied unchanged.
  if (!sdk_is_utf8(url, length) && sdk_is_gb2312(url, length)) {
    HTTP_LOG(me, "%s  change gbk to utf8 enter\n");
    // A two-byte GB character can become three bytes in UTF-8, so 10 bytes may grow to 15; the
    // last byte is for a terminator.
    char converted[(LOCAL_HTTP_URL_SIZE + 1) / 2 * 3 + 1];
    const int n = sdk_gb_to_utf8(converted, url, length);
    // The converted text may be longer than the record's field, and a negative result leaves an
    // empty URL.
    const int kept = std::clamp(n, 0, LOCAL_HTTP_URL_SIZE - 1);
    std::memcpy(me->url, converted, static_cast<size_t>(kept));
    me->url[kept] = '\0';
    HTTP_LOG(me, "%s  change gbk to utf8 success\n");
  } else {
    HTTP_LOG(me, "%s utf 8,not need change\n");
    std::memcpy(me->url, url, static_cast<size_t>(length));
    me->url[length] = '\0';
  }
  store(me->state, LOCAL_HTTP_PARSE);
  localhttp::unlock(me);
  // The state thread is not woken: its first step comes up to 10 ms later, after the caller
  // has set its handle and callback (ioctls 8212 and 8213), which would miss an early event.
  return me;
}

// Failure comes back as 0, which local_http_mgr_close accepts and ignores.
intptr_t local_http_mgr_open(const char *url, const char *mode) {
  return reinterpret_cast<intptr_t>(local_http_mgr_open_with(&kLocalPlayer, url, mode));
}

int local_http_mgr_close(intptr_t handle) {
  auto *me = reinterpret_cast<LocalHttpAccess *>(handle);
  if (!me) return 0;
  // Seen at once by a connect or request in progress, which then gives up the lock.
  store(me->running, 0);
  localhttp::lock(me);
  store(me->state, LOCAL_HTTP_CONNECTED);
  me->dns_requested = 0;
  local_http_mgr_stop(me);
  // Released before the destroy, which joins both threads: one still waiting for the lock could
  // never end.
  localhttp::unlock(me);
  // Fetched while the record exists; the string itself belongs to the configuration or is the
  // constant default.
  const char *tag = localhttp::tag(me);
  local_http_mgr_destroy(me);
  BMEDIA_LOG("%s http close at time:%u\n", tag, localhttp::nowMs());
  return 0;
}

// Takes no data: the arguments are ignored and the result is 0.
int local_http_mgr_write(intptr_t, const void *, int) { return 0; }

int local_http_mgr_selftest(void) {
  LocalHttpAccess *me = local_http_mgr_open_with(&kLocalPlayer, "http://127.0.0.1:8080/selftest.ts", "rb");
  if (!me) return -1;
  char block[4096];
  for (;;) {
    const int n = local_http_mgr_read(me, block, sizeof block);
    if (n > 0) local_http_mgr_write(me, block, n);
    sdk_os_sleep(1);
    if (n == 0) break;
  }
  return local_http_mgr_close(me);
}

}  // extern "C"
