// Decoded sound to the host's voice: libswresample brings every frame to the voice's
// 16-bit stereo at its rate, the channel mode is applied, and the samples are written as
// they come (the voice's ring paces the decoding thread). Used by one decoding thread.
#pragma once

#include "host.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
struct AVFrame;
struct SwrContext;
}

namespace avp {

enum ChannelMode { kStereo = 0, kLeft = 1, kRight = 2, kMono = 3 };

// Applies a channel mode to interleaved stereo samples in place.
void applyChannelMode(int16_t* samples, size_t frames, int mode);

class SoundOut {
public:
    SoundOut() = default;
    ~SoundOut();
    SoundOut(const SoundOut&) = delete;
    SoundOut& operator=(const SoundOut&) = delete;

    // Called after each write to the voice and while waiting for room in it: the frames
    // of this call written so far (at the voice's rate) and the voice's delay.
    using Progress = std::function<void(int64_t written, int32_t delay)>;

    // Converts and writes one frame; returns early when `abort` is set.
    bool play(const AVFrame* frame, int channelMode, int volume, bool mute,
              const std::atomic<bool>& abort, const Progress& progress = nullptr);
    // Writes `frames` of silence to an open voice (a gap in the stream's stamps).
    void silence(int64_t frames, const std::atomic<bool>& abort, const Progress& progress = nullptr);
    // The voice's rate, 0 while it is closed.
    int rate() const { return open_ ? format_.rate : 0; }
    // The frames written to the voice and not yet heard, 0 while it is closed.
    int32_t delay() const;
    void flush(); // drops what the voice holds
    void close(); // closes the voice

private:
    bool openVoice(const HostPtr& host, int volume, bool mute);
    void write(const HostPtr& host, const int16_t* samples, int32_t frames,
               const std::atomic<bool>& abort, const Progress& progress, int64_t writtenBefore);

    SwrContext* swr_ = nullptr;
    int inRate_ = 0, inFormat_ = -1;
    uint64_t inLayoutKey_ = 0;
    bool open_ = false;
    AvAudioFormat format_{};
    std::vector<int16_t> buffer_;
};

} // namespace avp
