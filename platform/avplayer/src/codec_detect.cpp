// Codec detection from start codes and sync words (see codec_detect.h).
#include "codec_detect.h"

namespace avp {

namespace {

struct CodecRow {
    Codec codec;
    const char* name;
    bool video;
};
constexpr CodecRow kCodecs[] = {
    {Codec::None, "none", false},
    {Codec::Mpeg2Video, "MPEG video", true},
    {Codec::H264, "H.264", true},
    {Codec::Hevc, "HEVC", true},
    {Codec::Mpeg4Video, "MPEG-4 part 2", true},
    {Codec::MpegAudio, "MPEG audio", false},
    {Codec::Aac, "AAC (ADTS)", false},
    {Codec::Ac3, "AC-3", false},
    {Codec::Eac3, "E-AC-3", false},
    {Codec::Configured, "configured", false},
};

const CodecRow& row(Codec codec)
{
    for (const auto& r : kCodecs)
        if (r.codec == codec)
            return r;
    return kCodecs[0];
}

// MPEG audio bit rates in kbit/s: [MPEG-1 layer I, II, III, MPEG-2/2.5 layer I, II and III].
constexpr int kMpegAudioRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int kMpegAudioSampleRates[3] = {44100, 48000, 32000};

// AC-3 bit rates in kbit/s by frmsizecod / 2.
constexpr int kAc3Rates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                               192, 224, 256, 320, 384, 448, 512, 576, 640};

size_t mpegAudioLength(const uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    const int version = p[1] >> 3 & 3; // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layer = p[1] >> 1 & 3;   // 1 layer III, 2 layer II, 3 layer I
    const int rateIndex = p[2] >> 4;
    const int srIndex = p[2] >> 2 & 3;
    if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3)
        return 0;
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const long bitRate = kMpegAudioRates[table][rateIndex] * 1000L;
    const long sampleRate = kMpegAudioSampleRates[srIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int padding = p[2] >> 1 & 1;
    if (layer == 3)
        return size_t((12 * bitRate / sampleRate + padding) * 4);
    if (layer == 1 && !mpeg1)
        return size_t(72 * bitRate / sampleRate + padding);
    return size_t(144 * bitRate / sampleRate + padding);
}

size_t adtsLength(const uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return 0;
    if ((p[2] >> 2 & 0x0F) >= 13)
        return 0; // sampling frequency index
    const size_t length = size_t(p[3] & 3) << 11 | size_t(p[4]) << 3 | p[5] >> 5;
    const size_t header = (p[1] & 1) ? 7 : 9;
    return length > header ? length : 0;
}

size_t ac3Length(const uint8_t* p, bool enhanced)
{
    if (p[0] != 0x0B || p[1] != 0x77)
        return 0;
    const int bsid = p[5] >> 3;
    if (enhanced) {
        if (bsid < 11 || bsid > 16)
            return 0;
        const size_t words = (size_t(p[2] & 0x07) << 8 | p[3]) + 1;
        return words * 2;
    }
    if (bsid > 10)
        return 0;
    const int fscod = p[4] >> 6;
    const int frmsizecod = p[4] & 0x3F;
    if (fscod == 3 || frmsizecod >= 38)
        return 0;
    const long rate = kAc3Rates[frmsizecod >> 1];
    long words;
    if (fscod == 0)
        words = rate * 2;
    else if (fscod == 2)
        words = rate * 3;
    else
        words = rate * 96000 / 44100 + (frmsizecod & 1);
    return size_t(words) * 2;
}

// Whether the bytes after an H.264 SPS header (profile, constraint flags, level) are those of
// a real one. MPEG-1/2 slice start codes 0x27 and 0x28 look like an SPS and a PPS header, and
// a picture of 720 lines or more has both: its slice data must not pass for a parameter set.
bool plausibleSps(const uint8_t* p)
{
    static constexpr uint8_t kProfiles[] = {66, 77, 88, 100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    static constexpr uint8_t kLevels[] = {9, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
    const auto in = [](uint8_t v, const auto& set) {
        for (uint8_t s : set)
            if (s == v)
                return true;
        return false;
    };
    return in(p[0], kProfiles) && (p[1] & 0x03) == 0 && in(p[2], kLevels);
}

} // namespace

const char* codecName(Codec codec) { return row(codec).name; }

Codec codecOfPortingVideoType(intptr_t type)
{
    struct TypeRow {
        intptr_t type;
        Codec codec;
    };
    static constexpr TypeRow kTypes[] = {
        {0, Codec::Mpeg2Video}, // MPEG-1
        {1, Codec::Mpeg2Video}, // MPEG-2
        {2, Codec::H264},
        {5, Codec::Mpeg4Video},
        {10, Codec::Hevc},
    };
    for (const TypeRow& r : kTypes)
        if (r.type == type)
            return r.codec;
    return Codec::None;
}
bool isVideo(Codec codec) { return row(codec).video; }

size_t audioFrameLength(Codec codec, const uint8_t* data, size_t size)
{
    if (!data || size < 8)
        return 0;
    switch (codec) {
    case Codec::MpegAudio: return mpegAudioLength(data);
    case Codec::Aac: return adtsLength(data);
    case Codec::Ac3: return ac3Length(data, false);
    case Codec::Eac3: return ac3Length(data, true);
    default: return 0;
    }
}

Codec VideoDetector::scan(const uint8_t* data, size_t size)
{
    if (!data)
        return Codec::None;
    // Resume three bytes back, so a start code cut by the last call's end is seen.
    size_t i = pos_ > 3 ? pos_ - 3 : 0;
    for (; i + 4 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t code = data[i + 3];
        const uint8_t next = data[i + 4];
        // HEVC NAL headers: type in bits 1-6, layer 0 and temporal id 1 in the second byte.
        if (next == 0x01 && code == 0x40)
            hevcVps_ = true;
        else if (next == 0x01 && code == 0x42)
            hevcSps_ = hevcVps_;
        else if (next == 0x01 && code == 0x44)
            hevcPps_ = hevcSps_;
        if (hevcVps_ && hevcSps_ && hevcPps_) {
            pos_ = size;
            return Codec::Hevc;
        }
        // H.264 NAL headers: a parameter set has a non-zero reference indicator. An SPS
        // right after the slice code before it (0x26, 0x27) is an MPEG-1/2 slice row.
        if ((code & 0x9F) == 0x07 && (code & 0x60)) {
            if (i + 7 > size) {
                pos_ = i; // the SPS's first bytes are not here yet
                return Codec::None;
            }
            h264Sps_ = h264Sps_ || (previous_ != code - 1 && plausibleSps(data + i + 4));
        }
        else if ((code & 0x9F) == 0x08 && (code & 0x60))
            h264Pps_ = h264Sps_;
        if (h264Sps_ && h264Pps_ && !hevcVps_) {
            pos_ = size;
            return Codec::H264;
        }
        // MPEG-1/2: a sequence header, then a slice right after a picture header (or its
        // extension). MPEG-4 part 2: a video object layer, then a video object plane (0xB6,
        // a code MPEG-1/2 never uses).
        if (code == 0xB3) {
            mpeg2Sequence_ = true;
            // In MPEG-4 part 2 the same code opens a group of planes, after the layer.
            if (expected_ == Codec::Mpeg2Video && !mpeg4Vol_) {
                pos_ = size;
                return Codec::Mpeg2Video;
            }
        }
        else if (code >= 0x20 && code <= 0x2F)
            mpeg4Vol_ = true;
        if (code == 0xB6 && mpeg4Vol_) {
            pos_ = size;
            return Codec::Mpeg4Video;
        }
        if (code == 0x01 && mpeg2Sequence_ && (previous_ == 0x00 || previous_ == 0xB5)) {
            pos_ = size;
            return Codec::Mpeg2Video;
        }
        previous_ = code;
    }
    pos_ = i;
    return Codec::None;
}

Codec AudioDetector::scan(const uint8_t* data, size_t size, size_t* offset)
{
    static constexpr Codec kAudio[] = {Codec::Aac, Codec::MpegAudio, Codec::Ac3, Codec::Eac3};
    if (!data)
        return Codec::None;
    for (size_t i = pos_; i + 8 <= size; ++i) {
        for (Codec codec : kAudio) {
            const size_t length = audioFrameLength(codec, data + i, size - i);
            if (!length)
                continue;
            if (i + length + 8 > size) {
                pos_ = i; // wait for the next frame's header
                return Codec::None;
            }
            if (audioFrameLength(codec, data + i + length, size - i - length)) {
                if (offset)
                    *offset = i;
                pos_ = i;
                return codec;
            }
        }
    }
    pos_ = size > 8 ? size - 7 : 0;
    return Codec::None;
}

} // namespace avp
