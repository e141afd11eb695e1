// The host table the binding hands over, and the library's log through it. The table is
// copied when set; the decoding threads take a reference to the current copy for each use,
// so a host set or cleared while they run is never half-read.
#pragma once

#include "avplayer_api.h"
#include "stream_input.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace avp {

using HostPtr = std::shared_ptr<const AvHost>;

// Any thread.
void Host_set(const AvHost* host); // null clears
HostPtr Host_get();                // null when none is set

// One line through the host's log (printf-style), prefixed "avplayer: ".
void Host_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Counts dropped input by reason and logs at most one line a second with the counts since
// the last line. Used by one decoding thread.
class DropLog {
public:
    explicit DropLog(const char* decoder) : decoder_(decoder) {}
    void note(Drop reason);
    uint64_t total() const { return total_; }

private:
    const char* decoder_;
    std::array<uint64_t, size_t(Drop::Count)> pending_{};
    uint64_t total_ = 0;
    std::chrono::steady_clock::time_point last_{};
    bool logged_ = false;
};

} // namespace avp
