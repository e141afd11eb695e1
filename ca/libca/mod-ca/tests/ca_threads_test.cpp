// The manager across start and stop with ticks, posts and slot calls from four threads: the
// slots keep answering (the no-manager values after the stop); run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ca_events.h"
#include "ca_test_env.h"

namespace {

using ca_test::CaEnv;
using U = uintptr_t;

std::atomic<int> g_posts{0};
int controlPost(int, U, U) { return ++g_posts, 1; }
int pmtUpdate(const uint8_t *, int) { return 1; }
void *g_controlTable[16] = {nullptr, reinterpret_cast<void *>(controlPost)};
void *g_dvbcoreTable[64] = {};

class CaThreads : public CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    g_dvbcoreTable[41] = reinterpret_cast<void *>(pmtUpdate);
    for (auto [name, table] : {std::pair<const char *, void *>{"control", g_controlTable}, {"dvbcore", g_dvbcoreTable}}) {
      SdkModule record{};
      record.table = table;
      ASSERT_EQ(sdk_registerModule(name, &record), 1);
    }
  }
  void TearDown() override {
    sdk_unregisterModule("control");
    sdk_unregisterModule("dvbcore");
    CaEnv::TearDown();
  }
};

// Start, ticks from one thread, posts and slot calls from three others, and stop; the slots
// keep answering (the no-manager values) across the stop. Run under ThreadSanitizer too.
TEST_F(CaThreads, StartTicksPostsSlotCallsAndStop) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
    ASSERT_EQ(CAModule_start(), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds[4] = {};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the SI thread
      while (!stop) {
        slot<int (*)(int, U, U)>(0)(0, 0, 0);
        slot<int (*)(int, U, U)>(0)(8001, 0, 0);
        ++rounds[0];
      }
    });
    threads.emplace_back([&] {  // posts
      while (!stop) {
        camanager_tavrix_event_post(CA_EVENT_KIND, CA_EVENT_CARD_IN, 0);
        ++rounds[1];
      }
    });
    threads.emplace_back([&] {  // the AV manager
      while (!stop) {
        slot<int (*)(int, int, int)>(9)(1, 1, 0);
        slot<int (*)(void *)>(7)(nullptr);
        CAManager_setAVLastFrameFlag(1);
        ++rounds[2];
      }
    });
    threads.emplace_back([&] {  // the page objects and the smart-card task
      int32_t cell = 0;
      while (!stop) {
        slot<int (*)(int, void *)>(37)(4, &cell);
        CAManager_setCurrentName(2, 16);
        ModuleCA_getMinTimeMS();
        ModuleCA_adjustTime(1);
        ++rounds[3];
      }
    });
    // Every thread calls a few hundred times while the module is up and again after its exit.
    auto each = [&](int more) {
      int target[4];
      for (int i = 0; i < 4; ++i) target[i] = rounds[i].load() + more;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (int i = 0; i < 4; ++i)
        while (rounds[i].load() < target[i] && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    };
    each(300);
    ASSERT_EQ(CAModule_exit(), 1);
    each(100);
    stop = true;
    for (auto &t : threads) t.join();
    EXPECT_EQ(CAManager_getInstance(), nullptr);
  }
  EXPECT_GT(g_posts.load(), 0);
}

}  // namespace
