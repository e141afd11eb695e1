// The manager's and the loader's entries called from other threads while the DVB shell's loop
// ticks the monitors: the entries and the loop are serialised by the dvbcore lock, including a
// caller that already holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dvb_real_stack_env.h"
#include "dvbcore_interface.h"
#include "monitor_test_env.h"

namespace montest {
namespace {

// A monitor whose state the loop and the other threads' calls both change.
struct Busy {
  int ticks = 0;
  int sets = 0;
  int stops = 0;
  int starts = 0;
};
Busy g_busy;

void *busyHandle(int) { return &g_busy; }
int busyRestart(void *, uint32_t, int) { return 0; }
int busyStop(void *h) { return ++static_cast<Busy *>(h)->stops; }
int busyProc(void *h, int m, U, U) {
  if (m == 0) ++static_cast<Busy *>(h)->ticks;
  return 0;
}
int busyStart(void *h) { return ++static_cast<Busy *>(h)->starts; }
int busyDestroy(void *) { return 0; }
int busyPrepare(void *, int32_t) { return 0; }
int busyGet(void *, int, void *) { return 1; }
int busySet(void *, int, U) { return ++g_busy.sets; }
const DvbMonitorInterface kBusy = {busyHandle, busyRestart, busyStop, busyProc, busyStart,
                                   busyDestroy, busyPrepare, busyGet, busySet};

class MonitorThreads : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    RealStackTest::SetUp();
    g_busy = Busy{};
    DvbMonitor_install();
    // The busy monitor takes the NIT monitor's name, so the commands for "NIT" reach it.
    DvbMonitorMgr_setCreator("NIT", nullptr);
    parts_ = *dvbsi_parts();
    ASSERT_NO_FATAL_FAILURE(startRealStack({}, {.configuration = true, .parts = &parts_}));
    locked([] {
      ASSERT_NE(DvbMonitorMgr_getHandle(), nullptr);
      ASSERT_EQ(DvbMonitorMgr_register("NIT", &kBusy), 0);
    });
  }
  void TearDown() override {
    stopRealStack();
    DvbMonitor_uninstall();
    RealStackTest::TearDown();
  }
  DvbSiPartsNeighbour parts_{};
};

using Late = uintptr_t (*)(U, U, U, U, U, U);
using Post = int (*)(void *, int, int, U, U);

TEST_F(MonitorThreads, SlotsFromThreeThreadsWhileTheLoopTicks) {
  auto *post = reinterpret_cast<Post>(DvbCoreInterface[11]);
  auto *set = reinterpret_cast<Late>(DvbCoreInterface[10]);
  auto *loaderSet = reinterpret_cast<Late>(DvbCoreInterface[67]);
  auto *loaderGet = reinterpret_cast<Late>(DvbCoreInterface[68]);
  void *manager = reinterpret_cast<void *>(reinterpret_cast<Late>(DvbCoreInterface[9])(0, 0, 0, 0, 0, 0));
  ASSERT_NE(manager, nullptr);
  post(manager, 256, 6, 0, 0);
  ASSERT_TRUE(waitFor([] { return g_busy.ticks >= 2; }));
  Busy start;
  locked([&] { start = g_busy; });  // the re-arm's own stop

  static constexpr int kRounds = 300;
  std::atomic<int> done{0};
  std::thread setter([&] {
    for (int i = 0; i < kRounds; ++i) set(6, static_cast<U>(i), 0, 0, 0, 0);
    ++done;
  });
  std::thread poster([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (i % 10 == 0) {
        // As the play front: already inside a DVB core call that holds the lock.
        dvbcore_lock();
        post(manager, 256, 3, 0, 0);
        dvbcore_unlock();
      } else {
        post(manager, 256, 4, 0, 0);
      }
    }
    ++done;
  });
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      loaderSet(0, 2, 0, 0, 0, 0);
      int32_t v = -1;
      loaderGet(0, 3, reinterpret_cast<U>(&v), 0, 0, 0);
      EXPECT_EQ(v, 0);
    }
    ++done;
  });
  setter.join();
  poster.join();
  reader.join();
  EXPECT_EQ(done.load(), 3);
  const int before = [] {
    int t = 0;
    locked([&] { t = g_busy.ticks; });
    return t;
  }();
  EXPECT_TRUE(waitFor([&] { return g_busy.ticks > before; }));  // the loop still ticks
  locked([&] {
    EXPECT_EQ(g_busy.sets - start.sets, kRounds);
    EXPECT_EQ(g_busy.stops - start.stops, kRounds / 10);
    EXPECT_EQ(g_busy.starts - start.starts, kRounds - kRounds / 10);
  });
}

}  // namespace
}  // namespace montest
