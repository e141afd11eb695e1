// libFuzzer target over the library's input stage: transport-stream packets rebuilt into
// PES packets, pushed PES and elementary-stream data, PES headers, and the codec detectors
// over whatever comes out.
#include "codec_detect.h"
#include "stream_input.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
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
