// The video CD track player over real file slots: a track image made from an ffmpeg video CD
// stream (empty sectors of another track before it and between its packs) read through its
// track record back to ffmpeg's own elementary streams, the wrap tool's output taken apart by
// an independent reader, and a written track of known I-picture sectors for the searches.
#include "mpeg1_test_env.h"

#include <nlohmann/json.hpp>

namespace {

using namespace mpeg1test;
using localmpeg1::vcd::Player;

class VcdTest : public Mpeg1TestBase {
 protected:
  void *create(int h) { return local_vcd_player_create(slot(h), work_.data(), kWorkSize, 0); }
  static Player &player(void *me) { return *static_cast<Player *>(me); }
  static LocalAvInfo infoOf(void *me) {
    LocalAvInfo info{};
    EXPECT_EQ(local_vcd_player_getinfo(me, &info), 0);
    return info;
  }
  static std::vector<Got> playAll(void *me) {
    std::vector<Got> out;
    for (int call = 0; call < 100000; ++call) {
      LocalAvBlock *b = local_vcd_player_getblock(me);
      if (!b) break;
      out.push_back({b->kind, b->time, 0, std::string(reinterpret_cast<const char *>(b->data), b->length)});
    }
    return out;
  }
  static VcdTrackInfo record(int track, uint32_t duration, uint64_t start, uint64_t length) {
    VcdTrackInfo r{};
    r.track = track;
    r.duration = duration;
    r.start = localmpeg1::words(start);
    r.length = localmpeg1::words(length);
    return r;
  }
  // A track of `sectors` sectors (pack and one video packet each, the PTS of the sector's time
  // at 75 sectors a second) with an I-picture in every tenth sector.
  static std::string writtenTrack(int sectors) {
    std::string out;
    for (int k = 0; k < sectors; ++k) {
      std::string s("\0\0\1\xBA\x21\x00\x01\x00\x01\x80\x00\x01", 12);
      std::string body = Ps1Writer::pts(0x20, k * 600LL);
      if (k == 0) body += sequenceHeader();
      body += picture(k % 10 == 0 ? 1 : 2, 0);
      body += std::string(2312 - 6 - body.size(), '\x55');
      s += std::string("\0\0\1\xE0", 4) + be(body.size(), 2) + body;
      out += s;
    }
    return out;
  }
};

// The wrap tool's CD-XA file and track image, taken apart here on their own terms, give back
// the ffmpeg stream byte for byte.
TEST_F(VcdTest, WrapsTakeApartToTheStream) {
  ffmpeg("steps.mpg", vcdArgs(3));
  wrap("cdxa", "steps.mpg", "steps.dat");
  wrap("track", "steps.mpg", "steps.trk", shellQuote(media("steps.json").string()) + " --duration-ms 3000");
  const std::string stream = slurp(media("steps.mpg"));
  const std::string dat = slurp(media("steps.dat"));
  ASSERT_EQ(dat.substr(0, 4), "RIFF");
  ASSERT_EQ(dat.substr(8, 4), "CDXA");
  ASSERT_EQ((dat.size() - 44) % 2352, 0u);
  std::string unwrapped;
  for (size_t at = 44; at < dat.size(); at += 2352) {
    const std::string sector = dat.substr(at, 2352);
    ASSERT_EQ(sector.substr(0, 12), std::string("\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0", 12));
    ASSERT_EQ(sector[15], 2);                         // Mode 2
    ASSERT_TRUE((sector[18] & 0x20) != 0);            // Form 2
    if ((sector[18] & 0x02) == 0) continue;           // the lead's empty sectors carry no video
    unwrapped += sector.substr(24, 2324);
  }
  EXPECT_TRUE(unwrapped == stream);
  // The first pack stands at 70,628: the RIFF header, 30 sectors and the next one's head.
  EXPECT_EQ(dat.substr(70628, 4), std::string("\0\0\1\xBA", 4));

  const auto rec = nlohmann::json::parse(slurp(media("steps.json")));
  const std::string image = slurp(media("steps.trk"));
  const uint64_t start = rec["start"], length = rec["length"];
  ASSERT_EQ(start + length, image.size());
  std::string packs;
  for (uint64_t at = start; at < image.size(); at += 2324)
    if (image.compare(at, 4, std::string(4, '\0')) != 0) packs += image.substr(at, 2324);
  EXPECT_TRUE(packs == stream);
}

// The track image read through its record: the media information of the stream, nothing
// before a track is set, another track number refused, and the video and MP2 streams ffmpeg
// copies out of the source, empty sectors passed on the way.
TEST_F(VcdTest, TrackPlaysThroughItsRecord) {
  ffmpeg("steps.mpg", vcdArgs(8));
  wrap("track", "steps.mpg", "steps.trk", shellQuote(media("steps.json").string()) + " --duration-ms 8000 --gap 5");
  const auto rec = nlohmann::json::parse(slurp(media("steps.json")));
  void *me = create(openFile("steps.trk"));
  ASSERT_NE(me, nullptr);
  LocalAvInfo info = infoOf(me);
  EXPECT_EQ(info.push_mode, 4);
  EXPECT_EQ(info.video.present, 1);
  EXPECT_EQ(static_cast<uint32_t>(info.video.pid), 0x1E0u);
  EXPECT_EQ(info.video.codec, 1);
  EXPECT_EQ(info.video.width, 352);
  EXPECT_EQ(info.video.height, 288);
  EXPECT_EQ(info.video.frame_rate, 25);
  EXPECT_EQ(info.video.reserved[0],
            static_cast<int32_t>(probeNumber("steps.mpg", "-select_streams v -show_entries stream=bit_rate", "bit_rate")));
  EXPECT_EQ(static_cast<uint32_t>(info.audio[0].pid), 0x1C0u);
  EXPECT_EQ(info.audio[0].codec, 1);
  EXPECT_EQ(info.audio_num, 1);
  EXPECT_EQ(info.min_trick_speed, 2);

  local_vcd_player_setspeed(me, 1);
  EXPECT_EQ(local_vcd_player_getblock(me), nullptr);  // no track yet

  VcdTrackInfo r = record(rec["track"], rec["duration"], rec["start"], rec["length"]);
  EXPECT_EQ(local_vcd_player_ioctl(me, TAVRIX_LPT_SET_CUR_TRACK, &r), 0);
  int32_t other = r.track + 1;
  EXPECT_EQ(local_vcd_player_seekrange(me, &other), -1);
  EXPECT_EQ(infoOf(me).duration, 0u);
  int32_t number = r.track;
  ASSERT_EQ(local_vcd_player_seekrange(me, &number), 0);
  info = infoOf(me);
  EXPECT_EQ(info.duration, 8000u);
  EXPECT_EQ(localmpeg1::u64(info.file_size), static_cast<uint64_t>(rec["length"]));

  const std::vector<Got> blocks = playAll(me);
  EXPECT_TRUE(joined(blocks, 1) == esCopy("steps.mpg", "-map 0:v -c:v copy -f mpeg1video"));
  EXPECT_TRUE(joined(blocks, 0) == esCopy("steps.mpg", "-map 0:a -c:a copy -f mp2"));
  EXPECT_GT(blocks.size(), 100u);

  // A track that starts past the file's end delivers nothing.
  VcdTrackInfo far = record(7, 1000, 1u << 30, 100000);
  local_vcd_player_ioctl(me, TAVRIX_LPT_SET_CUR_TRACK, &far);
  number = 7;
  ASSERT_EQ(local_vcd_player_seekrange(me, &number), 0);
  EXPECT_EQ(local_vcd_player_getblock(me), nullptr);
}

// Seeks by the disc's time base: 2,000 ms starts the search 150 sectors (348,600 bytes) into
// the track; times before an I-picture go on to the next one; trick play finds I-pictures
// forward and back; a time past the duration changes nothing.
TEST_F(VcdTest, SeeksAndTrickPlayByTheDiscTimeBase) {
  const std::string lead(2324 * 4, '\0');
  const std::string track = writtenTrack(900);  // 12 s
  void *me = create(openBytes("written.trk", lead + track));
  ASSERT_NE(me, nullptr);
  VcdTrackInfo r = record(1, 12000, lead.size(), track.size());
  local_vcd_player_ioctl(me, TAVRIX_LPT_SET_CUR_TRACK, &r);
  int32_t number = 1;
  ASSERT_EQ(local_vcd_player_seekrange(me, &number), 0);
  local_vcd_player_setspeed(me, 1);
  Player &p = player(me);
  struct Case {
    uint32_t ms;
    uint64_t sector;
  } cases[] = {{2000, 150}, {2050, 160}, {0, 0}, {11800, 890}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ms);
    ASSERT_EQ(local_vcd_player_seekto(me, c.ms), 0);
    EXPECT_EQ(localmpeg1::u64(p.position), lead.size() + c.sector * 2324);
    LocalAvBlock *b = local_vcd_player_getblock(me);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->time, c.sector * 40 / 3);
  }
  const uint64_t before = localmpeg1::u64(p.position);
  EXPECT_EQ(local_vcd_player_seekto(me, 13000), 0);  // past the duration: nothing changes
  EXPECT_EQ(localmpeg1::u64(p.position), before);
  EXPECT_EQ(local_vcd_player_seekto(me, 11990), -1);  // no I-picture after it in the track
  EXPECT_EQ(localmpeg1::u64(p.position), before);

  local_vcd_player_setspeed(me, 4);
  EXPECT_EQ(local_vcd_player_getblock(me), nullptr);
  LocalAvBlock *b = local_vcd_player_iframe_getnext(me, 3000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 3066u);  // the search starts at sector 225: the I-picture of sector 230
  EXPECT_EQ(pictureTypes(std::string(reinterpret_cast<const char *>(b->data), b->length)), std::vector<int>{1});
  EXPECT_EQ(localmpeg1::u64(p.iframe_start), lead.size() + 230 * 2324);
  EXPECT_EQ(localmpeg1::u64(p.iframe_end), lead.size() + 231 * 2324);
  local_vcd_player_setspeed(me, 1);
  local_vcd_player_setspeed(me, -4);
  ASSERT_EQ(local_vcd_player_seekto(me, 10000), 0);
  p.iframe_start = p.position;
  // The first step back is six seconds: from 9 s to sector 225, the I-picture of sector 230.
  b = local_vcd_player_iframe_getprev(me, 9000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, 3066u);
  EXPECT_EQ(local_vcd_player_iframe_getprev(me, 13000), nullptr);

  // The stream end code ends the track: nothing after it is delivered, nor found.
  const std::string ended = writtenTrack(30) + std::string("\0\0\1\xB9", 4) + std::string(2320, '\0') + writtenTrack(30);
  me = create(openBytes("ended.trk", ended));
  ASSERT_NE(me, nullptr);
  r = record(3, 800, 0, ended.size());
  local_vcd_player_ioctl(me, TAVRIX_LPT_SET_CUR_TRACK, &r);
  number = 3;
  ASSERT_EQ(local_vcd_player_seekrange(me, &number), 0);
  local_vcd_player_setspeed(me, 1);
  libsdktest::LogCapture::clear();
  const std::vector<Got> blocks = playAll(me);
  EXPECT_EQ(blocks.size(), 30u);
  EXPECT_TRUE(logged("[Getdata] stream end"));
  EXPECT_EQ(local_vcd_player_seekto(me, 600), -1);
}

}  // namespace
