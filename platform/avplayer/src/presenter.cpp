// Pictures on time (see presenter.h).
#include "presenter.h"

#include "host.h"

#include <pthread.h>
#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
}

namespace avp {

namespace {

using Steady = std::chrono::steady_clock;

// The clock moves with the sound between reports: a waiting picture looks again this often.
constexpr auto kRecheck = std::chrono::milliseconds(10);
// Late pictures are still shown when nothing was shown for this long, so a stream that is
// always late (a slow screen) keeps moving instead of freezing.
constexpr auto kShowAtLeastEvery = std::chrono::milliseconds(500);
constexpr auto kLogEvery = std::chrono::seconds(10);

int64_t monotonicUs(Steady::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

} // namespace

Presenter::Presenter(Clock& clock, PictureStats& stats, std::atomic<bool>& full)
    : clock_(clock), stats_(stats), full_(full)
{
    nextLog_ = Steady::now() + kLogEvery;
    thread_ = std::thread([this] { run(); });
}

Presenter::~Presenter() { close(); }

void Presenter::close()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        closing_ = true;
    }
    wake_.notify_all();
    room_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& e : queue_)
        av_frame_free(&e.frame);
    queue_.clear();
}

void Presenter::queue(const AVFrame* frame, int64_t pts, int64_t duration, uint64_t epoch, bool timed,
                      const std::atomic<bool>& abort)
{
    AVFrame* copy = av_frame_clone(frame);
    if (!copy)
        return;
    std::unique_lock<std::mutex> lock(lock_);
    while (queue_.size() >= kDepth && !closing_ && !abort.load()) {
        full_ = true;
        room_.wait_for(lock, kRecheck); // the abort flag is not under this lock: look again soon
    }
    full_ = false;
    if (closing_ || abort.load()) {
        lock.unlock();
        av_frame_free(&copy);
        return;
    }
    queue_.push_back(Entry{copy, pts, duration, epoch, timed});
    lock.unlock();
    wake_.notify_one();
}

void Presenter::clear()
{
    std::lock_guard<std::mutex> show(showLock_);
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(lock_);
        dropped.swap(queue_);
        ++generation_;
        shownEpoch_ = 0; // the next picture is the first of its time line
    }
    room_.notify_all();
    for (auto& e : dropped)
        av_frame_free(&e.frame);
}

bool Presenter::showNow(const AVFrame* frame)
{
    std::lock_guard<std::mutex> show(showLock_);
    return picture_.show(frame);
}

void Presenter::blank()
{
    std::lock_guard<std::mutex> show(showLock_);
    picture_.blank();
    stillShown_ = false;
}

Presenter::Decision Presenter::decide(const Entry& e, Steady::duration& wait, bool& late)
{
    late = false;
    if (!synchronize_ || !e.timed)
        return Decision::Show;
    if (clock_.paused()) {
        wait = kRecheck;
        return Decision::Wait;
    }
    int64_t now = 0;
    uint64_t epoch = 0;
    const bool running = clock_.now(now, epoch);
    if (e.epoch != epoch)
        return Decision::Drop; // a picture of a time line the clock has left
    if (e.epoch != shownEpoch_)
        return Decision::Show; // the first picture of a time line is shown as soon as it is here
    if (!running) {
        wait = kRecheck;
        return Decision::Wait;
    }
    const int64_t due = ptsWrap(e.pts + int64_t(offsetMs_.load()) * kTicksPerMs);
    const int64_t ahead = ptsDiff(due, now);
    stats_.offsetUs = ahead * 1000 / kTicksPerMs;
    if (ahead > 0) {
        wait = std::min<Steady::duration>(std::chrono::microseconds(ahead * 1000 / kTicksPerMs), kRecheck);
        return Decision::Wait;
    }
    if (-ahead > e.duration && Steady::now() - lastShown_ < kShowAtLeastEvery && nextIsDue(now))
        return Decision::Drop; // the next picture is due already: this one is skipped to catch up
    late = -ahead > e.duration / 2;
    return Decision::Show;
}

bool Presenter::nextIsDue(int64_t now) const
{
    if (queue_.size() < 2)
        return false; // nothing to catch up with: a late picture beats none
    const Entry& next = queue_[1];
    return next.epoch == queue_.front().epoch &&
           ptsDiff(ptsWrap(next.pts + int64_t(offsetMs_.load()) * kTicksPerMs), now) <= 0;
}

void Presenter::logIfDue()
{
    const auto t = Steady::now();
    if (t < nextLog_)
        return;
    nextLog_ = t + kLogEvery;
    const uint64_t shown = stats_.shown.load();
    if (shown == loggedShown_)
        return; // nothing played since the last line
    loggedShown_ = shown;
    Host_log("video presenter: %llu shown, %llu dropped, %llu late, A/V offset %lld ms",
             static_cast<unsigned long long>(shown), static_cast<unsigned long long>(stats_.dropped.load()),
             static_cast<unsigned long long>(stats_.late.load()),
             static_cast<long long>(stats_.offsetUs.load() / 1000));
}

void Presenter::run()
{
    pthread_setname_np(pthread_self(), "avp-present");
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        if (closing_)
            break;
        if (queue_.empty()) {
            wake_.wait_for(lock, std::chrono::seconds(1));
            lock.unlock();
            logIfDue();
            lock.lock();
            continue;
        }
        Steady::duration wait{};
        bool late = false;
        const Decision decision = decide(queue_.front(), wait, late);
        if (decision == Decision::Wait) {
            wake_.wait_for(lock, wait);
            continue;
        }
        Entry e = queue_.front();
        queue_.pop_front();
        const uint64_t generation = generation_.load();
        if (decision == Decision::Show && e.timed && synchronize_ && e.epoch != shownEpoch_) {
            shownEpoch_ = e.epoch;
            lock.unlock();
            clock_.firstPicture(e.epoch, e.pts);
        } else {
            lock.unlock();
        }
        room_.notify_one();
        if (decision == Decision::Drop) {
            ++stats_.dropped;
        } else {
            std::lock_guard<std::mutex> show(showLock_);
            if (generation == generation_.load() && picture_.show(e.frame)) {
                const auto t = Steady::now();
                lastShown_ = t;
                stillShown_ = false;
                ++stats_.shown;
                if (late)
                    ++stats_.late;
                stats_.shownPts = uint32_t(e.pts);
                stats_.lastPictureUs = monotonicUs(t);
                int64_t expected = 0;
                stats_.firstPictureUs.compare_exchange_strong(expected, monotonicUs(t));
            }
        }
        av_frame_free(&e.frame);
        logIfDue();
        lock.lock();
    }
}

} // namespace avp
