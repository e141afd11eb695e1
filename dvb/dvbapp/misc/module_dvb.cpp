// The DVB message module's record, its seam entries and the handler's tuner relay (see
// module_dvb.h). The handler runs on the shell loop with the dvbcore lock held by the shell:
// it calls the SI manager, the "STANDBY" table and the page-event broadcast without taking
// any lock of its own. The set of codes already reported as not handled has a mutex, since
// the conditional access manager may call the handler from its own thread.
#include "module_dvb.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "sdk_module.h"
#include "standby.h"

struct ModuleDvb {
  DvbShell *shell;
  DvbSiManager *si;
  uint32_t state;  // bit 1: the start-up run is active (no start-up manager yet: always clear)
};

namespace {

constexpr const char *kTag = "[RAZEVA][DVBMESSAGE]";
constexpr int kDvbMessage = 256;   // kind of a DVB message, and type of an ordinary page event
constexpr int kTick = 0;           // kind of the shell loop's tick
constexpr int kUserManagerHandle = 26;
constexpr int kSearchMode = 515;   // SI property: the running search's mode, 0 for none
constexpr int kManualSearch = 2;
constexpr size_t kReportedLimit = 512;  // distinct unhandled codes remembered (then: silent)

std::atomic<ModuleDvb *> g_instance{nullptr};

// ---- Neighbours ----

// SI message n: the SI manager's handler with (parameter, 0).
void siMessage(ModuleDvb *me, int message, uintptr_t parameter) {
  if (me->si) DvbSiManager_proc(me->si, message, parameter, 0);
}

int32_t searchMode(ModuleDvb *me) {
  int32_t mode = 0;
  if (me->si && DvbSiManager_getProperty(me->si, kSearchMode, &mode) != 0) mode = 0;
  return mode;
}

// Slot 14 of the "STANDBY" table: whether the tuner holds a lock.
void standbyLockFlag(int flag) {
  auto *table = static_cast<const StandbyInterface *>(sdk_getModuleOps("STANDBY"));
  DVBC_LOG("%s STANDBY slot 14 with %d%s\n", kTag, flag, table && table->noticeFlag14 ? "" : " (absent)");
  if (table && table->noticeFlag14) table->noticeFlag14(flag);
}

// Loader property 12 (an upgrade's tune is pending): the loader record comes with the monitors
// and loader of a later module; while it is absent the property reads 0.
int32_t loaderTunePending(ModuleDvb *) { return 0; }

// A page event of type 256 with (code, parameter).
void sendPageEvent(int code, uintptr_t parameter) {
  DVBC_LOG("%s send page event %d (%u)\n", kTag, code, static_cast<unsigned>(parameter));
  dvbcore_broadcastMessage(kDvbMessage, static_cast<uintptr_t>(code), parameter);
}

// ---- The tuner relay: one row per code ----

void tuneSucceeded(ModuleDvb *me, uintptr_t requestId) {
  siMessage(me, 1009, requestId);  // DVB_MESSAGE_TS_SWITCHED
  standbyLockFlag(1);
  sendPageEvent(8001, 0);
}

void tuneFailed(ModuleDvb *me, uintptr_t requestId) {
  const int32_t pending = loaderTunePending(me);
  siMessage(me, 1010, requestId);  // DVB_MESSAGE_TUNE_FAILED
  if (pending == 0) sendPageEvent(8002, 0);
  if (searchMode(me) == kManualSearch) dvbcore_restrain_key(0);
  standbyLockFlag(0);
}

void signalRegained(ModuleDvb *me, uintptr_t) {
  // The PAT filter of the current TS is looked after again, unless a search owns the tuner.
  if (searchMode(me) == 0) siMessage(me, 1118, 0);
  sendPageEvent(5550, 0);
}

void signalLost(ModuleDvb *, uintptr_t) { sendPageEvent(5551, 0); }

struct RelayRow {
  uintptr_t code;
  void (*handle)(ModuleDvb *me, uintptr_t parameter);
};
constexpr RelayRow kRelay[] = {
    {8001, tuneSucceeded},   // the tuner locked for the request in p2
    {8002, tuneFailed},      // the tuner failed the request in p2
    {5550, signalRegained},  // cable connected again
    {5551, signalLost},      // cable disconnected
};

const RelayRow *relayRow(uintptr_t code) {
  for (const RelayRow &row : kRelay)
    if (row.code == code) return &row;
  return nullptr;
}

// The kinds (and codes) reported as not handled during the life of the record.
std::mutex g_reportedMutex;
std::set<uint64_t> g_reported;

void forgetReported() {
  std::lock_guard<std::mutex> guard(g_reportedMutex);
  g_reported.clear();
}

// Logs a kind (and code) the module does not handle yet, once each.
void reportNotHandled(int kind, uintptr_t p1) {
  const uintptr_t code = kind == kDvbMessage || kind == 0x8006 ? p1 : 0;
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(kind)) << 32) | static_cast<uint32_t>(code);
  {
    std::lock_guard<std::mutex> guard(g_reportedMutex);
    if (g_reported.size() >= kReportedLimit || !g_reported.insert(key).second) return;
  }
  DVBC_LOG("%s[tavrixtvDVB] kind %d code %u not handled yet\n", kTag, kind, static_cast<unsigned>(code));
}

// The shell loop's tick (kind 0, under the dvbcore lock): the user database's timer, with
// the module's busy bit.
void tick(ModuleDvb *me, uintptr_t p1) {
  auto *const *users = static_cast<DvbUserManager *const *>(DVBSI_getHandle(kUserManagerHandle));
  DvbUserManager_procEvent(users ? *users : nullptr, 0, static_cast<int>(p1), (me->state >> 1) & 1);
}

}  // namespace

extern "C" int tavrixtvDVB(void *instance, int kind, uintptr_t p1, uintptr_t p2) {
  auto *me = static_cast<ModuleDvb *>(instance);
  if (!me) return 0;
  if (kind == kTick) {
    tick(me, p1);
    return 0;
  }
  if (kind == kDvbMessage) {
    if (const RelayRow *row = relayRow(p1)) {
      row->handle(me, p2);
      return 0;
    }
  }
  reportNotHandled(kind, p1);
  return 0;
}

extern "C" int ModuleDvb_create(DvbShellModule *entry) {
  if (!entry) return 0;
  auto *me = static_cast<ModuleDvb *>(DVBC_CALLOC(1, sizeof(ModuleDvb)));
  if (!me) {
    DVBC_LOG("%s[ModuleDvb_new] out of memory\n", kTag);
    return 0;
  }
  forgetReported();
  me->shell = static_cast<DvbShell *>(DVBSI_getHandle(4));
  me->si = DvbSiManager_getHandle();
  *entry = DvbShellModule{};
  entry->handle = me;
  entry->proc = tavrixtvDVB;
  g_instance.store(me);
  DVBC_LOG("%s[ModuleDvb_new] create ModuleDvb end.  tmnow=%u \n", kTag, static_cast<unsigned>(sdk_time_getMs()));
  return 0;
}

extern "C" int ModuleDvb_destroy(DvbShellModule *entry) {
  if (!entry || !entry->handle) return 0;
  auto *me = static_cast<ModuleDvb *>(entry->handle);
  ModuleDvb *expected = me;
  g_instance.compare_exchange_strong(expected, nullptr);
  *entry = DvbShellModule{};
  DVBC_FREE(me);
  return 0;
}

extern "C" ModuleDvb *ModuleDvb_getInstance(void) { return g_instance.load(); }

namespace {
int initialize() { return 0; }
int start() { return 0; }
const DvbcModuleDvbNeighbour kSeam = {ModuleDvb_create, ModuleDvb_destroy, initialize, start};
}  // namespace

extern "C" void ModuleDvb_install(void) { dvbcore_setModuleDvbNeighbour(&kSeam); }
extern "C" void ModuleDvb_uninstall(void) { dvbcore_setModuleDvbNeighbour(nullptr); }
