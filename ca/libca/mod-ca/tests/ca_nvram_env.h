// Shared by the CA tests over the porting's real NVRAM files: the CA region of a number of
// 64 KiB blocks under a test's directory, and the porting left without NVRAM afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mc_file.h"
#include "tavrix_porting.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

namespace ca_test {

// The file root and windevice.ini of `dir` with a CA region of `sections` blocks, the NVRAM
// image opened afresh there and the porting's NVRAM calls installed.
inline void openNvramRegion(const std::filesystem::path &dir, int sections) {
  ASSERT_EQ(McFileSys_setRoot(dir.c_str()), 1);
  const std::filesystem::path ini = dir / "windevice.ini";
  std::ofstream(ini) << "system.nvram.third-part.sections = " << sections << "\n";
  WbxInifile_initDevice();
  ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
  WbxNvram_close();
  ASSERT_NE(WbxNvram_instanceAt(dir.c_str()), nullptr);
  WbxNvram_install();
}

// The image closed, the device settings dropped, the NVRAM calls and the file root cleared.
inline void closeNvram() {
  WbxNvram_close();
  WbxInifile_finalizeDevice();
  TAVRIX_PORTING_SET(nvram_info, nullptr);
  TAVRIX_PORTING_SET(nvram_read, nullptr);
  TAVRIX_PORTING_SET(nvram_burn, nullptr);
  TAVRIX_PORTING_SET(nvram_erase, nullptr);
  TAVRIX_PORTING_SET(nvram_status, nullptr);
  McFileSys_setRoot(nullptr);
}

}  // namespace ca_test
