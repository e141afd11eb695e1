// The DVB core's real stack for the tests that run it over the simulator's file tuner: the
// DVB shell with its real SI engine and "PSI" device, the DVB message module's relay of the
// tuner's answers (1009, 1010), and the transport service playing the given files. Parts the
// test does not fill in its parts table are the SI engine's own.
#ifndef DVB_REAL_STACK_ENV_H
#define DVB_REAL_STACK_ENV_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "configure.h"
#include "dvb_file_tuner_env.h"
#include "dvb_si.h"
#include "dvbcore_interface.h"
#include "dvbc_shell_env.h"
#include "dvbsi_parts.h"
#include "module_dvb.h"
#include "sdk_file.h"
#include "sdk_test_clock.h"

namespace dvbtest {

class RealStackTest : public ShellTest {
 protected:
  struct Options {
    // The configuration the box loads (operator 16 by default).
    bool configuration = false;
    // Entries of doubles for parts that are not built yet; the SI engine adds its own.
    const DvbSiPartsNeighbour *parts = nullptr;
  };
  // {MHz, stream file} as for FileTuner::start. Use with ASSERT_NO_FATAL_FAILURE.
  void startRealStack(const std::vector<std::pair<int, std::string>> &streams, Options options) {
    ASSERT_NO_FATAL_FAILURE(tuner_.start(streams));
    forgetSavedSearch();
    configured_ = options.configuration;
    if (configured_) Configure_initialize();
    dvbcore_setSiNeighbour(nullptr);
    dvbcore_setDeviceNeighbour(nullptr);
    dvbsi_setPartsNeighbour(options.parts);
    ModuleDvb_install();
    ASSERT_EQ(DVBSI_initialize(), 1);
    ASSERT_EQ(DVBSI_start(), 1);
    si_ = shell()->siManager;
    ASSERT_NE(si_, nullptr);
  }
  // The flash outlives a test within one process: a search that a test saved would be read
  // back by the next stack, or another test's core, as the box reads it at power-on. Each
  // stack starts, and leaves the flash, as a box that has never searched.
  static void forgetSavedSearch() {
    for (const char *name : {"dvb_service", "dvb_delivery", "dvb_alldelivery", "dvb_bouquet", "dvb_network",
                             "dvb_saveset", "dvb_savecheck"})
      sdk_file_delete(name, SDK_FILE_AREA_BASE);
  }
  void stopRealStack() {
    DVBSI_finalize();
    forgetSavedSearch();
    ModuleDvb_uninstall();
    if (configured_) Configure_finalize();
    configured_ = false;
    tuner_.stop();
    dvbsi_setPartsNeighbour(nullptr);
    sdk_testClock_reset();
  }
  static void locked(const std::function<void()> &work) {
    dvbcore_lock();
    work();
    dvbcore_unlock();
  }
  // A carousel file download as a carousel URL handler asks for one: slot 62 of the "dvbcore"
  // table under the dvbcore lock; `callback` hears (handle, operate, value, status).
  static intptr_t fileDownload(const char *address, uintptr_t handle, uintptr_t operate, int timeout,
                               int (*callback)(uintptr_t, uintptr_t, uintptr_t, uintptr_t)) {
    using Slot = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    const auto slot = reinterpret_cast<Slot>(DvbCoreInterface[62]);
    intptr_t result = 0;
    locked([&] {
      result = static_cast<intptr_t>(slot(reinterpret_cast<uintptr_t>(address), handle, operate,
                                          static_cast<uintptr_t>(timeout), reinterpret_cast<uintptr_t>(callback), 0));
    });
    return result;
  }
  // Polls `done` under the dvbcore lock for up to a minute.
  static bool waitFor(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      bool ok = false;
      locked([&] { ok = done(); });
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Puts `watch` in front of the DVB message module's handler; `*relay` keeps the module's own
  // entries, which `watch` hands the messages on to. unwatchModule puts them back.
  void watchModule(decltype(DvbShellModule::proc) watch, DvbShellModule *relay) {
    locked([&] {
      watched_ = static_cast<DvbShellModule *>(DVBSI_getHandle(15));
      relay_ = relay;
      *relay = *watched_;
      watched_->proc = watch;
    });
  }
  void unwatchModule() {
    if (watched_) locked([&] { *watched_ = *relay_; });
    watched_ = nullptr;
  }

  FileTuner tuner_;
  DvbSiManager *si_ = nullptr;

 private:
  bool configured_ = false;
  DvbShellModule *watched_ = nullptr;
  DvbShellModule *relay_ = nullptr;
};

}  // namespace dvbtest

#endif
