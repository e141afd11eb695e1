// Run time of the OS layer: start, stop, reboot and standby requests, fatal exit.
#include "mc_thread.h"

#include "ktx_internal.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>


namespace {

std::atomic<bool> g_running{false};

struct PowerRequest {
  bool reboot;
  int argument;
};

void powerThread(void *p) {
  const PowerRequest request = *static_cast<PowerRequest *>(p);
  delete static_cast<PowerRequest *>(p);
  if (request.reboot) {
    tavrix_porting_system_reboot(request.argument);
  } else {
    tavrix_porting_system_standby(request.argument);
  }
}

// The request runs on its own detached thread so that the caller returns at once.
void startPowerThread(bool reboot, int argument) {
  auto *request = new PowerRequest{reboot, argument};
  McThread thread = McThread_create(reboot ? "ktx-reboot" : "ktx-standby", 0, 0, powerThread, request);
  if (!thread) {
    delete request;
    return;
  }
  McThread_destroy(thread);  // detaches it; the record goes when the thread ends
}

}  // namespace

extern "C" {

int ktx_rt_init(void) {
  McThread_getCurrent();
  g_running.store(true);
  ktx::print("ktx_rt_init ok (tm=%u)!\n", static_cast<unsigned>(sdk_time_getMs()));
  return 1;
}

void wrapperos_ktx_finalize(void) { g_running.store(false); }

int ktx_rt_shutdown(int reboot, int argument) {
  ktx::print(reboot ? "[ktx][ktx_rt_shutdown] will reboot!\n" : "[ktx][ktx_rt_shutdown] will standby!\n");
  startPowerThread(reboot != 0, argument);
  return 1;
}

int ktx_rt_standby(int argument) {
  ktx::print("[ktx][ktx_rt_standby] will standby!\n");
  startPowerThread(false, argument);
  return 1;
}

void McSystem_fatalExit(int code) { std::_Exit(code); }

}  // extern "C"
