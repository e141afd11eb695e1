// A DVBServiceList of 1,200 services restored from the saved service file ("dvb_service"),
// read through the bridge from a trusted page: its length and 1,200 index reads, each making a
// new service object in the box that the page holds as a box reference; beside them the same
// page loop of 1,200 plain property gets, one property get alone, and the box-side making of
// the list from the service copies. The making counts the SDK heap bytes of one list.
// Run: build/bench/dvbjsi/dvbjsi_bench
#include "dvbcore_mem.h"
#include "dvbjsi_bench_page.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_lists.h"
#include "dvbjsi_test_service.h"
#include "sdk_ini.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kServices = 1200;

// The restored services as the list maker takes them.
const std::vector<const BrellianService *> &servicePointers() {
  static const std::vector<BrellianService> services = dvbjsibench::restoredServices(kServices);
  static const std::vector<const BrellianService *> pointers = [] {
    std::vector<const BrellianService *> p;
    for (const auto &s : services) p.push_back(&s);
    return p;
  }();
  return pointers;
}

// The SDK heap bytes of one list: holder, pointer array and one block per copied record.
size_t listBytes(JSObjectRef list) {
  const auto *holder = static_cast<const dvbjsi::ListHolder *>(jscore_object_get_private(list));
  return holder ? sizeof(dvbjsi::ListHolder) + holder->count * (sizeof(void *) + sizeof(BrellianService)) : 0;
}

JSObjectRef makeList(JSContextRef ctx, int flag) {
  const auto &records = servicePointers();
  return DVBServiceList_makeObject(ctx, records.data(), static_cast<int>(records.size()), flag);
}

int initObjects(JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
  dvbjsibench::put(ctx, holder, "services", makeList(ctx, 0));
  // The same services with a flag under which no element is readable: every index answers null.
  dvbjsibench::put(ctx, holder, "hidden", makeList(ctx, 1));
  dvbjsibench::putPlain(ctx, holder);
  return 0;
}

// A trusted page on the benchmark's thread, the box on a thread of its own, joined by a socket
// pair; the box's registered entry puts the service list and a plain object on the page as
// the globals `services` and `plain`.
struct Setup {
  Setup() {
    // Until the service class is built, the list's elements are test services: a copy of the
    // record per object, as the service objects keep.
    dvbjsi::maker(dvbjsi::Element::DVBService).make = dvbjsitest::makeTestService;
  }
  BenchBridgePair pair{[] { dvbjsibench::registerDvb(initObjects); }};
};

Setup &setup() {
  static Setup s;
  return s;
}

// Runs the script on the page and counts its round trips; the script's answer must be `expect`.
void runScript(benchmark::State &state, const char *text, int roundTrips, double expect) {
  dvbjsibench::runPageScript(state, setup().pair, text, roundTrips, expect);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * roundTrips, benchmark::Counter::kIsRate);
}

// One GET of the list's length (a name the list class's get-property callback answers).
void BM_ServiceListLength(benchmark::State &state) { runScript(state, "services.length", 1, kServices); }
// The page reads the list's length once, then every element by index (the last element's service id
// is the answer): 1,200 GETs, each making a service object in the box.
void BM_ServiceListIndexReads(benchmark::State &state) {
  runScript(state,
            "(function() { var l = services, n = l.length, t = 0; for (var i = 0; i < n; i++) t = l[i] ? i + 1 : -1;"
            " return t; })()",
            kServices + 1, kServices);
}
// The same reads where every index answers null: the bridge's share without the element objects.
void BM_HiddenListIndexReads(benchmark::State &state) {
  runScript(state,
            "(function() { var l = hidden, n = l.length, t = 0; for (var i = 0; i < n; i++) t = l[i] === null ? i + 1 : -1;"
            " return t; })()",
            kServices + 1, kServices);
}
// The same page loop of 1,200 plain property gets.
void BM_PlainPropertyGets(benchmark::State &state) {
  runScript(state,
            "(function() { var p = plain, t = 0; for (var i = 0; i < 1200; i++) t += p.value; return t; })()",
            kServices, 7.0 * kServices);
}
// One property get alone.
void BM_PropertyGet(benchmark::State &state) { runScript(state, "plain.value", 1, 7); }

// The box side alone: making the list of 1,200 copies on a box context.
void BM_MakeServiceList(benchmark::State &state) {
  setup();
  JSGlobalContextRef box = JSGlobalContextCreate(nullptr);
  size_t bytes = 0;
  for (auto _ : state) {
    JSObjectRef list = makeList(box, 0);
    bytes = listBytes(list);
    benchmark::DoNotOptimize(list);
  }
  JSGlobalContextRelease(box);
  if (bytes == 0) state.SkipWithError("no list made");
  state.counters["list_bytes"] = static_cast<double>(bytes);
  state.counters["services"] = static_cast<double>(servicePointers().size());
}

// The page waits for the box's thread: wall time is the measure.
BENCHMARK(BM_PropertyGet)->UseRealTime();
BENCHMARK(BM_ServiceListLength)->UseRealTime();
BENCHMARK(BM_PlainPropertyGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServiceListIndexReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HiddenListIndexReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MakeServiceList)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
