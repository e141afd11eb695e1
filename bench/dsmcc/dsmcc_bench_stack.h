// The carousel benches' stack: the simulator's file tuner playing one TS file unpaced, a
// RAM-mode carousel cache on the simulator's NVRAM device below the session folder, the DVB
// shell with its real SI engine and filter path, the carousel manager stand-in, and the SI
// manager tuned and locked to the fixture's stream. `si` is null when any of it did not start
// (`error` says why). Everything goes down with it.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "datastream.h"
#include "dsmcc_fixture_tune.h"
#include "dsmcc_manager_stand_in.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_bench_session.h"
#include "dvb_si.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "dvbsi_rig.h"
#include "mc_file.h"
#include "module_dvb.h"
#include "mc_event.h"
#include "sdk_ffs.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

#include <cstdint>
#include <vector>

namespace dsmccbench {

constexpr uint32_t kFrequency = 0x02590000;

// Modules asked for at a time: a few modules of 256 KiB, as a box asks for them
// beside the rest of the DVB core rather than all of them at once.
constexpr int kWindow = 3;
// A module flag the controller leaves alone, marking the modules a driver asked for.
constexpr uint32_t kAsked = 1u << 30;

// Mounts the modules not yet ready, a window of them at a time; the number not yet ready.
// Call with the dvbcore lock held.
inline int askWindow(DSMCCOCCtrl *c) {
  int waiting = 0;
  for (int i = 0; i < c->module_count; ++i) {
    OCModule *m = c->modules[i];
    if (m->flags & OC_MODULE_FLAG_READY) continue;
    if (waiting++ < kWindow && !(m->flags & kAsked)) {
      markMountGroup(c, m->module_id);
      m->flags |= kAsked;
    }
  }
  return waiting;
}

// The session's configuration without a first prefetch (the drivers ask for every module
// themselves), read again, the module bridge up and this thread on the event loop; false (the
// run skipped) without a session folder.
inline bool startWithoutPrefetch(benchmark::State &state, const dvbbench::Session &session) {
  if (session.dir().empty()) {
    state.SkipWithError("no temporary folder");
    return false;
  }
  std::ofstream(session.dir() / "config.ini") << "oc-prefetch-first-module-id = 61440\n";
  sdk_ini_exit();
  sdk_ini_initialize();
  sdk_modBridge_initialize();
  McEventLoop_attachThread();
  return true;
}

class CarouselStack {
 public:
  CarouselStack(const std::filesystem::path &sessionDir, const std::string &stream) {
    if (!tuner_.start({{259, stream}}, &error)) return;
    const std::string flash = (sessionDir / "flash").string();
    std::filesystem::create_directories(flash);
    std::ofstream(flash + "/windevice.ini") << "system.stbid = 1\n";
    WbxInifile_load(nullptr, (flash + "/windevice.ini").c_str());
    WbxNvram_install();
    WbxNvram_instanceAt(flash.c_str());
    McFileSys_setRoot(flash.c_str());
    ffs_ = sdk_ffs_init() == 0;
    ModuleDvb_install();
    dvbsi_setPartsNeighbour(nullptr);
    const bool up = ffs_ && tuner_.started() && DVBSI_initialize() == 1 && DVBSI_start() == 1;
    auto *shell = up ? static_cast<DvbShell *>(DVBSI_getHandle(4)) : nullptr;
    if (!shell || !shell->siManager) {
      error = "the DVB shell or the cache did not start";
      return;
    }
    manager.si = shell->siManager;
    manager.install();
    dvbcore_lock();
    int tuned = 0;
    dsmcctest::tuneToFixtureStream(shell->siManager, kFrequency, &tuned);
    dvbcore_unlock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((shell->siManager->flags & DVBSI_FLAG_TUNE_STATE) != DVBSI_LOCKED &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    si = shell->siManager;
  }
  ~CarouselStack() {
    if (si) manager.uninstall();
    DVBSI_finalize();
    ModuleDvb_uninstall();
    if (ffs_) sdk_ffs_exit();
    WbxNvram_close();
    McFileSys_setRoot(nullptr);
  }
  CarouselStack(const CarouselStack &) = delete;
  CarouselStack &operator=(const CarouselStack &) = delete;

  // The open request of a carousel on PID 0x1F0 of service 1 as the PMT fills it.
  static DvbCarouselOpenRequest request(uint8_t componentTag, uint32_t transactionId) {
    DvbCarouselOpenRequest r = dsmcctest::fixtureRequest(kFrequency, 1, componentTag, 1, 1, transactionId);
    return r;
  }

  // A controller of the carousel on PID 0x1F0 decoding in the caller's work buffer and inflate
  // stream (the manager's shared ones, which the stand-in does not have). Call with the dvbcore
  // lock held.
  DSMCCOCCtrl *open(uint8_t componentTag, uint32_t transactionId, std::vector<uint8_t> &work, DataStream *inflate) {
    const DvbCarouselOpenRequest r = request(componentTag, transactionId);
    DSMCCOCCtrl *c = DSMCCOCCtrl_new(manager.handle(), &r);
    if (c) {
      c->data->workBuffer = work.data();
      c->data->inflateStream = inflate;
    }
    return c;
  }

  // The same, mounted with its automatic mount of the root, under the dvbcore lock.
  DSMCCOCCtrl *openMounted(uint8_t componentTag, uint32_t transactionId, std::vector<uint8_t> &work,
                           DataStream *inflate) {
    dvbcore_lock();
    DSMCCOCCtrl *c = open(componentTag, transactionId, work, inflate);
    if (c) setFlagAutoMount(c, 1);
    dvbcore_unlock();
    return c;
  }

  DvbSiManager *si = nullptr;
  dsmcctest::ManagerStandIn manager;
  std::string error;

 private:
  dvbsirig::FileTuner tuner_;
  bool ffs_ = false;
};

}  // namespace dsmccbench
