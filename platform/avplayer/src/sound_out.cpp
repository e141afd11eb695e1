// Sound conversion and output (see sound_out.h).
#include "sound_out.h"

#include <algorithm>
#include <chrono>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace avp {

// Turns decoded audio frames into interleaved 16-bit stereo and feeds them to the host's voice.
// play() opens the voice on demand, rebuilds the resampler when the input format changes, converts
// into buffer_, applies the channel mode and passes the result to write(), which loops until the
// host has taken it or abort is set. silence() sends zeros down the same path. open_, format_ and
// the in* fields tie the converter to the current voice, so openVoice() must run before any
// conversion.
void applyChannelMode(int16_t* s, size_t frames, int mode)
{
    switch (mode) {
    case kLeft:
        for (size_t i = 0; i < frames; ++i)
            s[2 * i + 1] = s[2 * i];
        break;
    case kRight:
        for (size_t i = 0; i < frames; ++i)
            s[2 * i] = s[2 * i + 1];
        break;
    case kMono:
        for (size_t i = 0; i < frames; ++i)
            s[2 * i] = s[2 * i + 1] = int16_t((int(s[2 * i]) + int(s[2 * i + 1])) / 2);
        break;
    default:
        break;
    }
}

SoundOut::~SoundOut()
{
    close();
    swr_free(&swr_);
}

// Volume and mute reach the host here only when the voice opens; with a voice already open, the
// arguments are ignored.
bool SoundOut::openVoice(const HostPtr& host, int volume, bool mute)
{
    if (open_)
        return true;
    if (!host->audio_open || !host->audio_write)
        return false;
    // A request that the host may rewrite in place. The rate it leaves is used if positive, while
    // channels go back to 2 because the converter and all buffer arithmetic assume stereo.
    format_ = AvAudioFormat{44100, 2};
    if (host->audio_open(host->ctx, &format_) != 0)
        return false;
    if (format_.rate <= 0)
        format_.rate = 44100;
    format_.channels = 2;
    if (host->audio_volume)
        host->audio_volume(host->ctx, volume, mute);
    open_ = true;
    inRate_ = 0; // a new voice rate needs a new converter
    return true;
}

bool SoundOut::play(const AVFrame* frame, int channelMode, int volume, bool mute,
                    const std::atomic<bool>& abort, const Progress& progress)
{
    const HostPtr host = Host_get();
    if (!host || !frame || frame->nb_samples <= 0 || !openVoice(host, volume, mute))
        return false;
    // A native layout is told apart by its speaker mask, any other order by its channel count
    // alone.
    const uint64_t layoutKey = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                                   ? frame->ch_layout.u.mask
                                   : uint64_t(frame->ch_layout.nb_channels);
    if (!swr_ || frame->sample_rate != inRate_ || frame->format != inFormat_ ||
        layoutKey != inLayoutKey_) {
        // swr_free also nulls the pointer, so a failure below leaves no converter and the next
        // frame tries again.
        swr_free(&swr_);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout input{};
        if (av_channel_layout_copy(&input, &frame->ch_layout) < 0)
            return false;
        const int made = swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_S16, format_.rate, &input,
                                             AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&input);
        if (made < 0 || swr_init(swr_) < 0) {
            swr_free(&swr_);
            return false;
        }
        inRate_ = frame->sample_rate;
        inFormat_ = frame->format;
        inLayoutKey_ = layoutKey;
    }
    // An upper bound that includes samples the resampler still holds, so it can exceed the plain
    // rate ratio.
    const int room = swr_get_out_samples(swr_, frame->nb_samples);
    if (room <= 0)
        return false;
    buffer_.resize(size_t(room) * 2);
    uint8_t* out = reinterpret_cast<uint8_t*>(buffer_.data());
    const int got = swr_convert(swr_, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    // Zero frames is a success, since the resampler may keep a short input for the next call; a
    // negative value is an error.
    if (got <= 0)
        return got == 0;
    applyChannelMode(buffer_.data(), size_t(got), channelMode);
    write(host, buffer_.data(), got, abort, progress, 0);
    return true;
}

void SoundOut::silence(int64_t frames, const std::atomic<bool>& abort, const Progress& progress)
{
    const HostPtr host = Host_get();
    if (!host || !open_ || frames <= 0)
        return;
    constexpr int32_t kChunk = 4096;
    const std::vector<int16_t> zeros(size_t(kChunk) * 2, 0);
    int64_t done = 0;
    while (done < frames && !abort.load(std::memory_order_relaxed)) {
        // For 10000 frames the chunks are 4096, 4096 and 1808.
        const int32_t n = int32_t(std::min<int64_t>(kChunk, frames - done));
        // Passing done keeps the progress count running across chunks instead of restarting at
        // each one.
        write(host, zeros.data(), n, abort, progress, done);
        done += n;
    }
}

void SoundOut::write(const HostPtr& host, const int16_t* p, int32_t frames, const std::atomic<bool>& abort,
                     const Progress& progress, int64_t writtenBefore)
{
    int32_t left = frames;
    const auto report = [&] {
        if (progress)
            progress(writtenBefore + (frames - left), host->audio_delay ? host->audio_delay(host->ctx) : 0);
    };
    while (left > 0 && !abort.load(std::memory_order_relaxed)) {
        const int32_t taken = host->audio_write(host->ctx, p, left);
        if (taken <= 0) {
            // The voice's ring is full: this is what paces decoding to the sound heard.
            report();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Clamped so that a host reporting more than it was offered cannot push left below zero or
        // p past the buffer.
        const int32_t used = std::min(taken, left);
        left -= used;
        p += ptrdiff_t(used) * 2;
        report();
    }
}

int32_t SoundOut::delay() const
{
    const HostPtr host = Host_get();
    if (!open_ || !host || !host->audio_delay)
        return 0;
    return std::max<int32_t>(0, host->audio_delay(host->ctx));
}

void SoundOut::flush()
{
    // Initialising again keeps the configured formats, so play() needs no rebuild after a flush.
    if (swr_)
        swr_init(swr_); // drops the resampler's delay line
    const HostPtr host = Host_get();
    if (open_ && host && host->audio_flush)
        host->audio_flush(host->ctx);
}

void SoundOut::close()
{
    if (!open_)
        return;
    // Only the voice goes; swr_ stays allocated until the next openVoice() zeroes inRate_ and
    // makes play() replace it.
    open_ = false;
    const HostPtr host = Host_get();
    if (host && host->audio_close)
        host->audio_close(host->ctx);
}

} // namespace avp
