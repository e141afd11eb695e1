// The AV manager against the recording porting layer: the module hooks and the "avmgr"
// table, windows and samples, opens and closes by kind, device release and re-enable, the
// "graphics" device, the controls with their hook, and the volume rules.
#include "avmgr.h"
#include "avmgr_ifaces.h"
#include "avmgr_internal.h"
#include "avmgr_recorder.h"
#include "manager_fixture.h"
#include "mc_transport.h"
#include "sdk_device.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace avmtest;

namespace {

// Builds a DVB service record for the opens below. The whole struct is cleared first, so a field
// not named here reaches the manager as zero instead of stack garbage. The PIDs and the service id
// are narrowed to 16 bits, so callers must pass values that fit. The id shows up again in the
// recorded "ca_start" call and the video PID in "set_pid", as 0x100 = 256.
ServicePlay service(int serviceId, int audioPid, int videoPid, int pcrPid)
{
    ServicePlay s;
    std::memset(&s, 0, sizeof s);
    s.transportType = 1;
    s.frequency = 4740000;
    s.serviceId = static_cast<uint16_t>(serviceId);
    s.serviceType = 1;
    s.audioPid = static_cast<uint16_t>(audioPid);
    s.videoPid = static_cast<uint16_t>(videoPid);
    s.pcrPid = static_cast<uint16_t>(pcrPid);
    s.audioType = 3;
    s.videoType = 2;
    return s;
}

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Collects the messages a window sends to its owner, in order. The function is static to fit a
// plain function pointer and finds its object through the user pointer, which it does not check:
// always register it together with the address of a live Callback.
struct Callback {
    std::vector<int> messages;
    static int call(void* user, int message, uintptr_t, uintptr_t)
    {
        static_cast<Callback*>(user)->messages.push_back(message);
        return 0;
    }
};

using Manager = RecordedManager;

// ---- module and table -------------------------------------------------------------------------

TEST_F(Manager, TheTableIsRegisteredAndASecondInitialiseKeepsTheOneManager)
{
    void* table = nullptr;
    ASSERT_EQ(sdk_queryModule("avmgr", &table), 1);
    const auto* avmgr = static_cast<const AvmgrInterface*>(table);
    EXPECT_EQ(avmgr->getHandle(), me_);
    EXPECT_EQ(avmgr->getSample(me_, AVM_TYPE_MAIN), 1);
    EXPECT_EQ(AVManager_initialize(), 1);
    EXPECT_EQ(AVManager_getHandle(), me_);
    // Finalise unregisters the table and empties the handle record.
    EXPECT_EQ(AVManager_finalize(), 1);
    EXPECT_EQ(sdk_queryModule("avmgr", &table), 0);
    EXPECT_EQ(AVManager_getHandle(), nullptr);
    // The address of table serves only as a non-null pointer. The open must fail because there is
    // no manager, before anything reads it as a service record. From the finalise on, me_ is stale
    // too, so the next line passes nullptr instead.
    EXPECT_EQ(AVManager_open(1, AVM_SERVICEPLAY_DVB, &table), -1);
    EXPECT_EQ(AVManager_getSample(nullptr, 1), 0);
    ASSERT_EQ(AVManager_initialize(), 1); // for the tear-down
}

// The mode argument must not lead to a second open: both calls return the same handle. The count
// is zero because the fixture drops the start-up calls, the initial "demux_open 0" among them.
TEST_F(Manager, TheSharedDemuxIsHandedOutWhateverModeIsAsked)
{
    EXPECT_EQ(avmgr_demux_get(0), kDemux);
    EXPECT_EQ(avmgr_demux_get(1), kDemux);
    EXPECT_EQ(recorder().count("demux_open 0"), 0u) << "opened once, at initialise";
}

// ---- windows and samples ----------------------------------------------------------------------

TEST_F(Manager, SamplesOfTheMainWindowAndNewWindowsWithRisingIds)
{
    // Each pair is a window type and the sample expected for it. Types 1 and 5 both lead to the
    // main window, sample 1; a type with no window answers 0, which is therefore never a valid
    // sample.
    const std::pair<int, int> samples[] = {{1, 1}, {5, 1}, {2, 0}, {3, 0}, {4, 0}};
    for (auto [type, sample] : samples)
        EXPECT_EQ(AVManager_getSample(me_, type), sample) << type;
    EXPECT_EQ(AVManager_capacity(me_), 4);
    std::vector<int> ids;
    // The main window holds one of the four entries, so three players fill the table and the
    // fourth player is the window that makes it grow from 4 to 8.
    for (int i = 0; i < 4; ++i)
        ids.push_back(AVManager_createWindow(me_, AVM_TYPE_PLAYER, 0, nullptr, nullptr));
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(AVManager_capacity(me_), 8) << "the fifth window grows the table by 4";
    EXPECT_EQ(AVManager_mediaCount(me_), 4);
    EXPECT_EQ(AVManager_getSample(me_, AVM_TYPE_PLAYER), 2);
    // A closed id is not given again.
    EXPECT_EQ(AVManager_closeSample(me_, 3), 0);
    // Ids and table entries have separate lives: the new window takes the entry that id 3 left, so
    // the capacity stays 8, yet its id is 6. A caller still holding 3 can't reach someone else's
    // window.
    EXPECT_EQ(AVManager_createWindow(me_, AVM_TYPE_PLAYER, 0, nullptr, nullptr), 6);
    EXPECT_EQ(AVManager_capacity(me_), 8) << "the freed entry was used again";
}

// Creating a window of this type makes no new one: it returns sample 1 and overwrites the owner's
// pointer and callback. Nulls overwrite as well, and this matters here because cb is a local that
// is gone before the tear-down finalises the manager.
TEST_F(Manager, ATypeOneCreateReplacesTheMainWindowsUserDataAndCallback)
{
    Callback cb;
    EXPECT_EQ(AVManager_createWindow(me_, AVM_TYPE_DVB, 0, &cb, Callback::call), 1);
    EXPECT_EQ(window(1)->user, &cb);
    EXPECT_EQ(window(1)->callback, Callback::call);
    EXPECT_EQ(AVManager_createWindow(me_, AVM_TYPE_DVB, 0, nullptr, nullptr), 1);
    EXPECT_EQ(window(1)->user, nullptr);
    EXPECT_EQ(window(1)->callback, nullptr);
}

// The refusal must leave nothing behind: no sample is found for the type, and the next valid
// create still gets id 2, so a failed create uses up no id.
TEST_F(Manager, AWindowOfUnknownTypeIsRefusedAndItsEntryStaysFree)
{
    EXPECT_EQ(AVManager_createWindow(me_, 9, 0, nullptr, nullptr), -1);
    EXPECT_EQ(AVManager_getSample(me_, 9), 0);
    EXPECT_EQ(AVManager_createWindow(me_, AVM_TYPE_PLAYER, 0, nullptr, nullptr), 2);
}

TEST_F(Manager, ClosingSamplesByType)
{
    AVMwindow* main = window(1);
    void* player = main->player;
    // Success is the answer for the main window although nothing is closed, so a caller can't tell
    // from the result. Both the entry and its player have to be the same pointers as before.
    EXPECT_EQ(AVManager_closeSample(me_, 1), 0);
    EXPECT_EQ(window(1), main);
    EXPECT_EQ(main->player, player) << "the main window is never closed";

    const int p = AVManager_createWindow(me_, AVM_TYPE_PLAYER, 0, nullptr, nullptr);
    EXPECT_EQ(AVManager_mediaCount(me_), 1);
    EXPECT_EQ(AVManager_closeSample(me_, p), 0) << "the player window is closed";
    EXPECT_EQ(AVManager_mediaCount(me_), 0);
    EXPECT_EQ(window(p), nullptr);

    // The recorder now answers window queries with a 320 by 240 window, which the mini media
    // window is created over. The fixture sets hasInfo back to false before the next test.
    recorder().hasInfo = true;
    recorder().info = AvmWindowInfo{0, 0, 320, 240, 1, 0, nullptr};
    const int mini = AVManager_createWindow(me_, AVM_TYPE_MINIMEDIA_WINDOW, 0, nullptr, nullptr);
    ASSERT_GT(mini, 0);
    ASSERT_NE(window(mini)->player, nullptr);
    EXPECT_EQ(AVManager_closeSample(me_, mini), 0);
    // The closed id p stands beside ids that never existed: closing twice must fail the same way
    // and not touch an entry that is already free.
    for (int bad : {-1, 0, 99, p})
        EXPECT_EQ(AVManager_closeSample(me_, bad), -1) << bad;
    EXPECT_EQ(AVManager_closeSample(nullptr, 1), -1);
}

// ---- opens and closes -------------------------------------------------------------------------

TEST_F(Manager, ClosingWithAnotherKindStopsOnlyBetweenDvbAndAv)
{
    ServicePlay s = service(7, 0x101, 0x100, 0x100);
    ASSERT_EQ(AVManager_open(1, AVM_SERVICEPLAY_DVB, &s), 0);
    // Emptying the record here makes the check after the refused close meaningful: without it the
    // calls of the open would still be listed.
    recorder().take();
    EXPECT_EQ(AVManager_close(1, AVM_SERVICEPLAY_IP, 1, 1, 1), -1);
    EXPECT_TRUE(recorder().take().empty());
    EXPECT_EQ(AVManager_close(1, AVM_SERVICEPLAY_AV, 1, 1, 1), 0);
    EXPECT_TRUE(recorder().has("vdec_ioctl 3 0"));
    EXPECT_EQ(AVManager_close(1, 6, 1, 1, 1), -1);
    EXPECT_EQ(AVManager_close(42, AVM_SERVICEPLAY_DVB, 1, 1, 1), -1);
}

// Three refusals come before any record is used: a null record, kind 0, and sample 7, which has no
// window. After that the record's own flags decide.
TEST_F(Manager, OpensByKindCheckTheirRecord)
{
    EXPECT_EQ(AVManager_open(1, AVM_SERVICEPLAY_DVB, nullptr), -1);
    EXPECT_EQ(AVManager_open(1, 0, nullptr), -1);
    EXPECT_EQ(AVManager_open(7, AVM_SERVICEPLAY_DVB, nullptr), -1);
    AvmAvRecord av{};
    EXPECT_EQ(AVManager_open(1, AVM_SERVICEPLAY_AV, &av), -1) << "neither audio nor video";
    av.hasVideo = 1;
    av.videoPid = 0x100;
    av.videoType = 2;
    EXPECT_EQ(AVManager_open(1, AVM_SERVICEPLAY_AV, &av), 0);
    EXPECT_TRUE(recorder().has("vdec_ioctl 2 1"));
    // With hasAudio left at 0 the audio decoder must not be started, even though the video part of
    // the same open succeeds.
    EXPECT_TRUE(recorder().matching("adec_ioctl 2").empty());
    EXPECT_EQ(AVManager_open(1, AVM_SERVICEPLAY_RESERVED, &av), -1);
}

// The order of the messages is part of the contract: the owner hears that the stream stopped
// before it hears that it is detached. Clearing the callback afterwards keeps later events from
// reaching an owner that may be gone, as cb is after this test.
TEST_F(Manager, ClosingAnIpServiceTellsTheWindowsCallbackAndForgetsIt)
{
    Callback cb;
    ASSERT_EQ(AVManager_createWindow(me_, AVM_TYPE_DVB, 0, &cb, Callback::call), 1);
    AvmIpServiceRecord ip{};
    ip.streamType = 3;
    ip.videoPid = 0x100;
    ip.audioPid = 0x101;
    ASSERT_EQ(AVManager_open(1, AVM_SERVICEPLAY_IP, &ip), 0);
    EXPECT_EQ(AVManager_close(1, AVM_SERVICEPLAY_IP, 1, 1, 1), 0);
    EXPECT_EQ(cb.messages, (std::vector<int>{AVM_CBF_MSG_AV_STOPED, AVM_CBF_MSG_DETACH}));
    EXPECT_EQ(window(1)->callback, nullptr);
}

TEST_F(Manager, PushesThroughSlotTenNeedKindThree)
{
    AvmIpServiceRecord ip{};
    ip.streamType = 0;
    ASSERT_EQ(AVManager_open(1, AVM_SERVICEPLAY_IP, &ip), 0);
    // One transport stream packet: 188 bytes that begin with the sync byte 0x47.
    uint8_t block[188] = {0x47};
    const AvmIpDataRecord data{0, 0, block, sizeof block};
    recorder().take();
    // A push with the wrong kind answers 0, just like one that worked, so only the recorded calls
    // show that the data was dropped. An unknown sample, in contrast, answers -1.
    EXPECT_EQ(AVManager_ipServicePlay(1, AVM_SERVICEPLAY_DVB, &data, 1), 0);
    EXPECT_TRUE(recorder().matching("vdec_push").empty());
    EXPECT_EQ(AVManager_ipServicePlay(1, AVM_SERVICEPLAY_IP, &data, 1), 0);
    EXPECT_TRUE(recorder().has("vdec_push 188"));
    EXPECT_EQ(AVManager_ipServicePlay(9, AVM_SERVICEPLAY_IP, &data, 1), -1);
}

// Release closes the decoders, the channel and the demultiplexer but keeps the window and its
// stored volume. The next service open has to bring everything back by itself, with no separate
// enable call from the caller.
TEST_F(Manager, AfterAReleaseTheNextServiceOpenEnablesTheDevicesWithDevice255AndTheVolume)
{
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_VOLUME, 40), 0);
    // Nothing opened this handle; it is planted so that the release has a display to close.
    me_->display = 5; // a display handle held
    EXPECT_EQ(AVManager_releaseDevice(me_), 0);
    Recorder& r = recorder();
    for (const char* c : {"vdec_close 11", "adec_close 12", "channel_destroy 22", "demux_close 5"})
        EXPECT_TRUE(r.has(c)) << c;
    EXPECT_EQ(AVManager_display(me_), 0u) << "closed through the registered graphics device";
    EXPECT_FALSE(AVManager_flags(me_) & AVM_SOURCE_ENABLED);
    ASSERT_NE(window(1), nullptr) << "with no porting window the main window stays";
    // The calls of the release are dropped, so that whatever is found below was made by the
    // reopening.
    r.take();
    ServicePlay s = service(7, 0x101, 0x100, 0x100);
    EXPECT_EQ(AVManager_dvbServiceOpen(1, &s), 0);
    for (const char* c : {"vdec_open", "demux_open 0", "aout_ioctl 1 255", "aout_ioctl 2 40", "set_pid 22 256", "ca_start 7"})
        EXPECT_TRUE(r.has(c)) << c;
    // The stored volume, 40, must be sent before the channel gets its first PID (0x100, recorded
    // as 256), so that no sound can start at another level.
    EXPECT_LT(r.indexOf("aout_ioctl 2 40"), r.indexOf("set_pid 22 256"));
    EXPECT_EQ(AVManager_releaseDevice(nullptr), -1);
}

// The manager closes a display only through the registered "graphics" device. With that device
// uninstalled the release still succeeds, but the handle is kept, not forgotten.
TEST_F(Manager, WithoutAGraphicsDeviceTheDisplayStaysHeld)
{
    ASSERT_EQ(sdk_uninstall_device("graphics"), 0);
    me_->display = 5;
    EXPECT_EQ(AVManager_releaseDevice(me_), 0);
    EXPECT_EQ(AVManager_display(me_), 5u);
    // Takes the planted handle back, so the tear-down does not meet a display that was never
    // opened.
    me_->display = 0;
}

// The device works in two steps: ioctl only selects a command by name, and the write or read that
// follows carries it out. The written buffer is not used, so null with length 0 is enough.
TEST_F(Manager, TheGraphicsDeviceOpensAndClosesDisplayZero)
{
    SdkDeviceOps ops;
    ASSERT_EQ(sdk_device_lookup("graphics", &ops), 0);
    void* device = ops.open(nullptr, nullptr);
    ASSERT_NE(device, nullptr);
    ops.ioctl(device, "display-open");
    EXPECT_EQ(ops.write(device, nullptr, 0), 0);
    EXPECT_TRUE(recorder().has("display_open 0"));
    ops.ioctl(device, "display-handle");
    int32_t handle = 0;
    EXPECT_EQ(ops.read(device, &handle, 4), 4);
    EXPECT_EQ(handle, 9);
    // An unknown command replaces the earlier selection; if "display-handle" stayed selected, this
    // read would return 4 bytes again instead of 0.
    ops.ioctl(device, "something");
    EXPECT_EQ(ops.read(device, &handle, 4), 0);
    ops.ioctl(device, "display-close");
    ops.write(device, nullptr, 0);
    EXPECT_TRUE(recorder().has("display_close 9"));

    SdkDeviceOps table;
    std::memset(&table, 0, sizeof table);
    // The query answers 0 for a foreign name as well, so the result does not tell whether the
    // table was filled. It was zeroed beforehand to make that visible. Names match in full but
    // without regard to case: "graphic" misses, "GRAPHICS" hits.
    EXPECT_EQ(AVManager_queryGraphicsDevice("graphic", &table), 0);
    EXPECT_EQ(table.open, nullptr) << "another name leaves the table as it was";
    EXPECT_EQ(AVManager_queryGraphicsDevice("GRAPHICS", &table), 0);
    EXPECT_EQ(table.open, ops.open);
}

// ---- controls ---------------------------------------------------------------------------------

TEST_F(Manager, Code88IsRefusedOnEveryWindow)
{
    // The player window is there because controls can take another path for it than for the main
    // window; the refusal must hold on both.
    const int p = AVManager_createWindow(me_, AVM_TYPE_PLAYER, 0, nullptr, nullptr);
    for (int sample : {1, p})
        for (int code : {88, 89, 104})
            EXPECT_EQ(AVManager_ioctl(sample, code, 0), -1) << sample << " " << code;
}

// The mute and volume calls answer -1 here although they take effect, so -1 from a control does
// not mean that nothing happened. The recorder shows what was sent and the read-back shows what
// was stored.
TEST_F(Manager, MuteThenVolumeThenUnmuteSendsTheStoredVolume)
{
    Recorder& r = recorder();
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_MUTE, 1), -1);
    EXPECT_TRUE(r.has("adec_ioctl 9 1"));
    r.take();
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_VOLUME, 30), -1);
    EXPECT_TRUE(r.take().empty()) << "muted: the volume is only stored";
    uint32_t volume = 0;
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_GET_VOLUME, addr(&volume)), 0);
    EXPECT_EQ(volume, 30u);
    // Unmuting has two effects: the decoder is unmuted, and the volume stored during the mute, 30,
    // is sent to the audio output. Without the second one the output would stay at the level it
    // had before.
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_MUTE, 0), 0);
    EXPECT_TRUE(r.has("adec_ioctl 9 0"));
    EXPECT_TRUE(r.has("aout_ioctl 2 30"));
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_MUTE, 0), -1) << "already unmuted: nothing";
}

// The third argument of these codes is the address to write the result to. It has to be checked
// code by code, because for the set codes 0 is an ordinary value.
TEST_F(Manager, ReadsThroughANullPointerAnswerMinusOne)
{
    for (int code : {int(AVM_IOCTL_AUDIO_GET_MODE), int(AVM_IOCTL_AUDIO_GET_MUTE), int(AVM_IOCTL_AUDIO_GET_VOLUME),
                     int(AVM_IOCTL_AUDIO_GET_VOLUME2), int(AVM_IOCTL_AUDIO_GET_LEVEL_CTRL), int(AVM_IOCTL_GET_AV_STATUS)})
        EXPECT_EQ(AVManager_ioctl(1, code, 0), -1) << code;
    for (int code : {8, 9, 10, 11, 12, 4, 5})
        EXPECT_EQ(AVManager_windowCtl(1, code, 0), -1) << code;
    for (int code : {21, 22, 23, 24})
        EXPECT_EQ(AVManager_displayCtl(0, code, 0), -1) << code;
}

TEST_F(Manager, AvStatusAddsMediaAndFullScreen)
{
    ServicePlay s = service(7, 0x101, 0x100, 0x100);
    ASSERT_EQ(AVManager_open(1, AVM_SERVICEPLAY_DVB, &s), 0);
    // An all-zero rectangle stands for the whole screen, which is what raises the full-screen bit
    // below.
    int32_t whole[4] = {0, 0, 0, 0};
    AVManager_windowCtl(1, AVM_WINCTL_SET_LOCATION, addr(whole));
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_MEDIA_ACTIVE, 1), -1);
    uint32_t status = 0;
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_GET_AV_STATUS, addr(&status)), 0);
    // The status is a sum of bits: 3 for the opened service, with the bits 4 and 8 added for
    // active media and full screen, 15 in all.
    EXPECT_EQ(status, 3u + 4u + 8u);
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_MEDIA_ACTIVE, 0), 0);
    // Switching media off a second time must not count below zero, which the media count after it
    // confirms.
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_MEDIA_ACTIVE, 0), 0);
    EXPECT_EQ(AVManager_mediaCount(me_), 0);
}

// A setting goes two ways: it is stored for later reads and passed to the display. In the recorded
// text the second number is the porting layer's operation and the third the value, so a wrong code
// mapping shows up there.
TEST_F(Manager, DisplaySettingsAreStoredAndSentToTheDisplay)
{
    EXPECT_EQ(AVManager_displayCtl(0, AVM_DISCTL_SET_BRIGHTNESS, 70), 0);
    EXPECT_TRUE(recorder().has("display_ioctl 0 6 70"));
    uint32_t value = 0;
    EXPECT_EQ(AVManager_displayCtl(0, AVM_DISCTL_GET_BRIGHTNESS, addr(&value)), 0);
    EXPECT_EQ(value, 70u);
    EXPECT_EQ(AVManager_displayCtl(0, AVM_DISCTL_GET_SATURATION, addr(&value)), 0);
    EXPECT_EQ(value, 50u) << "saturation starts at 50";
    const std::pair<int, const char*> ops[] = {{AVM_DISCTL_SET_BACKLIGHT, "display_ioctl 0 19 1"},
                                               {AVM_DISCTL_SET_VGA_XPOSITION, "display_ioctl 0 15 1"},
                                               {AVM_DISCTL_SET_3D_FORMAT, "display_ioctl 0 24 1"}};
    for (auto [code, call] : ops) {
        AVManager_displayCtl(0, code, 1);
        EXPECT_TRUE(recorder().has(call)) << call;
    }
    EXPECT_EQ(AVManager_displayCtl(0, 99, 1), -1);
}

// While a player window plays, the hook catches settings aimed elsewhere: it stores them and
// answers -1, and the porting layer sees none of them. Reading a setting back still works during
// that time.
TEST_F(Manager, TheHookKeepsSettingsWhileAPlayerWindowPlaysAndAfterRelease)
{
    const int p = AVManager_createWindow(me_, AVM_TYPE_PLAYER, 0, nullptr, nullptr);
    recorder().take();
    EXPECT_EQ(AVManager_displayCtl(0, AVM_DISCTL_SET_HUE, 7), -1);
    EXPECT_EQ(me_->hue, 7);
    EXPECT_EQ(AVManager_windowCtl(1, AVM_WINCTL_SET_VISABLE, 1), -1);
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_VOLUME, 33), -1);
    // The volume was set on sample 1 but lands in the entry of the playing window p.
    EXPECT_EQ(window(p)->volume, 33) << "kept in the player's window";
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_VIDEO_SET_CODEC_TYPE, 4), -1);
    uint32_t codec = 0;
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_VIDEO_GET_CODEC_TYPE, addr(&codec)), 0);
    EXPECT_EQ(codec, 4u);
    EXPECT_TRUE(recorder().take().empty()) << "nothing reaches the porting layer";
    // The player stops: settings go through again.
    EXPECT_EQ(AVManager_ioctl(p, AVM_IOCTL_PLAYER_STOP, 0), -1);
    EXPECT_EQ(AVManager_displayCtl(0, AVM_DISCTL_SET_HUE, 8), 0);
    EXPECT_TRUE(recorder().has("display_ioctl 0 5 8"));

    // After a release: no window runs and no player plays.
    EXPECT_EQ(AVManager_closeSample(me_, p), 0);
    EXPECT_EQ(AVManager_releaseDevice(me_), 0);
    recorder().take();
    // The display settings live in the manager itself and are kept even now. A volume belongs to a
    // window, so with none running there is no place to keep it.
    EXPECT_EQ(AVManager_displayCtl(0, AVM_DISCTL_SET_SATURATION, 60), -1);
    EXPECT_EQ(me_->saturation, 60);
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_VOLUME, 20), -1) << "no window keeps the value";
    EXPECT_TRUE(recorder().take().empty());
}

TEST_F(Manager, PlayerWindowsAnswerThePlayerCodes)
{
    const int p = AVManager_createWindow(me_, AVM_TYPE_PLAYER, 0, nullptr, nullptr);
    uintptr_t words[2] = {1, 2};
    EXPECT_EQ(AVManager_ioctl(p, AVM_MEDIAPLAYER_PLAY, addr(words)), -1);
    EXPECT_EQ(AVManager_ioctl(p, AVM_IOCTL_PLAYER_SEEK, 5), -1);
    // The player control answers AVM_NOFOUND, not -1, for a code it does not know and for a sample
    // that is no player window. This keeps "not mine" apart from the -1 that handled player codes
    // give.
    EXPECT_EQ(AVManager_playerCtrl(p, 200, 0), AVM_NOFOUND);
    EXPECT_EQ(AVManager_playerCtrl(1, AVM_IOCTL_PLAYER_SEEK, 0), AVM_NOFOUND) << "not a player window";
    EXPECT_EQ(AVManager_playerCtrl(0, AVM_IOCTL_PLAYER_SEEK, 0), AVM_NOFOUND);
    // Closing kind 4 stops a playing player first and closes its window.
    EXPECT_EQ(AVManager_close(p, AVM_SERVICEPLAY_PLAYER, 0, 0, 0), -1) << "opened with another kind";
    uintptr_t first = 0;
    // An open of this kind returns the sample of the window, here p, where the other kinds return
    // 0. Only after it does the close accept the kind, and that close removes the window as well.
    EXPECT_EQ(AVManager_open(p, AVM_SERVICEPLAY_PLAYER, &first), p);
    EXPECT_EQ(AVManager_close(p, AVM_SERVICEPLAY_PLAYER, 0, 0, 0), 0);
    EXPECT_EQ(window(p), nullptr);
}

// Mapping a rectangle into the default area needs the size of the screen. Without one the
// rectangle passes through as given, 10 20 640 360, while the play test, which has a screen, gets
// 110 70 320 180 from the same two rectangles.
TEST_F(Manager, ALocationIsLeftUnmappedWithoutAScreenOrADefaultArea)
{
    int32_t area[4] = {100, 50, 640, 360};
    ASSERT_EQ(AVManager_windowCtl(1, AVM_WINCTL_SET_DEFAULT_LOCATION, addr(area)), 0);
    int32_t rect[4] = {10, 20, 640, 360};
    EXPECT_EQ(AVManager_windowCtl(1, AVM_WINCTL_SET_LOCATION, addr(rect)), 0);
    EXPECT_TRUE(recorder().has("window_ioctl 0 0 3 10 20 640 360")) << "no window system: no screen size";
    // This read hands back a pointer to the location, not a copy into the caller's array, so the
    // argument is the address of a pointer.
    int32_t* location = nullptr;
    EXPECT_EQ(AVManager_windowCtl(1, AVM_WINCTL_GET_LOCATION, addr(&location)), 0);
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location[0], 10);
}

// ---- volume rules -----------------------------------------------------------------------------

TEST_F(Manager, OperatorVolumeRules)
{
    // Each row is one call of AVManager_getAudioValue. Operator 2 raises 50 to 56 at level 16 but
    // leaves 0 silent; operator 0 ignores the level; operator 3 may go below zero. Operator 11
    // multiplies by 100 and stops at 10000, so 140 counts as 100. Operator 19 takes the level as a
    // percentage, 80 of 50 giving 40, except that level 0 leaves the volume as it is.
    struct Case {
        int op;
        bool levelCtrl;
        int level, volume, expected;
    } cases[] = {
        {2, false, 0, 50, 50},   {2, false, 16, 50, 56},   {2, false, 16, 0, 0},
        {12, false, 0, 50, 50},  {12, false, 10, 50, 67},  {12, false, -5, 30, 28},
        {3, false, -10, 0, -9},  {0, false, 0, 37, 37},    {0, false, 9, 37, 37},
        {11, false, 0, 40, 4000}, {11, false, 0, 140, 10000},
        {30, true, 12, 20, 20},  {30, true, 12, 0, 0},     {30, true, 12, 40, 31}, {30, false, 12, 40, 40},
        {19, false, 80, 50, 40}, {19, false, 0, 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("operator " + std::to_string(c.op) + " level " + std::to_string(c.level) + " volume " +
                     std::to_string(c.volume));
        // Choosing the operator comes first in each round. The operator 30 row without level
        // control follows rows that switched it on and still expects 40 unchanged, so that switch
        // must not carry over from round to round.
        AVManager_setOperator(me_, c.op);
        AVMwindow* w = window(1);
        // Written straight into the window, so that setting the level sends no volume and only the
        // calculation is tested.
        w->audioLevel = c.level;
        if (c.levelCtrl) {
            EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_LEVEL_CTRL, 1), 0);
        }
        EXPECT_EQ(AVManager_getAudioValue(me_, 1, c.volume), c.expected);
    }
}

// The result has three values: 1 when the parameters are taken, 0 when they don't fit together,
// and -1 when the window they need is missing.
TEST_F(Manager, BalanceParameters)
{
    EXPECT_EQ(AVManager_setAudioBalance(me_, 32, 3, 32, 3), 1);
    AVMwindow* w = window(1);
    EXPECT_FLOAT_EQ(w->volumeFactor, 0.5f);
    EXPECT_FLOAT_EQ(w->audioMiniVol, 25.0f);
    EXPECT_FLOAT_EQ(w->levelFactor, 1.5625f);
    EXPECT_EQ(AVManager_setAudioBalance(me_, 10, 1, 20, 1), 0) << "the level area outweighs the volume";
    AVManager_setOperator(me_, 11);
    EXPECT_EQ(AVManager_setAudioBalance(me_, 32, 1, 14, 2), -1) << "operator 11 asks for a player window";
}

TEST_F(Manager, SettingTheLevelWhileMediaIsActiveOnlyStoresIt)
{
    AVManager_setOperator(me_, 2);
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_VOLUME, 50), 0);
    AVManager_ioctl(1, AVM_IOCTL_MEDIA_ACTIVE, 1);
    recorder().take();
    // Under operator 2 this level would turn the volume 50 into 56, but while media is active
    // nothing may be sent.
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_LEVEL, 16), -1);
    EXPECT_TRUE(recorder().take().empty());
    AVManager_ioctl(1, AVM_IOCTL_MEDIA_ACTIVE, 0);
    // With media inactive the level takes effect at once. Level 0 leaves the volume unchanged
    // under operator 2, so exactly 50 goes to the audio output.
    EXPECT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_LEVEL, 0), 0);
    EXPECT_TRUE(recorder().has("aout_ioctl 2 50"));
}

} // namespace
