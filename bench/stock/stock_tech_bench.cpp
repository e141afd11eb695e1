// The indicators over 240 daily bars: the three calculations that follow every K-line file
// (the selected indicator, TIT_MA and TIT_AMOUNT) and all seventeen. A K-line file must not
// delay the next 20 ms tick: the seventeen should take well under 1 ms.
//
// The bars are a fixed random walk, or the K-line records (28 bytes each, newest first) of
// the file named by STOCK_TECH_BARS, so that run_tech_bench.py times numpy over the same bars.
#include "stock_tech_index.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<KLineSet> bars() {
  auto set = std::make_unique<KLineSet>();
  if (const char *path = std::getenv("STOCK_TECH_BARS")) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    set->count = static_cast<int32_t>(std::min<size_t>(bytes.size() / sizeof(KLine), STOCK_KLINES));
    std::memcpy(set->KLines, bytes.data(), sizeof(KLine) * static_cast<size_t>(set->count));
    return set;
  }
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
    return static_cast<int>((state * 2685821657736338717ull) >> 40);
  };
  int close = 10000;
  set->count = 240;
  for (int i = 239; i >= 0; --i) {  // oldest first
    const int open = close + next() % 100 - 50;
    close = std::max(100, open + next() % 300 - 150);
    const int high = std::max(open, close) + next() % 80, low = std::max(1, std::min(open, close) - next() % 80);
    const int volume = 100000 + next() % 50000;
    set->KLines[i] = KLine{20240101 + i, high, low, close, open, volume, volume / 10 * (close / 100)};
  }
  return set;
}

void AfterAKLineFile(benchmark::State &state) {
  auto set = bars();
  for (auto _ : state) {
    std::memset(set->selected.out, 0, sizeof set->selected.out);
    techIndex_Calculate(set.get(), TIT_MACD);
    std::memset(set->ma.out, 0, sizeof set->ma.out);
    techIndex_Calculate(set.get(), TIT_MA);
    std::memset(set->amount.out, 0, sizeof set->amount.out);
    techIndex_Calculate(set.get(), TIT_AMOUNT);
    benchmark::DoNotOptimize(set->amount.out[0].values[0]);
  }
}
BENCHMARK(AfterAKLineFile)->Unit(benchmark::kMicrosecond);

void AllSeventeen(benchmark::State &state) {
  auto set = bars();
  for (auto _ : state) {
    for (int id = TIT_MACD; id <= TIT_AMOUNT; ++id) {
      std::memset(set->selected.out, 0, sizeof set->selected.out);
      techIndex_Calculate(set.get(), id);
    }
    benchmark::DoNotOptimize(set->selected.out[0].values[0]);
  }
}
BENCHMARK(AllSeventeen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
