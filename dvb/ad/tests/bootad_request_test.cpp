// The boot advertisement's request over a real search: two streams made by ffmpeg, searched
// by the SI engine on the simulator's file tuner; the main frequency's stream carries a
// service named "bootData". The download waits while the tuner is on the other stream and
// starts once the current stream is the service's.
#include <memory>

#include "bootad_download.h"
#include "bootad_records.h"
#include "configure.h"
#include "dvb_ts.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "sdk_module.h"
#include "sdk_test_clock.h"

namespace {

class BootAdRequest : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    sdk_modBridge_initialize();
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    const std::string ads = stream("ads.ts", 601, "bootData"), other = stream("other.ts", 602, "News");
    rig_ = std::make_unique<dvbsirig::Rig>(16, false, false);
    std::string error;
    ASSERT_TRUE(rig_->start({ads, other}, &error)) << error;
    rig_->lendTuner();
    ASSERT_GE(run(0), 0);
    ASSERT_GE(run(1), 0);  // the tuner is left on the other stream
    ASSERT_NE(rig_->ts(0), nullptr);
    mainFrequency_ = DvbTSManager_getFrequency(rig_->ts(0));
    ASSERT_EQ(Configure_setValue(Configure_getApi(), 4, static_cast<intptr_t>(mainFrequency_)), 0);
    sdk_testClock_hold(1);
  }
  void TearDown() override {
    BootAdDownload_delete(ad_);
    sdk_testClock_hold(0);
    sdk_testClock_reset();
    dvbsirig::setSearchMode(1);
    if (rig_) rig_->stop();
    rig_.reset();
    event_manager_finalize();
    Configure_finalize();
    sdk_modBridge_finalize();
    DvbTest::TearDown();
  }
  // A stream of one service (id 0x65, network 8) named `name`, made by ffmpeg.
  std::string stream(const std::string &file, int tsid, const std::string &name) {
    const std::string out = (dir_ / file).string();
    dvbtest::run(std::string(AD_FFMPEG) + " -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mpeg2video -threads 1 "
                 "-f mpegts -mpegts_transport_stream_id " + std::to_string(tsid) +
                 " -mpegts_original_network_id 8 -mpegts_service_id 0x65 -metadata service_name=" + name + " " + out +
                 " </dev/null");
    return out;
  }
  // The rig's stand-in search answers its mode as SI property 515, which reads as a search
  // running; the box's search ends with it 0. Each run of a file searches again.
  static void searchEnded() { dvbsirig::setSearchMode(0); }
  int run(size_t index) {
    dvbsirig::setSearchMode(1);
    // ffmpeg's streams carry no time tables: no wait for them after PSI ready.
    const int tsid = rig_->runFile(index, 120000, 0);
    searchEnded();
    return tsid;
  }
  void step() {
    sdk_testClock_advance(1100);
    BootAdDownload_proc(ad_, 0, 0, 0);
  }

  std::unique_ptr<dvbsirig::Rig> rig_;
  uint32_t mainFrequency_ = 0;
  BootAdDownload *ad_ = nullptr;
};

TEST_F(BootAdRequest, TheDownloadWaitsUntilTheTunerIsOnTheServicesStream) {
  ad_ = BootAdDownload_new();
  ASSERT_NE(ad_, nullptr);
  ASSERT_EQ(BootAdDownload_request(ad_), 1);
  EXPECT_STREQ(BootAdDownload_requestUrl(ad_), "dvb://8.259.65.0/bootData.gif");
  EXPECT_EQ(BootAdDownload_requestState(ad_), 1);
  for (int i = 0; i < 5; ++i) step();
  EXPECT_EQ(BootAdDownload_requestState(ad_), 1) << "the tuner is on the other stream";
  EXPECT_FALSE(logged("[BootAdDownload] download dvb://"));
  ASSERT_GE(run(0), 0);
  step();
  // No carousel answers the address here: the start is refused and the request finishes.
  EXPECT_TRUE(logged("[BootAdDownload] download dvb://8.259.65.0/bootData.gif started: -2"));
  EXPECT_EQ(BootAdDownload_requestState(ad_), 3);
  step();
  EXPECT_EQ(BootAdDownload_requestState(ad_), 0);
  EXPECT_TRUE(BootAdDownload_flags(ad_) & 1u) << "requests stop";
}

TEST_F(BootAdRequest, AMainFrequencyWithoutABootDataServiceFindsNothing) {
  ASSERT_EQ(Configure_setValue(Configure_getApi(), 4, static_cast<intptr_t>(DvbTSManager_getFrequency(rig_->ts(1)))), 0);
  ad_ = BootAdDownload_new();
  EXPECT_EQ(BootAdDownload_request(ad_), 0);
  EXPECT_EQ(BootAdDownload_requestState(ad_), 0);
  EXPECT_EQ(BootAdDownload_requestUrl(ad_), nullptr);
}

}  // namespace
