// The PMT parsers: sections of streams ffmpeg makes at test time, checked against the
// reference decoder (PCR PID, stream PIDs and types) and against the classification table
// (class and coding per stream_type and operator); the edge cases of the section rules
// (unchanged CRC and version, program_number 0, stream_type 0, bad lengths, truncated
// delivery), descriptors per stream type and operator, and the coding filter with its removal
// on the next tick.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dvb_pmt_support.h"
#include "dvbcore_test_env.h"
#include "ts_description.h"
#include "ts_mux.h"
#include "ts_reference.h"

namespace {

using namespace dvbtest;

constexpr uint8_t V = PMT_STREAM_VIDEO, A = PMT_STREAM_AUDIO;

DvbPmtParseSetup setupFor(int op, int privateAudio = 0) {
  DvbPmtParseSetup s{};
  s.operatorCode = op;
  s.privateAudioStream = privateAudio;
  return s;
}

// The first PMT section of a transport stream (PMT PID from the PAT), reassembled from its
// packets.
Bytes firstPmt(const Bytes &ts) {
  auto payload = [](const uint8_t *p, int &offset) {
    offset = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    return offset < 188;
  };
  int pmtPid = -1;
  Bytes section;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const uint8_t *p = ts.data() + i;
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    const bool start = p[1] & 0x40;
    int off;
    if (!payload(p, off)) continue;
    if (pid == 0 && start && pmtPid < 0) {
      const uint8_t *s = p + off + 1 + p[off];
      for (int k = 8; k + 4 <= ((s[1] & 0x0F) << 8 | s[2]) - 1; k += 4)
        if ((s[k] << 8 | s[k + 1]) != 0) {
          pmtPid = (s[k + 2] & 0x1F) << 8 | s[k + 3];
          break;
        }
    } else if (pid == pmtPid) {
      if (start) {
        section.assign(p + off + 1 + p[off], p + 188);
      } else if (!section.empty()) {
        section.insert(section.end(), p + off, p + 188);
      }
      if (section.size() >= 3) {
        const size_t total = ((section[1] & 0x0F) << 8 | section[2]) + 3u;
        if (section.size() >= total) {
          section.resize(total);
          return section;
        }
      }
    }
  }
  return {};
}

class DvbPmt : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("dvb_pmt_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    pmt_ = DvbPmtManager_new(nullptr, nullptr, nullptr, 1, 0, 0x1000);
    ASSERT_NE(pmt_, nullptr);
  }
  void TearDown() override {
    DvbPmtManager_delete(pmt_);
    std::filesystem::remove_all(dir_);
    DvbTest::TearDown();
  }
  Bytes makeStream(const std::string &codecs) {
    const std::string out = (dir_ / "s.ts").string();
    const std::string command = std::string(DVBCORE_FFMPEG) +
                                " -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000"
                                " -t 0.3 " + codecs + " -f mpegts '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  DvbPmtStream *at(int i) { return i < pmt_->numStreams ? pmt_->streams[i] : nullptr; }

  std::filesystem::path dir_;
  DvbPmtManager *pmt_ = nullptr;
};

TEST(DvbPmtClassify, TableByTypeOperatorAndPath) {
  struct Case {
    uint8_t type;
    int op, privateAudio, path;
    uint8_t cls, coding;
  };
  const int F = DVB_PMT_PATH_FILTER, S = DVB_PMT_PATH_SUPPLIED;
  const Case cases[] = {
      {0x01, 16, 0, F, V, 1},    {0x02, 16, 0, F, V, 2},    {0x03, 16, 0, F, A, 1},    {0x04, 16, 0, F, A, 2},
      {0x05, 16, 0, F, 0x05, 0}, {0x06, 16, 0, F, 0x06, 0}, {0x06, 16, 6, F, A, 6},    {0x06, 3, 0, F, A, 6},
      {0x06, 61, 0, F, A, 6},    {0x06, 32, 0, F, 0x06, 0}, {0x06, 32, 0, S, A, 6},    {0x06, 61, 0, S, 0x06, 0},
      {0x06, 16, 6, S, 0x06, 0}, {0x0F, 16, 0, F, 0x0F, 0}, {0x0F, 15, 0, F, A, 4},    {0x0F, 32, 0, F, 0x0F, 0},
      {0x0F, 32, 0, S, A, 4},    {0x10, 16, 0, F, V, 6},    {0x10, 19, 0, S, V, 6},    {0x10, 1, 0, F, 0x10, 0},
      {0x11, 16, 0, F, A, 4},    {0x11, 11, 0, F, A, 4},    {0x11, 1, 0, F, 0x11, 0},  {0x11, 1, 0, S, A, 4},
      {0x1B, 1, 0, F, V, 3},     {0x1C, 1, 0, F, V, 3},     {0x1E, 1, 0, F, V, 3},     {0x1F, 1, 0, F, 0x1F, 0},
      {0x42, 13, 0, F, V, 4},    {0x42, 16, 0, F, 0x42, 0}, {0x6A, 1, 0, F, V, 20},    {0x6C, 1, 0, F, V, 20},
      {0x81, 1, 0, F, A, 6},     {0xA0, 1, 0, F, V, 4},     {0xA2, 1, 0, S, V, 4},     {0xA3, 1, 0, F, 0xA3, 0},
      {0xC1, 1, 0, F, 0xC1, 0},  {0x0B, 1, 0, F, 0x0B, 0},  {0x87, 16, 0, F, 0x87, 0},
  };
  for (const Case &c : cases) {
    DvbPmtParseSetup setup = setupFor(c.op, c.privateAudio);
    uint8_t cls = 0, coding = 0;
    EXPECT_NE(DvbPmt_classify(&setup, c.path, c.type, &cls, &coding), nullptr);
    EXPECT_EQ(cls, c.cls) << std::hex << int(c.type) << " op " << std::dec << c.op << " path " << c.path;
    EXPECT_EQ(coding, c.coding) << std::hex << int(c.type) << " op " << std::dec << c.op << " path " << c.path;
  }
}

TEST_F(DvbPmt, FfmpegStreamsMatchReferenceAndTable) {
  struct Case {
    const char *codecs;
    int op;
    uint8_t audioClass, audioCoding;  // the video stream is MPEG-2 or H.264 throughout
  };
  const Case cases[] = {
      {"-c:v mpeg2video -threads 1 -c:a mp2", 16, A, 1},
      {"-c:v libx264 -threads 1 -c:a aac", 16, 0x0F, 0},  // ADTS AAC stays unclassified for operator 16
      {"-c:v mpeg2video -threads 1 -c:a aac -mpegts_flags latm", 16, A, 4},
      {"-c:v mpeg2video -threads 1 -c:a ac3", 16, A, 6},
      {"-c:v mpeg2video -threads 1 -c:a ac3 -mpegts_flags system_b", 16, A, 6},  // "AC-3" registration, then 0x6A
      {"-c:v mpeg2video -threads 1 -c:a eac3 -mpegts_flags system_b", 16, 0x06, 0},
      {"-c:v mpeg2video -threads 1 -c:a eac3 -mpegts_flags system_b", 1, A, 7},  // "EAC3" registration, then 0x7A
      {"-c:v mpeg2video -threads 1 -c:a eac3", 16, 0x87, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.codecs) + " op " + std::to_string(c.op));
    const Bytes ts = makeStream(c.codecs);
    const Bytes section = firstPmt(ts);
    ASSERT_FALSE(section.empty());
    const nlohmann::json ref = tsref::dump(ts)["pmt"][0];
    DvbPmtManager_clear(pmt_, 1, 0);
    const DvbPmtParseSetup setup = setupFor(c.op);
    ASSERT_EQ(DvbPmtManager_parseWith(pmt_, &setup, section.data(), static_cast<int>(section.size())),
              static_cast<int>(section.size()));
    EXPECT_EQ(pmt_->pcr_pid, ref["pcr_pid"].get<int>());
    EXPECT_EQ(pmt_->program_number, ref["program_number"].get<int>());
    ASSERT_EQ(pmt_->numStreams, static_cast<int>(ref["streams"].size()));
    for (int i = 0; i < pmt_->numStreams; ++i) {
      EXPECT_EQ(at(i)->pid, ref["streams"][i]["pid"].get<int>());
      EXPECT_EQ(at(i)->original_streamType, ref["streams"][i]["type"].get<int>());
    }
    EXPECT_EQ(at(0)->stream_type, V);
    EXPECT_EQ(at(0)->cording_type, at(0)->original_streamType == 0x1B ? 3 : 2);
    EXPECT_EQ(at(1)->stream_type, c.audioClass);
    EXPECT_EQ(at(1)->cording_type, c.audioCoding);
    EXPECT_EQ(DvbPmtManager_isReady(pmt_), 1);
  }
}

// A PMT of the section generator carrying each stream descriptor kind: the header and stream
// list equal the reference decoder's, the classes and codings what the descriptors make of
// each stream for the operator.
TEST_F(DvbPmt, GeneratedPmtWithEachDescriptorKind) {
  const nlohmann::json description = nlohmann::json::parse(R"({"tables": [
    {"table": "pat", "ts_id": 1, "programs": [{"number": 1, "pid": 4096}]},
    {"table": "pmt", "pid": 4096, "program_number": 1, "pcr_pid": 256,
     "descriptors": [{"type": "ca", "system_id": "0x4A02", "pid": "0x1FF0"}],
     "streams": [
       {"type": 2, "pid": 256, "descriptors": [{"type": "stream_identifier", "component_tag": 1},
                                               {"type": "ca", "system_id": "0x4A02", "pid": "0x1FF1", "private": "ABCD"}]},
       {"type": 6, "pid": 257, "descriptors": [{"type": "registration", "format": "DRA1"},
                                               {"type": "iso639", "languages": [{"code": "chi"}]}]},
       {"type": 6, "pid": 258, "descriptors": [{"type": "registration", "format": "AC-3"}, {"type": "ac3"}]},
       {"type": 6, "pid": 259, "descriptors": [{"type": "registration", "format": "EAC3"}, {"type": "enhanced_ac3"}]},
       {"type": 11, "pid": 260, "descriptors": [{"type": "carousel_identifier", "carousel_id": 7},
                                                {"type": "association_tag", "tag": 1, "use": 0, "selector": "8000000100000000"},
                                                {"type": "stream_identifier", "component_tag": 5}]},
       {"type": 11, "pid": 261, "descriptors": [{"type": "data_broadcast_id", "data_broadcast_id": 6},
                                                {"type": "raw", "tag": "0x15", "hex": "01"}]},
       {"type": 11, "pid": 262, "descriptors": [{"type": "data_broadcast", "data_broadcast_id": 7, "component_tag": 8,
                                                 "selector": "40800000020000000000000000000000", "language": "eng", "text": "oc"}]},
       {"type": 5, "pid": 263, "descriptors": [{"type": "application_signalling",
                                                "applications": [{"application_type": 16, "ait_version": 1}]}]},
       {"type": 193, "pid": 264, "descriptors": [{"type": "raw", "tag": "0xC2", "hex": "55706772616465"}]},
       {"type": 2, "pid": 265, "descriptors": [{"type": "raw", "tag": "0xC2", "hex": "6E766F64"}]},
       {"type": 6, "pid": 266, "descriptors": [{"type": "raw", "tag": "0x85", "hex": "21"}]}
     ]}
  ]})");
  const tsw::Bytes ts = tsw::packTables(tsw::buildTables(description));
  const nlohmann::json ref = tsref::dump(ts)["pmt"][0];
  const tsw::Bytes section = firstPmt(ts);
  ASSERT_FALSE(section.empty());
  struct Expect {
    uint16_t pid;
    uint8_t cls, coding, tag;
    uint16_t broadcastId;
    const char *language;
  };
  struct Case {
    int op;
    std::vector<Expect> streams;
  };
  const Case cases[] = {
      {16,
       {{256, V, 2, 1, 0, ""},
        {257, A, 25, 0, 0, "chi"},
        {258, A, 6, 0, 0, ""},
        {259, 0x06, 0, 0, 0, ""},  // E-AC-3 only for operators 1, 3 and 31
        {260, 0x0B, 0, 5, 7, ""},
        {261, 0x0B, 0, 0, 6, ""},
        {262, 0x0B, 0, 8, 7, ""},
        {263, 0x05, 0, 0, 0, ""},
        {264, 0x9F, 0, 0, 0, ""},
        {265, 0x8F, 2, 0, 0, ""},
        {266, 0x06, 0, 0, 0, ""}}},
      {31, {{259, A, 7, 0, 0, ""}}},
      {9, {{266, 0x06, 0, 0x21, 0, ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.op);
    DvbPmtManager_clear(pmt_, 1, 0);
    const DvbPmtParseSetup setup = setupFor(c.op);
    ASSERT_EQ(DvbPmtManager_parseWith(pmt_, &setup, section.data(), static_cast<int>(section.size())),
              static_cast<int>(section.size()));
    EXPECT_EQ(pmt_->pcr_pid, ref["pcr_pid"].get<int>());
    EXPECT_EQ(pmt_->program_number, ref["program_number"].get<int>());
    ASSERT_EQ(pmt_->numStreams, static_cast<int>(ref["streams"].size()));
    for (int i = 0; i < pmt_->numStreams; ++i) {
      EXPECT_EQ(at(i)->pid, ref["streams"][i]["pid"].get<int>());
      EXPECT_EQ(at(i)->original_streamType, ref["streams"][i]["type"].get<int>());
    }
    EXPECT_EQ(pmt_->numEcmPIDs, 1);
    EXPECT_EQ(pmt_->ecmPIDs[0], 0x1FF0);
    EXPECT_EQ(DvbPmtManager_findStream(pmt_, 256)->numEcmPIDs, 1);
    for (const Expect &e : c.streams) {
      SCOPED_TRACE(e.pid);
      const DvbPmtStream *s = DvbPmtManager_findStream(pmt_, e.pid);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->stream_type, e.cls);
      EXPECT_EQ(s->cording_type, e.coding);
      EXPECT_EQ(s->component_tag, e.tag);
      EXPECT_EQ(s->broadcast_id, e.broadcastId);
      EXPECT_STREQ(s->language, e.language);
    }
  }
  // The carousel streams: the DSI of the object carousels, the data carousel's flag.
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 260)->carouselId, 7u);
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 260)->transactionId, 0x80000001u);
  EXPECT_TRUE(DvbPmtManager_findStream(pmt_, 260)->flags & DVB_PMT_STREAM_DSI);
  EXPECT_TRUE(DvbPmtManager_findStream(pmt_, 261)->flags & DVB_PMT_STREAM_DSI);
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 262)->carousel_type_id, 1);
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 262)->transactionId, 0x80000002u);
  EXPECT_EQ(DvbPmtManager_hasCarousel(pmt_), 1);
}

TEST_F(DvbPmt, SectionRules) {
  const DvbPmtParseSetup setup = setupFor(16);
  const Bytes v1 = pmtSection(7, 1, 0x100, {}, {{0x02, 0x100, {}}, {0x03, 0x101, {}}});
  const int n1 = static_cast<int>(v1.size());

  // program_number 0 takes the first program it sees and keeps it.
  EXPECT_EQ(DvbPmtManager_parseWith(pmt_, &setup, v1.data(), n1), n1);
  EXPECT_EQ(pmt_->program_number, 7);
  const Bytes other = pmtSection(8, 1, 0x100, {}, {{0x02, 0x200, {}}});
  EXPECT_EQ(DvbPmtManager_parseWith(pmt_, &setup, other.data(), static_cast<int>(other.size())), -1);
  EXPECT_EQ(pmt_->numStreams, 2);

  // Same CRC and version: untouched, the filter ends at the next tick.
  DvbPmtStream *first = at(0);
  pmt_->filter_status = 6;
  EXPECT_EQ(DvbPmtManager_parseWith(pmt_, &setup, v1.data(), n1), 0);
  EXPECT_EQ(pmt_->filter_status, 7);
  EXPECT_EQ(at(0), first);
  EXPECT_EQ(DvbPmtManager_parseWith(pmt_, &setup, v1.data(), n1), -1);  // ignored while parsed
  DvbPmtManager_proc(pmt_, 0, 0, 0);
  EXPECT_EQ(pmt_->filter_status, 1);

  // A new version with the same CRC field renews the handle.
  Bytes v2 = pmtSection(7, 2, 0x101, {}, {{0x1B, 0x300, {}}});
  std::copy(v1.end() - 4, v1.end(), v2.end() - 4);
  EXPECT_EQ(DvbPmtManager_parseWith(pmt_, &setup, v2.data(), static_cast<int>(v2.size())),
            static_cast<int>(v2.size()));
  EXPECT_EQ(pmt_->version_number, 2);
  EXPECT_EQ(pmt_->pcr_pid, 0x101);
  ASSERT_EQ(pmt_->numStreams, 1);
  EXPECT_EQ(at(0)->pid, 0x300);
}

TEST_F(DvbPmt, MalformedSectionsAreRejectedOrCut) {
  const DvbPmtParseSetup setup = setupFor(16);
  const Bytes good = pmtSection(7, 1, 0x100, {}, {{0x02, 0x100, {}}, {0x00, 0x101, {}}, {0x04, 0x102, {0x0A, 4, 'e', 'n', 'g', 0}}});
  ASSERT_EQ(DvbPmtManager_parseWith(pmt_, &setup, good.data(), static_cast<int>(good.size())),
            static_cast<int>(good.size()));
  // stream_type 0 skipped, the next entry still parsed.
  ASSERT_EQ(pmt_->numStreams, 2);
  EXPECT_EQ(at(1)->pid, 0x102);
  EXPECT_STREQ(at(1)->language, "eng");

  struct Case {
    const char *name;
    Bytes section;
    int delivered;  // -1: all
    int result;
    int streams;    // after parsing (-1: the handle keeps its two streams)
  };
  Bytes shortLength = pmtSection(9, 1, 0x100, Bytes(8, 0xFF), {});
  shortLength[1] = 0xB0;
  shortLength[2] = 9 + 8 - 1;  // below program_info_length + 12
  Bytes pastInfo = pmtSection(9, 1, 0x100, {}, {{0x02, 0x100, {}}});
  pastInfo[11] = 0xFF;  // program_info_length past the section
  Bytes esPast = pmtSection(9, 1, 0x100, {}, {{0x02, 0x100, {}}, {0x03, 0x101, {0x0A, 4, 'd', 'e', 'u', 0}}});
  esPast[12 + 5 + 4] = 0x40;  // the second entry's ES_info_length runs past the loop
  const Bytes truncated = pmtSection(9, 1, 0x100, {}, {{0x02, 0x100, {}}, {0x03, 0x101, {}}, {0x04, 0x102, {}}});
  const Case cases[] = {
      {"wrong table", Bytes{0x42, 0xB0, 0x0D, 0, 9, 0xC1, 0, 0, 0xE1, 0, 0xF0, 0, 1, 2, 3, 4}, -1, -1, -1},
      {"too short", Bytes{0x02, 0xB0, 0x0D, 0, 9}, -1, -1, -1},
      {"length below info", shortLength, -1, -1, -1},
      {"info past section", pastInfo, -1, -1, -1},
      {"ES_info past loop", esPast, -1, 0, 1},
      {"delivery cut inside second entry", truncated, 12 + 5 + 3, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DvbPmtManager *h = DvbPmtManager_new(nullptr, nullptr, nullptr, 1, 9, 0x1000);
    ASSERT_TRUE(DvbPmtManager_parseWith(h, &setup, good.data(), static_cast<int>(good.size())) == -1);
    h->program_number = 0;
    DvbPmtManager_parseWith(h, &setup, good.data(), static_cast<int>(good.size()));
    h->program_number = 9;
    h->crc32 = 1;  // any other section renews the handle
    const int length = c.delivered < 0 ? static_cast<int>(c.section.size()) : c.delivered;
    std::vector<uint8_t> exact(c.section.begin(), c.section.begin() + length);
    const int r = DvbPmtManager_parseWith(h, &setup, exact.data(), length);
    if (c.result < 0) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(h->numStreams, 2);
      EXPECT_EQ(h->program_number, 9);
    } else {
      EXPECT_EQ(r, length);
      EXPECT_EQ(h->numStreams, c.streams);
    }
    DvbPmtManager_delete(h);
  }
}

TEST_F(DvbPmt, DescriptorsPerTypeAndOperator) {
  const Bytes reg = {0x05, 4, 'D', 'R', 'A', '1'};
  const Bytes regAc3 = {0x05, 4, 'A', 'C', '-', '3'};
  const Bytes regEac3 = {0x05, 4, 'E', 'A', 'C', '3'};
  const Bytes ac3 = {0x6A, 1, 0};
  const Bytes eac3 = {0x7A, 1, 0};
  Bytes nineCa;
  for (int i = 0; i < 9; ++i) nineCa.insert(nineCa.end(), {0x09, 4, 0x4A, static_cast<uint8_t>(i), 0xE0, static_cast<uint8_t>(0x10 + i)});
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  struct Case {
    const char *name;
    int op;
    uint8_t type;
    Bytes descriptors;
    uint8_t cls, coding;
    int cas;
  };
  const Case cases[] = {
      {"DRA registration", 16, 0x06, reg, A, 25, 0},
      {"AC-3 registration left to 0x6A", 16, 0x06, cat({regAc3, ac3}), A, 6, 0},
      {"AC-3 registration alone", 16, 0x06, regAc3, 0x06, 0, 0},
      {"EAC3 registration left to 0x7A (op 31)", 31, 0x06, cat({regEac3, eac3}), A, 7, 0},
      {"0x7A ignored for op 16", 16, 0x06, eac3, 0x06, 0, 0},
      {"AC-3 descriptor on any type for op 2", 2, 0x1B, ac3, A, 6, 0},
      {"AC-3 descriptor on video ignored for op 16", 16, 0x02, ac3, V, 2, 0},
      {"nine CA keep eight", 16, 0x02, nineCa, V, 2, 8},
      {"short CA skipped", 16, 0x02, {0x09, 2, 0x4A, 0x00}, V, 2, 0},
      {"upgrade", 16, 0xC1, {0xC2, 7, 'U', 'P', 'G', 'R', 'A', 'D', 'E'}, 0x9F, 0, 0},
      {"nvod", 16, 0x02, {0xC2, 4, 'n', 'v', 'o', 'd'}, 0x8F, 2, 0},
      {"descriptor past its loop", 16, 0x06, {0x05, 9, 'D', 'R'}, 0x06, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DvbPmtManager_clear(pmt_, 1, 0);
    const DvbPmtParseSetup setup = setupFor(c.op);
    Bytes section = pmtSection(7, 1, 0x100, {}, {{c.type, 0x100, c.descriptors}});
    ASSERT_EQ(DvbPmtManager_parseWith(pmt_, &setup, section.data(), static_cast<int>(section.size())),
              static_cast<int>(section.size()));
    ASSERT_EQ(pmt_->numStreams, 1);
    EXPECT_EQ(at(0)->stream_type, c.cls);
    EXPECT_EQ(at(0)->cording_type, c.coding);
    EXPECT_EQ(at(0)->numEcmPIDs, c.cas);
    if (c.cas == 8) {
      EXPECT_EQ(at(0)->ecmPIDs[7], 0x17);
    }
  }
  // Program-level CA: eight kept out of nine.
  DvbPmtManager_clear(pmt_, 1, 0);
  const DvbPmtParseSetup setup = setupFor(16);
  const Bytes section = pmtSection(7, 1, 0x100, nineCa, {{0x02, 0x100, {}}});
  ASSERT_GT(DvbPmtManager_parseWith(pmt_, &setup, section.data(), static_cast<int>(section.size())), 0);
  EXPECT_EQ(pmt_->numEcmPIDs, 8);
  EXPECT_EQ(pmt_->caSystemIds[0], 0x4A00);
  EXPECT_TRUE(logged("me->numEcmPIDs>MAX_NUM_CA!!!"));
}

TEST_F(DvbPmt, CodingFilterKeepsStreamsUntilNextTick) {
  DvbPmtParseSetup setup = setupFor(16);
  setup.audioCodings[0] = 1;
  setup.audioCodings[1] = 1;  // MPEG-1 audio only
  const Bytes section = pmtSection(7, 1, 0x100, {}, {{0x02, 0x100, {}}, {0x03, 0x101, {}}, {0x81, 0x102, {}}});
  pmt_->filter_status = 6;
  ASSERT_GT(DvbPmtManager_parseWith(pmt_, &setup, section.data(), static_cast<int>(section.size())), 0);
  ASSERT_EQ(pmt_->numStreams, 3);
  EXPECT_NE(DvbPmtManager_findStream(pmt_, 0x102), nullptr);  // still answered
  EXPECT_TRUE(DvbPmtManager_findStream(pmt_, 0x102)->flags & DVB_PMT_STREAM_STALE);
  DvbPmtManager_proc(pmt_, 0, 0, 0);
  EXPECT_EQ(pmt_->numStreams, 2);
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x102), nullptr);
  EXPECT_NE(DvbPmtManager_findStream(pmt_, 0x101), nullptr);
  EXPECT_NE(DvbPmtManager_findStream(pmt_, 0x100), nullptr);  // video: list 259 empty
}

TEST_F(DvbPmt, SuppliedSectionsAndReservedServices) {
  const DvbPmtParseSetup setup = setupFor(1);
  const Bytes v1 = pmtSection(7, 1, 0x100, {}, {{0x11, 0x100, {}}, {0x00, 0x101, {}}, {0x02, 0x102, {}}});
  EXPECT_EQ(DvbPmtManager_parseSuppliedWith(pmt_, &setup, 0, v1.data(), static_cast<int>(v1.size())),
            static_cast<int>(v1.size()));
  ASSERT_EQ(pmt_->numStreams, 2);  // stream_type 0 skipped here too
  EXPECT_EQ(at(0)->stream_type, A);  // LATM AAC for every operator on this path
  EXPECT_EQ(at(0)->cording_type, 4);
  EXPECT_EQ(pmt_->filter_status, 1);
  // A reserved service keeps its records; a new section updates them by PID.
  DvbPmtStream *kept = at(1);
  const Bytes v2 = pmtSection(7, 2, 0x100, {}, {{0x1B, 0x102, {}}});
  EXPECT_GT(DvbPmtManager_parseSuppliedWith(pmt_, &setup, 1, v2.data(), static_cast<int>(v2.size())), 0);
  EXPECT_EQ(DvbPmtManager_findStream(pmt_, 0x102), kept);
  EXPECT_EQ(kept->cording_type, 3);
  EXPECT_EQ(DvbPmtManager_parseSuppliedWith(pmt_, &setup, 0, v1.data(), 5), -1);
}

TEST_F(DvbPmt, ReadyOutsideSearch) {
  EXPECT_EQ(DvbPmtManager_isReady(pmt_), 1);
  EXPECT_EQ(pmt_->filter_status, 1);
  DvbPmtManager_proc(pmt_, 1032, 4, 0);
  EXPECT_EQ(DvbPmtManager_isReady(pmt_), 0);
  EXPECT_EQ(pmt_->filter_status, 4);
}

}  // namespace
