// The block flash file system in flash mode over a 512 KiB region in memory, without the
// flush delays (no timer runs): writing and reading a 200 KB file beside a memcpy of 200 KB
// into the image (the ceiling), and mounting a full region holding 200 files.
// Run: build/bench/libsdk/libsdk_bench --benchmark_filter=Ffs
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../sdk/libsdk/tests/ffs_test_region.h"
#include "sdk_print.h"
#include "uvo_ffs.h"

namespace {

constexpr int kFileSize = 200 * 1000;

// The file system's log lines are not part of what is measured.
struct Quiet {
  Quiet() { sdk_print_setSwitch(0); }
  ~Quiet() { sdk_print_setSwitch(1); }
};

std::vector<char> payload() {
  std::vector<char> data(kFileSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  return data;
}

void BM_FfsMemcpyCeiling(benchmark::State &state) {
  ffstest::Region region(8, 65536, 0);
  const std::vector<char> data = payload();
  for (auto _ : state) {
    std::memcpy(region.bytes.data() + 4096, data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_FfsMemcpyCeiling);

void BM_FfsWrite200KB(benchmark::State &state) {
  Quiet quiet;
  ffstest::Region region(8, 65536, 0);
  ffstest::current() = &region;
  UvoFFS *fs = ffstest::mount();
  const std::vector<char> data = payload();
  for (auto _ : state) {
    const int h = UvoFFS_openFile(fs, "bench.bin", "w");
    if (UvoFFS_writeFile(fs, h, data.data(), kFileSize) != kFileSize) state.SkipWithError("short write");
    UvoFFS_closeFile(fs, h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  UvoFFS_delete(fs);
}
BENCHMARK(BM_FfsWrite200KB);

void BM_FfsRead200KB(benchmark::State &state) {
  Quiet quiet;
  ffstest::Region region(8, 65536, 0);
  ffstest::current() = &region;
  UvoFFS *fs = ffstest::mount();
  const std::vector<char> data = payload();
  int h = UvoFFS_openFile(fs, "bench.bin", "w");
  UvoFFS_writeFile(fs, h, data.data(), kFileSize);
  UvoFFS_closeFile(fs, h);
  // Written back, so reads come from the flash image itself.
  UvoFFS_delete(fs);
  fs = ffstest::mount();
  std::vector<char> out(kFileSize);
  for (auto _ : state) {
    h = UvoFFS_openFile(fs, "bench.bin", "r");
    if (UvoFFS_readFile(fs, h, out.data(), kFileSize) != kFileSize) state.SkipWithError("short read");
    UvoFFS_closeFile(fs, h);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  UvoFFS_delete(fs);
}
BENCHMARK(BM_FfsRead200KB);

// 200 files filling every block of the region: 177 of 5 blocks and 23 of 6.
void BM_FfsMountFullRegion(benchmark::State &state) {
  Quiet quiet;
  ffstest::Region region(8, 65536, 0);
  ffstest::current() = &region;
  UvoFFS *fs = ffstest::mount();
  const std::string five(454 + 4 * 506, 'x'), six(454 + 5 * 506, 'y');
  for (int i = 0; i < 200; ++i) {
    const std::string &data = i < 177 ? five : six;
    const int h = UvoFFS_openFile(fs, ("d" + std::to_string(i % 4) + "/file" + std::to_string(i)).c_str(), "w");
    UvoFFS_writeFile(fs, h, data.data(), static_cast<int>(data.size()));
    UvoFFS_closeFile(fs, h);
  }
  UvoFFSStats stats;
  UvoFFS_stats(fs, &stats);
  state.counters["free_blocks"] = stats.totalBlocks - stats.usedBlocks;
  UvoFFS_delete(fs);
  for (auto _ : state) {
    fs = ffstest::mount();
    state.PauseTiming();
    UvoFFS_delete(fs);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FfsMountFullRegion)->Unit(benchmark::kMillisecond);

}  // namespace
