// Benchmarks of the SDK core: the log gate and config.ini lookups.
#include "sdk_ini.h"
#include "sdk_print.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A config.ini of 400 keys in a temporary working directory, loaded once.
class Config {
 public:
  Config() {
    std::string pattern = (fs::temp_directory_path() / "sdkbench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    std::ofstream out(dir_ / "config.ini");
    out << "debug-quiet-level = 1\n";
    // Keys run from bench-key-0 to bench-key-398; with the debug line above that makes 400.
    for (int i = 0; i < 399; ++i) out << "bench-key-" << i << " = value number " << i << "\n";
    // Closing flushes the buffered text to disk before the load below reads it.
    out.close();
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    sdk_ini_initialize();
    fs::current_path(old);
  }
  ~Config() {
    sdk_ini_exit();
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_;
};

Config &config() {
  // Built on the first call and shared by the benchmarks, so the file is written and loaded
  // outside the timed loops.
  static Config instance;
  return instance;
}

void BM_DebugEnabledDisabledKeyWarmCache(benchmark::State &state) {
  config();
  int cache = -1;
  // The level asked for, 7, lies above the configured 1.
  sdk_debug_enabled("debug-quiet-level", 7, &cache);  // warm the cache word
  for (auto _ : state) benchmark::DoNotOptimize(sdk_debug_enabled("debug-quiet-level", 7, &cache));
}
BENCHMARK(BM_DebugEnabledDisabledKeyWarmCache);

void BM_IniGetString400Keys(benchmark::State &state) {
  config();
  // The second key is spelled unlike the file's bench-key-200.
  const char *keys[] = {"bench-key-0", "BENCH_KEY_200", "bench-key-398", "debug-quiet-level"};
  size_t i = 0;
  // The mask works because there are four keys, a power of two: i = 5 picks index 1.
  for (auto _ : state) benchmark::DoNotOptimize(sdk_ini_getString(keys[i++ & 3]));
}
BENCHMARK(BM_IniGetString400Keys);

void BM_IniGetStringAbsent400Keys(benchmark::State &state) {
  config();
  for (auto _ : state) benchmark::DoNotOptimize(sdk_ini_getString("not-in-the-file"));
}
BENCHMARK(BM_IniGetStringAbsent400Keys);

}  // namespace

BENCHMARK_MAIN();
