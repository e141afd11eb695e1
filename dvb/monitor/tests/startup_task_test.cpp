// The boot-time table tasks' state machine over the SI manager's real filter table, on the
// held test clock, with the two shapes of task: one that finishes when its filter is refused
// (the NIT's) and one that keeps waiting with remind times (the BAT's).
#include <gtest/gtest.h>

#include <string>

#include "dvbcore_mem.h"
#include "startup_task.h"
#include "monitor_test_env.h"

namespace montest {
namespace {

using dvbtest::FilterService;

struct Task {
  MonitorSectionFilter filter{};
  int64_t lockStart = 0;
  int ended = 0, lockFailures = 0, added = 0;
};

int onSection(void *, const uint8_t *, int) { return 0; }

DvbStartUpTaskVariant variantOf(Task *t, bool nitShape) {
  DvbStartUpTaskVariant v{};
  v.tag = nitShape ? "[STARTUP][NIT]" : "[STARTUP][BAT]";
  v.kind = nitShape ? 0x1 : 0x4B;
  v.retryDelay = 100;
  v.lockLimit = nitShape ? 5000 : 1500;
  v.needsRemind = nitShape ? 0 : 1;
  v.finishWhenRefused = nitShape ? 1 : 0;
  v.removeUnheldOnTimeout = nitShape ? 1 : 0;
  v.intervalOnEnd = nitShape ? 0 : 1;
  v.context = t;
  v.lockStart = [](void *c) { return static_cast<Task *>(c)->lockStart; };
  v.afterAdd = [](void *c, MonitorSectionFilter *) { ++static_cast<Task *>(c)->added; };
  v.finished = [](void *c, int lockFailure) {
    auto *t = static_cast<Task *>(c);
    ++(lockFailure ? t->lockFailures : t->ended);
  };
  return v;
}

class StartUpTask : public MonitorTest {
 protected:
  // An offer taken: armed as the tasks arm (idle until the tuner switches, lock time from now).
  void offer(Task &t, int64_t interval = 60000, uint32_t timeout = 3000) {
    MonitorSectionFilter_arm(&t.filter, 0x10, 0x40, &t, onSection, interval, 1, timeout, 0, 3);
    t.filter.state = MONITOR_FILTER_IDLE;
    t.lockStart = dvbsi_nowMs();
  }
  void step(Task &t, const DvbStartUpTaskVariant &v, int64_t ms = 0, int message = 0) {
    if (ms) sdk_testClock_advance(ms);
    DvbStartUpTask_proc(&t.filter, &v, message, 0, 0);
  }
};

TEST_F(StartUpTask, ASwitchAddsTheFilterAndTheTimeOutOrTheParserEndsTheTaskOnce) {
  for (bool timeout : {true, false}) {
    Task t;
    const DvbStartUpTaskVariant v = variantOf(&t, true);
    offer(t);
    step(t, v, 1, 1009);
    ASSERT_EQ(t.filter.state, MONITOR_FILTER_INSTALLED);
    ASSERT_NE(DvbSiManager_getFilterInfo(si_, t.filter.index), nullptr);
    EXPECT_EQ(DvbSiManager_getFilterInfo(si_, t.filter.index)->flags & 0xFFFFu, 0x1u);
    EXPECT_FALSE(FilterService::live.empty());
    EXPECT_EQ(t.added, 1);
    if (timeout) {
      step(t, v, 2999);
      EXPECT_EQ(t.filter.state, MONITOR_FILTER_INSTALLED);
      step(t, v, 1);
    } else {
      t.filter.state = MONITOR_FILTER_COMPLETE;
      step(t, v);
    }
    EXPECT_EQ(t.filter.state, STARTUP_TASK_FINISHED);
    EXPECT_TRUE(FilterService::live.empty());
    EXPECT_EQ(t.filter.flags & MONITOR_FILTER_ENABLED, 0u);
    step(t, v);
    step(t, v, 10000);
    EXPECT_EQ(t.filter.state, MONITOR_FILTER_IDLE);
    EXPECT_EQ(t.ended, 1) << "the end is told once";
    EXPECT_EQ(t.lockFailures, 0);
  }
}

// A refused filter is asked for again after the task's own delay, or after the one config.ini's
// startup-retry-delay-ms gives.
TEST_F(StartUpTask, RefusedFiltersFinishTheNitShapeAndLeaveTheBatShapeWaitingUntilATuneFailure) {
  struct Row {
    const char *config;
    int64_t delay;
  };
  FilterService::refuse = -1;
  for (const Row &row : {Row{"", 100}, Row{"startup-retry-delay-ms = 30\n", 30},
                         Row{"startup-retry-delay-ms = 400\n", 400}, Row{"startup-retry-delay-ms = 3 s\n", 100}}) {
    configure(row.config);
    DVBSetting_init();
    for (bool nitShape : {true, false}) {
      SCOPED_TRACE(std::string(row.config) + (nitShape ? "NIT" : "BAT"));
      Task t;
      const DvbStartUpTaskVariant v = variantOf(&t, nitShape);
      offer(t);
      step(t, v, 1, 1009);
      step(t, v, row.delay);
      EXPECT_EQ(t.filter.retries, 2) << "not past the retry time yet";
      step(t, v, 1);
      EXPECT_EQ(t.filter.retries, 1);
      step(t, v, row.delay + 1);
      EXPECT_EQ(t.filter.retries, 0);
      step(t, v, 1000);
      if (nitShape) {
        EXPECT_EQ(t.ended, 1);
        EXPECT_EQ(t.filter.state, MONITOR_FILTER_IDLE);
      } else {
        EXPECT_EQ(t.ended, 0);
        EXPECT_EQ(t.filter.state, MONITOR_FILTER_WAITING);
        step(t, v, 60000);
        EXPECT_EQ(t.filter.state, MONITOR_FILTER_WAITING);
        step(t, v, 0, 1010);
        step(t, v);
        EXPECT_EQ(t.ended, 1);
      }
      EXPECT_EQ(t.lockFailures, 0);
    }
  }
  EXPECT_TRUE(logged("startup-retry-delay-ms = '3 s' is not a number of milliseconds"));
  FilterService::refuse = 0;
  configure("");
  DVBSetting_init();
}

// The lock limit is the task's own unless config.ini's startup-lock-limit-ms gives one (a
// value that is not a whole number of milliseconds above 0 keeps the task's own).
TEST_F(StartUpTask, WithoutASwitchTheLockLimitEndsTheTaskAndSwitchesOfADisabledTaskAreIgnored) {
  struct Row {
    bool nitShape;
    const char *config;
    int64_t quiet;  // ms without a switch that the task still waits
    bool refused;   // the value is logged as no number of milliseconds
  };
  for (const Row &row : {Row{false, "", 1500, false}, Row{true, "", 5000, false},
                         Row{true, "startup-lock-limit-ms = 700\n", 700, false},
                         Row{false, "startup-lock-limit-ms = 2500\n", 2500, false},
                         Row{true, "startup-lock-limit-ms = 0\n", 5000, true},
                         Row{false, "startup-lock-limit-ms = soon\n", 1500, true}}) {
    SCOPED_TRACE(row.config);
    configure(row.config);
    DVBSetting_init();
    EXPECT_EQ(logged("is not a number of milliseconds: each start-up task keeps its own"), row.refused);
    Task t;
    const DvbStartUpTaskVariant v = variantOf(&t, row.nitShape);
    offer(t);
    step(t, v, row.quiet);
    EXPECT_EQ(t.lockFailures, 0);
    sdktest::Capture::clear();
    step(t, v, 1);
    EXPECT_EQ(t.lockFailures, 1);
    EXPECT_EQ(countLogged(std::string(v.tag) + "exception current proc is over!!!"), 1);
    EXPECT_EQ(t.filter.flags & MONITOR_FILTER_ENABLED, 0u);
    step(t, v, 1, 1009);
    step(t, v, 1, 1010);
    EXPECT_EQ(t.filter.state, MONITOR_FILTER_IDLE) << "a disabled task ignores the tuner";
    EXPECT_TRUE(FilterService::live.empty());
    EXPECT_EQ(t.lockFailures + t.ended, 1);
  }
  configure("");
  DVBSetting_init();
}

TEST_F(StartUpTask, TheTimerQueryTakesNoStepAndStartAndStopSetTheBits) {
  Task t;
  const DvbStartUpTaskVariant v = variantOf(&t, true);
  offer(t, 0);
  EXPECT_NE(t.filter.flags & MONITOR_FILTER_ONE_SHOT, 0u) << "interval 0 is one-shot";
  t.filter.state = STARTUP_TASK_FINISHED;
  int64_t later = t.filter.deadline + 50;
  DvbStartUpTask_proc(&t.filter, &v, 1, 2, reinterpret_cast<U>(&later));
  EXPECT_EQ(later, t.filter.deadline);
  EXPECT_EQ(t.filter.state, STARTUP_TASK_FINISHED) << "the timer query does not report the end";
  EXPECT_EQ(t.ended, 0);
  t.filter.state = MONITOR_FILTER_IDLE;

  EXPECT_EQ(DvbStartUpTask_start(&t.filter, &v), 1);
  EXPECT_EQ(t.filter.flags & (MONITOR_FILTER_ONE_SHOT | MONITOR_FILTER_ARMED), 0u);
  EXPECT_NE(t.filter.flags & MONITOR_FILTER_ENABLED, 0u);
  EXPECT_EQ(DvbStartUpTask_start(&t.filter, &v), 0) << "already waiting";
  step(t, v);
  ASSERT_EQ(t.filter.state, MONITOR_FILTER_INSTALLED);
  DvbStartUpTask_stop(&t.filter, &v);
  EXPECT_TRUE(FilterService::live.empty());
  EXPECT_EQ(t.filter.state, MONITOR_FILTER_IDLE);
  EXPECT_EQ(t.filter.flags & MONITOR_FILTER_ENABLED, 0u);
  EXPECT_EQ(t.filter.deadline, 0);
}

}  // namespace
}  // namespace montest
