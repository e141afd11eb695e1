// Transport-stream and PES input of one decoder (see stream_input.h).
#include "stream_input.h"

#include <algorithm>
#include <cstring>

namespace avp {

namespace {

// Turns raw input into elementary-stream bytes with timestamps, handed to an EsListener.
// TsPesAssembler checks each transport packet, follows its continuity counter and gathers payloads
// in pes_; PushedPesAssembler gathers pushed blocks the same way, but passes bare data straight
// on. Both take the expected size from the PES length field, and finish() has parsePes() split the
// whole packet. Loss is reported through dropped(), after which collection waits for a new PES
// start.
constexpr size_t kTsPacket = 188;
constexpr size_t kTsPacketLong = 204;

struct DropRow {
    Drop reason;
    const char* name;
    bool lossy; // elementary-stream bytes were lost with it
};
// Searched by reason, so row order is free. A reason without a row gets the generic name and
// counts as lossy.
constexpr DropRow kDropNames[] = {
    {Drop::BadPacketSize, "push of a wrong size", false},
    {Drop::NoSync, "packet without sync byte", false},
    {Drop::BadPacket, "adaptation field past the packet", true},
    {Drop::ErrorIndicator, "packet with the error indicator", true},
    {Drop::ContinuityGap, "continuity gap", true},
    {Drop::BadPes, "broken PES header", true},
    {Drop::PesTooLong, "PES larger than 1 MiB", true},
    {Drop::PesShort, "PES shorter than its length", true},
    {Drop::ProbeOverflow, "no codec found", true},
    {Drop::Unconfirmed, "stream the parser cannot confirm", true},
    {Drop::CorruptData, "corrupt coded data", true},
};

// Joins the 33 bits spread over five bytes as 3+8+7+8+7, shifting out the marker bits. Bytes 21 00
// 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000, one second at 90 kHz.
int64_t readTimestamp(const uint8_t* p)
{
    return (int64_t(p[0] >> 1 & 0x07) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
           (int64_t(p[3]) << 7) | int64_t(p[4] >> 1);
}

// The whole size of a PES from its length field once six bytes are there; 0 for a PES
// that runs to the next start (video).
size_t statedSize(const std::vector<uint8_t>& pes)
{
    // The field counts the bytes after itself, hence the 6 added: 01 00 (hex) means 256, a PES of
    // 262 bytes.
    const size_t length = size_t(pes[4]) << 8 | pes[5];
    return length ? 6 + length : 0;
}

} // namespace

const char* dropName(Drop reason)
{
    for (const auto& row : kDropNames)
        if (row.reason == reason)
            return row.name;
    return "dropped input";
}

bool losesData(Drop reason)
{
    for (const auto& row : kDropNames)
        if (row.reason == reason)
            return row.lossy;
    return true;
}

bool isPesStart(const uint8_t* data, size_t size)
{
    if (!data || size < 4 || data[0] != 0 || data[1] != 0 || data[2] != 1)
        return false;
    const uint8_t id = data[3];
    // 0xFD: the extended stream id of M2TS audio (AC-3, DTS), whose header is an MPEG-2 one.
    return id == 0xBD || (id >= 0xC0 && id <= 0xEF) || id == 0xFD;
}

bool parsePes(const uint8_t* data, size_t size, PesParts& out)
{
    // Cleared first, and stamps are set only on paths that succeed, so a false return leaves the
    // defaults in out.
    out = PesParts{};
    if (!isPesStart(data, size) || size < 9)
        return false;
    const size_t length = size_t(data[4]) << 8 | data[5];
    size_t end = size;
    if (length) {
        if (6 + length > size)
            return false;
        // With a stated length of 10 and 20 bytes given, the PES ends at 16; a 5-byte header
        // extension puts the payload at 14, leaving 2 bytes.
        end = 6 + length;
    }
    if ((data[6] & 0xC0) != 0x80)
        return false; // not the header of an MPEG-2 PES
    const unsigned flags = data[7] >> 6;
    const size_t headerLength = data[8];
    const size_t payload = 9 + headerLength;
    if (payload > end)
        return false;
    // The flags say 2 for a PTS alone and 3 for PTS and DTS, five bytes each. The value 1 is
    // forbidden, and a header too short for its stamps is refused rather than read into the
    // payload.
    if (flags == 2 && headerLength >= 5) {
        out.pts = readTimestamp(data + 9);
    } else if (flags == 3 && headerLength >= 10) {
        out.pts = readTimestamp(data + 9);
        out.dts = readTimestamp(data + 14);
    } else if (flags == 1 || ((flags & 2) && headerLength < (flags == 3 ? 10u : 5u))) {
        return false;
    }
    // Without its own DTS a PES decodes at its PTS; with neither, both stay kNoTimestamp.
    if (out.dts == kNoTimestamp)
        out.dts = out.pts;
    // Points into the caller's buffer, so the assemblers clear pes_ only after elementary() has
    // returned.
    out.payload = data + payload;
    out.payloadSize = end - payload;
    return true;
}

// ---- TsPesAssembler ----

void TsPesAssembler::reset()
{
    pes_.clear();
    collecting_ = false;
    streaming_ = false;
    expected_ = 0;
    pid_ = -1;
    lastCounter_ = -1;
}

void TsPesAssembler::flushPartial()
{
    // Only a PES without a stated length qualifies. If its header is still incomplete, parsePes()
    // fails below and the bytes stay in pes_ for later packets to complete.
    if (!collecting_ || expected_ || pes_.size() < 9)
        return;
    PesParts parts;
    if (!parsePes(pes_.data(), pes_.size(), parts))
        return;
    if (parts.payloadSize)
        out_.elementary(parts.payload, parts.payloadSize, parts.pts, parts.dts);
    pes_.clear();
    collecting_ = false;
    // From here packet() forwards payloads directly without stamps, until a unit start, a loss or
    // a PID change ends this.
    streaming_ = true;
}

// With collecting_ and streaming_ both off, packet() ignores payloads until the next unit start,
// so no PES is joined across a hole.
void TsPesAssembler::abandon(Drop reason)
{
    pes_.clear();
    collecting_ = false;
    streaming_ = false;
    expected_ = 0;
    out_.dropped(reason);
}

void TsPesAssembler::finish()
{
    if (!collecting_)
        return;
    collecting_ = false;
    if (pes_.size() < 6 || (expected_ && pes_.size() < expected_)) {
        abandon(Drop::PesShort);
        return;
    }
    PesParts parts;
    if (!parsePes(pes_.data(), pes_.size(), parts)) {
        abandon(Drop::BadPes);
        return;
    }
    if (parts.payloadSize)
        out_.elementary(parts.payload, parts.payloadSize, parts.pts, parts.dts);
    pes_.clear();
    expected_ = 0;
}

void TsPesAssembler::packet(const uint8_t* p, size_t size)
{
    if (!p || (size != kTsPacket && size != kTsPacketLong)) {
        out_.dropped(Drop::BadPacketSize);
        return;
    }
    if (p[0] != 0x47) {
        // Not a packet: skipped. A packet of ours that was lost shows as a continuity gap.
        out_.dropped(Drop::NoSync);
        return;
    }
    if (p[1] & 0x80) {
        // Damaged in transmission: nothing of the packet can be trusted, its PES is lost.
        abandon(Drop::ErrorIndicator);
        // Forgetting the counter accepts whatever comes next, so this damage is not reported again
        // as a gap.
        lastCounter_ = -1;
        return;
    }
    const bool unitStart = p[1] & 0x40;
    // The PID has 13 bits: 41 00 (hex) in these two bytes gives 0x100, the upper three bits being
    // flags.
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    const unsigned control = p[3] >> 4 & 3;
    const int counter = p[3] & 0x0F;
    if (pid != pid_) {
        // Another stream now feeds this decoder: nothing of the old one is kept.
        pes_.clear();
        collecting_ = false;
        expected_ = 0;
        lastCounter_ = -1;
        streaming_ = false;
        pid_ = pid;
    }
    if (control == 0)
        return; // reserved: no payload, no adaptation field
    size_t offset = 4;
    bool discontinuity = false;
    if (control & 2) {
        const size_t adaptation = p[4];
        offset = 5 + adaptation;
        // An adaptation length of 183 gives offset 188, an empty payload, and still passes; 184
        // does not. This check also keeps the payload size below from wrapping around.
        if (offset > kTsPacket) {
            abandon(Drop::BadPacket);
            return;
        }
        discontinuity = adaptation > 0 && (p[5] & 0x80);
        if (discontinuity)
            out_.discontinuity();
    }
    if (!(control & 1))
        return; // adaptation field only: the counter does not advance
    if (lastCounter_ >= 0 && !discontinuity) {
        if (counter == lastCounter_)
            return; // a duplicate packet, sent twice on purpose
        // The counter has four bits, so 15 is followed by 0. After a gap the packet is still
        // processed: if it starts a unit, a new PES begins with it at once.
        if (counter != ((lastCounter_ + 1) & 0x0F)) {
            abandon(Drop::ContinuityGap);
        }
    }
    lastCounter_ = counter;

    const uint8_t* payload = p + offset;
    // Measured from 188 even for a 204-byte packet, which leaves the trailer out.
    const size_t payloadSize = kTsPacket - offset;
    if (streaming_ && !unitStart) {
        out_.elementary(payload, payloadSize, kNoTimestamp, kNoTimestamp);
        return;
    }
    streaming_ = false;
    if (unitStart) {
        // A unit start is what ends a PES of unstated length; one that had a stated length and is
        // still open here is short and gets dropped.
        finish();
        pes_.assign(payload, payload + payloadSize);
        collecting_ = true;
        expected_ = 0;
    } else if (collecting_) {
        // A stated length cannot exceed 6 + 65535 bytes, so only a PES without one can reach this
        // cap.
        if (pes_.size() + payloadSize > kMaxPesSize) {
            abandon(Drop::PesTooLong);
            return;
        }
        pes_.insert(pes_.end(), payload, payload + payloadSize);
    } else {
        return; // the rest of a PES whose start was lost
    }
    // A first payload can be tiny, so the start code is judged once four bytes are there and the
    // length once six are.
    if (pes_.size() >= 4 && !isPesStart(pes_.data(), pes_.size())) {
        abandon(Drop::BadPes);
        return;
    }
    if (pes_.size() >= 6 && !expected_)
        expected_ = statedSize(pes_);
    if (expected_ && pes_.size() >= expected_) {
        pes_.resize(expected_); // what follows is stuffing
        finish();
    }
}

// ---- PushedPesAssembler ----

void PushedPesAssembler::reset()
{
    pes_.clear();
    collecting_ = false;
    expected_ = 0;
}

void PushedPesAssembler::finish()
{
    if (!collecting_)
        return;
    collecting_ = false;
    PesParts parts;
    if (pes_.size() < 6 || (expected_ && pes_.size() < expected_)) {
        out_.dropped(Drop::PesShort);
    } else if (!parsePes(pes_.data(), pes_.size(), parts)) {
        out_.dropped(Drop::BadPes);
    } else if (parts.payloadSize) {
        out_.elementary(parts.payload, parts.payloadSize, parts.pts, parts.dts);
    }
    pes_.clear();
    expected_ = 0;
}

void PushedPesAssembler::flush()
{
    // A PES still short of its stated length is kept, as later pushes may complete it.
    if (collecting_ && !expected_ && pes_.size() >= 6)
        finish();
}

void PushedPesAssembler::push(const uint8_t* data, size_t size)
{
    while (data && size) {
        // Start codes are looked for only at the head of a push or right after a completed PES,
        // not inside the data.
        if (isPesStart(data, size)) {
            if (collecting_)
                finish();
            collecting_ = true;
            expected_ = 0;
            pes_.clear();
        } else if (!collecting_) {
            out_.elementary(data, size, kNoTimestamp, kNoTimestamp);
            return;
        }
        size_t take = size;
        // expected_ is larger than pes_.size() here because a full PES is finished at once, so
        // each round consumes something.
        if (expected_)
            take = std::min(size, expected_ - pes_.size());
        if (pes_.size() + take > kMaxPesSize) {
            pes_.clear();
            collecting_ = false;
            out_.dropped(Drop::PesTooLong);
            return;
        }
        pes_.insert(pes_.end(), data, data + take);
        if (pes_.size() >= 6 && !expected_) {
            expected_ = statedSize(pes_);
            // With 4 bytes held, a push of 20 and a stated size of 16, pes_ reaches 24; the 8
            // extra bytes are cut and take becomes 12.
            if (expected_ && pes_.size() > expected_) {
                // The push held more than this PES: the rest is handled below.
                take -= pes_.size() - expected_;
                pes_.resize(expected_);
            }
        }
        data += take;
        size -= take;
        if (expected_ && pes_.size() >= expected_)
            finish();
    }
}

} // namespace avp
