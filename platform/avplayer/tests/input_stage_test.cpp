// The input stage on its own: PES headers, PES packets rebuilt from transport-stream
// packets, player pushes, and codec detection.
#include "avplayer_test_util.h"
#include "codec_detect.h"
#include "stream_input.h"

using namespace avt;
using namespace avp;

namespace {

struct Collected : EsListener {
    void elementary(const uint8_t* d, size_t n, int64_t p, int64_t) override
    {
        chunks.emplace_back(d, d + n);
        pts.push_back(p);
    }
    void dropped(Drop r) override { drops.push_back(r); }
    Bytes all() const
    {
        Bytes out;
        for (const auto& c : chunks)
            out.insert(out.end(), c.begin(), c.end());
        return out;
    }
    std::vector<Bytes> chunks;
    std::vector<int64_t> pts;
    std::vector<Drop> drops;
};

Bytes pes(uint8_t id, const Bytes& payload, int64_t pts, bool bounded = true)
{
    Bytes h = {0, 0, 1, id, 0, 0, 0x80, 0x80, 5};
    h.push_back(uint8_t(0x21 | (pts >> 29 & 0x0E)));
    h.push_back(uint8_t(pts >> 22));
    h.push_back(uint8_t(pts >> 14 | 1));
    h.push_back(uint8_t(pts >> 7));
    h.push_back(uint8_t(pts << 1 | 1));
    h.insert(h.end(), payload.begin(), payload.end());
    if (bounded) {
        const size_t length = h.size() - 6;
        h[4] = uint8_t(length >> 8);
        h[5] = uint8_t(length);
    }
    return h;
}

// Transport-stream packets of one PES on PID 0x100 (stuffing in the adaptation field).
std::vector<Bytes> packetize(const Bytes& data, uint8_t& counter)
{
    std::vector<Bytes> out;
    for (size_t at = 0; at < data.size();) {
        const size_t take = std::min<size_t>(184, data.size() - at);
        Bytes p = {0x47, uint8_t(at == 0 ? 0x41 : 0x01), 0x00, uint8_t(0x10 | counter)};
        counter = uint8_t((counter + 1) & 0x0F);
        if (take < 184) {
            p[3] |= 0x20;
            const size_t stuffing = 184 - take;
            p.push_back(uint8_t(stuffing - 1));
            if (stuffing > 1) {
                p.push_back(0);
                p.insert(p.end(), stuffing - 2, 0xFF);
            }
        }
        p.insert(p.end(), data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + take));
        out.push_back(p);
        at += take;
    }
    return out;
}

Bytes ramp(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7);
    return b;
}

TEST(PesHeader, TimestampsAndBoundsAreRead)
{
    PesParts parts;
    const Bytes good = pes(0xE0, ramp(50), 0x1FFFFFFFFLL);
    ASSERT_TRUE(parsePes(good.data(), good.size(), parts));
    EXPECT_EQ(parts.pts, 0x1FFFFFFFFLL);
    EXPECT_EQ(parts.dts, parts.pts);
    EXPECT_EQ(parts.payloadSize, 50u);
    // M2TS files carry AC-3 under the extended stream id.
    const Bytes extended = pes(0xFD, ramp(50), 90000);
    ASSERT_TRUE(parsePes(extended.data(), extended.size(), parts));
    EXPECT_EQ(parts.pts, 90000);
    EXPECT_EQ(parts.payloadSize, 50u);

    struct Bad {
        const char* what;
        std::function<void(Bytes&)> spoil;
    };
    const Bad bad[] = {
        {"stream id of a padding stream", [](Bytes& b) { b[3] = 0xBE; }},
        {"length past the end", [](Bytes& b) { b[5] = uint8_t(b[5] + 1); }},
        {"header length past the end", [](Bytes& b) { b[8] = 200; }},
        {"PTS flag with a short header", [](Bytes& b) { b[8] = 2; }},
        {"not an MPEG-2 PES header", [](Bytes& b) { b[6] = 0x0F; }},
        {"cut before the header", [](Bytes& b) { b.resize(8); }},
    };
    for (const auto& c : bad) {
        Bytes b = good;
        c.spoil(b);
        EXPECT_FALSE(parsePes(b.data(), b.size(), parts)) << c.what;
    }
}

TEST(TsPesAssembler, RebuildsPesAndDropsWhatALossHits)
{
    const Bytes first = pes(0xE0, ramp(1000), 900, false), second = pes(0xE0, ramp(300), 4500, false);
    uint8_t counter = 0;
    std::vector<Bytes> packets = packetize(first, counter);
    const auto more = packetize(second, counter);
    packets.insert(packets.end(), more.begin(), more.end());
    const auto third = packetize(pes(0xE0, ramp(10), 8100, false), counter);
    packets.insert(packets.end(), third.begin(), third.end());

    {
        Collected out;
        TsPesAssembler ts(out);
        for (size_t i = 0; i < packets.size(); ++i) {
            ts.packet(packets[i].data(), 188);
            if (i == 2)
                ts.packet(packets[i].data(), 188); // a duplicate is ignored
        }
        ASSERT_EQ(out.chunks.size(), 2u) << "the last PES waits for the next start";
        EXPECT_EQ(out.chunks[0], ramp(1000));
        EXPECT_EQ(out.pts[1], 4500);
        EXPECT_TRUE(out.drops.empty());
        ts.flushPartial(); // a stalled input hands out the PES in progress
        ASSERT_EQ(out.chunks.size(), 3u);
        EXPECT_EQ(out.chunks[2], ramp(10));
    }
    struct Loss {
        const char* what;
        std::function<void(std::vector<Bytes>&)> spoil;
        Drop reason;
    };
    const Loss losses[] = {
        {"a lost packet", [](std::vector<Bytes>& p) { p.erase(p.begin() + 2); }, Drop::ContinuityGap},
        {"the error indicator", [](std::vector<Bytes>& p) { p[2][1] |= 0x80; }, Drop::ErrorIndicator},
        {"an adaptation field past the end", [](std::vector<Bytes>& p) { p[2][3] |= 0x20, p[2][4] = 200; },
         Drop::BadPacket},
        {"a payload that is no PES", [](std::vector<Bytes>& p) { p[0][6] = 0x55; }, Drop::BadPes},
    };
    for (const auto& l : losses) {
        std::vector<Bytes> spoilt = packets;
        l.spoil(spoilt);
        Collected out;
        TsPesAssembler ts(out);
        for (const auto& p : spoilt)
            ts.packet(p.data(), 188);
        ASSERT_EQ(out.chunks.size(), 1u) << l.what;
        EXPECT_EQ(out.chunks[0], ramp(300)) << l.what << ": the next PES comes through whole";
        ASSERT_FALSE(out.drops.empty()) << l.what;
        EXPECT_EQ(out.drops[0], l.reason) << l.what;
    }
}

TEST(TsPesAssembler, SkipsJunkAndRefusesOverlongPes)
{
    Collected out;
    TsPesAssembler ts(out);
    uint8_t counter = 0;
    const auto packets = packetize(pes(0xC0, ramp(500), 90), counter);
    Bytes junk(188, 0x11);
    ts.packet(junk.data(), 188);
    ts.packet(junk.data(), 100);
    ts.packet(nullptr, 188);
    for (const auto& p : packets) {
        ts.packet(p.data(), 188);
        ts.packet(junk.data(), 188); // junk between packets loses nothing
    }
    ASSERT_EQ(out.chunks.size(), 1u) << "a bounded PES goes out once complete";
    EXPECT_EQ(out.chunks[0], ramp(500));
    EXPECT_EQ(std::count(out.drops.begin(), out.drops.end(), Drop::BadPacketSize), 2);

    // 204-byte packets: the trailer is ignored.
    Collected longOut;
    TsPesAssembler longTs(longOut);
    for (auto p : packets) {
        p.insert(p.end(), 16, 0xAB);
        longTs.packet(p.data(), 204);
    }
    ASSERT_EQ(longOut.chunks.size(), 1u);
    EXPECT_EQ(longOut.chunks[0], ramp(500));

    // An unbounded PES growing past 1 MiB is dropped, and the assembler recovers.
    Collected bigOut;
    TsPesAssembler big(bigOut);
    counter = 0;
    for (const auto& p : packetize(pes(0xE0, ramp(kMaxPesSize + 1000), 0, false), counter))
        big.packet(p.data(), 188);
    for (const auto& p : packetize(pes(0xE0, ramp(20), 0, true), counter))
        big.packet(p.data(), 188);
    ASSERT_EQ(bigOut.chunks.size(), 1u);
    EXPECT_EQ(bigOut.chunks[0], ramp(20));
    EXPECT_EQ(bigOut.drops.front(), Drop::PesTooLong);
}

TEST(PushedPesAssembler, TakesPesCutAnywhereAndBareStreams)
{
    Bytes stream;
    for (int i = 0; i < 5; ++i) {
        const Bytes p = pes(0xC0, ramp(size_t(100 + i)), 90 * i);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    Collected out;
    PushedPesAssembler pushed(out);
    // A push starts a PES; the PES are cut into pushes that do not follow their bounds.
    for (size_t at = 0; at < stream.size();) {
        size_t n = 37;
        // Each push that begins a PES must begin with its start code.
        if (at + n > stream.size())
            n = stream.size() - at;
        pushed.push(stream.data() + at, n);
        at += n;
    }
    Bytes want;
    for (int i = 0; i < 5; ++i) {
        const Bytes r = ramp(size_t(100 + i));
        want.insert(want.end(), r.begin(), r.end());
    }
    EXPECT_EQ(out.all(), want);
    EXPECT_TRUE(out.drops.empty());

    Collected bare;
    PushedPesAssembler raw(bare);
    const Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
    raw.push(adts.data(), adts.size());
    ASSERT_EQ(bare.chunks.size(), 1u);
    EXPECT_EQ(bare.chunks[0], adts);
    EXPECT_EQ(bare.pts[0], kNoTimestamp);
}

// The video and audio elementary streams of the MPEG-4 part 2 and E-AC-3 fixture.
std::pair<Bytes, Bytes> mpeg4Eac3Es()
{
    const TsPackets ts = splitTs(readFile(fixture("mpeg4_eac3.ts")));
    Collected v, a;
    TsPesAssembler tv(v), ta(a);
    for (const auto& p : ts.video)
        tv.packet(p.data(), 188);
    for (const auto& p : ts.audio)
        ta.packet(p.data(), 188);
    return {v.all(), a.all()};
}

struct DetectCase {
    const char* file;
    Codec codec;
};

TEST(CodecDetect, FindsEachCodecOfTheFixtures)
{
    const DetectCase cases[] = {
        {"mpeg2.m2v", Codec::Mpeg2Video}, {"h264.h264", Codec::H264}, {"hevc.hevc", Codec::Hevc},
        {"mpeg2.mp2", Codec::MpegAudio},  {"h264.aac", Codec::Aac},   {"hevc.ac3", Codec::Ac3},
        {"still.m2v", Codec::Mpeg2Video},
    };
    for (const auto& c : cases) {
        const Bytes data = readFile(fixture(c.file));
        ASSERT_FALSE(data.empty()) << c.file;
        // Fed in small steps, as the stream arrives.
        Bytes seen;
        VideoDetector video;
        AudioDetector audio;
        Codec found = Codec::None;
        for (size_t at = 0; at < data.size() && found == Codec::None; at += 100) {
            seen.insert(seen.end(), data.begin() + ptrdiff_t(at),
                        data.begin() + ptrdiff_t(std::min(data.size(), at + 100)));
            found = isVideo(c.codec) ? video.scan(seen.data(), seen.size()) : audio.scan(seen.data(), seen.size());
        }
        EXPECT_EQ(found, c.codec) << c.file;
    }
    // The audio of the other fixtures: MPEG-4 part 2 and E-AC-3 from their transport stream.
    const auto [ve, ae] = mpeg4Eac3Es();
    EXPECT_EQ(VideoDetector().scan(ve.data(), ve.size()), Codec::Mpeg4Video);
    EXPECT_EQ(AudioDetector().scan(ae.data(), ae.size()), Codec::Eac3);
}

// MPEG-2 slice rows 0x27 and 0x28 have the start codes of an H.264 SPS and PPS: a stream
// joined in the middle of a 720-line picture, before any sequence header, is not H.264.
TEST(CodecDetect, MpegVideoJoinedMidPictureIsNotTakenForH264)
{
    const std::string path = fixture("mpeg2_hd.m2v");
    const Bytes data = readFile(path);
    ASSERT_FALSE(data.empty()) << path;
    size_t joins = 0;
    for (size_t at = 0; at + 4 < data.size() && joins < 200; ++at) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1 || data[at + 3] < 0x02 || data[at + 3] > 0x26)
            continue;
        ++joins;
        VideoDetector video;
        const Codec found = video.scan(data.data() + at, data.size() - at);
        ASSERT_EQ(found, Codec::Mpeg2Video) << "joined at " << at << " (slice 0x" << std::hex << int(data[at + 3]) << ")";
    }
    EXPECT_GT(joins, 100u);
}

// The porting decoder types a start carries, one row per type: those naming a codec, and
// the others, which leave the choice to the start codes.
TEST(CodecDetect, PortingVideoTypesNameTheirCodec)
{
    const std::pair<intptr_t, Codec> cases[] = {
        {0, Codec::Mpeg2Video}, {1, Codec::Mpeg2Video}, {2, Codec::H264}, {3, Codec::None},
        {4, Codec::None},       {5, Codec::Mpeg4Video}, {6, Codec::None}, {7, Codec::None},
        {8, Codec::None},       {9, Codec::None},       {10, Codec::Hevc}, {18, Codec::None},
        {-1, Codec::None},
    };
    for (auto [type, codec] : cases)
        EXPECT_EQ(codecOfPortingVideoType(type), codec) << type;
}

// The expected codec decides at its own header; a stream of another syntax is still read by
// its start codes, whatever was expected, and the expectation outlives a reset.
TEST(CodecDetect, TheExpectedCodecDecidesAtItsHeaderAndAWrongOneDoesNotHide)
{
    struct Case {
        const char* file;
        Codec expected;
        Codec found;
    } cases[] = {
        {"mpeg2.m2v", Codec::Mpeg2Video, Codec::Mpeg2Video}, {"mpeg2_hd.m2v", Codec::Mpeg2Video, Codec::Mpeg2Video},
        {"mpeg2.m2v", Codec::H264, Codec::Mpeg2Video},       {"h264.h264", Codec::Mpeg2Video, Codec::H264},
        {"h264.h264", Codec::H264, Codec::H264},             {"hevc.hevc", Codec::Mpeg2Video, Codec::Hevc},
        {"hevc.hevc", Codec::Hevc, Codec::Hevc},
    };
    for (const Case& c : cases) {
        const Bytes data = readFile(fixture(c.file));
        ASSERT_FALSE(data.empty()) << c.file;
        VideoDetector video;
        video.expect(c.expected);
        video.reset();
        Bytes seen;
        Codec found = Codec::None;
        for (size_t at = 0; at < data.size() && found == Codec::None; at += 100) {
            seen.insert(seen.end(), data.begin() + ptrdiff_t(at),
                        data.begin() + ptrdiff_t(std::min(data.size(), at + 100)));
            found = video.scan(seen.data(), seen.size());
        }
        EXPECT_EQ(found, c.found) << c.file << " expected " << codecName(c.expected);
    }
    // A sequence header, then the start codes of an H.264 SPS (plausible profile and level)
    // and PPS: by start codes alone that is H.264; a stream the programme map calls MPEG
    // video is read as MPEG video.
    const Bytes mixed = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0, 0, 1, 0x67, 100, 0, 40, 0xAC,
                         0, 0, 1, 0x68, 0xEE, 0x3C, 0x80, 0, 0, 0, 0, 0};
    EXPECT_EQ(VideoDetector().scan(mixed.data(), mixed.size()), Codec::H264);
    VideoDetector mpeg;
    mpeg.expect(Codec::Mpeg2Video);
    EXPECT_EQ(mpeg.scan(mixed.data(), mixed.size()), Codec::Mpeg2Video);
    // MPEG-4 part 2 opens its groups of planes with the code of a sequence header.
    const Bytes mpeg4 = mpeg4Eac3Es().first;
    VideoDetector wrong;
    wrong.expect(Codec::Mpeg2Video);
    EXPECT_EQ(wrong.scan(mpeg4.data(), mpeg4.size()), Codec::Mpeg4Video);
}

TEST(CodecDetect, NamesNothingForNoise)
{
    Bytes noise(1 << 16);
    uint32_t x = 12345;
    for (auto& b : noise) {
        x = x * 1103515245 + 12345;
        b = uint8_t(x >> 16);
    }
    EXPECT_EQ(VideoDetector().scan(noise.data(), noise.size()), Codec::None);
    // One sync word alone is not enough: the next frame must follow where it says.
    Bytes lone = {0xFF, 0xFD, 0x94, 0x00};
    lone.resize(4000, 0);
    EXPECT_EQ(AudioDetector().scan(lone.data(), lone.size()), Codec::None);
    EXPECT_EQ(audioFrameLength(Codec::MpegAudio, lone.data(), 3), 0u) << "short header";
}

} // namespace
