// The settings store on 300 records: StorageManager_getValue2 and StorageManager_setValue2
// (goal under 1 µs each) and one writer pass (goal under 5 ms), beside their floors: a plain
// std::unordered_map lookup of the same names, and write + fsync of the same file bytes.
// The store runs as at start-up in a temporary file-system root, with its log off.
// Run: build/bench/storage/storage_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "configure.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "storage_manager.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 300;

struct Fixture {
  fs::path dir;
  std::vector<std::string> names;
  Fixture() {
    char pattern[] = "/tmp/storage-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    std::ofstream(dir / "config.ini") << "debug-level = -100\n";
    if (chdir(dir.c_str()) != 0) std::abort();
    McFileSys_setRoot(dir.c_str());
    sdk_ini_initialize();
    Configure_initialize();
    ADStorage_initialize();
    // 300 records beside the defaults: integers and texts, written once.
    for (int i = 0; static_cast<int>(names.size()) < kRecords; ++i) {
      names.push_back("bench_setting_" + std::to_string(i));
      const std::string &name = names.back();
      if (i % 2)
        StorageManager_setValue2(name.c_str(), STORAGE_TYPE_INT, i);
      else
        StorageManager_setValue2(name.c_str(), STORAGE_TYPE_STRING,
                                 reinterpret_cast<intptr_t>(("http://server/page" + std::to_string(i)).c_str()));
    }
    StorageManager_flushForTest();
  }
  ~Fixture() {
    ADStorage_finalize();
    Configure_finalize();
    sdk_ini_exit();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_GetValue2(benchmark::State &state) {
  Fixture &f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    int32_t value = 0;
    benchmark::DoNotOptimize(StorageManager_getValue2(f.names[i].c_str(), &value));
    i = (i + 1) % f.names.size();
  }
}
BENCHMARK(BM_GetValue2);

void BM_SetValue2Changed(benchmark::State &state) {
  Fixture &f = fixture();
  int v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(StorageManager_setValue2(f.names[1].c_str(), STORAGE_TYPE_INT, ++v));
  }
}
BENCHMARK(BM_SetValue2Changed);

// Floor: a hash-map lookup of the same names.
void BM_UnorderedMapLookup(benchmark::State &state) {
  Fixture &f = fixture();
  std::unordered_map<std::string, int> map;
  for (size_t i = 0; i < f.names.size(); ++i) map[f.names[i]] = static_cast<int>(i);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(f.names[i]));
    i = (i + 1) % f.names.size();
  }
}
BENCHMARK(BM_UnorderedMapLookup);

// One writer pass: encode, back up the current file, write the temporary file, fsync, rename.
void BM_WriterPass(benchmark::State &state) {
  Fixture &f = fixture();
  int v = 0;
  for (auto _ : state) {
    StorageManager_setValue2(f.names[3].c_str(), STORAGE_TYPE_INT, ++v);
    benchmark::DoNotOptimize(StorageManager_flushForTest());
  }
}
BENCHMARK(BM_WriterPass)->Unit(benchmark::kMillisecond);

// Floor: write + fsync of the same bytes to one file.
void BM_WriteFsyncFloor(benchmark::State &state) {
  Fixture &f = fixture();
  std::ifstream in(f.dir / "c" / "ffs" / "base" / "storage.dat", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string path = (f.dir / "floor.dat").string();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
    fsync(fd);
    close(fd);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_WriteFsyncFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
