// The transport-stream helpers over streams ffmpeg writes at test time: programmes, PIDs,
// codecs, languages and PCR PIDs against ffprobe; PES time stamps against ffprobe's; the file
// check through real file slots (sync offset, 204-byte packets, short complete files, random
// bytes); the packet helpers (last payload start, PCR, one-PID filter).
#include "bmedia.h"
#include "bmedia_ts.h"
#include "slot_test_env.h"

#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <sstream>

namespace {

using slottest::SlotTest;

// Swaps the last "ffmpeg" in the path, so /opt/ffmpeg/bin/ffmpeg gives /opt/ffmpeg/bin/ffprobe
// with the directory kept. Anything after that last "ffmpeg" is dropped.
std::string ffprobePath() {
  std::string path = BMEDIA_FFMPEG;
  return path.substr(0, path.rfind("ffmpeg")) + "ffprobe";
}

class TsStreams : public SlotTest {
 protected:
  // Writes name with ffmpeg from the given arguments (inputs, maps, codecs) and answers it.
  std::string make(const std::string &name, const std::string &arguments) {
    int status = 0;
    // Runs inside the test directory, so `name` stays relative. The -y lets several cases write
    // the same clip.ts one after another.
    run("cd " + quote(dir_.string()) + " && " + BMEDIA_FFMPEG + " -loglevel error -y " + arguments + " -f mpegts " +
            name,
        &status);
    EXPECT_EQ(status, 0) << arguments;
    return readFile(dir_ / name);
  }
  // The parser keeps state between calls, and the reset takes no argument, so it must come before
  // each parse or an earlier stream could show in this one. `step` is the distance between
  // packets, 188 or 204.
  static std::unique_ptr<BMediaTsStreamInfo> parse(const std::string &bytes, uint32_t step = 188) {
    BMedia_ts_stream_reset();
    auto info = std::make_unique<BMediaTsStreamInfo>();
    EXPECT_EQ(BMedia_ts_stream_parse(info.get(), reinterpret_cast<const uint8_t *>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()), step),
              0);
    return info;
  }
  // Runs the file check on a file of the file root through a slot.
  int check(const std::string &rootPath, uint32_t *size, BMediaTsStreamInfo *info, bool probe = false) {
    int h = local_player_file_open(("file://" + rootPath).c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    std::vector<uint8_t> buffer(BMEDIA_TS_CHECK_SIZE);
    // Both entry points take the same arguments, which lets one table of files test them both.
    int result = probe ? BMedia_ts_probe(h, buffer.data(), 0, info, size)
                       : BMedia_ts_file_check(h, buffer.data(), 0, info, size);
    local_player_file_close(h);
    return result;
  }
};

// What the parser read, in the form the ffprobe helper prints.
std::string describe(const BMediaTsStreamInfo &info, const std::map<std::string, std::string> &names) {
  std::ostringstream out;
  for (int p = 0; p < info.program_count; ++p) {
    const LocalAvInfo &record = info.programs[p];
    out << "P " << record.pcr_pid << "\n";
    if (record.video.present) out << "S " << record.video.pid << " video" << record.video.codec << " -\n";
    for (int a = 0; a < record.audio_num; ++a) {
      std::string lang = record.audio[a].lang;
      auto known = names.find(lang);
      out << "S " << record.audio[a].pid << " audio" << record.audio[a].codec << " "
          << (lang == "und" ? "-" : known != names.end() ? known->second : lang) << "\n";
    }
  }
  return out.str();
}

TEST_F(TsStreams, ProgrammesEqualWhatFfprobeFinds) {
  const std::string inputs =
      "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-f lavfi -i sine=frequency=660:sample_rate=48000 -t 1 ";
  struct Case {
    const char *what;
    std::string arguments;
  };
  // In the third case the -program options number the output streams in -map order: 0 and 1 make
  // the first programme, 2 to 4 the second. The a:0 to a:2 options count audio streams only, so
  // a:1 is output stream 3 and a:2 is stream 4.
  const Case cases[] = {
      {"one programme, MPEG-2 and MP2",
       inputs + "-map 0:v -map 1:a -c:v mpeg2video -threads 1 -c:a mp2 -metadata:s:a:0 language=eng"},
      {"one programme, H.264 and AAC", inputs + "-map 0:v -map 1:a -c:v libx264 -threads 1 -c:a aac"},
      {"two programmes", inputs + "-map 0:v -map 1:a -map 0:v -map 2:a -map 2:a -c:v:0 mpeg2video -c:v:1 libx264 -threads 1 "
                                  "-c:a:0 mp2 -c:a:1 ac3 -c:a:2 aac -metadata:s:a:0 language=eng "
                                  "-metadata:s:a:1 language=fre -metadata:s:a:2 language=ger "
                                  "-program title=A:st=0:st=1 -program title=B:st=2:st=3:st=4"},
  };
  // ffprobe's codec names as the parser's codes; MP2 at 48 kHz is written as MPEG-1 audio.
  const std::map<std::string, std::string> codecs{{"mpeg2video", "video2"}, {"h264", "video3"}, {"mp2", "audio1"},
                                                  {"aac", "audio4"},        {"ac3", "audio6"}};
  const std::map<std::string, std::string> languages{{"English", "eng"}, {"French", "fre"}, {"German", "ger"}};
  for (const Case &c : cases) {
    const std::string bytes = make("clip.ts", c.arguments);
    int status = 0;
    std::string expected = run(std::string(TRANSPORT_PYTHON) + " " +
                                   quote(std::string(BMEDIA_TEST_DIR) + "/ffprobe_programs.py") + " " +
                                   quote(ffprobePath()) + " " + quote((dir_ / "clip.ts").string()),
                               &status);
    ASSERT_EQ(status, 0);
    for (const auto &[name, code] : codecs) {
      // The spaces on both sides make only a whole word match, and the + 2 replaces them as well.
      // No code contains a codec name between spaces, so the loop comes to an end.
      for (size_t at; (at = expected.find(" " + name + " ")) != std::string::npos;)
        expected.replace(at, name.size() + 2, " " + code + " ");
    }
    auto info = parse(bytes);
    EXPECT_EQ(describe(*info, languages), expected) << c.what;
  }
}

// Everything the parser read, in the reference helper's form: languages by their names.
std::string describeAll(const BMediaTsStreamInfo &info) {
  std::ostringstream out;
  for (int p = 0; p < info.program_count; ++p) {
    const LocalAvInfo &record = info.programs[p];
    out << "P " << record.pcr_pid << "\n";
    if (record.video.present) out << "S " << record.video.pid << " video" << record.video.codec << " -\n";
    for (int a = 0; a < record.audio_num; ++a)
      out << "S " << record.audio[a].pid << " audio" << record.audio[a].codec << " " << record.audio[a].lang << "\n";
    for (int t = 0; t < record.subt_num; ++t) out << "T " << record.subt[t].pid << " " << record.subt[t].lang << "\n";
  }
  return out.str();
}

// The reference lines with each three-letter code turned into the language table's name.
std::string withLanguageNames(const std::string &lines) {
  std::istringstream in(lines);
  std::ostringstream out;
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.rfind(' ');
    const std::string code = line.substr(space + 1);
    // The test for 'P' is needed because a PCR PID such as 257 is also three characters long and
    // would be looked up as a language.
    if (line[0] != 'P' && code.size() == 3 && code != "und") {
      const char *name = BMedia_lang_name(BMedia_lang_code_search(code.c_str()));
      line = line.substr(0, space + 1) + (name ? name : "");
    }
    out << line << "\n";
  }
  return out.str();
}

TEST_F(TsStreams, FixtureSectionsEqualTheReferenceDecoder) {
  // Programmes 0, 1 and 2 in the PAT; programme 1's PMT spans two packets (eight audio
  // streams with languages), programme 2 has private streams with AC-3 and subtitling.
  struct Case {
    const char *path;
    uint32_t size;
  };
  // The same checks run at both packet sizes, each file against the reference decoder's own
  // reading of it.
  for (const Case c : {Case{BMEDIA_TS_PROGRAMMES, 188}, Case{BMEDIA_TS_PROGRAMMES_204, 204}}) {
    int status = 0;
    const std::string expected = run(std::string(TRANSPORT_PYTHON) + " " +
                                         quote(std::string(BMEDIA_TEST_DIR) + "/ts_reference_programs.py") + " " +
                                         quote(BMEDIA_TS_REFERENCE_DUMP) + " " + quote(c.path),
                                     &status);
    ASSERT_EQ(status, 0);
    // Guards the reference itself: without the eighth stream in it, the comparison below would say
    // nothing about a PMT that continues in a second packet.
    ASSERT_NE(expected.find("audio4 por"), std::string::npos) << "the eighth audio stream is in the second packet";
    const std::string bytes = readFile(c.path);
    auto info = parse(bytes, c.size);
    EXPECT_EQ(describeAll(*info), withLanguageNames(expected)) << c.path;
    // Programme 0 in a PAT points to the network information and not to a PMT, so three entries
    // give two programmes.
    EXPECT_EQ(info->program_count, 2);
  }
}

// PES time stamps count at 90 kHz in 33 bits. Halving them gives 45 kHz units that fit in 32 bits,
// which is the form BMedia_pes_read_pts answers in.
TEST_F(TsStreams, PesTimeStampsAreFfprobesHalved) {
  const std::string bytes =
      make("clip.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mpeg2video -threads 1 -bf 0 -streamid 0:0x100");
  int status = 0;
  std::string listed = run(ffprobePath() + " -v error -select_streams v -show_entries packet=pts -of csv=p=0 " +
                               quote((dir_ / "clip.ts").string()),
                           &status);
  ASSERT_EQ(status, 0);
  std::vector<uint32_t> expected;
  std::istringstream lines(listed);
  // Lines that do not start with a digit are skipped, and stoull stops at the first character that
  // is not a digit, so a trailing comma does no harm.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
      expected.push_back(static_cast<uint32_t>(std::stoull(line) / 2));
  // Two seconds at 25 frames give about 50 stamps; the bound keeps two nearly empty lists from
  // passing as equal.
  ASSERT_GT(expected.size(), 40u);

  std::vector<uint32_t> read, read90;
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const uint8_t *p = data + at;
    // The PID is the low 5 bits of byte 1 followed by byte 2. Bit 0x40 marks a packet in which a
    // PES packet starts, and only those carry a header to read.
    if (((p[1] & 0x1F) << 8 | p[2]) != 0x100 || !(p[1] & 0x40)) continue;
    // The payload follows the 4-byte header, or, when bit 0x20 announces an adaptation field, its
    // length byte and its contents too: a length of 7 puts it at 4 + 1 + 7 = 12.
    size_t start = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    const uint8_t *pes = p + start;
    ASSERT_EQ(pes[0] << 16 | pes[1] << 8 | pes[2], 1);
    // This flag says that a PTS is present; only then do the bytes from offset 9 hold one.
    ASSERT_TRUE(pes[7] & 0x80);
    read.push_back(BMedia_pes_read_pts(pes + 9));
    read90.push_back(BMedia_pes_read_pts90(pes + 9));
  }
  EXPECT_EQ(read, expected);
  for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read90[i] / 2, read[i]);
}

TEST_F(TsStreams, FileCheckFindsPacketSizeAndFirstPacket) {
  const std::string ts = make("clip.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine -t 4 "
                                         "-c:v mpeg2video -threads 1 -c:a mp2");
  // The clip must be longer than the check's first read, so that this case differs from the short
  // audio file below.
  ASSERT_GT(ts.size(), static_cast<size_t>(BMEDIA_TS_CHECK_SIZE));
  std::string wide;
  // Adds 16 zero bytes after each packet, 188 + 16 = 204, and drops an incomplete packet at the
  // end.
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) wide += ts.substr(at, 188) + std::string(16, '\0');
  // Cut to 40000 bytes, which is 212 whole packets and part of another, so the file also ends in
  // the middle of a packet.
  const std::string audio = make("audio.ts", "-f lavfi -i sine -t 5 -c:a mp2 -b:a 64k").substr(0, 40000);
  ASSERT_EQ(audio.size(), 40000u);
  // The fixed seed gives the same noise on every run, so the files that must be refused do not
  // change.
  std::mt19937 random(7);
  std::string noise(65536, '\0');
  for (char &c : noise) c = static_cast<char>(random());
  // Three bytes in front move the first sync byte to offset 3, the value expected in
  // first_sync_offset.
  put("/media/offset3.ts", "abc" + ts);
  put("/media/wide.ts", wide);
  put("/media/audio.ts", audio);
  put("/media/noise.ts", noise);
  put("/media/short_noise.ts", noise.substr(0, 40000));
  struct Case {
    const char *path;
    int result;
    uint32_t size, first;
  };
  const Case cases[] = {
      {"/media/offset3.ts", 0, 188, 3},
      {"/media/wide.ts", 0, 204, 0},
      {"/media/audio.ts", 0, 188, 0},  // shorter than the check's first read, but whole
      {"/media/noise.ts", -1, 0, 0},
      {"/media/short_noise.ts", -1, 0, 0},
  };
  for (bool probe : {false, true}) {
    for (const Case &c : cases) {
      libsdktest::LogCapture::clear();
      uint32_t size = 0;
      auto info = std::make_unique<BMediaTsStreamInfo>();
      EXPECT_EQ(check(c.path, &size, info.get(), probe), c.result) << c.path << " probe " << probe;
      // A refused file is checked only for its result and its log line; the size and offset in
      // those rows are never compared.
      if (c.result != 0) {
        EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] It's not a MPEG TS File")) << c.path;
        continue;
      }
      EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] It's  a MPEG TS File")) << c.path;
      EXPECT_EQ(size, c.size) << c.path;
      EXPECT_EQ(info->first_sync_offset, c.first) << c.path;
      ASSERT_GE(info->program_count, 1) << c.path;
      EXPECT_NE(info->programs[0].audio_pid, 0) << c.path;
    }
  }
}

TEST_F(TsStreams, PacketHelpersFindPayloadStartsPcrAndFilterOnePid) {
  const std::string ts = make("clip.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg2video -threads 1 "
                                         "-streamid 0:0x100");
  std::vector<uint8_t> bytes(ts.begin(), ts.end());
  // Different from the start value of `last`, so the two cannot agree by accident if the helper
  // writes nothing.
  int32_t offset = -2;
  int32_t last = -1;
  uint32_t packetsOfVideo = 0;
  uint32_t firstPcr = 0xAAAAAAAAu;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const uint8_t *p = bytes.data() + at;
    if (((p[1] & 0x1F) << 8 | p[2]) != 0x100) continue;
    ++packetsOfVideo;
    if (p[1] & 0x40) last = static_cast<int32_t>(at);
    // The helper leaves the value alone when a packet has no PCR, so the call is repeated until
    // the marker changes, and the first PCR is kept.
    if (firstPcr == 0xAAAAAAAAu) BMedia_ts_read_pcr(p, &firstPcr);
  }
  // With a last argument of 0 the helper finds the same packet as the 188-byte scan above.
  EXPECT_EQ(BMedia_ts_find_pusi_packet(0x100, bytes.data(), bytes.size(), &offset, 0), 0);
  EXPECT_EQ(offset, last);
  EXPECT_EQ(BMedia_ts_find_pusi_packet(0x777, bytes.data(), bytes.size(), &offset, 188), -1);
  // ffmpeg starts its PCR 1.4 s minus its muxing delay in: the first one lies under 2 s.
  EXPECT_NE(firstPcr, 0xAAAAAAAAu);
  EXPECT_LT(firstPcr, 2u * 90000);

  // Three packets of one PID, with a payload start on the first two only.
  std::vector<uint8_t> three(3 * 188, 0xFF);
  // Byte 1 is 0x41 with a payload start and 0x01 without one; together with byte 2 both give PID
  // 0x100. The 0x10 in byte 3 means payload only.
  for (int i = 0; i < 3; ++i) {
    three[i * 188] = 0x47;
    three[i * 188 + 1] = i < 2 ? 0x41 : 0x01;
    three[i * 188 + 2] = 0x00;
    three[i * 188 + 3] = 0x10;
  }
  EXPECT_EQ(BMedia_ts_find_pusi_packet(0x100, three.data(), three.size(), &offset, 188), 0);
  // The last start wins: packets 0 and 1 both have one, and the answer is 1 * 188, not 0.
  EXPECT_EQ(offset, 188);
  three[1] = 0x01;
  three[188 + 1] = 0x01;
  // With both starts removed the PID is still present, so the call succeeds and reports offset -1.
  // A PID that is absent makes the call itself answer -1, as with 0x777 above.
  EXPECT_EQ(BMedia_ts_find_pusi_packet(0x100, three.data(), three.size(), &offset, 188), 0);
  EXPECT_EQ(offset, -1);

  // Filters in place: the kept packets are moved to the front of the buffer, and the result is
  // their total size in bytes. What lies beyond that size is no longer meaningful, so the second
  // call passes `kept` as its length.
  uint32_t kept = BMedia_ts_filter_pid(bytes.data(), static_cast<uint32_t>(bytes.size()), 0x100);
  EXPECT_EQ(kept, packetsOfVideo * 188);
  for (uint32_t at = 0; at < kept; at += 188) EXPECT_EQ((bytes[at + 1] & 0x1F) << 8 | bytes[at + 2], 0x100);
  EXPECT_TRUE(logged("InputSize=" + std::to_string(ts.size()) + ",OutputSize=" + std::to_string(kept) + ",pid=256"));
  EXPECT_EQ(BMedia_ts_filter_pid(bytes.data(), kept, 0x777), 0u);
}

TEST(TsPcr, AdaptationFieldsWithAndWithoutPcr) {
  // PCR base 0x1'2345'6789 (33 bits) with extension 0: bytes 6..11 of the packet.
  uint64_t base = 0x123456789ull;
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  // 0x30 announces an adaptation field and a payload. The field length of 7 is the flags byte plus
  // six PCR bytes, and flag 0x10 says that the PCR is there.
  p[3] = 0x30;
  p[4] = 7;
  p[5] = 0x10;
  // 33 bits of base, 6 reserved bits set to one and 9 bits of extension make 48 bits. Here they
  // come to 0x91A2B3C4FE00, written with the highest byte first.
  uint64_t field = (base << 15) | (0x3Full << 9);
  for (int i = 0; i < 6; ++i) p[6 + i] = static_cast<uint8_t>(field >> (40 - 8 * i));
  uint32_t pcr = 0;
  BMedia_pes_parse_header(p.data(), &pcr);
  // Only the low 32 bits of the base are kept, so 0x123456789 is read as 0x23456789.
  EXPECT_EQ(pcr, static_cast<uint32_t>(base));
  // A null output pointer is accepted.
  BMedia_pes_parse_header(p.data(), nullptr);
  struct Case {
    uint8_t control, length, flags;
  };
  // Each case takes away something a PCR needs: the adaptation field, the PCR flag, room for the
  // six bytes, or any field content at all. Bytes 6 to 11 still hold the old PCR, so reading them
  // by mistake would change the 5.
  for (Case c : {Case{0x10, 7, 0x10}, Case{0x30, 7, 0x00}, Case{0x30, 1, 0x10}, Case{0x20, 0, 0x10}}) {
    p[3] = c.control;
    p[4] = c.length;
    p[5] = c.flags;
    pcr = 5;
    BMedia_ts_read_pcr(p.data(), &pcr);
    EXPECT_EQ(pcr, 5u) << int(c.control) << " " << int(c.length) << " " << int(c.flags);
  }
}

}  // namespace
