// The local player beside independent tools, per container file (given on the command line,
// each 2 minutes long; run_localav_bench.sh makes them with ffmpeg and runs the tools on the
// same files):
//  - open: local_avplayer_open (probe, the format player's create and its stream
//    information), median of 10, in ms;
//  - deliver: the format player's whole-file delivery (block_getdata to the end, the work the
//    player's work thread does besides pushing to the decoders), processor seconds of this
//    thread per second of the file;
//  - memory: the resident set's growth from before the open to the end of the delivery, KiB
//    (after the ten opens, so memory the library keeps between opens is not counted again).
// One line per file: "<file> open_ms=<m> deliver_cpu_per_s=<c> rss_kib=<k> blocks=<n>".
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "local_avplayer.h"
#include "local_player_mgr.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_print.h"

namespace {

namespace fs = std::filesystem;

int quiet(void *, int, int, int) { return 0; }

double threadCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_THREAD, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

long rssKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  // The files' folder is the file root; the player reads them as /<name>.
  const fs::path root = fs::absolute(argv[1]).parent_path();
  std::ofstream(root / "config.ini") << "debug-libvod-level = 7\n";
  fs::current_path(root);
  sdk_print_setSwitch(getenv("LOCALAV_BENCH_LOG") != nullptr);
  if (sdk_ini_initialize() != 1 || McFileSys_setRoot(root.c_str()) != 1) {
    std::fprintf(stderr, "no configuration or file root\n");
    return 1;
  }
  local_player_mgr_new();
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string url = "file:///" + fs::path(argv[i]).filename().string();
    std::vector<double> opens;
    for (int round = 0; round < 10; ++round) {
      const auto began = std::chrono::steady_clock::now();
      LocalAvInstance *me = local_avplayer_open(url.c_str(), nullptr, quiet);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
      if (!me) break;
      opens.push_back(took.count());
      local_avplayer_close(me);
    }
    if (opens.size() < 10) {
      std::printf("%s open failed\n", argv[i]);
      ++failed;
      continue;
    }
    std::sort(opens.begin(), opens.end());
    const long rssBefore = rssKib();
    LocalAvInstance *me = local_avplayer_open(url.c_str(), nullptr, quiet);
    LocalAvPlayer &p = me->base;
    if (p.fmt.setspeed) p.fmt.setspeed(p.handle, 1);  // as play does
    const double cpuBefore = threadCpuSeconds();
    long blocks = 0;
    for (long call = 0; call < 50000000L && p.fmt.block_getdata; ++call) {
      LocalMediaBlock *b = p.fmt.block_getdata(p.handle);
      if (b && b->length > 0) {
        ++blocks;
        b->length = 0;  // taken, as a push takes it
        continue;
      }
      int32_t end = 0;
      if (p.fmt.ioctl) p.fmt.ioctl(p.handle, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
      if (end) break;
    }
    const double cpu = threadCpuSeconds() - cpuBefore;
    const long rss = rssKib() - rssBefore;
    const double seconds = p.avinfo.duration / 1000.0;
    std::printf("%s open_ms=%.3f deliver_cpu_per_s=%.6f rss_kib=%ld blocks=%ld duration_s=%.1f\n", argv[i],
                opens[opens.size() / 2], seconds > 0 ? cpu / seconds : 0.0, rss, blocks, seconds);
    local_avplayer_close(me);
  }
  local_player_mgr_delete(LOCAL_PLAYER_MGR_TOKEN);
  return failed ? 1 : 0;
}
