// The service opening and the categories over a stream the SI engine reads from the file tuner:
// a service with twenty elementary streams and a described one with two, and category names of
// the SDT (operator 2 reads them).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_siservice.h"
#include "dvbc_shell_env.h"
#include "dvbsi_rig.h"
#include "mc_event.h"

namespace {

using namespace dvbtest;
using V = std::vector<U>;

class ServiceOnTheStream : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    sdk_modBridge_initialize();
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    Recorder::clear();
    siservice_install();
    // The engine's table, its messages recorded with the play request they carry.
    table_ = *DvbSiEngine_table();
    table_.ioctl = [](DvbSiManager *m, int code, U p) {
      if (code == 1077) {
        const auto *play = reinterpret_cast<const uint32_t *>(p);
        Recorder::add("1077", {play[0], play[1], play[2]});
      }
      return DvbSiEngine_table()->ioctl(m, code, p);
    };
    table_.startSearch = [](DvbSiManager *, int mode, const DeliverySystem *, int) {
      Recorder::add("startSearch", {static_cast<U>(mode)});
      return 1;
    };
    dvbcore_setSiNeighbour(&table_);
    rig_ = std::make_unique<dvbsirig::Rig>(2, false, false);
    std::string error;
    ASSERT_TRUE(rig_->start({SISERVICE_TS_259}, &error)) << error;
    si_ = rig_->si();
    categories_ = si_->categories = dvbsi_categoriesNew();
    // The stream carries PAT, PMTs and SDT only: no wait for time tables after PSI ready.
    ASSERT_GE(rig_->runFile(0, 120000, 0), 0);
  }
  void TearDown() override {
    if (rig_) rig_->stop();
    rig_.reset();
    dvbsi_categoriesFree(categories_);
    dvbcore_setSiNeighbour(nullptr);
    siservice_uninstall();
    event_manager_finalize();
    Configure_finalize();
    DvbTest::TearDown();
  }
  DvbcSiNeighbour table_{};
  std::unique_ptr<dvbsirig::Rig> rig_;
  DvbSiManager *si_ = nullptr;
  void *categories_ = nullptr;
};

TEST_F(ServiceOnTheStream, AKnownDescribedServicePlaysAtOnceWithSixteenStreamsAtMost) {
  constexpr uint32_t kFrequency = 0x02590000;
  dvbcore_lock();
  EXPECT_EQ(DvbSiManager_openServiceOn(si_, kFrequency, 0x68750, 3, 101, 0), 0);
  const int32_t count = si_->audioStreamCount;
  const DvbSiAudioStream first = si_->audioStreams[0], last = si_->audioStreams[15];
  const uint16_t vod[3] = {si_->vodStream[0], si_->vodStream[1], si_->vodStream[2]};
  EXPECT_EQ(DvbSiManager_openServiceOn(si_, kFrequency, 0x68750, 3, 0, 4097), 0) << "by the PMT PID";
  const int32_t byPmt = si_->audioStreamCount;
  dvbcore_unlock();
  EXPECT_EQ(count, 16);
  EXPECT_TRUE(logged("[DVBCORE][VOD_SERVICE_OPEN] numStream > 16 \n"));
  EXPECT_EQ(first.pid, 256);
  EXPECT_EQ(first.streamType, 0xF1) << "the engine's class of a video stream";
  EXPECT_EQ(last.pid, 0x200 + 14);
  EXPECT_EQ(last.streamType, 0xF2) << "and of an audio stream";
  EXPECT_EQ(vod[0], 101);
  EXPECT_EQ(vod[1], 4096);
  EXPECT_EQ(vod[2], 256);
  EXPECT_EQ(byPmt, 2);
  const auto plays = Recorder::named("1077");
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[0].args, (V{kFrequency, 101, 256}));
  EXPECT_EQ(plays[1].args, (V{kFrequency, 102, 256}));
  EXPECT_TRUE(Recorder::named("startSearch").empty()) << "no search for known services";
}

TEST_F(ServiceOnTheStream, TheSdtsCategoryNamesAreCollected) {
  const char *name = nullptr;
  ASSERT_EQ(DvbSiManager_getCategoryName(si_, 0x0101, "chi", &name), 0);
  EXPECT_STREQ(name, "Sport");
  ASSERT_EQ(DvbSiManager_getCategoryName(si_, 0x0101, "eng", &name), 0);
  EXPECT_STREQ(name, "Game") << "the same language again in other case is not taken";
  uint16_t numbers[4] = {};
  EXPECT_EQ(DvbSiManager_getCateorInfo(si_, numbers, 4), 1);
  EXPECT_EQ(numbers[0], 0x0101);
}

}  // namespace
