// Channel change between two transport streams (made by ffmpeg at the start) on the simulator's
// file tuner, through the whole stack: judgeTune of the SI manager inside the DVB shell, the
// "PSI" device, the transport service, and the tuner's lock back through the DVB message
// module's relay. The stand-in search of the SI dump tool keeps search mode 1 (outside a search
// no PSI ready is sent, so this is the only way to time it). Counters over 50 changes, in one
// run: from judgeTune to PSI ready (1008 with the new TS's transport_stream_id), change_ms, and
// beside it the floor: from the same judgeTune to the first PAT section at a filter of its own
// on the device, pat_ms; medians and worst cases of both.
// Run: build/bench/dvbcore/dvbcore_bench --benchmark_filter=ChannelChange
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_smoke.h"
#include "dvb_bench_session.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvbc_device.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbsi_rig.h"
#include "module_dvb.h"
#include "sdk_module.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kChanges = benchSize(50, 3);  // 3 in a smoke run
constexpr uint16_t kOnId = 8;
constexpr uint32_t k259 = 0x02590000;

// What the watch on the module saw: the last PSI ready and when; and the floor filter's first
// section after a change.
std::atomic<int> g_readyTsid{-1};
std::atomic<int64_t> g_readyAt{0}, g_patAt{0};
DvbShellModule g_module{};

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

int watch(void *handle, int kind, uintptr_t p1, uintptr_t p2) {
  if (kind == 256 && p1 == 1008) {
    g_readyAt = nowUs();
    g_readyTsid = static_cast<int>(p2);
  }
  return g_module.proc ? g_module.proc(handle, kind, p1, p2) : 0;
}

int firstPat(void *, const uint8_t *data, int length) {
  int64_t none = 0;
  if (data && length > 0) g_patAt.compare_exchange_strong(none, nowUs());
  return 0;
}

bool waitFor(const std::atomic<int64_t> &stamp, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (stamp.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return stamp.load() != 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void ChannelChangeOnTheFileTuner(benchmark::State &state) {
  dvbbench::Session session("dvb-change-bench");
  std::string first, second, error;
  if (session.dir().empty() || !dvbsirig::makeChannelPair(session.dir().string(), &first, &second, &error)) {
    state.SkipWithError(session.dir().empty() ? "no temporary folder" : error.c_str());
    return;
  }
  sdk_modBridge_initialize();
  McEventLoop_attachThread();
  std::vector<double> change, floor;
  {
    dvbsirig::FileTuner tuner;
    if (!tuner.start({{259, first}, {267, second}}, &error)) state.SkipWithError(error.c_str());
    ModuleDvb_install();
    dvbsirig::setSearchMode(1);
    dvbsi_setPartsNeighbour(dvbsirig::searchStandIn());
    const bool up = tuner.started() && DVBSI_initialize() == 1 && DVBSI_start() == 1;
    auto *shell = up ? static_cast<DvbShell *>(DVBSI_getHandle(4)) : nullptr;
    if (shell && shell->siManager && shell->siManager->tunerHandle) {
      DvbSiManager *si = shell->siManager;
      auto *nit = static_cast<DvbNitManager *>(si->nitManager);
      dvbcore_lock();
      g_module = shell->moduleDvb;
      shell->moduleDvb.proc = watch;
      // The first TS as a search tunes it: current again after the tune, its NIT read.
      uint16_t onid = DVB_PLACEHOLDER_ONID, tsid = DVB_PLACEHOLDER_TSID;
      DvbTSManager *ts = DvbNitManager_obtainTS(nit, &onid, &tsid, k259, nullptr);
      DvbTSManager_setONIdCriterion(ts, 1);
      DvbTSManager_setTSIdCriterion(ts, 1);
      DvbSdtManager_setProperty(DvbTSManager_getSdt(ts), 1, 1);
      DvbSiManager_tune(si, k259, 0, 0, nullptr);
      DvbSiManager_setProperty(si, 502, reinterpret_cast<uintptr_t>(ts));
      DvbNitManager_setPsiCheckNit(nit, 1);
      dvbcore_unlock();
      bool ready = waitFor(g_readyAt, 60000) && g_readyTsid == 601;
      if (!ready) state.SkipWithError("no PSI ready on the first TS");
      for (auto _ : state) {
        for (int i = 0; ready && i < kChanges; ++i) {
          const uint16_t target = i % 2 ? 601 : 602;
          DvbFilterRequest floorFilter{};
          floorFilter.flags = 1;
          floorFilter.owner = &g_patAt;
          floorFilter.callback = firstPat;
          floorFilter.bufferSize = 4096;
          floorFilter.mask[0] = 0xFF;
          floorFilter.tableIdMask = 0xFF;
          g_readyAt = 0;
          g_readyTsid = -1;
          g_patAt = 0;
          dvbcore_lock();
          const int64_t start = nowUs();
          judgeTune(si, kOnId, target, 0, 0);
          const int handle = DvbDevice_addFilter(&floorFilter);
          dvbcore_unlock();
          ready = waitFor(g_readyAt, 30000) && g_readyTsid == target && waitFor(g_patAt, 30000);
          dvbcore_lock();
          if (handle >= 0) DvbDevice_removeFilter(handle);
          dvbcore_unlock();
          if (!ready) {
            state.SkipWithError(("no PSI ready after change " + std::to_string(i) + " (ready for " +
                                 std::to_string(g_readyTsid) + ", first PAT " + (g_patAt ? "seen" : "not seen") + ")")
                                    .c_str());
            break;
          }
          change.push_back((g_readyAt - start) / 1000.0);
          floor.push_back((g_patAt - start) / 1000.0);
        }
      }
      dvbcore_lock();
      shell->moduleDvb = g_module;
      dvbcore_unlock();
    } else {
      state.SkipWithError("the DVB shell did not start");
    }
    DVBSI_finalize();
    ModuleDvb_uninstall();
    dvbsi_setPartsNeighbour(nullptr);
  }
  state.counters["changes"] = static_cast<double>(change.size());
  state.counters["change_ms_median"] = median(change);
  state.counters["change_ms_worst"] = change.empty() ? 0 : *std::max_element(change.begin(), change.end());
  state.counters["pat_ms_median"] = median(floor);
  state.counters["pat_ms_worst"] = floor.empty() ? 0 : *std::max_element(floor.begin(), floor.end());
  McEventLoop_detachThread();
}

BENCHMARK(ChannelChangeOnTheFileTuner)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
