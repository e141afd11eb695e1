// The DirectTS player over transport streams ffmpeg writes, handed in through file slots as a
// live source would hand them: synchronisation on streams that start inside a packet or after
// garbage, create's failures, the first block at the packet that starts the first I-picture's
// PES (one of ffprobe's key frames), blocks that add up to the stream, the sync recovery after
// lost bytes, and the refused controls.
#include "mpeg2ts_test_env.h"

#include "local_directts_player.h"

#include <set>

namespace {

using namespace mpeg2tstest;

constexpr uint32_t kPacket = 188;

class DirectTs : public PlayerTest {
 protected:
  // Writes the bytes into the media folder and creates the player over a slot of them.
  void *live(const std::string &name, const std::string &bytes) {
    fs::create_directories(dir_ / "media");
    spill(dir_ / "media" / name, bytes);
    const int h = local_player_file_open(("file:///media/" + name).c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    if (h < LOCAL_FILE_FIRST_HANDLE) return nullptr;
    return local_directts_player_create(slot(h), work_.data(), kWorkSize, 0);
  }
  static std::string fixture(const std::string &name) { return slurp(Fixtures::get().path(name)); }
  // Every block the player hands out, joined.
  static std::string drain(void *handle, size_t *blocks = nullptr) {
    std::string out;
    size_t n = 0;
    while (LocalMediaBlock *b = local_directts_player_block_getdata(handle)) {
      EXPECT_EQ(b->kind, 1);
      EXPECT_EQ(b->time, 0xFFFFFFFFu);
      out.append(reinterpret_cast<const char *>(b->data), b->length);
      ++n;
    }
    if (blocks) *blocks = n;
    return out;
  }
  // The file positions of ffprobe's key frames of a fixture.
  static std::set<uint64_t> keyFrames(const std::string &name) {
    std::set<uint64_t> out;
    for (const auto &p : Fixtures::get().videoPackets(name))
      if (p.key) out.insert(p.pos);
    return out;
  }
  static std::string garbage(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    for (auto &c : bytes) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>((x >> 16) & 0xFF);
      if (c == 0x47) c = 0x48;
    }
    return bytes;
  }
};

// The stream starts inside a packet, or after 64 KB without a sync byte: the player finds the
// first packet, waits for the PAT, PMT and first I-picture, and hands out the stream from the
// packet that starts that picture's PES on, every byte of it once.
TEST_F(DirectTs, StartsAtTheFirstIPictureOfAStreamThatStartsAnywhere) {
  const std::string stream = fixture("small.ts");
  ASSERT_GT(stream.size(), 400000u);
  const std::set<uint64_t> keys = keyFrames("small.ts");
  ASSERT_FALSE(keys.empty());
  const uint64_t first_key = *keys.begin();
  struct Case {
    const char *name;
    std::string prefix;  // bytes before the stream
    size_t cut;          // bytes of the stream left out at its start
    const char *line;
  } cases[] = {{"mid_packet.ts", "", 100, "there make a memmove for sync ok offset=88"},
               {"garbage_first.ts", garbage(64 * 1024), 0, "there make a memmove for sync ok offset=65536"},
               // More garbage than one read: the first read is dropped whole.
               {"garbage_long.ts", garbage(300000), 0, "discard all old data"},
               {"clean.ts", "", 0, "after sync 1 offset 0"}};
  for (const auto &c : cases) {
    libsdktest::LogCapture::clear();
    void *handle = live(c.name, c.prefix + stream.substr(c.cut));
    ASSERT_NE(handle, nullptr) << c.name;
    EXPECT_TRUE(logged("Player Create successful")) << c.name;
    EXPECT_TRUE(logged("Probe OK,It's a mpeg2ts file")) << c.name;
    EXPECT_TRUE(logged(c.line)) << c.name;
    LocalAvInfo info{};
    ASSERT_EQ(local_directts_player_getinfo(handle, &info), 0);
    EXPECT_EQ(info.push_mode, 3);
    EXPECT_EQ(info.duration, 0x7FFFFFFFu);
    EXPECT_EQ(info.subt_chnl_sel, -1);
    EXPECT_EQ(info.video_type, 2);
    EXPECT_NE(info.video_pid, 0);
    size_t blocks = 0;
    const std::string out = drain(handle, &blocks);
    EXPECT_GT(blocks, 2u) << c.name;
    EXPECT_TRUE(logged(",FirstBlock")) << c.name;
    EXPECT_TRUE(logged(",return ERR")) << c.name;
    // From ffprobe's first key frame to the end of the stream, byte for byte.
    ASSERT_EQ(out.size(), stream.size() - first_key) << c.name;
    EXPECT_TRUE(out == stream.substr(first_key)) << c.name;
    local_directts_player_destroy(handle);
    slottest::closeAllSlots();
  }
}

TEST_F(DirectTs, CreateFailsAfterItsPassesWithoutAPlayableStream) {
  struct Case {
    const char *name;
    std::string bytes;
    const char *step;
  } cases[] = {
      {"noise.ts", garbage(300000), "ProbeStep=1"},           // never synchronised
      {"nopsi.ts", fixture("nopsi.ts").substr(0, 2000000), "ProbeStep=2"},  // no PAT or PMT
      {"audio.ts", fixture("audio.ts"), "ProbeStep=3"},      // no video picture ever
      {"empty.ts", "", "ProbeStep=1"},
  };
  for (const auto &c : cases) {
    libsdktest::LogCapture::clear();
    EXPECT_EQ(live(c.name, c.bytes), nullptr) << c.name;
    EXPECT_TRUE(logged("error out at time:")) << c.name;
    EXPECT_TRUE(logged(std::string("Player Create failed,") + c.step)) << c.name;
    slottest::closeAllSlots();
  }
}

// 1,000 bytes lost after create (a dropped chunk of the download): the blocks that follow are
// aligned on packets again after one log line, and every packet handed out is whole.
TEST_F(DirectTs, BlocksAreAlignedAgainAfterLostBytes) {
  const std::string stream = fixture("small.ts");
  const uint64_t first_key = *keyFrames("small.ts").begin();
  // create reads 1,024 packets; the loss falls into the second block after them.
  const size_t loss_at = 192512 + 56400 + 5000;
  ASSERT_GT(stream.size(), loss_at + 100000);
  std::string damaged = stream.substr(0, loss_at) + stream.substr(loss_at + 1000);
  libsdktest::LogCapture::clear();
  void *handle = live("lossy.ts", damaged);
  ASSERT_NE(handle, nullptr);
  const std::string out = drain(handle);
  EXPECT_EQ(count("sync lost in block"), 1u);
  ASSERT_EQ(out.size() % kPacket, 0u);
  for (size_t at = 0; at < out.size(); at += kPacket) ASSERT_EQ(out[at], 0x47) << "packet at " << at;
  // Nothing before the loss is changed, and the stream after it goes on from the next packet.
  const size_t before = loss_at - first_key;
  EXPECT_TRUE(out.substr(0, before - before % kPacket) == stream.substr(first_key, before - before % kPacket));
  EXPECT_GT(out.size(), stream.size() - first_key - 1000 - 2 * kPacket);
}

TEST_F(DirectTs, SeekingTrickPlayAndSpeedsAreRefused) {
  void *handle = live("controls.ts", fixture("small.ts"));
  ASSERT_NE(handle, nullptr);
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_directts_player_setspeed(handle, 2), -1);
  EXPECT_TRUE(logged("directts speed can only set to 1 not 2 "));
  EXPECT_TRUE(logged("[local_directts_player_setspeed] speed = 2 "));
  libsdktest::LogCapture::clear();
  EXPECT_EQ(local_directts_player_setspeed(handle, 1), -1);
  EXPECT_FALSE(logged("can only set to 1"));
  EXPECT_EQ(local_directts_player_seekto(handle, 1000), -1);
  EXPECT_EQ(local_directts_player_iframe_getnext(handle, 1000), nullptr);
  EXPECT_EQ(local_directts_player_iframe_getprev(handle, 1000), nullptr);
  EXPECT_EQ(count("Need To Do "), 3u);
  EXPECT_EQ(local_directts_player_net_seekto(handle, 1000, 0), -1);
  EXPECT_EQ(local_directts_player_seek_iframe_pos(handle), 0);
  EXPECT_EQ(local_directts_player_reset(handle), 0);
  EXPECT_EQ(local_directts_player_getinfo(handle, nullptr), -1);
  // The first block is still what create kept.
  LocalMediaBlock *first = local_directts_player_block_getdata(handle);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(static_cast<uint8_t>(first->data[0]), 0x47);

  struct Case {
    int code;
    int32_t in;
    int32_t out;
  } cases[] = {{LOCAL_IOCTL_BUFFER_THRESHOLD, 0, 56400}, {LOCAL_IOCTL_GET_AUDIO_TRACK, 7, 0},
               {LOCAL_IOCTL_GET_SUBTITLE_TRACK, 7, -1}, {LOCAL_IOCTL_SET_SUBTITLE_TRACK, -1, -1},
               {LOCAL_IOCTL_SET_SUBTITLE_TRACK, 0, 0}, {LOCAL_IOCTL_PLAYER_REF, 5, 5}};
  for (const auto &c : cases) {
    int32_t value = c.in;
    EXPECT_EQ(local_directts_player_ioctl(handle, c.code, &value), 0);
    EXPECT_EQ(value, c.out) << c.code;
  }
  // No subtitle channel exists, so neither -1 (huge unsigned) nor 0 is taken.
  int32_t current = 9;
  local_directts_player_ioctl(handle, LOCAL_IOCTL_GET_SUBTITLE_TRACK, &current);
  EXPECT_EQ(current, -1);
  EXPECT_TRUE(logged("TAVRIX_LPS_SET_CUR_CHNL arg = -1,subt_num = 0"));
  libsdktest::LogCapture::clear();
  int32_t value = 0;
  local_directts_player_ioctl(handle, 0x12345, &value);
  EXPECT_TRUE(logged("Need To Do "));
  int32_t track = 3;
  local_directts_player_ioctl(handle, LOCAL_IOCTL_SET_AUDIO_TRACK, &track);
  track = 0;
  local_directts_player_ioctl(handle, LOCAL_IOCTL_GET_AUDIO_TRACK, &track);
  EXPECT_EQ(track, 3);
}

TEST_F(DirectTs, ASmallWorkAreaFailsCreate) {
  fs::create_directories(dir_ / "media");
  spill(dir_ / "media" / "s.ts", fixture("small.ts"));
  const int h = local_player_file_open("file:///media/s.ts", "rb");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  EXPECT_EQ(local_directts_player_create(slot(h), work_.data(), local_directts_player_work_size() - 1, 0), nullptr);
  EXPECT_NE(local_directts_player_create(slot(h), work_.data(), local_directts_player_work_size(), 0), nullptr);
}

}  // namespace
