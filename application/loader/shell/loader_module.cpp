// The loader module: its record, the "loader" table, the hooks the control module calls, the
// loader thread with its event loop and the timer thread that ticks it.
//
// Threads: the hooks run on the middleware thread. "brellian_loader" runs the loop and the
// handler Loader_proc, which drives the polled upgrade parts one after the other.
// "brellian_loader_timer" sends the tick with McEvent_send and waits for it, so ticks never
// overlap. Loader_exit stops the timer thread before it makes the loop quit, so no send is
// left waiting on a loop that has ended. Loader_postEvent may be called from any thread: the
// "control" table pointer is an atomic, set by Loader_start and cleared by Loader_exit.
#include "loader_api.h"
#include "loader_module.h"

#include "iploader.h"
#include "loader_log.h"
#include "mc_event.h"
#include "sdk_module.h"

#include <atomic>
#include <new>

namespace {

constexpr int kThreadPriority = 5;
constexpr int kTickMs = 50;
constexpr int kControlPostSlot = 1;  // ControlEvent_post (code, p1, p2) of the "control" table
constexpr int kSystemEvent = 0x8006;

constexpr LoaderApi kLoaderApi = {
    LocalUpgrd_AppWrite,   LocalUpgrd_AppRead,          LocalUpgrd_MultiCreate, Multicast_IPLoaderNew,
    LocalUpgrd_reset,      Multicast_IPLoaderDelete,    HttpUpgrd_HttpStart,    AppUpgradeMgr_Start,
    AppUpgradeMgr_getStatusJson, IpLoader_writeFlash,   IpLoader_checkUpgrade,
};

struct EventName {
  int code;
  const char *name;
};
constexpr EventName kEvents[] = {
    {UVO_DVB_UPGRADE_FORCE, "UVO_DVB_UPGRADE_FORCE"},        // check result 2
    {UVO_DVB_UPGRADE_MANUAL, "UVO_DVB_UPGRADE_MANUAL"},      // check result 1
    {UVO_IPTV_UPGRADE_SUCCESS, "UVO_IPTV_UPGRADE_SUCCESS"},
    {UVO_IPTV_UPGRADE_FAILED, "UVO_IPTV_UPGRADE_FAILED"},
    {UVO_DVB_UPGRADE_NONE, "UVO_DVB_UPGRADE_NONE"},          // check result 0
    {UVO_IPLOADER_SERVER_ERROR, "UVO_IPLOADER_SERVER_ERROR"},
    {UVO_IPTV_UPGRADE_PROGRESS_CHANGE, "UVO_IPTV_UPGRADE_PROGRESS_CHANGE"},
    {UVO_LOCAL_UPGRADE_CONFIG_SET, "UVO_LOCAL_UPGRADE_CONFIG_SET"},
    {UVO_LOCAL_UPGRADE_GET, "UVO_LOCAL_UPGRADE_GET"},
    {UVO_LOCAL_UPGRADE_RESTART, "UVO_LOCAL_UPGRADE_RESTART"},
};

LoaderSupport *g_support = nullptr;             // middleware thread (hooks) only
std::atomic<void *const *> g_control{nullptr};  // the "control" table once started

using ControlPost = int (*)(int code, uintptr_t p1, uintptr_t p2);

}  // namespace

extern "C" {

const LoaderApi *Loader_getApi(void) { return &kLoaderApi; }

LoaderSupport *Loader_getSupport(void) { return g_support; }

const char *Loader_eventName(int code) {
  for (const EventName &e : kEvents)
    if (e.code == code) return e.name;
  return nullptr;
}

int Loader_registerApi(LoaderSupport *support) {
  SdkModule record{};
  record.instance = support;
  record.table = const_cast<LoaderApi *>(&kLoaderApi);
  sdk_registerModule("loader", &record);
  return 1;
}

int Loader_initialize(void) {
  if (g_support) return 1;  // a second initialise keeps the running module
  auto *support = new (std::nothrow) LoaderSupport{};
  if (!support) {
    LOADER_BREAK("[Loader] Loader_initialize: no memory\n");
    return 1;
  }
  g_support = support;
  HttpUpgrd_New();
  LocalUpgrd_New();
  AppUpgradeMgr_New();
  // Set before any thread starts, so that an exit clearing it at any moment is never undone.
  support->timer_running.store(1);
  support->thread = McThread_create("brellian_loader", kThreadPriority, 0, Loader_run, support);
  Loader_registerApi(support);
  return 1;
}

int Loader_start(void) {
  if (!g_control.load()) {
    void *table = nullptr;
    if (sdk_queryModule("control", &table) == 1) g_control.store(static_cast<void *const *>(table));
  }
  return 1;
}

int Loader_exit(void) {
  LoaderSupport *support = g_support;
  if (!support) return 1;
  g_control.store(nullptr);
  sdk_unregisterModule("loader");
  support->timer_running.store(0);
  // The timer thread is created by the loader thread: wait until it exists (or the loader
  // thread could not run at all) before joining it.
  while (support->thread && !support->ready.load()) McThread_sleep(1);
  if (support->timer_thread) {
    McThread_join(support->timer_thread, -1);
    McThread_destroy(support->timer_thread);
    support->timer_thread = nullptr;
  }
  if (support->thread) {
    McEventLoop_postQuit(support->loop, 0);
    McThread_join(support->thread, -1);
    McThread_destroy(support->thread);
    support->thread = nullptr;
  }
  AppUpgradeMgr_Delete();
  HttpUpgrd_Delete();
  LocalUpgrd_Delete();
  g_support = nullptr;
  delete support;
  return 1;
}

int Loader_postEvent(int group, int code, uintptr_t p2) {
  LOADER_LOG(7, "[Loader] TavrixEventQueue_post %d %d %d.\n", group, code, static_cast<int>(p2));
  void *const *control = g_control.load();
  if (!control || !control[kControlPostSlot]) return -1;
  return reinterpret_cast<ControlPost>(control[kControlPostSlot])(kSystemEvent, static_cast<uintptr_t>(code), p2);
}

// On "brellian_loader".
void Loader_run(void *arg) {
  auto *support = static_cast<LoaderSupport *>(arg);
  support->loop = McEventLoop_attachThread();
  const McEventHandler handler{reinterpret_cast<uintptr_t>(support), Loader_proc};
  support->handler = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  LOADER_LOG(7, "[HANDLE] brellian_loader_run handleid: %d.\n", support->handler);
  support->timer_thread =
      McThread_create("brellian_loader_timer", kThreadPriority, 0, Loader_timerRun, support);
  support->ready.store(1);
  McEventLoop_run();
  McEventLoop_detachThread();
}

// On "brellian_loader_timer".
void Loader_timerRun(void *arg) {
  auto *support = static_cast<LoaderSupport *>(arg);
  while (support->timer_running.load()) {
    int result = 0;
    McEvent_send(support->loop, support->handler, LOADER_TICK_CODE, 0, 0, &result);
    McThread_sleep(kTickMs);
  }
}

// On "brellian_loader".
int Loader_proc(uintptr_t arg, int code, uintptr_t, uintptr_t) {
  if (code != LOADER_TICK_CODE) return 0;
  auto *support = reinterpret_cast<LoaderSupport *>(arg);
  if (support) support->ticks.fetch_add(1);
  HttpUpgrd_iploader_upgrade(0);
  LocalUpgrd_poll(0);
  AppUpgradeMgr_poll(0);
  return 0;
}

}  // extern "C"
