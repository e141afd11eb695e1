// Pacing of a recorded transport stream by its own clock: the file tuner feeds the packets at
// the wall-clock time their PCR says, in steps of at most 40 ms of stream time.
//
// The first PID that carries a PCR is the clock. Between two PCRs the time of a packet is
// interpolated from the bytes between the last two PCRs. The time base restarts at the first
// PCR, at a discontinuity indicator, when the PCR goes back or jumps by more than a second,
// and when the owner says so (the file looped). No step is ever due more than a second from
// now: a clock that far ahead or behind is restarted rather than waited for or rushed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

class WbxPcrPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint64_t kTicksPerSecond = 27000000;   // PCR units
    static constexpr uint64_t kStepTicks = kTicksPerSecond / 25; // 40 ms
    static constexpr uint64_t kMaxStepTicks = kTicksPerSecond;  // 1 s
    static constexpr uint64_t kSearchBytes = 2u << 20;          // PCR looked for this far into a file

    struct Step {
        size_t bytes;
        Clock::time_point due;
    };

    // Forgets everything: a new file.
    void reset() { *this = WbxPcrPacer{}; }
    // The file looped: the next PCR starts a new time base.
    void restart() { haveBase_ = false; }

    // Looks for the clock PID in bytes just read (whole packets from the file's start on).
    // Gives up after kSearchBytes without a PCR.
    void search(const uint8_t* bytes, size_t length, int packetSize);
    // Whether the stream has a clock to pace by.
    bool paced() const { return pcrPid_ >= 0; }
    // Gave up looking: the stream is fed in bursts.
    bool gaveUp() const { return !paced() && searched_ >= kSearchBytes; }
    int pcrPid() const { return pcrPid_; }

    // The next step of `length` bytes of whole packets, and when to feed it.
    Step plan(const uint8_t* bytes, size_t length, int packetSize, Clock::time_point now);

    // The PCR of a packet (27 MHz units) and its discontinuity indicator; false without one.
    static bool pcrOf(const uint8_t* packet, uint64_t* pcr, bool* discontinuity, int* pid);

private:
    Clock::time_point dueOf(double ticks, Clock::time_point now);
    void rebase(uint64_t pcr, Clock::time_point now);

    int pcrPid_ = -1;
    uint64_t searched_ = 0;
    bool haveBase_ = false;
    uint64_t basePcr_ = 0;
    Clock::time_point baseWall_{};
    uint64_t lastPcr_ = 0;
    uint64_t bytesSincePcr_ = 0;
    double ticksPerByte_ = 0; // 0 until two PCRs of one time base were seen
};
