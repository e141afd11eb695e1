// Helpers of the resource, zip, skin and key-map tests: a unique temporary directory that is
// the working directory and the file-system root, config.ini files, captured log lines and
// shell commands for fixtures made by Debian tools.
#ifndef LIBSDK_TEST_ENV_H
#define LIBSDK_TEST_ENV_H

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

namespace libsdktest {

namespace fs = std::filesystem;

// Every line the print path hands to the porting layer.
class LogCapture {
 public:
  static void install() {
    clear();
    TAVRIX_PORTING_SET(debug_vprintf, &LogCapture::record);
  }
  static void clear() {
    std::lock_guard guard(mutex());
    store().clear();
  }
  static std::string all() {
    std::lock_guard guard(mutex());
    std::string text;
    for (const auto &line : store()) text += line;
    return text;
  }

 private:
  static void record(const char *format, va_list args) {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard guard(mutex());
    store().emplace_back(text);
  }
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> &store() {
    static std::vector<std::string> s;
    return s;
  }
};

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "libsdk-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = fs::canonical(pattern);
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    sdk_ini_exit();
    LogCapture::install();
  }
  void TearDown() override {
    sdk_ini_exit();
    sdk_print_resetCache();
    tavrix_porting_resetOps();
    McFileSys_setRoot(nullptr);
    fs::current_path(oldCwd_);
    fs::remove_all(dir_);
  }

  // Writes config.ini in the working directory and reads it afresh.
  void loadConfig(const std::string &text) {
    writeFile(dir_ / "config.ini", text);
    sdk_ini_exit();
    sdk_print_resetCache();
    ASSERT_EQ(sdk_ini_initialize(), 1);
  }

  static void writeFile(const fs::path &path, const std::string &bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Runs a shell command in the temporary directory and returns its standard output.
  static std::string run(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
  }
  static std::string quote(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  fs::path dir_;
  fs::path oldCwd_;
};

}  // namespace libsdktest

#endif
