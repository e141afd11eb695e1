// Decoder parameters a player hands over with "ConfigParams": the codec the container named,
// the picture or sound format and up to 512 bytes of codec header. Containers such as ASF,
// Matroska, FLV, AVI and MP4 carry codecs whose streams have no start codes to find them by
// (or keep their headers outside the stream), so a configured decoder opens the named codec
// at once instead of detecting one.
//
// The record is copied and checked here, and the porting codec code is mapped to the
// libavcodec decoders to try, how the stream is framed and what goes in as extradata. Pure
// code on bytes: libavcodec is only named (its codec ids), never called, so that it can be
// fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace avp {

// How pushed data becomes packets: cut by libavcodec's parser (streams with start codes or
// sync words), or each pushed access unit one packet (the containers deliver whole frames).
enum class Framing { Parser, WholePackets };

// One porting codec code: the decoders it may be (the first that takes the stream wins) and
// its framing.
struct CodecRow {
    int code;
    const char* name;
    AVCodecID ids[3];
    Framing framing;
};

// The row of a porting codec code, or null for a code outside the tables (the "none" codes 20
// and 132 have no row).
const CodecRow* codecRow(bool video, int code);
// Every row of one table (for the support answer and its tests).
const CodecRow* codecRows(bool video, size_t& count);

constexpr int kNoVideoCode = 20;
constexpr int kNoAudioCode = 132;
constexpr size_t kMaxCodecHeader = 512;

struct CodecConfig {
    bool video = false;
    int code = -1;
    const CodecRow* row = nullptr;
    std::vector<uint8_t> header; // the record's private data, as given
    // Video.
    int width = 0, height = 0;
    int frameRateNum = 0, frameRateDen = 0; // 0/0 when the record names none
    // Audio.
    int channels = 0, sampleRate = 0, sampleBits = 0, profile = 0;
    int blockAlign = 0; // 0: the size of the first packet
    int64_t bitRate = 0;
};

// Copies and checks a TAVRIX_VDEC_PARAM or TAVRIX_ADEC_PARAM. False, with the reason in
// *why, for a record that is refused: null, a private length outside 0..512, a code outside
// the tables, or (Vorbis) a codec header whose lacing runs past its bytes. A record that
// is not valid or names the "none" code is taken as "no configuration" (*none set, true).
bool CodecConfig_read(bool video, const void* record, CodecConfig& out, bool& none, std::string& why);

// The decoder to open for a configured stream, and its extradata, given the first packet:
// the candidates in the order they are tried. WMV (codes 4 and 7): WMV1 without a codec
// header, else WMV3 then WMV2; MPEG-4 (5): part 2 when a visual object sequence or VOL start
// code is in the codec header or at the start of the first packet, else the Microsoft
// variant, each falling back to the other; MPEG audio (3, 4): the layer of the first frame's
// header; WMA (8): v1 or v2 by the tag of a WAVEFORMATEX header.
struct Candidate {
    AVCodecID id;
    std::vector<uint8_t> extradata;
    Framing framing;
};
std::vector<Candidate> CodecConfig_candidates(const CodecConfig& config, const uint8_t* first, size_t size);

// The two-byte AudioSpecificConfig of an AAC stream from its profile (as an ADTS header
// numbers it: 0 Main, 1 LC, 2 SSR), sample rate and channels; empty for a rate or channel
// count it cannot express.
std::vector<uint8_t> aacSpecificConfig(int profile, int sampleRate, int channels);

// Where a WAV file's sample data begins in a block that starts with its RIFF header (the
// PCM players send the header first), or 0 when the block does not start with one.
size_t wavDataOffset(const uint8_t* data, size_t size);

// Vorbis headers seldom fit the record's 512 bytes: with an empty codec header they come in
// band, as the stream's first three packets (identification, comment, setup), which this
// tells apart by their packet type (1, 3, 5) and signature; xiphLace joins them into the
// decoder's extradata.
bool isVorbisHeader(const uint8_t* data, size_t size, int type);
std::vector<uint8_t> xiphLace(const std::vector<std::vector<uint8_t>>& headers);

// Whether Xiph-laced Vorbis headers (a count byte of 2, two laced sizes, three headers) stay
// inside their bytes.
bool xiphLacingFits(const uint8_t* data, size_t size);

} // namespace avp
