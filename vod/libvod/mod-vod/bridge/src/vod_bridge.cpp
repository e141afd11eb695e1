// The VOD bridge: the process-wide object, its two threads and the "vod" table.
//
// "vod-loop" attaches an event loop, adds the bridge's handler and only then starts
// "vod-timer", so the timer always sends to a handler that exists. brellian_vod_new waits
// until "vod-loop" has written its ids, so that a shutdown right after the start always has
// a loop to quit. The "vod" record's callback is a forwarder: it posts the network event to
// "vod-loop" (the ids it posts to are kept apart from the object so that it never reads a
// freed object) and returns at once.
#include "vod_bridge.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "mc_event.h"
#include "mc_mem.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "vod_porting.h"

#define VOD_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
#define VOD_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)

namespace {

std::atomic<VodObject *> g_object{nullptr};
// Both ids share one atomic word so that a reader never pairs the loop of one object with the
// handler of another. Loop 3 and handler 7 are stored as 0x300000007; zero means there is nobody
// to post to.
std::atomic<uint64_t> g_postTarget{0};  // (loop id << 32) | handler id of the live object
VodModuleEntries g_moduleEntries{};

constexpr int kSlowMs = 100;
// The longest brellian_vod_new waits for "vod-loop" to report its ids.
constexpr auto kLoopReadyLimit = std::chrono::seconds(30);

// The slot whose function comes with the local media player answers its failure value.
int noLocalPlayer(int, uintptr_t, int) { return -1; }

// Not const: the player front end's slots are filled before the table is registered.
VodInterface g_interface = {
    brellian_vod_get_module,
    brellian_vod_get_property,
    brellian_vod_set_property,
    brellian_vod_proc_event,
    brellian_vod_get_startup_type,
    SysSocketManager_open,
    SysSocketManager_close,
    SysSocketManager_recv,
    SysSocketManager_send,
    transport_open_new,
    transport_get_value,
    transport_close,
    uvo_lookup_ip,
    uvo_lookup_ip_notify,
    AppXmlBufMgr_loadString,
    AppXmlBufMgr_new,
    AppXmlElement_getNextSibling,
    AppXmlElement_getFirstChild,
    AppXmlElement_getName,
    AppXmlElement_getTxtContent,
    AppXmlAttribute_getValue,
    AppXmlElement_getAttribute,
    noLocalPlayer,
    {},
    {},
};

// The "vod" record's callback: control hands it the network events (4, p1, p2).
int networkForwarder(void *, int code, uintptr_t p1, uintptr_t p2) {
  if (code != 4) return 0;
  // The target is loaded once and both ids are taken from that copy, so a delete that clears it
  // meanwhile cannot split the pair. Events arriving before the loop is ready, or after a delete
  // has begun, are dropped.
  const uint64_t target = g_postTarget.load();
  if (!target) return 0;
  McEvent_post(static_cast<int>(target >> 32), static_cast<int>(target & 0xFFFFFFFFu), VOD_NETWORK_EVENT, p1, p2);
  return 0;
}

uint32_t sleepFromConfig() {
  const char *text = sdk_ini_getString("vod-sleep-time");
  // strtol stops at the first character that is not a digit, so "25ms" gives 25. Values above
  // 60000 also fall back to the default instead of being clamped: 70000 gives 20.
  long value = text ? std::strtol(text, nullptr, 10) : 0;
  // Unset, empty, not a number, 0 or negative: the default pause.
  if (value <= 0 || value > 60000) value = VOD_DEFAULT_SLEEP_MS;
  return static_cast<uint32_t>(value);
}

void timerThread(void *arg) {
  auto *object = static_cast<VodObject *>(arg);
  if (!object) return;
  // The pause is read once per thread, so a changed setting takes effect only after the bridge is
  // deleted and created again.
  object->sleepMs = sleepFromConfig();
  // The flag is looked at once per round, so stopping can take as long as one tick plus one full
  // pause.
  while (object->running.load()) {
    int result = 0;
    McEvent_send(object->loopId, object->handlerId, VOD_TICK_EVENT, 0, 0, &result);
    McThread_sleep(static_cast<int>(object->sleepMs));
  }
}

// Set by "vod-loop" and polled by brellian_vod_new, which clears it before creating the thread so
// that an earlier run's 1 is not mistaken for the new one.
std::atomic<int> g_loopReady{0};

void loopThread(void *arg) {
  auto *object = static_cast<VodObject *>(arg);
  if (!object) return;
  object->loopId = McEventLoop_attachThread() & 0xFFFF;
  const McEventHandler handler{reinterpret_cast<uintptr_t>(object), brellian_vod_event_proc};
  object->handlerId = McEventLoop_addHandlerToLoop(&handler, object->loopId, __FILE__, __LINE__);
  VOD_LOG("[HANDLE] brellian_vod_event_proc handleid: %d.\n", object->handlerId);
  // The handler id goes through uint32_t so that widening it to 64 bits cannot spread a sign into
  // the loop id's half.
  g_postTarget = (static_cast<uint64_t>(object->loopId) << 32) | static_cast<uint32_t>(object->handlerId);
  // This must come before the timer is created: a timer that found the flag still 0 would leave
  // its loop at once and never tick.
  object->running = 1;
  object->timerThread = McThread_create("vod-timer", 5, 0, timerThread, object);
  // Raised only after the ids and the timer's handle are stored, since brellian_vod_delete reads
  // all of them as soon as brellian_vod_new has returned.
  g_loopReady = 1;
  // Blocks here until brellian_vod_delete posts the quit. The detach then runs on the same thread
  // that attached the loop.
  McEventLoop_run();
  McEventLoop_detachThread();
}

// `line` is used as a format and must hold exactly one %u for the milliseconds. A step is reported
// only after it returns and only above kSlowMs: 100 ms stays silent, 101 is logged.
template <typename F>
void timed(const char *line, F &&step) {
  const int64_t start = sdk_time_getMs();
  step();
  const int64_t used = sdk_time_getMs() - start;
  if (used > kSlowMs) VOD_LOG(line, static_cast<unsigned>(used));
}

}  // namespace

extern "C" void brellian_vod_set_module_entries(const VodModuleEntries *entries) {
  // The entries are copied, so the caller's struct may go away. moduleNew is read in
  // brellian_vod_new and moduleDelete in brellian_vod_delete, so set them before the start and
  // keep them until the object is gone.
  g_moduleEntries = entries ? *entries : VodModuleEntries{};
}

extern "C" const VodInterface *brellian_vod_interface(void) { return &g_interface; }

extern "C" void brellian_vod_set_player_slots(void *const slots[10]) {
  for (int i = 0; i < 10; ++i) g_interface.frontEnd[i] = slots ? slots[i] : nullptr;
}

extern "C" void brellian_vod_set_local_setprop(int (*setprop)(int, uintptr_t, int)) {
  // Null restores the stub rather than emptying the slot, so callers can call slot 22 without
  // checking it.
  g_interface.localAvplayerSetprop = setprop ? setprop : noLocalPlayer;
}

extern "C" VodObject *brellian_vod_init(int (*)(int, uintptr_t, uintptr_t)) {
  // Registration comes first because the record looked up below exists under "vod" only
  // afterwards. Comparing its table with g_interface makes sure the callback goes into this
  // bridge's own record. The object is normally created later, by brellian_vod_start, so the
  // answer here is usually null.
  vod_register_interface(&g_interface);
  // Control hands the network events to this callback: the VOD stack hears them on its loop.
  if (SdkModule *record = sdk_getModuleRecord("vod"); record && record->table == &g_interface)
    record->callback = networkForwarder;
  return g_object.load();
}

extern "C" int brellian_vod_start(int) {
  VodObject *object = brellian_vod_new();
  vod_porting_lookup();
  if (SdkModule *record = sdk_getModuleRecord("vod"); record && record->table == &g_interface)
    record->instance = object;
  return 0;
}

extern "C" int brellian_vod_uninit(VodObject *object) {
  // The object goes first and the tables last: once the delete has joined both threads, no tick
  // can be calling through a table while it is being forgotten.
  brellian_vod_delete(object ? object : g_object.load());
  g_object = nullptr;
  vod_porting_release();
  return 0;
}

extern "C" int brellian_vod_clear_cache(void) {
  VodObject *object = g_object.load();
  if (!object) {
    VOD_FAILED_RETURN();
    return -1;
  }
  return ModuleProtocols_clearCache(&object->protocols);
}

extern "C" VodObject *brellian_vod_new(void) {
  vod_porting_lookup();
  // A second call hands back the live object and starts no further threads.
  if (VodObject *existing = g_object.load()) return existing;
  void *memory = McMem_calloc(1, sizeof(VodObject), __FILE__, __LINE__);
  if (!memory) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  // The memory comes from McMem, so the object is constructed in place to give its atomic member a
  // proper start. brellian_vod_delete mirrors this with an explicit destructor call before
  // McMem_free.
  auto *object = new (memory) VodObject{};
  if (ModuleProtocols_new(0, &object->protocols) != 0) VOD_LOG("[VOD][BRIDGE] no protocol registry: the VOD stack runs without it\n");
  // The hooks are filled before "vod-loop" exists, so the first tick already sees them complete.
  // g_object is still null at this point, so moduleNew must use the object it is given, not
  // brellian_vod_get_object.
  if (g_moduleEntries.moduleNew) g_moduleEntries.moduleNew(0, object);
  g_object = object;
  g_loopReady = 0;
  object->loopThread = McThread_create("vod-loop", 5, 0, loopThread, object);
  // A steady clock keeps the limit independent of changes to the system time. The wait polls every
  // millisecond, is skipped when the thread could not be created, and returns the object even if
  // the limit passes.
  const auto end = std::chrono::steady_clock::now() + kLoopReadyLimit;
  while (object->loopThread && !g_loopReady.load() && std::chrono::steady_clock::now() < end) McThread_sleep(1);
  return object;
}

extern "C" int brellian_vod_delete(VodObject *object) {
  if (!object) {
    VOD_FAILED_RETURN();
    return -1;
  }
  VOD_LOG("[VOD][BRIDGE] brellian_vod_delete call in.\n");
  // Cleared first, so that networkForwarder stops posting to a loop that is about to quit.
  g_postTarget = 0;
  object->running = 0;
  if (object->timerThread) {
    // The timer is joined while "vod-loop" still runs, because it may be in the middle of sending
    // a tick that the loop has to answer. Quitting the loop first could leave this join waiting.
    McThread_join(object->timerThread, 0);
    McThread_destroy(object->timerThread);
    object->timerThread = nullptr;
  }
  VOD_LOG("[VOD][BRIDGE] brellian_vod_delete McEventLoop_postQuit\n");
  if (object->loopThread) {
    McEventLoop_postQuit(object->loopId, 1);
    McThread_join(object->loopThread, 0);
    McThread_destroy(object->loopThread);
    object->loopThread = nullptr;
  }
  VOD_LOG("[VOD][BRIDGE] brellian_vod_delete ModuleProtocols_delete\n");
  // With both threads joined, no tick can be inside the registry or the module while they are
  // deleted.
  if (object->protocols.instance) ModuleProtocols_delete(&object->protocols);
  object->protocols = VodModuleHooks{};
  VOD_LOG("[VOD][BRIDGE] brellian_vod_delete ModuleVOD_delete\n");
  // g_object still points to the object here, so the module's deletion can still reach it through
  // the getters, though its protocols record is already empty.
  if (g_moduleEntries.moduleDelete) g_moduleEntries.moduleDelete(object);
  object->module = VodModuleHooks{};
  VOD_LOG("[VOD][BRIDGE] brellian_vod_delete Free Me\n");
  VodObject *expected = object;
  // Clears the global only if it still names this object, so deleting another one leaves the live
  // object in place.
  g_object.compare_exchange_strong(expected, nullptr);
  object->~VodObject();
  McMem_free(object, __FILE__, __LINE__);
  return 0;
}

extern "C" void *brellian_vod_get_object(int kind) {
  VodObject *object = g_object.load();
  if (!object) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  switch (kind) {
    case VOD_OBJECT_KIND_OBJECT:
    case VOD_OBJECT_KIND_OBJECT_TOO: return object;
    // This points into the object itself, so it must not be kept beyond brellian_vod_delete.
    case VOD_OBJECT_KIND_REGISTRY: return &object->protocols;
    default: return nullptr;
  }
}

extern "C" void brellian_vod_tick(VodObject *object) {
  if (!object) object = g_object.load();
  if (object) brellian_vod_proc_modules(object);
}

extern "C" int brellian_vod_proc_modules(VodObject *object) {
  if (!object) {
    VOD_FAILED_RETURN();
    return -1;
  }
  // Each step calls through its own copy of the hooks, so a procedure that rewrites its record
  // does not disturb the call in progress. The module's copy is taken after the registry's step
  // and so sees changes that step made.
  const VodModuleHooks protocols = object->protocols;
  if (protocols.instance && protocols.procEvent)
    timed("[VOD] protocol->procEvent use %u \n", [&] { protocols.procEvent(protocols.instance, 0, 0, 0); });
  const VodModuleHooks module = object->module;
  if (module.instance && module.procEvent)
    timed("[VOD] vod->procEvent use %u \n", [&] { module.procEvent(module.instance, 0, 0, 0); });
  return 0;
}

extern "C" int brellian_vod_event_proc(uintptr_t user, int event, uintptr_t p1, uintptr_t p2) {
  auto *object = reinterpret_cast<VodObject *>(user);
  if (!object) return 0;
  if (event == VOD_TICK_EVENT) {
    brellian_vod_tick(object);
  } else if (event == VOD_NETWORK_EVENT) {
    VOD_LOG("[VOD][BRIDGE] brellian_vod_event_proc network event %d %d\n", static_cast<int>(p1), static_cast<int>(p2));
    const VodModuleHooks module = object->module;
    // Flag 4 marks a network event, while the tick passes flag 0 with zero arguments.
    if (module.instance && module.procEvent) module.procEvent(module.instance, 4, p1, p2);
  }
  return 0;
}

extern "C" void *brellian_vod_get_module(void) {
  VodObject *object = g_object.load();
  return object ? object->module.instance : nullptr;
}

extern "C" int brellian_vod_get_property(void *instance, int property, void *out) {
  VodObject *object = g_object.load();
  // Only the current module's instance is accepted; a handle kept from an earlier object answers 0
  // and is never passed on. brellian_vod_set_property and brellian_vod_proc_event apply the same
  // test.
  if (!object || !object->module.getProperty || instance != object->module.instance) return 0;
  return object->module.getProperty(instance, property, out);
}

extern "C" int brellian_vod_set_property(void *instance, int property, uintptr_t value) {
  VodObject *object = g_object.load();
  if (!object || !object->module.setProperty || instance != object->module.instance) return 0;
  return object->module.setProperty(instance, property, value);
}

extern "C" int brellian_vod_proc_event(void *instance, int flag, uintptr_t p1, uintptr_t p2) {
  VodObject *object = g_object.load();
  if (!object || !object->module.procEvent || instance != object->module.instance) return 0;
  // This runs the module's procedure directly on the calling thread, without going through
  // "vod-loop".
  return object->module.procEvent(instance, flag, p1, p2);
}

extern "C" int brellian_vod_get_startup_type(void) {
  if (!g_object.load() || !g_moduleEntries.getStartupType) return 0;
  return g_moduleEntries.getStartupType();
}

extern "C" void brellian_vod_lookup(void) { vod_porting_lookup(); }
