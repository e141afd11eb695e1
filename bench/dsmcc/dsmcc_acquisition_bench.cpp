// Module acquisition: a carousel played unpaced by the simulator's file tuner through the real
// transport service, device and SI filter path to the carousel controller, every module
// mounted (a window of them at a time, as the DVB core heap holds the received blocks of a few
// large modules). In the same run, beside the headline (module bytes handed to the finaliser
// per second, each module version counted once, with the modules handed over again and the
// finaliser calls beside it): the straight read of the same TS file (its DDB payloads on the
// carousel PID copied out by a plain packet loop) and the filter path's floor (the same DDB
// sections delivered by the SI engine to a counting filter until every block was seen once),
// and memory: the DVB core heap's and the carousel pool's high-water, the pool's fallback
// blocks and the process's peak RSS growth over the run. The finaliser entry is counted
// through the bench's link with --wrap=OCModule_finalize.
// Run: build/bench/dsmcc/dsmcc_bench --benchmark_filter=ModuleAcquisition
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datastream.h"
#include "dsmcc_bench_stack.h"
#include "dsmcc_memory.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_bench_session.h"
#include "dvbcore_mem.h"
#include "mc_event.h"
#include "sdk_ini.h"
#include "sdk_module.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kPid = 0x1F0;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// What reached the finaliser entry.
struct Finalized {
  std::mutex lock;
  std::set<std::pair<uint16_t, uint8_t>> versions;
  double bytes = 0;
  int calls = 0, again = 0;
};
Finalized g_finalized;

long peakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The floor: the TS file read with read() and the DDB sections' data on the carousel PID
// copied out by a plain packet loop (a DDB section starts in a packet of its own).
double straightRead(const char *path, double *bytes) {
  const auto start = Clock::now();
  std::vector<uint8_t> file;
  const int fd = ::open(path, O_RDONLY);
  if (fd >= 0) {
    uint8_t buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) file.insert(file.end(), buffer, buffer + n);
    ::close(fd);
  }
  std::vector<uint8_t> out;
  out.reserve(file.size());
  bool inDdb = false;
  for (size_t at = 0; at + 188 <= file.size(); at += 188) {
    const uint8_t *p = &file[at];
    if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != kPid || !(p[3] & 0x10)) continue;
    size_t skip = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    if (skip >= 188) continue;
    if (p[1] & 0x40) {
      skip += 1 + p[skip];  // pointer field
      inDdb = skip < 188 && p[skip] == 0x3C;
    }
    if (inDdb && skip < 188) out.insert(out.end(), p + skip, p + 188);
  }
  *bytes = static_cast<double>(out.size());
  return msSince(start);
}

// The filter path's floor: DDB sections counted by block from the filter's placing until every
// block was seen.
struct Counter {
  std::mutex lock;
  std::set<std::pair<uint16_t, uint16_t>> blocks;
  double bytes = 0;
  Clock::time_point first{}, last{};  // first section, last new block
};
int countSection(void *owner, const uint8_t *section, int length) {
  auto *c = static_cast<Counter *>(owner);
  if (!section || length < 30 || section[0] != 0x3C) return 0;
  std::lock_guard<std::mutex> hold(c->lock);
  if (c->first == Clock::time_point{}) c->first = Clock::now();
  const auto module = static_cast<uint16_t>(section[20] << 8 | section[21]);
  const auto block = static_cast<uint16_t>(section[24] << 8 | section[25]);
  if (c->blocks.insert({module, block}).second) {
    c->bytes += length - 30;
    c->last = Clock::now();
  }
  return 0;
}

void ModuleAcquisition(benchmark::State &state, const char *stream, uint8_t tag) {
  dvbbench::Session session("dsmcc-acquisition-bench");
  if (!dsmccbench::startWithoutPrefetch(state, session)) return;
  double straightBytes = 0;
  const double straightMs = straightRead(stream, &straightBytes);
  const long rssBefore = peakRssKib();
  double acquireMs = -1, carouselBytes = 0, modules = 0, countMs = -1, countBytes = 0;
  long heapPeak = 0, poolPeak = 0, fallbackPeak = 0;
  {
    dsmccbench::CarouselStack stack(session.dir(), stream);
    if (!stack.si) state.SkipWithError(stack.error.c_str());
    std::vector<uint8_t> work(BIOP_WORK_BUFFER);
    DataStream *inflate = DataStream_new(0x4000);
    for (auto _ : state) {
      if (!stack.si) break;
      {
        std::lock_guard<std::mutex> hold(g_finalized.lock);
        g_finalized.versions.clear();
        g_finalized.bytes = 0;
        g_finalized.calls = g_finalized.again = 0;
      }
      DSMCCOCCtrl *c = stack.openMounted(tag, 0x80000000, work, inflate);
      if (!c) {
        state.SkipWithError("no controller");
        break;
      }
      Clock::time_point firstDsi{};
      bool done = false;
      const auto end = Clock::now() + std::chrono::seconds(120);
      while (!done && Clock::now() < end) {
        dvbcore_lock();
        if (firstDsi == Clock::time_point{} && c->last_dsi_time) firstDsi = Clock::now();
        if (DSMCCOCData_isRootReady(c->data)) {
          done = dsmccbench::askWindow(c) == 0 && c->module_count > 0;
        }
        heapPeak = std::max(heapPeak, dvbcore_heap_usedSize());
        poolPeak = std::max<long>(poolPeak, dsmcc_memory_used());
        fallbackPeak = std::max<long>(fallbackPeak, dsmcc_memory_fallbackBlocks());
        dvbcore_unlock();
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (done && firstDsi != Clock::time_point{}) acquireMs = msSince(firstDsi);
      dvbcore_lock();
      modules = c->module_count;
      for (int i = 0; i < c->module_count; ++i) carouselBytes += c->modules[i]->module_size;
      DSMCCOCCtrl_delete(c);
      dvbcore_unlock();
      if (!done) {
        state.SkipWithError("not every module was acquired within 120 s");
        break;
      }
      // The same sections to a counting filter on the same path.
      Counter counter;
      dvbcore_lock();
      DSMCCOCCtrl *owner = stack.open(tag, 0x80000000, work, inflate);
      if (owner && owner->block_size == 0) owner->block_size = 4066;
      const int filter = owner ? DSMCCOCCtrl_addFilter(owner, kPid, 0x3C, 0, 0, &counter, countSection, 0, 0) : -1;
      dvbcore_unlock();
      const auto placed = Clock::now();
      const auto until = placed + std::chrono::seconds(120);
      for (bool whole = false; filter > 0 && !whole && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> hold(counter.lock);
        whole = counter.bytes >= carouselBytes;
      }
      dvbcore_lock();
      if (owner) {
        if (filter > 0) DSMCCOCCtrl_removeFilter(owner, filter);
        DSMCCOCCtrl_delete(owner);
      }
      dvbcore_unlock();
      std::lock_guard<std::mutex> hold(counter.lock);
      countBytes = counter.bytes;
      if (countBytes >= carouselBytes && counter.first != Clock::time_point{})
        countMs = std::chrono::duration<double, std::milli>(counter.last - placed).count();
    }
    DataStream_delete(inflate);
  }
  std::lock_guard<std::mutex> hold(g_finalized.lock);
  const double seconds = acquireMs > 0 ? acquireMs / 1000.0 : 0;
  const double perS = seconds > 0 ? g_finalized.bytes / seconds : 0;
  const double straightPerS = straightMs > 0 ? straightBytes / (straightMs / 1000.0) : 0;
  const double countPerS = countMs > 0 ? countBytes / (countMs / 1000.0) : 0;
  state.counters["modules"] = modules;
  state.counters["carousel_module_bytes"] = carouselBytes;
  state.counters["acquire_ms"] = acquireMs;
  state.counters["finalized_bytes"] = g_finalized.bytes;
  state.counters["finalized_bytes_per_s"] = perS;
  state.counters["finalize_calls"] = g_finalized.calls;
  state.counters["modules_handed_again"] = g_finalized.again;
  state.counters["straight_ms"] = straightMs;
  state.counters["straight_bytes"] = straightBytes;
  state.counters["straight_bytes_per_s"] = straightPerS;
  state.counters["count_filter_ms"] = countMs;
  state.counters["count_filter_bytes_per_s"] = countPerS;
  state.counters["ratio_to_straight"] = straightPerS > 0 ? perS / straightPerS : 0;
  state.counters["ratio_to_count_filter"] = countPerS > 0 ? perS / countPerS : 0;
  state.counters["heap_peak_bytes"] = static_cast<double>(heapPeak);
  state.counters["pool_peak_bytes"] = static_cast<double>(poolPeak);
  state.counters["pool_fallback_blocks_peak"] = static_cast<double>(fallbackPeak);
  state.counters["rss_growth_kib"] = static_cast<double>(peakRssKib() - rssBefore);
  state.counters["heap_per_module_byte"] = carouselBytes > 0 ? heapPeak / carouselBytes : 0;
  McEventLoop_detachThread();
}

BENCHMARK_CAPTURE(ModuleAcquisition, carousel_2mib, DSMCC_BENCH_2MIB_TS, 0x0D)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ModuleAcquisition, carousel_45_modules, DSMCC_BENCH_45_MODULES_TS, 0x0C)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

extern "C" int __real_OCModule_finalize(DSMCCOCData *data, OCModule *module);

// Each module handed to the finaliser: its bytes counted once per version.
extern "C" int __wrap_OCModule_finalize(DSMCCOCData *data, OCModule *module) {
  if (module) {
    double bytes = 0;
    for (const OCDataBlock *b = module->blocks; b; b = b->next) bytes += b->length;
    std::lock_guard<std::mutex> hold(g_finalized.lock);
    ++g_finalized.calls;
    if (g_finalized.versions.insert({module->module_id, module->version}).second)
      g_finalized.bytes += bytes;
    else
      ++g_finalized.again;
  }
  return __real_OCModule_finalize(data, module);
}
