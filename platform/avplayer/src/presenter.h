// The video decoder's presenting thread: decoded pictures wait in a short queue and are
// shown through the host when the clock reaches their stamp (plus the sync offset).
//
// With synchronisation on, the first picture of a time line is shown as soon as it is
// decoded (a still while the clock starts); the pictures after it wait for the clock, and a
// picture more than one frame late is dropped when the one after it is due already (a late
// picture with nothing behind it is still shown). With it off, pictures are shown as decoded.
// A still picture of "PlayIFrame" and blanking go through the same lock as the shown
// pictures, so the host sees one picture operation at a time.
//
// Threads: queue() comes from the decoding thread and waits while the queue is full;
// clear(), showNow() and blank() from the decoding thread; the settings from any thread.
// Lock order: show lock, then queue lock, then the clock's lock. The queue lock is never
// held while the host is called.
#pragma once

#include "clock.h"
#include "picture_out.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
struct AVFrame;
}

namespace avp {

// What tests and tools read back through mediaplayer_get_stats; kept for the library's life.
struct PictureStats {
    std::atomic<uint64_t> shown{0}, dropped{0}, late{0}, starts{0};
    std::atomic<int64_t> offsetUs{0};        // stamp minus clock at the last timed picture
    std::atomic<int64_t> firstPictureUs{0};  // monotonic time of the first picture after a start
    std::atomic<int64_t> lastPictureUs{0};
    std::atomic<uint32_t> shownPts{0};       // low 32 bits of the picture on screen
    std::atomic<int32_t> frameRateMilli{0};
    std::atomic<uint32_t> heardPts{0};       // low 32 bits of the sound heard now

    void reset()
    {
        shown = dropped = late = starts = 0;
        offsetUs = firstPictureUs = lastPictureUs = 0;
        shownPts = heardPts = 0;
        frameRateMilli = 0;
    }
};

class Presenter {
public:
    static constexpr size_t kDepth = 6;

    // `full` is kept set while the queue is full.
    Presenter(Clock& clock, PictureStats& stats, std::atomic<bool>& full);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // Queues a reference to a decoded picture with its stamp and length in ticks and its time
    // line; `timed` is false when the picture is to be shown as it comes. Waits while the
    // queue is full; returns at once when `abort` is set (the picture is then dropped).
    void queue(const AVFrame* frame, int64_t pts, int64_t duration, uint64_t epoch, bool timed,
               const std::atomic<bool>& abort);
    // Drops every queued picture and returns once none is being shown.
    void clear();
    // Shows a picture at once (the still of "PlayIFrame"); false when it was not shown.
    bool showNow(const AVFrame* frame);
    void blank();

    void setSynchronize(bool on) { synchronize_ = on; }
    bool synchronize() const { return synchronize_; }
    void setOffsetMs(int ms) { offsetMs_ = ms; }
    bool stillShown() const { return stillShown_; }
    void setStillShown(bool shown) { stillShown_ = shown; }
    void close();

private:
    struct Entry {
        AVFrame* frame;
        int64_t pts;
        int64_t duration;
        uint64_t epoch;
        bool timed;
    };
    enum class Decision { Show, Drop, Wait };

    void run();
    Decision decide(const Entry& e, std::chrono::steady_clock::duration& wait, bool& late);
    bool nextIsDue(int64_t now) const; // under lock_
    void logIfDue();

    Clock& clock_;
    PictureStats& stats_;
    std::atomic<bool>& full_;
    PictureOut picture_;

    std::mutex showLock_;
    std::mutex lock_;
    std::condition_variable wake_;  // the presenting thread: a picture, a clear, a close
    std::condition_variable room_;  // the decoding thread: room in the queue
    std::deque<Entry> queue_;
    bool closing_ = false;
    std::atomic<uint64_t> generation_{0}; // raised by clear(), under the show lock

    std::atomic<bool> synchronize_{true};
    std::atomic<int> offsetMs_{0};
    std::atomic<bool> stillShown_{false};

    // Presenting thread only.
    uint64_t shownEpoch_ = 0;
    std::chrono::steady_clock::time_point lastShown_{};
    std::chrono::steady_clock::time_point nextLog_{};
    uint64_t loggedShown_ = 0;

    std::thread thread_;
};

} // namespace avp
