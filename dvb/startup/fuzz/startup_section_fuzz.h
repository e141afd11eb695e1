// The common run of the start-up tasks' section targets: the first byte picks the operator,
// the task is made over the monitors' fuzz stubs with one start-up frequency and armed by an
// offer of it, and the rest of the input is cut into sections by their own section_length,
// each in a heap block of exactly its size so that AddressSanitizer catches a read past it.
// Included by one source of each target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dvb_loader.h"
#include "dvb_monitor.h"
#include "dvb_startup.h"
#include "dvb_startup_tasks.h"
#include "monitor_fuzz_stubs.h"

// What the contents that filter no table reach outside the monitors: nothing here.
#include "dvb_vod.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "epg_startup_task.h"
#include "storage_manager.h"
#include "tavrix_porting.h"

extern "C" {
int DVB_procVodData(VodDataManager *, int) { return -1; }
DvbSiManager *dvbsi_siManager(void) { return nullptr; }
void *DVBSI_getHandle(int) { return nullptr; }
void *dvbcore_getVodInterface(void) { return nullptr; }
uintptr_t dvbcore_vod_getHandle(void) { return 0; }
void *dvbcore_vod_setPropertyFunction(void) { return nullptr; }
uintptr_t dvbcore_vod_getStartupType(void) { return 0; }
int StorageManager_getValue2(const char *, void *) { return 0; }
void tavrix_porting_debug_printf(const char *, ...) {}
void dvbvod_setNeighbours(const DvbVodNeighbours *) {}
DvbEitStartupMgr *DvbEitStartupMgr_new(DvbSiManager *) { return nullptr; }
void DvbEitStartupMgr_setRegistered(DvbEitStartupMgr *, int) {}
void *DvbEitStartupMgr_getHandle(void *) { return nullptr; }
void DvbEitStartupMgr_setFinishedHook(int (*)(int, int, intptr_t)) {}
int DvbEitStartupMgr_offerFrequency(void *, uint32_t) { return 0; }
int DvbEitStartupMgr_proc(void *, int, uintptr_t, uintptr_t) { return -1; }
int DvbEitStartupMgr_stop(void *) { return 0; }
int DvbEitStartupMgr_delete(void *) { return 0; }
}

namespace {

int registerContent(const char *, const DvbStartUpContentOps *, uint32_t) { return 1; }
int taskFinished(int index, int, intptr_t) { return index; }
int dispatch(int, intptr_t) { return 1; }
int getValue(int, void *) { return 1; }
constexpr DvbStartupAppNeighbour kManager = {registerContent, taskFinished, dispatch, getValue, nullptr};

// `init` makes the task, `ops` and `filterOf` give it, `offered` is the frequency it takes
// under the operators; `handle` is its section callback, whose answer must be one of `answers`.
int fuzzTaskSections(const uint8_t *data, size_t size, DvbStartUpTaskInitFn init,
                     const DvbStartUpContentOps *(*ops)(void), MonitorSectionFilter *(*filterOf)(void),
                     DvbFilterCallback handle, std::initializer_list<int> answers, uint32_t offered = 0,
                     std::initializer_list<int32_t> operators = {0, 1, 3, 12, 22, 30, 31, 32, 35, 54}) {
  static int configuration = 0;  // any non-null configuration: the stubs answer the items
  if (size-- < 1) return 0;
  g_operator = *(operators.begin() + *data++ % operators.size());
  g_si.configuration = &configuration;
  g_startUpLists = true;
  g_loader = DvbLoader_new(&g_si);
  DvbMonitorMgr *manager = DvbMonitorMgr_new(&g_si);
  DvbStartup_setAppNeighbour(&kManager);
  init(&g_si);
  const DvbStartUpContentOps *task = ops();
  if (!manager || !task) __builtin_trap();
  void *instance = task->getInstance(nullptr);
  if (task->checkFrequency(instance, offered) != 1) __builtin_trap();
  MonitorSectionFilter *filter = filterOf();
  for (int n = 0; n < 8 && size >= 3; ++n) {
    filter->index = 1;  // as installed
    const size_t length = std::min<size_t>(size, 3 + ((data[1] & 0x0F) << 8 | data[2]));
    const std::vector<uint8_t> section(data, data + length);
    const int result = handle(filter, section.data(), static_cast<int>(section.size()));
    if (std::find(answers.begin(), answers.end(), result) == answers.end()) __builtin_trap();
    data += length;
    size -= length;
  }
  filter->index = 0;
  task->exit(instance);
  if (ops()) __builtin_trap();
  DvbStartup_setAppNeighbour(nullptr);
  DvbMonitorMgr_delete(manager);
  DvbLoader_delete(static_cast<DvbLoader *>(g_loader));
  g_loader = nullptr;
  return 0;
}

}  // namespace

// The registry and the start-up manager are not part of the targets.
extern "C" int DvbStartUpTasks_setInit(const char *, DvbStartUpTaskInitFn) { return 0; }
extern "C" const DvbStartupAppNeighbour *DvbAppStartUpMgr_appNeighbour(void) { return &kManager; }
// No config.ini here: each task keeps its own waits.
extern "C" int64_t DVBSetting_startUpLockLimit(int64_t own) { return own; }
extern "C" int64_t DVBSetting_startUpRetryDelay(int64_t own) { return own; }
