// Start, stop and finalise of the manager with real threads.
#include <dirent.h>

#include <fstream>

#include "dtx_device.h"
#include "em_test_util.h"

using namespace emtest;

namespace {

// Live threads of this process whose name starts with `prefix`.
int threadCount(const std::string &prefix) {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      n += name.rfind(prefix, 0) == 0;
    }
    closedir(d);
  }
  return n;
}

// A new thread takes its name a moment after it starts.
bool waitThreadCount(const std::string &prefix, int expected) {
  for (int i = 0; i < kWaitMs; ++i) {
    if (threadCount(prefix) == expected) return true;
    sleepMs(1);
  }
  return false;
}

TEST(LifecycleTest, StopJoinsServerThreadsEvenWhileInputWaitsOnLoop1) {
  ASSERT_EQ(0, event_manager_initialize(Captured::print, nullptr, Captured::get));
  // This thread owns loop 1 but never runs it: a key sent into it stays unserved.
  ASSERT_EQ(0, event_manager_start());
  EXPECT_EQ(1, McEventLoop_getCurrentId());
  EXPECT_EQ(-1, event_manager_start());
  EXPECT_TRUE(waitThreadCount("MassEventUser", 1));
  EXPECT_TRUE(waitThreadCount("MassEventTimer", 1));
  Recorder rec;
  McEventHandler h = rec.handler();
  int hid = McEventLoop_addHandler(&h, __FILE__, __LINE__);
  McKeyFilter f{1, hid, MC_KEY_FILTER_SEND, MC_EVENT_KEY_DOWN, 0, 0};
  ASSERT_GT(McEvent_addKeyFilter(&f), 0);
  ASSERT_EQ(1, PortingInputNotify(DTX_INPUT_REMOTE, 0, 0x30, 0, 0));
  sleepMs(30);  // MassEventUser is now waiting on the send into loop 1
  EXPECT_EQ(0, event_manager_stop());
  EXPECT_TRUE(waitThreadCount("MassEvent", 0));
  EXPECT_EQ(0, event_manager_finalize());
  EXPECT_EQ(0u, rec.count());
  EXPECT_EQ(0, McEventLoop_getCurrentId());
  EXPECT_EQ(-1, event_manager_finalize());
}

TEST(LifecycleTest, InitialiseFinaliseInitialiseInOneProcess) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(0, event_manager_initialize(nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, event_manager_initialize(nullptr, nullptr, nullptr));
    {
      LoopThread main({}, true);
      ASSERT_EQ(1, main.id);
      LoopThread other;
      EXPECT_EQ(2, other.id);  // ids start afresh
      Recorder rec;
      int h = other.addHandler(rec);
      int result = 0;
      ASSERT_NE(0, McEvent_send(other.id, h, 1, 2, 3, &result));
      EXPECT_EQ(MC_EVENT_PASS, result);
      McEventTimer t{main.id, main.addHandler(rec), 0, 1, 0};
      EXPECT_EQ(1, McEvent_addTimer(&t));
      ASSERT_TRUE(rec.waitCount(2));
    }
    ASSERT_EQ(0, event_manager_finalize());
  }
}

TEST(LifecycleTest, FinaliseEndsRunningLoopsAndWaitingSends) {
  ASSERT_EQ(0, event_manager_initialize(nullptr, nullptr, nullptr));
  Blocker blocker;
  Recorder rec;
  LoopThread loop;
  int hb = loop.addHandler(blocker);
  int h = loop.addHandler(rec);
  ASSERT_NE(0, McEvent_post(loop.id, hb, 1, 0, 0));
  auto waiting = std::async(std::launch::async, [&] {
    int result = 0;
    return McEvent_send(loop.id, h, 2, 0, 0, &result);
  });
  sleepMs(30);
  ASSERT_EQ(0, event_manager_finalize());
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::milliseconds(kWaitMs)));
  EXPECT_EQ(0, waiting.get());
  blocker.hold.open();
  loop.join();  // its run returned without a quit of its own
  EXPECT_EQ(0u, rec.count());
  EXPECT_EQ(0, McEventLoop_attachThread());  // nothing works until initialised again
}

}  // namespace
