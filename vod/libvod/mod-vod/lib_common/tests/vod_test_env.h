// The fixture of the record and module tests: a temporary file root with the VOD debug lines
// on, and a registered "control" table whose post records the page events (code, p2).
#ifndef VOD_TEST_ENV_H
#define VOD_TEST_ENV_H

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "../../../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "sdk_module.h"
#include "vod_porting.h"

namespace vodtest {

namespace fs = std::filesystem;

using Posts = std::vector<std::pair<uint32_t, uint32_t>>;
inline Posts g_posts;

inline int controlPost(int, uintptr_t code, uintptr_t p2) {
  g_posts.emplace_back(static_cast<uint32_t>(code), static_cast<uint32_t>(p2));
  return 0;
}

inline int countLines(const std::string &needle) {
  int n = 0;
  for (const auto &line : sdktest::Capture::lines()) n += line.find(needle) != std::string::npos;
  return n;
}

class PageEventTest : public libsdktest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
    control_[1] = reinterpret_cast<void *>(&controlPost);
    record_.table = control_.data();
    ASSERT_EQ(sdk_registerModule("control", &record_), 1);
    g_posts.clear();
  }
  void TearDown() override {
    vod_porting_release();
    sdk_modBridge_finalize();
    TempDirTest::TearDown();
  }
  fs::path base() const { return dir_ / "c" / "ffs" / "base"; }

  std::array<void *, 21> control_{};
  SdkModule record_{};
};

}  // namespace vodtest

#endif
