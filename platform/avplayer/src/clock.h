// The library's one playback clock, shared by the audio and the video decoder.
//
// Time is in 90 kHz ticks modulo 2^33, the range of a PTS, so the wrap of the stamps passes
// without a step. The clock follows the sound: the audio decoder reports, after each write
// to the voice, the stamp of what is now heard (the stamp of the last sample written minus
// the voice's delay); between reports the clock runs on the monotonic clock. Without sound
// it is a monotonic clock anchored at the first picture's stamp, started 500 ms after that
// picture was shown (sound that comes later takes over).
//
// Time lines: every stamp a decoder is about to play is placed on the clock first. A stamp
// more than a second away from the clock (forward or back), or one after a discontinuity
// flag that is not near it, starts a new time line (an epoch): the clock stops, the stamp
// becomes its reference, and the first picture of the new epoch is shown at once. The other
// decoder joins that epoch when its own stamps come near the reference. What belongs to an
// older epoch no longer moves the clock (its sound is still written, its pictures dropped).
//
// Threads: every member may be called from any thread; one mutex guards the state and is
// never held while calling out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace avp {

constexpr int64_t kPtsModulo = int64_t(1) << 33;
constexpr int64_t kTicksPerSecond = 90000;
constexpr int64_t kTicksPerMs = 90;

// A stamp brought into 0 .. 2^33 - 1.
inline int64_t ptsWrap(int64_t v)
{
    v %= kPtsModulo;
    return v < 0 ? v + kPtsModulo : v;
}
// a - b as the shorter way round the 2^33 circle.
inline int64_t ptsDiff(int64_t a, int64_t b)
{
    const int64_t d = ptsWrap(a - b);
    return d >= kPtsModulo / 2 ? d - kPtsModulo : d;
}

class Clock {
public:
    using Steady = std::chrono::steady_clock;

    // A stamp more than this far from the clock starts a new time line.
    static constexpr int64_t kJumpTicks = kTicksPerSecond;
    // The clock starts this long after the first picture when there is no sound.
    static constexpr auto kNoSoundStart = std::chrono::milliseconds(500);

    // How a stamp follows the caller's own previous one.
    enum class Stamp {
        Fresh,     // the first after the caller's start or clear
        Continues, // within a second of the one before
        Jumped,    // more than a second from the one before, forward or back
    };
    // Places a stamp the caller is about to play; `epoch` is the caller's time line, brought
    // to the clock's. A stamp that jumped more than a second from the clock, or one after a
    // discontinuity flag that is not near it, begins a new time line. A caller that starts
    // joins the current one wherever its stamps are (if they trail the clock it catches up,
    // dropping). A caller still on an older time line whose stamps run on as before stays
    // there until they come near the clock: its sound is still heard and its pictures
    // dropped, but it does not pull the clock back.
    void place(int64_t pts, uint64_t& epoch, Stamp stamp, bool discontinuity);
    // The sound: the stamp heard now on the caller's time line.
    void heard(uint64_t epoch, int64_t pts);
    // The first picture of an epoch was shown now: without sound, the clock starts from its
    // stamp 500 ms later.
    void firstPicture(uint64_t epoch, int64_t pts);
    // The stamp of the first picture shown on `epoch`; false while none is.
    bool firstShown(uint64_t epoch, int64_t& pts);
    // Whether the clock started from the pictures on the current time line because no sound
    // came: true once for each time line it did so on.
    bool takeSilentStart();
    // The clock's time now and its epoch; false while it is stopped.
    bool now(int64_t& pts, uint64_t& epoch);
    uint64_t epoch();
    // A decoder stopped or was cleared: the next stamps begin a new time line.
    void restart();
    // Holds the clock (pause of the media player) or lets it run on.
    void setPaused(bool paused);
    bool paused();
    // Whether the sound leads (the audio decoder's "Synchronize"); when it does not, the
    // clock runs on the monotonic clock from the pictures.
    void setSoundLeads(bool leads);
    bool soundLeads() const { return soundLeads_.load(); }
    // The audio decoder's "SyncOffset": the sound is heard this much later than the picture.
    void setSoundOffsetMs(int ms) { soundOffsetMs_ = ms; }

private:
    int64_t currentLocked(Steady::time_point t) const;
    void startIfDueLocked(Steady::time_point t);
    void beginEpochLocked(int64_t pts, uint64_t& epoch);

    std::mutex lock_;
    uint64_t epoch_ = 1;
    bool running_ = false;
    bool paused_ = false;
    int64_t basePts_ = 0;
    Steady::time_point baseTime_{};
    bool hasReference_ = false;
    int64_t referencePts_ = 0;
    bool soundLed_ = false; // the last anchor came from the sound
    // The start without sound, armed by the first picture of an epoch.
    bool startArmed_ = false;
    int64_t startPts_ = 0;
    Steady::time_point startAt_{};
    // The last time line the clock started on without sound, until that is told.
    uint64_t silentEpoch_ = 0;
    bool silentUntold_ = false;
    // The first picture shown on a time line: the sound that starts it begins there.
    uint64_t shownEpoch_ = 0;
    int64_t shownPts_ = 0;
    std::atomic<bool> soundLeads_{true};
    std::atomic<int> soundOffsetMs_{0};
};

} // namespace avp
