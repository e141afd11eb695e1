// Surroundings of the device tests: the "control" table that catches page events with the
// event manager running, and a temporary file root declaring one simulated disk.
#ifndef DEVICE_TEST_ENV_H
#define DEVICE_TEST_ENV_H

#include "mc_event.h"
#include "mc_file.h"
#include "sdk_module.h"
#include "wbx_storage.h"
#include "wbx_system.h"
#include "wbx_system_porting.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace devicetest {

using PagePost = int (*)(uintptr_t, uintptr_t, uintptr_t);

// Registers a "control" table whose post call is `post` and starts the event manager.
inline void startControlAndEvents(PagePost post) {
  ASSERT_EQ(sdk_modBridge_initialize(), 1);
  static void *control[21] = {};
  control[0] = reinterpret_cast<void *>(+[](uintptr_t, uintptr_t, uintptr_t) { return 0; });
  control[1] = reinterpret_cast<void *>(post);
  SdkModule record{};
  record.table = control;
  sdk_registerModule("control", &record);
  ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(event_manager_start(), 0);
}

// A file root whose windevice.ini declares one disk with these letters, or the disks that
// `windevice` declares, with the simulator's system and storage calls installed over it. The
// simulator keeps the first root it is given for the whole process, so the first call makes it
// (from the mkdtemp pattern) and later calls in the same process make it again, empty.
inline void makeRootWithDisk(std::filesystem::path &root, std::string pattern, const char *letters,
                             const char *windevice = nullptr) {
  static std::string processRoot;
  if (processRoot.empty()) {
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    processRoot = pattern;
  }
  root = processRoot;
  std::filesystem::create_directories(root);
  setenv("BOX_FS_ROOT", root.c_str(), 1);
  ASSERT_EQ(std::filesystem::path(WbxSystem_fsRoot()), std::filesystem::path(root.string() + "/"));
  ASSERT_EQ(McFileSys_setRoot(root.c_str()), 1);
  if (windevice)
    std::ofstream(root / "windevice.ini") << windevice;
  else
    std::ofstream(root / "windevice.ini") << "storage.disk = 1\nstorage.disk[0].letters = " << letters << "\n";
  WbxInifile_initDevice();
  ASSERT_TRUE(WbxInifile_load(nullptr, (root / "windevice.ini").c_str()));
  WbxSystemPorting_install();
  WbxStorage_install();
}

// Undoes both, after the device manager was deleted.
inline void endRootAndEvents(const std::filesystem::path &root) {
  event_manager_finalize();
  McFileSys_setRoot(nullptr);
  WbxInifile_finalizeDevice();
  std::filesystem::remove_all(root);
}

}  // namespace devicetest

#endif
