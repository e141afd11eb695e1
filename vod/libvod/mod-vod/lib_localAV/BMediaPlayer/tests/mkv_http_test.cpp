// The Matroska player over "http://" slots against the loopback test server: a paced download
// that the pump outruns still plays to its end with every frame (the pump waits for what has
// not arrived and keeps the element or frame it stopped at), and the network seek moves the
// download to a cue's cluster and then finds the cue's key frame in what arrives.
#include "http_access_env.h"
#include "local_mkv_player.h"
#include "mkv_player_env.h"
#include "slot_test_env.h"

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class MkvHttp : public slottest::SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    std::filesystem::create_directories(dir_ / "srv");
    ASSERT_TRUE(server_.start(dir_ / "srv"));
  }
  void TearDown() override {
    slot_.close();
    BMedia_mkv_set_file(-1);
    server_.stop();
    SlotTest::TearDown();
  }
  // Runs a command in the served folder.
  void make(const std::string &command) {
    int status = 0;
    run("cd " + quote((dir_ / "srv").string()) + " && " + command, &status);
    ASSERT_EQ(status, 0) << command;
  }
  static std::string ffmpeg() { return std::string(BMEDIA_FFMPEG) + " -loglevel error -y "; }
  // An H.264/AAC file with a key frame and a cluster each second, and ffmpeg's start-code
  // video and decoded audio of it.
  void makeFile(int seconds) {
    make(ffmpeg() +
         "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
         std::to_string(seconds) + " -g 25 -c:v libx264 -threads 1 -c:a aac -cluster_time_limit 1000 -fflags +bitexact -f matroska a.mkv");
    make(ffmpeg() + "-i a.mkv -map 0:v -c:v copy -bsf:v h264_mp4toannexb -f h264 ref.h264");
  }
  localmkv::Player *createServed(const std::string &query) {
    const std::string url = server_.url("/file/a.mkv?" + query);
    slot_.close();
    slot_.handle = local_player_file_open(url.c_str(), "rb");
    EXPECT_GE(slot_.handle, LOCAL_FILE_FIRST_HANDLE);
    slot_.work.assign(4u << 20, 0xA5);
    // As the core does: the probe first (which waits for the answer's first bytes).
    if (local_mkv_player_probe(reinterpret_cast<void *>(static_cast<intptr_t>(slot_.handle)), slot_.work.data(),
                               4u << 20) != 0)
      return nullptr;
    slot_.player = static_cast<localmkv::Player *>(local_mkv_player_create(
        reinterpret_cast<void *>(static_cast<intptr_t>(slot_.handle)), slot_.work.data(), 4u << 20, 0));
    return slot_.player;
  }
  int32_t control(int code) {
    int32_t value = 0;
    local_mkv_player_ioctl(slot_.player, code, &value);
    return value;
  }
  httptest::Server server_;
  mkvtest::PlayerSlot slot_;
};

TEST_F(MkvHttp, APacedDownloadPlaysToItsEndWithEveryFrame) {
  makeFile(4);
  // 4 KiB every 5 ms: far slower than a pump that asks again at once.
  localmkv::Player *me = createServed("pace=5&piece=4096");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(control(0x100004), 4096);
  std::string video, audio;
  int waits = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(120); Clock::now() < end;) {
    LocalMediaBlock *b = local_mkv_player_block_getdata(me);
    if (!b) {
      if (control(LOCAL_IOCTL_WANT_EMPTY_VIDEO)) break;  // the end of the data
      ++waits;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    (b->kind == 1 ? video : audio).append(reinterpret_cast<const char *>(b->data), b->length);
  }
  EXPECT_EQ(control(LOCAL_IOCTL_WANT_EMPTY_VIDEO), 1);
  EXPECT_GT(waits, 0);
  EXPECT_EQ(mkvtest::slices(video), mkvtest::slices(readFile(dir_ / "srv/ref.h264")));
  // The AAC blocks decode to the file's audio.
  writeFile(dir_ / "srv/played.aac", audio);
  make(ffmpeg() + "-i a.mkv -map 0:a -f s16le ref.pcm");
  make(ffmpeg() + "-f aac -i played.aac -f s16le played.pcm");
  EXPECT_EQ(readFile(dir_ / "srv/played.pcm"), readFile(dir_ / "srv/ref.pcm"));
}

// A download that stops short of a frame: the pump answers none with the frame pending, the
// read-ahead need (control 0x100004) becomes that frame's size and 1,024, and once the data is
// there the same frame comes next. The player created over a whole answer is moved onto a
// slot whose answer stops 3,000 bytes after the first cluster, and back.
TEST_F(MkvHttp, AFrameNotDownloadedStaysPendingAndSetsTheReadAheadNeed) {
  makeFile(2);
  localmkv::Player *me = createServed("x=1");
  ASSERT_NE(me, nullptr);
  const int whole = me->file;
  const uint64_t stop = me->first_cluster + 3000;
  const int stalled =
      local_player_file_open(server_.url("/file/a.mkv?stall=" + std::to_string(stop)).c_str(), "rb");
  ASSERT_GE(stalled, LOCAL_FILE_FIRST_HANDLE);
  ASSERT_TRUE(httptest::waitUntil([&] {
    int32_t ready = 0;
    local_player_file_ioctl(stalled, LOCAL_FILE_READY_BYTES, &ready);
    return static_cast<uint64_t>(ready) == stop;
  }));
  me->file = stalled;
  BMedia_mkv_set_file(stalled);
  local_mkv_player_reset(me);
  int delivered = 0;
  while (local_mkv_player_block_getdata(me)) ++delivered;
  ASSERT_LT(delivered, 5);
  EXPECT_EQ(control(LOCAL_IOCTL_WANT_EMPTY_VIDEO), 0);
  ASSERT_EQ(me->frame_pending, 1);
  const uint32_t waited = me->block.block.sizes[me->frame_index];
  EXPECT_GT(waited, 3000u);
  EXPECT_EQ(static_cast<uint32_t>(control(0x100004)), waited + 1024);
  EXPECT_EQ(local_mkv_player_block_getdata(me), nullptr);  // still waiting

  me->file = whole;
  BMedia_mkv_set_file(whole);
  LocalMediaBlock *b = local_mkv_player_block_getdata(me);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(me->frame_pending, 0);
  EXPECT_GE(b->length, waited);
}

TEST_F(MkvHttp, TheNetworkSeekStandsOnTheCuesKeyFrame) {
  makeFile(6);
  localmkv::Player *me = createServed("x=1");
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(me->index_state, localmkv::IndexState::kCues);
  ASSERT_GT(me->index_count, 3u);
  for (int n = 0; n < 20; ++n) local_mkv_player_block_getdata(me);
  EXPECT_EQ(local_mkv_player_net_seekto(me, me->map.info.duration, 1), -1);
  // 2.5 s: the first cue at or after it, the key frame of about 3 s.
  uint32_t cue = 0;
  for (uint32_t i = me->index_count; i-- > 0;)
    if (me->index[i].time >= 2500) cue = me->index[i].time;
  ASSERT_NEAR(cue, 3000, 100);
  ASSERT_EQ(local_mkv_player_net_seekto(me, 2500, 1), 0);
  bool found = false;
  for (const auto end = Clock::now() + std::chrono::seconds(60); !found && Clock::now() < end;) {
    found = local_mkv_player_seek_iframe_pos(me) == 0;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(found);
  LocalMediaBlock *b = nullptr;
  for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
    b = local_mkv_player_block_getdata(me);
    if (b && b->kind == 1) break;
  }
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->time, cue);
  EXPECT_EQ(b->key_frame, 1);
  const std::string header(reinterpret_cast<const char *>(me->map.avc_header.bytes), me->map.avc_header.length);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), header.size()), header);
}

}  // namespace
