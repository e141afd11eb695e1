// The "dvbcore" table, its registration and the core's other glue (see dvbcore_interface.h);
// the forwarders to the seven tables the DVB core calls and the late slots' entries are in the
// seams layer (dvbc_module_tables.cpp, dvbc_late_slots.cpp).
#include "dvbcore_interface.h"
#include "dvbc_device.h"
#include "dvbc_epg_support.h"
#include "dvb_pmt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"

#include <atomic>
#include <cstring>
#include <strings.h>

#include "dvbc_late_slots.h"
#include "dvbc_log.h"
#include "dvbc_module_tables.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "sdk_module.h"

// The window manager's key lock, when the window system is linked.
extern "C" void window_manager_key_lock(void) __attribute__((weak));
// Both functions are weak: where nothing in the link defines them their address is null, so
// dvbcore_restrain_key tests each one before the call.
extern "C" void window_manager_key_unlock(void) __attribute__((weak));

namespace {

// ---- Late slots: the seams' entries (dvbc_late_slots.cpp) ----

#define LATE(n)                                                                                     \
  uintptr_t late##n(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f) { \
    return dvbcore_callLateSlot(n, a, b, c, d, e, f);                                                           \
  }
// Each stub passes its own number and all six word-sized arguments on unchanged, so
// dvbcore_callLateSlot can tell which slot was entered. A table entry written L(n) below compiles
// only if its LATE(n) stands here.
LATE(3) LATE(7) LATE(9) LATE(10)
LATE(18) LATE(19) LATE(20) LATE(21) LATE(22) LATE(23) LATE(24) LATE(25) LATE(26)
LATE(27) LATE(28) LATE(29) LATE(30) LATE(31) LATE(33) LATE(36) LATE(37) LATE(38) LATE(39)
LATE(45) LATE(46) LATE(48) LATE(49) LATE(55) LATE(56)
LATE(57) LATE(58) LATE(59) LATE(60) LATE(61) LATE(62) LATE(63) LATE(64) LATE(65) LATE(67) LATE(68)
LATE(70) LATE(71) LATE(72) LATE(73) LATE(74) LATE(75) LATE(76) LATE(78) LATE(79) LATE(83) LATE(84)
LATE(85) LATE(86) LATE(87) LATE(88) LATE(89) LATE(90)
#undef LATE

template <typename F>
void *fn(F f) {
  // The table keeps functions of many signatures as plain pointers, so the type is lost here;
  // whoever takes an entry out must cast it back to its exact signature before the call.
  return reinterpret_cast<void *>(f);
}

}  // namespace

#define L(n) fn(late##n)
// Position is the contract: an entry's index is its slot number, and the L(n) entries serve as a
// check, L(18) being at index 18. Inserting or dropping one entry shifts all later slots without a
// compile error. Slots 44 and 47 are null, and some functions are reachable twice, such as
// DvbSiManager_getProperty at 1 and 32.
extern "C" void *const DvbCoreInterface[DVBCORE_INTERFACE_SLOTS] = {
    fn(DvbSiManager_getHandle),  fn(DvbSiManager_getProperty), fn(DvbSiManager_setProperty), L(3),
    fn(DvbSiManager_addFilter), fn(DvbSiManager_removeFilter), fn(SDTService_getProperty), L(7), fn(DvbTSManager_getPat), L(9), L(10),
    fn(DvbMonitorMgr_postMessage), fn(DvbSdtManager_getServiceByIndex), fn(DvbSdtManager_getServiceCount), fn(DvbTSManager_getSdt), fn(DvbSiManager_ioctl), fn(tavrix_add_filter), fn(tavrix_remove_filter), L(18), L(19), L(20),
    L(21), L(22), L(23), L(24), L(25), L(26), L(27), L(28), L(29), L(30), L(31),
    fn(DvbSiManager_getProperty), L(33), fn(dvbsi_upgrade_pause), fn(dvbsi_upgrade_resume), L(36), L(37), L(38),
    L(39), fn(dvbcore_postCommand), fn(DvbPmtManager_updatePmtParamSlot), fn(dvbcore_notify_message), fn(DVBSI_getPinyin), nullptr, L(45), L(46), nullptr, L(48), L(49), fn(tavrix_add_filter),
    fn(tavrix_remove_filter), fn(dvb_local_add_filter), fn(dvb_local_remove_filter), fn(dvb_crc32), L(55), L(56), L(57), L(58), L(59), L(60), L(61), L(62), L(63), L(64), L(65),
    fn(DVBSI_suspend), L(67), L(68), fn(DvbDevice_getSignalState), L(70), L(71), L(72), L(73), L(74), L(75), L(76), fn(DVBSI_getTimeZone), L(78), L(79),
    fn(DvbSiManager_vacateEitEvents), fn(dvbcore_enterEpgMode), fn(dvbcore_getEitData), L(83), L(84), L(85),
    L(86), L(87), L(88), L(89), L(90),
};
#undef L

// ---- Registration (the other modules' tables and their forwarders are in the seams layer) ----

namespace {
// Atomic, so the mode can be set and read from different threads without a lock.
std::atomic<int> g_moduleMode{0};
using U = uintptr_t;
}  // namespace

extern "C" int dvbcore_registerInterface(void) {
  SdkModule record{};
  // The record's field is not const while the table is, hence the cast; nothing may write through
  // this pointer.
  record.table = const_cast<void **>(DvbCoreInterface);
  // A refused registration is only logged. The lookup of the other tables still runs and the
  // result is 1 in both cases, so a caller can't learn of the refusal from the return value.
  if (!sdk_registerModule("dvbcore", &record)) DVBC_LOG("[DVB][GLUE] \"dvbcore\" is registered already\n");
  dvbcore_lookupInterfaces();
  return 1;
}

extern "C" int dvbcore_unregisterInterface(void) {
  // The steps of dvbcore_registerInterface are undone in reverse: the other modules' tables are
  // forgotten first, then the core's own entry leaves the registry.
  dvbcore_forgetInterfaces();
  sdk_unregisterModule("dvbcore");
  return 1;
}

// ---- Fixed answers ----

extern "C" int dvbcore_getFreeMemory(void) { return 0x10000; }
extern "C" int dvbcore_carouselHook(U) { return 0; }
extern "C" const char *Win32Browser_getOption(const char *) {
  DVBC_LOG("tavrix 3.0 Win32Browser_getOption called.\n");
  return nullptr;
}
extern "C" int transport_sweepDsmccConnection(U, U) {
  DVBC_LOG("tavrix 3.0 transport_sweepDsmccConnection called.\n");
  return 0;
}
extern "C" int dvbcore_getSectionBufferHandle(void) { return 0; }
// The figure is given in the return value only; the pointer argument is not written.
extern "C" int dvbcore_getSectionBufferFree(uint32_t *) { return 0x100000; }
extern "C" int dvbcore_moduleVersionChanged(int, int) { return 0; }
extern "C" int dvbcore_onMessage1070(int, int) { return 0; }
extern "C" int dvbcore_demuxRepopModule(int, int) { return 0; }
extern "C" int dvbcore_installFont(const void *, const char *, int) { return 0; }
extern "C" int dvbcore_isChannelNumberHidden(void) { return 0; }
extern "C" int dvbcore_showChannelNumber(int, int) { return 0; }
extern "C" int dvbcore_numberDisplayOn(U) { return 0; }
extern "C" int dvbcore_numberDisplayOff(void) { return 0; }
extern "C" int dvbcore_appInstalledHook(void) { return 0; }

// ---- Other glue ----

extern "C" void *dvbcore_getEitData(void) {
  auto *shell = static_cast<DvbShell *>(DVBSI_getHandle(4));
  // With no shell yet, a null manager is passed on and DvbSiManager_getEitData decides the answer.
  return DvbSiManager_getEitData(shell ? shell->siManager : nullptr);
}

extern "C" int dvbcore_setModuleMode(int mode) {
  g_moduleMode.store(mode);
  return 0;
}
extern "C" int dvbcore_getModuleMode(void) { return g_moduleMode.load(); }

extern "C" int dvbcore_notify(int message, U p1, U p2) { return dvbcore_broadcastMessage(message, p1, p2); }

// Any non-zero value locks and zero unlocks. No count is kept here, so each call goes straight
// through, and the answer is 0 even where the window system is absent.
extern "C" int dvbcore_restrain_key(int value) {
  DVBC_LOG("dvbcore_restrain_key value:%d\n", value);
  if (value) {
    if (window_manager_key_lock) window_manager_key_lock();
  } else if (window_manager_key_unlock) {
    window_manager_key_unlock();
  }
  return 0;
}

// Answers 1 when the main frame shows destUrl, 2 when it shows something else and 3 when there is
// no URL to compare. A destUrl of 2047 characters or more gives its size with the terminator
// instead, a number outside those three.
extern "C" int dvbcore_url_is_opened(const char *destUrl) {
  static char current[2048];
  if (!destUrl) return 3;
  const size_t n = std::strlen(destUrl) + 1;
  if (n >= sizeof current) return static_cast<int>(n);
  if (dvbcore_control_getMainFrameUrl(current, static_cast<int>(n)) != 1) return 3;
  // Ends the text inside the buffer whatever the call wrote, so the comparisons below can't run
  // past it.
  current[sizeof current - 1] = '\0';
  DVBC_LOG("dvbcore_url_is_opened g_tempURL = %s dest_url = %s\n", current, destUrl);
  if (std::strcmp(current, destUrl) == 0) return 1;
  auto contains = [](const char *text) {
    // The search ignores case and tries every position; 11 is the length of the literal, and
    // strncasecmp stops at the terminator, so the tail of the text isn't overrun.
    for (const char *p = text; *p; ++p)
      if (strncasecmp(p, "//play.html", 11) == 0) return true;
    return false;
  };
  // Two different URLs still count as the same page when both hold the marker: "a//play.html?x=1"
  // and "b//PLAY.HTML?x=2" give 1, while a marker in only one of them gives 2.
  return contains(current) && contains(destUrl) ? 1 : 2;
}
