// The library's input stage, before any decoding: transport-stream packets of one PID are
// rebuilt into PES packets, PES packets are taken apart into elementary-stream bytes with
// their PTS and DTS, and pushed PES or bare elementary-stream data of the players is told
// apart. Everything here reads outside input through bounds-checked reads and never grows
// a buffer past a fixed cap. Runs on the decoding thread of one decoder; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avp {

constexpr int64_t kNoTimestamp = -1;
constexpr size_t kMaxPesSize = 1 << 20; // a PES above 1 MiB is dropped

// Why input was dropped; each reason is counted and logged by the decoder.
enum class Drop {
    BadPacketSize,     // a demultiplexer push of neither 188 nor 204 bytes
    NoSync,            // a packet without the sync byte (garbage between packets)
    BadPacket,         // an adaptation field running past the packet
    ErrorIndicator,    // the packet's transport error indicator was set
    ContinuityGap,     // a continuity counter jump: packets were lost
    BadPes,            // no PES start code, or a header running past its end
    PesTooLong,        // a PES whose length or size passes 1 MiB
    PesShort,          // a PES that ended before its stated length
    ProbeOverflow,     // no codec found in the bytes gathered so far: the oldest go
    Unconfirmed,       // libavcodec's parser found no frame of the codec the start codes named
    CorruptData,       // the decoder refused coded data
    Count
};
const char* dropName(Drop reason);
// False for input that was skipped without losing stream bytes (junk between packets).
bool losesData(Drop reason);

// Where elementary-stream bytes go.
class EsListener {
public:
    virtual ~EsListener() = default;
    // Bytes of the elementary stream; pts/dts are those of the PES that starts with them,
    // or kNoTimestamp.
    virtual void elementary(const uint8_t* data, size_t size, int64_t pts, int64_t dts) = 0;
    // Input was lost: the decoder drops its partial frame and waits for a key frame.
    virtual void dropped(Drop reason) = 0;
    // A packet carried the discontinuity indicator: the stamps that follow may start a new
    // time line.
    virtual void discontinuity() {}
};

// The parts of one whole PES packet.
struct PesParts {
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    int64_t pts = kNoTimestamp;
    int64_t dts = kNoTimestamp;
};

// True when data begins with a PES start code of an audio, video or private stream
// (00 00 01 and stream id 0xBD or 0xC0-0xEF).
bool isPesStart(const uint8_t* data, size_t size);

// Takes one whole PES packet apart. False for a packet that is not one: no start code, a
// header length past its end, or a stated length past the bytes given (a stated length
// shorter than the bytes given cuts the payload there).
bool parsePes(const uint8_t* data, size_t size, PesParts& out);

// Rebuilds PES packets from the transport-stream packets of one PID.
class TsPesAssembler {
public:
    explicit TsPesAssembler(EsListener& out) : out_(out) {}
    // One packet of 188 bytes, or 204 with a 16-byte trailer that is ignored.
    void packet(const uint8_t* data, size_t size);
    // Forgets the PES in progress and the continuity state.
    void reset();
    // The input stalled: hands over what the unbounded PES in progress holds so far; the
    // rest of that PES follows as plain elementary-stream bytes.
    void flushPartial();

private:
    void finish();   // hands over the PES in progress, if it is whole
    void abandon(Drop reason);

    EsListener& out_;
    std::vector<uint8_t> pes_;
    bool collecting_ = false;
    size_t expected_ = 0; // whole PES size from its length field; 0 = until the next start
    bool streaming_ = false; // the head of this PES went out already (flushPartial)
    int pid_ = -1;
    int lastCounter_ = -1;
};

// Player input ("Source" 1): pushes of PES packets (a push that begins with a PES start
// code starts one; the following pushes continue it up to its stated length, or up to the
// next PES start when its length is 0) or bare elementary-stream data.
class PushedPesAssembler {
public:
    explicit PushedPesAssembler(EsListener& out) : out_(out) {}
    void push(const uint8_t* data, size_t size);
    // Hands over an unbounded PES in progress (at the end of the input).
    void flush();
    void reset();

private:
    void finish();

    EsListener& out_;
    std::vector<uint8_t> pes_;
    bool collecting_ = false;
    size_t expected_ = 0;
};

} // namespace avp
