// A test of page objects on one trusted frame: the rig with the module initialised, the test's
// wrappers put in the fronts, the element makers kept, and the frame's scripts run through the
// bridge.
#pragma once

#include "bridge_harness.h"
#include "dvbjsi_rig.h"
#include "dvbjsi_test_service.h"

#include <string>

namespace dvbjsitest {

template <void (*WrapFronts)()>
class DvbjsiPageTest : public DvbjsiRig {
 protected:
  static constexpr uint64_t kFrame = 1;
  void SetUp() override {
    DvbjsiRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initialise(), 1);
    WrapFronts();
    ASSERT_GT(h.openFrame(kFrame, "ui://home/index.htm"), 0);
  }
  std::string eval(const std::string &script) { return h.eval(kFrame, script); }
  KeptMakers makers_;
  BridgeHarness h;
};

}  // namespace dvbjsitest
