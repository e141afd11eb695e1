// The flash file systems' start on the boot path: sdk_ffs_init over the simulator's NVRAM with
// basic.dat (512 KiB) and quick.dat (64 KiB) full of files, the NVRAM image loaded from the
// files in the same step, beside reading the two block files with read() (the floor).
// Run: build/bench/porting/porting_ffs_init_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk_ffs.h"
#include "sdk_print.h"
#include "wbx_nvram.h"

namespace fs = std::filesystem;

namespace {

// A temporary file-system root whose NVRAM block files are filled once.
const fs::path &fullRoot() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "ffsinit-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path dir = pattern;
    sdk_print_setSwitch(0);
    WbxNvram_install();
    WbxNvram_close();
    WbxNvram_instanceAt(dir.c_str());
    sdk_ffs_init();
    // Registered basic names of about 18 KB each, then one file taking what is left; the
    // three registered quick names of 20 KB each (246 of the 256 quick blocks).
    for (const char *kind : {"channel", "order", "alarm"}) {
      for (int n = 1; n <= 9; ++n) {
        const std::string name = std::string("dvb_") + kind + "_" + std::to_string(n);
        const std::string bytes(18500, static_cast<char>('a' + n));
        const int h = sdk_ffs_file_open(name.c_str(), "w");
        sdk_ffs_file_write(h, bytes.data(), static_cast<int>(bytes.size()));
        sdk_ffs_file_close(h);
      }
    }
    const std::string rest(static_cast<size_t>(std::max(0, sdk_ffs_free_space(SDK_FFS_KIND_BASIC) - 4096)), 'u');
    const int user = sdk_ffs_file_open("dvb_user", "w");
    sdk_ffs_file_write(user, rest.data(), static_cast<int>(rest.size()));
    sdk_ffs_file_close(user);
    const std::string quick(20000, 'q');
    for (const char *name : {"basic.crc", "app_sq.dat", "dvb_offchannel"}) {
      const int h = sdk_ffs_file_open(name, "wq");
      sdk_ffs_file_write(h, quick.data(), static_cast<int>(quick.size()));
      sdk_ffs_file_close(h);
    }
    sdk_ffs_exit();
    WbxNvram_close();
    return dir;
  }();
  static const struct Cleanup {
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } cleanup;
  return root;
}

void BM_ReadBlockFilesFloor(benchmark::State &state) {
  const fs::path nvram = fullRoot() / "NVRAM";
  std::vector<char> basic(8 * 65536), quick(65536);
  for (auto _ : state) {
    for (auto &[name, buffer] : {std::pair<const char *, std::vector<char> *>{"basic.dat", &basic}, {"quick.dat", &quick}}) {
      const int fd = ::open((nvram / name).c_str(), O_RDONLY | O_CLOEXEC);
      size_t done = 0;
      while (done < buffer->size()) {
        const ssize_t n = ::read(fd, buffer->data() + done, buffer->size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
      if (done != buffer->size()) state.SkipWithError("short block file");
    }
    benchmark::DoNotOptimize(basic.data());
  }
}
BENCHMARK(BM_ReadBlockFilesFloor)->Unit(benchmark::kMillisecond);

void BM_FfsInitFullRegions(benchmark::State &state) {
  const fs::path &root = fullRoot();
  sdk_print_setSwitch(0);
  for (auto _ : state) {
    WbxNvram_instanceAt(root.c_str());
    if (sdk_ffs_init() != 0) state.SkipWithError("a file system did not mount");
    state.PauseTiming();
    if (sdk_ffs_free_space(SDK_FFS_KIND_BASIC) > 8192 || sdk_ffs_free_space(SDK_FFS_KIND_QUICK) > 4096)
      state.SkipWithError("the regions are not full");
    sdk_ffs_exit();
    WbxNvram_close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FfsInitFullRegions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
