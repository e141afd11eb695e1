// libFuzzer target over the library's input stage: transport-stream packets rebuilt into
// PES packets, pushed PES and elementary-stream data, PES headers, and the codec detectors
// over whatever comes out; and, with a mode byte of 0xF0 or more, a decoder configured from
// the next input bytes (its record, its codec header) before the rest is pushed.
#include "codec_config.h"
#include "codec_detect.h"
#include "stream_input.h"
#include "tavrix_porting.h"

#include <algorithm>
#include <cstring>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class Collector : public avp::EsListener {
public:
    void elementary(const uint8_t* data, size_t size, int64_t, int64_t) override
    {
        es.insert(es.end(), data, data + size);
        if (es.size() > (2u << 20))
            es.clear();
        video.scan(es.data(), es.size());
        size_t offset = 0;
        if (audio.scan(es.data(), es.size(), &offset) != avp::Codec::None && offset > es.size())
            __builtin_trap();
    }
    void dropped(avp::Drop) override
    {
        es.clear();
        video.reset();
        audio.reset();
    }
    std::vector<uint8_t> es;
    avp::VideoDetector video;
    avp::AudioDetector audio;
};

// What a configured decoder does with the pushed bytes before libavcodec sees them.
class ConfiguredCollector : public avp::EsListener {
public:
    explicit ConfiguredCollector(const avp::CodecConfig& config) : config_(config) {}
    void elementary(const uint8_t* data, size_t size, int64_t, int64_t) override
    {
        if (first_) {
            first_ = false;
            const size_t skip = avp::wavDataOffset(data, size);
            if (skip > size)
                __builtin_trap();
            for (const auto& c : avp::CodecConfig_candidates(config_, data + skip, size - skip))
                if (c.extradata.size() > avp::kMaxCodecHeader)
                    __builtin_trap();
        }
        if (headers_.size() < 3 && avp::isVorbisHeader(data, size, int(1 + 2 * headers_.size()))) {
            headers_.emplace_back(data, data + std::min<size_t>(size, 4096));
            if (headers_.size() == 3 && !avp::xiphLacingFits(avp::xiphLace(headers_).data(), avp::xiphLace(headers_).size()))
                __builtin_trap(); // what is laced here always reads back
        }
    }
    void dropped(avp::Drop) override {}

private:
    const avp::CodecConfig& config_;
    bool first_ = true;
    std::vector<std::vector<uint8_t>> headers_;
};

// Mode 0xF0-0xFF: byte 1 the kind (bit 0: video) and byte 2 the codec code, bytes 3-4 the
// codec header's length (up to 1023, so that lengths past the record's 512 are tried),
// then the header, then the pushed stream.
void configured(const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    const bool video = data[0] & 1;
    const int code = data[1];
    const int32_t length = int32_t((data[2] | data[3] << 8) & 0x3FF);
    data += 4;
    size -= 4;
    const size_t given = std::min<size_t>(size, size_t(length));
    avp::CodecConfig config;
    bool none = false;
    std::string why;
    bool taken;
    if (video) {
        TAVRIX_VDEC_PARAM r{};
        r.valid = 1;
        r.codec_id = code;
        r.frame_rate = code;
        r.private_len = length;
        std::memcpy(r.private_data, data, std::min<size_t>(given, sizeof r.private_data));
        taken = avp::CodecConfig_read(true, &r, config, none, why);
    } else {
        TAVRIX_ADEC_PARAM r{};
        r.valid = 1;
        r.codec_id = code;
        r.channelcount = uint16_t(code & 7);
        r.samplesize = uint16_t(code & 0x38);
        r.samplerate = 44100;
        r.private_len = length;
        std::memcpy(r.private_data, data, std::min<size_t>(given, sizeof r.private_data));
        taken = avp::CodecConfig_read(false, &r, config, none, why);
    }
    if (!taken || none)
        return;
    if (config.header.size() > avp::kMaxCodecHeader)
        __builtin_trap();
    data += given;
    size -= given;
    ConfiguredCollector out(config);
    avp::PushedPesAssembler pushed(out);
    for (size_t at = 0; at < size; at += 997)
        pushed.push(data + at, std::min<size_t>(size - at, 997));
    pushed.flush();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode >= 0xF0) {
        configured(data, size);
        return 0;
    }
    Collector out;
    if (mode & 1) {
        // Transport-stream packets of 188 or 204 bytes, the last one possibly short.
        avp::TsPesAssembler ts(out);
        const size_t packet = (mode & 2) ? 204 : 188;
        for (size_t at = 0; at < size; at += packet)
            ts.packet(data + at, size - at < packet ? size - at : packet);
        ts.flushPartial();
    } else {
        // Player pushes cut at sizes taken from the mode byte.
        avp::PushedPesAssembler pushed(out);
        const size_t step = 1 + (mode >> 1);
        for (size_t at = 0; at < size; at += step)
            pushed.push(data + at, size - at < step ? size - at : step);
        pushed.flush();
    }
    avp::PesParts parts;
    if (avp::parsePes(data, size, parts) && parts.payload + parts.payloadSize > data + size)
        __builtin_trap();
    for (avp::Codec c : {avp::Codec::MpegAudio, avp::Codec::Aac, avp::Codec::Ac3, avp::Codec::Eac3})
        (void)avp::audioFrameLength(c, data, size);
    return 0;
}
