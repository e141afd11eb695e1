// The MP3 player over real file slots: ffmpeg-made CBR and VBR files whose media information
// must equal ffprobe's and whose compressed blocks must be exactly the frames an independent
// frame walker finds; starts behind zeros, junk, tags and RIFF chunks; indexed, proportional and
// buffered seeks; pictures; the software decoding mode through a recording decoder glue.
#include "../src/local_mp3_internal.h"
#include "datastream.h"
#include "audio_player_test_env.h"
#include "local_mp3_player.h"

#include <random>

namespace {

using namespace mpeg2tstest;
constexpr int kCompressed = 0x300;   // the first player instance
// Asks for software decoding in the tests below; create refuses it while no decoder glue is set.
constexpr int kSecondInstance = 0x301;

// A frame of an MPEG audio stream as the test reads headers: Layer III only, by the ISO
// formulas (MPEG-1: 144 x bitrate / rate; MPEG-2 and 2.5: 72 x bitrate / rate; plus padding).
struct Frame {
  uint64_t offset;
  uint32_t length;
};
// Gives the length of the whole frame, header included, or 0 when the bytes are no Layer III
// header. The division truncates before the padding byte is added: 128 kbit/s at 44,100 Hz is 144
// x 128,000 / 44,100 = 417, or 418 with padding; MPEG-2 at 64 kbit/s and 24,000 Hz is 72 x 64,000
// / 24,000 = 192. Three bytes of p are read, so the caller checks the room.
int layer3Length(const uint8_t *p, uint32_t *rate_out = nullptr) {
  static const int kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  // Rows follow the header's two version bits: 0 is MPEG-2.5, 1 is reserved, 2 is MPEG-2 and 3 is
  // MPEG-1.
  static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, bi = p[2] >> 4, ri = (p[2] >> 2) & 3;
  // These refusals also protect the lookups: version 1 would divide by a rate of 0, and rate index
  // 3 would read past its row.
  if (version == 1 || layer != 1 || bi == 0 || bi == 15 || ri == 3) return 0;
  const int rate = kRates[version][ri];
  const int bitrate = (version == 3 ? kMpeg1 : kMpeg2)[bi] * 1000;
  if (rate_out) *rate_out = static_cast<uint32_t>(rate);
  return (version == 3 ? 144 : 72) * bitrate / rate + ((p[2] >> 1) & 1);
}
// Moves one byte at a time until a header fits, then jumps by whole frames. A single header is
// enough to be taken as a frame, so start it where no tag or picture bytes can imitate one. A last
// frame cut by the end of the data is still listed, with its full length.
std::vector<Frame> walkFrames(const std::string &file, uint64_t from) {
  std::vector<Frame> frames;
  const auto *p = reinterpret_cast<const uint8_t *>(file.data());
  for (uint64_t at = from; at + 4 <= file.size();) {
    const int n = layer3Length(p + at);
    if (n <= 0) {
      ++at;
      continue;
    }
    frames.push_back({at, static_cast<uint32_t>(n)});
    at += static_cast<uint64_t>(n);
  }
  return frames;
}

// A decoder glue that records what it is handed and answers PCM of 4,608 bytes a frame, whose
// first bytes are the input's length; -1 when the input holds fewer whole frames than asked.
struct RecordingMp3DecoderDouble {
  // The glue is a table of plain functions without a context of its own, so the record sits in
  // function statics. It outlives a test and has to be cleared between them.
  static std::vector<std::string> &inputs() {
    static std::vector<std::string> v;
    return v;
  }
  // Opens minus finishes: 1 while a player holds a decoder, 0 once it has given it back.
  static int &opened() {
    static int n = 0;
    return n;
  }
  static void *open(void *memory) {
    ++opened();
    return memory;
  }
  static void finish(void *) { --opened(); }
  static int decode(void *, const uint8_t *input, int length, uint8_t *output, uint32_t *output_size, uint16_t frames) {
    // Recorded before the frames are checked, so a refused call shows up in inputs() too.
    inputs().emplace_back(reinterpret_cast<const char *>(input), static_cast<size_t>(length));
    int at = 0;
    for (int i = 0; i < frames; ++i) {
      // Four bytes must remain before a header is read. A failure returns before the output or its
      // size is touched.
      const int n = at + 4 <= length ? layer3Length(input + at) : 0;
      if (n <= 0 || at + n > length) return -1;
      at += n;
    }
    // Output is appended at the size passed in, and the result is the new total rather than the
    // bytes of this call alone.
    std::memset(output + *output_size, 0, 4608u * frames);
    std::memcpy(output + *output_size, &length, sizeof length);
    *output_size += 4608u * frames;
    return static_cast<int>(*output_size);
  }
  static const LocalMp3DecoderGlue *glue() {
    // Static, so the table stays valid for as long as a player keeps the pointer.
    static const LocalMp3DecoderGlue g{open, finish, decode};
    return &g;
  }
};

// The decoder glue double is removed after each test; the tone options name the MP3 encoder.
class Mp3PlayerTest : public audiotest::AudioPlayerTest {
 protected:
  void TearDown() override {
    local_mp3_player_set_decoder_glue(nullptr);
    RecordingMp3DecoderDouble::inputs().clear();
    AudioPlayerTest::TearDown();
  }
  std::string tone(const std::string &name, double seconds, int rate, int channels, const std::string &options) {
    // Without an ID3v2 tag the first frame stands at offset 0, which lets the tests walk these
    // files from their start.
    return AudioPlayerTest::tone(name, seconds, rate, channels, "-c:a libmp3lame " + options + " -id3v2_version 0 -f mp3");
  }
  // The probe and create as the local player runs them over one work area.
  void *probeAndCreate(int h, int info_flag = kCompressed, uint32_t size = kWorkSize) {
    if (local_mp3_player_probe(slot(h), work_.data(), size) != 0) return nullptr;
    return local_mp3_player_create(slot(h), work_.data(), size, info_flag);
  }
  static LocalAvInfo infoOf(void *player) {
    LocalAvInfo info{};
    EXPECT_EQ(local_mp3_player_get_info(player, &info), 0);
    return info;
  }
  struct Block {
    std::string data;
    uint32_t time;
  };
  // Copies each block's bytes, so the comparisons do not depend on the player's buffer after the
  // next call. The limit ends the loop even if the player never runs dry. Null ends it too, so a
  // network source must be fully downloaded first: there null can also mean that data is still on
  // its way.
  static std::vector<Block> drain(void *player, int limit = 100000) {
    std::vector<Block> blocks;
    for (int i = 0; i < limit; ++i) {
      LocalMediaBlock *b = local_mp3_player_block_getdata(player);
      if (!b) break;
      blocks.push_back({std::string(reinterpret_cast<const char *>(b->data), b->length), b->time});
    }
    return blocks;
  }
};

TEST_F(Mp3PlayerTest, MediaInformationEqualsFfprobesAndTheDurationCountsWholeMillisecondsPerFrame) {
  struct Case {
    const char *name;
    int rate, channels;
    const char *options;
    bool info_frame;  // the first frame is an information frame, which ffprobe does not count
    // Offset 36 is the 4-byte header plus the 32 bytes of side information of an MPEG-1 stereo
    // frame. MPEG-2 mono has 9 such bytes, which puts the mark at 13.
    bool xing;        // ... and its "Xing" sits at offset 36, where the player reads it
    // Samples x 1,000 / rate, cut to whole milliseconds: 1,152 at 44,100 Hz and 576 at 22,050 Hz
    // both give 26.12, so 26; 576 at 24,000 Hz gives exactly 24.
    int ms_per_frame;
  } cases[] = {
      {"cbr.mp3", 44100, 2, "-b:a 128k -write_xing 0", false, false, 26},
      {"vbr.mp3", 44100, 2, "-q:a 2 -write_xing 1", true, true, 26},
      {"mono_xing.mp3", 22050, 1, "-q:a 4 -write_xing 1", true, false, 26},  // Xing elsewhere: CBR
      {"mpeg2.mp3", 24000, 2, "-b:a 64k -write_xing 1", true, false, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = tone(c.name, 3, c.rate, c.channels, c.options);
    const std::vector<Frame> frames = walkFrames(file, 0);
    auto probe = ffprobe(c.name);
    const int h = open(c.name);
    void *p = probeAndCreate(h);
    ASSERT_NE(p, nullptr) << libsdktest::LogCapture::all().substr(0, 2000);
    const LocalAvInfo info = infoOf(p);
    const LocalAvAudio &a = info.audio[0];
    EXPECT_EQ(info.audio_type, 3);
    EXPECT_EQ(info.push_mode, 4);
    EXPECT_EQ(info.audio_num, 1);
    EXPECT_STREQ(a.codec_name, "MP3");
    EXPECT_EQ(a.sample_rate, std::stoi(probe["sample_rate"]));
    EXPECT_EQ(a.channels, std::stoi(probe["channels"]));
    EXPECT_EQ(a.bits_per_sample, 16);
    // The bitrate is the first frame's, which is the stream's for CBR.
    if (std::string(c.options).find("-b:a") != std::string::npos) {
      // The player gives kbit/s and ffprobe gives bit/s.
      EXPECT_EQ(a.bit_rate * 1000, std::stoi(probe["bit_rate"]));
    }
    const uint32_t packets = static_cast<uint32_t>(std::stoul(probe["nb_read_packets"]));
    // The count comes from walking the file, so an information frame is included; ffprobe's packet
    // count is then one lower.
    EXPECT_EQ(local_mp3_player_total_frames(p), frames.size());
    EXPECT_EQ(local_mp3_player_total_frames(p), packets + (c.info_frame ? 1 : 0));
    EXPECT_EQ(info.duration, static_cast<uint32_t>(c.ms_per_frame) * frames.size());
    EXPECT_EQ(local_mp3_player_data_start(p), frames.front().offset);
    // The second player below is built in the same work area, so this one is ended first.
    local_mp3_player_destroy(p);
    local_player_file_close(h);

    // For file information only, the Xing count stands (ffprobe's), else the bitrate rules.
    const int i = open(c.name);
    void *q = probeAndCreate(i, LOCAL_INFO_FLAG_FILE_INFO);
    ASSERT_NE(q, nullptr);
    // Bytes x 8 / kbit/s gives milliseconds: 48,000 bytes at 128 kbit/s last 3,000 ms. With the
    // Xing count the duration covers ffprobe's packets, without the information frame.
    if (c.xing)
      EXPECT_EQ(infoOf(q).duration, static_cast<uint32_t>(c.ms_per_frame) * packets);
    else
      EXPECT_EQ(infoOf(q).duration, (file.size() - frames.front().offset) * 8 / static_cast<uint32_t>(a.bit_rate));
    local_player_file_close(i);
  }
}

TEST_F(Mp3PlayerTest, CompressedBlocksAreExactlyTheFilesFramesWithTheirTimes) {
  for (const char *options : {"-b:a 128k -write_xing 0", "-q:a 2 -write_xing 1"}) {
    SCOPED_TRACE(options);
    const std::string file = tone("a.mp3", 2, 44100, 2, options);
    const std::vector<Frame> frames = walkFrames(file, 0);
    // The variable-bitrate file is the one made with -q:a; it selects the time formula below.
    const bool vbr = std::string(options).find("-q:a") != std::string::npos;
    const int h = open("a.mp3");
    void *p = probeAndCreate(h);
    ASSERT_NE(p, nullptr);
    const std::vector<Block> blocks = drain(p);
    ASSERT_EQ(blocks.size(), frames.size());
    uint64_t delivered = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
      ASSERT_EQ(blocks[k].data, file.substr(frames[k].offset, frames[k].length)) << k;
      // Variable bitrate goes by the frame number: frame 100 is at 100 x 1,152,000 / 44,100 =
      // 2,612 ms. Constant bitrate goes by the bytes already delivered: behind a first frame of
      // 417 bytes, 417 x 1,152,000 / 44,100 = 10,893, and / 417 gives 26 ms. The order of the
      // divisions matters, since each one truncates.
      const uint64_t expected = vbr ? k * 1000 * 1152 / 44100 : delivered * 1000 * 1152 / 44100 / frames[0].length;
      EXPECT_EQ(blocks[k].time, expected) << k;
      // Added after the comparison, because a block's time is that of its start.
      delivered += frames[k].length;
    }
    // Once the last block is out, the player reports through this request that it has no more
    // data.
    int32_t noData = 0;
    local_mp3_player_ioctl(p, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &noData);
    EXPECT_EQ(noData, 1);
    EXPECT_EQ(filePosition(h), file.size());
    // reset starts again at the first frame.
    EXPECT_EQ(local_mp3_player_reset(p), 0);
    LocalMediaBlock *b = local_mp3_player_block_getdata(p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->length), file.substr(frames[0].offset, frames[0].length));
    EXPECT_EQ(b->time, 0u);
    // Not a yes or no here: it holds 26, the whole milliseconds of one frame at 44,100 Hz.
    EXPECT_EQ(b->key_frame, 26);
    local_player_file_close(h);
  }
}

TEST_F(Mp3PlayerTest, StartsBehindZerosJunkTagsAndRiffChunks) {
  const std::string audio = tone("plain.mp3", 1, 44100, 2, "-b:a 128k -write_xing 0");
  const std::vector<Frame> frames = walkFrames(audio, 0);
  // RIFF sizes are little-endian: 16 becomes the bytes 10 00 00 00.
  auto le32 = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // The length is passed explicitly, as the bytes contain zeros at which a plain C string would
  // end.
  const std::string fmt = "fmt " + le32(16) + std::string("\x55\x00\x02\x00\x44\xac\x00\x00\x00\xfa\x00\x00\x01\x00\x00\x00", 16);
  const std::string fact = "fact" + le32(4) + le32(44100);
  // The RIFF size counts the four letters of "WAVE" and the chunks, but not its own eight bytes.
  auto riff = [&](const std::string &chunks) { return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; };
  const std::string one = audio.substr(0, frames[0].length);
  // A tag of padding with nothing behind it, and a lone frame header.
  const std::string emptyTag = std::string("ID3\x03\0\0\0\0\0\x20", 10) + std::string(32, '\0');
  struct Case {
    const char *name;
    std::string bytes;
    // The probe may accept what create later refuses, so the two results are listed apart. Junk of
    // 10,240 bytes is still searched through, while 70,000 bytes already fail the probe.
    bool probe, create;
    // For the WAV file this is 12 bytes of RIFF header, 24 of "fmt ", 12 of "fact" and 8 of "data"
    // header: 56.
    uint64_t start;
    const char *log = nullptr;  // of the refusal
  } cases[] = {
      {"zeros.mp3", std::string(1000, '\0') + audio, true, true, 1000},
      {"junk.mp3", std::string(10240, '\x55') + audio, true, true, 10240},
      {"far_junk.mp3", std::string(70000, '\x55') + audio, false, false, 0},
      {"fact.wav", riff(fmt + fact + "data" + le32(static_cast<uint32_t>(audio.size())) + audio), true, true,
       12 + fmt.size() + fact.size() + 8},
      {"single.wav", riff(fmt + "data" + le32(static_cast<uint32_t>(one.size())) + one), true, false, 0,
       "Mp3 Type not know for riff mp3"},
      {"empty_tag.mp3", emptyTag + std::string(100, '\x55'), true, false, 0, "local_mp3_probe_parse_id3v2 error!"},
      {"header.mp3", audio.substr(0, 4), true, false, 0, "Can not find valid data frame"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    libsdktest::LogCapture::clear();
    const int h = openBytes(c.name, c.bytes);
    EXPECT_EQ(local_mp3_player_probe(slot(h), work_.data(), kWorkSize) == 0, c.probe);
    if (!c.probe) continue;
    void *p = local_mp3_player_create(slot(h), work_.data(), kWorkSize, kCompressed);
    EXPECT_EQ(p != nullptr, c.create);
    if (c.log) { EXPECT_TRUE(logged(c.log)) << c.log; }
    // A frame that was never found is no failure of create's analysis.
    if (!c.create) { EXPECT_EQ(logged("create failed"), std::string_view(c.name) != "header.mp3"); }
    if (!p) continue;
    EXPECT_EQ(local_mp3_player_data_start(p), c.start);
    // Whatever stands before the audio must add no frame and cost none, so the count is that of
    // the plain file.
    EXPECT_EQ(local_mp3_player_total_frames(p), frames.size());
    const std::vector<Block> blocks = drain(p);
    ASSERT_EQ(blocks.size(), frames.size());
    EXPECT_EQ(blocks.back().data, audio.substr(frames.back().offset, frames.back().length));
  }
}

TEST_F(Mp3PlayerTest, TagTextsAndThreeOfFourPicturesAreServed) {
  tone("audio.mp3", 1, 44100, 2, "-b:a 128k -write_xing 0");
  std::string inputs = "-i " + shellQuote(media("audio.mp3").string()), maps = "-map 0";
  std::vector<std::string> covers;
  const char *colours[] = {"red", "green", "blue", "white"};
  for (int i = 0; i < 4; ++i) {
    // Widths of 16, 32, 48 and 64 pixels and different colours make the four files differ, so a
    // mixed-up picture would be noticed.
    covers.push_back(ffmpeg(std::string(colours[i]) + ".jpg", std::string("-f lavfi -i color=c=") + colours[i] +
                                                                ":s=" + std::to_string(16 * (i + 1)) + "x16 -frames:v 1"));
    inputs += " -i " + shellQuote(media(std::string(colours[i]) + ".jpg").string());
    // Input 0 is the audio, so picture i is input i + 1.
    maps += " -map " + std::to_string(i + 1);
  }
  // Stream copy keeps the JPEG bytes as they are, which is what allows the comparison with covers
  // byte by byte.
  const std::string file = ffmpeg("tagged.mp3", inputs + " " + maps +
                                                    " -c copy -disposition:v attached_pic -write_xing 0 -id3v2_version 3 "
                                                    "-metadata title=Tone -metadata artist=Box -f mp3");
  const int h = open("tagged.mp3");
  void *p = probeAndCreate(h);
  ASSERT_NE(p, nullptr) << libsdktest::LogCapture::all().substr(0, 2000);
  const LocalAvInfo info = infoOf(p);
  EXPECT_STREQ(info.audio[0].title, "Tone");
  EXPECT_STREQ(info.audio[0].artist, "Box");
  EXPECT_EQ(info.audio[0].cover_count, 3);
  // The audio lies at the end of the file. The walk starts its length back from there, because tag
  // and picture bytes could look like frame headers.
  EXPECT_EQ(local_mp3_player_data_start(p), walkFrames(file, file.size() - slurp(media("audio.mp3")).size()).front().offset);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    DataStream *stream = DataStream_new(4096);
    // The request carries the picture's index and the stream to fill; its size starts at 0 and is
    // filled in by the call.
    LocalMp3PictureRequest req{i, 0, stream};
    const int result = local_mp3_player_ioctl(p, LOCAL_IOCTL_GET_COVER, &req);
    if (i < 3) {
      ASSERT_EQ(result, 0);
      std::string got(static_cast<size_t>(DataStream_getDataSize(stream)), '\0');
      DataStream_read(stream, got.data(), static_cast<long>(got.size()));
      EXPECT_EQ(got, covers[i]);
      EXPECT_EQ(req.size, static_cast<int32_t>(covers[i].size()));
    } else {
      // The fourth picture is in the file, but the player holds three, so its index is refused.
      EXPECT_EQ(result, -1);
    }
    DataStream_delete(stream);
  }
  // Serving a picture leaves the delivery where it was.
  LocalMediaBlock *b = local_mp3_player_block_getdata(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 0u);
}

TEST_F(Mp3PlayerTest, IndexedSeeksStartAtTheLastFrameAtOrBeforeTheTarget) {
  const std::string file = tone("seek.mp3", 30, 44100, 2, "-b:a 128k -write_xing 0");
  const std::vector<Frame> frames = walkFrames(file, 0);
  const int h = open("seek.mp3");
  void *p = probeAndCreate(h);
  ASSERT_NE(p, nullptr);
  const uint32_t total = infoOf(p).duration;
  // A fixed seed, so a failing target comes back on the next run.
  std::mt19937 random(7);
  for (int i = 0; i < 20; ++i) {
    // The total itself is a valid target and stays inside frames. Durations count 26 ms a frame
    // while a frame really lasts 26.12: 1,149 frames make 29,874 ms, which is frame 1,143.
    const uint32_t t = std::uniform_int_distribution<uint32_t>(0, total)(random);
    SCOPED_TRACE(t);
    ASSERT_EQ(local_mp3_player_seekto(p, t), 0);
    // Target in samples divided by a frame's samples, with 1,152,000 = 1,152 x 1,000: 1,000 ms
    // gives 38.28, so frame 38, which starts at 992 ms.
    const size_t k = static_cast<size_t>(static_cast<uint64_t>(t) * 44100 / 1152000);
    EXPECT_EQ(local_mp3_player_position(p), frames[k].offset);
    // The file slot must have moved as well as the player's own position, or the next read would
    // come from the old place.
    EXPECT_EQ(filePosition(h), frames[k].offset);
    LocalMediaBlock *b = local_mp3_player_block_getdata(p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->length), file.substr(frames[k].offset, frames[k].length));
    // Constant-bitrate times go by the bytes before the frame and the first frame's size.
    EXPECT_EQ(b->time, (frames[k].offset - frames[0].offset) * 1000 * 1152 / 44100 / frames[0].length);
  }
  // Beyond the total time: 0 and nothing moves.
  const uint64_t before = local_mp3_player_position(p);
  EXPECT_EQ(local_mp3_player_seekto(p, total + 1), 0);
  EXPECT_EQ(local_mp3_player_position(p), before);
  EXPECT_EQ(local_mp3_player_setspeed(p, 1), -1);
  EXPECT_EQ(local_mp3_player_setspeed(p, 2), -1);
}

TEST_F(Mp3PlayerTest, AFullIndexRefusesSeeksBehindItsLastEntry) {
  // One 320 kbit/s frame before 32 kbit/s ones: the first frame's size underestimates the frame
  // count, so a ten-entry index fills before the end.
  const std::string big = tone("big.mp3", 1, 44100, 1, "-b:a 320k -write_xing 0");
  const std::string small = tone("small.mp3", 6, 44100, 1, "-b:a 32k -write_xing 0");
  const std::vector<Frame> bigFrames = walkFrames(big, 0), smallFrames = walkFrames(small, 0);
  std::string file = big.substr(0, bigFrames[0].length);
  // Copies whole frames only, so the joined file has no bytes between them.
  for (const Frame &f : smallFrames) file += small.substr(f.offset, f.length);
  const int h = openBytes("mixed.mp3", file);
  // The buffers of compressed mode behind the record; a block without room for one index entry
  // is refused.
  const uint32_t fixed = static_cast<uint32_t>(((sizeof(LocalMp3Player) + 15) & ~size_t{15}) + LOCAL_MP3_READ_BUFFER +
                                               LOCAL_MP3_PENDING_BUFFER + LOCAL_MP3_BLOCK_BUFFER + LOCAL_MP3_PICTURE_BUFFER);
  // An index entry takes 12 bytes, so 11 spare bytes hold none, and 10 x 12 below hold exactly
  // ten.
  EXPECT_EQ(local_mp3_player_create(slot(h), work_.data(), fixed + 11, kCompressed), nullptr);
  EXPECT_TRUE(logged("too small"));
  void *p = local_mp3_player_create(slot(h), work_.data(), fixed + 10 * 12, kCompressed);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(logged("Idx Buff Not Enough"));
  const std::vector<Frame> frames = walkFrames(file, 0);
  // Counting goes on after the index is full, so the total and the duration still cover the whole
  // file.
  EXPECT_EQ(local_mp3_player_total_frames(p), frames.size());
  ASSERT_EQ(local_mp3_player_seekto(p, 500), 0);
  const uint64_t at = local_mp3_player_position(p);
  // The target is within the duration but behind the last entry. The refusal must leave both the
  // player and the file where the seek to 500 ms put them.
  EXPECT_EQ(local_mp3_player_seekto(p, infoOf(p).duration - 100), -1);
  EXPECT_EQ(local_mp3_player_position(p), at);
  EXPECT_EQ(filePosition(h), at);
}

TEST_F(Mp3PlayerTest, TwentyMebibytesSwitchToProportionalSeeks) {
  const std::string audio = tone("unit.mp3", 1, 44100, 2, "-b:a 128k -write_xing 0");
  const std::vector<Frame> unit = walkFrames(audio, 0);
  // 417 bytes is the unpadded frame at 128 kbit/s. Repeating that one frame puts every frame start
  // at a multiple of 417, so the expected positions can be calculated.
  const auto unpadded = std::find_if(unit.begin(), unit.end(), [](const Frame &f) { return f.length == 417; });
  ASSERT_NE(unpadded, unit.end());
  const std::string frame = audio.substr(unpadded->offset, unpadded->length);
  // One byte below 20 x 1,024 x 1,024 and exactly on it: the smaller file is still indexed, the
  // larger is not.
  for (uint64_t length : {20971519ull, 20971520ull}) {
    SCOPED_TRACE(length);
    std::string file;
    file.reserve(length);
    while (file.size() + frame.size() <= length) file += frame;
    const uint64_t count = file.size() / frame.size();
    // The zeros fill up the rest, which is shorter than a frame, to reach the exact length without
    // adding a frame.
    file.resize(length, '\0');
    const int h = openBytes("long.mp3", file);
    void *p = probeAndCreate(h);
    ASSERT_NE(p, nullptr);
    const uint32_t duration = infoOf(p).duration;
    if (length < LOCAL_MP3_INDEX_LIMIT) {
      EXPECT_EQ(local_mp3_player_total_frames(p), count);
      EXPECT_EQ(duration, 26u * count);
    } else {
      EXPECT_EQ(local_mp3_player_total_frames(p), 0u);
      // No frames are counted at this size, so the time comes from the bitrate: 20,971,520 x 8 /
      // 128 = 1,310,720 ms.
      EXPECT_EQ(duration, length * 8 / 128);
      // A proportional seek lands on the first frame behind its share of the length.
      const uint32_t t = duration / 3;
      ASSERT_EQ(local_mp3_player_seekto(p, t), 0);
      const uint64_t target = length * t / duration;
      // Rounds up to the next frame start. Here t is 436,906 and the target 6,990,496, so the
      // frame at 16,764 x 417 = 6,990,588 is expected.
      const uint64_t expected = (target + frame.size() - 1) / frame.size() * frame.size();
      EXPECT_EQ(local_mp3_player_position(p), expected);
      LocalMediaBlock *b = local_mp3_player_block_getdata(p);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->length), frame);
      EXPECT_EQ(b->time, expected * 1000 * 1152 / 44100 / frame.size());
    }
    local_player_file_close(h);
  }
}

TEST_F(Mp3PlayerTest, FrameSearchAfterABufferedSeek) {
  const std::string audio = tone("a.mp3", 2, 44100, 2, "-b:a 128k -write_xing 0");
  // A local file caches nothing for the search: -1 and the position unchanged.
  const int h = open("a.mp3");
  void *p = probeAndCreate(h);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(local_mp3_player_seekto_buffered(p, 1000, 1), 0);
  const uint64_t at = local_mp3_player_position(p);
  // The buffered seek goes to the plain byte share of the time and does not align to a frame; that
  // is left to the frame search.
  EXPECT_EQ(at, local_mp3_player_data_start(p) + (audio.size() - local_mp3_player_data_start(p)) * 1000 / infoOf(p).duration);
  EXPECT_EQ(local_mp3_player_seek_iframe_pos(p), -1);
  EXPECT_EQ(local_mp3_player_position(p), at);
  // Beyond the total time this seek answers -1, unlike local_mp3_player_seekto, which answers 0;
  // neither of them moves.
  EXPECT_EQ(local_mp3_player_seekto_buffered(p, infoOf(p).duration + 1, 1), -1);
  EXPECT_EQ(local_mp3_player_position(p), at);
  local_player_file_close(h);
}

class Mp3PlayerHttp : public Mp3PlayerTest {
 protected:
  void SetUp() override {
    Mp3PlayerTest::SetUp();
    serve();
  }
  // Polls until the slot reports the file complete, and gives up with false after 60 seconds. The
  // steady clock keeps the deadline free of changes to the system time.
  static bool downloaded(int h) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
      // Set to 0 again in each round, so a request that fills in nothing counts as not complete.
      int32_t done = 0;
      local_player_file_ioctl(h, LOCAL_FILE_COMPLETE, &done);
      if (done == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(Mp3PlayerHttp, ANetworkSourceTakesTheFirstFramesBitrateAndDeliversEveryFrame) {
  const std::string file = tone("net.mp3", 3, 44100, 2, "-q:a 2 -write_xing 1");
  spill(dir_ / "srv" / "net.mp3", file);
  const std::vector<Frame> frames = walkFrames(file, 0);
  // Pacing keeps the download running while the player is created and read.
  const int h = openUrl("/file/net.mp3?pace=1&piece=2048");
  void *p = probeAndCreate(h);
  ASSERT_NE(p, nullptr) << libsdktest::LogCapture::all().substr(0, 3000);
  const LocalAvInfo info = infoOf(p);
  EXPECT_EQ(local_mp3_player_total_frames(p), 116u);  // the Xing count; nothing counted
  // Although the Xing count is known, the duration of a network source comes from the file's size
  // and the first frame's bitrate.
  EXPECT_EQ(info.duration, file.size() * 8 / static_cast<uint32_t>(info.audio[0].bit_rate));
  // Every frame comes once, whole, while the paced download goes on.
  std::vector<std::string> blocks;
  // Null here can just mean that the next frame has not arrived, so the loop waits and retries
  // until all frames came or 120 seconds have passed.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       blocks.size() < frames.size() && std::chrono::steady_clock::now() < end;) {
    LocalMediaBlock *b = local_mp3_player_block_getdata(p);
    if (b)
      blocks.emplace_back(reinterpret_cast<char *>(b->data), b->length);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(blocks.size(), frames.size());
  for (size_t k = 0; k < frames.size(); ++k) ASSERT_EQ(blocks[k], file.substr(frames[k].offset, frames[k].length)) << k;
}

// A download that ends inside a frame: every whole frame comes, and the cut one moves the
// position to the end, where the local player sees the end of play, instead of holding it.
TEST_F(Mp3PlayerHttp, ADownloadEndingInsideAFrameEndsAtTheFileEnd) {
  const std::string audio = tone("a.mp3", 1, 44100, 2, "-b:a 128k -write_xing 0");
  // 100 bytes are less than one frame at this bitrate, so the cut spoils the last frame only.
  const std::string file = audio.substr(0, audio.size() - 100);
  spill(dir_ / "srv" / "cut.mp3", file);
  // Walks the uncut audio, so the list still includes the last frame; the player must deliver one
  // fewer.
  const std::vector<Frame> frames = walkFrames(audio, 0);
  const int h = openUrl("/file/cut.mp3");
  void *p = probeAndCreate(h);
  ASSERT_NE(p, nullptr);
  // With the download complete, a null block means the end of the data and not a wait for more.
  ASSERT_TRUE(downloaded(h));
  const std::vector<Block> blocks = drain(p);
  ASSERT_EQ(blocks.size(), frames.size() - 1);
  EXPECT_EQ(blocks.back().data, audio.substr(frames[frames.size() - 2].offset, frames[frames.size() - 2].length));
  EXPECT_EQ(local_mp3_player_block_getdata(p), nullptr);
  EXPECT_EQ(local_mp3_player_position(p), file.size());
}

TEST_F(Mp3PlayerHttp, TheFrameSearchWalksOnThroughJunkByItsWindow) {
  const std::string audio = tone("a.mp3", 2, 44100, 2, "-b:a 128k -write_xing 0");
  const std::vector<Frame> frames = walkFrames(audio, 0);
  // Frames, then 4,000 bytes of junk in the middle, then frames again.
  const size_t cut = frames[40].offset;
  const std::string file = audio.substr(0, cut) + std::string(4000, '\x55') + audio.substr(cut);
  spill(dir_ / "srv" / "junk.mp3", file);
  const int h = openUrl("/file/junk.mp3");
  void *p = probeAndCreate(h);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(downloaded(h));
  const uint32_t duration = infoOf(p).duration;
  // The time whose share of the length lands 100 bytes into the junk.
  const uint32_t t = static_cast<uint32_t>((cut + 100) * duration / file.size()) + 1;
  ASSERT_EQ(local_mp3_player_seekto_buffered(p, t, 1), 0);
  const uint64_t at = local_mp3_player_position(p);
  ASSERT_GT(at, cut);
  // The first search covers 3,072 bytes. From about 100 bytes into the junk it ends near byte
  // 3,172 of 4,000, still among the junk, so it must fail and leave the position one window
  // further on.
  ASSERT_LT(at + 3072, cut + 4000);
  EXPECT_EQ(local_mp3_player_seek_iframe_pos(p), -1);
  EXPECT_EQ(local_mp3_player_position(p), at + 3072);
  // The second search starts where the first one stopped and now has the end of the junk within
  // its window.
  EXPECT_EQ(local_mp3_player_seek_iframe_pos(p), 0);
  EXPECT_EQ(local_mp3_player_position(p), cut + 4000);
  LocalMediaBlock *b = local_mp3_player_block_getdata(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->length), audio.substr(cut, frames[40].length));
}

TEST_F(Mp3PlayerTest, SoftwareDecodingHandsTheGlueFourFramesAndTheBytesBehindThem) {
  const std::string file = tone("soft.mp3", 1, 44100, 2, "-b:a 128k -write_xing 0");
  const std::vector<Frame> frames = walkFrames(file, 0);
  // Without a decoder glue the mode is absent and create refuses.
  const int h = open("soft.mp3");
  // The refusal leaves the slot usable: the same handle serves both players created below.
  EXPECT_EQ(probeAndCreate(h, kSecondInstance), nullptr);
  EXPECT_TRUE(logged("soft mp3 decoder absent"));
  local_mp3_player_set_decoder_glue(RecordingMp3DecoderDouble::glue());
  // Both flags lead to software decoding, so both must behave the same.
  for (int flag : {kSecondInstance, LOCAL_INFO_FLAG_SOUND_EFFECT}) {
    SCOPED_TRACE(flag);
    RecordingMp3DecoderDouble::inputs().clear();
    void *p = probeAndCreate(h, flag);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RecordingMp3DecoderDouble::opened(), 1);
    const LocalAvInfo info = infoOf(p);
    EXPECT_EQ(info.audio_type, 10);
    EXPECT_STREQ(info.audio[0].codec_name, "PCM");
    const std::vector<Block> blocks = drain(p);
    // Only full groups of four produce a block: 41 frames would give ten blocks, and an eleventh
    // input that the glue refuses.
    const size_t whole = frames.size() / 4;
    ASSERT_EQ(blocks.size(), whole);
    const auto &inputs = RecordingMp3DecoderDouble::inputs();
    for (size_t k = 0; k < whole; ++k) {
      const uint64_t from = frames[4 * k].offset;
      const uint64_t end = frames[4 * k + 3].offset + frames[4 * k + 3].length;
      // 512 bytes follow the four frames. Near the end of the file substr returns fewer, and
      // resize fills up with the zeros the player has to supply there.
      std::string expected = file.substr(from, end - from + 512);
      expected.resize(end - from + 512, '\0');
      ASSERT_EQ(inputs[k], expected) << k;
      EXPECT_EQ(blocks[k].data.size(), 4u * 4608u);
      // A block carries the time of the first of its four frames, by the constant-bitrate formula.
      EXPECT_EQ(blocks[k].time, (from - frames[0].offset) * 1000 * 1152 / 44100 / frames[0].length);
    }
    // The last frames, fewer than four, are handed over and refused: no block for them.
    if (frames.size() % 4) { EXPECT_EQ(inputs.size(), whole + 1); }
    local_mp3_player_destroy(p);
    // Destroying the player must also finish the decoder it opened, exactly once.
    EXPECT_EQ(RecordingMp3DecoderDouble::opened(), 0);
  }
}

}  // namespace

namespace {

// On the platform whose decoder takes PCM only behind a format header, software decoding
// hands out a WAV header (no time) first after each reset or seek.
class Mp3PlayerBrcm : public Mp3PlayerTest {
 protected:
  // The platform is chosen by this configuration entry; everything else comes from the common
  // fixture.
  std::string config() const override { return "system-info-soc-type = BCM7405\n"; }
};

TEST_F(Mp3PlayerBrcm, SoftwareDecodingStartsWithAWavHeaderAfterResetAndSeek) {
  tone("soft.mp3", 1, 44100, 2, "-b:a 128k -write_xing 0");
  local_mp3_player_set_decoder_glue(RecordingMp3DecoderDouble::glue());
  const int h = open("soft.mp3");
  void *p = probeAndCreate(h, kSecondInstance);
  ASSERT_NE(p, nullptr);
  // Create itself leaves no header due: PCM comes at once.
  LocalMediaBlock *b = local_mp3_player_block_getdata(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 4u * 4608u);
  // Step 0 resets and step 1 seeks; after either of them the header is due again.
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step);
    if (step == 0)
      ASSERT_EQ(local_mp3_player_reset(p), 0);
    else
      ASSERT_EQ(local_mp3_player_seekto(p, 500), 0);
    b = local_mp3_player_block_getdata(p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 58u);
    EXPECT_EQ(b->time, 0xFFFFFFFFu);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), 4), "RIFF");
    // The header comes once only: the block behind it is PCM of four frames again.
    b = local_mp3_player_block_getdata(p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 4u * 4608u);
  }
}

}  // namespace
