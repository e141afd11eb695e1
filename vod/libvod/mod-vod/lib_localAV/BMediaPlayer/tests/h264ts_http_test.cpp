// The H.264 TS player over "http://" slots against the loopback test server pacing the file:
// create with the provisional duration, network-sized blocks that add up to the file, and
// the network seek (the end margin, then an I-frame in the downloaded data).
#include "../src/local_h264ts_internal.h"
#include "ts_http_env.h"

#include <set>

namespace {

using namespace mpeg2tstest;
using Clock = std::chrono::steady_clock;

class H264TsHttp : public ServedPlayerTest {
 protected:
  static h264ts::H264TsPlayer &me(void *handle) { return *static_cast<h264ts::H264TsPlayer *>(handle); }
  static void setDuration(void *handle, int32_t ms) {
    ASSERT_EQ(local_h264ts_player_ioctl(handle, LOCAL_IOCTL_SET_DURATION, &ms), 0);
  }
  static LocalAvInfo info(void *handle) {
    LocalAvInfo out{};
    EXPECT_EQ(local_h264ts_player_getinfo(handle, &out), 0);
    return out;
  }
};

TEST_F(H264TsHttp, CreateBlocksAndTheNetworkSeek) {
  const int h = openServed("avc_720.ts", "pace=1&piece=8192");
  ASSERT_GE(h, 0);
  ASSERT_EQ(local_player_file_get_type(h), LOCAL_URL_HTTP);
  ASSERT_EQ(probe(h), 0);
  void *handle = local_h264ts_player_create(slot(h), work_.data(), kWorkSize, 0x300);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(info(handle).duration, 100000u);
  EXPECT_TRUE(logged("Search First pes ok"));

  const std::string file = slurp(dir_ / "srv/avc_720.ts");
  local_h264ts_player_setspeed(handle, 1);
  local_h264ts_player_reset(handle);
  std::string played;
  for (const auto deadline = Clock::now() + std::chrono::seconds(120); played.size() < file.size() && Clock::now() < deadline;) {
    LocalMediaBlock *block = local_h264ts_player_block_getdata(handle);
    if (!block) continue;  // nothing had arrived yet
    EXPECT_LE(block->length, 56400u);
    played.append(reinterpret_cast<const char *>(block->data), block->length);
  }
  EXPECT_TRUE(played == file);

  // With the measured duration: a target in the last 20 s moves 20 s before the end.
  setDuration(handle, 100000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 95000, 1), 0);
  EXPECT_EQ(me(handle).cur_pos, file.size() * 80 / 100 / 188 * 188);
  setDuration(handle, 15000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 9000, 1), 0);
  EXPECT_EQ(me(handle).cur_pos, 0u);

  // The seek waits for downloaded data and then stands on a key frame.
  std::set<uint64_t> keys;
  for (const auto &p : Fixtures::get().videoPackets("avc_720.ts"))
    if (p.key) keys.insert(p.pos);
  setDuration(handle, 30000);
  ASSERT_EQ(local_h264ts_player_net_seekto(handle, 5000, 1), 0);
  const uint64_t at = me(handle).cur_pos;
  int found = -1;
  for (const auto end = Clock::now() + std::chrono::seconds(60); found != 0 && Clock::now() < end;) {
    found = local_h264ts_player_seek_iframe_pos(handle);
    if (found != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(found, 0);
  EXPECT_GE(me(handle).cur_pos, at);
  EXPECT_EQ(keys.count(me(handle).cur_pos), 1u) << me(handle).cur_pos;
}

}  // namespace
