// The carousel library's hot paths: a carousel's churn of small records (allocate many, free
// many) on the process-wide pool (next-fit), on a first-fit custom pool and on the SDK's plain
// heap; reading a 64 KiB module through a data stream over its 4,066-byte blocks beside one
// memcpy; decoding a directory binding's IOR. The log is switched off.
// Run: build/bench/dsmcc/dsmcc_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dsmcc_ior.h"
#include "dsmcc_memory.h"
#include "dvbcore_mem.h"
#include "mc_mem.h"
#include "oc_data_stream.h"
#include "sdk_print.h"

namespace {

// Sizes of a carousel's small records: names, paths, decoded objects.
const std::vector<size_t> &recordSizes() {
  static const std::vector<size_t> sizes = [] {
    std::vector<size_t> s;
    uint32_t x = 12345;
    for (int i = 0; i < 512; ++i) {
      x = x * 1103515245u + 12345u;
      s.push_back(8 + (x >> 16) % 248);
    }
    return s;
  }();
  return sizes;
}

template <typename Alloc, typename Free>
void churn(benchmark::State &state, Alloc alloc, Free release) {
  std::vector<void *> blocks(recordSizes().size());
  for (auto _ : state) {
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = alloc(recordSizes()[i]);
    benchmark::DoNotOptimize(blocks.data());
    for (void *p : blocks) release(p);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}

void BM_ProcessPoolChurn(benchmark::State &state) {
  dsmcc_memory_init(DSMCC_MEMORY_POOL_SIZE);
  churn(state, [](size_t n) { return dsmcc_malloc(n, nullptr, 0); }, [](void *p) { dsmcc_free(p, nullptr, 0); });
  dsmcc_memory_destroy();
}
BENCHMARK(BM_ProcessPoolChurn);

void BM_CustomPoolChurn(benchmark::State &state) {
  std::vector<uint8_t> area(DSMCC_MEMORY_POOL_SIZE);
  MyMemoryPool *pool = custom_memory_init(area.data(), area.size(), nullptr, nullptr);
  churn(state, [pool](size_t n) { return custom_memory_malloc(pool, n, nullptr, 0); },
        [pool](void *p) { custom_memory_free(pool, p, nullptr, 0); });
  custom_memory_destroy(pool);
}
BENCHMARK(BM_CustomPoolChurn);

void BM_PlainHeapChurn(benchmark::State &state) { churn(state, McMem_mallocPlain, McMem_freePlain); }
BENCHMARK(BM_PlainHeapChurn);

struct Module {
  std::vector<uint8_t> bytes;
  std::vector<OCDataBlock> blocks;
  explicit Module(size_t size, uint16_t blockSize) : bytes(size) {
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    for (size_t at = 0; at < size; at += blockSize) {
      OCDataBlock b{};
      b.length = static_cast<uint16_t>(std::min<size_t>(blockSize, size - at));
      b.data = bytes.data() + at;
      b.block_number = static_cast<uint16_t>(blocks.size());
      blocks.push_back(b);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
      blocks[i].prev = i ? &blocks[i - 1] : nullptr;
      blocks[i].next = i + 1 < blocks.size() ? &blocks[i + 1] : nullptr;
    }
  }
};

// A module's BIOP messages read in pieces of 64 bytes, as a message decoder takes its fields.
void BM_DataStreamRead(benchmark::State &state) {
  Module m(65536, 4066);
  std::vector<uint8_t> out(64);
  for (auto _ : state) {
    OCDataStream s{};
    s.first = m.blocks.data();
    while (OCDataStream_readA(&s, out.data(), nullptr, 64) == 64) benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_DataStreamRead);

void BM_Memcpy64KiB(benchmark::State &state) {
  Module m(65536, 4066);
  std::vector<uint8_t> out(65536);
  for (auto _ : state) {
    std::memcpy(out.data(), m.bytes.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_Memcpy64KiB);

// A directory binding's IOR: "fil", one BIOP profile body with ObjectLocation and ConnBinder.
void BM_IorDecode(benchmark::State &state) {
  const std::vector<uint8_t> ior = {
      0, 0, 0, 4, 'f', 'i', 'l', 0, 0, 0, 0, 1, 0x49, 0x53, 0x4F, 0x06, 0, 0, 0, 0x2B, 0, 2,
      0x49, 0x53, 0x4F, 0x50, 0x0D, 0, 0, 0, 7, 0, 1, 1, 0, 4, 0, 0, 0, 9,
      0x49, 0x53, 0x4F, 0x40, 0x12, 1, 0, 0, 0, 0x16, 0, 0x0A, 0x0A, 0, 1, 0x80, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
  IOR out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(IOR_decode(&out, ior.data(), ior.data() + ior.size()));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IorDecode);

}  // namespace

int main(int argc, char **argv) {
  sdk_print_setSwitch(0);
  dvbcore_heap_initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dvbcore_heap_finalize();
  return 0;
}
