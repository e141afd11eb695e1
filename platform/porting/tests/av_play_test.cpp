// Picture and sound from the file tuner through the porting calls, with the real A/V player
// library: ffmpeg-made streams in the file tuner's folder, the demultiplexer's video, audio
// and PCR channels, both decoders started; the picture read back from the X window of a
// private Xvfb, the sound from what SDL's disk driver wrote.
#include <gtest/gtest.h>

#include "avplayer_api.h"
#include "porting_session.h"
#include "tavrix_porting.h"
#include "wbx_av_porting.h"
#include "wbx_avplayer.h"
#include "wbx_display_porting.h"
#include "wbx_graphics.h"
#include "wbx_sound.h"
#include "wbx_surface_calls.h"
#include "video_screen.h"
#include "xvfb_window.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libxcb.so\n"; }
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() { return "race:swrast_dri.so\n"; }

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr uint32_t kKey = 0x7F8F3F;
constexpr int kVideoPid = 0x100, kAudioPid = 0x101;

// Bars and a 1 kHz tone, MPEG-2 video and audio, a PCR every 40 ms; the stream says its bars
// are BT.601 (an HD picture that says nothing is taken as BT.709).
bool makeStream(const std::string& path, const char* size, const char* seconds)
{
    return runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                       "-f", "lavfi", "-i", std::string("smptebars=size=") + size + ":rate=25",
                       "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", seconds,
                       "-map", "0:v", "-map", "1:a", "-c:v", "mpeg2video", "-threads", "1", "-g", "12", "-b:v", "3M", "-colorspace", "bt470bg",
                       "-c:a", "mp2", "-b:a", "192k", "-pcr_period", "40", "-f", "mpegts", path});
}

void* arg(intptr_t v) { return reinterpret_cast<void*>(v); }

// A session of the tuner, demultiplexer and decoder calls over the file tuner's folder.
class AvSession {
public:
    AvSession(const TempDir& streams, const std::string& soundFile)
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY"); // real time
        WbxAvPorting_install();
        session_ = std::make_unique<PortingSession>(
            "avplayer.library = " + std::string(AVPLAYER_LIBRARY) + "\n"
            "transport.interface = 1\n"
            "transport.interface[0].device = FILELIST\n"
            "transport.interface[0].type = cable\n"
            "transport.interface[0].path = " + streams.path + "\n");
    }
    ~AvSession()
    {
        tavrix_porting_vdec_close(WBX_VDEC_HANDLE);
        tavrix_porting_adec_close(WBX_ADEC_HANDLE);
        tavrix_porting_vdec_exit();
        tavrix_porting_adec_exit();
        session_.reset();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    // Tunes to `frequency` (a file of the folder whose name holds it) and starts the decoders
    // on demultiplexer 1's video, audio and PCR channels.
    void play(int frequency)
    {
        ASSERT_TRUE(WbxAvPlayer_isLoaded());
        ASSERT_EQ(tavrix_porting_tuner_open(0), 1);
        demux_ = tavrix_porting_demux_open(0);
        ASSERT_EQ(demux_, 1);
        ASSERT_EQ(tavrix_porting_demux_ioctl(demux_, TAVRIX_DEMUX_SET_SOURCE, arg(TAVRIX_DEMUX_SOURCE_DEVICE)), 0);
        tune(frequency);
        const std::pair<int, int> channels[] = {{2, kVideoPid}, {3, kAudioPid}, {4, kVideoPid}};
        for (auto [type, pid] : channels) {
            const int channel = tavrix_porting_demux_channel_create(demux_, 4096, type);
            ASSERT_GT(channel, 0);
            ASSERT_EQ(tavrix_porting_demux_channel_set_pid(demux_, channel, pid), 0);
            ASSERT_EQ(tavrix_porting_demux_channel_start(demux_, channel), 0);
        }
        ASSERT_EQ(tavrix_porting_vdec_open(0), WBX_VDEC_HANDLE);
        ASSERT_EQ(tavrix_porting_adec_open(0), WBX_ADEC_HANDLE);
        ASSERT_EQ(tavrix_porting_vdec_ioctl(WBX_VDEC_HANDLE, TAVRIX_VDEC_SET_SOURCE, arg(0)), 0);
        ASSERT_EQ(tavrix_porting_adec_ioctl(WBX_ADEC_HANDLE, TAVRIX_ADEC_SET_SOURCE, arg(0)), 0);
        ASSERT_EQ(tavrix_porting_vdec_ioctl(WBX_VDEC_HANDLE, TAVRIX_VDEC_START, arg(0)), 0);
        ASSERT_EQ(tavrix_porting_adec_ioctl(WBX_ADEC_HANDLE, TAVRIX_ADEC_START, arg(0)), 0);
    }

    void tune(int frequency)
    {
        const TavrixTunerDelivery d = cableDelivery(frequency);
        ASSERT_EQ(tavrix_porting_tuner_lock(1, &d), 0);
        ASSERT_TRUE(waitUntil([] { return tavrix_porting_tuner_get_status(1) == 1; }));
    }

private:
    std::unique_ptr<PortingSession> session_;
    int demux_ = 0;
};

// Pushes a file to the media player through op 7 in 1316-byte blocks at the stream's own
// rate (a second ahead of it), again when the player's queue is full.
class MediaPusher {
public:
    MediaPusher(const std::string& path, double seconds) : bytes_(readFile(path))
    {
        thread_ = std::thread([this, seconds] { run(seconds); });
    }
    ~MediaPusher()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void run(double seconds)
    {
        const double rate = static_cast<double>(bytes_.size()) / seconds;
        const auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < bytes_.size() && !stop_;) {
            const double due = static_cast<double>(at) / rate - 1.0;
            const size_t n = std::min<size_t>(1316, bytes_.size() - at);
            TavrixDataRecord record{0, 0, bytes_.data() + at, n};
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= due &&
                WinPorting_media_ioctl(WBX_MEDIA_HANDLE, WBX_MEDIA_OP_PUSH, &record) == 0)
                at += n;
            else
                std::this_thread::sleep_for(5ms);
        }
    }

    const tsw::Bytes bytes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int32_t mediaValue(int op)
{
    int32_t value = -1;
    EXPECT_EQ(WinPorting_media_ioctl(WBX_MEDIA_HANDLE, op, &value), 0) << op;
    return value;
}

constexpr int kOpGetStatus = 1, kOpGetPosition = 3, kOpDisLocation = 3006;

// ---- the picture -------------------------------------------------------------------------

class AvPicture : public ::testing::Test {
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
    }
    void TearDown() override
    {
        av_.reset();
        tavrix_porting_graphics_finalize();
        window_.reset();
    }

    ::testing::AssertionResult barsIn(const TavrixVideoWindowLocation& r) { return ::barsIn(*window_, r); }
    bool waitForBars(const TavrixVideoWindowLocation& r) { return ::waitForBars(*window_, r); }
    // Puts the video window of display 0 at r.
    static bool placeVideo(const TavrixVideoWindowLocation& r)
    {
        return tavrix_porting_video_window_ioctl(tavrix_porting_display_open(0), 0, TAVRIX_WIN_SET_LOCATION,
                                                 const_cast<TavrixVideoWindowLocation*>(&r)) == 0;
    }

    static XvfbServer* server_;
    std::unique_ptr<XWindow> window_;
    std::unique_ptr<AvSession> av_;
    TempDir dir_;
};

XvfbServer* AvPicture::server_ = nullptr;

TEST_F(AvPicture, BarsFromTheTunerInsideTheVideoWindowAndTheStopsBlankOrKeep)
{
    TempDir streams;
    ASSERT_TRUE(makeStream(streams / "bars_474.ts", "720x576", "6"));
    ASSERT_TRUE(makeStream(streams / "small_482.ts", "352x288", "6"));
    av_ = std::make_unique<AvSession>(streams, dir_ / "sound.raw");
    const TavrixVideoWindowLocation at{100, 50, 640, 360};
    ASSERT_TRUE(placeVideo(at));
    av_->play(4740000);

    ASSERT_TRUE(waitForBars(at)) << barsIn(at);
    // The library's own counts, through the binding: the pictures shown on its clock since the
    // start, when the first came, and the stream's frame rate.
    AvStats stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(WbxAvPlayer_getStats(&stats), 0);
    EXPECT_EQ(stats.size, sizeof stats);
    EXPECT_GT(stats.shown, 0u);
    EXPECT_GT(stats.firstPictureUs, 0);
    EXPECT_EQ(stats.frameRateMilli, 25000);
    EXPECT_EQ(WbxAvPlayer_getStats(nullptr), -1);
    WbxSurface* video = WbxGraphics_getShownSurface(1);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 720);
    EXPECT_EQ(video->height, 576);
    for (auto [x, y] : {std::pair{50, 25}, std::pair{1000, 600}, std::pair{760, 200}, std::pair{300, 430}})
        EXPECT_TRUE(near(window_->pixel(x, y), kKey)) << x << "," << y << ": " << std::hex << window_->pixel(x, y);

    // A stream of another frame size: the screen follows it, the bars stay in the rectangle.
    av_->tune(4820000);
    ASSERT_TRUE(waitUntil([&] { return video->width == 352 && video->height == 288; }, 90s))
        << video->width << "x" << video->height;
    ASSERT_TRUE(waitForBars(at)) << barsIn(at);
    EXPECT_TRUE(near(window_->pixel(50, 25), kKey)) << std::hex << window_->pixel(50, 25);

    // Stopping with "last frame" keeps the picture.
    ASSERT_EQ(tavrix_porting_vdec_ioctl(WBX_VDEC_HANDLE, TAVRIX_VDEC_STOP, arg(TAVRIX_VDEC_LAST_FRAME)), 0);
    ASSERT_EQ(tavrix_porting_graphics_osd_update(0, 0, 0, 0), 0);
    ASSERT_TRUE(waitUntil([] { return WbxGraphics_pendingPresents() == 0; }));
    EXPECT_TRUE(barsIn(at));

    // Stopping with "blank" takes it away.
    ASSERT_EQ(tavrix_porting_vdec_ioctl(WBX_VDEC_HANDLE, TAVRIX_VDEC_START, arg(0)), 0);
    ASSERT_TRUE(waitForBars(at));
    ASSERT_EQ(tavrix_porting_vdec_ioctl(WBX_VDEC_HANDLE, TAVRIX_VDEC_STOP, arg(TAVRIX_VDEC_BLANK)), 0);
    // The cleared video screen: one colour where the bars were.
    EXPECT_TRUE(waitForBlank(*window_, at));
    EXPECT_FALSE(barsIn(at));
}

// The media player takes the outputs from the playing decoders, plays a pushed stream in
// the rectangle "DisLocation" gives, blanks at stop, and gives the outputs back at close.
TEST_F(AvPicture, TheMediaPlayerTakesTheOutputsAndPlaysWhereItsLocationPutsIt)
{
    TempDir streams;
    ASSERT_TRUE(makeStream(streams / "bars_474.ts", "352x288", "30"));
    ASSERT_TRUE(makeStream(dir_ / "pushed.ts", "720x576", "30"));
    av_ = std::make_unique<AvSession>(streams, dir_ / "sound.raw");
    const TavrixVideoWindowLocation corner{860, 460, 320, 180}, at{100, 50, 640, 360};
    ASSERT_TRUE(placeVideo(corner));
    av_->play(4740000);
    ASSERT_TRUE(waitForBars(corner)) << barsIn(corner);

    ASSERT_EQ(WinPorting_media_open(0, 0), WBX_MEDIA_HANDLE);
    ASSERT_EQ(WinPorting_media_ioctl(WBX_MEDIA_HANDLE, kOpDisLocation, const_cast<TavrixVideoWindowLocation*>(&at)), 0);
    ASSERT_EQ(WinPorting_media_play(WBX_MEDIA_HANDLE, 0), 0);
    {
        MediaPusher pusher(dir_ / "pushed.ts", 30);
        ASSERT_TRUE(waitForBars(at)) << barsIn(at);
        EXPECT_EQ(mediaValue(kOpGetStatus), 1);
        WbxSurface* video = WbxGraphics_getShownSurface(1);
        ASSERT_NE(video, nullptr);
        EXPECT_TRUE(waitUntil([&] { return video->width == 720 && video->height == 576; }));
        EXPECT_TRUE(near(window_->pixel(50, 25), kKey)) << std::hex << window_->pixel(50, 25);
        EXPECT_TRUE(near(window_->pixel(1000, 600), kKey)) << "the old rectangle is left";
        ASSERT_EQ(WinPorting_media_stop(), 0);
    }
    EXPECT_TRUE(waitForBlank(*window_, at));
    EXPECT_EQ(mediaValue(kOpGetStatus), 0);
    ASSERT_EQ(WinPorting_media_close(), 0);

    // The decoders' next start plays again.
    ASSERT_EQ(tavrix_porting_vdec_ioctl(WBX_VDEC_HANDLE, TAVRIX_VDEC_START, arg(0)), 0);
    ASSERT_EQ(tavrix_porting_adec_ioctl(WBX_ADEC_HANDLE, TAVRIX_ADEC_START, arg(0)), 0);
    EXPECT_TRUE(waitForBars(at)) << barsIn(at);
}

// One H.264 stream on the tuner's PIDs whose picture size changes every half second, 20 times in
// a cycle of five sizes (each piece with its own parameter sets and key frame, joined by
// ffmpeg's concatenation, which keeps the PIDs and carries the stamps on), each size in a
// colour of its own. Every new size shows, and the sizes share one video surface whose
// buffer stays that of the largest picture: nothing is left behind by a change.
TEST_F(AvPicture, TwentySizeChangesInOneStreamEachShowAndKeepOneVideoSurface)
{
    struct Piece {
        const char* size;
        uint32_t colour;
    };
    const Piece pieces[5] = {{"720x576", 0xC04020}, {"1280x720", 0x2040C0}, {"1920x1080", 0x20C040},
                             {"960x540", 0xC0C020}, {"352x288", 0xC020C0}};
    const std::vector<int> order = {0, 1, 2, 3, 4, 0, 2, 4, 1, 3, 0, 3, 1, 4, 2, 0, 4, 3, 2, 1, 3};
    TempDir streams;
    {
        std::ofstream list(dir_ / "pieces.txt");
        for (int k = 0; k < 5; ++k) {
            char colour[80];
            std::snprintf(colour, sizeof colour, "color=c=0x%06X:size=%s:rate=25", pieces[k].colour, pieces[k].size);
            const std::string piece = dir_ / ("piece" + std::to_string(k) + ".ts");
            ASSERT_TRUE(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", colour,
                                    "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "0.5",
                                    "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-threads", "1", "-preset", "veryfast", "-g", "25",
                                    "-pix_fmt", "yuv420p", "-colorspace", "bt470bg", "-c:a", "mp2", "-f", "mpegts",
                                    piece}))
                << pieces[k].size;
        }
        // The cycle twice: the 20 changes are watched without waiting for the file's loop.
        for (int twice = 0; twice < 2; ++twice)
            for (int k : order)
                list << "file '" << (dir_ / ("piece" + std::to_string(k) + ".ts")) << "'\n";
    }
    ASSERT_TRUE(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                            dir_ / "pieces.txt", "-c", "copy", "-f", "mpegts", streams / "sizes_474.ts"}));
    av_ = std::make_unique<AvSession>(streams, dir_ / "sound.raw");
    const TavrixVideoWindowLocation whole{0, 0, 1280, 720};
    ASSERT_TRUE(placeVideo(whole));
    av_->play(4740000);

    // The colours in the order the window shows them, repeats left out, from wherever the
    // play has got to when the first is read: they must follow the cycle through 20 changes.
    std::vector<int> seen;
    WbxSurface* video = nullptr;
    int32_t screens = 0;
    bool oneSurface = true;
    waitUntil([&] {
        const uint32_t p = window_->pixel(640, 360);
        for (int k = 0; k < 5; ++k)
            if (near(p, pieces[k].colour, 40) && (seen.empty() || seen.back() != k)) {
                seen.push_back(k);
                if (!video) {
                    video = WbxGraphics_getShownSurface(1);
                    screens = WbxGraphics_getScreenCount();
                }
                oneSurface = oneSurface && WbxGraphics_getShownSurface(1) == video &&
                             WbxGraphics_getScreenCount() == screens;
            }
        return seen.size() >= order.size();
    }, 180s);
    const size_t cycle = order.size();
    bool follows = false;
    for (size_t from = 0; from < cycle && !follows && seen.size() == order.size(); ++from) {
        follows = true;
        for (size_t i = 0; i < seen.size(); ++i)
            follows = follows && seen[i] == order[(from + i) % cycle];
    }
    EXPECT_TRUE(follows) << ::testing::PrintToString(seen);
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(oneSurface) << "a size change made a new video surface or screen";
    EXPECT_EQ(int64_t{video->capWidth} * video->capHeight, 1920 * 1080) << video->capWidth << "x" << video->capHeight;
}

// The last release of the binding while the tuner feeds and both decoders decode: it waits
// for the calls under way, finalises (which joins the decoding threads) and only then
// unloads the library; the next session loads it afresh and plays. Three times over, as a
// box does between services.
TEST_F(AvPicture, TheLastReleaseWhileTheDecodersRunUnloadsAndTheNextSessionPlays)
{
    TempDir streams;
    ASSERT_TRUE(makeStream(streams / "bars_474.ts", "720x576", "20"));
    const TavrixVideoWindowLocation at{100, 50, 640, 360};
    for (int round = 0; round < 3; ++round) {
        av_ = std::make_unique<AvSession>(streams, dir_ / "sound.raw");
        ASSERT_TRUE(placeVideo(at));
        av_->play(4740000);
        ASSERT_TRUE(waitForBars(at)) << "round " << round << ": " << barsIn(at);
        AvStats before{};
        before.size = sizeof before;
        ASSERT_EQ(WbxAvPlayer_getStats(&before), 0);
        // Still decoding: more pictures are shown while the tuner feeds.
        ASSERT_TRUE(waitUntil([&] {
            AvStats now{};
            now.size = sizeof now;
            return WbxAvPlayer_getStats(&now) == 0 && now.shown > before.shown + 5;
        }));
        av_.reset();
        EXPECT_FALSE(WbxAvPlayer_isLoaded()) << "round " << round;
    }
}

// ---- the sound ---------------------------------------------------------------------------

class AvSound : public ::testing::Test {
protected:
    // Seconds of sound the disk driver has written.
    double written() const
    {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(soundFile_, ec);
        return ec ? 0.0 : static_cast<double>(bytes) / 4 / 44100;
    }
    // Waits until `seconds` more sound have been written; the time it was at before.
    double runFor(double seconds)
    {
        const double from = written();
        EXPECT_TRUE(waitUntil([&] { return written() >= from + seconds; }, 120s));
        return from;
    }
    json check(double start, double end)
    {
        const std::string cmd = std::string(AUDIO_CHECK_TOOL) + " " + soundFile_ + " --start " +
                                std::to_string(start) + " --end " + std::to_string(end) + " --window 0.5";
        FILE* pipe = popen(cmd.c_str(), "r");
        std::string text;
        char buffer[4096];
        while (pipe && fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        if (pipe) {
            EXPECT_EQ(pclose(pipe), 0) << cmd;
        }
        json report = json::parse(text, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << cmd << "\n" << text;
        return report;
    }

    TempDir dir_;
    std::string soundFile_ = dir_ / "sound.raw";
};

TEST_F(AvSound, TheToneReachesTheDecoderVoiceAndTheOutputVolumeSetsIt)
{
    TempDir streams;
    ASSERT_TRUE(makeStream(streams / "tone_474.ts", "352x288", "30"));
    auto av = std::make_unique<AvSession>(streams, soundFile_);
    av->play(4740000);
    ASSERT_TRUE(waitUntil([&] { return written() > 0; }, 120s)) << "no sound device";
    // Phases of two seconds each; the first half second of each is left out of the check.
    struct Phase {
        intptr_t volume;
        bool heard;
        double start = 0, end = 0;
    };
    Phase phases[] = {{-1, true}, {0, false}, {100, true}, {-9, false}, {10000, true}};
    runFor(1.5); // the decoders start
    for (Phase& p : phases) {
        if (p.volume != -1) {
            ASSERT_EQ(tavrix_porting_aout_ioctl(0, TAVRIX_AOUT_SET_VOLUME, arg(p.volume)), 0);
        }
        p.start = runFor(2.0);
        p.end = written();
    }
    av.reset(); // the sound file is complete once the voice is closed
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.volume);
        const json report = check(p.start + 0.5, p.end);
        if (p.heard) {
            EXPECT_GT(report["rms_db"].get<double>(), -35.0) << report.dump();
            for (const json& w : report["windows"]) {
                EXPECT_NEAR(w["freq"].get<double>(), 1000.0, 15.0) << report.dump();
            }
        } else {
            EXPECT_LT(report["rms_db"].get<double>(), -80.0) << report.dump();
        }
    }
    WbxAvPlayer_setVoiceVolume(100);
}

// A stream pushed to the media player: its tone is heard, pause silences it and holds the
// position, resume brings it back; the position runs with the sound.
TEST_F(AvSound, TheMediaPlayerPlaysThePushedToneAndPauseHoldsItAndThePosition)
{
    TempDir streams;
    ASSERT_TRUE(makeStream(dir_ / "tone.ts", "352x288", "30"));
    auto av = std::make_unique<AvSession>(streams, soundFile_);
    ASSERT_EQ(WinPorting_media_open(0, 0), WBX_MEDIA_HANDLE);
    ASSERT_EQ(WinPorting_media_play(WBX_MEDIA_HANDLE, 0), 0);
    double playing[2] = {}, paused[2] = {}, resumed[2] = {};
    {
        MediaPusher pusher(dir_ / "tone.ts", 30);
        ASSERT_TRUE(waitUntil([&] { return written() > 0; }, 120s)) << "no sound device";
        runFor(1.5);
        // The position over five seconds of sound (the 100 ms allowed is the reads' spread, not
        // a share of the window).
        const int32_t p0 = mediaValue(kOpGetPosition);
        playing[0] = written();
        runFor(5.0);
        const int32_t p1 = mediaValue(kOpGetPosition);
        playing[1] = written();
        EXPECT_NEAR(p1 - p0, (playing[1] - playing[0]) * 1000, 100) << p0 << " .. " << p1;

        ASSERT_EQ(WinPorting_media_pause(), 0);
        EXPECT_EQ(mediaValue(kOpGetStatus), 2);
        const int32_t held = mediaValue(kOpGetPosition);
        paused[0] = runFor(2.0) + 0.3;
        paused[1] = written();
        EXPECT_NEAR(mediaValue(kOpGetPosition), held, 20);

        ASSERT_EQ(WinPorting_media_resume(), 0);
        EXPECT_EQ(mediaValue(kOpGetStatus), 1);
        resumed[0] = runFor(2.0) + 0.5;
        resumed[1] = written();
        const int32_t after = mediaValue(kOpGetPosition);
        EXPECT_GT(after, held + 1000);
        EXPECT_LT(after, held + 3000) << "it goes on from where it stopped";
    }
    ASSERT_EQ(WinPorting_media_close(), 0);
    av.reset(); // the sound file is complete once the voice is closed
    for (const double* phase : {playing, resumed}) {
        const json report = check(phase[0], phase[1]);
        EXPECT_GT(report["rms_db"].get<double>(), -35.0) << report.dump();
        for (const json& w : report["windows"]) {
            EXPECT_NEAR(w["freq"].get<double>(), 1000.0, 15.0) << report.dump();
        }
    }
    const json report = check(paused[0], paused[1]);
    EXPECT_LT(report["rms_db"].get<double>(), -80.0) << report.dump();
}

} // namespace
