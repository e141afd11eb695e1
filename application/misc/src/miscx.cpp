// The misc module: key map, base64 tables and the 50 ms timer.
#include "miscx.h"

#include "sdk_digest.h"
#include "sdk_print.h"
#include "sdk_timer.h"

#include <atomic>
#include <mutex>
#include <new>

#define MISC_LOG(level, ...) SDK_LOG("debug-misc-level", (level), __VA_ARGS__)
// A failure that should never happen: always logged, then the debugger stops when asked to.
#define MISC_BREAK(...)                                                     \
  do {                                                                      \
    sdk_printf("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__)); \
    sdk_printf(__VA_ARGS__);                                                \
    sdk_debugBreak();                                                       \
  } while (0)

namespace {

struct MiscModule {
  ModuleMisc *misc = nullptr;
  SdkTimer *timer = nullptr;
  bool enabled = false;
};

std::mutex g_recordLock;  // creation and release of the record (middleware thread)
// The module lock: guards `enabled` and `misc` against the timer thread. It lives as long as
// the process, so a timer call that starts while the record goes away still finds it.
std::recursive_mutex g_moduleLock;
std::atomic<MiscModule *> g_module{nullptr};
std::atomic<unsigned> g_events{0};

void timerCallback(void *user) { MiscX_timerProc(user); }

bool usableTimer(SdkTimer *timer) { return timer != nullptr && timer != SDK_TIMER_INVALID; }

}  // namespace

extern "C" {

int MiscX_initialize(void) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  if (g_module.load()) return 1;
  auto *module = new (std::nothrow) MiscModule();
  if (!module) return 0;
  module->misc = ModuleMisc_new();
  module->enabled = true;
  g_module.store(module);
  return 1;
}

int MiscX_start(void) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  MiscModule *module = g_module.load();
  if (!module) return 0;
  std::lock_guard<std::recursive_mutex> moduleGuard(g_moduleLock);
  if (!module->enabled) return 0;
  if (!usableTimer(module->timer)) {
    module->timer = sdk_timer_create(MISCX_TIMER_MS, -1, timerCallback, module);
  }
  return usableTimer(module->timer) ? 1 : 0;
}

int MiscX_stop(void) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  MiscModule *module = g_module.load();
  if (!module) return 0;
  SdkTimer *timer = nullptr;
  {
    std::lock_guard<std::recursive_mutex> moduleGuard(g_moduleLock);
    if (!module->enabled) return 0;
    module->enabled = false;
    timer = module->timer;
    module->timer = nullptr;
  }
  if (usableTimer(timer)) sdk_timer_destroy(timer);
  return 0;
}

int MiscX_finalize(void) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  MiscModule *module = g_module.exchange(nullptr);
  if (!module) return 0;
  {
    // A timer call in flight holds the lock: once it is ours, no call uses the record again
    // (later ones find the record gone and return at once).
    std::lock_guard<std::recursive_mutex> moduleGuard(g_moduleLock);
    module->enabled = false;
    if (usableTimer(module->timer)) sdk_timer_destroy(module->timer);
    module->timer = nullptr;
    ModuleMisc_delete(module->misc);
    module->misc = nullptr;
  }
  delete module;
  return 0;
}

int MiscX_timerProc(void *user) {
  std::lock_guard<std::recursive_mutex> moduleGuard(g_moduleLock);
  MiscModule *module = g_module.load();
  if (module == nullptr || user != module) return -1;
  if (module->enabled && module->misc) {
    g_events.fetch_add(1);
    ModuleMisc_procEvent(module->misc, 0, 0, 0);
  }
  return 0;
}

ModuleMisc *ModuleMisc_new(void) {
  auto *misc = new (std::nothrow) ModuleMisc();
  if (!misc) return nullptr;
  MISC_LOG(7, "[ModuleMisc_new]init begin at %lld.!\n", static_cast<long long>(sdk_time_getMs()));
  misc->keymap = sdk_keymap_create();
  if (!misc->keymap) MISC_BREAK("[ERROR] keymap init failed!!!\n");
  sdk_base64_initTables();
  MISC_LOG(7, "[ModuleMisc_new]init end at %lld.!\n", static_cast<long long>(sdk_time_getMs()));
  MISC_LOG(7, "ModuleMisc_new..........out\n");
  return misc;
}

void ModuleMisc_delete(ModuleMisc *misc) {
  if (!misc) return;
  MISC_LOG(7, "[ModuleMisc_delete]module delete!\n");
  if (misc->keymap) sdk_keymap_destroy(misc->keymap);
  sdk_base64_freeTables();
  delete misc;
}

int ModuleMisc_procEvent(ModuleMisc *misc, int event, uintptr_t /*p1*/, uintptr_t /*p2*/) {
  if (!misc) {
    MISC_LOG(7, "[ERROR]handle is  NULL!!!\n");
    return 0;
  }
  if (event != 0) MISC_BREAK("[ERROR]unknown property in ModuleMisc_procEvent!!! msg=%d", event);
  return 0;
}

void *MiscX_record(void) { return g_module.load(); }

int MiscX_timerInterval(void) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  MiscModule *module = g_module.load();
  if (!module) return -1;
  std::lock_guard<std::recursive_mutex> moduleGuard(g_moduleLock);
  return usableTimer(module->timer) ? sdk_timer_get_interval(module->timer) : -1;
}

unsigned MiscX_eventCount(void) { return g_events.load(); }

}  // extern "C"
