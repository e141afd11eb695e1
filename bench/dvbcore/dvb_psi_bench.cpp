// Tune to PSI ready: a five-programme stream (made by ffmpeg at the start) on the simulator's
// file tuner, the DVB core's SI engine run by the stand-in search until the PAT reports the PSI
// ready (1008). Counters: wall time from the tune to 1008 and the CPU time of the thread that
// runs the SI engine and drains the device (psi_ms, cpu_ms), beside the floor: the time the
// file tuner takes to deliver the first PAT, the five PMTs and the SDT to filters of their own
// (floor_ms); and the DVB core heap's high-water mark up to PSI ready (heap_bytes). Goal: under
// one second.
// Run: build/bench/dvbcore/dvbcore_bench --benchmark_filter=Psi
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dvb_bench_session.h"
#include "bench_smoke.h"
#include "dvbsi_rig.h"

namespace {

namespace fs = std::filesystem;

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void PsiReadyOnTheFileTuner(benchmark::State &state) {
  dvbbench::Session session("dvb-psi-bench");
  if (session.dir().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path file = session.dir() / "five.ts";
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 -t 4"
      " -map 0:v -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a -map 0:v -map 1:a -map 1:a -c:v mpeg2video -c:a mp2"
      " -program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 -program program_num=3:st=4:st=5"
      " -program program_num=4:st=6:st=7 -program program_num=5:st=8 -muxrate 6000000 -f mpegts '" + file.string() + "'";
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  double psi = 0, cpu = 0, floor = 0, heap = 0;
  for (auto _ : state) {
    dvbsirig::Rig rig(16);
    std::string error;
    if (!rig.start({file.string()}, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const double cpu0 = threadCpuMs();
    // These streams carry no time tables: a smoke run does not give them their 5 s after PSI ready.
    if (rig.runFile(0, 60000, benchSize(5000, 0)) < 0) {
      state.SkipWithError("no PSI ready");
      break;
    }
    cpu = threadCpuMs() - cpu0;
    psi = static_cast<double>(rig.lastPsiMs());
    heap = static_cast<double>(rig.heapHighWater());
    floor = static_cast<double>(rig.firstSectionsMs(
        0, {{0x0000, 0x00}, {0x1000, 0x02}, {0x1001, 0x02}, {0x1002, 0x02}, {0x1003, 0x02}, {0x1004, 0x02}, {0x0011, 0x42}},
        60000));
    rig.stop();
  }
  state.counters["psi_ms"] = psi;
  state.counters["cpu_ms"] = cpu;
  state.counters["floor_ms"] = floor;
  state.counters["heap_bytes"] = heap;
  state.counters["psi_share_of_1s"] = psi / 1000.0;
}

BENCHMARK(PsiReadyOnTheFileTuner)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
