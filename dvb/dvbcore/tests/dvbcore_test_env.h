// Helpers of the DVB core tests: a temporary working directory with config.ini (the DVB
// core's log on) that is also the box's file root, captured log lines, and the "dvbcore" heap
// for the test's lifetime.
#ifndef DVBCORE_TEST_ENV_H
#define DVBCORE_TEST_ENV_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "dvbcore_mem.h"
#include "mc_file.h"
#include "sdk_file.h"

namespace dvbtest {

// The host path of a DVB file of the SDK's file areas ("dvb_offchannel" is in the quick area,
// the others in the base area).
inline std::filesystem::path dvbHostPath(const std::string &name) {
  char p[SDK_FILE_PATH_MAX + 8];
  EXPECT_EQ(sdk_file_host_path(name.c_str(), name == "dvb_offchannel" ? SDK_FILE_AREA_QUICK : SDK_FILE_AREA_BASE, p,
                               sizeof p),
            1);
  return p;
}

// The standard output of a shell command (a tool of tools/, usually); a failing command fails
// the test with its output.
inline std::string run(const std::string &command) {
  FILE *pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pipe) {
    EXPECT_EQ(pclose(pipe), 0) << command << "\n" << out;
  }
  return out;
}

class DvbTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // The file root is kept from its first use: without this every test after the first would
    // read and write the first test's files (saved records, checks) left in its folder.
    ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
    configure("");
    ASSERT_EQ(dvbcore_heap_initialize(), 1);
  }
  void TearDown() override {
    dvbcore_heap_finalize();
    SdkTest::TearDown();
    McFileSys_setRoot(nullptr);  // back to the working directory the test started from
  }
  // config.ini with the DVB core's log on, plus `extra` lines; the log is cleared.
  void configure(const std::string &extra) {
    loadConfig("debug-dvbcore-level = 7\n" + extra);
    sdk_print_resetCache();
    sdktest::Capture::clear();
  }
  static bool logged(const std::string &text) { return sdktest::Capture::all().find(text) != std::string::npos; }
  static int countLogged(const std::string &text) {
    int n = 0;
    for (const auto &line : sdktest::Capture::lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
};

}  // namespace dvbtest

#endif
