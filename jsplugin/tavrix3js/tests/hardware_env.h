// The fixture of the hardware class tests: a box-side page with "hardware" installed by the
// real registry entry over the real class definitions, the simulator's porting layer (system
// information from windevice.ini "system.info.N", its front panel, its box log), config.ini
// in a folder of the test's own, the DVB configuration, and a box clock the test sets.
#ifndef HARDWARE_ENV_H
#define HARDWARE_ENV_H

#include "configure.h"
#include "mc_file.h"
#include "sdk_ffs.h"
#include "storage_manager.h"
#include "wbx_nvram.h"
#include "dvbcore_interface.h"
#include "js_run.h"
#include "js_test_pages.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "sdk_time.h"
#include "sysobjects.h"
#include "tavrix3js.h"
#include "tavrix3js_internal.h"
#include "wbx_logfile.h"
#include "wbx_system_porting.h"
#include "wbx_windevice.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace t3test {

namespace fs = std::filesystem;

// The "Dazuvuriv" table of a box clock standing at the UTC seconds the test sets (0: none),
// in time zone 0.
struct BoxClock {
  static inline std::atomic<int64_t> seconds{0};
  static uintptr_t timeZone() { return 0; }
  static uintptr_t localTime(void *record, void *) {
    if (!record) return 0;
    auto *r = static_cast<SdkTimeOfDay *>(record);
    r->seconds = seconds.load();
    r->microseconds = 0;
    return r->seconds ? 0 : 1;
  }
  static int64_t utc(void *) { return seconds.load(); }
  static inline void *table[10] = {};
  static void install() {
    table[0] = reinterpret_cast<void *>(&timeZone);
    table[2] = reinterpret_cast<void *>(&utc);
    table[3] = reinterpret_cast<void *>(&localTime);
    SdkModule clock{};
    clock.table = table;
    sdk_registerModule("Dazuvuriv", &clock);
  }
};

class HardwarePage : public TwoPages {
 protected:
  void SetUp() override {
    TwoPages::SetUp();
    dir_ = fs::temp_directory_path() / ("tavrix3js-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "storage/c");
    WbxLogfile_setDebuggerOutput(-1);
    ASSERT_EQ(WbxLogfile_initializeIn(dir_.c_str()), 1);
    WbxLogfile_installPorting();
    WbxSystemPorting_install();
    WbxFrontPanel_reset();
    describe("", "");
    Configure_initialize();
    sdk_modBridge_initialize();
    BoxClock::seconds = 0;
    BoxClock::install();
    tavrix3js::resetHardwareBlock();
    Tavrix3JS_install();
    SysObjects_hardwareInit(pageA, globalA(), nullptr);
  }
  void TearDown() override {
    if (store_) ADStorage_finalize();
    if (flash_) sdk_ffs_exit();
    if (nvram_) WbxNvram_close();
    SysObjects_hardwareFinalize(pageA, 0);
    Tavrix3JS_uninstall();
    JS3ClassTable_reset();
    sdk_unregisterModule("Dazuvuriv");
    sdk_unregisterModule("volume");
    dvbcore_setLateSlot(73, nullptr);
    dvbcore_unregisterInterface();
    Configure_finalize();
    WbxInifile_initDevice();
    sdk_ini_exit();
    sdk_ini_setFileSystemRoot(nullptr);
    WbxLogfile_finalize();
    WbxLogfile_setDebuggerOutput(STDERR_FILENO);
    tavrix_porting_resetOps();
    McFileSys_setRoot(nullptr);
    fs::remove_all(dir_);
    TwoPages::TearDown();
  }
  // windevice.ini and config.ini lines (each "key = value\n"); the class logs are always on.
  void describe(const std::string &windevice, const std::string &config) {
    std::ofstream(dir_ / "windevice.ini") << "other = 1\n" << windevice;
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, (dir_ / "windevice.ini").c_str()));
    std::ofstream(dir_ / "storage/c/config.ini") << "debug-commonjsi-level = 7\n" << config;
    sdk_ini_exit();
    sdk_ini_setFileSystemRoot(dir_.c_str());
    ASSERT_EQ(sdk_ini_initialize(), 1);
    sdk_print_resetCache();
  }
  // The simulator's "nvram" device and the file root in the test's folder.
  void useNvram() {
    if (nvram_) return;
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    WbxNvram_install();
    WbxNvram_instanceAt(dir_.c_str());
    nvram_ = true;
  }
  // The real settings store, its file in the test's folder.
  void useStore() {
    useNvram();
    ASSERT_EQ(ADStorage_initialize(), 1);
    store_ = true;
  }
  void reloadStore() {
    ADStorage_finalize();
    ASSERT_EQ(ADStorage_initialize(), 1);
  }
  // The simulator's flash with the four file systems mounted, in the test's folder.
  void useFlash() {
    useNvram();
    ASSERT_EQ(sdk_ffs_init(), 0);
    flash_ = true;
  }
  std::string run(const std::string &script) { return jsRun(pageA, script); }
  std::string log() const {
    std::ifstream in(dir_ / "debug.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // How many times `text` occurs in the box log.
  size_t logged(const std::string &text) const {
    const std::string all = log();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  WbxFrontPanelState panel() const {
    WbxFrontPanelState state{};
    WbxFrontPanel_state(&state);
    return state;
  }
  fs::path dir_;
  bool store_ = false;
  bool flash_ = false;
  bool nvram_ = false;
};

}  // namespace t3test

#endif
