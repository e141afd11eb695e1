// The application download tests: the flash file systems over the simulator's NVRAM in a
// temporary folder, packages written by the generator of tools/appdownload, and flash files
// put and read back.
#pragma once

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "appdownload_internal.h"
#include "sdk_ffs.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace appdltest {

namespace fs = std::filesystem;

// A file's bytes from the flash file systems, or nothing when it does not exist.
inline std::optional<std::string> getFlash(const std::string &path) {
  if (sdk_ffs_file_exist(path.c_str(), SDK_FFS_KIND_CACHE) == 0) return std::nullopt;
  const int h = sdk_ffs_file_open(path.c_str(), "rb");
  if (h <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(std::max(0, sdk_ffs_file_size(h))), '\0');
  const int n = out.empty() ? 0 : sdk_ffs_file_read(h, out.data(), static_cast<int>(out.size()));
  sdk_ffs_file_close(h);
  if (n != static_cast<int>(out.size())) return std::nullopt;
  return out;
}

class FlashTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    writeFile(dir_ / "windevice.ini", "system.stbid = 1\n");
    WbxInifile_initDevice();
    ASSERT_TRUE(WbxInifile_load(nullptr, (dir_ / "windevice.ini").c_str()));
    WbxNvram_install();
    WbxNvram_close();
    ASSERT_NE(WbxNvram_instanceAt(dir_.c_str()), nullptr);
    ASSERT_EQ(sdk_ffs_init(), 0);
    loadConfig("debug-appdownload-level = 7\n");
  }
  void TearDown() override {
    sdk_ffs_exit();
    WbxNvram_close();
    WbxInifile_finalizeDevice();
    SdkTest::TearDown();
  }

  static bool putFlash(const std::string &path, const std::string &bytes) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) sdk_ffs_dir_create_path(path.substr(0, slash).c_str());
    const int h = sdk_ffs_file_open(path.c_str(), "wb");
    if (h <= 0) return false;
    const int n = sdk_ffs_file_write(h, bytes.data(), static_cast<int>(bytes.size()));
    sdk_ffs_file_close(h);
    return n == static_cast<int>(bytes.size());
  }

  // A package from the generator: `options` as its command line has them, members (name,
  // bytes) written to files first.
  std::string package(const std::string &options, const std::vector<std::pair<std::string, std::string>> &members) {
    std::string command = std::string(APPDOWNLOAD_PYTHON) + " " + APPDOWNLOAD_PACKAGER + " " + (dir_ / "out.pkg").string() +
                          " " + options;
    for (size_t i = 0; i < members.size(); ++i) {
      const fs::path file = dir_ / ("member" + std::to_string(i));
      writeFile(file, members[i].second);
      command += " '" + members[i].first + "=" + file.string() + "'";
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir_ / "out.pkg", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace appdltest
