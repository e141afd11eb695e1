// Helpers of the settings-store tests: a temporary file root with config.ini, the store started
// and stopped as control does, the store's files, and the independent python reader and writer
// of the file layouts (tools/storage/storage_dat.py).
#ifndef SETTINGS_TEST_ENV_H
#define SETTINGS_TEST_ENV_H

#include "../../basesdk/tests/sdk_test_support.h"
#include "configure.h"
#include "mc_file.h"
#include "sdk_module.h"
#include "storage_manager.h"
#include "wbx_system_porting.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace settingstest {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

class SettingsTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    WbxSystemPorting_forgetSound();
    configure("");
  }
  void TearDown() override {
    stop();
    Configure_finalize();
    WbxSystemPorting_forgetSound();
    McFileSys_setRoot(nullptr);
    SdkTest::TearDown();
  }
  // config.ini with the storage log on, plus `extra`; the configuration module afresh.
  void configure(const std::string &extra) {
    loadConfig("debug-storage-level = 100\n" + extra);
    sdk_print_resetCache();
    Configure_finalize();
    Configure_initialize();
    sdktest::Capture::clear();
  }
  // The simulator's system calls (items 210 and 211 among them) in the porting table.
  static void useSimulator() { WbxSystemPorting_install(); }
  void start() {
    ASSERT_EQ(ADStorage_initialize(), 1);
    started_ = true;
  }
  void stop() {
    if (started_) ADStorage_finalize();
    started_ = false;
  }
  void restart() {
    stop();
    start();
  }

  fs::path dataFile() const { return dir_ / "c" / "ffs" / "base" / "storage.dat"; }
  fs::path backupFile() const { return dir_ / "c" / "ffs" / "base" / "storage.dat.tbak"; }

  static int getInt(const char *name, int absent = -999999) {
    int32_t value = 0;
    return StorageManager_getValue2(name, &value) ? value : absent;
  }
  static std::string getText(const char *name) {
    const char *text = nullptr;
    if (!StorageManager_getValue2(name, &text)) return "<absent>";
    return text ? text : "<null>";
  }
  static bool logged(const std::string &text) { return sdktest::Capture::all().find(text) != std::string::npos; }

  // The python tool.
  static std::string tool(const std::string &arguments) {
    const std::string command = std::string(STORAGE_PYTHON) + " " + STORAGE_TOOL + " " + arguments;
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
      EXPECT_EQ(pclose(pipe), 0) << command;
    }
    return out;
  }
  json readBack(const fs::path &file) {
    const std::string text = tool("read '" + file.string() + "'");
    return json::parse(text.empty() ? "{}" : text);
  }
  // Writes `values` (JSON) with the tool's command ("write" or "old") to `file`.
  void writeWith(const std::string &command, const fs::path &file, const json &values) {
    fs::create_directories(file.parent_path());
    const fs::path valuesFile = dir_ / "values.json";
    std::ofstream(valuesFile) << values.dump();
    tool(command + " '" + file.string() + "' '" + valuesFile.string() + "'");
    ASSERT_TRUE(fs::exists(file));
  }
  void writeDamaged(const fs::path &file, const std::string &kind) {
    fs::create_directories(file.parent_path());
    tool("damaged '" + file.string() + "' " + kind);
  }
  // The records of a file read back by the tool, by name: [type, value].
  json recordsOf(const fs::path &file) {
    json byName = json::object();
    const json whole = readBack(file);
    if (!whole.contains("records")) return byName;
    for (const auto &r : whole["records"]) byName[r[0].get<std::string>()] = json::array({r[1], r[2]});
    return byName;
  }

  static bool waitFor(const std::function<bool()> &condition, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }

  bool started_ = false;
};

}  // namespace settingstest

#endif
