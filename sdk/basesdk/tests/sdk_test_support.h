// Helpers of the basesdk tests: a temporary directory, config.ini files and the captured
// output of the print path.
#ifndef SDK_TEST_SUPPORT_H
#define SDK_TEST_SUPPORT_H

#include "sdk_ini.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace sdktest {

namespace fs = std::filesystem;

// Everything the print path hands to tavrix_porting_debug_printf.
class Capture {
 public:
  static std::vector<std::string> lines() {
    std::lock_guard guard(mutex());
    return store();
  }
  static void clear() {
    std::lock_guard guard(mutex());
    store().clear();
  }
  static void install() {
    clear();
    TAVRIX_PORTING_SET(debug_vprintf, &Capture::record);
  }
  static std::string all() {
    std::string text;
    for (const auto &line : lines()) text += line;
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

// Lower-case hexadecimal of the bytes, as the image tools print them.
inline std::string hexOf(const std::string &bytes) {
  static const char *digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The sanitizers' allocators touch or keep memory of their own: what is resident is measured
// only without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kResidentMeasurable = false;
#else
inline constexpr bool kResidentMeasurable = true;
#endif
#else
inline constexpr bool kResidentMeasurable = true;
#endif

// How many bytes of [start, start + length) are backed by memory now (whole pages, by
// mincore); -1 when it cannot be told.
inline long residentBytes(const void *start, size_t length) {
  const long page = sysconf(_SC_PAGESIZE);
  const auto first = reinterpret_cast<uintptr_t>(start) / page * page;
  const size_t pages = (reinterpret_cast<uintptr_t>(start) + length - first + page - 1) / page;
  std::vector<unsigned char> in(pages);
  if (mincore(reinterpret_cast<void *>(first), pages * page, in.data()) != 0) return -1;
  long resident = 0;
  for (unsigned char bit : in) resident += (bit & 1) ? page : 0;
  return resident;
}

// A unique temporary directory, made the working directory while the test runs.
class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sdktest-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
    sdk_ini_exit();
    sdk_ini_setPortingDirectory(nullptr);
    sdk_ini_setFileSystemRoot(nullptr);
    sdk_print_setSwitch(1);
    Capture::install();
  }
  void TearDown() override {
    sdk_ini_exit();
    sdk_print_resetCache();
    sdk_print_setSwitch(1);
    tavrix_porting_resetOps();
    fs::current_path(oldCwd_);
    fs::remove_all(dir_);
  }

  static void writeFile(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Writes config.ini in the working directory and reads it afresh.
  void loadConfig(const std::string &text) {
    writeFile(dir_ / "config.ini", text);
    sdk_ini_exit();
    ASSERT_EQ(sdk_ini_initialize(), 1);
  }

  fs::path dir_;
  fs::path oldCwd_;
};

}  // namespace sdktest

#endif
