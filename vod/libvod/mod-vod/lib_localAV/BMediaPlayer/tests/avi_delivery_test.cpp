// The AVI player's blocks held against libavformat's packets of the same files: video chunks
// in order with their times, MPEG audio cut at whole frames, raw AAC behind ADTS headers, the
// leading silence, zero-length chunks, AC-3 times, the PCM format header and broken chunks.
#include "avi_test_env.h"

namespace avitest {
namespace {

class AviDeliveryTest : public AviTestBase {
 protected:
  static std::vector<Got> kind(const std::vector<Got> &all, int k) { return ofKind(all, k); }
  static uint32_t frameMs(void *me, uint32_t n) {
    const localavi::AviStreamHeader &h = player(me).video_header;
    return static_cast<uint32_t>(uint64_t{n} * h.scale * 1000 / h.rate);
  }
  // The frame lengths of an MPEG audio block: false when it does not start at a frame header or
  // its last frame is cut.
  static bool wholeFrames(const std::string &b) {
    size_t at = 0;
    while (at + 4 <= b.size()) {
      const auto *p = reinterpret_cast<const uint8_t *>(b.data() + at);
      if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
      const int body = local_mp3_parse_frame_header(static_cast<uint16_t>(p[2] << 8 | p[3]), p[1], nullptr, nullptr);
      if (body <= 0) return false;
      at += static_cast<size_t>(body) + 4;
    }
    return at == b.size();
  }
};

// The video chunks of a whole play are libavformat's video packets, in order, byte for byte,
// timed by their chunk number; OpenDML files of one and two segments give the same.
TEST_F(AviDeliveryTest, VideoChunksEqualTheFilesPacketsWithTheirChunkTimes) {
  avi("v.avi", "-c:v mpeg4 -threads 1 -g 25 -bf 0 -c:a libmp3lame", 4);
  rewrite("v.avi", "v_odml1.avi", "odml --segments 1");
  rewrite("v.avi", "v_odml2.avi", "odml --segments 2");
  avi("h.avi", "-c:v libx264 -threads 1 -preset ultrafast -g 25 -bf 0 -c:a aac", 3);
  for (const char *name : {"v.avi", "v_odml1.avi", "v_odml2.avi", "h.avi"}) {
    SCOPED_TRACE(name);
    const Packets ref = avPackets(media(name));
    ASSERT_FALSE(ref.video.empty());
    void *me = createFile(name);
    ASSERT_NE(me, nullptr);
    start(me);
    const std::vector<Got> video = kind(playAll(me), 1);
    ASSERT_EQ(video.size(), ref.video.size());
    for (size_t i = 0; i < video.size(); ++i) {
      EXPECT_EQ(video[i].bytes, ref.video[i].data) << i;
      // libavformat's dts is the chunk number (zero-length chunks counted).
      EXPECT_EQ(video[i].time, frameMs(me, static_cast<uint32_t>(ref.video[i].dts * ref.video_num))) << i;
    }
    int32_t end = 0;
    local_opendml_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
    EXPECT_EQ(end, 1);
    if (std::string(name) == "v_odml2.avi") { EXPECT_EQ(player(me).movi_count, 2u); }
    closeAllSlots();
  }
}

// A DivX 3 file starts with the MPEG-4 header made of the picture size, and every frame goes
// behind a picture start code; a reset makes the header due again.
TEST_F(AviDeliveryTest, DivX3FramesFollowTheMadeHeaderBehindStartCodes) {
  avi("d.avi", "-c:v msmpeg4v3 -c:a mp2", 2);
  const Packets ref = avPackets(media("d.avi"));
  void *me = createFile("d.avi");
  ASSERT_NE(me, nullptr);
  for (int round = 0; round < 2; ++round) {
    start(me);
    const std::vector<Got> video = kind(playAll(me), 1);
    ASSERT_EQ(video.size(), ref.video.size() + 1);
    ASSERT_EQ(video[0].bytes.size(), 44u);
    EXPECT_EQ(video[0].bytes.substr(34), "DivX311AND");
    EXPECT_EQ(static_cast<uint8_t>(video[0].bytes[24]), 160 >> 4);
    for (size_t i = 1; i < video.size(); ++i)
      EXPECT_EQ(video[i].bytes, std::string("\0\0\1\xB6", 4) + ref.video[i - 1].data);
  }
}

TEST_F(AviDeliveryTest, Mp3BlocksEndOnFrameBoundariesAndJoinToTheAudioStream) {
  // Chunks that do not end on frame boundaries: the stream cut into pieces of 1,000 bytes.
  avi("m.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a libmp3lame -b:a 128k", 3);
  const std::string whole = concat(avPackets(media("m.avi")).audio);
  void *me = createFile("m.avi");
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> audio = kind(playAll(me), 0);
  ASSERT_FALSE(audio.empty());
  for (const Got &g : audio) EXPECT_TRUE(wholeFrames(g.bytes)) << g.time;
  EXPECT_EQ(concat(audio), whole);
  // Times rise with the bytes delivered.
  for (size_t i = 1; i < audio.size(); ++i) EXPECT_GE(audio[i].time, audio[i - 1].time);
  EXPECT_NEAR(audio.back().time, 3000.0, 100.0);
}

// Chunks cut in the middle of frames: each block ends at its last whole frame and the next
// begins with the carried rest.
TEST_F(AviDeliveryTest, AnMp3ChunkEndingMidFrameCarriesItsRestIntoTheNextBlock) {
  avi("c.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a libmp3lame -b:a 128k", 2);
  const std::string whole = concat(avPackets(media("c.avi")).audio);
  // The audio chunks rewritten as pieces of 1,000 bytes.
  rewrite("c.avi", "c_plain.avi", "plain");
  std::string s = slurp(media("c_plain.avi"));
  const size_t movi = s.find("movi");
  std::string body;
  size_t at = movi + 4;
  std::string audio_bytes;
  std::vector<std::string> video;
  while (at + 8 <= s.size() && s.compare(at, 4, "idx1") != 0) {
    const std::string id = s.substr(at, 4);
    const uint32_t size = get32(s, at + 4);
    if (id == "01wb") audio_bytes += s.substr(at + 8, size);
    else body += s.substr(at, 8 + size + (size & 1));
    at += 8 + size + (size & 1);
  }
  ASSERT_EQ(audio_bytes, whole);
  for (size_t i = 0; i < audio_bytes.size(); i += 1000) {
    const std::string piece = audio_bytes.substr(i, 1000);
    body += "01wb" + std::string(4, '\0') + piece;
    put32(body, body.size() - piece.size() - 4, static_cast<uint32_t>(piece.size()));
  }
  std::string file = s.substr(0, movi - 8);
  file += "LIST" + std::string(4, '\0') + "movi" + body;
  put32(file, movi - 4, static_cast<uint32_t>(body.size() + 4));
  put32(file, 4, static_cast<uint32_t>(file.size() - 8));
  void *me = createBytes("cut.avi", file);
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> audio = kind(playAll(me), 0);
  ASSERT_GT(audio.size(), 5u);
  for (const Got &g : audio) EXPECT_TRUE(wholeFrames(g.bytes));
  // The last frame's bytes stay carried at the end; everything before it arrives in order.
  const std::string got = concat(audio);
  EXPECT_EQ(got, whole.substr(0, got.size()));
  EXPECT_LT(whole.size() - got.size(), 1000u);
}

TEST_F(AviDeliveryTest, RawAacGetsAdtsHeadersAndDecodesToTheSamePcm) {
  avi("a.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a aac -ac 2", 2, 25, 48000);
  void *me = createFile("a.avi");
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> audio = kind(playAll(me), 0);
  const Packets ref = avPackets(media("a.avi"));
  ASSERT_EQ(audio.size(), ref.audio.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    ASSERT_EQ(audio[i].bytes.size(), ref.audio[i].data.size() + 7);
    EXPECT_EQ(audio[i].bytes.substr(7), ref.audio[i].data);
    EXPECT_EQ(static_cast<uint8_t>(audio[i].bytes[0]), 0xFF);
    EXPECT_EQ(audio[i].time, static_cast<uint32_t>(uint64_t{i} * 1024 * 1000 / 48000));
  }
  spill(media("blocks.aac"), concat(audio));
  const std::string from_blocks = run(std::string(BMEDIA_FFMPEG) + " -loglevel error -f aac -i " +
                                      shellQuote(media("blocks.aac").string()) + " -f s16le -");
  const std::string from_file = run(std::string(BMEDIA_FFMPEG) + " -loglevel error -i " +
                                    shellQuote(media("a.avi").string()) + " -map 0:a -f s16le -");
  EXPECT_FALSE(from_file.empty());
  EXPECT_EQ(from_blocks, from_file);
}

TEST_F(AviDeliveryTest, LeadingSilenceIsOneZeroBlockAndAZeroLengthVideoChunkAdvancesTime) {
  avi("s.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a libmp3lame -b:a 128k", 2);
  rewrite("s.avi", "s_silence.avi", "plain --silence 3 --empty-video 5");
  const Packets ref = avPackets(media("s.avi"));
  void *me = createFile("s_silence.avi");
  ASSERT_NE(me, nullptr);
  const localavi::Player &p = player(me);
  EXPECT_EQ(p.leading_chunks, 3u);
  const uint32_t silence = p.leading_bytes;
  EXPECT_EQ(silence, 3 * ref.audio[0].data.size());
  start(me);
  const std::vector<Got> all = playAll(me);
  const std::vector<Got> audio = kind(all, 0), video = kind(all, 1);
  ASSERT_GT(audio.size(), 2u);
  EXPECT_EQ(audio[0].time, 0u);
  EXPECT_EQ(audio[0].bytes, std::string(silence, '\0'));
  EXPECT_EQ(audio[1].time, p.leading_audio_ms);
  EXPECT_GT(p.leading_audio_ms, 0u);
  EXPECT_EQ(concat(std::vector<Got>(audio.begin() + 1, audio.end())), concat(ref.audio));
  // No block for the empty chunk; the frames behind it one frame later.
  const Packets rewritten = avPackets(media("s_silence.avi"));
  ASSERT_EQ(video.size(), ref.video.size());
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i].bytes, ref.video[i].data);
    EXPECT_EQ(video[i].time, rewritten.video[i].dts * 40) << i;
  }
  EXPECT_EQ(video.back().time, ref.video.back().dts * 40 + 40);
}

// Leading silence in chunks larger than the chunk buffer is scanned piece by piece, a silence
// longer than the block goes out as one block the block's size and further zero blocks, and a
// chunk larger than the block ends the walk.
TEST_F(AviDeliveryTest, LeadingSilenceLargerThanTheBuffersGoesOutWhole) {
  avi("z.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a libmp3lame -b:a 128k", 2);
  const Packets ref = avPackets(media("z.avi"));
  const uint32_t record = (sizeof(localavi::Player) + 15) & ~15u;
  // The least memory create takes: the block holds one chunk buffer of data.
  const uint32_t least = record + localavi::kChunkBufferSize + 2 * localavi::kSuperIndexBufferSize +
                         localavi::kIndexBufferSize + localavi::kMinBlock;
  struct Case {
    const char *name;
    int chunks;
    uint32_t size, memory;
    std::vector<uint32_t> zero_blocks;
  } cases[] = {
      {"one chunk over the chunk buffer", 1, 70000, kWorkSize, {70000}},
      {"silence over the block", 4, 30000, least, {localavi::kChunkBufferSize, 120000 - localavi::kChunkBufferSize}},
      // A chunk the block cannot hold ends the walk there.
      {"chunk over the block", 1, 70000, least, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("z_") + std::to_string(c.chunks) + "_" + std::to_string(c.memory) + ".avi";
    rewrite("z.avi", name,
            "plain --silence " + std::to_string(c.chunks) + " --silence-size " + std::to_string(c.size));
    void *me = create(openFile(name), 0, c.memory);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(player(me).leading_chunks, static_cast<uint32_t>(c.chunks));
    EXPECT_EQ(player(me).leading_bytes, c.chunks * c.size);
    start(me);
    const std::vector<Got> audio = kind(playAll(me), 0);
    if (c.zero_blocks.empty()) {
      EXPECT_TRUE(audio.empty());
      EXPECT_EQ(player(me).end_flag, 1);
      EXPECT_EQ(local_opendml_player_block_getdata(me), nullptr);
      closeAllSlots();
      continue;
    }
    ASSERT_GT(audio.size(), c.zero_blocks.size());
    for (size_t i = 0; i < c.zero_blocks.size(); ++i) {
      EXPECT_EQ(audio[i].time, 0u) << i;
      EXPECT_EQ(audio[i].bytes, std::string(c.zero_blocks[i], '\0')) << i;
    }
    EXPECT_EQ(concat(std::vector<Got>(audio.begin() + static_cast<long>(c.zero_blocks.size()), audio.end())),
              concat(ref.audio));
    EXPECT_EQ(player(me).end_flag, 1);
    closeAllSlots();
  }
}

TEST_F(AviDeliveryTest, Ac3TimesAdvanceBy32MsPerFrameAt44100) {
  avi("ac3.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a ac3 -b:a 192k", 2, 25, 44100);
  void *me = createFile("ac3.avi");
  ASSERT_NE(me, nullptr);
  start(me);
  const std::vector<Got> audio = kind(playAll(me), 0);
  const Packets ref = avPackets(media("ac3.avi"));
  ASSERT_EQ(audio.size(), ref.audio.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i].bytes, ref.audio[i].data);
    EXPECT_EQ(audio[i].time, i * 32) << i;
  }
}

TEST_F(AviDeliveryTest, BrokenChunksEndTheWalkWithoutStaleBytes) {
  const std::string s = avi("b.avi", "-c:v mpeg4 -threads 1 -bf 0 -c:a pcm_s16le", 2);
  const Packets ref = avPackets(media("b.avi"));
  const size_t movi = s.find("movi");
  const size_t first = movi + 4;  // the first chunk
  {
    SCOPED_TRACE("file cut in the middle of a chunk");
    // Cut in the middle of the tenth video chunk's body.
    size_t at = first;
    int videos = 0;
    while (videos < 10) {
      if (s.compare(at, 4, "00dc") == 0) ++videos;
      if (videos == 10) break;
      at += 8 + get32(s, at + 4) + (get32(s, at + 4) & 1);
    }
    const std::string cut = s.substr(0, at + 8 + get32(s, at + 4) / 2);
    void *me = createBytes("cut.avi", cut);
    ASSERT_NE(me, nullptr);
    start(me);
    const std::vector<Got> video = kind(playAll(me), 1);
    ASSERT_EQ(video.size(), 9u);
    for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i].bytes, ref.video[i].data);
    EXPECT_EQ(local_opendml_player_block_getdata(me), nullptr);
    EXPECT_EQ(player(me).end_flag, 1);
  }
  {
    SCOPED_TRACE("chunk size past the movi list");
    std::string bad = s;
    size_t at = first;
    while (bad.compare(at, 4, "00dc") != 0) at += 8 + get32(bad, at + 4) + (get32(bad, at + 4) & 1);
    const uint32_t movi_size = get32(bad, movi - 4);
    put32(bad, at + 4, movi_size);  // runs into "idx1"
    void *me = createBytes("past.avi", bad);
    ASSERT_NE(me, nullptr);
    start(me);
    EXPECT_TRUE(kind(playAll(me), 1).empty());
    EXPECT_EQ(player(me).end_flag, 1);
  }
}

class AviBroadcomTest : public AviDeliveryTest {
 protected:
  std::string config() const override { return "system-info-soc-type = BCM7405\n"; }
};

TEST_F(AviBroadcomTest, ThePcmFormatHeaderComesFirstAfterResetWithNoTime) {
  avi("p.avi", "-c:v mjpeg -threads 1 -c:a pcm_s16le", 1);
  void *me = createFile("p.avi");
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(player(me).platform, localavi::kBroadcom);
  for (int round = 0; round < 2; ++round) {
    start(me);
    LocalAvBlock *b = local_opendml_player_block_getdata(me);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, 0);
    EXPECT_EQ(b->time, 0xFFFFFFFFu);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), 4), "RIFF");
    b = local_opendml_player_block_getdata(me);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->time, 0xFFFFFFFFu);
  }
  // PCM times run by the samples delivered: ffmpeg's header counts samples (rate 44,100 of
  // scale 1), and a mono 16-bit sample is 2 bytes.
  start(me);
  const std::vector<Got> audio = kind(playAll(me), 0);
  ASSERT_GT(audio.size(), 3u);
  ASSERT_EQ(infoOf(me).audio[0].channels, 1);
  EXPECT_EQ(audio[2].time, audio[1].bytes.size() / 2 * 1000 / 44100);
  EXPECT_NEAR(audio.back().time, 1000.0, 60.0);
}

// WMA and DivX 3 blocks carry the prefixes of each platform's decoders.
struct PlatformCase {
  const char *soc;
  int platform;
};
class AviPlatformTest : public AviDeliveryTest, public ::testing::WithParamInterface<PlatformCase> {
 protected:
  std::string config() const override { return std::string("system-info-soc-type = ") + GetParam().soc + "\n"; }
};

TEST_P(AviPlatformTest, WmaAndDivX3BlocksCarryThePlatformsPrefixes) {
  avi("w.avi", "-c:v msmpeg4v3 -c:a wmav2 -b:a 64k", 1);
  const Packets ref = avPackets(media("w.avi"));
  void *me = createFile("w.avi");
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(player(me).platform, GetParam().platform);
  ASSERT_EQ(infoOf(me).audio[0].codec, localavi::kWma);
  start(me);
  const std::vector<Got> all = playAll(me);
  const std::vector<Got> audio = kind(all, 0), video = kind(all, 1);
  ASSERT_EQ(audio.size(), ref.audio.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    const std::string &b = audio[i].bytes, &want = ref.audio[i].data;
    switch (GetParam().platform) {
      case localavi::kBroadcom:
        EXPECT_EQ(b.substr(0, 4), "BCMA");
        EXPECT_EQ(b.substr(4, 4), be(want.size(), 4));
        EXPECT_TRUE(b.substr(8) == want);
        break;
      case localavi::kSt:
        if (i == 0) {
          ASSERT_EQ(b.size(), 56 + want.size());
          EXPECT_EQ(b.substr(0, 4), "ASF4");
          EXPECT_EQ(b[5], 2);  // WMA version 2 for tag 0x161
          EXPECT_EQ(b.substr(8, 4), be(44100, 4));
          EXPECT_TRUE(b.substr(56) == want);
        } else {
          EXPECT_EQ(b.substr(0, 4), std::string("ASF\0", 4));
          EXPECT_TRUE(b.substr(4) == want);
        }
        break;
      default:
        EXPECT_TRUE(b == want);
    }
  }
  // DivX 3: the made MPEG-4 header and start codes, or the HiSilicon picture size, or the
  // Trident parts.
  ASSERT_FALSE(video.empty());
  if (GetParam().platform == localavi::kHisilicon) {
    ASSERT_EQ(video.size(), ref.video.size());
    EXPECT_EQ(get32(video[0].bytes, 0), 160u);
    EXPECT_EQ(get32(video[0].bytes, 4), 120u);
    EXPECT_TRUE(video[0].bytes.substr(8) == ref.video[0].data);
  } else if (GetParam().platform == localavi::kTrident) {
    ASSERT_EQ(video.size(), ref.video.size());
    // The sequence and frame parts (17 bytes each) before the first frame, the frame part after.
    EXPECT_EQ(video[0].bytes.size(), 34 + ref.video[0].data.size());
    EXPECT_TRUE(video[0].bytes.substr(34) == ref.video[0].data);
    EXPECT_EQ(video[1].bytes.size(), 17 + ref.video[1].data.size());
  } else {
    ASSERT_EQ(video.size(), ref.video.size() + 1);
    EXPECT_EQ(video[0].bytes.size(), 44u);
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, AviPlatformTest,
                         ::testing::Values(PlatformCase{"BCM7405", localavi::kBroadcom}, PlatformCase{"STi7105", localavi::kSt},
                                           PlatformCase{"TRIDENT5", localavi::kTrident},
                                           PlatformCase{"HISI3716", localavi::kHisilicon}),
                         [](const auto &info) { return std::to_string(info.param.platform); });

}  // namespace
}  // namespace avitest
