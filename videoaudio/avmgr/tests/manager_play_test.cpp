// A transport stream played through the AV manager, in one process under Xvfb: the graphics
// device and the window system as the window demo's stage brings them up, the simulator's
// porting calls with the real A/V player library, SDL's disk sound driver, the transport
// service and the file tuner. The test plays the DVB core's part: it tunes the frequency
// mapped to an ffmpeg-made stream with two programmes (bars and a 1 kHz tone; a colour field
// and a 2 kHz tone) and opens them through the "avmgr" table.
#include "av_stack.h"
#include "avmgr.h"
#include "sdk_module.h"
#include "tavrix_porting.h"
#include "video_screen.h"
#include "wbx_graphics.h"
#include "window_demo/window_stage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libxcb.so\n"; }

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kKey = 0x7F8F3F;
constexpr uint32_t kField = 0x2040C0; // the second programme's colour field
constexpr int kFrequency = 4740000;

bool makeTwoProgrammes(const std::string& path)
{
    return runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                       "-f", "lavfi", "-i", "smptebars=size=352x288:rate=25",
                       "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                       "-f", "lavfi", "-i", "color=c=0x2040C0:size=352x288:rate=25",
                       "-f", "lavfi", "-i", "sine=frequency=2000:sample_rate=48000", "-t", "10",
                       "-map", "0:v", "-map", "1:a", "-map", "2:v", "-map", "3:a",
                       "-c:v", "mpeg2video", "-threads", "1", "-g", "12", "-b:v", "1M", "-c:a", "mp2", "-b:a", "192k",
                       "-streamid", "0:256", "-streamid", "1:257", "-streamid", "2:512", "-streamid", "3:513",
                       "-program", "program_num=1:title=Bars:st=0:st=1",
                       "-program", "program_num=2:title=Field:st=2:st=3",
                       "-pcr_period", "40", "-f", "mpegts", path});
}

class ManagerPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
        ASSERT_TRUE(makeTwoProgrammes(streams_ / "two_474.ts"));
        ASSERT_TRUE(stage_.start(server_.name(), std::filesystem::path(root_.path) / "root", "debug-avmgr-level = 7\n"));
        // The stage hides the video screen; here the video shows under the windows.
        WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), true);
        ASSERT_TRUE(av_.start(streams_, root_ / "sound.raw"));
        ASSERT_EQ(AVManager_initialize(), 1);
        ASSERT_EQ(AVManager_start(), 1);
        me_ = AVManager_getHandle();
        ASSERT_NE(me_, nullptr);
        ASSERT_TRUE(av_.tune(kFrequency)); // the DVB core's part
    }
    void TearDown() override
    {
        AVManager_finalize();
        av_.stop();
        stage_.stop();
    }

    bool fieldIn(const TavrixVideoWindowLocation& r)
    {
        return near(window().pixel(r.x + r.width / 2, r.y + r.height / 2), kField, 40) &&
               near(window().pixel(r.x + r.width / 4, r.y + r.height / 4), kField, 40);
    }
    XWindow& window() { return stage_.tv(); }

    XvfbServer server_;
    TempDir root_;
    TempDir streams_;
    WindowStage stage_;
    AvStack av_;
    AVManager* me_ = nullptr;
};

TEST_F(ManagerPlay, TwoProgrammesPlayThroughTheTableWithVolumeMuteAndTheLastFrame)
{

    // Programme 1 by its PIDs, placed inside a default area of the screen.
    AvmAvRecord av{};
    av.videoPid = 0x100;
    av.audioPid = 0x101;
    av.pcrPid = 0x100;
    av.videoType = 2;
    av.audioType = 1;
    av.hasVideo = av.hasAudio = 1;
    ASSERT_EQ(AVManager_open(1, AVM_SERVICEPLAY_AV, &av), 0);
    int32_t area[4] = {100, 50, 640, 360};
    ASSERT_EQ(AVManager_windowCtl(1, AVM_WINCTL_SET_DEFAULT_LOCATION, reinterpret_cast<uintptr_t>(area)), 0);
    int32_t rect[4] = {10, 20, 640, 360};
    ASSERT_EQ(AVManager_windowCtl(1, AVM_WINCTL_SET_LOCATION, reinterpret_cast<uintptr_t>(rect)), 0);
    EXPECT_EQ(rect[0], 110);
    EXPECT_EQ(rect[1], 70);
    EXPECT_EQ(rect[2], 320);
    EXPECT_EQ(rect[3], 180);
    const TavrixVideoWindowLocation at{110, 70, 320, 180};
    ASSERT_TRUE(waitForBars(window(), at)) << barsIn(window(), at);
    for (auto [x, y] : {std::pair{50, 25}, std::pair{1000, 600}, std::pair{500, 300}})
        EXPECT_TRUE(near(window().pixel(x, y), kKey)) << x << "," << y << ": " << std::hex << window().pixel(x, y);
    ASSERT_TRUE(av_.soundStarted()) << "no sound device";
    AvStack::expectTone(av_.listen(2.0), 1000.0);

    // Programme 2 as a DVB service: picture and sound switch.
    ServicePlay s;
    std::memset(&s, 0, sizeof s);
    s.transportType = 1;
    s.frequency = kFrequency;
    s.serviceId = 2;
    s.serviceType = 1;
    s.videoPid = 0x200;
    s.audioPid = 0x201;
    s.pcrPid = 0x200;
    s.videoType = 2;
    s.audioType = 1;
    ASSERT_EQ(AVManager_open(1, AVM_SERVICEPLAY_DVB, &s), 0);
    ASSERT_TRUE(waitUntil([&] { return fieldIn(at); }, 90s)) << std::hex << window().pixel(at.x + at.width / 2, at.y + at.height / 2);
    AvStack::expectTone(av_.listen(2.0), 2000.0);

    // Volume 0 and mute silence the sound; unmute gives the stored volume back.
    ASSERT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_VOLUME, 0), 0);
    AvStack::expectSilence(av_.listen(2.0));
    ASSERT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_VOLUME, 100), 0);
    AvStack::expectTone(av_.listen(2.0), 2000.0);
    ASSERT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_MUTE, 1), -1);
    AvStack::expectSilence(av_.listen(2.0));
    ASSERT_EQ(AVManager_ioctl(1, AVM_IOCTL_AUDIO_SET_MUTE, 0), 0);
    AvStack::expectTone(av_.listen(2.0), 2000.0);

    // Closing keeps the last picture (the default) ...
    ASSERT_EQ(AVManager_close(1, AVM_SERVICEPLAY_DVB, 1, 1, 1), 0);
    ASSERT_EQ(tavrix_porting_graphics_osd_update(0, 0, 0, 0), 0);
    ASSERT_TRUE(waitUntil([] { return WbxGraphics_pendingPresents() == 0; }));
    EXPECT_TRUE(fieldIn(at));
    // ... and with last frame 0 blanks it.
    ASSERT_EQ(AVManager_open(1, AVM_SERVICEPLAY_DVB, &s), 0);
    ASSERT_EQ(AVManager_ioctl(1, AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL, 0), 0);
    ASSERT_EQ(AVManager_close(1, AVM_SERVICEPLAY_DVB, 1, 1, 1), 0);
    EXPECT_TRUE(waitUntil([&] { return !fieldIn(at); }, 60s));

    // Finalise closes the decoders and channels and unregisters the table.
    EXPECT_EQ(AVManager_finalize(), 1);
    void* table = nullptr;
    EXPECT_EQ(sdk_queryModule("avmgr", &table), 0);
    EXPECT_EQ(AVManager_getHandle(), nullptr);
}

} // namespace
