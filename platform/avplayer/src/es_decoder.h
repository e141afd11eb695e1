// From elementary-stream bytes to decoded frames with libavcodec: the codec is found from
// start codes and sync words (codec_detect.h) and confirmed by libavcodec's parser, which
// then cuts the stream into frames for the decoder. After lost input the parser starts
// over and video waits for the next key frame. Used by one decoding thread.
#pragma once

#include "codec_config.h"
#include "codec_detect.h"
#include "host.h"
#include "stream_input.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
}

namespace avp {

class EsDecoder : public EsListener {
public:
    // Whether the installed libavcodec has every decoder of a porting codec code's row.
    static bool supports(bool video, int code);
    // A decoded frame, and whether the stream flagged a discontinuity before it.
    using FrameSink = std::function<void(const AVFrame*, bool discontinuity)>;
    EsDecoder(bool video, DropLog& log, FrameSink sink);
    ~EsDecoder() override;
    EsDecoder(const EsDecoder&) = delete;
    EsDecoder& operator=(const EsDecoder&) = delete;

    void elementary(const uint8_t* data, size_t size, int64_t pts, int64_t dts) override;
    void dropped(Drop reason) override;
    void discontinuity() override { discontinuity_ = true; }

    // The input stalled: the parser's last frame and the decoder's delayed frames come
    // out; video then waits for a key frame, since the decoder starts over.
    void drain();
    // Forgets the codec and every byte of state (a stop or a clear); the expected codec and
    // the configuration stay.
    void reset();
    // The codec the programme map names for the stream (VideoDetector::expect); it applies
    // from the next codec found.
    void expect(Codec codec) { videoDetector_.expect(codec); }
    // The codec a player configured ("ConfigParams"), or null for detection: a decoder
    // already open is closed, and the next data opens the configured one. Kept by reset().
    void configure(std::shared_ptr<const CodecConfig> config);

    Codec codec() const { return codec_; }
    uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }
    int64_t bitRate() const { return bitRate_.load(std::memory_order_relaxed); }
    // The frame rate the stream carries (num/den), 0/0 when it carries none. Decoding
    // thread only.
    void frameRate(int& num, int& den) const;

    // A configured decoder refused this many packets before its first frame: the stream is
    // dropped until the next stop, clear or configuration.
    static constexpr int kMaxRefusals = 50;
    // A candidate decoder that has given no frame after this many packets makes way for the next.
    static constexpr int kCandidatePackets = 5;

private:
    bool open(Codec codec, const uint8_t* probe, size_t size);
    bool openCandidate();
    void configured(const uint8_t* data, size_t size, int64_t pts, int64_t dts);
    void configureDvdLpcm(const CodecConfig& k);
    void feedConfigured(const uint8_t* data, size_t size, int64_t pts, int64_t dts);
    void refused(); // the decoder refused a packet
    bool takeInBandHeader(const uint8_t* data, size_t size);

    void close();
    void parse(const uint8_t* data, size_t size, int64_t pts, int64_t dts);
    void decode(const uint8_t* data, size_t size, int64_t pts, int64_t dts, bool key);
    void receive();
    void delivered(); // a frame came out
    void restartParser();
    void noteTiming(size_t size, int64_t pts);

    const bool video_;
    DropLog& log_;
    FrameSink sink_;
    VideoDetector videoDetector_;
    AudioDetector audioDetector_;
    std::vector<uint8_t> probe_;
    std::vector<uint8_t> padded_; // the parser's input with its zeroed padding
    int64_t probePts_ = kNoTimestamp;
    Codec codec_ = Codec::None;
    int codecId_ = 0;
    AVCodecContext* ctx_ = nullptr;
    AVCodecParserContext* parser_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool confirmed_ = false;
    size_t unconfirmedBytes_ = 0;
    bool waitKey_ = true;
    bool discontinuity_ = false;
    std::atomic<uint64_t> frames_{0};
    std::atomic<int64_t> bitRate_{0};
    int64_t firstPts_ = kNoTimestamp;
    uint64_t timedBytes_ = 0;

    // A configured stream: its record, the decoders to try and the one open, the first
    // packets (for the next candidate to start from), and how the stream fares.
    struct Kept {
        std::vector<uint8_t> bytes;
        int64_t pts, dts;
    };
    std::shared_ptr<const CodecConfig> config_;
    std::vector<Candidate> candidates_;
    size_t candidate_ = 0;
    bool candidatesChosen_ = false;
    std::vector<Kept> kept_;
    bool wholePackets_ = false;
    bool gotFrame_ = false;  // since the configured decoder opened
    int sent_ = 0;           // packets sent to the open candidate
    int refusals_ = 0;       // before the first frame
    bool switchCandidate_ = false;
    bool givenUp_ = false;
    bool firstData_ = true;
    std::vector<uint8_t> carry_; // PCM bytes short of a whole sample frame
    std::vector<uint8_t> lpcmHeader_; // put before each packet of configured DVD LPCM
    std::vector<std::vector<uint8_t>> inBand_; // Vorbis headers that came as packets
    size_t sampleFrameBytes_ = 0;
};

} // namespace avp
