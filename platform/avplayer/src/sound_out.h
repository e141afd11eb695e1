// Decoded sound to the host's voice: libswresample brings every frame to the voice's
// 16-bit stereo at its rate, the channel mode is applied, and the samples are written as
// they come (the voice's ring paces the decoding thread). Used by one decoding thread.
#pragma once

#include "host.h"

#include <atomic>
#include <cstdint>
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

    // Converts and writes one frame; returns early when `abort` is set.
    bool play(const AVFrame* frame, int channelMode, int volume, bool mute,
              const std::atomic<bool>& abort);
    void flush(); // drops what the voice holds
    void close(); // closes the voice

private:
    bool openVoice(const HostPtr& host, int volume, bool mute);

    SwrContext* swr_ = nullptr;
    int inRate_ = 0, inFormat_ = -1;
    uint64_t inLayoutKey_ = 0;
    bool open_ = false;
    AvAudioFormat format_{};
    std::vector<int16_t> buffer_;
};

} // namespace avp
