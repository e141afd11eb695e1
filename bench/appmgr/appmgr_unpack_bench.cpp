// Unpacking a 2 MiB package of 200 files, half of them compressed, into the simulator's
// application file system (the RAM region A), beside the floor: python3 -c unpacking the same
// entries with zlib into a host folder, timed inside python (its start-up excluded). The
// package is written by tools/dapx_pack.py once per run. Counters: the bytes written, and the
// flash cost estimate of the package's file section against them.
// Run: build/bench/appmgr/appmgr_bench --benchmark_filter=Unpack
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_package.h"
#include "app_registry.h"
#include "datastream.h"
#include "dvbcore_mem.h"
#include "mc_file.h"
#include "sdk_ffs.h"
#include "sdk_ini.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"
#include "bench_smoke.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kFiles = 200;

struct Run {
  fs::path dir;
  Bytes package;
  int64_t unpackedBytes = 0;
  Run() {
    std::string pattern = (fs::temp_directory_path() / "appmgr-unpack-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    fs::create_directories(dir / "src");
    std::string args;
    for (int i = 0; i < kFiles; ++i) {
      // Even files: compressible text (".htm"); odd files: noise stored raw (".jpg").
      const bool text = i % 2 == 0;
      const std::string name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + (text ? ".htm" : ".jpg");
      fs::create_directories((dir / "src" / name).parent_path());
      std::ofstream out(dir / "src" / name, std::ios::binary);
      const size_t size = text ? 14000 : 20800;
      uint32_t seed = uint32_t(i) * 2654435761u;
      for (size_t k = 0; k < size; ++k) {
        seed = seed * 1103515245u + 12345u;
        out.put(text ? "abcdefgh <p>page text</p>\n"[k % 26] : char(seed >> 24));
      }
      unpackedBytes += int64_t(size);
    }
    const fs::path out = dir / "package.dapx";
    const std::string command = std::string(APPMGR_BENCH_PYTHON) + " " + APPMGR_BENCH_TOOLS + "/dapx_pack.py package " +
                                out.string() + " --no-info --raw .jpg --dir " + (dir / "src").string();
    if (std::system(command.c_str()) != 0) std::abort();
    std::ifstream in(out, std::ios::binary);
    package.assign(std::istreambuf_iterator<char>(in), {});
  }
  ~Run() { fs::remove_all(dir); }
};

Run &run() {
  static Run r;
  return r;
}

// The application file system of 8 MiB (config.ini "appmanager-mem") over the simulator's
// flash, in the run's folder.
void startFlash(const fs::path &dir) {
  fs::current_path(dir);
  std::ofstream(dir / "config.ini") << "appmanager-mem = 8192\n";
  sdk_ini_exit();
  sdk_ini_initialize();
  const auto ini = dir / "windevice.ini";
  std::ofstream(ini) << "system.stbid = 1\n";
  WbxInifile_initDevice();
  WbxInifile_load(nullptr, ini.c_str());
  WbxNvram_install();
  WbxNvram_instanceAt(dir.c_str());
  McFileSys_setRoot(dir.c_str());
  sdk_ffs_init();
}

void stopFlash() {
  sdk_ffs_exit();
  WbxNvram_close();
  WbxInifile_finalizeDevice();
  McFileSys_setRoot(nullptr);
}

void BM_UnpackPackageIntoAppFileSystem(benchmark::State &state) {
  Run &r = run();
  dvbcore_heap_initialize();
  startFlash(r.dir);
  AppRegisterManager *registry = AppRegisterManager_new(nullptr);
  // The download manager holds the raw-extension list the packer used.
  AppDownloadManager *downloads = AppDownloadManager_new(nullptr, registry);
  DVBC_FREE(downloads->rawExtensions);
  downloads->rawExtensions = DVBC_STRDUP(".jpg");
  AppRegItem *item = AppRegItem_new(registry);
  item->productId = 9;
  item->drvid = 1;
  AppText32_set(&item->entry, "bench/");
  DataStream *stream = DataStream_newBuffer(r.package.data(), long(r.package.size()), long(r.package.size()));
  const int cost = app_manager_calc_dapx_file(reinterpret_cast<intptr_t>(stream), 0, APP_PACKAGE_SOURCE_STREAM);
  const int freeBefore = sdk_ffs_app_free_space(1);
  int result = 0, used = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sdk_ffs_app_remove_dir("SLD_1/");
    state.ResumeTiming();
    result = AppRegItem_parse(item, reinterpret_cast<intptr_t>(stream), APP_PACKAGE_SOURCE_STREAM, int(r.package.size()),
                              5, int(r.package.size()) - 5, 0, 1, 0, &used, 0, 3);
  }
  const int freeAfter = sdk_ffs_app_free_space(1);
  if (result != APP_PARSE_HANDLED) state.SkipWithError("the package did not unpack");
  state.counters["app_fs_total"] = sdk_ffs_app_total_space(1);
  state.SetBytesProcessed(state.iterations() * r.unpackedBytes);
  state.counters["files"] = kFiles;
  state.counters["package_bytes"] = double(r.package.size());
  state.counters["bytes_written"] = double(r.unpackedBytes);
  state.counters["flash_estimate"] = cost;
  state.counters["flash_used"] = freeBefore - freeAfter;
  DataStream_delete(stream);
  AppRegItem_delete(item);
  AppDownloadManager_delete(downloads);
  AppRegisterManager_delete(registry);
  stopFlash();
  dvbcore_heap_finalize();
}
BENCHMARK(BM_UnpackPackageIntoAppFileSystem)->Unit(benchmark::kMillisecond);

// The floor: the same directory walk and inflation in python, writing plain host files.
void BM_UnpackFloorPythonZlib(benchmark::State &state) {
  Run &r = run();
  const std::string script =
      "import struct,zlib,time,os,sys\n"
      "p=open(sys.argv[1],'rb').read();a=p[5:];out=sys.argv[2];t=time.perf_counter();i=0\n"
      "while a[i]:\n"
      " n=a[i];name=a[i+1:i+1+n].decode();_,off,st=struct.unpack('>III',a[i+2+n:i+14+n]);i+=14+n\n"
      " d=a[off:off+st]\n"
      " if not name.endswith('.jpg'): d=zlib.decompress(d)\n"
      " f=os.path.join(out,name);os.makedirs(os.path.dirname(f),exist_ok=True);open(f,'wb').write(d)\n"
      "print(time.perf_counter()-t)\n";
  const fs::path scriptPath = r.dir / "floor.py";
  std::ofstream(scriptPath) << script;
  for (auto _ : state) {
    const fs::path out = r.dir / "floor";
    fs::remove_all(out);
    const std::string command = std::string(APPMGR_BENCH_PYTHON) + " " + scriptPath.string() + " " +
                                (r.dir / "package.dapx").string() + " " + out.string();
    FILE *pipe = popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) state.SkipWithError("python3 failed");
    if (pipe) pclose(pipe);
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * r.unpackedBytes);
}
BENCHMARK(BM_UnpackFloorPythonZlib)->UseManualTime()->Iterations(benchCount(10))->Unit(benchmark::kMillisecond);

}  // namespace
