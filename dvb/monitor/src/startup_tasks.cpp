// The boot-time task registry: the nine task names in the order they are compared, and the
// initialiser slot of each.
#include "dvb_startup_tasks.h"

#include <strings.h>

#include "dvbc_log.h"
#include "dvbc_neighbours.h"

namespace {

struct TaskSlot {
  const char *name;
  DvbStartUpTaskInitFn init;
  bool creates;  // false: the name is known but never has a task
};

TaskSlot g_slots[] = {
    {"NIT", nullptr, true}, {"BAT", nullptr, true},   {"TDT", nullptr, true},
    {"TOT", nullptr, true}, {"EIT", nullptr, true},   {"AD", nullptr, true},
    {"SHIFT", nullptr, true}, {"PDT", nullptr, false}, {"LOADER", nullptr, true},
};

TaskSlot *find(const char *name) {
  if (!name) return nullptr;
  for (TaskSlot &s : g_slots)
    if (!strcasecmp(s.name, name)) return &s;
  return nullptr;
}

const DvbcStartUpTaskNeighbour kTasks = {DvbStartUpTasks_initByName};

}  // namespace

extern "C" int DvbStartUpTasks_setInit(const char *name, DvbStartUpTaskInitFn init) {
  TaskSlot *slot = find(name);
  if (!slot || !slot->creates) return -1;
  slot->init = init;
  return 0;
}

extern "C" int DvbStartUpTasks_initByName(const char *name, void *siManager) {
  TaskSlot *slot = find(name);
  if (!slot) return 0;
  if (!slot->creates)
    DVBC_LOG("[RAZEVA][STARTUP][STARTUP MGR][DEFAULT] init PDT faild!!\n");
  else if (slot->init)
    slot->init(siManager);
  return 1;
}

extern "C" int DvbStartUpTasks_install(void) {
  dvbcore_setStartUpTaskNeighbour(&kTasks);
  return 0;
}

extern "C" int DvbStartUpTasks_uninstall(void) {
  dvbcore_setStartUpTaskNeighbour(nullptr);
  return 0;
}
