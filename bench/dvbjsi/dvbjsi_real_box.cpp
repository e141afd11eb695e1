#include "dvbjsi_real_box.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "dvbc_epg.h"
#include "dvbc_query.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbsi_core_parts.h"
#include "dvbsi_epg.h"
#include "dvbsi_rig.h"
#include "mc_file.h"
#include "ts_check_network.h"

namespace dvbjsibench {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kEitReady = 1035;
constexpr int kTsId = 601;
// Each stream waits this long for its programmes in the "EPG" mode.
constexpr int kEpgStreamMs = 30000;

std::string isoUtc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// Service 1001 + i, "Channel <i + 1>", on PMT PID 0x1100 + i: its present programme "Evening
// news <id>" began half an hour ago, the following "Late film <id>" begins in half an hour.
json description(int services, std::time_t now) {
  json tables = json::array(), programs = {{{"number", 0}, {"pid", 16}}}, sdt = json::array();
  auto event = [](int id, std::time_t start, int running, const std::string &name) {
    return json{{"event_id", id}, {"start", isoUtc(start)}, {"duration", "01:00:00"}, {"running_status", running},
                {"free_ca", false},
                {"descriptors", {{{"type", "short_event"}, {"language", "eng"}, {"name", name}, {"text", ""}}}}};
  };
  for (int i = 0; i < services; ++i) {
    const int sid = 1001 + i, pid = 0x1100 + i;
    programs.push_back({{"number", sid}, {"pid", pid}});
    tables.push_back({{"table", "pmt"}, {"pid", pid}, {"program_number", sid}, {"pcr_pid", 256}, {"repeat_ms", 2000},
                      {"streams", {{{"type", "0x02"}, {"pid", 256}}}}});
    sdt.push_back({{"service_id", sid}, {"eit_schedule", false}, {"eit_pf", true},
                   {"descriptors", {{{"type", "service"}, {"service_type", 1}, {"provider", "Bench"},
                                     {"name", "Channel " + std::to_string(i + 1)}}}}});
    tables.push_back({{"table", "eit_pf"}, {"service_id", sid}, {"ts_id", kTsId}, {"onid", 8},
                      {"section_per_event", true}, {"repeat_ms", 2000},
                      {"events", {event(2 * i, now - 1800, 4, "Evening news " + std::to_string(sid)),
                                  event(2 * i + 1, now + 1800, 1, "Late film " + std::to_string(sid))}}});
  }
  ts_appendCheckNetwork(tables, programs, sdt, isoUtc(now));
  ts_appendSearchEnds(tables);
  // The TOT with its offset, as broadcast: the search waits 3 s at its end for a TOT without one.
  for (json &t : tables)
    if (t["table"] == "tot")
      t["descriptors"] = {{{"type", "local_time_offset"},
                           {"entries", {{{"country", "CHN"}, {"negative", false}, {"offset", "08:00"}}}}}};
  // The network's tables at a pace the mux carries beside 500 PMTs and 1,000 EIT sections (the
  // PAT of 500 services takes 12 packets, their SDT 13 sections).
  for (json &t : tables)
    if (t["repeat_ms"].get<int>() < 500) t["repeat_ms"] = 500;
  return {{"stream", {{"duration_s", 8}, {"muxrate", 15000000}, {"video", "mpeg2video"}, {"audio", "none"}}},
          {"replace", {0, 4096, 17}},
          {"tables", tables}};
}

struct Heard {
  std::mutex lock;
  std::vector<std::pair<uintptr_t, uintptr_t>> codes;
} g_heard;
DvbShellModule g_relay{};

int watch(void *handle, int kind, uintptr_t p1, uintptr_t p2) {
  if (kind == 256 && p1 == kEitReady) {
    std::lock_guard<std::mutex> held(g_heard.lock);
    g_heard.codes.emplace_back(p1, p2);
  }
  return g_relay.proc ? g_relay.proc(handle, kind, p1, p2) : 0;
}

// The programmes the benchmark reads are the present and following ones: a stream counts as
// read once its present/following tables are ready (1035 names the stream in its low 16 bits;
// these streams carry no schedule, whose own 1035 names it alone).
bool heard(uintptr_t code, uintptr_t param) {
  std::lock_guard<std::mutex> held(g_heard.lock);
  return std::any_of(g_heard.codes.begin(), g_heard.codes.end(),
                     [&](const auto &h) { return h.first == code && (h.second & 0xFFFF) == (param & 0xFFFF); });
}

int run(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool startRealBox(int services, std::string *error, int *listed, int *withPresent) {
  *listed = *withPresent = 0;
  const fs::path dir = fs::current_path() / "real-box", root = dir / "root", stream = dir / "chan_259.ts";
  fs::create_directories(root);
  std::ofstream(dir / "stream.json") << description(services, std::time(nullptr)).dump();
  if (run(std::string(DVBJSI_BENCH_TS_SECTIONS) + " --description '" + (dir / "stream.json").string() + "' --out '" +
          stream.string() + "' > /dev/null") != 0) {
    *error = "ts_sections did not write the stream";
    return false;
  }
  // The search and the save of its result, as a page's save does, in a process of its own.
  if (run(std::string(DVBJSI_BENCH_DVBSI_DUMP) + " --fs-root '" + root.string() + "' '" + stream.string() +
          "' > /dev/null 2> '" + (dir / "search.log").string() + "'") != 0) {
    *error = "the search over the stream failed (" + (dir / "search.log").string() + ")";
    return false;
  }
  // The configuration the search ran with, inside the root where the core reads it.
  const fs::path conf = root / "dvbsi-dump" / "dvb-conf.xml";
  std::ofstream("config.ini") << "debug-dvbcore-level = 0\ndebug-dvbjsi-level = 0\nexternal-config = " << conf.string()
                              << "\n";
  if (McFileSys_setRoot(root.c_str()) != 1) {
    *error = "the root cannot be the file root";
    return false;
  }
  dvbsirig::startSdk(false);
  // The tuner and the core run to the process's end.
  auto *tuner = new dvbsirig::FileTuner;
  if (!tuner->start({{259, stream.string()}}, error)) return false;
  dvbsirig::installCoreParts();
  const bool started = DVBSI_initialize() == 1 && DVBSI_start() == 1;
  DvbSiManager *si = started ? dvbsi_siManager() : nullptr;
  if (!si) {
    *error = "the DVB core did not start";
    return false;
  }
  dvbcore_lock();
  auto *module = static_cast<DvbShellModule *>(DVBSI_getHandle(15));
  g_relay = *module;
  module->proc = watch;
  dvbcore_unlock();
  dvbsiepg::collect(si, heard, kEpgStreamMs);
  *listed = DVBSI_enumService(nullptr, nullptr, 0);
  std::vector<BrellianService> records(static_cast<size_t>(*listed));
  const int n = DVBSI_enumService(nullptr, records.data(), *listed);
  BrellianProgram p{};
  for (int i = 0; i < n; ++i) {
    const DvbServiceRef ref{records[size_t(i)].originalNetworkId, records[size_t(i)].transportStreamId,
                            records[size_t(i)].serviceId, 0};
    if (DVBEPG_getPresentProgram(&ref, &p) > 0) ++*withPresent;
  }
  return true;
}

void removeRealBoxFiles() {
  std::error_code ec;
  fs::remove_all(fs::current_path() / "real-box", ec);
}

}  // namespace dvbjsibench
