// The PSI parser against streams ffmpeg writes (read back by ffprobe), against hand-made
// sections (pointer fields, sections over two packets, private-data entries, bad lengths), and
// its language and codec-name tables against the iso-codes package.
#include "ts_psi.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk_test_support.h"
#include "ts_description.h"
#include "ts_mux.h"
#include "ts_section_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using json = nlohmann::json;

constexpr int kBlock = 1316;  // seven packets, as one datagram carries them

// Gives what the command writes to standard output. Its exit status is not looked at: a failed
// command shows up as empty or broken JSON in the caller.
std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// A file that cannot be opened gives an empty list, in which the parser then finds no PMT.
Bytes readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

const json &isoCodes() {
  // The table is parsed on first use and kept for the whole run, since several tests look up names
  // in it row by row.
  static const json table = [] {
    std::ifstream in(TS_ISO_639_2);
    return json::parse(in)["639-2"];
  }();
  return table;
}

// The English name iso-codes gives a three-letter code (either form), or "" when it has none.
std::string isoName(const std::string &code) {
  // A language may have two codes: "fra" is the alpha_3 form and "fre" the bibliographic one, and
  // both give "French".
  for (const auto &row : isoCodes())
    if (row.value("alpha_3", "") == code || row.value("bibliographic", "") == code) return row["name"];
  return "";
}

// The name as the record keeps it: at most 31 bytes, cut at a character boundary.
std::string kept(std::string name) {
  if (name.size() < TS_NAME_SIZE) return name;
  // If a two-byte character fills bytes 30 and 31, name[31] is a continuation byte (10xxxxxx), so
  // n steps back to 30 and the character is dropped whole, not cut in half.
  size_t n = TS_NAME_SIZE - 1;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

stream_info fresh() {
  stream_info info{};
  // -1 means that no PMT PID is known yet. Zero would not do, as PID 0 is a real one, that of the
  // PAT.
  info.pmt_pid = -1;
  return info;
}

// Parses block after block, as the player does, until a PMT was found.
bool parseInBlocks(const Bytes &stream, stream_info *info, int block = kBlock) {
  // The record is passed to each call and remembers the PMT PID, so the PAT and the PMT may lie in
  // different blocks. The last block may be shorter than the others.
  for (size_t at = 0; at < stream.size(); at += block) {
    const int n = static_cast<int>(std::min<size_t>(block, stream.size() - at));
    if (ts_parse_psi(info, stream.data() + at, n) == 1) return true;
  }
  return false;
}

// ---- ffmpeg-made streams against ffprobe ----

struct FfmpegCase {
  const char *name;
  const char *arguments;  // inputs, maps, codecs and muxer options
};

// The rows differ in what the PMT holds: system_b writes AC-3 as private data with a descriptor,
// the Aac row sets no language, and two rows have no audio or no video at all. The language codes
// mix both forms, such as "fre" and "fra".
const FfmpegCase kFfmpegCases[] = {
    {"H264TwoMpegAudio",
     "-f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i sine=f=1000 -f lavfi -i sine=f=2000 -map 0 -map 1 -map 2 "
     "-c:v libx264 -threads 1 -preset ultrafast -c:a mp2 -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre"},
    {"Ac3SystemA",
     "-f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i sine=f=1000 -map 0 -map 1 -c:v libx264 -threads 1 -preset ultrafast "
     "-c:a ac3 -metadata:s:a:0 language=deu"},
    {"Ac3SystemB",
     "-f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i sine=f=1000 -f lavfi -i sine=f=2000 -map 0 -map 1 -map 2 "
     "-c:v libx264 -threads 1 -preset ultrafast -c:a ac3 -metadata:s:a:0 language=eng -metadata:s:a:1 language=spa "
     "-mpegts_flags system_b"},
    {"Eac3SystemB",
     "-f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i sine=f=1000 -map 0 -map 1 -c:v libx264 -threads 1 -preset ultrafast "
     "-c:a eac3 -metadata:s:a:0 language=ita -mpegts_flags system_b"},
    {"Aac",
     "-f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i sine=f=1000 -map 0 -map 1 -c:v libx264 -threads 1 -preset ultrafast "
     "-c:a aac"},
    {"Mpeg2VideoOnly", "-f lavfi -i testsrc=size=160x90:rate=25 -map 0 -c:v mpeg2video -threads 1"},
    {"AudioOnly", "-f lavfi -i sine=f=1000 -map 0 -c:a mp2 -metadata:s:a:0 language=fra"},
};

// The codec codes and names the parser gives the codecs ffprobe names (for the stream types
// ffmpeg writes for them: 0x1B, 0x02, 0x03, 0x0F, 0x81 or 0x06 with 0x6A, 0x06 with 0x7A).
struct CodecExpectation {
  // This is the parser's own code and not the stream_type: 0x1B becomes 3 and 0x0F becomes 4.
  int code;
  const char *name;
};

// The video codecs have an empty name because the test compares codec_name for audio tracks alone.
const std::map<std::string, CodecExpectation> kCodecs = {
    {"h264", {3, ""}}, {"mpeg2video", {2, ""}}, {"mp2", {1, "MPEG1"}},
    {"aac", {4, "AAC"}}, {"ac3", {6, "AC3"}},   {"eac3", {7, "AC3_PLUS"}},
};

// ffprobe prints the PID as text such as "0x100"; base 16 accepts the prefix.
int hexPid(const json &stream) { return std::stoi(stream["id"].get<std::string>(), nullptr, 16); }

class TsPsiFfmpeg : public sdktest::SdkTest, public ::testing::WithParamInterface<FfmpegCase> {};

TEST_P(TsPsiFfmpeg, RecordMatchesFfprobe) {
  const FfmpegCase &c = GetParam();
  const fs::path file = dir_ / "stream.ts";
  // The -t stands after the inputs and so limits the output: 0.6 seconds are enough for the tables
  // and keep the test short.
  const std::string make = std::string(TS_FFMPEG) + " -nostdin -loglevel error -y " + c.arguments +
                           " -t 0.6 -f mpegts " + file.string();
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const json probe = json::parse(run(std::string(TS_FFPROBE) + " -v error -of json -show_programs -show_streams " +
                                     file.string()));
  ASSERT_EQ(probe["programs"].size(), 1u);
  const json &program = probe["programs"][0];

  stream_info info = fresh();
  ASSERT_TRUE(parseInBlocks(readFile(file), &info));
  EXPECT_EQ(info.pmt_pid, program["pmt_pid"].get<int>());
  EXPECT_EQ(info.pcr_pid, program["pcr_pid"].get<int>());

  int audio = 0;
  bool video = false;
  for (const auto &stream : program["streams"]) {
    const std::string codec = stream["codec_name"];
    // This stops at a codec that the table lacks, with its name in the output, before at() would
    // throw.
    ASSERT_TRUE(kCodecs.count(codec)) << codec;
    const CodecExpectation &want = kCodecs.at(codec);
    if (stream["codec_type"] == "video") {
      video = true;
      EXPECT_EQ(info.video_pid, hexPid(stream));
      EXPECT_EQ(info.video_type, want.code);
      EXPECT_EQ(info.has_video, 1);
      continue;
    }
    // Stops before the index can pass the tracks that the parser has filled in.
    ASSERT_LT(audio, info.audio_count);
    // The parser keeps the audio tracks in PMT order, which is also ffprobe's, so a running index
    // pairs them.
    const ts_audio_track &track = info.audio_track[audio++];
    EXPECT_EQ(track.pid, hexPid(stream));
    EXPECT_EQ(track.codec, want.code) << codec;
    EXPECT_STREQ(track.codec_name, want.name);
    const std::string language = stream.contains("tags") ? stream["tags"].value("language", "und") : "und";
    // "und" is kept as it stands. iso-codes does have a name for it, "Undetermined", so the lookup
    // has to be passed over.
    EXPECT_EQ(track.language, kept(language == "und" ? "und" : isoName(language))) << language;
  }
  EXPECT_EQ(info.audio_count, audio);
  EXPECT_EQ(info.has_video, video ? 1 : 0);
  if (audio > 0) {
    // The record's own PID and codec repeat those of the first audio track, the one chosen at the
    // start.
    EXPECT_EQ(info.audio_pid, info.audio_track[0].pid);
    EXPECT_EQ(info.audio_type, info.audio_track[0].codec);
  }
  // This is 0 even for a stream without audio, so audio_count has to be checked before it is used
  // as an index. For subtitles -1 means that none is chosen.
  EXPECT_EQ(info.current_audio, 0);
  EXPECT_EQ(info.current_subtitle, -1);
}

INSTANTIATE_TEST_SUITE_P(Streams, TsPsiFfmpeg, ::testing::ValuesIn(kFfmpegCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- hand-made sections ----
// Tables are described as the ts_sections tool reads them and packed by its library.

constexpr uint16_t kPmtPid = 0x100;

json iso639(const char *code) { return {{"type", "iso639"}, {"languages", {{{"code", code}}}}}; }
json raw(int tag, const char *hex) { return {{"type", "raw"}, {"tag", tag}, {"hex", hex}}; }
// Builds a DVB subtitling descriptor of eight bytes: the three letters of the code, the type 0x10,
// then two page numbers of two bytes, both 1. "fin" gives 66 69 6E 10 00 01 00 01.
json subtitling(const std::string &code) {
  std::string hex;
  for (char c : code) hex += sdktest::hexOf(std::string(1, c));
  return raw(0x59, (hex + "1000010001").c_str());
}
const json kAc3 = {{"type", "ac3"}};
const json kEac3 = {{"type", "enhanced_ac3"}};

// A braced list of one element makes that element, not a list of it.
json listOf(const json &items) { return items.is_array() ? items : json::array({items}); }

// A single descriptor and a list of them are both accepted, as listOf puts a lone object into an
// array.
json es(int type, int pid, const json &descriptors = json::array()) {
  return {{"type", type}, {"pid", pid}, {"descriptors", listOf(descriptors)}};
}

json patTable(const std::vector<std::pair<int, int>> &programs) {
  json list = json::array();
  for (auto [number, pid] : programs) list.push_back({{"number", number}, {"pid", pid}});
  return {{"table", "pat"}, {"ts_id", 1}, {"programs", list}};
}

// PID and program number are fixed, so the PAT must list program 1 at kPmtPid for the parser to
// reach this table.
json pmtTable(int pcr, const json &streams) {
  return {{"table", "pmt"}, {"pid", kPmtPid}, {"program_number", 1}, {"pcr_pid", pcr}, {"streams", listOf(streams)}};
}

// The packets of the tables: each starts a packet of its own, PAT first.
Bytes pack(const json &tables) { return tsw::packTables(tsw::buildTables({{"tables", tables}})); }

// The PMT is packed whatever the programs say, so a caller can pass a PAT that does not lead to
// it.
Bytes stream(int pcr, const json &streams, const std::vector<std::pair<int, int>> &programs = {{1, kPmtPid}}) {
  return pack({patTable(programs), pmtTable(pcr, streams)});
}

// The PMT section of such a stream starts five bytes into its second packet.
constexpr size_t kPmtSection = TS_PACKET_SIZE + 5;

Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class TsPsi : public sdktest::SdkTest {};

TEST_F(TsPsi, PatWithNetworkProgramGivesTheProgramsPmt) {
  stream_info info = fresh();
  // Program 0 names the network PID and comes first on purpose: a parser that took the first entry
  // would give 0x10.
  const Bytes ts = stream(0x200, {es(0x1B, 0x200)}, {{0, 0x10}, {1, kPmtPid}});
  ASSERT_EQ(ts_parse_psi(&info, ts.data(), static_cast<int>(ts.size())), 1);
  EXPECT_EQ(info.pmt_pid, kPmtPid);
  EXPECT_EQ(parse_pat(ts.data()), kPmtPid);
}

TEST_F(TsPsi, PointerFieldIsHonoured) {
  // The PAT and the PMT each start five bytes into their packets, after the tail of a section
  // that began earlier (whose bytes look like another table).
  const Bytes plain = stream(0x201, {es(0x02, 0x201), es(0x03, 0x202, {iso639("eng")})});
  auto afterTail = [&](size_t packet) {
    Bytes p(plain.begin() + packet * TS_PACKET_SIZE, plain.begin() + (packet + 1) * TS_PACKET_SIZE);
    // The leading 5 is the pointer_field: the section now begins at byte 4 + 1 + 5 = 10. The five
    // bytes after it start like a PMT (table_id 0x02), so a parser that ignored the pointer would
    // read a wrong table.
    const Bytes tail{5, 0x02, 0xB0, 0x30, 0x12, 0x34};
    std::copy(p.begin() + 5, p.end() - 5, p.begin() + 10);
    std::copy(tail.begin(), tail.end(), p.begin() + 4);
    return p;
  };
  const Bytes ts = afterTail(0) + afterTail(1);
  stream_info info = fresh();
  ASSERT_EQ(ts_parse_psi(&info, ts.data(), static_cast<int>(ts.size())), 1);
  EXPECT_EQ(info.video_pid, 0x201);
  EXPECT_EQ(info.video_type, 2);
  EXPECT_EQ(info.audio_pid, 0x202);
  EXPECT_STREQ(info.audio_track[0].language, "English");
  EXPECT_EQ(parse_pat(ts.data()), kPmtPid);
  stream_info single{};
  EXPECT_NE(parse_pmt(ts.data() + TS_PACKET_SIZE, &single), 0);
  EXPECT_EQ(single.video_pid, 0x201);
}

// A video entry whose descriptors fill most of a packet, then audio entries.
json longPmtStreams(int audioTracks) {
  // The filler makes this entry 5 + 2 + 160 = 167 bytes. With the 12 bytes before it, 179 of the
  // 183 bytes that a first packet can hold are used, so the audio entries run over into a second
  // one.
  json streams = {es(0x1B, 0x300, {raw(0x52, std::string(2 * 160, '0').c_str())})};
  for (int i = 0; i < audioTracks; ++i) streams.push_back(es(0x03, 0x301 + i, {iso639(i == 1 ? "fre" : "eng")}));
  return streams;
}

TEST_F(TsPsi, PmtOverTwoPacketsIsAssembled) {
  const Bytes ts = stream(0x300, longPmtStreams(3));
  // One packet for the PAT and two for the PMT; this makes sure that the section really is split
  // before the parser is judged on it.
  ASSERT_EQ(ts.size(), 3u * TS_PACKET_SIZE);
  stream_info info = fresh();
  ASSERT_EQ(ts_parse_psi(&info, ts.data(), static_cast<int>(ts.size())), 1);
  EXPECT_EQ(info.video_pid, 0x300);
  ASSERT_EQ(info.audio_count, 3);
  EXPECT_EQ(info.audio_track[2].pid, 0x303);
  EXPECT_STREQ(info.audio_track[1].language, "French");
  // One packet alone holds only the section's start.
  stream_info single{};
  EXPECT_EQ(parse_pmt(ts.data() + TS_PACKET_SIZE, &single), 0);
}

TEST_F(TsPsi, PmtTailWithoutItsStartIsNotTakenForASection) {
  // The buffer begins with the second packet of a PMT (its start went by earlier), then the
  // PMT comes again whole: the parser waits for a start.
  const Bytes whole = stream(0x300, longPmtStreams(2));
  const Bytes pmt(whole.begin() + TS_PACKET_SIZE, whole.end());
  Bytes again = pmt;
  again[3] = static_cast<uint8_t>((again[3] & 0xF0) | 2);  // continuity counters 2 and 3
  again[TS_PACKET_SIZE + 3] = static_cast<uint8_t>((again[TS_PACKET_SIZE + 3] & 0xF0) | 3);
  // The PAT stays in front, so the PMT PID is already known when the stray second packet comes and
  // the parser cannot pass it over as an unknown PID.
  const Bytes ts = Bytes(whole.begin(), whole.begin() + TS_PACKET_SIZE) +
                   Bytes(pmt.begin() + TS_PACKET_SIZE, pmt.end()) + again;
  stream_info info = fresh();
  ASSERT_EQ(ts_parse_psi(&info, ts.data(), static_cast<int>(ts.size())), 1);
  EXPECT_EQ(info.audio_count, 2);
  EXPECT_EQ(info.audio_pid, 0x301);
}

TEST_F(TsPsi, PrivateDataEntries) {
  // Private data (0x06) gets its meaning from its descriptors: AC-3 and E-AC-3 make audio tracks
  // and the subtitling descriptor a subtitle track. The entry at 0x404 follows one with a
  // language, so a value carried over from entry to entry would show.
  const Bytes ts = stream(0x400, {
                                     es(0x1B, 0x400),
                                     es(0x06, 0x401, {kAc3, iso639("eng")}),   // language after AC-3
                                     es(0x06, 0x402, {iso639("ger"), kEac3}),  // language before E-AC-3
                                     es(0x06, 0x403, {subtitling("fin")}),
                                     es(0x06, 0x404, {kAc3}),
                                     es(0x06, 0x405, {subtitling("xyz")}),
                                 });
  stream_info info = fresh();
  ASSERT_EQ(ts_parse_psi(&info, ts.data(), static_cast<int>(ts.size())), 1);
  ASSERT_EQ(info.audio_count, 3);
  EXPECT_EQ(info.audio_track[0].pid, 0x401);
  EXPECT_EQ(info.audio_track[0].codec, 6);
  EXPECT_STREQ(info.audio_track[0].codec_name, "AC3");
  EXPECT_STREQ(info.audio_track[0].language, "English");
  EXPECT_EQ(info.audio_track[1].codec, 7);
  EXPECT_STREQ(info.audio_track[1].codec_name, "AC3_PLUS");
  EXPECT_STREQ(info.audio_track[1].language, "German");
  EXPECT_EQ(info.audio_track[2].pid, 0x404);
  EXPECT_STREQ(info.audio_track[2].language, "und");  // its own entry has no language
  ASSERT_EQ(info.subtitle_count, 2);
  EXPECT_EQ(info.subtitle_track[0].pid, 0x403);
  EXPECT_EQ(info.subtitle_track[0].kind, TS_SUBTITLE_KIND_DVB);
  EXPECT_STREQ(info.subtitle_track[0].description, "dvb");
  EXPECT_STREQ(info.subtitle_track[0].language, "Finnish");
  // "xyz" is not in the language table, so the track is kept with "und" and not dropped.
  EXPECT_STREQ(info.subtitle_track[1].language, "und");
  EXPECT_EQ(info.current_subtitle, -1);
  EXPECT_EQ(info.audio_pid, 0x401);
}

TEST_F(TsPsi, NoMoreThanEightTracksAreKept) {
  json streams = {es(0x02, 0x500)};
  // Ten tracks of each kind meet a limit of eight. The first eight stay in order, so index 7 holds
  // 0x501 + 7 = 0x508, and the parse still succeeds.
  for (int i = 0; i < 10; ++i) streams.push_back(es(0x03, 0x501 + i));
  for (int i = 0; i < 10; ++i) streams.push_back(es(0x06, 0x521 + i, {subtitling("eng")}));
  const Bytes ts = stream(0x500, streams);
  stream_info info = fresh();
  ASSERT_EQ(ts_parse_psi(&info, ts.data(), static_cast<int>(ts.size())), 1);
  EXPECT_EQ(info.audio_count, TS_MAX_TRACKS);
  EXPECT_EQ(info.subtitle_count, TS_MAX_TRACKS);
  EXPECT_EQ(info.audio_track[7].pid, 0x508);
  EXPECT_EQ(info.subtitle_track[7].pid, 0x528);
}

TEST_F(TsPsi, RtpHeaderBeforeThePacketsIsSkipped) {
  const Bytes ts = stream(0x600, {es(0x1B, 0x600), es(0x81, 0x601)});
  // A fixed RTP header of 12 bytes: 0x80 is version 2 without extras and 0x21 is payload type 33,
  // MPEG transport stream. The first sync byte is therefore at offset 12.
  const Bytes rtp = Bytes{0x80, 0x21, 0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 2} + ts;
  stream_info info = fresh();
  ASSERT_EQ(ts_parse_psi(&info, rtp.data(), static_cast<int>(rtp.size())), 1);
  EXPECT_EQ(info.audio_type, 6);
  int asserts = 0;
  for (const auto &line : sdktest::Capture::lines()) asserts += line.find("assert failed") != std::string::npos;
  // The parser logs one failed assertion because the buffer does not begin with a sync byte, and
  // then goes on and finds the packets.
  EXPECT_EQ(asserts, 1);
}

// Streams the parser must turn down without reading outside the buffer.
struct BadCase {
  const char *name;
  // A function and not the bytes themselves, so that a stream is built when its test runs and not
  // while the table is initialised.
  Bytes (*make)();
};

// The good stream that most bad cases start from; they change one or two of its bytes and leave
// the rest alone.
Bytes videoOnly() { return stream(0x700, {es(0x1B, 0x700)}); }
Bytes sectionTooLong() {
  Bytes ts = videoOnly();
  ts[kPmtSection + 1] = 0xB3;  // section_length 0x3FF: more than the 1,021 a PSI section may hold
  ts[kPmtSection + 2] = 0xFF;
  return ts;
}
Bytes entryPastTheEnd() {
  Bytes ts = videoOnly();
  // The first entry starts at offset 12 of the section, and byte 16 is the low byte of its
  // ES_info_length. 0x40 claims 64 bytes of descriptors where the section has just its CRC left.
  ts[kPmtSection + 16] = 0x40;  // ES_info_length past the section's end
  return ts;
}
Bytes programInfoPastTheEnd() {
  Bytes ts = videoOnly();
  // Byte 10 is the high part of program_info_length. Its low four bits become 3, so the length is
  // at least 0x300 = 768, far past the section's end.
  ts[kPmtSection + 10] = 0xF3;
  return ts;
}
// This stream is well formed, but its one entry (0x05, private sections) is neither audio nor
// video.
Bytes noAudioNoVideo() { return stream(0x700, {es(0x05, 0x700)}); }
// The PMT is still in the stream, but no PAT entry leads to it, so its PID stays unknown.
Bytes patWithoutPrograms() { return stream(0x700, {es(0x1B, 0x700)}, {}); }
Bytes pointerPastThePacket() {
  Bytes ts = videoOnly();
  // This is the pointer_field, and 200 is more than the 183 bytes that follow it in the packet.
  ts[kPmtSection - 1] = 200;
  return ts;
}
Bytes notAPmt() {
  Bytes ts = videoOnly();
  ts[kPmtSection] = 0x42;
  return ts;
}
Bytes patOfAnotherTable() {
  Bytes ts = videoOnly();
  // Byte 5 is the PAT's table_id, so the packet on PID 0 now claims to hold a PMT.
  ts[5] = 0x02;
  return ts;
}

const BadCase kBadCases[] = {
    {"SectionTooLong", sectionTooLong},
    {"EntryPastTheEnd", entryPastTheEnd},
    {"ProgramInfoPastTheEnd", programInfoPastTheEnd},
    {"NoAudioNoVideo", noAudioNoVideo},
    {"PatWithoutPrograms", patWithoutPrograms},
    {"PointerPastThePacket", pointerPastThePacket},
    {"NotAPmt", notAPmt},
    {"PatOfAnotherTable", patOfAnotherTable},
};

class TsPsiBad : public sdktest::SdkTest, public ::testing::WithParamInterface<BadCase> {};

// Shows that the good stream parses and that the patched offsets hit the intended fields. Without
// it a bad case could be refused for some other reason and still pass.
TEST(TsPsiBadControl, TheUnchangedStreamParses) {
  const Bytes ts = videoOnly();
  ASSERT_EQ(ts[5], 0x00);  // the PAT's table_id
  ASSERT_EQ(ts[kPmtSection], 0x02);
  ASSERT_EQ(ts[kPmtSection + 12], 0x1B);  // the first entry's stream_type
  stream_info info = fresh();
  EXPECT_EQ(ts_parse_psi(&info, ts.data(), static_cast<int>(ts.size())), 1);
}

TEST_P(TsPsiBad, IsRefusedAndTheRecordKept) {
  const Bytes ts = GetParam().make();
  // Exactly the stream's bytes on the heap, so that a read past them is caught by the sanitizers.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[ts.size()]);
  std::copy(ts.begin(), ts.end(), exact.get());
  stream_info info = fresh();
  // 77 is a marker: a refused stream must leave it alone, so the parser may not write to the
  // record before it has accepted the section.
  info.video_pid = 77;
  EXPECT_EQ(ts_parse_psi(&info, exact.get(), static_cast<int>(ts.size())), 0);
  EXPECT_EQ(info.video_pid, 77);
  EXPECT_EQ(info.audio_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, TsPsiBad, ::testing::ValuesIn(kBadCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TsPsi, GarbageBetweenPacketsIsSkipped) {
  const Bytes ts = stream(0x800, {es(0x1B, 0x800), es(0x0F, 0x801)});
  // 0x1FFF is the PID of null packets, which carry nothing and have to be passed over.
  const Bytes filler = tsw::packet(0x1FFF, false, 0, {});
  const Bytes pat(ts.begin(), ts.begin() + TS_PACKET_SIZE);
  const Bytes pmt(ts.begin() + TS_PACKET_SIZE, ts.end());
  // The three stray bytes begin with 0x47, so they look like a packet start. A parser that
  // believed one sync byte would read everything after them three bytes out of step.
  const Bytes mixed = filler + pat + Bytes{0x47, 0x00, 0x13} + filler + pmt + filler;
  stream_info info = fresh();
  ASSERT_EQ(ts_parse_psi(&info, mixed.data(), static_cast<int>(mixed.size())), 1);
  EXPECT_EQ(info.audio_pid, 0x801);
}

TEST_F(TsPsi, PatInOneBufferPmtInTheNext) {
  const Bytes ts = stream(0x900, {es(0x1B, 0x900)});
  const Bytes filler = tsw::packet(0x1FFF, false, 0, {});
  const Bytes first = Bytes(ts.begin(), ts.begin() + TS_PACKET_SIZE) + filler;
  const Bytes second = filler + Bytes(ts.begin() + TS_PACKET_SIZE, ts.end());
  stream_info info = fresh();
  // 0 here means no PMT yet and not an error: the record has already learnt the PMT PID, which
  // lets the second buffer succeed without a PAT.
  EXPECT_EQ(ts_parse_psi(&info, first.data(), static_cast<int>(first.size())), 0);
  EXPECT_EQ(info.pmt_pid, kPmtPid);
  EXPECT_EQ(ts_parse_psi(&info, second.data(), static_cast<int>(second.size())), 1);
  EXPECT_EQ(info.video_pid, 0x900);
  // 0 stands for no audio stream, as the PMT has a video entry alone.
  EXPECT_EQ(info.audio_pid, 0);
}

TEST_F(TsPsi, ShortOrMissingBuffers) {
  stream_info info = fresh();
  const Bytes ts = videoOnly();
  EXPECT_EQ(ts_parse_psi(nullptr, ts.data(), static_cast<int>(ts.size())), 0);
  EXPECT_EQ(ts_parse_psi(&info, nullptr, 400), 0);
  // 187 is one byte short of a packet, the longest buffer that cannot hold a whole one.
  EXPECT_EQ(ts_parse_psi(&info, ts.data(), 187), 0);
  EXPECT_EQ(ts_parse_psi(&info, ts.data(), -5), 0);
  // The single-table functions report failure in different ways: parse_pat gives a PID and so uses
  // -1, parse_pmt gives 0.
  EXPECT_EQ(parse_pat(nullptr), -1);
  EXPECT_EQ(parse_pmt(ts.data(), nullptr), 0);
}

// ---- tables ----

TEST(TsPsiTables, LanguagesAgreeWithIsoCodes) {
  // The map sorts by code, the order that the parser's table must have too, so one index walks
  // both. A language with two forms counts as two entries.
  std::map<std::string, std::string> iso;
  for (const auto &row : isoCodes()) {
    const std::string code = row["alpha_3"];
    if (code.size() != 3) continue;  // the reserved range "qaa-qtz"
    iso[code] = row["name"];
    if (row.contains("bibliographic")) iso[row["bibliographic"].get<std::string>()] = row["name"];
  }
  // Equal counts rule out extra codes in the parser's table; the loop below then finds missing or
  // wrong ones.
  ASSERT_EQ(ts_lang_count(), static_cast<int>(iso.size()));
  int index = 0;
  for (const auto &[code, name] : iso) {  // in order of code
    EXPECT_STREQ(ts_lang_code(index), code.c_str());
    EXPECT_EQ(ts_lang_name(index), name);
    EXPECT_EQ(ts_search_lang_code(code.c_str()), index);
    ++index;
  }
  EXPECT_STREQ(ts_lang_name(ts_search_lang_code("fre")), "French");
  EXPECT_STREQ(ts_lang_name(ts_search_lang_code("fra")), "French");
  EXPECT_EQ(ts_search_lang_code("zz"), -1);
  EXPECT_EQ(ts_search_lang_code(""), -1);
  // The lookup distinguishes case, so a caller has to pass lower-case codes.
  EXPECT_EQ(ts_search_lang_code("ENG"), -1);
  EXPECT_EQ(ts_search_lang_code(nullptr), -1);
  // -1 is also what the search gives for an unknown code, so its result can be passed on directly
  // and yields a null name.
  EXPECT_EQ(ts_lang_name(-1), nullptr);
  EXPECT_EQ(ts_lang_name(ts_lang_count()), nullptr);
}

TEST(TsPsiTables, AudioCodecNames) {
  // Codes without a name, such as 11, 17, 26 and -1, must give an empty string.
  const std::pair<int, const char *> rows[] = {
      {0, "None"},     {1, "MPEG1"},    {2, "MPEG2"},       {3, "MP3"},     {4, "AAC"},     {5, "AAC_PLUS"},
      {6, "AC3"},      {7, "AC3_PLUS"}, {8, "DTS"},         {9, "DTS_HD"},  {10, "PCM"},    {11, ""},
      {12, "LPCMDVD"}, {13, "LPCMHD"},  {14, "LPCMBLURAY"}, {15, "WMA"},    {16, "WMA_PRO"}, {17, ""},
      {23, "VORBIS"},  {24, "TRUEHD"},  {25, "UND"},        {26, ""},       {-1, ""},
  };
  for (const auto &[code, name] : rows) {
    char buffer[TS_CODEC_NAME_SIZE];
    // The fill shows that the function writes its own terminator: if it left the buffer alone for
    // an unknown code, the x's would be read back.
    std::memset(buffer, 'x', sizeof buffer);
    ts_audio_type_name(code, buffer);
    EXPECT_STREQ(buffer, name) << code;
  }
}

TEST(TsPsiTables, PtsInMilliseconds) {
  // PTS 0x1'2345'6789 (33 bits) with its marker bits: 4886718345 / 90 ms.
  const uint64_t pts = 0x123456789ull;
  // The 33 bits are spread as 3, 8, 7, 8 and 7, with a marker bit of 1 after the first, third and
  // last group. This value gives 29 8D 15 CF 13. Its top bit is set, so arithmetic in 32 bits
  // would lose it.
  const uint8_t bytes[5] = {uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22), uint8_t(((pts >> 14) & 0xFE) | 1),
                            uint8_t(pts >> 7), uint8_t(((pts << 1) & 0xFE) | 1)};
  // The division drops the rest: 4886718345 / 90 gives 54296870, with 45 ticks left over.
  EXPECT_EQ(ts_pes_pts_ms(bytes), static_cast<uint32_t>(pts / 90));
  // The prefix and the marker bits are set while the time itself is 0, so a marker bit read as
  // part of the value would show.
  const uint8_t zero[5] = {0x21, 0, 1, 0, 1};
  EXPECT_EQ(ts_pes_pts_ms(zero), 0u);
}

}  // namespace
