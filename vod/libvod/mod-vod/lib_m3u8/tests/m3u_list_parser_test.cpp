// The index-list parser on lists written by ffmpeg's HLS muxer at test time (VOD, live
// captures, master, encrypted) and on a table of hand-written edge cases.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "m3u_list_parser.h"
#include "sdk_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kListUrl = "http://media.example:8080/hls/list.m3u8";

// The URLs of names beside kListUrl.
std::vector<std::string> beside(std::initializer_list<const char *> names) {
  std::vector<std::string> out;
  for (const char *name : names) out.push_back(std::string("http://media.example:8080/hls/") + name);
  return out;
}

// Owns one parser state for a test. parse may be called repeatedly on the same object: the init
// before each parse leaves an already filled list in place, which the live tests need for merging.
// Use a fresh object for an unrelated list.
struct Playlist {
  M3uPlaylist pl{};
  ~Playlist() { m3u_list_parser_free(&pl); }
  int parse(const std::string &text, const char *url = kListUrl) {
    m3u_list_parser_init(&pl);
    return m3u_list_parser_parse(&pl, text.data(), static_cast<int>(text.size()), url);
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const M3uSlice *s = pl.segments; s; s = s->next) out.push_back(s->url);
    return out;
  }
  std::vector<int> durations() const {
    std::vector<int> out;
    for (const M3uSlice *s = pl.segments; s; s = s->next) out.push_back(s->duration_ms);
    return out;
  }
  // Follows the entries still waiting to be taken, while urls() follows the segments chain.
  std::vector<std::string> queue() const {
    std::vector<std::string> out;
    for (const M3uSlice *s = pl.queue; s; s = s->next) out.push_back(s->url);
    return out;
  }
  // On a live list each call removes the head of the queue, so calling it changes what queue()
  // gives next. A failed call gives a marker that equals no URL.
  std::string take() {
    char url[M3U_URL_SIZE] = {};
    return m3u_list_parser_get_url(&pl, 0, url) == 0 ? std::string(url) : std::string("<none>");
  }
  std::vector<int> discontinuitySequences() const {
    std::vector<int> out;
    for (int i = 0; i < pl.discontinuity_count; ++i) out.push_back(pl.discontinuities[i].sequence);
    return out;
  }
};

class FfmpegLists : public sdktest::SdkTest {
 protected:
  // The arguments name files without a directory while read() looks in dir_, so the command has to
  // run with dir_ as its working directory. A failing command is reported, but the test goes on.
  std::string ffmpeg(const std::string &arguments) {
    const std::string command = std::string(M3U8_FFMPEG) + " -hide_banner -loglevel error -y " + arguments;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return command;
  }
  // Binary mode keeps the line ends as ffmpeg wrote them. A missing file gives an empty string,
  // which then fails to parse for want of #EXTM3U.
  std::string read(const std::string &name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // At 25 frames a second, -g 25 puts a key frame at least every second. The muxer cuts only at
  // key frames, so this lets it cut at exactly 2 s, and the tests can expect whole 2000 ms
  // segments.
  static constexpr const char *kVideo = "-f lavfi -i testsrc=size=160x120:rate=25 -c:v libx264 -threads 1 -g 25 -f hls -hls_time 2 ";
};

TEST_F(FfmpegLists, VodListGivesThreeStaticSegmentsOfSixSeconds) {
  ffmpeg(std::string("-t 6 ") + kVideo + "-hls_playlist_type vod vod.m3u8");
  Playlist p;
  ASSERT_EQ(p.parse(read("vod.m3u8"), "http://media.example:8080/hls/vod.m3u8"), 0);
  EXPECT_EQ(p.pl.list_type, M3U_LIST_MEDIA);
  EXPECT_EQ(p.pl.segment_count, 3);
  EXPECT_EQ(p.pl.end_list, 'T');
  EXPECT_EQ(p.pl.total_duration_ms, 6000);
  EXPECT_EQ(p.pl.target_duration, 2);
  EXPECT_EQ(p.durations(), (std::vector<int>{2000, 2000, 2000}));
  EXPECT_EQ(p.urls(), beside({"vod0.ts", "vod1.ts", "vod2.ts"}));
  // An ended list answers by index, not from the queue.
  char url[M3U_URL_SIZE] = {};
  // The index counts from 0, so 2 is the third segment. The call also stores that segment's length
  // in last_duration_ms.
  ASSERT_EQ(m3u_list_parser_get_url(&p.pl, 2, url), 0);
  EXPECT_STREQ(url, "http://media.example:8080/hls/vod2.ts");
  EXPECT_EQ(p.pl.last_duration_ms, 2000u);
  // Parsing the same list again keeps the total of one list.
  ASSERT_EQ(p.parse(read("vod.m3u8"), "http://media.example:8080/hls/vod.m3u8"), 0);
  EXPECT_EQ(p.pl.total_duration_ms, 6000);
}

TEST_F(FfmpegLists, LiveCapturesMergeBySequenceAndKeepTheirDiscontinuitiesOnce) {
  // Three captures of one live list of five entries: every run appends to it and starts with
  // a discontinuity; the third run is short, so the second run's discontinuity is still listed.
  const std::string live = std::string(kVideo) + "-hls_list_size 5 -hls_flags delete_segments+append_list+omit_endlist live.m3u8";
  Playlist p;
  ffmpeg("-t 6 " + live);
  ASSERT_EQ(p.parse(read("live.m3u8")), 0);
  EXPECT_NE(p.pl.end_list, 'T');
  EXPECT_EQ(p.queue(), beside({"live0.ts", "live1.ts", "live2.ts"}));
  // This take matters to the rest of the test: live0 leaves the queue, and the next capture must
  // not bring it back.
  EXPECT_EQ(p.take(), "http://media.example:8080/hls/live0.ts");

  ffmpeg("-t 6 " + live);
  const std::string second = read("live.m3u8");
  // Two runs of three segments make live0 to live5. A window of five drops live0, so the list
  // starts at sequence 1, and only live3 to live5 are new to the queue.
  ASSERT_NE(second.find("#EXT-X-MEDIA-SEQUENCE:1"), std::string::npos) << second;
  ASSERT_EQ(p.parse(second), 0);
  EXPECT_EQ(p.queue(), beside({"live1.ts", "live2.ts", "live3.ts", "live4.ts", "live5.ts"}));
  // The same list again has not moved on.
  EXPECT_EQ(p.parse(second), -1);

  ffmpeg("-t 2 " + live);
  const std::string third = read("live.m3u8");
  ASSERT_NE(third.find("#EXT-X-MEDIA-SEQUENCE:2"), std::string::npos) << third;
  ASSERT_EQ(p.parse(third), 0);
  // live1 expired untaken; live6 appended.
  EXPECT_EQ(p.queue(), beside({"live2.ts", "live3.ts", "live4.ts", "live5.ts", "live6.ts"}));
  // Entries that expire count as taken too: live0 was taken and live1 expired, so the count equals
  // the sequence of the queue's head.
  EXPECT_EQ(p.pl.taken, 2);
  EXPECT_EQ(p.pl.total_duration_ms, 10000);
  // The runs began at live0, live3 and live6. The entry for 0 stays although its segment has left
  // the queue, and 3 is not added again although two captures list it.
  EXPECT_EQ(p.discontinuitySequences(), (std::vector<int>{0, 3, 6}));
  // The discontinuity before live3 starts the fourth segment of the queue's life.
  EXPECT_EQ(m3u_list_parser_is_disc_start(&p.pl, 5), 0);
  EXPECT_EQ(m3u_list_parser_is_disc_start(&p.pl, 4), -1);
}

TEST_F(FfmpegLists, MasterListGivesTwoVariantsWithTheDefaultFirst) {
  ffmpeg("-t 4 -f lavfi -i testsrc=size=320x240:rate=25 -map 0:v -map 0:v -c:v libx264 -threads 1 -g 25 -b:v:0 800k -s:v:0 320x240 "
         "-b:v:1 300k -s:v:1 160x120 -f hls -hls_time 2 -master_pl_name master.m3u8 -var_stream_map 'v:0 v:1' "
         "-hls_segment_filename 'v%v_%d.ts' 'v%v.m3u8'");
  Playlist p;
  ASSERT_EQ(p.parse(read("master.m3u8"), "http://media.example:8080/hls/master.m3u8"), 0);
  EXPECT_EQ(p.pl.list_type, M3U_LIST_VARIANT);
  ASSERT_NE(p.pl.variants, nullptr);
  EXPECT_EQ(p.pl.variants->count, 2);
  const M3uVariant *first = p.pl.variants;
  const M3uVariant *second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_GT(first->bandwidth, second->bandwidth);
  EXPECT_EQ(std::make_tuple(first->has_resolution, first->width, first->height), std::make_tuple(1, 320, 240));
  EXPECT_EQ(std::make_tuple(second->has_resolution, second->width, second->height), std::make_tuple(1, 160, 120));
  EXPECT_EQ(first->has_codecs + second->has_codecs, 2);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(first->codecs).rfind("avc1.", 0), 0u) << first->codecs;
  EXPECT_STREQ(first->url, "http://media.example:8080/hls/v0.m3u8");
  EXPECT_STREQ(second->url, "http://media.example:8080/hls/v1.m3u8");
  char url[M3U_URL_SIZE] = {};
  int bandwidth = 0;
  ASSERT_EQ(m3u_list_parser_default_url(&p.pl, url, &bandwidth), 0);
  EXPECT_STREQ(url, first->url);
  EXPECT_EQ(bandwidth, first->bandwidth);
  ASSERT_EQ(m3u_list_parser_url_for_bandwidth(&p.pl, url, second->bandwidth), 0);
  EXPECT_STREQ(url, second->url);
  // No variant has a bandwidth of 1, and the lookup then falls back to the first variant instead
  // of failing.
  ASSERT_EQ(m3u_list_parser_url_for_bandwidth(&p.pl, url, 1), 0);
  EXPECT_STREQ(url, first->url);
  const char *found = nullptr;
  // A master list has no segments to seek in. The index and start outputs may be null.
  EXPECT_EQ(m3u_list_parser_seek(&p.pl, 1, &found, nullptr, nullptr), -1);
}

TEST_F(FfmpegLists, EncryptedListGivesMethodAndKeyOnEverySegment) {
  writeFile(dir_ / "k.key", std::string(16, 'k'));
  // The first line of a key info file is the URI that ffmpeg writes into the list, the second is
  // the path it reads the key from. Only the first can show up in key_uri.
  writeFile(dir_ / "k.info", "http://keys.example/k.key\nk.key\n");
  ffmpeg(std::string("-t 6 ") + kVideo + "-hls_playlist_type vod -hls_key_info_file k.info enc.m3u8");
  Playlist p;
  ASSERT_EQ(p.parse(read("enc.m3u8")), 0);
  // The count is asserted first because the loop below would pass on a list without segments.
  ASSERT_EQ(p.pl.segment_count, 3);
  for (const M3uSlice *s = p.pl.segments; s; s = s->next) {
    EXPECT_EQ(s->encrypted, 1) << s->url;
    EXPECT_STREQ(s->method, "AES-128");
    EXPECT_STREQ(s->key_uri, "http://keys.example/k.key");
  }
}

TEST_F(FfmpegLists, TagsThePlayerDoesNotUseLeaveTheListAsItIs) {
  ffmpeg(std::string("-t 6 ") + kVideo + "-hls_playlist_type vod vod.m3u8");
  const std::string plain = read("vod.m3u8");
  std::string marked = plain;
  // The position just after the version line lies before the first segment, so a tag wrongly taken
  // as a segment's own would show on the segments.
  const size_t after_version = marked.find('\n', marked.find("#EXT-X-VERSION")) + 1;
  marked.insert(after_version,
                "#EXT-X-DISCONTINUITY-SEQUENCE:4\n#EXT-X-START:TIME-OFFSET=2.5\n#EXT-X-MAP:URI=\"init.mp4\"\n"
                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\"\n#EXT-X-DATERANGE:ID=\"d\",START-DATE=\"2026-01-01\"\n"
                "#EXT-X-SESSION-DATA:DATA-ID=\"s\",VALUE=\"v\"\n#EXT-X-INDEPENDENT-SEGMENTS\n");
  Playlist a, b;
  ASSERT_EQ(a.parse(plain), 0);
  ASSERT_EQ(b.parse(marked), 0);
  EXPECT_EQ(b.urls(), a.urls());
  EXPECT_EQ(b.durations(), a.durations());
  EXPECT_EQ(b.pl.media_sequence, a.pl.media_sequence);
  // Several inserted tags begin like tags that do matter: a match on the prefix
  // #EXT-X-DISCONTINUITY alone would count the sequence tag as a discontinuity.
  EXPECT_EQ(b.pl.discontinuity_count, 0);
  EXPECT_EQ(b.pl.discontinuity_flag, 'F');
  EXPECT_EQ(b.pl.list_type, M3U_LIST_MEDIA);
  EXPECT_EQ(b.pl.variants, nullptr);
  for (const M3uSlice *s = b.pl.segments; s; s = s->next) EXPECT_EQ(s->has_date, 0);
}

// One hand-written list and what its parse must give.
struct EdgeCase {
  // An empty urls or durations means that the field is not compared, not that the list must come
  // out empty.
  const char *name;
  std::string text;
  int result;
  std::vector<std::string> urls;    // checked when the parse succeeds
  std::vector<int> durations;       // checked when given
};

// The target duration is included because a media list without one is refused. The list stays live
// unless the body brings its own #EXT-X-ENDLIST.
std::string mediaList(const std::string &body) { return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + body; }

// An ended list of `count` segments s0.ts... of one duration, each led by `before`.
std::string endedList(int count, const std::string &before, const char *duration) {
  std::string body;
  for (int i = 0; i < count; ++i) body += before + "#EXTINF:" + duration + ",\ns" + std::to_string(i) + ".ts\n";
  return mediaList(body + "#EXT-X-ENDLIST\n");
}

TEST(M3uEdgeCases, Table) {
  const std::string base = "http://media.example:8080/hls/";
  // Result -1 refuses the whole list, while 0 with fewer URLs than names means that only the bad
  // entries were skipped. The huge duration, 99999999999 s, cannot be held as milliseconds in an
  // int, so b.ts goes and c.ts stays. With the list in /hls/, ../../../../root.ts climbs past the
  // top and stops at /root.ts.
  const std::vector<EdgeCase> cases = {
      {"first line with CR", "#EXTM3U\r\n#EXT-X-TARGETDURATION:10\r\n#EXTINF:10,\r\na.ts\r\n", 0, {base + "a.ts"}, {10000}},
      {"leading blank line", "\n\n#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\na.ts\n", 0, {base + "a.ts"}, {}},
      {"lower-case first line", "#extm3u\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\na.ts\n", -1, {}, {}},
      {"no #EXTM3U at all", "#EXT-X-TARGETDURATION:10\n#EXTINF:10,\na.ts\n", -1, {}, {}},
      {"decimal duration", mediaList("#EXTINF:9.97,\na.ts\n"), 0, {base + "a.ts"}, {9970}},
      {"title with a colon", mediaList("#EXTINF:4.5,News: at 10:30\na.ts\n"), 0, {base + "a.ts"}, {4500}},
      {"last line without LF", mediaList("#EXTINF:1,\na.ts\n#EXTINF:2,\nb.ts"), 0, {base + "a.ts", base + "b.ts"},
       {1000, 2000}},
      {"CR-only line ends", "#EXTM3U\r#EXT-X-TARGETDURATION:10\r#EXTINF:3,\ra.ts\r", 0, {base + "a.ts"}, {3000}},
      {"bare name, host-absolute name, absolute URI",
       mediaList("#EXTINF:1,\na.ts\n#EXTINF:1,\n/b.ts\n#EXTINF:1,\nhttp://other.example/c.ts\n"), 0,
       {base + "a.ts", "http://media.example:8080/b.ts", "http://other.example/c.ts"}, {}},
      {"dot segments, clamped at the root",
       mediaList("#EXTINF:1,\n../up.ts\n#EXTINF:1,\n./here.ts\n#EXTINF:1,\n../../../../root.ts\n#EXTINF:1,\nq.ts?k=1\n"), 0,
       {"http://media.example:8080/up.ts", base + "here.ts", "http://media.example:8080/root.ts", base + "q.ts?k=1"}, {}},
      {"tags without values", mediaList("#EXTINF\n#EXTINF:,\na.ts\n#EXTINF:2,\nb.ts\n"), 0, {base + "b.ts"}, {2000}},
      {"negative and huge durations", mediaList("#EXTINF:-5,\na.ts\n#EXTINF:99999999999,\nb.ts\n#EXTINF:1,\nc.ts\n"), 0,
       {base + "c.ts"}, {1000}},
      {"line longer than the buffer", mediaList("#EXTINF:1,\n" + std::string(2000, 'x') + ".ts\n#EXTINF:1,\nb.ts\n"), 0,
       {base + "b.ts"}, {}},
      {"URL longer than its field", mediaList("#EXTINF:1,\n" + std::string(600, 'y') + ".ts\n#EXTINF:1,\nb.ts\n"), 0,
       {base + "b.ts"}, {}},
      {"media list without target duration", "#EXTM3U\n#EXTINF:1,\na.ts\n", -1, {}, {}},
      {"unterminated key quote", mediaList("#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\n#EXTINF:1,\na.ts\n"), 0, {}, {}},
  };
  for (const EdgeCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own state, because a parse merges into what an earlier one left.
    Playlist p;
    ASSERT_EQ(p.parse(c.text), c.result);
    if (c.result != 0) continue;
    if (!c.urls.empty()) {
      EXPECT_EQ(p.urls(), c.urls);
    }
    if (!c.durations.empty()) {
      EXPECT_EQ(p.durations(), c.durations);
    }
  }
}

TEST(M3uEdgeCases, KeyUriLongerThanItsFieldSkipsItsSegments) {
  Playlist p;
  ASSERT_EQ(p.parse(mediaList("#EXTINF:1,\na.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + std::string(600, 'k') +
                              "\"\n#EXTINF:1,\nb.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\n#EXTINF:1,\nc.ts\n")),
            0);
  // The overlong key drops b.ts instead of giving it a cut key URI. a.ts stands before any key and
  // stays plain, and the next key tag ends the skipping for c.ts. Its URI is kept as written, not
  // resolved against the list URL.
  EXPECT_EQ(p.urls(), beside({"a.ts", "c.ts"}));
  ASSERT_NE(p.pl.segments->next, nullptr);
  EXPECT_EQ(p.pl.segments->encrypted, 0);
  EXPECT_STREQ(p.pl.segments->next->key_uri, "k2");
}

TEST(M3uEdgeCases, DiscontinuitiesBeyond128OnlySetTheFlag) {
  const std::string list = endedList(129, "#EXT-X-DISCONTINUITY\n", "1");
  Playlist p;
  ASSERT_EQ(p.parse(list), 0);
  EXPECT_EQ(p.pl.segment_count, 129);
  // The table of discontinuities is full at 128, so the last one is not recorded, yet its segment
  // is kept.
  EXPECT_EQ(p.pl.discontinuity_count, 128);
  EXPECT_EQ(p.pl.discontinuity_flag, 'T');
  // start_index counts from 1: the last entry belongs to s127.ts, the 128th segment, and 127
  // segments of 1000 ms come before it.
  EXPECT_EQ(p.pl.discontinuities[127].start_index, 128);
  EXPECT_EQ(p.pl.discontinuities[127].start_time_ms, 127000);
  // A parse of the same list again does not add them twice.
  ASSERT_EQ(p.parse(list), 0);
  EXPECT_EQ(p.pl.discontinuity_count, 128);
}

// The second argument is the last number, included: liveList(5, 9) gives five entries. Without an
// end tag the list is live, so its segments go through the queue.
std::string liveList(int first, int last) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  for (int i = first; i <= last; ++i) text += "#EXTINF:10,\ns" + std::to_string(i) + ".ts\n";
  return text;
}

TEST(M3uEdgeCases, LiveMergeWithTwoTakenLeavesSevenToEleven) {
  Playlist p;
  ASSERT_EQ(p.parse(liveList(5, 9)), 0);
  EXPECT_EQ(p.take(), "http://media.example:8080/hls/s5.ts");
  EXPECT_EQ(p.take(), "http://media.example:8080/hls/s6.ts");
  // After two takes the queue holds 7, 8 and 9, and the new list overlaps it there, so only 10 and
  // 11 are appended.
  ASSERT_EQ(p.parse(liveList(7, 11)), 0);
  std::vector<std::string> want;
  for (int i = 7; i <= 11; ++i) want.push_back("http://media.example:8080/hls/s" + std::to_string(i) + ".ts");
  EXPECT_EQ(p.queue(), want);
  EXPECT_EQ(p.pl.taken, 2);
  // A list going backwards is ignored; a jump drops what the server no longer lists.
  ASSERT_EQ(p.parse(liveList(6, 10)), 0);
  EXPECT_EQ(p.queue(), want);
  ASSERT_EQ(p.parse(liveList(20, 22)), 0);
  EXPECT_EQ(p.queue(), beside({"s20.ts", "s21.ts", "s22.ts"}));
  // The count follows the sequence numbers, from 5 to 20: the two entries taken, the dropped 7 to
  // 11, and 12 to 19, which no list ever showed.
  EXPECT_EQ(p.pl.taken, 15);
  // Taking the last entry leaves an empty queue that answers -1 until the next refresh.
  for (int i = 0; i < 3; ++i) p.take();
  EXPECT_EQ(p.take(), "<none>");
}

TEST(M3uEdgeCases, SeekSearchOverTenTenTen) {
  Playlist p;
  ASSERT_EQ(p.parse(mediaList("#EXTINF:10,\na.ts\n#EXTINF:10,\nb.ts\n#EXTINF:10,\nc.ts\n#EXT-X-ENDLIST\n")), 0);
  struct Row {
    int t, index, start;
  };
  // The index counts from 1 and the start is in seconds: 14 lies between 10 and 20, so it gives
  // the second segment, starting at 10. A time past the end, such as 90, gives the last segment
  // instead of an error.
  for (const Row &row : {Row{14, 2, 10}, Row{16, 3, 20}, Row{29, 3, 20}, Row{0, 1, 0}, Row{5, 1, 0}, Row{90, 3, 20}}) {
    SCOPED_TRACE(row.t);
    const char *url = nullptr;
    int index = 0, start = -1;
    ASSERT_EQ(m3u_list_parser_seek(&p.pl, row.t, &url, &index, &start), 0);
    EXPECT_EQ(index, row.index);
    EXPECT_EQ(start, row.start);
  }
}

TEST(M3uEdgeCases, SeekSearchWorksInMilliseconds) {
  // 9.97 s segments: a second of seek time counted per segment would land a segment off.
  Playlist p;
  ASSERT_EQ(p.parse(endedList(40, "", "9.97")), 0);
  EXPECT_EQ(p.pl.total_duration_ms, 398800);
  const char *url = nullptr;
  int index = 0;
  int64_t start = 0;
  // 36 segments of 9970 ms end at 358920 and the 37th ends at 368890, so 359000 falls in the 37th.
  // Counting 10 s for each segment would choose the 36th, s35.ts.
  ASSERT_EQ(m3u_list_parser_seek_ms(&p.pl, 359000, &url, &index, &start), 0);
  EXPECT_EQ(index, 37);  // segment 36 (0-based) runs from 358,920 ms
  EXPECT_EQ(start, 358920);
  EXPECT_STREQ(url, "http://media.example:8080/hls/s36.ts");
}

TEST(M3uEdgeCases, ListsOverTheSizeLimitAreRefused) {
  std::string text = mediaList("#EXTINF:1,\na.ts\n");
  // The padding is only blank lines after a valid list, so size alone can be the reason for the
  // refusal.
  text += std::string(M3U_MAX_LIST_SIZE, '\n');
  Playlist p;
  EXPECT_EQ(p.parse(text), -1);
  // The size is checked before any entry is kept: a.ts stands at the very start and still leaves
  // no segment.
  EXPECT_EQ(p.pl.segments, nullptr);
}

TEST(M3uEdgeCases, ResolveFollowsRfc3986) {
  struct Row {
    const char *base, *ref, *want;
  };
  // The base loses its query and everything after the last slash before a relative name is added.
  // In x/./y/../c.ts the single dot vanishes and y is cancelled by the two dots after it, leaving
  // x/c.ts. A name starting with two slashes takes only the scheme from the base, and a base
  // without a path gets a slash before the name.
  for (const Row &row : {
           Row{"http://h/a/b/list.m3u8", "c.ts", "http://h/a/b/c.ts"},
           Row{"http://h/a/b/list.m3u8?token=1", "c.ts", "http://h/a/b/c.ts"},
           Row{"http://h/a/b/list.m3u8", "/c.ts", "http://h/c.ts"},
           Row{"http://h/a/b/list.m3u8", "../c.ts", "http://h/a/c.ts"},
           Row{"http://h/a/b/list.m3u8", "../../../c.ts", "http://h/c.ts"},
           Row{"http://h/a/b/list.m3u8", "x/./y/../c.ts", "http://h/a/b/x/c.ts"},
           Row{"http://h/a/b/list.m3u8", "//cdn.example/c.ts", "http://cdn.example/c.ts"},
           Row{"http://h:81", "c.ts", "http://h:81/c.ts"},
           Row{"http://h/a/list.m3u8", "https://s/c.ts", "https://s/c.ts"},
       }) {
    SCOPED_TRACE(row.ref);
    char out[M3U_URL_SIZE];
    ASSERT_EQ(m3u_list_parser_resolve(row.base, row.ref, out, sizeof out), 0);
    EXPECT_STREQ(out, row.want);
  }
}

}  // namespace
