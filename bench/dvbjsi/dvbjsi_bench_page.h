// What the DVB page objects' benchmarks share: putting an object on the page's holder, and
// running a page script through the bridge pair in the benchmark's loop.
#pragma once

#include "bench_bridge_pair.h"
#include "dvbcore_mem.h"
#include "sdk_ini.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace dvbjsibench {

// Sets `value` as the holder's property `name`.
inline void put(JSContextRef ctx, JSObjectRef holder, const char *name, JSValueRef value) {
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, holder, n, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(n);
}

// Moves into a private folder "<name>-<pid>" under the temporary folder with the DVB logs off
// in its config.ini, and starts the configuration and the DVB core's heap there.
inline void startInFolder(const std::string &name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  std::FILE *ini = std::fopen("config.ini", "w");
  std::fputs("debug-dvbcore-level = 0\ndebug-dvbjsi-level = 0\n", ini);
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
// it throws) the benchmark is marked with the error. `roundTrips` is the script's number of
// bridge round trips: the counters give them and the time of one.
inline void runPageScript(benchmark::State &state, BenchBridgePair &pair, const char *text, int roundTrips,
                          double expect) {
  JSStringRef script = JSStringCreateWithUTF8CString(text);
  double answer = 0;
  JSValueRef exception = nullptr;
  for (auto _ : state) {
    JSValueRef v = pair.run(script, &exception);
    answer = v ? JSValueToNumber(pair.ctx, v, nullptr) : -1;
    benchmark::DoNotOptimize(answer);
  }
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
  state.counters["round_trips"] = roundTrips;
  state.counters["per_round_trip"] = benchmark::Counter(static_cast<double>(state.iterations()) * roundTrips,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace dvbjsibench
