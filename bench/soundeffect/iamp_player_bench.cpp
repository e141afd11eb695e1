// The mixed stream's packetiser: seIampResPlayer_write over 10 MB of media frames of random
// sizes (1 to 4,000 bytes, a fixed seed) into an "avmgr" table whose push only counts, beside a
// plain memcpy of the same frames into one buffer in the same run (the floor). Both report
// bytes per second; the partial packet is the player's only copy, so the two should stay close.
#include "avmgr.h"
#include "iamp_client.h"
#include "sdk_module.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_smoke.h"

namespace {

struct Frames {
  std::vector<char> bytes;
  std::vector<int> sizes;
  Frames() {
    const size_t total = benchSize<size_t>(10u << 20, 64u << 10);
    bytes.resize(total);
    std::mt19937 random(7);
    for (char &b : bytes) b = static_cast<char>(random());
    std::uniform_int_distribution<int> size(1, 4000);
    for (size_t at = 0; at < total;) {
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(size(random)), total - at));
      sizes.push_back(n);
      at += static_cast<size_t>(n);
    }
  }
};
const Frames &frames() {
  static const Frames f;
  return f;
}

uint64_t g_pushed = 0;
AVManager *handle() { return nullptr; }
int createWindow(AVManager *, int, uintptr_t, void *, AvmCallback) { return 1; }
int open(int, int, void *) { return 0; }
int push(int, int, const AvmIpDataRecord *data, int) {
  g_pushed += data->length;
  return static_cast<int>(data->length);
}

void BM_PlayerWrite(benchmark::State &state) {
  static AvmgrInterface table{};
  table.getHandle = handle;
  table.createWindow = createWindow;
  table.open = open;
  table.ipServicePlay = push;
  sdk_modBridge_initialize();
  SdkModule record{};
  record.table = &table;
  sdk_registerModule("avmgr", &record);
  SeIampRes *player = seIampResPlayer_create(nullptr);
  player->start(player);
  const Frames &f = frames();
  for (auto _ : state) {
    const char *at = f.bytes.data();
    for (int n : f.sizes) {
      player->write(player, at, n);
      at += n;
    }
  }
  benchmark::DoNotOptimize(g_pushed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
  player->destroy(player);
  sdk_modBridge_finalize();
}

void BM_MemcpyFloor(benchmark::State &state) {
  const Frames &f = frames();
  std::vector<char> out(f.bytes.size());
  for (auto _ : state) {
    const char *at = f.bytes.data();
    char *to = out.data();
    for (int n : f.sizes) {
      std::memcpy(to, at, static_cast<size_t>(n));
      at += n;
      to += n;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}

}  // namespace

BENCHMARK(BM_PlayerWrite)->Iterations(benchCount(50));
BENCHMARK(BM_MemcpyFloor)->Iterations(benchCount(50));

BENCHMARK_MAIN();
