// The manager's life cycle: device, server and client layers, and the server control.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "em_internal.h"
#include "sdk_print.h"
#include "sdk_time.h"

namespace em {
namespace {

std::mutex gLifeMutex;
bool gInitialized = false;
bool gStarted = false;
std::atomic<McEventPrintFn> gPrint{nullptr};
std::atomic<McEventMsFn> gMs{nullptr};
std::atomic<McEventConfigFn> gConfig{nullptr};
std::atomic<bool> gDeliveryStopped{false};
std::atomic<bool> gReady{false};
int gClockListener = 0;

void onClockJump(void *) {
  timerServerWake();
  wakeAllLoops();
}

}  // namespace

void log(int level, int *cache, const char *format, ...) {
  if (!sdk_debug_enabled("debug-eventManager-level", level, cache)) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  McEventPrintFn print = gPrint.load();
  (print ? print : sdk_printf)("%s", line);
}

int64_t nowMs() {
  McEventMsFn ms = gMs.load();
  return ms ? ms() : sdk_time_getMs();
}

const char *config(const char *key) {
  McEventConfigFn get = gConfig.load();
  return get ? get(key) : nullptr;
}

bool deliveryStopped() { return gDeliveryStopped.load(std::memory_order_relaxed); }

void joinServerThread(McThread &thread) {
  if (!thread) return;
  McThread_join(thread, -1);
  McThread_destroy(thread);
  thread = nullptr;
}

bool managerInitialized() { return gReady.load(std::memory_order_acquire); }

}  // namespace em

using namespace em;

extern "C" int event_manager_initialize(McEventPrintFn print, McEventMsFn getMs, McEventConfigFn getConfig) {
  std::lock_guard<std::mutex> lock(gLifeMutex);
  if (gInitialized) return -1;
  gPrint = print;
  gMs = getMs;
  gConfig = getConfig;
  gDeliveryStopped = false;
  // Device, then server, then client.
  devicesInitialize();
  inputDeviceInitialize();
  timerServerReset();
  inputServerReset();
  clientInitialize();
  gInitialized = true;
  gReady.store(true, std::memory_order_release);
  gClockListener = sdk_time_addWakeListener(onClockJump, nullptr);
  return 0;
}

extern "C" int event_manager_start(void) {
  std::lock_guard<std::mutex> lock(gLifeMutex);
  if (!gInitialized || gStarted) return -1;
  if (!clientAttachLoop1()) {
    EM_LOG(1, "[MC] event_manager_start: the calling thread already owns loop %d\n", McEventLoop_getCurrentId());
    return -1;
  }
  timerServerStart();
  inputServerStart();
  gStarted = true;
  return 0;
}

static void stopServersLocked() {
  if (!gStarted) return;
  inputServerStop();
  timerServerStop();
  gStarted = false;
}

extern "C" int event_manager_stop(void) {
  std::lock_guard<std::mutex> lock(gLifeMutex);
  if (!gInitialized) return -1;
  stopServersLocked();
  return 0;
}

extern "C" int event_manager_finalize(void) {
  std::lock_guard<std::mutex> lock(gLifeMutex);
  if (!gInitialized) return -1;
  sdk_time_removeWakeListener(gClockListener);
  gClockListener = 0;
  stopServersLocked();
  gReady.store(false, std::memory_order_release);
  // Client, then server, then device.
  clientFinalize();
  queuesFinalize();
  timerServerReset();
  inputServerReset();
  inputDeviceFinalize();
  devicesFinalize();
  gInitialized = false;
  gPrint = nullptr;
  gMs = nullptr;
  gConfig = nullptr;
  return 0;
}

extern "C" int McEvent_serverControl(int request) {
  switch (request) {
    case 1:
      gDeliveryStopped = true;
      return 0;
    case 0:
      gDeliveryStopped = false;
      return 0;
    default:
      return -1;
  }
}
