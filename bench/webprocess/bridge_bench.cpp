// Round trips through the bridge: a page context on the benchmark's thread, the box side on
// a thread of its own, joined by a socket pair; beside them the raw socket round trip, the
// floor any bridge request stands on; and the same requests on the box's own "Tavrix" object,
// whose tables are generated from its data file.
#include "bench_bridge_pair.h"
#include "jsbridge.h"
#include "jscore_api.h"
#include "mc_event.h"
#include "tavrix.h"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// The window of the engine page 1's main frame, handed to the calling frame.
JSValueRef mainWindow(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  JSValueRef window = jsbridge_page_main_window(1, ctx);
  return window ? window : JSValueMakeNull(ctx);
}

int initObjects(JSContextRef ctx, JSObjectRef holder, JSValueRef *) {
  JSStringRef source = JSStringCreateWithUTF8CString(
      "({value: 7, add: function(a, b, c) { return a + b + c; }})");
  JSValueRef made = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, nullptr);
  JSStringRelease(source);
  JSStringRef name = JSStringCreateWithUTF8CString("plain");
  JSObjectSetProperty(ctx, holder, name, made, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  name = JSStringCreateWithUTF8CString("mainWindow");
  JSObjectSetProperty(ctx, JSValueToObject(ctx, made, nullptr), name,
                      JSObjectMakeFunctionWithCallback(ctx, name, mainWindow), kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  return 0;
}

struct Setup {
  Setup() {
    // A second trusted frame that reaches the first one's window through the box.
    other = JSGlobalContextCreate(nullptr);
    JSStringRef origin = JSStringCreateWithUTF8CString("var origin = 'ui://bench'; var value = 7;"
                                                       " function add(a, b, c) { return a + b + c; }");
    JSEvaluateScript(pair.ctx, origin, nullptr, nullptr, 1, nullptr);
    JSEvaluateScript(other, origin, nullptr, nullptr, 1, nullptr);
    JSStringRelease(origin);
    jsbridge_page_frame_cleared(pair.page, 1, 2, 0, "ui://bench/frame.htm", other);
    JSStringRef fetch = JSStringCreateWithUTF8CString("var peer = plain.mainWindow();");
    JSEvaluateScript(other, fetch, nullptr, nullptr, 1, nullptr);
    JSStringRelease(fetch);
  }
  ~Setup() {
    pair.close();
    JSGlobalContextRelease(other);
  }
  JSValueRef run(JSStringRef script) { return pair.run(script); }
  JSValueRef runInOther(JSStringRef script) { return JSEvaluateScript(other, script, nullptr, nullptr, 1, nullptr); }

  BenchBridgePair pair{[] {
    JSRealObjectCallbacks callbacks{initObjects, nullptr};
    jscore_register_object("plain", &callbacks);
    JSRealObjectCallbacks tavrix{Tavrix_entryInit, Tavrix_entryFinalize};
    jscore_register_object("Tavrix", &tavrix);
  }};
  JSGlobalContextRef other = nullptr;
};

Setup &setup() {
  static Setup s;
  return s;
}

// The same box served the way the middleware thread serves it: from its event loop's watch of
// the connection (engine page 2, on a loop of its own).
struct LoopSetup {
  LoopSetup() {
    setup();  // the engine and the box's objects
    event_manager_initialize(nullptr, nullptr, nullptr);
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::promise<int> started;
    loop = std::thread([&started, fd = fds[0]] {
      const int id = McEventLoop_attachThread();
      jsbridge_set_page_url(2, "ui://bench/");
      jsbridge_set_page_process(2, getpid());
      JsBridgeServer *server = jsbridge_server_create(fd);
      jsbridge_server_watch(server);
      started.set_value(id);
      McEventLoop_run();
      jsbridge_server_destroy(server);
      McEventLoop_detachThread();
    });
    loopId = started.get_future().get();
    page = jsbridge_page_create(fds[1]);
    ctx = JSGlobalContextCreate(nullptr);
    jsbridge_page_frame_cleared(page, 2, 1, 1, "ui://bench/", ctx);
  }
  ~LoopSetup() {
    jsbridge_page_destroy(page);
    McEventLoop_postQuit(loopId, 0);
    loop.join();
    JSGlobalContextRelease(ctx);
    event_manager_finalize();
  }
  std::thread loop;
  int loopId = 0;
  JsBridgePage *page = nullptr;
  JSGlobalContextRef ctx = nullptr;
};

LoopSetup &loopSetup() {
  static LoopSetup s;
  return s;
}

// Runs the script in the first frame (or, with inOther, in the second) and counts its round trips.
void runScript(benchmark::State &state, const char *text, int roundTrips, bool inOther = false) {
  Setup &s = setup();
  JSStringRef script = JSStringCreateWithUTF8CString(text);
  const double boxCpuBefore = s.pair.boxCpuSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(inOther ? s.runInOther(script) : s.run(script));
  const double boxCpu = s.pair.boxCpuSeconds() - boxCpuBefore;
  JSStringRelease(script);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * roundTrips, benchmark::Counter::kIsRate);
  // The box thread's share: its CPU time per iteration (the CPU column is the page's thread).
  state.counters["box_cpu_us"] = benchmark::Counter(boxCpu * 1e6 / static_cast<double>(std::max<int64_t>(1, state.iterations())));
}

// The page's own share of every benchmark above: one evaluation of a script that reads a
// global of the page, no bridge involved.
void BM_PageScriptAlone(benchmark::State &state) { runScript(state, "value", 0); }
// One GET.
void BM_PropertyGet(benchmark::State &state) { runScript(state, "plain.value", 1); }
// A CALL with three arguments (the method, read once, is kept by the page).
void BM_ThreeArgumentCall(benchmark::State &state) { runScript(state, "plain.add(1, 'b', 3)", 1); }
// A page loop reading 1,000 properties.
void BM_PageLoopThousandReads(benchmark::State &state) {
  runScript(state, "(function() { var t = 0; for (var i = 0; i < 1000; i++) t += plain.value; return t; })()",
            1000);
}
// Another frame's window through the box (two hops: page, box, page): a property read and a
// three-argument call (GET and CALL), beside BM_PropertyGet and BM_ThreeArgumentCall.
void BM_OtherFramePropertyGet(benchmark::State &state) { runScript(state, "peer.value", 1, true); }
void BM_OtherFrameThreeArgumentCall(benchmark::State &state) { runScript(state, "peer.add(1, 'b', 3)", 2, true); }

// A GET and a three-argument call served from the box's event loop.
void runOnLoop(benchmark::State &state, const char *text, int roundTrips) {
  LoopSetup &s = loopSetup();
  JSStringRef script = JSStringCreateWithUTF8CString(text);
  for (auto _ : state) benchmark::DoNotOptimize(JSEvaluateScript(s.ctx, script, nullptr, nullptr, 1, nullptr));
  JSStringRelease(script);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * roundTrips, benchmark::Counter::kIsRate);
}
void BM_LoopPropertyGet(benchmark::State &state) { runOnLoop(state, "plain.value", 1); }
void BM_LoopThreeArgumentCall(benchmark::State &state) { runOnLoop(state, "plain.add(1, 'b', 3)", 1); }

// The same on the generated tables: a property read, and a two-argument call (GET and CALL).
void BM_TavrixPropertyGet(benchmark::State &state) { runScript(state, "Tavrix.currentStatus", 1); }
void BM_TavrixTwoArgumentCall(benchmark::State &state) { runScript(state, "Tavrix.setGlobalVar('b', 1)", 2); }

// The floor: one round trip of a small message over a Unix socket pair to an echoing thread
// that waits the way the box does (poll, then read), in the same run. With argument 1 the
// caller looks for the answer a short while before it sleeps, as the bridge's waits do.
void BM_RawSocketRoundTrip(benchmark::State &state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  std::thread echo([fd = fds[0]] {
    char buf[256];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      if (write(fd, buf, static_cast<size_t>(n)) != n) break;
    }
  });
  char message[32] = {};
  char reply[32];
  size_t delivered = 0;
  const bool look = state.range(0) != 0;
  for (auto _ : state) {
    if (write(fds[1], message, sizeof message) != static_cast<ssize_t>(sizeof message)) break;
    size_t got = 0;
    if (look) {
      // As the bridge waits for an answer: a look of up to 50 µs before the sleep in poll.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      do {
        const ssize_t n = recv(fds[1], reply, sizeof reply, MSG_DONTWAIT);
        if (n > 0) got += static_cast<size_t>(n);
      } while (got == 0 && std::chrono::steady_clock::now() < until);
    }
    while (got < sizeof reply) {
      pollfd p{fds[1], POLLIN, 0};
      poll(&p, 1, -1);
      const ssize_t n = read(fds[1], reply + got, sizeof reply - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == sizeof reply) ++delivered;
  }
  close(fds[1]);
  echo.join();
  close(fds[0]);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(state.iterations() - delivered);
}

BENCHMARK(BM_RawSocketRoundTrip)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_PageScriptAlone)->UseRealTime();
BENCHMARK(BM_PropertyGet)->UseRealTime();
BENCHMARK(BM_ThreeArgumentCall)->UseRealTime();
BENCHMARK(BM_LoopPropertyGet)->UseRealTime();
BENCHMARK(BM_LoopThreeArgumentCall)->UseRealTime();
BENCHMARK(BM_OtherFramePropertyGet)->UseRealTime();
BENCHMARK(BM_OtherFrameThreeArgumentCall)->UseRealTime();
BENCHMARK(BM_TavrixPropertyGet)->UseRealTime();
BENCHMARK(BM_TavrixTwoArgumentCall)->UseRealTime();
BENCHMARK(BM_PageLoopThousandReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
