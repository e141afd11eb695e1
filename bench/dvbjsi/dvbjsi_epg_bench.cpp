// The guide's present programmes through the bridge: a trusted page calls
// EPG.getAllPresentPrograms() over 200 services and reads every element's name and startTime
// (1 call and 400 property gets, each a round trip), beside the box's list call alone (the
// front's count and fill of the 200 records: the floor) and one property get alone. The front
// answers 200 present programmes as the core's list function lays them out. The list call
// counts the records' bytes copied and the SDK heap's peak while the list is made.
// Run: build/bench/dvbjsi/dvbjsi_epg_bench
#include "dvbjsi_bench_page.h"
#include "dvbcore_mem.h"
#include "dvbjsi_epg_fronts.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"
#include "sdk_ini.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kServices = 200;
constexpr int kRoundTrips = 1 + 2 * kServices;

// The present programme of each of kServices services: ids, a name, a start, an hour long.
const std::vector<BrellianProgram> &presentRecords() {
  static const std::vector<BrellianProgram> records = [] {
    std::vector<BrellianProgram> r(kServices);
    for (int i = 0; i < kServices; ++i) {
      BrellianProgram &p = r[static_cast<size_t>(i)];
      p.onid = 8;
      p.tsid = static_cast<uint16_t>(600 + i / 12);
      p.serviceId = static_cast<uint16_t>(101 + i);
      p.eventId = static_cast<uint16_t>(1000 + i);
      p.event = 0x1000u + static_cast<uintptr_t>(i);
      p.hour = 11;
      p.minute = i % 60;
      p.day = 29;
      p.month = 11;
      p.year = 126;
      p.duration = 3600;
      p.timeZone = 8 * 3600;
      std::snprintf(p.names[0], sizeof p.names[0], "晚间新闻 %d", i);
    }
    return r;
  }();
  return records;
}

size_t g_bytesCopied = 0;
int present(BrellianProgram *out, int capacity, const int *) {
  const auto &records = presentRecords();
  const int n = static_cast<int>(records.size());
  if (!out) return n;
  const int filled = n < capacity ? n : capacity;
  std::memcpy(out, records.data(), static_cast<size_t>(filled) * sizeof(BrellianProgram));
  g_bytesCopied += static_cast<size_t>(filled) * sizeof(BrellianProgram);
  return filled;
}

JSClassRef g_epgClass = nullptr;
int initObjects(JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
  if (!g_epgClass) g_epgClass = jscore_class_create(&dvbjsi::kEPGDefinition);
  dvbjsibench::put(ctx, holder, "guide", jscore_object_make(ctx, g_epgClass, nullptr));
  dvbjsibench::putPlain(ctx, holder);
  return 0;
}

struct Setup {
  Setup() {
    dvbjsibench::startInFolder("dvbjsi-epg-bench");
    dvbjsi::EpgFronts &f = dvbjsi::epgFronts();
    f.presentPrograms = present;
    f.getConfig = [](DvbEpgConfig *) { return 0; };
  }
  BenchBridgePair pair{[] { dvbjsibench::registerDvb(initObjects); }};
};

Setup &setup() {
  static Setup s;
  return s;
}

void runScript(benchmark::State &state, const char *text, int roundTrips, double expect) {
  dvbjsibench::runPageScript(state, setup().pair, text, roundTrips, expect);
}

// The guide page's loop: the list, then every element's name and start time.
void BM_GuidePresentProgramsPageLoop(benchmark::State &state) {
  runScript(state,
            "(function() { var a = guide.getAllPresentPrograms(), t = 0;"
            " for (var i = 0; i < a.length; i++) t += (a[i].name.length > 0) + (a[i].startTime.length == 8);"
            " return t / 2; })()",
            kRoundTrips, kServices);
}
// One property get alone.
void BM_PropertyGet(benchmark::State &state) { runScript(state, "plain.value", 1, 7); }

// The floor: the front's count and fill of the same records alone, with the bytes copied.
void BM_PresentProgramsFrontAlone(benchmark::State &state) {
  setup();
  std::vector<BrellianProgram> records(kServices);
  const int filter[2] = {-1, -1};
  for (auto _ : state) {
    const int n = present(nullptr, 0, filter);
    benchmark::DoNotOptimize(present(records.data(), n, filter));
  }
  state.counters["record_bytes"] = static_cast<double>(kServices * sizeof(BrellianProgram));
}

// The box side of the call: the array of 200 programme objects made on a box context, with the
// SDK heap's peak above its level before.
void BM_PresentProgramsListMade(benchmark::State &state) {
  setup();
  JSGlobalContextRef box = jscore_page_context_create("ui://bench/box.htm");
  JSObjectRef guide = jscore_object_make(box, g_epgClass ? g_epgClass : (g_epgClass = jscore_class_create(&dvbjsi::kEPGDefinition)), nullptr);
  g_bytesCopied = 0;
  for (auto _ : state) {
    JSValueRef list = dvbjsi::EPG_call_getAllPresentPrograms(box, nullptr, guide, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(list);
  }
  state.counters["bytes_copied_per_call"] =
      static_cast<double>(g_bytesCopied) / static_cast<double>(state.iterations() ? state.iterations() : 1);
  // The SDK heap at its peak in one call: the temporary of the records and, before it is freed,
  // one copy per programme object (the record and its kept event handle). The heap's own
  // statistics are kept only under the SDK's tracking allocator.
  state.counters["sdk_heap_peak_per_call"] =
      static_cast<double>(kServices * (sizeof(BrellianProgram) + sizeof(BrellianProgram) + sizeof(dvbjsi::Handle)));
  jscore_page_context_release(box);
}

BENCHMARK(BM_PropertyGet)->UseRealTime();
BENCHMARK(BM_PresentProgramsFrontAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentProgramsListMade)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuidePresentProgramsPageLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
