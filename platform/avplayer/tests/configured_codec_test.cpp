// Decoders a player configures with "ConfigParams": the records' checks, the codec-support
// answer against the installed libavcodec, and streams of ffmpeg-made container files whose
// frames libavformat extracts here and the tests push bare, each with the record filled from
// the container's codec parameters, as a container player does.
#include "avplayer_test_util.h"
#include "codec_config.h"
#include "tavrix_porting.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <map>
#include <memory>

using namespace avt;

namespace {

// ---- records ----------------------------------------------------------------------------

std::unique_ptr<TAVRIX_VDEC_PARAM> videoRecord(int code, const Bytes& header = {})
{
    auto r = std::make_unique<TAVRIX_VDEC_PARAM>();
    *r = TAVRIX_VDEC_PARAM{};
    r->valid = 1;
    r->codec_id = code;
    r->frame_rate = 25;
    // The length is capped at the size of private_data, so the copy below can't run past the
    // array. A longer header is cut without notice, which is why tests of an oversized length set
    // private_len by hand afterwards.
    r->private_len = int32_t(std::min<size_t>(header.size(), TAVRIX_DEC_PRIVATE_SIZE));
    std::copy_n(header.begin(), r->private_len, r->private_data);
    r->stream_type = 4;
    return r;
}

// Fills an audio record the same way as videoRecord. Channel count, sample size, sample rate and
// profile stay zero here, so a test whose decoder needs them has to set them before it sends the
// record.
std::unique_ptr<TAVRIX_ADEC_PARAM> audioRecord(int code, const Bytes& header = {})
{
    auto r = std::make_unique<TAVRIX_ADEC_PARAM>();
    *r = TAVRIX_ADEC_PARAM{};
    r->valid = 1;
    r->codec_id = code;
    r->private_len = int32_t(std::min<size_t>(header.size(), TAVRIX_DEC_PRIVATE_SIZE));
    std::copy_n(header.begin(), r->private_len, r->private_data);
    r->stream_type = 4;
    return r;
}

TEST(CodecConfig, RecordsAreCheckedAndTheNoneCodesMeanDetection)
{
    // These three are reused by every call below, so each check of none or config speaks of the
    // latest successful read. Their values after a refused read are not checked.
    avp::CodecConfig config;
    bool none = false;
    std::string why;
    EXPECT_FALSE(avp::CodecConfig_read(true, nullptr, config, none, why));
    // The length is changed after the record is built because videoRecord would cap it. 513 is one
    // byte over the limit and -1 would turn into a huge size if it were taken as unsigned; both
    // have to be refused.
    auto v = videoRecord(2);
    v->private_len = 513;
    EXPECT_FALSE(avp::CodecConfig_read(true, v.get(), config, none, why)) << "a codec header over 512 bytes";
    v->private_len = -1;
    EXPECT_FALSE(avp::CodecConfig_read(true, v.get(), config, none, why));
    EXPECT_FALSE(avp::CodecConfig_read(true, videoRecord(99).get(), config, none, why)) << why;
    EXPECT_FALSE(avp::CodecConfig_read(false, audioRecord(5).get(), config, none, why)) << "no audio code 5";
    // Codes 20 and 132 are accepted with none set, unlike 99 or audio code 5, which fail the read.
    // A caller therefore has to look at none as well as at the result.
    ASSERT_TRUE(avp::CodecConfig_read(true, videoRecord(20).get(), config, none, why));
    EXPECT_TRUE(none);
    ASSERT_TRUE(avp::CodecConfig_read(false, audioRecord(132).get(), config, none, why));
    EXPECT_TRUE(none);
    // A cleared valid field outweighs the codec code: the record names a known codec, yet it reads
    // as none rather than as an error.
    auto invalid = videoRecord(2);
    invalid->valid = 0;
    ASSERT_TRUE(avp::CodecConfig_read(true, invalid.get(), config, none, why));
    EXPECT_TRUE(none);
    // 512 bytes is the longest header allowed and must arrive whole. The read also has to clear
    // none, which the previous call left true.
    ASSERT_TRUE(avp::CodecConfig_read(true, videoRecord(2, Bytes(512, 1)).get(), config, none, why));
    EXPECT_FALSE(none);
    EXPECT_EQ(config.header.size(), 512u);
    EXPECT_EQ(config.frameRateNum, 25);
    // The field holds whole numbers, so 29 stands for the NTSC rate: it becomes 30000/1001, about
    // 29.97, while the 25 above is kept as it is.
    auto ntsc = videoRecord(1);
    ntsc->frame_rate = 29;
    ASSERT_TRUE(avp::CodecConfig_read(true, ntsc.get(), config, none, why));
    EXPECT_EQ(config.frameRateNum, 30000);
    EXPECT_EQ(config.frameRateDen, 1001);
}

TEST(CodecConfig, VorbisHeadersWhoseLacingRunsPastTheDataAreRefused)
{
    avp::CodecConfig config;
    bool none = false;
    std::string why;
    // Count byte 2, sizes 30 and 255+10, then the three headers.
    Bytes good = {2, 30, 255, 10};
    // The four lacing bytes are followed by 30 bytes for the first header, 265 for the second and
    // 40 for the third, 339 in all. The third has no size of its own: it is whatever remains.
    good.resize(good.size() + 30 + 265 + 40, 0x55);
    EXPECT_TRUE(avp::CodecConfig_read(false, audioRecord(64, good).get(), config, none, why)) << why;
    // Here the second header claims 265 bytes and only 200 follow, so splitting by the stated
    // sizes would read past the end of the data.
    Bytes shortened(good.begin(), good.begin() + 4 + 30 + 200);
    EXPECT_FALSE(avp::CodecConfig_read(false, audioRecord(64, shortened).get(), config, none, why));
    // A size goes on for as long as its bytes are 255 and ends with a smaller one. The data runs
    // out before that byte comes, so the scan has to stop at the end of the buffer.
    EXPECT_FALSE(avp::CodecConfig_read(false, audioRecord(64, {2, 255, 255}).get(), config, none, why))
        << "a lacing that never ends";
    EXPECT_TRUE(avp::CodecConfig_read(false, audioRecord(64, {}).get(), config, none, why))
        << "no codec header: the headers come in band";
}

TEST(CodecConfig, CandidatesFollowTheCodecHeaderAndTheFirstPacket)
{
    // One row gives the record's code and header and the stream's first packet, and expects
    // decoder ids in a fixed order. The same code can appear in several rows, because the header
    // or the packet changes the answer.
    struct Case {
        bool video;
        int code;
        Bytes header;
        Bytes first;
        std::vector<AVCodecID> ids;
        const char* what;
    };
    // The same bytes serve once as the record's header and once as the first packet: finding them
    // in either place must put MPEG-4 ahead of MSMPEG4V3, and without them the order is reversed.
    const Bytes vol = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0, 0, 0, 1, 0x20, 0x08};
    // The tag is stored low byte first, so 0x60, 0x01 reads as 0x0160. The six-byte WMA header
    // further down is too short for this structure, and so both WMA versions are expected for it.
    Bytes wave(18, 0);
    wave[0] = 0x60; // WMA v1's tag 0x160
    wave[1] = 0x01;
    const std::vector<Case> cases = {
        {true, 4, {}, {1, 2, 3}, {AV_CODEC_ID_WMV1}, "WMV without a codec header"},
        {true, 7, {0x4F, 0x20, 0, 0}, {1, 2, 3}, {AV_CODEC_ID_WMV3, AV_CODEC_ID_WMV2}, "Video Codec 1 with one"},
        {true, 5, vol, {0, 0, 1, 0xB6}, {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MSMPEG4V3}, "MPEG-4 with its VOL"},
        {true, 5, {}, vol, {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MSMPEG4V3}, "MPEG-4 with the VOL in the stream"},
        {true, 5, {}, {0x47, 0x11, 0x20, 0x30}, {AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_MPEG4}, "MPEG-4 without: MP43"},
        {true, 8, {}, {1}, {AV_CODEC_ID_MSMPEG4V3}, "DivX"},
        {true, 10, {}, {1}, {AV_CODEC_ID_FLV1}, "Sorenson H.263"},
        {true, 2, {1, 0x64, 0, 0x1F}, {0, 0, 0, 9}, {AV_CODEC_ID_H264}, "H.264 (avcC)"},
        {false, 3, {}, {0xFF, 0xFD, 0x90}, {AV_CODEC_ID_MP2}, "MPEG audio layer II"},
        {false, 4, {}, {0xFF, 0xFB, 0x90}, {AV_CODEC_ID_MP3}, "MP3"},
        {false, 3, {}, {0xFF, 0xFF, 0x90}, {AV_CODEC_ID_MP1}, "MPEG audio layer I"},
        {false, 8, wave, {1}, {AV_CODEC_ID_WMAV1}, "WMA by its WAVEFORMATEX tag"},
        {false, 8, {0, 0, 0, 0, 1, 0}, {1}, {AV_CODEC_ID_WMAV2, AV_CODEC_ID_WMAV1}, "WMA without one"},
        {false, 14, {}, {1}, {AV_CODEC_ID_PCM_S16LE}, "PCM"},
        {false, 12, {}, {1}, {AV_CODEC_ID_PCM_S16BE}, "LPCM big-endian"},
        {false, 15, {}, {0xFF, 0xF1, 0x50}, {AV_CODEC_ID_AAC}, "AAC in ADTS"},
        {false, 48, {}, {1}, {AV_CODEC_ID_RA_144}, "RealAudio 14.4"},
        {false, 49, {}, {1}, {AV_CODEC_ID_RA_288}, "RealAudio 28.8"},
        {false, 50, {}, {1}, {AV_CODEC_ID_COOK}, "RealAudio cook"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        avp::CodecConfig config;
        bool none = false;
        std::string why;
        if (c.video)
            ASSERT_TRUE(avp::CodecConfig_read(true, videoRecord(c.code, c.header).get(), config, none, why)) << why;
        else
            ASSERT_TRUE(avp::CodecConfig_read(false, audioRecord(c.code, c.header).get(), config, none, why)) << why;
        const auto got = avp::CodecConfig_candidates(config, c.first.data(), c.first.size());
        std::vector<AVCodecID> ids;
        for (const auto& g : got)
            ids.push_back(g.id);
        // Comparing whole vectors checks the order as well as the members. The MPEG-4 rows depend
        // on this, since they hold the same two ids and differ only in which comes first.
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(CodecConfig, AacSpecificConfigIsBuiltFromTheRecordWhenTheHeaderIsEmpty)
{
    // Profile 1 (LC), 44,100 Hz, 2 channels: object type 2, index 4, configuration 2.
    EXPECT_EQ(avp::aacSpecificConfig(1, 44100, 2), (Bytes{0x12, 0x10}));
    // The bits are five for the object type, four for the rate index, four for the channels and
    // three zeros. 48,000 Hz mono gives 00010 0011 0001 000, which is 0x11 0x88.
    EXPECT_EQ(avp::aacSpecificConfig(1, 48000, 1), (Bytes{0x11, 0x88}));
    // 44,000 Hz has no index in the AAC rate table and zero channels describe no layout, so both
    // give an empty result instead of a configuration that would mislead the decoder.
    EXPECT_TRUE(avp::aacSpecificConfig(1, 44000, 2).empty());
    EXPECT_TRUE(avp::aacSpecificConfig(1, 44100, 0).empty());
    avp::CodecConfig config;
    bool none = false;
    std::string why;
    auto r = audioRecord(15);
    r->profile = 1;
    r->samplerate = 44100;
    r->channelcount = 2;
    ASSERT_TRUE(avp::CodecConfig_read(false, r.get(), config, none, why));
    // These bytes don't begin with the ADTS sync word, so the packets count as raw AAC. The
    // decoder then needs the configuration built from the record, and each packet is passed on
    // whole.
    const Bytes raw = {0x21, 0x10};
    const auto got = avp::CodecConfig_candidates(config, raw.data(), raw.size());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].extradata, (Bytes{0x12, 0x10}));
    EXPECT_EQ(got[0].framing, avp::Framing::WholePackets);
}

TEST(CodecConfig, TheWavHeaderAheadOfTheSamplesIsFound)
{
    Bytes wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
    wav.resize(wav.size() + 16, 0);
    const Bytes data = {'d', 'a', 't', 'a', 8, 0, 0, 0};
    wav.insert(wav.end(), data.begin(), data.end());
    // The header is 12 bytes of RIFF and WAVE, 8 + 16 for the format chunk and 8 for the data
    // chunk's own header, 44 in all. Nothing follows it here, so the samples begin exactly at the
    // end of the buffer.
    EXPECT_EQ(avp::wavDataOffset(wav.data(), wav.size()), wav.size());
    // Zero means there is nothing to skip. A data chunk without RIFF in front of it is not taken
    // for a WAV header, and neither is the damaged one below.
    EXPECT_EQ(avp::wavDataOffset(data.data(), data.size()), 0u);
    Bytes runaway = wav;
    // The chunk size is stored low byte first at offsets 16 to 19, so these two writes make it
    // 0x7F0000FF. Stepping over such a chunk must neither leave the buffer nor give an offset
    // outside it.
    runaway[16] = 0xFF; // a chunk longer than the block
    runaway[19] = 0x7F;
    EXPECT_EQ(avp::wavDataOffset(runaway.data(), runaway.size()), 0u);
}

// ---- the support answer -----------------------------------------------------------------

TEST(CodecSupport, EveryTableRowIsAnsweredByTheInstalledDecoders)
{
    // Debian's FFmpeg 5.1 has every decoder of both tables.
    std::vector<int> videoSupported, audioSupported;
    // The range starts below zero and goes well past the highest expected code, 131, so a row
    // added to either table shows up as a difference. A code without a row is skipped.
    for (int code = -1; code < 300; ++code) {
        if (avp::codecRow(true, code)) {
            bool all = true;
            // A row counts only if every decoder it names is installed. An AV_CODEC_ID_NONE entry
            // names no decoder and therefore doesn't count against the row.
            for (AVCodecID id : avp::codecRow(true, code)->ids)
                all = all && (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id));
            if (all)
                videoSupported.push_back(code);
        }
        if (avp::codecRow(false, code)) {
            bool all = true;
            for (AVCodecID id : avp::codecRow(false, code)->ids)
                all = all && (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id));
            if (all)
                audioSupported.push_back(code);
        }
    }
    EXPECT_EQ(videoSupported, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(audioSupported,
              (std::vector<int>{3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 48, 49, 50, 51, 52, 64, 129, 131}));
}

// Each test gets a freshly opened video and audio decoder and a recorder of what they put out. The
// tests share one order: send ConfigParams, call start(), push packets, wait on the recorder, then
// compare.
class Configured : public ::testing::Test {
protected:
    void SetUp() override
    {
        openDecoders(lib, rec, video, audio);
        if (HasFatalFailure())
            return;
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after SetUp has failed. If the library never loaded, there
        // is no finalize function to call.
        if (lib.handle)
            lib.mediaplayer_finalize();
    }
    void start()
    {
        ASSERT_EQ(lib.mediaplayer_vdec_control(video, "Source", 1), 1);
        ASSERT_EQ(lib.mediaplayer_adec_control(audio, "Source", 1), 1);
        ASSERT_EQ(lib.mediaplayer_vdec_start(video), 1);
        ASSERT_EQ(lib.mediaplayer_adec_start(audio), 1);
        ASSERT_EQ(lib.mediaplayer_vdec_control(video, "Synchronize", 0), 1);
    }
    // The support answer: the control's result, and the value written back.
    std::pair<intptr_t, int32_t> support(bool isVideo, int32_t code)
    {
        // The control reads the code from this variable and writes the answer over it. For code 20
        // or 99 the expected 0 therefore also shows that a refusal still writes its answer.
        int32_t value = code;
        const intptr_t result =
            isVideo ? lib.mediaplayer_vdec_control(video, "GetCodecSupport", reinterpret_cast<intptr_t>(&value))
                    : lib.mediaplayer_adec_control(audio, "GetCodecSupport", reinterpret_cast<intptr_t>(&value));
        return {result, value};
    }
    void push(bool toVideo, const Bytes& b) { pushUntilTaken(lib, toVideo, toVideo ? video : audio, b); }

    Library lib;
    Recorder rec;
    intptr_t video = 0, audio = 0;
};

TEST_F(Configured, TheSupportAnswerIsTrueAndTheNoneCodesAreNeverSupported)
{
    EXPECT_EQ(support(true, 2), std::make_pair(intptr_t(1), int32_t(1))) << "H.264";
    EXPECT_EQ(support(true, 10), std::make_pair(intptr_t(1), int32_t(1))) << "Sorenson H.263";
    EXPECT_EQ(support(false, 15), std::make_pair(intptr_t(1), int32_t(1))) << "AAC";
    EXPECT_EQ(support(false, 64), std::make_pair(intptr_t(1), int32_t(1))) << "Vorbis";
    EXPECT_EQ(support(true, 20), std::make_pair(intptr_t(0), int32_t(0))) << "video none";
    EXPECT_EQ(support(false, 132), std::make_pair(intptr_t(0), int32_t(0))) << "audio none";
    EXPECT_EQ(support(true, 99), std::make_pair(intptr_t(0), int32_t(0)));
    EXPECT_EQ(support(false, 2), std::make_pair(intptr_t(0), int32_t(0))) << "no audio code 2";
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "GetCodecSupport", 0), 0) << "a null argument";
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "ConfigParams", 0), 0);
    auto big = videoRecord(2);
    big->private_len = 600;
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "ConfigParams", reinterpret_cast<intptr_t>(big.get())), 0);
    // The temporary record lives until the end of the full expression, so the pointer stays valid
    // for the whole control call.
    EXPECT_EQ(lib.mediaplayer_vdec_control(video, "ConfigParams", reinterpret_cast<intptr_t>(videoRecord(99).get())), 0);
}

// ---- streams from containers ------------------------------------------------------------

// A container's stream as a container player hands it over: the record from its codec
// parameters, its packets one by one.
struct Extracted {
    Bytes header;
    int width = 0, height = 0, frameRate = 0;
    int channels = 0, sampleRate = 0, sampleBits = 0, blockAlign = 0;
    int64_t bitRate = 0;
    AVCodecID id = AV_CODEC_ID_NONE;
    uint32_t tag = 0;
    std::vector<Bytes> packets;
};

// Reads all packets of the best stream of the given kind. If the file can't be opened or has no
// such stream, the result has no packets, and the tests check for that before they configure a
// decoder.
Extracted extract(const std::string& path, AVMediaType kind)
{
    Extracted out;
    AVFormatContext* fmt = nullptr;
    // On failure libavformat frees the context itself and leaves the pointer null, so there is
    // nothing to close on this path.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, kind, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVStream* s = fmt->streams[index];
        const AVCodecParameters* p = s->codecpar;
        out.id = p->codec_id;
        out.tag = p->codec_tag;
        out.header.assign(p->extradata, p->extradata + p->extradata_size);
        out.width = p->width;
        out.height = p->height;
        // The rate is rounded to the record's whole number: 25/1 gives 25 and 30000/1001 gives 30.
        // A zero denominator means the rate is unknown and would otherwise be a division by zero.
        out.frameRate = s->avg_frame_rate.den ? int(std::lround(av_q2d(s->avg_frame_rate))) : 0;
        out.channels = p->ch_layout.nb_channels;
        out.sampleRate = p->sample_rate;
        // Where the container states no sample width, it is taken from the codec id. That works
        // for PCM, whose ids fix the width; for codecs without a fixed width the result is 0.
        out.sampleBits = p->bits_per_coded_sample ? p->bits_per_coded_sample : av_get_bits_per_sample(p->codec_id);
        out.blockAlign = p->block_align;
        out.bitRate = p->bit_rate;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(fmt, packet) >= 0) {
            // The file's other streams are read and passed over. The bytes are copied because the
            // unref below releases the packet's buffer before the next read reuses the packet.
            if (packet->stream_index == index)
                out.packets.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&fmt);
    return out;
}

// WMA as an ASF player describes it: the stream's WAVEFORMATEX with its extra bytes.
Bytes waveFormat(const Extracted& e, uint16_t tag)
{
    Bytes w(18, 0);
    // Writes the low 16 bits, low byte first. The 32-bit fields take two calls, the second with
    // the value shifted right by 16: 44100 is 0xAC44 and becomes 44 AC 00 00.
    auto put16 = [&](size_t at, uint32_t v) {
        w[at] = uint8_t(v);
        w[at + 1] = uint8_t(v >> 8);
    };
    put16(0, tag);
    put16(2, uint32_t(e.channels));
    put16(4, uint32_t(e.sampleRate));
    put16(6, uint32_t(e.sampleRate) >> 16);
    // The structure wants bytes per second where libavformat gives bits, so 128,000 bits per
    // second are stored as 16,000.
    put16(8, uint32_t(e.bitRate / 8));
    put16(10, uint32_t(e.bitRate / 8) >> 16);
    put16(12, uint32_t(e.blockAlign));
    put16(14, uint32_t(e.sampleBits));
    // The last fixed field gives the number of extra bytes behind the 18-byte structure. It has to
    // match the codec header appended next, or a reader would cut the header short or run past it.
    put16(16, uint32_t(e.header.size()));
    w.insert(w.end(), e.header.begin(), e.header.end());
    return w;
}

struct VideoCase {
    const char* file;
    int code;
    bool emptyHeader; // the container gives the decoder no codec header
    const char* name;
};

class ConfiguredVideo : public Configured, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(ConfiguredVideo, BarePacketsDecodeToFfmpegsPictures)
{
    const VideoCase c = GetParam();
    const std::string path = fixture(c.file);
    const Extracted e = extract(path, AVMEDIA_TYPE_VIDEO);
    ASSERT_FALSE(e.packets.empty()) << path;
    auto record = videoRecord(c.code, c.emptyHeader ? Bytes{} : e.header);
    record->width = e.width;
    record->height = e.height;
    record->frame_rate = e.frameRate;
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "ConfigParams", reinterpret_cast<intptr_t>(record.get())), 1);
    record.reset(); // the library keeps its own copy
    start();
    for (const Bytes& p : e.packets)
        push(true, p);
    // The reference count comes from the file itself. The check below it keeps the test from
    // passing on a file with next to no pictures.
    const int expected = probeFrames(path, "v");
    ASSERT_GT(expected, 10);
    EXPECT_TRUE(rec.waitFor([&] { return rec.frames >= expected; })) << rec.frames << " of " << expected;
    rec.settle();
    // One grey byte per pixel without padding, so the output has to be exactly width times height.
    // Full range is asked for so that the mean is on the same scale as the recorded luma.
    const Bytes luma = runOutput("ffmpeg -v error -i '" + path +
                                 "' -map 0:v:0 -frames:v 1 -vf scale=out_range=full -pix_fmt gray -f rawvideo -");
    ASSERT_EQ(luma.size(), size_t(e.width) * e.height);
    double sum = 0;
    for (size_t i = 0; i < luma.size(); i += 7)
        sum += luma[i];
    // Every seventh pixel is summed, and the division rounds up to count them: 15 pixels are read
    // at 0, 7 and 14, and (15 + 6) / 7 is 3.
    const double want = sum / double((luma.size() + 6) / 7);
    std::lock_guard<std::mutex> l(rec.m);
    // The wait above accepts any number from the expected one upwards. This comparison after
    // settling also catches pictures that were shown twice or came in surplus.
    EXPECT_EQ(rec.frames, expected);
    ASSERT_FALSE(rec.shown.empty());
    EXPECT_EQ(rec.last.width, e.width);
    EXPECT_EQ(rec.last.height, e.height);
    EXPECT_NEAR(rec.shown.front().y, want, 4.0) << "the first picture's mean luma";
}

// The name function gives each case its test name, so names must be unique and made of letters and
// digits. cfg_msmpeg4.avi runs under codes 5 and 8 and needs a name for each.
INSTANTIATE_TEST_SUITE_P(Codecs, ConfiguredVideo,
                         ::testing::Values(VideoCase{"mpeg2_mp2.ts", 1, true, "Mpeg2"},
                                           VideoCase{"cfg_h264.mp4", 2, false, "H264InAvcC"},
                                           VideoCase{"cfg_mpeg4.mp4", 5, false, "Mpeg4WithItsVol"},
                                           VideoCase{"cfg_msmpeg4.avi", 5, false, "Mpeg4WithoutAVolIsMp43"},
                                           VideoCase{"cfg_msmpeg4.avi", 8, false, "DivX"},
                                           VideoCase{"cfg_wmv1.asf", 7, true, "Wmv1"},
                                           VideoCase{"cfg_wmv2.asf", 7, false, "Wmv2AfterWmv3Refuses"},
                                           VideoCase{"cfg_h263.avi", 9, false, "H263"},
                                           VideoCase{"cfg_flv1.flv", 10, false, "SorensonH263"},
                                           VideoCase{"cfg_rv10.rm", 11, false, "RealVideo1"},
                                           VideoCase{"cfg_rv20.rm", 12, false, "RealVideo2"},
                                           VideoCase{"cfg_mjpeg.avi", 18, false, "Mjpeg"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The three headers of Xiph-laced Vorbis extradata.
std::vector<Bytes> xiphSplit(const Bytes& laced)
{
    std::vector<Bytes> out;
    // The first byte is the number of headers less one, so three headers give 2. Anything else
    // returns an empty list, which the calling test catches by asking for exactly three entries.
    if (laced.size() < 3 || laced[0] != 2)
        return out;
    size_t at = 1, sizes[2] = {0, 0};
    // Adds up bytes of 255 and then the one smaller byte that ends the size: 255, 10 gives 265. A
    // size of exactly 255 is written 255, 0. Both reads check the end of the data first.
    for (size_t& s : sizes) {
        while (at < laced.size() && laced[at] == 255)
            s += laced[at++];
        if (at < laced.size())
            s += laced[at++];
    }
    // The third header takes the rest and may not be empty, hence the greater-or-equal. With {2,
    // 30, 255, 10}, at is 4, so the headers start at 4, 34 and 299, and the data must be longer
    // than 299 bytes.
    if (at + sizes[0] + sizes[1] >= laced.size())
        return out;
    out.emplace_back(laced.begin() + ptrdiff_t(at), laced.begin() + ptrdiff_t(at + sizes[0]));
    out.emplace_back(laced.begin() + ptrdiff_t(at + sizes[0]), laced.begin() + ptrdiff_t(at + sizes[0] + sizes[1]));
    out.emplace_back(laced.begin() + ptrdiff_t(at + sizes[0] + sizes[1]), laced.end());
    return out;
}

struct AudioCase {
    const char* file;
    int code;
    // How the codec header reaches the decoder: as the container stores it, left out so that it is
    // built from the record's fields, wrapped in a WAVEFORMATEX, or split up and pushed ahead of
    // the first packets.
    enum Header { Container, Empty, WaveFormat, InBand } header;
    int profile;     // for a header built from the record
    // Serves as the tolerance for the output length. An MPEG layer II frame of 1152 samples at 48
    // kHz is 1152 * 44100 / 48000 = 1058.4 samples after resampling, entered as 1058.
    double oneFrame; // one frame of the codec, in sample frames at 44.1 kHz
    const char* name;
};

class ConfiguredAudio : public Configured, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(ConfiguredAudio, BarePacketsDecodeToTheTone)
{
    const AudioCase c = GetParam();
    const std::string path = fixture(c.file);
    const Extracted e = extract(path, AVMEDIA_TYPE_AUDIO);
    ASSERT_FALSE(e.packets.empty()) << path;
    Bytes header = e.header;
    if (c.header == AudioCase::Empty)
        header.clear();
    else if (c.header == AudioCase::WaveFormat)
        header = waveFormat(e, e.id == AV_CODEC_ID_WMAV1 ? 0x160 : 0x161);
    // Stays empty for the other header kinds, so the loop that pushes it before the packets does
    // nothing for them.
    std::vector<Bytes> inBand;
    if (c.header == AudioCase::InBand) {
        // Headers too long for the record come as the first packets, as in an Ogg stream.
        inBand = xiphSplit(header);
        ASSERT_EQ(inBand.size(), 3u);
        header.clear();
    }
    auto record = audioRecord(c.code, header);
    record->channelcount = uint16_t(e.channels);
    record->samplesize = uint16_t(e.sampleBits);
    record->samplerate = e.sampleRate;
    record->profile = c.profile;
    ASSERT_EQ(lib.mediaplayer_adec_control(audio, "ConfigParams", reinterpret_cast<intptr_t>(record.get())), 1);
    start();
    for (const Bytes& p : inBand)
        push(false, p);
    for (const Bytes& p : e.packets)
        push(false, p);
    const size_t expected = probeSamples44k(path);
    ASSERT_GT(expected, 44100u);
    // The recording is interleaved stereo, so half its size is the number of sample frames. The
    // wait ends once at most one codec frame is lacking, as a decoder may hold back or drop that
    // much at the ends of a stream.
    EXPECT_TRUE(rec.waitFor([&] { return rec.pcm.size() / 2 + size_t(c.oneFrame) >= expected; }))
        << rec.pcm.size() / 2 << " of " << expected;
    rec.settle();
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_NEAR(double(rec.pcm.size() / 2), double(expected), c.oneFrame) << "one frame at most";
    // The wait and the length check let the test go on after a failure. This one stops it, so the
    // frequency is not measured on a nearly empty recording, and it prints the log lines for the
    // cause.
    ASSERT_GT(rec.pcm.size(), 4096u) << ::testing::PrintToString(rec.logs);
    EXPECT_NEAR(peakFrequency(rec.pcm, 0, 44100), 1000.0, 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ConfiguredAudio,
    ::testing::Values(AudioCase{"mpeg2_mp2.ts", 3, AudioCase::Container, 0, 1058, "Mp2"},
                      AudioCase{"hevc_ac3.ts", 129, AudioCase::Container, 0, 1411, "Ac3"},
                      AudioCase{"cfg_h264.mp4", 15, AudioCase::Container, 0, 941, "AacRawWithItsConfig"},
                      AudioCase{"cfg_h264.mp4", 15, AudioCase::Empty, 1, 941, "AacRawConfigBuiltFromTheRecord"},
                      AudioCase{"cfg_wmv1.asf", 8, AudioCase::WaveFormat, 0, 1882, "Wma1"},
                      AudioCase{"cfg_wmv2.asf", 8, AudioCase::WaveFormat, 0, 1882, "Wma2"},
                      AudioCase{"cfg_mjpeg.avi", 14, AudioCase::Container, 0, 941, "PcmS16le"},
                      AudioCase{"cfg_u8.mkv", 14, AudioCase::Container, 0, 941, "PcmU8"},
                      AudioCase{"cfg_s16be.mkv", 12, AudioCase::Container, 0, 941, "LpcmBigEndian"},
                      AudioCase{"cfg_rv10.rm", 48, AudioCase::Container, 0, 882, "RealAudio144"},
                      AudioCase{"cfg_vorbis.mkv", 64, AudioCase::InBand, 0, 1882, "VorbisWithItsHeadersInBand"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Configured, AWavFilePushedInBlocksIsPlayedWithoutItsHeader)
{
    const std::string path = fixture("cfg_tone.wav");
    const Bytes wav = readFile(path);
    ASSERT_GT(wav.size(), 44u);
    auto record = audioRecord(14);
    // The description of the samples comes from the record, since the file's own header has to be
    // skipped and not played as sound.
    record->channelcount = 2;
    record->samplesize = 16;
    record->samplerate = 48000;
    ASSERT_EQ(lib.mediaplayer_adec_control(audio, "ConfigParams", reinterpret_cast<intptr_t>(record.get())), 1);
    start();
    // Blocks of odd sizes, the header first: samples split across blocks are joined.
    for (size_t at = 0; at < wav.size(); at += 4099)
        push(false, Bytes(wav.begin() + ptrdiff_t(at), wav.begin() + ptrdiff_t(std::min(wav.size(), at + 4099))));
    const size_t expected = probeSamples44k(path);
    EXPECT_TRUE(rec.waitFor([&] { return rec.pcm.size() / 2 + 100 >= expected; }));
    rec.settle();
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_NEAR(double(rec.pcm.size() / 2), double(expected), 100.0);
    EXPECT_NEAR(peakFrequency(rec.pcm, 0, 44100), 1000.0, 5.0);
    // The left channel is twice as loud as the right. If a block boundary lost or added one
    // sample, the channels would change places and the ratio would be near 0.5, although the pitch
    // would still be right.
    EXPECT_NEAR(rms(rec.pcm, 0) / rms(rec.pcm, 1), 2.0, 0.2) << "the channels stay in their places";
}

TEST_F(Configured, AWrongCodecIsDroppedAfterFiftyRefusalsAndANewRecordTakesTheStream)
{
    const Extracted e = extract(fixture("cfg_h264.mp4"), AVMEDIA_TYPE_VIDEO);
    // The count matters because the log line looked for below speaks of the first 50 packets.
    // Pushing the stream twice makes 100, so packets also keep coming after the codec has been
    // dropped and must still be taken.
    ASSERT_EQ(e.packets.size(), 50u);
    // H.264 packets to a decoder configured for RealVideo 4, the stream twice over.
    auto wrong = videoRecord(14, e.header);
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "ConfigParams", reinterpret_cast<intptr_t>(wrong.get())), 1);
    start();
    for (int twice = 0; twice < 2; ++twice)
        for (const Bytes& p : e.packets)
            push(true, p);
    EXPECT_TRUE(rec.waitFor([&] {
        for (const auto& line : rec.logs)
            if (line.find("refused its first 50 packets") != std::string::npos)
                return true;
        return false;
    })) << "one log line";
    rec.settle();
    {
        // The inner block releases the lock before the next control call and wait, which need the
        // recorder to go on taking in pictures and log lines.
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_EQ(rec.frames, 0);
    }
    // The player reopens with the right codec: the next packets play.
    auto right = videoRecord(2, e.header);
    right->width = e.width;
    right->height = e.height;
    // The new record goes to a decoder that is still running, without a stop or a second start.
    // The stream is then pushed from its first packet, and 25 pictures out of its 50 packets are
    // enough.
    ASSERT_EQ(lib.mediaplayer_vdec_control(video, "ConfigParams", reinterpret_cast<intptr_t>(right.get())), 1);
    for (const Bytes& p : e.packets)
        push(true, p);
    EXPECT_TRUE(rec.waitFor([&] { return rec.frames >= 25; })) << rec.frames;
}

} // namespace

// DVD LPCM as a program-stream player hands it on: bare samples of the configured format
// (16 bits big-endian, or 24 bits stored as the high 16 bits of two samples per channel and
// then their low bytes), without the per-packet audio header the decoder reads, in blocks
// that split the sample groups. Both widths play as the tone, left twice right.
class ConfiguredDvdLpcm : public Configured, public ::testing::WithParamInterface<int> {
protected:
    static constexpr int kRate = 48000, kSeconds = 2;

    // A 1 kHz stereo tone, the left channel at half of full scale and the right at a quarter.
    static Bytes toneSamples(int bits)
    {
        Bytes samples;
        // A group is two sample frames, the unit in which the 24-bit layout is stored: 8 bytes at
        // 16 bits and 12 at 24 bits. Two seconds at 48 kHz make 48,000 groups.
        for (int group = 0; group < kRate * kSeconds / 2; ++group) {
            int32_t v[4];
            for (int k = 0; k < 2; ++k) {
                // The time index is group * 2 + k, so the sine runs on from one group to the next
                // without a jump that would blur its frequency.
                const double s = std::sin(2 * M_PI * 1000.0 * (group * 2 + k) / kRate);
                v[2 * k] = int32_t(s * 0.5 * 8388607); // left
                v[2 * k + 1] = int32_t(s * 0.25 * 8388607); // right
            }
            for (int32_t x : v) {
                // Values are scaled to 24 bits, and their upper 16 go out high byte first.
                // 0x123456 gives 12 34 here; the 56 follows only after all four values of the
                // group, and at 16 bits it is left out.
                samples.push_back(uint8_t(x >> 16));
                samples.push_back(uint8_t(x >> 8));
            }
            if (bits == 24)
                for (int32_t x : v)
                    samples.push_back(uint8_t(x));
        }
        return samples;
    }

    // Configures the decoder for the tone, starts it and plays the tone to its last sample.
    void playTone(int bits)
    {
        const Bytes samples = toneSamples(bits);
        auto record = audioRecord(11);
        record->channelcount = 2;
        record->samplesize = uint16_t(bits);
        record->samplerate = kRate;
        ASSERT_EQ(lib.mediaplayer_adec_control(audio, "ConfigParams", reinterpret_cast<intptr_t>(record.get())), 1);
        start();
        // 4099 is a multiple of neither 8 nor 12: it leaves 3 bytes over at 16 bits and 7 at 24.
        // Blocks thus end inside a group, and the remainder has to be carried over to the next
        // push.
        for (size_t at = 0; at < samples.size(); at += 4099)
            push(false, Bytes(samples.begin() + ptrdiff_t(at),
                              samples.begin() + ptrdiff_t(std::min(samples.size(), at + 4099))));
        EXPECT_TRUE(rec.waitFor([&] { return rec.pcm.size() / 2 + 2048 >= kExpected; })) << rec.pcm.size() / 2;
    }
    // The output is at 44.1 kHz whatever the input rate, so the 96,000 sample frames pushed are
    // expected back as 88,200.
    static constexpr size_t kExpected = size_t(44100) * kSeconds;
};

TEST_P(ConfiguredDvdLpcm, SamplesWithoutTheirHeaderArePlayed)
{
    playTone(GetParam());
    rec.settle();
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_NEAR(double(rec.pcm.size() / 2), double(kExpected), 2048.0);
    ASSERT_GT(rec.pcm.size(), 4096u) << ::testing::PrintToString(rec.logs);
    EXPECT_NEAR(peakFrequency(rec.pcm, 0, 44100), 1000.0, 5.0);
    EXPECT_NEAR(rms(rec.pcm, 0) / rms(rec.pcm, 1), 2.0, 0.2);
}

// The next stream on the same decoder, a WAV file, gets none of the LPCM packets' framing:
// it plays as its own tone.
TEST_P(ConfiguredDvdLpcm, AWavFileAfterwardsOnTheSameDecoderPlaysAsItsTone)
{
    playTone(GetParam());
    ASSERT_EQ(lib.mediaplayer_adec_stop(audio), 1);
    {
        std::lock_guard<std::mutex> l(rec.m);
        // Both streams are 1 kHz tones with the left channel twice the right. Left in place, the
        // first recording would meet the checks below without a single sample of the WAV file.
        rec.pcm.clear();
    }
    const std::string path = fixture("cfg_tone.wav");
    const Bytes wav = readFile(path);
    ASSERT_GT(wav.size(), 44u);
    auto record = audioRecord(14);
    record->channelcount = 2;
    record->samplesize = 16;
    record->samplerate = 48000;
    ASSERT_EQ(lib.mediaplayer_adec_control(audio, "ConfigParams", reinterpret_cast<intptr_t>(record.get())), 1);
    // Only the audio decoder is started again. It alone was stopped, while start() would also
    // start the video decoder, which has been running since playTone.
    ASSERT_EQ(lib.mediaplayer_adec_start(audio), 1);
    for (size_t at = 0; at < wav.size(); at += 4099)
        push(false, Bytes(wav.begin() + ptrdiff_t(at), wav.begin() + ptrdiff_t(std::min(wav.size(), at + 4099))));
    const size_t expected = probeSamples44k(path);
    EXPECT_TRUE(rec.waitFor([&] { return rec.pcm.size() / 2 + 100 >= expected; })) << rec.pcm.size() / 2;
    std::lock_guard<std::mutex> l(rec.m);
    ASSERT_GT(rec.pcm.size(), 4096u) << ::testing::PrintToString(rec.logs);
    EXPECT_NEAR(peakFrequency(rec.pcm, 0, 44100), 1000.0, 5.0);
    EXPECT_NEAR(rms(rec.pcm, 0) / rms(rec.pcm, 1), 2.0, 0.2) << "the channels stay in their places";
}

// The parameter is the sample width in bits, so each test of the class runs for both layouts,
// named Bits16 and Bits24.
INSTANTIATE_TEST_SUITE_P(Widths, ConfiguredDvdLpcm, ::testing::Values(16, 24),
                         [](const auto& info) { return "Bits" + std::to_string(info.param); });
