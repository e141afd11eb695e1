// Automatic channel search over four transport streams on the simulator's file tuner, unpaced
// (the tuner's "burst" pacing, held back only by the transport service's ring): the network's
// NIT, in all four, announces them (259, 267, 275 and 283 MHz); the first is a fixture of the
// section writer, the three others are made by ffmpeg at the start. The real DVB shell, SI engine, search manager and the DVB message
// module's relay run the search a page asks for (DVBSI_postSearch, mode 1 from 259 MHz), in
// one run. Counters: from the request to the result (1052), search_ms; the part of it spent
// between each tune of the walk (1055) and the tuner's answer (8001 or 8002 through the
// relay), tuner_ms; beside them the floor, the sum over the four files of the time the file
// tuner takes to deliver each file's first PAT, PMT and SDT to filters of their own, floor_ms,
// and search_ms over floor_ms. The result and the tunes made are counted too.
// Run: build/bench/dvbcore/dvbcore_bench --benchmark_filter=Search
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configure.h"
#include "dvb_bench_session.h"
#include "dvb_delsys.h"
#include "dvb_search.h"
#include "dvbc_search.h"
#include "dvbc_shell.h"
#include "dvbsi_parts.h"
#include "dvbsi_rig.h"
#include "module_dvb.h"
#include "sdk_module.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kMhz[] = {259, 267, 275, 283};

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// What the watch on the module saw, on the shell loop.
struct Watch {
  std::mutex lock;
  DvbShellModule relay{};
  int64_t tuneAt = 0, tunerUs = 0, resultAt = 0;
  int tunes = 0, answers = 0, result = -1;
} g;

int watch(void *handle, int kind, uintptr_t p1, uintptr_t p2) {
  if (kind == 256) {
    std::lock_guard<std::mutex> l(g.lock);
    const int64_t now = nowUs();
    if (p1 == 1055) {
      g.tuneAt = now;
      ++g.tunes;
    } else if ((p1 == 8001 || p1 == 8002) && g.tuneAt != 0) {
      g.tunerUs += now - g.tuneAt;
      g.tuneAt = 0;
      ++g.answers;
    } else if (p1 == 1052 && g.resultAt == 0) {
      g.resultAt = now;
      g.result = static_cast<int>(p2);
    }
  }
  return g.relay.proc ? g.relay.proc(handle, kind, p1, p2) : 0;
}

using Bytes = std::vector<uint8_t>;

Bytes readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

int pidOf(const Bytes &ts, size_t at) { return (ts[at + 1] & 0x1F) << 8 | ts[at + 2]; }

// The first stream is the fixture; the three others are ffmpeg's with transport_stream_id 2 to
// 4, each carrying the fixture's NIT as every network's TS does (in every tenth null packet,
// with continuity counters of its own).
bool makeStreams(const fs::path &dir, std::vector<std::string> *files, std::string *error) {
  const Bytes fixture = readBytes(DVB_BENCH_SEARCH_259_TS);
  Bytes nit;
  for (size_t at = 0; at + 188 <= fixture.size() && nit.empty(); at += 188)
    if (pidOf(fixture, at) == 0x10 && (fixture[at + 1] & 0x40)) nit.assign(fixture.begin() + at, fixture.begin() + at + 188);
  if (nit.empty()) {
    *error = std::string(DVB_BENCH_SEARCH_259_TS) + ": no NIT";
    return false;
  }
  files->push_back((dir / "four_259.ts").string());
  std::ofstream(files->back(), std::ios::binary).write(reinterpret_cast<const char *>(fixture.data()), static_cast<long>(fixture.size()));
  for (int tsid = 2; tsid <= 4; ++tsid) {
    files->push_back((dir / ("four_" + std::to_string(kMhz[tsid - 1]) + ".ts")).string());
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 4 -c:v mpeg2video -muxrate 2000000"
        " -mpegts_transport_stream_id " + std::to_string(tsid) + " -f mpegts '" + files->back() + "'";
    if (std::system(command.c_str()) != 0) {
      *error = "ffmpeg failed: " + command;
      return false;
    }
    Bytes ts = readBytes(files->back());
    uint8_t counter = 0;
    int nulls = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
      if (pidOf(ts, at) != 0x1FFF || ++nulls % 10 != 0) continue;
      std::copy(nit.begin(), nit.end(), ts.begin() + static_cast<long>(at));
      ts[at + 3] = static_cast<uint8_t>((ts[at + 3] & 0xF0) | (counter++ & 0x0F));
    }
    std::ofstream(files->back(), std::ios::binary).write(reinterpret_cast<const char *>(ts.data()), static_cast<long>(ts.size()));
  }
  return true;
}

// The search in the DVB shell: milliseconds from the request to 1052, or -1.
double runSearch(const std::vector<std::string> &files, std::string *error) {
  dvbsirig::FileTuner tuner;
  std::vector<std::pair<uint32_t, std::string>> channels;
  for (size_t i = 0; i < files.size(); ++i) channels.emplace_back(kMhz[i], files[i]);
  if (!tuner.start(channels, error)) return -1;
  Configure_getData()->system->operatorId = 16;
  ModuleDvb_install();
  dvbsi_setPartsNeighbour(nullptr);  // the SI manager installs its own search and NIT manager
  double ms = -1;
  auto *shell = DVBSI_initialize() == 1 && DVBSI_start() == 1 ? static_cast<DvbShell *>(DVBSI_getHandle(4)) : nullptr;
  if (shell && shell->siManager && shell->siManager->tunerHandle) {
    dvbcore_lock();
    g.relay = shell->moduleDvb;
    shell->moduleDvb.proc = watch;
    dvbcore_unlock();
    DVBDelSys d{};
    d.type = 1;
    d.frequency = 2590000;
    d.symbol_rate = 68750;
    d.modulation = 3;
    const int64_t start = nowUs();
    if (DVBSI_postSearch(&d, 1, nullptr) == 1) {
      const auto deadline = Clock::now() + std::chrono::seconds(120);
      while (Clock::now() < deadline) {
        {
          std::lock_guard<std::mutex> l(g.lock);
          if (g.resultAt) break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      std::lock_guard<std::mutex> l(g.lock);
      if (g.resultAt) ms = (g.resultAt - start) / 1000.0;
      else *error = "no result within 120 s";
    } else {
      *error = "the search was not taken";
    }
    dvbcore_lock();
    DvbSiManager_processSearchResult(shell->siManager, 1);
    shell->moduleDvb = g.relay;
    dvbcore_unlock();
  } else {
    *error = "the DVB shell did not start";
  }
  DVBSI_finalize();
  ModuleDvb_uninstall();
  dvbsi_setPartsNeighbour(nullptr);
  return ms;
}

// The floor: the file tuner's first PAT, PMT and SDT of each file, summed. -1 on a time-out.
double floorMs(const std::vector<std::string> &files, std::string *error) {
  dvbsirig::Rig rig(16);
  if (!rig.start(files, error)) return -1;
  double sum = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const int64_t ms = rig.firstSectionsMs(i, {{0x0000, 0x00}, {0x1000, 0x02}, {0x0011, 0x42}}, 30000);
    if (ms < 0) {
      *error = "no first sections of " + files[i];
      return -1;
    }
    sum += static_cast<double>(ms);
  }
  rig.stop();
  return sum;
}

void SearchOverFourFilesOnTheFileTuner(benchmark::State &state) {
  dvbbench::Session session("dvb-search-bench");
  std::vector<std::string> files;
  std::string error;
  if (session.dir().empty() || !makeStreams(session.dir(), &files, &error)) {
    state.SkipWithError(session.dir().empty() ? "no temporary folder" : error.c_str());
    return;
  }
  sdk_modBridge_initialize();
  McEventLoop_attachThread();
  double search = -1, floor = -1;
  // The floor first: the shell's finalisation takes the DVB core's heap with it.
  for (auto _ : state) {
    floor = floorMs(files, &error);
    if (floor < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
    search = runSearch(files, &error);
    if (search < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  std::lock_guard<std::mutex> l(g.lock);
  state.counters["search_ms"] = search;
  state.counters["tuner_ms"] = g.tunerUs / 1000.0;
  state.counters["floor_ms"] = floor;
  state.counters["search_over_floor"] = floor > 0 ? search / floor : 0;
  state.counters["result"] = g.result;
  state.counters["tunes"] = g.tunes;
  state.counters["tuner_answers"] = g.answers;
  McEventLoop_detachThread();
}

BENCHMARK(SearchOverFourFilesOnTheFileTuner)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
