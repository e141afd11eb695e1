// Helpers of the DVB core tests: a temporary working directory with config.ini (the DVB
// core's log on), captured log lines, and the "dvbcore" heap for the test's lifetime.
#ifndef DVBCORE_TEST_ENV_H
#define DVBCORE_TEST_ENV_H

#include <string>

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "dvbcore_mem.h"

namespace dvbtest {

class DvbTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    configure("");
    ASSERT_EQ(dvbcore_heap_initialize(), 1);
  }
  void TearDown() override {
    dvbcore_heap_finalize();
    SdkTest::TearDown();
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
