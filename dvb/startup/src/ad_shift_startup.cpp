// The two start-up contents that filter no table. "AD" keeps the boot advertisement among the
// start-up manager's contents; "SHIFT" starts the time-shift service's VOD start-up request
// at boot, shows the boot advertisement's still picture meanwhile, and ends when the VOD data
// manager reports the request served.
#include <new>

#include "dvb_vod.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "startup_common.h"
#include "storage_manager.h"
#include "tavrix_porting.h"

namespace {

constexpr char kShiftTag[] = "[STARTUP][TIMESHIFT]";
constexpr uint32_t kAdEvent13 = 1u << 2;
constexpr uint32_t kShiftAccepted = 1u << 0;
// The VOD start-up type whose refusal is told to the VOD module, and the code it gets.
constexpr uintptr_t kNotifiedType = 1024;
constexpr int kVodStartupRefused = 1508;

struct AdTask {
  DvbSiManager *si = nullptr;
  int contentIndex = -1;
  uint32_t flags = 0;
};

struct ShiftTask {
  DvbSiManager *si = nullptr;
  uint32_t flags = 0;
  int contentIndex = -1;
};

AdTask *g_ad = nullptr;
ShiftTask *g_shift = nullptr;

// A content made once per process and registered under its name; null when it is not kept.
template <typename M, M *&Me>
M *make(DvbSiManager *si, const char *name, const DvbStartUpContentOps *ops, uint32_t flags) {
  if (Me) return nullptr;
  auto *me = new (std::nothrow) M;
  if (!me) return nullptr;
  me->si = si;
  Me = me;
  me->contentIndex = startup::registerContent(name, ops, flags);
  if (me->contentIndex < 0) {
    Me = nullptr;
    delete me;
    return nullptr;
  }
  return me;
}

template <typename M, M *&Me>
struct Plain {
  static void *getHandle(void *) { return Me; }
  static int zero(void *) { return 0; }
  static int zeroOffer(void *, uint32_t) { return 0; }
  static int zeroProc(void *, int, uintptr_t, uintptr_t) { return 0; }
  static int destroy(void *handle) {
    auto *me = static_cast<M *>(handle);
    if (!me) return 0;
    if (Me == me) Me = nullptr;
    delete me;
    return 0;
  }
  static int getValue(void *, int, void *) { return 1; }
};

using Ad = Plain<AdTask, g_ad>;
using Shift = Plain<ShiftTask, g_shift>;

int adStart(void *handle) {
  if (handle) DVBC_LOG("[STARTUP][AD]DvbADStartup_start time = \n");
  return 0;
}

int adEvent(void *, int kind, intptr_t) {
  AdTask *me = g_ad;
  if (!me) return 0;
  if (kind == 13) me->flags |= kAdEvent13;
  return 1;
}

int shiftEvent(void *, int, intptr_t) { return 1; }

constexpr DvbStartUpContentOps kAdOps = {Ad::getHandle, Ad::zero,    Ad::zeroOffer, Ad::zeroProc, adStart,
                                         Ad::destroy,   Ad::zero,    Ad::getValue,  adEvent};

// The boot advertisement's still picture, when the setting asks for it.
void showBootAd() {
  const DvbStartupAppNeighbour *app = startup::app();
  uintptr_t download = 0;
  if (app && app->getValue) app->getValue(7, &download);
  int32_t status = 0;
  if (StorageManager_getValue2("StartupAdStatus", &status) != 1 || status == 0) return;
  if (!app || !app->playBootAd) {
    DVBC_LOG("%s boot advertisement absent: not shown\n", kShiftTag);
    return;
  }
  const int played = app->playBootAd(reinterpret_cast<void *>(download), 1, 0);
  DVBC_LOG("%s show the boot advertisement's picture (%d)\n", kShiftTag, played);
}

// The VOD module hears that its start-up request of type 1024 was refused.
void tellVodRefused(DvbSiManager *si) {
  uintptr_t handle = 0;
  void *set = nullptr;
  if (si && dvbsi_siManager() == si) {
    if (const auto *vod = static_cast<const DvbVodInterface *>(DVBSI_getHandle(11))) {
      handle = vod->handle;
      set = vod->setProperty;
    }
  } else if (dvbcore_getVodInterface()) {
    handle = dvbcore_vod_getHandle();
    set = dvbcore_vod_setPropertyFunction();
  }
  using Operation = int (*)(uintptr_t, int, uintptr_t);
  if (set) reinterpret_cast<Operation>(set)(handle, kVodStartupRefused, 0);
}

void vodServed(int) { DvbTimeShiftStartup_finished(0); }
constexpr DvbVodNeighbours kVodNeighbours = {vodServed};

constexpr DvbStartUpContentOps kShiftOps = {Shift::getHandle, Shift::zero,    Shift::zeroOffer, Shift::zeroProc,
                                            [](void *task) { return DvbTimeShiftStartup_start(task); },
                                            Shift::destroy,   Shift::zero,    Shift::getValue,  shiftEvent};

}  // namespace

extern "C" int DvbADStartup_init(void *siManager) {
  make<AdTask, g_ad>(static_cast<DvbSiManager *>(siManager), "AD", &kAdOps, 0);
  return 0;
}

extern "C" int DvbTimeShiftStartup_init(void *siManager) {
  if (!make<ShiftTask, g_shift>(static_cast<DvbSiManager *>(siManager), "SHIFT", &kShiftOps, DVB_STARTUP_NO_FREQUENCY))
    return 0;
  dvbvod_setNeighbours(&kVodNeighbours);
  DVBC_LOG("[DVBCORE][DVBCORE][STARTUP Time Shift] DvbTimeShiftStartup_init....................\n");
  return 0;
}

extern "C" int DvbTimeShiftStartup_start(void *task) {
  auto *me = static_cast<ShiftTask *>(task);
  if (!me) return 0;
  const uintptr_t type = dvbcore_vod_getStartupType();
  DVBC_LOG("%s[DvbTimeShiftStartup_start] get Startup VOD type = 0x%x \n", kShiftTag, static_cast<unsigned>(type));
  tavrix_porting_debug_printf("%s[DvbTimeShiftStartup_start] get Startup VOD type = 0x%x \n", kShiftTag,
                              static_cast<unsigned>(type));
  showBootAd();
  if (DVB_procVodData(nullptr, static_cast<int>(type)) >= 0) {
    me->flags |= kShiftAccepted;
    return 1;
  }
  if (type == kNotifiedType) tellVodRefused(me->si);
  return 0;
}

extern "C" void DvbTimeShiftStartup_finished(int) {
  ShiftTask *me = g_shift;
  if (!me || !(me->flags & kShiftAccepted)) return;
  // Once: every later VOD request the manager serves reports its end here too.
  me->flags &= ~kShiftAccepted;
  startup::taskFinished(me->contentIndex, 0, 0);
}

extern "C" const DvbStartUpContentOps *DvbADStartup_ops(void) { return g_ad ? &kAdOps : nullptr; }
extern "C" const DvbStartUpContentOps *DvbTimeShiftStartup_ops(void) { return g_shift ? &kShiftOps : nullptr; }
extern "C" uint32_t DvbADStartup_flags(void) { return g_ad ? g_ad->flags : 0; }
