// Detection, parsing and decoding of one elementary stream (see es_decoder.h).
#include "es_decoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace avp {

namespace {

constexpr size_t kVideoProbeCap = 1 << 20;
constexpr size_t kAudioProbeCap = 64 << 10;
// Bytes after which a codec the parser has cut no frame from is given up.
constexpr size_t kVideoConfirmBytes = 2 << 20;
constexpr size_t kAudioConfirmBytes = 64 << 10;

struct CodecIdRow {
    Codec codec;
    AVCodecID id;
};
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

AVCodecID codecId(Codec codec, const uint8_t* header, size_t size)
{
    if (codec == Codec::MpegAudio && header && size >= 2) {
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

void EsDecoder::close()
{
    av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&ctx_);
    codec_ = Codec::None;
    confirmed_ = false;
    unconfirmedBytes_ = 0;
}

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
}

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
    ctx_->thread_count = 1;
    if (avcodec_open2(ctx_, decoder, nullptr) < 0) {
        close();
        return false;
    }
    codec_ = codec;
    codecId_ = id;
    confirmed_ = false;
    unconfirmedBytes_ = 0;
    Host_log("%s decoder: %s stream found", video_ ? "video" : "audio", codecName(codec));
    return true;
}

void EsDecoder::frameRate(int& num, int& den) const
{
    num = den = 0;
    if (!ctx_ || ctx_->framerate.num <= 0 || ctx_->framerate.den <= 0)
        return;
    num = ctx_->framerate.num;
    den = ctx_->framerate.den;
}

void EsDecoder::restartParser()
{
    if (!parser_)
        return;
    av_parser_close(parser_);
    parser_ = av_parser_init(codecId_);
}

void EsDecoder::dropped(Drop reason)
{
    log_.note(reason);
    if (codec_ != Codec::None && losesData(reason)) {
        restartParser(); // a frame cut by the loss must not reach the decoder
        if (video_)
            waitKey_ = true;
    }
}

void EsDecoder::noteTiming(size_t size, int64_t pts)
{
    timedBytes_ += size;
    if (pts == kNoTimestamp)
        return;
    if (firstPts_ == kNoTimestamp || pts < firstPts_) {
        firstPts_ = pts;
        timedBytes_ = size;
        return;
    }
    const int64_t span = pts - firstPts_;
    if (span >= 90000 / 2)
        bitRate_.store(int64_t(timedBytes_ * 8 * 90000 / uint64_t(span)), std::memory_order_relaxed);
}

void EsDecoder::elementary(const uint8_t* data, size_t size, int64_t pts, int64_t dts)
{
    if (!data || !size)
        return;
    noteTiming(size, pts);
    if (codec_ != Codec::None) {
        parse(data, size, pts, dts);
        return;
    }
    // No codec yet: gather bytes until the start codes or sync words name one.
    const size_t cap = video_ ? kVideoProbeCap : kAudioProbeCap;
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
    if (probe_.empty())
        probePts_ = pts;
    probe_.insert(probe_.end(), data, data + size);
    size_t offset = 0;
    const Codec found = video_ ? videoDetector_.scan(probe_.data(), probe_.size())
                               : audioDetector_.scan(probe_.data(), probe_.size(), &offset);
    if (found == Codec::None)
        return;
    std::vector<uint8_t> probe;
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
                return;
            }
        }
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
    std::copy(data, data + size, packet_->data);
    packet_->pts = pts;
    packet_->dts = dts;
    if (key)
        packet_->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        log_.note(Drop::CorruptData);
        return;
    }
    receive();
}

void EsDecoder::receive()
{
    for (;;) {
        const int got = avcodec_receive_frame(ctx_, frame_);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        if (got < 0) {
            log_.note(Drop::CorruptData);
            return;
        }
        if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
            log_.note(Drop::CorruptData);
        } else {
            frames_.fetch_add(1, std::memory_order_relaxed);
            const bool flagged = discontinuity_;
            discontinuity_ = false;
            if (sink_)
                sink_(frame_, flagged);
        }
        av_frame_unref(frame_);
    }
}

void EsDecoder::drain()
{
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
    restartParser();
    if (video_)
        waitKey_ = true;
}

} // namespace avp
