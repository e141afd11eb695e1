// The shell record as the layers below the shell see it: the one global pointer the shell
// sets at DVBSI_initialize and clears at DVBSI_finalize (dvbsi_setShell), the dvbcore lock
// over the record's lock word, the shell mutex, the shell's SI manager and the handles of the
// record (DVBSI_getHandle). The engine, the search and the saved files take the locks and read
// the SI manager, the VOD interface and the shell loop here, without calling the shell.
#include <atomic>

#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "mc_thread.h"

namespace {
std::atomic<DvbShell *> g_shell{nullptr};
// Whether this thread holds the dvbcore lock (the lock itself is not recursive).
thread_local int t_coreHeld = 0;
}  // namespace

extern "C" void dvbsi_setShell(DvbShell *shell) { g_shell.store(shell); }

extern "C" DvbShell *dvbsi_shell(void) { return g_shell.load(); }

extern "C" void dvbcore_lock(void) {
  DvbShell *me = g_shell.load();
  if (!me) return;
  while (McAtomic_compareAndSwap(&me->coreLock, 1, 0) != 0) McThread_yield();
  t_coreHeld = 1;
}

extern "C" void dvbcore_unlock(void) {
  if (DvbShell *me = g_shell.load()) {
    t_coreHeld = 0;
    McAtomic_compareAndSwap(&me->coreLock, 0, 1);
  }
}

extern "C" int dvbcore_lockHeldHere(void) { return t_coreHeld; }

extern "C" int dvbcore_isLocked(void) {
  DvbShell *me = g_shell.load();
  return me && __atomic_load_n(&me->coreLock, __ATOMIC_ACQUIRE) ? 1 : 0;
}

extern "C" DvbSiManager *dvbsi_siManager(void) {
  DvbShell *me = g_shell.load();
  return me ? me->siManager : nullptr;
}

extern "C" int dvbcore_getShellLoop(int32_t *out) {
  DvbShell *me = g_shell.load();
  if (!me || !out) return 0;
  out[0] = __atomic_load_n(&me->loopId, __ATOMIC_ACQUIRE);
  out[1] = __atomic_load_n(&me->handlerId, __ATOMIC_ACQUIRE);
  return 1;
}

extern "C" void DVBSI_lock(void) {
  if (DvbShell *me = dvbsi_shell()) McMutex_lock(&me->shellMutex);
}

extern "C" void DVBSI_unlock(void) {
  if (DvbShell *me = dvbsi_shell()) McMutex_unlock(&me->shellMutex);
}

extern "C" void *DVBSI_getHandle(int kind) {
  DvbShell *me = dvbsi_shell();
  if (!me) {
    DVBC_BREAKPOINT("[DVB][SI] invalid access!!!\n");
    return nullptr;
  }
  switch (kind) {
    case 4: return me;
    case 11:
      DVBSI_lock();
      if (!me->vodFilled && dvbcore_getVodInterface()) {
        me->vod.handle = dvbcore_vod_getHandle();
        me->vod.getProperty = dvbcore_vod_getPropertyFunction();
        me->vod.setProperty = dvbcore_vod_setPropertyFunction();
        me->vodFilled = 1;
      }
      DVBSI_unlock();
      return &me->vod;
    case 15: return &me->moduleDvb;
    case 26: return &me->userManager;
    case 28: return &me->skin;
    case 100: return &me->appMgr;
    default: return nullptr;
  }
}
