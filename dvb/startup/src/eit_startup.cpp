// The boot-time EIT task as a start-up content: the EPG's task record registered as "EIT",
// whose entry ends the start-up manager hears.
#include "dvbc_log.h"
#include "epg_startup_task.h"
#include "startup_common.h"

namespace {

int offer(void *task, uint32_t frequency) { return DvbEitStartupMgr_offerFrequency(task, frequency); }
int one(void *) { return 1; }
int value(void *, int, void *) { return 1; }
int event(void *, int, intptr_t) { return 1; }

constexpr DvbStartUpContentOps kOps = {DvbEitStartupMgr_getHandle, DvbEitStartupMgr_stop, offer,
                                       DvbEitStartupMgr_proc,      one,                   DvbEitStartupMgr_delete,
                                       one,                        value,                 event};

int finished(int index, int message, intptr_t parameter) {
  startup::taskFinished(index, message, parameter);
  return 0;
}

}  // namespace

extern "C" int DvbEitStartupMgr_init(void *siManager) {
  if (DvbEitStartupMgr_getHandle(nullptr)) return 0;
  DvbEitStartupMgr *me = DvbEitStartupMgr_new(static_cast<DvbSiManager *>(siManager));
  if (!me) return 0;
  DvbEitStartupMgr_setFinishedHook(finished);
  DvbEitStartupMgr_setRegistered(me, 0);
  const int index = startup::registerContent("EIT", &kOps, 0);
  if (index < 0) {
    DvbEitStartupMgr_setRegistered(nullptr, 0);
    DvbEitStartupMgr_delete(me);
    return 0;
  }
  DvbEitStartupMgr_setRegistered(me, index);
  DVBC_LOG("[DVBCORE][EPG][STARTUP EIT] DvbEitStartupMgr_init............\n");
  return 0;
}

extern "C" const DvbStartUpContentOps *DvbEitStartup_ops(void) {
  return DvbEitStartupMgr_getHandle(nullptr) ? &kOps : nullptr;
}
