// A 200 MB file from the HTTP access tests' loopback server (http_access_server.py):
//  - BM_HttpAccess: read through the local player's HTTP access in 64 KiB reads, as the file
//    slot reads; counters "MB/s" and "cpu_ms_per_MB", the processor time of the download
//    thread ("tHP<n>", from /proc/self/task) per megabyte;
//  - BM_CurlTool: the curl tool writing the same URL to /dev/null, in the same run; its
//    counter "access_ratio" is the access's MB/s over the tool's.
// MB is 10^6 bytes; times are wall-clock.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "local_http_mgr.h"
#include "sdk_print.h"
#include "bench_smoke.h"

namespace {

namespace fs = std::filesystem;
constexpr long kSize = 200L * 1000 * 1000;

double g_accessRate = 0;

// The server over a folder holding big.bin; it prints "port pid" and ends with its parent.
struct Loopback {
  fs::path dir;
  FILE *pipe = nullptr;
  int port = 0, pid = 0;
  Loopback() {
    dir = fs::temp_directory_path() / ("http_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    std::ofstream out(dir / "big.bin", std::ios::binary);
    for (long at = 0; at < kSize; at += static_cast<long>(block.size()))
      out.write(block.data(), std::min<long>(static_cast<long>(block.size()), kSize - at));
    out.close();
    const std::string command = std::string("exec ") + BENCH_PYTHON + " " + BENCH_SERVER + " " + dir.string() + " /dev/null";
    pipe = popen(command.c_str(), "r");
    if (!pipe || std::fscanf(pipe, "%d %d", &port, &pid) != 2) port = 0;
  }
  ~Loopback() {
    if (pid > 0) kill(pid, SIGKILL);
    if (pipe) pclose(pipe);
    fs::remove_all(dir);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/file/big.bin"; }
};

Loopback &loopback() {
  static Loopback l;
  return l;
}

// User plus system time of this process's thread named `name`, in ms; -1 when none.
double threadCpuMs(const std::string &name) {
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  double ms = -1;
  while (dirent *e = readdir(d)) {
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    ms = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  closedir(d);
  return ms;
}

void BM_HttpAccess(benchmark::State &state) {
  sdk_print_setSwitch(0);
  const std::string url = loopback().url();
  double cpuMs = 0, totalSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto *me = reinterpret_cast<LocalHttpAccess *>(local_http_mgr_open(url.c_str(), "rb"));
    if (!me) {
      state.SkipWithError("open failed");
      break;
    }
    std::vector<char> block(65536);
    long total = 0;
    for (int n; (n = local_http_mgr_read(me, block.data(), static_cast<int>(block.size()))) != 0;)
      if (n > 0) total += n;
    cpuMs += threadCpuMs("tHP" + std::to_string(me->ins_id));
    local_http_mgr_close(me);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    totalSeconds += s;
    state.SetIterationTime(s);
    if (total != kSize) state.SkipWithError("short body");
  }
  state.counters["MB/s"] = benchmark::Counter(kSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cpu_ms_per_MB"] = cpuMs / static_cast<double>(state.iterations()) / (kSize / 1e6);
  g_accessRate = kSize / 1e6 * static_cast<double>(state.iterations()) / totalSeconds;
}

void BM_CurlTool(benchmark::State &state) {
  const std::string command = std::string(BENCH_CURL) + " -s -f -o /dev/null " + loopback().url();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds += s;
    state.SetIterationTime(s);
  }
  state.counters["MB/s"] = benchmark::Counter(kSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  const double curlRate = kSize / 1e6 * static_cast<double>(state.iterations()) / seconds;
  if (g_accessRate > 0) state.counters["access_ratio"] = g_accessRate / curlRate;
}

BENCHMARK(BM_HttpAccess)->UseManualTime()->Iterations(benchCount(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool)->UseManualTime()->Iterations(benchCount(3))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
