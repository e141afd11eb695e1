// The whole-stream media player: a transport stream pushed in 1316-byte blocks finds its
// programme, plays picture and sound through the recording host, pauses and resumes both,
// recovers after garbage, answers its controls, and takes the outputs from the decoders
// while it is open.
#include "avplayer_test_util.h"

#include <atomic>
#include <random>

using namespace avt;
using namespace std::chrono_literals;

namespace {

class MediaPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lib.handle) << dlerror();
        ASSERT_EQ(lib.mediaplayer_initialize(), 0);
        rec.pace();
        ASSERT_EQ(lib.mediaplayer_set_host(&rec.host), 0);
    }
    void TearDown() override
    {
        stopPushing();
        if (lib.handle)
            lib.mediaplayer_finalize();
    }

    int32_t get(intptr_t media, const char* name)
    {
        int32_t value = -7;
        EXPECT_EQ(lib.mediaplayer_media_control(media, name, &value), 1) << name;
        return value;
    }

    // Pushes `bytes` in 1316-byte blocks on a thread of its own, again while the player's
    // queue is full.
    void startPushing(intptr_t media, Bytes bytes)
    {
        pusher_ = std::thread([this, media, bytes = std::move(bytes)] {
            for (size_t at = 0; at < bytes.size() && !stop_;) {
                const size_t n = std::min<size_t>(1316, bytes.size() - at);
                const intptr_t taken = lib.mediaplayer_media_push(media, bytes.data() + at, intptr_t(n));
                if (taken < 0)
                    return;
                if (taken == 0) {
                    std::this_thread::sleep_for(5ms); // the queue is full: the player reads on
                    continue;
                }
                at += n;
            }
            pushed_ = true;
        });
    }
    void stopPushing()
    {
        stop_ = true;
        if (pusher_.joinable())
            pusher_.join();
        stop_ = false;
    }
    int frames()
    {
        std::lock_guard<std::mutex> l(rec.m);
        return rec.frames;
    }
    size_t samples()
    {
        std::lock_guard<std::mutex> l(rec.m);
        return rec.pcm.size() / 2;
    }

    Library lib;
    Recorder rec;
    std::thread pusher_;
    std::atomic<bool> stop_{false}, pushed_{false};
};

TEST_F(MediaPlayer, ControlsAnswerAsDocumentedAndBadCallsAreRefused)
{
    const intptr_t media = lib.mediaplayer_media_open(0, nullptr, nullptr);
    ASSERT_NE(media, 0);
    EXPECT_EQ(lib.mediaplayer_media_open(0, nullptr, nullptr), media) << "one player at a time";
    EXPECT_EQ(get(media, "GetStatus"), AVMEDIA_STOPPED);
    EXPECT_EQ(get(media, "GetDuration"), 0);
    EXPECT_EQ(get(media, "GetType"), AVMEDIA_TYPE_PUSHED_TS);
    EXPECT_EQ(get(media, "GetPosition"), 0);
    int32_t value = 1;
    const AvRect rect{100, 50, 640, 360}, empty{0, 0, 0, 10};
    struct Case {
        const char* name;
        void* record;
        intptr_t answer;
    };
    const Case cases[] = {
        {"GetStatus", nullptr, 0},          {"GetPosition", nullptr, 0},
        {"GetDuration", nullptr, 0},        {"GetType", nullptr, 0},
        {"AdecVolume", nullptr, 0},         {"AdecMute", nullptr, 0},
        {"KeepLastFrame", nullptr, 0},      {"DisLocation", nullptr, 0},
        {"DisVisable", nullptr, 0},         {"KeepLastFrame", &value, 1},
        {"AdecVolume", &value, 1},          {"ClearBuffer", nullptr, 1},
        // The recording host has no display entries: the display controls answer 0.
        {"DisLocation", const_cast<AvRect*>(&rect), 0}, {"DisLocation", const_cast<AvRect*>(&empty), 0},
        {"DisVisable", &value, 0},          {"GetRate", &value, 0},
        {"SubtitlePid", &value, 0},         {"", &value, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lib.mediaplayer_media_control(media, c.name, c.record), c.answer) << c.name;
    EXPECT_EQ(lib.mediaplayer_media_control(media, nullptr, &value), 0);
    EXPECT_EQ(rec.volume, 1) << "AdecVolume reaches the voice";
    // A pushed stream cannot be moved.
    EXPECT_EQ(lib.mediaplayer_media_slow(media, 2), 0);
    EXPECT_EQ(lib.mediaplayer_media_forward(media, 2), 0);
    EXPECT_EQ(lib.mediaplayer_media_rewind(media, 2), 0);
    EXPECT_EQ(lib.mediaplayer_media_seek(media, 1000), 0);
    // Bad pushes and other handles.
    const uint8_t byte = 0x47;
    EXPECT_EQ(lib.mediaplayer_media_push(media, nullptr, 188), -1);
    EXPECT_EQ(lib.mediaplayer_media_push(media, &byte, 0), -1);
    EXPECT_EQ(lib.mediaplayer_media_push(media, &byte, 1), 1) << "a stopped player drops what comes";
    EXPECT_EQ(lib.mediaplayer_media_play(media + 100, 0), 0);
    EXPECT_EQ(lib.mediaplayer_media_control(media + 100, "GetStatus", &value), 0);
    EXPECT_EQ(lib.mediaplayer_media_close(media + 100), 0);
    EXPECT_EQ(lib.mediaplayer_media_close(media), 1);
    EXPECT_EQ(lib.mediaplayer_media_close(media), 0);
    EXPECT_EQ(lib.mediaplayer_media_push(media, &byte, 1), -1);
}

// Garbage first (more than the demultiplexer's probe), then a real stream: the player
// plays it, logging about the garbage at most once; pause holds pictures, sound and the
// position, resume goes on from there, stop blanks.
TEST_F(MediaPlayer, PlaysAPushedStreamAfterGarbagePausesBothAndResumes)
{
    Bytes stream(3u << 20);
    std::mt19937 random(7);
    for (auto& b : stream)
        b = uint8_t(random());
    const Bytes ts = readFile(fixture("flash_h264_aac.ts"));
    ASSERT_GT(ts.size(), 100000u);
    stream.insert(stream.end(), ts.begin(), ts.end());

    const intptr_t media = lib.mediaplayer_media_open(0, nullptr, nullptr);
    ASSERT_NE(media, 0);
    ASSERT_EQ(lib.mediaplayer_media_play(media, 0), 1);
    EXPECT_EQ(get(media, "GetStatus"), AVMEDIA_PLAYING);
    startPushing(media, stream);
    ASSERT_TRUE(rec.waitFor([&] { return rec.frames >= 50 && rec.pcm.size() / 2 >= 44100 * 2; }, 120s))
        << frames() << " pictures, " << samples() << " samples";
    EXPECT_GT(rms(rec.pcm, 0), 100.0);
    {
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_EQ(rec.last.width, 320);
        const auto lines = std::count_if(rec.logs.begin(), rec.logs.end(), [](const std::string& s) {
            return s.find("media player:") != std::string::npos;
        });
        EXPECT_LE(lines, 1);
    }
    const int32_t before = get(media, "GetPosition");
    EXPECT_GT(before, 1000);

    ASSERT_EQ(lib.mediaplayer_media_pause(media), 1);
    EXPECT_EQ(get(media, "GetStatus"), AVMEDIA_PAUSED);
    const int pausedAt = frames();
    const int32_t heldAt = get(media, "GetPosition");
    {
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_TRUE(rec.voicePaused);
    }
    // A picture already handed to the screen may still arrive; no more follow. Unpaused, the
    // stream brings 25 pictures a second, so a second of waiting shows a pause that does not
    // hold.
    EXPECT_FALSE(rec.waitFor([&] { return rec.frames > pausedAt + 1; }, 1s)) << frames() - pausedAt;
    EXPECT_NEAR(get(media, "GetPosition"), heldAt, 20);

    ASSERT_EQ(lib.mediaplayer_media_resume(media), 1);
    EXPECT_EQ(get(media, "GetStatus"), AVMEDIA_PLAYING);
    const int32_t resumedAt = get(media, "GetPosition");
    EXPECT_GE(resumedAt, heldAt);
    EXPECT_LT(resumedAt, heldAt + 1000) << "it goes on from where it stopped";
    ASSERT_TRUE(rec.waitFor([&] { return rec.frames > pausedAt + 25 && !rec.voicePaused; }, 60s));
    EXPECT_GT(get(media, "GetPosition"), heldAt);

    // Stop blanks the picture (KeepLastFrame is off) and answers stopped.
    const int blanks = rec.blanks;
    ASSERT_EQ(lib.mediaplayer_media_stop(media), 1);
    EXPECT_EQ(get(media, "GetStatus"), AVMEDIA_STOPPED);
    EXPECT_GT(rec.blanks, blanks);
    EXPECT_EQ(get(media, "GetPosition"), 0);
    EXPECT_EQ(lib.mediaplayer_media_close(media), 1);
}

// While the player is open it holds the outputs: the decoders do not start; its close
// hands them back.
TEST_F(MediaPlayer, TakesTheOutputsFromTheDecodersUntilItCloses)
{
    const intptr_t video = lib.mediaplayer_vdec_open(), audio = lib.mediaplayer_adec_open();
    ASSERT_NE(video, 0);
    ASSERT_NE(audio, 0);
    ASSERT_EQ(lib.mediaplayer_vdec_start(video), 1);
    ASSERT_EQ(lib.mediaplayer_adec_start(audio), 1);
    const intptr_t media = lib.mediaplayer_media_open(0, nullptr, nullptr);
    ASSERT_NE(media, 0);
    EXPECT_EQ(lib.mediaplayer_vdec_start(video), 0);
    EXPECT_EQ(lib.mediaplayer_adec_start(audio), 0);
    ASSERT_EQ(lib.mediaplayer_media_play(media, 0), 1);
    startPushing(media, readFile(fixture("mpeg2_mp2.ts")));
    ASSERT_TRUE(rec.waitFor([&] { return rec.frames >= 10 && !rec.pcm.empty(); }, 120s));
    stopPushing();
    EXPECT_EQ(lib.mediaplayer_media_close(media), 1);

    // The decoders play again from their next start.
    const int before = frames();
    ASSERT_EQ(lib.mediaplayer_vdec_start(video), 1);
    ASSERT_EQ(lib.mediaplayer_adec_start(audio), 1);
    const TsPackets packets = splitTs(readFile(fixture("mpeg2_mp2.ts")));
    std::thread feeder([&] {
        size_t v = 0, a = 0;
        while (v < packets.video.size() || a < packets.audio.size()) {
            if (v < packets.video.size() && lib.mediaplayer_vdec_push(video, packets.video[v].data(), 188) >= 0)
                ++v;
            else if (a < packets.audio.size() && lib.mediaplayer_adec_push(audio, packets.audio[a].data(), 188) >= 0)
                ++a;
            else
                std::this_thread::sleep_for(2ms);
        }
    });
    EXPECT_TRUE(rec.waitFor([&] { return rec.frames >= before + 10; }, 120s)) << frames() - before;
    feeder.join();
}

} // namespace
