// The transport-stream table readers over packets built byte by byte: PAT and PMT edge
// cases, pointer fields, packets without payload, PMTs longer than a packet, the program
// limits of the stream parse and its carry-over from one buffer to the next.
#include "bmedia.h"
#include "bmedia_ts.h"
#include "ts_test_packets.h"

#include "bmedia_log_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using namespace tstest;
using tstest::operator+;

// Fixture that starts each test with a cleared shared programme list. BMedia_ts_stream_parse keeps
// that list between calls, so a test that goes on to an unrelated stream has to call the reset
// itself, as several below do between their parts.
class TsTables : public bmediatest::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // Without this, programmes entered by an earlier test in the same process would still be in
    // the list and change the results of the next one.
    BMedia_ts_stream_reset();
  }
};

// The PAT reader answers with the number of entries it made, or -1 for a refused packet. Programme
// 0 is passed over, so the numbers 0, 1, 2 give 2 entries with the PIDs 0x100 and 0x200.
TEST_F(TsTables, PatEntersEveryProgramButZeroUpToSixteen) {
  std::vector<std::pair<uint16_t, uint16_t>> seventeen;
  for (uint16_t i = 1; i <= 17; ++i) seventeen.push_back({i, static_cast<uint16_t>(0x100 + i)});
  // The one-programme PAT is 16 bytes; with 167 zeros and the pointer byte that makes 184, exactly
  // the payload of one packet.
  Bytes overlong = pat({{1, 0x100}}) + Bytes(167, 0);  // to the packet's end
  overlong[1] = 0xB3;  // section_length 0x3xx: entries (program 0 here) are read to the packet's end only
  struct Case {
    const char *what;
    Bytes packet;
    int result;
    // Only the PIDs listed here are compared, so the seventeen-programme case checks its count
    // alone.
    std::vector<uint16_t> pids;
  };
  const Case cases[] = {
      {"programs 0, 1, 2", packets(0, pat({{0, 0x10}, {1, 0x100}, {2, 0x200}})), 2, {0x100, 0x200}},
      {"pointer_field 5", packets(0, pat({{1, 0x100}, {2, 0x200}}), 5), 2, {0x100, 0x200}},
      {"no programs", packets(0, pat({})), 0, {}},
      {"seventeen programs", packets(0, pat(seventeen)), 16, {}},
      {"section_length past the packet", packets(0, overlong), 1, {0x100}},
      {"table_id 1", packets(0, section(0x01, {0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0})), -1, {}},
  };
  for (const Case &c : cases) {
    // Zeroed for each case, so that an entry or count found afterwards comes from this call.
    BMediaPmtPidList list{};
    EXPECT_EQ(BMedia_ts_parse_pat(c.packet.data(), &list), c.result) << c.what;
    for (size_t i = 0; i < c.pids.size(); ++i) {
      EXPECT_EQ(list.entries[i].pid, c.pids[i]) << c.what;
      EXPECT_EQ(list.entries[i].done, 0) << c.what;
    }
    // After a refusal the count is left unchecked; only the -1 is part of the expectation.
    if (c.result >= 0) {
      EXPECT_EQ(list.count, c.result) << c.what;
    }
  }
  // The m2ts reader enters the same two programmes from the same packet but sets done to 1, where
  // the plain reader leaves it at 0.
  BMediaPmtPidList list{};
  EXPECT_EQ(BMedia_m2ts_parse_pat(cases[0].packet.data(), &list), 2);
  EXPECT_EQ(list.entries[0].done, 1);
}

TEST_F(TsTables, PacketsWithoutPayloadAreRefusedByBothReaders) {
  // The last argument becomes the upper half of the fourth header byte: 0x20 announces an
  // adaptation field and no payload, 0x30 an adaptation field followed by payload.
  Bytes adaptationOnly = packets(0, pat({{1, 0x100}}), 0, 0x20);
  Bytes overlongAdaptation = packets(0, pat({{1, 0x100}}), 0, 0x30);
  // Byte 4 is normally the pointer_field written by packets(); with 0x30 it is read as the
  // adaptation length. 4 header bytes + 1 length byte + 184 is 189, one more than the packet
  // holds.
  overlongAdaptation[4] = 184;  // the adaptation field would end past the packet
  for (const Bytes *packet : {&adaptationOnly, &overlongAdaptation}) {
    // Cleared for each packet, or the lines logged for the first would satisfy the expectations of
    // the second.
    libsdktest::LogCapture::clear();
    BMediaPmtPidList list{};
    EXPECT_EQ(BMedia_ts_parse_pat(packet->data(), &list), -1);
    EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] [BMedia_ts_parse_pat] no payload data"));
    auto info = std::make_unique<LocalAvInfo>();
    EXPECT_EQ(BMedia_ts_parse_pmt(packet->data(), info.get()), -1);
    EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] [BMedia_ts_parse_pmt] error: no pmt data."));
  }
  // An adaptation field of 183 bytes leaves one payload byte: the pointer, and no section.
  Bytes full = packets(0x100, pmt(0x100, {{0x1B, 0x100, {}}}), 0, 0x30);
  // 4 header bytes + 1 length byte + 182 is 187, so the only payload left is byte 187, which is
  // 0xFF padding here and is taken as the pointer_field.
  full[4] = 182;
  auto info = std::make_unique<LocalAvInfo>();
  EXPECT_EQ(BMedia_ts_parse_pmt(full.data(), info.get()), -1);
}

// Runs one PMT reader over a single section and hands back what it filled in. The readers get no
// length, only the start of a packet, so the section with its pointer bytes must fit into one
// 188-byte packet; longer tables go through the stream parse. The info is value-initialised, which
// lets tests expect 0 in fields that were not written, and result must not be null.
std::unique_ptr<LocalAvInfo> readPmt(const Bytes &section, int *result, bool m2ts = false, uint8_t pointer = 0) {
  auto info = std::make_unique<LocalAvInfo>();
  Bytes packet = packets(0x1000, section, pointer);
  *result = m2ts ? BMedia_m2ts_parse_pmt(packet.data(), info.get()) : BMedia_ts_parse_pmt(packet.data(), info.get());
  return info;
}

TEST_F(TsTables, PmtFillsVideoAudioLanguagesAndSubtitles) {
  int result = 0;
  // Pointer 7 puts seven filler bytes before the table, so every field below also depends on the
  // pointer_field being followed.
  auto info = readPmt(pmt(0x100, {{0x1B, 0x100, {}}, {0x81, 0x101, language("eng")}}), &result, false, 7);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(info->video.present, 1);
  EXPECT_EQ(info->video.codec, 3);
  EXPECT_EQ(info->audio_num, 1);
  EXPECT_EQ(info->audio[0].codec, 6);
  EXPECT_STREQ(info->audio[0].codec_name, "AC3");
  EXPECT_STREQ(info->audio[0].lang, "English");
  EXPECT_EQ(info->audio_pid, 0x101);
  EXPECT_EQ(info->video_pid, 0x100);
  // The summary fields repeat the codec codes of the entries: 6 for the audio stream, 3 for the
  // video stream.
  EXPECT_EQ(info->audio_type, 6);
  EXPECT_EQ(info->video_type, 3);
  EXPECT_EQ(info->pcr_pid, 0x100);

  // The result speaks of audio and video only. The subtitle entry is filled in although the answer
  // is -1, so a failed read does not mean an untouched info.
  info = readPmt(pmt(0x1FFF, {{0x06, 0x300, subtitling("chi")}}), &result);
  EXPECT_EQ(result, -1);  // neither audio nor video
  EXPECT_EQ(info->subt_num, 1);
  EXPECT_EQ(info->subt[0].kind, 264);
  EXPECT_EQ(info->subt[0].pid, 0x300);
  EXPECT_STREQ(info->subt[0].format, "dvb");
  EXPECT_STREQ(info->subt[0].lang, "Chinese");
  EXPECT_EQ(info->audio_num, 0);

  // Private streams with AC-3 descriptors are audio too; a stream without a language is "und",
  // an unknown code leaves the name empty.
  info = readPmt(pmt(0x100, {{0x02, 0x100, {}},
                             {0x06, 0x101, descriptor(0x6A, "\x00") + language("fre")},
                             {0x06, 0x102, descriptor(0x7A, "\x00")},
                             {0x0F, 0x103, language("zzz")}}),
                 &result);
  EXPECT_EQ(result, 0);
  // Three audio streams come from four entries: the two private ones get their codec from the
  // descriptor tag (0x6A gives 6, 0x7A gives 7), the last from its stream type 0x0F.
  ASSERT_EQ(info->audio_num, 3);
  EXPECT_EQ(info->audio[0].codec, 6);
  EXPECT_STREQ(info->audio[0].lang, "French");
  EXPECT_EQ(info->audio[1].codec, 7);
  EXPECT_STREQ(info->audio[1].lang, "und");
  EXPECT_EQ(info->audio[2].codec, 4);
  EXPECT_STREQ(info->audio[2].lang, "");
  // The two type 0x06 streams count as subtitles as well as audio. Neither has a 0x59 descriptor,
  // and the "fre" from tag 0x0A names the audio entry without reaching the subtitle entry.
  EXPECT_EQ(info->subt_num, 2);
  EXPECT_STREQ(info->subt[0].lang, "und");
}

// Sends a PMT with a single stream of each type through both readers and compares the codec codes.
TEST_F(TsTables, PmtStreamTypesMapToCodecCodes) {
  struct Case {
    uint8_t type;
    int video;  // video codec, or 0
    int audio;  // audio codec, or 0
    // The m2ts reader knows fewer types: 0xEA, 0x82 and 0x83 have a code in the plain reader and
    // give 0 here.
    int m2tsVideo, m2tsAudio;
    // A log line the type must produce when it is read as audio; nullptr where none is checked.
    const char *line;
  };
  const Case cases[] = {
      {0x01, 1, 0, 1, 0, nullptr},  {0x02, 2, 0, 2, 0, nullptr},  {0x1B, 3, 0, 3, 0, nullptr},
      {0x42, 4, 0, 4, 0, nullptr},  {0xEA, 8, 0, 0, 0, nullptr},  {0x03, 0, 1, 0, 1, nullptr},
      {0x04, 0, 2, 0, 2, nullptr},  {0x0F, 0, 4, 0, 4, nullptr},  {0x11, 0, 7, 0, 7, nullptr},
      {0x80, 0, 14, 0, 14, "[VOD][AVPLAYER][MISC] I am not sure it is right lpcmdvd"},
      {0x81, 0, 6, 0, 6, nullptr},  {0x82, 0, 8, 0, 0, nullptr},  {0x83, 0, 24, 0, 0, nullptr},
      {0x86, 0, 8, 0, 8, "[VOD][AVPLAYER][MISC] I am not sure it is right dts"},
      {0x24, 0, 0, 0, 0, nullptr},  // HEVC: not read
  };
  for (const Case &c : cases) {
    for (bool m2ts : {false, true}) {
      // Both readers log the same text for a type, so the capture is emptied before each run to
      // tie the line to this reader.
      libsdktest::LogCapture::clear();
      int result = 0;
      auto info = readPmt(pmt(0x100, {{c.type, 0x100, {}}}), &result, m2ts);
      int video = m2ts ? c.m2tsVideo : c.video, audio = m2ts ? c.m2tsAudio : c.audio;
      EXPECT_EQ(info->video.codec, video) << std::hex << int(c.type) << " m2ts " << m2ts;
      EXPECT_EQ(info->audio_num, audio ? 1 : 0) << std::hex << int(c.type) << " m2ts " << m2ts;
      EXPECT_EQ(info->audio[0].codec, audio) << std::hex << int(c.type) << " m2ts " << m2ts;
      // One stream of either kind is enough for 0; video without audio and audio without video
      // both pass.
      EXPECT_EQ(result, video || audio ? 0 : -1);
      if (c.line && audio) {
        EXPECT_TRUE(logged(c.line)) << c.line;
      }
    }
  }
}

TEST_F(TsTables, PmtLimitsAndBrokenLengthsStayInsideTheSection) {
  std::vector<Es> nineAudio{{0x1B, 0x100, {}}};
  // The audio PIDs run from 0x101 to 0x109. Eight entries are kept in stream order, so the last
  // one is 0x108 and 0x109 is dropped while the read still succeeds.
  for (uint16_t i = 0; i < 9; ++i) nineAudio.push_back({0x03, static_cast<uint16_t>(0x101 + i), {}});
  int result = 0;
  auto info = readPmt(pmt(0x100, nineAudio), &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(info->audio_num, 8);
  EXPECT_EQ(info->audio[7].pid, 0x108);

  // A descriptor longer than its loop ends the loop; the stream is still entered.
  Bytes body = pmtBody(0x100, {{0x1B, 0x100, {}}, {0x03, 0x101, {0x0A, 0x40, 'e', 'n', 'g', 0}}});
  // The descriptor claims 0x40 = 64 bytes, but the loop has 6 in all and 4 after the descriptor
  // header. The "eng" inside it is therefore not used and the language stays "und".
  info = readPmt(section(0x02, body), &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(info->audio_num, 1);
  EXPECT_STREQ(info->audio[0].lang, "und");

  // An ES_info_length past the section: the entry is skipped.
  body = pmtBody(0x100, {{0x1B, 0x100, {}}, {0x03, 0x101, {}}});
  // The last body byte is the low half of the audio entry's ES_info_length. 0x50 claims 80
  // descriptor bytes where only the 4 CRC bytes follow.
  body[body.size() - 1] = 0x50;
  info = readPmt(section(0x02, body), &result);
  EXPECT_EQ(info->audio_num, 0);
  EXPECT_EQ(result, 0);  // video 0x100, audio 0

  // The same PID for audio and video is refused, as is another table.
  readPmt(pmt(0x100, {{0x1B, 0x100, {}}, {0x03, 0x100, {}}}), &result);
  EXPECT_EQ(result, -1);
  // The body is a valid PMT; the table_id alone causes the refusal.
  readPmt(section(0x03, pmtBody(0x100, {{0x1B, 0x100, {}}})), &result);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] [BMedia_ts_parse_pmt] error : it is not pmt."));
}

// For m2ts a private stream with a 0x6A descriptor becomes audio, while one with 0x7A and 0x59
// leaves its PID in subt[0] without being counted.
TEST_F(TsTables, M2tsPmtKeepsNoLanguagesAndParksPrivatePids) {
  int result = 0;
  auto info = readPmt(pmt(0x100, {{0x1B, 0x100, {}},
                                  {0x81, 0x101, language("eng")},
                                  {0x06, 0x102, descriptor(0x7A, "\x00") + subtitling("chi")},
                                  {0x06, 0x103, descriptor(0x6A, "\x00")}}),
                      &result, true);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(info->audio_num, 2);
  // The stream carries an "eng" descriptor, yet the name stays empty, not even "und" as in the
  // plain reader.
  EXPECT_STREQ(info->audio[0].lang, "");
  EXPECT_EQ(info->audio[1].pid, 0x103);
  // subt_num 0 does not mean the array is unused: the next line finds PID 0x102 in its first slot.
  EXPECT_EQ(info->subt_num, 0);
  EXPECT_EQ(info->subt[0].pid, 0x102);
}

// A stream of a PAT and n programmes, each a PMT with video and one audio stream.
Bytes programmes(int n, uint8_t pointer = 0) {
  std::vector<std::pair<uint16_t, uint16_t>> list;
  Bytes pmts;
  for (int i = 0; i < n; ++i) {
    // For i = 2 this gives PMT PID 0x1002, video 0x120 and audio 0x121. The step of 0x10 keeps the
    // programmes' PIDs apart, and each test can compute the expected value from the index.
    uint16_t pmtPid = static_cast<uint16_t>(0x1000 + i), base = static_cast<uint16_t>(0x100 + 0x10 * i);
    // Numbers start at 1 because the PAT reader passes over programme 0.
    list.push_back({static_cast<uint16_t>(i + 1), pmtPid});
    // Each PMT is 26 bytes and takes one packet with the small pointers used here, so the stream
    // is n + 1 packets long. The tests cut it at multiples of 188 on that basis.
    pmts = pmts + packets(pmtPid, pmt(base, {{0x1B, base, {}}, {0x0F, static_cast<uint16_t>(base + 1), {}}}), pointer);
  }
  // The PAT comes first, since the PMT PIDs are known only from it.
  return packets(0, pat(list)) + pmts;
}

TEST_F(TsTables, StreamParseCarriesProgressAcrossBuffersAndKeepsEightProgrammes) {
  Bytes stream = programmes(3);
  auto info = std::make_unique<BMediaTsStreamInfo>();
  // The PAT and the first PMT, then the rest: the list and info carry over.
  EXPECT_EQ(BMedia_ts_stream_parse(info.get(), stream.data(), 2 * 188, 188), -1);
  // The -1 of the first call means that programmes are still open, not that nothing was read: the
  // first one is already stored.
  EXPECT_EQ(info->program_count, 1);
  // This buffer has no PAT. The PIDs 0x1001 and 0x1002 are recognised only through the shared
  // list, and the same info must be passed again to keep the first programme.
  EXPECT_EQ(BMedia_ts_stream_parse(info.get(), stream.data() + 2 * 188, stream.size() - 2 * 188, 188), 0);
  ASSERT_EQ(info->program_count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(info->programs[i].video_pid, 0x100 + 0x10 * i);
    EXPECT_EQ(info->programs[i].audio_pid, 0x101 + 0x10 * i);
    EXPECT_EQ(info->programs[i].audio_type, 4);
  }
  // The PID is logged in hexadecimal without a prefix: 1002 is 0x1002, the third programme.
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] [BMedia_ts_stream_parse] parse PAT table SUCCESS! pmt_pid = 1002"));

  BMedia_ts_stream_reset();
  // Nine programmes fit the list of sixteen but not the info, which takes eight. Reaching that
  // limit counts as success.
  stream = programmes(9);
  info = std::make_unique<BMediaTsStreamInfo>();
  EXPECT_EQ(BMedia_ts_stream_parse(info.get(), stream.data(), stream.size(), 188), 0);
  EXPECT_EQ(info->program_count, 8);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] there is more than 8 pmt,its enough,return OK"));

  // Garbage before the packets is stepped over byte by byte; a bad PAT ends the parse.
  BMedia_ts_stream_reset();
  // None of the five bytes is 0x47, so the first sync byte found is that of the PAT. The PMT also
  // has a pointer_field of 3.
  stream = Bytes{1, 2, 3, 4, 5} + programmes(1, 3);
  info = std::make_unique<BMediaTsStreamInfo>();
  EXPECT_EQ(BMedia_ts_stream_parse(info.get(), stream.data(), stream.size(), 188), 0);
  EXPECT_EQ(info->programs[0].video_pid, 0x100);
  BMedia_ts_stream_reset();
  // Sync byte and PID are valid; the control value 0x20 leaves no payload, which is what the PAT
  // reader refuses.
  Bytes badPat = packets(0, pat({{1, 0x100}}), 0, 0x20);
  info = std::make_unique<BMediaTsStreamInfo>();
  EXPECT_EQ(BMedia_ts_stream_parse(info.get(), badPat.data(), badPat.size(), 188), -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] [BMedia_ts_stream_parse] Error: parse PAT table failed!"));
}

TEST_F(TsTables, PmtOverSeveralPacketsIsGatheredFromItsPid) {
  std::vector<Es> streams{{0x02, 0x100, {}}};
  // Each audio entry takes 33 bytes: 5 fixed, 6 for the language and 22 for the filler descriptor.
  // Eight of them with the video entry make a section of 285 bytes.
  for (uint16_t i = 0; i < 8; ++i)
    streams.push_back({0x03, static_cast<uint16_t>(0x101 + i), language("eng") + descriptor(0x52, std::string(20, 'x'))});
  Bytes long_pmt = pmt(0x100, streams);
  ASSERT_GT(long_pmt.size(), 184u);
  // The pointer byte and 9 fillers leave room for 174 section bytes in the first packet; the other
  // 111 go into the second.
  Bytes pmtPackets = packets(0x1000, long_pmt, 9);
  ASSERT_EQ(pmtPackets.size(), 2 * 188u);
  Bytes other = packets(0x200, Bytes(50, 0));
  // Byte 1 goes from 0x42 to 0x02: the unit start flag is cleared and the PID stays 0x200.
  other[1] &= 0x1F;  // a packet of another PID between the two halves
  Bytes head = packets(0, pat({{1, 0x1000}})) + Bytes(pmtPackets.begin(), pmtPackets.begin() + 188);
  Bytes stream = head + other + Bytes(pmtPackets.begin() + 188, pmtPackets.end());

  auto info = std::make_unique<BMediaTsStreamInfo>();
  EXPECT_EQ(BMedia_ts_stream_parse(info.get(), stream.data(), stream.size(), 188), 0);
  EXPECT_EQ(info->programs[0].audio_num, 8);
  // The last audio entry begins at byte 248 of the section, past the 174 bytes of the first
  // packet, so it can only come from the second half.
  EXPECT_EQ(info->programs[0].audio[7].pid, 0x108);
  EXPECT_STREQ(info->programs[0].audio[7].lang, "English");

  // Without its second packet the programme stays undone, and the next buffer's repeat of the
  // PMT completes it.
  BMedia_ts_stream_reset();
  info = std::make_unique<BMediaTsStreamInfo>();
  EXPECT_EQ(BMedia_ts_stream_parse(info.get(), head.data(), head.size(), 188), -1);
  EXPECT_EQ(info->program_count, 0);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] [BMedia_ts_stream_parse] Error: parse PMT table failed!"));
  // No PAT is repeated here; PID 0x1000 is still known from the call before, which is why there is
  // no reset in between.
  EXPECT_EQ(BMedia_ts_stream_parse(info.get(), pmtPackets.data(), pmtPackets.size(), 188), 0);
  EXPECT_EQ(info->programs[0].audio_num, 8);

  // A section longer than any PMT is not gathered.
  BMedia_ts_stream_reset();
  Bytes huge = long_pmt;
  // The low length byte stays 0x1A, so the length becomes 0x71A = 1818. The ten packets built
  // below hold that many bytes, so the refusal comes from the length and not from missing data.
  huge[1] = 0xB7;  // section_length 0x7xx
  Bytes hugeStream = packets(0, pat({{1, 0x1000}})) + packets(0x1000, huge + Bytes(1500, 0));
  info = std::make_unique<BMediaTsStreamInfo>();
  EXPECT_EQ(BMedia_ts_stream_parse(info.get(), hugeStream.data(), hugeStream.size(), 188), -1);
  EXPECT_EQ(info->program_count, 0);
}

TEST_F(TsTables, M2tsParseWalksTimePrefixedUnits) {
  Bytes plain = programmes(2);
  Bytes units;
  // The stream is a whole number of packets, so the copy of 188 bytes stays inside it on the last
  // round. With the 4 bytes in front each unit is 192 long.
  for (size_t at = 0; at < plain.size(); at += 188) {
    units.insert(units.end(), {0x12, 0x34, 0x56, 0x78});
    units.insert(units.end(), plain.begin() + at, plain.begin() + at + 188);
  }
  auto info = std::make_unique<LocalAvInfo>();
  EXPECT_EQ(BMedia_m2ts_stream_parse(info.get(), units.data(), units.size()), 0);
  // The info has room for one programme's PIDs, and of the two in the stream the first is
  // reported.
  EXPECT_EQ(info->video_pid, 0x100);
  EXPECT_EQ(info->audio_pid, 0x101);
  BMedia_ts_stream_reset();
  // The 564 bytes are long enough for two units of 192; the parse fails because the packets do not
  // lie at that spacing.
  EXPECT_EQ(BMedia_m2ts_stream_parse(info.get(), plain.data(), plain.size()), -1);  // no 192-byte units
}

// The _ctx variant keeps its progress in a list owned by the caller, so two parses can be
// interleaved and a reset of the shared list leaves the other alone.
TEST_F(TsTables, OwnListsNeverClearEachOther) {
  Bytes stream = programmes(2);
  BMediaPmtPidList own{};
  auto mine = std::make_unique<BMediaTsStreamInfo>();
  auto shared = std::make_unique<BMediaTsStreamInfo>();
  EXPECT_EQ(BMedia_ts_stream_parse_ctx(&own, mine.get(), stream.data(), 2 * 188, 188), -1);
  EXPECT_EQ(BMedia_ts_stream_parse(shared.get(), stream.data(), stream.size(), 188), 0);
  BMedia_ts_stream_reset();
  // Only the packet with PMT PID 0x1001 is passed. It completes the parse because own still holds
  // the PAT entries from the first call.
  EXPECT_EQ(BMedia_ts_stream_parse_ctx(&own, mine.get(), stream.data() + 2 * 188, 188, 188), 0);
  EXPECT_EQ(mine->program_count, 2);
}

}  // namespace
