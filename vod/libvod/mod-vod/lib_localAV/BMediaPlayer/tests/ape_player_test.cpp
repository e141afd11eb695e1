// The APE player over real file slots: files of tools/localav/ape_writer.py play as ffmpeg
// decodes them, one frame per block timed at the frame's start; seeks land on the first frame
// that starts at or after the target; versions, levels and seek tables it cannot play are
// refused; the Broadcom format header comes first after a reset.
#include "audio_player_test_env.h"
#include "local_ape_player.h"

#include <cstring>

namespace {

using namespace mpeg2tstest;

class ApePlayerTest : public audiotest::AudioPlayerTest {
 protected:
  // A stereo 16-bit source of the seconds at 44.1 kHz, written at the level in frames of
  // 9,216 blocks; ffmpeg's decode of it must be the source.
  std::string make(const std::string &name, double seconds, int level) {
    int status = 0;
    raw_ = runCommand(std::string(BMEDIA_FFMPEG) +
                          " -loglevel error -f lavfi -i \"aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.02*(random(0)-0.5)|"
                          "0.3*sin(2*PI*1000*t):s=44100:d=" + std::to_string(seconds) + "\" -f s16le -",
                      &status);
    EXPECT_EQ(status, 0);
    put("/media/" + name + ".raw", raw_);
    const std::string log = runCommand(std::string(HTTP_ACCESS_PYTHON) + " " + shellQuote(BMEDIA_APE_WRITER) + " " +
                                           shellQuote(media(name + ".raw").string()) + " " +
                                           shellQuote(media(name).string()) + " --channels 2 --rate 44100 --level " +
                                           std::to_string(level) + " --frame-blocks 9216 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << log;
    const std::string decoded = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " +
                                               shellQuote(media(name).string()) + " -f s16le -",
                                           &status);
    EXPECT_TRUE(decoded == raw_) << "ffmpeg does not give the source back";
    return slurp(media(name));
  }
  // A source of the format given (u8, s16le, s24le) written with the writer's options; ffmpeg
  // must give the source back in its own width. raw_ is then ffmpeg's 16-bit decode, which the
  // player's blocks are to equal.
  std::string makeWith(const std::string &name, const std::string &format, int channels, int rate, double seconds,
                       const std::string &options) {
    int status = 0;
    std::string exprs = "0.4*sin(2*PI*440*t)+0.02*(random(0)-0.5)";
    if (channels == 2) exprs += "|0.3*sin(2*PI*1000*t)";
    const std::string source = runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -f lavfi -i \"aevalsrc=exprs=" +
                                              exprs + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                                              "\" -f " + format + " -",
                                          &status);
    EXPECT_EQ(status, 0);
    put("/media/" + name + ".raw", source);
    const std::string log = runCommand(std::string(HTTP_ACCESS_PYTHON) + " " + shellQuote(BMEDIA_APE_WRITER) + " " +
                                           shellQuote(media(name + ".raw").string()) + " " +
                                           shellQuote(media(name).string()) + " --channels " +
                                           std::to_string(channels) + " --rate " + std::to_string(rate) + " " +
                                           options + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << log;
    auto decode = [&](const std::string &f) {
      return runCommand(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " + shellQuote(media(name).string()) +
                            " -f " + f + " -",
                        &status);
    };
    EXPECT_TRUE(decode(format) == source) << "ffmpeg does not give the source back";
    raw_ = decode("s16le");
    return slurp(media(name));
  }
  void *create(int h, int info_flag = 0) { return local_ape_player_create(slot(h), work_.data(), kWorkSize, info_flag); }
  std::string raw_;
};

TEST_F(ApePlayerTest, AFilePlaysAsFfmpegDecodesItOneFramePerBlock) {
  const std::string file = make("tone.ape", 1.5, 2000);
  const int h = open("tone.ape");
  ASSERT_EQ(local_ape_player_probe(slot(h), work_.data(), kWorkSize), 0);
  void *player = create(h);
  ASSERT_NE(player, nullptr);
  LocalAvInfo info{};
  ASSERT_EQ(local_ape_player_get_info(player, &info), 0);
  EXPECT_EQ(info.audio_type, LOCAL_AUDIO_STREAM_PCM);
  EXPECT_EQ(info.push_mode, 4);
  EXPECT_EQ(info.audio[0].channels, 2);
  EXPECT_EQ(info.audio[0].sample_rate, 44100);
  EXPECT_EQ(info.audio[0].bits_per_sample, 16);
  EXPECT_EQ(info.duration, 1500u);
  const uint32_t frames = local_ape_player_total_frames(player);
  ASSERT_EQ(frames, (66150u + 9215u) / 9216u);
  std::string pcm;
  for (uint32_t i = 0; i < frames; ++i) {
    LocalMediaBlock *b = local_ape_player_block_getdata(player);
    ASSERT_NE(b, nullptr) << i;
    EXPECT_EQ(b->time, static_cast<uint32_t>(uint64_t{i} * 9216 * 1000 / 44100));
    pcm.append(reinterpret_cast<const char *>(b->data), b->length);
  }
  EXPECT_TRUE(pcm == raw_);
  EXPECT_EQ(local_ape_player_block_getdata(player), nullptr);
  EXPECT_TRUE(logged("getdata failed return ERR"));

  // A seek to a frame's exact start lands on it, one millisecond later on the next frame;
  // beyond the total time nothing changes.
  const uint32_t start = static_cast<uint32_t>(local_ape_player_frame(player, 3)->time);
  ASSERT_EQ(local_ape_player_seekto(player, start), 0);
  EXPECT_EQ(local_ape_player_current_frame(player), 3u);
  LocalMediaBlock *b = local_ape_player_block_getdata(player);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, start);
  EXPECT_EQ(std::memcmp(b->data, raw_.data() + 3 * 9216 * 4, b->length), 0);
  ASSERT_EQ(local_ape_player_seekto(player, start + 1), 0);
  EXPECT_EQ(local_ape_player_current_frame(player), 4u);
  ASSERT_EQ(local_ape_player_seekto(player, 99999), 0);
  EXPECT_EQ(local_ape_player_current_frame(player), 4u);
  EXPECT_TRUE(logged("Time Overflow input=99999"));
  EXPECT_EQ(local_ape_player_setspeed(player, 2), -1);
  ASSERT_EQ(local_ape_player_reset(player), 0);
  EXPECT_EQ(local_ape_player_current_frame(player), 0u);
  local_ape_player_destroy(player);
  // File-information mode fills the information without a frame table.
  void *info_only = create(h, LOCAL_APE_INFO_MODE);
  ASSERT_NE(info_only, nullptr);
  ASSERT_EQ(local_ape_player_get_info(info_only, &info), 0);
  EXPECT_EQ(info.duration, 1500u);
  EXPECT_EQ(local_ape_player_block_getdata(info_only), nullptr);
}

// Files of versions 3950-3980 (the short header before 3980, with a peak level, a seek table
// of more entries than frames and a stored WAV header; 294,912 blocks per frame) and of 8 and
// 24 bits: the blocks carry ffmpeg's 16-bit samples and the track record says 16 bits.
TEST_F(ApePlayerTest, OlderVersionsAndOtherWidthsPlayAsFfmpegDecodesThem) {
  struct Case {
    const char *name, *format;
    int channels, rate;
    double seconds;
    const char *options;
    uint32_t frames, per_frame;
  } cases[] = {
      {"v3950.ape", "s16le", 1, 8000, 38.0, "--version 3950 --level 1000 --seek-elements 3 --wav-header", 2,
       294912},
      {"v3970.ape", "s16le", 2, 22050, 1.0, "--version 3970 --level 2000 --peak-level --seek-elements 8", 1,
       294912},
      {"v3980.ape", "u8", 2, 22050, 1.0, "--version 3980 --bits 8 --level 3000 --frame-blocks 9216", 3, 9216},
      {"v3970s24.ape", "s24le", 1, 22050, 1.0, "--version 3970 --bits 24 --level 2000", 1, 294912},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    makeWith(c.name, c.format, c.channels, c.rate, c.seconds, c.options);
    const int h = open(c.name);
    void *player = create(h);
    ASSERT_NE(player, nullptr);
    LocalAvInfo info{};
    ASSERT_EQ(local_ape_player_get_info(player, &info), 0);
    EXPECT_EQ(info.audio[0].bits_per_sample, 16);
    EXPECT_EQ(info.audio[0].channels, c.channels);
    EXPECT_EQ(info.duration, static_cast<uint32_t>(c.seconds * 1000));
    ASSERT_EQ(local_ape_player_total_frames(player), c.frames);
    std::string pcm;
    for (LocalMediaBlock *b; (b = local_ape_player_block_getdata(player));)
      pcm.append(reinterpret_cast<const char *>(b->data), b->length);
    EXPECT_TRUE(pcm == raw_) << pcm.size() << " " << raw_.size();
    if (c.frames > 1) {
      // A seek to the second frame's start lands on it.
      const uint32_t start = static_cast<uint32_t>(local_ape_player_frame(player, 1)->time);
      ASSERT_EQ(local_ape_player_seekto(player, start), 0);
      LocalMediaBlock *b = local_ape_player_block_getdata(player);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->time, static_cast<uint32_t>(uint64_t{c.per_frame} * 1000 / c.rate));
      const size_t at = size_t{c.per_frame} * 2 * static_cast<size_t>(c.channels);
      ASSERT_LE(at + b->length, raw_.size());
      EXPECT_EQ(b->length, std::min<size_t>(raw_.size() - at, at));
      EXPECT_EQ(std::memcmp(b->data, raw_.data() + at, b->length), 0);
    }
    local_ape_player_destroy(player);
  }
}

TEST_F(ApePlayerTest, FilesItCannotPlayAreRefused) {
  const std::string file = make("base.ape", 0.5, 1000);
  auto with = [&](size_t at, uint16_t v) {
    std::string f = file;
    f[at] = static_cast<char>(v & 0xFF), f[at + 1] = static_cast<char>(v >> 8);
    return f;
  };
  std::string shortTable = file;
  shortTable[16] = 4, shortTable[17] = 0;  // a seek table of one entry for three frames
  struct Case {
    const char *name;
    std::string bytes;
    int probe;
    bool created;
  } cases[] = {
      {"v3949.ape", with(4, 3949), 0, false},
      {"v3991.ape", with(4, 3991), 0, false},
      {"level1500.ape", with(52, 1500), 0, false},
      {"short_table.ape", shortTable, 0, false},
      {"id3.ape", "ID3\x04\x00\x00\x00\x00\x00\x0A" + std::string(10, '\0') + file, -1, false},
      {"same.ape", file, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int h = openBytes(c.name, c.bytes);
    EXPECT_EQ(local_ape_player_probe(slot(h), work_.data(), kWorkSize), c.probe);
    EXPECT_EQ(create(h) != nullptr, c.created);
  }
  EXPECT_TRUE(logged("read header Unsupported file version - 3.94"));
  EXPECT_TRUE(logged("init Incorrect compression level 1500"));
}

// A seek table cut short or missing: the frames past its last entry are found by walking the
// frames, at the positions the full table of the same file gives (shifted by the entries left
// out), and a seek past the table plays what ffmpeg decodes from the full file there.
TEST_F(ApePlayerTest, FramesPastAShortSeekTableAreFoundByWalking) {
  struct Case {
    const char *name;
    const char *format;
    int channels;
    int rate;
    double seconds;
    std::string options;
    uint32_t stored;
    uint32_t blocks;  // per frame
  } cases[] = {
      // Each file a few frames past its table: the writer takes long at the high levels.
      {"cut2_l2000.ape", "s16le", 2, 44100, 0.9, "--level 2000 --frame-blocks 9216", 2, 9216},
      {"cut1_l5000.ape", "s16le", 2, 44100, 0.4, "--level 5000 --frame-blocks 4096", 1, 4096},
      {"none_l1000.ape", "s16le", 1, 22050, 1.0, "--level 1000 --frame-blocks 3000", 0, 3000},
      {"cut3_l3000_24.ape", "s24le", 2, 32000, 1.0, "--level 3000 --bits 24 --frame-blocks 5000", 3, 5000},
      {"cut1_v3970.ape", "s16le", 1, 8000, 40.0, "--level 1000 --version 3970", 1, 294912},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string full = std::string("full_") + c.name;
    makeWith(full, c.format, c.channels, c.rate, c.seconds, c.options);
    const std::string reference = raw_;
    int status = 0;
    const std::string log = runCommand(std::string(HTTP_ACCESS_PYTHON) + " " + shellQuote(BMEDIA_APE_WRITER) + " " +
                                           shellQuote(media(full + ".raw").string()) + " " +
                                           shellQuote(media(c.name).string()) + " --channels " +
                                           std::to_string(c.channels) + " --rate " + std::to_string(c.rate) + " " +
                                           c.options + " --stored-seek-entries " + std::to_string(c.stored) +
                                           " 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << log;
    const int hf = open(full), hc = open(c.name);
    std::vector<uint8_t> second(kWorkSize);
    void *whole = local_ape_player_create(slot(hf), second.data(), kWorkSize, 0);
    ASSERT_NE(whole, nullptr);
    void *cut = create(hc);
    ASSERT_NE(cut, nullptr);
    const uint32_t frames = local_ape_player_total_frames(whole);
    ASSERT_GT(frames, std::max<uint32_t>(c.stored, 1));
    ASSERT_EQ(local_ape_player_total_frames(cut), frames);
    // Below 3980 the cut file's header holds the entry count (flag 0x10): four bytes more.
    const bool counted = c.options.find("--version 39") != std::string::npos;
    const uint64_t shift = 4ull * (frames - c.stored) - (counted ? 4 : 0);
    for (uint32_t i = 0; i < frames; ++i) {
      SCOPED_TRACE(i);
      const LocalApeFrame *a = local_ape_player_frame(whole, i), *b = local_ape_player_frame(cut, i);
      EXPECT_EQ(b->offset + shift, a->offset);
      EXPECT_EQ(b->skip, a->skip);
      EXPECT_EQ(b->size, a->size);
      EXPECT_EQ(b->blocks, a->blocks);
      EXPECT_EQ(b->time, a->time);
    }
    EXPECT_TRUE(logged("walking the rest"));
    // From the first frame past the table to the end, after a seek to it.
    const uint32_t first = std::max<uint32_t>(c.stored, 1);
    ASSERT_EQ(local_ape_player_seekto(cut, static_cast<uint32_t>(local_ape_player_frame(cut, first)->time)), 0);
    ASSERT_EQ(local_ape_player_current_frame(cut), first);
    std::string pcm;
    for (uint32_t i = first; i < frames; ++i) {
      LocalMediaBlock *blk = local_ape_player_block_getdata(cut);
      ASSERT_NE(blk, nullptr) << i;
      pcm.append(reinterpret_cast<const char *>(blk->data), blk->length);
    }
    const size_t from = size_t{first} * c.blocks * 2 * static_cast<size_t>(c.channels);
    ASSERT_LT(from, reference.size());
    EXPECT_TRUE(pcm == reference.substr(from)) << pcm.size() << " " << reference.size() - from;
    local_player_file_close(hf);
    local_player_file_close(hc);
  }
}

// A cut table whose walk finds no frame (frame 2's bytes damaged) fails create, in bounded time.
TEST_F(ApePlayerTest, AWalkThatFindsNoFrameFailsCreate) {
  makeWith("damaged_full.ape", "s16le", 2, 44100, 1.0, "--level 2000 --frame-blocks 9216");
  int status = 0;
  const std::string log = runCommand(std::string(HTTP_ACCESS_PYTHON) + " " + shellQuote(BMEDIA_APE_WRITER) + " " +
                                         shellQuote(media("damaged_full.ape.raw").string()) + " " +
                                         shellQuote(media("damaged_cut.ape").string()) +
                                         " --channels 2 --rate 44100 --level 2000 --frame-blocks 9216"
                                         " --stored-seek-entries 1 2>&1",
                                     &status);
  ASSERT_EQ(status, 0) << log;
  const int hf = open("damaged_full.ape");
  void *whole = create(hf);
  ASSERT_NE(whole, nullptr);
  const LocalApeFrame frame2 = *local_ape_player_frame(whole, 2);
  const uint64_t shift = 4ull * (local_ape_player_total_frames(whole) - 1);
  std::string bytes = slurp(media("damaged_cut.ape"));
  for (uint64_t i = frame2.offset - shift; i < frame2.offset - shift + 64; ++i) bytes[i] = static_cast<char>(0x5A ^ i);
  const int h = openBytes("damaged.ape", bytes);
  EXPECT_EQ(create(h), nullptr);
  EXPECT_TRUE(logged("no frame 2 behind offset"));
  EXPECT_TRUE(logged("frames past the seek table not found"));
}

// An ID3v1 tag: v1.1 (a zero at 125 and the track at 126) or v1.0 (30 comment bytes).
std::string id3v1(const std::string &title, bool v11, uint8_t genre) {
  std::string t = "TAG";
  auto put = [&](const std::string &v, size_t n) { t += v.substr(0, n) + std::string(n - std::min(n, v.size()), '\0'); };
  put(title, 30), put("The Artist", 30), put("An Album", 30), put("1999", 4);
  if (v11) put("a comment", 28), t += '\0', t += '\x07';
  else put(std::string(30, 'c'), 30);
  t += static_cast<char>(genre);
  return t;
}
// An APE tag (version 2000, items in UTF-8) of key/value items, footer last.
std::string apeTag(const std::vector<std::pair<std::string, std::string>> &items) {
  auto le = [](uint32_t v) {
    std::string o(4, '\0');
    for (int i = 0; i < 4; ++i) o[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return o;
  };
  std::string body;
  for (const auto &[k, v] : items) body += le(static_cast<uint32_t>(v.size())) + le(0) + k + '\0' + v;
  return body + "APETAGEX" + le(2000) + le(static_cast<uint32_t>(body.size() + 32)) +
         le(static_cast<uint32_t>(items.size())) + le(0) + std::string(8, '\0');
}

TEST_F(ApePlayerTest, TagsAtTheEndFillTheTextFields) {
  const std::string file = make("tagged.ape", 0.5, 1000);
  const std::string ape = apeTag({{"Artist", "APE Artist"}, {"Title", "APE Title"}, {"Track", "5"},
                                  {"artist", "wrong case"}, {"Genre", "Ambient"}, {"Comment", "An APE comment"}});
  struct Case {
    const char *name;
    std::string tail;
    const char *title, *artist, *genre, *comment;
    int track;
  } cases[] = {
      {"v11.ape", id3v1("Song", true, 147), "Song", "The Artist", "SynthPop", "a comment", 7},
      {"v10.ape", id3v1("Song", false, 200), "Song", "The Artist", "", "ccccccccccccccccccccccccccccc", 0},
      {"ape.ape", ape, "APE Title", "APE Artist", "Ambient", "An APE comment", 5},
      {"both.ape", ape + id3v1("Song", true, 0), "Song", "The Artist", "Blues", "a comment", 7},
      {"none.ape", "", "", "", "", "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int h = openBytes(c.name, file + c.tail);
    void *player = create(h);
    ASSERT_NE(player, nullptr);
    LocalAvInfo info{};
    ASSERT_EQ(local_ape_player_get_info(player, &info), 0);
    EXPECT_STREQ(info.audio[0].title, c.title);
    EXPECT_STREQ(info.audio[0].artist, c.artist);
    EXPECT_STREQ(info.audio[0].genre, c.genre);
    EXPECT_STREQ(info.audio[0].comment, c.comment);
    EXPECT_EQ(info.audio[0].track_number, c.track);
    // The tags change nothing of the samples.
    std::string pcm;
    for (LocalMediaBlock *b; (b = local_ape_player_block_getdata(player));)
      pcm.append(reinterpret_cast<const char *>(b->data), b->length);
    EXPECT_TRUE(pcm == raw_);
  }
}

class ApeBroadcomTest : public ApePlayerTest {
 protected:
  std::string config() const override { return "system-info-soc-type = BCM7405\n"; }
};

TEST_F(ApeBroadcomTest, TheFormatHeaderComesFirstAfterReset) {
  make("b.ape", 0.5, 2000);
  void *player = create(open("b.ape"));
  ASSERT_NE(player, nullptr);
  local_ape_player_reset(player);
  LocalMediaBlock *b = local_ape_player_block_getdata(player);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 0xFFFFFFFFu);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), 4), "RIFF");
  b = local_ape_player_block_getdata(player);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 0u);
  EXPECT_GT(b->length, 0u);
}

}  // namespace
