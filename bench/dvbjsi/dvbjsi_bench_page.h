// What the DVB page objects' benchmarks share: putting an object on the page's holder, and
// running a page script through the bridge pair in the benchmark's loop.
#pragma once

#include "bench_bridge_pair.h"

#include <benchmark/benchmark.h>

#include <string>

namespace dvbjsibench {

// Sets `value` as the holder's property `name`.
inline void put(JSContextRef ctx, JSObjectRef holder, const char *name, JSValueRef value) {
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, holder, n, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(n);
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
