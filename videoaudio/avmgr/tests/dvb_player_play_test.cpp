// The DVB player end to end, without the manager (no CA start re-entry, so no manager lock): the simulator's porting calls with the
// real A/V player library, the transport service with the file tuner on demultiplexer 0,
// SDL's disk sound driver, and the picture read back from the X window of a private Xvfb.
// An ffmpeg-made stream (bars and a 1 kHz tone) plays from the tuner, then pushed as a
// transport stream in 1316-byte blocks, then as its bare video and audio elementary streams.
#include "av_stack.h"
#include "avmgr_dvb.h"
#include "avmgr_ifaces.h"
#include "mc_event.h"
#include "tavrix_porting.h"
#include "wbx_avplayer.h"
#include "wbx_display_porting.h"
#include "wbx_graphics.h"
#include "wbx_surface_calls.h"
#include "video_screen.h"
#include "xvfb_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libxcb.so\n"; }

namespace {

using namespace std::chrono_literals;

constexpr int kVideoPid = 0x100, kAudioPid = 0x101;
constexpr int kFrequency = 4740000;
const TavrixVideoWindowLocation kAt{100, 50, 640, 360};
constexpr const char* kSeconds = "16"; // the media's length

// Bars and a 1 kHz tone, MPEG-2 video and audio; `format` "mpegts" (with a PCR every 40 ms
// on the video PID), "mpeg2video" or "mp2" (the bare elementary streams).
bool makeMedia(const std::string& path, const char* format, const char* seconds)
{
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "lavfi", "-i", "smptebars=size=352x288:rate=25",
                                     "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", seconds};
    const std::string f = format;
    if (f != "mp2")
        args.insert(args.end(), {"-map", "0:v", "-c:v", "mpeg2video", "-threads", "1", "-g", "12", "-b:v", "1M"});
    if (f != "mpeg2video")
        args.insert(args.end(), {"-map", "1:a", "-c:a", "mp2", "-b:a", "192k"});
    if (f == "mpegts")
        args.insert(args.end(), {"-pcr_period", "40"});
    args.insert(args.end(), {"-f", f, path});
    return runProgram(args);
}

class DvbPlayerPlay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new XvfbServer;
        WbxSurfaceCalls_install();
        WbxGraphics_install();
        WbxDisplayPorting_install();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
        window_ = std::make_unique<XWindow>(server_->name(), 1280, 720);
        ASSERT_TRUE(window_->ok());
        ASSERT_TRUE(showTransparentGraphics(1280, 720));
        ASSERT_EQ(tavrix_porting_video_window_ioctl(tavrix_porting_display_open(0), 0, TAVRIX_WIN_SET_LOCATION,
                                                    const_cast<TavrixVideoWindowLocation*>(&kAt)),
                  0);

        // Long enough that a play whose first picture comes late on a loaded machine still has
        // its tone to hear after it.
        ASSERT_TRUE(makeMedia(streams_ / "bars_474.ts", "mpegts", kSeconds));
        ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
        // A sound file of its own for each start: the disk driver empties its file only when
        // the play opens the sound, so a file left by an earlier play of the same test would
        // count as sound already started, and its length as sound to wait past.
        ASSERT_TRUE(av_.start(streams_, dir_ / ("sound" + std::to_string(starts_++) + ".raw")));
        player_ = AVMDVB_new(nullptr, &frameFlags_, 0);
        ASSERT_NE(player_, nullptr);
        ASSERT_EQ(AVMDVB_enableDevice(player_), 0);
        ASSERT_GT(player_->demux, 0) << "the shared demux is demultiplexer 0 of the transport service";
    }

    void TearDown() override
    {
        if (player_)
            AVMDVB_delete(player_);
        av_.stop();
        event_manager_finalize();
        tavrix_porting_graphics_finalize();
        window_.reset();
    }

    ServicePlay service() const
    {
        ServicePlay s;
        std::memset(&s, 0, sizeof s);
        s.transportType = 1;
        s.frequency = kFrequency;
        s.serviceId = 1;
        s.serviceType = 1;
        s.videoPid = kVideoPid;
        s.audioPid = kAudioPid;
        s.pcrPid = kVideoPid;
        s.videoType = 2; // MPEG-2
        s.audioType = 1; // MPEG audio
        s.audioMode = 0;
        s.pmtPid = 0x1000;
        return s;
    }

    ::testing::AssertionResult barsIn(const TavrixVideoWindowLocation& r) { return ::barsIn(*window_, r); }
    bool waitForBars() { return ::waitForBars(*window_, kAt); }
    bool waitForBlank() { return ::waitForBlank(*window_, kAt); }

    // Pushes a file through the player in 1316-byte blocks; a refused block (-1) or a part
    // taken is pushed again until all is in.
    bool pushFile(const std::string& path, int streamKind)
    {
        const tsw::Bytes bytes = readFile(path);
        size_t at = 0;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (at < bytes.size()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            const size_t n = std::min<size_t>(1316, bytes.size() - at);
            const AvmIpDataRecord record{0, 0, bytes.data() + at, n};
            const int r = AVMDVB_playIpService(player_, &record, streamKind);
            if (r < 0) {
                std::this_thread::sleep_for(2ms); // busy: the same block again
                continue;
            }
            at += streamKind == 3 ? static_cast<size_t>(r) : n;
        }
        return true;
    }

    // One tuned play: the bars and the tone (heard for `listenSeconds`), then closed with the
    // last frame kept.
    void playTuned(double listenSeconds = 3.0)
    {
        ASSERT_TRUE(av_.tune(kFrequency));
        ServicePlay s = service();
        ASSERT_EQ(AVMDVB_openService(player_, &s), 0);
        ASSERT_TRUE(waitForBars()) << barsIn(kAt);
        ASSERT_TRUE(av_.soundStarted()) << "no sound device";
        AvStack::expectTone(av_.listen(listenSeconds), 1000.0);
        ASSERT_EQ(AVMDVB_closeService(player_, 1, 1, 1), 0);
    }
    // The stream pushed as a transport stream in 1316-byte blocks.
    void playPushedTs(double listenSeconds = 2.0)
    {
        AvmIpServiceRecord ip{};
        ip.videoPid = kVideoPid;
        ip.audioPid = kAudioPid;
        ip.pcrPid = kVideoPid;
        ip.videoStreamType = 2;
        ip.audioStreamType = 1;
        ip.streamType = AVMDVB_STREAM_TS;
        ASSERT_EQ(AVMDVB_openIpService(player_, &ip), 0);
        std::thread pusher([&] { EXPECT_TRUE(pushFile(streams_ / "bars_474.ts", 3)); });
        // The sound is heard while the pushed media plays (16 s): on a loaded machine the
        // picture can take long enough to be found that the tone has ended by then, while the
        // last picture stays shown.
        EXPECT_TRUE(av_.soundStarted()) << "no sound device";
        AvStack::expectTone(av_.listen(listenSeconds), 1000.0);
        EXPECT_TRUE(waitForBars()) << barsIn(kAt);
        pusher.join();
        EXPECT_EQ(AVMDVB_closeIpService(player_, 1, 1, 1), 0);
    }
    // Its bare video and audio elementary streams pushed into the decoders.
    void playPushedEs(double listenSeconds = 2.0)
    {
        ASSERT_TRUE(makeMedia(streams_ / "bars.m2v", "mpeg2video", kSeconds));
        ASSERT_TRUE(makeMedia(streams_ / "tone.mp2", "mp2", kSeconds));
        AvmIpServiceRecord ip{};
        ip.videoStreamType = 2;
        ip.audioStreamType = 1;
        ip.streamType = 0; // elementary streams
        ASSERT_EQ(AVMDVB_openIpService(player_, &ip), 0);
        std::thread video([&] { EXPECT_TRUE(pushFile(streams_ / "bars.m2v", 1)); });
        std::thread audio([&] { EXPECT_TRUE(pushFile(streams_ / "tone.mp2", 0)); });
        EXPECT_TRUE(av_.soundStarted()) << "no sound device";
        AvStack::expectTone(av_.listen(listenSeconds), 1000.0);
        EXPECT_TRUE(waitForBars()) << barsIn(kAt);
        video.join();
        audio.join();
        EXPECT_EQ(AVMDVB_closeIpService(player_, 1, 1, 1), 0);
    }

    static XvfbServer* server_;
    std::unique_ptr<XWindow> window_;
    TempDir streams_;
    TempDir dir_;
    AvStack av_;
    // The frame flags a manager would share: keep the last frame by default.
    uint32_t frameFlags_ = AVM_FRAME_LAST_FRAME_GLOBLE | AVM_FRAME_LAST_FRAME;
    AVMDVB* player_ = nullptr;
    int starts_ = 0;
};

XvfbServer* DvbPlayerPlay::server_ = nullptr;

TEST_F(DvbPlayerPlay, ATunedServicePlaysBarsAndToneAndCloseKeepsOrBlanksThePicture)
{
    playTuned();
    if (HasFatalFailure())
        return;

    // Closed with the last frame kept (the manager's default): the bars stay.
    ASSERT_EQ(tavrix_porting_graphics_osd_update(0, 0, 0, 0), 0);
    ASSERT_TRUE(waitUntil([] { return WbxGraphics_pendingPresents() == 0; }));
    EXPECT_TRUE(barsIn(kAt));

    // Played again, then closed with the last frame cleared: the picture goes.
    ServicePlay s = service();
    ASSERT_EQ(AVMDVB_openService(player_, &s), 0);
    ASSERT_TRUE(waitForBars());
    ASSERT_EQ(AVMDVB_ioctrl(player_, AVM_IOCTL_VIDEO_SET_LAST_FRAME_GLOBAL, 0), 0);
    ASSERT_EQ(AVMDVB_closeService(player_, 1, 1, 1), 0);
    EXPECT_TRUE(waitForBlank());
    EXPECT_FALSE(barsIn(kAt));
}

TEST_F(DvbPlayerPlay, ATransportStreamPushedInBlocksPlays) { playPushedTs(); }

TEST_F(DvbPlayerPlay, ElementaryStreamsPushedIntoTheDecodersPlay) { playPushedEs(); }

// A box that runs for hours plays one service after another: each play here brings the stack
// down and up again, so the library is unloaded and loaded ten times in this process, and the
// graphics layer is made anew over memory the earlier plays freed. The tone of each play is
// checked over a second (two windows past its first half second): the single plays above
// listen longer.
TEST_F(DvbPlayerPlay, TenPlaysInOneProcessEachShowTheBarsAndPlayTheTone)
{
    constexpr double kListen = 1.5;
    for (int play = 0; play < 10; ++play) {
        SCOPED_TRACE("play " + std::to_string(play + 1));
        if (play > 0) {
            TearDown();
            SetUp();
            ASSERT_FALSE(HasFatalFailure());
        }
        switch (play % 3) {
        case 0: playTuned(kListen); break;
        case 1: playPushedTs(kListen); break;
        default: playPushedEs(kListen); break;
        }
        ASSERT_FALSE(HasFailure());
    }
}

} // namespace
