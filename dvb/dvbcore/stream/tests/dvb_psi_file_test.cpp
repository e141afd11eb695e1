// The PSI road end to end: a transport stream made at test time by ffmpeg (System B: MPEG-2
// video with MP2, H.264 with LATM AAC, a radio programme, a fourth programme the SDT leaves
// out; the SDT, TDT and TOT of the section writer in place of ffmpeg's SDT and null packets),
// played by the simulator's file tuner as chan_259.ts (and a 204-byte copy as chan_260.ts)
// through the real "PSI" device, SI manager, TS handle, PAT, PMT, SDT and time tables, until
// PSI ready (1008); then the SI dump against the reference decoder and ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "configure.h"
#include "dvb_sdt_test_env.h"
#include "dvb_si_dump.h"
#include "dvbc_query.h"
#include "dvbsi_reference.h"
#include "dvbsi_rig.h"
#include "mc_event.h"
#include "sdk_test_clock.h"
#include "ts_reference.h"

namespace {

using namespace dvbtest;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr uint16_t kTsId = 601, kOnId = 8;

Bytes utf8(const std::string &s) {
  Bytes b = {0x15};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// Four programmes by ffmpeg; the section writer's SDT (three of them), TDT and TOT put in.
Bytes makeStream(const fs::path &dir) {
  const fs::path file = dir / "made.ts";
  const std::string command =
      std::string(DVBCORE_FFMPEG) +
      " -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 -t 3"
      " -map 0:v -map 1:a -map 0:v -map 1:a -map 1:a -map 0:v -map 1:a"
      " -c:v:0 mpeg2video -c:v:1 libx264 -preset ultrafast -c:v:2 mpeg2video -threads 1 -c:a:0 mp2 -c:a:1 aac -c:a:2 mp2 -c:a:3 mp2"
      " -program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 -program program_num=3:st=4"
      " -program program_num=4:st=5:st=6 -muxrate 4000000 -mpegts_flags system_b+latm"
      " -mpegts_transport_stream_id " + std::to_string(kTsId) + " -mpegts_original_network_id " +
      std::to_string(kOnId) + " -f mpegts '" + file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(file, std::ios::binary);
  Bytes ts((std::istreambuf_iterator<char>(in)), {});
  const Bytes sdt = sdtSection(0x42, kTsId, kOnId, 1, 0, 0,
                               {{1, serviceDescriptor(1, utf8("中央台"), utf8("电视一台"))},
                                {2, serviceDescriptor(0x19, text("Prov"), utf8("Télé Née"))},
                                {3, serviceDescriptor(2, text("Radio Co"), text("Radio"))}});
  tsw::Packetizer p11(0x11), p14(0x14);
  const Bytes tdt = tsw::tdt(0xC079, 12, 45, 0), tot = tsw::tot(0xC079, 12, 45, 1);
  int nulls = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const int pid = (ts[at + 1] & 0x1F) << 8 | ts[at + 2];
    Bytes packet;
    if (pid == 0x11) packet = p11.packets({sdt});
    else if (pid == 0x1FFF && ++nulls % 40 == 0) packet = p14.packets({(nulls / 40) % 2 ? tdt : tot});
    if (packet.size() == 188) std::copy(packet.begin(), packet.end(), ts.begin() + static_cast<long>(at));
  }
  return ts;
}

class PsiFromAFile : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    Configure_initialize();
    ASSERT_EQ(event_manager_initialize(nullptr, nullptr, nullptr), 0);
    sent().clear();
  }
  void TearDown() override {
    event_manager_finalize();
    Configure_finalize();
    DvbTest::TearDown();
  }
};

TEST_F(PsiFromAFile, APlayedFileGivesItsProgrammesServicesAndTimeAsTheReferenceReadsThem) {
  const Bytes ts = makeStream(dir_);
  const fs::path f188 = dir_ / "a188.ts", f204 = dir_ / "a204.ts";
  std::ofstream(f188, std::ios::binary).write(reinterpret_cast<const char *>(ts.data()), static_cast<long>(ts.size()));
  const Bytes ts204 = tsw::to204(ts);
  std::ofstream(f204, std::ios::binary).write(reinterpret_cast<const char *>(ts204.data()), static_cast<long>(ts204.size()));

  dvbsirig::Rig rig(16);
  std::string error;
  ASSERT_TRUE(rig.start({f188.string(), f204.string()}, &error)) << error;
  EXPECT_EQ(rig.runFile(0, 120000), kTsId) << "1008 carries the transport_stream_id";
  EXPECT_EQ(rig.runFile(1, 120000), kTsId);
  const std::string text = rig.dump(DVBSI_DUMP_ENGINE);
  rig.stop();

  // The pinned format: keys and field names in order.
  const ordered_json ordered = ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto &[k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"pat", "services", "network", "bouquets", "time", "engine"}));
  const auto fieldsOf = [](const ordered_json &o) {
    std::vector<std::string> names;
    for (const auto &[k, v] : o.items()) names.push_back(k);
    return names;
  };
  ASSERT_FALSE(ordered["pat"].empty());
  EXPECT_EQ(fieldsOf(ordered["pat"][0]), (std::vector<std::string>{"transport_stream_id", "programs"}));
  EXPECT_EQ(fieldsOf(ordered["pat"][0]["programs"][0]), (std::vector<std::string>{"program_number", "pmt_pid"}));
  ASSERT_FALSE(ordered["services"].empty());
  EXPECT_EQ(fieldsOf(ordered["services"][0]), (std::vector<std::string>{"service_id", "name", "provider", "type",
                                                                        "pmt_pid", "pcr_pid", "streams"}));
  EXPECT_EQ(fieldsOf(ordered["services"][0]["streams"][0]), (std::vector<std::string>{"pid", "stream_type"}));
  EXPECT_EQ(fieldsOf(ordered["time"]), (std::vector<std::string>{"tdt", "tot_offset"}));

  const json dump = json::parse(text);
  // The fourth programme has no SDT entry: made up under operator 16 from the frequency.
  EXPECT_EQ(dump["engine"]["made_up"], json({4, 4}));
  std::vector<std::string> madeNames;
  for (const json &s : dump["services"])
    if (s["service_id"] == 4) madeNames.push_back(s["name"]);
  EXPECT_EQ(madeNames, (std::vector<std::string>{"259-1", "260-1"}));
  EXPECT_EQ(dump["time"]["tdt"], "1993-10-13T12:45:00Z");
  EXPECT_EQ(dump["time"]["tot_offset"], 0);

  // Equal to the reference decoder, made-up services aside.
  const json reference = dvbsirig::referenceView({tsref::dump(ts), tsref::dump(ts204)});
  const auto lines = dvbsirig::differences(dvbsirig::comparable(dump, {4}), reference);
  EXPECT_TRUE(lines.empty()) << lines.size() << " differences, first: " << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(reference["services"].size(), 6u);

  // And to ffprobe: every programme's PMT PID, PCR PID and stream PIDs (the first TS).
  const json probe = json::parse(run(std::string(DVBCORE_FFPROBE) + " -v error -show_programs -of json '" +
                                     f188.string() + "'"));
  ASSERT_EQ(probe["programs"].size(), 4u);
  for (const json &p : probe["programs"]) {
    const int sid = p["program_id"];
    const json *ours = nullptr;
    for (const json &s : dump["services"])
      if (s["service_id"] == sid) {
        ours = &s;
        break;
      }
    ASSERT_NE(ours, nullptr) << sid;
    EXPECT_EQ((*ours)["pmt_pid"], p["pmt_pid"]) << sid;
    EXPECT_EQ((*ours)["pcr_pid"], p["pcr_pid"]) << sid;
    std::vector<int> probePids, ourPids;
    for (const json &s : p["streams"]) probePids.push_back(std::stoi(s["id"].get<std::string>(), nullptr, 16));
    for (const json &s : (*ours)["streams"]) ourPids.push_back(s["pid"]);
    std::sort(probePids.begin(), probePids.end());
    EXPECT_EQ(ourPids, probePids) << sid;
    if (p.contains("tags") && p["tags"].contains("service_name")) {
      EXPECT_EQ((*ours)["name"], p["tags"]["service_name"]) << sid;
    }
  }

  // The DVB core's classes and codings (first TS): MPEG-2 video 2, MPEG-1 layer II audio 1,
  // H.264 3, LATM AAC (0x11) audio 4 for operator 16.
  std::map<int, std::pair<std::string, int>> classes;
  for (const json &s : dump["engine"]["streams"]) classes[s["pid"]] = {s["class"], s["coding"]};
  EXPECT_EQ(classes[0x100], (std::pair<std::string, int>{"video", 2}));
  EXPECT_EQ(classes[0x101].first, "audio");
  EXPECT_EQ(classes[0x102], (std::pair<std::string, int>{"video", 3}));
  EXPECT_EQ(classes[0x103], (std::pair<std::string, int>{"audio", 4}));
  EXPECT_EQ(classes[0x104].first, "audio");
}

// A stream of three programmes by ffmpeg and the section writer whose PAT lists them as
// `programs` (number, PMT PID); the PMTs of 101, 102 and 103 are on 4096, 4097 and 4099, the SDT
// names all three (service 103 with the descriptors `descriptors103` when given).
fs::path makeThreeProgrammes(const fs::path &dir, const std::string &name, const std::string &programs,
                             const std::string &descriptors103 = "") {
  const fs::path description = dir / (name + ".json"), out = dir / (name + ".ts");
  auto pmt = [](int pid, int number) {
    return "{\"table\": \"pmt\", \"pid\": " + std::to_string(pid) + ", \"program_number\": " + std::to_string(number) +
           ", \"pcr_pid\": 256, \"repeat_ms\": 100, \"streams\": [{\"type\": \"0x1B\", \"pid\": 256}, {\"type\": \"0x0F\", \"pid\": 257}]}";
  };
  auto service = [](int sid, const char *serviceName, const char *provider) {
    return "{\"service_id\": " + std::to_string(sid) +
           ", \"descriptors\": [{\"type\": \"service\", \"service_type\": 1, \"provider\": \"" + provider +
           "\", \"name\": \"" + serviceName + "\"}]}";
  };
  std::ofstream(description) << "{\"stream\": {\"duration_s\": 3, \"muxrate\": 2000000, \"video\": \"h264\", \"audio\": \"aac\"},\n"
                                "\"replace\": [0, 4096, 17],\n\"tables\": [\n"
                                "{\"table\": \"pat\", \"ts_id\": 601, \"repeat_ms\": 100, \"programs\": [" + programs + "]},\n" +
                                pmt(4096, 101) + ",\n" + pmt(4097, 102) + ",\n" + pmt(4099, 103) + ",\n" +
                                "{\"table\": \"sdt\", \"ts_id\": 601, \"onid\": 8, \"repeat_ms\": 200, \"services\": [" +
                                service(101, "Harbour News", "Harbour") + ", " + service(102, "Harbour Two", "Quay") + ", " +
                                (descriptors103.empty() ? service(103, "Harbour Three", "Pier")
                                                        : "{\"service_id\": 103, \"descriptors\": [" + descriptors103 + "]}") +
                                "]}]}\n";
  const std::string command = std::string(DVBCORE_TS_SECTIONS) + " --description '" + description.string() + "' --out '" +
                              out.string() + "' --sidecar '" + (dir / (name + ".sidecar.json")).string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

// The file played under operator 16 until PSI ready (1008), then the engine's SI dump.
// `unreadyPmt`: a programme's PMT never becomes ready, and the PSI waits out the PMT filter's
// start-up time-out (5 s of the SDK clock). Once the SDT and the PMTs of 101 and 103 are in,
// the clock is moved on by that time-out instead of waiting it out.
void playAndDump(const fs::path &file, json *dump, bool unreadyPmt = false) {
  dvbsirig::Rig rig(16);
  std::string error;
  ASSERT_TRUE(rig.start({file.string()}, &error)) << error;
  bool stepped = false;
  const auto stepPastThePmtWait = [&] {
    if (!unreadyPmt || stepped) return;
    const json services = json::parse(rig.dump(DVBSI_DUMP_ENGINE))["services"];
    int read = 0;
    for (const json &s : services)
      if ((s["service_id"] == 101 || s["service_id"] == 103) && !s["streams"].empty() && !s["name"].empty()) ++read;
    if (read < 2) return;
    sdk_testClock_advance(5000);
    stepped = true;
  };
  // The files carry no time tables, and the callers look at the services only.
  EXPECT_EQ(rig.runFile(0, 120000, 0, stepPastThePmtWait), kTsId);
  *dump = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
  rig.stop();
  sdk_testClock_reset();
}

// A PAT programme whose PMT never becomes ready (its PID carries nothing, the PID is 0x1FFF, or
// the programme is listed twice) takes nothing from the other services: each keeps the name and
// provider its SDT gives, as the reference decoder reads them, and none is made up.
TEST_F(PsiFromAFile, AProgrammeWithoutAPmtRenamesNoOtherService) {
  struct Case {
    const char *name, *programs;
  } cases[] = {
      {"pid_carries_nothing", R"({"number": 101, "pid": 4096}, {"number": 102, "pid": 4098}, {"number": 103, "pid": 4099})"},
      {"pid_1fff", R"({"number": 101, "pid": 4096}, {"number": 102, "pid": 8191}, {"number": 103, "pid": 4099})"},
      {"listed_twice", R"({"number": 101, "pid": 4096}, {"number": 102, "pid": 4097}, {"number": 102, "pid": 4098},
                          {"number": 103, "pid": 4099})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = makeThreeProgrammes(dir_, c.name, c.programs);
    std::ifstream in(file, std::ios::binary);
    const Bytes ts((std::istreambuf_iterator<char>(in)), {});
    json dump;
    ASSERT_NO_FATAL_FAILURE(playAndDump(file, &dump, true));
    const json reference = dvbsirig::referenceView({tsref::dump(ts)});
    for (int sid : {101, 103}) {
      const json *ours = nullptr, *theirs = nullptr;
      for (const json &s : dump["services"])
        if (s["service_id"] == sid) ours = &s;
      for (const json &s : reference["services"])
        if (s["service_id"] == sid) theirs = &s;
      ASSERT_NE(ours, nullptr) << sid << " " << dump["services"].dump();
      ASSERT_NE(theirs, nullptr) << sid;
      EXPECT_EQ((*ours)["name"], (*theirs)["name"]) << sid;
      EXPECT_EQ((*ours)["provider"], (*theirs)["provider"]) << sid;
    }
    for (const json &made : dump["engine"]["made_up"]) {
      EXPECT_NE(made, 101) << dump["engine"]["made_up"].dump();
      EXPECT_NE(made, 103) << dump["engine"]["made_up"].dump();
    }
  }
}

// A service whose service descriptor is cut short (its provider runs past the descriptor) is
// dumped with empty texts, not null, so that the dump stays in its format; the other services
// keep theirs.
TEST_F(PsiFromAFile, AServiceWithADamagedNameDescriptorIsDumpedWithEmptyTexts) {
  const fs::path file = makeThreeProgrammes(
      dir_, "damaged_name", R"({"number": 101, "pid": 4096}, {"number": 102, "pid": 4097}, {"number": 103, "pid": 4099})",
      R"({"type": "raw", "tag": 72, "hex": "01 20 41"})");
  json dump;
  ASSERT_NO_FATAL_FAILURE(playAndDump(file, &dump));
  std::map<int, std::pair<json, json>> texts;
  for (const json &s : dump["services"]) texts[s["service_id"]] = {s["name"], s["provider"]};
  EXPECT_EQ(texts[101], (std::pair<json, json>{"Harbour News", "Harbour"}));
  EXPECT_EQ(texts[102], (std::pair<json, json>{"Harbour Two", "Quay"}));
  ASSERT_EQ(texts.count(103), 1u) << dump["services"].dump();
  EXPECT_EQ(texts[103], (std::pair<json, json>{"", ""}));
}

// A holder of a copied service handle learns from the services' generation that records went.
// A stream whose SDT switches version mid-file, played through the real engine: version 1 has
// two sections, its second never arriving whole (a wrong CRC), so the SDT manager is still
// collecting when version 2 comes, and version 2 leaves out some of the services version 1's
// first section gave. The manager deletes those, which moves the generation.
TEST_F(PsiFromAFile, AnSdtVersionChangeMidFileThatDropsServicesMovesTheServicesGeneration) {
  auto services = [](int first, int last, int skip) {
    std::string out;
    for (int sid = first; sid <= last; ++sid) {
      if (sid == skip) continue;
      if (!out.empty()) out += ", ";
      out += "{\"service_id\": " + std::to_string(sid) +
             ", \"descriptors\": [{\"type\": \"service\", \"service_type\": 1, \"provider\": \"Harbour\", \"name\": "
             "\"Harbour Channel " + std::to_string(sid) + "\"}]}";
    }
    return out;
  };
  const fs::path description = dir_ / "switch.json", out = dir_ / "switch.ts";
  std::ofstream(description)
      << "{\"stream\": {\"duration_s\": 4, \"muxrate\": 2000000, \"video\": \"h264\", \"audio\": \"aac\"},\n"
         "\"replace\": [0, 4096, 17],\n\"tables\": [\n"
         "{\"table\": \"pat\", \"ts_id\": 601, \"repeat_ms\": 100, \"programs\": [{\"number\": 101, \"pid\": 4096}]},\n"
         "{\"table\": \"pmt\", \"pid\": 4096, \"program_number\": 101, \"pcr_pid\": 256, \"repeat_ms\": 100,"
         " \"streams\": [{\"type\": \"0x1B\", \"pid\": 256}]},\n"
         "{\"table\": \"sdt\", \"ts_id\": 601, \"onid\": 8, \"version\": 1, \"repeat_ms\": 100,"
         " \"fault\": {\"name\": \"wrong_crc\", \"section\": 1}, \"services\": ["
      << services(101, 140, 0) << "],\n \"then\": [{\"at_ms\": 1500, \"version\": 2, \"services\": ["
      << services(101, 110, 103) << "]}]},\n"
      << "{\"table\": \"tdt\", \"utc\": \"2026-12-19T12:00:00\", \"repeat_ms\": 100},\n"
         "{\"table\": \"tot\", \"utc\": \"2026-12-19T12:00:00\", \"repeat_ms\": 100}]}\n";
  const std::string command = std::string(DVBCORE_TS_SECTIONS) + " --description '" + description.string() +
                              "' --out '" + out.string() + "' --sidecar '" + (dir_ / "switch.sidecar.json").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  dvbsirig::Rig rig(16);
  std::string error;
  ASSERT_TRUE(rig.start({out.string()}, &error)) << error;
  const uint32_t before = DVBSI_getStoreGeneration(DVBSI_STORE_SERVICES);
  // The run ends at PSI ready (the time tables are not looked at here); the engine then runs on
  // until the services of version 2 (1.5 s into the stream) are in, within a generous limit.
  ASSERT_EQ(rig.runFile(0, 120000, 0), kTsId);
  json dump;
  rig.runUntil(
      [&] {
        dump = json::parse(rig.dump(DVBSI_DUMP_ENGINE));
        return dump["services"].size() == 9u;
      },
      60000);
  EXPECT_EQ(dump["services"].size(), 9u) << dump["services"].dump();
  for (const json &s : dump["services"]) EXPECT_NE(s["service_id"], 103);
  EXPECT_GT(DVBSI_getStoreGeneration(DVBSI_STORE_SERVICES), before) << "version 2 dropped services";
  rig.stop();
}

}  // namespace
