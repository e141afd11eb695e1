// The play manager's record and AV controls inside the real DVB shell and the real DVB message
// module (which creates the manager through the player seam), with the shell tests' SI double,
// a recording "avmgr" table (window, open, close and ioctl), a recording "volume" table and a
// recording application manager entry.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "avmgr_types.h"
#include "configure.h"
#include "dvb_play_internal.h"
#include "dvb_service_play.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell_env.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "module_dvb.h"
#include "play_doubles.h"
#include "sdk_test_clock.h"
#include "volume.h"

namespace dvbtest {
namespace {

class PlayManagerTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Configure_initialize();
    ASSERT_NO_FATAL_FAILURE(registerPlayTables());
    me_ = startPlayManager(&parts_);
    ASSERT_NE(me_, nullptr);
  }
  void TearDown() override {
    stopPlayManager();
    unregisterPlayTables();
    sdk_testClock_reset();
    ShellTest::TearDown();
    Configure_finalize();
  }
  static std::vector<std::string> calls() { return playCalls(); }
  void playing() { me_->flags |= DVB_PLAY_FLAG_PLAYING; }

  DvbSiPartsNeighbour parts_{};
  DvbServicePlayManager *me_ = nullptr;
};

using Calls = std::vector<std::string>;

// The fields the AV manager and the conditional access read keep their places in the one
// request record, and the PIDs view lies over its start.
TEST(PlayRecord, TheRequestRecordKeepsTheOffsetsItsReadersUse) {
  EXPECT_EQ(offsetof(DVBServicePlay, transportType), 0u);
  EXPECT_EQ(offsetof(DVBServicePlay, frequency), 4u);
  EXPECT_EQ(offsetof(DVBServicePlay, symbolRate), 8u);
  EXPECT_EQ(offsetof(DVBServicePlay, qam), 12u);
  EXPECT_EQ(offsetof(DVBServicePlay, originalNetworkId), 24u);
  EXPECT_EQ(offsetof(DVBServicePlay, serviceId), 28u);
  EXPECT_EQ(offsetof(DVBServicePlay, videoPid), 32u);
  EXPECT_EQ(offsetof(DVBServicePlay, audioPid), 34u);
  EXPECT_EQ(offsetof(DVBServicePlay, pcrPid), 36u);
  EXPECT_EQ(offsetof(DVBServicePlay, audioMode), 42u);
  EXPECT_EQ(offsetof(DVBServicePlay, pmtPid), 44u);
  EXPECT_EQ(offsetof(DVBServicePlay, flagPf), 46u);
  EXPECT_EQ(offsetof(DVBServicePlay, emmPids), 48u);
  EXPECT_EQ(offsetof(DVBServicePlay, ecmPids), 80u);
  EXPECT_EQ(offsetof(DVBServicePlay, audioEcmPids), 112u);
  EXPECT_EQ(offsetof(DVBServicePlay, videoEcmPids), 144u);
  EXPECT_EQ(offsetof(DVBServicePlay, videoCaSysIDs), 160u);
  EXPECT_EQ(offsetof(DVBServicePlay, scence), 180u);
  EXPECT_EQ(sizeof(DVBServicePlay), 184u);
  EXPECT_EQ(offsetof(DvbAvmPlay, pids.videoPid), sizeof(uintptr_t));
}

TEST_F(PlayManagerTest, TheModuleCreatesTheManagerWithNothingSavedAndHandsItOut) {
  EXPECT_EQ(ModuleDvb_getHandle(2), me_);
  EXPECT_EQ(me_->savedAudioPid, 0xFFFF);
  EXPECT_EQ(me_->savedVideoPid, 0xFFFF);
  EXPECT_EQ(me_->tstvServiceId, 0xFFFF);
  EXPECT_EQ(me_->avmsample, 0) << "the window comes with the first use";
  EXPECT_EQ(me_->flags, 0u);
}

// Stop requests: swallowed after the manager's own page open, deferred during a step or before
// the deadline (status 5 then carries the stop out forced), and what a stop does when nothing
// plays and when something does.
TEST_F(PlayManagerTest, StopsAreSwallowedDeferredOrCarriedOut) {
  // After the manager opened a page the next stop is swallowed; the one after it stops AV.
  playing();
  me_->flags |= DVB_PLAY_FLAG_PAGE_OPENED;
  EXPECT_EQ(DvbServicePlayManager_stopAV(0), 0);
  EXPECT_EQ(calls(), (Calls{"avm.createWindow(0xa7,0x1,0x1,0x1)"}));
  EXPECT_EQ(me_->flags & DVB_PLAY_FLAG_PAGE_OPENED, 0u);
  EXPECT_NE(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u) << "AV keeps playing";
  Recorder::clear();
  EXPECT_EQ(DvbServicePlayManager_stopAV(0), 1);
  EXPECT_EQ(calls(), (Calls{"engine.op(0x19,0)", "avm.close(0x5,0x1,0x1,0x1,0x1)", "avm.ioctl(0x5,0x2d,0)"}));
  EXPECT_EQ(me_->flags, static_cast<uint32_t>(DVB_PLAY_FLAG_BACKGROUND_AUDIO_CAN_PLAY));
  EXPECT_EQ(me_->requestedServiceType, 0xFFFF);
  EXPECT_EQ(me_->requestedIds[2], 0x0101);

  // During a step, or before the deadline: only marked; status 5 stops forced.
  struct Deferred {
    const char *name;
    int step;
    int64_t deadlineFromNow;
  };
  for (const Deferred &d : {Deferred{"a step runs", 3, 0}, Deferred{"within 500 ms of an open", 0, 500}}) {
    SCOPED_TRACE(d.name);
    playing();
    me_->step = d.step;
    me_->deadline = d.deadlineFromNow ? static_cast<int64_t>(sdk_time_getMs()) + d.deadlineFromNow : 0;
    Recorder::clear();
    EXPECT_EQ(DvbServicePlayManager_stopAV(0), 0);
    EXPECT_EQ(calls(), Calls{});
    EXPECT_NE(me_->flags & DVB_PLAY_FLAG_STOP_DEFERRED, 0u);
    me_->step = 0;
    EXPECT_EQ(DvbServicePlayManager_setStatus(5, 0), 1);
    EXPECT_EQ(calls(), (Calls{"engine.op(0x19,0)", "avm.close(0x5,0x1,0x1,0x1,0x1)", "avm.ioctl(0x5,0x2d,0)"}));
    EXPECT_EQ(me_->flags & (DVB_PLAY_FLAG_STOP_DEFERRED | DVB_PLAY_FLAG_PLAYING), 0u);
    EXPECT_EQ(me_->deadline, 0);
  }

  // Nothing plays: the AV manager's sources decide whether anything is closed, and a service
  // close the AV manager refuses falls back to the PIDs close, whose answer is the result.
  struct Idle {
    int32_t sources;
    intptr_t serviceClose;
    int result;
    Calls expected;
  };
  const Idle idle[] = {
      {0, 0, 0, {"avm.ioctl(0x5,0x89,0)"}},
      {2, 0, 0, {"avm.ioctl(0x5,0x89,0)", "avm.close(0x5,0x1,0x1,0x1,0x1)"}},
      {2, -1, 0x2C, {"avm.ioctl(0x5,0x89,0)", "avm.close(0x5,0x1,0x1,0x1,0x1)", "avm.close(0x5,0x2,0x1,0x1,0x1)"}},
  };
  for (const Idle &c : idle) {
    SCOPED_TRACE(c.sources);
    Avm::sources = c.sources;
    Avm::serviceClose = c.serviceClose;
    Recorder::clear();
    EXPECT_EQ(DvbServicePlayManager_stopAV(0), c.result);
    EXPECT_EQ(calls(), c.expected);
  }
  // A forced stop while nothing plays is a full stop, and a refused service close falls back.
  Avm::serviceClose = -1;
  Recorder::clear();
  EXPECT_EQ(DvbServicePlayManager_stopAV(1), 1);
  EXPECT_EQ(calls(), (Calls{"engine.op(0x19,0)", "avm.close(0x5,0x1,0x1,0x1,0x1)", "avm.close(0x5,0x2,0x1,0x1,0x1)",
                            "avm.ioctl(0x5,0x2d,0)"}));
  EXPECT_EQ(me_->savedAudioPid, 0xFFFF);
}

TEST_F(PlayManagerTest, StatusKindsAndWhatTheyAnswer) {
  int32_t out = -1;
  EXPECT_EQ(DvbServicePlayManager_getStatus(1, &out), 1);
  EXPECT_EQ(out, 0) << "nothing plays";
  me_->playingFrequency = 0x2590000;
  playing();
  EXPECT_EQ(DvbServicePlayManager_getStatus(1, &out), 1);
  EXPECT_EQ(out, 0x2590000);
  me_->preUrlStatus = 12;
  EXPECT_EQ(DvbServicePlayManager_getStatus(2, &out), 1);
  EXPECT_EQ(out, 1);
  me_->playingServiceType = 2;
  EXPECT_EQ(DvbServicePlayManager_getStatus(3, &out), 1);
  EXPECT_EQ(out, 0) << "only while the open step is checked";
  me_->flags |= DVB_PLAY_FLAG_CHECKED;
  EXPECT_EQ(DvbServicePlayManager_getStatus(3, &out), 1);
  EXPECT_EQ(out, 2);
  out = -1;
  EXPECT_EQ(DvbServicePlayManager_getStatus(4, &out), 0);
  EXPECT_EQ(out, -1);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]DvbServicePlayManager_getStatus into default ERROR\n"));

  // The time-shift page text: kept, grown, emptied by null.
  EXPECT_EQ(DvbServicePlayManager_setStatus(4, reinterpret_cast<U>("ui://tstv.htm")), 1);
  EXPECT_STREQ(me_->timeShiftText, "ui://tstv.htm");
  const std::string longer(300, 'x');
  EXPECT_EQ(DvbServicePlayManager_setStatus(4, reinterpret_cast<U>(longer.c_str())), 1);
  EXPECT_EQ(me_->timeShiftText, longer);
  EXPECT_GE(me_->timeShiftCapacity, 301);
  EXPECT_EQ(DvbServicePlayManager_setStatus(4, 0), 1);
  EXPECT_STREQ(me_->timeShiftText, "");

  // Status 5 after the manager's own page: a page equal to the time-shift text (and not the
  // last page the manager opened) stops AV forced; another page only ends the wait.
  DvbServicePlayManager_setStatus(4, reinterpret_cast<U>("ui://TSTV.htm"));
  std::snprintf(me_->lastOpenedUrl, sizeof me_->lastOpenedUrl, "%s", "ui://play.html");
  struct Loaded {
    const char *url;
    bool stops;
  };
  for (const Loaded &l : {Loaded{"ui://menu.htm", false}, Loaded{"UI://tstv.HTM", true}, Loaded{nullptr, false}}) {
    SCOPED_TRACE(l.url ? l.url : "null");
    playing();
    me_->flags |= DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED;
    Recorder::clear();
    EXPECT_EQ(DvbServicePlayManager_setStatus(5, reinterpret_cast<U>(l.url)), 1);
    EXPECT_EQ(me_->flags & (DVB_PLAY_FLAG_PAGE_OPENED | DVB_PLAY_FLAG_STOP_DEFERRED), 0u);
    EXPECT_EQ((me_->flags & DVB_PLAY_FLAG_PLAYING) == 0, l.stops);
  }
  // A page equal to the one the manager opened itself does not stop it.
  DvbServicePlayManager_setStatus(4, reinterpret_cast<U>("ui://play.html"));
  playing();
  me_->flags |= DVB_PLAY_FLAG_PAGE_OPENED;
  EXPECT_EQ(DvbServicePlayManager_setStatus(5, reinterpret_cast<U>("ui://play.html")), 1);
  EXPECT_NE(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u);

  // Status 7: the time-shifted service; 0 leaves it.
  EXPECT_EQ(DvbServicePlayManager_setStatus(7, 0x12), 1);
  EXPECT_EQ(me_->tstvServiceId, 0x12);
  EXPECT_EQ(DvbServicePlayManager_setStatus(7, 0), 1);
  EXPECT_EQ(me_->tstvServiceId, 0x12);
  EXPECT_EQ(DvbServicePlayManager_setStatus(8, 5), 1);
  // Any other kind (the DVB message module's 0) drops the page-opened wait and answers 0.
  me_->flags |= DVB_PLAY_FLAG_PAGE_OPENED;
  EXPECT_EQ(DvbServicePlayManager_setStatus(0, 0), 0);
  EXPECT_EQ(me_->flags & DVB_PLAY_FLAG_PAGE_OPENED, 0u);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER]DvbServicePlayManager_setStatus into default ERROR\n"));
  // While busy nothing is done.
  me_->flags |= DVB_PLAY_FLAG_BUSY;
  EXPECT_EQ(DvbServicePlayManager_setStatus(7, 0x34), 0);
  EXPECT_EQ(me_->tstvServiceId, 0x12);
  me_->flags &= ~static_cast<uint32_t>(DVB_PLAY_FLAG_BUSY);
}

// Status 6 with null forgets the background audio; with nothing playing while it was on, AV is
// stopped forced and the flag stays clear.
TEST_F(PlayManagerTest, ForgettingTheBackgroundAudioStopsItWhenNothingElsePlays) {
  me_->backGroundFreq = 0x2590000;
  me_->backGroundServiceId = 7;
  me_->backGroundAudioLevel = 3;
  me_->flags |= DVB_PLAY_FLAG_BACKGROUND_AUDIO | DVB_PLAY_FLAG_BACKGROUND_OC_CHANGED;
  EXPECT_EQ(DvbServicePlayManager_setStatus(6, 0), 1);
  EXPECT_EQ(calls(), (Calls{"avm.createWindow(0xa7,0x1,0x1,0x1)", "engine.op(0x19,0)",
                            "avm.close(0x5,0x1,0x1,0x1,0x1)", "avm.ioctl(0x5,0x2d,0)"}));
  EXPECT_EQ(me_->flags & (DVB_PLAY_FLAG_BACKGROUND_AUDIO | DVB_PLAY_FLAG_BACKGROUND_OC_CHANGED), 0u);
  EXPECT_EQ(me_->backGroundFreq, 0u);
  EXPECT_EQ(me_->backGroundServiceId, 0);
  // While a service plays, only the record goes.
  me_->backGroundFreq = 0x2590000;
  me_->flags |= DVB_PLAY_FLAG_BACKGROUND_AUDIO;
  playing();
  Recorder::clear();
  EXPECT_EQ(DvbServicePlayManager_setStatus(6, 0), 1);
  EXPECT_EQ(calls(), Calls{});
  EXPECT_NE(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u);
}

TEST_F(PlayManagerTest, EnablingAudioAndVideoSendsTheValueForWhatPlays) {
  struct Case {
    int which, enable;
    uint32_t flags;
    const char *expected;
  };
  const Case cases[] = {
      {1, 1, 0, "avm.ioctl(0x5,0x26,0x3)"},
      {1, 1, DVB_PLAY_FLAG_PLAYING, "avm.ioctl(0x5,0x26,0x2)"},
      {2, 0, 0, "avm.ioctl(0x5,0x6,0x1)"},
      {2, 0, DVB_PLAY_FLAG_BACKGROUND_AUDIO, "avm.ioctl(0x5,0x6,0)"},
      {2, 1, DVB_PLAY_FLAG_BACKGROUND_AUDIO, "avm.ioctl(0x5,0x6,0x2)"},
  };
  DvbServicePlayManager_enableAV(1, 1);  // the window
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    me_->flags = c.flags;
    Recorder::clear();
    EXPECT_EQ(DvbServicePlayManager_enableAV(c.which, c.enable), 1);
    EXPECT_EQ(calls(), Calls{c.expected});
  }
  Recorder::clear();
  EXPECT_EQ(DvbServicePlayManager_enableAV(3, 1), 0);
  EXPECT_EQ(calls(), Calls{});
}

// The window is made once; one the AV manager reports gone is closed and made again. The AV
// manager's "stopped" messages end flag_playing; a mosaic stop closes only what it names.
TEST_F(PlayManagerTest, TheWindowItsCallbackAndTheMosaicStop) {
  EXPECT_EQ(DvbServicePlayManager_enableAV(1, 0), 1);
  EXPECT_EQ(DvbServicePlayManager_enableAV(1, 0), 1);
  EXPECT_EQ(Recorder::named("avm.createWindow").size(), 1u);
  Recorder::clear();
  EXPECT_EQ(dvbplay_checkWindow(me_), 1);
  EXPECT_EQ(calls(), (Calls{"avm.ioctl(0x5,0x8b,0)"})) << "a window the AV manager still has stays";
  Avm::windowState = 0;
  Avm::nextSample = 9;
  Recorder::clear();
  EXPECT_EQ(dvbplay_checkWindow(me_), 1);
  EXPECT_EQ(calls(), (Calls{"avm.ioctl(0x5,0x8b,0)", "avm.close(0x5,0x3,0x1,0x1,0x1)",
                            "avm.createWindow(0xa7,0x1,0x1,0x1)"}));
  EXPECT_EQ(me_->avmsample, 9);
  Avm::nextSample = 5;
  me_->avmsample = 5;

  struct Message {
    int message;
    bool ends;
  };
  for (const Message &m : {Message{1, false}, Message{3, true}, Message{28, true}, Message{4, false}}) {
    SCOPED_TRACE(m.message);
    playing();
    EXPECT_EQ(DvbServicePlayManager_callback(me_, m.message, 0, 0), 0);
    EXPECT_EQ((me_->flags & DVB_PLAY_FLAG_PLAYING) == 0, m.ends);
  }

  me_->savedAudioPid = 0x101;
  me_->savedVideoPid = 0x100;
  playing();
  Recorder::clear();
  EXPECT_EQ(DvbServicePlayManager_stopMosaicAV(1, 0, 1), 1);
  EXPECT_EQ(calls(), (Calls{"avm.close(0x5,0x1,0x1,0,0x1)"}));
  EXPECT_EQ(me_->savedAudioPid, 0xFFFF);
  EXPECT_EQ(me_->savedVideoPid, 0x100);
  EXPECT_NE(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u);
  EXPECT_EQ(DvbServicePlayManager_playIpChannelAudio(), 0);
}

// Background audio requests the manager refuses: no frequency or service, a running search,
// a service the module does not list (nothing recorded, nothing opened).
TEST_F(PlayManagerTest, BackgroundAudioThatCannotPlay) {
  EXPECT_EQ(DvbServicePlayManager_playBackgroundAudio(0, 7, 0, 0), 0);
  EXPECT_EQ(DvbServicePlayManager_playBackgroundAudio(0x2590000, 0, 0, 0), 0);
  siValues()[515] = 1;
  EXPECT_EQ(DvbServicePlayManager_playBackgroundAudio(0x2590000, 7, 0, 0), 0);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER][DvbServicePlayManager_playBackgroundAudio] search status = 1\n"));
  siValues()[515] = 0;
  EXPECT_EQ(DvbServicePlayManager_playBackgroundAudio(0x2590000, 7, 0, 0), 0);
  EXPECT_EQ(me_->backGroundFreq, 0u);
  EXPECT_EQ(Recorder::named("avm.open").size(), 0u);
}

// Chosen PIDs with no listed service: a service id no service carries plays a service play of
// the given PIDs only (3); PIDs without a service id play bare (2); nothing given fails, except
// for operator 17, whose empty bare play opens. A service unknown on its frequency plays nothing.
TEST_F(PlayManagerTest, DirectPlaysOfPidsNoListedServiceCarries) {
  EXPECT_EQ(DvbServicePlayManager_playSelectAV(0x02590000, 0x77, 0x101, 0x100, 0x1E01, 0x1E02, 0x1E03, 0x100), 3);
  EXPECT_EQ(Avm::opened.serviceId, 0x77);
  EXPECT_EQ(Avm::opened.audioPid, 0x101);
  EXPECT_EQ(Avm::opened.videoPid, 0x100);
  EXPECT_EQ(Avm::opened.pcrPid, 0x100);
  EXPECT_EQ(Avm::opened.audioEcmPids[0], 0x1E01);
  EXPECT_EQ(Avm::opened.videoEcmPids[0], 0x1E02);
  EXPECT_EQ(Avm::opened.emmPids[0], 0x1E03);
  EXPECT_EQ(Avm::opened.ecmPids[0], 0) << "nothing else of a former play";
  EXPECT_NE(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u);
  EXPECT_EQ(me_->playingFrequency, 0u);
  Calls playing = calls();
  EXPECT_EQ(playing.back(), "engine.op(0x19," + [&] {
    char b[32];
    std::snprintf(b, sizeof b, "%#lx", static_cast<unsigned long>(reinterpret_cast<U>(me_->playingIds)));
    return std::string(b);
  }() + ")") << "the playing ids are told to the application manager";

  struct Bare {
    int32_t op;
    uint16_t audio, video;
    int result;
    uint16_t audioType;
  };
  const Bare bare[] = {{16, 0x101, 0x100, 2, 0x1FFF}, {16, 0x101, 0, 2, 1}, {30, 0x101, 0, 2, 0x1FFF},
                       {30, 0, 0, 0, 0}, {17, 0, 0, 2, 0x1FFF}};
  for (const Bare &b : bare) {
    SCOPED_TRACE(std::to_string(b.op) + " " + std::to_string(b.audio) + " " + std::to_string(b.video));
    Configure_getData()->system->operatorId = b.op;
    Avm::openedPids = {};
    Recorder::clear();
    EXPECT_EQ(DvbServicePlayManager_playSelectAV(0x02590000, 0, b.audio, b.video, 0, 0, 0, 0x100), b.result);
    if (b.result == 2) {
      EXPECT_EQ(Avm::openedPids.audioPid, b.audio);
      EXPECT_EQ(Avm::openedPids.videoPid, b.video);
      EXPECT_EQ(Avm::openedPids.videoType, 0x1FFF);
      EXPECT_EQ(Avm::openedPids.audioType, b.audioType);
      EXPECT_EQ(Avm::openedPids.hasVideo, 1);
      EXPECT_EQ(Avm::openedPids.hasAudio, 1);
    } else {
      EXPECT_EQ(Recorder::named("avm.open").size(), 0u);
      EXPECT_TRUE(logged("[RAZEVA][DVBUSER]parameter get Error!!!\n"));
    }
  }
  Configure_getData()->system->operatorId = 16;

  // A service on a frequency the box has no TS for: nothing played.
  Recorder::clear();
  EXPECT_EQ(DvbServicePlayManager_playAV(7, 0x02590000), 0);
  EXPECT_TRUE(logged("handleTS == NULL\n"));
  EXPECT_EQ(Recorder::named("avm.open").size(), 0u);
}

// The 3D display format: 7 for a 3D service without the 3D play mode, the service's own mode
// with it, 0 for a plain service; nothing while the last play was VOD.
TEST_F(PlayManagerTest, TheDisplayFormatFollowsTheThreeDPlayMode) {
  DvbServicePlayManager_enableAV(1, 1);  // the window
  Recorder::clear();
  siValues()[636] = 0;
  siValues()[637] = 0;
  Avm::displayFormat = 7;
  DvbServicePlayManager_dealwith3D(me_, nullptr);
  EXPECT_EQ(calls(), (Calls{"avm.getSample(0xa7,0x5)", "avm.displayCtl(0x33,0x19,0)", "avm.ioctl(0x5,0x8f,0x19)",
                            "avm.displayCtl(0x33,0x1c,0)", "avm.ioctl(0x5,0x90,0)"}))
      << "a plain service: format 0, frame rate 25";
  Avm::displayFormat = 0;
  Recorder::clear();
  DvbServicePlayManager_dealwith3D(me_, nullptr);
  EXPECT_EQ(calls(), (Calls{"avm.getSample(0xa7,0x5)", "avm.displayCtl(0x33,0x19,0)", "avm.ioctl(0x5,0x8f,0x19)",
                            "avm.ioctl(0x5,0x90,0)"}))
      << "an unchanged format is not set again";
  siValues()[637] = 3;
  Recorder::clear();
  DvbServicePlayManager_dealwith3D(me_, nullptr);
  EXPECT_EQ(calls(), (Calls{"avm.getSample(0xa7,0x5)"}));
  EXPECT_TRUE(logged("[DvbServicePlayManager_dealwith3D][VOD]play status!!! !!!disp_format = 0\n"));
}

// A VOD stream carried in the broadcast plays from an empty request: nothing a former service
// play left (its CA PIDs, audio mode, present/following flag) reaches the AV manager and the
// conditional access with it; the frequency is tuned and the stream played.
TEST_F(PlayManagerTest, AVodPlayStartsFromAnEmptyRequest) {
  DVBServicePlay &former = me_->avmplay.service;
  for (int i = 0; i < SERVICE_PLAY_CA_ENTRIES; ++i) {
    former.ecmPids[i] = former.emmPids[i] = former.audioEcmPids[i] = former.videoEcmPids[i] = static_cast<uint16_t>(0x1F00 + i);
    former.ecmCaSysIDs[i] = former.audioCaSysIDs[i] = 0x4A02;
  }
  former.audioMode = 2;
  former.flagPf = 1;
  DvbVodPlayParams v{0x03140000, 0x68750, 5, 0x21, 0x30, 0x200, 0x201, 0x200, 3, 2};
  using Late = U (*)(U, U, U, U, U, U);
  ASSERT_EQ(dvbcore_lateSlotFilled(30), 1);
  EXPECT_EQ(reinterpret_cast<Late>(DvbCoreInterface[30])(reinterpret_cast<U>(&v), 0, 0, 0, 0, 0), 1u);
  const DVBServicePlay &p = Avm::opened;
  EXPECT_EQ(p.transportType, 1u) << "no delivery of the frequency: cable";
  EXPECT_EQ(p.frequency, 0x03140000u);
  EXPECT_EQ(p.symbolRate, 0x68750u);
  EXPECT_EQ(p.qam, 5u);
  EXPECT_EQ(p.serviceId, 0x21);
  EXPECT_EQ(p.pmtPid, 0x30);
  EXPECT_EQ(p.videoPid, 0x200);
  EXPECT_EQ(p.audioPid, 0x201);
  EXPECT_EQ(p.audioType, 3);
  EXPECT_EQ(p.videoType, 2);
  EXPECT_EQ(p.audioMode, 0);
  EXPECT_EQ(p.flagPf, 0);
  for (int i = 0; i < SERVICE_PLAY_CA_ENTRIES; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.ecmPids[i] | p.emmPids[i] | p.audioEcmPids[i] | p.videoEcmPids[i], 0);
    EXPECT_EQ(p.ecmCaSysIDs[i] | p.audioCaSysIDs[i], 0);
  }
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER][DvbServicePlayManager_playVOD] Cannot found indicated frequecy 0x3140000, "
                     "set default network type with 68\n"));
  const auto tunes = Recorder::named("DvbSiManager_tune");
  ASSERT_EQ(tunes.size(), 1u);
  EXPECT_EQ(tunes[0].args[1], 0x03140000u);
  EXPECT_NE(me_->flags & DVB_PLAY_FLAG_PLAYING, 0u);
  EXPECT_EQ(me_->playingIds[2], 0x21);
}

// Another audio track needs something playing (kind 2) or a handle; a mosaic cell needs a
// service the SI manager knows.
TEST_F(PlayManagerTest, AudioSwitchesAndMosaicCellsThatCannotPlay) {
  EXPECT_EQ(dvbplay_playSelectAudio(nullptr, 2, 0x101), 0);
  EXPECT_TRUE(logged("[RAZEVA][DVBUSER][DvbServicePlayManager_playSelectAudio] there is no  playing!\n"));
  EXPECT_EQ(dvbplay_playSelectAudio(nullptr, 1, 0x101), 0);
  playing();
  EXPECT_EQ(dvbplay_playSelectAudio(nullptr, 2, 0x101), 0);
  EXPECT_TRUE(logged("[DVB][playSelectAudio] current frequency is null!\n "));
  EXPECT_EQ(dvbplay_playMosaicAV(8, 601, 7, 0x12, 1), 0);
  EXPECT_EQ(Recorder::named("avm.open").size(), 0u);
}

// Without the DVB message module there is no manager: every operation answers 0.
TEST_F(PlayManagerTest, WithoutAModuleEveryOperationAnswersZero) {
  DVBSI_finalize();
  ASSERT_EQ(DvbServicePlayManager_current(), nullptr);
  int32_t out = 0;
  EXPECT_EQ(DvbServicePlayManager_stopAV(1), 0);
  EXPECT_EQ(DvbServicePlayManager_getStatus(1, &out), 0);
  EXPECT_EQ(DvbServicePlayManager_setStatus(7, 3), 0);
  EXPECT_EQ(DvbServicePlayManager_enableAV(1, 1), 0);
  EXPECT_EQ(DvbServicePlayManager_stopMosaicAV(1, 1, 1), 0);
  EXPECT_EQ(DvbServicePlayManager_playBackgroundAudio(0x2590000, 7, 0, 0), 0);
  EXPECT_EQ(DvbServicePlayManager_callback(nullptr, 3, 0, 0), -1);
  EXPECT_EQ(calls(), Calls{});
}

}  // namespace
}  // namespace dvbtest
