// 1280x720 25 fps H.264 (10 s, a moving test pattern) decoded by the A/V player library and
// converted into a host's planes, single-threaded, beside `ffmpeg -threads 1 -i same.ts -f
// null -` in the same run. Each side runs in a child process of its own, so both are
// measured alike: CPU time (user + system) a frame and peak resident memory (wait4's
// rusage). The library's headline counts the frames it delivered; frames it lost are
// reported beside it.
#include "avplayer_api.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "bench_smoke.h"

// Runs the same H.264 stream through two decoders and compares their cost, each in a child process
// that spawnWait starts and measures. The stream is encoded once by makeStream, which leaves its
// path and expected frame count in globals for both benchmarks. For the library side the program
// starts itself again with --child, and main passes that call to libraryChild before the benchmark
// library is initialised. The child pushes packets while host callbacks count pictures, and its
// exit status carries the number of lost frames back to the parent.
extern char** environ;

namespace {

// The benchmarks reuse one Run for all iterations, so the reported counters describe the last
// child. An exitCode of -1 means that no normal exit was seen.
struct Run {
    double cpuSeconds = 0, wallSeconds = 0, peakMiB = 0;
    int exitCode = -1;
    bool ok = false;
};

std::string g_ts;
int g_expected = 0;

// False means the child could not be started or waited for. A child that ran and failed still
// gives true, with ok false, so callers must check the Run as well.
bool spawnWait(const std::vector<std::string>& args, Run& run)
{
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the spawn call.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    rusage usage{};
    // wait4 reports this child's own usage; RUSAGE_CHILDREN would give the largest peak of all
    // children so far.
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in KiB: 204,800 becomes 200 MiB.
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ok = run.exitCode == 0;
    return true;
}

bool makeStream()
{
    if (!g_ts.empty())
        return true;
    char dir[] = "/tmp/avplayer-bench-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    const std::string ts = std::string(dir) + "/h264_720p25.ts";
    const double seconds = benchSize(10.0, 0.4);  // 10 s of 720p25, ten pictures in a smoke run
    Run run;
    if (!spawnWait({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1280x720:rate=25", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "medium",
                    "-g", "50", "-pix_fmt", "yuv420p", "-f", "mpegts", ts},
                   run) ||
        !run.ok)
        return false;
    // Set only after a successful encode, so after a failure the next benchmark tries again.
    g_ts = ts;
    // Adding 0.5 rounds to the nearest count, so a product just below a whole number does not lose
    // a picture. Ten seconds give 250.
    g_expected = static_cast<int>(25 * seconds + 0.5);
    return true;
}

// The library side, in a child process: every video packet pushed as the demultiplexer
// would, until every frame has reached the host's planes.
struct Planes {
    std::vector<uint8_t> y, u, v;
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m. The planes themselves are overwritten by each picture, and only this count is
    // kept.
    int frames = 0;
};

// Returns 0 to 251 for the frames lost, or 252, 253 or 254 when the file, the library or an entry
// point is not available. With 250 expected and 247 delivered it returns 3; surplus frames count
// as no loss.
int libraryChild(const char* ts, int expected)
{
    FILE* f = std::fopen(ts, "rb");
    if (!f)
        return 252;
    // The whole stream is held in memory, so its size is part of the child's peak memory.
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    std::fclose(f);

    void* lib = dlopen(AVPLAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return 253;
    auto init = reinterpret_cast<mediaplayer_initialize_fn>(dlsym(lib, "mediaplayer_initialize"));
    auto fini = reinterpret_cast<mediaplayer_finalize_fn>(dlsym(lib, "mediaplayer_finalize"));
    auto setHost = reinterpret_cast<mediaplayer_set_host_fn>(dlsym(lib, "mediaplayer_set_host"));
    auto open = reinterpret_cast<mediaplayer_dec_open_fn>(dlsym(lib, "mediaplayer_vdec_open"));
    auto start = reinterpret_cast<mediaplayer_dec_handle_fn>(dlsym(lib, "mediaplayer_vdec_start"));
    auto push = reinterpret_cast<mediaplayer_dec_push_fn>(dlsym(lib, "mediaplayer_vdec_push"));
    if (!init || !fini || !setHost || !open || !start || !push)
        return 254;

    // Static, so the address given to the host as ctx stays valid after this function returns.
    static Planes planes;
    AvHost host{};
    host.size = sizeof host;
    host.ctx = &planes;
    host.video_lock = [](void* c, int32_t w, int32_t h, AvPlanes* p) {
        auto* pl = static_cast<Planes*>(c);
        // Chroma sizes round up, so an odd width keeps its last column: 1279 gives 640, as 1280
        // does.
        const size_t cw = size_t(w + 1) / 2, ch = size_t(h + 1) / 2;
        pl->y.resize(size_t(w) * size_t(h));
        pl->u.resize(cw * ch);
        pl->v.resize(cw * ch);
        *p = AvPlanes{pl->y.data(), pl->u.data(), pl->v.data(), w, int32_t(cw), int32_t(cw)};
        return 0;
    };
    host.video_unlock = [](void* c, int32_t) {
        auto* pl = static_cast<Planes*>(c);
        {
            std::lock_guard<std::mutex> l(pl->m);
            ++pl->frames;
        }
        pl->cv.notify_all();
    };
    init();
    setHost(&host);
    const intptr_t video = open();
    start(video);
    // Steps through whole transport packets of 188 bytes; a shorter tail is ignored.
    for (size_t at = 0; at + 188 <= data.size(); at += 188) {
        const uint8_t* p = data.data() + at;
        // The packet id is 13 bits: the low five of byte 1, then byte 2. Bytes 41 00 give 0x100,
        // the id ffmpeg's muxer gives its first stream by default.
        if (((p[1] & 0x1F) << 8 | p[2]) != 0x100)
            continue;
        // On -1 the same packet is offered again after a millisecond, so none is skipped.
        while (push(video, p, 188) == -1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::unique_lock<std::mutex> l(planes.m);
        // The predicate covers frames counted before the wait began. After 120 seconds the wait
        // gives up and the shortfall counts as lost.
        planes.cv.wait_for(l, std::chrono::seconds(120), [&] { return planes.frames >= expected; });
    }
    const int frames = planes.frames;
    fini();
    // The exit status tells the frames lost (setup failures use 252 and above).
    return std::min(expected - std::min(frames, expected), 251);
}

void report(benchmark::State& state, const Run& run, int frames)
{
    state.counters["frames"] = frames;
    // With no frames the cost is shown as 0 instead of dividing by zero.
    state.counters["cpu_ms_per_frame"] = frames ? run.cpuSeconds * 1000 / frames : 0;
    state.counters["wall_ms_per_frame"] = frames ? run.wallSeconds * 1000 / frames : 0;
    state.counters["peak_rss_MiB"] = run.peakMiB;
}

void BM_FfmpegDecodeOnly(benchmark::State& state)
{
    if (!makeStream()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    Run run;
    for (auto _ : state) {
        if (!spawnWait({"ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", g_ts, "-f", "null", "-"},
                       run) ||
            !run.ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(run.wallSeconds);
    }
    report(state, run, g_expected);
}

void BM_LibraryDecodeAndConvert(benchmark::State& state)
{
    if (!makeStream()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    Run run;
    for (auto _ : state) {
        char self[4096];
        // readlink writes no terminator, so one byte is kept back for the zero added below.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            state.SkipWithError("no path to this program");
            return;
        }
        self[n] = 0;
        // run.ok is not tested, because a nonzero status up to 251 is a valid result here. Only -1
        // and the setup codes from 252 are failures.
        if (!spawnWait({self, "--child", g_ts, std::to_string(g_expected)}, run) || run.exitCode < 0 ||
            run.exitCode > 251) {
            state.SkipWithError("the library run failed");
            return;
        }
        state.SetIterationTime(run.wallSeconds);
    }
    // Costs are divided by the frames delivered: with 3 of 250 lost, by 247.
    report(state, run, g_expected - run.exitCode);
    state.counters["frames_lost"] = run.exitCode;
}

BENCHMARK(BM_FfmpegDecodeOnly)->Iterations(benchCount(3))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryDecodeAndConvert)->Iterations(benchCount(3))->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--child")
        return libraryChild(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_ts.empty()) {
        std::error_code ec;
        // Removes the temporary folder along with the stream; the error_code form keeps a failed
        // removal from throwing.
        std::filesystem::remove_all(std::filesystem::path(g_ts).parent_path(), ec);
    }
    return 0;
}
