// Finding the codec of an elementary stream from its start codes and sync words, since the
// decoder's start does not say which it is. A detector scans the bytes gathered so far, a
// little more on each call, and names a codec once the stream shows enough of it: the
// decoder then confirms the choice with libavcodec's parser. Pure code on bytes, without
// libavcodec, so that it can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace avp {

enum class Codec {
    None,
    Mpeg2Video, // MPEG-1 and MPEG-2 video
    H264,
    Hevc,
    Mpeg4Video, // MPEG-4 part 2
    MpegAudio,  // layers I to III
    Aac,        // in ADTS frames
    Ac3,
    Eac3,
    Configured, // named by the player's decoder parameters, not detected
};
const char* codecName(Codec codec);
bool isVideo(Codec codec);

// The codec a porting decoder type names (the type the decoder's start carries, taken from
// the programme map's stream type), or None for a type that names no codec of these.
Codec codecOfPortingVideoType(intptr_t type);

// Video: the start codes 00 00 01 xx of the four video syntaxes.
class VideoDetector {
public:
    // The codec the programme map says the stream carries, or None: its own header then
    // decides at once, ahead of the signs of another syntax (an MPEG-1/2 sequence header is
    // MPEG video even where slice rows look like H.264 parameter sets). A stream that shows
    // another syntax's headers before any of the expected one's is still read by its start
    // codes, since a wrong or unknown type must not lose the picture. Kept by reset().
    void expect(Codec codec) { expected_ = codec; }

    // Scans data[0, size) from where the last call stopped (data grows between calls and
    // keeps its earlier bytes). Answers the codec once it is sure, else None.
    Codec scan(const uint8_t* data, size_t size);
    void reset()
    {
        const Codec expected = expected_;
        *this = VideoDetector();
        expected_ = expected;
    }

private:
    Codec expected_ = Codec::None;
    size_t pos_ = 0;
    int previous_ = -1; // the last start code's value
    bool h264Sps_ = false, h264Pps_ = false;
    bool hevcVps_ = false, hevcSps_ = false, hevcPps_ = false;
    bool mpeg2Sequence_ = false, mpeg4Vol_ = false;
};

// Audio: a sync word whose frame is followed by the sync word of the next frame.
class AudioDetector {
public:
    // As VideoDetector::scan; *offset receives where the first whole frame begins.
    Codec scan(const uint8_t* data, size_t size, size_t* offset = nullptr);
    void reset() { pos_ = 0; }

private:
    size_t pos_ = 0;
};

// The length of the audio frame of `codec` whose header is at data (at least 8 bytes), or 0
// when the header is not a valid one of that codec.
size_t audioFrameLength(Codec codec, const uint8_t* data, size_t size);

} // namespace avp
