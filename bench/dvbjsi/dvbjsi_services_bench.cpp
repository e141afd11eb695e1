// DVB.services on a trusted page: the list of the saved services and, for each, its name and
// its present and following programmes, read in one page loop timed by the page; beside it a
// plain box object's property get (the raw round trip), the same loop on a box-side page (the
// box's own work, no bridge) and the box-side floor: the service enumeration and each service's
// present and following look-ups called directly. The same over 1,200 services without
// programmes: the list and every element's name.
// The pages are one trusted ui:// page in the real engine, in a web view under a private Xvfb
// (when the engine and the web-process extension are built), or with --bridge-pair the bridge
// pair of the other bridge benchmarks (a page context on this thread, the box on its own). The
// round trips are the bridge's count of the requests it served.
// With the SI dump tool built, the 500 services are the DVB core's own: a stream of 500 services
// with their present and following programmes made by ts_sections, searched and saved (the
// services through DvbServices_save) by the tool, restored by this process's core from the saved
// files, and their programmes read from the stream into the EPG store; the fronts are the real
// ones. Without it (or with --memory-box) the records of a saved service file written here and
// programmes from memory stand for them. The 1,200 services are always of a saved service file
// written here. The SDK heap is started as the box starts it, at its default size, and each page
// loop reports the heap's peak.
// Run: build/bench/dvbjsi/dvbjsi_services_bench [--bridge-pair] [--memory-box]
#ifdef TAVRIX_BENCH_EXTENSION_DIR
#include "../../webengine/webcore/events/tests/engine_page.h"
#include "sdk_print.h"
#endif
#include "dvbjsi_bench_page.h"
#ifdef DVBJSI_BENCH_REAL_BOX
#include "dvbjsi_real_box.h"
#endif
#include "dvbc_epg.h"
#include "dvbjsi_internal.h"
#include "dvbjsi_lists.h"
#include "mc_mem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "bench_smoke.h"

namespace {

// A smoke run takes 20 and 50.
const int kWithPrograms = benchSize(500, 20);
const int kWithoutPrograms = benchSize(1200, 50);

// The services the front answers, switched by each benchmark (null: the DVB core's own); the
// bytes it copied and its fills.
const std::vector<BrellianService> *g_services = nullptr;
bool g_programs = false;
size_t g_bytesCopied = 0;
int g_fills = 0;
// Whether the 500 services and their programmes are the DVB core's; why not when it failed.
bool g_realBox = false;
bool g_memoryBox = false;
std::string g_realBoxError;
// The services the DVB core lists of the 500 searched (its heap holds fewer of them whole).
int g_listed = 0;

// The services the loops over the 500 read: those the core lists, or the 500 from memory.
int withPrograms() { return g_realBox ? g_listed : kWithPrograms; }

const std::vector<BrellianService> &services(int total) {
  static const std::vector<BrellianService> few = dvbjsibench::restoredServices(kWithPrograms);
  static const std::vector<BrellianService> many = dvbjsibench::restoredServices(kWithoutPrograms);
  return total == kWithPrograms ? few : many;
}

int enumService(const DVBDelSys *record, BrellianService *out, int max) {
  if (!g_services) {
    const int filled = dvbjsi::realFronts().enumService(record, out, max);
    if (out && filled > 0) {
      g_bytesCopied += static_cast<size_t>(filled) * sizeof(BrellianService);
      ++g_fills;
    }
    return filled;
  }
  const int n = static_cast<int>(g_services->size());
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

// The box: its configuration, the DVB core over the searched and saved stream (or the records
// of a saved service file), the SDK heap as the box starts it (at its default size) and the
// fronts; the objects registered for the pages.
void startBox() {
  static const bool started = [] {
    // A smoke run's start-up hands the keys over after half a second, not 8 s: the DVB core's
    // programmes are collected after its end.
    dvbjsibench::startInFolder("dvbjsi-services-bench", benchSmoke() ? "startup-key-lock-ms = 500\n" : "");
    services(kWithPrograms);
    services(kWithoutPrograms);
#ifdef DVBJSI_BENCH_REAL_BOX
    if (!g_memoryBox) {
      int listed = 0, withPresent = 0;
      g_realBox = dvbjsibench::startRealBox(kWithPrograms, &g_realBoxError, &listed, &withPresent);
      std::fprintf(stderr, "the DVB core lists %d services, %d with a present programme%s%s\n", listed,
                   withPresent, g_realBox ? "" : ": ", g_realBoxError.c_str());
      g_listed = listed;
      if (g_realBox && (listed == 0 || withPresent != listed)) {
        g_realBox = false;
        g_realBoxError = "the DVB core did not restore its services with their programmes";
      }
    }
#endif
    McMem_initialize(0);
    dvbjsi::Fronts &f = dvbjsi::fronts();
    f.enumService = enumService;
    f.getSearchMode = [] { return 0; };
    if (!g_realBox) {
      f.getPresentProgram = present;
      f.getFollowingProgram = following;
    }
    dvbjsibench::registerDvb(initObjects);
    return true;
  }();
  (void)started;
}

struct Setup {
  Setup() { startBox(); }
  BenchBridgePair pair{[] {}};
};

Setup &setup() {
  static Setup s;
  return s;
}

void use(int total, bool programs) {
  startBox();
  g_services = total == kWithPrograms && g_realBox ? nullptr : &services(total);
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
  state.counters["dvb_core"] = total == kWithPrograms && g_realBox ? 1 : 0;
  state.counters["services"] = total == kWithPrograms ? withPrograms() : total;
  // The DVB core's own heap (DVBCORE_HEAP_SIZE): what its lists and SI records of the services take.
  if (total == kWithPrograms && g_realBox) state.counters["dvbcore_heap_used"] = static_cast<double>(dvbcore_heap_usedSize());
  if (total == kWithPrograms && !g_realBox && !g_realBoxError.empty())
    state.SkipWithError(("the DVB core: " + g_realBoxError).c_str());
}

// Runs the page loop over `total` services (with or without programmes); its answer is the
// number of services it read.
void pageLoop(benchmark::State &state, int total, bool programs, const char *script, int roundTrips) {
  use(total, programs);
  setup();
  dvbjsibench::runPageScript(state, setup().pair, script, roundTrips, total == kWithPrograms ? withPrograms() : total);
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
           7 * withPrograms() + 2);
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
  setup();
  dvbjsibench::runPageScript(state, setup().pair, "plain.value", 1, 7);
}

// The page loop of 500 services run on a box-side page (the objects installed on a context of
// the box's group, no bridge): the box's own work of the loop, making the list, the elements and
// the programmes and reading their members, without the round trips.
void BM_BoxSidePageLoop(benchmark::State &state) {
  use(kWithPrograms, true);
  JSGlobalContextRef ctx = jscore_page_context_create("ui://bench/box-side.html");
  jscore_real_register(ctx, JSContextGetGlobalObject(ctx));
  JSStringRef script = JSStringCreateWithUTF8CString(
      "(function() { var l = DVB.services, n = 0, s, p, f;"
      " for (var i = 0; i < l.length; i++) { s = l[i]; s.name; p = s.presentProgram;"
      " f = s.followingProgram; p && p.name; f && f.startTime; n += (p && f) ? 1 : 0; }"
      " return n; })()");
  double answer = 0;
  for (auto _ : state) {
    answer = JSValueToNumber(ctx, JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr), nullptr);
    benchmark::DoNotOptimize(answer);
  }
  JSStringRelease(script);
  jscore_page_context_release(ctx);
  if (answer != withPrograms()) state.SkipWithError(("the box-side page read " + std::to_string(answer)).c_str());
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
  state.counters["services"] = total == kWithPrograms ? withPrograms() : total;
  state.counters["dvb_core"] = total == kWithPrograms && g_realBox ? 1 : 0;
}

#ifdef TAVRIX_BENCH_EXTENSION_DIR
// ---- The same in the real engine: one trusted ui:// page in a web view under a private Xvfb,
// the web process's page side talking to the box side served on this thread. The page times
// each run with performance.now(). -------------------------------------------------------------

const char kEnginePage[] =
    "<html><body><script>"
    "function servicesWithPrograms() { var t0 = performance.now(), n = 0, l = DVB.services, s, p, f;"
    " for (var i = 0; i < l.length; i++) { s = l[i]; s.name; p = s.presentProgram; f = s.followingProgram;"
    " p && p.name; f && f.startTime; n += (p && f) ? 1 : 0; }"
    " return (performance.now() - t0) + ' ' + n; }"
    "function names() { var t0 = performance.now(), n = 0, l = DVB.services;"
    " for (var i = 0; i < l.length; i++) n += l[i].name.length > 0;"
    " return (performance.now() - t0) + ' ' + n; }"
    "function gets(k) { var t0 = performance.now(), n = 0;"
    " for (var i = 0; i < k; i++) n += plain.value; return (performance.now() - t0) + ' ' + n / 7; }"
    "function objectGets(k) { var t0 = performance.now(), n = 0;"
    " for (var i = 0; i < k; i++) n += typeof DVB.SI == 'object'; return (performance.now() - t0) + ' ' + n; }"
    "</script></body></html>";

void serveEnginePage(WebKitURISchemeRequest *request, gpointer) {
  GInputStream *stream = g_memory_input_stream_new_from_data(kEnginePage, sizeof kEnginePage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kEnginePage - 1, "text/html");
  g_object_unref(stream);
}

// The view with the page loaded, once; null when there is no display or engine.
enginetest::EnginePage *enginePage() {
  static enginetest::EnginePage *page = [] {
    startBox();
    sdk_print_setSwitch(0);
    auto *p = new enginetest::EnginePage;
    if (!p->start(TAVRIX_BENCH_EXTENSION_DIR)) {
      std::fprintf(stderr, "the view did not start\n");
      return static_cast<enginetest::EnginePage *>(nullptr);
    }
    webkit_web_context_register_uri_scheme(p->context_, "ui", serveEnginePage, nullptr, nullptr);
    jsbridge_set_page_url(p->pageId(), "ui://bench/services.html");
    if (!p->openUri("ui://bench/services.html")) {
      std::fprintf(stderr, "the page did not load\n");
      return static_cast<enginetest::EnginePage *>(nullptr);
    }
    if (const std::string seen = p->js("typeof DVB + ' ' + typeof plain"); seen != "object object") {
      std::fprintf(stderr, "the page sees %s\n", seen.c_str());
      return static_cast<enginetest::EnginePage *>(nullptr);
    }
    return p;
  }();
  return page;
}

// Runs `call` in the page once per iteration, its time the page's own; the count it gives
// must be `expect`. The round trips per run are the bridge's count.
void enginePageRun(benchmark::State &state, const std::string &call, double expect) {
  enginetest::EnginePage *page = enginePage();
  if (!page) {
    state.SkipWithError("no display or no engine");
    return;
  }
  const uint64_t servedBefore = jsbridge_requests_served();
  for (auto _ : state) {
    // Blocking: the tests' polling wait would add its sleeps to every round trip.
    const std::string out = page->js(call, true);
    double ms = 0, n = 0;
    if (std::sscanf(out.c_str(), "%lf %lf", &ms, &n) != 2 || n != expect) {
      state.SkipWithError(("the page answered " + out).c_str());
      return;
    }
    state.SetIterationTime(ms / 1000);
  }
  state.counters["round_trips"] = static_cast<double>(jsbridge_requests_served() - servedBefore) /
                                  static_cast<double>(state.iterations() ? state.iterations() : 1);
}

// 1,000 gets of a member whose answer is a new box object without private data (DVB.SI): the
// round trip of an answer that crosses as a new reference, which the page holds by a new proxy.
void BM_EngineObjectGet(benchmark::State &state) {
  use(kWithPrograms, true);
  enginePageRun(state, "objectGets(1000)", 1000);
  state.counters["per_get"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EngineServicesWithProgramsPageLoop(benchmark::State &state) {
  use(kWithPrograms, true);
  enginePageRun(state, "servicesWithPrograms()", withPrograms());
  countCopies(state, kWithPrograms);
  state.counters["sdk_heap_peak"] = static_cast<double>(McMem_getPeakSize());
}

void BM_EngineServicesNamesPageLoop(benchmark::State &state) {
  use(kWithoutPrograms, false);
  enginePageRun(state, "names()", kWithoutPrograms);
  countCopies(state, kWithoutPrograms);
  state.counters["sdk_heap_peak"] = static_cast<double>(McMem_getPeakSize());
}

// 1,000 gets of a plain box object's property from the page, per get.
void BM_EnginePropertyGet(benchmark::State &state) {
  use(kWithPrograms, true);
  enginePageRun(state, "gets(1000)", 1000);
  state.counters["per_get"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#endif

double worst(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

// The benchmarks of one run: the box side's own, then the page's through the real engine when
// it was built, else (or with --bridge-pair) through the bridge pair. The pair's box thread and
// the box side served on the engine's thread cannot share one process (the box's script
// interface runs on one thread), so one run has one of them.
void registerBenchmarks(bool pair) {
  // Last: a box-side page made on this thread before the view starts keeps the view's page from
  // loading, and the pair's box thread cannot follow it (so the pair runs have no box-side page).
  auto boxSide = [](bool page) {
    if (page)
      benchmark::RegisterBenchmark("BM_BoxSidePageLoop", BM_BoxSidePageLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_BoxSideFloor", BM_BoxSideFloor)
        ->Arg(kWithPrograms)->Arg(kWithoutPrograms)->Unit(benchmark::kMicrosecond);
  };
#ifdef TAVRIX_BENCH_EXTENSION_DIR
  if (!pair) {
    benchmark::RegisterBenchmark("BM_EnginePropertyGet", BM_EnginePropertyGet)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchCount(5));
    benchmark::RegisterBenchmark("BM_EngineObjectGet", BM_EngineObjectGet)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchCount(5));
    benchmark::RegisterBenchmark("BM_EngineServicesWithProgramsPageLoop", BM_EngineServicesWithProgramsPageLoop)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(benchCount(9))->ComputeStatistics("max", worst);
    benchmark::RegisterBenchmark("BM_EngineServicesNamesPageLoop", BM_EngineServicesNamesPageLoop)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchCount(3));
    boxSide(true);
    return;
  }
#endif
  (void)pair;
  boxSide(false);
  benchmark::RegisterBenchmark("BM_PropertyGet", BM_PropertyGet)->UseRealTime();
  benchmark::RegisterBenchmark("BM_ServicesWithProgramsPageLoop", BM_ServicesWithProgramsPageLoop)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(benchCount(9))->ComputeStatistics("max", worst);
  benchmark::RegisterBenchmark("BM_ServicesNamesPageLoop", BM_ServicesNamesPageLoop)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char **argv) {
  bool pair = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bridge-pair") == 0)
      pair = true;
    else if (std::strcmp(argv[i], "--memory-box") == 0)
      g_memoryBox = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  registerBenchmarks(pair);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#ifdef DVBJSI_BENCH_REAL_BOX
  // The core's threads, like the view's, are left to the process's end; its files are removed.
  if (g_realBox) {
    dvbjsibench::removeRealBoxFiles();
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    if (!ec && folder.filename().string().rfind("dvbjsi-services-bench-", 0) == 0) std::filesystem::remove_all(folder, ec);
    std::fflush(nullptr);
    std::_Exit(0);
  }
#endif
  return 0;
}
