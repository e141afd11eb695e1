// The MPEG-2 TS player's block delivery, seeking and trick play over streams ffmpeg writes:
// a whole play gives the file's bytes with ffprobe's times, seeks land on key frames, trick
// blocks hold one I-picture each, and the edges of the trick step.
#include "../src/local_mpeg2ts_internal.h"
#include "mpeg2ts_test_env.h"

namespace {

using namespace mpeg2tstest;
using Packet = Fixtures::Packet;

// Gives the tests both views of one player: the exported calls, and through me() the internal
// Mpeg2TsPlayer behind the opaque handle. Several tests below write fields such as byte_rate,
// iframe_start or info directly, so renaming or re-purposing a field there changes what these
// tests set up.
class Mpeg2TsDelivery : public PlayerTest {
 protected:
  static mpeg2ts::Mpeg2TsPlayer &me(void *handle) { return *static_cast<mpeg2ts::Mpeg2TsPlayer *>(handle); }
  // Copies the bytes out, so a test can still compare them after it has asked the player for
  // another block.
  static std::string bytesOf(const LocalMediaBlock *block) {
    return std::string(reinterpret_cast<const char *>(block->data), block->length);
  }
};

// The video elementary-stream bytes of a block's packets of one PID, and whether the block
// starts with a packet of that PID that starts a PES.
std::string videoBytes(const std::string &block, uint16_t pid, uint32_t packet_size, bool *starts_pes = nullptr) {
  std::string out;
  if (starts_pes) *starts_pes = false;
  for (size_t at = 0; at + packet_size <= block.size(); at += packet_size) {
    const auto *p = reinterpret_cast<const uint8_t *>(block.data() + at);
    // The PID is 13 bits across two bytes. The mask removes the flag bits above it: 0x41 0x00
    // gives 0x100, and the 0x40 removed here is the payload-start flag tested on the next line.
    if ((((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
    if (at == 0 && starts_pes) *starts_pes = (p[1] & 0x40) != 0;
    uint32_t begin = 0, size = 0;
    if (mpeg2ts::packetPayload(p, &begin, &size)) out.append(reinterpret_cast<const char *>(p + begin), size);
  }
  return out;
}

// The picture_coding_types of the picture headers in elementary-stream bytes.
std::vector<int> pictureTypes(const std::string &es) {
  std::vector<int> out;
  // Six bytes are needed to read the type, so a header cut off by the end of the data is not
  // counted.
  for (size_t i = 0; i + 6 <= es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) out.push_back((es[i + 5] >> 3) & 7);
  return out;
}

int iPictures(const std::string &es) {
  int n = 0;
  for (int type : pictureTypes(es)) n += type == 1;
  return n;
}

// The key frames ffprobe decodes in a block written to `path`.
int decodedKeyFrames(const std::string &block, const fs::path &path) {
  spill(path, block);
  int status = 0;
  const std::string frames =
      runCommand(ffprobePath() + " -v quiet -select_streams v -show_entries frame=key_frame -of csv " +
                     shellQuote(path.string()),
                 &status);
  int keys = 0;
  for (size_t at = frames.find("frame,1"); at != std::string::npos; at = frames.find("frame,1", at + 1)) ++keys;
  return keys;
}

// The time ffprobe gives the first video PES that starts in [from, to), in ms from the first
// video packet's PTS; -1 when none starts there.
int64_t expectedTime(const std::vector<Packet> &packets, uint64_t from, uint64_t to) {
  for (const auto &p : packets) {
    if (p.pos < from || p.pos >= to) continue;
    int64_t diff = p.pts - packets.front().pts;
    // PTS values are 33 bits wide. With a first PTS of 2^33 - 90000 and a later one of 90000 the
    // difference is negative; adding 2^33 makes it 180000, or 2000 ms.
    if (diff < 0) diff += int64_t{1} << 33;  // a wrap ffprobe left as it stands
    return diff / 90;
  }
  return -1;
}

TEST_F(Mpeg2TsDelivery, AWholePlayIsTheFileWithFfprobesTimes) {
  struct Case {
    const char *file;
    // The sizes are whole packets: 37600 is 200 of 188 bytes, 150400 is 800 of 188, and 40800 is
    // 200 of 204.
    uint32_t block_size;
    const char *reference;  // the 204-byte copy is timed by the packets of its 188-byte source
  } cases[] = {{"sd.ts", 37600, "sd.ts"},   {"hd.ts", 150400, "hd.ts"},        {"sd204.ts", 40800, "small.ts"},
               {"wrap.ts", 37600, "wrap.ts"}, {"truncated.ts", 37600, "truncated.ts"},
               {"gap.ts", 37600, "gap.ts"}};
  for (const auto &c : cases) {
    void *handle = create(c.file);
    ASSERT_NE(handle, nullptr) << c.file;
    const std::string file = slurp(dir_ / "media" / c.file);
    auto packets = Fixtures::get().videoPackets(c.reference);
    const uint32_t packet_size = me(handle).packet_size;
    // Moves a position in the 188-byte reference to the same packet of the file played. For
    // 204-byte packets 1880 becomes 10 * 204 = 2040; for 188-byte packets a position on a packet
    // boundary stays as it is.
    for (auto &p : packets) p.pos = p.pos / 188 * packet_size;
    ASSERT_FALSE(packets.empty());
    local_mpeg2ts_player_setspeed(handle, 1);
    local_mpeg2ts_player_reset(handle);
    std::string played;
    size_t blocks = 0, timed = 0;
    // A null block ends the play. The limit of 10000 stops the loop if the player never reports
    // the end.
    for (LocalMediaBlock *block; (block = local_mpeg2ts_player_block_getdata(handle)) != nullptr && blocks < 10000;) {
      const uint64_t start = played.size();
      played += bytesOf(block);
      EXPECT_EQ(block->kind, 1);
      // The block is already appended here, so the one that completes the file is exempt and may
      // be shorter.
      if (played.size() < file.size()) { EXPECT_EQ(block->length, c.block_size) << c.file << " block " << blocks; }
      // A block is expected to carry the time of the first video PES that starts inside it. Blocks
      // in which none starts give -1 and are not checked.
      const int64_t expected = expectedTime(packets, start, played.size());
      if (expected >= 0) {
        EXPECT_NEAR(static_cast<int64_t>(block->time), expected, 1) << c.file << " block " << blocks;
        ++timed;
      }
      ++blocks;
      EXPECT_EQ(ioctl(handle, LOCAL_IOCTL_WANT_EMPTY_VIDEO), 0);
    }
    EXPECT_EQ(played.size(), file.size()) << c.file;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
    EXPECT_TRUE(played == file) << c.file;
    // Guards the time check against passing on nothing: more than a third of the blocks must have
    // had a time to compare.
    EXPECT_GT(timed, blocks / 3) << c.file;
    EXPECT_EQ(ioctl(handle, LOCAL_IOCTL_WANT_EMPTY_VIDEO), 1) << c.file << ": the end was reached";
    slottest::closeAllSlots();
  }
}

TEST_F(Mpeg2TsDelivery, SeeksLandOnKeyFramesNearTheirTime) {
  void *handle = create("sd.ts");
  ASSERT_NE(handle, nullptr);
  // Asking for the last PTS replaces the provisional duration of 100000 ms with the measured one.
  // Without this step the random times below would mostly lie past the end of the stream.
  ioctl(handle, LOCAL_IOCTL_LAST_PTS);
  const uint32_t duration = infoOf(handle).duration;
  ASSERT_GT(duration, 7000u);
  const auto packets = Fixtures::get().videoPackets("sd.ts");
  const uint16_t pid = static_cast<uint16_t>(infoOf(handle).video.pid);
  // The fixed seed gives the same twenty times on each run, so a failing time can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 20; ++i) {
    const uint32_t t = random() % duration;
    ASSERT_EQ(local_mpeg2ts_player_seekto(handle, t), 0) << t;
    local_mpeg2ts_player_setspeed(handle, 1);
    // Read between the seek and the block request, so it is the position the seek itself chose. It
    // must be the exact position of a packet that ffprobe marks as a key frame.
    const uint64_t at = me(handle).iframe_start;
    LocalMediaBlock *block = local_mpeg2ts_player_block_getdata(handle);
    ASSERT_NE(block, nullptr);
    bool starts_pes = false;
    const std::string es = videoBytes(bytesOf(block), pid, 188, &starts_pes);
    EXPECT_TRUE(starts_pes) << t;
    const auto types = pictureTypes(es);
    ASSERT_FALSE(types.empty()) << t;
    EXPECT_EQ(types.front(), 1) << t;
    const auto key = std::find_if(packets.begin(), packets.end(), [&](const Packet &p) { return p.pos == at; });
    ASSERT_NE(key, packets.end()) << t;
    EXPECT_TRUE(key->key) << t;
    // The accepted window runs from one second before the request to thirty seconds after it: for
    // 5000 that is 4000 to 35000. The second is added to the block's time instead of taken from t,
    // because t is unsigned and would wrap below 1000.
    EXPECT_LE(block->time, t + 30000) << t;
    EXPECT_GE(block->time + 1000, t) << t;
  }
  // Beyond the duration: refused, and play goes on where it stood.
  const uint64_t before = me(handle).cur_pos;
  EXPECT_EQ(local_mpeg2ts_player_seekto(handle, duration + 1), -1);
  EXPECT_TRUE(logged("seekto tpos overflow input " + std::to_string(duration + 1) + ",total_time:" +
                     std::to_string(duration)));
  EXPECT_EQ(me(handle).cur_pos, before);
}

// The position for 900 of 1000 ms is nine tenths into the file, near 36 s of its 40. That is past
// the limit of 900 + 30000 = 30900 ms, so the seek has to step back, and the block must land above
// 20000 and at or below 30900.
TEST_F(Mpeg2TsDelivery, ASeekThatLandsMoreThanThirtySecondsLateMovesBack) {
  void *handle = create("long.ts");
  ASSERT_NE(handle, nullptr);
  // A duration far too short puts the position for 900 ms near the end of the 40 s file.
  ioctl(handle, LOCAL_IOCTL_SET_DURATION, 1000);
  // The file's real bytes per second, a fortieth of its size for 40 s of stream.
  me(handle).byte_rate = static_cast<uint32_t>(fs::file_size(dir_ / "media/long.ts") / 40);
  ASSERT_EQ(local_mpeg2ts_player_seekto(handle, 900), 0);
  EXPECT_TRUE(logged("seekto It's too big input 900 now "));
  local_mpeg2ts_player_setspeed(handle, 1);
  LocalMediaBlock *block = local_mpeg2ts_player_block_getdata(handle);
  ASSERT_NE(block, nullptr);
  EXPECT_LE(block->time, 900u + 30000u);
  EXPECT_GT(block->time, 20000u) << "moved back by the excess only";
}

TEST_F(Mpeg2TsDelivery, TrickBlocksHoldOneIPictureInTheSpeedsDirection) {
  void *handle = create("sd.ts");
  ASSERT_NE(handle, nullptr);
  ioctl(handle, LOCAL_IOCTL_LAST_PTS);
  const LocalAvInfo info = infoOf(handle);
  const uint16_t pid = static_cast<uint16_t>(info.video.pid);
  for (int speed : {2, 8, 32, -2, -8}) {
    // Forward runs begin half a second after the start and rewinds half a second before the end,
    // which leaves room to move in either direction.
    const uint32_t start = speed > 0 ? 500 : info.duration - 500;
    ASSERT_EQ(local_mpeg2ts_player_seekto(handle, start), 0);
    local_mpeg2ts_player_setspeed(handle, 1);
    // Takes one block at normal speed before the switch, so each trick run begins from ordinary
    // play at the new position.
    local_mpeg2ts_player_block_getdata(handle);
    local_mpeg2ts_player_setspeed(handle, speed);
    // Each request asks for the time after the last block's, as the player core does.
    int64_t t = start;
    // Start values that the first block's time passes in either direction; after that the times
    // must strictly rise or strictly fall.
    int64_t previous = speed > 0 ? -1 : INT64_MAX;
    int blocks = 0;
    for (int step = 0; step < 40; ++step) {
      // The request is a tenth of a second times the speed away: speed 8 asks 800 ms ahead, speed
      // -8 asks 800 ms back.
      t += speed * 100;
      // Has to come before the cast to uint32_t below, which would turn a negative time into a
      // very large one.
      if (t < 0 || t > info.duration) break;
      LocalMediaBlock *block = speed > 0 ? local_mpeg2ts_player_iframe_getnext(handle, static_cast<uint32_t>(t))
                                         : local_mpeg2ts_player_iframe_getprev(handle, static_cast<uint32_t>(t));
      if (!block) break;
      ++blocks;
      const std::string bytes = bytesOf(block);
      EXPECT_EQ(iPictures(videoBytes(bytes, pid, 188)), 1) << "speed " << speed << " t " << t;
      // Each decode starts an ffprobe process, so only the first two blocks of a speed are
      // decoded; the header count above covers the rest.
      if (blocks <= 2) { EXPECT_EQ(decodedKeyFrames(bytes, dir_ / "trick.ts"), 1) << "speed " << speed << " t " << t; }
      // The block is the whole half-open range from iframe_start to iframe_end, with nothing added
      // around the picture.
      EXPECT_EQ(bytes.size(), me(handle).iframe_end - me(handle).iframe_start);
      const int64_t time = block->time;
      if (speed > 0)
        EXPECT_GT(time, previous) << "speed " << speed << " t " << t;
      else
        EXPECT_LT(time, previous) << "speed " << speed << " t " << t;
      previous = time;
      t = time;
    }
    // A run that ends at its first request would otherwise skip the checks above and pass.
    EXPECT_GE(blocks, 2) << "speed " << speed;
  }
}

TEST_F(Mpeg2TsDelivery, TheTrickStepAndItsEdges) {
  void *handle = create("sd.ts");
  ASSERT_NE(handle, nullptr);
  // Speed 2 at 1,000,000 bytes per second: 500,000 less 102 packets, in whole packets.
  auto &player = me(handle);
  player.byte_rate = 1000000;
  player.iframe_end = 188 * 1000;
  // With trick_restart cleared, the search position is counted from the iframe_end set above, as
  // the expected log shows.
  player.trick_restart = 0;
  player.speed = 2;
  local_mpeg2ts_player_iframe_getnext(handle, 0);
  char from[32];
  // 102 packets are 19176 bytes, which leaves 480824; rounded down to whole packets that is 2557 *
  // 188 = 480716. Added to iframe_end at 188000 it gives 668716, logged in hexadecimal as a342c.
  std::snprintf(from, sizeof from, "getnext search from %x", 188 * 1000 + 480716);
  EXPECT_TRUE(logged(from));

  // Rewind from an I-picture at the start of the file cannot step back.
  player.iframe_start = 0;
  player.trick_restart = 0;
  player.speed = -2;
  EXPECT_EQ(local_mpeg2ts_player_iframe_getprev(handle, 1000), nullptr);
  EXPECT_TRUE(logged("me->iframe_start= 0,need_sub="));
}

TEST_F(Mpeg2TsDelivery, ARegularFileWithoutARateStillEndsItsSearches) {
  void *handle = create("sd.ts");
  ASSERT_NE(handle, nullptr);
  ioctl(handle, LOCAL_IOCTL_LAST_PTS);
  ioctl(handle, LOCAL_IOCTL_SET_DURATION, 0);  // no average rate either
  ioctl(handle, LOCAL_IOCTL_SET_DURATION, 8000);
  auto &player = me(handle);
  // Both rates are cleared last, because setting a duration recomputes avg_bitrate from the file
  // size. The seek and the two trick searches then have no rate to work from and must still
  // return, each trick search with a picture.
  player.byte_rate = 0;
  player.info.avg_bitrate = 0;
  EXPECT_EQ(local_mpeg2ts_player_seekto(handle, 4000), 0);
  local_mpeg2ts_player_setspeed(handle, 1);
  local_mpeg2ts_player_setspeed(handle, 8);
  EXPECT_NE(local_mpeg2ts_player_iframe_getnext(handle, 6000), nullptr);
  local_mpeg2ts_player_setspeed(handle, 1);
  local_mpeg2ts_player_setspeed(handle, -8);
  EXPECT_NE(local_mpeg2ts_player_iframe_getprev(handle, 2000), nullptr);
}

TEST_F(Mpeg2TsDelivery, ASubtitleStreamChannelGetsNoBlocks) {
  void *handle = create("sd.ts");
  ASSERT_NE(handle, nullptr);
  // A reference into the player, so the channel planted here is what the player sees; infoOf()
  // returns a separate copy. Kind 264 gets neither a block of its own nor a shorter transport
  // block, in contrast to the captions of kind 263 tested below.
  auto &info = me(handle).info;
  info.subt_num = 1;
  info.subt[0].kind = 264;
  info.subt_chnl_sel = 0;
  local_mpeg2ts_player_setspeed(handle, 1);
  for (int i = 0; i < 4; ++i) {
    LocalMediaBlock *block = local_mpeg2ts_player_block_getdata(handle);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->kind, 1) << i;
    EXPECT_EQ(block->length, 37600u) << i;
  }
  // Four blocks were requested, but the notice is logged a single time.
  EXPECT_EQ(count("subtitle channel 0 is not delivered"), 1u);
}

TEST_F(Mpeg2TsDelivery, NetworkSeekPlacesThePositionWithoutReading) {
  void *handle = create("sd.ts");
  ASSERT_NE(handle, nullptr);
  ioctl(handle, LOCAL_IOCTL_SET_DURATION, 8000);
  const uint64_t size = fs::file_size(dir_ / "media/sd.ts");
  EXPECT_EQ(local_mpeg2ts_player_net_seekto(handle, 4000, 1), 0);
  // 4000 of 8000 ms is half the file, rounded down to a packet boundary. For a size of 1000000
  // that would be 2659 * 188 = 499892.
  EXPECT_EQ(me(handle).cur_pos, (size / 2) / 188 * 188);
  EXPECT_EQ(local_mpeg2ts_player_net_seekto(handle, 8001, 1), -1);
  EXPECT_TRUE(logged("seekto search error input 8001!"));
}

}  // namespace

namespace {

// Global because the player takes a plain function pointer, which cannot carry a test's state. The
// test clears it before it registers the callback.
std::vector<int> g_callback_codes;
int recordCallback(void *, int code, int, int) {
  g_callback_codes.push_back(code);
  return 0;
}

TEST_F(Mpeg2TsDelivery, ClosedCaptionsAddAChannelAndAlternateWithVideoCopies) {
  int status = 0;
  // Confirms with ffprobe, over the first half second only, that the stream holds captions, so a
  // fixture without them is not mistaken for a player fault.
  const std::string frames = runCommand(ffprobePath() + " -v error -select_streams v -show_frames -read_intervals %+0.5 " +
                                            shellQuote(Fixtures::get().path("cc.ts").string()),
                                        &status);
  ASSERT_NE(frames.find("A53 Part 4 Closed Captions"), std::string::npos) << "the fixture carries captions";
  void *handle = create("cc.ts");
  ASSERT_NE(handle, nullptr);
  g_callback_codes.clear();
  // Must be registered before the first block is requested: the player finds the captions while it
  // prepares that block and reports the new channel then.
  local_mpeg2ts_player_ioctl(handle, LOCAL_IOCTL_USER_CALLBACK, reinterpret_cast<void *>(&recordCallback));
  local_mpeg2ts_player_setspeed(handle, 1);
  LocalMediaBlock *block = local_mpeg2ts_player_block_getdata(handle);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(g_callback_codes, std::vector<int>{0x8002});
  LocalAvInfo info = infoOf(handle);
  ASSERT_EQ(info.subt_num, 1);
  EXPECT_EQ(info.subt[0].kind, 263);
  EXPECT_STREQ(info.subt[0].format, "English");
  EXPECT_TRUE(logged("Get CC SUB DATA"));
  EXPECT_EQ(block->kind, 1) << "no channel selected yet";
  EXPECT_EQ(local_mpeg2ts_player_block_getdata(handle)->kind, 1);

  ioctl(handle, LOCAL_IOCTL_SET_SUBTITLE_TRACK, 0);
  const uint16_t pid = static_cast<uint16_t>(info.video.pid);
  // Once channel 0 is selected, requests come in pairs: a transport block of kind 1, then a block
  // of kind 2 holding just the video packets of that same transport block. They are whole 188-byte
  // packets with headers, in their original order.
  for (int round = 0; round < 6; ++round) {
    LocalMediaBlock *transport = local_mpeg2ts_player_block_getdata(handle);
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->kind, 1);
    std::string video;
    const std::string bytes = bytesOf(transport);
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188)
      if ((((bytes[at + 1] & 0x1F) << 8) | static_cast<uint8_t>(bytes[at + 2])) == pid) video += bytes.substr(at, 188);
    LocalMediaBlock *copy = local_mpeg2ts_player_block_getdata(handle);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->kind, 2);
    EXPECT_TRUE(bytesOf(copy) == video) << "round " << round;
  }
  EXPECT_EQ(g_callback_codes.size(), 1u) << "the channel is added once";
  EXPECT_EQ(infoOf(handle).subt_num, 1);
}

}  // namespace
