// The EPG store in the DVB core's real stack: the shell's start makes it with the SI manager,
// the "dvbcore" table's slot 79 reads it from any thread under the DVB core's lock while the
// shell loop ticks, and the shell's end deletes it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dvb_epg.h"
#include "dvb_real_stack_env.h"
#include "dvbcore_interface.h"
#include "epg_store.h"

namespace {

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
  using GetProperty = int (*)(void *, int, void *);
  auto slot79 = reinterpret_cast<GetProperty>(DvbCoreInterface[79]);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      int32_t days = 0;
      if (slot79(nullptr, EIT_DATA_PROP_DAYS, &days) == 1 && days >= 1 && days <= 64) reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 2000; ++i) locked([&] { DvbEitData_setProperty(nullptr, EIT_DATA_PROP_DAYS, 1 + i % 64); });
  while (reads.load() < 100) std::this_thread::yield();
  stop.store(true);
  reader.join();
  int32_t days = 0;
  EXPECT_EQ(slot79(nullptr, EIT_DATA_PROP_DAYS, &days), 1);
  EXPECT_EQ(days, 1 + 1999 % 64);
}

}  // namespace
