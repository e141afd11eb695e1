// Configure_initialize on the full generated dvb-conf.xml (it runs on the boot path), beside
// libxml2's xmlReadMemory alone on the same bytes as the floor. The file is read from
// "external-config" in a temporary file-system root; the module's log is off.
//
// Configure_getValue for item 2 (a plain value) and item 98 (an indexed band address) on 1 and
// 8 threads, beside an uncontended std::shared_mutex lock_shared/unlock_shared pair, the floor
// of a read under the module's lock.
// Run: build/bench/cfgmgr/cfgmgr_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <shared_mutex>
#include <string>

#include "configure.h"
#include "mc_file.h"
#include "sdk_ini.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir;
  std::string bytes;
  Fixture() {
    char pattern[] = "/tmp/cfgmgr-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    const std::string command = std::string(CFGMGR_PYTHON) + " " + CFGMGR_GENERATOR + " '" + dir.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    std::ifstream in(dir / "dvb-conf.xml", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    std::ofstream(dir / "config.ini") << "debug-cfgmgr-level = 0\nexternal-config = /dvb-conf.xml\n";
    if (chdir(dir.c_str()) != 0) std::abort();
    McFileSys_setRoot(dir.c_str());
    sdk_ini_initialize();
  }
  ~Fixture() {
    sdk_ini_exit();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_ConfigureInitialize(benchmark::State &state) {
  fixture();
  for (auto _ : state) {
    Configure_initialize();
    state.PauseTiming();
    if (Configure_getData()->system->timeZone != -18000) state.SkipWithError("the file was not read");
    Configure_finalize();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fixture().bytes.size()));
}
BENCHMARK(BM_ConfigureInitialize)->Unit(benchmark::kMicrosecond);

void BM_XmlReadMemoryFloor(benchmark::State &state) {
  const std::string &bytes = fixture().bytes;
  xmlInitParser();
  for (auto _ : state) {
    xmlDoc *doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "dvb-conf.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) state.SkipWithError("not parsed");
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_XmlReadMemoryFloor)->Unit(benchmark::kMicrosecond);

// The generated file read once into a block of its own, with a handle on it.
struct Items {
  ConfigureData *data = Configure_newData();
  ConfigureApi api{};
  Items() {
    const std::string &bytes = fixture().bytes;
    if (Configure_parseXML(data, bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
    api.data = data;
  }
};

Items &items() {
  static Items i;
  return i;
}

void BM_GetValueOperator(benchmark::State &state) {
  ConfigureApi *api = &items().api;
  int32_t value = 0;
  for (auto _ : state) {
    Configure_getValue(api, 2, &value);
    benchmark::DoNotOptimize(value);
  }
  if (value != 16) state.SkipWithError("item 2 is not the operator");
}
BENCHMARK(BM_GetValueOperator)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetValueFrequencyBand(benchmark::State &state) {
  ConfigureApi *api = &items().api;
  intptr_t entry = 0;
  for (auto _ : state) {
    entry = 1;
    Configure_getValue(api, 98, &entry);
    benchmark::DoNotOptimize(entry);
  }
  if (entry == 0) state.SkipWithError("no second band");
}
BENCHMARK(BM_GetValueFrequencyBand)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedMutexFloor(benchmark::State &state) {
  static std::shared_mutex lock;
  for (auto _ : state) {
    lock.lock_shared();
    lock.unlock_shared();
  }
}
BENCHMARK(BM_SharedMutexFloor);

}  // namespace

BENCHMARK_MAIN();
