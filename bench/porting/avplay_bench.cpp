// A 720p25 H.264+AAC recording played for 30 s through the porting calls (file tuner paced by
// its clock, demultiplexer, decoders, the graphics device on Mesa's software renderer under a
// private Xvfb, sound into SDL's disk driver): the process's CPU share and the time from the
// decoder start to the first picture presented, beside `ffmpeg -re -threads 1` decoding the
// same stream to nothing for as long (the decode-only floor), each measured with rusage.
//
// Usage: porting_avplay_bench [seconds]   (30 by default; a smoke run, BOX_BENCH_SMOKE=1, plays 1 s
// with ffmpeg beside it)
#include "bench_smoke.h"
#include "porting_session.h"
#include "tavrix_porting.h"
#include "wbx_av_porting.h"
#include "wbx_avplayer.h"
#include "wbx_display_porting.h"
#include "wbx_graphics.h"
#include "wbx_surface_calls.h"
#include "xvfb_window.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end: its CPU seconds (user + system), or -1.
double runMeasured(const std::vector<std::string>& args, double* wall)
{
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    *wall = std::chrono::duration<double>(Clock::now() - start).count();
    return cpuSeconds(usage);
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : benchSize(30, 1);
    const int streamSeconds = benchSize(10, 1);
    TempDir dir;
    TempDir streams;
    const std::string ts = streams / "hd_474.ts";
    std::printf("making a %d s 720p25 H.264+AAC stream ...\n", streamSeconds);
    if (!runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                     "-t", std::to_string(streamSeconds), "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-b:v", "4M",
                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-pcr_period", "40", "-f", "mpegts", ts})) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }

    XvfbServer server;
    if (server.name().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    auto window = std::make_unique<XWindow>(server.name(), 1280, 720);
    WbxSurfaceCalls_install();
    WbxGraphics_install();
    WbxDisplayPorting_install();
    WbxAvPorting_install();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "sound.raw").c_str(), 1);
    if (tavrix_porting_graphics_initialize() != 0) {
        std::fprintf(stderr, "no graphics device\n");
        return 1;
    }
    // ffmpeg's run on the same stream for as long; a smoke run has it beside the porting calls'
    // (neither figure is judged), a full run after them.
    double ffWall = 0, ffCpu = -1;
    const auto reference = [&] {
        const int loops = (seconds + streamSeconds - 1) / streamSeconds - 1;
        ffCpu = runMeasured({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop",
                             std::to_string(loops), "-threads", "1", "-i", ts, "-f", "null", "-"},
                            &ffWall);
    };
    std::jthread beside;  // joined on every way out
    if (benchSmoke())
        beside = std::jthread(reference);
    double ourCpu = 0, ourWall = 0, firstPictureMs = -1;
    {
        PortingSession session("avplayer.library = " + std::string(AVPLAYER_LIBRARY) + "\n"
                               "transport.interface = 1\n"
                               "transport.interface[0].device = FILELIST\n"
                               "transport.interface[0].type = cable\n"
                               "transport.interface[0].path = " + streams.path + "\n");
        if (!WbxAvPlayer_isLoaded()) {
            std::fprintf(stderr, "the A/V player library was not loaded\n");
            return 1;
        }
        tavrix_porting_tuner_open(0);
        const int demux = tavrix_porting_demux_open(0);
        tavrix_porting_demux_ioctl(demux, TAVRIX_DEMUX_SET_SOURCE, reinterpret_cast<void*>(TAVRIX_DEMUX_SOURCE_DEVICE));
        const TavrixTunerDelivery d = cableDelivery(4740000);
        tavrix_porting_tuner_lock(1, &d);
        for (auto [type, pid] : {std::pair{2, 0x100}, std::pair{3, 0x101}, std::pair{4, 0x100}}) {
            const int channel = tavrix_porting_demux_channel_create(demux, 4096, type);
            tavrix_porting_demux_channel_set_pid(demux, channel, pid);
            tavrix_porting_demux_channel_start(demux, channel);
        }
        tavrix_porting_vdec_open(0);
        tavrix_porting_adec_open(0);
        waitUntil([] { return tavrix_porting_tuner_get_status(1) == 1; });

        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const uint64_t presents = WbxGraphics_presentsDone();
        const auto start = Clock::now();
        tavrix_porting_vdec_ioctl(WBX_VDEC_HANDLE, TAVRIX_VDEC_START, nullptr);
        tavrix_porting_adec_ioctl(WBX_ADEC_HANDLE, TAVRIX_ADEC_START, nullptr);
        const auto end = start + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            if (firstPictureMs < 0 && WbxGraphics_presentsDone() > presents)
                firstPictureMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // Fine polling until the first picture, then the bench itself stays out of the figure.
            std::this_thread::sleep_for(std::chrono::milliseconds(firstPictureMs < 0 ? 1 : 100));
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        ourWall = std::chrono::duration<double>(Clock::now() - start).count();
        ourCpu = cpuSeconds(after) - cpuSeconds(before);
        tavrix_porting_vdec_close(WBX_VDEC_HANDLE);
        tavrix_porting_adec_close(WBX_ADEC_HANDLE);
        tavrix_porting_vdec_exit();
        tavrix_porting_adec_exit();
    }
    tavrix_porting_graphics_finalize();
    window.reset();

    if (beside.joinable())
        beside.join();
    else
        reference();
    std::printf("box, porting calls:   %.1f s played, CPU %.2f s, share %.1f %% of one core, first picture %.0f ms after start\n",
                ourWall, ourCpu, 100 * ourCpu / ourWall, firstPictureMs);
    if (ffCpu < 0) {
        std::printf("ffmpeg -re -threads 1: failed\n");
        return 1;
    }
    std::printf("ffmpeg -re -threads 1: %.1f s played, CPU %.2f s, share %.1f %% of one core\n", ffWall, ffCpu,
                100 * ffCpu / ffWall);
    std::printf("ratio of CPU shares: %.2f (goal below 2); first picture goal: one GOP (1000 ms) + 200 ms\n",
                (ourCpu / ourWall) / (ffCpu / ffWall));
    return 0;
}
