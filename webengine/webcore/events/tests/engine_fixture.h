// The engine page of engine_page.h as a test fixture with the SDK's temporary directory and
// config.ini.
#ifndef ENGINE_FIXTURE_H
#define ENGINE_FIXTURE_H

#include "../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "engine_page.h"

namespace enginetest {

class EngineTest : public sdktest::SdkTest, public EnginePage {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    if (access((std::string(TAVRIX_TEST_EXTENSION_DIR) + "/libtavrixwebprocess.so").c_str(), R_OK) != 0)
      GTEST_SKIP() << "the web-process extension was not built";
    ASSERT_TRUE(start(TAVRIX_TEST_EXTENSION_DIR)) << "no display or no engine";
  }
  void TearDown() override {
    stop();
    SdkTest::TearDown();
  }
  void load(const std::string &html, const char *base = "http://127.0.0.1/") {
    ASSERT_TRUE(openHtml(html, base)) << "the page did not load";
  }
  void loadUri(const std::string &uri) { ASSERT_TRUE(openUri(uri)) << "the page did not load"; }
};

}  // namespace enginetest

#endif
