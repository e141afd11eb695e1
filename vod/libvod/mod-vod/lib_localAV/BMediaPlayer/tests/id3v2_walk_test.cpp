// The ID3v2 walk over real files: tags ffmpeg writes (versions 2.3 and 2.4, UTF-8 texts and
// four attached pictures), tags mutagen writes (UTF-16 with FF FE, GB text, two tags, padding),
// whose texts must equal mutagen's reading in the box's charset, and hand-built tags for the
// walk's edges: version 2.2, plain 32-bit sizes, frames past their tag or the window, padding
// before junk, and tags larger than the window.
#include "../src/local_mp3_internal.h"
#include "http_access_env.h"
#include "local_player_file.h"
#include "mp3_tag.h"
#include "mpeg2ts_test_env.h"

#include "sdk_test_clock.h"

#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace mpeg2tstest;

const std::string kBitexact = " -threads 1 -fflags +bitexact -flags:a +bitexact -flags:v +bitexact ";

std::string syncsafe(uint32_t n) {
  return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F), static_cast<char>((n >> 7) & 0x7F),
          static_cast<char>(n & 0x7F)};
}
std::string bigEndian(uint32_t n, int bytes = 4) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}
// A tag header of the version with a syncsafe size.
std::string tagHeader(int version, uint32_t size) {
  return std::string("ID3") + static_cast<char>(version) + '\0' + '\0' + syncsafe(size);
}
// A v2.3 frame (plain 32-bit size).
std::string frame23(const char *id, const std::string &body) { return std::string(id, 4) + bigEndian(static_cast<uint32_t>(body.size())) + std::string(2, '\0') + body; }

struct Walked {
  int result = -1;
  uint64_t frame_offset = 0;  // in the file
  std::unique_ptr<LocalMp3Player> player = std::make_unique<LocalMp3Player>();
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kMp3ReadBuffer);
};

class Id3v2WalkTest : public slottest::SlotTest {
 protected:
  fs::path media(const std::string &name) const { return dir_ / "media" / name; }
  // One second of a 1 kHz tone as MPEG-1 Layer III frames without tags or Xing frame.
  const std::string &audio() {
    if (audio_.empty()) audio_ = ffmpeg("audio.mp3", "-f lavfi -i sine=frequency=1000:duration=1 -c:a libmp3lame -b:a 128k "
                                                     "-id3v2_version 0 -write_xing 0 -f mp3");
    return audio_;
  }
  std::string ffmpeg(const std::string &name, const std::string &args) {
    fs::create_directories(dir_ / "media");
    int status = 0;
    const std::string log = runCommand("cd " + shellQuote((dir_ / "media").string()) + " && " + BMEDIA_FFMPEG +
                                           " -loglevel error -y " + args + kBitexact + shellQuote(name) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << args << "\n" << log;
    return slurp(media(name));
  }
  std::string python(const std::string &args) {
    int status = 0;
    const std::string out = runCommand(std::string(HTTP_ACCESS_PYTHON) + " " + BMEDIA_TEST_DIR + "/id3_tags.py " + args, &status);
    EXPECT_EQ(status, 0) << args << "\n" << out;
    return out;
  }
  // mutagen's texts of a file, in GBK.
  std::map<std::string, std::string> mutagenTexts(const std::string &name) {
    std::map<std::string, std::string> texts;
    std::istringstream lines(python("read " + shellQuote(media(name).string())));
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      std::string text;
      for (size_t i = eq + 1; i + 1 < line.size(); i += 2) text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
      texts[line.substr(0, eq)] = text;
    }
    return texts;
  }
  // The walk over a file of the file root, its window first filled from the file's start.
  Walked walk(const std::string &name) { return walkUrl("file:///media/" + name, true); }
  // A local source's window is filled first; a network source's starts empty, so that the
  // walk's first refill waits for its data.
  Walked walkUrl(const std::string &url, bool fill) {
    const int slot = local_player_file_open(url.c_str(), "rb");
    EXPECT_GE(slot, LOCAL_FILE_FIRST_HANDLE);
    return walkSlot(slot, fill);
  }
  // The walk over an open slot, which it closes.
  static Walked walkSlot(int slot, bool fill) {
    Walked w;
    w.player->file = slot;
    w.player->url_kind = local_player_file_get_type(slot);
    w.player->read_buffer = w.buffer.data();
    int length = fill ? std::max(0, local_player_file_read(slot, w.buffer.data(), kMp3ReadBuffer)) : 0;
    w.result = local_mp3_probe_parse_id3v2(w.player.get(), w.buffer.data(), &length);
    if (w.result >= 0) w.frame_offset = (static_cast<uint64_t>(w.player->base.high) << 32 | w.player->base.low) + w.result;
    local_player_file_close(slot);
    return w;
  }
  static std::map<std::string, std::string> textsOf(const LocalMp3Player &p) {
    const LocalAvAudio &a = p.info.audio[0];
    std::map<std::string, std::string> out;
    const std::pair<const char *, const char *> fields[] = {{"TIT2", a.title},    {"TPE1", a.artist},   {"TALB", a.album},
                                                          {"TEXT", a.lyricist}, {"TCOM", a.composer}, {"TCON", a.genre}};
    for (const auto &[id, text] : fields)
      if (*text) out[id] = text;
    return out;
  }
  void TearDown() override {
    sdk_testClock_reset();
    SlotTest::TearDown();
  }
  std::string audio_;
};

TEST_F(Id3v2WalkTest, FfmpegTagsGiveMutagensTextsAndTheFirstThreePictures) {
  const char *colours[] = {"red", "green", "blue", "white"};
  std::vector<std::string> covers;
  std::string inputs = "-i audio.mp3", maps = "-map 0";
  for (int i = 0; i < 4; ++i) {
    const std::string size = std::to_string(16 * (i + 1)) + "x16";
    // JPEG and PNG covers in turn: their MIME types differ in length, so the data starts
    // at a different place of each picture frame.
    const std::string cover = std::string(colours[i]) + (i % 2 ? ".png" : ".jpg");
    covers.push_back(ffmpeg(cover, std::string("-f lavfi -i color=c=") + colours[i] + ":s=" + size + " -frames:v 1"));
    inputs += " -i " + cover;
    maps += " -map " + std::to_string(i + 1);
  }
  audio();
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    const std::string name = "tagged" + std::to_string(version) + ".mp3";
    const std::string file = ffmpeg(name, inputs + " " + maps + " -c copy -disposition:v attached_pic -write_xing 0 -id3v2_version " +
                                              std::to_string(version) +
                                              " -metadata title='中文标题' -metadata artist='歌手 A' -metadata album=Plain "
                                              "-metadata genre='流行' -metadata composer='作曲 Z' -f mp3");
    const Walked w = walk(name);
    ASSERT_GE(w.result, 0) << libsdktest::LogCapture::all();
    EXPECT_EQ(w.frame_offset, file.size() - audio().size());
    const auto expected = mutagenTexts(name);
    EXPECT_EQ(expected.size(), 5u);
    EXPECT_EQ(textsOf(*w.player), expected);
    ASSERT_EQ(w.player->picture_count, 3);
    EXPECT_EQ(w.player->info.audio[0].cover_count, 3);
    for (int i = 0; i < 3; ++i) {
      const LocalMp3Picture &pic = w.player->pictures[i];
      const uint64_t at = static_cast<uint64_t>(pic.offset.high) << 32 | pic.offset.low;
      ASSERT_LE(at + static_cast<uint64_t>(pic.size), file.size());
      EXPECT_EQ(file.substr(at, static_cast<size_t>(pic.size)), covers[i]) << i;
    }
  }
}

// The MP3 module's own tag reader over the same bytes: it reads the ID3v1 tag at the end.
Mp3TagInfo moduleTags(const std::string &file) {
  struct Memory {
    const std::string *bytes;
    size_t at = 0;
  } memory{&file};
  Mp3FileAccess a{};
  a.user = reinterpret_cast<uintptr_t>(&memory);
  a.open = [](uintptr_t) -> intptr_t { return 1; };
  a.close = [](uintptr_t) -> intptr_t { return 0; };
  a.seek = [](uintptr_t u, intptr_t offset, intptr_t origin) -> intptr_t {
    auto *m = reinterpret_cast<Memory *>(u);
    const intptr_t to = origin == 3 ? static_cast<intptr_t>(m->bytes->size()) + offset : offset;
    if (to < 0 || to > static_cast<intptr_t>(m->bytes->size())) return -1;
    m->at = static_cast<size_t>(to);
    return 0;
  };
  a.read = [](uintptr_t u, void *buffer, intptr_t count) -> intptr_t {
    auto *m = reinterpret_cast<Memory *>(u);
    const size_t n = std::min(static_cast<size_t>(count), m->bytes->size() - m->at);
    std::memcpy(buffer, m->bytes->data() + m->at, n);
    m->at += n;
    return static_cast<intptr_t>(n);
  };
  a.size = [](uintptr_t u) -> intptr_t { return static_cast<intptr_t>(reinterpret_cast<Memory *>(u)->bytes->size()); };
  Mp3ScanState scan{};
  Mp3TagInfo tag{};
  EXPECT_EQ(ModuleMP3_getidv(&scan, &a, &tag), 1);
  ModuleMP3_freeScan(&scan);
  return tag;
}

TEST_F(Id3v2WalkTest, TheMp3ModulesTagReaderGivesTheSameTexts) {
  audio();
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    const std::string name = "both" + std::to_string(version) + ".mp3";
    const std::string file = ffmpeg(name, "-i audio.mp3 -c copy -write_xing 0 -write_id3v1 1 -id3v2_version " +
                                              std::to_string(version) +
                                              " -metadata title='Night Train' -metadata artist='The Band' "
                                              "-metadata album=Roads -metadata date=2001 -f mp3");
    const Walked w = walk(name);
    ASSERT_GE(w.result, 0);
    const Mp3TagInfo tag = moduleTags(file);
    const LocalAvAudio &a = w.player->info.audio[0];
    EXPECT_STREQ(a.title, tag.title);
    EXPECT_STREQ(a.artist, tag.artist);
    EXPECT_STREQ(a.album, tag.album);
    EXPECT_STREQ(tag.title, "Night Train");
    if (version == 3) { EXPECT_STREQ(a.year, tag.year); }  // 2.4 keeps the date in TDRC, not TYER
  }
}

TEST_F(Id3v2WalkTest, MutagenTagsGiveMutagensTexts) {
  put("/media/audio.mp3", audio());
  const struct {
    const char *kind;
    size_t texts;
  } cases[] = {{"utf16", 6}, {"gb", 2}, {"two", 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string name = std::string(c.kind) + ".mp3";
    python("write " + shellQuote(media(name).string()) + " " + shellQuote(media("audio.mp3").string()) + " " + c.kind);
    const std::string file = slurp(media(name));
    const Walked w = walk(name);
    ASSERT_GE(w.result, 0) << libsdktest::LogCapture::all();
    EXPECT_EQ(w.frame_offset, file.size() - audio().size());
    const auto expected = mutagenTexts(name);
    EXPECT_EQ(expected.size(), c.texts);
    EXPECT_EQ(textsOf(*w.player), expected);
    if (std::string(c.kind) == "utf16") { EXPECT_EQ(w.player->info.audio[0].track_number, 7); }
  }
}

TEST_F(Id3v2WalkTest, HandBuiltTagEdges) {
  const std::string a = audio();
  const std::string title = frame23("TIT2", std::string("\0Title", 6));
  struct Case {
    const char *name;
    std::string tag;        // in front of the audio
    std::string title;      // expected, "" for none
    const char *line;       // a log line the walk must write, or null
  };
  std::vector<Case> cases;
  // Version 2.2: 3-character ids, never one of the used ones.
  cases.push_back({"version 2.2", tagHeader(2, 12) + "TT2" + bigEndian(6, 3) + std::string("\0Title", 6), "", nullptr});
  {
    // A size byte of 0x80 or more: the size is the plain 32-bit value (128), not syncsafe (0).
    std::string body = title;
    body.resize(128, '\0');
    cases.push_back({"plain 32-bit size", std::string("ID3\3\0\0", 6) + bigEndian(128) + body, "Title", nullptr});
  }
  {
    // A frame whose size passes its tag: the walk ends and the search goes on behind the tag.
    std::string body = frame23("TIT2", std::string("\0Title", 6)).substr(0, 4) + bigEndian(5000) + std::string(2, '\0') +
                       std::string("\0Title", 6);
    body.resize(100, 'x');
    cases.push_back({"frame past its tag", tagHeader(3, 100) + body, "", "Size Error Just Exit"});
  }
  {
    // A picture larger than the window: the rest of the tag is skipped.
    std::string body = std::string("APIC") + bigEndian(200000) + std::string(2, '\0');
    body.resize(300, 'p');
    cases.push_back({"picture past the window", tagHeader(3, 300) + body, "", "Size Error Just Exit"});
  }
  {
    // Padding, then bytes that are not frames before the audio.
    std::string body = title + std::string(40, '\0');
    cases.push_back({"padding then junk", tagHeader(3, static_cast<uint32_t>(body.size())) + body + std::string(777, 'j'),
                     "Title", nullptr});
  }
  {
    // A tag of 150,000 bytes of small frames with the title last: the window refills.
    std::string body;
    while (body.size() < 150000) body += frame23("TXXX", std::string(1000, 'u'));
    body += title;
    cases.push_back({"tag larger than the window", tagHeader(4, static_cast<uint32_t>(body.size())).replace(3, 1, "\3") + body,
                     "Title", nullptr});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    libsdktest::LogCapture::clear();
    put("/media/edge.mp3", c.tag + a);
    const Walked w = walk("edge.mp3");
    ASSERT_GE(w.result, 0) << libsdktest::LogCapture::all();
    EXPECT_EQ(w.frame_offset, c.tag.size());
    EXPECT_EQ(std::string(w.player->info.audio[0].title), c.title);
    if (c.line) { EXPECT_TRUE(logged(c.line)); }
    EXPECT_TRUE(logged("local_mp3_probe_parse_id3v2 pos = "));
  }
}

// Picture frames by hand: the data starts behind the MIME type, the picture type and the
// description, whatever their lengths and the description's encoding; a frame that ends inside
// that header is no picture.
TEST_F(Id3v2WalkTest, PictureDataStartsBehindItsHeader) {
  const std::string data = "\x89PNG-picture-bytes";
  const struct {
    const char *name;
    std::string header;  // the frame's bytes in front of the data
    bool picture;
  } cases[] = {
      {"png, empty description", std::string("\0image/png\0\3\0", 13), true},
      {"jpeg, latin-1 description", std::string("\0image/jpeg\0\3front\0", 19), true},
      {"utf-16 description", std::string("\1image/png\0\3\xFF\xFE" "a\0b\0\0\0", 20), true},
      {"no mime terminator", std::string("\0image/png", 10), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = c.picture ? c.header + data : c.header;
    const std::string tag = tagHeader(3, static_cast<uint32_t>(10 + body.size())) + frame23("APIC", body);
    put("/media/picture.mp3", tag + audio());
    const Walked w = walk("picture.mp3");
    ASSERT_GE(w.result, 0) << libsdktest::LogCapture::all();
    if (!c.picture) {
      EXPECT_EQ(w.player->picture_count, 0);
      continue;
    }
    ASSERT_EQ(w.player->picture_count, 1);
    const LocalMp3Picture &pic = w.player->pictures[0];
    EXPECT_EQ(pic.offset.low, 10u + 10u + c.header.size());
    EXPECT_EQ(pic.size, static_cast<int>(data.size()));
  }
}

TEST_F(Id3v2WalkTest, FailuresAreReported) {
  const struct {
    const char *name;
    std::string bytes;
    const char *line;
  } cases[] = {
      {"a header cut short", std::string("ID3\3\0\0\0", 7), "id3v2 parse header error!"},
      {"no frame behind the tag", tagHeader(3, 20) + frame23("TIT2", std::string("\0T", 2)) + std::string(4000, '\0'), nullptr},
      {"a frame cut by the file's end", tagHeader(3, 5000) + frame23("TIT2", std::string(4000, 't')).substr(0, 300), nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    libsdktest::LogCapture::clear();
    put("/media/bad.mp3", c.bytes);
    const Walked w = walk("bad.mp3");
    EXPECT_EQ(w.result, -1);
    EXPECT_TRUE(logged("local_mp3_probe_parse_id3v2 error!"));
    if (c.line) { EXPECT_TRUE(logged(c.line)); }
  }
}

// A tag of 150,000 bytes over HTTP: the walk's refills wait for the download, and a server
// that stops sending makes the wait give up after 30 s of the SDK clock.
TEST_F(Id3v2WalkTest, NetworkSourcesWaitForTheirData) {
  httptest::Server server;
  fs::create_directories(dir_ / "srv");
  ASSERT_TRUE(server.start(dir_ / "srv"));
  std::string body;
  while (body.size() < 150000) body += frame23("TXXX", std::string(1000, 'u'));
  body += frame23("TIT2", std::string("\0Far title", 10));
  const std::string tag = tagHeader(3, static_cast<uint32_t>(body.size())) + body;
  writeFile(dir_ / "srv" / "long.mp3", tag + audio());

  const Walked served = walkUrl(server.url("/file/long.mp3?pace=1&piece=8192"), false);
  EXPECT_EQ(served.player->url_kind, LOCAL_URL_HTTP);
  ASSERT_GE(served.result, 0) << libsdktest::LogCapture::all().substr(0, 4000);
  EXPECT_EQ(served.frame_offset, tag.size());
  EXPECT_STREQ(served.player->info.audio[0].title, "Far title");

  // The server stops after 120,000 bytes. Once the download holds them all, the window's first
  // fill (92,160 bytes) needs no wait, and the one wait of the walk is the refill in the middle
  // of the tag that the stopped server can never serve.
  libsdktest::LogCapture::clear();
  const int slot = local_player_file_open(server.url("/file/long.mp3?stall=120000").c_str(), "rb");
  ASSERT_GE(slot, LOCAL_FILE_FIRST_HANDLE);
  int32_t ready = 0;
  ASSERT_TRUE(httptest::waitUntil([&] { return local_player_file_ioctl(slot, LOCAL_FILE_READY_BYTES, &ready) == 0 && ready >= 120000; }))
      << ready;
  ASSERT_GT(120000, kMp3ReadBuffer);
  // The SDK clock is held and moved by the test: 1 ms short of 30 s the walk still waits, at
  // 30 s it gives up.
  sdk_testClock_hold(1);
  std::atomic<bool> done{false};
  Walked stalled;
  std::thread walking([&] {
    stalled = walkSlot(slot, false);
    done = true;
  });
  struct Join {
    std::thread &thread;
    ~Join() {
      sdk_testClock_advance(30000);
      thread.join();
    }
  } join{walking};
  ASSERT_TRUE(httptest::waitUntil([] { return logged("buffer not enough for id3v2 parse!"); })) << libsdktest::LogCapture::all().substr(0, 4000);
  sdk_testClock_advance(29999);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "the walk gave up before 30 s";
  EXPECT_FALSE(logged("read time out!goto ERROR_EXIT"));
  sdk_testClock_advance(1);
  ASSERT_TRUE(httptest::waitUntil([&] { return done.load(); })) << "the walk waits on past 30 s";
  sdk_testClock_hold(0);
  EXPECT_EQ(stalled.result, -1);
  EXPECT_TRUE(logged("read time out!goto ERROR_EXIT"));
  EXPECT_TRUE(logged("local_mp3_probe_parse_id3v2 error!"));
}

}  // namespace
