// oc-fetch [--log] [--timeout S] URL FILE.ts...
// oc-fetch [--log] [--timeout S] [--stats] --all URL DIR FILE.ts...
//
// Runs the DVB core in this process as the box does, with no page, over the simulator's file
// tuner on the given files (each tuned at the frequency in its name, "chan_259.ts" at 259 MHz;
// the first on the main frequency), posts an automatic search (the PMTs that announce object
// carousels are read during it, and the carousels opened), takes its result and then reads
// carousel files through the carousel file server only (dsmcc_server_start, send, poll, recv,
// close), as the engine's "dvb" scheme does:
//   URL                one "dvb://" file, written to standard output;
//   --all URL DIR      every file of the carousel of URL, once its directories are all known,
//                      written below DIR (created when missing) by its path in the carousel.
// Standard error logs the steps and each file fetched; --log adds the DVB core's own log.
// --timeout bounds the whole run (120 s by default). --stats (with --all) prints one JSON line
// to standard output: ms from the carousel's first DSI to the last file written, the files and
// bytes written, the DVB core heap's and the carousel pool's high-water, and the floor: the ms
// the file tuner takes to deliver the first file's bytes once (one carousel cycle when the
// carousel goes out once per loop of the file), at the rate it delivered them between the
// first DSI and the last file of the same run.
// Exit status: 0 every file fetched; 1 a file missing or not fetched (each named on standard
// error), the search not finished or the carousel not found in time; 2 bad input (a missing
// file, a name without a frequency, a file that is not a TS, a URL that is not "dvb://").
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dsmcc.h"
#include "dsmcc_file.h"
#include "dsmcc_manager.h"
#include "dsmcc_memory.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvb_search.h"
#include "dvbc_neighbours.h"
#include "dvb_service_play.h"
#include "dvb_si.h"
#include "dvbc_device.h"
#include "dvbc_search.h"
#include "dvbc_shell.h"
#include "dvbcore_mem.h"
#include "dvbsi_rig.h"
#include "oc_rig.h"
#include "mc_file.h"
#include "module_dvb.h"
#include "sdk_ffs.h"
#include "wbx_file_tuner.h"
#include "wbx_nvram.h"
#include "wbx_transport.h"
#include "wbx_tuner_factories.h"
#include "wbx_windevice.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBadInput = 2;
constexpr int kPiece = 16 * 1024;
constexpr int kMaxDepth = 32;

int usage() {
  std::fprintf(stderr,
               "usage: oc-fetch [--log] [--timeout S] URL FILE.ts...\n"
               "       oc-fetch [--log] [--timeout S] [--stats] --all URL DIR FILE.ts...\n");
  return kBadInput;
}

bool looksLikeTs(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char b[3 * 204] = {};
  in.read(reinterpret_cast<char *>(b), sizeof b);
  const auto got = static_cast<size_t>(in.gcount());
  for (size_t size : {size_t{188}, size_t{204}})
    if (got >= size * 2 + 1 && b[0] == 0x47 && b[size] == 0x47 && b[2 * size] == 0x47) return true;
  return false;
}

// What --stats counts. The heap and pool are sampled at each poll (every 5 ms) under the dvbcore
// lock.
struct Stats {
  bool on = false;
  Clock::time_point firstDsi{}, lastFile{};
  bool dsiSeen = false;
  long heapPeak = 0, poolPeak = 0;
  size_t files = 0, bytes = 0;
  // The file tuner's bytes taken by the demultiplexer (its reader thread adds them), and the
  // count at the first DSI and at the last file written.
  std::atomic<uint64_t> tunerBytes{0};
  uint64_t tunerAtDsi = 0, tunerAtLastFile = 0;
  uintmax_t cycleBytes = 0;  // the first file's size
} g_stats;

// The file tuner of a --stats run: the simulator's own, its bursts counted.
void countBurst(void *, WbxFileTuner::Pace what, size_t value) {
  if (what == WbxFileTuner::Pace::Burst) g_stats.tunerBytes += value;
}
WbxTuner *countedFileTuner(const WbxTunerConstruct *record) {
  WbxTuner *tuner = WbxTunerFactory_createFile(record);
  if (auto *file = dynamic_cast<WbxFileTuner *>(tuner)) file->setPaceObserver(countBurst, nullptr);
  return tuner;
}
void destroyCountedFileTuner(WbxTuner *tuner) { delete tuner; }

// Called with the dvbcore lock held: samples the high-waters and notes the carousel's first DSI.
void sample(const std::string &url) {
  if (!g_stats.on) return;
  g_stats.heapPeak = std::max(g_stats.heapPeak, dvbcore_heap_usedSize());
  g_stats.poolPeak = std::max<long>(g_stats.poolPeak, dsmcc_memory_used());
  if (g_stats.dsiSeen) return;
  DvbDevice_lock();
  auto *c = static_cast<DSMCCOCCtrl *>(DSMCCManager_getObjectCarouselByURL(url.c_str()));
  if (c && c->root_transaction && !g_stats.dsiSeen) {
    g_stats.dsiSeen = true;
    g_stats.firstDsi = Clock::now();
    g_stats.tunerAtDsi = g_stats.tunerBytes;
  }
  DvbDevice_unlock();
}

void sampleLocked(const std::string &url) {
  if (!g_stats.on) return;
  dvbcore_lock();
  sample(url);
  dvbcore_unlock();
}

// One file through the server: the bytes, or false (with the poll's answer in *answer) when it
// did not become ready before `deadline`.
bool fetch(const std::string &url, std::string *out, int *answer, Clock::time_point deadline) {
  *answer = 0;
  const int fd = dsmcc_server_start(url.c_str(), 0, 0);
  if (fd <= 0) {
    *answer = -1;
    return false;
  }
  // The send's answer is the cache file's descriptor when the file is there already, else -1:
  // the polls tell.
  dsmcc_server_send(fd, url.c_str(), static_cast<int>(url.size()));
  while ((*answer = dsmcc_server_poll(fd)) == 0 && Clock::now() < deadline) {
    sampleLocked(url);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool ok = *answer > 0;
  if (ok) {
    std::vector<char> buffer(kPiece);
    int n = 0;
    while ((n = dsmcc_server_recv(fd, buffer.data(), kPiece)) > 0) out->append(buffer.data(), static_cast<size_t>(n));
    ok = n == 0;
    if (n < 0) *answer = n;
  }
  dsmcc_server_close(fd);
  return ok;
}

// A binding name that can be a path component below DIR: no separator, no "." or "..", no
// control character.
bool plainName(const char *name) {
  if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char *c = name; *c; ++c)
    if (*c == '/' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) return false;
  return true;
}

// The files of the carousel's tree below `dir`, as paths from the root; names that cannot be
// paths go to `refused`.
void listFiles(const OCDir *dir, const std::string &at, int depth, std::vector<std::string> *paths,
               std::vector<std::string> *refused) {
  if (depth > kMaxDepth) return;
  for (const OCFile *f = dir->firstFile; f; f = f->nextSibling) {
    if (plainName(f->name))
      paths->push_back(at + f->name);
    else
      refused->push_back(at + (f->name ? f->name : ""));
  }
  for (const OCDir *sub = dir->firstSubdir; sub; sub = sub->nextSibling) {
    if (sub == dir) continue;
    if (!plainName(sub->name)) {
      refused->push_back(at + (sub->name ? sub->name : "") + "/");
      continue;
    }
    listFiles(sub, at + sub->name + "/", depth + 1, paths, refused);
  }
}

// The carousel of `url` with every directory known: its file paths (false at the deadline).
bool carouselFiles(const std::string &url, std::vector<std::string> *paths, std::vector<std::string> *refused,
                   Clock::time_point deadline) {
  for (;;) {
    bool ready = false;
    dvbcore_lock();
    sample(url);
    DvbDevice_lock();
    auto *c = static_cast<DSMCCOCCtrl *>(DSMCCManager_getObjectCarouselByURL(url.c_str()));
    if (c && c->data && DSMCCOCData_isPathReady(c->data) && c->data->numGateways > 0 && c->data->gateways[0]) {
      listFiles(c->data->gateways[0], "", 0, paths, refused);
      ready = true;
    }
    DvbDevice_unlock();
    dvbcore_unlock();
    if (ready) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The carousel's base URL ("dvb://ids/" from "dvb://ids/any/path").
std::string baseOf(const std::string &url) {
  const size_t slash = url.find('/', std::strlen("dvb://"));
  return slash == std::string::npos ? url + "/" : url.substr(0, slash + 1);
}

long msBetween(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

void printStats() {
  const long fetchMs = g_stats.dsiSeen ? msBetween(g_stats.firstDsi, g_stats.lastFile) : -1L;
  const uint64_t delivered = g_stats.tunerAtLastFile - g_stats.tunerAtDsi;
  // -1 when the tuner delivered nothing between the two (not counted).
  const long floorMs = fetchMs >= 0 && delivered > 0 && g_stats.tunerAtLastFile >= g_stats.tunerAtDsi
                           ? static_cast<long>(static_cast<double>(g_stats.cycleBytes) * static_cast<double>(fetchMs) /
                                               static_cast<double>(delivered) + 0.5)
                           : -1L;
  std::printf("{\"first_dsi_to_last_file_ms\": %ld, \"files\": %zu, \"bytes\": %zu, \"heap_peak_bytes\": %ld, "
              "\"pool_peak_bytes\": %ld, \"tuner_bytes\": %llu, \"tuner_cycle_ms\": %ld}\n",
              fetchMs, g_stats.files, g_stats.bytes, g_stats.heapPeak, g_stats.poolPeak,
              static_cast<unsigned long long>(delivered), floorMs);
  std::fflush(stdout);
}

int fetchAll(const std::string &url, const fs::path &dir, Clock::time_point deadline) {
  // The first request mounts the carousel (its root module and the smallest ones).
  std::string root;
  int answer = 0;
  fetch(baseOf(url), &root, &answer, deadline);
  std::vector<std::string> paths, refused;
  if (!carouselFiles(url, &paths, &refused, deadline)) {
    std::fprintf(stderr, "oc-fetch: %s: the carousel's directories were not all known in time\n", url.c_str());
    return 1;
  }
  std::sort(paths.begin(), paths.end());
  std::fprintf(stderr, "oc-fetch: %zu files in the carousel\n", paths.size());
  int failed = 0;
  for (const std::string &name : refused) {
    std::fprintf(stderr, "oc-fetch: %s: a name that is no path, not written\n", name.c_str());
    ++failed;
  }
  for (const std::string &path : paths) {
    std::string bytes;
    if (!fetch(baseOf(url) + path, &bytes, &answer, deadline)) {
      std::fprintf(stderr, "oc-fetch: %s: not fetched (%d)\n", path.c_str(), answer);
      ++failed;
      continue;
    }
    const fs::path to = dir / path;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "oc-fetch: %s: cannot be written\n", to.c_str());
      ++failed;
      continue;
    }
    std::fprintf(stderr, "oc-fetch: %s %zu bytes\n", path.c_str(), bytes.size());
    g_stats.lastFile = Clock::now();
    g_stats.tunerAtLastFile = g_stats.tunerBytes;
    ++g_stats.files;
    g_stats.bytes += bytes.size();
  }
  if (g_stats.on) printStats();
  return failed == 0 ? 0 : 1;
}

int fetchOne(const std::string &url, Clock::time_point deadline) {
  std::string bytes;
  int answer = 0;
  if (!fetch(url, &bytes, &answer, deadline)) {
    std::fprintf(stderr, "oc-fetch: %s: %s\n", url.c_str(), answer < 0 ? "no such file" : "not fetched in time");
    return 1;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "oc-fetch: %s %zu bytes\n", url.c_str(), bytes.size());
  return 0;
}

struct Options {
  bool log = false;
  bool all = false;
  int timeoutS = 120;
  std::string url;
  fs::path dir;
  std::vector<std::pair<uint32_t, std::string>> channels;
};

int run(const Options &o) {
  const auto deadline = Clock::now() + std::chrono::seconds(o.timeoutS);
  std::error_code tmpError;
  std::string tmpl = (fs::temp_directory_path(tmpError) / "oc-fetch-XXXXXX").string();
  if (tmpError || !mkdtemp(tmpl.data())) return 1;
  const fs::path home = tmpl;
  if (g_stats.on) {
    std::error_code sizeError;
    g_stats.cycleBytes = fs::file_size(o.channels.front().second, sizeError);
    WbxTransport_setTunerFactory(WBX_DEVICE_FILELIST, countedFileTuner, destroyCountedFileTuner);
  }
  int status = 1;
  {
    ocrig::Rig rig;
    ocrig::Options options;
    options.home = home;
    options.dvbConfig = OC_FETCH_CONF;
    options.channels = o.channels;
    options.log = o.log;
    options.deadline = deadline;
    std::string error;
    if (!rig.start(options, &error))
      std::fprintf(stderr, "oc-fetch: %s\n", error.c_str());
    else
      status = o.all ? fetchAll(o.url, o.dir, deadline) : fetchOne(o.url, deadline);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--log") {
      o.log = true;
    } else if (a == "--all") {
      o.all = true;
    } else if (a == "--stats") {
      g_stats.on = true;
    } else if (a == "--timeout" && i + 1 < argc) {
      o.timeoutS = std::atoi(argv[++i]);
      if (o.timeoutS <= 0 || o.timeoutS > 3600) return usage();
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      rest.push_back(a);
    }
  }
  const size_t files = o.all ? 2 : 1;
  if (rest.size() <= files || (g_stats.on && !o.all)) return usage();
  o.url = rest[0];
  if (o.url.rfind("dvb://", 0) != 0 || o.url.size() <= std::strlen("dvb://") || o.url.size() > 2048) {
    std::fprintf(stderr, "oc-fetch: %s: not a \"dvb://\" URL\n", o.url.c_str());
    return kBadInput;
  }
  if (o.all) o.dir = fs::absolute(rest[1]);
  for (size_t i = files; i < rest.size(); ++i) {
    const fs::path file = fs::absolute(rest[i]);
    const uint32_t mhz = dvbsirig::frequencyOfName(file.string());
    if (!fs::is_regular_file(file) || mhz == 0 || !looksLikeTs(file)) {
      std::fprintf(stderr, "oc-fetch: %s: %s\n", rest[i].c_str(),
                   !fs::is_regular_file(file) ? "no such file" : mhz == 0 ? "no frequency in its name" : "not a TS");
      return kBadInput;
    }
    o.channels.emplace_back(mhz, file.string());
  }
  if (o.all) {
    std::error_code ec;
    fs::create_directories(o.dir, ec);
    if (!fs::is_directory(o.dir)) {
      std::fprintf(stderr, "oc-fetch: %s: cannot be made a folder\n", o.dir.c_str());
      return kBadInput;
    }
  }
  return run(o);
}
