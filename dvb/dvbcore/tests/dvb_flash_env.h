// The simulator's flash for the DVB tests that use the flash file systems: the "nvram" device
// and the storage root in a temporary folder, the four file systems mounted. Use start with
// ASSERT_NO_FATAL_FAILURE.
#ifndef DVB_FLASH_ENV_H
#define DVB_FLASH_ENV_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mc_file.h"
#include "sdk_ffs.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

namespace dvbtest {

struct SimulatedFlash {
  static void start(const std::filesystem::path &dir) {
    const auto ini = dir / "windevice.ini";
    std::ofstream(ini) << "system.stbid = 1\n";
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
    WbxNvram_install();
    WbxNvram_instanceAt(dir.c_str());
    ASSERT_EQ(McFileSys_setRoot(dir.c_str()), 1);
    ASSERT_EQ(sdk_ffs_init(), 0);
  }
  static void stop() {
    sdk_ffs_exit();
    WbxNvram_close();
    WbxInifile_finalizeDevice();
    McFileSys_setRoot(nullptr);
  }
};

}  // namespace dvbtest

#endif
