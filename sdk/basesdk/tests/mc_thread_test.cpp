#include "mc_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The row of `thread` in the thread table, if it has one.
bool findRow(McThread thread, McThreadInfo *out) {
  std::vector<McThreadInfo> rows(256);
  const int n = ktx_thread_table(rows.data(), static_cast<int>(rows.size()));
  for (int i = 0; i < n && i < static_cast<int>(rows.size()); ++i) {
    if (rows[i].handle == thread) {
      *out = rows[i];
      return true;
    }
  }
  return false;
}

struct Probe {
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::string name;
  uintptr_t self = 0;
  McThread current = nullptr;
};

void probeEntry(void *arg) {
  auto *p = static_cast<Probe *>(arg);
  p->name = McThread_getName(nullptr);
  p->self = McThread_self();
  p->current = McThread_getCurrent();
  p->started = true;
  while (!p->release) McThread_sleep(1);
}

void waitFor(const std::atomic<bool> &flag) {
  for (int i = 0; i < 10000 && !flag; ++i) McThread_sleep(1);
}

}  // namespace

TEST(McThread, NamedThreadShowsInTableUntilDestroyed) {
  Probe probe;
  McThread t = McThread_create("dvb-si-tmr", 7, 0, probeEntry, &probe);
  ASSERT_NE(t, nullptr);
  waitFor(probe.started);
  EXPECT_EQ(probe.name, "dvb-si-tmr");
  EXPECT_EQ(probe.current, t);
  EXPECT_EQ(probe.self, reinterpret_cast<uintptr_t>(t)) << "self is the handle as an integer";
  EXPECT_NE(McThread_self(), probe.self);
  EXPECT_STREQ(McThread_getName(t), "dvb-si-tmr");

  McThreadInfo row{};
  ASSERT_TRUE(findRow(t, &row));
  EXPECT_STREQ(row.name, "dvb-si-tmr");
  EXPECT_EQ(row.priority, 7);
  EXPECT_EQ(row.state, MC_THREAD_RUNNING);
  EXPECT_EQ(row.foreign, 0);
  ktx_thread_report();

  probe.release = true;
  EXPECT_EQ(McThread_join(t, 10), 1) << "the time-out is not applied; the join waits for the end";
  ASSERT_TRUE(findRow(t, &row));
  EXPECT_EQ(row.state, MC_THREAD_JOINED);
  EXPECT_EQ(McThread_join(t, 0), 0) << "a second join fails";
  EXPECT_EQ(McThread_destroy(t), 1);
  EXPECT_FALSE(findRow(t, &row));
}

TEST(McThread, OddPrioritiesAndStackSizesStillCreate) {
  const int priorities[] = {0, 1, 5, 10, 11, 17, 18, 1000, -3};
  const int stacks[] = {0, 1, 100, 16383, 16384, 1 << 20, -5};
  for (int priority : priorities) {
    for (int stack : stacks) {
      std::atomic<int> ran{0};
      McThread t = McThread_create("odd", priority, stack, [](void *a) { static_cast<std::atomic<int> *>(a)->store(1); }, &ran);
      ASSERT_NE(t, nullptr) << "priority " << priority << " stack " << stack;
      McThreadInfo row{};
      ASSERT_TRUE(findRow(t, &row));
      EXPECT_EQ(row.priority, priority) << "the table keeps the value passed";
      if (stack > 0) {
        EXPECT_GE(row.stackSize, 16384) << "small stacks are raised to the minimum";
      }
      EXPECT_EQ(McThread_join(t, 0), 1);
      EXPECT_EQ(ran.load(), 1);
      EXPECT_EQ(McThread_destroy(t), 1);
    }
  }
}

TEST(McThread, JoinRefusesWhatItCannotJoin) {
  EXPECT_EQ(McThread_join(nullptr, 0), 0);
  EXPECT_EQ(McThread_join(McThread_getCurrent(), 0), 0) << "a thread cannot join itself";
  EXPECT_EQ(McThread_create("no-entry", 5, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(McOs_getLastError(), MC_ERR_BAD_ARGUMENT);

  // A thread joining itself through its own handle is refused too, not deadlocked.
  std::atomic<int> result{-1};
  McThread t = McThread_create("self-join", 5, 0, [](void *a) {
    static_cast<std::atomic<int> *>(a)->store(McThread_join(McThread_getCurrent(), 0));
  }, &result);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(McThread_join(t, 0), 1);
  EXPECT_EQ(result.load(), 0);
  McThread_destroy(t);
}

TEST(McThread, DestroyWhileRunningDetachesAndTheRecordGoesAtTheEnd) {
  Probe probe;
  McThread t = McThread_create("detached", 5, 0, probeEntry, &probe);
  ASSERT_NE(t, nullptr);
  waitFor(probe.started);
  EXPECT_EQ(McThread_destroy(t), 1);
  McThreadInfo row{};
  EXPECT_TRUE(findRow(t, &row)) << "still running";
  probe.release = true;
  for (int i = 0; i < 10000 && findRow(t, &row); ++i) McThread_sleep(1);
  EXPECT_FALSE(findRow(t, &row));
}

TEST(McThread, ForeignThreadsGetARecordOnFirstUse) {
  McThread seen[2] = {};
  McThread handleInTable = nullptr;
  std::thread foreign([&] {
    seen[0] = McThread_getCurrent();
    seen[1] = McThread_getCurrent();
    McThreadInfo row{};
    if (findRow(seen[0], &row) && row.foreign) handleInTable = seen[0];
  });
  foreign.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]) << "the same record on every call";
  EXPECT_EQ(handleInTable, seen[0]);
  McThreadInfo row{};
  EXPECT_FALSE(findRow(seen[0], &row)) << "the record leaves the table when the thread ends";
  EXPECT_EQ(McThread_join(McThread_getCurrent(), 0), 0);
}

TEST(McThread, InitializeNamesTheCallerAndRunsAgainAfterFinalize) {
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(McThread_initialize(), 1);
    EXPECT_STREQ(McThread_getName(nullptr), "control_bootstarp");
    const int slot = McThreadLocal_alloc();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(McThreadLocal_setValue(slot, &round), 1);
    McThread_finalize();
    EXPECT_EQ(McThreadLocal_getValue(slot), nullptr) << "finalize releases the slots";
  }
}

TEST(McThreadLocal, ValuesArePerThreadAndAFreedSlotComesBackEmpty) {
  const int slot = McThreadLocal_alloc();
  ASSERT_GE(slot, 0);
  EXPECT_EQ(McThreadLocal_getValue(slot), nullptr);
  int mine = 1, theirs = 2;
  ASSERT_EQ(McThreadLocal_setValue(slot, &mine), 1);
  void *seenByOther = &mine;
  std::thread other([&] {
    seenByOther = McThreadLocal_getValue(slot);
    McThreadLocal_setValue(slot, &theirs);
  });
  other.join();
  EXPECT_EQ(seenByOther, nullptr);
  EXPECT_EQ(McThreadLocal_getValue(slot), &mine);

  McThreadLocal_free(slot);
  EXPECT_EQ(McThreadLocal_getValue(slot), nullptr);
  EXPECT_EQ(McThreadLocal_setValue(slot, &mine), 0) << "a freed slot takes no value";
  const int again = McThreadLocal_alloc();
  ASSERT_GE(again, 0);
  EXPECT_EQ(McThreadLocal_getValue(again), nullptr);
  McThreadLocal_free(again);

  std::vector<int> taken;
  for (int s; (s = McThreadLocal_alloc()) >= 0;) taken.push_back(s);
  EXPECT_GE(taken.size(), 32u);
  EXPECT_EQ(McThreadLocal_alloc(), -1);
  for (int s : taken) McThreadLocal_free(s);
  EXPECT_EQ(McThreadLocal_getValue(-1), nullptr);
  EXPECT_EQ(McThreadLocal_setValue(100000, &mine), 0);
}

TEST(McOs, LastErrorIsPerThread) {
  McOs_setLastError(MC_ERR_NO_OBJECT);
  int other = -1;
  std::thread t([&] {
    other = McOs_getLastError();
    McOs_setLastError(MC_ERR_BAD_STATE);
  });
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(McOs_getLastError(), MC_ERR_NO_OBJECT);
  McOs_setLastError(0);
}

TEST(KtxRt, InitFinalizeAndPowerRequestsReturnAtOnce) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ktx_rt_init(), 1);
    wrapperos_ktx_finalize();
  }
  EXPECT_EQ(ktx_rt_shutdown(1, 0), 1);
  EXPECT_EQ(ktx_rt_shutdown(0, 0), 1);
  EXPECT_EQ(ktx_rt_standby(0), 1);
}
