// The MPEG-1 video elementary-stream player over real file slots: ffmpeg-made streams held
// against ffprobe's frame times and the file's own bytes, and small written streams for the
// time codes and for a span longer than the read buffer.
#include "mpeg1_test_env.h"

namespace {

using namespace mpeg1test;

class Mpeg1EsTest : public Mpeg1TestBase {
 protected:
  void *create(int h, int flags = 0) { return local_mpeg1es_player_create(slot(h), work_.data(), kWorkSize, flags); }
  static LocalAvInfo infoOf(void *me) {
    LocalAvInfo info{};
    EXPECT_EQ(local_mpeg1es_player_getinfo(me, &info), 0);
    return info;
  }
  static std::vector<Got> playAll(void *me) {
    std::vector<Got> out;
    for (int call = 0; call < 100000; ++call) {
      LocalAvBlock *b = local_mpeg1es_player_getblock(me);
      if (!b) break;
      EXPECT_EQ(b->data, reinterpret_cast<uint8_t *>(b) + localmpeg1::kDataOffset);
      out.push_back({b->kind, b->time, 0, std::string(reinterpret_cast<const char *>(b->data), b->length)});
    }
    return out;
  }
  // The times (ms) of the I-pictures as ffprobe decodes them.
  std::vector<double> keyTimes(const std::string &name) {
    std::stringstream lines(run(shellQuote(ffprobePath()) + " -v error -select_streams v -show_entries "
                                "frame=best_effort_timestamp_time,pict_type -of csv=p=0 " + shellQuote(media(name).string())));
    std::vector<double> out;
    for (std::string line; std::getline(lines, line);)
      if (line.find(",I") != std::string::npos) out.push_back(std::stod(line.substr(0, line.find(','))) * 1000.0);
    return out;
  }
};

TEST_F(Mpeg1EsTest, ProbeTakesSequenceHeadersWithoutMatrices) {
  ffmpeg("plain.m1v", source(1) + "-an -c:v mpeg1video -threads 1 -f mpeg1video");
  std::string matrix = "8";
  for (int i = 1; i < 64; ++i) matrix += ",16";
  ffmpeg("matrix.m1v", source(1) + "-an -c:v mpeg1video -threads 1 -intra_matrix " + matrix + " -f mpeg1video");
  ffmpeg("ps.mpg", vcdArgs(1));
  struct Case {
    const char *name;
    std::string bytes;
    int want;
  } cases[] = {
      {"plain.m1v", slurp(media("plain.m1v")), 0},
      {"matrix.m1v", slurp(media("matrix.m1v")), -1},
      {"ps.mpg", slurp(media("ps.mpg")), -1},
      {"header_only.m1v", sequenceHeader(), -1},
      {"empty.m1v", "", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(local_mpeg1es_player_probe(slot(openBytes(c.name, c.bytes)), nullptr, 0), c.want);
  }
}

// Every byte of the file comes once, in blocks from one sequence header to the next, timed by
// their GOP time codes as ffprobe times the I-pictures; the duration (the last GOP and the
// pictures after it) is ffprobe's within a frame.
TEST_F(Mpeg1EsTest, BlocksFollowTheGopTimeCodes) {
  for (const char *rate : {"25", "30", "24"}) {
    SCOPED_TRACE(rate);
    const std::string name = std::string("steps") + rate + ".m1v";
    ffmpeg(name, std::string("-f lavfi -i testsrc=size=352x288:rate=") + rate +
                     ":duration=10 -c:v mpeg1video -threads 1 -b:v 1150k -bf 0 -g 12 -f mpeg1video");
    const std::string bytes = slurp(media(name));
    void *me = create(openFile(name));
    ASSERT_NE(me, nullptr);
    const LocalAvInfo info = infoOf(me);
    EXPECT_EQ(info.video.present, 1);
    EXPECT_EQ(info.video.codec, 1);
    EXPECT_EQ(info.video.width, 352);
    EXPECT_EQ(info.video.height, 288);
    EXPECT_EQ(info.video.frame_rate, std::stoi(rate));
    EXPECT_EQ(info.min_trick_speed, 2);
    const double frame = 1000.0 / std::stod(rate);
    const double frames = probeNumber(name, "-count_frames -show_entries stream=nb_read_frames", "nb_read_frames");
    EXPECT_NEAR(info.duration, frames * frame, frame);

    EXPECT_EQ(local_mpeg1es_player_getblock(me), nullptr);  // speed 0 until the first setspeed
    local_mpeg1es_player_setspeed(me, 1);
    const std::vector<Got> blocks = playAll(me);
    std::string all;
    for (const Got &g : blocks) all += g.bytes;
    EXPECT_TRUE(all == bytes);
    const std::vector<double> keys = keyTimes(name);
    ASSERT_EQ(blocks.size(), keys.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].kind, 1);
      EXPECT_EQ(blocks[i].bytes.substr(0, 4), std::string("\0\0\1\xB3", 4));
      EXPECT_NEAR(blocks[i].time, keys[i] - keys[0], frame + 1.0) << i;  // within a frame (ms rounding)
    }
    EXPECT_TRUE(logged("getdata file read end!"));
    EXPECT_TRUE(logged("getdata return ERR"));
  }
}

// A 24 frames-a-second time code of 0:01:02 and 12 pictures is 62,504 ms; a span longer than
// the read buffer comes in parts, every byte once, each part with the span's time.
TEST_F(Mpeg1EsTest, TimeCodesAndLongSpans) {
  std::string seq24 = sequenceHeader();
  seq24[7] = static_cast<char>((seq24[7] & 0xF0) | 2);
  std::string file = seq24 + gop(0, 1, 2, 12) + picture(1, 2000);
  file += seq24 + gop(1, 0, 0, 0) + picture(1, 1000000);  // 1 MB: more than two read buffers
  file += seq24 + gop(1, 0, 1, 3) + picture(1, 3000);
  void *me = create(openBytes("long.m1v", file));
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(local_mpeg1es_player_setspeed(me, 4), 0);  // answered with speed 1
  EXPECT_TRUE(logged("trick mode not support"));
  EXPECT_EQ(local_mpeg1es_player_iframe_getnext(me, 1000), nullptr);
  EXPECT_EQ(local_mpeg1es_player_iframe_getprev(me, 1000), nullptr);
  EXPECT_EQ(local_mpeg1es_player_seekto(me, 1000), 0);
  const std::vector<Got> blocks = playAll(me);
  ASSERT_GE(blocks.size(), 5u);
  EXPECT_EQ(blocks.front().time, 62504u);
  EXPECT_EQ(blocks.front().bytes.size(), 12u + 8u + 6u + 2000u);
  std::string all;
  for (const Got &g : blocks) {
    all += g.bytes;
    EXPECT_LE(g.bytes.size(), localmpeg1::es::kReadSize);
  }
  EXPECT_TRUE(all == file);
  for (size_t i = 1; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i].time, 3600000u) << i;
  EXPECT_EQ(blocks.back().time, 3601000u + 3u * 42u);
  EXPECT_EQ(infoOf(me).duration, 3601000u + 3u * 42u + 42u);
}

}  // namespace
