// The whole-page effect at 1280x720 as the view runs it on each 40 ms tick: the coverage of the
// rule at the tick's progress, then the new picture composed over the old one. For rules 3
// (circle), 12 (dissolve) and 24 (blend): the time per frame, and the frames a 1 s transition
// reaches (a tick 40 ms after the one before began, or at once when a frame took longer).
#include "reveal_transition.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>
#include "bench_smoke.h"

namespace {

constexpr int kW = 1280, kH = 720;

struct Frame {
  std::vector<uint32_t> newer = std::vector<uint32_t>(kW * kH, 0xFF2040C0);
  std::vector<uint32_t> older = std::vector<uint32_t>(kW * kH, 0xFFC04020);
  std::vector<uint32_t> out = std::vector<uint32_t>(kW * kH, 0);
  std::vector<uint8_t> mask;
  void draw(int rule, float p, uint32_t clock) {
    reveal::coverage(rule, kW, kH, p, clock, mask);
    reveal::compose({newer.data(), kW * 4, kW, kH}, {older.data(), kW * 4, kW, kH}, {out.data(), kW * 4, kW, kH},
                    mask, kW, kH);
  }
};

void BM_Frame(benchmark::State &state) {
  Frame f;
  const int rule = static_cast<int>(state.range(0));
  uint32_t clock = 1000;
  float p = 0;
  for (auto _ : state) {
    f.draw(rule, p, clock);
    benchmark::DoNotOptimize(f.out.data());
    p = p >= 0.96f ? 0 : p + 0.04f;
    clock += 40;
  }
}
BENCHMARK(BM_Frame)->Arg(3)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->Repetitions(benchCount(5))->ReportAggregatesOnly(true);

// One transition of 1 s in real time: frames drawn.
void BM_FramesInOneSecond(benchmark::State &state) {
  Frame f;
  const int rule = static_cast<int>(state.range(0));
  int frames = 0;
  // A smoke run plays the whole transition in a quarter of a second.
  const double length = benchSize(1.0, 0.25);
  for (auto _ : state) {
    frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      // As the loop's timer does: the next tick 40 ms after this one began.
      const auto tick = std::chrono::steady_clock::now();
      const double t = std::chrono::duration<double>(tick - start).count() / length;
      if (t >= 1.0) break;
      f.draw(rule, static_cast<float>(reveal::ease(t)), static_cast<uint32_t>(t * 1000));
      ++frames;
      std::this_thread::sleep_until(tick + std::chrono::milliseconds(40));
    }
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_FramesInOneSecond)->Arg(3)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(benchCount(3));

}  // namespace

BENCHMARK_MAIN();
