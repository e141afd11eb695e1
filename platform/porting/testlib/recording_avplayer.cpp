// A stand-in for the A/V player library that records every call it gets, for the binding's
// tests. Each call is written as one line through avtest_record, which the test executable
// exports, so the record outlives the library's unload. Decoder handles are 11 (audio),
// 22 (video) and 33 (media). Controls answer their argument; pushes answer the length, or
// -1 for more than 1,000 bytes. A started decoder runs a thread inside the library until it
// is stopped, closed or the library is finalised, so an unload that leaves it running
// crashes.
//
// Variants: AVTEST_OMIT_ENTRY leaves out mediaplayer_media_seek, AVTEST_INIT_FAILS makes
// mediaplayer_initialize fail.
#include "avplayer_api.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#define EXPORT extern "C" __attribute__((visibility("default")))

extern "C" void avtest_record(const char* line) __attribute__((weak));
// Given every media control's record pointer as it arrived, when the test defines it.
extern "C" void avtest_media_control(const char* name, void* record) __attribute__((weak));

namespace {

void record(const std::string& line)
{
    if (avtest_record)
        avtest_record(line.c_str());
}

std::string str(intptr_t v) { return std::to_string(static_cast<long long>(v)); }

struct Worker {
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> running{false};

    void start()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (thread.joinable())
            return;
        running.store(true);
        thread = std::thread([this] {
            while (running.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    void stop()
    {
        std::lock_guard<std::mutex> guard(lock);
        running.store(false);
        if (thread.joinable())
            thread.join();
    }
};

Worker g_audio, g_video;
const AvHost* g_host = nullptr;

intptr_t control(const char* kind, intptr_t h, const char* name, intptr_t argument)
{
    record(std::string(kind) + "_control " + str(h) + " " + (name ? name : "(null)") + " " + str(argument));
    return argument;
}

intptr_t push(const char* kind, intptr_t h, const void*, intptr_t length)
{
    record(std::string(kind) + "_push " + str(h) + " " + str(length));
    return length > 1000 ? -1 : length;
}

} // namespace

EXPORT intptr_t mediaplayer_initialize(void)
{
    record("initialize");
#ifdef AVTEST_INIT_FAILS
    return -1;
#else
    return 0;
#endif
}

EXPORT intptr_t mediaplayer_finalize(void)
{
    g_audio.stop();
    g_video.stop();
    g_host = nullptr;
    record("finalize");
    return 0;
}

EXPORT intptr_t mediaplayer_register(void* user, AvPlayerCallback a, AvPlayerCallback b)
{
    record(std::string("register ") + (user ? "user" : "null") + " " + str(a ? a(user, 0, 0) : -9) + " " +
           str(b ? b(user, 0, 0) : -9));
    return 0;
}

EXPORT intptr_t mediaplayer_set_host(const AvHost* host)
{
    g_host = host;
    record(std::string("set_host ") + (host && host->size == sizeof(AvHost) ? "ok" : "bad"));
    return 0;
}

// Not an entry point of the library: lets a test play the decoder telling the host that
// room came free in its queue.
EXPORT void avtest_input_room(int32_t video)
{
    if (g_host && AVHOST_HAS(g_host, input_room))
        g_host->input_room(g_host->ctx, video);
}

EXPORT intptr_t mediaplayer_adec_open(void) { record("adec_open"); return 11; }
EXPORT intptr_t mediaplayer_adec_close(intptr_t h) { g_audio.stop(); record("adec_close " + str(h)); return 1; }
EXPORT intptr_t mediaplayer_adec_start(intptr_t h) { g_audio.start(); record("adec_start " + str(h)); return 1; }
EXPORT intptr_t mediaplayer_adec_stop(intptr_t h) { g_audio.stop(); record("adec_stop " + str(h)); return 1; }
EXPORT intptr_t mediaplayer_adec_push(intptr_t h, const void* d, intptr_t n) { return push("adec", h, d, n); }
EXPORT intptr_t mediaplayer_adec_control(intptr_t h, const char* name, intptr_t a) { return control("adec", h, name, a); }

EXPORT intptr_t mediaplayer_vdec_open(void) { record("vdec_open"); return 22; }
EXPORT intptr_t mediaplayer_vdec_close(intptr_t h) { g_video.stop(); record("vdec_close " + str(h)); return 1; }
EXPORT intptr_t mediaplayer_vdec_start(intptr_t h) { g_video.start(); record("vdec_start " + str(h)); return 1; }
EXPORT intptr_t mediaplayer_vdec_stop(intptr_t h) { g_video.stop(); record("vdec_stop " + str(h)); return 1; }
EXPORT intptr_t mediaplayer_vdec_push(intptr_t h, const void* d, intptr_t n) { return push("vdec", h, d, n); }
EXPORT intptr_t mediaplayer_vdec_control(intptr_t h, const char* name, intptr_t a) { return control("vdec", h, name, a); }

EXPORT intptr_t mediaplayer_media_open(intptr_t argument, void* user, AvPlayerCallback c)
{
    record("media_open " + str(argument) + " " + (user ? "user" : "null") + " " + (c ? "callback" : "none"));
    return 33;
}
EXPORT intptr_t mediaplayer_media_close(intptr_t h) { record("media_close " + str(h)); return 1; }
EXPORT intptr_t mediaplayer_media_play(intptr_t h, intptr_t v) { record("media_play " + str(h) + " " + str(v)); return 7; }
EXPORT intptr_t mediaplayer_media_stop(intptr_t h) { record("media_stop " + str(h)); return 7; }
EXPORT intptr_t mediaplayer_media_pause(intptr_t h) { record("media_pause " + str(h)); return 7; }
EXPORT intptr_t mediaplayer_media_resume(intptr_t h) { record("media_resume " + str(h)); return 7; }
EXPORT intptr_t mediaplayer_media_slow(intptr_t h, intptr_t v) { record("media_slow " + str(h) + " " + str(v)); return 7; }
EXPORT intptr_t mediaplayer_media_forward(intptr_t h, intptr_t v) { record("media_forward " + str(h) + " " + str(v)); return 7; }
EXPORT intptr_t mediaplayer_media_rewind(intptr_t h, intptr_t v) { record("media_rewind " + str(h) + " " + str(v)); return 7; }
#ifndef AVTEST_OMIT_ENTRY
EXPORT intptr_t mediaplayer_media_seek(intptr_t h, intptr_t v) { record("media_seek " + str(h) + " " + str(v)); return 7; }
#endif
EXPORT intptr_t mediaplayer_media_push(intptr_t h, const void* d, intptr_t n) { return push("media", h, d, n); }
EXPORT intptr_t mediaplayer_media_control(intptr_t h, const char* name, void* r)
{
    record("media_control " + str(h) + " " + (name ? name : "(null)") + (r ? " record" : " null"));
    if (avtest_media_control)
        avtest_media_control(name, r);
    return name && std::string(name) == "Refused" ? 0 : 5;
}
