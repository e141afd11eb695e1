// Names, URL kinds, platform families, languages, seek texts, the media-information texts and
// the player's small decision tables.
#include "bmedia.h"
#include "sdk_test_support.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using sdktest::Capture;

// Tests that look for log text use this fixture, since it loads a debug level before each test.
// Tests that check only results use plain TEST.
class Names : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    loadConfig("debug-libvod-level = 7\n");
  }
  // A plain substring search over everything captured so far, so it proves neither order nor
  // count. Call Capture::clear() first when the match must come from the latest call.
  bool logged(const std::string &text) { return Capture::all().find(text) != std::string::npos; }
};

// The return value is 0 for known and unknown codes alike, so a caller must preset the buffer to
// notice an unknown one.
TEST(CodecNames, NamedCodesAreCopiedAndOthersLeaveTheTextUnchanged) {
  struct Case {
    int code;
    const char *video;
    const char *audio;
  } cases[] = {{0, "NONE", "None"},          {2, "MPEG-2", "MPEG2"},  {3, "H.264", "MP3"},
               {8, "VC1", "DTS"},            {11, "Sorenson H.263", "unchanged"},
               {14, "RV30", "LPCMBLURAY"},   {19, "MJPG", "unchanged"}, {20, "unchanged", "unchanged"},
               {21, "UNDEFINED", "unchanged"}, {23, "unchanged", "VORBIS"}, {25, "unchanged", "UND"},
               {-1, "unchanged", "unchanged"}, {999, "unchanged", "unchanged"}};
  for (const auto &c : cases) {
    // The functions take no size, so the arrays must fit the longest names: "Sorenson H.263" is 14
    // characters plus the terminator, "LPCMBLURAY" 10 plus the terminator.
    char video[15] = "unchanged", audio[11] = "unchanged";
    EXPECT_EQ(BMedia_video_codec_name(c.code, video), 0);
    EXPECT_EQ(BMedia_audio_codec_name(c.code, audio), 0);
    EXPECT_STREQ(video, c.video) << c.code;
    EXPECT_STREQ(audio, c.audio) << c.code;
  }
}

TEST_F(Names, UrlKindsByPrefixWithoutRegardToCase) {
  struct Case {
    const char *url;
    int kind;
    int m38u;
  } cases[] = {{"file:///a.ts", 256, 0},        {"HTTP://host/a.mp4", 512, 0}, {"p2p://x", 514, 0},
               {"cache://1", 263, 0},           {"ipsp://x", 516, 0},          {"LiveP2P://x", 516, 0},
               {"ui://a.mp3", 260, 0},          {"skin://a", 260, 0},          {"mmaddr://0", 261, 0},
               {"m38u://http://h/x.m3u8", 512, 1}, {"m38u://c:/list.m3u8", 256, 0}, {"pvr://rec", 256, 0},
               {"dvb://1.2.3", 262, 0},         {"soundeffect://k", 517, 0},   {"dvd://0", 0, 0},
               {"tvod://x", 0, 0}};
  for (const auto &c : cases) {
    // The flag is kept outside the call, so each row starts from 0 and a 1 can only come from its
    // own URL.
    BMedia_clear_m38u_flag();
    EXPECT_EQ(BMedia_get_url_kind(c.url), c.kind) << c.url;
    EXPECT_EQ(BMedia_get_m38u_flag(), c.m38u) << c.url;
  }
  EXPECT_TRUE(logged("[VOD][AVPLAYER] input device type but macro HAVE_DVD_PLAYER not enable,error happened"));
  BMedia_set_m38u_flag();
  EXPECT_EQ(BMedia_get_m38u_flag(), 1);
  BMedia_clear_m38u_flag();

  // The prefix of 7 characters and 4089 letters make 4096, or 4097 bytes with the terminator.
  const std::string longUrl = "rtsp://" + std::string(4089, 'a');
  for (const char *bad : {"rtsp://h/x", "", "noscheme", "htt", longUrl.c_str()}) {
    // Without this, the message logged for the first bad URL would satisfy the check for all later
    // ones.
    Capture::clear();
    EXPECT_EQ(BMedia_get_url_kind(bad), 0) << bad;
    EXPECT_TRUE(logged("[VOD][AVPLAYER] input filename can not recognize")) << bad;
  }
  EXPECT_EQ(BMedia_get_url_kind(nullptr), 0);
}

TEST(TypeByExtension, ComparesOverTheGivenLengthAndMindsCase) {
  // Only the length of the given text is compared, so a short one matches as a prefix: "m" and
  // even "" give 1025, as "mp3" does. A longer one such as "mp3x" does not match and falls back to
  // 257, as null does.
  struct Case {
    const char *ext;
    int type;
  } cases[] = {{"mkv", 520},  {"MKV", 257},  {"m", 1025},   {"", 1025},   {"mp3", 1025}, {"dat", 522},
               {"mpg", 522},  {"rm", 517},   {"rmvb", 517}, {"m2ts", 264}, {"tsx", 257}, {"mov", 512},
               {"wma", 1026}, {"flac", 1538}, {"ogg", 1541}, {"mid", 1540}, {"xyz", 257}, {"mp3x", 257}};
  for (const auto &c : cases) EXPECT_EQ(BMedia_get_type_by_extension(c.ext), c.type) << c.ext;
  EXPECT_EQ(BMedia_get_type_by_extension(nullptr), 257);
}

TEST_F(Names, PlatformFamiliesFromTheSocType) {
  struct Case {
    const char *value;
    int code;
    const char *log;
  } cases[] = {{"sigma8655", 2048, "Get Platform SIGMA type=2048"}, {"Hi3716", 1792, "Get Platform HISI type=1792"},
               {"mt5396", 2304, "Get Platform MTK type=2304"},      {"bcm7405", 256, "Get Platform BRCM type=256"},
               {"STi7105", 512, "Get Platform ST type=512"},       {"smp8654x", 2048, "SIGMA"},
               {"aml8726", 4096, "AMLOGIC"},                        {"Trident", 768, "TRIDENT"},
               {"arm9", 1792, "HISI"},                              {"xyz", -1, "Get Platform UNKNOWS type=-1"}};
  for (const auto &c : cases) {
    // A load replaces the earlier settings, so the debug level has to be given again with each
    // chip name, or the log check below would have nothing to find.
    loadConfig(std::string("debug-libvod-level = 7\nsystem-info-soc-type = ") + c.value + "\n");
    Capture::clear();
    EXPECT_EQ(BMedia_get_platform_type(), c.code) << c.value;
    EXPECT_TRUE(logged(c.log)) << c.value;
  }
  // A missing key gives 0 and no log, while a value that fits no family gives -1 and is logged, so
  // callers can tell the two apart.
  loadConfig("debug-libvod-level = 7\n");
  Capture::clear();
  EXPECT_EQ(BMedia_get_platform_type(), 0);
  EXPECT_EQ(Capture::all(), "") << "nothing logged without the key";
}

TEST_F(Names, LanguageRowsFirstMatchWins) {
  // Text beyond the three-letter code is ignored, so "english" finds row 110 just as "eng" does,
  // but "en" is too short to match. Rows without a name expect -1.
  struct Case {
    const char *code;
    int index;
    const char *name;
  } cases[] = {{"abk", 0, "Abkhazian"}, {"eng", 110, "English"}, {"zul", 425, "Zulu"},
               {"english", 110, "English"}, {"ine", 173, "Indo-European"}, {"xyz", -1, nullptr},
               {"en", -1, nullptr}, {"mak", 237, "Macedonian"}, {"ssw", 347, "Siswant"},
               {"cai", 68, "Central-American(Indian)"}, {"mkh", 265, "Mon-Kmer"}, {"fra", 125, "French"},
               {"deu", 140, "German"}};
  for (const auto &c : cases) {
    const int index = BMedia_lang_code_search(c.code);
    EXPECT_EQ(index, c.index) << c.code;
    // Failed searches skip this, so -1 is not passed on as a row number.
    if (c.name) {
      EXPECT_STREQ(BMedia_lang_name(index), c.name) << c.code;
    }
  }
  EXPECT_TRUE(logged("lang code eng English"));
  // Rows run from 0 to 425, "Zulu" being the last. The longest allowed name, 24 characters as in
  // "Central-American(Indian)", needs a buffer of 25 bytes.
  for (int i = 0; i < 426; ++i) {
    const char *name = BMedia_lang_name(i);
    ASSERT_NE(name, nullptr) << i;
    EXPECT_GT(std::strlen(name), 0u) << i;
    EXPECT_LE(std::strlen(name), 24u) << i;
  }
  EXPECT_EQ(BMedia_lang_name(426), nullptr);
  EXPECT_TRUE(logged("search lang code failed"));
}

TEST(Conversions, FrameRatesAndTimestampDifferences) {
  // The two conversions know different codes and fall back differently: code 7 gives 0 whole
  // frames but 23976 thousandths, and 29 gives 0 but 29970. One result can't be derived from the
  // other.
  struct Rate {
    int code, whole;
    uint32_t milli;
  } rates[] = {{22, 23, 23976}, {2397, 23, 23976}, {24, 24, 24000}, {2500, 25, 23976}, {25, 25, 25000},
               {2997, 29, 23976}, {29, 0, 29970}, {30, 30, 30000}, {7, 0, 23976}};
  for (const auto &r : rates) {
    EXPECT_EQ(BMedia_framerate_to_int(r.code), r.whole) << r.code;
    LocalAvInfo info{};
    info.video.frame_rate = r.code;
    uint32_t milli = 0;
    EXPECT_EQ(BMedia_framerate_to_milli(&info, &milli), 0);
    EXPECT_EQ(milli, r.milli) << r.code;
  }
  // The counter wraps at 32 bits: from 2^32 - 96 to 100 is 196 ticks, and at 45 ticks per
  // millisecond that is 4 after rounding down.
  EXPECT_EQ(BMedia_pts_diff_ms(0xFFFFFFFFu - 95, 100), 4);
  EXPECT_EQ(BMedia_pts_diff_ms(0, 45000), 1000);
  // All ones in either argument gives -1 instead of a difference; plain wrapping arithmetic would
  // make this 6 ticks, or 0 ms.
  EXPECT_EQ(BMedia_pts_diff_ms(0xFFFFFFFFu, 5), -1);
  EXPECT_EQ(BMedia_pts_diff_ms(5, 0xFFFFFFFFu), -1);
}

TEST_F(Names, SeekTextsNeverWrap) {
  // A percentage is taken of the total, and one above 100 gives 0. Clock texts are summed, 1:02:03
  // being 3600 + 120 + 3 = 3723, and a field of 75 is refused with -1. The last row needs a wide
  // product: 50 * 2000000000 does not fit in 32 bits.
  struct Case {
    const char *text;
    int total;
    int seconds;
  } cases[] = {{"50%", 3600, 1800}, {"150%", 3600, 0},  {"100%", 3600, 3600}, {"1:02:03", 0, 3723},
               {"12:5:30", 0, 43530}, {"5:30", 0, 300}, {"  90", 0, 90},     {"", 0, 0},
               {"abc", 0, 0},         {"1:2:3:4", 0, -1}, {"99:99", 0, -1},  {"1:75:00", 0, -1},
               {"1:00:75", 0, -1},    {"-5", 0, -1},    {"99999999999", 0, -1}, {"x:1", 0, -1},
               {"50%", 2000000000, 1000000000}};
  for (const auto &c : cases) EXPECT_EQ(BMedia_parse_seek_time(c.text, c.total), c.seconds) << c.text;
  EXPECT_EQ(BMedia_parse_seek_time(nullptr, 10), -1);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] For Input like 60 seektime =90 "));
}

// Tags and duration stay zeroed here, and the audio text shows such fields as "none". Tests that
// want a value there fill it in themselves.
LocalAvInfo mp3Info() {
  LocalAvInfo info{};
  info.audio_num = 1;
  info.audio[0].valid = 1;
  std::strcpy(info.audio[0].codec_name, "MP3");
  info.audio[0].channel_mode = 0;
  info.audio[0].track_number = 3;
  info.audio[0].sample_rate = 44100;
  info.audio[0].bits_per_sample = 16;
  info.audio[0].bit_rate = 128000;
  info.audio[0].mpeg_flag = 1;
  return info;
}

TEST(InfoTexts, TheTwoDescriptionsByteForByte) {
  char out[512] = "";
  LocalAvInfo mp3 = mp3Info();
  EXPECT_EQ(BMedia_audio_info_text(&mp3, out, sizeof out), 0);
  EXPECT_STREQ(out, "none|none|none|none|none|none|none|MP3|stereo|0|3|none|44100|16|128000|1");

  LocalAvInfo video{};
  // The extra 999 ms must be dropped, not rounded up to 01:23:46.
  video.duration = (1 * 3600 + 23 * 60 + 45) * 1000 + 999;
  video.video.present = 1;
  video.video.frame_rate = 25;
  video.video.width = 720;
  video.video.height = 576;
  std::strcpy(video.video.codec_name, "H.264");
  std::strcpy(video.audio[0].codec_name, "AAC");
  // Seven bytes include the terminator, which the video text needs to find the end of what is
  // already there before it appends.
  std::memcpy(out, "mpeg4|", 7);
  EXPECT_EQ(BMedia_video_info_text(&video, out, sizeof out), 0);
  EXPECT_STREQ(out, "mpeg4|01:23:45|1|25.00|720*576|H.264|AAC") << "appended";

  mp3.duration = 61000;
  std::strcpy(mp3.audio[0].artist, "Artist");
  std::strcpy(mp3.audio[0].year, "1999");
  mp3.audio[0].channel_mode = 3;
  // The buffer still holds the video text from above, and the expected string starts at the
  // artist.
  out[0] = '\0';
  BMedia_audio_info_text(&mp3, out, sizeof out);
  EXPECT_STREQ(out, "Artist|none|00:01:01|none|none|none|none|MP3|single channel|0|3|1999|44100|16|128000|1");
}

TEST(InfoTexts, ALongTitleEndsTheTextAtAWholeField) {
  LocalAvInfo info = mp3Info();
  std::strcpy(info.audio[0].artist, "Artist");
  // A title that fills its field without a terminator, of two-byte characters.
  for (size_t i = 0; i + 1 < sizeof info.audio[0].title; i += 2) {
    // Each pair is one UTF-8 character, so a cut at an arbitrary byte could leave half of one.
    // With no terminator, a reader has to stop at the size of the field.
    info.audio[0].title[i] = '\xC3';
    info.audio[0].title[i + 1] = '\xA9';
  }
  // Filled with x so that a missing terminator would show up as extra characters in the
  // comparison.
  std::vector<char> out(128, 'x');
  out[0] = '\0';
  // Shortening is not reported as an error. The text stops at the first field that does not fit,
  // so the shorter fields after the title are left out too.
  EXPECT_EQ(BMedia_audio_info_text(&info, out.data(), out.size()), 0);
  EXPECT_STREQ(out.data(), "Artist|");

  // The video text into a buffer already nearly full keeps what fits.
  LocalAvInfo video{};
  video.video.width = 1920;
  video.video.height = 1080;
  // Of 24 bytes, 23 can hold text. The part up to "23.976|" takes 21, so the picture size, 9 more
  // characters, is left out whole.
  std::vector<char> small(24, '\0');
  std::memcpy(small.data(), "ts|", 4);
  BMedia_video_info_text(&video, small.data(), small.size());
  EXPECT_STREQ(small.data(), "ts|00:00:00|1|23.976|");
  // With room for a single byte, that byte has to become the terminator.
  char one[1] = {'z'};
  BMedia_audio_info_text(&info, one, 1);
  EXPECT_EQ(one[0], '\0');
}

TEST(InfoTexts, ContainerNames) {
  struct Case {
    int type;
    const char *text;
  } cases[] = {{256, "ts|"}, {264, "ts|"}, {512, "mpeg4|"}, {515, "avi|"}, {518, "rmvb|"}, {521, "vob|"},
               {1029, "m4a|"}, {1030, "mka|"}, {1540, "midi|"}, {1024, "none|"}, {265, "none|"}};
  for (const auto &c : cases) {
    // The old text must be overwritten, unlike in the video text, which appends. The name's
    // closing bar lets that text follow directly.
    char out[16] = "old text";
    EXPECT_EQ(BMedia_container_name(c.type, out, sizeof out), 0);
    EXPECT_STREQ(out, c.text) << c.type;
  }
}

TEST_F(Names, StatusAndEventLogs) {
  EXPECT_EQ(BMedia_log_status(1), 0);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Get Status Play"));
  // The result is the status minus one, even for an unknown status: 0 gives -1 and 7 gives 6.
  EXPECT_EQ(BMedia_log_status(0), -1);
  EXPECT_EQ(BMedia_log_status(7), 6);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Get Status Unknown"));
  BMedia_log_event(5210, 9);
  EXPECT_TRUE(logged("Send Msg UVO_VOD_PROGRAM_END p2=9"));
  // Cleared so that the empty capture proves that event 5222 itself is silent, whereas the
  // unlisted event 4000 is logged as unknown.
  Capture::clear();
  BMedia_log_event(5222, 1);
  EXPECT_EQ(Capture::all(), "");
  BMedia_log_event(4000, 2);
  EXPECT_TRUE(logged("[VOD][AVPLAYER][MISC] Unknow Msg p2=2"));
}

TEST(Decisions, BufferSizesTrickTimesAndDecodeModes) {
  LocalAvInfo wide{};
  wide.video.width = 1920;
  LocalAvInfo sd{};
  sd.video.width = 480;
  struct Size {
    int type;
    const LocalAvInfo *info;
    int size_class;
    int bytes;
  } sizes[] = {{257, &wide, 3, 1572864}, {1025, &sd, 4, 65536},  {257, &sd, 9, 262144}, {264, &sd, 1, 307200},
               {520, &sd, 3, 524288},    {520, &sd, 4, 49152},   {1536, &sd, 1, 81920}, {770, &sd, 2, 65536},
               {771, &sd, 2, 4},         {266, &wide, 3, 1048576}, {266, &sd, 4, 131072}, {512, &wide, 4, 262144}};
  for (const auto &s : sizes) EXPECT_EQ(BMedia_get_buffer_size(s.type, s.info, s.size_class), s.bytes) << s.type;

  // With long intervals the forward step is speed times interval less 20: 4 * 200 - 20 = 780.
  // Short intervals get a larger step instead: speed 2 at 10 moves 500, and speed -32 at 10 moves
  // 4000 back.
  struct Trick {
    uint32_t time;
    int speed;
    uint32_t interval;
    uint32_t next;
  } tricks[] = {{10000, -8, 100, 9000}, {10000, 2, 10, 10500}, {10000, 16, 1000, 10000 + 15980},
                {10000, -32, 10, 6000}, {10000, 4, 200, 10780}};
  for (const auto &t : tricks) EXPECT_EQ(BMedia_trick_next_time(t.time, t.speed, t.interval), t.next) << t.speed;
  // The sign of the speed decides which order of the two times calls for a wait: backwards the
  // first must be the smaller, forwards the larger. The other order gives 0.
  EXPECT_EQ(BMedia_trick_wait_time(100, 200, -2), 45);
  EXPECT_EQ(BMedia_trick_wait_time(200, 100, -2), 0);
  EXPECT_EQ(BMedia_trick_wait_time(100, 200, 2), 0);
  EXPECT_EQ(BMedia_trick_wait_time(300, 100, 4), 45);
  // Five is taken off the lead, so 8 ahead waits 3 and 4 ahead waits 0, not a negative time. Leads
  // of 100 and 200 above both stop at 45.
  EXPECT_EQ(BMedia_trick_wait_time(108, 100, 1), 3);
  EXPECT_EQ(BMedia_trick_wait_time(104, 100, 1), 0);

  // Software support stands in for missing audio support, so {0, 1, 1} gives 0 like {1, 1, 0}.
  // Audio alone gives 1, video alone 2, neither 3. A video value of 2 gives 3 even when audio is
  // supported.
  struct Mode {
    int audio, video, soft, mode;
  } modes[] = {{1, 1, 0, 0}, {0, 1, 1, 0}, {0, 1, 0, 2}, {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 3}, {1, 2, 1, 3}};
  for (const auto &m : modes) EXPECT_EQ(BMedia_select_decode_mode(m.audio, m.video, m.soft), m.mode);
  for (int codec : {3, 4, 8}) EXPECT_EQ(BMedia_audio_soft_decode_support(codec), 1);
  for (int codec : {0, 1, 6, 15}) EXPECT_EQ(BMedia_audio_soft_decode_support(codec), 0);
  EXPECT_EQ(BMedia_constant_three(), 3);
}

TEST_F(Names, CodecSupportLogsTheDecision) {
  LocalAvInfo info{};
  info.audio[0].codec = 6;
  info.video.codec = 5;
  // With both flags 0, each codec gets its own line with its number; with both set, one line
  // covers the two.
  BMedia_codec_support_log(&info, 0, 0);
  EXPECT_TRUE(logged("[codec support]Aud Codec 6 Not Support"));
  EXPECT_TRUE(logged("[codec support]Video Codec 5 Not Support"));
  BMedia_codec_support_log(&info, 1, 1);
  EXPECT_TRUE(logged("[codec support]Audio/Video Codec Support All"));
}

TEST_F(Names, IndexSearchFindsTheFirstEntryNotBelow) {
  // The table starts with a big-endian count of four bytes, followed by entries of 12 bytes whose
  // first four hold the value, also big-endian. That is why the small values go into byte 3.
  std::vector<uint8_t> table = {0, 0, 0, 3};
  for (uint32_t v : {10u, 20u, 30u}) {
    std::vector<uint8_t> entry(12, 0);
    entry[3] = static_cast<uint8_t>(v);
    table.insert(table.end(), entry.begin(), entry.end());
  }
  // A value between two entries takes the upper one, so 25 finds 30 at index 2. Above the last
  // entry there is nothing to return but -1.
  struct Case {
    uint32_t value;
    int index;
  } cases[] = {{5, 0}, {10, 0}, {20, 1}, {25, 2}, {30, 2}, {35, -1}};
  for (const auto &c : cases)
    EXPECT_EQ(BMedia_index_search(257, c.value, table.data(), static_cast<uint32_t>(table.size())), c.index) << c.value;
  table[3] = 200;  // a count larger than the table holds: only the entries present are searched
  // 200 entries would need 4 + 200 * 12 = 2404 bytes and the table has 40, so the search must be
  // bounded by the size passed in.
  EXPECT_EQ(BMedia_index_search(257, 25, table.data(), static_cast<uint32_t>(table.size())), 2);
  // The same table and value that gave 2 for type 257 give -1 here, so the type alone decides
  // whether the table is searched.
  EXPECT_EQ(BMedia_index_search(516, 25, table.data(), static_cast<uint32_t>(table.size())), -1);
  EXPECT_TRUE(logged("Search Idx get index"));
}

// Rewinds on every call, so each parse reads the sheet from its start. It returns the bytes read,
// possibly fewer than asked, adds no terminator and leaves the file open for the caller to close.
int readFile(void *slot, void *buffer, int length) {
  std::FILE *f = static_cast<std::FILE *>(slot);
  std::rewind(f);
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(length), f));
}

TEST_F(Names, CueSheetsAndSmallHelpers) {
  const std::string sheet =
      "REM GENRE Pop\r\nPERFORMER \"Band\"\r\nTITLE \"Disc\"\r\nFILE \"disc.wav\" WAVE\r\n"
      "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
      "    TITLE \"Two\r\n    INDEX 01 03:12:40\r\n";
  writeFile(dir_ / "disc.cue", sheet);
  std::FILE *f = std::fopen((dir_ / "disc.cue").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<char> buffer(64);
  // The first 64 bytes end inside the FILE line, before any track; a sheet cut off like that is
  // still no error.
  EXPECT_EQ(BMedia_cue_parse(f, readFile, buffer.data(), static_cast<int>(buffer.size())), 0) << "a short buffer";
  buffer.resize(20000);
  EXPECT_EQ(BMedia_cue_parse(f, readFile, buffer.data(), static_cast<int>(buffer.size())), 0);
  EXPECT_TRUE(logged("cue file disc.wav tracks 2"));
  std::fclose(f);

  std::string many;
  for (int i = 0; i < 101; ++i) many += "TRACK 01 AUDIO\r\n";
  EXPECT_EQ(BMedia_cue_parse_text(many.c_str(), many.size()), -1);
  // Each line has 16 bytes, so this length leaves out the last one and 100 tracks are accepted
  // where 101 were refused. The 101st line is still in memory behind it, so the parser must stop
  // at the length, not at the terminator.
  EXPECT_EQ(BMedia_cue_parse_text(many.c_str(), many.size() - 16), 0);

  char value[8];
  EXPECT_EQ(BMedia_cue_copy_value(value, sizeof value, "abc\"def"), 3);
  EXPECT_STREQ(value, "abc");
  // A value ends at its closing quote or when the buffer is full: 7 characters and the terminator
  // fill the 8 bytes, and the count returned is that of the characters kept.
  EXPECT_EQ(BMedia_cue_copy_value(value, sizeof value, "a long value"), 7);
  EXPECT_STREQ(value, "a long ");

  // Starting from nines shows that the last word is really set to zero and not just left as it
  // was.
  BMediaInfoRecord record{{9, 9, 9, 9, 9}};
  EXPECT_EQ(BMedia_info_init(&record, 5), &record);
  EXPECT_EQ(record.words[0], 5);
  EXPECT_EQ(record.words[4], 0);
  EXPECT_EQ(BMedia_stub_zero(), 0);
  EXPECT_EQ(BMedia_stub_real0(), 0.0);
  EXPECT_EQ(BMedia_stub_real1(), 0.0);
  EXPECT_EQ(BMedia_measure_sleep(0), 4);
  EXPECT_TRUE(logged("5 times sleep actually"));
}

}  // namespace
