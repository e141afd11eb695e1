// The application registry's hot paths: parsing the information section of an application list
// of 64 applications, merging those items into a registry that already holds them (what every
// new list does), and finding the item that owns a page's local path among 256 items. The log
// is switched off.
// Run: build/bench/appmgr/appmgr_bench (the NVRAM store's benchmarks are in appmgr_nvram_bench.cpp)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "app_download.h"
#include "app_registry.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"

namespace {

// Builds synthetic application lists and times how the registry code parses them, merges them and
// looks up a path. The section text goes through parseInfo into an AppDownload tied to a registry,
// and the resulting items are either freed straight away or handed to registerManagerAdd first.
// Each benchmark creates its registry before the timed loop and deletes it after. The heap must
// exist before any of them runs, so main holds a QuietHeap around the whole run.
std::string applicationList(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    text += "[app]\nproductId: " + std::to_string(100 + i) + "\nname: Application " + n + "\nentry: ./app" + n +
            "//\nmainpage: index.htm\nsource: dvb\nlocation: apps\nversion: 1." + n +
            "\nmonitorInterval: 300\nmonitorType: 10\nlinkApps: app" + n + ".dapx|res" + n +
            ".dapx\nupdateUrl: dvb://1.2.3/apps/app" + n + ".dapx\n";
  }
  // The text follows a five-byte head: the byte 1, then the text's length with the most
  // significant byte first. A text of 9,000 bytes (0x2328) gives 01 00 00 23 28.
  std::string section(1, '\x01');
  for (int shift = 24; shift >= 0; shift -= 8) section += char((text.size() >> shift) & 0xFF);
  return section + text;
}

void parseList(AppDownload &download, AppRegisterManager *registry, const std::string &section) {
  // This overwrites the previous contents without calling AppDownload_freeItems, so callers make
  // that call before they parse again.
  download = AppDownload{};
  download.registry = registry;
  download.flags = APP_DOWNLOAD_INFO_ONLY << APP_DOWNLOAD_SECTIONS_SHIFT;
  parseInfo(&download, reinterpret_cast<const uint8_t *>(section.data()), section.size());
}

void BM_ParseApplicationList(benchmark::State &state) {
  const std::string section = applicationList(64);
  AppRegisterManager *registry = AppRegisterManager_new(nullptr);
  for (auto _ : state) {
    AppDownload download;
    parseList(download, registry, section);
    benchmark::DoNotOptimize(download.nums);
    // Freeing lies inside the timed loop, so the figure covers releasing the parsed items too.
    AppDownload_freeItems(&download);
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.SetBytesProcessed(state.iterations() * int64_t(section.size()));
  AppRegisterManager_delete(registry);
}
BENCHMARK(BM_ParseApplicationList);

void BM_MergeApplicationList(benchmark::State &state) {
  const std::string section = applicationList(64);
  AppRegisterManager *registry = AppRegisterManager_new(nullptr);
  AppDownload download;
  parseList(download, registry, section);
  // This untimed first merge puts products 100 to 163 into the registry, so the timed rounds meet
  // ids it already holds.
  for (uint16_t i = 0; i < download.nums; ++i) registerManagerAdd(registry, download.items[i], APP_INSTALL_ALLINFO, 0);
  // The registry holds these items now; a count of zero keeps them out of the free that follows.
  download.nums = 0;
  AppDownload_freeItems(&download);
  for (auto _ : state) {
    parseList(download, registry, section);
    for (uint16_t i = 0; i < download.nums; ++i)
      benchmark::DoNotOptimize(registerManagerAdd(registry, download.items[i], APP_INSTALL_ALLINFO, 0));
    AppDownload_freeItems(&download);
  }
  state.SetItemsProcessed(state.iterations() * 64);
  AppRegisterManager_delete(registry);
}
BENCHMARK(BM_MergeApplicationList);

void BM_FindOwnerOfPath(benchmark::State &state) {
  AppRegisterManager *registry = AppRegisterManager_new(nullptr);
  for (int i = 0; i < 256; ++i) {
    AppRegItem *item = AppRegItem_new(registry);
    item->productId = 100 + i;
    item->drvid = 1;
    AppText32_set(&item->entry, ("apps/app" + std::to_string(i) + "/").c_str());
    registerManagerAdd(registry, item, APP_INSTALL_DOWNLOAD, 0);
  }
  // The path belongs to item 200 (product 300), whose stored entry is "apps/app200/", without the
  // "/SLD_1/" in front.
  for (auto _ : state) benchmark::DoNotOptimize(AppRegisterManager_findByPath(registry, "/SLD_1/apps/app200/img/a.png"));
  AppRegisterManager_delete(registry);
}
BENCHMARK(BM_FindOwnerOfPath);

}  // namespace

// The log off and the "dvbcore" heap for the run.
struct QuietHeap {
  QuietHeap() {
    sdk_print_setSwitch(0);
    dvbcore_heap_initialize();
  }
  ~QuietHeap() { dvbcore_heap_finalize(); }
};

int main(int argc, char **argv) {
  // Being a local of main, the heap is finalized on the early return as well.
  QuietHeap heap;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
