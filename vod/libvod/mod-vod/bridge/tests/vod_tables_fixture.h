// The VOD tests' fixture for the facade: the module registry brought up for the test, tables
// published in it by name, and the facade's cached tables forgotten afterwards.
#ifndef VOD_TABLES_FIXTURE_H
#define VOD_TABLES_FIXTURE_H

#include <gtest/gtest.h>

#include "../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "sdk_module.h"
#include "vod_porting.h"

namespace vodtest {

class VodTables : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    ASSERT_EQ(sdk_modBridge_initialize(), 1);
  }
  void TearDown() override {
    vod_porting_release();
    sdk_modBridge_finalize();
    SdkTest::TearDown();
  }
  static void publish(const char *name, void *table) {
    SdkModule record{};
    record.table = table;
    ASSERT_EQ(sdk_registerModule(name, &record), 1) << name;
  }
};

}  // namespace vodtest

#endif
