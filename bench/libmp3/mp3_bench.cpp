// CPU time per second of audio of decoding an MP3 (60 s, 44.1 kHz stereo, 128 kbit/s, made by
// ffmpeg at start):
//  - BM_PlayerDecode: our path, mp3player_step on a loop thread (libmad's stream, frame and
//    synth calls, the dithered 16-bit conversion and the copy into the wave ring), the wave
//    service mixing on SDL's disk driver into /dev/null without the real-time delay, so the
//    ring drains as fast as it can; the thread CPU time inside the steps is counted;
//  - BM_Madplay: `madplay -o raw:/dev/null` on the same file (its CPU time as a child).
// "cpu_ms_per_audio_s" is the CPU milliseconds spent per second of audio. Log output is switched
// off, as madplay's is (-Q).
#include "datastream.h"
#include "mc_event.h"
#include "mc_wave.h"
#include "mp3_player.h"
#include "sdk_print.h"
#include "tavrix_porting.h"
#include "wbx_sound.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "bench_smoke.h"

namespace {

const double kSeconds = benchSize(60.0, 2.0);  // of audio; 2 s in a smoke run
constexpr int kStep = 1;

const std::string &fixture() {
  static std::string path;
  if (path.empty()) {
    char dir[] = "/tmp/mp3-bench-XXXXXX";
    if (!mkdtemp(dir)) return path;
    const std::string file = std::string(dir) + "/sixty.mp3";
    const std::string seconds = std::to_string(static_cast<int>(kSeconds));
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + seconds +
                            " -f lavfi -i anoisesrc=d=" + seconds + ":c=pink:a=0.2:r=44100 -filter_complex amix=inputs=2 -ac 2"
                            " -c:a libmp3lame -b:a 128k -write_xing 0 " + file;
    if (std::system(cmd.c_str()) == 0) path = file;
  }
  return path;
}

double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A loop thread that steps one player to its end: each message steps until the ring is full,
// then posts itself again, so the wave notifications that free the ring run in between. Only
// the thread CPU time inside the steps is counted (not the loop's waiting rounds).
struct Decoder {
  int loop = 0, handler = 0;
  TEmbMp3Player *player = nullptr;
  double cpu = 0;  // thread CPU time inside mp3player_step
  bool done = false;
  std::mutex m;
  std::condition_variable cv;

  static int proc(uintptr_t user, int code, uintptr_t, uintptr_t) {
    auto *d = reinterpret_cast<Decoder *>(user);
    if (code != kStep) return 0;
    for (int i = 0; i < 64; ++i) {
      if (mad_audio_isBusy()) break;
      const double before = threadCpu();
      const int result = mp3player_step(d->player);
      d->cpu += threadCpu() - before;
      if (result != 0) {
        std::lock_guard<std::mutex> g(d->m);
        d->done = true;
        d->cv.notify_all();
        return 0;
      }
    }
    McEvent_post(d->loop, d->handler, kStep, 0, 0);
    return 0;
  }
};

void BM_PlayerDecode(benchmark::State &state) {
  if (fixture().empty()) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  std::ifstream in(fixture(), std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DataStream *stream = DataStream_new(0);
  DataStream_write(stream, bytes.data(), static_cast<long>(bytes.size()));
  sdk_print_setSwitch(0);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  tavrix_porting_resetOps();
  WbxSound_install();
  event_manager_initialize(nullptr, nullptr, nullptr);
  Decoder d;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread loop([&] {
    d.loop = McEventLoop_attachThread();
    const McEventHandler h{reinterpret_cast<uintptr_t>(&d), Decoder::proc};
    d.handler = McEventLoop_addHandler(&h, __FILE__, __LINE__);
    const int waveOk = McWave_initialize();
    {
      std::lock_guard<std::mutex> g(m);
      ready = waveOk == 0;
      cv.notify_all();
    }
    if (waveOk == 0) McEventLoop_run();
    McWave_finalize();
    McEventLoop_detachThread();
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(30), [&] { return ready; });
  }
  // Opening, playing and closing run on the loop thread too, which owns the audio output.
  struct Start {
    static int proc(uintptr_t user, int code, uintptr_t p1, uintptr_t) {
      auto *d = reinterpret_cast<Decoder *>(user);
      if (code == 0) {
        mp3player_close(d->player);
        d->player = nullptr;
        return 0;
      }
      d->player = mp3player_open(reinterpret_cast<DataStream *>(p1));
      mp3player_play(d->player);
      d->cpu = 0;
      return Decoder::proc(user, kStep, 0, 0);
    }
  };
  const McEventHandler start{reinterpret_cast<uintptr_t>(&d), Start::proc};
  const int startHandler = McEventLoop_addHandlerToLoop(&start, d.loop, __FILE__, __LINE__);
  double cpu = 0;
  for (auto _ : state) {
    d.done = false;
    McEvent_post(d.loop, startHandler, kStep, reinterpret_cast<uintptr_t>(stream), 0);
    {
      std::unique_lock<std::mutex> g(d.m);
      d.cv.wait_for(g, std::chrono::seconds(600), [&] { return d.done; });
    }
    int result = 0;
    McEvent_send(d.loop, startHandler, 0, 0, 0, &result);
    cpu += d.cpu;
  }
  McEventLoop_postQuit(d.loop, 0);
  loop.join();
  event_manager_finalize();
  DataStream_delete(stream);
  for (const char *name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY"}) unsetenv(name);
  state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / static_cast<double>(state.iterations()) / kSeconds;
}
BENCHMARK(BM_PlayerDecode)->Unit(benchmark::kMillisecond)->Iterations(benchCount(3));

void BM_Madplay(benchmark::State &state) {
  if (fixture().empty()) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  const std::string cmd = "madplay -Q -o raw:/dev/null " + fixture() + " 2>/dev/null";
  double cpu = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("madplay failed");
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    cpu += seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
  }
  state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / static_cast<double>(state.iterations()) / kSeconds;
}
BENCHMARK(BM_Madplay)->Unit(benchmark::kMillisecond)->Iterations(benchCount(3));

}  // namespace

BENCHMARK_MAIN();
