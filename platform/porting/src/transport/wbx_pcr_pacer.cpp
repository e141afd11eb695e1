/*
 * Works out when transport packets should leave, using the PCR clock samples carried in them.
 * search picks the PID of the first PCR it meets; plan then walks a buffer and returns how many
 * bytes may go and at what time. Both read packets through pcrOf, and plan turns stream ticks into
 * wall time through the base pair that rebase sets and dueOf corrects. Calls to plan share the
 * byte count and the rate, so buffers must come in stream order and start on a packet boundary.
 */
#include "wbx_pcr_pacer.h"

bool WbxPcrPacer::pcrOf(const uint8_t* p, uint64_t* pcr, bool* discontinuity, int* pid)
{
    if (p[0] != 0x47 || !(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return false;
    const uint64_t base = uint64_t{p[6]} << 25 | uint64_t{p[7]} << 17 | uint64_t{p[8]} << 9 |
                          uint64_t{p[9]} << 1 | uint64_t{p[10]} >> 7;
    const uint64_t extension = uint64_t{p[10] & 1u} << 8 | p[11];
    *pcr = base * 300 + extension;
    *discontinuity = (p[5] & 0x80) != 0;
    *pid = (p[1] & 0x1F) << 8 | p[2];
    return true;
}

void WbxPcrPacer::search(const uint8_t* bytes, size_t length, int packetSize)
{
    if (paced() || searched_ >= kSearchBytes || packetSize <= 0)
        return;
    const size_t size = static_cast<size_t>(packetSize);
    for (size_t at = 0; at + size <= length; at += size) {
        uint64_t pcr;
        bool discontinuity;
        int pid;
        if (pcrOf(bytes + at, &pcr, &discontinuity, &pid)) {
            pcrPid_ = pid;
            return;
        }
    }
    searched_ += length;
}

// The rate in ticksPerByte_ is kept, so packets after a jump stay spaced until the next PCR gives
// a new rate.
void WbxPcrPacer::rebase(uint64_t pcr, Clock::time_point now)
{
    haveBase_ = true;
    basePcr_ = pcr;
    baseWall_ = now;
    lastPcr_ = pcr;
    bytesSincePcr_ = 0;
}

WbxPcrPacer::Clock::time_point WbxPcrPacer::dueOf(double ticks, Clock::time_point now)
{
    const auto offset = std::chrono::nanoseconds(
        static_cast<int64_t>((ticks - static_cast<double>(basePcr_)) * 1e9 / kTicksPerSecond));
    Clock::time_point due = baseWall_ + offset;
    // Never wait more than a second, and never rush to catch up more than a second.
    if (due - now > std::chrono::seconds(1)) {
        // Moving the base shifts later due times as well: a packet due in 3 s pulls baseWall_ back
        // by 3 s and goes now.
        baseWall_ -= due - now;
        due = now;
    } else if (now - due > std::chrono::seconds(1)) {
        baseWall_ += now - due;
        due = now;
    }
    return due;
}

WbxPcrPacer::Step WbxPcrPacer::plan(const uint8_t* bytes, size_t length, int packetSize, Clock::time_point now)
{
    const size_t size = static_cast<size_t>(packetSize);
    const bool timed = haveBase_ && ticksPerByte_ > 0;
    const double start = timed ? static_cast<double>(lastPcr_) + static_cast<double>(bytesSincePcr_) * ticksPerByte_ : 0;
    size_t at = 0;
    while (at + size <= length) {
        const uint8_t* p = bytes + at;
        at += size;
        bytesSincePcr_ += size;
        uint64_t pcr;
        bool discontinuity;
        int pid;
        if (pcrOf(p, &pcr, &discontinuity, &pid) && pid == pcrPid_) {
            // The 33-bit PCR base wraps around, which shows here as a smaller value and starts a
            // new time base.
            if (!haveBase_ || discontinuity || pcr < lastPcr_ || pcr - lastPcr_ > kMaxStepTicks) {
                // A new time base: this packet goes now, its successors by the new clock.
                rebase(pcr, now);
                return {at, now};
            }
            // Measured from the end of one PCR packet to the end of the next: 27000 ticks over 10
            // packets of 188 bytes give about 14.4 ticks a byte.
            ticksPerByte_ = static_cast<double>(pcr - lastPcr_) / static_cast<double>(bytesSincePcr_);
            lastPcr_ = pcr;
            bytesSincePcr_ = 0;
            return {at, dueOf(static_cast<double>(pcr), now)};
        }
        if (timed) {
            const double t = static_cast<double>(lastPcr_) + static_cast<double>(bytesSincePcr_) * ticksPerByte_;
            if (t - start >= static_cast<double>(kStepTicks))
                return {at, dueOf(t, now)};
        }
    }
    if (timed)
        return {at, dueOf(static_cast<double>(lastPcr_) + static_cast<double>(bytesSincePcr_) * ticksPerByte_, now)};
    return {at, now};
}
