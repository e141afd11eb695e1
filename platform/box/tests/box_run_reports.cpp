// The box tests' helpers that read the JSON reports of the tools (the reference decoder, the
// network settings reader and the audio check), declared in box_run_fixture.h. They are kept
// apart from box_run_fixture.cpp, as the JSON library's code is the heaviest part to compile.
#include "box_run_fixture.h"

#include <nlohmann/json.hpp>

#include "audio_check_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace box_run {

// Runs the decoder through the shell and parses what it prints. The parse throws nothing: when the
// tool cannot start or prints no valid JSON, the result is a discarded value, so check
// is_discarded() before reading keys.
nlohmann::json referenceDump(const fs::path &file) {
  std::string out;
  if (FILE *p = popen((std::string(BOX_TS_REFERENCE_DUMP) + " '" + file.string() + "'").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return nlohmann::json::parse(out, nullptr, false);
}

// The pointer leads into `list`, so it holds only while that list lives unchanged; null means that
// no descriptor has the tag.
const nlohmann::json *referenceDescriptor(const nlohmann::json &list, int tag) {
  for (const auto &d : list)
    if (d["tag"] == tag) return &d;
  return nullptr;
}

std::string referenceText(const nlohmann::json &descriptor, const char *field, size_t skip) {
  if (descriptor.contains(field)) return descriptor[field].get<std::string>();
  const std::string hex = descriptor["hex"].get<std::string>();
  std::string text;
  // Two hex digits make one byte, so skipping bytes means starting at digit 2 * skip: "4869" gives
  // "Hi" with skip 0 and "i" with skip 1. An odd last digit is ignored.
  for (size_t i = 2 * skip; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// Rebuilds from the files the object that searchKeys cuts from the box's dump. The two are
// compared for equality, so key names, number types and array order must match on both sides.
nlohmann::json referenceOfSearch(const std::vector<nlohmann::json> &references, const std::vector<uint32_t> &tuned) {
  using nlohmann::json;
  json pats = json::array(), network = json::array();
  // Keeping the ids beside each service allows sorting across all files once they are read.
  std::vector<std::pair<std::pair<int, int>, json>> services;  // (service_id, ts_id) -> service
  for (const json &r : references) {
    // Only the first PAT of a file counts, and there must be one.
    const json &pat = r["pat"][0];
    json programs = json::array();
    // Programme number 0 in a PAT points to the network information, not to a PMT, so it is no
    // programme.
    for (const auto &p : pat["programs"])
      if (p["number"] != 0) programs.push_back({{"program_number", p["number"]}, {"pmt_pid", p["pid"]}});
    std::sort(programs.begin(), programs.end(),
              [](const json &a, const json &b) { return a["program_number"] < b["program_number"]; });
    pats.push_back({{"transport_stream_id", pat["ts_id"]}, {"programs", programs}});
    for (const auto &sdt : r["sdt"]) {
      // 0x42 is the SDT of the stream itself; tables describing other streams are passed over.
      if (sdt["table_id"] != 0x42) continue;
      for (const auto &sv : sdt["services"]) {
        json service = {{"service_id", sv["service_id"]}};
        // Without a service descriptor the name, provider and type keys are left out, not set to
        // empty values.
        if (const json *d = referenceDescriptor(sv["descriptors"], 0x48)) {
          service["name"] = d->value("name", "");
          service["provider"] = d->value("provider", "");
          service["type"] = d->value("service_type", 0);
        }
        // A PMT belongs to the service whose id equals its programme number. A service without one
        // gets no PID or stream keys; if several match, the last one wins.
        for (const auto &pmt : r["pmt"]) {
          if (pmt["program_number"] != sv["service_id"]) continue;
          json streams = json::array();
          for (const auto &st : pmt["streams"]) streams.push_back({{"pid", st["pid"]}, {"stream_type", st["type"]}});
          std::sort(streams.begin(), streams.end(), [](const json &a, const json &b) { return a["pid"] < b["pid"]; });
          service["pmt_pid"] = pmt["pid"];
          service["pcr_pid"] = pmt["pcr_pid"];
          service["streams"] = streams;
        }
        services.push_back({{sv["service_id"].get<int>(), sdt["ts_id"].get<int>()}, service});
      }
    }
    // Unlike the PAT, SDT and PMT lists, the NIT list may be missing from a reference.
    for (const auto &nit : r.value("nit", json::array())) {
      if (nit["table_id"] != 0x40) continue;
      json streams = json::array();
      for (const auto &t : nit["transport_streams"]) {
        const json *d = referenceDescriptor(t["descriptors"], 0x44);
        if (!d) continue;
        // The BCD digits are read as hexadecimal so that they stay as written: "02590000" becomes
        // 0x02590000, the form used in `tuned`, not the decimal 2590000.
        const uint32_t frequency = static_cast<uint32_t>(std::stoul((*d)["frequency_bcd"].get<std::string>(), nullptr, 16));
        // An announced stream whose frequency is not in `tuned` is dropped: with 259 and 267 MHz
        // tuned, one at 0x02750000 does not appear.
        if (std::find(tuned.begin(), tuned.end(), frequency) == tuned.end()) continue;
        streams.push_back({{"original_network_id", t["onid"]}, {"transport_stream_id", t["ts_id"]},
                           {"delivery", {{"frequency", frequency},
                                         {"symbol_rate", std::stoul((*d)["symbol_rate_bcd"].get<std::string>(), nullptr, 16)},
                                         {"modulation", (*d)["modulation"]}}}});
      }
      const json *name = referenceDescriptor(nit["descriptors"], 0x40);
      network.push_back({{"network_id", nit["network_id"]}, {"name", name ? referenceText(*name, "name", 0) : ""},
                         {"transport_streams", streams}});
    }
  }
  std::sort(pats.begin(), pats.end(),
            [](const json &a, const json &b) { return a["transport_stream_id"] < b["transport_stream_id"]; });
  // Only the id pair is compared, by service_id and then ts_id; services with equal ids keep the
  // order in which they were read.
  std::stable_sort(services.begin(), services.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  json list = json::array();
  for (auto &[ids, service] : services) list.push_back(service);
  return {{"pat", pats}, {"services", list}, {"network", network}};
}

// Works on a copy of the network, so the caller's dump keeps its delivery types. A delivery that
// is not an object is left alone, as erasing a key from it would throw.
nlohmann::json searchKeys(const nlohmann::json &dump) {
  nlohmann::json network = dump["network"];
  for (auto &net : network)
    for (auto &t : net["transport_streams"])
      if (t["delivery"].is_object()) t["delivery"].erase("type");
  return {{"pat", dump["pat"]}, {"services", dump["services"]}, {"network", network}};
}

// Searches the whole tree below `root` for the file name; if several files match, the last one
// visited is read. A missing file gives null, while unreadable tool output gives a discarded
// value, so is_object() rules out both.
nlohmann::json readNetSettings(const fs::path &root, const char *kind, const char *name) {
  fs::path saved;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.path().filename() == name) saved = e.path();
  if (saved.empty()) return nlohmann::json();  // null: no such file
  const std::string command = std::string(BOX_PYTHON) + " " + BOX_NET_SETTINGS_TOOL + " read " + kind + " '" +
                              saved.string() + "'";
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    pclose(pipe);
  }
  return nlohmann::json::parse(out, nullptr, false);
}

namespace {
// One window is enough: it must be louder than -30 dB and lie less than 15 Hz from `hz`, so for
// 660 Hz 650 counts and 675 does not. A report without windows counts as not heard.
bool toneIn(const nlohmann::json &report, double hz) {
  bool heard = false;
  if (report.is_object() && report.contains("windows"))
    for (const auto &w : report["windows"])
      heard = heard || (w["rms_db"].get<double>() > -30 && std::abs(w["freq"].get<double>() - hz) < 15);
  return heard;
}
}  // namespace

namespace {
// The output after its first `from` bytes, as a file of its own beside it (the whole output
// when `from` is 0).
fs::path outputFrom(const fs::path &raw, std::uintmax_t from) {
  if (from == 0) return raw;
  // The same part file is rewritten on each call, so a later call picks up sound added since.
  const fs::path part = raw.string() + ".from";
  std::ifstream in(raw, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (in) out << in.rdbuf();
  return part;
}
}  // namespace

// Looks once and does not wait, so the sound in question must already have had time to arrive. A
// missing output, or one with nothing after `from`, passes without running the check.
void expectToneNotHeard(const fs::path &raw, std::uintmax_t from) {
  std::error_code error;
  if (!fs::exists(raw, error) || fs::file_size(raw, error) <= from) return;
  const fs::path part = outputFrom(raw, from);
  const nlohmann::json report = runAudioCheck(part.string(), "--window 0.25 --threshold -40");
  EXPECT_FALSE(toneIn(report, 660.0)) << "the tone was heard: " << report.dump();
}

void expectToneHeard(const fs::path &raw, double hz, std::uintmax_t from) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    // The part is cut anew on each pass, because the box may still be writing sound.
    const nlohmann::json report = runAudioCheck(outputFrom(raw, from).string(), "--window 0.25 --threshold -40");
    if (toneIn(report, hz)) return;
    // The deadline is tested after the look, so at least one report is always judged and the
    // failure message shows the latest.
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "the tone was not heard: " << report.dump();
      return;
    }
    std::this_thread::sleep_for(250ms);
  }
}

}  // namespace box_run
