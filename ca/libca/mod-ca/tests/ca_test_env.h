// Shared by the CA module's tests: the control tests' private config.ini and print capture,
// with the module registry, and the module's steps and "ca" cleared after each test.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ca_internal.h"
#include "ca_module.h"
#include "control_test_env.h"
#include "sdk_ini.h"
#include "sdk_module.h"

namespace ca_test {

// The simulator's file root of the test program, a temporary folder named through BOX_FS_ROOT
// before anything fixes it (the card slot reads its file there; the transport and the other
// parts fix the root at their first use, once per process).
inline const std::string &fileRoot() {
  static const std::string root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "card-root-XXXXXX").string();
    std::string dir = mkdtemp(pattern.data());
    setenv("BOX_FS_ROOT", dir.c_str(), 1);
    return dir;
  }();
  return root;
}

class CaEnv : public control_test::ControlEnv {
 protected:
  void SetUp() override {
    ControlEnv::SetUp();
    loadConfig("debug-ca-level=7\n");
    clearLog();
    sdk_modBridge_initialize();
  }
  void TearDown() override {
    if (CAManager_getInstance()) CAModule_exit();
    sdk_unregisterModule("ca");
    g_caManagerSteps = CaManagerSteps_builtin();
    sdk_modBridge_finalize();
    sdk_ini_exit();
    ControlEnv::TearDown();
  }
  // config.ini read anew with the module down: the module's threads read the configuration
  // while they run, and a reload frees the table they read.
  void reloadConfigWithTheModuleDown(const std::string &text) {
    ASSERT_EQ(CAModule_exit(), 1);
    loadConfig(text);
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
  }
  static void clearLog() {
    std::lock_guard<std::mutex> lock(control_test::logLock());
    control_test::logText().clear();
  }
  static bool logged(const std::string &text) { return log().find(text) != std::string::npos; }
  // The texts are in the log in the order given.
  static bool inOrder(const std::vector<std::string> &texts) {
    const std::string all = log();
    size_t at = 0;
    for (const std::string &t : texts) {
      const size_t found = all.find(t, at);
      if (found == std::string::npos) return false;
      at = found + t.size();
    }
    return true;
  }
  // A slot of the "ca" table as a function of type F.
  template <typename F>
  static F slot(int n) {
    return reinterpret_cast<F>(g_caManagerApi.slots[n]);
  }
};

}  // namespace ca_test
