// The configured decoders' tables and the reading of their records (see
// codec_config.h).
#include "codec_config.h"

#include "tavrix_porting.h"

#include <algorithm>
#include <cstring>

namespace avp {

namespace {

    // Fills the unused places in a row's list of ids; CodecConfig_candidates skips it.
    constexpr AVCodecID kNone = AV_CODEC_ID_NONE;

    // The video decoders' codec codes.
    constexpr CodecRow kVideoRows[] = {
        { 0, "MPEG-1", { AV_CODEC_ID_MPEG1VIDEO, kNone, kNone }, Framing::Parser },
        { 1, "MPEG-2", { AV_CODEC_ID_MPEG2VIDEO, kNone, kNone }, Framing::Parser },
        // avcC (length-prefixed units) is taken a packet at a time, Annex B by the
        // parser.
        { 2, "H.264", { AV_CODEC_ID_H264, kNone, kNone }, Framing::Parser },
        { 3, "AVS", { AV_CODEC_ID_CAVS, kNone, kNone }, Framing::Parser },
        { 4, "WMV", { AV_CODEC_ID_WMV1, AV_CODEC_ID_WMV3, AV_CODEC_ID_WMV2 }, Framing::WholePackets },
        { 5, "MPEG-4", { AV_CODEC_ID_MPEG4, AV_CODEC_ID_MSMPEG4V3, kNone }, Framing::Parser },
        // Containers keep VC-1 frames without start codes.
        { 6, "VC-1", { AV_CODEC_ID_VC1, kNone, kNone }, Framing::WholePackets },
        { 7, "Video Codec 1", { AV_CODEC_ID_WMV1, AV_CODEC_ID_WMV3, AV_CODEC_ID_WMV2 }, Framing::WholePackets },
        { 8, "DivX", { AV_CODEC_ID_MSMPEG4V3, kNone, kNone }, Framing::WholePackets },
        { 9, "H.263", { AV_CODEC_ID_H263, kNone, kNone }, Framing::Parser },
        { 10, "Sorenson H.263", { AV_CODEC_ID_FLV1, kNone, kNone }, Framing::WholePackets },
        { 11, "RealVideo 1", { AV_CODEC_ID_RV10, kNone, kNone }, Framing::WholePackets },
        { 12, "RealVideo 2", { AV_CODEC_ID_RV20, kNone, kNone }, Framing::WholePackets },
        { 13, "RealVideo 3", { AV_CODEC_ID_RV30, kNone, kNone }, Framing::WholePackets },
        { 14, "RealVideo 4", { AV_CODEC_ID_RV40, kNone, kNone }, Framing::WholePackets },
        { 15, "VP6", { AV_CODEC_ID_VP6, kNone, kNone }, Framing::WholePackets },
        { 16, "VP6F", { AV_CODEC_ID_VP6F, kNone, kNone }, Framing::WholePackets },
        { 17, "VP6A", { AV_CODEC_ID_VP6A, kNone, kNone }, Framing::WholePackets },
        { 18, "MJPEG", { AV_CODEC_ID_MJPEG, kNone, kNone }, Framing::Parser },
    };

    // The audio decoders' codec codes. The sample width picks the PCM forms (see
    // candidates).
    constexpr CodecRow kAudioRows[] = {
        { 3, "MPEG audio", { AV_CODEC_ID_MP2, AV_CODEC_ID_MP1, AV_CODEC_ID_MP3 }, Framing::Parser },
        { 4, "MP3", { AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_MP1 }, Framing::Parser },
        { 6, "E-AC-3", { AV_CODEC_ID_EAC3, kNone, kNone }, Framing::Parser },
        { 7, "WMA Pro", { AV_CODEC_ID_WMAPRO, kNone, kNone }, Framing::WholePackets },
        { 8, "WMA", { AV_CODEC_ID_WMAV2, AV_CODEC_ID_WMAV1, kNone }, Framing::WholePackets },
        { 9, "DTS", { AV_CODEC_ID_DTS, kNone, kNone }, Framing::Parser },
        { 10, "DTS-HD", { AV_CODEC_ID_DTS, kNone, kNone }, Framing::Parser },
        { 11, "LPCM DVD", { AV_CODEC_ID_PCM_DVD, kNone, kNone }, Framing::WholePackets },
        { 12, "LPCM HD", { AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24BE, kNone }, Framing::WholePackets },
        { 13, "LPCM Blu-ray", { AV_CODEC_ID_PCM_BLURAY, kNone, kNone }, Framing::WholePackets },
        { 14, "PCM", { AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S24LE }, Framing::WholePackets },
        { 15, "AAC", { AV_CODEC_ID_AAC, kNone, kNone }, Framing::WholePackets },
        { 17, "AAC+", { AV_CODEC_ID_AAC, kNone, kNone }, Framing::WholePackets },
        // In the media library's order (14.4, 28.8, cook), which the players' codes map onto.
        { 48, "RealAudio 14.4", { AV_CODEC_ID_RA_144, kNone, kNone }, Framing::WholePackets },
        { 49, "RealAudio 28.8", { AV_CODEC_ID_RA_288, kNone, kNone }, Framing::WholePackets },
        { 50, "RealAudio cook", { AV_CODEC_ID_COOK, kNone, kNone }, Framing::WholePackets },
        { 51, "RealAudio SIPR", { AV_CODEC_ID_SIPR, kNone, kNone }, Framing::WholePackets },
        { 52, "RealAudio ATRAC3", { AV_CODEC_ID_ATRAC3, kNone, kNone }, Framing::WholePackets },
        { 64, "Vorbis", { AV_CODEC_ID_VORBIS, kNone, kNone }, Framing::WholePackets },
        { 129, "AC-3", { AV_CODEC_ID_AC3, kNone, kNone }, Framing::Parser },
        { 131, "TrueHD", { AV_CODEC_ID_TRUEHD, kNone, kNone }, Framing::Parser },
    };

    // Both readers go byte by byte, so the data may lie at any alignment and the result does not
    // depend on the host's byte order.
    uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
    // The top byte is widened to unsigned before its shift, because a value of 128 or more shifted
    // by 24 would not fit a signed int.
    uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

    // A frame-rate code: frames a second, with 23, 29 and 59 for the NTSC rates.
    void frameRateOf(int code, int& num, int& den)
    {
        // 0/0 stays as the answer for a code outside 1 to 240, meaning that no rate is known.
        num = den = 0;
        // The NTSC codes name the rate rounded down, so one is added before the division: 29 gives
        // 30000/1001, about 29.97 frames a second.
        if (code == 23 || code == 29 || code == 59) {
            num = (code + 1) * 1000;
            den = 1001;
        } else if (code > 0 && code <= 240) {
            num = code;
            den = 1;
        }
    }

    // Looks for a start code (0, 0, 1) followed by one of the accepted code bytes, starting no
    // later than four bytes before the end of the range. The range is the smaller of size and
    // within; fewer than four bytes answer false without a read, so null data with size 0 is
    // allowed.
    bool hasMpeg4Headers(const uint8_t* data, size_t size, size_t within)
    {
        const size_t end = std::min(size, within);
        for (size_t i = 0; i + 3 < end; ++i) {
            if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
                continue;
            const uint8_t code = data[i + 3];
            if (code == 0xB0 || (code >= 0x20 && code <= 0x2F))
                return true;
        }
        return false;
    }

    // The WAVEFORMATEX tags of the Windows Media audio decoders.
    AVCodecID wmaOfTag(uint16_t tag)
    {
        switch (tag) {
        case 0x160: return AV_CODEC_ID_WMAV1;
        case 0x161: return AV_CODEC_ID_WMAV2;
        case 0x162: return AV_CODEC_ID_WMAPRO;
        case 0x163: return AV_CODEC_ID_WMALOSSLESS;
        default: return kNone;
        }
    }
    // The fixed part of a WAVEFORMATEX. Its last field, at offset 16, counts the codec's own bytes
    // that follow.
    constexpr size_t kWaveFormatSize = 18;

} // namespace

// The table is static, so the pointer stays valid and is not to be freed. count receives the
// length of the table chosen.
const CodecRow* codecRows(bool video, size_t& count)
{
    count = video ? std::size(kVideoRows) : std::size(kAudioRows);
    return video ? kVideoRows : kAudioRows;
}

// Codes have gaps and are not indexes into the table, hence the search. Null means that the code
// is unknown for this kind; the same number can name different codecs for video and audio, as 3
// does.
const CodecRow* codecRow(bool video, int code)
{
    size_t count = 0;
    const CodecRow* rows = codecRows(video, count);
    for (size_t i = 0; i < count; ++i)
        if (rows[i].code == code)
            return &rows[i];
    return nullptr;
}

bool isVorbisHeader(const uint8_t* data, size_t size, int type)
{
    // The type byte and the six letters take seven bytes, so size > 7 also demands something after
    // them.
    return data && size > 7 && data[0] == type && std::memcmp(data + 1, "vorbis", 6) == 0;
}

// Packs the headers into one block: the number of headers less one, the sizes of all but the last,
// then the headers end to end. The last size is left out because it follows from the total.
// Headers of 30, 300 and 4000 bytes begin with 2, 30, 255, 45. No headers give an empty block.
std::vector<uint8_t> xiphLace(const std::vector<std::vector<uint8_t>>& headers)
{
    std::vector<uint8_t> out;
    if (headers.empty())
        return out;
    out.push_back(uint8_t(headers.size() - 1));
    for (size_t i = 0; i + 1 < headers.size(); ++i) {
        size_t left = headers[i].size();
        // A size is written as bytes of 255 and a final byte below 255 that ends it. That last
        // byte is needed even when it is 0: a size of 255 becomes 255, 0, and without the 0 the
        // reader would add the next size to it.
        for (; left >= 255; left -= 255)
            out.push_back(255);
        out.push_back(uint8_t(left));
    }
    for (const auto& h : headers)
        out.insert(out.end(), h.begin(), h.end());
    return out;
}

// Checks a block such as xiphLace makes from three headers, without unpacking it. The first byte
// must be 2, the number of sizes that are written out.
bool xiphLacingFits(const uint8_t* data, size_t size)
{
    if (!data || size < 3 || data[0] != 2)
        return false;
    size_t at = 1, sizes[2] = { 0, 0 };
    for (size_t& s : sizes) {
        for (;;) {
            if (at >= size)
                return false;
            const uint8_t b = data[at++];
            // Sums the bytes of one size up to the first below 255. Lacing of 2, 30, 255, 45 gives
            // 30 and 300 and leaves at on 4, so the block must be longer than 334 bytes to leave
            // room for a third header.
            s += b;
            if (b != 255)
                break;
        }
    }
    // The third header takes what is left, and must not be empty.
    return sizes[0] > 0 && sizes[1] > 0 && at + sizes[0] + sizes[1] < size;
}

// Turns a player's record into a CodecConfig. There are three results: false with why filled for a
// record that is refused, true with none set when the record names no stream, and true with
// out.row set for a codec to open. out is reset first, but after a refusal it may be partly filled
// and is not to be used.
bool CodecConfig_read(bool video, const void* record, CodecConfig& out, bool& none, std::string& why)
{
    none = false;
    out = CodecConfig {};
    out.video = video;
    if (!record) {
        why = "no record";
        return false;
    }
    int32_t valid, code, privateLen;
    if (video) {
        TAVRIX_VDEC_PARAM r;
        // Copying the record out puts no demand on its alignment, but reads the whole structure,
        // so the caller must supply all of it even when valid is 0.
        std::memcpy(&r, record, sizeof r);
        valid = r.valid;
        code = r.codec_id;
        privateLen = r.private_len;
        // The length has to be checked before the header is copied, as it decides how many bytes
        // assign reads. This also runs ahead of the test of valid, so a record marked not valid is
        // still refused for a bad length.
        if (privateLen < 0 || size_t(privateLen) > kMaxCodecHeader) {
            why = "a codec header of " + std::to_string(privateLen) + " bytes";
            return false;
        }
        // Negative sizes become 0, the same value as a size that was not given.
        out.width = std::max(r.width, 0);
        out.height = std::max(r.height, 0);
        frameRateOf(r.frame_rate, out.frameRateNum, out.frameRateDen);
        out.header.assign(r.private_data, r.private_data + privateLen);
    } else {
        TAVRIX_ADEC_PARAM r;
        std::memcpy(&r, record, sizeof r);
        valid = r.valid;
        code = r.codec_id;
        privateLen = r.private_len;
        if (privateLen < 0 || size_t(privateLen) > kMaxCodecHeader) {
            why = "a codec header of " + std::to_string(privateLen) + " bytes";
            return false;
        }
        out.channels = r.channelcount;
        out.sampleBits = r.samplesize;
        out.sampleRate = std::max(r.samplerate, 0);
        out.profile = r.profile;
        out.header.assign(r.private_data, r.private_data + privateLen);
    }
    // Not an error: the caller gets true and must look at none. out.row is not set on this path,
    // and CodecConfig_candidates gives an empty list for a configuration without a row.
    if (!valid || code == (video ? kNoVideoCode : kNoAudioCode)) {
        none = true;
        return true;
    }
    out.code = code;
    out.row = codecRow(video, code);
    if (!out.row) {
        why = "codec code " + std::to_string(code) + ", which no decoder here takes";
        return false;
    }
    // An empty Vorbis header is let through here; only one that is present has to be well formed.
    if (!video && code == 64 && !out.header.empty() && !xiphLacingFits(out.header.data(), out.header.size())) {
        why = "Vorbis headers whose lacing runs past the codec header";
        return false;
    }
    // Both the length and a known tag are required, since a header for this code may also be the
    // codec's bare extra data, which CodecConfig_candidates passes on whole.
    if (!video && code == 8 && out.header.size() >= kWaveFormatSize && wmaOfTag(le16(out.header.data())) != kNone) {
        // A WAVEFORMATEX: its format fills what the record leaves out.
        const uint8_t* w = out.header.data();
        // The record has precedence: channels, rate and sample width are taken from the header
        // only where the record holds 0.
        if (!out.channels)
            out.channels = le16(w + 2);
        if (!out.sampleRate)
            out.sampleRate = int(le32(w + 4));
        // The header counts bytes a second: 16000 becomes 128000 bits. Widening before the
        // multiplication keeps a large value from overflowing. Bit rate and block size have no
        // field read from the record, so they are set only here.
        out.bitRate = int64_t(le32(w + 8)) * 8;
        out.blockAlign = le16(w + 12);
        if (!out.sampleBits)
            out.sampleBits = le16(w + 14);
    }
    return true;
}

// Builds the two-byte AudioSpecificConfig that raw AAC needs when the stream brings no codec
// header. The result is empty when the rate is not exactly one of the table's or the channel
// number is outside 1 to 7, because neither could then be coded in these fields.
std::vector<uint8_t> aacSpecificConfig(int profile, int sampleRate, int channels)
{
    static constexpr int kRates[]
        = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350 };
    int index = -1;
    for (int i = 0; i < int(std::size(kRates)); ++i)
        if (kRates[i] == sampleRate)
            index = i;
    if (index < 0 || channels < 1 || channels > 7)
        return {};
    // Object types count from 1 where ADTS profiles count from 0; LC when none is
    // said.
    const int objectType = profile >= 0 && profile <= 2 ? profile + 1 : 2;
    // Five bits of object type, four of rate index, four of channels and three zero bits. Profile
    // 1 at 44100 Hz with 2 channels is type 2, index 4: 0x1000 + 0x200 + 0x10 = 0x1210, sent as
    // the bytes 0x12, 0x10.
    const int bits = objectType << 11 | index << 7 | channels << 3;
    return { uint8_t(bits >> 8), uint8_t(bits) };
}

// Walks the chunks of a RIFF/WAVE file to the first byte of sound. 0 means that there is no such
// header or that the data chunk was not reached in the bytes given; it cannot be a real offset, as
// the chunks begin at 12.
size_t wavDataOffset(const uint8_t* data, size_t size)
{
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return 0;
    size_t at = 12;
    while (at + 8 <= size) {
        const uint32_t length = le32(data + at + 4);
        // The length of the data chunk is not compared with size, so the start of a file is
        // enough. After a 16-byte format chunk the data chunk begins at 12 + 8 + 16 = 36 and the
        // answer is 44.
        if (std::memcmp(data + at, "data", 4) == 0)
            return at + 8;
        // Chunks are padded to an even length, so an odd one is followed by a byte that its length
        // leaves out. The sum is made in 64 bits so that a huge length cannot wrap and send the
        // walk backwards.
        const uint64_t next = uint64_t(at) + 8 + length + (length & 1);
        if (next > size)
            return 0;
        at = size_t(next);
    }
    return 0;
}

// Lists the decoders that may fit a configuration, each with the extradata and framing it needs,
// in the order they are added. first and size are the stream's first bytes, which settle some
// cases better than the code does; first may be null, and the choice then rests on the record. The
// list is empty only without a row.
std::vector<Candidate> CodecConfig_candidates(const CodecConfig& config, const uint8_t* first, size_t size)
{
    std::vector<Candidate> out;
    if (!config.row)
        return out;
    const auto& header = config.header;
    auto add = [&](AVCodecID id, std::vector<uint8_t> extradata, Framing framing) {
        if (id != kNone)
            out.push_back(Candidate { id, std::move(extradata), framing });
    };
    if (config.video) {
        switch (config.code) {
        case 4:
        case 7: // the Windows Media family
            // Without a codec header only WMV1 is offered; WMV3 and WMV2 take their set-up from
            // extradata, so they are offered only when there is some.
            if (header.empty()) {
                add(AV_CODEC_ID_WMV1, {}, Framing::WholePackets);
            } else {
                add(AV_CODEC_ID_WMV3, header, Framing::WholePackets);
                add(AV_CODEC_ID_WMV2, header, Framing::WholePackets);
            }
            return out;
        case 5: {
            // The codec header is searched to its end, but only the first 64 bytes of the stream,
            // where headers would stand ahead of the first picture.
            const bool part2 = hasMpeg4Headers(header.data(), header.size(), header.size())
                || (first && hasMpeg4Headers(first, size, 64));
            if (part2) {
                add(AV_CODEC_ID_MPEG4, header, Framing::Parser);
                add(AV_CODEC_ID_MSMPEG4V3, header, Framing::WholePackets);
            } else {
                // No MPEG-4 headers were seen, so the order is turned round, and MPEG-4 too is
                // taken a packet at a time instead of being cut by the parser.
                add(AV_CODEC_ID_MSMPEG4V3, header, Framing::WholePackets);
                add(AV_CODEC_ID_MPEG4, header, Framing::WholePackets);
            }
            return out;
        }
        // An avcC record opens with its version byte, 1, while Annex B data opens with the zeros
        // of a start code, so the first byte tells them apart.
        case 2: // avcC is read by the decoder from its extradata; its units carry
                // no start codes
            add(AV_CODEC_ID_H264, header, !header.empty() && header[0] == 1 ? Framing::WholePackets : Framing::Parser);
            return out;
        default: break;
        }
    } else {
        switch (config.code) {
        case 3:
        case 4: { // the layer of the first frame's header decides
            // The row's first id holds when the bytes show no frame header: MP2 for code 3, MP3
            // for code 4.
            AVCodecID id = config.row->ids[0];
            if (first && size >= 2 && first[0] == 0xFF && (first[1] & 0xE0) == 0xE0) {
                // The two layer bits count downwards: a second byte of 0xFB gives 1, layer III,
                // and 0xFD gives 2, layer II. 0 is reserved and leaves the row's choice in place.
                switch (first[1] >> 1 & 3) {
                case 3: id = AV_CODEC_ID_MP1; break;
                case 2: id = AV_CODEC_ID_MP2; break;
                case 1: id = AV_CODEC_ID_MP3; break;
                default: break;
                }
            }
            add(id, {}, Framing::Parser);
            return out;
        }
        case 8: {
            if (header.size() >= kWaveFormatSize) {
                // The tag outranks the codec code, so a stream announced as WMA can turn out to be
                // WMA Pro or lossless.
                const AVCodecID tagged = wmaOfTag(le16(header.data()));
                if (tagged != kNone) {
                    // The count in the header is cut to the bytes really there, or the copy would
                    // run past the end: a 28-byte header that claims 40 extra bytes yields 10.
                    const size_t extra = std::min<size_t>(le16(header.data() + 16), header.size() - kWaveFormatSize);
                    add(tagged,
                        std::vector<uint8_t>(
                            header.begin() + kWaveFormatSize, header.begin() + ptrdiff_t(kWaveFormatSize + extra)),
                        Framing::WholePackets);
                    return out;
                }
            }
            add(AV_CODEC_ID_WMAV2, header, Framing::WholePackets);
            add(AV_CODEC_ID_WMAV1, header, Framing::WholePackets);
            return out;
        }
        case 12:
            // Any width but 24 is taken as 16 bits, including 0 for a width not given.
            add(config.sampleBits == 24 ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S16BE, {}, Framing::WholePackets);
            return out;
        case 14: {
            // 16 bits is the fallback for a width that is 0 or not listed. The 32-bit form is
            // reached only through this choice, as the table's row does not name it.
            AVCodecID id = AV_CODEC_ID_PCM_S16LE;
            if (config.sampleBits == 8)
                id = AV_CODEC_ID_PCM_U8;
            else if (config.sampleBits == 24)
                id = AV_CODEC_ID_PCM_S24LE;
            else if (config.sampleBits == 32)
                id = AV_CODEC_ID_PCM_S32LE;
            add(id, {}, Framing::WholePackets);
            return out;
        }
        case 15:
        case 17: {
            // ADTS frames carry their own configuration and are cut by the parser.
            if (first && size >= 2 && first[0] == 0xFF && (first[1] & 0xF6) == 0xF0) {
                // The mask in the test also covers the layer bits, which are 0 in ADTS, so an MPEG
                // audio header is not mistaken for it: 0xF1 passes, 0xFB does not.
                add(AV_CODEC_ID_AAC, {}, Framing::Parser);
                return out;
            }
            // The stream's own header is preferred; the configuration is built from the record's
            // numbers only when there is none, and may itself be empty.
            add(AV_CODEC_ID_AAC,
                header.empty() ? aacSpecificConfig(config.profile, config.sampleRate, config.channels) : header,
                Framing::WholePackets);
            return out;
        }
        default: break;
        }
    }
    // The codes without a case of their own get the ids of their row in table order, all with the
    // same header and the row's framing.
    for (AVCodecID id : config.row->ids)
        add(id, header, config.row->framing);
    return out;
}

} // namespace avp
