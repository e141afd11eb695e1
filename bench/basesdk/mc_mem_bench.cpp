// McMem_malloc/McMem_free of 64 bytes, with and without the leak tracker, against the C
// runtime's malloc/free.
#include "mc_mem.h"
#include "sdk_ini.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The memory layer started over a config.ini holding `config`, stopped at scope end.
class MemoryLayer {
 public:
  explicit MemoryLayer(const std::string &config) {
    std::string pattern = (fs::temp_directory_path() / "membench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    std::ofstream(dir_ / "config.ini") << config;
    sdk_ini_setPortingDirectory(dir_.c_str());
    sdk_ini_initialize();
    mem_gather_initialize();
    McMem_initialize(0);
  }
  ~MemoryLayer() {
    McMem_finalize();
    mem_gather_finalize();
    sdk_ini_exit();
    sdk_ini_setPortingDirectory(nullptr);
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_;
};

void BM_Malloc64(benchmark::State &state) {
  for (auto _ : state) {
    void *p = std::malloc(64);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_Malloc64);

// McMem_malloc/McMem_free of 64 bytes with the memory layer configured by `config`.
void BM_McMem64(benchmark::State &state, const char *config) {
  MemoryLayer layer(config);
  for (auto _ : state) {
    void *p = McMem_malloc(64, __FILE__, __LINE__);
    benchmark::DoNotOptimize(p);
    McMem_free(p, __FILE__, __LINE__);
  }
}
BENCHMARK_CAPTURE(BM_McMem64, Untracked, "use-mem-manager = xmem\n");
BENCHMARK_CAPTURE(BM_McMem64, Tracked, "use-mem-manager = xmem\nmem-gather = yes\n");
BENCHMARK_CAPTURE(BM_McMem64, Guarded, "use-mem-manager = xmem\nuse-mem-check = yes\n");

}  // namespace
BENCHMARK_MAIN();
