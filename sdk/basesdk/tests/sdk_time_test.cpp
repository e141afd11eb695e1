#include "sdk_print.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(SdkTime, StartsNearZeroAndNeverGoesBack) {
  const int64_t first = sdk_time_getMs();
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 1000) << "the clock counts from the first call in the process";
  int64_t last = first;
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = sdk_time_getMs();
    ASSERT_GE(now, last);
    last = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(sdk_time_getMs() - first, 19);
}
