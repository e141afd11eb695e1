// Download throughput from the loopback HTTP server (network/transport/tests):
//  - BM_TransportOneSession: one 64 MB body through one transport session (notices on this
//    thread's loop, the body collected in the session's data stream);
//  - BM_TransportSixteenSessions: 16 sessions of 10 MB at once;
//  - BM_CurlTool*: the curl tool writing the same URLs to /dev/null, in the same run.
// Counter "MB/s": megabytes (10^6 bytes) per wall-clock second. The transport's 10 ms timer
// runs once per pass of "sdk-timer" (every 20 ms), which caps how often libcurl is driven.
#include "mc_event.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "sdk_timer.h"
#include "transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include "bench_smoke.h"

extern char **environ;

namespace {

// The one session's body stays under the transport's ceiling of a body (64 MiB); a smoke run
// takes 4 MB and 16 x 1 MB.
const long kBig = benchSize(64L * 1000 * 1000, 4L * 1000 * 1000);
const long kEach = benchSize(10L * 1000 * 1000, 1L * 1000 * 1000);
constexpr int kSessions = 16;

struct Server {
  pid_t pid = -1;
  int port = 0;
  Server() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char *argv[] = {const_cast<char *>(BENCH_PYTHON), const_cast<char *>(BENCH_SERVER), nullptr};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port = line.empty() ? 0 : std::atoi(line.c_str());
  }
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string url(long size) const { return "http://127.0.0.1:" + std::to_string(port) + "/big?size=" + std::to_string(size); }
};

Server &server() {
  static Server s;
  return s;
}

struct Module {
  Module() {
    sdk_ini_initialize();
    sdk_modBridge_initialize();
    event_manager_initialize(nullptr, nullptr, nullptr);
    sdk_timer_init();
    transport_initialize();
    transport_start();
  }
};

struct Run {
  int loop = 0;
  int left = 0;
  long bytes = 0;
  bool failed = false;
};

int notify(void *user, TransportSession *s, int code, uintptr_t, uintptr_t) {
  auto *run = static_cast<Run *>(user);
  if (code == TRANS_MSG_REQ_RECV) return 0;
  DataStream *data = nullptr;
  transport_get_value(s, TRANS_VALUE_DATA_STREAM, &data);
  if (code == TRANS_MSG_REQ_DONE && data) run->bytes += DataStream_getTotalSize(data);
  if (code == TRANS_MSG_REQ_ERR) run->failed = true;
  transport_close(s);
  if (--run->left == 0) McEventLoop_postQuit(run->loop, 0);
  return 0;
}

void throughSessions(benchmark::State &state, int count, long size) {
  static Module module;
  const std::string url = server().url(size);
  for (auto _ : state) {
    // Closed sessions give their transfer slots back at the next tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Run run;
    run.loop = McEventLoop_attachThread();
    run.left = count;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      TransportRequest r{};
      r.url = url.c_str();
      r.user = &run;
      r.notify = notify;
      transport_open_new(&r);
    }
    McEventLoop_run();
    McEventLoop_detachThread();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (run.failed || run.bytes != count * size) state.SkipWithError("a session failed");
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(count) * size / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void throughCurlTool(benchmark::State &state, int count, long size) {
  const std::string url = server().url(size);
  std::string command = std::string(BENCH_CURL) + " -s -f --no-progress-meter" + (count > 1 ? " --parallel --parallel-max 16" : "");
  for (int i = 0; i < count; ++i) command += " -o /dev/null " + url;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(count) * size / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TransportOneSession(benchmark::State &state) { throughSessions(state, 1, kBig); }
void BM_CurlToolOne(benchmark::State &state) { throughCurlTool(state, 1, kBig); }
void BM_TransportSixteenSessions(benchmark::State &state) { throughSessions(state, kSessions, kEach); }
void BM_CurlToolSixteen(benchmark::State &state) { throughCurlTool(state, kSessions, kEach); }

BENCHMARK(BM_TransportOneSession)->UseManualTime()->Iterations(benchCount(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlToolOne)->UseManualTime()->Iterations(benchCount(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransportSixteenSessions)->UseManualTime()->Iterations(benchCount(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlToolSixteen)->UseManualTime()->Iterations(benchCount(3))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
