// Carousel to cache: a 2 MiB carousel of 200 files, half of it in compressed modules (made by
// the section writer at build time), played unpaced by the simulator's file tuner through the
// real SI engine and the carousel controller into a RAM-mode carousel cache file system. The
// controller mounts the root; once it is known every module is asked for, and the run ends when
// every module is finalised. Counters: ms from the first DSI to the last module finalised
// (cache_ms), file bytes stored and module bytes finalised per second, the DVB core heap's,
// the carousel pool's and the process's peak use; beside them the floor in the same run: the
// carousel PID's payloads copied out of the same TS file (straight_ms) and the ratio. The
// driver script bench/dsmcc/carousel_to_cache.sh times the reference reader's extraction of the
// same file around it.
// Run: build/bench/dsmcc/dsmcc_bench --benchmark_filter=CarouselToCache
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "datastream.h"
#include "dsmcc_bench_stack.h"
#include "dsmcc_memory.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_bench_session.h"
#include "dvb_nit.h"
#include "dvb_si.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbsi_parts.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "mc_file.h"
#include "module_dvb.h"
#include "sdk_ffs.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kPid = 0x1F0;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The floor: the carousel PID's payloads of the TS file copied into one buffer.
double straightRead(const std::string &path, long *bytes) {
  const auto start = Clock::now();
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> out;
  out.reserve(file.size());
  for (size_t at = 0; at + 188 <= file.size(); at += 188) {
    const uint8_t *p = &file[at];
    if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != kPid || !(p[3] & 0x10)) continue;
    const size_t skip = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    if (skip < 188) out.insert(out.end(), p + skip, p + 188);
  }
  *bytes = static_cast<long>(out.size());
  return msSince(start);
}

// Bytes of the ready files below a directory.
long storedBytes(const OCDir *dir, int depth = 0) {
  long n = 0;
  for (const OCFile *f = dir->firstFile; f; f = f->nextSibling)
    if (f->flags & OCFILE_READY) n += f->size;
  for (const OCDir *d = dir->firstSubdir; d && depth < 32; d = d->nextSibling) n += storedBytes(d, depth + 1);
  return n;
}

bool everyModuleReady(const DSMCCOCCtrl *c) {
  if (c->module_count <= 0) return false;
  for (int i = 0; i < c->module_count; ++i)
    if (!(c->modules[i]->flags & OC_MODULE_FLAG_READY)) return false;
  return true;
}

void CarouselToCache(benchmark::State &state) {
  dvbbench::Session session("dsmcc-cache-bench");
  if (!dsmccbench::startWithoutPrefetch(state, session)) return;
  long payload = 0;
  const double straight = straightRead(DSMCC_BENCH_CAROUSEL_TS, &payload);
  double cacheMs = -1, fileBytes = 0, moduleBytes = 0, files = 0;
  long heapPeak = 0, poolPeak = 0;
  {
    dsmccbench::CarouselStack stack(session.dir(), DSMCC_BENCH_CAROUSEL_TS);
    if (stack.si) {
      std::vector<uint8_t> work(BIOP_WORK_BUFFER);
      DataStream *inflate = DataStream_new(0x4000);
      for (auto _ : state) {
        DSMCCOCCtrl *c = stack.openMounted(0x0D, 0x80000000, work, inflate);
        if (!c) {
          state.SkipWithError("no controller");
          break;
        }
        Clock::time_point firstDsi{};
        bool asked = false, done = false;
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (!done && Clock::now() < end) {
          dvbcore_lock();
          if (firstDsi == Clock::time_point{} && c->last_dsi_time) firstDsi = Clock::now();
          // Once the root is known the other modules are asked for, a window of them at a time:
          // received modules wait in the DVB core heap until they are finalised.
          if (DSMCCOCData_isRootReady(c->data)) {
            dsmccbench::askWindow(c);
            asked = true;
          }
          done = asked && everyModuleReady(c);
          heapPeak = std::max(heapPeak, dvbcore_heap_usedSize());
          poolPeak = std::max<long>(poolPeak, dsmcc_memory_used());
          dvbcore_unlock();
          if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (done && firstDsi != Clock::time_point{}) cacheMs = msSince(firstDsi);
        dvbcore_lock();
        DSMCCOCData_createFullPaths(c->data);
        if (c->data->numGateways > 0) fileBytes = static_cast<double>(storedBytes(c->data->gateways[0]));
        for (int i = 0; i < c->module_count; ++i) moduleBytes += c->modules[i]->module_size;
        for (int i = 0; i < OCFILE_HASH_SIZE; ++i)
          for (const OCFile *f = c->data->fileHash[i]; f; f = f->hashNext) files += (f->flags & OCFILE_READY) != 0;
        DSMCCOCCtrl_delete(c);
        dvbcore_unlock();
        if (!done) state.SkipWithError("the carousel did not land in the cache within 120 s");
      }
      DataStream_delete(inflate);
    } else {
      state.SkipWithError(stack.error.c_str());
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double seconds = cacheMs > 0 ? cacheMs / 1000.0 : 0;
  state.counters["cache_ms"] = cacheMs;
  state.counters["files_ready"] = files;
  state.counters["file_bytes_per_s"] = seconds > 0 ? fileBytes / seconds : 0;
  state.counters["module_bytes_per_s"] = seconds > 0 ? moduleBytes / seconds : 0;
  state.counters["file_bytes"] = fileBytes;
  state.counters["module_bytes"] = moduleBytes;
  state.counters["straight_ms"] = straight;
  state.counters["straight_bytes"] = static_cast<double>(payload);
  state.counters["cache_over_straight"] = straight > 0 && cacheMs > 0 ? cacheMs / straight : 0;
  state.counters["heap_peak_bytes"] = static_cast<double>(heapPeak);
  state.counters["pool_peak_bytes"] = static_cast<double>(poolPeak);
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
  McEventLoop_detachThread();
}

BENCHMARK(CarouselToCache)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
