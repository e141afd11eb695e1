// The HLS downloads on loopback, from the downloads' test server (hls_server.py, an
// http.server subclass), each beside a reference client in the same run:
//  - BM_SegmentStream: 200 segments of 2 MB through one segment download, switched (8217)
//    after each is complete and read out; counters "MB/s", "losses" (segments whose bytes
//    came short), "retries" (requests beyond one a segment, failures);
//  - BM_PythonSegments: python3's urllib fetching the same 200 URLs; "ratio" is the segment
//    download's MB/s over urllib's;
//  - BM_ListStartup: a 500-entry list from open to the parsed segment queue;
//  - BM_PythonListStartup: python3's own fetch and split of the same list; "ratio" is python's
//    time over the list download's (above 1: the download is faster);
//  - BM_TwentySegments, BM_CurlTwentySegments: twenty 2 MB segments back to back through one
//    segment download, and curl -o /dev/null of the same URLs; "ratio" ours over curl's;
//  - BM_ListBody, BM_CurlListBody: one 20 MB list-sized body through the list download, and
//    curl of it; "ratio" ours over curl's.
// MB is 10^6 bytes; times are wall-clock; one run of each.
#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "m3u_http_mgr.h"
#include "m3u_list_download.h"
#include "m3u_list_parser.h"
#include "sdk_os.h"
#include "sdk_print.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr long kSegment = 2L * 1000 * 1000;
constexpr long kListBody = 20L * 1000 * 1000;
constexpr int kSegments = 200;

// The test server over a folder holding seg.ts (2 MB), body.m3u8 (20 MB) and list.m3u8 (500
// entries), all written at start; the server's first line is "port pid", and it goes with
// this process.
class Loopback {
 public:
  Loopback() : dir_(fs::temp_directory_path() / ("hls_bench_" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    fill("seg.ts", kSegment);
    fill("body.m3u8", kListBody);
    std::string list = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n";
    for (int i = 1; i <= 500; ++i) list += "#EXTINF:2.000000,\nsegment_" + std::to_string(i) + ".ts\n";
    std::ofstream(dir_ / "list.m3u8", std::ios::binary) << list;
    server_ = popen(("exec " + std::string(BENCH_PYTHON) + " " + BENCH_SERVER + " " + dir_.string() + " " +
                     (dir_ / "requests.log").string())
                        .c_str(),
                    "r");
    if (!server_ || std::fscanf(server_, "%d %d", &port_, &pid_) != 2) port_ = 0;
  }
  ~Loopback() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    if (server_) pclose(server_);
    fs::remove_all(dir_);
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string segment(int i) const { return url("/seg.ts?n=" + std::to_string(i)); }
  // GET requests the server has logged.
  int requests() const {
    std::ifstream in(dir_ / "requests.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("GET ", 0) == 0;
    return n;
  }

 private:
  void fill(const char *name, long size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  fs::path dir_;
  FILE *server_ = nullptr;
  int port_ = 0, pid_ = 0;
};

Loopback &loopback() {
  static Loopback l;
  return l;
}

double g_rate[4] = {};  // MB/s or seconds of the measured side of each pair
enum { kStream, kList, kTwenty, kBody };

int failures = 0;
int countFailure(void *, int kind, uintptr_t, uintptr_t) {
  if (kind == LOCAL_HTTP_EVENT_FAILED) __atomic_add_fetch(&failures, 1, __ATOMIC_RELAXED);
  return 0;
}

uint32_t control(LocalHttpAccess *me, int code, bool list) {
  uint32_t v = 0;
  if (list)
    m3u_list_download_ioctl(me, code, &v);
  else
    m3u_http_mgr_ioctl(me, code, &v);
  return v;
}

// A list download with the failure counter as its owner.
M3uListDownload *openList(const std::string &url) {
  M3uListDownload *me = m3u_list_download_open(url.c_str(), "rb");
  if (me) {
    m3u_list_download_ioctl(me, LOCAL_HTTP_IOCTL_SET_USER, &failures);
    m3u_list_download_ioctl(me, LOCAL_HTTP_IOCTL_SET_CALLBACK, reinterpret_cast<void *>(&countFailure));
  }
  return me;
}

// Reads the current segment out until its end; the bytes read.
long drain(M3uHttpMgr *me) {
  static std::vector<char> block(65536);
  long total = 0;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    const int n = m3u_http_mgr_read(me, block.data(), static_cast<int>(block.size()));
    if (n == 0) break;
    if (n > 0) total += n;
  }
  return total;
}

// `count` segments through one segment download: seconds, and the segments that came short.
double streamSegments(int count, int *losses) {
  const auto start = Clock::now();
  M3uHttpMgr *me = m3u_http_mgr_open(loopback().segment(0).c_str(), "rb");
  if (!me) return -1;
  m3u_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_SET_USER, &failures);
  m3u_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_SET_CALLBACK, reinterpret_cast<void *>(&countFailure));
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      const std::string next = loopback().segment(i);
      m3u_http_mgr_ioctl(me, LOCAL_HTTP_IOCTL_NEW_URL, const_cast<char *>(next.c_str()));
    }
    if (drain(me) != kSegment) ++*losses;
  }
  m3u_http_mgr_close(me);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a shell command; its standard output.
std::string run(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

std::string pythonUrls(int count) {
  std::string urls;
  for (int i = 0; i < count; ++i) urls += " " + loopback().segment(i);
  return urls;
}

void BM_SegmentStream(benchmark::State &state) {
  sdk_print_setSwitch(0);
  int losses = 0;
  const int before = loopback().requests();
  failures = 0;
  for (auto _ : state) {
    const double s = streamSegments(kSegments, &losses);
    if (s < 0) state.SkipWithError("open failed");
    state.SetIterationTime(s);
    g_rate[kStream] = kSegments * kSegment / 1e6 / s;
  }
  state.counters["MB/s"] = g_rate[kStream];
  state.counters["losses"] = losses;
  state.counters["retries"] = loopback().requests() - before - kSegments + failures;
}

void BM_PythonSegments(benchmark::State &state) {
  const std::string script =
      "import sys,time,urllib.request\n"
      "t=time.monotonic()\n"
      "for u in sys.argv[1:]:\n"
      "    urllib.request.urlopen(u).read()\n"
      "print(time.monotonic()-t)\n";
  for (auto _ : state) {
    const double s = std::atof(run(std::string(BENCH_PYTHON) + " -c '" + script + "'" + pythonUrls(kSegments)).c_str());
    if (s <= 0) state.SkipWithError("python failed");
    state.SetIterationTime(s);
    state.counters["MB/s"] = kSegments * kSegment / 1e6 / s;
    if (g_rate[kStream] > 0) state.counters["ratio"] = g_rate[kStream] / (kSegments * kSegment / 1e6 / s);
  }
}

// One timed run of a list download per iteration: open, `take` the list (false when it went
// wrong), close; the seconds of the last run.
template <typename Take>
double timeLists(benchmark::State &state, const std::string &url, Take take) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    M3uListDownload *me = openList(url);
    const bool ok = me && take(me);
    if (me) m3u_list_download_close(me);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) state.SkipWithError("list not taken");
    state.SetIterationTime(seconds);
  }
  return seconds;
}

void BM_ListStartup(benchmark::State &state) {
  const std::string url = loopback().url("/list.m3u8");
  g_rate[kList] = timeLists(state, url, [&](M3uListDownload *me) {
    while (control(me, LOCAL_HTTP_IOCTL_COMPLETE, true) != 1) sdk_os_sleep(1);
    std::string text(control(me, LOCAL_HTTP_IOCTL_BUFFERED, true), '\0');
    for (size_t got = 0; got < text.size();) {
      const int n = m3u_list_download_read(me, text.data() + got, static_cast<int>(text.size() - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    M3uPlaylist pl{};
    m3u_list_parser_init(&pl);
    const int parsed = m3u_list_parser_parse(&pl, text.data(), static_cast<int>(text.size()), url.c_str());
    int queued = 0;
    for (const M3uSlice *q = pl.queue; q; q = q->next) ++queued;
    m3u_list_parser_free(&pl);
    return parsed == 0 && queued == 500;
  });
}

void BM_PythonListStartup(benchmark::State &state) {
  const std::string script =
      "import sys,time,urllib.request\n"
      "t=time.monotonic()\n"
      "lines=urllib.request.urlopen(sys.argv[1]).read().decode().splitlines()\n"
      "q=[sys.argv[1].rsplit(\"/\",1)[0]+\"/\"+l for l in lines if l and not l.startswith(\"#\")]\n"
      "assert len(q)==500\n"
      "print(time.monotonic()-t)\n";
  for (auto _ : state) {
    const double s = std::atof(run(std::string(BENCH_PYTHON) + " -c '" + script + "' " + loopback().url("/list.m3u8")).c_str());
    if (s <= 0) state.SkipWithError("python failed");
    state.SetIterationTime(s);
    if (g_rate[kList] > 0) state.counters["ratio"] = s / g_rate[kList];
  }
}

void BM_TwentySegments(benchmark::State &state) {
  int losses = 0;
  for (auto _ : state) {
    const double s = streamSegments(20, &losses);
    if (s < 0) state.SkipWithError("open failed");
    state.SetIterationTime(s);
    g_rate[kTwenty] = 20 * kSegment / 1e6 / s;
  }
  state.counters["MB/s"] = g_rate[kTwenty];
  state.counters["losses"] = losses;
}

double curlSeconds(const std::string &urls, int count) {
  std::string outputs;
  for (int i = 0; i < count; ++i) outputs += " -o /dev/null";
  const auto start = Clock::now();
  if (std::system((std::string(BENCH_CURL) + " -s -f" + outputs + urls).c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CurlTwentySegments(benchmark::State &state) {
  for (auto _ : state) {
    const double s = curlSeconds(pythonUrls(20), 20);
    if (s <= 0) state.SkipWithError("curl failed");
    state.SetIterationTime(s);
    state.counters["MB/s"] = 20 * kSegment / 1e6 / s;
    if (g_rate[kTwenty] > 0) state.counters["ratio"] = g_rate[kTwenty] / (20 * kSegment / 1e6 / s);
  }
}

void BM_ListBody(benchmark::State &state) {
  const double seconds = timeLists(state, loopback().url("/body.m3u8"), [](M3uListDownload *me) {
    std::vector<char> block(65536);
    long total = 0;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end) {
      const int n = m3u_list_download_read(me, block.data(), static_cast<int>(block.size()));
      if (n == 0) break;
      if (n > 0) total += n;
    }
    return total == kListBody;
  });
  g_rate[kBody] = kListBody / 1e6 / seconds;
  state.counters["MB/s"] = g_rate[kBody];
}

void BM_CurlListBody(benchmark::State &state) {
  for (auto _ : state) {
    const double s = curlSeconds(" " + loopback().url("/body.m3u8"), 1);
    if (s <= 0) state.SkipWithError("curl failed");
    state.SetIterationTime(s);
    state.counters["MB/s"] = kListBody / 1e6 / s;
    if (g_rate[kBody] > 0) state.counters["ratio"] = g_rate[kBody] / (kListBody / 1e6 / s);
  }
}

BENCHMARK(BM_SegmentStream)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonSegments)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListStartup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonListStartup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentySegments)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTwentySegments)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBody)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlListBody)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
