// DVB.services on a trusted page, through the bridge: the list of the saved services (restored
// from the saved service file "dvb_service") and, for each, its name and its present and
// following programmes, read in one page loop; beside it one property get alone (the raw round
// trip) and the box-side floor: the service enumeration and each service's present and
// following look-ups called directly. The same over 1,200 services without programmes: the list
// and every element's name, beside the enumeration alone. The services front answers the
// restored records; the programme fronts answer one present and one following programme a
// service from memory, as the EPG store lays them out. The SDK heap is started as the box
// starts it, and each page loop reports the heap's peak.
// Run: build/bench/dvbjsi/dvbjsi_services_bench
#include "dvbjsi_bench_page.h"
#include "dvbc_epg.h"
#include "dvbjsi_internal.h"
#include "dvbjsi_lists.h"
#include "mc_mem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWithPrograms = 500;
constexpr int kWithoutPrograms = 1200;

// The services the front answers, switched by each benchmark; the bytes it copied and its fills.
const std::vector<BrellianService> *g_services = nullptr;
bool g_programs = false;
size_t g_bytesCopied = 0;
int g_fills = 0;

const std::vector<BrellianService> &services(int total) {
  static const std::vector<BrellianService> few = dvbjsibench::restoredServices(kWithPrograms);
  static const std::vector<BrellianService> many = dvbjsibench::restoredServices(kWithoutPrograms);
  return total == kWithPrograms ? few : many;
}

int enumService(const DVBDelSys *, BrellianService *out, int max) {
  const int n = g_services ? static_cast<int>(g_services->size()) : 0;
  if (!out) return n;
  const int filled = n < max ? n : max;
  std::memcpy(out, g_services->data(), static_cast<size_t>(filled) * sizeof(BrellianService));
  g_bytesCopied += static_cast<size_t>(filled) * sizeof(BrellianService);
  ++g_fills;
  return filled;
}

// The programme `which` (0 present, 1 following) of the service: an hour each from 20:00.
int program(const DvbServiceRef *service, BrellianProgram *record, int which) {
  if (!g_programs || !service || !record) return 0;
  BrellianProgram &p = *record;
  p = BrellianProgram{};
  p.onid = service->onid;
  p.tsid = service->tsid;
  p.serviceId = service->serviceId;
  p.eventId = static_cast<uint16_t>(2 * service->serviceId + which);
  p.hour = 20 + which;
  p.day = 29;
  p.month = 11;
  p.year = 126;
  p.duration = 3600;
  p.timeZone = 8 * 3600;
  std::snprintf(p.names[0], sizeof p.names[0], which ? "Late film %u" : "Evening news %u", service->serviceId);
  return 1;
}
int present(const DvbServiceRef *service, BrellianProgram *record) { return program(service, record, 0); }
int following(const DvbServiceRef *service, BrellianProgram *record) { return program(service, record, 1); }

int initObjects(JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
  dvbjsibench::put(ctx, holder, "DVB", jscore_object_make(ctx, dvbjsi::classHandle(*dvbjsi::globalClass("DVB")), nullptr));
  dvbjsibench::putPlain(ctx, holder);
  return 0;
}

struct Setup {
  Setup() {
    // The SDK heap as the box starts it, at its default size.
    dvbjsibench::startInFolder("dvbjsi-services-bench");
    services(kWithPrograms);
    McMem_initialize(0);
    dvbjsi::Fronts &f = dvbjsi::fronts();
    f.enumService = enumService;
    f.getSearchMode = [] { return 0; };
    f.getPresentProgram = present;
    f.getFollowingProgram = following;
  }
  BenchBridgePair pair{[] { dvbjsibench::registerDvb(initObjects); }};
};

Setup &setup() {
  static Setup s;
  return s;
}

void use(int total, bool programs) {
  setup();
  g_services = &services(total);
  g_programs = programs;
  g_bytesCopied = 0;
  g_fills = 0;
}

// The bytes the box copies for one DVB.services read: the front's fill of the records, which
// the list keeps as they are; beside them the list's holder and pointer array.
void countCopies(benchmark::State &state, int total) {
  state.counters["copied_bytes_per_read"] = static_cast<double>(g_bytesCopied) / (g_fills ? g_fills : 1);
  state.counters["list_index_bytes"] =
      static_cast<double>(sizeof(dvbjsi::ListHolder) + static_cast<size_t>(total) * sizeof(void *));
}

// Runs the page loop over `total` services (with or without programmes); its answer is the
// number of services it read.
void pageLoop(benchmark::State &state, int total, bool programs, const char *script, int roundTrips) {
  use(total, programs);
  dvbjsibench::runPageScript(state, setup().pair, script, roundTrips, total);
  countCopies(state, total);
  // The SDK heap's highest use since it started (the restored records are made before it): the
  // records of the lists and elements the page made and its collector had not yet freed. The
  // loops run from the smallest to the largest; a repetition's figure is the peak so far.
  state.counters["sdk_heap_peak"] = static_cast<double>(McMem_getPeakSize());
}

// The page's loop over 500 services: per service the loop's length test, the element, its
// name, its present and following programmes and their name and start time, 7 round trips;
// then the list itself and the last length test.
void BM_ServicesWithProgramsPageLoop(benchmark::State &state) {
  pageLoop(state, kWithPrograms, true,
           "(function() { var l = DVB.services, n = 0, s, p, f;"
           " for (var i = 0; i < l.length; i++) { s = l[i]; s.name; p = s.presentProgram;"
           " f = s.followingProgram; p && p.name; f && f.startTime; n += (p && f) ? 1 : 0; }"
           " return n; })()",
           7 * kWithPrograms + 2);
}

// 1,200 services without programmes: the list, then every element's name.
void BM_ServicesNamesPageLoop(benchmark::State &state) {
  pageLoop(state, kWithoutPrograms, false,
           "(function() { var l = DVB.services, n = 0;"
           " for (var i = 0; i < l.length; i++) n += l[i].name.length > 0; return n; })()",
           3 * kWithoutPrograms + 2);
}

// One property get alone.
void BM_PropertyGet(benchmark::State &state) {
  use(kWithPrograms, true);
  dvbjsibench::runPageScript(state, setup().pair, "plain.value", 1, 7);
}

// The box-side floor: the enumeration of the services and, with programmes, each service's
// present and following look-ups, called directly.
void BM_BoxSideFloor(benchmark::State &state) {
  const int total = static_cast<int>(state.range(0));
  use(total, total == kWithPrograms);
  std::vector<BrellianService> records(static_cast<size_t>(total));
  BrellianProgram p{}, f{};
  for (auto _ : state) {
    const int n = dvbjsi::fronts().enumService(nullptr, nullptr, 0);
    const int filled = dvbjsi::fronts().enumService(nullptr, records.data(), n);
    if (g_programs)
      for (int i = 0; i < filled; ++i) {
        const DvbServiceRef ref{records[size_t(i)].originalNetworkId, records[size_t(i)].transportStreamId,
                                records[size_t(i)].serviceId, 0};
        benchmark::DoNotOptimize(dvbjsi::fronts().getPresentProgram(&ref, &p));
        benchmark::DoNotOptimize(dvbjsi::fronts().getFollowingProgram(&ref, &f));
      }
    benchmark::DoNotOptimize(filled);
  }
  state.counters["services"] = total;
}

BENCHMARK(BM_PropertyGet)->UseRealTime();
BENCHMARK(BM_BoxSideFloor)->Arg(kWithPrograms)->Arg(kWithoutPrograms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServicesWithProgramsPageLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
BENCHMARK(BM_ServicesNamesPageLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
