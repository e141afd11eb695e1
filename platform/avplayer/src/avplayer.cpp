// The library's entry points: handles, the two decoders and the media player. Handles are small numbers that are never reused while the library is loaded, so
// a call with a closed decoder's handle is refused, not sent to its successor. The table
// below is guarded by g_lock; a decoder is called outside it through a shared reference,
// so a close on one thread and a push on another meet only inside the decoder, which
// refuses calls once closed.
#include "avplayer_api.h"
#include "decoder.h"
#include "host.h"
#include "media_player.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#define AVPLAYER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using avp::Decoder;
using avp::MediaPlayer;

struct Library {
    bool initialized = false;
    intptr_t nextHandle = 1;
    intptr_t audioHandle = 0, videoHandle = 0;
    std::shared_ptr<Decoder> audio, video;
    intptr_t mediaHandle = 0;
    std::shared_ptr<avp::MediaPlayer> media;
    void* user = nullptr;
    AvPlayerCallback callbackA = nullptr, callbackB = nullptr;
};

std::mutex g_lock;
Library g_library;
avp::Playback g_playback;

std::shared_ptr<Decoder> find(intptr_t handle, bool video)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_library.initialized || handle == 0)
        return nullptr;
    if (video)
        return handle == g_library.videoHandle ? g_library.video : nullptr;
    return handle == g_library.audioHandle ? g_library.audio : nullptr;
}

intptr_t openDecoder(bool video)
{
    intptr_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto& slot = video ? g_library.video : g_library.audio;
        if (!g_library.initialized || slot)
            return 0; // one decoder of each kind at a time
        slot = std::make_shared<Decoder>(video, g_playback);
        handle = g_library.nextHandle++;
        (video ? g_library.videoHandle : g_library.audioHandle) = handle;
    }
    return handle;
}

intptr_t closeDecoder(intptr_t handle, bool video)
{
    std::shared_ptr<Decoder> decoder;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        intptr_t& current = video ? g_library.videoHandle : g_library.audioHandle;
        if (!g_library.initialized || handle == 0 || handle != current)
            return 0;
        decoder = std::move(video ? g_library.video : g_library.audio);
        current = 0;
    }
    decoder->close(); // joins its thread; pushes still under way are refused
    return 1;
}

std::shared_ptr<MediaPlayer> findMedia(intptr_t handle)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_library.initialized || handle == 0 || handle != g_library.mediaHandle)
        return nullptr;
    return g_library.media;
}

template <typename F>
intptr_t withMedia(intptr_t handle, intptr_t failure, F&& f)
{
    const auto media = findMedia(handle);
    return media ? f(*media) : failure;
}

// While the media player is open it holds the outputs: the decoders do not start.
bool mediaOpen()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_library.media != nullptr;
}

template <typename F>
intptr_t withDecoder(intptr_t handle, bool video, intptr_t failure, F&& f)
{
    const auto decoder = find(handle, video);
    return decoder ? f(*decoder) : failure;
}

} // namespace

AVPLAYER_EXPORT intptr_t mediaplayer_initialize(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_library.initialized) {
        // A fresh start: the sound settings of an earlier life do not carry over.
        g_playback.sound.volume = 100;
        g_playback.sound.mute = false;
        g_playback.sound.channelMode = avp::kStereo;
        g_playback.stats.reset();
    }
    g_library.initialized = true;
    return 0;
}

AVPLAYER_EXPORT intptr_t mediaplayer_finalize(void)
{
    std::shared_ptr<Decoder> audio, video;
    std::shared_ptr<MediaPlayer> media;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_library.initialized)
            return 0;
        g_library.initialized = false;
        audio = std::move(g_library.audio);
        video = std::move(g_library.video);
        media = std::move(g_library.media);
        g_library.audioHandle = g_library.videoHandle = g_library.mediaHandle = 0;
        g_library.user = nullptr;
        g_library.callbackA = g_library.callbackB = nullptr;
    }
    // Every library thread is joined here, so the library can be unloaded afterwards.
    if (media)
        media->close();
    if (audio)
        audio->close();
    if (video)
        video->close();
    avp::Host_set(nullptr);
    return 0;
}

AVPLAYER_EXPORT intptr_t mediaplayer_register(void* user, AvPlayerCallback a, AvPlayerCallback b)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_library.initialized)
        return -1;
    g_library.user = user;
    g_library.callbackA = a;
    g_library.callbackB = b;
    return 0;
}

AVPLAYER_EXPORT intptr_t mediaplayer_set_host(const AvHost* host)
{
    if (!host || host->size < sizeof(uint32_t) + sizeof(void*))
        return -1;
    avp::Host_set(host);
    return 0;
}

AVPLAYER_EXPORT intptr_t mediaplayer_get_stats(AvStats* out)
{
    if (!out || out->size < sizeof(uint32_t))
        return -1;
    const avp::PictureStats& s = g_playback.stats;
    AvStats stats{};
    stats.size = sizeof(AvStats);
    stats.shown = s.shown;
    stats.dropped = s.dropped;
    stats.late = s.late;
    stats.starts = s.starts;
    stats.avOffsetUs = s.offsetUs;
    stats.firstPictureUs = s.firstPictureUs;
    stats.lastPictureUs = s.lastPictureUs;
    stats.shownPts = s.shownPts;
    stats.heardPts = s.heardPts;
    stats.frameRateMilli = s.frameRateMilli;
    // A caller built against an older, shorter record gets the part it knows.
    const uint32_t size = std::min<uint32_t>(out->size, sizeof(AvStats));
    std::memcpy(out, &stats, size);
    out->size = size;
    return 0;
}

AVPLAYER_EXPORT intptr_t mediaplayer_adec_open(void) { return openDecoder(false); }
AVPLAYER_EXPORT intptr_t mediaplayer_adec_close(intptr_t h) { return closeDecoder(h, false); }
AVPLAYER_EXPORT intptr_t mediaplayer_adec_start(intptr_t h)
{
    if (mediaOpen())
        return 0;
    return withDecoder(h, false, 0, [](Decoder& d) { return d.start(); });
}
AVPLAYER_EXPORT intptr_t mediaplayer_adec_stop(intptr_t h)
{
    return withDecoder(h, false, 0, [](Decoder& d) { return d.stop(); });
}
AVPLAYER_EXPORT intptr_t mediaplayer_adec_push(intptr_t h, const void* data, intptr_t length)
{
    return withDecoder(h, false, -1, [&](Decoder& d) { return d.push(data, length); });
}
AVPLAYER_EXPORT intptr_t mediaplayer_adec_control(intptr_t h, const char* name, intptr_t argument)
{
    return withDecoder(h, false, 0, [&](Decoder& d) { return d.control(name, argument); });
}

AVPLAYER_EXPORT intptr_t mediaplayer_vdec_open(void) { return openDecoder(true); }
AVPLAYER_EXPORT intptr_t mediaplayer_vdec_close(intptr_t h) { return closeDecoder(h, true); }
AVPLAYER_EXPORT intptr_t mediaplayer_vdec_start(intptr_t h)
{
    if (mediaOpen())
        return 0;
    return withDecoder(h, true, 0, [](Decoder& d) { return d.start(); });
}
AVPLAYER_EXPORT intptr_t mediaplayer_vdec_stop(intptr_t h)
{
    return withDecoder(h, true, 0, [](Decoder& d) { return d.stop(); });
}
AVPLAYER_EXPORT intptr_t mediaplayer_vdec_push(intptr_t h, const void* data, intptr_t length)
{
    return withDecoder(h, true, -1, [&](Decoder& d) { return d.push(data, length); });
}
AVPLAYER_EXPORT intptr_t mediaplayer_vdec_control(intptr_t h, const char* name, intptr_t argument)
{
    return withDecoder(h, true, 0, [&](Decoder& d) { return d.control(name, argument); });
}

// One media player at a time; opening it makes the decoders give up the outputs (they stay
// open and stopped), and its close hands them back for the decoders' next start.
AVPLAYER_EXPORT intptr_t mediaplayer_media_open(intptr_t, void*, AvPlayerCallback)
{
    std::shared_ptr<Decoder> audio, video;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_library.initialized)
            return 0;
        if (g_library.media)
            return g_library.mediaHandle;
        audio = g_library.audio;
        video = g_library.video;
    }
    if (audio)
        audio->yieldOutputs();
    if (video)
        video->yieldOutputs();
    auto media = std::make_shared<MediaPlayer>(g_playback);
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_library.initialized)
        return 0; // finalised meanwhile: the player closes as it goes
    if (g_library.media)
        return g_library.mediaHandle; // another thread opened one first
    g_library.media = std::move(media);
    g_library.mediaHandle = g_library.nextHandle++;
    return g_library.mediaHandle;
}

AVPLAYER_EXPORT intptr_t mediaplayer_media_close(intptr_t h)
{
    std::shared_ptr<MediaPlayer> media;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_library.initialized || h == 0 || h != g_library.mediaHandle)
            return 0;
        media = std::move(g_library.media);
        g_library.mediaHandle = 0;
    }
    media->close();
    return 1;
}

AVPLAYER_EXPORT intptr_t mediaplayer_media_play(intptr_t h, intptr_t)
{
    return withMedia(h, 0, [](MediaPlayer& m) { return m.play(); });
}
AVPLAYER_EXPORT intptr_t mediaplayer_media_stop(intptr_t h)
{
    return withMedia(h, 0, [](MediaPlayer& m) { return m.stop(); });
}
AVPLAYER_EXPORT intptr_t mediaplayer_media_pause(intptr_t h)
{
    return withMedia(h, 0, [](MediaPlayer& m) { return m.pause(); });
}
AVPLAYER_EXPORT intptr_t mediaplayer_media_resume(intptr_t h)
{
    return withMedia(h, 0, [](MediaPlayer& m) { return m.resume(); });
}
// A pushed stream cannot be moved: no slow motion, fast play or seeking.
AVPLAYER_EXPORT intptr_t mediaplayer_media_slow(intptr_t, intptr_t) { return 0; }
AVPLAYER_EXPORT intptr_t mediaplayer_media_forward(intptr_t, intptr_t) { return 0; }
AVPLAYER_EXPORT intptr_t mediaplayer_media_rewind(intptr_t, intptr_t) { return 0; }
AVPLAYER_EXPORT intptr_t mediaplayer_media_seek(intptr_t, intptr_t) { return 0; }
AVPLAYER_EXPORT intptr_t mediaplayer_media_push(intptr_t h, const void* data, intptr_t length)
{
    return withMedia(h, -1, [&](MediaPlayer& m) { return m.push(data, length); });
}
AVPLAYER_EXPORT intptr_t mediaplayer_media_control(intptr_t h, const char* name, void* record)
{
    return withMedia(h, 0, [&](MediaPlayer& m) { return m.control(name, record); });
}
