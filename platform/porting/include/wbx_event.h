// Auto-reset event of the simulator's own threads: a signal is remembered until one
// waiter consumes it; signalling an already signalled event changes nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class WbxEvent {
public:
    // Wakes one waiter, or the next one to wait when nobody waits now.
    void signal()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        cond_.notify_one();
    }

    // Waits for a signal and consumes it. A negative time-out waits without limit.
    // Returns false when the time-out passed without a signal.
    bool wait(int timeoutMs = -1)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (timeoutMs < 0) {
            cond_.wait(lock, [this] { return signalled_; });
        } else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return signalled_; })) {
            return false;
        }
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_ = false;
};
