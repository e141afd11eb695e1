// The MPEG-1 program-stream player over real file slots: ffmpeg-made video CD and MPEG-1
// files and their CD-XA wraps held against ffprobe and against ffmpeg's own elementary-stream
// copies, and small streams the test writes pack by pack for the edge cases.
#include "mpeg1_test_env.h"

namespace {

using namespace mpeg1test;
using localmpeg1::ps::Player;

class Mpeg1PsTest : public Mpeg1TestBase {
 protected:
  void *create(int h, int flags = 0) { return local_mpeg1ps_player_create(slot(h), work_.data(), kWorkSize, flags); }
  void *createFile(const std::string &name) { return create(openFile(name)); }
  static Player &player(void *me) { return *static_cast<Player *>(me); }
  static LocalAvInfo infoOf(void *me) {
    LocalAvInfo info{};
    EXPECT_EQ(local_mpeg1ps_player_getinfo(me, &info), 0);
    return info;
  }
  static std::vector<Got> playAll(void *me, size_t limit = 100000) {
    std::vector<Got> out;
    for (size_t call = 0; call < limit; ++call) {
      LocalAvBlock *b = local_mpeg1ps_player_getblock(me);
      if (!b) break;
      EXPECT_EQ(b->data, reinterpret_cast<uint8_t *>(b) + localmpeg1::kDataOffset);
      out.push_back({b->kind, b->time, 0, std::string(reinterpret_cast<const char *>(b->data), b->length)});
    }
    return out;
  }
  // The ffmpeg streams and their CD-XA wraps, made once per test.
  void makeFiles(int seconds = 12) {
    ffmpeg("steps.mpg", vcdArgs(seconds));
    ffmpeg("plain.mpg", vcdArgs(seconds, "mpeg"));
    wrap("cdxa", "steps.mpg", "steps.dat");
    wrap("cdxa", "plain.mpg", "plain.dat");
  }
};

TEST_F(Mpeg1PsTest, ProbeTakesMpeg1PacksAndCdxaFiles) {
  makeFiles(2);
  ffmpeg("mpeg2.vob", source(2) + "-c:v mpeg2video -threads 1 -c:a mp2 -f vob");
  ffmpeg("es.m1v", source(2) + "-c:v mpeg1video -threads 1 -an -f mpeg1video");
  std::string riff_only = slurp(media("steps.dat")).substr(0, 16);
  riff_only.replace(8, 4, "WAVE");
  struct Case {
    std::string name, bytes;
    int want;
  } cases[] = {
      {"vcd.mpg", slurp(media("steps.mpg")), 0},
      {"mpeg.mpg", slurp(media("plain.mpg")), 0},
      {"cdxa.dat", slurp(media("steps.dat")), 0},
      {"cdxa_head.dat", slurp(media("steps.dat")).substr(0, 16), 0},
      {"wave.dat", riff_only, -1},
      {"mpeg2.vob", slurp(media("mpeg2.vob")), -1},
      {"es.m1v", slurp(media("es.m1v")), -1},
      {"empty.mpg", "", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(local_mpeg1ps_player_probe(slot(openBytes(c.name, c.bytes)), nullptr, 0), c.want);
  }
}

// Media information of the video CD and MPEG-1 files and their CD-XA copies as ffprobe sees
// them; the video elementary stream put together from the blocks is ffmpeg's own copy, and so
// is the MP2 stream.
TEST_F(Mpeg1PsTest, InformationAndDeliveryMatchFfmpeg) {
  makeFiles();
  const std::string video = esCopy("steps.mpg", "-map 0:v -c:v copy -f mpeg1video");
  const std::string audio = esCopy("steps.mpg", "-map 0:a -c:a copy -f mp2");
  ASSERT_GT(video.size(), 100000u);
  for (const char *name : {"steps.mpg", "plain.mpg", "steps.dat", "plain.dat"}) {
    SCOPED_TRACE(name);
    const std::string origin = std::string(name).substr(0, std::string(name).find('.')) + ".mpg";
    void *me = createFile(name);
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.push_mode, 4);
    EXPECT_EQ(info.video.present, 1);
    EXPECT_EQ(info.video.codec, 1);
    EXPECT_EQ(info.video_type, 1);
    EXPECT_EQ(info.video.width, 352);
    EXPECT_EQ(info.video.height, 288);
    EXPECT_EQ(info.video.frame_rate, 25);
    EXPECT_EQ(info.video.reserved[0],
              static_cast<int32_t>(probeNumber(origin, "-select_streams v -show_entries stream=bit_rate", "bit_rate")));
    EXPECT_STREQ(info.video.codec_name, "MPEG-1");
    EXPECT_EQ(info.audio[0].valid, 1);
    EXPECT_EQ(info.audio[0].codec, 1);
    EXPECT_EQ(info.audio_type, 1);
    EXPECT_EQ(info.audio[0].sample_rate, 44100);
    EXPECT_EQ(info.audio[0].channels, 1);
    EXPECT_EQ(info.min_trick_speed, 2);
    EXPECT_EQ(localmpeg1::u64(info.file_size), fs::file_size(media(name)));
    EXPECT_NEAR(info.duration, probeNumber(origin, "-show_entries format=duration", "duration") * 1000.0, 100.0);
    EXPECT_GT(player(me).byte_rate, 0u);
    const bool cdxa = std::string(name).find(".dat") != std::string::npos;
    EXPECT_EQ(player(me).cdxa, cdxa ? 1 : 0);
    if (!cdxa) { EXPECT_EQ(player(me).saved_length, 12u); }  // a sequence header without matrices

    local_mpeg1ps_player_setspeed(me, 1);
    const std::vector<Got> blocks = playAll(me);
    const std::string got_video = joined(blocks, 1);
    EXPECT_EQ(got_video.size(), video.size());
    EXPECT_TRUE(got_video == video);
    if (std::string(name).rfind("steps", 0) == 0) {
      const std::string got_audio = joined(blocks, 0);
      EXPECT_EQ(got_audio.size(), audio.size());
      EXPECT_TRUE(got_audio == audio);
      if (got_audio != audio) {
        size_t k = 0;
        while (k < got_audio.size() && k < audio.size() && got_audio[k] == audio[k]) ++k;
        ADD_FAILURE() << "audio differs from byte " << k;
      }
    }
    // Video times rise with the pictures' PTS from 0.
    uint32_t first_video = localmpeg1::kNoTime;
    for (const Got &g : blocks)
      if (g.kind == 1 && g.time != localmpeg1::kNoTime) first_video = std::min(first_video, g.time);
    EXPECT_EQ(first_video, 0u);
    int32_t end = 0;
    local_mpeg1ps_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &end);
    EXPECT_EQ(end, 1);
  }
}

// The system header's rule for the track count, stream 0xC1 passed, private stream 1 with a
// length byte past its packet, and a file without audio.
TEST_F(Mpeg1PsTest, StreamTablesAndPassedStreams) {
  auto stream = [](bool system, uint8_t first, uint8_t bound, uint8_t audio_id) {
    Ps1Writer w;
    for (int i = 0; i < 400; ++i) {
      w.pack();
      if (i == 0 && system) w.system(first, bound);
      w.pes(0xE0, i * 1800, i % 12 == 0 ? sequenceHeader() + gop(0, 0, i / 25, i % 25) + picture(1) : picture(2));
      if (audio_id) w.pes(audio_id, i * 1800 + 90, std::string("\xFF\xFD\x90\x04", 4) + std::string(60, '\x11'));
    }
    return w.bytes;
  };
  struct Case {
    const char *name;
    std::string bytes;
    int tracks;
    bool audio;
  } cases[] = {
      {"c0_first.mpg", stream(true, 0xC0, 1, 0xC0), 1, true},
      {"e0_first.mpg", stream(true, 0xE0, 1, 0xC0), 0, true},
      {"no_system.mpg", stream(false, 0, 0, 0xC0), 0, true},
      {"no_audio.mpg", stream(true, 0xC0, 1, 0), 1, false},
      {"c1_only.mpg", stream(true, 0xC0, 1, 0xC1), 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    libsdktest::LogCapture::clear();
    void *me = create(openBytes(c.name, c.bytes));
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.audio_num, c.tracks);
    EXPECT_EQ(info.audio[0].valid, c.audio ? 1 : 0);
    EXPECT_EQ(logged("no audio valid"), !c.audio);
    EXPECT_EQ(info.video.width, 352);
    // Shorter than a read buffer: no last PTS is looked for, so no duration and no byte rate.
    EXPECT_EQ(info.duration, 0u);
    EXPECT_EQ(player(me).byte_rate, 0u);
    const uint64_t at = localmpeg1::u64(player(me).position);
    EXPECT_EQ(local_mpeg1ps_player_seekto(me, 1000), 0);  // past the duration: nothing changes
    EXPECT_EQ(localmpeg1::u64(player(me).position), at);
    EXPECT_EQ(local_mpeg1ps_player_iframe_getnext(me, 1000), nullptr);
    local_mpeg1ps_player_setspeed(me, 1);
    const std::vector<Got> blocks = playAll(me);
    // Only stream 0xC0 is delivered as audio; 0xC1 is walked over.
    const bool c0 = std::string(c.name) != "c1_only.mpg" && c.audio;
    EXPECT_EQ(joined(blocks, 0).empty(), !c0);
    EXPECT_GT(joined(blocks, 1).size(), 300u * 40u);
  }

  // Private stream 1 whose sub-stream header length points past the packet: nothing taken
  // from it, nothing read past it; the video after it still comes.
  Ps1Writer w;
  w.pack();
  w.pes(0xE0, 0, sequenceHeader() + gop(0, 0, 0, 0) + picture(1));
  w.pack();
  w.raw(0xBD, std::string("\x0F\x80\x01\xF0", 4) + std::string(12, '\x77'));  // header length 240 of 16
  w.pack();
  w.pes(0xE0, 1800, picture(2) + std::string(3000, '\x00'));
  void *me = create(openBytes("private.mpg", w.bytes + std::string(8000, '\0')));
  ASSERT_NE(me, nullptr);
  local_mpeg1ps_player_setspeed(me, 1);
  const std::vector<Got> blocks = playAll(me);
  for (const Got &g : blocks)
    if (g.kind == 0) { EXPECT_TRUE(g.bytes.empty()); }
  EXPECT_NE(joined(blocks, 1).find(picture(2)), std::string::npos);
}

// A CD-XA file whose stream holds no sequence header starts at byte 70,628; create needs 1,024
// bytes; a walk rest past the read buffer (a packet longer than what is at hand) fails create.
TEST_F(Mpeg1PsTest, CdxaDataStartAndCreateFailures) {
  ffmpeg("audio.mpg", source(4) + "-vn -c:a mp2 -b:a 224k -ar 44100 -packetsize 2324 -f vcd");
  wrap("cdxa", "audio.mpg", "audio.dat");
  void *me = createFile("audio.dat");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(localmpeg1::u64(player(me).data_start), 70628u);
  EXPECT_EQ(localmpeg1::u64(player(me).position), 70628u);
  EXPECT_EQ(player(me).saved_length, 0u);

  // Sectors with a spoilt sync and a RIFF size past the file: the sector heads are only walked
  // over, and the data ends with the file.
  ffmpeg("steps.mpg", vcdArgs(4));
  wrap("cdxa", "steps.mpg", "bad.dat", "--bad-sync 3");
  std::string bad = slurp(media("bad.dat"));
  bad.replace(4, 4, std::string("\xF0\xFF\xFF\x7F", 4));
  me = create(openBytes("bad.dat", bad));
  ASSERT_NE(me, nullptr);
  local_mpeg1ps_player_setspeed(me, 1);
  std::string video;
  for (LocalAvBlock *b; (b = local_mpeg1ps_player_getblock(me));)
    if (b->kind == 1) video.append(reinterpret_cast<const char *>(b->data), b->length);
  EXPECT_TRUE(video == esCopy("steps.mpg", "-map 0:v -c:v copy -f mpeg1video"));

  libsdktest::LogCapture::clear();
  EXPECT_EQ(create(openBytes("short.mpg", slurp(media("audio.mpg")).substr(0, 1000))), nullptr);
  EXPECT_TRUE(logged("player create failed"));

  Ps1Writer big;
  big.pack();
  big.system(0xC0, 1);
  big.raw(0xBE, std::string(5000, '\xFF'));
  big.raw(0xE0, std::string("\x0F", 1) + std::string(60000, '\x55'));  // runs past the file
  std::string cut = big.bytes.substr(0, big.bytes.size() - 50000);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(create(openBytes("rest.mpg", cut)), nullptr);
  EXPECT_TRUE(logged("player create failed"));
}

// Seeks land on I-pictures at or after the time (the first block after the seek is a sequence
// header with its I-picture): the first I-picture from the time on, or the next one when the
// position the player estimates from the byte rate lies past the first; where the encoder put
// its I-pictures is read from the stream (ffprobe). A time past the duration changes nothing.
TEST_F(Mpeg1PsTest, SeeksLandOnIPictures) {
  makeFiles(20);
  const std::vector<uint32_t> iPictures = iPictureTimes("steps.mpg");
  ASSERT_GT(iPictures.size(), 20u);
  for (const char *name : {"steps.mpg", "steps.dat"}) {
    SCOPED_TRACE(name);
    void *me = createFile(name);
    ASSERT_NE(me, nullptr);
    const uint32_t total = infoOf(me).duration;
    ASSERT_GT(total, 19000u);
    local_mpeg1ps_player_setspeed(me, 1);
    for (uint32_t t : {0u, 3000u, 10000u, 15500u}) {
      SCOPED_TRACE(t);
      ASSERT_EQ(local_mpeg1ps_player_seekto(me, t), 0);
      LocalAvBlock *b = nullptr;
      for (int i = 0; i < 20 && (!b || b->kind != 1); ++i) b = local_mpeg1ps_player_getblock(me);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->kind, 1);
      // Play resumes at the pack that holds the sequence header: its first picture after the
      // header is an I-picture (in this block, or in the next when the pack ends before the
      // picture starts).
      const uint32_t at = b->time;
      std::string first(reinterpret_cast<const char *>(b->data), b->length);
      const size_t header = first.find(std::string("\0\0\1\xB3", 4));
      ASSERT_NE(header, std::string::npos);
      for (int i = 0; i < 20 && pictureTypes(first.substr(header)).empty(); ++i) {
        b = local_mpeg1ps_player_getblock(me);
        ASSERT_NE(b, nullptr);
        if (b->kind == 1) first.append(reinterpret_cast<const char *>(b->data), b->length);
      }
      const std::vector<int> types = pictureTypes(first.substr(header));
      ASSERT_FALSE(types.empty());
      EXPECT_EQ(types.front(), 1);
      EXPECT_GE(at + 40, t);
      const auto next = std::lower_bound(iPictures.begin(), iPictures.end(), t > 40 ? t - 40 : 0);
      ASSERT_NE(next, iPictures.end());
      const uint32_t latest = next + 1 != iPictures.end() ? next[1] : next[0];
      // (The block's time may differ from the picture's by the B-pictures' reordering delay.)
      EXPECT_LT(at, latest + 220) << "past the second I-picture from the time on, at " << latest;
    }
    const BMediaU64 before = player(me).position;
    EXPECT_EQ(local_mpeg1ps_player_seekto(me, total + 1000), 0);
    EXPECT_EQ(localmpeg1::u64(player(me).position), localmpeg1::u64(before));
  }
}

// Trick play: fast forward gives I-pictures (the saved sequence header before them) at rising
// times; getprev at speed -4 steps 47,040 bytes back from the I-frame start; back to speed 1
// play resumes at the restart pack.
TEST_F(Mpeg1PsTest, TrickPlayStepsOverIPictures) {
  makeFiles(20);
  void *me = createFile("steps.mpg");
  ASSERT_NE(me, nullptr);
  Player &p = player(me);
  local_mpeg1ps_player_setspeed(me, 1);
  ASSERT_EQ(local_mpeg1ps_player_seekto(me, 2000), 0);
  ASSERT_EQ(local_mpeg1ps_player_setspeed(me, 4), 0);
  EXPECT_EQ(local_mpeg1ps_player_getblock(me), nullptr);
  uint32_t last = 0;
  for (int i = 0; i < 6; ++i) {
    LocalAvBlock *b = local_mpeg1ps_player_iframe_getnext(me, 2000 + i * 1000);
    ASSERT_NE(b, nullptr) << i;
    const std::string s(reinterpret_cast<const char *>(b->data), b->length);
    EXPECT_EQ(s.substr(0, 4), std::string("\0\0\1\xB3", 4));
    const std::vector<int> types = pictureTypes(s);
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0], 1);
    EXPECT_GE(b->time, 2000u + i * 1000u);
    EXPECT_GT(b->time + (i == 0 ? 1 : 0), last);
    last = b->time;
  }

  ASSERT_EQ(local_mpeg1ps_player_setspeed(me, 1), 0);
  ASSERT_EQ(local_mpeg1ps_player_setspeed(me, -4), 0);
  ASSERT_NE(local_mpeg1ps_player_iframe_getprev(me, 15000), nullptr);  // the trick entry call
  const uint64_t start = localmpeg1::u64(p.iframe_start);
  ASSERT_GT(start, 47040u + localmpeg1::ps::kReadSize);
  LocalAvBlock *b = local_mpeg1ps_player_iframe_getprev(me, 15000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pictureTypes(std::string(reinterpret_cast<const char *>(b->data), b->length)), std::vector<int>{1});
  const uint64_t found = localmpeg1::u64(p.iframe_start);
  EXPECT_LT(found, start - 47040);
  EXPECT_GE(found, start - 47040 - localmpeg1::ps::kReadSize);

  ASSERT_EQ(local_mpeg1ps_player_setspeed(me, 1), 0);
  EXPECT_EQ(localmpeg1::u64(p.position), localmpeg1::u64(p.restart));
  EXPECT_NE(local_mpeg1ps_player_getblock(me), nullptr);
  EXPECT_EQ(local_mpeg1ps_player_net_seekto(me, 0, 0), -1);
}

// The controls: tracks, the duration from outside, the read-ahead need and the end flag.
TEST_F(Mpeg1PsTest, Controls) {
  makeFiles(2);
  void *me = createFile("steps.mpg");
  ASSERT_NE(me, nullptr);
  int32_t v = 0;
  local_mpeg1ps_player_ioctl(me, LOCAL_IOCTL_BUFFER_THRESHOLD, &v);
  EXPECT_EQ(v, 307200);
  v = 1;
  local_mpeg1ps_player_ioctl(me, LOCAL_IOCTL_SET_AUDIO_TRACK, &v);
  v = 99;
  local_mpeg1ps_player_ioctl(me, LOCAL_IOCTL_SET_AUDIO_TRACK, &v);  // outside the track table
  local_mpeg1ps_player_ioctl(me, LOCAL_IOCTL_GET_AUDIO_TRACK, &v);
  EXPECT_EQ(v, 1);
  v = 4321;
  local_mpeg1ps_player_ioctl(me, LOCAL_IOCTL_SET_DURATION, &v);
  EXPECT_EQ(infoOf(me).duration, 4321u);
  local_mpeg1ps_player_ioctl(me, LOCAL_IOCTL_WANT_EMPTY_VIDEO, &v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(local_mpeg1ps_player_reset(me), 0);
  EXPECT_EQ(localmpeg1::u64(player(me).position), localmpeg1::u64(player(me).data_start));
  // Information mode lays out no block: nothing is delivered.
  void *info = create(openFile("steps.mpg"), LOCAL_INFO_FLAG_FILE_INFO);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(local_mpeg1ps_player_getblock(info), nullptr);
}

}  // namespace
