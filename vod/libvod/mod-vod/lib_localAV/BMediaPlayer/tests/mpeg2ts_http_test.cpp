// The MPEG-2 TS player over "http://" slots against the loopback test server pacing the file
// at about 2 MB/s: probe, create, blocks, the network seek and its I-picture wait, and a
// stalled server that makes the picture search give up after its waits.
#include "../src/local_mpeg2ts_internal.h"
#include "ts_http_env.h"

namespace {

using namespace mpeg2tstest;
using Clock = std::chrono::steady_clock;

class Mpeg2TsHttp : public ServedPlayerTest {
 protected:
  static mpeg2ts::Mpeg2TsPlayer &me(void *handle) { return *static_cast<mpeg2ts::Mpeg2TsPlayer *>(handle); }
};

constexpr const char *kPaced = "pace=1&piece=2048";

TEST_F(Mpeg2TsHttp, ProbeCreateBlocksAndTheNetworkSeek) {
  const int h = openServed("small.ts", kPaced);
  ASSERT_GE(h, 0);
  ASSERT_EQ(local_player_file_get_type(h), LOCAL_URL_HTTP);
  ASSERT_EQ(probe(h), 0);
  void *handle = local_mpeg2ts_player_create(slot(h), work_.data(), kWorkSize, 0x300);
  ASSERT_NE(handle, nullptr);
  LocalAvInfo info = infoOf(handle);
  EXPECT_EQ(info.duration, 100000u) << "a first PTS was found";
  EXPECT_EQ(info.video.width, 720);
  EXPECT_EQ(ioctl(handle, LOCAL_IOCTL_BUFFER_THRESHOLD), 56400);
  EXPECT_TRUE(logged("HTTP mode use"));

  // Blocks of at most 300 packets from the data start, the file's bytes in order.
  const std::string file = slurp(dir_ / "srv/small.ts");
  local_mpeg2ts_player_setspeed(handle, 1);
  local_mpeg2ts_player_reset(handle);
  std::string played;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (played.size() < file.size() && Clock::now() < deadline) {
    LocalMediaBlock *block = local_mpeg2ts_player_block_getdata(handle);
    if (!block) continue;  // nothing had arrived yet
    EXPECT_LE(block->length, 56400u);
    played += std::string(reinterpret_cast<const char *>(block->data), block->length);
  }
  EXPECT_TRUE(played == file);

  // The last PTS over the downloaded file gives the duration.
  EXPECT_NE(ioctl(handle, LOCAL_IOCTL_LAST_PTS), 0);
  EXPECT_NEAR(static_cast<int>(infoOf(handle).duration), 4000, 200);

  // The network seek places the position in proportion and waits for an I-picture.
  ioctl(handle, LOCAL_IOCTL_SET_DURATION, 4000);
  ASSERT_EQ(local_mpeg2ts_player_net_seekto(handle, 2000, 1), 0);
  const uint64_t at = me(handle).cur_pos;
  EXPECT_EQ(at, file.size() / 2 / 188 * 188);
  int found = -1;
  for (const auto end = Clock::now() + std::chrono::seconds(60); found != 0 && Clock::now() < end;) {
    found = local_mpeg2ts_player_seek_iframe_pos(handle);
    if (found != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(found, 0);
  EXPECT_GE(me(handle).iframe_start, at);

  // seekto on a network source takes the first I-picture at or after the position.
  ASSERT_EQ(local_mpeg2ts_player_seekto(handle, 1000), 0);
  EXPECT_GE(me(handle).iframe_start, file.size() / 4 / 188 * 188);
  local_mpeg2ts_player_setspeed(handle, 1);
  LocalMediaBlock *block = nullptr;
  for (const auto end = Clock::now() + std::chrono::seconds(60); !block && Clock::now() < end;)
    block = local_mpeg2ts_player_block_getdata(handle);
  ASSERT_NE(block, nullptr);
  const uint64_t start = me(handle).iframe_start;
  EXPECT_TRUE(std::string(reinterpret_cast<const char *>(block->data), block->length) ==
              file.substr(start, block->length));
}

TEST_F(Mpeg2TsHttp, AStalledServerMakesThePictureSearchGiveUp) {
  const int h = openServed("late_video.ts", std::string(kPaced) + "&stall=1000000");
  ASSERT_GE(h, 0);
  ASSERT_EQ(probe(h), 0);
  const auto start = Clock::now();
  void *handle = local_mpeg2ts_player_create(slot(h), work_.data(), kWorkSize, 0x300);
  ASSERT_NE(handle, nullptr) << "an HTTP source without pictures still opens";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_GE(count("search picture data not enough"), 20u);
  EXPECT_TRUE(logged("all video channel is invalid"));
  EXPECT_EQ(infoOf(handle).duration, 0u);
}

}  // namespace
