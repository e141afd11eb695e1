// Detection, parsing and decoding of one elementary stream (see es_decoder.h).
#include "es_decoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace avp {

namespace {

// Most bytes that elementary() gathers in probe_ while no codec is recognised: 1 MiB for video, 64
// KiB for audio. Past it the older bytes go and detection starts afresh.
constexpr size_t kVideoProbeCap = 1 << 20;
constexpr size_t kAudioProbeCap = 64 << 10;
// Bytes after which a codec the parser has cut no frame from is given up.
constexpr size_t kVideoConfirmBytes = 2 << 20;
constexpr size_t kAudioConfirmBytes = 64 << 10;

struct CodecIdRow {
    Codec codec;
    AVCodecID id;
};
// A codec without a row maps to AV_CODEC_ID_NONE, for which libavcodec has no decoder, so open()
// fails on it.
constexpr CodecIdRow kCodecIds[] = {
    {Codec::Mpeg2Video, AV_CODEC_ID_MPEG2VIDEO},
    {Codec::H264, AV_CODEC_ID_H264},
    {Codec::Hevc, AV_CODEC_ID_HEVC},
    {Codec::Mpeg4Video, AV_CODEC_ID_MPEG4},
    {Codec::MpegAudio, AV_CODEC_ID_MP2}, // the layer picks MP1, MP2 or MP3 below
    {Codec::Aac, AV_CODEC_ID_AAC},
    {Codec::Ac3, AV_CODEC_ID_AC3},
    {Codec::Eac3, AV_CODEC_ID_EAC3},
};

// Only MPEG audio looks at the header; with a null or one-byte header it falls back to its table
// row, MP2.
AVCodecID codecId(Codec codec, const uint8_t* header, size_t size)
{
    if (codec == Codec::MpegAudio && header && size >= 2) {
        // The layer sits in bits 1 and 2 of the second header byte, and counts downwards. 0xFB >>
        // 1 & 3 is 1, so MP3; 0xFD gives 2, so MP2; 0xFF gives 3, so MP1.
        switch (header[1] >> 1 & 3) {
        case 3: return AV_CODEC_ID_MP1;
        case 1: return AV_CODEC_ID_MP3;
        default: return AV_CODEC_ID_MP2;
        }
    }
    for (const auto& row : kCodecIds)
        if (row.codec == codec)
            return row.id;
    return AV_CODEC_ID_NONE;
}

} // namespace

// An unknown code is unsupported. For a known one each decoder in its row must be present, since
// which of them a stream needs is settled only when its data arrives.
bool EsDecoder::supports(bool video, int code)
{
    const CodecRow* row = codecRow(video, code);
    if (!row)
        return false;
    // AV_CODEC_ID_NONE marks an unused slot of the row and doesn't count as a missing decoder.
    for (AVCodecID id : row->ids)
        if (id != AV_CODEC_ID_NONE && !avcodec_find_decoder(id))
            return false;
    return true;
}

// A failed allocation isn't reported here: open() and openCandidate() check packet_ and frame_ and
// refuse to open a decoder without them.
EsDecoder::EsDecoder(bool video, DropLog& log, FrameSink sink)
    : video_(video), log_(log), sink_(std::move(sink))
{
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
}

EsDecoder::~EsDecoder()
{
    close();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
}

// Frees parser and decoder and marks the codec as unknown, which sends the next data back to
// detection or to openCandidate(). The candidate list and the kept packets stay, because
// configured() closes one candidate in order to try the next. Calling it with nothing open is
// harmless: both libavcodec calls accept null.
void EsDecoder::close()
{
    av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&ctx_);
    codec_ = Codec::None;
    confirmed_ = false;
    unconfirmedBytes_ = 0;
    // The framing belongs to the decoder that was open: the next one sets its own.
    wholePackets_ = false;
    sampleFrameBytes_ = 0;
    lpcmHeader_.clear();
}

// Clears what was learnt from the data. config_ survives, including a Vorbis header that
// takeInBandHeader() added to it, and so do the frames_ and bitRate_ counters.
void EsDecoder::reset()
{
    close();
    probe_.clear();
    probePts_ = kNoTimestamp;
    videoDetector_.reset();
    audioDetector_.reset();
    waitKey_ = true;
    discontinuity_ = false;
    firstPts_ = kNoTimestamp;
    timedBytes_ = 0;
    candidates_.clear();
    candidate_ = 0;
    candidatesChosen_ = false;
    kept_.clear();
    gotFrame_ = false;
    sent_ = 0;
    refusals_ = 0;
    switchCandidate_ = false;
    givenUp_ = false;
    firstData_ = true;
    carry_.clear();
    inBand_.clear();
}

// The reset comes first because the candidates, kept packets and giving-up state belong to the
// previous record. A null config returns the decoder to detection.
void EsDecoder::configure(std::shared_ptr<const CodecConfig> config)
{
    reset();
    config_ = std::move(config);
    if (config_)
        Host_log("%s decoder: configured for %s (code %d, %zu bytes of codec header)", video_ ? "video" : "audio",
                 config_->row->name, config_->code, config_->header.size());
}

// Opens decoder and parser for a detected codec. A failure leaves nothing open and codec_ at None.
// Success is provisional: confirmed_ stays false until the parser cuts a frame, and parse() gives
// the codec up if that takes too many bytes.
bool EsDecoder::open(Codec codec, const uint8_t* header, size_t size)
{
    const AVCodecID id = codecId(codec, header, size);
    const AVCodec* decoder = avcodec_find_decoder(id);
    if (!decoder || !packet_ || !frame_)
        return false;
    ctx_ = avcodec_alloc_context3(decoder);
    parser_ = av_parser_init(id);
    if (!ctx_ || !parser_) {
        close();
        return false;
    }
    // Frame threading would hold back output by a frame for each extra thread; a single thread
    // avoids that delay.
    ctx_->thread_count = 1;
    if (avcodec_open2(ctx_, decoder, nullptr) < 0) {
        close();
        return false;
    }
    codec_ = codec;
    // restartParser() needs the exact id again, and codec_ alone can't tell MP1, MP2 and MP3
    // apart.
    codecId_ = id;
    confirmed_ = false;
    unconfirmedBytes_ = 0;
    Host_log("%s decoder: %s stream found", video_ ? "video" : "audio", codecName(codec));
    return true;
}

void EsDecoder::frameRate(int& num, int& den) const
{
    num = den = 0;
    // The open decoder's rate wins if both its parts are positive. Otherwise the configured rate
    // is used, and 0/0 remains when there is neither.
    if (!ctx_ || ctx_->framerate.num <= 0 || ctx_->framerate.den <= 0) {
        if (config_ && config_->frameRateNum > 0) { // the rate the container named
            num = config_->frameRateNum;
            den = config_->frameRateDen;
        }
        return;
    }
    num = ctx_->framerate.num;
    den = ctx_->framerate.den;
}

// Throws away the partial frame the parser has buffered, while the decoder keeps its context.
// Without a parser, as with whole-packet framing, there is nothing to do.
void EsDecoder::restartParser()
{
    if (!parser_)
        return;
    av_parser_close(parser_);
    parser_ = av_parser_init(codecId_);
}

// Each reason is counted, but only a loss of data while a codec is open disturbs decoding.
// Detected video then skips to a key frame, since the pictures in between may refer to ones that
// were lost.
void EsDecoder::dropped(Drop reason)
{
    log_.note(reason);
    if (codec_ != Codec::None && losesData(reason)) {
        restartParser(); // a frame cut by the loss must not reach the decoder
        if (video_ && !config_)
            waitKey_ = true; // configured streams need not show key frames: the decoder copes
    }
}

// Measures the bit rate as bytes received since the lowest timestamp seen. If 250,000 bytes have
// come in when the stamp is 90,000 ticks (one second) past the first, the result is 250,000 * 8 *
// 90,000 / 90,000 = 2,000,000 bit/s.
void EsDecoder::noteTiming(size_t size, int64_t pts)
{
    timedBytes_ += size;
    if (pts == kNoTimestamp)
        return;
    // A stamp before the first one starts a new measurement, which keeps the span from going
    // negative.
    if (firstPts_ == kNoTimestamp || pts < firstPts_) {
        firstPts_ = pts;
        timedBytes_ = size;
        return;
    }
    const int64_t span = pts - firstPts_;
    // Under half a second (45,000 ticks) the figure would swing with each push, so the previous
    // one stands. The limit also rules out a division by zero.
    if (span >= 90000 / 2)
        bitRate_.store(int64_t(timedBytes_ * 8 * 90000 / uint64_t(span)), std::memory_order_relaxed);
}

// Entry point for stream bytes. A configuration takes precedence over detection; without one, an
// open codec goes straight to parse(), and otherwise the bytes are gathered until a detector names
// a codec.
void EsDecoder::elementary(const uint8_t* data, size_t size, int64_t pts, int64_t dts)
{
    if (!data || !size)
        return;
    noteTiming(size, pts);
    if (config_) {
        configured(data, size, pts, dts);
        return;
    }
    if (codec_ != Codec::None) {
        parse(data, size, pts, dts);
        return;
    }
    // No codec yet: gather bytes until the start codes or sync words name one.
    const size_t cap = video_ ? kVideoProbeCap : kAudioProbeCap;
    // The old bytes are dropped as a whole and the detectors restart with the buffer. A push
    // larger than the cap keeps only its end: of 3 MiB of video, the first 2 MiB are skipped and
    // the last 1 MiB is probed.
    if (probe_.size() + size > cap) {
        log_.note(Drop::ProbeOverflow);
        probe_.clear();
        videoDetector_.reset();
        audioDetector_.reset();
        if (size > cap) {
            data += size - cap;
            size = cap;
        }
    }
    // The gathered bytes carry a single timestamp, that of the push that began them; parse() later
    // gets it as both pts and dts.
    if (probe_.empty())
        probePts_ = pts;
    probe_.insert(probe_.end(), data, data + size);
    size_t offset = 0;
    // The scan gets the whole buffer and not just the new bytes, so a start code split between two
    // pushes is still seen in one piece. Only the audio detector reports an offset; video is
    // parsed from the first gathered byte.
    const Codec found = video_ ? videoDetector_.scan(probe_.data(), probe_.size())
                               : audioDetector_.scan(probe_.data(), probe_.size(), &offset);
    if (found == Codec::None)
        return;
    std::vector<uint8_t> probe;
    // Taking the bytes out leaves probe_ empty, so if open() fails or parse() gives the codec up,
    // gathering begins again from nothing.
    probe.swap(probe_);
    videoDetector_.reset();
    audioDetector_.reset();
    if (!open(found, probe.data() + offset, probe.size() - offset)) {
        log_.note(Drop::Unconfirmed);
        return;
    }
    waitKey_ = video_;
    parse(probe.data() + offset, probe.size() - offset, probePts_, probePts_);
}

// Tries the candidates from candidate_ onwards and stops at the first that opens, leaving
// candidate_ pointing at it. Needs config_ set and no decoder open. When it returns false the list
// is used up and nothing is left open.
bool EsDecoder::openCandidate()
{
    while (candidate_ < candidates_.size()) {
        const Candidate& c = candidates_[candidate_];
        const AVCodec* decoder = avcodec_find_decoder(c.id);
        if (decoder && packet_ && frame_) {
            ctx_ = avcodec_alloc_context3(decoder);
            if (ctx_ && !c.extradata.empty()) {
                // The block must come from libavutil's allocator, as avcodec_free_context() frees
                // it with the context. The zeroed padding is required because decoders may read
                // past the end of the header.
                ctx_->extradata = static_cast<uint8_t*>(av_mallocz(c.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
                if (ctx_->extradata) {
                    std::copy(c.extradata.begin(), c.extradata.end(), ctx_->extradata);
                    ctx_->extradata_size = int(c.extradata.size());
                }
            }
            // With whole packets each push is decoded as it stands, so no parser is made, and a
            // null parser_ isn't a failure in that case.
            wholePackets_ = c.framing == Framing::WholePackets;
            parser_ = wholePackets_ ? nullptr : av_parser_init(c.id);
            if (ctx_ && (wholePackets_ || parser_)) {
                const CodecConfig& k = *config_;
                ctx_->thread_count = 1;
                // The format has to be in the context before avcodec_open2(): raw sound, for one,
                // says nothing in its data about rate or channels.
                if (video_) {
                    ctx_->width = k.width;
                    ctx_->height = k.height;
                    if (k.frameRateNum > 0)
                        ctx_->framerate = AVRational{k.frameRateNum, k.frameRateDen};
                } else {
                    if (k.channels > 0)
                        av_channel_layout_default(&ctx_->ch_layout, k.channels);
                    ctx_->sample_rate = k.sampleRate;
                    ctx_->bits_per_coded_sample = k.sampleBits;
                    ctx_->bit_rate = k.bitRate;
                    // Block-coded sound (WMA, RealAudio) is delivered a block a packet.
                    ctx_->block_align = k.blockAlign > 0 ? k.blockAlign : int(kept_.empty() ? 0 : kept_.front().bytes.size());
                }
                if (avcodec_open2(ctx_, decoder, nullptr) >= 0) {
                    codec_ = Codec::Configured;
                    codecId_ = c.id;
                    // The record already vouches for the codec, so parse() must not give it up for
                    // want of a frame, and video starts without waiting for a key frame.
                    confirmed_ = true;
                    waitKey_ = false;
                    // Counted afresh for each candidate, whereas refusals_ runs on across them
                    // until reset().
                    sent_ = 0;
                    Host_log("%s decoder: %s opened for the configured %s", video_ ? "video" : "audio", decoder->name,
                             config_->row->name);
                    if (!video_) {
                        const int bytes = av_get_bits_per_sample(c.id) / 8;
                        // The plain PCM ids lie together in libavcodec's enum, just before the
                        // ADPCM ones. DVD and Blu-ray PCM are left out because their packets begin
                        // with a header. 16-bit stereo gives 2 * 2 = 4 bytes a sample frame; 0
                        // turns the joining in feedConfigured() off.
                        const bool pcm = c.id >= AV_CODEC_ID_PCM_S16LE && c.id < AV_CODEC_ID_ADPCM_IMA_QT &&
                                         c.id != AV_CODEC_ID_PCM_DVD && c.id != AV_CODEC_ID_PCM_BLURAY;
                        sampleFrameBytes_ = pcm && bytes > 0 ? size_t(bytes) * size_t(std::max(k.channels, 1)) : 0;
                        if (c.id == AV_CODEC_ID_PCM_DVD)
                            configureDvdLpcm(k);
                    }
                    return true;
                }
            }
        }
        Host_log("%s decoder: the configured %s could not open decoder %d", video_ ? "video" : "audio",
                 config_->row->name, int(c.id));
        close();
        ++candidate_;
    }
    return false;
}

void EsDecoder::configureDvdLpcm(const CodecConfig& k)
{
    // The DVD audio header of the configured format (quantisation, rate, channels); samples
    // of 20 and 24 bits are stored in groups of two per channel.
    const int channels = std::clamp(k.channels, 1, 8);
    const int bits = k.sampleBits == 24 ? 24 : k.sampleBits == 20 ? 20 : 16;
    const int rate = k.sampleRate == 96000 ? 1 : k.sampleRate == 44100 ? 2 : k.sampleRate == 32000 ? 3 : 0;
    // For 24 bits, 96 kHz and two channels the middle byte is 2 << 6 | 1 << 4 | 1 = 0x91. Depths
    // other than 20 and 24 are taken as 16 bits, and rates not listed get code 0.
    lpcmHeader_ = {0, uint8_t((bits == 24 ? 2 : bits == 20 ? 1 : 0) << 6 | rate << 4 | (channels - 1)), 0x80};
    // The smallest run of bytes that can be cut off whole: 2 * 2 = 4 for 16-bit stereo, but 2 *
    // (24 * 2 / 8) = 12 for 24-bit stereo, as a group holds two samples per channel.
    sampleFrameBytes_ = size_t(channels) * (bits == 16 ? 2 : size_t(bits) * 2 / 8);
}

// Path of a configured stream: strip or collect headers, choose the candidates, open one, feed it,
// and move to the next if it fails. Once givenUp_ is set, data is ignored until reset().
void EsDecoder::configured(const uint8_t* data, size_t size, int64_t pts, int64_t dts)
{
    if (givenUp_)
        return;
    if (firstData_) {
        firstData_ = false;
        // PCM players send the WAV file's header ahead of its samples.
        if (!video_ && config_->code == 14) {
            const size_t skip = wavDataOffset(data, size);
            data += skip;
            size -= skip;
            if (!size)
                return;
        }
    }
    if (!video_ && config_->code == 64) {
        if (!candidatesChosen_ && config_->header.empty() && takeInBandHeader(data, size))
            return;
        // Vorbis header packets have the low bit of their first byte set (1, 3 and 5), while sound
        // packets have it clear.
        if (isVorbisHeader(data, size, data[0]) && (data[0] & 1))
            return; // headers sent again (a restart): the decoder has them
    }
    // The choice is given the first data as well as the record, so it can't be made in
    // configure(). It then holds until reset().
    if (!candidatesChosen_) {
        candidatesChosen_ = true;
        candidates_ = CodecConfig_candidates(*config_, data, size);
        candidate_ = 0;
    }
    // The first packets are kept until a frame comes out, so that the next candidate
    // starts from the same key frame.
    if (!gotFrame_ && kept_.size() < size_t(kCandidatePackets) && candidate_ + 1 < candidates_.size())
        kept_.push_back(Kept{std::vector<uint8_t>(data, data + size), pts, dts});
    if (codec_ == Codec::None) {
        if (kept_.empty())
            kept_.push_back(Kept{std::vector<uint8_t>(data, data + size), pts, dts}); // its size may be the block size
        if (!openCandidate()) {
            Host_log("%s decoder: no decoder takes the configured %s: the stream is dropped",
                     video_ ? "video" : "audio", config_->row->name);
            log_.note(Drop::Unconfirmed);
            givenUp_ = true;
            return;
        }
    }
    feedConfigured(data, size, pts, dts);
    // The flag is raised inside decode(), receive() and refused(), while ctx_ is still in use. The
    // decoder is therefore replaced only here, after those calls have returned.
    while (switchCandidate_ && !givenUp_) {
        switchCandidate_ = false;
        close();
        ++candidate_;
        if (!openCandidate()) {
            givenUp_ = true;
            return;
        }
        Host_log("%s decoder: trying the next decoder for the configured %s", video_ ? "video" : "audio",
                 config_->row->name);
        // A copy is needed: the first frame makes delivered() clear kept_ in the middle of this
        // loop.
        const std::vector<Kept> replay = kept_;
        for (const Kept& k : replay) {
            feedConfigured(k.bytes.data(), k.bytes.size(), k.pts, k.dts);
            if (switchCandidate_ || gotFrame_)
                break;
        }
    }
}

// Collects the three Vorbis headers, which must come in order. Returning true tells configured()
// that the packet is used up, whether it was stored or made the stream be given up.
bool EsDecoder::takeInBandHeader(const uint8_t* data, size_t size)
{
    constexpr size_t kMaxHeader = 256 << 10;
    // The packet type expected next follows from the number stored: none gives 1, one gives 3, two
    // give 5.
    if (!isVorbisHeader(data, size, int(1 + 2 * inBand_.size())) || size > kMaxHeader) {
        Host_log("audio decoder: the configured Vorbis stream has no codec header, in the record or in band: "
                 "the stream is dropped");
        log_.note(Drop::Unconfirmed);
        givenUp_ = true;
        return true;
    }
    inBand_.emplace_back(data, data + size);
    if (inBand_.size() < 3)
        return true;
    // The record is shared and const, so the header goes into a copy. With a header in config_,
    // configured() stops calling this method and goes on to choose candidates with the next
    // packet.
    auto config = std::make_shared<CodecConfig>(*config_);
    config->header = xiphLace(inBand_);
    inBand_.clear();
    config_ = std::move(config);
    return true;
}

// Sends data on in one of three ways: through the parser, as PCM cut to whole sample frames, or
// unchanged as one packet.
void EsDecoder::feedConfigured(const uint8_t* data, size_t size, int64_t pts, int64_t dts)
{
    if (!wholePackets_) {
        parse(data, size, pts, dts);
        return;
    }
    if (sampleFrameBytes_ > 1) {
        // Samples split across pushes are joined, so every packet holds whole sample frames.
        std::vector<uint8_t> joined(carry_);
        joined.insert(joined.end(), data, data + size);
        // With 4-byte sample frames, 3 carried bytes and 1022 new ones make 1025: 1024 are decoded
        // and 1 is carried over. The remainder is saved before the DVD header goes in front, since
        // that shifts the offsets.
        const size_t whole = joined.size() / sampleFrameBytes_ * sampleFrameBytes_;
        carry_.assign(joined.begin() + ptrdiff_t(whole), joined.end());
        if (whole && !lpcmHeader_.empty()) {
            // DVD LPCM comes as bare samples: each packet gets the header its decoder reads.
            joined.insert(joined.begin(), lpcmHeader_.begin(), lpcmHeader_.end());
            decode(joined.data(), whole + lpcmHeader_.size(), pts, dts, true);
        } else if (whole) {
            decode(joined.data(), whole, pts, dts, true);
        }
        return;
    }
    decode(data, size, pts, dts, true);
}

// Before a configured stream's first frame, one refusal is enough to move to the next candidate.
// The last candidate has none to yield to, so it is kept until kMaxRefusals is reached. After the
// first frame, refusals are merely counted as corrupt data.
void EsDecoder::refused()
{
    log_.note(Drop::CorruptData);
    if (!config_ || gotFrame_)
        return;
    ++refusals_;
    if (candidate_ + 1 < candidates_.size()) {
        switchCandidate_ = true;
        return;
    }
    if (refusals_ >= kMaxRefusals && !givenUp_) {
        Host_log("%s decoder: the configured %s refused its first %d packets: the stream is dropped",
                 video_ ? "video" : "audio", config_->row->name, kMaxRefusals);
        givenUp_ = true;
    }
}

// The first good frame settles the choice of decoder until reset(): candidates are no longer
// switched and the kept packets can go.
void EsDecoder::delivered()
{
    if (config_ && !gotFrame_) {
        gotFrame_ = true;
        kept_.clear();
    }
}

void EsDecoder::parse(const uint8_t* input, size_t size, int64_t pts, int64_t dts)
{
    // The parser reads a little past the bytes it is given: it gets a copy with zeroed padding.
    padded_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
    std::copy(input, input + size, padded_.begin());
    std::fill(padded_.begin() + ptrdiff_t(size), padded_.end(), 0);
    const uint8_t* data = padded_.data();
    while (size > 0 && parser_) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser_, ctx_, &out, &outSize, data, int(std::min<size_t>(size, 1 << 30)),
                                          pts == kNoTimestamp ? AV_NOPTS_VALUE : pts,
                                          dts == kNoTimestamp ? AV_NOPTS_VALUE : dts, 0);
        if (used < 0)
            break;
        data += used;
        size -= size_t(used);
        pts = dts = kNoTimestamp; // the timestamps belong to the first frame that starts here
        if (outSize > 0) {
            confirmed_ = true;
            const bool key = parser_->key_frame == 1 || parser_->pict_type == AV_PICTURE_TYPE_I;
            decode(out, size_t(outSize), parser_->pts, parser_->dts, key);
        } else if (!confirmed_) {
            unconfirmedBytes_ += size_t(used);
            if (unconfirmedBytes_ > (video_ ? kVideoConfirmBytes : kAudioConfirmBytes)) {
                // The start codes lied: look for a codec again from here on.
                log_.note(Drop::Unconfirmed);
                close();
                // The rest of this push is dropped. close() set codec_ to None, so the next push
                // is gathered for detection again.
                return;
            }
        }
        // The parser neither took input nor gave output; calling it again with the same bytes
        // would loop forever.
        if (used == 0 && outSize == 0)
            break;
    }
}

void EsDecoder::decode(const uint8_t* data, size_t size, int64_t pts, int64_t dts, bool key)
{
    if (video_ && waitKey_) {
        if (!key)
            return;
        waitKey_ = false;
    }
    if (av_new_packet(packet_, int(size)) < 0)
        return;
    // The bytes are copied into a packet of its own because they belong to the parser or the
    // caller, and av_new_packet() adds the padding decoders need.
    std::copy(data, data + size, packet_->data);
    packet_->pts = pts;
    packet_->dts = dts;
    if (key)
        packet_->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(ctx_, packet_);
    // The decoder holds its own reference to the data by now, so packet_ can be emptied for reuse.
    av_packet_unref(packet_);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        refused();
        return;
    }
    receive();
    // Has to follow receive(), which may just have set gotFrame_. If the fifth packet still brings
    // no frame and another candidate remains, configured() switches to it.
    if (config_ && !gotFrame_ && ++sent_ >= kCandidatePackets && candidate_ + 1 < candidates_.size())
        switchCandidate_ = true; // no picture from this candidate: the next one may take the stream
}

// Takes out all the frames that are ready, as one packet may yield none or several. EAGAIN means
// the decoder wants more input, EOF that a drain is complete.
void EsDecoder::receive()
{
    for (;;) {
        const int got = avcodec_receive_frame(ctx_, frame_);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        if (got < 0) {
            refused();
            return;
        }
        // A damaged frame is counted but not shown. It doesn't prove a candidate right, and a
        // pending discontinuity stays set for the next good frame.
        if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
            log_.note(Drop::CorruptData);
        } else {
            delivered();
            frames_.fetch_add(1, std::memory_order_relaxed);
            const bool flagged = discontinuity_;
            discontinuity_ = false;
            // The frame is released straight after this call, so a sink that wants to keep it must
            // take its own reference.
            if (sink_)
                sink_(frame_, flagged);
        }
        av_frame_unref(frame_);
    }
}

void EsDecoder::drain()
{
    if (ctx_ && wholePackets_ && config_) {
        // A null packet makes the decoder hand out its delayed frames. It then accepts no more
        // packets until avcodec_flush_buffers(), so the flush is what lets the stream continue.
        if (avcodec_send_packet(ctx_, nullptr) == 0)
            receive();
        avcodec_flush_buffers(ctx_);
        return;
    }
    if (!ctx_ || !parser_)
        return;
    // The parser holds the last frame until the next one begins: an empty call hands it out.
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_, ctx_, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0) {
        const bool key = parser_->key_frame == 1 || parser_->pict_type == AV_PICTURE_TYPE_I;
        decode(out, size_t(outSize), parser_->pts, parser_->dts, key);
    }
    if (avcodec_send_packet(ctx_, nullptr) == 0)
        receive();
    avcodec_flush_buffers(ctx_);
    // The parser was told that the input ended; a new one is ready for whatever comes next.
    restartParser();
    if (video_)
        waitKey_ = true;
}

} // namespace avp
