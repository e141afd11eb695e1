// The SDK timer service: a list of timers and the "sdk-timer" thread that calls each live
// timer's callback once per pass.
#include "sdk_timer.h"

#include <strings.h>

#include <atomic>
#include <mutex>

#include "common/sdk_lib_log.h"
#include "mc_mem.h"
#include "mc_thread.h"
#include "sdk_ini.h"

struct SdkTimer {
  intptr_t value;  // kept, not used by the service
  int interval;    // ms, at least 20
  void *user;
  SdkTimerCallback callback;
  bool cancelled;
  SdkTimer *next;
};

namespace {

constexpr int kMinPeriodMs = 20;

struct Service {
  std::recursive_mutex lock;  // the list and the figures below
  SdkTimer *head = nullptr;
  SdkTimer *tail = nullptr;
  int smallestInterval = 100;
  int memReportMs = 0;
  std::atomic<bool> disabled{false};
  std::atomic<bool> running{false};
  long lastPeak = 0, lastTotal = 0, lastUsed = 0;

  std::mutex threadLock;  // the thread handle
  McThread thread = nullptr;
};

Service &service() {
  static Service s;
  return s;
}

void reportMemory(Service &s, int64_t &lastReport) {
  if (s.memReportMs <= 0) return;
  const int64_t now = sdk_time_getMs();
  if (now - lastReport <= s.memReportMs) return;
  lastReport = now;
  long peak = 0, total = 0, used = 0;
  McMem_statInfo(&peak, &total, &used);
  LIBSDK_LOG(7, "MEM MaxsystemSize:%u systemSize:%u usedSize:%u.%u time=%llu.\n",
             static_cast<unsigned>(peak), static_cast<unsigned>(total), static_cast<unsigned>(used),
             static_cast<unsigned>(peak - s.lastPeak), static_cast<unsigned long long>(now));
  s.lastPeak = peak;
  s.lastTotal = total;
  s.lastUsed = used;
  McMem_trimHeaps();
}

// One pass: call every live timer, then free the cancelled ones.
void runPass(Service &s) {
  std::unique_lock hold(s.lock);
  // A cancelled timer or one without a callback is passed over; the timers after it still
  // run in this pass.
  for (SdkTimer *node = s.head; node != nullptr; node = node->next) {
    if (node->cancelled || node->callback == nullptr) continue;
    hold.unlock();
    node->callback(node->user);
    hold.lock();
  }
  SdkTimer *previous = nullptr;
  for (SdkTimer *node = s.head; node != nullptr;) {
    SdkTimer *next = node->next;
    if (node->cancelled) {
      if (previous) previous->next = next; else s.head = next;
      if (s.tail == node) s.tail = previous;
      McMem_free(node, __FILE__, __LINE__);
    } else {
      previous = node;
    }
    node = next;
  }
}

void threadMain(void *) {
  Service &s = service();
  if (s.disabled) {
    McThread_sleep(10);
    return;
  }
  const int configured = sdk_ini_getInt("sdk-sleep-time");
  const int period = configured > kMinPeriodMs ? configured : kMinPeriodMs;
  int64_t lastReport = sdk_time_getMs();
  while (s.running) {
    runPass(s);
    McThread_sleep(period);
    reportMemory(s, lastReport);
  }
}

void startThread(Service &s) {
  std::lock_guard hold(s.threadLock);
  if (s.thread != nullptr) return;
  s.running = true;
  s.thread = McThread_create("sdk-timer", 5, 0, threadMain, nullptr);
  if (s.thread == nullptr) s.running = false;
}

}  // namespace

extern "C" {

int sdk_timer_init(void) {
  LIBSDK_LOG(7, "sdk_timer_init()...in\n");
  Service &s = service();
  const char *test = sdk_ini_getString("sdktimertest");
  s.disabled = test != nullptr && strcasecmp(test, "no") == 0;
  {
    std::lock_guard hold(s.lock);
    s.memReportMs = sdk_ini_getInt("debug-mem-time");
  }
  LIBSDK_LOG(7, "sdk_timer_init()...out\n");
  return 0;
}

SdkTimer *sdk_timer_create(int intervalMs, intptr_t value, SdkTimerCallback callback, void *user) {
  Service &s = service();
  auto *node = static_cast<SdkTimer *>(McMem_calloc(1, sizeof(SdkTimer), __FILE__, __LINE__));
  if (node == nullptr) {
    LIBSDK_FAILED_RETURN();
    return SDK_TIMER_INVALID;
  }
  node->value = value;
  node->interval = intervalMs <= kMinPeriodMs ? kMinPeriodMs : intervalMs;
  node->user = user;
  node->callback = callback;
  {
    std::lock_guard hold(s.lock);
    if (node->interval < s.smallestInterval) s.smallestInterval = node->interval;
    if (s.tail) s.tail->next = node; else s.head = node;
    s.tail = node;
  }
  startThread(s);
  return node;
}

int sdk_timer_destroy(SdkTimer *timer) {
  if (timer == nullptr || timer == SDK_TIMER_INVALID) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  Service &s = service();
  std::lock_guard hold(s.lock);
  timer->cancelled = true;
  return 0;
}

int sdk_timer_get_interval(const SdkTimer *timer) {
  if (timer == nullptr || timer == SDK_TIMER_INVALID) return -1;
  std::lock_guard hold(service().lock);
  return timer->interval;
}

int sdk_timer_stop(void) {
  Service &s = service();
  std::lock_guard hold(s.threadLock);
  s.running = false;
  if (s.thread == nullptr) return 0;
  McThread_join(s.thread, 0);
  McThread_destroy(s.thread);
  s.thread = nullptr;
  return 0;
}

int sdk_timer_uninit(void) {
  Service &s = service();
  sdk_timer_stop();  // the list is never freed under a running thread
  std::lock_guard hold(s.lock);
  for (SdkTimer *node = s.head; node != nullptr;) {
    SdkTimer *next = node->next;
    McMem_free(node, __FILE__, __LINE__);
    node = next;
  }
  s.head = s.tail = nullptr;
  s.smallestInterval = 100;
  s.memReportMs = 0;
  s.disabled = false;
  s.lastPeak = s.lastTotal = s.lastUsed = 0;
  return 0;
}

}  // extern "C"
