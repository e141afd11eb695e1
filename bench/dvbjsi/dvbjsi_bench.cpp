// A DVBServiceList of 1,200 services restored from the saved service file ("dvb_service"),
// read through the bridge from a trusted page: its length and 1,200 index reads, each making a
// new service object in the box that the page holds as a box reference; beside them the same
// page loop of 1,200 plain property gets, one property get alone, and the box-side making of
// the list from the service copies. The making counts the SDK heap bytes of one list.
// Run: build/bench/dvbjsi/dvbjsi_bench
#include "compress_file.h"
#include "dvb_saved_files.h"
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

namespace fs = std::filesystem;
constexpr int kServices = 1200;

DvbSavedService savedRecord(int i) {
  DvbSavedService r{};
  r.frequency = 0x02590000u + static_cast<uint32_t>(i / 12) * 0x80000u;
  r.originalNetworkId = 8;
  r.transportStreamId = static_cast<uint16_t>(600 + i / 12);
  r.serviceId = static_cast<uint16_t>(1 + i);
  r.serviceType = 1;
  r.originalType = 1;
  r.channelNumber = static_cast<uint16_t>(i + 1);
  r.pmtPid = static_cast<uint16_t>(0x100 + i % 12 * 16);
  r.pcrPid = static_cast<uint16_t>(r.pmtPid + 1);
  std::snprintf(r.name, sizeof r.name, "Channel %d", i + 1);
  return r;
}

// Writes the saved service file of kServices services in a private file root, reads it back
// as the start-up restore does, and gives the services as the core's public records.
std::vector<BrellianService> restoredServices() {
  const fs::path dir = fs::temp_directory_path() / ("dvbjsi-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path oldCwd = fs::current_path();
  fs::current_path(dir);
  std::FILE *ini = std::fopen("config.ini", "w");
  std::fputs("debug-dvbcore-level = 0\ndebug-dvbjsi-level = 0\n", ini);
  std::fclose(ini);
  sdk_ini_initialize();
  dvbcore_heap_initialize();
  CompressFile *out = compress_file_open("dvb_service", "w", 1, 1);
  const uint8_t count[2] = {static_cast<uint8_t>(kServices), static_cast<uint8_t>(kServices >> 8)};
  compress_file_write(out, count, 2);
  for (int i = 0; i < kServices; ++i) {
    const DvbSavedService r = savedRecord(i);
    DvbServices_writeRecord(out, &r);
  }
  compress_file_close(out);

  std::vector<BrellianService> services;
  int saved = 0;
  CompressFile *in = DvbServices_openSaved(&saved);
  auto batch = std::make_unique<DvbSavedService[]>(DVB_SAVED_SERVICE_BATCH);
  for (int n; in && static_cast<int>(services.size()) < saved &&
              (n = DvbServices_readBatch(in, batch.get(), DVB_SAVED_SERVICE_BATCH)) > 0;) {
    for (int k = 0; k < n; ++k) {
      const DvbSavedService &r = batch[static_cast<size_t>(k)];
      BrellianService s{};
      s.originalNetworkId = r.originalNetworkId;
      s.transportStreamId = r.transportStreamId;
      s.serviceId = r.serviceId;
      s.serviceType = static_cast<uint8_t>(r.serviceType);
      s.originalType = static_cast<uint8_t>(r.originalType);
      s.channelNumber = r.channelNumber;
      s.pmtPid = r.pmtPid;
      s.pcrPid = r.pcrPid;
      std::memcpy(s.name, r.name, dvbjsi::cutUtf8(r.name, strnlen(r.name, sizeof r.name), sizeof s.name));
      services.push_back(s);
    }
  }
  if (in) compress_file_close(in);
  fs::current_path(oldCwd);
  fs::remove_all(dir);
  return services;
}

// The restored services as the list maker takes them.
const std::vector<const BrellianService *> &servicePointers() {
  static const std::vector<BrellianService> services = restoredServices();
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
