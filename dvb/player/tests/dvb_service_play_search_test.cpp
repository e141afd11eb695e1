// The direct plays of listed services: the SI engine searches a stream made by ffmpeg and the
// section writer on the simulator's file tuner (two services, the first with two audio tracks
// and component tags on its streams), the DVB message module then builds its lists from the
// engine and creates the play manager, and the plays open what the engine read on a recording
// "avmgr" table. DVB message 1085 for a listed service goes the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_play_internal.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_service_play.h"
#include "dvb_si.h"
#include "dvbcore_interface.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "module_dvb.h"
#include "module_dvb_services.h"
#include "play_doubles.h"
#include "searched_stream.h"

namespace dvbtest {
namespace {

constexpr uint32_t k259 = 0x02590000;

class PlaysOfASearch : public SearchedStream {
 protected:
  PlaysOfASearch() : SearchedStream(PLAYER_TS_259) {}
  static size_t opens() { return Recorder::named("avm.open").size(); }
  template <typename T>
  static T siValue(int id) {
    T value{};
    DvbSiManager_getProperty(DvbSiManager_getHandle(), id, &value);
    return value;
  }
  // The last service play's ids, then its video, audio, PCR and PMT PIDs.
  static std::vector<int> playIds() {
    const DVBServicePlay &p = Avm::opened;
    return {p.originalNetworkId, p.transportStreamId, p.serviceId, p.videoPid, p.audioPid, p.pcrPid, p.pmtPid};
  }

};

TEST_F(PlaysOfASearch, AServiceByIdPlaysWhatTheEngineRead) {
  uint32_t listed = 0;
  ModuleDvb_dvbGet(nullptr, 2, &listed);
  ASSERT_EQ(listed, 2u) << "the module lists the stream's two services";
  ASSERT_EQ(dvbplay_playAV(101, k259), 1);
  ASSERT_EQ(opens(), 1u);
  const DVBServicePlay &p = Avm::opened;
  // ids, then video, audio (no preference: the first track), PCR and PMT PIDs.
  EXPECT_EQ(playIds(), (std::vector<int>{8, 601, 101, 256, 101, 256, 4096}));
  for (int i = 0; i < SERVICE_PLAY_CA_ENTRIES; ++i) EXPECT_EQ(p.ecmPids[i], 0x1F01 + i) << "eight of ten ECM PIDs";
  EXPECT_EQ(p.audioEcmPids[0], 0x1E01);
  EXPECT_NE(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u);

  // The same service again opens nothing; the other service of the stream does.
  EXPECT_EQ(dvbplay_playAV(101, k259 + 4000), 1);
  EXPECT_EQ(opens(), 1u);
  EXPECT_EQ(dvbplay_playAV(102, k259), 1);
  EXPECT_EQ(opens(), 2u);
  EXPECT_EQ(playIds(), (std::vector<int>{8, 601, 102, 300, 302, 300, 4097}));
  EXPECT_EQ(dvbplay_playAV(103, k259), 0) << "a service the module does not list";
  EXPECT_EQ(opens(), 2u);
}

TEST_F(PlaysOfASearch, ChosenPidsPlayAsTheirListedService) {
  struct Case {
    const char *name;
    DvbPlaySelectParams given;  // frequency, service id, audio, video, ECM and EMM PIDs, PCR
    int result;
    std::vector<int> opened;  // a service play's ids and PIDs, or a bare play's PIDs; none
  };
  const Case cases[] = {
      {"the listed PIDs of 101", {k259, 101, 102, 256, 0, 0, 0, 256}, 1, {8, 601, 101, 256, 102, 256, 4096}},
      {"a video PID 101 does not list", {k259, 101, 101, 0x222, 0, 0, 0, 256}, 0, {}},
      {"an audio PID 101 does not list", {k259, 101, 302, 256, 0, 0, 0, 256}, 0, {}},
      {"an unlisted service id: its own play of the PIDs", {k259, 0x77, 101, 256, 0, 0, 0, 256}, 3,
       {0, 0, 0x77, 256, 101, 256, 0}},
      {"PIDs without an id: the service listing them", {k259, 0, 302, 300, 0, 0, 0, 300}, 1,
       {8, 601, 102, 300, 302, 300, 4097}},
      {"another PCR PID: that service skipped, bare PIDs", {k259, 0, 302, 300, 0, 0, 0, 256}, 2, {300, 302, 256}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recorder::clear();
    Avm::opened = {};
    EXPECT_EQ(dvbplay_playSelectAV(&c.given), c.result);
    const auto opens = Recorder::named("avm.open");
    ASSERT_EQ(opens.size(), c.opened.empty() ? 0u : 1u);
    if (opens.empty()) continue;
    if (opens[0].args[1] == 2)
      EXPECT_EQ((std::vector<int>{Avm::openedPids.videoPid, Avm::openedPids.audioPid, Avm::openedPids.pcrPid}),
                c.opened);
    else
      EXPECT_EQ(playIds(), c.opened);
  }
}

TEST_F(PlaysOfASearch, AnotherTrackAndMosaicCells) {
  EXPECT_EQ(dvbplay_playSelectAudio(nullptr, 2, 102), 0) << "nothing plays";
  ASSERT_EQ(dvbplay_playAV(101, k259), 1);
  EXPECT_EQ(dvbplay_playSelectAudio(nullptr, 2, 302), 0) << "a track of the other service";
  Recorder::clear();
  EXPECT_EQ(dvbplay_playSelectAudio(nullptr, 2, 102), 1);
  EXPECT_EQ(opens(), 1u);
  EXPECT_EQ(playIds(), (std::vector<int>{8, 601, 101, 256, 102, 256, 4096}));

  // Component tag 35 is the second audio track, 33 the video.
  ASSERT_EQ(dvbplay_playMosaicAV(8, 601, 101, 35, 1), 1);
  EXPECT_EQ(Avm::opened.audioPid, 102);
  EXPECT_EQ(Avm::opened.serviceType, 6);
  ASSERT_EQ(dvbplay_playMosaicAV(8, 601, 101, 33, 2), 1);
  EXPECT_EQ(Avm::opened.videoPid, 256);
  EXPECT_EQ(Avm::opened.serviceType, 6);
  EXPECT_EQ(dvbplay_playMosaicAV(8, 601, 0x77, 33, 2), 0) << "no such service";
}

// A recording double of the user database's seam: the current user's list holds a channel of
// service 101 only, with a stored audio level and mode, and the user's common audio mode is in
// force or not.
struct RecordingUserSeam {
  static inline int32_t level = 0, mode = 0;
  static inline intptr_t commonInForce = 0, commonMode = 0;
  static inline char channel101 = 0;

  static intptr_t ctrl(void *, int kind, int command, intptr_t a, intptr_t) {
    Recorder::add("user.ctrl", {static_cast<U>(kind), static_cast<U>(command)});
    if (kind != 23 || command != 49 || !a) return 0;
    uint16_t ids[3] = {};
    SDTService_getProperty(reinterpret_cast<SDTService *>(a), SERVICE_PROP_IDS, ids);
    return ids[2] == 101 ? reinterpret_cast<intptr_t>(&channel101) : 0;
  }
  static int channelProperty(void *channel, int id, void *out) {
    if (channel != &channel101 || (id != 8 && id != 9)) return -1;
    std::memcpy(out, id == 8 ? &level : &mode, sizeof(int32_t));
    return 0;
  }
  static int userProperty(void *, int id, intptr_t *out) {
    if (id != 12 && id != 13) return -1;
    *out = id == 12 ? commonInForce : commonMode;
    return 0;
  }
  static inline const DvbcUserDbNeighbour table = {
      .create = nullptr,
      .loadUsers = nullptr,
      .destroy = nullptr,
      .userChannelIds = nullptr,
      .invokeCtrl = nullptr,
      .userInvokeCtrl = ctrl,
      .setProperty = nullptr,
      .saveChannelData = nullptr,
      .procEvent = nullptr,
      .channelGetProperty = channelProperty,
      .userGetProperty = userProperty,
      .managerGetProperty = nullptr,
      .managerCommand = nullptr,
      .userSetProperty = nullptr,
      .fillUserRecord = nullptr,
      .storeUserRecord = nullptr,
      .fillAlarmRecord = nullptr,
      .storeAlarmRecord = nullptr,
      .fillOrderRecord = nullptr,
      .storeOrderRecord = nullptr,
      .findOrder = nullptr,
      .orderPlay = nullptr,
      .orderGetProperty = nullptr,
      .orderSetProperty = nullptr,
      .matchKeyword = nullptr,
      .deliveryInvokeCtrl = nullptr,
      .segmentInvokeCtrl = nullptr,
      .fillChannelRecord = nullptr,
      .storeChannelRecord = nullptr,
      .findChannel = nullptr,
      .channelInvokeCtrl = nullptr,
      .channelSetProperty = nullptr,
      .userGetVolume = nullptr,
      .userSetVolume = nullptr,
      .listChannelsByType = nullptr,
      .volumeSet = nullptr,
      .volumeGet = nullptr,
      .volumeControl = nullptr,
      .getCurrentUser = nullptr};
};

// The last audio level set on the play window (AV manager command 45).
int lastAudioLevel() {
  int level = -1;
  for (const Call &c : Recorder::named("avm.ioctl"))
    if (c.args[1] == dvbplay::kCommandAudioLevel) level = static_cast<int>(static_cast<int32_t>(c.args[2]));
  return level;
}

// A play takes the audio level and mode stored with the service's user channel, the user's
// common mode while it is in force, and the service's own without a channel.
TEST_F(PlaysOfASearch, AUserChannelsStoredAudioLevelAndModePlay) {
  SDTService *other = dvbsi_siGetService(DvbSiManager_getHandle(), 0xFFFF, 0xFFFF, 102, k259);
  ASSERT_NE(other, nullptr);
  int32_t ownLevel = 0;
  uint8_t ownMode = 0;
  SDTService_getProperty(other, SERVICE_PROP_AUDIO_LEVEL, &ownLevel);
  SDTService_getProperty(other, SERVICE_PROP_SOUND_CHANNEL, &ownMode);
  RecordingUserSeam::level = ownLevel + 7;
  RecordingUserSeam::mode = ownMode == 2 ? 1 : 2;
  dvbcore_setUserDbNeighbour(&RecordingUserSeam::table);
  struct Case {
    uint16_t serviceId;
    intptr_t commonInForce;
    int level, mode;
  };
  const Case cases[] = {
      {101, 0, RecordingUserSeam::level, RecordingUserSeam::mode},
      {102, 0, ownLevel, ownMode},
      {101, 1, RecordingUserSeam::level, 4},
  };
  RecordingUserSeam::commonMode = 4;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "service " << c.serviceId << " common mode " << c.commonInForce);
    RecordingUserSeam::commonInForce = c.commonInForce;
    Recorder::clear();
    ASSERT_EQ(dvbplay_playAV(c.serviceId, k259), 1);
    ASSERT_EQ(opens(), 1u);
    EXPECT_EQ(Avm::opened.serviceId, c.serviceId);
    EXPECT_EQ(lastAudioLevel(), c.level);
    EXPECT_EQ(Avm::opened.audioMode, c.mode);
    ASSERT_EQ(dvbplay_stopAV(1), 1);
  }

  // Another track of the channel's service keeps the channel's level and mode.
  SDTService *first = dvbsi_siGetService(DvbSiManager_getHandle(), 0xFFFF, 0xFFFF, 101, k259);
  ASSERT_NE(first, nullptr);
  RecordingUserSeam::commonInForce = 0;
  Recorder::clear();
  ASSERT_EQ(dvbplay_playSelectAudio(first, 1, 102), 1);
  EXPECT_EQ(Avm::opened.audioPid, 102);
  EXPECT_EQ(lastAudioLevel(), RecordingUserSeam::level);
  EXPECT_EQ(Avm::opened.audioMode, RecordingUserSeam::mode);

  // Without the user database every play is the service's own again.
  dvbcore_setUserDbNeighbour(nullptr);
  Recorder::clear();
  ASSERT_EQ(dvbplay_playSelectAudio(other, 1, 302), 1);
  EXPECT_EQ(lastAudioLevel(), ownLevel);
  EXPECT_EQ(Avm::opened.audioMode, ownMode);
}

// DVB message 1085 for a listed service: the whole service, or its chosen PIDs.
TEST_F(PlaysOfASearch, APlayRequestForAListedService) {
  ModuleDvb *module = ModuleDvb_getInstance();
  ASSERT_NE(module, nullptr);
  dvbsirig::setSearchMode(0);  // the search has ended
  DvbPlayAvRequest whole{};
  whole.originalNetworkId = 8, whole.transportStreamId = 601, whole.serviceId = 101, whole.play = 3;
  EXPECT_EQ(tavrixtvDVB(module, 256, 1085, reinterpret_cast<uintptr_t>(&whole)), 0);
  ASSERT_EQ(opens(), 1u);
  EXPECT_EQ(playIds(), (std::vector<int>{8, 601, 101, 256, 101, 256, 4096}));
  EXPECT_EQ(siValue<uint16_t>(612), 101) << "the current play service is recorded";
  EXPECT_EQ(siValue<int32_t>(613), 1);

  // Video only: the request's audio PID is dropped, and so is the service's.
  DvbPlayAvRequest videoOnly{};
  videoOnly.originalNetworkId = 8, videoOnly.transportStreamId = 601, videoOnly.serviceId = 102, videoOnly.play = 1;
  videoOnly.videoPid = 300, videoOnly.audioPid = 302, videoOnly.pcrPid = 300;
  Recorder::clear();
  EXPECT_EQ(tavrixtvDVB(module, 256, 1085, reinterpret_cast<uintptr_t>(&videoOnly)), 0);
  ASSERT_EQ(opens(), 1u);
  EXPECT_EQ(playIds(), (std::vector<int>{8, 601, 102, 300, 0, 300, 4097}));
}

// Page objects reach the manager through the "dvbcore" table from their own thread (slot 18 the
// address of a chosen-PIDs request, slot 20 a stop), and the PAT manager restarts the playing
// service through its neighbours when the service's PMT completed: it opens again without
// closing and keeps the saved PIDs.
TEST_F(PlaysOfASearch, ThePageSlotsAndThePatRestartReachTheManager) {
  const auto slot = [](int n) { return reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[n]); };
  const DvbPlaySelectParams given{k259, 0, 101, 256, 0, 0, 0, 256};
  uintptr_t played = 0;
  std::thread([&] { played = slot(18)(reinterpret_cast<uintptr_t>(&given), 0, 0, 0, 0, 0); }).join();
  EXPECT_EQ(played, 1u);
  ASSERT_EQ(opens(), 1u);
  EXPECT_EQ(playIds(), (std::vector<int>{8, 601, 101, 256, 101, 256, 4096}));

  const auto restart = dvbpat_neighbours()->playAvOnPatChange;
  ASSERT_NE(restart, nullptr);
  me_->savedAudioPid = 102;
  Recorder::clear();
  EXPECT_EQ(restart(101, k259), 1);
  EXPECT_EQ(opens(), 1u);
  EXPECT_TRUE(Recorder::named("avm.close").empty()) << "nothing closed first";
  EXPECT_EQ(me_->savedAudioPid, 102) << "the saved PIDs are kept";

  Recorder::clear();
  uintptr_t stopped = 0;
  std::thread([&] { stopped = slot(20)(1, 0, 0, 0, 0, 0); }).join();
  EXPECT_EQ(stopped, 1u);
  EXPECT_FALSE(Recorder::named("avm.close").empty());
  EXPECT_EQ(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u);
}

// Taking the resources from the DVB core stops the play, releases the AV devices and lets the
// SI manager's tables go of the tuner; giving them back lets the next play open again.
TEST_F(PlaysOfASearch, TakingTheResourcesStopsThePlayAndGivingThemBackPlaysAgain) {
  ASSERT_EQ(dvbplay_playAV(101, k259), 1);
  ASSERT_EQ(opens(), 1u);
  DvbSiManager *si = DvbSiManager_getHandle();
  ASSERT_NE(si->currentTS, nullptr);
  Recorder::clear();
  EXPECT_EQ(tavrix_dvb_disable_resource(), 1);
  EXPECT_FALSE(Recorder::named("avm.close").empty()) << "the play stopped";
  EXPECT_EQ(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u);
  const auto released = Recorder::named("avm.releaseDevice");
  ASSERT_EQ(released.size(), 1u) << "the AV devices were released";
  EXPECT_EQ(released[0].args, (std::vector<uintptr_t>{0xA7})) << "of the AV manager's handle";
  EXPECT_EQ(si->currentTS, nullptr) << "the SI manager let go of the stream";
  EXPECT_NE(si->flags & DVBSI_FLAG_VOD_WORKING, 0u);

  EXPECT_EQ(tavrix_dvb_enable_resource(), 1);
  EXPECT_EQ(si->flags & DVBSI_FLAG_VOD_WORKING, 0u);
  ASSERT_EQ(dvbplay_playAV(101, k259), 1);
  EXPECT_EQ(opens(), 1u) << "the service opens again";
  EXPECT_EQ(playIds(), (std::vector<int>{8, 601, 101, 256, 101, 256, 4096}));
}

// With the searched stream standing in as the NIT's loader transport stream, the upgrade lookup
// and the loader stream find the PID of the component tag in the service through the stream's
// real PAT and PMT, and the frequency of its delivery as a plain integer.
TEST_F(PlaysOfASearch, TheLoaderStreamIsTheStreamOfTheComponentTagOnTheLoaderTransportStream) {
  DvbSiManager *si = DvbSiManager_getHandle();
  void *handle = nullptr;
  ASSERT_EQ(DvbSiManager_getProperty(si, 501, &handle), 0);
  DvbNitManager *nit = dvbnit_manager(handle);
  ASSERT_NE(nit, nullptr);
  ASSERT_EQ(DvbNitManager_getLoaderTS(nit), nullptr);
  EXPECT_EQ(ModuleDvb_getLoaderStream(), -1) << "no loader stream";
  ASSERT_NE(si->currentTS, nullptr);
  nit->loaderTS = static_cast<DvbTSManager *>(si->currentTS);
  TavrixUpgradeParams p{};
  const int result = tavrix_upgrade_getparams(8, 601, 101, 34, &p);
  const int loaderPid = ModuleDvb_getLoaderStream();
  const int otherTag = (tavrix_upgrade_getparams(8, 601, 101, 35, nullptr), ModuleDvb_getLoaderStream());
  const int noSuchTag = (tavrix_upgrade_getparams(8, 601, 101, 36, nullptr), ModuleDvb_getLoaderStream());
  const int noSuchService = (tavrix_upgrade_getparams(8, 601, 999, 34, nullptr), ModuleDvb_getLoaderStream());
  nit->loaderTS = nullptr;  // the stream stays the NIT's own
  EXPECT_EQ(result, 0);
  EXPECT_EQ(p.pid, 101u) << "the audio stream carries tag 34";
  EXPECT_EQ(p.frequency, 2590000u) << "259 MHz from the BCD 0x02590000";
  EXPECT_EQ(p.upgradeFlag, 1);
  EXPECT_EQ(p.softwareType, 1);
  EXPECT_EQ(loaderPid, 101);
  EXPECT_EQ(otherTag, 102);
  EXPECT_EQ(noSuchTag, 256) << "a tag the service does not carry gives its first stream";
  EXPECT_EQ(noSuchService, -1) << "a service the PAT does not list";
}

}  // namespace
}  // namespace dvbtest
