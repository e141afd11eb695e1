// The standby module: the "STANDBY" table over the CA manager's standby notices.
#include "standby.h"

#include "control_registry.h"
#include "sdk_module.h"
#include "sdk_print.h"

#include <memory>
#include <mutex>

// Publishes one constant function table in the module registry and keeps a single record whose
// existence marks the module as initialised. The four hooks share g_recordLock, so they cannot
// overlap one another. The table's functions neither take a lock nor touch the record; enter and
// leave look up the CA manager's callback in the control registry on every call, so a callback set
// or cleared later takes effect at once.
#define STANDBY_LOG(level, ...) SDK_LOG("debug-standby-level", (level), __VA_ARGS__)

namespace {

struct StandbyModule {
  std::recursive_mutex lock;
  void *control = nullptr;  // the "control" and "dvbcore" tables, looked up at start
  void *dvbcore = nullptr;
};

std::mutex g_recordLock;  // creation and release of the record
std::unique_ptr<StandbyModule> g_module;

int answerZero() { return 0; }
int answerOne() { return 1; }
int noticeValue(int) { return 0; }
int noticeMessage(int, uintptr_t, uintptr_t) { return 0; }

// Filled by position: swapping two entries of the same signature, such as answerOne in slot 3 and
// answerZero in slot 4, would still compile.
const StandbyInterface kTable = {
    Standby_getState, Standby_enter, Standby_leave, answerOne,   answerZero,  answerZero,
    answerZero,       answerZero,    answerZero,    noticeValue, noticeValue, noticeValue,
    answerZero,       answerZero,    noticeValue,   noticeValue, answerZero,  noticeMessage,
};
static_assert(sizeof(StandbyInterface) == STANDBY_TABLE_SLOTS * sizeof(void *));

}  // namespace

extern "C" {

int Standby_initialize(void) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  if (g_module) return 1;
  g_module = std::make_unique<StandbyModule>();
  SdkModule record{};
  record.instance = g_module.get();
  record.table = const_cast<StandbyInterface *>(&kTable);
  sdk_registerModule("STANDBY", &record);
  return 1;
}

int Standby_start(void) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  if (!g_module) return 0;
  // The module lock is taken inside g_recordLock, here and in stop; a reverse order elsewhere
  // could deadlock.
  std::lock_guard<std::recursive_mutex> moduleGuard(g_module->lock);
  g_module->control = sdk_getModuleOps("control");
  g_module->dvbcore = sdk_getModuleOps("dvbcore");
  return 1;
}

int Standby_stop(void) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  if (g_module) {
    std::lock_guard<std::recursive_mutex> moduleGuard(g_module->lock);
    g_module->control = nullptr;
    g_module->dvbcore = nullptr;
  }
  return 0;
}

int Standby_finalize(void) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  if (!g_module) return 0;
  // The registered record holds a raw pointer to g_module, so it is withdrawn before the memory
  // goes.
  sdk_unregisterModule("STANDBY");
  g_module.reset();
  return 0;
}

int Standby_getState(void) { return 0; }

int Standby_enter(int wakeTime) {
  STANDBY_LOG(7, "[STANDBY]_enter waketime = %d \n", wakeTime);
  if (auto notify = ControlRegistry_get()->CAManager_notifyCAEnterStandby) {
    notify(wakeTime);  // the CA manager's answer does not change the standby
  }
  STANDBY_LOG(7, "[STANDBY]_enter out. flag = %d \n", 0);
  return 0;
}

int Standby_leave(int /*number*/, int /*restore*/) {
  if (auto notify = ControlRegistry_get()->CAManager_notifyCAExitStandby) notify();
  return 1;
}

}  // extern "C"
