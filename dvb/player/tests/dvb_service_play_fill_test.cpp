// Filling the request record from services the SI engine read from a stream on the file tuner
// (made by ffmpeg and the section writer): transport, PIDs and their stream types, the
// preferred codings of the configuration, the component-tag rule and the CA lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_play_internal.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_service_play.h"
#include "dvb_ts.h"
#include "dvbcore_test_env.h"
#include "dvbsi_rig.h"
#include "mc_event.h"

namespace {

class RequestFill : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    me_ = static_cast<DvbServicePlayManager *>(dvbplay_create());
    ASSERT_NE(me_, nullptr);
  }
  void TearDown() override {
    dvbplay_destroy(me_);
    if (rig_) rig_->stop();
    rig_.reset();
    event_manager_finalize();
    Configure_finalize();
    DvbTest::TearDown();
  }
  void search() {
    rig_ = std::make_unique<dvbsirig::Rig>(16, false, false);
    std::string error;
    ASSERT_TRUE(rig_->start({PLAYER_TS_259}, &error)) << error;
    // The stream carries no time tables, and the plays need none.
    ASSERT_GE(rig_->runFile(0, 120000, 0), 0);
  }
  SDTService *service(uint16_t sid) {
    DvbSdtManager *sdt = DvbTSManager_getSdt(rig_->ts(0));
    return sdt ? DvbSdtManager_getService(sdt, 0xFFFF, 0xFFFF, sid) : nullptr;
  }
  // The manager asked for the service (as a play does before filling).
  void request(SDTService *s, uint32_t frequency) {
    me_->handleService = s;
    uint16_t ids[3] = {};
    SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
    std::copy(ids, ids + 3, me_->requestedIds);
    me_->requestedFrequency = frequency;
    int32_t type = 0;
    SDTService_getProperty(s, SERVICE_PROP_TYPE, &type);
    me_->requestedServiceType = static_cast<uint16_t>(type);
    std::memset(&me_->avmplay, 0, sizeof me_->avmplay);
  }
  static void prefer(std::vector<uint8_t> audio, std::vector<uint8_t> video) {
    SystemConfig *system = Configure_getData()->system;
    system->audioPriorityCount = static_cast<uint8_t>(audio.size());
    std::copy(audio.begin(), audio.end(), system->audioPriorities);
    system->videoCodingTypeCount = static_cast<uint8_t>(video.size());
    std::copy(video.begin(), video.end(), system->videoCodingTypes);
  }
  const DVBServicePlay &play() const { return me_->avmplay.service; }
  // The engine's coding of a stream (what the preference lists of the configuration hold).
  static uint8_t coding(SDTService *s, uint16_t pid) {
    uint16_t value = pid;
    SDTService_getProperty(s, SERVICE_PROP_STREAM_CODING_BY_PID, &value);
    return static_cast<uint8_t>(value);
  }

  DvbServicePlayManager *me_ = nullptr;
  std::unique_ptr<dvbsirig::Rig> rig_;
};

TEST(PlayTransport, DeliveryKindsAndModulations) {
  DvbServicePlayManager me{};
  struct Row {
    int kind;
    uint32_t modulation;
    uint32_t type, qam;
  };
  const Row rows[] = {{0x44, 5, 1, 5}, {0x43, 9, 2, 9}, {0x44, 0, 1, 3}, {0x44, 12, 1, 3}, {0x44, 0x105, 1, 5}, {0x5A, 5, 0, 7}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.kind);
    me.avmplay.service.qam = 7;
    EXPECT_EQ(DvbServicePlayManager_paddingTransport(&me, 0x02590000, 0x68750, r.modulation, r.kind), 1);
    EXPECT_EQ(me.avmplay.service.transportType, r.type);
    EXPECT_EQ(me.avmplay.service.qam, r.qam);
  }
  EXPECT_EQ(DvbServicePlayManager_paddingTransport(nullptr, 1, 2, 3, 0x44), 0);
  EXPECT_EQ(DvbServicePlayManager_paddingServicePlay(nullptr, 0, 0, 0), 0);
}

TEST_F(RequestFill, ServicesOfTheStreamFillTheRequest) {
  ASSERT_NO_FATAL_FAILURE(search());
  SDTService *twoTracks = service(101);
  ASSERT_NE(twoTracks, nullptr);

  // No preference: the first listed PIDs; the delivery is not in the module's list, so cable
  // with the requested frequency, no symbol rate and QAM 3.
  prefer({}, {});
  request(twoTracks, 0x02590000);
  ASSERT_EQ(DvbServicePlayManager_paddingServicePlay(me_, 0, 0, 0), 1);
  EXPECT_EQ(play().transportType, 1u);
  EXPECT_EQ(play().frequency, 0x02590000u);
  EXPECT_EQ(play().symbolRate, 0u);
  EXPECT_EQ(play().qam, 3u);
  EXPECT_EQ(play().originalNetworkId, 8);
  EXPECT_EQ(play().transportStreamId, 601);
  EXPECT_EQ(play().serviceId, 101);
  EXPECT_EQ(play().serviceType, 1);
  const uint8_t mp2 = coding(twoTracks, 101), ac3 = coding(twoTracks, 102);
  ASSERT_NE(mp2, ac3) << "the engine tells the stream types 0x03 and 0x81 apart";
  EXPECT_EQ(play().videoPid, 256);
  EXPECT_EQ(play().videoType, coding(twoTracks, 256));
  EXPECT_EQ(play().audioPid, 101);
  EXPECT_EQ(play().audioType, mp2);
  EXPECT_EQ(play().pcrPid, 256);
  EXPECT_EQ(play().pmtPid, 4096);
  EXPECT_EQ(play().flagPf, 1);
  // Ten programme-level ECM PIDs keep their first eight; the audio stream's own ECM PID.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(play().ecmPids[i], 0x1F01 + i) << i;
    EXPECT_EQ(play().ecmCaSysIDs[i], 0x4A01 + i) << i;
  }
  EXPECT_EQ(play().audioEcmPids[0], 0x1E01);
  EXPECT_EQ(play().audioCaSysIDs[0], 0x4B01);
  EXPECT_EQ(play().audioEcmPids[1], 0);
  EXPECT_EQ(play().videoEcmPids[0], 0);

  // Preferred audio types {AC-3, MPEG-1}: PID 102 (0x81) before 101 (0x03).
  prefer({ac3, mp2}, {});
  request(twoTracks, 0x02590000);
  DvbServicePlayManager_paddingServicePlay(me_, 0, 0, 0);
  EXPECT_EQ(play().audioPid, 102);
  EXPECT_EQ(play().audioType, ac3);
  EXPECT_EQ(play().audioEcmPids[0], 0) << "the CA lists follow the chosen audio PID";
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER][DvbServicePlayManager_paddingServicePlay]me->avmplay.dvbplay.audio_pid: 102\n"));

  // Preferred video type H.264 among 300 (0x02) and 301 (0x1B); an unknown preference keeps
  // the first.
  SDTService *twoPictures = service(102);
  ASSERT_NE(twoPictures, nullptr);
  struct Video {
    std::vector<uint8_t> preferred;
    uint16_t pid;
  };
  const uint8_t h264 = coding(twoPictures, 301);
  ASSERT_NE(h264, coding(twoPictures, 300));
  for (const Video &v : {Video{{h264}, 301}, Video{{0x7E}, 300}, Video{{}, 300}}) {
    SCOPED_TRACE(v.pid);
    prefer({}, v.preferred);
    request(twoPictures, 0x02590000);
    DvbServicePlayManager_paddingServicePlay(me_, 0, 0, 0);
    EXPECT_EQ(play().videoPid, v.pid);
    EXPECT_EQ(play().pcrPid, 300);
    EXPECT_EQ(play().flagPf, 0);
  }

  // The caller's PIDs win; an unknown PID has no stream type.
  prefer({}, {});
  request(twoTracks, 0x02590000);
  DvbServicePlayManager_paddingServicePlay(me_, 102, 0x777, 0);
  EXPECT_EQ(play().audioPid, 102);
  EXPECT_EQ(play().videoPid, 0x777);
  EXPECT_EQ(play().videoType, 0xFFFF);

  // Mode word 0x1xx with audio 0xFFFF: video only.
  request(twoTracks, 0x02590000);
  DvbServicePlayManager_paddingServicePlay(me_, 0xFFFF, 0, 0x105);
  EXPECT_EQ(play().audioPid, 0xFFFF);
  EXPECT_EQ(play().audioType, 0xFFFF);
  EXPECT_EQ(play().videoPid, 256);

  // Without a page the request says so.
  me_->flags |= DVB_PLAY_FLAG_NO_PAGE;
  request(twoTracks, 0x02590000);
  DvbServicePlayManager_paddingServicePlay(me_, 0, 0, 0);
  EXPECT_EQ(play().scence, 1);
}

}  // namespace
