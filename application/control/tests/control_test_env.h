// Shared by the control tests: a private config.ini and a capture of the print path.
#pragma once

#include "sdk_ini.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace control_test {

namespace fs = std::filesystem;

inline std::mutex &logLock() {
  static std::mutex m;
  return m;
}
inline std::string &logText() {
  static std::string text;
  return text;
}
inline void capturePrint(const char *format, va_list args) {
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(logLock());
  logText() += line;
}

// A temporary directory that holds config.ini; the SDK finds it as the porting directory.
class ControlEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "control-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    sdk_ini_setPortingDirectory(dir_.c_str());
    {
      std::lock_guard<std::mutex> lock(logLock());
      logText().clear();
    }
    TAVRIX_PORTING_SET(debug_vprintf, capturePrint);
  }
  void TearDown() override {
    sdk_ini_setPortingDirectory(nullptr);
    TAVRIX_PORTING_SET(debug_vprintf, nullptr);
    fs::remove_all(dir_);
  }
  void config(const std::string &text) { std::ofstream(dir_ / "config.ini") << text; }
  // Reads config.ini for code that runs outside a middleware run.
  void loadConfig(const std::string &text) {
    config(text);
    sdk_ini_exit();
    sdk_ini_initialize();
  }
  static std::string log() {
    std::lock_guard<std::mutex> lock(logLock());
    return logText();
  }
  fs::path dir_;
};

}  // namespace control_test
