// CPU time per second of audio of mixing eight 44.1 kHz stereo sounds:
//  - BM_MixingThread: the running service's "wave" thread (its CPU time from /proc) while
//    eight sounds play on SDL's dummy driver for a few seconds of real time;
//  - BM_TrackMix: the mixing core alone, eight tracks, ten seconds of audio as fast as it goes;
//  - BM_SoxMix: `sox -m` mixing the same eight sounds from raw files (its CPU time as a child).
// "cpu_per_audio_s" is the CPU seconds spent per second of audio; "core_percent" is the share
// of one core that real-time playback costs (the goal for the mixing thread: under 2 %).
#include "mc_event.h"
#include "mc_wave.h"
#include "tavrix_porting.h"
#include "wave_track.h"
#include "wbx_sound.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "bench_smoke.h"

namespace {

constexpr int kSounds = 8;
constexpr int kRate = 44100;

std::vector<uint8_t> noiseBytes(size_t frames, uint32_t seed) {
  std::vector<uint8_t> out(frames * 4);
  for (size_t i = 0; i < out.size(); i += 2) {
    seed = seed * 1664525u + 1013904223u;
    const auto v = static_cast<int16_t>((seed >> 16) / 8);  // about -12 dBFS, so eight do not clip much
    std::memcpy(&out[i], &v, 2);
  }
  return out;
}

// CPU seconds (from the scheduler's nanosecond count) of the thread named `name` in this process; -1 when there is none.
double threadCpuSeconds(const char *name) {
  DIR *dir = opendir("/proc/self/task");
  if (!dir) return -1;
  double seconds = -1;
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    if (comm != name) continue;
    // schedstat: nanoseconds on a CPU, then the wait and the slice count.
    unsigned long long ns = 0;
    if (std::ifstream(base + "/schedstat") >> ns) seconds = static_cast<double>(ns) / 1e9;
  }
  closedir(dir);
  return seconds;
}

void report(benchmark::State &state, double cpu, double audio) {
  state.counters["cpu_per_audio_s"] = cpu / audio;
  state.counters["core_percent"] = 100.0 * cpu / audio;
}

void BM_MixingThread(benchmark::State &state) {
  const double kSeconds = benchSize(5.0, 0.3);  // 0.3 s in a smoke run
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  tavrix_porting_resetOps();
  WbxSound_install();
  event_manager_initialize(nullptr, nullptr, nullptr);
  McEventLoop_attachThread();
  if (McWave_initialize() != 0) {
    state.SkipWithError("the service did not start");
    return;
  }
  McWaveFormat f{};
  f.samplesPerSec = kRate;
  f.channelSize = 2;
  f.bitsPerSample = 16;
  f.signedNumber = 1;
  std::vector<McWaveSound> sounds;
  for (int i = 0; i < kSounds; ++i) {
    McWaveSound s = McWaveSound_open(&f, 22, nullptr);  // 4 MiB: 23.8 s, played once over
    McWaveSoundInfo info{};
    McWaveSound_getInfo(s, &info);
    const auto bytes = noiseBytes(info.ringSize / 4, 11 + i);
    void *p = McWaveTrack_tryLock(info.track, 0, static_cast<uint32_t>(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    McWaveTrack_unlock(info.track);
    sounds.push_back(s);
  }
  double cpu = 0;
  for (auto _ : state) {
    const double before = threadCpuSeconds("wave");
    for (McWaveSound s : sounds) {
      McWaveSoundInfo info{};
      McWaveSound_getInfo(s, &info);
      McWaveTrack_start(info.track);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    cpu = threadCpuSeconds("wave") - before;
  }
  for (McWaveSound s : sounds) McWaveSound_close(s);
  McWave_finalize();
  McEventLoop_detachThread();
  event_manager_finalize();
  unsetenv("SDL_AUDIODRIVER");
  report(state, cpu, kSeconds);
}
BENCHMARK(BM_MixingThread)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackMix(benchmark::State &state) {
  constexpr uint32_t kRing = 1u << 22;
  mcwave::PcmLayout layout;
  layout.rate = kRate;
  layout.channels = 2;
  layout.bits = 16;
  layout.isSigned = true;
  std::vector<std::vector<uint8_t>> rings;
  std::vector<std::unique_ptr<mcwave::Track>> tracks;
  std::vector<mcwave::Note> notes;
  for (int i = 0; i < kSounds; ++i) {
    rings.push_back(noiseBytes(kRing / 4, 21 + i));
    tracks.push_back(std::make_unique<mcwave::Track>(rings.back().data(), kRing, layout));
    for (uint32_t k = 1; k <= 4; ++k) tracks.back()->addTrigger(3, k * kRing / 4, 0);
    tracks.back()->start(0, notes);
  }
  std::vector<int32_t> acc(441 * 2);
  uint64_t frame = 0;
  double cpu = 0;
  for (auto _ : state) {
    timespec begin{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
    for (int tick = 0; tick < 1000; ++tick) {  // ten seconds of 10 ms ticks
      std::fill(acc.begin(), acc.end(), 0);
      for (auto &t : tracks) t->mix(acc.data(), 441, frame, notes);
      frame += 441;
      notes.clear();
      benchmark::DoNotOptimize(acc.data());
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    cpu += static_cast<double>(end.tv_sec - begin.tv_sec) + static_cast<double>(end.tv_nsec - begin.tv_nsec) / 1e9;
  }
  report(state, cpu / static_cast<double>(state.iterations()), 10.0);
}
BENCHMARK(BM_TrackMix)->Unit(benchmark::kMillisecond);

void BM_SoxMix(benchmark::State &state) {
  const double kSeconds = benchSize(10.0, 1.0);
  char dir[] = "/tmp/wave-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string inputs;
  for (int i = 0; i < kSounds; ++i) {
    const std::string path = std::string(dir) + "/s" + std::to_string(i) + ".raw";
    const auto bytes = noiseBytes(static_cast<size_t>(kRate * kSeconds), 11 + i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    inputs += " -t raw -r 44100 -c 2 -b 16 -e signed " + path;
  }
  const std::string cmd = "sox -D -m" + inputs + " -t raw " + std::string(dir) + "/out.raw 2>/dev/null";
  double cpu = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sox failed");
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    cpu += seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  report(state, cpu / static_cast<double>(state.iterations()), kSeconds);
}
BENCHMARK(BM_SoxMix)->Unit(benchmark::kMillisecond)->Iterations(benchCount(3));

}  // namespace

BENCHMARK_MAIN();
