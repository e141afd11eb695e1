// The EPG store in the DVB core's real stack: the shell's start makes it with the SI manager,
// the "dvbcore" table's slot 79 reads it from any thread under the DVB core's lock while the
// shell loop ticks, the events of a section are filed under the EPG data lock, and the shell's
// end deletes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "dvb_epg.h"
#include "dvb_real_stack_env.h"
#include "dvb_ts.h"
#include "dvbc_data.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "epg_eit_handle.h"
#include "epg_sections.h"
#include "epg_store.h"
#include "sdk_test_clock.h"

namespace {

using GetProperty = int (*)(void *, int, void *);
GetProperty slot79() { return reinterpret_cast<GetProperty>(DvbCoreInterface[79]); }

// Runs `work` while another thread reads store property `id` through slot 79, and returns once
// `work` is done and at least 100 reads answered a value in [low, high].
void readWhile(int id, int32_t low, int32_t high, const std::function<void()> &work) {
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      int32_t v = low - 1;
      if (slot79()(nullptr, id, &v) == 1 && v >= low && v <= high) reads.fetch_add(1);
    }
  });
  work();
  while (reads.load() < 100) std::this_thread::yield();
  stop.store(true);
  reader.join();
}

class EpgStoreOnTheStack : public dvbtest::RealStackTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    DvbEpg_install();
    ASSERT_NO_FATAL_FAILURE(startRealStack({}, {.configuration = true, .parts = dvbsi_parts()}));
  }
  void TearDown() override {
    stopRealStack();
    DvbEpg_uninstall();
    ShellTest::TearDown();
  }
};

TEST_F(EpgStoreOnTheStack, TheShellMakesTheStoreAndSlot79ReadsItFromAnyThread) {
  EXPECT_TRUE(logged("[DVBCORE][EPG]eit data handle = "));
  void *data = nullptr;
  locked([&] { DvbSiManager_getProperty(si_, 591, &data); });
  ASSERT_NE(data, nullptr);
  locked([&] { EXPECT_EQ(DvbEitData_getHandle(), data); });
  readWhile(EIT_DATA_PROP_DAYS, 1, 64, [&] {
    for (int i = 0; i < 2000; ++i) locked([&] { DvbEitData_setProperty(nullptr, EIT_DATA_PROP_DAYS, 1 + i % 64); });
  });
  int32_t days = 0;
  EXPECT_EQ(slot79()(nullptr, EIT_DATA_PROP_DAYS, &days), 1);
  EXPECT_EQ(days, 1 + 1999 % 64);
}

// While another thread holds the EPG data lock, the store's handle parses a present/following
// section up to its events and files them once the lock is given back.
TEST_F(EpgStoreOnTheStack, SectionEventsWaitForTheEpgDataLock) {
  using namespace epgtest::sections;
  constexpr uint16_t kOnid = 0x1F40, kTsid = 0x0103, kSid = 0x65;
  DvbEitHandle *handle = nullptr;
  DvbEitTS *ts = nullptr;
  DvbEitService *service = nullptr;
  locked([&] {
    handle = &DvbEitData_getHandle()->eit_handle;
    ts = DvbEitTS_new(si_, nullptr);
    DvbEitTS_setIds(ts, kOnid, kTsid);
    service = DvbEitTS_addService(ts, kOnid, kTsid, kSid, 1);
    DvbEitHandle_setTS(handle, ts, 1);
  });
  ASSERT_NE(service, nullptr);
  const Bytes section =
      eitSection(0x4F, kSid, kTsid, kOnid, 0, eitEvent(0x100, kMjd, {0x10, 0x00, 0x00}, 0x003000, false,
                                                        shortEvent("chi", "news", "")));
  std::atomic<bool> parsed{false};
  dvbcore_eitLock();
  std::thread parser([&] {
    locked([&] {
      DvbEitHandle_parseSection(&handle->tables[1], section.data(), static_cast<int>(section.size()), 0, 1);
    });
    parsed.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(parsed.load());
  dvbcore_eitUnlock();
  parser.join();
  locked([&] {
    EXPECT_EQ(handle->tables[1].cached_service, service);
    ASSERT_GE(service->pf_count, 1);
    EXPECT_EQ(service->pf_events[0]->event_id, 0x100);
    DvbEitHandle_reset(handle, 0);
    DvbEitTS_delete(ts);
  });
}

// Pages enter and leave the EPG modes from one thread while another reads the store's search
// status through slot 79 and the shell loop ticks the store.
TEST_F(EpgStoreOnTheStack, ModesComeAndGoWhileSlot79ReadsTheStatus) {
  readWhile(EIT_DATA_PROP_SEARCH_STATUS, 1, 9, [&] {
    const char *modes[] = {"EPG", "watchTV", "searchProgram", "common"};
    for (int i = 0; i < 200; ++i) EXPECT_GE(DVBSI_enterMode(modes[i % 4], 0), 0);
    // The last entry, a mode the loop above does not use, reaches the store after the others.
    EXPECT_GE(DVBSI_enterMode("NVOD", 0), 0);
    EXPECT_TRUE(waitFor([] { return dvbcore_getModuleMode() == EIT_MODE_NVOD; }));
  });
  int32_t status = -1;
  EXPECT_EQ(slot79()(nullptr, EIT_DATA_PROP_SEARCH_STATUS, &status), 1);
  // No NVOD data yet: the mode starts at the present/following step, which the loop's next
  // tick may already have left for the schedules (no stream to acquire), as a slow run shows.
  EXPECT_TRUE(status == EIT_SEARCH_STATUS_NVOD_PF || status == EIT_SEARCH_STATUS_NVOD_SCHEDULES) << status;
  EXPECT_GE(DVBSI_enterMode("common", 0), 0);
  EXPECT_TRUE(waitFor([] { return dvbcore_getModuleMode() == 18; }));
}

// Standby armed by 1097 while the EPG mode watches a tuned stream: the shell loop's ticks
// enter module mode 20 once the test clock has run 5.5 s past the message, not before.
TEST_F(EpgStoreOnTheStack, StandbyEntersItsModeFiveAndAHalfSecondsAfterItIsArmed) {
  DvbTSManager *tuned = nullptr;
  locked([&] {
    // No stream of the search: the standby stream's ids read as 0/0, the tuned stream's too.
    tuned = DvbTSManager_new(si_, nullptr, 0, 0);
    DvbSiManager_setProperty(si_, 502, reinterpret_cast<uintptr_t>(tuned));
  });
  ASSERT_NE(tuned, nullptr);
  ASSERT_GE(DVBSI_enterMode("EPG", 0), 0);
  ASSERT_TRUE(waitFor([] { return dvbcore_getModuleMode() == EIT_MODE_EPG; }));
  sdk_testClock_hold(1);
  locked([&] {
    DvbEitData *d = DvbEitData_getHandle();
    d->search_action = 0;
    EXPECT_EQ(DvbEitData_proc(d, 1097, 1, 0), 1);
  });
  sdk_testClock_advance(5499);
  // Ticks of the loop run meanwhile without leaving the EPG mode.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < until) {
    int mode = 0;
    locked([&] { mode = dvbcore_getModuleMode(); });
    EXPECT_EQ(mode, EIT_MODE_EPG);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sdk_testClock_advance(1);
  EXPECT_TRUE(waitFor([] { return dvbcore_getModuleMode() == 20; }));
  locked([&] {
    DvbEitData_proc(DvbEitData_getHandle(), 1097, 0, 0);
    DvbSiManager_setProperty(si_, 502, 0);
    DvbTSManager_delete(tuned);
  });
  sdk_testClock_hold(0);
}

}  // namespace
