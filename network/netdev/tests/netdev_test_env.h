// The network settings tests' fixture: a temporary file-system root and working directory,
// captured log lines, and the records and their backups cleared before each test.
#ifndef NETDEV_TEST_ENV_H
#define NETDEV_TEST_ENV_H

#include "../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "netdev_files.h"
#include "netdev_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace netdevtest {

namespace fs = std::filesystem;
using Log = sdktest::Capture;

class NetdevTest : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-netdev-level = 7\n");
    clearRecords();
  }
  void TearDown() override {
    NetdevFiles_setSaveStepHook(nullptr);
    TempDirTest::TearDown();
  }

  static void clearRecords() {
    networkSettings_reset();
    PPPOESettings_reset();
    PPPSettings_reset();
    std::memset(&gLanSettings, 0, sizeof gLanSettings);
    LANSettings_refreshBackup();
    networkSettings_refreshBackup();
  }

  // A settings file as the independent reader of tools/netsettings reads it.
  nlohmann::json oracleRead(const char *kind, const fs::path &file) {
    int status = -1;
    const std::string out = command(std::string(NETDEV_PYTHON) + " " + NETDEV_ORACLE + " read " + kind + " '" +
                                        file.string() + "'",
                                    &status);
    EXPECT_EQ(status, 0) << out;
    return status == 0 ? nlohmann::json::parse(out) : nlohmann::json::object();
  }

  // The "x" area of the host files.
  fs::path area() const { return dir_ / "c" / "ffs" / "auxi"; }
  fs::path fileOf(const char *name) const { return area() / name; }

  static std::string readBytes(const fs::path &path) { return readFile(path); }
  static void writeBytes(const fs::path &path, const std::string &bytes) { writeFile(path, bytes); }
  // A command's standard output; `exitCode` gets its exit status (-1 when it did not exit).
  static std::string command(const std::string &line, int *exitCode = nullptr) {
    int status = -1;
    std::string out = run(line, &status);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }
};

// Sets a text field, cut to the field.
template <size_t N>
void setText(char (&field)[N], const char *text) {
  const size_t n = std::min(std::strlen(text), N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace netdevtest

#endif
