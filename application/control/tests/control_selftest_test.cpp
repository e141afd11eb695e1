// Start-up self tests and the diagnostic loads.
#include "control_selftest.h"
#include "control_test_env.h"
#include "mc_thread.h"
#include "wbx_surface_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using control_test::ControlEnv;

namespace {

// Runs the self tests with their pauses set to zero. The pauses are not part of the fixture
// object, so TearDown has to set them back for whatever runs next in the process.
class ControlSelfTest : public ControlEnv {
 protected:
  void SetUp() override {
    ControlEnv::SetUp();
    control_selftest_setPauses(0, 0);
  }
  void TearDown() override {
    control_selftest_setPauses(20000, 5000);
    sdk_ini_exit();
    ControlEnv::TearDown();
  }
};

TEST_F(ControlSelfTest, SystemTestPassesOnThisMachine) {
  struct Case {
    const char *config;
    bool runs;
  } cases[] = {{"", false}, {"system-test = n\n", false}, {"system-test = yes\n", true}, {"system-test = Y\n", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    loadConfig(c.config);
    // The captured log grows through the whole test, so each case looks only at what was added
    // after this point; otherwise the text of a "yes" case would count for later ones.
    const size_t before = log().size();
    // The result is 1 even when the configuration leaves the test switched off, so only the log
    // shows whether it ran.
    EXPECT_EQ(control_system_test(), 1);
    const std::string text = log().substr(before);
    EXPECT_EQ(text.find("system check int") != std::string::npos, c.runs);
    if (c.runs) {
      // The bytes are listed in memory order, so these lines expect a little-endian machine: the
      // double 1.0 is 0x3FF0000000000000 and ends in f0 3f.
      EXPECT_NE(text.find("system check int 0x12345678 = 0x78 56 34 12\n"), std::string::npos);
      EXPECT_NE(text.find("system check double 1.0f = 0x00 00 00 00 00 00 f0 3f\n"), std::string::npos);
      EXPECT_NE(text.find("system auto check endian test success!!!\n"), std::string::npos);
    }
  }
  EXPECT_EQ(uvo_check_double(), 1);
}

TEST_F(ControlSelfTest, LoadPlansFollowDmemTest) {
  struct Case {
    const char *config;
    long memChunk, memCount, surfaceChunk, surfaceCount;
  } cases[] = {
      {"dmem-test = yes\n", 23552, 2227, 3686400, 15},
      {"dmem-test = 5242880\ndmem-test-chunck-size = 524288\n", 524288, 11, 524288, 11},
      {"dmem-test = 5242880\n", 23552, 223, 3686400, 2},
      {"dmem-test = 100\ndmem-test-chunck-size = -4\n", 23552, 1, 3686400, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    loadConfig(c.config);
    // The count is the total divided by the chunk size, plus one, even when it divides evenly:
    // 5242880 / 524288 = 10 gives 11, and 100 / 23552 = 0 gives 1. A negative chunk size falls
    // back to the separate defaults of the two plans.
    const ControlTestPlan mem = control_memory_test_plan();
    const ControlTestPlan surf = control_surface_test_plan();
    EXPECT_EQ(mem.chunkSize, c.memChunk);
    EXPECT_EQ(mem.count, c.memCount);
    EXPECT_EQ(surf.chunkSize, c.surfaceChunk);
    EXPECT_EQ(surf.count, c.surfaceCount);
  }
}

TEST_F(ControlSelfTest, DiagnosticLoadsRunAndCleanUp) {
  WbxSurfaceCalls_install();
  loadConfig("dmem-test = 1048576\ndmem-test-chunck-size = 262144\n"
             "test-thread = 1\ntest-thread-num = 3\ntest-thread-sleep = 5\ntest-pause-sleep = 100\n");
  control_memory_test();
  control_surface_test();
  control_thread_test();
  const std::string text = log();
  // The "50M" is fixed wording: it is expected although this configuration asks for 1048576 bytes.
  // In the thread line, 5 and 3 are the configured sleep and thread number.
  for (const char *line : {"[MEM] before malloc 50M .\n", "[MEM] free 50M .\n", "[MEM] create surface .\n",
                           "[MEM] destroy surface .\n", "[Thread test] 5 3 50.\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  McThreadInfo rows[64];
  const int live = ktx_thread_table(rows, 64);
  // The second bound keeps the loop inside rows even if the reported count is larger than the
  // array.
  for (int i = 0; i < live && i < 64; ++i) {
    if (std::strncmp(rows[i].name, "test", 4) == 0) {
      // Threads with a "test" name may still be listed, but they must have ended by the time the
      // thread test returns.
      EXPECT_GE(rows[i].state, MC_THREAD_ENDED) << rows[i].name;
    }
  }
  // The reset applies to the porting table as a whole, not just the surface calls, so the print
  // capture is installed again after it.
  tavrix_porting_resetOps();
  TAVRIX_PORTING_SET(debug_vprintf, control_test::capturePrint);
}

TEST_F(ControlSelfTest, PlatformPerformance) {
  WbxSurfaceCalls_install();
  // A repeat count of zero or less is refused with -1, while the unknown option 9 below is
  // accepted and measures 0.
  EXPECT_EQ(_platform_performance(3, 0), -1);
  EXPECT_EQ(_platform_performance(2, -1), -1);
  EXPECT_GE(_platform_performance(0, 5), 0);
  EXPECT_LT(_platform_performance(0, 5), 1000);
  EXPECT_EQ(_platform_performance(9, 3), 0);
  for (int option = 1; option <= 6; ++option) EXPECT_GE(_platform_performance(option, 3), 0) << option;
  const std::string text = log();
  EXPECT_NE(text.find("[control] _platform_performance memecpy begin time="), std::string::npos);
  EXPECT_NE(text.find("[control] _platform_performance blit720 end time="), std::string::npos);
  EXPECT_NE(text.find("[control] _platform_performance end !total = 0, average = 0.000000\n"), std::string::npos);
  tavrix_porting_resetOps();
  TAVRIX_PORTING_SET(debug_vprintf, control_test::capturePrint);
}

}  // namespace
