// The clock through the library's entry points: a recording host whose voice plays 44100
// frames a second on the monotonic clock, streams ffmpeg made at build time fed at the pace
// of their PCR, and what the host saw and heard, when.
#include "avplayer_test_util.h"

using namespace avt;

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The 90 kHz base of a packet's PCR, or -1.
int64_t pcrOf(const uint8_t* p)
{
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return -1;
    return int64_t(p[6]) << 25 | int64_t(p[7]) << 17 | int64_t(p[8]) << 9 | int64_t(p[9]) << 1 | p[10] >> 7;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class Clocked : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lib.handle) << dlerror();
        getStats = reinterpret_cast<mediaplayer_get_stats_fn>(dlsym(lib.handle, "mediaplayer_get_stats"));
        ASSERT_NE(getStats, nullptr);
        ASSERT_EQ(lib.mediaplayer_initialize(), 0);
        rec.pace();
        ASSERT_EQ(lib.mediaplayer_set_host(&rec.host), 0);
        video = lib.mediaplayer_vdec_open();
        audio = lib.mediaplayer_adec_open();
        ASSERT_NE(video, 0);
        ASSERT_NE(audio, 0);
        ASSERT_EQ(lib.mediaplayer_vdec_start(video), 1);
        ASSERT_EQ(lib.mediaplayer_adec_start(audio), 1);
    }
    void TearDown() override
    {
        if (lib.handle)
            lib.mediaplayer_finalize();
    }

    // Pushes one block to its decoder, waiting out a full queue.
    void pushBlock(bool toVideo, const uint8_t* data, size_t size)
    {
        for (int tries = 0;; ++tries) {
            const intptr_t took = toVideo ? lib.mediaplayer_vdec_push(video, data, intptr_t(size))
                                          : lib.mediaplayer_adec_push(audio, data, intptr_t(size));
            if (took == intptr_t(size))
                return;
            ASSERT_EQ(took, -1);
            ASSERT_LT(tries, 120000) << "the queue never drained";
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    // Feeds a stream's video and audio packets from this thread, as the demultiplexer does,
    // at the pace its PCR gives (a PCR that goes back or jumps restarts the pace there).
    // Stops after `limit` of stream time; `started` gets the time of the first packet.
    void feed(const Bytes& ts, Steady::time_point* started = nullptr, double limitSeconds = 1e9,
              bool toAudio = true)
    {
        const Steady::time_point begin = Steady::now();
        if (started)
            *started = begin;
        int64_t lastPcr = -1;
        double elapsed = 0;
        for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
            const uint8_t* p = ts.data() + at;
            const int64_t pcr = pcrOf(p);
            if (pcr >= 0) {
                if (lastPcr >= 0) {
                    const int64_t d = (pcr - lastPcr + (int64_t(1) << 33)) % (int64_t(1) << 33);
                    if (d < 90000)
                        elapsed += double(d) / 90000;
                }
                lastPcr = pcr;
                if (elapsed > limitSeconds)
                    return;
                std::this_thread::sleep_until(begin + std::chrono::microseconds(int64_t(elapsed * 1e6)));
            }
            const int pid = (p[1] & 0x1F) << 8 | p[2];
            if (pid == 0x100)
                pushBlock(true, p, 188);
            else if (pid == 0x101 && toAudio)
                pushBlock(false, p, 188);
        }
    }
    // Pushes a stream's audio (on *audioPusher, which the caller joins) and its video as fast
    // as the decoders take them, and waits until every picture of it was shown.
    void pushAtOnceAndWaitForPictures(const std::string& path, std::thread* audioPusher)
    {
        ts_ = splitTs(readFile(path));
        *audioPusher = std::thread([this] {
            for (const auto& p : ts_.audio)
                pushBlock(false, p.data(), p.size());
        });
        for (const auto& p : ts_.video)
            pushBlock(true, p.data(), p.size());
        const int frames = probeFrames(path, "v");
        EXPECT_TRUE(rec.waitFor([&] { return rec.frames >= frames; })) << rec.frames << " of " << frames;
    }
    // Waits until the host has shown nothing new for a while (the end of the stream).
    void settle() { rec.settle(milliseconds(2500)); }

    AvStats stats()
    {
        AvStats s{};
        s.size = sizeof s;
        EXPECT_EQ(getStats(&s), 0);
        return s;
    }

    // When a white picture was shown after a dark one.
    std::vector<Steady::time_point> flashes()
    {
        std::lock_guard<std::mutex> l(rec.m);
        std::vector<Steady::time_point> out;
        double previous = 0;
        for (const auto& s : rec.shown) {
            if (s.y > 128 && previous < 64)
                out.push_back(s.at);
            previous = s.y;
        }
        return out;
    }
    // When the start of each burst of tone was heard.
    std::vector<Steady::time_point> beeps()
    {
        std::lock_guard<std::mutex> l(rec.m);
        std::vector<Steady::time_point> out;
        const size_t frames = rec.pcm.size() / 2;
        size_t lastLoud = 0;
        bool any = false;
        for (size_t i = 0; i < frames; ++i) {
            if (std::abs(int(rec.pcm[2 * i])) < 8000) // half the burst's height: above its pre-echo
                continue;
            if (!any || i - lastLoud > 4410)
                out.push_back(rec.heardAt(i));
            any = true;
            lastLoud = i;
        }
        return out;
    }
    // Flash minus beep, in ms, for each flash with a beep within half a second.
    std::vector<double> offsets()
    {
        const auto f = flashes();
        const auto b = beeps();
        std::vector<double> out;
        for (const auto& flash : f) {
            double best = 1e9;
            for (const auto& beep : b)
                if (std::fabs(ms(flash - beep)) < std::fabs(best))
                    best = ms(flash - beep);
            if (std::fabs(best) < 500)
                out.push_back(best);
        }
        return out;
    }
    // The time from one flash to the next, in the middle: the rate the pictures are shown
    // at, unmoved by a picture a busy machine may drop.
    double flashPeriodMs()
    {
        const auto f = flashes();
        std::vector<double> periods;
        for (size_t i = 1; i < f.size(); ++i)
            periods.push_back(ms(f[i] - f[i - 1]));
        return median(periods);
    }
    size_t flashCount() { return flashes().size(); }

    Library lib;
    Recorder rec;
    mediaplayer_get_stats_fn getStats = nullptr;
    intptr_t video = 0, audio = 0;
    TsPackets ts_; // what pushAtOnceAndWaitForPictures pushes
};

class FlashAndBeep : public Clocked, public ::testing::WithParamInterface<const char*> {};

TEST_P(FlashAndBeep, EveryFlashIsShownWithItsBeepAndTheStampsFollowWhatIsShown)
{
    const std::string path = fixture(GetParam());
    const Bytes ts = readFile(path);
    ASSERT_FALSE(ts.empty()) << path;
    // While it plays, the stamps of what is heard and what is shown stay within a frame.
    std::atomic<bool> done{false};
    std::vector<double> apart;
    std::thread sampler([&] {
        while (!done) {
            std::this_thread::sleep_for(milliseconds(50));
            uint32_t heard = 0, shown = 0;
            // Both read within a millisecond, or the pair is not used (a busy machine may
            // stop this thread between the two).
            const auto before = Steady::now();
            if (lib.mediaplayer_adec_control(audio, "GetCurrentPTS", reinterpret_cast<intptr_t>(&heard)) != 1 ||
                lib.mediaplayer_vdec_control(video, "GetCurrentDTS", reinterpret_cast<intptr_t>(&shown)) != 1)
                continue;
            if (heard && shown && Steady::now() - before < milliseconds(1))
                apart.push_back(double(int32_t(shown - heard)) / 90);
        }
    });
    feed(ts);
    done = true; // the last packet is in: the sound now runs on past the pictures
    sampler.join();
    settle();

    const auto found = offsets();
    EXPECT_GE(found.size(), 19u) << "of 20 flashes";
    for (double offset : found)
        EXPECT_LE(std::fabs(offset), 40.0) << "flash minus beep, ms";
    EXPECT_EQ(stats().frameRateMilli, 25000) << "ffprobe's r_frame_rate is 25/1";
    ASSERT_GT(apart.size(), 50u);
    // The first second is the start-up, while the clock waits for the first sound. The
    // picture's stamp trails the sound's by up to a frame until the next picture; 20 ms more
    // covers the voice reports between which the sound's stamp is carried on.
    // A busy machine may hold the presenting thread now and then: 1 in 50 may stray.
    size_t outside = 0;
    for (size_t i = 20; i < apart.size(); ++i)
        outside += std::fabs(apart[i]) > 40 + 20;
    EXPECT_LE(outside, (apart.size() - 20) / 50) << "shown minus heard stamp beyond one frame";
    EXPECT_NEAR(median(apart), -20.0, 15.0) << "half a frame behind, in the middle";
}

INSTANTIATE_TEST_SUITE_P(CodecPairs, FlashAndBeep, ::testing::Values("flash_h264_aac.ts", "flash_mpeg2_mp2.ts"),
                         [](const auto& info) {
                             const std::string name = info.param;
                             return name.substr(6, name.size() - 9); // flash_NAME.ts
                         });

TEST_F(Clocked, SyncOffsetMovesThePicturesLater)
{
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "SyncOffset", 100), 1);
    feed(readFile(fixture("flash_mpeg2_mp2.ts")), nullptr, 8);
    settle();
    const auto found = offsets();
    ASSERT_GE(found.size(), 6u);
    EXPECT_NEAR(median(found), 100.0, 10.0) << "flash minus beep, ms";
}

TEST_F(Clocked, WithoutSynchronizePicturesAreShownAsDecoded)
{
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "Synchronize", 0), 1);
    std::thread audioPusher;
    pushAtOnceAndWaitForPictures(fixture("flash_h264_aac.ts"), &audioPusher);
    {
        // 20 s of pictures are out while the sound has played only a little of its 20 s.
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_LT(rec.played, 44100.0 * 10);
    }
    audioPusher.join();
    EXPECT_EQ(stats().dropped, 0u);
}

// At a trick speed the player paces the pictures itself (their stamps jump by the speed):
// they are shown as they come, however far apart their stamps are, and no sound is played.
// A new start plays at normal speed again.
TEST_F(Clocked, AtATrickRatePicturesAreShownAsTheyComeAndNoSoundIsPlayed)
{
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "Rate", 8), 1);
    std::thread audioPusher;
    pushAtOnceAndWaitForPictures(fixture("flash_h264_aac.ts"), &audioPusher);
    audioPusher.join();
    rec.settle(milliseconds(1000));
    {
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_LT(rec.played, 44100.0 * 0.5) << "sound was played during trick play";
    }
    EXPECT_EQ(stats().dropped, 0u);

    // Stopped and started again, the decoder plays the sound.
    ASSERT_EQ(lib.mediaplayer_vdec_stop(video), 1);
    ASSERT_EQ(lib.mediaplayer_adec_stop(audio), 1);
    ASSERT_EQ(lib.mediaplayer_vdec_start(video), 1);
    ASSERT_EQ(lib.mediaplayer_adec_start(audio), 1);
    feed(readFile(fixture("flash_h264_aac.ts")), nullptr, 3);
    EXPECT_TRUE(rec.waitFor([&] { return rec.played > 44100.0; })) << "no sound after a new start";
}

TEST_F(Clocked, VideoWithoutSoundRunsAt25FramesASecond)
{
    feed(readFile(fixture("video_only.ts")), nullptr, 1e9, false);
    settle();
    // A flash every 25 pictures: 1 s at 25 a second (the clock starts half a second after
    // the first picture). The stream holds 8 flashes.
    EXPECT_GE(flashCount(), 6u);
    EXPECT_NEAR(flashPeriodMs(), 1000.0, 20.0);
}

// An audio decoder that gets nothing (the service's sound PID is empty): the pictures run on
// their own clock, the missing sound is logged once a start, and the next start plays as the
// first did.
TEST_F(Clocked, MissingSoundIsLoggedOnceAStartAndTheNextStartPlays)
{
    const Bytes ts = readFile(fixture("video_only.ts"));
    ASSERT_FALSE(ts.empty());
    const auto told = [&] {
        return std::count_if(rec.logs.begin(), rec.logs.end(),
                             [](const std::string& line) { return line.find("no sound") != std::string::npos; });
    };
    for (int start = 1; start <= 2; ++start) {
        if (start == 2) {
            ASSERT_EQ(lib.mediaplayer_vdec_stop(video), 1);
            ASSERT_EQ(lib.mediaplayer_adec_stop(audio), 1);
            ASSERT_EQ(lib.mediaplayer_vdec_start(video), 1);
            ASSERT_EQ(lib.mediaplayer_adec_start(audio), 1);
        }
        int before = 0;
        {
            std::lock_guard<std::mutex> l(rec.m);
            before = rec.frames;
        }
        feed(ts, nullptr, 3, false);
        // Three seconds of stream: the pictures after the first half second's still run on.
        EXPECT_TRUE(rec.waitFor([&] { return rec.frames >= before + 50; })) << "start " << start;
        EXPECT_TRUE(rec.waitFor([&] { return told() >= start; })) << "start " << start;
    }
    settle();
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_EQ(told(), 2) << ::testing::PrintToString(rec.logs);
}

TEST_F(Clocked, TheWrapOfTheStampsPassesWithoutAPause)
{
    const std::string path = fixture("wrap.ts");
    feed(readFile(path));
    settle();
    const int frames = probeFrames(path, "v");
    std::lock_guard<std::mutex> l(rec.m);
    const AvStats st = stats();
    // A machine loaded far past its cores may cost late pictures anywhere; the wrap itself is
    // checked below.
    ASSERT_GE(int(rec.shown.size()), frames * 9 / 10) << "dropped " << st.dropped << ", shown " << st.shown;
    // The stamps wrap at picture 58 (2^33 ticks less the first stamp, over 3600 a picture):
    // the pictures around it come one a frame, none dropped and no pause. A wrap read as a
    // jump holds the next picture for hours or drops the rest as late; a starved test thread
    // on a loaded machine delays one picture by tens of milliseconds. So the pace across the
    // wrap is the median gap, and the longest gap only has to stay far below a wait for the
    // next stamp.
    ASSERT_GT(rec.shown.size(), 75u);
    std::vector<double> gaps;
    for (size_t i = 40; i < 75; ++i)
        gaps.push_back(ms(rec.shown[i].at - rec.shown[i - 1].at));
    EXPECT_NEAR(median(gaps), 40.0, 8.0);
    EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), 400.0);
}

TEST_F(Clocked, UnrelatedStampsBackToBackReanchorTheClock)
{
    feed(readFile(fixture("blue.ts")));
    Steady::time_point second;
    feed(readFile(fixture("red_far.ts")), &second);
    settle();
    EXPECT_EQ(rec.dryBeforeTheEnd(), 0u) << "the sound ran dry";
    std::lock_guard<std::mutex> l(rec.m);
    auto red = std::find_if(rec.shown.begin(), rec.shown.end(), [](const Recorder::Shown& s) { return s.v > 200; });
    ASSERT_NE(red, rec.shown.end()) << "the second stream never showed";
    EXPECT_LT(ms(red->at - second), 1000.0) << "from its first packet to its first picture";
    const size_t reds = size_t(std::count_if(red, rec.shown.end(), [](const Recorder::Shown& s) { return s.v > 200; }));
    // Every one of the 75 is shown on the new time line; the two spared are late pictures a
    // loaded machine may drop anywhere. A re-anchoring that starts a second time line a few
    // frames in (sound after the jump counted on from the first stream's stamps) drops the
    // pictures queued on the first and shows 70 or fewer.
    EXPECT_GE(reds, 73u) << "of 75 pictures: the second stream plays on, not as a still";
}

TEST_F(Clocked, ASlowScreenDropsLatePicturesAndTheSoundStaysWhole)
{
    rec.slowLock(milliseconds(60));
    feed(readFile(fixture("flash_h264_aac.ts")), nullptr, 6);
    settle();
    const AvStats s = stats();
    EXPECT_GT(s.dropped, 20u);
    EXPECT_GT(s.shown, 50u);
    EXPECT_EQ(rec.dryBeforeTheEnd(), 0u) << "the sound ran dry";
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_EQ(int64_t(s.shown), int64_t(rec.frames));
}

// Bare elementary streams ("Source" 1) carry no stamps: the pictures are timed by the frame
// rate and the sound by its samples.
TEST_F(Clocked, BareStreamsPlayAtTheirRates)
{
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "Source", 1), 1);
    ASSERT_EQ(lib.mediaplayer_adec_control(audio, "Source", 1), 1);
    const Bytes h264 = readFile(fixture("flash.h264")), aac = readFile(fixture("flash.aac"));
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(aac.empty());
    std::thread audioPusher([&] {
        for (size_t at = 0; at < aac.size(); at += 1000)
            pushBlock(false, aac.data() + at, std::min<size_t>(1000, aac.size() - at));
    });
    for (size_t at = 0; at < h264.size(); at += 4000)
        pushBlock(true, h264.data() + at, std::min<size_t>(4000, h264.size() - at));
    audioPusher.join();
    settle();
    // 7 s of stream: 7 flashes and beeps.
    EXPECT_GE(flashCount(), 5u);
    EXPECT_NEAR(flashPeriodMs(), 1000.0, 20.0) << "a flash every 25 pictures";
    const auto found = offsets();
    EXPECT_GE(found.size(), 5u);
    EXPECT_LE(std::fabs(median(found)), 40.0) << "flash minus beep, ms";
    EXPECT_EQ(rec.dryBeforeTheEnd(), 0u);
}

TEST_F(Clocked, BareAc3PlaysAtItsRate)
{
    ASSERT_EQ(lib.mediaplayer_adec_control(audio, "Source", 1), 1);
    const std::string path = fixture("flash.ac3");
    const Bytes ac3 = readFile(path);
    ASSERT_FALSE(ac3.empty());
    for (size_t at = 0; at < ac3.size(); at += 1000)
        pushBlock(false, ac3.data() + at, std::min<size_t>(1000, ac3.size() - at));
    settle();
    EXPECT_EQ(rec.dryBeforeTheEnd(), 0u);
    std::lock_guard<std::mutex> l(rec.m);
    ASSERT_GT(rec.heard.size(), 2u);
    // Up to the last write (the tail the library hands out once the input stopped).
    const auto& last = rec.heard[rec.heard.size() - 2];
    const double seconds = ms(last.at - rec.heard.front().at) / 1000;
    const double frames = double(last.first - rec.heard.front().first);
    EXPECT_GT(seconds, 8.0);
    EXPECT_NEAR(frames / seconds, 44100.0, 44100.0 * 0.02);
    EXPECT_NEAR(double(rec.pcm.size() / 2), double(probeSamples44k(path)), 1536.0);
}

TEST_F(Clocked, FrameRateTimesAStreamThatCarriesNone)
{
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "Source", 1), 1);
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "FrameRate", 0), 0);
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "FrameRate", 241), 0);
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "FrameRate", 30), 1);
    const Bytes hevc = readFile(fixture("rateless.hevc"));
    ASSERT_FALSE(hevc.empty());
    for (size_t at = 0; at < hevc.size(); at += 4000)
        pushBlock(true, hevc.data() + at, std::min<size_t>(4000, hevc.size() - at));
    settle();
    // 150 pictures at 30 a second: 6 flashes.
    EXPECT_GE(flashCount(), 4u);
    EXPECT_NEAR(flashPeriodMs(), 25 * 1000.0 / 30, 25 * 1000.0 / 30 * 0.02) << "a flash every 25 pictures";
    uint32_t rate = 0;
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "GetFrameRate", reinterpret_cast<intptr_t>(&rate)), 1);
    EXPECT_EQ(rate, 30000u);
}

} // namespace

// The decoders' pause ("Hold"): while either decoder holds, no picture is shown, no sound is
// played and the stamps stand still; the clock runs on once both have let go.
TEST_F(Clocked, AHeldDecoderHoldsPicturesSoundAndStampsUntilBothLetGo)
{
    const TsPackets ts = splitTs(readFile(fixture("flash_h264_aac.ts")));
    std::atomic<bool> quit{false};
    auto pusher = [&](bool toVideo) {
        for (const auto& p : toVideo ? ts.video : ts.audio)
            for (;;) {
                if (quit)
                    return;
                const intptr_t took = toVideo ? lib.mediaplayer_vdec_push(video, p.data(), intptr_t(p.size()))
                                              : lib.mediaplayer_adec_push(audio, p.data(), intptr_t(p.size()));
                if (took == intptr_t(p.size()))
                    break;
                std::this_thread::sleep_for(milliseconds(1));
            }
    };
    std::thread videoPusher(pusher, true), audioPusher(pusher, false);
    const auto counts = [&] {
        std::lock_guard<std::mutex> l(rec.m);
        return std::make_pair(rec.frames, rec.played);
    };
    const auto stamp = [&] {
        uint32_t shown = 0;
        lib.mediaplayer_vdec_control(video, "GetCurrentDTS", reinterpret_cast<intptr_t>(&shown));
        return shown;
    };
    // waitFor checks under the recorder's lock.
    EXPECT_TRUE(rec.waitFor([&] { return rec.frames >= 10 && rec.played > 4410; }));

    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "Hold", 1), 1);
    ASSERT_EQ(lib.mediaplayer_adec_control(audio, "Hold", 1), 1);
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "Hold", 2), 0);
    std::this_thread::sleep_for(milliseconds(300)); // what was on its way out
    const auto held = counts();
    const uint32_t heldStamp = stamp();
    // The video decoder lets go first: the audio decoder still holds.
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "Hold", 0), 1);
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(counts().first, held.first) << "pictures shown while held";
    EXPECT_LT(counts().second - held.second, 44100.0 * 0.1) << "sound played while held";
    EXPECT_EQ(stamp(), heldStamp);

    ASSERT_EQ(lib.mediaplayer_adec_control(audio, "Hold", 0), 1);
    EXPECT_TRUE(rec.waitFor([&] { return rec.frames >= held.first + 10 && rec.played > held.second + 4410; }))
        << "play did not go on after the release";
    EXPECT_NE(stamp(), heldStamp);
    quit = true;
    videoPusher.join();
    audioPusher.join();
}
