// The service records from SDT sections: streams ffmpeg makes at test time and tables the
// section generator writes, checked against the reference decoder (ids, flags, descriptor
// payloads), the generator's own texts and ffprobe's programme tags; the descriptor handlers
// and the service-type mapping per operator code as tables.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "dvb_saved_service.h"
#include "dvb_sdt_test_env.h"
#include "ts_reference.h"

namespace {

using namespace dvbtest;
using nlohmann::json;

// Every distinct section on a PID (pointer fields, several sections per packet, stuffing).
std::vector<Bytes> sectionsOnPid(const Bytes &ts, int wanted) {
  std::vector<Bytes> out;
  std::set<Bytes> seen;
  Bytes pending;
  // Cuts as many whole sections as possible off the front of pending. Without force, an unfinished
  // section stays for the next packet. With force, it is dropped, because a new section start has
  // made its missing bytes impossible.
  auto flush = [&](bool force) {
    // Three bytes are needed before the length can be read, and a table id of 0xFF marks stuffing
    // rather than a section.
    while (pending.size() >= 3 && pending[0] != 0xFF) {
      // The 12-bit section_length counts the bytes after itself, so the three header bytes are
      // added. A header of 42 F0 25 gives 0x025 = 37, and 40 bytes in total.
      const size_t total = ((pending[1] & 0x0F) << 8 | pending[2]) + 3u;
      if (pending.size() < total) {
        if (force) pending.clear();
        return;
      }
      Bytes s(pending.begin(), pending.begin() + static_cast<long>(total));
      // A multiplexer repeats its tables, so only the first copy of identical bytes is kept. The
      // result stays in order of first appearance, which the set alone would not give.
      if (seen.insert(s).second) out.push_back(s);
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(total));
    }
    // Stuffing runs to the end of the packet payload, so once a 0xFF table id is met the rest
    // holds no section and must not be joined to the next packet.
    if (!pending.empty() && pending[0] == 0xFF) pending.clear();
  };
  // Packets are taken at fixed steps of 188 bytes from offset 0, with no search for a sync byte. A
  // short piece at the end is ignored.
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const uint8_t *p = ts.data() + i;
    // The PID is the low 5 bits of byte 1 followed by byte 2. Bit 0x10 of byte 3 says the packet
    // has a payload; packets with only an adaptation field carry no section bytes.
    if (((p[1] & 0x1F) << 8 | p[2]) != wanted || !(p[3] & 0x10)) continue;
    // An adaptation field takes its length byte plus the length it states. With p[4] = 7 the
    // payload starts at 4 + 1 + 7 = 12.
    size_t off = 4 + ((p[3] & 0x20) ? 1u + p[4] : 0u);
    if (off >= 188) continue;
    // The payload-unit-start bit means a pointer field comes first. It counts the bytes that still
    // belong to the previous section, before the first new one begins.
    if (p[1] & 0x40) {
      const size_t pointer = p[off];
      // The tail of the previous section has to be joined and flushed before pending is
      // overwritten. The min keeps a large pointer from reading past the packet.
      pending.insert(pending.end(), p + off + 1, p + std::min<size_t>(188, off + 1 + pointer));
      flush(true);
      // Assigning rather than appending throws away whatever the forced flush left, so the new
      // section starts at index 0, where the length is read.
      pending.assign(p + std::min<size_t>(188, off + 1 + pointer), p + 188);
    } else {
      pending.insert(pending.end(), p + off, p + 188);
    }
    flush(false);
  }
  return out;
}

// Turns pairs of hex digits into bytes, so "f4" becomes one byte 0xF4. A single digit left at the
// end is ignored, and a pair that does not start with a hex digit makes std::stoi throw.
Bytes unhex(const std::string &h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Reads in binary mode, so the bytes arrive unchanged. A file that cannot be opened gives an empty
// result rather than an error, which shows up later in the caller's parsing or counts.
Bytes readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Adds a private scratch directory and two helpers to the base fixture: one runs a shell command
// and returns its output, the other builds a service record from a bare descriptor loop without a
// section around it.
class DvbSdtService : public SdtTest {
 protected:
  void SetUp() override {
    SdtTest::SetUp();
    // The process id and the test name together keep test processes running side by side from
    // sharing files or deleting each other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("dvb_sdt_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    SdtTest::TearDown();
  }
  // Runs a command through the shell and returns its standard output by way of out.txt, which the
  // next call overwrites. A non-zero exit is recorded as a failure, but the text written so far is
  // still returned. The path is in single quotes for the shell.
  std::string run(const std::string &command) {
    const std::string out = (dir_ / "out.txt").string();
    EXPECT_EQ(std::system((command + " > '" + out + "'").c_str()), 0) << command;
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A service record made from one descriptor loop under an operator code.
  SDTService *parsed(int op, const Bytes &loop, int initialType = -1) {
    // The operator code has to be in place before the loop is read, because the handlers choose
    // their behaviour by it. It stays set after the call, so a later step that needs another
    // operator must set it again.
    setOperator(op);
    // Each call takes a new service id, so a case starts from its own record and does not inherit
    // values parsed for an earlier one.
    SDTService *s = DvbSdtManager_obtainService(sdt(), 0x10, 0x20, static_cast<uint16_t>(next_++), 1);
    // The type is written between creation and parsing so that rules depending on an existing type
    // can be tested. The default of -1 leaves the type the record was created with.
    if (initialType >= 0) s->serviceType = static_cast<uint8_t>(initialType);
    SDTService_parseDesc(s, loop.data(), static_cast<int>(loop.size()));
    return s;
  }

  std::filesystem::path dir_;
  int next_ = 1;
};

// Multiplexes a short stream for each of three service types and compares our records with two
// independent readers: the reference decoder for ids and flags, ffprobe for the texts. Chinese and
// accented titles make the character conversion part of the check.
TEST_F(DvbSdtService, FfmpegServicesMatchTheReferenceDecoderAndFfprobe) {
  struct Run {
    const char *serviceType;
    uint8_t type;
  };
  // Each pair is the name ffmpeg takes on its command line and the number expected in the service
  // descriptor, so 0x19 must come back for the advanced codec HD name.
  for (const Run r : {Run{"digital_tv", 1}, Run{"digital_radio", 2}, Run{"advanced_codec_digital_hdtv", 0x19}}) {
    const std::string file = (dir_ / "s.ts").string();
    // The five -map options create output streams 0 to 4, which the -program options then share
    // out as 0 and 1, 2 and 3, and 4. Changing the order or number of maps means changing the st=
    // values too.
    const std::string make =
        std::string(DVBCORE_FFMPEG) +
        " -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 -t 0.3"
        " -map 0:v -map 1:a -map 0:v -map 1:a -map 1:a -c:v mpeg2video -threads 1 -c:a mp2"
        " -program 'program_num=7:title=电视一台:st=0:st=1' -program 'program_num=9:title=Télé Née:st=2:st=3'"
        " -program 'program_num=12:title=Plain:st=4'"
        " -metadata:p:0 service_provider=中央台 -metadata:p:1 service_provider=Fournisseur"
        " -metadata:p:2 service_provider=Prov -mpegts_service_type " +
        r.serviceType + " -f mpegts '" + file + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const Bytes ts = readAll(file);
    const json probe = json::parse(
        run(std::string(DVBCORE_FFPROBE) + " -v error -show_programs -of json '" + file + "'"));
    const json ref = tsref::dump(ts)["sdt"][0];
    const std::vector<Bytes> sections = sectionsOnPid(ts, 0x11);
    // All SDT repeats in the file must be byte for byte the same, so removing duplicates leaves
    // one section. More than one would mean that the table was split or changed, and the single
    // parse below would not cover it.
    ASSERT_EQ(sections.size(), 1u);
    // Running the CRC over a section including its own four CRC bytes gives 0 when the section is
    // intact.
    EXPECT_EQ(DvbSection_crc32(sections[0].data(), static_cast<int>(sections[0].size())), 0u);

    // A new transport stream for each run keeps the service count below free of the previous run's
    // services.
    DvbTSManager *t = newTs(1, 1);
    DvbSdtManager *m = DvbTSManager_getSdt(t);
    // The parser returns the number of bytes it used, so success is the whole section length and
    // not 0.
    ASSERT_EQ(DvbSdtManager_parse(m, sections[0].data(), static_cast<int>(sections[0].size())),
              static_cast<int>(sections[0].size()));
    ASSERT_EQ(DvbSdtManager_getServiceCount(m, 0), static_cast<int>(ref["services"].size()));
    ASSERT_EQ(ref["services"].size(), probe["programs"].size());
    for (const json &service : ref["services"]) {
      const uint16_t sid = service["service_id"];
      // 0xFFFF in the transport stream position matches whatever id the multiplexer chose, so the
      // test does not depend on it.
      SDTService *s = DvbSdtManager_getService(m, ref["onid"], 0xFFFF, sid);
      ASSERT_NE(s, nullptr) << sid;
      EXPECT_EQ(s->originalNetworkId, ref["onid"].get<int>());
      // The three-bit running status is packed into stateFlags beside single-bit flags, hence the
      // shift and the mask with 7.
      EXPECT_EQ((s->stateFlags >> SDT_SERVICE_RUNNING_SHIFT) & 7, service["running_status"].get<unsigned>());
      EXPECT_EQ((s->broadcastFlags & SDT_SERVICE_EIT_PF) != 0, service["eit_pf"].get<bool>());
      EXPECT_EQ((s->broadcastFlags & SDT_SERVICE_EIT_SCHEDULE) != 0, service["eit_schedule"].get<bool>());
      EXPECT_EQ((s->stateFlags & SDT_SERVICE_FREE_CA) != 0, service["free_ca"].get<bool>());
      // The original type is compared because serviceType may be remapped for an operator, while
      // originalServiceType keeps the broadcast number.
      EXPECT_EQ(s->originalServiceType, service["descriptors"][0]["service_type"].get<int>());
      EXPECT_EQ(s->originalServiceType, r.type);
      // Programmes are paired by number, since the two tools need not list them in the same order.
      for (const json &program : probe["programs"])
        if (program["program_num"] == sid) {
          EXPECT_EQ(str(s->serviceName), program["tags"]["service_name"].get<std::string>()) << sid;
          EXPECT_EQ(str(s->providerName), program["tags"]["service_provider"].get<std::string>()) << sid;
        }
    }
  }
}

// Writes a JSON description, lets the generator turn it into a stream and a sidecar, and parses
// the sidecar's sections. The reference decoder reads the stream separately and supplies the
// expected flags and payloads, while the sidecar supplies the expected texts in UTF-8.
TEST_F(DvbSdtService, GeneratorTablesMatchTheReferenceDecoderAndTheirTexts) {
  // Builds a service descriptor entry of type 1. Name and provider may each be a plain string or
  // an object giving the text and its encoding.
  auto named = [](json name, json provider) {
    return json{{"type", "service"}, {"service_type", 1}, {"provider", provider}, {"name", name}};
  };
  json services = json::array();
  const json texts[] = {
      "Plain",
      {{"text", "中文频道"}, {"encoding", "ucs2"}},
      {{"text", "广东卫视"}, {"encoding", "gb2312"}},
      {{"text", "Überall"}, {"encoding", "utf8"}},
      {{"text", "湖南卫视"}, {"encoding", "gbk"}},
      {{"text", "Первый"}, {"encoding", "iso8859-5"}},
      {{"text", "Dünya Ğ"}, {"encoding", "iso8859-9/0x10"}},
      {{"text", "Ελληνικά"}, {"encoding", "iso8859-7"}},
  };
  int sid = 1;
  // The same text is used as name and provider, so both fields go through each encoding. These
  // take service ids 1 to 8.
  for (const json &t : texts) services.push_back({{"service_id", sid++}, {"descriptors", {named(t, t)}}});
  // The order of these descriptors matters: the checks look up texts by position, with the service
  // descriptor at index 0 and the multilingual names at index 1.
  services.push_back({{"service_id", sid++},
                      {"running_status", 1},
                      {"free_ca", true},
                      {"eit_schedule", true},
                      {"descriptors",
                       {named("Multi", "P"),
                        {{"type", "multilingual_service_name"},
                         {"names",
                          {{{"language", "eng"}, {"provider", "Prov"}, {"name", "English"}},
                           {{"language", "chi"}, {"provider", {{"text", "供"}, {"encoding", "gb2312"}}},
                            {"name", {{"text", "中文名"}, {"encoding", "gb2312"}}}}}}},
                        {{"type", "data_broadcast"}, {"data_broadcast_id", 7}, {"component_tag", 0x21},
                         {"selector", "c012345678"}},
                        {{"type", "service_3d"}, {"three_d_service_type", 1}, {"stream_content", 5},
                         {"component_type", "0x81"}}}}});
  services.push_back({{"service_id", sid++},
                      {"descriptors",
                       {named("NVOD", "P"),
                        {{"type", "nvod_reference"},
                         {"references",
                          {{{"transport_stream_id", 0x20}, {"original_network_id", 0x10}, {"service_id", 0x301}},
                           {{"transport_stream_id", 0x21}, {"original_network_id", 0x10}, {"service_id", 0x302}}}}}}}});
  // This service has no service descriptor, so its type can only come from the time-shifted
  // descriptor, which the check below expects to give 5.
  services.push_back({{"service_id", sid++},
                      {"descriptors", {{{"type", "time_shifted_service"}, {"reference_service_id", 0x301}}}}});
  // Raw bytes for private tags. F4 is -12 as a signed byte, and -12 / 3 - 20 = -24, which is
  // limited to -20. In 01238000 the first two bytes are channel 0x0123 = 291, and the 0x80 sets
  // the subscribed-only flag.
  services.push_back({{"service_id", sid++},
                      {"descriptors",
                       {named("Levels", "P"), {{"type", "raw"}, {"tag", "0x83"}, {"hex", "f4"}},
                        {{"type", "raw"}, {"tag", "0x90"}, {"hex", "01238000"}}}}});
  // Enough services for several sections.
  for (int i = 0; i < 40; ++i)
    services.push_back({{"service_id", sid++},
                        {"descriptors", {named("Filler service number " + std::to_string(i), "Filler provider")}}});
  const json description = {
      {"tables",
       {{{"table", "sdt"}, {"ts_id", 0x20}, {"onid", 0x10}, {"version", 3}, {"services", services}}}}};
  const std::string descPath = (dir_ / "d.json").string(), tsPath = (dir_ / "d.ts").string(),
                    sidecarPath = (dir_ / "d.sidecar.json").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the generator opens it.
  std::ofstream(descPath) << description.dump();
  ASSERT_EQ(std::system((std::string(DVBCORE_TS_SECTIONS) + " --description '" + descPath + "' --out '" + tsPath +
                         "' --sidecar '" + sidecarPath + "'")
                            .c_str()),
            0);
  const json sidecar = json::parse(readAll(sidecarPath));
  const json ref = tsref::dump(readAll(tsPath))["sdt"];
  ASSERT_EQ(ref.size(), 1u);
  const json &table = sidecar["tables"][0];
  // With a single section the completion check below would prove little, so the filler services
  // must really push the table over one section.
  ASSERT_GE(table["sections"].size(), 2u) << "a table of several sections";
  setSearchMode(1);
  DvbSdtManager_setProperty(sdt(), 1, 1);
  DvbSdtManager_proc(sdt(), 1009, 0, 0);
  DvbSdtManager_proc(sdt(), 0, 0, 0);
  for (const json &section : table["sections"]) {
    const Bytes bytes = unhex(section["hex"]);
    EXPECT_EQ(DvbSection_crc32(bytes.data(), static_cast<int>(bytes.size())), 0u);
    EXPECT_EQ(DvbSdtManager_parse(sdt(), bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  }
  EXPECT_EQ(DvbSdtManager_getStatus(sdt()), 1) << "complete with its last section";

  // Keys are paths into the description, such as "tables[0].services[8].descriptors[0].name". The
  // checks below rebuild the same paths from their loop indices.
  std::map<std::string, std::string> utf8;
  for (const json &t : table["texts"]) utf8[t["field"]] = t["utf8"];
  const json &refServices = ref[0]["services"];
  ASSERT_EQ(DvbSdtManager_getServiceCount(sdt(), 0), static_cast<int>(refServices.size()));
  // The index i serves both the reference list and the sidecar paths, so this relies on the
  // decoder listing services in the order of the description.
  for (size_t i = 0; i < refServices.size(); ++i) {
    const json &rs = refServices[i];
    SDTService *s = DvbSdtManager_getService(sdt(), 0x10, 0x20, rs["service_id"]);
    ASSERT_NE(s, nullptr) << rs["service_id"];
    const std::string field = "tables[0].services[" + std::to_string(i) + "].descriptors[0].";
    EXPECT_EQ((s->stateFlags >> SDT_SERVICE_RUNNING_SHIFT) & 7, rs["running_status"].get<unsigned>());
    EXPECT_EQ((s->stateFlags & SDT_SERVICE_FREE_CA) != 0, rs["free_ca"].get<bool>());
    EXPECT_EQ((s->broadcastFlags & SDT_SERVICE_EIT_SCHEDULE) != 0, rs["eit_schedule"].get<bool>());
    for (const json &d : rs["descriptors"]) {
      const Bytes payload = unhex(d["hex"]);
      // Each descriptor put in the description needs a case here; a tag without one fails in the
      // default branch instead of passing unchecked.
      switch (d["tag"].get<int>()) {
        case 0x48:
          EXPECT_EQ(s->originalServiceType, d["service_type"].get<int>());
          EXPECT_EQ(str(s->serviceName), utf8[field + "name"]) << field;
          EXPECT_EQ(str(s->providerName), utf8[field + "provider"]) << field;
          break;
        case 0x4B:
          // An NVOD reference takes six bytes, three 16-bit ids, so the two entries above make a
          // payload of 12.
          ASSERT_EQ(s->numNvodRefs, static_cast<int>(payload.size() / 6));
          for (int k = 0; k < s->numNvodRefs; ++k) {
            // The record stores network, stream, service, while the descriptor sends stream,
            // network, service. The second reference above must therefore end up as 0x10, 0x21,
            // 0x302 at indices 3 to 5.
            EXPECT_EQ(s->nvodRefs[3 * k], payload[6 * k + 2] << 8 | payload[6 * k + 3]) << "onid";
            EXPECT_EQ(s->nvodRefs[3 * k + 1], payload[6 * k] << 8 | payload[6 * k + 1]) << "tsid";
            EXPECT_EQ(s->nvodRefs[3 * k + 2], payload[6 * k + 4] << 8 | payload[6 * k + 5]) << "sid";
          }
          break;
        case 0x4C:
          EXPECT_EQ(s->referenceServiceId, payload[0] << 8 | payload[1]);
          EXPECT_EQ(s->serviceType, 5);
          break;
        case 0x5D: {
          ASSERT_EQ(s->numNames, 2);
          const std::string base = "tables[0].services[" + std::to_string(i) + "].descriptors[1].names[";
          for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(str(s->names[k].serviceName), utf8[base + std::to_string(k) + "].name"]);
            EXPECT_EQ(str(s->names[k].providerName), utf8[base + std::to_string(k) + "].provider"]);
          }
          EXPECT_STREQ(s->names[0].language, "eng");
          EXPECT_STREQ(s->names[1].language, "chi");
          break;
        }
        case 0x64:
          EXPECT_EQ(s->dataBroadcastId, payload[0] << 8 | payload[1]);
          EXPECT_EQ(s->componentTag, payload[2]);
          // The selector is C0 12 34 56 78. The top two bits of C0 give the carousel type 3, and
          // the four bytes after it are the transaction id.
          EXPECT_EQ(s->carouselTypeId, 3);
          EXPECT_EQ(s->transactionId, 0x12345678u);
          break;
        case 0x7F:
          // These three numbers are fixed for the one service_3d entry in the description and are
          // not worked out from the payload; changing that entry means changing them.
          EXPECT_EQ(s->threeDCodingType, 3);
          EXPECT_EQ(s->threeDFrameRate, 25);
          EXPECT_EQ(s->threeDMode, 4);
          break;
        case 0x83:
          // The cast to a signed byte comes before the division, because the payload value can be
          // negative. Only the lower limit is applied here, which is enough for the value used
          // above.
          EXPECT_EQ(s->audioLevel, std::max(-20, static_cast<int8_t>(payload[0]) / 3 - 20)) << "limited to -20..20";
          break;
        case 0x90:
          EXPECT_EQ(s->channelNumber, payload[0] << 8 | payload[1]);
          EXPECT_TRUE(s->broadcastFlags & SDT_SERVICE_SUBSCRIBED_ONLY);
          break;
        default:
          ADD_FAILURE() << "descriptor " << d["tag"];
      }
    }
  }
}

// Feeds one descriptor loop per row to the parser under an operator code and checks just the
// fields that the row names. Pairs of rows with the same tag show where the operator changes or
// switches off a handler.
TEST_F(DvbSdtService, DescriptorsPerOperator) {
  struct Case {
    const char *what;
    int op;
    Bytes loop;
    // Starting values for the record; -1 and INT_MIN mean that it is left as created.
    int initialType = -1, initialLevel = INT_MIN;
    // Expected values, where -1 means not checked. The level uses INT_MIN instead, because
    // negative levels are valid results.
    int channel = -1, sound = -1, level = INT_MIN, volume = -1, type = -1, hidden = -1, hd = -1, content = -1,
        timeshift = -1, flags = -1;
  };
  // Rows are positional, in the order the fields are declared. In the first one, 1 is the starting
  // type, the next five values are placeholders and 5 is the expected type. Traced levels: 0xC4 is
  // -60, and -60 / 3 - 20 = -40 is limited to -20; 90 / 3 - 20 = 10. A channel of 0xFFFF means
  // that no number was set.
  const Case cases[] = {
      {"time-shifted on type 1 becomes 5", 0, descriptor(0x4C, {0x01, 0x02}), 1, INT_MIN, -1, -1, INT_MIN, -1, 5},
      {"time-shifted keeps the type for operator 54", 54, descriptor(0x4C, {0x01, 0x02}), 1, INT_MIN, -1, -1, INT_MIN,
       -1, 1},
      {"volume compensation -60 / 3 - 20 is limited to -20", 0, descriptor(0x83, {0xC4}), -1, INT_MIN, -1, -1, -20},
      {"volume compensation 90 / 3 - 20", 0, descriptor(0x83, {90}), -1, INT_MIN, -1, -1, 10},
      {"0x85 value 30 gives 0", 11, descriptor(0x85, {30}), -1, 5, -1, -1, 0},
      {"0x85 value 4 gives 5", 11, descriptor(0x85, {4}), -1, INT_MIN, -1, -1, 5},
      {"0x85 is operator 11's", 0, descriptor(0x85, {4}), -1, 9, -1, -1, 9},
      {"0x88 type 1", 0, descriptor(0x88, {1, 40, 2}), -1, INT_MIN, -1, 2, 32},
      {"0x88 type 2", 0, descriptor(0x88, {2, 5, 7}), -1, INT_MIN, -1, 0, -5},
      {"0x88 type 3 keeps the level and limits it", 0, descriptor(0x88, {3, 5, 3}), -1, 50, -1, 3, 32},
      {"0x89", 0, descriptor(0x89, {0, 0, 0, 0, 0, 0, 0x01, 0x2C, 1, 15}), -1, INT_MIN, 300, 2, -5},
      {"0x89 level out of range", 0, descriptor(0x89, {0, 0, 0, 0, 0, 0, 0, 7, 2, 21}), -1, INT_MIN, 7, 1, 0},
      {"0x90 other operators", 16, descriptor(0x90, {0x00, 0x2A, 0x80}), -1, INT_MIN, 42, -1, INT_MIN, -1, -1, -1, -1,
       -1, -1, SDT_SERVICE_SUBSCRIBED_ONLY},
      {"0x90 operator 10: volume and track 1", 10, descriptor(0x90, {0x00, 0x05, 0x14, 0x80}), -1, INT_MIN, 5, 2,
       INT_MIN, 10},
      {"0x90 operator 23: track 3", 23, descriptor(0x90, {0x00, 0x05, 0x03, 0x80}), -1, INT_MIN, 5, 0, INT_MIN, 1},
      {"0x90 operator 23: reserved code that does not match hides", 23, descriptor(0x90, {0x00, 0x05, 0x00, 0x05}), 1,
       INT_MIN, 5, 1, INT_MIN, 0, -1, 1},
      {"0x90 operator 30: no track", 30, descriptor(0x90, {0x00, 0x06, 0x00, 0x00}), -1, INT_MIN, 6, 3},
      {"0x90 operator 60", 60, descriptor(0x90, {0x00, 0x07, 0x00, 12, 10}), -1, INT_MIN, 7, 2, 12},
      {"0x90 operator 2: forced hidden", 2, descriptor(0x90, {0x00, 0x08, 0x60}), -1, INT_MIN, 8, -1, INT_MIN, -1, -1,
       1, -1, -1, -1, SDT_SERVICE_FORCE_HIDDEN | SDT_SERVICE_OPERATOR_FLAG},
      {"0x80 channel for operator 54", 54, descriptor(0x80, {9}), -1, INT_MIN, 9},
      {"0x80 is operator 54's", 0, descriptor(0x80, {9}), -1, INT_MIN, 0xFFFF},
      {"0x84 content for operator 40", 40, descriptor(0x84, {7}), -1, INT_MIN, -1, -1, INT_MIN, -1, -1, -1, -1, 7},
      {"0x84 HD for operator 11", 11, descriptor(0x84, {0x08}), -1, INT_MIN, -1, -1, INT_MIN, -1, -1, -1, 1},
      {"0x93 operator 2", 2, descriptor(0x93, {1, 0x40, 9}), -1, INT_MIN, -1, 2, 9},
      {"0x94 type id 2 makes a TV service", 2, descriptor(0x94, {0, 1, 0, 2, 0, 3, 2, 'h', 'i'}), 25, INT_MIN, -1, -1,
       INT_MIN, -1, 1},
      {"0xAA volume offset", 35, descriptor(0xAA, {1, 0, 10}), -1, INT_MIN, -1, -1, 2},
      {"0xAA channel number", 35, descriptor(0xAA, {2, 0, 0x01, 0x02}), -1, INT_MIN, 0x102},
      {"0xCC time-shift", 0, descriptor(0xCC, {0xF1, 0x64}), -1, INT_MIN, -1, -1, INT_MIN, -1, -1, -1, -1, -1, 1},
      {"0xCC operator 32 content type", 32, descriptor(0xCC, {0x01, 0x09}), -1, INT_MIN, -1, -1, INT_MIN, -1, -1, -1,
       -1, 9, 0},
      {"0xCC shorter than 2 for operator 58", 58, descriptor(0xCC, {0xF1}), -1, INT_MIN, -1, -1, INT_MIN, -1, -1, -1,
       -1, -1, 0},
      {"a descriptor shorter than its handler reads is skipped", 0, descriptor(0x88, {1}), -1, 4, -1, -1, 4},
      {"a descriptor past its loop ends the reading", 0, Bytes{0x88, 9, 1, 5, 1}, -1, 4, -1, -1, 4},
  };
  for (const Case &c : cases) {
    SDTService *s = parsed(c.op, c.loop, c.initialType);
    // The starting level can only be set once the record exists, so the loop is parsed a second
    // time over it. This shows whether a handler replaces, keeps or limits the level: type 3 of
    // 0x88 keeps 50 and limits it to 32.
    if (c.initialLevel != INT_MIN) {
      s->audioLevel = c.initialLevel;
      SDTService_parseDesc(s, c.loop.data(), static_cast<int>(c.loop.size()));
    }
    if (c.channel >= 0) { EXPECT_EQ(s->channelNumber, c.channel) << c.what; }
    if (c.sound >= 0) { EXPECT_EQ(s->soundChannel, c.sound) << c.what; }
    if (c.level != INT_MIN) { EXPECT_EQ(s->audioLevel, c.level) << c.what; }
    if (c.volume >= 0) { EXPECT_EQ(s->volume, c.volume) << c.what; }
    if (c.type >= 0) { EXPECT_EQ(s->serviceType, c.type) << c.what; }
    // The braces matter in these lines: the gtest macros expand to an if/else, which would be
    // ambiguous directly under a bare if.
    if (c.hidden >= 0) { EXPECT_EQ((s->stateFlags & SDT_SERVICE_HIDDEN) != 0, c.hidden == 1) << c.what; }
    if (c.hd >= 0) { EXPECT_EQ((s->featureFlags & SDT_SERVICE_HD) != 0, c.hd == 1) << c.what; }
    if (c.content >= 0) { EXPECT_EQ(s->contentType, c.content) << c.what; }
    if (c.timeshift >= 0) { EXPECT_EQ((s->featureFlags & SDT_SERVICE_TIMESHIFT) != 0, c.timeshift == 1) << c.what; }
    // Only the low three bits are compared, so other broadcast flags do not affect a row.
    if (c.flags >= 0) { EXPECT_EQ(s->broadcastFlags & 7u, static_cast<uint32_t>(c.flags)) << c.what; }
  }
}

// Covers three rules: a later service descriptor overwrites an earlier one, lists are built anew
// from their descriptor, and operator 32 cleans up names after a whole section.
TEST_F(DvbSdtService, ServiceDescriptorsReplaceAndListsRebuild) {
  const Bytes loop = concat({serviceDescriptor(1, text("First P"), text("First")),
                             serviceDescriptor(2, text("Second P"), text("Second")), descriptor(0x4B, {})});
  SDTService *s = parsed(0, loop);
  // Both service descriptors sit in one loop, so the last one read decides name, provider and
  // type.
  EXPECT_STREQ(s->serviceName, "Second");
  EXPECT_STREQ(s->providerName, "Second P");
  EXPECT_EQ(s->serviceType, 2);
  // An empty 0x4B must leave a count of zero together with a null pointer, not an allocated list
  // of no entries.
  EXPECT_EQ(s->numNvodRefs, 0);
  EXPECT_EQ(s->nvodRefs, nullptr);

  // Operator 35: extra ids and the extra value; an odd sub-item is skipped.
  const Bytes extra = descriptor(0xA5, {0x00, 0xFF, 0x01, 8, 0xFF, 0xFF, 0x00, 0x05, 0x12, 0x34, 0x00, 0x06, 0x00, 0x07,
                                        0, 0xFF, 0x02, 4, 0xFF, 0xFF, 0x00, 0x09});
  SDTService *e = parsed(35, extra);
  // In the first item each id follows a two-byte marker: FF FF 00 05 gives 5. The pair 12 34 00 06
  // has a wrong marker, which is logged, but its id 6 is still taken. The later FF FF 00 09
  // supplies the extra value.
  ASSERT_EQ(e->numExtraIds, 2);
  EXPECT_EQ(e->extraIds[0], 5);
  EXPECT_EQ(e->extraIds[1], 6);
  EXPECT_EQ(e->extraValue, 9);
  EXPECT_TRUE(logged("magic!=0xFFFF"));

  // Operator 32: names trimmed; filler-only or missing names get the fixed text.
  setOperator(32);
  // Service 1 has spaces around its name, service 2 has nothing but spaces, and service 3 has no
  // service descriptor at all.
  const Bytes section = sdtSection(
      0x42, 0x20, 0x10, 0, 0, 0,
      {{1, serviceDescriptor(1, text(""), text("  News  "))}, {2, serviceDescriptor(1, text(""), text("   "))},
       {3, descriptor(0x83, {0})}, {4, serviceDescriptor(1, text(""), Bytes{0x13, 0xA1, 0xA1, 0xA1, 0xA1})}});
  ASSERT_GT(DvbSdtManager_parse(sdt(), section.data(), static_cast<int>(section.size())), 0);
  EXPECT_STREQ(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 1)->serviceName, "News");
  EXPECT_STREQ(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 2)->serviceName, SDT_NO_NAME_TEXT);
  EXPECT_STREQ(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 3)->serviceName, SDT_NO_NAME_TEXT);
  // A descriptor other than the service descriptor is enough for the service to count as
  // described, even though its name is the fixed text.
  EXPECT_FALSE(DvbSdtManager_getService(sdt(), 0xFFFF, 0xFFFF, 3)->stateFlags & SDT_SERVICE_UNDESCRIBED);
}

// Checks what an operator makes of the broadcast service type: the stored type, the HD flag and
// the hidden flag. The broadcast number itself must survive each mapping.
TEST_F(DvbSdtService, ServiceTypeMappingPerOperator) {
  struct Case {
    int op;
    uint8_t broadcast, stored;
    bool hd, hidden;
    // Value for search setting 18, which changes the mapping for some codes. Under operator 31,
    // type 0x18 becomes 0x81 with HD when it is 1, and 4 without HD when it is 0.
    int alt = 0;
  };
  const Case cases[] = {
      {3, 0x01, 0x01, false, false},  {3, 0x0C, 0x0C, false, false}, {3, 0xC5, 1, false, true},
      {3, 0xC6, 2, false, true},      {3, 0xF1, 12, false, false},   {3, 0xF9, 1, true, false},
      {3, 0x07, 0x07, false, true},  // not in the configured map: hidden
      {2, 0x10, 12, false, false},    {2, 0x81, 1, true, false},     {10, 0x93, 1, true, false},
      {2, 0x94, 1, false, false},     {10, 0x95, 0x95, false, false}, {1, 0x16, 1, false, false},
      {1, 0x0A, 2, false, false},     {31, 0x1B, 4, false, false},   {1, 0x1A, 5, false, false},
      {1, 0x19, 0x81, true, false},   {31, 0x05, 5, false, false},   {31, 0x05, 1, false, false, 1},
      {31, 0x18, 0x81, true, false, 1}, {31, 0x18, 4, false, false}, {6, 0x0A, 2, false, false},
      {7, 0x11, 0x81, true, false},   {7, 0x85, 12, false, false},   {13, 0x90, 0x81, true, false},
      {15, 0xA0, 1, false, false},    {15, 0xC0, 12, false, false},  {15, 0x80, 12, false, false},
      {23, 0x90, 1, false, false},    {16, 0x42, 0x42, false, false}, {0, 0x19, 0x19, false, false},
  };
  for (const Case &c : cases) {
    // Set before parsing, because the mapping reads it while the descriptor is handled. The array
    // is static and outlives the loop; the last row leaves it at 0 for the checks below.
    PartsDouble::searchValues[18] = c.alt;
    SDTService *s = parsed(c.op, serviceDescriptor(c.broadcast, text("P"), text("Name")));
    const std::string what = std::to_string(c.op) + "/" + std::to_string(c.broadcast);
    EXPECT_EQ(s->originalServiceType, c.broadcast) << what;
    EXPECT_EQ(s->serviceType, c.stored) << what;
    EXPECT_EQ((s->featureFlags & SDT_SERVICE_HD) != 0, c.hd) << what;
    EXPECT_EQ((s->stateFlags & SDT_SERVICE_HIDDEN) != 0, c.hidden) << what;
  }
  // The same operator and type map to 12 in the table above, where the service is called "Name",
  // so here the name alone makes the difference.
  SDTService *stock = parsed(15, serviceDescriptor(0x80, text("P"), text("stock market")));
  EXPECT_EQ(stock->serviceType, 0x80) << "the stock-service name keeps 0x80";
  SDTService *op2 = parsed(2, serviceDescriptor(0x95, text("P"), text("3D")));
  EXPECT_TRUE(op2->optionFlags & 1u);
  // The 3 is stored before the loop is parsed, so the broadcast 0x19 arrives at a record that
  // already has a type.
  SDTService *kept = parsed(44, serviceDescriptor(0x19, text("P"), text("Kept")), 3);
  EXPECT_EQ(kept->serviceType, 3) << "operator 44 keeps a type already set";
}

}  // namespace

namespace {

using namespace dvbtest;

// Fills a saved record with distinct values, some beyond their limits, and checks that restoring
// it copies, cuts and reorders them into the live service record.
TEST_F(DvbSdtService, RestoringASavedServiceFillsTheRecord) {
  auto saved = std::make_unique<DvbSavedService>();
  std::memset(saved.get(), 0, sizeof *saved);
  std::memset(saved->name, 'N', sizeof saved->name);  // no terminator: the array's length holds
  std::strcpy(saved->provider, "Saved P");
  saved->serviceType = 4;
  saved->originalType = 0x19;
  saved->channelNumber = 21;
  saved->appCount = 200;  // damaged: cut to the record's 8
  saved->soundChannel = 2;
  // The saved field is unsigned, so -4 is stored as 0xFFFFFFFC and must be read back as a signed
  // number.
  saved->audioLevel = static_cast<uint32_t>(-4);
  saved->volume = 33;
  saved->contentType = 9;
  saved->itvChannelCode = 0x41424300;
  saved->nameCount = 5;  // cut to 2
  std::strcpy(saved->names[0].language, "eng");
  std::strcpy(saved->names[0].name, "Eng name");
  std::strcpy(saved->names[1].language, "chi");
  std::strcpy(saved->names[1].name, "Chi name");
  saved->operatorValue = 0x77;
  // Six single bits plus the running status 3, which starts at bit 5. The checks below expect six
  // flags spread over three fields, and the equality tests on broadcastFlags and featureFlags also
  // show that no other bit leaks in.
  saved->flags = 1u << 0 | 1u << 2 | 1u << 3 | 3u << 5 | 1u << 8 | 1u << 10 | 1u << 12;
  saved->nvodCount = 1;
  // Saved references keep the broadcast layout of big-endian stream, network and service ids. The
  // restored record must hold them as network 0x10, stream 0x20, service 0x102.
  const uint8_t ref[6] = {0x00, 0x20, 0x00, 0x10, 0x01, 0x02};
  std::memcpy(saved->nvodRefs[0], ref, 6);
  saved->extraValue = 5;
  saved->extraCount = 3;
  // Only the last of the three ids is set, so a restore that stops early or shifts the list would
  // fail the check on index 2.
  saved->extraIds[2] = 0x33;
  saved->optionFlag = 1;
  saved->codingType3d = 4;
  saved->frameRate3d = 25;
  saved->mode3d = 3;
  // The PMT is for service id 9, the same id as the record restored below, which must end up
  // pointing to it.
  DvbPmtManager *pmt = addPmt(9, 0x300);
  SDTService *s = DvbSdtManager_obtainService(sdt(), 0x10, 0x20, 9, 0);
  ASSERT_EQ(SDTService_restoreSaved(s, saved.get(), pmt), 0);
  // With no terminator in the saved array, the copy must stop after DVB_SAVED_TEXT characters and
  // add its own terminator. Reading on would pull in the fields behind the name.
  EXPECT_EQ(std::string(str(s->serviceName)), std::string(DVB_SAVED_TEXT, 'N'));
  EXPECT_STREQ(s->providerName, "Saved P");
  EXPECT_EQ(s->serviceType, 4);
  EXPECT_EQ(s->originalServiceType, 0x19);
  EXPECT_EQ(s->channelNumber, 21);
  EXPECT_EQ(s->numApps, 8);
  EXPECT_EQ(s->soundChannel, 2);
  EXPECT_EQ(s->audioLevel, -4);
  EXPECT_EQ(s->volume, 33);
  EXPECT_EQ(s->contentType, 9);
  EXPECT_EQ(s->iTvChannelCode, 0x41424300u);
  ASSERT_EQ(s->numNames, 2);
  EXPECT_STREQ(s->names[1].language, "chi");
  EXPECT_STREQ(s->names[1].serviceName, "Chi name");
  // No provider was saved for this language, and that has to become an empty string rather than a
  // null pointer.
  EXPECT_STREQ(s->names[1].providerName, "");
  EXPECT_EQ(s->operatorValue, 0x77);
  EXPECT_TRUE(s->stateFlags & SDT_SERVICE_HAS_AV);
  EXPECT_TRUE(s->stateFlags & SDT_SERVICE_HIDDEN);
  EXPECT_EQ((s->stateFlags >> SDT_SERVICE_RUNNING_SHIFT) & 7, 3u);
  EXPECT_EQ(s->broadcastFlags, uint32_t{SDT_SERVICE_EIT_PF | SDT_SERVICE_SUBSCRIBED_ONLY | SDT_SERVICE_OPERATOR_FLAG});
  EXPECT_EQ(s->featureFlags, uint32_t{SDT_SERVICE_HD});
  ASSERT_EQ(s->numNvodRefs, 1);
  EXPECT_EQ(s->nvodRefs[0], 0x10);
  EXPECT_EQ(s->nvodRefs[1], 0x20);
  EXPECT_EQ(s->nvodRefs[2], 0x102);
  ASSERT_EQ(s->numExtraIds, 3);
  EXPECT_EQ(s->extraIds[2], 0x33);
  EXPECT_EQ(s->extraValue, 5);
  EXPECT_EQ(s->optionFlags & 1u, 1u);
  EXPECT_EQ(s->threeDMode, 3);
  EXPECT_TRUE(s->stateFlags & SDT_SERVICE_ACTUAL);
  EXPECT_FALSE(s->stateFlags & SDT_SERVICE_UNDESCRIBED);
  EXPECT_EQ(s->pmt, pmt);
  // A null record is refused with -1 before anything is written.
  EXPECT_EQ(SDTService_restoreSaved(nullptr, saved.get(), pmt), -1);
}

}  // namespace

namespace {

using namespace dvbtest;

// What the application manager answers for its boot channel (command 22: three uint16_t ids).
struct BootChannel {
  // Static because the callback is a plain function pointer without a context argument; the test
  // changes the answer by writing here.
  static inline uint16_t serviceId = 0;
  static int ioctrl(int command, uintptr_t value) {
    // Other commands and a null address write nothing and still return 0.
    if (command == 22 && value) {
      auto *ids = reinterpret_cast<uint16_t *>(value);
      ids[0] = 0x10;
      ids[1] = 0x20;
      ids[2] = serviceId;
    }
    return 0;
  }
};

// One section with four services is parsed under several operators, to check the numbering and
// type rules that look at the service id. It is then parsed again as a hidden search, with and
// without a boot channel.
TEST_F(DvbSdtService, OperatorRulesAfterTheDescriptorsAndTheHiddenSearch) {
  auto named = [](const char *n) { return serviceDescriptor(1, text("P"), text(n)); };
  const Bytes s = sdtSection(0x42, 0x20, 0x10, 0, 0, 0,
                             {{2, named("Two")}, {5, named("Five")}, {1234, named("Big")}, {8, named("Eight")}});
  struct Case {
    int op;
    uint16_t sid;
    uint16_t channel;
    int type;
  };
  // Each row gives operator, service id, expected channel and expected type. Service 1234 becomes
  // channel 234 for operator 7 but keeps 1234 for operator 11. A value of 0xFFFF means that no
  // rule gave the service a number.
  const Case cases[] = {{7, 1234, 234, 1}, {11, 1234, 1234, 1}, {38, 2, 300, 2}, {38, 5, 8, 1},
                        {38, 8, 0xFFFF, 1}, {16, 1234, 0xFFFF, 1}};
  si_->batManager = tag("bat");
  for (const Case &c : cases) {
    setOperator(c.op);
    // The ids are the same in each round, so a new transport stream is needed to keep numbers
    // given under the previous operator out of the result.
    DvbTSManager *t = newTs(0x10, 0x20);
    DvbSdtManager *m = DvbTSManager_getSdt(t);
    ASSERT_GT(DvbSdtManager_parse(m, s.data(), static_cast<int>(s.size())), 0);
    SDTService *r = DvbSdtManager_getService(m, 0xFFFF, 0xFFFF, c.sid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->channelNumber, c.channel) << c.op << "/" << c.sid;
    EXPECT_EQ(r->serviceType, c.type) << c.op << "/" << c.sid;
  }
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(NitBat::bouquets[1001].empty());
  for (const auto &e : NitBat::bouquets[1001]) EXPECT_EQ(e[2], 5) << "of these only service 5 joins bouquet 1001";

  // A hidden search keeps only the boot channel's service, hidden at creation.
  setOperator(16);
  // The value 3 in search setting 2 selects the hidden search. It has to be set, like the callback
  // and its service id, before the section is parsed, since entries are filtered as records are
  // created.
  PartsDouble::searchValues[2] = 3;
  parts_.appMgrIoctrl = BootChannel::ioctrl;
  BootChannel::serviceId = 5;
  DvbTSManager *hidden = newTs(0x10, 0x20);
  DvbSdtManager *m = DvbTSManager_getSdt(hidden);
  ASSERT_GT(DvbSdtManager_parse(m, s.data(), static_cast<int>(s.size())), 0);
  ASSERT_EQ(DvbSdtManager_getServiceCount(m, 1), 1);
  EXPECT_EQ(DvbSdtManager_getServiceByIndex(m, 0)->serviceId, 5);
  EXPECT_TRUE(DvbSdtManager_getServiceByIndex(m, 0)->stateFlags & SDT_SERVICE_HIDDEN);
  BootChannel::serviceId = 0;  // no boot channel: every entry
  DvbTSManager *all = newTs(0x10, 0x20);
  ASSERT_GT(DvbSdtManager_parse(DvbTSManager_getSdt(all), s.data(), static_cast<int>(s.size())), 0);
  // Service id 0 in the boot channel answer switches the filter off, so all four entries of the
  // section become records.
  EXPECT_EQ(DvbSdtManager_getServiceCount(DvbTSManager_getSdt(all), 1), 4);
  // The search values are static and outlive this test, so the hidden search is switched off again
  // for the tests that follow.
  PartsDouble::searchValues[2] = 0;
}

}  // namespace
