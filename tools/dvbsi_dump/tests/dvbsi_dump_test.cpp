// dvbsi-dump over the two streams of the build tree: the real automatic search of the DVB core
// (configuration, shell, SI engine, "PSI" device, the DVB message module) from 259 MHz along
// the NIT to 267 MHz, its dump equal to the reference decoder's reading of the files; a test-
// made variant whose SDT names a service otherwise; the tool's answers to bad input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dvbsi_rig.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

std::string readFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool with `args` (quoted by the caller), standard output and error kept apart; `env`
// (VAR=value ...) goes before the command. status -1: killed by a signal.
ToolRun runTool(const std::string &args, const std::string &env = "") {
  static std::atomic<int> n = 0;
  const fs::path dir = fs::temp_directory_path();
  const fs::path out = dir / ("dvbsi-dump-test-" + std::to_string(getpid()) + "-" + std::to_string(++n) + ".out");
  const fs::path err = fs::path(out).replace_extension(".err");
  const std::string command = env + " " + std::string(DVBSI_DUMP_TOOL) + " " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  ToolRun r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) && WEXITSTATUS(raw) < 128 ? WEXITSTATUS(raw) : -1;
  r.out = readFile(out);
  r.err = readFile(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

std::string quoted(const fs::path &p) { return "'" + p.string() + "'"; }

// A stream of the fixture's description with the texts of `replace` (every occurrence) changed,
// written by the section writer to `out`.
void makeVariant(const std::string &fixture, const std::vector<std::pair<std::string, std::string>> &replace,
                 const fs::path &out) {
  std::string description = readFile(fs::path(DVBSI_DUMP_FIXTURES) / fixture);
  const std::string original = description;
  for (const auto &[from, to] : replace)
    for (size_t at = description.find(from); at != std::string::npos; at = description.find(from, at + to.size()))
      description.replace(at, from.size(), to);
  ASSERT_NE(description, original) << "nothing of " << fixture << " replaced";
  const fs::path json = fs::path(out).replace_extension(".json");
  std::ofstream(json) << description;
  const std::string make = std::string(DVBSI_DUMP_TS_SECTIONS) + " --description " + quoted(json) + " --out " +
                           quoted(out) + " --sidecar " + quoted(fs::path(out).replace_extension(".sidecar.json"));
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
}

class DvbsiDump : public ::testing::Test {
 protected:
  // One search over the two files for the whole suite.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/dvbsi-dump-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::copy_file(DVBSI_DUMP_259, dir_ / "chan_259.ts");
    fs::copy_file(DVBSI_DUMP_267, dir_ / "chan_267.ts");
    // Its result is saved into the record files of a file-system root of its own.
    search_ = runTool("--compare --engine --fs-root " + quoted(fsRoot()) + " " + quoted(dir_ / "chan_259.ts") + " " +
                      quoted(dir_ / "chan_267.ts"));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static json dump() { return json::parse(search_.out, nullptr, false); }
  // The dump `text` written to a file and compared with a variant of the first stream (its
  // description with `replace` done) and the second stream.
  static ToolRun compareWithVariant(const std::string &text, const std::string &name,
                                    const std::vector<std::pair<std::string, std::string>> &replace) {
    const fs::path written = dir_ / (name + "-dump.json");
    std::ofstream(written) << text;
    const fs::path variant = dir_ / (name + "_variant_259.ts");
    makeVariant("chan_259.json", replace, variant);
    return runTool("--file " + quoted(written) + " --compare " + quoted(variant) + " " + quoted(dir_ / "chan_267.ts"));
  }
  static fs::path fsRoot() { return dir_ / "FS-ROOT"; }

  static inline fs::path dir_;
  static inline ToolRun search_;
};

const json *serviceOf(const json &services, int id) {
  for (const json &s : services)
    if (s["service_id"] == id) return &s;
  return nullptr;
}

TEST_F(DvbsiDump, TheSearchOfBothFilesEqualsTheReferenceDecoder) {
  EXPECT_EQ(search_.status, 0) << search_.err;
  EXPECT_NE(search_.err.find("equal to the reference decoder"), std::string::npos) << search_.err;
  // The walk: the main frequency, its PSI, the other TS the NIT announced, the result.
  const std::string &log = search_.err;
  const size_t tune259 = log.find("tune 259 MHz"), psi = log.find("PSI ready (1008)"), tune267 = log.find("tune 267 MHz"),
               done = log.find("search finished (1052) with 1");
  ASSERT_NE(tune259, std::string::npos) << log;
  ASSERT_NE(psi, std::string::npos) << log;
  ASSERT_NE(tune267, std::string::npos) << log;
  ASSERT_NE(done, std::string::npos) << log;
  EXPECT_LT(tune259, psi);
  EXPECT_LT(psi, tune267);
  EXPECT_LT(tune267, done);

  const json d = dump();
  ASSERT_FALSE(d.is_discarded()) << search_.out;
  ASSERT_EQ(d["pat"].size(), 2u) << d["pat"].dump();
  EXPECT_EQ(d["pat"][0]["transport_stream_id"], 601);
  EXPECT_EQ(d["pat"][0]["programs"], json::parse(R"([{"program_number":101,"pmt_pid":4096},{"program_number":102,"pmt_pid":4097}])"));
  EXPECT_EQ(d["pat"][1]["programs"].size(), 3u);
  ASSERT_EQ(d["services"].size(), 5u) << d["services"].dump();
  const json *news = serviceOf(d["services"], 101), *chinese = serviceOf(d["services"], 102),
             *radio = serviceOf(d["services"], 203);
  ASSERT_TRUE(news && chinese && radio);
  EXPECT_EQ((*news)["name"], "Harbour News");
  EXPECT_EQ((*news)["provider"], "Harbour");
  EXPECT_EQ((*news)["pmt_pid"], 4096);
  EXPECT_EQ((*news)["streams"], json::parse(R"([{"pid":256,"stream_type":27},{"pid":257,"stream_type":15}])"));
  EXPECT_EQ((*chinese)["name"], "\xe6\xb8\xaf\xe5\x8f\xa3\xe4\xb8\xad\xe6\x96\x87\xe5\x8f\xb0");
  EXPECT_EQ((*radio)["type"], 2);
  EXPECT_EQ((*radio)["streams"], json::parse(R"([{"pid":257,"stream_type":3}])"));
  ASSERT_EQ(d["network"].size(), 1u) << d["network"].dump();
  EXPECT_EQ(d["network"][0]["network_id"], 0x2001);
  EXPECT_EQ(d["network"][0]["name"], "Harbour Cable");
  ASSERT_EQ(d["network"][0]["transport_streams"].size(), 2u);
  EXPECT_EQ(d["network"][0]["transport_streams"][1]["delivery"]["frequency"], 0x02670000);
  EXPECT_EQ(d["time"]["tdt"], "2026-12-19T12:00:00Z");
  EXPECT_EQ(d["time"]["tot_offset"], 8 * 3600);

  // What only the DVB core knows: the CAT, the stream codings, the shell's lists.
  const json &e = d["engine"];
  ASSERT_FALSE(e["cat"].empty()) << e.dump();
  EXPECT_EQ(e["cat"][0]["emm_pid"], 0x1FF0);
  EXPECT_EQ(e["cat"][0]["ca_system_id"], 0x4A02);
  bool h264 = false;
  for (const json &s : e["streams"]) h264 = h264 || (s["service_id"] == 101 && s["pid"] == 256 && s["coding"] == 3);
  EXPECT_TRUE(h264) << e["streams"].dump();
  EXPECT_EQ(e["search"]["result"], 1);
  const json &shell = e["shell"];
  ASSERT_EQ(shell["services"].size(), 5u) << shell.dump();
  for (const json &s : shell["services"]) {
    const json *engineSide = serviceOf(d["services"], s["service_id"]);
    ASSERT_NE(engineSide, nullptr) << s.dump();
    EXPECT_EQ(s["name"], (*engineSide)["name"]);
    EXPECT_EQ(s["provider"], (*engineSide)["provider"]);
    EXPECT_EQ(s["pmt_pid"], (*engineSide)["pmt_pid"]);
  }
  ASSERT_EQ(shell["deliveries"].size(), 2u) << shell.dump();
  EXPECT_EQ(shell["deliveries"][0]["frequency"], 2590000);
  EXPECT_EQ(shell["deliveries"][1]["frequency"], 2670000);
  EXPECT_EQ(shell["deliveries"][1]["transport_stream_id"], 602);
  // The NIT's network by its name; the deliveries' original network id has an item of its own.
  json names = json::object();
  for (const json &n : shell["networks"]) names[std::to_string(n["network_id"].get<int>())] = n["name"];
  EXPECT_EQ(names, json::parse(R"({"8": "unknown", "8193": "Harbour Cable"})")) << shell.dump();
  EXPECT_EQ(shell["current_network"], 0x2001);
}

// The bouquet the first stream's BAT carries reaches the shell of the running core: its list
// and DVBSI_getBouquetIds answer it, as the reference decoder read it (the search compared equal
// with its bouquets compared, since it asked for the BAT).
TEST_F(DvbsiDump, TheShellListsTheBouquetsTheSearchRead) {
  ASSERT_EQ(search_.status, 0) << search_.err;
  const json d = dump();
  EXPECT_EQ(d["engine"]["bat"]["asked"], true);
  ASSERT_EQ(d["bouquets"].size(), 1u) << d["bouquets"].dump();
  EXPECT_EQ(d["bouquets"][0]["bouquet_id"], 258);
  EXPECT_EQ(d["bouquets"][0]["name"], "Family");
  json fromBat = json::array();
  for (const json &b : d["bouquets"]) fromBat.push_back({{"bouquet_id", b["bouquet_id"]}, {"name", b["name"]}});
  EXPECT_EQ(d["engine"]["shell"]["bouquets"], fromBat);
}

// --compare compares the bouquets whenever the search asked for the BAT: a dump that asked and
// lost them (as a filter that dropped every BAT section would leave it) differs; one whose
// search never asked does not compare them; a dump without the engine's part falls back to
// whether it holds any.
TEST_F(DvbsiDump, ACompareOfASearchThatAskedForTheBatAndHoldsNoBouquetDiffers) {
  ASSERT_EQ(search_.status, 0) << search_.err;
  struct Case {
    const char *what;
    int asked;  // 1 asked, 0 not, -1 no engine part
    int status;
  } cases[] = {{"asked and lost them", 1, 1}, {"never asked", 0, 0}, {"no engine part", -1, 0}};
  for (const Case &c : cases) {
    json d = dump();
    d["bouquets"] = json::array();
    d["engine"]["bat"]["bouquets"] = json::array();
    d["engine"]["shell"]["bouquets"] = json::array();
    if (c.asked >= 0) d["engine"]["bat"]["asked"] = c.asked == 1;
    else d.erase("engine");
    const fs::path written = dir_ / "lost_bouquets.json";
    std::ofstream(written) << d.dump();
    const ToolRun r = runTool("--file " + quoted(written) + " --compare " + quoted(dir_ / "chan_259.ts") + " " +
                              quoted(dir_ / "chan_267.ts"));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("differs: .bouquets") != std::string::npos, c.status == 1) << c.what << ": " << r.err;
  }
}

// --epg enters the "EPG" mode after the search, tunes both streams and prints what the EPG
// store collected after "time": every service's present and following event and its two days
// of schedule, with the fields in their order, names in Chinese and English, content nibbles
// and ratings.
TEST_F(DvbsiDump, EpgPrintsEveryServicesPresentFollowingAndSchedule) {
  const ToolRun r = runTool("--epg --engine --startup-lock-ms 500 " + quoted(dir_ / "chan_259.ts") + " " + quoted(dir_ / "chan_267.ts"));
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::ordered_json printed = nlohmann::ordered_json::parse(r.out, nullptr, false);
  ASSERT_FALSE(printed.is_discarded());
  std::vector<std::string> keys;
  for (const auto &[key, value] : printed.items()) keys.push_back(key);
  ASSERT_EQ(keys, (std::vector<std::string>{"pat", "services", "network", "bouquets", "time", "epg", "engine"}));
  // The store after both streams: idle in the EPG mode, both records with present/following
  // and schedule ready, the schedule table finished with its filter removed.
  const auto &state = printed["engine"]["epg"];
  EXPECT_EQ(state["search_status"], 6);
  ASSERT_EQ(state["records"].size(), 2u);
  for (const auto &record : state["records"]) {
    EXPECT_EQ(record["ready"], 3);
    EXPECT_EQ(record["table_mask"], 3);
  }
  ASSERT_EQ(state["handle_tables"].size(), 4u);
  EXPECT_EQ(state["handle_tables"][2]["table_id"], 0x50);
  EXPECT_EQ(state["handle_tables"][2]["filter"], 0);
  EXPECT_EQ(state["handle_tables"][2]["ready"], true);
  EXPECT_EQ(state["handle_tables"][2]["timed_out"], false);
  // Every section the filters handed over counted once, many of the repeated ones as duplicates
  // (the fixtures repeat their present/following every 200 ms), none refused; the events and the
  // schedule sections held take memory.
  const auto &intake = state["intake"];
  const std::vector<std::string> intakeFields = {"received", "filed", "duplicate", "refused", "event_pool_bytes",
                                                 "section_cache_bytes"};
  std::vector<std::string> got;
  for (const auto &[key, value] : intake.items()) got.push_back(key);
  EXPECT_EQ(got, intakeFields);
  EXPECT_EQ(intake["received"].get<long>(),
            intake["filed"].get<long>() + intake["duplicate"].get<long>() + intake["refused"].get<long>());
  EXPECT_GT(intake["filed"].get<long>(), 0);
  EXPECT_GT(intake["duplicate"].get<long>(), 0);
  EXPECT_EQ(intake["refused"], 0);
  EXPECT_GT(intake["event_pool_bytes"].get<long>(), 0);
  EXPECT_GT(intake["section_cache_bytes"].get<long>(), 0);
  // Each stream told its present/following ready before its schedule ready.
  for (const char *tsid : {"259", "25a"}) {
    SCOPED_TRACE(tsid);
    const size_t pf = r.err.find(std::string("EIT ready (1035) 0xffff0") + tsid + "\n");
    const size_t schedule = r.err.find(std::string("EIT ready (1035) 0x") + tsid + "\n");
    ASSERT_NE(pf, std::string::npos) << r.err;
    ASSERT_NE(schedule, std::string::npos) << r.err;
    EXPECT_LT(pf, schedule);
  }
  const auto &epg = printed["epg"];
  std::vector<int> ids;
  for (const auto &s : epg) ids.push_back(s["service_id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{101, 102, 201, 202, 203}));
  const std::vector<std::string> serviceFields = {"original_network_id", "transport_stream_id", "service_id",
                                                  "present", "following", "schedule"};
  const std::vector<std::string> eventFields = {"event_id", "start", "duration", "running_status", "free_ca_mode",
                                                "names", "short_texts", "extended_texts", "content",
                                                "parental_rating"};
  auto fields = [](const nlohmann::ordered_json &o) {
    std::vector<std::string> k;
    for (const auto &[key, value] : o.items()) k.push_back(key);
    return k;
  };
  for (const auto &s : epg) {
    SCOPED_TRACE(s["service_id"].get<int>());
    EXPECT_EQ(fields(s), serviceFields);
    const int sid = s["service_id"];
    ASSERT_TRUE(s["present"].is_object());
    ASSERT_TRUE(s["following"].is_object());
    EXPECT_EQ(fields(s["present"]), eventFields);
    EXPECT_EQ(s["present"]["event_id"], sid * 100);
    EXPECT_EQ(s["present"]["start"], "2026-12-19T11:30:00Z");
    EXPECT_EQ(s["present"]["running_status"], 4);
    EXPECT_EQ(s["present"]["names"]["chi"], "\u65b0\u95fb0");  // 新闻0
    EXPECT_EQ(s["present"]["names"]["eng"], "News 0");
    EXPECT_EQ(s["present"]["extended_texts"]["eng"], "More about News 0");
    EXPECT_EQ(s["present"]["content"], (nlohmann::ordered_json{2, 0}));
    EXPECT_EQ(s["present"]["parental_rating"], 6);
    EXPECT_EQ(s["following"]["event_id"], sid * 100 + 1);
    EXPECT_EQ(s["following"]["names"]["eng"], "Film 1");
    // Two days, an event in each 3-hour segment, sorted by start.
    const auto &schedule = s["schedule"];
    ASSERT_EQ(schedule.size(), 16u);
    for (size_t k = 0; k < schedule.size(); ++k) {
      EXPECT_EQ(schedule[k]["event_id"], sid * 100 + 10 + static_cast<int>(k));
      EXPECT_EQ(schedule[k]["duration"], 3 * 3600);
    }
    EXPECT_EQ(schedule[0]["start"], "2026-12-19T00:00:00Z");
    EXPECT_EQ(schedule[15]["start"], "2026-12-20T21:00:00Z");
    EXPECT_EQ(schedule[2]["names"]["eng"], "Sport 2");
    EXPECT_TRUE(schedule[2]["parental_rating"].is_null());
    EXPECT_EQ(schedule[3]["content"], (nlohmann::ordered_json{6, 2}));
  }
}

// The EPG of both files compares equal with the reference decoder's EIT of them; a variant
// whose EIT renames one event differs from a dump of the originals, naming the event.
TEST_F(DvbsiDump, TheEpgComparesWithTheReferenceDecodersEit) {
  const ToolRun r = runTool("--epg --compare --startup-lock-ms 500 " + quoted(dir_ / "chan_259.ts") + " " + quoted(dir_ / "chan_267.ts"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("equal to the reference decoder"), std::string::npos) << r.err;
  const ToolRun v = compareWithVariant(r.out, "epg", {{"\"eng\", \"name\": \"Film 1\"", "\"eng\", \"name\": \"Film One\""}});
  EXPECT_EQ(v.status, 1) << v.err;
  EXPECT_NE(v.err.find("differs: .epg[0].following.names.eng: \"Film 1\" != \"Film One\""), std::string::npos) << v.err;
}

TEST_F(DvbsiDump, AVariantWhoseSdtNamesAServiceOtherwiseDiffers) {
  ASSERT_EQ(search_.status, 0) << search_.err;
  // The same first stream with another name for service 101.
  const ToolRun r = compareWithVariant(search_.out, "sdt", {{"\"Harbour News\"", "\"Harbour Views\""}});
  EXPECT_EQ(r.status, 1) << r.err;
  const fs::path written = dir_ / "sdt-dump.json";
  EXPECT_NE(r.err.find("differs: .services[0].name: \"Harbour News\" != \"Harbour Views\""), std::string::npos) << r.err;
  // The dump read back is printed as written.
  EXPECT_EQ(json::parse(r.out, nullptr, false)["services"], dump()["services"]);
  EXPECT_EQ(runTool("--file " + quoted(written) + " --compare " + quoted(dir_ / "chan_259.ts") + " " +
                    quoted(dir_ / "chan_267.ts"))
                .status,
            0);
}

// The streams of a dump's engine part of the classes the service records keep, by service and
// PID (a restored PMT lists its audio streams first).
json avStreams(const json &dump) {
  std::vector<json> out;
  for (const json &s : dump["engine"]["streams"])
    if (s["class"] == "video" || s["class"] == "audio") out.push_back(s);
  std::sort(out.begin(), out.end(), [](const json &a, const json &b) {
    return std::pair(a["service_id"].get<int>(), a["pid"].get<int>()) < std::pair(b["service_id"].get<int>(), b["pid"].get<int>());
  });
  return out;
}

// What a search saved, read back by a new process that tunes nothing: the TS, the network, the
// bouquets and the services with their PIDs as the search found them.
TEST_F(DvbsiDump, ANewCoreReadsTheSavedSearchBackWithoutATune) {
  ASSERT_EQ(search_.status, 0) << search_.err;
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_alldelivery", "dvb_network", "dvb_bouquet"})
    EXPECT_TRUE(fs::exists(fsRoot() / "c/ffs/base" / name)) << name;

  const ToolRun r = runTool("--no-search --engine --fs-root " + quoted(fsRoot()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("tune "), std::string::npos) << "nothing tuned: " << r.err;
  const json before = dump(), after = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(after.is_discarded()) << r.out;

  EXPECT_EQ(after["pat"], before["pat"]) << "the transport streams and their programmes";
  EXPECT_EQ(after["network"], before["network"]);
  EXPECT_EQ(after["bouquets"], before["bouquets"]);
  ASSERT_EQ(after["services"].size(), before["services"].size()) << after["services"].dump();
  for (const json &s : before["services"]) {
    SCOPED_TRACE(s["service_id"].dump());
    const json *restored = serviceOf(after["services"], s["service_id"]);
    ASSERT_NE(restored, nullptr);
    for (const char *key : {"name", "provider", "type", "pmt_pid", "pcr_pid"}) EXPECT_EQ((*restored)[key], s[key]) << key;
    for (const json &stream : (*restored)["streams"])
      EXPECT_NE(std::find(s["streams"].begin(), s["streams"].end(), stream), s["streams"].end()) << stream.dump();
  }
  // Every video and audio PID of the search, from the records alone.
  EXPECT_EQ(avStreams(after), avStreams(before));
  ASSERT_FALSE(avStreams(after).empty());
  // The shell's lists built from the records: the services with their PIDs, the deliveries and
  // the networks.
  const json &shellBefore = before["engine"]["shell"], &shellAfter = after["engine"]["shell"];
  EXPECT_EQ(shellAfter["services"], shellBefore["services"]);
  EXPECT_EQ(shellAfter["deliveries"], shellBefore["deliveries"]);
  EXPECT_EQ(shellAfter["networks"], shellBefore["networks"]);
  EXPECT_EQ(after["engine"]["cat"], before["engine"]["cat"]);
  // Different by nature: what only a tuned stream gives (the TDT and TOT, the BAT reading's
  // state, the current delivery), the search's own state, and streams of other classes (the
  // service records keep the video and audio PIDs only).
  EXPECT_TRUE(after["time"]["tdt"].is_null()) << after["time"].dump();
  EXPECT_TRUE(shellAfter["current_delivery"].is_null());
  EXPECT_EQ(after["engine"]["search"]["result"], 0);
}

TEST_F(DvbsiDump, BadInputGetsOneLineAndStatusTwo) {
  std::ofstream(dir_ / "chan_275.ts") << std::string(600, 'x');
  std::ofstream(dir_ / "notes.json") << R"({"pat": 1})";
  fs::copy_file(dir_ / "chan_259.ts", dir_ / "nofrequency.ts", fs::copy_options::overwrite_existing);
  struct Case {
    std::string args, named, says;
  };
  const Case cases[] = {
      {quoted(dir_ / "chan_283.ts"), "chan_283.ts", "no such file"},
      {quoted(dir_ / "nofrequency.ts"), "nofrequency.ts", "no frequency in the name"},
      {quoted(dir_ / "chan_275.ts"), "chan_275.ts", "not a transport stream"},
      {"--file " + quoted(dir_ / "notes.json"), "notes.json", "not an SI dump"},
      {"--file " + quoted(dir_ / "chan_259.ts"), "chan_259.ts", "not an SI dump"},
      {"--bogus", "usage", "usage"},
      {"--no-search", "usage", "usage"},
      {"--startup-lock-ms soon " + quoted(dir_ / "chan_259.ts"), "usage", "usage"},
      {"--time-tables-ms -1 " + quoted(dir_ / "chan_259.ts"), "usage", "usage"},
      {"--no-search --fs-root " + quoted(dir_) + " " + quoted(dir_ / "chan_259.ts"), "usage", "usage"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = runTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace

namespace {

// The parts of a dump that come from the five record files together.
json savedSet(const json &dump) {
  return json{{"pat", dump["pat"]},
              {"network", dump["network"]},
              {"bouquets", dump["bouquets"]},
              {"services", dump["services"]},
              {"deliveries", dump["engine"]["shell"]["deliveries"]},
              {"networks", dump["engine"]["shell"]["networks"]},
              {"shell_services", dump["engine"]["shell"]["services"]},
              {"shell_bouquets", dump["engine"]["shell"]["bouquets"]}};
}

// The save after the search writes the users' files as well (the administrator's channel list
// and the off-channel file), and a new core over them reads the same channels in the same order
// with the same numbers back. Channels played after the search (a television channel of the
// BAT's bouquet, a radio channel, then another television channel) leave the last of each type
// as its off-channel, the television type as the one watched last and the bouquet linked to its
// played channel: the off-channel file holds them as its python reader reads it, and a new core
// reads them back through the same commands.
TEST_F(DvbsiDump, TheAdministratorsChannelOrderAndOffChannelsComeBackAfterARestart) {
  ASSERT_EQ(search_.status, 0) << search_.err;
  EXPECT_TRUE(fs::exists(fsRoot() / "c/ffs/base/dvb_user"));
  EXPECT_TRUE(fs::exists(fsRoot() / "c/ffs/base/dvb_channel_1"));
  EXPECT_TRUE(fs::exists(fsRoot() / "c/ffs/quick/dvb_offchannel"));
  const json searched = dump()["engine"]["user"];
  // The TV services by the order of the search, numbered from 1, the radio service apart.
  const json expected = json::parse(R"([
    {"array": 1, "service_id": 101, "number": 1}, {"array": 1, "service_id": 102, "number": 2},
    {"array": 1, "service_id": 201, "number": 3}, {"array": 1, "service_id": 202, "number": 4},
    {"array": 2, "service_id": 203, "number": 1}])");
  ASSERT_EQ(searched["channels"].size(), expected.size()) << searched.dump();
  for (size_t i = 0; i < expected.size(); ++i)
    for (const char *key : {"array", "service_id", "number"})
      EXPECT_EQ(searched["channels"][i][key], expected[i][key]) << i << " " << key;

  const fs::path root = dir_ / "PLAYED-ROOT";
  const ToolRun played = runTool("--engine --fs-root " + quoted(root) + " --play 101 --play 203 --play 201 " +
                                 quoted(dir_ / "chan_259.ts") + " " + quoted(dir_ / "chan_267.ts"));
  ASSERT_EQ(played.status, 0) << played.err;
  EXPECT_NE(played.err.find("play 203: channel 1 of type 2, off-channel set"), std::string::npos) << played.err;
  const json before = json::parse(played.out, nullptr, false);
  ASSERT_FALSE(before.is_discarded()) << played.out;
  const json &user = before["engine"]["user"];
  EXPECT_EQ(user["channels"], searched["channels"]) << "playing leaves the order and the numbers";
  const json off = json::parse(R"([
    {"array": 1, "service_id": 201, "frequency": 40304640, "number": 3},
    {"array": 2, "service_id": 203, "frequency": 40304640, "number": 1}])");
  EXPECT_EQ(user["off"], off);
  EXPECT_EQ(user["off_type"], 1);
  const json links = json::parse(R"([{"bouquet_id": 258, "service_id": 101, "frequency": 39387136}])");
  EXPECT_EQ(user["links"], links);

  const fs::path file = root / "c/ffs/quick/dvb_offchannel";
  const fs::path text = dir_ / "offchannel.json";
  const std::string read = std::string(DVBSI_DUMP_PYTHON) + " " + DVBSI_DUMP_OFFCHANNEL_READER + " " + quoted(file) + " >" +
                           quoted(text);
  ASSERT_EQ(std::system(read.c_str()), 0) << read;
  const json records = json::parse(readFile(text), nullptr, false);
  ASSERT_FALSE(records.is_discarded()) << readFile(text);
  ASSERT_EQ(records["users"].size(), 1u) << records.dump();
  const json &record = records["users"][0]["record"];
  EXPECT_EQ(records["users"][0]["id"], 1);
  EXPECT_EQ(record["channel_count"], 5);
  EXPECT_EQ(record["off_type"], 1);
  ASSERT_EQ(record["off_channels"].size(), off.size()) << record.dump();
  for (size_t i = 0; i < off.size(); ++i)
    for (const char *key : {"array", "service_id", "frequency", "number"})
      EXPECT_EQ(record["off_channels"][i][key], off[i][key]) << i << " " << key;
  ASSERT_EQ(record["links"].size(), 1u);
  EXPECT_EQ(record["links"][0]["bouquet_id"], 258);
  EXPECT_EQ(record["links"][0]["service_id"], 101);

  for (const fs::path &restarted : {fsRoot(), root}) {
    SCOPED_TRACE(restarted.string());
    const ToolRun r = runTool("--no-search --engine --fs-root " + quoted(restarted));
    ASSERT_EQ(r.status, 0) << r.err;
    const json after = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(after.is_discarded()) << r.out;
    const json &was = restarted == root ? user : searched;
    EXPECT_EQ(after["engine"]["user"]["channels"], was["channels"]);
    EXPECT_EQ(after["engine"]["user"]["off"], was["off"]);
    EXPECT_EQ(after["engine"]["user"]["off_type"], was["off_type"]);
    EXPECT_EQ(after["engine"]["user"]["links"], was["links"]);
  }
}

// A channel to play that the search did not find fails the run, and --play needs a search.
TEST_F(DvbsiDump, PlayingAServiceWithoutAChannelFails) {
  const ToolRun r = runTool("--engine --play 999 " + quoted(dir_ / "chan_259.ts") + " " + quoted(dir_ / "chan_267.ts"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("play 999: no channel of that service"), std::string::npos) << r.err;
  EXPECT_EQ(runTool("--no-search --fs-root " + quoted(fsRoot()) + " --play 101").status, 2);
  EXPECT_EQ(runTool("--play x1 " + quoted(dir_ / "chan_259.ts")).status, 2);
}

// A search saved over another one's records and killed (SIGKILL) before each file event of the
// save in turn, then restarted without a search (itself killed once during its recovery of the
// cut save, then restarted again): every restart holds the old search's set whole or the new
// one's whole, in both directions.
TEST_F(DvbsiDump, ASaveKilledAtAnyFileEventLeavesTheOldSetOrTheNewOneWhole) {
  ASSERT_EQ(search_.status, 0) << search_.err;
  // Search A: another service name, network name and bouquet name in both streams.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"\"Harbour News\"", "\"Harbour Views\""}, {"\"Harbour Cable\"", "\"Harbour Cables\""}, {"\"Family\"", "\"Families\""}};
  const fs::path kills = dir_ / "kills";
  fs::create_directories(kills);
  makeVariant("chan_259.json", changes, kills / "chan_259.ts");
  makeVariant("chan_267.json", changes, kills / "chan_267.ts");
  const std::string filesA = quoted(kills / "chan_259.ts") + " " + quoted(kills / "chan_267.ts");
  const std::string filesB = quoted(dir_ / "chan_259.ts") + " " + quoted(dir_ / "chan_267.ts");
  // Killed runs leave their temporary folders: they go under the test's own folder.
  const std::string tmp = "TMPDIR=" + quoted(kills) + " ";
  auto search = [&tmp](const fs::path &root, const std::string &files, const std::string &env = "") {
    return runTool("--fs-root " + quoted(root) + " " + files, tmp + env);
  };
  auto restart = [&tmp](const fs::path &root, const std::string &env = "") {
    return runTool("--no-search --engine --fs-root " + quoted(root), tmp + env);
  };
  auto copyRoot = [](const fs::path &from, const fs::path &to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
  };

  const fs::path rootA = kills / "A", rootB = kills / "B";
  ASSERT_EQ(search(rootA, filesA).status, 0);
  ASSERT_EQ(search(rootB, filesB).status, 0);
  const ToolRun readA = restart(rootA), readB = restart(rootB);
  ASSERT_EQ(readA.status, 0) << readA.err;
  ASSERT_EQ(readB.status, 0) << readB.err;
  const json setA = savedSet(json::parse(readA.out)), setB = savedSet(json::parse(readB.out));
  ASSERT_NE(setA["services"], setB["services"]);
  ASSERT_NE(setA["network"], setB["network"]);
  ASSERT_NE(setA["bouquets"], setB["bouquets"]);
  ASSERT_NE(setA["shell_bouquets"], setB["shell_bouquets"]);

  struct Direction {
    const char *what;
    fs::path oldRoot;
    std::string newFiles;
    const json &oldSet, &newSet;
  } directions[] = {{"B over A", rootA, filesB, setA, setB}, {"A over B", rootB, filesA, setB, setA}};
  // One kill: the old set copied to a root of its own, the new search killed before file event
  // `event` of its save, then the restarts. The tool's search takes its own time (its SI loop
  // runs on the wall clock), so the kills of a batch of events run side by side, each on its
  // own root, and are then judged in the order of their events.
  struct Kill {
    bool saveFinished = false, restartKilled = false;
    ToolRun again;
    std::vector<fs::path> leftSets;
    bool saveSetLeft = false, checkThere = false;
  };
  auto kill = [&](const Direction &d, int event) {
    Kill k;
    const fs::path root = kills / ("run-" + std::to_string(event));
    copyRoot(d.oldRoot, root);
    k.saveFinished = search(root, d.newFiles, "DVBSI_DUMP_KILL_AT_FILE_EVENT=" + std::to_string(event)).status != -1;
    // The first restart is killed at its own first file event, if it has one.
    k.restartKilled = restart(root, "DVBSI_DUMP_KILL_AT_FILE_EVENT=0").status == -1;
    k.again = restart(root);
    for (const auto &entry : fs::directory_iterator(root / "c/ffs/base"))
      if (entry.path().extension() == ".set") k.leftSets.push_back(entry.path());
    k.saveSetLeft = fs::exists(root / "c/ffs/base/dvb_saveset");
    k.checkThere = fs::exists(root / "c/ffs/base/dvb_savecheck");
    return k;
  };
  constexpr int kBatch = 8;
  int killed = 0;
  for (const Direction &d : directions) {
    bool saveFinished = false;
    for (int first = 0; first < 64 && !saveFinished; first += kBatch) {
      std::vector<std::future<Kill>> batch;
      for (int event = first; event < first + kBatch; ++event)
        batch.push_back(std::async(std::launch::async, kill, std::cref(d), event));
      for (int event = first; event < first + kBatch; ++event) {
        const Kill k = batch[static_cast<size_t>(event - first)].get();
        if (saveFinished) continue;  // past the event after which the save ran to its end
        SCOPED_TRACE(std::string(d.what) + ", killed before file event " + std::to_string(event));
        saveFinished = k.saveFinished;
        if (!saveFinished) ++killed;
        if (k.restartKilled) ++killed;
        ASSERT_EQ(k.again.status, 0) << k.again.err;
        const json after = json::parse(k.again.out, nullptr, false);
        ASSERT_FALSE(after.is_discarded()) << k.again.out;
        const json set = savedSet(after);
        if (saveFinished) {
          EXPECT_EQ(set, d.newSet) << "the save ran to its end";
        } else {
          EXPECT_TRUE(set == d.oldSet || set == d.newSet) << set.dump();
        }
        // Nothing of the cut save is left behind once a restart finished.
        for (const fs::path &left : k.leftSets) ADD_FAILURE() << left;
        EXPECT_FALSE(k.saveSetLeft);
        // The set in place carries its check (both saves wrote one).
        EXPECT_TRUE(k.checkThere);
      }
    }
    EXPECT_TRUE(saveFinished) << d.what;
  }
  std::printf("%d kills\n", killed);
}

// Damaged record files (a flipped bit, a cut, a run of 0xFF bytes in any one of the five): a
// new core refuses the saved set whole, as if nothing were saved (no service, delivery, network
// or bouquet of it), names the file that failed once, does not crash, and its dump stays valid
// JSON in its format.
TEST_F(DvbsiDump, ADamagedRecordFileMakesTheWholeSavedSetRefused) {
  ASSERT_EQ(search_.status, 0) << search_.err;
  const fs::path empty = dir_ / "nothing-saved";
  fs::create_directories(empty);
  const ToolRun none = runTool("--no-search --engine --fs-root " + quoted(empty));
  ASSERT_EQ(none.status, 0) << none.err;
  const json nothing = savedSet(json::parse(none.out));
  ASSERT_TRUE(nothing["services"].empty() && nothing["bouquets"].empty() && nothing["deliveries"].empty())
      << nothing.dump();
  ASSERT_TRUE(fs::exists(fsRoot() / "c/ffs/base/dvb_savecheck"));

  const fs::path root = dir_ / "damaged";
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_alldelivery", "dvb_bouquet", "dvb_network"}) {
    for (const char *damage : {"bit", "cut", "ff"}) {
      SCOPED_TRACE(std::string(name) + " " + damage);
      fs::remove_all(root);
      fs::copy(fsRoot(), root, fs::copy_options::recursive);
      const fs::path file = root / "c/ffs/base" / name;
      const std::string original = readFile(file);
      std::string bytes = original;
      ASSERT_GT(bytes.size(), 4u);
      if (std::string(damage) == "bit") bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
      else if (std::string(damage) == "cut") bytes.resize(bytes.size() / 2);
      else bytes.replace(2, std::min<size_t>(16, bytes.size() - 2), std::min<size_t>(16, bytes.size() - 2), '\xFF');
      ASSERT_NE(bytes, original);
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
      const ToolRun r = runTool("--no-search --engine --log --fs-root " + quoted(root));
      EXPECT_EQ(r.status, 0) << r.err;
      const json after = json::parse(r.out, nullptr, false);
      ASSERT_FALSE(after.is_discarded()) << r.out;
      EXPECT_TRUE(after["services"].is_array() && after["network"].is_array() && after["bouquets"].is_array());
      EXPECT_EQ(savedSet(after), nothing) << "nothing of the damaged set is read";
      const std::string says = "\"" + std::string(name) + "\" does not match the saved set's check";
      const size_t at = r.err.find(says);
      EXPECT_NE(at, std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(says, at + 1), std::string::npos) << "one line: " << r.err;
      // The refused set is out of the readers' way but kept, damaged file included, byte for
      // byte; the next start finds nothing saved and says nothing of it.
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(readFile(fs::path(file.string() + ".refused")), bytes);
      EXPECT_TRUE(fs::exists(root / "c/ffs/base/dvb_savecheck.refused"));
      const ToolRun next = runTool("--no-search --engine --log --fs-root " + quoted(root));
      ASSERT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(savedSet(json::parse(next.out)), nothing);
      EXPECT_EQ(next.err.find("does not match"), std::string::npos) << next.err;
    }
  }
}

// A set saved before the files carried their check (no "dvb_savecheck") is read as it is; so is
// one whose check is intact.
TEST_F(DvbsiDump, ASavedSetWithoutItsCheckIsReadAsItIs) {
  ASSERT_EQ(search_.status, 0) << search_.err;
  const ToolRun checked = runTool("--no-search --engine --fs-root " + quoted(fsRoot()));
  ASSERT_EQ(checked.status, 0) << checked.err;
  const json whole = savedSet(json::parse(checked.out));
  ASSERT_FALSE(whole["services"].empty());
  ASSERT_FALSE(whole["bouquets"].empty());
  ASSERT_FALSE(whole["deliveries"].empty());

  const fs::path root = dir_ / "unchecked";
  fs::remove_all(root);
  fs::copy(fsRoot(), root, fs::copy_options::recursive);
  ASSERT_TRUE(fs::remove(root / "c/ffs/base/dvb_savecheck"));
  const ToolRun r = runTool("--no-search --engine --log --fs-root " + quoted(root));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(savedSet(json::parse(r.out)), whole);
  EXPECT_EQ(r.err.find("does not match"), std::string::npos) << r.err;
  for (const char *name : {"dvb_service", "dvb_delivery", "dvb_alldelivery", "dvb_bouquet", "dvb_network"})
    EXPECT_TRUE(fs::exists(root / "c/ffs/base" / name)) << name;
}

// Runs the tool's search with its engine part over `files` of `dir` (removed afterwards) and
// hands back the dump's "engine" member. The configuration has short time-outs for the tables
// a stream lacks (a data service alone carries no CAT, NIT, BAT or SDT other).
void engineOfSearch(const fs::path &dir, const std::vector<std::string> &files, json *engine) {
  ASSERT_TRUE(dvbsirig::writeShortTimeoutConf(DVBSI_DUMP_CONF, (dir / "dvb-conf.xml").string()));
  std::string args = "--engine --conf " + quoted(dir / "dvb-conf.xml") + " --fs-root " + quoted(dir / "root");
  for (const std::string &f : files) args += " " + quoted(dir / f);
  const ToolRun r = runTool(args);
  std::error_code ec;
  fs::remove_all(dir, ec);
  ASSERT_EQ(r.status, 0) << r.err;
  const json d = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(d.is_discarded()) << r.out;
  *engine = d["engine"];
}

#ifdef DVBSI_DUMP_DATA_SERVICE
// A search over a stream whose data service carries an object carousel and its AIT
// application: the engine's part of the dump lists the carousel the PMT opened (its ids and
// PID) and the application with its ids, type, control code and the carousel the DSM-CC
// manager attached it to.
TEST(DvbsiDumpCarousels, TheEngineListsTheCarouselAndItsApplication) {
  char tmpl[] = "/tmp/dvbsi-dump-carousel-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  fs::copy_file(DVBSI_DUMP_DATA_SERVICE, dir / "chan_259.ts");
  json engine;
  ASSERT_NO_FATAL_FAILURE(engineOfSearch(dir, {"chan_259.ts"}, &engine));
  ASSERT_EQ(engine["carousels"].size(), 1u) << engine.dump();
  const json &c = engine["carousels"][0];
  EXPECT_EQ(c["original_network_id"], 1);
  EXPECT_EQ(c["transport_stream_id"], 1);
  EXPECT_EQ(c["service_id"], 2);
  EXPECT_EQ(c["component_tag"], 0x0B);
  EXPECT_EQ(c["pid"], 0x1F0);
  ASSERT_EQ(engine["applications"].size(), 1u) << engine.dump();
  const json &a = engine["applications"][0];
  EXPECT_EQ(a["service_id"], 2);
  EXPECT_EQ(a["organisation_id"], 10);
  EXPECT_EQ(a["application_id"], 1);
  EXPECT_EQ(a["application_type"], 16);
  EXPECT_EQ(a["control_code"], 1);
  EXPECT_EQ(a["name"], "Carousel application");
  EXPECT_EQ(a["carousel"], "1.1.2.b");
}
#endif

// The fixture's description with `streams` added to the PMT of `program` and `tables` to its
// tables, written by the section writer to `out`.
void addToFixture(const std::string &fixture, int program, const json &streams, const json &tables, const fs::path &out) {
  json d = json::parse(readFile(fs::path(DVBSI_DUMP_FIXTURES) / fixture));
  bool found = false;
  for (json &t : d["tables"])
    if (t["table"] == "pmt" && t["program_number"] == program) {
      for (const json &s : streams) t["streams"].push_back(s);
      found = true;
    }
  ASSERT_TRUE(found) << fixture << " has no programme " << program;
  for (const json &t : tables) d["tables"].push_back(t);
  const fs::path description = fs::path(out).replace_extension(".json");
  std::ofstream(description) << d.dump();
  const std::string make = std::string(DVBSI_DUMP_TS_SECTIONS) + " --description " + quoted(description) + " --out " +
                           quoted(out) + " --sidecar " + quoted(fs::path(out).replace_extension(".sidecar.json"));
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
}

// The network's two streams, each with an object carousel (service 101 of the first, 201 of
// the second), the second's AIT announcing an application on its carousel: the search from 259
// to 267 MHz leaves both carousels in the engine's dump, the first asleep, and the application
// attached to the carousel of the stream the search ended on.
TEST(DvbsiDumpCarousels, ASearchOverTwoStreamsListsBothCarouselsAndTheApplication) {
  char tmpl[] = "/tmp/dvbsi-dump-carousels-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const auto carouselStream = [](int tag) {
    return json{{"type", "0x0B"}, {"pid", "0x01F0"}, {"descriptors", json::array({
        {{"type", "carousel_identifier"}, {"carousel_id", tag}},
        {{"type", "stream_identifier"}, {"component_tag", tag}},
        {{"type", "data_broadcast_id"}, {"data_broadcast_id", "0x0007"}}})}};
  };
  const auto carousel = [](int tag, int tsid, int sid, const char *path) {
    return json{{"table", "carousel"}, {"pid", "0x01F0"}, {"carousel_id", tag}, {"component_tag", tag},
                {"repeat_ms", 500}, {"original_network_id", 8}, {"transport_stream_id", tsid}, {"service_id", sid},
                {"files", json::array({{{"path", path}, {"text", "<html><body>page</body></html>\n"}}})}};
  };
  const json aitStream = json::parse(R"({"type": "0x05", "pid": "0x01F1", "descriptors": [
    {"type": "stream_identifier", "component_tag": 13}, {"type": "data_broadcast_id", "data_broadcast_id": "0x0123"}]})");
  const json ait = json::parse(R"({"table": "ait", "pid": "0x01F1", "application_type": 16, "repeat_ms": 1000,
    "applications": [{"organisation_id": 10, "application_id": 1, "control_code": 1, "descriptors": [
      {"type": "application", "profiles": [{"profile": 0, "major": 1, "minor": 0, "micro": 0}], "transport_protocol_labels": [1]},
      {"type": "application_name", "names": [{"language": "eng", "name": "Sport application"}]},
      {"type": "transport_protocol", "protocol_id": 1, "label": 1, "component_tag": 12},
      {"type": "simple_application_location", "location": "app/index.htm"}]}]})");
  ASSERT_NO_FATAL_FAILURE(addToFixture("chan_259.json", 101, json::array({carouselStream(11)}),
                                       json::array({carousel(11, 601, 101, "news/index.htm")}), dir / "chan_259.ts"));
  ASSERT_NO_FATAL_FAILURE(addToFixture("chan_267.json", 201, json::array({carouselStream(12), aitStream}),
                                       json::array({carousel(12, 602, 201, "app/index.htm"), ait}), dir / "chan_267.ts"));
  json engine;
  ASSERT_NO_FATAL_FAILURE(engineOfSearch(dir, {"chan_259.ts", "chan_267.ts"}, &engine));
  std::vector<std::string> carousels;
  for (const json &c : engine["carousels"])
    carousels.push_back(std::to_string(c["transport_stream_id"].get<int>()) + "." +
                        std::to_string(c["service_id"].get<int>()) + "." + std::to_string(c["component_tag"].get<int>()) +
                        (c["asleep"].get<bool>() ? " asleep" : ""));
  std::sort(carousels.begin(), carousels.end());
  EXPECT_EQ(carousels, (std::vector<std::string>{"601.101.11 asleep", "602.201.12"})) << engine.dump();
  ASSERT_EQ(engine["applications"].size(), 1u) << engine.dump();
  const json &a = engine["applications"][0];
  EXPECT_EQ(a["transport_stream_id"], 602);
  EXPECT_EQ(a["service_id"], 201);
  EXPECT_EQ(a["name"], "Sport application");
  EXPECT_EQ(a["carousel"], "8.25a.c9.c");
}

}  // namespace
