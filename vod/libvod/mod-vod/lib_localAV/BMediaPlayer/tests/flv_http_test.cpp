// The FLV player over an "http://" slot against the loopback test server pacing an unindexed
// file: the network seek positions by the byte rate, and the key-frame search moves on to
// the end of the downloaded data until a key frame lies in it.
#include "flv_test_env.h"
#include "http_access_env.h"

namespace {

using namespace flvtest;
using Clock = std::chrono::steady_clock;

class FlvHttp : public FlvTestBase {
 protected:
  void SetUp() override {
    FlvTestBase::SetUp();
    fs::create_directories(dir_ / "srv");
    ASSERT_TRUE(server_.start(dir_ / "srv"));
  }
  void TearDown() override {
    slottest::closeAllSlots();
    FlvTestBase::TearDown();
    server_.stop();
  }
  httptest::Server server_;
};

// Read as it downloads, a file gives the blocks a local read gives, and the end flag only at
// its end.
TEST_F(FlvHttp, ADownloadGivesTheBlocksOfALocalRead) {
  flv("av.flv", source(6) + avc(25) + "-b:v 300k");
  fs::copy_file(media("av.flv"), dir_ / "srv" / "av.flv");
  void *local = createFile("av.flv");
  ASSERT_NE(local, nullptr);
  start(local);
  const std::vector<Got> expected = playAll(local);
  ASSERT_GT(expected.size(), 300u);
  slottest::closeAllSlots();

  const int h = local_player_file_open(server_.url("/file/av.flv?pace=2&piece=3000").c_str(), "rb");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  ASSERT_TRUE(lengthArrives(h));
  void *me = create(h);
  ASSERT_NE(me, nullptr);
  start(me);
  std::vector<Got> got;
  int waits = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(120); Clock::now() < end;) {
    LocalAvBlock *b = local_flv_player_block_getdata(me);
    if (b) {
      got.push_back({b->kind, b->time, b->key_frame, std::string(reinterpret_cast<const char *>(b->data), b->length)});
      continue;
    }
    if (player(me).end_flag) break;
    ++waits;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(waits, 0);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].time, expected[i].time) << i;
    EXPECT_TRUE(got[i].bytes == expected[i].bytes) << i;
  }
}

TEST_F(FlvHttp, NetworkSeekWaitsForAKeyFrameInTheDownload) {
  const std::string bytes = flv("plain.flv", source(120) + avc(50) + "-b:v 200k");
  fs::copy_file(media("plain.flv"), dir_ / "srv" / "plain.flv");
  // About 400 KiB a second: the download takes several seconds, and reaches the seek's position
  // (90 s into the file) well after the seek even on a loaded machine.
  const int h = local_player_file_open(server_.url("/file/plain.flv?pace=5&piece=2048").c_str(), "rb");
  ASSERT_GE(h, LOCAL_FILE_FIRST_HANDLE);
  ASSERT_EQ(local_player_file_get_type(h), LOCAL_URL_HTTP);
  ASSERT_TRUE(lengthArrives(h));
  ASSERT_EQ(local_flv_player_probe(slot(h), nullptr, 0), 0);
  void *me = create(h);
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(player(me).index_present, 0);
  const uint32_t bps = player(me).bytes_per_second;
  ASSERT_GT(bps, 0u);
  start(me);

  ASSERT_EQ(local_flv_player_net_seekto(me, 90500, 1), 0);
  EXPECT_EQ(localaudio::fromWords(player(me).position), static_cast<uint64_t>(bps) * 90);
  // Ahead of the download the reader has nothing yet, and is not at the end.
  if (!local_flv_player_block_getdata(me)) {
    EXPECT_EQ(player(me).end_flag, 0);
  }
  ASSERT_EQ(local_flv_player_net_seekto(me, 90500, 1), 0);
  int misses = 0, found = -1;
  uint64_t previous = localaudio::fromWords(player(me).position);
  for (const auto end = Clock::now() + std::chrono::seconds(120); found != 0 && Clock::now() < end;) {
    found = local_flv_player_seek_iframe_pos(me);
    const uint64_t now = localaudio::fromWords(player(me).position);
    if (found != 0) {
      ++misses;
      // The search goes on from the end of what had arrived.
      EXPECT_GE(now, previous);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    previous = now;
  }
  ASSERT_EQ(found, 0);
  EXPECT_GE(misses, 1);
  // The position is the previous-tag-size field before a video key frame's tag.
  const uint64_t at = localaudio::fromWords(player(me).position);
  ASSERT_LT(at + 16, bytes.size());
  EXPECT_EQ(bytes[at + 4], 9);
  EXPECT_EQ(static_cast<uint8_t>(bytes[at + 15]) >> 4, 1);
  // The reader goes on from there: the key frame first, with the codec header.
  LocalAvBlock *b = nullptr;
  for (const auto end = Clock::now() + std::chrono::seconds(60); !b && Clock::now() < end;) b = local_flv_player_block_getdata(me);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, 1);
  EXPECT_EQ(b->key_frame, 1);
  EXPECT_GE(b->time, 88000u);
  EXPECT_LE(b->time, 100000u);
}

}  // namespace
