// Helpers of the resource, zip, skin and key-map tests: a unique temporary directory that is
// the working directory and the file-system root, config.ini files, captured log lines and
// shell commands for fixtures made by Debian tools.
#ifndef LIBSDK_TEST_ENV_H
#define LIBSDK_TEST_ENV_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../basesdk/tests/sdk_test_support.h"
#include "mc_file.h"

namespace libsdktest {

namespace fs = std::filesystem;

using LogCapture = sdktest::Capture;

// The SDK test fixture with its temporary directory also made the file-system root.
class TempDirTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
  }
  void TearDown() override {
    McFileSys_setRoot(nullptr);
    SdkTest::TearDown();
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
};

}  // namespace libsdktest

#endif
