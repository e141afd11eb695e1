// What the DVB page objects' benchmarks share: putting an object on the page's holder, and
// running a page script through the bridge pair in the benchmark's loop.
#pragma once

#include "bench_bridge_pair.h"
#include "compress_file.h"
#include "dvb_saved_files.h"
#include "dvbjsi_helpers.h"
#include "dvbcore_mem.h"
#include "sdk_ini.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dvbjsibench {

// Sets `value` as the holder's property `name`.
inline void put(JSContextRef ctx, JSObjectRef holder, const char *name, JSValueRef value) {
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, holder, n, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(n);
}

// Moves into a private folder "<name>-<pid>" under the temporary folder with the DVB logs off
// in its config.ini (and the `extra` lines after them), and starts the configuration and the
// DVB core's heap there.
inline void startInFolder(const std::string &name, const char *extra = "") {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::FILE *ini = std::fopen("config.ini", "w");
  std::fputs("debug-dvbcore-level = 0\ndebug-dvbjsi-level = 0\n", ini);
  std::fputs(extra, ini);
  std::fclose(ini);
  sdk_ini_initialize();
  dvbcore_heap_initialize();
}

// Puts the plain object ({value: 7}) whose property get is the raw round trip, as "plain".
inline void putPlain(JSContextRef ctx, JSObjectRef holder) {
  JSStringRef source = JSStringCreateWithUTF8CString("({value: 7})");
  put(ctx, holder, "plain", JSEvaluateScript(ctx, source, nullptr, nullptr, 1, nullptr));
  JSStringRelease(source);
}

// Registers the benchmark's objects as "dvb", made on the page by `init`: what a bridge pair
// runs before it serves.
inline void registerDvb(JSRealObjectInit init) {
  JSRealObjectCallbacks callbacks{init, nullptr};
  jscore_register_object("dvb", &callbacks);
}

// Runs the script on the page once per iteration; its answer must be `expect`, else (or when
// it throws) the benchmark is marked with the error. The counters give the round trips one run
// made, as the bridge counted the requests it served, and the time of one; `roundTrips` is the
// number reckoned from the script, given beside them.
inline void runPageScript(benchmark::State &state, BenchBridgePair &pair, const char *text, int roundTrips,
                          double expect) {
  JSStringRef script = JSStringCreateWithUTF8CString(text);
  double answer = 0;
  JSValueRef exception = nullptr;
  const uint64_t servedBefore = jsbridge_requests_served();
  for (auto _ : state) {
    JSValueRef v = pair.run(script, &exception);
    answer = v ? JSValueToNumber(pair.ctx, v, nullptr) : -1;
    benchmark::DoNotOptimize(answer);
  }
  const double counted = static_cast<double>(jsbridge_requests_served() - servedBefore) /
                         static_cast<double>(state.iterations() ? state.iterations() : 1);
  JSStringRelease(script);
  if (exception) {
    JSStringRef message = JSValueToStringCopy(pair.ctx, exception, nullptr);
    char buffer[256];
    JSStringGetUTF8CString(message, buffer, sizeof buffer);
    JSStringRelease(message);
    state.SkipWithError(buffer);
  } else if (answer != expect) {
    state.SkipWithError(("the page read " + std::to_string(answer)).c_str());
  }
  state.counters["round_trips"] = counted;
  state.counters["round_trips_reckoned"] = roundTrips;
  state.counters["per_round_trip"] = benchmark::Counter(static_cast<double>(state.iterations()) * counted,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Service i of the saved service file: twelve services a transport stream, from 259 MHz up.
inline DvbSavedService savedRecord(int i) {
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

// Writes the saved service file of `total` services in a private file root, reads it back
// as the start-up restore does, and gives the services as the core's public records.
inline std::vector<BrellianService> restoredServices(int total) {
  const std::filesystem::path oldCwd = std::filesystem::current_path();
  startInFolder("dvbjsi-bench");
  const std::filesystem::path dir = std::filesystem::current_path();
  CompressFile *out = compress_file_open("dvb_service", "w", 1, 1);
  const uint8_t count[2] = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8)};
  compress_file_write(out, count, 2);
  for (int i = 0; i < total; ++i) {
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
  std::filesystem::current_path(oldCwd);
  std::filesystem::remove_all(dir);
  return services;
}

}  // namespace dvbjsibench
