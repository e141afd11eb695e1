// The in-process DVB core over the file tuner (oc_rig.h).
#include "oc_rig.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "configure.h"
#include "dsmcc.h"
#include "dsmcc_file.h"
#include "dvb_search.h"
#include "dvb_service_play.h"
#include "dvb_si.h"
#include "dvbc_search.h"
#include "dvbc_shell.h"
#include "dvbsi_rig.h"
#include "mc_file.h"
#include "module_dvb.h"
#include "sdk_ffs.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

namespace fs = std::filesystem;

namespace ocrig {

namespace {

constexpr int kSearchFinished = 1052;

std::atomic<bool> g_finished{false};
DvbShellModule g_relay{};

// Stands in for module 15's proc during the search. It notes the first finish message for start(),
// which polls g_finished, and passes every message on to the saved proc.
int watch(void *handle, int kind, uintptr_t p1, uintptr_t p2) {
  if (kind == 256 && p1 == kSearchFinished && !g_finished) {
    std::fprintf(stderr, "oc-fetch: search finished (1052) with %d\n", static_cast<int>(p2));
    g_finished = true;
  }
  return g_relay.proc ? g_relay.proc(handle, kind, p1, p2) : 0;
}

// The tuner outlives start(): one per process at a time.
std::unique_ptr<dvbsirig::FileTuner> g_tuner;

}  // namespace

bool Rig::start(const Options &o, std::string *error) {
  oldCwd_ = fs::current_path();
  fs::copy_file(o.dvbConfig, o.home / "dvb-conf.xml", fs::copy_options::overwrite_existing);
  // From here relative paths resolve inside home. As home is used again below, it must be
  // absolute, and so must the channel paths; dvbConfig was copied before the switch.
  fs::current_path(o.home);
  std::ofstream(o.home / "config.ini") << "debug-dvbcore-level = " << (o.log ? 7 : 0)
                                       << "\nexternal-config = " << (o.home / "dvb-conf.xml").string() << "\n";
  dvbsirig::startSdk(o.log);
  // Each flag is set once its stage is up, so after an early return stop() undoes only what was
  // reached.
  sdk_ = true;
  g_tuner = std::make_unique<dvbsirig::FileTuner>();
  if (!g_tuner->start(o.channels, error)) return false;
  tuner_ = true;
  DvbServicePlayManager_install();
  ModuleDvb_install();
  dsmcc_install();
  installed_ = true;
  si_ = DVBSI_initialize() == 1 && DVBSI_start() == 1 ? dvbsi_siManager() : nullptr;
  if (!si_) {
    *error = "the SI manager did not start";
    return false;
  }
  if (o.operatorId) {
    dvbcore_lock();
    Configure_getData()->system->operatorId = o.operatorId;
    dvbcore_unlock();
  }
  // The carousel cache: the flash file systems of the simulator's flash in the run's folder.
  std::ofstream(o.home / "windevice.ini") << "system.stbid = 1\n";
  WbxInifile_initDevice();
  flash_ = WbxInifile_load(nullptr, (o.home / "windevice.ini").c_str());
  if (flash_) {
    WbxNvram_install();
    WbxNvram_instanceAt(o.home.c_str());
    // Stays true only if the device file loaded, the root was set and the flash file systems
    // started; stop() calls sdk_ffs_exit() on that condition.
    flash_ = McFileSys_setRoot(o.home.c_str()) == 1 && sdk_ffs_init() == 0;
  }
  if (!flash_) {
    *error = "the flash file systems did not start";
    return false;
  }
  dvbcore_lock();
  auto *module = static_cast<DvbShellModule *>(DVBSI_getHandle(15));
  // The copy must come before the swap: taken afterwards, g_relay.proc would be watch itself,
  // which would then call itself without end.
  g_relay = *module;
  module->proc = watch;
  dvbcore_unlock();
  searching_ = true;
  // Cleared before the search is posted; clearing it later could wipe an early result and leave
  // the loop waiting until the deadline.
  g_finished = false;
  const DVBDelSys main{};  // zeroed: the configuration's main delivery
  std::fprintf(stderr, "oc-fetch: automatic search posted %d\n", DVBSI_postSearch(&main, 1, nullptr));
  while (!g_finished && std::chrono::steady_clock::now() < o.deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!g_finished) {
    *error = "no search result in time";
    return false;
  }
  dvbcore_lock();
  DvbSiManager_processSearchResult(si_, 1);
  dvbcore_unlock();
  return true;
}

// A second call finds the flags cleared and si_ null, so the destructor may follow an explicit
// stop().
void Rig::stop() {
  if (searching_) {
    dvbcore_lock();
    *static_cast<DvbShellModule *>(DVBSI_getHandle(15)) = g_relay;
    dvbcore_unlock();
    dsmcc_server_reset();
    searching_ = false;
  }
  if (si_) DVBSI_stop();
  if (installed_) {
    if (flash_) sdk_ffs_exit();
    WbxNvram_close();
    WbxInifile_finalizeDevice();
    McFileSys_setRoot(nullptr);
    DVBSI_finalize();
    dsmcc_uninstall();
    ModuleDvb_uninstall();
  }
  if (tuner_) g_tuner->stop();
  // Also frees a tuner whose start() failed, for which tuner_ stayed false.
  g_tuner.reset();
  if (sdk_) {
    dvbsirig::stopSdk();
    // Leaves the run's folder, so the caller can remove it.
    fs::current_path(oldCwd_);
  }
  sdk_ = tuner_ = flash_ = installed_ = false;
  si_ = nullptr;
}

}  // namespace ocrig
