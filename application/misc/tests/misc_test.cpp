// The misc module: its hooks, the key map and base64 tables it owns, the 50 ms timer that
// drives its event procedure, and no timer call after a stop.
#include "miscx.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "sdk_digest.h"
#include "sdk_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The module's state sits in process-wide globals, so each test must leave no record behind for
// the next. The event counter is not reset by finalise, which is why tests compare it with a count
// read earlier rather than with zero.
class MiscTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    sdk_timer_init();
  }
  // Stop and finalise both return 0 without a record, so this also covers a test that finalised
  // itself or left early on a failed ASSERT. They come before the timer service is shut down
  // because they may still have a timer to destroy.
  void TearDown() override {
    MiscX_stop();
    MiscX_finalize();
    sdk_timer_stop();
    sdk_timer_uninit();
    SdkTest::TearDown();
  }
  // Waits (generously) until the event procedure has been reached `count` more times.
  static bool waitForEvents(unsigned from, unsigned count) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (MiscX_eventCount() < from + count) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

TEST_F(MiscTest, TheTimerDrivesTheEventProcedureUntilStop) {
  EXPECT_EQ(MiscX_start(), 0) << "never initialised";
  ASSERT_EQ(MiscX_initialize(), 1);
  void *record = MiscX_record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(MiscX_initialize(), 1);
  EXPECT_EQ(MiscX_record(), record) << "the record is made once";
  EXPECT_EQ(MiscX_timerInterval(), -1) << "no timer before start";

  ASSERT_EQ(MiscX_start(), 1);
  EXPECT_EQ(MiscX_timerInterval(), MISCX_TIMER_MS);
  EXPECT_TRUE(waitForEvents(MiscX_eventCount(), 3));

  EXPECT_EQ(MiscX_stop(), 0);
  EXPECT_EQ(MiscX_timerInterval(), -1);
  // Events are counted under the module lock and only while enabled, so a timer call that was
  // still waiting during the stop adds nothing. The 300 ms sleep spans six 50 ms periods.
  const unsigned stopped = MiscX_eventCount();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(MiscX_eventCount(), stopped) << "a timer call reached the procedure after the stop";
  EXPECT_EQ(MiscX_start(), 0) << "the module stays disabled after a stop";
  EXPECT_EQ(MiscX_timerProc(record), 0);
  EXPECT_EQ(MiscX_eventCount(), stopped);

  EXPECT_EQ(MiscX_finalize(), 0);
  EXPECT_EQ(MiscX_record(), nullptr);
  // The pointer is stale by now, but the procedure only compares it and never reads through it.
  EXPECT_EQ(MiscX_timerProc(record), -1) << "the record is gone";
}

TEST_F(MiscTest, FinaliseWhileTheTimerRuns) {
  // Finalise drops the disabled record, so each round's initialise makes a new, enabled one that
  // can start again.
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(MiscX_initialize(), 1);
    ASSERT_EQ(MiscX_start(), 1);
    ASSERT_TRUE(waitForEvents(MiscX_eventCount(), 1));
    EXPECT_EQ(MiscX_finalize(), 0) << "finalise without a stop destroys the timer";
    const unsigned after = MiscX_eventCount();
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(MiscX_eventCount(), after);
  }
}

TEST_F(MiscTest, OwnsTheKeyMapAndTheBase64Tables) {
  ASSERT_EQ(MiscX_initialize(), 1);
  char out[16] = {};
  // Three input bytes fill exactly one group of four characters, so no padding appears.
  EXPECT_EQ(sdk_base64_encode(out, "box", 3), 4);
  EXPECT_STREQ(out, "Ym94");
  ModuleMisc *misc = ModuleMisc_new();
  ASSERT_NE(misc, nullptr);
  EXPECT_NE(misc->keymap, nullptr);
  ModuleMisc_delete(misc);
  ModuleMisc_delete(nullptr);
}

TEST_F(MiscTest, EventProcedureAnswersZeroAndReportsUnknownEvents) {
  ModuleMisc misc{};
  sdktest::Capture::clear();
  EXPECT_EQ(ModuleMisc_procEvent(&misc, 0, 0, 0), 0);
  EXPECT_EQ(sdktest::Capture::all(), "");
  EXPECT_EQ(ModuleMisc_procEvent(nullptr, 0, 0, 0), 0);
  EXPECT_NE(sdktest::Capture::all().find("[ERROR]handle is  NULL!!!\n"), std::string::npos);
  sdktest::Capture::clear();
  EXPECT_EQ(ModuleMisc_procEvent(&misc, 7, 1, 2), 0);
  // The file and line before this text vary, so only the fixed tail is searched for.
  const std::string log = sdktest::Capture::all();
  EXPECT_NE(log.find(") : breakpoint!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR]unknown property in ModuleMisc_procEvent!!! msg=7"), std::string::npos) << log;
}

}  // namespace
