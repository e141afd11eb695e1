// The script engine's process-wide options are set before the first test makes a script
// context: they freeze with the first context, and setting them later (the bridge's tests do,
// through their harness) ends the program. The box sets them as early in its start.
#include "jscore_api.h"

#include <gtest/gtest.h>

namespace {

class EngineOptions : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(jscore_engine_prepare(), 0); }
};

::testing::Environment *const kEngineOptions = ::testing::AddGlobalTestEnvironment(new EngineOptions);

}  // namespace
