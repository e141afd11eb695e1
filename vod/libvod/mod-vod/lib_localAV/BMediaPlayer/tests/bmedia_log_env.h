// The fixture of the media-library helper tests that read log lines: level 7 of
// "debug-libvod-level" on, the captured lines cleared before each test.
#ifndef BMEDIA_LOG_ENV_H
#define BMEDIA_LOG_ENV_H

#include "../../../../../../sdk/libsdk/tests/libsdk_test_env.h"

#include <gtest/gtest.h>

#include <string>

namespace bmediatest {

class LoggedTest : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
    libsdktest::LogCapture::clear();
  }
  static bool logged(const std::string &text) { return libsdktest::LogCapture::all().find(text) != std::string::npos; }
};

}  // namespace bmediatest

#endif
