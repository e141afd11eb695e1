// Decoding through the library's entry points, with a recording host, on streams ffmpeg
// made at build time: frame counts as ffprobe counts them, pictures against ffmpeg's own
// decode and the video shader's matrix, and the 1 kHz tone.
#include "avplayer_test_util.h"

using namespace avt;

namespace {

// A library with a recording host and both decoders open and started.
class Player : public ::testing::Test {
protected:
    void SetUp() override
    {
        openDecoders(lib, rec, video, audio);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(lib.mediaplayer_vdec_start(video), 1);
        ASSERT_EQ(lib.mediaplayer_adec_start(audio), 1);
        // These tests push as fast as they can into a voice that takes everything at once:
        // every picture is shown as decoded (the clock has tests of its own).
        ASSERT_EQ(lib.mediaplayer_vdec_control(video, "Synchronize", 0), 1);
    }
    void TearDown() override
    {
        if (lib.handle)
            lib.mediaplayer_finalize();
    }
    void source(intptr_t value)
    {
        ASSERT_EQ(lib.mediaplayer_vdec_control(video, "Source", value), 1);
        ASSERT_EQ(lib.mediaplayer_adec_control(audio, "Source", value), 1);
    }
    // Pushes every block; a full queue is waited out.
    void push(bool toVideo, const std::vector<Bytes>& blocks)
    {
        for (const auto& b : blocks)
            pushUntilTaken(lib, toVideo, toVideo ? video : audio, b);
    }
    void pushTs(const TsPackets& ts)
    {
        // Interleaved as a demultiplexer would hand them over, from one thread each.
        std::thread audioPusher([&] { push(false, ts.audio); });
        push(true, ts.video);
        audioPusher.join();
    }
    void expectFrames(int expected)
    {
        EXPECT_TRUE(rec.waitFor([&] { return rec.frames >= expected; })) << rec.frames << " of " << expected;
        rec.settle();
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_EQ(rec.frames, expected);
    }
    void expectTone(const std::string& ts)
    {
        const size_t expected = probeSamples44k(ts);
        EXPECT_TRUE(rec.waitFor([&] { return rec.pcm.size() / 2 + 2048 >= expected; }));
        // Called after expectFrames with nothing pushed since: its settle may still hold.
        if (!rec.stillSettled())
            rec.settle();
        std::lock_guard<std::mutex> l(rec.m);
        const double got = double(rec.pcm.size() / 2);
        // One frame of the shortest kind here (AAC: 1024 samples at 48 kHz, 941 at 44.1 kHz).
        EXPECT_NEAR(got, double(expected), 941.0) << "one audio frame at most";
        EXPECT_NEAR(peakFrequency(rec.pcm, 0, 44100), 1000.0, 5.0);
        EXPECT_NEAR(peakFrequency(rec.pcm, 1, 44100), 1000.0, 5.0);
        EXPECT_NEAR(rms(rec.pcm, 0) / rms(rec.pcm, 1), 2.0, 0.2) << "left is twice right";
    }
    void expectPicture(const std::string& ts, int width, int height, bool checkLuma = true)
    {
        const Reference ref = reference(ts, width, height, !checkLuma);
        std::lock_guard<std::mutex> l(rec.m);
        ASSERT_EQ(rec.last.width, width);
        ASSERT_EQ(rec.last.height, height);
        if (checkLuma) {
            EXPECT_GE(lumaPsnr(rec.last, ref.luma), 35.0);
        }
        EXPECT_LE(barsError(rec.last, ref), 8.0);
    }

    Library lib;
    Recorder rec;
    intptr_t video = 0, audio = 0;
};

struct StreamCase {
    const char* ts;
    int width, height;
    size_t packetSize;
    bool bt709;
    int videoPid = 0x100;
};

class TsPlayback : public Player, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(TsPlayback, OnePacketAPushGivesEveryFrameTheBarsAndTheTone)
{
    const StreamCase c = GetParam();
    const std::string path = fixture(c.ts);
    const Bytes ts = readFile(path);
    ASSERT_FALSE(ts.empty()) << path;
    const Reference ref = reference(path, c.width, c.height, c.bt709);
    if (!c.bt709)
        rec.psnrReference = &ref.luma; // every picture, not just the last
    pushTs(splitTs(ts, c.packetSize, c.videoPid, c.videoPid + 1));
    expectFrames(probeFrames(path, "v"));
    expectPicture(path, c.width, c.height, !c.bt709);
    if (!c.bt709) {
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_GE(rec.minPsnr, 35.0);
    }
    expectTone(path);
}

INSTANTIATE_TEST_SUITE_P(CodecPairs, TsPlayback,
                         ::testing::Values(StreamCase{"mpeg2_mp2.ts", 720, 576, 188, false},
                                           StreamCase{"h264_aac.ts", 1280, 720, 188, false},
                                           StreamCase{"hevc_ac3.ts", 720, 576, 188, false},
                                           StreamCase{"mpeg4_eac3.ts", 1280, 720, 188, true},
                                           StreamCase{"h264_aac_204.ts", 1280, 720, 204, false, 0x200},
                                           StreamCase{"h264_709.ts", 1280, 720, 188, true}),
                         [](const auto& info) {
                             std::string n = info.param.ts;
                             n = n.substr(0, n.find('.'));
                             return n;
                         });

// Player input: bare elementary streams in blocks that cut frames anywhere.
struct EsCase {
    const char* ts;
    const char* video;
    const char* audio;
};

class EsPlayback : public Player, public ::testing::WithParamInterface<EsCase> {};

std::vector<Bytes> blocks(const Bytes& data, size_t size)
{
    std::vector<Bytes> out;
    for (size_t at = 0; at < data.size(); at += size)
        out.emplace_back(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(std::min(data.size(), at + size)));
    return out;
}

TEST_P(EsPlayback, BareElementaryStreamsPlayLikeTheTransportStream)
{
    const EsCase c = GetParam();
    source(1);
    const Bytes v = readFile(fixture(c.video)), a = readFile(fixture(c.audio));
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    std::thread audioPusher([&] { push(false, blocks(a, 333)); });
    push(true, blocks(v, 777));
    audioPusher.join();
    expectFrames(probeFrames(fixture(c.ts), "v"));
    expectTone(fixture(c.ts));
}

TEST_P(EsPlayback, PesPushesPlayLikeTheTransportStream)
{
    const EsCase c = GetParam();
    source(1);
    const TsPackets ts = splitTs(readFile(fixture(c.ts)));
    std::thread audioPusher([&] { push(false, pesOf(ts.audio)); });
    push(true, pesOf(ts.video));
    audioPusher.join();
    expectFrames(probeFrames(fixture(c.ts), "v"));
    expectTone(fixture(c.ts));
}

INSTANTIATE_TEST_SUITE_P(Codecs, EsPlayback,
                         ::testing::Values(EsCase{"mpeg2_mp2.ts", "mpeg2.m2v", "mpeg2.mp2"},
                                           EsCase{"h264_aac.ts", "h264.h264", "h264.aac"},
                                           EsCase{"hevc_ac3.ts", "hevc.hevc", "hevc.ac3"}),
                         [](const auto& info) {
                             std::string n = info.param.ts;
                             return n.substr(0, n.find('.'));
                         });

TEST_F(Player, PesPushesOfMpeg4AndEac3Play)
{
    source(1);
    const std::string path = fixture("mpeg4_eac3.ts");
    const TsPackets ts = splitTs(readFile(path));
    std::thread audioPusher([&] { push(false, pesOf(ts.audio)); });
    push(true, pesOf(ts.video));
    audioPusher.join();
    expectFrames(probeFrames(path, "v"));
    expectTone(path);
}

// Damaged input: the decoder drops what was hit and resumes at the next key frame (one
// every 25 frames), without ever showing a broken picture.
enum class Damage { Gap, ErrorIndicator, Garbage };

std::string damageName(const ::testing::TestParamInfo<Damage>& info)
{
    static const char* const names[] = {"Gap", "ErrorIndicator", "Garbage"};
    return names[int(info.param)];
}

class DamagedInput : public Player, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedInput, DecodingResumesAtTheNextKeyFrame)
{
    const std::string path = fixture("h264_aac.ts");
    TsPackets ts = splitTs(readFile(path));
    const Reference ref = reference(path, 1280, 720);
    rec.psnrReference = &ref.luma;
    const size_t middle = ts.video.size() / 2;
    switch (GetParam()) {
    case Damage::Gap:
        ts.video.erase(ts.video.begin() + ptrdiff_t(middle));
        break;
    case Damage::ErrorIndicator:
        ts.video[middle][1] |= 0x80;
        break;
    case Damage::Garbage: {
        Bytes junk(188);
        for (size_t i = 0; i < junk.size(); ++i)
            junk[i] = uint8_t(i * 37 + 11);
        ts.video.insert(ts.video.begin() + ptrdiff_t(middle), junk);
        ts.video.insert(ts.video.begin() + ptrdiff_t(middle), Bytes(100, 0x47));
        break;
    }
    }
    push(true, ts.video);
    const int total = probeFrames(path, "v");
    const bool lossless = GetParam() == Damage::Garbage;
    ASSERT_TRUE(rec.waitFor([&] { return rec.frames >= (lossless ? total : total - 25); }));
    rec.settle();
    std::lock_guard<std::mutex> l(rec.m);
    if (GetParam() == Damage::Garbage) {
        EXPECT_EQ(rec.frames, total) << "garbage between packets loses nothing";
    } else {
        EXPECT_LT(rec.frames, total) << "the hit picture and those up to the key frame are dropped";
    }
    EXPECT_GE(rec.frames, total - 25);
    EXPECT_GE(rec.minPsnr, 35.0) << "no broken picture is shown";
    EXPECT_TRUE(std::any_of(rec.logs.begin(), rec.logs.end(),
                            [](const std::string& s) { return s.find("dropped") != std::string::npos; }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedInput,
                         ::testing::Values(Damage::Gap, Damage::ErrorIndicator, Damage::Garbage),
                         damageName);

TEST_F(Player, VolumeMuteAndChannelModeActOnTheSound)
{
    const std::string path = fixture("mpeg2_mp2.ts");
    const std::vector<Bytes> packets = splitTs(readFile(path)).audio;
    const std::vector<Bytes> half(packets.begin(), packets.begin() + ptrdiff_t(packets.size() / 2));

    // The first play waits until nothing more comes (the last frames are handed out a second
    // after the input stops); the others play the same packets and so wait for as much sound.
    size_t whole = 0;
    auto play = [&](const char* name, intptr_t value) {
        {
            std::lock_guard<std::mutex> l(rec.m);
            rec.pcm.clear();
        }
        EXPECT_EQ(lib.mediaplayer_adec_control(audio, name, value), 1) << name;
        push(false, half);
        if (whole == 0) {
            rec.waitFor([&] { return rec.pcm.size() > 44100; });
            rec.settle();
            std::lock_guard<std::mutex> l(rec.m);
            whole = rec.pcm.size();
        } else {
            EXPECT_TRUE(rec.waitFor([&] { return rec.pcm.size() >= whole; })) << name << " " << value;
        }
        EXPECT_EQ(lib.mediaplayer_adec_stop(audio), 1);
        EXPECT_EQ(lib.mediaplayer_adec_start(audio), 1);
        std::lock_guard<std::mutex> l(rec.m);
        return std::pair<double, double>(rms(rec.pcm, 0), rms(rec.pcm, 1));
    };
    const auto full = play("Volume", 100);
    EXPECT_NEAR(full.first, 0.5 * 32767 / std::sqrt(2.0), 600);
    const auto halved = play("Volume", 50);
    EXPECT_NEAR(halved.first / full.first, 0.5, 0.02);
    EXPECT_EQ(lib.mediaplayer_adec_control(audio, "Volume", 100), 1);
    const auto muted = play("Mute", 1);
    EXPECT_EQ(muted.first, 0.0);
    EXPECT_EQ(lib.mediaplayer_adec_control(audio, "Mute", 0), 1);
    const auto left = play("ChannelMode", 1);
    EXPECT_NEAR(left.second, left.first, 1.0) << "left copied to both";
    EXPECT_NEAR(left.first, full.first, 600);
    const auto right = play("ChannelMode", 2);
    EXPECT_NEAR(right.first, full.second, 600) << "right copied to both";
}

TEST_F(Player, StopKeepsThePictureClearBlanksAndAStillShowsUntilStopped)
{
    push(true, splitTs(readFile(fixture("mpeg2_mp2.ts"))).video);
    ASSERT_TRUE(rec.waitFor([&] { return rec.frames >= 40; }));
    EXPECT_EQ(lib.mediaplayer_vdec_stop(video), 1);
    {
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_EQ(rec.blanks, 0);
        EXPECT_EQ(rec.last.width, 720) << "the last picture stays";
    }
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "Clear", 1), 1);
    {
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_EQ(rec.blanks, 1);
        EXPECT_EQ(rec.last.width, 0);
    }

    // A still on the stopped decoder: shown, then ended by "StopIFrame".
    const Bytes still = readFile(fixture("still.m2v"));
    ASSERT_FALSE(still.empty());
    const AvDataRecord record{0, 0, still.data(), still.size()};
    int before;
    {
        std::lock_guard<std::mutex> l(rec.m);
        before = rec.frames;
    }
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "PlayIFrame", reinterpret_cast<intptr_t>(&record)), 1);
    ASSERT_TRUE(rec.waitFor([&] { return rec.frames == before + 1; }));
    expectPicture(fixture("still.m2v"), 720, 576);
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "StopIFrame", 0), 1);
    {
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_EQ(rec.blanks, 2);
    }
    // A clear also ends a still.
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "PlayIFrame", reinterpret_cast<intptr_t>(&record)), 1);
    ASSERT_TRUE(rec.waitFor([&] { return rec.frames == before + 2; }));
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "Clear", 0), 1);
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_EQ(rec.blanks, 3);
}

TEST_F(Player, AFullQueueRefusesAndWhatCameBeforeDecodesIntact)
{
    const std::string path = fixture("mpeg2_intra.ts");
    const Reference ref = reference(path, 720, 576);
    rec.psnrReference = &ref.luma;
    TsPackets ts = splitTs(readFile(path));
    // Make the stream larger than the queue by playing it several times over with the
    // continuity counters carried on.
    std::vector<Bytes> packets;
    const int rounds = int((5u << 20) / (ts.video.size() * 188)) + 1;
    for (int round = 0; round < rounds; ++round)
        packets.insert(packets.end(), ts.video.begin(), ts.video.end());
    uint8_t counter = packets.front()[3] & 0x0F;
    for (auto& p : packets) {
        p[3] = uint8_t((p[3] & 0xF0) | counter);
        if (p[3] & 0x10)
            counter = uint8_t((counter + 1) & 0x0F);
    }
    rec.holdPictures(true);
    size_t taken = 0;
    for (; taken < packets.size(); ++taken) {
        const intptr_t r = lib.mediaplayer_vdec_push(video, packets[taken].data(), 188);
        if (r == -1)
            break;
        ASSERT_EQ(r, 188);
    }
    ASSERT_LT(taken, packets.size()) << "the queue never filled";
    EXPECT_GE(taken * 188, (4u << 20) - 188 * 2);
    uint32_t buffered = 0, cap = 0;
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "GetBuffer", reinterpret_cast<intptr_t>(&buffered)), 1);
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "GetBufferCap", reinterpret_cast<intptr_t>(&cap)), 1);
    EXPECT_EQ(cap, 4u << 20);
    EXPECT_GT(buffered, cap - 188 * 4);
    // The refusal is answered by input_room once the decoder takes input again; the
    // refused packet then fits.
    rec.holdPictures(false);
    ASSERT_TRUE(rec.waitFor([&] { return rec.roomCalls[1] >= 1; }));
    {
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_EQ(rec.roomCalls[0], 0) << "the audio decoder refused nothing";
    }
    push(true, std::vector<Bytes>(packets.begin() + ptrdiff_t(taken), packets.end()));
    expectFrames(rounds * probeFrames(path, "v"));
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_GE(rec.minPsnr, 35.0);
}

// A pusher waiting for room must not wait for a decoder that stops: the stop drops the
// queue and calls input_room before it waits for the decoding thread, and the stopped
// decoder then takes (and drops) what comes.
TEST_F(Player, AStopAfterARefusalCallsInputRoomAtOnce)
{
    TsPackets ts = splitTs(readFile(fixture("mpeg2_intra.ts")));
    rec.holdPictures(true);
    intptr_t r = 0;
    for (size_t i = 0; r != -1 && i < 200000; ++i)
        r = lib.mediaplayer_vdec_push(video, ts.video[i % ts.video.size()].data(), 188);
    ASSERT_EQ(r, -1) << "the queue never filled";
    const int before = [&] {
        std::lock_guard<std::mutex> l(rec.m);
        return rec.roomCalls[1];
    }();
    std::thread stopper([&] { lib.mediaplayer_vdec_stop(video); });
    // Well within the stop's own wait for the held decoding thread.
    EXPECT_TRUE(rec.waitFor([&] { return rec.roomCalls[1] > before; }, std::chrono::seconds(3)));
    rec.holdPictures(false);
    stopper.join();
    EXPECT_EQ(lib.mediaplayer_vdec_push(video, ts.video[0].data(), 188), 188);
}

} // namespace
