// The Ogg player over real file slots: files play as our decoder decodes them packet by packet
// (and within 60 dB of ffmpeg), mixed down to stereo beyond two channels; seeks land on the
// page before the target and are stamped with their first sample's time; a chained file plays
// its first stream; a damaged page costs that call and the pages up to the next one; a file of
// more pages than the table holds keeps it bounded; other codecs and broken files are refused.
#include "ogg_test_env.h"

namespace {

using namespace oggtest;

class OggPlayerTest : public OggTest {
 protected:
  void *create(int h, int info_flag = 0) { return local_ogg_player_create(slot(h), work_.data(), kWorkSize, info_flag); }
  // Every block until an empty one: the PCM, and the blocks' times.
  static std::string playAll(void *player, std::vector<uint32_t> *times = nullptr, size_t limit = 100000) {
    std::string pcm;
    for (size_t i = 0; i < limit; ++i) {
      LocalMediaBlock *b = local_ogg_player_getblock(player);
      if (!b || b->length == 0) break;
      if (times) times->push_back(b->time);
      pcm.append(reinterpret_cast<const char *>(b->data), b->length);
    }
    return pcm;
  }
  // A stereo 44.1 kHz file of the reference encoder with a comment that names the codec.
  std::string stereo(const std::string &name, double seconds, const std::string &options = "-q 3") {
    source(name + ".wav", seconds, 44100, 2);
    return oggenc(name, name + ".wav", options + " -c \"DESCRIPTION=made with vorbis tools\" -c \"ENCODER=vorbis\"");
  }
};

TEST_F(OggPlayerTest, AFileWhoseCommentsNameTheCodecPlaysAsItDecodes) {
  const std::string file = stereo("comment.ogg", 4.0);
  const int h = open("comment.ogg");
  ASSERT_EQ(local_ogg_player_probe(slot(h), work_.data(), kWorkSize), 0);
  void *player = create(h);
  ASSERT_NE(player, nullptr);
  LocalAvInfo info{};
  ASSERT_EQ(local_ogg_player_get_info(player, &info), 0);
  EXPECT_EQ(info.audio_type, 10);
  EXPECT_EQ(info.push_mode, 4);
  EXPECT_EQ(info.audio[0].channels, 2);
  EXPECT_EQ(info.audio[0].sample_rate, 44100);
  EXPECT_EQ(info.audio[0].bits_per_sample, 16);
  EXPECT_EQ(info.duration, 4000u);
  std::vector<uint32_t> times;
  const std::string pcm = playAll(player, &times);
  const std::string reference = decodeAll(file);
  EXPECT_EQ(pcm.size(), 4u * 44100u * 4u);
  EXPECT_TRUE(pcm == reference);
  EXPECT_GE(worstSnr(pcm, ffmpegDecode("comment.ogg"), 2), 60.0);
  // Block times follow the bytes delivered before each block.
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times[0], 0u);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_EQ(filePosition(h), file.size());
  local_ogg_player_destroy(player);
}

TEST_F(OggPlayerTest, PacketsAcrossPagesAndFilesOfEveryShapePlayAsTheyDecode) {
  struct Shape {
    const char *name;
    int rate, channels;
    const char *options;
  } shapes[] = {{"hi.ogg", 96000, 2, "-q 10"}, {"lo.ogg", 8000, 1, "-q -1"}, {"five.ogg", 32000, 5, "-q 5"}};
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.name);
    source(std::string(shape.name) + ".wav", 5.0, shape.rate, shape.channels);
    const std::string file = oggenc(shape.name, std::string(shape.name) + ".wav", shape.options);
    // Every larger packet split over two pages.
    put("/media/" + std::string(shape.name), splitAcrossPages(file));
    void *player = create(open(shape.name));
    ASSERT_NE(player, nullptr);
    const std::string pcm = playAll(player);
    const std::string reference = decodeAll(file);
    if (shape.channels <= 2) {
      EXPECT_TRUE(pcm == reference);
    } else {
      EXPECT_EQ(pcm.size() / 4, reference.size() / 2 / static_cast<size_t>(shape.channels));
    }
    local_ogg_player_destroy(player);
  }
}

TEST_F(OggPlayerTest, ACommentHeaderLargerThanTheBuffersStillPlays) {
  // 600 kB of comments (as pictures in them make), over the 384 KiB assembly buffer.
  source("big.wav", 1.0, 44100, 2);
  oggenc("small.ogg", "big.wav", "-q 2");
  std::string comments;
  for (int i = 0; i < 6; ++i) comments += "METADATA_BLOCK_PICTURE=" + std::string(100000, static_cast<char>('A' + i)) + "\n";
  put("/media/comments.txt", comments);
  int status = 0;
  runCommand("vorbiscomment -w -c " + shellQuote(media("comments.txt").string()) + " " +
                 shellQuote(media("small.ogg").string()) + " " + shellQuote(media("big.ogg").string()),
             &status);
  ASSERT_EQ(status, 0);
  const std::string file = slurp(media("big.ogg"));
  ASSERT_GT(file.size(), 600000u);
  const int h = open("big.ogg");
  for (int info_flag : {LOCAL_OGG_INFO_MODE, 0}) {
    void *player = create(h, info_flag);
    ASSERT_NE(player, nullptr) << info_flag;
    LocalAvInfo info{};
    local_ogg_player_get_info(player, &info);
    EXPECT_EQ(info.duration, 1000u);
    if (info_flag == 0) {
      EXPECT_TRUE(playAll(player) == decodeAll(file));
    }
    local_ogg_player_destroy(player);
  }
}

TEST_F(OggPlayerTest, SixChannelsAreMixedDownToTheStereoTheInformationStates) {
  source("six.wav", 2.0, 48000, 6);
  const std::string file = oggenc("six.ogg", "six.wav", "-q 2");
  void *player = create(open("six.ogg"));
  ASSERT_NE(player, nullptr);
  LocalAvInfo info{};
  ASSERT_EQ(local_ogg_player_get_info(player, &info), 0);
  // The device opens with the information's format: the stereo the blocks carry.
  EXPECT_EQ(info.audio[0].channels, 2);
  EXPECT_EQ(local_ogg_player_decoder(player)->channels, 6);
  const std::string pcm = playAll(player);
  EXPECT_EQ(pcm.size(), 2u * 48000u * 4u);
  // Left: front left, centre and rear left; the decoder's six channels are the reference.
  const std::string six = decodeAll(file);
  ASSERT_EQ(six.size() / 12, pcm.size() / 4);
  const auto *s = reinterpret_cast<const int16_t *>(six.data());
  const auto *m = reinterpret_cast<const int16_t *>(pcm.data());
  const float k = 0.70710678f, norm = 1.0f / (1.0f + 2.0f * k);
  for (size_t f = 1000; f < 1010; ++f) {
    const int16_t *x = s + 6 * f;
    EXPECT_NEAR(m[2 * f], (x[0] + k * x[2] + k * x[4]) * norm, 1.0);
    EXPECT_NEAR(m[2 * f + 1], (x[1] + k * x[2] + k * x[5]) * norm, 1.0);
  }
  local_ogg_player_destroy(player);
}

TEST_F(OggPlayerTest, SeeksStartAtThePageBeforeTheTargetAndAreStampedWithTheirFirstSample) {
  const std::string file = stereo("seek.ogg", 8.0);
  const std::string reference = decodeAll(file);
  void *player = create(open("seek.ogg"));
  ASSERT_NE(player, nullptr);
  playAll(player, nullptr, 5);
  // A seek to 0 plays from the start again, at time 0.
  ASSERT_EQ(local_ogg_player_seekto(player, 0), 0);
  LocalMediaBlock *b = local_ogg_player_getblock(player);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 0u);
  ASSERT_GT(b->length, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), b->length), reference.substr(0, b->length));
  for (uint32_t target : {1000u, 3500u, 6000u}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(local_ogg_player_seekto(player, target), 0);
    b = local_ogg_player_getblock(player);
    ASSERT_NE(b, nullptr);
    ASSERT_GT(b->length, 0u);
    // The granules of the pages: output starts with the first page past the target, its first
    // sample the previous page's granule.
    const std::vector<OggPacket> packets = packetsOf(file);
    int64_t previous = 0, start = -1;
    for (size_t k = 3; k < packets.size(); ++k) {
      if (packets[k].granule < 0) continue;
      if (packets[k].granule > static_cast<int64_t>(target) * 44100 / 1000) {
        start = previous;
        break;
      }
      previous = packets[k].granule;
    }
    ASSERT_GE(start, 0);
    EXPECT_EQ(b->time, static_cast<uint32_t>(start * 1000 / 44100));
    EXPECT_LE(b->time, target);
    const size_t at = static_cast<size_t>(start) * 4;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), b->length), reference.substr(at, b->length));
    const uint32_t time = b->time, length = b->length;
    LocalMediaBlock *next = local_ogg_player_getblock(player);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->time, time + length / 4 * 1000 / 44100);
  }
  // Beyond the last granule: the seek position stays where it was.
  const uint64_t before = local_ogg_player_seek_offset(player);
  local_ogg_player_seekto(player, 60000);
  EXPECT_EQ(local_ogg_player_seek_offset(player), before);
  local_ogg_player_destroy(player);
}

TEST_F(OggPlayerTest, AChainedFilePlaysItsFirstStreamAndEnds) {
  const std::string first = stereo("first.ogg", 2.0);
  const std::string second = stereo("second.ogg", 3.0, "-q 5");
  put("/media/chain.ogg", first + second);
  void *player = create(open("chain.ogg"));
  ASSERT_NE(player, nullptr);
  LocalAvInfo info{};
  local_ogg_player_get_info(player, &info);
  EXPECT_EQ(info.duration, 2000u);
  const std::string pcm = playAll(player);
  EXPECT_TRUE(pcm == decodeAll(first));
  local_ogg_player_destroy(player);
}

TEST_F(OggPlayerTest, ADamagedPageEndsItsCallAndPlayGoesOnAtTheNextPage) {
  std::string file = stereo("damaged.ogg", 6.0);
  const std::string whole = decodeAll(file);
  // The capture pattern of a page in the middle overwritten.
  size_t at = file.find("OggS", file.size() / 2);
  ASSERT_NE(at, std::string::npos);
  file.replace(at, 4, "XggS");
  put("/media/damaged.ogg", file);
  // The page walk at create meets it: the file is refused.
  EXPECT_EQ(create(open("damaged.ogg")), nullptr);
  EXPECT_TRUE(logged("packet error"));
  // Damaged after create: the blocks go on past it.
  std::string good = whole;
  put("/media/late.ogg", stereo("late.ogg", 6.0));
  const std::string late = decodeAll(slurp(media("late.ogg")));
  const int h = open("late.ogg");
  void *player = create(h);
  ASSERT_NE(player, nullptr);
  std::string bytes = slurp(media("late.ogg"));
  at = bytes.find("OggS", bytes.size() / 2);
  bytes.replace(at, 4, "XggS");
  put("/media/late.ogg", bytes);
  std::string pcm;
  size_t emptyCalls = 0;
  for (int i = 0; i < 10000; ++i) {
    LocalMediaBlock *b = local_ogg_player_getblock(player);
    ASSERT_NE(b, nullptr);
    if (b->length == 0 && filePosition(h) >= bytes.size()) break;
    if (b->length == 0) ++emptyCalls;
    pcm.append(reinterpret_cast<const char *>(b->data), b->length);
  }
  EXPECT_TRUE(logged("bad packet"));
  EXPECT_LE(emptyCalls, 1u);
  EXPECT_LT(pcm.size(), late.size());
  EXPECT_GT(pcm.size(), late.size() * 3 / 4);
  local_ogg_player_destroy(player);
}

TEST_F(OggPlayerTest, MorePagesThanTheTableHoldsKeepItBoundedAndSeeksStillLand) {
  // Silence at 8 kHz of the lowest quality, one packet per page: over 20,000 pages.
  ffmpeg("quiet.wav", "-f lavfi -i anullsrc=r=8000:cl=mono -t 2400 -c:a pcm_s16le");
  const std::string file = onePacketPerPage(oggenc("quiet.ogg", "quiet.wav", "-q -1"));
  ASSERT_GT(packetsOf(file).size(), 20000u);
  put("/media/pages.ogg", file);
  void *player = create(open("pages.ogg"));
  ASSERT_NE(player, nullptr);
  EXPECT_LE(local_ogg_player_page_count(player), static_cast<uint32_t>(LOCAL_OGG_MAX_PAGES));
  EXPECT_GE(local_ogg_player_page_count(player), static_cast<uint32_t>(LOCAL_OGG_MAX_PAGES / 2));
  LocalAvInfo info{};
  local_ogg_player_get_info(player, &info);
  EXPECT_EQ(info.duration, 2400000u);
  ASSERT_EQ(local_ogg_player_seekto(player, 2300000), 0);
  LocalMediaBlock *b = local_ogg_player_getblock(player);
  ASSERT_NE(b, nullptr);
  EXPECT_GT(b->length, 0u);
  EXPECT_LE(b->time, 2300000u) << local_ogg_player_seek_offset(player) << " of " << file.size();
  EXPECT_GE(b->time, 2290000u);
  local_ogg_player_destroy(player);
}

TEST_F(OggPlayerTest, OtherCodecsAndBrokenFilesAreRefused) {
  ffmpeg("opus.ogg", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -c:a libopus");
  EXPECT_EQ(create(open("opus.ogg")), nullptr);
  const std::string good = stereo("good.ogg", 1.0);
  // Cut inside the headers.
  put("/media/cut.ogg", good.substr(0, 200));
  EXPECT_EQ(create(open("cut.ogg")), nullptr);
  // Not a page at all.
  put("/media/text.ogg", std::string("OggS but then plain text and nothing else of a page"));
  EXPECT_EQ(create(open("text.ogg")), nullptr);
  put("/media/none.ogg", std::string("RIFF...."));
  EXPECT_EQ(local_ogg_player_probe(slot(open("none.ogg")), work_.data(), kWorkSize), -1);
  // Too small a block for play.
  EXPECT_EQ(local_ogg_player_create(slot(open("good.ogg")), work_.data(), local_ogg_player_min_work() - 1, 0), nullptr);
}

TEST_F(OggPlayerTest, ATheoraVideoBesideTheAudioIsSkippedAndABadPacketCostsOnlyItself) {
  source("av.wav", 3.0, 44100, 2);
  ffmpeg("av.ogg", "-f lavfi -i testsrc=size=160x120:rate=10:duration=3 -i " + shellQuote(media("av.wav").string()) +
                       " -map 0:v -map 1:a -c:v libtheora -q:v 3 -c:a libvorbis -q:a 3");
  const std::string file = slurp(media("av.ogg"));
  // The audio stream's own packets, for the reference decode.
  std::string audio;
  {
    const std::vector<OggPacket> packets = packetsOf(file);
    uint32_t serial = 0;
    for (const OggPacket &p : packets)
      if (p.bytes.compare(0, 7, "\x01vorbis") == 0) serial = p.serial;
    uint32_t sequence = 0;
    for (const OggPacket &p : packets)
      if (p.serial == serial) audio += makePage({p.bytes}, p.granule, serial, sequence++, p.eos ? 4 : 0);
  }
  void *player = create(open("av.ogg"));
  ASSERT_NE(player, nullptr);
  LocalAvInfo info{};
  local_ogg_player_get_info(player, &info);
  EXPECT_EQ(info.audio[0].channels, 2);
  EXPECT_EQ(info.video.present, 0);
  const std::string reference = decodeAll(audio);
  ASSERT_FALSE(reference.empty());
  EXPECT_TRUE(playAll(player) == reference);
  local_ogg_player_destroy(player);

  // One audio packet of a plain file marked as a header packet: that packet is lost, no more.
  std::string plain = stereo("bad.ogg", 3.0);
  const std::string whole = decodeAll(plain);
  size_t at = plain.find("OggS", plain.size() / 2);
  ASSERT_NE(at, std::string::npos);
  const size_t body = at + 27 + static_cast<uint8_t>(plain[at + 26]);
  plain[body] = static_cast<char>(plain[body] | 1);
  put("/media/bad.ogg", plain);
  libsdktest::LogCapture::clear();
  player = create(open("bad.ogg"));
  ASSERT_NE(player, nullptr);
  const std::string pcm = playAll(player);
  EXPECT_TRUE(logged("Not a Vorbis I audio packet."));
  EXPECT_LT(pcm.size(), whole.size());
  // At most the packet itself and the one after it, which overlaps with it (2,048 samples).
  EXPECT_GE(pcm.size() + 2u * 1024u * 4u, whole.size());
  local_ogg_player_destroy(player);
}

class OggBroadcomTest : public OggPlayerTest {
 protected:
  std::string config() const override { return "system-info-soc-type = BCM7405\n"; }
};

TEST_F(OggBroadcomTest, TheFormatHeaderOfTheDeliveredChannelsComesFirstAfterReset) {
  source("b6.wav", 1.0, 48000, 6);
  oggenc("b6.ogg", "b6.wav", "-q 1");
  void *player = create(open("b6.ogg"));
  ASSERT_NE(player, nullptr);
  local_ogg_player_reset(player);
  LocalMediaBlock *b = local_ogg_player_getblock(player);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 0xFFFFFFFFu);
  ASSERT_GE(b->length, 44u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), 4), "RIFF");
  EXPECT_EQ(b->data[22], 2);  // the stereo mix the devices get
  b = local_ogg_player_getblock(player);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 0u);
  EXPECT_GT(b->length, 0u);
  local_ogg_player_destroy(player);
}

}  // namespace
