// The A/V player library binding: loads libavplayer.so with dlopen, resolves its entry
// points, hands it the host table and forwards the decoder and media-player operations.
//
// The operations take no lock: the demultiplexer's parse threads push while the
// middleware's threads open, control and close, and the library checks every handle
// itself. The handles are atomics for that reason. Each call into the library is counted
// while it runs, so the last release can wait for calls still under way before it
// finalises and unloads the library.
#include "wbx_avplayer.h"

#include "avplayer_api.h"
#include "wbx_graphics.h"
#include "wbx_logfile.h"
#include "wbx_sound.h"
#include "wbx_system.h"
#include "wbx_windevice.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

#define WBX_AV_LOG "[PLATFORM][avplayer][WbxAvPlayer]"

// The library's entry points, in the order they are resolved.
struct Entries {
    mediaplayer_initialize_fn initialize;
    mediaplayer_finalize_fn finalize;
    mediaplayer_register_fn registerUser;
    mediaplayer_dec_open_fn adecOpen;
    mediaplayer_dec_handle_fn adecClose;
    mediaplayer_dec_handle_fn adecStart;
    mediaplayer_dec_handle_fn adecStop;
    mediaplayer_dec_push_fn adecPush;
    mediaplayer_dec_control_fn adecControl;
    mediaplayer_dec_open_fn vdecOpen;
    mediaplayer_dec_handle_fn vdecClose;
    mediaplayer_dec_handle_fn vdecStart;
    mediaplayer_dec_handle_fn vdecStop;
    mediaplayer_dec_push_fn vdecPush;
    mediaplayer_dec_control_fn vdecControl;
    mediaplayer_media_open_fn mediaOpen;
    mediaplayer_dec_handle_fn mediaClose;
    mediaplayer_media_value_fn mediaPlay;
    mediaplayer_dec_handle_fn mediaStop;
    mediaplayer_dec_handle_fn mediaPause;
    mediaplayer_dec_handle_fn mediaResume;
    mediaplayer_media_value_fn mediaSlow;
    mediaplayer_media_value_fn mediaForward;
    mediaplayer_media_value_fn mediaRewind;
    mediaplayer_media_value_fn mediaSeek;
    mediaplayer_dec_push_fn mediaPush;
    mediaplayer_media_control_fn mediaControl;
    mediaplayer_set_host_fn setHost;
    mediaplayer_get_stats_fn getStats; // optional: not in the table above, may stay null
};

struct EntryName {
    const char* name;
    size_t offset;
};

#define WBX_ENTRY(field, symbol) {symbol, offsetof(Entries, field)}
const EntryName kEntryNames[] = {
    WBX_ENTRY(initialize, "mediaplayer_initialize"),
    WBX_ENTRY(finalize, "mediaplayer_finalize"),
    WBX_ENTRY(registerUser, "mediaplayer_register"),
    WBX_ENTRY(adecOpen, "mediaplayer_adec_open"),
    WBX_ENTRY(adecClose, "mediaplayer_adec_close"),
    WBX_ENTRY(adecStart, "mediaplayer_adec_start"),
    WBX_ENTRY(adecStop, "mediaplayer_adec_stop"),
    WBX_ENTRY(adecPush, "mediaplayer_adec_push"),
    WBX_ENTRY(adecControl, "mediaplayer_adec_control"),
    WBX_ENTRY(vdecOpen, "mediaplayer_vdec_open"),
    WBX_ENTRY(vdecClose, "mediaplayer_vdec_close"),
    WBX_ENTRY(vdecStart, "mediaplayer_vdec_start"),
    WBX_ENTRY(vdecStop, "mediaplayer_vdec_stop"),
    WBX_ENTRY(vdecPush, "mediaplayer_vdec_push"),
    WBX_ENTRY(vdecControl, "mediaplayer_vdec_control"),
    WBX_ENTRY(mediaOpen, "mediaplayer_media_open"),
    WBX_ENTRY(mediaClose, "mediaplayer_media_close"),
    WBX_ENTRY(mediaPlay, "mediaplayer_media_play"),
    WBX_ENTRY(mediaStop, "mediaplayer_media_stop"),
    WBX_ENTRY(mediaPause, "mediaplayer_media_pause"),
    WBX_ENTRY(mediaResume, "mediaplayer_media_resume"),
    WBX_ENTRY(mediaSlow, "mediaplayer_media_slow"),
    WBX_ENTRY(mediaForward, "mediaplayer_media_forward"),
    WBX_ENTRY(mediaRewind, "mediaplayer_media_rewind"),
    WBX_ENTRY(mediaSeek, "mediaplayer_media_seek"),
    WBX_ENTRY(mediaPush, "mediaplayer_media_push"),
    WBX_ENTRY(mediaControl, "mediaplayer_media_control"),
    WBX_ENTRY(setHost, "mediaplayer_set_host"),
};
#undef WBX_ENTRY

} // namespace

struct WbxAvPlayer {
    std::atomic<intptr_t> audio{0};
    std::atomic<intptr_t> video{0};
    std::atomic<intptr_t> media{0};
    int references = 0; // under g_life
};

namespace {

std::mutex g_life; // serialises acquire, release, load and unload
WbxAvPlayer g_player;
std::atomic<WbxAvPlayer*> g_binding{nullptr};
void* g_library = nullptr; // under g_life
Entries g_entries{};       // written under g_life while nothing is loaded
std::atomic<bool> g_loaded{false};
std::atomic<int> g_calls{0};
std::string g_lastFailure; // the failure last logged, so that a retry does not repeat it

// ---- calls into the library ----------------------------------------------------------------

// Counts a call into the library while it runs; the unload waits for the count to drop.
class Call {
public:
    Call() : entered_(enter()) {}
    ~Call()
    {
        if (entered_)
            g_calls.fetch_sub(1);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // The library is loaded and stays loaded until the call ends.
    bool loaded() const { return entered_; }

private:
    static bool enter()
    {
        if (!g_loaded.load())
            return false;
        g_calls.fetch_add(1);
        if (g_loaded.load())
            return true;
        g_calls.fetch_sub(1);
        return false;
    }
    bool entered_;
};

intptr_t ignoreCallback(void*, intptr_t, intptr_t) { return 1; }
intptr_t mediaCallback(void*, intptr_t, intptr_t) { return 0; }

// ---- the host table -----------------------------------------------------------------------

struct VideoOut {
    std::mutex lock;     // held from video_lock to video_unlock (one decoding thread)
    WbxSurface* surface = nullptr;
    uint8_t* luma = nullptr;      // the locked planes' luma, `pitch` bytes a row
    int32_t pitch = 0, rows = 0;  // the planes' size, even
    int32_t width = 0, height = 0; // the picture's size, which may be odd
};
VideoOut g_video;

std::atomic<int> g_voiceVolume{100};
// The last volume the library itself reported: the library repeats it whenever it opens
// the sound, and a repeat must not undo a volume set through the audio output since.
std::atomic<int> g_libraryVolume{100};

int clampPercent(intptr_t v) { return v < 0 ? 0 : v > 100 ? 100 : static_cast<int>(v); }

int hostVideoLock(void*, int32_t width, int32_t height, AvPlanes* planes)
{
    if (!planes || width <= 0 || height <= 0 || !WbxGraphics_isRunning())
        return -1;
    WbxSurface* surface = WbxGraphics_getShownSurface(1);
    if (!surface)
        return -1;
    // The screen's chroma planes are half the width and height: odd sizes are rounded up
    // so that the rounded-up chroma rows the library writes fit.
    const int32_t w = (width + 1) & ~1, h = (height + 1) & ~1;
    if ((surface->width != w || surface->height != h) && !WbxGraphics_resizeVideo(surface, w, h, 1))
        return -1;
    g_video.lock.lock();
    uint8_t* buffer = nullptr;
    int32_t stride = 0;
    if (!WbxSurface_lock(surface, &buffer, &stride, true)) {
        g_video.lock.unlock();
        return -1;
    }
    if (surface->width != w || surface->height != h || !buffer) {
        WbxSurface_unlock(surface);
        g_video.lock.unlock();
        return -1;
    }
    g_video.surface = surface;
    g_video.luma = buffer;
    g_video.pitch = w;
    g_video.rows = h;
    g_video.width = width;
    g_video.height = height;
    const size_t luma = static_cast<size_t>(w) * h;
    planes->y = buffer;
    planes->pitchY = w;
    planes->u = buffer + luma;
    planes->pitchU = w / 2;
    planes->v = buffer + luma + luma / 4;
    planes->pitchV = w / 2;
    return 0;
}

// An odd picture leaves the last luma column or row of its rounded-up planes unwritten (the
// chroma planes cover it already): they repeat the picture's edge, so that neither an earlier
// picture's pixels nor the allocator's show there, nor bleed in when the screen is scaled.
void padOddLuma(const VideoOut& v)
{
    if (v.width < v.pitch)
        for (int32_t row = 0; row < v.height; ++row) {
            uint8_t* line = v.luma + static_cast<size_t>(row) * v.pitch;
            line[v.width] = line[v.width - 1];
        }
    if (v.height < v.rows)
        std::memcpy(v.luma + static_cast<size_t>(v.height) * v.pitch,
                    v.luma + static_cast<size_t>(v.height - 1) * v.pitch, static_cast<size_t>(v.pitch));
}

void hostVideoUnlock(void*, int32_t shown)
{
    WbxSurface* surface = g_video.surface;
    if (!surface)
        return;
    if (shown)
        padOddLuma(g_video);
    g_video.surface = nullptr;
    WbxSurface_unlock(surface);
    g_video.lock.unlock();
    if (shown)
        WbxGraphics_present();
}

void hostVideoBlank(void*)
{
    WbxSurface* surface = WbxGraphics_isRunning() ? WbxGraphics_getShownSurface(1) : nullptr;
    if (surface && WbxGraphics_clearScreen(surface))
        WbxGraphics_present();
}

int hostAudioOpen(void*, AvAudioFormat* format)
{
    int rate = 0, channels = 0, bits = 0;
    if (!WbxSound_voiceOpen(&rate, &channels, &bits))
        return -1;
    if (format) {
        format->rate = rate;
        format->channels = channels;
    }
    WbxSound_voiceSetVolume(g_voiceVolume.load());
    return 0;
}

int32_t hostAudioWrite(void*, const int16_t* frames, int32_t count)
{
    const int taken = WbxSound_voiceWrite(frames, count);
    return taken < 0 ? 0 : taken;
}

int32_t hostAudioDelay(void*) { return WbxSound_voiceDelay(); }
void hostAudioFlush(void*) { WbxSound_voiceFlush(); }
void hostAudioPause(void*, int32_t paused) { WbxSound_voicePause(paused); }

void hostAudioVolume(void*, int32_t percent, int32_t mute)
{
    const int p = clampPercent(percent);
    if (g_libraryVolume.exchange(p) != p)
        WbxAvPlayer_setVoiceVolume(p);
    WbxSound_voiceSetMute(mute != 0);
}

void hostAudioClose(void*) { WbxSound_voiceClose(); }

void hostLog(void*, const char* line)
{
    if (line)
        WbxLogfile_print("[PLATFORM][avplayer][library] %s\n", line);
}

// The media player's display controls, on the shown video surface.
int hostVideoRect(void*, int32_t x, int32_t y, int32_t width, int32_t height)
{
    WbxSurface* surface = WbxGraphics_isRunning() ? WbxGraphics_getShownSurface(1) : nullptr;
    if (!surface)
        return -1;
    const WbxRect32 rect{x, y, width, height};
    return WbxGraphics_setVideoRect(surface, &rect) ? 0 : -1;
}

int hostVideoVisible(void*, int32_t visible)
{
    WbxSurface* surface = WbxGraphics_isRunning() ? WbxGraphics_getShownSurface(1) : nullptr;
    if (!surface)
        return -1;
    return WbxGraphics_setScreenVisible(surface, visible != 0) ? 0 : -1;
}

// ---- pushers waiting for room in a decoder's queue -----------------------------------------

// Every sign that room may have come free (the decoder took input, a stop, clear or close
// dropped it, a hold began) moves the generation on and wakes the waiting pushers.
struct RoomWaits {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t generation = 0;
    int holds = 0;
    // A decoder whose wait ran out counts as stalled until it takes input again (the
    // generation moves on): its pushes are refused at once meanwhile, so a decoder that has
    // stopped taking cannot hold its pusher for the whole wait on every packet.
    bool stalled[2] = {false, false};
    uint64_t stalledAt[2] = {0, 0};
};
RoomWaits g_room;

void wakePushers()
{
    {
        std::lock_guard<std::mutex> lock(g_room.lock);
        ++g_room.generation;
    }
    g_room.changed.notify_all();
}

void hostInputRoom(void*, int32_t) { wakePushers(); }

const AvHost g_host = {
    sizeof(AvHost), nullptr,        hostVideoLock,  hostVideoUnlock, hostVideoBlank, hostAudioOpen,
    hostAudioWrite, hostAudioDelay, hostAudioFlush, hostAudioPause,  hostAudioVolume, hostAudioClose,
    hostLog,        hostVideoRect,  hostVideoVisible, hostInputRoom,
};

// ---- loading ------------------------------------------------------------------------------

std::string libraryPath()
{
    const char* dir = WbxSystem_programDirectory();
    std::string base = dir ? dir : "";
    const char* configured = WbxInifile_getString(nullptr, "avplayer.library");
    if (configured && *configured)
        return configured[0] == '/' ? std::string(configured) : base + configured;
    return base + AVPLAYER_LIBRARY_NAME;
}

void logFailure(const std::string& path, const std::string& reason)
{
    const std::string text = path + ": " + reason;
    if (text == g_lastFailure)
        return;
    g_lastFailure = text;
    WbxLogfile_print(WBX_AV_LOG "[_load] no A/V library, running without picture and sound (%s)\n",
                     text.c_str());
}

// Keeps the objects `library` names as its dependencies mapped for the rest of the process:
// the last release then unmaps the library alone, and the next session maps only that again.
// Some dependencies cannot be unmapped cleanly (the OpenMP runtime of the codecs leaves a
// block of its start-up behind at every unmapping); the rest are not mapped and relocated
// again for each session. Pinning the direct dependencies keeps theirs too.
void keepDependencies(void* library)
{
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld)
        return;
    // The loader relocates the dynamic section's addresses in place; one it left as written
    // is an offset into the object.
    const auto address = [map](ElfW(Addr) at) { return at < map->l_addr ? at + map->l_addr : at; };
    const char* names = nullptr;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_STRTAB)
            names = reinterpret_cast<const char*>(address(d->d_un.d_ptr));
    if (!names)
        return;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag != DT_NEEDED)
            continue;
        // Already mapped by the library's own load: this only marks it never to be unmapped,
        // and the reference it takes is given back at once.
        if (void* dependency = dlopen(names + d->d_un.d_val, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(dependency);
    }
}

// Under g_life, with nothing loaded.
void loadLocked()
{
    const std::string path = libraryPath();
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        logFailure(path, why ? why : "cannot be loaded");
        return;
    }
    keepDependencies(library);
    Entries entries{};
    for (const EntryName& e : kEntryNames) {
        void* symbol = dlsym(library, e.name);
        if (!symbol) {
            dlclose(library);
            logFailure(path, std::string("no entry point ") + e.name);
            return;
        }
        std::memcpy(reinterpret_cast<char*>(&entries) + e.offset, &symbol, sizeof symbol);
    }
    const intptr_t initialised = entries.initialize();
    if (initialised != 0) {
        dlclose(library);
        logFailure(path, "its initialisation failed (" + std::to_string(initialised) + ")");
        return;
    }
    // The statistics entry is ours and optional: a library without it still loads.
    entries.getStats = reinterpret_cast<mediaplayer_get_stats_fn>(dlsym(library, "mediaplayer_get_stats"));
    entries.registerUser(&g_player, ignoreCallback, ignoreCallback);
    entries.setHost(&g_host);
    g_entries = entries;
    g_library = library;
    g_lastFailure.clear();
    g_libraryVolume.store(100); // a fresh library starts at full volume
    g_loaded.store(true);
    WbxLogfile_print(WBX_AV_LOG "[_load] loaded %s\n", path.c_str());
}

// Under g_life: closes what is open, finalises (which joins the library's threads) and
// only then unloads, so no library thread is left running in unmapped code.
void unloadLocked()
{
    if (!g_library)
        return;
    g_loaded.store(false);
    while (g_calls.load() != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (intptr_t h = g_player.audio.exchange(0))
        g_entries.adecClose(h);
    if (intptr_t h = g_player.video.exchange(0))
        g_entries.vdecClose(h);
    if (intptr_t h = g_player.media.exchange(0))
        g_entries.mediaClose(h);
    g_entries.finalize();
    WbxLogfile_print(WBX_AV_LOG "[_unload] finalized\n");
    dlclose(g_library);
    g_library = nullptr;
    g_entries = Entries{};
    WbxLogfile_print(WBX_AV_LOG "[_unload] unloaded\n");
}

// ---- operation shapes ---------------------------------------------------------------------

template <typename F>
intptr_t withLibrary(F&& f)
{
    if (!g_binding.load())
        return 0;
    Call call;
    if (!call.loaded())
        return 1;
    return f(g_entries);
}

// Open: the library's open when no handle exists; `exists` when one does, else 0.
template <typename F>
intptr_t openHandle(std::atomic<intptr_t>& handle, intptr_t exists, F&& open)
{
    return withLibrary([&](const Entries& e) -> intptr_t {
        if (handle.load() == 0) {
            const intptr_t made = open(e);
            intptr_t none = 0;
            if (made != 0 && !handle.compare_exchange_strong(none, made)) {
                // Another thread opened meanwhile: the library holds one of each anyway.
                return exists;
            }
        }
        return handle.load() != 0 ? exists : 0;
    });
}

template <typename F>
void closeHandle(std::atomic<intptr_t>& handle, F&& close)
{
    withLibrary([&](const Entries& e) -> intptr_t {
        if (intptr_t h = handle.exchange(0))
            close(e, h);
        return 0;
    });
    wakePushers(); // a pusher waiting on the closed decoder gives up
}

// Pushes with `push` (the decoder's push); while it is refused (-1) waits for room and
// pushes again, at most maxWaitMs in all. See WbxAvPlayer_videoPushWaiting.
template <typename F>
intptr_t pushWaiting(int which, int maxWaitMs, F&& push)
{
    std::unique_lock<std::mutex> lock(g_room.lock);
    uint64_t seen = g_room.generation;
    lock.unlock();
    intptr_t result = push();
    if (result != -1 || maxWaitMs <= 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    lock.lock();
    for (;;) {
        if (g_room.stalled[which] && g_room.stalledAt[which] == g_room.generation)
            return result;
        g_room.stalled[which] = false;
        if (g_room.holds > 0)
            return result;
        const bool moved = g_room.changed.wait_until(lock, deadline, [&] {
            return g_room.generation != seen || g_room.holds > 0;
        });
        if (!moved) {
            g_room.stalled[which] = true;
            g_room.stalledAt[which] = g_room.generation;
            return result;
        }
        if (g_room.holds > 0)
            return result;
        seen = g_room.generation;
        lock.unlock();
        result = push();
        if (result != -1)
            return result;
        lock.lock();
    }
}

// A call on an existing handle: its own result, or 0 without a handle.
template <typename F>
intptr_t onHandle(std::atomic<intptr_t>& handle, F&& f)
{
    return withLibrary([&](const Entries& e) -> intptr_t {
        const intptr_t h = handle.load();
        return h ? f(e, h) : 0;
    });
}

} // namespace

extern "C" {

WbxAvPlayer* WbxAvPlayer_acquire(void)
{
    std::lock_guard<std::mutex> life(g_life);
    ++g_player.references;
    g_binding.store(&g_player);
    if (!g_library)
        loadLocked();
    return &g_player;
}

void WbxAvPlayer_release(void)
{
    std::lock_guard<std::mutex> life(g_life);
    if (g_player.references <= 0)
        return;
    if (--g_player.references > 0)
        return;
    g_binding.store(nullptr);
    unloadLocked();
    g_player.audio.store(0);
    g_player.video.store(0);
    g_player.media.store(0);
}

WbxAvPlayer* WbxAvPlayer_get(void) { return g_binding.load(); }

int WbxAvPlayer_isLoaded(void) { return g_loaded.load() ? 1 : 0; }

// ---- audio decoder ------------------------------------------------------------------------

intptr_t WbxAvPlayer_audioCount(void) { return withLibrary([](const Entries&) { return intptr_t{1}; }); }
intptr_t WbxAvPlayer_audioInfo(intptr_t, void*) { return withLibrary([](const Entries&) { return intptr_t{1}; }); }

intptr_t WbxAvPlayer_audioOpen(void)
{
    return openHandle(g_player.audio, 1, [](const Entries& e) { return e.adecOpen(); });
}

void WbxAvPlayer_audioClose(void)
{
    closeHandle(g_player.audio, [](const Entries& e, intptr_t h) { e.adecClose(h); });
}

intptr_t WbxAvPlayer_audioStart(void)
{
    return onHandle(g_player.audio, [](const Entries& e, intptr_t h) { e.adecStart(h); return intptr_t{1}; });
}

intptr_t WbxAvPlayer_audioStop(void)
{
    return onHandle(g_player.audio, [](const Entries& e, intptr_t h) { e.adecStop(h); return intptr_t{1}; });
}

// The decoders' pause and resume hold and release the library's clock, so what the queues
// hold is neither shown nor heard until the resume.
intptr_t WbxAvPlayer_audioPause(void)
{
    return onHandle(g_player.audio, [](const Entries& e, intptr_t h) { e.adecControl(h, "Hold", 1); return intptr_t{1}; });
}
intptr_t WbxAvPlayer_audioResume(void)
{
    return onHandle(g_player.audio, [](const Entries& e, intptr_t h) { e.adecControl(h, "Hold", 0); return intptr_t{1}; });
}

intptr_t WbxAvPlayer_audioPush(const void* data, intptr_t length)
{
    return onHandle(g_player.audio, [&](const Entries& e, intptr_t h) { return e.adecPush(h, data, length); });
}

intptr_t WbxAvPlayer_audioPushWaiting(const void* data, intptr_t length, int maxWaitMs)
{
    return pushWaiting(0, maxWaitMs, [&] { return WbxAvPlayer_audioPush(data, length); });
}

intptr_t WbxAvPlayer_audioControl(const char* name, intptr_t argument)
{
    return onHandle(g_player.audio, [&](const Entries& e, intptr_t h) { return e.adecControl(h, name, argument); });
}

// ---- video decoder ------------------------------------------------------------------------

intptr_t WbxAvPlayer_videoCount(void) { return withLibrary([](const Entries&) { return intptr_t{1}; }); }
intptr_t WbxAvPlayer_videoInfo(intptr_t, void*) { return withLibrary([](const Entries&) { return intptr_t{1}; }); }

intptr_t WbxAvPlayer_videoOpen(void)
{
    return openHandle(g_player.video, 2, [](const Entries& e) { return e.vdecOpen(); });
}

void WbxAvPlayer_videoClose(void)
{
    closeHandle(g_player.video, [](const Entries& e, intptr_t h) { e.vdecClose(h); });
}

intptr_t WbxAvPlayer_videoStart(void)
{
    return onHandle(g_player.video, [](const Entries& e, intptr_t h) { e.vdecStart(h); return intptr_t{1}; });
}

intptr_t WbxAvPlayer_videoStop(void)
{
    return onHandle(g_player.video, [](const Entries& e, intptr_t h) { e.vdecStop(h); return intptr_t{1}; });
}

intptr_t WbxAvPlayer_videoPause(void)
{
    return onHandle(g_player.video, [](const Entries& e, intptr_t h) { e.vdecControl(h, "Hold", 1); return intptr_t{1}; });
}
intptr_t WbxAvPlayer_videoResume(void)
{
    return onHandle(g_player.video, [](const Entries& e, intptr_t h) { e.vdecControl(h, "Hold", 0); return intptr_t{1}; });
}

intptr_t WbxAvPlayer_videoPush(const void* data, intptr_t length)
{
    return onHandle(g_player.video, [&](const Entries& e, intptr_t h) { return e.vdecPush(h, data, length); });
}

intptr_t WbxAvPlayer_videoPushWaiting(const void* data, intptr_t length, int maxWaitMs)
{
    return pushWaiting(1, maxWaitMs, [&] { return WbxAvPlayer_videoPush(data, length); });
}

void WbxAvPlayer_holdPushWaits(int hold)
{
    {
        std::lock_guard<std::mutex> lock(g_room.lock);
        if (hold)
            ++g_room.holds;
        else if (g_room.holds > 0)
            --g_room.holds;
        ++g_room.generation;
    }
    g_room.changed.notify_all();
}

intptr_t WbxAvPlayer_videoControl(const char* name, intptr_t argument)
{
    return onHandle(g_player.video, [&](const Entries& e, intptr_t h) { return e.vdecControl(h, name, argument); });
}

// ---- media player -------------------------------------------------------------------------

intptr_t WbxAvPlayer_mediaOpen(intptr_t argument)
{
    return openHandle(g_player.media, 3,
                      [&](const Entries& e) { return e.mediaOpen(argument, &g_player, mediaCallback); });
}

void WbxAvPlayer_mediaClose(void)
{
    closeHandle(g_player.media, [](const Entries& e, intptr_t h) { e.mediaClose(h); });
}

#define WBX_MEDIA_CALL(call) \
    onHandle(g_player.media, [&](const Entries& e, intptr_t h) { call; return intptr_t{1}; })

intptr_t WbxAvPlayer_mediaPlay(intptr_t value) { return WBX_MEDIA_CALL(e.mediaPlay(h, value)); }
intptr_t WbxAvPlayer_mediaStop(void) { return WBX_MEDIA_CALL(e.mediaStop(h)); }
intptr_t WbxAvPlayer_mediaPause(void) { return WBX_MEDIA_CALL(e.mediaPause(h)); }
intptr_t WbxAvPlayer_mediaResume(void) { return WBX_MEDIA_CALL(e.mediaResume(h)); }
intptr_t WbxAvPlayer_mediaSlow(intptr_t value) { return WBX_MEDIA_CALL(e.mediaSlow(h, value)); }
intptr_t WbxAvPlayer_mediaForward(intptr_t value) { return WBX_MEDIA_CALL(e.mediaForward(h, value)); }
intptr_t WbxAvPlayer_mediaRewind(intptr_t value) { return WBX_MEDIA_CALL(e.mediaRewind(h, value)); }
intptr_t WbxAvPlayer_mediaSeek(intptr_t value) { return WBX_MEDIA_CALL(e.mediaSeek(h, value)); }
#undef WBX_MEDIA_CALL

intptr_t WbxAvPlayer_mediaPush(const void* data, intptr_t length)
{
    return onHandle(g_player.media, [&](const Entries& e, intptr_t h) { return e.mediaPush(h, data, length); });
}

intptr_t WbxAvPlayer_mediaControl(const char* name, void* record)
{
    return onHandle(g_player.media, [&](const Entries& e, intptr_t h) { return e.mediaControl(h, name, record); });
}

intptr_t WbxAvPlayer_getStats(AvStats* stats)
{
    Call call;
    if (!call.loaded() || !g_entries.getStats || !stats)
        return -1;
    return g_entries.getStats(stats);
}

intptr_t WbxAvPlayer_mediaQuery(intptr_t, intptr_t)
{
    if (!g_binding.load())
        return 0;
    return g_loaded.load() ? 0 : 1;
}

intptr_t WbxAvPlayer_mediaQuery0(void) { return WbxAvPlayer_mediaQuery(0, 0); }

// ---- the decoder voice's volume -----------------------------------------------------------

void WbxAvPlayer_setVoiceVolume(int percent)
{
    const int p = clampPercent(percent);
    g_voiceVolume.store(p);
    WbxSound_voiceSetVolume(p);
}

int WbxAvPlayer_voiceVolume(void) { return g_voiceVolume.load(); }

} // extern "C"
