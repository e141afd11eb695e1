// The DVB player against a recording porting layer: the transport service runs over the
// recorders, so the shared demux opens, binds and releases demultiplexer 0 as in the box;
// the "ca" and "dvbcore" tables record what the player tells them.
#include "avmgr.h"
#include "avmgr_dvb.h"
#include "avmgr_internal.h"
#include "avmgr_ifaces.h"
#include "avmgr_recorder.h"
#include "manager_fixture.h"
#include "mc_transport.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <string>
#include <vector>

using namespace avmtest;

namespace {

ServicePlay service(int serviceId, int audioPid, int videoPid, int pcrPid, uint32_t frequency = 4740000)
{
    ServicePlay s;
    std::memset(&s, 0, sizeof s);
    s.transportType = 1;
    s.frequency = frequency;
    s.serviceId = static_cast<uint16_t>(serviceId);
    s.serviceType = 1;
    s.audioPid = static_cast<uint16_t>(audioPid);
    s.videoPid = static_cast<uint16_t>(videoPid);
    s.pcrPid = static_cast<uint16_t>(pcrPid);
    s.audioType = 3; // porting 4
    s.videoType = 2; // porting 1
    s.audioMode = 1;
    s.pmtPid = 0x20;
    return s;
}

AvmIpServiceRecord ipService(int streamType)
{
    AvmIpServiceRecord r{};
    r.videoPid = 0x100;
    r.audioPid = 0x101;
    r.pcrPid = 0x100;
    r.audioStreamType = 3;
    r.videoStreamType = 2;
    r.streamType = streamType;
    r.fetchMode = 1;
    return r;
}

uintptr_t addr(void* p) { return reinterpret_cast<uintptr_t>(p); }

// The player is the real manager's main-window player: the manager shares its frame flags
// with it and raises its no-lock flag around the CA start.
class DvbPlayer : public RecordedManager {
protected:
    void SetUp() override
    {
        RecordedManager::SetUp();
        AVMwindow* main = window(1);
        ASSERT_NE(main, nullptr);
        player_ = static_cast<AVMDVB*>(main->player);
        ASSERT_NE(player_, nullptr);
    }

    // A DVB service playing on the player; the calls so far are dropped.
    void play(ServicePlay s = service(7, 0x101, 0x100, 0x100))
    {
        ASSERT_EQ(AVMDVB_openService(player_, &s), 0);
        recorder().take();
    }
    uint32_t frame() const { return me_->frameFlags; }
    void setFrame(uint32_t flags) { me_->frameFlags = flags; }
    bool noLock() const { return (AVManager_flags(me_) & AVM_NO_LOCK) != 0; }
    bool flag(uint32_t bit) const { return (player_->flags & bit) != 0; }

    AVMDVB* player_ = nullptr;
};

// ---- creation and devices ---------------------------------------------------------------------

TEST_F(DvbPlayer, EnablingOpensTheDecodersAndThreeChannelsOnDemultiplexerZero)
{
    AVMDVB* other = AVMDVB_new(me_, &me_->frameFlags, 0);
    ASSERT_EQ(AVMDVB_enableDevice(other), 0);
    const auto calls = recorder().take();
    // The shared demux is already open for the first player: no second porting open.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "demux_open 0"), 0);
    for (const char* c : {"vdec_open", "adec_open", "aout_open", "channel_create 5 4096 2", "channel_create 5 4096 3",
                          "channel_create 5 4096 4"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), c), calls.end()) << c;
    EXPECT_EQ(other->videoPid, AVM_PID_UNSET);
    EXPECT_EQ(other->streamType, -1);
    EXPECT_EQ(other->flags, AVMDVB_AUDIO_ENABLED | AVMDVB_VIDEO_ENABLED | AVMDVB_PCR_ENABLED | AVMDVB_VOLUME_ON_AOUT |
                                AVMDVB_DVB_MODE | AVMDVB_REFRESH_STREAM_TYPE);
    free(other); // shares the first player's devices in this test; only the record goes
}

TEST_F(DvbPlayer, ReleaseStopsEverythingClosesTheDevicesAndTheSharedDemux)
{
    play();
    ASSERT_EQ(AVMDVB_releaseDevice(player_), 0);
    Recorder& r = recorder();
    for (const char* c : {"ca_stop", "aout_close 13", "channel_destroy 22", "channel_destroy 23", "channel_destroy 24",
                          "demux_close 5", "vdec_close 11", "adec_close 12"})
        EXPECT_TRUE(r.has(c)) << c;
    // The video stop keeps the last frame (the manager's default).
    EXPECT_TRUE(r.has("vdec_ioctl 3 0"));
    EXPECT_EQ(player_->vdec, 0);
    EXPECT_EQ(player_->demux, 0);
    EXPECT_FALSE(flag(AVMDVB_FLAG_CA | AVMDVB_VDEC_RUNNING | AVMDVB_VCHANNEL_STARTED));
    EXPECT_TRUE(flag(AVMDVB_REFRESH_STREAM_TYPE));

    // Enabled again, the next service opens the demultiplexer again and starts the channels.
    r.take();
    ASSERT_EQ(AVMDVB_enableDevice(player_), 0);
    play();
    EXPECT_TRUE(flag(AVMDVB_VCHANNEL_STARTED | AVMDVB_VDEC_RUNNING));
}

// ---- DVB services -----------------------------------------------------------------------------

TEST_F(DvbPlayer, FirstServiceSetsTheSourcePidsTheCaServiceAndThenTheDecoders)
{
    ServicePlay s = service(7, 0x101, 0x100, 0x102);
    ASSERT_EQ(AVMDVB_openService(player_, &s), 0);
    Recorder& r = recorder();
    const std::vector<std::string> inOrder = {
        "demux_ioctl 2 3", "adec_ioctl 1 0", "vdec_ioctl 1 0", "demux_ioctl 1 16", "set_pid 23 257", "set_pid 22 256",
        "set_pid 24 258", "adec_ioctl 8 1", "mon_property 1 32", "mon_property 2 7", "mon_post 1 256 3 2 0",
        "mon_post 1 256 4 2 0", "ca_notify 0 0 0", "ca_start 7", "channel_start 23", "adec_ioctl 2 4",
        "channel_start 22", "vdec_ioctl 2 1", "channel_start 24"};
    int last = -1;
    for (const auto& c : inOrder) {
        const int at = r.indexOf(c);
        EXPECT_GT(at, last) << c;
        last = at;
    }
    EXPECT_TRUE(flag(AVMDVB_FLAG_CA));
    EXPECT_EQ(player_->frequency, 4740000u);
    EXPECT_FALSE(noLock()) << "the no-lock flag is lowered after the CA start";
}

TEST_F(DvbPlayer, TheSameServiceOpenedTwiceIsLeftUntouched)
{
    play();
    ServicePlay s = service(7, 0x101, 0x100, 0x100);
    EXPECT_EQ(AVMDVB_openService(player_, &s), 0);
    EXPECT_EQ(recorder().take(), std::vector<std::string>{});
    EXPECT_TRUE(flag(AVMDVB_VDEC_RUNNING | AVMDVB_ADEC_RUNNING | AVMDVB_FLAG_CA));
}

TEST_F(DvbPlayer, AChangedAudioPidRestartsTheAudioAndTheCaServiceOnly)
{
    play();
    ServicePlay s = service(7, 0x105, 0x100, 0x100);
    EXPECT_EQ(AVMDVB_openService(player_, &s), 0);
    Recorder& r = recorder();
    for (const char* c : {"adec_ioctl 3 0", "channel_stop 23", "set_pid 23 261", "channel_start 23", "adec_ioctl 2 4",
                          "ca_stop", "ca_start 7"})
        EXPECT_TRUE(r.has(c)) << c;
    EXPECT_TRUE(r.matching("vdec_ioctl").empty());
    EXPECT_TRUE(r.matching("set_pid 22").empty());
    EXPECT_TRUE(r.matching("set_pid 24").empty());
    EXPECT_TRUE(flag(AVMDVB_VDEC_RUNNING));
}

TEST_F(DvbPlayer, ARadioServiceWithoutPcrGetsNoVideo)
{
    ServicePlay s = service(9, 0x101, 0x100, AVM_PID_NONE);
    s.serviceType = 2;
    ASSERT_EQ(AVMDVB_openService(player_, &s), 0);
    Recorder& r = recorder();
    EXPECT_EQ(s.videoPid, AVM_PID_NONE);
    EXPECT_TRUE(r.has("set_pid 22 8191"));
    EXPECT_TRUE(r.has("set_pid 24 8191"));
    EXPECT_TRUE(r.has("adec_ioctl 2 4"));
    EXPECT_FALSE(r.has("vdec_ioctl 2 1"));
    EXPECT_FALSE(r.has("channel_start 22"));
    EXPECT_FALSE(r.has("channel_start 24"));
}

TEST_F(DvbPlayer, ServiceIdNoneOnlySetsUpTheSource)
{
    ServicePlay s = service(0xFFFF, 0x101, 0x100, 0x100);
    EXPECT_EQ(AVMDVB_openService(player_, &s), 0); // the video decoder's source answer
    EXPECT_EQ(recorder().take(),
              (std::vector<std::string>{"demux_ioctl 2 3", "adec_ioctl 1 0", "vdec_ioctl 1 0", "demux_ioctl 1 16"}));
}

TEST_F(DvbPlayer, PidsOutOfRangeAndUnknownNetworksAreSetAsSpecified)
{
    struct Case {
        int audioPid, videoPid;
        uint32_t transportType;
        const char *audioSet, *videoSet, *pcrSet;
        uint32_t frequency;
    } cases[] = {
        {9000, 0x100, 1, "set_pid 23 8191", "set_pid 22 256", "set_pid 24 8191", 4740000},
        {0x101, 0, 2, "set_pid 23 257", "set_pid 22 8191", "set_pid 24 256", 4740000},
        {0x101, 0x100, 7, "set_pid 23 257", "set_pid 22 256", "set_pid 24 256", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audioSet);
        ServicePlay s = service(7, c.audioPid, c.videoPid, 0x100);
        s.transportType = c.transportType;
        AVMDVB_openService(player_, &s);
        Recorder& r = recorder();
        EXPECT_TRUE(r.has(c.audioSet));
        EXPECT_TRUE(r.has(c.videoSet));
        EXPECT_TRUE(r.has(c.pcrSet));
        EXPECT_EQ(player_->frequency, c.frequency);
        AVMDVB_closeService(player_, 1, 1, 1);
        r.take();
    }
}

TEST_F(DvbPlayer, APartialCloseTellsTheCaModuleEachChannel)
{
    struct Case {
        const char* name;
        ServicePlay s;
        int a, v, p;
        const char* notify;
    };
    ServicePlay radio = service(9, 0x101, 0x100, AVM_PID_NONE);
    radio.serviceType = 2;
    const Case cases[] = {
        {"audio of a TV service", service(7, 0x101, 0x100, 0x100), 1, 0, 0, "ca_notify 1 0 0"},
        {"video of a TV service", service(7, 0x101, 0x100, 0x100), 0, 1, 0, "ca_notify 0 1 0"},
        // Channels that never started count as stopped.
        {"audio of a radio service", radio, 1, 0, 0, "ca_notify 1 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServicePlay s = c.s;
        play(s);
        ASSERT_EQ(AVMDVB_closeService(player_, c.a, c.v, c.p), 0);
        Recorder& r = recorder();
        EXPECT_TRUE(r.has(c.notify));
        EXPECT_FALSE(r.has("ca_stop")) << "the CA service stays started";
        EXPECT_TRUE(flag(AVMDVB_FLAG_CA));
        AVMDVB_closeService(player_, 1, 1, 1);
        EXPECT_TRUE(r.has("ca_stop"));
        r.take();
    }
}

TEST_F(DvbPlayer, VideoStopsKeepOrBlankTheLastFrameByTheFrameFlags)
{
    const uint32_t G = AVM_FRAME_LAST_FRAME_GLOBLE, L = AVM_FRAME_LAST_FRAME;
    struct Case {
        const char* name;
        uint32_t flagsBefore;
        const char* stop;
        uint32_t flagsAfter;
    } cases[] = {
        {"keep by default", G | L, "vdec_ioctl 3 0", G | L},
        {"keep this once", L, "vdec_ioctl 3 0", 0},
        {"blank this once", G, "vdec_ioctl 3 1", G | L},
        {"blank", 0, "vdec_ioctl 3 1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play();
        setFrame(c.flagsBefore);
        ASSERT_EQ(AVMDVB_closeService(player_, 1, 1, 1), 0);
        Recorder& r = recorder();
        EXPECT_TRUE(r.has(c.stop));
        // A stop that kept the picture is not followed by a clear.
        EXPECT_TRUE(r.matching("vdec_ioctl 6").empty());
        EXPECT_EQ(frame(), c.flagsAfter);
        r.take();
    }
    // Closing while no video runs and nothing asks to keep it clears the screen.
    setFrame(0);
    ASSERT_EQ(AVMDVB_closeService(player_, 1, 1, 1), 0);
    EXPECT_TRUE(recorder().has("vdec_ioctl 6 1"));
}

TEST_F(DvbPlayer, AStopInIpModeOrAnIpCloseInTunerModeIsRefused)
{
    play();
    EXPECT_EQ(AVMDVB_closeIpService(player_, 1, 1, 1), -1);
    AvmIpServiceRecord ip = ipService(3);
    ASSERT_EQ(AVMDVB_openIpService(player_, &ip), 0);
    recorder().take();
    EXPECT_EQ(AVMDVB_stopAV(player_, 1, 1, 1), -1);
    EXPECT_EQ(AVMDVB_closeService(player_, 1, 1, 1), -1);
    EXPECT_EQ(recorder().take(), std::vector<std::string>{});
}

TEST_F(DvbPlayer, ACaStartThatAnswersMinusOneLeavesTheDecodersStopped)
{
    recorder().answers["ca_start"] = -1;
    ServicePlay s = service(7, 0x101, 0x100, 0x100);
    EXPECT_EQ(AVMDVB_openService(player_, &s), -1);
    EXPECT_TRUE(flag(AVMDVB_FLAG_CA)) << "the CA module holds AV control: its service counts as started";
    EXPECT_FALSE(recorder().has("vdec_ioctl 2 1"));
    EXPECT_FALSE(flag(AVMDVB_VDEC_RUNNING | AVMDVB_ADEC_RUNNING));
}

TEST_F(DvbPlayer, WithoutCaAndDvbcoreTablesTheServiceStillPlays)
{
    avmgr_setCaTable(nullptr);
    avmgr_setDvbcoreTable(nullptr);
    ServicePlay s = service(7, 0x101, 0x100, 0x100);
    EXPECT_EQ(AVMDVB_openService(player_, &s), 0);
    EXPECT_TRUE(recorder().has("vdec_ioctl 2 1"));
    EXPECT_TRUE(recorder().matching("ca_").empty());
}

TEST_F(DvbPlayer, TheCaModulesUpdateDuringItsStartReentersWithoutDeadlock)
{
    recorder().onCaStart = [] {
        // The CA module moves the audio to another PID while the open holds "AVMR".
        AVManager_updateAV(1, 0x107, 3, 0x100, 2, 0x100);
    };
    // The open runs on a thread of its own, so that a deadlock fails the test instead of
    // hanging it.
    auto opened = std::make_shared<std::promise<int>>();
    std::future<int> result = opened->get_future();
    std::thread([opened] {
        ServicePlay s = service(7, 0x101, 0x100, 0x100);
        opened->set_value(AVManager_dvbServiceOpen(1, &s));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock in the CA start";
    EXPECT_EQ(result.get(), 0);
    Recorder& r = recorder();
    EXPECT_TRUE(r.has("ca_update 263 256 256"));
    EXPECT_TRUE(r.has("set_pid 23 263"));
    EXPECT_EQ(player_->audioPid, 0x107);
    EXPECT_FALSE(noLock());
}

TEST_F(DvbPlayer, AnUpdateWhileTheCaModuleHoldsAvControlStartsNothing)
{
    recorder().answers["ca_update"] = -1;
    EXPECT_EQ(AVManager_updateAV(1, 0x101, 3, 0x100, 2, 0x100), 0);
    EXPECT_TRUE(recorder().has("ca_update 257 256 256"));
    EXPECT_TRUE(recorder().matching("set_pid").empty());
    EXPECT_TRUE(recorder().matching("vdec_ioctl 2").empty());
}

// ---- IP services ------------------------------------------------------------------------------

TEST_F(DvbPlayer, AnIpOpenOnATunerPlayerStopsDvbAndCaAndRebindsToPushedData)
{
    play();
    AvmIpServiceRecord ip = ipService(3);
    ASSERT_EQ(AVMDVB_openIpService(player_, &ip), 0);
    Recorder& r = recorder();
    for (const char* c : {"ca_stop", "adec_ioctl 3 0", "vdec_ioctl 3 0", "demux_ioctl 1 32", "demux_ioctl 3 1",
                          "set_pid 23 257", "si_property 1 578 0"})
        EXPECT_TRUE(r.has(c)) << c;
    EXPECT_LT(r.indexOf("ca_stop"), r.indexOf("demux_ioctl 1 32"));
    EXPECT_FALSE(flag(AVMDVB_DVB_MODE | AVMDVB_FLAG_CA));
    EXPECT_TRUE(flag(AVMDVB_WORKING | AVMDVB_VDEC_RUNNING | AVMDVB_VCHANNEL_STARTED));
    EXPECT_EQ(player_->dataSource, AVMDVB_SOURCE_PUSH);
    uint32_t mode = 9;
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_GET_DVB_MODE, addr(&mode)), 0);
    EXPECT_EQ(mode, 0u);
}

TEST_F(DvbPlayer, ElementaryStreamsGoStraightToTheDecodersWithTheirParameterBlocks)
{
    int videoBlock = 0, audioBlock = 0;
    AvmIpServiceRecord ip = ipService(0);
    ip.videoParams = &videoBlock;
    ip.audioParams = &audioBlock;
    ASSERT_EQ(AVMDVB_openIpService(player_, &ip), 0);
    Recorder& r = recorder();
    const std::string vp = "vdec_ioctl 15 " + std::to_string(reinterpret_cast<intptr_t>(&videoBlock));
    const std::string ap = "adec_ioctl 16 " + std::to_string(reinterpret_cast<intptr_t>(&audioBlock));
    for (const std::string& c : {std::string("adec_ioctl 1 1"), std::string("vdec_ioctl 1 1"), vp, ap,
                                 std::string("adec_ioctl 2 4"), std::string("vdec_ioctl 2 1")})
        EXPECT_TRUE(r.has(c)) << c;
    EXPECT_TRUE(r.matching("set_pid").empty());
    EXPECT_TRUE(r.matching("channel_start").empty());
    EXPECT_FALSE(r.has("demux_ioctl 1 32")) << "elementary streams do not pass the demux";
}

TEST_F(DvbPlayer, ADvbOpenAfterIpReturnsToTheTunerBeforeSettingPids)
{
    AvmIpServiceRecord ip = ipService(0);
    ASSERT_EQ(AVMDVB_openIpService(player_, &ip), 0);
    recorder().take();
    ServicePlay s = service(7, 0x101, 0x100, 0x100);
    ASSERT_EQ(AVMDVB_openService(player_, &s), 0);
    Recorder& r = recorder();
    const int firstPid = r.indexOf("set_pid 23 257");
    ASSERT_GE(firstPid, 0);
    for (const char* c : {"si_property 1 578 1", "demux_ioctl 2 3", "adec_ioctl 1 0", "vdec_ioctl 1 0"}) {
        EXPECT_GE(r.indexOf(c), 0) << c;
        EXPECT_LT(r.indexOf(c), firstPid) << c;
    }
    EXPECT_TRUE(flag(AVMDVB_DVB_MODE));
    EXPECT_FALSE(flag(AVMDVB_WORKING));
    EXPECT_EQ(player_->streamType, AVMDVB_STREAM_TS);
    EXPECT_EQ(player_->dataSource, AVMDVB_SOURCE_TUNER);
}

TEST_F(DvbPlayer, PushesNeedAnOpenIpServiceAndARecordWithData)
{
    uint8_t block[1316] = {0x47};
    AvmIpDataRecord data{0, 0, block, sizeof block};
    AvmIpDataRecord empty{0, 0, block, 0};
    AvmIpDataRecord noBuffer{0, 0, nullptr, 100};
    EXPECT_EQ(AVMDVB_playIpService(player_, &data, 1), -1) << "no IP service open";
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_DEMUX_PUSH_STREAM, addr(&data)), -1);
    AvmIpServiceRecord ip = ipService(0);
    ASSERT_EQ(AVMDVB_openIpService(player_, &ip), 0);
    recorder().take();
    EXPECT_EQ(AVMDVB_playIpService(player_, nullptr, 1), -1);
    EXPECT_EQ(AVMDVB_playIpService(player_, &empty, 1), -1);
    EXPECT_EQ(AVMDVB_playIpService(player_, &noBuffer, 1), -1);
    EXPECT_EQ(AVMDVB_playIpService(player_, &data, 2), -1) << "no stream kind 2";
    EXPECT_EQ(AVMDVB_playIpService(nullptr, &data, 1), -1);
    EXPECT_TRUE(recorder().matching("vdec_push").empty());
    EXPECT_TRUE(recorder().matching("adec_push").empty());
    EXPECT_EQ(AVMDVB_playIpService(player_, &data, 1), 0);
    EXPECT_EQ(AVMDVB_playIpService(player_, &data, 0), 0);
    EXPECT_TRUE(recorder().has("vdec_push 1316"));
    EXPECT_TRUE(recorder().has("adec_push 1316"));
    EXPECT_TRUE(recorder().has("si_property 1 578 0"));
}

TEST_F(DvbPlayer, APushTheDecodersOrTheDemuxCannotTakeNowIsRefusedForAnotherTry)
{
    uint8_t block[1316] = {0x47};
    AvmIpDataRecord data{0, 0, block, sizeof block};
    AvmIpServiceRecord es = ipService(0);
    ASSERT_EQ(AVMDVB_openIpService(player_, &es), 0);
    recorder().answers["vdec_push"] = -1; // the decoder's queue is full
    EXPECT_EQ(AVMDVB_playIpService(player_, &data, 1), -1);
    recorder().answers["vdec_push"] = 0;
    EXPECT_EQ(AVMDVB_playIpService(player_, &data, 1), 0);
    EXPECT_EQ(recorder().count("vdec_push 1316"), 2u) << "the refused block reached the decoder again";

    AVMDVB_closeIpService(player_, 1, 1, 1);
    AvmIpServiceRecord ts = ipService(3);
    ASSERT_EQ(AVMDVB_openIpService(player_, &ts), 0);
    // The demux ring takes whole packets as far as there is room: none, part or all.
    struct Case {
        int taken;
        int result;
    } cases[] = {{0, -1}, {658, 658}, {1316, 1316}};
    for (const Case& c : cases) {
        recorder().answers["demux_push"] = c.taken;
        EXPECT_EQ(AVMDVB_playIpService(player_, &data, 3), c.result) << c.taken;
    }
}

// ---- commands ---------------------------------------------------------------------------------

TEST_F(DvbPlayer, CodecTypesMapToThePortingDecoderTypes)
{
    const std::pair<uint32_t, int> video[] = {{0, 1}, {1, 0}, {2, 1}, {3, 2}, {6, 5}, {7, 8}, {8, 6}, {9, 7},
                                              {10, 9}, {11, 10}, {19, 18}, {20, 1}, {0xFFFF, 1}};
    for (auto [type, porting] : video)
        EXPECT_EQ(AVMDVB_portingVideoType(type), porting) << type;
    const std::pair<uint32_t, int> audio[] = {{1, 3}, {2, 3}, {3, 4}, {4, 15}, {5, 17}, {6, 129}, {7, 6}, {8, 9},
                                              {9, 10}, {10, 14}, {11, 0}, {12, 11}, {13, 12}, {14, 13}, {15, 8},
                                              {16, 7}, {17, 0}, {18, 48}, {22, 52}, {23, 64}, {24, 131}, {25, 0},
                                              {0xFFFF, 0}};
    for (auto [type, porting] : audio)
        EXPECT_EQ(AVMDVB_portingAudioType(type), porting) << type;
}

TEST_F(DvbPlayer, CommandCodesAnswerAndCallAsTheirTableSays)
{
    struct Case {
        int code;
        uintptr_t argument;
        bool playing;
        int result;
        const char* call; // the porting call made, or "" for none
    } cases[] = {
        {AVM_IOCTL_VIDEO_DEC_START, 2, false, 0, "vdec_ioctl 2 1"},
        {AVM_IOCTL_VIDEO_DEC_START, 2, true, -1, ""},
        {AVM_IOCTL_VIDEO_DEC_PAUSE, 0, true, 0, "vdec_ioctl 4 0"},
        {AVM_IOCTL_VIDEO_DEC_PAUSE, 0, false, -1, ""},
        {AVM_IOCTL_VIDEO_DEC_CLEAR, 1, false, 0, "vdec_ioctl 6 1"},
        {AVM_IOCTL_VIDEO_DEC_SYNCHRONIZE_ENABLE, 5, false, 0, "vdec_ioctl 7 1"},
        {AVM_IOCTL_VIDEO_STOP_I_FRAME, 0, false, -1, ""},
        {AVM_IOCTL_VIDEO_PLAY_I_FRAME, 9, false, 0, "vdec_ioctl 9 9"},
        {AVM_IOCTL_VIDEO_STOP_I_FRAME, 0, false, 0, "vdec_ioctl 10 0"},
        {AVM_IOCTL_VIDEO_SET_STREAM_TYPE, 3, true, 0, "vdec_ioctl 11 2"},
        {AVM_IOCTL_VIDEO_SET_CODEC_TYPE, 2, true, -1, ""},
        {AVM_IOCTL_VIDEO_SET_CODEC_TYPE, 5, true, 0, "vdec_ioctl 20 5"},
        {AVM_IOCTL_VIDEO_CHECK_CODEC_SUPPORT, 4, false, 0, "vdec_ioctl 23 4"},
        {AVM_IOCTL_AUDIO_DEC_STOP, 0, true, 0, "adec_ioctl 3 0"},
        {AVM_IOCTL_AUDIO_DEC_STOP, 0, false, -1, ""},
        {AVM_IOCTL_AUDIO_DEC_START, 3, true, -1, ""},
        {AVM_IOCTL_AUDIO_DEC_CLEAR, 0, true, 0, "adec_ioctl 6 0"},
        {AVM_IOCTL_AUDIO_PASS_THROUGH_ENABLE, 7, false, 0, "adec_ioctl 10 1"},
        {AVM_IOCTL_AUDIO_STOP, 0, true, 0, "channel_stop 23"},
        {AVM_IOCTL_AUDIO_STOP, 0, false, -1, ""},
        {AVM_IOCTL_AUDIO_SET_OUTPUT_DEVICE, 255, false, 0, "aout_ioctl 1 255"},
        {AVM_IOCTL_AUDIO_SET_MUTE, 1, false, 0, "adec_ioctl 9 1"},
        {AVM_IOCTL_AUDIO_SET_MODE, 2, false, 0, "adec_ioctl 8 2"},
        {AVM_IOCTL_AUDIO_SET_VOLUME, 40, false, 0, "aout_ioctl 2 40"},
        {AVM_IOCTL_AUDIO_SET_BALANCE, 30, false, 0, "aout_ioctl 3 30"},
        {AVM_IOCTL_AUDIO_SET_CODEC_TYPE, 6, true, 0, "adec_ioctl 19 6"},
        {AVM_IOCTL_AUDIO_SET_EQUALIZER, 1, false, -1, ""},
        {AVM_IOCTL_AUDIO_SET_SRS, 1, false, -1, ""},
        {AVM_IOCTL_AUDIO_SET_SPDIFOUTPUT, 1, false, 0, "aout_ioctl 5 1"},
        {AVM_IOCTL_DEMUX_SET_FETCH_MODE, 2, false, 0, "demux_ioctl 3 2"},
        {AVM_IOCTL_DEMUX_STC_SET_TIMEBASE, 2, false, 0, "demux_ioctl 4 2"},
        {AVM_IOCTL_AV_RESTART_DECODER, 0, true, 0, "vdec_ioctl 2 1"},
        {AVM_IOCTL_VIDEO_SET_FRAMERATE, 25, false, 0, "vdec_ioctl 26 25"},
        {AVM_IOCTL_VIDEO_SET_3D_FORMAT, 1, false, 0, "vdec_ioctl 25 1"},
        {45 /* a manager-level code */, 1, false, -1, ""},
        {70 /* unassigned */, 1, false, -1, ""},
        {999, 1, false, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.playing ? " playing" : " stopped"));
        if (c.playing)
            play();
        recorder().take();
        EXPECT_EQ(AVMDVB_ioctrl(player_, c.code, c.argument), c.result);
        const auto calls = recorder().take();
        if (*c.call) {
            EXPECT_NE(std::find(calls.begin(), calls.end(), c.call), calls.end()) << c.call;
        } else {
            EXPECT_TRUE(calls.empty() || c.code == AVM_IOCTL_AUDIO_STOP) << calls.front();
        }
        AVMDVB_closeService(player_, 1, 1, 1);
        recorder().take();
    }
    EXPECT_EQ(AVMDVB_ioctrl(nullptr, AVM_IOCTL_VIDEO_DEC_STOP, 0), -1);
}

TEST_F(DvbPlayer, ReadCodesWriteTheirValueAndSomeAnswerMinusOne)
{
    play();
    struct Case {
        int code;
        int result;
        uint32_t value;
    } cases[] = {
        {AVM_IOCTL_VIDEO_GET_SYNCHRONIZE, 0, 0},     {AVM_IOCTL_VIDEO_GET_BUFFER_RATE, 0, 7},
        {AVM_IOCTL_VIDEO_GET_STATUS, -1, 2},         {AVM_IOCTL_VIDEO_GET_RUNNING, -1, 1},
        {AVM_IOCTL_VIDEO_GET_LAST_FRAME, 0, 1},      {AVM_IOCTL_VIDEO_GET_LAST_FRAME_GLOBAL, 0, 1},
        {AVM_IOCTL_VIDEO_GET_CODEC_TYPE, 0, 2},      {AVM_IOCTL_VIDEO_GET_RECV_FRAME_NUM, 0, 7},
        {AVM_IOCTL_VIDEO_GET_BIT_RATE, 0, 7},        {AVM_IOCTL_AUDIO_GET_PASS_THROUGH, 0, 0},
        {AVM_IOCTL_AUDIO_GET_BUFFER_RATE, 0, 7},     {AVM_IOCTL_AUDIO_GET_RUNNING, -1, 1},
        {AVM_IOCTL_AUDIO_GET_CODEC_TYPE, 0, 3},      {AVM_IOCTL_GET_USER_DATA, -1, 0},
        {AVM_IOCTL_GET_CHANNEL_STATUS, 0, 3},        {AVM_IOCTL_GET_AV_STATUS, 0, 3},
        {AVM_IOCTL_GET_DVB_MODE, 0, 1},              {AVM_IOCTL_GET_AUDIO_PID, 0, 0x101},
        {AVM_IOCTL_GET_VIDEO_PID, 0, 0x100},         {AVM_IOCTL_GET_PCR_PID, 0, 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        uint32_t value = 0xDEAD;
        EXPECT_EQ(AVMDVB_ioctrl(player_, c.code, addr(&value)), c.result);
        EXPECT_EQ(value, c.value);
        recorder().take();
        // A null out pointer answers -1 and reaches no porting call.
        EXPECT_EQ(AVMDVB_ioctrl(player_, c.code, 0), -1);
        EXPECT_EQ(recorder().take(), std::vector<std::string>{});
    }
}

TEST_F(DvbPlayer, VideoStopCommandSetsTheFlagForThisStopAndFollowsTheGlobalOneAfter)
{
    // Code 1 with 1 while the video runs: the decoder keeps the picture, and flag_last_frame
    // goes back to flag_last_frame_globle.
    play();
    setFrame(0);
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_VIDEO_DEC_STOP, 1), 0);
    EXPECT_TRUE(recorder().has("vdec_ioctl 3 0"));
    EXPECT_EQ(frame(), 0u);
    // Code 1 while the video does not run: only flag_last_frame changes.
    recorder().take();
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_VIDEO_DEC_STOP, 1), -1);
    EXPECT_EQ(frame(), AVM_FRAME_LAST_FRAME);
    EXPECT_TRUE(recorder().take().empty());
}

TEST_F(DvbPlayer, GlobalLastFrameZeroMakesTheNextStopBlank)
{
    play();
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL, 0), 0);
    EXPECT_EQ(frame(), 0u);
    AVMDVB_stopAV(player_, 0, 1, 0);
    EXPECT_TRUE(recorder().has("vdec_ioctl 3 1"));
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_VIDEO_SET_LAST_FRAME, 1), 0);
    EXPECT_EQ(frame(), AVM_FRAME_LAST_FRAME);
}

TEST_F(DvbPlayer, VideoDisableThenEnableSetsThePidsAgainAndStartsWithTheStoredType)
{
    play();
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_VIDEO_ENABLE, 0), 0);
    Recorder& r = recorder();
    for (const char* c : {"vdec_ioctl 3 0", "channel_stop 22", "channel_stop 24"})
        EXPECT_TRUE(r.has(c)) << c;
    EXPECT_FALSE(flag(AVMDVB_VIDEO_ENABLED | AVMDVB_PCR_ENABLED | AVMDVB_VDEC_RUNNING));
    r.take();
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_VIDEO_ENABLE, 2), 0);
    for (const char* c : {"set_pid 22 256", "set_pid 24 256", "channel_start 22", "vdec_ioctl 2 1", "channel_start 24"})
        EXPECT_TRUE(r.has(c)) << c;
    EXPECT_TRUE(flag(AVMDVB_VIDEO_ENABLED | AVMDVB_PCR_ENABLED));
}

TEST_F(DvbPlayer, AudioDisabledOnlyStoresTheTypeUntilEnabledAgain)
{
    play();
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_AUDIO_ENABLE, 1), 0);
    AVMDVB_stopAV(player_, 1, 0, 0);
    recorder().take();
    EXPECT_EQ(AVMDVB_startAV(player_, 0x101, 5, 0x100, 2, 0x100), 0);
    EXPECT_TRUE(recorder().matching("adec_ioctl 2").empty());
    EXPECT_EQ(player_->audioType, 5u);
    for (uintptr_t enable : {uintptr_t(3), uintptr_t(2)}) {
        SCOPED_TRACE(enable);
        AVMDVB_ioctrl(player_, AVM_IOCTL_AUDIO_ENABLE, 1);
        EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_AUDIO_ENABLE, enable), 0);
        recorder().take();
        AVMDVB_stopAV(player_, 1, 0, 0);
        EXPECT_EQ(AVMDVB_startAV(player_, 0x101, 5, 0x100, 2, 0x100), 0);
        EXPECT_TRUE(recorder().has("adec_ioctl 2 17"));
    }
}

TEST_F(DvbPlayer, VolumeGoesToTheOutputWhileBit17IsSetElseToTheDecoder)
{
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_AUDIO_SET_VOLUME, 60), 0);
    EXPECT_TRUE(recorder().has("aout_ioctl 2 60"));
    player_->flags &= ~AVMDVB_VOLUME_ON_AOUT;
    recorder().answers["adec_ioctl 11"] = -1;
    EXPECT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_AUDIO_SET_VOLUME, 61), -1);
    EXPECT_TRUE(recorder().has("adec_ioctl 11 61"));
}

TEST_F(DvbPlayer, NullPlayersAndRecordsAnswerMinusOne)
{
    ServicePlay s = service(7, 0x101, 0x100, 0x100);
    AvmIpServiceRecord ip = ipService(3);
    EXPECT_EQ(AVMDVB_enableDevice(nullptr), -1);
    EXPECT_EQ(AVMDVB_releaseDevice(nullptr), -1);
    EXPECT_EQ(AVMDVB_reset(nullptr), -1);
    EXPECT_EQ(AVMDVB_delete(nullptr), -1);
    AVMDVB_refreshStreamType(nullptr);
    EXPECT_EQ(AVMDVB_openService(nullptr, &s), -1);
    EXPECT_EQ(AVMDVB_openService(player_, nullptr), -1);
    EXPECT_EQ(AVMDVB_closeService(nullptr, 1, 1, 1), -1);
    EXPECT_EQ(AVMDVB_startAV(nullptr, 1, 1, 1, 1, 1), -1);
    EXPECT_EQ(AVMDVB_stopAV(nullptr, 1, 1, 1), -1);
    EXPECT_EQ(AVMDVB_SelectAV(nullptr, 1, 1, 1), -1);
    EXPECT_EQ(AVMDVB_openIpService(nullptr, &ip), -1);
    EXPECT_EQ(AVMDVB_openIpService(player_, nullptr), -1);
    EXPECT_EQ(AVMDVB_closeIpService(nullptr, 1, 1, 1), -1);
    EXPECT_EQ(recorder().take(), std::vector<std::string>{});
}

TEST_F(DvbPlayer, SelectingOnePidStartsOnlyThatPath)
{
    EXPECT_EQ(AVMDVB_SelectAV(player_, 0x100, 2, 1), 0);
    Recorder& r = recorder();
    EXPECT_TRUE(r.has("demux_ioctl 2 3")) << "nothing ran: the source is set up first";
    EXPECT_TRUE(r.has("set_pid 22 256"));
    EXPECT_TRUE(r.has("vdec_ioctl 2 1"));
    EXPECT_TRUE(r.matching("adec_ioctl 2").empty());
    r.take();
    EXPECT_EQ(AVMDVB_SelectAV(player_, 9000, 0, 2), 0);
    EXPECT_TRUE(r.has("set_pid 24 8191"));
    EXPECT_FALSE(r.has("demux_ioctl 2 3"));
}

} // namespace
