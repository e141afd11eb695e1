// Test helpers: the library loaded with dlopen as the box does, a recording host that keeps
// pictures and sound in memory, and ffmpeg's own view of the fixture streams.
#pragma once

#include "avplayer_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace avt {

using Bytes = std::vector<uint8_t>;

inline std::string fixture(const std::string& name) { return std::string(AVPLAYER_FIXTURES) + "/" + name; }

inline Bytes readFile(const std::string& path)
{
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    std::fclose(f);
    return out;
}

// Runs a command line (fixed arguments of the tests, no outside input) and keeps its output.
inline Bytes runOutput(const std::string& command)
{
    Bytes out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, p)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    pclose(p);
    return out;
}

// Frames of the first stream of a kind ("v" or "a") as ffprobe counts them.
inline int probeFrames(const std::string& path, const char* kind)
{
    const Bytes out = runOutput("ffprobe -v error -count_frames -select_streams " + std::string(kind) +
                                ":0 -show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'");
    return std::atoi(std::string(out.begin(), out.end()).c_str());
}

// Sample frames of the first audio stream decoded and resampled to 44100 Hz by ffmpeg.
inline size_t probeSamples44k(const std::string& path)
{
    return runOutput("ffmpeg -v error -i '" + path + "' -map 0:a:0 -ac 2 -ar 44100 -f s16le -").size() / 4;
}

// The first picture as ffmpeg decodes it: full-range luma (w x h) and RGB (w x h x 3).
struct Reference {
    int width = 0, height = 0;
    Bytes luma, rgb;
};
// bt709: decoded as BT.709 whatever the stream says (for streams that carry no description).
inline Reference reference(const std::string& path, int width, int height, bool bt709 = false)
{
    Reference r;
    r.width = width;
    r.height = height;
    const std::string in = "ffmpeg -v error -i '" + path + "' -map 0:v:0 -frames:v 1 ";
    r.luma = runOutput(in + "-vf scale=out_range=full -pix_fmt gray -f rawvideo -");
    r.rgb = runOutput(in + (bt709 ? "-vf scale=in_color_matrix=bt709 " : "") + "-pix_fmt rgb24 -f rawvideo -");
    r.luma.resize(size_t(width) * height);
    r.rgb.resize(size_t(width) * height * 3);
    return r;
}

// One picture as the host received it.
struct Picture {
    int width = 0, height = 0;
    Bytes y, u, v;
    // The video shader's colour for one pixel.
    void rgbAt(int x, int yy, double out[3]) const
    {
        const double Y = y[size_t(yy) * width + x] / 255.0;
        const int cw = (width + 1) / 2;
        const double U = u[size_t(yy / 2) * cw + x / 2] / 255.0 - 0.5;
        const double V = v[size_t(yy / 2) * cw + x / 2] / 255.0 - 0.5;
        out[0] = std::clamp(255 * (Y + 1.402 * V), 0.0, 255.0);
        out[1] = std::clamp(255 * (Y - 0.344136 * U - 0.714136 * V), 0.0, 255.0);
        out[2] = std::clamp(255 * (Y + 1.772 * U), 0.0, 255.0);
    }
};

inline double lumaPsnr(const Picture& p, const Bytes& ref)
{
    if (p.y.size() != ref.size() || ref.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const double d = double(p.y[i]) - ref[i];
        sum += d * d;
    }
    const double mse = sum / double(ref.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The largest difference from ffmpeg's RGB at the centres of the seven top bars.
inline double barsError(const Picture& p, const Reference& r)
{
    double worst = 0;
    const int barWidth = (p.width + 6) / 7;
    for (int bar = 0; bar < 7; ++bar) {
        const int x = bar * barWidth + barWidth / 2, y = p.height / 4;
        double rgb[3];
        p.rgbAt(x, y, rgb);
        for (int c = 0; c < 3; ++c) {
            const double want = r.rgb[(size_t(y) * r.width + x) * 3 + c];
            worst = std::max(worst, std::fabs(std::clamp(rgb[c], 0.0, 255.0) - want));
        }
    }
    return worst;
}

// The strongest frequency of one channel of interleaved stereo PCM.
inline double peakFrequency(const std::vector<int16_t>& pcm, int channel, double rate)
{
    size_t n = 1;
    while (n * 2 <= pcm.size() / 2)
        n *= 2;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        a[i] = pcm[2 * i + size_t(channel)] * hann;
    }
    for (size_t i = 1, j = 0; i < n; ++i) { // iterative radix-2 FFT
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto even = a[i + k], odd = a[i + k + len / 2] * wk;
                a[i + k] = even + odd;
                a[i + k + len / 2] = even - odd;
            }
        }
    }
    size_t best = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best]))
            best = k;
    // Parabolic interpolation between the neighbouring bins.
    const double l = std::abs(a[best - 1]), c = std::abs(a[best]), r = std::abs(a[best + 1]);
    const double shift = (l - r) / (2 * (l - 2 * c + r));
    return (double(best) + (std::isfinite(shift) ? shift : 0)) * rate / double(n);
}

inline double rms(const std::vector<int16_t>& pcm, int channel)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = size_t(channel); i < pcm.size(); i += 2, ++n)
        sum += double(pcm[i]) * pcm[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

// The host: pictures into planes of its own, sound into memory at the voice's volume.
class Recorder {
public:
    Recorder()
    {
        host.size = sizeof(AvHost);
        host.ctx = this;
        host.video_lock = [](void* c, int32_t w, int32_t h, AvPlanes* p) { return self(c)->lock(w, h, p); };
        host.video_unlock = [](void* c, int32_t shown) { self(c)->unlock(shown); };
        host.video_blank = [](void* c) { self(c)->blank(); };
        host.audio_open = [](void* c, AvAudioFormat* f) {
            f->rate = 44100;
            f->channels = 2;
            std::lock_guard<std::mutex> l(self(c)->m);
            ++self(c)->opens;
            return 0;
        };
        host.audio_write = [](void* c, const int16_t* s, int32_t n) { return self(c)->write(s, n); };
        host.audio_delay = [](void* c) { return self(c)->delay(); };
        host.audio_flush = [](void* c) {
            std::lock_guard<std::mutex> l(self(c)->m);
            ++self(c)->flushes;
            self(c)->played = double(self(c)->pcm.size() / 2); // what was queued is never heard
        };
        host.audio_pause = [](void* c, int32_t paused) {
            std::lock_guard<std::mutex> l(self(c)->m);
            self(c)->advance();
            self(c)->voicePaused = paused != 0;
        };
        host.audio_volume = [](void* c, int32_t percent, int32_t mute) {
            std::lock_guard<std::mutex> l(self(c)->m);
            self(c)->volume = percent;
            self(c)->muted = mute != 0;
        };
        host.audio_close = [](void* c) {
            std::lock_guard<std::mutex> l(self(c)->m);
            ++self(c)->closes;
        };
        host.input_room = [](void* c, int32_t video) {
            {
                std::lock_guard<std::mutex> l(self(c)->m);
                ++self(c)->roomCalls[video ? 1 : 0];
            }
            self(c)->cv.notify_all();
        };
        host.log = [](void* c, const char* line) {
            {
                std::lock_guard<std::mutex> l(self(c)->m);
                self(c)->logs.emplace_back(line);
            }
            self(c)->cv.notify_all();
        };
    }

    // Waits (generously) until pred holds under the recorder's lock.
    bool waitFor(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, limit, pred);
    }
    // Waits until nothing new arrived for `quiet` (the library hands out held frames after
    // one second without input).
    // The quiet is counted from the last arrival seen, so the wait ends `quiet` after the end.
    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(2500))
    {
        uint64_t seen = events();
        auto since = std::chrono::steady_clock::now();
        for (;;) {
            std::this_thread::sleep_for(std::min(quiet, std::chrono::milliseconds(50)));
            const uint64_t now = events();
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= quiet) {
                settled_ = now;
                return;
            }
        }
    }
    // Nothing arrived since the last settle ended: its quiet still holds (for a test that
    // pushed nothing since).
    bool stillSettled() { return settled_ && events() == *settled_; }
    std::optional<uint64_t> settled_;
    uint64_t events()
    {
        std::lock_guard<std::mutex> l(m);
        return frames + pcm.size() + blanks;
    }

    // Blocks the video lock until released (to fill the library's queue).
    void holdPictures(bool hold)
    {
        {
            std::lock_guard<std::mutex> l(m);
            held = hold;
        }
        cv.notify_all();
    }

    // A voice that plays 44100 frames a second on the monotonic clock from a ring of
    // `ringFrames`, in place of one that takes everything at once.
    void pace(int32_t ringFrames = 22050)
    {
        std::lock_guard<std::mutex> l(m);
        paced = true;
        ring = ringFrames;
    }
    // Makes every video lock take this long (a slow screen).
    void slowLock(std::chrono::milliseconds each)
    {
        std::lock_guard<std::mutex> l(m);
        lockDelay = each;
    }

    // One picture shown, when, and its mean luma and chroma.
    struct Shown {
        std::chrono::steady_clock::time_point at;
        double y, u, v;
    };
    // One write to the voice: the index of its first sample frame, when it is heard, and
    // whether the voice had run dry before it.
    struct Heard {
        size_t first;
        std::chrono::steady_clock::time_point at;
        bool dry;
    };
    // Writes that found the voice run dry, but for the last: the library hands out the
    // stream's last frame only once the input has stopped for a while.
    size_t dryBeforeTheEnd()
    {
        std::lock_guard<std::mutex> l(m);
        size_t n = 0;
        for (size_t i = 0; i + 1 < heard.size(); ++i)
            n += heard[i].dry;
        return n;
    }
    // When the sample frame at `index` is heard (paced voice).
    std::chrono::steady_clock::time_point heardAt(size_t index)
    {
        auto it = std::upper_bound(heard.begin(), heard.end(), index,
                                   [](size_t i, const Heard& h) { return i < h.first; });
        if (it == heard.begin())
            return {};
        --it;
        return it->at + std::chrono::microseconds(int64_t(index - it->first) * 1000000 / 44100);
    }

    AvHost host{};
    std::mutex m;
    bool paced = false, voicePaused = false;
    int32_t ring = 0;
    double played = 0; // sample frames the paced voice has played
    std::chrono::steady_clock::time_point playedAt{};
    std::chrono::milliseconds lockDelay{0};
    std::vector<Shown> shown;
    std::vector<Heard> heard;
    std::condition_variable cv;
    int frames = 0, blanks = 0, opens = 0, flushes = 0, closes = 0, volume = 100;
    int roomCalls[2] = {0, 0}; // input_room calls: audio, video
    bool muted = false, held = false, inLock = false;
    Picture last;
    double minPsnr = 99;
    const Bytes* psnrReference = nullptr;
    std::vector<int16_t> pcm;
    std::vector<std::string> logs;

private:
    static Recorder* self(void* c) { return static_cast<Recorder*>(c); }

    // The paced voice's play position up to now (under m).
    void advance()
    {
        const auto now = std::chrono::steady_clock::now();
        if (paced && !voicePaused && playedAt != std::chrono::steady_clock::time_point{}) {
            const double dt = std::chrono::duration<double>(now - playedAt).count();
            played = std::min(double(pcm.size() / 2), played + dt * 44100);
        }
        playedAt = now;
    }
    int32_t delay()
    {
        std::lock_guard<std::mutex> l(m);
        if (!paced)
            return 0;
        advance();
        return int32_t(double(pcm.size() / 2) - played);
    }

    int lock(int32_t w, int32_t h, AvPlanes* p)
    {
        std::chrono::milliseconds slow;
        {
            std::lock_guard<std::mutex> l(m);
            slow = lockDelay;
        }
        if (slow.count())
            std::this_thread::sleep_for(slow);
        std::unique_lock<std::mutex> l(m);
        inLock = true;
        cv.notify_all();
        cv.wait(l, [&] { return !held; });
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        work.width = w;
        work.height = h;
        work.y.assign(size_t(w) * h, 0);
        work.u.assign(size_t(cw) * ch, 0);
        work.v.assign(size_t(cw) * ch, 0);
        *p = AvPlanes{work.y.data(), work.u.data(), work.v.data(), w, cw, cw};
        return 0;
    }
    void unlock(int32_t shown)
    {
        {
            std::lock_guard<std::mutex> l(m);
            inLock = false;
            if (shown) {
                ++frames;
                this->shown.push_back(Shown{std::chrono::steady_clock::now(), mean(work.y), mean(work.u), mean(work.v)});
                if (psnrReference)
                    minPsnr = std::min(minPsnr, lumaPsnr(work, *psnrReference));
                last = work;
            }
        }
        cv.notify_all();
    }
    void blank()
    {
        {
            std::lock_guard<std::mutex> l(m);
            ++blanks;
            last = Picture{};
        }
        cv.notify_all();
    }
    static double mean(const Bytes& plane)
    {
        double sum = 0;
        for (size_t i = 0; i < plane.size(); i += 7)
            sum += plane[i];
        return plane.empty() ? 0 : sum / double((plane.size() + 6) / 7);
    }
    int32_t write(const int16_t* s, int32_t n)
    {
        {
            std::lock_guard<std::mutex> l(m);
            if (paced) {
                advance();
                const size_t written = pcm.size() / 2;
                const double queued = double(written) - played;
                n = std::min<int32_t>(n, ring - int32_t(queued));
                if (n <= 0)
                    return 0;
                heard.push_back(Heard{written, playedAt + std::chrono::microseconds(int64_t(queued * 1000000 / 44100)),
                                      written > 0 && queued < 1});
            }
            for (int32_t i = 0; i < n * 2; ++i)
                pcm.push_back(muted ? 0 : int16_t(s[i] * volume / 100));
        }
        cv.notify_all();
        return n;
    }

    Picture work;
};

// The library, loaded by file name; every entry resolved by name.
struct Library {
    void* handle = nullptr;
#define AVT_ENTRY(name) decltype(&::name) name = nullptr;
    AVT_ENTRY(mediaplayer_initialize)
    AVT_ENTRY(mediaplayer_finalize)
    AVT_ENTRY(mediaplayer_register)
    AVT_ENTRY(mediaplayer_set_host)
    AVT_ENTRY(mediaplayer_adec_open)
    AVT_ENTRY(mediaplayer_adec_close)
    AVT_ENTRY(mediaplayer_adec_start)
    AVT_ENTRY(mediaplayer_adec_stop)
    AVT_ENTRY(mediaplayer_adec_push)
    AVT_ENTRY(mediaplayer_adec_control)
    AVT_ENTRY(mediaplayer_vdec_open)
    AVT_ENTRY(mediaplayer_vdec_close)
    AVT_ENTRY(mediaplayer_vdec_start)
    AVT_ENTRY(mediaplayer_vdec_stop)
    AVT_ENTRY(mediaplayer_vdec_push)
    AVT_ENTRY(mediaplayer_vdec_control)
    AVT_ENTRY(mediaplayer_media_open)
    AVT_ENTRY(mediaplayer_media_close)
    AVT_ENTRY(mediaplayer_media_play)
    AVT_ENTRY(mediaplayer_media_stop)
    AVT_ENTRY(mediaplayer_media_pause)
    AVT_ENTRY(mediaplayer_media_resume)
    AVT_ENTRY(mediaplayer_media_slow)
    AVT_ENTRY(mediaplayer_media_forward)
    AVT_ENTRY(mediaplayer_media_rewind)
    AVT_ENTRY(mediaplayer_media_seek)
    AVT_ENTRY(mediaplayer_media_push)
    AVT_ENTRY(mediaplayer_media_control)
#undef AVT_ENTRY
    int resolved = 0;

    Library()
    {
        handle = dlopen(AVPLAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
#define AVT_RESOLVE(name) resolved += (name = reinterpret_cast<decltype(name)>(dlsym(handle, #name))) != nullptr;
        AVT_RESOLVE(mediaplayer_initialize)
        AVT_RESOLVE(mediaplayer_finalize)
        AVT_RESOLVE(mediaplayer_register)
        AVT_RESOLVE(mediaplayer_set_host)
        AVT_RESOLVE(mediaplayer_adec_open)
        AVT_RESOLVE(mediaplayer_adec_close)
        AVT_RESOLVE(mediaplayer_adec_start)
        AVT_RESOLVE(mediaplayer_adec_stop)
        AVT_RESOLVE(mediaplayer_adec_push)
        AVT_RESOLVE(mediaplayer_adec_control)
        AVT_RESOLVE(mediaplayer_vdec_open)
        AVT_RESOLVE(mediaplayer_vdec_close)
        AVT_RESOLVE(mediaplayer_vdec_start)
        AVT_RESOLVE(mediaplayer_vdec_stop)
        AVT_RESOLVE(mediaplayer_vdec_push)
        AVT_RESOLVE(mediaplayer_vdec_control)
        AVT_RESOLVE(mediaplayer_media_open)
        AVT_RESOLVE(mediaplayer_media_close)
        AVT_RESOLVE(mediaplayer_media_play)
        AVT_RESOLVE(mediaplayer_media_stop)
        AVT_RESOLVE(mediaplayer_media_pause)
        AVT_RESOLVE(mediaplayer_media_resume)
        AVT_RESOLVE(mediaplayer_media_slow)
        AVT_RESOLVE(mediaplayer_media_forward)
        AVT_RESOLVE(mediaplayer_media_rewind)
        AVT_RESOLVE(mediaplayer_media_seek)
        AVT_RESOLVE(mediaplayer_media_push)
        AVT_RESOLVE(mediaplayer_media_control)
#undef AVT_RESOLVE
    }
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// Starts the library with the recorder as its host and opens both decoders.
inline void openDecoders(Library& lib, Recorder& rec, intptr_t& video, intptr_t& audio)
{
    ASSERT_TRUE(lib.handle) << dlerror();
    ASSERT_EQ(lib.resolved, 28);
    ASSERT_EQ(lib.mediaplayer_initialize(), 0);
    ASSERT_EQ(lib.mediaplayer_register(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(lib.mediaplayer_set_host(&rec.host), 0);
    video = lib.mediaplayer_vdec_open();
    audio = lib.mediaplayer_adec_open();
    ASSERT_NE(video, 0);
    ASSERT_NE(audio, 0);
}

// Pushes one block to a decoder, waiting out a full queue.
inline void pushUntilTaken(Library& lib, bool toVideo, intptr_t handle, const Bytes& b)
{
    for (int tries = 0;; ++tries) {
        const intptr_t took = toVideo ? lib.mediaplayer_vdec_push(handle, b.data(), intptr_t(b.size()))
                                      : lib.mediaplayer_adec_push(handle, b.data(), intptr_t(b.size()));
        if (took == intptr_t(b.size()))
            return;
        ASSERT_EQ(took, -1);
        ASSERT_LT(tries, 60000) << "the queue never drained";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One transport stream's packets split by PID (ffmpeg's first video PID 0x100, audio 0x101).
struct TsPackets {
    std::vector<Bytes> video, audio;
};
inline TsPackets splitTs(const Bytes& ts, size_t packetSize = 188, int videoPid = 0x100, int audioPid = 0x101)
{
    TsPackets out;
    for (size_t at = 0; at + packetSize <= ts.size(); at += packetSize) {
        const uint8_t* p = ts.data() + at;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        if (pid == videoPid)
            out.video.emplace_back(p, p + packetSize);
        else if (pid == audioPid)
            out.audio.emplace_back(p, p + packetSize);
    }
    return out;
}

// The PES packets of one PID's packets (payloads from one unit start to the next).
inline std::vector<Bytes> pesOf(const std::vector<Bytes>& packets)
{
    std::vector<Bytes> out;
    for (const auto& p : packets) {
        const unsigned control = p[3] >> 4 & 3;
        if (!(control & 1))
            continue;
        const size_t offset = (control & 2) ? 5 + p[4] : 4;
        if (p[1] & 0x40)
            out.emplace_back();
        if (!out.empty())
            out.back().insert(out.back().end(), p.begin() + offset, p.begin() + 188);
    }
    for (auto& pes : out) {
        const size_t length = size_t(pes[4]) << 8 | pes[5];
        if (length && pes.size() > 6 + length)
            pes.resize(6 + length);
    }
    return out;
}

} // namespace avt
