// The playback clock (see clock.h).
#include "clock.h"

#include <cstdlib>

namespace avp {

namespace {

// A report of the sound within this of the running clock is blended in (the voice's delay
// comes in steps of its buffers); further away, the clock is set to it.
constexpr int64_t kBlendTicks = 50 * kTicksPerMs;
// Each report closes an eighth of the gap: sound 800 ticks ahead moves the clock 100. Integer
// division leaves a gap under 8 ticks alone.
constexpr int64_t kBlendShare = 8;

int64_t ticksBetween(Clock::Steady::time_point from, Clock::Steady::time_point to)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return us * kTicksPerSecond / 1000000;
}

} // namespace

// The caller holds lock_. While paused the time stands at basePts_, which setPaused stored on the
// way in.
int64_t Clock::currentLocked(Steady::time_point t) const
{
    if (paused_)
        return basePts_;
    return ptsWrap(basePts_ + ticksBetween(baseTime_, t));
}

// No timer runs this: place and now call it first, so a due start takes effect when either is next
// called.
void Clock::startIfDueLocked(Steady::time_point t)
{
    if (running_ || !startArmed_ || t < startAt_)
        return;
    running_ = true;
    soundLed_ = false;
    basePts_ = startPts_;
    // Anchoring at the due time, not at the call, loses nothing to a late call: one 20 ms late
    // already reads startPts_ + 1800.
    baseTime_ = paused_ ? t : startAt_;
    startArmed_ = false;
    silentEpoch_ = epoch_;
    silentUntold_ = true;
}

// Only the caller's epoch number is brought along; the other decoder keeps its old one until place
// lets it join.
void Clock::beginEpochLocked(int64_t pts, uint64_t& epoch)
{
    ++epoch_;
    epoch = epoch_;
    running_ = false;
    soundLed_ = false;
    startArmed_ = false;
    hasReference_ = true;
    referencePts_ = pts;
}

void Clock::place(int64_t pts, uint64_t& epoch, Stamp stamp, bool discontinuity)
{
    std::lock_guard<std::mutex> lock(lock_);
    const auto t = Steady::now();
    startIfDueLocked(t);
    if (!running_ && !hasReference_) {
        // The first stamp after a restart is the new time line's reference.
        hasReference_ = true;
        referencePts_ = pts;
        epoch = epoch_;
        return;
    }
    const int64_t reference = running_ ? currentLocked(t) : referencePts_;
    const int64_t away = std::llabs(ptsDiff(pts, reference));
    if (epoch != epoch_) {
        // Here the caller is on an older time line. A fresh start joins at any distance, other
        // stamps only within 90000 ticks of the reference.
        if (stamp == Stamp::Fresh || away <= kJumpTicks)
            epoch = epoch_; // joins
        else if (stamp == Stamp::Jumped || discontinuity)
            beginEpochLocked(pts, epoch);
        return;
    }
    // A discontinuity flag lowers the limit from a second to 50 ms: a stamp 9000 ticks away begins
    // a new time line with the flag and none without it.
    if ((stamp == Stamp::Jumped && away > kJumpTicks) || (discontinuity && away > kBlendTicks))
        beginEpochLocked(pts, epoch);
}

void Clock::heard(uint64_t epoch, int64_t pts)
{
    if (!soundLeads_.load())
        return;
    std::lock_guard<std::mutex> lock(lock_);
    if (epoch != epoch_ || paused_)
        return;
    const auto t = Steady::now();
    // A positive offset sets the clock ahead of the stamp heard: 100 ms adds 9000 ticks.
    pts = ptsWrap(pts + int64_t(soundOffsetMs_.load()) * kTicksPerMs);
    if (running_ && soundLed_) {
        const int64_t current = currentLocked(t);
        const int64_t d = ptsDiff(pts, current);
        if (std::llabs(d) <= kBlendTicks)
            pts = ptsWrap(current + d / kBlendShare);
    }
    // Sound also starts a stopped clock, and it cancels the start that the first picture armed.
    running_ = true;
    soundLed_ = true;
    startArmed_ = false;
    basePts_ = pts;
    baseTime_ = t;
}

void Clock::firstPicture(uint64_t epoch, int64_t pts)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (epoch != epoch_ || running_)
        return;
    shownEpoch_ = epoch;
    shownPts_ = pts;
    startArmed_ = true;
    startPts_ = pts;
    startAt_ = Steady::now() + kNoSoundStart;
}

bool Clock::firstShown(uint64_t epoch, int64_t& pts)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (epoch != epoch_ || shownEpoch_ != epoch)
        return false;
    pts = shownPts_;
    return true;
}

bool Clock::takeSilentStart()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!silentUntold_ || silentEpoch_ != epoch_)
        return false;
    silentUntold_ = false;
    return true;
}

// The epoch is filled in even when the answer is false, so a caller can still compare time lines
// while the clock is stopped.
bool Clock::now(int64_t& pts, uint64_t& epoch)
{
    std::lock_guard<std::mutex> lock(lock_);
    const auto t = Steady::now();
    startIfDueLocked(t);
    epoch = epoch_;
    if (!running_)
        return false;
    pts = currentLocked(t);
    return true;
}

uint64_t Clock::epoch()
{
    std::lock_guard<std::mutex> lock(lock_);
    return epoch_;
}

// Unlike beginEpochLocked this leaves no reference, so the next stamp placed becomes it, whatever
// its value.
void Clock::restart()
{
    std::lock_guard<std::mutex> lock(lock_);
    ++epoch_;
    running_ = false;
    soundLed_ = false;
    startArmed_ = false;
    hasReference_ = false;
}

void Clock::setPaused(bool paused)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (paused == paused_)
        return;
    const auto t = Steady::now();
    if (paused) {
        // This must come before paused_ is set, since currentLocked then answers the old basePts_
        // and the time run since would be lost.
        basePts_ = currentLocked(t);
        baseTime_ = t;
        if (startArmed_)
            startAt_ = Steady::time_point::max(); // re-armed at the resume
    } else {
        // Time counts from the resume, so the length of the pause never enters the clock.
        baseTime_ = t;
        if (startArmed_)
            startAt_ = t + kNoSoundStart;
    }
    paused_ = paused;
}

bool Clock::paused()
{
    std::lock_guard<std::mutex> lock(lock_);
    return paused_;
}

void Clock::setSoundLeads(bool leads)
{
    std::lock_guard<std::mutex> lock(lock_);
    soundLeads_ = leads;
    if (!leads)
        soundLed_ = false; // the clock runs on from where the sound left it
}

} // namespace avp
